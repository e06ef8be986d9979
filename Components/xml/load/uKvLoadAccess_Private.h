// The loaders' one way into the nodes they build (not installed): nodes
// made in a load's pages, the room and text they keep there, and the fields
// a direct load fills. Nodes enter pages only through these calls, from the
// loader that holds the scope; nothing depends on a load running on the
// thread.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "uKvJSON.h"
#include "uKvNodePages.h"
#include "uKvXMLDOM.h"

namespace Korvane {

// Set from the end of a paged node's destructor to its delete (initial-exec:
// every node's delete reads it).
extern constinit thread_local bool tlsKvReleasingPaged __attribute__((tls_model("initial-exec")));

// The heap blocks of nodes and node lists outside a load's pages: a few
// freed on the thread are kept for its next ones (uKvXMLDOM_Pages.cpp). A
// block given back came from KvTakeNodeBlock or the global new with the
// same size.
void* KvTakeNodeBlock(size_t ASize);
void KvGiveNodeBlock(void* APtr, size_t ASize) noexcept;
// Gives the blocks the calling thread keeps back to the allocator.
void KvDropNodeBlocks() noexcept;

// What the root of a JSON load keeps of it, in the root's own block: the
// pages the load left, what they share, and the fields of its nodes that
// own heap blocks. While nothing in those pages has changed since (no node
// edited, moved, freed or held through an interface), the tree is all that
// lives in them, and freeing it is freeing them.
struct TKvJSONLoadRecord {
  // Fields with heap blocks, a tag in the low bit: a child list, or a text.
  struct TChunk {
    static constexpr size_t cItems = 500;
    TChunk* Next;
    size_t Count;
    uintptr_t Items[cItems];
  };
  static constexpr uintptr_t cText = 1;
  TKvNodePages::TShared* Shared = nullptr;
  TKvNodePages::TPage* Pages = nullptr;
  TChunk* Owned = nullptr;
};

class TKvLoadAccess {
 public:
  // The DOM builder's state and steps (uKvXMLDOMBuilder_Private.h) and the
  // direct load of XML text that fills it (uKvXMLDOM_Loader.cpp): members
  // here, so that they reach the nodes they build.
  class TKvDOMBuilder;
  class TKvDOMQuickLoader;

  // --- Every node kind

  static bool InPages(const TKvDOMObject* ANode) { return ANode->FInPages; }
  static bool InPages(const TKvJSONBase* ANode) { return ANode->FInPages; }
  static bool InPages(const TKvDOMNodes& AList) { return AList.FBlock && AList.FBlock->Paged; }
  // Last in a paged node's destructor: only trivial steps may follow
  // before its delete, which gives the room back to its page.
  static void Releasing() { tlsKvReleasingPaged = true; }
  static void Delete(void* APtr, size_t ASize) {
    if (!APtr) return;
    if (std::exchange(tlsKvReleasingPaged, false)) {
      TKvNodePages::Free(APtr, ASize);
      return;
    }
    KvGiveNodeBlock(APtr, ASize);
  }
  // The pages of every load not given back yet.
  static size_t LivePages() { return TKvNodePages::LivePages(); }
  // The calling thread's kept pages and heap blocks given back (see
  // TKvNodePages, KvTakeNodeBlock).
  static void DropKeptPages() {
    TKvNodePages::DropKeptPages();
    KvDropNodeBlocks();
  }

  // ABlock (of AScope, at least 4 + 2 * ASize bytes) gets the size; the
  // caller wrote the units after it.
  static std::byte* SealText(std::byte* ABlock, size_t ASize) {
    const uint32_t LSize = static_cast<uint32_t>(ASize);
    std::memcpy(ABlock, &LSize, sizeof LSize);
    return ABlock;
  }
  static Char* TextUnits(std::byte* ABlock) { return reinterpret_cast<Char*>(ABlock + sizeof(uint32_t)); }
  static constexpr size_t TextBytes(size_t AUnits) { return sizeof(uint32_t) + AUnits * sizeof(Char); }
  static constexpr size_t cMaxTextUnits = (TKvNodePages::cMaxBlock - sizeof(uint32_t)) / sizeof(Char);

  // --- DOM

  // A node of the load in AScope's pages; a heap node without a scope.
  template <class T>
  static T* NewDOM(TKvLoadScope* AScope);
  // An empty list given room in AScope's pages.
  static void AdoptRoom(TKvLoadScope& AScope, TKvDOMNodes& AList, uint32_t ACapacity) {
    void* LBlock = AScope.Allocate(TKvDOMNodes::BlockBytes(ACapacity));
    if (!LBlock) return;
    AList.FBlock = static_cast<TKvDOMNodes::TBlock*>(LBlock);
    AList.FBlock->Size = 0;
    AList.FBlock->Capacity = ACapacity;
    AList.FBlock->Paged = 1;
  }
  // AList, full, with twice the room in AScope's pages; false, nothing
  // changed, where that is more than a page gives.
  static bool GrowIn(TKvLoadScope& AScope, TKvDOMNodes& AList) {
    const size_t LCapacity = AList.NextCapacity();
    void* LMemory = AScope.Allocate(TKvDOMNodes::BlockBytes(LCapacity));
    if (!LMemory) return false;
    auto* LBlock = static_cast<TKvDOMNodes::TBlock*>(LMemory);
    const uint32_t LSize = static_cast<uint32_t>(AList.size());
    LBlock->Size = LSize;
    LBlock->Capacity = static_cast<uint32_t>(LCapacity);
    LBlock->Paged = 1;
    TKvDOMNodes::TBlock* LOld = std::exchange(AList.FBlock, LBlock);
    if (!LOld) return true;
    if (LSize) std::memcpy(LBlock->Items(), LOld->Items(), LSize * sizeof(TKvDOMNode*));
    if (LOld->Paged)
      AScope.FreeHere(LOld, TKvDOMNodes::BlockBytes(LOld->Capacity));
    else
      KvGiveNodeBlock(LOld, TKvDOMNodes::BlockBytes(LOld->Capacity));
    return true;
  }
  static void Grow(TKvDOMNodes& AList) { AList.Grow(AList.NextCapacity()); }
  // AValue, of a node just made, keeps ABlock, sealed text of AScope.
  static void KeepText(TKvLoadScope& AScope, TKvDOMStoredValue& AValue, const std::byte* ABlock) {
    AScope.Hold(&AValue, ABlock);
    AValue.FLoaded = ABlock;
  }

