// The views of the description document. They work on the DOM's own
// elements behind the counted references; every lookup walks the children
// directly, so a key is compared as a text and never becomes part of a path.
#include "uKvAppServerRtti.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "uKvAppServer.h"
#include "uKvSerializerText.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Raised by El when a view with a nil reference is used, for instance the empty TKvASRType that
// FindType leaves behind after a miss.
const char16_t cEmptyView[] = u"The description view is not bound to an element!";

// Turns a view's counted reference into the DOM object behind it, and is the common check for an
// unbound view: it raises EKvDomException instead of letting a nil be followed. The pointer it
// returns owns nothing, so the view's reference has to outlive its use.
TKvDOMElement* El(const TKvASRElement& AElement) {
  if (!AElement) throw EKvDomException(cEmptyView);
  return KvDOMNodeOf<TKvDOMElement>(AElement.get());
}

TKvASRElement Intf(TKvDOMElement* AElement) { return KvDOMIntf<IKvDOMElement>(AElement); }

// Folds to upper case by subtracting 32, so u'a' (97) becomes u'A' (65). A letter such as u'é'
// lies outside the range and comes back unchanged.
Char FoldAscii(Char c) { return c >= u'a' && c <= u'z' ? Char(c - 32) : c; }

// Names and keys match without regard to ASCII letter case; other
// characters match exactly.
bool SameAscii(StringView A, StringView B) {
  // Folding never changes a length, so texts of different size cannot match and are told apart
  // before a character is read.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && FoldAscii(A[i]) != FoldAscii(B[i])) return false;
  return true;
}

// The hash form of a key. It must fold exactly as SameAscii compares: if the two differed, an
// indexed container would miss keys that a plain walk finds. "Name" and "NAME" both become "NAME".
String FoldKey(const String& AKey) {
  String r = AKey;
  for (Char& c : r) c = FoldAscii(c);
  return r;
}

bool IsElement(const TKvDOMNode* ANode) { return ANode->NodeType() == ntElement; }

// The first child element of that local name; nil when there is none.
TKvDOMElement* FindChild(const TKvDOMElement* AParent, const String& AName) {
  // Leaves early when there are no child elements, so a node list holding nothing but text is not
  // walked.
  if (!AParent->HasChildElements()) return nullptr;
  for (TKvDOMNode* n : AParent->Children())
    if (IsElement(n) && SameAscii(n->LocalName(), AName)) return static_cast<TKvDOMElement*>(n);
  return nullptr;
}

// The child element of that name, appended empty when missing: the
// document's rule that a read creates what it reads.
TKvDOMElement* Child(TKvDOMElement* AParent, const String& AName) {
  // A read through this function can append an element and so change the document, even from a
  // getter. Code that must leave the document as it is uses FindChild instead, as PeekFlags,
  // Visible and InvokableAttribute do.
  if (TKvDOMElement* r = FindChild(AParent, AName)) return r;
  return AParent->AddElement(AName);
}

TKvDOMElement* Child(const TKvASRElement& AElement, const String& AName) { return Child(El(AElement), AName); }


// The key attribute of an item: the first attribute of that local name.
const TKvDOMAttribute* KeyAttribute(const TKvDOMElement* AItem, const String& AKeyName) {
  // Matches the local name, so a prefix on the attribute does not matter. Attributes are taken in
  // their stored order and the first match wins.
  for (const TKvDOMAttribute* a = AItem->FirstAttribute(); a; a = a->NextAttribute())
    if (SameAscii(a->LocalName(), AKeyName)) return a;
  return nullptr;
}

bool IsItem(const TKvDOMNode* ANode, const String& AItemName) {
  return IsElement(ANode) && SameAscii(ANode->LocalName(), AItemName);
}

bool HasKey(const TKvDOMElement* AItem, const String& AKeyName, const String& AKey) {
  const TKvDOMAttribute* a = KeyAttribute(AItem, AKeyName);
  // An item that lacks the key attribute matches nothing, not even an empty key. IndexItem leaves
  // such items out as well, so the walk and the index agree.
  if (!a) return false;
  const StringView LStored = a->StoredValue();
  // Stored without a reference, the value is its own text.
  if (LStored.find(u'&') == StringView::npos) return SameAscii(LStored, AKey);
  // The stored text contains a reference, so the decoded value has to be compared: a key "A&B"
  // stored as "A&amp;B" would not match its raw form.
  return SameAscii(a->GetNodeValue(), AKey);
}

// The plain walk in document order, so of several items with one key the first is found. The index
// is built to give the same answer.
TKvDOMElement* ScanKeyed(const TKvDOMElement* AContainer, const String& AItemName, const String& AKeyName,
                         const String& AKey) {
  for (TKvDOMNode* n : AContainer->Children())
    if (IsItem(n, AItemName) && HasKey(static_cast<TKvDOMElement*>(n), AKeyName, AKey))
      return static_cast<TKvDOMElement*>(n);
  return nullptr;
}

// A hash index of the keys of a large container, so that a builder adding
// thousands of types does not compare every key with every other. It is
// kept per thread for the few containers used last and holds no reference:
// before each use the container's children are walked by address (cheap
// next to comparing keys), and any change to them rebuilds the index; a hit
// is checked against the element itself. The views' own key writes drop
// it. What it cannot see is a key attribute changed through the DOM
// directly between two look-ups on a container of that many items.
constexpr Integer cIndexFrom = 32;
// A look-up for a fifth combination of container, item name and key name pushes out the entry that
// was used longest ago.
constexpr size_t cIndexSlots = 4;

// One cached index, identified by container, item name and key name together. The pointers own
// nothing: Container is compared but not followed, and an item from Items is followed only after
// the children's addresses were found to match Children.
struct TKeyIndex {
  const TKvDOMElement* Container = nullptr;
  String ItemName;
  String KeyName;
  uint64_t Children = 0;  // the children's addresses, in order, mixed
  std::unordered_map<String, TKvDOMElement*> Items;  // folded key: the first item in document order
};

// Thread-local, so it is used without a lock. It also means that DropIndex reaches just the
// entries of the calling thread.
thread_local std::vector<TKeyIndex> GIndexes;  // the one used last first

// Condenses the addresses of all child nodes, text nodes included, into one number. The
// multiplication after each xor makes the result depend on order, so moving a child counts as a
// change just as adding or removing one does. No key is read here, which is what keeps this
// cheaper than a scan.
uint64_t MixChildren(const TKvDOMElement* AContainer) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const TKvDOMNode* n : AContainer->Children())
    h = (h ^ reinterpret_cast<uintptr_t>(n)) * 0x100000001B3ull;
  return h;
}

