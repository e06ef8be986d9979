// Random bytes through the decoders and random UTF-16 through the encoders.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

constexpr Word kCodePages[] = {65001, 1252, 437, 932, 936};

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  Word cp = kCodePages[AData[0] % 5];
  const uint8_t* data = AData + 1;
  Integer size = static_cast<Integer>(ASize - 1);

  // Decoding: string and caller-buffer forms agree on the size.
  String text = TKvEncoding::ConvertA(data, size, cp);
  Integer need = TKvEncoding::ConvertA(data, size, cp, nullptr, 0);
  if (cp == CP_UTF8 || size == 0) Check(need == static_cast<Integer>(text.size()));
  if (need > 0) {
    std::vector<Char> buf(static_cast<size_t>(need));
    Integer got = TKvEncoding::ConvertA(data, size, cp, buf.data(), need);
    Check(got == need);
    Check(String(buf.data(), static_cast<size_t>(got)) == text);
    if (need > 1) Check(TKvEncoding::ConvertA(data, size, cp, buf.data(), need - 1) == 0);
  }

  // Encoding the decoded text, then back: decoded text is stable.
  RawByteString bytes = TKvEncoding::ConvertW(text, cp);
  if (cp == CP_UTF8) {
    Check(TKvEncoding::ConvertA(bytes, cp) == text);
    // Valid UTF-8 input survives byte for byte.
    if (text.find(u'\uFFFD') == String::npos)
      Check(bytes.Bytes() == std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)));
  }

  // The same bytes taken as UTF-16 units, lone surrogates included.
  size_t units = static_cast<size_t>(size) / 2;
  std::vector<Char> wide(units);
  if (units) std::memcpy(wide.data(), data, units * 2);
  RawByteString enc = TKvEncoding::ConvertW(wide.data(), static_cast<Integer>(units), cp);
  Integer encNeed = TKvEncoding::ConvertW(wide.data(), static_cast<Integer>(units), nullptr, 0, cp);
  Check(units == 0 || encNeed == static_cast<Integer>(enc.size()));
  if (encNeed > 0) {
    std::string out(static_cast<size_t>(encNeed), '\0');
    Check(TKvEncoding::ConvertW(wide.data(), static_cast<Integer>(units), out.data(), encNeed, cp) == encNeed);
    Check(out == enc.Bytes());
  }
  if (cp == CP_UTF8) {
    String back = TKvEncoding::ConvertA(enc, cp);
    bool hasLone = false;
    for (size_t i = 0; i < units; ++i) {
      Char c = wide[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
        ++i;
      else if (c >= 0xD800 && c <= 0xDFFF)
        hasLone = true;
    }
    if (!hasLone) Check(back == String(wide.data(), units));
  }
  TKvEncoding::ConvertB(data, static_cast<Cardinal>(size), CP_UTF16LE, cp);
  KvGetCodePage(data, size);
  return 0;
}
