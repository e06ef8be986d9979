// Typed values over an item's two copies, and the lists that own them, as a
// mailbox object of the tests holds them.
#include <gtest/gtest.h>

#include "uKvEWSInterfaces.h"
#include "uKvEWSLibrary.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const char16_t KTypes[] = u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"";

TIntf<IKvDOMDocument> Load(const String& AXML) { return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML)); }

}  // namespace

namespace Korvane {

// A mailbox class of the tests: its properties name their values through
// field attributes, as the mailbox objects' do.
class TTestMailbox : public TObject {
 public:
  KV_DESCRIBED_CLASS(TTestMailbox, TObject, u"uEWSDataTest")
  String FHeading;
  bool FIsRead = false;
  String FThumb;
  String FPager;
};

void KvDescribeType(TKvTypeTag<TTestMailbox>, TRttiBuilder<TTestMailbox>& B) {
  B.Property<&TTestMailbox::FHeading, &TTestMailbox::FHeading>(u"Heading")
      .Attribute(New<KvEWSField>(TUnindexedFieldURI::ufuitem_Subject))
      .Property<&TTestMailbox::FIsRead, &TTestMailbox::FIsRead>(u"IsRead")
      .Attribute(New<KvEWSField>(TUnindexedFieldURI::ufumessage_IsRead))
      .Property<&TTestMailbox::FThumb, &TTestMailbox::FThumb>(u"Thumb")
      .Attribute(New<KvEWSField>(String(u"EPR_CERTTHUMBPRINT")))
      .Property<&TTestMailbox::FPager, &TTestMailbox::FPager>(u"Pager")
      .Attribute(New<KvEWSField>(TDictionaryURI::ducontacts_PhoneNumber, String(u"Pager")));
}

}  // namespace Korvane

namespace {

// The owner: a server copy and a working copy of one item, of schema class T.
template <class T>
struct TOwner {
  TIntf<IKvDOMDocument> OrgDoc, CurDoc;
  T* Org = nullptr;
  T* Cur = nullptr;
  TTestMailbox* Mailbox = New<TTestMailbox>();
  int Asked = 0;
  String AskedFor;
  TKvXMLSchemaElement* AskedSender = reinterpret_cast<TKvXMLSchemaElement*>(1);

  TOwner(const String& ATag, const String& AOrg, const String& ACur) {
    OrgDoc = Load(u"<t:" + ATag + u" " + KTypes + u">" + AOrg + u"</t:" + ATag + u">");
    CurDoc = Load(u"<t:" + ATag + u" " + KTypes + u">" + ACur + u"</t:" + ATag + u">");
    Org = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), OrgDoc->GetRootNode().get()));
    Cur = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), CurDoc->GetRootNode().get()));
  }
  ~TOwner() {
    Org->Free();
    Cur->Free();
    Mailbox->Free();
  }
  TKvEWSGetDataElm Data() {
    return [this](TKvEWSGetDataElmSource S, bool) -> TKvXMLSchemaElement* {
      return S == TKvEWSGetDataElmSource::desOriginal ? Org : Cur;
    };
  }
  // A handler that records the call and loads nothing.
  void AddHandler() {
    Cur->SetOnGetValue([this](TKvXMLSchemaElement* ASender, TKvXMLSchemaInfo* AInfo) {
      ++Asked;
      AskedSender = ASender;
      AskedFor = AInfo->Name();
    });
  }
  String CurXML() { return Cur->AsElement()->GetInnerXML(); }
};

using TMessageOwner = TOwner<TEwsMessage>;
using TContactOwner = TOwner<TEwsContactItem>;

struct TLibrary : ::testing::Environment {};

String ErrorOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    return E.Message();
  }
  return u"(no error)";
}

}  // namespace

