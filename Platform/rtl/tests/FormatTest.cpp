/*
 * Checks conversions between text and numbers in both directions: Format, the integer, float,
 * currency and boolean functions, and the settings they follow. Most tests are tables of calls and
 * expected UTF-16 text; ExpectRows compares them as UTF-8 so that a mismatch prints readably, and
 * ExpectConvertError checks the type and message of a refusal. Calls without a settings argument
 * depend on the process-wide FormatSettings, which is why the test that replaces it puts it back.
 * The last test compares the shortcut and general paths of the float functions with each other
 * instead of with fixed text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "Rtl.h"

using namespace Korvane;

namespace {

struct Row {
  String Got;
  const char16_t* Want;
};

// The rows' texts are computed before this is called, so an exception in one of them ends the test
// with no row compared. Row numbers in messages count from 0.
void ExpectRows(const std::vector<Row>& ARows) {
  for (size_t i = 0; i < ARows.size(); ++i)
    EXPECT_EQ(StringToUtf8(ARows[i].Got), StringToUtf8(ARows[i].Want)) << "row " << i;
}

// Raises EConvertError with exactly AMessage.
void ExpectConvertError(const std::function<void()>& ACall, const String& AMessage) {
  try {
    ACall();
    ADD_FAILURE() << "no exception, expected: " << StringToUtf8(AMessage);
  } catch (const EConvertError& e) {
    EXPECT_EQ(StringToUtf8(e.Message()), StringToUtf8(AMessage));
  }
}

// The separators differ from the defaults, so a function that ignores its settings argument is
// noticed. CurrencyFormat 3 puts the symbol after the amount with a space, and NegCurrFormat 8
// adds a leading minus: -1234.5 becomes -1.234,50 EUR.
TFormatSettings CommaSettings() {
  TFormatSettings s;
  s.DecimalSeparator = u',';
  s.ThousandSeparator = u'.';
  s.CurrencyString = u"EUR";
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  return s;
}

// An index also moves the cursor. In the third row %1:s takes b, %s then c, %0:s goes back to a,
// and the last %s takes b. Each * uses up an argument before the value: [%*.*f] reads 8, 3, then
// 3.14159. Precision is a minimum of digits for %d, not counting the sign, so -12 at .5 gives
// -00012; for %s it is a maximum length.
TEST(RtlFormat, IndexWidthPrecisionAndStar) {
  const String s = u"abc";
  ExpectRows({
      {Format(u"%d|%s|%%", {42, s}), u"42|abc|%"},
      {Format(u"%1:s %0:s %s", {u"a", u"b", u"c"}), u"b a b"},  // the cursor continues after an index
      {Format(u"%1:s%s%0:s%s", {u"a", u"b", u"c"}), u"bcab"},
      {Format(u"[%5d][%-5d][%2d]", {42, 42, 12345}), u"[   42][42   ][12345]"},
      {Format(u"[%.5d][%8.3d][%.3d]", {-12, 7, 12345}), u"[-00012][     007][12345]"},
      {Format(u"[%*d][%-*d][%.*d]", {4, 1, 4, 2, 3, 3}), u"[   1][2   ][003]"},
      {Format(u"[%*.*f]", {8, 3, 3.14159}), u"[   3.142]"},
      {Format(u"[%.2s][%-6.2s][%.0s]", {s, s, s}), u"[ab][ab    ][]"},
      {Format(u"%3:-6s|", {0, 0, 0, u"x"}), u"x     |"},
      {Format(u"no specifiers", {}), u"no specifiers"},
      {Format(u"%S %D %X", {u"up", 5, 255}), u"up 5 FF"},
  });
}

// The width of the argument's type decides how a negative value looks unsigned: -1 as a 32-bit int
// is 4294967295, as int64_t it is 18446744073709551615. Precision in %x pads but does not cut, so
// ABCD survives %.2x.
TEST(RtlFormat, IntegerTypes) {
  const int64_t big = -9223372036854775807LL - 1;
  ExpectRows({
      {Format(u"%d %d %d", {-2147483647 - 1, big, 18446744073709551615ULL}),
       u"-2147483648 -9223372036854775808 18446744073709551615"},
      {Format(u"%u %u %u", {-1, int64_t(-1), 7ULL}), u"4294967295 18446744073709551615 7"},
      {Format(u"%x %x %x", {-1, int64_t(-1), 48879}), u"FFFFFFFF FFFFFFFFFFFFFFFF BEEF"},
      {Format(u"%.8x %4x %.2x", {255, 10, 0xABCD}), u"000000FF    A ABCD"},
      {Format(u"%p", {reinterpret_cast<const void*>(uintptr_t(0xDEADBEEF))}), u"00000000DEADBEEF"},
      {Format(u"%p", {nullptr}), u"0000000000000000"},
  });
}

TEST(RtlFormat, StringKinds) {
  const String u16 = u"\u00e9t\u00e9";
  // The expected text needs an ANSI code page such as Windows-1252, where byte E9 is an e with
  // acute and 80 the euro sign; the single char 80 below relies on the same mapping. The plain
  // literal with E2 82 AC is read as UTF-8 instead.
  const RawByteString latin(std::string("caf\xe9 \x80"), CP_ACP);
  const UTF8String utf8(std::string("caf\xc3\xa9"));
  const RawByteString none(std::string("\xe9"), CP_NONE);
  const Variant v{};
  ExpectRows({
      {Format(u"%s|%s|%s", {u16, u"wide", "utf8 \xe2\x82\xac"}), u"\u00e9t\u00e9|wide|utf8 \u20ac"},
      {Format(u"%s|%s|%s", {latin, utf8, none}), u"caf\u00e9 \u20ac|caf\u00e9|\u00e9"},
      {Format(u"%s%s%s", {'a', u'\u03a9', char('\x80')}), u"a\u03a9\u20ac"},
      {Format(u"[%s][%s]", {static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)}), u"[][]"},
      {Format(u"[%s]", {v}), u"[]"},
  });
}

TEST(RtlFormat, FloatTypes) {
  // Digits of values that are not exact halves: python3 -c "print('%.14e' % 1234.5678, '%.2f' % 2.675,
  // '{:,.2f}'.format(1234567.891))" (Python rounds exact halves to even, the class library away from zero).
  const TFormatSettings comma = CommaSettings();
  // For %e the precision counts all digits of the mantissa, so .3 gives 1.23; for %f it counts
  // decimals. A result that rounds to zero loses its minus: -0.001 at two places is 0.00. A value
  // too large for %f, such as 1e20, switches to the scientific form.
  ExpectRows({
      {Format(u"%e", {1234.5678}), u"1.23456780000000E+003"},
      {Format(u"%.3e|%E|%.1e", {-0.000123456, 0.0, 1e300}), u"-1.23E-004|0.00000000000000E+000|1E+300"},
      {Format(u"%f|%.0f|%.3f|%.2f", {3.14159, 2.5, -0.0005, 2.675}), u"3.14|3|-0.001|2.67"},
      {Format(u"%.2f|%f", {-0.001, 1e20}), u"0.00|1E20"},
      {Format(u"%g|%g|%g|%.3g", {0.1, 1e20, 1e-10, 1234.5}), u"0.1|1E020|1E-010|1.23E003"},
      {Format(u"%n|%.0n|%.1n", {1234567.891, -1234567.0, 999.95}), u"1,234,567.89|-1,234,567|1,000.0"},
      {Format(u"%m|%m|%.0m", {1234.5, -1234.5, 0.4}), u"$1,234.50|($1,234.50)|$0"},
      {Format(u"%.4f|%m", {Currency::FromScaled(12345678), Currency::FromScaled(-5)}), u"1234.5678|$0.00"},
      {Format(u"%f|%f|%f", {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}), u"NAN|INF|-INF"},
      {Format(u"%10.3f|%-10.1e|", {3.14159, 2.0}), u"     3.142|2E+000    |"},
      {Format(u"%n|%m|%.2e", {1234567.891, -1234.5, 0.5}, comma), u"1.234.567,89|-1.234,50 EUR|5,0E-001"},
  });
}

// The 15-digit limit of FloatToStr rounds the same way: 1234567890123445 loses its 16th digit, a
// 5, and ends in 345, where rounding to even would keep 344. In 999999999999999.5 the carry runs
// through all digits and gives 1E15.
TEST(RtlFormat, ExactHalvesRoundAwayFromZero) {
  // Exact binary halves at the last kept digit go up in magnitude; values that
  // only look like halves in decimal (2.675, 1.005) are below them.
  ExpectRows({
      {Format(u"%.0f|%.0f|%.0f|%.0f|%.0f", {0.5, 1.5, 2.5, -2.5, -0.5}), u"1|2|3|-3|-1"},
      {Format(u"%.1f|%.2f|%.3f|%.2f|%.2f", {0.25, 0.125, 2.0625, 2.675, 1.005}), u"0.3|0.13|2.063|2.67|1.00"},
      {Format(u"%.2e|%.1e|%.2g|%.0n|%.0m", {2.25, 2.5, 0.125, 2.5, 0.5}), u"2.3E+000|3E+000|0.13|3|$1"},
      {FloatToStr(1234567890123445.0), u"1.23456789012345E15"},
      {FloatToStr(-1234567890123445.0), u"-1.23456789012345E15"},
      {FloatToStr(0.5), u"0.5"},
      {FloatToStr(999999999999999.5), u"1E15"},
      {FloatToStrF(2.5, TFloatFormat::ffFixed, 15, 0), u"3"},
      {FloatToStrF(0.625, TFloatFormat::ffGeneral, 2, 0), u"0.63"},
  });
}

TEST(RtlFormat, BadSpecifiersAndArguments) {
  const String s = u"x";
  const Variant v{};
  struct Case {
    const char16_t* Format;
    std::function<String(const char16_t*)> Call;
  };
  // Covers too few arguments, arguments of the wrong kind, also for a *, an unknown letter, a
  // specifier cut off by the end, an index past the list and a width too large for 32 bits.
  const std::vector<Case> cases = {
      {u"%d", [](const char16_t* f) { return Format(f, {}); }},
      {u"%s %s", [&](const char16_t* f) { return Format(f, {s}); }},
      {u"%d", [&](const char16_t* f) { return Format(f, {s}); }},
      {u"%f", [](const char16_t* f) { return Format(f, {42}); }},  // integers are not floats
      {u"%s", [](const char16_t* f) { return Format(f, {42}); }},
      {u"%s", [](const char16_t* f) { return Format(f, {true}); }},
      {u"%x", [](const char16_t* f) { return Format(f, {1.5}); }},
      {u"%p", [](const char16_t* f) { return Format(f, {42}); }},
      {u"%y", [](const char16_t* f) { return Format(f, {42}); }},
      {u"abc %", [](const char16_t* f) { return Format(f, {42}); }},
      {u"%5", [](const char16_t* f) { return Format(f, {42}); }},
      {u"%3:d", [](const char16_t* f) { return Format(f, {1, 2}); }},
      {u"%*d", [](const char16_t* f) { return Format(f, {u"w", 2}); }},
      {u"%.*d", [](const char16_t* f) { return Format(f, {1.5, 2}); }},
      {u"%99999999999d", [](const char16_t* f) { return Format(f, {1}); }},
  };
  for (const Case& c : cases)
    ExpectConvertError([&] { c.Call(c.Format); },
                       u"Format '" + String(c.Format) + u"' invalid or incompatible with argument");
}

// For IntToHex the digit count is a minimum, so ABCDEF stays whole at 2. -1 is widened to 64 bits
// first, which gives sixteen F.
TEST(RtlFormat, IntegerText) {
  ExpectRows({
      {IntToStr(-9223372036854775807LL - 1), u"-9223372036854775808"},
      {UIntToStr(18446744073709551615ULL), u"18446744073709551615"},
      {IntToHex(255, 4), u"00FF"},
      {IntToHex(0xABCDEF, 2), u"ABCDEF"},
      {IntToHex(-1, 2), u"FFFFFFFFFFFFFFFF"},
      {IntToHex(0, 0), u"0"},
  });

  struct IntCase {
    const char16_t* Text;
    bool Ok;
    Integer Value;
  };
  // Hex text may use all 32 bits and is taken as a bit pattern, so $FFFFFFFF is -1, while decimal
  // 2147483648 is out of range. Blanks are accepted in front but not behind. U+FF11, a full-width
  // 1, does not count as a digit.
  const IntCase ints[] = {
      {u"0", true, 0},
      {u"-2147483648", true, INT32_MIN},
      {u"2147483647", true, INT32_MAX},
      {u"  +17", true, 17},
      {u"$FF", true, 255},
      {u"0x1f", true, 31},
      {u"X10", true, 16},
      {u"-$10", true, -16},
      {u"$FFFFFFFF", true, -1},
      {u"2147483648", false, 0},
      {u"-2147483649", false, 0},
      {u"$100000000", false, 0},
      {u"", false, 0},
      {u" ", false, 0},
      {u"12 ", false, 0},
      {u"1.0", false, 0},
      {u"0x", false, 0},
      {u"$", false, 0},
      {u"--1", false, 0},
      {u"1e3", false, 0},
      {u"\uff11", false, 0},
  };
  for (const IntCase& c : ints) {
    // No row expects 12345, so a call that succeeds without storing its result is noticed.
    Integer v = 12345;
    EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << StringToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << StringToUtf8(c.Text);
      EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
      EXPECT_EQ(StrToIntDef(c.Text, -7), -7);
      ExpectConvertError([&] { StrToInt(c.Text); }, u"'" + String(c.Text) + u"' is not a valid integer value");
    }
  }

  Int64 i64 = 0;
  EXPECT_TRUE(TryStrToInt64(u"-9223372036854775808", i64));
  EXPECT_EQ(i64, INT64_MIN);
  EXPECT_EQ(StrToInt64(u"$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64(u"4294967296"), 4294967296LL);
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808", i64));
  EXPECT_EQ(StrToInt64Def(u"x", 3), 3);
  ExpectConvertError([] { StrToInt64(u"12a"); }, u"'12a' is not a valid integer value");

  UInt64 u64 = 0;
  EXPECT_TRUE(TryStrToUInt64(u"18446744073709551615", u64));
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64(u"18446744073709551616", u64));
  EXPECT_FALSE(TryStrToUInt64(u"-1", u64));
  EXPECT_TRUE(TryStrToUInt64(u"0xFFFFFFFFFFFFFFFF", u64));
  EXPECT_EQ(u64, UINT64_MAX);
}

// Both limits of the plain form are tested from either side. 1e-4 is 0.1 x 10^-3 and stays 0.0001,
// while 1e-5 is 0.1 x 10^-4 and turns scientific; 999999999999999 has exponent 15 and is written
// out, 1e15 has 16 and becomes 1E15.
TEST(RtlFormat, FloatToStrGeneral) {
  // Expected strings: python3 with '%.14e' % x (correctly rounded 15 digits),
  // then written in the general form: scientific when the exponent of
  // 0.ddd x 10^E is above 15 or below -3.
  ExpectRows({
      {FloatToStr(0.1), u"0.1"},
      {FloatToStr(1.0 / 3.0), u"0.333333333333333"},
      {FloatToStr(0.1 + 0.2), u"0.3"},
      {FloatToStr(1e15), u"1E15"},
      {FloatToStr(999999999999999.0), u"999999999999999"},
      {FloatToStr(1e16), u"1E16"},
      {FloatToStr(123456789012345678.0), u"1.23456789012346E17"},
      {FloatToStr(1e-4), u"0.0001"},
      {FloatToStr(1e-5), u"1E-5"},
      {FloatToStr(-1.5e-7), u"-1.5E-7"},
      {FloatToStr(-0.0), u"0"},
      {FloatToStr(2.5), u"2.5"},
      {FloatToStr(-12.75), u"-12.75"},
      {FloatToStr(1e300), u"1E300"},
      {FloatToStr(1.7976931348623157e308), u"1.79769313486232E308"},
      {FloatToStr(5e-324), u"4.94065645841247E-324"},
      {FloatToStr(std::numeric_limits<double>::quiet_NaN()), u"NAN"},
      {FloatToStr(HUGE_VAL), u"INF"},
      {FloatToStr(-HUGE_VAL), u"-INF"},
      {FloatToStr(1234.5, CommaSettings()), u"1234,5"},
      {FloatToStr(1.5e-7, CommaSettings()), u"1,5E-7"},
  });
}

TEST(RtlFormat, FloatToStrFFormats) {
  using enum TFloatFormat;
  // The fourth argument changes meaning with the format: ffGeneral and ffExponent take it as the
  // least number of exponent digits, the others as decimals. 12345.678 at precision 4 is 1.235E4
  // with 0 and 1.235E04 with 2. It goes scientific because its five integer digits exceed the
  // precision; 1234.0 has four and stays plain.
  ExpectRows({
      {FloatToStrF(12345.678, ffGeneral, 4, 0), u"1.235E4"},
      {FloatToStrF(12345.678, ffGeneral, 4, 2), u"1.235E04"},
      {FloatToStrF(1234.0, ffGeneral, 4, 0), u"1234"},
      {FloatToStrF(0.00001234, ffGeneral, 15, 3), u"1.234E-005"},
      {FloatToStrF(1234.5678, ffExponent, 4, 2), u"1.235E+03"},
      {FloatToStrF(-1.0, ffExponent, 3, 0), u"-1.00E+0"},
      {FloatToStrF(3.14159, ffFixed, 15, 2), u"3.14"},
      {FloatToStrF(1.23456789, ffFixed, 3, 5), u"1.23000"},  // precision bounds the digits first
      {FloatToStrF(0.0996, ffFixed, 15, 1), u"0.1"},
      {FloatToStrF(1e20, ffFixed, 15, 2), u"1E20"},
      {FloatToStrF(-0.004, ffFixed, 15, 2), u"0.00"},
      {FloatToStrF(1234567.891, ffNumber, 15, 2), u"1,234,567.89"},
      {FloatToStrF(999.999, ffNumber, 15, 2), u"1,000.00"},
      {FloatToStrF(123.0, ffNumber, 15, 0), u"123"},
      {FloatToStrF(1234.5, ffCurrency, 15, 2), u"$1,234.50"},
      {FloatToStrF(-1234.5, ffCurrency, 15, 2), u"($1,234.50)"},
      {FloatToStrF(1234.5, ffCurrency, 15, 2, CommaSettings()), u"1.234,50 EUR"},
      {FloatToStrF(std::numeric_limits<double>::quiet_NaN(), ffFixed, 15, 2), u"NAN"},
  });
}

TEST(RtlFormat, NegativeCurrencyFormats) {
  // The position in each table is the value of the format setting, so the order of the entries
  // matters.
  const char16_t* const want[16] = {u"($1.50)", u"-$1.50", u"$-1.50", u"$1.50-", u"(1.50$)", u"-1.50$",
                                    u"1.50-$", u"1.50$-", u"-1.50 $", u"-$ 1.50", u"1.50 $-", u"$ 1.50-",
                                    u"$ -1.50", u"1.50- $", u"($ 1.50)", u"(1.50 $)"};
  TFormatSettings s;
  for (uint8_t i = 0; i < 16; ++i) {
    s.NegCurrFormat = i;
    EXPECT_EQ(StringToUtf8(Format(u"%m", {-1.5}, s)), StringToUtf8(want[i])) << int(i);
  }
  const char16_t* const wantPos[4] = {u"$1.50", u"1.50$", u"$ 1.50", u"1.50 $"};
  for (uint8_t i = 0; i < 4; ++i) {
    s.CurrencyFormat = i;
    EXPECT_EQ(StringToUtf8(Format(u"%m", {1.5}, s)), StringToUtf8(wantPos[i])) << int(i);
  }
}

// Currency is a 64-bit count of ten-thousandths: scaled 15000 is 1.5. INT64_MAX has 19 digits,
// more than a double keeps, so its row would fail if the text were made through one.
TEST(RtlFormat, CurrencyTextIsExact) {
  ExpectRows({
      {CurrToStr(Currency::FromScaled(15000)), u"1.5"},
      {CurrToStr(Currency::FromScaled(INT64_MAX)), u"922337203685477.5807"},
      {CurrToStr(Currency::FromScaled(INT64_MIN)), u"-922337203685477.5808"},
      {CurrToStr(Currency::FromScaled(1)), u"0.0001"},
      {CurrToStr(Currency()), u"0"},
      {CurrToStr(Currency::FromScaled(-12500), CommaSettings()), u"-1,25"},
      {Format(u"%.2f|%.0f", {Currency::FromScaled(11250), Currency::FromScaled(25000)}), u"1.13|3"},
  });

  struct CurrCase {
    const char16_t* Text;
    bool Ok;
    int64_t Scaled;
  };
  // Digits past the fourth decimal are rounded, halves away from zero: 0.00005 is half a unit and
  // gives 1, 0.000049 gives 0, and 12e-5 is 1.2 units and gives 1. The range is lopsided, so
  // 922337203685477.5808 is valid only with a minus. A far too small exponent gives zero, a far
  // too large one a refusal.
  const CurrCase cases[] = {
      {u"1.5", true, 15000},
      {u"-922337203685477.5808", true, INT64_MIN},
      {u"922337203685477.5807", true, INT64_MAX},
      {u"922337203685477.5808", false, 0},
      {u"0.00005", true, 1},
      {u"-0.00005", true, -1},
      {u"0.000049", true, 0},
      {u"1.5e3", true, 15000000},
      {u"12e-5", true, 1},
      {u"1e999999", false, 0},
      {u"1e-999999", true, 0},
      {u"abc", false, 0},
  };
  for (const CurrCase& c : cases) {
    Currency v;
    EXPECT_EQ(TryStrToCurr(c.Text, v), c.Ok) << StringToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(v.Scaled(), c.Scaled) << StringToUtf8(c.Text);
    }
  }
}

TEST(RtlFormat, StrToFloatFollowsTheSettings) {
  const TFormatSettings comma = CommaSettings();
  struct FloatCase {
    const char16_t* Text;
    bool Ok;
    double Value;
  };
  // Blanks are allowed on both sides here, unlike in integer text. One side of the point may be
  // empty but not both. INF is refused although FloatToStr writes it. Underflow gives 0, overflow
  // a refusal.
  const FloatCase dot[] = {
      {u"1.5", true, 1.5},
      {u"  -2.25e2  ", true, -225.0},
      {u"+.5", true, 0.5},
      {u"5.", true, 5.0},
      {u"1E-3", true, 1e-3},
      {u"0.1", true, 0.1},
      {u"1e-99999", true, 0.0},
      {u"1,5", false, 0},
      {u"", false, 0},
      {u".", false, 0},
      {u"1e", false, 0},
      {u"1e+", false, 0},
      {u"1.5x", false, 0},
      {u"1 000", false, 0},
      {u"--1", false, 0},
      {u"INF", false, 0},
      {u"1e99999", false, 0},
      {u"0x10", false, 0},
  };
  for (const FloatCase& c : dot) {
    Extended v = -1;
    EXPECT_EQ(TryStrToFloat(c.Text, v), c.Ok) << StringToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(static_cast<double>(v), c.Value) << StringToUtf8(c.Text);
    }
    double d = -1;
    EXPECT_EQ(TryStrToFloat(c.Text, d), c.Ok) << StringToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_EQ(d, c.Value) << StringToUtf8(c.Text);
    }
  }
  EXPECT_EQ(StrToFloat(u"1,5", comma), 1.5L);
  EXPECT_EQ(StrToFloat(u"-0,25E1", comma), -2.5L);
  EXPECT_EQ(StrToFloatDef(u"1.5", 9, comma), 9);
  ExpectConvertError([&] { StrToFloat(u"1.5", comma); }, u"'1.5' is not a valid floating point value");
  ExpectConvertError([] { StrToFloat(u"1,5"); }, u"'1,5' is not a valid floating point value");
  // Extended range beyond double; the double overload refuses it.
  Extended e;
  double d;
  EXPECT_TRUE(TryStrToFloat(u"1e400", e));
  EXPECT_FALSE(TryStrToFloat(u"1e400", d));
  // Text to float and back, for values the 15-digit form keeps.
  for (double x : {0.1, 123.456, -9.875e-12, 6.02214076e23}) EXPECT_EQ(static_cast<double>(StrToFloat(FloatToStr(x))), x);
}

TEST(RtlFormat, Booleans) {
  EXPECT_EQ(BoolToStr(true), u"-1");
  EXPECT_EQ(BoolToStr(false), u"0");
  EXPECT_EQ(BoolToStr(true, true), u"True");
  EXPECT_EQ(BoolToStr(false, true), u"False");
  struct BoolCase {
    const char16_t* Text;
    bool Value;
  };
  // Words match in upper or lower case; other text is tried as a number, and one that is not zero
  // is true: 2 and -1 are, 0.0 is not.
  for (const BoolCase& c : {BoolCase{u"true", true}, BoolCase{u"FALSE", false}, BoolCase{u"-1", true},
                            BoolCase{u"0", false}, BoolCase{u"2", true}, BoolCase{u"0.0", false}})
    EXPECT_EQ(StrToBool(c.Text), c.Value) << StringToUtf8(c.Text);
  bool b;
  EXPECT_FALSE(TryStrToBool(u"yes", b));
  ExpectConvertError([] { StrToBool(u"yes"); }, u"'yes' is not a valid boolean value");
}

TEST(RtlFormat, ProcessWideSettingsAreUsed) {
  // The settings are shared by the whole process, so the calls that depend on the change finish
  // before the restore, and the expectations come after it.
  const TFormatSettings saved = FormatSettings;
  FormatSettings = CommaSettings();
  const String text = Format(u"%.1f", {2.5}) + u"|" + FloatToStr(0.5) + u"|" + FloatToStrF(1e6, TFloatFormat::ffNumber, 15, 0);
  Extended v = 0;
  const bool parsed = TryStrToFloat(u"0,5", v);
  FormatSettings = saved;
  EXPECT_EQ(StringToUtf8(text), "2,5|0,5|1.000.000");
  EXPECT_TRUE(parsed);
  EXPECT_EQ(v, 0.5L);
  EXPECT_EQ(TFormatSettings::Invariant().DecimalSeparator, u'.');
}

}  // namespace

// The shortcuts of FloatToStr and TryStrToFloat give exactly what their
// general paths give, over pseudo-random values of every kind
// (KV_FLOAT_TEXT_CASES of each, 250000 by default).
TEST(FloatText, ShortcutsMatchTheGeneralPath) {
  const char* LCases = std::getenv("KV_FLOAT_TEXT_CASES");
  const int cases = LCases ? std::atoi(LCases) : 250000;
  // A fixed seed makes each run use the same values, so a mismatch can be repeated. It must not be
  // 0: the shifts and xors in next would then return nothing but 0.
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  };
  const TFormatSettings settings = TFormatSettings::Invariant();
  // Compares the written text, then reads it back as Extended and as double on both paths. ASSERT
  // returns from the lambda only, so later values are still checked after a mismatch.
  auto check = [&](Extended v) {
    const String fast = FloatToStr(v, settings);
    ASSERT_EQ(fast, FloatToStrGeneralPath(v, settings));
    Extended a = 0, b = 0;
    ASSERT_EQ(TryStrToFloat(fast, a, settings), TryStrToFloatGeneralPath(fast, b, settings));
    // Comparing bits tells -0 from 0. Only the first 10 bytes of a long double hold the value; the
    // rest is padding and may differ. NaNs may differ in their bits and count as equal. Both
    // results start at 0 so that they also match when both paths refuse the text.
    ASSERT_TRUE(std::memcmp(&a, &b, 10) == 0 || (std::isnan(a) && std::isnan(b)));
    double da = 0, db = 0;
    ASSERT_EQ(TryStrToFloat(fast, da, settings), TryStrToFloatGeneralPath(fast, db, settings));
    ASSERT_TRUE(std::memcmp(&da, &db, sizeof da) == 0 || (std::isnan(da) && std::isnan(db)));
  };
  for (int i = 0; i < cases; ++i) {
    const uint64_t r = next();
    double d;
    switch (i % 4) {
      case 0:  // any bit pattern
        std::memcpy(&d, &r, sizeof d);
        check(d);
        break;
      case 1:  // short decimals, where exact halves and the shortcuts live
        // Numerators run from -1000000000 to 1000000000 and divisors from 10^0 to 10^22, the
        // largest power of ten a double holds exactly.
        check(static_cast<double>(static_cast<int64_t>(r % 2000000001) - 1000000000) /
              std::pow(10.0, static_cast<int>(r >> 40) % 23));
        break;
      case 2:  // integers up to 2^63, exact halves at the 16th digit included
        check(static_cast<double>(r >> (r % 64)));
        break;
      default:  // values only a long double holds
        // r >> 11 leaves 53 bits, which a double holds exactly. The added 0.25 needs two bits
        // more, which fit the 64-bit mantissa of Extended but, for large r, not that of a double.
        check(static_cast<Extended>(static_cast<double>(r >> 11)) + 0.25L);
        break;
    }
  }
  // Texts that are not what FloatToStr writes.
  const char16_t* texts[] = {u" 1.5 ", u"-0", u"+.5", u"5.", u"1e27", u"1e-27", u"123456789012345678e5",
                             u"1e", u"1e+", u".", u"", u"1,5", u"0.000000000000000000000000001",
                             u"18446744073709551615", u"1844674407370955161.5", u"9007199254740993",
                             u"1E400", u"1e-400", u"2.5E-3", u"12x"};
  for (const char16_t* t : texts) {
    Extended a = 0, b = 0;
    ASSERT_EQ(TryStrToFloat(t, a, settings), TryStrToFloatGeneralPath(t, b, settings));
    EXPECT_TRUE(std::memcmp(&a, &b, 10) == 0);
    double da = 0, db = 0;
    ASSERT_EQ(TryStrToFloat(t, da, settings), TryStrToFloatGeneralPath(t, db, settings));
    EXPECT_TRUE(std::memcmp(&da, &db, sizeof da) == 0);
  }
  // Random digit strings with a point and an exponent.
  for (int i = 0; i < cases; ++i) {
    uint64_t r = next();
    String t;
    if (r & 1) t += u'-';
    // Up to 22 digits, more than a 64-bit integer can hold, so texts on both sides of that limit
    // occur.
    const int digits = 1 + static_cast<int>((r >> 1) % 22);
    const int point = static_cast<int>((r >> 6) % (digits + 1));
    uint64_t q = next();
    for (int k = 0; k < digits; ++k) {
      // point runs from 0 to digits, and neither end writes a point: 0 is excluded here and k
      // never reaches digits. With 5 digits and point 2 the text has the form 12.345.
      if (k == point && k) t += u'.';
      t += static_cast<Char>(u'0' + q % 10);
      q /= 10;
      if (!q) q = next();
    }
    // One bit of r decides whether an exponent follows; the remainder 0 to 60 minus 30 gives e-30
    // to e30.
    if ((r >> 12) & 1) t += u"e" + IntToStr(static_cast<int>((r >> 13) % 61) - 30);
    Extended a = 0, b = 0;
    ASSERT_EQ(TryStrToFloat(t, a, settings), TryStrToFloatGeneralPath(t, b, settings));
    ASSERT_TRUE(std::memcmp(&a, &b, 10) == 0) << std::string(t.begin(), t.end());
    double da = 0, db = 0;
    ASSERT_EQ(TryStrToFloat(t, da, settings), TryStrToFloatGeneralPath(t, db, settings));
    ASSERT_TRUE(std::memcmp(&da, &db, sizeof da) == 0) << std::string(t.begin(), t.end());
  }
}
