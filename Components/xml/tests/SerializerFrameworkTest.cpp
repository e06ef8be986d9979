// The serializer framework, its walk and its deserializer, through a small
// trace back end (SerializerTraceBackEnd.h).
#include <gtest/gtest.h>

#include "SerializerTestTypes.h"
#include "SerializerTraceBackEnd.h"

using namespace Korvane;
using TraceBackEnd::Data;
using TraceBackEnd::Text;

namespace {

constexpr TKvSerializeFormat KTrace = TraceBackEnd::KFormat;
constexpr TKvSerializeFormat KNone = TKvSerializeFormat::CUSTOM2;  // nothing registered

class SerializerFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceBackEnd::Register();
    RegisterSerializerTestClasses();
  }
};

template <class E>
String MessageOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

// ---------------------------------------------------------------------------
// Registry

class TAltSerializer : public TraceBackEnd::TTraceSerializer {
 public:
  KV_CLASS(TAltSerializer, TraceBackEnd::TTraceSerializer, u"uSerTest")
  using TraceBackEnd::TTraceSerializer::TTraceSerializer;
};

TEST_F(SerializerFramework, BackEndsComeFromTheTypeTheNearestRegisteredAncestorOrTheDefault) {
  KvRegisterSerializer(KTrace, TItem::StaticClass(), TAltSerializer::StaticClass(),
                       TraceBackEnd::TTraceDeserializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KTrace, TypeInfo<TItem>()), TAltSerializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KTrace, TypeInfo<TSpecialItem>()), TAltSerializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KTrace, TypeInfo<TOrder>()), TraceBackEnd::TTraceSerializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KTrace, nullptr), TraceBackEnd::TTraceSerializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KNone, TypeInfo<TItem>()), nullptr);
  EXPECT_EQ(KvFindDeserializerClass(KNone, TypeInfo<TItem>()), nullptr);
  // Back to the default for the rest of the tests.
  KvRegisterSerializer(KTrace, TItem::StaticClass(), TraceBackEnd::TTraceSerializer::StaticClass(),
                       TraceBackEnd::TTraceDeserializer::StaticClass());
}

TEST_F(SerializerFramework, MissingBackEndsAreNamedInTheMessages) {
  TItem item;
  const TValue v = TValue::From(&item);
  struct Case {
    std::function<void()> Fn;
    const char16_t* Message;
  } cases[] = {
      {[&] { KvCreateSerializer(KNone, v); }, u"There is no registered serializer for \"CUSTOM2\"!"},
      {[&] { KvCreateSerializer(KNone, &item, TypeInfo<TItem>()); },
       u"There is no \"CUSTOM2\" registered serializer for TItem!"},
      {[&] { KvCreateDeserializer(KNone, v); }, u"There is no registered deserializer for \"CUSTOM2\"!"},
      {[&] { KvCreateDeserializer(KNone, &item, TypeInfo<TItem>()); },
       u"There is no registered CUSTOM2 deserializer for TItem!"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf<Exception>(c.Fn), c.Message);
}

TEST_F(SerializerFramework, InterfaceValuesCannotBeSerialized) {
  TIntf<IInterface> i(New<TInterfacedObject>());
  EXPECT_EQ(MessageOf<Exception>([&] { KvCreateSerializer(KTrace, TValue::From(i)); }),
            u"Values of type \"rtkInterface\" cannot be serialized!");
}

// Helper classes and a small hierarchy of their own.
class THBase : public TObject {
 public:
  KV_CLASS(THBase, TObject, u"uSerTest")
};
class THMid : public THBase {
 public:
  KV_CLASS(THMid, THBase, u"uSerTest")
};
class THLeaf : public THMid {
 public:
  KV_CLASS(THLeaf, THMid, u"uSerTest")
};
class THelperBase : public TKvSerializerHelper {
 public:
  KV_CLASS(THelperBase, TKvSerializerHelper, u"uSerTest")
};
class THelperLeaf : public TKvSerializerHelper {
 public:
  KV_CLASS(THelperLeaf, TKvSerializerHelper, u"uSerTest")
};
class THelperList : public TKvSerializerHelper {
 public:
  KV_CLASS(THelperList, TKvSerializerHelper, u"uSerTest")
};
class TDHelperA : public TKvDeserializerHelper {
 public:
  KV_CLASS(TDHelperA, TKvDeserializerHelper, u"uSerTest")
};
class TDHelperB : public TKvDeserializerHelper {
 public:
  KV_CLASS(TDHelperB, TKvDeserializerHelper, u"uSerTest")
};

TClass HelperClass(TClass AClass) {
  TKvSerializerHelper* h = KvFindSerializerHelper(AClass);
  TClass r = h ? h->ClassType() : nullptr;
  if (h) h->Free();
  return r;
}

TEST_F(SerializerFramework, ADerivedClassesHelperWinsWhateverTheRegistrationOrder) {
  // The descendant first, then its ancestor.
  KvRegisterSerializerHelper(THLeaf::StaticClass(), THelperLeaf::StaticClass(), TDHelperA::StaticClass());
  KvRegisterSerializerHelper(THBase::StaticClass(), THelperBase::StaticClass(), TDHelperB::StaticClass());
  EXPECT_EQ(HelperClass(THLeaf::StaticClass()), THelperLeaf::StaticClass());
  EXPECT_EQ(HelperClass(THMid::StaticClass()), THelperBase::StaticClass());
  EXPECT_EQ(HelperClass(THBase::StaticClass()), THelperBase::StaticClass());
  EXPECT_EQ(HelperClass(TObject::StaticClass()), nullptr);
  TKvDeserializerHelper* d = KvFindDeserializerHelper(THLeaf::StaticClass());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ClassType(), TDHelperA::StaticClass());
  d->Free();
  // The same pair again is accepted; another deserializer helper for it is not.
  KvRegisterSerializerHelper(THLeaf::StaticClass(), THelperLeaf::StaticClass(), TDHelperA::StaticClass());
  EXPECT_EQ(MessageOf<EAssertionFailed>([] {
              KvRegisterSerializerHelper(THLeaf::StaticClass(), THelperLeaf::StaticClass(), TDHelperB::StaticClass());
            }).find(u"Invalid Serializer/Deserializer combination!"),
            0u);
}

