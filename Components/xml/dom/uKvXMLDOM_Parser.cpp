#include "uKvXMLDOMParser.h"

#include "uKvXMLDOMBuilder_Private.h"
#include "uKvXMLDOM_Private.h"
#include "uKvXMLRules_Private.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Korvane {

std::unique_ptr<TKvDOMParser::TState>& TKvDOMParser::TState::Spare() {
  static thread_local std::unique_ptr<TState> LSpare;
  return LSpare;
}

TKvDOMParser::TKvDOMParser(TKvDOMNode* ADOMNode) {
  if (std::unique_ptr<TState> LSpare = std::move(TState::Spare())) {
    LSpare->Reuse(ADOMNode);
    FState = LSpare.release();
  } else
    FState = new TState(ADOMNode);
}

TKvDOMParser::~TKvDOMParser() {
  std::unique_ptr<TState> LState(FState);
  LState->Recycle();
  if (!TState::Spare()) TState::Spare() = std::move(LState);
}

void TKvLoadAccess::TKvDOMBuilder::Recycle() {
  if (FReader) {
    TKvSAXReader* LReader = std::exchange(FReader, nullptr);
    LReader->Free();
  }
  for (TLoadName* n : FShared) n->ReturnSpare();
  for (auto& LEntry : FNames) LEntry.second.ReturnSpare();
  FShared.clear();
  FNames.clear();
  FLocator = TIntf<IKvSAXLocator>();
  FAttributeTexts.clear();
  FDOMNode = nullptr;
  FPages = nullptr;
}

void TKvLoadAccess::TKvDOMBuilder::Reuse(TKvDOMNode* ADOMNode) {
  FDOMNode = ADOMNode;
  FInCDATA = false;
  // Nothing kept by an earlier parser may pass for this one's.
  FBindingCount = 0;
  FNextBinding = 0;
  FBindingGeneration = FStamp = NextGeneration();
}

TKvLoadAccess::TKvDOMBuilder::~TKvDOMBuilder() {
  if (FReader) FReader->Free();
  // The tables still hold each name: giving back cannot free one.
  for (TLoadName* n : FShared) n->ReturnSpare();
  for (auto& LEntry : FNames) LEntry.second.ReturnSpare();
}

HRESULT TKvDOMParser::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj))
    return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

namespace {

bool IsASCIICodePage(Word ACodePage) {
  // Windows Latin 1, ISO-8859-1, US-ASCII.
  return ACodePage == 1252 || ACodePage == 28591 || ACodePage == 20127;
}

bool QuickLoadable(const TKvDOMParser& AParser, const TKvDOMNode* ANode, TStream* AStream, Word AStreamCodePage) {
  // Text the reader takes as UTF-8 (or, as plain ASCII, in a single-byte
  // code page that keeps ASCII as it is), below a document, from a stream
  // whose bytes can be had whole, for a builder whose events no subclass
  // watches.
  if (ANode->NodeType() != ntDocument || AParser.ClassType() != TKvDOMParser::StaticClass()) return false;
  if (AStreamCodePage != 65001 && AStreamCodePage != 0 && !IsASCIICodePage(AStreamCodePage)) return false;
  if (!dynamic_cast<TKvMemoryStream*>(AStream) && !dynamic_cast<TMemoryStream*>(AStream) &&
      !dynamic_cast<TFileStream*>(AStream))
    return false;
  if (AStreamCodePage != 0) return true;
  // Code page 0: the declaration decides, read as the reader reads it, and
  // only one naming UTF-8 (or none) is taken here.
  String LName;
  try {
    if (KvSniffXMLEncoding(AStream, LName) == TKvXMLDeclaredEncoding::CutShort) return false;
  } catch (const Exception&) {
    return false;
  }
  return LName.empty() || SameText(LName, u"UTF-8");
}

}  // namespace

