#include "uKvXSTypes.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <memory>

#include "uKvNetEncoding.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

String PcreErrorText(int ACode) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(ACode, buf, 256);
  return n > 0 ? String(reinterpret_cast<const Char*>(buf), static_cast<size_t>(n)) : String();
}

// One compiled pattern per thread: a variable's facet is usually checked
// many times in a row with the same pattern.
struct TCompiledPattern {
  String Pattern;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> Code{nullptr, &pcre2_code_free};
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> Match{nullptr, &pcre2_match_data_free};
};

}  // namespace

bool KvXsPatternMatches(const String& AText, const String& APattern) {
  thread_local TCompiledPattern LCache;
  if (!LCache.Code || LCache.Pattern != APattern) {
    int LError = 0;
    PCRE2_SIZE LOffset = 0;
    LCache.Code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.data()), APattern.size(),
                                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &LError, &LOffset, nullptr));
    LCache.Match.reset();
    if (!LCache.Code) {
      LCache.Pattern.clear();
      throw ERegularExpressionError(u"Error in regular expression at offset %d: %s",
                                    {static_cast<int64_t>(LOffset), PcreErrorText(LError)});
    }
    LCache.Match.reset(pcre2_match_data_create_from_pattern(LCache.Code.get(), nullptr));
    if (!LCache.Match) {
      LCache.Code.reset();
      throw EOutOfMemory(u"Out of memory");
    }
    LCache.Pattern = APattern;
  }
  int rc = pcre2_match(LCache.Code.get(), reinterpret_cast<PCRE2_SPTR>(AText.data()), AText.size(), 0, 0,
                       LCache.Match.get(), nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw ERegularExpressionError(u"Error matching the regular expression: %s", {PcreErrorText(rc)});
  return true;
}

namespace KvXsDetail {

void RaiseRange(const char16_t* AMessage) { throw EArgumentOutOfRangeException(AMessage); }

void RaiseConvert(const char16_t* AMessage, const String& AText) {
  throw EConvertError(Format(AMessage, {AText}));
}

namespace {
// Sign and decimal digits, nothing else. False when it is not such text;
// AOverflow when the digits pass AMax.
bool ReadDigits(const String& AText, bool& ANegative, UInt64& AMagnitude, UInt64 AMax, bool& AOverflow) {
  size_t i = 0, n = AText.size();
  ANegative = false;
  AOverflow = false;
  if (i < n && (AText[i] == u'+' || AText[i] == u'-')) ANegative = AText[i++] == u'-';
  if (i == n) return false;
  UInt64 v = 0;
  for (; i < n; ++i) {
    Char c = AText[i];
    if (c < u'0' || c > u'9') return false;
    unsigned d = c - u'0';
    if (v > (AMax - d) / 10) AOverflow = true;
    else v = v * 10 + d;
  }
  AMagnitude = v;
  return true;
}
}  // namespace

Int64 ReadSigned(const String& AText, Int64 AMin, Int64 AMax) {
  bool LNeg, LOverflow;
  UInt64 LMag;
  UInt64 LLimit = static_cast<UInt64>(AMax) + 1;  // room for the magnitude of AMin
  if (!ReadDigits(AText, LNeg, LMag, LLimit, LOverflow)) RaiseConvert(u"'%s' is not a valid integer value", AText);
  if (LOverflow || (!LNeg && LMag > static_cast<UInt64>(AMax)) ||
      (LNeg && LMag > static_cast<UInt64>(-(AMin + 1)) + 1))
    RaiseConvert(SXsOutOfRange, AText);
  return LNeg ? static_cast<Int64>(UInt64(0) - LMag) : static_cast<Int64>(LMag);
}

UInt64 ReadUnsigned(const String& AText, UInt64 AMax) {
  bool LNeg, LOverflow;
  UInt64 LMag;
  if (!ReadDigits(AText, LNeg, LMag, AMax, LOverflow)) RaiseConvert(u"'%s' is not a valid integer value", AText);
  if (LOverflow || (LNeg && LMag != 0)) RaiseConvert(SXsOutOfRange, AText);
  return LMag;
}

}  // namespace KvXsDetail

// Rationals

