// What description documents read from the model beyond names and types.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "RttiTestTypes.h"

namespace {

// Unequal bounds, 2 and 3, so that a mix-up of the two dimensions shows in the test.
struct TKvGridRecord {
  Integer Cells[2][3] = {};
};
void KvDescribeType(TKvTypeTag<TKvGridRecord>, TRttiBuilder<TKvGridRecord>& B) {
  B.Name(u"uFacts", u"TKvGridRecord").Field<&TKvGridRecord::Cells>(u"Cells");
}

using TKvCodes = std::vector<Integer>;
// A type of its own over the same vector, so it can carry a unit name; the bare TKvCodes alias is
// only another name for the vector and cannot.
struct TKvNamedCodes : TKvCodes {};
void KvDescribeType(TKvTypeTag<TKvNamedCodes>, TRttiBuilder<TKvNamedCodes>& B) { B.Name(u"uFacts", u"TKvNamedCodes"); }

class TKvShape : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvShape, TObject, u"uFacts")
  virtual double Area() const { return 0; }
  double Scale(double AFactor) const { return AFactor; }
};
void KvDescribeType(TKvTypeTag<TKvShape>, TRttiBuilder<TKvShape>& B) {
  // Dispatch applies to the method described just before it. It stands after Area, so Area answers
  // dkVtable and Scale keeps dkStatic.
  B.Method<&TKvShape::Area>(u"Area").Dispatch(dkVtable).Method<&TKvShape::Scale>(u"Scale", {u"AFactor"});
}

}  // namespace

TEST(RttiFacts, FieldsKnowTheirOffsets) {
  const TRttiType* a = TypeInfo<TAddress>();
  EXPECT_EQ(a->GetField(u"Street")->Offset(), Integer(offsetof(TAddress, Street)));
  EXPECT_EQ(a->GetField(u"Number")->Offset(), Integer(offsetof(TAddress, Number)));
  EXPECT_EQ(a->GetField(u"Grid")->Offset(), Integer(offsetof(TAddress, Grid)));

  TOrder* o = New<TOrder>();
  // offsetof is only guaranteed for standard-layout types, so the offsets of this class are
  // measured on a live object, as the field's address minus the object's address in bytes.
  auto at = [o](const void* AField) {
    return Integer(static_cast<const char*>(AField) - reinterpret_cast<const char*>(o));
  };
  const TRttiType* t = TypeInfo<TOrder>();
  EXPECT_EQ(t->GetField(u"FNote")->Offset(), at(&o->FNote));
  EXPECT_EQ(t->GetField(u"FCustomer")->Offset(), at(&o->FCustomer));
  EXPECT_EQ(t->GetField(u"FId")->Offset(), at(&o->FId));  // declared by the parent
  // The inherited part comes first in the object, so a field of its own cannot sit at offset 0.
  EXPECT_GT(t->GetField(u"FNote")->Offset(), 0);
  o->Free();
}

TEST(RttiFacts, SetsArraysAndMethodsAnswerTheirLayoutAndDispatch) {
  EXPECT_EQ(static_cast<const TRttiSetType*>(TypeInfo<TOrderStates>())->ByteOffset(), 0);

  auto* grid = static_cast<const TRttiArrayType*>(TypeInfo<TKvGridRecord>()->GetField(u"Cells")->FieldType());
  // One type for each dimension, outermost first. Integer[2][3] gives the index ranges 0..1 and
  // 0..2, so the upper bound is the extent less one.
  std::vector<const TRttiType*> dims = grid->DimensionTypes();
  ASSERT_EQ(dims.size(), 2u);
  EXPECT_EQ(dims[0]->Name(), u"0..1");
  EXPECT_EQ(dims[1]->Name(), u"0..2");
  EXPECT_EQ(static_cast<const TRttiOrdinalType*>(dims[1])->MaxValue(), 2);
  EXPECT_EQ(dims[1]->TypeKind(), tkInteger);
  // Compares pointers, not names: a second call must hand out the same dimension types, so that
  // callers may keep and compare them.
  EXPECT_EQ(grid->DimensionTypes()[0], dims[0]);  // made once

  EXPECT_EQ(static_cast<const TRttiDynamicArrayType*>(TypeInfo<TKvNamedCodes>())->DeclaringUnitName(), u"uFacts");
  EXPECT_EQ(static_cast<const TRttiDynamicArrayType*>(TypeInfo<TKvCodes>())->DeclaringUnitName(), u"System");

  const TRttiType* shape = TypeInfo<TKvShape>();
  EXPECT_EQ(shape->GetMethod(u"Area")->DispatchKind(), dkVtable);
  EXPECT_EQ(shape->GetMethod(u"Scale")->DispatchKind(), dkStatic);
}

