/*
 * Wraps the C heap so that a caller gets either a usable block or an exception, with nil left to
 * mean size 0.
 */
#include "RtlMemory.h"

#include <cstdlib>

#include "RtlExceptions.h"

namespace Korvane {

namespace {

[[noreturn]] void OutOfMemory() { throw EOutOfMemory(u"Out of memory"); }

}  // namespace

void* GetMem(NativeUInt ASize) {
  if (ASize == 0) return nullptr;
  void* p = std::malloc(ASize);
  if (!p) OutOfMemory();
  return p;
}

void* AllocMem(NativeUInt ASize) {
  if (ASize == 0) return nullptr;
  void* p = std::calloc(1, ASize);
  if (!p) OutOfMemory();
  return p;
}

void* ReallocMem(void* APointer, NativeUInt ASize) {
  // Handled apart, because what realloc does with size 0 differs between C libraries.
  if (ASize == 0) {
    std::free(APointer);
    return nullptr;
  }
  void* p = std::realloc(APointer, ASize);
  if (!p) OutOfMemory();
  return p;
}

void FreeMem(void* APointer) { std::free(APointer); }

}  // namespace Korvane