void TKvDOMParser::Parse(TStream* AStream, Word AStreamCodePage) {
  TState& s = *FState;
  // The nodes of this parse, and theirs only, go into its pages: a load run
  // from a callback meanwhile has its own, and what the callback makes is
  // its own heap object.
  TKvLoadScope LPages;
  struct TScoped {
    TKvLoadScope*& Field;
    ~TScoped() { Field = nullptr; }
  } LScoped{s.FPages};
  s.FPages = &LPages;
  // The first character after the blanks tells XML from JSON.
  FLoadedDirectly = false;
  // Lookups kept from an earlier parse may name scopes gone since.
  s.ForgetBindings();
  TKvSAXReader* LReader;
  if (KvStreamStartsWithLt(AStream, AStreamCodePage)) {
    if (QuickLoadable(*this, s.FDOMNode, AStream, AStreamCodePage)) {
      const Int64 LStart = AStream->Position();
      size_t LCount;
      TBytes LBytes;
      const Byte* LData = KvStreamRestBytes(AStream, LCount, LBytes);
      if (s.QuickLoad(LData, LCount, IsASCIICodePage(AStreamCodePage))) {
        AStream->SetPosition(LStart + static_cast<Int64>(LCount));
        FLoadedDirectly = true;
        return;
      }
    }
    auto* LXML = TKvSAXXMLReader::Create();
    LXML->SetSingleRoot(s.FDOMNode->NodeType() == ntDocument);
    LReader = LXML;
  } else
    LReader = TKvSAXJSONReader::Create();
  s.FReader = LReader;
  LReader->SetErrorHandler(this);
  LReader->SetLexicalHandler(this);
  LReader->SetContentHandler(this);
  try {
    LReader->ParseStream(AStream, AStreamCodePage, String());
  } catch (...) {
    s.FReader = nullptr;
    LReader->Free();
    throw;
  }
  s.FReader = nullptr;
  LReader->Free();
}

// Values are written between double quotes: a quote or "<" standing raw in
// the source (single-quoted values) is stored as a reference.
void TKvLoadAccess::TKvDOMBuilder::StoreAttributeValue(const KvXMLString& AValue, String& AStored) {
  // One pass over the units (find_first_of looks through its set for each).
  if (std::none_of(AValue.begin(), AValue.end(), [](Char c) { return c == u'"' || c == u'<'; })) {
    AStored = AValue;
    return;
  }
  AStored.clear();
  for (Char c : AValue) AStored += c == u'"' ? String(u"&quot;") : c == u'<' ? String(u"&lt;")
                                                                             : String(1, c);
}

namespace {

// The documents a program reads repeat their names, and making a name (its
// data and texts, a table entry) cost more than finding it. A shared name's
// data does not change (renaming a node gives it data of its own), and its
// spare count and load state are only touched by this thread's builders.
struct TThreadNames {
  std::unordered_map<String, TKvLoadAccess::TKvDOMBuilder::TLoadName> Names;
  uint64_t Generation = 0;
};
thread_local TThreadNames GThreadNames;

}  // namespace

std::unordered_map<String, TKvLoadAccess::TKvDOMBuilder::TLoadName>& TKvLoadAccess::TKvDOMBuilder::SharedNames() {
  return GThreadNames.Names;
}

uint64_t TKvLoadAccess::TKvDOMBuilder::NextGeneration() { return ++GThreadNames.Generation; }

const TKvDOMName& TKvLoadAccess::TKvDOMBuilder::NameOf(const KvXMLString& AQName) {
  bool LShared;
  return NameOf(AQName, LShared);
}

const TKvDOMName& TKvLoadAccess::TKvDOMBuilder::NameOf(const KvXMLString& AQName, bool& AShared) {
  // One name for all the nodes of a load named alike, and of the thread's
  // later loads.
  std::unordered_map<String, TLoadName>& LShared = SharedNames();
  AShared = false;
  auto it = LShared.find(AQName);
  if (it == LShared.end()) {
    if (auto LOwn = FNames.find(AQName); LOwn != FNames.end()) return LOwn->second;
    const size_t LColon = AQName.find(u':');
    const String LPrefix = LColon == String::npos ? String() : AQName.substr(0, LColon);
    const String LLocal = LColon == String::npos ? AQName : AQName.substr(LColon + 1);
    if (LShared.size() >= cSharedNamesLimit) return FNames.try_emplace(AQName, LPrefix, LLocal).first->second;
    it = LShared.try_emplace(AQName, LPrefix, LLocal).first;
  }
  AShared = true;
  TLoadName& r = it->second;
  NoteShared(r);
  return r;
}

