// The element: typed child lists, attributes and namespaces, child access
// and the XML writer.
#include <vector>

#include "uKvXMLDOM.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "uKvXMLDOM_Private.h"
#include "uKvXMLUtils.h"

namespace Korvane {

namespace {

// Keeps an element's attributes, child elements, text and other nodes in one ordered child list,
// with counts and typed lists made on demand beside it. LinkChild and UnlinkChild hold these in
// step, so changes to the children must pass through them. Namespace scopes are layered: an
// element with declarations has a list over its nearest ancestor's, and FNamespace points at the
// declaration that binds its prefix. Attaching or moving an element saves its URI, resolves the
// prefix anew and declares the URI where it is missing. Lookups by name or URI share three
// helpers, and the writer walks the children recursively.
inline constexpr char16_t cXmlSpace[] = u"xml:space";

// Splits at the first colon: p:item gives p and item, a:b:c gives a and b:c, and a name without a
// colon has an empty prefix.
void SplitQualifiedName(const String& AName, String& APrefix, String& ALocalName) {
  size_t LColon = AName.find(u':');
  if (LColon == String::npos) {
    APrefix.clear();
    ALocalName = AName;
  } else {
    APrefix = AName.substr(0, LColon);
    ALocalName = AName.substr(LColon + 1);
  }
}

// The attribute name that declares a prefix: p gives xmlns:p, the empty prefix gives xmlns.
String DeclarationName(const String& APrefix) { return APrefix.empty() ? String(u"xmlns") : u"xmlns:" + APrefix; }

bool IsDefaultDeclaration(const TKvDOMAttribute* AAttr) {
  return AAttr->Prefix().empty() && SameText(AAttr->LocalName(), u"xmlns");
}

// A class given for new attributes or elements must make them.
void CheckNodeClass(TKvDOMNodeClass AClass, TKvDOMNodeClass ABase) {
  // No class at all passes, since the callers put the default class in its place.
  if (AClass && !AClass->InheritsFrom(ABase))
    throw EInvalidCast(Format(u"%s is not a %s class", {AClass->ClassName(), ABase->ClassName()}));
}

template <class T>
T* NewNode(TKvDOMNodeClass AClass) {
  // The DOM's own classes made as their classes make them, without the cast.
  if constexpr (std::is_base_of_v<T, TKvDOMAttribute>)
    if (AClass == TKvDOMAttribute::StaticClass()) return New<TKvDOMAttribute>();
  if constexpr (std::is_base_of_v<T, TKvDOMElement>)
    if (AClass == TKvDOMElement::StaticClass()) return New<TKvDOMElement>();
  // Another class makes its own instance, whose type is known only afterwards. An object of the
  // wrong type is freed before the exception, as nobody else holds it.
  TObject* LObject = AClass->CreateInstance();
  auto* r = dynamic_cast<T*>(LObject);
  if (!r) {
    LObject->Free();
    throw EInvalidCast(u"Invalid class typecast");
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and child routing

TKvDOMElement::~TKvDOMElement() {
  // The lists are made on demand, so some of them may not exist.
  if (FSide.Attributes()) FSide.Attributes()->Free();
  if (FSide.Namespaces()) FSide.Namespaces()->Free();
  if (FSide.Elements()) FSide.Elements()->Free();
  if (FSide.CharNodes()) FSide.CharNodes()->Free();
}

TKvDOMElement::TChildKind TKvDOMElement::KindOfOther(const TKvDOMNode* ANode) {
  return dynamic_cast<const TKvDOMCharacterData*>(ANode) ? ckCharData : ckOther;
}

// Gives nullptr both for a kind without a list and for a list not made yet; callers then have
// nothing to update.
TKvDOMNodeListBase* TKvDOMElement::TypedListOf(TKvDOMNode* ANode) const {
  switch (KindOf(ANode)) {
    case ckAttribute: return FSide.Attributes();
    case ckElement: return FSide.Elements();
    case ckCharData: return FSide.CharNodes();
    default: return nullptr;
  }
}

// Fills a new list from the children in document order. It is called from const methods because
// the list is a view made late and does not change the element's content. From then on LinkChild
// and UnlinkChild keep it current.
TKvDOMNodeListBase* TKvDOMElement::MakeTypedList(TChildKind AKind) const {
  TKvDOMNodeListBase* r;
  switch (AKind) {
    case ckAttribute: r = FSide.Get().Attributes = New<TKvDOMAttrList>(); break;
    case ckElement: r = FSide.Get().Elements = New<TKvDOMElementList>(); break;
    default: r = FSide.Get().CharNodes = New<TKvDOMNodeList>(); break;
  }
  r->FParent = const_cast<TKvDOMElement*>(this);
  for (TKvDOMNode* LChild : FChildren)
    if (KindOf(LChild) == AKind) r->FList.push_back(LChild);
  return r;
}

TKvDOMAttrList* TKvDOMElement::Attributes() const {
  // The first call builds the list and later ones return the same object; the two methods below do
  // so too.
  return FSide.Attributes() ? FSide.Attributes() : static_cast<TKvDOMAttrList*>(MakeTypedList(ckAttribute));
}

TKvDOMElementList* TKvDOMElement::Elements() const {
  return FSide.Elements() ? FSide.Elements() : static_cast<TKvDOMElementList*>(MakeTypedList(ckElement));
}

TKvDOMNodeList* TKvDOMElement::CharNodes() const {
  return FSide.CharNodes() ? FSide.CharNodes() : static_cast<TKvDOMNodeList*>(MakeTypedList(ckCharData));
}

bool TKvDOMElement::IsAttributeNode(const TKvDOMNode* ANode) { return ANode->NodeType() == ntAttribute; }
bool TKvDOMElement::IsElementNode(const TKvDOMNode* ANode) { return ANode->NodeType() == ntElement; }

// Searching does not make a typed list, so a lookup costs a loaded element no extra memory.
TKvDOMNode* TKvDOMElement::FindChild(TChildKind AKind, const String& AName, TKvDOMSelectOptions AOptions) const {
  // A list made already answers alike; without one the children are
  // searched with the defaults every list compares with.
  if (TKvDOMNodeListBase* LList = AKind == ckAttribute ? static_cast<TKvDOMNodeListBase*>(FSide.Attributes()) : FSide.Elements())
    return LList->Find(AName, AOptions);
  return TKvDOMNodeListBase::FindIn(FChildren, AKind == ckAttribute ? IsAttributeNode : IsElementNode, AName,
                                    AOptions, DefaultXPathCollation, DefaultSelectMatchOption);
}

TKvDOMNode* TKvDOMElement::FindChild(TChildKind AKind, const String& ANamespaceURI, const String& ALocalName) const {
  if (TKvDOMNodeListBase* LList = AKind == ckAttribute ? static_cast<TKvDOMNodeListBase*>(FSide.Attributes()) : FSide.Elements())
    return LList->Find(ANamespaceURI, ALocalName);
  return TKvDOMNodeListBase::FindIn(FChildren, AKind == ckAttribute ? IsAttributeNode : IsElementNode, ANamespaceURI,
                                    ALocalName, DefaultXPathCollation);
}

// Returns the first or last child of a kind, or nullptr when the element has none.
TKvDOMNode* TKvDOMElement::ChildOfKind(TChildKind AKind, bool ALast) const {
  // The child's place is known here: a walk from it starts without a search.
  const size_t n = FChildren.size();
  if (ALast) {
    // Counts down from n - 1 to 0; the test before the decrement keeps the unsigned index from
    // wrapping, also for an empty list.
    for (size_t k = n; k-- > 0;)
      if (KindOf(FChildren[k]) == AKind) return NoteSibling(FChildren[k], k);
  } else {
    for (size_t k = 0; k < n; ++k)
      if (KindOf(FChildren[k]) == AKind) return NoteSibling(FChildren[k], k);
  }
  return nullptr;
}

// Puts the node into the child list first and then updates the count and typed list of its kind.
// The counts must be exact: the writer compares them with the number of children to choose between
// an empty and an open tag.
void TKvDOMElement::LinkChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) {
  // Appending (every child of a load) needs no reference and no search.
  if (APos == rdpLast) {
    FChildren.push_back(ANode);
  } else {
    TKvDOMNode::LinkChild(ANode, ARefNode, APos);
  }
  const TChildKind LKind = KindOf(ANode);
  TKvDOMNodeListBase* LTyped;
  switch (LKind) {
    case ckAttribute:
      ++FAttrCount;
      LTyped = FSide.Attributes();
      break;
    case ckElement:
      ++FElemCount;
      LTyped = FSide.Elements();
      break;
    case ckCharData:
      ++FCharCount;
      LTyped = FSide.CharNodes();
      break;
    // Other kinds, processing instructions among them, are neither counted nor listed.
    default: return;
  }
  if (!LTyped) return;
  // The typed list follows document order: the node goes after the
  // children of its kind that precede it. Appending needs no search.
  if (FChildren.back() == ANode) {
    LTyped->InsertAt(LTyped->Count(), ANode);
    return;
  }
  // Counts the children of the same kind before the node. With children a (attribute), x and y, an
  // element put between x and y finds x alone before it and goes to index 1 of the element list.
  Integer LIndex = 0;
  for (TKvDOMNode* LChild : FChildren) {
    if (LChild == ANode) break;
    if (KindOf(LChild) == LKind) ++LIndex;
  }
  LTyped->InsertAt(LIndex, ANode);
}

void TKvDOMElement::UnlinkChild(TKvDOMNode* AChildNode) {
  // A node that is not in the list must not lower a count, so it is left alone before anything is
  // changed.
  if (TKvDOMNodeListBase::IndexIn(FChildren, AChildNode) < 0) return;
  switch (KindOf(AChildNode)) {
    case ckAttribute: --FAttrCount; break;
    case ckElement: --FElemCount; break;
    case ckCharData: --FCharCount; break;
    default: break;
  }
  // A typed list that was never made needs no update; it will be filled from the children as they
  // are then.
  if (TKvDOMNodeListBase* LTyped = TypedListOf(AChildNode)) LTyped->Delete(AChildNode);
  TKvDOMNode::UnlinkChild(AChildNode);
}

void TKvDOMElement::RemoveChild(TKvDOMNode* AChildNode) {
  // Nothing to remove is not an error, but a node of another parent is.
  if (!AChildNode) return;
  Assert(AChildNode->Parent() == this, _cKvDOMNotAChild);
  TKvDOMNode::RemoveChild(AChildNode);
}

// ---------------------------------------------------------------------------
// Namespaces

const TKvDOMAttrList* TKvDOMElement::ScopeList() const {
  // An element without a list of its own declares nothing: its scope is
  // its parent's.
  for (const TKvDOMElement* e = this;;) {
    // The nearest list going up is the scope. It may still be layered over an inherited one, so
    // callers search it with its own find methods and do not walk its entries. The walk ends with
    // nullptr at a parent that is not an element.
    if (e->FSide.Namespaces()) return e->FSide.Namespaces();
    TKvDOMNode* LParent = e->ParentNode();
    if (!LParent || LParent->NodeType() != ntElement) return nullptr;
    e = static_cast<const TKvDOMElement*>(LParent);
  }
}

// Makes this element's list over the scope of its parent. FInherited points at the ancestor's list
// and is not a copy, which keeps an element with one declaration cheap under a long scope.
TKvDOMAttrList* TKvDOMElement::NewScopeList() const {
  FSide.Get().Namespaces = New<TKvDOMAttrList>();
  FSide.Namespaces()->FParent = const_cast<TKvDOMElement*>(this);
  // Over the parent's scope, shared until the whole list is wanted.
  if (const TKvDOMElement* LParent = AsElement(ParentNode()))
    FSide.Namespaces()->FInherited = LParent->ScopeList();
  return FSide.Namespaces();
}

// ANamespace is the binding held so far. When the declaration it points at is replaced or hidden
// it becomes nullptr and ANeedPrefix is set, which tells the caller to resolve the prefix again.
// AOnEach runs before the old entries of a name go, so it may still set the binding.
void TKvDOMElement::Declare(TKvDOMAttrList* AScope, const std::vector<TKvDOMAttribute*>& ADeclarations,
                            TKvDOMAttribute*& ANamespace, bool& ANeedPrefix,
                            const std::function<void(TKvDOMAttribute*)>& AOnEach) {
  // Each declaration in turn takes the place of the entries of its name
  // (those inherited, and an earlier one of its own) at the end of the
  // scope. Under a collation that gives names a key, the entries of a name
  // are found by it: many declarations cost no more than the scope is long.
  TKvDOMNodes& LScope = AScope->FList;
  ++AScope->FChanges;
  // Over a shared scope, a declaration hides the inherited one of its
  // name: a binding through that one goes as if it had been replaced.
  auto HideInherited = [&](const String& AName) {
    // Nothing to do without a binding, without an inherited scope, or when the name leads to
    // another declaration than the one bound.
    if (!ANamespace || !AScope->FInherited || AScope->FInherited->FindQualified(AName) != ANamespace) return;
    ANamespace = nullptr;
    ANeedPrefix = true;
  };
  const TKvXPathCollationClass LCollation = AScope->GetCollation();
  String LKey;
  // A few declarations are applied faster by looking through the scope
  // for each than by keying all of it.
  if (ADeclarations.size() <= 8 || !TKvDOMAttrList::NameKey(LCollation, String(), LKey)) {
    for (TKvDOMAttribute* LAttr : ADeclarations) {
      if (AOnEach) AOnEach(LAttr);
      if (ANamespace && AScope->FInherited) HideInherited(LAttr->QualifiedName());
      // Every entry of the name goes, compared by parts: the name is made
      // only where the collation needs it whole.
      for (size_t i = LScope.size(); i-- > 0;) {
        TKvDOMNode* LSame = LScope[i];
        if (!KvSameQualifiedNames(LCollation, LSame, LAttr)) continue;
        AScope->Delete(LSame);
        if (LSame == ANamespace) {
          ANamespace = nullptr;
          ANeedPrefix = true;
        }
        // Deleting shortened the list, so the index is held to the new size before the loop steps
        // down.
        i = std::min(i, LScope.size());
      }
      LScope.push_back(LAttr);
    }
    return;
  }
  // The entries by key, gone ones marked nil and dropped at the end.
  std::unordered_map<String, std::vector<size_t>> LAt;
  // Places are recorded by key. They stay right during the loop below because entries are blanked
  // and appended, not moved.
  for (size_t i = 0; i < LScope.size(); ++i) {
    TKvDOMAttrList::NameKey(LCollation, LScope[i]->QualifiedName(), LKey);
    LAt[LKey].push_back(i);
  }
  for (TKvDOMAttribute* LAttr : ADeclarations) {
    if (AOnEach) AOnEach(LAttr);
    HideInherited(LAttr->QualifiedName());
    TKvDOMAttrList::NameKey(LCollation, LAttr->QualifiedName(), LKey);
    std::vector<size_t>& LSame = LAt[LKey];
    for (size_t i : LSame) {
      if (LScope[i] == ANamespace) {
        ANamespace = nullptr;
        ANeedPrefix = true;
      }
      LScope[i] = nullptr;
    }
    // Taken before the append, the size is the place the new entry gets. With a and b in scope,
    // declaring a again blanks place 0 and records 2; after the clean-up the order is b, a.
    LSame.assign(1, LScope.size());
    LScope.push_back(LAttr);
  }
  // Closes the gaps without changing the order of what is left, then cuts the tail.
  const size_t LKept = static_cast<size_t>(std::remove(LScope.begin(), LScope.end(), nullptr) - LScope.begin());
  while (LScope.size() > LKept) LScope.pop_back();
}

// Turns a layered scope into one whole list, once. Under a parent scope of xmlns and xmlns:p, an
// own xmlns replaces the inherited one and the result is xmlns:p, xmlns.
void TKvDOMAttrList::Flatten() const {
  if (!FInherited) return;
  // The link is cut before Declare runs, so the inherited entries are handled as ordinary ones
  // there. The ancestor's list must be whole before it is copied.
  const TKvDOMAttrList* LInherited = std::exchange(FInherited, nullptr);
  LInherited->Flatten();
  // The inherited entries, then the own declarations as they were applied.
  std::vector<TKvDOMAttribute*> LOwn;
  LOwn.reserve(FList.size());
  for (TKvDOMNode* LNode : FList) LOwn.push_back(static_cast<TKvDOMAttribute*>(LNode));
  auto* LSelf = const_cast<TKvDOMAttrList*>(this);
  LSelf->FList = LInherited->FList;
  ++LSelf->FChanges;
  // No element's binding is at stake here, so both results of Declare are dropped.
  TKvDOMAttribute* LNone = nullptr;
  bool LUnused = false;
  TKvDOMElement::Declare(LSelf, LOwn, LNone, LUnused);
}

// The whole scope as one list, made if needed. The lookups below work on the layered scope instead
// and make nothing.
TKvDOMAttrList* TKvDOMElement::Namespaces() const {
  if (!FSide.Namespaces()) NewScopeList();
  FSide.Namespaces()->Flatten();
  return FSide.Namespaces();
}

TKvDOMAttribute* TKvDOMElement::ScopeDeclaration(const String& ADeclarationName) const {
  const TKvDOMAttrList* LScope = ScopeList();
  return LScope ? LScope->FindQualified(ADeclarationName) : nullptr;
}

TKvDOMAttribute* TKvDOMElement::ScopeNamespace(const String& ANamespaceURI) const {
  const TKvDOMAttrList* LScope = ScopeList();
  return LScope ? LScope->FindNamespace(ANamespaceURI) : nullptr;
}

// The declaration a prefix resolves to at this element, or nullptr; an empty prefix asks for the
// default namespace.
TKvDOMAttribute* TKvDOMElement::BindingOf(const String& APrefix) const {
  const TKvDOMAttrList* LScope = ScopeList();
  return LScope ? LScope->FindDeclaration(APrefix) : nullptr;
}

namespace {

// Calls AVisit for AElement and every node below it, without recursion.
template <class F>
void ForEachBelow(const TKvDOMElement* AElement, F AVisit) {
  // A stack of its own in place of recursion, so the depth of the tree does not matter. The last
  // child is visited first, so callers must not depend on document order. Attributes are children
  // and are visited too.
  std::vector<const TKvDOMNode*> LPending{AElement};
  while (!LPending.empty()) {
    const TKvDOMNode* n = LPending.back();
    LPending.pop_back();
    AVisit(n);
    for (const TKvDOMNode* c : n->Children()) LPending.push_back(c);
  }
}

// Whether ANode's prefix is resolved through ABinding.
bool BoundThrough(const TKvDOMNode* ANode, const TKvDOMAttribute* ABinding) {
  if (ANode->NodeType() == ntElement) return static_cast<const TKvDOMElement*>(ANode)->Namespace() == ABinding;
  if (ANode->NodeType() == ntAttribute) return static_cast<const TKvDOMAttribute*>(ANode)->Namespace() == ABinding;
  // Text, comments and the like have no prefix to resolve.
  return false;
}

}  // namespace

String TKvDOMElement::AttributePrefixFor(const String& APrefix, const String& ANamespaceURI,
                                         const TKvDOMAttribute* AAttribute) const {
  // These need no check: an unprefixed attribute, one in no namespace, and a declaration itself.
  if (APrefix.empty() || ANamespaceURI.empty() || SameText(APrefix, u"xmlns")) return APrefix;
  bool LTaken;
  if (APrefix == u"xml") {
    // The xml prefix belongs to one URI, so with another URI it counts as taken.
    LTaken = ANamespaceURI != cKvXMLNamespaceURI;
  } else {
    TKvDOMAttribute* LBinding = BindingOf(APrefix);
    if (!LBinding || LBinding->GetNodeValue() == ANamespaceURI) return APrefix;
    // A prefix declared on this very element cannot be declared a second time here. An inherited
    // one can be redeclared, unless a node at or below this element resolves through it and would
    // change its namespace. The attribute being placed does not count.
    LTaken = LBinding->ParentNode() == this;
    if (!LTaken)
      ForEachBelow(this, [&](const TKvDOMNode* n) {
        if (n != AAttribute && BoundThrough(n, LBinding)) LTaken = true;
      });
  }
  if (!LTaken) return APrefix;
  // Names that start with xml are reserved.
  const String LBase = SameText(APrefix.substr(0, 3), u"xml") ? String(u"ns") : APrefix;
  // Tries p1, p2 and so on for a taken p. A candidate must be unbound here and also unused below,
  // where a prefix may stand without a binding in this scope and would be caught by the new
  // declaration.
  for (Integer i = 1;; ++i) {
    String r = LBase + IntToStr(i);
    if (BindingOf(r)) continue;
    bool LUsed = false;
    ForEachBelow(this, [&](const TKvDOMNode* n) {
      if ((n->NodeType() == ntElement || n->NodeType() == ntAttribute) && n->Prefix() == r) LUsed = true;
    });
    if (!LUsed) return r;
  }
}

void TKvDOMElement::SetPrefix(const String& AValue) {
  // A loaded element keeps its URI only through its binding; renamed, it
  // remembers it as one made with that URI would.
  if (FURIFromBinding && AValue != Prefix()) {
    FURIFromBinding = false;
    if (FNamespace && FSide.URI().empty()) FSide.SetURI(FNamespace->GetNodeValue());
  }
  // The name changes first, then the binding follows from what the new prefix means in scope; it
  // is nullptr for an undeclared prefix.
  FName.SetPrefix(AValue);
  FNamespace = BindingOf(AValue);
}

String TKvDOMElement::GetNamespaceURI() const {
  if (FNamespace) return FNamespace->GetNodeValue();
  // The remembered URI counts only while the element has no parent. Attached but unbound, it is in
  // no namespace.
  return FParent ? String() : FSide.URI();
}

// Binds the element to a URI under its present prefix, adding a declaration when the scope does
// not give that binding. Without a parent there is no scope to judge by, so the URI is remembered
// and SetParentNode applies it later.
void TKvDOMElement::SetNamespaceURI(const String& AValue) {
  if (!FParent) {
    FSide.SetURI(AValue);
    FNamespaceSet = true;
    return;
  }
  if (ScopeNamespace(AValue)) {
    // In scope, but perhaps under another prefix than this element's.
    TKvDOMAttribute* LBinding = BindingOf(Prefix());
    if (LBinding && LBinding->GetNodeValue() == AValue) {
      FNamespace = LBinding;
      return;
    }
  } else if (!FNamespaceSet) {
    // The URI is not in scope and was not marked as given explicitly, so no declaration is added.
    return;
  }
  // The declaration goes on this element and hides one of the same prefix further up. From here on
  // it holds the URI, so the remembered copy and its mark are cleared.
  TKvDOMAttribute* LDeclaration = AttributeByName(DeclarationName(Prefix()), {soCreate, soQualifiedName});
  LDeclaration->SetNodeValue(AValue);
  FNamespace = LDeclaration;
  FSide.ClearURI();
  FNamespaceSet = false;
}

// Rebuilds this element's scope and binding from its parent and its own declarations. The order
// matters: inherited scope first, then own declarations over it, and last the prefix, which can
// only be resolved against the finished scope.
void TKvDOMElement::RefreshOwnNamespaces() {
  if (FSide.Namespaces()) {
    FSide.Namespaces()->Clear();
    FSide.Namespaces()->FInherited = nullptr;
  }
  // Kept for the comparison below: when the old binding is one of this element's own declarations,
  // it stays the binding.
  TKvDOMAttribute* LOld = FNamespace;
  FNamespace = nullptr;
  bool LNeedPrefix = true;
  if (TKvDOMElement* LParent = AsElement(ParentNode())) {
    if (FSide.Namespaces()) FSide.Namespaces()->FInherited = LParent->ScopeList();
    // The same prefix under the same scope means the same binding, so the parent's is taken
    // without a search; own declarations may still replace it below.
    if (GetCollation()->SameText(Prefix(), LParent->Prefix())) {
      FNamespace = LParent->FNamespace;
      LNeedPrefix = false;
    }
    // An unprefixed element made without a namespace URI does not take
    // over its parent's default namespace.
    if (Prefix().empty() && FSide.URI().empty() && FNamespace) {
      FNamespace = nullptr;
      SetNamespaceURI(String());
    }
  }
  // Own declarations are in scope here, also on an element without a parent.
  std::vector<TKvDOMAttribute*> LDeclarations;
  for (TKvDOMNode* LNode : FChildren) {
    if (LNode->NodeType() != ntAttribute) continue;
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    // Ordinary attributes add nothing to the scope.
    if (!LAttr->IsNamespace()) continue;
    // One block for all of them: an envelope declares several.
    if (LDeclarations.empty()) LDeclarations.reserve(FAttrCount);
    LDeclarations.push_back(LAttr);
  }
  if (!LDeclarations.empty()) {
    // Under a parent of the same prefix left unbound, a declaration of the
    // prefix here binds this element.
    if (!LNeedPrefix && !FNamespace) {
      const String LName = DeclarationName(Prefix());
      for (TKvDOMAttribute* LAttr : LDeclarations)
        if (GetCollation()->SameText(LAttr->QualifiedName(), LName)) LNeedPrefix = true;
    }
    // The first declaration makes the list: the inherited scope plus these.
    if (!FSide.Namespaces()) NewScopeList();
    // Runs for each own declaration. Meeting the old binding again, it restores it and remembers
    // its URI as explicitly set, so that the element can take it along when moved.
    Declare(FSide.Namespaces(), LDeclarations, FNamespace, LNeedPrefix, [&](TKvDOMAttribute* LAttr) {
      if (LAttr != LOld) return;
      FNamespace = LOld;
      FNamespaceSet = true;
      FSide.SetURI(LAttr->GetNodeValue());
    });
  }
  // Still open: the parent has another prefix or there is none, or the binding taken over was
  // replaced by an own declaration.
  if (LNeedPrefix) SetPrefix(Prefix());
  // An unprefixed element given the empty URI explicitly is in no
  // namespace wherever it stands: it undeclares an inherited default.
  if (Prefix().empty() && FNamespaceSet && FSide.URI().empty() && FNamespace &&
      TKvDOMNodeListBase::IndexIn(FChildren, FNamespace) < 0 && !FNamespace->GetNodeValue().empty()) {
    FNamespace = nullptr;
    SetNamespaceURI(String());
  }
}

// Moves the element while keeping its namespace. The URI is saved before the base class changes
// the parent, because the binding may be a declaration on an old ancestor that is out of reach
// afterwards.
void TKvDOMElement::SetParentNode(TKvDOMObject* AValue) {
  TKvDOMNode* LOld = ParentNode();
  const bool LHadNamespace = FNamespace != nullptr;
  if (!FDestroying) {
    if (FNamespace) {
      FSide.SetURI(FNamespace->GetNodeValue());
      FNamespaceSet = true;
    } else if (LOld && !AValue) {
      FSide.SetURI(GetNamespaceURI());
      FNamespaceSet = true;
    }
  }
  TKvDOMNode::SetParentNode(AValue);
  // An element being destroyed needs neither white-space state nor namespace any more.
  if (FDestroying) return;
  if (TKvDOMAttribute* LSpace = OwnXmlSpace()) {
    // An own xml:space attribute outweighs the new parent's setting.
    PassPreserveSpaceDown(SameText(LSpace->StoredValue(), u"preserve"));
  } else {
    // Attached: the parent is AValue.
    TKvDOMElement* LParent = AsElement(ParentNode());
    bool LValue = LParent ? LParent->FPreserveSpace : DefaultPreserveCase;
    // Passing the value down walks the subtree, so it is left out when nothing changes.
    if (LValue != FPreserveSpace) PassPreserveSpaceDown(LValue);
  }
  // Binds the saved URI in the new place. An element p:x of namespace A, put where A is not in
  // scope, gets an own xmlns:p declaration of A.
  if ((LHadNamespace || !LOld) && AValue && !FSide.URI().empty()) SetNamespaceURI(FSide.URI());
}

// Searches the declarations among the attributes themselves, from this element upwards, and
// returns the nearest with that URI. No scope list is used or made.
TKvDOMAttribute* TKvDOMElement::FindNamespace(const String& ANamespaceURI) const {
  TKvXPathCollationClass LCollation = DefaultXPathCollation;
  for (const TKvDOMElement* e = this; e; e = e->ParentElement())
    for (TKvDOMNode* LNode : e->FChildren) {
      if (LNode->NodeType() != ntAttribute) continue;
      auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
      if (LAttr->IsNamespace() && LCollation->SameText(LAttr->GetNodeValue(), ANamespaceURI)) return LAttr;
    }
  return nullptr;
}

// ---------------------------------------------------------------------------
// xml:space

TKvDOMAttribute* TKvDOMElement::OwnXmlSpace() const {
  // The count answers for an element without attributes before its children are looked at.
  if (FAttrCount == 0) return nullptr;
  // Only a prefixed name can equal xml:space under any collation (none
  // folds a character into a colon), so most elements need no search.
  bool LPrefixed = false;
  for (const TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() == ntAttribute && !LChild->Prefix().empty()) {
      LPrefixed = true;
      break;
    }
  if (!LPrefixed) return nullptr;
  return static_cast<TKvDOMAttribute*>(FindChild(ckAttribute, cXmlSpace, {soQualifiedName}));
}

void TKvDOMElement::PassPreserveSpaceDown(bool AValue) {
  // Set before the early return, since an element without child elements has nothing more to pass
  // on.
  FPreserveSpace = AValue;
  if (FElemCount == 0) return;
  // Without recursion: a tree built through the API may be deeper than any stack.
  std::vector<TKvDOMElement*> LPending{this};
  while (!LPending.empty()) {
    TKvDOMElement* e = LPending.back();
    LPending.pop_back();
    e->FPreserveSpace = AValue;
    if (e->FElemCount == 0) continue;
    for (TKvDOMNode* LNode : e->FChildren) {
      if (LNode->NodeType() != ntElement) continue;
      auto* LChild = static_cast<TKvDOMElement*>(LNode);
      // A child with its own xml:space keeps its state, and so does everything below it.
      if (!LChild->OwnXmlSpace()) LPending.push_back(LChild);
    }
  }
}

// Writes the attribute, creating it when missing, and then passes the same value down, so the text
// saved and the state in memory agree.
void TKvDOMElement::SetPreserveSpace(bool AValue) {
  AttributeByName(cXmlSpace, {soCreate, soQualifiedName})->SetNodeValue(AValue ? u"preserve" : u"default");
  PassPreserveSpaceDown(AValue);
}

// ---------------------------------------------------------------------------
// The shared lookups

TKvDOMNode* TKvDOMElement::LookupByName(TChildKind AKind, const String& AName, TKvDOMSelectOptions AOptions,
                                        TKvDOMNodeClass ANodeClass) {
  // The search gets the options without soCreate, because creating is done below with the class
  // asked for. With both soRaise and soCreate nothing is created.
  TKvDOMNode* r = FindChild(AKind, AName, TKvDOMSelectOptions(AOptions).Exclude(soCreate));
  if (r || AOptions.Contains(soRaise) || !AOptions.Contains(soCreate)) return r;
  auto* LNode = NewNode<TKvDOMNode>(ANodeClass);
  // A plain attribute is named before it is attached, as AddAttribute does:
  // attaching resolves its binding once, where naming it attached resolved
  // it again. Declarations (whose naming in a loading document binds
  // nothing yet), xml: names (xml:space decides its element's state when it
  // is attached) and other classes keep the order below.
  const std::u16string_view LPrefix = std::u16string_view(AName).substr(0, std::min(AName.find(u':'), AName.size()));
  // A name without a colon counts whole as its prefix here, so a plain xmlns is recognised as a
  // declaration too.
  const bool LNamedFirst = ANodeClass == TKvDOMAttribute::StaticClass() && !SameText(LPrefix, u"xmlns") &&
                           !SameText(LPrefix, u"xml");
  if (LNamedFirst) LNode->SetQualifiedName(AName);
  try {
    AddChild(LNode, nullptr, rdpAfter);
  } catch (...) {
    // The new node has no owner until it is attached.
    LNode->Free();
    throw;
  }
  // Named once attached, so that an element resolves its prefix here.
  if (!LNamedFirst) LNode->SetQualifiedName(AName);
  return LNode;
}

TKvDOMNode* TKvDOMElement::LookupByNS(TChildKind AKind, const String& ANamespaceURI, const String& ALocalName,
                                      TKvDOMSelectCheckOption ACheckOption) {
  // The kind matters for the search alone: what is created is an element, so callers looking for
  // attributes must not pass coCreate.
  if (TKvDOMNode* r = FindChild(AKind, ANamespaceURI, ALocalName)) return r;
  switch (ACheckOption) {
    case coReturnNil: return nullptr;
    case coRaise: throw EKvDomNotFound(Format(_cKvDOMNoChildNS, {ALocalName, ANamespaceURI}));
    case coCreate: break;
  }
  // A new child element in the namespace: under an in-scope prefix, the
  // in-scope default, or a new default declaration.
  TKvDOMAttribute* LDeclaration = ScopeNamespace(ANamespaceURI);
  // With xmlns:p bound to the URI, item is made as p:item; with a default declaration of it, plain
  // item is in the namespace already.
  if (LDeclaration && !IsDefaultDeclaration(LDeclaration))
    return AddElement(ANamespaceURI, LDeclaration->NamespacePrefix() + u":" + ALocalName);
  return AddElement(ANamespaceURI, ALocalName);
}

TKvDOMNode* TKvDOMElement::LookupByQName(TChildKind AKind, const String& ANamespaceURI,
                                         const String& AQualifiedName, bool ACreate, TKvDOMNodeClass ANodeClass) {
  String LPrefix, LLocalName;
  SplitQualifiedName(AQualifiedName, LPrefix, LLocalName);
  // A match depends on the URI and the local name, so a node with another prefix for the same URI
  // is found and no second one is made.
  if (TKvDOMNode* r = FindChild(AKind, ANamespaceURI, LLocalName)) return r;
  if (!ACreate || !ANodeClass) throw EKvDomNotFound(Format(_cKvDOMNoChildNS, {LLocalName, ANamespaceURI}));
  auto* LNode = NewNode<TKvDOMNode>(ANodeClass);
  // The name is stored directly: nothing can be resolved before the node has a place in the tree.
  LNode->FName = TKvDOMName(LPrefix, LLocalName);
  try {
    AddChild(LNode, nullptr, rdpAfter);
  } catch (...) {
    LNode->Free();
    throw;
  }
  const bool LIsAttribute = LNode->NodeType() == ntAttribute;
  // An attribute is declared for on the element that carries it, a new element on itself.
  auto* LDeclarer = LIsAttribute ? this : dynamic_cast<TKvDOMElement*>(LNode);
  // An attribute whose prefix is bound to another URI here takes a fresh
  // one: the URI asked for, and no other attribute renamed into its name.
  if (LIsAttribute) {
    const String LFresh = AttributePrefixFor(LPrefix, ANamespaceURI, static_cast<TKvDOMAttribute*>(LNode));
    if (LFresh != LPrefix) {
      LPrefix = LFresh;
      LNode->SetPrefix(LPrefix);
    }
  }
  // Nothing to declare for the xml prefix, for an attribute without a
  // namespace, or for a prefix with the empty URI (which XML cannot bind).
  if (!LDeclarer || LPrefix == u"xml" || (ANamespaceURI.empty() && (LIsAttribute || !LPrefix.empty())))
    return LNode;
  // Declared unless the prefix is bound to the URI in scope already; never
  // a second declaration of one prefix on one element.
  const String LDeclName = DeclarationName(LPrefix);
  // Covers both cases in which no declaration may be added: the binding is right already, or this
  // element has an attribute of that name.
  TKvDOMAttribute* LBinding = LDeclarer->BindingOf(LPrefix);
  if ((LBinding && LBinding->GetNodeValue() == ANamespaceURI) ||
      LDeclarer->FindChild(ckAttribute, LDeclName, {soQualifiedName}))
    return LNode;
  auto* LDeclaration = New<TKvDOMAttribute>();
  LDeclaration->SetQualifiedName(LDeclName);
  // FNodeValue holds the text in its stored form, so the URI is converted on the way in.
  LDeclaration->FNodeValue = KvStrToXML(ANamespaceURI, false, true);
  // The declaration goes in front of the attribute that uses it, so it comes first in the written
  // text as well.
  if (LIsAttribute)
    AddChild(LDeclaration, LNode, rdpBefore);
  else
    LDeclarer->AddChild(LDeclaration, nullptr, rdpLast);
  return LNode;
}

// ---------------------------------------------------------------------------
// Attributes

TKvDOMAttribute* TKvDOMElement::AddAttribute(const String& AAttibuteName) {
  // Makes a new attribute without first looking for one of that name, unlike AttributeByName. The
  // result belongs to this element once it is attached.
  auto* r = New<TKvDOMAttribute>();
  r->SetQualifiedName(AAttibuteName);
  try {
    AddChild(r, nullptr, rdpLast);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMAttribute* TKvDOMElement::AddAttribute(const String& ANamespaceURI, const String& AQualifiedName) {
  auto* r = New<TKvDOMAttribute>();
  r->SetQualifiedName(AQualifiedName);
  r->SetNamespaceURI(ANamespaceURI);
  try {
    AddChild(r, nullptr, rdpLast);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMAttribute* TKvDOMElement::AddKnownAttribute(const TKvDOMName& AName, const String& AStoredValue) {
  // A shortcut for the loader: the name comes split and the value in stored form, so neither is
  // converted. An element without a document is refused as well.
  if (!FDOMDocument || FDOMDocument->LoadState() != lsLoading)
    throw EKvDomInvalidState(u"Known attributes are added only while a document loads");
  auto* r = New<TKvDOMAttribute>();
  r->FNodeValue = AStoredValue;
  try {
    // Attached unnamed, it binds nothing yet; named, it resolves its prefix
    // as a declaration named while loading does.
    AddChild(r, nullptr, rdpAfter);
  } catch (...) {
    r->Free();
    throw;
  }
  r->FName = AName;
  // The name was set past SetQualifiedName, so the binding has to be resolved by hand.
  r->ResolveNamespace();
  return r;
}

TKvDOMAttribute* TKvDOMElement::AttributeByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions,
                                                TKvDOMNodeClass ANodeClass) {
  // Checked before the search, so a wrong class fails even when the attribute exists.
  CheckNodeClass(ANodeClass, TKvDOMAttribute::StaticClass());
  return static_cast<TKvDOMAttribute*>(
      LookupByName(ckAttribute, ANodeName, ASelectOptions, ANodeClass ? ANodeClass : TKvDOMAttribute::StaticClass()));
}

TKvDOMAttribute* TKvDOMElement::AttributeByName(const String& ANamespaceURI, const String& ALocalName) {
  // Raises when the attribute is missing; FindAttribute gives nullptr instead.
  return static_cast<TKvDOMAttribute*>(LookupByNS(ckAttribute, ANamespaceURI, ALocalName, coRaise));
}

TKvDOMAttribute* TKvDOMElement::AttributeByName(const String& ANamespaceURI, const String& AQualifiedName,
                                                bool ACreateWhenNotFound) {
  return static_cast<TKvDOMAttribute*>(
      LookupByQName(ckAttribute, ANamespaceURI, AQualifiedName, ACreateWhenNotFound, TKvDOMAttribute::StaticClass()));
}

TKvDOMAttribute* TKvDOMElement::FindAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const {
  return static_cast<TKvDOMAttribute*>(FindChild(ckAttribute, ANodeName, ASelectOptions));
}

TKvDOMAttribute* TKvDOMElement::FindAttribute(const String& ANamespaceURI, const String& ALocalName) const {
  return static_cast<TKvDOMAttribute*>(FindChild(ckAttribute, ANamespaceURI, ALocalName));
}

bool TKvDOMElement::HasAttribute(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const {
  return FindAttribute(ANodeName, ASelectOptions) != nullptr;
}

bool TKvDOMElement::HasAttribute(const String& ANamespaceURI, const String& AQualifiedName) const {
  return FindAttribute(ANamespaceURI, AQualifiedName) != nullptr;
}

TKvDOMAttribute* TKvDOMElement::FirstAttribute() const {
  return static_cast<TKvDOMAttribute*>(ChildOfKind(ckAttribute, false));
}

TKvDOMAttribute* TKvDOMElement::LastAttribute() const {
  return static_cast<TKvDOMAttribute*>(ChildOfKind(ckAttribute, true));
}

String TKvDOMElement::GetAttribute(const String& AAttribName) {
  // Reading goes through soCreate, so asking for a missing attribute adds it to the element. Use
  // FindAttribute or HasAttribute to look without changing the tree.
  return AttributeByName(AAttribName, {soCreate, soQualifiedName})->GetNodeValue();
}

void TKvDOMElement::SetAttribute(const String& AAttribName, const String& AValue) {
  AttributeByName(AAttribName, {soCreate, soQualifiedName})->SetNodeValue(AValue);
}

String TKvDOMElement::GetAttributeNS(const String& ANamespaceURI, const String& ALocalName) {
  // Creation is off here, so a missing attribute raises EKvDomNotFound.
  return AttributeByName(ANamespaceURI, ALocalName, false)->GetNodeValue();
}

void TKvDOMElement::SetAttributeNS(const String& ANamespaceURI, const String& ALocalName, const String& AValue) {
  // Creates the attribute when needed and declares the URI if its prefix does not stand for it
  // yet.
  AttributeByName(ANamespaceURI, ALocalName, true)->SetNodeValue(AValue);
}

void TKvDOMElement::RemoveAttribute(TKvDOMAttribute* AAttribute) { RemoveChild(AAttribute); }

void TKvDOMElement::RemoveAttribute(const String& AAttribName) {
  // A missing attribute is passed over in silence; the overload by URI raises.
  if (TKvDOMAttribute* LAttr = AttributeByName(AAttribName, {soQualifiedName})) RemoveChild(LAttr);
}

void TKvDOMElement::RemoveAttribute(const String& ANamespaceURI, const String& ALocalName) {
  RemoveChild(AttributeByName(ANamespaceURI, ALocalName));
}

// ---------------------------------------------------------------------------
// Child access

TKvDOMElement* TKvDOMElement::InsertElement(const String& ATagName, TKvDOMPosition APosition,
                                            TKvDOMElement* ARefChild) {
  // The element is named before it is attached, so attaching can resolve its prefix in the new
  // scope.
  auto* r = New<TKvDOMElement>();
  r->SetQualifiedName(ATagName);
  try {
    AddChild(r, ARefChild, APosition);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMElement* TKvDOMElement::InsertElement(const String& ANamespaceURI, const String& AQualifiedName,
                                            TKvDOMPosition APosition, TKvDOMElement* ARefChild) {
  auto* r = New<TKvDOMElement>();
  r->SetQualifiedName(AQualifiedName);
  // Still without a parent, the element just remembers the URI; attaching it then binds to a
  // declaration in scope or adds one.
  r->SetNamespaceURI(ANamespaceURI);
  try {
    AddChild(r, ARefChild, APosition);
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMElement* TKvDOMElement::AddElement(const String& ATagName) { return InsertElement(ATagName, rdpLast, nullptr); }

TKvDOMElement* TKvDOMElement::AddElement(const String& ANamespaceURI, const String& AQualifiedName) {
  return InsertElement(ANamespaceURI, AQualifiedName, rdpLast, nullptr);
}

namespace {

// The shared body of the text, CDATA and comment methods. The value is set after attaching, when
// the parent owns the node, so freeing it here is right only if AddChild itself fails.
template <class T>
T* InsertValueNode(TKvDOMElement* AParent, const String& AValue, TKvDOMPosition APosition, TKvDOMNode* ARefChild) {
  auto* r = New<T>();
  try {
    AParent->AddChild(r, ARefChild, APosition);
  } catch (...) {
    r->Free();
    throw;
  }
  r->SetNodeValue(AValue);
  return r;
}

}  // namespace

TKvDOMText* TKvDOMElement::AddText(const String& AValue) {
  return InsertValueNode<TKvDOMText>(this, AValue, rdpLast, nullptr);
}
TKvDOMCDATA* TKvDOMElement::AddCDATA(const String& AValue) {
  return InsertValueNode<TKvDOMCDATA>(this, AValue, rdpLast, nullptr);
}
TKvDOMComment* TKvDOMElement::AddComment(const String& AComment) {
  return InsertValueNode<TKvDOMComment>(this, AComment, rdpLast, nullptr);
}
TKvDOMText* TKvDOMElement::InsertText(const String& AValue, TKvDOMPosition APosition, TKvDOMNode* ARefChild) {
  return InsertValueNode<TKvDOMText>(this, AValue, APosition, ARefChild);
}
TKvDOMCDATA* TKvDOMElement::InsertCDATA(const String& AValue, TKvDOMPosition APosition, TKvDOMNode* ARefChild) {
  return InsertValueNode<TKvDOMCDATA>(this, AValue, APosition, ARefChild);
}
TKvDOMComment* TKvDOMElement::InsertComment(const String& AComment, TKvDOMPosition APosition,
                                            TKvDOMNode* ARefChild) {
  return InsertValueNode<TKvDOMComment>(this, AComment, APosition, ARefChild);
}

TKvDOMElement* TKvDOMElement::FindElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const {
  return static_cast<TKvDOMElement*>(FindChild(ckElement, ANodeName, ASelectOptions));
}

TKvDOMElement* TKvDOMElement::FindElement(const String& ANamespaceURI, const String& ALocalName) const {
  return static_cast<TKvDOMElement*>(FindChild(ckElement, ANamespaceURI, ALocalName));
}

TKvDOMElement* TKvDOMElement::ElementByName(const String& ANodeName, TKvDOMSelectOptions ASelectOptions,
                                            TKvDOMNodeClass ANodeClass) {
  // Checked before the search, and a null class then stands for the plain element.
  CheckNodeClass(ANodeClass, TKvDOMElement::StaticClass());
  TKvDOMNode* r =
      LookupByName(ckElement, ANodeName, ASelectOptions, ANodeClass ? ANodeClass : TKvDOMElement::StaticClass());
  return static_cast<TKvDOMElement*>(r);
}

TKvDOMElement* TKvDOMElement::ElementByName(const String& ANamespaceURI, const String& ALocalName,
                                            TKvDOMSelectCheckOption ACheckOption) {
  // ACheckOption decides about a missing element: nullptr, an exception, or a new child in the
  // namespace.
  return static_cast<TKvDOMElement*>(LookupByNS(ckElement, ANamespaceURI, ALocalName, ACheckOption));
}

TKvDOMElement* TKvDOMElement::ElementByName(const String& ANamespaceURI, const String& AQualifiedName,
                                            bool ACreateWhenNotFound) {
  return static_cast<TKvDOMElement*>(
      LookupByQName(ckElement, ANamespaceURI, AQualifiedName, ACreateWhenNotFound, TKvDOMElement::StaticClass()));
}

bool TKvDOMElement::HasChildElement(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const {
  return FindElement(ANodeName, ASelectOptions) != nullptr;
}

bool TKvDOMElement::HasChildElement(const String& ANamespaceURI, const String& AQualifiedName) const {
  return FindElement(ANamespaceURI, AQualifiedName) != nullptr;
}

TKvDOMElement* TKvDOMElement::FirstElement() const {
  return static_cast<TKvDOMElement*>(ChildOfKind(ckElement, false));
}

TKvDOMElement* TKvDOMElement::LastElement() const {
  return static_cast<TKvDOMElement*>(ChildOfKind(ckElement, true));
}

// Gives nullptr for a root element, whose parent is the document.
TKvDOMElement* TKvDOMElement::ParentElement() const { return AsElement(ParentNode()); }

TKvDOMElement* TKvDOMElement::NextElement() const {
  TKvDOMElement* LParent = ParentElement();
  if (!LParent) return nullptr;
  const TKvDOMNodes& LSiblings = LParent->FChildren;
  Integer i = SiblingIndex();
  // A parent that does not list this element means a broken tree, so this is an error and not the
  // end of the walk.
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  // Skips siblings that are not elements. The place found is noted on the sibling, so the next
  // step of a walk need not search for it.
  for (size_t k = static_cast<size_t>(i) + 1; k < LSiblings.size(); ++k)
    if (LSiblings[k]->NodeType() == ntElement) return static_cast<TKvDOMElement*>(NoteSibling(LSiblings[k], k));
  return nullptr;
}

TKvDOMElement* TKvDOMElement::PreviousElement() const {
  TKvDOMElement* LParent = ParentElement();
  if (!LParent) return nullptr;
  const TKvDOMNodes& LSiblings = LParent->FChildren;
  Integer i = SiblingIndex();
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  // The decrement in the test starts the walk at i - 1, and for the first child the loop does not
  // run.
  for (size_t k = static_cast<size_t>(i); k-- > 0;)
    if (LSiblings[k]->NodeType() == ntElement) return static_cast<TKvDOMElement*>(NoteSibling(LSiblings[k], k));
  return nullptr;
}

void TKvDOMElement::RemoveElement(TKvDOMElement* AElement) { RemoveChild(AElement); }

void TKvDOMElement::RemoveElement(const String& AElementName) {
  // A missing element is no error here, while the overload by URI raises.
  if (TKvDOMElement* LElement = FindElement(AElementName, {soQualifiedName})) RemoveChild(LElement);
}

void TKvDOMElement::RemoveElement(const String& ANamespaceURI, const String& ALocalName) {
  RemoveChild(ElementByName(ANamespaceURI, ALocalName, coRaise));
}

void TKvDOMElement::CollectByName(TKvDOMElementList* AList, const String& APrefix, const String& ALocalName,
                                  bool ARecursive) {
  // Tests this element first and its descendants after it, so the list is in document order and
  // may contain the element itself. Without ARecursive nothing but this element is tested.
  TKvXPathCollationClass LCollation = GetCollation();
  if (LCollation->SameText(Prefix(), APrefix) && LCollation->SameText(LocalName(), ALocalName))
    AList->FList.push_back(this);
  if (!ARecursive) return;
  for (TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() == ntElement)
      static_cast<TKvDOMElement*>(LChild)->CollectByName(AList, APrefix, ALocalName, true);
}

void TKvDOMElement::CollectByNS(TKvDOMElementList* AList, const String& ANamespaceURI, const String& ALocalName,
                                bool ARecursive) {
  TKvXPathCollationClass LCollation = GetCollation();
  // An element in no namespace has the empty URI and is found by asking for that.
  if (LCollation->SameText(GetNamespaceURI(), ANamespaceURI) && LCollation->SameText(LocalName(), ALocalName))
    AList->FList.push_back(this);
  if (!ARecursive) return;
  for (TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() == ntElement)
      static_cast<TKvDOMElement*>(LChild)->CollectByNS(AList, ANamespaceURI, ALocalName, true);
}

TKvDOMElementList* TKvDOMElement::CreateElementList(const String& ANodeName, bool ARecursive) {
  String LPrefix, LLocalName;
  SplitQualifiedName(ANodeName, LPrefix, LLocalName);
  // The list is filled once and handed to the caller, who has to free it; it gets no parent
  // element.
  auto* r = New<TKvDOMElementList>();
  CollectByName(r, LPrefix, LLocalName, ARecursive);
  return r;
}

TKvDOMElementList* TKvDOMElement::CreateElementList(const String& ANamespaceURI, const String& ALocalName,
                                                    bool ARecursive) {
  auto* r = New<TKvDOMElementList>();
  CollectByNS(r, ANamespaceURI, ALocalName, ARecursive);
  return r;
}

// ---------------------------------------------------------------------------
// XPath collectors

void TKvDOMElement::_SelectAllChildAttributes(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                              const String& ALocalName, const String& APrefix,
                                              TKvXPathCollationClass ACollation, bool AIncludeNamespaces) {
  // Own attributes come before those of the child elements. Declarations are left out unless
  // AIncludeNamespaces is set. S is not used here, just handed down.
  for (TKvDOMNode* LNode : FChildren) {
    if (LNode->NodeType() != ntAttribute) continue;
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    if ((AIncludeNamespaces || !LAttr->IsNamespace()) && LAttr->MatchesName(ALocalName, APrefix, ACollation))
      AList->Add(LAttr);
  }
  if (!ARecursive) return;
  for (TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() == ntElement)
      LChild->_SelectAllChildAttributes(AList, true, S, ALocalName, APrefix, ACollation, AIncludeNamespaces);
}

void TKvDOMElement::_SelectAllChildElements(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                            const String& ALocalName, const String& APrefix,
                                            TKvXPathCollationClass ACollation) {
  for (TKvDOMNode* LChild : FChildren) {
    if (LChild->NodeType() != ntElement) continue;
    // An element is added before its descendants, which gives document order. Elements that do not
    // match are still searched below.
    if (LChild->MatchesName(ALocalName, APrefix, ACollation)) AList->Add(LChild);
    if (ARecursive) LChild->_SelectAllChildElements(AList, true, S, ALocalName, APrefix, ACollation);
  }
}

// ---------------------------------------------------------------------------
// The XML writer

void TKvDOMElement::_SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  // ALevel + 2 is this element's depth in the text (-1 for the first).
  CheckWrittenDepth(ALevel + 2);
  // Preserved white space turns formatting off for this element, because added line breaks and
  // indents would become part of its content.
  const bool LFormat = AFormatted && !FPreserveSpace;
  if (LFormat) {
    // The first element of a stream, or the first after a UTF-16LE mark,
    // starts without a line break.
    Int64 LPosition = AStream->Position();
    if (LPosition == 2) {
      Byte LHead[2] = {};
      AStream->Seek(Int64(0), soBeginning);
      // Two bytes may be a mark or text already written, so they are read back. Reading them from
      // the start leaves the stream at position 2 again, where writing goes on.
      AStream->ReadBuffer(LHead, 2);
      if (!(LHead[0] == 0xFF && LHead[1] == 0xFE)) WriteText(AStream, ACodePage, u"\r\n");
    } else if (LPosition > 0) {
      WriteText(AStream, ACodePage, u"\r\n");
    }
    WriteIndent(AStream, ACodePage, ALevel + 1);
  }
  const bool LPrefixed = !Prefix().empty();
  const StringView LColon = LPrefixed ? StringView(u":") : StringView();
  // Writes the start of the tag in one piece when it can; otherwise the same text goes out in
  // parts through the converting calls.
  if (!KvDOMTryWriteASCII(AStream, ACodePage, {u"<", Prefix(), LColon, LocalName()})) {
    WriteText(AStream, ACodePage, u"<");
    WriteQualifiedName(AStream, ACodePage);
  }
  // Attributes stand among the other children and may come after them, so the whole list is gone
  // through for them before the tag is closed.
  if (FAttrCount > 0)
    for (TKvDOMNode* LAttr : FChildren)
      if (LAttr->NodeType() == ntAttribute) LAttr->_SaveToStream(AStream, ACodePage, AFormatted, ALevel);
  // Closed at once only when nothing but attributes is inside: processing
  // instructions alone still open the element, so that none is lost.
  if (FChildren.size() == FAttrCount) {
    WriteText(AStream, ACodePage, u" />");
    return;
  }
  WriteText(AStream, ACodePage, u">");
  // Raised for the children and lowered again after them. ALevel is shared by reference, so
  // siblings would drift to the right without the second step.
  ++ALevel;
  for (TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() != ntAttribute) LChild->_SaveToStream(AStream, ACodePage, AFormatted, ALevel);
  --ALevel;
  // The end tag gets its own line only when child elements did. An element with text alone stays
  // on one line, so formatting adds nothing to its value.
  if (LFormat && FElemCount > 0) {
    WriteText(AStream, ACodePage, u"\r\n");
    WriteIndent(AStream, ACodePage, ALevel + 1);
  }
  if (KvDOMTryWriteASCII(AStream, ACodePage, {u"</", Prefix(), LColon, LocalName(), u">"})) return;
  WriteText(AStream, ACodePage, u"</");
  WriteQualifiedName(AStream, ACodePage);
  WriteText(AStream, ACodePage, u">");
}

}  // namespace Korvane
