// Where DOM and JSON nodes live: in the pages of the load that made them,
// or in a heap block of their own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "uKvXMLDOM.h"
#include "uKvXMLDOM_Private.h"

namespace Korvane {

constinit thread_local bool tlsKvReleasingPaged __attribute__((tls_model("initial-exec"))) = false;

static_assert(sizeof(TKvDOMElement) <= TKvNodePages::cMaxBlock && sizeof(TKvDOMAttribute) <= TKvNodePages::cMaxBlock &&
              sizeof(TKvDOMText) <= TKvNodePages::cMaxBlock);
static_assert(alignof(TKvDOMElement) <= TKvNodePages::cAlign && alignof(TKvDOMAttribute) <= TKvNodePages::cAlign &&
              alignof(TKvDOMText) <= TKvNodePages::cAlign && alignof(TKvDOMDocument) <= TKvNodePages::cAlign);
static_assert(alignof(TKvJSONSimpleType) <= TKvNodePages::cAlign && alignof(TKvJSONMember) <= TKvNodePages::cAlign &&
              alignof(TKvJSONObject) <= TKvNodePages::cAlign && alignof(TKvJSONArray) <= TKvNodePages::cAlign);

namespace {

// Heap blocks of nodes and node lists this thread freed, kept for its next
// ones: a request's two documents free a few dozen blocks of a few sizes
// together, more than the allocator keeps at hand (the rest take its slow
// path), and the next request makes the same again. Bounded: blocks of at
// most cMaxBytes, cKeep of a size, cMaxKept bytes in all. A kept block is
// poisoned. Made on the thread's first kept block; the thread's end gives
// them all back (see TNodeBlocksEnd).
struct TNodeBlocks {
  static constexpr size_t cMaxBytes = 512;
  static constexpr size_t cKeep = 32;
  static constexpr size_t cMaxKept = 64 * 1024;
  static constexpr size_t cSizes = cMaxBytes / 8 + 1;  // by size / 8
  size_t Kept = 0;                                     // bytes
  uint8_t Count[cSizes] = {};
  void* Blocks[cSizes][cKeep];

  void Drop() noexcept {
    for (size_t i = 0; i < cSizes; ++i)
      while (Count[i]) {
        void* b = Blocks[i][--Count[i]];
        KV_NODEPAGES_UNPOISON(b, i * 8);
        ::operator delete(b);
      }
    Kept = 0;
  }
};

// Initial-exec, a pointer: the steps of every node's new and delete read it.
constinit thread_local TNodeBlocks* tlsNodeBlocks __attribute__((tls_model("initial-exec"))) = nullptr;
// Set once the thread's blocks went at its end: what it frees later (its
// other thread-locals, say) goes to the allocator.
constinit thread_local bool tlsNodeBlocksEnded __attribute__((tls_model("initial-exec"))) = false;

struct TNodeBlocksEnd {
  bool Armed = false;
  ~TNodeBlocksEnd() {
    if (TNodeBlocks* b = std::exchange(tlsNodeBlocks, nullptr)) {
      b->Drop();
      delete b;
    }
    tlsNodeBlocksEnded = true;
  }
};
thread_local TNodeBlocksEnd tlsNodeBlocksEnd;

[[gnu::noinline, gnu::cold]] TNodeBlocks* MakeNodeBlocks() {
  if (tlsNodeBlocksEnded) return nullptr;
  tlsNodeBlocksEnd.Armed = true;
  return tlsNodeBlocks = new TNodeBlocks;
}

}  // namespace

void* KvTakeNodeBlock(size_t ASize) {
  if (TNodeBlocks* c = tlsNodeBlocks; c && ASize <= TNodeBlocks::cMaxBytes && ASize % 8 == 0) {
    const size_t i = ASize / 8;
    if (c->Count[i]) {
      void* b = c->Blocks[i][--c->Count[i]];
      c->Kept -= ASize;
      KV_NODEPAGES_UNPOISON(b, ASize);
      return b;
    }
  }
  return ::operator new(ASize);
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* APtr);
#endif

void KvGiveNodeBlock(void* APtr, size_t ASize) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // A kept block serves the next request of its size, so the size given
  // back must be the block's own: unpoisoning it would hide an overrun.
  if (__sanitizer_get_allocated_size(APtr) != ASize) {
    std::fprintf(stderr, "KvGiveNodeBlock: a block of %zu bytes given back as %zu\n",
                 __sanitizer_get_allocated_size(APtr), ASize);
    std::abort();
  }
#endif
  if (ASize <= TNodeBlocks::cMaxBytes && ASize % 8 == 0 && ASize) {
    TNodeBlocks* c = tlsNodeBlocks;
    if (!c) [[unlikely]] {
      try {
        c = MakeNodeBlocks();
      } catch (...) {
        c = nullptr;
      }
    }
    const size_t i = ASize / 8;
    if (c && c->Count[i] < TNodeBlocks::cKeep && c->Kept + ASize <= TNodeBlocks::cMaxKept) {
      KV_NODEPAGES_POISON(APtr, ASize);
      c->Blocks[i][c->Count[i]++] = APtr;
      c->Kept += ASize;
      return;
    }
  }
  ::operator delete(APtr);
}

