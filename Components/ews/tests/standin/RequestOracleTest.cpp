// Requests built through the schema classes, checked by the EWS stand-in's
// validator against the later schema and, for those that use only
// Exchange2010_SP2 constructs, against the older one too.
#include <gtest/gtest.h>

#include "KvEwsStandIn.h"
#include "uKvEWSClasses.h"
#include "uKvEWSLibrary.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

using namespace Korvane;
using nlohmann::json;

namespace {

const String KTypes = u"http://schemas.microsoft.com/exchange/services/2006/types";
// Binds the prefixes that the tests write in names such as m:Items and t:FieldURI; a name with an
// unbound prefix would not be valid XML with namespaces.
const std::vector<String> KNamespaces = {
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
    u"xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"",
    u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
    u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""};

std::string U8(const String& s) { return StringToUtf8(s); }

// One request: the operation element, a RequestServerVersion header, and
// views of class T over the operation's child AChild.
class TRequestOracle : public TKvEwsStandInTest {
 protected:
  TKvSOAPClient* Client = nullptr;
  // Holds what View created until TearDown frees it. Objects reached through a view, such as a
  // message or its body, are not listed here and the tests do not free them.
  std::vector<TKvXMLSchemaElement*> Views;
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    Client = New<TKvSOAPClient>(nullptr);
    Client->InitSOAPEnv(u"https://127.0.0.1/EWS/Exchange.asmx", u"soap", KNamespaces, encNone);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the views first, then the client, and the base fixture last.
    for (TKvXMLSchemaElement* v : Views) v->Free();
    Views.clear();
    Client->Free();
    TKvEwsStandInTest::TearDown();
  }
  // AVersion ends up in the Version attribute of the t:RequestServerVersion header. One of the
  // tests below relies on that attribute alone to move the same body from valid to refused.
  TIntf<IKvSOAPRequest> Request(const String& AOperation, const String& AVersion) {
    TIntf<IKvSOAPRequest> r = Client->CreateRequest(AOperation, u"");
    r->AddHeader(u"t:RequestServerVersion", KTypes)->SetAttribute(u"Version", AVersion);
    return r;
  }
  template <class T>
  T* View(IKvSOAPRequest* ARequest, const String& AChild) {
    TKvDOMElement* e = ARequest->GetArgument(AChild);
    // KvCreate returns the base type but builds the class it is given. The static_cast holds
    // because that class is T's own, so T must derive from TKvXMLSchemaElement.
    auto* v = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), KvDOMIntf<IKvDOMElement>(e).get()));
    Views.push_back(v);
    return v;
  }
  // The validator's verdict; AOld: the request must also have been checked
  // against the older schema.
  void ExpectValid(IKvSOAPRequest* ARequest, const char* AName, bool AOld) {
    // The text is sent as UTF-8: the declaration of the UTF-16 text goes.
    std::string body = U8(KvQueryIntf<IKvDOMDocument>(ARequest)->GetXML());
    // rfind with position 0 matches only at the very start, so a text without a declaration stays
    // whole; the + 2 removes the closing ?> as well.
    if (body.rfind("<?xml", 0) == 0) body.erase(0, body.find("?>") + 2);
    json v = Server().Validate(body);
    EXPECT_TRUE(v["valid"].get<bool>()) << AName << "\n"
                                        << v.dump(1) << "\n"
                                        << body;
    // Versions are compared as text: Exchange2010_SP2 itself passes, while Exchange2013 and
    // V2017_10_09 sort after it and would fail.
    if (AOld && v["version"].is_string()) {
      EXPECT_LE(v["version"].get<std::string>(), "Exchange2010_SP2") << AName;
    }
  }
};

}  // namespace

