// Random status lines and header blocks through the HTTP stack's answer
// reader, every query view of it, its challenge answers and its cookies.
#include <cstddef>
#include <cstdint>

#include "WinNet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  Korvane::WinNetReadResponseHead(reinterpret_cast<const char*>(AData), ASize);
  return 0;
}
