/*
 * Turns values into the text forms of XML and XML Schema and reads them back. Escaping and
 * decoding come first, as templated walks over UTF-16 or ANSI units, with a faster decoder beside
 * them for UTF-16. The public functions for single types are mostly thin wrappers around shared
 * templates for integers, floats and dates; their Variant overloads sort by the kind of value
 * first and use the same parsers for text. KvVariantToXML, KvValToXML, KvXMLToVariant and
 * KvXMLToValue choose among them by run-time type. Numeric and date readers report bad text by an
 * exception, and their Def forms return a default instead.
 */
#include "uKvXMLUtils.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "uKvRTTI.h"
#include "uKvSerializer.h"
#include "uKvTypes.h"
#include "uKvXMLUtils_Entities.h"
#include "uKvXSTypes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Korvane {

namespace {

// Stands in for what XML cannot hold: control characters when writing, impossible code points when
// reading.
constexpr char16_t cReplacementChar = 0xFFFD;

// One left-to-right pass over the units of a text. AEmitRun(from, to) copies
// an unchanged run, AEmitText(ascii) appends a replacement, AEmitFFFD the
// stand-in for a control character.
template <class TUnit, class TRun, class TText, class TFFFD>
void EscapeUnits(const TUnit* AValue, size_t ACount, bool AEscapeApos, bool AEscapeQuote, TRun AEmitRun,
                 TText AEmitText, TFFFD AEmitFFFD) {
  // Units before LRunStart are already out; those from there up to i are unchanged and still
  // waiting. For "a<b" the calls are run [0,1), "&lt;", run [2,3).
  size_t LRunStart = 0;
  for (size_t i = 0; i < ACount; ++i) {
    // Without the unsigned step an ANSI byte from 0x80 up would be negative where char is signed
    // and turn into a huge number. This way it stays within 0x80 to 0xFF and passes through
    // unchanged.
    const unsigned u = static_cast<std::make_unsigned_t<TUnit>>(AValue[i]);
    const char* LReplacement = nullptr;
    bool LFFFD = false;
    switch (u) {
      case '<': LReplacement = "&lt;"; break;
      case '>': LReplacement = "&gt;"; break;
      case '&': LReplacement = "&amp;"; break;
      case '"':
        if (AEscapeQuote) LReplacement = "&quot;";
        break;
      case '\'':
        if (AEscapeApos) LReplacement = "&apos;";
        break;
      // Tab, line feed and carriage return go out as references because an XML parser turns the
      // bare characters into spaces in attribute values, and a bare carriage return into a line
      // feed in text.
      case '\t': LReplacement = "&#9;"; break;
      case '\n': LReplacement = "&#10;"; break;
      case '\r': LReplacement = "&#13;"; break;
      // The empty replacement is not the same as none: the unit ends the run, as others do, but
      // nothing is written for it, so a zero character vanishes from the text.
      case 0: LReplacement = ""; break;
      // Not characters of XML either (UTF-16 units only).
      case 0xFFFE:
      case 0xFFFF: LFFFD = true; break;
      default:
        // The controls that are left; zero, tab, line feed and carriage return were taken by the
        // cases above.
        if (u < 0x20) LFFFD = true;
        break;
    }
    if (!LReplacement && !LFFFD) continue;
    if (i > LRunStart) AEmitRun(LRunStart, i);
    if (LFFFD)
      AEmitFFFD();
    else if (*LReplacement)
      AEmitText(LReplacement);
    // The next run starts behind the replaced unit, whether or not something was written for it.
    LRunStart = i + 1;
  }
  // What follows the last replaced unit, or the whole text if there was none.
  if (ACount > LRunStart) AEmitRun(LRunStart, ACount);
}

void AppendAscii(String& AResult, const char* AText) {
  while (*AText) AResult.push_back(static_cast<Char>(*AText++));
}

bool IsHexDigit(unsigned c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code point of the character reference whose text after "&#" is
// [AFrom, ATo); U+FFFD for one outside 0..U+10FFFF or a surrogate.
template <class TUnit>
char32_t CharRefValue(const TUnit* AFrom, const TUnit* ATo) {
  // Builds the message only on failure. The text it quotes is the part behind "&#", with its sign
  // or "x".
  auto LRaise = [&]() {
    String LText;
    for (const TUnit* p = AFrom; p != ATo; ++p) LText.push_back(static_cast<Char>(static_cast<std::make_unsigned_t<TUnit>>(*p)));
    throw EConvertError(Format(u"'%s' is not a valid integer value", {LText}));
  };
  const TUnit* p = AFrom;
  // A sign is taken for decimal references only; in "&#x-5;" the minus is no hex digit and raises.
  bool LHex = p != ATo && (*p == 'x' || *p == 'X');
  bool LNegative = false;
  if (LHex)
    ++p;
  else if (p != ATo && (*p == '+' || *p == '-')) {
    LNegative = *p == '-';
    ++p;
  }
  // Nothing is left to read, as in "&#;", "&#x;" or "&#-;".
  if (p == ATo) LRaise();
  uint64_t LValue = 0;
  for (; p != ATo; ++p) {
    const unsigned c = static_cast<std::make_unsigned_t<TUnit>>(*p);
    unsigned LDigit;
    if (c >= '0' && c <= '9')
      LDigit = c - '0';
    else if (LHex && IsHexDigit(c))
      LDigit = (c | 0x20) - 'a' + 10;
    else
      LRaise();
    // Digits keep counting past the limit so that a long number is still
    // checked to the end; the value saturates.
    if (LValue <= 0x10FFFF) LValue = LValue * (LHex ? 16 : 10) + LDigit;
  }
  // Minus zero still counts as zero. Any other negative number gives U+FFFD and does not raise, as
  // its digits were well formed.
  if (LNegative && LValue != 0) return cReplacementChar;
  if (LValue > 0x10FFFF || (LValue >= 0xD800 && LValue <= 0xDFFF)) return cReplacementChar;
  return static_cast<char32_t>(LValue);
}

void AppendCodePoint(String& AResult, char32_t ACodePoint) {
  if (ACodePoint < 0x10000) {
    AResult.push_back(static_cast<Char>(ACodePoint));
  } else {
    // The surrogate pair of a character beyond the 16-bit range. U+1D11E less 0x10000 is 0xD11E;
    // its upper bits 0x34 give 0xD834, its lower ten bits 0x11E give 0xDD1E.
    ACodePoint -= 0x10000;
    AResult.push_back(static_cast<Char>(0xD800 + (ACodePoint >> 10)));
    AResult.push_back(static_cast<Char>(0xDC00 + (ACodePoint & 0x3FF)));
  }
}

// The walk shared by both decoders. ANamed(from, to, out) appends the
// character of the named reference [from, to) and answers true, or answers
// false to keep the reference unchanged; ACharRef(codepoint) appends a
// character reference's character; ARun(from, to) copies units unchanged.
template <class TUnit, class TRun, class TCharRef, class TNamed>
void DecodeUnits(const TUnit* AValue, size_t ACount, TRun ARun, TCharRef ACharRef, TNamed ANamed) {
  size_t i = 0;
  size_t LRunStart = 0;
  while (i < ACount) {
    if (AValue[i] != '&') {
      ++i;
      continue;
    }
    // Looks for the ";" but gives up at a space, "&" or "<", so that in "a & b;" the lone "&" does
    // not swallow the text up to the semicolon.
    size_t LEnd = i + 1;
    while (LEnd < ACount && AValue[LEnd] != ';' && AValue[LEnd] != ' ' && AValue[LEnd] != '&' &&
           AValue[LEnd] != '<')
      ++LEnd;
    if (LEnd >= ACount || AValue[LEnd] != ';') {
      // Not a reference: it stays, and the walk resumes where it broke off.
      i = LEnd;
      continue;
    }
    const TUnit* LName = AValue + i + 1;
    const TUnit* LNameEnd = AValue + LEnd;
    if (LName != LNameEnd && *LName == '#') {
      // Read before anything is emitted for this reference; malformed digits leave by the
      // exception from here.
      char32_t LChar = CharRefValue(LName + 1, LNameEnd);
      if (i > LRunStart) ARun(LRunStart, i);
      ACharRef(LChar);
      i = LEnd + 1;
      LRunStart = i;
      continue;
    }
    if (i > LRunStart) ARun(LRunStart, i);
    if (ANamed(LName, LNameEnd)) {
      i = LEnd + 1;
      LRunStart = i;
    } else {
      // For an unknown name the run begins again at the "&", so the reference goes out unchanged
      // together with the text behind it.
      LRunStart = i;
      i = LEnd + 1;
    }
  }
  if (ACount > LRunStart) ARun(LRunStart, ACount);
}

// Compares a counted name with a zero-terminated one. Both have to end together: for "amp", the
// names "am" and "ampx" fail, and the test for 0 keeps the loop from reading past the terminator.
bool NameIs(const char* AFrom, const char* ATo, const char* AName) {
  for (; AFrom != ATo; ++AFrom, ++AName)
    if (*AName == 0 || *AFrom != *AName) return false;
  return *AName == 0;
}

}  // namespace

void KvStrToXML(const Char* AValue, Integer ACount, TKvStringStream* AStream, bool AEscapeApos,
                bool AEscapeQuote) {
  // A null text or a count of zero or less writes nothing, and it returns before the stream is
  // checked, so the stream matters only when there is text.
  if (!AValue || ACount <= 0) return;
  Assert(AStream != nullptr);
  EscapeUnits(
      AValue, static_cast<size_t>(ACount), AEscapeApos, AEscapeQuote,
      [&](size_t AFrom, size_t ATo) {
        // WriteBuffer counts bytes, so the run's length in units is multiplied by the unit size.
        AStream->WriteBuffer(AValue + AFrom, static_cast<Int64>((ATo - AFrom) * sizeof(Char)));
      },
      [&](const char* AText) {
        String LText;
        AppendAscii(LText, AText);
        AStream->Write(LText);
      },
      [&]() { AStream->Write(String(1, cReplacementChar)); });
}

namespace {

// Whether any of the ACount units at AValue is one EscapeUnits replaces:
// most values (names, URIs, numbers) have none and are taken as they are.
bool AnyToEscape(const Char* AValue, size_t ACount, bool AEscapeApos, bool AEscapeQuote) {
  // The tests below must cover every unit that EscapeUnits replaces. KvStrToXML returns the text
  // untouched when this answers false, so a unit forgotten here would reach the output unescaped.
  size_t i = 0;
#if defined(__SSE2__)
  // Eight units a step: controls (0 to 0x1F), the markup characters asked
  // for, and U+FFFE and U+FFFF, compared without sign.
  const __m128i LControl = _mm_set1_epi16(0x1F);
  const __m128i LOne = _mm_set1_epi16(1);
  const __m128i LAll = _mm_set1_epi16(-1);
  const __m128i LLt = _mm_set1_epi16(u'<'), LGt = _mm_set1_epi16(u'>'), LAmp = _mm_set1_epi16(u'&');
  // Each flag off compares with the '<' already compared.
  const __m128i LQuote = _mm_set1_epi16(AEscapeQuote ? u'"' : u'<');
  const __m128i LApos = _mm_set1_epi16(AEscapeApos ? u'\'' : u'<');
  for (; i + 8 <= ACount; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AValue + i));
    // The subtraction stops at zero, so 0 to 0x1F give 0 and 0x20 gives 1: a result of zero marks
    // a control character.
    __m128i m = _mm_cmpeq_epi16(_mm_subs_epu16(a, LControl), _mm_setzero_si128());
    // The addition stops at 0xFFFF, so 0xFFFE and 0xFFFF both end there and no other unit does;
    // one comparison finds the two.
    m = _mm_or_si128(m, _mm_cmpeq_epi16(_mm_adds_epu16(a, LOne), LAll));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi16(a, LLt), _mm_cmpeq_epi16(a, LGt)));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi16(a, LAmp), _mm_cmpeq_epi16(a, LQuote)));
    m = _mm_or_si128(m, _mm_cmpeq_epi16(a, LApos));
    if (_mm_movemask_epi8(m)) return true;
  }
