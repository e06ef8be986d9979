// Variants read as one type: the strict and the lenient family over every
// Variant kind, Boolean and float text, and IsDesigning.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

// Restores the process-wide format settings after a test changes them.
class SettingsGuard {
 public:
  // The whole settings record is copied here and put back by the destructor, so a test that leaves
  // early through a failed assertion or an exception still restores it.
  SettingsGuard() : FSaved(FormatSettings) {}
  ~SettingsGuard() { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

// Each routine's result as text, the default being 7 (or "dflt") so that a
// default answer shows; "!Class: message" for an exception.
using TRoutine = std::function<String(const Variant&)>;

// Brings Single, Double and Extended results to one text form, so that one table can hold the
// expectations for all float widths as well as for dates.
String F(Extended AValue) { return FloatToStr(AValue); }

// Built on the first call and shared afterwards. The tables look routines up by name with at(), so
// a misspelled name throws std::out_of_range instead of quietly adding an empty entry. Bool gets
// true as its default, which makes an empty Variant answer "True" and tells it apart from a value
// that was read as false. IsEmpty, ArrayCount and NullableBool take no default.
const std::map<std::string, TRoutine>& Routines() {
  static const std::map<std::string, TRoutine> r = {
      {"IsEmpty", [](const Variant& v) { return BoolToStr(KvVarIsEmpty(v), true); }},
      {"Shortint", [](const Variant& v) { return IntToStr(KvVarShortint(v, 7)); }},
      {"Smallint", [](const Variant& v) { return IntToStr(KvVarSmallint(v, 7)); }},
      {"LongInt", [](const Variant& v) { return IntToStr(KvVarLongInt(v, 7)); }},
      {"Int", [](const Variant& v) { return IntToStr(KvVarInt(v, 7)); }},
      {"Int64", [](const Variant& v) { return IntToStr(KvVarInt64(v, 7)); }},
      {"Byte", [](const Variant& v) { return IntToStr(KvVarByte(v, 7)); }},
      {"Word", [](const Variant& v) { return IntToStr(KvVarWord(v, 7)); }},
      {"Longword", [](const Variant& v) { return IntToStr(KvVarLongword(v, 7)); }},
      {"Single", [](const Variant& v) { return F(KvVarSingle(v, 7)); }},
      {"Double", [](const Variant& v) { return F(KvVarDouble(v, 7)); }},
      {"Extended", [](const Variant& v) { return F(KvVarExtended(v, 7)); }},
      {"Date", [](const Variant& v) { return F(KvVarDate(v, TDateTime(7))); }},
      {"Str", [](const Variant& v) { return KvVarStr(v, u"dflt"); }},
      {"StrA", [](const Variant& v) { return TKvEncoding::ConvertA(KvVarStrA(v, AnsiString("dflt"))); }},
      {"StrW", [](const Variant& v) { return KvVarStrW(v, u"dflt"); }},
      {"Bool", [](const Variant& v) { return BoolToStr(KvVarBool(v, true), true); }},
      {"ArrayCount", [](const Variant& v) { return IntToStr(KvVarArrayCount(v)); }},
      {"NullableBool", [](const Variant& v) { return IntToStr(int(KvNullableBool(v))); }},
  };
  return r;
}

// Lenient routines run twice: without the raise flag and with it.
String Lenient(const std::string& AName, const Variant& v, bool ARaise) {
  // ToBool gets false as its default here, the opposite of the strict Bool entry. A refused value
  // such as 1.0 therefore shows as "False" in the quiet run, and a "True" in that column can only
  // come from a real conversion.
  static const std::map<std::string, std::function<String(const Variant&, bool)>> r = {
      {"ToShortint", [](const Variant& v, bool e) { return IntToStr(KvVarToShortint(v, 7, e)); }},
      {"ToSmallint", [](const Variant& v, bool e) { return IntToStr(KvVarToSmallint(v, 7, e)); }},
      {"ToLongInt", [](const Variant& v, bool e) { return IntToStr(KvVarToLongInt(v, 7, e)); }},
      {"ToInt", [](const Variant& v, bool e) { return IntToStr(KvVarToInt(v, 7, e)); }},
      {"ToInt64", [](const Variant& v, bool e) { return IntToStr(KvVarToInt64(v, 7, e)); }},
      {"ToByte", [](const Variant& v, bool e) { return IntToStr(KvVarToByte(v, 7, e)); }},
      {"ToWord", [](const Variant& v, bool e) { return IntToStr(KvVarToWord(v, 7, e)); }},
      {"ToLongword", [](const Variant& v, bool e) { return IntToStr(KvVarToLongword(v, 7, e)); }},
      {"ToSingle", [](const Variant& v, bool e) { return F(KvVarToSingle(v, 7, e)); }},
      {"ToDouble", [](const Variant& v, bool e) { return F(KvVarToDouble(v, 7, e)); }},
      {"ToExtended", [](const Variant& v, bool e) { return F(KvVarToExtended(v, 7, e)); }},
      {"ToDate", [](const Variant& v, bool e) { return F(KvVarToDate(v, TDateTime(7), e)); }},
      {"ToStr", [](const Variant& v, bool e) { return KvVarToStr(v, u"dflt", e); }},
      {"ToAStr", [](const Variant& v, bool e) { return TKvEncoding::ConvertA(KvVarToAStr(v, AnsiString("dflt"), e)); }},
      {"ToWStr", [](const Variant& v, bool e) { return KvVarToWStr(v, u"dflt", e); }},
      {"ToBool", [](const Variant& v, bool e) { return BoolToStr(KvVarToBool(v, false, e), true); }},
  };
  return r.at(AName)(v, ARaise);
}

std::string Outcome(const std::function<String()>& ACall) {
  try {
    return StringToUtf8(ACall());
  } catch (const Exception& e) {
    return "!" + StringToUtf8(e.ClassName()) + ": " + StringToUtf8(e.Message());
  }
}

// The bounds come in pairs, so this is a 2 by 2 array with indexes 0 and 1 in both dimensions. It
// is the input for the rule that only one-dimensional arrays turn into text.
Variant Array2D() {
  Variant a = VarArrayCreate({0, 1, 0, 1}, varVariant);
  a.SetElement({0, 0}, Variant(1));
  return a;
}

// Expect holds what Outcome returns: the value as UTF-8 text, or "!Class: message".
struct StrictCase {
  const char* Routine;
  Variant Value;
  const char* Expect;
};

// The two columns agree when the conversion succeeds, and also for empty and Null: those give the
// default even with the raise flag set. They differ where a value is present but cannot be
// converted.
struct LenientCase {
  const char* Routine;
  Variant Value;
  const char* Quiet;    // without the raise flag
  const char* Raising;  // with it
};

}  // namespace

// The strict routines go by the kind stored in the Variant and parse no text into numbers or
// dates: "5" is refused by Int, "2021-03-04" by Date. Empty and Null give the default instead of
// an exception. Kinds are matched narrowly, so Double refuses a Currency of 1 and Extended refuses
// a date, although both would fit. Smallint takes the 32-bit 1234 but refuses 40000, which is out
// of its range.
TEST(KvVariantRoutines, StrictFamilyByKind) {
  // Kinds of equal width are reinterpreted rather than checked. The byte 200 read as Shortint is
  // 200 - 256 = -56, the word 65535 as Smallint is -1, and the integer -1 as Longword is
  // 4294967295. IsEmpty counts zero, blank text, a zero date and an array without elements as
  // empty, but not the Boolean false. ArrayCount looks at the first dimension only: bounds 0 to 4
  // by 0 to 1 give 4 - 0 + 1 = 5. NullableBool answers 1 for true, 2 for false and 0 for anything
  // that is not a Boolean, the number 1 included.
  const StrictCase cases[] = {
      // Emptiness by main kind.
      {"IsEmpty", Variant(0), "True"},
      {"IsEmpty", Variant(0.0), "True"},
      {"IsEmpty", Variant(u"  \t "), "True"},
      {"IsEmpty", VarArrayCreate({0, -1}, varVariant), "True"},
      {"IsEmpty", Variant(), "True"},
      {"IsEmpty", Variant::Null(), "True"},
      {"IsEmpty", Variant(false), "False"},
      {"IsEmpty", Variant(TDateTime(0)), "True"},
      {"IsEmpty", Variant(u" x"), "False"},
      {"IsEmpty", VarArrayOf({Variant(1)}), "False"},
      // Narrowing keeps the low bits.
      {"Shortint", Variant(uint8_t(200)), "-56"},
      {"Shortint", Variant(int8_t(-5)), "-5"},
      {"Shortint", Variant(int16_t(5)), "!EConvertError: The given value is not a valid shortint value!"},
      {"Shortint", Variant(), "7"},
      {"Shortint", Variant::Null(), "7"},
      {"Byte", Variant(int8_t(-1)), "255"},
      {"Byte", Variant(u"1"), "!EConvertError: The given value is not a valid byte value!"},
      {"Smallint", Variant(40000), "!EConvertError: The given value is not a valid smallint value!"},
      {"Smallint", Variant(-40000), "!EConvertError: The given value is not a valid smallint value!"},
      {"Smallint", Variant(1234), "1234"},
      {"Smallint", Variant(uint16_t(65535)), "-1"},
      {"Smallint", Variant(1.0), "!EConvertError: The given value is not a valid smallint value!"},
      {"Word", Variant(int16_t(-2)), "65534"},
      {"Word", Variant(5), "!EConvertError: The given value is not a valid word value!"},
      {"LongInt", Variant(int64_t(5)), "!EConvertError: The given value is not a valid longword value!"},
      {"Int", Variant(uint32_t(7000)), "7000"},
      {"Int", Variant(u"5"), "!EConvertError: The given value is not a valid longword value!"},
      {"Int64", Variant(int64_t(5000000000)), "5000000000"},
      {"Int64", Variant(uint64_t(5)), "!EConvertError: The given value is not a valid int64 value!"},
      {"Longword", Variant(-1), "4294967295"},
      {"Longword", Variant(int64_t(1)), "!EConvertError: The given value is not a valid longword value!"},
      {"Single", Variant(int64_t(1)), "!EConvertError: The given value is not a valid single value!"},
      {"Single", Variant(uint64_t(1)), "!EConvertError: The given value is not a valid single value!"},
      {"Single", Variant(0.5f), "0.5"},
      {"Single", Variant(0.5), "!EConvertError: The given value is not a valid single value!"},
      {"Double", Variant(2.25), "2.25"},
      {"Double", Variant(Currency(1)), "!EConvertError: The given value is not a valid double value!"},
      {"Extended", Variant(Currency(1.5)), "1.5"},
      {"Extended", Variant(TDateTime(1)), "!EConvertError: The given value is not a valid extended value!"},
      {"Date", Variant(TDateTime(44259.5)), "44259.5"},
      {"Date", Variant(3), "3"},
      {"Date", Variant(Currency(1)), "!EConvertError: The given value is not a valid datetime value!"},
      {"Date", Variant(u"2021-03-04"), "!EConvertError: The given value is not a valid datetime value!"},
      // Text and Booleans by main kind.
      {"Str", Variant(u"abc"), "abc"},
      {"Str", Variant(AnsiString("b\xE9")), "b\xC3\xA9"},
      {"Str", Variant(), "dflt"},
      {"Str", Variant(1), "!EConvertError: The given value is not a valid string value!"},
      {"StrA", Variant(u"\u00e9"), "\xC3\xA9"},
      {"StrW", Variant(true), "!EConvertError: The given value is not a valid string value!"},
      {"Bool", Variant(u"Y"), "True"},
      {"Bool", Variant(u"1"), "True"},
      {"Bool", Variant(u"true"), "True"},
      {"Bool", Variant(u"N"), "False"},
      {"Bool", Variant(u"0"), "False"},
      {"Bool", Variant(u""), "False"},
      {"Bool", Variant(), "True"},
      {"Bool", Variant(-3), "True"},
      {"Bool", Variant(false), "False"},
      {"Bool", Variant(1.0), "!EConvertError: The given value is not a valid boolean value!"},
      {"ArrayCount", VarArrayCreate({0, 4}, varInteger), "5"},
      {"ArrayCount", VarArrayCreate({0, 4, 0, 1}, varInteger), "5"},
      {"ArrayCount", Variant(u"abc"), "0"},
      {"ArrayCount", Variant::Null(), "0"},
      {"NullableBool", Variant(1), "0"},
      {"NullableBool", Variant(true), "1"},
      {"NullableBool", Variant(false), "2"},
      {"NullableBool", Variant::Null(), "0"},
  };
  // The trace adds the kind of the Variant because many rows share a routine and differ only in
  // the kind of their value.
  for (const StrictCase& c : cases)
    EXPECT_EQ(Outcome([&] { return Routines().at(c.Routine)(c.Value); }), c.Expect)
        << c.Routine << " of " << StringToUtf8(VarTypeAsText(c.Value.VarType()));
}

// The lenient routines parse text and convert between kinds, but check the range instead of
// keeping the low bits: 300 and -1 are no Byte, while "255" is. Fractions are not rounded, and
// even 3.0 is refused as an integer. Without the raise flag each refusal gives the default of 7,
// "dflt" or false.
TEST(KvVariantRoutines, LenientFamilyByKind) {
  SettingsGuard guard;
  // The rows rely on the settings in force at the start: "." as the decimal separator and month
  // before day, so that "3/4/2021" is 4 March, day 44259. ToBool tests the whole number, so 256 is
  // true although its low byte is zero. In ToStr each array element is followed by a line break, a
  // Null element becomes the default text, and an array without elements gives an empty string
  // rather than the default. ToAStr and ToWStr refuse arrays altogether.
  const LenientCase cases[] = {
      {"ToInt", Variant(u"42"), "42", "42"},
      {"ToInt", Variant(u"4x"), "7", "!EConvertError: '4x' is not a valid integer value"},
      {"ToInt", Variant(3.0), "7", "!EConvertError: The given value is not a valid LongInt value!"},
      {"ToInt", Variant(true), "1", "1"},
      {"ToInt", Variant(), "7", "7"},
      {"ToInt", Variant::Null(), "7", "7"},
      {"ToInt", Variant(int64_t(1) << 40), "7", "!EConvertError: The given value is not a valid LongInt value!"},
      // Out of range never wraps.
      {"ToByte", Variant(u"300"), "7", "!EConvertError: The given value is not a valid Byte value!"},
      {"ToByte", Variant(300), "7", "!EConvertError: The given value is not a valid Byte value!"},
      {"ToByte", Variant(-1), "7", "!EConvertError: The given value is not a valid Byte value!"},
      {"ToByte", Variant(u"255"), "255", "255"},
      {"ToShortint", Variant(-128), "-128", "-128"},
      {"ToShortint", Variant(128), "7", "!EConvertError: The given value is not a valid shortint value!"},
      {"ToSmallint", Variant(1.5), "7", "!EConvertError: The given value is not a valid smalling value!"},
      {"ToSmallint", Variant(u"-32768"), "-32768", "-32768"},
      {"ToWord", Variant(u"65536"), "7", "!EConvertError: The given value is not a valid Word value!"},
      {"ToLongword", Variant(u"4000000000"), "4000000000", "4000000000"},
      {"ToLongword", Variant(-1), "7", "!EConvertError: The given value is not a valid LongWord value!"},
      {"ToInt64", Variant(u"-9223372036854775808"), "-9223372036854775808", "-9223372036854775808"},
      {"ToInt64", Variant(uint64_t(UINT64_MAX)), "7",
       "!EVariantOverflowError: Overflow while converting variant of type (UInt64) into type (Int64)"},
      {"ToInt64", Variant(TDateTime(1)), "7", "!EConvertError: The given value is not a valid Int64 value!"},
      {"ToBool", Variant(256), "True", "True"},
      {"ToBool", Variant(0), "False", "False"},
      {"ToBool", Variant(u"Yes"), "True", "True"},
      {"ToBool", Variant(u"no"), "False", "False"},
      {"ToBool", Variant(1.0), "False", "!EConvertError: The given value is not a valid Boolean value!"},
      // The second parse with swapped separators is KvStrToFloat's only.
      {"ToDouble", Variant(u"1,5"), "1.5", "1.5"},
      {"ToSingle", Variant(u"1,5"), "1.5", "1.5"},
      {"ToExtended", Variant(u"1,5"), "7", "!EConvertError: '1,5' is not a valid floating point value"},
      {"ToDouble", Variant(u"x"), "7", "!EConvertError: 'x' is not a valid floating point value"},
      {"ToDouble", Variant(TDateTime(2.5)), "2.5", "2.5"},
      {"ToSingle", Variant(TDateTime(2.5)), "7", "!EConvertError: The given value is not a valid Single value!"},
      {"ToExtended", Variant(true), "7", "!EConvertError: The given value is not a valid Extended value!"},
      {"ToDate", Variant(u"2021-03-04"), "44259", "44259"},
      {"ToDate", Variant(u"3/4/2021"), "44259", "44259"},
      {"ToDate", Variant(u"2021-03-04T10:00:00"), "7", "!EConvertError: '2021-03-04T10:00:00' is not a valid date"},
      {"ToDate", Variant(u"3/4/2021 10:00"), "7", "!EConvertError: '3/4/2021 10:00' is not a valid date"},
      {"ToDate", Variant(false), "7", "!EConvertError: The given value is not a valid Date value!"},
      {"ToDate", Variant(44259.25), "44259.25", "44259.25"},
      // Text of every scalar kind.
      {"ToStr", Variant(int64_t(-5000000000)), "-5000000000", "-5000000000"},
      {"ToStr", Variant(uint64_t(UINT64_MAX)), "18446744073709551615", "18446744073709551615"},
      {"ToStr", Variant(1.5), "1.5", "1.5"},
      {"ToStr", Variant(true), "True", "True"},
      {"ToStr", Variant(TDateTime(44259.5)), "3/4/2021 12:00:00 PM", "3/4/2021 12:00:00 PM"},
      {"ToStr", Variant::Null(), "dflt", "dflt"},
      {"ToStr", Variant(static_cast<IInterface*>(nullptr)), "dflt", "!EConvertError: The given value is not a valid String value!"},
      {"ToStr", VarArrayOf({Variant(1), Variant(2)}), "1\r\n2\r\n", "1\r\n2\r\n"},
      {"ToStr", VarArrayOf({Variant(u"a"), Variant::Null()}), "a\r\ndflt\r\n", "a\r\ndflt\r\n"},
      {"ToStr", VarArrayCreate({3, 2}, varVariant), "", ""},
      {"ToStr", Array2D(), "dflt", "!EConvertError: The given array is not a to-string convertable value!"},
      {"ToAStr", Variant(u"\u00e9"), "\xC3\xA9", "\xC3\xA9"},
      {"ToAStr", VarArrayOf({Variant(1)}), "dflt", "!EConvertError: The given value is not a valid AnsiString value!"},
      {"ToWStr", VarArrayOf({Variant(1)}), "dflt", "!EConvertError: The given value is not a valid WideString value!"},
      {"ToWStr", Variant(7.25), "7.25", "7.25"},
  };
  for (const LenientCase& c : cases) {
    EXPECT_EQ(Outcome([&] { return Lenient(c.Routine, c.Value, false); }), c.Quiet)
        << c.Routine << " of " << StringToUtf8(VarTypeAsText(c.Value.VarType()));
    // The same value goes through again with the flag set, so a routine that ignored the flag
    // would fail in one of the two columns.
    EXPECT_EQ(Outcome([&] { return Lenient(c.Routine, c.Value, true); }), c.Raising)
        << c.Routine << " of " << StringToUtf8(VarTypeAsText(c.Value.VarType())) << " raising";
  }
}

// Changes the process-wide settings, so the guard has to be in place before the first assignment.
TEST(KvVariantRoutines, DateTextUnderOtherLocales) {
  SettingsGuard guard;
  FormatSettings.ShortDateFormat = u"dd.MM.yyyy";
  FormatSettings.DateSeparator = u'.';
  FormatSettings.DecimalSeparator = u',';
  // The thousand separator moves along with the decimal one. Left at a comma, both would be the
  // same character, and the parse with swapped separators would have nothing to swap.
  FormatSettings.ThousandSeparator = u'.';
  // The year-first form is understood whatever the date settings say. The next line is the same
  // day written in the configured dd.MM.yyyy form.
  EXPECT_EQ(KvVarToDate(Variant(u"2021-03-04")).Value, 44259);
  EXPECT_EQ(KvVarToDate(Variant(u"04.03.2021")).Value, 44259);
  // With "." as the date separator the slashed form is no date any more, so the default of 7 comes
  // back.
  EXPECT_EQ(KvVarToDate(Variant(u"3/4/2021"), TDateTime(7)).Value, 7);
  // A time part is refused under these settings too, as it is in the lenient table.
  EXPECT_THROW(KvVarToDate(Variant(u"2021-03-04T10:00:00"), TDateTime(), true), EConvertError);
  // Under "," the second parse of a "." text swaps back.
  EXPECT_EQ(KvVarToDouble(Variant(u"1.5")), 1.5);
  EXPECT_EQ(KvVarToDouble(Variant(u"1,5")), 1.5);
  // KvVarToExtended has no second parse, so "1.5" fails under a decimal comma and gives 7, while
  // KvVarToDouble reads the same text as 1.5.
  EXPECT_EQ(KvVarToExtended(Variant(u"1.5"), 7), 7);
}

TEST(KvVariantRoutines, BooleanAndFloatText) {
  // Accepted are 1, T and Y in either case, and words such as "true" and "Yes". The text is not
  // trimmed first, so " y" in the next list is false, and so is "-1", although a Variant holding
  // the number -3 reads as true.
  for (const char16_t* t : {u"1", u"T", u"Y", u"t", u"y", u"true", u"Yes"}) EXPECT_TRUE(KvStrToBool(t)) << StringToUtf8(t);
  for (const char16_t* t : {u"", u"0", u"F", u"n", u" y", u"-1"}) EXPECT_FALSE(KvStrToBool(t)) << StringToUtf8(t);
  EXPECT_EQ(KvBoolToStr(true, u"on", u"off"), u"on");
  EXPECT_EQ(KvBoolToStr(false, u"on", u"off"), u"off");

  // 0.25, 2.5 and 3.5 have exact binary forms, so these comparisons need no tolerance.
  EXPECT_EQ(KvStrToFloat(u"0.25"), 0.25L);
  EXPECT_EQ(KvStrToFloat(u"0,25"), 0.25L);
  try {
    // Neither parse accepts a semicolon. The message must quote the text as it was given.
    KvStrToFloat(u"1;5");
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(StringToUtf8(e.Message()), "'1;5' is not a valid floating point value");
  }
  // Empty text gives the default like any other text that is no number. The comma form two lines
  // down still gets its second parse, so 2.5 comes back and not the default.
  EXPECT_EQ(KvStrToFloatDef(u"", 3.5L), 3.5L);
  EXPECT_EQ(KvStrToFloatDef(u"x", 3.5L), 3.5L);
  EXPECT_EQ(KvStrToFloatDef(u"2,5", 3.5L), 2.5L);
}

TEST(KvVariantRoutines, IsDesigningIsDecidedOnce) {
  // This call has to come before the names are set, because it fixes the answer for the rest of
  // the process.
  EXPECT_FALSE(IsDesigning());
  // Names set after the first call change nothing.
  KvSetDesignerExeNames(u"KVCOMMON_TESTS", u"");
  EXPECT_FALSE(IsDesigning());
  // The names are process-wide, so they are emptied again for whatever runs later.
  KvSetDesignerExeNames(u"", u"");
}
