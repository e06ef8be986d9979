// The hand-written members of the contact classes: the complete name's
// setters write the contact, and the six dictionaries find an entry by key
// and add it when missing.
#include <gtest/gtest.h>

#include <functional>

#include "uKvEWSClasses.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

constexpr char16_t KTypes[] = u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"";

// The contact element is the root, and the item is a view over it. The destructor frees the view
// while Doc still holds the tree, since members are released after its body.
struct TContact {
  TIntf<IKvDOMDocument> Doc;
  TEwsContactItem* Item = nullptr;
  explicit TContact(const String& AInner = u"") {
    Doc = KvDOMIntf<IKvDOMDocument>(
        TKvDOMDocument::CreateFromXML(String(u"<t:Contact ") + KTypes + u">" + AInner + u"</t:Contact>"));
    Item = static_cast<TEwsContactItem*>(
        KvCreate<TKvXMLSchemaElement>(TEwsContactItem::StaticClass(), Doc->GetRootNode().get()));
  }
  ~TContact() { Item->Free(); }
  // A copy would hold the same Item pointer and free it a second time.
  TContact(const TContact&) = delete;
  TContact& operator=(const TContact&) = delete;
  // Leaves out the root tag and its namespace declaration, so expected texts list the children
  // only.
  String Inner() const { return Doc->GetRootNode()->GetInnerXML(); }
};

