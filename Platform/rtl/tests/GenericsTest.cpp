// The collections, driven through their descriptions by member name as the
// serializer's list and dictionary helpers drive them.
#include <gtest/gtest.h>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Number of TKvTestLine objects alive. The tests share it and expect it to be back at 0 when they
// finish, so a line leaked by one test would spoil the counts of the next.
int GLinesAlive = 0;

class TKvTestLine : public TObject {
 public:
  KV_CLASS(TKvTestLine, TObject, u"uShop")
  TKvTestLine() { ++GLinesAlive; }
  ~TKvTestLine() override { --GLinesAlive; }
};

// Unwraps a TValue holding a dynamic array. T has to be the element type of that array, for
// instance String for the keys below and Integer for the values.
template <class T>
std::vector<T> ArrayOf(const TValue& AValue) {
  return AValue.AsType<std::vector<T>>();
}

}  // namespace

TEST(Generics, CollectionsCarryTheClassLibrarysQualifiedNames) {
  struct Row {
    PTypeInfo Type;
    const char16_t* Name;
  };
  // A class argument prints the same whether the template takes the class, as TObjectList does, or
  // a pointer to it, as TObjectDictionary does: both give uShop.TKvTestLine.
  const Row rows[] = {
      {TypeInfo<TList<Integer>>(), u"System.Generics.Collections.TList<System.Integer>"},
      {TypeInfo<TObjectList<TKvTestLine>>(), u"System.Generics.Collections.TObjectList<uShop.TKvTestLine>"},
      {TypeInfo<TDictionary<String, Integer>>(),
       u"System.Generics.Collections.TDictionary<System.string,System.Integer>"},
      {TypeInfo<TObjectDictionary<String, TKvTestLine*>>(),
       u"System.Generics.Collections.TObjectDictionary<System.string,uShop.TKvTestLine>"},
      {TypeInfo<TDictionary<String, Integer>::TKeyCollection>(),
       u"System.Generics.Collections.TDictionary<System.string,System.Integer>.TKeyCollection"},
      {TypeInfo<TPair<String, Integer>>(), u"System.Generics.Collections.TPair<System.string,System.Integer>"},
      {TypeInfo<TPointerList>(), u"System.Classes.TList"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.Type->QualifiedName(), r.Name);
    // Building the rows has already asked TypeInfo for these types, so the lookup by name must
    // lead back to the same description, compared by address.
    EXPECT_EQ(TRttiContext().FindType(r.Name), r.Type);
  }
  EXPECT_EQ(TypeInfo<TObjectList<TKvTestLine>>()->BaseType(), TypeInfo<TList<TKvTestLine*>>());
}

TEST(Generics, AnOwningListIsFilledAndWalkedByMemberName) {
  {
    const TRttiType* t = TypeInfo<TObjectList<TKvTestLine>>();
    TObject* list = t->AsInstance()->CreateInstance();
    ASSERT_NE(list, nullptr);
    // A list created without arguments owns its objects. The counts of live lines below rest on
    // this.
    EXPECT_TRUE(t->GetProperty(u"OwnsObjects")->GetValue(list).AsBoolean());
    for (int i = 0; i < 3; ++i)
      t->GetMethod(u"Add")->Invoke(list, {TValue::From(New<TKvTestLine>())});
    EXPECT_EQ(GLinesAlive, 3);
    Integer count = t->GetProperty(u"Count")->GetValue(list).AsInteger();
    ASSERT_EQ(count, 3);
    for (Integer i = 0; i < count; ++i) {
      TValue item = t->GetIndexedProperty(u"Items")->GetValue(list, TValue::From(i));
      EXPECT_EQ(item.AsObject(), static_cast<TObjectList<TKvTestLine>*>(list)->GetItem(i));
    }
    EXPECT_EQ(t->GetMethod(u"First")->ReturnType(), TypeInfo<TKvTestLine>());
    // Three items make 0 to 2 the valid indexes, so 3 is the first one outside. The list's own
    // exception type must come through the call by name.
    EXPECT_THROW(t->GetIndexedProperty(u"Items")->GetValue(list, TValue::From(3)), EArgumentOutOfRangeException);
    t->GetMethod(u"Delete")->Invoke(list, {TValue::From(0)});
    EXPECT_EQ(GLinesAlive, 2);  // owned: freed as it leaves

    auto* typed = static_cast<TObjectList<TKvTestLine>*>(list);
    // Extract hands the line back without freeing it, where Delete frees it. The count goes from 2
    // to 1 when kept is freed here, and to 0 when the list frees its last line.
    TKvTestLine* kept = typed->Extract(typed->First());
    EXPECT_EQ(typed->Count(), 1);
    kept->Free();
    list->Free();
  }
  EXPECT_EQ(GLinesAlive, 0);
}

