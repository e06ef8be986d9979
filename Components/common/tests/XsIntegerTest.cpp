// Nullable XML-schema booleans and integers: null semantics, facets,
// wrapping arithmetic and shifts, text forms.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "uKvSysUtils.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// ASCII view of a text for failure messages.
std::string N(const String& AText) { return std::string(AText.begin(), AText.end()); }

// E is named by the caller and F is deduced. An exception of another type is not caught here, so
// it escapes and gtest fails the test. A call that completes gives the fixed text, which the
// tables below compare against for accepted values.
template <class E, class F>
String MessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(no exception)";
}

}  // namespace

TEST(XsAnySimpleType, NullMarkerAndClear) {
  TXsAnySimpleType<Integer> a;
  EXPECT_TRUE(a.IsNull());
  // A null record converts to 0 instead of raising, so the converted value cannot tell null from a
  // stored zero. The next assignment stores a real 0 and IsNull turns false.
  EXPECT_EQ(static_cast<Integer>(a), 0);
  a = 0;
  EXPECT_FALSE(a.IsNull());
  a.Clear();
  EXPECT_TRUE(a.IsNull());
  EXPECT_EQ(static_cast<Integer>(TXsAnySimpleType<Integer>::Create(7)), 7);
}

TEST(XsBoolean, TextOperatorsAndNull) {
  TXsBoolean b;
  for (auto [text, value] : std::initializer_list<std::pair<const char16_t*, bool>>{
           {u"T", true}, {u"true", true}, {u"TRUE", true}, {u"1", true}, {u"yes", false}, {u"f", false}, {u"0", false}, {u"false", false}}) {
    // Text that is not one of the true forms reads as false, without an error: "yes" gives a
    // non-null false.
    b.FromString(text);
    EXPECT_FALSE(b.IsNull()) << N(text);
    EXPECT_EQ(static_cast<bool>(b), value) << N(text);
  }
  // Empty text makes the record null. Its text is still "false", so ToString loses the null state
  // while ToVariant keeps it.
  b.FromString(u"");
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.ToString(), u"false");
  EXPECT_TRUE(b.ToVariant().IsNull());
  EXPECT_TRUE((b & true).IsNull());
  EXPECT_TRUE((!b).IsNull());
  // With a null operand neither == nor != holds, so one cannot be used as the negation of the
  // other.
  EXPECT_FALSE(static_cast<bool>(b == false));
  EXPECT_FALSE(static_cast<bool>(b != false));
  TXsBoolean t(true);
  TXsBoolean r = t & false;
  EXPECT_FALSE(r.IsNull());
  EXPECT_FALSE(static_cast<bool>(r));
  EXPECT_TRUE(static_cast<bool>(t ^ false));
  EXPECT_TRUE(static_cast<bool>(t | false));
  EXPECT_EQ(t.ToString(), u"true");
  EXPECT_EQ(t.ToVariant().AsBoolean(), true);
}

