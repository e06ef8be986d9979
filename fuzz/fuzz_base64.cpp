// Random text through the base64, base64url and hex decoders, on every
// path; decoded data must encode and decode back to itself, and random bytes
// must survive encode and decode.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "uKvClasses.h"
#include "uKvNetEncoding.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// The decoded bytes, or false when the coder refused the text.
bool TryDecode(TNetEncodingEx* ACoder, const uint8_t* AData, size_t ASize, TBytes& AResult) {
  try {
    AResult = ACoder->Decode(static_cast<const void*>(AData), ASize);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  TNetEncodingEx* LCoders[] = {TKvNetEncoding::GetBase64ExEncoding(), TKvNetEncoding::GetBase64UrlEncoding(),
                               TKvNetEncoding::GetHexEncoding()};
  TNetEncodingEx* c = LCoders[AData[0] % 3];
  const uint8_t* data = AData + 1;
  size_t size = ASize - 1;

  TBytes LBuffer;
  bool LValid = TryDecode(c, data, size, LBuffer);

  // The stream pair into a memory stream with content before the position
  // agrees with the buffer form, and leaves the stream alone on failure.
  std::unique_ptr<TKvMemoryStream, TFree> LIn(TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(data), size));
  std::unique_ptr<TKvMemoryStream, TFree> LOut(TKvMemoryStream::Create(64));
  LOut->WriteBuffer("pre", 3);
  bool LStreamValid = true;
  try {
    c->Decode(LIn.get(), LOut.get());
  } catch (const Exception&) {
    LStreamValid = false;
  }
  Check(LStreamValid == LValid);
  const uint8_t* LOutData = static_cast<const uint8_t*>(LOut->Buffer());
  Check(std::memcmp(LOutData, "pre", 3) == 0);
  if (LValid) {
    Check(static_cast<size_t>(LOut->Size()) == 3 + LBuffer.size());
    Check(LBuffer.empty() || std::memcmp(LOutData + 3, LBuffer.data(), LBuffer.size()) == 0);
  } else {
    Check(LOut->Size() == 3);
  }

  // The text path reads the same characters.
  String LText(data, data + size);
  try {
    TBytes LFromText = c->DecodeStringToBytes(LText);
    Check(LValid && LFromText == LBuffer);
  } catch (const Exception&) {
    Check(!LValid);
  }

  if (LValid) {
    TBytes LAgain;
    Check(TryDecode(c, nullptr, 0, LAgain) && LAgain.empty());
    TBytes LEncoded = c->Encode(LBuffer);
    Check(TryDecode(c, LEncoded.data(), LEncoded.size(), LAgain) && LAgain == LBuffer);
  }

  // The class library's line-breaking coder reads the standard alphabet
  // alike and must agree with ours where no URL-safe character occurs.
  if (c == TKvNetEncoding::GetBase64ExEncoding()) {
    TBytes LTheirs;
    bool LTheirsValid = true;
    try {
      LTheirs = TNetEncoding::Base64()->Decode(TBytes(data, data + size));
    } catch (const Exception&) {
      LTheirsValid = false;
    }
    if (std::memchr(data, '-', size) == nullptr && std::memchr(data, '_', size) == nullptr)
      Check(LTheirsValid == LValid && (!LValid || LTheirs == LBuffer));
    TBytes LLines = TNetEncoding::Base64()->Encode(TBytes(data, data + size));
    TBytes LBack;
    Check(TryDecode(c, LLines.data(), LLines.size(), LBack) && LBack == TBytes(data, data + size));
  }

  // Any bytes survive a round trip.
  TBytes LRaw(data, data + size);
  TBytes LEncoded = c->Encode(LRaw);
  TBytes LBack;
  Check(TryDecode(c, LEncoded.data(), LEncoded.size(), LBack) && LBack == LRaw);
  return 0;
}
