// The spine of the DOM: objects and their interface companions, node lists,
// the generic node and the document's part in them.
#include "uKvXMLDOM.h"
#include "uKvXMLDOM_Private.h"

#include <algorithm>

#include <cstring>
#include <memory>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "uKvSAX.h"
#include "uKvTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvDOMObject, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMObjectImpl, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMObjectList, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMNodeListBase, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMNodeListBaseEnumerator, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMNodeList, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMElementList, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMElementListEnumerator, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMAttrList, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMNode, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMCharacterData, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMText, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMBinaryText, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMComment, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMCDATA, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMProcessingInstruction, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMAttribute, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMElement, u"uKvXMLDOM")
KV_CLASS_REFERENCE_DEFINITION(TKvDOMDocument, u"uKvXMLDOM")

const char16_t* const KvDOMNodeTypes[13] = {u"Unknown", u"Element", u"Attribute",
                                            u"Text", u"CDATA", u"EntityRef",
                                            u"Entity", u"ProcessingInstruction", u"Comment",
                                            u"Document", u"DocumentType", u"DocumentFragment",
                                            u"Notation"};

namespace {

// Holds an internal reference to a node for the length of an operation
// that may release the node's last interface reference midway.
class TKeepAlive {
 public:
  explicit TKeepAlive(TKvDOMObject* AObject) : FObject(AObject && AObject->DOMImpl() ? AObject : nullptr) {
    if (FObject) FObject->DOMImpl()->TKvObject::_AddRef();
  }
  ~TKeepAlive() {
    if (FObject) FObject->DOMImpl()->_Release();
  }
  TKeepAlive(const TKeepAlive&) = delete;
  TKeepAlive& operator=(const TKeepAlive&) = delete;

 private:
  TKvDOMObject* FObject;
};

}  // namespace

// ---------------------------------------------------------------------------
// TKvDOMName

const String& TKvDOMName::Empty() {
  static const String cEmpty;
  return cEmpty;
}

const String& TKvDOMNodeSide::Empty() {
  static const String cEmpty;
  return cEmpty;
}

void TKvDOMName::Release() {
  if (FData && FData->Refs.load(std::memory_order_relaxed) >= 0 &&
      FData->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete FData;
  FData = nullptr;
}

void TKvDOMName::Set(const String* APrefix, const String* ALocalName) {
  // A node's steps often set its name's own part again: known without a compare.
  if ((!APrefix || APrefix == &Prefix() || *APrefix == Prefix()) &&
      (!ALocalName || ALocalName == &LocalName() || *ALocalName == LocalName()))
    return;
  if (FData && FData->Refs.load(std::memory_order_acquire) == 1) {
    if (APrefix) FData->Prefix = *APrefix;
    if (ALocalName) FData->LocalName = *ALocalName;
    return;
  }
  auto* LData = new TData(APrefix ? *APrefix : Prefix(), ALocalName ? *ALocalName : LocalName());
  Release();
  FData = LData;
}

// ---------------------------------------------------------------------------
// TKvDOMObject

TKvDOMObject::~TKvDOMObject() {
  if (TKvDOMObjectImpl* LImpl = std::exchange(FDOMImpl, nullptr)) {
    LImpl->FDOMObject = nullptr;
    delete LImpl;
  }
  // Last (the companion's delete may free other nodes): only trivial
  // destructors run between here and the node's delete.
  if (FInPages) TKvLoadAccess::Releasing();
}

bool TKvDOMObject::ImplSupports(const TGUID& AIID) const {
  return AIID == IInterface::IID || AIID == IKvObject::IID;
}

HRESULT TKvDOMObject::QueryInterface(const TGUID& AIID, void** AObj) {
  if (!FDOMImpl) {
    if (FDestroying || !ImplSupports(AIID)) {
      *AObj = nullptr;
      return E_NOINTERFACE;
    }
    MakeImpl();
  }
  FDOMImpl->FExternal = true;
  HRESULT r = FDOMImpl->QueryInterface(AIID, AObj);
  if (r == E_NOINTERFACE) r = TKvObject::QueryInterface(AIID, AObj);
  return r;
}

int32_t TKvDOMObject::_AddRef() {
  if (!FDOMImpl) MakeImpl();
  FDOMImpl->FExternal = true;
  return FDOMImpl->TKvObject::_AddRef();
}

void TKvDOMObject::AddInternalRef() {
  if (!FDOMImpl) MakeImpl();
  FDOMImpl->TKvObject::_AddRef();
}

void TKvDOMObject::MakeImpl() {
  // The ancestors' companions first, from the top: each takes a reference
  // to its owner's parent, which then has one already, so that a node as
  // deep as a tree built through the API may be needs no recursion.
  if (FParent && !FParent->FDOMImpl) {
    // Most lines are short: they wait in room of the call's own, and only
    // the part of a long one above its first cFew waits in a vector.
    constexpr size_t cFew = 16;
    TKvDOMObject* LFew[cFew];
    size_t LCount = 0;
    std::vector<TKvDOMObject*> LHigher;
    for (TKvDOMObject* p = FParent; p && !p->FDOMImpl; p = p->FParent) {
      if (LCount < cFew)
        LFew[LCount++] = p;
      else
        LHigher.push_back(p);
    }
    for (auto it = LHigher.rbegin(); it != LHigher.rend(); ++it) (*it)->SetDOMImpl((*it)->CreateDOMImpl(*it));
    while (LCount > 0) {
      TKvDOMObject* p = LFew[--LCount];
      p->SetDOMImpl(p->CreateDOMImpl(p));
    }
  }
  SetDOMImpl(CreateDOMImpl(this));
}

int32_t TKvDOMObject::_Release() {
  if (!FDOMImpl) throw Exception(_cKvDOMNoInterfaces);
  return FDOMImpl->_Release();
}

void TKvDOMObject::BeforeDestruction() {
  FDestroying = true;
  TKvObject::BeforeDestruction();
}

bool TKvDOMObject::CanAutoDestroy() {
  if (FParent && !FParent->FDestroying) return false;
  if (RefCount() != 0) return false;
  return !FDestroying;
}

TKvXPathCollationClass TKvDOMObject::GetCollation() const {
  return FDOMDocument ? FDOMDocument->GetCollation() : DefaultXPathCollation;
}

bool TKvDOMObject::GetCaseSensitive() const { return GetCollation() != TKvXPathCollationASCIICI::StaticClass(); }

TKvDOMSelectMatchOption TKvDOMObject::GetSelectMatchOption() const {
  return FDOMDocument ? FDOMDocument->GetSelectMatchOption() : DefaultSelectMatchOption;
}

void TKvDOMObject::SetDOMImpl(TKvDOMObjectImpl* AValue) { FDOMImpl = AValue; }

void TKvDOMObject::SetDOMDocument(TKvDOMDocument* AValue) { FDOMDocument = AValue; }

void TKvDOMObject::SetParentNode(TKvDOMObject* AValue) {
  FParent = AValue;
  if (FDestroying) return;
  if (AValue) {
    if (AValue->Document() != FDOMDocument) SetDOMDocument(AValue->Document());
  } else {
    SetDOMDocument(nullptr);
  }
  if (FDOMImpl) {
    // Given up by its tree while referenced: from now on the references
    // own it, and the last release frees it.
    if (!AValue) FDOMImpl->FExternal = true;
    FDOMImpl->SetParent(AValue);
  }
}

// ---------------------------------------------------------------------------
// TKvDOMObjectImpl

TKvDOMObjectImpl::TKvDOMObjectImpl(TKvDOMObject* ADOMObject) : FDOMObject(ADOMObject) {
  SetAutoDestroy(false);
  if (ADOMObject->FParent) SetParent(ADOMObject->FParent);
}

namespace {

// The parent references that companions going away give back while an
// outer one is being given back: the outer call gives them back in turn,
// so that the companions of a deep line of ancestors go one after the
// other rather than each inside its child's. A few wait at a time (a
// companion going gives back one parent reference), in the list's own
// room rather than a heap block.
class TPendingReleases {
 public:
  void Push(TKvDOMObject* AObject) {
    if (FCount < cFew)
      FFew[FCount++] = AObject;
    else
      FMore.push_back(AObject);
  }
  // Last in, first out; nil once empty.
  TKvDOMObject* Pop() {
    if (!FMore.empty()) {
      TKvDOMObject* r = FMore.back();
      FMore.pop_back();
      return r;
    }
    return FCount ? FFew[--FCount] : nullptr;
  }

 private:
  static constexpr size_t cFew = 8;
  TKvDOMObject* FFew[cFew];
  size_t FCount = 0;
  std::vector<TKvDOMObject*> FMore;
};

constinit thread_local TPendingReleases* tlsPendingReleases __attribute__((tls_model("initial-exec"))) = nullptr;

void ReleaseParentReference(TKvDOMObject* AParent) {
  if (TPendingReleases* LOuter = tlsPendingReleases) {
    LOuter->Push(AParent);
    return;
  }
  TPendingReleases LPending;
  tlsPendingReleases = &LPending;
  struct TReset {
    ~TReset() { tlsPendingReleases = nullptr; }
  } LReset;
  AParent->_Release();
  while (TKvDOMObject* LNext = LPending.Pop()) LNext->_Release();
}

}  // namespace

TKvDOMObjectImpl::~TKvDOMObjectImpl() {
  if (FDOMObject && FDOMObject->FDOMImpl == this) FDOMObject->SetDOMImpl(nullptr);
  FDOMObject = nullptr;
  // May free a parentless ancestor whose last reference this was.
  if (TKvDOMObject* LParent = std::exchange(FParent, nullptr)) ReleaseParentReference(LParent);
}

void TKvDOMObjectImpl::SetParent(TKvDOMObject* AParent) {
  if (AParent == FParent) return;
  if (AParent) AParent->AddInternalRef();
  if (TKvDOMObject* LOld = std::exchange(FParent, AParent)) LOld->_Release();
}

int32_t TKvDOMObjectImpl::_Release() {
  int32_t r = TKvObject::_Release();
  if (r == 0) {
    if (TKvDOMObject* LOwner = FDOMObject) {
      LOwner->SetDOMImpl(nullptr);
      if (FExternal && LOwner->CanAutoDestroy()) {
        FDOMObject = nullptr;
        LOwner->Free();
      }
    }
    Free();
  }
  return r;
}

// ---------------------------------------------------------------------------
// TKvDOMObjectList

TKvDOMObject* TKvDOMObjectList::Item(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(SListIndexError, {AIndex}));
  return FItems[static_cast<size_t>(AIndex)];
}

