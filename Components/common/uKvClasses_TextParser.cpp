#include "uKvClasses_TextParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdlib>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvTextParser, u"uKvClasses")

namespace {

constexpr Char cReplacement = 0xFFFD;

bool Compare(TKvTextParserSkipOp AOperator, unsigned ALeft, unsigned ARight) {
  switch (AOperator) {
    case sopEq:
      return ALeft == ARight;
    case sopLt:
      return ALeft < ARight;
    case sopGt:
      return ALeft > ARight;
    case sopUnEq:
      return ALeft != ARight;
    case sopLtEq:
      return ALeft <= ARight;
    case sopGtEq:
      return ALeft >= ARight;
    default:
      return false;
  }
}

bool IsSetOp(TKvTextParserSkipOp AOperator) { return AOperator == sopIn || AOperator == sopNotIn; }

void CheckCodePage(Word ACodePage) {
  if (ACodePage == 1201 || ACodePage == 12000 || ACodePage == 12001) throw Exception(SEncodingNotSupported);
}

TKvCharacterSetType CharacterSetOf(Word ACodePage) {
  return ACodePage == 1200 ? DBCS : ACodePage == 65001 ? MBCS
                                                       : SBCS;
}

Word Unit(const Byte* p) { return static_cast<Word>(p[0] | (p[1] << 8)); }


}  // namespace

bool TKvTextParser::WidenASCII(const Byte* ASource, Char* ADest, size_t ACount) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i LZero = _mm_setzero_si128();
  for (; i + 16 <= ACount; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ASource + i));
    if (_mm_movemask_epi8(v)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADest + i), _mm_unpacklo_epi8(v, LZero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ADest + i + 8), _mm_unpackhi_epi8(v, LZero));
  }
#endif
  unsigned LOr = 0;
  for (; i < ACount; ++i) {
    LOr |= ASource[i];
    ADest[i] = ASource[i];
  }
  return LOr < 0x80;
}

// ---------------------------------------------------------------------------

TKvTextParser::TPeekGuard::TPeekGuard(TKvTextParser& AParser) : FParser(AParser) {
  FParser.FPeekState = FParser.FState;
  FParser.FPeekPos = FParser.FState.CurPos;
  FParser.FPeeking = true;
}

TKvTextParser::TPeekGuard::~TPeekGuard() {
  FParser.FState = FParser.FPeekState;
  FParser.FPeekPos = nullptr;
  FParser.FPeeking = false;
}

// ---------------------------------------------------------------------------

TKvTextParser::TKvTextParser(TStream* ASourceStream, bool AStreamOwner, Word AStreamCodePage, Cardinal AChunkSize)
    : FStream(ASourceStream), FStreamOwner(AStreamOwner) {
  try {
    Assert(ASourceStream != nullptr && ASourceStream->Size() - ASourceStream->Position() > 0, _SEmptyStream);
    FFirstPos = ASourceStream->Position();
    FChunkSize = AChunkSize ? AChunkSize : cDefaultChunkSize;
    Init(AStreamCodePage);
  } catch (...) {
    // The destructor does not run for a constructor that raises.
    ReleaseWindow();
    if (FStreamOwner) KvFree(FStream);
    throw;
  }
}

TKvTextParser::TKvTextParser(void* ABuffer, NativeUInt ABufSize, Word ACodePage) {
  Assert(ABuffer != nullptr && ABufSize != 0, _SEmptyStream);
  FBufStart = static_cast<Byte*>(ABuffer);
  FBufEnd = FBufStart + ABufSize;
  FChunkSize = static_cast<Cardinal>(std::min<NativeUInt>(ABufSize, 0xFFFFFFFFu));
  Init(ACodePage);
}

TKvTextParser::~TKvTextParser() {
  ReleaseWindow();
  if (FStreamOwner) KvFreeOnRelease(FStream);
}

void TKvTextParser::Init(Word ACodePage) {
  CheckCodePage(ACodePage);
  SetCharacterSetType(CharacterSetOf(ACodePage));
  SetContentCodePage(ACodePage);
  First();
}

void TKvTextParser::ReleaseWindow() {
  if (FFreeBuffer) std::free(FBufStart);
  FFreeBuffer = false;
  FBufStart = FBufEnd = nullptr;
}

[[noreturn]] void TKvTextParser::RaiseEOF() { throw EKvTextParserEOF(_SUnexpectedEOF); }

