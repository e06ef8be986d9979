/*
 * Presents DOM elements as typed views, driven by a table that declares their children and
 * attributes. A new view adopts the table published for its class, or builds one from the parent
 * class's declarations and its own and publishes it. Typed reads and writes then go by declaration
 * index: find the node, create it where asked or required, and convert its text. A view keeps the
 * child and array views it makes and frees them with itself. A prefix must be bound before
 * declarations that use it are made, since they resolve their names at construction.
 */
#include "uKvXMLSchema.h"

#include <algorithm>
#include <mutex>

#include "uKvXMLUtils.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvXMLSchemaInfo, u"uKvXMLSchema")

TObject* KvDOMImplementor(IInterface* AIntf) {
  // Null comes back for a null interface and for one that does not offer IKvObject. The code below
  // compares these objects to tell whether two interfaces stand for the same node.
  if (!AIntf) return nullptr;
  TIntf<IKvObject> o = KvQueryIntf<IKvObject>(AIntf);
  return o ? o->Implementor() : nullptr;
}

namespace {

// Gives -1 for a character that is no hex digit, which KvStringToGUID turns into its error.
Integer HexDigit(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// The braced form, 38 characters, digits in either case; EConvertError for
// anything else.
TGUID KvStringToGUID(const String& AText) {
  // Does not return. The TGUID result type is there so that it can stand in a return statement.
  auto bad = [&]() -> TGUID { throw EConvertError(Format(u"'%s' is not a valid GUID value", {AText})); };
  // The length is tested first, which keeps the fixed positions after it inside the text.
  if (AText.size() != 38 || AText[0] != u'{' || AText[37] != u'}' || AText[9] != u'-' || AText[14] != u'-' ||
      AText[19] != u'-' || AText[24] != u'-')
    return bad();
  // Reads ACount hex digits from APos, the highest first: "1F" gives 1 * 16 + 15 = 31. The longest
  // field has 8 digits, so v cannot overflow.
  auto field = [&](size_t APos, size_t ACount) -> uint64_t {
    uint64_t v = 0;
    for (size_t i = 0; i < ACount; ++i) {
      const Integer d = HexDigit(AText[APos + i]);
      if (d < 0) bad();
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
  };
  TGUID g{};
  g.D1 = static_cast<uint32_t>(field(1, 8));
  g.D2 = static_cast<uint16_t>(field(10, 4));
  g.D3 = static_cast<uint16_t>(field(15, 4));
  g.D4[0] = static_cast<uint8_t>(field(20, 2));
  g.D4[1] = static_cast<uint8_t>(field(22, 2));
  // The last pass, i = 5, reads characters 35 and 36, just before the closing brace at 37.
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
  return g;
}

// ---------------------------------------------------------------------------
// Prefixes of declared names

namespace {

// Prefix and namespace pairs shared by the whole process. List is read and changed under Lock.
struct TPrefixBindings {
  std::mutex Lock;
  std::vector<std::pair<String, String>> List;
};

// Never destroyed: views may be made and freed while statics go at exit.
TPrefixBindings& PrefixBindings() {
  static TPrefixBindings* const LBindings = new TPrefixBindings();
  return *LBindings;
}

}  // namespace

// Binding a prefix again replaces its namespace for names resolved from then on. Declarations
// resolved earlier keep the namespace they copied.
void KvXMLSchemaBindPrefix(const String& APrefix, const String& ANamespaceURI) {
  TPrefixBindings& b = PrefixBindings();
  std::lock_guard<std::mutex> LLock(b.Lock);
  for (auto& [p, u] : b.List)
    if (p == APrefix) {
      u = ANamespaceURI;
      return;
    }
  b.List.emplace_back(APrefix, ANamespaceURI);
}

// Splits a name at its first colon and looks the prefix up, case-sensitively: with "a" bound,
// "a:item" gives the local name "item". Without a colon or a binding the result is false and the
// output strings are left as they were.
bool KvXMLSchemaResolveName(const String& AName, String& ANamespaceURI, String& ALocalName, String& APrefix) {
  const size_t LColon = AName.find(u':');
  if (LColon == String::npos) return false;
  TPrefixBindings& b = PrefixBindings();
  std::lock_guard<std::mutex> LLock(b.Lock);
  for (const auto& [p, u] : b.List)
    if (p.size() == LColon && AName.compare(0, LColon, p) == 0) {
      ANamespaceURI = u;
      ALocalName = AName.substr(LColon + 1);
      APrefix = p;
      return true;
    }
  return false;
}

// Attributes are not resolved, as they are looked up by their full name. An empty NamespaceURI
// later tells the lookups to go by the declared name alone.
TKvXMLSchemaInfo::TKvXMLSchemaInfo(const String& AName, TKvDOMNodeType ANodeType)
    : FNodeType(ANodeType), FName(AName) {
  if (ANodeType == ntElement) KvXMLSchemaResolveName(AName, FNamespaceURI, FLocalName, FPrefix);
}

namespace {

// Whether AElement of a declared local name is the declared child: under
// the declared prefix, as a lookup by qualified name finds it (whatever a
// document binds that prefix to), or in the namespace bound to the prefix.
bool InDeclaredNamespace(const TKvDOMElement* AElement, const String& ANamespaceURI, const String& APrefix) {
  if (AElement->Prefix() == APrefix) return true;
  const TKvDOMAttribute* LBinding = AElement->Namespace();
  if (!LBinding) return false;
  const StringView LStored = LBinding->StoredValue();
  // The stored value is still escaped. Without an "&" it equals the decoded one and can be
  // compared in place, with no string made.
  if (LStored.find(u'&') == StringView::npos) return LStored == StringView(ANamespaceURI);
  return LBinding->GetNodeValue() == ANamespaceURI;
}

// The same test for an element known by its interface.
bool InDeclaredNamespace(IKvDOMElement* AElement, const String& ANamespaceURI, const String& APrefix) {
  return AElement->GetPrefix() == APrefix || AElement->GetNamespaceURI() == ANamespaceURI;
}

// The declared child element of AParent (the last, as a lookup by name finds it).
TKvDOMElement* FindDeclared(const TKvDOMElement* AParent, const TKvXMLSchemaInfo* AInfo) {
  // No namespace was resolved for this declaration, so the declared name is all there is to go by.
  if (AInfo->NamespaceURI().empty()) return AParent->FindElement(AInfo->Name(), TKvDOMSelectOptions{});
  const TKvDOMNodes& LChildren = AParent->Children();
  // The node type is tested before the cast, because text and comments are in the same child list.
  for (auto it = LChildren.rbegin(); it != LChildren.rend(); ++it)
    if ((*it)->NodeType() == ntElement && (*it)->LocalName() == AInfo->LocalName() &&
        InDeclaredNamespace(static_cast<const TKvDOMElement*>(*it), AInfo->NamespaceURI(), AInfo->Prefix()))
      return static_cast<TKvDOMElement*>(*it);
  return nullptr;
}

// Tries the declared name first, then namespace and local name, so a child written under another
// prefix is found too. The result is null if neither finds one.
TIntf<IKvDOMElement> FindDeclared(IKvDOMElement* AParent, const TKvXMLSchemaInfo* AInfo) {
  const TKvDOMSelectOptions LNone{};
  TIntf<IKvDOMElement> e = AParent->ElementByName(AInfo->Name(), LNone);
  if (e || AInfo->NamespaceURI().empty()) return e;
  return AParent->FindElement(AInfo->NamespaceURI(), AInfo->LocalName());
}

// A new child element of a declared name: under the prefix AParent binds to
// the declared namespace where that is another than the declared prefix
// (or the default namespace), else under the declared name.
TIntf<IKvDOMElement> InsertDeclared(IKvDOMElement* AParent, const String& AName, const String& ANamespaceURI,
                                    const String& ALocalName, const String& APrefix, TKvDOMPosition APosition,
                                    IKvDOMElement* ARefChild) {
  if (!ANamespaceURI.empty()) {
    String LPrefix;
    bool LBound = false;
    // The parent's own prefix is preferred to one found among its namespace declarations.
    if (AParent->GetNamespaceURI() == ANamespaceURI) {
      LPrefix = AParent->GetPrefix();
      LBound = true;
    } else if (TIntf<IKvDOMAttrList> LScope = AParent->GetNamespaces()) {
      if (TIntf<IKvDOMAttribute> LDeclaration = LScope->FindNamespace(ANamespaceURI)) {
        LPrefix = LDeclaration->NamespacePrefix();
        LBound = true;
      }
    }
    // With "a:item" declared and the namespace bound to "b" here, the child becomes "b:item";
    // bound as the default namespace, it becomes "item". If the prefixes agree or no binding was
    // found, the declared name below serves.
    if (LBound && LPrefix != APrefix)
      return AParent->InsertElement(ANamespaceURI, LPrefix.empty() ? ALocalName : LPrefix + u":" + ALocalName,
                                    APosition, ARefChild);
  }
  return AParent->InsertElement(AName, APosition, ARefChild);
}

}  // namespace

// ---------------------------------------------------------------------------

TKvXMLSchemaTable::~TKvXMLSchemaTable() {
  // Entries before FOwnedFrom are left alone: a table made as a copy of another lists declarations
  // that are not its own to free.
  for (size_t i = FOwnedFrom; i < FList.size(); ++i) FList[i]->Free();
}

namespace {

// Never destroyed: an element may outlive the statics at exit.
const TKvXMLSchemaTable* NoDeclarations() {
  static const TKvXMLSchemaTable* const LTable = new TKvXMLSchemaTable();
  return LTable;
}

}  // namespace

KV_CLASS_REFERENCE_DEFINITION(TKvXMLSchemaElement, u"uKvXMLSchema")
KV_CLASS_REFERENCE_DEFINITION(TKvXMLSchemaArrayCore, u"uKvXMLSchema")

TKvXMLSchemaElement::TKvXMLSchemaElement(IKvDOMElement* ADOMElement)
    : FDOMElement(ADOMElement), FTable(NoDeclarations()) {
  // Only the element class itself: a subclass may answer its lookups or
  // values otherwise than the interface says.
  TObject* LImpl = KvDOMImplementor(ADOMElement);
  // FNative selects the direct path over the DOM's own nodes. Views without it read through the
  // interfaces.
  if (LImpl && LImpl->ClassType() == TKvDOMElement::StaticClass()) FNative = static_cast<TKvDOMElement*>(LImpl);
}

// FTable is not deleted, since it may be shared. FOwnTable is null once its table has been
// published, so the delete then does nothing.
TKvXMLSchemaElement::~TKvXMLSchemaElement() {
  FreeArrayElements();
  FreeSubElements();
  delete FOwnTable;
}

// Starts from the object's actual class. The inherited AfterConstruction is reached through
// EndConstruction, once on whichever path the declaring takes.
void TKvXMLSchemaElement::AfterConstruction() { DeclareClassChildren(ClassType()); }

void TKvXMLSchemaElement::EndConstruction() { TKvObjectEx::AfterConstruction(); }

// Works from the base class down. If B derives from A and B has no table yet, the call for A
// adopts or builds A's table, then B's declarations go into a copy of it, which is published for
// B.
void TKvXMLSchemaElement::DeclareClassChildren(TClass AClass) {
  // The nearest class at or above AClass that declares children as data;
  // the classes between declare none of their own.
  const TClass LRoot = TKvXMLSchemaElement::StaticClass();
  const TKvXMLSchemaClassData* LData = nullptr;
  for (; AClass && AClass != LRoot; AClass = AClass->ClassParent())
    if (AClass->FData && AClass->FData->Extra) {
      LData = static_cast<const TKvXMLSchemaClassData*>(AClass->FData->Extra);
      break;
    }
  if (!LData) {
    EndConstruction();
    return;
  }
  // A published table already holds the inherited declarations, so nothing is left to add.
  if (AdoptSchemaTable(*LData->Table)) return;
  // Inherited declarations go in first and so get the lower positions, which CreateNode uses to
  // order children.
  DeclareClassChildren(AClass->ClassParent());
  AddSchemaInfos({LData->Children, LData->Count});
  // Only ever switches the setting on here, so a class that does not ask for it keeps what its
  // parent class set.
  if (LData->LastDeclarationPlaces) SetLastDeclarationPlaces(true);
  PublishSchemaTable(*LData->Table);
}

// Appends one declaration to this view's own table. AIndex is the key callers use and must be new,
// inherited declarations included; the same name may be declared under several indexes.
void TKvXMLSchemaElement::AddSchemaInfo(Integer AIndex, TKvDOMNodeType ANodeType, const String& AName,
                                        Integer AMinOccurs, Integer AMaxOccurs, bool ARequired, Integer AChoiceIdx) {
  if (FTable->Find(AIndex)) throw EListError(u"Duplicates not allowed");
  OwnTable();
  auto* si = New<TKvXMLSchemaInfo>(AName, ANodeType);
  si->FMinOccurs = AMinOccurs;
  si->FMaxOccurs = AMaxOccurs;
  si->FRequired = ARequired;
  si->FChoiceIdx = AChoiceIdx;
  // The place in declaration order, which is separate from AIndex and decides where CreateNode
  // puts the child.
  si->FPosition = static_cast<Integer>(FOwnTable->FList.size());
  si->FIndex = AIndex;
  FOwnTable->FByIndex.emplace(AIndex, si);
  FOwnTable->FList.push_back(si);
}

TKvXMLSchemaTable* TKvXMLSchemaElement::OwnTable() {
  // The first declaration of its own: the shared ones stay shared.
  if (!FOwnTable) {
    // The copy starts from the declarations known so far, and FTable moves to it so that lookups
    // find old and new ones together.
    FOwnTable = new TKvXMLSchemaTable(*FTable);
    FTable = FOwnTable;
  }
  return FOwnTable;
}

void TKvXMLSchemaElement::SetLastDeclarationPlaces(bool AValue) {
  // An unchanged value must not cost the view a table of its own.
  if (LastDeclarationPlaces() != AValue) OwnTable()->FLastDeclarationPlaces = AValue;
}

void TKvXMLSchemaElement::AddSchemaInfos(std::span<const TKvXMLSchemaDecl> ADecls) {
  for (const TKvXMLSchemaDecl& d : ADecls)
    AddSchemaInfo(d.Index, d.NodeType, d.Name, d.MinOccurs, d.MaxOccurs, d.Required, d.ChoiceIdx);
}

// Replaces the view's table by the one published in ASlot and finishes construction. On false
// nothing has changed and the caller has to declare the children itself.
bool TKvXMLSchemaElement::AdoptSchemaTable(const TKvXMLSchemaTableSlot& ASlot) {
  // A view that has declarations already would lose them by switching tables.
  if (!FTable->List().empty()) return false;
  // Acquire pairs with the release in PublishSchemaTable, so a table seen here is seen completely
  // built.
  const TKvXMLSchemaTable* t = ASlot.load(std::memory_order_acquire);
  if (!t) return false;
  // A table of its own can exist without declarations, when SetLastDeclarationPlaces made it.
  delete FOwnTable;
  FOwnTable = nullptr;
  FTable = t;
  EndConstruction();
  return true;
}

// A published table must not change or be freed, as other views use it. Clearing FOwnTable ensures
// both for this view: the destructor has nothing to delete, and a later declaration goes into a
// fresh copy.
void TKvXMLSchemaElement::PublishSchemaTable(TKvXMLSchemaTableSlot& ASlot) {
  const TKvXMLSchemaTable* LExpected = nullptr;
  // Another thread may have published first: then this instance keeps its own.
  if (ASlot.compare_exchange_strong(LExpected, FTable, std::memory_order_acq_rel) && FTable == FOwnTable)
    FOwnTable = nullptr;
}

// For callers that need a declaration: an undeclared index raises instead of giving null.
TKvXMLSchemaInfo* TKvXMLSchemaElement::SchemaInfo(Integer AIndex) const {
  TKvXMLSchemaInfo* si = FTable->Find(AIndex);
  if (!si) throw EListError(SKvInvalidSchemaIndex);
  return si;
}

// Runs the OnGetValue handler before a child is looked up, so the handler can still supply it.
// FCreating lists the declarations whose handler is running: a handler that reads the same child
// gets no second call, which would recurse without end, while other children still notify.
void TKvXMLSchemaElement::NotifyGetValue(TKvXMLSchemaInfo* AInfo) {
  if (!FOnGetValue || std::find(FCreating.begin(), FCreating.end(), AInfo) != FCreating.end()) return;
  FCreating.push_back(AInfo);
  try {
    FOnGetValue(this, AInfo);
  } catch (...) {
    FCreating.erase(std::find(FCreating.begin(), FCreating.end(), AInfo));
    throw;
  }
  // Searched for again, not kept as an iterator: the handler may touch other children, and the
  // vector may have been reallocated by their entries.
  FCreating.erase(std::find(FCreating.begin(), FCreating.end(), AInfo));
}

// Gives null for an absent node and leaves it to the caller whether to create one.
TIntf<IKvDOMNode> TKvXMLSchemaElement::LookupNode(TKvXMLSchemaInfo* AInfo) {
  const TKvDOMSelectOptions LNone{};
  if (AInfo->NodeType() == ntAttribute) {
    if (FDOMElement->HasAttribute(AInfo->Name(), LNone))
      return TIntf<IKvDOMNode>(FDOMElement->AttributeByName(AInfo->Name(), LNone));
    return TIntf<IKvDOMNode>();
  }
  return TIntf<IKvDOMNode>(FindDeclared(FDOMElement.get(), AInfo));
}

// Whether a mere read creates the node. An element with MinOccurs 1 is created even if not marked
// required; with 0 or 2 it is not. For an attribute MinOccurs does not count.
bool TKvXMLSchemaElement::CreationForced(TKvXMLSchemaInfo* AInfo) {
  return AInfo->Required() || (AInfo->NodeType() != ntAttribute && AInfo->MinOccurs() == 1);
}

// The last declaration with the same node type and name, or AInfo itself if none follows it. The
// search can start one past AInfo, since the list is in position order.
TKvXMLSchemaInfo* TKvXMLSchemaElement::LastDeclaration(TKvXMLSchemaInfo* AInfo) const {
  TKvXMLSchemaInfo* LLast = AInfo;
  const std::vector<TKvXMLSchemaInfo*>& LList = FTable->List();
  for (size_t p = static_cast<size_t>(AInfo->FPosition) + 1; p < LList.size(); ++p) {
    TKvXMLSchemaInfo* si = LList[p];
    if (si->NodeType() == AInfo->NodeType() && si->Name() == AInfo->Name()) LLast = si;
  }
  return LLast;
}

// Adds the node without checking whether one exists, so callers look first. Elements are placed by
// declaration order, not at the end: with a, b, c, d declared and a and b present, a new d finds
// no c and goes after b.
TIntf<IKvDOMNode> TKvXMLSchemaElement::CreateNode(TKvXMLSchemaInfo* AInfo) {
  // Attributes need no place among the children.
  if (AInfo->NodeType() == ntAttribute) return TIntf<IKvDOMNode>(FDOMElement->AddAttribute(AInfo->Name()));
  auto Insert = [&](TKvDOMPosition APosition, IKvDOMElement* ARefChild) {
    return TIntf<IKvDOMNode>(InsertDeclared(FDOMElement.get(), AInfo->Name(), AInfo->NamespaceURI(),
                                            AInfo->LocalName(), AInfo->Prefix(), APosition, ARefChild));
  };
  // No sibling elements, so there is no order to keep.
  if (FDOMElement->ElementCount() == 0) return Insert(rdpLast, nullptr);
  const bool LLast = LastDeclarationPlaces();
  // The name stays the same; the position to search back from becomes that of the name's last
  // declaration.
  if (LLast) AInfo = LastDeclaration(AInfo);
  // After the nearest earlier-declared sibling that is present, else first.
  for (Integer p = AInfo->FPosition - 1; p >= 0; --p) {
    TKvXMLSchemaInfo* prev = FTable->List()[static_cast<size_t>(p)];
    // Attributes share the table but give no place to insert at.
    if (prev->NodeType() != ntElement) continue;
    // In this mode a name declared several times counts at its last place, so its earlier
    // declarations are passed over.
    if (LLast && LastDeclaration(prev) != prev) continue;
    TIntf<IKvDOMElement> LRef = FindDeclared(FDOMElement.get(), prev);
    // The last of a repeated sibling, so a new child never splits a run.
    if (LRef && prev->MaxOccurs() != 1) {
      for (TIntf<IKvDOMElement> n = LRef->NextElement(); n; n = n->NextElement())
        if (n->GetQualifiedName() == LRef->GetQualifiedName()) LRef = n;
    }
    if (LRef) return Insert(rdpAfter, LRef.get());
  }
  // None of the earlier-declared siblings is there, so the new child goes before whatever elements
  // exist.
  return Insert(rdpFirst, nullptr);
}

namespace {

// The stored (escaped) form decoded onto AText.
void AppendDecoded(String& AText, StringView AStored) {
  // Without an "&" there is nothing to decode, and the text is appended without a string in
  // between.
  if (AStored.find(u'&') == StringView::npos)
    AText.append(AStored);
  else
    AText += KvXMLToStr(AStored.data(), AStored.size());
}

// The value the node's GetNodeValue gives, onto AText; false for a node of
// a class whose value is its own affair.
bool AppendNativeValue(TKvDOMNode* ANode, String& AText) {
  // Exact classes are compared, not ancestry: a subclass may compute its value differently and has
  // to be asked itself.
  const TClass LClass = ANode->ClassType();
  if (LClass == TKvDOMAttribute::StaticClass()) {
    AppendDecoded(AText, static_cast<TKvDOMAttribute*>(ANode)->StoredValue());
    return true;
  }
  if (LClass != TKvDOMElement::StaticClass()) return false;
  // As the element's own value: its text and CDATA children, in order.
  for (TKvDOMNode* n : ANode->Children()) {
    switch (n->NodeType()) {
      // Nested elements add nothing to the value.
      case ntElement:
      case ntAttribute: continue;
      default: break;
    }
    const TClass c = n->ClassType();
    if (c == TKvDOMText::StaticClass())
      AppendDecoded(AText, static_cast<TKvDOMText*>(n)->StoredValue());
    else if (c == TKvDOMCDATA::StaticClass())
      AText.append(static_cast<TKvDOMCDATA*>(n)->StoredValue());
    else if (c != TKvDOMComment::StaticClass())
      return false;
  }
  return true;
}

}  // namespace

// One buffer for each thread, reused by the typed getters. Its content lasts until the next read
// on the same thread, so a getter converts it before anything else can read.
String& TKvXMLSchemaElement::Scratch() {
  thread_local String LText;
  return LText;
}

// Reads the node's text into AText. False means the node is absent and was not created, with AText
// left empty; an existing node with empty text gives true.
bool TKvXMLSchemaElement::ReadText(Integer AIndex, bool ACreate, String& AText) {
  TKvXMLSchemaInfo* si = SchemaInfo(AIndex);
  NotifyGetValue(si);
  // Cleared after the notification, because AText may be the shared buffer and the handler may
  // have read other values through it. AppendNativeValue adds to what is there.
  AText.clear();
  if (FNative) {
    const TKvDOMSelectOptions LNone{};
    TKvDOMNode* n = si->NodeType() == ntAttribute ? static_cast<TKvDOMNode*>(FNative->FindAttribute(si->Name(), LNone))
                                                  : FindDeclared(FNative, si);
    if (n) {
      // A false result can leave part of the text in AText; the assignment replaces it.
      if (!AppendNativeValue(n, AText)) AText = n->GetNodeValue();
      return true;
    }
  } else if (TIntf<IKvDOMNode> n = LookupNode(si)) {
    AText = n->GetNodeValue();
    return true;
  }
  // A required node comes into being through the read, so reading can change the document.
  if (!ACreate && !CreationForced(si)) return false;
  AText = CreateNode(si)->GetNodeValue();
  return true;
}

// The view of a declared child. Unlike a value read, this creates an absent child whether or not
// it is required. AClass counts when a view is made; one that exists for the element is returned
// as it is.
TKvXMLSchemaElement* TKvXMLSchemaElement::ChildView(Integer AIndex, TClass AClass) {
  TKvXMLSchemaInfo* si = SchemaInfo(AIndex);
  NotifyGetValue(si);
  if (FNative && si->NodeType() == ntElement) {
    // A view made already answers without an interface to its element.
    if (TKvDOMElement* e = FindDeclared(FNative, si)) {
      for (TKvXMLSchemaElement* w : FSubElements)
        if (w->FNative == e) return w;
      return SubElement(TIntf<IKvDOMNode>(KvDOMIntf<IKvDOMElement>(e)).get(), AClass);
    }
  }
  // Reached for a child that is absent, for a declaration that is no element, and for views
  // without FNative.
  TIntf<IKvDOMNode> n = LookupNode(si);
  if (!n) n = CreateNode(si);
  return SubElement(n.get(), AClass);
}

// The result is null if the node is absent, ACreate is false and the declaration does not force
// creation.
TIntf<IKvDOMNode> TKvXMLSchemaElement::GetNodeByIndex(Integer AIndex, bool ACreate) {
  TKvXMLSchemaInfo* si = SchemaInfo(AIndex);
  NotifyGetValue(si);
  TIntf<IKvDOMNode> n = LookupNode(si);
  if (!n && (ACreate || CreationForced(si))) n = CreateNode(si);
  return n;
}

bool TKvXMLSchemaElement::GetValue(Integer AIndex, String& AValue) { return ReadText(AIndex, false, AValue); }

void TKvXMLSchemaElement::SetValue(Integer AIndex, const String& AValue) {
  // One lookup: a node that a read would create is created here too.
  TKvXMLSchemaInfo* si = SchemaInfo(AIndex);
  NotifyGetValue(si);
  TIntf<IKvDOMNode> n = LookupNode(si);
  if (!n) {
    // Setting an empty value does not add an optional node. A node that exists is still set to
    // empty below.
    if (AValue.empty() && !CreationForced(si)) return;
    n = CreateNode(si);
  }
  n->SetNodeValue(AValue);
}

// Compares the whole declared name, prefix included, in any case. The first match in declaration
// order wins, and null means none.
TKvXMLSchemaInfo* TKvXMLSchemaElement::FindSchemaInfo(const String& ANodeName) const {
  for (TKvXMLSchemaInfo* si : FTable->List())
    if (SameText(si->Name(), ANodeName)) return si;
  return nullptr;
}

namespace {

// Case-sensitive, with or without the declared prefix: a declared "a:item" matches "a:item" and
// "item" but not "b:item".
bool NameMatches(const String& ADeclared, const String& AName) {
  if (ADeclared == AName) return true;
  const size_t p = ADeclared.find(u':');
  return p != String::npos && ADeclared.compare(p + 1, String::npos, AName) == 0;
}

}  // namespace

// A pure test: it runs no handler and creates nothing, unlike the reads.
bool TKvXMLSchemaElement::HasDeclaredNode(TKvXMLSchemaInfo* AInfo) {
  if (FNative) {
    if (AInfo->NodeType() == ntAttribute) return FNative->FindAttribute(AInfo->Name(), TKvDOMSelectOptions{}) != nullptr;
    return FindDeclared(FNative, AInfo) != nullptr;
  }
  return static_cast<bool>(LookupNode(AInfo));
}

// An empty name means the element itself. The first matching declaration decides, and a node it
// forces is created even here; an undeclared name gives null.
TIntf<IKvDOMNode> TKvXMLSchemaElement::FindNode(const String& ANodeName) {
  if (ANodeName.empty()) return TIntf<IKvDOMNode>(FDOMElement);
  for (TKvXMLSchemaInfo* si : FTable->List())
    if (NameMatches(si->Name(), ANodeName)) return GetNodeByIndex(si->FIndex, false);
  return TIntf<IKvDOMNode>();
}

// As FindNode, but the node is created if absent and an undeclared name raises.
TIntf<IKvDOMNode> TKvXMLSchemaElement::GetNode(const String& ANodeName) {
  if (ANodeName.empty()) return TIntf<IKvDOMNode>(FDOMElement);
  for (TKvXMLSchemaInfo* si : FTable->List())
    if (NameMatches(si->Name(), ANodeName)) return GetNodeByIndex(si->FIndex, true);
  throw EListError(Format(SKvNodeNameNotInSchema, {ANodeName}));
}

// The name goes straight to the DOM and not through the declarations, so a child that is not
// declared can be removed too. If nothing is found, nothing happens.
void TKvXMLSchemaElement::RemoveNode(const String& ANodeName) {
  TIntf<IKvDOMNode> n = FDOMElement->SelectSingleNode(ANodeName, TKvDOMSelectOptions{soCaseInsensitive, soLocalName});
  if (n) RemoveChild(n.get());
}

// Frees the views of the node before taking the node out of the document, so none is left standing
// on a removed element.
void TKvXMLSchemaElement::RemoveChild(IKvDOMNode* ANode) {
  TObject* LImpl = KvDOMImplementor(ANode);
  // Backwards, so that erasing an entry does not move those still to be visited.
  for (size_t i = FSubElements.size(); i-- > 0;) {
    if (KvDOMImplementor(FSubElements[i]->AsElement()) != LImpl) continue;
    TKvXMLSchemaElement* w = FSubElements[i];
    FSubElements.erase(FSubElements.begin() + static_cast<std::ptrdiff_t>(i));
    w->Free();
  }
  // The node need not be a direct child: its own parent removes it, and this element does if it
  // reports none.
  TIntf<IKvDOMNode> p = ANode->ParentNode();
  (p ? p : TIntf<IKvDOMNode>(FDOMElement))->RemoveChild(ANode);
}

// The list is emptied before the first view is freed, so nothing running during the frees can find
// a view that is already gone. FreeArrayElements works the same way.
void TKvXMLSchemaElement::FreeSubElements() {
  std::vector<TKvXMLSchemaElement*> LList;
  LList.swap(FSubElements);
  for (TKvXMLSchemaElement* w : LList) w->Free();
}

void TKvXMLSchemaElement::FreeArrayElements() {
  std::unordered_map<Integer, TObject*> LViews;
  LViews.swap(FArrayElements);
  for (auto& [idx, o] : LViews) o->Free();
}

void KvClearChildNodes(IKvDOMElement* AElement) {
  // The DOM's own Clear takes the attributes (and namespace declarations) too.
  TIntf<IKvDOMNodeList> l = AElement->GetChildNodes();
  // Backwards, so a removal cannot shift the items still to come.
  for (Integer i = l->Count() - 1; i >= 0; --i) {
    TIntf<IKvDOMNode> n = l->GetItem(i);
    if (n->GetNodeType() != ntAttribute) AElement->RemoveChild(n.get());
  }
}

// The views go before the elements they present. Attributes of the element stay.
void TKvXMLSchemaElement::Clear() {
  FreeArrayElements();
  FreeSubElements();
  KvClearChildNodes(FDOMElement.get());
}

void TKvXMLSchemaElement::AssignTo(TKvObjectEx* ADest) {
  auto* d = dynamic_cast<TKvXMLSchemaElement*>(ADest);
  if (!d) {
    TKvObjectEx::AssignTo(ADest);
    return;
  }
  // Taken before the clear, because ADest may be this very view. Attributes are not part of the
  // inner XML, so those of this element are not copied.
  const String LInner = FDOMElement->GetInnerXML();
  d->Clear();
  d->FDOMElement->SetInnerXML(LInner);
}

// Finds or makes the view for a node that exists. A node that is no element, such as a declared
// attribute, raises.
TKvXMLSchemaElement* TKvXMLSchemaElement::SubElement(IKvDOMNode* ANode, TClass AClass) {
  TIntf<IKvDOMElement> e = KvQueryIntf<IKvDOMElement>(ANode);
  if (!e) throw EListError(SKvInvalidSchemaIndex);
  TObject* LImpl = KvDOMImplementor(e.get());
  // Compared by the object behind the interface, so a view is found again whichever interface its
  // element arrives through.
  for (TKvXMLSchemaElement* w : FSubElements)
    if (KvDOMImplementor(w->AsElement()) == LImpl) return w;
  TKvXMLSchemaElement* w = KvCreate<TKvXMLSchemaElement>(AClass, e.get());
  FSubElements.push_back(w);
  return w;
}

// Parses AXML and gives ADest the content and attributes of its root element. Text without a root
// leaves ADest unchanged.
void TKvXMLSchemaElement::CopyContent(IKvDOMElement* ADest, const RawByteString& AXML) {
  TKvDOMDocument* doc = TKvDOMDocument::CreateFromXML(TKvEncoding::ConvertA(AXML, CP_UTF8));
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(doc);
  TIntf<IKvDOMElement> r = d->GetRootNode();
  if (!r) return;
  ADest->SetInnerXML(r->GetInnerXML());
  TIntf<IKvDOMAttrList> LAttrs = r->GetAttributes();
  for (Integer i = 0; i < LAttrs->Count(); ++i) {
    TIntf<IKvDOMAttribute> a = LAttrs->GetAttribute(i);
    // Attributes are set one by one, and those ADest has under other names are not removed here.
    ADest->SetAttrib(a->GetQualifiedName(), a->GetNodeValue());
  }
}

// Replaces a child's content by a copy of AValue's. With null the child is left empty, and it is
// created if it was absent.
void TKvXMLSchemaElement::SetChildContent(Integer AIndex, TKvXMLSchemaElement* AValue) {
  // Checks the index first, so an undeclared one raises while the views and the document are still
  // untouched.
  SchemaInfo(AIndex);
  // The value may be one of the wrappers freed here: take its text first.
  RawByteString LXML;
  if (AValue) LXML = TKvEncoding::ConvertW(AValue->GetXML(), CP_UTF8);
  // Drops the views of every child, not just this one: pointers obtained earlier from ChildView or
  // ElementArray are invalid after this call.
  FreeSubElements();
  FreeArrayElements();
  TIntf<IKvDOMElement> e = KvQueryIntf<IKvDOMElement>(GetNodeByIndex(AIndex, true));
  if (!e) throw EListError(SKvInvalidSchemaIndex);
  KvClearChildNodes(e.get());
  if (AValue) CopyContent(e.get(), LXML);
}

// Has the array create its first item through CreateNode, which knows the declaration order. The
// array alone could not tell where among the other children its items belong.
void TKvXMLSchemaElement::AdoptArray(Integer AIndex, TKvXMLSchemaInfo* AInfo, TKvXMLSchemaArrayCore* AArray) {
  // The view lives no longer than this element (FArrayElements).
  AArray->SetFirstItemMaker([this, AInfo] { CreateNode(AInfo); });
  FArrayElements.emplace(AIndex, AArray);
}

// The array view for a declared index, made once and kept. It is made even if there are no items
// yet and adds nothing to the document.
TKvXMLSchemaArrayCore* TKvXMLSchemaElement::ElementArray(Integer AIndex, TClass AArrayClass) {
  auto it = FArrayElements.find(AIndex);
  if (it != FArrayElements.end()) {
    // Callers cast the view to AArrayClass: never hand out one of another class.
    if (it->second->ClassType() != AArrayClass) throw EInvalidCast(u"Invalid class typecast");
    return static_cast<TKvXMLSchemaArrayCore*>(it->second);
  }
  TKvXMLSchemaInfo* si = SchemaInfo(AIndex);
  TKvXMLSchemaArrayCore* a = KvCreate<TKvXMLSchemaArrayCore>(AArrayClass, FDOMElement.get(), si->Name());
  AdoptArray(AIndex, si, a);
  return a;
}

namespace {

// The local name of a declared child or attribute, for error texts.
String FieldOf(TKvXMLSchemaInfo* AInfo) {
  // "a:item" gives "item"; a name without a colon is returned whole.
  const String& n = AInfo->Name();
  const size_t c = n.find(u':');
  return c == String::npos ? n : n.substr(c + 1);
}

// The message reads like: "abc" is not a valid xs:boolean value (field "flag"). Marked noreturn so
// that a getter may end with this call.
[[noreturn]] void RaiseNotOfType(TKvXMLSchemaInfo* AInfo, const String& AText, const char16_t* AType) {
  throw EConvertError(u"\"" + AText + u"\" is not a valid " + AType + u" value (field \"" + FieldOf(AInfo) + u"\")");
}

bool IsXMLBlank(Char c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Trims blanks at both ends and leaves inner ones: for " 1 " b stops at 1 and e at 2, which gives
// "1". The result points into AText and is valid as long as that is unchanged.
StringView Collapsed(const String& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && IsXMLBlank(AText[b])) ++b;
  while (e > b && IsXMLBlank(AText[e - 1])) --e;
  return StringView(AText).substr(b, e - b);
}

}  // namespace

// An absent node gives 0 without reaching the conversion.
Int64 TKvXMLSchemaElement::GetOrdinalValue(Integer AIndex, PTypeInfo AType, TKvOrdinalFromText AFromText) {
  String& LText = Scratch();
  if (!ReadText(AIndex, false, LText)) return 0;
  try {
    return AFromText(AType, LText);
  } catch (const EConvertError& E) {
    // The text is in the message already; the field is not.
    throw EConvertError(E.Message() + u" (field \"" + FieldOf(SchemaInfo(AIndex)) + u"\")");
  }
}

void TKvXMLSchemaElement::SetOrdinalValue(Integer AIndex, PTypeInfo AType, Int64 AOrdinal, TKvOrdinalToText AToText) {
  // Creates the node first: SetValue would skip an absent optional one if the ordinal's text is
  // empty.
  GetNodeByIndex(AIndex, true);
  SetValue(AIndex, AToText(AType, AOrdinal));
}

// Access by type information: the class of the view comes from AType. The const is cast away
// because getting a child may create it and adds its view to this element's list.
TValue TKvXMLSchemaElement::ChildOfType(const void* AInstance, Integer AIndex, PTypeInfo AType) {
  auto* e = KvRtti::InstanceAs<TKvXMLSchemaElement>(AInstance);
  TObject* LChild = const_cast<TKvXMLSchemaElement*>(e)->ChildView(
      AIndex, static_cast<const TRttiInstanceType*>(AType)->MetaclassType());
  return TValue::Make(&LChild, AType);
}

// The same for array views. ElementArray raises if the index already has an array of another
// class.
TValue TKvXMLSchemaElement::ArrayOfType(const void* AInstance, Integer AIndex, PTypeInfo AType) {
  auto* e = KvRtti::InstanceAs<TKvXMLSchemaElement>(AInstance);
  TObject* LArray = const_cast<TKvXMLSchemaElement*>(e)->ElementArray(
      AIndex, static_cast<const TRttiInstanceType*>(AType)->MetaclassType());
  return TValue::Make(&LArray, AType);
}

// ---------------------------------------------------------------------------
// Array views

TKvXMLSchemaArrayCore::TKvXMLSchemaArrayCore(IKvDOMElement* AParentElement, const String& AElmName)
    : FParentElement(AParentElement), FArrayElmName(AElmName) {
  // A name that does not resolve leaves FNamespaceURI empty, and Items then lists by the plain
  // name.
  KvXMLSchemaResolveName(AElmName, FNamespaceURI, FLocalName, FPrefix);
  // As the schema element does: only the element class itself.
  TObject* LImpl = KvDOMImplementor(AParentElement);
  if (LImpl && LImpl->ClassType() == TKvDOMElement::StaticClass()) FNativeParent = static_cast<TKvDOMElement*>(LImpl);
}

TKvXMLSchemaArrayCore::~TKvXMLSchemaArrayCore() { FreeObjects(); }

// The list is rebuilt when the parent's number of child elements changes. FItemsCount is that
// number, not the number of items: 5 children with 3 matching give a list of 3 and a count of 5.
// The reference returned shows the new content after a rebuild.
const std::vector<TIntf<IKvDOMElement>>& TKvXMLSchemaArrayCore::Items() {
  const Integer n = FParentElement->ElementCount();
  if (n != FItemsCount && FNativeParent && !FNamespaceURI.empty()) {
    // The same children as the list below, found over the DOM's own nodes:
    // a page of rows would otherwise pay for a selection and an interface
    // object for every child it passes.
    FItems.clear();
    for (TKvDOMNode* c : FNativeParent->Children())
      if (c->NodeType() == ntElement && c->LocalName() == FLocalName &&
          InDeclaredNamespace(static_cast<const TKvDOMElement*>(c), FNamespaceURI, FPrefix))
        FItems.push_back(KvDOMIntf<IKvDOMElement>(c));
    // Set after the list is complete, so a rebuild that raises is done again by the next call.
    FItemsCount = n;
  } else if (n != FItemsCount) {
    FItems.clear();
    // A bound prefix: the children of that local name in its namespace, under any prefix.
    TIntf<IKvDOMElementList> l =
        FNamespaceURI.empty() ? FParentElement->CreateElementList(FArrayElmName, TKvDOMSelectOptions{})
                              : FParentElement->CreateElementList(FLocalName, TKvDOMSelectOptions{soLocalName, soCaseSensitive});
    const Integer c = l->Count();
    FItems.reserve(static_cast<size_t>(c));
    for (Integer i = 0; i < c; ++i) {
      TIntf<IKvDOMElement> e = l->GetElement(Variant(i));
      // The list above was chosen by local name, so elements from other namespaces still have to
      // be dropped.
      if (FNamespaceURI.empty() || InDeclaredNamespace(e.get(), FNamespaceURI, FPrefix)) FItems.push_back(e);
    }
    FItemsCount = n;
  }
  return FItems;
}

// Tells whether ANode is one of the items without building the list. No value means it cannot be
// told this way, because the parent is not native or no namespace was resolved.
std::optional<bool> TKvXMLSchemaArrayCore::ListsNative(const TKvDOMElement* ANode) const {
  if (!FNativeParent || FNamespaceURI.empty()) return std::nullopt;
  // The test Items() applies to each child.
  return ANode && ANode->ParentNode() == FNativeParent && ANode->NodeType() == ntElement &&
         ANode->LocalName() == FLocalName && InDeclaredNamespace(ANode, FNamespaceURI, FPrefix);
}

Integer TKvXMLSchemaArrayCore::Count() { return static_cast<Integer>(Items().size()); }

// Returns the index of the new item, which is the count from before. A first item is placed by the
// maker if there is one, else last in the parent; later items go right after the last item, so
// they stay together.
Integer TKvXMLSchemaArrayCore::AddNode() {
  const std::vector<TIntf<IKvDOMElement>>& l = Items();
  const Integer n = static_cast<Integer>(l.size());
  if (n == 0 && FFirstItemMaker)
    FFirstItemMaker();
  else
    InsertDeclared(FParentElement.get(), FArrayElmName, FNamespaceURI, FLocalName, FPrefix, n == 0 ? rdpLast : rdpAfter,
                   n == 0 ? nullptr : l[static_cast<size_t>(n - 1)].get());
  return n;
}

// Valid indexes run from 0 to the count less one; others raise, so callers need no check of their
// own.
TIntf<IKvDOMElement> TKvXMLSchemaArrayCore::ItemElement(Integer AIdx) {
  const std::vector<TIntf<IKvDOMElement>>& l = Items();
  if (AIdx < 0 || AIdx >= static_cast<Integer>(l.size())) throw EListError(Format(SListIndexError, {AIdx}));
  return l[static_cast<size_t>(AIdx)];
}

String TKvXMLSchemaArrayCore::ItemText(Integer AIdx) { return ItemElement(AIdx)->GetNodeValue(); }

// Views are kept by item index and made on first use. AClass matters for a new view alone.
TObject* TKvXMLSchemaArrayCore::ObjectItem(Integer AIdx, TClass AClass) {
  auto it = FObjects.find(AIdx);
  if (it != FObjects.end()) return it->second;
  TIntf<IKvDOMElement> e = ItemElement(AIdx);
  TObject* v = KvCreate<TKvXMLSchemaElement>(AClass, e.get());
  FObjects.emplace(AIdx, v);
  return v;
}

void TKvXMLSchemaArrayCore::Delete(Integer AIdx) {
  // Raises for a bad index before anything has been freed.
  TIntf<IKvDOMElement> e = ItemElement(AIdx);
  auto it = FObjects.find(AIdx);
  if (it != FObjects.end()) {
    it->second->Free();
    FObjects.erase(it);
  }
  std::map<Integer, TObject*> LMoved;
  // Views behind the deleted item move down by one so that they stay with their elements: after
  // deleting item 1, views 0, 2 and 3 become 0, 1 and 2.
  for (auto& [k, v] : FObjects) LMoved.emplace(k > AIdx ? k - 1 : k, v);
  FObjects.swap(LMoved);
  // Its own parent: the view lists direct children only.
  TIntf<IKvDOMElement> p = e->ParentElement();
  // The parent now has one child element fewer, which makes the next Items call rebuild its list.
  p->RemoveElement(e.get());
}

void TKvXMLSchemaArrayCore::FreeObjects() {
  std::map<Integer, TObject*> LObjects;
  LObjects.swap(FObjects);
  for (auto& [k, v] : LObjects) v->Free();
}

// Removes the listed items and their views; other children of the parent stay.
void TKvXMLSchemaArrayCore::Clear() {
  FreeObjects();
  // A copy, not the reference: it holds the elements and stays the same even if Items rebuilds its
  // list during the removals.
  const std::vector<TIntf<IKvDOMElement>> l = Items();
  for (size_t i = l.size(); i-- > 0;) FParentElement->RemoveElement(l[i].get());
}

// ---------------------------------------------------------------------------
// Typed accessors

namespace {

// The text of the node, or false when it is absent.
bool Text(TKvXMLSchemaElement* AElement, Integer AIndex, String& AText) { return AElement->GetValue(AIndex, AText); }

}  // namespace

// The text goes through this thread's buffer: a value read again allocates nothing.
#define KV_SCHEMA_PAIR(Kind, Type, ToValue, ToText)                  \
  Type TKvXMLSchemaElement::Get##Kind##Value(Integer AIndex) const { \
    String& s = Scratch();                                           \
    if (!Text(Self(), AIndex, s)) return Type{};                     \
    return ToValue;                                                  \
  }                                                                  \
  void TKvXMLSchemaElement::Set##Kind##Value(Integer AIndex, Type AValue) { SetValue(AIndex, ToText); }

// A getter and a setter for each type, alike but for the conversions. An absent node reads as the
// type's zero value, while a node that exists hands its text to the conversion even if it is
// empty.
KV_SCHEMA_PAIR(Byte, Byte, KvXMLToByte(s), KvByteToXML(AValue))
KV_SCHEMA_PAIR(Short, int16_t, KvXMLToSmallint(s), KvIntToXML(AValue))
KV_SCHEMA_PAIR(Int, Integer, KvXMLToInt(s), KvIntToXML(AValue))
KV_SCHEMA_PAIR(Long, Int64, KvXMLToInt64(s), KvInt64ToXML(AValue))
KV_SCHEMA_PAIR(UnsignedShort, Word, KvXMLToWord(s), KvWordToXML(AValue))
KV_SCHEMA_PAIR(UnsignedInt, Cardinal, KvXMLToLongword(s), KvLongWordToXML(AValue))
KV_SCHEMA_PAIR(UnsignedLong, UInt64, KvXMLToUInt64(s), KvUInt64ToXML(AValue))
KV_SCHEMA_PAIR(Date, TDateTime, KvXMLToDate(s), KvDateToXML(AValue, tzfNA))
KV_SCHEMA_PAIR(Time, TDateTime, KvXMLToTime(s, tzfNA), KvTimeToXML(AValue, tzfNA))
KV_SCHEMA_PAIR(TimeInstant, TDateTime, KvXMLToDateTime(s, tzfNA), KvDateTimeToXML(AValue, tzfNA))
void TKvXMLSchemaElement::SetDatetimeValue(Integer AIndex, TDateTime AValue) {
  SetValue(AIndex, KvDateTimeToXML(AValue, tzfUTC));
}

// "" (a child made by a read) gives 0; any other text must be an xs:dateTime.
TDateTime TKvXMLSchemaElement::GetDatetimeValue(Integer AIndex) const {
  String& s = Scratch();
  if (!Text(Self(), AIndex, s)) return TDateTime{};
  // Trimmed in the buffer: a read allocates nothing.
  const StringView v = Collapsed(s);
  if (v.size() != s.size()) {
    // The offset is taken while v still points into the untouched buffer. The tail goes first so
    // that b stays right: for "  x " b is 2 and n is 1, so erasing from 3 and then the first 2
    // leaves "x".
    const size_t b = static_cast<size_t>(v.data() - s.data()), n = v.size();
    s.erase(b + n);
    s.erase(0, b);
  }
  // A plain "0" counts as no date as well, and is let through before the format test that would
  // refuse it.
  if (s.empty() || s == u"0") return TDateTime{};
  if (!KvIsXMLDateTime(s)) RaiseNotOfType(SchemaInfo(AIndex), s, u"xs:dateTime");
  try {
    return KvXMLToDateTime(s, tzfNA);
  } catch (const Exception&) {
    // Text of the right form can still fail to convert; it gets the same error, which names the
    // field.
    RaiseNotOfType(SchemaInfo(AIndex), s, u"xs:dateTime");
  }
}
KV_SCHEMA_PAIR(Float, double, KvXMLToDouble(s), KvDoubleToXML(AValue))
KV_SCHEMA_PAIR(Double, Extended, KvXMLToExtended(s), KvExtToXML(AValue))
void TKvXMLSchemaElement::SetBooleanValue(Integer AIndex, bool AValue) { SetValue(AIndex, KvBoolToXML(AValue)); }

// "" (a child made by a read) gives false; otherwise only the four texts of
// xs:boolean are taken (true and false in any case): anything else raises
// rather than reading false.
bool TKvXMLSchemaElement::GetBooleanValue(Integer AIndex) const {
  String& s = Scratch();
  if (!Text(Self(), AIndex, s)) return false;
  const StringView v = Collapsed(s);
  // An absent node has already given false above; text of blanks alone does so here.
  if (v.empty() || v == u"0" || SameText(v, u"false")) return false;
  if (v == u"1" || SameText(v, u"true")) return true;
  RaiseNotOfType(SchemaInfo(AIndex), String(v), u"xs:boolean");
}

#undef KV_SCHEMA_PAIR

String TKvXMLSchemaElement::GetStringValue(Integer AIndex) const {
  // A string of its own and not the shared buffer, since it is handed to the caller. An absent
  // node gives an empty one.
  String s;
  Text(Self(), AIndex, s);
  return s;
}

void TKvXMLSchemaElement::SetStringValue(Integer AIndex, const String& AValue) { SetValue(AIndex, AValue); }

// Returns the node's text as UTF-8 bytes. No Base64 is decoded here, nor encoded in the setter.
RawByteString TKvXMLSchemaElement::GetBase64binaryValue(Integer AIndex) const {
  String& s = Scratch();
  if (!Text(Self(), AIndex, s)) return RawByteString();
  return TKvEncoding::ConvertW(s, CP_UTF8);
}

void TKvXMLSchemaElement::SetBase64binaryValue(Integer AIndex, const RawByteString& AValue) {
  // Bytes marked as UTF-8 are converted as such, and those of any other code page by the system's
  // ANSI code page.
  SetValue(AIndex, TKvEncoding::ConvertA(AValue, AValue.CodePage() == CP_UTF8 ? CP_UTF8 : CP_ACP));
}

TGUID TKvXMLSchemaElement::GetGuidValue(Integer AIndex) const {
  String& s = Scratch();
  // Empty as a child the read itself creates (MinOccurs 1): the empty value.
  if (!Text(Self(), AIndex, s) || s.empty()) return TGUID{};
  // The schema's form has no braces; a braced text is taken too.
  if (s.size() == 36 && s[0] != u'{') return KvStringToGUID(u"{" + s + u"}");
  // Anything but 36 characters without a brace goes on as it is: the braced form of 38 is read,
  // the rest raises EConvertError.
  return KvStringToGUID(s);
}

// Without braces: the GUID pattern of the schemas refuses them.
void TKvXMLSchemaElement::SetGuidValue(Integer AIndex, const TGUID& AValue) {
  // Skips the opening brace and keeps the 36 characters before the closing one, the length
  // GetGuidValue puts braces around when reading.
  SetValue(AIndex, AValue.ToString().substr(1, 36));
}

KV_XML_SCHEMA_SIMPLE_ACCESSORS(KV_XML_SCHEMA_ACCESSOR_INSTANCES)
template TKvConstructorFn KvRtti::FindDataConstructor<TKvXMLSchemaElement, IKvDOMElement*>(const TKvClassData&,
                                                                                          const std::type_info&);
// The argument lists here follow the constructors of the two views: an element alone, or an
// element and the name of the items. A changed constructor needs these changed with it.
template TKvConstructorFn KvRtti::FindDataConstructor<TKvXMLSchemaArrayCore, IKvDOMElement*, const String&>(
    const TKvClassData&, const std::type_info&);
template TKvXMLSchemaElement* KvRtti::MakeDataInstance<TKvXMLSchemaElement, IKvDOMElement*>(
    size_t, TKvXMLSchemaElement* (*)(void*, IKvDOMElement*), IKvDOMElement*);
template TKvXMLSchemaArrayCore* KvRtti::MakeDataInstance<TKvXMLSchemaArrayCore, IKvDOMElement*, const String&>(
    size_t, TKvXMLSchemaArrayCore* (*)(void*, IKvDOMElement*, const String&), IKvDOMElement*, const String&);
template class TKvXMLSchemaElementArray<String>;
template class TKvXMLSchemaSimpleContentElement<String>;
KV_XML_SCHEMA_SIMPLE_TYPES(KV_XML_SCHEMA_TYPE_INSTANCE)

}  // namespace Korvane
