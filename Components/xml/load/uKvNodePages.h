// Pages for the nodes of a load (not installed for applications' use).
// A load makes its nodes, and the blocks those nodes own, one after another
// in pages instead of one heap block each. A page is aligned to its size and
// starts with its header, so a node or block finds its page from its own
// address and carries no header. A page goes back when the last node or
// block made in it goes, whichever tree, interface or thread held it: what
// an application keeps of a large load holds its own pages only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_NODEPAGES_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KV_NODEPAGES_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KV_NODEPAGES_POISON(p, n) ((void)(p), (void)(n))
#define KV_NODEPAGES_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Korvane {

// APage: the size of a page (a power of two, and its alignment); AMaxBlock:
// the largest block a page gives. Anything larger is the caller's to keep
// in a heap block of its own.
template <size_t APage, size_t AMaxBlock>
class TKvPages {
 public:
  static constexpr size_t cPage = APage;
  static constexpr size_t cMaxBlock = AMaxBlock;
  static constexpr size_t cAlign = 8;
  static_assert((APage & (APage - 1)) == 0 && AMaxBlock % cAlign == 0);

  struct TPage;
  struct TShared;
  static TPage* PageOf(const void* APtr) {
    return reinterpret_cast<TPage*>(reinterpret_cast<uintptr_t>(APtr) & ~(uintptr_t(cPage) - 1));
  }

  // The pages of one load. It holds each page it made until it ends;
  // nodes and blocks count only where they were made, and a block that a
  // holder in another page keeps counts there too (Hold).
  class TLoad {
   public:
    TLoad() = default;
    TLoad(const TLoad&) = delete;
    TLoad& operator=(const TLoad&) = delete;
    // From now on each page goes with the last of what lives in it (at
    // once when nothing does).
    ~TLoad() { End(); }

    // Ends the load as its end would, its pages sharing AShared (new, made
    // by the caller, now theirs and the caller's), which the caller lets go
    // of once too (ReleaseShared) and may free them all with (FreeAll)
    // while nothing in them has changed. Nothing else may reach the load's
    // nodes yet. The pages that stay, newest first (a page left empty goes
    // at once); nil when none does.
    TPage* EndShared(TShared* AShared) {
      size_t LCount = 0;
      for (TPage* p = FPages; p; p = p->Next) ++LCount;
      AShared->Changed.store(false, std::memory_order_relaxed);
      AShared->Refs.store(LCount + 1, std::memory_order_relaxed);
      for (TPage* p = FPages; p; p = p->Next) p->Shared = AShared;
      TPage* LKept = nullptr;
      End(&LKept);
      return LKept;
    }

   private:
    // AKept (when given) gets the list of the pages that stay.
    void End(TPage** AKept = nullptr) {
      if (FPage) FPage->Made += std::exchange(FMade, 0);
      for (TPage* p = std::exchange(FPages, nullptr); p;) {
        TPage* LNext = p->Next;
        p->Load = nullptr;
        const size_t LBias = cLoadBias - p->Made;
        if (p->Live.fetch_sub(LBias, std::memory_order_acq_rel) == LBias)
          FreePage(p);
        else if (AKept) {
          *AKept = p;
          AKept = &p->Next;
        }
        p = LNext;
      }
      if (AKept) *AKept = nullptr;
      FPage = nullptr;
      FCur = FLimit = nullptr;
    }

   public:
    // A node or block that counts in its page until Free; nil above
    // cMaxBlock.
    [[gnu::always_inline]] void* Allocate(size_t ASize) {
      void* b = Block(ASize);
      if (b) ++FMade;
      return b;
    }
    // Room that counts in no page: it lives as long as what keeps it (see
    // Hold); nil above cMaxBlock.
    [[gnu::always_inline]] void* Block(size_t ASize) {
      const size_t n = (ASize + cAlign - 1) & ~(cAlign - 1);
      std::byte* b = FCur;
      if (static_cast<size_t>(FLimit - b) < n) [[unlikely]] {
        b = NextPage(n);
        if (!b) return nullptr;
      }
      FCur = b + n;
      KV_NODEPAGES_UNPOISON(b, n);
      return b;
    }
    // AHolder (a field of a node of this load) keeps ABlock (room of this
    // load): a block outside the holder's page counts in its own page.
    void Hold(const void* AHolder, const void* ABlock) {
      if ((reinterpret_cast<uintptr_t>(ABlock) ^ reinterpret_cast<uintptr_t>(AHolder)) >= cPage) ++PageOf(ABlock)->Made;
    }
    // The newest block keeps only its first AUsed bytes.
    void GiveBack(void* ABlock, size_t ASize, size_t AUsed) {
      std::byte* b = static_cast<std::byte*>(ABlock);
      const size_t LUsed = (AUsed + cAlign - 1) & ~(cAlign - 1);
      if (b + ((ASize + cAlign - 1) & ~(cAlign - 1)) != FCur) return;
      FCur = b + LUsed;
      KV_NODEPAGES_POISON(FCur, static_cast<size_t>(FLimit - FCur));
    }
    // Frees a counted block, on the load's thread: one of this load's
    // pages takes it back without the interlocked step.
    void FreeHere(void* APtr, size_t ASize) {
      TPage* p = PageOf(APtr);
      if (p->Load != this) return Free(APtr, ASize);
      KV_NODEPAGES_POISON(APtr, ASize);
      --p->Made;
    }

