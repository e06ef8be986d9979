// Nullable XML-schema float, double and decimal records: text in every
// locale, special values, digit and range facets, rounding, conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return std::string(AText.begin(), AText.end()); }

// FormatSettings is global, so a test that changes it would affect later ones. The destructor
// restores the copy even when an assertion or exception leaves the test early.
class SettingsGuard {
 public:
  SettingsGuard() : FSaved(FormatSettings) {}
  ~SettingsGuard() { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

// Catches the facet error alone; an exception of another type escapes and fails the test.
template <class F>
String MessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const EArgumentOutOfRangeException& e) {
    return e.Message();
  }
  return u"(no exception)";
}

}  // namespace

TEST(XsRational, TextInEveryLocaleAndRoundTrip) {
  SettingsGuard g;
  for (Char sep : {u'.', u','}) {
    FormatSettings.DecimalSeparator = sep;
    // The two separators are swapped so that they never coincide. In the second pass text that
    // followed the locale would come out as "1,5", but the record must read and write the point in
    // both.
    FormatSettings.ThousandSeparator = sep == u'.' ? u',' : u'.';
    TXsDouble d;
    d.FromString(u"1.5");
    EXPECT_EQ(static_cast<Double>(d), 1.5);
    EXPECT_EQ(d.ToString(), u"1.5");
    EXPECT_EQ(d.ToVariant().AsString(), u"1.5");
  }
  EXPECT_EQ(TXsFloat(0.1f).ToString(), u"0.1");  // the shortest text that reads back as 0.1f
  EXPECT_EQ(TXsDouble(0).ToString(), u"0");
  EXPECT_EQ(TXsDouble().ToString(), u"NaN");
  EXPECT_TRUE(TXsDouble().ToVariant().IsNull());

  // What is written reads back as the same value.
  const Double doubles[] = {0.1, -2.5, 1e300, -1e-300, 123456789012345.0, 1e-5,
                            std::numeric_limits<Double>::infinity(), -std::numeric_limits<Double>::infinity()};
  for (Double v : doubles) {
    TXsDouble r(v), back;
    back.FromString(r.ToString());
    EXPECT_EQ(static_cast<Double>(back), v) << N(r.ToString());
  }
  TXsDouble nan(std::numeric_limits<Double>::quiet_NaN());
  // A stored NaN and a null record both write "NaN", so the text does not tell them apart. Reading
  // "NaN" gives a non-null NaN, which means a null does not survive a trip through ToString.
  EXPECT_EQ(nan.ToString(), u"NaN");
  EXPECT_FALSE(nan.IsNull());
  TXsDouble back;
  back.FromString(u"NaN");
  EXPECT_FALSE(back.IsNull());
  EXPECT_TRUE(std::isnan(static_cast<Double>(back)));
  EXPECT_EQ(TXsFloat(std::numeric_limits<Single>::infinity()).ToString(), u"INF");
  EXPECT_EQ(TXsFloat(-std::numeric_limits<Single>::infinity()).ToString(), u"-INF");
}

