// The generated schema classes over real EWS elements: declarations shared
// by instances, properties by index, and the classes' descriptions.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "uKvEWSLibrary.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {

TIntf<IKvDOMDocument> Load(const String& AXML) { return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML)); }

template <class T>
T* View(IKvDOMDocument* ADoc) {
  return static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), ADoc->GetRootNode().get()));
}

String MessageOf(TKvXMLSchemaElement* AView, Integer AIndex) {
  try {
    AView->GetStringValue(AIndex);
  } catch (const EListError& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

const char16_t KTypes[] = u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"";

}  // namespace

TEST(EWSSchemaClasses, FlagAndBodyFollowTheirDeclarations) {
  TIntf<IKvDOMDocument> d = Load(String(u"<t:Flag ") + KTypes + u"/>");
  TEwsFlag* f = View<TEwsFlag>(d.get());
  // MinOccurs 1: the read adds the empty element and gives the first value.
  EXPECT_EQ(f->FlagStatus(), TFlagStatus::fsNotFlagged);
  EXPECT_EQ(f->GetXML(), String(u"<t:Flag ") + KTypes + u"><t:FlagStatus /></t:Flag>");
  f->SetFlagStatus(TFlagStatus::fsComplete);
  f->SetDueDate(KvXMLToDateTime(u"2026-12-27T10:00:00Z", tzfNA));  // written as UTC whatever the zone
  EXPECT_EQ(f->GetXML(), String(u"<t:Flag ") + KTypes +
                             u"><t:FlagStatus>Complete</t:FlagStatus><t:DueDate>2026-12-27T10:00:00Z</t:DueDate></t:Flag>");
  f->Free();

  TIntf<IKvDOMDocument> b = Load(String(u"<t:Body ") + KTypes + u">text</t:Body>");
  TEwsBody* body = View<TEwsBody>(b.get());
  EXPECT_EQ(body->BodyType(), TBodyType::btHTML);  // Required: the read adds the attribute
  EXPECT_EQ(body->Value(), u"text");
  EXPECT_NE(body->GetXML().find(u"BodyType=\"\""), String::npos);
  body->Free();
}

TEST(EWSSchemaClasses, InstancesShareTheirClassDeclarations) {
  TIntf<IKvDOMDocument> d = Load(String(u"<t:Message ") + KTypes + u"/>");
  TEwsMessage* a = View<TEwsMessage>(d.get());
  TEwsMessage* b = View<TEwsMessage>(d.get());
  TEwsItem* i = View<TEwsItem>(d.get());
  ASSERT_FALSE(a->SchemaInfos().empty());
  EXPECT_EQ(&a->SchemaInfos(), &b->SchemaInfos());
  // The item's own declarations come first, the very same infos.
  ASSERT_GT(a->SchemaInfos().size(), i->SchemaInfos().size());
  for (size_t k = 0; k < i->SchemaInfos().size(); ++k) EXPECT_EQ(a->SchemaInfos()[k], i->SchemaInfos()[k]);
  // A declaration added to one instance stays its own.
  const size_t n = a->SchemaInfos().size();
  EXPECT_THROW(a->AddSchemaInfo(93, ntElement, u"t:X", 0, 1, false, -1),
               EListError);
  a->AddSchemaInfo(5000, ntElement, u"t:Extra", 0, 1, false, -1);
  a->SetStringValue(5000, u"x");
  EXPECT_EQ(a->SchemaInfos().size(), n + 1);
  EXPECT_EQ(b->SchemaInfos().size(), n);
  TEwsMessage* c = View<TEwsMessage>(d.get());
  EXPECT_EQ(&c->SchemaInfos(), &b->SchemaInfos());
  EXPECT_EQ(MessageOf(c, 5000), u"Invalid Schema Index");
  a->Free();
  b->Free();
  c->Free();
  i->Free();
}

TEST(EWSSchemaClasses, ClassesAreDescribedAndFoundByName) {
  const TRttiType* t = TRttiContext().FindType(u"uKvEWSTypes.TEwsFlag");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetClass(u"TEwsFlag"), TEwsFlag::StaticClass());
  EXPECT_EQ(TEwsFlag::StaticClass()->ClassName(), u"TEwsFlag");
  std::vector<String> LNames;
  for (const TRttiProperty* p : t->GetDeclaredProperties()) LNames.push_back(p->Name());
  EXPECT_EQ(LNames, (std::vector<String>{u"FlagStatus", u"StartDate", u"DueDate", u"CompleteDate"}));
  EXPECT_EQ(t->GetProperty(u"FlagStatus")->PropertyType(), TypeInfo<TFlagStatus>());
  EXPECT_EQ(t->GetProperty(u"DueDate")->Index(), 9);
}

