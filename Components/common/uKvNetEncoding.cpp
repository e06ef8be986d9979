/*
 * Turns bytes into base64, base64url or hexadecimal text and back, for memory, strings and
 * streams. The base64 overloads lead to EncodeBlock and DecodeBlock, the hexadecimal ones to
 * HexEncode and HexDecode; the code around these sizes the output, converts text and chooses how a
 * stream is written. The URL variant reuses the base64 code and differs only in the data its
 * constructor sets. The shared coders are created on first request, published through atomic
 * pointers and kept until ClassDestroy, after which pointers handed out earlier are no longer
 * valid.
 */
#include "uKvNetEncoding.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "uKvClasses_StringStream.h"

namespace Korvane {

namespace {

constexpr char cBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char cBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// One table for both alphabets, so that either coder reads either text.
constexpr TKvBase64DecodeArray cBase64DecodeTable = [] {
  TKvBase64DecodeArray t{};
  // 255 marks a character without data; real values end at 63. "=" keeps this mark, so the decoder
  // passes over padding like any other foreign character.
  for (auto& v : t) v = 255;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = uint32_t(i);
    t['a' + i] = uint32_t(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = uint32_t(52 + i);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  return t;
}();

// The decode table pre-shifted for each place of a group of four; a
// character outside the alphabets sets a bit above the 24 data bits.
using TShiftedTable = std::array<uint32_t, 256>;
// The four places use separate bits, so one group is decoded by OR-ing four entries and checked by
// a single compare. "TWFu" has the values 19, 22, 5 and 46, which combine to 0x4D616E, the bytes
// of "Man".
constexpr TShiftedTable ShiftedTable(int AShift) {
  TShiftedTable t{};
  for (int i = 0; i < 256; ++i) t[i] = cBase64DecodeTable[i] == 255 ? 0x01000000u : cBase64DecodeTable[i] << AShift;
  return t;
}
constexpr TShiftedTable cDecode0 = ShiftedTable(18);
constexpr TShiftedTable cDecode1 = ShiftedTable(12);
constexpr TShiftedTable cDecode2 = ShiftedTable(6);
constexpr TShiftedTable cDecode3 = ShiftedTable(0);

// Both digits of byte b lie at 2 * b: 0xAF is 175, so "AF" stands at 350 and 351.
constexpr std::array<char, 512> cHexDigits = [] {
  std::array<char, 512> t{};
  constexpr char d[] = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = d[i >> 4];
    t[2 * i + 1] = d[i & 15];
  }
  return t;
}();

// The digit value, or -1 for a character that is no hex digit.
constexpr std::array<int8_t, 256> cHexValues = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 10; ++i) t['0' + i] = int8_t(i);
  for (int i = 0; i < 6; ++i) t['A' + i] = t['a' + i] = int8_t(10 + i);
  return t;
}();

// Printable characters are shown in quotes, such as 'G'. Spaces, control characters and codes from
// 127 up appear as numbers, such as #32.
[[noreturn]] void RaiseInvalidHexDigit(uint32_t AChar) {
  String LShown;
  if (AChar > 32 && AChar < 127)
    LShown = String{u'\'', Char(AChar), u'\''};
  else
    LShown = u"#" + IntToStr(Integer(AChar));
  throw EConvertError(Format(u"%s is not a valid hexadecimal digit", {LShown}));
}

// Memory from GetMem has to go back through FreeMem, not delete. Held this way it is also released
// when decoding raises.
struct TFreeMemDeleter {
  void operator()(void* p) const { FreeMem(p); }
};
using TMemPtr = std::unique_ptr<Byte, TFreeMemDeleter>;

TMemPtr AllocBlock(NativeUInt ASize) { return TMemPtr(static_cast<Byte*>(GetMem(ASize))); }

// Hands ACount bytes to the output: in place into a TKvMemoryStream at its
// position (which stays; the stream then ends after them), else one write.
void PutOutput(TStream* AOutput, const Byte* AData, NativeUInt ACount) {
  // A count of 0, as from input that is all padding, still ends a memory stream at its position,
  // while any other stream is left alone.
  if (auto* LKvStream = dynamic_cast<TKvMemoryStream*>(AOutput)) {
    Int64 LPos = LKvStream->Position();
    void* LBuf;
    KvStreamToWriteBuf(LKvStream, LBuf, RangeChecked<Cardinal>(ACount));
    if (ACount) std::memcpy(LBuf, AData, ACount);
    LKvStream->SetSize(LPos + static_cast<Int64>(ACount));
    return;
  }
  if (ACount) AOutput->WriteBuffer(AData, static_cast<Int64>(ACount));
}