void TKvLoadAccess::TKvDOMBuilder::ForgetBindings() {
  // The entries stay, with their texts' room, for the next lookups.
  FBindingCount = 0;
  // A generation no builder of the thread had: no entry kept before, by
  // this load or another, passes for one of it (64 bits do not wrap).
  FBindingGeneration = NextGeneration();
}

void TKvLoadAccess::TKvDOMBuilder::KeepLink(TLinkCache& ALink, const TKvDOMElement* AElement, const KvXMLString& ANamespaceURI,
                                            const TKvDOMAttrList* AParentScope) {
  ALink.Scope = AParentScope;
  ALink.Generation = FBindingGeneration;
  ALink.Binding = AElement->FNamespace;
  if (AElement->Prefix().empty()) ALink.URI = ANamespaceURI;
}

bool TKvLoadAccess::TKvDOMBuilder::LinkKnownChild(TKvDOMElement* LElement, const TLinkCache& ALink) {
  // What LinkChildElement does for an element whose attributes declare
  // nothing and set no space, in a scope where its name linked before: the
  // binding is the one found then, and so is the URI the reader resolved
  // (the declarations the loader knows go with the scope), so it passed
  // the check then and does now.
  auto* LParent = static_cast<TKvDOMElement*>(FDOMNode);
  TKvDOMAttribute* LBinding = ALink.Binding;
  if (LParent->FNamespace != LBinding && LElement->GetCollation()->SameText(LElement->Prefix(), LParent->Prefix()))
    return false;
  LElement->FParent = LParent;
  LElement->FNamespace = LBinding;
  // The attributes took their bindings as they were read (SetLoadedBinding).
  LElement->FPreserveSpace = LParent->FPreserveSpace;
  AttachLinked(LParent, LElement, ALink.URI);
  return true;
}

namespace {
// Whether an attribute's stored value differs from what GetNodeValue gives
// (a reference in it, or an attribute class of its own): without either the
// stored text is the value, and no copy of it need be made.
bool NeedsDecoding(const TKvDOMAttribute* AAttr) {
  if (AAttr->ClassType() != TKvDOMAttribute::StaticClass()) return true;
  const StringView v = AAttr->StoredValue();
  const Char* q = v.data();
  const Char* const e = q + v.size();
#if defined(__SSE2__)
  const __m128i LAmp = _mm_set1_epi16('&');
  for (; e - q >= 8; q += 8)
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), LAmp))) return true;
#endif
  for (; q < e; ++q)
    if (*q == u'&') return true;
  return false;
}
// GetNodeValue() == AText.
bool ValueIs(const TKvDOMAttribute* AAttr, const String& AText) {
  if (NeedsDecoding(AAttr)) return AAttr->GetNodeValue() == AText;
  // As memory: the traits' compare goes unit by unit.
  const StringView v = AAttr->StoredValue();
  return v.size() == AText.size() && std::memcmp(v.data(), AText.data(), v.size() * sizeof(Char)) == 0;
}
// AOut = GetNodeValue(), into AOut's room.
void TakeValue(const TKvDOMAttribute* AAttr, String& AOut) {
  if (NeedsDecoding(AAttr)) {
    AOut = AAttr->GetNodeValue();
    return;
  }
  const StringView v = AAttr->StoredValue();
  AOut.assign(v.data(), v.size());
}
}  // namespace

TKvDOMAttribute* TKvLoadAccess::TKvDOMBuilder::NewBinding(TQuickBinding* ASet, const TKvDOMAttrList* AScope, const String& APrefix,
                                                          const String*& AURI) {
  const String* LURI;
  TKvDOMAttribute* LDeclaration = SlowBinding(AScope, APrefix, LURI);
  TQuickBinding& q = ASet[ASet[0].Older ? 0 : 1];
  ASet[0].Older = &q != &ASet[0];
  q.Scope = AScope;
  q.Generation = FBindingGeneration;
  q.Prefix.assign(APrefix);
  q.Declaration = LDeclaration;
  q.URI = *LURI;
  AURI = &q.URI;
  return LDeclaration;
}

