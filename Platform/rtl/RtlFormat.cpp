// Format, the format settings and the number/text conversions.
//
// Floating-point digits come from std::to_chars, which works from the exact
// binary value and never looks at the C locale; exact halves are rounded away
// from zero here. Currency digits are taken exactly from the scaled integer.
#include "RtlFormat.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <cmath>
#include <string>

#include "RtlExceptions.h"
#include "RtlVariant.h"

namespace Korvane {

// Currency keeps its amount as a whole number of ten-thousandths, so 1.25 is stored as 12500.
// llround takes halves away from zero, in line with the digit rounding further down.
Currency::Currency(double AValue) : FValue(static_cast<int64_t>(std::llround(AValue * 10000.0))) {}
Currency::Currency(long double AValue) : FValue(static_cast<int64_t>(std::llroundl(AValue * 10000.0L))) {}

// Shared by every overload here that takes no settings argument. They read it when they are
// called, so a change to it affects later conversions, parsing as well as formatting.
TFormatSettings FormatSettings;

// Returns freshly constructed defaults, so changes made to the global FormatSettings do not show
// in the result.
TFormatSettings TFormatSettings::Invariant() { return TFormatSettings(); }

namespace {

// ---------------------------------------------------------------------------
// Decimal form of a number: value = 0.Digits x 10^Exponent, no trailing zeros
// in Digits; zero has empty Digits.

struct TDecimal {
  // For the three special kinds Digits stays empty, as it does for zero. Code that reads Digits
  // must therefore rule them out first through SpecialText; IsZero tells them apart by checking
  // Kind.
  enum TKind { dkNumber,
               dkNaN,
               dkPosInf,
               dkNegInf };
  TKind Kind = dkNumber;
  bool Negative = false;
  std::string Digits;
  int Exponent = 0;

  bool IsZero() const { return Kind == dkNumber && Digits.empty(); }
};

// These limits also bound the text that FloatToDecimal writes into its fixed buffer, so raising
// one means checking that buffer's size again.
constexpr int KMaxFloatPrecision = 18;
constexpr int KMaxCurrPrecision = 19;
constexpr int KMaxDecimals = 18;
// Means that only the precision limits the digits. Test for it before adding it to an exponent,
// since INT_MAX plus a positive exponent overflows int.
constexpr int KNoDecimals = INT_MAX;

// Restores the TDecimal form after digits were parsed or cut. Dropping a leading zero moves the
// point, so "005" with exponent 1 becomes "5" with exponent -1, still 0.05. Trailing zeros carry
// no value and go without a change of exponent. When nothing is left the sign is cleared too,
// which is why a small negative number rounded to nothing prints without a minus.
void Normalize(TDecimal& D) {
  size_t lead = 0;
  while (lead < D.Digits.size() && D.Digits[lead] == '0') ++lead;
  D.Digits.erase(0, lead);
  D.Exponent -= static_cast<int>(lead);
  while (!D.Digits.empty() && D.Digits.back() == '0') D.Digits.pop_back();
  if (D.Digits.empty()) {
    D.Exponent = 0;
    D.Negative = false;
  }
}

// Parses to_chars output, scientific "d.ddde+xx" or fixed "ddd.ddd".
void ParseCharsOutput(const char* AFirst, const char* ALast, TDecimal& D) {
  D.Digits.clear();
  D.Digits.reserve(static_cast<size_t>(ALast - AFirst));
  int intDigits = 0;
  bool inFraction = false;
  const char* p = AFirst;
  for (; p != ALast && *p != 'e'; ++p) {
    if (*p == '.') {
      inFraction = true;
      continue;
    }
    D.Digits += *p;
    if (!inFraction) ++intDigits;
  }
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so a plus after the 'e' is stepped over. "1.25e+02"
  // gives digits 125, one integer digit and exp10 2, hence exponent 3: 0.125 x 10^3 = 125.
  if (p != ALast) std::from_chars(p + 1 + (p[1] == '+'), ALast, exp10);
  D.Exponent = exp10 + intDigits;
  Normalize(D);
}

void RoundDigits(TDecimal& D, int AKeep);

// The exact decimal digits of A (finite, above 0): a binary fraction with k
// fractional bits has exactly k decimal places.
void ExactDecimal(long double A, TDecimal& D) {
  int exp2;
  std::frexp(A, &exp2);
  // frexp yields a fraction in [0.5, 1) times 2^exp2, so the lowest mantissa bit stands for
  // 2^(exp2 - digits). That difference is the largest possible number of fractional bits, and by
  // the rule above also of decimal places. Large values have none, hence the max with 0.
  const int places = std::max(0, std::numeric_limits<long double>::digits - exp2);
  // Sized for the longest integer part of a long double plus all the places, with a few characters
  // over for the point. It is a heap string because very small values need thousands of places.
  std::string buf(static_cast<size_t>(std::numeric_limits<long double>::max_exponent10) + places + 16, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), A, std::chars_format::fixed, places);
  ParseCharsOutput(buf.data(), r.ptr, D);
}

// Rounds D, which holds A correctly rounded to one digit more than AKeep, to
// AKeep digits, halves away from zero. D may end in a 5 only because A was
// rounded to it: then the exact digits decide.
void RoundHalfAway(long double A, TDecimal& D, int AKeep) {
  // The double nearest to 0.15 lies slightly below it, yet to two digits it reads "15". Rounding
  // that to one digit would give 0.2; the exact digits start 1499 and give 0.1. Normalize strips
  // trailing zeros, so a length of AKeep + 1 means that the extra digit is present and not zero.
  // The costly exact expansion runs only in this case.
  if (AKeep >= 0 && static_cast<int>(D.Digits.size()) == AKeep + 1 && D.Digits.back() == '5') ExactDecimal(A, D);
  RoundDigits(D, AKeep);
}

// Rounds to APrecision significant digits and, when ADecimals is given, to at
// most ADecimals digits after the decimal point, whichever keeps fewer.
// std::to_chars rounds exact halves to even; the class library rounds the
// decimal digits half away from zero, so the digits are taken one place
// further and rounded here.
// AShortcut: a value that a double holds exactly is formatted as the double,
// which to_chars does several times faster and to the same digits.
TDecimal FloatToDecimal(long double AValue, int APrecision, int ADecimals, bool AShortcut = true) {
  TDecimal d;
  if (std::isnan(AValue)) {
    d.Kind = TDecimal::dkNaN;
    return d;
  }
  if (std::isinf(AValue)) {
    d.Kind = AValue < 0 ? TDecimal::dkNegInf : TDecimal::dkPosInf;
    return d;
  }
  const bool negative = std::signbit(AValue);
  const long double a = std::fabs(AValue);
  // Both zeros leave here with Negative still false, so -0.0 is written as 0.
  if (a == 0) return d;
  char buf[80];
  const double ad = static_cast<double>(a);
  // In scientific form the precision counts the digits after the point, so APrecision yields
  // APrecision + 1 significant digits. The extra one is what RoundHalfAway needs.
  auto r = AShortcut && static_cast<long double>(ad) == a
               ? std::to_chars(buf, buf + sizeof buf, ad, std::chars_format::scientific, APrecision)
               : std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, APrecision);
  ParseCharsOutput(buf, r.ptr, d);
  RoundHalfAway(a, d, APrecision);
  // Exponent + ADecimals is the number of digits the decimals allow. Rounding the already rounded
  // digits again would go wrong: 1.4496 at precision 3 is 1.45, and that at one decimal would be
  // 1.5. Starting over from the value gives 1.4. The KNoDecimals test must come first because it
  // keeps the sum from overflowing.
  if (ADecimals != KNoDecimals && d.Exponent + ADecimals < APrecision) {
    // The decimals bound the digits: round once more from the exact value.
    // Here the integer part has fewer than APrecision digits, so it fits.
    r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, ADecimals + 1);
    ParseCharsOutput(buf, r.ptr, d);
    // For 2.675 held as a double and two decimals, the text is "2.675" and three digits are kept.
    // The 5 sends RoundHalfAway to the exact digits 26749..., so the result is 2.67. The exponent
    // is read from the new digits, since the first rounding may have carried into a higher place.
    RoundHalfAway(a, d, d.Exponent + ADecimals);
  }
  d.Negative = negative;
  // Needed after the sign is set: if rounding left no digits, this clears Negative again.
  Normalize(d);
  return d;
}

