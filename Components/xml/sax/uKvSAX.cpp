/*
 * Reads XML from a stream, string or buffer and reports it as handler calls. A code page is
 * settled first, from a byte order mark, the caller or the XML declaration, and the tokenizer is
 * set up for bytes, UTF-8 or UTF-16 to match. The reader then walks the prolog and the content in
 * one loop, marking positions in the tokenizer and selecting text between the marks. Open
 * elements, their depth and the namespace bindings grow and shrink together, tag by tag. Attribute
 * records, name buffers and open-element entries are reused, so what a handler receives by
 * reference is overwritten by later markup.
 */
#include "uKvSAX.h"

#include <bit>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "uKvClasses_StringStream.h"
#include "uKvTypes.h"
#include "uKvXMLRules_Private.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvXMLParser, u"uKvSAX")
KV_CLASS_REFERENCE_DEFINITION(TKvSAXXMAttributes, u"uKvSAX")
KV_CLASS_REFERENCE_DEFINITION(TKvSAXReader, u"uKvSAX")
KV_CLASS_REFERENCE_DEFINITION(TKvSAXXMLReader, u"uKvSAX")
KV_CLASS_REFERENCE_DEFINITION(TKvSAXJSONReader, u"uKvSAX")
KV_CLASS_REFERENCE_DEFINITION(TKvSAXParser, u"uKvSAX")

// ---------------------------------------------------------------------------
// Name classes

inline constexpr char16_t cNulNotAllowed[] = u"The document is not wellformed!\r\nThe character U+0000 is not allowed.";

// A NUL is no character of XML 1.0: taken in, it would be saved as text no
// reader takes back. Checked on everything that reaches a handler.
void CheckNoNul(const String& AText) {
  if (AText.find(u'\0') != String::npos) [[unlikely]]
    throw EKvXMLParseError(String(cNulNotAllowed), 2);
}

namespace {

bool IsNameStartCode(char32_t c) { return KvXMLNameStartCode(c); }
bool IsNameCode(char32_t c) { return KvXMLNameCode(c); }

// The character at AChar: a high surrogate with a low one after it is one
// character; any other surrogate unit is none (0xD800 stands for it, which
// no class holds).
char32_t CodeAt(const Char* AChar) {
  const Char c = AChar[0];
  if (c < 0xD800 || c > 0xDFFF) return c;
  // The second unit is read only after a high surrogate, so text that ends in one needs a readable
  // unit behind it; a closing zero is enough, as it fails the range test. D83D DE00 gives 0x10000
  // + (0x3D << 10) + 0x200 = 0x1F600.
  if (c <= 0xDBFF && AChar[1] >= 0xDC00 && AChar[1] <= 0xDFFF)
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(AChar[1]) - 0xDC00);
  return 0xD800;
}

}  // namespace

// Units below the surrogates are characters by themselves and skip CodeAt. Those from 0xE000 up
// take the longer way too, and CodeAt returns them unchanged.
bool IsXMLNameStartChar(const Char* AChar) {
  const Char c = *AChar;
  if (c < 0xD800) [[likely]]
    return IsNameStartCode(c);
  return IsNameStartCode(CodeAt(AChar));
}

bool IsXMLNameChar(const Char* AChar) {
  const Char c = *AChar;
  if (c < 0xD800) [[likely]]
    return IsNameCode(c);
  return IsNameCode(CodeAt(AChar));
}

// Parses what stands between the target and "?>" with one cursor, i, that only moves forward:
// version, then encoding, then standalone, the last two optional and in that order. ADecl may be
// nil and is written only on success, so a refused declaration leaves it as it was. For
// version="1.0" encoding="UTF-8" it gives VersionEnd 13, EncodingAt 24 and EncodingLen 5.
bool KvParseXMLDeclaration(StringView AData, TKvXMLDeclaration* ADecl) {
  size_t i = 0;
  const size_t n = AData.size();
  auto Blank = [&](size_t k) {
    return k < n && (AData[k] == u' ' || AData[k] == u'\t' || AData[k] == u'\r' || AData[k] == u'\n');
  };
  auto SkipBlanks = [&]() {
    size_t LFrom = i;
    while (Blank(i)) ++i;
    // Tells whether at least one blank was passed. The callers below use that as the separator XML
    // demands between two attributes.
    return i > LFrom;
  };
  // name Eq quote; i at the first character of the value, AQuote its quote.
  auto Attribute = [&](std::u16string_view AName, Char& AQuote) {
    // The cursor never passes n, so substr cannot throw; near the end it gives a shorter view,
    // which simply does not match.
    if (AData.substr(i, AName.size()) != AName) return false;
    i += AName.size();
    SkipBlanks();
    if (i >= n || AData[i] != u'=') return false;
    ++i;
    SkipBlanks();
    if (i >= n || (AData[i] != u'"' && AData[i] != u'\'')) return false;
    AQuote = AData[i++];
    return true;
  };
  auto Letter = [](Char c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  auto Digit = [](Char c) { return c >= u'0' && c <= u'9'; };
  TKvXMLDeclaration LDecl;
  Char q;
  // The reader has taken the blanks after the target; more are allowed.
  SkipBlanks();
  // The version must be "1." and one or more digits, so "1.0" and "1.10" pass, while "1." and
  // "2.0" are refused.
  if (!Attribute(u"version", q) || AData.substr(i, 2) != u"1.") return false;
  i += 2;
  if (i >= n || !Digit(AData[i])) return false;
  while (i < n && Digit(AData[i])) ++i;
  if (i >= n || AData[i] != q) return false;
  LDecl.VersionEnd = ++i;
  bool LBlank = SkipBlanks();
  // Without a blank before it, the word is not looked at, and the cursor stays short of n, which
  // refuses the declaration at the end.
  if (LBlank && AData.substr(i, 8) == u"encoding") {
    if (!Attribute(u"encoding", q) || i >= n || !Letter(AData[i])) return false;
    LDecl.EncodingAt = i;
    while (i < n && (Letter(AData[i]) || Digit(AData[i]) || AData[i] == u'.' || AData[i] == u'_' || AData[i] == u'-'))
      ++i;
    if (i >= n || AData[i] != q) return false;
    LDecl.EncodingLen = i - LDecl.EncodingAt;
    ++i;
    // Replaces the earlier answer, so standalone needs its own blank after an encoding. When there
    // is no encoding, the blank found after the version still counts.
    LBlank = SkipBlanks();
  }
  if (LBlank && AData.substr(i, 10) == u"standalone") {
    if (!Attribute(u"standalone", q)) return false;
    StringView LValue = AData.substr(i, 3);
    // Three units were taken to fit "yes", so for "no" the third is normally the closing quote and
    // only the first two are compared. A longer word such as "nope" passes here and fails at the
    // quote test that follows.
    if (LValue.substr(0, 2) == u"no")
      i += 2;
    else if (LValue == u"yes")
      i += 3;
    else
      return false;
    if (i >= n || AData[i] != q) return false;
    ++i;
    SkipBlanks();
  }
  // Anything left over refuses the declaration, including an encoding placed after standalone or
  // an attribute of another name.
  if (i != n) return false;
  if (ADecl) *ADecl = LDecl;
  return true;
}

void KvCheckXMLDeclaration(const String& ATarget, const String& AData) {
  if (KvXMLDeclarationRefused(ATarget, AData))
    throw EKvXMLParseError(_cKvXMLInvalidDeclaration, {ATarget + (AData.empty() ? String() : u" " + AData)}, 2);
}

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

constexpr AnsiChar cSpaceA = ' ';

// 1200 is not in this set because Prepare accepts it when a byte order mark or the caller gives
// it. SniffDeclaration refuses it by a test of its own, since there the name was read byte by
// byte.
bool IsUnsupportedUnicode(Word ACodePage) { return ACodePage == 1201 || ACodePage == 12000 || ACodePage == 12001; }

struct TParserFree {
  void operator()(TKvTextParser* AParser) const { AParser->Free(); }
};

// The encoding an XML declaration names; 65001 when there is no declaration
// or it names none.
Word SniffDeclaration(TStream* AStream) {
  String LName;
  // Input that ends before it is clear whether a declaration is there counts as a premature end,
  // not as a document without one.
  if (KvSniffXMLEncoding(AStream, LName) == TKvXMLDeclaredEncoding::CutShort)
    throw EKvTextParserEOF(String(_SUnexpectedEOF));
  if (LName.empty() || SameText(LName, u"UTF-8")) return 65001;
  Word LCodePage = KvCodePage(LName);
  // A document read byte-wise cannot be UTF-16 or UTF-32.
  if (LCodePage == 1200 || IsUnsupportedUnicode(LCodePage)) throw Exception(String(SEncodingNotSupported));
  return LCodePage;
}

}  // namespace

