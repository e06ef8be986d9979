// Text types of the run-time library stand-in.
//
// String is UTF-16 (char16_t units); lengths and positions count code units.
// Byte strings carry the number of the code page their bytes are in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane {

using Char = char16_t;
using PChar = Char*;
using PWideChar = Char*;
using WideChar = char16_t;
using AnsiChar = char;
using PAnsiChar = char*;
using Byte = uint8_t;
using PByte = uint8_t*;
using Word = uint16_t;
using Cardinal = uint32_t;
using LongWord = uint32_t;
using DWORD = uint32_t;
using Integer = int32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using NativeInt = intptr_t;
using NativeUInt = uintptr_t;
using Extended = long double;
using TBytes = std::vector<uint8_t>;

using String = std::u16string;
using UnicodeString = String;
// The interoperability string of the platform; here the same UTF-16 text.
using WideString = String;
using StringView = std::u16string_view;

// Code-page numbers with a fixed meaning.
constexpr Word CP_ACP = 0;    // the system's ANSI code page (see DefaultSystemCodePage)
constexpr Word CP_OEMCP = 1;  // the system's OEM code page (437)
constexpr Word CP_UTF16LE = 1200;
constexpr Word CP_UTF16BE = 1201;
constexpr Word CP_UTF32LE = 12000;
constexpr Word CP_UTF32BE = 12001;
constexpr Word CP_UTF7 = 65000;
constexpr Word CP_UTF8 = 65001;
constexpr Word CP_NONE = 0xFFFF;  // a byte string whose bytes have no code page

// Bytes plus the 16-bit number of the code page they are in. Setting the tag
// never changes the bytes. An empty byte string carries no tag: it answers the
// code page of its declared kind (CP_NONE, 0 for AnsiString, 65001 for UTF8String).
class RawByteString {
 public:
  RawByteString() = default;
  RawByteString(std::string ABytes, Word ACodePage) : FBytes(std::move(ABytes)), FCodePage(ACodePage) {}
  RawByteString(const char* ABytes, size_t ALength, Word ACodePage)
      : FBytes(ABytes, ALength), FCodePage(ACodePage) {}
  RawByteString(const RawByteString&) = default;
  RawByteString(RawByteString&&) noexcept = default;
  // Assignment takes bytes and tag, never the declared kind of the source.
  RawByteString& operator=(const RawByteString& ASource) {
    FBytes = ASource.FBytes;
    FCodePage = ASource.FCodePage;
    return *this;
  }
  RawByteString& operator=(RawByteString&& ASource) noexcept {
    FBytes = std::move(ASource.FBytes);
    FCodePage = ASource.FCodePage;
    return *this;
  }

  Word CodePage() const { return FBytes.empty() ? FDeclaredCodePage : FCodePage; }
  // Retags without converting.
  void SetCodePage(Word ACodePage) { FCodePage = ACodePage; }

  const std::string& Bytes() const { return FBytes; }
  std::string& Bytes() { return FBytes; }
  const char* data() const { return FBytes.data(); }
  char* data() { return FBytes.data(); }
  size_t size() const { return FBytes.size(); }
  bool empty() const { return FBytes.empty(); }
  // ERangeError past the Integer range.
  Integer Length() const;
  bool IsEmpty() const { return FBytes.empty(); }
  void SetLength(size_t ALength) { FBytes.resize(ALength); }
  void Clear() { FBytes.clear(); }
  char& operator[](size_t AIndex) { return FBytes[AIndex]; }
  char operator[](size_t AIndex) const { return FBytes[AIndex]; }

  RawByteString& operator+=(const RawByteString& AOther) {
    if (FBytes.empty()) FCodePage = AOther.FCodePage;
    FBytes += AOther.FBytes;
    return *this;
  }
  RawByteString& operator+=(char AChar) {
    FBytes += AChar;
    return *this;
  }
  // Equality compares the bytes only, as the class library does for one code page.
  friend bool operator==(const RawByteString& A, const RawByteString& B) { return A.FBytes == B.FBytes; }