void TKvDOMObjectList::Assign(const TKvDOMObjectList* ASource) {
  FItems.clear();
  FItems.reserve(ASource->FItems.size());
  FItems.insert(FItems.end(), ASource->FItems.begin(), ASource->FItems.end());
}

// ---------------------------------------------------------------------------
// Node lists


bool TKvDOMNodeListBase::CanAutoDestroy() {
  if (FDOMImpl) return false;
  if (!TKvDOMObject::CanAutoDestroy()) return false;
  return !FParent;
}

TKvDOMNode* TKvDOMNodeListBase::GetItem(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(SListIndexError, {AIndex}));
  return FList[static_cast<size_t>(AIndex)];
}

Integer TKvDOMNodeListBase::IndexIn(const TKvDOMNodes& AItems, const TKvDOMNode* ANode) {
  // A node is in a list at most once. From the back: a tree is freed from
  // its last children on, which then costs no search.
  for (size_t i = AItems.size(); i-- > 0;)
    if (AItems[i] == ANode) return static_cast<Integer>(i);
  return -1;
}

namespace {
thread_local uint64_t GSiblingProbes = 0;
}  // namespace

uint64_t KvDOMSiblingProbes() { return GSiblingProbes; }

void TKvDOMNodeListBase::InsertIn(TKvDOMNodes& AItems, TKvDOMNode* ANode, TKvDOMNode* ARefNode,
                                  TKvDOMPosition APos) {
  Integer LRef = ARefNode ? IndexIn(AItems, ARefNode) : -1;
  switch (APos) {
    case rdpFirst: AItems.insert(AItems.begin(), ANode); break;
    case rdpLast: AItems.push_back(ANode); break;
    case rdpBefore: AItems.insert(AItems.begin() + (LRef >= 0 ? LRef : 0), ANode); break;
    case rdpAfter:
      if (LRef >= 0)
        AItems.insert(AItems.begin() + LRef + 1, ANode);
      else
        AItems.push_back(ANode);
      break;
  }
}

namespace {

bool PrintableAscii(const String& AText) {
  for (Char c : AText)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// ANode's qualified name compared with AName without building it, where
// the collation decides unit by unit: a lookup by name allocates nothing.
// ANameAscii: PrintableAscii(AName), found once for all the nodes looked at.
bool SameQualifiedName(TKvXPathCollationClass ACollation, const TKvDOMNode* ANode, const String& AName,
                       bool ANameAscii) {
  const String& LPrefix = ANode->Prefix();
  const String& LLocal = ANode->LocalName();
  if (LPrefix.empty()) return ACollation->SameText(LLocal, AName);
  const bool LExact = ACollation == TKvXPathCollationCodepoint::StaticClass();
  if (!LExact && (ACollation != TKvXPathCollationASCIICI::StaticClass() || !ANameAscii ||
                  !PrintableAscii(LPrefix) || !PrintableAscii(LLocal)))
    return ACollation->SameText(ANode->QualifiedName(), AName);
  if (AName.size() != LPrefix.size() + 1 + LLocal.size() || AName[LPrefix.size()] != u':') return false;
  auto LSame = [LExact](Char a, Char b) {
    return a == b || (!LExact && (a | 0x20) == (b | 0x20) && (a | 0x20) >= u'a' && (a | 0x20) <= u'z');
  };
  for (size_t i = 0; i < LPrefix.size(); ++i)
    if (!LSame(LPrefix[i], AName[i])) return false;
  for (size_t i = 0; i < LLocal.size(); ++i)
    if (!LSame(LLocal[i], AName[LPrefix.size() + 1 + i])) return false;
  return true;
}

}  // namespace

bool KvSameQualifiedNames(TKvXPathCollationClass ACollation, const TKvDOMNode* A, const TKvDOMNode* B) {
  const String& LPrefixA = A->Prefix();
  const String& LLocalA = A->LocalName();
  const String& LPrefixB = B->Prefix();
  const String& LLocalB = B->LocalName();
  const bool LExact = ACollation == TKvXPathCollationCodepoint::StaticClass();
  if (!LExact && ACollation != TKvXPathCollationASCIICI::StaticClass())
    return ACollation->SameText(A->QualifiedName(), B->QualifiedName());
  const size_t LSize = LPrefixA.empty() ? LLocalA.size() : LPrefixA.size() + 1 + LLocalA.size();
  if (LSize != (LPrefixB.empty() ? LLocalB.size() : LPrefixB.size() + 1 + LLocalB.size())) {
    // Of other lengths, ASCII is never equal, even ignoring case (a unit
    // of it folds to one unit); beyond it folding may make it so.
    if (LExact) return false;
    Char LOr = 0;
    for (const String* LPart : {&LPrefixA, &LLocalA, &LPrefixB, &LLocalB})
      for (Char c : *LPart) LOr |= c;
    return LOr >= 0x80 && ACollation->SameText(A->QualifiedName(), B->QualifiedName());
  }
  // The unit at I of the name as made, whatever the split (a colon may
  // stand inside a part).
  auto LUnit = [](const String& APrefix, const String& ALocal, size_t I) -> Char {
    if (APrefix.empty()) return ALocal[I];
    if (I < APrefix.size()) return APrefix[I];
    return I == APrefix.size() ? u':' : ALocal[I - APrefix.size() - 1];
  };
  bool LSame = true;
  for (size_t i = 0; i < LSize; ++i) {
    const Char a = LUnit(LPrefixA, LLocalA, i), b = LUnit(LPrefixB, LLocalB, i);
    if (a == b) continue;
    if (LExact) return false;
    // Ignoring case a unit beyond printable ASCII is the collation's to
    // compare, as it is where it differs at all.
    if (a < 0x20 || a >= 0x7F || b < 0x20 || b >= 0x7F)
      return ACollation->SameText(A->QualifiedName(), B->QualifiedName());
    if ((a | 0x20) != (b | 0x20) || (a | 0x20) < u'a' || (a | 0x20) > u'z') LSame = false;
  }
  return LSame;
}

TKvDOMNode* TKvDOMNodeListBase::FindIn(const TKvDOMNodes& AItems, bool (*AAccept)(const TKvDOMNode*),
                                       const String& ANodeName, TKvDOMSelectOptions ASelectOptions,
                                       TKvXPathCollationClass ACollation, TKvDOMSelectMatchOption AMatchOption) {
  if (ASelectOptions.Contains(soCaseSensitive) && ASelectOptions.Contains(soCaseInsensitive))
    throw Exception(_cKvDOMBothCaseOptions);
  if (ASelectOptions.Contains(soCreate)) throw Exception(_cKvDOMNoCreateOption);
  bool LLocal = ASelectOptions.Contains(soLocalName)       ? true
                : ASelectOptions.Contains(soQualifiedName) ? false
                                                           : AMatchOption == soLocalName;
  TKvXPathCollationClass LCollation = ASelectOptions.Contains(soCaseSensitive)
                                          ? TKvXPathCollationCodepoint::StaticClass()
                                      : ASelectOptions.Contains(soCaseInsensitive)
                                          ? TKvXPathCollationASCIICI::StaticClass()
                                          : ACollation;
  // By local name the prefix of a qualified name is passed over.
  String LStripped;
  const String* LName = &ANodeName;
  if (const size_t LColon = LLocal ? ANodeName.find(u':') : String::npos; LColon != String::npos) {
    LStripped = ANodeName.substr(LColon + 1);
    LName = &LStripped;
  }
  const bool LNameAscii = !LLocal && PrintableAscii(ANodeName);
  for (auto it = AItems.rbegin(); it != AItems.rend(); ++it)
    if ((!AAccept || AAccept(*it)) &&
        (LLocal ? LCollation->SameText((*it)->LocalName(), *LName)
                : SameQualifiedName(LCollation, *it, ANodeName, LNameAscii)))
      return *it;
  if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvDOMNoNodeForName, {ANodeName}));
  return nullptr;
}

