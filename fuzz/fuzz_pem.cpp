// PEM text of any bytes through DecodePEMData and GetPEMBlock for every
// block type. Only the class library's exceptions may come out; the text
// and stream forms agree, and a block found starts with a BEGIN line and
// ends with CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "uKvCryptUtils.h"

using namespace Korvane;

namespace {

std::unique_ptr<TKvMemoryStream> StreamOf(const uint8_t* AData, size_t ASize) {
  std::unique_ptr<TKvMemoryStream> s(TKvMemoryStream::Create(4096));
  s->WriteBuffer(AData, static_cast<Int64>(ASize));
  s->SetPosition(0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  bool ascii = true;
  for (size_t i = 0; i < ASize; ++i) ascii = ascii && AData[i] < 0x80;
  for (TPEMBlockType t : {pemPublicKey, pemPrivateKey, pemCertificate}) {
    TBytes fromStream;
    bool streamFailed = false;
    try {
      String name;
      std::unique_ptr<TKvMemoryStream> s = StreamOf(AData, ASize);
      fromStream = DecodePEMData(s.get(), t, name);
      if (fromStream.empty() != name.empty() && !fromStream.empty()) std::abort();
    } catch (const Exception&) {
      streamFailed = true;
    }
    if (ascii) {
      try {
        const TBytes fromText = DecodePEMData(String(AData, AData + ASize), t);
        if (streamFailed || fromText != fromStream) std::abort();
      } catch (const Exception&) {
        if (!streamFailed) std::abort();
      }
    }
    try {
      String block;
      std::unique_ptr<TKvMemoryStream> s = StreamOf(AData, ASize);
      if (GetPEMBlock(s.get(), t, block)) {
        if (Trim(block).substr(0, 11) != u"-----BEGIN " || block.size() < 2 || block.substr(block.size() - 2) != u"\r\n")
          std::abort();
      } else if (!block.empty()) {
        std::abort();
      }
    } catch (const Exception&) {
    }
  }
  return 0;
}