#endif
  // Takes the last units, fewer than eight, or the whole text without SSE2. Its condition has to
  // name the same units as the vector test, or the answer would depend on a character's position.
  for (; i < ACount; ++i) {
    const Char u = AValue[i];
    if (u < 0x20 || u == u'<' || u == u'>' || u == u'&' || u >= 0xFFFE || (AEscapeQuote && u == u'"') ||
        (AEscapeApos && u == u'\''))
      return true;
  }
  return false;
}

}  // namespace

String KvStrToXML(const String& AValue, bool AEscapeApos, bool AEscapeQuote) {
  String r;
  if (AValue.empty()) return r;
  if (!AnyToEscape(AValue.data(), AValue.size(), AEscapeApos, AEscapeQuote)) return AValue;
  // An eighth more than the text is a first guess that avoids growing for a few replacements; the
  // string grows by itself beyond it.
  r.reserve(AValue.size() + AValue.size() / 8);
  EscapeUnits(
      AValue.data(), AValue.size(), AEscapeApos, AEscapeQuote,
      [&](size_t AFrom, size_t ATo) { r.append(AValue, AFrom, ATo - AFrom); },
      [&](const char* AText) { AppendAscii(r, AText); }, [&]() { r.push_back(cReplacementChar); });
  return r;
}

AnsiString KvStrToXML(const AnsiString& AValue, bool AEscapeApos, bool AEscapeQuote) {
  std::string r;
  if (AValue.empty()) return AnsiString();
  const std::string& LBytes = AValue.Bytes();
  r.reserve(LBytes.size() + LBytes.size() / 8);
  // Here a control character is written as the reference &#65533;, which is U+FFFD in decimal,
  // because a single ANSI byte cannot be relied on to hold that character.
  EscapeUnits(
      LBytes.data(), LBytes.size(), AEscapeApos, AEscapeQuote,
      [&](size_t AFrom, size_t ATo) { r.append(LBytes, AFrom, ATo - AFrom); }, [&](const char* AText) { r += AText; },
      [&]() { r += "&#65533;"; });
  return AnsiString(std::move(r));
}

String KvXMLToStr(const String& AValue) { return KvXMLToStr(AValue.data(), AValue.size()); }

namespace {

// The first "&" in [p, e), or e.
inline const Char* FindReference(const Char* p, const Char* e) {
#if defined(__SSE2__)
  const __m128i LAmp = _mm_set1_epi16('&');
  // The mask has two bits for each 16-bit unit, hence the shift: a match in unit 3 sets bits 6 and
  // 7, and 6 >> 1 is 3. The loop needs eight units left, so the rest is searched one by one.
  for (; e - p >= 8; p += 8)
    if (const int m = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), LAmp)))
      return p + (std::countr_zero(static_cast<unsigned>(m)) >> 1);
#endif
  while (p < e && *p != '&') ++p;
  return p;
}

// The character of the named reference [AName, ANameEnd), 0 for none.
Char NamedReference(const Char* AName, const Char* ANameEnd) {
  const int LLength = static_cast<int>(ANameEnd - AName);
  // The five of XML first: most references of a text are among them.
  if (LLength == 2 && AName[1] == 't') {
    if (AName[0] == 'l') return '<';
    if (AName[0] == 'g') return '>';
  } else if (LLength == 3 && AName[0] == 'a' && AName[1] == 'm' && AName[2] == 'p') {
    return '&';
  }
  // "&;" and names longer than eight units end here, before a key is made from them.
  if (LLength == 0 || LLength > 8) return 0;
  const int LIndex = KvXMLEntityIndex(KvXMLEntityKey(AName, LLength));
  // Zero tells the caller that there is no such name, and the reference is then copied as it
  // stands.
  if (LIndex < 0) return 0;
  // Names that merely share a key (alpah and alpha) are not the name.
  const TKvXMLEntity& LEntity = cKvXMLEntities[LIndex];
  if (std::char_traits<char16_t>::length(LEntity.Name) != static_cast<size_t>(LLength) ||
      std::char_traits<char16_t>::compare(LEntity.Name, AName, LLength) != 0)
    return 0;
  return LEntity.Value;
}

}  // namespace

String KvXMLToStr(const Char* AUnits, size_t ACount) {
  const Char* p = AUnits;
  const Char* const e = AUnits + ACount;
  const Char* LNext = FindReference(p, e);
  // Most values hold no reference: one scan and one copy.
  if (LNext == e) return String(AUnits, ACount);
  // The walk of DecodeUnits, written straight into the result: a reference
  // takes at least three units and gives at most two, so the result is
  // never longer than the text.
  String r(ACount, Char(0));
  Char* d = r.data();
  auto Copy = [&](const Char* AFrom, const Char* ATo) {
    const size_t n = static_cast<size_t>(ATo - AFrom);
#if defined(__SSE2__)
    // The short runs between references, eight units a step: what is
    // written past the run lies in the result still (d never passes the
    // units read) and is written over next.
    if (n <= 32 && static_cast<size_t>(e - AFrom) >= ((n + 7) & ~size_t(7))) {
      // (n + 7) & ~7 rounds the run up to whole steps, 5 to 8 and 9 to 16. The condition asks for
      // that many units of source, so neither the loads nor the stores pass the end; close to the
      // end of the text memcpy takes over.
      for (size_t i = 0; i < n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(AFrom + i)));
      // Moves on by the true length and not by what was stored, so the surplus units are
      // overwritten by the next write.
      d += n;
      return;
    }
#endif
    std::memcpy(d, AFrom, n * sizeof(Char));
    d += n;
  };
  Copy(p, LNext);
  p = LNext;
  while (p < e) {
    // At an "&": a reference runs to the next ";" unless a space, "&" or
    // "<" breaks it, which leaves it as it stands.
    const Char* LEnd = p + 1;
    while (LEnd < e && *LEnd != ';' && *LEnd != ' ' && *LEnd != '&' && *LEnd != '<') ++LEnd;
    if (LEnd < e && *LEnd == ';') {
      const Char* LName = p + 1;
      if (LName != LEnd && *LName == '#') {
        // Raises for malformed digits, so one bad numeric reference fails the whole text, whereas
        // an unknown name is kept.
        char32_t c = CharRefValue(LName + 1, LEnd);
        if (c < 0x10000) {
          *d++ = static_cast<Char>(c);
        } else {
          c -= 0x10000;
          *d++ = static_cast<Char>(0xD800 + (c >> 10));
          *d++ = static_cast<Char>(0xDC00 + (c & 0x3FF));
        }
      } else if (const Char c = NamedReference(LName, LEnd)) {
        *d++ = c;
      } else {
        // An unknown name is copied with its "&" and ";", so "&foo;" comes out as "&foo;".
        Copy(p, LEnd + 1);
      }
      p = LEnd + 1;
    } else {
      // LEnd may be the next "&". Then FindReference returns p itself, the copy after it is empty,
      // and the loop goes on with that "&" as a new start.
      Copy(p, LEnd);
      p = LEnd;
    }
    LNext = FindReference(p, e);
    Copy(p, LNext);
    p = LNext;
  }
  // The string was made as long as the input and is now cut to what was written: "a&lt;b" starts
  // with six units and keeps three.
  r.resize(static_cast<size_t>(d - r.data()));
  return r;
}

