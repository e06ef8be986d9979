// The serializer framework, its walk and its deserializer, through a small
// trace back end (SerializerTraceBackEnd.h).
#include <gtest/gtest.h>

#include "SerializerTestTypes.h"
#include "SerializerTraceBackEnd.h"

using namespace Korvane;
using TraceBackEnd::Data;
using TraceBackEnd::Text;

namespace {

// SetUp registers the trace back end for this format before each test, so a test that changes what
// is registered for it has to restore the default before it ends.
constexpr TKvSerializeFormat KTrace = TraceBackEnd::KFormat;
constexpr TKvSerializeFormat KNone = TKvSerializeFormat::CUSTOM2;  // nothing registered

// SetUp runs before each test, so both registration functions are called many times in one process
// and must accept being repeated.
class SerializerFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceBackEnd::Register();
    RegisterSerializerTestClasses();
  }
};

// Catches only E and its descendants; any other exception leaves the helper and fails the test.
// The text returned when nothing was raised matches no expected message, so a missing exception
// shows up as a readable mismatch. E appears in no parameter, so the caller has to name it.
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
  // Adds no behaviour: a class distinct from TTraceSerializer is all that is needed to see which
  // registration a lookup picked.
  KV_CLASS(TAltSerializer, TraceBackEnd::TTraceSerializer, u"uSerTest")
  using TraceBackEnd::TTraceSerializer::TTraceSerializer;
};

TEST_F(SerializerFramework, BackEndsComeFromTheTypeTheNearestRegisteredAncestorOrTheDefault) {
  KvRegisterSerializer(KTrace, TItem::StaticClass(), TAltSerializer::StaticClass(),
                       TraceBackEnd::TTraceDeserializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KTrace, TypeInfo<TItem>()), TAltSerializer::StaticClass());
  // TSpecialItem has no registration of its own, so the lookup climbs to TItem. TOrder finds none
  // on its way up and falls to the default of the format.
  EXPECT_EQ(KvFindSerializerClass(KTrace, TypeInfo<TSpecialItem>()), TAltSerializer::StaticClass());
  EXPECT_EQ(KvFindSerializerClass(KTrace, TypeInfo<TOrder>()), TraceBackEnd::TTraceSerializer::StaticClass());
  // Without a type there is nothing to climb, which leaves the default of the format.
  EXPECT_EQ(KvFindSerializerClass(KTrace, nullptr), TraceBackEnd::TTraceSerializer::StaticClass());
  // The find functions answer nullptr for a format with no back end; raising an exception is left
  // to the create functions, as the next test shows.
  EXPECT_EQ(KvFindSerializerClass(KNone, TypeInfo<TItem>()), nullptr);
  EXPECT_EQ(KvFindDeserializerClass(KNone, TypeInfo<TItem>()), nullptr);
  // Back to the default for the rest of the tests.
  KvRegisterSerializer(KTrace, TItem::StaticClass(), TraceBackEnd::TTraceSerializer::StaticClass(),
                       TraceBackEnd::TTraceDeserializer::StaticClass());
}