void IndexItem(TKeyIndex& AIndex, TKvDOMElement* AItem) {
  // try_emplace keeps an entry that is already there. Since items arrive in document order, the
  // first of several equal keys stays, the same one ScanKeyed would return.
  if (const TKvDOMAttribute* a = KeyAttribute(AItem, AIndex.KeyName))
    AIndex.Items.try_emplace(FoldKey(a->GetNodeValue()), AItem);
}

// Returns the index for this combination, up to date with the container's present children and
// placed at the front of GIndexes. The reference points into that vector, so the next call of
// IndexOf or DropIndex may invalidate it.
TKeyIndex& IndexOf(const TKvDOMElement* AContainer, const String& AItemName, const String& AKeyName) {
  const uint64_t LChildren = MixChildren(AContainer);
  // The names are compared exactly here, unlike item names in the document. A different spelling
  // of the same name would just get an entry of its own.
  auto it = std::find_if(GIndexes.begin(), GIndexes.end(), [&](const TKeyIndex& x) {
    return x.Container == AContainer && x.ItemName == AItemName && x.KeyName == AKeyName;
  });
  if (it == GIndexes.end()) {
    // The last entry is the one used longest ago. It goes before the insertion, so the vector does
    // not grow beyond cIndexSlots. The new entry gets the complement of the current hash, which
    // can never equal it, so the comparison below is certain to fill the empty index.
    if (GIndexes.size() >= cIndexSlots) GIndexes.pop_back();
    GIndexes.insert(GIndexes.begin(), TKeyIndex{AContainer, AItemName, AKeyName, ~LChildren, {}});
  } else if (it != GIndexes.begin()) {
    // Moves the found entry to the front and shifts those before it back by one: with the third of
    // A, B, C, D in use the order becomes C, A, B, D.
    std::rotate(GIndexes.begin(), it, it + 1);
  }
  TKeyIndex& x = GIndexes.front();
  // The children are not the ones the index was built from. Items may then point at removed
  // elements, so everything is thrown away and collected anew rather than patched.
  if (x.Children != LChildren) {
    x.Items.clear();
    for (TKvDOMNode* n : AContainer->Children())
      if (IsItem(n, AItemName)) IndexItem(x, static_cast<TKvDOMElement*>(n));
    x.Children = LChildren;
  }
  return x;
}

// Must run when a key attribute changes, because the children's addresses stay the same and
// IndexOf would go on taking the old keys as current. All entries of the container go, whatever
// item or key name they were built for.
void DropIndex(const TKvDOMElement* AContainer) {
  std::erase_if(GIndexes, [&](const TKeyIndex& x) { return x.Container == AContainer; });
}

// The first child AItemName whose attribute AKeyName is AKey.
TKvDOMElement* FindKeyed(const TKvDOMElement* AContainer, const String& AItemName, const String& AKeyName,
                         const String& AKey) {
  // A container with 31 child elements is scanned directly; from 32 on the index is used. Below
  // that size, keeping an index would gain little over comparing the few keys.
  if (AContainer->ElementCount() < cIndexFrom) return ScanKeyed(AContainer, AItemName, AKeyName, AKey);
  TKeyIndex& x = IndexOf(AContainer, AItemName, AKeyName);
  const auto it = x.Items.find(FoldKey(AKey));
  // A miss is answered from the index without a walk, which is what makes adding many new keys
  // cheap. It relies on key changes made through the views having dropped the index.
  if (it == x.Items.end()) return nullptr;
  if (it->second->ParentNode() == AContainer && HasKey(it->second, AKeyName, AKey)) return it->second;
  // Out of date after all: the walk decides.
  DropIndex(AContainer);
  // DropIndex destroyed the entry that x and it refer to, so neither may be used from here on. The
  // next look-up builds a new index.
  return ScanKeyed(AContainer, AItemName, AKeyName, AKey);
}

// Find or append: a second call with an equal key returns the existing item, which keeps the
// spelling of its first key. Adding "Order" and then "ORDER" leaves one item named "Order".
TKvDOMElement* AddKeyed(TKvDOMElement* AContainer, const String& AItemName, const String& AKeyName,
                        const String& AKey) {
  // Besides looking for a duplicate, this call brings the container's index to the front when the
  // container is large enough to have one. The test further down therefore looks at the front
  // entry alone.
  if (TKvDOMElement* r = FindKeyed(AContainer, AItemName, AKeyName, AKey)) return r;
  TKvDOMElement* r = AContainer->AddElement(AItemName);
  r->SetAttribute(AKeyName, AKey);
  // The index, when there is one, takes the new item instead of a rebuild.
  if (!GIndexes.empty() && GIndexes.front().Container == AContainer && GIndexes.front().ItemName == AItemName &&
      GIndexes.front().KeyName == AKeyName) {
    // The key attribute has to be set by now, since IndexItem reads the key from the element. The
    // hash is taken again because the appended child is part of it; with the old value the next
    // look-up would discard the index and rebuild it for each added item.
    IndexItem(GIndexes.front(), r);
    GIndexes.front().Children = MixChildren(AContainer);
  }
  return r;
}

// Looks for the marker by its namespace first, whatever prefix it has, and then by the literal
// name "xsi:nil" in any letter case. The second look-up covers a marker that the namespace look-up
// does not find.
TKvDOMAttribute* NilAttribute(const TKvDOMElement* AElement) {
  if (TKvDOMAttribute* a = AElement->FindAttribute(_cKvXSINamespaceURI, u"nil")) return a;
  return AElement->FindAttribute(u"xsi:nil", {soCaseInsensitive, soQualifiedName});
}

// An element without the marker is not null, even when its text is empty, and neither is one whose
// marker says "false". An element that Child has just created therefore counts as not null.
bool IsNull(const TKvDOMElement* AElement) {
  TKvDOMAttribute* a = NilAttribute(AElement);
  return a && KvXMLToBool(Trim(a->GetNodeValue()));
}

// Under the schema-instance prefix in scope (the document's "xsi"), as the
// typed setters write it; a loaded document without one gets it declared.
void WriteNull(TKvDOMElement* AElement) {
  const TKvDOMAttribute* LXsi = AElement->FindNamespace(_cKvXSINamespaceURI);
  const String LPrefix = LXsi ? LXsi->NamespacePrefix() : String();
  if (!LPrefix.empty())
    AElement->SetAttribute(LPrefix + u":nil", u"true");
  else
    AElement->SetAttributeNS(_cKvXSINamespaceURI, u"xsi:nil", u"true");
  // The old text goes as well, so that an element marked null does not carry a value from an
  // earlier write.
  AElement->SetNodeValue(String());
}

