// Lenient conversions of TValue, the conversion matrix ToType, the helpers
// over type descriptions and KvCopyObjectToRecord.
#include <gtest/gtest.h>

#include <functional>

#include "uKvDateTimeUtils.h"
#include "uKvRTTI.h"

using namespace Korvane;

namespace {

// The ordinals 0, 1 and 2 matter below: they are the numbers converted to and from TColor, and a
// set holds member n as bit n. Reordering the members changes the expected values in several
// tests.
enum class TColor { clRed,
                    clGreen,
                    clBlue };
// The names are listed in the order of the ordinals, so that "clGreen" and ordinal 1 mean the same
// member. The type name given here is also the one that appears in the error text "to a TColor".
void KvDescribeType(TKvTypeTag<TColor>, TRttiBuilder<TColor>& B) {
  B.Name(u"uConvTest", u"TColor").EnumNames({u"clRed", u"clGreen", u"clBlue"});
}
using TColors = TSet<TColor>;

// Holds the one property that TPart inherits and does not declare itself; CopyObjectToRecord
// relies on that split.
class TPartBase : public TObject {
 public:
  KV_DESCRIBED_CLASS(TPartBase, TObject, u"uConvTest")
  String Code() const { return FCode; }
  String FCode = u"base";
};

// Source object of the record copy. Its two own properties are Name and Count, while Code reaches
// it through TPartBase.
class TPart : public TPartBase {
 public:
  KV_DESCRIBED_CLASS(TPart, TPartBase, u"uConvTest")
  String Name() const { return FName; }
  Integer Count() const { return FCount; }
  String FName;
  // Integer here but Int64 in TPartRec. The name matches and the type does not, which is why the
  // copy leaves the record's Count alone.
  Integer FCount = 0;
};

// Target of the record copy, and also the example of a value that ToVariant cannot put into a
// Variant.
struct TPartRec {
  String Name;
  Int64 Count = 0;
  String Code;
};

void KvDescribeType(TKvTypeTag<TPartBase>, TRttiBuilder<TPartBase>& B) { B.Property<&TPartBase::Code>(u"Code"); }
// Lists the own properties only. Adding Code here would make it a property of TPart itself and
// take away the inherited case that the copy test checks.
void KvDescribeType(TKvTypeTag<TPart>, TRttiBuilder<TPart>& B) {
  B.Property<&TPart::Name>(u"Name").Property<&TPart::Count>(u"Count");
}
KV_RTTI_REGISTER(TPart)

void KvDescribeType(TKvTypeTag<TPartRec>, TRttiBuilder<TPartRec>& B) {
  // The field names equal the property names of TPart and TPartBase, so a field that stays
  // unchanged in the copy test is not left out because of its name.
  B.Name(u"uConvTest", u"TPartRec").Field<&TPartRec::Name>(u"Name").Field<&TPartRec::Count>(u"Count").Field<&TPartRec::Code>(u"Code");
}

// German number and date settings for one scope.
class GermanSettings {
 public:
  // The global settings are saved in the initializer list, before the body overwrites them. Saving
  // them inside the body after the first assignment would keep a German value for good.
  GermanSettings() : FSaved(FormatSettings) {
    FormatSettings.DecimalSeparator = u',';
    FormatSettings.ThousandSeparator = u'.';
    FormatSettings.DateSeparator = u'.';
    FormatSettings.ShortDateFormat = u"dd.MM.yyyy";
    FormatSettings.ShortTimeFormat = u"hh:mm";
    FormatSettings.LongTimeFormat = u"hh:mm:ss";
  }
  // Runs on every way out of the scope, also when an exception passes, so the tests that follow
  // see the settings they expect, such as a point as decimal separator.
  ~GermanSettings() { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

// Naming String explicitly makes the value hold a string and not a character pointer.
TValue Str(const char16_t* AText) { return TValue::From<String>(AText); }
// Gives a value whose content is itself a TValue. The conversions have to look through it, and
// through several layers when calls are nested.
TValue Wrapped(const TValue& AInner) { return TValue::From<TValue>(AInner); }

// A conversion with a sentinel default, its result as text.
using TConv = std::function<String(const TValue&, bool)>;
// Brings converters of different result types to one signature, so that a single table can hold
// them. R is named by the caller and F deduced; ADef is handed to the converter as its default and
// comes back as text when a conversion fails without raising.
template <class R, class F>
TConv Conv(F AFn, R ADef) {
  // Captures by value, because the returned function outlives this call and its parameters.
  return [AFn, ADef](const TValue& v, bool r) {
    R x = AFn(v, r, ADef);
    // The order of the branches counts. bool and Char are unsigned types as well, so they must be
    // caught before the unsigned branch, or true would print as "1" and a character as its code.
    // The date types are classes and go through their value as double, so TDate(99) prints as "99"
    // like the numeric defaults.
    if constexpr (std::is_same_v<R, String>)
      return x;
    else if constexpr (std::is_same_v<R, bool>)
      return String(x ? u"true" : u"false");
    else if constexpr (std::is_floating_point_v<R>)
      return FloatToStr(static_cast<Extended>(x));
    else if constexpr (std::is_base_of_v<TDateTime, R>)
      return FloatToStr(static_cast<double>(x));
    else if constexpr (std::is_same_v<R, Char>)
      return String(1, x);
    else if constexpr (std::is_same_v<R, AnsiChar>)
      return String(1, static_cast<Char>(x));
    else if constexpr (std::is_unsigned_v<R>)
      return UIntToStr(static_cast<UInt64>(x));
    else
      return IntToStr(static_cast<Int64>(x));
  };
}

// The sentinel 99 fits even the narrowest target, ShortInt with its limit of 127, and no
// successful row of the table expects 99. A "99" in a result therefore means that the default was
// returned.
const TConv CByte = Conv<Byte>(ToByte, 99);
const TConv CWord = Conv<Word>(ToWord, 99);
const TConv CLongWord = Conv<Cardinal>(ToLongWord, 99);
const TConv CUInt64 = Conv<UInt64>(ToUInt64, 99);
const TConv CShortInt = Conv<int8_t>(ToShortInt, 99);
const TConv CSmallInt = Conv<int16_t>(ToSmallInt, 99);
const TConv CInteger = Conv<Integer>(ToInteger, 99);
const TConv CInt64 = Conv<Int64>(ToInt64, 99);
const TConv CSingle = Conv<float>(ToSingle, 99);
const TConv CDouble = Conv<double>(ToDouble, 99);
const TConv CExtended = Conv<Extended>(ToExtended, 99);
// With true as default, an expected "false" proves that a conversion took place. An expected
// "true" could also be the default, and there only the raising call tells success from failure.
const TConv CBoolean = Conv<bool>(ToBoolean, true);
const TConv CDate = Conv<TDate>(ToDate, TDate(99));
const TConv CTime = Conv<TTime>(ToTime, TTime(99));
const TConv CDateTime = Conv<TDateTime>(ToDateTime, TDateTime(99));
const TConv CWideString = Conv<String>(ToWideString, String(u"def"));
// No successful row yields "#", so it marks a failed conversion just as 99 does for numbers.
const TConv CWideChar = Conv<Char>(ToWideChar, u'#');
const TConv CAnsiChar = Conv<AnsiChar>(ToAnsiChar, '#');
// Written out by hand because Conv has no branch for AnsiString; the bytes are turned into a
// String so that the result can be compared like the others.
const TConv CAnsiString = [](const TValue& v, bool r) {
  return TKvEncoding::ConvertA(ToAnsiString(v, r, AnsiString("def")));
};

// One row of the matrix. Expected serves both calls of a successful row, but only the call without
// raising in a failing one.
struct TCase {
  const char* Label;
  TValue Source;
  TConv Conversion;
  String Expected;        // also what the default gives: "99", "def", "#", "true"
  const char16_t* Error;  // nullptr: succeeds; "": fails with any Exception
};

// The whole number of days since 1899-12-30; with no fraction the time is midnight.
TDateTime Midnight2021() { return TDateTime(44197.0); }  // 2021-01-01

// Runs each row twice, first without and then with raising, so that a converter cannot behave
// differently in the two modes unnoticed.
TEST(ConversionMatrix, EveryTargetWithBothRaiseFlags) {
  // Some expected numbers, worked out: 2021-03-04 lies 31 + 28 + 3 = 62 days after 44197, so it is
  // 44259, and noon adds 0.5. The set of clRed and clBlue has bits 0 and 2, so 1 + 4 = 5. Int64 5
  // to Single fails while Integer 5 succeeds, and Int64 to Double succeeds as well. "2021-03-4"
  // has one digit too few for an ISO date and fails in the locale reader.
  const TCase LCases[] = {
      // Empty values fail everywhere.
      {"empty to Integer", TValue(), CInteger, u"99", u""},
      {"empty to string", TValue(), CWideString, u"def", u""},
      {"empty to Boolean", TValue(), CBoolean, u"true", u""},
      // Integers from text.
      {"blank text is 0", Str(u"  "), CByte, u"0", nullptr},
      {"text 300 to Byte", Str(u"300"), CByte, u"99", u"Failed to convert \"300\" to a Byte"},
      {"Integer 300 to Byte", TValue::From<Integer>(300), CByte, u"99", u"Failed to convert \"300\" to a Byte"},
      {"text 12abc", Str(u"12abc"), CInteger, u"99", u""},
      {"text beyond 32 bits to Int64", Str(u"12345678901"), CInt64, u"12345678901", nullptr},
      {"text beyond 32 bits to Integer", Str(u"12345678901"), CInteger, u"99", u""},
      {"untrimmed text", Str(u"42 "), CInteger, u"99", u""},
      {"text to LongWord above 2^31", Str(u"4294967295"), CLongWord, u"4294967295", nullptr},
      {"text -1 to LongWord", Str(u"-1"), CLongWord, u"99", u"Failed to convert \"-1\" to a LongWord"},
      {"text -129 to ShortInt", Str(u"-129"), CShortInt, u"99", u"Failed to convert \"-129\" to a ShortInt"},
      {"text 40000 to SmallInt", Str(u"40000"), CSmallInt, u"99", u"Failed to convert \"40000\" to a SmallInt"},
      {"text 70000 to Word", Str(u"70000"), CWord, u"99", u"Failed to convert \"70000\" to a Word"},
      {"Int64 to Integer out of range", TValue::From<Int64>(1LL << 40), CInteger, u"99",
       u"Failed to convert \"1099511627776\" to an Integer"},
      {"Cardinal max to UInt64", TValue::From<Cardinal>(4294967295u), CUInt64, u"4294967295", nullptr},
      {"Word to SmallInt", TValue::From<Word>(65535), CSmallInt, u"99", u"Failed to convert \"65535\" to a SmallInt"},
      {"ShortInt -5 to Int64", TValue::From<int8_t>(-5), CInt64, u"-5", nullptr},
      {"float to Integer", TValue::From<double>(1.5), CInteger, u"99", u""},
      {"enumeration ordinal", TValue::From(TColor::clBlue), CInteger, u"2", nullptr},
      {"Boolean ordinal", TValue::From(true), CByte, u"1", nullptr},
      {"set bits", TValue::From(TColors{TColor::clRed, TColor::clBlue}), CInteger, u"5", nullptr},
      {"Variant text 42", TValue::FromVariant(Variant(u"42")), CInteger, u"42", nullptr},
      {"Variant 300 to Byte", TValue::FromVariant(Variant(300)), CByte, u"99", u""},
      {"Variant to Int64", TValue::FromVariant(Variant(static_cast<long long>(1LL << 40))), CInt64, u"1099511627776",
       nullptr},
      {"wrapped 7", Wrapped(TValue::From<Integer>(7)), CInteger, u"7", nullptr},
      {"wrapped wrapped 7", Wrapped(Wrapped(TValue::From<Integer>(7))), CWord, u"7", nullptr},
      {"wrapped text fails inside", Wrapped(Str(u"x")), CInteger, u"99", u""},
      // Floats.
      {"Int64 5 to Single", TValue::From<Int64>(5), CSingle, u"99", u"Failed to convert \"5\" to an Single"},
      {"Int64 5 to Double", TValue::From<Int64>(5), CDouble, u"5", nullptr},
      {"Int64 5 to Extended", TValue::From<Int64>(5), CExtended, u"5", nullptr},
      {"Integer to Single", TValue::From<Integer>(5), CSingle, u"5", nullptr},
      {"text 1.5", Str(u"1.5"), CDouble, u"1.5", nullptr},
      {"blank text to Double", Str(u" "), CDouble, u"0", nullptr},
      {"bad text to Double", Str(u"1.5x"), CDouble, u"99", u""},
      {"Variant to Single", TValue::FromVariant(Variant(2.5)), CSingle, u"2.5", nullptr},
      {"TDateTime to Double", TValue::From(Midnight2021()), CDouble, u"44197", nullptr},
      {"object to Double", TValue::From<TObject*>(nullptr), CDouble, u"99", u""},
      // Booleans.
      {"yes", Str(u"yes"), CBoolean, u"true", nullptr},
      {"Y", Str(u"Y"), CBoolean, u"true", nullptr},
      {"1", Str(u"1"), CBoolean, u"true", nullptr},
      {"no", Str(u"no"), Conv<bool>(ToBoolean, true), u"false", nullptr},
      {"0", Str(u"0"), CBoolean, u"false", nullptr},
      {"empty text", Str(u""), CBoolean, u"false", nullptr},
      {"leading blank", Str(u" yes"), CBoolean, u"false", nullptr},
      {"0.5", TValue::From<double>(0.5), CBoolean, u"true", nullptr},
      {"Integer 0", TValue::From<Integer>(0), CBoolean, u"false", nullptr},
      {"Int64 2", TValue::From<Int64>(2), CBoolean, u"true", nullptr},
      {"Variant text never fails", TValue::FromVariant(Variant(u"zzz")), Conv<bool>(ToBoolean, true), u"false", nullptr},
      {"enumeration is no Boolean", TValue::From(TColor::clGreen), Conv<bool>(ToBoolean, false), u"false", u""},
      // Dates.
      {"ISO date", Str(u"2021-03-04"), CDate, u"44259", nullptr},
      {"ISO date keeps the time", Str(u"2021-03-04T12:00:00"), CDate, u"44259", nullptr},
      {"ISO date-time", Str(u"2021-03-04T12:00:00"), CDateTime, u"44259.5", nullptr},
      {"ISO text to ToTime goes to the locale reader", Str(u"2021-03-04"), CTime, u"99", u""},
      {"short hyphenated text is no ISO", Str(u"2021-03-4"), CDate, u"99", u""},
      {"Integer days", TValue::From<Integer>(3), CDateTime, u"3", nullptr},
      {"Variant date", TValue::FromVariant(Variant(TDateTime(44259.25))), CTime, u"44259.25", nullptr},
      {"blank date text", Str(u""), CDate, u"0", nullptr},
      // Texts.
      {"TDateTime text", TValue::From(Midnight2021()), CWideString, u"2021-01-01T00:00:00.000", nullptr},
      {"TDate text", TValue::From(TDate(44197.75)), CWideString, u"2021-01-01", nullptr},
      {"TTime text", TValue::From(TTime(0.5)), CWideString, u"1899-12-30T12:00:00.000", nullptr},
      {"Boolean text", TValue::From(true), CWideString, u"True", nullptr},
      {"enumeration text", TValue::From(TColor::clGreen), CWideString, u"clGreen", nullptr},
      {"Double text", TValue::From<double>(1.5), CWideString, u"1.5", nullptr},
      {"Integer text", TValue::From<Integer>(-3), CWideString, u"-3", nullptr},
      {"Variant Null text", TValue::FromVariant(Variant::Null()), CWideString, u"", nullptr},
      {"AnsiString", TValue::From(AnsiString("abc")), CWideString, u"abc", nullptr},
      {"to AnsiString", TValue::From<Integer>(12), CAnsiString, u"12", nullptr},
      {"one character", Str(u"x"), CWideChar, u"x", nullptr},
      {"two characters", Str(u"xy"), CWideChar, u"#", u"Failed to convert the value to a Char"},
      {"Integer 7 as AnsiChar", TValue::From<Integer>(7), CAnsiChar, u"7", nullptr},
      {"empty text as AnsiChar", Str(u""), CAnsiChar, u"#", u"Failed to convert the value to a Char"},
  };
  for (const TCase& c : LCases) {
    // Adds the row's label to any failure message, since all rows share the same check lines.
    SCOPED_TRACE(c.Label);
    // Without raising, a failing row must return the default that was passed in and throw nothing.
    EXPECT_EQ(c.Conversion(c.Source, false), c.Expected);
    // A null Error means success, so the raising call must give the same result. Leaving the loop
    // body here also keeps the null pointer away from the dereference in the handler below.
    if (!c.Error) {
      EXPECT_EQ(c.Conversion(c.Source, true), c.Expected);
      continue;
    }
    try {
      c.Conversion(c.Source, true);
      // Reached only when the call returned normally. It records the failure and lets the
      // remaining rows run.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // An empty Error accepts any Exception, whatever its text and class. Rows that give a text
      // also require EConvertError or a class derived from it.
      if (*c.Error) {
        EXPECT_EQ(e.Message(), c.Error);
        EXPECT_TRUE(e.InheritsFrom(EConvertError::StaticClass())) << StringToUtf8(e.ClassName());
      }
    }
  }
}

TEST(ConversionMatrix, LocaleDependentTexts) {
  // Must stand before the first conversion and live until the end of the test; the checks below
  // depend on the changed global settings.
  GermanSettings LGerman;
  EXPECT_EQ(ToWideString(TValue::From<double>(1.5), true, u""), u"1,5");
  // Day first, as ShortDateFormat says: 4 March is 44259. Read month first, the text would mean 3
  // April, 30 days later.
  EXPECT_EQ(static_cast<double>(ToDate(Str(u"04.03.2021"), true, TDate())), 44259.0);
  // The ISO form is recognised although the date separator is now a point, and gives the same day.
  EXPECT_EQ(static_cast<double>(ToDate(Str(u"2021-03-04"), true, TDate())), 44259.0);
  EXPECT_EQ(ToDouble(Str(u"2,25"), true, 0), 2.25);
  // ISO text stays independent of the settings.
  EXPECT_EQ(ToWideString(TValue::From(Midnight2021()), true, u""), u"2021-01-01T00:00:00.000");
}

TEST(ConversionMatrix, ToVariantByKind) {
  // Each row names the Variant type as well as the text, because the text alone cannot tell a
  // varInteger 5 from a varInt64 5. Cardinal 4294967295 has all 32 bits set, which reads as -1 in
  // a signed 32-bit varInteger. Boolean and enumeration go by their ordinal as varInt64, and the
  // set of clGreen is bit 1, so 2.
  struct {
    const char* Label;
    TValue Source;
    TVarType VarType;
    String Text;
  } const LCases[] = {
      {"Integer", TValue::From<Integer>(5), varInteger, u"5"},
      {"Cardinal above MaxInt turns negative", TValue::From<Cardinal>(4294967295u), varInteger, u"-1"},
      {"Byte", TValue::From<Byte>(7), varInteger, u"7"},
      {"text", Str(u"abc"), varUString, u"abc"},
      {"Boolean", TValue::From(true), varInt64, u"1"},
      {"enumeration", TValue::From(TColor::clBlue), varInt64, u"2"},
      {"TDateTime", TValue::From(Midnight2021()), varDouble, u"44197"},
      {"set", TValue::From(TColors{TColor::clGreen}), varInteger, u"2"},
      {"Int64", TValue::From<Int64>(1LL << 40), varInt64, u"1099511627776"},
      {"held Variant", TValue::FromVariant(Variant(u"v")), varUString, u"v"},
      {"wrapped Integer", Wrapped(TValue::From<Integer>(3)), varInteger, u"3"},
  };
  for (const auto& c : LCases) {
    SCOPED_TRACE(c.Label);
    Variant v = ToVariant(c.Source, true);
    EXPECT_EQ(v.VarType(), c.VarType);
    EXPECT_EQ(KvVarToStr(v), c.Text);
  }
  // A record the class library cannot hold in a Variant: Null or the error.
  TValue LRec = TValue::From(TPartRec{});
  // Without raising, failure shows as Null and not as an Unassigned Variant or an exception.
  EXPECT_TRUE(ToVariant(LRec, false).IsNull());
  EXPECT_THROW(ToVariant(LRec, true), Exception);
}

TEST(ConversionMatrix, QueriesOfAValue) {
  TValue LEmpty;
  EXPECT_EQ(TypeKind(LEmpty), rtkUnknown);
  EXPECT_EQ(MainTypeKind(LEmpty), mtkUnknown);
  // An empty value counts as simple although its kind is unknown, so a caller that needs content
  // must test for emptiness separately.
  EXPECT_TRUE(IsSimpleTypeKind(LEmpty));
  EXPECT_EQ(KvTypeInfo(LEmpty), nullptr);
  EXPECT_TRUE(IsNull(LEmpty));

  TValue LInt = TValue::From<Integer>(1);
  EXPECT_EQ(TypeKind(LInt), rtkLongInt);
  EXPECT_EQ(MainTypeKind(LInt), mtkInteger);
  EXPECT_TRUE(IsSimpleTypeKind(LInt));
  // Compared by address: the query must return the very description that TKvTypes hands out, not
  // an equal copy.
  EXPECT_EQ(KvTypeInfo(LInt), TKvTypes::GetTypeInfo<Integer>());
  EXPECT_FALSE(IsNull(LInt));
  // TDate has a kind of its own and is not reported as a plain floating-point number.
  EXPECT_EQ(TypeKind(TValue::From(TDate(1))), rtkDate);

  EXPECT_TRUE(IsNull(TValue::FromVariant(Variant::Null())));
  EXPECT_TRUE(IsNull(TValue::FromVariant(Variant())));
  // Zero is a value. Only the Null and the Unassigned Variant above count as null.
  EXPECT_FALSE(IsNull(TValue::FromVariant(Variant(0))));
  EXPECT_TRUE(IsNull(TValue::From<TObject*>(nullptr)));
  TPart* LPart = New<TPart>();
  EXPECT_FALSE(IsNull(TValue::From<TObject*>(LPart)));
  EXPECT_FALSE(IsSimpleTypeKind(TValue::From<TObject*>(LPart)));
  // Freed by hand, and only after the last value that refers to the object has been checked.
  LPart->Free();
  // Class references follow the rule for objects: a nil reference is null, a real class is not.
  EXPECT_TRUE(IsNull(TValue::From<TClass>(nullptr)));
  EXPECT_FALSE(IsNull(TValue::From<TClass>(TPart::StaticClass())));
}

// ---------------------------------------------------------------------------
// ToType

TEST(ToType, EnumerationsAndSets) {
  // One target is reused for all calls. The type checks and the emptiness checks after failures
  // make sure that no result of an earlier call passes for a new one.
  TValue d;
  // Digits in a text are read as an ordinal, so "2" gives clBlue; other texts are looked up as
  // names.
  ASSERT_TRUE(ToType(Str(u"2"), TypeInfo<TColor>(), d));
  EXPECT_EQ(d.TypeInfo(), TypeInfo<TColor>());
  EXPECT_EQ(d.AsType<TColor>(), TColor::clBlue);
  ASSERT_TRUE(ToType(Str(u"clGreen"), TypeInfo<TColor>(), d));
  EXPECT_EQ(d.AsType<TColor>(), TColor::clGreen);
  // Names are matched without regard to case.
  ASSERT_TRUE(ToType(Str(u"CLGREEN"), TypeInfo<TColor>(), d));
  EXPECT_EQ(d.AsType<TColor>(), TColor::clGreen);
  ASSERT_TRUE(ToType(TValue::From<Integer>(1), TypeInfo<TColor>(), d));
  EXPECT_EQ(d.AsType<TColor>(), TColor::clGreen);
  ASSERT_TRUE(ToType(TValue::From(TColor::clRed), TypeInfo<TColor>(), d));
  EXPECT_EQ(d.AsType<TColor>(), TColor::clRed);

  // A set is read from names separated by commas, here without brackets.
  ASSERT_TRUE(ToType(Str(u"clRed,clBlue"), TypeInfo<TColors>(), d));
  EXPECT_EQ(d.TypeInfo(), TypeInfo<TColors>());
  EXPECT_EQ(d.AsType<TColors>(), (TColors{TColor::clRed, TColor::clBlue}));
  // A number is taken as the bits of the set: 6 = 2 + 4, so bits 1 and 2, clGreen and clBlue.
  ASSERT_TRUE(ToType(TValue::From<Integer>(6), TypeInfo<TColors>(), d));
  EXPECT_EQ(d.AsType<TColors>(), (TColors{TColor::clGreen, TColor::clBlue}));
  ASSERT_TRUE(ToType(TValue::From(TColors{TColor::clGreen}), TypeInfo<TColors>(), d));
  EXPECT_EQ(d.AsType<TColors>(), (TColors{TColor::clGreen}));

  // Nothing outside the type is made.
  for (const TValue& v : {Str(u"clPurple"), Str(u"3"), Str(u"-1"), TValue::From<Integer>(7), Str(u"")}) {
    // The values sit just outside the range 0 to 2 or name no member. An empty text fails too and
    // does not become ordinal 0, unlike blank text converted to an integer.
    SCOPED_TRACE(StringToUtf8(v.ToString()));
    EXPECT_FALSE(ToType(v, TypeInfo<TColor>(), d));
    // A failure clears the target, so the value of an earlier success cannot be mistaken for a
    // result.
    EXPECT_TRUE(d.IsEmpty());
  }
  // One unknown name spoils the whole list, even beside a valid one. The largest valid number is 7
  // = 1 + 2 + 4; 8 is bit 3, which has no member, and -1 sets every bit.
  for (const TValue& v : {Str(u"clRed,clPurple"), TValue::From<Integer>(8), TValue::From<Integer>(-1)}) {
    SCOPED_TRACE(StringToUtf8(v.ToString()));
    EXPECT_FALSE(ToType(v, TypeInfo<TColors>(), d));
  }
  try {
    // With a Boolean as third argument the function returns the value and, when it is true, raises
    // on failure, in place of filling a target.
    ToType(Str(u"clPurple"), TypeInfo<TColor>(), true);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Failed to convert \"clPurple\" to a TColor");
  }
}

TEST(ToType, StandardTypeOfTheKind) {
  TValue d;
  ASSERT_TRUE(ToType(TValue::From<Integer>(-5), TypeInfo<int8_t>(), d));
  EXPECT_EQ(d.TypeInfo(), TypeInfo<int8_t>());
  EXPECT_EQ(d.AsType<int8_t>(), -5);
  // 200 is above 127, the upper limit of int8_t, and is refused, not cut down to 8 bits.
  EXPECT_FALSE(ToType(TValue::From<Integer>(200), TypeInfo<int8_t>(), d));
  EXPECT_TRUE(d.IsEmpty());

  // A distinct type over string receives a WideString (the kind's type).
  ASSERT_TRUE(ToType(TValue::From<Integer>(3), KvXMLStringTypeInfo(), d));
  EXPECT_EQ(d.TypeInfo(), WideStringTypeInfo());
  EXPECT_EQ(d.AsString(), u"3");

  ASSERT_TRUE(ToType(Str(u"2021-03-04"), TypeInfo<TDate>(), d));
  EXPECT_EQ(d.TypeInfo(), TypeInfo<TDate>());
  // The text is put into a Variant unread, so even "x" succeeds.
  ASSERT_TRUE(ToType(Str(u"x"), TypeInfo<Variant>(), d));
  EXPECT_EQ(d.AsType<Variant>().VarType(), varUString);
  ASSERT_TRUE(ToType(TValue::From<Integer>(1), TypeInfo<AnsiString>(), d));
  EXPECT_EQ(d.TypeInfo(), TypeInfo<AnsiString>());

  // Other kinds copy the source.
  TPart* LPart = New<TPart>();
  // A class is no conversion target, so success here only means that the source was passed on: the
  // result is still a string and not a TPart. Callers have to check the type of the result.
  ASSERT_TRUE(ToType(Str(u"keep"), TypeInfo<TPart>(), d));
  EXPECT_EQ(d.AsString(), u"keep");
  LPart->Free();

  // By kind alone; enumerations and sets copy.
  ASSERT_TRUE(ToType(Str(u"7"), rtkWord, d));
  EXPECT_EQ(d.TypeInfo(), TypeInfo<Word>());
  ASSERT_TRUE(ToType(Str(u"clBlue"), rtkEnumeration, d));
  EXPECT_EQ(d.AsString(), u"clBlue");
  EXPECT_FALSE(ToType(Str(u"x"), rtkLongInt, d));
  // A missing type description is an ordinary failure: the call returns false and leaves the
  // target empty.
  EXPECT_FALSE(ToType(Str(u"1"), PTypeInfo(nullptr), d));
  EXPECT_TRUE(d.IsEmpty());
}

TEST(ToType, RaisingAndGenericForms) {
  // Without raising, this form returns a zero of the requested type, whereas the form with a
  // target leaves that empty. A caller cannot tell a failed conversion from a real 0 here.
  TValue v = ToType(Str(u"abc"), TypeInfo<Integer>(), false);
  EXPECT_EQ(v.TypeInfo(), TypeInfo<Integer>());
  EXPECT_EQ(v.AsType<Integer>(), 0);
  try {
    ToType<Integer>(Str(u"abc"));
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Failed to convert \"abc\" to a Integer");
  }
  try {
    ToType(Str(u"abc"), TypeInfo<Cardinal>(), true);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    // The message uses the name of the requested type, Cardinal, while ToLongWord in the matrix
    // above writes LongWord.
    EXPECT_EQ(e.Message(), u"Failed to convert \"abc\" to a Cardinal");
  }