void TKvTextParser::SetCharacterSetType(TKvCharacterSetType AValue) {
  FCharacterSetType = AValue;
  FBaseNext = FBaseCurrChar = true;
  FnReadCharA = &TKvTextParser::SrcReadCharA;
  FnReadCharW = &TKvTextParser::SrcReadCharW;
  FnPrevCharA = &TKvTextParser::SrcPrevCharA;
  FnPrevCharW = &TKvTextParser::SrcPrevCharW;
  FnCurrCharA = &TKvTextParser::SrcCurrCharA;
  FnCurrCharW = &TKvTextParser::SrcCurrCharW;
  FnPeekCharA = &TKvTextParser::SrcPeekCharA;
  FnPeekCharW = &TKvTextParser::SrcPeekCharW;
  FnPeekStringA = &TKvTextParser::SrcPeekStringA;
  FnPeekStringW = &TKvTextParser::SrcPeekStringW;
  switch (AValue) {
    case DBCS:
      FnNext = &TKvTextParser::SrcWNext;
      FnSkipWhileA = &TKvTextParser::SrcWSkipWhileA;
      FnSkipWhileW = &TKvTextParser::SrcWSkipWhileW;
      FnSkipWhileInSet = &TKvTextParser::SrcWSkipWhileIn;
      break;
    case MBCS:
      FnNext = &TKvTextParser::SrcUNext;
      FnSkipWhileA = &TKvTextParser::SrcUSkipWhileA;
      FnSkipWhileW = &TKvTextParser::SrcUSkipWhileW;
      FnSkipWhileInSet = &TKvTextParser::SrcUSkipWhileIn;
      break;
    default:
      FnNext = &TKvTextParser::SrcANext;
      FnSkipWhileA = &TKvTextParser::SrcASkipWhileA;
      FnSkipWhileW = &TKvTextParser::SrcASkipWhileW;
      FnSkipWhileInSet = &TKvTextParser::SrcASkipWhileIn;
      break;
  }
  // The end of a UTF-16 text is reached with fewer than two bytes left, so
  // the flag depends on the character set.
  if (FState.CurPos && !FState.Eof) FState.Eof = GetEOF();
}

void TKvTextParser::SetContentCodePage(Word AValue) {
  if ((FCharacterSetType == MBCS) != (AValue == 65001) || (AValue == 1200 && FCharacterSetType != DBCS))
    throw Exception(SEncodingNotSupported);
  FContentCodePage = AValue;
  BuildDecodeTable();
}

void TKvTextParser::BuildDecodeTable() {
  // Bytes stand for themselves except the upper half of a single-byte code
  // page; parsers over short texts are made often, so copy that part.
  static constexpr auto KIdentity = [] {
    std::array<Char, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = Char(b);
    return t;
  }();
  static_assert(sizeof(FDecodeTable) == sizeof(KIdentity));
  std::memcpy(FDecodeTable, KIdentity.data(), sizeof(FDecodeTable));
  FDecodeTableExact = true;
  if (FCharacterSetType != SBCS) return;
  FDecodeTableExact = KvGetCodePageMaxCharSize(FContentCodePage) == 1;
  for (unsigned b = 0x80; b < 256; ++b) {
    Byte LByte = static_cast<Byte>(b);
    Char LChar[4];
    Integer n = TKvEncoding::ConvertA(&LByte, 1, FContentCodePage, LChar, 4);
    FDecodeTable[b] = n == 1 ? LChar[0] : cReplacement;
  }
}

// ---------------------------------------------------------------------------
// Buffer and chunks

void TKvTextParser::First() {
  if (FStream) {
    ReleaseWindow();
    FStream->SetPosition(FFirstPos);
    Int64 LRest = FStream->Size() - FFirstPos;
    if (LRest < 0) LRest = 0;
    void* LMemory = nullptr;
    if (auto* LKvStream = dynamic_cast<TKvMemoryStream*>(FStream))
      LMemory = LKvStream->Buffer();
    else if (auto* LStream = dynamic_cast<TMemoryStream*>(FStream))
      LMemory = LStream->Memory();
    if (LMemory && LRest > 0) {
      FBufStart = static_cast<Byte*>(LMemory) + FFirstPos;
      FBufEnd = FBufStart + LRest;
      FStream->Seek(Int64(0), soEnd);
      FChunked = false;
      FLastChunk = true;
      FChunk = 1;
    } else {
      NativeUInt LSize = static_cast<NativeUInt>(std::min<Int64>(FChunkSize, LRest));
      FBufStart = static_cast<Byte*>(std::malloc(LSize ? LSize : 1));
      if (!FBufStart) throw std::bad_alloc();
      FFreeBuffer = true;
      NativeUInt LRead = 0;
      while (LRead < LSize) {
        Int64 n = FStream->Read(FBufStart + LRead, static_cast<Int64>(LSize - LRead));
        if (n <= 0) break;
        LRead += static_cast<NativeUInt>(n);
      }
      FBufEnd = FBufStart + LRead;
      FChunked = LRest > static_cast<Int64>(LRead);
      FLastChunk = !FChunked;
      FChunk = 1;
    }
  }
  FState = TKvTextParserState();
  FState.CurPos = FBufStart;
  FPeekPos = nullptr;
  FPeeking = false;
  FMarkPos1 = FMarkPos2 = FMarkPos3 = nullptr;
  FState.Eof = GetEOF();
}

