/*
 * Stores text as bytes of a chosen code page and reads or writes it as UTF-16 units, converting on
 * the way. Writes pass through EncodeText, reads through DecodeBuf or a cached decoding of the
 * content. The string stream works on the buffer pointers of its memory stream base and keeps
 * extra state for surrogate pairs split between calls; writing, resizing or changing the code page
 * discards that state. The adapter at the end instead translates between UTF-16 and UTF-8 on the
 * fly over another stream, and the closing routines convert whole streams by means of both.
 */
#include "uKvClasses_StringStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "WinNls.h"
#include "uKvTypes.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvStringStream, u"uKvClasses")
KV_CLASS_REFERENCE_DEFINITION(TKvUTF8StreamAdapter, u"uKvClasses")

namespace {

constexpr Char kReplacement = 0xFFFD;
// Upper limit for one read in LoadFromStream, so that a large source is copied piece by piece and
// not through one buffer of its full size.
constexpr NativeUInt kCopyPiece = 1048576;

inline bool IsHighSurrogate(Char C) { return C >= 0xD800 && C <= 0xDBFF; }
inline bool IsLowSurrogate(Char C) { return C >= 0xDC00 && C <= 0xDFFF; }

bool IsUtf16Or32(Word ACodePage) {
  return ACodePage == CP_UTF16LE || ACodePage == CP_UTF16BE || ACodePage == CP_UTF32LE || ACodePage == CP_UTF32BE;
}

// The code pages the platform converters refuse and this unit handles itself.
bool IsOwnCodec(Word ACodePage) {
  return ACodePage == CP_UTF16BE || ACodePage == CP_UTF32LE || ACodePage == CP_UTF32BE;
}

// The converters take 32-bit lengths. A larger size raises an error here, where a plain cast would
// cut it down and convert just part of the data.
Cardinal CheckedCardinal(NativeUInt AValue) {
  if (AValue > UINT32_MAX) throw ERangeError(u"Range check error");
  return static_cast<Cardinal>(AValue);
}

Integer CheckedInteger(NativeUInt AValue) {
  if (AValue > static_cast<NativeUInt>(INT_MAX)) throw ERangeError(u"Range check error");
  return static_cast<Integer>(AValue);
}

// Decodes ASize bytes; an incomplete last unit of UTF-16 or UTF-32 forms no
// character, as for code page 1200.
String DecodeBuf(const void* AData, NativeUInt ASize, Word ACodePage) {
  String LResult;
  if (ASize == 0) return LResult;
  const Byte* b = static_cast<const Byte*>(AData);
  switch (ACodePage) {
    case CP_UTF16BE:
      // The division drops an odd last byte: 5 bytes give 2 units. Surrogates are copied as they
      // stand, paired or not.
      LResult.resize(ASize / 2);
      for (size_t i = 0; i < LResult.size(); ++i) LResult[i] = static_cast<Char>((b[2 * i] << 8) | b[2 * i + 1]);
      return LResult;
    case CP_UTF32LE:
    case CP_UTF32BE: {
      LResult.reserve(ASize / 4);
      // Stops before a group of fewer than four bytes, so 10 bytes yield two code points and the
      // last 2 bytes are ignored.
      for (NativeUInt i = 0; i + 4 <= ASize; i += 4) {
        uint32_t v = ACodePage == CP_UTF32LE
                         ? uint32_t(b[i]) | (uint32_t(b[i + 1]) << 8) | (uint32_t(b[i + 2]) << 16) |
                               (uint32_t(b[i + 3]) << 24)
                         : (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) |
                               uint32_t(b[i + 3]);
        if (v < 0x10000 && !(v >= 0xD800 && v <= 0xDFFF)) {
          LResult += static_cast<Char>(v);
        } else if (v >= 0x10000 && v <= 0x10FFFF) {
          // Splits the code point into a surrogate pair. U+1F600 becomes 0xF600 after the
          // subtraction; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
          v -= 0x10000;
          LResult += static_cast<Char>(0xD800 + (v >> 10));
          LResult += static_cast<Char>(0xDC00 + (v & 0x3FF));
        } else {
          // Reached for surrogate values and for values above 0x10FFFF, neither of which is a
          // valid UTF-32 code point. One replacement unit stands for the four bytes.
          LResult += kReplacement;
        }
      }
      return LResult;
    }
    default:
      return TKvEncoding::ConvertB(AData, CheckedCardinal(ASize), ACodePage);
  }
}

// Encodes ACount units into the code page, code page 1200 included.
RawByteString EncodeText(const Char* AText, NativeUInt ACount, Word ACodePage) {
  // Empty text still returns a string labelled with the code page, without calling a converter.
  if (ACount == 0) return RawByteString(std::string(), ACodePage);
  std::string LBytes;
  switch (ACodePage) {
    case CP_UTF16LE:
      // Copies the memory of the units unchanged, which is UTF-16LE on a little-endian machine.
      // Unpaired surrogates survive here, unlike in the UTF-32 branch.
      LBytes.assign(reinterpret_cast<const char*>(AText), ACount * 2);
      break;
    case CP_UTF16BE:
      LBytes.resize(ACount * 2);
      for (NativeUInt i = 0; i < ACount; ++i) {
        LBytes[2 * i] = static_cast<char>(AText[i] >> 8);
        LBytes[2 * i + 1] = static_cast<char>(AText[i] & 0xFF);
      }
      break;
    case CP_UTF32LE:
    case CP_UTF32BE: {
      LBytes.reserve(ACount * 4);
      for (NativeUInt i = 0; i < ACount; ++i) {
        uint32_t v = AText[i];
        if (IsHighSurrogate(AText[i]) && i + 1 < ACount && IsLowSurrogate(AText[i + 1])) {
          // The reverse of the split in DecodeBuf: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
          // = 0x1F600. The extra step of i below keeps the low unit from being encoded a second
          // time.
          v = 0x10000 + ((v - 0xD800) << 10) + (AText[i + 1] - 0xDC00u);
          ++i;
        } else if (v >= 0xD800 && v <= 0xDFFF) {
          v = kReplacement;  // unpaired, as the UTF-8 encoder does
        }
        char q[4];
        for (int k = 0; k < 4; ++k) {
          // Little-endian takes the shifts 0, 8, 16, 24 and big-endian 24, 16, 8, 0, so one loop
          // serves both byte orders.
          int shift = ACodePage == CP_UTF32LE ? 8 * k : 8 * (3 - k);
          q[k] = static_cast<char>((v >> shift) & 0xFF);
        }
        LBytes.append(q, 4);
      }
      break;
    }
    default:
      return TKvEncoding::ConvertW(AText, CheckedInteger(ACount), ACodePage);
  }
  return RawByteString(std::move(LBytes), ACodePage);
}

RawByteString EncodeText(const String& AText, Word ACodePage) { return EncodeText(AText.data(), AText.size(), ACodePage); }

// Re-encodes a block into a byte code page.
RawByteString Recode(const void* AData, NativeUInt ASize, Word ASourceCodePage, Word AResultCodePage) {
  // Takes the way through UTF-16 text when the source is UTF-16 or UTF-32 and the result is
  // another, byte-oriented page. The remaining combinations go straight to ConvertB, equal pages
  // included.
  if (!IsUtf16Or32(AResultCodePage) && ASourceCodePage != AResultCodePage &&
      (ASourceCodePage == CP_UTF16LE || IsOwnCodec(ASourceCodePage))) {
    // Through an aligned copy: the block may start at any byte.
    String LText = DecodeBuf(AData, ASize, ASourceCodePage);
    RawByteString LResult = TKvEncoding::ConvertW(LText, AResultCodePage);
    // Labels the result with the number the caller asked for, so that the string's code page
    // matches the request.
    LResult.SetCodePage(AResultCodePage);
    return LResult;
  }
  return TKvEncoding::ConvertB(AData, CheckedCardinal(ASize), ASourceCodePage, AResultCodePage);
}

// The code page of a stream being read (see KvStreamToWideString).
Word SourceCodePage(TStream* AStream, bool AReadBOM, Integer AStreamCodePage) {
  // A negative AStreamCodePage means that the caller named no page, and a mark of 0 means that
  // none was found. With -1 and a UTF-8 mark the result is 65001; with 1252 and the same mark the
  // call throws. With neither, the result is 0, which is CP_ACP.
  if (AStreamCodePage > 0xFFFF) throw Exception(String(_SEncodingNotSupported));
  Word LMark = AReadBOM ? KvGetCodePage(AStream) : 0;
  if (LMark == 0 && AStreamCodePage < 0) return 0;
  if (LMark != 0 && AStreamCodePage >= 0 && LMark != AStreamCodePage)
    throw Exception(u"The specified encoding does not match the BOM of the stream!");
  return AStreamCodePage >= 0 ? static_cast<Word>(AStreamCodePage) : LMark;
}

// Runs AFunc and frees the stream afterwards when AOwner, also after an exception.
template <class F>
auto WithStream(TStream* AStream, bool AOwner, F AFunc) {
  // AFunc has to return a value, because its result is stored before the stream is freed. An owned
  // stream is therefore still alive while AFunc works, and it is released before the exception
  // goes on to the caller.
  try {
    auto LResult = AFunc();
    if (AOwner) AStream->Free();
    return LResult;
  } catch (...) {
    if (AOwner) AStream->Free();
    throw;
  }
}

void WriteAll(TStream* AStream, const void* AData, NativeUInt ASize) {
  // A size of zero makes no call, so empty content with no buffer behind it does not reach
  // WriteBuffer.
  if (ASize) AStream->WriteBuffer(AData, static_cast<Int64>(ASize));
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvStringStream

TKvStringStream::TKvStringStream(Word ACodePage, NativeUInt ABlockSize)
    : TKvMemoryStream(ABlockSize), FCodePage(ACodePage), FCodePageMaxCharSize(KvGetCodePageMaxCharSize(ACodePage)) {}

TKvStringStream::TKvStringStream(void* ABuffer, NativeUInt ABufSize, Word ACodePage)
    : TKvMemoryStream(ABuffer, ABufSize),
      FCodePage(ACodePage),
      FCodePageMaxCharSize(KvGetCodePageMaxCharSize(ACodePage)) {}

namespace {

// A new stream of ACodePage holding the bytes, positioned at its start.
TKvStringStream* CreateHolding(Word ACodePage, const void* AData, size_t ASize) {
  // The new stream belongs to the caller once it is returned. If filling it fails, it is freed
  // here, since the caller has no pointer to it yet.
  TKvStringStream* LStream = TKvStringStream::Create(ACodePage, 16);
  try {
    WriteAll(LStream, AData, ASize);
    LStream->SetPosition(0);
  } catch (...) {
    LStream->Free();
    throw;
  }
  return LStream;
}

}  // namespace

// The bytes are stored unconverted; ACodePage merely states how they are to be read. The other two
// overloads fix the page by the type of the string.
TKvStringStream* TKvStringStream::CreateEx(const AnsiString& AValue, const Word ACodePage) {
  return CreateHolding(ACodePage, AValue.data(), AValue.size());
}

TKvStringStream* TKvStringStream::CreateEx(const String& AValue) {
  return CreateHolding(CP_UTF16LE, AValue.data(), AValue.size() * sizeof(Char));
}

TKvStringStream* TKvStringStream::CreateEx(const UTF8String& AValue) {
  return CreateHolding(CP_UTF8, AValue.data(), AValue.size());
}

TKvStringStream* TKvStringStream::WrapBuffer(void* ABuffer, const Integer ABufSize, const Word ACodePage) {
  // A negative size counts as 0. Without the clamp the cast to an unsigned type would turn -1 into
  // a huge buffer length.
  return New<TKvStringStream>(ABuffer, static_cast<NativeUInt>(std::max<Integer>(ABufSize, 0)), ACodePage);
}

// New bytes can invalidate three things: units owed to a reader, the remembered high surrogate,
// and the decoded spans. The spans need the explicit reset because overwriting in place changes
// neither the buffer address nor the size that UpdateSpans compares.
Int64 TKvStringStream::Write(const void* ABuffer, Int64 ACount) {
  FPendingChars.clear();
  FHighEnd = 0;
  FSpansBuilt = false;
  return TKvMemoryStream::Write(ABuffer, ACount);
}

void TKvStringStream::SetSize(Int64 ANewSize) {
  FPendingChars.clear();
  FHighEnd = 0;
  FSpansBuilt = false;
  TKvMemoryStream::SetSize(ANewSize);
}

// Counts UTF-16 units, not characters: four bytes of UTF-32 holding U+1F600 count as 2. UTF-16LE
// and single-byte pages are answered from the size alone, while other pages have to look at the
// content, so repeated calls on a long stream are costly.
Cardinal TKvStringStream::CharCnt() const {
  if (FCodePage == CP_UTF16LE) return CheckedCardinal(FContentSize / 2);
  if (FCodePageMaxCharSize == 1) return CheckedCardinal(FContentSize);
  if (FCodePage == CP_UTF8)
    return CheckedCardinal(Utf8ToUtf16Length(reinterpret_cast<const char*>(FBufferStart), FContentSize));
  return CheckedCardinal(DecodeBuf(FBufferStart, FContentSize, FCodePage).size());
}

// Decodes the whole content from its start, whatever the read position is, and leaves that
// position alone.
String TKvStringStream::AsWidestring() const { return DecodeBuf(FBufferStart, FContentSize, FCodePage); }

AnsiString TKvStringStream::AsAnsiString() const {
  return AnsiString(Recode(FBufferStart, FContentSize, FCodePage, CP_ACP));
}

UTF8String TKvStringStream::AsUTF8() const { return UTF8String(Recode(FBufferStart, FContentSize, FCodePage, CP_UTF8)); }

RawByteString TKvStringStream::StringData(const Word ACodePage) const {
  return Recode(FBufferStart, FContentSize, FCodePage, ACodePage);
}

// Replaces the content but keeps the stream's code page: the text is encoded into it by Write. The
// position ends at 0, ready for reading.
void TKvStringStream::SetAsWidestring(const String& AValue) {
  Clear();
  Write(AValue);
  SetPosition(0);
}

void TKvStringStream::SetAsAnsiString(const AnsiString& AValue) {
  Clear();
  Write(AValue);
  SetPosition(0);
}

void TKvStringStream::SetAsUTF8(const UTF8String& AValue) {
  Clear();
  if (!AValue.empty()) {
    // UTF-8 into a UTF-8 stream is copied byte for byte. For another page the text goes through
    // UTF-16 and is encoded by Write.
    if (FCodePage == CP_UTF8)
      WriteAll(this, AValue.data(), AValue.size());
    else
      Write(TKvEncoding::ConvertA(AValue, CP_UTF8));
  }
  SetPosition(0);
}

Variant TKvStringStream::Value() const { return Variant(AsWidestring()); }

// ANSI strings are decoded first, so both accepted kinds of string end up in SetAsWidestring.
// Null, empty and numeric variants are not converted to text but raise an error carrying the type
// number.
void TKvStringStream::SetValue(const Variant& AValue) {
  switch (AValue.VarType()) {
    case varOleStr:
    case varUString: SetAsWidestring(AValue.AsString()); break;
    case varString: SetAsWidestring(TKvEncoding::ConvertA(AValue.AsAnsiString(), CP_ACP)); break;
    default: throw Exception(_SUnsupportedType, {Integer(AValue.VarType())});
  }
}

void TKvStringStream::Assign(TKvStringStream* ASource) {
  Assert(ASource != nullptr);
  // Needed because Clear below would wipe the source before it is copied.
  if (ASource == this) return;
  Int64 LPos = ASource->Position();
  Clear();
  // Page and character size move together and before the copy, as the bytes are taken over raw and
  // mean something only under the source's page. Readers derive their window sizes from
  // FCodePageMaxCharSize.
  FCodePage = ASource->FCodePage;
  FCodePageMaxCharSize = ASource->FCodePageMaxCharSize;
  WriteAll(this, ASource->FBufferStart, ASource->FContentSize);
  SetPosition(LPos);
  ASource->SetPosition(LPos);
}

void TKvStringStream::WriteChar(AnsiChar AChar) {
  if (FCodePage == CP_ACP) {
    Write(&AChar, 1);
    return;
  }
  String LText = TKvEncoding::ConvertA(&AChar, 1, CP_ACP);
  // A byte that decodes to nothing writes nothing.
  if (!LText.empty()) WriteChar(LText[0]);
}

void TKvStringStream::WriteChar(Char AChar) {
  if (FCodePage == CP_UTF16LE) {
    Write(&AChar, sizeof(Char));
    return;
  }
  WriteText(&AChar, 1);
}

void TKvStringStream::WriteText(const Char* AText, NativeUInt ACount) {
  if (ACount == 0) return;
  // A low surrogate right after a high one written alone: the pair replaces
  // the high one's stand-in, so that pairs written unit by unit survive.
  String LJoined;
  if (IsLowSurrogate(AText[0]) && FHighEnd != 0 && PositionOffset() == FHighEnd) {
    LJoined.reserve(ACount + 1);
    LJoined += FHighUnit;
    LJoined.append(AText, ACount);
    FCurPos = FBufferStart + (FHighEnd - FHighBytes);
    AText = LJoined.data();
    ACount = LJoined.size();
  }
  RawByteString LBytes = EncodeText(AText, ACount, FCodePage);
  WriteAll(this, LBytes.data(), LBytes.size());
  if (IsHighSurrogate(AText[ACount - 1])) {
    FHighUnit = AText[ACount - 1];
    FHighBytes = EncodeText(&FHighUnit, 1, FCodePage).size();
    FHighEnd = PositionOffset();
  }
}

void TKvStringStream::Write(const String& AString) {
  if (AString.empty()) return;
  // UTF-16LE needs no joining of pairs: two surrogates written separately lie side by side in
  // memory just as a pair does.
  if (FCodePage == CP_UTF16LE) {
    WriteAll(this, AString.data(), AString.size() * sizeof(Char));
    return;
  }
  WriteText(AString.data(), AString.size());
}

void TKvStringStream::Write(const AnsiString& AString) {
  if (AString.empty()) return;
  if (FCodePage == CP_ACP)
    WriteAll(this, AString.data(), AString.size());
  else
    Write(TKvEncoding::ConvertA(AString));
}

void TKvStringStream::AddChar(Char AChar) {
  Seek(Int64(0), soEnd);
  WriteChar(AChar);
}

void TKvStringStream::AddChar(AnsiChar AChar) {
  Seek(Int64(0), soEnd);
  WriteChar(AChar);
}

// The text goes in at the current position and the stream moves to its end afterwards, whereas
// AddChar moves to the end first. Empty text leaves the position unchanged.
void TKvStringStream::Add(const String& AString) {
  if (AString.empty()) return;
  Write(AString);
  Seek(Int64(0), soEnd);
}

void TKvStringStream::Add(const RawByteString& AString, const Word ACodePage) {
  if (AString.empty()) return;
  // Equal pages copy the bytes raw, so that even sequences which would not survive decoding and
  // encoding are kept.
  if (ACodePage == FCodePage) {
    WriteAll(this, AString.data(), AString.size());
    Seek(Int64(0), soEnd);
  } else {
    Add(DecodeBuf(AString.data(), AString.size(), ACodePage));
  }
}

void TKvStringStream::Add(TKvStringStream* AStringStream) {
  Assert(AStringStream != nullptr);
  if (AStringStream->CodePage() != CP_ACP)
    Add(AStringStream->AsWidestring());
  else
    Add(AStringStream->AsAnsiString(), CP_ACP);
}

// Appends U+0000 in the stream's own encoding, so the terminator takes two bytes in UTF-16 and
// four in UTF-32.
void TKvStringStream::WriteEOF() { AddChar(Char(0)); }

// Returns how many bytes the character at AData takes and puts its one or two units into AChars,
// sometimes more where a page decodes so. A result of 0 means that the bytes left are an
// incomplete unit, and callers then leave the position where it is.
NativeUInt TKvStringStream::NextChar(const Byte* AData, NativeUInt AAvail, String& AChars) const {
  if (FCodePage == CP_UTF8) {
    // Bad bytes are measured as the decoder replaces them: a lead with the
    // continuation bytes it could still take is one U+FFFD.
    uint32_t LCode;
    const unsigned k = Utf8Step(AData, std::min<NativeUInt>(AAvail, 4), LCode);
    if (LCode == cUtf8Bad || LCode == cUtf8Cut)
      AChars.assign(1, Char(0xFFFD));
    else if (LCode > 0xFFFF)
      AChars = {Char(0xD800 + ((LCode - 0x10000) >> 10)), Char(0xDC00 + (LCode & 0x3FF))};
    else
      AChars.assign(1, Char(LCode));
    return k;
  }
  // The longest character of the page fits into this window, which may also reach into the
  // characters behind it. The steps below work out how much belongs to the first one. In a
  // double-byte page, an ASCII letter followed by another decodes to two units, but the first
  // encodes back to one matching byte, so 1 is returned.
  const NativeUInt n = std::min<NativeUInt>(AAvail, FCodePageMaxCharSize);
  String LFull = DecodeBuf(AData, n, FCodePage);
  if (LFull.empty()) return 0;  // an incomplete last unit
  // The character's bytes are those that encode it back, when they are what
  // the content holds; bad bytes and characters that do not round-trip are
  // measured by decoding ever longer prefixes instead.
  const size_t LLength = LFull.size() >= 2 && IsHighSurrogate(LFull[0]) && IsLowSurrogate(LFull[1]) ? 2 : 1;
  RawByteString LBack = EncodeText(LFull.data(), LLength, FCodePage);
  if (!LBack.empty() && LBack.size() <= n && std::memcmp(LBack.data(), AData, LBack.size()) == 0) {
    AChars = LFull.substr(0, LLength);
    return LBack.size();
  }
  // Takes the shortest prefix whose text agrees with the start of the full window's text. If none
  // agrees, the whole window is used up as one step, so a reader still moves forward.
  for (NativeUInt k = 1; k < n; ++k) {
    String LPart = DecodeBuf(AData, k, FCodePage);
    if (!LPart.empty() && LFull.compare(0, LPart.size(), LPart) == 0) {
      AChars = std::move(LPart);
      return k;
    }
  }
  AChars = std::move(LFull);
  return n;
}

// Decodes the entire content once and keeps the text with, for each unit, the byte offset where
// its character ends. The result is reused while buffer, size and page stay the same, and a failed
// attempt is remembered too, so it is not repeated on each read. UTF-8, UTF-16, UTF-32 and
// single-byte pages do without it.
bool TKvStringStream::UpdateSpans() {
  if (FSpansBuilt && FSpansBuffer == FBufferStart && FSpansSize == FContentSize && FSpansCodePage == FCodePage)
    return FSpansUsable;
  FSpansBuilt = true;
  FSpansBuffer = FBufferStart;
  FSpansSize = FContentSize;
  FSpansCodePage = FCodePage;
  FSpanIndex = 0;
  FSpanPos = 0;
  FSpansUsable = FCodePageMaxCharSize > 1 && FCodePage != CP_UTF8 && !IsUtf16Or32(FCodePage) &&
                 MultiByteToWideCharSpans(FCodePage, reinterpret_cast<const char*>(FBufferStart), FContentSize,
                                          FSpanText, FSpanEnds);
  return FSpansUsable;
}

// Finds the unit that starts at a byte position. With the ends 1, 3, 3, 4, position 3 leads to
// index 3, past both units that end there, and position 2 lies inside a character and gives
// SIZE_MAX. The first test keeps the exact place after a read that stopped between those two
// units: FSpanIndex is then 2, although the position is already 3.
size_t TKvStringStream::SpanIndexAt(NativeUInt APos) const {
  if (APos == FSpanPos) return FSpanIndex;
  if (APos == 0) return 0;
  // The character after those that end at the position.
  auto it = std::lower_bound(FSpanEnds.begin(), FSpanEnds.end(), APos);
  if (it == FSpanEnds.end() || *it != APos) return SIZE_MAX;
  return static_cast<size_t>(std::upper_bound(it, FSpanEnds.end(), APos) - FSpanEnds.begin());
}

void TKvStringStream::SpanMoveToEnd() {
  // Bytes that hold no character (shift sequences alone) are passed over.
  FSpanIndex = FSpanText.size();
  FSpanPos = FContentSize;
  FCurPos = FContentEnd;
}

// AIndex is the number of units consumed. Index, byte position and FCurPos have to change
// together, because SpanIndexAt trusts FSpanIndex whenever the position equals FSpanPos.
void TKvStringStream::SpanMoveTo(size_t AIndex) {
  FSpanIndex = AIndex;
  FSpanPos = AIndex == 0 ? 0 : FSpanEnds[AIndex - 1];
  FCurPos = FBufferStart + FSpanPos;
}

// Returns 0 when nothing can be read, which looks the same as a stored U+0000, so a caller that
// must tell them apart has to check the position. Units owed from an earlier character come before
// new bytes.
Char TKvStringStream::ReadWChar() {
  if (HasPending()) {
    Char LChar = FPendingChars[0];
    FPendingChars.erase(0, 1);
    return LChar;
  }
  FPendingChars.clear();
  const NativeUInt LRest = FContentSize - PositionOffset();
  if (FCodePage == CP_UTF16LE) {
    if (LRest < 2) return 0;  // an odd last byte stays for a later write
    Char LChar;
    std::memcpy(&LChar, FCurPos, sizeof(Char));
    FCurPos += 2;
    return LChar;
  }
  // Also at the end: the second unit of a pair may be owed.
  if ((LRest > 0 || FSpanPos == PositionOffset()) && UpdateSpans()) {
    const size_t i = SpanIndexAt(PositionOffset());
    // SIZE_MAX means that the position lies inside a character of the cached text, for example
    // after a seek. Reading then falls through and decodes the bytes from there on.
    if (i != SIZE_MAX) {
      if (i >= FSpanText.size()) return SpanMoveToEnd(), Char(0);
      SpanMoveTo(i + 1);
      return FSpanText[i];
    }
  }
  if (LRest == 0) return 0;
  String LChars;
  NativeUInt LUsed;
  if (FCodePageMaxCharSize == 1) {
    LChars = DecodeBuf(FCurPos, 1, FCodePage);
    LUsed = 1;
  } else {
    LUsed = NextChar(FCurPos, LRest, LChars);
  }
  if (LUsed == 0 || LChars.empty()) return 0;
  FCurPos += LUsed;
  // The position passes over the whole character while just its first unit is returned. The UTF-8
  // bytes F0 9F 98 80 move FCurPos by 4, return D83D and leave DE00 for the next call.
  if (LChars.size() > 1) SetPending(LChars.substr(1));
  return LChars[0];
}

AnsiChar TKvStringStream::ReadAChar() {
  if (FCodePage == CP_ACP) {
    if (FCurPos >= FContentEnd) return 0;
    return static_cast<AnsiChar>(*FCurPos++);
  }
  Char LChar = ReadWChar();
  RawByteString LByte = TKvEncoding::ConvertW(&LChar, 1, CP_ACP);
  return LByte.empty() ? AnsiChar(0) : LByte[0];
}

// ALength counts UTF-16 units, not bytes or characters. The result is shorter when the content
// ends first. The sources are tried in the same order as in ReadWChar, so the two can be mixed on
// one stream.
String TKvStringStream::ReadWString(NativeUInt ALength) {
  String LResult;
  if (ALength == 0) return LResult;
  if (HasPending()) {
    const size_t LTake = std::min<size_t>(ALength, FPendingChars.size());
    LResult.assign(FPendingChars, 0, LTake);
    FPendingChars.erase(0, LTake);
    if (LResult.size() == ALength) return LResult;
  }
  FPendingChars.clear();
  const NativeUInt LWant = ALength - LResult.size();
  const NativeUInt LRest = FContentSize - PositionOffset();
  if (FCodePage == CP_UTF16LE) {
    const NativeUInt LUnits = std::min(LWant, LRest / 2);
    const size_t LOld = LResult.size();
    LResult.resize(LOld + LUnits);
    if (LUnits) std::memcpy(LResult.data() + LOld, FCurPos, LUnits * 2);
    FCurPos += LUnits * 2;
    return LResult;
  }
  if ((LRest > 0 || FSpanPos == PositionOffset()) && UpdateSpans()) {
    const size_t i = SpanIndexAt(PositionOffset());
    if (i != SIZE_MAX) {
      // The inner min keeps the subtraction from wrapping around should the index lie behind the
      // text.
      const size_t LTake = std::min<size_t>(LWant, FSpanText.size() - std::min(i, FSpanText.size()));
      if (LTake == 0) return SpanMoveToEnd(), LResult;
      LResult.append(FSpanText, i, LTake);
      SpanMoveTo(i + LTake);
      return LResult;
    }
  }
  if (LRest == 0) return LResult;
  if (FCodePageMaxCharSize == 1) {
    const NativeUInt n = std::min(LWant, LRest);
    String LText = DecodeBuf(FCurPos, n, FCodePage);
    if (LText.size() > LWant) LText.resize(LWant);
    FCurPos += std::min<NativeUInt>(LText.size(), n);
    return LResult + LText;
  }

  // Takes enough bytes for LWant characters of the greatest length, capped at the rest. Dividing
  // first avoids an overflow in the product for a huge ALength. With a maximum of 4 and 10 units
  // wanted, 20 remaining bytes are all taken, while of 100 just 40 are.
  const NativeUInt n = LWant > LRest / FCodePageMaxCharSize ? LRest : LWant * FCodePageMaxCharSize;
  String LFull = DecodeBuf(FCurPos, n, FCodePage);
  if (LFull.empty()) return LResult;  // an incomplete last unit stays, as for ReadWChar
  const size_t LKeep = std::min<size_t>(LFull.size(), LWant);
  // A pair cut in two is passed over whole; its second unit is owed.
  const bool LCutPair = LKeep > 0 && LKeep < LFull.size() && IsHighSurrogate(LFull[LKeep - 1]) &&
                        IsLowSurrogate(LFull[LKeep]);
  const size_t LCovered = LKeep + (LCutPair ? 1 : 0);
  NativeUInt LUsed = 0;
  bool LKnown = false;
  // Encoding the kept text again tells how many bytes it came from, provided that those bytes
  // match. For 2 units from the UTF-8 bytes 61 C3 A9 62, the text is cut after the second unit,
  // encodes back to 61 C3 A9, and the position moves by 3.
  RawByteString LBack = EncodeText(LFull.data(), LCovered, FCodePage);
  if (LBack.size() <= n && std::memcmp(LBack.data(), FCurPos, LBack.size()) == 0) {
    LUsed = LBack.size();
    LKnown = true;
  } else if (LCovered == LFull.size() && n == LRest && !IsOwnCodec(FCodePage)) {
    LUsed = n;  // the whole rest went into the text
    LKnown = true;
  }
  if (LKnown) {
    LResult.append(LFull, 0, LKeep);
    FCurPos += LUsed;
    if (LCutPair) SetPending(String(1, LFull[LKeep]));
    return LResult;
  }
  // Character by character, where the text does not map back onto the bytes.
  String LText;
  while (LText.size() < LWant && LUsed < LRest) {
    String LChars;
    NativeUInt k = NextChar(FCurPos + LUsed, LRest - LUsed, LChars);
    if (k == 0) break;
    LUsed += k;
    LText += LChars;
  }
  FCurPos += LUsed;
  // The last character may bring one unit more than was asked for. The surplus is owed to the next
  // read, as its bytes are already passed over.
  if (LText.size() > LWant) {
    SetPending(LText.substr(LWant));
    LText.resize(LWant);
  }
  return LResult + LText;
}

// In an ANSI stream ALength counts bytes; in other pages it counts the UTF-16 units that are read
// and then converted, so the result can have a different number of bytes.
AnsiString TKvStringStream::ReadAString(NativeUInt ALength) {
  if (FCodePage == CP_ACP) {
    const NativeUInt n = std::min<NativeUInt>(ALength, FContentSize - PositionOffset());
    AnsiString LResult(std::string(reinterpret_cast<const char*>(FCurPos), n));
    FCurPos += n;
    return LResult;
  }
  return AnsiString(TKvEncoding::ConvertW(ReadWString(ALength), CP_ACP));
}

void TKvStringStream::ChangeCodePage(const Word ANewCodePage, const bool AUpdateContent) {
  if (ANewCodePage == FCodePage) return;
  const bool LHasContent = FContentSize > 0;
  // Without an update the bytes stay and are merely read under another page. That is refused when
  // UTF-16LE is on either side and the stream has content.
  if (LHasContent && !AUpdateContent && (FCodePage == CP_UTF16LE || ANewCodePage == CP_UTF16LE))
    throw Exception(u"The current codepage cannot be changed without updating the content!");
  if (LHasContent && AUpdateContent && !FFreeMem)
    throw Exception(u"Updating the content is not allowed (the stream is probably using a wrapped buffer)!");
  // Converted before anything changes, so that a failing conversion loses nothing.
  RawByteString LBytes;
  if (LHasContent && AUpdateContent) LBytes = EncodeText(AsWidestring(), ANewCodePage);
  if (LHasContent && AUpdateContent) Clear();
  // Owed units and spans belong to the old page, so they are dropped even when the bytes
  // themselves remain untouched.
  FPendingChars.clear();
  FHighEnd = 0;
  FSpansBuilt = false;
  FCodePage = ANewCodePage;
  FCodePageMaxCharSize = KvGetCodePageMaxCharSize(ANewCodePage);
  if (!LBytes.empty()) {
    WriteAll(this, LBytes.data(), LBytes.size());
    Seek(Int64(0), soEnd);
  }
}

// Inserts at the current position without clearing first, so existing content in front of it
// stays. AResetStreamPos concerns the source stream, not this one.
void TKvStringStream::LoadFromStream(TStream* AStream, const bool AStreamOwner, const bool AResetStreamPos,
                                     const bool AReadBOM, const Integer AStreamCodePage) {
  Assert(AStream != nullptr);
  WithStream(AStream, AStreamOwner, [&] {
    const Int64 LStart = AStream->Position();
    if (AResetStreamPos) AStream->SetPosition(0);
    const Word LSource = SourceCodePage(AStream, AReadBOM, AStreamCodePage);
    // Equal ANSI or UTF-16LE pages on both sides are copied as bytes, without decoding and without
    // holding the whole source in memory.
    if ((LSource == CP_ACP && FCodePage == CP_ACP) || (LSource == CP_UTF16LE && FCodePage == CP_UTF16LE)) {
      std::vector<Byte> LPiece;
      for (;;) {
        const Int64 LRest = AStream->Size() - AStream->Position();
        // A stream that cannot tell its size is read in 64 KiB pieces.
        LPiece.resize(LRest > 0 ? static_cast<size_t>(std::min<Int64>(LRest, Int64(kCopyPiece))) : 65536);
        const Int64 LGot = AStream->Read(LPiece.data(), static_cast<Int64>(LPiece.size()));
        if (LGot <= 0) break;
        WriteAll(this, LPiece.data(), static_cast<NativeUInt>(LGot));
      }
    } else {
      // Goes back to where the source stood, since KvStreamToWideString looks for the mark again.
      // It is told not to own the stream, because WithStream already frees it.
      AStream->SetPosition(LStart);
      Add(KvStreamToWideString(AStream, false, AResetStreamPos, AReadBOM, AStreamCodePage));
    }
    // The value has no meaning; WithStream needs a result to store.
    return 0;
  });
}

void TKvStringStream::LoadFromFile(const String& AFilename, const Integer AStreamCodePage) {
  if (!FileExists(AFilename)) throw EFOpenError(_SFileNotFound, {AFilename});
  TFileStream* LFile = New<TFileStream>(AFilename, Word(fmOpenRead | fmShareDenyNone));
  // Ownership of the file passes to LoadFromStream, which frees it on success and on failure
  // alike, so no cleanup is needed here.
  LoadFromStream(LFile, true, false, true, AStreamCodePage);
}

// Writes the whole content, independent of the read position. Only ANSI and UTF-16LE are passed on
// as they are; a UTF-8 stream saved as UTF-8 is still decoded and encoded, so malformed bytes need
// not come out unchanged.
void TKvStringStream::SaveToStream(TStream* AStream, const Word ACodePage, const bool AWritePrefix) {
  Assert(AStream != nullptr);
  RawByteString LConverted;
  const bool LAsIs = (ACodePage == CP_ACP && FCodePage == CP_ACP) ||
                     (ACodePage == CP_UTF16LE && FCodePage == CP_UTF16LE);
  // Converted before the mark is written, so that a failure writes nothing.
  if (!LAsIs) LConverted = EncodeText(AsWidestring(), ACodePage);
  if (AWritePrefix) {
    switch (ACodePage) {
      case CP_UTF16LE: WriteAll(AStream, cKvUTF16LE, sizeof(cKvUTF16LE)); break;
      case CP_UTF16BE: WriteAll(AStream, cKvUTF16BE, sizeof(cKvUTF16BE)); break;
      case CP_UTF32LE: WriteAll(AStream, cKvUTF32LE, sizeof(cKvUTF32LE)); break;
      case CP_UTF32BE: WriteAll(AStream, cKvUTF32BE, sizeof(cKvUTF32BE)); break;
      case CP_UTF8: WriteAll(AStream, cKvUTF8, sizeof(cKvUTF8)); break;
      default: break;
    }
  }
  if (LAsIs)
    WriteAll(AStream, FBufferStart, FContentSize);
  else
    WriteAll(AStream, LConverted.data(), LConverted.size());
}

void TKvStringStream::SaveToFile(const String& AFilename, const Word ACodePage, const bool AWritePrefix) {
  TFileStream* LFile = New<TFileStream>(AFilename, fmCreate);
  try {
    SaveToStream(LFile, ACodePage, AWritePrefix);
  } catch (...) {
    LFile->Free();
    throw;
  }
  LFile->Free();
}

// ---------------------------------------------------------------------------
// TKvUTF8StreamAdapter

TKvUTF8StreamAdapter::TKvUTF8StreamAdapter(TStream* AWrappedStream, const bool AStreamOwner)
    : FWrappedStream(AWrappedStream), FStreamOwner(AStreamOwner), FWriteUTF8Prefix(true) {}

TKvUTF8StreamAdapter::TKvUTF8StreamAdapter(TStream* ADestination, const bool AStreamOwner,
                                           const bool AWriteUTF8Prefix)
    : FWrappedStream(ADestination), FStreamOwner(AStreamOwner), FWriteUTF8Prefix(AWriteUTF8Prefix) {}

// The held surrogate has to go out before the wrapped stream is released. A failure in doing so is
// handed to KvHandleReleaseException, since an exception must not leave the destructor. A stream
// that is not owned must still exist at this point.
TKvUTF8StreamAdapter::~TKvUTF8StreamAdapter() {
  try {
    FlushHeldUnit();
  } catch (...) {
    KvHandleReleaseException();
  }
  if (FStreamOwner) KvFreeOnRelease(FWrappedStream);
}

// Delivers UTF-16 units decoded from UTF-8; ACount and the result are in bytes, and an odd last
// byte of the buffer stays unused. In contrast to the string stream, malformed input throws
// instead of turning into U+FFFD.
Int64 TKvUTF8StreamAdapter::Read(void* ABuffer, Int64 ACount) {
  const Int64 LUnits = ACount / 2;
  if (LUnits <= 0) return 0;
  FlushHeldUnit();
  Byte* LOut = static_cast<Byte*>(ABuffer);  // any alignment
  Int64 LStored = 0;
  auto Store = [&](Char AUnit) {
    std::memcpy(LOut + 2 * LStored, &AUnit, sizeof(Char));
    ++LStored;
  };
  // A continuation byte; its absence raises AMissing.
  auto Next = [&](const char16_t* AMissing) -> uint32_t {
    Byte b;
    if (FWrappedStream->Read(&b, 1) != 1) throw Exception(String(AMissing));
    if ((b & 0xC0) != 0x80) throw Exception(String(_SInvalidUTF8InStream));
    return b & 0x3Fu;
  };
  while (LStored < LUnits) {
    if (FPendingUnit) {
      Store(FPendingUnit);
      FPendingUnit = 0;
      continue;
    }
    Byte LLead;
    if (FWrappedStream->Read(&LLead, 1) != 1) break;
    if (LLead <= 0x7F) {
      Store(static_cast<Char>(LLead + FZeroWord));
      continue;
    }
    // Rejects a continuation byte (80 to BF) in the place of a lead, and F8 upwards, which cannot
    // start a character.
    if ((LLead & 0x40) == 0 || LLead >= 0xF8) throw Exception(String(_SInvalidUTF8InStream));
    if ((LLead & 0x20) == 0) {
      // The bytes C3 A9 give (3 << 6) | 0x29 = E9. C0 80 would give 0, a value that fits into one
      // byte, and is refused by the next check.
      uint32_t c = ((LLead & 0x1Fu) << 6) | Next(_SInvalidUTF8InStream1);
      if (c < 0x80) throw Exception(String(_SInvalidUTF8InStream));  // over-long
      Store(static_cast<Char>(c));
    } else if ((LLead & 0x10) == 0) {
      uint32_t c = (LLead & 0x0Fu) << 12;
      // Separate statements fix the order in which the bytes are read. Calls to Next joined in one
      // expression could be evaluated in another order, as C++ does not define it for the |
      // operator.
      c |= Next(_SInvalidUTF8InStream1) << 6;
      c |= Next(_SInvalidUTF8InStream2);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) throw Exception(String(_SInvalidUTF8InStream));
      Store(static_cast<Char>(c));
    } else {
      uint32_t c = (LLead & 0x07u) << 18;
      c |= Next(_SInvalidUTF8InStream1) << 12;
      c |= Next(_SInvalidUTF8InStream1) << 6;
      c |= Next(_SInvalidUTF8InStream2);
      if (c < 0x10000 || c > 0x10FFFF) throw Exception(String(_SInvalidUTF8InStream));
      c -= 0x10000;
      Store(static_cast<Char>(0xD800 + (c >> 10)));
      const Char LLow = static_cast<Char>(0xDC00 + (c & 0x3FF));
      // With room for a single unit, the high surrogate is returned now and the low one waits in
      // FPendingUnit, which the next Read delivers before it takes new bytes.
      if (LStored < LUnits)
        Store(LLow);
      else
        FPendingUnit = LLow;
    }
  }
  return 2 * LStored;
}

Int64 TKvUTF8StreamAdapter::Write(const void* ABuffer, Int64 ACount) {
  auto WriteOut = [&](const void* AData, NativeUInt ASize) {
    const Byte* p = static_cast<const Byte*>(AData);
    // The wrapped stream may accept part of the data, so the rest is offered again until it is
    // done. A result of 0 or less ends the attempt and makes Write return 0.
    while (ASize > 0) {
      Int64 LDone = FWrappedStream->Write(p, static_cast<Int64>(ASize));
      if (LDone <= 0) return false;
      p += LDone;
      ASize -= static_cast<NativeUInt>(LDone);
    }
    return true;
  };
  if (FWriteUTF8Prefix) {
    // Cleared before the attempt, so the prefix is tried once at most. It goes out with the first
    // call, even one with a count of 0.
    FWriteUTF8Prefix = false;
    if (!WriteOut(cKvUTF8, sizeof(cKvUTF8))) return 0;
  }
  const Int64 LUnits = ACount / 2;
  if (LUnits > 0) {
    String LText;
    LText.reserve(static_cast<size_t>(LUnits) + 1);
    // Puts the high surrogate held back by the previous call in front of the new units. Writing
    // "a" D83D and then DE00 sends 61 first and F0 9F 98 80 with the second call. ACount is
    // reported in full although a unit may still be held.
    if (FHeldUnit) LText += FHeldUnit;
    FHeldUnit = 0;
    const size_t LOld = LText.size();
    LText.resize(LOld + static_cast<size_t>(LUnits));
    std::memcpy(LText.data() + LOld, ABuffer, static_cast<size_t>(LUnits) * sizeof(Char));
    // A trailing high surrogate waits for its partner in the next write.
    if (IsHighSurrogate(LText.back())) {
      FHeldUnit = LText.back();
      LText.pop_back();
    }
    std::string LBytes = StringToUtf8(LText);
    if (!WriteOut(LBytes.data(), LBytes.size())) return 0;
  }
  return ACount;
}

void TKvUTF8StreamAdapter::FlushHeldUnit() {
  if (!FHeldUnit) return;
  // Cleared before the write, so that a failing stream does not get the same unit again from the
  // destructor.
  FHeldUnit = 0;
  // Alone it is what the encoder makes of an unpaired surrogate.
  static constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
  FWrappedStream->Write(kReplacementUtf8, 3);
}

Int64 TKvUTF8StreamAdapter::Seek(Int64 AOffset, TSeekOrigin AOrigin) {
  // Asking for the position keeps an owed unit; moving drops it.
  if (AOffset != 0 || AOrigin != soCurrent) {
    FPendingUnit = 0;
    FlushHeldUnit();
  }
  // One byte of UTF-8 counts as two bytes of UTF-16, hence the halving on the way in and the
  // doubling on the way out: wrapped position 5 is reported as 10. This matches the units
  // delivered for ASCII text only, so positions in other text are not unit offsets.
  Int64 LPos = FWrappedStream->Seek(AOffset / 2, AOrigin);
  return LPos < 0 ? -1 : LPos * 2;
}

Integer TKvUTF8StreamAdapter::Seek(Integer AOffset, Word AOrigin) {
  return RangeChecked<Integer>(Seek(static_cast<Int64>(AOffset), static_cast<TSeekOrigin>(AOrigin)));
}

// An upper estimate by the same rule of two for one: the two UTF-8 bytes of U+00E9 give a size of
// 4, yet Read delivers 2 bytes. The end of the data is recognised by a short read, not by this
// size.
Int64 TKvUTF8StreamAdapter::GetSize() {
  Int64 LSize = FWrappedStream->Size();
  return LSize < 0 ? -1 : LSize * 2;
}

// ---------------------------------------------------------------------------
// Routines

String KvStreamToWideString(TStream* AStream, bool AStreamOwner, bool AResetStreamPos, bool AReadBOM,
                            Integer AStreamCodePage) {
  Assert(AStream != nullptr);
  return WithStream(AStream, AStreamOwner, [&] {
    if (AResetStreamPos) AStream->SetPosition(0);
    // The page has to be settled before LBuf takes over the stream, because the mark is looked for
    // at the stream's current position.
    const Word LSource = SourceCodePage(AStream, AReadBOM, AStreamCodePage);
    TKvStreamReadBuf LBuf(AStream);
    return DecodeBuf(LBuf.Data(), LBuf.Size(), LSource);
  });
}

String KvStreamToString(TStream* AStream, bool AStreamOwner, bool AResetStreamPos, bool AReadBOM,
                        Word AStreamCodePage) {
  // The page is an unsigned Word here and so cannot be left open: 0 stands for ANSI, and a mark
  // naming a different page raises an error when AReadBOM is set.
  return KvStreamToWideString(AStream, AStreamOwner, AResetStreamPos, AReadBOM, AStreamCodePage);
}

RawByteString KvStreamToAnsiString(TStream* AStream, bool AStreamOwner, bool AResetStreamPos, bool AReadBOM,
                                   Integer AStreamCodePage, Word AResultCodePage) {
  Assert(AStream != nullptr);
  return WithStream(AStream, AStreamOwner, [&] {
    // Tested inside the lambda so that an owned stream is freed even when the requested result
    // page is refused.
    if (IsUtf16Or32(AResultCodePage)) throw Exception(String(_SEncodingNotSupported));
    if (AResetStreamPos) AStream->SetPosition(0);
    const Word LSource = SourceCodePage(AStream, AReadBOM, AStreamCodePage);
    TKvStreamReadBuf LBuf(AStream);
    // Compares the page the caller named, not the one detected. On a match the bytes are returned
    // without conversion; with -1 this branch is skipped and Recode decides by the detected page.
    if (AStreamCodePage == AResultCodePage)
      return RawByteString(reinterpret_cast<const char*>(LBuf.Data()), LBuf.Size(), AResultCodePage);
    return Recode(LBuf.Data(), LBuf.Size(), LSource, AResultCodePage);
  });
}

void KvUTF8EncodeStream(TStream* ASource, TStream* ADest, bool AWriteBOM) {
  Assert(ASource != nullptr && ADest != nullptr);
  TKvStreamReadBuf LBuf(ASource);
  // The source is taken as UTF-16 in the machine's byte order, and an odd last byte is dropped.
  // Copying into a String avoids reading units from a buffer that may not be aligned.
  String LText(LBuf.Size() / 2, u'\0');
  if (!LText.empty()) std::memcpy(LText.data(), LBuf.Data(), LText.size() * sizeof(Char));
  std::string LBytes = StringToUtf8(LText);
  if (AWriteBOM) WriteAll(ADest, cKvUTF8, sizeof(cKvUTF8));
  WriteAll(ADest, LBytes.data(), LBytes.size());
}

void KvUTF8DecodeStream(TStream* ASource, TStream* ADest) {
  Assert(ASource != nullptr && ADest != nullptr);
  const Int64 LStart = ASource->Position();
  Byte LHead[3];
  // Steps over a UTF-8 mark if there is one. In other cases, a source shorter than three bytes
  // included, the position goes back so that those bytes are decoded as text.
  if (ASource->Read(LHead, 3) != 3 || std::memcmp(LHead, cKvUTF8, 3) != 0) ASource->SetPosition(LStart);
  // The adapter does not own ASource, so freeing it below leaves the source open for the caller.
  TKvUTF8StreamAdapter* LAdapter = TKvUTF8StreamAdapter::Create(ASource, false, false);
  try {
    Char LPiece[512];
    for (;;) {
      const Int64 LGot = LAdapter->Read(LPiece, sizeof(LPiece));
      if (LGot > 0) ADest->WriteBuffer(LPiece, LGot);
      // Read fills the buffer completely unless the source ends, so a short count marks the end
      // and spares another call. If malformed input throws, the pieces already decoded remain in
      // ADest.
      if (LGot < static_cast<Int64>(sizeof(LPiece))) break;
    }
  } catch (...) {
    LAdapter->Free();
    throw;
  }
  LAdapter->Free();
}

String KvUTF8Decode(TStream* AStream) {
  Assert(AStream != nullptr);
  const Word LCodePage = KvGetCodePage(AStream);
  // A missing mark is accepted and the data is read as UTF-8; a mark of another encoding is
  // refused.
  if (LCodePage != 0 && LCodePage != CP_UTF8) throw EConvertError(String(_SNoUnicodeData));
  TKvStringStream* LText = TKvStringStream::Create(CP_UTF16LE, 16);
  try {
    KvUTF8DecodeStream(AStream, LText);
    String LResult = LText->AsWidestring();
    LText->Free();
    return LResult;
  } catch (...) {
    LText->Free();
    throw;
  }
}

}  // namespace Korvane
