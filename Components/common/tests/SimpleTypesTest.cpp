// Nullable simple values: the shipped instances, the store step with its
// change event, typed readers and writers, Variants and the class-level type.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "uKvTypes_SimpleTypes.h"

using namespace Korvane;

namespace {

struct TInstanceRow {
  String ClassName;
  TKvTypeKind DataType;
  String Text;
  TVarType VarType;
  String QualifiedName;
};

template <class T>
TInstanceRow RowOf(const T& AValue) {
  TKvSimpleType<T>* s = New<TKvSimpleType<T>>(AValue);
  TInstanceRow r{s->ClassName(), s->DataType(), s->AsString(), s->AsVariant().VarType(), s->TypeInfo()->FullName()};
  s->Free();
  return r;
}

TEST(SimpleTypes, TheShippedInstances) {
  const TDateTime LNoon(44197.5);  // 2021-01-01 12:00
  const struct {
    TInstanceRow Actual;
    TInstanceRow Expected;
  } LRows[] = {
      {RowOf<bool>(true), {u"TKvSimpleType<System.Boolean>", rtkBoolean, u"True", varInt64, u"System.Boolean"}},
      {RowOf<int8_t>(-8), {u"TKvSimpleType<System.ShortInt>", rtkShortInt, u"-8", varInteger, u"System.ShortInt"}},
      {RowOf<int16_t>(-16), {u"TKvSimpleType<System.SmallInt>", rtkSmallInt, u"-16", varInteger, u"System.SmallInt"}},
      {RowOf<Integer>(32), {u"TKvSimpleType<System.Integer>", rtkLongInt, u"32", varInteger, u"System.Integer"}},
      {RowOf<Int64>(1LL << 40),
       {u"TKvSimpleType<System.Int64>", rtkInt64, u"1099511627776", varInt64, u"System.Int64"}},
      {RowOf<Byte>(200), {u"TKvSimpleType<System.Byte>", rtkByte, u"200", varInteger, u"System.Byte"}},
      {RowOf<Word>(60000), {u"TKvSimpleType<System.Word>", rtkWord, u"60000", varInteger, u"System.Word"}},
      {RowOf<Cardinal>(7), {u"TKvSimpleType<System.Cardinal>", rtkLongWord, u"7", varInteger, u"System.Cardinal"}},
      {RowOf<UInt64>(9), {u"TKvSimpleType<System.UInt64>", rtkUInt64, u"9", varInt64, u"System.UInt64"}},
      {RowOf<float>(1.5f), {u"TKvSimpleType<System.Single>", rtkSingle, u"1.5", varDouble, u"System.Single"}},
      {RowOf<double>(2.5), {u"TKvSimpleType<System.Double>", rtkDouble, u"2.5", varDouble, u"System.Double"}},
      {RowOf<Extended>(3.5L), {u"TKvSimpleType<System.Extended>", rtkExtended, u"3.5", varDouble, u"System.Extended"}},
      {RowOf<String>(u"abc"), {u"TKvSimpleType<System.string>", rtkString, u"abc", varUString, u"System.string"}},
      {RowOf<AnsiString>(AnsiString("ab")),
       {u"TKvSimpleType<System.AnsiString>", rtkAString, u"ab", varUString, u"System.AnsiString"}},
      {RowOf<RawByteString>(RawByteString(std::string("\xc3\xa9"), CP_UTF8)),
       {u"TKvSimpleType<System.RawByteString>", rtkAString, u"\u00e9", varUString, u"System.RawByteString"}},
      {RowOf<TDateTime>(LNoon),
       {u"TKvSimpleType<System.TDateTime>", rtkDatetime, u"2021-01-01T12:00:00.000", varDouble, u"System.TDateTime"}},
      {RowOf<TDate>(TDate(LNoon)), {u"TKvSimpleType<System.TDate>", rtkDate, u"2021-01-01", varDouble, u"System.TDate"}},
      {RowOf<TTime>(TTime(0.5)),
       {u"TKvSimpleType<System.TTime>", rtkTime, u"1899-12-30T12:00:00.000", varDouble, u"System.TTime"}},
  };
  for (const auto& r : LRows) {
    SCOPED_TRACE(StringToUtf8(r.Expected.ClassName));
    EXPECT_EQ(r.Actual.ClassName, r.Expected.ClassName);
    EXPECT_EQ(r.Actual.DataType, r.Expected.DataType);
    EXPECT_EQ(r.Actual.Text, r.Expected.Text);
    EXPECT_EQ(r.Actual.VarType, r.Expected.VarType);
    EXPECT_EQ(r.Actual.QualifiedName, r.Expected.QualifiedName);
  }
}

TEST(SimpleTypes, NullDefaultAndClear) {
  auto* a = New<TKvSimpleType<Integer>>();
  EXPECT_TRUE(a->IsNull());
  EXPECT_EQ(a->Value(), 0);
  EXPECT_EQ(a->AsInteger(), 0);
  EXPECT_EQ(a->AsString(), u"0");
  EXPECT_TRUE(a->AsVariant().IsNull());
  a->Free();

  auto* b = New<TKvSimpleType<Integer>>(5);
  EXPECT_FALSE(b->IsNull());
  EXPECT_EQ(b->AsVariant().VarType(), varInteger);
  EXPECT_EQ(b->AsVariant().AsInt64(), 5);
  b->SetValue(9);
  b->Clear();
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->AsVariant().IsNull());
  EXPECT_EQ(b->Value(), 5);
  EXPECT_EQ(b->AsInteger(), 5);
  b->Free();
}

