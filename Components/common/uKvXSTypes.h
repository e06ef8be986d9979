// Nullable values of the XML-schema simple types. A record is null or holds
// one value of its plain type; the marker FHasValue is "1" when it holds one.
// Facets (Restrictions) belong to the variable: assigning a plain value
// checks them, Clear keeps them, a copy carries them along.
#pragma once

#include <cmath>
#include <concepts>
#include <functional>
#include <limits>
#include <type_traits>

#include "Rtl.h"
#include "uKvDateTimeUtils.h"
#include "uKvTypes.h"

namespace Korvane {

// The class library's names of plain types the run-time library spells in C++.
using ShortInt = int8_t;
using SmallInt = int16_t;
using Single = float;
using Double = double;

inline constexpr char16_t SXsMinExclusive[] = u"The specified value is smaller than, or equal to, the minimal value!";
inline constexpr char16_t SXsMaxExclusive[] = u"The specified value is greater than, or equal to, the maximal value!";
inline constexpr char16_t SXsMinInclusive[] = u"The specified value is smaller than the minimal value!";
inline constexpr char16_t SXsMaxInclusive[] = u"The specified value is greater than the maximal value!";
inline constexpr char16_t SXsPattern[] = u"The specified value does not match the specified pattern!";
inline constexpr char16_t SXsLength[] = u"The length of the specified valaue does not match the specified length!";
inline constexpr char16_t SXsMaxLength[] = u"The specified value is longer than the max length!";
inline constexpr char16_t SXsMinLength[] = u"The specified value is shorter than the min length!";
inline constexpr char16_t SXsTotalDigits[] =
    u"The value contains more digits than the maximum amount of allowed digits!";
inline constexpr char16_t SXsFractionDigits[] =
    u"The value contains more digits than the maximum amount of allowed fraction digits!";
inline constexpr char16_t SXsIntegerTypes[] = u"The TXsInteger<T> only supports integer types!";
inline constexpr char16_t SXsRationalTypes[] = u"The TXsRational<T> only supports float types!";
inline constexpr char16_t SXsNegUnsigned[] = u"The negative operation is not allowed on unsigned integer types!";
inline constexpr char16_t SXsNotANumber[] = u"'%s' is not a valid number";
inline constexpr char16_t SXsOutOfRange[] = u"'%s' is outside the range of the type";
inline constexpr char16_t SXsNoDecimalText[] = u"A value that is not finite has no xs:decimal text";

inline constexpr char16_t cXsHasValue[] = u"1";

namespace KvXsDetail {
// Whether a marker holds exactly "1": a length and one unit, not a string compare.
inline bool HasValue(const String& AMarker) { return AMarker.size() == 1 && AMarker[0] == cXsHasValue[0]; }
// Sets the value marker; a marker already set is left alone.
inline void MarkHasValue(String& AMarker) {
  if (!HasValue(AMarker)) AMarker.assign(1, cXsHasValue[0]);
}
}  // namespace KvXsDetail

// Whether APattern occurs anywhere in AText (not anchored); a pattern that
// does not compile raises ERegularExpressionError.
bool KvXsPatternMatches(const String& AText, const String& APattern);

// A plain value with the null marker and nothing else: no checks, no
// operators. The restriction records use it for their facets.
template <class T>
struct TXsAnySimpleType {
 private:
  T FValue{};
  String FHasValue;

 public:
  TXsAnySimpleType() = default;
  TXsAnySimpleType(T AValue) : FValue(AValue), FHasValue(cXsHasValue) {}
  static TXsAnySimpleType Create(T AValue) { return TXsAnySimpleType(AValue); }
  static TXsAnySimpleType GetNull() { return TXsAnySimpleType(); }
  void Clear() {
    FValue = T{};
    FHasValue.clear();
  }
  bool IsNull() const { return FHasValue.empty(); }
  TXsAnySimpleType& operator=(T AValue) {
    FValue = AValue;
    KvXsDetail::MarkHasValue(FHasValue);
    return *this;
  }
  operator T() const { return KvXsDetail::HasValue(FHasValue) ? FValue : T{}; }
};

// ---------------------------------------------------------------------------
// xs:boolean; also the result of every comparison of the family.
struct TXsBoolean {
 private:
  bool FValue = false;
  String FHasValue;