template <class F>
String RaisedBy(F AFn) {
  try {
    AFn();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

}  // namespace

TEST(CompleteName, SettersWriteTheContactsOwnFields) {
  using TSet = void (TEwsCompleteName::*)(Integer, const String&);
  // Title and FirstName work differently and have tests of their own. Own and Target differ for
  // two of the four: LastName goes to t:Surname and Suffix to t:Generation.
  struct Case {
    const char* Name;
    TSet Setter;
    String Own;       // the complete name's child
    String Target;    // the contact's child
    // The empty t:CompleteName comes from the read of CompleteName(), not from the setter. New
    // fields take their schema position around it: MiddleName and Initials before it, Surname and
    // Generation after it.
    String Expected;  // the contact after the first write, its name empty
  } cases[] = {
      {"MiddleName", &TEwsCompleteName::SetMiddleName, u"MiddleName", u"t:MiddleName",
       u"<t:MiddleName>Zoë 𝄞</t:MiddleName><t:CompleteName />"},
      {"LastName", &TEwsCompleteName::SetLastName, u"LastName", u"t:Surname",
       u"<t:CompleteName /><t:Surname>Zoë 𝄞</t:Surname>"},
      {"Suffix", &TEwsCompleteName::SetSuffix, u"Suffix", u"t:Generation",
       u"<t:CompleteName /><t:Generation>Zoë 𝄞</t:Generation>"},
      {"Initials", &TEwsCompleteName::SetInitials, u"Initials", u"t:Initials",
       u"<t:Initials>Zoë 𝄞</t:Initials><t:CompleteName />"},
  };
  for (const Case& c : cases) {
    TContact f;
    TEwsCompleteName* n = f.Item->CompleteName();
    (n->*c.Setter)(0, u"Zoë 𝄞");
    EXPECT_EQ(f.Inner(), c.Expected) << c.Name;
    // Written again: the contact's field is updated in place.
    (n->*c.Setter)(0, u"Z");
    EXPECT_EQ(f.Doc->GetRootNode()->ElementByName(c.Target, TKvDOMSelectOptions{})->GetNodeValue(), u"Z") << c.Name;
    // The setter puts nothing into the complete name itself. That is also why the second write
    // above went through: the setter skips a text that the name's own child already holds, and
    // here that child is absent.
    EXPECT_EQ(n->AsElement()->ElementCount(), 0) << c.Name;

    // The name already holds the text: nothing is written, whatever the
    // contact's field says.
    TContact g(String(u"<t:CompleteName><t:") + c.Own + u">Same</t:" + c.Own + u"></t:CompleteName>");
    // Taken before the call, for a document in which the name holds Same and the contact's own
    // field is absent; a setter that compared with the contact instead would add the field here.
    const String before = g.Inner();
    (g.Item->CompleteName()->*c.Setter)(0, u"Same");
    EXPECT_EQ(g.Inner(), before) << c.Name;
    // An empty text into an empty name writes nothing either.
    TContact h;
    (h.Item->CompleteName()->*c.Setter)(0, u"");
    // An absent child reads as empty text, so the new value equals the old one and the call ends
    // there. The element itself stems from reading CompleteName().
    EXPECT_EQ(h.Inner(), u"<t:CompleteName />") << c.Name;
  }
}

TEST(CompleteName, TitleIsTheDisplayNamePrefixExtendedProperty) {
  // Subject and GivenName stand on both sides of the place where ExtendedProperty belongs, so the
  // expected text also pins its position.
  TContact f(u"<t:Subject>s</t:Subject><t:GivenName>Ana</t:GivenName>");
  TEwsCompleteName* n = f.Item->CompleteName();
  // The first call adds the property; the second finds it by its tag and replaces the value, so
  // two writes leave one property with the later text.
  n->SetTitle(0, u"Dr.");
  n->SetTitle(0, u"Prof. Dr.");
  EXPECT_EQ(f.Inner(),
            u"<t:Subject>s</t:Subject><t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x3A45\" "
            u"PropertyType=\"String\" /><t:Value>Prof. Dr.</t:Value></t:ExtendedProperty>"
            u"<t:GivenName>Ana</t:GivenName><t:CompleteName />");
  // The property reads back through the classes.
  TEwsExtendedProperty* p = f.Item->ExtendedProperty()->GetItem(0);
  EXPECT_EQ(p->ExtendedFieldURI()->PropertyTag(), u"0x3A45");
  EXPECT_EQ(p->ExtendedFieldURI()->PropertyType(), TMapiPropertyType::mptString);
  EXPECT_EQ(p->Value(), u"Prof. Dr.");

  // Another extended property stays; the prefix is found among several by
  // its tag, in any case of the tag's digits.
  TContact g(
      u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x8005\" PropertyType=\"String\" />"
      u"<t:Value>x</t:Value></t:ExtendedProperty>"
      u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x3a45\" PropertyType=\"String\" />"
      u"<t:Value>Mr.</t:Value></t:ExtendedProperty>");
  g.Item->CompleteName()->SetTitle(0, u"Ms.");
  // Still two: the entry with 0x3a45 was taken as the same tag as 0x3A45 and changed, and the one
  // with 0x8005 was passed over.
  EXPECT_EQ(g.Item->ExtendedProperty()->Count(), 2);
  EXPECT_EQ(g.Item->ExtendedProperty()->GetItem(0)->Value(), u"x");
  EXPECT_EQ(g.Item->ExtendedProperty()->GetItem(1)->Value(), u"Ms.");

  // A new one follows the existing ones.
  TContact h(
      u"<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag=\"0x8005\" PropertyType=\"String\" />"
      u"<t:Value>x</t:Value></t:ExtendedProperty><t:GivenName>Ana</t:GivenName>");
  // No entry has the tag, so one is added behind the existing one and still ahead of GivenName.
  h.Item->CompleteName()->SetTitle(0, u"Dr.");
  EXPECT_EQ(h.Item->ExtendedProperty()->Count(), 2);
  EXPECT_EQ(h.Item->ExtendedProperty()->GetItem(1)->Value(), u"Dr.");
  EXPECT_NE(h.Inner().find(u"</t:ExtendedProperty><t:GivenName>"), String::npos) << StringToUtf8(h.Inner());
}

TEST(CompleteName, FirstNameWritesGivenName) {
  // Under a request for a version that takes t:GivenName here.
  auto envelope = [](const String& AContact) {
    // FirstName depends on the server version that the request's header names, which is why the
    // contact sits inside an envelope here and is not the root as in TContact.
    return String(u"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" ") + KTypes +
           u"><soap:Header><t:RequestServerVersion Version=\"Exchange2013_SP1\" /></soap:Header><soap:Body>" +
           u"<t:Contact>" + AContact + u"</t:Contact></soap:Body></soap:Envelope>";
  };
  auto contact = [](IKvDOMDocument* ADoc) {
    // The lookup goes by local names, so the soap and t prefixes play no part. The caller owns the
    // view and must free it before the document goes.
    return static_cast<TEwsContactItem*>(KvCreate<TKvXMLSchemaElement>(
        TEwsContactItem::StaticClass(),
        KvQueryIntf<IKvDOMElement>(ADoc->GetRootNode()->SelectSingleNode(u"Body/Contact", TKvDOMSelectOptions{soLocalName})).get()));
  };
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(envelope(u"")));
  TEwsContactItem* c = contact(d.get());
  c->CompleteName()->SetFirstName(0, u"Åsa");
  EXPECT_EQ(c->AsElement()->GetInnerXML(), u"<t:GivenName>Åsa</t:GivenName><t:CompleteName />");
  c->Free();
  // The name already holds it: the contact's own differing field stays.
  TIntf<IKvDOMDocument> e = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
      envelope(u"<t:GivenName>Other</t:GivenName><t:CompleteName><t:FirstName>Åsa</t:FirstName></t:CompleteName>")));
  c = contact(e.get());
  c->CompleteName()->SetFirstName(0, u"Åsa");
  // SetFirstName compares with the t:FirstName inside the complete name, finds Åsa there and
  // stops, so the differing GivenName is not brought into line.
  EXPECT_EQ(c->GivenName(), u"Other");
  c->Free();
}

