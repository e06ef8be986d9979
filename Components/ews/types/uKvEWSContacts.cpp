/*
 * Turns edits of a contact's complete name into writes on the contact element around it, and gives
 * the contact dictionaries their lookup by key. A name setter compares the new text with the
 * name's own child, then climbs to the parent element and writes the matching child there or, for
 * the title, an extended property. Nothing is kept between calls except the XML itself, so a
 * setter has an effect only while the name's element has a parent. The dictionary lookups share
 * one search that adds an entry for a missing key, so merely asking for an entry can change the
 * document.
 */
#include "uKvEWSContacts_Private.h"

#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces.h"

namespace Korvane {

namespace KvEWSDetail {

namespace {

// Used both to search for the property and to tag a new one, so a title written once is found and
// overwritten by the next call.
constexpr char16_t KDisplayNamePrefixTag[] = u"0x3A45";

// A view of the contact for placing new children in schema order; nil when
// no class is given.
struct TContactView {
  TIntf<IKvDOMElement> Element;
  // Owned by this struct and freed in its destructor; nil sends Child down its plain creation
  // path.
  TKvXMLSchemaElement* View = nullptr;
  TContactView(IKvDOMElement* AContact, TClass AClass) : Element(AContact) {
    if (AClass) View = KvCreate<TKvXMLSchemaElement>(AClass, AContact);
  }
  ~TContactView() {
    if (View) View->Free();
  }
  // A copy would hold the same View pointer and free it a second time.
  TContactView(const TContactView&) = delete;
  TContactView& operator=(const TContactView&) = delete;