TKvDOMAttribute* TKvLoadAccess::TKvDOMBuilder::SlowBinding(const TKvDOMAttrList* AScope, const String& APrefix,
                                                           const String*& AURI) {
  // Scopes of elements already loaded do not change while the load goes
  // on: a few lookups kept answer most elements and attributes.
  for (size_t i = 0; i < FBindingCount; ++i) {
    const TBinding& b = FBindings[i];
    if (b.Scope == AScope && b.Prefix.size() == APrefix.size() &&
        std::char_traits<Char>::compare(b.Prefix.data(), APrefix.data(), APrefix.size()) == 0) {
      AURI = &b.URI;
      return b.Declaration;
    }
  }
  auto* LDeclaration = AScope->FindDeclaration(APrefix);
  constexpr size_t cKept = 16;
  if (FBindings.capacity() < cKept) FBindings.reserve(cKept);  // answers point into it
  if (FBindingCount < cKept && FBindings.size() == FBindingCount) FBindings.emplace_back();
  TBinding& b = FBindingCount < cKept ? FBindings[FBindingCount++] : FBindings[FNextBinding++ % cKept];
  b.Scope = AScope;
  b.Prefix = APrefix;
  b.Declaration = LDeclaration;
  if (LDeclaration)
    TakeValue(LDeclaration, b.URI);
  else
    b.URI.clear();
  AURI = &b.URI;
  return LDeclaration;
}

void TKvLoadAccess::TKvDOMBuilder::FreeUnlinked(TKvDOMElement* AElement) {
  AElement->FParent = nullptr;
  AElement->Free();
}

bool TKvLoadAccess::TKvDOMBuilder::StartChildElement(const KvXMLString& ANamespaceURI, const KvXMLString& AQName,
                                                     IKvSAXAttributes* AAttributes) {
  TKvDOMElement* LElement = NewChildElement(NameOf(AQName));
  try {
    for (PKvSAXXMAttribute a = AAttributes->FirstAttribute(); a; a = a->Next)
      StoreAttributeValue(a->Value, AddLoadedAttribute(LElement, NameOf(a->QName))->FNodeValue.Own());
  } catch (...) {
    FreeUnlinked(LElement);
    throw;
  }
  if (LinkChildElement(LElement, ANamespaceURI)) return true;
  FreeUnlinked(LElement);
  return false;
}

namespace {
// Equal strings, compared as memory.
inline bool SameUnits(const String& A, const String& B) {
  return A.size() == B.size() && std::memcmp(A.data(), B.data(), A.size() * sizeof(Char)) == 0;
}

// "xmlns" and "xmlns:*" in any case have five units where it counts: the
// length rules out most attributes before the comparison.
inline bool MaybeNamespace(const TKvDOMAttribute* AAttr) {
  const size_t LPrefix = AAttr->Prefix().size();
  return LPrefix == 5 || (LPrefix == 0 && AAttr->LocalName().size() == 5);
}
}  // namespace

bool TKvLoadAccess::TKvDOMBuilder::LinkChildElement(TKvDOMElement* LElement, const KvXMLString& ANamespaceURI,
                                                    const TKvDOMAttrList* const* AParentScope) {
  // Below an element the builder knows the scope already: the element is
  // named, declared and linked here in one go, with the outcome the
  // general attaching gives. What it would settle otherwise (a binding
  // other than the reader's, a parent bound elsewhere under the same
  // prefix) goes the general way: false, the element not linked.
  auto* LParent = static_cast<TKvDOMElement*>(FDOMNode);
  bool LDeclares = false, LOwnMatch = false, LMaybeSpace = false;
  for (TKvDOMNode* LNode : LElement->FChildren) {
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    // Only a local name "space", in any case, can make an xml:space.
    const String& LLocal = LAttr->LocalName();
    if (LLocal.size() == 5 && (LLocal[0] | 0x20) == u's') LMaybeSpace = true;
    if (MaybeNamespace(LAttr) && LAttr->IsNamespace()) {
      LDeclares = true;
      if (!LOwnMatch && ValueIs(LAttr, ANamespaceURI) && LAttr->NamespacePrefix() == LElement->Prefix())
        LOwnMatch = true;
    }
  }
  LElement->FParent = LParent;
  if (LDeclares) {
    DeclareOwnScope(LElement);
  }
  const TKvDOMAttrList* LScope = LElement->FSide.Namespaces() ? LElement->FSide.Namespaces()
                                 : AParentScope               ? *AParentScope
                                                              : LParent->ScopeList();
  const String* LURI;
  TKvDOMAttribute* LBinding = Binding(LScope, LElement->Prefix(), LURI);
  if ((LBinding ? !SameUnits(*LURI, ANamespaceURI) : !ANamespaceURI.empty()) ||
      (LParent->FNamespace != LBinding && LElement->GetCollation()->SameText(LElement->Prefix(), LParent->Prefix()))) {
    // The element and perhaps its scope go: no lookup may outlive them.
    ForgetBindings();
    return false;
  }
  LElement->FNamespace = LBinding;
  LElement->FNamespaceSet = LOwnMatch;
  for (TKvDOMNode* LNode : LElement->FChildren) {
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    LAttr->FSide.SetBinding(Binding(LScope, LAttr->Prefix(), LURI));
  }
  TKvDOMAttribute* LSpace = LMaybeSpace ? LElement->OwnXmlSpace() : nullptr;
  LElement->FPreserveSpace = LSpace ? SameText(LSpace->StoredValue(), u"preserve") : LParent->FPreserveSpace;
  AttachLinked(LParent, LElement, ANamespaceURI);
  return true;
}

