// The XML-schema value records as built-in types of the registry, and the
// Variant that the run-time helpers make of a value holding one.
#include <gtest/gtest.h>

#include "uKvRTTI.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Gives the table a plain function pointer per type, so the type info is requested when a row is
// run and not while the table is built.
template <class T>
PTypeInfo Of() {
  return TypeInfo<T>();
}

std::string N(const String& AText) { return std::string(AText.begin(), AText.end()); }

}  // namespace

TEST(XsRegistry, RecordsAreBuiltInRows) {
  // All three rational records expect varDouble, whatever their width. TXsDuration pairs a string
  // kind with varDate, so the kind and the variant type cannot be derived from each other.
  struct {
    PTypeInfo (*Type)();
    const char16_t* FullName;
    TKvTypeKind Kind;
    TKvSchemaDataType SchemaType;
    TVarType VarType;
    const char16_t* SchemaName;
  } const rows[] = {
      {Of<TXsBoolean>, u"uKvXSTypes.TXsBoolean", rtkBoolean, xsdBoolean, varBoolean, u"boolean"},
      {Of<TXsByte>, u"uKvXSTypes.TXsInteger<System.ShortInt>", rtkShortInt, xsdByte, varShortInt, u"byte"},
      {Of<TXsShort>, u"uKvXSTypes.TXsInteger<System.SmallInt>", rtkSmallInt, xsdShort, varSmallint, u"short"},
      {Of<TXsInt>, u"uKvXSTypes.TXsInteger<System.Integer>", rtkLongInt, xsdInt, varInteger, u"int"},
      {Of<TXsLong>, u"uKvXSTypes.TXsInteger<System.Int64>", rtkInt64, xsdLong, varInt64, u"long"},
      {Of<TXsUnsignedByte>, u"uKvXSTypes.TXsInteger<System.Byte>", rtkByte, xsdUnsignedByte, varByte,
       u"unsignedByte"},
      {Of<TXsUnsignedShort>, u"uKvXSTypes.TXsInteger<System.Word>", rtkWord, xsdUnsignedShort, varWord,
       u"unsignedShort"},
      {Of<TXsUnsignedInt>, u"uKvXSTypes.TXsInteger<System.Cardinal>", rtkLongWord, xsdUnsignedInt, varLongWord,
       u"unsignedInt"},
      {Of<TXsUnsignedLong>, u"uKvXSTypes.TXsInteger<System.UInt64>", rtkUInt64, xsdUnsignedLong, varUInt64,
       u"unsignedLong"},
      {Of<TXsFloat>, u"uKvXSTypes.TXsRational<System.Single>", rtkSingle, xsdFloat, varDouble, u"float"},
      {Of<TXsDouble>, u"uKvXSTypes.TXsRational<System.Double>", rtkDouble, xsdDouble, varDouble, u"double"},
      {Of<TXsDecimal>, u"uKvXSTypes.TXsRational<System.Extended>", rtkExtended, xsdDecimal, varDouble, u"decimal"},
      {Of<TXsString>, u"uKvXSTypes.TXsString", rtkWString, xsdString, varOleStr, u"string"},
      {Of<TXsBase64Binary>, u"uKvXSTypes.TXsBinaryString<uKvXSTypes.TXsBinaryStringB64Encoding>", rtkAString,
       xsdBase64Binary, varString, u"base64Binary"},
      {Of<TXsHexBinary>, u"uKvXSTypes.TXsBinaryString<uKvXSTypes.TXsBinaryStringHexEncoding>", rtkAString,
       xsdHexBinary, varString, u"hexBinary"},
      {Of<TXsDateTime>, u"uKvXSTypes.TXsDateTime", rtkDatetime, xsdDateTime, varDate, u"dateTime"},
      {Of<TXsDate>, u"uKvXSTypes.TXsDate", rtkDate, xsdDate, varDate, u"date"},
      {Of<TXsTime>, u"uKvXSTypes.TXsTime", rtkTime, xsdTime, varDate, u"time"},
      {Of<TXsDuration>, u"uKvXSTypes.TXsDuration", rtkString, xsdDuration, varDate, u"duration"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(N(r.FullName));
    // Registered at start-up, not on this first use.
    ASSERT_NE(TKvTypes::FindTypeRec(r.Type()), nullptr);
    // Comes after the find, so nothing this call does can influence the check that the type was
    // already registered.
    TKvTypeInfo* i = TKvTypes::GetTypeInfo(r.Type());
    EXPECT_EQ(i->FullName(), r.FullName);
    EXPECT_EQ(i->TypeKind(), r.Kind);
    EXPECT_EQ(i->SchemaType(), r.SchemaType);
    EXPECT_EQ(i->VarType(), r.VarType);
    // This must be an ASSERT: with an empty list the next line would index past the end.
    ASSERT_FALSE(i->SchemaNames().empty());
    EXPECT_EQ(i->SchemaNames()[0], r.SchemaName);
  }
  // The order of the names matters, because the first one is what SchemaName returns for the type.
  EXPECT_EQ(TKvTypes::GetTypeInfo<TXsDuration>()->SchemaNames(), (std::vector<String>{u"duration", u"string"}));
  EXPECT_EQ(TKvTypes::GetTypeInfo<TXsDuration>()->SchemaName(u"xs"), u"duration");
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"duration", tntSchemaName, false, mtkUnknown),
            TKvTypes::GetTypeInfo<TXsDuration>());
  // The plain types come first under a shared name.
  EXPECT_EQ(TKvTypes::GetTypeInfo(u"boolean", tntSchemaName, false, mtkBoolean), TKvTypes::GetTypeInfo<bool>());
  // The generic date-time record is not the plain one.
  EXPECT_EQ(TXsDateTime::GetTypeInfo(), TypeInfo<TXsDateTime>());
  // The generic record reports its argument type TDateTime, whereas TXsDateTime reports itself.
  EXPECT_EQ(TXsDateTimeOf<TDateTime>::GetTypeInfo(), TypeInfo<TDateTime>());
}

