// Variant: storage, conversions, operators and comparisons.
#include "RtlVariant.h"

#include <cmath>
#include <utility>

#include "RtlExceptions.h"
#include "RtlFormat.h"

namespace Korvane {

using Int128 = __int128;

namespace {

// INT64_MAX / 10000 is 922337203685477, so a whole number within this limit, multiplied by 10000,
// still fits the 64-bit scaled value.
constexpr int64_t kMaxCurrencyUnits = INT64_MAX / 10000;  // whole units a Currency holds
// Arrays larger than this are refused rather than exhausting memory.
constexpr int64_t kMaxArrayElements = int64_t(1) << 28;

// varBoolean is left out although it is stored in FInt too. Callers that want Booleans treated as
// integers, such as Scaled, IsOperand and VarIsOrdinal, test for it separately.
bool IsIntType(TVarType T) {
  switch (T) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

bool IsTextType(TVarType T) { return T == varOleStr || T == varString || T == varUString; }
bool IsFloatType(TVarType T) { return T == varSingle || T == varDouble; }

// Never returns, which is why a switch can end in a call to it without a return value after it.
[[noreturn]] void CastError(TVarType AFrom, TVarType ATo) {
  throw EVariantTypeCastError(u"Could not convert variant of type (" + VarTypeAsText(AFrom) + u") into type (" +
                              VarTypeAsText(ATo) + u")");
}

[[noreturn]] void OverflowError(TVarType AFrom, TVarType ATo) {
  throw EVariantOverflowError(u"Overflow while converting variant of type (" + VarTypeAsText(AFrom) +
                              u") into type (" + VarTypeAsText(ATo) + u")");
}

[[noreturn]] void InvalidOp() { throw EVariantInvalidOpError(u"Invalid variant operation"); }
[[noreturn]] void InvalidArg() { throw EVariantInvalidArgError(u"Invalid argument"); }
[[noreturn]] void BadIndex() { throw EVariantBadIndexError(u"Variant or safe array index out of bounds"); }
// For results of operators, where there is no single source type to name. OverflowError is for
// conversions from one type to another.
[[noreturn]] void ArithOverflow() { throw EVariantOverflowError(u"Arithmetic overflow"); }

// Rounds half to even, as the class library's Round does.
Int128 RoundHalfEven(long double AValue) {
  // The default rounding mode rounds to nearest, ties to even.
  return static_cast<Int128>(std::nearbyintl(AValue));
}

// Scaled currency to whole units, half to even.
Int128 CurrencyToUnits(Int128 AScaled) {
  // Division truncates toward zero and r takes the sign of AScaled. 25000 gives q 2, r 5000: a tie
  // with q even, so 2 stays. 35000 gives q 3, odd, so it becomes 4. The step direction comes from
  // r because q may be zero: -7000 gives q 0, r -7000 and must end at -1.
  Int128 q = AScaled / 10000, r = AScaled % 10000;
  Int128 ar = r < 0 ? -r : r;
  if (ar > 5000 || (ar == 5000 && (q % 2) != 0)) q += r < 0 ? -1 : 1;
  return q;
}

String BytesToText(const RawByteString& ABytes) { return RtlDecodeBytes(ABytes); }

bool TextToInt64(StringView S, Int64& AValue) { return TryStrToInt64(Trim(S), AValue); }

}  // namespace

// Access to the representation for the free routines below.
struct TVarOps {
  // Byte strings live in FBytes and are decoded here; the other two text types already hold their
  // text in FText. Callers check for a text type first.
  static String Text(const Variant& V) { return V.FType == varString ? BytesToText(V.FBytes) : V.FText; }

  // Only the tag is set; the payload stays that of a default-constructed Variant. A caller that
  // needs a payload fills it in afterwards, as Error does.
  static Variant Make(TVarType AType) {
    Variant r;
    r.FType = AType;
    return r;
  }

  // The exact integral value of V, rounded half to even when it has a
  // fraction. ATarget names the type in error messages.
  static Int128 Integral(const Variant& V, TVarType ATarget) {
    // Int128 covers the whole Int64 and UInt64 ranges at once, so this routine needs no target
    // limits; CheckedIntegral applies them. Null, errors, interfaces and arrays end in the default
    // branch as a cast error.
    switch (V.FType) {
      case varEmpty: return 0;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varBoolean:
        return V.FInt;
      case varUInt64: return V.FUInt;
      case varSingle:
      case varDouble:
      case varDate: {
        long double f = V.FType == varSingle ? V.FSingle : V.FDouble;
        // The bound keeps the cast to Int128 defined: 1e30 is well under its limit of about
        // 1.7e38. NaN and the infinities are stopped by isfinite.
        if (!std::isfinite(f) || std::fabs(f) >= 1e30L) OverflowError(V.FType, ATarget);
        return RoundHalfEven(f);
      }
      case varCurrency: return CurrencyToUnits(V.FCurrency);
      case varOleStr:
      case varString:
      case varUString: {
        String s = Text(V);
        Int64 i;
        // Integer parsing comes first so that whole numbers do not pass through a float. The
        // UInt64 attempt catches text above the Int64 range, such as 18446744073709551615. Only
        // what is left, such as 2.5, is read as a float and rounded, here to 2.
        if (TextToInt64(s, i)) return i;
        UInt64 u;
        if (TryStrToUInt64(Trim(s), u)) return u;
        Extended f;
        if (!TryStrToFloat(s, f)) CastError(V.FType, ATarget);
        if (!std::isfinite(f) || std::fabs(f) >= 1e30L) OverflowError(V.FType, ATarget);
        return RoundHalfEven(f);
      }
      default: CastError(V.FType, ATarget);
    }
  }

  // Both limits are inclusive and are tested after rounding. For a Byte, 255.4 rounds to 255 and
  // passes, 255.5 rounds to 256 and overflows, and -0.5 rounds to 0 and passes.
  static Int128 CheckedIntegral(const Variant& V, TVarType ATarget, Int128 AMin, Int128 AMax) {
    Int128 r = Integral(V, ATarget);
    if (r < AMin || r > AMax) OverflowError(V.FType, ATarget);
    return r;
  }