String Utf8Text(const TBytes& ABytes) {
  return Utf8ToString(std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
}

// Widens byte by byte, which is right only for ASCII; the coders' output is nothing else.
String AsciiText(const TBytes& ABytes) { return String(ABytes.begin(), ABytes.end()); }

// Rounds up to whole groups: 1 to 3 bytes need 4 characters, 4 bytes need 8. Without padding the
// real count can be lower.
NativeUInt EncodedBound(NativeUInt ASize) { return (ASize + 2) / 3 * 4; }
// Also rounded up to whole groups: 5 characters reserve 6 bytes. DecodeBlock relies on this room
// for its 4-byte stores.
NativeUInt DecodedBound(NativeUInt ASize) { return (ASize + 3) / 4 * 3; }

// The stream pairs answer the count written as an Integer: a result that
// cannot be told raises ERangeError before the input is read or memory
// taken. AOutputBound gives the most a count of input bytes can produce.
template <class F>
void CheckPairResult(TStream* AInput, F AOutputBound) {
  // A position past the end would give a negative rest, which the cast below would turn into a
  // huge count.
  const Int64 LRest = std::max<Int64>(AInput->Size() - AInput->Position(), 0);
  // Called for its check alone. Encoding 1610612733 bytes as base64 gives 2147483644 characters
  // and fits; one byte more gives 2147483648, too many for a 32-bit Integer.
  RangeChecked<Integer>(AOutputBound(static_cast<NativeUInt>(LRest)));
}

}  // namespace

// ---------------------------------------------------------------------------

AnsiString TNetEncodingEx::EncodeA(const void* Buf, NativeUInt BufSize) {
  TBytes LText = DoEncode(Buf, BufSize);
  return AnsiString(std::string(LText.begin(), LText.end()));
}

// ---------------------------------------------------------------------------

TKvBase64Encoding::TKvBase64Encoding() : FDecodeArray(cBase64DecodeTable), FFiller('=') {
  std::memcpy(FEncodeArray.data(), cBase64Alphabet, 64);
  // Must follow the copy of the alphabet, as the pairs are built from it.
  FillEncodePairs();
}

void TKvBase64Encoding::FillEncodePairs() {
  for (uint32_t v = 0; v < 4096; ++v) {
    // The upper six bits give the first character: 0x4D6 splits into 19 and 22, "TW". Copying the
    // pair as bytes keeps the characters in text order when the entry is stored.
    Byte LPair[2] = {FEncodeArray[v >> 6], FEncodeArray[v & 63]};
    std::memcpy(&FEncodePairs[v], LPair, 2);
  }
}

TKvBase64UrlEncoding::TKvBase64UrlEncoding() {
  std::memcpy(FEncodeArray.data(), cBase64UrlAlphabet, 64);
  FDecodeArray = cBase64DecodeTable;
  FFiller = 0;
  // The base constructor has already built the pairs from the standard alphabet; without this
  // second fill the long runs would still come out with "+" and "/".
  FillEncodePairs();
}