namespace {
// Generated classes serve many properties with one accessor pair per type.
class TKvGenerated : public TObject {
 public:
  KV_DESCRIBED_CLASS(TKvGenerated, TObject, u"uFacts")
  String GetText(Integer AIndex) const { return FTexts[AIndex]; }
  // AIndex picks the slot and must be 0 to 2, as FTexts has three elements. The described
  // properties pass 0, 1 and 2.
  void SetText(Integer AIndex, const String& AValue) { FTexts[AIndex] = AValue; }
  // Calculated from the index alone, so a read shows which index reached the getter: Tens is
  // described with 4 and reads 40.
  Integer GetNumber(Integer AIndex) const { return AIndex * 10; }
  String FTexts[3];
};
// The number after each name is the index handed to the accessors. Street, City and Country share
// GetText and SetText and differ only in that number; Tens has no setter and is therefore
// read-only.
void KvDescribeType(TKvTypeTag<TKvGenerated>, TRttiBuilder<TKvGenerated>& B) {
  B.Property<&TKvGenerated::GetText, &TKvGenerated::SetText>(u"Street", 0)
      .Property<&TKvGenerated::GetText, &TKvGenerated::SetText>(u"City", 1)
      .Property<&TKvGenerated::GetText, &TKvGenerated::SetText>(u"Country", 2, mvPublic)
      .Property<&TKvGenerated::GetNumber>(u"Tens", 4);
}
}  // namespace

TEST(RttiFacts, AnIndexSpecifierSharesOneAccessorPair) {
  const TRttiType* t = TypeInfo<TKvGenerated>();
  TKvGenerated g;
  t->GetProperty(u"City")->SetValue(&g, TValue::From(u"Lyon"));
  t->GetProperty(u"Country")->SetValue(&g, TValue::From(u"France"));
  // The untouched first slot shows that the index was passed on: had it been dropped, City and
  // Country would both have written to slot 0.
  EXPECT_EQ(g.FTexts[0], u"");
  EXPECT_EQ(g.FTexts[1], u"Lyon");
  EXPECT_EQ(t->GetProperty(u"Country")->GetValue(&g).AsString(), u"France");
  EXPECT_EQ(t->GetProperty(u"Country")->Visibility(), mvPublic);
  EXPECT_EQ(t->GetProperty(u"City")->Index(), 1);
  EXPECT_EQ(t->GetProperty(u"City")->PropertyType(), TypeInfo<String>());
  const TRttiProperty* tens = t->GetProperty(u"Tens");
  EXPECT_EQ(tens->GetValue(&g).AsInteger(), 40);
  EXPECT_TRUE(tens->IsReadable());
  EXPECT_FALSE(tens->IsWritable());
  // Writing to a property without a setter raises instead of being ignored.
  EXPECT_THROW(tens->SetValue(&g, TValue::From(1)), EPropertyError);
}

