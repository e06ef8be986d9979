// Pages for the nodes of one load (not installed for applications' use).
// A load makes its nodes, and blocks those nodes own, one after another in
// a few large pages instead of one heap block each; the pages go at once
// when the last node or block made in them is freed, whichever tree,
// interface or thread held it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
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
  // The pages come in chunks aligned to a slice, and every slice starts
  // with the pages it belongs to: a node or block finds them from its own
  // address and carries no header. Nothing made here crosses a slice.
  static constexpr size_t cSlice = 64 * 1024;
  static constexpr size_t cSliceHeader = 8;
  static constexpr size_t cAlign = 8;
  // Blocks above this are the caller's to take from the heap.
  static constexpr size_t cMaxBlock = 4096;

  TKvNodePages() = default;
  TKvNodePages(const TKvNodePages&) = delete;
  TKvNodePages& operator=(const TKvNodePages&) = delete;

  // Nil for more than cMaxBlock bytes.
  void* Allocate(size_t ASize) { return Take<true>(ASize); }
  // Room that goes with the pages, not with a node or block of them (a
  // node's loaded value): nil for more than cMaxBlock bytes.
  void* AllocateData(size_t ASize) { return Take<false>(ASize); }

  // The pages a node or block of some pages came from.
  static TKvNodePages* Of(const void* APtr) {
    return *reinterpret_cast<TKvNodePages* const*>(reinterpret_cast<uintptr_t>(APtr) & ~(cSlice - 1));
  }
  // Frees a node or block of these pages, on any thread.
  static void Free(void* APtr, size_t ASize) {
    KV_NODEPAGES_POISON(APtr, ASize);
    Of(APtr)->Release();
  }
  // Frees a block of these pages on the thread running their load, before
  // EndLoad: the load's own count takes it, with no interlocked step.
  void FreeDuringLoad(void* APtr, size_t ASize) {
    KV_NODEPAGES_POISON(APtr, ASize);
    --FAllocated;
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
  // Small enough that the last chunk leaves little unused.
  static constexpr size_t cMaxChunk = 1024 * 1024;

  ~TKvNodePages() {
    for (void* p : FChunks) ::operator delete(p, std::align_val_t(cSlice));
  }
  void Release() {
    if (FLive.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  template <bool ACounted>
  void* Take(size_t ASize) {
    const size_t n = (ASize + cAlign - 1) & ~(cAlign - 1);
    std::byte* b = FCur;
    if (static_cast<size_t>(FLimit - b) < n) [[unlikely]] {
      b = NextSlice(n);
      if (!b) return nullptr;
    }
    FCur = b + n;
    if constexpr (ACounted) ++FAllocated;
    return b;
  }
  // The next slice, of this chunk or a new one, with n bytes taken at its
  // start; nil for more than a block.
  [[gnu::noinline, gnu::cold]] std::byte* NextSlice(size_t n) {
    if (n > cMaxBlock) return nullptr;
    std::byte* LSlice = FLimit;
    if (LSlice == FChunkEnd) {
      FChunkSize = std::min(FChunkSize * 2, cMaxChunk);
      FChunks.reserve(FChunks.size() + 1);
      LSlice = static_cast<std::byte*>(::operator new(FChunkSize, std::align_val_t(cSlice)));
      FChunks.push_back(LSlice);
      FChunkEnd = LSlice + FChunkSize;
    }
    *reinterpret_cast<TKvNodePages**>(LSlice) = this;
    FLimit = LSlice + cSlice;
    return LSlice + cSliceHeader;
  }

  std::atomic<size_t> FLive{cLoadBias};
  size_t FAllocated = 0;
  size_t FChunkSize = cSlice / 2;
  std::byte* FCur = nullptr;
  std::byte* FLimit = nullptr;     // the end of the current slice
  std::byte* FChunkEnd = nullptr;  // the end of the current chunk
  std::vector<void*> FChunks;
};

} // namespace Korvane
