// The global allocator of a test binary that links KvTestAllocator.cpp: it
// counts and fails the allocations of the calling thread on request, and
// looks for given bytes in the blocks it frees.
#pragma once

#include <cstddef>

namespace KvTestAlloc {

// While Counting, every allocation of this thread adds one to Count.
extern thread_local bool Counting;
extern thread_local long Count;
// While FailAt is not 0, allocations of this thread add one to Seen, and the
// one that makes Seen equal FailAt throws std::bad_alloc.
extern thread_local long FailAt;
extern thread_local long Seen;
// While Needle is set, each block this thread frees that still holds the
// NeedleSize bytes at Needle adds one to NeedleFreed.
extern thread_local const void* Needle;
extern thread_local std::size_t NeedleSize;
extern thread_local long NeedleFreed;

}  // namespace KvTestAlloc