namespace {

// A declaration's value as it is stored, where that is its value: no
// reference in it and no attribute class of its own.
bool StoredIsValue(const TKvDOMAttribute* ADeclaration, StringView& AOut) {
  if (ADeclaration->ClassType() != TKvDOMAttribute::StaticClass()) return false;
  AOut = ADeclaration->StoredValue();
  const Char* q = AOut.data();
  const Char* const e = q + AOut.size();
#if defined(__SSE2__)
  const __m128i LAmp = _mm_set1_epi16('&');
  for (; e - q >= 8; q += 8)
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), LAmp))) return false;
#endif
  for (; q < e; ++q)
    if (*q == u'&') return false;
  return true;
}

// AKept equal to AText under ACollation: 1 or 0 where the two collations
// known here decide without a string, -1 where only ACollation can tell.
int SameKept(TKvXPathCollationClass ACollation, StringView AKept, const String& AText) {
  const bool LExact = ACollation == TKvXPathCollationCodepoint::StaticClass();
  if (!LExact && ACollation != TKvXPathCollationASCIICI::StaticClass()) return -1;
  if (AKept.size() == AText.size() && std::memcmp(AKept.data(), AText.data(), AKept.size() * sizeof(Char)) == 0)
    return 1;
  if (LExact) return 0;
  // Ignoring case, printable ASCII is decided by A to Z folding alike (of
  // other lengths it is never equal); other units are the collation's.
  auto Printable = [](StringView v) {
    for (Char c : v)
      if (c < 0x20 || c >= 0x7F) return false;
    return true;
  };
  if (AKept.size() != AText.size()) return Printable(AKept) && Printable(AText) ? 0 : -1;
  for (size_t i = 0; i < AKept.size(); ++i) {
    const Char a = AKept[i], b = AText[i];
    if (a < 0x20 || a >= 0x7F || b < 0x20 || b >= 0x7F) return -1;
    if (a != b && ((a | 0x20) != (b | 0x20) || (a | 0x20) < u'a' || (a | 0x20) > u'z'))
      return Printable(AKept.substr(i + 1)) && Printable(StringView(AText).substr(i + 1)) ? 0 : -1;
  }
  return 1;
}

}  // namespace

TKvDOMNode* TKvDOMNodeListBase::FindIn(const TKvDOMNodes& AItems, bool (*AAccept)(const TKvDOMNode*),
                                       const String& ANamespaceURI, const String& ALocalName,
                                       TKvXPathCollationClass ACollation) {
  // The namespace URI as the node keeps it, as GetNamespaceURI of the
  // element and attribute classes gives it; false where only a copy made
  // by GetNamespaceURI serves.
  auto KeptURI = [](const TKvDOMNode* ANode, StringView& AOut) -> bool {
    if (ANode->ClassType() == TKvDOMElement::StaticClass()) {
      if (const TKvDOMAttribute* LBinding = static_cast<const TKvDOMElement*>(ANode)->Namespace())
        return StoredIsValue(LBinding, AOut);
    } else if (ANode->ClassType() == TKvDOMAttribute::StaticClass()) {
      if (const TKvDOMAttribute* LBinding = static_cast<const TKvDOMAttribute*>(ANode)->Namespace())
        return StoredIsValue(LBinding, AOut);
      if (ANode->Prefix() == u"xml") {
        AOut = cKvXMLNamespaceURI;
        return true;
      }
    } else {
      return false;
    }
    AOut = ANode->FParent ? StringView() : StringView(ANode->FSide.URI());
    return true;
  };
  for (auto it = AItems.rbegin(); it != AItems.rend(); ++it) {
    const TKvDOMNode* LNode = *it;
    if (AAccept && !AAccept(LNode)) continue;
    const int LSameName = SameKept(ACollation, LNode->LocalName(), ALocalName);
    if (LSameName == 0 || (LSameName < 0 && !ACollation->SameText(LNode->LocalName(), ALocalName))) continue;
    if (ANamespaceURI.empty()) return *it;
    StringView LURI;
    const int LSameURI = KeptURI(LNode, LURI) ? SameKept(ACollation, LURI, ANamespaceURI) : -1;
    if (LSameURI == 1 || (LSameURI < 0 && ACollation->SameText(LNode->NamespaceURI(), ANamespaceURI))) return *it;
  }
  return nullptr;
}

Integer TKvDOMNodeListBase::IndexOf(const TKvDOMNode* ANode) const { return IndexIn(FList, ANode); }

void TKvDOMNodeListBase::InsertAt(Integer AIndex, TKvDOMNode* ANode) {
  FList.insert(FList.begin() + AIndex, ANode);
  ++FChanges;
}

TKvDOMNode* TKvDOMNodeListBase::Add(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) {
  Assert(ANode != nullptr);
  InsertIn(FList, ANode, ARefNode, APos);
  ++FChanges;
  return ANode;
}

TKvDOMNode* TKvDOMNodeListBase::Add(TKvDOMNode* ANode, TKvDOMPosition APos) {
  Assert(ANode != nullptr);
  ++FChanges;
  if (APos == rdpFirst)
    InsertAt(0, ANode);
  else
    FList.push_back(ANode);
  return ANode;
}

TKvDOMNode* TKvDOMNodeListBase::Add(TKvDOMNode* ANode, TKvDOMPosition APos, TKvDOMNode* ARefNode) {
  Assert(ANode != nullptr && ARefNode != nullptr);
  ++FChanges;
  Integer LRef = IndexOf(ARefNode);
  if (LRef >= 0)
    InsertAt(APos == rdpBefore ? LRef : LRef + 1, ANode);
  else if (APos == rdpBefore)
    InsertAt(0, ANode);
  else
    FList.push_back(ANode);
  return ANode;
}

TKvDOMNode* TKvDOMNodeListBase::Delete(TKvDOMNode* ANode) {
  Integer i = IndexOf(ANode);
  if (i < 0) return nullptr;
  FList.erase(FList.begin() + i);
  ++FChanges;
  return ANode;
}

TKvDOMNode* TKvDOMNodeListBase::Delete(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) {
  TKvDOMNode* LNode = Find(ANodeName, ASelectOptions);
  return LNode ? Delete(LNode) : nullptr;
}

TKvDOMNode* TKvDOMNodeListBase::Delete(const String& ANamespaceURI, const String& ALocalName) {
  TKvDOMNode* LNode = Find(ANamespaceURI, ALocalName);
  return LNode ? Delete(LNode) : nullptr;
}

TKvDOMNode* TKvDOMNodeListBase::First() const {
  if (FList.empty()) throw EKvDomNotFound(_cKvDOMListEmpty);
  return FList.front();
}

TKvDOMNode* TKvDOMNodeListBase::Last() const {
  if (FList.empty()) throw EKvDomNotFound(_cKvDOMListEmpty);
  return FList.back();
}

TKvDOMNode* TKvDOMNodeListBase::Next(TKvDOMNode* ARefNode) const {
  Integer i = IndexOf(ARefNode);
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  return i + 1 < Count() ? FList[static_cast<size_t>(i + 1)] : nullptr;
}

TKvDOMNode* TKvDOMNodeListBase::Previous(TKvDOMNode* ARefNode) const {
  Integer i = IndexOf(ARefNode);
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  return i > 0 ? FList[static_cast<size_t>(i - 1)] : nullptr;
}

bool TKvDOMNodeListBase::ContainsNode(TKvDOMNode* ANode) const { return IndexOf(ANode) >= 0; }

TKvDOMNode* TKvDOMNodeListBase::Find(const String& ANodeName, TKvDOMSelectOptions ASelectOptions) const {
  return FindIn(FList, nullptr, ANodeName, ASelectOptions, GetCollation(), GetSelectMatchOption());
}

TKvDOMNode* TKvDOMNodeListBase::Find(const String& ANamespaceURI, const String& ALocalName) const {
  return FindIn(FList, nullptr, ANamespaceURI, ALocalName, GetCollation());
}

TKvDOMNodeListBaseEnumerator* TKvDOMNodeListBase::GetEnumerator() {
  return New<TKvDOMNodeListBaseEnumerator>(this);
}

TKvDOMNodeListBase::TListRole TKvDOMNodeListBase::Role() const {
  auto* LOwner = dynamic_cast<const TKvDOMNode*>(FParent);
  if (!LOwner) return lrFree;
  const TKvDOMNodeSide& LSide = LOwner->FSide;
  if (LSide.ChildNodes() == this) return lrChildren;
  if (LSide.Attributes() == this) return lrAttributes;
  if (LSide.Elements() == this) return lrElements;
  if (LSide.CharNodes() == this) return lrCharNodes;
  return lrScope;
}

bool TKvDOMNodeListBase::RoleTakes(TListRole ARole, const TKvDOMNode* ANode) {
  switch (ARole) {
    case lrAttributes: return ANode->NodeType() == ntAttribute;
    case lrElements: return ANode->NodeType() == ntElement;
    case lrCharNodes: return dynamic_cast<const TKvDOMCharacterData*>(ANode) != nullptr;
    default: return true;
  }
}

TKvDOMElement* TKvDOMElementList::GetElement(Integer AIndex) const {
  return static_cast<TKvDOMElement*>(TKvDOMNodeListBase::GetItem(AIndex));
}

TKvDOMElement* TKvDOMElementList::GetItem(const Variant& AIndex) const {
  TKvDOMSelectCheckOption LOption = DefaultSelectCheckOption;
  if (FParent && FParent->Document())
    LOption = FParent->Document()->SelectCheckOption();
  else if (FDOMDocument)
    LOption = FDOMDocument->SelectCheckOption();
  return GetItemEx(AIndex, LOption);
}

