// Random bytes loaded into a document from a memory stream, which the direct
// UTF-8 load may take, and from a plain stream, which only the event reader
// reads: the tree, or the error and what it left, must be the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Components/common/tests/KvTestStreams.h"
#include "../Components/xml/tests/DOMTreeDump.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::vector<std::string> Outcome(const uint8_t* AData, size_t ASize, Word ACodePage, bool APlain) {
  TKvDOMDocument* d = TKvDOMDocument::Create();
  TStream* s = APlain ? static_cast<TStream*>(new TKvTestByteStream(AData, ASize))
                      : TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AData), ASize);
  std::vector<std::string> r;
  try {
    d->LoadFromStream(s, ACodePage);
  } catch (const Exception& E) {
    r.push_back("error " + StringToUtf8(E.ClassName()) + " " + StringToUtf8(E.Message()));
  }
  s->Free();
  KvDOMTest::Dump(d, 0, r);
  d->Free();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  for (Word LCodePage : {Word(65001), Word(0), Word(1252)})
    if (Outcome(AData, ASize, LCodePage, false) != Outcome(AData, ASize, LCodePage, true)) std::abort();
  return 0;
}