TEST(SimpleTypes, StoreStepAndChangeEvent) {
  std::vector<std::pair<Integer, Integer>> LSeen;  // (Value inside the handler, AValue)
  std::vector<bool> LNullInside;
  TKvSimpleType<Integer>* s = nullptr;
  s = New<TKvSimpleType<Integer>>([&](TObject* ASender, Integer& AValue) {
    EXPECT_EQ(ASender, s);
    LSeen.emplace_back(s->Value(), AValue);
    LNullInside.push_back(s->IsNull());
  });
  EXPECT_TRUE(LSeen.empty());  // the constructor calls nothing
  s->SetValue(4);
  s->SetValue(4);
  ASSERT_EQ(LSeen.size(), 2u);
  EXPECT_EQ(LSeen[0], std::make_pair(0, 4));
  EXPECT_TRUE(LNullInside[0]);
  EXPECT_EQ(LSeen[1], std::make_pair(4, 4));
  EXPECT_FALSE(LNullInside[1]);

  // Typed writers go through the same step.
  s->SetAsString(u"12");
  EXPECT_EQ(LSeen.back(), std::make_pair(4, 12));
  s->SetAsInt64(3);
  EXPECT_EQ(s->Value(), 3);
  EXPECT_THROW(s->SetAsFloat(3), EConvertError);  // a float is no integer

  // A text that is no Integer raises before the handler.
  const size_t LCalls = LSeen.size();
  try {
    s->SetAsString(u"abc");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Failed to convert \"abc\" to a Integer");
  }
  EXPECT_EQ(LSeen.size(), LCalls);
  EXPECT_EQ(s->Value(), 3);

  // The handler decides what is stored.
  s->SetOnChange([](TObject*, Integer& AValue) { AValue = 7; });
  s->SetValue(1);
  EXPECT_EQ(s->Value(), 7);

  // A raising handler changes nothing.
  s->Clear();
  s->SetOnChange([](TObject*, Integer&) { throw Exception(u"no"); });
  EXPECT_THROW(s->SetValue(2), Exception);
  EXPECT_TRUE(s->IsNull());
  EXPECT_EQ(s->Value(), 0);
  s->Free();
}

TEST(SimpleTypes, AssignAndVariants) {
  Integer LCalls = 0;
  auto* t = New<TKvSimpleType<Integer>>(8, [&](TObject*, Integer&) { ++LCalls; });
  auto* src = New<TKvSimpleType<Integer>>(3);
  src->Clear();
  t->Assign(*src);
  EXPECT_TRUE(t->IsNull());
  EXPECT_EQ(t->Value(), 3);
  t->Clear();
  EXPECT_EQ(t->Value(), 3);
  EXPECT_TRUE(static_cast<bool>(t->OnChange()));

  t->Assign(TValue());
  EXPECT_FALSE(t->IsNull());
  EXPECT_EQ(t->Value(), 0);
  t->Assign(TValue::From<Byte>(200));
  EXPECT_EQ(t->Value(), 200);
  EXPECT_THROW(t->Assign(TValue::From<String>(u"1")), EInvalidCast);
  EXPECT_EQ(t->Value(), 200);

  t->Clear();
  t->SetAsVariant(Variant(u"41"));
  EXPECT_FALSE(t->IsNull());
  EXPECT_EQ(t->Value(), 41);
  t->Clear();
  t->SetAsVariant(Variant::Null());  // Null reads as 0: never null afterwards
  EXPECT_FALSE(t->IsNull());
  EXPECT_EQ(t->Value(), 0);
  try {
    t->SetAsVariant(Variant(u"x"));
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Failed to convert \"(variant)\" to a Integer");
  }
  EXPECT_EQ(t->Value(), 0);
  EXPECT_EQ(LCalls, 0);
  src->Free();
  t->Free();

  auto* d = New<TKvSimpleType<TDateTime>>();
  d->SetAsVariant(Variant(u"2021-03-04"));
  EXPECT_EQ(static_cast<double>(d->Value()), 44259.0);
  EXPECT_EQ(d->AsVariant().VarType(), varDouble);
  d->Free();
}