  // Starts at 5 so that the 0 checked afterwards shows that a failed TryToType overwrites the
  // variable. A caller cannot keep its own default in it.
  Integer i = 5;
  EXPECT_FALSE(TryToType<Integer>(Str(u"abc"), i));
  EXPECT_EQ(i, 0);
  EXPECT_EQ(ToType<Integer>(Str(u"12345")), 12345);
  EXPECT_EQ(ToType<bool>(Str(u"yes")), true);
  EXPECT_EQ(ToType<int8_t>(Str(u"-8")), -8);
  EXPECT_EQ(ToType<Int64>(Str(u"12345678901")), 12345678901LL);
  EXPECT_EQ(ToType<UInt64>(TValue::From<Integer>(9)), 9u);
  // 4000000000 lies above 2147483647 but below 2^32, so reading the text through a signed 32-bit
  // number would fail.
  EXPECT_EQ(ToType<Cardinal>(Str(u"4000000000")), 4000000000u);
  // 0.5 is exact in binary, so the comparison needs no tolerance.
  EXPECT_EQ(ToType<float>(Str(u"0.5")), 0.5f);
  EXPECT_EQ(ToType<Extended>(TValue::From<Integer>(2)), 2.0L);
  EXPECT_EQ(ToType<String>(TValue::From(true)), u"True");
  EXPECT_EQ(ToType<AnsiString>(Str(u"a")).Bytes(), "a");
  EXPECT_EQ(ToType<RawByteString>(Str(u"b")).Bytes(), "b");
  EXPECT_EQ(static_cast<double>(ToType<TDateTime>(Str(u"2021-03-04T12:00:00"))), 44259.5);
  EXPECT_EQ(static_cast<double>(ToType<TTime>(TValue::From<double>(0.25))), 0.25);
  try {
    ToType<String>(TValue());
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    // An empty value has no text of its own, so the message shows "(empty)" in its place.
    EXPECT_EQ(e.Message(), u"Failed to convert \"(empty)\" to a string");
  }
}

// ---------------------------------------------------------------------------
// Type descriptions

TEST(RttiTypeHelpers, NamesKindsAndArrayElements) {
  EXPECT_EQ(FullName(TypeInfo<TKvTypeInfo>()), u"uKvTypes.TKvTypeInfo");
  // For an array type the full name is just the name, with no unit and point in front.
  EXPECT_EQ(FullName(TypeInfo<Integer[3]>()), TypeInfo<Integer[3]>()->Name());
  EXPECT_TRUE(IsSimpleType(TypeInfo<Integer>()));
  // Sets count as simple types, records such as TGUID do not.
  EXPECT_TRUE(IsSimpleType(TypeInfo<TColors>()));
  EXPECT_FALSE(IsSimpleType(TypeInfo<TGUID>()));
  EXPECT_EQ(MainTypeKind(TypeInfo<String>()), mtkString);
  EXPECT_EQ(KvTypeInfo(TypeInfo<Word>()), TKvTypes::GetTypeInfo<Word>());

  // Works for arrays of variable and of fixed length, and returns the same description that
  // TKvTypes gives for the element.
  EXPECT_EQ(ArrayElementType(TypeInfo<std::vector<Integer>>()), TKvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(ArrayElementType(TypeInfo<String[2]>()), TKvTypes::GetTypeInfo<String>());
  try {
    ArrayElementType(TypeInfo<TPartRec>());
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The specified type is not an array type");
  }
}

TEST(RttiTypeHelpers, CopyObjectToRecord) {
  TPart* LPart = New<TPart>();
  LPart->FName = u"bolt";
  LPart->FCount = 12;
  // The starting values differ from those of the object, so a field that was written and one that
  // was skipped can be told apart.
  TPartRec LRec{u"old", 3, u"old"};
  KvCopyObjectToRecord(LPart, &LRec, TypeInfo<TPartRec>());
  EXPECT_EQ(LRec.Name, u"bolt");
  EXPECT_EQ(LRec.Count, 3);      // Integer against Int64
  EXPECT_EQ(LRec.Code, u"old");  // inherited
  // A null object is accepted and leaves the record as it was, so Name still holds the text from
  // the first copy.
  KvCopyObjectToRecord(nullptr, &LRec, TypeInfo<TPartRec>());
  EXPECT_EQ(LRec.Name, u"bolt");
  LPart->Free();
}

}  // namespace

// UInt64 reads its whole range from text, plain or in a Variant; a negative
// text never wraps round to a large number. A value that went through a
// Variant (varInt64) comes back whole.
TEST(ToType, UInt64OverItsWholeRange) {
  // 18446744073709551615 is 2^64 - 1 and 9223372036854775808 is 2^63, the first value that a
  // signed 64-bit number cannot hold. In the last row the Variant keeps the largest UInt64 as a
  // varInt64 with all bits set, which is -1 when read as signed; the conversion restores the large
  // number. The text "-1" in a Variant is refused all the same.
  struct {
    TValue Source;
    UInt64 Expected;
  } const good[] = {
      {Str(u"18446744073709551615"), 18446744073709551615ull},
      {Str(u"9223372036854775808"), 9223372036854775808ull},
      {Str(u"9223372036854775807"), 9223372036854775807ull},
      {Str(u"0"), 0},
      {Str(u"-0"), 0},
      {Str(u"+7"), 7},
      {Str(u" "), 0},
      {TValue::FromVariant(Variant(u"18446744073709551615")), 18446744073709551615ull},
      {TValue::FromVariant(Variant(static_cast<UInt64>(18446744073709551615ull))), 18446744073709551615ull},
      {TValue::From<UInt64>(18446744073709551615ull), 18446744073709551615ull},
      {Wrapped(Str(u"12345678901234567890")), 12345678901234567890ull},
      {TValue::FromVariant(ToVariant(TValue::From<UInt64>(18446744073709551615ull), true)), 18446744073709551615ull},
  };
  for (const auto& c : good) {
    EXPECT_EQ(ToUInt64(c.Source, true, 99), c.Expected) << StringToUtf8(c.Source.ToString());
    EXPECT_EQ(ToType<UInt64>(c.Source), c.Expected) << StringToUtf8(c.Source.ToString());
  }
  // These would give plausible numbers if the arithmetic wrapped: 18446744073709551616 is 2^64 and
  // would become 0, and -18446744073709551615 would become 1.
  const TValue bad[] = {Str(u"-1"), Str(u"-18446744073709551615"), Str(u"18446744073709551616"),
                        Str(u"99999999999999999999"), Str(u"1x"), TValue::FromVariant(Variant(u"-1")),
                        TValue::FromVariant(Variant(u"-9223372036854775808"))};
  for (const TValue& v : bad) {
    EXPECT_THROW(ToUInt64(v, true, 99), EConvertError) << StringToUtf8(v.ToString());
    // The default must come back unchanged; a wrapped or partly read number would show here.
    EXPECT_EQ(ToUInt64(v, false, 99), 99u) << StringToUtf8(v.ToString());
    EXPECT_THROW(ToType<UInt64>(v), EConvertError) << StringToUtf8(v.ToString());
  }
}