TEST_F(SerializerFramework, MissingBackEndsAreNamedInTheMessages) {
  TItem item;
  const TValue v = TValue::From(&item);
  // The TValue forms name only the format, while the forms taking an instance and a type name the
  // type as well. The wording also differs between serializer and deserializer, so whole messages
  // are compared.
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
  // KTrace has a default back end, so the refusal here comes from the kind of the value and not
  // from a missing registration.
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
  // THMid gets no helper of its own in the test below, so a lookup for it has to climb to THBase.
  KV_CLASS(THMid, THBase, u"uSerTest")
};
class THLeaf : public THMid {
 public:
  KV_CLASS(THLeaf, THMid, u"uSerTest")
};
class THelperBase : public TKvSerializerHelper {
 public:
  // This helper class and the ones after it are empty; the tests only compare which class a lookup
  // returned.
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

// The lookup hands out a helper instance that the caller must free. Its class is read before Free,
// since the instance is gone afterwards; nullptr stands for no helper found.
TClass HelperClass(TClass AClass) {
  TKvSerializerHelper* h = KvFindSerializerHelper(AClass);
  TClass r = h ? h->ClassType() : nullptr;
  if (h) h->Free();
  return r;
}

TEST_F(SerializerFramework, ADerivedClassesHelperWinsWhateverTheRegistrationOrder) {
  // The descendant first, then its ancestor.
  KvRegisterSerializerHelper(THLeaf::StaticClass(), THelperLeaf::StaticClass(), TDHelperA::StaticClass());
  // Registering the ancestor second must not take THLeaf over: the nearest class decides, not the
  // latest call.
  KvRegisterSerializerHelper(THBase::StaticClass(), THelperBase::StaticClass(), TDHelperB::StaticClass());
  EXPECT_EQ(HelperClass(THLeaf::StaticClass()), THelperLeaf::StaticClass());
  EXPECT_EQ(HelperClass(THMid::StaticClass()), THelperBase::StaticClass());
  EXPECT_EQ(HelperClass(THBase::StaticClass()), THelperBase::StaticClass());
  // A registration reaches down to descendants, never up: TObject lies above THBase and gets
  // nothing.
  EXPECT_EQ(HelperClass(TObject::StaticClass()), nullptr);
  TKvDeserializerHelper* d = KvFindDeserializerHelper(THLeaf::StaticClass());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ClassType(), TDHelperA::StaticClass());
  d->Free();
  // The same pair again is accepted; another deserializer helper for it is not.
  KvRegisterSerializerHelper(THLeaf::StaticClass(), THelperLeaf::StaticClass(), TDHelperA::StaticClass());
  // Only the start of the message is compared, so whatever the assertion appends does not matter.
  // The refusal is about the pair: THelperLeaf is already tied to TDHelperA and cannot be combined
  // with TDHelperB.
  EXPECT_EQ(MessageOf<EAssertionFailed>([] {
              KvRegisterSerializerHelper(THLeaf::StaticClass(), THelperLeaf::StaticClass(), TDHelperB::StaticClass());
            }).find(u"Invalid Serializer/Deserializer combination!"),
            0u);
}

// Each outermost type argument becomes one T, joined by commas without blanks. In
// TList<TPair<System.string,System.Integer>> the comma belongs to the inner TPair, so the result
// is TList<T> and not TList<T,T>. A name without arguments stays as it is.
TEST_F(SerializerFramework, OpenGenericNamesMatchEveryInstantiation) {
  struct Case {
    const char16_t* Name;
    const char16_t* Open;
  } cases[] = {{u"TObjectList<uSerTest.TItem>", u"TObjectList<T>"},
               {u"TObjectDictionary<System.string,uSerTest.TItem>", u"TObjectDictionary<T,T>"},
               {u"TList<TPair<System.string,System.Integer>>", u"TList<T>"},
               {u"TItem", u"TItem"}};
  for (const Case& c : cases) EXPECT_EQ(KvOpenGenericName(c.Name), c.Open) << StringToUtf8(c.Name);
  // Registration by open name needs no class, and the deserializer helper may be nullptr when only
  // writing is covered.
  KvRegisterSerializerHelper(u"TObjectList<T>", THelperList::StaticClass(), nullptr);
  KvRegisterSerializerHelper(u"TObjectDictionary<T,T>", THelperList::StaticClass(), nullptr);
  EXPECT_EQ(HelperClass(TObjectList<TItem>::StaticClass()), THelperList::StaticClass());
  EXPECT_EQ(HelperClass(TObjectList<TOrder>::StaticClass()), THelperList::StaticClass());
  EXPECT_EQ(HelperClass(TObjectDictionary<String, TItem*>::StaticClass()), THelperList::StaticClass());
  // TList<T> itself was never registered, so the entry for TObjectList<T> must not answer for it.
  EXPECT_EQ(HelperClass(TList<Integer>::StaticClass()), nullptr);
}