// First instances made on several threads at once: whichever publishes its
// table, every view declares the same children and writes the same document.
TEST(EWSSchemaClasses, FirstInstancesOnSeveralThreads) {
  constexpr int KThreads = 8;
  std::vector<String> LXML(KThreads);
  std::vector<size_t> LCount(KThreads);
  std::vector<std::thread> LThreads;
  for (int k = 0; k < KThreads; ++k) {
    LThreads.emplace_back([&, k] {
      for (int n = 0; n < 20; ++n) {
        TIntf<IKvDOMDocument> d = Load(String(u"<t:CalendarItem ") + KTypes + u"/>");
        TEwsCalendarItem* c = View<TEwsCalendarItem>(d.get());
        c->SetLocation(u"Room \U0001F600");
        c->SetSubject(u"s");
        c->SetIsAllDayEvent(false);
        LCount[k] = c->SchemaInfos().size();
        LXML[k] = c->GetXML();
        c->Free();
      }
    });
  }
  for (auto& t : LThreads) t.join();
  for (int k = 0; k < KThreads; ++k) {
    EXPECT_EQ(LXML[k], LXML[0]);
    EXPECT_EQ(LCount[k], LCount[0]);
  }
  EXPECT_NE(LXML[0].find(u"<t:Subject>s</t:Subject>"), String::npos);
  EXPECT_LT(LXML[0].find(u"<t:Subject>"), LXML[0].find(u"<t:IsAllDayEvent>"));
  EXPECT_LT(LXML[0].find(u"<t:IsAllDayEvent>"), LXML[0].find(u"<t:Location>"));
}

// The type model reaches child classes, array views and enumerations (plain
// and field URI) through accessors shared by all their types: each answers a
// value of the property's own type, the object the typed getter gives, and a
// write converts as the typed setter does.
TEST(EWSSchemaClasses, SharedAccessorsServeEveryPropertyType) {
  TIntf<IKvDOMDocument> d = Load(String(u"<t:Message ") + KTypes + u"/>");
  TEwsMessage* m = View<TEwsMessage>(d.get());
  const TRttiType* t = TRttiContext().GetType(TEwsMessage::StaticClass());
  const TRttiProperty* body = t->GetProperty(u"Body");
  const TRttiProperty* to = t->GetProperty(u"ToRecipients");
  const TRttiProperty* ext = t->GetProperty(u"ExtendedProperty");
  const TRttiProperty* sens = t->GetProperty(u"Sensitivity");
  ASSERT_TRUE(body && to && ext && sens);
  TValue v = body->GetValue(m);
  EXPECT_EQ(v.TypeInfo(), body->PropertyType());
  EXPECT_EQ(v.AsObject(), m->Body());
  EXPECT_EQ(v.AsObject()->ClassType(), TEwsBody::StaticClass());
  v = to->GetValue(m);
  EXPECT_EQ(v.TypeInfo(), to->PropertyType());
  EXPECT_EQ(v.AsObject(), m->ToRecipients());
  v = ext->GetValue(m);
  EXPECT_EQ(v.TypeInfo(), ext->PropertyType());
  EXPECT_EQ(v.AsObject(), m->ExtendedProperty());
  EXPECT_EQ(v.AsObject()->ClassName(), m->ExtendedProperty()->ClassName());
  // An array view of a class names its items' class.
  EXPECT_NE(v.AsObject()->ClassName().find(u"TEwsExtendedProperty"), String::npos) << StringToUtf8(v.AsObject()->ClassName());

  // Absent: the first value, nothing created.
  v = sens->GetValue(m);
  EXPECT_EQ(v.TypeInfo(), TypeInfo<TSensitivityChoices>());
  EXPECT_EQ(v.AsType<TSensitivityChoices>(), TSensitivityChoices::scNormal);
  EXPECT_EQ(m->GetXML().find(u"Sensitivity"), String::npos);
  sens->SetValue(m, TValue::From(TSensitivityChoices::scConfidential));
  EXPECT_EQ(m->Sensitivity(), TSensitivityChoices::scConfidential);
  EXPECT_NE(m->GetXML().find(u"<t:Sensitivity>Confidential</t:Sensitivity>"), String::npos);
  EXPECT_EQ(sens->GetValue(m).AsType<TSensitivityChoices>(), TSensitivityChoices::scConfidential);
  // A value of another type is refused before anything changes.
  const String LBefore = m->GetXML();
  EXPECT_THROW(sens->SetValue(m, TValue::From(TBodyType::btText)), EInvalidCast);
  EXPECT_THROW(sens->SetValue(m, TValue::From(String(u"Private"))), EInvalidCast);
  EXPECT_EQ(m->GetXML(), LBefore);

  // A field URI: ":" in the text, "_" in the name.
  TIntf<IKvDOMDocument> f = Load(String(u"<t:FieldURI ") + KTypes + u" FieldURI=\"item:Subject\"/>");
  TEwsPathToUnindexedField* u = View<TEwsPathToUnindexedField>(f.get());
  const TRttiProperty* uri = TRttiContext().GetType(TEwsPathToUnindexedField::StaticClass())->GetProperty(u"FieldURI");
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(uri->GetValue(u).AsType<TUnindexedFieldURI>(), TUnindexedFieldURI::ufuitem_Subject);
  uri->SetValue(u, TValue::From(TUnindexedFieldURI::ufumessage_IsRead));
  EXPECT_EQ(u->AsElement()->GetAttrib(u"FieldURI"), u"message:IsRead");
  EXPECT_EQ(u->FieldURI(), TUnindexedFieldURI::ufumessage_IsRead);
  u->AsElement()->SetAttrib(u"FieldURI", u"item_Subject");
  EXPECT_THROW(uri->GetValue(u), EConvertError);
  u->Free();
  m->Free();
}