void TKvLoadAccess::TKvDOMBuilder::DeclareOwnScope(TKvDOMElement* LElement) {
  TKvDOMAttrList* LScope = LElement->NewScopeList();
  std::vector<TKvDOMAttribute*>& LDeclarations = FDeclarations;
  LDeclarations.clear();
  for (TKvDOMNode* LNode : LElement->FChildren) {
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    if (MaybeNamespace(LAttr) && LAttr->IsNamespace()) LDeclarations.push_back(LAttr);
  }
  TKvDOMAttribute* LNone = nullptr;
  bool LUnused = false;
  TKvDOMElement::Declare(LScope, LDeclarations, LNone, LUnused);
}

bool TKvLoadAccess::TKvDOMBuilder::LinkDocumentElement(TKvDOMElement* LElement, const KvXMLString& ANamespaceURI) {
  // What attaching an element to the document comes to: no scope above
  // it, so its own declarations are all there is to bind it and its
  // attributes, and its space is the default unless it sets its own.
  auto* LDocument = static_cast<TKvDOMDocument*>(FDOMNode);
  bool LDeclares = false, LOwnMatch = false, LMaybeSpace = false, LSchemaInstance = false;
  for (TKvDOMNode* LNode : LElement->FChildren) {
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    const String& LLocal = LAttr->LocalName();
    if (LLocal.size() == 5 && (LLocal[0] | 0x20) == u's') LMaybeSpace = true;
    if (SameText(LAttr->StoredValue(), _cKvXMLSchemaInstanceURI)) LSchemaInstance = true;
    if (MaybeNamespace(LAttr) && LAttr->IsNamespace()) {
      LDeclares = true;
      if (!LOwnMatch && ValueIs(LAttr, ANamespaceURI) && LAttr->NamespacePrefix() == LElement->Prefix())
        LOwnMatch = true;
    }
  }
  LElement->FParent = LDocument;
  if (LDeclares) {
    DeclareOwnScope(LElement);
  }
  const TKvDOMAttrList* LScope = LElement->FSide.Namespaces();
  const String* LURI;
  TKvDOMAttribute* LBinding = Binding(LScope, LElement->Prefix(), LURI);
  if (LBinding ? !SameUnits(*LURI, ANamespaceURI) : !ANamespaceURI.empty()) {
    ForgetBindings();
    return false;
  }
  LElement->FNamespace = LBinding;
  LElement->FNamespaceSet = LOwnMatch;
  for (TKvDOMNode* LNode : LElement->FChildren) {
    auto* LAttr = static_cast<TKvDOMAttribute*>(LNode);
    LAttr->FSide.SetBinding(Binding(LScope, LAttr->Prefix(), LURI));
  }
  TKvDOMAttribute* LSpace = LMaybeSpace ? LElement->OwnXmlSpace() : nullptr;
  LElement->FPreserveSpace = LSpace ? SameText(LSpace->StoredValue(), u"preserve") : DefaultPreserveCase;
  try {
    if (LElement->Prefix().empty())
      LElement->FSide.SetURI(ANamespaceURI);
    else
      LElement->FURIFromBinding = true;
    static_cast<TKvDOMNode*>(LDocument)->LinkChild(LElement, nullptr, rdpLast);
  } catch (...) {
    ForgetBindings();
    FreeUnlinked(LElement);
    throw;
  }
  if (LSchemaInstance) LDocument->FUseSchemaInstance = true;
  FDOMNode = LElement;
  return true;
}