// ADest needs room for EncodedBound(ASize) characters and must not overlap the source, since the
// output grows faster than the input is read.
NativeUInt TKvBase64Encoding::EncodeBlock(const Byte* ASource, NativeUInt ASize, Byte* ADest) const {
  static_assert(std::endian::native == std::endian::little);
  const Byte* e = FEncodeArray.data();
  Byte* d = ADest;
  NativeUInt i = 0;
  const uint16_t* p = FEncodePairs.data();
  // Six bytes per step from one 8-byte load, eight characters in one store.
  for (; i + 8 <= ASize; i += 6, d += 8) {
    uint64_t LWord;
    // Reads 8 bytes but uses 6, which is why the loop needs 8 in range. The other two are read
    // again in the next step.
    std::memcpy(&LWord, ASource + i, 8);
    LWord = __builtin_bswap64(LWord);
    // After the swap the first source byte is on top, so the four 12-bit values start at bits 52,
    // 40, 28 and 16. The low 16 bits are the two unused bytes.
    uint16_t LPairs[4] = {p[(LWord >> 52) & 0xFFF], p[(LWord >> 40) & 0xFFF], p[(LWord >> 28) & 0xFFF],
                          p[(LWord >> 16) & 0xFFF]};
    std::memcpy(d, LPairs, 8);
  }
  // Takes the whole triples among the at most 7 bytes left and leaves 0 to 2 for the tail.
  for (; i + 3 <= ASize; i += 3, d += 4) {
    uint32_t v = (uint32_t(ASource[i]) << 16) | (uint32_t(ASource[i + 1]) << 8) | ASource[i + 2];
    uint16_t LPairs[2] = {p[v >> 12], p[v & 0xFFF]};
    std::memcpy(d, LPairs, 4);
  }
  NativeUInt LRest = ASize - i;
  // Eight bits fill one character and a third of the next, the rest being zero: "M" is 77, giving
  // 19 and 16, so "TQ==".
  if (LRest == 1) {
    *d++ = e[ASource[i] >> 2];
    *d++ = e[(ASource[i] << 4) & 63];
    if (FFiller) {
      *d++ = FFiller;
      *d++ = FFiller;
    }
  } else if (LRest == 2) {
    // Two zero bits bring 16 bits up to three characters: "Ma" becomes 0x13584, which splits into
    // 19, 22 and 4, so "TWE=".
    uint32_t v = ((uint32_t(ASource[i]) << 8) | ASource[i + 1]) << 2;
    *d++ = e[v >> 12];
    *d++ = e[(v >> 6) & 63];
    *d++ = e[v & 63];
    if (FFiller) *d++ = FFiller;
  }
  NativeUInt LCount = static_cast<NativeUInt>(d - ADest);
  Assert(LCount <= EncodedBound(ASize));
  return LCount;
}

NativeUInt TKvBase64Encoding::DecodeBlock(const Byte* ASource, NativeUInt ASize, Byte* ADest) const {
  // Used by the single-character path below, while the group loops read the fixed cDecode tables.
  // FDecodeArray must keep the same contents as cBase64DecodeTable, or the two paths would decode
  // differently.
  const uint32_t* t = FDecodeArray.data();
  Byte* d = ADest;
  uint32_t LAcc = 0;
  int LPending = 0;
  NativeUInt i = 0;
  while (i < ASize) {
    // The group loops may run only on a group boundary. When a line break splits a group, the
    // single-character path completes it first, and then control comes back here.
    if (LPending == 0) {
      // Whole groups of four data characters, the common case.
      // While another group follows there is room for a fourth byte, which
      // the next group overwrites.
      while (i + 8 <= ASize) {
        uint32_t v = cDecode0[ASource[i]] | cDecode1[ASource[i + 1]] | cDecode2[ASource[i + 2]] |
                     cDecode3[ASource[i + 3]];
        // A foreign character is among the four. Nothing has been consumed, so the path below
        // takes them again one by one.
        if (v >= 0x01000000u) break;
        static_assert(std::endian::native == std::endian::little);
        // For 0x4D616E the shift gives 0x4D616E00 and the swap 0x006E614D, which lies in memory as
        // 4D 61 6E 00.
        uint32_t LBig = __builtin_bswap32(v << 8);
        std::memcpy(d, &LBig, 4);
        d += 3;
        i += 4;
      }
      // Near the end only three bytes are stored, since a fourth could pass the end of a
      // destination sized by DecodedBound.
      while (i + 4 <= ASize) {
        uint32_t v = cDecode0[ASource[i]] | cDecode1[ASource[i + 1]] | cDecode2[ASource[i + 2]] |
                     cDecode3[ASource[i + 3]];
        if (v >= 0x01000000u) break;
        d[0] = Byte(v >> 16);
        d[1] = Byte(v >> 8);
        d[2] = Byte(v);
        d += 3;
        i += 4;
      }
      // Without this exit the read below would go one past the input when its length ends on a
      // full group.
      if (i >= ASize) break;
    }
    uint32_t v = t[ASource[i++]];
    // Skipping does not end the data: characters after a "=" or a line break still count towards
    // the current group.
    if (v == 255) continue;
    LAcc = (LAcc << 6) | v;
    if (++LPending == 4) {
      d[0] = Byte(LAcc >> 16);
      d[1] = Byte(LAcc >> 8);
      d[2] = Byte(LAcc);
      d += 3;
      LAcc = 0;
      LPending = 0;
    }
  }
  // One character cannot carry a byte: the data is cut short or corrupt.
  if (LPending == 1) throw Exception(SInvalidBase64Data);
  // Three characters hold 18 bits, of which the lowest 2 are fill; two hold 12 with 4 of fill.
  // "TWE" gives 0x13584 >> 2 = 0x4D61, two bytes, and "TQ" gives 1232 >> 4 = 77, one byte. The
  // fill bits are dropped without a check.
  if (LPending == 3) {
    LAcc >>= 2;
    *d++ = Byte(LAcc >> 8);
    *d++ = Byte(LAcc);
  } else if (LPending == 2) {
    *d++ = Byte(LAcc >> 4);
  }
  return static_cast<NativeUInt>(d - ADest);
}