TEST(EWSData, BindingByEachConstructor) {
  TMessageOwner o(u"Message", u"", u"");
  TKvEWSProperties l(o.Mailbox, o.Data());
  struct TCase {
    const char* Name;
    std::function<TKvEWSData*()> Make;
    TKvEWSFieldDefType URIType;
    String Path, PropDefName, Property;
  };
  TKvEWSPropDef LUnregistered = KvEWSSchemaProp("PR_TEST_UNREGISTERED", "Subject", TKvEWSPropDefNodeType::pdntSimple,
                                                nullptr);
  KvEWSField LAttr(TUnindexedFieldURI::ufumessage_IsRead);
  const TCase cases[] = {
      {"field definition", [&] { return New<TKvEWSProperty>(&l, o.Data(), FLD_ITEM_SUBJECT); },
       TKvEWSFieldDefType::fdtField, u"Subject", u"PR_SUBJECT", u"Heading"},
      // A schema definition becomes the class's field.
      {"property definition", [&] { return New<TKvEWSProperty>(&l, o.Data(), &PR_ISREAD); },
       TKvEWSFieldDefType::fdtField, u"IsRead", u"PR_ISREAD", u"IsRead"},
      {"registered record", [&] { return New<TKvEWSProperty>(&l, o.Data(), TKvEWSPropDef(PR_SUBJECT)); },
       TKvEWSFieldDefType::fdtField, u"Subject", u"PR_SUBJECT", u"Heading"},
      {"unregistered record", [&] { return New<TKvEWSProperty>(&l, o.Data(), LUnregistered); },
       TKvEWSFieldDefType::fdtField, u"Subject", u"PR_SUBJECT", u"Heading"},
      {"attribute", [&] { return New<TKvEWSProperty>(&l, o.Data(), &LAttr); }, TKvEWSFieldDefType::fdtField,
       u"IsRead", u"PR_ISREAD", u"IsRead"},
      {"extended", [&] { return New<TKvEWSProperty>(&l, o.Data(), &MPR_SUBJECT); },
       TKvEWSFieldDefType::fdtExtendedField, GetNodePath(&MPR_SUBJECT), u"MPR_SUBJECT", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKvEWSData* v = c.Make();
    EXPECT_EQ(v->URIType(), c.URIType);
    EXPECT_EQ(v->Path(), c.Path);
    EXPECT_EQ(v->Name(), c.PropDefName);
    EXPECT_EQ(v->Property() ? v->Property()->Name() : String(), c.Property);
    v->Free();
  }
}

TEST(EWSData, MissingValueAsksTheOwnerOnceThenRaises) {
  TMessageOwner o(u"Message", u"", u"");
  o.AddHandler();
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* v = l.AddItem(&PR_IMPORTANCE);
  EXPECT_EQ(ErrorOf([&] { v->GetAsString(); }), u"The result does not contain a value for for \"Importance\"!");
  EXPECT_EQ(o.Asked, 1);
  EXPECT_EQ(o.AskedSender, nullptr);
  EXPECT_EQ(o.AskedFor, u"PROPDEF:PR_IMPORTANCE");
  // A field of a table row never asks: it creates the element.
  TKvEWSFields f(o.Mailbox, o.Data());
  EXPECT_EQ(f.Add(FLD_ITEM_SUBJECT)->GetAsString(), u"");
  EXPECT_EQ(o.Asked, 1);
  EXPECT_EQ(o.CurXML(), u"<t:Subject />");
}

TEST(EWSData, MissingNodesAreCreatedStepByStep) {
  TContactOwner o(u"Contact", u"", u"");
  TKvEWSProperties l(o.Mailbox, o.Data());
  l.AddItem(&PR_COMPLETENAME_TITLE)->SetAsString(u"Dr");
  l.AddItem(&PR_PHONENUMBER_PAGER)->SetAsString(u"555");
  l.AddItem(&MPR_SUBJECT)->SetAsString(u"\u00e9\U0001F600");
  // The extended property where the schema puts an item's: before the
  // contact's own fields.
  EXPECT_EQ(o.CurXML(),
            u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\" />"
            u"<t:Value>\u00e9\U0001F600</t:Value></t:ExtendedProperty>"
            u"<t:CompleteName><t:Title>Dr</t:Title></t:CompleteName>"
            u"<t:PhoneNumbers><t:Entry Key=\"Pager\">555</t:Entry></t:PhoneNumbers>");
  // A second one follows the first.
  l.AddItem(&MPR_BODY)->SetAsString(u"b");
  EXPECT_NE(o.CurXML().find(u"\U0001F600</t:Value></t:ExtendedProperty><t:ExtendedProperty><t:ExtendedFieldURI"),
            String::npos);
  // A second entry goes into the same container.
  l.AddItem(&PR_PHONENUMBER_HOMEPHONE)->SetAsString(u"1");
  EXPECT_NE(o.CurXML().find(u"<t:Entry Key=\"Pager\">555</t:Entry><t:Entry Key=\"HomePhone\">1</t:Entry>"),
            String::npos);
}

TEST(EWSData, UpdateStatusByTheTextAndNodeRules) {
  struct TCase {
    const char* Name;
    String Org, Cur;
    PKvEWSPropDef Def;
    TKvEWSDataUpdateStatus Status;
  };
  using enum TKvEWSDataUpdateStatus;
  const String X = u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\" /><t:Value>";
  const String Y = u"</t:Value></t:ExtendedProperty>";
  const TCase cases[] = {
      {"text: inserted", u"", X + u"a" + Y, &MPR_SUBJECT, dusInserted},
      {"text: deleted", X + u"a" + Y, u"", &MPR_SUBJECT, dusDeleted},
      {"text: blanks only", X + u" a " + Y, X + u"a" + Y, &MPR_SUBJECT, dusUnmodified},
      {"text: modified", X + u"a" + Y, X + u"A" + Y, &MPR_SUBJECT, dusModified},
      {"text: both empty", X + Y, u"", &MPR_SUBJECT, dusUnmodified},
      {"child text rule", u"<t:CompleteName><t:Title>a</t:Title></t:CompleteName>",
       u"<t:CompleteName><t:Title> a</t:Title></t:CompleteName>", &PR_COMPLETENAME_TITLE, dusUnmodified},
      {"node: inserted", u"", u"<t:Subject>a</t:Subject>", &PR_SUBJECT, dusInserted},
      {"node: inserted empty", u"", u"<t:Subject />", &PR_SUBJECT, dusUnmodified},
      {"node: deleted", u"<t:Subject>a</t:Subject>", u"", &PR_SUBJECT, dusDeleted},
      {"node: equal", u"<t:Subject>a</t:Subject>", u"<t:Subject>a</t:Subject>", &PR_SUBJECT, dusUnmodified},
      {"node: one with children", u"<t:Subject />", u"<t:Subject>a</t:Subject>", &PR_SUBJECT, dusModified},
      {"node: untrimmed", u"<t:Subject>a</t:Subject>", u"<t:Subject>a </t:Subject>", &PR_SUBJECT, dusModified},
      {"node: inner XML", u"<t:Subject><t:x/></t:Subject>", u"<t:Subject><t:y/></t:Subject>", &PR_SUBJECT,
       dusModified},
      {"complex", u"", u"<t:CompleteName><t:Title>a</t:Title></t:CompleteName>", &PR_COMPLETENAME, dusUnmodified},
      {"array", u"<t:PhoneNumbers/>", u"", &PR_PHONENUMBERS, dusUnmodified},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TContactOwner o(u"Contact", c.Org, c.Cur);
    TKvEWSProperties l(o.Mailbox, o.Data());
    EXPECT_EQ(l.AddItem(c.Def)->UpdateStatus(), c.Status);
  }
}

TEST(EWSData, TypesOfThePropertyTypes) {
  TMessageOwner o(u"Message", u"", u"");
  TKvEWSProperties l(o.Mailbox, o.Data());
  using enum TKvEWSPropType;
  struct TCase {
    TKvEWSPropType Type;
    TKvTypeInfo* Expected;
  };
  const TCase cases[] = {
      {ptApplicationTime, TKvTypes::GetTypeInfo<TDateTime>()},
      {ptSystemTime, TKvTypes::GetTypeInfo<TDateTime>()},
      {ptApplicationTimeArray, TKvTypes::GetTypeInfo<TDateTimeDynArray>()},
      {ptSystemTimeArray, TKvTypes::GetTypeInfo<TDateTimeDynArray>()},
      {ptBinary, TKvTypes::GetTypeInfo<TBytes>()},
      {ptBinaryArray, TKvTypes::GetTypeInfo<TBytesArray>()},
      {ptBoolean, TKvTypes::GetTypeInfo<bool>()},
      {ptCLSID, TKvTypes::GetTypeInfo<TGUID>()},
      {ptCLSIDArray, TKvTypes::GetTypeInfo<TGUIDDynArray>()},
      {ptCurrency, TKvTypes::GetTypeInfo<Extended>()},
      {ptCurrencyArray, TKvTypes::GetTypeInfo<TExtendedDynArray>()},
      {ptDouble, TKvTypes::GetTypeInfo<double>()},
      {ptFloat, TKvTypes::GetTypeInfo<double>()},
      {ptDoubleArray, TKvTypes::GetTypeInfo<std::vector<double>>()},
      {ptFloatArray, TKvTypes::GetTypeInfo<std::vector<double>>()},
      {ptError, TKvTypes::GetTypeInfo<String>()},
      {ptInteger, TKvTypes::GetTypeInfo<int32_t>()},
      {ptIntegerArray, TKvTypes::GetTypeInfo<std::vector<int32_t>>()},
      {ptLong, TKvTypes::GetTypeInfo<int64_t>()},
      {ptLongArray, TKvTypes::GetTypeInfo<std::vector<int64_t>>()},
      {ptObject, TKvTypes::GetTypeInfo<TInterfacedObject>()},
      {ptObjectArray, TKvTypes::GetTypeInfo<TInterfacedObjectDynArray>()},
      {ptShort, TKvTypes::GetTypeInfo<int16_t>()},
      {ptShortArray, TKvTypes::GetTypeInfo<std::vector<int16_t>>()},
      {ptString, TKvTypes::GetTypeInfo<String>()},
      {ptStringArray, TKvTypes::GetTypeInfo<std::vector<String>>()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    const TKvEWSPropDef D = KvEWSTaggedProp("MPR_TEST_TYPE", c.Type, 0x1234);
    TKvEWSProperty* v = New<TKvEWSProperty>(&l, o.Data(), D);
    EXPECT_EQ(v->TypeInfo(), c.Expected);
    v->Free();
  }
  EXPECT_EQ(TKvTypes::GetTypeInfo<int16_t>()->Handle()->TypeSize(), 2);
  EXPECT_EQ(TKvTypes::GetTypeInfo<TBytes>()->Handle()->Name(), u"TArray<System.Byte>");
  TKvEWSProperty* n = New<TKvEWSProperty>(&l, o.Data(), KvEWSTaggedProp("MPR_TEST_NULL", ptNull, 0x1235));
  EXPECT_EQ(ErrorOf([&] { n->TypeInfo(); }), u"Failed to determine the type for MPR_TEST_NULL!");
  n->Free();
  TKvEWSProperty* s = New<TKvEWSProperty>(
      &l, o.Data(), KvEWSSchemaProp("PR_TEST_NOPROP", "Nothing", TKvEWSPropDefNodeType::pdntSimple, nullptr));
  EXPECT_EQ(ErrorOf([&] { s->TypeInfo(); }), u"Nothing (PR_TEST_NOPROP) is not a property of TEwsMessage!");
  s->Free();
}

TEST(EWSData, BinaryTextAndNonSimpleValues) {
  TMessageOwner o(u"Message", u"", u"");
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* v = l.AddItem(&MPR_ENTRYID);
  ASSERT_EQ(MPR_ENTRYID.PropType, TKvEWSPropType::ptBinary);
  struct TCase {
    String In, Stored;
  } cases[] = {
      {u"0x0A0b", u"0A0b"},
      {u"0aFF", u"0aFF"},
      {u"", u""},
      {u"zz", u"7A7A"},
      {u"\u00e9", u"C3A9"},
      {u"\U0001F600", u"F09F9880"},
      {u"0", u"0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.In));
    v->SetAsString(c.In);
    EXPECT_EQ(v->GetAsString(), c.Stored);
  }
  TContactOwner c(u"Contact", u"", u"");
  TKvEWSProperties cl(c.Mailbox, c.Data());
  TKvEWSProperty* body = cl.AddItem(&PR_COMPLETENAME);
  EXPECT_EQ(ErrorOf([&] { body->SetAsString(u"x"); }),
            u"The property \"CompleteName\" cannot be written as a string!");
}

TEST(EWSData, AddEWSForEachURIKind) {
  TContactOwner o(u"Contact", u"", u"");
  TKvEWSProperties l(o.Mailbox, o.Data());
  struct TCase {
    PKvEWSPropDef Def;
    String XML;
  } cases[] = {
      {&PR_SUBJECT, u"<t:FieldURI FieldURI=\"item:Subject\" />"},
      {&PR_PHONENUMBER_PAGER, u"<t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" FieldIndex=\"Pager\" />"},
      {&PR_COMPLETENAME_FIRSTNAME, u"<t:FieldURI FieldURI=\"contacts:GivenName\" />"},
      {&MPR_SUBJECT, u"<t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\" />"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(EWSShortNameToStr(c.Def->PropDefName)));
    TIntf<IKvDOMDocument> d = Load(String(u"<m:AdditionalProperties xmlns:m=\"m\" ") + KTypes + u"/>");
    TKvDOMElement* parent = KvDOMNodeOf<TKvDOMElement>(d->GetRootNode().get());
    TKvEWSProperty* v = New<TKvEWSProperty>(&l, o.Data(), c.Def);
    v->AddEWS(parent);
    EXPECT_EQ(d->GetRootNode()->GetInnerXML(), c.XML);
    v->Free();
  }
  // The indexed attribute form.
  KvEWSField a(TDictionaryURI::ducontacts_PhoneNumber, u"Pager");
  TKvEWSProperty* v = New<TKvEWSProperty>(&l, o.Data(), &a);
  TIntf<IKvDOMDocument> d = Load(String(u"<m:AdditionalProperties xmlns:m=\"m\" ") + KTypes + u"/>");
  v->AddEWS(KvDOMNodeOf<TKvDOMElement>(d->GetRootNode().get()));
  EXPECT_EQ(d->GetRootNode()->GetInnerXML(),
            u"<t:IndexedFieldURI FieldURI=\"contacts:PhoneNumber\" FieldIndex=\"Pager\" />");
  EXPECT_EQ(v->Path(), u"PhoneNumbers/Entry[@Key=\"Pager\"]");
  v->Free();
}

TEST(EWSDataLists, PropertyByNameCreatesWithTheDefault) {
  TMessageOwner o(u"Message", u"", u"");
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* v = l.PropertyByName(PR_ISREAD);
  EXPECT_EQ(o.CurXML(), u"<t:IsRead>false</t:IsRead>");
  EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusInserted);
  EXPECT_EQ(l.PropertyByName(PR_ISREAD), v);
  v->SetDeleted(true);
  EXPECT_TRUE(v->Deleted());
  EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusDeleted);
  v->SetDeleted(false);
  EXPECT_FALSE(v->ExplicitUpdateStatus());
  EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusInserted);

  TMessageOwner h(u"Message", u"", u"");
  h.AddHandler();
  TKvEWSProperties hl(h.Mailbox, h.Data());
  EXPECT_EQ(ErrorOf([&] { hl.PropertyByName(PR_ISREAD); }),
            u"The result does not contain a value for for \"IsRead\"!");
  EXPECT_EQ(h.Asked, 1);
}

