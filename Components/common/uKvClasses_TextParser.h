// A character-level cursor over single-byte, UTF-16 LE or UTF-8 text held in
// memory or read from a stream in chunks (unit uKvClasses).
#pragma once

#include <cstdint>
#include <cstring>

#include "Rtl.h"
#include "uKvClasses_Memory.h"
#include "uKvTypes.h"

namespace Korvane {

// Resource strings.
inline constexpr char16_t _SInvalidTillPos[] = u"Invalid TillPos specified!";
inline constexpr char16_t _SInvalidMarkType[] = u"Invalid MarkType specified!";
inline constexpr char16_t _SEmptyStream[] = u"It is not possible to parse empty streams!";

// Reading past the end of the text; silent like every EAbort.
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvTextParserEOF, EAbort)

// The characters the tokenizers compare with, as Char, WideChar and AnsiChar.
#define KV_TEXTPARSER_CHAR(Name, Value)           \
  inline constexpr Char cKv##Name = Value;        \
  inline constexpr WideChar cKv##Name##W = Value; \
  inline constexpr AnsiChar cKv##Name##A = static_cast<AnsiChar>(Value);
KV_TEXTPARSER_CHAR(Amp, u'&')
KV_TEXTPARSER_CHAR(At, u'@')
KV_TEXTPARSER_CHAR(Apos, u'\'')
KV_TEXTPARSER_CHAR(Equal, u'=')
KV_TEXTPARSER_CHAR(Gt, u'>')
KV_TEXTPARSER_CHAR(Lt, u'<')
KV_TEXTPARSER_CHAR(Quest, u'?')
KV_TEXTPARSER_CHAR(Quote, u'"')
KV_TEXTPARSER_CHAR(Slash, u'/')
KV_TEXTPARSER_CHAR(BackSlash, u'\\')
KV_TEXTPARSER_CHAR(Space, u' ')
KV_TEXTPARSER_CHAR(Excl, u'!')
KV_TEXTPARSER_CHAR(Line, u'-')
KV_TEXTPARSER_CHAR(Comma, u',')
KV_TEXTPARSER_CHAR(Dot, u'.')
KV_TEXTPARSER_CHAR(Colon, u':')
KV_TEXTPARSER_CHAR(SemiColon, u';')
KV_TEXTPARSER_CHAR(BracketO, u'[')
KV_TEXTPARSER_CHAR(BracketC, u']')
KV_TEXTPARSER_CHAR(BraceO, u'{')
KV_TEXTPARSER_CHAR(BraceC, u'}')
KV_TEXTPARSER_CHAR(RBracketO, u'(')
KV_TEXTPARSER_CHAR(RBracketC, u')')
KV_TEXTPARSER_CHAR(Percent, u'%')
KV_TEXTPARSER_CHAR(Dollar, u'$')
KV_TEXTPARSER_CHAR(Plus, u'+')
KV_TEXTPARSER_CHAR(Hash, u'#')
KV_TEXTPARSER_CHAR(EOF, u'\0')
KV_TEXTPARSER_CHAR(LF, u'\n')
KV_TEXTPARSER_CHAR(CR, u'\r')
KV_TEXTPARSER_CHAR(0, u'0')
KV_TEXTPARSER_CHAR(1, u'1')
KV_TEXTPARSER_CHAR(2, u'2')
KV_TEXTPARSER_CHAR(3, u'3')
KV_TEXTPARSER_CHAR(4, u'4')
KV_TEXTPARSER_CHAR(5, u'5')
KV_TEXTPARSER_CHAR(6, u'6')
KV_TEXTPARSER_CHAR(7, u'7')
KV_TEXTPARSER_CHAR(8, u'8')
KV_TEXTPARSER_CHAR(9, u'9')
KV_TEXTPARSER_CHAR(CA, u'A')
KV_TEXTPARSER_CHAR(CB, u'B')
KV_TEXTPARSER_CHAR(CC, u'C')
KV_TEXTPARSER_CHAR(CD, u'D')
KV_TEXTPARSER_CHAR(CE, u'E')
KV_TEXTPARSER_CHAR(CF, u'F')
KV_TEXTPARSER_CHAR(CS, u'S')
KV_TEXTPARSER_CHAR(Ss, u's')
#undef KV_TEXTPARSER_CHAR