  // The child of that local name, made at its schema place when missing.
  TIntf<IKvDOMElement> Child(const String& ALocalName) {
    // The schema lookup takes the prefixed name but GetNode the local one. A child the class does
    // not declare falls through to creation by name, without a schema place.
    if (View && View->FindSchemaInfo(u"t:" + ALocalName))
      return KvQueryIntf<IKvDOMElement>(View->GetNode(ALocalName));
    return Element->ElementByName(u"t:" + ALocalName, TKvDOMSelectOptions{soCreate});
  }
};

}  // namespace

// A missing child compares as an empty text. Setting "" on a name without a MiddleName child
// therefore counts as already held, and no empty element is added to the contact.
bool CompleteNameHolds(TKvXMLSchemaElement* AName, const String& AOwnChild, const String& AText) {
  TIntf<IKvDOMNode> n = AName->FindNode(AOwnChild);
  return (n ? n->GetNodeValue() : String()) == AText;
}

void SetContactChild(TKvXMLSchemaElement* AName, TClass AContactClass, const String& AChild, const String& AText) {
  TIntf<IKvDOMElement> LContact = AName->AsElement()->ParentElement();
  if (!LContact) return;
  TContactView v(LContact.get(), AContactClass);
  v.Child(AChild)->SetNodeValue(AText);
}

// Handles three cases: a tagged property with a value is overwritten, one without a value gets it
// added, and a contact without the property gets a new one.
void SetContactTitle(TKvXMLSchemaElement* AName, TClass AContactClass, const String& AText) {
  TIntf<IKvDOMElement> LContact = AName->AsElement()->ParentElement();
  if (!LContact) return;
  // Matching on local names finds the elements whatever namespace prefix the document gives them.
  const TKvDOMSelectOptions LMatch{soLocalName, soCaseInsensitive};
  TIntf<IKvDOMElement> LURI = KvQueryIntf<IKvDOMElement>(LContact->SelectSingleNode(
      String(u"ExtendedProperty/ExtendedFieldURI[@PropertyTag=\"") + KDisplayNamePrefixTag + u"\"]", LMatch));
  if (LURI) {
    TIntf<IKvDOMElement> LProp = LURI->ParentElement();
    TIntf<IKvDOMElement> LValue = LProp->ElementByName(u"Value", LMatch);
    // The value goes directly behind its field URI, the order in which the new property below is
    // also built.
    if (!LValue) LValue = LProp->InsertElement(u"t:Value", rdpAfter, LURI.get());
    LValue->SetNodeValue(AText);
    return;
  }
  // A new property follows the contact's other extended properties.
  TIntf<IKvDOMElement> LLast;
  // Ends with the last match. For the children ExtendedProperty, ExtendedProperty, DisplayName the
  // new property lands between the second one and DisplayName.
  for (TIntf<IKvDOMElement> e = LContact->FirstElement(); e; e = e->NextElement())
    if (e->GetQualifiedName() == u"t:ExtendedProperty") LLast = e;
  TIntf<IKvDOMElement> LProp;
  if (LLast) {
    LProp = LContact->InsertElement(u"t:ExtendedProperty", rdpAfter, LLast.get());
  } else {
    // Child serves only a contact with no extended property yet. With one present it would hand
    // back that existing property, and the title would be mixed into another property's data.
    TContactView v(LContact.get(), AContactClass);
    LProp = v.Child(u"ExtendedProperty");
  }
  TIntf<IKvDOMElement> u = LProp->AddElement(u"t:ExtendedFieldURI");
  u->SetAttrib(u"PropertyTag", KDisplayNamePrefixTag);
  u->SetAttrib(u"PropertyType", u"String");
  LProp->AddElement(u"t:Value")->SetNodeValue(AText);
}

}  // namespace KvEWSDetail

// ---------------------------------------------------------------------------
// TEwsCompleteName: the setters write the contact, never the name itself.

namespace {

// Each setter: the name's own child it compares with, and the contact's
// child it writes ("" for the title's extended property).
void SetNamePart(TEwsCompleteName* AName, const String& AOwnChild, const String& AContactChild, const String& AText) {
  // Runs before any write, so assigning the text the name already shows leaves the contact
  // untouched.
  if (KvEWSDetail::CompleteNameHolds(AName, AOwnChild, AText)) return;
  if (AContactChild.empty())
    KvEWSDetail::SetContactTitle(AName, TEwsContactItem::StaticClass(), AText);
  else
    KvEWSDetail::SetContactChild(AName, TEwsContactItem::StaticClass(), AContactChild, AText);
}

}  // namespace

// The property index goes unused in these setters, since each one passes its child names as
// literals.
void TEwsCompleteName::SetTitle(Integer, const String& AValue) { SetNamePart(this, u"Title", u"", AValue); }

namespace {

// The version the request of ANode's document asks for: its
// RequestServerVersion header, else the first version.
TServerVersion RequestVersionOf(IKvDOMElement* ANode) {
  TIntf<IKvDOMDocument> LDoc = ANode->Document();
  // Falling back to the oldest version makes SetFirstName strict: a name outside any document
  // counts as Exchange2007, which is below Exchange2013_SP1, so a changed first name raises.
  if (!LDoc) return TServerVersion::Exchange2007;
  TIntf<IKvDOMElement> LRoot = LDoc->GetRootNode();
  if (!LRoot) return TServerVersion::Exchange2007;
  TIntf<IKvDOMElement> LHeader = KvQueryIntf<IKvDOMElement>(LRoot->SelectSingleNode(
      u"/Envelope/Header/RequestServerVersion", TKvDOMSelectOptions{soLocalName, soCaseInsensitive}));
  if (!LHeader) return TServerVersion::Exchange2007;
  // An empty version text reads as the first value; a text that is not exactly a version's name
  // raises a conversion error, which leaves through SetFirstName.
  return KvEWSTextToValue<TServerVersion>(LHeader->GetAttrib(u"Version"));
}

}  // namespace

void TEwsCompleteName::SetFirstName(Integer, const String& AValue) {
  // Comparing first lets an unchanged name pass for any server version. The version check then
  // comes before the write, so a refused name leaves the contact as it was.
  if (KvEWSDetail::CompleteNameHolds(this, u"FirstName", AValue)) return;
  // Servers before Exchange2013_SP1 refuse t:GivenName written here; a name
  // set for them is refused aloud rather than dropped.
  EwsCheckVersion(TServerVersion::Exchange2013_SP1, RequestVersionOf(AsElement()), u"FirstName");
  KvEWSDetail::SetContactChild(this, TEwsContactItem::StaticClass(), u"GivenName", AValue);
}

void TEwsCompleteName::SetMiddleName(Integer, const String& AValue) {
  SetNamePart(this, u"MiddleName", u"MiddleName", AValue);
}

// The contact uses other element names than the complete name: "Smith" is compared with LastName
// but written to Surname, just as Suffix goes to Generation.
void TEwsCompleteName::SetLastName(Integer, const String& AValue) { SetNamePart(this, u"LastName", u"Surname", AValue); }

void TEwsCompleteName::SetSuffix(Integer, const String& AValue) { SetNamePart(this, u"Suffix", u"Generation", AValue); }

void TEwsCompleteName::SetInitials(Integer, const String& AValue) {
  SetNamePart(this, u"Initials", u"Initials", AValue);
}

// ---------------------------------------------------------------------------
// The contact dictionaries. The index of each one's repeated child is the
// catalogue's (tools/ewsgen/data/classes.txt).

namespace {

// Count, GetItem and the keyed lookup of a dictionary share one constant. When the catalogue
// shifts, the constant must follow, or GetElementArray is asked for a different property under
// this entry type.
constexpr Integer CEmailEntries = 57, CAbchEmails = 62, CPhysicalEntries = 69, CPhoneEntries = 71, CImEntries = 1,
                  CUrlEntries = 6;

}  // namespace

// The array is fetched again on each call, and AIndex is passed on without a range check here.
#define KV_EWS_DICTIONARY_BODY(TDict, TEntry, Index)                          \
  Integer TDict::Count() { return GetElementArray<TEntry*>(Index)->Count(); } \
  TEntry* TDict::GetItem(Integer AIndex) { return GetElementArray<TEntry*>(Index)->GetItem(AIndex); }

KV_EWS_DICTIONARY_BODY(TEwsEmailAddressDictionary, TEwsEmailAddressDictionaryEntry, CEmailEntries)
KV_EWS_DICTIONARY_BODY(TEwsAbchEmailAddressDictionary, TEwsAbchEmailAddressDictionaryEntry, CAbchEmails)
KV_EWS_DICTIONARY_BODY(TEwsPhysicalAddressDictionary, TEwsPhysicalAddressDictionaryEntry, CPhysicalEntries)
KV_EWS_DICTIONARY_BODY(TEwsPhoneNumberDictionary, TEwsPhoneNumberDictionaryEntry, CPhoneEntries)
KV_EWS_DICTIONARY_BODY(TEwsImAddressDictionary, TEwsImAddressDictionaryEntry, CImEntries)
KV_EWS_DICTIONARY_BODY(TEwsContactUrlDictionary, TEwsContactUrlDictionaryEntry, CUrlEntries)

#undef KV_EWS_DICTIONARY_BODY

TEwsEmailAddressDictionaryEntry* TEwsEmailAddressDictionary::GetEntry(TEmailAddressKey AKey) {
  // The initializer runs only for an added entry, so an existing address keeps its own mailbox and
  // routing types. With two entries and a third key asked for, the count becomes three.
  return KvEWSDetail::DictionaryEntry(
      GetElementArray<TEwsEmailAddressDictionaryEntry*>(CEmailEntries), AKey,
      [](TEwsEmailAddressDictionaryEntry* e) { return e->Key(); },
      [AKey](TEwsEmailAddressDictionaryEntry* e) {
        // Without the key, the next lookup would not recognise this entry and would add another.
        e->SetKey(AKey);
        // A new address is a one-off SMTP address.
        e->SetMailboxType(TMailboxType::mtOneOff);
        e->SetRoutingType(u"SMTP");
      });
}

TEwsAbchEmailAddressDictionaryEntry* TEwsAbchEmailAddressDictionary::GetEmail(TAbchEmailAddressType AKey) {
  // These entries are told apart by Type_ instead of Key, so both the comparison and the
  // initializer use it.
  return KvEWSDetail::DictionaryEntry(
      GetElementArray<TEwsAbchEmailAddressDictionaryEntry*>(CAbchEmails), AKey,
      [](TEwsAbchEmailAddressDictionaryEntry* e) { return e->Type_(); },
      [AKey](TEwsAbchEmailAddressDictionaryEntry* e) { e->SetType_(AKey); });
}

TEwsPhysicalAddressDictionaryEntry* TEwsPhysicalAddressDictionary::GetEntry(TPhysicalAddressKey AKey) {
  // A new entry carries only its key; the address parts are left for the caller to fill in.
  return KvEWSDetail::DictionaryEntry(
      GetElementArray<TEwsPhysicalAddressDictionaryEntry*>(CPhysicalEntries), AKey,
      [](TEwsPhysicalAddressDictionaryEntry* e) { return e->Key(); },
      [AKey](TEwsPhysicalAddressDictionaryEntry* e) { e->SetKey(AKey); });
}

TEwsPhoneNumberDictionaryEntry* TEwsPhoneNumberDictionary::GetEntry(TPhoneNumberKey AKey) {
  return KvEWSDetail::DictionaryEntry(
      GetElementArray<TEwsPhoneNumberDictionaryEntry*>(CPhoneEntries), AKey,
      [](TEwsPhoneNumberDictionaryEntry* e) { return e->Key(); },
      [AKey](TEwsPhoneNumberDictionaryEntry* e) { e->SetKey(AKey); });
}

TEwsImAddressDictionaryEntry* TEwsImAddressDictionary::GetEntry(TImAddressKey AKey) {
  return KvEWSDetail::DictionaryEntry(
      GetElementArray<TEwsImAddressDictionaryEntry*>(CImEntries), AKey,
      [](TEwsImAddressDictionaryEntry* e) { return e->Key(); },
      [AKey](TEwsImAddressDictionaryEntry* e) { e->SetKey(AKey); });
}

TEwsContactUrlDictionaryEntry* TEwsContactUrlDictionary::GetEntry(TContactUrlKey AKey) {
  // Keyed by Type_ as well. If several entries share a type, the first is returned and the later
  // ones are reached through GetItem.
  return KvEWSDetail::DictionaryEntry(
      GetElementArray<TEwsContactUrlDictionaryEntry*>(CUrlEntries), AKey,
      [](TEwsContactUrlDictionaryEntry* e) { return e->Type_(); },
      [AKey](TEwsContactUrlDictionaryEntry* e) { e->SetType_(AKey); });
}

}  // namespace Korvane