void TKvTextParser::FetchChunk() {
  if (!FChunked || FLastChunk) return;
  Byte* LEarliest = FState.CurPos;
  auto LConsider = [&LEarliest](Byte* APos) {
    if (APos && APos < LEarliest) LEarliest = APos;
  };
  LConsider(FState.PrevPos);
  LConsider(FPeekPos);
  LConsider(FMarkPos1);
  LConsider(FMarkPos2);
  LConsider(FMarkPos3);
  if (FPeeking) {
    LConsider(FPeekState.CurPos);
    LConsider(FPeekState.PrevPos);
  }
  NativeUInt LKeep = static_cast<NativeUInt>(FBufEnd - LEarliest);
  Byte* LNew = static_cast<Byte*>(std::malloc(LKeep + FChunkSize));
  if (!LNew) throw std::bad_alloc();
  if (LKeep) std::memcpy(LNew, LEarliest, LKeep);
  auto LMove = [LNew, LEarliest](Byte*& APos) {
    if (APos) APos = LNew + (APos - LEarliest);
  };
  LMove(FState.CurPos);
  LMove(FState.PrevPos);
  LMove(FPeekPos);
  LMove(FMarkPos1);
  LMove(FMarkPos2);
  LMove(FMarkPos3);
  if (FPeeking) {
    LMove(FPeekState.CurPos);
    LMove(FPeekState.PrevPos);
  }
  ReleaseWindow();
  FBufStart = LNew;
  FFreeBuffer = true;
  NativeUInt LRead = 0;
  while (LRead < FChunkSize) {
    Int64 n = FStream->Read(LNew + LKeep + LRead, static_cast<Int64>(FChunkSize - LRead));
    if (n <= 0) break;
    LRead += static_cast<NativeUInt>(n);
  }
  FBufEnd = LNew + LKeep + LRead;
  ++FChunk;
  // A stream that delivers nothing more has ended, whatever its size says.
  FLastChunk = LRead == 0 || FStream->Position() >= FStream->Size();
}

bool TKvTextParser::EnsureAvail(NativeUInt ACount) {
  while (static_cast<NativeUInt>(FBufEnd - FState.CurPos) < ACount) {
    if (!FChunked || FLastChunk) return false;
    FetchChunk();
  }
  return true;
}

bool TKvTextParser::GetEOF() { return !EnsureAvail(FCharacterSetType == DBCS ? 2 : 1); }

void TKvTextParser::Last() {
  if (FChunked) {
    while (!FLastChunk) {
      FState.CurPos = FBufEnd;
      FetchChunk();
    }
  }
  FState.CurPos = FBufEnd;
  FState.Eof = true;
}

void TKvTextParser::CheckEOF() {
  if (FState.Eof) RaiseEOF();
}

// ---------------------------------------------------------------------------
// Steps

void TKvTextParser::SrcANextSlow() {
  FState.PrevPos = FState.CurPos;
  if (FState.Eof) RaiseEOF();
  ++FState.CurPos;
  ++FState.CharsRead;
  FState.Eof = GetEOF();
  if (!FState.Eof && *FState.CurPos == 10) {
    ++FState.LineNr;
    FState.ColNr = 0;
  }
  ++FState.ColNr;
  ++FState.Position;
}

void TKvTextParser::SrcWNextSlow() {
  FState.PrevPos = FState.CurPos;
  if (FState.Eof) RaiseEOF();
  FState.CurPos += 2;
  FState.CharsRead += 2;
  FState.Eof = GetEOF();
  if (!FState.Eof && Unit(FState.CurPos) == 10) {
    ++FState.LineNr;
    FState.ColNr = 0;
  }
  ++FState.ColNr;
  FState.Position += 2;
}

void TKvTextParser::SrcUNextSlow() {
  FState.PrevPos = FState.CurPos;
  if (FState.Eof) RaiseEOF();
  Byte LLead = *FState.CurPos;
  unsigned LLen = 1;
  if (LLead >= 0x80) {
    // The bytes the character takes may lie in the next chunk.
    EnsureAvail(4);
    const NativeUInt LAvail = static_cast<NativeUInt>(FBufEnd - FState.CurPos);
    uint32_t LCode;
    LLen = Utf8Step(FState.CurPos, std::min<NativeUInt>(LAvail, 4), LCode);
    if (LCode == cUtf8Cut) {
      FState.CurPos = FBufEnd;
      FState.Position += static_cast<Integer>(LAvail);
      FState.Eof = true;
      RaiseEOF();
    }
  }
  FState.CurPos += LLen;
  FState.Position += static_cast<Integer>(LLen);
  if (LLead == 10) {
    ++FState.LineNr;
    FState.ColNr = 0;
  }
  ++FState.CharsRead;
  FState.Eof = GetEOF();
  ++FState.ColNr;
}

void TKvTextParser::NextChar() {
  Next();
  while (!FState.Eof && CurrChar() < 32) Next();
}

void TKvTextParser::SkipChars(Integer ACharCnt) {
  for (Integer i = 0; i < ACharCnt; ++i) NextChar();
}

// ---------------------------------------------------------------------------
// Skips

