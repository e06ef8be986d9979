// Replaces the global allocator of the test binary that links this file.
#include "KvTestAllocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace KvTestAlloc {

thread_local bool Counting = false;
thread_local long Count = 0;
thread_local long FailAt = 0;
thread_local long Seen = 0;

}  // namespace KvTestAlloc

namespace {

void* Take(std::size_t ASize, std::size_t AAlign) {
  using namespace KvTestAlloc;
  if (Counting) ++Count;
  if (FailAt && ++Seen == FailAt) throw std::bad_alloc();
  if (ASize == 0) ASize = 1;
  void* r = AAlign > alignof(std::max_align_t) ? std::aligned_alloc(AAlign, (ASize + AAlign - 1) / AAlign * AAlign)
                                               : std::malloc(ASize);
  if (!r) throw std::bad_alloc();
  return r;
}

void* TakeNoThrow(std::size_t ASize, std::size_t AAlign) noexcept {
  try {
    return Take(ASize, AAlign);
  } catch (...) {
    return nullptr;
  }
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