TEST_F(TRequestOracle, CreateItemOfAMessage) {
  TIntf<IKvSOAPRequest> r = Request(u"m:CreateItem", u"Exchange2010_SP2");
  r->GetRequest()->SetAttribute(u"MessageDisposition", u"SaveOnly");
  // Message_() is the list of messages within the array, and Add returns the new one, so the
  // setters below fill an element that already stands in the request.
  TEwsMessage* m = View<TEwsNonEmptyArrayOfAllItems>(r.get(), u"m:Items")->Message_()->Add();
  // Set against schema order: each child still lands at its place.
  m->SetIsReadReceiptRequested(true);
  TEwsEmailAddressType* to = m->ToRecipients()->Mailbox()->Add();
  to->SetEmailAddress(u"søren@example.com");
  to->SetName(u"Søren Kjær");
  m->ToRecipients()->Mailbox()->Add()->SetEmailAddress(u"ana@example.com");
  m->CcRecipients()->Mailbox()->Add()->SetEmailAddress(u"cc@example.com");
  TEwsExtendedProperty* p = m->ExtendedProperty()->Add();
  p->SetValue(u"Dr.");
  p->ExtendedFieldURI()->SetPropertyType(TMapiPropertyType::mptString);
  p->ExtendedFieldURI()->SetPropertyTag(u"0x3A45");
  // The clef sign lies outside the basic plane: two units in UTF-16, four bytes in UTF-8. It takes
  // the conversion through a surrogate pair, which the umlaut alone would not.
  m->Body()->SetValue(u"<p>Zahlen für März 𝄞</p>");
  m->Body()->SetBodyType(TBodyType::btHTML);
  m->SetImportance(TImportanceChoices::icHigh);
  m->SetSubject(u"Quarterly numbers 𝄞");
  ExpectValid(r.get(), "message", true);
  const String x = m->GetXML();
  // The body was set before the subject, and the recipients before the extended property, yet the
  // text must show both pairs the other way round. The body is searched without a closing bracket
  // because its tag carries the BodyType attribute.
  EXPECT_LT(x.find(u"<t:Subject>"), x.find(u"<t:Body"));
  EXPECT_LT(x.find(u"<t:ExtendedProperty>"), x.find(u"<t:ToRecipients>"));
}

TEST_F(TRequestOracle, CreateItemOfACalendarItemWithARecurrence) {
  TIntf<IKvSOAPRequest> r = Request(u"m:CreateItem", u"Exchange2010_SP2");
  r->GetRequest()->SetAttribute(u"SendMeetingInvitations", u"SendToNone");
  TEwsCalendarItem* c = View<TEwsNonEmptyArrayOfAllItems>(r.get(), u"m:Items")->CalendarItem()->Add();
  TEwsRecurrence* rec = c->Recurrence();
  // The range is written before the weekly pattern, and the end before the start, while the schema
  // wants the opposite; the item validates only if each setter finds the right place.
  rec->NumberedRecurrence()->SetNumberOfOccurrences(10);
  // 4 January 2027 is a Monday, so the series starts on one of the days of its pattern.
  rec->NumberedRecurrence()->SetStartDate(EncodeDate(2027, 1, 4));
  TEwsWeeklyRecurrencePattern* w = rec->WeeklyRecurrence();
  TDaysOfWeek d;
  d.Include(TDayOfWeek::dowMonday);
  d.Include(TDayOfWeek::dowFriday);
  w->SetDaysOfWeek(d);
  w->SetInterval(1);
  // The date counts whole days and the time is a fraction of one, so 10:00 adds 10/24 and the sum
  // of the two doubles is the moment itself.
  c->SetEnd_(TDateTime(double(EncodeDate(2027, 1, 4)) + double(EncodeTime(10, 0, 0, 0))));
  c->SetStart_(TDateTime(double(EncodeDate(2027, 1, 4)) + double(EncodeTime(9, 0, 0, 0))));
  c->SetSubject(u"Standup");
  // A recurrence is two choices side by side, the pattern and the range; each getter reports which
  // child stands in its half.
  EXPECT_EQ(rec->RecurrenceType(), TRecurrenceType::rWeeklyRecurrence);
  EXPECT_EQ(rec->RecurrenceType22(), TRecurrenceType2::rtNumberedRecurrence);
  EXPECT_NE(w->GetXML().find(u"<t:DaysOfWeek>Monday Friday</t:DaysOfWeek>"), String::npos);
  ExpectValid(r.get(), "calendar item", true);
}