// Keeps the first AKeep digits, rounding halves away from zero.
void RoundDigits(TDecimal& D, int AKeep) {
  if (AKeep >= static_cast<int>(D.Digits.size())) return;
  // The first digit lies at least one place below the rounding digit, so the value is under half a
  // unit and becomes zero. A currency of 0.0009 at two decimals has exponent -3 and AKeep -1.
  if (AKeep < 0) {
    D.Digits.clear();
    Normalize(D);
    return;
  }
  const bool up = D.Digits[AKeep] >= '5';
  D.Digits.resize(AKeep);
  // Trailing nines turn into zeros until a digit can take the carry. If none can, a 1 goes in
  // front and the exponent grows: 9.96 to two digits becomes "00", then "100" with exponent 2,
  // which is 10. The same branch serves AKeep 0, where 0.006 at two decimals becomes 0.01.
  if (up) {
    int i = AKeep - 1;
    while (i >= 0 && D.Digits[i] == '9') D.Digits[i--] = '0';
    if (i >= 0) {
      ++D.Digits[i];
    } else {
      D.Digits.insert(D.Digits.begin(), '1');
      ++D.Exponent;
    }
  }
  Normalize(D);
}

TDecimal CurrToDecimal(int64_t AScaled, int APrecision, int ADecimals) {
  TDecimal d;
  d.Negative = AScaled < 0;
  // The negation is done in unsigned arithmetic because the lowest int64_t has no positive
  // counterpart.
  const uint64_t mag = d.Negative ? 0 - static_cast<uint64_t>(AScaled) : static_cast<uint64_t>(AScaled);
  d.Digits = std::to_string(mag);
  // The scaled integer has four implied decimals, so the point sits four digits from its end.
  // 12500 has five digits and exponent 1: 0.125 x 10^1 = 1.25. For 5 the exponent is -3, which is
  // 0.0005.
  d.Exponent = static_cast<int>(d.Digits.size()) - 4;
  Normalize(d);
  if (d.Digits.empty()) return d;
  int keep = APrecision;
  if (ADecimals != KNoDecimals) keep = std::min(keep, d.Exponent + ADecimals);
  RoundDigits(d, keep);
  return d;
}

// A number argument: a float or an exact currency.
struct TNumber {
  bool IsCurrency = false;
  long double Float = 0;
  int64_t Scaled = 0;

  TDecimal ToDecimal(int APrecision, int ADecimals) const {
    return IsCurrency ? CurrToDecimal(Scaled, std::clamp(APrecision, 1, KMaxCurrPrecision), ADecimals)
                      : FloatToDecimal(Float, std::clamp(APrecision, 1, KMaxFloatPrecision), ADecimals);
  }
};

// ---------------------------------------------------------------------------
// Text from the decimal form.

void AppendDigits(String& AOut, const std::string& ADigits, size_t AFrom, size_t ACount) {
  for (size_t i = AFrom; i < AFrom + ACount; ++i) AOut += i < ADigits.size() ? Char(ADigits[i]) : u'0';
}

// AMinDigits pads the exponent with zeros and never shortens it: 5 with a forced sign and three
// digits gives "E+005".
void AppendExponent(String& AOut, int AExp, bool AAlwaysSign, int AMinDigits) {
  AOut += u'E';
  if (AExp < 0)
    AOut += u'-';
  else if (AAlwaysSign)
    AOut += u'+';
  std::string e = std::to_string(AExp < 0 ? -static_cast<int64_t>(AExp) : AExp);
  if (static_cast<int>(e.size()) < AMinDigits) e.insert(0, AMinDigits - e.size(), '0');
  AOut += AsciiToString(e);
}

bool SpecialText(const TDecimal& D, String& AOut) {
  switch (D.Kind) {
    case TDecimal::dkNaN: AOut = u"NAN"; return true;
    case TDecimal::dkPosInf: AOut = u"INF"; return true;
    case TDecimal::dkNegInf: AOut = u"-INF"; return true;
    default: return false;
  }
}

