// The comparisons every value record offers: one truth table over the
// integer, rational, duration and date-time records, plain and record
// operands, and null for a null record.
#include <gtest/gtest.h>

#include <array>

#include "KvTestEnv.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Results of ==, !=, <, <=, >, >= in that order.
template <class TRecord, class R>
std::array<TXsBoolean, 6> All(const TRecord& A, const R& B) {
  return {A == B, A != B, A<B, A <= B, A> B, A >= B};
}

// AValue against a smaller, an equal and a greater operand; a null record of
// the same kind answers null to every one of them.
template <class TRecord, class R>
void ExpectOrdered(const TRecord& AValue, const R& ALess, const R& AEqual, const R& AGreater) {
  const struct {
    const R& Operand;
    std::array<bool, 6> Want;
  } Cases[] = {
      {ALess, {false, true, false, false, true, true}},
      {AEqual, {true, false, false, true, false, true}},
      {AGreater, {false, true, true, true, false, false}},
  };
  const char* Ops[] = {"==", "!=", "<", "<=", ">", ">="};
  int Row = 0;
  for (const auto& C : Cases) {
    const auto Got = All(AValue, C.Operand);
    const auto Null = All(TRecord(), C.Operand);
    for (size_t I = 0; I < 6; ++I) {
      EXPECT_FALSE(Got[I].IsNull()) << "row " << Row << " " << Ops[I];
      EXPECT_EQ(static_cast<bool>(Got[I]), C.Want[I]) << "row " << Row << " " << Ops[I];
      EXPECT_TRUE(Null[I].IsNull()) << "row " << Row << " " << Ops[I];
    }
    ++Row;
  }
}

TXsDateTime DateTimeOf(Word AYear, Word AMonth, Word ADay) {
  TXsDateTime R;
  R = TDateTime(EncodeDate(AYear, AMonth, ADay).Value);
  return R;
}

}  // namespace

TEST(XsCompare, EveryRecordKindOrdersAgainstPlainAndRecordOperands) {
  // Integers: the smallest and largest of a kind, unsigned above the signed range.
  ExpectOrdered(TXsByte(-127), ShortInt(-128), ShortInt(-127), ShortInt(127));
  ExpectOrdered(TXsUnsignedByte(200), Byte(199), Byte(200), Byte(255));
  ExpectOrdered(TXsUnsignedLong(UInt64(1) << 63), UInt64(1), UInt64(1) << 63, ~UInt64(0));
  ExpectOrdered(TXsLong(-1), Int64(-2), Int64(-1), Int64(0));
  ExpectOrdered(TXsInt(5), TXsInt(4), TXsInt(5), TXsInt(6));
  // Rationals, also with -0 equal to 0.
  ExpectOrdered(TXsDouble(0.0), -1e-300, -0.0, 1e-300);
  ExpectOrdered(TXsFloat(1.5f), TXsFloat(1.25f), TXsFloat(1.5f), TXsFloat(2.0f));
  ExpectOrdered(TXsDecimal(Extended(-2.5)), Extended(-3), Extended(-2.5), Extended(0));
  // Durations: text of other parts that reaches the same point.
  ExpectOrdered(TXsDuration(u"P1D"), String(u"PT23H59M59S"), String(u"PT24H"), String(u"P1DT1S"));
  ExpectOrdered(TXsDuration(u"P1D"), TXsDuration(u"-P1D"), TXsDuration(u"P1D"), TXsDuration(u"P1M"));
  // Date-times: plain values and records.
  const TXsDateTime Day = DateTimeOf(2024, 2, 29);
  ExpectOrdered(Day, TDateTime(EncodeDate(2024, 2, 28).Value), TDateTime(EncodeDate(2024, 2, 29).Value),
                TDateTime(EncodeDate(2024, 3, 1).Value));
  ExpectOrdered(Day, DateTimeOf(1999, 12, 31), DateTimeOf(2024, 2, 29), DateTimeOf(2100, 1, 1));
}