namespace {
// The bytes below ALimit (128 or 256) for which Compare(AOperator, b, AChar) holds.
TKvTextParserCharSet StepSet(TKvTextParserSkipOp AOperator, unsigned AChar, unsigned ALimit) {
  TKvTextParserCharSet s;
  switch (AOperator) {
    case sopUnEq:
      for (unsigned w = 0; w < ALimit / 64; ++w) s.Bits[w] = ~uint64_t(0);
      if (AChar < ALimit) s.Exclude(static_cast<AnsiChar>(AChar));
      break;
    case sopEq:
      if (AChar < ALimit) s.Include(static_cast<AnsiChar>(AChar));
      break;
    default:
      for (unsigned b = 0; b < ALimit; ++b)
        if (Compare(AOperator, b, AChar)) s.Include(static_cast<AnsiChar>(b));
  }
  return s;
}

// The bytes below ALimit whose membership in ASet is AIn.
TKvTextParserCharSet StepSetIn(const TKvTextParserCharSet& ASet, bool AIn, unsigned ALimit) {
  TKvTextParserCharSet s;
  for (unsigned w = 0; w < ALimit / 64; ++w) s.Bits[w] = AIn ? ASet.Bits[w] : ~ASet.Bits[w];
  return s;
}
}  // namespace

const TKvTextParser::TRunStops& TKvTextParser::RunStops(const TKvTextParserCharSet& AStep) {
  for (const TRunStops& r : FRunStops)
    if (r.Set[0] == AStep.Bits[0] && r.Set[1] == AStep.Bits[1]) return r;
  TRunStops& r = FRunStops[FRunStopsNext];
  FRunStopsNext ^= 1;
  r = TRunStops();
  r.Set[0] = AStep.Bits[0];
  r.Set[1] = AStep.Bits[1];
  constexpr uint64_t LBlanks = 0x1FFFFFFFFull;
  if (AStep.Bits[0] & LBlanks) return r;
  int k = 0;
  for (unsigned b = 0x21; b < 0x80; ++b)
    if (!AStep.Contains(static_cast<Byte>(b))) {
      // Unused slots hold 0, a stop anyway.
      if (k == 4) {
        std::memset(r.Stops, 0, sizeof r.Stops);
        return r;
      }
      r.Stops[k++] = static_cast<Byte>(b);
    }
  r.Count = k;
  return r;
}

void TKvTextParser::SrcRun(const TKvTextParserCharSet& AStep, int AStopChar) {
  if (!FBaseNext || FState.Eof) return;
  Byte* p = FState.CurPos;
  Byte* const LStart = p;
  Byte* const LEnd = FBufEnd;
  Byte* LPrev = FState.PrevPos;
  Integer LLine = FState.LineNr, LCol = FState.ColNr;
  // Exactly the steps of SrcUNext, SrcANext and SrcWNext inside the window;
  // the last character of the window is left to them.
  switch (FCharacterSetType) {
    case MBCS:
      if (AStopChar >= 0) {
        // Sixteen (or eight) bytes at a time up to the stop byte or a byte
        // beyond ASCII; line feeds counted from their mask.
        auto LTake = [&](unsigned ACount, uint32_t AFeeds) {
          if (AFeeds) {
            for (uint32_t m = AFeeds; m; m &= m - 1) ++LLine;
            LCol = 1 + static_cast<Integer>(ACount - 1 - (31 - std::countl_zero(AFeeds)));
          } else
            LCol += static_cast<Integer>(ACount);
          p += ACount;
          LPrev = p - 1;
        };
        bool LAtStop = false;
#if defined(__SSE2__)
        const __m128i LStop = _mm_set1_epi8(static_cast<char>(AStopChar)), LFeed = _mm_set1_epi8(10);
        while (p + 16 < LEnd) {
          const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          const uint32_t LEnds = static_cast<uint32_t>(_mm_movemask_epi8(w) | _mm_movemask_epi8(_mm_cmpeq_epi8(w, LStop)));
          uint32_t LFeeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, LFeed)));
          if (LEnds) {
            const unsigned k = static_cast<unsigned>(std::countr_zero(LEnds));
            if (k) LTake(k, LFeeds & ((1u << k) - 1));
            LAtStop = true;
            break;
          }
          LTake(16, LFeeds);
        }