 public:
  TXsBoolean() = default;
  explicit TXsBoolean(bool AValue) : FValue(AValue), FHasValue(cXsHasValue) {}
  static TXsBoolean Create(bool AValue) { return TXsBoolean(AValue); }
  static TXsBoolean GetNull() { return TXsBoolean(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<bool>(); }
  static TTypeKind GetTypeKind() { return tkEnumeration; }
  void Clear() {
    FValue = false;
    FHasValue.clear();
  }
  bool IsNull() const { return FHasValue.empty(); }
  TXsBoolean& operator=(bool AValue) {
    FValue = AValue;
    KvXsDetail::MarkHasValue(FHasValue);
    return *this;
  }
  // A null record reads as false.
  operator bool() const { return KvXsDetail::HasValue(FHasValue) && FValue; }

  TXsBoolean operator==(bool AValue) const { return IsNull() ? TXsBoolean() : TXsBoolean(FValue == AValue); }
  TXsBoolean operator!=(bool AValue) const { return IsNull() ? TXsBoolean() : TXsBoolean(FValue != AValue); }
  TXsBoolean operator&(bool AValue) const { return IsNull() ? TXsBoolean() : TXsBoolean(FValue && AValue); }
  TXsBoolean operator|(bool AValue) const { return IsNull() ? TXsBoolean() : TXsBoolean(FValue || AValue); }
  TXsBoolean operator^(bool AValue) const { return IsNull() ? TXsBoolean() : TXsBoolean(FValue != AValue); }
  TXsBoolean operator!() const { return IsNull() ? TXsBoolean() : TXsBoolean(!FValue); }

  // "true" only for a held true; null gives "false".
  String ToString() const { return KvXsDetail::HasValue(FHasValue) && FValue ? u"true" : u"false"; }
  // "" makes the record null; otherwise true exactly for a first character 1, T or t.
  void FromString(const String& AValue);
  Variant ToVariant() const;
};

// ---------------------------------------------------------------------------
// Integers: xs:byte .. xs:unsignedLong over the eight plain integer types.

template <class T>
concept KvXsIntegerType = std::same_as<T, ShortInt> || std::same_as<T, SmallInt> || std::same_as<T, Integer> ||
    std::same_as<T, Int64> || std::same_as<T, Byte> || std::same_as<T, Word> ||
    std::same_as<T, Cardinal> || std::same_as<T, UInt64>;
template <class T>
concept KvXsFloatType = std::same_as<T, Single> || std::same_as<T, Double> || std::same_as<T, Extended>;

namespace KvXsDetail {
// The registry kind of T; a built-in type's kind never changes, so it is
// looked up once.
TKvTypeKind LookUpKind(PTypeInfo ATypeInfo);
// The look-up stays out of line so that the cached read inlines.
template <class T>
inline TKvTypeKind KindOf() {
  static const TKvTypeKind LKind = LookUpKind(TypeInfo<T>());
  return LKind;
}
// Decimal text of an integer. In the header: through a call into the shared
// library the same code was measurably slower. Two digits a step: half the
// dependent multiplications of one at a time.
inline constexpr char cDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Two digits before p, of AValue below 100.
inline void PutPair(Char*& p, unsigned AValue) {
  *--p = static_cast<Char>(cDigitPairs[AValue * 2 + 1]);
  *--p = static_cast<Char>(cDigitPairs[AValue * 2]);
}

// Exactly eight digits before p, leading zeros included: two independent
// halves keep the chain of multiplications short.
inline void PutEight(Char*& p, uint32_t AValue) {
  const uint32_t LHigh = AValue / 10000, LLow = AValue % 10000;
  PutPair(p, LLow % 100);
  PutPair(p, LLow / 100);
  PutPair(p, LHigh % 100);
  PutPair(p, LHigh / 100);
}

// The digits of AValue before p, without leading zeros.
inline void PutDigits(Char*& p, uint32_t AValue) {
  while (AValue >= 100) {
    PutPair(p, AValue % 100);
    AValue /= 100;
  }
  if (AValue >= 10)
    PutPair(p, AValue);
  else
    *--p = static_cast<Char>(u'0' + AValue);
}

inline String DigitsOf(UInt64 AValue, bool ANegative) {
  Char buf[21];
  Char* p = buf + 21;
  if (AValue >= 100000000) {
    UInt64 LRest = AValue / 100000000;
    PutEight(p, static_cast<uint32_t>(AValue % 100000000));
    if (LRest >= 100000000) {
      PutEight(p, static_cast<uint32_t>(LRest % 100000000));
      LRest /= 100000000;
    }
    PutDigits(p, static_cast<uint32_t>(LRest));
  } else
    PutDigits(p, static_cast<uint32_t>(AValue));
  if (ANegative) *--p = u'-';
  return String(p, buf + 21);
}

inline String UIntText(UInt64 AValue) { return DigitsOf(AValue, false); }
inline String IntText(Int64 AValue) {
  return AValue >= 0 ? DigitsOf(static_cast<UInt64>(AValue), false)
                     : DigitsOf(UInt64(0) - static_cast<UInt64>(AValue), true);
}
inline bool IsIntegerKind(TKvTypeKind AKind) { return AKind >= rtkByte && AKind <= rtkInt64; }
inline bool IsUnsignedKind(TKvTypeKind AKind) { return AKind >= rtkByte && AKind <= rtkUInt64; }
inline bool IsFloatKind(TKvTypeKind AKind) { return AKind >= rtkSingle && AKind <= rtkExtended; }
[[noreturn]] void RaiseRange(const char16_t* AMessage);
[[noreturn]] void RaiseConvert(const char16_t* AMessage, const String& AText);
// The decimal text read as a number of the range [AMin, AMax] (signed) or
// [0, AUMax] (unsigned); EConvertError for anything else.
Int64 ReadSigned(const String& AText, Int64 AMin, Int64 AMax);
UInt64 ReadUnsigned(const String& AText, UInt64 AMax);
}  // namespace KvXsDetail

template <class T>
struct TXsIntegerRestrictions {
  TXsAnySimpleType<T> MinExclusive;
  TXsAnySimpleType<T> MaxExclusive;
  TXsAnySimpleType<T> MinInclusive;
  TXsAnySimpleType<T> MaxInclusive;
  String Pattern;

  void Clear() {
    MinExclusive.Clear();
    MaxExclusive.Clear();
    MinInclusive.Clear();
    MaxInclusive.Clear();
    Pattern.clear();
  }
  // AKind: the registry kind of T; unsigned kinds compare unsigned.
  void CheckLimits(Integer AKind, T AValue) const {
    if (KvXsDetail::IsUnsignedKind(static_cast<TKvTypeKind>(AKind)))
      Check<UInt64>(AValue);
    else
      Check<Int64>(AValue);
    if (!Pattern.empty()) {
      String LText = KvXsDetail::IsUnsignedKind(static_cast<TKvTypeKind>(AKind))
                         ? UIntToStr(static_cast<UInt64>(AValue))
                         : IntToStr(static_cast<Int64>(AValue));
      if (!KvXsPatternMatches(LText, Pattern)) KvXsDetail::RaiseRange(SXsPattern);
    }
  }

 private:
  template <class W>
  void Check(T AValue) const {
    W v = static_cast<W>(AValue);
    auto f = [](const TXsAnySimpleType<T>& AFacet) { return static_cast<W>(static_cast<T>(AFacet)); };
    if (!MinExclusive.IsNull() && v <= f(MinExclusive)) KvXsDetail::RaiseRange(SXsMinExclusive);
    if (!MaxExclusive.IsNull() && v >= f(MaxExclusive)) KvXsDetail::RaiseRange(SXsMaxExclusive);
    if (!MinInclusive.IsNull() && v < f(MinInclusive)) KvXsDetail::RaiseRange(SXsMinInclusive);
    if (!MaxInclusive.IsNull() && v > f(MaxInclusive)) KvXsDetail::RaiseRange(SXsMaxInclusive);
  }
};

// A right operand: a plain number or a record that reads as one.
template <class U, class T>
concept KvXsOperand = std::is_convertible_v<const U&, T>;

namespace KvXsDetail {
// The six comparisons of a value record D with anything that converts to
// TOperand: null for a null record, never checked against the facets. D's
// Compare(AValue, AOp) applies AOp to its value and AValue's, both taken as
// D compares them. Friends taking D itself, not members of this base: a
// member's object would need a conversion to the base that the operand does
// not, and a comparison of two records would then rank as ambiguous with its
// reversed form.
template <class D, class TOperand>
struct TXsComparisons {
  template <KvXsOperand<TOperand> R>
  friend TXsBoolean operator==(const D& ALeft, const R& ARight) {
    return Apply(ALeft, ARight, std::equal_to<>());
  }
  template <KvXsOperand<TOperand> R>
  friend TXsBoolean operator!=(const D& ALeft, const R& ARight) {
    return Apply(ALeft, ARight, std::not_equal_to<>());
  }
  template <KvXsOperand<TOperand> R>
  friend TXsBoolean operator<(const D& ALeft, const R& ARight) {
    return Apply(ALeft, ARight, std::less<>());
  }
  template <KvXsOperand<TOperand> R>
  friend TXsBoolean operator<=(const D& ALeft, const R& ARight) {
    return Apply(ALeft, ARight, std::less_equal<>());
  }
  template <KvXsOperand<TOperand> R>
  friend TXsBoolean operator>(const D& ALeft, const R& ARight) {
    return Apply(ALeft, ARight, std::greater<>());
  }
  template <KvXsOperand<TOperand> R>
  friend TXsBoolean operator>=(const D& ALeft, const R& ARight) {
    return Apply(ALeft, ARight, std::greater_equal<>());
  }