TEST(SimpleTypes, ClassLevelTypeInfo) {
  TClass LClass = TKvSimpleType<String>::StaticClass();
  EXPECT_EQ(TKvCustomSimpleType::SimpleTypeInfo(LClass), TKvTypes::GetTypeInfo(u"System.string", tntQualifiedName));
  EXPECT_EQ(TKvCustomSimpleType::SimpleTypeInfo(LClass)->FullName(), u"System.string");
  EXPECT_EQ(TKvSimpleType<Integer>::ClassSimpleTypeInfo(), TKvTypes::GetTypeInfo<Integer>());

  // Through the base class alone.
  TKvCustomSimpleType* b = New<TKvSimpleType<bool>>();
  EXPECT_EQ(b->SimpleTypeInfo(), TKvTypes::GetTypeInfo<bool>());
  b->SetAsVariant(Variant(u"yes"));
  EXPECT_EQ(b->AsVariant().VarType(), varInt64);
  EXPECT_EQ(b->AsVariant().AsInt64(), 1);
  b->Free();
}

TEST(SimpleTypes, OnlySimpleTypes) {
  try {
    New<TKvSimpleType<TGUID>>();
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_TRUE(e.Message().starts_with(u"The TKvSimpleType only supports simple types!"));
  }
}

TEST(SimpleTypes, TypedReadersConvert) {
  auto* s = New<TKvSimpleType<String>>(String(u"2021-03-04"));
  EXPECT_EQ(static_cast<double>(s->AsDateTime()), 44259.0);
  s->SetAsInteger(12);
  EXPECT_EQ(s->Value(), u"12");
  EXPECT_EQ(s->AsInt64(), 12);
  EXPECT_EQ(s->AsLongWord(), 12u);
  EXPECT_EQ(s->AsExtended(), 12.0L);
  EXPECT_EQ(s->AsAnsiString().Bytes(), "12");
  s->SetAsBoolean(true);
  EXPECT_EQ(s->Value(), u"True");
  EXPECT_TRUE(s->AsBoolean());
  s->SetValue(u"x");
  EXPECT_THROW(s->AsInteger(), EConvertError);
  s->Free();

  auto* w = New<TKvSimpleType<Word>>();
  EXPECT_THROW(w->SetAsInteger(-1), EConvertError);
  EXPECT_TRUE(w->IsNull());
  w->SetAsWideString(u"65535");
  EXPECT_EQ(w->Value(), 65535);
  w->Free();
}

}  // namespace

