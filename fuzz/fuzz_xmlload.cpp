// Random bytes loaded into a document from a memory stream, which the direct
// UTF-8 load may take, and from a plain stream, which only the event reader
// reads: the tree, or the error and what it left, must be the same.
#include <cstdint>
#include <cstdlib>

#include "../Components/xml/tests/DOMLoadOutcome.h"

using namespace Korvane;
using KvDOMTest::LoadOutcome;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  for (Word LCodePage : {Word(65001), Word(0), Word(1252)})
    if (LoadOutcome(AData, ASize, LCodePage, false) != LoadOutcome(AData, ASize, LCodePage, true)) std::abort();
  return 0;
}