TKvDOMElement* TKvDOMElementList::GetItemEx(const Variant& AIndex, TKvDOMSelectCheckOption AOption) const {
  switch (TKvTypes::VarMainTypeKind(AIndex)) {
    case mtkInteger: return GetElement(AIndex.AsInteger());
    case mtkString: {
      String LName = AIndex.AsString();
      TKvDOMElement* LParent = dynamic_cast<TKvDOMElement*>(FParent);
      if (LName == u".") return LParent;
      TKvDOMSelectOptions LOptions;
      bool LCaseSensitive = FDOMDocument ? FDOMDocument->CaseSensitive()
                                         : DefaultXPathCollation != TKvXPathCollationASCIICI::StaticClass();
      LOptions.Include(LCaseSensitive ? soCaseSensitive : soCaseInsensitive);
      if (AOption == coCreate) LOptions.Include(soCreate);
      if (AOption == coRaise) LOptions.Include(soRaise);
      LOptions.Include(LName.find(u':') == String::npos ? soLocalName : soQualifiedName);
      TKvDOMElement* r;
      // Paths, and creation, go through the path selection.
      if (LName.find(u'/') != String::npos || AOption == coCreate)
        r = LParent ? LParent->SelectSingleElement(LName, LOptions) : nullptr;
      else
        r = static_cast<TKvDOMElement*>(Find(LName, LOptions));
      if (!r && AOption == coRaise) throw EListError(Format(_cKvDOMNoChildElement, {LName}));
      return r;
    }
    default: throw EListError(_cKvDOMInvalidIndex);
  }
}

TKvDOMElementListEnumerator* TKvDOMElementList::GetEnumerator() { return New<TKvDOMElementListEnumerator>(this); }

TKvDOMNode* TKvDOMElementListEnumerator::GetCurrent() {
  return static_cast<TKvDOMElementList*>(FList)->GetItem(Variant(FIndex));
}

TKvDOMAttribute* TKvDOMAttrList::GetAttribute(Integer AIndex) const {
  return static_cast<TKvDOMAttribute*>(TKvDOMNodeListBase::GetItem(AIndex));
}

struct TKvDOMAttrList::TNameIndex {
  uint32_t Changes;
  size_t Size;
  TKvXPathCollationClass Collation;
  std::unordered_map<String, TKvDOMAttribute*> Last;  // by key: the last entry so named
  String Key;
};

TKvDOMAttrList::~TKvDOMAttrList() { delete FNameIndex; }

bool TKvDOMAttrList::NameKey(TKvXPathCollationClass ACollation, const String& AName, String& AKey) {
  if (ACollation == TKvXPathCollationCodepoint::StaticClass()) {
    AKey = AName;
    return true;
  }
  if (ACollation != TKvXPathCollationASCIICI::StaticClass()) return false;
  AKey = AName;
  for (Char& c : AKey)
    if (c >= u'a' && c <= u'z') c -= 32;
  return true;
}

namespace {

// A list this long is looked up through its index of names.
constexpr size_t cIndexFrom = 16;

// Whether the units at A equal those at B (printable ASCII) under the two
// collations FindDeclaration compares by parts: 1 equal, 0 not, 2 where only
// the collation can tell (a unit of A outside printable ASCII, ignoring case).
int SameUnits(const Char* A, const Char* B, size_t ACount, bool AExact) {
  int r = 1;
  for (size_t i = 0; i < ACount; ++i) {
    const Char a = A[i], b = B[i];
    if (a == b) continue;
    if (AExact) return 0;
    if (a < 0x20 || a >= 0x7F) return 2;
    if ((a | 0x20) != (b | 0x20) || (a | 0x20) < u'a' || (a | 0x20) > u'z') r = 0;
  }
  // Every unit of A beyond ASCII differs from B's: the loop saw them all.
  return r;
}

// Whether ANode is named as APrefix's declaration ("xmlns" for the empty
// prefix, "xmlns:" + APrefix else), as SameQualifiedName finds it with that
// name made: exactly, or (AExact false, APrefix printable ASCII) ignoring
// ASCII case. 2 where only the made name can tell.
int IsDeclarationOf(bool AExact, const TKvDOMNode* ANode, const String& APrefix) {
  static constexpr Char cXmlns[] = u"xmlns";
  const String& LPrefix = ANode->Prefix();
  const String& LLocal = ANode->LocalName();
  // Nearly every declaration is named so: only the prefix declared differs.
  if (LPrefix.size() == 5 && std::char_traits<Char>::compare(LPrefix.data(), cXmlns, 5) == 0) {
    if (!APrefix.empty() && LLocal.size() == APrefix.size())
      return SameUnits(LLocal.data(), APrefix.data(), APrefix.size(), AExact);
    // Never the default declaration: folding makes no name shorter, and
    // "xmlns:" with a local part is longer than "xmlns".
    if (APrefix.empty()) return 0;
    // Longer or shorter than the name asked.
    return AExact || PrintableAscii(LLocal) ? 0 : 2;
  }
  if (APrefix.empty() ? LPrefix.empty() && LLocal.size() == 5 : LPrefix.size() == 5 && LLocal.size() == APrefix.size()) {
    const int LFirst = SameUnits(APrefix.empty() ? LLocal.data() : LPrefix.data(), cXmlns, 5, AExact);
    if (APrefix.empty() || LFirst == 2) return LFirst;
    const int LSecond = SameUnits(LLocal.data(), APrefix.data(), APrefix.size(), AExact);
    return LFirst == 1 ? LSecond : LSecond == 2 ? 2 : 0;
  }
  // Another split of the same length (a colon in a part) is left to the made name.
  const size_t LSize = APrefix.empty() ? 5 : 6 + APrefix.size();
  if ((LPrefix.empty() ? LLocal.size() : LPrefix.size() + 1 + LLocal.size()) == LSize) return 2;
  if (AExact) return 0;
  return PrintableAscii(LPrefix) && PrintableAscii(LLocal) ? 0 : 2;
}

}  // namespace

TKvDOMAttribute* TKvDOMAttrList::FindDeclaration(const String& APrefix) const {
  // As FindQualified of the declaration's name, which is made only where a
  // list needs it: a short one is compared part by part.
  String LName;
  auto LMadeName = [&]() -> const String& {
    if (LName.empty()) LName = APrefix.empty() ? String(u"xmlns") : u"xmlns:" + APrefix;
    return LName;
  };
  const bool LAsciiPrefix = PrintableAscii(APrefix);
  for (const TKvDOMAttrList* l = this; l; l = l->FInherited) {
    const TKvXPathCollationClass LCollation = l->GetCollation();
    const bool LExact = LCollation == TKvXPathCollationCodepoint::StaticClass();
    if (l->FList.size() > cIndexFrom ||
        (!LExact && (LCollation != TKvXPathCollationASCIICI::StaticClass() || !LAsciiPrefix))) {
      if (TKvDOMAttribute* r = l->FindOwnQualified(LMadeName())) return r;
      continue;
    }
    for (auto it = l->FList.rbegin(); it != l->FList.rend(); ++it) {
      const int LSame = IsDeclarationOf(LExact, *it, APrefix);
      if (LSame == 1 || (LSame == 2 && SameQualifiedName(LCollation, *it, LMadeName(), LAsciiPrefix)))
        return static_cast<TKvDOMAttribute*>(*it);
    }
  }
  return nullptr;
}

TKvDOMAttribute* TKvDOMAttrList::FindQualified(const String& AQualifiedName) const {
  // Own declarations hide the inherited ones of their names.
  for (const TKvDOMAttrList* l = this; l; l = l->FInherited)
    if (TKvDOMAttribute* r = l->FindOwnQualified(AQualifiedName)) return r;
  return nullptr;
}

TKvDOMAttribute* TKvDOMAttrList::FindOwnQualified(const String& AQualifiedName) const {
  // A few entries are looked through faster than looked up.
  const TKvXPathCollationClass LCollation = GetCollation();
  String LKey;
  if (FList.size() <= cIndexFrom || !NameKey(LCollation, AQualifiedName, LKey))
    return static_cast<TKvDOMAttribute*>(Find(AQualifiedName, {soQualifiedName}));
  TNameIndex* x = FNameIndex;
  if (!x || x->Changes != FChanges || x->Size != FList.size() || x->Collation != LCollation) {
    // Keyed after a few lookups since the last change: a list looked up
    // a few times only (a new scope, say) is looked through as before.
    if (FScannedAt != FChanges) {
      FScannedAt = FChanges;
      FScans = 0;
    }
    if (FScans < 8) {
      ++FScans;
      return static_cast<TKvDOMAttribute*>(Find(AQualifiedName, {soQualifiedName}));
    }
    if (!x) x = FNameIndex = new TNameIndex;
    x->Changes = FChanges;
    x->Size = FList.size();
    x->Collation = LCollation;
    x->Last.clear();
    for (TKvDOMNode* LNode : FList) {
      NameKey(LCollation, LNode->QualifiedName(), x->Key);
      x->Last[x->Key] = static_cast<TKvDOMAttribute*>(LNode);
    }
  }
  auto it = x->Last.find(LKey);
  return it == x->Last.end() ? nullptr : it->second;
}

