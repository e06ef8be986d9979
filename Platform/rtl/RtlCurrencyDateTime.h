// Value types of the class library: Currency and the date-time types.
#pragma once
#include <compare>
#include <cstdint>
#include <limits>

namespace Korvane {

// A 64-bit integer scaled by 10000 (four decimal places, exact).
struct Currency {
  int64_t FValue = 0;  // the scaled value

  constexpr Currency() = default;
  // Rounds to the nearest 1/10000, halves away from zero.
  // Out of line, so that this header, included everywhere, does without <cmath>.
  explicit Currency(double AValue);
  explicit Currency(long double AValue);
  constexpr Currency(int AValue) : FValue(static_cast<int64_t>(AValue) * 10000) {}
  constexpr Currency(int64_t AValue) : FValue(AValue * 10000) {}
  static constexpr Currency FromScaled(int64_t AScaled) {
    Currency c;
    c.FValue = AScaled;
    return c;
  }
  constexpr int64_t Scaled() const { return FValue; }
  double ToDouble() const { return static_cast<double>(FValue) / 10000.0; }
  long double ToExtended() const { return static_cast<long double>(FValue) / 10000.0L; }

  friend constexpr bool operator==(Currency A, Currency B) { return A.FValue == B.FValue; }
  friend constexpr auto operator<=>(Currency A, Currency B) { return A.FValue <=> B.FValue; }
  friend constexpr Currency operator+(Currency A, Currency B) { return FromScaled(A.FValue + B.FValue); }
  friend constexpr Currency operator-(Currency A, Currency B) { return FromScaled(A.FValue - B.FValue); }
  constexpr Currency operator-() const { return FromScaled(-FValue); }
};

// Days since 1899-12-30; the fraction is the time of day. TDate and TTime
// are distinct types over the same value, so overloads and type descriptions
// can tell them apart.
struct TDateTime {
  double Value = 0.0;
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double AValue) : Value(AValue) {}
  constexpr operator double() const { return Value; }
};

struct TDate : TDateTime {
  constexpr TDate() = default;
  constexpr explicit TDate(double AValue) : TDateTime(AValue) {}
};

struct TTime : TDateTime {
  constexpr TTime() = default;
  constexpr explicit TTime(double AValue) : TDateTime(AValue) {}
};

}  // namespace Korvane