TBytes TKvBase64Encoding::EncodeToBytes(const void* AInput, NativeUInt ASize) const {
  TBytes LResult(EncodedBound(ASize));
  // Allocated at the bound, then cut to the count written, which is lower when a coder without
  // padding has a tail.
  if (ASize) LResult.resize(EncodeBlock(static_cast<const Byte*>(AInput), ASize, LResult.data()));
  return LResult;
}

TBytes TKvBase64Encoding::DecodeToBytes(const void* AInput, NativeUInt ASize) const {
  if (ASize == 0) return TBytes();
  TBytes LResult(DecodedBound(ASize));
  LResult.resize(DecodeBlock(static_cast<const Byte*>(AInput), ASize, LResult.data()));
  return LResult;
}

Integer TKvBase64Encoding::DoEncode(TStream* Input, TStream* Output) {
  CheckPairResult(Input, EncodedBound);
  TKvStreamReadBuf LIn(Input);
  // Empty input returns before the output is touched, so a memory stream is not cut at its
  // position here.
  if (LIn.Size() == 0) return 0;
  NativeUInt LBound = EncodedBound(LIn.Size());
  if (auto* LKvStream = dynamic_cast<TKvMemoryStream*>(Output)) {
    Int64 LPos = LKvStream->Position();
    void* LBuf;
    // Encoding does not depend on the content being valid, so it can write straight into the
    // stream, unlike DoDecode, which has to guard existing bytes.
    KvStreamToWriteBuf(LKvStream, LBuf, RangeChecked<Cardinal>(LBound));
    NativeUInt LCount = EncodeBlock(LIn.Data(), LIn.Size(), static_cast<Byte*>(LBuf));
    // Gives back the part of the bound that was not used and ends the stream after the text.
    LKvStream->SetSize(LPos + static_cast<Int64>(LCount));
    return static_cast<Integer>(LCount);
  }
  TMemPtr LOut = AllocBlock(LBound);
  NativeUInt LCount = EncodeBlock(LIn.Data(), LIn.Size(), LOut.get());
  Output->WriteBuffer(LOut.get(), static_cast<Int64>(LCount));
  return static_cast<Integer>(LCount);
}

Integer TKvBase64Encoding::DoDecode(TStream* Input, TStream* Output) {
  CheckPairResult(Input, DecodedBound);
  TKvStreamReadBuf LIn(Input);
  if (LIn.Size() == 0) return 0;
  NativeUInt LBound = DecodedBound(LIn.Size());
  auto* LKvStream = dynamic_cast<TKvMemoryStream*>(Output);
  // With the position at or past the end, no existing byte can be overwritten by data that later
  // proves invalid.
  if (LKvStream && LKvStream->Position() >= LKvStream->Size()) {
    // Straight into the stream's memory; invalid data leaves it as it was.
    Int64 LPos = LKvStream->Position();
    Int64 LOldSize = LKvStream->Size();
    void* LBuf;
    KvStreamToWriteBuf(LKvStream, LBuf, RangeChecked<Cardinal>(LBound));
    NativeUInt LCount;
    try {
      LCount = DecodeBlock(LIn.Data(), LIn.Size(), static_cast<Byte*>(LBuf));
    } catch (...) {
      // Decoding may have written part of its output by now; the old size removes it again before
      // the exception goes on.
      LKvStream->SetSize(LOldSize);
      throw;
    }
    LKvStream->SetSize(LPos + static_cast<Int64>(LCount));
    return static_cast<Integer>(LCount);
  }
  // Bytes after the position stay untouched until the data proved valid.
  TMemPtr LOut = AllocBlock(LBound);
  NativeUInt LCount = DecodeBlock(LIn.Data(), LIn.Size(), LOut.get());
  PutOutput(Output, LOut.get(), LCount);
  return static_cast<Integer>(LCount);
}