// Wrapping, shifts and division at each width.
TEST(XsInteger, ArithmeticAtTheWidthOfT) {
  // 127 + 1 is 128, which wraps to -128 in eight bits; the unsigned 0 - 1 wraps to 255 in the same
  // way.
  EXPECT_EQ(static_cast<ShortInt>(TXsByte(127) + 1), -128);
  EXPECT_EQ(static_cast<Byte>(TXsUnsignedByte(0) - 1), 255);
  // The negation of -128 is 128, which does not fit in a ShortInt and wraps back to -128.
  EXPECT_EQ(static_cast<ShortInt>(-TXsByte(-128)), -128);
  EXPECT_EQ(static_cast<Byte>(+TXsUnsignedByte(200)), 200);
  EXPECT_EQ(static_cast<UInt64>(TXsUnsignedLong(~UInt64(0)) + 1), 0u);
  // Twice the largest Int64 is 2^64 - 2, and its low 64 bits read as -2.
  EXPECT_EQ(static_cast<Int64>(TXsLong(std::numeric_limits<Int64>::max()) * 2), -2);
  EXPECT_EQ(static_cast<SmallInt>(TXsShort(300) * 300), static_cast<SmallInt>(90000 - 65536 * 1));
  // The product 4294836225 is above the signed 32-bit range, so multiplying the operands as
  // promoted ints would overflow. Modulo 65536 it leaves 1.
  EXPECT_EQ(static_cast<Word>(TXsUnsignedShort(65535) * 65535), 1);
  // Shifts.
  EXPECT_EQ(static_cast<ShortInt>(TXsByte(-128) >> 1), -64);
  // The right shift fills with zeros at 32 bits: 0xFFFFFFFE becomes 0x7FFFFFFF. The ShortInt row
  // agrees with this: -128 widens to 0xFFFFFF80, shifts to 0x7FFFFFC0, and the low byte 0xC0 is
  // -64.
  EXPECT_EQ(static_cast<Integer>(TXsInt(-2) >> 1), 0x7FFFFFFF);
  EXPECT_EQ(static_cast<Byte>(TXsUnsignedByte(1) << 8), 0);
  // The shift count is taken modulo 32 for the narrow types, not modulo the width of T. A shift by
  // 8 moves the bit out of the byte, while 32 counts as 0 and leaves 1.
  EXPECT_EQ(static_cast<Byte>(TXsUnsignedByte(1) << 32), 1);
  EXPECT_EQ(static_cast<Int64>(TXsLong(-2) >> 1), std::numeric_limits<Int64>::max());
  // For 64-bit types a count above 31 is used in full; masking it to five bits would shift by 8
  // instead of 40.
  EXPECT_EQ(static_cast<Int64>(TXsLong(1) << 40), Int64(1) << 40);
  // Division.
  EXPECT_EQ(static_cast<Integer>(TXsInt(7).IntDivide(-2)), -3);
  // Division truncates toward zero and the remainder takes the sign of the dividend: 7 = -3 * -2 +
  // 1, and -7 = -3 * 2 - 1.
  EXPECT_EQ(static_cast<Integer>(TXsInt(7) % -2), 1);
  EXPECT_EQ(static_cast<Integer>(TXsInt(-7) % 2), -1);
  // The true quotient 2147483648 does not fit, and the plain C++ division would be undefined. The
  // record has to give the wrapped value, which is the minimum again.
  EXPECT_EQ(static_cast<Integer>(TXsInt(std::numeric_limits<Integer>::min()).IntDivide(-1)),
            std::numeric_limits<Integer>::min());
  EXPECT_THROW(TXsInt(7).IntDivide(0), EDivByZero);
  EXPECT_THROW(TXsInt(7) % 0, EDivByZero);
  // The slash operator gives a TValue holding an Extended, not an integer record. The dividend
  // must be converted as unsigned, or this one would come out as -1.
  TValue q = TXsUnsignedLong(~UInt64(0)) / 1;
  EXPECT_EQ(q.AsExtended(), static_cast<Extended>(~UInt64(0)));
  EXPECT_EQ((TXsInt(7) / 2).AsExtended(), 3.5L);
  EXPECT_EQ(static_cast<Integer>(TXsInt(6) & 3), 2);
  EXPECT_EQ(static_cast<Integer>(TXsInt(6) | 3), 7);
  EXPECT_EQ(static_cast<Integer>(TXsInt(6) ^ 3), 5);
  TXsUnsignedByte b(255);
  ++b;
  EXPECT_EQ(static_cast<Byte>(b), 0);
  --b;
  EXPECT_EQ(static_cast<Byte>(b), 255);
  EXPECT_EQ(MessageOf<ENotSupportedException>([] { (void)-TXsUnsignedByte(1); }),
            u"The negative operation is not allowed on unsigned integer types!");
  // Null wins over the unsigned check: negating a null record returns null, although negating a
  // value raises.
  EXPECT_TRUE((-TXsUnsignedByte()).IsNull());
}

TEST(XsInteger, NullOperands) {
  TXsInt x;
  EXPECT_TRUE((x + 1).IsNull());
  EXPECT_TRUE((x == 0).IsNull());
  EXPECT_FALSE(static_cast<bool>(x == 0));
  EXPECT_FALSE(static_cast<bool>(x != 0));
  EXPECT_EQ(x.ToString(), u"NaN");
  EXPECT_TRUE(x.ToVariant().IsNull());
  // Slash on a null record gives an empty TValue, since its result is not a record that could be
  // null.
  EXPECT_TRUE((x / 2).IsEmpty());
  // The null test comes before the divisor test, so a null divided by zero is null and raises no
  // EDivByZero.
  EXPECT_TRUE(x.IntDivide(0).IsNull());
  // A null right record counts as 0.
  EXPECT_EQ(static_cast<Integer>(TXsInt(5) + TXsInt()), 5);
  EXPECT_EQ(static_cast<Integer>(TXsInt(5) + TXsInt(2)), 7);
}

TEST(XsInteger, Comparisons) {
  EXPECT_TRUE(static_cast<bool>(TXsUnsignedInt(0x80000001u) > 0x80000000u));
  // This must be compared as signed; as unsigned, -1 would be 4294967295 and the result false.
  EXPECT_TRUE(static_cast<bool>(TXsInt(-1) < 0));
  EXPECT_TRUE(static_cast<bool>(TXsUnsignedLong(~UInt64(0)) >= UInt64(1) << 63));
  EXPECT_TRUE(static_cast<bool>(TXsByte(5) == 5));
  EXPECT_TRUE(static_cast<bool>(TXsByte(5) <= 5));
  EXPECT_FALSE(static_cast<bool>(TXsByte(5) != 5));
}