#endif
        if (!LAtStop) {
          constexpr uint64_t L01 = 0x0101010101010101ull, L7F = 0x7F7F7F7F7F7F7F7Full, L80 = 0x8080808080808080ull;
          const uint64_t LStop8 = L01 * static_cast<uint64_t>(AStopChar), LFeed8 = L01 * 10u;
          auto LZeroBytes = [](uint64_t x) { return ~(((x & L7F) + L7F) | x | L7F); };
          while (p + 8 < LEnd) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & L80) | LZeroBytes(w ^ LStop8)) break;
            const uint64_t LFeeds = LZeroBytes(w ^ LFeed8);
            uint32_t LMask = 0;
            // One bit a byte, little-endian: bit i for byte i.
            for (uint64_t m = LFeeds; m; m &= m - 1) LMask |= 1u << (std::countr_zero(m) / 8);
            LTake(8, LMask);
          }
        }
      } else if (!AStep.Contains(10)) {
        // No line feed can be stepped over: only the column moves.
        Byte* q = p;
#if defined(__SSE2__)
        // Names: a set that stops at every byte up to the space, beyond
        // ASCII and at up to four printable ones, sixteen bytes at a time.
        const TRunStops& LRun = RunStops(AStep);
        if (LRun.Count >= 0) {
          const __m128i LStops[4] = {
              _mm_set1_epi8(static_cast<char>(LRun.Stops[0])), _mm_set1_epi8(static_cast<char>(LRun.Stops[1])),
              _mm_set1_epi8(static_cast<char>(LRun.Stops[2])), _mm_set1_epi8(static_cast<char>(LRun.Stops[3]))};
          const __m128i LAboveSpace = _mm_set1_epi8(0x21);
          while (q + 16 < LEnd) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            // Signed: bytes beyond ASCII are below 0x21 too.
            __m128i e = _mm_cmplt_epi8(w, LAboveSpace);
            e = _mm_or_si128(e, _mm_or_si128(_mm_cmpeq_epi8(w, LStops[0]), _mm_cmpeq_epi8(w, LStops[1])));
            e = _mm_or_si128(e, _mm_or_si128(_mm_cmpeq_epi8(w, LStops[2]), _mm_cmpeq_epi8(w, LStops[3])));
            if (const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(e))) {
              q += std::countr_zero(m);
              break;
            }
            q += 16;
          }
        }
#endif
        while (q + 1 < LEnd && AStep.Contains(*q)) ++q;
        if (q != p) {
          LCol += static_cast<Integer>(q - p);
          LPrev = q - 1;
          p = q;
        }
        break;
      }
      while (p + 1 < LEnd && AStep.Contains(*p)) {
        if (*p == 10) {
          ++LLine;
          LCol = 1;
        } else
          ++LCol;
        LPrev = p++;
      }
      break;
    case SBCS:
      while (p + 1 < LEnd && AStep.Contains(*p)) {
        if (p[1] == 10) {
          ++LLine;
          LCol = 1;
        } else
          ++LCol;
        LPrev = p++;
      }
      break;
    default:
      while (p + 3 < LEnd && p[1] == 0 && AStep.Contains(p[0])) {
        if (p[2] == 10 && p[3] == 0) {
          ++LLine;
          LCol = 1;
        } else
          ++LCol;
        LPrev = p;
        p += 2;
      }
  }
  if (p == LStart) return;
  const Integer n = static_cast<Integer>(p - LStart);
  FState.CurPos = p;
  FState.PrevPos = LPrev;
  FState.Position += n;
  FState.CharsRead += n;
  FState.LineNr = LLine;
  FState.ColNr = LCol;
}

// Each skip runs over the plain characters in bulk, then takes one step the
// general way, until the condition fails.

void TKvTextParser::SrcASkipWhileA(TKvTextParserSkipOp AOperator, AnsiChar AChar) {
  if (IsSetOp(AOperator)) return;
  unsigned c = static_cast<Byte>(AChar);
  const TKvTextParserCharSet LStep = StepSet(AOperator, c, 256);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof || !Compare(AOperator, *FState.CurPos, c)) break;
    Next();
  }
}

void TKvTextParser::SrcASkipWhileW(TKvTextParserSkipOp AOperator, Char AChar) {
  if (IsSetOp(AOperator)) return;
  while (!FState.Eof && Compare(AOperator, FDecodeTable[*FState.CurPos], AChar)) Next();
}

void TKvTextParser::SrcWSkipWhileA(TKvTextParserSkipOp AOperator, AnsiChar AChar) {
  if (IsSetOp(AOperator)) return;
  unsigned c = static_cast<Byte>(AChar);
  // Units below 128 are their own ANSI form.
  const TKvTextParserCharSet LStep = StepSet(AOperator, c, 128);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof || !Compare(AOperator, static_cast<Byte>(ToAnsi(Unit(FState.CurPos))), c)) break;
    Next();
  }
}

void TKvTextParser::SrcWSkipWhileW(TKvTextParserSkipOp AOperator, Char AChar) {
  if (IsSetOp(AOperator)) return;
  const TKvTextParserCharSet LStep = StepSet(AOperator, AChar, 256);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof || !Compare(AOperator, Unit(FState.CurPos), AChar)) break;
    Next();
  }
}

void TKvTextParser::SrcUSkipWhileA(TKvTextParserSkipOp AOperator, AnsiChar AChar) {
  if (IsSetOp(AOperator)) return;
  Byte c = static_cast<Byte>(AChar);
  if (c > 127) {
    // Compared as UTF-16: the ANSI form of a non-ASCII character is lossy.
    Char LChar[4];
    Integer n = TKvEncoding::ConvertA(&c, 1, 0, LChar, 4);
    SrcUSkipWhileW(AOperator, n == 1 ? LChar[0] : cReplacement);
    return;
  }
  // Only ASCII bytes in bulk: they are single characters.
  const TKvTextParserCharSet LStep = StepSet(AOperator, c, 128);
  const int LStop = AOperator == sopUnEq ? c : -1;
  for (;;) {
    SrcRun(LStep, LStop);
    // As a character, not its ANSI form: one the code page lacks reads as
    // "?" there, and a skip up to a "?" would end at it.
    if (FState.Eof || !Compare(AOperator, SrcCurrCharW(), c)) break;
    Next();
  }
}