TEST_F(TRequestOracle, CreateItemOfAContact) {
  TIntf<IKvSOAPRequest> r = Request(u"m:CreateItem", u"Exchange2010_SP2");
  TEwsContactItem* c = View<TEwsNonEmptyArrayOfAllItems>(r.get(), u"m:Items")->Contact()->Add();
  // Entries are told apart by key. Two keys are used for the phone numbers and two for the
  // addresses, which the counts at the end must match.
  c->PhoneNumbers()->GetEntry(TPhoneNumberKey::pnkMobilePhone)->SetValue(u"+45 11 22 33 44");
  c->PhoneNumbers()->GetEntry(TPhoneNumberKey::pnkBusinessPhone)->SetValue(u"+45 55 66 77 88");
  TEwsPhysicalAddressDictionaryEntry* home = c->PhysicalAddresses()->GetEntry(TPhysicalAddressKey::pakHome);
  home->SetCity(u"Århus");
  home->SetStreet(u"Øster Allé 1");
  c->PhysicalAddresses()->GetEntry(TPhysicalAddressKey::pakBusiness)->SetPostalCode(u"8000");
  // The phone numbers and addresses are already in place here, so the name setters have to insert
  // ahead of them; a plain append would fail the validation.
  c->SetSurname(u"Kjær");
  c->SetGivenName(u"Søren");
  c->SetFileAs(u"Kjær, Søren");
  // The complete name's setters write the contact's own fields, each at its
  // place (appended, t:MiddleName and t:Generation would stand wrong).
  c->CompleteName()->SetMiddleName(0, u"Aage");
  c->CompleteName()->SetSuffix(0, u"Jr.");
  c->CompleteName()->SetInitials(0, u"S. A. K.");
  c->CompleteName()->SetTitle(0, u"Dr.");
  // The suffix comes back under another name, as the contact's Generation. Reading through the
  // contact shows that the values did not land in a separate complete name.
  EXPECT_EQ(c->MiddleName(), u"Aage");
  EXPECT_EQ(c->Generation(), u"Jr.");
  ExpectValid(r.get(), "contact", true);
  EXPECT_EQ(c->PhoneNumbers()->Count(), 2);
  EXPECT_EQ(c->PhysicalAddresses()->Count(), 2);
}

TEST_F(TRequestOracle, UpdateItemWithSetAndDeleteItemField) {
  TIntf<IKvSOAPRequest> r = Request(u"m:UpdateItem", u"Exchange2010_SP2");
  r->GetRequest()->SetAttribute(u"ConflictResolution", u"AutoResolve");
  r->GetRequest()->SetAttribute(u"MessageDisposition", u"SaveOnly");
  TEwsItemChange* ch = View<TEwsNonEmptyArrayOfItemChanges>(r.get(), u"m:ItemChanges")->ItemChange()->Add();
  ch->ItemId()->SetChangeKey(u"CQAAABYAAAA1");
  ch->ItemId()->SetId(u"AAMkAGI2TG93AAA=");
  TEwsSetItemField* s = ch->Updates()->SetItemField()->Add();
  s->Message_()->SetSubject(u"Renamed 𝄞");
  TEwsDeleteItemField* del = ch->Updates()->DeleteItemField()->Add();
  // The path elements are of the substitution group behind t:Path: written
  // as elements of their own and viewed through their class.
  auto path = [&](TKvXMLSchemaElement* AChange, TUnindexedFieldURI AField) {
    // The path must stand before the item it applies to, and the set change already holds its
    // t:Message, hence the insertion at the front.
    TIntf<IKvDOMElement> e = AChange->AsElement()->InsertElement(u"t:FieldURI", rdpFirst, nullptr);
    auto* v = static_cast<TEwsPathToUnindexedField*>(
        KvCreate<TKvXMLSchemaElement>(TEwsPathToUnindexedField::StaticClass(), e.get()));
    v->SetFieldURI(AField);
    // Freeing the view leaves the element in the document, as the texts checked at the end show.
    v->Free();
  };
  path(s, TUnindexedFieldURI::ufuitem_Subject);
  path(del, TUnindexedFieldURI::ufumessage_IsRead);
  // The kind is told by which child is present: t:Message within the set change, t:ItemId within
  // the item change.
  EXPECT_EQ(s->SetItemFieldType(), TSetItemFieldType::sifMessage);
  EXPECT_EQ(ch->ItemChangeType(), TItemChangeType::icItemId);
  ExpectValid(r.get(), "update", true);
  // The enum values are written as the schema's field names: ufuitem_Subject becomes item:Subject
  // and ufumessage_IsRead becomes message:IsRead.
  EXPECT_NE(ch->GetXML().find(u"<t:FieldURI FieldURI=\"item:Subject\" />"), String::npos);
  EXPECT_NE(ch->GetXML().find(u"<t:FieldURI FieldURI=\"message:IsRead\" />"), String::npos);
}