namespace {
// The same properties as TKvGenerated's, as rows, on a class whose class
// reference is defined out of line (as a generated catalogue declares them).
class TKvTabled : public TKvGenerated {
 public:
  KV_DESCRIBED_CLASS_OUT_OF_LINE(TKvTabled, TKvGenerated)
  TKvTabled* GetSelf(Integer) const { return const_cast<TKvTabled*>(this); }
  // Leaves a mark in the last slot, so a test can tell whether the creation path ran this step. A
  // plain constructor call alone would leave the slot empty.
  void AfterConstruction() override { FTexts[2] = u"made"; }
};
// Has no description function of its own; its nine properties in the test below come from its two
// ancestors.
class TKvTabledLeaf : public TKvTabled {
 public:
  KV_CLASS_OUT_OF_LINE(TKvTabledLeaf, TKvTabled)
};
// The unit name is given here and not in the class body, as the out-of-line macros above take only
// the class and its parent.
KV_CLASS_REFERENCE_DEFINITION(TKvTabled, u"uFacts")
KV_CLASS_REFERENCE_DEFINITION(TKvTabledLeaf, u"uFacts")
void KvDescribeType(TKvTypeTag<TKvTabled>, TRttiBuilder<TKvTabled>& B) {
  // Each row holds a name, an index and an accessor made from a getter and an optional setter.
  // Tens and Self name only a getter, so they are read-only. GetSelf ignores its index, so the 7
  // has no effect on the result.
  static constexpr TKvIndexedPropertyRow CRows[] = {
      {u"Street", 0, &KvIndexedAccessOf<&TKvGenerated::GetText, &TKvGenerated::SetText>},
      {u"City", 1, &KvIndexedAccessOf<&TKvGenerated::GetText, &TKvGenerated::SetText>},
      {u"Tens", 4, &KvIndexedAccessOf<&TKvGenerated::GetNumber>},
      {u"Self", 7, &KvIndexedAccessOf<&TKvTabled::GetSelf>},
  };
  // The order of the chain matters. The attribute goes to the last row added so far, which is
  // Self. The empty group adds nothing, and the span of length 1 adds Street a second time, now
  // public. That makes 4 + 0 + 1 = 5 declared properties.
  B.Properties(CRows).Attribute(New<TDocAttribute>(u"last row")).Properties({}).Properties(std::span(CRows, 1), mvPublic);
}
}  // namespace

TEST(RttiFacts, PropertyRowsDescribeAsTheTemplateFormDoes) {
  const TRttiType* t = TypeInfo<TKvTabled>();
  // The static type and the class reference must lead to the same description object, since types
  // are compared by pointer throughout.
  EXPECT_EQ(t, TRttiContext().GetType(TKvTabled::StaticClass()));
  EXPECT_EQ(t->QualifiedName(), u"uFacts.TKvTabled");
  EXPECT_EQ(t->BaseType(), TypeInfo<TKvGenerated>());
  const TRttiType* leaf = TypeInfo<TKvTabledLeaf>();
  EXPECT_EQ(TRttiContext().FindType(u"uFacts.TKvTabledLeaf"), leaf);
  EXPECT_EQ(TKvTabledLeaf::StaticClass()->ClassParent(), TKvTabled::StaticClass());

  // Own rows in order, then the inherited template-form ones: the same facts.
  std::vector<String> names;
  // Properties are listed from the nearest class up, and a repeated name is kept, not merged: none
  // from the leaf, five from TKvTabled and four from TKvGenerated give nine names, with Street
  // three times.
  for (const TRttiProperty* p : leaf->GetProperties()) names.push_back(p->Name());
  EXPECT_EQ(names, (std::vector<String>{u"Street", u"City", u"Tens", u"Self", u"Street", u"Street", u"City",
                                        u"Country", u"Tens"}));
  const TRttiType* g = TypeInfo<TKvGenerated>();
  const std::vector<const TRttiProperty*> own = t->GetDeclaredProperties();
  ASSERT_EQ(own.size(), 5u);
  // Only the first three rows have a namesake in TKvGenerated. Self has none there, and the
  // repeated Street differs in visibility, so both are checked separately below.
  for (size_t i = 0; i < 3; ++i) {
    const TRttiProperty* a = own[i];
    const TRttiProperty* b = g->GetProperty(a->Name());
    SCOPED_TRACE(i);
    EXPECT_EQ(a->Name(), b->Name());
    EXPECT_EQ(a->Parent(), t);
    EXPECT_EQ(a->Index(), b->Index());
    EXPECT_EQ(a->PropertyType(), b->PropertyType());
    // Rows given without a visibility are published.
    EXPECT_EQ(a->Visibility(), mvPublished);
    EXPECT_EQ(a->IsWritable(), b->IsWritable());
  }
  const TRttiProperty* self = own[3];
  // The getter returns a TKvTabled pointer, and such a pointer is described as the class itself.
  EXPECT_EQ(self->PropertyType(), t);
  EXPECT_EQ(self->GetAttribute<TDocAttribute>()->Text, u"last row");
  EXPECT_EQ(own[4]->Visibility(), mvPublic);
  // The attribute stays with Self and does not spill over to the group that follows it.
  EXPECT_EQ(own[4]->GetAttributes().size(), 0u);

  // Made through the class reference and the plain constructor: AfterConstruction ran.
  TObject* o = TKvTabledLeaf::StaticClass()->CreateInstance();
  auto* x = static_cast<TKvTabledLeaf*>(o);
  EXPECT_EQ(x->FTexts[2], u"made");
  // The last character lies outside the basic plane and takes two UTF-16 units, so a text cut or
  // counted by single units would show in the comparison.
  leaf->GetProperty(u"City")->SetValue(o, TValue::From(u"Zürich 𝄞"));
  EXPECT_EQ(x->FTexts[1], u"Zürich 𝄞");
  EXPECT_EQ(leaf->GetProperty(u"Tens")->GetValue(o).AsInteger(), 40);
  EXPECT_EQ(leaf->GetProperty(u"Self")->GetValue(o).AsObject(), o);
  // Self has no setter, so even a value of a fitting object is refused.
  EXPECT_THROW(leaf->GetProperty(u"Self")->SetValue(o, TValue::From<TObject*>(o)), EPropertyError);
  const TRttiMethod* create = leaf->GetMethod(u"Create");
  ASSERT_NE(create, nullptr);
  // A constructor needs no instance, so null is passed. The result is a new object of the class
  // that was asked, the leaf, and the caller has to free it.
  TObject* y = create->Invoke(nullptr, {}).AsObject();
  EXPECT_EQ(y->ClassType(), TKvTabledLeaf::StaticClass());
  EXPECT_EQ(static_cast<TKvTabledLeaf*>(y)->FTexts[2], u"made");
  y->Free();
  o->Free();
}