TEST(XsInteger, FacetsOfTheVariable) {
  struct TCase {
    const char* Name;
    std::function<void(TXsIntegerRestrictions<Integer>&)> Set;
    Integer Value;
    const char16_t* Message;  // nullptr: accepted
  };
  // In the "order" row the value 5 breaks both bounds, and the expected message fixes that
  // MinExclusive is tested first. A pattern is searched for anywhere in the decimal text, so "5"
  // accepts 15. With the anchors the whole text must match, and the minus sign makes -12 fail.
  const TCase cases[] = {
      {"minExclusive", [](auto& r) { r.MinExclusive = 0; }, 0, SXsMinExclusive},
      {"minExclusive ok", [](auto& r) { r.MinExclusive = 0; }, 1, nullptr},
      {"maxExclusive", [](auto& r) { r.MaxExclusive = 10; }, 10, SXsMaxExclusive},
      {"minInclusive", [](auto& r) { r.MinInclusive = 0; }, -1, SXsMinInclusive},
      {"maxInclusive", [](auto& r) { r.MaxInclusive = 10; }, 11, SXsMaxInclusive},
      {"maxInclusive edge", [](auto& r) { r.MaxInclusive = 10; }, 10, nullptr},
      {"order", [](auto& r) { r.MinExclusive = 5; r.MinInclusive = 7; }, 5, SXsMinExclusive},
      {"two digits", [](auto& r) { r.Pattern = u"^[0-9]{2}$"; }, 5, SXsPattern},
      {"two digits neg", [](auto& r) { r.Pattern = u"^[0-9]{2}$"; }, -12, SXsPattern},
      {"two digits ok", [](auto& r) { r.Pattern = u"^[0-9]{2}$"; }, 42, nullptr},
      {"unanchored", [](auto& r) { r.Pattern = u"5"; }, 15, nullptr},
  };
  for (const TCase& c : cases) {
    TXsInt x;
    c.Set(x.Restrictions);
    // Facets are checked on assignment, before the value is stored, so a refused value leaves the
    // fresh record null.
    String m = MessageOf<EArgumentOutOfRangeException>([&] { x = c.Value; });
    if (c.Message) {
      EXPECT_EQ(m, c.Message) << c.Name;
      EXPECT_TRUE(x.IsNull()) << c.Name;
    } else {
      EXPECT_EQ(m, u"(no exception)") << c.Name;
      EXPECT_EQ(static_cast<Integer>(x), c.Value) << c.Name;
    }
  }
  // Unsigned comparison of the facets.
  TXsUnsignedInt u;
  u.Restrictions.MaxInclusive = 0x80000000u;
  EXPECT_THROW(u = 0x80000001u, EArgumentOutOfRangeException);
  // Facets stay with the variable and travel with operator results.
  TXsInt x;
  x.Restrictions.MaxInclusive = 10;
  x = 8;
  // The sum 13 breaks the limit that the result takes over from x, so the expression itself
  // raises, with no assignment involved.
  EXPECT_THROW(x + 5, EArgumentOutOfRangeException);
  EXPECT_THROW(x = 11, EArgumentOutOfRangeException);
  EXPECT_EQ(static_cast<Integer>(x), 8);
  EXPECT_THROW(x += 3, EArgumentOutOfRangeException);
  EXPECT_EQ(static_cast<Integer>(x), 8);
  // Clear drops the value but keeps the facets, so the next assignment of 11 is still refused.
  x.Clear();
  EXPECT_THROW(x = 11, EArgumentOutOfRangeException);
  x.FromString(u"11");  // reading text applies no facet
  EXPECT_EQ(static_cast<Integer>(x), 11);
  EXPECT_EQ(static_cast<Integer>(TXsInt::Create(11)), 11);
  // A malformed pattern raises its own error instead of counting as a mismatch.
  EXPECT_THROW(KvXsPatternMatches(u"1", u"("), ERegularExpressionError);
}