TEST(CompleteName, FirstNameBelowExchange2013SP1IsRefusedAndChangesNothing) {
  // The request's version, read ignoring case and prefixes; "" for no header.
  auto document = [](const String& AHeader) {
    return String(u"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" ") + KTypes + u">" +
           AHeader + u"<soap:Body><t:Contact><t:CompleteName/></t:Contact></soap:Body></soap:Envelope>";
  };
  // Header goes into the envelope as it is. Without a version element the check works with
  // Exchange2007. Element names match in any case, the version text does not: Exchange2016 is
  // accepted under lower-case tags, while exchange2016 raises the enumeration error.
  struct TCase {
    const char16_t* Header;
    const char16_t* Raised;  // nullptr: t:GivenName is written
  } LCases[] = {
      {u"<soap:Header><t:RequestServerVersion Version=\"Exchange2013\"/></soap:Header>",
       u"\"FirstName\" is not supported by Exchange2013. This feature requires Exchange Exchange2013_SP1!"},
      {u"<soap:Header><t:RequestServerVersion Version=\"Exchange2010_SP2\"/></soap:Header>",
       u"\"FirstName\" is not supported by Exchange2010_SP2. This feature requires Exchange Exchange2013_SP1!"},
      {u"", u"\"FirstName\" is not supported by Exchange2007. This feature requires Exchange Exchange2013_SP1!"},
      {u"<soap:Header/>",
       u"\"FirstName\" is not supported by Exchange2007. This feature requires Exchange Exchange2013_SP1!"},
      {u"<soap:header><t:requestserverversion Version=\"Exchange2016\"/></soap:header>", nullptr},
      {u"<soap:Header><t:RequestServerVersion Version=\"V2016_01_06\"/></soap:Header>", nullptr},
      {u"<soap:Header><t:RequestServerVersion Version=\"Exchange2013_SP1\"/></soap:Header>", nullptr},
      {u"<soap:Header><t:RequestServerVersion Version=\"exchange2016\"/></soap:Header>",
       u"Failed to get the EnumValue for exchange2016"},
  };
  for (const TCase& c : LCases) {
    TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(document(c.Header)));
    TIntf<IKvDOMElement> LContact =
        KvQueryIntf<IKvDOMElement>(d->GetRootNode()->SelectSingleNode(u"Body/Contact", TKvDOMSelectOptions{soLocalName}));
    auto* LItem = static_cast<TEwsContactItem*>(KvCreate<TKvXMLSchemaElement>(TEwsContactItem::StaticClass(), LContact.get()));
    // Declared after the document and the element, and so destroyed before them, on each way out
    // of the iteration.
    TKvOwnedObject<TEwsContactItem> g(LItem);
    // The document already has its t:CompleteName, so the read on the next line adds nothing and
    // the text can be compared after the refusal.
    const String LBefore = LContact->GetXML();
    TEwsCompleteName* n = LItem->CompleteName();
    if (c.Raised) {
      try {
        n->SetFirstName(0, u"\u00c5sa \U0001F600");
        ADD_FAILURE() << StringToUtf8(c.Header) << ": nothing raised";
      } catch (const Exception& e) {
        // The plain exception of the version check, not the server's kind.
        if (String(c.Raised).rfind(u"Failed", 0) != 0) {
          // The exact class is compared, so a derived exception would not pass. The enumeration
          // error is left out of this check.
          EXPECT_EQ(e.ClassType(), Exception::StaticClass());
        }
        EXPECT_EQ(e.Message().substr(0, std::char_traits<char16_t>::length(c.Raised)), c.Raised)
            << StringToUtf8(e.Message());
      }
      EXPECT_EQ(LContact->GetXML(), LBefore) << StringToUtf8(c.Header);
    } else {
      n->SetFirstName(0, u"\u00c5sa \U0001F600");
      EXPECT_EQ(LItem->GivenName(), u"\u00c5sa \U0001F600") << StringToUtf8(c.Header);
    }
    // The name already holds the text: nothing is checked or written.
    TIntf<IKvDOMDocument> e = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
        String(document(c.Header)).replace(document(c.Header).find(u"<t:CompleteName/>"), 17, u"<t:CompleteName><t:FirstName>x</t:FirstName></t:CompleteName>")));
    // The 17 characters replaced above are the length of the empty t:CompleteName tag, written
    // there without a space before the slash; a change to that tag in document() has to change the
    // number as well.
    TIntf<IKvDOMElement> LOther =
        KvQueryIntf<IKvDOMElement>(e->GetRootNode()->SelectSingleNode(u"Body/Contact", TKvDOMSelectOptions{soLocalName}));
    auto* LHolder = static_cast<TEwsContactItem*>(KvCreate<TKvXMLSchemaElement>(TEwsContactItem::StaticClass(), LOther.get()));
    TKvOwnedObject<TEwsContactItem> h(LHolder);
    // Holds for the headers that were refused above too: the comparison with the name's own text
    // comes before the version check.
    EXPECT_NO_THROW(LHolder->CompleteName()->SetFirstName(0, u"x")) << StringToUtf8(c.Header);
  }
}