void TKvTextParser::SrcUSkipWhileW(TKvTextParserSkipOp AOperator, Char AChar) {
  if (IsSetOp(AOperator)) return;
  const TKvTextParserCharSet LStep = StepSet(AOperator, AChar, 128);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof || !Compare(AOperator, SrcCurrCharW(), AChar)) break;
    Next();
  }
}

void TKvTextParser::SrcASkipWhileIn(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet) {
  bool LIn = AOperator == sopIn;
  const TKvTextParserCharSet LStep = StepSetIn(ACharSet, LIn, 256);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof || ACharSet.Contains(*FState.CurPos) != LIn) break;
    Next();
  }
}

void TKvTextParser::SrcWSkipWhileIn(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet) {
  bool LIn = AOperator == sopIn;
  const TKvTextParserCharSet LStep = StepSetIn(ACharSet, LIn, 256);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof) break;
    Word u = Unit(FState.CurPos);
    // Beyond the set's range: counted in for sopIn, out for sopNotIn.
    if (u < 256 && ACharSet.Contains(static_cast<Byte>(u)) != LIn) break;
    Next();
  }
}

void TKvTextParser::SrcUSkipWhileIn(TKvTextParserSkipSetOp AOperator, const TKvTextParserCharSet& ACharSet) {
  bool LIn = AOperator == sopIn;
  const TKvTextParserCharSet LStep = StepSetIn(ACharSet, LIn, 128);
  for (;;) {
    SrcRun(LStep);
    if (FState.Eof || ACharSet.Contains(*FState.CurPos) != LIn) break;
    Next();
  }
}

// ---------------------------------------------------------------------------
// Characters

Char TKvTextParser::DecodeAt(const Byte* APos, NativeUInt AAvail) const {
  switch (FCharacterSetType) {
    case SBCS:
      return FDecodeTable[*APos];
    case DBCS:
      if (AAvail < 2) RaiseEOF();
      return Unit(APos);
    default:
      return DecodeUTF8At(APos, AAvail);
  }
}

Char TKvTextParser::DecodeUTF8At(const Byte* APos, NativeUInt AAvail) {
  if (*APos < 0x80) return *APos;
  uint32_t LCode;
  Utf8Step(APos, std::min<NativeUInt>(AAvail, 4), LCode);
  if (LCode == cUtf8Cut) RaiseEOF();
  // One unit a character: beyond the Basic Multilingual Plane the
  // replacement stands for the pair.
  return LCode > 0xFFFF ? cReplacement : static_cast<Char>(LCode);
}

AnsiChar TKvTextParser::ToAnsi(Char AChar) const {
  if (AChar < 0x80) return static_cast<AnsiChar>(AChar);
  char LByte[8];
  Integer n = TKvEncoding::ConvertW(&AChar, 1, LByte, sizeof LByte, 0);
  return n == 1 ? LByte[0] : '?';
}

Char TKvTextParser::SrcCurrCharWSlow() {
  if (FState.Eof) return 0;
  if (FCharacterSetType == MBCS)
    EnsureAvail(4);  // fewer at the end: DecodeAt decides
  else if (!EnsureAvail(FCharacterSetType == DBCS ? 2 : 1))
    RaiseEOF();
  return DecodeAt(FState.CurPos, static_cast<NativeUInt>(FBufEnd - FState.CurPos));
}

const AnsiChar& TKvTextParser::SrcCurrCharA() {
  if (FState.Eof) {
    FAnsiChar = 0;
    return FAnsiChar;
  }
  Byte b = *FState.CurPos;
  if (FCharacterSetType == SBCS || (FCharacterSetType == MBCS && b < 0x80))
    return *reinterpret_cast<const AnsiChar*>(FState.CurPos);
  FAnsiChar = ToAnsi(CurrCharValue());
  return FAnsiChar;
}

const AnsiChar& TKvTextParser::SrcReadCharA() {
  FAnsiChar = SrcCurrCharA();
  Next();
  return FAnsiChar;
}

const Char& TKvTextParser::SrcReadCharW() {
  FWideChar = SrcCurrCharW();
  Next();
  return FWideChar;
}

const Char& TKvTextParser::SrcPrevCharW() {
  FWideChar = 0;
  // A step raised at the end leaves the previous position there.
  const Byte* p = FState.PrevPos;
  if (!p || p >= FBufEnd) return FWideChar;
  NativeUInt LAvail = static_cast<NativeUInt>(FBufEnd - p);
  if (FCharacterSetType == MBCS) {
    // A character cut by the end is none.
    uint32_t LCode;
    if (*p < 0x80 || (Utf8Step(p, std::min<NativeUInt>(LAvail, 4), LCode), LCode != cUtf8Cut))
      FWideChar = DecodeUTF8At(p, LAvail);
  } else if (LAvail >= (FCharacterSetType == DBCS ? 2u : 1u))
    FWideChar = DecodeAt(p, LAvail);
  return FWideChar;
}