AnsiString KvXMLToStr(const AnsiString& AValue) {
  std::string r;
  if (AValue.empty()) return AnsiString();
  const std::string& LBytes = AValue.Bytes();
  r.reserve(LBytes.size());
  DecodeUnits(
      LBytes.data(), LBytes.size(), [&](size_t AFrom, size_t ATo) { r.append(LBytes, AFrom, ATo - AFrom); },
      [&](char32_t AChar) {
        // The character goes through UTF-16 and then into the ANSI code page, since the result is
        // a byte string and a code point may need more than one byte or have no equal there.
        String LChar;
        AppendCodePoint(LChar, AChar);
        r += TKvEncoding::ConvertW(LChar, CP_ACP).Bytes();
      },
      [&](const char* AName, const char* ANameEnd) {
        char LChar;
        // The ANSI form knows the five names of XML and no others. Further entity names, which the
        // UTF-16 form looks up in a table, stay as written.
        if (NameIs(AName, ANameEnd, "quot"))
          LChar = '"';
        else if (NameIs(AName, ANameEnd, "amp"))
          LChar = '&';
        else if (NameIs(AName, ANameEnd, "lt"))
          LChar = '<';
        else if (NameIs(AName, ANameEnd, "gt"))
          LChar = '>';
        else if (NameIs(AName, ANameEnd, "apos"))
          LChar = '\'';
        else
          return false;
        r += LChar;
        return true;
      });
  return AnsiString(std::move(r));
}

// ---------------------------------------------------------------------------
// XML-schema lexical forms