// xs:float and xs:double write the shortest text that reads back to the
// very same value: the edges of the range, subnormals and negative zero too.
TEST(XsRational, ShortestTextReadsBackExactly) {
  using DL = std::numeric_limits<Double>;
  using SL = std::numeric_limits<Single>;
  // The plain notation ends between 1e14 and 1e15 and between 0.0001 and 0.00001; beyond that an
  // exponent without a plus sign is written. The literal 9007199254740993 is 2^53 + 1, which a
  // Double cannot hold, so it is already ...992 when the record gets it.
  struct {
    Double Value;
    const char16_t* Text;
  } const doubles[] = {
      {0.1 + 0.2, u"0.30000000000000004"},
      {0.1, u"0.1"},
      {1.0 / 3, u"0.3333333333333333"},
      {DL::max(), u"1.7976931348623157E308"},
      {-DL::max(), u"-1.7976931348623157E308"},
      {DL::min(), u"2.2250738585072014E-308"},
      {DL::denorm_min(), u"5E-324"},
      {-DL::denorm_min(), u"-5E-324"},
      {2.2250738585072009e-308, u"2.225073858507201E-308"},  // the largest subnormal
      {-0.0, u"-0"},
      {9007199254740993.0, u"9.007199254740992E15"},
      {123456789012345680.0, u"1.2345678901234568E17"},
      {1e14, u"100000000000000"},
      {1e15, u"1E15"},
      {0.0001, u"0.0001"},
      {0.00001, u"1E-5"},
  };
  for (const auto& c : doubles) {
    TXsDouble r(c.Value);
    EXPECT_EQ(r.ToString(), c.Text);
    TXsDouble back;
    // Subnormal texts such as 5E-324 must be read without being taken for a range error.
    ASSERT_NO_THROW(back.FromString(r.ToString())) << N(r.ToString());
    const Double got = back;
    // The bytes are compared because -0.0 == 0.0 is true, so an ordinary comparison would miss a
    // lost sign.
    EXPECT_EQ(std::memcmp(&got, &c.Value, sizeof got), 0) << N(r.ToString());
  }
  // The shortest text depends on the width: 0.1f + 0.2f needs just "0.3" as a Single, while the
  // Double sum above needs 17 digits. The smallest subnormal is about 1.4E-45, yet "1E-45" already
  // reads back to it.
  struct {
    Single Value;
    const char16_t* Text;
  } const singles[] = {
      {0.1f, u"0.1"},
      {0.1f + 0.2f, u"0.3"},
      {1.0f / 3, u"0.33333334"},
      {SL::max(), u"3.4028235E38"},
      {-SL::max(), u"-3.4028235E38"},
      {SL::min(), u"1.1754944E-38"},
      {SL::denorm_min(), u"1E-45"},
      {-SL::denorm_min(), u"-1E-45"},
      {1.1754942e-38f, u"1.1754942E-38"},  // the largest subnormal
      {-0.0f, u"-0"},
      {16777217.0f, u"16777216"},
  };
  for (const auto& c : singles) {
    TXsFloat r(c.Value);
    EXPECT_EQ(r.ToString(), c.Text);
    TXsFloat back;
    ASSERT_NO_THROW(back.FromString(r.ToString())) << N(r.ToString());
    const Single got = back;
    EXPECT_EQ(std::memcmp(&got, &c.Value, sizeof got), 0) << N(r.ToString());
  }
  // Beyond the largest value is still out of range.
  TXsFloat f;
  // The last digit is one above that of the largest Single, 3.4028235E38. The value lies past the
  // halfway point to the next step, so it cannot round down to the maximum and must be refused.
  EXPECT_THROW(f.FromString(u"3.4028236E38"), EConvertError);
  TXsDouble d;
  EXPECT_THROW(d.FromString(u"1.7976931348623159E308"), EConvertError);
  // Every bit pattern of a spread of doubles and floats survives the trip.
  uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    // A linear congruential step with a fixed start gives the same sequence on every run; the
    // unsigned overflow is intended and well defined.
    bits = bits * 6364136223846793005ull + 1442695040888963407ull;
    Double v;
    std::memcpy(&v, &bits, sizeof v);
    // The Single is taken from the upper half because the low bits of such a generator repeat with
    // short periods.
    const uint32_t b32 = static_cast<uint32_t>(bits >> 32);
    Single s;
    std::memcpy(&s, &b32, sizeof s);
    // NaN patterns are skipped because the text "NaN" cannot carry their payload bits; infinities
    // are covered in the round-trip test.
    if (std::isfinite(v)) {
      TXsDouble back;
      back.FromString(TXsDouble(v).ToString());
      const Double got = back;
      ASSERT_EQ(std::memcmp(&got, &v, sizeof v), 0) << N(TXsDouble(v).ToString());
    }
    if (std::isfinite(s)) {
      TXsFloat back;
      back.FromString(TXsFloat(s).ToString());
      const Single got = back;
      ASSERT_EQ(std::memcmp(&got, &s, sizeof s), 0) << N(TXsFloat(s).ToString());
    }
  }
}

