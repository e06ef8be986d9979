// What a document's load of some bytes leaves: the tree as lines, after the
// error's class and message if it failed. From a memory stream, which the
// direct UTF-8 load may take, or from a plain stream (APlain), which only the
// event reader reads; the two must agree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../../common/tests/KvTestStreams.h"
#include "DOMTreeDump.h"
#include "uKvXMLDOM.h"

namespace KvDOMTest {

inline std::vector<std::string> LoadOutcome(const void* AData, size_t ASize, Word ACodePage, bool APlain) {
  TKvDOMDocument* d = TKvDOMDocument::Create();
  TStream* s = APlain ? static_cast<TStream*>(new TKvTestByteStream(static_cast<const uint8_t*>(AData), ASize))
                      : TKvMemoryStream::WrapBuffer(const_cast<void*>(AData), ASize);
  std::vector<std::string> r;
  try {
    d->LoadFromStream(s, ACodePage);
  } catch (const Exception& E) {
    r.push_back("error " + StringToUtf8(E.ClassName()) + " " + StringToUtf8(E.Message()));
  }
  s->Free();
  Dump(d, 0, r);
  d->Free();
  return r;
}

}  // namespace KvDOMTest