TEST_F(SerializerFramework, OpenGenericNamesMatchEveryInstantiation) {
  struct Case {
    const char16_t* Name;
    const char16_t* Open;
  } cases[] = {{u"TObjectList<uSerTest.TItem>", u"TObjectList<T>"},
               {u"TObjectDictionary<System.string,uSerTest.TItem>", u"TObjectDictionary<T,T>"},
               {u"TList<TPair<System.string,System.Integer>>", u"TList<T>"},
               {u"TItem", u"TItem"}};
  for (const Case& c : cases) EXPECT_EQ(KvOpenGenericName(c.Name), c.Open) << StringToUtf8(c.Name);
  KvRegisterSerializerHelper(u"TObjectList<T>", THelperList::StaticClass(), nullptr);
  KvRegisterSerializerHelper(u"TObjectDictionary<T,T>", THelperList::StaticClass(), nullptr);
  EXPECT_EQ(HelperClass(TObjectList<TItem>::StaticClass()), THelperList::StaticClass());
  EXPECT_EQ(HelperClass(TObjectList<TOrder>::StaticClass()), THelperList::StaticClass());
  EXPECT_EQ(HelperClass(TObjectDictionary<String, TItem*>::StaticClass()), THelperList::StaticClass());
  EXPECT_EQ(HelperClass(TList<Integer>::StaticClass()), nullptr);
}

TEST_F(SerializerFramework, ParametersAreInheritedAndAnEmptyValueRemovesTheLine) {
  TOrder order;
  TKvSerializer* root = KvCreateSerializer(KTrace, TValue::From(&order));
  TKvSerializer* child = KvCreateSerializer(KTrace, TValue::From(&order));
  child->SetParent(root);
  root->SetParam(u"Mode", u"a");
  root->SetObjParam(u"Owner", &order);
  EXPECT_EQ(child->GetParam(u"mode"), u"a");
  EXPECT_TRUE(child->HasParam(u"MODE"));
  EXPECT_EQ(child->GetObjParam(u"owner"), &order);
  child->SetParam(u"Mode", u"b");
  EXPECT_EQ(child->GetParam(u"Mode"), u"b");
  EXPECT_EQ(root->GetParam(u"Mode"), u"a");
  child->SetParam(u"Mode", u"");
  EXPECT_EQ(child->GetParam(u"Mode"), u"a");
  root->SetParam(u"Mode", u"");
  EXPECT_FALSE(child->HasParam(u"Mode"));
  EXPECT_EQ(child->GetParam(u"Mode"), u"");
  child->Free();
  root->Free();
}

// ---------------------------------------------------------------------------
// Walk