// Plain notation is used while the exponent lies between -3 and APrecision, scientific outside
// that. 0.0001 has exponent -3 and stays plain, 0.00001 becomes "1E-5". At precision 15, 10^14
// (exponent 15) is written out and 10^15 becomes "1E15". D must already be rounded to APrecision,
// since all its digits are written.
String GeneralText(const TDecimal& D, int APrecision, int AExpDigits, const TFormatSettings& S) {
  String r;
  if (SpecialText(D, r)) return r;
  if (D.IsZero()) return u"0";
  // Sign, digits, point and exponent, or the zeros of a small fraction.
  r.reserve(D.Digits.size() + 10);
  if (D.Negative) r += u'-';
  const int e = D.Exponent;
  const size_t n = D.Digits.size();
  if (e > APrecision || e < -3) {
    r += Char(D.Digits[0]);
    if (n > 1) {
      r += S.DecimalSeparator;
      AppendDigits(r, D.Digits, 1, n - 1);
    }
    AppendExponent(r, e - 1, false, AExpDigits);
  } else if (e <= 0) {
    r += u'0';
    r += S.DecimalSeparator;
    r.append(static_cast<size_t>(-e), u'0');
    AppendDigits(r, D.Digits, 0, n);
  } else {
    AppendDigits(r, D.Digits, 0, static_cast<size_t>(e));
    if (n > static_cast<size_t>(e)) {
      r += S.DecimalSeparator;
      AppendDigits(r, D.Digits, static_cast<size_t>(e), n - static_cast<size_t>(e));
    }
  }
  return r;
}

String ExponentText(const TDecimal& D, int APrecision, int AExpDigits, const TFormatSettings& S) {
  String r;
  if (SpecialText(D, r)) return r;
  if (D.Negative) r += u'-';
  AppendDigits(r, D.Digits, 0, 1);
  if (APrecision > 1) {
    r += S.DecimalSeparator;
    AppendDigits(r, D.Digits, 1, static_cast<size_t>(APrecision - 1));
  }
  // D is 0.d x 10^e while the text shows d.ddd, so the printed exponent is one lower. Zero has no
  // digits and exponent 0, and without the special case would print E-1.
  AppendExponent(r, D.IsZero() ? 0 : D.Exponent - 1, true, AExpDigits);
  return r;
}

// Unsigned fixed-point text with ADecimals decimals, thousand separators on demand.
String FixedBody(const TDecimal& D, int ADecimals, bool AThousands, const TFormatSettings& S) {
  String r;
  const int e = D.Exponent;
  if (e <= 0) {
    r += u'0';
  } else {
    const bool sep = AThousands && S.ThousandSeparator != 0;
    for (int i = 0; i < e; ++i) {
      // e - i is the number of integer digits still to come, so a separator goes in when that is a
      // multiple of three: 1234567 gets one before the 2 and one before the 5. The test i > 0
      // prevents a leading separator for numbers such as 123456.
      if (sep && i > 0 && (e - i) % 3 == 0) r += S.ThousandSeparator;
      r += static_cast<size_t>(i) < D.Digits.size() ? Char(D.Digits[i]) : u'0';
    }
  }
  if (ADecimals > 0) {
    r += S.DecimalSeparator;
    // The index starts at the decimal point and is negative for the zeros after it. For 0.05 the
    // exponent is -1: i = -1 writes 0, then i = 0 writes the 5.
    for (int i = e; i < e + ADecimals; ++i)
      r += (i >= 0 && static_cast<size_t>(i) < D.Digits.size()) ? Char(D.Digits[i]) : u'0';
  }
  return r;
}

// ABody is unsigned; the minus or the parentheses come only from the chosen pattern. With "$" and
// 1.10, NegCurrFormat 1 gives "-$1.10" and 8 gives "-1.10 $". Numbers outside the listed cases
// fall to the defaults, "$1.10" and "($1.10)".
String CurrencyText(const String& ABody, bool ANegative, const TFormatSettings& S) {
  const String& c = S.CurrencyString;
  if (!ANegative) {
    switch (S.CurrencyFormat) {
      case 1: return ABody + c;
      case 2: return c + u" " + ABody;
      case 3: return ABody + u" " + c;
      default: return c + ABody;
    }
  }
  switch (S.NegCurrFormat) {
    case 1: return u"-" + c + ABody;
    case 2: return c + u"-" + ABody;
    case 3: return c + ABody + u"-";
    case 4: return u"(" + ABody + c + u")";
    case 5: return u"-" + ABody + c;
    case 6: return ABody + u"-" + c;
    case 7: return ABody + c + u"-";
    case 8: return u"-" + ABody + u" " + c;
    case 9: return u"-" + c + u" " + ABody;
    case 10: return ABody + u" " + c + u"-";
    case 11: return c + u" " + ABody + u"-";
    case 12: return c + u" -" + ABody;
    case 13: return ABody + u"- " + c;
    case 14: return u"(" + c + u" " + ABody + u")";
    case 15: return u"(" + ABody + u" " + c + u")";
    default: return u"(" + c + ABody + u")";
  }
}

String NumberToText(const TNumber& ANumber, TFloatFormat AFormat, int APrecision, int ADigits,
                    const TFormatSettings& S) {
  const int maxPrecision = ANumber.IsCurrency ? KMaxCurrPrecision : KMaxFloatPrecision;
  // Out-of-range requests are clamped and not rejected: precision 0 acts as 1, and anything above
  // the type's limit as the limit.
  const int precision = std::clamp(APrecision, 1, maxPrecision);
  switch (AFormat) {
    case TFloatFormat::ffGeneral:
      return GeneralText(ANumber.ToDecimal(precision, KNoDecimals), precision, std::clamp(ADigits, 0, 4), S);
    case TFloatFormat::ffExponent:
      return ExponentText(ANumber.ToDecimal(precision, KNoDecimals), precision, std::clamp(ADigits, 0, 4), S);
    default: break;
  }
  const int decimals = std::clamp(ADigits, 0, KMaxDecimals);
  const TDecimal d = ANumber.ToDecimal(precision, decimals);
  String r;
  if (SpecialText(d, r)) return r;
  // More integer digits than the precision holds: the general form says it honestly.
  if (d.Exponent > precision) return GeneralText(d, precision, 0, S);
  // The sign is taken after rounding, so -0.001 with two decimals gives "0.00", and in currency
  // form it uses the positive pattern.
  const bool negative = d.Negative && !d.IsZero();
  if (AFormat == TFloatFormat::ffCurrency) return CurrencyText(FixedBody(d, decimals, true, S), negative, S);
  r = FixedBody(d, decimals, AFormat == TFloatFormat::ffNumber, S);
  return negative ? u"-" + r : r;
}

