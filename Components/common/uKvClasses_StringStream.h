// The string stream (a memory stream holding text in one code page), the
// UTF-8 stream adapter, and routines that read whole streams into strings
// (unit uKvClasses).
#pragma once

#include <vector>

#include "Rtl.h"
#include "uKvClasses_Memory.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t _SEncodingNotSupported[] = u"The specified encoding is not supported!";
inline constexpr char16_t _SNoUnicodeData[] = u"The sourcestream does not contain unicode data!";
inline constexpr char16_t _SInvalidUTF8InStream[] = u"The stream does not contain valid UTF-8 code!";
inline constexpr char16_t _SInvalidUTF8InStream1[] =
    u"The stream does not contain valid UTF-8 code!\r\nThere are 1 or 2 bytes missing!";
inline constexpr char16_t _SInvalidUTF8InStream2[] =
    u"The stream does not contain valid UTF-8 code!\r\nThere is 1 byte missing!";
inline constexpr char16_t _SUnsupportedType[] = u"Unsupported type %d!";
inline constexpr char16_t _SFileNotFound[] = u"File %s not found.";

// A memory stream whose bytes are text in one code page. Characters and
// strings are written and read in any code page and converted on the way;
// the whole content converts on demand.
//
// Code pages 1201, 12000 and 12001 (UTF-16BE, UTF-32LE/BE), which the
// platform converters refuse, are converted by the stream itself, so that
// texts with any byte-order mark can be loaded and saved.
//
// Reading characters: the position always stands on a character boundary
// of the content. A character that decodes to more than one UTF-16 unit (a
// surrogate pair) is passed over as a whole by the read that delivers its
// first unit; the next read delivers the rest without moving the position
// (unless the stream was written to or moved in between). Likewise a pair
// written unit by unit (WriteChar, AddChar) is encoded as one character.
class TKvStringStream : public TKvMemoryStream {
 public:
  KV_CLASS_OUT_OF_LINE(TKvStringStream, TKvMemoryStream)

  TKvStringStream(Word ACodePage, NativeUInt ABlockSize);
  // A view over the caller's memory (not copied, not resizable).
  TKvStringStream(void* ABuffer, NativeUInt ABufSize, Word ACodePage);

  static TKvStringStream* Create(const Word ACodePage, const NativeUInt ABlockSize) {
    return New<TKvStringStream>(ACodePage, ABlockSize);
  }
  // Block size 16, the bytes unchanged as content in ACodePage, position 0.
  static TKvStringStream* CreateEx(const AnsiString& AValue, const Word ACodePage);
  // Block size 16, code page 1200, the code units as content, position 0.
  static TKvStringStream* CreateEx(const String& AValue);
  // Block size 16, code page 65001, the bytes as content, position 0.
  static TKvStringStream* CreateEx(const UTF8String& AValue);
  static TKvStringStream* WrapBuffer(void* ABuffer, const Integer ABufSize, const Word ACodePage);

  Word CodePage() const { return FCodePage; }
  // UTF-16 code units of the content.
  Cardinal CharCnt() const;

  // The whole content, decoded; the position neither matters nor moves.
  String AsWidestring() const;
  String AsString() const { return AsWidestring(); }
  String DataString() const { return AsWidestring(); }
  AnsiString AsAnsiString() const;
  UTF8String AsUTF8() const;
  RawByteString StringData(const Word ACodePage) const;
  // Setters replace the content; the position ends at 0.
  void SetAsWidestring(const String& AValue);
  void SetAsString(const String& AValue) { SetAsWidestring(AValue); }
  void SetAsAnsiString(const AnsiString& AValue);
  void SetAsUTF8(const UTF8String& AValue);
  // A string variant (258); setting accepts types 8, 256 and 258 and raises
  // "Unsupported type %d!" for any other, leaving the content unchanged.
  Variant Value() const;
  void SetValue(const Variant& AValue);

  virtual void Assign(TKvStringStream* ASource);
  // Write at the position; the content grows where the position passes its end.
  virtual void WriteChar(AnsiChar AChar);
  virtual void WriteChar(Char AChar);
  virtual void Write(const String& AString);
  virtual void Write(const AnsiString& AString);
  using TKvMemoryStream::Write;