namespace {

// Each typed accessor reaches the slot its class's property row names: the
// calendar item and the meeting request take their calendar accessors from
// one generated run, each with slots of its own, and several of these stand
// at other places in the two classes' slot orders.
template <class C>
void ExpectTypedAccessorsMatchTheirRows(const char16_t* ARoot) {
  SCOPED_TRACE(StringToUtf8(ARoot));
  TIntf<IKvDOMDocument> d = Load(String(u"<t:") + ARoot + u" " + KTypes + u"/>");
  C* c = View<C>(d.get());
  const TRttiType* t = TRttiContext().GetType(C::StaticClass());
  const auto Row = [&](const char16_t* AName) {
    const TRttiProperty* p = t->GetProperty(AName);
    EXPECT_NE(p, nullptr) << StringToUtf8(AName);
    return p;
  };
  c->SetIntendedFreeBusyStatus(TLegacyFreeBusy::lfbOOF);
  c->SetLegacyFreeBusyStatus(TLegacyFreeBusy::lfbTentative);
  c->SetLocation(u"Room 1");
  c->SetEndTimeZoneId(u"W. Europe");
  c->SetIsCancelled(true);
  c->SetConferenceType(3);
  c->SetCalendarItemType(TCalendarItemType::citException);
  const TDateTime LStart(EncodeDate(2026, 3, 4).Value + 0.25);
  c->SetStart_(LStart);
  EXPECT_EQ(Row(u"IntendedFreeBusyStatus")->GetValue(c).template AsType<TLegacyFreeBusy>(), TLegacyFreeBusy::lfbOOF);
  EXPECT_EQ(Row(u"LegacyFreeBusyStatus")->GetValue(c).template AsType<TLegacyFreeBusy>(),
            TLegacyFreeBusy::lfbTentative);
  EXPECT_EQ(Row(u"Location")->GetValue(c).template AsType<String>(), u"Room 1");
  EXPECT_EQ(Row(u"EndTimeZoneId")->GetValue(c).template AsType<String>(), u"W. Europe");
  EXPECT_TRUE(Row(u"IsCancelled")->GetValue(c).template AsType<bool>());
  EXPECT_EQ(Row(u"ConferenceType")->GetValue(c).template AsType<Integer>(), 3);
  EXPECT_EQ(Row(u"CalendarItemType")->GetValue(c).template AsType<TCalendarItemType>(),
            TCalendarItemType::citException);
  EXPECT_EQ(Row(u"Start_")->GetValue(c).template AsType<TDateTime>().Value, LStart.Value);
  // The other way: a row's write is what the typed getter reads.
  Row(u"When")->SetValue(c, TValue::From(String(u"Tuesdays")));
  EXPECT_EQ(c->When(), u"Tuesdays");
  EXPECT_EQ(c->IsRecurring(), false);
  EXPECT_EQ(c->Organizer(), Row(u"Organizer")->GetValue(c).AsObject());
  EXPECT_EQ(c->EnhancedLocation(), Row(u"EnhancedLocation")->GetValue(c).AsObject());
  EXPECT_EQ(c->DeletedOccurrences(), Row(u"DeletedOccurrences")->GetValue(c).AsObject());
  const String LXML = c->GetXML();
  for (const char16_t* e : {u"<t:IntendedFreeBusyStatus>OOF<", u"<t:LegacyFreeBusyStatus>Tentative<",
                            u"<t:Location>Room 1<", u"<t:EndTimeZoneId>W. Europe<", u"<t:IsCancelled>true<",
                            u"<t:ConferenceType>3<", u"<t:CalendarItemType>Exception<", u"<t:When>Tuesdays<"})
    EXPECT_NE(LXML.find(e), String::npos) << StringToUtf8(e) << "\n"
                                          << StringToUtf8(LXML);
  c->Free();
}

}  // namespace

TEST(EWSSchemaClasses, SharedCalendarAccessorsUseEachClassSlots) {
  ExpectTypedAccessorsMatchTheirRows<TEwsCalendarItem>(u"CalendarItem");
  ExpectTypedAccessorsMatchTheirRows<TEwsMeetingRequestMessage>(u"MeetingRequest");
}