TEST(XsRegistry, ValuesHoldingRecordsBecomeTheirVariants) {
  // The variant type here can differ from the registered one: TXsDouble is registered as varDouble
  // but becomes the text "0.5", and the unsigned long becomes text as well. A null boolean, byte
  // or date gives a Null Variant, while a null duration gives empty text. The boolean reads "True"
  // through the Variant, although its own ToString writes "true".
  struct {
    TValue Value;
    TVarType VarType;  // varNull for a Null Variant
    const char16_t* Text;
  } const cases[] = {
      {TValue::From(TXsBoolean(true)), varBoolean, u"True"},
      {TValue::From(TXsBoolean()), varNull, nullptr},
      {TValue::From(TXsUnsignedLong(~UInt64(0))), varUString, u"18446744073709551615"},
      {TValue::From(TXsByte()), varNull, nullptr},
      {TValue::From(TXsDouble(0.5)), varUString, u"0.5"},
      {TValue::From(TXsString(u"a")), varUString, u"a"},
      {TValue::From(TXsHexBinary(RawByteString("01FF", 4, 0))), varString, u"01FF"},
      {TValue::From(TXsDuration(u"P1D")), varUString, u"P1D"},
      {TValue::From(TXsDuration()), varUString, u""},
      {TValue::From(TXsDate()), varNull, nullptr},
  };
  for (const auto& c : cases) {
    Variant v = ToVariant(c.Value, true);
    EXPECT_EQ(v.VarType(), c.VarType) << N(c.Value.TypeInfo()->Name());
    // Rows for a Null Variant have a null pointer here and skip the text check. The null duration
    // has an empty text, which is not a null pointer, so it is still compared.
    if (c.Text) {
      EXPECT_EQ(v.AsString(), c.Text) << N(c.Value.TypeInfo()->Name());
    }
  }
}