 private:
  template <class R, class F>
  static TXsBoolean Apply(const D& ALeft, const R& ARight, F AOp) {
    return ALeft.Compare(ARight, AOp);
  }
};
}  // namespace KvXsDetail

template <KvXsIntegerType T>
struct TXsInteger : KvXsDetail::TXsComparisons<TXsInteger<T>, T> {
 private:
  friend KvXsDetail::TXsComparisons<TXsInteger, T>;
  String FHasValue;
  T FValue{};

  using U = std::make_unsigned_t<T>;
  using W32 = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;

  static TKvTypeKind Kind() {
    TKvTypeKind LKind = KvXsDetail::KindOf<T>();
    if (!KvXsDetail::IsIntegerKind(LKind)) throw ENotSupportedException(SXsIntegerTypes);
    return LKind;
  }
  static void AssertKind() {
    if (!KvXsDetail::IsIntegerKind(KvXsDetail::KindOf<T>())) AssertFail(SXsIntegerTypes);
  }
  // Copy of the left operand; F computes the new value, which must then
  // pass the copy's facets.
  template <class F>
  TXsInteger Compute(F AFunc) const {
    TKvTypeKind LKind = Kind();
    TXsInteger LResult(*this);
    if (IsNull()) return LResult;
    T LValue = AFunc(FValue);
    LResult.Restrictions.CheckLimits(LKind, LValue);
    LResult.FValue = LValue;
    return LResult;
  }
  static T Wrap(U AValue) { return static_cast<T>(AValue); }

 public:
  TXsIntegerRestrictions<T> Restrictions;