// Loops because an element may hold more than one attribute that NilAttribute accepts. Setters
// call this before they write a value: a marker left in place would make IsNull answer True and
// hide the new text.
void RemoveNull(TKvDOMElement* AElement) {
  while (TKvDOMAttribute* a = NilAttribute(AElement)) AElement->RemoveAttribute(a);
}

String ReadText(const TKvASRElement& AElement, const String& AName) { return Child(AElement, AName)->AsString(); }

void WriteText(const TKvASRElement& AElement, const String& AName, const String& AValue) {
  Child(AElement, AName)->SetAsString(AValue);
}

String ReadAttr(const TKvASRElement& AElement, const String& AName) { return El(AElement)->GetAttribute(AName); }

// Every attribute write of the views passes here, and any of them may be a key, so the parent's
// index is dropped without asking which attribute it was. With no index on this thread the parent
// is not even looked up.
void WriteAttr(const TKvASRElement& AElement, const String& AName, const String& AValue) {
  TKvDOMElement* e = El(AElement);
  e->SetAttribute(AName, AValue);
  // A key changed: the index of its container is out of date.
  if (!GIndexes.empty())
    if (const TKvDOMElement* LParent = e->ParentElement()) DropIndex(LParent);
}

// Converts the child's content to T through the DOM's value getter. A missing child is appended
// empty first, so the conversion then runs on an empty element.
template <class T>
T ReadValue(const TKvASRElement& AElement, const String& AName) {
  return Child(AElement, AName)->GetAsValue().AsType<T>();
}

template <class T>
void WriteValue(const TKvASRElement& AElement, const String& AName, const T& AValue) {
  // A Boolean value goes through the Boolean setter: the value setter
  // writes "True", which is no xs:boolean its xsi:type would allow.
  if constexpr (std::is_same_v<T, bool>)
    Child(AElement, AName)->SetAsBoolean(AValue);
  else
    Child(AElement, AName)->SetAsValue(TValue::From<T>(AValue));
}

// Nil for the null marker a nil type writes, and with AEmptyIsNil for an
// empty text; the registry's error for any other text it does not know.
TKvTypeInfo* ReadTypeRef(TKvDOMElement* AElement, bool AEmptyIsNil) {
  // The marker is tested before the text. A null element has an empty text, which would otherwise
  // go to the registry as a type name.
  if (IsNull(AElement)) return nullptr;
  const String LName = AElement->AsString();
  // The return type of a method and the dimension types are read this way, so a child created by
  // the read itself yields nil. Other references, such as a parameter's type, pass the empty name
  // on to the registry.
  if (LName.empty() && AEmptyIsNil) return nullptr;
  return TKvTypes::GetTypeInfo(LName, tntQualifiedName, true, mtkUnknown);
}

void WriteTypeRef(TKvDOMElement* AElement, TKvTypeInfo* AType) {
  if (!AType) {
    WriteNull(AElement);
    return;
  }
  // Without this, a reference that was nil before would keep its marker, and ReadTypeRef would
  // still return nil although a name had been written.
  RemoveNull(AElement);
  AElement->SetAsString(AType->FullName());
}

TKvTypeInfo* ReadTypeRef(const TKvASRElement& AElement, const String& AName, bool AEmptyIsNil = false) {
  return ReadTypeRef(Child(AElement, AName), AEmptyIsNil);
}

void WriteTypeRef(const TKvASRElement& AElement, const String& AName, TKvTypeInfo* AType) {
  WriteTypeRef(Child(AElement, AName), AType);
}

// Removes text and elements but leaves attributes alone. The child list is fetched again in each
// round because the removal changes it, and each round walks all of it to find the last child, so
// the work grows with the square of the number of children.
void RemoveChildren(TKvDOMElement* AElement) {
  while (AElement->NodeCount() > 0) {
    const TKvDOMNodes& LChildren = AElement->Children();
    TKvDOMNode* LLast = nullptr;
    for (TKvDOMNode* n : LChildren)
      if (n->NodeType() != ntAttribute) LLast = n;
    // NodeCount may still be above zero when nothing but attributes is left. Without this exit the
    // loop would not end.
    if (!LLast) break;
    AElement->RemoveChild(LLast);
  }
}

// The "flags" children by TParamFlag, in the order they are written.
constexpr const char16_t* cFlagNames[] = {u"var", u"const", u"array", u"address", u"reference", u"out", u"result"};
constexpr Integer cFlagCount = Integer(std::size(cFlagNames));