TEST(Generics, ADictionaryAnswersKeysAndValuesInInsertionOrder) {
  TDictionary<String, Integer> d;
  d.Add(u"zeta", 26);
  d.Add(u"alpha", 1);
  d.AddOrSetValue(u"mid", 13);
  // The key exists already, so its value changes from 1 to 2 while it keeps its second place in
  // the order.
  d.AddOrSetValue(u"alpha", 2);
  // The refused Add must leave the stored value alone: the Values check below still finds 26 for
  // this key.
  EXPECT_THROW(d.Add(u"zeta", 0), EListError);
  EXPECT_THROW(d.GetItem(u"none"), EListError);

  const TRttiType* t = TypeInfo<TDictionary<String, Integer>>();
  TValue keys = t->GetProperty(u"Keys")->GetValue(&d);
  // The collection arrives as a plain object, so its description is reached through its runtime
  // class.
  const TRttiType* kt = TRttiContext().GetType(keys.AsObject()->ClassType());
  EXPECT_EQ(kt->GetProperty(u"Count")->GetValue(keys.AsObject()).AsInteger(), 3);
  EXPECT_EQ(ArrayOf<String>(kt->GetMethod(u"ToArray")->Invoke(keys.AsObject(), {})),
            (std::vector<String>{u"zeta", u"alpha", u"mid"}));
  TValue values = t->GetProperty(u"Values")->GetValue(&d);
  const TRttiType* vt = TRttiContext().GetType(values.AsObject()->ClassType());
  EXPECT_EQ(ArrayOf<Integer>(vt->GetMethod(u"ToArray")->Invoke(values.AsObject(), {})),
            (std::vector<Integer>{26, 2, 13}));
  EXPECT_EQ(t->GetIndexedProperty(u"Items")->GetValue(&d, TValue::From(u"mid")).AsInteger(), 13);
  t->GetMethod(u"Add")->Invoke(&d, {TValue::From(u"new"), TValue::From(7)});
  // Removing the first key keeps the order of the rest: alpha, mid, new. That puts the pair added
  // by name at index 2.
  d.Remove(u"zeta");
  TValue pairs = t->GetMethod(u"ToArray")->Invoke(&d, {});
  ASSERT_EQ(pairs.GetArrayLength(), 3);
  const TRttiType* pt = static_cast<const TRttiDynamicArrayType*>(pairs.TypeInfo())->ElementType();
  TValue last = pairs.GetArrayElement(2);
  // The fields are read through the address of the pair's data, so last has to stay alive during
  // these reads.
  EXPECT_EQ(pt->GetField(u"Key")->GetValue(last.GetReferenceToRawData()).AsString(), u"new");
  EXPECT_EQ(pt->GetField(u"Value")->GetValue(last.GetReferenceToRawData()).AsInteger(), 7);
}

TEST(Generics, AnObjectDictionaryFreesWhatItOwns) {
  {
    TObjectDictionary<String, TKvTestLine*> d;
    d.Add(u"a", New<TKvTestLine>());
    d.Add(u"b", New<TKvTestLine>());
    d.AddOrSetValue(u"a", New<TKvTestLine>());  // the replaced value is freed
    // Three lines were made and the first one was freed by the replacement, which leaves 2.
    EXPECT_EQ(GLinesAlive, 2);
    d.Remove(u"b");
    EXPECT_EQ(GLinesAlive, 1);
  }
  EXPECT_EQ(GLinesAlive, 0);
  // With an empty ownership set, Clear drops the entry but not the object, so the test still has
  // to free the line itself.
  TObjectDictionary<String, TKvTestLine*> notOwning(TDictionaryOwnerships{});
  TKvTestLine* line = New<TKvTestLine>();
  notOwning.Add(u"x", line);
  notOwning.Clear();
  EXPECT_EQ(GLinesAlive, 1);
  line->Free();
}

TEST(Generics, ThePointerListIsDescribedToo) {
  TPointerList l;
  int a = 0, b = 0;
  l.Add(&a);
  l.Add(&b);
  const TRttiType* t = TypeInfo<TPointerList>();
  EXPECT_EQ(t->GetProperty(u"Count")->GetValue(&l).AsInteger(), 2);
  EXPECT_EQ(t->GetIndexedProperty(u"Items")->GetValue(&l, TValue::From(1)).AsType<void*>(), &b);
  // Asking for the type's description does not register the class. This check has to come before
  // RegisterClass, and it would fail if something had registered the class earlier in the same
  // process.
  EXPECT_EQ(GetClass(u"TList"), nullptr);  // known by name once registered
  RegisterClass<TPointerList>();
  EXPECT_EQ(FindClass(u"TList"), TPointerList::StaticClass());
}