// SBCS: a single-byte code page; DBCS: UTF-16 LE (1200); MBCS: UTF-8 (65001).
enum class TKvCharacterSetType : uint8_t { SBCS = 0,
                                           DBCS = 1,
                                           MBCS = 2 };
using enum TKvCharacterSetType;

enum class TKvTextParserPosType : uint8_t { tpPrevPos,
                                            tpCurPos,
                                            tpPeekPos,
                                            tpMarkPos1,
                                            tpMarkPos2,
                                            tpMarkPos3 };
using enum TKvTextParserPosType;
// Only tpMarkPos1..tpMarkPos3.
using TKvTextParserMarkPosType = TKvTextParserPosType;

enum class TKvTextParserSkipOp : uint8_t { sopEq,
                                           sopLt,
                                           sopGt,
                                           sopUnEq,
                                           sopLtEq,
                                           sopGtEq,
                                           sopIn,
                                           sopNotIn };
using enum TKvTextParserSkipOp;
// Only sopIn and sopNotIn.
using TKvTextParserSkipSetOp = TKvTextParserSkipOp;

// A set of ANSI characters, one bit each.
struct TKvTextParserCharSet {
  uint64_t Bits[4] = {0, 0, 0, 0};

  constexpr TKvTextParserCharSet() = default;
  constexpr TKvTextParserCharSet(std::initializer_list<AnsiChar> AChars) {
    for (AnsiChar c : AChars) Include(c);
  }
  constexpr void Include(AnsiChar AChar) {
    Byte b = static_cast<Byte>(AChar);
    Bits[b >> 6] |= uint64_t(1) << (b & 63);
  }
  constexpr void Exclude(AnsiChar AChar) {
    Byte b = static_cast<Byte>(AChar);
    Bits[b >> 6] &= ~(uint64_t(1) << (b & 63));
  }
  // From AFirst to ALast, both included.
  constexpr void IncludeRange(AnsiChar AFirst, AnsiChar ALast) {
    for (unsigned c = static_cast<Byte>(AFirst); c <= static_cast<Byte>(ALast); ++c) Include(static_cast<AnsiChar>(c));
  }
  constexpr bool Contains(Byte AByte) const { return (Bits[AByte >> 6] >> (AByte & 63)) & 1; }
};

// What a peek saves and restores. The flag is named Eof: EOF is the C
// library's macro.
struct TKvTextParserState {
  Byte* CurPos = nullptr;
  Byte* PrevPos = nullptr;
  bool Eof = false;
  Integer LineNr = 1;
  Integer ColNr = 0;
  Integer CharsRead = 0;
  Integer Position = 0;
};

class TKvTextParser;
using TKvTextParserReadFuncA = const AnsiChar& (TKvTextParser::*)();
using TKvTextParserReadFuncW = const Char& (TKvTextParser::*)();
using TKvTextParserReadFunc = TKvTextParserReadFuncW;
using TKvTextParserPeekFuncA = AnsiString (TKvTextParser::*)(Integer ACharCnt);
using TKvTextParserPeekFuncW = String (TKvTextParser::*)(Integer ACharCnt);
using TKvTextParserSkipFuncA = void (TKvTextParser::*)(TKvTextParserSkipOp AOperator, AnsiChar AChar);
using TKvTextParserSkipFuncW = void (TKvTextParser::*)(TKvTextParserSkipOp AOperator, Char AChar);
using TKvTextParserNextFunc = void (TKvTextParser::*)();
using TKvTextParserSkipSetFunc = void (TKvTextParser::*)(TKvTextParserSkipSetOp AOperator,
                                                         const TKvTextParserCharSet& ACharSet);