namespace {

[[noreturn]] void RaiseNotInteger(const String& AValue) {
  throw EConvertError(Format(u"'%s' is not a valid integer value", {AValue}));
}

// An optional sign and decimal digits, nothing else; the magnitude must fit
// 64 bits unsigned.
bool ParseDecimal(const String& AValue, bool& ANegative, UInt64& AMagnitude) {
  size_t i = 0;
  ANegative = false;
  // The index moves past the sign as it is read; ANegative tells a minus from a plus.
  if (i < AValue.size() && (AValue[i] == u'-' || AValue[i] == u'+')) ANegative = AValue[i++] == u'-';
  // Neither an empty text nor a sign alone is a number.
  if (i == AValue.size()) return false;
  UInt64 v = 0;
  for (; i < AValue.size(); ++i) {
    const Char c = AValue[i];
    if (c < u'0' || c > u'9') return false;
    const unsigned d = c - u'0';
    // Tests before multiplying, as an unsigned overflow would wrap unnoticed. The largest value
    // ends in ...1615: with 1844674407370955161 read so far a digit 5 still passes, while for a
    // digit 6 the limit drops to ...160 and the text is refused.
    if (v > (std::numeric_limits<UInt64>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  AMagnitude = v;
  return true;
}

// The text as a T, false when it is no decimal number of T's range.
template <class T>
bool TryTextToInt(const String& AValue, T& AResult) {
  bool LNeg;
  UInt64 LMag;
  if (!ParseDecimal(AValue, LNeg, LMag)) return false;
  if constexpr (std::is_unsigned_v<T>) {
    // "-0" is accepted for unsigned types as 0; any other negative number is out of range.
    if (LNeg && LMag != 0) return false;
    if (LMag > std::numeric_limits<T>::max()) return false;
    AResult = static_cast<T>(LMag);
  } else {
    const UInt64 LMax = static_cast<UInt64>(std::numeric_limits<T>::max());
    if (LNeg) {
      // The negative side reaches one further: for int8_t LMax is 127, and a magnitude of 128 is
      // still good as -128. That value is taken from the limits directly, because 2^63 cannot be
      // negated as an Int64.
      if (LMag > LMax + 1) return false;
      AResult = static_cast<T>(LMag == LMax + 1 ? std::numeric_limits<T>::min() : -static_cast<Int64>(LMag));
    } else {
      if (LMag > LMax) return false;
      AResult = static_cast<T>(LMag);
    }
  }
  return true;
}

template <class T>
T TextToInt(const String& AValue) {
  // An empty element counts as 0 and not as an error; a space or a lone sign raises.
  if (AValue.empty()) return 0;
  T r{};
  if (!TryTextToInt(AValue, r)) RaiseNotInteger(AValue);
  return r;
}

template <class T>
T TextToIntDef(const String& AValue, T ADefault) {
  // Empty text gives 0 here as well, not ADefault, which is meant for text that is no number or
  // lies outside T's range.
  if (AValue.empty()) return 0;
  T r{};
  return TryTextToInt(AValue, r) ? r : ADefault;
}

const TFormatSettings& XMLFormatSettings() {
  // Built once, on the first call. The point is fixed as the decimal separator, so the user's
  // locale has no influence on what is read.
  static const TFormatSettings LSettings = [] {
    TFormatSettings s = TFormatSettings::Invariant();
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = u',';
    return s;
  }();
  return LSettings;
}

template <class T>
bool TryTextToFloat(const String& AValue, T& AResult) {
  // The special names of XML Schema are compared exactly, with case. Other spellings go on to the
  // number parser.
  if (AValue == u"NaN") {
    AResult = std::numeric_limits<T>::quiet_NaN();
    return true;
  }
  if (AValue == u"INF" || AValue == u"+INF") {
    AResult = std::numeric_limits<T>::infinity();
    return true;
  }
  if (AValue == u"-INF") {
    AResult = -std::numeric_limits<T>::infinity();
    return true;
  }
  if constexpr (std::is_same_v<T, float>) {
    // A float is parsed as a double and then narrowed.
    double d;
    if (!TryStrToFloat(AValue, d, XMLFormatSettings())) return false;
    AResult = static_cast<float>(d);
    return true;
  } else {
    return TryStrToFloat(AValue, AResult, XMLFormatSettings());
  }
}

template <class T>
T TextToFloat(const String& AValue) {
  if (AValue.empty()) return 0;
  T r{};
  if (!TryTextToFloat(AValue, r)) throw EConvertError(Format(u"'%s' is not a valid floating point value", {AValue}));
  return r;
}

template <class T>
T TextToFloatDef(const String& AValue, T ADefault) {
  if (AValue.empty()) return 0;
  T r{};
  return TryTextToFloat(AValue, r) ? r : ADefault;
}

// Shortest round-trip digits laid out as the general float format does.
template <class T>
String FloatText(T AValue) {
  if (std::isnan(AValue)) return u"NaN";
  if (std::isinf(AValue)) return AValue < 0 ? u"-INF" : u"INF";
  // Zero is taken out early because the layout below works from a first digit that is not zero.
  // The sign of a negative zero is kept.
  if (AValue == 0) return std::signbit(AValue) ? u"-0" : u"0";
  char LBuf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same value. The
  // scientific form makes digits and exponent easy to take apart: 1234.5 comes as 1.2345e+03,
  // which leaves the digits 12345 and the exponent 3.
  auto LRes = std::to_chars(LBuf, LBuf + sizeof LBuf, AValue, std::chars_format::scientific);
  std::string LSci(LBuf, LRes.ptr);
  bool LNeg = LSci[0] == '-';
  if (LNeg) LSci.erase(0, 1);
  const size_t LE = LSci.find('e');
  std::string LDigits = LSci.substr(0, LE);
  LDigits.erase(std::remove(LDigits.begin(), LDigits.end(), '.'), LDigits.end());
  while (LDigits.size() > 1 && LDigits.back() == '0') LDigits.pop_back();
  const int LExp10 = std::stoi(LSci.substr(LE + 1));  // value = d.ddd * 10^LExp10
  const int e = LExp10 + 1;                           // value = 0.dddd * 10^e
  const size_t n = LDigits.size();
  std::string r;
  if (LNeg) r += '-';
  // Very large and very small numbers get an exponent: 1E15 has e = 16 and is written as 1E15.
  // 0.00012 has e = -3, just inside the limit, and becomes "0." with three zeros and 12.
  if (e > 15 || e < -3) {
    r += LDigits[0];
    if (n > 1) {
      r += '.';
      r.append(LDigits, 1, std::string::npos);
    }
    r += 'E';
    // With one digit before the point the exponent is one less than e.
    r += std::to_string(e - 1);
  } else if (e <= 0) {
    r += "0.";
    r.append(static_cast<size_t>(-e), '0');
    r += LDigits;
  } else {
    // All digits lie before the point, and zeros fill up the rest: 100 has the single digit 1 and
    // e = 3, so two zeros follow. Otherwise the point goes in after e digits, as in 1234.5 with e
    // = 4.
    if (n <= static_cast<size_t>(e)) {
      r += LDigits;
      r.append(static_cast<size_t>(e) - n, '0');
    } else {
      r.append(LDigits, 0, static_cast<size_t>(e));
      r += '.';
      r.append(LDigits, static_cast<size_t>(e), std::string::npos);
    }
  }
  return AsciiToString(r);
}

void AppendPadded(String& AOut, Int64 AValue, int AWidth) {
  // The digits are padded without the sign, which goes in front of the zeros: -5 with a width of 2
  // gives "-05".
  String s = IntToStr(AValue < 0 ? -AValue : AValue);
  if (AValue < 0) AOut += u'-';
  if (static_cast<int>(s.size()) < AWidth) AOut.append(AWidth - s.size(), u'0');
  AOut += s;
}

void AppendDate(String& AOut, TDateTime AValue) {
  Word y, m, d;
  DecodeDate(AValue, y, m, d);
  AppendPadded(AOut, y, 4);
  AOut += u'-';
  AppendPadded(AOut, m, 2);
  AOut += u'-';
  AppendPadded(AOut, d, 2);
}

void AppendTime(String& AOut, TDateTime AValue, bool AMSec) {
  Word h, n, s, z;
  DecodeTime(AValue, h, n, s, z);
  AppendPadded(AOut, h, 2);
  AOut += u':';
  AppendPadded(AOut, n, 2);
  AOut += u':';
  AppendPadded(AOut, s, 2);
  if (AMSec) {
    AOut += u'.';
    AppendPadded(AOut, z, 3);
  }
}

void AppendOffset(String& AOut, TDateTime AValue) {
  Integer LTotal;
  Word LHours, LMinutes;
  KvCalcTimeZoneOffset(AValue, LTotal, LHours, LMinutes);
  // The exact offset, so that the text reads back to the same instant.
  AOut += LTotal < 0 ? u'-' : u'+';
  // Hours and minutes are taken from the absolute value, so the sign stands once, in front: -330
  // minutes give "-05:30".
  const Integer LAbs = LTotal < 0 ? -LTotal : LTotal;
  AppendPadded(AOut, LAbs / 60, 2);
  AOut += u':';
  AppendPadded(AOut, LAbs % 60, 2);
}

enum class TDateTimeText { Date,
                           Time,
                           DateTime };

String DateTimeText(TDateTime AValue, TKvTimeZoneFormat AFormat, TDateTimeText AKind) {
  String r;
  // For UTC the value is moved before its parts are taken, so even a date alone can change: local
  // midnight on 1 May, two hours ahead of UTC, is written as 30 April with a "Z".
  TDateTime v = AFormat == tzfUTC ? KvLocalToUTC(AValue) : AValue;
  if (AKind != TDateTimeText::Time) AppendDate(r, v);
  if (AKind == TDateTimeText::DateTime) r += u'T';
  // Milliseconds are written in each form with a time except one, the date-time in UTC.
  if (AKind != TDateTimeText::Date) AppendTime(r, v, !(AKind == TDateTimeText::DateTime && AFormat == tzfUTC));
  // The offset belongs to the local value, so it is worked out from AValue. For tzfNA nothing is
  // added and the text carries no zone.
  if (AFormat == tzfOffset)
    AppendOffset(r, AValue);
  else if (AFormat == tzfUTC)
    r += u'Z';
  return r;
}

// Minutes added on the calendar. Before day 0 the fraction still counts
// forward from midnight (-1.25 is 1899-12-29 06:00), so plain addition
// would move such times the wrong way.
TDateTime AddMinutes(TDateTime AValue, Integer AMinutes) {
  const double v = AValue;
  const double LDay = std::trunc(v);
  // Puts the value on a scale that runs forward without a break: -1.25 is a quarter into day -1,
  // so it becomes -0.75. Minutes can be added to that, a day having 1440.
  const double LLinear = LDay + std::fabs(v - LDay) + AMinutes / 1440.0;
  const double LNewDay = std::floor(LLinear);
  const double LTime = LLinear - LNewDay;
  // Turns the sum back into the stored form. 00:30 on day 0 less 60 minutes is about -0.021; its
  // day is -1 and its time 0.979, which is stored as -1.979, or 23:30 on the day before.
  return TDateTime(LNewDay >= 0 ? LNewDay + LTime : LNewDay - LTime);
}

// The zone rule of the date and time readers.
TDateTime ApplyZone(TDateTime AValue, const TKvDateTimeParts& AParts, TKvTimeZoneFormat AFormat) {
  if (AParts.TimeZoneFormat == tzfNA) {
    // Text without a zone does not say which instant it means, so a caller who asks for UTC or an
    // offset gets an exception, while tzfNA takes the value as it is.
    if (AFormat != tzfNA) throw Exception(SKvXMLNoTimeZone);
    return AValue;
  }
  // By the calendar: before day 0 the fraction counts forward from midnight.
  TDateTime LUTC = AParts.TimeZoneFormat == tzfOffset ? AddMinutes(AValue, -AParts.OffSet) : AValue;
  // The offset is subtracted to reach UTC: 12:00+02:00 is 10:00. Any request but tzfUTC then ends
  // in local time, also tzfNA when the text did name a zone.
  return AFormat == tzfUTC ? LUTC : KvUTCToLocal(LUTC);
}

bool IsZeroDateText(const String& AValue) { return AValue.empty() || AValue == u"0"; }

[[noreturn]] void RaiseNotValid(const char16_t* AMessage) { throw EConvertError(AMessage); }

String VarText(const Variant& AValue) { return VarToStr(AValue); }

bool IsNoValue(const Variant& AValue) { return AValue.IsNull() || AValue.IsEmpty(); }

// The integer Variant forms: integers range-checked, text read directly,
// Booleans 0 or 1.
template <class T>
T VarToIntTarget(const Variant& AValue, T ADefault, const char16_t* AMessage) {
  // Null and Empty count as no value and are the only cases that give ADefault; a value that does
  // not fit raises.
  if (IsNoValue(AValue)) return ADefault;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger: {
      T r{};
      bool ok;
      // An unsigned 64-bit value is checked apart, since from 2^63 up it has no place in the Int64
      // used below.
      if (AValue.VarType() == varUInt64) {
        const UInt64 u = AValue.AsUInt64();
        ok = u <= static_cast<UInt64>(std::numeric_limits<T>::max());
        r = static_cast<T>(u);
      } else {
        const Int64 i = AValue.AsInt64();
        if constexpr (std::is_unsigned_v<T>)
          ok = i >= 0 && static_cast<UInt64>(i) <= std::numeric_limits<T>::max();
        else
          ok = i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
        r = static_cast<T>(i);
      }
      // r may have been cut off by the cast above, so it must not be used before this check.
      if (!ok) RaiseNotValid(AMessage);
      return r;
    }
    case mtkString: {
      const String s = VarText(AValue);
      T r{};
      bool LNeg;
      UInt64 LMag;
      // Parsed once to tell the two failures apart: "abc" is reported as no integer with its text,
      // while "300" for a Byte is a number and gets AMessage. Empty text is refused here, unlike
      // in TextToInt.
      if (!ParseDecimal(s, LNeg, LMag)) RaiseNotInteger(s);
      if (!TryTextToInt(s, r)) RaiseNotValid(AMessage);
      return r;
    }
    case mtkBoolean: return AValue.AsBoolean() ? 1 : 0;
    default: RaiseNotValid(AMessage);
  }
}

template <class T>
T VarToFloatTarget(const Variant& AValue, T ADefault, const char16_t* AMessage, bool ATakesDate) {
  if (IsNoValue(AValue)) return ADefault;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
      if (AValue.VarType() == varUInt64) return static_cast<T>(AValue.AsUInt64());
      return static_cast<T>(AValue.AsInt64());
    case mtkFloat:
      // A Single is brought back to float first, so the result starts from the value with that
      // type's precision.
      if (AValue.VarType() == varSingle) return static_cast<T>(static_cast<float>(AValue.AsDouble()));
      return static_cast<T>(AValue.AsExtended());
    case mtkString: {
      const String s = VarText(AValue);
      T r{};
      if (!TryTextToFloat(s, r)) throw EConvertError(Format(u"'%s' is not a valid floating point value", {s}));
      return r;
    }
    case mtkDateTime:
      // Where ATakesDate is set, a date counts as its number of days; otherwise it falls through
      // to the error.
      if (ATakesDate) return static_cast<T>(AValue.AsDouble());
      [[fallthrough]];
    default: RaiseNotValid(AMessage);
  }
}

template <class F>
TDateTime VarToDateTarget(const Variant& AValue, TDateTime ADefault, const char16_t* AMessage, F AFromText) {
  if (IsNoValue(AValue)) return ADefault;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    // Plain numbers are taken as a count of days with the time as the fraction, just as a
    // TDateTime holds them, and no zone is applied. Text alone goes through AFromText, which
    // brings the caller's zone rule.
    case mtkInteger:
      return TDateTime(AValue.VarType() == varUInt64 ? static_cast<double>(AValue.AsUInt64())
                                                     : static_cast<double>(AValue.AsInt64()));
    case mtkFloat:
    case mtkDateTime: return TDateTime(AValue.AsDouble());
    case mtkString: return AFromText(VarText(AValue));
    default: RaiseNotValid(AMessage);
  }
}

String HexOfBytes(const Variant& AValue) {
  static const char16_t LHex[] = u"0123456789ABCDEF";
  String r;
  // Runs over the array's own bounds, so a lower bound other than zero works. An empty array gives
  // an empty text.
  const Integer LLow = AValue.ArrayLowBound(1), LHigh = AValue.ArrayHighBound(1);
  for (Integer i = LLow; i <= LHigh; ++i) {
    // The mask keeps one byte, so both table indexes stay within 0 to 15: 0x2F gives "2F".
    const unsigned b = static_cast<unsigned>(AValue[i].AsInteger()) & 0xFF;
    r += LHex[b >> 4];
    r += LHex[b & 15];
  }
  return r;
}

int HexDigit(Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

String TrimBlanks(const String& AValue) {
  // Anything up to the space character is trimmed, so control characters such as line ends go too.
  size_t b = 0, e = AValue.size();
  while (b < e && AValue[b] <= u' ') ++b;
  while (e > b && AValue[e - 1] <= u' ') --e;
  return AValue.substr(b, e - b);
}

// Indexed by the number of the type kind, so the order has to match TKvTypeKind; a kind added
// there needs its name at the same place here.
const char16_t* const cTypeKindNames[] = {
    u"rtkUnknown", u"rtkByte", u"rtkWord", u"rtkLongWord", u"rtkUInt64", u"rtkShortInt",
    u"rtkSmallInt", u"rtkLongInt", u"rtkInt64", u"rtkSingle", u"rtkDouble", u"rtkExtended",
    u"rtkChar", u"rtkAChar", u"rtkWChar", u"rtkString", u"rtkAString", u"rtkWString",
    u"rtkBoolean", u"rtkEnumeration", u"rtkSet", u"rtkDate", u"rtkTime", u"rtkDatetime",
    u"rtkVariant", u"rtkArray", u"rtkDynArray", u"rtkRecord", u"rtkClass", u"rtkInterface",
    u"rtkPointer", u"rtkMethod", u"rtkProcedure", u"rtkException", u"rtkClassRef"};

String TypeKindText(TKvTypeKind AKind) {
  return AKind < std::size(cTypeKindNames) ? String(cTypeKindNames[AKind]) : IntToStr(AKind);
}

// A number, or the xs record ARecord built from it when the type is that record.
template <class TRecord, class T>
TValue NumberOrRecord(T AValue, PTypeInfo AType) {
  // The exact number type is tried after the record, then a cast. The last resort takes the bytes
  // of AValue as an AType, which relies on that type having the size and layout of T.
  if (AType == TypeInfo<TRecord>()) {
    TRecord r;
    r = AValue;
    return TValue::From(r);
  }
  TValue v = TValue::From(AValue);
  if (AType == v.TypeInfo()) return v;
  TValue LCast;
  if (v.TryCast(AType, LCast)) return LCast;
  return TValue::Make(&AValue, AType);
}

}  // namespace

// Maps the XML date format onto the zone format that the date functions work with; any value but
// the two named means that no zone is written or asked for.
TKvTimeZoneFormat KvTimeZoneFormat(TKvXMLDateTimeFormat AFormat) {
  switch (AFormat) {
    case xdtfUTC: return tzfUTC;
    case xdtfTimezone: return tzfOffset;
    default: return tzfNA;
  }
}

// The way back, from a decoded text: one without a zone is reported as local.
TKvXMLDateTimeFormat KvXMLDateTimeFormat(const TKvDateTimeParts& AParts) {
  switch (AParts.TimeZoneFormat) {
    case tzfOffset: return xdtfTimezone;
    case tzfUTC: return xdtfUTC;
    default: return xdtfLocal;
  }
}

TKvDateTimeParts KvDecodeXMLDateTime(const String& AValue) { return KvDecodeISODateTime(AValue); }

String KvShortIntToXML(int8_t AValue) { return IntToStr(AValue); }
String KvSmallIntToXML(int16_t AValue) { return IntToStr(AValue); }
String KvLongIntToXML(Integer AValue) { return IntToStr(AValue); }
String KvIntToXML(Integer AValue) { return IntToStr(AValue); }
String KvByteToXML(Byte AValue) { return IntToStr(AValue); }
String KvWordToXML(Word AValue) { return IntToStr(AValue); }
String KvInt64ToXML(Int64 AValue) { return IntToStr(AValue); }
String KvLongWordToXML(Cardinal AValue) { return UIntToStr(AValue); }
String KvCardinalToXML(Cardinal AValue) { return UIntToStr(AValue); }
String KvUInt64ToXML(UInt64 AValue) { return UIntToStr(AValue); }
String KvDoubleToXML(double AValue) { return FloatText(AValue); }
String KvExtToXML(Extended AValue) { return FloatText(AValue); }
String KvBoolToXML(bool AValue) { return AValue ? u"true" : u"false"; }

String KvDateToXML(TDateTime AValue, TKvTimeZoneFormat AFormat) {
  return DateTimeText(AValue, AFormat, TDateTimeText::Date);
}
String KvDateToXML(TDateTime AValue, TKvXMLDateTimeFormat AFormat) {
  return KvDateToXML(AValue, KvTimeZoneFormat(AFormat));
}
String KvTimeToXML(TDateTime AValue, TKvTimeZoneFormat AFormat) {
  return DateTimeText(AValue, AFormat, TDateTimeText::Time);
}
String KvTimeToXML(TDateTime AValue, TKvXMLDateTimeFormat AFormat) {
  return KvTimeToXML(AValue, KvTimeZoneFormat(AFormat));
}
String KvDateTimeToXML(TDateTime AValue, TKvTimeZoneFormat AFormat) {
  return DateTimeText(AValue, AFormat, TDateTimeText::DateTime);
}
String KvDateTimeToXML(TDateTime AValue, TKvXMLDateTimeFormat AFormat) {
  return KvDateTimeToXML(AValue, KvTimeZoneFormat(AFormat));
}

String KvDurationToXML(const TKvDuration& AValue) {
  // The sign of Seconds is dropped, as the Negative field alone decides on the minus in front.
  const double LSeconds = std::fabs(AValue.Seconds);
  // Infinity, NaN and numbers from 9.2e18 up are refused before the cast, because converting a
  // double that does not fit an integer is undefined.
  if (!std::isfinite(LSeconds) || LSeconds >= 9.2e18)
    throw EConvertError(Format(u"The duration of %s seconds cannot be written", {FloatText(AValue.Seconds)}));
  UInt64 LWhole = static_cast<UInt64>(LSeconds);
  // A tolerance of a millionth of a millisecond, so that 0.29 gives 290 ms
  // and not 289.
  UInt64 LMSec = static_cast<UInt64>((LSeconds - static_cast<double>(LWhole)) * 1000 + 1e-6);
  // The tolerance can lift a fraction just below one to 1000 ms: 1.9999999999 seconds are carried
  // over to 2 seconds and no milliseconds.
  if (LMSec >= 1000) {
    ++LWhole;
    LMSec = 0;
  }
  // Negated in 64 bits without sign, so that the smallest Integer, which has no positive
  // counterpart, works too.
  const UInt64 LMonths = AValue.Months < 0 ? 0 - static_cast<UInt64>(static_cast<Int64>(AValue.Months))
                                           : static_cast<UInt64>(AValue.Months);
  // Months and seconds are split apart, as a month has no fixed number of days. 14 months give
  // 1Y2M; 90061.5 seconds give 1 day, 1 hour, 1 minute and 1.5 seconds, written as P1DT1H1M1.5S.
  const UInt64 y = LMonths / 12, mo = LMonths % 12, d = LWhole / 86400, h = LWhole % 86400 / 3600,
               mi = LWhole % 3600 / 60, s = LWhole % 60;
  String r = AValue.Negative ? u"-P" : u"P";
  // A duration must have at least one part, so a zero one is written as P0Y.
  if (!y && !mo && !d && !h && !mi && !s && !LMSec) return r + u"0Y";
  if (y) r += UIntToStr(y) + u"Y";
  if (mo) r += UIntToStr(mo) + u"M";
  if (d) r += UIntToStr(d) + u"D";
  // The "T" is written only when a time part follows; behind it "M" means minutes and not months.
  if (h || mi || s || LMSec) {
    r += u'T';
    if (h) r += UIntToStr(h) + u"H";
    if (mi) r += UIntToStr(mi) + u"M";
    if (LMSec) {
      String z = UIntToStr(LMSec);
      // Filled up to three digits first and then stripped of zeros at the end: 50 ms become "050"
      // and then "05", so 2.05S comes out. LMSec is not zero here, so the loop stops at a digit.
      z.insert(0, 3 - z.size(), u'0');
      while (z.back() == u'0') z.pop_back();
      r += UIntToStr(s) + u"." + z + u"S";
    } else if (s) {
      r += UIntToStr(s) + u"S";
    }
  }
  return r;
}

String KvVariantToXML(const Variant& AValue) {
  const TVarType t = AValue.VarType();
  switch (t) {
    case varEmpty:
    case varNull: return String();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord: return KvIntToXML(AValue.AsInteger());
    case varLongWord: return KvLongWordToXML(static_cast<Cardinal>(AValue.AsInt64()));
    case varInt64: return KvInt64ToXML(AValue.AsInt64());
    case varUInt64: return KvUInt64ToXML(AValue.AsUInt64());
    case varSingle:
    case varDouble:
    case varCurrency: return KvDoubleToXML(AValue.AsDouble());
    // A date in a Variant carries no zone, so none is written.
    case varDate: return KvDateTimeToXML(AValue.AsDateTime(), tzfNA);
    case varOleStr:
    case varString:
    case varUString: return KvStrToXML(AValue.AsString(), true, true);
    case varBoolean: return KvBoolToXML(AValue.AsBoolean());
    default: break;
  }
  // Arrays with one dimension can be written; those held by reference or with more dimensions end
  // in the exception below.
  if ((t & varArray) && !(t & varByRef) && AValue.ArrayDimCount() == 1) {
    // Byte arrays are written as hexadecimal text, without markup.
    if ((t & varTypeMask) == varByte) return HexOfBytes(AValue);
    const Integer LLow = AValue.ArrayLowBound(1), LHigh = AValue.ArrayHighBound(1);
    String r = Format(u"<array length=\"%d\">", {LHigh - LLow + 1});
    for (Integer i = LLow; i <= LHigh; ++i)
      r = Format(u"%s<element nr=\"%d\">%s</element>", {r, i - LLow, KvVariantToXML(AValue[i])});
    r += u"</array>";
    // The elements were escaped by the calls above, and the whole markup is escaped once more
    // here. "a<b" becomes a&lt;b and then a&amp;lt;b. KvXMLToVariant undoes the two layers in
    // turn, so leaving one out would break reading back.
    return KvStrToXML(r, true, true);
  }
  throw Exception(Format(SKvInvalidVariantType, {Integer(t)}));
}

String KvValToXML(const TValue& AValue) {
  if (AValue.IsEmpty()) return String();
  switch (AValue.Kind()) {
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: return KvStrToXML(ToWideString(AValue, true, String()), true, true);
    case tkEnumeration: {
      const Int64 LOrd = AValue.AsOrdinal();
      const auto* LOrdinal = dynamic_cast<const TRttiOrdinalType*>(AValue.TypeInfo());
      // An ordinal outside the enum has no name of its own, so the name of the lowest value is
      // written for it.
      if (LOrdinal && (LOrd < LOrdinal->MinValue() || LOrd > LOrdinal->MaxValue()))
        return GetEnumName(AValue.TypeInfo(), LOrdinal->MinValue());
      return ToWideString(AValue, true, String());
    }
    case tkClass:
    case tkArray:
    case tkRecord:
    case tkDynArray:
    case tkMRecord: {
      // Structured values go through the serializer, whose result is UTF-8 and already markup, so
      // it is not escaped here.
      const TKvSerializedData LText = KvSerialize(TKvSerializeFormat::XML, AValue);
      return Utf8ToString(std::string_view(LText.data(), LText.size()));
    }
    case tkVariant: return KvVariantToXML(AValue.AsVariant());
    case tkFloat: {
      // Floats in their schema form whatever the locale; dates and times in ISO 8601.
      const String& n = AValue.TypeInfo()->Name();
      // The three date types are floats to the type information as well and are told apart by
      // their names.
      if (n == u"TDateTime" || n == u"TDate" || n == u"TTime") return ToWideString(AValue, true, String());
      return KvExtToXML(AValue.AsExtended());
    }
    default: return ToWideString(AValue, true, String());
  }
}

int8_t KvXMLToShortint(const String& AValue) { return TextToInt<int8_t>(AValue); }
int16_t KvXMLToSmallint(const String& AValue) { return TextToInt<int16_t>(AValue); }
Integer KvXMLToInt(const String& AValue) { return TextToInt<Integer>(AValue); }
Int64 KvXMLToInt64(const String& AValue) { return TextToInt<Int64>(AValue); }
Byte KvXMLToByte(const String& AValue) { return TextToInt<Byte>(AValue); }
Word KvXMLToWord(const String& AValue) { return TextToInt<Word>(AValue); }
Cardinal KvXMLToLongword(const String& AValue) { return TextToInt<Cardinal>(AValue); }
UInt64 KvXMLToUInt64(const String& AValue) { return TextToInt<UInt64>(AValue); }
int8_t KvXMLToShortintDef(const String& AValue, int8_t ADefault) { return TextToIntDef(AValue, ADefault); }
int16_t KvXMLToSmallintDef(const String& AValue, int16_t ADefault) { return TextToIntDef(AValue, ADefault); }
Integer KvXMLToIntDef(const String& AValue, Integer ADefault) { return TextToIntDef(AValue, ADefault); }
Int64 KvXMLToInt64Def(const String& AValue, Int64 ADefault) { return TextToIntDef(AValue, ADefault); }
Byte KvXMLToByteDef(const String& AValue, Byte ADefault) { return TextToIntDef(AValue, ADefault); }
Word KvXMLToWordDef(const String& AValue, Word ADefault) { return TextToIntDef(AValue, ADefault); }
Cardinal KvXMLToLongwordDef(const String& AValue, Cardinal ADefault) { return TextToIntDef(AValue, ADefault); }
UInt64 KvXMLToUInt64Def(const String& AValue, UInt64 ADefault) { return TextToIntDef(AValue, ADefault); }

float KvXMLToSingle(const String& AValue) { return TextToFloat<float>(AValue); }
double KvXMLToDouble(const String& AValue) { return TextToFloat<double>(AValue); }
Extended KvXMLToExtended(const String& AValue) { return TextToFloat<Extended>(AValue); }
float KvXMLToSingleDef(const String& AValue, float ADefault) { return TextToFloatDef(AValue, ADefault); }
double KvXMLToDoubleDef(const String& AValue, double ADefault) { return TextToFloatDef(AValue, ADefault); }
Extended KvXMLToExtendedDef(const String& AValue, Extended ADefault) { return TextToFloatDef(AValue, ADefault); }

// Accepts "1" and "true" in any case and takes everything else as false. Nothing raises, so a
// misspelt value cannot be told from false.
bool KvXMLToBool(const String& AValue) {
  if (AValue == u"1") return true;
  if (AValue.size() != 4) return false;
  static const char LTrue[] = "true";
  for (size_t i = 0; i < 4; ++i) {
    Char c = AValue[i];
    if (c >= u'A' && c <= u'Z') c += 32;
    if (c != LTrue[i]) return false;
  }
  return true;
}

TDateTime KvXMLToDate(const String& AValue) {
  // Empty text and "0" give day 0 without being decoded.
  if (IsZeroDateText(AValue)) return TDateTime(0);
  const TKvDateTimeParts p = KvDecodeISODateTime(AValue);
  // A text with a time alone decodes well but names no day, so it is refused. A zone behind the
  // date is not applied.
  if (!p.HasDate) throw EConvertError(Format(u"'%s' is not a valid date", {AValue}));
  return p.Date();  // negated for a leading minus
}

TDateTime KvXMLToDateDef(const String& AValue, TDateTime ADefault) {
  // Catches whatever the reader throws, so ADefault covers each kind of failure. Empty text is no
  // failure and gives day 0.
  try {
    return KvXMLToDate(AValue);
  } catch (...) {
    return ADefault;
  }
}

bool KvIsXMLDateTime(StringView s) {
  size_t i = 0;
  // Both helpers move i as they match. Digits may have moved it when it fails, which does no harm,
  // as a failure ends the function; Is moves it only on a match.
  auto Digits = [&](size_t n) {
    for (size_t k = 0; k < n; ++k, ++i)
      if (i >= s.size() || s[i] < u'0' || s[i] > u'9') return false;
    return true;
  };
  auto Is = [&](Char c) { return i < s.size() && s[i] == c ? (++i, true) : false; };
  Is(u'-');
  const size_t y = i;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i;
  // A year has at least four digits, and a longer one must not start with a zero: 12024 passes and
  // 02024 does not. Digits are counted but not checked for range, so a month 13 passes too.
  if (i - y < 4 || (i - y > 4 && s[y] == u'0')) return false;
  if (!(Is(u'-') && Digits(2) && Is(u'-') && Digits(2) && Is(u'T') && Digits(2) && Is(u':') && Digits(2) && Is(u':') &&
        Digits(2)))
    return false;
  if (Is(u'.') && !Digits(1)) return false;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i;
  if (Is(u'Z')) return i == s.size();
  // An offset must be complete and end the text: "+02:00" passes, "+02" and "+0200" do not.
  if (Is(u'+') || Is(u'-')) return Digits(2) && Is(u':') && Digits(2) && i == s.size();
  return i == s.size();
}

TDateTime KvXMLToDateTime(const String& AValue, TKvTimeZoneFormat AFormat) {
  if (IsZeroDateText(AValue)) return TDateTime(0);
  const TKvDateTimeParts p = KvDecodeISODateTime(AValue);
  // Whatever part the text lacks stays zero: a date alone means midnight, and a time alone falls
  // on day 0.
  TDateTime v(0);
  if (p.HasDate && p.HasTime)
    v = p.DateTime();
  else if (p.HasDate)
    v = p.Date();
  else if (p.HasTime)
    v = p.Time();
  return ApplyZone(v, p, AFormat);
}

TDateTime KvXMLToDateTime(const String& AValue, TKvXMLDateTimeFormat AFormat) {
  return KvXMLToDateTime(AValue, KvTimeZoneFormat(AFormat));
}

TDateTime KvXMLToDateTimeDef(const String& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat) {
  try {
    return KvXMLToDateTime(AValue, AFormat);
  } catch (...) {
    return ADefault;
  }
}

TDateTime KvXMLToDateTimeDef(const String& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat) {
  return KvXMLToDateTimeDef(AValue, ADefault, KvTimeZoneFormat(AFormat));
}

TDateTime KvXMLToTime(const String& AValue, TKvTimeZoneFormat AFormat) {
  if (IsZeroDateText(AValue)) return TDateTime(0);
  const TKvDateTimeParts p = KvDecodeISODateTime(AValue);
  // A zone may move the time to the day before: its time of day then stands
  // after a negative zero (-0.979 is 23:30).
  const double v = ApplyZone(EncodeTime(p.Hour, p.Min, p.Sec, p.MSec), p, AFormat);
  // Removes the day and keeps the sign. 00:30+01:00 asked for in UTC is -1.979 after the zone
  // step, and taking away -1 leaves -0.979, which reads as 23:30.
  return TDateTime(v - std::trunc(v));
}

TDateTime KvXMLToTime(const String& AValue, TKvXMLDateTimeFormat AFormat) {
  return KvXMLToTime(AValue, KvTimeZoneFormat(AFormat));
}

TDateTime KvXMLToTimeDef(const String& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat) {
  try {
    return KvXMLToTime(AValue, AFormat);
  } catch (...) {
    return ADefault;
  }
}

TDateTime KvXMLToTimeDef(const String& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat) {
  return KvXMLToTimeDef(AValue, ADefault, KvTimeZoneFormat(AFormat));
}

TKvDuration KvXMLToDuration(const String& AValue) {
  if (AValue.empty()) throw Exception(SKvXMLDurationEmpty);
  size_t i = 0;
  const size_t n = AValue.size();
  TKvDuration r;
  if (AValue[i] == u'-') {
    r.Negative = true;
    ++i;
  }
  if (i >= n || AValue[i] != u'P') throw Exception(SKvXMLDurationNoP);
  ++i;
  UInt64 y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, z = 0;
  bool LTime = false;
  // ParseDecimal alone would let a sign through, so it is refused here. An empty run, as in "PY",
  // fails in ParseDecimal before its first character is looked at.
  auto LNumber = [&](const String& ARun) {
    UInt64 v = 0;
    bool LNeg;
    if (!ParseDecimal(ARun, LNeg, v) || ARun[0] == u'-' || ARun[0] == u'+') RaiseNotInteger(ARun);
    return v;
  };
  while (i < n) {
    // From the "T" on, "M" counts minutes. A text that ends behind the "T" is refused below, as a
    // unit letter has to follow.
    if (AValue[i] == u'T') {
      LTime = true;
      ++i;
    }
    const size_t LStart = i;
    while (i < n && ((AValue[i] >= u'0' && AValue[i] <= u'9') || AValue[i] == u'.')) ++i;
    // Digits at the end without a unit letter, as in "P5", are refused; this also keeps the switch
    // from reading past the text.
    if (i >= n) throw Exception(Format(SKvXMLDurationInvalid, {AValue}));
    const String LRun = AValue.substr(LStart, i - LStart);
    switch (AValue[i]) {
      case u'Y': y = LNumber(LRun); break;
      // The one letter with two meanings: months before the "T" and minutes behind it, so P1MT1M
      // is one month and one minute.
      case u'M': (LTime ? mi : mo) = LNumber(LRun); break;
      case u'D': d = LNumber(LRun); break;
      case u'H': h = LNumber(LRun); break;
      case u'S': {
        const size_t LDot = LRun.find(u'.');
        if (LDot == String::npos) {
          s = LNumber(LRun);
          z = 0;
        } else {
          const String LWhole = LRun.substr(0, LDot), LFrac = LRun.substr(LDot + 1);
          // Refuses a second point and a point with no digit on either side, while ".5" and "5."
          // are both taken.
          if (LFrac.find(u'.') != String::npos || (LWhole.empty() && LFrac.empty())) RaiseNotInteger(LRun);
          s = LWhole.empty() ? 0 : LNumber(LWhole);
          // Three digits of the fraction are kept and the rest is dropped without rounding: "5" is
          // filled up to 500 ms, and 1.9999 gives 999 ms.
          String LMs = LFrac.substr(0, 3);
          LMs.append(3 - LMs.size(), u'0');
          z = LNumber(LMs);
        }
        break;
      }
      default: throw Exception(Format(SKvXMLDurationInvalid, {AValue}));
    }
    ++i;
  }
  const UInt64 LMonthLimit = static_cast<UInt64>(std::numeric_limits<Integer>::max());
  if (y > LMonthLimit / 12 || y * 12 > LMonthLimit - mo)
    throw EConvertError(Format(u"The duration %s holds more months than can be stored", {AValue}));
  r.Months = static_cast<Integer>(y * 12 + mo);
  // Days are counted as 24 hours, so days and time join in one number of seconds and only months
  // stay apart.
  r.Seconds = static_cast<double>(d) * 86400 + static_cast<double>(h) * 3600 + static_cast<double>(mi) * 60 +
              static_cast<double>(s) + static_cast<double>(z) / 1000;
  return r;
}

// The Variant overloads below pass their own message, so a number outside the range is reported
// for the type that was asked for.
int8_t KvXMLToShortint(const Variant& AValue, int8_t ADefault) {
  return VarToIntTarget<int8_t>(AValue, ADefault, SKvNotValidShortint);
}
int16_t KvXMLToSmallint(const Variant& AValue, int16_t ADefault) {
  return VarToIntTarget<int16_t>(AValue, ADefault, SKvNotValidSmallint);
}
Integer KvXMLToInt(const Variant& AValue, Integer ADefault) {
  return VarToIntTarget<Integer>(AValue, ADefault, SKvNotValidInteger);
}
Int64 KvXMLToInt64(const Variant& AValue, Int64 ADefault) {
  return VarToIntTarget<Int64>(AValue, ADefault, SKvNotValidInteger);
}
Byte KvXMLToByte(const Variant& AValue, Byte ADefault) { return VarToIntTarget<Byte>(AValue, ADefault, SKvNotValidByte); }
Word KvXMLToWord(const Variant& AValue, Word ADefault) { return VarToIntTarget<Word>(AValue, ADefault, SKvNotValidWord); }
Cardinal KvXMLToLongword(const Variant& AValue, Cardinal ADefault) {
  return VarToIntTarget<Cardinal>(AValue, ADefault, SKvNotValidLongWord);
}
UInt64 KvXMLToUInt64(const Variant& AValue, UInt64 ADefault) {
  return VarToIntTarget<UInt64>(AValue, ADefault, SKvNotValidInteger);
}
float KvXMLToSingle(const Variant& AValue, float ADefault) {
  // A Single has too few digits for a date with its time, so unlike the two wider types it takes
  // no dates.
  return VarToFloatTarget<float>(AValue, ADefault, SKvNotValidSingle, false);
}
double KvXMLToDouble(const Variant& AValue, double ADefault) {
  return VarToFloatTarget<double>(AValue, ADefault, SKvNotValidDouble, true);
}
Extended KvXMLToExtended(const Variant& AValue, Extended ADefault) {
  return VarToFloatTarget<Extended>(AValue, ADefault, SKvNotValidExtended, true);
}

bool KvXMLToBool(const Variant& AValue, bool ADefault) {
  if (IsNoValue(AValue)) return ADefault;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger: {
      const Int64 v = AValue.VarType() == varUInt64 ? (AValue.AsUInt64() > 1 ? 2 : 1) : AValue.AsInt64();
      if (v == 0) return false;
      if (v == 1) return true;
      RaiseNotValid(SKvNotValidBoolean);
    }
    // Text follows the rule of the String overload: what is neither "1" nor "true" is false and
    // does not raise.
    case mtkString: return KvXMLToBool(VarText(AValue));
    case mtkBoolean: return AValue.AsBoolean();
    default: RaiseNotValid(SKvNotValidBoolean);
  }
}

