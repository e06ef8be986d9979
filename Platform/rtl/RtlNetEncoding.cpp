/*
 * Codes bytes as base64 text and back for strings, byte arrays and streams. The base class routes
 * its stream and byte forms through the forms a subclass supplies; the base64 class overrides them
 * so that they end in one encoding and one decoding loop. Streams are read whole into memory
 * before any coding starts, and the result is written in one go. One shared coder is made on first
 * use.
 */
#include "RtlNetEncoding.h"

#include <atomic>
#include <cstring>

#include "RtlExceptions.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TNetEncoding, u"System.NetEncoding")
KV_CLASS_REFERENCE_DEFINITION(TBase64Encoding, u"System.NetEncoding")

namespace {

// Reads from the current position to the end. A position at or past the end gives an empty array
// instead of a negative size.
TBytes ReadRest(TStream* AStream) {
  Int64 LRest = AStream->Size() - AStream->Position();
  TBytes LBytes(LRest > 0 ? static_cast<size_t>(LRest) : 0);
  if (!LBytes.empty()) AStream->ReadBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  return LBytes;
}

Integer WriteAll(TStream* AStream, const TBytes& ABytes) {
  const Integer LCount = RangeChecked<Integer>(ABytes.size());
  if (LCount) AStream->WriteBuffer(ABytes.data(), LCount);
  return LCount;
}

TBytes Utf8Bytes(const String& AText) {
  std::string LUtf8 = StringToUtf8(AText);
  return TBytes(LUtf8.begin(), LUtf8.end());
}

String Utf8Text(const TBytes& ABytes) {
  return Utf8ToString(std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
}

// Each byte becomes the character of the same number, which is exact for base64 text because that
// is pure ASCII.
String Latin1Text(const TBytes& ABytes) { return String(ABytes.begin(), ABytes.end()); }

constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Answers 0 to 63, or -1 for a character outside the alphabet. The padding "=" also gives -1, so
// decoding skips it.
int DigitValue(Byte AChar) {
  if (AChar >= 'A' && AChar <= 'Z') return AChar - 'A';
  if (AChar >= 'a' && AChar <= 'z') return AChar - 'a' + 26;
  if (AChar >= '0' && AChar <= '9') return AChar - '0' + 52;
  if (AChar == '+') return 62;
  if (AChar == '/') return 63;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------

TNetEncoding* TNetEncoding::Base64() {
  static std::atomic<TNetEncoding*> LShared{nullptr};
  TNetEncoding* LCurrent = LShared.load(std::memory_order_acquire);
  if (LCurrent) return LCurrent;
  TNetEncoding* LNew = New<TBase64Encoding>();
  // Threads may race to here with a coder each. The exchange lets one win and loads the winner
  // into LCurrent for the others, which free their own and return the shared one.
  if (LShared.compare_exchange_strong(LCurrent, LNew, std::memory_order_acq_rel)) return LNew;
  LNew->Free();
  return LCurrent;
}

Integer TNetEncoding::DoDecode(TStream* Input, TStream* Output) { return WriteAll(Output, DoDecode(ReadRest(Input))); }
// The text form does the work here: the input is widened byte by byte and the decoded text comes
// back as UTF-8. TBase64Encoding overrides this to keep raw bytes.
TBytes TNetEncoding::DoDecode(const TBytes& Input) { return Utf8Bytes(DoDecode(Latin1Text(Input))); }
Integer TNetEncoding::DoEncode(TStream* Input, TStream* Output) { return WriteAll(Output, DoEncode(ReadRest(Input))); }
TBytes TNetEncoding::DoEncode(const TBytes& Input) { return Utf8Bytes(DoEncode(Utf8Text(Input))); }
TBytes TNetEncoding::DoDecodeStringToBytes(const String& Input) { return DoDecode(Utf8Bytes(Input)); }
String TNetEncoding::DoEncodeBytesToString(const TBytes& Input) { return Latin1Text(DoEncode(Input)); }
String TNetEncoding::DoEncodeBytesToString(const void* Input, Integer Size) {
  const auto* p = static_cast<const Byte*>(Input);
  return DoEncodeBytesToString(Size > 0 ? TBytes(p, p + Size) : TBytes());
}

// ---------------------------------------------------------------------------

TBase64Encoding::TBase64Encoding(Integer ACharsPerLine, const String& ALineSeparator)
    : FCharsPerLine(ACharsPerLine), FLineSeparator(ALineSeparator), FLineSeparatorBytes(StringToUtf8(ALineSeparator)) {}

std::string TBase64Encoding::EncodeBytes(const Byte* AData, size_t ASize) const {
  std::string LResult;
  // Four characters for each started group of three: 4 bytes make 2 groups and 8 characters. The
  // extra 16 leave room for a few line breaks; longer text grows the string.
  LResult.reserve((ASize + 2) / 3 * 4 + 16);
  size_t LLine = 0;
  auto LPut = [&](char c) {
    // The break goes in just before the character that would overflow the line, so text that
    // exactly fills a line gets no separator at its end. At 76 per line, 57 bytes give one line
    // and 58 give two.
    if (FCharsPerLine > 0 && LLine == static_cast<size_t>(FCharsPerLine)) {
      LResult += FLineSeparatorBytes;
      LLine = 0;
    }
    LResult += c;
    ++LLine;
  };
  size_t i = 0;
  for (; i + 3 <= ASize; i += 3) {
    // Three bytes make 24 bits, cut into four digits from the top: "Man" is 4D 61 6E, giving 19,
    // 22, 5, 46 and so "TWFu".
    uint32_t v = (uint32_t(AData[i]) << 16) | (uint32_t(AData[i + 1]) << 8) | AData[i + 2];
    LPut(cAlphabet[v >> 18]);
    LPut(cAlphabet[(v >> 12) & 63]);
    LPut(cAlphabet[(v >> 6) & 63]);
    LPut(cAlphabet[v & 63]);
  }
  if (ASize - i == 1) {
    // One byte left: 8 bits fill two digits, the second padded with four zero bits. "M" (4D) gives
    // 19 and 16, so "TQ==".
    LPut(cAlphabet[AData[i] >> 2]);
    LPut(cAlphabet[(AData[i] << 4) & 63]);
    LPut('=');
    LPut('=');
  } else if (ASize - i == 2) {
    // Two bytes left: 16 bits fill three digits with two zero bits at the end. "Ma" gives 19, 22,
    // 4, so "TWE=".
    uint32_t v = (uint32_t(AData[i]) << 8) | AData[i + 1];
    LPut(cAlphabet[v >> 10]);
    LPut(cAlphabet[(v >> 4) & 63]);
    LPut(cAlphabet[(v << 2) & 63]);
    LPut('=');
  }
  return LResult;
}

// The number of digits alone decides how the data ends, so "TWE" and "TWE=" decode alike.
TBytes TBase64Encoding::DecodeBytes(const Byte* AData, size_t ASize) {
  TBytes LResult;
  LResult.reserve(ASize / 4 * 3 + 3);
  uint32_t LAcc = 0;
  int LPending = 0;
  for (size_t i = 0; i < ASize; ++i) {
    int v = DigitValue(AData[i]);
    if (v < 0) continue;
    LAcc = (LAcc << 6) | uint32_t(v);
    if (++LPending == 4) {
      LResult.push_back(Byte(LAcc >> 16));
      LResult.push_back(Byte(LAcc >> 8));
      LResult.push_back(Byte(LAcc));
      LAcc = 0;
      LPending = 0;
    }
  }
  // A single digit carries 6 bits, too few for a byte.
  if (LPending == 1) throw Exception(SInvalidBase64Data);
  if (LPending == 3) {
    // Three digits hold 18 bits: two bytes, with the two spare low bits dropped.
    LResult.push_back(Byte(LAcc >> 10));
    LResult.push_back(Byte(LAcc >> 2));
  } else if (LPending == 2) {
    // Two digits hold 12 bits: one byte, with four spare bits dropped.
    LResult.push_back(Byte(LAcc >> 4));
  }
  return LResult;
}

Integer TBase64Encoding::DoDecode(TStream* Input, TStream* Output) {
  return WriteAll(Output, DoDecode(ReadRest(Input)));
}
TBytes TBase64Encoding::DoDecode(const TBytes& Input) { return DecodeBytes(Input.data(), Input.size()); }
String TBase64Encoding::DoDecode(const String& Input) { return Utf8Text(DoDecodeStringToBytes(Input)); }
Integer TBase64Encoding::DoEncode(TStream* Input, TStream* Output) {
  return WriteAll(Output, DoEncode(ReadRest(Input)));
}
TBytes TBase64Encoding::DoEncode(const TBytes& Input) {
  std::string LText = EncodeBytes(Input.data(), Input.size());
  return TBytes(LText.begin(), LText.end());
}
String TBase64Encoding::DoEncode(const String& Input) { return DoEncodeBytesToString(Utf8Bytes(Input)); }
TBytes TBase64Encoding::DoDecodeStringToBytes(const String& Input) {
  // Characters beyond one byte are outside the alphabet: skipped like any other.
  TBytes LBytes;
  LBytes.reserve(Input.size());
  // Plain narrowing would turn U+0141 into 0x41, the valid digit "A"; 0x80 is no digit.
  for (Char c : Input) LBytes.push_back(c < 0x80 ? Byte(c) : Byte(0x80));
  return DecodeBytes(LBytes.data(), LBytes.size());
}
String TBase64Encoding::DoEncodeBytesToString(const TBytes& Input) {
  return DoEncodeBytesToString(Input.data(), RangeChecked<Integer>(Input.size()));
}
String TBase64Encoding::DoEncodeBytesToString(const void* Input, Integer Size) {
  std::string LText = EncodeBytes(static_cast<const Byte*>(Input), Size > 0 ? static_cast<size_t>(Size) : 0);
  return String(LText.begin(), LText.end());
}

}  // namespace Korvane
