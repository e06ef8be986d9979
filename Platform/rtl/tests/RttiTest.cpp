/*
 * Checks the runtime type descriptions: what TypeInfo<T>() and TRttiContext report for a type, and
 * whether values read, written and invoked through them reach the real objects. The tests ask for
 * a description, look up a member by name, then pass TValue arguments through GetValue, SetValue
 * or Invoke and compare the outcome with the C++ object. Types are described by KvDescribeType
 * overloads that fill a TRttiBuilder; a few are declared here, next to the tests that need them.
 * Descriptions are compared by pointer, since one type must have one description however it is
 * reached. The tests free the objects they create themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RttiTestTypes.h"

using namespace Korvane;

namespace RttiGetters {

// Getters and setters as interfaces declare them: virtual, not const, the
// setter's argument by constant reference.
class TNote : public TObject {
 public:
  KV_DESCRIBED_CLASS(TNote, TObject, u"RttiTest")
  virtual String GetTitle() { return u"note " + FTitle; }
  virtual void SetTitle(const String& AValue) { FTitle = AValue; }
  String FTitle;
};
// Overrides the getter and has no KvDescribeType overload of its own, so Title can be found only
// through the description of TNote.
class TSticky : public TNote {
 public:
  KV_CLASS(TSticky, TNote, u"RttiTest")
  String GetTitle() override { return u"sticky " + FTitle; }
};

// Stands in the namespace of TNote so that argument-dependent lookup can find it through the
// template argument of the tag.
void KvDescribeType(TKvTypeTag<TNote>, TRttiBuilder<TNote>& B) {
  // The accessors are passed as member pointers. A call through a pointer to a virtual method
  // still dispatches on the object, which is why &TNote::GetTitle can end up in TSticky::GetTitle.
  B.Property<&TNote::GetTitle, &TNote::SetTitle>(u"Title");
}

}  // namespace RttiGetters

namespace {

// A property over a non-const virtual getter reads the object's override.
TEST(Rtti, APropertyOverANonConstVirtualGetterReadsTheOverride) {
  using namespace RttiGetters;
  // The lookup starts at TSticky and has to climb to TNote, where Title is declared.
  const TRttiProperty* p = TRttiContext().GetType(TSticky::StaticClass())->GetProperty(u"Title");
  // An ASSERT rather than an EXPECT, because the next lines dereference p and must not run when it
  // is null.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PropertyType(), TypeInfo<String>());
  TObject* o = New<TSticky>();
  // SetTitle stores the bare text "blue" in FTitle. The override then returns "sticky blue"; a
  // result of "note blue" would mean that the getter of TNote was called without virtual dispatch.
  p->SetValue(o, TValue::From<String>(u"blue"));
  EXPECT_EQ(p->GetValue(o).AsString(), u"sticky blue");
  o->Free();
}

// Keeps the order of the list, so a comparison with an expected vector checks the order of the
// members as well as their names.
template <class T>
std::vector<String> NamesOf(const std::vector<const T*>& AList) {
  std::vector<String> r;
  for (const T* m : AList) r.push_back(m->Name());
  return r;
}

// Gives one text per attribute in the order of GetAttributes: the Text of a TDocAttribute or a
// descendant, otherwise the class name. The InheritsFrom test must come before the static_cast,
// which checks nothing itself. A list holding a doc "adds" and a TRequiredAttribute becomes
// "adds", "TRequiredAttribute".
template <class A>
std::vector<String> DocTexts(const TRttiObject* AObject) {
  std::vector<String> r;
  for (TCustomAttribute* a : AObject->GetAttributes())
    r.push_back(a->InheritsFrom(TDocAttribute::StaticClass()) ? static_cast<TDocAttribute*>(a)->Text : a->ClassName());
  return r;
}

TEST(Rtti, KindsAndQualifiedNamesAsTheClassLibrarySpellsThem) {
  // One expected description per row. Qualified is the unit name, a dot and Name, and it also
  // serves as the key for the lookup by name.
  struct Row {
    PTypeInfo Type;
    TTypeKind Kind;
    const char16_t* Name;
    const char16_t* Qualified;
  };
  const Row rows[] = {
      {TypeInfo<int8_t>(), tkInteger, u"ShortInt", u"System.ShortInt"},
      {TypeInfo<uint8_t>(), tkInteger, u"Byte", u"System.Byte"},
      {TypeInfo<int16_t>(), tkInteger, u"SmallInt", u"System.SmallInt"},
      {TypeInfo<uint16_t>(), tkInteger, u"Word", u"System.Word"},
      {TypeInfo<Integer>(), tkInteger, u"Integer", u"System.Integer"},
      {TypeInfo<Cardinal>(), tkInteger, u"Cardinal", u"System.Cardinal"},
      {TypeInfo<Int64>(), tkInt64, u"Int64", u"System.Int64"},
      {TypeInfo<UInt64>(), tkInt64, u"UInt64", u"System.UInt64"},
      {TypeInfo<bool>(), tkEnumeration, u"Boolean", u"System.Boolean"},
      {TypeInfo<Char>(), tkWChar, u"Char", u"System.Char"},
      {TypeInfo<AnsiChar>(), tkChar, u"AnsiChar", u"System.AnsiChar"},
      {TypeInfo<float>(), tkFloat, u"Single", u"System.Single"},
      {TypeInfo<double>(), tkFloat, u"Double", u"System.Double"},
      {TypeInfo<Extended>(), tkFloat, u"Extended", u"System.Extended"},
      {TypeInfo<Currency>(), tkFloat, u"Currency", u"System.Currency"},
      {TypeInfo<TDateTime>(), tkFloat, u"TDateTime", u"System.TDateTime"},
      {TypeInfo<TDate>(), tkFloat, u"TDate", u"System.TDate"},
      {TypeInfo<TTime>(), tkFloat, u"TTime", u"System.TTime"},
      {TypeInfo<String>(), tkUString, u"string", u"System.string"},
      {WideStringTypeInfo(), tkWString, u"WideString", u"System.WideString"},
      {TypeInfo<AnsiString>(), tkLString, u"AnsiString", u"System.AnsiString"},
      {TypeInfo<UTF8String>(), tkLString, u"UTF8String", u"System.UTF8String"},
      {TypeInfo<RawByteString>(), tkLString, u"RawByteString", u"System.RawByteString"},
      {TypeInfo<Variant>(), tkVariant, u"Variant", u"System.Variant"},
      {TypeInfo<TValue>(), tkRecord, u"TValue", u"System.Rtti.TValue"},
      {TypeInfo<TGUID>(), tkRecord, u"TGUID", u"System.TGUID"},
      {TypeInfo<TObject>(), tkClass, u"TObject", u"System.TObject"},
      {TypeInfo<TClass>(), tkClassRef, u"TClass", u"System.TClass"},
      {TypeInfo<IInterface>(), tkInterface, u"IInterface", u"System.IInterface"},
      {TypeInfo<void*>(), tkPointer, u"Pointer", u"System.Pointer"},
      {TypeInfo<std::vector<String>>(), tkDynArray, u"TArray<System.string>", u"System.TArray<System.string>"},
      {TypeInfo<TBytes>(), tkDynArray, u"TArray<System.Byte>", u"System.TArray<System.Byte>"},
      {TypeInfo<TKvTestList<Integer>>(), tkClass, u"TTestList<System.Integer>", u"uApp.TTestList<System.Integer>"},
      {TypeInfo<TOrder>(), tkClass, u"TOrder", u"uApp.TOrder"},
      {TypeInfo<TOrderState>(), tkEnumeration, u"TOrderState", u"uApp.TOrderState"},
      {TypeInfo<TOrderStates>(), tkSet, u"TOrderStates", u"uApp.TOrderStates"},
      {TypeInfo<TAddress>(), tkRecord, u"TAddress", u"uApp.TAddress"},
      {TypeInfo<TOrderEvent>(), tkMethod, u"TOrderEvent", u"uApp.TOrderEvent"},
      {TypeInfo<IKvTestNamed>(), tkInterface, u"IKvTestNamed", u"uApp.IKvTestNamed"},
  };
  TRttiContext ctx;
  for (const Row& r : rows) {
    // Adds the qualified name to a failure message, since every row runs through the same
    // assertions.
    SCOPED_TRACE(StringToUtf8(r.Qualified));
    // Ends the whole test on a null description, because the checks below dereference it.
    ASSERT_NE(r.Type, nullptr);
    EXPECT_EQ(r.Type->TypeKind(), r.Kind) << StringToUtf8(TypeKindName(r.Type->TypeKind()));
    EXPECT_EQ(r.Type->Name(), r.Name);
    EXPECT_EQ(r.Type->QualifiedName(), r.Qualified);
    EXPECT_TRUE(r.Type->IsPublicType());
    // The name has to lead back to the very same description, not to an equal copy, so code may
    // compare descriptions by pointer.
    EXPECT_EQ(ctx.FindType(r.Qualified), r.Type);
  }
  // Distinct C++ types over the same storage stay distinct descriptions.
  EXPECT_NE(TypeInfo<TDateTime>(), TypeInfo<double>());
  EXPECT_NE(TypeInfo<TDate>(), TypeInfo<TDateTime>());
  EXPECT_NE(WideStringTypeInfo(), TypeInfo<String>());
  // Object pointers answer their class.
  EXPECT_EQ(TypeInfo<TOrder*>(), TypeInfo<TOrder>());
  EXPECT_EQ(TypeInfo<long long>(), TypeInfo<Int64>());
  // Lookup by name: other case, unknown names.
  EXPECT_EQ(ctx.FindType(u"system.integer"), TypeInfo<Integer>());
  // An unknown or empty name gives null and no exception, so callers of FindType have to test the
  // result.
  EXPECT_EQ(ctx.FindType(u"System.Nope"), nullptr);
  EXPECT_EQ(ctx.FindType(u""), nullptr);
}

TEST(Rtti, TypeKindNamesFollowTheClassLibraryOrder) {
  // Kinds are numbered without a gap up to tkMRecord, whose ordinal is 22, so the count is 23. A
  // kind inserted in the middle would shift the ordinals pinned below.
  EXPECT_EQ(KvTypeKindCount, 23);
  EXPECT_EQ(TypeKindName(tkUnknown), u"tkUnknown");
  EXPECT_EQ(TypeKindName(tkInterface), u"tkInterface");
  EXPECT_EQ(int(tkInterface), 15);
  EXPECT_EQ(int(tkUString), 18);
  EXPECT_EQ(TypeKindName(tkMRecord), u"tkMRecord");
  EXPECT_EQ(int(tkMRecord), 22);
}

TEST(Rtti, OrdinalAndFloatDetails) {
  // The static_casts in these tests do no checking. They hold only because the kind of each type
  // is known, and the same cast on a type of another kind would be undefined behaviour.
  auto* b = static_cast<const TRttiOrdinalType*>(TypeInfo<uint8_t>());
  EXPECT_EQ(b->OrdType(), otUByte);
  EXPECT_EQ(b->MinValue(), 0);
  EXPECT_EQ(b->MaxValue(), 255);
  auto* i = static_cast<const TRttiOrdinalType*>(TypeInfo<Integer>());
  // The LL suffix makes the literal 64 bits wide before the minus applies; 2147483648 does not fit
  // a 32-bit int.
  EXPECT_EQ(i->MinValue(), -2147483648LL);
  EXPECT_EQ(static_cast<const TRttiFloatType*>(TypeInfo<float>())->FloatType(), ftSingle);
  EXPECT_EQ(static_cast<const TRttiFloatType*>(TypeInfo<Currency>())->FloatType(), ftCurr);
  EXPECT_EQ(static_cast<const TRttiStringType*>(TypeInfo<UTF8String>())->CodePage(), CP_UTF8);
  EXPECT_EQ(static_cast<const TRttiStringType*>(TypeInfo<AnsiString>())->CodePage(), CP_ACP);
}

TEST(Rtti, EnumerationsAndSets) {
  auto* e = static_cast<const TRttiEnumerationType*>(TypeInfo<TOrderState>());
  // The extra parentheses around the vector keep the preprocessor from splitting the macro
  // argument at the commas inside the braces.
  EXPECT_EQ(e->GetNames(), (std::vector<String>{u"osNew", u"osPaid", u"osShipped"}));
  EXPECT_EQ(e->MinValue(), 0);
  EXPECT_EQ(e->MaxValue(), 2);
  EXPECT_EQ(e->GetEnumName(2), u"osShipped");
  // The ordinals run from 0 to 2, so 3 and -1 lie just outside on either side. Both give an empty
  // name instead of an exception.
  EXPECT_EQ(e->GetEnumName(3), u"");
  EXPECT_EQ(e->GetEnumName(-1), u"");
  // Names match in any case, but the whole name is needed: "OSPAID" gives 1, while "Paid" without
  // its prefix gives -1, which is no ordinal of this type.
  EXPECT_EQ(e->GetEnumValue(u"OSPAID"), 1);
  EXPECT_EQ(e->GetEnumValue(u"Paid"), -1);
  // A base type is reported for a subrange only; a full enumeration such as this one has none.
  EXPECT_EQ(e->BaseType(), nullptr);

  auto* boolean = static_cast<const TRttiEnumerationType*>(TypeInfo<bool>());
  EXPECT_TRUE(boolean->IsBoolean());
  EXPECT_EQ(boolean->GetNames(), (std::vector<String>{u"False", u"True"}));

  auto* s = static_cast<const TRttiSetType*>(TypeInfo<TOrderStates>());
  EXPECT_EQ(s->ElementType(), TypeInfo<TOrderState>());
  // A set nobody named is described anonymously, not public.
  PTypeInfo anon = TypeInfo<TSet<TMethodKind>>();
  EXPECT_EQ(anon->TypeKind(), tkSet);
  EXPECT_FALSE(anon->IsPublicType());
  // The name of an unnamed set is built from its element type.
  EXPECT_EQ(anon->Name(), u"set of TMethodKind");
  // TParamFlags is a set too, but it was given a name, so it answers with unit and name instead of
  // the "set of" form.
  EXPECT_EQ(TypeInfo<TParamFlags>()->QualifiedName(), u"System.TypInfo.TParamFlags");
  EXPECT_EQ(static_cast<const TRttiEnumerationType*>(TypeInfo<TParamFlag>())->GetEnumName(pfOut), u"pfOut");
}

TEST(Rtti, ArraysDescribeElementsAndDimensions) {
  // The description holds no data. Each call takes the address of the vector it should work on.
  auto* d = static_cast<const TRttiDynamicArrayType*>(TypeInfo<std::vector<String>>());
  EXPECT_EQ(d->ElementType(), TypeInfo<String>());
  std::vector<String> v{u"a", u"b"};
  EXPECT_EQ(d->GetLength(&v), 2);
  d->SetElement(&v, 1, TValue::From(u"z"));
  EXPECT_EQ(v[1], u"z");
  // Growing to 3 makes 0 to 2 the valid indexes, so 3 is the first one past the end. A negative
  // index is refused in the same way.
  d->SetLength(&v, 3);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_THROW(d->GetElement(&v, 3), ERangeError);
  EXPECT_THROW(d->SetElement(&v, -1, TValue::From(u"x")), ERangeError);

  auto* a = static_cast<const TRttiArrayType*>(TypeInfo<Integer[2][3]>());
  EXPECT_EQ(a->TypeKind(), tkArray);
  EXPECT_EQ(a->ElementType(), TypeInfo<Integer>());
  EXPECT_EQ(a->DimensionCount(), 2);
  // Integer[2][3] has the ranges 0..1 and 0..2. That gives 2 * 3 = 6 elements and an upper bound
  // of 2 for the second dimension.
  EXPECT_EQ(a->TotalElementCount(), 6);
  EXPECT_EQ(a->Dimensions()[1].High, 2);
  EXPECT_EQ(a->Name(), u"array[0..1, 0..2] of Integer");
  EXPECT_FALSE(a->IsPublicType());
  // Three elements of 4 bytes each. The inner parentheses protect the comma in the template
  // arguments from the macro.
  EXPECT_EQ((TypeInfo<std::array<Integer, 3>>()->TypeSize()), 12);

  // Packed Boolean arrays still read and write through values.
  auto* bools = static_cast<const TRttiDynamicArrayType*>(TypeInfo<std::vector<bool>>());
  std::vector<bool> bv{false, true};
  EXPECT_TRUE(bools->GetElement(&bv, 1).AsBoolean());
  bools->SetElement(&bv, 0, TValue::From(true));
  EXPECT_TRUE(bv[0]);
  // std::vector<bool> may pack its elements into bits, which have no address of their own.
  // ElementAddress therefore gives null, and callers have to go through GetElement and SetElement.
  EXPECT_EQ(bools->ElementAddress(&bv, 0), nullptr);
}

TEST(Rtti, ClassHierarchyAndMemberOrders) {
  const TRttiInstanceType* order = TypeInfo<TOrder>()->AsInstance();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->MetaclassType(), TOrder::StaticClass());
  EXPECT_EQ(order->BaseType(), TypeInfo<TEntity>());
  EXPECT_EQ(order->BaseType()->BaseType(), TypeInfo<TObject>());
  EXPECT_EQ(TypeInfo<TObject>()->BaseType(), nullptr);
  EXPECT_EQ(order->DeclaringUnitName(), u"uApp");

  // The properties TOrder declares itself, in declaration order. They include a Caption that
  // redeclares the one in TEntity.
  std::vector<String> own{u"Customer", u"Caption", u"State", u"Flags", u"Address", u"Tags",
                          u"Total", u"Parent", u"Created", u"OnChange", u"Note", u"CustomerOnly"};
  EXPECT_EQ(NamesOf(order->GetDeclaredProperties()), own);
  std::vector<String> all = own;
  // By default the class's own members come first and the inherited ones follow. Caption appears
  // twice because a redeclaration does not remove the ancestor's entry, so the 12 own properties
  // and 2 inherited ones make 14.
  all.insert(all.end(), {u"Id", u"Caption"});
  EXPECT_EQ(NamesOf(order->GetProperties()), all);
  std::vector<String> baseFirst{u"Id", u"Caption"};
  baseFirst.insert(baseFirst.end(), own.begin(), own.end());
  // moBaseFirst swaps the two groups, but each keeps its own declaration order.
  EXPECT_EQ(NamesOf(order->GetProperties(moBaseFirst)), baseFirst);
  // Fields follow the same rule, with the inherited FId after the fields of TOrder.
  EXPECT_EQ(NamesOf(order->GetFields()), (std::vector<String>{u"FCustomer", u"FNote", u"FSecret", u"FId"}));

  // The most derived declaration wins a lookup by name.
  const TRttiProperty* caption = order->GetProperty(u"caption");
  ASSERT_NE(caption, nullptr);
  // The lower-case "caption" matches two entries, one in TOrder and one in TEntity. The Parent
  // shows that the one from TOrder was picked.
  EXPECT_EQ(caption->Parent(), order);
  EXPECT_EQ(order->GetProperty(u"Id")->Parent(), TypeInfo<TEntity>());
  EXPECT_EQ(order->GetProperty(u"Nope"), nullptr);

  // Expected traits of a property as seen from TOrder. Readable and Writable are separate because
  // a property can lack either accessor: Caption has no setter and CustomerOnly has no getter.
  struct Row {
    const char16_t* Name;
    TMemberVisibility Visibility;
    bool Readable, Writable;
    PTypeInfo Type;
  };
  const Row rows[] = {
      {u"Customer", mvPublished, true, true, TypeInfo<String>()},
      {u"Caption", mvPublished, true, false, TypeInfo<String>()},
      {u"State", mvPublished, true, true, TypeInfo<TOrderState>()},
      {u"Parent", mvPublished, true, true, TypeInfo<TOrder>()},
      {u"Created", mvPublished, true, true, TypeInfo<TDateTime>()},
      {u"OnChange", mvPublished, true, true, TypeInfo<TOrderEvent>()},
      {u"Note", mvPublic, true, true, TypeInfo<String>()},
      {u"CustomerOnly", mvProtected, false, true, TypeInfo<String>()},
      {u"Id", mvPublished, true, true, TypeInfo<Int64>()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(StringToUtf8(r.Name));
    const TRttiProperty* p = order->GetProperty(r.Name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Visibility(), r.Visibility);
    EXPECT_EQ(p->IsReadable(), r.Readable);
    EXPECT_EQ(p->IsWritable(), r.Writable);
    EXPECT_EQ(p->PropertyType(), r.Type);
  }
  // Private fields are described as well, and they keep their visibility so that callers can
  // filter on it.
  EXPECT_EQ(order->GetField(u"FSecret")->Visibility(), mvPrivate);
  EXPECT_EQ(order->GetField(u"FSecret")->FieldType(), TypeInfo<String>());
}

TEST(Rtti, PropertiesAndFieldsReadAndWriteThroughValues) {
  const TRttiType* t = TypeInfo<TOrder>();
  TOrder* o = New<TOrder>();
  TOrder* parent = New<TOrder>();
  // Each write through the description is checked on the C++ member, so a setter and getter that
  // merely agreed with each other would not pass.
  t->GetProperty(u"Customer")->SetValue(o, TValue::From(u"Ada"));
  EXPECT_EQ(o->FCustomer, u"Ada");
  EXPECT_EQ(t->GetProperty(u"Customer")->GetValue(o).AsString(), u"Ada");
  // Caption is computed from the customer, so this read depends on "Ada" having been stored above.
  EXPECT_EQ(t->GetProperty(u"Caption")->GetValue(o).AsString(), u"Order of Ada");

  t->GetProperty(u"State")->SetValue(o, TValue::From(TOrderState::osShipped));
  EXPECT_EQ(o->FState, TOrderState::osShipped);
  t->GetProperty(u"Flags")->SetValue(o, TValue::From(TOrderStates{TOrderState::osPaid}));
  EXPECT_TRUE(o->FFlags.Contains(TOrderState::osPaid));
  t->GetProperty(u"Parent")->SetValue(o, TValue::From(parent));
  EXPECT_EQ(o->FParent, parent);
  EXPECT_EQ(t->GetProperty(u"Parent")->GetValue(o).AsType<TOrder*>(), parent);

  TAddress addr;
  addr.Street = u"Main";
  addr.Codes = {1, 2, 3};
  t->GetProperty(u"Address")->SetValue(o, TValue::From(addr));
  // The property took a copy of the record. Changing the local afterwards must leave the street of
  // the order at "Main".
  addr.Street = u"changed";
  EXPECT_EQ(o->FAddress.Street, u"Main");
  EXPECT_EQ(t->GetProperty(u"Address")->GetValue(o).AsType<TAddress>().Codes[2], 3);

  t->GetProperty(u"Tags")->SetValue(o, TValue::From(std::vector<String>{u"x", u"y"}));
  EXPECT_EQ(o->FTags.size(), 2u);

  // Integer widens into the Int64 property of the base class.
  t->GetProperty(u"Id")->SetValue(o, TValue::From(Integer(7)));
  EXPECT_EQ(o->FId, 7);
  // An Integer widens to a float too; a text does not become a number.
  t->GetProperty(u"Total")->SetValue(o, TValue::From(Integer(3)));
  EXPECT_EQ(o->FTotal, 3.0);
  EXPECT_THROW(t->GetProperty(u"Total")->SetValue(o, TValue::From(u"3")), EInvalidCast);
  // A TEntity is the ancestor of TOrder, not a TOrder, so it does not fit a property of type
  // TOrder and the setter must not see it.
  TEntity* entity = New<TEntity>();
  EXPECT_THROW(t->GetProperty(u"Parent")->SetValue(o, TValue::From(entity)), EInvalidCast);
  entity->Free();

  // Written as try and catch because the message is checked too. FAIL makes the test fail if
  // nothing is thrown.
  try {
    t->GetProperty(u"Caption")->SetValue(o, TValue::From(u"x"));
    FAIL();
  } catch (const EPropertyError& e) {
    EXPECT_EQ(e.Message(), u"Property Caption is read-only");
  }
  // The mirror case of Caption: reading a property that can only be written raises EPropertyError.
  // A null instance is reported by an exception of its own.
  EXPECT_THROW(t->GetProperty(u"CustomerOnly")->GetValue(o), EPropertyError);
  EXPECT_THROW(t->GetProperty(u"Customer")->GetValue(static_cast<TObject*>(nullptr)), EArgumentNilException);

  // Private fields of the class and of its ancestors.
  EXPECT_EQ(t->GetField(u"FSecret")->GetValue(o).AsString(), u"secret");
  t->GetField(u"FNote")->SetValue(o, TValue::From(u"n"));
  EXPECT_EQ(o->FNote, u"n");
  // Reads the 7 that was written through the Id property above, so property and field have to
  // reach the same storage.
  EXPECT_EQ(t->GetField(u"FId")->GetValue(o).AsInt64(), 7);
  // Field addresses reach the member itself.
  *static_cast<String*>(t->GetField(u"FCustomer")->Address(o)) = u"Bob";
  EXPECT_EQ(o->FCustomer, u"Bob");
  o->Free();
  // The Parent property stored only the pointer, so the second object is freed separately here.
  parent->Free();
}

TEST(Rtti, RecordFieldsWorkOnTheRecordAddress) {
  const TRttiType* t = TypeInfo<TAddress>();
  EXPECT_TRUE(t->IsRecord());
  EXPECT_EQ(NamesOf(t->GetFields()), (std::vector<String>{u"Street", u"Number", u"Codes", u"Grid"}));
  EXPECT_EQ(t->GetField(u"Grid")->Visibility(), mvPrivate);
  EXPECT_EQ(t->GetField(u"Codes")->FieldType(), (TypeInfo<std::array<Integer, 3>>()));
  // For a record the instance argument is simply its address; there is no object header to check
  // it against.
  TAddress a;
  t->GetField(u"Number")->SetValue(&a, TValue::From(uint8_t(12)));
  EXPECT_EQ(a.Number, 12);
  // A static-array field is copied as a whole.
  TValue codes = t->GetField(u"Codes")->GetValue(&a);
  // Changes the copy held by the value, so a.Codes[1] stays 0 until SetValue writes the whole
  // array back and makes it 5.
  codes.SetArrayElement(1, TValue::From(Integer(5)));
  EXPECT_EQ(a.Codes[1], 0);
  t->GetField(u"Codes")->SetValue(&a, codes);
  EXPECT_EQ(a.Codes[1], 5);
  TValue grid = t->GetField(u"Grid")->GetValue(&a);
  // The two-dimensional Grid is seen as one flat run of 2 * 3 = 6 elements.
  EXPECT_EQ(grid.GetArrayLength(), 6);
  // The flat index counts row by row: row 1 times 3 columns plus column 2 gives 5, which is
  // Grid[1][2]. Index 6 is already past the end.
  grid.SetArrayElement(5, TValue::From(Integer(9)));
  t->GetField(u"Grid")->SetValue(&a, grid);
  EXPECT_EQ(a.Grid[1][2], 9);
  EXPECT_THROW(grid.SetArrayElement(6, TValue::From(Integer(1))), ERangeError);
  EXPECT_THROW(t->GetField(u"Number")->GetValue(static_cast<const void*>(nullptr)), EArgumentNilException);
  // The GUID record is described with its fields.
  EXPECT_EQ(NamesOf(TypeInfo<TGUID>()->GetFields()), (std::vector<String>{u"D1", u"D2", u"D3", u"D4"}));
}

TEST(Rtti, MethodsInvokeByNameWithVarAndOutWriteBack) {
  const TRttiType* t = TypeInfo<TOrder>();
  TOrder* o = New<TOrder>();

  // The lower-case name still finds Add, as method lookup ignores case.
  const TRttiMethod* add = t->GetMethod(u"add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->MethodKind(), mkFunction);
  EXPECT_EQ(add->ReturnType(), TypeInfo<Integer>());
  ASSERT_EQ(add->GetParameters().size(), 2u);
  EXPECT_EQ(add->GetParameters()[0]->Name(), u"AValue");
  // A parameter passed by value carries no flags at all; var, const and out each have their own.
  EXPECT_TRUE(add->GetParameters()[0]->Flags().IsEmpty());
  EXPECT_TRUE(add->GetParameters()[1]->Flags().Contains(pfVar));
  EXPECT_EQ(add->ToString(), u"function Add(AValue: Integer; var ATotal: Integer): Integer");
  // The arguments sit in a named array because Invoke writes var parameters back into it. With 5
  // and a total of 10, the total becomes 15 in args[1] and the result is 30.
  TValArray args{TValue::From(Integer(5)), TValue::From(Integer(10))};
  TValue r = add->Invoke(o, args);
  EXPECT_EQ(r.AsInteger(), 30);
  EXPECT_EQ(args[1].AsInteger(), 15);
  // Arguments are read as the parameter type: a Byte widens to Integer.
  TValArray widened{TValue::From(uint8_t(1)), TValue::From(Integer(1))};
  // Here 1 is added to a total of 1, which makes 2, and the result is 4.
  EXPECT_EQ(add->Invoke(o, widened).AsInteger(), 4);

  const TRttiMethod* split = t->GetMethod(u"Split");
  EXPECT_EQ(split->Visibility(), mvPublished);
  EXPECT_TRUE(split->GetParameters()[1]->Flags().Contains(pfOut));
  EXPECT_FALSE(split->GetParameters()[1]->Flags().Contains(pfVar));
  EXPECT_TRUE(split->GetParameters()[0]->Flags().Contains(pfConst));
  // The two out parameters start as empty values. After the call they hold the parts of "a,b",
  // typed as String by the parameter's description.
  TValArray sargs{TValue::From(u"a,b"), TValue(), TValue()};
  EXPECT_TRUE(split->Invoke(o, sargs).AsBoolean());
  EXPECT_EQ(sargs[1].AsString(), u"a");
  EXPECT_EQ(sargs[2].AsString(), u"b");
  EXPECT_EQ(sargs[2].TypeInfo(), TypeInfo<String>());

  const TRttiMethod* reset = t->GetMethod(u"Reset");
  EXPECT_EQ(reset->MethodKind(), mkProcedure);
  // A procedure has no return type, so ReturnType is null and has to be tested before use. Invoke
  // then gives an empty value.
  EXPECT_EQ(reset->ReturnType(), nullptr);
  o->FCustomer = u"x";
  EXPECT_TRUE(reset->Invoke(o, {}).IsEmpty());
  EXPECT_EQ(o->FCustomer, u"");

  const TRttiMethod* describe = t->GetMethod(u"Describe");
  EXPECT_TRUE(describe->IsClassMethod());
  // A class method needs no instance, so null is accepted here. The instance method Add raises
  // EArgumentNilException for the same null further down.
  EXPECT_EQ(describe->Invoke(nullptr, {TValue::From(Integer(3))}).AsString(), u"orders: 3");

  // Errors: argument count, argument type, missing instance.
  EXPECT_THROW(add->Invoke(o, {TValue::From(Integer(1))}), EArgumentException);
  EXPECT_THROW(add->Invoke(o, {TValue::From(u"1"), TValue::From(Integer(1))}), EInvalidCast);
  EXPECT_THROW(add->Invoke(nullptr, {TValue::From(Integer(1)), TValue::From(Integer(1))}), EArgumentNilException);

  // Code identity compares against a method pointer's.
  EXPECT_EQ(add->CodeAddress(), KvMethodCode<&TOrder::Add>());
  EXPECT_NE(add->CodeAddress(), split->CodeAddress());
  // The lookup runs from code address back to description. Code that belongs to no described
  // method, such as GetCaption, gives null, and so does a null address.
  EXPECT_EQ(t->GetMethodByCode(KvMethodCode<&TOrder::Split>()), split);
  EXPECT_EQ(t->GetMethodByCode(KvMethodCode<&TOrder::GetCaption>()), nullptr);
  EXPECT_EQ(t->GetMethodByCode(nullptr), nullptr);

  // Methods of one name are listed own first, then the ancestors'.
  std::vector<const TRttiMethod*> creates = t->GetMethods(u"Create");
  // The fixed indexes below need exactly three entries, so a different count has to stop the test.
  ASSERT_EQ(creates.size(), 3u);
  EXPECT_EQ(creates[0]->Parent(), t);
  EXPECT_EQ(creates[2]->Parent(), TypeInfo<TObject>());
  o->Free();
}

TEST(Rtti, ConstructorsAndClassReferences) {
  const TRttiInstanceType* t = TypeInfo<TOrder>()->AsInstance();
  const TRttiMethod* create = t->GetMethod(u"Create");
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(create->IsConstructor());
  EXPECT_TRUE(create->GetParameters().empty());
  EXPECT_EQ(create->ToString(), u"constructor Create");
  // A constructor is invoked without an instance and returns the new object in the value. The
  // caller owns that object and frees it.
  TObject* a = create->Invoke(nullptr, {}).AsObject();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ClassType(), TOrder::StaticClass());
  a->Free();

  EXPECT_TRUE(t->HasPlainConstructor());
  // CreateInstance builds an object without naming a constructor, which works for a class that has
  // a plain one. This object belongs to the caller as well.
  TObject* b = t->CreateInstance();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ClassName(), u"TOrder");
  b->Free();
  // The class reference carries the same constructor.
  TObject* c = TOrder::StaticClass()->CreateInstance();
  EXPECT_TRUE(c->InheritsFrom(TEntity::StaticClass()));
  c->Free();

  const TRttiMethod* createFor = t->GetMethod(u"CreateFor");
  // A constructor with parameters has to go through Invoke, since CreateInstance has no way to
  // pass "Eve".
  TOrder* d = createFor->Invoke(nullptr, {TValue::From(u"Eve")}).AsType<TOrder*>();
  EXPECT_EQ(d->FCustomer, u"Eve");
  d->Free();

  const TRttiInstanceType* shape = TypeInfo<TShape>()->AsInstance();
  EXPECT_FALSE(shape->HasPlainConstructor());
  // Without a plain constructor the result is null and not an exception, so callers must check it.
  EXPECT_EQ(shape->CreateInstance(), nullptr);
  // It inherits TObject's constructor but declares none of its own.
  EXPECT_EQ(shape->GetMethod(u"Create")->Parent(), TypeInfo<TObject>());
  EXPECT_TRUE(shape->GetDeclaredMethods().empty());

  auto* ref = static_cast<const TRttiClassRefType*>(TypeInfo<TClass>());
  EXPECT_EQ(ref->InstanceType(), TypeInfo<TObject>());
  TValue cv = TValue::From<TClass>(TOrder::StaticClass());
  EXPECT_EQ(cv.AsClass(), TOrder::StaticClass());
}

TEST(Rtti, AttributesOnTypesMembersAndParametersInDeclarationOrder) {
  const TRttiType* t = TypeInfo<TOrder>();
  // TRequiredAttribute is no TDocAttribute, so DocTexts shows its class name. That lets one list
  // check the order of mixed attributes.
  EXPECT_EQ(DocTexts<TDocAttribute>(t), (std::vector<String>{u"An order", u"TRequiredAttribute"}));
  EXPECT_EQ(t->GetAttribute<TDocAttribute>()->Text, u"An order");
  // Asking for an ancestor class matches its descendants, so TCustomAttribute stands for an
  // attribute of whatever class.
  EXPECT_TRUE(t->HasAttribute<TCustomAttribute>());
  EXPECT_EQ(DocTexts<TDocAttribute>(t->GetProperty(u"Customer")), (std::vector<String>{u"Who ordered"}));
  EXPECT_TRUE(t->GetProperty(u"State")->GetAttributes().empty());
  EXPECT_EQ(t->GetField(u"FCustomer")->GetAttribute<TDocAttribute>()->Text, u"backing field");
  const TRttiMethod* add = t->GetMethod(u"Add");
  EXPECT_EQ(add->GetAttribute<TDocAttribute>()->Text, u"adds");
  EXPECT_TRUE(add->GetParameters()[0]->GetAttributes().empty());
  // Attributes of a parameter are kept apart from those of its method: "adds" belongs to Add,
  // these two to its second parameter.
  EXPECT_EQ(DocTexts<TDocAttribute>(add->GetParameters()[1]),
            (std::vector<String>{u"TRequiredAttribute", u"running total"}));
  EXPECT_TRUE(TypeInfo<TAddress>()->GetField(u"Street")->HasAttribute<TRequiredAttribute>());
  EXPECT_FALSE(TypeInfo<TAddress>()->GetField(u"Number")->HasAttribute<TRequiredAttribute>());
  // An attribute class is itself a described class.
  EXPECT_EQ(TypeInfo<TDocAttribute>()->BaseType(), TypeInfo<TCustomAttribute>());
  EXPECT_EQ(TypeInfo<TCustomAttribute>()->QualifiedName(), u"System.TCustomAttribute");
}

TEST(Rtti, GenericListIsRecognisedByFirstAndIndexedItems) {
  const TRttiType* t = TypeInfo<TKvTestList<Integer>>();
  EXPECT_NE(t->QualifiedName().find(u"List"), String::npos);
  const TRttiMethod* first = t->GetMethod(u"First");
  ASSERT_NE(first, nullptr);
  // The return type of First follows the element type of the list, so code that knows only the
  // description can learn what the list holds.
  EXPECT_EQ(first->ReturnType(), TypeInfo<Integer>());
  EXPECT_EQ(TypeInfo<TKvTestList<String>>()->GetMethod(u"First")->ReturnType(), TypeInfo<String>());
  EXPECT_EQ(TypeInfo<TKvTestList<String>>()->QualifiedName(), u"uApp.TTestList<System.string>");

  auto* list = New<TKvTestList<Integer>>();
  // The list is filled through its description with 4 and then 8, so Count gives 2 and Items[1]
  // gives 8.
  t->GetMethod(u"Add")->Invoke(list, {TValue::From(Integer(4))});
  t->GetMethod(u"Add")->Invoke(list, {TValue::From(Integer(8))});
  EXPECT_EQ(t->GetProperty(u"Count")->GetValue(list).AsInteger(), 2);
  const TRttiIndexedProperty* items = t->GetIndexedProperty(u"Items");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->IndexType(), TypeInfo<Integer>());
  EXPECT_EQ(items->GetValue(list, TValue::From(Integer(1))).AsInteger(), 8);
  // The index comes before the new value. Items[0] turns from 4 into 6, and First has to show the
  // change.
  items->SetValue(list, TValue::From(Integer(0)), TValue::From(Integer(6)));
  EXPECT_EQ(first->Invoke(list, {}).AsInteger(), 6);
  list->Free();
}

TEST(Rtti, MethodTypesDescribeAndCallEvents) {
  auto* ev = static_cast<const TRttiInvokableType*>(TypeInfo<TOrderEvent>());
  ASSERT_EQ(ev->GetParameters().size(), 2u);
  EXPECT_EQ(ev->GetParameters()[0]->ParamType(), TypeInfo<TObject>());
  EXPECT_TRUE(ev->GetParameters()[1]->Flags().Contains(pfVar));
  EXPECT_EQ(ev->ReturnType(), nullptr);

  TOrder* o = New<TOrder>();
  TObject* seen = nullptr;
  // The handler captures seen by reference, so it may be called only while this test's locals are
  // alive.
  TOrderEvent handler = [&](TObject* ASender, Integer& ACount) {
    seen = ASender;
    ACount += 2;
  };
  // The cast makes the value a TObject, the declared type of the first parameter.
  TValArray args{TValue::From(static_cast<TObject*>(o)), TValue::From(Integer(1))};
  // The event is passed by address. The var parameter is written back as it is for methods, so
  // args[1] goes from 1 to 3.
  ev->Invoke(&handler, args);
  EXPECT_EQ(seen, o);
  EXPECT_EQ(args[1].AsInteger(), 3);
  // Assign the event through its property and fire it.
  TypeInfo<TOrder>()->GetProperty(u"OnChange")->SetValue(o, TValue::From(handler));
  o->Fire();
  // The handler adds 2 to its var argument, and the change shows up in FFired.
  EXPECT_EQ(o->FFired, 2);
  TOrderEvent empty;
  // An event with no handler raises an exception when invoked through its description.
  EXPECT_THROW(ev->Invoke(&empty, args), EInvalidOperation);
  o->Free();
}

TEST(Rtti, ClassRegistryFindsClassesByShortName) {
  // Registration outlives the call, so what a test registers can be seen by later ones. TEntity is
  // taken out again below, while TOrder stays.
  RegisterClass<TOrder>();
  // A null entry in the list is tolerated and does not disturb the others.
  RegisterClasses({TEntity::StaticClass(), nullptr});
  EXPECT_EQ(GetClass(u"TOrder"), TOrder::StaticClass());
  EXPECT_EQ(GetClass(u"torder"), TOrder::StaticClass());
  EXPECT_EQ(FindClass(u"TEntity"), TEntity::StaticClass());
  // The two lookups differ on an unknown name: GetClass gives null, FindClass raises
  // EClassNotFound with the name in its message.
  EXPECT_EQ(GetClass(u"TNope"), nullptr);
  try {
    FindClass(u"TNope");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), u"Class TNope not found");
  }
  UnRegisterClass(TEntity::StaticClass());
  EXPECT_EQ(GetClass(u"TEntity"), nullptr);

  TRttiContext ctx;
  EXPECT_EQ(ctx.GetType(TOrder::StaticClass()), TypeInfo<TOrder>());
  EXPECT_EQ(ctx.GetType(static_cast<TClass>(nullptr)), nullptr);
  // A class that was never described still has its names and parent.
  const TRttiInstanceType* stream = ctx.GetType(TStream::StaticClass());
  // Unit, name and parent come with the class itself, while the property list stays empty. The
  // same description is then found by name.
  EXPECT_EQ(stream->QualifiedName(), u"System.Classes.TStream");
  EXPECT_EQ(stream->BaseType(), TypeInfo<TObject>());
  EXPECT_TRUE(stream->GetProperties().empty());
  EXPECT_EQ(ctx.FindType(u"System.Classes.TStream"), stream);
}

// Types first touched here, by several threads at once.
class TRaceA : public TObject {
 public:
  // Touching this type, or TRaceB, in an earlier test would create its description ahead of time,
  // and the threads would no longer compete for the first use.
  KV_DESCRIBED_CLASS(TRaceA, TObject, u"uRace")
  Integer FValue = 0;
};
class TRaceB : public TRaceA {
 public:
  KV_CLASS(TRaceB, TRaceA, u"uRace")
};
void KvDescribeType(TKvTypeTag<TRaceA>, TRttiBuilder<TRaceA>& B) {
  // One attribute and one property, so that a reader can tell an unfilled description (0
  // attributes) from a filled one (1). The field pointer serves as both getter and setter.
  B.NotPublic().Attribute(New<TRequiredAttribute>()).Property<&TRaceA::FValue, &TRaceA::FValue>(u"Value");
}

TEST(Rtti, ConcurrentFirstUseGivesOneDescriptionPerType) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // Sized before the threads start, and each thread writes only its own row, so the results need
  // no lock.
  std::vector<std::array<const void*, 5>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Spins until all eight threads have arrived, so that their first requests overlap as
      // closely as possible.
      while (ready.load() < kThreads) {
      }
      TRttiContext ctx;
      // Half the threads reach the class through its class reference first.
      if (i % 2) {
        // Reaching the class through its class reference may give a description whose members are
        // still to be filled in. Both states are allowed here, but the pointer must stay the same.
        const TRttiInstanceType* early = ctx.GetType(TRaceA::StaticClass());
        // Readers see the description before or after its members, never half.
        size_t n = early->GetAttributes().size();
        // The count was read once into n, so both halves of the condition judge the same moment
        // even if another thread adds the attribute in between.
        EXPECT_TRUE(n == 0 || n == 1);
        (void)early->IsPublicType();
        (void)early->GetProperty(u"Value");
      }
      // The derived class is asked for before its parent, so describing TRaceB can overlap with
      // other threads describing TRaceA.
      seen[i][0] = TypeInfo<TRaceB>();
      seen[i][1] = TypeInfo<TRaceA>();
      seen[i][2] = TypeInfo<std::vector<TRaceA*>>();
      seen[i][3] = TypeInfo<TKvTestList<Cardinal>>();
      seen[i][4] = ctx.FindType(u"uRace.TRaceB");
    });
  // Joining first makes every thread's writes to seen visible to the comparisons below.
  for (std::thread& t : threads) t.join();
  // Row 0 is the reference, so the loop starts at 1. The arrays hold pointers, and equal rows mean
  // that every thread got the same five descriptions.
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_EQ(seen[0][4], seen[0][0]);
  EXPECT_EQ(TypeInfo<TRaceB>()->GetProperty(u"Value")->Parent(), TypeInfo<TRaceA>());
  EXPECT_FALSE(TypeInfo<TRaceA>()->IsPublicType());
  EXPECT_TRUE(TypeInfo<TRaceA>()->HasAttribute<TRequiredAttribute>());
  int named = 0;
  // Equal pointers alone would not reveal a second description left in the list, so the entries
  // with this name are counted. A type marked as not public is still listed.
  for (const TRttiType* t : TRttiContext().GetTypes())
    if (t->QualifiedName() == u"uRace.TRaceA") ++named;
  EXPECT_EQ(named, 1);
}

TEST(Rtti, InterfacesCarryTheirIdentity) {
  auto* i = static_cast<const TRttiInterfaceType*>(TypeInfo<IKvTestNamed>());
  // The identifier in the description has to match the constant declared on the interface.
  EXPECT_EQ(i->GUID(), IKvTestNamed::IID);
  EXPECT_EQ(i->BaseType(), TypeInfo<IInterface>());
  EXPECT_TRUE(i->IsManaged());
}

}  // namespace

namespace {

enum class TWeekDay { wdMon,
                      wdTue,
                      wdWed,
                      wdThu,
                      wdFri,
                      wdSat,
                      wdSun };
// A C++ enum cannot be declared as a range of another, so the shorter one repeats the first five
// names. The ordinals have to agree with TWeekDay.
enum class TWorkDay { wdMon,
                      wdTue,
                      wdWed,
                      wdThu,
                      wdFri };
void KvDescribeType(TKvTypeTag<TWeekDay>, TRttiBuilder<TWeekDay>& B) {
  // Names are matched to ordinals by position, so the list must follow the declaration: wdMon is 0
  // and wdSun is 6.
  B.Name(u"uApp", u"TWeekDay").EnumNames({u"wdMon", u"wdTue", u"wdWed", u"wdThu", u"wdFri", u"wdSat", u"wdSun"});
}
void KvDescribeType(TKvTypeTag<TWorkDay>, TRttiBuilder<TWorkDay>& B) {
  // SubRangeOf records TWeekDay as the base type; the five names give the range 0 to 4.
  B.Name(u"uApp", u"TWorkDay").EnumNames({u"wdMon", u"wdTue", u"wdWed", u"wdThu", u"wdFri"}).SubRangeOf<TWeekDay>();
}

TEST(Rtti, SubRangesNameTheirBase) {
  EXPECT_EQ(TypeInfo<TWorkDay>()->BaseType(), TypeInfo<TWeekDay>());
  EXPECT_EQ(static_cast<const TRttiEnumerationType*>(TypeInfo<TWorkDay>())->MaxValue(), 4);
}

TEST(Rtti, DistinctTypesOverAnotherTypesStorage) {
  // Makes a second description over the storage of String. It keeps the kind but has its own unit
  // and name, and it is never equal to that of String.
  PTypeInfo xml = KvDistinctType(TypeInfo<String>(), u"uKvTypes", u"KvXMLString");
  EXPECT_EQ(xml->TypeKind(), tkUString);
  EXPECT_EQ(xml->QualifiedName(), u"uKvTypes.KvXMLString");
  EXPECT_NE(xml, TypeInfo<String>());
  // Asking again with the same base and name returns the existing description, so repeated
  // registration is harmless.
  EXPECT_EQ(KvDistinctType(TypeInfo<String>(), u"uKvTypes", u"KvXMLString"), xml);
  EXPECT_EQ(TRttiContext().FindType(u"uKvTypes.KvXMLString"), xml);
  String text = u"<a/>";
  // Make takes the address of the data and the description to read it by. The value keeps the
  // distinct type yet can still be read as a String.
  TValue v = TValue::Make(&text, xml);
  EXPECT_EQ(v.TypeInfo(), xml);
  EXPECT_EQ(v.AsString(), u"<a/>");
  EXPECT_EQ(v.AsType<String>(), u"<a/>");

  PTypeInfo dates = KvDistinctType(TypeInfo<std::vector<TDateTime>>(), u"System.Types", u"TDateTimeDynArray");
  // The element type is carried over from the base array type.
  EXPECT_EQ(static_cast<const TRttiDynamicArrayType*>(dates)->ElementType(), TypeInfo<TDateTime>());

  // A name already taken over another base is refused, and so is the name of a built-in type. The
  // third call uses a new name, but a record is not accepted as the base.
  EXPECT_THROW(KvDistinctType(TypeInfo<Integer>(), u"uKvTypes", u"KvXMLString"), EArgumentException);
  EXPECT_THROW(KvDistinctType(TypeInfo<Integer>(), u"System", u"Integer"), EArgumentException);
  EXPECT_THROW(KvDistinctType(TypeInfo<TAddress>(), u"uApp", u"TOther"), EArgumentException);
}

}  // namespace

namespace {

TEST(Rtti, EnumerationAndSetTextByDescription) {
  PTypeInfo e = TypeInfo<TOrderState>();
  EXPECT_EQ(GetEnumName(e, 1), u"osPaid");
  EXPECT_EQ(GetEnumValue(e, u"osshipped"), 2);
  EXPECT_EQ(GetEnumValue(TypeInfo<bool>(), u"True"), 1);
  // An Integer is ordinal but has no element names, so it is refused here, while FromOrdinal below
  // accepts a Byte. FromOrdinal refuses only types without ordinals, such as String.
  EXPECT_THROW(GetEnumName(TypeInfo<Integer>(), 0), EInvalidCast);
  EXPECT_EQ(TValue::FromOrdinal(e, 2).AsType<TOrderState>(), TOrderState::osShipped);
  EXPECT_EQ(TValue::FromOrdinal(TypeInfo<uint8_t>(), 7).AsInteger(), 7);
  EXPECT_THROW(TValue::FromOrdinal(TypeInfo<String>(), 1), EInvalidCast);

  PTypeInfo s = TypeInfo<TOrderStates>();
  TOrderStates set{TOrderState::osNew, TOrderState::osShipped};
  // Elements are listed in ordinal order, joined by commas without blanks. The set holds ordinals
  // 0 and 2, so osPaid is left out; the third argument adds the brackets.
  EXPECT_EQ(SetToString(s, &set), u"osNew,osShipped");
  EXPECT_EQ(SetToString(s, &set, true), u"[osNew,osShipped]");
  TOrderStates read;
  // Reading is more lenient than writing: brackets are optional and blanks around the names are
  // ignored.
  StringToSet(s, u"[ osPaid, osShipped ]", &read);
  EXPECT_EQ(read, (TOrderStates{TOrderState::osPaid, TOrderState::osShipped}));
  // An empty text is a valid empty set. It replaces the two elements read before instead of
  // leaving them.
  StringToSet(s, u"", &read);
  EXPECT_TRUE(read.IsEmpty());
  try {
    // The valid osPaid comes before the unknown osLost on purpose. The target must not receive the
    // first element when a later one fails.
    StringToSet(s, u"osPaid,osLost", &read);
    FAIL();
  } catch (const EPropertyConvertError& x) {
    EXPECT_EQ(x.Message(), u"Invalid property element: osLost");
  }
  EXPECT_TRUE(read.IsEmpty());  // untouched on failure
}

}  // namespace