   private:
    [[gnu::noinline, gnu::cold]] std::byte* NextPage(size_t n) {
      if (n > cMaxBlock) return nullptr;
      if (FPage) FPage->Made += std::exchange(FMade, 0);
      void* m = sSpare.Count ? sSpare.Pages[--sSpare.Count] : nullptr;
      if (m)
        KV_NODEPAGES_UNPOISON(m, cPage);
      else
        m = ::operator new(cPage, std::align_val_t(cPage));
      auto* p = ::new (m) TPage{{cLoadBias}, 0, FPages, this, nullptr};
      FPages = p;
      FPage = p;
      sLivePages.fetch_add(1, std::memory_order_relaxed);
      std::byte* b = static_cast<std::byte*>(m) + cHeader;
      FLimit = static_cast<std::byte*>(m) + cPage;
      KV_NODEPAGES_POISON(b, cPage - cHeader);
      return b;
    }
    TPage* FPages = nullptr;  // newest first
    TPage* FPage = nullptr;   // the page being filled
    size_t FMade = 0;         // counted there, not yet in its Made
    std::byte* FCur = nullptr;
    std::byte* FLimit = nullptr;
  };

  // Frees a counted node or block, on any thread.
  static void Free(void* APtr, size_t ASize) {
    KV_NODEPAGES_POISON(APtr, ASize);
    PageOf(APtr)->Release();
  }
  // AHolder lets go of ABlock, which it kept by Hold.
  static void Let(const void* AHolder, const void* ABlock) {
    TPage* p = PageOf(ABlock);
    if (p != PageOf(AHolder)) p->Release();
  }
  // The pages not given back yet, of every load (for tests).
  static size_t LivePages() { return sLivePages.load(std::memory_order_relaxed); }
  // Gives the pages this thread keeps for its next loads back to the
  // allocator, for a caller that measures the heap.
  static void DropKeptPages() { sSpare.Drop(); }

  // What the pages of one load share when it ended by EndShared: a flag
  // that anything changing what lives in them sets (Note), so that their
  // holder can tell whether they still hold exactly what the load left.
  // Each page and the holder count once; the last of them frees it.
  struct TShared {
    std::atomic<bool> Changed{false};
    std::atomic<size_t> Refs{0};
  };
  // Something in APtr's page (of a load that ended by EndShared, or any
  // other) changes.
  static void Note(const void* APtr) {
    if (TShared* s = PageOf(APtr)->Shared; s && !s->Changed.load(std::memory_order_relaxed))
      s->Changed.store(true, std::memory_order_relaxed);
  }
  static bool Unchanged(const TShared* AShared) { return !AShared->Changed.load(std::memory_order_acquire); }
  // The holder lets go of AShared.
  static void ReleaseShared(TShared* AShared) {
    if (AShared->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete AShared;
  }
  // True when every page that EndShared kept counts what the load left
  // in it.
  static bool CountsAsLeft(const TPage* APages) {
    for (const TPage* p = APages; p; p = p->Next)
      if (p->Live.load(std::memory_order_acquire) != p->Made) return false;
    return true;
  }
  // Frees the pages EndShared kept, all at once, with whatever lives in
  // them: for the holder of their TShared while Unchanged and CountsAsLeft,
  // whose tree is all that lives there.
  static void FreeAll(TPage* APages) {
    for (TPage* p = APages; p;) {
      TPage* LNext = p->Next;
      FreePage(p);
      p = LNext;
    }
  }

  struct TPage {
    // The load's bias while it runs, then the count of what lives here.
    std::atomic<size_t> Live;
    // What the load counted here (its thread only, while it runs).
    size_t Made;
    TPage* Next;
    const TLoad* Load;  // nil once the load ended
    TShared* Shared;    // see EndShared; nil for other loads
    void Release(size_t ACount = 1) {
      if (Live.fetch_sub(ACount, std::memory_order_acq_rel) == ACount) FreePage(this);
    }
  };

 private:
  // Held by the load while it runs: no count of nodes can reach it.
  static constexpr size_t cLoadBias = size_t(1) << 62;
  static constexpr size_t cHeader = (sizeof(TPage) + cAlign - 1) & ~(cAlign - 1);
  static_assert(cHeader + AMaxBlock <= APage);
  static void FreePage(TPage* p) {
    sLivePages.fetch_sub(1, std::memory_order_relaxed);
    if (p->Shared) ReleaseShared(p->Shared);
    KV_NODEPAGES_UNPOISON(p, cPage);
    p->~TPage();
    if (sSpare.Count < TSpare::cKeep) {
      KV_NODEPAGES_POISON(p, cPage);
      sSpare.Pages[sSpare.Count++] = p;
      return;
    }
    ::operator delete(static_cast<void*>(p), std::align_val_t(cPage));
  }
  static inline std::atomic<size_t> sLivePages{0};
  // A few pages a thread freed, kept for its next loads: an aligned block of
  // a page's size is larger than the allocator's mapping threshold, so each
  // load would otherwise map fresh pages (and fault them in) and unmap them
  // when its document goes (a page of fifty rows takes two). Past the few
  // kept, pages go back to the allocator.
  struct TSpare {
    static constexpr size_t cKeep = 4;
    void* Pages[cKeep] = {};
    size_t Count = 0;
    TSpare() = default;
    TSpare(const TSpare&) = delete;
    TSpare& operator=(const TSpare&) = delete;
    ~TSpare() { Drop(); }
    void Drop() {
      while (Count) {
        void* LPage = Pages[--Count];
        KV_NODEPAGES_UNPOISON(LPage, cPage);
        ::operator delete(LPage, std::align_val_t(cPage));
      }
    }
  };
  static inline thread_local TSpare sSpare;
};

// The pages of the DOM's and the JSON documents' loads.
using TKvNodePages = TKvPages<64 * 1024, 4096>;
// The scope of one load: the loader makes its nodes in it explicitly, and
// nothing else does. A load run inside another (from a callback) has its
// own.
class TKvLoadScope : public TKvNodePages::TLoad {};

}  // namespace Korvane