  // A Boolean True reads as -1 here, since that is how the constructor stores it. Text that is not
  // a number raises a cast error naming ATarget.
  static long double Float(const Variant& V, TVarType ATarget) {
    switch (V.FType) {
      case varEmpty: return 0;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varBoolean:
        return static_cast<long double>(V.FInt);
      case varUInt64: return static_cast<long double>(V.FUInt);
      case varSingle: return V.FSingle;
      case varDouble:
      case varDate: return V.FDouble;
      case varCurrency: return Currency::FromScaled(V.FCurrency).ToExtended();
      case varOleStr:
      case varString:
      case varUString: {
        Extended f;
        if (!TryStrToFloat(Text(V), f)) CastError(V.FType, ATarget);
        return f;
      }
      default: CastError(V.FType, ATarget);
    }
  }

  // Gives the value in ten-thousandths: 2.5 becomes 25000. Integers are multiplied exactly, while
  // floats and text are scaled as long double and then rounded half to even. The result is still
  // an Int128, so AsCurrency and CurrencyResult check the range again before they narrow it.
  static Int128 Scaled(const Variant& V) {
    if (V.FType == varCurrency) return V.FCurrency;
    if (IsIntType(V.FType) || V.FType == varBoolean || V.FType == varEmpty) {
      Int128 i = Integral(V, varCurrency);
      if (i > kMaxCurrencyUnits || i < -kMaxCurrencyUnits) OverflowError(V.FType, varCurrency);
      return i * 10000;
    }
    long double f = Float(V, varCurrency) * 10000.0L;
    if (!std::isfinite(f) || std::fabs(f) > static_cast<long double>(INT64_MAX)) OverflowError(V.FType, varCurrency);
    return RoundHalfEven(f);
  }

  // Any number other than zero is true. Text is matched against the two words first and only then
  // read as a number, so "0" is false and "2" is true; other text raises a cast error.
  static bool Boolean(const Variant& V) {
    switch (V.FType) {
      case varEmpty: return false;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varBoolean:
      case varUInt64:
        // An unsigned value is tested through FInt as well. The two fields share their bits and
        // only zero has none set, so the sign does not matter.
        return V.FInt != 0;
      case varSingle: return V.FSingle != 0;
      case varDouble:
      case varDate: return V.FDouble != 0;
      case varCurrency: return V.FCurrency != 0;
      case varOleStr:
      case varString:
      case varUString: {
        String s = Trim(Text(V));
        if (SameText(s, u"True")) return true;
        if (SameText(s, u"False")) return false;
        Extended f;
        if (!TryStrToFloat(s, f)) CastError(V.FType, varBoolean);
        return f != 0;
      }
      default: CastError(V.FType, varBoolean);
    }
  }

  // Empty becomes empty text, but Null falls to the default branch and raises a cast error. That
  // is why VarToStr and VarToStrDef test for Null before they convert.
  static String ToText(const Variant& V, TVarType ATarget) {
    switch (V.FType) {
      case varEmpty: return String();
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return IntToStr(V.FInt);
      case varUInt64: return UIntToStr(V.FUInt);
      case varBoolean: return BoolToStr(V.FInt != 0, true);
      case varSingle: return FloatToStr(V.FSingle);
      case varDouble: return FloatToStr(V.FDouble);
      case varCurrency: return CurrToStr(Currency::FromScaled(V.FCurrency));
      case varDate: return DateTimeToStr(TDateTime(V.FDouble));
      case varOleStr:
      case varString:
      case varUString: return Text(V);
      default: CastError(V.FType, ATarget);
    }
  }

  // Text is tried as a date first, so text that both parsers accept is taken as a date. Failing
  // that, it is read as a number and used directly as the date value, the same way numeric types
  // are.
  static TDateTime Date(const Variant& V) {
    if (IsTextType(V.FType)) {
      String s = Text(V);
      TDateTime d;
      if (TryStrToDateTime(s, d)) return d;
      Extended f;
      if (TryStrToFloat(s, f)) return TDateTime(static_cast<double>(f));
      CastError(V.FType, varDate);
    }
    return TDateTime(static_cast<double>(Float(V, varDate)));
  }

  // Supplies the initial element for VarArrayCreate, and so also decides which element types an
  // array may have: a type without a case here cannot be created. Elements of type varVariant
  // start as Empty.
  static Variant ZeroOf(TVarType AType) {
    switch (AType) {
      case varVariant: return Variant();
      case varSmallint: return Variant(int16_t(0));
      case varInteger: return Variant(int32_t(0));
      case varSingle: return Variant(0.0f);
      case varDouble: return Variant(0.0);
      case varCurrency: return Variant(Currency());
      case varDate: return Variant(TDateTime());
      case varOleStr: return Variant::OleStr(String());
      case varDispatch: return Make(varDispatch);
      case varError: return Variant::Error(0);
      case varBoolean: return Variant(false);
      case varUnknown: return Make(varUnknown);
      case varShortInt: return Variant(int8_t(0));
      case varByte: return Variant(uint8_t(0));
      case varWord: return Variant(uint16_t(0));
      case varLongWord: return Variant(uint32_t(0));
      case varInt64: return Variant(int64_t(0));
      case varUInt64: return Variant(uint64_t(0));
      case varString: return Variant(RawByteString(std::string(), CP_ACP));
      case varUString: return Variant(String());
      default: throw EVariantArrayCreateError(u"Error creating variant or safe array");
    }
  }