TBytes TKvBase64Encoding::DoDecode(const TBytes& Input) { return DecodeToBytes(Input.data(), Input.size()); }
// The decoded bytes are read as UTF-8, the form in which the String overload of DoEncode encodes
// them.
String TKvBase64Encoding::DoDecode(const String& Input) { return Utf8Text(DoDecodeStringToBytes(Input)); }
TBytes TKvBase64Encoding::DoEncode(const TBytes& Input) { return EncodeToBytes(Input.data(), Input.size()); }
String TKvBase64Encoding::DoEncode(const String& Input) {
  std::string LUtf8 = StringToUtf8(Input);
  return DoEncodeBytesToString(LUtf8.data(), RangeChecked<Integer>(LUtf8.size()));
}
TBytes TKvBase64Encoding::DoDecodeStringToBytes(const String& Input) {
  std::string LUtf8 = StringToUtf8(Input);
  return DecodeToBytes(LUtf8.data(), LUtf8.size());
}
String TKvBase64Encoding::DoEncodeBytesToString(const TBytes& Input) {
  return AsciiText(EncodeToBytes(Input.data(), Input.size()));
}
String TKvBase64Encoding::DoEncodeBytesToString(const void* Input, Integer Size) {
  // A negative Size counts as 0 and gives empty text; cast directly it would become a huge length.
  return AsciiText(EncodeToBytes(Input, Size > 0 ? static_cast<NativeUInt>(Size) : 0));
}
TBytes TKvBase64Encoding::DoEncode(TStream* Input) {
  TKvStreamReadBuf LIn(Input);
  return EncodeToBytes(LIn.Data(), LIn.Size());
}
TBytes TKvBase64Encoding::DoEncode(const void* Input, NativeUInt Size) { return EncodeToBytes(Input, Size); }
TBytes TKvBase64Encoding::DoDecode(TStream* Input) {
  TKvStreamReadBuf LIn(Input);
  return DecodeToBytes(LIn.Data(), LIn.Size());
}
TBytes TKvBase64Encoding::DoDecode(const void* Input, NativeUInt Size) { return DecodeToBytes(Input, Size); }

String TKvBase64Encoding::EncodeBytesToString(TStream* Input) { return AsciiText(DoEncode(Input)); }
TBytes TKvBase64Encoding::Decode(const RawByteString& Input) { return DecodeToBytes(Input.data(), Input.size()); }
Integer TKvBase64Encoding::Decode(const TBytes& Input, TStream* Output) {
  // The stream is released with Free, not delete, so the pointer carries its own deleter, which
  // also runs when decoding raises. The const_cast only serves the wrapper's signature: the stream
  // is used as input.
  std::unique_ptr<TKvMemoryStream, void (*)(TKvMemoryStream*)> LIn(
      TKvMemoryStream::WrapBuffer(const_cast<Byte*>(Input.data()), Input.size()), [](TKvMemoryStream* s) { s->Free(); });
  return TNetEncoding::Decode(LIn.get(), Output);
}
Integer TKvBase64Encoding::Decode(const RawByteString& Input, TStream* Output) {
  std::unique_ptr<TKvMemoryStream, void (*)(TKvMemoryStream*)> LIn(
      TKvMemoryStream::WrapBuffer(const_cast<char*>(Input.data()), Input.size()), [](TKvMemoryStream* s) { s->Free(); });
  return DoDecode(LIn.get(), Output);
}
Integer TKvBase64Encoding::DecodeStringToStream(const String& Input, TStream* Output) {
  // Characters outside code page 0's ASCII part carry no data either way.
  AnsiString LText(RtlEncodeString(Input, CP_ACP));
  return Decode(static_cast<const RawByteString&>(LText), Output);
}