void KvDropNodeBlocks() noexcept {
  // All of it, the table too: the thread holds no heap for them after this.
  if (TNodeBlocks* c = std::exchange(tlsNodeBlocks, nullptr)) {
    c->Drop();
    delete c;
  }
}

void TKvLoadedText::Let(const void* AHolder, const std::byte* ABlock) { TKvNodePages::Let(AHolder, ABlock); }

// Only a loader puts nodes into pages (TKvLoadAccess); any other node has a
// heap block of its own.
void* TKvDOMNode::operator new(size_t ASize) { return KvTakeNodeBlock(ASize); }

void TKvDOMNode::operator delete(void* APtr, size_t ASize) { TKvLoadAccess::Delete(APtr, ASize); }

// Lists and side data are never in pages: only the kept blocks serve them.
void* TKvDOMNodeListBase::operator new(size_t ASize) { return KvTakeNodeBlock(ASize); }

void TKvDOMNodeListBase::operator delete(void* APtr, size_t ASize) { KvGiveNodeBlock(APtr, ASize); }

void* TKvDOMNodeSide::TData::operator new(size_t ASize) { return KvTakeNodeBlock(ASize); }

void TKvDOMNodeSide::TData::operator delete(void* APtr, size_t ASize) { KvGiveNodeBlock(APtr, ASize); }

TKvDOMNodes::TKvDOMNodes(const TKvDOMNodes& AOther) {
  if (AOther.empty()) return;
  Grow(AOther.size());
  std::memcpy(FBlock->Items(), AOther.data(), AOther.size() * sizeof(TKvDOMNode*));
  FBlock->Size = static_cast<uint32_t>(AOther.size());
}

void TKvDOMNodes::Grow(size_t ACapacity) {
  // The room is a 31-bit field (the last bit tells pages from the heap).
  if (ACapacity > (uint32_t(1) << 31) - 1) throw std::length_error("TKvDOMNodes");
  const size_t LBytes = BlockBytes(ACapacity);
  auto* LBlock = static_cast<TBlock*>(KvTakeNodeBlock(LBytes));
  const uint32_t LSize = static_cast<uint32_t>(size());
  LBlock->Size = LSize;
  LBlock->Capacity = static_cast<uint32_t>(ACapacity);
  LBlock->Paged = 0;
  TBlock* LOld = std::exchange(FBlock, LBlock);
  if (!LOld) return;
  if (LSize) std::memcpy(LBlock->Items(), LOld->Items(), LSize * sizeof(TKvDOMNode*));
  FreeBlock(LOld);
}

void TKvDOMNodes::FreeBlockOf(TBlock* ABlock) {
  if (ABlock->Paged)
    TKvNodePages::Free(ABlock, BlockBytes(ABlock->Capacity));
  else
    KvGiveNodeBlock(ABlock, BlockBytes(ABlock->Capacity));
}

TKvDOMNodes::iterator TKvDOMNodes::insert(const_iterator APos, TKvDOMNode* ANode) {
  const size_t i = static_cast<size_t>(APos - begin());
  if (size() == capacity()) Grow(NextCapacity());
  TKvDOMNode** LItems = FBlock->Items();
  std::memmove(LItems + i + 1, LItems + i, (FBlock->Size - i) * sizeof(TKvDOMNode*));
  LItems[i] = ANode;
  ++FBlock->Size;
  return LItems + i;
}

TKvDOMNodes::iterator TKvDOMNodes::erase(const_iterator APos) {
  const size_t i = static_cast<size_t>(APos - begin());
  TKvDOMNodes::iterator LItems = FBlock->Items();
  std::memmove(LItems + i, LItems + i + 1, (FBlock->Size - i - 1) * sizeof(TKvDOMNode*));
  --FBlock->Size;
  return LItems + i;
}

}  // namespace Korvane