  // Turns one index per dimension into a position in the flat element list, with the last index
  // moving fastest. With bounds 0..2 and 1..4, indices {2, 3} give relative positions 2 and 2, so
  // the offset is 2 * 4 + 2 = 10. A wrong number of indices is an invalid argument; an index
  // outside its bounds is a bad index.
  static size_t Offset(const Variant& V, std::initializer_list<Integer> AIndices) {
    if (!V.IsArray() || !V.FArray) InvalidArg();
    const TVarArrayData& d = *V.FArray;
    if (AIndices.size() != d.Bounds.size()) InvalidArg();
    size_t off = 0;
    auto it = AIndices.begin();
    for (const TVarArrayBound& b : d.Bounds) {
      // Widened to 64 bits before subtracting, because the difference of two Integers far apart
      // does not fit an Integer.
      int64_t rel = int64_t(*it++) - b.LowBound;
      if (rel < 0 || rel >= b.ElementCount) BadIndex();
      off = off * size_t(b.ElementCount) + size_t(rel);
    }
    return off;
  }

  // Numbers as compared and computed: exact integers, scaled currency or floats.
  struct TNum {
    enum TKind { nkInt,
                 nkCur,
                 nkFlt } Kind = nkInt;
    // The plain number for nkInt, ten-thousandths for nkCur. It is not used for nkFlt, whose value
    // is in F.
    Int128 I = 0;
    long double F = 0;
    bool Wide = false;      // an Int64 or UInt64 took part
    bool Unsigned = false;  // a UInt64 took part
    // Set only together with nkFlt. BinaryOp uses it to decide whether the result is a date again.
    bool IsDate = false;
  };

  // Sorts a Variant into one of the three kinds and notes what the result type depends on. Types
  // that cannot be calculated with raise an invalid operation, not a cast error; text that is not
  // a number still raises a cast error through Float.
  static TNum Num(const Variant& V) {
    TNum n;
    switch (V.FType) {
      // Empty keeps the defaults, an integer 0, so Empty + 5 is the Integer 5.
      case varEmpty: break;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varBoolean:
        n.I = V.FInt;
        break;
      case varInt64:
        n.I = V.FInt;
        n.Wide = true;
        break;
      case varUInt64:
        n.I = V.FUInt;
        n.Wide = n.Unsigned = true;
        break;
      case varSingle:
        n.Kind = TNum::nkFlt;
        n.F = V.FSingle;
        break;
      case varDouble:
        n.Kind = TNum::nkFlt;
        n.F = V.FDouble;
        break;
      case varDate:
        n.Kind = TNum::nkFlt;
        n.F = V.FDouble;
        n.IsDate = true;
        break;
      case varCurrency:
        n.Kind = TNum::nkCur;
        n.I = V.FCurrency;
        break;
      case varOleStr:
      case varString:
      case varUString: {
        // Arithmetic reads text as a floating-point number.
        n.Kind = TNum::nkFlt;
        n.F = Float(V, varDouble);
        break;
      }
      default: InvalidOp();
    }
    return n;
  }

  // For comparisons: text that is a plain integer stays exact.
  static TNum CompareNum(const Variant& V) {
    // Num would turn all text into a float, which arithmetic wants: "5" + 1 is the Double 6.
    // Comparing needs no result type, so text within the Int64 range is kept as an integer here,
    // and Wide can stay unset because CompareNums does not read it. Other text goes on to Num.
    if (IsTextType(V.FType)) {
      Int64 i;
      TNum n;
      if (TextToInt64(Text(V), i)) {
        n.I = i;
        return n;
      }
    }
    return Num(V);
  }