  TXsInteger() = default;
  // Holds AValue; the facets are not checked.
  explicit TXsInteger(T AValue) : FHasValue(cXsHasValue), FValue(AValue) { AssertKind(); }
  static TXsInteger Create(T AValue) { return TXsInteger(AValue); }
  static TXsInteger GetNull() { return TXsInteger(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<T>(); }
  static TTypeKind GetTypeKind() { return tkInteger; }
  void Clear() {
    AssertKind();
    FValue = 0;
    FHasValue.clear();
  }
  bool IsNull() const { return !KvXsDetail::HasValue(FHasValue); }

  // Stores a plain value after this variable's facets accepted it; a value
  // they refuse leaves the record as it was.
  TXsInteger& operator=(T AValue) {
    AssertKind();
    Restrictions.CheckLimits(Kind(), AValue);
    FValue = AValue;
    KvXsDetail::MarkHasValue(FHasValue);
    return *this;
  }
  operator T() const { return KvXsDetail::HasValue(FHasValue) ? FValue : T(0); }

  TXsInteger operator-() const {
    if (KvXsDetail::IsUnsignedKind(Kind()) && !IsNull()) throw ENotSupportedException(SXsNegUnsigned);
    return Compute([](T v) { return Wrap(U(0) - static_cast<U>(v)); });
  }
  TXsInteger operator+() const {
    return Compute([](T v) { return v; });
  }
  TXsInteger& operator++() { return *this = Incremented(U(1)); }
  TXsInteger& operator--() { return *this = Incremented(static_cast<U>(~U(0))); }
  TXsInteger operator++(int) {
    TXsInteger LOld(*this);
    ++*this;
    return LOld;
  }
  TXsInteger operator--(int) {
    TXsInteger LOld(*this);
    --*this;
    return LOld;
  }

  template <KvXsOperand<T> R>
  TXsInteger operator+(const R& AValue) const {
    U r = static_cast<U>(static_cast<T>(AValue));
    return Compute([r](T v) { return Wrap(static_cast<U>(static_cast<U>(v) + r)); });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator-(const R& AValue) const {
    U r = static_cast<U>(static_cast<T>(AValue));
    return Compute([r](T v) { return Wrap(static_cast<U>(static_cast<U>(v) - r)); });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator*(const R& AValue) const {
    // Unsigned multiplication wraps without undefined behaviour; small types
    // are promoted to int first, so go through a wide unsigned type.
    using M = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, U>;
    M r = static_cast<M>(static_cast<U>(static_cast<T>(AValue)));
    return Compute([r](T v) { return Wrap(static_cast<U>(static_cast<M>(static_cast<U>(v)) * r)); });
  }
  // Quotient truncated toward zero; the smallest signed value divided by -1 stays itself.
  template <KvXsOperand<T> R>
  TXsInteger IntDivide(const R& AValue) const {
    T r = static_cast<T>(AValue);
    return Compute([r](T v) -> T {
      if (r == 0) throw EDivByZero(u"Division by zero");
      if constexpr (std::is_signed_v<T>)
        if (r == -1) return Wrap(U(0) - static_cast<U>(v));
      return static_cast<T>(v / r);
    });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator%(const R& AValue) const {
    T r = static_cast<T>(AValue);
    return Compute([r](T v) -> T {
      if (r == 0) throw EDivByZero(u"Division by zero");
      if constexpr (std::is_signed_v<T>)
        if (r == -1) return 0;
      return static_cast<T>(v % r);
    });
  }
  // The quotient in floating point, as an Extended TValue; empty for a null record.
  template <KvXsOperand<T> R>
  TValue operator/(const R& AValue) const {
    Kind();
    if (IsNull()) return TValue();
    return TValue::From<Extended>(static_cast<Extended>(FValue) / static_cast<Extended>(static_cast<T>(AValue)));
  }
  // Shifts: below 64 bits through a 32-bit word with the count modulo 32,
  // the right shift logical; 64-bit kinds shift their own word (counts of 64
  // or more give 0).
  template <KvXsOperand<T> R>
  TXsInteger operator<<(const R& AValue) const {
    U n = static_cast<U>(static_cast<T>(AValue));
    return Compute([n](T v) -> T {
      if constexpr (sizeof(T) == 8)
        return n >= 64 ? T(0) : Wrap(static_cast<U>(static_cast<U>(v) << n));
      else
        return static_cast<T>(static_cast<uint32_t>(static_cast<uint32_t>(static_cast<W32>(v)) << (n % 32)));
    });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator>>(const R& AValue) const {
    U n = static_cast<U>(static_cast<T>(AValue));
    return Compute([n](T v) -> T {
      if constexpr (sizeof(T) == 8)
        return n >= 64 ? T(0) : Wrap(static_cast<U>(static_cast<U>(v) >> n));
      else
        return static_cast<T>(static_cast<uint32_t>(static_cast<uint32_t>(static_cast<W32>(v)) >> (n % 32)));
    });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator&(const R& AValue) const {
    T r = static_cast<T>(AValue);
    return Compute([r](T v) { return static_cast<T>(v & r); });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator|(const R& AValue) const {
    T r = static_cast<T>(AValue);
    return Compute([r](T v) { return static_cast<T>(v | r); });
  }
  template <KvXsOperand<T> R>
  TXsInteger operator^(const R& AValue) const {
    T r = static_cast<T>(AValue);
    return Compute([r](T v) { return static_cast<T>(v ^ r); });
  }
  template <KvXsOperand<T> R>
  TXsInteger& operator+=(const R& AValue) {
    return *this = *this + AValue;
  }
  template <KvXsOperand<T> R>
  TXsInteger& operator-=(const R& AValue) {
    return *this = *this - AValue;
  }

  // "NaN" for a null record, else the decimal text.
  String ToString() const {
    Kind();
    if (IsNull()) return u"NaN";
    if constexpr (std::is_signed_v<T>)
      return KvXsDetail::IntText(static_cast<Int64>(FValue));
    else
      return KvXsDetail::UIntText(static_cast<UInt64>(FValue));
  }
  // "" makes the record null. Other text must be a decimal number of T's
  // range (EConvertError, the record then unchanged); facets are not applied.
  void FromString(const String& AValue) {
    Kind();
    if (AValue.empty()) {
      Clear();
      return;
    }
    T LValue;
    if constexpr (std::is_signed_v<T>)
      LValue = static_cast<T>(KvXsDetail::ReadSigned(AValue, std::numeric_limits<T>::min(),
                                                     std::numeric_limits<T>::max()));
    else
      LValue = static_cast<T>(KvXsDetail::ReadUnsigned(AValue, std::numeric_limits<T>::max()));
    FValue = LValue;
    KvXsDetail::MarkHasValue(FHasValue);
  }
  // A string Variant with the decimal text; Null for a null record.
  Variant ToVariant() const { return IsNull() ? Variant::Null() : Variant(ToString()); }

 private:
  TXsInteger Incremented(U ADelta) const {
    return Compute([ADelta](T v) { return Wrap(static_cast<U>(static_cast<U>(v) + ADelta)); });
  }
  template <class R, class F>
  TXsBoolean Compare(const R& AValue, F AFunc) const {
    Kind();
    if (IsNull()) return TXsBoolean();
    return TXsBoolean(AFunc(FValue, static_cast<T>(AValue)));
  }
};

using TXsByte = TXsInteger<ShortInt>;
using TXsShort = TXsInteger<SmallInt>;
using TXsInt = TXsInteger<Integer>;
using TXsLong = TXsInteger<Int64>;
using TXsUnsignedByte = TXsInteger<Byte>;
using TXsUnsignedShort = TXsInteger<Word>;
using TXsUnsignedInt = TXsInteger<Cardinal>;
using TXsUnsignedLong = TXsInteger<UInt64>;
using PXsByte = TXsByte*;
using PXsShort = TXsShort*;
using PXsInt = TXsInt*;
using PXsLong = TXsLong*;
using PXsUnsignedByte = TXsUnsignedByte*;
using PXsUnsignedShort = TXsUnsignedShort*;
using PXsUnsignedInt = TXsUnsignedInt*;
using PXsUnsignedLong = TXsUnsignedLong*;

// ---------------------------------------------------------------------------
// Rationals: xs:float, xs:double and xs:decimal over Single, Double and
// Extended. Text always uses "."; xs:decimal text never has an exponent.

namespace KvXsDetail {
// The locale's text of a value (the one the digit and pattern facets see).
String LocaleFloatText(Extended AValue);
// The XML-schema text of a value of the given kind.
String FloatText(Extended AValue, TKvTypeKind AKind);
// Reads the XML-schema text of the given kind; EConvertError for anything
// else and for numbers beyond AMax.
Extended ReadFloat(const String& AText, TKvTypeKind AKind, Extended AMax);
// The same for a double record: no round trip through Extended.
double ReadDouble(const String& AText, double AMax);
// Nearest integer, ties to even, through Int64; values outside that range
// and non-finite ones are left as they are.
Extended RoundEven(Extended AValue);
// Truncated toward zero; EInvalidOp outside the Int64 range.
Int64 TruncToInt64(Extended AValue);
}  // namespace KvXsDetail

template <class T>
struct TXsRationalRestrictions {
  TXsAnySimpleType<Byte> TotalDigits;
  TXsAnySimpleType<Byte> FractionDigits;
  TXsAnySimpleType<T> MinExclusive;
  TXsAnySimpleType<T> MaxExclusive;
  TXsAnySimpleType<T> MinInclusive;
  TXsAnySimpleType<T> MaxInclusive;
  String Pattern;

  void Clear() {
    TotalDigits.Clear();
    FractionDigits.Clear();
    MinExclusive.Clear();
    MaxExclusive.Clear();
    MinInclusive.Clear();
    MaxInclusive.Clear();
    Pattern.clear();
  }
  // Digit facets count characters of the text (a minus sign included);
  // range facets compare in extended precision and refuse a NaN.
  void CheckLimits(T AValue) const {
    Extended v = AValue;
    if (!TotalDigits.IsNull()) {
      String LText = KvXsDetail::LocaleFloatText(v);
      size_t n = 0;
      for (Char c : LText)
        if (c != u'.' && c != u',') ++n;
      if (n > static_cast<Byte>(TotalDigits)) KvXsDetail::RaiseRange(SXsTotalDigits);
    }
    if (!FractionDigits.IsNull()) {
      Extended LFrac = std::isfinite(v) ? v - std::trunc(v) : v;
      String LText = KvXsDetail::LocaleFloatText(LFrac);
      if (LText.size() > 2 && LText.size() - 2 > static_cast<Byte>(FractionDigits))
        KvXsDetail::RaiseRange(SXsFractionDigits);
    }
    auto f = [](const TXsAnySimpleType<T>& AFacet) { return static_cast<Extended>(static_cast<T>(AFacet)); };
    if (!MinExclusive.IsNull() && !(v > f(MinExclusive))) KvXsDetail::RaiseRange(SXsMinExclusive);
    if (!MaxExclusive.IsNull() && !(v < f(MaxExclusive))) KvXsDetail::RaiseRange(SXsMaxExclusive);
    if (!MinInclusive.IsNull() && !(v >= f(MinInclusive))) KvXsDetail::RaiseRange(SXsMinInclusive);
    if (!MaxInclusive.IsNull() && !(v <= f(MaxInclusive))) KvXsDetail::RaiseRange(SXsMaxInclusive);
    if (!Pattern.empty() && !KvXsPatternMatches(KvXsDetail::LocaleFloatText(v), Pattern))
      KvXsDetail::RaiseRange(SXsPattern);
  }
};

template <KvXsFloatType T>
struct TXsRational : KvXsDetail::TXsComparisons<TXsRational<T>, T> {
 private:
  friend KvXsDetail::TXsComparisons<TXsRational, T>;
  T FValue{};
  String FHasValue;

  static TKvTypeKind Kind() {
    TKvTypeKind LKind = KvXsDetail::KindOf<T>();
    if (!KvXsDetail::IsFloatKind(LKind)) throw ENotSupportedException(SXsRationalTypes);
    return LKind;
  }
  static void AssertKind() {
    if (!KvXsDetail::IsFloatKind(KvXsDetail::KindOf<T>())) AssertFail(SXsRationalTypes);
  }
  template <class F>
  TXsRational Compute(F AFunc) const {
    Kind();
    TXsRational LResult(*this);
    if (IsNull()) return LResult;
    T LValue = static_cast<T>(AFunc(static_cast<Extended>(FValue)));
    LResult.Restrictions.CheckLimits(LValue);
    LResult.FValue = LValue;
    return LResult;
  }
  template <class R, class F>
  TXsBoolean Compare(const R& AValue, F AFunc) const {
    Kind();
    if (IsNull()) return TXsBoolean();
    return TXsBoolean(AFunc(static_cast<Extended>(FValue), static_cast<Extended>(static_cast<T>(AValue))));
  }

 public:
  TXsRationalRestrictions<T> Restrictions;

  TXsRational() = default;
  // Holds AValue; the facets are not checked.
  explicit TXsRational(T AValue) : FValue(AValue), FHasValue(cXsHasValue) { AssertKind(); }
  // A new variable from an integer record: null stays null.
  template <KvXsIntegerType I>
  TXsRational(const TXsInteger<I>& AValue) {
    *this = AValue;
  }
  static TXsRational Create(T AValue) { return TXsRational(AValue); }
  static TXsRational GetNull() { return TXsRational(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<T>(); }
  static TTypeKind GetTypeKind() { return tkFloat; }
  void Clear() {
    AssertKind();
    FValue = 0;
    FHasValue.clear();
  }
  bool IsNull() const { return !KvXsDetail::HasValue(FHasValue); }

  // Stores a plain value after this variable's facets accepted it.
  TXsRational& operator=(T AValue) {
    AssertKind();
    Restrictions.CheckLimits(AValue);
    FValue = AValue;
    KvXsDetail::MarkHasValue(FHasValue);
    return *this;
  }
  // An integer record's value (UInt64 as unsigned); a null one makes this null.
  template <KvXsIntegerType I>
  TXsRational& operator=(const TXsInteger<I>& AValue) {
    if (AValue.IsNull()) {
      FHasValue.clear();
      return *this;
    }
    return *this = static_cast<T>(static_cast<I>(AValue));
  }
  operator T() const { return KvXsDetail::HasValue(FHasValue) ? FValue : T(0); }

  TXsRational operator-() const {
    return Compute([](Extended v) { return -v; });
  }
  TXsRational operator+() const {
    return Compute([](Extended v) { return v; });
  }
  friend TXsRational Round(const TXsRational& AValue) {
    return AValue.Compute([](Extended v) { return KvXsDetail::RoundEven(v); });
  }
  friend TXsInteger<Int64> Trunc(const TXsRational& AValue) {
    TXsInteger<Int64> LResult;
    if (AValue.IsNull()) return LResult;
    LResult = KvXsDetail::TruncToInt64(AValue.FValue);
    return LResult;
  }

  // The right operand is taken as a T, as it is.
  template <KvXsOperand<T> R>
  TXsRational operator+(const R& AValue) const {
    Extended r = static_cast<T>(AValue);
    return Compute([r](Extended v) { return v + r; });
  }
  template <KvXsOperand<T> R>
  TXsRational operator-(const R& AValue) const {
    Extended r = static_cast<T>(AValue);
    return Compute([r](Extended v) { return v - r; });
  }
  template <KvXsOperand<T> R>
  TXsRational operator*(const R& AValue) const {
    Extended r = static_cast<T>(AValue);
    return Compute([r](Extended v) { return v * r; });
  }
  template <KvXsOperand<T> R>
  TXsRational operator/(const R& AValue) const {
    Extended r = static_cast<T>(AValue);
    return Compute([r](Extended v) { return v / r; });
  }

  // "NaN" for a null record. xs:float and xs:double write the shortest text
  // that reads back to the same value ("-0" included), and "INF", "-INF"
  // and "NaN"; a non-finite xs:decimal has no text (EConvertError).
  String ToString() const {
    TKvTypeKind LKind = Kind();
    if (IsNull()) return u"NaN";
    return KvXsDetail::FloatText(static_cast<Extended>(FValue), LKind);
  }
  // "" makes the record null; text that is not a number of T's range
  // raises EConvertError and leaves the record as it was.
  void FromString(const String& AValue) {
    TKvTypeKind LKind = Kind();
    if (AValue.empty()) {
      Clear();
      return;
    }
    if constexpr (std::is_same_v<T, double>) {
      if (LKind == rtkDouble)
        FValue = KvXsDetail::ReadDouble(AValue, std::numeric_limits<T>::max());
      else
        FValue = static_cast<T>(KvXsDetail::ReadFloat(AValue, LKind, std::numeric_limits<T>::max()));
    } else
      FValue = static_cast<T>(KvXsDetail::ReadFloat(AValue, LKind, std::numeric_limits<T>::max()));
    KvXsDetail::MarkHasValue(FHasValue);
  }
  Variant ToVariant() const { return IsNull() ? Variant::Null() : Variant(ToString()); }
};

using TXsFloat = TXsRational<Single>;
using TXsDouble = TXsRational<Double>;
using TXsDecimal = TXsRational<Extended>;
using PXsFloat = TXsFloat*;
using PXsDouble = TXsDouble*;
using PXsDecimal = TXsDecimal*;

// ---------------------------------------------------------------------------
// xs:string and the binary strings.

struct TXsStringRestrictions {
  TXsAnySimpleType<Integer> Length;
  TXsAnySimpleType<Integer> MinLength;
  TXsAnySimpleType<Integer> MaxLength;
  String Pattern;

  void Clear() {
    Length.Clear();
    MinLength.Clear();
    MaxLength.Clear();
    Pattern.clear();
  }
  // Lengths in UTF-16 code units; the pattern need only occur in the text.
  void CheckLimits(const String& AValue) const;
};

// The value of `+` on a TXsString before it lands in a variable: the
// receiving variable's own facets then check it.
struct TXsStringSum {
  String Value;
  bool HasValue = false;
  TXsStringSum operator+(const String& AValue) const {
    return HasValue ? TXsStringSum{Value + AValue, true} : TXsStringSum{};
  }
};

struct TXsString {
 private:
  String FValue;
  String FHasValue;

 public:
  TXsStringRestrictions Restrictions;

  TXsString() = default;
  // Holds AValue; the facets are not checked.
  explicit TXsString(const String& AValue) : FValue(AValue), FHasValue(cXsHasValue) {}
  // A new variable from a sum: it has no facets yet.
  TXsString(const TXsStringSum& AValue) {
    if (AValue.HasValue) {
      FValue = AValue.Value;
      KvXsDetail::MarkHasValue(FHasValue);
    }
  }
  static TXsString Create(const String& AValue) { return TXsString(AValue); }
  static TXsString GetNull() { return TXsString(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<String>(); }
  static TTypeKind GetTypeKind() { return tkUString; }
  void Clear() {
    FValue.clear();
    FHasValue.clear();
  }
  bool IsNull() const { return FHasValue.empty(); }

  // Checked by this variable's facets; a refused text leaves it unchanged.
  TXsString& operator=(const String& AValue) {
    Restrictions.CheckLimits(AValue);
    FValue = AValue;
    KvXsDetail::MarkHasValue(FHasValue);
    return *this;
  }
  TXsString& operator=(const char16_t* AValue) { return *this = String(AValue ? AValue : u""); }
  // A sum: null stays null, text is checked by this variable's facets.
  TXsString& operator=(const TXsStringSum& AValue) {
    if (!AValue.HasValue) {
      Clear();
      return *this;
    }
    return *this = AValue.Value;
  }
  TXsString& operator+=(const String& AValue) { return *this = *this + AValue; }
  operator String() const { return KvXsDetail::HasValue(FHasValue) ? FValue : String(); }

  TXsStringSum operator+(const String& AValue) const {
    return KvXsDetail::HasValue(FHasValue) ? TXsStringSum{FValue + AValue, true} : TXsStringSum{};
  }
  // Exact, case-sensitive; a null record equals no text.
  bool operator==(const String& AValue) const { return KvXsDetail::HasValue(FHasValue) && FValue == AValue; }
  bool operator!=(const String& AValue) const { return !(*this == AValue); }
  Variant ToVariant() const { return IsNull() ? Variant::Null() : Variant(FValue); }
};

// How a binary string's lexical form turns into bytes and back. Used as
// classes only; the base has no coder.
struct TXsBinaryStringEncoding {
  // Decodes AData and writes the bytes at the stream's position.
  static void SaveToStream(TStream* AStream, const RawByteString& AData);
  // The text of the bytes from the stream's position to its end.
  static RawByteString LoadFromStream(TStream* AStream);
};
struct TXsBinaryStringHexEncoding : TXsBinaryStringEncoding {
  static void SaveToStream(TStream* AStream, const RawByteString& AData);
  static RawByteString LoadFromStream(TStream* AStream);
};
struct TXsBinaryStringB64Encoding : TXsBinaryStringEncoding {
  static void SaveToStream(TStream* AStream, const RawByteString& AData);
  static RawByteString LoadFromStream(TStream* AStream);
};

// A byte string held in its lexical form (upper-case hex, or base64 with "=").
template <class E>
struct TXsBinaryString {
 private:
  RawByteString FValue;
  String FHasValue;

 public:
  TXsBinaryString() = default;
  explicit TXsBinaryString(const RawByteString& AValue) : FValue(AValue), FHasValue(cXsHasValue) {}
  static TXsBinaryString Create(const RawByteString& AValue) { return TXsBinaryString(AValue); }
  static TXsBinaryString GetNull() { return TXsBinaryString(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<RawByteString>(); }
  static TTypeKind GetTypeKind() { return tkLString; }
  void Clear() {
    FValue = RawByteString();
    FHasValue.clear();
  }
  bool IsNull() const { return FHasValue.empty(); }
  TXsBinaryString& operator=(const RawByteString& AValue) {
    FValue = AValue;
    KvXsDetail::MarkHasValue(FHasValue);
    return *this;
  }
  operator RawByteString() const { return KvXsDetail::HasValue(FHasValue) ? FValue : RawByteString(); }
  TXsBinaryString operator+(const RawByteString& AValue) const {
    if (IsNull()) return TXsBinaryString();
    RawByteString LText = FValue;
    LText += AValue;
    return TXsBinaryString(LText);
  }
  // Writes the decoded bytes at the stream's position (nothing for a null record).
  void SaveBinaryData(TStream* AStream) const { E::SaveToStream(AStream, FValue); }
  // Reads the stream from its position to its end; always leaves a value.
  void LoadBinaryData(TStream* AStream) {
    FValue = E::LoadFromStream(AStream);
    KvXsDetail::MarkHasValue(FHasValue);
  }
  Variant ToVariant() const { return IsNull() ? Variant::Null() : Variant(FValue); }
};

using TXsBase64Binary = TXsBinaryString<TXsBinaryStringB64Encoding>;
using TXsHexBinary = TXsBinaryString<TXsBinaryStringHexEncoding>;
using PXsBoolean = TXsBoolean*;
using PXsString = TXsString*;
using PXsBase64Binary = TXsBase64Binary*;
using PXsHexBinary = TXsHexBinary*;

// ---------------------------------------------------------------------------
// xs:duration: the seven parts as written, one sign for the whole.

inline constexpr char16_t SXsDurationEmpty[] = u"An empty string cannot be converted to a xs:duration!";
inline constexpr char16_t SXsDurationNoP[] = u"KvXMLToDuration; A duration must start with a \"P\"!";
inline constexpr char16_t SXsDurationInvalid[] = u"KvXMLToDuration; The provided argument (%s) is not a valid duration!";
inline constexpr char16_t SXsDurationSigns[] = u"Adding durations is only supported for durations with the same sign!";
inline constexpr char16_t SXsDurationPartRange[] = u"A part of the duration is greater than 65535!";

struct TXsDuration : KvXsDetail::TXsComparisons<TXsDuration, String> {
 private:
  friend KvXsDetail::TXsComparisons<TXsDuration, String>;
  String FHasValue;
  Word FYears = 0, FMonths = 0, FDays = 0, FHours = 0, FMinutes = 0, FSeconds = 0, FMSeconds = 0;
  SmallInt FSign = 0;

  void MakeValue();
  static Word Sum(Word A, UInt64 B);

 public:
  TXsDuration() = default;
  explicit TXsDuration(const String& AValue) { FromString(AValue); }
  static TXsDuration Create(const String& AValue) { return TXsDuration(AValue); }
  static TXsDuration GetNull() { return TXsDuration(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<String>(); }
  static TTypeKind GetTypeKind() { return tkUString; }
  void Clear();
  bool IsNull() const { return !KvXsDetail::HasValue(FHasValue); }

  Word GetYears() const { return IsNull() ? 0 : FYears; }
  Word GetMonths() const { return IsNull() ? 0 : FMonths; }
  Word GetDays() const { return IsNull() ? 0 : FDays; }
  Word GetHours() const { return IsNull() ? 0 : FHours; }
  Word GetMinutes() const { return IsNull() ? 0 : FMinutes; }
  Word GetSeconds() const { return IsNull() ? 0 : FSeconds; }
  Word GetMSeconds() const { return IsNull() ? 0 : FMSeconds; }
  SmallInt GetSign() const { return IsNull() ? 0 : FSign; }

  // PnYnMnDTnHnMnS. "" raises EArgumentOutOfRangeException and keeps the
  // record; any other failure leaves it null. A part beyond 65535 raises.
  void FromString(const String& AValue);
  // "" for a null record; "P0Y" for a zero duration; milliseconds of 1000
  // or more are written as whole seconds. What is written reads back: a
  // seconds, minutes or hours count beyond 65535 is written with its whole
  // minutes, hours or days in the next part; ERangeError when the days
  // would pass 65535.
  String ToString() const;
  // The point the duration reaches from day 0 of the date-time scale.
  TDateTime ToDateTime() const;
  // A string Variant, holding "" for a null record.
  Variant ToVariant() const { return Variant(ToString()); }

  TXsDuration& operator=(const String& AValue) {
    FromString(AValue);
    return *this;
  }
  // A number of seconds: days, hours, minutes, seconds, milliseconds (truncated).
  TXsDuration& operator=(Extended ASeconds);
  // Months as months; seconds as seconds while they fit in 16 bits, else as
  // days, hours, minutes and seconds. ERangeError beyond 65535 of either.
  TXsDuration& operator=(const TKvDuration& AValue);
  operator String() const { return ToString(); }
  operator TKvDuration() const;

  void AddYears(Word AValue);
  void AddMonths(Word AValue);
  void AddDays(Word AValue);
  void AddHours(Word AValue);
  void AddMinutes(Word AValue);
  void AddSeconds(Word AValue);
  void AddMSeconds(Word AValue);

  // Both set the sign rather than flip it.
  TXsDuration operator-() const;
  TXsDuration operator+() const;
  // The comparisons read the operand as a duration and compare the points
  // both reach from day 0.
  // Part by part, no carry; durations of different signs raise EArgumentException.
  TXsDuration operator+(const String& AValue) const;
  TXsDuration operator+(const TKvDuration& AValue) const;

 private:
  template <class F>
  TXsBoolean Compare(const String& AValue, F AFunc) const {
    if (IsNull()) return TXsBoolean();
    TXsDuration LOther(AValue);
    return TXsBoolean(AFunc(ToDateTime().Value, LOther.ToDateTime().Value));
  }
  TXsDuration AddParts(const TXsDuration& AOther) const;
};
using PXsDuration = TXsDuration*;

// ---------------------------------------------------------------------------
// xs:dateTime, xs:date and xs:time: calendar parts, era and zone form as read.

inline constexpr char16_t SXsDateTimeTypes[] = u"The TXsDateTime<T> only supports float types!";
inline constexpr char16_t SXsBCNotSupported[] = u"BC TDateTime values are not supported!";
inline constexpr char16_t SXsMonthRange[] = u"The value for \"Month\" must be between 1 and 12!";
inline constexpr char16_t SXsDayRange[] = u"The value for \"Day\" must be between 1 and 31!";
inline constexpr char16_t SXsHourRange[] = u"The value for \"Hour\" must be between 0 and 23!";
inline constexpr char16_t SXsMinRange[] = u"The value for \"Min\" must be between 0 and 59!";
inline constexpr char16_t SXsSecRange[] = u"The value for \"Sec\" must be between 0 and 59!";
inline constexpr char16_t SXsMSecRange[] = u"The value for \"MSec\" must be between 0 and 999!";
inline constexpr char16_t SXsHourDiffRange[] = u"The HourDiff must be smaller than 24!";
inline constexpr char16_t SXsMinDiffRange[] = u"The MinDiff must be smaller than 60!";
inline constexpr char16_t SXsSignRange[] = u"The sign must either be 1 or -1!";
inline constexpr char16_t SXsDateNoTime[] =
    u"Date values do not support setting hours, minutes, seconds and/or milliseconds!";
inline constexpr char16_t SXsTimeNoDate[] = u"Time values do not support setting year, month and/or day values!";

// The generic record over TDateTime, TDate or TTime (defined for those three).
template <class T>
struct TXsDateTimeOf : KvXsDetail::TXsComparisons<TXsDateTimeOf<T>, T> {
 protected:
  String FHasValue;
  Word FYear = 0, FMonth = 0, FDay = 0, FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
  bool FIsBC = false;
  TKvTimeZoneFormat FTimezoneFormat = tzfNA;
  SmallInt FTimezoneOffset = 0;
  String FTimezoneName;

  static TKvTypeKind Kind();
  void MakeValue();
  // The native value of the parts for the kind of T.
  T Encoded() const;

 public:
  TXsDateTimeOf() = default;
  explicit TXsDateTimeOf(T AValue) { SetDateTime(AValue, false); }
  static TXsDateTimeOf Create(T AValue) { return TXsDateTimeOf(AValue); }
  static TXsDateTimeOf GetNull() { return TXsDateTimeOf(); }
  static PTypeInfo GetTypeInfo() { return TypeInfo<T>(); }
  static TTypeKind GetTypeKind() { return tkFloat; }
  void Clear();
  bool IsNull() const { return !KvXsDetail::HasValue(FHasValue); }

  Word GetYear() const { return IsNull() ? 0 : FYear; }
  Word GetMonth() const { return IsNull() ? 0 : FMonth; }
  Word GetDay() const { return IsNull() ? 0 : FDay; }
  Word GetHour() const { return IsNull() ? 0 : FHour; }
  Word GetMin() const { return IsNull() ? 0 : FMin; }
  Word GetSec() const { return IsNull() ? 0 : FSec; }
  Word GetMSec() const { return IsNull() ? 0 : FMSec; }
  bool GetIsBC() const { return !IsNull() && FIsBC; }
  String GetTimeZoneName() const { return IsNull() ? String() : FTimezoneName; }
  TKvTimeZoneFormat GetTimeZoneFormat() const { return IsNull() ? tzfNA : FTimezoneFormat; }
  SmallInt GetSign() const;
  Word GetHourDiff() const;
  Word GetMinDiff() const;
  T GetLocalDateTime() const;
  T GetUTC() const;

  void SetYear(Word AValue);
  void SetMonth(Word AValue);
  void SetDay(Word AValue);
  void SetHour(Word AValue);
  void SetMin(Word AValue);
  void SetSec(Word AValue);
  void SetMSec(Word AValue);
  void SetIsBC(bool AValue);
  void SetTimeZoneName(const String& AValue);
  // Keeps the instant; the parts are rewritten in the new form.
  void SetTimeZoneFormat(TKvTimeZoneFormat AValue);
  void SetSign(SmallInt AValue);
  void SetHourDiff(Word AValue);
  void SetMinDiff(Word AValue);
  void SetDateTime(T AValue, bool AIsUTC);
  void SetLocalDateTime(T AValue);
  void SetUTC(T AValue);

  bool HasDate() const;
  bool HasTime() const;

  TXsDateTimeOf& operator=(T AValue) {
    SetDateTime(AValue, false);
    return *this;
  }
  operator T() const { return IsNull() ? T() : GetLocalDateTime(); }

  // "" for a null record; a date before year 1 is written with its "-".
  String ToString(bool AIncludeMSec = true) const;
  // The reader's errors leave the record as it was.
  void FromString(const String& AValue);
  Variant ToVariant() const { return IsNull() ? Variant::Null() : Variant(ToString(true)); }

  TXsDateTimeOf operator-() const;
  TXsDateTimeOf operator+() const;
  // The next or previous calendar day.
  TXsDateTimeOf& operator++();
  TXsDateTimeOf& operator--();
  friend TXsDateTimeOf Trunc(const TXsDateTimeOf& AValue) {
    TXsDateTimeOf r(AValue);
    if (!r.IsNull()) r.FHour = r.FMin = r.FSec = r.FMSec = 0;
    return r;
  }
  // The comparisons take the local date-times of both.
  TXsDateTimeOf operator+(T AValue) const;
  TXsDateTimeOf operator-(T AValue) const;
  // On the record's own clock (UTC, its offset, or clock time without a
  // zone); the zone form and offset are kept, the host's zone plays no part.
  TXsDateTimeOf operator+(const TXsDuration& AValue) const;
  TXsDateTimeOf operator-(const TXsDuration& AValue) const;

 private:
  friend KvXsDetail::TXsComparisons<TXsDateTimeOf, T>;
  template <class F>
  TXsBoolean Compare(T AValue, F AFunc) const {
    if (IsNull()) return TXsBoolean();
    return TXsBoolean(AFunc(GetLocalDateTime().Value, AValue.Value));
  }
  TXsDateTimeOf Shifted(const TXsDuration& AValue, int ASign) const;
};

// The plain records. Operators give the generic record, which converts back.
struct TXsDateTime : TXsDateTimeOf<TDateTime> {
  using TXsDateTimeOf<TDateTime>::TXsDateTimeOf;
  using TXsDateTimeOf<TDateTime>::operator=;
  TXsDateTime() = default;
  TXsDateTime(const TXsDateTimeOf<TDateTime>& AValue) : TXsDateTimeOf<TDateTime>(AValue) {}
  static TXsDateTime Create(TDateTime AValue) { return TXsDateTime(AValue); }
  static TXsDateTime GetNull() { return TXsDateTime(); }
  static PTypeInfo GetTypeInfo();
};
struct TXsDate : TXsDateTimeOf<TDate> {
  using TXsDateTimeOf<TDate>::TXsDateTimeOf;
  using TXsDateTimeOf<TDate>::operator=;
  TXsDate() = default;
  TXsDate(const TXsDateTimeOf<TDate>& AValue) : TXsDateTimeOf<TDate>(AValue) {}
  static TXsDate Create(TDate AValue) { return TXsDate(AValue); }
  static TXsDate GetNull() { return TXsDate(); }
  static PTypeInfo GetTypeInfo();
  Word GetHour() const { return 0; }
  Word GetMin() const { return 0; }
  Word GetSec() const { return 0; }
  Word GetMSec() const { return 0; }
  void SetHour(Word) { throw ENotSupportedException(SXsDateNoTime); }
  void SetMin(Word) { throw ENotSupportedException(SXsDateNoTime); }
  void SetSec(Word) { throw ENotSupportedException(SXsDateNoTime); }
  void SetMSec(Word) { throw ENotSupportedException(SXsDateNoTime); }
  bool HasTime() const { return false; }
};
struct TXsTime : TXsDateTimeOf<TTime> {
  using TXsDateTimeOf<TTime>::TXsDateTimeOf;
  using TXsDateTimeOf<TTime>::operator=;
  TXsTime() = default;
  TXsTime(const TXsDateTimeOf<TTime>& AValue) : TXsDateTimeOf<TTime>(AValue) {}
  static TXsTime Create(TTime AValue) { return TXsTime(AValue); }
  static TXsTime GetNull() { return TXsTime(); }
  static PTypeInfo GetTypeInfo();
  Word GetYear() const { return 0; }
  Word GetMonth() const { return 0; }
  Word GetDay() const { return 0; }
  void SetYear(Word) { throw ENotSupportedException(SXsTimeNoDate); }
  void SetMonth(Word) { throw ENotSupportedException(SXsTimeNoDate); }
  void SetDay(Word) { throw ENotSupportedException(SXsTimeNoDate); }
  bool HasDate() const { return false; }
};
using PXsDateTime = TXsDateTime*;
using PXsDate = TXsDate*;
using PXsTime = TXsTime*;

void KvDescribeType(TKvTypeTag<TXsBoolean>, TRttiBuilder<TXsBoolean>& B);
void KvDescribeType(TKvTypeTag<TXsString>, TRttiBuilder<TXsString>& B);
void KvDescribeType(TKvTypeTag<TXsDuration>, TRttiBuilder<TXsDuration>& B);
void KvDescribeType(TKvTypeTag<TXsDateTime>, TRttiBuilder<TXsDateTime>& B);
void KvDescribeType(TKvTypeTag<TXsDate>, TRttiBuilder<TXsDate>& B);
void KvDescribeType(TKvTypeTag<TXsTime>, TRttiBuilder<TXsTime>& B);

// Type descriptions of the generic instances, under the names the registry
// files them by ("TXsInteger<System.ShortInt>").
namespace KvXsDetail {
template <class T>
constexpr const char16_t* PlainName() {
  if constexpr (std::is_same_v<T, ShortInt>)
    return u"TXsInteger<System.ShortInt>";
  else if constexpr (std::is_same_v<T, SmallInt>)
    return u"TXsInteger<System.SmallInt>";
  else if constexpr (std::is_same_v<T, Integer>)
    return u"TXsInteger<System.Integer>";
  else if constexpr (std::is_same_v<T, Int64>)
    return u"TXsInteger<System.Int64>";
  else if constexpr (std::is_same_v<T, Byte>)
    return u"TXsInteger<System.Byte>";
  else if constexpr (std::is_same_v<T, Word>)
    return u"TXsInteger<System.Word>";
  else if constexpr (std::is_same_v<T, Cardinal>)
    return u"TXsInteger<System.Cardinal>";
  else if constexpr (std::is_same_v<T, UInt64>)
    return u"TXsInteger<System.UInt64>";
  else if constexpr (std::is_same_v<T, Single>)
    return u"TXsRational<System.Single>";
  else if constexpr (std::is_same_v<T, Double>)
    return u"TXsRational<System.Double>";
  else if constexpr (std::is_same_v<T, Extended>)
    return u"TXsRational<System.Extended>";
  else if constexpr (std::is_same_v<T, TXsBinaryStringB64Encoding>)
    return u"TXsBinaryString<uKvXSTypes.TXsBinaryStringB64Encoding>";
  else
    return u"TXsBinaryString<uKvXSTypes.TXsBinaryStringHexEncoding>";
}
}  // namespace KvXsDetail
template <class T>
void KvDescribeType(TKvTypeTag<TXsInteger<T>>, TRttiBuilder<TXsInteger<T>>& B) {
  B.Name(u"uKvXSTypes", KvXsDetail::PlainName<T>());
}
template <class T>
void KvDescribeType(TKvTypeTag<TXsRational<T>>, TRttiBuilder<TXsRational<T>>& B) {
  B.Name(u"uKvXSTypes", KvXsDetail::PlainName<T>());
}
template <class E>
void KvDescribeType(TKvTypeTag<TXsBinaryString<E>>, TRttiBuilder<TXsBinaryString<E>>& B) {
  B.Name(u"uKvXSTypes", KvXsDetail::PlainName<E>());
}

// The Variant of a value that holds one of the records, in this order:
// boolean, integers, rationals, string, binary strings, date-time, date,
// time, duration. False for any other value.
bool KvXsRecordToVariant(const TValue& AValue, Variant& AResult);

}  // namespace Korvane
