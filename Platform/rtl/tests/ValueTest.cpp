/*
 * Checks TValue, a container that carries one value of a described type together with its type
 * info. Values enter through From, Make or FromVariant and leave through AsType, Cast, TryCast,
 * the As... readers or the raw data. Most tests put a value in and compare what comes out, while
 * the conversion tests walk tables of rows and expect EInvalidCast where a cast is refused.
 * Objects are held by pointer and freed by the tests, whereas records and arrays are copied and
 * interfaces are counted.
 */
#include <gtest/gtest.h>

#include "RttiTestTypes.h"

using namespace Korvane;

// Stands above ExpectRoundTrip because ordinary name lookup inside a template sees just what is
// declared before it.
static bool operator==(const TAddress& A, const TAddress& B) {
  return A.Street == B.Street && A.Number == B.Number && A.Codes == B.Codes;
}

namespace {

// Takes AValue through every way of holding it: From, copy construction, move construction and
// assignment onto an empty value. T must have an == operator, and AKind is the kind its type info
// has to report. The type is read back as exactly T, so a value widened on the way in would fail
// even if it compared equal.
template <class T>
void ExpectRoundTrip(const T& AValue, TTypeKind AKind) {
  TValue v = TValue::From(AValue);
  EXPECT_FALSE(v.IsEmpty());
  EXPECT_EQ(v.Kind(), AKind);
  EXPECT_EQ(v.TypeInfo(), TypeInfo<T>());
  EXPECT_TRUE(v.IsType<T>());
  EXPECT_TRUE(v.AsType<T>() == AValue);
  // The copy is what gets moved from, so v stays whole. The emptied copy is not looked at again.
  TValue copy = v;
  TValue moved = std::move(copy);
  EXPECT_TRUE(moved.AsType<T>() == AValue);
  TValue assigned;
  assigned = moved;
  EXPECT_TRUE(assigned.AsType<T>() == AValue);
}

// The numbers sit where a wrong width or sign shows: 4000000000 is above the signed 32-bit limit
// of 2147483647, -(2^40) needs more than 32 bits, and ~UInt64(0) would read as -1 if taken as
// signed. Kinds follow the described type and not its storage, so bool is an enumeration while
// Currency and TDateTime are floats.
TEST(Value, HoldsEveryDescribedKindByValue) {
  ExpectRoundTrip<int8_t>(-5, tkInteger);
  ExpectRoundTrip<uint8_t>(200, tkInteger);
  ExpectRoundTrip<Integer>(-123456, tkInteger);
  ExpectRoundTrip<Cardinal>(4000000000u, tkInteger);
  ExpectRoundTrip<Int64>(-(Int64(1) << 40), tkInt64);
  ExpectRoundTrip<UInt64>(~UInt64(0), tkInt64);
  ExpectRoundTrip<bool>(true, tkEnumeration);
  ExpectRoundTrip<Char>(u'\u00e9', tkWChar);
  ExpectRoundTrip<AnsiChar>('x', tkChar);
  ExpectRoundTrip<double>(1.25, tkFloat);
  ExpectRoundTrip<Extended>(1.5L, tkFloat);
  // FromScaled counts ten-thousandths, so this is 1.2345.
  ExpectRoundTrip<Currency>(Currency::FromScaled(12345), tkFloat);
  ExpectRoundTrip<TDateTime>(TDateTime(44197.5), tkFloat);
  ExpectRoundTrip<String>(String(u"a string long enough to leave the small-string buffer"), tkUString);
  ExpectRoundTrip<UTF8String>(UTF8String("caf\xc3\xa9"), tkLString);
  ExpectRoundTrip<TOrderState>(TOrderState::osPaid, tkEnumeration);
  ExpectRoundTrip<TOrderStates>(TOrderStates{TOrderState::osNew, TOrderState::osShipped}, tkSet);
  // T is spelled out because a braced list has no type from which a template argument could be
  // deduced.
  ExpectRoundTrip<std::vector<String>>({u"a", u"b"}, tkDynArray);
  TAddress a;
  a.Street = u"Main";
  a.Codes = {7, 8, 9};
  ExpectRoundTrip<TAddress>(a, tkRecord);
  ExpectRoundTrip<TGUID>(IKvTestNamed::IID, tkRecord);
  TOrder* o = New<TOrder>();
  ExpectRoundTrip<TOrder*>(o, tkClass);
  // The values held just the pointer, so the object is still alive here and this is its single
  // release.
  o->Free();
}

// An empty value has no type, yet it reads as zero, an empty string or nil instead of raising.
// That differs from a value holding the wrong type, which raises EInvalidCast.
TEST(Value, EmptyValuesReadAsZeroValues) {
  TValue v;
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(v.Kind(), tkUnknown);
  EXPECT_EQ(v.TypeInfo(), nullptr);
  EXPECT_EQ(v.GetReferenceToRawData(), nullptr);
  EXPECT_EQ(v.AsType<Integer>(), 0);
  EXPECT_EQ(v.AsType<String>(), u"");
  EXPECT_EQ(v.AsObject(), nullptr);
  EXPECT_EQ(v.AsType<TOrder*>(), nullptr);
  EXPECT_EQ(v.AsInt64(), 0);
  EXPECT_EQ(v.ToString(), u"(empty)");
  EXPECT_EQ(VarType(v.AsVariant()), varEmpty);
  EXPECT_TRUE(TValue::Empty().IsEmpty());

  // Null data with a type makes a zero value of that type, which is not an empty value: the kind
  // is tkRecord and Number reads 0. Without a type there is nothing to hold, so Make(nullptr,
  // nullptr) is empty.
  TValue z = TValue::Make(nullptr, TypeInfo<TAddress>());
  EXPECT_EQ(z.Kind(), tkRecord);
  EXPECT_EQ(z.AsType<TAddress>().Number, 0);
  EXPECT_EQ(TValue::Make(nullptr, TypeInfo<String>()).AsString(), u"");
  EXPECT_TRUE(TValue::Make(nullptr, nullptr).IsEmpty());
}

// Integers convert when the value itself fits the target: 255 goes into uint8_t and 300 does not,
// and -1 goes into no unsigned type. Integers become floats, but 1.5 does not become an Integer.
// Numbers and text do not convert into each other, and neither an enumeration nor a bool turns
// into an Integer. Variant and TValue accept an Integer as well.
TEST(Value, ConversionsTheClassLibraryAllows) {
  struct Row {
    TValue Source;
    PTypeInfo Target;
    bool Allowed;
  };
  const Row rows[] = {
      {TValue::From(uint8_t(200)), TypeInfo<Integer>(), true},
      {TValue::From(Integer(300)), TypeInfo<uint8_t>(), false},
      {TValue::From(Integer(255)), TypeInfo<uint8_t>(), true},
      {TValue::From(Integer(-1)), TypeInfo<Cardinal>(), false},
      {TValue::From(Integer(-1)), TypeInfo<UInt64>(), false},
      {TValue::From(~UInt64(0)), TypeInfo<Int64>(), false},
      {TValue::From(UInt64(5)), TypeInfo<Int64>(), true},
      {TValue::From(Int64(1) << 33), TypeInfo<Integer>(), false},
      {TValue::From(Integer(3)), TypeInfo<double>(), true},
      {TValue::From(1.5), TypeInfo<float>(), true},
      {TValue::From(1.5), TypeInfo<TDateTime>(), true},
      {TValue::From(1.5), TypeInfo<Integer>(), false},
      {TValue::From(u"12"), TypeInfo<Integer>(), false},
      {TValue::From(Integer(12)), TypeInfo<String>(), false},
      {TValue::From(u"x"), WideStringTypeInfo(), true},
      {TValue::From(u'c'), TypeInfo<String>(), true},
      {TValue::From(u"text"), TypeInfo<UTF8String>(), true},
      {TValue::From(TOrderState::osPaid), TypeInfo<Integer>(), false},
      {TValue::From(true), TypeInfo<Integer>(), false},
      {TValue::From(TAddress()), TypeInfo<TGUID>(), false},
      {TValue::From(Integer(1)), TypeInfo<Variant>(), true},
      {TValue::From(Integer(1)), TypeInfo<TValue>(), true},
  };
  // Both forms must agree on each row. TryCast answers with a bool and leaves out empty on
  // refusal, while Cast raises for the same pair. On success the result has exactly the target's
  // type info, so UInt64(5) arrives as an Int64.
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    TValue out;
    EXPECT_EQ(rows[i].Source.TryCast(rows[i].Target, out), rows[i].Allowed);
    if (rows[i].Allowed) {
      EXPECT_EQ(out.TypeInfo(), rows[i].Target);
    } else {
      EXPECT_TRUE(out.IsEmpty());
      EXPECT_THROW(rows[i].Source.Cast(rows[i].Target), EInvalidCast);
    }
  }
  EXPECT_EQ(TValue::From(uint8_t(200)).AsInteger(), 200);
  EXPECT_EQ(TValue::From(uint8_t(200)).AsType<Int64>(), 200);
  EXPECT_EQ(TValue::From(Integer(3)).AsExtended(), 3.0L);
  EXPECT_EQ(TValue::From(UInt64(7)).AsUInt64(), 7u);
  EXPECT_EQ(TValue::From(u"text").AsType<UTF8String>().Bytes(), "text");
  EXPECT_EQ(TValue::From(UTF8String("caf\xc3\xa9")).AsString(), u"caf\u00e9");
  // Written out instead of using EXPECT_THROW because the message is checked too. FAIL ends the
  // test if the cast returns.
  try {
    TValue::From(u"12").AsType<Integer>();
    FAIL();
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), u"Invalid class typecast");
  }
  EXPECT_THROW(TValue::From(Integer(1)).AsString(), EInvalidCast);
  EXPECT_THROW(TValue::From(u"1").AsInt64(), EInvalidCast);
  EXPECT_THROW(TValue::From(u"1").AsExtended(), EInvalidCast);
  EXPECT_THROW(TValue::From(Integer(1)).AsObject(), EInvalidCast);
  EXPECT_THROW(TValue::From(Integer(1)).AsBoolean(), EInvalidCast);
  // For an enumeration the ordinal is its position. For a set it is the bit mask of its elements:
  // osPaid is bit 1 and osShipped bit 2, so 2 + 4 gives 6.
  EXPECT_EQ(TValue::From(TOrderState::osShipped).AsOrdinal(), 2);
  EXPECT_EQ(TValue::From(TOrderStates{TOrderState::osPaid, TOrderState::osShipped}).AsOrdinal(), 6);
}

