// Random UTF-16 through the XML escaper and decoder: decoding what was
// escaped gives the input back, with the C0 controls other than tab, LF and
// CR, and U+FFFE and U+FFFF, as U+FFFD and U+0000 gone; random text decodes
// or raises EConvertError.
#include <cstdint>
#include <cstring>

#include "uKvTypes.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

template <class TText>
TText AsWritten(const TText& AValue, const TText& AStandIn) {
  TText r;
  for (auto c : AValue) {
    const unsigned u = static_cast<std::make_unsigned_t<decltype(c)>>(c);
    if (u == 0) continue;
    if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
      r += AStandIn;
    else
      r.push_back(c);
  }
  return r;
}

// The decoder's walk written the plain way, one unit at a time: a reference
// runs from "&" to the next ";" unless a space, "&" or "<" breaks it, which
// leaves it and resumes at the breaking unit. Each reference alone goes to
// the decoder (its names and numbers are not what this checks).
String WalkedOneByOne(const String& AText) {
  String r;
  size_t i = 0;
  while (i < AText.size()) {
    if (AText[i] != '&') {
      r.push_back(AText[i++]);
      continue;
    }
    size_t e = i + 1;
    while (e < AText.size() && AText[e] != ';' && AText[e] != ' ' && AText[e] != '&' && AText[e] != '<') ++e;
    if (e >= AText.size() || AText[e] != ';') {
      r.append(AText, i, e - i);
      i = e;
      continue;
    }
    r += KvXMLToStr(AText.substr(i, e + 1 - i));
    i = e + 1;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const bool LApos = AData[0] & 1, LQuote = AData[0] & 2;
  String LText((ASize - 1) / 2, u'\0');
  if (!LText.empty()) std::memcpy(LText.data(), AData + 1, LText.size() * 2);

  // UTF-16: escape, decode, compare; the stream form writes the same text.
  const String LEscaped = KvStrToXML(LText, LApos, LQuote);
  Check(KvXMLToStr(LEscaped) == AsWritten(LText, String(1, Char(0xFFFD))));
  TKvStringStream* LStream = TKvStringStream::Create(CP_UTF16LE, 16);
  KvStrToXML(LText.data(), static_cast<Integer>(LText.size()), LStream, LApos, LQuote);
  Check(LStream->AsWidestring() == LEscaped);
  LStream->Free();

  // 8-bit: the same on the bytes; U+FFFD comes back in the ANSI code page.
  const std::string LBytes(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  static const std::string LStandIn = TKvEncoding::ConvertW(String(1, Char(0xFFFD)), CP_ACP).Bytes();
  const AnsiString LEscaped8 = KvStrToXML(AnsiString(LBytes), LApos, LQuote);
  Check(KvXMLToStr(LEscaped8).Bytes() == AsWritten(LBytes, LStandIn));

  // Random text as escaped XML: a result or a conversion error, nothing
  // else; the result is the plain walk's.
  bool LRaised = false;
  String LDecoded;
  try {
    LDecoded = KvXMLToStr(LText);
  } catch (const EConvertError&) {
    LRaised = true;
  }
  bool LWalkRaised = false;
  String LWalked;
  try {
    LWalked = WalkedOneByOne(LText);
  } catch (const EConvertError&) {
    LWalkRaised = true;
  }
  Check(LRaised == LWalkRaised);
  if (!LRaised) Check(LDecoded == LWalked);
  try {
    KvXMLToStr(AnsiString(LBytes));
  } catch (const EConvertError&) {
  }
  return 0;
}