class TKvTextParser : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TKvTextParser, TObject)

  static constexpr Cardinal cDefaultChunkSize = 33554432;  // 32 MiB

  // Over the stream from its current position, which must not be at its end.
  // Memory streams are read in place; other streams in chunks of AChunkSize
  // bytes (0 takes the default).
  TKvTextParser(TStream* ASourceStream, bool AStreamOwner, Word AStreamCodePage,
                Cardinal AChunkSize = cDefaultChunkSize);
  // Over ABufSize bytes of the caller's memory, which is neither copied nor
  // freed and must outlive the parser unchanged.
  TKvTextParser(void* ABuffer, NativeUInt ABufSize, Word ACodePage);
  ~TKvTextParser() override;

  static TKvTextParser* Create(TStream* ASourceStream, bool AStreamOwner, Word AStreamCodePage,
                               Cardinal AChunkSize = cDefaultChunkSize) {
    return New<TKvTextParser>(ASourceStream, AStreamOwner, AStreamCodePage, AChunkSize);
  }
  static TKvTextParser* WrapMem(void* ABuffer, NativeUInt ABufSize, Word ACodePage) {
    return New<TKvTextParser>(ABuffer, ABufSize, ACodePage);
  }

  // Stores the character set and binds the per-character operations; the
  // content code page stays. Derived tokenizers rebind after calling this.
  virtual void SetCharacterSetType(TKvCharacterSetType AValue);
  // 65001 only with MBCS and MBCS only with 65001; 1200 only with DBCS.
  void SetContentCodePage(Word AValue);

  // Moving.
  void First();
  void Last();
  inline void Next();
  void NextChar();
  void SkipChars(Integer ACharCnt);
  void SkipWhile(TKvTextParserSkipOp AOperator, AnsiChar AChar) { (this->*FnSkipWhileA)(AOperator, AChar); }
  void SkipWhile(TKvTextParserSkipOp AOperator, Char AChar) { (this->*FnSkipWhileW)(AOperator, AChar); }
  void SkipWhileInSet(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet) {
    (this->*FnSkipWhileInSet)(AOperator, ACharSet);
  }
  // Raises EKvTextParserEOF at the end.
  void CheckEOF();

  // Reading. References stay valid until the next operation on the parser.
  inline const Char& CurrChar();
  const Char& ReadChar() { return (this->*FnReadCharW)(); }
  const Char& PrevChar() { return (this->*FnPrevCharW)(); }
  const Char& PeekChar() { return (this->*FnPeekCharW)(); }
  AnsiChar CurrCharA() { return (this->*FnCurrCharA)(); }
  inline Char CurrCharW();
  AnsiChar ReadCharA() { return (this->*FnReadCharA)(); }
  Char ReadCharW() { return ReadChar(); }
  AnsiChar PrevCharA() { return (this->*FnPrevCharA)(); }
  Char PrevCharW() { return PrevChar(); }
  AnsiChar PeekCharA() { return (this->*FnPeekCharA)(); }
  Char PeekCharW() { return PeekChar(); }
  String PeekString(Integer ACharCnt) { return (this->*FnPeekStringW)(ACharCnt); }
  String PeekStringW(Integer ACharCnt) { return (this->*FnPeekStringW)(ACharCnt); }
  AnsiString PeekStringA(Integer ACharCnt) { return (this->*FnPeekStringA)(ACharCnt); }

  // Positions and selections.
  inline void* GetPos(TKvTextParserPosType APosType) const;
  void SetMark(TKvTextParserMarkPosType AMarkType) { MarkRef(AMarkType) = FState.CurPos; }
  void ClearMark(TKvTextParserMarkPosType AMarkType) { MarkRef(AMarkType) = nullptr; }
  // Bytes from the first position to the second; tpPeekPos as the end
  // includes the current character.
  Integer SelectedCnt(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos);
  String SelectedW(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos, bool AClearMark);
  // The same into AResult, reusing its storage.
  void SelectedW(String& AResult, TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos, bool AClearMark);
  String Selected(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos, bool AClearMark) {
    return SelectedW(AFromPos, ATillPos, AClearMark);
  }
  AnsiString SelectedA(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos, bool AClearMark);

  // Properties.
  void* CurPos() const { return FState.CurPos; }
  void* GetCurPos() const { return FState.CurPos; }
  void* MarkPos1() const { return FMarkPos1; }
  void* MarkPos2() const { return FMarkPos2; }
  void* MarkPos3() const { return FMarkPos3; }
  Cardinal ChunkSize() const { return FChunkSize; }
  bool Eof() const { return FState.Eof; }
  bool _GetEOF() const { return FState.Eof; }
  Integer LineNr() const { return FState.LineNr; }
  Integer GetLineNr() const { return FState.LineNr; }
  Integer ColNr() const { return FState.ColNr; }
  Integer GetColNr() const { return FState.ColNr; }
  Integer CharsRead() const { return FState.CharsRead; }
  Integer Position() const { return FState.Position; }
  Integer GetPosition() const { return FState.Position; }
  Word CodePage() const { return FContentCodePage; }
  TKvCharacterSetType CharacterSetType() const { return FCharacterSetType; }

 protected:
  // Whether the current position is the end, after fetching the next chunk
  // when the window ends there and more remains.
  bool GetEOF();
  // Whether ACount bytes stand at the current position, fetching chunks as
  // needed.
  bool EnsureAvail(NativeUInt ACount);
  void FetchChunk();
  [[noreturn]] static void RaiseEOF();

  // Steps.
  inline void SrcANext();
  inline void SrcWNext();
  inline void SrcUNext();
  void SrcANextSlow();
  void SrcWNextSlow();
  void SrcUNextSlow();
  // Skips. SrcRun steps over the characters of AStep in bulk, exactly as
  // Next would, without fetching a chunk.
  // AStopChar, when not -1, says AStep holds every ASCII byte but this one.
  void SrcRun(const TKvTextParserCharSet& AStep, int AStopChar = -1);
  // For a UTF-8 run over a step set (its ASCII half) that stops at every
  // byte up to the space and at up to four printable ones: those bytes, or
  // a count of -1 when the set is not of that kind.
  // Two sets are kept: a tokenizer alternates between a few.
  struct TRunStops {
    uint64_t Set[2] = {~uint64_t(0), ~uint64_t(0)};
    Byte Stops[4] = {0, 0, 0, 0};
    int Count = -1;
  };
  const TRunStops& RunStops(const TKvTextParserCharSet& AStep);
  TRunStops FRunStops[2];
  int FRunStopsNext = 0;
  void SrcASkipWhileA(TKvTextParserSkipOp AOperator, AnsiChar AChar);
  void SrcASkipWhileW(TKvTextParserSkipOp AOperator, Char AChar);
  void SrcWSkipWhileA(TKvTextParserSkipOp AOperator, AnsiChar AChar);
  void SrcWSkipWhileW(TKvTextParserSkipOp AOperator, Char AChar);
  void SrcUSkipWhileA(TKvTextParserSkipOp AOperator, AnsiChar AChar);
  void SrcUSkipWhileW(TKvTextParserSkipOp AOperator, Char AChar);
  void SrcASkipWhileIn(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet);
  void SrcWSkipWhileIn(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet);
  void SrcUSkipWhileIn(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet);

 public:
  // ACount bytes widened to UTF-16 units; false when one is beyond ASCII
  // (the units written are then of no use).
  static bool WidenASCII(const Byte* ASource, Char* ADest, size_t ACount);

 protected:
  // Character readers.
  const AnsiChar& SrcCurrCharA();
  inline const Char& SrcCurrCharW();
  // The current character without the cell; the slow part out of line.
  inline Char CurrCharValue();
  Char SrcCurrCharWSlow();
  const AnsiChar& SrcReadCharA();
  const Char& SrcReadCharW();
  const AnsiChar& SrcPeekCharA();
  const Char& SrcPeekCharW();
  const AnsiChar& SrcPrevCharA();
  const Char& SrcPrevCharW();
  AnsiString SrcPeekStringA(Integer ACharCnt);
  String SrcPeekStringW(Integer ACharCnt);
  // The first character at or after the one ACount characters ahead that is
  // not below 32, without moving; raises EKvTextParserEOF when there is none.
  const void* SrcPeekNext(Integer ACount);

  // The character standing at APos with AAvail bytes behind it.
  Char DecodeAt(const Byte* APos, NativeUInt AAvail) const;
  AnsiChar ToAnsi(Char AChar) const;
  // The UTF-8 character at APos with AAvail bytes behind it (Utf8Step);
  // one cut short by the end of the content raises EKvTextParserEOF.
  static Char DecodeUTF8At(const Byte* APos, NativeUInt AAvail);
  // Saves the state for a peek and restores it when it ends, also when the
  // peek raises; positions saved move with the window.
  class TPeekGuard {
   public:
    explicit TPeekGuard(TKvTextParser& AParser);
    ~TPeekGuard();
    TPeekGuard(const TPeekGuard&) = delete;
    TPeekGuard& operator=(const TPeekGuard&) = delete;

   private:
    TKvTextParser& FParser;
  };
  friend class TPeekGuard;

  TStream* FStream = nullptr;
  bool FStreamOwner = false;
  TKvCharacterSetType FCharacterSetType = SBCS;
  Word FContentCodePage = 0;
  Int64 FFirstPos = 0;
  Byte* FBufStart = nullptr;
  Byte* FBufEnd = nullptr;
  bool FFreeBuffer = false;
  bool FChunked = false;
  Integer FChunk = 0;
  Cardinal FChunkSize = cDefaultChunkSize;
  bool FLastChunk = true;
  TKvTextParserState FState;
  Byte* FPeekPos = nullptr;
  Byte* FMarkPos1 = nullptr;
  Byte* FMarkPos2 = nullptr;
  Byte* FMarkPos3 = nullptr;
  AnsiChar FAnsiChar = 0;
  Char FWideChar = 0;
  // The state a running peek restores.
  TKvTextParserState FPeekState;
  bool FPeeking = false;
  // SBCS bytes decoded with the content code page.
  Char FDecodeTable[256] = {};
  // The content code page has one byte a character, so the table decodes it.
  bool FDecodeTableExact = true;

  TKvTextParserReadFuncA FnReadCharA = nullptr;
  TKvTextParserReadFuncW FnReadCharW = nullptr;
  TKvTextParserReadFuncA FnPrevCharA = nullptr;
  TKvTextParserReadFuncW FnPrevCharW = nullptr;
  TKvTextParserReadFuncA FnCurrCharA = nullptr;
  TKvTextParserReadFuncW FnCurrCharW = nullptr;
  TKvTextParserReadFuncA FnPeekCharA = nullptr;
  TKvTextParserReadFuncW FnPeekCharW = nullptr;
  TKvTextParserPeekFuncA FnPeekStringA = nullptr;
  TKvTextParserPeekFuncW FnPeekStringW = nullptr;
  TKvTextParserSkipFuncA FnSkipWhileA = nullptr;
  TKvTextParserSkipFuncW FnSkipWhileW = nullptr;
  TKvTextParserNextFunc FnNext = nullptr;
  TKvTextParserSkipSetFunc FnSkipWhileInSet = nullptr;
  // Next and CurrChar call our own step and reader inline while these hold;
  // rebind FnNext and FnCurrCharW with BindNext and BindCurrChar.
  bool FBaseNext = true;
  bool FBaseCurrChar = true;
  void BindNext(TKvTextParserNextFunc AFunc) {
    FnNext = AFunc;
    FBaseNext = false;
  }
  void BindCurrChar(TKvTextParserReadFuncW AFunc) {
    FnCurrCharW = AFunc;
    FBaseCurrChar = false;
  }

 private:
  void Init(Word ACodePage);
  void ReleaseWindow();
  inline Byte*& MarkRef(TKvTextParserMarkPosType AMarkType);
  [[noreturn]] static void RaiseInvalidPos(bool AMark);
  void BuildDecodeTable();
};