namespace {
// A root with one virtual constructor, and classes below it whose class
// references are data (as a generated catalogue declares them).
class TKvDataRoot : public TObject {
 public:
  KV_CLASS(TKvDataRoot, TObject, u"uFacts")
  KV_CONSTRUCTORS(TKvDataRoot, void(const String&))
  explicit TKvDataRoot(const String& AText) : FText(AText) {}
  // FMade stays false unless creation goes as far as this step, which lets the tests see that
  // KvCreate calls it.
  void AfterConstruction() override { FMade = true; }
  // The index is ignored here and in SetText, so the rows Text (0) and Again (1) both reach the
  // one FText.
  String GetText(Integer) const { return FText; }
  void SetText(Integer, const String& AValue) { FText = AValue; }
  String FText;
  bool FMade = false;
};
class TKvDataBase : public TKvDataRoot {
 public:
  KV_DATA_CLASS(TKvDataBase, TKvDataRoot)
  using TKvDataRoot::TKvDataRoot;
};
class TKvDataLeaf : public TKvDataBase {
 public:
  KV_DATA_CLASS(TKvDataLeaf, TKvDataBase)
  using TKvDataBase::TKvDataBase;
};
// Made first by the threads of the test below.
class TKvDataRaced : public TKvDataBase {
 public:
  KV_DATA_CLASS(TKvDataRaced, TKvDataBase)
  using TKvDataBase::TKvDataBase;
};
// Serves to check how the names of generic instances are built and that each type argument has a
// class reference of its own.
template <class T>
class TKvDataGeneric : public TObject {
 public:
  KV_GENERIC_DATA_CLASS(TKvDataGeneric, TObject, u"uFacts", u"TKvDataGeneric", T)
};
// A generic instance below a root with a virtual constructor.
template <class T>
class TKvDataGenericMade : public TKvDataRoot {
 public:
  KV_GENERIC_DATA_CLASS(TKvDataGenericMade, TKvDataRoot, u"uFacts", u"TKvDataGenericMade", T)
  using TKvDataRoot::TKvDataRoot;
};
// Again repeats the getter without a setter: it reads the same text as Text but cannot be written.
constexpr TKvIndexedPropertyRow CDataRows[] = {
    {u"Text", 0, &KvIndexedAccessOf<&TKvDataRoot::GetText, &TKvDataRoot::SetText>},
    {u"Again", 1, &KvIndexedAccessOf<&TKvDataRoot::GetText>},
};
// Only its address matters: the test compares the Extra pointer with it and does not read the
// number.
constexpr int CLeafExtra = 42;
}  // namespace
// After the unit name come the rows, their count and the extra pointer. The leaf brings no rows
// and inherits its properties. TKvDataRaced passes a count of 1, so it declares Text but not
// Again, although the table holds both.
KV_DATA_CLASS_DEFINITION(TKvDataBase, u"uFacts", CDataRows, std::size(CDataRows), nullptr)
KV_DATA_CLASS_DEFINITION(TKvDataLeaf, u"uFacts", nullptr, 0, &CLeafExtra)
KV_DATA_CLASS_DEFINITION(TKvDataRaced, u"uFacts", CDataRows, 1, nullptr)