// The flags as written, without creating anything: a missing child is false.
TParamFlags PeekFlags(const TKvDOMElement* AParameter) {
  TParamFlags r;
  const TKvDOMElement* LFlags = FindChild(AParameter, u"flags");
  if (!LFlags) return r;
  for (Integer i = 0; i < cFlagCount; ++i)
    if (const TKvDOMElement* f = FindChild(LFlags, cFlagNames[i]))
      if (KvXMLToBool(Trim(f->AsString()))) r.Include(static_cast<TParamFlag>(i));
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Collections

Integer TKvASRCollectionBase::Count() const { return El(FElement)->ElementCount(); }

// AIndex counts child elements, so text between them does not shift it. The range check is left to
// GetElement.
TKvASRElement TKvASRCollectionBase::ItemAt(Integer AIndex) const {
  return Intf(El(FElement)->Elements()->GetElement(AIndex));
}

bool TKvASRCollectionBase::StepNext() {
  // The base class's Count is named explicitly, so the limit is the number of all child elements.
  // With three of them FIndex goes up to 2; a further call returns False and leaves it there.
  if (FIndex >= TKvASRCollectionBase::Count() - 1) return false;
  ++FIndex;
  return true;
}

TKvASRElement TKvASRCollectionBase::FindKeyed(const String& AItemName, const String& AKeyName,
                                              const String& AKey) const {
  // The qualification is needed because this member has the same name as the free function and
  // hides it. The result is an empty reference when nothing matches, which callers test through
  // FElement.
  return Intf(::Korvane::FindKeyed(El(FElement), AItemName, AKeyName, AKey));
}

// Appends without looking for a duplicate. Collections whose items are unique go through AddKeyed
// or search first, as TKvASRExceptions::Add does.
TKvASRElement TKvASRCollectionBase::Append(const String& AItemName) const {
  return Intf(El(FElement)->AddElement(AItemName));
}

TKvASRModule TKvASRModules::Add(const String& AName) const {
  return TKvASRModule(Intf(AddKeyed(El(FElement), u"module", u"name", AName)));
}

// Two methods may share a name, as overloads do, so each call makes an element of its own. Adding
// a module or an event of a known name returns the existing one instead.
TKvASRMethod TKvASRMethods::Add(const String& AName) const {
  TKvASRMethod r(Append(u"method"));
  r.SetName(AName);
  return r;
}

TKvASREvent TKvASREvents::Add(const String& AName) const {
  return TKvASREvent(Intf(AddKeyed(El(FElement), u"event", u"name", AName)));
}

TKvASRException TKvASRExceptions::Add(const String& ACode, const String& ADescription) const {
  TKvASRException r(FindKeyed(u"exception", u"code", ACode));
  // An unknown code. The key is set right after the append, so that a later Add with this code
  // finds the element.
  if (!r.FElement) {
    r = TKvASRException(Append(u"exception"));
    r.SetCode(ACode);
  }
  // The last description given for a code wins.
  r.SetDescription(ADescription);
  return r;
}

TKvASRParameter TKvASRParameters::Add(const String& AName) const {
  TKvASRParameter r(Append(u"parameter"));
  r.SetName(AName);
  return r;
}

// The parameters this view shows, in document order. Without a filter that is every child element,
// matching the base class's Count. With one, it is the "parameter" elements whose flag of that
// name has the text "true" in any letter case. A missing "flags" or flag element leaves the
// parameter out and is not created.
std::vector<TKvASRElement> TKvASRParameters::Visible() const {
  std::vector<TKvASRElement> r;
  TKvDOMElement* e = El(FElement);
  for (TKvDOMNode* n : e->Children()) {
    if (!IsElement(n)) continue;
    auto* p = static_cast<TKvDOMElement*>(n);
    if (!FFilter.empty()) {
      if (!SameAscii(p->LocalName(), u"parameter")) continue;
      const TKvDOMElement* LFlags = FindChild(p, u"flags");
      const TKvDOMElement* f = LFlags ? FindChild(LFlags, FFilter) : nullptr;
      if (!f || !SameAscii(f->AsString(), u"true")) continue;
    }
    r.push_back(Intf(p));
  }
  return r;
}

Integer TKvASRParameters::Count() const {
  if (FFilter.empty()) return TKvASRCollectionBase::Count();
  return Integer(Visible().size());
}

// With a filter, AIndex counts within the filtered list: of A without flags, B out and C out,
// index 0 of the "out" view is B. The list is built anew for each call, so a loop over the indexes
// walks all parameters each time; Visible gives them in one pass.
TKvASRParameter TKvASRParameters::GetParameter(Integer AIndex) const {
  if (FFilter.empty()) return TKvASRParameter(ItemAt(AIndex));
  std::vector<TKvASRElement> LItems = Visible();
  if (AIndex < 0 || AIndex >= Integer(LItems.size())) throw EListError(Format(SListIndexError, {AIndex}));
  return TKvASRParameter(LItems[size_t(AIndex)]);
}

// A parameter without flags is a plain input and counts here. For one plain, one var, one out and
// one result parameter this returns 2, and OutputCount returns 2 as well. A parameter with flags
// from both groups, such as const and out, is counted by both.
Integer TKvASRParameters::InputCount() const {
  const TParamFlags LIn{pfVar, pfConst, pfArray, pfAddress, pfReference};
  Integer r = 0;
  for (const TKvASRElement& p : Visible()) {
    const TParamFlags f = PeekFlags(El(p));
    if (f.IsEmpty() || !(f * LIn).IsEmpty()) ++r;
  }
  return r;
}

// A var parameter counts as input alone; out and result are the flags that make an output.
Integer TKvASRParameters::OutputCount() const {
  const TParamFlags LOut{pfOut, pfResult};
  Integer r = 0;
  for (const TKvASRElement& p : Visible())
    if (!(PeekFlags(El(p)) * LOut).IsEmpty()) ++r;
  return r;
}

// Searches all parameters of the container; the view's filter plays no part. Of several with one
// name the first is found. On a miss Parameter becomes an empty view, whose getters raise, so the
// result has to be tested first.
bool TKvASRParameters::FindParameter(const String& AParamName, TKvASRParameter& Parameter) const {
  Parameter = TKvASRParameter(FindKeyed(u"parameter", u"name", AParamName));
  return bool(Parameter.FElement);
}

// For callers that take the parameter for granted: a miss raises EKvDomNotFound, with the name in
// the message.
TKvASRParameter TKvASRParameters::ParameterByName(const String& AParamName) const {
  TKvASRParameter r;
  if (!FindParameter(AParamName, r))
    throw EKvDomNotFound(Format(_cKvXPathNoNode, {u"parameter[@name=\"" + AParamName + u"\"]"}));
  return r;
}

// ---------------------------------------------------------------------------
// Module, method, event, parameter, exception, attributes

String TKvASRModule::GetName() const { return ReadAttr(FElement, u"name"); }
// Setters are const throughout the views because the view itself, a reference to an element, does
// not change; the document behind it does. Copies of a view refer to the same element and see the
// write.
void TKvASRModule::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
String TKvASRModule::GetDescription() const { return ReadText(FElement, u"description"); }
void TKvASRModule::SetDescription(const String& AValue) const { WriteText(FElement, u"description", AValue); }
// Containers are created when missing, so the collection returned is bound even for a module that
// has no methods yet.
TKvASRMethods TKvASRModule::GetMethods() const { return TKvASRMethods(Intf(Child(FElement, u"methods"))); }
TKvASREvents TKvASRModule::GetEvents() const { return TKvASREvents(Intf(Child(FElement, u"events"))); }

String TKvASRMethod::GetName() const { return ReadAttr(FElement, u"name"); }
void TKvASRMethod::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
String TKvASRMethod::GetSummary() const { return ReadText(FElement, u"summary"); }
void TKvASRMethod::SetSummary(const String& AValue) const { WriteText(FElement, u"summary", AValue); }
String TKvASRMethod::GetDescription() const { return ReadText(FElement, u"description"); }
void TKvASRMethod::SetDescription(const String& AValue) const { WriteText(FElement, u"description", AValue); }
String TKvASRMethod::GetSignature() const { return ReadText(FElement, u"signature"); }
void TKvASRMethod::SetSignature(const String& AValue) const { WriteText(FElement, u"signature", AValue); }

// Tells a null parent from an empty one: the marker gives a null TXsString, while an element
// without marker and text gives an empty string.
TXsString TKvASRMethod::GetParent() const {
  TKvDOMElement* e = Child(FElement, u"parent");
  return IsNull(e) ? TXsString() : TXsString(e->AsString());
}

void TKvASRMethod::SetParent(const TXsString& AValue) const {
  TKvDOMElement* e = Child(FElement, u"parent");
  if (AValue.IsNull()) {
    WriteNull(e);
    return;
  }
  RemoveNull(e);
  e->SetAsString(String(AValue));
}

TMemberVisibility TKvASRMethod::GetVisibility() const { return ReadValue<TMemberVisibility>(FElement, u"visibility"); }
void TKvASRMethod::SetVisibility(TMemberVisibility AValue) const { WriteValue(FElement, u"visibility", AValue); }
TKvTypeInfo* TKvASRMethod::GetReturnType() const { return ReadTypeRef(FElement, u"returnType", true); }
void TKvASRMethod::SetReturnType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"returnType", AValue); }
String TKvASRMethod::GetReturnTypeDescription() const { return ReadText(FElement, u"returnTypeDescription"); }
void TKvASRMethod::SetReturnTypeDescription(const String& AValue) const {
  WriteText(FElement, u"returnTypeDescription", AValue);
}
TMethodKind TKvASRMethod::GetMethodKind() const { return ReadValue<TMethodKind>(FElement, u"methodKind"); }
void TKvASRMethod::SetMethodKind(TMethodKind AValue) const { WriteValue(FElement, u"methodKind", AValue); }
TDispatchKind TKvASRMethod::GetDispatchKind() const { return ReadValue<TDispatchKind>(FElement, u"dispatchKind"); }
void TKvASRMethod::SetDispatchKind(TDispatchKind AValue) const { WriteValue(FElement, u"dispatchKind", AValue); }