void TKvLoadAccess::TKvDOMBuilder::AppendLeafElsewhere(TKvDOMNode* ALeaf) {
  try {
    FDOMNode->AppendChild(ALeaf);
  } catch (...) {
    ALeaf->Free();
    throw;
  }
}

void TKvLoadAccess::TKvDOMBuilder::StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& AQName,
                                                IKvSAXAttributes* AAttributes) {
  if (FDOMNode->NodeType() == ntElement && dynamic_cast<TKvDOMElement*>(FDOMNode) &&
      StartChildElement(ANamespaceURI, AQName, AAttributes))
    return;
  FAttributeTexts.clear();
  for (PKvSAXXMAttribute a = AAttributes->FirstAttribute(); a; a = a->Next)
    FAttributeTexts.push_back({&a->QName, &a->Value});
  AttachElement(ANamespaceURI, AQName, FAttributeTexts);
}

void TKvLoadAccess::TKvDOMBuilder::AttachElement(const KvXMLString& ANamespaceURI, const KvXMLString& AQName,
                                                 const std::vector<TAttributeText>& AAttributes) {
  // Attaching the general way may change the scopes of elements above.
  ForgetBindings();
  auto* LElement = New<TKvDOMElement>();
  try {
    LElement->SetQualifiedName(AQName);
    bool LSchemaInstance = false;
    for (const TAttributeText& a : AAttributes) {
      // Linked without the steps of attaching (each declaration would have
      // the element look through all it has): attaching the element below
      // resolves its scope and every attribute once.
      auto* LAttr = New<TKvDOMAttribute>();
      try {
        LAttr->SetQualifiedName(*a.QName);
        LAttr->FParent = LElement;
        LAttr->FDOMDocument = LElement->FDOMDocument;
        AppendLoaded(LElement, LAttr);
      } catch (...) {
        LAttr->FParent = nullptr;
        LAttr->Free();
        throw;
      }
      StoreAttributeValue(*a.Value, LAttr->FNodeValue.Own());
      if (!LElement->FNamespace && LAttr->IsNamespace() && LAttr->GetNodeValue() == ANamespaceURI &&
          LAttr->NamespacePrefix() == LElement->Prefix()) {
        LElement->FNamespace = LAttr;
        LElement->FSide.SetURI(ANamespaceURI);
        LElement->FNamespaceSet = true;
      }
      if (SameText(*a.Value, _cKvXMLSchemaInstanceURI)) LSchemaInstance = true;
    }
    // An element bound by an inherited declaration keeps the URI the reader
    // resolved; without it an unprefixed child would leave its parent's
    // default namespace.
    if (!LElement->FNamespace) LElement->FSide.SetURI(ANamespaceURI);
    FDOMNode->AppendChild(LElement);
    if (LSchemaInstance && FDOMNode->NodeType() == ntDocument)
      static_cast<TKvDOMDocument*>(FDOMNode)->FUseSchemaInstance = true;
  } catch (...) {
    if (!LElement->ParentNode()) LElement->Free();
    throw;
  }
  FDOMNode = LElement;
}

void TKvLoadAccess::TKvDOMBuilder::Characters(const KvXMLString& AText) {
  // Text has no place at the document level.
  if (FDOMNode->NodeType() != ntElement) return;
  if (FInCDATA) {
    auto* LCDATA = New<TKvDOMCDATA>();
    LCDATA->FNodeValue = AText;
    AppendLeaf(LCDATA);
    return;
  }
  auto* LText = NewLoadedText();
  // A "<" can reach text only from a malformed multi-byte sequence that hid
  // it from the reader; stored raw it would be written as markup.
  if (AText.find(u'<') == String::npos)
    LText->FNodeValue = AText;
  else
    for (Char c : AText) LText->FNodeValue.Own() += c == u'<' ? String(u"&lt;") : String(1, c);
  AppendLeaf(LText);
}

