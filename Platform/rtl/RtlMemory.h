// The memory manager of the run-time library: blocks that cross library
// boundaries are allocated and freed here, so one library may free what
// another allocated.
#pragma once

#include "RtlString.h"

namespace Korvane {

// A block of ASize bytes, not cleared; nil for 0. Raises EOutOfMemory
// "Out of memory" when the block cannot be had.
void* GetMem(NativeUInt ASize);
// The same, every byte 0.
void* AllocMem(NativeUInt ASize);
// Resizes the block (it may move; the first bytes stay, new bytes are not
// cleared); nil in, a new block out; size 0 frees it and answers nil. On
// failure the block is unchanged and EOutOfMemory is raised.
void* ReallocMem(void* APointer, NativeUInt ASize);
// Frees a block of GetMem, AllocMem or ReallocMem; nil is ignored.
void FreeMem(void* APointer);

}  // namespace Korvane