TKvASRParameters TKvASRMethod::GetAllParameters() const {
  return TKvASRParameters(Intf(Child(FElement, u"parameters")));
}

TKvASRParameters TKvASRMethod::GetParameters(TParamFlag AFlag) const {
  // Guards the table access below: a value past the last entry of cFlagNames raises instead of
  // reading beyond the table.
  if (Integer(AFlag) >= cFlagCount) throw Exception(SKvASRInvalidFlag);
  TKvASRParameters r = GetAllParameters();
  r.FFilter = cFlagNames[AFlag];
  return r;
}

TKvASRExceptions TKvASRMethod::GetExceptions() const {
  return TKvASRExceptions(Intf(Child(FElement, u"exceptions")));
}

TKvASRAttributes TKvASRMethod::GetAttributes() const {
  return TKvASRAttributes(Intf(Child(FElement, u"attributes")));
}

// Finds the entry that AddAttribute writes under the class name of KvInvokableMethod, whose
// children the next three getters read. It creates nothing, so asking for a method's access does
// not leave an empty "attributes" element behind.
TKvASRElement TKvASRMethod::InvokableAttribute() const {
  const TKvDOMElement* LAttributes = FindChild(El(FElement), u"attributes");
  if (!LAttributes) return TKvASRElement();
  return Intf(::Korvane::FindKeyed(LAttributes, u"attribute", u"name", KvInvokableMethod::StaticClass()->ClassName()));
}

TKvInvokableMethodTypes TKvASRMethod::GetInvokableBy() const {
  const TKvASRElement a = InvokableAttribute();
  // A method without the attribute is reported as callable over SOAP, JSON and REST. GetAccess and
  // GetSessionRequired have defaults of the same kind: authenticated access and no session needed.
  if (!a) return TKvInvokableMethodTypes{invSOAP, invJSON, invREST};
  return ReadValue<TKvInvokableMethodTypes>(a, u"invokableBy");
}

TKvInvokableMethodAccess TKvASRMethod::GetAccess() const {
  const TKvASRElement a = InvokableAttribute();
  if (!a) return invAuthenticated;
  return ReadValue<TKvInvokableMethodAccess>(a, u"access");
}

bool TKvASRMethod::GetSessionRequired() const {
  const TKvASRElement a = InvokableAttribute();
  return a && Child(a, u"sessionRequired")->GetAsBoolean();
}

String TKvASREvent::GetName() const { return ReadAttr(FElement, u"name"); }
void TKvASREvent::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
String TKvASREvent::GetDescription() const { return ReadText(FElement, u"description"); }
void TKvASREvent::SetDescription(const String& AValue) const { WriteText(FElement, u"description", AValue); }
String TKvASREvent::GetSignature() const { return ReadText(FElement, u"signature"); }
void TKvASREvent::SetSignature(const String& AValue) const { WriteText(FElement, u"signature", AValue); }
TMemberVisibility TKvASREvent::GetVisibility() const { return ReadValue<TMemberVisibility>(FElement, u"visibility"); }
void TKvASREvent::SetVisibility(TMemberVisibility AValue) const { WriteValue(FElement, u"visibility", AValue); }
TKvASRParameters TKvASREvent::GetParameters() const { return TKvASRParameters(Intf(Child(FElement, u"parameters"))); }
TKvASRAttributes TKvASREvent::GetAttributes() const { return TKvASRAttributes(Intf(Child(FElement, u"attributes"))); }

String TKvASRParameter::GetName() const { return ReadAttr(FElement, u"name"); }
void TKvASRParameter::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
String TKvASRParameter::GetDescription() const { return ReadText(FElement, u"description"); }
void TKvASRParameter::SetDescription(const String& AValue) const { WriteText(FElement, u"description", AValue); }
String TKvASRParameter::GetSignature() const { return ReadText(FElement, u"signature"); }
void TKvASRParameter::SetSignature(const String& AValue) const { WriteText(FElement, u"signature", AValue); }

// Nothing but the null marker stands for "no default value". Code that builds a parameter
// therefore has to pass a null to SetDefaultValue when there is none; leaving the element out does
// not have that effect.
bool TKvASRParameter::GetHasDefaultValue() const { return !IsNull(Child(FElement, u"default")); }