// Reads ahead for the encoding name and puts the stream back where it was. Bytes before the first
// "<" are skipped, and the first byte that departs from the declaration's start settles it: for
// "<root>" the "r" ends the search with None. AName is emptied at the start and filled only when
// the result is Named.
TKvXMLDeclaredEncoding KvSniffXMLEncoding(TStream* AStream, String& AName) {
  const Int64 LStart = AStream->Position();
  AName.clear();
  // Looking for "<"; then matching "<?xml "; then the data up to "?"; then
  // the ">" that must follow it.
  enum { cLt,
         cStart,
         cData,
         cClose,
         cDone } LStep = cLt;
  size_t LMatched = 0;
  std::string LData;
  TKvXMLDeclaredEncoding r = TKvXMLDeclaredEncoding::None;
  // The step, the match count and the gathered data live outside the block, so a declaration may
  // lie across two reads.
  Byte LBlock[4096];
  while (LStep != cDone) {
    const Integer n = static_cast<Integer>(AStream->Read(LBlock, sizeof LBlock));
    if (n <= 0) break;
    for (Integer i = 0; i < n && LStep != cDone; ++i) {
      const Byte b = LBlock[i];
      switch (LStep) {
        case cLt:
          if (b == '<') LStep = cStart, LMatched = 1;
          break;
        case cStart:
          if (b != static_cast<Byte>(cKvXMLDeclarationStart.A[LMatched]))
            LStep = cDone;
          else if (++LMatched == cKvXMLDeclarationStart.Size())
            LStep = cData;
          break;
        case cData:
          // The data ends at the first "?", and the next byte, whatever it is, is judged in the
          // closing step. Only ">" there lets the data be parsed.
          if (b == '?')
            LStep = cClose;
          else
            LData += static_cast<char>(b);
          break;
        default: {
          // A malformed declaration names nothing; the reader refuses it.
          TKvXMLDeclaration LParts;
          String LText(LData.size(), u'\0');
          // The cast to Byte comes before the widening: where char is signed, a byte 0xE9 would
          // otherwise become the unit 0xFFE9 instead of 0x00E9.
          for (size_t k = 0; k < LData.size(); ++k) LText[k] = static_cast<Byte>(LData[k]);
          if (b == '>' && KvParseXMLDeclaration(LText, &LParts) && LParts.EncodingLen) {
            AName = LText.substr(LParts.EncodingAt, LParts.EncodingLen);
            r = TKvXMLDeclaredEncoding::Named;
          }
          LStep = cDone;
        }
      }
    }
  }
  // The caller builds its tokenizer on the same stream and must see the declaration again, so the
  // position is restored whatever was found.
  AStream->SetPosition(LStart);
  // Only an end before or inside the declaration's opening counts as cut short. An end within the
  // data gives None and is left to the reader.
  if (LStep == cLt || LStep == cStart) return TKvXMLDeclaredEncoding::CutShort;
  return r;
}

// Settles the code page and, where needed, swaps the stream before the base constructor sees
// either. The order of preference is the byte order mark, then the caller's ACodePage, then the
// declaration; each is asked only while the page is still 0. A declaration is therefore not
// consulted when the caller names a page.
TKvXMLParser::TSource TKvXMLParser::Prepare(TStream* AStream, bool AOwner, bool AReadBOM, Word ACodePage) {
  Word LCodePage = AReadBOM ? KvGetCodePage(AStream) : 0;
  if (LCodePage == 0) LCodePage = ACodePage;
  // An empty stream is left to the base, which refuses it.
  if (LCodePage == 0 && AStream->Position() < AStream->Size()) LCodePage = SniffDeclaration(AStream);
  // These go to the base as they are: an undecided page, UTF-8, UTF-16, the pages left for the
  // base to deal with, and pages of one byte per character, where stepping by byte is already
  // right.
  if (LCodePage == 0 || LCodePage == 1200 || LCodePage == 65001 || IsUnsupportedUnicode(LCodePage) ||
      KvGetCodePageMaxCharSize(LCodePage) <= 1)
    return {AStream, AOwner, LCodePage};
  // Other multi-byte code pages: the tokenizer steps by byte or by unit only,
  // so the text is converted whole and read as UTF-16.
  Int64 LCount = AStream->Size() - AStream->Position();
  if (LCount <= 0) return {AStream, AOwner, LCodePage};
  TBytes LBytes(static_cast<size_t>(LCount));
  AStream->ReadBuffer(LBytes.data(), LCount);
  String LText;
  try {
    LText = TKvEncoding::ConvertB(LBytes.data(), static_cast<Cardinal>(LCount), LCodePage);
  } catch (const Exception&) {
    throw Exception(String(SEncodingNotSupported));
  }
  if (LText.empty()) throw Exception(String(SEncodingNotSupported));
  // The text is a copy by now, so an owned source can go. The new string stream is always owned by
  // the parser, even if the source was not; a source that stays with the caller has been read to
  // its end.
  if (AOwner) AStream->Free();
  return {TKvStringStream::CreateEx(LText), true, 1200};
}

TKvXMLParser::TKvXMLParser(TStream* ASourceStream, bool AStreamOwner, bool AReadBOM, Word AStreamCodePage)
    : TKvXMLParser(Prepare(ASourceStream, AStreamOwner, AReadBOM, AStreamCodePage)) {}

// Both branches call this class's SetCharacterSetType, even with the value already in force. The
// base constructor cannot have run it, and without it the delimiter pointers and the two function
// pointers would be unset. UTF-8 is forced to MBCS if the base settled on something else.
TKvXMLParser::TKvXMLParser(TSource ASource) : TKvTextParser(ASource.Stream, ASource.Owner, ASource.CodePage) {
  if (ASource.CodePage == 65001 && CharacterSetType() != MBCS) {
    SetCharacterSetType(MBCS);
    SetContentCodePage(65001);
  } else
    SetCharacterSetType(CharacterSetType());
  FDocumentCodePage = ASource.CodePage;
}