// ---------------------------------------------------------------------------
// The per-character path, inline (forced: the tokenizers' loops call it at
// every character): the bound step is called directly when it is one of
// ours, and a step that stays inside the window touches no chunk.

[[gnu::always_inline]] inline void TKvTextParser::Next() {
  if (FBaseNext) [[likely]] {
    if (FCharacterSetType == MBCS)
      SrcUNext();
    else if (FCharacterSetType == SBCS)
      SrcANext();
    else
      SrcWNext();
  } else
    (this->*FnNext)();
}

[[gnu::always_inline]] inline void TKvTextParser::SrcANext() {
  Byte* p = FState.CurPos;
  FState.PrevPos = p;
  if (p + 1 < FBufEnd && !FState.Eof) [[likely]] {
    FState.CurPos = p + 1;
    ++FState.CharsRead;
    ++FState.Position;
    if (p[1] == 10) {
      ++FState.LineNr;
      FState.ColNr = 1;
    } else
      ++FState.ColNr;
    return;
  }
  SrcANextSlow();
}

[[gnu::always_inline]] inline void TKvTextParser::SrcWNext() {
  Byte* p = FState.CurPos;
  FState.PrevPos = p;
  if (p + 3 < FBufEnd && !FState.Eof) [[likely]] {
    FState.CurPos = p + 2;
    FState.CharsRead += 2;
    FState.Position += 2;
    if (p[2] == 10 && p[3] == 0) {
      ++FState.LineNr;
      FState.ColNr = 1;
    } else
      ++FState.ColNr;
    return;
  }
  SrcWNextSlow();
}