TEST(CompleteName, TheTypeModelsSettersAreTheHandWrittenOnes) {
  TContact f;
  const TRttiType* t = TypeInfo<TEwsCompleteName>();
  // The value ends up in the contact's t:Surname, which shows that the described setter is
  // SetLastName with its redirection and not the plain one for a schema child.
  t->GetProperty(u"LastName")->SetValue(f.Item->CompleteName(), TValue::From(String(u"Kjær")));
  EXPECT_EQ(f.Item->Surname(), u"Kjær");
  for (const char16_t* p : {u"FullName", u"Nickname", u"YomiFirstName", u"YomiLastName"})
    EXPECT_FALSE(t->GetProperty(p)->IsWritable()) << StringToUtf8(p);
  for (const char16_t* p : {u"Title", u"FirstName", u"MiddleName", u"LastName", u"Suffix", u"Initials"})
    EXPECT_TRUE(t->GetProperty(p)->IsWritable()) << StringToUtf8(p);
}

TEST(ContactDictionaries, GetEntryAddsAMissingKeyOnce) {
  TContact f;
  TEwsEmailAddressDictionary* d = f.Item->EmailAddresses();
  EXPECT_EQ(d->Count(), 0);
  // Compares the key of the entries present and adds one if none fits. A new e-mail entry also
  // gets MailboxType OneOff and RoutingType SMTP, which the new entries of the other dictionaries
  // in the next test do not have.
  TEwsEmailAddressDictionaryEntry* e = d->GetEntry(TEmailAddressKey::eakEmailAddress2);
  EXPECT_EQ(d->Count(), 1);
  EXPECT_EQ(d->AsElement()->GetXML(),
            u"<t:EmailAddresses><t:Entry Key=\"EmailAddress2\" MailboxType=\"OneOff\" RoutingType=\"SMTP\" />"
            u"</t:EmailAddresses>");
  EXPECT_EQ(d->GetEntry(TEmailAddressKey::eakEmailAddress2), e);
  EXPECT_EQ(d->GetItem(0), e);
  EXPECT_EQ(d->Count(), 1);
  e->SetValue(u"zoë@example.com");
  // Added after EmailAddress2 and found at position 1: entries keep the order in which they were
  // asked for, not the order of the keys.
  TEwsEmailAddressDictionaryEntry* e1 = d->GetEntry(TEmailAddressKey::eakEmailAddress1);
  EXPECT_NE(e1, e);
  EXPECT_EQ(d->Count(), 2);
  EXPECT_EQ(d->GetItem(1), e1);
  EXPECT_EQ(d->GetEntry(TEmailAddressKey::eakEmailAddress2)->Value(), u"zoë@example.com");
}