// Keeps three things in step: the base's mode, the delimiter pointers and the functions that read
// through them. The pointers are untyped, so the compiler cannot catch a mismatch: in DBCS they
// point at two-byte units, which SrcWSkipWhile reads as Char, and otherwise at single bytes.
// Change one group and the other must follow.
void TKvXMLParser::SetCharacterSetType(TKvCharacterSetType AValue) {
  TKvTextParser::SetCharacterSetType(AValue);
  if (AValue == DBCS) {
    FAmp = &cKvAmpW, FApos = &cKvAposW, FEqual = &cKvEqualW, FGt = &cKvGtW, FLt = &cKvLtW;
    FQuest = &cKvQuestW, FQuote = &cKvQuoteW, FSlash = &cKvSlashW, FSpace = &cKvSpaceW, FExcl = &cKvExclW;
    FLine = &cKvLineW, FColon = &cKvColonW, FSemiColon = &cKvSemiColonW, FBracketOA = &cKvBracketOW;
    FBracketCA = &cKvBracketCW;
  } else {
    FAmp = &cKvAmpA, FApos = &cKvAposA, FEqual = &cKvEqualA, FGt = &cKvGtA, FLt = &cKvLtA;
    FQuest = &cKvQuestA, FQuote = &cKvQuoteA, FSlash = &cKvSlashA, FSpace = &cSpaceA, FExcl = &cKvExclA;
    FLine = &cKvLineA, FColon = &cKvColonA, FSemiColon = &cKvSemiColonA, FBracketOA = &cKvBracketOA;
    FBracketCA = &cKvBracketCA;
  }
  switch (AValue) {
    case DBCS:
      FnXSkipWhile = &TKvXMLParser::SrcWSkipWhile;
      FnXCheckCurrChar = &TKvXMLParser::SrcWCheckCurrChar;
      break;
    case MBCS:
      FnXSkipWhile = &TKvXMLParser::SrcUSkipWhile;
      FnXCheckCurrChar = &TKvXMLParser::SrcUCheckCurrChar;
      break;
    default:
      FnXSkipWhile = &TKvXMLParser::SrcASkipWhile;
      FnXCheckCurrChar = &TKvXMLParser::SrcACheckCurrChar;
  }
}

void TKvXMLParser::SrcASkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) {
  SrcASkipWhileA(AOperator, *static_cast<const AnsiChar*>(ACharPtr));
}
void TKvXMLParser::SrcUSkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) {
  SrcUSkipWhileA(AOperator, *static_cast<const AnsiChar*>(ACharPtr));
}
void TKvXMLParser::SrcWSkipWhile(TKvTextParserSkipOp AOperator, const void* ACharPtr) {
  SrcWSkipWhileW(AOperator, *static_cast<const Char*>(ACharPtr));
}

void TKvXMLParser::RaiseNotWellFormed(Char AExpected) {
  // The end of the input and a zero unit both leave the second argument of the message empty.
  Char LFound = Eof() ? 0 : CurrCharW();
  throw EKvXMLParseError(_cKvXMLNotWellFormed, {String(1, AExpected), LFound ? String(1, LFound) : String()}, 2);
}

bool TKvXMLParser::SrcACheckCurrChar(const void* ACharPtr, bool ARaise) {
  Byte c = static_cast<Byte>(*static_cast<const AnsiChar*>(ACharPtr));
  if (!Eof() && *FState.CurPos == c) return true;
  if (ARaise) RaiseNotWellFormed(c);
  return false;
}
// UTF-8 can share the byte comparison because each byte of a longer sequence is 0x80 or higher, so
// an ASCII delimiter is not mistaken for part of one.
bool TKvXMLParser::SrcUCheckCurrChar(const void* ACharPtr, bool ARaise) { return SrcACheckCurrChar(ACharPtr, ARaise); }
bool TKvXMLParser::SrcWCheckCurrChar(const void* ACharPtr, bool ARaise) {
  Char c = *static_cast<const Char*>(ACharPtr);
  if (!Eof() && CurrCharW() == c) return true;
  if (ARaise) RaiseNotWellFormed(c);
  return false;
}

// Runs over blanks in bulk and then checks where it stopped. If a blank is still current, it takes
// one ordinary step and runs again, so it ends only at the end of the input or on a unit that is
// not blank.
void TKvXMLParser::SkipBlanks() {
  static constexpr TKvTextParserCharSet cBlanks = [] {
    TKvTextParserCharSet s;
    s.IncludeRange(0, ' ');
    return s;
  }();
  for (;;) {
    SrcRun(cBlanks);
    if (Eof() || !KvXMLIsBlank(CurrCharW())) return;
    Next();
  }
}

// Expects tpMarkPos2 at the start of the whole name, tpMarkPos1 at the local part and, if
// APrefixed, tpMarkPos3 at the colon; all are cleared on return. The returned prefix is a view
// into AQName or, on the slow way, into APrefix, so it is good only until that string changes.
// APrefix itself is not filled on the fast way.
StringView TKvXMLParser::SelectName(String& AQName, String& ALocalName, String& APrefix, bool APrefixed) {
  const Byte* LFrom = static_cast<const Byte*>(GetPos(tpMarkPos2));
  const Byte* LLocal = static_cast<const Byte*>(GetPos(tpMarkPos1));
  const Byte* LColon = APrefixed ? static_cast<const Byte*>(GetPos(tpMarkPos3)) : LFrom;
  const Byte* LTill = FState.CurPos;
  size_t LWidth = 0;
  // Offsets between the marks mean something only if all are set and in order; otherwise each part
  // is converted by itself below. For "ns:item" in UTF-8 the offsets are 0, 2, 3 and 7.
  if (LFrom && LLocal && LColon && LFrom <= LColon && LColon <= LLocal && LLocal <= LTill) [[likely]] {
    if (FCharacterSetType == DBCS) {
      LWidth = 2;
      SelectedW(AQName, tpMarkPos2, tpCurPos, true);
    } else if (FCharacterSetType == MBCS) {
      AQName.resize(static_cast<size_t>(LTill - LFrom));
      // A byte beyond ASCII leaves LWidth at 0 and the marks in place, so the slow way can select
      // the name again from the start.
      if (WidenASCII(LFrom, AQName.data(), AQName.size())) {
        LWidth = 1;
        ClearMark(tpMarkPos2);
      }
    }
  }
  if (LWidth) [[likely]] {
    // Unit offsets follow from byte offsets: the parts come out of one
    // conversion.
    ALocalName.assign(AQName, std::min(AQName.size(), static_cast<size_t>(LLocal - LFrom) / LWidth));
    ClearMark(tpMarkPos1);
    ClearMark(tpMarkPos3);
    // Byte offsets become unit offsets by LWidth. In UTF-16 the colon of "ns:item" is 4 bytes in,
    // and 4 / 2 gives the prefix "ns". Without a prefix LColon equals LFrom and the view is empty.
    return StringView(AQName).substr(0, static_cast<size_t>(LColon - LFrom) / LWidth);
  }
  if (APrefixed)
    SelectedW(APrefix, tpMarkPos2, tpMarkPos3, false);
  else
    APrefix.clear();
  // The order matters: the prefix was selected without clearing tpMarkPos2, because the full name
  // below still starts there.
  SelectedW(ALocalName, tpMarkPos1, tpCurPos, true);
  SelectedW(AQName, tpMarkPos2, tpCurPos, true);
  ClearMark(tpMarkPos3);
  return APrefix;
}

// Compares the marked name with AText without converting it or touching the marks. True is
// certain, but false may only mean that it cannot tell: a UTF-8 name beyond ASCII and any
// single-byte page give false even for equal names. A caller must then convert and compare.
bool TKvXMLParser::SelectedIs(const String& AText) const {
  const Byte* LFrom = static_cast<const Byte*>(GetPos(tpMarkPos2));
  const Byte* LTill = FState.CurPos;
  if (!LFrom || LFrom > LTill) return false;
  const size_t n = static_cast<size_t>(LTill - LFrom);
  if (FCharacterSetType == DBCS) {
    if (n != AText.size() * 2) return false;
    for (size_t i = 0; i < AText.size(); ++i)
      if (AText[i] != static_cast<Char>(LFrom[2 * i] | (LFrom[2 * i + 1] << 8))) return false;
    return true;
  }
  if (FCharacterSetType != MBCS || n != AText.size()) return false;
  // ASCII bytes equal to the units; anything else is left to a conversion.
  for (size_t i = 0; i < n; ++i)
    if (LFrom[i] >= 0x80 || LFrom[i] != AText[i]) return false;
  return true;
}