Variant TKvASRParameter::GetDefaultValue() const {
  TKvDOMElement* e = Child(FElement, u"default");
  if (IsNull(e)) return Variant::Null();
  Variant r = e->GetAsVariant();
  // A structure's default is written as an empty text: no default value.
  if (!r.IsNull() && KvVarIsEmpty(r)) {
    // The type is looked up just for an empty value, so the usual read does without the registry.
    // For types other than structures an empty value, such as an empty string default, is returned
    // as it is.
    TKvTypeInfo* t = GetType();
    if (t && t->MainTypeKind() == mtkStructure) return Variant::Null();
  }
  return r;
}

void TKvASRParameter::SetDefaultValue(const Variant& AValue) const {
  TKvDOMElement* e = Child(FElement, u"default");
  if (AValue.IsNull()) {
    WriteNull(e);
    return;
  }
  // Clears the marker of an earlier null, which GetDefaultValue would otherwise go on reporting in
  // place of the new value.
  RemoveNull(e);
  e->SetAsVariant(AValue);
}

TKvTypeInfo* TKvASRParameter::GetType() const { return ReadTypeRef(FElement, u"type"); }
void TKvASRParameter::SetType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"type", AValue); }

TParamFlags TKvASRParameter::GetFlags() const {
  // Goes through Child, so reading the flags adds "flags" and any missing flag element to the
  // document. Use PeekFlags where that must not happen.
  TKvDOMElement* LFlags = Child(FElement, u"flags");
  TParamFlags r;
  for (Integer i = 0; i < cFlagCount; ++i)
    if (Child(LFlags, cFlagNames[i])->GetAsBoolean()) r.Include(static_cast<TParamFlag>(i));
  return r;
}

// Writes an element for each flag in the table, also for those not set, so flags from an earlier
// call are overwritten with false.
void TKvASRParameter::SetFlags(TParamFlags AValue) const {
  TKvDOMElement* LFlags = Child(FElement, u"flags");
  for (Integer i = 0; i < cFlagCount; ++i)
    Child(LFlags, cFlagNames[i])->SetAsBoolean(AValue.Contains(static_cast<TParamFlag>(i)));
}

String TKvASRException::GetCode() const { return ReadAttr(FElement, u"code"); }
void TKvASRException::SetCode(const String& AValue) const { WriteAttr(FElement, u"code", AValue); }
String TKvASRException::GetDescription() const { return El(FElement)->AsString(); }
// The texts of elements that carry attributes are plain: an xsi:type of a
// simple type would leave no room for their attributes.
void TKvASRException::SetDescription(const String& AValue) const { El(FElement)->SetNodeValue(AValue); }

TIntf<IKvDOMElementList> TKvASRAttributes::GetAttributes() const {
  // Called for its check alone: an unbound view raises here, before FElement is followed in the
  // next statement.
  El(FElement);
  return FElement->CreateElementList(u"attribute", TKvDOMSelectOptions());
}

void TKvASRAttributes::AddAttribute(TCustomAttribute* AAttribute) const {
  // A nil attribute and documentation attributes are passed over without an error, so a caller can
  // hand in a member's attributes as they come.
  if (!AAttribute || AAttribute->InheritsFrom(KvDocumentation::StaticClass())) return;
  TKvDOMElement* a = El(FElement)->AddElement(u"attribute");
  a->SetAttribute(u"name", AAttribute->ClassName());
  // An invokable attribute is written by hand, as the three children that GetInvokableBy,
  // GetAccess and GetSessionRequired look up by name. Those names must stay in step with the
  // getters. Nothing checks for an earlier entry: a second one is appended, and the getters use
  // the first.
  if (auto* LInvokable = dynamic_cast<KvInvokableMethod*>(AAttribute)) {
    a->AddElement(u"invokableBy")->SetAsValue(TValue::From(LInvokable->InvokableBy));
    a->AddElement(u"access")->SetAsValue(TValue::From(LInvokable->Access));
    a->AddElement(u"sessionRequired")->SetAsBoolean(LInvokable->SessionRequired);
    return;
  }
  // By the attribute's own class, so that its members are written.
  const TValue LValue = TValue::From<TObject*>(AAttribute).Cast(
      static_cast<PTypeInfo>(TRttiContext().GetType(AAttribute->ClassType())));
  // The serializer delivers UTF-8 bytes; they are converted to a string and set as markup, so the
  // attribute's members become child elements rather than escaped text.
  const TKvSerializedData LData = KvSerialize(TKvSerializeFormat::XML, LValue);
  a->SetInnerXML(TKvEncoding::ConvertA(LData, CP_UTF8));
}

// ---------------------------------------------------------------------------
// Types

String TKvASRSchemaName::GetName() const { return El(FElement)->AsString(); }
void TKvASRSchemaName::SetName(const String& AValue) const { El(FElement)->SetNodeValue(AValue); }

TKvSchemaDataType TKvASRSchemaName::GetSchemaType() const {
  // The deserializer works on XML text while the attribute read gives plain text, so it is
  // converted with KvStrToXML first. SetSchemaType takes the opposite way and turns the
  // serializer's text back with KvXMLToStr before writing the attribute.
  return TKvXMLDeserializer::TextToValue<TKvSchemaDataType>(KvStrToXML(ReadAttr(FElement, u"schemaType"), false, false));
}

void TKvASRSchemaName::SetSchemaType(TKvSchemaDataType AValue) const {
  WriteAttr(FElement, u"schemaType",
            KvXMLToStr(TKvEncoding::ConvertA(TKvXMLSerializer::ValueToText<TKvSchemaDataType>(AValue), CP_UTF8)));
}

String TKvASREnumName::GetName() const { return El(FElement)->AsString(); }
void TKvASREnumName::SetName(const String& AValue) const { El(FElement)->SetNodeValue(AValue); }

Integer TKvASREnumName::GetValue() const {
  const String LText = ReadAttr(FElement, u"value");
  // An empty value text reads as 0 and does not reach the integer conversion.
  return LText.empty() ? 0 : KvXMLToInt(LText);
}

void TKvASREnumName::SetValue(Integer AValue) const { WriteAttr(FElement, u"value", KvIntToXML(AValue)); }

TOrdType TKvASREnumType::GetOrdType() const { return ReadValue<TOrdType>(FElement, u"ordType"); }
void TKvASREnumType::SetOrdType(TOrdType AValue) const { WriteValue(FElement, u"ordType", AValue); }
Integer TKvASREnumType::GetMinValue() const { return ReadValue<Integer>(FElement, u"minValue"); }
void TKvASREnumType::SetMinValue(Integer AValue) const { WriteValue(FElement, u"minValue", AValue); }
Integer TKvASREnumType::GetMaxValue() const { return ReadValue<Integer>(FElement, u"maxValue"); }
void TKvASREnumType::SetMaxValue(Integer AValue) const { WriteValue(FElement, u"maxValue", AValue); }
TKvTypeInfo* TKvASREnumType::GetUnderlyingType() const { return ReadTypeRef(FElement, u"underlyingType"); }
void TKvASREnumType::SetUnderlyingType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"underlyingType", AValue); }