 protected:
  RawByteString(Word ADeclaredCodePage, std::string ABytes)
      : FBytes(std::move(ABytes)), FCodePage(ADeclaredCodePage), FDeclaredCodePage(ADeclaredCodePage) {}

 private:
  std::string FBytes;
  Word FCodePage = CP_NONE;
  Word FDeclaredCodePage = CP_NONE;
};

// Bytes in the system's ANSI code page (code page 0).
class AnsiString : public RawByteString {
 public:
  AnsiString() : RawByteString(CP_ACP, std::string()) {}
  AnsiString(const char* ABytes) : RawByteString(CP_ACP, std::string(ABytes ? ABytes : "")) {}
  AnsiString(std::string ABytes) : RawByteString(CP_ACP, std::move(ABytes)) {}
  AnsiString(std::string_view ABytes) : RawByteString(CP_ACP, std::string(ABytes)) {}
  // Keeps the bytes and tags them 0; transcoding is TKvEncoding's job.
  explicit AnsiString(const RawByteString& ASource) : RawByteString(CP_ACP, ASource.Bytes()) {}
  using RawByteString::operator=;
};

// UTF-8 bytes (code page 65001).
class UTF8String : public RawByteString {
 public:
  UTF8String() : RawByteString(CP_UTF8, std::string()) {}
  UTF8String(const char* ABytes) : RawByteString(CP_UTF8, std::string(ABytes ? ABytes : "")) {}
  UTF8String(std::string ABytes) : RawByteString(CP_UTF8, std::move(ABytes)) {}
  UTF8String(std::string_view ABytes) : RawByteString(CP_UTF8, std::string(ABytes)) {}
  // Keeps the bytes and tags them 65001; transcoding is TKvEncoding's job.
  explicit UTF8String(const RawByteString& ASource) : RawByteString(CP_UTF8, ASource.Bytes()) {}
  using RawByteString::operator=;
};

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16, our own codec. Invalid UTF-8 and unpaired surrogates
// become U+FFFD; nothing here fails.

// What Utf8Step gives for bytes that are not a character.
constexpr uint32_t cUtf8Bad = 0xFFFD;
// ... and for a start of a character that the end of the bytes cuts short.
constexpr uint32_t cUtf8Cut = 0x110000;

// The character that starts at p, with AAvail (at least 1) bytes there:
// its byte count, and its code point in ACode. A lead takes only the
// continuation bytes that can still make a character of it (no overlong
// form, no surrogate, nothing past U+10FFFF); where they stop, the lead and
// those taken are one bad character (cUtf8Bad, or cUtf8Cut where the bytes
// end) and the byte after them starts the next. So a malformed sequence
// never takes a quote or a "<" that follows it.
inline unsigned Utf8Step(const unsigned char* p, size_t AAvail, uint32_t& ACode) {
  const unsigned b = p[0];
  if (b < 0x80) {
    ACode = b;
    return 1;
  }
  unsigned LNeed, LLow = 0x80, LHigh = 0xBF;
  if (b < 0xC2 || b > 0xF4) {
    ACode = cUtf8Bad;
    return 1;
  }
  if (b < 0xE0)
    LNeed = 1;
  else if (b < 0xF0) {
    LNeed = 2;
    if (b == 0xE0) LLow = 0xA0;
    if (b == 0xED) LHigh = 0x9F;
  } else {
    LNeed = 3;
    if (b == 0xF0) LLow = 0x90;
    if (b == 0xF4) LHigh = 0x8F;
  }
  uint32_t c = b & (0x3Fu >> LNeed);
  for (unsigned i = 1; i <= LNeed; ++i) {
    if (i >= AAvail) {
      ACode = cUtf8Cut;
      return i;
    }
    if (p[i] < LLow || p[i] > LHigh) {
      ACode = cUtf8Bad;
      return i;
    }
    c = c << 6 | (p[i] & 0x3Fu);
    LLow = 0x80;
    LHigh = 0xBF;
  }
  ACode = c;
  return LNeed + 1;
}