// Steps over a name up to a blank, a control character or one of AStops. In UTF-8 it first moves
// through the buffered window directly; whatever that cannot decide, such as a byte beyond ASCII
// or the window's last byte, goes to the general skip, which carries on from the position reached.
template <char... AStops>
void TKvXMLParser::SkipName() {
  static constexpr TKvTextParserCharSet cStops = [] {
    TKvTextParserCharSet s{AStops...};
    s.IncludeRange(0, ' ');
    return s;
  }();
  if (FCharacterSetType == MBCS && FBaseNext && !FState.Eof) [[likely]] {
    Byte* const p = FState.CurPos;
    Byte* const LEnd = FBufEnd;
    Byte* q = p;
    bool LStopped = false;
#if defined(__SSE2__)
    // Strictly less, so that a whole block can be read inside the window and the last byte is
    // still never stepped over here.
    while (q + 16 < LEnd) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      // Signed: bytes beyond ASCII are below 0x21 too.
      __m128i e = _mm_cmplt_epi8(w, _mm_set1_epi8(0x21));
      ((e = _mm_or_si128(e, _mm_cmpeq_epi8(w, _mm_set1_epi8(AStops)))), ...);
      // Each bit stands for one byte of the block, lowest first. For "item>" the lowest set bit is
      // 4, so q moves over the four letters and stands on the ">".
      if (const uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(e))) {
        q += std::countr_zero(m);
        LStopped = true;
        break;
      }
      q += 16;
    }
#endif
    // The last byte of the window is left to the step, as in the bulk skips.
    if (!LStopped)
      while (q + 1 < LEnd && *q < 0x80 && !cStops.Contains(*q)) ++q;
    if (q != p) {
      // No line feed stepped over: it is a stop.
      const Integer n = static_cast<Integer>(q - p);
      // The state must look as if each byte had been stepped singly. All the bytes passed are
      // ASCII, so one count serves for bytes, characters and columns, and the line number needs no
      // change.
      FState.PrevPos = q - 1;
      FState.CurPos = q;
      FState.Position += n;
      FState.CharsRead += n;
      FState.ColNr += n;
    }
    // An ASCII byte short of the window's end can only have halted the scan by being a stop, so
    // the name is complete. In the other cases the general skip has to decide.
    if (q + 1 < LEnd && *q < 0x80) return;
  }
  SkipWhileInSet(sopNotIn, cStops);
}

// Refuses a colon even where the name class holds it, because the colon is what splits prefix from
// local name. As it is called again after the colon, "ns::x" is refused at the second one. At the
// end of the input the unit is 0 and is refused too.
void TKvXMLParser::CheckValidNameStartChar() {
  Char c = Eof() ? 0 : CurrCharW();
  if (c < 0x80 && c != u':' && IsNameStartCode(c)) [[likely]]
    return;
  const char32_t LCode = c < 0x80 ? c : CurrCode(c);
  if (LCode != u':' && IsNameStartCode(LCode)) return;
  RaiseNameStart(c, LCode);
}

// Splits a character beyond the 16-bit range back into its two units for the message: U+1F600
// becomes D83D and DE00. For a zero unit or the end of the input the argument stays empty.
[[gnu::noinline]] void TKvXMLParser::RaiseNameStart(Char c, char32_t LCode) {
  String LChar;
  if (LCode >= 0x10000) {
    LChar += static_cast<Char>(0xD800 + ((LCode - 0x10000) >> 10));
    LChar += static_cast<Char>(0xDC00 + ((LCode - 0x10000) & 0x3FF));
  } else if (c)
    LChar.assign(1, c);
  if (c == u':') throw EKvXMLParseError(_cKvXMLInvalidNameStartchar1, {LChar}, 3);
  throw EKvXMLParseError(_cKvXMLInvalidNameStartchar2, {LChar}, 3);
}

// Gives the full character at the current position, where AUnit is only one 16-bit unit of it. If
// the bytes or units do not form a valid longer character, AUnit comes back unchanged and is
// judged as it stands.
[[gnu::noinline]] char32_t TKvXMLParser::CurrCode(Char AUnit) {
  if (FCharacterSetType == MBCS) {
    // The unit stands for a four-byte sequence as U+FFFD: the bytes tell
    // the character.
    const Byte* q = FState.CurPos;
    if (q[0] >= 0xF0 && q[0] <= 0xF4 && FBufEnd - q >= 4 && (q[1] & 0xC0) == 0x80 && (q[2] & 0xC0) == 0x80 &&
        (q[3] & 0xC0) == 0x80) {
      // Joins 3 + 6 + 6 + 6 bits: F0 9F 98 80 gives 0x1F000 + 0x600 = 0x1F600. The range test
      // after it drops overlong forms, as F0 80 80 80 would give 0, and values past 0x10FFFF.
      const char32_t LCode = (char32_t(q[0] & 0x07) << 18) | (char32_t(q[1] & 0x3F) << 12) |
                             (char32_t(q[2] & 0x3F) << 6) | char32_t(q[3] & 0x3F);
      if (LCode >= 0x10000 && LCode <= 0x10FFFF) return LCode;
    }
    return AUnit;
  }
  if (FCharacterSetType != DBCS || AUnit < 0xD800 || AUnit > 0xDBFF) return AUnit;
  Char LLow = 0;
  {
    // The low surrogate can be reached only by a step, so the step is taken as a look ahead within
    // the guard's scope. At the end of the input LLow stays 0 and AUnit is returned.
    TPeekGuard LGuard(*this);
    Next();
    if (!Eof()) LLow = CurrCharW();
  }
  if (LLow < 0xDC00 || LLow > 0xDFFF) return AUnit;
  return 0x10000 + ((char32_t(AUnit) - 0xD800) << 10) + (char32_t(LLow) - 0xDC00);
}

// Looks past the current unit for the next one that is not stepped over, and returns 0 if the
// input ends first.
Char TKvXMLParser::PeekMarkupSlow() {
  Char LResult = 0;
  TPeekGuard LGuard(*this);
  Next();
  while (!Eof() && KvXMLIsSteppedOver(CurrCharW())) Next();
  if (!Eof()) LResult = CurrCharW();
  return LResult;
}

// ---------------------------------------------------------------------------
// Attribute list

TKvSAXXMAttributes::TKvSAXXMAttributes() { SetAutoDestroy(false); }
TKvSAXXMAttributes::~TKvSAXXMAttributes() {
  // Moves the records in use to the spare list, so the one loop below reaches them all.
  Clear();
  for (PKvSAXXMAttribute r = FSpare; r;) {
    PKvSAXXMAttribute n = r->Next;
    delete r;
    r = n;
  }
}

HRESULT TKvSAXXMAttributes::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSAXAttributes>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

// Takes a spare record before making a new one and appends it with its zero-based index. A reused
// record still has its old strings and type, so a caller must set every field, as Add and AddSwap
// do.
PKvSAXXMAttribute TKvSAXXMAttributes::NewRecord() {
  PKvSAXXMAttribute r = FSpare;
  if (r)
    FSpare = r->Next;
  else
    r = new TKvSAXXMAttribute;
  r->Prev = FLast;
  r->Idx = FCount;
  r->Next = nullptr;
  if (FLast)
    FLast->Next = r;
  else
    FFirst = r;
  FLast = r;
  ++FCount;
  return r;
}

void TKvSAXXMAttributes::Add(const String& ALocalName, const String& AQName, const String& AURI,
                             const String& AValue, TKvSAXAttributeType AAttrType) {
  PKvSAXXMAttribute r = NewRecord();
  r->LocalName = ALocalName;
  r->QName = AQName;
  r->URI = AURI;
  r->Value = AValue;
  r->AttrType = AAttrType;
}

