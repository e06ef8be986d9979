// The DOM builder's state and load steps (not installed): what TKvDOMParser
// keeps for a load, shared by its event handlers and the direct load.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "uKvLoadAccess_Private.h"
#include "uKvNodePages.h"
#include "uKvSAX.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMParser.h"

// Called per node from inside the library only: bound at link time, without
// a call through the library's table.
#if defined(__GNUC__)
#define KV_DOM_LOAD_STEP [[gnu::visibility("hidden")]]
#else
#define KV_DOM_LOAD_STEP
#endif

namespace Korvane {

// Nested in the access class, so that it reaches the nodes it builds.
class TKvLoadAccess::TKvDOMBuilder {
 public:
  explicit TKvDOMBuilder(TKvDOMNode* ADOMNode) : FDOMNode(ADOMNode) { FBindingGeneration = FStamp = NextGeneration(); }
  TKvDOMBuilder(const TKvDOMBuilder&) = delete;
  TKvDOMBuilder& operator=(const TKvDOMBuilder&) = delete;
  KV_DOM_LOAD_STEP ~TKvDOMBuilder();
  // Kept for another parser of the thread: what the last one used goes
  // (Recycle), then it starts as a new one would (Reuse).
  KV_DOM_LOAD_STEP void Recycle();
  KV_DOM_LOAD_STEP void Reuse(TKvDOMNode* ADOMNode);

  // The parser's events, less their virtual calls.
  KV_DOM_LOAD_STEP void Characters(const KvXMLString& AText);
  void EndElement() {
    if (TKvDOMNode* LParent = FDOMNode->ParentNode()) FDOMNode = LParent;
  }
  KV_DOM_LOAD_STEP void ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData);
  KV_DOM_LOAD_STEP void StartElement(const KvXMLString& ANamespaceURI, const KvXMLString& AQName,
                                     IKvSAXAttributes* AAttributes);
  KV_DOM_LOAD_STEP void Comment(const KvXMLString& AComment);