TEST_F(SerializerFramework, ParametersAreInheritedAndAnEmptyValueRemovesTheLine) {
  TOrder order;
  TKvSerializer* root = KvCreateSerializer(KTrace, TValue::From(&order));
  TKvSerializer* child = KvCreateSerializer(KTrace, TValue::From(&order));
  // The link makes the child look in the root for whatever it does not hold itself. Ownership does
  // not move with it: the test frees both at the end.
  child->SetParent(root);
  root->SetParam(u"Mode", u"a");
  root->SetObjParam(u"Owner", &order);
  // Names are matched without regard to case, for text and object parameters alike.
  EXPECT_EQ(child->GetParam(u"mode"), u"a");
  EXPECT_TRUE(child->HasParam(u"MODE"));
  EXPECT_EQ(child->GetObjParam(u"owner"), &order);
  // A value set on the child hides the inherited one and leaves the root's untouched.
  child->SetParam(u"Mode", u"b");
  EXPECT_EQ(child->GetParam(u"Mode"), u"b");
  EXPECT_EQ(root->GetParam(u"Mode"), u"a");
  // The empty value deletes the child's own line instead of storing an empty one, so the root's
  // "a" shows through again.
  child->SetParam(u"Mode", u"");
  EXPECT_EQ(child->GetParam(u"Mode"), u"a");
  root->SetParam(u"Mode", u"");
  EXPECT_FALSE(child->HasParam(u"Mode"));
  // Asking for a parameter that nobody in the chain holds gives an empty string and raises
  // nothing; HasParam tells the two cases apart.
  EXPECT_EQ(child->GetParam(u"Mode"), u"");
  child->Free();
  root->Free();
}

// ---------------------------------------------------------------------------
// Walk

TEST_F(SerializerFramework, TheWalkWritesWhatIsPublishedOrNamedAndLeavesOutTheRest) {
  TOrder order;
  order.FId = 7;
  // The semicolon ends a member in the trace text, so it has to come out escaped, as a\;b.
  order.FTitle = u"a;b";
  order.FStatus = osSent;
  order.FPoint = {1, 2};
  order.FLines = {3, 4};
  // The second element is of a derived class. It keeps the element name uSerTest_Item but is
  // written with its actual class, uSerTest_SpecialItem, and with that class's additional member
  // Note.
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
  // Following this pointer would lead back into order and the walk would never end.
  order.FChild->FParent = &order;  // a back pointer
  order.FNote = u"n";
  order.FPrivate = 3;
  // In the trace text a simple member reads Name=value; and a structured one [Name:type|...], with
  // ~ for a nil object. The root has no name, hence the opening "[:". Type names join unit and
  // class without the leading T, so TOrder of uSerTest becomes uSerTest_Order.
  const String t = Text(KvSerialize(KTrace, TValue::From(&order)));
  // Hidden (named ""), Secret (public, no name), OnChange (method), Kind
  // (class reference), the private field and the child's back pointer are
  // left out; an empty TValue (the child's Any) is not written at all.
  EXPECT_EQ(t,
            u"[:uSerTest_Order|Id=7;Title=a\\;b;Status=osSent;Price=0;[Point:uSerTest_Point|X=1;Y=2;]"
            u"[Lines:ArrayOfInt|int=3;int=4;]Customer=~;[Items:ArrayOfUSerTest_Item|"
            u"[uSerTest_Item:uSerTest_Item|Name=x;Qty=1;][uSerTest_Item:uSerTest_SpecialItem|Note=;Name=y;Qty=2;]]"
            u"Letters=\\[a,c\\];Abcs=\\[\\];Abc=abOne;Ref=R1;Any=42;Parent=~;"
            u"[Child:uSerTest_Order|Id=0;Title=;Status=osNew;Price=0;[Point:uSerTest_Point|X=0;Y=0;]"
            u"[Lines:ArrayOfInt|]Customer=~;[Items:ArrayOfUSerTest_Item|]Letters=\\[\\];Abcs=\\[\\];Abc=abOne;Ref=;"
            u"Child=~;Initial=x;KindRef=;Note=;]Initial=x;KindRef=uSerTest.TItem;Note=n;]");
}