TKvDOMAttribute* TKvDOMAttrList::FindNamespace(const String& ANamespaceURI) const {
  Flatten();
  TKvXPathCollationClass LCollation = GetCollation();
  for (TKvDOMNode* LNode : FList) {
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    if (LAttr->IsNamespace() && LCollation->SameText(LAttr->GetNodeValue(), ANamespaceURI)) return LAttr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TKvDOMNode

TKvDOMNode::~TKvDOMNode() {
  if (FSide.ChildNodes()) FSide.ChildNodes()->Free();
}

TKvDOMLoadState TKvDOMNode::LoadState() const {
  // Only a document loads; another node never leaves the first state.
  return FNodeType == ntDocument ? static_cast<const TKvDOMDocument*>(this)->FLoadState : lsUninitialized;
}

TKvDOMNodeList* TKvDOMNode::ChildNodes() const {
  if (!FSide.ChildNodes()) {
    FSide.Get().ChildNodes = New<TKvDOMNodeList>(const_cast<TKvDOMNodes&>(FChildren));
    FSide.ChildNodes()->FParent = const_cast<TKvDOMNode*>(this);
  }
  return FSide.ChildNodes();
}


bool TKvDOMNode::CanAutoDestroy() {
  if (FDOMImpl) return false;
  return TKvDOMObject::CanAutoDestroy();
}

void TKvDOMNode::SetDOMDocument(TKvDOMDocument* AValue) {
  TKvDOMObject::SetDOMDocument(AValue);
  if (FChildren.empty()) return;
  // Without recursion: a tree built through the API may be deeper than any
  // stack. Only nodes with children wait in the list (most have none: a
  // node with leaves alone needs no list).
  std::vector<TKvDOMNode*> LPending;
  for (const TKvDOMNode* n = this;;) {
    for (TKvDOMNode* c : n->FChildren) {
      c->TKvDOMObject::SetDOMDocument(AValue);
      if (!c->FChildren.empty()) LPending.push_back(c);
    }
    if (LPending.empty()) return;
    n = LPending.back();
    LPending.pop_back();
  }
}

void TKvDOMNode::SetParentNode(TKvDOMObject* AValue) {
  TKvDOMObject::SetParentNode(AValue);
  if (FDestroying) return;
  // Also without a document, and when detached: a node must never keep
  // declarations of a tree it has left.
  if (FDOMDocument && FDOMDocument->LoadState() == lsLoading && FNodeType != ntElement) return;
  RefreshNamespaces();
}

void TKvDOMNode::BeforeDestruction() {
  if (!FDestroying && FDOMImpl) {
    // The Impls of the children hold one reference each; Clear drops them.
    int32_t LHeldByChildren = 0;
    for (TKvDOMNode* LChild : FChildren)
      if (LChild->FDOMImpl) ++LHeldByChildren;
    if (FDOMImpl->RefCount() > LHeldByChildren) throw Exception(Format(_SObjRefCountNotZero, {ClassName()}));
  }
  FDestroying = true;
  {
    // Detaching referenced children may drop the parent's last reference.
    TKeepAlive LParentGuard(FParent);
    Clear();
    if (FParent) static_cast<TKvDOMNode*>(FParent)->RemoveChild(this);
  }
  TKvDOMObject::BeforeDestruction();
}

TKvDOMNode* TKvDOMNode::ParentNode() const { return static_cast<TKvDOMNode*>(FParent); }

String TKvDOMNode::GetQualifiedName() const {
  return Prefix().empty() ? LocalName() : Prefix() + u":" + LocalName();
}

Integer TKvDOMNode::SiblingIndex() const {
  if (!FParent) return -1;
  const TKvDOMNodes& LSiblings = ParentNode()->FChildren;
  const size_t n = LSiblings.size();
  if (n == 0) return -1;
  const size_t h = std::min<size_t>(FSiblingHint.load(std::memory_order_relaxed), n - 1);
  uint64_t LProbes = 0;
  Integer r = -1;
  for (size_t d = 0; h + d < n || d <= h; ++d) {
    if (h + d < n) {
      ++LProbes;
      if (LSiblings[h + d] == this) {
        r = static_cast<Integer>(h + d);
        break;
      }
    }
    if (d > 0 && d <= h) {
      ++LProbes;
      if (LSiblings[h - d] == this) {
        r = static_cast<Integer>(h - d);
        break;
      }
    }
  }
  GSiblingProbes += LProbes;
  if (r >= 0) FSiblingHint.store(static_cast<uint32_t>(r), std::memory_order_relaxed);
  return r;
}

TKvDOMNode* TKvDOMNode::NextSibling() const {
  if (!FParent) return nullptr;
  const TKvDOMNodes& LSiblings = ParentNode()->FChildren;
  Integer i = SiblingIndex();
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  const size_t k = static_cast<size_t>(i) + 1;
  return k < LSiblings.size() ? NoteSibling(LSiblings[k], k) : nullptr;
}

TKvDOMNode* TKvDOMNode::PreviousSibling() const {
  if (!FParent) return nullptr;
  const TKvDOMNodes& LSiblings = ParentNode()->FChildren;
  Integer i = SiblingIndex();
  if (i < 0) throw EListError(_cKvDOMRefNodeNotInList);
  return i > 0 ? NoteSibling(LSiblings[static_cast<size_t>(i) - 1], static_cast<size_t>(i) - 1) : nullptr;
}

bool TKvDOMNode::GetPreserveSpace() const { return FParent ? ParentNode()->GetPreserveSpace() : DefaultPreserveCase; }
String TKvDOMNode::GetNodeValue() const { return String(); }
String TKvDOMNode::GetText() const { return String(); }
String TKvDOMNode::GetNamespaceURI() const { return FParent ? ParentNode()->GetNamespaceURI() : FSide.URI(); }
String TKvDOMNode::GetInnerXML() const { return String(); }
String TKvDOMNode::GetFormattedInnerXML() const { return String(); }
void TKvDOMNode::SetNodeValue(const String&) { throw EKvDomNotSupported(_cKvDOMSetNodeValueNotSupported); }
void TKvDOMNode::SetInnerXML(const String&) { throw EKvDomNotSupported(_cKvDOMSetInnerXMLNotSupported); }
void TKvDOMNode::SetPrefix(const String& AValue) { FName.SetPrefix(AValue); }

namespace {

// The names a thread gave its nodes by SetQualifiedName: code that builds
// documents names their nodes alike again and again (a request's
// envelope), and a node named so shares the name instead of making its
// own (a shared name is copied when it changes). A name is kept in the slot
// of its hash until another name takes the slot; long names are not kept.
class TMadeNames {
 public:
  static constexpr size_t cSlots = 512;
  static constexpr size_t cLongest = 64;
  const TKvDOMName* Find(const String& AQualifiedName) {
    const size_t n = AQualifiedName.size();
    if (n > cLongest) return nullptr;
    uint32_t h = static_cast<uint32_t>(n);
    for (Char c : AQualifiedName) h = h * 31 + c;
    // Two slots a hash: a name met on every request does not lose its
    // slot to the one other name of its hash.
    const size_t i = (h ^ (h >> 13)) % cSlots & ~size_t(1);
    for (size_t k = i; k < i + 2; ++k)
      if (FSlots[k].Hash == h && FSlots[k].Key.size() == n &&
          std::memcmp(FSlots[k].Key.data(), AQualifiedName.data(), n * sizeof(Char)) == 0)
        return &FSlots[k].Name;
    // The newer goes first, the older second: the oldest is dropped.
    std::swap(FSlots[i], FSlots[i + 1]);
    TSlot& LSlot = FSlots[i];
    const size_t LColon = AQualifiedName.find(u':');
    LSlot.Name = LColon == String::npos
                     ? TKvDOMName(String(), AQualifiedName)
                     : TKvDOMName(AQualifiedName.substr(0, LColon), AQualifiedName.substr(LColon + 1));
    LSlot.Key = AQualifiedName;
    LSlot.Hash = h;
    return &LSlot.Name;
  }

 private:
  struct TSlot {
    uint32_t Hash = 0;
    String Key;
    TKvDOMName Name;
  };
  TSlot FSlots[cSlots];
};

// The thread's names, made on its first use (initial-exec: read for every
// node named; a thread_local of a class type would go through the TLS
// wrapper and its init check each time). Freed when the thread ends; a node
// named after that (in another thread-local's destructor) makes its own.
constinit thread_local TMadeNames* tlsMadeNames __attribute__((tls_model("initial-exec"))) = nullptr;
constinit thread_local bool tlsMadeNamesEnded __attribute__((tls_model("initial-exec"))) = false;
struct TMadeNamesOwner {
  bool Armed = false;
  ~TMadeNamesOwner() {
    delete std::exchange(tlsMadeNames, nullptr);
    tlsMadeNamesEnded = true;
  }
};
thread_local TMadeNamesOwner tlsMadeNamesOwner;

TMadeNames* MadeNames() {
  if (TMadeNames* r = tlsMadeNames) [[likely]]
    return r;
  if (tlsMadeNamesEnded) return nullptr;
  tlsMadeNamesOwner.Armed = true;
  return tlsMadeNames = new TMadeNames;
}

}  // namespace

void TKvDOMNode::SetQualifiedName(const String& AValue) {
  // A node without a name yet shares the one made before; its own steps for
  // the prefix run as they do for a name made here.
  if (FName.Prefix().empty() && FName.LocalName().empty())
    if (TMadeNames* LNames = MadeNames())
      if (const TKvDOMName* LMade = LNames->Find(AValue)) {
        FName = *LMade;
        SetPrefix(FName.Prefix());
        return;
      }
  size_t LColon = AValue.find(u':');
  if (LColon == String::npos) {
    FName.SetLocalName(AValue);
    SetPrefix(String());
  } else {
    FName.SetLocalName(AValue.substr(LColon + 1));
    SetPrefix(AValue.substr(0, LColon));
  }
}

void TKvDOMNode::RefreshNamespaces() {
  RefreshOwnNamespaces();
  if (FChildren.empty()) return;
  // In document order, each node after its parent, whose scope it reads.
  // The children are taken once the parent is done: its own refresh may
  // add a declaration.
  std::vector<TKvDOMNode*> LPending(FChildren.rbegin(), FChildren.rend());
  while (!LPending.empty()) {
    TKvDOMNode* n = LPending.back();
    LPending.pop_back();
    n->RefreshOwnNamespaces();
    LPending.insert(LPending.end(), n->FChildren.rbegin(), n->FChildren.rend());
  }
}

void TKvDOMNode::_SaveToStream(TStream*, Word, bool, Integer&) {}

void TKvDOMNode::NormalizeTextNodes() {}

TKvDOMNode* TKvDOMNode::CreateClone() {
  TObject* LObject = ClassType()->CreateInstance();
  auto* r = dynamic_cast<TKvDOMNode*>(LObject);
  if (!r) {
    LObject->Free();
    throw EInvalidCast(u"Invalid class typecast");
  }
  r->SetQualifiedName(GetQualifiedName());
  // An unprefixed element keeps its default namespace's URI of its own:
  // without it, the copy would not take the default in scope where it is
  // attached. A prefixed one finds its URI by its prefix.
  if (FNodeType == ntElement && Prefix().empty() && !FSide.URI().empty()) r->FSide.SetURI(FSide.URI());
  // An instruction's data is all of it but its target.
  if (FNodeType == ntProcessingInstruction)
    static_cast<TKvDOMProcessingInstruction*>(r)->SetData(static_cast<const TKvDOMProcessingInstruction*>(this)->Data());
  return r;
}

TKvDOMNode* TKvDOMNode::CloneNode(bool AIncludeChildNodes) {
  TKvDOMNode* r = CreateClone();
  if (!AIncludeChildNodes) return r;
  try {
    // Without recursion: a tree built through the API may be deeper than
    // any stack. A node's copies are attached before their own children
    // are copied, so each copy is a leaf when it is attached.
    std::vector<std::pair<TKvDOMNode*, TKvDOMNode*>> LPending{{this, r}};
    while (!LPending.empty()) {
      auto [LSource, LDest] = LPending.back();
      LPending.pop_back();
      for (TKvDOMNode* LChild : LSource->FChildren) {
        TKvDOMNode* LCopy = LChild->CreateClone();
        try {
          LDest->AddChild(LCopy, nullptr, rdpAfter);
        } catch (...) {
          LCopy->Free();
          throw;
        }
        if (!LChild->FChildren.empty()) LPending.emplace_back(LChild, LCopy);
      }
    }
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

void TKvDOMNode::CheckWrittenDepth(Integer ADepth) {
  if (ADepth > cKvXMLMaxDepth) throw EKvDomException(_cKvXMLMaxDepth, {cKvXMLMaxDepth});
}

void TKvDOMNode::CheckNestingDepth() const {
  // Elements, each with its depth in the text.
  std::vector<std::pair<const TKvDOMNode*, Integer>> LPending{{this, FNodeType == ntElement ? 1 : 0}};
  while (!LPending.empty()) {
    auto [n, LDepth] = LPending.back();
    LPending.pop_back();
    CheckWrittenDepth(LDepth);
    for (const TKvDOMNode* c : n->FChildren)
      if (c->FNodeType == ntElement) LPending.emplace_back(c, LDepth + 1);
  }
}

namespace {

// Whether ANode is of a stock class of this unit whose BeforeDestruction
// and Clear are TKvDOMNode's own (the classes a tree holds most of). By
// the type's record: another library's copy of one of them could only
// make the answer false, which is the safe one.
bool IsStockNode(const TKvDOMNode* ANode) {
  const std::type_info* t = &typeid(*ANode);
  return t == &typeid(TKvDOMElement) || t == &typeid(TKvDOMAttribute) || t == &typeid(TKvDOMText) ||
         t == &typeid(TKvDOMProcessingInstruction);
}

}  // namespace

void TKvDOMNode::FreeUnreferenced(TKvDOMNode* ARoot) {
  // Down to a leaf along the last children, which keep their parent link
  // as the way back; each leaf is freed, then its parent, which is a leaf
  // once its children are gone. None of them needs the unlinking work of
  // a removal: nothing outside the subtree sees it.
  TKvDOMNode* n = ARoot;
  for (;;) {
    if (!n->FChildren.empty()) {
      TKvDOMNode* LChild = n->FChildren.back();
      n->FChildren.pop_back();
      n = LChild;
      continue;
    }
    TKvDOMNode* LUp = n == ARoot ? nullptr : static_cast<TKvDOMNode*>(n->FParent);
    n->FParent = nullptr;
    // A leaf of a stock class with no companion and no count: its
    // BeforeDestruction would only mark it (it has no children to clear
    // and no parent to leave), so it is deleted at once. Other classes,
    // which may do more before they go, are freed as usual.
    if (!n->FDOMImpl && n->RefCount() == 0 && IsStockNode(n)) {
      n->FDestroying = true;
      delete n;
    } else {
      n->Free();
    }
    if (!LUp) return;
    n = LUp;
  }
}

namespace {

class TKvDOMWriteBuffer;
// The buffer of the save running on this thread (initial-exec: every
// piece of text written reads it).
constinit thread_local TKvDOMWriteBuffer* tlsKvDOMWriteBuffer __attribute__((tls_model("initial-exec"))) = nullptr;

// The block of the last save ended on this thread, for the next one: a
// block this large, freed, makes the allocator consolidate its heap, and
// most saves are small. Freed when the thread ends.
constinit thread_local char* tlsKvDOMSpareBlock __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once the spare went at the thread's end: a save after that (in
// another thread-local's destructor) frees its block itself.
constinit thread_local bool tlsKvDOMSpareBlockEnded __attribute__((tls_model("initial-exec"))) = false;
struct TKvDOMSpareBlockOwner {
  bool Armed = false;
  ~TKvDOMSpareBlockOwner() {
    delete[] std::exchange(tlsKvDOMSpareBlock, nullptr);
    tlsKvDOMSpareBlockEnded = true;
  }
};
thread_local TKvDOMSpareBlockOwner tlsKvDOMSpareBlockOwner;

// The writer's bytes gather here and reach the target stream in large
// writes: a save makes several small writes for every node. What a save
// wrote before it failed still reaches the target.
class TKvDOMWriteBuffer final : public TStream {
 public:
  explicit TKvDOMWriteBuffer(TStream* ATarget)
      // A save within a save (a target writing a document of its own)
      // finds the spare taken and has a block of its own.
      : FTarget(ATarget), FOuter(tlsKvDOMWriteBuffer), FBytes(std::exchange(tlsKvDOMSpareBlock, nullptr)) {
    if (!FBytes) FBytes = new char[cSize];
    tlsKvDOMWriteBuffer = this;
  }
  ~TKvDOMWriteBuffer() override {
    tlsKvDOMWriteBuffer = FOuter;
    if (tlsKvDOMSpareBlock || tlsKvDOMSpareBlockEnded) {
      delete[] FBytes;
      return;
    }
    tlsKvDOMSpareBlockOwner.Armed = true;
    tlsKvDOMSpareBlock = FBytes;
  }
  // AStream when it is the buffer of the save running on this thread.
  static TKvDOMWriteBuffer* Of(TStream* AStream) { return AStream == tlsKvDOMWriteBuffer ? tlsKvDOMWriteBuffer : nullptr; }

  Int64 Read(void* ABuffer, Int64 ACount) override {
    Flush();
    FKnown = false;
    return FTarget->Read(ABuffer, ACount);
  }
  Int64 Write(const void* ABuffer, Int64 ACount) override {
    if (ACount <= 0) return 0;
    const size_t n = static_cast<size_t>(ACount);
    if (n > cSize - FUsed) {
      Flush();
      if (n >= cSize) {
        FTarget->WriteBuffer(ABuffer, ACount);
        FBase += ACount;
        return ACount;
      }
    }
    std::memcpy(FBytes + FUsed, ABuffer, n);
    FUsed += n;
    return ACount;
  }
  // The position is asked for often while formatting: it is kept, not
  // asked of the target each time.
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    if (AOffset == 0 && AOrigin == soCurrent && FKnown) return FBase + static_cast<Int64>(FUsed);
    Flush();
    const Int64 r = FTarget->Seek(AOffset, AOrigin);
    FKnown = r >= 0;
    FBase = r;
    return r;
  }
  using TStream::Seek;
  // AText whole when it is ASCII and fits the room left; else false, and
  // nothing taken. Most pieces of a save are a few units long: a bracket,
  // a name, a short value.
  [[gnu::always_inline]] bool TryAppend(StringView AText) {
    const size_t n = AText.size();
    if (n > cSize - FUsed) return false;
    const Char* s = AText.data();
    // Units are narrowed into the room before they are known to be ASCII:
    // until FUsed moves, nothing there counts.
    char* d = FBytes + FUsed;
#if defined(__SSE2__)
    // Steps of eight units, or four, the last one overlapping the one
    // before rather than a loop over a tail.
    const __m128i LHigh = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i LZero = _mm_setzero_si128();
    if (n >= 8) {
      auto LStep = [&](size_t k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, LHigh), LZero)) != 0xFFFF) return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + k), _mm_packus_epi16(a, a));
        return true;
      };
      size_t k = 0;
      for (; k + 8 <= n; k += 8)
        if (!LStep(k)) return false;
      if (k < n && !LStep(n - 8)) return false;
    } else if (n >= 4) {
      auto LStep = [&](size_t k) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, LHigh), LZero)) & 0xFF) != 0xFF) return false;
        const int v = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
        std::memcpy(d + k, &v, 4);
        return true;
      };
      if (!LStep(0) || !LStep(n - 4)) return false;
    } else {
      Char LOr = 0;
      if (n > 0) LOr |= s[0], d[0] = static_cast<char>(s[0]);
      if (n > 1) LOr |= s[1], d[1] = static_cast<char>(s[1]);
      if (n > 2) LOr |= s[2], d[2] = static_cast<char>(s[2]);
      if (LOr >= 0x80) return false;
    }