  // --- JSON

  // A node of the load in AScope's pages, not listed with its owner yet;
  // a container's list is made in the same block, and a root's record
  // after it.
  template <class T, bool ARoot = false>
  static T* NewJSON(TKvLoadScope& AScope, TKvJSONBase* AOwner);
  // The record of a root made by NewJSON<T, true>.
  static TKvJSONLoadRecord* RecordOf(TKvJSONBase* ARoot) {
    return reinterpret_cast<TKvJSONLoadRecord*>(reinterpret_cast<std::byte*>(ARoot->FObjects) +
                                                sizeof(std::vector<TKvJSONBase*>));
  }
  // The load of ARoot (made by NewJSON<T, true>) ended whole: AShared (new)
  // goes to its pages, and the root may free them at once.
  static void SealJSONLoad(TKvLoadScope& AScope, TKvJSONBase* ARoot, TKvNodePages::TShared* AShared) {
    TKvJSONLoadRecord* r = RecordOf(ARoot);
    r->Shared = AShared;
    r->Pages = AScope.EndShared(AShared);
  }
  // ARoot goes without its load's pages: its record lets go of them.
  static void DropRecord(TKvJSONBase* ARoot) {
    TKvJSONLoadRecord* r = RecordOf(ARoot);
    for (TKvJSONLoadRecord::TChunk* c = r->Owned; c;) {
      TKvJSONLoadRecord::TChunk* LNext = c->Next;
      TKvNodePages::Free(c, sizeof *c);
      c = LNext;
    }
    r->Owned = nullptr;
    if (TKvNodePages::TShared* s = std::exchange(r->Shared, nullptr)) TKvNodePages::ReleaseShared(s);
  }
  // AText, of a node just made, keeps ABlock, sealed text of AScope.
  static void KeepText(TKvLoadScope& AScope, TKvJSONText& AText, const std::byte* ABlock) {
    AScope.Hold(&AText, ABlock);
    AText.FData = ABlock;
    AText.FMode = TKvJSONText::TMode::Loaded;
  }
  // AUnits: new[]'d, now the text's (of a node just made).
  static void AdoptText(TKvJSONText& AText, Char* AUnits, size_t ASize) {
    AText.FData = AUnits;
    AText.FSize = static_cast<uint32_t>(ASize);
    AText.FMode = TKvJSONText::TMode::Owned;
  }
  // Nothing to free: no text, a literal, or loaded text in the field's own
  // page.
  static bool InHoldersPage(const TKvJSONText& AText) {
    using TMode = TKvJSONText::TMode;
    return AText.FMode == TMode::None || AText.FMode == TMode::Borrowed ||
           (AText.FMode == TMode::Loaded && TKvNodePages::PageOf(AText.FData) == TKvNodePages::PageOf(&AText));
  }
  // The block of loaded text; nil for any other.
  static const std::byte* LoadedBlock(const TKvJSONText& AText) {
    return AText.FMode == TKvJSONText::TMode::Loaded ? static_cast<const std::byte*>(AText.FData) : nullptr;
  }
  static void Borrow(TKvJSONText& AText, const Char* ALiteral, size_t ASize) { AText.Borrow(ALiteral, ASize); }
  static TKvJSONText& TextOf(TKvJSONSimpleType* ANode) { return ANode->FText; }
  static TKvJSONText& NameOf(TKvJSONMember* ANode) { return ANode->FName; }
  static void SetType(TKvJSONBase* ANode, TKvJSONDataType AType) { ANode->FJSONType = AType; }
  using TJSONKind = TKvJSONBase::TNodeKind;
  static TJSONKind KindOf(const TKvJSONBase* ANode) { return ANode->FNodeKind; }
  // A value as the reader read it: the text alone, no Variant.
  static void SetLoadedText(TKvJSONSimpleType* ANode, std::u16string_view AText) { ANode->SetLoadedText(AText); }
  static void SetValue(TKvJSONMember* AMember, TKvJSONBase* AValue) { AMember->FValue = AValue; }
  static void SetLastMember(TKvJSONObject* AObject, TKvJSONMember* AMember) { AObject->FLastMember = AMember; }
  static std::vector<TKvJSONBase*>*& ObjectsOf(TKvJSONBase* ANode) { return ANode->FObjects; }
  static std::vector<TKvJSONBase*>& ChildrenOf(TKvJSONBase* ANode) { return ANode->Children(); }
  static void DestroyObjects(TKvJSONBase* ANode) { ANode->DestroyObjects(); }
};

}  // namespace Korvane