TEST_F(TRequestOracle, ReplyToItemInBothSetterOrders) {
  // The first round sets the subject before the reference, the second the reference before the
  // subject. Each has a fresh request, so nothing is left over from the other order.
  for (bool LReferenceFirst : {false, true}) {
    TIntf<IKvSOAPRequest> r = Request(u"m:CreateItem", u"Exchange2010_SP2");
    r->GetRequest()->SetAttribute(u"MessageDisposition", u"SendAndSaveCopy");
    TEwsReplyToItem* reply = View<TEwsNonEmptyArrayOfAllItems>(r.get(), u"m:Items")->ReplyToItem()->Add();
    if (LReferenceFirst) reply->ReferenceItemId()->SetId(u"AAMkAGI2TG93AAA=");
    reply->SetSubject(u"RE: Quarterly numbers");
    if (!LReferenceFirst) reply->ReferenceItemId()->SetId(u"AAMkAGI2TG93AAA=");
    reply->NewBodyContent()->SetValue(u"Thanks 𝄞");
    reply->NewBodyContent()->SetBodyType(TBodyType::btText);
    // Comparing the whole inner text pins the order, the attributes and the absence of stray
    // elements at once, and both rounds must match the same text.
    EXPECT_EQ(reply->AsElement()->GetInnerXML(),
              u"<t:Subject>RE: Quarterly numbers</t:Subject><t:ReferenceItemId Id=\"AAMkAGI2TG93AAA=\" />"
              u"<t:NewBodyContent BodyType=\"Text\">Thanks 𝄞</t:NewBodyContent>")
        << LReferenceFirst;
    ExpectValid(r.get(), LReferenceFirst ? "reference first" : "subject first", true);
  }
}