[[gnu::always_inline]] inline void TKvTextParser::SrcUNext() {
  Byte* p = FState.CurPos;
  FState.PrevPos = p;
  if (!FState.Eof) [[likely]] {
    Byte LLead = *p;
    unsigned LLen = 1;
    if (LLead >= 0x80) {
      // A character, or the bad bytes one U+FFFD stands for; near the end
      // of the window the slow step decides.
      uint32_t LCode;
      LLen = FBufEnd - p > 4 ? Utf8Step(p, 4, LCode) : 4;
    }
    if (p + LLen < FBufEnd) [[likely]] {
      FState.CurPos = p + LLen;
      FState.Position += LLen;
      if (LLead == 10) {
        ++FState.LineNr;
        FState.ColNr = 1;
      } else
        ++FState.ColNr;
      ++FState.CharsRead;
      return;
    }
  }
  SrcUNextSlow();
}

[[gnu::always_inline]] inline Char TKvTextParser::CurrCharValue() {
  const Byte* p = FState.CurPos;
  if (p < FBufEnd && !FState.Eof) [[likely]] {
    Byte b = *p;
    if (FCharacterSetType == MBCS) {
      if (b < 0x80) [[likely]]
        return b;
      // Two- and three-byte sequences inside the window, well formed.
      if (b >= 0xC2 && b < 0xE0 && p + 1 < FBufEnd && (p[1] & 0xC0) == 0x80)
        return static_cast<Char>(((b & 0x1Fu) << 6) | (p[1] & 0x3Fu));
      if (b >= 0xE0 && b < 0xF0 && p + 2 < FBufEnd && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        unsigned c = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return static_cast<Char>(c);
      }
    } else if (FCharacterSetType == SBCS)
      return FDecodeTable[b];
  }
  return SrcCurrCharWSlow();
}

