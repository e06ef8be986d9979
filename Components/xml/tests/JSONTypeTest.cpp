/*
 * Checks how Pascal-style type information is matched to JSON in two directions. KvJSONType turns
 * a type into its JSON schema type, format and schema data type; KvJSONToVal turns the text of a
 * JSON scalar into a TValue of a requested type. A small enumeration, a set over it and a record
 * are described to the type system by KvDescribeType, and the tests use them beside the built-in
 * types. Expected failures go through MessageOf, which turns an exception into text that can be
 * compared.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "uKvJSON.h"

using namespace Korvane;

namespace {

// The tests rely on the ordinals 0, 1 and 2, both as numbers and as bit positions in the set.
enum TJColor : uint8_t { jcRed,
                         jcGreen,
                         jcBlue };
using TJColors = TSet<TJColor>;
struct TJPoint {
  Integer X = 0;
};

// The names are listed in the order of the ordinals. Unit and type name together form the
// qualified name uJSONTypeTest.TJColor, by which a later test asks for the type.
void KvDescribeType(TKvTypeTag<TJColor>, TRttiBuilder<TJColor>& B) {
  B.Name(u"uJSONTypeTest", u"TJColor").EnumNames({u"jcRed", u"jcGreen", u"jcBlue"});
}
void KvDescribeType(TKvTypeTag<TJColors>, TRttiBuilder<TJColors>& B) { B.Name(u"uJSONTypeTest", u"TJColors"); }
void KvDescribeType(TKvTypeTag<TJPoint>, TRttiBuilder<TJPoint>& B) {
  B.Name(u"uJSONTypeTest", u"TJPoint").Field<&TJPoint::X>(u"X");
}

// The class name comes first, as in "EConvertError: ...". Where only the class matters, callers
// use rfind(name, 0) == 0, which is true just when the text starts with that name.
template <class F>
std::string MessageOf(F&& AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return StringToUtf8(e.ClassName() + u": " + e.Message());
  }
  return "no exception";
}

// A null Result means that the JSON type is not fixed here but must equal the schema name the
// registry gives for the type.
struct TypeRow {
  PTypeInfo Type;
  const char16_t* Result;
  const char16_t* Format;
  TKvSchemaDataType Schema;
};

TEST(JSONType, RegisteredTypesMapToJSONSchemaTypesAndFormats) {
  TKvTypeInfo* color = TKvTypes::GetTypeInfo(TypeInfo<TJColor>());
  TKvTypeInfo* point = TKvTypes::GetTypeInfo(TypeInfo<TJPoint>());
  // Format and schema type are found separately, as the two renamed Integer types show: NativeInt
  // keeps int32 but becomes xsdLong, while TCount64 becomes int64 but keeps xsdInt.
  const TypeRow rows[] = {
      {TypeInfo<Integer>(), u"integer", u"int32", xsdInt},
      {TypeInfo<Int64>(), u"integer", u"int64", xsdLong},
      {TypeInfo<UInt64>(), u"integer", u"int64", xsdUnsignedLong},
      {TypeInfo<Cardinal>(), u"integer", u"int32", xsdUnsignedInt},
      {TypeInfo<Word>(), u"integer", u"int32", xsdUnsignedShort},
      {TypeInfo<int8_t>(), u"integer", u"int32", xsdByte},
      {TypeInfo<Byte>(), u"integer", u"int32", xsdUnsignedByte},
      // An integer type of 32 bits named NativeInt, and one whose name holds "64".
      {KvDistinctType(TypeInfo<Integer>(), u"uJSONTypeTest", u"NativeInt"), u"integer", u"int32", xsdLong},
      {KvDistinctType(TypeInfo<Integer>(), u"uJSONTypeTest", u"TCount64"), u"integer", u"int64", xsdInt},
      {TypeInfo<TDateTime>(), u"dateTime", u"date-time", xsdDateTime},
      {TypeInfo<TTime>(), u"dateTime", u"date-time", xsdTime},
      {TypeInfo<TDate>(), u"date", u"date", xsdDate},
      {TypeInfo<float>(), u"float", u"float", xsdFloat},
      {TypeInfo<double>(), u"double", u"double", xsdDouble},
      {TypeInfo<Currency>(), u"double", u"double", xsdDouble},
      {TypeInfo<bool>(), u"boolean", u"", xsdBoolean},
      {WordBoolTypeInfo(), u"boolean", u"", xsdBoolean},
      {TypeInfo<TJColor>(), nullptr, u"", xsdComplexType},
      {KvJSONStringTypeInfo(), u"json", u"", xsdComplexType},
      {KvXMLStringTypeInfo(), u"xml", u"", xsdComplexType},
      {TypeInfo<String>(), u"string", u"", xsdString},
      {TypeInfo<Char>(), u"string", u"", xsdString},
      {TypeInfo<AnsiString>(), u"string", u"", xsdString},
      {TypeInfo<IInterface>(), u"any", u"", xsdComplexType},
      {TypeInfo<TJPoint>(), nullptr, u"", point->SchemaType()},
  };
  for (const TypeRow& row : rows) {
    SCOPED_TRACE(StringToUtf8(row.Type->Name()));
    // Both outputs start with values that no row names, so a row with an empty format also proves
    // that KvJSONType clears what was there.
    String format = u"left over";
    TKvSchemaDataType schema = xsdDuration;
    const String result = KvJSONType(row.Type, format, &schema);
    if (row.Result)
      EXPECT_EQ(result, String(row.Result));
    else
      EXPECT_EQ(result, TKvTypes::GetTypeInfo(row.Type)->SchemaName(String()));
    EXPECT_EQ(format, String(row.Format));
    EXPECT_EQ(schema, row.Schema);
    // Without a schema pointer the type and format still come back.
    String format2;
    // This call takes the registry entry in place of the type information and must agree with the
    // first one.
    EXPECT_EQ(KvJSONType(TKvTypes::GetTypeInfo(row.Type), format2, nullptr), result);
    EXPECT_EQ(format2, format);
  }
  // Without this, the row for TJColor could pass by comparing two empty names.
  EXPECT_FALSE(color->SchemaName(String()).empty());
}

template <class T>
T As(const TValue& AValue) {
  return AValue.AsType<T>();
}

TEST(JSONType, ScalarTextsBecomeValuesOfTheGivenType) {
  // String kinds: escapes decoded only when asked.
  EXPECT_EQ(As<String>(KvJSONToVal(u"a\\nb", TypeInfo<String>(), true)), String(u"a\nb"));
  // With the flag off, the backslash and the n stay two separate characters.
  EXPECT_EQ(As<String>(KvJSONToVal(u"a\\nb", TypeInfo<String>(), false)), String(u"a\\nb"));
  // Characters: the first unit, U+0000 for nothing; AnsiChar through the ANSI code page.
  EXPECT_EQ(As<Char>(KvJSONToVal(u"", TypeInfo<Char>(), false)), Char(0));
  EXPECT_EQ(As<Char>(KvJSONToVal(u"xy", TypeInfo<Char>(), false)), u'x');
  // The cast to Byte keeps the comparison with 0xE9 unsigned.
  EXPECT_EQ(static_cast<Byte>(As<AnsiChar>(KvJSONToVal(u"\u00e9", TypeInfo<AnsiChar>(), false))), 0xE9);
  // 8-bit strings: UTF-8 for a UTF-8 type, else the ANSI code page.
  const TValue utf8 = KvJSONToVal(u"\u00e9", TypeInfo<UTF8String>(), false);
  EXPECT_EQ(utf8.TypeInfo(), TypeInfo<UTF8String>());
  // The two bytes C3 A9 are the UTF-8 form of U+00E9; the AnsiString below holds the same
  // character in one byte.
  EXPECT_EQ(std::string(As<UTF8String>(utf8).data(), As<UTF8String>(utf8).Length()), "\xC3\xA9");
  const TValue ansi = KvJSONToVal(u"\u00e9", TypeInfo<AnsiString>(), false);
  EXPECT_EQ(std::string(As<AnsiString>(ansi).data(), As<AnsiString>(ansi).Length()), "\xE9");
  // Numbers and Booleans through the XML-schema readers; the result keeps the caller's type.
  PTypeInfo count = KvDistinctType(TypeInfo<Integer>(), u"uJSONTypeTest", u"TItemCount");
  const TValue n = KvJSONToVal(u"42", count, false);
  // Integer and TItemCount store the same kind of value, so only the type information shows that
  // the requested type was kept.
  EXPECT_EQ(n.TypeInfo(), count);
  EXPECT_EQ(As<Integer>(n), 42);
  // The smallest Int64 has no positive counterpart, so its digits cannot be read as a positive
  // number and negated afterwards without overflow.
  EXPECT_EQ(As<Int64>(KvJSONToVal(u"-9223372036854775808", TypeInfo<Int64>(), false)), INT64_MIN);
  EXPECT_EQ(As<double>(KvJSONToVal(u"1.5E3", TypeInfo<double>(), false)), 1500.0);
  EXPECT_TRUE(As<bool>(KvJSONToVal(u"true", TypeInfo<bool>(), false)));
  // A Boolean text that is not recognised gives false and raises nothing, unlike the number texts
  // below.
  EXPECT_FALSE(As<bool>(KvJSONToVal(u"yes", TypeInfo<bool>(), false)));
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"abc", TypeInfo<Integer>(), false); }).rfind("EConvertError", 0), 0u);
  // 300 is above the Byte limit of 255 and must raise, not wrap round to 44.
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"300", TypeInfo<Byte>(), false); }).rfind("EConvertError", 0), 0u);
  // Date-times: the /Date(n)/ form and the XML-schema form.
  EXPECT_DOUBLE_EQ(As<TDateTime>(KvJSONToVal(u"/Date(0)/", TypeInfo<TDateTime>(), false)).Value, 25569.0);
  // TDateTime counts days from 1899-12-30, which puts the Unix epoch, the /Date(0)/ above, at day
  // 25569. A plain date is compared with the whole day number from EncodeDate.
  EXPECT_DOUBLE_EQ(As<TDate>(KvJSONToVal(u"2024-03-05", TypeInfo<TDate>(), false)).Value,
                   double(EncodeDate(2024, 3, 5)));
  // Variants hold the text.
  EXPECT_EQ(As<Variant>(KvJSONToVal(u"abc", TypeInfo<Variant>(), false)), Variant(String(u"abc")));
}

TEST(JSONType, EnumerationsAndSetsByNameOrNumber) {
  EXPECT_EQ(As<TJColor>(KvJSONToVal(u"jcBlue", TypeInfo<TJColor>(), false)), jcBlue);
  // Names are matched without regard to case.
  EXPECT_EQ(As<TJColor>(KvJSONToVal(u"JCGREEN", TypeInfo<TJColor>(), false)), jcGreen);
  // A number is taken as the ordinal, so 1 is jcGreen.
  EXPECT_EQ(As<TJColor>(KvJSONToVal(u"1", TypeInfo<TJColor>(), false)), jcGreen);
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"jcPink", TypeInfo<TJColor>(), false); }),
            "Exception: Failed to convert the value \"jcPink\" to a value of type TJColor!");
  const TJColors byName = As<TJColors>(KvJSONToVal(u"[jcRed,jcBlue]", TypeInfo<TJColors>(), false));
  EXPECT_TRUE(byName.Contains(jcRed) && byName.Contains(jcBlue) && !byName.Contains(jcGreen));
  // 6 is binary 110: bit 0 for jcRed is clear, bits 1 and 2 for jcGreen and jcBlue are set.
  const TJColors byBits = As<TJColors>(KvJSONToVal(u"6", TypeInfo<TJColors>(), false));
  EXPECT_TRUE(!byBits.Contains(jcRed) && byBits.Contains(jcGreen) && byBits.Contains(jcBlue));
  // The class depends on the path taken: an unknown name in a set raises EPropertyConvertError,
  // while the same name for the enumeration alone raises a plain Exception.
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"[jcPink]", TypeInfo<TJColors>(), false); }).rfind("EPropertyConvertError", 0),
            0u);
  // Text without brackets is read as a number, and as a whole: the leading 6 is not accepted on
  // its own.
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"6x", TypeInfo<TJColors>(), false); }).rfind("EConvertError", 0), 0u);
}

// Records and classes have no scalar form, so the conversion raises and names both the text and
// the type.
TEST(JSONType, KindsWithoutAScalarTextAndUnknownNamesRaise) {
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"{}", TypeInfo<TJPoint>(), false); }),
            "Exception: Failed to convert \"{}\" into a TValue!\r\nThe type TJPoint is not supported.");
  EXPECT_EQ(MessageOf([] { KvJSONToVal(u"x", TypeInfo<TObject>(), false); }),
            "Exception: Failed to convert \"x\" into a TValue!\r\nThe type TObject is not supported.");
  // By qualified name, once the registry knows the type.
  TKvTypes::GetTypeInfo(TypeInfo<TJColor>());
  EXPECT_EQ(As<Integer>(KvJSONToVal(u"7", String(u"System.Integer"), false)), 7);
  EXPECT_EQ(As<TJColor>(KvJSONToVal(u"jcBlue", String(u"uJSONTypeTest.TJColor"), false)), jcBlue);
  // Only the fact that something is raised is checked, for an unknown name and for an empty one;
  // class and message are left open.
  EXPECT_NE(MessageOf([] { KvJSONToVal(u"7", String(u"uNowhere.TNothing"), false); }), "no exception");
  EXPECT_NE(MessageOf([] { KvJSONToVal(u"7", String(), false); }), "no exception");
}

}  // namespace