TDateTime KvXMLToDate(const Variant& AValue, TDateTime ADefault) {
  return VarToDateTarget(AValue, ADefault, SKvNotValidDate, [](const String& s) { return KvXMLToDate(s); });
}
TDateTime KvXMLToTime(const Variant& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat) {
  // The zone format concerns text alone; a Variant that holds a date or a number is returned
  // without any shift.
  return VarToDateTarget(AValue, ADefault, SKvNotValidTime,
                         [AFormat](const String& s) { return KvXMLToTime(s, AFormat); });
}
TDateTime KvXMLToTime(const Variant& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat) {
  return KvXMLToTime(AValue, ADefault, KvTimeZoneFormat(AFormat));
}
TDateTime KvXMLToDateTime(const Variant& AValue, TDateTime ADefault, TKvTimeZoneFormat AFormat) {
  return VarToDateTarget(AValue, ADefault, SKvNotValidDateTime,
                         [AFormat](const String& s) { return KvXMLToDateTime(s, AFormat); });
}
TDateTime KvXMLToDateTime(const Variant& AValue, TDateTime ADefault, TKvXMLDateTimeFormat AFormat) {
  return KvXMLToDateTime(AValue, ADefault, KvTimeZoneFormat(AFormat));
}

String KvXMLToStr(const Variant& AValue, const String& ADefault) {
  if (IsNoValue(AValue)) return ADefault;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
      return AValue.VarType() == varUInt64 ? KvUInt64ToXML(AValue.AsUInt64()) : KvInt64ToXML(AValue.AsInt64());
    case mtkFloat: return KvDoubleToXML(AValue.AsDouble());
    // Text is decoded, so references such as &amp; become characters, while the other kinds are
    // written in their XML form.
    case mtkString: return KvXMLToStr(VarText(AValue));
    case mtkBoolean: return KvBoolToXML(AValue.AsBoolean());
    case mtkDateTime: return KvDateTimeToXML(AValue.AsDateTime(), tzfNA);
    case mtkArray: {
      if (AValue.ArrayDimCount() != 1) RaiseNotValid(SKvNotValidString);
      String r;
      // Each element is followed by a line break, the last one too. A null element leaves an empty
      // line, as the default passed down is an empty text.
      for (Integer i = AValue.ArrayLowBound(1); i <= AValue.ArrayHighBound(1); ++i)
        r += KvXMLToStr(AValue[i], String()) + u"\r\n";
      return r;
    }
    default: RaiseNotValid(SKvNotValidString);
  }
}