// ---------------------------------------------------------------------------

namespace {

void HexEncode(const Byte* ASource, NativeUInt ASize, Byte* ADest) {
  for (NativeUInt i = 0; i < ASize; ++i) std::memcpy(ADest + 2 * i, &cHexDigits[2 * ASource[i]], 2);
}

template <class C>
uint32_t HexValue(C AChar) {
  // Where char is signed, byte 0xE9 is -23 and would index before the table; made unsigned it is
  // 233.
  uint32_t LCode = static_cast<std::make_unsigned_t<C>>(AChar);
  // UTF-16 codes from 256 up lie outside the table and count as invalid digits.
  int v = LCode < 256 ? cHexValues[LCode] : -1;
  if (v < 0) RaiseInvalidHexDigit(LCode);
  return uint32_t(v);
}

// An odd last character is ignored.
template <class C>
TBytes HexDecode(const C* ASource, NativeUInt ACount) {
  // The division rounds down, so "ABG" gives the single byte 0xAB and its "G" is not even checked.
  TBytes LResult(ACount / 2);
  for (NativeUInt i = 0; i < LResult.size(); ++i)
    LResult[i] = Byte((HexValue(ASource[2 * i]) << 4) | HexValue(ASource[2 * i + 1]));
  return LResult;
}

TBytes HexEncodeBytes(const void* AInput, NativeUInt ASize) {
  TBytes LResult(ASize * 2);
  HexEncode(static_cast<const Byte*>(AInput), ASize, LResult.data());
  return LResult;
}

}  // namespace

Integer TKvHexEncoding::DoEncode(TStream* Input, TStream* Output) {
  CheckPairResult(Input, [](NativeUInt n) { return 2 * n; });
  TKvStreamReadBuf LIn(Input);
  // Pieces keep the extra memory small for big streams.
  constexpr NativeUInt cPiece = 0x8000;
  // Small input gets a buffer of just twice its size. 70000 bytes go out in pieces of 32768, 32768
  // and 4464, and the result is 140000.
  std::vector<Byte> LBuf(2 * std::min<NativeUInt>(cPiece, LIn.Size()));
  NativeUInt LDone = 0;
  while (LDone < LIn.Size()) {
    NativeUInt n = std::min<NativeUInt>(cPiece, LIn.Size() - LDone);
    HexEncode(LIn.Data() + LDone, n, LBuf.data());
    // Plain writes at the stream's position: unlike the base64 coder, nothing here cuts a memory
    // stream after the output.
    Output->WriteBuffer(LBuf.data(), static_cast<Int64>(2 * n));
    LDone += n;
  }
  return static_cast<Integer>(2 * LDone);
}

Integer TKvHexEncoding::DoDecode(TStream* Input, TStream* Output) {
  CheckPairResult(Input, [](NativeUInt n) { return n / 2; });
  // Whole before anything is written, so that a bad digit writes nothing.
  TBytes LBytes = DoDecode(Input);
  if (!LBytes.empty()) Output->WriteBuffer(LBytes.data(), static_cast<Int64>(LBytes.size()));
  return static_cast<Integer>(LBytes.size());
}

