/*
 * Turns XML schema texts into typed values and back: numbers, booleans, binary strings, durations
 * and dates with a time zone. Reading goes through the KvXsDetail readers or a type's FromString,
 * which raise on text they refuse; ToString and the float writers give the text again. Durations
 * and date-times are kept as separate parts plus FHasValue, which marks null, and their part
 * setters call MakeValue first so that a null record becomes a zero value before one part changes.
 * Arithmetic on dates encodes the parts, computes, and stores the result through SetDateTime. The
 * pattern check alone keeps state between calls, one compiled pattern per thread.
 */
#include "uKvXSTypes.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "uKvNetEncoding.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

// PCRE2 returns the message length in code units, or a negative number when it has no text for the
// code; the latter gives an empty string, so an error can still be raised without its explanation.
String PcreErrorText(int ACode) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(ACode, buf, 256);
  return n > 0 ? String(reinterpret_cast<const Char*>(buf), static_cast<size_t>(n)) : String();
}

// One compiled pattern per thread: a variable's facet is usually checked
// many times in a row with the same pattern.
struct TCompiledPattern {
  // The source text of Code. The three members belong together: Match is sized for Code, so a new
  // Code needs a new Match.
  String Pattern;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> Code{nullptr, &pcre2_code_free};
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> Match{nullptr, &pcre2_match_data_free};
};

}  // namespace

// Recompiles only when APattern differs from the cached one. Raises ERegularExpressionError both
// for a pattern that does not compile and for a match that breaks off, so false always means that
// the text was examined and did not match.
bool KvXsPatternMatches(const String& AText, const String& APattern) {
  thread_local TCompiledPattern LCache;
  // Code is tested as well as the text: a fresh cache has an empty Pattern, which would otherwise
  // look like a hit for an empty APattern and hand a null code to the match.
  if (!LCache.Code || LCache.Pattern != APattern) {
    int LError = 0;
    PCRE2_SIZE LOffset = 0;
    // With PCRE2_MATCH_INVALID_UTF a lone surrogate in the text is something the pattern cannot
    // match, not an error of the whole call.
    LCache.Code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.data()), APattern.size(),
                                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &LError, &LOffset, nullptr));
    LCache.Match.reset();
    if (!LCache.Code) {
      LCache.Pattern.clear();
      throw ERegularExpressionError(u"Error in regular expression at offset %d: %s",
                                    {static_cast<int64_t>(LOffset), PcreErrorText(LError)});
    }
    LCache.Match.reset(pcre2_match_data_create_from_pattern(LCache.Code.get(), nullptr));
    // Code is dropped again here, so the next call starts over and does not match with a null
    // Match.
    if (!LCache.Match) {
      LCache.Code.reset();
      throw EOutOfMemory(u"Out of memory");
    }
    // Stored last, once both Code and Match exist; a failure above can therefore not leave this
    // pattern marked as ready.
    LCache.Pattern = APattern;
  }
  int rc = pcre2_match(LCache.Code.get(), reinterpret_cast<PCRE2_SPTR>(AText.data()), AText.size(), 0, 0,
                       LCache.Match.get(), nullptr);
  // No match is itself a negative result code, so it has to be sorted out before the general test
  // for errors.
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw ERegularExpressionError(u"Error matching the regular expression: %s", {PcreErrorText(rc)});
  return true;
}

namespace KvXsDetail {

// A type that the registry does not know gives rtkUnknown instead of an exception; callers have to
// deal with that kind.
TKvTypeKind LookUpKind(PTypeInfo ATypeInfo) {
  TKvTypeInfo* LInfo = TKvTypes::GetTypeInfo(ATypeInfo);
  return LInfo ? LInfo->TypeKind() : rtkUnknown;
}

void RaiseRange(const char16_t* AMessage) { throw EArgumentOutOfRangeException(AMessage); }

// AMessage needs one %s, which receives the refused text.
void RaiseConvert(const char16_t* AMessage, const String& AText) {
  throw EConvertError(Format(AMessage, {AText}));
}

namespace {
// Sign and decimal digits, nothing else. False when it is not such text;
// AOverflow when the digits pass AMax.
bool ReadDigits(const String& AText, bool& ANegative, UInt64& AMagnitude, UInt64 AMax, bool& AOverflow) {
  // Returns false for empty text, for a sign alone and for any character that is not a digit,
  // blanks included. On false AMagnitude is not set; when AOverflow is true its value must not be
  // used, as it may have wrapped.
  size_t i = 0, n = AText.size();
  ANegative = false;
  AOverflow = false;
  if (i < n && (AText[i] == u'+' || AText[i] == u'-')) ANegative = AText[i++] == u'-';
  if (i == n) return false;
  // Nineteen digits cannot pass 2^64; longer text is checked a digit at a time.
  UInt64 v = 0;
  // Once set, v is no longer computed but the loop runs on, so a letter after too many digits
  // still makes the text "not a number" and not "out of range".
  bool LWrapped = false;
  for (size_t k = 0; i < n; ++i, ++k) {
    // The subtraction is unsigned: a character below '0' wraps to a huge number, so the one test d
    // > 9 refuses characters on both sides of the digits.
    const unsigned d = static_cast<unsigned>(AText[i]) - u'0';
    if (d > 9) return false;
    if (k < 19) [[likely]]
      v = v * 10 + d;
    else if (!LWrapped && (__builtin_mul_overflow(v, UInt64(10), &v) || __builtin_add_overflow(v, UInt64(d), &v)))
      LWrapped = true;
  }
  AOverflow = LWrapped || v > AMax;
  AMagnitude = v;
  return true;
}
}  // namespace

// Reads the magnitude first and applies the sign last, because the magnitude of the smallest
// Int64, 2^63, does not fit a positive Int64.
Int64 ReadSigned(const String& AText, Int64 AMin, Int64 AMax) {
  bool LNeg, LOverflow;
  UInt64 LMag;
  UInt64 LLimit = static_cast<UInt64>(AMax) + 1;  // room for the magnitude of AMin
  if (!ReadDigits(AText, LNeg, LMag, LLimit, LOverflow)) RaiseConvert(u"'%s' is not a valid integer value", AText);
  // ReadDigits allows AMax + 1 for either sign, so plus and minus are checked apart here. -(AMin +
  // 1) + 1 gives the magnitude of AMin without negating AMin itself: for -128 it is 127 + 1 = 128,
  // and for the smallest Int64 it is 2^63 - 1 + 1, added as unsigned.
  if (LOverflow || (!LNeg && LMag > static_cast<UInt64>(AMax)) ||
      (LNeg && LMag > static_cast<UInt64>(-(AMin + 1)) + 1))
    RaiseConvert(SXsOutOfRange, AText);
  // The negation is done in unsigned arithmetic, where it is defined for 2^63 too; the cast then
  // gives the smallest Int64.
  return LNeg ? static_cast<Int64>(UInt64(0) - LMag) : static_cast<Int64>(LMag);
}

UInt64 ReadUnsigned(const String& AText, UInt64 AMax) {
  bool LNeg, LOverflow;
  UInt64 LMag;
  if (!ReadDigits(AText, LNeg, LMag, AMax, LOverflow)) RaiseConvert(u"'%s' is not a valid integer value", AText);
  // A minus sign is refused only before a value other than zero, so "-0" reads as 0.
  if (LOverflow || (LNeg && LMag != 0)) RaiseConvert(SXsOutOfRange, AText);
  return LMag;
}

}  // namespace KvXsDetail