Variant KvXMLToVariant(const String& AValue, TKvTypeKind AKind) {
  switch (AKind) {
    case rtkByte: return Variant(KvXMLToByte(AValue));
    case rtkWord: return Variant(KvXMLToWord(AValue));
    case rtkLongWord: return Variant(KvXMLToLongword(AValue));
    case rtkShortInt: return Variant(KvXMLToShortint(AValue));
    case rtkSmallInt: return Variant(KvXMLToSmallint(AValue));
    // Enums and sets have no type here to look their names up in, so they are read as numbers, and
    // a name raises.
    case rtkLongInt:
    case rtkEnumeration:
    case rtkSet: return Variant(KvXMLToInt(AValue));
    case rtkUInt64: return Variant(KvXMLToUInt64(AValue));
    case rtkInt64: return Variant(KvXMLToInt64(AValue));
    case rtkSingle: return Variant(KvXMLToSingle(AValue));
    case rtkDouble: return Variant(KvXMLToDouble(AValue));
    case rtkExtended: return Variant(KvXMLToExtended(AValue));
    case rtkChar:
    case rtkAChar:
    case rtkWChar:
    case rtkString:
    case rtkAString:
    case rtkWString: return Variant(KvXMLToStr(AValue));
    case rtkBoolean: return Variant(KvXMLToBool(AValue));
    case rtkDate: return Variant(KvXMLToDate(AValue));
    case rtkTime: return Variant(KvXMLToTime(AValue, tzfNA));
    case rtkDatetime: return Variant(KvXMLToDateTime(AValue, tzfNA));
    // The text is kept as it is, with its references undecoded.
    case rtkVariant: return Variant(AValue);
    default: throw Exception(Format(SKvXMLToVariantKind, {AValue, TypeKindText(AKind)}));
  }
}