// Exchanges the strings instead of copying them. Afterwards the caller's variables hold whatever
// the reused record had, so they must be refilled before they are read; in return their storage
// goes round between reader and records. AURI is copied because it is not the caller's to give
// away.
PKvSAXXMAttribute TKvSAXXMAttributes::AddSwap(String& ALocalName, String& AQName, const String& AURI,
                                              String& AValue) {
  PKvSAXXMAttribute r = NewRecord();
  r->LocalName.swap(ALocalName);
  r->QName.swap(AQName);
  r->URI = AURI;
  r->Value.swap(AValue);
  r->AttrType = CDATA;
  return r;
}

void TKvSAXXMAttributes::Clear() {
  // Puts the whole chain in front of the spare records in one step, however long it is. Nothing is
  // freed, so a record pointer kept by a handler still points at memory, but the next attributes
  // will overwrite it.
  if (FLast) {
    FLast->Next = FSpare;
    FSpare = FFirst;
  }
  FFirst = FLast = FCurrent = nullptr;
  FCount = 0;
}

// Walks the list, so the cost grows with the index. A negative index matches no record and throws
// like one past the end.
PKvSAXXMAttribute TKvSAXXMAttributes::GetAttribute(Integer AIdx) {
  for (FCurrent = FFirst; FCurrent; FCurrent = FCurrent->Next)
    if (FCurrent->Idx == AIdx) return FCurrent;
  throw EKvXMLParseError(_cKvXMLListIndexOutOfBounds1, {AIdx}, 4);
}

PKvSAXXMAttribute TKvSAXXMAttributes::FindQName(const String& AQName) {
  for (FCurrent = FFirst; FCurrent; FCurrent = FCurrent->Next)
    if (SameText(FCurrent->QName, AQName)) return FCurrent;
  return nullptr;
}

// "*" stands for any namespace only if AAnyURI is set, which GetValue does. GetIndex and GetType
// pass false and compare "*" as an ordinary URI. The first match in document order wins.
PKvSAXXMAttribute TKvSAXXMAttributes::FindNS(const String& AURI, const String& ALocalName, bool AAnyURI) {
  bool LAny = AAnyURI && AURI == u"*";
  for (FCurrent = FFirst; FCurrent; FCurrent = FCurrent->Next)
    if ((LAny || SameText(FCurrent->URI, AURI)) && SameText(FCurrent->LocalName, ALocalName)) return FCurrent;
  return nullptr;
}

// A missing attribute gives -1 here, while GetType and GetValue throw for it; a caller that is
// unsure can ask for the index first.
Integer TKvSAXXMAttributes::GetIndex(const String& AQName) {
  PKvSAXXMAttribute r = FindQName(AQName);
  return r ? r->Idx : -1;
}
Integer TKvSAXXMAttributes::GetIndex(const String& AURI, const String& ALocalName) {
  PKvSAXXMAttribute r = FindNS(AURI, ALocalName, false);
  return r ? r->Idx : -1;
}
TKvSAXAttributeType TKvSAXXMAttributes::GetType(const String& AQName) {
  if (PKvSAXXMAttribute r = FindQName(AQName)) return r->AttrType;
  throw EKvXMLParseError(_cKvXMLListIndexOutOfBounds2, {AQName}, 4);
}
TKvSAXAttributeType TKvSAXXMAttributes::GetType(const String& AURI, const String& ALocalName) {
  if (PKvSAXXMAttribute r = FindNS(AURI, ALocalName, false)) return r->AttrType;
  throw EKvXMLParseError(_cKvXMLListIndexOutOfBounds3, {AURI, ALocalName}, 4);
}
String TKvSAXXMAttributes::GetValue(const String& AQName) {
  if (PKvSAXXMAttribute r = FindQName(AQName)) return r->Value;
  throw EKvXMLParseError(_cKvXMLListIndexOutOfBounds2, {AQName}, 4);
}
String TKvSAXXMAttributes::GetValue(const String& AURI, const String& ALocalName) {
  if (PKvSAXXMAttribute r = FindNS(AURI, ALocalName, true)) return r->Value;
  throw EKvXMLParseError(_cKvXMLListIndexOutOfBounds3, {AURI, ALocalName}, 4);
}

// ---------------------------------------------------------------------------
// Reader base

TKvSAXReader::TKvSAXReader() {
  SetAutoDestroy(false);
  // Handed to StartElement for each tag without attributes, so it has to stay empty.
  FEmptyAttributes = TKvSAXXMAttributes::Create();
}

TKvSAXReader::~TKvSAXReader() { FEmptyAttributes->Free(); }

HRESULT TKvSAXReader::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvSAXXMLReader, IKvSAXLocator>(this, AIID, AObj)) return S_OK;
  return TKvObject::QueryInterface(AIID, AObj);
}

Integer TKvSAXReader::GetPosition() { return FParser ? FParser->Position() : -1; }
// After a premature end the parser stands at the end of the input, which says little, so the start
// of the construct being read is given instead. That answer survives the parser and holds until
// the next parse; otherwise there is -1 once no parser exists.
Integer TKvSAXReader::GetLineNr() { return FUnexpectedEOF ? FLineNr : FParser ? FParser->LineNr()
                                                                              : -1; }
Integer TKvSAXReader::GetColNr() { return FUnexpectedEOF ? FColNr : FParser ? FParser->ColNr()
                                                                            : -1; }

void TKvSAXReader::RunParse(TStream* AStream, bool AReadBOM, Word ACodePage) {
  FUnexpectedEOF = false;
  // The parser does not own AStream: the caller keeps it and must let it live until this returns.
  // FParser is set back to nil on both ways out, as the position methods test it.
  FParser = CreateParser(AStream, false, AReadBOM, ACodePage);
  try {
    InternalParse();
  } catch (...) {
    FParser->Free();
    FParser = nullptr;
    throw;
  }
  FParser->Free();
  FParser = nullptr;
}

namespace {
struct TStreamFree {
  void operator()(TStream* AStream) const { AStream->Free(); }
};
using TOwnedStream = std::unique_ptr<TStream, TStreamFree>;
}  // namespace

void TKvSAXReader::ParseStream(TStream* AStream, Word AStreamCodePage, const String& APublicID) {
  FPublicID = APublicID;
  RunParse(AStream, false, AStreamCodePage);
}

void TKvSAXReader::ParseFile(const String& AFileName, Word AMode, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(New<TFileStream>(AFileName, AMode));
  // A file is the one source whose byte order mark is looked for. With 0 as the page, a file
  // without a mark is read by its declaration.
  RunParse(LStream.get(), true, 0);
}

void TKvSAXReader::ParseBuffer(const void* ABuffer, Cardinal ABufSize, Word ABufCodePage, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(TKvMemoryStream::WrapBuffer(const_cast<void*>(ABuffer), ABufSize));
  RunParse(LStream.get(), false, ABufCodePage);
}

void TKvSAXReader::Parse(const String& AXML, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(TKvStringStream::CreateEx(AXML));
  // The text is UTF-16 already, so the page is fixed and an encoding named in its declaration does
  // not change how it is read.
  RunParse(LStream.get(), false, 1200);
}

void TKvSAXReader::Parse(const AnsiString& AXML, Word ACodePage, const String& APublicID) {
  FPublicID = APublicID;
  TOwnedStream LStream(TKvStringStream::CreateEx(AXML, ACodePage));
  RunParse(LStream.get(), false, ACodePage);
}

// ---------------------------------------------------------------------------
// XML reader

namespace {
const TKvTextParserCharSet cAttrNameStop{'=', ':', '>', '<'};
// The colon is missing here, so only the first run of colons splits an attribute's name: "a:b:c"
// has prefix "a" and local name "b:c". Blanks stop neither set, which is why the selected names
// are trimmed.
const TKvTextParserCharSet cAttrLocalStop{'=', '>', '<'};
const TKvTextParserCharSet cValueStart{'\'', '"', '>', '<'};
}  // namespace