TEST(XsRational, DecimalTextHasNoExponent) {
  // Decimal text is written out in full at both ends: -1.5e-7 becomes "-0.00000015" and 1e20 gets
  // all its zeros, where a Double would switch to an exponent.
  struct {
    Extended Value;
    const char16_t* Text;
  } const cases[] = {{0.00001L, u"0.00001"}, {-1.5e-7L, u"-0.00000015"}, {1e20L, u"100000000000000000000"}, {1.25e16L, u"12500000000000000"}, {42, u"42"}, {-0.5L, u"-0.5"}};
  for (const auto& c : cases) {
    TXsDecimal d(c.Value);
    EXPECT_EQ(d.ToString(), c.Text);
    TXsDecimal back;
    back.FromString(d.ToString());
    EXPECT_EQ(back.ToString(), c.Text);
  }
  // Infinity and NaN have no decimal text, so they raise here, while the Float and Double records
  // write INF and NaN.
  EXPECT_THROW(TXsDecimal(std::numeric_limits<Extended>::infinity()).ToString(), EConvertError);
  EXPECT_THROW(TXsDecimal(std::numeric_limits<Extended>::quiet_NaN()).ToString(), EConvertError);
  TXsDecimal d(3);
  EXPECT_THROW(d.FromString(u"INF"), EConvertError);
  EXPECT_EQ(static_cast<Extended>(d), 3);
}

TEST(XsRational, FromStringErrorsKeepTheRecord) {
  // The special names are case-sensitive, so "inf" and "NAN" fail. "1e39" is well-formed but above
  // the Single range, and "." and "-" contain no digit.
  for (const char16_t* bad : {u"abc", u"1.5x", u"1,5", u"inf", u"NAN", u"1e39", u".", u"-"}) {
    TXsFloat f(2);
    EXPECT_THROW(f.FromString(bad), EConvertError) << N(bad);
    EXPECT_EQ(static_cast<Single>(f), 2) << N(bad);
  }
  TXsDouble d(1);
  d.Restrictions.MaxInclusive = 0;
  d.FromString(u"");
  EXPECT_TRUE(d.IsNull());
  EXPECT_THROW(d = 1, EArgumentOutOfRangeException);  // facets kept
  d.FromString(u"5");                                 // text applies no facet
  EXPECT_EQ(static_cast<Double>(d), 5);
}

TEST(XsRational, Facets) {
  struct TCase {
    const char* Name;
    std::function<void(TXsRationalRestrictions<Double>&)> Set;
    Double Value;
    const char16_t* Message;
  };
  const Double nan = std::numeric_limits<Double>::quiet_NaN();
  // The minus sign counts toward TotalDigits: 1.25 passes with three, -1.25 does not. In "digits
  // first" the value 12 breaks both facets and the digit message wins. NaN must fail each bound,
  // although every ordered comparison with it is false, so a bound has to be tested as "not
  // satisfied" instead of "exceeded".
  const TCase cases[] = {
      {"total ok", [](auto& r) { r.TotalDigits = 3; }, 1.25, nullptr},
      {"total minus", [](auto& r) { r.TotalDigits = 3; }, -1.25, SXsTotalDigits},
      {"fraction ok", [](auto& r) { r.FractionDigits = 2; }, 0.25, nullptr},
      {"fraction", [](auto& r) { r.FractionDigits = 2; }, 0.125, SXsFractionDigits},
      {"digits first", [](auto& r) { r.TotalDigits = 1; r.MaxInclusive = 0; }, 12, SXsTotalDigits},
      {"minExclusive", [](auto& r) { r.MinExclusive = 0; }, 0, SXsMinExclusive},
      {"maxExclusive", [](auto& r) { r.MaxExclusive = 1; }, 1, SXsMaxExclusive},
      {"minInclusive", [](auto& r) { r.MinInclusive = 0; }, -0.5, SXsMinInclusive},
      {"maxInclusive", [](auto& r) { r.MaxInclusive = 1; }, 1.5, SXsMaxInclusive},
      {"nan min", [](auto& r) { r.MinInclusive = 0; }, nan, SXsMinInclusive},
      {"nan max", [](auto& r) { r.MaxExclusive = 0; }, nan, SXsMaxExclusive},
      {"pattern", [](auto& r) { r.Pattern = u"^[0-9.]+$"; }, -1.5, SXsPattern},
      {"pattern ok", [](auto& r) { r.Pattern = u"5"; }, 1.5, nullptr},
  };
  for (const TCase& c : cases) {
    // The 9 is stored before the facets are set and is not checked against them afterwards, even
    // where it breaks them. A refused assignment must leave it in place.
    TXsDouble x(9);
    c.Set(x.Restrictions);
    String m = MessageOf([&] { x = c.Value; });
    EXPECT_EQ(m, c.Message ? String(c.Message) : String(u"(no exception)")) << c.Name;
    if (c.Message) {
      EXPECT_EQ(static_cast<Double>(x), 9) << c.Name;
    }
  }
  TXsFloat f;
  // The digits are counted on the widened value and not on the shortest text, which for 0.1f would
  // be "0.1" and pass.
  f.Restrictions.FractionDigits = 2;
  EXPECT_THROW(f = 0.1f, EArgumentOutOfRangeException);  // 0.100000001490116
  TXsDouble x(8);
  x.Restrictions.MaxInclusive = 10;
  EXPECT_THROW(x + 5, EArgumentOutOfRangeException);
  // The copy carries the facets through all three operators: -8 * 2 is -16 and passes, then adding
  // 30 gives 14, which is above 10.
  EXPECT_THROW(-TXsDouble(x) * 2 + 30, EArgumentOutOfRangeException);
}

