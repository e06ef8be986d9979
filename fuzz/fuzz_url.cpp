// Random text as a URL in both forms and three code pages, and as URL-encoded
// text in both decoder forms. Only the documented failures may come out, and
// a decoded record must hold together.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "uKvHTTPBase.h"

using namespace Korvane;

namespace {

void Check(const TKvURLData& d) {
  // The pieces are cut from the text: none can be longer than it.
  if (d.Hostname.size() > d.URL.size() || d.QueryString.size() > d.URL.size() || d.Fragment.size() > d.URL.size())
    abort();
  if (d.DocumentUri != d.Origin + d.FilePath) abort();
  if (d.Resource.compare(0, d.FilePath.size(), d.FilePath) != 0) abort();
}

void Decode(const void* AData, Integer ASize, Word ACodePage) {
  try {
    Check(KvDecodeURL(AData, ASize, ACodePage));
  } catch (const EArgumentException&) {
  } catch (const EAssertionFailed&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 4096) return 0;
  const Integer n = static_cast<Integer>(ASize);
  Decode(AData, n, CP_UTF16LE);
  Decode(AData, n, CP_UTF8);
  Decode(AData, n, 1252);
  const String LText = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  try {
    Check(KvDecodeURL(LText));
  } catch (const EArgumentException&) {
  } catch (const EAssertionFailed&) {
    if (!LText.empty()) abort();
  }
  try {
    Check(TKvURLData::Create(LText.substr(0, ASize % 7)));
  } catch (const EArgumentException&) {
  }

  const RawByteString LBytes(reinterpret_cast<const char*>(AData), ASize, CP_UTF8);
  const String LDecoded = KvURLDecode(LBytes);
  TMemoryStream* LIn = New<TMemoryStream>();
  TMemoryStream* LOut = New<TMemoryStream>();
  if (ASize) LIn->WriteBuffer(AData, n);
  LIn->SetPosition(0);
  KvURLDecode(LIn, LOut);
  // Without a byte-order mark both forms give the same text.
  if (!(ASize >= 3 && memcmp(AData, "\xEF\xBB\xBF", 3) == 0)) {
    std::string LStreamed(static_cast<size_t>(LOut->Size()), '\0');
    LOut->SetPosition(0);
    if (!LStreamed.empty()) LOut->ReadBuffer(LStreamed.data(), LOut->Size());
    if (LStreamed != StringToUtf8(LDecoded)) abort();
  }
  LIn->Free();
  LOut->Free();
  // Encoding and decoding give the text back.
  if (KvURLDecode(UTF8String(StringToUtf8(KvURLEncode(LDecoded)))) != Utf8ToString(StringToUtf8(LDecoded))) abort();
  return 0;
}