TEST(RttiFacts, ClassReferencesAsDataAnswerAsClassReferencesDo) {
  const TClass leaf = TKvDataLeaf::StaticClass();
  EXPECT_EQ(leaf, TKvDataLeaf::StaticClass());
  EXPECT_EQ(leaf->ClassName(), u"TKvDataLeaf");
  EXPECT_EQ(leaf->QualifiedClassName(), u"uFacts.TKvDataLeaf");
  EXPECT_EQ(leaf->ClassParent(), TKvDataBase::StaticClass());
  EXPECT_EQ(leaf->ClassParent()->ClassParent(), TKvDataRoot::StaticClass());
  EXPECT_TRUE(leaf->InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TKvDataBase::StaticClass()->InheritsFrom(leaf));
  // The extra pointer comes back as it was given: the leaf's address, and null for the base. The
  // root is an ordinary class, so it has no data record at all; code that reads FData must allow
  // for null.
  EXPECT_EQ(leaf->FData->Extra, &CLeafExtra);
  EXPECT_EQ(TKvDataBase::StaticClass()->FData->Extra, nullptr);
  EXPECT_EQ(TKvDataRoot::StaticClass()->FData, nullptr);

  // The virtual constructor, through the root's signature; AfterConstruction ran.
  TKvDataRoot* o = KvCreate<TKvDataRoot>(leaf, String(u"Zürich 𝄞"));
  EXPECT_EQ(o->ClassType(), leaf);
  EXPECT_EQ(o->ClassName(), u"TKvDataLeaf");
  EXPECT_TRUE(o->FMade);
  EXPECT_EQ(o->FText, u"Zürich 𝄞");
  // The constructor taking a text is not found by its signature here, although KvCreate has just
  // used it. A caller must not take this null to mean that the class cannot be made.
  EXPECT_EQ(leaf->FindConstructor(typeid(TObject * (const String&))), nullptr);
  // Every constructor in this line needs a text, so the class offers no creation without
  // arguments, and CreateInstance raises instead of returning null.
  EXPECT_FALSE(leaf->IsCreatable());
  EXPECT_FALSE(leaf->HasPlainConstructor());
  EXPECT_THROW(leaf->CreateInstance(), EInvalidOperation);

  // Described from the rows: the base's own, inherited by the leaf.
  const TRttiType* t = TypeInfo<TKvDataLeaf>();
  EXPECT_EQ(t, TRttiContext().GetType(leaf));
  EXPECT_EQ(TRttiContext().FindType(u"uFacts.TKvDataLeaf"), t);
  EXPECT_EQ(t->BaseType(), TypeInfo<TKvDataBase>());
  // The leaf declares nothing itself; the two names listed below are the base's.
  EXPECT_EQ(t->GetDeclaredProperties().size(), 0u);
  std::vector<String> names;
  for (const TRttiProperty* p : t->GetProperties()) names.push_back(p->Name());
  EXPECT_EQ(names, (std::vector<String>{u"Text", u"Again"}));
  t->GetProperty(u"Text")->SetValue(o, TValue::From(u"ß€"));
  EXPECT_EQ(o->FText, u"ß€");
  // Reads what was just written through Text, as both rows end in the same field.
  EXPECT_EQ(t->GetProperty(u"Again")->GetValue(o).AsString(), u"ß€");
  EXPECT_FALSE(t->GetProperty(u"Again")->IsWritable());
  // Parent names the class that declared the property, not the one it was looked up on.
  EXPECT_EQ(t->GetProperty(u"Text")->Parent(), TypeInfo<TKvDataBase>());
  EXPECT_TRUE(t->GetDeclaredMethods().empty());  // no plain constructor of its own
  o->Free();

  // A class template's instances are named as the class library names them.
  const TClass g = TKvDataGeneric<TKvDataLeaf>::StaticClass();
  // The argument appears with its unit, as in TKvDataGeneric<uFacts.TKvDataLeaf>, so that equal
  // class names from two units stay apart.
  EXPECT_EQ(g->ClassName(), KvGenericName(u"TKvDataGeneric", {TypeInfo<TKvDataLeaf>()}));
  EXPECT_EQ(g->ClassName(), u"TKvDataGeneric<uFacts.TKvDataLeaf>");
  EXPECT_EQ(TKvDataGeneric<String>::StaticClass()->ClassName(), u"TKvDataGeneric<System.string>");
  EXPECT_EQ(g->ClassParent(), TObject::StaticClass());
  EXPECT_NE(g, TKvDataGeneric<String>::StaticClass());
  // Made with plain new, not through the reference, and it must still report the same class.
  TObject* x = new TKvDataGeneric<TKvDataLeaf>();
  EXPECT_EQ(x->ClassType(), g);
  EXPECT_EQ(TRttiContext().GetType(g)->QualifiedName(), u"uFacts.TKvDataGeneric<uFacts.TKvDataLeaf>");
  x->Free();

  // Below a root that declares a virtual constructor, a generic instance is
  // made through its reference.
  const TClass gm = TKvDataGenericMade<String>::StaticClass();
  EXPECT_EQ(gm->ClassName(), u"TKvDataGenericMade<System.string>");
  EXPECT_EQ(gm->ClassParent(), TKvDataRoot::StaticClass());
  // Called through the root's signature, but the reference decides the class, so the returned root
  // pointer refers to a TKvDataGenericMade<String>.
  TKvDataRoot* m = KvCreate<TKvDataRoot>(gm, String(u"é𝄞"));
  EXPECT_EQ(m->ClassType(), gm);
  EXPECT_EQ(m->FText, u"é𝄞");
  EXPECT_TRUE(m->FMade);
  m->Free();
}