TEST_F(SerializerFramework, ExcludeChildrenWritesStructuresEmpty) {
  TOrder order;
  // Customer is set on purpose: the plain walk writes a nil one as Customer=~; whereas here it has
  // to be missing altogether.
  order.FCustomer = New<TItem>(u"c", 1);
  order.FItems = {New<TItem>(u"x", 1)};
  TKvSerializer* s = KvCreateSerializer(KTrace, TValue::From(&order));
  // The parameter has to be set between creation and Serialize, which is why this test does not
  // use the one-call KvSerialize. The Items array is still written, but its one element is reduced
  // to an empty uSerTest_Item=; line.
  s->SetParam(u"excludechildren", u"true");
  const String t = Text(s->Serialize());
  s->Free();
  // Properties of record and class type are passed over; arrays and simple members stay.
  EXPECT_EQ(t,
            u"[:uSerTest_Order|Id=0;Title=;Status=osNew;Price=0;[Lines:ArrayOfInt|][Items:ArrayOfUSerTest_Item|uSerTest_Item=;]"
            u"Letters=\\[\\];Abcs=\\[\\];Abc=abOne;Ref=;Initial=x;KindRef=;Note=;]");
}

TEST_F(SerializerFramework, ComponentsOwnedElsewhereAreWrittenByName) {
  TPanel* form = New<TPanel>(nullptr);
  TPanel* other = New<TPanel>(nullptr);
  // The constructor argument is the owner, and that decides the form of the output: a part owned
  // by the form is written in full, one owned by another component only by name.
  form->FOwnPart = New<TPanel>(form);
  form->FOwnPart->SetName(u"Part");
  form->FOwnPart->FWidth = 3;
  form->FForeign = New<TPanel>(other);
  form->FForeign->SetName(u"Far");
  const String t = Text(KvSerialize(KTrace, TValue::From(form)));
  // The nil OwnPart and Foreign here are those of the nested panel, which shows that the walk went
  // into it.
  EXPECT_NE(t.find(u"[OwnPart:uSerTest_Panel|Width=3;OwnPart=~;Foreign=~;"), String::npos) << StringToUtf8(t);
  EXPECT_NE(t.find(u"Foreign=Far;"), String::npos) << StringToUtf8(t);
  // Each part is freed along with its owner, so only the two owners are freed here.
  form->Free();
  other->Free();
}

TEST_F(SerializerFramework, ArraysOnlyAsMembersRootValuesBareAndCallsByTheirSignature) {
  TGrid grid;
  // Rows itself is a member, but its element is an array with no member of its own to stand in.
  // The path in the message, Rows.ArrayOfInt, points at that inner array.
  grid.FRows = {{1}};
  EXPECT_EQ(MessageOf<EKvSerializeException>([&] { KvSerialize(KTrace, TValue::From(&grid)); }),
            u"Serialization failure at \"Rows.ArrayOfInt\"\r\nArrays are only supported as a field or property of "
            u"another object/record!");
  // A simple root value has neither name nor frame, so nothing stands before the equals sign.
  EXPECT_EQ(Text(KvSerialize(KTrace, TValue::From(Integer(5)))), u"=5;");
  TKvSerializer* s = KvCreateSerializer(KTrace, TValue::From(Integer(5)));
  TKvStringStream* out = TKvStringStream::Create(CP_UTF8, 16);
  using TSig = std::function<void(Integer, String)>;
  // The signature takes two parameters, an Integer and a String, but one value is passed; the
  // mismatch in count is enough to refuse the call.
  EXPECT_EQ(MessageOf<Exception>([&] { s->Serialize(out, TypeInfo<TSig>(), u"", {TValue::From(Integer(1))}); }),
            u"Failed to trigger the event!\r\nThe paramatercount does not match the count of the prototype.");
  s->Free();
  out->Free();
}

}  // namespace