namespace KvXsDetail {

namespace {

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
  size_t e = AText.find(u'E');
  if (e == String::npos) return AText;
  size_t i = 0;
  bool LNeg = AText[0] == u'-';
  if (LNeg) i = 1;
  String LDigits;
  Integer LIntCount = -1;
  for (; i < e; ++i) {
    if (AText[i] == u'.')
      LIntCount = static_cast<Integer>(LDigits.size());
    else
      LDigits += AText[i];
  }
  if (LIntCount < 0) LIntCount = static_cast<Integer>(LDigits.size());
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

}  // namespace

String LocaleFloatText(Extended AValue) { return FloatToStr(AValue); }

String FloatText(Extended AValue, TKvTypeKind AKind) {
  if (std::isnan(AValue)) {
    if (AKind == rtkExtended) throw EConvertError(SXsNoDecimalText);
    return u"NaN";
  }
  if (std::isinf(AValue)) {
    if (AKind == rtkExtended) throw EConvertError(SXsNoDecimalText);
    return AValue > 0 ? u"INF" : u"-INF";
  }
  String LText = FloatToStr(AValue, PointSettings());
  return AKind == rtkExtended ? WithoutExponent(LText) : LText;
}

Extended ReadFloat(const String& AText, TKvTypeKind AKind, Extended AMax) {
  if (AKind != rtkExtended) {
    if (AText == u"INF" || AText == u"+INF") return std::numeric_limits<Extended>::infinity();
    if (AText == u"-INF") return -std::numeric_limits<Extended>::infinity();
    if (AText == u"NaN") return std::numeric_limits<Extended>::quiet_NaN();
  }
  Extended v;
  if (!TryStrToFloat(AText, v, PointSettings())) RaiseConvert(SXsNotANumber, AText);
  if (!std::isfinite(v) || std::fabs(v) > AMax) RaiseConvert(SXsOutOfRange, AText);
  return v;
}

Extended RoundEven(Extended AValue) {
  if (!std::isfinite(AValue) || std::fabs(AValue) >= 9223372036854775808.0L) return AValue;
  return static_cast<Extended>(static_cast<Int64>(std::nearbyint(AValue)));
}

Int64 TruncToInt64(Extended AValue) {
  if (!(AValue > -9223372036854775809.0L && AValue < 9223372036854775808.0L))
    throw EInvalidOp(u"Invalid floating point operation");
  return static_cast<Int64>(std::trunc(AValue));
}

}  // namespace KvXsDetail

// TXsStringRestrictions

void TXsStringRestrictions::CheckLimits(const String& AValue) const {
  const auto n = static_cast<Int64>(AValue.size());
  if (!Length.IsNull() && n != static_cast<Integer>(Length)) KvXsDetail::RaiseRange(SXsLength);
  if (!MaxLength.IsNull() && n > static_cast<Integer>(MaxLength)) KvXsDetail::RaiseRange(SXsMaxLength);
  if (!MinLength.IsNull() && n < static_cast<Integer>(MinLength)) KvXsDetail::RaiseRange(SXsMinLength);
  if (!Pattern.empty() && !KvXsPatternMatches(AValue, Pattern)) KvXsDetail::RaiseRange(SXsPattern);
}

// Binary strings

namespace {

void DecodeInto(TNetEncodingEx* ACoder, TStream* AStream, const RawByteString& AData) {
  Assert(AStream != nullptr);
  std::unique_ptr<TKvMemoryStream, void (*)(TKvMemoryStream*)> LSource(
      TKvMemoryStream::WrapBuffer(const_cast<char*>(AData.data()), AData.size()),
      [](TKvMemoryStream* s) { s->Free(); });
  ACoder->Decode(LSource.get(), AStream);
}

RawByteString EncodeRest(TNetEncodingEx* ACoder, TStream* AStream) {
  Assert(AStream != nullptr);
  TBytes LText = ACoder->Encode(AStream);
  return RawByteString(reinterpret_cast<const char*>(LText.data()), LText.size(), 0);
}

}  // namespace

void TXsBinaryStringEncoding::SaveToStream(TStream*, const RawByteString&) { throw EAbstractError(u"Abstract Error"); }
RawByteString TXsBinaryStringEncoding::LoadFromStream(TStream*) { throw EAbstractError(u"Abstract Error"); }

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
  FHasValue = cXsHasValue;
}

Variant TXsBoolean::ToVariant() const { return IsNull() ? Variant::Null() : Variant(FValue); }

}  // namespace Korvane