// Rationals

namespace KvXsDetail {

namespace {

// Built once from FormatSettings on the first call, then fixed: the point stays the decimal
// separator whatever the host's locale says, and later changes to FormatSettings do not reach it.
const TFormatSettings& PointSettings() {
  static const TFormatSettings LSettings = [] {
    TFormatSettings s = FormatSettings;
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = u',';
    return s;
  }();
  return LSettings;
}

// "1.5E-5" as "0.000015", "1E20" as "100000000000000000000".
String WithoutExponent(const String& AText) {
  // Text without an exponent is returned as it is. Otherwise the digits are collected without
  // their point, and the point is put back where the exponent moves it.
  size_t e = AText.find(u'E');
  if (e == String::npos) return AText;
  size_t i = 0;
  bool LNeg = AText[0] == u'-';
  if (LNeg) i = 1;
  String LDigits;
  // -1 stands for "no point seen"; all digits then belong to the integer part.
  Integer LIntCount = -1;
  for (; i < e; ++i) {
    if (AText[i] == u'.')
      LIntCount = static_cast<Integer>(LDigits.size());
    else
      LDigits += AText[i];
  }
  if (LIntCount < 0) LIntCount = static_cast<Integer>(LDigits.size());
  // The place of the point counted from the first digit. "1.5E-5" has digits "15" and 1 - 5 = -4,
  // so four zeros follow "0."; "1E20" gives 1 + 20 = 21, so 20 zeros are appended; "1.2345E2"
  // gives 3, so "123.45".
  Integer LPoint = LIntCount + StrToInt(AText.substr(e + 1));
  String r;
  if (LPoint <= 0)
    r = u"0." + String(static_cast<size_t>(-LPoint), u'0') + LDigits;
  else if (LPoint >= static_cast<Integer>(LDigits.size()))
    r = LDigits + String(static_cast<size_t>(LPoint) - LDigits.size(), u'0');
  else
    r = LDigits.substr(0, static_cast<size_t>(LPoint)) + u"." + LDigits.substr(static_cast<size_t>(LPoint));
  return LNeg ? u"-" + r : r;
}

// The float nearest to a number text that the reader accepted as AValue;
// the text in ASCII goes straight to the float reader when it takes it.
float NearestSingle(const String& AText, Extended AValue) {
  // AText must be a number the reader has already taken. Whenever the standard parser cannot use
  // all of it, the result falls back to rounding AValue, so this function refuses nothing itself.
  std::string LAscii;
  LAscii.reserve(AText.size());
  for (Char c : AText) {
    if (c > 0x7F) return static_cast<float>(AValue);
    LAscii += static_cast<char>(c);
  }
  const char* p = LAscii.data();
  const char* LEnd = p + LAscii.size();
  // std::from_chars does not accept a leading plus, though the reader does.
  if (p != LEnd && *p == '+') ++p;
  float f = 0;
  const auto LRes = std::from_chars(p, LEnd, f);
  if (LRes.ptr != LEnd) return static_cast<float>(AValue);
  // This code covers both too large and too small, and f is left unchanged. The size of AValue
  // tells them apart: above 1 it is an overflow, given as infinity for ReadFloat to refuse;
  // otherwise the cast yields zero or a tiny float.
  if (LRes.ec == std::errc::result_out_of_range)
    return std::fabs(AValue) > 1 ? std::numeric_limits<float>::infinity() : static_cast<float>(AValue);
  if (LRes.ec != std::errc()) return static_cast<float>(AValue);
  return f;
}

// The shortest digits that read back to exactly AValue, laid out as the
// general float format does: an exponent from 16 integer digits on and
// below 0.0001.
template <class F>
String ShortestText(F AValue) {
  // Zero is written apart to keep its sign, since -0 compares equal to 0. NaN and infinity must
  // not come here: their text has no exponent to split off. FloatText filters them out first.
  if (AValue == 0) return std::signbit(AValue) ? u"-0" : u"0";
  char LBuf[64];
  // Without a precision, std::to_chars gives the fewest digits that read back to the same F, so
  // the type of AValue matters: a float widened to double would get more digits.
  const auto LRes = std::to_chars(LBuf, LBuf + sizeof LBuf, AValue, std::chars_format::scientific);
  std::string LSci(LBuf, LRes.ptr);
  const bool LNeg = LSci[0] == '-';
  if (LNeg) LSci.erase(0, 1);
  const size_t LE = LSci.find('e');
  std::string LDigits = LSci.substr(0, LE);
  LDigits.erase(std::remove(LDigits.begin(), LDigits.end(), '.'), LDigits.end());
  while (LDigits.size() > 1 && LDigits.back() == '0') LDigits.pop_back();
  // The exponent is raised by one because the point moves before the first digit: 1500 is
  // "1.5e+03", so digits "15" and e = 4, and two zeros are appended. 12.5 gives "125" and e = 2,
  // so "12.5".
  const int e = std::stoi(LSci.substr(LE + 1)) + 1;  // value = 0.dddd * 10^e
  const size_t n = LDigits.size();
  std::string r = LNeg ? "-" : "";
  // The limits by example: 1E15 has e = 16 and keeps its exponent, 1E14 has e = 15 and is written
  // out; 0.0001 has e = -3 and is written out, 0.00001 has e = -4 and becomes "1E-5".
  if (e > 15 || e < -3) {
    r += LDigits[0];
    if (n > 1) r += '.' + LDigits.substr(1);
    r += 'E' + std::to_string(e - 1);
  } else if (e <= 0) {
    r += "0." + std::string(static_cast<size_t>(-e), '0') + LDigits;
  } else if (n <= static_cast<size_t>(e)) {
    r += LDigits + std::string(static_cast<size_t>(e) - n, '0');
  } else {
    r += LDigits.substr(0, static_cast<size_t>(e)) + '.' + LDigits.substr(static_cast<size_t>(e));
  }
  return AsciiToString(r);
}

}  // namespace

// Takes the decimal separator from the current settings, unlike FloatText, so its result is for
// display and need not be readable by ReadFloat.
String LocaleFloatText(Extended AValue) { return FloatToStr(AValue); }

// AKind rtkExtended stands for decimals, which know no NaN, infinity or exponent: the first two
// raise and an exponent is written out as zeros.
String FloatText(Extended AValue, TKvTypeKind AKind) {
  if (std::isnan(AValue)) {
    if (AKind == rtkExtended) throw EConvertError(SXsNoDecimalText);
    return u"NaN";
  }
  if (std::isinf(AValue)) {
    if (AKind == rtkExtended) throw EConvertError(SXsNoDecimalText);
    return AValue > 0 ? u"INF" : u"-INF";
  }
  // xs:float and xs:double: the value as held, to its last bit.
  if (AKind == rtkSingle) return ShortestText(static_cast<float>(AValue));
  if (AKind == rtkDouble) return ShortestText(static_cast<double>(AValue));
  return WithoutExponent(FloatToStr(AValue, PointSettings()));
}

// AMax limits the size of double and extended values. For rtkSingle it is not used: there the
// range ends where the nearest float would be infinite. An infinity is returned only for the
// special words, never for a number that is too large.
Extended ReadFloat(const String& AText, TKvTypeKind AKind, Extended AMax) {
  // Only "INF", "+INF", "-INF" and "NaN" start so.
  if (AKind != rtkExtended && !AText.empty() &&
      (AText[0] == u'I' || AText[0] == u'N' ||
       ((AText[0] == u'+' || AText[0] == u'-') && AText.size() > 1 && AText[1] == u'I'))) {
    if (AText == u"INF" || AText == u"+INF") return std::numeric_limits<Extended>::infinity();
    if (AText == u"-INF") return -std::numeric_limits<Extended>::infinity();
    if (AText == u"NaN") return std::numeric_limits<Extended>::quiet_NaN();
  }
  Extended v;
  if (AKind == rtkDouble) {
    // Straight to the nearest double: no second rounding through Extended.
    double d;
    if (!TryStrToFloat(AText, d, PointSettings())) RaiseConvert(SXsNotANumber, AText);
    v = d;
  } else if (!TryStrToFloat(AText, v, PointSettings())) {
    RaiseConvert(SXsNotANumber, AText);
  }
  if (AKind == rtkSingle && std::isfinite(v)) {
    // The nearest float itself: through Extended a text next to the middle
    // of two floats could round twice, and the largest float's shortest
    // text (3.4028235E38) lies above it.
    const float f = NearestSingle(AText, v);
    if (!std::isfinite(f)) RaiseConvert(SXsOutOfRange, AText);
    return f;
  }
  // A value that overflowed to infinity in the reader is refused here, for singles too, since they
  // skip the branch above when v is not finite.
  if (!std::isfinite(v) || std::fabs(v) > AMax) RaiseConvert(SXsOutOfRange, AText);
  return v;
}

// Follows the same rules as ReadFloat does for rtkDouble, but stays in double throughout.
double ReadDouble(const String& AText, double AMax) {
  if (!AText.empty() && (AText[0] == u'I' || AText[0] == u'N' ||
                         ((AText[0] == u'+' || AText[0] == u'-') && AText.size() > 1 && AText[1] == u'I'))) {
    if (AText == u"INF" || AText == u"+INF") return std::numeric_limits<double>::infinity();
    if (AText == u"-INF") return -std::numeric_limits<double>::infinity();
    if (AText == u"NaN") return std::numeric_limits<double>::quiet_NaN();
  }
  double d;
  if (!TryStrToFloat(AText, d, PointSettings())) RaiseConvert(SXsNotANumber, AText);
  if (!std::isfinite(d) || std::fabs(d) > AMax) RaiseConvert(SXsOutOfRange, AText);
  return d;
}

// std::nearbyint follows the current rounding mode, by default to the nearest with ties to even:
// 2.5 gives 2 and 3.5 gives 4. NaN, infinities and sizes from 2^63 on cannot pass through Int64
// and are returned unchanged.
Extended RoundEven(Extended AValue) {
  if (!std::isfinite(AValue) || std::fabs(AValue) >= 9223372036854775808.0L) return AValue;
  return static_cast<Extended>(static_cast<Int64>(std::nearbyint(AValue)));
}

// The range test is written as a negated "inside" because NaN fails every comparison and so takes
// the exception; converting it to Int64 would be undefined.
Int64 TruncToInt64(Extended AValue) {
  if (!(AValue > -9223372036854775809.0L && AValue < 9223372036854775808.0L))
    throw EInvalidOp(u"Invalid floating point operation");
  return static_cast<Int64>(std::trunc(AValue));
}

}  // namespace KvXsDetail