const AnsiChar& TKvTextParser::SrcPrevCharA() {
  if (!FState.PrevPos || FState.PrevPos >= FBufEnd) {
    FAnsiChar = 0;
    return FAnsiChar;
  }
  if (FCharacterSetType == SBCS) return *reinterpret_cast<const AnsiChar*>(FState.PrevPos);
  FAnsiChar = ToAnsi(SrcPrevCharW());
  return FAnsiChar;
}

const Char& TKvTextParser::SrcPeekCharW() {
  Char LResult = 0;
  // UTF-8: an ASCII character followed by a printable one inside the
  // window needs no peek.
  if (FCharacterSetType == MBCS && FBaseNext && FBaseCurrChar && !FState.Eof && FState.CurPos + 1 < FBufEnd &&
      *FState.CurPos < 0x80 && FState.CurPos[1] >= 32 && FState.CurPos[1] <= 127) {
    FWideChar = FState.CurPos[1];
    return FWideChar;
  }
  if (!FState.Eof) {
    TPeekGuard LGuard(*this);
    Next();
    if (FCharacterSetType == MBCS) {
      while (!FState.Eof && (*FState.CurPos < 32 || *FState.CurPos > 127)) Next();
    } else {
      while (!FState.Eof && CurrChar() < 32) Next();
    }
    if (!FState.Eof) LResult = CurrChar();
  }
  FWideChar = LResult;
  return FWideChar;
}

const AnsiChar& TKvTextParser::SrcPeekCharA() {
  if (FCharacterSetType != SBCS) {
    FAnsiChar = ToAnsi(SrcPeekCharW());
    return FAnsiChar;
  }
  // The byte itself, not a round trip through the code page.
  FAnsiChar = 0;
  if (!FState.Eof) {
    TPeekGuard LGuard(*this);
    Next();
    while (!FState.Eof && FDecodeTable[*FState.CurPos] < 32) Next();
    if (!FState.Eof) FAnsiChar = static_cast<AnsiChar>(*FState.CurPos);
  }
  return FAnsiChar;
}

String TKvTextParser::SrcPeekStringW(Integer ACharCnt) {
  if (ACharCnt <= 0 || FState.Eof) return String();
  TPeekGuard LGuard(*this);
  switch (FCharacterSetType) {
    case SBCS: {
      EnsureAvail(static_cast<NativeUInt>(ACharCnt));
      NativeUInt n = std::min<NativeUInt>(ACharCnt, static_cast<NativeUInt>(FBufEnd - FState.CurPos));
      // A page with multi-byte characters decodes the bytes as a block, as
      // the selections do.
      if (!FDecodeTableExact) return TKvEncoding::ConvertA(FState.CurPos, static_cast<Integer>(n), FContentCodePage);
      String LResult(n, u'\0');
      for (NativeUInt i = 0; i < n; ++i) LResult[i] = FDecodeTable[FState.CurPos[i]];
      return LResult;
    }
    case DBCS: {
      EnsureAvail(static_cast<NativeUInt>(ACharCnt) * 2);
      NativeUInt n = std::min<NativeUInt>(ACharCnt, static_cast<NativeUInt>(FBufEnd - FState.CurPos) / 2);
      String LResult(n, u'\0');
      for (NativeUInt i = 0; i < n; ++i) LResult[i] = Unit(FState.CurPos + 2 * i);
      return LResult;
    }
    default: {
      // ASCII ahead (the usual look at a name or a keyword): the bytes are
      // the characters.
      const NativeUInt n = static_cast<NativeUInt>(ACharCnt);
      if (EnsureAvail(n)) {
        const Byte* p = FState.CurPos;
        NativeUInt i = 0;
        while (i < n && p[i] < 0x80) ++i;
        if (i == n) return String(p, p + n);
      }
      for (Integer i = 0; i < ACharCnt && !FState.Eof; ++i) Next();
      return TKvEncoding::ConvertA(FPeekPos, static_cast<Integer>(FState.CurPos - FPeekPos), 65001);
    }
  }
}

AnsiString TKvTextParser::SrcPeekStringA(Integer ACharCnt) {
  if (ACharCnt <= 0 || FState.Eof) return AnsiString();
  if (FCharacterSetType == SBCS) {
    TPeekGuard LGuard(*this);
    EnsureAvail(static_cast<NativeUInt>(ACharCnt));
    NativeUInt n = std::min<NativeUInt>(ACharCnt, static_cast<NativeUInt>(FBufEnd - FState.CurPos));
    return AnsiString(std::string(reinterpret_cast<const char*>(FState.CurPos), n));
  }
  return AnsiString(TKvEncoding::ConvertW(SrcPeekStringW(ACharCnt), 0));
}