TEST_F(SerializerFramework, TheWalkWritesWhatIsPublishedOrNamedAndLeavesOutTheRest) {
  TOrder order;
  order.FId = 7;
  order.FTitle = u"a;b";
  order.FStatus = osSent;
  order.FPoint = {1, 2};
  order.FLines = {3, 4};
  order.FItems = {New<TItem>(u"x", 1), New<TSpecialItem>(u"y", 2)};
  order.FLetters = TLetters{ltA, ltC};
  order.FHidden = 5;
  order.FCode = u"R1";
  order.FSecret = 9;
  order.FOnChange = [] {};
  order.FKind = TItem::StaticClass();
  order.FKindRef = TItem::StaticClass();
  order.FAny = TValue::From(Integer(42));
  order.FChild = New<TOrder>();
  order.FChild->FParent = &order;  // a back pointer
  order.FNote = u"n";
  order.FPrivate = 3;
  const String t = Text(KvSerialize(KTrace, TValue::From(&order)));
  // Hidden (named ""), Secret (public, no name), OnChange (method), Kind
  // (class reference), the private field and the child's back pointer are
  // left out; an empty TValue (the child's Any) is not written at all.
  EXPECT_EQ(t, u"[:uSerTest_Order|Id=7;Title=a\\;b;Status=osSent;Price=0;[Point:uSerTest_Point|X=1;Y=2;]"
            u"[Lines:ArrayOfInt|int=3;int=4;]Customer=~;[Items:ArrayOfUSerTest_Item|"
            u"[uSerTest_Item:uSerTest_Item|Name=x;Qty=1;][uSerTest_Item:uSerTest_SpecialItem|Note=;Name=y;Qty=2;]]"
            u"Letters=\\[a,c\\];Abcs=\\[\\];Abc=abOne;Ref=R1;Any=42;Parent=~;"
            u"[Child:uSerTest_Order|Id=0;Title=;Status=osNew;Price=0;[Point:uSerTest_Point|X=0;Y=0;]"
            u"[Lines:ArrayOfInt|]Customer=~;[Items:ArrayOfUSerTest_Item|]Letters=\\[\\];Abcs=\\[\\];Abc=abOne;Ref=;"
            u"Child=~;Initial=x;KindRef=;Note=;]Initial=x;KindRef=uSerTest.TItem;Note=n;]");
}

TEST_F(SerializerFramework, ExcludeChildrenWritesStructuresEmpty) {
  TOrder order;
  order.FCustomer = New<TItem>(u"c", 1);
  TKvSerializer* s = KvCreateSerializer(KTrace, TValue::From(&order));
  s->SetParam(u"excludechildren", u"true");
  const String t = Text(s->Serialize());
  s->Free();
  // Properties of record and class type are passed over; arrays and simple members stay.
  EXPECT_EQ(t, u"[:uSerTest_Order|Id=0;Title=;Status=osNew;Price=0;[Lines:ArrayOfInt|][Items:ArrayOfUSerTest_Item|]"
               u"Letters=\\[\\];Abcs=\\[\\];Abc=abOne;Ref=;Initial=x;KindRef=;Note=;]");
}

TEST_F(SerializerFramework, ComponentsOwnedElsewhereAreWrittenByName) {
  TPanel* form = New<TPanel>(nullptr);
  TPanel* other = New<TPanel>(nullptr);
  form->FOwnPart = New<TPanel>(form);
  form->FOwnPart->SetName(u"Part");
  form->FOwnPart->FWidth = 3;
  form->FForeign = New<TPanel>(other);
  form->FForeign->SetName(u"Far");
  const String t = Text(KvSerialize(KTrace, TValue::From(form)));
  EXPECT_NE(t.find(u"[OwnPart:uSerTest_Panel|Width=3;OwnPart=~;Foreign=~;"), String::npos) << StringToUtf8(t);
  EXPECT_NE(t.find(u"Foreign=Far;"), String::npos) << StringToUtf8(t);
  form->Free();
  other->Free();
}

TEST_F(SerializerFramework, ArraysOnlyAsMembersRootValuesBareAndCallsByTheirSignature) {
  TGrid grid;
  grid.FRows = {{1}};
  EXPECT_EQ(MessageOf<EKvSerializeException>([&] { KvSerialize(KTrace, TValue::From(&grid)); }),
            u"Serialization failure at \"Rows.ArrayOfInt\"\r\nArrays are only supported as a field or property of "
            u"another object/record!");
  EXPECT_EQ(Text(KvSerialize(KTrace, TValue::From(Integer(5)))), u"=5;");
  TKvSerializer* s = KvCreateSerializer(KTrace, TValue::From(Integer(5)));
  TKvStringStream* out = TKvStringStream::Create(CP_UTF8, 16);
  using TSig = std::function<void(Integer, String)>;
  EXPECT_EQ(MessageOf<Exception>([&] { s->Serialize(out, TypeInfo<TSig>(), u"", {TValue::From(Integer(1))}); }),
            u"Failed to trigger the event!\r\nThe paramatercount does not match the count of the prototype.");
  s->Free();
  out->Free();
}

}  // namespace