namespace {
// A root whose construction can be made to fail in either step, counting
// the objects it destroys; below it a base of the catalogue's kind (its
// destructor out of line) and a leaf with members of its own.
class TKvDataFailRoot : public TObject {
 public:
  KV_CLASS(TKvDataFailRoot, TObject, u"uFacts")
  KV_CONSTRUCTORS(TKvDataFailRoot, void(const String&))
  explicit TKvDataFailRoot(const String& AText) : FText(AText) {
    // An exception here means the object was never complete, so C++ does not run this class's
    // destructor and CDestroyed keeps its value. Only the finished member FText is cleaned up.
    if (AText == u"constructor") throw EConvertError(u"constructor fails");
  }
  ~TKvDataFailRoot() override { ++CDestroyed; }
  void AfterConstruction() override {
    // By this step the object is complete, so a failure has to run the whole destructor chain,
    // which counts one in CDestroyed.
    if (FText == u"after") throw EConvertError(u"AfterConstruction fails");
  }
  String FText;
  // One counter for the root and all classes below it. It is never reset, so tests compare it with
  // a value read beforehand.
  static inline int CDestroyed = 0;
};
class TKvDataFailBase : public TKvDataFailRoot {
 public:
  KV_DATA_BASE_CLASS(TKvDataFailBase, TKvDataFailRoot)
  using TKvDataFailRoot::TKvDataFailRoot;
};
class TKvDataFailLeaf : public TKvDataFailBase {
 public:
  KV_DATA_CLASS(TKvDataFailLeaf, TKvDataFailBase)
  using TKvDataFailBase::TKvDataFailBase;
  // Written past a short allocation or left behind by a short destruction,
  // these show under the sanitizers.
  String FMore = u"größer als ein kurzer Text, damit er auf dem Heap liegt 𝄞";
  // Sixty-four numbers, kept in an allocation of their own, so a destructor that misses the leaf's
  // part leaks memory.
  std::vector<Integer> FNumbers = std::vector<Integer>(64, 7);
};
}  // namespace
KV_DATA_BASE_CLASS_DEFINITION(TKvDataFailBase, u"uFacts", nullptr, 0, nullptr)
KV_DATA_CLASS_DEFINITION(TKvDataFailLeaf, u"uFacts", nullptr, 0, nullptr)