TKvSAXXMLReader::TKvSAXXMLReader() {
  FNamespaceList = new TKvSAXNamespaceList(this);
  FAttributes = TKvSAXXMAttributes::Create();
}
TKvSAXXMLReader::~TKvSAXXMLReader() {
  FAttributes->Free();
  delete FNamespaceList;
}

namespace {
// Trim in place: units <= ' ' off both ends.
void TrimInPlace(String& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && KvXMLIsBlank(AText[b])) ++b;
  while (e > b && KvXMLIsBlank(AText[e - 1])) --e;
  // The tail goes first, while e still counts from the original start. For text of blanks only, b
  // reaches the size, and the second erase empties it.
  if (e < AText.size()) AText.erase(e);
  if (b > 0) AText.erase(0, b);
}
}  // namespace

TKvTextParser* TKvSAXXMLReader::CreateParser(TStream* AStream, bool AStreamOwner, bool AReadBOM,
                                             Word AStreamCodePage) {
  // The same object is returned to become FParser; FXParser is only the typed view of it, and
  // RunParse frees it once through FParser.
  FXParser = TKvXMLParser::Create(AStream, AStreamOwner, AReadBOM, AStreamCodePage);
  FDocumentCodePage = FXParser->DocumentCodePage();
  return FXParser;
}

// Notes where a construct begins, before any of it is consumed, for errors about unclosed elements
// and for the position reported after a premature end.
void TKvSAXXMLReader::StartConstruct() {
  FLineNr = FXParser->LineNr();
  FColNr = FXParser->ColNr();
}

String TKvSAXXMLReader::Text(bool AClear) { return FXParser->SelectedW(tpMarkPos1, tpCurPos, AClear); }

void TKvSAXXMLReader::InternalParse() {
  // Both handler checks stand before the try, so a missing handler is thrown to the caller without
  // a FatalError call.
  if (!FContentHandler) throw EKvXMLParseError(String(_cKvXMLNoContentHandler), 10);
  if (!FErrorHandler) throw EKvXMLParseError(String(_cKvXMLNoErrorHandler), 11);
  // Bindings a failed parse left behind must not resolve names of this one.
  FNamespaceList->Clear();
  // Only the count is reset. The entries of FOpen stay and lend their string storage to the
  // elements of this parse.
  FOpenCount = 0;
  TKvXMLParser& p = *FXParser;
  try {
    Integer LDepth = 0;
    p.SkipWhile(sopUnEq, p.FLt);
    FContentHandler->StartDocument();
    // The prolog: comments, a document type and processing instructions, until a "<" that opens
    // something else. Text between them is passed over, as each round ends by skipping to the next
    // "<".
    while (!p.Eof()) {
      Char n = p.PeekMarkup();
      if (KvXMLIsBlank(n)) {
        p.NextChar();
      } else if (n == u'!') {
        p.NextChar();
        if (p.PeekMarkup() == u'-')
          ParseComment();
        else
          ParseDTD();
      } else if (n == u'?') {
        ParseProcessingInstruction();
      } else
        break;
      p.SkipWhile(sopUnEq, p.FLt);
    }
    p.SkipBlanks();
    // Also fails at the end of the input, so a document without any element is refused here.
    p.CheckCurrChar(p.FLt, true);
    bool LRootSeen = false;
    while (!p.Eof()) {
      // Once the first root has closed, other rules hold. Blanks are dropped without a call, and
      // text or a second element is an error if FCheckSingleRootElm is set and is otherwise
      // reported like any other content.
      if (LDepth == 0 && LRootSeen) {
        p.SkipBlanks();
        if (p.Eof()) break;
        if (p.CurrCharW() != u'<') {
          if (FCheckSingleRootElm) throw EKvXMLParseError(String(_cKvXMLInvalidTextAtRoot), 12);
          ParseCharacters();
          continue;
        }
        Char n = p.PeekChar();
        if (n == u'!' || n == u'?') n = p.PeekMarkup();
        if (n == u'!') {
          p.NextChar();
          if (p.PeekMarkup() == u'-')
            ParseComment();
          else
            ParseCDATA();
        } else if (n == u'?')
          ParseProcessingInstruction();
        else if (FCheckSingleRootElm)
          throw EKvXMLParseError(String(_cKvXMLMultipleRoot), 9);
        else
          ParseElement(LDepth);
        continue;
      }
      if (p.CurrCharW() == u'<') {
        Char n = p.PeekChar();
        // Only markup needs the exact look: a name's first character is
        // neither of these.
        if (n == u'!' || n == u'?') n = p.PeekMarkup();
        if (n == u'!') {
          p.NextChar();
          if (p.PeekMarkup() == u'-')
            ParseComment();
          else
            ParseCDATA();
        } else if (n == u'?')
          ParseProcessingInstruction();
        else {
          ParseElement(LDepth);
          LRootSeen = true;
        }
      } else
        ParseCharacters();
    }
    // An element still open at the end is an error.
    if (FOpenCount > 0)
      throw EKvXMLParseError(_cKvXMLELMNotClosed, {FOpen[FOpenCount - 1].LineNr, FOpen[FOpenCount - 1].ColNr}, 8);
    FContentHandler->EndDocument();
  } catch (const Exception& E) {
    // Set before FatalError, so that a handler asking for line and column already gets the start
    // of the unfinished construct. The exception then goes on, and RunParse frees the parser.
    FUnexpectedEOF = dynamic_cast<const EKvTextParserEOF*>(&E) != nullptr;
    FErrorHandler->FatalError(this, E.Message());
    throw;
  }
}

void TKvSAXXMLReader::ParseProcessingInstruction() {
  TKvXMLParser& p = *FXParser;
  StartConstruct();
  p.CheckCurrChar(p.FLt, true);
  p.NextChar();
  p.NextChar();
  p.SetMark(tpMarkPos1);
  while (!p.Eof() && !KvXMLEndsTarget(p.CurrCharW())) p.Next();
  String LTarget = Text(true);
  String LData;
  bool LClosed = false;
  if (!p.Eof() && p.CurrCharW() == u' ') {
    p.SkipWhile(sopEq, p.FSpace);
    p.SetMark(tpMarkPos1);
    p.SkipWhile(sopUnEq, p.FQuest);
    LData = Text(true);
    // Only for the declaration is the unit after "?" examined. If it is ">", the cursor already
    // stands on it, and the skip near the end of the method has nothing left to pass.
    if (!p.Eof() && SameText(LTarget, u"xml")) {
      p.Next();
      LClosed = !p.Eof() && p.CurrCharW() == u'>';
    }
  } else
    while (!p.Eof() && KvXMLEndsTarget(p.CurrCharW())) p.Next();
  CheckNoNul(LTarget);
  CheckNoNul(LData);
  // The declaration's data ends at "?>": a "?" inside it is no end.
  if (SameText(LTarget, u"xml")) {
    p.CheckEOF();
    if (!LClosed)
      throw EKvXMLParseError(_cKvXMLInvalidDeclaration, {LTarget + (LData.empty() ? String() : u" " + LData)}, 2);
    KvCheckXMLDeclaration(LTarget, LData);
  }
  FContentHandler->ProcessingInstruction(LTarget, LData);
  p.SkipWhile(sopUnEq, p.FGt);
  p.NextChar();
}

void TKvSAXXMLReader::ParseComment() {
  TKvXMLParser& p = *FXParser;
  StartConstruct();
  // The prolog and the content loop arrive on "!" after stepping off the "<"; either position is
  // accepted.
  if (p.CheckCurrChar(p.FLt, false)) p.NextChar();
  p.CheckCurrChar(p.FExcl, true);
  p.SkipChars(3);
  p.SetMark(tpMarkPos1);
  // Stops at every "-" and looks ahead for the full end mark. In "a-b-->" the first "-" is
  // followed by "b", so the scan goes on; at the second the mark fits and the text is "a-b".
  for (;;) {
    p.SkipWhile(sopUnEq, p.FLine);
    if (p.Eof() || p.PeekString(cKvXMLCommentEnd.Size()) == cKvXMLCommentEnd.Units()) break;
    p.Next();
  }
  String LText = Text(true);
  CheckNoNul(LText);
  if (FLexicalHandler) FLexicalHandler->Comment(LText);
  p.SkipWhile(sopUnEq, p.FGt);
  p.Next();
}