// TXsStringRestrictions

void TXsStringRestrictions::CheckLimits(const String& AValue) const {
  // Lengths count UTF-16 units. A null limit or an empty Pattern is not checked, and the first
  // limit that is broken raises, so the pattern is tried only on a value of accepted length.
  const auto n = static_cast<Int64>(AValue.size());
  if (!Length.IsNull() && n != static_cast<Integer>(Length)) KvXsDetail::RaiseRange(SXsLength);
  if (!MaxLength.IsNull() && n > static_cast<Integer>(MaxLength)) KvXsDetail::RaiseRange(SXsMaxLength);
  if (!MinLength.IsNull() && n < static_cast<Integer>(MinLength)) KvXsDetail::RaiseRange(SXsMinLength);
  if (!Pattern.empty() && !KvXsPatternMatches(AValue, Pattern)) KvXsDetail::RaiseRange(SXsPattern);
}

// Binary strings

namespace {

// The owner calls Free, so the source stream is released even if Decode raises.
void DecodeInto(TNetEncodingEx* ACoder, TStream* AStream, const RawByteString& AData) {
  Assert(AStream != nullptr);
  std::unique_ptr<TKvMemoryStream, void (*)(TKvMemoryStream*)> LSource(
      TKvMemoryStream::WrapBuffer(const_cast<char*>(AData.data()), AData.size()),
      [](TKvMemoryStream* s) { s->Free(); });
  ACoder->Decode(LSource.get(), AStream);
}

// The counterpart of DecodeInto: reads the stream's bytes and returns them as encoded text.
RawByteString EncodeRest(TNetEncodingEx* ACoder, TStream* AStream) {
  Assert(AStream != nullptr);
  TBytes LText = ACoder->Encode(AStream);
  return RawByteString(reinterpret_cast<const char*>(LText.data()), LText.size(), 0);
}

}  // namespace

// The base class has no encoding of its own, so both calls raise; the hex and base64 classes below
// supply the real ones.
void TXsBinaryStringEncoding::SaveToStream(TStream*, const RawByteString&) { throw EAbstractError(u"Abstract Error"); }
RawByteString TXsBinaryStringEncoding::LoadFromStream(TStream*) { throw EAbstractError(u"Abstract Error"); }

// The direction is easy to mix up: saving decodes, so AData is the encoded text and the stream
// receives plain bytes. Loading encodes the stream's bytes into text.
void TXsBinaryStringHexEncoding::SaveToStream(TStream* AStream, const RawByteString& AData) {
  DecodeInto(TKvNetEncoding::GetHexEncoding(), AStream, AData);
}
RawByteString TXsBinaryStringHexEncoding::LoadFromStream(TStream* AStream) {
  return EncodeRest(TKvNetEncoding::GetHexEncoding(), AStream);
}
void TXsBinaryStringB64Encoding::SaveToStream(TStream* AStream, const RawByteString& AData) {
  DecodeInto(TKvNetEncoding::GetBase64ExEncoding(), AStream, AData);
}
RawByteString TXsBinaryStringB64Encoding::LoadFromStream(TStream* AStream) {
  return EncodeRest(TKvNetEncoding::GetBase64ExEncoding(), AStream);
}

// TXsBoolean

void TXsBoolean::FromString(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  Char c = AValue[0];
  FValue = c == u'1' || c == u'T' || c == u't';
  KvXsDetail::MarkHasValue(FHasValue);
}

Variant TXsBoolean::ToVariant() const { return IsNull() ? Variant::Null() : Variant(FValue); }

}  // namespace Korvane

// ---------------------------------------------------------------------------
// TXsDuration