TEST(RttiFacts, AVirtualConstructorOfDataClassesLeavesNothingBehind) {
  // Runs the same steps on the base and the leaf, since the two are declared with different macros
  // and the leaf is larger by its own members.
  for (const TClass c : {TKvDataFailBase::StaticClass(), TKvDataFailLeaf::StaticClass()}) {
    SCOPED_TRACE(c == TKvDataFailLeaf::StaticClass() ? "leaf" : "base");
    const int before = TKvDataFailRoot::CDestroyed;
    // The constructor raises: the memory goes back, nothing is destroyed.
    EXPECT_THROW(KvCreate<TKvDataFailRoot>(c, String(u"constructor")), EConvertError);
    EXPECT_EQ(TKvDataFailRoot::CDestroyed, before);
    // AfterConstruction raises: the object is destroyed whole.
    EXPECT_THROW(KvCreate<TKvDataFailRoot>(c, String(u"after")), EConvertError);
    EXPECT_EQ(TKvDataFailRoot::CDestroyed, before + 1);
    TKvDataFailRoot* o = KvCreate<TKvDataFailRoot>(c, String(u"€ 𝄞"));
    EXPECT_EQ(o->ClassType(), c);
    EXPECT_EQ(o->FText, u"€ 𝄞");
    // Only the leaf has FNumbers, so the downcast is valid just for that class. The size shows
    // that the leaf's member initialisers ran too.
    if (c == TKvDataFailLeaf::StaticClass()) {
      EXPECT_EQ(static_cast<TKvDataFailLeaf*>(o)->FNumbers.size(), 64u);
    }
    TObject* asObject = o;
    delete asObject;  // through the root: the leaf's members go too
    // One destruction from the failed AfterConstruction and one from this delete make two; the
    // failed constructor adds none.
    EXPECT_EQ(TKvDataFailRoot::CDestroyed, before + 2);
  }
}

TEST(RttiFacts, AClassReferenceAsDataIsMadeAndDescribedOnceAcrossThreads) {
  std::vector<std::thread> threads;
  // Holds the threads back until all eight are started, so that their first uses of the class
  // overlap. This works only while nothing earlier in the program asks for TKvDataRaced; a test
  // that did so before would leave nothing to race for.
  std::atomic<bool> go{false};
  // Each thread writes only its own element, so no lock is needed, and the joins make the results
  // visible to the main thread.
  TClass seen[8] = {};
  const TRttiType* types[8] = {};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = TKvDataRaced::StaticClass();
      types[i] = TypeInfo<TKvDataRaced>();
    });
  go = true;
  for (auto& t : threads) t.join();
  // Comparing each with the first is enough: if all equal element 0, then one class reference and
  // one description were made.
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(types[i], types[0]);
  }
  EXPECT_EQ(seen[0]->ClassName(), u"TKvDataRaced");
  // The definition passed a count of 1. More than one property here would mean that the rows were
  // added again by a second thread.
  ASSERT_EQ(types[0]->GetDeclaredProperties().size(), 1u);
  EXPECT_EQ(types[0]->GetDeclaredProperties()[0]->Name(), u"Text");
}