void TKvSAXXMLReader::ParseDTD() {
  TKvXMLParser& p = *FXParser;
  StartConstruct();
  if (p.CheckCurrChar(p.FLt, false)) p.NextChar();
  p.CheckCurrChar(p.FExcl, true);
  p.NextChar();
  p.SetMark(tpMarkPos1);
  p.SkipWhile(sopUnEq, p.FSpace);
  String LWord = Text(true);
  // The comparison is exact, so the word must be in capitals and be followed by a space.
  if (LWord != u"DOCTYPE") throw EKvXMLParseError(_cKvXMLDOCTypeExpected, {LWord}, 5);
  if (FLexicalHandler) FLexicalHandler->StartDTD();
  // Only skipped: no entity is declared and nothing outside the input opened.
  Integer LLevel = 1;
  // The count starts at 1 for the "<" already passed. For "<!DOCTYPE a [<!ELEMENT a ANY>]>" it
  // goes 2, 1, 0 and ends on the last ">", where the skip below stops at once.
  do {
    p.NextChar();
    Char c = p.Eof() ? 0 : p.CurrCharW();
    if (c == u'<')
      ++LLevel;
    else if (c == u'>')
      --LLevel;
  } while (LLevel > 0 && !p.Eof());
  if (FLexicalHandler) FLexicalHandler->EndDTD();
  p.SkipWhile(sopUnEq, p.FGt);
  p.NextChar();
}

void TKvSAXXMLReader::ParseCDATA() {
  TKvXMLParser& p = *FXParser;
  StartConstruct();
  // Unlike ParseComment, this needs the caller to have stepped off the "<" already.
  p.CheckCurrChar(p.FExcl, true);
  p.SetMark(tpMarkPos1);
  // Seven steps from the "!" put the cursor on the eighth and last unit of "![CDATA[". The
  // selection runs to tpPeekPos to take that unit in, and the next step moves on to the content.
  for (int i = 0; i < 7; ++i) p.Next();
  String LHead = p.SelectedW(tpMarkPos1, tpPeekPos, true);
  if (LHead != cKvXMLCDATAStart.Units().substr(1)) throw EKvXMLParseError(_cKvXMLCDATAExpected, {LHead}, 6);
  if (FLexicalHandler) FLexicalHandler->StartCDATA();
  p.Next();
  p.SetMark(tpMarkPos1);
  // In "a]]]>" the first "]" does not start the end mark, so it is stepped over and belongs to the
  // data, which is "a]".
  for (;;) {
    p.SkipWhile(sopUnEq, p.FBracketCA);
    if (p.Eof() || p.PeekString(cKvXMLCDATAEnd.Size()) == cKvXMLCDATAEnd.Units()) break;
    p.Next();
  }
  String LData = Text(true);
  CheckNoNul(LData);
  // Blank or empty sections are reported here too, never as ignorable whitespace.
  FContentHandler->Characters(LData);
  if (FLexicalHandler) FLexicalHandler->EndCDATA();
  p.SkipWhile(sopUnEq, p.FGt);
  p.Next();
}

void TKvSAXXMLReader::ParseCharacters() {
  TKvXMLParser& p = *FXParser;
  StartConstruct();
  p.SetMark(tpMarkPos1);
  bool LBlank = true;
  // Takes at least one unit, so the content loop always advances. LBlank tells of the last unit
  // passed, and the loop stops at the first that is not blank; if it is still true at the "<", the
  // whole run was blank.
  do {
    LBlank = KvXMLIsBlank(p.CurrCharW());
    p.Next();
  } while (LBlank && !p.Eof() && p.CurrCharW() != u'<');
  p.SkipWhile(sopUnEq, p.FLt);
  // Blanks after the root are dropped before this method is called, so with a single root, text
  // that reaches the end lies inside an open element. Without that check the text is delivered,
  // and an open element is found when the content loop ends.
  if (p.Eof() && FCheckSingleRootElm) throw EKvTextParserEOF(String(_SUnexpectedEOF));
  String& LText = FText;
  p.SelectedW(LText, tpMarkPos1, tpCurPos, true);
  CheckNoNul(LText);
  if (LBlank)
    FContentHandler->IgnorableWhitespace(LText);
  else
    FContentHandler->Characters(LText);
  p.ClearMark(tpMarkPos2);
  p.ClearMark(tpMarkPos3);
}