TEST(XsRational, OperatorsRoundTruncAndConversions) {
  // The right operand is used as it is.
  EXPECT_TRUE(static_cast<bool>(TXsDouble(2) < 2.5));
  // Were the right operand rounded to 2 first, this would be true.
  EXPECT_FALSE(static_cast<bool>(TXsDouble(2) == 2.4));
  EXPECT_TRUE(static_cast<bool>(TXsDouble(1.5) == 1.5));
  EXPECT_EQ(static_cast<Double>(TXsDouble(2.5) + 0.4), 2.9);
  EXPECT_EQ(static_cast<Double>(TXsDouble(7) / 0.5), 14);
  EXPECT_EQ(static_cast<Double>(TXsDouble(7) - 0.5), 6.5);
  EXPECT_EQ(static_cast<Double>(TXsDouble(7) * 0.5), 3.5);
  // Dividing by zero follows floating-point rules and gives infinity, unlike IntDivide on the
  // integer records, which raises.
  EXPECT_TRUE(std::isinf(static_cast<Double>(TXsDouble(7) / 0.0)));
  TXsDouble n;
  EXPECT_TRUE((n <= 1).IsNull());
  EXPECT_TRUE((n + 1).IsNull());
  EXPECT_TRUE(Round(n).IsNull());
  EXPECT_TRUE(Trunc(n).IsNull());

  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  for (auto [v, r] : std::initializer_list<std::pair<Double, Double>>{{2.5, 2}, {3.5, 4}, {-2.5, -2}, {2.6, 3}})
    EXPECT_EQ(static_cast<Double>(Round(TXsDouble(v))), r) << v;
  // Trunc cuts toward zero; rounding down would give -3.
  EXPECT_EQ(static_cast<Int64>(Trunc(TXsDouble(-2.7))), -2);
  // Trunc yields an integer and 1e30 is far beyond Int64, so it raises. Round keeps the floating
  // type and returns the value unchanged.
  EXPECT_THROW(Trunc(TXsDouble(1e30)), EInvalidOp);
  EXPECT_EQ(static_cast<Double>(Round(TXsDouble(1e30))), 1e30);

  TXsDouble fromNull = TXsUnsignedLong();
  EXPECT_TRUE(fromNull.IsNull());
  // The largest UInt64 has no exact Double and rounds to 2^64; the literal in the check rounds the
  // same way. Converting it as signed would give -1.
  TXsDouble big = TXsUnsignedLong(~UInt64(0));
  EXPECT_EQ(static_cast<Double>(big), 18446744073709551615.0);
  TXsFloat small;
  small.Restrictions.MaxInclusive = 100;
  // Assigning from an integer record applies the target's facets too, and the refused value leaves
  // the target null.
  EXPECT_THROW(small = TXsInt(101), EArgumentOutOfRangeException);
  EXPECT_TRUE(small.IsNull());
  small = TXsByte(-5);
  EXPECT_EQ(static_cast<Single>(small), -5);
}