// Number of UTF-16 units that ALength bytes of UTF-8 decode to.
size_t Utf8ToUtf16Length(const char* ASource, size_t ALength);
// Decodes into ADest, which must hold Utf8ToUtf16Length units; returns the count written.
size_t Utf8ToUtf16(const char* ASource, size_t ALength, Char* ADest);
// Number of UTF-8 bytes that ALength UTF-16 units encode to.
size_t Utf16ToUtf8Length(const Char* ASource, size_t ALength);
// Encodes into ADest, which must hold Utf16ToUtf8Length bytes; returns the count written.
size_t Utf16ToUtf8(const Char* ASource, size_t ALength, char* ADest);
// As above into a buffer of ACapacity units/bytes; SIZE_MAX when it is too small
// (the buffer's content is then unspecified).
size_t Utf8ToUtf16(const char* ASource, size_t ALength, Char* ADest, size_t ACapacity);
size_t Utf16ToUtf8(const Char* ASource, size_t ALength, char* ADest, size_t ACapacity);

String Utf8ToString(std::string_view AUtf8);
std::string StringToUtf8(StringView AText);
// For literals and other 7-bit text only: each byte becomes one unit.
String AsciiToString(std::string_view AAscii);

// ---------------------------------------------------------------------------
// Byte strings to and from String for the run-time library's own needs
// (Variant, Format). The platform layer installs the system's code-page codec
// when it loads; until then UTF-8 and 1252 stand in for every code page.
// Code page 0 (and an untagged byte string) is the system's ANSI code page.

using TRtlDecodeProc = String (*)(const char* ABytes, size_t ALength, Word ACodePage);
using TRtlEncodeProc = RawByteString (*)(StringView AText, Word ACodePage);
void SetRtlCodePageCodec(TRtlDecodeProc ADecode, TRtlEncodeProc AEncode);
String RtlDecodeBytes(const RawByteString& ABytes);
String RtlDecodeBytes(const char* ABytes, size_t ALength, Word ACodePage);
RawByteString RtlEncodeString(StringView AText, Word ACodePage);

// ---------------------------------------------------------------------------
// Basic string routines of the class library. Case mapping is ASCII only,
// as in the class library's UpperCase/LowerCase/SameText.

String UpperCase(StringView S);
String LowerCase(StringView S);
Char UpCase(Char C);
bool SameText(StringView A, StringView B);
int CompareStr(StringView A, StringView B);   // ordinal, <0 / 0 / >0
int CompareText(StringView A, StringView B);  // ordinal after ASCII upper-casing
String Trim(StringView S);                    // removes units <= ' ' at both ends
String TrimLeft(StringView S);
String TrimRight(StringView S);
// 1-based position of ASubStr in S, 0 when absent.
Integer Pos(StringView ASubStr, StringView S, Integer AOffset = 1);
// 1-based copy of up to ACount units from AIndex.
String Copy(StringView S, Integer AIndex, Integer ACount);
String StringOfChar(Char C, Integer ACount);
String StringReplaceAll(StringView S, StringView AOld, StringView ANew);

// The class library's short string: at most 255 single-byte characters held
// in place, so that constants made of it need no construction at run time.
// Longer text is cut at 255.
class ShortString {
 public:
  constexpr ShortString() = default;
  constexpr ShortString(std::string_view AText) {
    FLength = static_cast<uint8_t>(AText.size() > 255 ? 255 : AText.size());
    for (size_t i = 0; i < FLength; ++i) FData[i] = AText[i];
  }
  constexpr ShortString(const char* AText) : ShortString(std::string_view(AText)) {}
  constexpr Byte Length() const { return FLength; }
  constexpr std::string_view View() const { return std::string_view(FData, FLength); }
  // The bytes read in the system's ANSI code page.
  String ToString() const { return RtlDecodeBytes(FData, FLength, 0); }
  friend constexpr bool operator==(const ShortString& A, const ShortString& B) { return A.View() == B.View(); }

 private:
  uint8_t FLength = 0;
  char FData[255] = {};
};

}  // namespace Korvane