// An object that writes and reads itself.
class TSelfMade : public TKvObject, public virtual IKvSerializable, public virtual IKvDeserializable {
 public:
  KV_DESCRIBED_CLASS(TSelfMade, TKvObject, u"uSerTest")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // Answers for the two interfaces added here and leaves all others to the base, so what
    // TKvObject supports stays reachable.
    if (KvGetInterface<IKvSerializable, IKvDeserializable>(this, AIID, AObj)) return S_OK;
    return TKvObject::QueryInterface(AIID, AObj);
  }
  // This override and the next serve the object and both interfaces, so a reference taken through
  // any of them counts towards the same lifetime.
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  bool CanSerialize(TKvDataSerializationFormatType) override { return true; }
  // The two bytes C3 A9 are one character, é, in UTF-8. The code page travels with the data so
  // that the surrounding serializer can decode them as such.
  TKvSerializedData Serialize(TKvDataSerializationFormatType, TStrings*) override {
    return TKvSerializedData(std::string("x=\xC3\xA9;"), CP_UTF8);
  }
  bool CanDeserialize(TKvDataSerializationFormatType) override { return true; }
  // Keeps the bytes as they arrive, without decoding. The length is taken from size(), so the copy
  // does not depend on a terminating zero.
  void Deserialize(TKvDataSerializationFormatType, const TKvSerializedData& AData, TStrings*) override {
    FBytes = std::string(AData.data(), AData.size());
  }
  std::string FBytes;
};

class THoldsSelfMade : public TObject {
 public:
  KV_DESCRIBED_CLASS(THoldsSelfMade, TObject, u"uSerTest")
  TIntf<IKvSerializable> FPart;
};

// Nothing is described for TSelfMade, so any content in the output can only come from its own
// Serialize.
void KvDescribeType(TKvTypeTag<TSelfMade>, TRttiBuilder<TSelfMade>&) {}
void KvDescribeType(TKvTypeTag<THoldsSelfMade>, TRttiBuilder<THoldsSelfMade>& B) {
  B.Property<&THoldsSelfMade::FPart, &THoldsSelfMade::FPart>(u"Part");
}