  // An element below an element, attached on the builder's own path;
  // false when the general one must decide.
  KV_DOM_LOAD_STEP bool StartChildElement(const KvXMLString& ANamespaceURI, const KvXMLString& AQName,
                                          IKvSAXAttributes* AAttributes);
  // Its steps, shared with the direct load (names from NameOf): a named
  // element not linked yet, its attributes in order (the caller stores the
  // value), then the linking, false (the element still unlinked) where the
  // general way must decide.
  KV_DOM_LOAD_STEP TKvDOMElement* NewChildElement(const TKvDOMName& AName);
  // A node for the running Parse, built straight in its pages; New<T>
  // outside a load.
  KV_DOM_LOAD_STEP TKvDOMText* NewLoadedText();
  KV_DOM_LOAD_STEP TKvDOMProcessingInstruction* NewLoadedInstruction();
  KV_DOM_LOAD_STEP TKvDOMAttribute* AddLoadedAttribute(TKvDOMElement* AElement, const TKvDOMName& AName);
  // AParentScope, when given, is the parent's ScopeList.
  KV_DOM_LOAD_STEP bool LinkChildElement(TKvDOMElement* AElement, const KvXMLString& ANamespaceURI,
                                         const TKvDOMAttrList* const* AParentScope = nullptr);
  // The same for the document element, below the document (FDOMNode):
  // the outcome of attaching it the general way. False, the element not
  // linked, where its own declarations do not bind it as the reader did.
  KV_DOM_LOAD_STEP bool LinkDocumentElement(TKvDOMElement* AElement, const KvXMLString& ANamespaceURI);
  // The element's scope of its own declarations, for the two above.
  void DeclareOwnScope(TKvDOMElement* AElement);
  KV_DOM_LOAD_STEP static void FreeUnlinked(TKvDOMElement* AElement);
  // The general way: the element made and attached as any node is.
  struct TAttributeText {
    const String* QName;
    const String* Value;
  };
  KV_DOM_LOAD_STEP void AttachElement(const KvXMLString& ANamespaceURI, const KvXMLString& AQName,
                                      const std::vector<TAttributeText>& AAttributes);
  std::vector<TAttributeText> FAttributeTexts;
  KV_DOM_LOAD_STEP static void StoreAttributeValue(const KvXMLString& AValue, String& AStored);
  // The direct load of UTF-8 text below a document (uKvXMLDOM_Loader.cpp):
  // true when it built the whole tree; false, the document as it was,
  // wherever the reader must read the text.
  // AASCII: the text is in a single-byte code page and taken only while it
  // is plain ASCII.
  KV_DOM_LOAD_STEP bool QuickLoad(const Byte* AData, size_t ASize, bool AASCII);
  static TKvDOMStoredValue& StoredValue(TKvDOMCharacterData* ANode) { return ANode->FNodeValue; }
  static TKvDOMStoredValue& StoredValue(TKvDOMAttribute* ANode) { return ANode->FNodeValue; }
  static bool& SchemaInstanceOf(TKvDOMDocument* ADocument) { return ADocument->FUseSchemaInstance; }
  static const TKvDOMAttrList* OwnScope(const TKvDOMElement* AElement) { return AElement->FSide.Namespaces(); }
  static const TKvDOMAttrList* ScopeOf(const TKvDOMElement* AElement) { return AElement->ScopeList(); }
  // Below an element (every leaf of a load) no call is made but the
  // growth of the children's block.
  void AppendLeaf(TKvDOMNode* ALeaf) {
    if (FDOMNode->NodeType() != ntElement) return AppendLeafElsewhere(ALeaf);
    // What attaching a leaf to an element comes to: its parent, document
    // and place.
    ALeaf->FParent = FDOMNode;
    ALeaf->FDOMDocument = FDOMNode->Document();
    try {
      AppendLoaded(static_cast<TKvDOMElement*>(FDOMNode), ALeaf);
    } catch (...) {
      ALeaf->FParent = nullptr;
      ALeaf->Free();
      throw;
    }
  }
  // The same for a text node of the direct load.
  void AppendLoadedText(TKvDOMText* AText) {
    if (FDOMNode->NodeType() != ntElement) return AppendLeafElsewhere(AText);
    auto* LParent = static_cast<TKvDOMElement*>(FDOMNode);
    AText->FParent = LParent;
    AText->FDOMDocument = LParent->Document();
    if (LParent->FSide.CharNodes()) return AppendLeaf(AText);
    try {
      Room(LParent->FChildren);
      LParent->FChildren.push_back(AText);
    } catch (...) {
      AText->FParent = nullptr;
      AText->Free();
      throw;
    }
    ++LParent->FCharCount;
  }
  KV_DOM_LOAD_STEP void AppendLeafElsewhere(TKvDOMNode* ALeaf);
  // Room for one more child in a list of the load: in its pages while
  // Parse runs.
  void Room(TKvDOMNodes& AList) {
    if (AList.size() == AList.capacity()) GrowLoaded(AList);
  }
  KV_DOM_LOAD_STEP void GrowLoaded(TKvDOMNodes& AList);
  // The last steps of linking a child element of a load: its own URI (or
  // the binding's standing for it), the append, and the builder below it.
  void AttachLinked(TKvDOMElement* AParent, TKvDOMElement* AElement, const KvXMLString& ANamespaceURI) {
    try {
      if (AElement->Prefix().empty())
        AElement->FSide.SetURI(ANamespaceURI);
      else
        AElement->FURIFromBinding = true;
      AppendLoadedElement(AParent, AElement);
    } catch (...) {
      // The element and perhaps its scope go: no lookup may outlive them.
      ForgetBindings();
      FreeUnlinked(AElement);
      throw;
    }
    FDOMNode = AElement;
  }
  // AppendLoaded for an element.
  void AppendLoadedElement(TKvDOMElement* AParent, TKvDOMElement* AChild) {
    if (AParent->FSide.Elements()) return AParent->LinkChild(AChild, nullptr, rdpLast);
    Room(AParent->FChildren);
    AParent->FChildren.push_back(AChild);
    ++AParent->FElemCount;
  }
  // What the element's LinkChild does for an append, less what an append
  // cannot need: no reference, no search. A typed list made meanwhile
  // goes the general way.
  void AppendLoaded(TKvDOMElement* AParent, TKvDOMNode* AChild) {
    uint32_t* LCount;
    bool LTyped;
    switch (TKvDOMElement::KindOf(AChild)) {
      case TKvDOMElement::ckElement:
        LCount = &AParent->FElemCount;
        LTyped = AParent->FSide.Elements() != nullptr;
        break;
      case TKvDOMElement::ckCharData:
        LCount = &AParent->FCharCount;
        LTyped = AParent->FSide.CharNodes() != nullptr;
        break;
      default:
        LCount = nullptr;
        LTyped = true;
        break;
    }
    if (LTyped) return AParent->LinkChild(AChild, nullptr, rdpLast);
    Room(AParent->FChildren);
    AParent->FChildren.push_back(AChild);
    ++*LCount;
  }
  KV_DOM_LOAD_STEP const TKvDOMName& NameOf(const KvXMLString& AQName);
  // AShared: whether it is one of the thread's names (SharedNames), which
  // live as long as the thread.
  KV_DOM_LOAD_STEP const TKvDOMName& NameOf(const KvXMLString& AQName, bool& AShared);
  // A shared name this load uses, found without NameOf: its spare
  // references are given back with the others.
  void NoteShared(const TKvDOMName& AName) {
    TLoadName& r = LoadNameOf(AName);
    if (r.Stamp != FStamp) {
      r.Stamp = FStamp;
      FShared.push_back(&r);
    }
  }
  // How the last child element of a name linked in a scope: the next one
  // of that name in the same scope, whose attributes neither declare nor
  // set space, links with the same binding and URI (LinkKnownChild).
  struct TLinkCache {
    const TKvDOMAttrList* Scope = nullptr;
    uint64_t Generation = 0;  // FBindingGeneration when kept; 0: nothing kept
    TKvDOMAttribute* Binding = nullptr;
    String URI;  // an unprefixed name's: the URI its elements take
  };
  // Each name of a load, with what the direct load keeps for it.
  struct TLoadName : TKvDOMName {
    TLoadName(const String& APrefix, const String& ALocalName)
        : TKvDOMName(APrefix, ALocalName), MaybeSpecial(APrefix.size() == 5 || ALocalName.size() == 5) {}
    // An attribute so named may be a declaration ("xmlns", "xmlns:*") or
    // set space ("*:space"), in any case: the lengths tell all others.
    bool MaybeSpecial;
    // The children (attributes too) the last element so named had, up to
    // a few: the room a new one starts with.
    uint32_t ChildRoom = 0;
    TLinkCache Link;
    // The binding an attribute so named took in a scope (URI unused).
    TLinkCache AttributeLink;
    // The builder (its FStamp) that used the name last, for a name of the
    // thread's store (SharedNames), which outlives the builders.
    uint64_t Stamp = 0;
  };
  // Gives an attribute of the direct load the binding its name takes in
  // AScope, the scope its element will have: kept with the name, as for
  // elements.
  void SetLoadedBinding(TKvDOMAttribute* AAttr, const TKvDOMName& AName, const TKvDOMAttrList* AScope) {
    TLinkCache& c = LoadNameOf(AName).AttributeLink;
    if (c.Generation != FBindingGeneration || c.Scope != AScope) {
      const String* LURI;
      c.Binding = Binding(AScope, AName.Prefix(), LURI);
      c.Scope = AScope;
      c.Generation = FBindingGeneration;
    }
    AAttr->FSide.SetBinding(c.Binding);
  }
  static constexpr uint32_t cMaxChildRoom = 16;
  static void NoteChildren(const TKvDOMName& AName, size_t ACount) {
    LoadNameOf(AName).ChildRoom = static_cast<uint32_t>(std::min<size_t>(ACount, cMaxChildRoom));
  }
  static TLoadName& LoadNameOf(const TKvDOMName& AName) {
    return const_cast<TLoadName&>(static_cast<const TLoadName&>(AName));
  }
  // The kept link fits: LinkKnownChild may link the element.
  bool KnownLink(const TLinkCache& ALink, const TKvDOMAttrList* AParentScope) const {
    return ALink.Generation == FBindingGeneration && ALink.Scope == AParentScope;
  }
  // False, nothing changed, where LinkChildElement must decide.
  // The attributes' bindings are set already (SetLoadedBinding).
  KV_DOM_LOAD_STEP bool LinkKnownChild(TKvDOMElement* AElement, const TLinkCache& ALink);
  // An element without attributes made and linked in one step where the
  // kept link fits and the parent is bound alike; nil, nothing made,
  // otherwise.
  KV_DOM_LOAD_STEP TKvDOMElement* NewKnownChild(const TKvDOMName& AName, const TLinkCache& ALink);
  KV_DOM_LOAD_STEP void KeepLink(TLinkCache& ALink, const TKvDOMElement* AElement, const KvXMLString& ANamespaceURI,
                                 const TKvDOMAttrList* AParentScope);
  // The thread's names, which its loads share: made by one and kept for
  // the next ones (up to a limit), with what a load keeps for them. A kept
  // link or binding is told apart from another load's by its generation,
  // which no two builders of a thread share (NextGeneration).
  static std::unordered_map<String, TLoadName>& SharedNames();
  static constexpr size_t cSharedNamesLimit = 2048;
  static uint64_t NextGeneration();
  // The shared names this load used, and the names it made past the limit.
  std::vector<TLoadName*> FShared;
  std::unordered_map<String, TLoadName> FNames;
  uint64_t FStamp = 0;
  // The declaration binding APrefix in AScope (nil when none) and its URI.
  TKvDOMAttribute* Binding(const TKvDOMAttrList* AScope, const String& APrefix, const String*& AURI) {
    AURI = &FNoURI;
    if (!AScope) return nullptr;
    // Two ways a set, so that two lookups the load alternates between do
    // not keep pushing each other out. Keyed by the prefix's text: every
    // name of a prefix in a scope shares one answer.
    const size_t n = APrefix.size();
    const uintptr_t LKey = (reinterpret_cast<uintptr_t>(AScope) >> 4) ^
                           (n ? (uintptr_t(APrefix[0]) << 16 | uintptr_t(APrefix[n - 1]) << 8 | n) : 0);
    TQuickBinding* LSet = &FQuickBindings[2 * ((LKey * 0x9E3779B97F4A7C15ull) >> (64 - cQuickBindingBits))];
    for (int i = 0; i < 2; ++i)
      if (LSet[i].Scope == AScope && LSet[i].Generation == FBindingGeneration && LSet[i].Prefix.size() == n &&
          std::char_traits<Char>::compare(LSet[i].Prefix.data(), APrefix.data(), n) == 0) {
        LSet[0].Older = i == 0;
        AURI = &LSet[i].URI;
        return LSet[i].Declaration;
      }
    return NewBinding(LSet, AScope, APrefix, AURI);
  }
  // The same by the prefix's text, a few lookups kept.
  KV_DOM_LOAD_STEP TKvDOMAttribute* SlowBinding(const TKvDOMAttrList* AScope, const String& APrefix,
                                                const String*& AURI);
  struct TBinding {
    const TKvDOMAttrList* Scope = nullptr;
    String Prefix;
    TKvDOMAttribute* Declaration = nullptr;
    String URI;
  };
  std::vector<TBinding> FBindings;
  size_t FBindingCount = 0;  // the entries of FBindings in use
  std::vector<TKvDOMAttribute*> FDeclarations;  // LinkChildElement's, likewise
  size_t FNextBinding = 0;
  // Before those, answers by the scope and the prefix's text.
  struct TQuickBinding {
    const TKvDOMAttrList* Scope = nullptr;
    String Prefix;
    TKvDOMAttribute* Declaration = nullptr;
    uint64_t Generation = 0;  // FBindingGeneration when it was kept
    bool Older = false;       // the first of a set: it was used before the second
    String URI;
  };
  static constexpr unsigned cQuickBindingBits = 7;
  static constexpr size_t cQuickBindingSets = size_t(1) << cQuickBindingBits;
  std::array<TQuickBinding, 2 * cQuickBindingSets> FQuickBindings;
  const String FNoURI;
  // Forgetting them all is a step of this, so that it costs the same for
  // any number kept.
  uint64_t FBindingGeneration = 1;
  KV_DOM_LOAD_STEP TKvDOMAttribute* NewBinding(TQuickBinding* ASet, const TKvDOMAttrList* AScope,
                                               const String& APrefix, const String*& AURI);
  // Every kept lookup forgotten: a scope they name may go.
  KV_DOM_LOAD_STEP void ForgetBindings();
  TKvDOMNode* FDOMNode;
  // The pages of the running Parse; nil outside one (nodes of their own).
  TKvLoadScope* FPages = nullptr;
  TIntf<IKvSAXLocator> FLocator;
  TKvSAXReader* FReader = nullptr;
  bool FInCDATA = false;
};

// The name the public header knows the builder by.
class TKvDOMParser::TState final : public TKvLoadAccess::TKvDOMBuilder {
 public:
  using TKvDOMBuilder::TKvDOMBuilder;
  // A builder's state is large (its kept lookups and their texts): a
  // thread keeps the last one given back for its next parser.
  static std::unique_ptr<TState>& Spare();
};

}  // namespace Korvane
