/*
 * Pins down the behaviour of Variant: type codes, conversions, arithmetic, comparisons, arrays and
 * interface counting. Most tests are tables whose rows hold a source and the expected result, and
 * one loop runs each table and names the failing row. Errors go through ExpectRaise, which checks
 * the exact class and the message, with CastMsg and OverflowMsg building the two conversion
 * messages. Values are compared as text in many places, so the results also depend on the
 * process-wide FormatSettings, which one test changes and puts back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Turns a string into UTF-8 so that gtest prints it readably in a failure.
std::string U8(const String& S) { return StringToUtf8(S); }

// Runs AFn and checks that it raises exactly class E with AMessage.
template <class E>
void ExpectRaise(const std::function<void()>& AFn, const String& AMessage, const std::string& ACase) {
  // A failure is recorded without ending the test, so a table loop goes on to its next row. ACase
  // is the one clue to which row failed.
  try {
    AFn();
    ADD_FAILURE() << ACase << ": nothing raised";
  } catch (const E& e) {
    // Catching by reference also takes classes derived from E, so the class itself is compared.
    // Without this a subclass would pass for E.
    EXPECT_EQ(e.ClassType(), E::StaticClass()) << ACase << ": raised " << U8(e.ClassName());
    EXPECT_EQ(U8(e.Message()), U8(AMessage)) << ACase;
  } catch (const Exception& e) {
    // Reached for an Exception outside E's branch of the hierarchy. It has to come after the catch
    // of E, because handlers are tried in order and this one would take both.
    ADD_FAILURE() << ACase << ": raised " << U8(e.ClassName()) << " " << U8(e.Message());
  }
}

// For example, CastMsg(u"Null", u"Integer") gives "Could not convert variant of type (Null) into
// type (Integer)". Both arguments are the names that VarTypeAsText gives.
String CastMsg(const char16_t* AFrom, const char16_t* ATo) {
  return String(u"Could not convert variant of type (") + AFrom + u") into type (" + ATo + u")";
}

// Used where the source has a numeric value that the target cannot hold. A source that has no such
// value at all gets CastMsg.
String OverflowMsg(const char16_t* AFrom, const char16_t* ATo) {
  return String(u"Overflow while converting variant of type (") + AFrom + u") into type (" + ATo + u")";
}

// Counts references; deletes itself at zero like a real implementation.
class TCountingIntf final : public IInterface {
 public:
  // The object starts with a count of 0, so whoever first calls _AddRef becomes its owner. The int
  // behind ALive goes up here and down in the destructor, and must outlive the object.
  explicit TCountingIntf(int* ALive) : FLive(ALive) { ++*FLive; }
  HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override {
    // The new count is kept in a local because FRefCount is gone once the object has deleted
    // itself, and the caller still gets a 0.
    int32_t r = --FRefCount;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return FRefCount; }

 protected:
  // Protected, so that outside code can neither delete the object nor put it on the stack. It ends
  // through _Release.
  ~TCountingIntf() { --*FLive; }

 private:
  int32_t FRefCount = 0;
  int* FLive;
};

// Each constructor fixes the type code by the C++ type of its argument and not by the value: 1 as
// int16_t, int or int64_t gives three different codes. Some types share a code: long double is
// stored as Double and TDate as Date.
TEST(RtlVariant, ConstructorsGiveTheirTypeCodes) {
  struct Row {
    Variant V;
    TVarType Type;
    const char16_t* Name;
  };
  // For arrays the code is the element type with the varArray bit added, and the name gets "Array
  // " in front. The name of varLongWord is "Cardinal".
  const Row rows[] = {
      {Variant(), varEmpty, u"Empty"},
      {Variant::Null(), varNull, u"Null"},
      {Variant(int16_t(1)), varSmallint, u"Smallint"},
      {Variant(1), varInteger, u"Integer"},
      {Variant(1.5f), varSingle, u"Single"},
      {Variant(1.5), varDouble, u"Double"},
      {Variant(1.5L), varDouble, u"Double"},
      {Variant(Currency(2)), varCurrency, u"Currency"},
      {Variant(TDateTime(45000.5)), varDate, u"Date"},
      {Variant(TDate(45000)), varDate, u"Date"},
      {Variant::OleStr(u"w"), varOleStr, u"OleStr"},
      {Variant::Dispatch(nullptr), varDispatch, u"Dispatch"},
      {Variant::Error(5), varError, u"Error"},
      {Variant(true), varBoolean, u"Boolean"},
      {Variant(static_cast<IInterface*>(nullptr)), varUnknown, u"Unknown"},
      {Variant(int8_t(1)), varShortInt, u"ShortInt"},
      {Variant(uint8_t(1)), varByte, u"Byte"},
      {Variant(uint16_t(1)), varWord, u"Word"},
      {Variant(uint32_t(1)), varLongWord, u"Cardinal"},
      {Variant(int64_t(1)), varInt64, u"Int64"},
      {Variant(1LL), varInt64, u"Int64"},
      {Variant(uint64_t(1)), varUInt64, u"UInt64"},
      {Variant(1ULL), varUInt64, u"UInt64"},
      {Variant(AnsiString("a")), varString, u"String"},
      {Variant(String(u"s")), varUString, u"UnicodeString"},
      {Variant(u"s"), varUString, u"UnicodeString"},
      {VarArrayCreate({0, 1}, varInteger), varArray | varInteger, u"Array Integer"},
      {VarArrayOf({1, u"a"}), varArray | varVariant, u"Array Variant"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.V.VarType(), r.Type) << U8(r.Name);
    EXPECT_EQ(U8(VarTypeAsText(r.V.VarType())), U8(r.Name));
  }
  EXPECT_EQ(VarTypeAsText(varDecimal), u"Decimal");
  EXPECT_EQ(VarTypeAsText(varVariant), u"Variant");
  EXPECT_EQ(VarTypeAsText(varAny), u"Any");
  // A code without a name prints as "$" and four hex digits, so 0x0F gives $000F.
  EXPECT_EQ(VarTypeAsText(0x0F), u"$000F");
  EXPECT_EQ(VarTypeAsText(varRecord), u"$0024");
}

TEST(RtlVariant, NullIsNotEmptyAndPredicates) {
  // Null and Empty are two different states, and each predicate answers for its own. VarIsClear is
  // true for Empty and for an interface that is nil, but not for Null.
  Variant n = Variant::Null(), e;
  EXPECT_TRUE(VarIsNull(n));
  EXPECT_FALSE(VarIsEmpty(n));
  EXPECT_TRUE(VarIsEmpty(e));
  EXPECT_FALSE(VarIsNull(e));
  EXPECT_TRUE(VarIsClear(e));
  EXPECT_FALSE(VarIsClear(n));
  EXPECT_TRUE(VarIsClear(Variant(static_cast<IInterface*>(nullptr))));

  struct Row {
    Variant V;
    bool Ordinal, Float, Str;
  };
  // Boolean counts as ordinal and Currency as float. A date is neither, so VarIsNumeric, which
  // must equal ordinal or float, is false for it.
  const Row rows[] = {
      {Variant(1), true, false, false},
      {Variant(uint64_t(1)), true, false, false},
      {Variant(true), true, false, false},
      {Variant(1.0), false, true, false},
      {Variant(1.0f), false, true, false},
      {Variant(Currency(1)), false, true, false},
      {Variant(TDateTime(1)), false, false, false},
      {Variant(u"1"), false, false, true},
      {Variant::OleStr(u"1"), false, false, true},
      {Variant(AnsiString("1")), false, false, true},
      {Variant(), false, false, false},
      {Variant::Null(), false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(VarTypeAsText(r.V.VarType())));
    EXPECT_EQ(VarIsOrdinal(r.V), r.Ordinal);
    EXPECT_EQ(VarIsFloat(r.V), r.Float);
    EXPECT_EQ(VarIsNumeric(r.V), r.Ordinal || r.Float);
    EXPECT_EQ(VarIsStr(r.V), r.Str);
  }
}

TEST(RtlVariant, CopyAndMoveKeepValuesApart) {
  Variant a(u"text");
  Variant b = a;
  // The moved-from Variant is defined to be Empty, which the next line relies on when it reads a
  // again.
  Variant c = std::move(a);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(b.AsString(), u"text");
  EXPECT_EQ(c.AsString(), u"text");
  // b changes both value and type here, while c keeps its text: the copies do not share what an
  // assignment can alter.
  b = Variant(7);
  EXPECT_EQ(b.VarType(), varInteger);
  EXPECT_EQ(c.AsString(), u"text");
  Variant& cref = c;
  c = cref;  // self-assignment keeps the value
  EXPECT_EQ(c.AsString(), u"text");
  Variant d(AnsiString("bytes"));
  EXPECT_EQ(d.AsAnsiString().CodePage(), CP_ACP);
  // The code page travels with the bytes. Both bytes decode as UTF-8 into the single character
  // U+00E9; read in another code page they could come out as two.
  Variant u8(UTF8String("\xC3\xA9"));
  EXPECT_EQ(u8.AsAnsiString().CodePage(), CP_UTF8);
  EXPECT_EQ(u8.AsString(), u"\u00E9");
  EXPECT_EQ(Variant::OleStr(u"w").AsString(), u"w");
  EXPECT_EQ(Variant::Error(-2147352572).ErrorCode(), -2147352572);
}

// One row per source value: the result of each conversion, or the message
// of the error it raises (a leading '!' marks an overflow, '?' a cast error).
struct TConvRow {
  // Names the row in failure messages.
  const char* Case;
  Variant V;
  // What follows a mark is the name of the source type as the message shows it: "?Null" in this
  // column expects "Could not convert variant of type (Null) into type (Integer)". The target's
  // name comes from the column.
  const char16_t* Int;
  const char16_t* Int64;
  const char16_t* Dbl;
  const char16_t* Str;
  const char16_t* Bool;
  const char16_t* Curr;
  const char16_t* Date;
};

// Runs every source through every conversion, which makes the cross-type rules visible side by
// side: Empty acts as zero or empty text, Null converts to nothing, and an array, an interface or
// an error code is a cast error everywhere.
TEST(RtlVariant, ConversionMatrix) {
  // Some rows need arithmetic to follow. True is -1, so as a date it is the day before day 0,
  // 12/30/1899. Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Boolean tests for
  // non-zero before any rounding, so 0.1 is True although it converts to the integer 0. The text
  // 9007199254740993 is 2^53 + 1; it reaches Int64 exactly, while Currency, which ends near
  // 922337203685477, overflows.
  const TConvRow rows[] = {
      {"Empty", Variant(), u"0", u"0", u"0", u"", u"False", u"0", u"12/30/1899"},
      {"Null", Variant::Null(), u"?Null", u"?Null", u"?Null", u"?Null", u"?Null", u"?Null", u"?Null"},
      {"True", Variant(true), u"-1", u"-1", u"-1", u"True", u"True", u"-1", u"12/29/1899"},
      {"False", Variant(false), u"0", u"0", u"0", u"False", u"False", u"0", u"12/30/1899"},
      {"Byte", Variant(uint8_t(200)), u"200", u"200", u"200", u"200", u"True", u"200", u"7/18/1900"},
      {"Integer", Variant(-42), u"-42", u"-42", u"-42", u"-42", u"True", u"-42", u"11/18/1899"},
      {"Int64 big", Variant(int64_t(1) << 40), u"!Int64", u"1099511627776", u"1099511627776",
       u"1099511627776", u"True", u"1099511627776", u"!"},
      {"UInt64 max", Variant(UINT64_MAX), u"!UInt64", u"!UInt64", u"1.84467440737096E19", u"18446744073709551615",
       u"True", u"!UInt64", u"!"},
      {"Double half", Variant(2.5), u"2", u"2", u"2.5", u"2.5", u"True", u"2.5", u"1/1/1900 12:00:00 PM"},
      {"Double 3.5", Variant(3.5), u"4", u"4", u"3.5", u"3.5", u"True", u"3.5", u"1/2/1900 12:00:00 PM"},
      {"Double -2.5", Variant(-2.5), u"-2", u"-2", u"-2.5", u"-2.5", u"True", u"-2.5", u"!"},
      {"Double 0.1", Variant(0.1), u"0", u"0", u"0.1", u"0.1", u"True", u"0.1", u"!"},
      {"Double huge", Variant(1e20), u"!Double", u"!Double", u"1E20", u"1E20", u"True", u"!Double", u"!"},
      {"Single", Variant(0.5f), u"0", u"0", u"0.5", u"0.5", u"True", u"0.5", u"!"},
      {"Currency", Variant(Currency::FromScaled(125000)), u"12", u"12", u"12.5", u"12.5", u"True", u"12.5", u"!"},
      {"Date", Variant(TDateTime(45000.5)), u"45000", u"45000", u"45000.5", u"3/15/2023 12:00:00 PM", u"True",
       u"45000.5", u"3/15/2023 12:00:00 PM"},
      {"Text int", Variant(u"123"), u"123", u"123", u"123", u"123", u"True", u"123", u"!"},
      {"Text float", Variant(u"2.5"), u"2", u"2", u"2.5", u"2.5", u"True", u"2.5", u"!"},
      {"Text big int", Variant(u"9007199254740993"), u"!UnicodeString", u"9007199254740993",
       u"9.00719925474099E15", u"9007199254740993", u"True", u"!UnicodeString", u"!"},
      {"Text true", Variant(u"tRUE"), u"?UnicodeString", u"?UnicodeString", u"?UnicodeString", u"tRUE", u"True",
       u"?UnicodeString", u"?UnicodeString"},
      {"Text zero", Variant(u"0"), u"0", u"0", u"0", u"0", u"False", u"0", u"12/30/1899"},
      {"Text junk", Variant(u"12x"), u"?UnicodeString", u"?UnicodeString", u"?UnicodeString", u"12x",
       u"?UnicodeString", u"?UnicodeString", u"?UnicodeString"},
      {"OleStr junk", Variant::OleStr(u"x"), u"?OleStr", u"?OleStr", u"?OleStr", u"x", u"?OleStr", u"?OleStr",
       u"?OleStr"},
      {"AnsiString", Variant(AnsiString("7")), u"7", u"7", u"7", u"7", u"True", u"7", u"!"},
      {"Array", VarArrayOf({1}), u"?Array Variant", u"?Array Variant", u"?Array Variant", u"?Array Variant",
       u"?Array Variant", u"?Array Variant", u"?Array Variant"},
      {"Unknown", Variant(static_cast<IInterface*>(nullptr)), u"?Unknown", u"?Unknown", u"?Unknown", u"?Unknown",
       u"?Unknown", u"?Unknown", u"?Unknown"},
      {"Error", Variant::Error(1), u"?Error", u"?Error", u"?Error", u"?Error", u"?Error", u"?Error", u"?Error"},
  };
  // Field is a pointer to member that picks this column's expectation out of a TConvRow. Target is
  // the type name used in error messages, and Get converts and formats the result as text.
  struct Col {
    const char16_t* TConvRow::*Field;
    const char16_t* Target;
    std::function<String(const Variant&)> Get;
  };
  // The integer, float and date columns are compared in their formatted form, so FloatToStr shows
  // at most 15 significant digits: UINT64_MAX as a Double reads 1.84467440737096E19. The true
  // passed to BoolToStr asks for words instead of numbers.
  const Col cols[] = {
      {&TConvRow::Int, u"Integer", [](const Variant& v) { return IntToStr(v.AsInteger()); }},
      {&TConvRow::Int64, u"Int64", [](const Variant& v) { return IntToStr(v.AsInt64()); }},
      {&TConvRow::Dbl, u"Double", [](const Variant& v) { return FloatToStr(v.AsDouble()); }},
      {&TConvRow::Str, u"UnicodeString", [](const Variant& v) { return v.AsString(); }},
      {&TConvRow::Bool, u"Boolean", [](const Variant& v) { return BoolToStr(v.AsBoolean(), true); }},
      {&TConvRow::Curr, u"Currency", [](const Variant& v) { return CurrToStr(v.AsCurrency()); }},
      {&TConvRow::Date, u"Date", [](const Variant& v) { return DateTimeToStr(v.AsDateTime()); }},
  };
  for (const TConvRow& r : rows) {
    for (const Col& c : cols) {
      String want = r.*(c.Field);
      std::string what = std::string(r.Case) + " -> " + U8(c.Target);
      // Must come before the test for a leading '!', which would otherwise take the lone mark for
      // an overflow with an empty source name.
      if (want == u"!") continue;  // not worth a row: out of the date range or an odd date
      if (!want.empty() && want[0] == u'?') {
        // The + 1 steps over the mark, leaving the bare type name.
        ExpectRaise<EVariantTypeCastError>([&] { c.Get(r.V); }, CastMsg(want.c_str() + 1, c.Target), what);
      } else if (!want.empty() && want[0] == u'!') {
        ExpectRaise<EVariantOverflowError>([&] { c.Get(r.V); }, OverflowMsg(want.c_str() + 1, c.Target), what);
      } else {
        // An unexpected exception is recorded against its row and column, so the rest of the
        // matrix still runs.
        try {
          EXPECT_EQ(U8(c.Get(r.V)), U8(want)) << what;
        } catch (const Exception& e) {
          ADD_FAILURE() << what << ": raised " << U8(e.ClassName()) << " " << U8(e.Message());
        }
      }
    }
  }
}

TEST(RtlVariant, ConversionEdges) {
  // Banker's rounding of text and floats on the way to an integer.
  EXPECT_EQ(Variant(u"0.5").AsInteger(), 0);
  // Together with the line above this shows that ties go to the even neighbour: 0.5 falls to 0 and
  // 1.5 rises to 2. Currency follows the same rule below, with 25000 standing for 2.5 and 35000
  // for 3.5.
  EXPECT_EQ(Variant(u"1.5").AsInteger(), 2);
  EXPECT_EQ(Variant(-0.5).AsInteger(), 0);
  EXPECT_EQ(Variant(Currency::FromScaled(25000)).AsInteger(), 2);
  EXPECT_EQ(Variant(Currency::FromScaled(35000)).AsInteger(), 4);
  // Integer limits exactly.
  EXPECT_EQ(Variant(int64_t(INT32_MAX)).AsInteger(), INT32_MAX);
  // One past the limit, 2147483648, is an error and does not wrap round to a negative number.
  ExpectRaise<EVariantOverflowError>([] { Variant(int64_t(INT32_MAX) + 1).AsInteger(); },
                                     OverflowMsg(u"Int64", u"Integer"), "Int64 past Integer");
  ExpectRaise<EVariantOverflowError>([] { Variant(-1).AsUInt64(); }, OverflowMsg(u"Integer", u"UInt64"),
                                     "negative to UInt64");
  // This number is above INT64_MAX and has more digits than a double keeps, so the text has to be
  // read as an unsigned integer directly.
  EXPECT_EQ(Variant(u"18446744073709551615").AsUInt64(), UINT64_MAX);
  EXPECT_EQ(Variant(INT64_MIN).AsInt64(), INT64_MIN);
  // NaN is a number type without an integer value, and it is reported as an overflow and not as a
  // cast error.
  ExpectRaise<EVariantOverflowError>([] { Variant(std::numeric_limits<double>::quiet_NaN()).AsInteger(); },
                                     OverflowMsg(u"Double", u"Integer"), "NaN to Integer");
  // A double ends near 1.8E308. The text is a well-formed number, hence an overflow and not a cast
  // error.
  ExpectRaise<EVariantOverflowError>([] { Variant(u"1e400").AsDouble(); }, OverflowMsg(u"UnicodeString", u"Double"),
                                     "text past Double");
  // Texts parse with the process-wide settings.
  TFormatSettings LSaved = FormatSettings;
  // The separator is global and works in both directions: it is read when text becomes a number
  // and written when a number becomes text.
  FormatSettings.DecimalSeparator = u',';
  EXPECT_DOUBLE_EQ(Variant(u"1,25").AsDouble(), 1.25);
  EXPECT_EQ(Variant(1.25).AsString(), u"1,25");
  // Has to be restored before the lines below, and before other tests, since they parse and print
  // with a decimal point.
  FormatSettings = LSaved;
  EXPECT_DOUBLE_EQ(Variant(u" 1.25 ").AsDouble(), 1.25);
  EXPECT_EQ(Variant(u"3/15/2023 12:00:00 PM").AsDateTime().Value, 45000.5);
  EXPECT_EQ(Variant(u"false").AsBoolean(), false);
  // Text that is a number is true when it is not zero, just as the number would be.
  EXPECT_EQ(Variant(u"-3").AsBoolean(), true);
  // A Single holds the float nearest to 0.1. Widened to a double and shown with 15 digits, the
  // difference from 0.1 becomes visible.
  EXPECT_EQ(Variant(1.0f / 10).AsString(), u"0.100000001490116");
  // Empty converts to a nil interface, whereas an Integer is refused. The messages call the
  // interface type "Unknown".
  EXPECT_EQ(Variant().AsInterface(), nullptr);
  ExpectRaise<EVariantTypeCastError>([] { Variant(1).AsInterface(); }, CastMsg(u"Integer", u"Unknown"),
                                     "Integer to interface");
  ExpectRaise<EVariantTypeCastError>([] { Variant::Null().AsAnsiString(); }, CastMsg(u"Null", u"String"),
                                     "Null to AnsiString");
  EXPECT_EQ(Variant(42).AsAnsiString().Bytes(), "42");
}

TEST(RtlVariant, VarToStrAndVarAsType) {
  // VarToStr turns Null into an empty string where AsString raises. In VarToStrDef the default
  // replaces Null but not Empty, which still gives an empty string.
  EXPECT_EQ(VarToStr(Variant::Null()), u"");
  EXPECT_EQ(VarToStr(Variant()), u"");
  EXPECT_EQ(VarToStr(Variant(true)), u"True");
  EXPECT_EQ(VarToStrDef(Variant::Null(), u"def"), u"def");
  EXPECT_EQ(VarToStrDef(Variant(), u"def"), u"");
  EXPECT_EQ(VarToStrDef(Variant(5), u"def"), u"5");

  struct Row {
    const char* Case;
    Variant V;
    TVarType Target;
    // Differs from Target where varVariant is asked for: that target accepts the source as it is,
    // so Null stays varNull.
    TVarType Got;
    const char16_t* Text;  // VarToStr of the result
  };
  // The conversion rounds first and checks the range after it: 65535.4 becomes 65535, the highest
  // Word, and is accepted. Empty and Null as targets accept the Integer 3 and drop its value.
  const Row rows[] = {
      {"Integer to Smallint", Variant(300), varSmallint, varSmallint, u"300"},
      {"text to Byte", Variant(u"255"), varByte, varByte, u"255"},
      {"Double to Word", Variant(65535.4), varWord, varWord, u"65535"},
      {"Integer to LongWord", Variant(7), varLongWord, varLongWord, u"7"},
      {"Integer to ShortInt", Variant(-128), varShortInt, varShortInt, u"-128"},
      {"Double to Single", Variant(0.5), varSingle, varSingle, u"0.5"},
      {"Integer to OleStr", Variant(12), varOleStr, varOleStr, u"12"},
      {"Integer to String", Variant(12), varString, varString, u"12"},
      {"Boolean to UString", Variant(false), varUString, varUString, u"False"},
      {"text to Boolean", Variant(u"TRUE"), varBoolean, varBoolean, u"True"},
      {"Integer to Date", Variant(45000), varDate, varDate, u"3/15/2023"},
      {"Integer to Currency", Variant(3), varCurrency, varCurrency, u"3"},
      {"anything to Empty", Variant(3), varEmpty, varEmpty, u""},
      {"anything to Null", Variant(3), varNull, varNull, u""},
      {"Null to Null", Variant::Null(), varNull, varNull, u""},
      {"Null to Variant", Variant::Null(), varVariant, varNull, u""},
      {"same type", Variant(u"s"), varUString, varUString, u"s"},
      {"Empty to Integer", Variant(), varInteger, varInteger, u"0"},
      {"Empty to Unknown", Variant(), varUnknown, varUnknown, u"?"},
  };
  for (const Row& r : rows) {
    Variant got = VarAsType(r.V, r.Target);
    EXPECT_EQ(got.VarType(), r.Got) << r.Case;
    // "?" marks a result without a text form. The interface it stands for is checked after the
    // loop.
    if (String(r.Text) != u"?") {
      EXPECT_EQ(U8(VarToStr(got)), U8(r.Text)) << r.Case;
    }
  }
  EXPECT_EQ(VarAsType(Variant(), varUnknown).AsInterface(), nullptr);

  struct Bad {
    const char* Case;
    Variant V;
    TVarType Target;
    // Chooses the expected class and message: true when the value lies outside the target's range,
    // false when there is no conversion.
    bool Overflow;
    const char16_t* From;
    const char16_t* To;
  };
  // 256 is one past a Byte, and 1e300 lies beyond the largest Single of about 3.4E38. An array is
  // refused both as source and as target here.
  const Bad bad[] = {
      {"Null to UString", Variant::Null(), varUString, false, u"Null", u"UnicodeString"},
      {"Null to Integer", Variant::Null(), varInteger, false, u"Null", u"Integer"},
      {"Integer past Byte", Variant(256), varByte, true, u"Integer", u"Byte"},
      {"negative to Word", Variant(-1), varWord, true, u"Integer", u"Word"},
      {"Double past Single", Variant(1e300), varSingle, true, u"Double", u"Single"},
      {"text to Smallint", Variant(u"a"), varSmallint, false, u"UnicodeString", u"Smallint"},
      {"array to Integer", VarArrayOf({1}), varInteger, false, u"Array Variant", u"Integer"},
      {"Integer to array", Variant(1), varArray | varInteger, false, u"Integer", u"Array Integer"},
      {"Integer to Unknown", Variant(1), varUnknown, false, u"Integer", u"Unknown"},
      {"Integer to Decimal", Variant(1), varDecimal, false, u"Integer", u"Decimal"},
  };
  for (const Bad& b : bad) {
    if (b.Overflow)
      ExpectRaise<EVariantOverflowError>([&] { VarAsType(b.V, b.Target); }, OverflowMsg(b.From, b.To), b.Case);
    else
      ExpectRaise<EVariantTypeCastError>([&] { VarAsType(b.V, b.Target); }, CastMsg(b.From, b.To), b.Case);
  }
  // A code that is no type at all raises a different error from varDecimal above, which has a name
  // but cannot be converted to.
  ExpectRaise<EVariantBadVarTypeError>([] { VarAsType(Variant(1), 0x0F); }, u"Invalid variant type", "type 15");
}

// The result type follows from the operand types and, for integers, from the size of the result.
// It is compared by name and the value by text, so a correct sum in the wrong type fails.
TEST(RtlVariant, ArithmeticResultsAndTypes) {
  struct Row {
    const char* Case;
    // Computed while the table is being built, so an operator that raised would end the test
    // before the first row is compared.
    Variant Got;
    TVarType Type;
    const char16_t* Text;
  };
  // Small integers are added as Integer: the bytes 200 and 100 give 300 without wrapping. A result
  // that does not fit widens, so 65536 * 65536 is the Int64 4294967296, but an Int64 operand keeps
  // the result Int64 even for 3. Division gives a Double, even for 6 / 3. Plus joins two texts,
  // yet with a number on the other side the text is parsed: "1" + 2 is 3. True counts as -1, so
  // True + True is -2. Null wins over everything, including a division by zero.
  const Row rows[] = {
      {"int + int", Variant(2) + Variant(3), varInteger, u"5"},
      {"byte + byte", Variant(uint8_t(200)) + Variant(uint8_t(100)), varInteger, u"300"},
      {"int overflow widens", Variant(INT32_MAX) + Variant(1), varInt64, u"2147483648"},
      {"int * int widens", Variant(65536) * Variant(65536), varInt64, u"4294967296"},
      {"longword - int", Variant(uint32_t(0)) - Variant(1), varInteger, u"-1"},
      {"int64 + int stays int64", Variant(int64_t(1)) + Variant(2), varInt64, u"3"},
      {"uint64 + int", Variant(uint64_t(UINT64_MAX - 1)) + Variant(1), varUInt64, u"18446744073709551615"},
      {"uint64 - larger", Variant(uint64_t(1)) - Variant(2), varInt64, u"-1"},
      {"int + double", Variant(1) + Variant(0.5), varDouble, u"1.5"},
      {"single + single", Variant(0.5f) + Variant(0.25f), varDouble, u"0.75"},
      {"int / int", Variant(7) / Variant(2), varDouble, u"3.5"},
      {"int / int exact", Variant(6) / Variant(3), varDouble, u"2"},
      {"currency + int", Variant(Currency::FromScaled(15000)) + Variant(2), varCurrency, u"3.5"},
      {"currency * currency", Variant(Currency::FromScaled(15000)) * Variant(Currency::FromScaled(15000)),
       varCurrency, u"2.25"},
      {"currency * int", Variant(Currency::FromScaled(1)) * Variant(3), varCurrency, u"0.0003"},
      {"currency / int", Variant(Currency(3)) / Variant(2), varDouble, u"1.5"},
      {"currency + double", Variant(Currency(1)) + Variant(0.5), varDouble, u"1.5"},
      {"date + int", Variant(TDateTime(45000.5)) + Variant(1), varDate, u"3/16/2023 12:00:00 PM"},
      {"date - double", Variant(TDateTime(45000.5)) - Variant(0.5), varDate, u"3/15/2023"},
      {"date - date", Variant(TDateTime(45001)) - Variant(TDateTime(45000)), varDouble, u"1"},
      {"text + text", Variant(u"ab") + Variant(u"cd"), varUString, u"abcd"},
      {"olestr + olestr", Variant::OleStr(u"a") + Variant::OleStr(u"b"), varOleStr, u"ab"},
      {"ansi + ansi", Variant(AnsiString("a")) + Variant(AnsiString("b")), varString, u"ab"},
      {"text + empty", Variant(u"ab") + Variant(), varUString, u"ab"},
      {"text + int", Variant(u"1") + Variant(2), varDouble, u"3"},
      {"text - text", Variant(u"5") - Variant(u"1.5"), varDouble, u"3.5"},
      {"text * double", Variant(u"2") * Variant(1.5), varDouble, u"3"},
      {"empty + int", Variant() + Variant(4), varInteger, u"4"},
      {"empty + empty", Variant() + Variant(), varInteger, u"0"},
      {"empty - double", Variant() - Variant(1.5), varDouble, u"-1.5"},
      {"bool + bool", Variant(true) + Variant(true), varInteger, u"-2"},
      {"bool * int", Variant(true) * Variant(3), varInteger, u"-3"},
      {"null + int", Variant::Null() + Variant(1), varNull, u""},
      {"text + null", Variant(u"a") + Variant::Null(), varNull, u""},
      {"null / zero", Variant::Null() / Variant(0), varNull, u""},
      {"-int", -Variant(5), varInteger, u"-5"},
      {"-minint widens", -Variant(INT32_MIN), varInt64, u"2147483648"},
      {"-byte", -Variant(uint8_t(5)), varInteger, u"-5"},
      {"-double", -Variant(2.5), varDouble, u"-2.5"},
      {"-currency", -Variant(Currency(2)), varCurrency, u"-2"},
      {"-text", -Variant(u"2.5"), varDouble, u"-2.5"},
      {"-null", -Variant::Null(), varNull, u""},
      {"-empty", -Variant(), varInteger, u"0"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(U8(VarTypeAsText(r.Got.VarType())), U8(VarTypeAsText(r.Type))) << r.Case;
    EXPECT_EQ(U8(VarToStr(r.Got)), U8(r.Text)) << r.Case;
  }
  // The compound form changes acc itself.
  Variant acc(1);
  acc += Variant(2);
  EXPECT_EQ(acc.AsInteger(), 3);
}

TEST(RtlVariant, ArithmeticErrors) {
  // Operands are divided as floating point, hence the float messages for integers. Empty counts as
  // 0 and so divides like it.
  ExpectRaise<EZeroDivide>([] { Variant(1) / Variant(0); }, u"Floating point division by zero", "1 / 0");
  ExpectRaise<EZeroDivide>([] { Variant(1.5) / Variant(); }, u"Floating point division by zero", "1.5 / Empty");
  // Zero over zero has no defined value and gets its own class, apart from a non-zero number over
  // zero.
  ExpectRaise<EInvalidOp>([] { Variant(0) / Variant(0.0); }, u"Invalid floating point operation", "0 / 0");
  ExpectRaise<EOverflow>([] { Variant(1e308) * Variant(10); }, u"Floating point overflow", "double overflow");
  // Int64 is where widening ends: the sum is not moved on to UInt64 or Double. The negation of
  // INT64_MIN is 2^63, one past INT64_MAX, and fails in the same way.
  ExpectRaise<EVariantOverflowError>([] { Variant(INT64_MAX) + Variant(1); }, u"Arithmetic overflow",
                                     "Int64 overflow");
  ExpectRaise<EVariantOverflowError>([] { -Variant(INT64_MIN); }, u"Arithmetic overflow", "-MinInt64");
  // INT64_MAX scaled units are the largest Currency, so adding 1, which is 10000 units, passes the
  // end.
  ExpectRaise<EVariantOverflowError>([] { Variant(Currency::FromScaled(INT64_MAX)) + Variant(1); },
                                     u"Arithmetic overflow", "Currency overflow");
  ExpectRaise<EVariantTypeCastError>([] { Variant(u"x") + Variant(1); }, CastMsg(u"UnicodeString", u"Double"),
                                     "junk text + 1");
  // Plus joins two texts, but the other operators need numbers, so "x" is parsed here and fails.
  ExpectRaise<EVariantTypeCastError>([] { Variant(u"x") * Variant(u"2"); }, CastMsg(u"UnicodeString", u"Double"),
                                     "junk text * text");
  const char* cases[] = {"array", "unknown", "error"};
  const Variant odd[] = {VarArrayOf({1}), Variant(static_cast<IInterface*>(nullptr)), Variant::Error(1)};
  // Each of these is tried on the left, on the right and under unary minus. With text on the left,
  // plus does not fall back to joining.
  for (size_t i = 0; i < std::size(odd); ++i) {
    ExpectRaise<EVariantInvalidOpError>([&] { odd[i] + Variant(1); }, u"Invalid variant operation", cases[i]);
    ExpectRaise<EVariantInvalidOpError>([&] { Variant(u"a") + odd[i]; }, u"Invalid variant operation", cases[i]);
    ExpectRaise<EVariantInvalidOpError>([&] { -odd[i]; }, u"Invalid variant operation", cases[i]);
  }
}

TEST(RtlVariant, Comparisons) {
  using R = TVariantRelationship;
  // 2^53 + 1. Converted to a double it rounds to 2^53, which makes it a test for comparisons that
  // lose the last digit.
  const int64_t big = (int64_t(1) << 53) + 1;  // not representable as a double
  struct Row {
    const char* Case;
    Variant A, B;
    R Rel;
  };
  // Null equals Null and is below everything else, Empty included. Empty takes the zero of the
  // other side: 0, an empty text or False. An integer is compared with a double exactly, so big is
  // greater than double(big). True is below False because it is -1. Text against a number compares
  // as numbers, so "10" is above 9, though as text it would be below. Texts compare by UTF-16
  // unit: U+FFFF is above U+1F600, whose first unit is 0xD83D.
  const Row rows[] = {
      {"null null", Variant::Null(), Variant::Null(), R::vrEqual},
      {"null int", Variant::Null(), Variant(0), R::vrLessThan},
      {"empty null", Variant(), Variant::Null(), R::vrGreaterThan},
      {"null text", Variant::Null(), Variant(u""), R::vrLessThan},
      {"empty empty", Variant(), Variant(), R::vrEqual},
      {"empty 0", Variant(), Variant(0), R::vrEqual},
      {"empty 0.0", Variant(), Variant(0.0), R::vrEqual},
      {"empty text", Variant(), Variant(u""), R::vrEqual},
      {"empty false", Variant(), Variant(false), R::vrEqual},
      {"empty 1", Variant(), Variant(1), R::vrLessThan},
      {"empty a", Variant(), Variant(u"a"), R::vrLessThan},
      {"int double", Variant(2), Variant(2.0), R::vrEqual},
      {"byte int64", Variant(uint8_t(255)), Variant(int64_t(255)), R::vrEqual},
      {"int64 uint64 max", Variant(INT64_MAX), Variant(UINT64_MAX), R::vrLessThan},
      {"neg int64 uint64", Variant(int64_t(-1)), Variant(uint64_t(0)), R::vrLessThan},
      {"uint64 max self", Variant(UINT64_MAX), Variant(UINT64_MAX), R::vrEqual},
      {"int64 vs its double", Variant(big), Variant(double(big)), R::vrGreaterThan},
      {"double vs int64", Variant(double(big)), Variant(big), R::vrLessThan},
      {"uint64 max vs 2^64", Variant(UINT64_MAX), Variant(18446744073709551616.0), R::vrLessThan},
      {"int frac", Variant(2), Variant(2.5), R::vrLessThan},
      {"neg frac", Variant(-3), Variant(-2.5), R::vrLessThan},
      {"currency int", Variant(Currency(3)), Variant(3), R::vrEqual},
      {"currency frac", Variant(Currency::FromScaled(30001)), Variant(3), R::vrGreaterThan},
      {"currency double", Variant(Currency::FromScaled(25000)), Variant(2.5), R::vrEqual},
      {"date double", Variant(TDateTime(45000.5)), Variant(45000.5), R::vrEqual},
      {"true -1", Variant(true), Variant(-1), R::vrEqual},
      {"true false", Variant(true), Variant(false), R::vrLessThan},
      {"text text", Variant(u"a"), Variant(u"b"), R::vrLessThan},
      {"case matters", Variant(u"a"), Variant(u"A"), R::vrGreaterThan},
      {"ordinal units", Variant(u"\uFFFF"), Variant(u"\U0001F600"), R::vrGreaterThan},
      {"prefix", Variant(u"ab"), Variant(u"abc"), R::vrLessThan},
      {"olestr ustring", Variant::OleStr(u"x"), Variant(u"x"), R::vrEqual},
      {"ansi ustring", Variant(AnsiString("x")), Variant(u"x"), R::vrEqual},
      {"text int", Variant(u"10"), Variant(9), R::vrGreaterThan},
      {"text big int", Variant(u"9007199254740993"), Variant(big), R::vrEqual},
      {"text double", Variant(u"2.5"), Variant(2.5), R::vrEqual},
      {"text bool", Variant(u"True"), Variant(true), R::vrEqual},
      {"nan", Variant(std::numeric_limits<double>::quiet_NaN()), Variant(1.0), R::vrNotEqual},
  };
  for (const Row& r : rows) {
    // The relation and all six operators must agree. For vrNotEqual, the NaN row, this means that
    // != is true and the other five are false.
    EXPECT_EQ(int(VarCompareValue(r.A, r.B)), int(r.Rel)) << r.Case;
    EXPECT_EQ(r.A == r.B, r.Rel == R::vrEqual) << r.Case;
    EXPECT_EQ(r.A < r.B, r.Rel == R::vrLessThan) << r.Case;
    EXPECT_EQ(r.A > r.B, r.Rel == R::vrGreaterThan) << r.Case;
    EXPECT_EQ(r.A <= r.B, r.Rel == R::vrLessThan || r.Rel == R::vrEqual) << r.Case;
    EXPECT_EQ(r.A >= r.B, r.Rel == R::vrGreaterThan || r.Rel == R::vrEqual) << r.Case;
    EXPECT_EQ(r.A != r.B, r.Rel != R::vrEqual) << r.Case;
    // Swapping the operands turns less into greater and back, while equal and not-equal stay as
    // they are.
    R back = r.Rel == R::vrLessThan ? R::vrGreaterThan : r.Rel == R::vrGreaterThan ? R::vrLessThan
                                                                                   : r.Rel;
    EXPECT_EQ(int(VarCompareValue(r.B, r.A)), int(back)) << r.Case << " (swapped)";
  }

  EXPECT_TRUE(VarSameValue(Variant::Null(), Variant::Null()));
  EXPECT_TRUE(VarSameValue(Variant(), Variant()));
  // VarSameValue keeps Empty apart from Null and from 0, although the == operator treats Empty and
  // 0 as equal. Different number types still match by value.
  EXPECT_FALSE(VarSameValue(Variant(), Variant::Null()));
  EXPECT_FALSE(VarSameValue(Variant(), Variant(0)));
  EXPECT_TRUE(VarSameValue(Variant(1), Variant(1.0)));
  EXPECT_FALSE(VarSameValue(Variant(u"a"), Variant(u"A")));

  // A comparison can raise: the text has to be parsed to meet a number, and "x" is none. Arrays do
  // not compare at all, not even with each other.
  ExpectRaise<EVariantTypeCastError>([] { (void)(Variant(u"x") == Variant(1)); },
                                     CastMsg(u"UnicodeString", u"Double"), "junk text vs number");
  ExpectRaise<EVariantInvalidOpError>([] { (void)(VarArrayOf({1}) == VarArrayOf({1})); },
                                      u"Invalid variant operation", "array == array");
  ExpectRaise<EVariantInvalidOpError>([] { (void)(VarArrayOf({1}) < Variant(1)); }, u"Invalid variant operation",
                                      "array < int");
}

TEST(RtlVariant, ArraysBoundsAndElements) {
  // Bounds come in pairs of low and high, one pair for each dimension: 1 to 3 and -1 to 0, so 3 *
  // 2 = 6 elements. Dimensions are numbered from 1 in the bound functions.
  Variant a = VarArrayCreate({1, 3, -1, 0}, varInteger);
  EXPECT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(VarArrayLowBound(a, 2), -1);
  EXPECT_EQ(VarArrayHighBound(a, 2), 0);
  EXPECT_EQ(a.GetElement({2, -1}).VarType(), varInteger);
  EXPECT_EQ(a.GetElement({2, -1}).AsInteger(), 0);
  a.SetElement({3, 0}, Variant(u"42"));  // converted to the element type
  EXPECT_EQ(a.GetElement({3, 0}).VarType(), varInteger);
  EXPECT_EQ(a.GetElement({3, 0}).AsInteger(), 42);
  // Element {3, 0} lies two rows down and one place in: (3 - 1) * 2 + (0 - -1) = 5.
  EXPECT_EQ(a.ArrayData()->Elements[5].AsInteger(), 42);  // row-major, last index fastest

  // Zero values per element type.
  struct Zero {
    // Element type of the array, whose untouched element has to carry that type and print as Text.
    TVarType Type;
    const char16_t* Text;
  };
  const Zero zeros[] = {{varVariant, u""}, {varSmallint, u"0"}, {varDouble, u"0"}, {varCurrency, u"0"}, {varDate, u"12/30/1899"}, {varBoolean, u"False"}, {varOleStr, u""}, {varUString, u""}, {varString, u""}, {varByte, u"0"}, {varUInt64, u"0"}};
  for (const Zero& z : zeros) {
    Variant v = VarArrayCreate({0, 0}, z.Type);
    // An array of Variant has no typed zero, so its elements begin as Empty.
    TVarType want = z.Type == varVariant ? varEmpty : z.Type;
    EXPECT_EQ(v[0].VarType(), want) << U8(VarTypeAsText(z.Type));
    EXPECT_EQ(U8(VarToStr(v[0])), U8(z.Text)) << U8(VarTypeAsText(z.Type));
  }

  // A high bound one below the low bound makes an array without elements. Anything lower is an
  // error, as ArrayErrors shows with 5 and 3.
  Variant empty = VarArrayCreate({0, -1}, varVariant);
  EXPECT_EQ(VarArrayHighBound(empty, 1), -1);
  EXPECT_EQ(VarArrayOf({}).ArrayHighBound(1), -1);

  // The array's element type is Variant, so each element keeps the type it was given. The low
  // bound is 0.
  Variant of = VarArrayOf({1, u"two", 3.5, Variant::Null()});
  EXPECT_EQ(VarArrayLowBound(of, 1), 0);
  EXPECT_EQ(VarArrayHighBound(of, 1), 3);
  EXPECT_EQ(of[1].AsString(), u"two");
  EXPECT_EQ(of[2].VarType(), varDouble);
  EXPECT_TRUE(of[3].IsNull());
  // Zero dimensions is the answer for a value that is no array; asking such a value for a bound
  // raises.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
}

TEST(RtlVariant, ArraysCopyOnWrite) {
  Variant a = VarArrayOf({1, 2});
  Variant b = a;
  // Copies share their elements until one is written, and the writer then works on its own.
  // Writing through b must therefore leave a at 1, and the write to a afterwards must not reach b.
  b.SetElement({0}, Variant(10));
  EXPECT_EQ(a[0].AsInteger(), 1);
  EXPECT_EQ(b[0].AsInteger(), 10);
  a.SetElement({1}, Variant(20));
  EXPECT_EQ(b[1].AsInteger(), 2);
  EXPECT_EQ(a[1].AsInteger(), 20);

  // An array stored into itself keeps its former contents.
  Variant self = VarArrayOf({1, 2});
  // The array is source and target at once. The stored value has to be the array as it was, {1,
  // 2}, or the array would contain itself without end.
  self.SetElement({0}, self);
  EXPECT_TRUE(self[0].IsArray());
  EXPECT_EQ(self[0][0].AsInteger(), 1);
  EXPECT_EQ(self[1].AsInteger(), 2);

  // Taking an element out of an array into the array's own Variant.
  Variant nest = VarArrayOf({VarArrayOf({7})});
  // The assignment lets go of the array that the new value comes from. The element has to be
  // secured before the old contents are released, or it would vanish with them.
  nest = nest[0];
  EXPECT_EQ(nest[0].AsInteger(), 7);
  nest = nest[0];
  EXPECT_EQ(nest.AsInteger(), 7);

  // Nested arrays are values too.
  Variant outer = VarArrayOf({VarArrayOf({1})});
  Variant copy = outer;
  // Taking an element out gives a separate value: the write to inner reaches copy when it is
  // stored back by SetElement, and it never reaches outer.
  Variant inner = copy[0];
  inner.SetElement({0}, Variant(9));
  copy.SetElement({0}, inner);
  EXPECT_EQ(outer[0][0].AsInteger(), 1);
  EXPECT_EQ(copy[0][0].AsInteger(), 9);
}

TEST(RtlVariant, ArrayErrors) {
  // First index 0 to 2, second index 5 to 6. Each case below leaves one of these ranges, at one
  // end or both.
  Variant a = VarArrayCreate({0, 2, 5, 6}, varInteger);
  const char* names[] = {"low", "high", "second low", "second high", "both"};
  const std::function<void()> bad[] = {
      [&] { a.GetElement({-1, 5}); },
      [&] { a.GetElement({3, 5}); },
      [&] { a.GetElement({0, 4}); },
      [&] { a.SetElement({0, 7}, Variant(1)); },
      [&] { a.GetElement({INT32_MIN, INT32_MAX}); },
  };
  // The case with INT32_MIN and INT32_MAX would give an element offset far outside 32 bits, so
  // each index has to be checked against its bounds and not just the resulting offset.
  for (size_t i = 0; i < std::size(bad); ++i)
    ExpectRaise<EVariantBadIndexError>(bad[i], u"Variant or safe array index out of bounds", names[i]);
  ExpectRaise<EVariantBadIndexError>([&] { a.ArrayLowBound(3); }, u"Variant or safe array index out of bounds",
                                     "dimension 3");
  // A wrong number of indices is an invalid argument, apart from an index that is out of bounds.
  // Using a scalar as an array is the same kind of error.
  ExpectRaise<EVariantInvalidArgError>([&] { a.GetElement({0}); }, u"Invalid argument", "too few indices");
  Variant scalar(1);
  ExpectRaise<EVariantInvalidArgError>([&] { scalar.ArrayLowBound(1); }, u"Invalid argument", "low of scalar");
  ExpectRaise<EVariantInvalidArgError>([&] { scalar.ArrayHighBound(1); }, u"Invalid argument", "high of scalar");
  ExpectRaise<EVariantInvalidArgError>([&] { (void)scalar[0]; }, u"Invalid argument", "element of scalar");
  // Creation fails as a whole for an unpaired bound, for a high bound more than one below the low,
  // and for an element type that cannot be stored, such as Null.
  ExpectRaise<EVariantArrayCreateError>([] { VarArrayCreate({0, 1, 2}, varInteger); },
                                        u"Error creating variant or safe array", "odd bounds");
  ExpectRaise<EVariantArrayCreateError>([] { VarArrayCreate({5, 3}, varInteger); },
                                        u"Error creating variant or safe array", "high below low");
  ExpectRaise<EVariantArrayCreateError>([] { VarArrayCreate({0, 1}, varNull); },
                                        u"Error creating variant or safe array", "Null elements");
  // Each dimension has INT32_MAX elements, so the product is about 4.6E18. The size must be
  // refused instead of wrapping to a small number.
  ExpectRaise<EVariantArrayCreateError>([] { VarArrayCreate({0, INT32_MAX - 1, 0, INT32_MAX - 1}, varByte); },
                                        u"Error creating variant or safe array", "too large");
  ExpectRaise<EVariantTypeCastError>([&] { a.SetElement({0, 5}, Variant(u"x")); },
                                     CastMsg(u"UnicodeString", u"Integer"), "element conversion");
  EXPECT_EQ(a.GetElement({0, 5}).AsInteger(), 0);  // the failed store left it alone
}

// Follows the reference count through each kind of copy. The numbers in the comparisons are the
// sum of the test's own reference and those of the Variants and array elements alive at that
// point.
TEST(RtlVariant, InterfacesAreCounted) {
  int live = 0;
  auto* obj = new TCountingIntf(&live);
  // Keeps the object alive past the block below, where the count is read once all Variants are
  // gone.
  obj->_AddRef();  // our own reference
  {
    Variant a(obj);
    EXPECT_EQ(obj->RefCount(), 2);
    Variant b = a;
    EXPECT_EQ(obj->RefCount(), 3);
    // Moving hands over b's reference, so the count does not change and b holds nothing.
    Variant c = std::move(b);
    EXPECT_EQ(obj->RefCount(), 3);
    EXPECT_EQ(c.AsInterface(), obj);
    // Overwriting with a number gives the reference back, leaving the test's own and a's.
    c = Variant(1);
    EXPECT_EQ(obj->RefCount(), 2);
    // With a as its own source, the count must come out the same and the object must not be
    // released in between.
    Variant& aref = a;
    a = aref;
    EXPECT_EQ(obj->RefCount(), 2);
    Variant d = Variant::Dispatch(obj);
    EXPECT_EQ(d.VarType(), varDispatch);
    EXPECT_EQ(obj->RefCount(), 3);
    // Each array element takes a reference of its own: the test, a and d hold three, and the two
    // elements make five.
    Variant arr = VarArrayOf({a, d});
    EXPECT_EQ(obj->RefCount(), 5);
    Variant arr2 = arr;  // shares the elements until written
    EXPECT_EQ(obj->RefCount(), 5);
    // The first write separates arr2: two more elements bring the count to 7, and replacing
    // element 0 by Empty takes it to 6.
    arr2.SetElement({0}, Variant());
    EXPECT_EQ(obj->RefCount(), 6);  // the copy took its own elements, then dropped one
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(obj->RefCount(), 5);
    EXPECT_FALSE(VarIsClear(d));
  }
  // Leaving the block releases d, the two elements of arr and the one left in arr2, four in all,
  // so 5 goes down to 1.
  EXPECT_EQ(obj->RefCount(), 1);
  obj->_Release();
  EXPECT_EQ(live, 0);

  // The last reference held by a Variant frees the object.
  {
    // The object starts at 0 and the Variant takes it to 1, so v is the sole owner and its
    // destruction at the end of the block deletes the object. live then shows that the destructor
    // ran.
    Variant v(static_cast<IInterface*>(new TCountingIntf(&live)));
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