namespace {

TEST_F(SerializerFramework, SelfWritingObjectsGiveAndTakeTheirOwnUTF8Text) {
  THoldsSelfMade h;
  TSelfMade* part = New<TSelfMade>();
  h.FPart = TIntf<IKvSerializable>(part);
  // The object's own text is placed in the frame unescaped: its semicolon stays a delimiter. The
  // type in the frame is that of the declared interface, not TSelfMade.
  EXPECT_EQ(Text(KvSerialize(KTrace, TValue::From(&h))), u"[:uSerTest_HoldsSelfMade|[Part:uKvSerializer_KvSerializable|x=\u00e9;]]");
  // Drops the reference h holds on the object, so part must not be used from here on.
  h.FPart = nullptr;
  EXPECT_EQ(Text(KvSerialize(KTrace, TValue::From(&h))), u"[:uSerTest_HoldsSelfMade|Part=~;]");
  TSelfMade* self = New<TSelfMade>();
  // Interface references taken and dropped while reading must not destroy the object, as the test
  // still reads FBytes and calls Free itself.
  self->SetAutoDestroy(false);
  const std::string bytes = "[:x|T=\xC3\xA9\xE2\x82\xAC;]";
  KvDeserialize(KTrace, TValue::From(static_cast<TObject*>(self)), TKvSerializedData(bytes, CP_UTF8));
  // The object receives the whole text, frame included, byte for byte; the two- and three-byte
  // characters would reveal any conversion on the way.
  EXPECT_EQ(self->FBytes, bytes);
  self->Free();
}

// ---------------------------------------------------------------------------
// Deserializer

TEST_F(SerializerFramework, ReadingBackFillsNewAndExistingObjects) {
  TOrder order;
  order.FId = 7;
  order.FTitle = u"a;b";
  order.FStatus = osSent;
  order.FPrice = 2.5;
  order.FPoint = {1, 2};
  order.FLines = {3, 4};
  order.FCustomer = New<TItem>(u"c", 8);
  order.FItems = {New<TItem>(u"x", 1), New<TItem>(u"y", 2)};
  order.FLetters = TLetters{ltA, ltC};
  order.FAbcs = TAbcs{abTwo};
  order.FAbc = abTwo;
  order.FCode = u"R1";
  order.FKindRef = TItem::StaticClass();
  order.FNote = u"n";
  const TKvSerializedData data = KvSerialize(KTrace, TValue::From(&order));

  // A new object: nil members are created and belong to it.
  TOrder copy;
  KvDeserialize(KTrace, TValue::From(&copy), data);
  EXPECT_EQ(copy.FId, 7);
  EXPECT_EQ(copy.FTitle, u"a;b");
  EXPECT_EQ(copy.FStatus, osSent);
  EXPECT_EQ(copy.FPrice, 2.5);
  EXPECT_EQ(copy.FPoint.X, 1);
  EXPECT_EQ(copy.FPoint.Y, 2);
  EXPECT_EQ(copy.FLines, (std::vector<Integer>{3, 4}));
  ASSERT_NE(copy.FCustomer, nullptr);
  EXPECT_EQ(copy.FCustomer->FName, u"c");
  ASSERT_EQ(copy.FItems.size(), 2u);
  EXPECT_EQ(copy.FItems[1]->FName, u"y");
  EXPECT_TRUE(copy.FLetters == (TLetters{ltA, ltC}));
  EXPECT_TRUE(copy.FAbcs == TAbcs{abTwo});
  EXPECT_EQ(copy.FAbc, abTwo);
  EXPECT_EQ(copy.FCode, u"R1");
  EXPECT_EQ(copy.FNote, u"n");
  EXPECT_EQ(copy.FKindRef, TItem::StaticClass());
  // A nil member is written as Child=~; and reading that creates no object.
  EXPECT_EQ(copy.FChild, nullptr);

  // An existing object: its own member object is filled, its array takes
  // the elements read.
  TOrder existing;
  // The pointer is kept to prove that the member object is filled in place: the same object must
  // be there afterwards, with its name changed from "old" to "c".
  TItem* own = New<TItem>(u"old", 0);
  existing.FCustomer = own;
  // Three old elements against two in the data tell replacing from the alternatives: appending
  // would give five elements, overwriting in place would leave a 9 at the end.
  existing.FLines = {9, 9, 9};
  KvDeserialize(KTrace, TValue::From(&existing), data);
  EXPECT_EQ(existing.FCustomer, own);
  EXPECT_EQ(own->FName, u"c");
  EXPECT_EQ(existing.FLines, (std::vector<Integer>{3, 4}));
}

TEST_F(SerializerFramework, EnumerationsAndSetsByNameByNumberAndWithAPrefix) {
  // The rows cover the accepted spellings. Two stands for abTwo without its prefix, and Status=1
  // is the ordinal of osSent. A set may come with brackets and commas, or bare with blanks. As a
  // number it is a bit mask: 5 = 1 + 4 sets bits 0 and 2, which are ltA and ltC.
  struct Case {
    const char16_t* Text;
    TStatus Status;
    TAbc Abc;
    TLetters Letters;
  } cases[] = {
      {u"Status=osSent;Abc=Two;Letters=[a,c];", osSent, abTwo, TLetters{ltA, ltC}},
      {u"Status=1;Abc=abTwo;Letters=b c;", osSent, abTwo, TLetters{ltB, ltC}},
      {u"Status=;Abc=0;Letters=5;", osNew, abOne, TLetters{ltA, ltC}},
  };
  for (const Case& c : cases) {
    TOrder o;
    // Starting from osSent makes the last row meaningful: its empty Status has to reset the member
    // to osNew, not leave it alone.
    o.FStatus = osSent;
    KvDeserialize(KTrace, TValue::From(&o), Data(String(u"[:uSerTest_Order|") + c.Text + u"]"));
    EXPECT_EQ(o.FStatus, c.Status) << StringToUtf8(c.Text);
    EXPECT_EQ(o.FAbc, c.Abc) << StringToUtf8(c.Text);
    EXPECT_TRUE(o.FLetters == c.Letters) << StringToUtf8(c.Text);
  }
  TOrder o;
  // The message has two layers, the value that could not be set and then the reason; only the
  // beginning is compared.
  EXPECT_EQ(MessageOf<Exception>([&] { KvDeserialize(KTrace, TValue::From(&o), Data(u"[:x|Status=osLost;]")); })
                .find(u"Failed to set propertyvalue osLost!\r\nFailed to get the EnumValue for osLost"),
            0u);
}

TEST_F(SerializerFramework, UnknownAndHiddenMembersRaiseExceptTheNamesOfTheFrame) {
  TOrder o;
  // The names are matched in any case. Those that are not members of TOrder are skipped silently,
  // where any other unknown name raises.
  for (const char16_t* name : {u"className", u"Parent", u"OWNER", u"type"}) {
    // Parent is a member of TOrder: it is filled, not passed over.
    EXPECT_NO_THROW(KvDeserialize(KTrace, TValue::From(&o), Data(String(u"[:x|") + name + u"=~;]")));
  }
  // A private field is reported exactly like a name that does not exist, with the path
  // unit.class.member.
  struct Case {
    const char16_t* Text;
    const char16_t* Message;
  } cases[] = {
      {u"[:x|Bogus=1;]", u"Failed to find a property or field with the name uSerTest.TOrder.Bogus!"},
      {u"[:x|FPrivate=1;]", u"Failed to find a property or field with the name uSerTest.TOrder.FPrivate!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf<EKvSerializeException>([&] { KvDeserialize(KTrace, TValue::From(&o), Data(c.Text)); }),
              c.Message);
  EXPECT_EQ(o.FPrivate, 0);
  EXPECT_EQ(MessageOf<Exception>([&] { KvDeserialize(KTrace, TValue::From(&o), Data(u"[:x|Id=abc;]")); })
                .find(u"Failed to set propertyvalue abc!\r\n"),
            0u);
  // A member found through its name hint.
  KvDeserialize(KTrace, TValue::From(&o), Data(u"[:x|ref=R2;Id=3;]"));
  EXPECT_EQ(o.FCode, u"R2");
  EXPECT_EQ(o.FId, 3);
}

TEST_F(SerializerFramework, OnlyTheRootDeserializesAndRootArraysNeedTheirValue) {
  TOrder o;
  TKvDeserializer* root = KvCreateDeserializer(KTrace, TValue::From(&o));
  TKvDeserializer* child = KvCreateDeserializer(KTrace, TValue::From(&o));
  // Having a parent is what makes this deserializer a child, and so Deserialize must refuse it.
  child->SetParent(root);
  EXPECT_NE(MessageOf<EAssertionFailed>([&] { child->Deserialize(Data(u"[:x|]")); })
                .find(u"The \"Deserialize\" method may only be called on the root!"),
            String::npos);
  // The refused call ended in an exception, so the reader stack shared by the trace back end is
  // emptied by hand before the next read.
  TraceBackEnd::Stack().clear();
  child->Free();
  root->Free();

  std::vector<Integer> v{1};
  EXPECT_EQ(MessageOf<Exception>([&] {
              // This form gets a bare pointer and a type, with no TValue to carry the array, and
              // is therefore refused. The TValue forms below work.
              KvDeserialize(KTrace, &v, TypeInfo<std::vector<Integer>>(), Data(u"[:x|int=1;]"));
            }),
            u"The MemberValueType is NIL!");
  // Through a TValue variable the filled array comes back.
  TValue arr = TValue::From(std::vector<Integer>{5});
  // arr is passed as a variable because the result is stored back into it: the single 5 gives way
  // to 7, 8 and 9.
  KvDeserialize(KTrace, arr, Data(u"[:ArrayOfInt|int=7;int=8;int=9;]"));
  EXPECT_EQ(arr.AsType<std::vector<Integer>>(), (std::vector<Integer>{7, 8, 9}));
  // And a record.
  TValue rec = TValue::From(TPoint{});
  KvDeserialize(KTrace, rec, Data(u"[:Point|X=4;Y=5;]"));
  EXPECT_EQ(rec.AsType<TPoint>().Y, 5);
}

TEST_F(SerializerFramework, CreatedObjectsAreRecordedButBelongToTheInstance) {
  TOrder o;
  // The false makes the list a plain record of what was created; the objects are freed by the
  // instance that holds them.
  TObjectList<TObject>* list = New<TObjectList<TObject>>(false);
  KvDeserialize(KTrace, TValue::From(&o),
                Data(u"[:x|[Customer:uSerTest_Item|Name=c;][Items:A|[i:i|Name=x;]]]"), &list);
  ASSERT_EQ(list->Count(), 2);
  // The list keeps the order of creation, which follows the text: Customer first, then the array
  // element.
  EXPECT_EQ(list->GetItem(0), o.FCustomer);
  EXPECT_EQ(list->GetItem(1), o.FItems.at(0));
  list->Free();
  // Without a list of the caller's the objects still belong to the instance
  // (LeakSanitizer and the instance's destructor see to both).
  TOrder p;
  KvDeserialize(KTrace, TValue::From(&p), Data(u"[:x|[Customer:uSerTest_Item|Name=c;]]"));
  ASSERT_NE(p.FCustomer, nullptr);

  // A list that owns its objects would free them under the instance: it is
  // refused before anything is read, through the data and the stream forms.
  TObjectList<TObject>* owning = New<TObjectList<TObject>>(true);
  TOrder q;
  const String LRefused = u"A list of created objects must not own them: they belong to the instance that holds them!";
  EXPECT_EQ(MessageOf<EArgumentException>([&] {
              KvDeserialize(KTrace, TValue::From(&q), Data(u"[:x|[Customer:uSerTest_Item|Name=c;]]"), &owning);
            }),
            LRefused);
  TMemoryStream* s = New<TMemoryStream>();
  const TKvSerializedData LText = Data(u"[:x|[Items:A|[i:i|Name=x;]]]");
  s->WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
  // Writing left the position at the end of the stream; without going back there would be nothing
  // to read.
  s->SetPosition(0);
  EXPECT_EQ(MessageOf<EArgumentException>([&] { KvDeserialize(KTrace, TValue::From(&q), s, &owning); }), LRefused);
  s->Free();
  // The instance and the list are both untouched, which shows that the refusal came before any
  // object was created.
  EXPECT_EQ(q.FCustomer, nullptr);
  EXPECT_TRUE(q.FItems.empty());
  EXPECT_EQ(owning->Count(), 0);
  owning->Free();
}

TEST_F(SerializerFramework, CreateFromMakesTheRegisteredClassTheTextNames) {
  // The class name in the root frame selects the class to create, and the caller owns the result.
  // The frame of Point names a type P that matches nothing, which does no harm because the
  // member's own type is known.
  TObject* o = KvCreateFrom(KTrace, Data(u"[:uSerTest_Order|Id=4;[Point:P|X=1;Y=2;]]"));
  ASSERT_NE(o, nullptr);
  // Has to hold before the casts below, which do not check the class themselves.
  ASSERT_TRUE(o->InheritsFrom(TOrder::StaticClass()));
  EXPECT_EQ(static_cast<TOrder*>(o)->FId, 4);
  EXPECT_EQ(static_cast<TOrder*>(o)->FPoint.Y, 2);
  o->Free();
  // The result is dropped. Asking for the type information first shows that having it is not
  // enough for a class to be created by name.
  TypeInfo<TUnregisteredItem>();
  EXPECT_EQ(MessageOf<ENotSupportedException>([] { KvCreateFrom(KTrace, Data(u"[:uSerTest_UnregisteredItem|]")); }),
            u"Failed to create an instance of uSerTest_UnregisteredItem!");
  // Text without an opening frame has no class name to offer, so it fails earlier and with another
  // message than an unknown class.
  EXPECT_EQ(MessageOf<Exception>([] { KvCreateFrom(KTrace, Data(u"no class")); }),
            u"Failed to read the ClassName from the stream!");
  // Reading fails after the object was made: it is freed (LeakSanitizer).
  EXPECT_THROW(KvCreateFrom(KTrace, Data(u"[:uSerTest_Order|Bogus=1;]")), EKvSerializeException);
}

TEST_F(SerializerFramework, ComponentsOwnedElsewhereAreOnlyReferenced) {
  TPanel* form = New<TPanel>(nullptr);
  TPanel* other = New<TPanel>(nullptr);
  TPanel* far = New<TPanel>(other);
  form->FForeign = far;
  // The 1 is a marker: the data offers 9 for this panel, and the value must survive because far is
  // owned by another component.
  far->FWidth = 1;
  KvDeserialize(KTrace, TValue::From(form), Data(u"[:x|Width=5;[Foreign:P|Width=9;]]"));
  // The form's own members are still read; only the content of the nested frame is passed over.
  EXPECT_EQ(form->FWidth, 5);
  EXPECT_EQ(form->FForeign, far);
  EXPECT_EQ(far->FWidth, 1);
  form->Free();
  other->Free();
}

}  // namespace