TBytes TKvHexEncoding::DoDecode(const TBytes& Input) { return HexDecode(Input.data(), Input.size()); }
// The digits are read directly from the UTF-16 characters; only the decoded bytes are treated as
// UTF-8.
String TKvHexEncoding::DoDecode(const String& Input) { return Utf8Text(HexDecode(Input.data(), Input.size())); }
TBytes TKvHexEncoding::DoEncode(const TBytes& Input) { return HexEncodeBytes(Input.data(), Input.size()); }
String TKvHexEncoding::DoEncode(const String& Input) {
  std::string LUtf8 = StringToUtf8(Input);
  return AsciiText(HexEncodeBytes(LUtf8.data(), LUtf8.size()));
}
TBytes TKvHexEncoding::DoDecodeStringToBytes(const String& Input) { return HexDecode(Input.data(), Input.size()); }
String TKvHexEncoding::DoEncodeBytesToString(const TBytes& Input) {
  return AsciiText(HexEncodeBytes(Input.data(), Input.size()));
}
String TKvHexEncoding::DoEncodeBytesToString(const void* Input, Integer Size) {
  return AsciiText(HexEncodeBytes(Input, Size > 0 ? static_cast<NativeUInt>(Size) : 0));
}
TBytes TKvHexEncoding::DoEncode(TStream* Input) {
  TKvStreamReadBuf LIn(Input);
  return HexEncodeBytes(LIn.Data(), LIn.Size());
}
TBytes TKvHexEncoding::DoEncode(const void* Input, NativeUInt Size) { return HexEncodeBytes(Input, Size); }
TBytes TKvHexEncoding::DoDecode(TStream* Input) {
  TKvStreamReadBuf LIn(Input);
  return HexDecode(reinterpret_cast<const char*>(LIn.Data()), LIn.Size());
}
TBytes TKvHexEncoding::DoDecode(const void* Input, NativeUInt Size) {
  return HexDecode(static_cast<const char*>(Input), Size);
}

// ---------------------------------------------------------------------------

namespace {

template <class T>
TNetEncodingEx* SharedCoder(std::atomic<TNetEncodingEx*>& AField) {
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished coder with its tables.
  TNetEncodingEx* LCurrent = AField.load(std::memory_order_acquire);
  if (LCurrent) return LCurrent;
  TNetEncodingEx* LNew = New<T>();
  // The coder is complete before it is published. If the exchange fails, it loads the winner's
  // pointer into LCurrent, which is then returned.
  if (AField.compare_exchange_strong(LCurrent, LNew, std::memory_order_acq_rel)) return LNew;
  // Another thread was first: ours was never seen by anyone.
  LNew->Free();
  return LCurrent;
}

}  // namespace

TIntf<IKvNetEncoding> TKvNetEncoding::Base64(const Integer ACharsPerLine) {
  // Each call creates a coder of its own, which the wrapper frees. A shared coder must not be
  // wrapped like this, or it would be freed while others still use it.
  return TIntf<IKvNetEncoding>(New<TKvNetEncodingImpl>(New<TBase64Encoding>(ACharsPerLine)));
}

TIntf<IKvNetEncoding> TKvNetEncoding::Base64(const Integer ACharsPerLine, const String& ALineSeperator) {
  return TIntf<IKvNetEncoding>(New<TKvNetEncodingImpl>(New<TBase64Encoding>(ACharsPerLine, ALineSeperator)));
}

TNetEncodingEx* TKvNetEncoding::GetBase64ExEncoding() { return SharedCoder<TKvBase64Encoding>(FBase64ExEncoding); }
TNetEncodingEx* TKvNetEncoding::GetBase64UrlEncoding() {
  return SharedCoder<TKvBase64UrlEncoding>(FBase64UrlEncoding);
}
TNetEncodingEx* TKvNetEncoding::GetHexEncoding() { return SharedCoder<TKvHexEncoding>(FHexEncoding); }

TNetEncodingEx* TKvNetEncoding::GetEncoding(const TKvBinEncoding AEncoding) {
  // Only values cast from outside the three cases get past the switch to the exception.
  switch (AEncoding) {
    case beBase64:
      return GetBase64ExEncoding();
    case beHexEncoded:
      return GetHexEncoding();
    case beBase64Url:
      return GetBase64UrlEncoding();
  }
  throw Exception(SNetEncodingNotSupported);
}

void TKvNetEncoding::ClassDestroy() {
  // Each pointer is taken out in the same step that clears its field, so no coder is freed twice.
  // A later request would create a new coder, which needs another ClassDestroy.
  KvFree(FBase64ExEncoding.exchange(nullptr));
  KvFree(FBase64UrlEncoding.exchange(nullptr));
  KvFree(FHexEncoding.exchange(nullptr));
}


void KvDescribeType(TKvTypeTag<IKvNetEncoding>, TRttiBuilder<IKvNetEncoding>& B) {
  B.Name(u"uKvNetEncoding", u"IKvNetEncoding").InterfaceParent<IInterface>();
}

}  // namespace Korvane