  // Null is not an operand, so callers must deal with it before this test. Arrays fail it as well,
  // because their tag carries the varArray bit and equals none of these types.
  static bool IsOperand(TVarType T) {
    return T == varEmpty || IsIntType(T) || IsFloatType(T) || IsTextType(T) || T == varBoolean ||
           T == varCurrency || T == varDate;
  }
};

namespace {

using TNum = TVarOps::TNum;

TVariantRelationship Rel(int ACmp) {
  return ACmp < 0   ? TVariantRelationship::vrLessThan
         : ACmp > 0 ? TVariantRelationship::vrGreaterThan
                    : TVariantRelationship::vrEqual;
}

// Compares instead of subtracting, so large values cannot overflow. NaN would come out as 0,
// meaning equal, so callers have to rule it out first.
template <class T>
int Cmp(T A, T B) {
  return A < B ? -1 : A > B ? 1
                            : 0;
}

// A float against an exact integer, without rounding either.
TVariantRelationship CompareFloatInt(long double F, Int128 N) {
  if (std::isnan(F)) return TVariantRelationship::vrNotEqual;
  // N comes from a 64-bit value, at most multiplied by 10000, so it stays below about 1.9e23. A
  // float beyond 1e36 is therefore decided by its sign alone. This also handles the infinities and
  // keeps the cast to Int128 below defined.
  if (F >= 1e36L) return TVariantRelationship::vrGreaterThan;
  if (F <= -1e36L) return TVariantRelationship::vrLessThan;
  long double fl = std::floor(F);
  Int128 fi = static_cast<Int128>(fl);
  // The floor decides unless it equals N, and then a remaining fraction makes F the greater one.
  // 2.5 against 2 has equal floors and a fraction, so greater; -2.5 against -2 has floor -3, so
  // less.
  if (fi != N) return Rel(Cmp(fi, N));
  return F > fl ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual;
}

// Equal and not-equal pass through unchanged, so a comparison with NaN stays not-equal when the
// operands are swapped.
TVariantRelationship Invert(TVariantRelationship R) {
  if (R == TVariantRelationship::vrLessThan) return TVariantRelationship::vrGreaterThan;
  if (R == TVariantRelationship::vrGreaterThan) return TVariantRelationship::vrLessThan;
  return R;
}

TVariantRelationship CompareNums(const TNum& A, const TNum& B) {
  using K = TNum::TKind;
  if (A.Kind == K::nkFlt && B.Kind == K::nkFlt) {
    if (std::isnan(A.F) || std::isnan(B.F)) return TVariantRelationship::vrNotEqual;
    return Rel(Cmp(A.F, B.F));
  }
  // Against a currency the float is scaled up instead of the currency down, so the stored integer
  // stays exact: 2.5 becomes 25000 and equals a currency held as 25000. The next line handles the
  // swapped case and turns the answer round.
  if (A.Kind == K::nkFlt) return CompareFloatInt(B.Kind == K::nkCur ? A.F * 10000.0L : A.F, B.I);
  if (B.Kind == K::nkFlt) return Invert(CompareFloatInt(A.Kind == K::nkCur ? B.F * 10000.0L : B.F, A.I));
  // An integer is scaled only when the other side is a currency: 3 against 2.5 is compared as
  // 30000 against 25000. Two integers or two currencies are compared as they stand. Int128 has
  // room for a UInt64 times 10000.
  Int128 a = A.Kind == K::nkCur || B.Kind != K::nkCur ? A.I : A.I * 10000;
  Int128 b = B.Kind == K::nkCur || A.Kind != K::nkCur ? B.I : B.I * 10000;
  return Rel(Cmp(a, b));
}

enum class TOp { Add,
                 Sub,
                 Mul,
                 Div };

// Tested after narrowing, so a result that fits a long double but not a Double counts as overflow
// too. An infinity that was already in an operand is passed on without an exception.
Variant FloatResult(long double R, const TNum& A, const TNum& B, bool ADate) {
  double d = static_cast<double>(R);
  bool finiteIn = (A.Kind != TNum::nkFlt || std::isfinite(A.F)) && (B.Kind != TNum::nkFlt || std::isfinite(B.F));
  if (finiteIn && std::isinf(d)) throw EOverflow(u"Floating point overflow");
  return ADate ? Variant(TDateTime(d)) : Variant(d);
}

long double AsFloat(const TNum& N) {
  if (N.Kind == TNum::nkFlt) return N.F;
  if (N.Kind == TNum::nkCur) return static_cast<long double>(N.I) / 10000.0L;
  return static_cast<long double>(N.I);
}

// Picks the result type from the value and from what took part. Integer 2147483647 + 1 no longer
// fits and becomes an Int64, while an Int64 operand keeps even a small result an Int64. With a
// UInt64 operand the result is a UInt64 unless it is negative: 3 - 5 gives the Int64 -2. What fits
// none of these raises an overflow.
Variant IntResult(Int128 R, bool AWide, bool AUnsigned) {
  if (AUnsigned && R >= 0 && R <= Int128(UINT64_MAX)) return Variant(static_cast<uint64_t>(R));
  if (!AWide && R >= INT32_MIN && R <= INT32_MAX) return Variant(static_cast<int32_t>(R));
  if (R >= INT64_MIN && R <= INT64_MAX) return Variant(static_cast<int64_t>(R));
  ArithOverflow();
}

// The limits are symmetric: INT64_MIN is refused as well, so a currency made here can always be
// negated.
Variant CurrencyResult(Int128 AScaled) {
  if (AScaled > INT64_MAX || AScaled < -INT64_MAX) ArithOverflow();
  return Variant(Currency::FromScaled(static_cast<int64_t>(AScaled)));
}

// Two byte strings with the same code page, or with one side empty, are joined as bytes without
// decoding. Everything else is joined as String. The result is an OleStr only when neither side is
// another kind of text; Empty adds nothing and does not affect that choice.
Variant Concat(const Variant& A, const Variant& B) {
  TVarType ta = A.VarType(), tb = B.VarType();
  if (ta == varString && tb == varString) {
    RawByteString ra = A.AsAnsiString(), rb = B.AsAnsiString();
    if (ra.CodePage() == rb.CodePage() || ra.empty() || rb.empty()) {
      ra += rb;
      return Variant(ra);
    }
  }
  String s = A.AsString() + B.AsString();
  if ((ta == varOleStr || ta == varEmpty) && (tb == varOleStr || tb == varEmpty)) return Variant::OleStr(s);
  return Variant(std::move(s));
}

// The order of the tests sets the precedence: Null, then text joining, division, dates, floats,
// currency and finally integers. Null comes before the operand check, so Null with an array gives
// Null instead of an exception.
Variant BinaryOp(const Variant& A, const Variant& B, TOp AOp) {
  TVarType ta = A.VarType(), tb = B.VarType();
  if (ta == varNull || tb == varNull) return Variant::Null();
  if (!TVarOps::IsOperand(ta) || !TVarOps::IsOperand(tb)) InvalidOp();
  // Joins only when both sides are text, or one is text and the other Empty. "1" + "2" is "12",
  // but "1" + 2 goes on to the numbers and gives 3, as does text with the other operators.
  if (AOp == TOp::Add && (IsTextType(ta) || IsTextType(tb)) && (IsTextType(ta) || ta == varEmpty) &&
      (IsTextType(tb) || tb == varEmpty))
    return Concat(A, B);

  TNum a = TVarOps::Num(A), b = TVarOps::Num(B);
  // Division gives a Double whatever the operands are, so 7 / 2 is 3.5 even for integers, and a
  // date divided by a number is no longer a date.
  if (AOp == TOp::Div) {
    long double x = AsFloat(a), y = AsFloat(b);
    // Floating-point division would quietly return an infinity or NaN here, so the exceptions are
    // raised by hand. Zero or NaN divided by zero is an invalid operation; any other value is a
    // division by zero.
    if (y == 0) {
      if (x == 0 || std::isnan(x)) throw EInvalidOp(u"Invalid floating point operation");
      throw EZeroDivide(u"Floating point division by zero");
    }
    return FloatResult(x / y, a, b, false);
  }
  // Date + 5 and date - 5 stay dates, and a product involving a date is a plain Double.
  if (a.IsDate || b.IsDate) {
    long double x = AsFloat(a), y = AsFloat(b);
    switch (AOp) {
      case TOp::Add: return FloatResult(x + y, a, b, true);
      case TOp::Sub: return FloatResult(x - y, a, b, !(a.IsDate && b.IsDate));  // a span between dates is a number
      default: return FloatResult(x * y, a, b, false);
    }
  }
  // A float outranks a currency: currency times Double is a Double. Below this point only integers
  // and currencies are left.
  if (a.Kind == TNum::nkFlt || b.Kind == TNum::nkFlt) {
    long double x = AsFloat(a), y = AsFloat(b);
    return FloatResult(AOp == TOp::Add ? x + y : AOp == TOp::Sub ? x - y
                                                                 : x * y,
                       a, b, false);
  }
  if (a.Kind == TNum::nkCur || b.Kind == TNum::nkCur) {
    // Both sides are brought to ten-thousandths, so 1.5 + 2 is 15000 + 20000 = 35000, or 3.5.
    Int128 x = TVarOps::Scaled(A), y = TVarOps::Scaled(B);
    switch (AOp) {
      case TOp::Add: return CurrencyResult(x + y);
      case TOp::Sub: return CurrencyResult(x - y);
      default:
        // Both scaled: the product carries the scale twice; drop one, half to even.
        if (a.Kind == TNum::nkCur && b.Kind == TNum::nkCur) return CurrencyResult(CurrencyToUnits(x * y));
        return CurrencyResult(a.Kind == TNum::nkCur ? x * b.I : a.I * y);
    }
  }
  Int128 r = AOp == TOp::Add ? a.I + b.I : AOp == TOp::Sub ? a.I - b.I
                                                           : a.I * b.I;
  return IntResult(r, a.Wide || b.Wide, a.Unsigned || b.Unsigned);
}

}  // namespace

// --- storage --------------------------------------------------------------

Variant::Variant(const Variant& AOther)
    : FType(AOther.FType), FUInt(AOther.FUInt), FText(AOther.FText), FBytes(AOther.FBytes), FArray(AOther.FArray) {
  // The numeric fields and the interface pointer share storage, so copying FUInt also copied
  // FIntf, and the new holder needs a reference of its own. An array is not copied, only shared;
  // SetElement separates the holders on the first write.
  if ((FType == varUnknown || FType == varDispatch) && FIntf) FIntf->_AddRef();
}

Variant::Variant(Variant&& AOther) noexcept
    : FType(AOther.FType), FUInt(AOther.FUInt), FText(std::move(AOther.FText)), FBytes(std::move(AOther.FBytes)), FArray(std::move(AOther.FArray)) {
  // The interface reference changes hands without touching its count. The source must lose its
  // tag, or its destructor would release a reference it no longer owns.
  AOther.FType = varEmpty;
  AOther.FInt = 0;
}

Variant& Variant::operator=(const Variant& AOther) {
  if (this != &AOther) {
    // Copying first means that an exception during the copy leaves this Variant unchanged. It also
    // keeps AOther's value when AOther is an element of this Variant's own array, which the
    // assignment may free.
    Variant LCopy(AOther);
    *this = std::move(LCopy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& AOther) noexcept {
  if (this != &AOther) {
    // Taken out before clearing: AOther may live inside this Variant's array.
    TVarType LType = AOther.FType;
    // These bits carry whichever number, date or interface pointer is held, as the fields share
    // storage. An interface reference moves with them, so it is not counted again.
    uint64_t LBits = AOther.FUInt;
    String LText = std::move(AOther.FText);
    RawByteString LBytes = std::move(AOther.FBytes);
    std::shared_ptr<TVarArrayData> LArray = std::move(AOther.FArray);
    AOther.FType = varEmpty;
    AOther.FInt = 0;
    Clear();
    FType = LType;
    FUInt = LBits;
    FText = std::move(LText);
    FBytes = std::move(LBytes);
    FArray = std::move(LArray);
  }
  return *this;
}

Variant::~Variant() { Clear(); }

void Variant::Clear() {
  // Read before FInt is zeroed, since the pointer shares its storage.
  IInterface* LIntf = (FType == varUnknown || FType == varDispatch) ? FIntf : nullptr;
  FType = varEmpty;
  FInt = 0;
  FText.clear();
  FBytes.Clear();
  FArray.reset();
  // Released last: the release may run code that looks at this Variant.
  if (LIntf) LIntf->_Release();
}

// True is stored as -1, and that value shows wherever a Boolean is used as a number: True + 1 is
// 0, and True converts to the Integer -1.
Variant::Variant(bool AValue) : FType(varBoolean), FInt(AValue ? -1 : 0) {}
Variant::Variant(int8_t AValue) : FType(varShortInt), FInt(AValue) {}
Variant::Variant(uint8_t AValue) : FType(varByte), FInt(AValue) {}
Variant::Variant(int16_t AValue) : FType(varSmallint), FInt(AValue) {}
Variant::Variant(uint16_t AValue) : FType(varWord), FInt(AValue) {}
Variant::Variant(int32_t AValue) : FType(varInteger), FInt(AValue) {}
Variant::Variant(uint32_t AValue) : FType(varLongWord), FInt(AValue) {}
// long and long long are distinct types even where both have 64 bits, so each needs its own
// constructor; with one missing, a call with that type would be ambiguous.
Variant::Variant(long AValue) : FType(varInt64), FInt(AValue) {}
Variant::Variant(long long AValue) : FType(varInt64), FInt(AValue) {}
Variant::Variant(unsigned long AValue) : FType(varUInt64), FUInt(AValue) {}
Variant::Variant(unsigned long long AValue) : FType(varUInt64), FUInt(AValue) {}
Variant::Variant(float AValue) : FType(varSingle) { FSingle = AValue; }
Variant::Variant(double AValue) : FType(varDouble), FDouble(AValue) {}
Variant::Variant(long double AValue) : FType(varDouble), FDouble(static_cast<double>(AValue)) {}
Variant::Variant(Currency AValue) : FType(varCurrency), FCurrency(AValue.Scaled()) {}
Variant::Variant(TDateTime AValue) : FType(varDate), FDouble(AValue.Value) {}
Variant::Variant(const String& AValue) : FType(varUString), FText(AValue) {}
Variant::Variant(String&& AValue) : FType(varUString), FText(std::move(AValue)) {}
// A null pointer gives an empty UnicodeString, not an Empty Variant.
Variant::Variant(const char16_t* AValue) : FType(varUString), FText(AValue ? AValue : u"") {}
Variant::Variant(const RawByteString& AValue) : FType(varString), FBytes(AValue) {}
// Takes a reference of its own, which Clear gives back. Nil is allowed: the type is still
// varUnknown, and VarIsClear reports such a Variant as clear.
Variant::Variant(IInterface* AValue) : FType(varUnknown), FIntf(AValue) {
  if (FIntf) FIntf->_AddRef();
}

Variant Variant::Null() { return TVarOps::Make(varNull); }

Variant Variant::OleStr(const String& AValue) {
  Variant r(AValue);
  r.FType = varOleStr;
  return r;
}

Variant Variant::Error(int32_t ACode) {
  Variant r = TVarOps::Make(varError);
  r.FInt = ACode;
  return r;
}

// The constructor has already counted the reference, so only the tag changes. Clear treats both
// interface tags alike.
Variant Variant::Dispatch(IInterface* AValue) {
  Variant r(AValue);
  r.FType = varDispatch;
  return r;
}

// --- conversions ----------------------------------------------------------

Integer Variant::AsInteger() const {
  return static_cast<Integer>(TVarOps::CheckedIntegral(*this, varInteger, INT32_MIN, INT32_MAX));
}

Int64 Variant::AsInt64() const {
  return static_cast<Int64>(TVarOps::CheckedIntegral(*this, varInt64, INT64_MIN, INT64_MAX));
}

UInt64 Variant::AsUInt64() const {
  // The lower limit is 0, so negative numbers raise an overflow instead of wrapping round.
  return static_cast<UInt64>(TVarOps::CheckedIntegral(*this, varUInt64, 0, Int128(UINT64_MAX)));
}

double Variant::AsDouble() const {
  long double f = TVarOps::Float(*this, varDouble);
  double d = static_cast<double>(f);
  // Only a finite value that became infinite by narrowing is an overflow; an infinity that was
  // stored is returned as it is.
  if (std::isfinite(f) && std::isinf(d)) OverflowError(FType, varDouble);
  return d;
}

Extended Variant::AsExtended() const { return TVarOps::Float(*this, varDouble); }

Currency Variant::AsCurrency() const {
  Int128 s = TVarOps::Scaled(*this);
  if (s > INT64_MAX || s < INT64_MIN) OverflowError(FType, varCurrency);
  return Currency::FromScaled(static_cast<int64_t>(s));
}

TDateTime Variant::AsDateTime() const { return TVarOps::Date(*this); }

bool Variant::AsBoolean() const { return TVarOps::Boolean(*this); }

String Variant::AsString() const { return TVarOps::ToText(*this, varUString); }

RawByteString Variant::AsAnsiString() const {
  // Bytes are returned untouched with their own code page. Only other types are converted to text
  // and encoded in CP_ACP.
  if (FType == varString) return FBytes;
  return AnsiString(RtlEncodeString(TVarOps::ToText(*this, varString), CP_ACP));
}

// The returned pointer is not counted, so it is covered only by this Variant's reference; a caller
// that keeps it longer must add its own. Empty gives nil, other non-interface types raise a cast
// error.
IInterface* Variant::AsInterface() const {
  if (FType == varEmpty) return nullptr;
  if (FType == varUnknown || FType == varDispatch) return FIntf;
  CastError(FType, varUnknown);
}

int32_t Variant::ErrorCode() const {
  if (FType != varError) CastError(FType, varError);
  return static_cast<int32_t>(FInt);
}

// The early returns come before the check for arrays and Null. So an array or Null can be copied
// under its own type and anything can be turned into Empty or Null, while every other conversion
// from or to an array, or from Null, raises a cast error.
Variant VarAsType(const Variant& AValue, TVarType AVarType) {
  TVarType from = AValue.FType;
  if (AVarType == from || AVarType == varVariant) return AValue;
  if (AVarType == varEmpty) return Variant();
  if (AVarType == varNull) return Variant::Null();
  if (from == varNull || AValue.IsArray() || (AVarType & varArray) != 0) CastError(from, AVarType);
  switch (AVarType) {
    case varSmallint: return Variant(int16_t(TVarOps::CheckedIntegral(AValue, AVarType, INT16_MIN, INT16_MAX)));
    case varInteger: return Variant(AValue.AsInteger());
    case varShortInt: return Variant(int8_t(TVarOps::CheckedIntegral(AValue, AVarType, INT8_MIN, INT8_MAX)));
    case varByte: return Variant(uint8_t(TVarOps::CheckedIntegral(AValue, AVarType, 0, UINT8_MAX)));
    case varWord: return Variant(uint16_t(TVarOps::CheckedIntegral(AValue, AVarType, 0, UINT16_MAX)));
    case varLongWord: return Variant(uint32_t(TVarOps::CheckedIntegral(AValue, AVarType, 0, UINT32_MAX)));
    case varInt64: return Variant(int64_t(AValue.AsInt64()));
    case varUInt64: return Variant(uint64_t(AValue.AsUInt64()));
    case varSingle: {
      long double f = TVarOps::Float(AValue, varSingle);
      float s = static_cast<float>(f);
      // Same rule as in AsDouble, for the narrower type: 1e300 is finite as a Double but infinite
      // as a Single, so it raises an overflow.
      if (std::isfinite(f) && std::isinf(s)) OverflowError(from, varSingle);
      return Variant(s);
    }
    case varDouble: return Variant(AValue.AsDouble());
    case varCurrency: return Variant(AValue.AsCurrency());
    case varDate: return Variant(AValue.AsDateTime());
    case varBoolean: return Variant(AValue.AsBoolean());
    case varOleStr: return Variant::OleStr(TVarOps::ToText(AValue, varOleStr));
    case varUString: return Variant(AValue.AsString());
    case varString: return Variant(AValue.AsAnsiString());
    case varUnknown:
    case varDispatch:
      // Empty becomes a nil interface of the wanted type. Everything else is refused, including a
      // change between varUnknown and varDispatch.
      if (from == varEmpty) return TVarOps::Make(AVarType);
      CastError(from, AVarType);
    case varError:
    case varDecimal:
    case varRecord:
    case varStrArg:
    case varObject:
    case varAny:
      // These are known types that nothing converts to, hence a cast error. A number that is no
      // known type gets the bad type error below.
      CastError(from, AVarType);
    default: throw EVariantBadVarTypeError(u"Invalid variant type");
  }
}

String VarToStr(const Variant& V) { return V.IsNull() ? String() : V.AsString(); }

// The default replaces Null only. Empty converts to empty text, so it does not give ADefault.
String VarToStrDef(const Variant& V, const String& ADefault) { return V.IsNull() ? ADefault : V.AsString(); }

// Null is not clear: it counts as a value. Only Empty and nil interfaces are.
bool VarIsClear(const Variant& V) {
  return V.IsEmpty() || ((V.VarType() == varUnknown || V.VarType() == varDispatch) && !V.AsInterface());
}

bool VarIsOrdinal(const Variant& V) { return IsIntType(V.VarType()) || V.VarType() == varBoolean; }
// Currency counts as a float here although it is stored as an integer. A date does not, so
// VarIsNumeric is false for dates.
bool VarIsFloat(const Variant& V) { return IsFloatType(V.VarType()) || V.VarType() == varCurrency; }
bool VarIsNumeric(const Variant& V) { return VarIsOrdinal(V) || VarIsFloat(V); }
bool VarIsStr(const Variant& V) { return IsTextType(V.VarType()); }

String VarTypeAsText(TVarType AVarType) {
  // Indexed by the type number, so the order must match the TVarType values. Number 15 has no name
  // and is shown in hexadecimal, as $000F.
  static const char16_t* const kNames[] = {u"Empty", u"Null", u"Smallint", u"Integer", u"Single",
                                           u"Double", u"Currency", u"Date", u"OleStr", u"Dispatch",
                                           u"Error", u"Boolean", u"Variant", u"Unknown", u"Decimal",
                                           nullptr, u"ShortInt", u"Byte", u"Word", u"Cardinal",
                                           u"Int64", u"UInt64"};
  TVarType t = AVarType & varTypeMask;
  String r;
  if (t < std::size(kNames) && kNames[t]) {
    r = kNames[t];
  } else if (t == varString) {
    r = u"String";
  } else if (t == varAny) {
    r = u"Any";
  } else if (t == varUString) {
    r = u"UnicodeString";
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    r = u"$";
    for (int shift = 12; shift >= 0; shift -= 4) r += Char(kHex[(t >> shift) & 0xF]);
  }
  // The prefixes are added from the inside out, so an array of integers passed by reference reads
  // "ByRef Array Integer".
  if (AVarType & varArray) r = u"Array " + r;
  if (AVarType & varByRef) r = u"ByRef " + r;
  return r;
}

// --- arrays ---------------------------------------------------------------

Variant VarArrayCreate(std::initializer_list<Integer> ABounds, TVarType AVarType) {
  // The bounds come in pairs of low and high, one pair for each dimension: {0, 2, 1, 4} makes 3 by
  // 4, or 12 elements.
  if (ABounds.size() == 0 || ABounds.size() % 2 != 0) throw EVariantArrayCreateError(u"Error creating variant or safe array");
  auto LData = std::make_shared<TVarArrayData>();
  LData->ElementType = AVarType;
  int64_t total = 1;
  for (auto it = ABounds.begin(); it != ABounds.end(); it += 2) {
    // A high bound one below the low bound gives a count of 0, a valid empty dimension; anything
    // lower is refused. The sum is done in 64 bits because the span of two Integers can exceed an
    // Integer.
    int64_t count = int64_t(it[1]) - it[0] + 1;
    if (count < 0) throw EVariantArrayCreateError(u"Error creating variant or safe array");
    total *= count;
    // Tested on each turn, not just at the end, so total cannot overflow: it enters a turn at 2^28
    // or less and count is at most 2^32.
    if (total > kMaxArrayElements) throw EVariantArrayCreateError(u"Error creating variant or safe array");
    LData->Bounds.push_back({it[0], static_cast<Integer>(count)});
  }
  // ZeroOf throws for an element type that arrays cannot hold, so no result exists yet when that
  // happens.
  LData->Elements.assign(size_t(total), TVarOps::ZeroOf(AVarType));
  Variant r;
  r.FType = varArray | AVarType;
  r.FArray = std::move(LData);
  return r;
}

Variant VarArrayOf(std::initializer_list<Variant> AValues) {
  // An empty list gives the bounds 0 and -1, which VarArrayCreate accepts as an empty array. The
  // element type varVariant lets each value keep its own type.
  Variant r = VarArrayCreate({0, static_cast<Integer>(AValues.size()) - 1}, varVariant);
  Integer i = 0;
  for (const Variant& v : AValues) r.SetElement({i++}, v);
  return r;
}

Integer Variant::ArrayDimCount() const { return IsArray() && FArray ? static_cast<Integer>(FArray->Bounds.size()) : 0; }

// Dimensions are counted from 1, so ADim 1 reads Bounds[0]. Unlike ArrayDimCount, which returns 0,
// this raises an exception when there is no array.
Integer Variant::ArrayLowBound(Integer ADim) const {
  if (!IsArray() || !FArray) InvalidArg();
  if (ADim < 1 || size_t(ADim) > FArray->Bounds.size()) BadIndex();
  return FArray->Bounds[ADim - 1].LowBound;
}

Integer Variant::ArrayHighBound(Integer ADim) const {
  if (!IsArray() || !FArray) InvalidArg();
  if (ADim < 1 || size_t(ADim) > FArray->Bounds.size()) BadIndex();
  const TVarArrayBound& b = FArray->Bounds[ADim - 1];
  // For an empty dimension this is one below the low bound, so a loop from low to high does not
  // run.
  return static_cast<Integer>(int64_t(b.LowBound) + b.ElementCount - 1);
}

const Variant& Variant::GetElement(std::initializer_list<Integer> AIndices) const {
  size_t off = TVarOps::Offset(*this, AIndices);
  // A reference into the shared block, not a copy. It must not be used after the last Variant
  // holding that block has let go of it.
  return FArray->Elements[off];
}

void Variant::SetElement(std::initializer_list<Integer> AIndices, const Variant& AValue) {
  size_t off = TVarOps::Offset(*this, AIndices);
  // Converted (and copied) before the array is touched, so storing an array
  // into itself stores its old contents.
  Variant LValue = FArray->ElementType == varVariant ? AValue : VarAsType(AValue, FArray->ElementType);
  // Copy on write: if another Variant shares the block, this one gets its own before changing it,
  // and the offset stays valid as the layout is the same. When an array is stored into itself,
  // LValue is the second holder, which forces the copy and keeps the block from containing itself.
  if (FArray.use_count() > 1) FArray = std::make_shared<TVarArrayData>(*FArray);
  FArray->Elements[off] = std::move(LValue);
}

// --- operators ------------------------------------------------------------

Variant operator+(const Variant& A, const Variant& B) { return BinaryOp(A, B, TOp::Add); }
Variant operator-(const Variant& A, const Variant& B) { return BinaryOp(A, B, TOp::Sub); }
Variant operator*(const Variant& A, const Variant& B) { return BinaryOp(A, B, TOp::Mul); }
Variant operator/(const Variant& A, const Variant& B) { return BinaryOp(A, B, TOp::Div); }

// Single, Double, Date and Currency keep their type. The rest goes through Num: text gives a
// Double, Empty gives the Integer 0 and Boolean True gives the Integer 1.
Variant Variant::operator-() const {
  switch (FType) {
    case varNull: return Null();
    case varSingle: return Variant(-FSingle);
    case varDouble: return Variant(-FDouble);
    case varDate: return Variant(TDateTime(-FDouble));
    case varCurrency:
      // INT64_MIN has no positive counterpart in 64 bits.
      if (FCurrency == INT64_MIN) ArithOverflow();
      return Variant(Currency::FromScaled(-FCurrency));
    default: break;
  }
  if (!TVarOps::IsOperand(FType)) InvalidOp();
  TNum n = TVarOps::Num(*this);
  if (n.Kind == TNum::nkFlt) return Variant(static_cast<double>(-n.F));
  // The unsigned flag is passed as false because the result is normally negative: the UInt64 5
  // becomes the Int64 -5, and a UInt64 above 2^63 raises an overflow. Negating the lowest Integer
  // gives the Int64 2147483648.
  return IntResult(-n.I, n.Wide, false);
}

// --- comparisons ----------------------------------------------------------

TVariantRelationship VarCompareValue(const Variant& A, const Variant& B) {
  TVarType ta = A.VarType(), tb = B.VarType();
  // Null equals Null and sorts below everything else, whereas in arithmetic it makes the whole
  // result Null. Tested before the operand check, so Null can be compared even with types that
  // otherwise raise an exception.
  if (ta == varNull || tb == varNull) {
    if (ta == tb) return TVariantRelationship::vrEqual;
    return ta == varNull ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
  }
  if (!TVarOps::IsOperand(ta) || !TVarOps::IsOperand(tb)) InvalidOp();
  bool sa = IsTextType(ta), sb = IsTextType(tb);
  // Two texts are compared as text, so "10" is less than "9", while "10" against the number 9 is
  // compared as numbers and is greater. Empty against text counts as empty text; two Empty values
  // go on to the numbers and are equal as 0.
  if ((sa || ta == varEmpty) && (sb || tb == varEmpty) && (sa || sb))
    return Rel(CompareStr(A.AsString(), B.AsString()));
  // The text is read as a Boolean first, so "True" and "1" both equal True. An Integer 1 does not:
  // it is compared with the -1 that True stands for.
  if (sa && tb == varBoolean) return CompareNums(TVarOps::Num(Variant(A.AsBoolean())), TVarOps::Num(B));
  if (sb && ta == varBoolean) return CompareNums(TVarOps::Num(A), TVarOps::Num(Variant(B.AsBoolean())));
  return CompareNums(TVarOps::CompareNum(A), TVarOps::CompareNum(B));
}

bool VarSameValue(const Variant& A, const Variant& B) {
  // Empty and Null match only their own kind here, while operator== finds Empty equal to 0 and to
  // empty text.
  bool ca = A.IsEmpty() || A.IsNull(), cb = B.IsEmpty() || B.IsNull();
  if (ca || cb) return A.VarType() == B.VarType();
  return VarCompareValue(A, B) == TVariantRelationship::vrEqual;
}

bool operator==(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == TVariantRelationship::vrEqual;
}

bool operator<(const Variant& A, const Variant& B) {
  return VarCompareValue(A, B) == TVariantRelationship::vrLessThan;
}

bool operator<=(const Variant& A, const Variant& B) {
  // Not the same as the opposite of greater: NaN compares as vrNotEqual, for which this operator,
  // operator>=, operator< and operator== all return false.
  TVariantRelationship r = VarCompareValue(A, B);
  return r == TVariantRelationship::vrLessThan || r == TVariantRelationship::vrEqual;
}

bool operator>=(const Variant& A, const Variant& B) {
  TVariantRelationship r = VarCompareValue(A, B);
  return r == TVariantRelationship::vrGreaterThan || r == TVariantRelationship::vrEqual;
}

}  // namespace Korvane