TEST(ContactDictionaries, EachDictionaryFindsByItsKey) {
  // The answer's dictionaries as a server writes them; a lookup finds the
  // entry without adding one, a missing key adds one keyed as asked.
  TContact f(
      u"<t:EmailAddresses><t:Entry Key=\"EmailAddress1\">a@example.com</t:Entry>"
      u"<t:Entry Key=\"EmailAddress3\">c@example.com</t:Entry></t:EmailAddresses>"
      u"<t:PhysicalAddresses><t:Entry Key=\"Home\"><t:Street>Øster Allé 1</t:Street></t:Entry>"
      u"<t:Entry Key=\"Business\"><t:City>Århus</t:City></t:Entry></t:PhysicalAddresses>"
      u"<t:PhoneNumbers><t:Entry Key=\"MobilePhone\">+45 1</t:Entry><t:Entry Key=\"HomePhone\">+45 2</t:Entry>"
      u"</t:PhoneNumbers>"
      u"<t:ImAddresses><t:Entry Key=\"ImAddress2\">im2</t:Entry></t:ImAddresses>"
      u"<t:Urls><t:Url><t:Type>Business</t:Type><t:Address>https://b.example</t:Address></t:Url>"
      u"<t:Url><t:Type>Personal</t:Type><t:Address>https://p.example</t:Address></t:Url></t:Urls>"
      u"<t:AbchEmailAddresses><t:Email><t:Type>Other</t:Type><t:Address>o@example.com</t:Address></t:Email>"
      u"</t:AbchEmailAddresses>");
  EXPECT_EQ(f.Item->EmailAddresses()->Count(), 2);
  // Asks for the second entry, so the search must go on past a key that does not fit.
  EXPECT_EQ(f.Item->EmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress3)->Value(), u"c@example.com");
  EXPECT_EQ(f.Item->PhysicalAddresses()->Count(), 2);
  EXPECT_EQ(f.Item->PhysicalAddresses()->GetEntry(TPhysicalAddressKey::pakBusiness)->City(), u"Århus");
  EXPECT_EQ(f.Item->PhysicalAddresses()->GetItem(0)->Street(), u"Øster Allé 1");
  EXPECT_EQ(f.Item->PhoneNumbers()->Count(), 2);
  EXPECT_EQ(f.Item->PhoneNumbers()->GetEntry(TPhoneNumberKey::pnkHomePhone)->Value(), u"+45 2");
  EXPECT_EQ(f.Item->PhoneNumbers()->GetItem(0)->Value(), u"+45 1");
  EXPECT_EQ(f.Item->ImAddresses()->GetEntry(TImAddressKey::iakImAddress2)->Value(), u"im2");
  EXPECT_EQ(f.Item->Urls()->Count(), 2);
  EXPECT_EQ(f.Item->Urls()->GetEntry(TContactUrlKey::cukPersonal)->Address(), u"https://p.example");
  // The address book's lookup is named GetEmail and goes by the t:Type child, as the URL's does;
  // the other four use the Key attribute.
  EXPECT_EQ(f.Item->AbchEmailAddresses()->GetEmail(TAbchEmailAddressType::aeatOther)->Address(), u"o@example.com");
  EXPECT_EQ(f.Item->AbchEmailAddresses()->Count(), 1);
  const String before = f.Inner();
  EXPECT_EQ(f.Inner(), before);

  // Missing keys: one new entry each, keyed as asked (the URL and the
  // address-book e-mail by their t:Type element).
  f.Item->PhysicalAddresses()->GetEntry(TPhysicalAddressKey::pakOther);
  f.Item->PhoneNumbers()->GetEntry(TPhoneNumberKey::pnkPager);
  f.Item->ImAddresses()->GetEntry(TImAddressKey::iakImAddress1);
  f.Item->Urls()->GetEntry(TContactUrlKey::cukAttachment);
  f.Item->AbchEmailAddresses()->GetEmail(TAbchEmailAddressType::aeatPassport);
  EXPECT_EQ(f.Item->PhysicalAddresses()->Count(), 3);
  EXPECT_EQ(f.Item->PhoneNumbers()->Count(), 3);
  EXPECT_EQ(f.Item->ImAddresses()->Count(), 2);
  EXPECT_EQ(f.Item->Urls()->Count(), 3);
  EXPECT_EQ(f.Item->AbchEmailAddresses()->Count(), 2);
  // The end tag of the dictionary is part of the search text, so the new entry must be the last
  // one and hold nothing but its key.
  EXPECT_NE(f.Inner().find(u"<t:Entry Key=\"Other\" /></t:PhysicalAddresses>"), String::npos);
  EXPECT_NE(f.Inner().find(u"<t:Entry Key=\"Pager\" /></t:PhoneNumbers>"), String::npos);
  EXPECT_NE(f.Inner().find(u"<t:Entry Key=\"ImAddress1\" /></t:ImAddresses>"), String::npos);
  EXPECT_NE(f.Inner().find(u"<t:Url><t:Type>Attachment</t:Type></t:Url></t:Urls>"), String::npos);
  EXPECT_NE(f.Inner().find(u"<t:Email><t:Type>Passport</t:Type></t:Email></t:AbchEmailAddresses>"), String::npos);
}