TEST_F(TRequestOracle, AttachmentArraysCountTheirOwnChildren) {
  TIntf<IKvSOAPRequest> r = Request(u"m:CreateAttachment", u"Exchange2010_SP2");
  r->GetArgument(u"m:ParentItemId")->SetAttribute(u"Id", u"AAMkAGI2TG93AAA=");
  auto* a = View<TEwsNonEmptyArrayOfAttachments>(r.get(), u"m:Attachments");
  TEwsItemAttachment* ia = a->ItemAttachment()->Add();
  ia->SetName(u"Forwarded");
  // The attached message has an attachment array of its own, with the same element names as the
  // outer one; the counts below depend on the two being kept apart.
  TEwsMessage* inner = ia->Message_();
  inner->SetSubject(u"Inner");
  for (const char16_t* n : {u"one.txt", u"two.txt"}) {
    TEwsFileAttachment* f = inner->Attachments()->FileAttachment()->Add();
    f->SetName(n);
    // The content is handed over as Base64 text, the form in which the schema carries it.
    f->SetContent(RawByteString("SGk=", CP_UTF8));
  }
  TEwsFileAttachment* outer = a->FileAttachment()->Add();
  outer->SetName(u"outer.txt");
  outer->SetContent(RawByteString("T3V0", CP_UTF8));
  // A search through all descendants would find three files here; the list must count only direct
  // children, so one outside and two inside.
  EXPECT_EQ(a->FileAttachment()->Count(), 1);
  EXPECT_EQ(a->ItemAttachment()->Count(), 1);
  EXPECT_EQ(inner->Attachments()->FileAttachment()->Count(), 2);
  ExpectValid(r.get(), "attachments", true);
  const String x = a->GetXML();
  size_t n = 0;
  // This plain text search ignores nesting, so it finds all files: two inner and one outer make 3.
  // Starting again at p + 1 steps past the last hit.
  for (size_t p = x.find(u"<t:FileAttachment>"); p != String::npos; p = x.find(u"<t:FileAttachment>", p + 1)) ++n;
  EXPECT_EQ(n, 3u);

  // Delete(0) takes the outer one; the nested ones stay.
  a->FileAttachment()->Delete(0);
  EXPECT_EQ(a->FileAttachment()->Count(), 0);
  EXPECT_EQ(a->AsElement()->GetXML().find(u"outer.txt"), String::npos);
  // The inner view is still in use after the deletion, so removing a neighbour must leave its
  // element and its list intact.
  EXPECT_EQ(inner->Attachments()->FileAttachment()->Count(), 2);
  // Clear empties the array's own items only.
  a->FileAttachment()->Add()->SetName(u"again.txt");
  a->FileAttachment()->Clear();
  EXPECT_EQ(a->ItemAttachment()->Count(), 1);
  EXPECT_EQ(inner->Attachments()->FileAttachment()->Count(), 2);
  // The item attachment is what remains in the array, so it is still not empty and the request has
  // to validate as before.
  ExpectValid(r.get(), "after delete", true);
}

// Constructs of the later schema only: a message's flag, a calendar item's
// inbox reminders. At a later version the request is valid; at
// Exchange2010_SP2 the older schema refuses that very element, and only it.
TEST_F(TRequestOracle, LaterSchemaConstructsOnlyTheLaterSchemaTakes) {
  // Element is matched as the end of a quoted, namespace-qualified name. The brace and the quote
  // in }Flag' make it match the name Flag itself, not a longer name that merely contains it.
  struct TCase {
    const char* Name;
    const char* Element;  // the one the older schema refuses
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*Build)(TEwsNonEmptyArrayOfAllItems*);
  };
  const TCase LCases[] = {
      {"flagged message", "}Flag'",
       [](TEwsNonEmptyArrayOfAllItems* AItems) {
         TEwsMessage* m = AItems->Message_()->Add();
         m->Flag()->SetFlagStatus(TFlagStatus::fsFlagged);
         // The due date is set before the start date, though the schema has them the other way
         // round.
         m->Flag()->SetDueDate(EncodeDate(2027, 3, 1));
         m->Flag()->SetStartDate(EncodeDate(2027, 2, 1));
         m->SetSubject(u"Zahlen f\u00fcr M\u00e4rz \U0001D11E");
         m->ToRecipients()->Mailbox()->Add()->SetEmailAddress(u"ana@example.com");
       }},
      {"calendar item with inbox reminders", "}InboxReminders'",
       [](TEwsNonEmptyArrayOfAllItems* AItems) {
         TEwsCalendarItem* c = AItems->CalendarItem()->Add();
         TEwsInboxReminder* ir = c->InboxReminders()->InboxReminder()->Add();
         ir->SetMessage_(u"Erinnerung \U0001D11E");
         ir->SetReminderOffset(15);
         // The second reminder has no message and an offset of 0, so the bare form is checked next
         // to the full one.
         c->InboxReminders()->InboxReminder()->Add()->SetReminderOffset(0);
         c->SetStart_(TDateTime(double(EncodeDate(2027, 1, 4)) + double(EncodeTime(9, 0, 0, 0))));
         c->SetSubject(u"Standup");
       }},
  };
  for (const TCase& k : LCases) {
    // The body of a case is built anew for each version: the first two must accept it and the last
    // must refuse it, which ties the refusal to the version.
    for (const char16_t* LVersion : {u"Exchange2016", u"V2017_10_09", u"Exchange2010_SP2"}) {
      SCOPED_TRACE(std::string(k.Name) + " at " + U8(LVersion));
      TIntf<IKvSOAPRequest> r = Request(u"m:CreateItem", LVersion);
      r->GetRequest()->SetAttribute(u"MessageDisposition", u"SaveOnly");
      // Both attributes are set for both cases, so that one loop serves messages and calendar
      // items alike.
      r->GetRequest()->SetAttribute(u"SendMeetingInvitations", u"SendToNone");
      k.Build(View<TEwsNonEmptyArrayOfAllItems>(r.get(), u"m:Items"));
      // ExpectValid cannot be used because one of the versions must be refused; the text is
      // prepared in the same way as there.
      std::string body = U8(KvQueryIntf<IKvDOMDocument>(r.get())->GetXML());
      if (body.rfind("<?xml", 0) == 0) body.erase(0, body.find("?>") + 2);
      const json v = Server().Validate(body);
      if (String(LVersion) != u"Exchange2010_SP2") {
        EXPECT_TRUE(v["valid"].get<bool>()) << v.dump(1) << "\n"
                                            << body;
        continue;
      }
      EXPECT_FALSE(v["valid"].get<bool>()) << body;
      // Stops here if there are no errors, since the loop below would then check nothing and still
      // pass.
      ASSERT_FALSE(v["errors"].empty());
      for (const json& e : v["errors"]) {
        const std::string t = e.get<std::string>();
        // Every error must start with the schema check's prefix, name the case's element and call
        // it unexpected. An error about something else in the body fails the test, so the refusal
        // cannot come from an unrelated mistake.
        EXPECT_EQ(t.rfind("ews-schema: ", 0), 0u) << t;
        EXPECT_NE(t.find(k.Element), std::string::npos) << t;
        EXPECT_NE(t.find("is not expected"), std::string::npos) << t;
      }
    }
  }
}