namespace {

template <class T>
PTypeInfo Of() {
  return TypeInfo<TKvSimpleType<T>>();
}

TEST(SimpleTypes, RegisteredAtStartUp) {
  const struct {
    PTypeInfo (*Type)();
    TKvSchemaDataType SchemaType;
    TVarType VarType;
    std::vector<String> Names;
  } LRows[] = {
      {Of<bool>, xsdBoolean, varBoolean, {u"boolean", u"uKvTypes_KvSimpleType_boolean", u"TKvSimpleType<System.Boolean>"}},
      {Of<int8_t>, xsdByte, varShortInt, {u"byte", u"uKvTypes_KvSimpleType_byte", u"TKvSimpleType<System.ShortInt>"}},
      {Of<int16_t>, xsdShort, varSmallint, {u"short", u"uKvTypes_KvSimpleType_short", u"TKvSimpleType<System.SmallInt>"}},
      {Of<Integer>, xsdInt, varInteger, {u"int", u"uKvTypes_KvSimpleType_int", u"TKvSimpleType<System.Integer>"}},
      {Of<Int64>, xsdLong, varInt64, {u"long", u"uKvTypes_KvSimpleType_long", u"TKvSimpleType<System.Int64>"}},
      {Of<Byte>, xsdUnsignedByte, varByte, {u"unsignedByte", u"uKvTypes_KvSimpleType_unsignedByte", u"TKvSimpleType<System.Byte>"}},
      {Of<Word>, xsdUnsignedShort, varWord, {u"unsignedShort", u"uKvTypes_KvSimpleType_unsignedShort", u"TKvSimpleType<System.Word>"}},
      {Of<Cardinal>, xsdUnsignedInt, varLongWord, {u"unsignedInt", u"uKvTypes_KvSimpleType_unsignedInt", u"TKvSimpleType<System.Cardinal>"}},
      {Of<UInt64>, xsdUnsignedLong, varUInt64, {u"unsignedLong", u"uKvTypes_KvSimpleType_unsignedLong", u"TKvSimpleType<System.UInt64>"}},
      {Of<float>, xsdFloat, varDouble, {u"float", u"uKvTypes_KvSimpleType_float", u"TKvSimpleType<System.Single>"}},
      {Of<double>, xsdDouble, varDouble, {u"double", u"uKvTypes_KvSimpleType_double", u"TKvSimpleType<System.Double>"}},
      {Of<Extended>, xsdDecimal, varDouble, {u"decimal", u"uKvTypes_KvSimpleType_decimal", u"TKvSimpleType<System.Extended>"}},
      {Of<String>, xsdString, varOleStr, {u"string", u"uKvTypes_KvSimpleType_string", u"TKvSimpleType<System.string>"}},
      {Of<AnsiString>, xsdBase64Binary, varString, {u"base64Binary", u"uKvTypes_KvSimpleType_string", u"TKvSimpleType<System.AnsiString>"}},
      {Of<RawByteString>, xsdBase64Binary, varString, {u"base64Binary", u"uKvTypes_KvSimpleType_base64Binary", u"TKvSimpleType<System.RawByteString>"}},
      {Of<TDateTime>, xsdDateTime, varDate, {u"dateTime", u"uKvTypes_KvSimpleType_dateTime", u"TKvSimpleType<System.TDateTime>"}},
      {Of<TDate>, xsdDate, varDate, {u"date", u"uKvTypes_KvSimpleType_date", u"TKvSimpleType<System.TDate>"}},
      {Of<TTime>, xsdTime, varDate, {u"time", u"uKvTypes_KvSimpleType_time", u"TKvSimpleType<System.TTime>"}},
  };
  for (const auto& r : LRows) {
    PTypeInfo t = r.Type();
    SCOPED_TRACE(StringToUtf8(t->Name()));
    TKvTypes::PKvTypeRec LRec = TKvTypes::FindTypeRec(t);  // there before this first use
    ASSERT_NE(LRec, nullptr);
    TKvTypeInfo* i = LRec->Info;
    EXPECT_EQ(i->TypeKind(), rtkClass);
    EXPECT_EQ(i->SchemaType(), r.SchemaType);
    EXPECT_EQ(i->VarType(), r.VarType);
    EXPECT_EQ(i->SchemaNames(), r.Names);
    EXPECT_EQ(i->FullName(), u"uKvTypes." + t->Name());
  }
  // Registration order: among classes, the first of a shared name wins.
  EXPECT_EQ(TKvTypes::FindBySchemaName(u"base64Binary", {tkClass})->Info->Handle(), Of<AnsiString>());
  EXPECT_EQ(TKvTypes::FindBySchemaName(u"boolean", {tkClass})->Info->Handle(), Of<bool>());
  EXPECT_EQ(TKvTypes::FindTypeRec(Of<bool>())->Parent.load()->Info->Handle(), TypeInfo<TKvCustomSimpleType>());
}

}  // namespace

namespace {
template <class T>
struct TFreeSimple {
  void operator()(TKvSimpleType<T>* p) const { p->Free(); }
};
template <class T>
using TOwnedSimple = std::unique_ptr<TKvSimpleType<T>, TFreeSimple<T>>;
}  // namespace

// An ISO text in a Variant is read as the same text given as a string is.
TEST(SimpleTypes, IsoDateTimeTextInAVariantAsAString) {
  const char16_t* texts[] = {u"2021-03-04T12:00:00", u"2021-03-04T12:00:00.250", u"1899-12-30T06:30:00.000",
                             u"0001-01-01T00:00:00.000", u"9999-12-31T23:59:59.999", u"2021-03-04"};
  for (const char16_t* text : texts) {
    TOwnedSimple<TDateTime> a(New<TKvSimpleType<TDateTime>>()), b(New<TKvSimpleType<TDateTime>>());
    ASSERT_NO_THROW(a->SetAsString(text)) << StringToUtf8(text);
    ASSERT_NO_THROW(b->SetAsVariant(Variant(String(text)))) << StringToUtf8(text);
    EXPECT_EQ(static_cast<double>(b->Value()), static_cast<double>(a->Value())) << StringToUtf8(text);
  }
}

// A time in a Variant reads the texts that the string writer reads.
TEST(SimpleTypes, TimeTextInAVariantAsAString) {
  for (const char16_t* text : {u"06:30:00", u"23:59:59", u"00:00"}) {
    TOwnedSimple<TTime> a(New<TKvSimpleType<TTime>>()), b(New<TKvSimpleType<TTime>>());
    ASSERT_NO_THROW(a->SetAsString(text)) << StringToUtf8(text);
    ASSERT_NO_THROW(b->SetAsVariant(Variant(String(text)))) << StringToUtf8(text);
    EXPECT_EQ(static_cast<double>(b->Value()), static_cast<double>(a->Value())) << StringToUtf8(text);
  }
}