TEST(ContactDictionaries, AnEntryWithoutKeyReadsAsTheFirstKey) {
  TContact f(
      u"<t:EmailAddresses><t:Entry>a@example.com</t:Entry></t:EmailAddresses>"
      u"<t:Urls><t:Url><t:Address>https://x.example</t:Address></t:Url></t:Urls>");
  // A missing key reads as the first value, here EmailAddress1, so the entry fits and none is
  // added.
  EXPECT_EQ(f.Item->EmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress1)->Value(), u"a@example.com");
  EXPECT_EQ(f.Item->EmailAddresses()->Count(), 1);
  // The lookup does leave a trace: Key is a required attribute, and reading it creates it with
  // empty text.
  EXPECT_EQ(f.Item->EmailAddresses()->AsElement()->GetXML(),
            u"<t:EmailAddresses><t:Entry Key=\"\">a@example.com</t:Entry></t:EmailAddresses>");
  // The URL's t:Type has MinOccurs 1: read, it is made empty.
  EXPECT_EQ(f.Item->Urls()->GetEntry(TContactUrlKey::cukPersonal)->Address(), u"https://x.example");
  EXPECT_EQ(f.Item->Urls()->Count(), 1);
}

TEST(ContactDictionaries, AKeyTextThatNamesNoValueRaises) {
  // The texts miss in different ways: EmailAddress9 and Work are no values at all, mobilephone
  // differs only in case, and cukBusiness is the C++ name instead of the text.
  const struct {
    const char* Name;
    String Inner;
    std::function<void(TEwsContactItem*)> Lookup;
  } cases[] = {
      {"e-mail", u"<t:EmailAddresses><t:Entry Key=\"EmailAddress9\">a</t:Entry></t:EmailAddresses>",
       [](TEwsContactItem* c) { c->EmailAddresses()->GetEntry(TEmailAddressKey::eakEmailAddress2); }},
      {"phone", u"<t:PhoneNumbers><t:Entry Key=\"mobilephone\">1</t:Entry></t:PhoneNumbers>",
       [](TEwsContactItem* c) { c->PhoneNumbers()->GetEntry(TPhoneNumberKey::pnkMobilePhone); }},
      {"url", u"<t:Urls><t:Url><t:Type>cukBusiness</t:Type></t:Url></t:Urls>",
       [](TEwsContactItem* c) { c->Urls()->GetEntry(TContactUrlKey::cukBusiness); }},
      {"address book", u"<t:AbchEmailAddresses><t:Email><t:Type>Work</t:Type></t:Email></t:AbchEmailAddresses>",
       [](TEwsContactItem* c) { c->AbchEmailAddresses()->GetEmail(TAbchEmailAddressType::aeatPersonal); }},
  };
  for (const auto& c : cases) {
    TContact f(c.Inner);
    const String before = f.Inner();
    const String m = RaisedBy([&] { c.Lookup(f.Item); });
    EXPECT_EQ(m.rfind(u"Failed to get the EnumValue for ", 0), 0u) << c.Name << ": " << StringToUtf8(m);
    // The error comes while the present entry's key is read, before an entry could be added, so a
    // failed lookup leaves the document as it was.
    EXPECT_EQ(f.Inner(), before) << c.Name;
  }
}