// A GUID goes out in the schema's form, which has no braces; the view reads
// back what it wrote and a braced text too.
TEST_F(TRequestOracle, AGuidIsWrittenWithoutBraces) {
  const TGUID g = TGUID::Parse("{00062004-0000-0000-C000-00000000004F}");
  for (const char16_t* LVersion : {u"Exchange2010_SP2", u"Exchange2016"}) {
    SCOPED_TRACE(U8(LVersion));
    TIntf<IKvSOAPRequest> r = Request(u"m:CreateItem", LVersion);
    r->GetRequest()->SetAttribute(u"MessageDisposition", u"SaveOnly");
    TEwsMessage* m = View<TEwsNonEmptyArrayOfAllItems>(r.get(), u"m:Items")->Message_()->Add();
    m->SetSubject(u"R\u00fcckruf \U0001D11E");
    TEwsExtendedProperty* p = m->ExtendedProperty()->Add();
    p->ExtendedFieldURI()->SetPropertySetId(g);
    p->ExtendedFieldURI()->SetPropertyName(u"Stra\u00dfe");
    p->ExtendedFieldURI()->SetPropertyType(TMapiPropertyType::mptString);
    p->SetValue(u"1");
    // The older schema is asked for only in the round that announces Exchange2010_SP2; the other
    // round names a later version, which the text comparison would reject.
    ExpectValid(r.get(), "extended property by set and name", String(LVersion) == u"Exchange2010_SP2");
    TEwsPathToExtendedField* u = p->ExtendedFieldURI();
    // Looks at the attribute's raw text, because the typed getter also reads a braced form and
    // would not show which one was written.
    EXPECT_EQ(u->AsElement()->GetAttrib(u"PropertySetId"), u"00062004-0000-0000-C000-00000000004F");
    EXPECT_EQ(u->PropertySetId(), g);
    // Goes past the typed setter to plant a text with braces and lower-case digits; it must still
    // read as the same GUID.
    u->AsElement()->SetAttrib(u"PropertySetId", u"{00062004-0000-0000-c000-00000000004f}");
    EXPECT_EQ(u->PropertySetId(), g);
  }
}