#else
    Char LOr = 0;
    for (size_t k = 0; k < n; ++k) {
      LOr |= s[k];
      d[k] = static_cast<char>(s[k]);
    }
    if (LOr >= 0x80) return false;
#endif
    FUsed += n;
    return true;
  }
  // Every piece whole, or none: on a piece that is not ASCII or does not
  // fit, what the pieces before it took is given back.
  bool TryAppendAll(std::initializer_list<StringView> AParts) {
    const size_t LUsed = FUsed;
    for (StringView p : AParts)
      if (!TryAppend(p)) {
        FUsed = LUsed;
        return false;
      }
    return true;
  }
  // The ASCII units at the start of AText, narrowed; the count taken.
  size_t AppendASCII(StringView AText) {
    const Char* s = AText.data();
    size_t i = 0;
    while (i < AText.size()) {
      if (FUsed == cSize) Flush();
      const size_t n = std::min(AText.size() - i, cSize - FUsed);
      char* d = FBytes + FUsed;
      const Char* t = s + i;
      size_t k = 0;
#if defined(__SSE2__)
      // Sixteen units a step while none is past 0x7F: the rest of a step
      // with one goes unit by unit below.
      const __m128i LHigh = _mm_set1_epi16(static_cast<short>(0xFF80));
      for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + 8));
        const __m128i h = _mm_and_si128(_mm_or_si128(a, b), LHigh);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(h, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_packus_epi16(a, b));
      }
