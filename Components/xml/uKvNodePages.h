// Pages for the nodes of one load (not installed for applications' use).
// A load makes its nodes, and blocks those nodes own, one after another in
// a few large pages instead of one heap block each; the pages go at once
// when the last node or block made in them is freed, whichever tree,
// interface or thread held it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_NODEPAGES_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#else
#define KV_NODEPAGES_POISON(p, n) ((void)(p), (void)(n))
#endif

namespace Korvane {

class TKvNodePages {
 public:
  // Each node is preceded by the pages it came from (nil for a node with a
  // heap block of its own). Nodes need no alignment beyond a pointer's.
  static constexpr size_t cHeader = 8;
  static constexpr size_t cAlign = 8;

  TKvNodePages() = default;
  TKvNodePages(const TKvNodePages&) = delete;
  TKvNodePages& operator=(const TKvNodePages&) = delete;

  void* Allocate(size_t ASize) {
    const size_t n = (ASize + cHeader + cAlign - 1) & ~(cAlign - 1);
    std::byte* b = Take(n);
    ++FAllocated;
    *reinterpret_cast<TKvNodePages**>(b) = this;
    return b + cHeader;
  }

  // Memory outside a load: a heap block with an empty header.
  static void* AllocateOwn(size_t ASize) {
    auto* b = static_cast<std::byte*>(::operator new(ASize + cHeader));
    *reinterpret_cast<TKvNodePages**>(b) = nullptr;
    return b + cHeader;
  }
  // Frees a node from Allocate or AllocateOwn.
  static void Free(void* APtr, size_t ASize) {
    if (!APtr) return;
    std::byte* b = static_cast<std::byte*>(APtr) - cHeader;
    TKvNodePages* LPages = *reinterpret_cast<TKvNodePages**>(b);
    if (!LPages) {
      ::operator delete(b);
      return;
    }
    KV_NODEPAGES_POISON(APtr, ASize);
    LPages->Release();
  }
  // Frees a block of these pages on the thread running their load, before
  // EndLoad: the load's own count takes it, with no interlocked step.
  void FreeDuringLoad(void* APtr, size_t ASize) {
    KV_NODEPAGES_POISON(APtr, ASize);
    --FAllocated;
  }
  // Whether the node came from pages (and which).
  static TKvNodePages* Of(const void* APtr) {
    return *reinterpret_cast<TKvNodePages* const*>(static_cast<const std::byte*>(APtr) - cHeader);
  }

  // The end of the load that made the pages: from now on they go with
  // their last node (at once when there is none).
  void EndLoad() {
    const size_t LBias = cLoadBias - FAllocated;
    if (FLive.fetch_sub(LBias, std::memory_order_acq_rel) == LBias) delete this;
  }

 private:
  // Held by the load while it runs: no count of nodes can reach it.
  static constexpr size_t cLoadBias = size_t(1) << 62;
  static constexpr size_t cFirstPage = 64 * 1024;
  // Small enough that the last page leaves little unused.
  static constexpr size_t cMaxPage = 1024 * 1024;

  ~TKvNodePages() {
    for (void* p : FPages) ::operator delete(p);
  }
  std::byte* Take(size_t n) {
    if (static_cast<size_t>(FEnd - FCur) < n) NewPage(n);
    std::byte* b = FCur;
    FCur += n;
    return b;
  }
  void Release() {
    if (FLive.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  [[gnu::noinline, gnu::cold]] void NewPage(size_t ANeeded) {
    FPageSize = std::min(FPageSize * 2, cMaxPage);
    const size_t LSize = std::max(FPageSize, ANeeded);
    FPages.reserve(FPages.size() + 1);
    FCur = static_cast<std::byte*>(::operator new(LSize));
    FEnd = FCur + LSize;
    FPages.push_back(FCur);
  }

  std::atomic<size_t> FLive{cLoadBias};
  size_t FAllocated = 0;
  size_t FPageSize = cFirstPage / 2;
  std::byte* FCur = nullptr;
  std::byte* FEnd = nullptr;
  std::vector<void*> FPages;
};

} // namespace Korvane