// ---------------------------------------------------------------------------
// Integers.

std::string UnsignedDigits(uint64_t AValue, bool AHex) {
  // 24 characters hold the 20 decimal digits of the largest value. to_chars writes hexadecimal in
  // lower case, so the letters are raised below.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue, AHex ? 16 : 10);
  std::string s(buf, r.ptr);
  if (AHex)
    for (char& c : s)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The class library's Val: leading blanks, a sign, then decimal digits or
// hexadecimal after "$", "0x"/"0X" or "x"/"X"; nothing may follow. Hex takes
// up to the full unsigned width and wraps into the signed type.
bool ParseInteger(StringView S, int ABits, bool ASigned, uint64_t& AResult) {
  size_t i = 0;
  const size_t n = S.size();
  while (i < n && S[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (S[i] == u'+' || S[i] == u'-')) negative = S[i++] == u'-';
  bool hex = false;
  if (i < n && (S[i] == u'$' || S[i] == u'x' || S[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // Covers empty text, blanks alone, a lone sign and a prefix without digits.
  if (i >= n) return false;
  // Shifting a 64-bit value by 64 is undefined, so the full width has its own case.
  const uint64_t widthMax = ABits == 64 ? UINT64_MAX : (uint64_t(1) << ABits) - 1;
  uint64_t mag = 0;
  for (; i < n; ++i) {
    const Char c = S[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    const unsigned base = hex ? 16 : 10;
    // Checked before multiplying, so mag cannot wrap. It keeps mag * base + digit at or below
    // widthMax; the tighter signed limit for decimal text is applied after the loop.
    if (mag > (widthMax - digit) / base) return false;
    mag = mag * base + digit;
  }
  if (hex || !ASigned) {
    // An unsigned target accepts "-0" but no other negative number. For a signed one hexadecimal
    // uses the whole width: "$FFFFFFFF" at 32 bits passes and becomes -1 in TryStrToInt.
    if (!ASigned && negative && mag != 0) return false;
    AResult = negative ? (0 - mag) & widthMax : mag;
    return true;
  }
  const uint64_t signedMax = widthMax >> 1;
  // The negative range reaches one further: at 32 bits "-2147483648" is accepted and "2147483648"
  // is not.
  if (mag > signedMax + (negative ? 1 : 0)) return false;
  AResult = negative ? (0 - mag) & widthMax : mag;
  return true;
}

[[noreturn]] void RaiseConvert(const char16_t* ATemplate, StringView S) {
  // The text goes in as an argument and not into the template, so a percent sign in the user's
  // input is not read as a specifier.
  throw EConvertError(Format(ATemplate, {String(S)}));
}

// ---------------------------------------------------------------------------
// Floating-point text: blanks, sign, digits with the decimal separator, exponent.

struct TNumberText {
  bool Negative = false;
  std::string Mantissa;  // digits, '.' and digits, as from_chars reads them
  std::string IntDigits;
  std::string FracDigits;
  int64_t Exp = 0;      // clamped, enough to tell overflow from underflow
  std::string ExpText;  // "e-12" or ""
};

// T must be freshly constructed, since its digits are appended and its defaults are relied on.
// Blanks are allowed at both ends, and one side of the separator may be empty, as in "5." or ".5".
// Thousand separators are not accepted.
bool ScanFloatText(StringView S, const TFormatSettings& ASettings, TNumberText& T) {
  size_t i = 0, n = S.size();
  while (i < n && S[i] == u' ') ++i;
  while (n > i && S[n - 1] == u' ') --n;
  if (i < n && (S[i] == u'+' || S[i] == u'-')) T.Negative = S[i++] == u'-';
  while (i < n && S[i] >= u'0' && S[i] <= u'9') T.IntDigits += static_cast<char>(S[i++]);
  if (i < n && S[i] == ASettings.DecimalSeparator) {
    ++i;
    while (i < n && S[i] >= u'0' && S[i] <= u'9') T.FracDigits += static_cast<char>(S[i++]);
  }
  if (T.IntDigits.empty() && T.FracDigits.empty()) return false;
  if (i < n && (S[i] == u'e' || S[i] == u'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (S[i] == u'+' || S[i] == u'-')) expNegative = S[i++] == u'-';
    std::string digits;
    while (i < n && S[i] >= u'0' && S[i] <= u'9') {
      // The cap keeps a very long exponent from overflowing int64_t. ExpText still carries every
      // digit for from_chars.
      T.Exp = std::min<int64_t>(T.Exp * 10 + (S[i] - u'0'), 1000000000);
      digits += static_cast<char>(S[i++]);
    }
    if (digits.empty()) return false;
    if (expNegative) T.Exp = -T.Exp;
    T.ExpText = std::string(expNegative ? "e-" : "e") + digits;
  }
  if (i != n) return false;
  // from_chars expects '.' whatever the settings say. The sign stays out of the text and is
  // applied by the caller.
  T.Mantissa = (T.IntDigits.empty() ? std::string("0") : T.IntDigits) + "." + T.FracDigits;
  return true;
}

// from_chars reports both overflow and underflow as out of range.
bool IsOverflow(const TNumberText& T) {
  const std::string all = T.IntDigits + T.FracDigits;
  const size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) return false;
  // The sum gives the decimal exponent of the first nonzero digit in 0.d form. "1e5000" gives 1 -
  // 0 + 5000, an overflow; "0.001e-5000" gives 1 - 3 - 5000, an underflow. All-zero digits are
  // handled above.
  return static_cast<int64_t>(T.IntDigits.size()) - static_cast<int64_t>(lead) + T.Exp > 0;
}

// Exact powers of ten: 10^27 still fits the 64-bit mantissa of long double,
// 10^22 the 53 bits of double.
template <class F>
constexpr int KExactPow10 = std::is_same_v<F, double> ? 22 : 27;
template <class F>
constexpr F Pow10Table(int AExp) {
  F v = 1;
  for (int i = 0; i < AExp; ++i) v *= 10;
  return v;
}

// Plain decimal text whose digits fit the mantissa exactly and whose
// exponent is an exact power of ten: one multiplication or division of two
// exact values, which rounds correctly, gives the same value from_chars
// gives. False when the text is not of that kind (the general path decides).
template <class F>
bool FastTextToFloat(StringView S, const TFormatSettings& ASettings, F& AValue) {
  // The mantissa must convert to F without rounding, as must the power of ten, or the single
  // operation at the end would round a second time.
  constexpr uint64_t KMaxMantissa = std::is_same_v<F, double> ? (uint64_t(1) << 53) : UINT64_MAX / 10;
  size_t i = 0, n = S.size();
  while (i < n && S[i] == u' ') ++i;
  while (n > i && S[n - 1] == u' ') --n;
  bool negative = false;
  if (i < n && (S[i] == u'+' || S[i] == u'-')) negative = S[i++] == u'-';
  uint64_t m = 0;
  int exp10 = 0, digits = 0;
  bool any = false;
  for (; i < n && S[i] >= u'0' && S[i] <= u'9'; ++i, any = true) {
    // Tested before the digit is added, so that m * 10 + 9 still fits the limit. Longer numbers
    // are not an error: they go to the general path.
    if (m > (KMaxMantissa - 9) / 10) return false;
    m = m * 10 + (S[i] - u'0');
    ++digits;
  }
  if (i < n && S[i] == ASettings.DecimalSeparator) {
    for (++i; i < n && S[i] >= u'0' && S[i] <= u'9'; ++i, any = true) {
      if (m > (KMaxMantissa - 9) / 10) return false;
      m = m * 10 + (S[i] - u'0');
      // Each decimal lowers the power of ten: "12.5" becomes m = 125 with exp10 = -1, computed as
      // 125 / 10.
      --exp10;
      ++digits;
    }
  }
  if (!any) return false;
  if (i < n && (S[i] == u'e' || S[i] == u'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (S[i] == u'+' || S[i] == u'-')) expNegative = S[i++] == u'-';
    if (i == n) return false;
    int e = 0;
    for (; i < n && S[i] >= u'0' && S[i] <= u'9'; ++i) {
      // Keeps e far from overflow. Such exponents are beyond the table anyway, so the general path
      // decides.
      if (e > 1000) return false;
      e = e * 10 + (S[i] - u'0');
    }
    exp10 += expNegative ? -e : e;
  }
  if (i != n || exp10 < -KExactPow10<F> || exp10 > KExactPow10<F> || m > KMaxMantissa) return false;
  // Built at compile time, so a conversion costs one table access. Negative powers are not stored
  // because 0.1 and the like are inexact in binary; dividing by the positive power keeps both
  // operands exact.
  static constexpr auto KPow = [] {
    std::array<F, KExactPow10<F> + 1> t{};
    for (int k = 0; k <= KExactPow10<F>; ++k) t[k] = Pow10Table<F>(k);
    return t;
  }();
  const F v = exp10 >= 0 ? static_cast<F>(m) * KPow[exp10] : static_cast<F>(m) / KPow[-exp10];
  AValue = negative ? -v : v;
  return true;
}

template <class F>
bool TextToFloat(StringView S, F& AValue, const TFormatSettings& ASettings, bool AShortcut = true) {
  // False from the shortcut may mean malformed text or merely a number it cannot handle, so it
  // must not be reported as a failure here. AValue is untouched in that case.
  if (AShortcut && FastTextToFloat(S, ASettings, AValue)) return true;
  TNumberText t;
  if (!ScanFloatText(S, ASettings, t)) return false;
  const std::string text = t.Mantissa + t.ExpText;
  F v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number too small for F is accepted as zero, with its sign; one too large is refused.
  if (r.ec == std::errc::result_out_of_range) {
    if (IsOverflow(t)) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return false;
  }
  AValue = t.Negative ? -v : v;
  return true;
}

// ---------------------------------------------------------------------------
// Format.

Char AnsiCharToChar(char AChar) {
  String s = RtlDecodeBytes(&AChar, 1, CP_ACP);
  return s.empty() ? Char(0) : s[0];
}

String BytesToString(const RawByteString& ABytes) { return RtlDecodeBytes(ABytes); }

// Meant for one Run: FNext is not reset. FFormat and FSettings refer to the caller's data, which
// must outlive the object; Format meets this by using a temporary within one expression.
class TFormatter {
 public:
  TFormatter(StringView AFormat, TVarRecs AArgs, const TFormatSettings& ASettings)
      : FFormat(AFormat), FArgs(AArgs), FSettings(ASettings) {}

  String Run() {
    String out;
    const size_t n = FFormat.size();
    size_t i = 0;
    while (i < n) {
      const size_t pct = FFormat.find(u'%', i);
      if (pct == StringView::npos) {
        out.append(FFormat.substr(i));
        break;
      }
      out.append(FFormat.substr(i, pct - i));
      i = pct + 1;
      // "%%" writes one percent sign and takes no argument. A single "%" at the end of the format
      // goes to Specifier, which raises EConvertError.
      if (i < n && FFormat[i] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      i = Specifier(i, out);
    }
    return out;
  }

 private:
  [[noreturn]] void Fail() const {
    throw EConvertError(u"Format '" + String(FFormat) + u"' invalid or incompatible with argument");
  }

  const TVarRec& NextArg() {
    // Too few arguments raise an error; surplus ones are ignored.
    if (FNext >= FArgs.size()) Fail();
    return FArgs.begin()[FNext++];
  }

  static bool IntegerArg(const TVarRec& A, int64_t& AValue) {
    switch (A.VType) {
      case TVarRec::vtInteger: AValue = A.VInteger; return true;
      case TVarRec::vtInt64: AValue = A.VInt64; return true;
      case TVarRec::vtUInt64:
        // The value would turn negative in int64_t, so it is refused and Number raises.
        if (A.VUInt64 > static_cast<uint64_t>(INT64_MAX)) return false;
        AValue = static_cast<int64_t>(A.VUInt64);
        return true;
      default: return false;
    }
  }

  // Digits or "*" (which takes the next argument, an integer); false when
  // neither is there. A negative "*" value counts as not given (-1). Values
  // must fit an Integer.
  bool Number(size_t& I, int& AValue) {
    if (I < FFormat.size() && FFormat[I] == u'*') {
      ++I;
      int64_t v;
      if (!IntegerArg(NextArg(), v) || v > INT32_MAX || v < INT32_MIN) Fail();
      AValue = v < 0 ? -1 : static_cast<int>(v);
      return true;
    }
    if (I >= FFormat.size() || FFormat[I] < u'0' || FFormat[I] > u'9') return false;
    int64_t v = 0;
    while (I < FFormat.size() && FFormat[I] >= u'0' && FFormat[I] <= u'9') {
      v = v * 10 + (FFormat[I++] - u'0');
      // Checked after each digit, so v stays small enough never to overflow however long the
      // number is.
      if (v > INT32_MAX) Fail();
    }
    AValue = static_cast<int>(v);
    return true;
  }

  // Reads [index ":"] ["-"] [width] ["." precision] type, starting just after the percent sign,
  // and returns the position behind it. Stars take their arguments in reading order and before the
  // value: "%*.*f" uses width, precision and number, one after the other.
  size_t Specifier(size_t I, String& AOut) {
    const size_t n = FFormat.size();
    bool left = false;
    int width = -1;
    bool hasWidth = Number(I, width);
    // The first number is an index only if a colon follows; otherwise it was the width. An index
    // also moves the sequence: after "%1:s" a plain "%s" takes argument 2, and "%0:s %0:s" repeats
    // the first. A negative one from "*" raises.
    if (hasWidth && I < n && FFormat[I] == u':') {
      if (width < 0) Fail();
      FNext = static_cast<size_t>(width);
      ++I;
      width = -1;
      hasWidth = false;
    }
    if (!hasWidth) {
      if (I < n && FFormat[I] == u'-') {
        left = true;
        ++I;
      }
      Number(I, width);
    }
    int precision = -1;
    if (I < n && FFormat[I] == u'.') {
      ++I;
      // A point without a number means 0, so "%.f" shows no decimals. A negative "*" leaves -1,
      // which selects the default of the type.
      if (!Number(I, precision)) precision = 0;
    }
    if (I >= n) Fail();
    Char type = FFormat[I++];
    if (type >= u'a' && type <= u'z') type = static_cast<Char>(type - u'a' + u'A');
    String text = Convert(type, NextArg(), precision);
    // Width is a minimum: longer text is kept whole.
    if (width > 0 && text.size() < static_cast<size_t>(width)) {
      if (left)
        text.append(width - text.size(), u' ');
      else
        text.insert(0, width - text.size(), u' ');
    }
    AOut += text;
    return I;
  }

  String Convert(Char AType, const TVarRec& A, int APrecision) {
    switch (AType) {
      case u'D':
      case u'U':
      case u'X': return IntegerText(AType, A, APrecision);
      case u'E':
      case u'F':
      case u'G':
      case u'N':
      case u'M': return FloatText(AType, A, APrecision);
      case u'P':
        if (A.VType != TVarRec::vtPointer) Fail();
        {
          std::string s = UnsignedDigits(reinterpret_cast<uintptr_t>(A.VPointer), true);
          return AsciiToString(std::string(16 - std::min<size_t>(s.size(), 16), '0') + s);
        }
      case u'S': {
        String s = StringArg(A);
        if (APrecision >= 0 && s.size() > static_cast<size_t>(APrecision)) s.resize(APrecision);
        return s;
      }
      default: Fail();
    }
  }

  String IntegerText(Char AType, const TVarRec& A, int APrecision) {
    bool negative = false;
    uint64_t mag;
    switch (A.VType) {
      case TVarRec::vtInteger:
        if (AType == u'D') {
          negative = A.VInteger < 0;
          mag = negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(A.VInteger)) : A.VInteger;
        } else {
          // Read as 32 bits before widening, so -1 under "%x" gives FFFFFFFF and not sixteen
          // digits. Only D shows a sign; U and X show the bit pattern.
          mag = static_cast<uint32_t>(A.VInteger);
        }
        break;
      case TVarRec::vtInt64:
        if (AType == u'D') {
          negative = A.VInt64 < 0;
          mag = negative ? 0 - static_cast<uint64_t>(A.VInt64) : static_cast<uint64_t>(A.VInt64);
        } else {
          mag = static_cast<uint64_t>(A.VInt64);
        }
        break;
      case TVarRec::vtUInt64: mag = A.VUInt64; break;
      default: Fail();
    }
    std::string digits = UnsignedDigits(mag, AType == u'X');
    if (APrecision > 0 && digits.size() < static_cast<size_t>(APrecision))
      digits.insert(0, APrecision - digits.size(), '0');
    // Added after the zero fill, so that precision counts digits only: "%.3d" of -5 gives "-005".
    if (negative) digits.insert(0, 1, '-');
    return AsciiToString(digits);
  }

  String FloatText(Char AType, const TVarRec& A, int APrecision) {
    TNumber num;
    if (A.VType == TVarRec::vtExtended) {
      num.Float = A.VExtended;
    } else if (A.VType == TVarRec::vtCurrency) {
      num.IsCurrency = true;
      num.Scaled = A.VCurrency;
    } else {
      // Integers are not converted: "%f" with an integer argument raises EConvertError.
      Fail();
    }
    const int most = num.IsCurrency ? KMaxCurrPrecision : KMaxFloatPrecision;
    // For E and G the specifier's precision means significant digits, 15 by default. For F, N and
    // M it means decimals, while the significant digits are set to the most the type allows.
    switch (AType) {
      case u'E': return NumberToText(num, TFloatFormat::ffExponent, APrecision < 0 ? 15 : APrecision, 3, FSettings);
      case u'F': return NumberToText(num, TFloatFormat::ffFixed, most, APrecision < 0 ? 2 : APrecision, FSettings);
      case u'G': return NumberToText(num, TFloatFormat::ffGeneral, APrecision < 0 ? 15 : APrecision, 3, FSettings);
      case u'N': return NumberToText(num, TFloatFormat::ffNumber, most, APrecision < 0 ? 2 : APrecision, FSettings);
      default:
        return NumberToText(num, TFloatFormat::ffCurrency, most,
                            APrecision < 0 ? FSettings.CurrencyDecimals : APrecision, FSettings);
    }
  }

  String StringArg(const TVarRec& A) {
    switch (A.VType) {
      case TVarRec::vtUnicodeString: return *A.VUnicodeString;
      case TVarRec::vtPWideChar: return A.VPWideChar ? String(A.VPWideChar) : String();
      case TVarRec::vtWideChar: return String(1, A.VWideChar);
      case TVarRec::vtChar: return String(1, AnsiCharToChar(A.VChar));
      // The three narrow kinds are decoded differently: a char pointer as UTF-8, a single char
      // through the ANSI code page, and an AnsiString by RtlDecodeBytes from the string itself.
      // Null pointers give an empty string, and numbers are refused.
      case TVarRec::vtPChar: return A.VPChar ? Utf8ToString(A.VPChar) : String();
      case TVarRec::vtAnsiString: return BytesToString(*A.VAnsiString);
      case TVarRec::vtVariant: return VarToStr(*A.VVariant);
      default: Fail();
    }
  }

  StringView FFormat;
  TVarRecs FArgs;
  const TFormatSettings& FSettings;
  size_t FNext = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

String Format(StringView AFormat, TVarRecs AArgs) { return Format(AFormat, AArgs, FormatSettings); }

String Format(StringView AFormat, TVarRecs AArgs, const TFormatSettings& ASettings) {
  return TFormatter(AFormat, AArgs, ASettings).Run();
}

String IntToStr(int64_t AValue) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  return AsciiToString(std::string_view(buf, r.ptr - buf));
}

String UIntToStr(uint64_t AValue) { return AsciiToString(UnsignedDigits(AValue, false)); }

String IntToHex(int64_t AValue, int ADigits) {
  // Negative values show their full 64-bit pattern: -1 gives sixteen F, even if the caller passed
  // a 32-bit Integer, which is widened on the way in. ADigits only pads.
  std::string s = UnsignedDigits(static_cast<uint64_t>(AValue), true);
  if (ADigits > 0 && s.size() < static_cast<size_t>(ADigits)) s.insert(0, ADigits - s.size(), '0');
  return AsciiToString(s);
}

bool TryStrToInt(StringView S, Integer& AValue) {
  uint64_t v;
  if (!ParseInteger(S, 32, true, v)) return false;
  // v holds a 32-bit pattern, so going through uint32_t turns values with the top bit set into
  // negatives. On failure AValue keeps its old value.
  AValue = static_cast<Integer>(static_cast<uint32_t>(v));
  return true;
}

bool TryStrToInt64(StringView S, Int64& AValue) {
  uint64_t v;
  if (!ParseInteger(S, 64, true, v)) return false;
  AValue = static_cast<Int64>(v);
  return true;
}

bool TryStrToUInt64(StringView S, UInt64& AValue) {
  uint64_t v;
  if (!ParseInteger(S, 64, false, v)) return false;
  AValue = v;
  return true;
}

Integer StrToInt(StringView S) {
  Integer v;
  if (!TryStrToInt(S, v)) RaiseConvert(u"'%s' is not a valid integer value", S);
  return v;
}

Int64 StrToInt64(StringView S) {
  Int64 v;
  if (!TryStrToInt64(S, v)) RaiseConvert(u"'%s' is not a valid integer value", S);
  return v;
}

Integer StrToIntDef(StringView S, Integer ADefault) {
  Integer v;
  return TryStrToInt(S, v) ? v : ADefault;
}

Int64 StrToInt64Def(StringView S, Int64 ADefault) {
  Int64 v;
  return TryStrToInt64(S, v) ? v : ADefault;
}

String FloatToStr(Extended AValue) { return FloatToStr(AValue, FormatSettings); }

namespace {

// The general form with 15 digits of a value that a double holds exactly,
// written straight from to_chars's 16 digits. False when the 16th digit is
// a 5 (only the exact digits can tell a half) or the value is no such
// double; the general path then decides.
bool FastGeneral15(long double AValue, const TFormatSettings& S, String& AOut) {
  const double d = static_cast<double>(AValue);
  // Infinities, NaN, zero and values needing more than a double's bits are left to the general
  // path.
  if (!std::isfinite(d) || static_cast<long double>(d) != AValue || d == 0) return false;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific, 15);
  // "d.ddddddddddddddde+xx": 16 digits, then the exponent.
  char digits[16];
  digits[0] = buf[0];
  std::memcpy(digits + 1, buf + 2, 15);
  if (digits[15] == '5') return false;
  int exp10 = 0;
  // Index 17 holds the 'e' and 18 the exponent's sign. The fixed positions hold because the
  // precision is always 15.
  std::from_chars(buf + 18 + (buf[18] == '+'), r.ptr, exp10);
  int e = exp10 + 1;  // value = 0.digits x 10^e
  int n = 15;
  // The sixteenth digit decides the rounding. 0.1 + 0.2 in double reads 3.000000000000000 here and
  // becomes "0.3". If all fifteen digits are nines, the carry leaves a single 1 and raises e:
  // 9.999999999999999 becomes "10".
  if (digits[15] > '5') {
    int i = 14;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      n = 1;
      ++e;
    }
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  Char out[40];
  Char* p = out;
  if (std::signbit(d)) *p++ = u'-';
  auto put = [&](int AFrom, int ATo) {
    for (int i = AFrom; i < ATo; ++i) *p++ = i < n ? Char(digits[i]) : u'0';
  };
  // Limits and layout must match GeneralText at precision 15 without exponent padding. Otherwise a
  // number's notation would depend on which path handled it.
  if (e > 15 || e < -3) {
    *p++ = Char(digits[0]);
    if (n > 1) {
      *p++ = S.DecimalSeparator;
      put(1, n);
    }
    *p++ = u'E';
    int x = e - 1;
    if (x < 0) {
      *p++ = u'-';
      x = -x;
    }
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, x);
    for (const char* q = eb; q != er.ptr; ++q) *p++ = Char(*q);
  } else if (e <= 0) {
    *p++ = u'0';
    *p++ = S.DecimalSeparator;
    for (int i = 0; i < -e; ++i) *p++ = u'0';
    put(0, n);
  } else {
    put(0, e);
    if (n > e) {
      *p++ = S.DecimalSeparator;
      put(e, n);
    }
  }
  AOut.assign(out, p);
  return true;
}

}  // namespace

String FloatToStr(Extended AValue, const TFormatSettings& ASettings) {
  String r;
  if (FastGeneral15(AValue, ASettings, r)) return r;
  return FloatToStrF(AValue, TFloatFormat::ffGeneral, 15, 0, ASettings);
}

String FloatToStrF(Extended AValue, TFloatFormat AFormat, int APrecision, int ADigits) {
  return FloatToStrF(AValue, AFormat, APrecision, ADigits, FormatSettings);
}

String FloatToStrF(Extended AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                   const TFormatSettings& ASettings) {
  TNumber num;
  num.Float = AValue;
  return NumberToText(num, AFormat, APrecision, ADigits, ASettings);
}

String CurrToStr(Currency AValue) { return CurrToStr(AValue, FormatSettings); }

String CurrToStr(Currency AValue, const TFormatSettings& ASettings) {
  TNumber num;
  num.IsCurrency = true;
  num.Scaled = AValue.Scaled();
  // All 19 digits are kept, so nothing is rounded. The exponent of a currency lies between -3
  // (0.0001) and 15, so the general form never switches to scientific notation here.
  return NumberToText(num, TFloatFormat::ffGeneral, KMaxCurrPrecision, 0, ASettings);
}

Extended StrToFloat(StringView S) { return StrToFloat(S, FormatSettings); }

Extended StrToFloat(StringView S, const TFormatSettings& ASettings) {
  Extended v;
  if (!TryStrToFloat(S, v, ASettings)) RaiseConvert(u"'%s' is not a valid floating point value", S);
  return v;
}

Extended StrToFloatDef(StringView S, Extended ADefault) { return StrToFloatDef(S, ADefault, FormatSettings); }

Extended StrToFloatDef(StringView S, Extended ADefault, const TFormatSettings& ASettings) {
  Extended v;
  return TryStrToFloat(S, v, ASettings) ? v : ADefault;
}

bool TryStrToFloat(StringView S, Extended& AValue) { return TextToFloat(S, AValue, FormatSettings); }

bool TryStrToFloat(StringView S, Extended& AValue, const TFormatSettings& ASettings) {
  return TextToFloat(S, AValue, ASettings);
}

bool TryStrToFloat(StringView S, double& AValue) { return TextToFloat(S, AValue, FormatSettings); }

bool TryStrToFloat(StringView S, double& AValue, const TFormatSettings& ASettings) {
  return TextToFloat(S, AValue, ASettings);
}

// Skips both FastGeneral15 and the conversion through double, with the same precision and exponent
// layout as FloatToStr, so the two results can be compared.
String FloatToStrGeneralPath(Extended AValue, const TFormatSettings& ASettings) {
  return GeneralText(FloatToDecimal(AValue, 15, KNoDecimals, false), 15, 0, ASettings);
}

// Parses without FastTextToFloat, so every number goes through ScanFloatText and from_chars.
bool TryStrToFloatGeneralPath(StringView S, Extended& AValue, const TFormatSettings& ASettings) {
  return TextToFloat(S, AValue, ASettings, false);
}

bool TryStrToFloatGeneralPath(StringView S, double& AValue, const TFormatSettings& ASettings) {
  return TextToFloat(S, AValue, ASettings, false);
}

bool TryStrToCurr(StringView S, Currency& AValue) { return TryStrToCurr(S, AValue, FormatSettings); }

// Exact: the decimal digits are scaled by 10^4 as integers, halves rounded away from zero.
bool TryStrToCurr(StringView S, Currency& AValue, const TFormatSettings& ASettings) {
  TNumberText t;
  if (!ScanFloatText(S, ASettings, t)) return false;
  std::string digits = t.IntDigits + t.FracDigits;
  const size_t lead = digits.find_first_not_of('0');
  // Zero is settled first, whatever its exponent, because the steps below need a nonzero leading
  // digit.
  if (lead == std::string::npos) {
    AValue = Currency();
    return true;
  }
  digits.erase(0, lead);
  // Scaled value = digits x 10^shift.
  const int64_t shift = t.Exp - static_cast<int64_t>(t.FracDigits.size()) + 4;
  const int64_t len = static_cast<int64_t>(digits.size());
  // More than 19 digits cannot fit int64_t. The check also bounds the zeros appended below, so a
  // huge exponent cannot build a huge string.
  if (len + shift > 19) return false;
  bool roundUp = false;
  if (shift >= 0) {
    digits.append(static_cast<size_t>(shift), '0');
  } else {
    // keep is how many digits survive. "1.23456" has shift -1 and keep 5, and the dropped 6 rounds
    // 12345 up to 12346, which is 1.2346. With keep 0 the first digit alone decides, so 0.00005
    // becomes 0.0001. Below 0 the value is under half a unit and becomes zero.
    const int64_t keep = len + shift;
    roundUp = keep >= 0 && digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(std::max<int64_t>(keep, 0)));
  }
  uint64_t mag = 0;
  for (char c : digits) mag = mag * 10 + static_cast<unsigned>(c - '0');  // at most 19 digits
  if (roundUp) ++mag;
  // Checked after rounding, which may have pushed the value over the limit. The negative side
  // allows one more, and 0 - mag in unsigned arithmetic yields that lowest value too.
  if (mag > static_cast<uint64_t>(INT64_MAX) + (t.Negative ? 1 : 0)) return false;
  AValue = Currency::FromScaled(t.Negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag));
  return true;
}

String BoolToStr(bool AValue, bool AUseBoolStrs) {
  if (AUseBoolStrs) return AValue ? u"True" : u"False";
  return AValue ? u"-1" : u"0";
}

// Besides the two words, any number is accepted and nonzero means true, so both forms written by
// BoolToStr can be read back. The number is parsed with the global FormatSettings, so its decimal
// separator applies.
bool TryStrToBool(StringView S, bool& AValue) {
  if (SameText(S, u"True")) {
    AValue = true;
    return true;
  }
  if (SameText(S, u"False")) {
    AValue = false;
    return true;
  }
  Extended v;
  if (!TryStrToFloat(S, v)) return false;
  AValue = v != 0;
  return true;
}

bool StrToBool(StringView S) {
  bool v;
  if (!TryStrToBool(S, v)) RaiseConvert(u"'%s' is not a valid boolean value", S);
  return v;
}

}  // namespace Korvane