#endif
      for (; k < n; ++k) {
        const Char c = t[k];
        if (c >= 0x80) break;
        d[k] = static_cast<char>(c);
      }
      FUsed += k;
      i += k;
      if (k < n) break;
    }
    return i;
  }
  void Flush() {
    if (!FUsed) return;
    const size_t n = std::exchange(FUsed, 0);
    FTarget->WriteBuffer(FBytes, static_cast<Int64>(n));
    FBase += static_cast<Int64>(n);
  }

 protected:
  Int64 GetSize() override {
    Flush();
    return FTarget->Size();
  }

 private:
  static constexpr size_t cSize = 64 * 1024;
  TStream* FTarget;
  TKvDOMWriteBuffer* FOuter;
  size_t FUsed = 0;
  // The target's position after what was flushed, once asked for.
  Int64 FBase = 0;
  bool FKnown = false;
  char* FBytes;
};

}  // namespace

void TKvDOMNode::SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) {
  Integer LLevel = -1;
  auto LBuffer = std::make_unique<TKvDOMWriteBuffer>(AStream);
  try {
    _SaveToStream(LBuffer.get(), AStreamCodePage, AFormatted, LLevel);
  } catch (...) {
    try {
      LBuffer->Flush();
    } catch (...) {
    }
    throw;
  }
  LBuffer->Flush();
}

String TKvDOMNode::GetXML() const {
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> LStream(TKvStringStream::Create(CP_UTF16LE, 16),
                                                                       [](TKvStringStream* s) { s->Free(); });
  const_cast<TKvDOMNode*>(this)->SaveToStream(LStream.get(), CP_UTF16LE, false);
  return LStream->AsWidestring();
}

String TKvDOMNode::GetFormattedXML() const {
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> LStream(TKvStringStream::Create(CP_UTF16LE, 16),
                                                                       [](TKvStringStream* s) { s->Free(); });
  const_cast<TKvDOMNode*>(this)->SaveToStream(LStream.get(), CP_UTF16LE, true);
  return LStream->AsWidestring();
}

namespace {

// Everything but short ASCII text into a save's own buffer.
[[gnu::noinline]] void WriteTextRest(TStream* AStream, Word ACodePage, StringView AText, bool AAsReferences) {
  if (AText.empty()) return;
  if (ACodePage == CP_UTF16LE) {
    AStream->WriteBuffer(AText.data(), static_cast<Int64>(AText.size() * sizeof(Char)));
    return;
  }
  if (ACodePage == CP_UTF8)
    if (TKvDOMWriteBuffer* b = TKvDOMWriteBuffer::Of(AStream)) {
      const size_t n = b->AppendASCII(AText);
      if (n == AText.size()) return;
      AText = AText.substr(n);
    }
  if (ACodePage == CP_UTF8) {
    // ASCII, the common case, is narrowed here; from the first block with
    // anything else on, the converter takes over (never inside a pair).
    char LBuf[512];
    size_t i = 0;
    while (i < AText.size()) {
      const size_t n = std::min(AText.size() - i, sizeof LBuf);
      Char LOr = 0;
      for (size_t k = 0; k < n; ++k) {
        LOr |= AText[i + k];
        LBuf[k] = static_cast<char>(AText[i + k]);
      }
      if (LOr >= 0x80) break;
      AStream->WriteBuffer(LBuf, static_cast<Int64>(n));
      i += n;
    }
    if (i == AText.size()) return;
    AText = AText.substr(i);
  }
  RawByteString LBytes = TKvEncoding::ConvertW(AText.data(), static_cast<Integer>(AText.size()), ACodePage);
  bool LAscii = true;
  for (Char c : AText)
    if (c >= 0x80) {
      LAscii = false;
      break;
    }
  // Unicode code pages hold everything; others are checked by converting
  // back, since unmappable characters are replaced silently.
  if (LAscii || ACodePage == 65001 ||
      TKvEncoding::ConvertA(LBytes.data(), static_cast<Integer>(LBytes.size()), ACodePage) == AText) {
    AStream->WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
    return;
  }
  for (size_t i = 0; i < AText.size();) {
    size_t n = (AText[i] >= 0xD800 && AText[i] < 0xDC00 && i + 1 < AText.size()) ? 2 : 1;
    StringView LChar = AText.substr(i, n);
    RawByteString b = TKvEncoding::ConvertW(LChar.data(), static_cast<Integer>(n), ACodePage);
    if (TKvEncoding::ConvertA(b.data(), static_cast<Integer>(b.size()), ACodePage) == LChar) {
      AStream->WriteBuffer(b.data(), static_cast<Int64>(b.size()));
    } else {
      unsigned LCode = n == 2 ? 0x10000 + ((AText[i] - 0xD800u) << 10) + (AText[i + 1] - 0xDC00u) : AText[i];
      if (!AAsReferences) throw EKvDomException(_cKvDOMCharNotInCodePage, {Integer(LCode), Integer(ACodePage)});
      WriteTextRest(AStream, ACodePage, u"&#" + IntToStr(Integer(LCode)) + u";", false);
    }
    i += n;
  }
}

}  // namespace

void TKvDOMNode::WriteText(TStream* AStream, Word ACodePage, StringView AText, bool AAsReferences) {
  // A save's pieces are mostly short and ASCII: they take this way alone.
  if (ACodePage == CP_UTF8)
    if (TKvDOMWriteBuffer* b = TKvDOMWriteBuffer::Of(AStream))
      if (b->TryAppend(AText)) return;
  WriteTextRest(AStream, ACodePage, AText, AAsReferences);
}

bool KvDOMTryWriteASCII(TStream* AStream, Word ACodePage, std::initializer_list<StringView> AParts) {
  if (ACodePage != CP_UTF8) return false;
  TKvDOMWriteBuffer* b = TKvDOMWriteBuffer::Of(AStream);
  return b && b->TryAppendAll(AParts);
}

void TKvDOMNode::WriteQualifiedName(TStream* AStream, Word ACodePage) const {
  if (!Prefix().empty() && KvDOMTryWriteASCII(AStream, ACodePage, {Prefix(), u":", LocalName()})) return;
  // Stateful code pages must see the name whole.
  if (ACodePage != CP_UTF8 && ACodePage != CP_UTF16LE) {
    WriteText(AStream, ACodePage, GetQualifiedName());
    return;
  }
  if (!Prefix().empty()) {
    WriteText(AStream, ACodePage, Prefix());
    WriteText(AStream, ACodePage, u":");
  }
  WriteText(AStream, ACodePage, LocalName());
}

void TKvDOMNode::WriteIndent(TStream* AStream, Word ACodePage, Integer ACount) {
  if (ACount > 0) WriteText(AStream, ACodePage, String(static_cast<size_t>(ACount) * 2, u' '));
}