// A cast to a class looks at the object held, not at the type the value was made with. Thus a
// TOrder typed as TObject still casts down to TOrder, while a plain TEntity does not.
TEST(Value, ObjectsAreHeldByReferenceAndCastAlongTheHierarchy) {
  TOrder* o = New<TOrder>();
  TValue v = TValue::From(o);
  EXPECT_TRUE(v.IsObject());
  EXPECT_EQ(v.AsObject(), o);
  EXPECT_EQ(v.AsType<TEntity*>(), o);
  EXPECT_EQ(v.AsType<TObject*>(), o);
  EXPECT_TRUE(v.IsType<TEntity*>());
  TEntity* e = New<TEntity>();
  TValue ve = TValue::From(e);
  EXPECT_FALSE(ve.IsType<TOrder*>());
  EXPECT_THROW(ve.AsType<TOrder*>(), EInvalidCast);
  // A nil pointer keeps its declared class type, so the kind is tkClass and not tkUnknown,
  // although the text is the same as for an empty value.
  TValue nil = TValue::From(static_cast<TOrder*>(nullptr));
  EXPECT_EQ(nil.Kind(), tkClass);
  EXPECT_EQ(nil.AsType<TEntity*>(), nullptr);
  EXPECT_EQ(nil.ToString(), u"(empty)");
  // The rest of the text is left out of the comparison; the first nine characters end at the "@".
  EXPECT_EQ(v.ToString().substr(0, 9), u"(TOrder @");
  // A value typed as a base class keeps the object's own class reachable.
  TValue vb = TValue::From(static_cast<TObject*>(o));
  EXPECT_EQ(vb.TypeInfo(), TypeInfo<TObject>());
  EXPECT_EQ(vb.AsType<TOrder*>(), o);
  // The values refer to the objects without owning them, so the test frees both. None of the
  // values may be read as an object after this.
  o->Free();
  e->Free();
}