void TKvLoadAccess::TKvDOMBuilder::ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) {
  // In the load's pages, named as the load names its elements (split at
  // the first colon, as SetQualifiedName splits).
  auto* LPI = NewLoadedInstruction();
  AppendLeaf(LPI);
  // A target with a leading colon has no prefix: ":xml" is not the
  // declaration "xml".
  if (!ATarget.empty() && ATarget[0] == u':') {
    LPI->FName.SetLocalName(ATarget);
    LPI->SetPrefix(String());
  } else if (ATarget == u"xml") {
    // The declaration of nearly every document: one name for all.
    static TKvDOMName::TData cXmlTarget(String(), u"xml", true);
    LPI->FName.SetLoaded(TKvDOMName(&cXmlTarget));
  } else {
    LPI->FName.SetLoaded(NameOf(ATarget));
  }
  LPI->SetData(AData);
}

void TKvLoadAccess::TKvDOMBuilder::Comment(const KvXMLString& AComment) {
  auto* LComment = New<TKvDOMComment>();
  LComment->FNodeValue = AComment;
  AppendLeaf(LComment);
}

// The events go to the builder.
void TKvDOMParser::SetDocumentLocator(IKvSAXLocator* ALocator) { FState->FLocator = TIntf<IKvSAXLocator>(ALocator); }
void TKvDOMParser::StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& /*ALocalName*/,
                                const KvXMLString& AQName, IKvSAXAttributes* AAttributes) {
  FState->StartElement(ANamespaceURI, AQName, AAttributes);
}
void TKvDOMParser::EndElement(const KvXMLString&, const KvXMLString&, const KvXMLString&) { FState->EndElement(); }
void TKvDOMParser::Characters(const KvXMLString& AText) { FState->Characters(AText); }
void TKvDOMParser::IgnorableWhitespace(const KvXMLString& AWhiteSpace) {
  if (FState->FDOMNode->GetPreserveSpace()) Characters(AWhiteSpace);
}
void TKvDOMParser::ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) {
  FState->ProcessingInstruction(ATarget, AData);
}
void TKvDOMParser::Comment(const KvXMLString& AComment) { FState->Comment(AComment); }
void TKvDOMParser::StartCDATA() { FState->FInCDATA = true; }
void TKvDOMParser::EndCDATA() { FState->FInCDATA = false; }

void TKvDOMParser::Warning(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  bool LHandled = false;
  if (OnParseWarning) OnParseWarning(ALocator, AErrMsg, LHandled);
}

void TKvDOMParser::Error(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  bool LHandled = false;
  if (OnParseError) OnParseError(ALocator, AErrMsg, LHandled);
}

void TKvDOMParser::FatalError(IKvSAXLocator* ALocator, const KvXMLString& AErrMsg) {
  bool LHandled = false;
  if (OnParseFatalError) OnParseFatalError(ALocator, AErrMsg, LHandled);
  if (LHandled) return;
  throw EKvDomSyntax(_cKvDOMSyntaxError, {ALocator->GetLineNr(), ALocator->GetColNr(), AErrMsg});
}

// ---------------------------------------------------------------------------
// Loading into a node

void TKvDOMNode::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  std::unique_ptr<TKvDOMParser, void (*)(TKvDOMParser*)> LParser(TKvDOMParser::Create(this),
                                                                 [](TKvDOMParser* p) { p->Free(); });
  LParser->OnParseWarning = [this](IKvSAXLocator* L, const String& M, bool& H) { DoDOMParseWarning(L, M, H); };
  LParser->OnParseError = [this](IKvSAXLocator* L, const String& M, bool& H) { DoDOMParseError(L, M, H); };
  LParser->OnParseFatalError = [this](IKvSAXLocator* L, const String& M, bool& H) { DoDOMParseFatalError(L, M, H); };
  LParser->Parse(AStream, AStreamCodePage);
}

void TKvDOMNode::DoDOMParseWarning(IKvSAXLocator*, const String&, bool&) {}
void TKvDOMNode::DoDOMParseError(IKvSAXLocator*, const String&, bool&) {}
void TKvDOMNode::DoDOMParseFatalError(IKvSAXLocator*, const String&, bool&) {}

}  // namespace Korvane