namespace Korvane {

// Sign 0 belongs to null alone; MakeValue, FromString and the assignments set it to 1 or -1
// together with FHasValue. AddParts relies on this when it compares signs.
void TXsDuration::Clear() {
  FHasValue.clear();
  FYears = FMonths = FDays = FHours = FMinutes = FSeconds = FMSeconds = 0;
  FSign = 0;
}

void TXsDuration::MakeValue() {
  if (IsNull()) {
    Clear();
    KvXsDetail::MarkHasValue(FHasValue);
    FSign = 1;
  }
}

// B is tested by itself first, so A + B cannot wrap in 64 bits. A sum above 65535 raises; nothing
// is carried into a larger part.
Word TXsDuration::Sum(Word A, UInt64 B) {
  if (B > 65535u || A + B > 65535u) throw ERangeError(SXsDurationPartRange);
  return static_cast<Word>(A + B);
}

// Empty text raises before anything changes, so the old value stays. Any later failure leaves the
// duration null, never half read.
void TXsDuration::FromString(const String& AValue) {
  if (AValue.empty()) throw EArgumentOutOfRangeException(SXsDurationEmpty);
  Clear();
  KvXsDetail::MarkHasValue(FHasValue);
  try {
    size_t i = 0, n = AValue.size();
    bool LNegative = false;
    if (AValue[0] == u'-') {
      LNegative = true;
      ++i;
    }
    if (i >= n || AValue[i] != u'P') throw Exception(SXsDurationNoP);
    ++i;
    bool LTime = false;
    auto invalid = [&] { return Exception(Format(SXsDurationInvalid, {AValue})); };
    auto number = [](const String& ADigits) {
      // Each part must fit 16 bits. ReadUnsigned also refuses empty digits and a dot, so "PY" and
      // "P1.5D" raise here although the scan below lets dots through for every part.
      return static_cast<Word>(KvXsDetail::ReadUnsigned(ADigits, 65535));
    };
    while (i < n) {
      if (AValue[i] == u'T') {
        LTime = true;
        ++i;
      }
      // Digits must be followed by their letter: text that ends after a number, or straight after
      // "T", is invalid.
      size_t LMark = i;
      while (i < n && ((AValue[i] >= u'0' && AValue[i] <= u'9') || AValue[i] == u'.')) ++i;
      if (i >= n) throw invalid();
      String LNum = AValue.substr(LMark, i - LMark);
      switch (AValue[i]) {
        case u'Y': FYears = number(LNum); break;
        // The same letter means months before "T" and minutes after it: "P2M" sets FMonths, "PT2M"
        // sets FMinutes.
        case u'M': (LTime ? FMinutes : FMonths) = number(LNum); break;
        case u'D': FDays = number(LNum); break;
        case u'H': FHours = number(LNum); break;
        case u'S': {
          size_t LDot = LNum.find(u'.');
          if (LDot == String::npos) {
            FSeconds = number(LNum);
          } else {
            FSeconds = number(LNum.substr(0, LDot));
            // Padded and cut to three digits, so the fraction reads as milliseconds: "5" becomes
            // "500" and "1239" becomes "123", cut and not rounded.
            String LFrac = (LNum.substr(LDot + 1) + u"000").substr(0, 3);
            FMSeconds = number(LFrac);
          }
          break;
        }
        default: throw invalid();
      }
      ++i;
    }
    // Set last; until then the sign is still 0.
    FSign = LNegative ? -1 : 1;
  } catch (...) {
    Clear();
    throw;
  }
}

String TXsDuration::ToString() const {
  if (FHasValue.empty()) return String();
  String r = FSign == -1 ? u"-P" : u"P";
  // A duration must name at least one part, so zero is written as "P0Y" (or "-P0Y").
  if (!FYears && !FMonths && !FDays && !FHours && !FMinutes && !FSeconds && !FMSeconds) return r + u"0Y";
  // Milliseconds from 1000 on are written as seconds. Each part must read
  // back within 16 bits, so a count beyond that moves its whole units on to
  // the next larger part; days have no fixed larger part to take them.
  UInt64 LDays = FDays, LHours = FHours, LMinutes = FMinutes, LSeconds = FSeconds + FMSeconds / 1000u;
  const unsigned LMs = FMSeconds % 1000u;
  // The carries run from small to large, as each may push the next part over the limit. 65535
  // seconds with 65000 milliseconds make 65600 seconds, written as 1093 minutes and 20 seconds. At
  // or below 65535 a part stays as it was set, so 90 minutes remain "PT90M".
  if (LSeconds > 65535u) {
    LMinutes += LSeconds / 60;
    LSeconds %= 60;
  }
  if (LMinutes > 65535u) {
    LHours += LMinutes / 60;
    LMinutes %= 60;
  }
  if (LHours > 65535u) {
    LDays += LHours / 24;
    LHours %= 24;
  }
  if (LDays > 65535u) throw ERangeError(SXsDurationPartRange);
  if (FYears) r += UIntToStr(FYears) + u"Y";
  if (FMonths) r += UIntToStr(FMonths) + u"M";
  if (LDays) r += UIntToStr(LDays) + u"D";
  if (LHours || LMinutes || LSeconds || LMs) {
    r += u'T';
    if (LHours) r += UIntToStr(LHours) + u"H";
    if (LMinutes) r += UIntToStr(LMinutes) + u"M";
    if (LMs) {
      // Adding 1000 and dropping the first digit keeps leading zeros: 50 becomes "1050", then
      // "050", then "05", so the text is "0.05S". LMs is not zero here, so the loop stops at a
      // digit other than 0.
      String LFrac = UIntToStr(1000 + LMs).substr(1);
      while (LFrac.back() == u'0') LFrac.pop_back();
      r += UIntToStr(LSeconds) + u"." + LFrac + u"S";
    } else if (LSeconds) {
      r += UIntToStr(LSeconds) + u"S";
    }
  }
  return r;
}

// The parts hold magnitudes, so each is multiplied by the sign before it is applied to a default
// TDateTime, largest part first.
TDateTime TXsDuration::ToDateTime() const {
  Integer s = GetSign();
  TDateTime v;
  v = KvAddYears(v, s * GetYears());
  v = KvAddMonths(v, s * GetMonths());
  v = KvAddDays(v, s * GetDays());
  v = KvAddHrs(v, s * GetHours());
  v = KvAddMins(v, s * GetMinutes());
  v = KvAddSecs(v, s * GetSeconds());
  v = KvAddMSecs(v, s * GetMSeconds());
  return v;
}

TXsDuration& TXsDuration::operator=(Extended ASeconds) {
  // The limit keeps the day count within 65535, and checking before Clear leaves the old value in
  // place when it raises. NaN is refused by isfinite.
  if (!std::isfinite(ASeconds) || std::fabs(ASeconds) >= 65536.0L * 86400) throw ERangeError(SXsDurationPartRange);
  Clear();
  KvXsDetail::MarkHasValue(FHasValue);
  FSign = ASeconds >= 0 ? 1 : -1;
  Extended a = std::fabs(ASeconds);
  // Splits whole seconds from largest to smallest: 90061.5 gives 1 day with 3661 left, so 1 hour,
  // 1 minute, 1 second and 500 milliseconds. Anything finer than a millisecond is cut off.
  UInt64 w = static_cast<UInt64>(std::trunc(a));
  FDays = static_cast<Word>(w / 86400);
  UInt64 r = w % 86400;
  FHours = static_cast<Word>(r / 3600);
  r %= 3600;
  FMinutes = static_cast<Word>(r / 60);
  FSeconds = static_cast<Word>(r % 60);
  FMSeconds = static_cast<Word>(std::trunc((a - static_cast<Extended>(w)) * 1000));
  return *this;
}

// Months and seconds are the only amounts a TKvDuration brings, so years are left at 0 and 14
// months stay 14 months. The sign comes from Negative alone; that of Seconds is dropped.
TXsDuration& TXsDuration::operator=(const TKvDuration& AValue) {
  double LSeconds = std::fabs(AValue.Seconds);
  if (AValue.Months < 0 || AValue.Months > 65535 || !std::isfinite(LSeconds) || LSeconds >= 65536.0 * 86400)
    throw ERangeError(SXsDurationPartRange);
  Clear();
  KvXsDetail::MarkHasValue(FHasValue);
  FSign = AValue.Negative ? -1 : 1;
  FMonths = static_cast<Word>(AValue.Months);
  UInt64 m = static_cast<UInt64>(std::trunc(LSeconds * 1000));
  UInt64 w = m / 1000;
  FMSeconds = static_cast<Word>(m % 1000);
  // Up to 65535 the seconds stay one part: 3600 is kept as seconds and reads "PT3600S", while
  // 86400 becomes one day.
  if (w <= 65535u) {
    FSeconds = static_cast<Word>(w);
  } else {
    // More seconds than 16 bits hold (a day has 86400): laid out as days,
    // hours, minutes and seconds, as a number of seconds is.
    FDays = static_cast<Word>(w / 86400);
    w %= 86400;
    FHours = static_cast<Word>(w / 3600);
    w %= 3600;
    FMinutes = static_cast<Word>(w / 60);
    FSeconds = static_cast<Word>(w % 60);
  }
  return *this;
}

TXsDuration::operator TKvDuration() const {
  if (IsNull()) return TKvDuration();
  return KvEncodeDuration(FYears, FMonths, FDays, FHours, FMinutes, FSeconds, FMSeconds, FSign == -1);
}

// In this and the following Add methods Sum runs before MakeValue, so an overflow leaves the
// record as it was, null included. The sign is not considered: adding to a negative duration makes
// it longer. Parts are not carried, so 50 minutes plus 20 are 70 minutes.
void TXsDuration::AddYears(Word AValue) {
  Word v = Sum(GetYears(), AValue);
  MakeValue();
  FYears = v;
}
void TXsDuration::AddMonths(Word AValue) {
  Word v = Sum(GetMonths(), AValue);
  MakeValue();
  FMonths = v;
}
void TXsDuration::AddDays(Word AValue) {
  Word v = Sum(GetDays(), AValue);
  MakeValue();
  FDays = v;
}
void TXsDuration::AddHours(Word AValue) {
  Word v = Sum(GetHours(), AValue);
  MakeValue();
  FHours = v;
}
void TXsDuration::AddMinutes(Word AValue) {
  Word v = Sum(GetMinutes(), AValue);
  MakeValue();
  FMinutes = v;
}
void TXsDuration::AddSeconds(Word AValue) {
  Word v = Sum(GetSeconds(), AValue);
  MakeValue();
  FSeconds = v;
}
void TXsDuration::AddMSeconds(Word AValue) {
  Word v = Sum(GetMSeconds(), AValue);
  MakeValue();
  FMSeconds = v;
}

TXsDuration TXsDuration::operator-() const {
  TXsDuration r(*this);
  // A null copy keeps sign 0, so that it stays distinguishable from a value.
  if (!r.IsNull()) r.FSign = -1;
  return r;
}
TXsDuration TXsDuration::operator+() const {
  TXsDuration r(*this);
  if (!r.IsNull()) r.FSign = 1;
  return r;
}

// Magnitudes are added part by part, which is right only when both signs agree; a null operand has
// sign 0 and so raises beside a value. The sum is built in a copy, so a part that overflows
// changes neither operand.
TXsDuration TXsDuration::AddParts(const TXsDuration& AOther) const {
  if (AOther.FSign != FSign) throw EArgumentException(SXsDurationSigns);
  TXsDuration r(*this);
  r.FYears = Sum(FYears, AOther.FYears);
  r.FMonths = Sum(FMonths, AOther.FMonths);
  r.FDays = Sum(FDays, AOther.FDays);
  r.FHours = Sum(FHours, AOther.FHours);
  r.FMinutes = Sum(FMinutes, AOther.FMinutes);
  r.FSeconds = Sum(FSeconds, AOther.FSeconds);
  r.FMSeconds = Sum(FMSeconds, AOther.FMSeconds);
  return r;
}

TXsDuration TXsDuration::operator+(const String& AValue) const {
  // A null left side stays null, and AValue is then not even parsed.
  if (IsNull()) return *this;
  return AddParts(TXsDuration(AValue));
}

TXsDuration TXsDuration::operator+(const TKvDuration& AValue) const {
  if (IsNull()) return *this;
  // Tested before the conversion, so a wrong sign is reported ahead of a range error in AValue.
  if ((FSign == 1 && AValue.Negative) || (FSign == -1 && !AValue.Negative)) throw EArgumentException(SXsDurationSigns);
  TXsDuration LOther;
  LOther = AValue;
  return AddParts(LOther);
}

}  // namespace Korvane