Variant KvXMLToVariant(const String& AValue, const String& ATypeName) {
  // A type name that resolves to varUnknown raises nothing: the overload below then returns the
  // text itself.
  return KvXMLToVariant(AValue, TKvTypes::GetVarType(ATypeName, tntQualifiedName, varUnknown));
}

Variant KvXMLToVariant(const String& AValue, TVarType AVarType) {
  switch (AVarType) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varSmallint: return Variant(KvXMLToSmallint(AValue));
    case varInteger:
    case varDecimal: return Variant(KvXMLToInt(AValue));
    case varSingle: return Variant(KvXMLToSingle(AValue));
    case varDouble: return Variant(KvXMLToDouble(AValue));
    case varCurrency: return Variant(KvXMLToExtended(AValue));
    case varDate: return Variant(KvXMLToDateTime(AValue, tzfNA));
    case varOleStr:
    case varString:
    case varUString: return Variant(KvXMLToStr(AValue));
    case varBoolean: return Variant(KvXMLToBool(AValue));
    case varVariant:
    case varUnknown: return Variant(AValue);
    // These types go through the Variant overloads, so a number outside the range raises the
    // message of its type: "300" as a byte is reported as no valid byte.
    case varShortInt: return Variant(KvXMLToShortint(Variant(AValue), int8_t(0)));
    case varByte: return Variant(KvXMLToByte(Variant(AValue), Byte(0)));
    case varWord: return Variant(KvXMLToWord(Variant(AValue), Word(0)));
    case varLongWord: return Variant(KvXMLToLongword(Variant(AValue), Cardinal(0)));
    case varInt64: return Variant(KvXMLToInt64(Variant(AValue), Int64(0)));
    case varUInt64: return Variant(KvXMLToUInt64(Variant(AValue), UInt64(0)));
    case varArray | varByte: {
      // Blanks and line ends around the digits are cut off. If nothing is left the result is Null,
      // so an empty byte array does not come back as an array.
      const String LText = TrimBlanks(AValue);
      if (LText.empty()) return Variant::Null();
      const Integer LCount = static_cast<Integer>(LText.size() / 2);
      Variant r = VarArrayCreate({0, LCount - 1}, varByte);
      for (Integer i = 0; i < LCount; ++i) {
        const int hi = HexDigit(LText[2 * i]), lo = HexDigit(LText[2 * i + 1]);
        if (hi < 0 || lo < 0)
          throw EConvertError(Format(u"'%s' is not a valid hexadecimal byte", {LText.substr(2 * i, 2)}));
        // Two digits make one byte: "2F" gives 2 * 16 + 15, which is 47.
        r.SetElement({i}, Variant(static_cast<uint8_t>(hi * 16 + lo)));
      }
      return r;
    }
    default: break;
  }
  if ((AVarType & varArray) && !AValue.empty()) {
    // Takes off the outer layer of escaping, which turns the text into markup again. References
    // inside the elements are still escaped once, so a "<" in their text cannot be mistaken for a
    // tag.
    const String LText = KvXMLToStr(AValue);
    TVarType LElemType = AVarType & varTypeMask;
    // A Variant array cannot have either of these string types as its element type, so wide
    // strings take their place.
    if (LElemType == varString || LElemType == varUString) LElemType = varOleStr;
    // The first quoted text is the length attribute; other attributes in front of it would be
    // misread as the length.
    const size_t q1 = LText.find(u'"');
    const size_t q2 = q1 == String::npos ? String::npos : LText.find(u'"', q1 + 1);
    if (q2 == String::npos) throw Exception(Format(SKvXMLToVariantUnsupported, {AValue}));
    const Integer LCount = KvXMLToInt(LText.substr(q1 + 1, q2 - q1 - 1));
    // A length beyond the text's own size would only allocate empty elements.
    if (LCount < 0 || static_cast<size_t>(LCount) > LText.size())
      throw EConvertError(Format(u"'%s' is not a valid array length", {IntToStr(LCount)}));
    // Elements are stored as they are found, so a false count costs nothing up front.
    std::vector<Variant> LElements;
    size_t p = LText.find(u'>');
    p = p == String::npos ? LText.size() : p + 1;
    const String LTag = u"<element";
    while (LText.compare(p, LTag.size(), LTag) == 0) {
      const size_t LOpen = LText.find(u'>', p);
      if (LOpen == String::npos) break;
      const size_t LClose = LText.find(u'<', LOpen + 1);
      if (LClose == String::npos) break;
      // Checked before the element is stored, so surplus elements raise and are not dropped in
      // silence.
      if (static_cast<Integer>(LElements.size()) >= LCount)
        throw EVariantBadIndexError(Format(u"The array holds more than %d elements", {LCount}));
      // Reading by the element type removes the second layer of escaping for strings: a&lt;b
      // becomes "a<b".
      LElements.push_back(KvXMLToVariant(LText.substr(LOpen + 1, LClose - LOpen - 1), LElemType));
      // LClose stands on the "<" of the closing tag, so the next "<" behind it starts either the
      // next element or the end of the array, where the loop stops.
      p = LText.find(u'<', LClose + 1);
      if (p == String::npos) break;
    }
    Variant r = VarArrayCreate({0, LCount - 1}, LElemType);
    // With fewer elements than the length says, the rest keep what VarArrayCreate gave them.
    for (Integer i = 0; i < static_cast<Integer>(LElements.size()); ++i) r.SetElement({i}, LElements[i]);
    return r;
  }
  throw Exception(Format(SKvXMLToVariantUnsupported, {AValue}));
}