TEST(EWSDataLists, RebuildKeepsValuesAndStates) {
  TContactOwner o(u"Contact", u"",
                  u"<t:Subject>s</t:Subject><t:Unknown/><t:PhoneNumbers><t:Entry Key=\"Pager\">1</t:Entry>"
                  u"</t:PhoneNumbers><t:DisplayName>d</t:DisplayName>");
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* subject = l.PropertyByName(PR_SUBJECT);
  subject->SetModified(true);
  TKvEWSProperty* phones = l.PropertyByName(PR_PHONENUMBERS);
  phones->SetInserted(true);
  TKvEWSProperty* pager = l.PropertyByName(PR_PHONENUMBER_PAGER);
  pager->SetDeleted(true);
  // Unknown children are skipped; the array brings its entries.
  const Integer n = 3 + static_cast<Integer>(GetKeyPropDefs(&PR_PHONENUMBERS).size());
  EXPECT_EQ(l.Count(), n);
  EXPECT_EQ(l.FindItem(TValue::From(0)), subject);
  EXPECT_TRUE(subject->Modified());
  EXPECT_TRUE(pager->Deleted());
  EXPECT_TRUE(phones->ExplicitUpdateStatus());
  EXPECT_EQ(phones->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  // A child replaced at the same count: the list follows the working copy,
  // and the value held before stays usable (ASan).
  o.Cur->AsElement()->RemoveElement(u"t:Subject");
  o.Cur->AsElement()->AddElement(u"t:Initials")->SetNodeValue(u"I");
  EXPECT_EQ(l.Count(), n);
  EXPECT_EQ(l.FindItem(TValue::From(String(u"Subject"))), nullptr);
  EXPECT_NE(l.FindItem(TValue::From(String(u"Initials"))), nullptr);
  EXPECT_EQ(subject->Name(), u"PR_SUBJECT");
  EXPECT_EQ(subject->UpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  EXPECT_EQ(l.FindItem(TValue::From(String(u"PhoneNumbers"))), phones);
  l.Clear();
  EXPECT_EQ(l.FindItem(TValue::From(0)), nullptr);
}

// A compound value brings its parts as an array does its entries: a part set
// before the rebuild keeps its value object and reports its change.
TEST(EWSDataLists, RebuildKeepsThePartsOfACompoundValue) {
  TContactOwner o(u"Contact", u"<t:CompleteName><t:FirstName>Anna</t:FirstName><t:LastName>Berg</t:LastName></t:CompleteName>",
                  u"<t:CompleteName><t:FirstName>Anna</t:FirstName><t:LastName>Berg</t:LastName></t:CompleteName>");
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* first = l.PropertyByName(PR_COMPLETENAME_FIRSTNAME);
  first->SetAsString(u"Zo\u00EB \U0001D11E");
  const Integer n = 1 + static_cast<Integer>(GetKeyPropDefs(&PR_COMPLETENAME).size());
  EXPECT_EQ(n, 8);
  EXPECT_EQ(l.Count(), n);
  EXPECT_EQ(l.FindProperty(PR_COMPLETENAME_FIRSTNAME), first);
  std::vector<String> changed;
  for (Integer i = 0; i < l.Count(); ++i)
    if (TKvEWSProperty* v = l.FindItem(TValue::From<Int64>(i)))
      if (v->UpdateStatus() != TKvEWSDataUpdateStatus::dusUnmodified) changed.push_back(v->Name());
  EXPECT_EQ(changed, std::vector<String>{u"PR_COMPLETENAME_FIRSTNAME"});
  // The compound itself never reports a change of its own.
  EXPECT_EQ(l.PropertyByName(PR_COMPLETENAME)->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  // A part removed from the working copy is deleted.
  TIntf<IKvDOMElement> name = o.Cur->AsElement()->SelectSingleElement(u"CompleteName", TKvDOMSelectOptions{soLocalName});
  name->RemoveElement(u"t:LastName");
  EXPECT_EQ(l.Count(), n);
  TKvEWSProperty* last = l.FindProperty(PR_COMPLETENAME_LASTNAME);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->UpdateStatus(), TKvEWSDataUpdateStatus::dusDeleted);
}

TEST(EWSDataLists, ExtendedChildrenAreFoundById) {
  TMessageOwner o(u"Message", u"",
                  String(u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"") + PropSetIDToString(PSETID_Korvane) +
                      u"\" PropertyName=\"x\" PropertyId=\"4\" PropertyType=\"Binary\"/><t:Value>00</t:Value>"
                      u"</t:ExtendedProperty>");
  TKvEWSProperties l(o.Mailbox, o.Data());
  EXPECT_EQ(l.Count(), 1);
  TKvEWSProperty* v = l.FindItem(TValue::From(0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Name(), u"EPR_CERTTHUMBPRINT");
  EXPECT_EQ(v->GetAsString(), u"00");
}

TEST(EWSDataLists, HasPropertyAndFindItem) {
  TMessageOwner o(u"Message", u"", u"<t:Subject>s</t:Subject>");
  TKvEWSProperties l(o.Mailbox, o.Data());
  EXPECT_TRUE(l.HasProperty(PR_IMPORTANCE));  // declared, absent
  EXPECT_FALSE(l.HasProperty(EPR_CERTTHUMBPRINT));
  // The owner loads the extended value when asked.
  o.Cur->SetOnGetValue([&](TKvXMLSchemaElement*, TKvXMLSchemaInfo* AInfo) {
    if (AInfo->Name() == u"PROPDEF:EPR_CERTTHUMBPRINT") {
      TIntf<IKvDOMElement> p = o.Cur->AsElement()->AddElement(u"t:ExtendedProperty");
      WriteExtendedFieldURI(&EPR_CERTTHUMBPRINT, p);
      p->AddElement(u"t:Value")->SetNodeValue(u"AB");
    }
  });
  EXPECT_TRUE(l.HasProperty(EPR_CERTTHUMBPRINT));

  TKvEWSProperty* s = l.PropertyByName(PR_SUBJECT);
  EXPECT_EQ(l.FindItem(TValue::From(Integer(0))), s);
  EXPECT_EQ(l.FindItem(TValue::From(Int64(0))), s);
  EXPECT_EQ(l.FindItem(TValue::From(Integer(1))), nullptr);
  EXPECT_EQ(l.FindItem(TValue::From(Integer(-1))), nullptr);
  EXPECT_EQ(l.FindItem(TValue::From(Variant(0))), s);
  EXPECT_EQ(l.FindItem(TValue::From(Variant(String(u"Subject")))), s);
  EXPECT_EQ(l.FindItem(TValue::From(String(u"Subject"))), s);
  EXPECT_EQ(l.FindItem(TValue::From(FLD_ITEM_SUBJECT)), s);
  EXPECT_EQ(l.FindItem(TValue::From(PR_SUBJECT)), s);
  EXPECT_EQ(ErrorOf([&] { l.FindItem(TValue::From(2.5)); }), u"The requested item could not be found!");
  EXPECT_EQ(ErrorOf([&] { l.FindItem(TValue::From(TGUID{})); }), u"The requested item could not be found!");

  TKvEWSFields f(o.Mailbox, o.Data());
  EXPECT_EQ(ErrorOf([&] { f.FieldByName(FLD_ITEM_SUBJECT); }),
            u"The requested item (FLD_ITEM_SUBJECT) could not be found!");
  TKvEWSField* first = f.Add(FLD_ITEM_SUBJECT);
  EXPECT_EQ(f.FieldByName(FLD_ITEM_SUBJECT), first);
  EXPECT_EQ(f.FindField(FLD_ITEM_SUBJECT), first);
  EXPECT_ANY_THROW(f.Add(FLD_ITEM_SUBJECT));
  EXPECT_EQ(f.Count(), 1);
  EXPECT_EQ(f.FindItem(TValue::From(0)), first);
  EXPECT_EQ(ErrorOf([&] { l.PropertyByName(TKvEWSPropDef()); }),
            u"Failed to locate the Property Definition for \"(record)\"!");
}

TEST(EWSVocabulary, FolderDialogDisplayTypesAssign) {
  TKvEWSFolderDialogDisplayTypes* a = New<TKvEWSFolderDialogDisplayTypes>();
  TKvEWSFolderDialogDisplayTypes* b = New<TKvEWSFolderDialogDisplayTypes>();
  const TRttiType* t = TRttiContext().GetType(a->ClassType());
  const auto props = t->GetProperties();
  ASSERT_EQ(props.size(), 11u);
  const char16_t* names[] = {u"ShowMessageFolders", u"ShowCalendarFolders", u"ShowContactFolders",
                             u"ShowSearchFolders", u"ShowTaskFolders", u"ShowInbox", u"ShowOutbox",
                             u"ShowDeletedItems", u"ShowSentItems", u"ShowJournal", u"ShowNotes"};
  for (size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(props[i]->Name(), names[i]);
    EXPECT_FALSE(props[i]->GetValue(a).AsBoolean());
  }
  // Each flag alone is copied, and only it.
  for (size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    for (auto* p : props) p->SetValue(a, TValue::From(false));
    props[i]->SetValue(a, TValue::From(true));
    b->Assign(a);
    for (size_t j = 0; j < 11; ++j) EXPECT_EQ(props[j]->GetValue(b).AsBoolean(), i == j);
  }
  TPersistent* other = New<TPersistent>();
  EXPECT_THROW(other->Assign(a), EConvertError);
  other->Free();
  a->Free();
  b->Free();
}

TEST(EWSVocabulary, OrdinalsOfTheEnumerations) {
  EXPECT_EQ(static_cast<int>(TItemType::tForwardItem), 13);
  EXPECT_EQ(static_cast<int>(TKvEWSResponseAction::raPostReply), 10);
  EXPECT_EQ(static_cast<int>(TKvEWSItemResponseType::irtAcceptSharingInvitation), 10);
  EXPECT_EQ(static_cast<int>(TSizeRequested::HR648X648), 8);
  EXPECT_EQ(static_cast<int>(TKvEWSDayOfWeekType::dowtWeekendDay), 9);
  EXPECT_EQ(static_cast<int>(TKvEWSDataUpdateStatus::dusDeleted), 3);
}

namespace {
// The generic list's own GetItem, open to the test.
class TOpenFields : public TKvEWSFields {
 public:
  using TKvEWSFields::GetItem;
  using TKvEWSFields::TKvEWSFields;
};
}  // namespace

TEST(EWSDataLists, GetItemNamesTheKeyItCouldNotFind) {
  TMessageOwner o(u"Message", u"", u"");
  TOpenFields f(o.Mailbox, o.Data());
  struct TCase {
    TValue Key;
    String Message;
  } cases[] = {
      {TValue::From(5), u"The requested item (5) could not be found!"},
      {TValue::From(String(u"Subject")), u"The requested item (Subject) could not be found!"},
      {TValue::From(FLD_MESSAGE_ISREAD), u"The requested item (FLD_MESSAGE_ISREAD) could not be found!"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf([&] { f.GetItem(c.Key); }), c.Message);
  TKvEWSField* first = f.Add(FLD_ITEM_SUBJECT);
  const String dup = ErrorOf([&] { f.Add(FLD_ITEM_SUBJECT); });
  EXPECT_NE(dup, u"(no error)");
  EXPECT_EQ(f.GetItem(TValue::From(0)), first);
  EXPECT_EQ(f.Count(), 1);
}

namespace {

// The class and message of what AFn raises.
String RaisedBy(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    return E.ClassName() + u": " + E.Message();
  }
  return u"(no error)";
}

size_t Occurrences(const String& AText, const String& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != String::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

}  // namespace

// Extended properties of an answer that lack a part or carry a text that is
// no number raise the DOM's or the conversion's error, whatever else the
// working copy holds.
TEST(EWSDataLists, CountRaisesOnIncompleteOrMisspeltExtendedProperties) {
  const String K = PropSetIDToString(PSETID_Korvane);
  struct TCase {
    const char* Name;
    String Child;
    String Error;
  } cases[] = {
      {"no field URI", u"<t:ExtendedProperty><t:Value>a</t:Value></t:ExtendedProperty>",
       u"EKvDomNotFound: There is no node for the given name \"ExtendedFieldURI\"."},
      {"no value", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x37\" PropertyType=\"String\"/>"
                   u"</t:ExtendedProperty>",
       u"EKvDomNotFound: There is no node for the given name \"Value\"."},
      {"nothing inside", u"<t:ExtendedProperty/>", u"EKvDomNotFound: There is no node for the given name \"ExtendedFieldURI\"."},
      {"tag no number", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0xZ7\" PropertyType=\"String\"/>"
                        u"<t:Value>a</t:Value></t:ExtendedProperty>",
       u"EConvertError: '0xZ7' is not a valid integer value"},
      {"tag beyond 16 bits", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x10037\" "
                             u"PropertyType=\"String\"/><t:Value>a</t:Value></t:ExtendedProperty>",
       u"EConvertError: '0x10037' is not a valid integer value"},
      {"decimal tag beyond 16 bits", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"65591\" "
                                     u"PropertyType=\"String\"/><t:Value>a</t:Value></t:ExtendedProperty>",
       u"EConvertError: '65591' is not a valid integer value"},
      {"empty tag", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"\" PropertyType=\"String\"/>"
                    u"<t:Value>a</t:Value></t:ExtendedProperty>",
       u"EConvertError: '' is not a valid integer value"},
      {"id no number", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"" + K +
                           u"\" PropertyId=\"four\" PropertyType=\"String\"/><t:Value>a</t:Value></t:ExtendedProperty>",
       u"EConvertError: 'four' is not a valid integer value"},
      {"set no GUID", u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"52a474ee\" PropertyId=\"4\" "
                      u"PropertyType=\"String\"/><t:Value>a</t:Value></t:ExtendedProperty>",
       u"EConvertError: '52a474ee' is not a valid GUID value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMessageOwner o(u"Message", u"", u"<t:Subject>s</t:Subject>" + c.Child);
    TKvEWSProperties l(o.Mailbox, o.Data());
    EXPECT_EQ(RaisedBy([&] { l.Count(); }), c.Error);
  }
}

// Every PropertyTag form the schema allows, and sets written by name or in
// capitals: the value is found, read, unchanged, and no twin is added.
TEST(EWSDataLists, ExtendedPropertiesAreFoundHoweverTheAnswerSpeltThem) {
  struct TCase {
    String URI;
    PKvEWSPropDef Def;
  } cases[] = {
      {u"PropertyTag=\"0x37\"", &MPR_SUBJECT},
      {u"PropertyTag=\"0x0037\"", &MPR_SUBJECT},
      {u"PropertyTag=\"0X37\"", &MPR_SUBJECT},
      {u"PropertyTag=\"55\"", &MPR_SUBJECT},
      {u"PropertyTag=\"0x0e1d\"", &MPR_NORMALIZED_SUBJECT},
      {u"PropertyTag=\"0xe1d\"", &MPR_NORMALIZED_SUBJECT},
      {u"PropertyTag=\"3613\"", &MPR_NORMALIZED_SUBJECT},
      {u"PropertyTag=\"0x36\"", &MPR_SENSITIVITY},
      {u"DistinguishedPropertySetId=\"Common\" PropertyId=\"34054\"", &EPR_COMMON_PRIVATE},
      {u"PropertySetId=\"00062008-0000-0000-C000-000000000046\" PropertyId=\"34054\"", &EPR_COMMON_PRIVATE},
      {u"PropertySetId=\"{00062008-0000-0000-c000-000000000046}\" PropertyId=\"34054\"", &EPR_COMMON_PRIVATE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.URI));
    const String LValue = c.Def->PropType == TKvEWSPropType::ptString    ? u"\u4F1A \U0001F600"
                          : c.Def->PropType == TKvEWSPropType::ptBoolean ? u"true"
                                                                         : u"2";
    const String X = u"<t:ExtendedProperty><t:ExtendedFieldURI " + c.URI + u" PropertyType=\"String\"/><t:Value>" +
                     LValue + u"</t:Value></t:ExtendedProperty>";
    // Through the rebuild.
    {
      TMessageOwner o(u"Message", X, X);
      TKvEWSProperties l(o.Mailbox, o.Data());
      ASSERT_EQ(l.Count(), 1);
      TKvEWSProperty* v = l.FindItem(TValue::From(0));
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(l.PropertyByName(*c.Def), v);
      EXPECT_EQ(v->GetAsString(), LValue);
      EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
      EXPECT_EQ(Occurrences(o.CurXML(), u"<t:ExtendedProperty>"), 1u) << StringToUtf8(o.CurXML());
      EXPECT_EQ(l.Count(), 1);
    }
    // Asked for straight away, and found in both copies.
    {
      TMessageOwner o(u"Message", X, X);
      TKvEWSProperties l(o.Mailbox, o.Data());
      EXPECT_TRUE(l.HasProperty(*c.Def));
      TKvEWSProperty* v = l.PropertyByName(*c.Def);
      EXPECT_EQ(v->GetAsString(), LValue);
      EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
      EXPECT_EQ(v->GetValue<String>(), LValue);
      v->SetAsString(c.Def->PropType == TKvEWSPropType::ptBoolean ? u"false" : u"3");
      EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
      EXPECT_EQ(Occurrences(o.CurXML(), u"<t:ExtendedProperty>"), 1u) << StringToUtf8(o.CurXML());
    }
  }
  // A property of another tag or set is not taken for it.
  TMessageOwner o(u"Message", u"",
                  u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x38\" PropertyType=\"String\"/>"
                  u"<t:Value>x</t:Value></t:ExtendedProperty>"
                  u"<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId=\"PublicStrings\" "
                  u"PropertyId=\"34054\" PropertyType=\"Boolean\"/><t:Value>true</t:Value></t:ExtendedProperty>");
  TKvEWSProperties l(o.Mailbox, o.Data());
  EXPECT_FALSE(l.HasProperty(MPR_SUBJECT));
  EXPECT_FALSE(l.HasProperty(EPR_COMMON_PRIVATE));
}

// A record the registry does not hold names its own property: filed under
// its own path, written with its own URI, and a second one is another value.
TEST(EWSDataLists, UnregisteredRecordsAreFiledUnderTheirOwnPaths) {
  TMessageOwner o(u"Message", u"", u"");
  o.AddHandler();
  TKvEWSProperties l(o.Mailbox, o.Data());
  const TKvEWSPropDef A = KvEWSNamedProp("MY_COLOUR", TKvEWSPropType::ptString, &PSETID_Korvane, "Colour");
  const TKvEWSPropDef B = KvEWSNumberedProp("MY_SIZE", TKvEWSPropType::ptInteger, &PSETID_Korvane, 77);
  const TKvEWSPropDef C = KvEWSTaggedProp("MY_TAG", TKvEWSPropType::ptString, 0x6FF0);
  TKvEWSProperty* a = nullptr;
  {
    // The caller's record may go; the value keeps what it needs.
    TKvEWSPropDef LTemporary = A;
    TGUID LSet = PSETID_Korvane;
    LTemporary.PropertySetId = &LSet;
    a = l.Add(LTemporary);
  }
  TKvEWSProperty* b = l.Add(B);
  TKvEWSProperty* c = l.PropertyByName(C);
  EXPECT_EQ(l.FindProperty(A), a);
  EXPECT_EQ(l.FindProperty(B), b);
  EXPECT_EQ(l.FindProperty(C), c);
  EXPECT_EQ(a->Path(), GetNodePath(A));
  EXPECT_EQ(GetNodePath(a->PropDef()), GetNodePath(A));
  a->SetAsString(u"gr\u00fcn");
  b->SetAsInteger(5);
  // The owner is not asked for what it could not name.
  EXPECT_EQ(o.Asked, 0);
  const String K = PropSetIDToString(PSETID_Korvane);
  EXPECT_EQ(o.CurXML(), u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x6FF0\" PropertyType=\"String\" />"
                        u"<t:Value></t:Value></t:ExtendedProperty>"
                        u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"" +
                            K + u"\" PropertyName=\"Colour\" PropertyType=\"String\" />"
                                u"<t:Value>gr\u00fcn</t:Value></t:ExtendedProperty>"
                                u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"" +
                            K + u"\" PropertyId=\"77\" PropertyType=\"Integer\" />"
                                u"<t:Value>5</t:Value></t:ExtendedProperty>");
  EXPECT_FALSE(l.HasProperty(KvEWSNamedProp("MY_OTHER", TKvEWSPropType::ptString, &PSETID_Korvane, "colour")));
  EXPECT_TRUE(l.HasProperty(A));
  EXPECT_EQ(a->UpdateStatus(), TKvEWSDataUpdateStatus::dusInserted);
  TIntf<IKvDOMDocument> d = Load(String(u"<m:AdditionalProperties xmlns:m=\"m\" ") + KTypes + u"/>");
  b->AddEWS(KvDOMNodeOf<TKvDOMElement>(d->GetRootNode().get()));
  EXPECT_EQ(d->GetRootNode()->GetInnerXML(),
            u"<t:ExtendedFieldURI PropertySetId=\"" + K + u"\" PropertyId=\"77\" PropertyType=\"Integer\" />");
  // A rebuild keeps them, beside the registered ones.
  o.Cur->AsElement()->AddElement(u"t:Subject")->SetNodeValue(u"s");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.FindProperty(A), a);
  EXPECT_EQ(l.FindProperty(B), b);
  EXPECT_EQ(l.FindProperty(C), c);
  EXPECT_EQ(a->GetAsString(), u"gr\u00fcn");
  // One the list never filed still has no definition to be found by.
  o.Cur->AsElement()->AddElement(u"t:ExtendedProperty")->SetInnerXML(
      u"<t:ExtendedFieldURI PropertyTag=\"0x6FF9\" PropertyType=\"String\" /><t:Value>x</t:Value>");
  EXPECT_EQ(ErrorOf([&] { l.Count(); }), u"There is no property definition \"\"!");
}

// Values carried as t:Values/t:Value read as their arrays, and a read adds
// no t:Value beside them.
TEST(EWSData, MultiValuedPropertiesReadAsTheirArrays) {
  const String LCommon = u"PropertySetId=\"00062008-0000-0000-c000-000000000046\"";
  const String LTimes = u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x6FF1\" PropertyType=\"SystemTimeArray\"/>"
                        u"<t:Values><t:Value>2026-12-29T10:00:00Z</t:Value><t:Value>2027-01-02T08:30:00Z</t:Value>"
                        u"</t:Values></t:ExtendedProperty>";
  const String LGuids = u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x670C\" PropertyType=\"CLSIDArray\"/>"
                        u"<t:Values><t:Value>00062008-0000-0000-c000-000000000046</t:Value>"
                        u"<t:Value>{52A474EE-E1A3-4E63-8FFC-FCDACB06A7FC}</t:Value></t:Values></t:ExtendedProperty>";
  const String LItems =
      u"<t:ExtendedProperty><t:ExtendedFieldURI " + LCommon +
      u" PropertyId=\"34105\" PropertyType=\"StringArray\"/><t:Values><t:Value>Acme &amp; Co</t:Value>"
      u"<t:Value>\u4F1A\u793E</t:Value></t:Values></t:ExtendedProperty>"
      u"<t:ExtendedProperty><t:ExtendedFieldURI " + LCommon +
      u" PropertyId=\"34115\" PropertyType=\"LongArray\"/><t:Values><t:Value>1</t:Value><t:Value>-9000000000</t:Value>"
      u"</t:Values></t:ExtendedProperty>"
      u"<t:ExtendedProperty><t:ExtendedFieldURI PropertySetId=\"00062004-0000-0000-c000-000000000046\" "
      u"PropertyId=\"32853\" PropertyType=\"BinaryArray\"/><t:Values><t:Value>AAEC</t:Value><t:Value>/w==</t:Value>"
      u"</t:Values></t:ExtendedProperty>" +
      LGuids + LTimes;
  TMessageOwner o(u"Message", LItems, LItems);
  TKvEWSProperties l(o.Mailbox, o.Data());
  const String LBefore = o.CurXML();
  TKvEWSProperty* s = l.PropertyByName(EPR_COMMON_COMPANIES);
  EXPECT_EQ(s->GetValue<std::vector<String>>(), (std::vector<String>{u"Acme & Co", u"\u4F1A\u793E"}));
  EXPECT_EQ(s->GetAsString(), u"Acme & Co, \u4F1A\u793E");
  TKvEWSProperty* n = l.PropertyByName(EPR_COMMON_NONSENDTOTRACKSTATUS);
  EXPECT_EQ(n->GetValue<std::vector<int64_t>>(), (std::vector<int64_t>{1, -9000000000LL}));
  TKvEWSProperty* b = l.PropertyByName(EPR_DISTLIST_ITEMS);
  const TBytesArray LBytes = b->GetValue<TBytesArray>();
  ASSERT_EQ(LBytes.size(), 2u);
  EXPECT_EQ(LBytes[0], (TBytes{0, 1, 2}));
  EXPECT_EQ(LBytes[1], (TBytes{0xFF}));
  TKvEWSProperty* g = l.PropertyByName(MPR_AUTO_RESET);
  const TGUIDDynArray LGuidValues = g->GetValue<TGUIDDynArray>();
  ASSERT_EQ(LGuidValues.size(), 2u);
  EXPECT_TRUE(LGuidValues[0] == PSETID_Common);
  EXPECT_TRUE(LGuidValues[1] == PSETID_Korvane);
  // No time array is registered: a record of one.
  TKvEWSProperty* t = l.PropertyByName(KvEWSTaggedProp("MY_TIMES", TKvEWSPropType::ptSystemTimeArray, 0x6FF1));
  const TDateTimeDynArray LTimesRead = t->GetValue<TDateTimeDynArray>();
  ASSERT_EQ(LTimesRead.size(), 2u);
  // Read as local time: the UTC text holds in every zone.
  EXPECT_EQ(KvDateTimeToXML(LTimesRead[1], tzfUTC), u"2027-01-02T08:30:00Z");
  for (TKvEWSProperty* v : {s, n, b, g, t}) {
    SCOPED_TRACE(StringToUtf8(v->Name()));
    EXPECT_EQ(v->GetValueNode()->GetLocalName(), u"Values");
    EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  }
  EXPECT_EQ(o.CurXML(), LBefore);
  // A value added, one removed, or the order changed: modified.
  s->GetValueNode()->AddElement(u"t:Value")->SetNodeValue(u"Third");
  EXPECT_EQ(s->UpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  n->GetValueNode()->RemoveElement(n->GetValueNode()->FirstElement().get());
  EXPECT_EQ(n->UpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  // A new one is created as t:Values, and reads as no values.
  TMessageOwner e(u"Message", u"", u"");
  TKvEWSProperties el(e.Mailbox, e.Data());
  TKvEWSProperty* v = el.PropertyByName(EPR_COMMON_COMPANIES);
  EXPECT_TRUE(v->GetValue<std::vector<String>>().empty());
  EXPECT_EQ(e.CurXML(), u"<t:ExtendedProperty><t:ExtendedFieldURI " + LCommon +
                            u" PropertyId=\"34105\" PropertyType=\"StringArray\" /><t:Values /></t:ExtendedProperty>");
  EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  v->GetValueNode()->AddElement(u"t:Value")->SetNodeValue(u"a");
  EXPECT_EQ(v->UpdateStatus(), TKvEWSDataUpdateStatus::dusInserted);
  EXPECT_EQ(el.Count(), 1);
  EXPECT_EQ(el.FindItem(TValue::From(0)), v);
}

// A Binary value read and written back stays as it was; a CLSID reads and
// writes as its GUID's text.
TEST(EWSData, BinaryAndGuidTextsRoundTrip) {
  const String LBinary = u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x0FFF\" PropertyType=\"Binary\"/>"
                         u"<t:Value>AAECAwQF/w==</t:Value></t:ExtendedProperty>";
  const String LGuid = u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x3302\" PropertyType=\"CLSID\"/>"
                       u"<t:Value>00062008-0000-0000-c000-000000000046</t:Value></t:ExtendedProperty>";
  TMessageOwner o(u"Message", LBinary + LGuid, LBinary + LGuid);
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* b = l.PropertyByName(MPR_ENTRYID);
  const String LRead = b->GetAsString();
  EXPECT_EQ(LRead, u"AAECAwQF/w==");
  b->SetAsString(LRead);
  EXPECT_EQ(b->GetAsString(), LRead);
  EXPECT_EQ(b->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  // Another text still follows the hexadecimal rules.
  b->SetAsString(u"0x0A0B");
  EXPECT_EQ(b->GetAsString(), u"0A0B");
  EXPECT_EQ(b->UpdateStatus(), TKvEWSDataUpdateStatus::dusModified);

  TKvEWSProperty* g = l.PropertyByName(MPR_FORM_CLSID);
  EXPECT_EQ(g->GetAsString(), u"00062008-0000-0000-c000-000000000046");
  g->SetAsString(g->GetAsString());
  EXPECT_EQ(g->UpdateStatus(), TKvEWSDataUpdateStatus::dusUnmodified);
  g->SetAsString(u"{52A474EE-E1A3-4E63-8FFC-FCDACB06A7FC}");
  EXPECT_EQ(g->GetAsString(), u"{52A474EE-E1A3-4E63-8FFC-FCDACB06A7FC}");
  EXPECT_EQ(g->UpdateStatus(), TKvEWSDataUpdateStatus::dusModified);
  EXPECT_EQ(RaisedBy([&] { g->SetAsString(u"<t:Value>x</t:Value>"); }),
            u"EConvertError: '<t:Value>x</t:Value>' is not a valid GUID value");
  EXPECT_EQ(g->GetAsString(), u"{52A474EE-E1A3-4E63-8FFC-FCDACB06A7FC}");
}

// Values and lists in the serializer framework's forms: a value writes its
// name, path and text and reads its text back; a list names its class, and
// its XML form takes the namespace or leaves every namespace out.
TEST(EWSDataLists, SerializedFormsOfValuesAndLists) {
  TMessageOwner o(u"Message", u"", u"<t:Subject>s &amp; \u00e9</t:Subject>");
  TKvEWSProperties l(o.Mailbox, o.Data());
  TKvEWSProperty* v = l.PropertyByName(PR_SUBJECT);
  auto Text = [](const TKvSerializedData& AData) { return std::string(AData.data(), AData.size()); };
  const std::string LJson = Text(v->AsJSON());
  EXPECT_EQ(LJson, Text(v->Serialize(TKvSerializeFormat::JSON)));
  EXPECT_EQ(LJson, "{\"className\":\"uKvEWSInterfaces_KvEWSProperty\",\"name\":\"PR_SUBJECT\",\"path\":\"Subject\","
                   "\"asString\":\"s & \xC3\xA9\"}");
  const std::string LXml = Text(v->Serialize(TKvSerializeFormat::XML));
  EXPECT_NE(LXml.find("<AsString xsi:type=\"xsd:string\">s &amp; \xC3\xA9</AsString>"), std::string::npos) << LXml;
  // Read back: the text is the value's again, in the working copy.
  v->SetAsString(u"other");
  v->Deserialize(TKvSerializeFormat::JSON, v->Serialize(TKvSerializeFormat::JSON));
  EXPECT_EQ(v->GetAsString(), u"other");
  const std::string LIn = "{\"name\":\"PR_SUBJECT\",\"path\":\"Subject\",\"asString\":\"neu \xF0\x9F\x98\x80\"}";
  v->Deserialize(TKvSerializeFormat::JSON, TKvSerializedData(LIn.data(), LIn.size()));
  EXPECT_EQ(o.CurXML(), u"<t:Subject>neu \U0001F600</t:Subject>");
  v->Deserialize(TKvSerializeFormat::XML, TKvSerializedData(LXml.data(), LXml.size()));
  EXPECT_EQ(v->GetAsString(), u"s & \u00e9");
  // Another value's data is refused, and changes nothing.
  const std::string LOther = "{\"name\":\"PR_BODY\",\"asString\":\"x\"}";
  EXPECT_NE(ErrorOf([&] { v->Deserialize(TKvSerializeFormat::JSON, TKvSerializedData(LOther.data(), LOther.size())); })
                .find(u"The value PR_SUBJECT cannot be read as PR_BODY!"),
            String::npos);
  EXPECT_EQ(v->GetAsString(), u"s & \u00e9");

  EXPECT_EQ(Text(l.AsJSON()), "{\"className\":\"uKvEWSInterfaces_KvEWSProperties\"}");
  EXPECT_EQ(Text(l.Serialize(TKvSerializeFormat::JSON)), Text(l.AsJSON()));
  EXPECT_NE(Text(l.AsXML(u"urn:kv:props", false)).find("xmlns=\"urn:kv:props\""), std::string::npos);
  EXPECT_EQ(Text(l.AsXML(u"urn:kv:props", true)), "<object></object>");
  l.Deserialize(TKvSerializeFormat::JSON, l.AsJSON());
  EXPECT_EQ(l.FindItem(TValue::From(0)), v);
}