TEST(XsInteger, TextRoundTripAndErrors) {
  // The record type follows from the type of AValue, so callers must cast each literal; a bare
  // -128 would test the Integer record instead of the ShortInt one.
  auto roundTrip = [](auto AValue, const char16_t* AText) {
    using R = TXsInteger<decltype(AValue)>;
    R r(AValue);
    EXPECT_EQ(r.ToString(), AText);
    EXPECT_EQ(r.ToVariant().AsString(), AText);
    R back;
    back.FromString(r.ToString());
    EXPECT_EQ(static_cast<decltype(AValue)>(back), AValue) << N(AText);
  };
  roundTrip(ShortInt(-128), u"-128");
  roundTrip(ShortInt(127), u"127");
  roundTrip(SmallInt(-32768), u"-32768");
  roundTrip(Integer(std::numeric_limits<Integer>::min()), u"-2147483648");
  // The magnitude 9223372036854775808 is one more than the largest Int64, so neither direction can
  // handle the sign by negating an Int64.
  roundTrip(Int64(std::numeric_limits<Int64>::min()), u"-9223372036854775808");
  roundTrip(Int64(std::numeric_limits<Int64>::max()), u"9223372036854775807");
  roundTrip(Byte(255), u"255");
  roundTrip(Word(65535), u"65535");
  roundTrip(Cardinal(4294967295u), u"4294967295");
  roundTrip(UInt64(~UInt64(0)), u"18446744073709551615");
  roundTrip(UInt64(0), u"0");

  // Blanks are not trimmed, a sign needs digits after it, and hex is refused. 256 and 300 are
  // well-formed but exceed a Byte.
  for (const char16_t* bad : {u" ", u"abc", u"300", u"-1", u"1 ", u"+", u"0x10", u"256"}) {
    // Starting from 7 shows that a failed read changes neither the value nor the null state.
    TXsUnsignedByte b(7);
    EXPECT_THROW(b.FromString(bad), EConvertError) << N(bad);
    EXPECT_EQ(static_cast<Byte>(b), 7) << N(bad);
    EXPECT_FALSE(b.IsNull());
  }
  for (const char16_t* bad : {u"9223372036854775808", u"-9223372036854775809", u"99999999999999999999"}) {
    TXsLong l;
    EXPECT_THROW(l.FromString(bad), EConvertError) << N(bad);
    EXPECT_TRUE(l.IsNull());
  }
  TXsInt i(3);
  i.FromString(u"+17");
  EXPECT_EQ(static_cast<Integer>(i), 17);
  i.FromString(u"");
  EXPECT_TRUE(i.IsNull());
}

// The decimal text both ways equals std::to_chars / std::from_chars on every
// digit count, at each power of ten and beside it, and on long texts with
// leading zeros (more than nineteen digits that still fit).
TEST(XsInteger, TextEqualsTheStandardConversions) {
  auto LWide = [](const std::string& s) { return String(s.begin(), s.end()); };
  std::vector<UInt64> LValues = {0, 1, 9, ~UInt64(0), ~UInt64(0) - 1};
  // The loop uses the powers 10^0 to 10^19. The last multiplication, and p * 2 - 1 at 10^19, wrap
  // past 2^64, which is defined for unsigned types and still gives usable values.
  UInt64 p = 1;
  for (int k = 0; k < 20; ++k, p *= 10)
    for (UInt64 d : {p - 1, p, p + 1, p * 2 - 1}) LValues.push_back(d);
  // A xorshift generator with a fixed seed makes failures repeatable. The seed must not be zero,
  // because zero would stay zero.
  uint64_t s = 88172645463325252ull;
  for (int k = 0; k < 2000; ++k) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // The varying shift spreads the values over all magnitudes; unshifted, nearly all of them
    // would have 19 or 20 digits.
    LValues.push_back(s >> (s % 64));
  }
  for (UInt64 v : LValues) {
    char buf[32];
    // to_chars writes no terminating zero, so the string is built from the buffer start and the
    // returned end pointer.
    std::string LText(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    EXPECT_EQ(TXsUnsignedLong(v).ToString(), LWide(LText));
    TXsUnsignedLong u;
    u.FromString(LWide("00" + LText));
    EXPECT_EQ(static_cast<UInt64>(u), v) << LText;
    // The same bits read as signed also cover negative numbers: ~0 becomes -1.
    const Int64 i = static_cast<Int64>(v);
    LText.assign(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
    EXPECT_EQ(TXsLong(i).ToString(), LWide(LText));
    TXsLong l;
    l.FromString(LWide(LText));
    EXPECT_EQ(static_cast<Int64>(l), i) << LText;
  }
  // These are the largest UInt64 plus one, ten times the largest, and twenty nines. Overflow must
  // be detected from the value, since length alone also fits texts with leading zeros.
  for (const char16_t* bad : {u"18446744073709551616", u"184467440737095516150", u"99999999999999999999"}) {
    TXsUnsignedLong u(5);
    EXPECT_THROW(u.FromString(bad), EConvertError) << N(bad);
    EXPECT_EQ(static_cast<UInt64>(u), 5u);
  }
  TXsUnsignedLong u;
  u.FromString(u"000000000000000000000018446744073709551615");
  EXPECT_EQ(static_cast<UInt64>(u), ~UInt64(0));
}