// From takes its own copy of a record, so changing a.Street afterwards leaves v at "Main".
TEST(Value, RecordsAndArraysAreCopied) {
  TAddress a;
  a.Street = u"Main";
  TValue v = TValue::From(a);
  a.Street = u"Other";
  EXPECT_EQ(v.AsType<TAddress>().Street, u"Main");
  // The raw data is the held copy and may be filled in place.
  static_cast<TAddress*>(v.GetReferenceToRawData())->Number = 42;
  EXPECT_EQ(v.AsType<TAddress>().Number, 42);
  TAddress out;
  // The destination has to be a constructed TAddress, since its members are assigned or replaced
  // there. Number 42 proves that the in-place change is what gets extracted.
  v.ExtractRawData(&out);
  EXPECT_EQ(out.Number, 42);
  EXPECT_EQ(TValue::Make(&out, TypeInfo<TAddress>()).AsType<TAddress>().Street, u"Main");

  TValue arr = TValue::From(std::vector<Integer>{1, 2, 3});
  EXPECT_TRUE(arr.IsArray());
  EXPECT_EQ(arr.GetArrayLength(), 3);
  // A uint8_t is stored into an Integer array: the element is cast to the element type under the
  // same rules as Cast, which is why text is refused below.
  arr.SetArrayElement(0, TValue::From(uint8_t(9)));
  EXPECT_EQ(arr.GetArrayElement(0).AsInteger(), 9);
  // Growing keeps the value an Integer array and fills the new places with zero, so index 4 reads
  // 0 and index 5, equal to the length, is out of range.
  arr.SetArrayLength(5);
  EXPECT_EQ(arr.GetArrayLength(), 5);
  EXPECT_EQ(arr.GetArrayElement(4).AsInteger(), 0);
  EXPECT_THROW(arr.GetArrayElement(5), ERangeError);
  EXPECT_THROW(arr.SetArrayElement(0, TValue::From(u"x")), EInvalidCast);
  EXPECT_THROW(TValue::From(Integer(1)).GetArrayLength(), EInvalidCast);

  // Elements of a multi-dimensional array are numbered flat, row by row: index 4 is row 1, column
  // 1 (1 * 3 + 1), which holds 5. The bounds belong to the type, so the length cannot be set.
  Integer grid[2][3] = {{1, 2, 3}, {4, 5, 6}};
  TValue g = TValue::Make(grid, TypeInfo<Integer[2][3]>());
  EXPECT_EQ(g.Kind(), tkArray);
  EXPECT_EQ(g.GetArrayElement(4).AsInteger(), 5);
  EXPECT_THROW(g.SetArrayLength(1), EInvalidCast);
}