  // Append: the position ends at the end of the content.
  void AddChar(Char AChar);
  void AddChar(AnsiChar AChar);
  // Writes at the position, then goes to the end.
  void Add(const String& AString);
  void Add(const RawByteString& AString, const Word ACodePage);
  void Add(TKvStringStream* AStringStream);
  // The character 0.
  void WriteEOF();

  // At the end of the content each gives character 0 or the empty string.
  Char ReadWChar();
  Char ReadChar() { return ReadWChar(); }
  AnsiChar ReadAChar();
  String ReadWString(NativeUInt ALength);
  String ReadString(Integer ALength) { return ReadWString(ALength > 0 ? static_cast<NativeUInt>(ALength) : 0); }
  AnsiString ReadAString(NativeUInt ALength);

  // Without AUpdateContent the bytes are relabelled (refused when there is
  // content and either code page is 1200); with it the content is converted.
  void ChangeCodePage(const Word ANewCodePage, const bool AUpdateContent);

  // AStreamCodePage -1: the byte-order mark decides (none: code page 0).
  void LoadFromStream(TStream* AStream, const bool AStreamOwner, const bool AResetStreamPos, const bool AReadBOM,
                      const Integer AStreamCodePage);
  void LoadFromFile(const String& AFilename, const Integer AStreamCodePage);
  void SaveToStream(TStream* AStream, const Word ACodePage, const bool AWritePrefix);
  void SaveToFile(const String& AFilename, const Word ACodePage, const bool AWritePrefix);
  void SaveToFile(const String& AFilename) { SaveToFile(AFilename, FCodePage, true); }

  Int64 Write(const void* ABuffer, Int64 ACount) override;
  void SetSize(Int64 ANewSize) override;

 protected:
  // The bytes of the first character at AData (at most AAvail) and its units.
  NativeUInt NextChar(const Byte* AData, NativeUInt AAvail, String& AChars) const;
  // Units still owed by the last character read, when the position has not moved.
  bool HasPending() const { return !FPendingChars.empty() && PositionOffset() == FPendingPos; }
  void SetPending(String AChars) {
    FPendingChars = std::move(AChars);
    FPendingPos = PositionOffset();
  }

  // Encodes into the code page at the position (not for code page 1200).
  void WriteText(const Char* AText, NativeUInt ACount);

  // Stateful and multi-byte pages are read character by character: the
  // content's characters and where each ends, found on the first read and
  // dropped by every write. False for the other pages.
  bool UpdateSpans();
  // The unit that the character at the position starts with (the unit
  // count at the end), or SIZE_MAX inside a character.
  size_t SpanIndexAt(NativeUInt APos) const;
  // Moves the position to the end of the character of unit AIndex - 1.
  void SpanMoveTo(size_t AIndex);
  void SpanMoveToEnd();

  Word FCodePage = 0;
  Word FCodePageMaxCharSize = 1;
  String FPendingChars;
  NativeUInt FPendingPos = 0;
  // The last write ended with a high surrogate, standing in the bytes
  // before FHighEnd (0: none).
  Char FHighUnit = 0;
  NativeUInt FHighBytes = 0;
  NativeUInt FHighEnd = 0;
  bool FSpansBuilt = false;
  bool FSpansUsable = false;
  const Byte* FSpansBuffer = nullptr;
  NativeUInt FSpansSize = 0;
  Word FSpansCodePage = 0;
  String FSpanText;
  std::vector<size_t> FSpanEnds;
  // Where the last read left off: the unit after it and its position, so
  // that the second unit of a pair read alone comes next.
  size_t FSpanIndex = 0;
  NativeUInt FSpanPos = 0;
};