inline const Char& TKvTextParser::SrcCurrCharW() {
  FWideChar = CurrCharValue();
  return FWideChar;
}

inline const Char& TKvTextParser::CurrChar() {
  if (FBaseCurrChar) [[likely]]
    return SrcCurrCharW();
  return (this->*FnCurrCharW)();
}

[[gnu::always_inline]] inline Char TKvTextParser::CurrCharW() {
  if (FBaseCurrChar) [[likely]]
    return CurrCharValue();
  return (this->*FnCurrCharW)();
}

inline void* TKvTextParser::GetPos(TKvTextParserPosType APosType) const {
  switch (APosType) {
    case tpPrevPos:
      return FState.PrevPos;
    case tpCurPos:
      return FState.CurPos;
    case tpPeekPos:
      return FPeekPos;
    case tpMarkPos1:
      return FMarkPos1;
    case tpMarkPos2:
      return FMarkPos2;
    case tpMarkPos3:
      return FMarkPos3;
  }
  RaiseInvalidPos(false);
}

inline Byte*& TKvTextParser::MarkRef(TKvTextParserMarkPosType AMarkType) {
  switch (AMarkType) {
    case tpMarkPos1:
      return FMarkPos1;
    case tpMarkPos2:
      return FMarkPos2;
    case tpMarkPos3:
      return FMarkPos3;
    default:
      RaiseInvalidPos(true);
  }
}

}  // namespace Korvane