std::vector<TKvASREnumName> TKvASREnumType::GetNames() const {
  std::vector<TKvASREnumName> r;
  for (TKvDOMNode* n : Child(FElement, u"names")->Children())
    if (IsElement(n)) r.emplace_back(Intf(static_cast<TKvDOMElement*>(n)));
  return r;
}

// Replaces the whole list. Entries pass through AddName, so of several with the same value the
// first one stays.
void TKvASREnumType::SetNames(const std::vector<TKvASREnumName>& AValue) const {
  // Read first: the items may be views of the names about to be removed.
  std::vector<std::pair<String, Integer>> LNames;
  LNames.reserve(AValue.size());
  for (const TKvASREnumName& n : AValue) LNames.emplace_back(n.GetName(), n.GetValue());
  RemoveChildren(Child(FElement, u"names"));
  for (const auto& [LName, LValue] : LNames) AddName(LName, LValue);
}

TKvASREnumName TKvASREnumType::AddName(const String& AName, Integer AValue) const {
  TKvDOMElement* LNames = Child(FElement, u"names");
  // The value is the key, not the name: after AddName("Low", 0), a call AddName("Zero", 0) returns
  // the entry "Low" and leaves its name alone.
  if (TKvDOMElement* e = FindKeyed(LNames, u"name", u"value", KvIntToXML(AValue))) return TKvASREnumName(Intf(e));
  TKvASREnumName r(Intf(LNames->AddElement(u"name")));
  r.SetName(AName);
  r.SetValue(AValue);
  return r;
}

TKvTypeInfo* TKvASRSetType::GetElementType() const { return ReadTypeRef(FElement, u"elementType"); }
void TKvASRSetType::SetElementType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"elementType", AValue); }
Integer TKvASRSetType::GetByteOffSet() const { return ReadValue<Integer>(FElement, u"byteOffSet"); }
void TKvASRSetType::SetByteOffSet(Integer AValue) const { WriteValue(FElement, u"byteOffSet", AValue); }

String TKvASRProperty::GetName() const { return ReadAttr(FElement, u"name"); }
void TKvASRProperty::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
TKvTypeInfo* TKvASRProperty::GetType() const { return ReadTypeRef(FElement, u"type"); }
void TKvASRProperty::SetType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"type", AValue); }
bool TKvASRProperty::GetIsReadable() const { return ReadValue<bool>(FElement, u"isReadable"); }
void TKvASRProperty::SetIsReadable(bool AValue) const { WriteValue(FElement, u"isReadable", AValue); }
bool TKvASRProperty::GetIsWritable() const { return ReadValue<bool>(FElement, u"isWritable"); }
void TKvASRProperty::SetIsWritable(bool AValue) const { WriteValue(FElement, u"isWritable", AValue); }
TKvTypeInfo* TKvASRProperty::GetParent() const { return ReadTypeRef(FElement, u"parent"); }
void TKvASRProperty::SetParent(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"parent", AValue); }

// A pure look-up: unlike the getters of single values it adds nothing when the property is
// missing.
bool TKvASRProperties::HasProperty(const String& AName) const {
  return bool(FindKeyed(u"property", u"name", AName));
}

// Returns the existing property when the name is known, so a caller that describes a class twice
// fills the same element again.
TKvASRProperty TKvASRProperties::Add(const String& AName) const {
  return TKvASRProperty(Intf(AddKeyed(El(FElement), u"property", u"name", AName)));
}

// A class without a base has to be given an explicit nil: SetBaseType writes the null marker for
// it, and this getter then returns nil. A "baseType" element created by the read has no marker,
// and its empty name goes to the registry.
TKvTypeInfo* TKvASRClassType::GetBaseType() const { return ReadTypeRef(FElement, u"baseType"); }
void TKvASRClassType::SetBaseType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"baseType", AValue); }
String TKvASRClassType::GetDeclaringUnitName() const { return ReadText(FElement, u"declaringUnitName"); }
void TKvASRClassType::SetDeclaringUnitName(const String& AValue) const {
  WriteText(FElement, u"declaringUnitName", AValue);
}
TKvTypeInfo* TKvASRClassType::GetMetaClassType() const { return ReadTypeRef(FElement, u"metaclassType"); }
void TKvASRClassType::SetMetaClassType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"metaclassType", AValue); }
TKvASRProperties TKvASRClassType::GetProperties() const {
  return TKvASRProperties(Intf(Child(FElement, u"properties")));
}

String TKvASRField::GetName() const { return ReadAttr(FElement, u"name"); }
void TKvASRField::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
TKvTypeInfo* TKvASRField::GetFieldType() const { return ReadTypeRef(FElement, u"type"); }
void TKvASRField::SetFieldType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"type", AValue); }
Integer TKvASRField::GetOffset() const { return ReadValue<Integer>(FElement, u"offset"); }
void TKvASRField::SetOffset(Integer AValue) const { WriteValue(FElement, u"offset", AValue); }

TKvASRField TKvASRFields::Add(const String& AName) const {
  return TKvASRField(Intf(AddKeyed(El(FElement), u"field", u"name", AName)));
}

TKvASRFields TKvASRRecordType::GetFields() const { return TKvASRFields(Intf(Child(FElement, u"fields"))); }

TKvTypeInfo* TKvASRArrayType::GetElementType() const { return ReadTypeRef(FElement, u"elementType"); }
void TKvASRArrayType::SetElementType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"elementType", AValue); }
Integer TKvASRArrayType::GetTotalElementCount() const { return ReadValue<Integer>(FElement, u"totalElementCount"); }
void TKvASRArrayType::SetTotalElementCount(Integer AValue) const {
  WriteValue(FElement, u"totalElementCount", AValue);
}
Integer TKvASRArrayType::DimensionCount() const { return Child(FElement, u"dimensions")->ElementCount(); }

TKvTypeInfo* TKvASRArrayType::GetDimensionType(Integer AIndex) const {
  // Reads do not extend the list as SetDimensionType does. An index without a dimension is left to
  // GetElement, while a dimension without a type gives nil.
  TKvDOMElement* LDimension = Child(FElement, u"dimensions")->Elements()->GetElement(AIndex);
  return ReadTypeRef(Child(LDimension, u"type"), true);
}