void TKvDOMNode::Clear() {
  // A tree freed whole frees its leaves first (FreeUnreferenced): most
  // nodes come here without children.
  if (FChildren.empty()) return;
  TKeepAlive LGuard(this);
  // Children that stay alive are detached first, while every declaration
  // they may refer to still exists; then the others are freed.
  for (bool LFreeing : {false, true}) {
    for (Integer i = NodeCount() - 1; i >= 0; --i) {
      if (i >= NodeCount()) {
        i = NodeCount();
        continue;
      }
      TKvDOMNode* LChild = FChildren[static_cast<size_t>(i)];
      if (!LChild->CanAutoDestroy()) {
        RemoveChild(LChild);
      } else if (LFreeing) {
        // Nobody else sees the child: it leaves without the unlinking
        // work of a removal (no namespace or scope updates). When this
        // node goes too, its typed lists go with it unread: the child
        // only leaves the end of the children.
        if (FDestroying && static_cast<size_t>(i) + 1 == FChildren.size())
          FChildren.pop_back();
        else
          UnlinkChild(LChild);
        LChild->FParent = nullptr;
        FreeUnreferenced(LChild);
      }
    }
  }
}

TKvDOMNode* TKvDOMNode::AddChild(TKvDOMNodeClass ANodeClass, TKvDOMNode* ARefNode, TKvDOMPosition APos) {
  Assert(ANodeClass != nullptr);
  TObject* LObject = ANodeClass->CreateInstance();
  auto* LNode = dynamic_cast<TKvDOMNode*>(LObject);
  if (!LNode) {
    LObject->Free();
    throw EInvalidCast(u"Invalid class typecast");
  }
  try {
    return AddChild(LNode, ARefNode, APos);
  } catch (...) {
    LNode->Free();
    throw;
  }
}

TKvDOMNode* TKvDOMNode::AddChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) {
  Assert(ANode != nullptr);
  if (ANode->FNodeType == ntDocument) throw EKvDomHierarchyRequest(Format(_cKvDOMAddDocument, {ANode->ClassName()}));
  // Only a node with children can hold this one; a leaf is looked for in
  // no line of ancestors (which is as long as the tree is deep).
  if (ANode == this || (!ANode->FChildren.empty() && FParent))
    for (TKvDOMObject* p = this; p; p = p->FParent)
      if (p == ANode) throw EKvDomHierarchyRequest(_cKvDOMAddToItself);
  // A node belongs to one parent: a move takes it out of the old one first.
  // The old parent may hang on the node's reference alone: it is kept until
  // the move is complete.
  TKvDOMNode* LOld = ANode->ParentNode();
  std::optional<TKeepAlive> LOldGuard;
  if (LOld) {
    LOldGuard.emplace(LOld);
    LOld->UnlinkChild(ANode);
  }
  LinkChild(ANode, ARefNode, APos);
  ANode->SetParentNode(this);
  return ANode;
}

void TKvDOMNode::LinkChild(TKvDOMNode* ANode, TKvDOMNode* ARefNode, TKvDOMPosition APos) {
  // The smallest heap block holds three pointers as well as one.
  if (FChildren.capacity() == 0) FChildren.reserve(3);
  TKvDOMNodeListBase::InsertIn(FChildren, ANode, ARefNode, APos);
}

void TKvDOMNode::UnlinkChild(TKvDOMNode* AChildNode) {
  Integer i = TKvDOMNodeListBase::IndexIn(FChildren, AChildNode);
  if (i >= 0) FChildren.erase(FChildren.begin() + i);
}

void TKvDOMNode::RemoveChild(TKvDOMNode* AChildNode) {
  if (!AChildNode) return;
  Assert(AChildNode->FParent == this, _cKvDOMNotAChild);
  TKeepAlive LGuard(this);
  UnlinkChild(AChildNode);
  AChildNode->SetParentNode(nullptr);
  if (AChildNode->CanAutoDestroy()) AChildNode->Free();
}

String TKvDOMNode::NodePath(bool ALocalNames, const String& AIdAttribName) const {
  if (FNodeType == ntDocument) return String();
  String LStep = ALocalNames ? LocalName() : GetQualifiedName();
  if (FNodeType == ntAttribute) LStep = u"@" + LStep;
  if (!AIdAttribName.empty()) {
    if (auto* LElement = dynamic_cast<const TKvDOMElement*>(this)) {
      TKvDOMSelectOptions LOptions =
          ALocalNames ? TKvDOMSelectOptions{soCaseInsensitive, soLocalName} : TKvDOMSelectOptions{soCaseInsensitive};
      if (TKvDOMAttribute* LId = LElement->FindAttribute(AIdAttribName, LOptions))
        LStep += u"[@" + AIdAttribName + u"=\"" + LId->GetNodeValue() + u"\"]";
    }
  }
  if (FParent) return ParentNode()->NodePath(ALocalNames, String()) + u"/" + LStep;
  return LStep;
}

// ---------------------------------------------------------------------------
// Child collectors

bool TKvDOMNode::MatchesName(const String& ALocalName, const String& APrefix,
                             TKvXPathCollationClass ACollation) const {
  if (ALocalName != u"*" && !ACollation->SameText(ALocalName, LocalName())) return false;
  return APrefix == u"*" || ACollation->SameText(APrefix, Prefix());
}

void TKvDOMNode::_SelectAllChildNodes(TKvDOMObjectList* AList, bool ARecursive, TClass AClass) {
  for (TKvDOMNode* LChild : FChildren) {
    AList->Add(LChild);
    if (ARecursive) LChild->_SelectAllChildNodes(AList, true, AClass);
  }
}

void TKvDOMNode::_SelectAllChildTextNodes(TKvDOMObjectList* AList, bool ARecursive, TClass AClass) {
  for (TKvDOMNode* LChild : FChildren) {
    if (dynamic_cast<TKvDOMText*>(LChild)) AList->Add(LChild);
    if (ARecursive) LChild->_SelectAllChildTextNodes(AList, true, AClass);
  }
}

void TKvDOMNode::_SelectAllChildAttributes(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                           const String& ALocalName, const String& APrefix,
                                           TKvXPathCollationClass ACollation, bool AIncludeNamespaces) {
  if (FNodeType != ntDocument) return;
  if (TKvDOMElement* LRoot = static_cast<TKvDOMDocument*>(this)->DocumentElement())
    LRoot->_SelectAllChildAttributes(AList, ARecursive, S, ALocalName, APrefix, ACollation, AIncludeNamespaces);
}

void TKvDOMNode::_SelectAllChildNodesExceptAttr(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                                const String& ALocalName, const String& APrefix,
                                                TKvXPathCollationClass ACollation) {
  for (TKvDOMNode* LChild : FChildren) {
    if (LChild->FNodeType != ntAttribute && LChild->MatchesName(ALocalName, APrefix, ACollation))
      AList->Add(LChild);
    if (ARecursive) LChild->_SelectAllChildNodesExceptAttr(AList, true, S, ALocalName, APrefix, ACollation);
  }
}

void TKvDOMNode::_SelectAllChildElements(TKvDOMObjectList* AList, bool ARecursive, const String& S,
                                         const String& ALocalName, const String& APrefix,
                                         TKvXPathCollationClass ACollation) {
  if (FNodeType != ntDocument) return;
  TKvDOMElement* LRoot = static_cast<TKvDOMDocument*>(this)->DocumentElement();
  if (!LRoot) return;
  if (LRoot->MatchesName(ALocalName, APrefix, ACollation)) AList->Add(LRoot);
  if (ARecursive) LRoot->_SelectAllChildElements(AList, true, S, ALocalName, APrefix, ACollation);
}

// ---------------------------------------------------------------------------
// TKvDOMDocument

TKvDOMDocument::TKvDOMDocument()
    : FCollation(DefaultXPathCollation),
      FSelectMatchOption(DefaultSelectMatchOption),
      FSelectCheckOption(DefaultSelectCheckOption) {
  FNodeType = ntDocument;
  static TKvDOMName::TData cName(String(), u"#document", true);
  FName = TKvDOMName(&cName);
  FDOMDocument = this;
}

TKvDOMElement* TKvDOMDocument::DocumentElement() const {
  for (TKvDOMNode* LChild : FChildren)
    if (LChild->NodeType() == ntElement) return static_cast<TKvDOMElement*>(LChild);
  return nullptr;
}

TKvDOMNode* TKvDOMDocument::CreateClone() {
  throw EKvDomNotSupported(u"It is not possible to clone a TKvDOMDocument using the CloneNode method!");
}

void TKvDOMDocument::_SaveToStream(TStream* AStream, Word ACodePage, bool AFormatted, Integer& ALevel) {
  for (TKvDOMNode* LChild : FChildren) LChild->_SaveToStream(AStream, ACodePage, AFormatted, ALevel);
}

KV_EXCEPTION_DEFINITION(EKvDomException, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomStringSize, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomHierarchyRequest, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomIndexSize, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomInUseAttribute, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomInvalidAcces, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomInvalidCharacter, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomInvalidModification, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomInvalidState, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomNamespace, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomNotFound, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomNotSupported, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomNoDataAllowed, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomNoModificationAllowed, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomSyntax, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomTypeMismatch, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomValidation, u"uKvXMLDOM")
KV_EXCEPTION_DEFINITION(EKvDomWrongDocument, u"uKvXMLDOM")

}  // namespace Korvane