// From on a TValue wraps it instead of copying what it holds, so the outer value is a record of
// type TValue. AsInteger does not look through the wrapper and raises, but ToString does and gives
// "7". Unwrap on a value that wraps nothing gives the value back.
TEST(Value, AValueMayHoldAValue) {
  TValue inner = TValue::From(Integer(7));
  TValue outer = TValue::From(inner);
  EXPECT_EQ(outer.Kind(), tkRecord);
  EXPECT_EQ(outer.TypeInfo(), TypeInfo<TValue>());
  EXPECT_EQ(outer.TypeInfo()->QualifiedName(), u"System.Rtti.TValue");
  EXPECT_EQ(outer.Unwrap().AsInteger(), 7);
  EXPECT_EQ(outer.AsType<TValue>().AsInteger(), 7);
  EXPECT_EQ(inner.Unwrap().AsInteger(), 7);
  EXPECT_THROW(outer.AsInteger(), EInvalidCast);
  // Unwrapped once only.
  TValue twice = TValue::From(outer);
  EXPECT_EQ(twice.Unwrap().TypeInfo(), TypeInfo<TValue>());
  EXPECT_EQ(outer.ToString(), u"7");
  // A wrapper around an empty value is itself not empty, as it holds a TValue.
  TValue empty = TValue::From(TValue());
  EXPECT_FALSE(empty.IsEmpty());
  EXPECT_TRUE(empty.Unwrap().IsEmpty());
}

TEST(Value, InterfacesAreCounted) {
  TKvTestNamed* obj = New<TKvTestNamed>();
  {
    // The interface type is named explicitly, since deduction from obj would give the class
    // pointer and hold it without counting.
    TValue v = TValue::From<IKvTestNamed*>(obj);
    EXPECT_EQ(v.Kind(), tkInterface);
    EXPECT_EQ(obj->RefCount, 1);
    TValue copy = v;
    EXPECT_EQ(obj->RefCount, 2);
    EXPECT_EQ(copy.AsType<IKvTestNamed*>()->GetName(), u"named");
    // A move hands the reference over, so the count stays at 2. The cast below makes a further
    // value and takes it to 3.
    TValue moved = std::move(copy);
    EXPECT_EQ(obj->RefCount, 2);
    // To another interface of the same object through QueryInterface.
    TValue base = v.Cast(TypeInfo<IInterface>());
    EXPECT_EQ(obj->RefCount, 3);
    EXPECT_NE(base.AsInterface(), nullptr);
  }
  // The count falls to 0 without destroying the object, so it can still be read here and needs the
  // Free.
  EXPECT_EQ(obj->RefCount, 0);
  obj->Free();
}