TValue KvXMLToValue(const String& AValue, const String& ATypeName) {
  return KvXMLToValue(AValue, TKvTypes::GetTypeInfo(ATypeName, tntQualifiedName, true));
}

TValue KvXMLToValue(const String& AValue, TKvTypeInfo* ATypeInfo) {
  if (!ATypeInfo) throw EArgumentException(SNoRttiInfoFound);
  const PTypeInfo t = ATypeInfo->Handle();
  switch (ATypeInfo->TypeKind()) {
    // The reader checks the range first; NumberOrRecord then gives the number in the type asked
    // for, which may be the plain type, the xs record or another type of that kind.
    case rtkByte: return NumberOrRecord<TXsUnsignedByte>(KvXMLToByte(AValue), t);
    case rtkWord: return NumberOrRecord<TXsUnsignedShort>(KvXMLToWord(AValue), t);
    case rtkLongWord: return NumberOrRecord<TXsUnsignedInt>(KvXMLToLongword(AValue), t);
    case rtkUInt64: return NumberOrRecord<TXsUnsignedLong>(KvXMLToUInt64(AValue), t);
    case rtkShortInt: return NumberOrRecord<TXsByte>(KvXMLToShortint(AValue), t);
    case rtkSmallInt: return NumberOrRecord<TXsShort>(KvXMLToSmallint(AValue), t);
    case rtkLongInt: return NumberOrRecord<TXsInt>(KvXMLToInt(AValue), t);
    case rtkInt64: return NumberOrRecord<TXsLong>(KvXMLToInt64(AValue), t);
    case rtkSingle: return NumberOrRecord<TXsFloat>(KvXMLToSingle(AValue), t);
    case rtkDouble: return NumberOrRecord<TXsDouble>(KvXMLToDouble(AValue), t);
    case rtkExtended: return NumberOrRecord<TXsDecimal>(KvXMLToExtended(AValue), t);
    case rtkChar:
    case rtkWChar: return TValue::From<WideChar>(AValue.empty() ? WideChar(0) : AValue[0]);
    case rtkAChar: {
      const AnsiString a(TKvEncoding::ConvertW(AValue.substr(0, 1), 0).Bytes());
      return TValue::From<AnsiChar>(a.Bytes().empty() ? AnsiChar(0) : a.Bytes()[0]);
    }
    case rtkString:
    case rtkWString:
      // The xs record types share the type kind of the plain value, so the type handle has to be
      // compared to tell them apart. The cases below do the same for Booleans, dates and times.
      if (t == TypeInfo<TXsString>()) {
        TXsString r;
        r = KvXMLToStr(AValue);
        return TValue::From(r);
      }
      return TValue::From(KvXMLToStr(AValue));
    case rtkAString: return TValue::From(AnsiString(TKvEncoding::ConvertW(KvXMLToStr(AValue), 0).Bytes()));
    case rtkBoolean:
      if (t == TypeInfo<TXsBoolean>()) {
        TXsBoolean r;
        r = KvXMLToBool(AValue);
        return TValue::From(r);
      }
      return TValue::From(KvXMLToBool(AValue));
    case rtkDate:
      if (t == TypeInfo<TXsDate>()) {
        TXsDate r;
        r = TDate(KvXMLToDate(AValue));
        return TValue::From(r);
      }
      return TValue::From(TDate(KvXMLToDate(AValue)));
    case rtkTime:
      if (t == TypeInfo<TXsTime>()) {
        TXsTime r;
        r = TTime(KvXMLToTime(AValue, tzfNA));
        return TValue::From(r);
      }
      return TValue::From(TTime(KvXMLToTime(AValue, tzfNA)));
    case rtkDatetime:
      if (t == TypeInfo<TXsDateTime>()) {
        TXsDateTime r;
        r = KvXMLToDateTime(AValue, tzfNA);
        return TValue::From(r);
      }
      return TValue::From(KvXMLToDateTime(AValue, tzfNA));
    // The target says nothing about what the Variant should hold, so it gets the decoded text as a
    // string.
    case rtkVariant: return TValue::FromVariant(KvXMLToVariant(AValue, varString));
    case rtkEnumeration: {
      // No enum name starts with a digit, so such text is passed on as a number in text form, and
      // any other is looked up by name. ToType then decides whether the value suits the type.
      TValue LSource = !AValue.empty() && AValue[0] >= u'0' && AValue[0] <= u'9'
                           ? TValue::From(AValue)
                           : TValue::From<Int64>(GetEnumValue(t, AValue));
      TValue LDest;
      if (!ToType(LSource, t, LDest)) throw Exception(Format(SKvXMLToValueEnum, {AValue, ATypeInfo->FullName()}));
      return LDest;
    }
    case rtkSet: {
      if (!AValue.empty() && AValue[0] >= u'0' && AValue[0] <= u'9') {
        Integer LBits;
        TValue LSet;
        // A number is taken as the set's bits, so 5 means the elements 0 and 2. If it does not fit
        // an Integer or the type refuses it, the text is still tried as a list of names.
        if (TryStrToInt(AValue, LBits) && ToType(TValue::From<Integer>(LBits), t, LSet)) return LSet;
      }
      // 32 bytes give 256 bits, one for each ordinal a set can hold. They start cleared, so that
      // elements not named in the text are absent.
      unsigned char LSet[32] = {};
      StringToSet(t, AValue, LSet);
      return TValue::Make(LSet, t);
    }
    default:
      throw Exception(Format(SKvXMLToValueUnsupported, {AValue, ATypeInfo->FullName()}));
  }
}

KV_EXCEPTION_DEFINITION(EKvSAXException, u"uKvXMLUtils")
KV_EXCEPTION_DEFINITION(EKvSAXNotRecognizedException, u"uKvXMLUtils")
KV_EXCEPTION_DEFINITION(EKvSAXNotSupportedException, u"uKvXMLUtils")

}  // namespace Korvane