const void* TKvTextParser::SrcPeekNext(Integer ACount) {
  TPeekGuard LGuard(*this);
  if (FCharacterSetType == MBCS) {
    for (Integer i = 0; i < ACount; ++i) Next();
    while (!FState.Eof && *FState.CurPos < 32) Next();
    if (FState.Eof) RaiseEOF();
    return FState.CurPos;
  }
  NativeUInt LWidth = FCharacterSetType == DBCS ? 2 : 1;
  NativeUInt LOffset = static_cast<NativeUInt>(ACount < 0 ? 0 : ACount) * LWidth;
  for (;;) {
    if (!EnsureAvail(LOffset + LWidth)) RaiseEOF();
    const Byte* p = FState.CurPos + LOffset;
    Char c = LWidth == 2 ? Unit(p) : FDecodeTable[*p];
    if (c >= 32) return p;
    LOffset += LWidth;
  }
}

// ---------------------------------------------------------------------------
// Positions and selections

void TKvTextParser::RaiseInvalidPos(bool AMark) { throw Exception(AMark ? _SInvalidMarkType : _SInvalidTillPos); }

Integer TKvTextParser::SelectedCnt(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos) {
  const Byte* LFrom = static_cast<const Byte*>(GetPos(AFromPos));
  Assert(LFrom != nullptr);
  if (ATillPos != tpPeekPos) {
    const Byte* LTill = static_cast<const Byte*>(GetPos(ATillPos));
    Assert(LTill != nullptr);
    return RangeChecked<Integer>(LTill - LFrom);
  }
  // The distance to the current position, which a fetch does not change,
  // plus one step.
  NativeInt LBefore = FState.CurPos - LFrom;
  if (FState.Eof) return RangeChecked<Integer>(LBefore);
  TPeekGuard LGuard(*this);
  Next();
  return RangeChecked<Integer>(LBefore + (FState.CurPos - FPeekPos));
}

String TKvTextParser::SelectedW(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos, bool AClearMark) {
  String LResult;
  SelectedW(LResult, AFromPos, ATillPos, AClearMark);
  return LResult;
}

void TKvTextParser::SelectedW(String& AResult, TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos,
                              bool AClearMark) {
  // Between two set positions the count is their distance; the rest (a
  // peek, a position not set) is SelectedCnt's.
  Integer n;
  const Byte* LFromPos = static_cast<const Byte*>(GetPos(AFromPos));
  const Byte* LTillPos = ATillPos == tpPeekPos ? nullptr : static_cast<const Byte*>(GetPos(ATillPos));
  if (LFromPos && LTillPos) [[likely]]
    n = RangeChecked<Integer>(LTillPos - LFromPos);
  else
    n = SelectedCnt(AFromPos, ATillPos);
  // Taken after the count: a peek may have moved the window.
  const Byte* LFrom = static_cast<const Byte*>(GetPos(AFromPos));
  if (n <= 0)
    AResult.clear();
  else {
    // Resized without clearing first: every unit is written below.
    switch (FCharacterSetType) {
      case DBCS:
        AResult.resize(static_cast<size_t>(n / 2));
        std::memcpy(AResult.data(), LFrom, AResult.size() * 2);
        if constexpr (std::endian::native != std::endian::little)
          for (size_t i = 0; i < AResult.size(); ++i) AResult[i] = Unit(LFrom + 2 * i);
        break;
      case MBCS: {
        // ASCII is widened in place, in the result's own storage; anything
        // else goes through the converter.
        AResult.resize(static_cast<size_t>(n));
        if (!WidenASCII(LFrom, AResult.data(), static_cast<size_t>(n))) AResult = TKvEncoding::ConvertA(LFrom, n, 65001);
        break;
      }
      default:
        AResult = TKvEncoding::ConvertA(LFrom, n, FContentCodePage);
        break;
    }
  }
  if (AClearMark) {
    if (AFromPos >= tpMarkPos1) ClearMark(AFromPos);
    if (ATillPos >= tpMarkPos1) ClearMark(ATillPos);
  }
}

AnsiString TKvTextParser::SelectedA(TKvTextParserPosType AFromPos, TKvTextParserPosType ATillPos, bool AClearMark) {
  Integer n = SelectedCnt(AFromPos, ATillPos);
  const Byte* LFrom = static_cast<const Byte*>(GetPos(AFromPos));
  AnsiString LResult;
  if (n > 0) {
    switch (FCharacterSetType) {
      case DBCS:
        LResult = AnsiString(TKvEncoding::ConvertW(SelectedW(AFromPos, ATillPos, false), 0));
        break;
      case MBCS:
        LResult = AnsiString(TKvEncoding::ConvertA(LFrom, n, 65001, 0));
        break;
      default:
        LResult = AnsiString(std::string(reinterpret_cast<const char*>(LFrom), static_cast<size_t>(n)));
        break;
    }
  }
  if (AClearMark) {
    if (AFromPos >= tpMarkPos1) ClearMark(AFromPos);
    if (ATillPos >= tpMarkPos1) ClearMark(ATillPos);
  }
  return LResult;
}

KV_EXCEPTION_DEFINITION(EKvTextParserEOF, u"uKvClasses")

}  // namespace Korvane