// ---------------------------------------------------------------------------
// Date, time and date-time

namespace Korvane {

namespace {

// Two digits with a leading zero: 7 becomes 107, then "07".
String Two(Word AValue) { return UIntToStr(100u + AValue % 100u).substr(1); }

// "Z", "+hh:mm" or "-hh:mm" after a date without a time.
void ReadDateZone(const String& ARest, TKvDateTimeParts& AParts) {
  if (ARest.empty()) return;
  if (ARest == u"Z") {
    AParts.TimeZoneFormat = tzfUTC;
    return;
  }
  auto digit = [&](size_t i) { return ARest[i] >= u'0' && ARest[i] <= u'9'; };
  if (ARest.size() == 6 && (ARest[0] == u'+' || ARest[0] == u'-') && digit(1) && digit(2) && ARest[3] == u':' &&
      digit(4) && digit(5)) {
    // "+05:30" gives 330 and "-05:30" gives -330 minutes. Two digits each allow at most 99 * 60 +
    // 99 = 6039, which fits 16 bits; the limit of 23:59 is applied by FromString.
    Integer h = (ARest[1] - u'0') * 10 + (ARest[2] - u'0'), m = (ARest[4] - u'0') * 10 + (ARest[5] - u'0');
    AParts.TimeZoneFormat = tzfOffset;
    AParts.OffSet = static_cast<int16_t>((ARest[0] == u'-' ? -1 : 1) * (h * 60 + m));
    return;
  }
  throw EConvertError(Format(u"'%s' is not a valid time zone", {ARest}));
}

}  // namespace

template <class T>
TKvTypeKind TXsDateTimeOf<T>::Kind() {
  return KvXsDetail::KindOf<T>();
}

template <class T>
void TXsDateTimeOf<T>::MakeValue() {
  if (IsNull()) {
    Clear();
    KvXsDetail::MarkHasValue(FHasValue);
  }
}

// The assertion limits T to the three date and time types; the part setters rely on the all-zero
// state this leaves when they start from null.
template <class T>
void TXsDateTimeOf<T>::Clear() {
  TKvTypeKind k = Kind();
  Assert(k == rtkDate || k == rtkTime || k == rtkDatetime, SXsDateTimeTypes);
  FHasValue.clear();
  FYear = FMonth = FDay = FHour = FMin = FSec = FMSec = 0;
  FIsBC = false;
  FTimezoneFormat = tzfNA;
  FTimezoneOffset = 0;
  FTimezoneName.clear();
}

// Neither the era nor the zone goes into the result: it is the clock as written. Callers that
// compute with it must refuse BC themselves, as GetUTC and Shifted do.
template <class T>
T TXsDateTimeOf<T>::Encoded() const {
  TKvDateTimeParts p;
  TKvTypeKind k = Kind();
  p.HasDate = k != rtkTime;
  p.HasTime = k != rtkDate;
  p.Year = FYear;
  p.Month = FMonth;
  p.Day = FDay;
  p.Hour = FHour;
  p.Min = FMin;
  p.Sec = FSec;
  p.MSec = FMSec;
  return T(p.DateTime().Value);
}

// The offset is one signed count of minutes, and the three getters split it: -330 gives sign -1, 5
// hours and 30 minutes. They return 0 for null, UTC and no zone, while an offset of zero has sign
// 1.
template <class T>
SmallInt TXsDateTimeOf<T>::GetSign() const {
  if (IsNull() || FTimezoneFormat != tzfOffset) return 0;
  return FTimezoneOffset < 0 ? -1 : 1;
}
template <class T>
Word TXsDateTimeOf<T>::GetHourDiff() const {
  if (IsNull() || FTimezoneFormat != tzfOffset) return 0;
  return static_cast<Word>(std::abs(FTimezoneOffset) / 60);
}
template <class T>
Word TXsDateTimeOf<T>::GetMinDiff() const {
  if (IsNull() || FTimezoneFormat != tzfOffset) return 0;
  return static_cast<Word>(std::abs(FTimezoneOffset) % 60);
}

template <class T>
T TXsDateTimeOf<T>::GetUTC() const {
  if (IsNull()) return T();
  if (FIsBC) throw EConvertError(SXsBCNotSupported);
  TDateTime v = Encoded();
  switch (FTimezoneFormat) {
    // The offset is how far the clock is ahead of UTC, so it is subtracted: 12:00+05:30 is 06:30
    // UTC. Without a zone the clock is taken as the host's local time.
    case tzfOffset: return T(KvAddMins(v, -FTimezoneOffset).Value);
    case tzfUTC: return T(v.Value);
    default: return T(KvLocalToUTC(v).Value);
  }
}

template <class T>
T TXsDateTimeOf<T>::GetLocalDateTime() const {
  if (IsNull()) return T();
  if (FIsBC) throw EConvertError(SXsBCNotSupported);
  // A clock without a zone already counts as local, so it is returned without a conversion.
  if (FTimezoneFormat == tzfNA) return Encoded();
  return T(KvUTCToLocal(GetUTC()).Value);
}

// Both decodes come before the first change, so a value they refuse leaves the record untouched.
// FTimezoneOffset is not reset; it counts only under tzfOffset, so whoever chooses that format
// after this call must also set the offset.
template <class T>
void TXsDateTimeOf<T>::SetDateTime(T AValue, bool AIsUTC) {
  TKvTypeKind k = Kind();
  Assert(k == rtkDate || k == rtkTime || k == rtkDatetime, SXsDateTimeTypes);
  Word y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (k != rtkTime) DecodeDate(AValue, y, mo, d);
  if (k != rtkDate) DecodeTime(AValue, h, mi, s, ms);
  KvXsDetail::MarkHasValue(FHasValue);
  FIsBC = false;
  FYear = y;
  FMonth = mo;
  FDay = d;
  FHour = h;
  FMin = mi;
  FSec = s;
  FMSec = ms;
  FTimezoneName.clear();
  FTimezoneFormat = AIsUTC ? tzfUTC : tzfNA;
}

template <class T>
void TXsDateTimeOf<T>::SetLocalDateTime(T AValue) {
  // Has to come first, because SetDateTime sets the format to tzfNA. The offset is then the host's
  // offset at AValue itself, so it can differ between summer and winter.
  SetDateTime(AValue, false);
  Integer LTotal;
  Word LHours, LMinutes;
  KvCalcTimeZoneOffset(AValue, LTotal, LHours, LMinutes);
  FTimezoneFormat = tzfOffset;
  FTimezoneOffset = static_cast<SmallInt>((LTotal < 0 ? -1 : 1) * (LHours * 60 + LMinutes));
}

template <class T>
void TXsDateTimeOf<T>::SetUTC(T AValue) {
  SetDateTime(AValue, true);
}

// Converts the clock together with the format, so the moment is kept: going from an offset to UTC,
// 12:00+05:30 becomes 06:30Z. Changing to tzfOffset from another format uses the host's zone, not
// one chosen by the caller. The branches go by the old format, which the getters need in order to
// read the parts.
template <class T>
void TXsDateTimeOf<T>::SetTimeZoneFormat(TKvTimeZoneFormat AValue) {
  MakeValue();
  if (AValue == FTimezoneFormat) return;
  switch (FTimezoneFormat) {
    case tzfOffset: {
      T u = GetUTC();
      if (AValue == tzfUTC) {
        SetUTC(u);
      } else {
        SetLocalDateTime(T(KvUTCToLocal(u).Value));
        FTimezoneOffset = 0;
      }
      break;
    }
    case tzfUTC:
      // The argument is computed while the format is still tzfUTC; only then does SetLocalDateTime
      // overwrite the parts.
      SetLocalDateTime(GetLocalDateTime());
      if (AValue == tzfNA) FTimezoneOffset = 0;
      break;
    default: {
      T l = GetLocalDateTime();
      if (AValue == tzfUTC)
        SetUTC(T(KvLocalToUTC(l).Value));
      else
        SetLocalDateTime(l);
      break;
    }
  }
  // Needed even after the conversions: SetLocalDateTime leaves tzfOffset behind, also when tzfNA
  // was asked for.
  FTimezoneFormat = AValue;
}

template <class T>
void TXsDateTimeOf<T>::SetSign(SmallInt AValue) {
  if (AValue != 1 && AValue != -1) throw EArgumentOutOfRangeException(SXsSignRange);
  MakeValue();
  SetTimeZoneFormat(tzfOffset);
  Integer a = std::abs(FTimezoneOffset);
  // Only the sign changes, not the clock. An offset of zero cannot hold a minus, so set the hours
  // and minutes before the sign.
  FTimezoneOffset = static_cast<SmallInt>(AValue * a);
}

template <class T>
void TXsDateTimeOf<T>::SetHourDiff(Word AValue) {
  if (AValue > 23) throw EArgumentOutOfRangeException(SXsHourDiffRange);
  MakeValue();
  // A clock without a zone is simply given an offset, its parts unchanged, while a UTC clock is
  // first converted to the host's zone.
  if (FTimezoneFormat == tzfNA) {
    FTimezoneFormat = tzfOffset;
    FTimezoneOffset = 0;
  } else if (FTimezoneFormat == tzfUTC) {
    SetTimeZoneFormat(tzfOffset);
  }
  Integer a = std::abs(FTimezoneOffset);
  // Works on the magnitude and keeps sign and minutes: with -330 and 3 hours, 3 * 60 + 30 = 210,
  // stored as -210.
  Integer v = AValue * 60 + a % 60;
  FTimezoneOffset = static_cast<SmallInt>(FTimezoneOffset < 0 ? -v : v);
}

template <class T>
void TXsDateTimeOf<T>::SetMinDiff(Word AValue) {
  if (AValue > 59) throw EArgumentOutOfRangeException(SXsMinDiffRange);
  MakeValue();
  if (FTimezoneFormat == tzfNA) {
    FTimezoneFormat = tzfOffset;
    FTimezoneOffset = 0;
  } else if (FTimezoneFormat == tzfUTC) {
    SetTimeZoneFormat(tzfOffset);
  }
  Integer a = std::abs(FTimezoneOffset);
  // The integer division drops the old minutes: with -330 and 15 minutes, 300 + 15 = 315, stored
  // as -315.
  Integer v = a / 60 * 60 + AValue;
  FTimezoneOffset = static_cast<SmallInt>(FTimezoneOffset < 0 ? -v : v);
}

template <class T>
void TXsDateTimeOf<T>::SetTimeZoneName(const String& AValue) {
  MakeValue();
  if (AValue == FTimezoneName) return;
  TKvTimeZone LZone;
  if (TKvTimeZones::FindTimeZone(AValue, LZone)) {
    SetTimeZoneFormat(tzfOffset);
    FTimezoneOffset = static_cast<SmallInt>(LZone.Bias);
  }
  // Set last, because SetTimeZoneFormat may go through SetDateTime, which empties the name. An
  // unknown name is kept as well, with the zone unchanged.
  FTimezoneName = AValue;
}

template <class T>
void TXsDateTimeOf<T>::SetYear(Word AValue) {
  MakeValue();
  FYear = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetMonth(Word AValue) {
  if (AValue < 1 || AValue > 12) throw EArgumentOutOfRangeException(SXsMonthRange);
  MakeValue();
  FMonth = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetDay(Word AValue) {
  // This first test needs no date; the real length of the month is checked below against FYear and
  // FMonth, so set year and month before the day.
  if (AValue < 1 || AValue > 31) throw EArgumentOutOfRangeException(SXsDayRange);
  MakeValue();
  EncodeDate(FYear, FMonth, AValue);  // a day the month lacks raises here
  FDay = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetHour(Word AValue) {
  if (AValue > 23) throw EArgumentOutOfRangeException(SXsHourRange);
  MakeValue();
  FHour = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetMin(Word AValue) {
  if (AValue > 59) throw EArgumentOutOfRangeException(SXsMinRange);
  MakeValue();
  FMin = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetSec(Word AValue) {
  if (AValue > 59) throw EArgumentOutOfRangeException(SXsSecRange);
  MakeValue();
  FSec = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetMSec(Word AValue) {
  if (AValue > 999) throw EArgumentOutOfRangeException(SXsMSecRange);
  MakeValue();
  FMSec = AValue;
}
template <class T>
void TXsDateTimeOf<T>::SetIsBC(bool AValue) {
  MakeValue();
  FIsBC = AValue;
}

// True only when some part is not zero. In the same way HasTime gives false for a date-time at
// exactly midnight.
template <class T>
bool TXsDateTimeOf<T>::HasDate() const {
  TKvTypeKind k = Kind();
  return !IsNull() && (k == rtkDate || k == rtkDatetime) && (FYear || FMonth || FDay);
}
template <class T>
bool TXsDateTimeOf<T>::HasTime() const {
  TKvTypeKind k = Kind();
  return !IsNull() && (k == rtkTime || k == rtkDatetime) && (FHour || FMin || FSec || FMSec);
}

template <class T>
String TXsDateTimeOf<T>::ToString(bool AIncludeMSec) const {
  TKvTypeKind k = Kind();
  if (k != rtkDate && k != rtkTime && k != rtkDatetime) throw ENotSupportedException(SXsDateTimeTypes);
  if (IsNull()) return String();
  TDateTime v = Encoded();
  String r;
  if (k == rtkDate) {
    r = KvDateToISOStr(v);
  } else if (k == rtkTime) {
    r = Two(FHour) + u":" + Two(FMin) + u":" + Two(FSec);
    // 1000 is added to keep leading zeros: 7 becomes 1007, then "007".
    if (AIncludeMSec) r += u"." + UIntToStr(1000u + FMSec).substr(1);
  } else {
    r = KvDateTimeToISOStr(v, AIncludeMSec);
  }
  if (FIsBC && k != rtkTime) r = u"-" + r;
  if (FTimezoneFormat == tzfOffset) {
    // Split by magnitude, the sign written in front: -330 gives "-05:30".
    Integer a = std::abs(FTimezoneOffset);
    r += (FTimezoneOffset < 0 ? u"-" : u"+") + Two(static_cast<Word>(a / 60)) + u":" + Two(static_cast<Word>(a % 60));
  } else if (FTimezoneFormat == tzfUTC) {
    r += u"Z";
  }
  return r;
}

// All checks are made on the decoded parts p before a field changes, so refused text leaves the
// record as it was.
template <class T>
void TXsDateTimeOf<T>::FromString(const String& AValue) {
  TKvDateTimeParts p = KvDecodeISODateTime(AValue);
  if (p.HasDate && !p.HasTime) {
    // The reader stops after a date alone; its zone is read here.
    size_t LDateLength = (p.IsBC ? 1u : 0u) + 10u;
    // Looks for the second dash of yyyy-mm-dd, at index 7, or 8 after a leading minus for BC. A
    // date in another layout does not have it there, and no zone is then read from its tail.
    if (AValue.size() >= LDateLength && AValue[LDateLength - 3] == u'-')
      ReadDateZone(AValue.substr(LDateLength), p);
  }
  // Offsets are written as hh:mm; more than 23:59 has no text.
  if (p.TimeZoneFormat == tzfOffset && std::abs(p.OffSet) > 23 * 60 + 59)
    throw EConvertError(Format(u"'%s' is not a valid time zone", {AValue}));
  TKvTypeKind k = Kind();
  Assert(k == rtkDate || k == rtkTime || k == rtkDatetime, SXsDateTimeTypes);
  KvXsDetail::MarkHasValue(FHasValue);
  FYear = p.Year;
  FMonth = p.Month;
  FDay = p.Day;
  FHour = p.Hour;
  FMin = p.Min;
  FSec = p.Sec;
  FMSec = p.MSec;
  FIsBC = p.IsBC;
  FTimezoneFormat = p.TimeZoneFormat;
  // Any other format stores offset 0, so no old offset survives a new text.
  FTimezoneOffset = p.TimeZoneFormat == tzfOffset ? p.OffSet : 0;
}

template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::operator-() const {
  // Unary minus and plus choose the era of the copy and leave its parts alone; null stays null.
  TXsDateTimeOf r(*this);
  if (!r.IsNull()) r.FIsBC = true;
  return r;
}
template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::operator+() const {
  TXsDateTimeOf r(*this);
  if (!r.IsNull()) r.FIsBC = false;
  return r;
}

template <class T>
TXsDateTimeOf<T>& TXsDateTimeOf<T>::operator++() {
  if (IsNull()) return *this;
  if (Kind() == rtkTime) {
    ++FDay;
    return *this;
  }
  // Goes through a day number so that month and year ends come out right: 2024-02-28 becomes
  // 2024-02-29, then 2024-03-01. Time of day and zone are not touched.
  TDateTime d = EncodeDate(FYear, FMonth, FDay);
  DecodeDate(TDateTime(d.Value + 1), FYear, FMonth, FDay);
  return *this;
}
template <class T>
TXsDateTimeOf<T>& TXsDateTimeOf<T>::operator--() {
  if (IsNull()) return *this;
  if (Kind() == rtkTime) {
    --FDay;
    return *this;
  }
  TDateTime d = EncodeDate(FYear, FMonth, FDay);
  DecodeDate(TDateTime(d.Value - 1), FYear, FMonth, FDay);
  return *this;
}

// Adds on the host's local clock, and the result has no zone: on a host one hour ahead of UTC,
// 12:00Z plus one day is 13:00 on the next day.
template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::operator+(T AValue) const {
  TXsDateTimeOf r(*this);
  if (IsNull()) return r;
  r.SetDateTime(T(GetLocalDateTime().Value + AValue.Value), false);
  return r;
}
template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::operator-(T AValue) const {
  TXsDateTimeOf r(*this);
  if (IsNull()) return r;
  r.SetDateTime(T(GetLocalDateTime().Value - AValue.Value), false);
  return r;
}

namespace {

// AValue moved by AMSecs on the millisecond grid, counted in whole numbers:
// the plain sum of day fractions goes wrong before 1899-12-30, where a
// value's fraction is its time of day taken as positive.
TDateTime AddMSecsExact(TDateTime AValue, Int64 AMSecs) {
  // A shift of zero returns the value bit for bit, without rounding it to milliseconds.
  if (AMSecs == 0) return AValue;
  constexpr Int64 KDay = 86400000;
  Word y, mo, d, h, mi, sec, ms;
  DecodeDate(AValue, y, mo, d);
  DecodeTime(AValue, h, mi, sec, ms);
  const Int64 LTotal = static_cast<Int64>(EncodeDate(y, mo, d).Value) * KDay +
                       ((static_cast<Int64>(h) * 60 + mi) * 60 + sec) * 1000 + ms + AMSecs;
  // Rounds the day down, also for negative totals, where plain division would round towards zero;
  // the rest is then always a time from 0 up to one day.
  const Int64 LDay = LTotal >= 0 ? LTotal / KDay : -((-LTotal + KDay - 1) / KDay);
  // The day numbers of 0001-01-01 and 9999-12-31, counted from 1899-12-30.
  if (LDay < -693593 || LDay > 2958465) throw EConvertError(u"Invalid argument to date encode");
  const double LTime = static_cast<double>(LTotal - LDay * KDay) / KDay;
  // Before day 0 the fraction is subtracted. -1.25 is 1899-12-29 06:00; 12 hours later the total
  // is -21600000, so the day is -1 and the time 0.75, giving -1.75, which is 18:00 that day. The
  // plain sum -0.75 would mean the day after.
  return TDateTime(LDay >= 0 ? LDay + LTime : LDay - LTime);
}

}  // namespace

// The parts are the clock of the record's own zone form: UTC, its offset,
// or plain clock time without a zone. Counting on that clock never meets a
// daylight-saving change of the host, so the result is the same in every TZ.
template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::Shifted(const TXsDuration& AValue, int ASign) const {
  TXsDateTimeOf r(*this);
  if (IsNull()) return r;
  if (FIsBC) throw EConvertError(SXsBCNotSupported);
  const Integer s = ASign * AValue.GetSign();
  // Days and smaller parts have a fixed length and become one count. The cast makes the product 64
  // bits wide: 65535 days are about 5.7E12 milliseconds.
  const Int64 LMSecs =
      s * ((((static_cast<Int64>(AValue.GetDays()) * 24 + AValue.GetHours()) * 60 + AValue.GetMinutes()) * 60 +
            AValue.GetSeconds()) *
               1000 +
           AValue.GetMSeconds());
  TDateTime v = Encoded();
  // Month lengths make the order matter. 2024-02-28 plus one month and two days is 03-28, then
  // 03-30; days first would give 04-01. Subtraction takes the steps in reverse, so 03-30 goes by
  // 03-28 back to 02-28. The order follows ASign, not the sign of the duration.
  if (ASign > 0) {
    v = KvAddYears(v, s * AValue.GetYears());
    v = KvAddMonths(v, s * AValue.GetMonths());
    v = AddMSecsExact(v, LMSecs);
  } else {
    v = AddMSecsExact(v, LMSecs);
    v = KvAddMonths(v, s * AValue.GetMonths());
    v = KvAddYears(v, s * AValue.GetYears());
  }
  r.SetDateTime(T(v.Value), FTimezoneFormat == tzfUTC);
  // SetDateTime has replaced the format, so the original zone is put back; the clock was shifted
  // in that zone and needs no conversion.
  r.FTimezoneFormat = FTimezoneFormat;
  r.FTimezoneOffset = FTimezoneOffset;
  return r;
}
template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::operator+(const TXsDuration& AValue) const {
  return Shifted(AValue, 1);
}
template <class T>
TXsDateTimeOf<T> TXsDateTimeOf<T>::operator-(const TXsDuration& AValue) const {
  return Shifted(AValue, -1);
}

// The members are defined in this source file, so only these three types are available to other
// units; a further T needs its own line here.
template struct TXsDateTimeOf<TDateTime>;
template struct TXsDateTimeOf<TDate>;
template struct TXsDateTimeOf<TTime>;

// Type descriptions of the records the registry files by name.
void KvDescribeType(TKvTypeTag<TXsBoolean>, TRttiBuilder<TXsBoolean>& B) { B.Name(u"uKvXSTypes", u"TXsBoolean"); }
void KvDescribeType(TKvTypeTag<TXsString>, TRttiBuilder<TXsString>& B) { B.Name(u"uKvXSTypes", u"TXsString"); }
void KvDescribeType(TKvTypeTag<TXsDuration>, TRttiBuilder<TXsDuration>& B) { B.Name(u"uKvXSTypes", u"TXsDuration"); }
void KvDescribeType(TKvTypeTag<TXsDateTime>, TRttiBuilder<TXsDateTime>& B) { B.Name(u"uKvXSTypes", u"TXsDateTime"); }
void KvDescribeType(TKvTypeTag<TXsDate>, TRttiBuilder<TXsDate>& B) { B.Name(u"uKvXSTypes", u"TXsDate"); }
void KvDescribeType(TKvTypeTag<TXsTime>, TRttiBuilder<TXsTime>& B) { B.Name(u"uKvXSTypes", u"TXsTime"); }

PTypeInfo TXsDateTime::GetTypeInfo() { return TypeInfo<TXsDateTime>(); }
PTypeInfo TXsDate::GetTypeInfo() { return TypeInfo<TXsDate>(); }
PTypeInfo TXsTime::GetTypeInfo() { return TypeInfo<TXsTime>(); }

}  // namespace Korvane

namespace Korvane {

namespace {
template <class R>
bool TryRecord(const TValue& AValue, Variant& AResult) {
  // The type must be exactly R, as AsType is asked for that very type. AResult is not touched when
  // it differs.
  if (AValue.TypeInfo() != TypeInfo<R>()) return false;
  AResult = AValue.AsType<R>().ToVariant();
  return true;
}
template <class... R>
bool TryRecords(const TValue& AValue, Variant& AResult) {
  // The fold stops at the first type that fits, so at most one conversion runs.
  return (TryRecord<R>(AValue, AResult) || ...);
}
}  // namespace

// Returns false with AResult unchanged for any type not in the list; a new record type has to be
// added here to be converted.
bool KvXsRecordToVariant(const TValue& AValue, Variant& AResult) {
  return TryRecords<TXsBoolean, TXsByte, TXsShort, TXsInt, TXsLong, TXsUnsignedByte, TXsUnsignedShort, TXsUnsignedInt,
                    TXsUnsignedLong, TXsFloat, TXsDouble, TXsDecimal, TXsString, TXsBase64Binary, TXsHexBinary,
                    TXsDateTime, TXsDate, TXsTime, TXsDuration>(AValue, AResult);
}

}  // namespace Korvane
