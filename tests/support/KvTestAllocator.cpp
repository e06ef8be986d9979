// Replaces the global allocator of the test binary that links this file.
#include "KvTestAllocator.h"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace KvTestAlloc {

// Constant initial values matter here: operator new may run before other static objects are
// constructed, and must then find everything switched off.
thread_local bool Counting = false;
thread_local long Count = 0;
thread_local long FailAt = 0;
thread_local long Seen = 0;
thread_local const void* Needle = nullptr;
thread_local std::size_t NeedleSize = 0;
thread_local long NeedleFreed = 0;

}  // namespace KvTestAlloc

namespace {

// Common path of the new operators; an alignment of 0 stands for the forms that carry none.
// aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become 128.
void* Take(std::size_t ASize, std::size_t AAlign) {
  using namespace KvTestAlloc;
  if (Counting) ++Count;
  // Equality makes just one allocation fail: with FailAt 3 and Seen 0, two succeed, the third
  // throws and the fourth succeeds. Nothing here resets Seen, so a test must do so before the next
  // round.
  if (FailAt && ++Seen == FailAt) throw std::bad_alloc();
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  if (ASize == 0) ASize = 1;
  void* r = AAlign > alignof(std::max_align_t) ? std::aligned_alloc(AAlign, (ASize + AAlign - 1) / AAlign * AAlign)
                                               : std::malloc(ASize);
  if (!r) throw std::bad_alloc();
  return r;
}

void* TakeNoThrow(std::size_t ASize, std::size_t AAlign) noexcept {
  // Turns both requested and real failures into the null that the nothrow forms promise.
  try {
    return Take(ASize, AAlign);
  } catch (...) {
    return nullptr;
  }
}

// ASize 0: the block's size is not known to the caller.
void Give(void* p, std::size_t ASize) noexcept {
  using namespace KvTestAlloc;
  // The search has to come before free, after which the bytes may no longer be read. A block
  // counts once however many copies it holds. If the pattern itself lives in a heap block, clear
  // Needle before releasing that block.
  if (p && Needle) {
    if (ASize == 0) ASize = malloc_usable_size(p);
    if (ASize >= NeedleSize && memmem(p, ASize, Needle, NeedleSize)) ++NeedleFreed;
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Take(n, 0); }
void* operator new[](std::size_t n) { return Take(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Take(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Take(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return TakeNoThrow(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return TakeNoThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return TakeNoThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return TakeNoThrow(n, static_cast<std::size_t>(a));
}
// free takes blocks from malloc and aligned_alloc alike, so the delete forms can ignore the
// alignment.
void operator delete(void* p) noexcept { Give(p, 0); }
void operator delete[](void* p) noexcept { Give(p, 0); }
void operator delete(void* p, std::size_t n) noexcept { Give(p, n); }
void operator delete[](void* p, std::size_t n) noexcept { Give(p, n); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p, 0); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p, 0); }
void operator delete(void* p, std::size_t n, std::align_val_t) noexcept { Give(p, n); }
void operator delete[](void* p, std::size_t n, std::align_val_t) noexcept { Give(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p, 0); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p, 0); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p, 0); }