void TKvASRArrayType::SetDimensionType(Integer AIndex, TKvTypeInfo* AType) const {
  TKvDOMElement* LDimensions = Child(FElement, u"dimensions");
  // Fills the list up to AIndex, so dimensions can be set in any order. On an empty list, index 2
  // creates the dimensions 0, 1 and 2 with null types, and then the last one gets AType. The
  // position in the list and the "index" attribute agree because each new element takes the
  // current count as its index.
  while (LDimensions->ElementCount() <= AIndex) {
    const Integer LIndex = LDimensions->ElementCount();
    TKvDOMElement* d = LDimensions->AddElement(u"dimension");
    d->SetAttribute(u"index", KvIntToXML(LIndex));
    WriteNull(d->AddElement(u"type"));
  }
  TKvDOMElement* LDimension = LDimensions->Elements()->GetElement(AIndex);
  WriteTypeRef(Child(LDimension, u"type"), AType);
}

TKvTypeInfo* TKvASRDynArrayType::GetElementType() const { return ReadTypeRef(FElement, u"elementType"); }
void TKvASRDynArrayType::SetElementType(TKvTypeInfo* AValue) const { WriteTypeRef(FElement, u"elementType", AValue); }
Integer TKvASRDynArrayType::GetElementSize() const { return ReadValue<Integer>(FElement, u"elementSize"); }
void TKvASRDynArrayType::SetElementSize(Integer AValue) const { WriteValue(FElement, u"elementSize", AValue); }
Word TKvASRDynArrayType::GetOleAutoVarType() const { return ReadValue<Word>(FElement, u"oleAutoVarType"); }
void TKvASRDynArrayType::SetOleAutoVarType(Word AValue) const { WriteValue(FElement, u"oleAutoVarType", AValue); }
String TKvASRDynArrayType::GetDeclaringUnitName() const { return ReadText(FElement, u"declaringUnitName"); }
void TKvASRDynArrayType::SetDeclaringUnitName(const String& AValue) const {
  WriteText(FElement, u"declaringUnitName", AValue);
}

String TKvASRType::GetName() const { return ReadAttr(FElement, u"name"); }
void TKvASRType::SetName(const String& AValue) const { WriteAttr(FElement, u"name", AValue); }
String TKvASRType::GetUnitName() const { return ReadText(FElement, u"unit"); }
void TKvASRType::SetUnitName(const String& AValue) const { WriteText(FElement, u"unit", AValue); }
String TKvASRType::GetQualifiedName() const { return ReadText(FElement, u"qualifiedName"); }
void TKvASRType::SetQualifiedName(const String& AValue) const { WriteText(FElement, u"qualifiedName", AValue); }

// The vector is a snapshot of the list, but its items are live views: setting a name through one
// of them changes the document. Names added later do not appear in it.
std::vector<TKvASRSchemaName> TKvASRType::GetSchemaNames() const {
  std::vector<TKvASRSchemaName> r;
  for (TKvDOMNode* n : Child(FElement, u"schemaNames")->Children())
    if (IsElement(n)) r.emplace_back(Intf(static_cast<TKvDOMElement*>(n)));
  return r;
}

void TKvASRType::SetSchemaNames(const std::vector<TKvASRSchemaName>& AValue) const {
  // Read first: the items may be views of the names about to be removed.
  std::vector<std::pair<String, TKvSchemaDataType>> LNames;
  LNames.reserve(AValue.size());
  for (const TKvASRSchemaName& n : AValue) LNames.emplace_back(n.GetName(), n.GetSchemaType());
  RemoveChildren(Child(FElement, u"schemaNames"));
  // Goes through AddSchemaName, so names that differ just in ASCII letter case are merged into the
  // first of them.
  for (const auto& [LName, LType] : LNames) AddSchemaName(LName, LType);
}

TKvASRSchemaName TKvASRType::AddSchemaName(const String& AName, TKvSchemaDataType AType) const {
  TKvDOMElement* LNames = Child(FElement, u"schemaNames");
  // A schema name is the element's text and not an attribute, so the keyed look-up and its index
  // cannot serve here and the children are walked. An existing name is returned with the schema
  // type it has; AType is used just for a new one.
  for (TKvDOMNode* n : LNames->Children())
    if (IsElement(n) && SameAscii(n->LocalName(), u"schemaName") && SameAscii(n->GetNodeValue(), AName))
      return TKvASRSchemaName(Intf(static_cast<TKvDOMElement*>(n)));
  TKvDOMElement* e = LNames->AddElement(u"schemaName");
  TKvASRSchemaName r(Intf(e));
  r.SetSchemaType(AType);
  e->SetNodeValue(AName);
  return r;
}

TTypeKind TKvASRType::GetKind() const { return ReadValue<TTypeKind>(FElement, u"kind"); }
void TKvASRType::SetKind(TTypeKind AValue) const { WriteValue(FElement, u"kind", AValue); }

std::vector<String> TKvASRType::GetModules() const {
  std::vector<String> r;
  for (TKvDOMNode* n : Child(FElement, u"modules")->Children())
    if (IsElement(n)) r.push_back(static_cast<TKvDOMElement*>(n)->GetAttribute(u"name"));
  return r;
}

// A type used by several modules lists each of them once, however often it is added.
void TKvASRType::AddModule(const String& AName) const { AddKeyed(Child(FElement, u"modules"), u"module", u"name", AName); }

// Resolves through the "qualifiedName" element, not the "name" attribute, so that element has to
// be filled first. A name the registry does not know raises its error.
TKvTypeInfo* TKvASRType::GetTypeInfo() const {
  return TKvTypes::GetTypeInfo(GetQualifiedName(), tntQualifiedName, true, mtkUnknown);
}

// The "name" attribute alone is the key; unit and qualified name are not compared. Adding a name
// that is already present therefore returns the element of the first type, and later writes go to
// it.
TKvASRType TKvASRTypes::Add(const String& AName) const {
  return TKvASRType(Intf(AddKeyed(El(FElement), u"type", u"name", AName)));
}

// On a miss AType is replaced by an empty view, whatever it referred to before, and nothing is
// added to the document.
bool TKvASRTypes::FindType(const String& AName, TKvASRType& AType) const {
  AType = TKvASRType(FindKeyed(u"type", u"name", AName));
  return bool(AType.FElement);
}

}  // namespace Korvane
