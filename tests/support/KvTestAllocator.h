// The global allocator of a test binary that links KvTestAllocator.cpp: it
// counts and fails the allocations of the calling thread on request.
#pragma once

namespace KvTestAlloc {

// While Counting, every allocation of this thread adds one to Count.
extern thread_local bool Counting;
extern thread_local long Count;
// While FailAt is not 0, allocations of this thread add one to Seen, and the
// one that makes Seen equal FailAt throws std::bad_alloc.
extern thread_local long FailAt;
extern thread_local long Seen;

}  // namespace KvTestAlloc