// Each row gives the Variant type code and the text of one value. The two may differ in form:
// osPaid becomes an integer Variant but prints its name, and a TDateTime becomes a date Variant
// but prints as the plain number 2.5.
TEST(Value, VariantsAndText) {
  struct Row {
    TValue Value;
    TVarType VarType;
    const char16_t* Text;
  };
  const Row rows[] = {
      {TValue::From(Integer(42)), varInteger, u"42"},
      {TValue::From(uint8_t(7)), varByte, u"7"},
      {TValue::From(Int64(-9)), varInt64, u"-9"},
      {TValue::From(~UInt64(0)), varUInt64, u"18446744073709551615"},
      {TValue::From(true), varBoolean, u"True"},
      {TValue::From(1.5), varDouble, u"1.5"},
      {TValue::From(float(0.25f)), varSingle, u"0.25"},
      {TValue::From(TDateTime(2.5)), varDate, u"2.5"},
      {TValue::From(Currency::FromScaled(15000)), varCurrency, u"1.5"},
      {TValue::From(u"abc"), varUString, u"abc"},
      {TValue::From(UTF8String("b")), varString, u"b"},
      {TValue::From(TOrderState::osPaid), varInteger, u"osPaid"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(StringToUtf8(r.Text));
    EXPECT_EQ(VarType(r.Value.AsVariant()), r.VarType);
    EXPECT_EQ(r.Value.ToString(), r.Text);
    // Every value converts to a Variant value.
    TValue asVariant;
    EXPECT_TRUE(r.Value.TryCast(TypeInfo<Variant>(), asVariant));
    EXPECT_EQ(asVariant.Kind(), tkVariant);
  }
  EXPECT_THROW(TValue::From(TAddress()).AsVariant(), EInvalidCast);
  // An Empty Variant brought in by FromVariant is a value of kind tkVariant and not an empty
  // TValue. Going back to a Variant gives Empty again.
  EXPECT_EQ(VarType(TValue::FromVariant(Variant()).AsVariant()), varEmpty);
  EXPECT_EQ(TValue::FromVariant(Variant()).Kind(), tkVariant);
  EXPECT_EQ(TValue::From(TOrderStates{TOrderState::osNew, TOrderState::osShipped}).ToString(), u"[osNew,osShipped]");
  EXPECT_EQ(TValue::From(TAddress()).ToString(), u"(record)");
}

}  // namespace

namespace {

// A held Variant casts as the Variant itself converts; what it cannot is no cast.
TEST(TValueFromVariant, CastsFollowTheVariantConversions) {
  // Text inside a Variant does parse as a number, whereas the same text held directly as a String
  // is refused.
  TValue n = TValue::From<Variant>(Variant(String(u"42")));
  EXPECT_EQ(n.AsType<Integer>(), 42);
  EXPECT_EQ(n.AsType<Int64>(), 42);
  EXPECT_DOUBLE_EQ(n.AsType<double>(), 42.0);
  EXPECT_EQ(n.AsType<String>(), u"42");
  EXPECT_TRUE(TValue::From<Variant>(Variant(true)).AsType<bool>());
  EXPECT_EQ(TValue::From<Variant>(Variant(3.5)).AsType<String>(), u"3.5");
  EXPECT_EQ(TValue::From<Variant>(Variant(int64_t(300))).AsType<int16_t>(), 300);
  EXPECT_THROW(TValue::From<Variant>(Variant(int64_t(300))).AsType<uint8_t>(), EInvalidCast);  // out of range
  // Failures of the Variant's own conversion surface as EInvalidCast, as every other refused cast
  // of a TValue does.
  EXPECT_THROW(TValue::From<Variant>(Variant::Null()).AsType<Integer>(), EInvalidCast);
  EXPECT_THROW(TValue::From<Variant>(Variant(String(u"abc"))).AsType<Integer>(), EInvalidCast);
  EXPECT_EQ(TValue::From<Variant>(Variant(uint64_t(UINT64_MAX))).AsType<uint64_t>(), UINT64_MAX);
}

}  // namespace