// Reads UTF-8 from another stream as UTF-16 code units and writes UTF-16
// code units to it as UTF-8. Positions and the size seen through the
// adapter are twice the wrapped stream's byte counts.
//
// Reading decodes 1- to 4-byte sequences; a 4-byte one gives a surrogate
// pair, whose second unit waits for the next read when the caller asked for
// one unit only. Over-long forms, encoded surrogates, code points above
// U+10FFFF and bad continuation bytes raise "The stream does not contain
// valid UTF-8 code!".
//
// Writing encodes whole characters: a high surrogate that ends a write is
// held until the next write brings its partner; a read, a move or the
// destruction writes it alone.
class TKvUTF8StreamAdapter : public TStream {
 public:
  KV_CLASS_OUT_OF_LINE(TKvUTF8StreamAdapter, TStream)

  // The byte-order mark is written before the first write.
  TKvUTF8StreamAdapter(TStream* AWrappedStream, const bool AStreamOwner);
  TKvUTF8StreamAdapter(TStream* ADestination, const bool AStreamOwner, const bool AWriteUTF8Prefix);
  ~TKvUTF8StreamAdapter() override;

  static TKvUTF8StreamAdapter* Create(TStream* AWrappedStream, const bool AStreamOwner) {
    return New<TKvUTF8StreamAdapter>(AWrappedStream, AStreamOwner);
  }
  static TKvUTF8StreamAdapter* Create(TStream* ADestination, const bool AStreamOwner, const bool AWriteUTF8Prefix) {
    return New<TKvUTF8StreamAdapter>(ADestination, AStreamOwner, AWriteUTF8Prefix);
  }

  // Delivers whole code units: ACount div 2 of them at most.
  Int64 Read(void* ABuffer, Int64 ACount) override;
  // ACount when the wrapped stream took all bytes, else 0.
  Int64 Write(const void* ABuffer, Int64 ACount) override;
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override;
  Integer Seek(Integer AOffset, Word AOrigin) override;

  bool StreamOwner() const { return FStreamOwner; }
  void SetStreamOwner(bool AValue) { FStreamOwner = AValue; }
  bool WriteUTF8Prefix() const { return FWriteUTF8Prefix; }
  void SetWriteUTF8Prefix(bool AValue) { FWriteUTF8Prefix = AValue; }
  TStream* WrappedStream() const { return FWrappedStream; }

 protected:
  Int64 GetSize() override;

  TStream* FWrappedStream = nullptr;
  bool FStreamOwner = false;
  Byte FZeroByte = 0;
  Word FZeroWord = 0;
  bool FWriteUTF8Prefix = false;
  // The second unit of a surrogate pair not yet handed out; 0 for none.
  Char FPendingUnit = 0;
  // A high surrogate that ended the last write, not yet written; 0 for none.
  Char FHeldUnit = 0;
  // Writes a held unit alone (as U+FFFD).
  void FlushHeldUnit();
};

// The rest of the stream (from position 0 when AResetStreamPos) as text.
// AStreamCodePage -1: the byte-order mark decides (when AReadBOM), else
// code page 0; a given code page that contradicts the mark raises. With
// AStreamOwner the stream is freed afterwards, also after an exception.
String KvStreamToWideString(TStream* AStream, bool AStreamOwner, bool AResetStreamPos, bool AReadBOM,
                            Integer AStreamCodePage);
String KvStreamToString(TStream* AStream, bool AStreamOwner, bool AResetStreamPos, bool AReadBOM,
                        Word AStreamCodePage);
// The same in code page AResultCodePage (UTF-16 and UTF-32 are refused).
RawByteString KvStreamToAnsiString(TStream* AStream, bool AStreamOwner, bool AResetStreamPos, bool AReadBOM,
                                   Integer AStreamCodePage, Word AResultCodePage);

// The rest of ASource, UTF-16LE units, written to ADest as UTF-8.
void KvUTF8EncodeStream(TStream* ASource, TStream* ADest, bool AWriteBOM);
// The rest of ASource, UTF-8 (a leading mark skipped), written to ADest as
// UTF-16LE units.
void KvUTF8DecodeStream(TStream* ASource, TStream* ADest);
// The rest of the stream, UTF-8, as text; other marks raise EConvertError.
String KvUTF8Decode(TStream* AStream);

}  // namespace Korvane