// Handles a start tag, an end tag or an empty element in one call. Between calls ADepth equals
// FOpenCount: a start tag raises both, an end tag lowers both, and an empty element raises and
// lowers only ADepth. The namespace list is keyed by the same depth, so RemoveLevel must run
// before ADepth goes down.
void TKvSAXXMLReader::ParseElement(Integer& ADepth) {
  TKvXMLParser& p = *FXParser;
  StartConstruct();
  const Integer LLine = FLineNr, LCol = FColNr;
  auto LNotClosed = [&]() { return EKvXMLParseError(_cKvXMLELMNotClosed, {LLine, LCol}, 8); };
  p.CheckCurrChar(p.FLt, true);
  p.NextChar();
  bool LEndTag = p.CheckCurrChar(p.FSlash, false);
  if (LEndTag) p.Next();
  if (p.Eof()) throw LNotClosed();
  p.CheckValidNameStartChar();
  // Both marks start together; if a colon follows, tpMarkPos1 moves on to the local part while
  // tpMarkPos2 keeps the start of the full name.
  p.SetMark(tpMarkPos1);
  p.SetMark(tpMarkPos2);
  p.SkipName<':', '<', '>', '/'>();
  if (p.Eof() || p.CurrCharW() == u'<') throw LNotClosed();
  // The names go into buffers of the reader, which keep their storage.
  String& LPrefixBuffer = FPrefix;
  String& LLocalName = FLocalName;
  String& LQName = FQName;
  const bool LPrefixed = p.CurrCharW() == u':';
  if (LPrefixed) {
    p.SetMark(tpMarkPos3);
    p.NextChar();
    p.CheckValidNameStartChar();
    p.SetMark(tpMarkPos1);
    p.SkipName<'>', '/'>();
  }
  if (LEndTag && FOpenCount > 0 && p.SelectedIs(FOpen[FOpenCount - 1].QName)) {
    // The open element's own names and URI: the bindings in scope are the
    // ones its start tag saw.
    p.ClearMark(tpMarkPos1);
    p.ClearMark(tpMarkPos2);
    p.ClearMark(tpMarkPos3);
    p.SkipBlanks();
    if (p.Eof()) throw LNotClosed();
    const TOpenElement& LOpen = FOpen[FOpenCount - 1];
    p.CheckCurrChar(p.FGt, true);
    FContentHandler->EndElement(*LOpen.URI, LOpen.LocalName, LOpen.QName);
    // Comes after the handler call because LOpen.URI points at a string that came from the
    // namespace list, and the element's own bindings go with its level.
    FNamespaceList->RemoveLevel(ADepth);
    --ADepth;
    --FOpenCount;
  } else if (LEndTag) {
    const StringView LPrefix = p.SelectName(LQName, LLocalName, LPrefixBuffer, LPrefixed);
    p.SkipBlanks();
    if (p.Eof()) throw LNotClosed();
    const String& LURI = FNamespaceList->URIOf(LPrefix);
    p.CheckCurrChar(p.FGt, true);
    // SelectedIs also says no when it cannot tell, so matching names beyond ASCII arrive here and
    // are compared as converted text. An end tag with nothing open fails as well, with an empty
    // expected name.
    if (FOpenCount == 0 || FOpen[FOpenCount - 1].QName != LQName)
      throw EKvXMLParseError(_cKvXMLNotWellFormed, {FOpenCount ? FOpen[FOpenCount - 1].QName : String(), LQName}, 2);
    FContentHandler->EndElement(LURI, LLocalName, LQName);
    FNamespaceList->RemoveLevel(ADepth);
    --ADepth;
    --FOpenCount;
  } else {
    const StringView LPrefix = p.SelectName(LQName, LLocalName, LPrefixBuffer, LPrefixed);
    p.SkipBlanks();
    if (p.Eof()) throw LNotClosed();
    ++ADepth;
    // Tested before the attributes are read and before any handler call, so no handler sees an
    // element deeper than the limit.
    if (ADepth > cKvXMLMaxDepth) throw EKvXMLParseError(_cKvXMLMaxDepth, {cKvXMLMaxDepth}, 13);
    TKvSAXXMAttributes* LAttributes = FEmptyAttributes;
    Char c = p.CurrCharW();
    if (c != u'/' && c != u'>') {
      FAttributes->Clear();
      ParseAtrributes(FAttributes, ADepth);
      LAttributes = FAttributes;
    }
    if (p.Eof()) throw LNotClosed();
    c = p.CurrCharW();
    // Looked up after the attributes: a declaration on the element applies
    // to its own name.
    const String& LURI = FNamespaceList->URIOf(LPrefix);
    // Names and values are checked before StartElement, so a refused tag reaches no handler.
    CheckNoNul(LQName);
    for (PKvSAXXMAttribute a = LAttributes->FirstAttribute(); a; a = a->Next) {
      CheckNoNul(a->QName);
      CheckNoNul(a->Value);
    }
    FContentHandler->StartElement(LURI, LLocalName, LQName, LAttributes);
    // The records are recycled as soon as the call returns; a handler that needs an attribute
    // later must copy it.
    if (LAttributes == FAttributes) FAttributes->Clear();
    if (c == u'/') {
      // An empty element gives the same pair of calls as a start and an end tag. It needs no FOpen
      // entry, since nothing can come between the two.
      FContentHandler->EndElement(LURI, LLocalName, LQName);
      FNamespaceList->RemoveLevel(ADepth);
      --ADepth;
    } else {
      // FOpen grows only past its deepest level so far; below that, an old entry is filled again.
      if (FOpenCount == FOpen.size()) FOpen.emplace_back();
      TOpenElement& LOpen = FOpen[FOpenCount++];
      // The buffers are read anew for the next name.
      LOpen.QName.swap(LQName);
      LOpen.LocalName.swap(LLocalName);
      // A pointer, not a copy, so the string has to stay at its address while inner elements add
      // and remove bindings, until this element's own level is removed.
      LOpen.URI = &LURI;
      LOpen.LineNr = LLine;
      LOpen.ColNr = LCol;
    }
  }
  if (p.Eof() || p.CurrCharW() != u'>') p.SkipWhile(sopUnEq, p.FGt);
  if (p.Eof()) throw LNotClosed();
  if (ADepth == 0)
    p.NextChar();
  else
    p.Next();
}

// Reads attributes until ">", "/" or the end of the input, entered with the first unit of a name
// current. Namespace declarations are bound at ADepth as they are met and are also kept in AList
// as attributes. The caller clears AList beforehand and deals with the unit it stops on.
void TKvSAXXMLReader::ParseAtrributes(TKvSAXXMAttributes* AList, Integer ADepth) {
  TKvXMLParser& p = *FXParser;
  auto LNotClosed = [&]() { return EKvXMLParseError(_cKvXMLELMNotClosed, {FLineNr, FColNr}, 8); };
  auto LMissing = []() { return EKvXMLParseError(String(_cKvXMLMissingAttribute), 7); };
  String& LPrefix = FAttrPrefix;
  String& LLocalName = FAttrLocalName;
  String& LQName = FAttrQName;
  String& LValue = FAttrValue;
  do {
    p.SetMark(tpMarkPos1);
    p.SetMark(tpMarkPos2);
    p.SkipWhileInSet(sopNotIn, cAttrNameStop);
    if (p.Eof()) throw LNotClosed();
    Char c = p.CurrCharW();
    // A tag bracket before any "=" means that a name stands without a value.
    if (c == u'<' || c == u'>') throw LMissing();
    LPrefix.clear();
    if (c == u':') {
      p.SelectedW(LPrefix, tpMarkPos1, tpCurPos, false);
      TrimInPlace(LPrefix);
      while (p.CheckCurrChar(p.FColon, false)) p.Next();
      p.SetMark(tpMarkPos1);
      p.SkipWhileInSet(sopNotIn, cAttrLocalStop);
      if (p.Eof()) throw LNotClosed();
      c = p.CurrCharW();
      if (c == u'<' || c == u'>') throw LMissing();
      p.SelectedW(LLocalName, tpMarkPos1, tpCurPos, true);
      TrimInPlace(LLocalName);
      p.SelectedW(LQName, tpMarkPos2, tpCurPos, true);
      TrimInPlace(LQName);
    } else {
      p.SelectedW(LLocalName, tpMarkPos1, tpCurPos, true);
      TrimInPlace(LLocalName);
      // Without a prefix the two names are the same, so one conversion serves both.
      LQName = LLocalName;
      p.ClearMark(tpMarkPos2);
    }
    p.SkipWhileInSet(sopNotIn, cValueStart);
    if (p.Eof()) throw LNotClosed();
    c = p.CurrCharW();
    if (c == u'<' || c == u'>') throw LMissing();
    // The value ends at the kind of quote that opened it, so "it's" in double quotes keeps its
    // apostrophe. An empty value stops at once and gives an empty selection.
    const void* LQuote = c == u'"' ? p.FQuote : p.FApos;
    p.Next();
    p.SetMark(tpMarkPos1);
    p.SkipWhile(sopUnEq, LQuote);
    if (p.Eof()) throw LNotClosed();
    p.SelectedW(LValue, tpMarkPos1, tpCurPos, true);
    static const String LNoURI;
    // The buffers go to the record by exchange; its strings are read from there.
    if (KvXMLIsXmlns(LQName.data(), LQName.size())) {
      // xmlns="u" binds the empty prefix to "u". In the next branch xmlns:a="u" has prefix "xmlns"
      // and local name "a", so it binds "a". Both records get an empty URI.
      PKvSAXXMAttribute r = AList->AddSwap(LLocalName, LQName, LNoURI, LValue);
      FNamespaceList->AddURI(ADepth, String(), r->Value);
    } else if (KvXMLIsXmlns(LPrefix.data(), LPrefix.size())) {
      PKvSAXXMAttribute r = AList->AddSwap(LLocalName, LQName, LNoURI, LValue);
      FNamespaceList->AddURI(ADepth, r->LocalName, r->Value);
    } else
      AList->AddSwap(LLocalName, LQName, FNamespaceList->URIOf(LPrefix), LValue);
    // Passes the closing quote, on which the value's skip stopped, and the blanks after it, so
    // that the loop condition sees the next name or the tag's end.
    while (!p.Eof()) {
      c = p.CurrCharW();
      if (!KvXMLIsQuote(c) && !KvXMLIsBlank(c)) break;
      p.Next();
    }
  } while (!p.Eof() && p.CurrCharW() != u'>' && p.CurrCharW() != u'/');
}

KV_EXCEPTION_DEFINITION(EKvXMLException, u"uKvSAX")
KV_EXCEPTION_DEFINITION(EKvXMLParseError, u"uKvSAX")

}  // namespace Korvane
