// The JSON back end: text written for the walk's events, and values read
// back from JSON and form-encoded text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "JSONTestTypes.h"
#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

template <class T>
struct TFree {
  void operator()(T* p) const {
    if (p) p->Free();
  }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree<T>>;

std::string Str(const TKvSerializedData& AData) { return std::string(AData.data(), AData.size()); }
TKvSerializedData Data(const std::string& AText) { return TKvSerializedData(AText, CP_UTF8); }

template <class T>
std::string Ser(T* AObject) {
  return Str(KvSerialize(TKvSerializeFormat::JSON, TValue::From(AObject)));
}
template <class T>
std::string SerValue(const T& AValue) {
  return Str(KvSerialize(TKvSerializeFormat::JSON, TValue::From(AValue)));
}
template <class T>
void Des(T* AObject, const std::string& AText) {
  KvDeserialize(TKvSerializeFormat::JSON, TValue::From(AObject), Data(AText));
}
template <class T>
void DesForm(T* AObject, const std::string& AText) {
  TOwned<TKvDeserializer> d(KvCreateDeserializer(TKvSerializeFormat::JSON, TValue::From(AObject)));
  d->SetParam(u"UrlEncoded", u"1");
  d->Deserialize(Data(AText));
}

// Whether Python's json module reads the text.
bool PythonParses(const std::string& AText) {
  char LName[] = "/tmp/kvjsonserXXXXXX";
  const int fd = mkstemp(LName);
  if (fd < 0) return false;
  {
    std::ofstream f(LName, std::ios::binary);
    f << AText;
  }
  // NaN and Infinity, which json takes by default, are no JSON.
  const std::string LCmd = std::string(KV_PYTHON3) +
                           " -c \"import json,sys\n"
                           "def refuse(c): raise ValueError(c)\n"
                           "json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\" " +
                           LName + " 2>/dev/null";
  const int r = std::system(LCmd.c_str());
  ::close(fd);
  std::remove(LName);
  return r == 0;
}

String Message(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"<no exception>";
}

class JSONSerializerTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterJSONTestClasses(); }
};

const char* const KOrderText =
    R"({"className":"TOrder","id":7,"lines":["a","b"],"customer":{},"status":{"className":"TStatus","asString":"osOpen","asInt":1},"created":"2024-03-05T07:08:09.010"})";

TDateTime Created() { return TDateTime(double(EncodeDate(2024, 3, 5)) + double(EncodeTime(7, 8, 9, 10))); }

}  // namespace

TEST_F(JSONSerializerTest, OrderIsWrittenExactlyAndReadBack) {
  TOwned<TOrder> o(New<TOrder>());
  o->Id = 7;
  o->Lines = {u"a", u"b"};
  o->Status = osOpen;
  o->Created = Created();
  const std::string LText = Ser(o.get());
  EXPECT_EQ(LText, KOrderText);
  EXPECT_TRUE(PythonParses(LText));

  TOwned<TOrder> r(New<TOrder>());
  Des(r.get(), LText);
  EXPECT_EQ(r->Id, 7);
  EXPECT_EQ(r->Lines, (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(r->Customer, nullptr);
  EXPECT_EQ(r->Status, osOpen);
  EXPECT_NEAR(static_cast<double>(r->Created), static_cast<double>(Created()), 1e-9);

  // Made from the text alone, by its class name.
  TOwned<TObject> c(KvCreateFrom(TKvSerializeFormat::JSON, Data(LText)));
  ASSERT_TRUE(c && c->InheritsFrom(TOrder::StaticClass()));
  EXPECT_EQ(static_cast<TOrder*>(c.get())->Lines.size(), 2u);
}

TEST_F(JSONSerializerTest, RootValuesAndSets) {
  EXPECT_EQ(SerValue<Integer>(5), "5");
  EXPECT_EQ(SerValue<String>(u"a\"b"), R"("a\"b")");
  EXPECT_EQ(SerValue(std::vector<Integer>{1, 2}), "[1,2]");
  TStatuses s;
  s.Include(osNew);
  s.Include(osOpen);
  EXPECT_EQ(SerValue(s), R"({"className":"TStatuses","asString":"[osNew,osOpen]","asInt":3})");
  EXPECT_EQ(SerValue(TStatuses()), R"({"className":"TStatuses","asString":"[]","asInt":0})");
  EXPECT_EQ(SerValue(osAjar), R"({"className":"TDoor","asString":"Ajar","asInt":1})");
}

TEST_F(JSONSerializerTest, MembersOfManyKinds) {
  TOwned<THolder> h(New<THolder>());
  h->ID = 3;
  h->Vars = {Variant(1), Variant(u"x")};
  h->People = {New<TCustomer>(), nullptr};
  h->People[0]->FName = u"Ann";
  h->Door = osAjar;
  const String LRaw = u"a\\\"b";
  h->Any = TValue::Make(&LRaw, KvJSONStringTypeInfo());
  const std::string LText = Ser(h.get());
  EXPECT_NE(LText.find(R"("iD":3,)"), std::string::npos) << LText;
  EXPECT_NE(LText.find(R"("vars":[1,"x"])"), std::string::npos) << LText;
  EXPECT_NE(LText.find(R"("people":[{"className":"TCustomer","name":"Ann"},{}])"), std::string::npos) << LText;
  EXPECT_NE(LText.find(R"("any":"a\"b")"), std::string::npos) << LText;
  EXPECT_NE(LText.find(R"("door":{"className":"TDoor","asString":"Ajar","asInt":1})"), std::string::npos) << LText;
  EXPECT_NE(LText.find(R"("count":null)"), std::string::npos) << LText;
  EXPECT_NE(LText.find(R"("notes":{"className":"StringList","items":[]})"), std::string::npos) << LText;
  EXPECT_TRUE(PythonParses(LText)) << LText;

  const TDateTime LWhen = Created();
  h->Any = TValue::Make(&LWhen, KvUTCDateTimeTypeInfo());
  h->Span = TXsDuration(u"-P1MT30.5S");
  h->Count = TXsInteger<Integer>(4);
  h->Notes->Add(u"q\"");
  const Byte LBytes[] = {0, 1, 2};
  h->Data->WriteBuffer(LBytes, 3);
  const std::string LText2 = Ser(h.get());
  EXPECT_NE(LText2.find(R"("any":"2024-03-05T07:08:09.010Z")"), std::string::npos) << LText2;
  EXPECT_NE(LText2.find(R"("span":{"className":"TKvDuration","negative":true,"monthts":1,"seconds":30.5})"),
            std::string::npos)
      << LText2;
  EXPECT_NE(LText2.find(R"("count":4)"), std::string::npos) << LText2;
  EXPECT_NE(LText2.find(R"("items":["q\""])"), std::string::npos) << LText2;
  EXPECT_NE(LText2.find(R"("data":"AAEC")"), std::string::npos) << LText2;
  EXPECT_TRUE(PythonParses(LText2)) << LText2;

  // Everything written reads back.
  TOwned<THolder> r(New<THolder>());
  Des(r.get(), LText2);
  EXPECT_EQ(r->ID, 3);
  EXPECT_EQ(r->Door, osAjar);
  ASSERT_EQ(r->People.size(), 2u);
  ASSERT_NE(r->People[0], nullptr);
  EXPECT_EQ(r->People[0]->FName, u"Ann");
  EXPECT_EQ(r->People[1], nullptr);
  EXPECT_EQ(r->Count.IsNull(), false);
  EXPECT_EQ(static_cast<Integer>(r->Count), 4);
  EXPECT_EQ(r->Span.ToString(), h->Span.ToString());
  EXPECT_EQ(r->Notes->Count(), 1);
  EXPECT_EQ(r->Data->Size(), 3);
  ASSERT_EQ(r->Vars.size(), 2u);
  EXPECT_EQ(KvVarToInt(r->Vars[0]), 1);
  EXPECT_EQ(VarToStr(r->Vars[1]), u"x");
}

TEST_F(JSONSerializerTest, ValuesThatNeedAChildSerializer) {
  TOwned<TKvSerializer> s(KvCreateSerializer(TKvSerializeFormat::JSON, TValue::From(Integer(1))));
  TOwned<TMemoryStream> m(New<TMemoryStream>());
  s->SetStream(m.get());
  const TKvTypeInfo* LArr = TKvTypes::GetTypeInfo(TypeInfo<std::vector<Integer>>());
  EXPECT_EQ(Message([&] {
              s->SerializeValue(u"x", const_cast<TKvTypeInfo*>(LArr), TValue::From(std::vector<Integer>{1}), -1, {});
            }),
            u"JSON Arrays must be serialized by a ChildSerializer!");
  TSpot LSpot;
  EXPECT_EQ(Message([&] {
              s->SerializeValue(u"x", TKvTypes::GetTypeInfo(TypeInfo<TSpot>()), TValue::From(LSpot), -1, {});
            }),
            u"JSON Ojbects must be serialized by a ChildSerializer!");
}

TEST_F(JSONSerializerTest, EnumerationObjects) {
  TOwned<TOrder> o(New<TOrder>());
  // The later of the two members wins.
  Des(o.get(), R"({"className":"TOrder","status":{"className":"TStatus","asString":"osOpen","asInt":0}})");
  EXPECT_EQ(o->Status, osNew);
  Des(o.get(), R"({"status":{"asInt":0,"asString":"osOpen"}})");
  EXPECT_EQ(o->Status, osOpen);
  EXPECT_EQ(Message([&] { Des(o.get(), R"({"status":{"value":1}})"); }),
            u"\"The JSON Enum Deserializer expected \"asString\" or \"asInt\", but the member \"value\" was "
            u"deserialized instead!");
  // Arrays of them, and members after them.
  TOwned<THolder> h(New<THolder>());
  Des(h.get(),
      R"({"states":[{"className":"TStatus","asString":"osOpen","asInt":1},{"asInt":0}],"flags":{"asString":"[osOpen]"},"door":{"asString":"Ajar"},"after":2})");
  EXPECT_EQ(h->States, (std::vector<TStatus>{osOpen, osNew}));
  EXPECT_TRUE(h->Flags.Contains(osOpen));
  EXPECT_FALSE(h->Flags.Contains(osNew));
  EXPECT_EQ(h->Door, osAjar);
  EXPECT_EQ(h->After, 2);
}

TEST_F(JSONSerializerTest, VariantMembersAreTypedByTheJSONType) {
  struct TCase {
    const char* Json;
    TVarType Type;
  } LCases[] = {{R"("x")", varUString}, {"3", TKvTypes::GetVarType(u"System.Int64", tntQualifiedName, varUnknown)}, {"1e5", TKvTypes::GetVarType(u"System.Int64", tntQualifiedName, varUnknown)}, {"1.5", TKvTypes::GetVarType(u"System.Extended", tntQualifiedName, varUnknown)}, {"true", TKvTypes::GetVarType(u"System.Boolean", tntQualifiedName, varUnknown)}, {"null", varNull}};
  for (const TCase& c : LCases) {
    TOwned<THolder> h(New<THolder>());
    Des(h.get(), std::string(R"({"var":)") + c.Json + "}");
    EXPECT_EQ(h->Var.VarType(), c.Type) << c.Json;
  }
  TOwned<THolder> h(New<THolder>());
  Des(h.get(), R"({"var":1e5})");
  EXPECT_EQ(KvVarToInt64(h->Var), 100000);
}

TEST_F(JSONSerializerTest, ArraysAndStrings) {
  TOwned<THolder> h(New<THolder>());
  h->Nums = {4, 5, 6};
  Des(h.get(), R"({"nums":[],"after":1})");
  EXPECT_EQ(h->Nums.size(), 3u);  // [] keeps the length
  Des(h.get(), R"({"nums":"[1,2]"})");
  EXPECT_EQ(h->Nums, (std::vector<Integer>{1, 2}));
  Des(h.get(), R"({"words":["","[a","b\"c",null],"text":null})");
  EXPECT_EQ(h->Words, (std::vector<String>{u"", u"[a", u"b\"c", u""}));
  EXPECT_EQ(h->Text, u"");
  Des(h.get(), R"({"text":"t\u00e9\n"})");
  EXPECT_EQ(h->Text, u"t\u00e9\n");

  TOwned<THolder> f(New<THolder>());
  DesForm(f.get(), "nums=[1,2]&iD=7");
  EXPECT_EQ(f->Nums, (std::vector<Integer>{1, 2}));
  EXPECT_EQ(f->ID, 7);
}

TEST_F(JSONSerializerTest, ObjectsWithNowhereToGoAreSkipped) {
  TOwned<THolder> h(New<THolder>());
  Des(h.get(), R"({"nobody":{"name":"x","deep":{"a":[{"b":1}]}},"iD":4,"className":{"a":[1]},"after":5})");
  EXPECT_EQ(h->Nobody, nullptr);
  EXPECT_EQ(h->ID, 4);
  EXPECT_EQ(h->After, 5);
  // Below the root too.
  Des(h.get(), R"({"people":[{"name":"n"},{"className":"TCustomer","name":"m"}],"after":6})");
  ASSERT_EQ(h->People.size(), 2u);
  EXPECT_EQ(h->People[0], nullptr);
  ASSERT_NE(h->People[1], nullptr);
  EXPECT_EQ(h->People[1]->FName, u"m");
  EXPECT_EQ(h->After, 6);
  // A read that fails keeps what it made, in the owner (nothing leaks).
  TOwned<THolder> f(New<THolder>());
  EXPECT_NE(Message([&] { Des(f.get(), R"({"people":[{"className":"TCustomer","name":"p"},{"className":"TCustomer" 1)"); }),
            u"<no exception>");
  ASSERT_GE(f->People.size(), 1u);
  ASSERT_NE(f->People[0], nullptr);
  EXPECT_EQ(f->People[0]->FName, u"p");
  // Also when the array comes as a string and its text breaks off, and when
  // an array value of the caller's is read.
  TOwned<THolder> g(New<THolder>());
  EXPECT_NE(Message([&] {
              Des(g.get(), R"({"people":"[{\"className\":\"TCustomer\",\"name\":\"q\"},{\"className\":\"TCustomer\" 1]"})");
            }),
            u"<no exception>");
  ASSERT_GE(g->People.size(), 1u);
  ASSERT_NE(g->People[0], nullptr);
  EXPECT_EQ(g->People[0]->FName, u"q");
  TValue LArray = TValue::From(std::vector<TCustomer*>());
  EXPECT_NE(Message([&] {
              KvDeserialize(TKvSerializeFormat::JSON, LArray, Data(R"([{"className":"TCustomer","name":"r"},{"className":"TCustomer" 1])"));
            }),
            u"<no exception>");
  const auto LRead = LArray.AsType<std::vector<TCustomer*>>();
  ASSERT_GE(LRead.size(), 1u);
  ASSERT_NE(LRead[0], nullptr);
  EXPECT_EQ(LRead[0]->FName, u"r");
  for (TCustomer* c : LRead)
    if (c) c->Free();
  // A class the text names but that does not fit is refused.
  EXPECT_NE(Message([&] { Des(h.get(), R"({"nobody":{"className":"TOrder"}})"); }), u"<no exception>");
}

TEST_F(JSONSerializerTest, ElementsAreMadeByTheClassTheirFirstMemberNames) {
  // Each element alone in the array, then a member after it.
  const struct {
    const char* Element;
    const char16_t* Name;  // nil: a nil element
  } LCases[] = {
      {R"({"className":"TCustomer","name":"a"})", u"a"},
      {R"({ "className" : "T\u0043ustomer", "name":"b"})", u"b"},
      {R"({"className":"TCustomer"})", u""},
      {R"({})", nullptr},
      {R"({"name":"x","className":"TCustomer"})", nullptr},
      {R"({"className":7,"name":"x"})", nullptr},
      {R"({"className":null})", nullptr},
      {R"({"className":{"className":"TCustomer","a":[1]},"name":"x"})", nullptr},
      {R"({"className":["TCustomer"],"name":"x"})", nullptr},
  };
  for (const auto& c : LCases) {
    TOwned<THolder> h(New<THolder>());
    Des(h.get(), std::string(R"({"people":[)") + c.Element + R"(,{"className":"TCustomer","name":"z"}],"after":3})");
    ASSERT_EQ(h->People.size(), 2u) << c.Element;
    if (c.Name) {
      ASSERT_NE(h->People[0], nullptr) << c.Element;
      EXPECT_EQ(h->People[0]->FName, c.Name) << c.Element;
    } else {
      EXPECT_EQ(h->People[0], nullptr) << c.Element;
    }
    ASSERT_NE(h->People[1], nullptr) << c.Element;
    EXPECT_EQ(h->People[1]->FName, u"z") << c.Element;
    EXPECT_EQ(h->After, 3) << c.Element;
  }
  // A class that does not fit the element is refused.
  TOwned<THolder> h(New<THolder>());
  EXPECT_NE(Message([&] { Des(h.get(), R"({"people":[{"className":"TOrder"}]})"); }), u"<no exception>");
}

TEST_F(JSONSerializerTest, NilItemsOfAnObjectListComeBackInTheirPlace) {
  TOwned<TBag> b(New<TBag>());
  for (const char16_t* n : {u"a", static_cast<const char16_t*>(nullptr), u"b", static_cast<const char16_t*>(nullptr)}) {
    TCustomer* c = nullptr;
    if (n) {
      c = New<TCustomer>();
      c->FName = n;
    }
    b->People->Add(c);
  }
  const std::string LText = Ser(b.get());
  EXPECT_NE(LText.find(R"("people":[{"className":"TCustomer","name":"a"},{},{"className":"TCustomer","name":"b"},{}])"),
            std::string::npos)
      << LText;
  TOwned<TBag> back(New<TBag>());
  Des(back.get(), LText);
  ASSERT_EQ(back->People->Count(), 4);
  ASSERT_NE(back->People->GetItem(0), nullptr);
  EXPECT_EQ(back->People->GetItem(0)->FName, u"a");
  EXPECT_EQ(back->People->GetItem(1), nullptr);
  ASSERT_NE(back->People->GetItem(2), nullptr);
  EXPECT_EQ(back->People->GetItem(2)->FName, u"b");
  EXPECT_EQ(back->People->GetItem(3), nullptr);
  // An escaped class name is read as its text; a list that does not own its
  // items takes no nil items either.
  TOwned<TBag> other(New<TBag>());
  Des(other.get(), R"({"people":[{"className":"T\u0043ustomer","name":"e"}],"borrowed":[{},{}],"twelve":4})");
  ASSERT_EQ(other->People->Count(), 1);
  ASSERT_NE(other->People->GetItem(0), nullptr);
  EXPECT_EQ(other->People->GetItem(0)->FName, u"e");
  EXPECT_EQ(other->Borrowed->Count(), 0);
  EXPECT_EQ(KvVarToInt(other->Twelve->AsVariant()), 4);
}

TEST_F(JSONSerializerTest, FormTextMakesNilMembersAsJSONDoes) {
  // Made only when the member's pairs name its class first.
  struct TCase {
    const char* Text;
    const char16_t* Name;  // nullptr: the member stays nil
  } LCases[] = {
      {"nobody[name]=x&iD=8&after=9", nullptr},
      {"nobody[className]=TCustomer&nobody[name]=x&iD=8&after=9", u"x"},
      {"nobody%5BclassName%5D=TCustomer&nobody%5Bname%5D=y&iD=8&after=9", u"y"},
      {"nobody[name]=z&nobody[className]=TCustomer&iD=8&after=9", nullptr},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Text);
    TOwned<THolder> h(New<THolder>());
    DesForm(h.get(), c.Text);
    if (c.Name) {
      ASSERT_NE(h->Nobody, nullptr);
      EXPECT_EQ(h->Nobody->FName, c.Name);
    } else {
      EXPECT_EQ(h->Nobody, nullptr);
    }
    EXPECT_EQ(h->ID, 8);
    EXPECT_EQ(h->After, 9);
  }
  // A class that does not fit the member is refused, as in JSON.
  TOwned<THolder> f(New<THolder>());
  EXPECT_NE(Message([&] { DesForm(f.get(), "nobody[className]=TOrder&nobody[id]=1"); }), u"<no exception>");
  EXPECT_EQ(f->Nobody, nullptr);
}

TEST_F(JSONSerializerTest, RecordsAndFailures) {
  TOwned<THolder> h(New<THolder>());
  Des(h.get(), R"({"spot":{"className":"TSpot","x":3,"label":"l"},"after":1})");
  EXPECT_EQ(h->Spot.X, 3);
  EXPECT_EQ(h->Spot.Label, u"l");
  Des(h.get(), R"({"spot":"{\"x\":9}"})");
  EXPECT_EQ(h->Spot.X, 9);
  EXPECT_EQ(Message([&] { Des(h.get(), R"({"spot":null})"); }),
            u"Records are not nillable! Use \"{}\" if you want to use empty records instead of \"Null\".");
  EXPECT_EQ(Message([&] { Des(h.get(), R"({"spot":"x"})"); }), u"Record/Object data must start with \"{\".");
  EXPECT_EQ(Message([&] { Des(h.get(), R"({"nope":1})"); }),
            u"Failed to find a property or field with the name uJTest.THolder.nope!");
  EXPECT_NE(Message([&] { Des(h.get(), R"({"iD":null})"); }).find(u"Failed to set propertyvalue null!"),
            String::npos);
  // Not well formed: what was read stays. The byte-order mark is not skipped.
  EXPECT_NE(Message([&] { Des(h.get(), R"({"iD":1,)"); }), u"<no exception>");
  EXPECT_EQ(h->ID, 1);
  EXPECT_NE(Message([&] { Des(h.get(), "\xEF\xBB\xBF{\"iD\":2}"); }), u"<no exception>");
  EXPECT_EQ(h->ID, 1);
  // A root of one plain value changes nothing.
  Des(h.get(), "5");
  Des(h.get(), R"("x")");
  EXPECT_EQ(h->ID, 1);
}

// Unsigned 64-bit members read their whole range; a negative number is
// refused instead of wrapping round.
TEST_F(JSONSerializerTest, UInt64MembersOverTheirWholeRange) {
  for (const char* text : {"18446744073709551615", "9223372036854775808", "0", "1"}) {
    TOwned<TWide> w(New<TWide>());
    Des(w.get(), std::string("{\"Big\":") + text + ",\"XsBig\":" + text + ",\"Simple\":" + text + "}");
    EXPECT_EQ(w->Big, std::stoull(text)) << text;
    EXPECT_EQ(static_cast<UInt64>(w->XsBig), std::stoull(text)) << text;
    EXPECT_EQ(w->Simple->Value(), std::stoull(text)) << text;
    const std::string written = Ser(w.get());
    // A nullable value of 0 is written empty, as everywhere.
    EXPECT_EQ(written, std::string("{\"className\":\"TWide\",\"simple\":") + (text == std::string("0") ? "null" : text) +
                           ",\"big\":" + text + ",\"xsBig\":" + text + "}");
    TOwned<TWide> back(New<TWide>());
    Des(back.get(), written);
    EXPECT_EQ(back->Big, w->Big);
    EXPECT_EQ(static_cast<UInt64>(back->XsBig), static_cast<UInt64>(w->XsBig));
    EXPECT_EQ(back->Simple->Value(), w->Simple->Value()) << written;
  }
  for (const char* member : {"Big", "XsBig", "Simple"})
    for (const char* text : {"-1", "-18446744073709551615", "18446744073709551616"}) {
      TOwned<TWide> w(New<TWide>());
      EXPECT_THROW(Des(w.get(), std::string("{\"") + member + "\":" + text + "}"), Exception) << member << " " << text;
      EXPECT_EQ(w->Big, 0u);
      EXPECT_EQ(static_cast<UInt64>(w->XsBig), 0u);
      EXPECT_EQ(w->Simple->Value(), 0u);
    }
}

TEST_F(JSONSerializerTest, TValueMembers) {
  struct TCase {
    const char* Json;
    std::function<void(const TValue&)> Check;
  } LCases[] = {
      {"5", [](const TValue& v) { EXPECT_TRUE(v.TypeInfo() == TypeInfo<Int64>() && v.AsInt64() == 5); }},
      {"5.0", [](const TValue& v) { EXPECT_TRUE(v.TypeInfo() == TypeInfo<Extended>() && v.AsExtended() == 5.0); }},
      {R"("x")", [](const TValue& v) { EXPECT_EQ(v.AsString(), u"x"); }},
      {"null", [](const TValue& v) { EXPECT_TRUE(v.Kind() == tkVariant && v.AsVariant().IsNull()); }},
      {R"({"className":"TStatus","asString":"osOpen","asInt":1})",
       [](const TValue& v) { EXPECT_TRUE(v.TypeInfo() == TypeInfo<TStatus>() && v.AsOrdinal() == osOpen); }},
      {R"({"className":"TSpot","x":2,"label":"\u00e9"})",
       [](const TValue& v) {
         ASSERT_TRUE(v.TypeInfo() == TypeInfo<TSpot>());
         EXPECT_EQ(v.AsType<TSpot>().Label, u"\u00e9");
       }},
      {"[1,[2]]", [](const TValue& v) { EXPECT_TRUE(v.IsEmpty()); }},
  };
  for (const TCase& c : LCases) {
    TOwned<THolder> h(New<THolder>());
    Des(h.get(), std::string(R"({"any":)") + c.Json + R"(,"after":8})");
    c.Check(h->Any);
    EXPECT_EQ(h->After, 8) << c.Json;
  }
  // An object by its class; the object made belongs to the caller.
  TOwned<THolder> h(New<THolder>());
  TObjectList<TObject>* LMade = nullptr;
  KvDeserialize(TKvSerializeFormat::JSON, TValue::From(h.get()),
                Data(R"({"any":{"className":"TCustomer","name":"Z"}})"), &LMade);
  ASSERT_TRUE(h->Any.IsObject());
  auto* c = static_cast<TCustomer*>(h->Any.AsObject());
  EXPECT_EQ(c->FName, u"Z");
  c->Free();
}

TEST_F(JSONSerializerTest, StreamsStringListsAndXsRecords) {
  TOwned<THolder> h(New<THolder>());
  Des(h.get(), R"({"data":"AAEC","notes":{"className":"TStringList","items":["a","b\"c"]},"count":null,"after":3})");
  ASSERT_EQ(h->Data->Size(), 3);
  const Byte* b = static_cast<const Byte*>(h->Data->Memory());
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], 2);
  ASSERT_EQ(h->Notes->Count(), 2);
  EXPECT_EQ(h->Notes->Strings(1), u"b\"c");
  EXPECT_TRUE(h->Count.IsNull());
  EXPECT_EQ(h->After, 3);
  Des(h.get(), R"({"count":7,"span":"P1M"})");
  EXPECT_FALSE(h->Count.IsNull());
  EXPECT_EQ(static_cast<Integer>(h->Count), 7);
  EXPECT_EQ(h->Span.ToString(), u"P1M");
}

TEST_F(JSONSerializerTest, JSONDocuments) {
  TOwned<TKvJSONDocument> d(TKvJSONDocument::CreateFromJSON(u"{\"a\":[1,\"x\"]}"));
  EXPECT_EQ(Ser(d.get()), StringToUtf8(d->AsJSON()));
  EXPECT_TRUE(PythonParses(Ser(d.get())));
  TOwned<TKvJSONDocument> r(TKvJSONDocument::Create());
  r->SetAutoDestroy(false);
  Des(r.get(), R"({"b":true})");
  EXPECT_EQ(Str(KvSerialize(TKvSerializeFormat::JSON, TValue::From(r.get()))), StringToUtf8(r->AsJSON()));
  EXPECT_NE(r->AsJSON().find(u"true"), String::npos);
}

// A document member is written as its own JSON text and read back, into a
// document the owner holds or into a new one for a nil member; the members
// after it still reach the owner.
TEST_F(JSONSerializerTest, DocumentMembersAreTheirJSONText) {
  struct TCase {
    const char16_t* Doc;  // empty: an empty document
    const char* Written;
  } LCases[] = {
      {u"{\"a\":[1,\"\u00e9\\\"\U0001F600\"],\"b\":{\"c\":null,\"d\":{}}}", nullptr},
      {u"[1,[2,[]],{\"x\":false}]", nullptr},
      {u"{}", nullptr},
      {u"", "null"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Doc));
    TOwned<TWithDoc> w(New<TWithDoc>());
    w->Name = u"n";
    w->After = 3;
    w->Doc = *c.Doc ? TKvJSONDocument::CreateFromJSON(c.Doc) : TKvJSONDocument::Create();
    const std::string LDoc = c.Written ? std::string(c.Written) : StringToUtf8(w->Doc->AsJSON());
    const std::string LText = Ser(w.get());
    EXPECT_EQ(LText, R"({"className":"TWithDoc","name":"n","doc":)" + LDoc + R"(,"after":3})");
    EXPECT_TRUE(PythonParses(LText)) << LText;
    if (c.Written) continue;
    // Into a document the owner holds, whose content it replaces, and into
    // a nil member.
    TOwned<TWithDoc> held(New<TWithDoc>());
    held->Doc = TKvJSONDocument::CreateFromJSON(u"{\"old\":1}");
    TOwned<TWithDoc> made(New<TWithDoc>());
    for (TWithDoc* back : {held.get(), made.get()}) {
      Des(back, LText);
      ASSERT_NE(back->Doc, nullptr);
      EXPECT_EQ(back->Doc->AsJSON(), w->Doc->AsJSON());
      EXPECT_EQ(back->Name, u"n");
      EXPECT_EQ(back->After, 3);
      EXPECT_EQ(Ser(back), LText);
    }
  }
  // Null keeps the document the member holds.
  TOwned<TWithDoc> n(New<TWithDoc>());
  n->Doc = TKvJSONDocument::CreateFromJSON(u"[7]");
  Des(n.get(), R"({"doc":null,"after":5})");
  ASSERT_NE(n->Doc, nullptr);
  EXPECT_EQ(n->Doc->AsJSON(), u"[7]");
  EXPECT_EQ(n->After, 5);
}

// Fields of the UTC types are written as they hold (no shift) with "Z",
// in both back ends, and read back; a plain date-time field stays local.
TEST_F(JSONSerializerTest, UTCFieldsAreWrittenWithZ) {
  TOwned<TStamped> s(New<TStamped>());
  s->At = TKvUTCDateTime(Created());
  s->Day = TKvUTCDate(double(EncodeDate(2024, 12, 31)));
  s->Hour = TKvUTCTime(double(EncodeTime(23, 59, 58, 999)));
  s->Local = Created();
  const std::string LText = Ser(s.get());
  EXPECT_EQ(LText, R"({"className":"TStamped","at":"2024-03-05T07:08:09.010Z","day":"2024-12-31Z",)"
                   R"("hour":"23:59:58.999Z","local":"2024-03-05T07:08:09.010"})");
  const std::string LXml = Str(TKvSerializerClassHelper::AsXML(s.get(), String(), true));
  EXPECT_NE(LXml.find("<At>2024-03-05T07:08:09.010Z</At>"), std::string::npos) << LXml;
  EXPECT_NE(LXml.find("<Local>2024-03-05T07:08:09.010</Local>"), std::string::npos) << LXml;
  for (TKvSerializeFormat LFormat : {TKvSerializeFormat::JSON, TKvSerializeFormat::XML}) {
    TOwned<TStamped> back(New<TStamped>());
    KvDeserialize(LFormat, TValue::From(back.get()), Data(LFormat == TKvSerializeFormat::JSON ? LText : LXml));
    EXPECT_NEAR(back->At.Value, s->At.Value, 1e-9);
    EXPECT_NEAR(back->Day.Value, s->Day.Value, 1e-9);
    EXPECT_NEAR(back->Hour.Value, s->Hour.Value, 1e-9);
    EXPECT_NEAR(back->Local.Value, s->Local.Value, 1e-9);
  }
  // Any zone the text gives is taken to UTC; a text without one is held.
  for (const char* LJSON : {R"({"at":"2024-03-05T08:08:09.010+01:00"})", R"({"at":"2024-03-05T01:08:09.010-06:00"})",
                            R"({"at":"2024-03-05T07:08:09.010"})"}) {
    TOwned<TStamped> o(New<TStamped>());
    Des(o.get(), LJSON);
    EXPECT_NEAR(o->At.Value, s->At.Value, 1e-9) << LJSON;
  }
}

TEST_F(JSONSerializerTest, ValToJSONOfStructuredKinds) {
  TSpot LSpot;
  LSpot.X = 2;
  LSpot.Label = u"q\"";
  struct TCase {
    TValue Value;
    String Json;
  } LCases[] = {
      {TValue::From(osOpen), u"{\"className\":\"TStatus\",\"asString\":\"osOpen\",\"asInt\":1}"},
      {TValue::From(true), u"true"},
      {TValue::From(LSpot), u"{\"className\":\"TSpot\",\"x\":2,\"label\":\"q\\\"\"}"},
      {TValue::From(std::vector<Integer>{3, 4}), u"[3,4]"},
      {TValue::From(Integer(5)), u"5"},
  };
  for (const TCase& c : LCases) {
    EXPECT_EQ(KvValToJSON(c.Value), c.Json);
    EXPECT_TRUE(PythonParses(StringToUtf8(c.Json)));
  }
  TOwned<TCustomer> o(New<TCustomer>());
  o->FName = u"N";
  EXPECT_EQ(KvValToJSON(TValue::From(o.get())), u"{\"className\":\"TCustomer\",\"name\":\"N\"}");
}

TEST_F(JSONSerializerTest, ElementsOfSeveralClassesInOneRun) {
  auto LMake = [](std::initializer_list<TObject*> AMembers) {
    auto* t = New<TTeam>();
    t->Members = AMembers;
    return t;
  };
  auto LLocked = [](Integer A) {
    auto* o = New<TLocked>();
    o->SetAutoDestroy(false);
    o->A = A;
    return o;
  };
  auto* LCustomer = New<TCustomer>();
  LCustomer->FName = u"x";
  TOwned<TTeam> t(LMake({LLocked(1), LCustomer, nullptr, LLocked(2), New<TCustomer>()}));
  const std::string LExpected =
      R"({"className":"TTeam","members":[{"className":"TLocked","a":1,"b":0},{"className":"TCustomer","name":"x"},)"
      R"({},{"className":"TLocked","a":2,"b":0},{"className":"TCustomer","name":""}]})";
  EXPECT_EQ(Ser(t.get()), LExpected);
  // The same from two threads at once.
  std::string LOther;
  std::thread LThread([&] {
    for (int i = 0; i < 20; ++i) LOther = Ser(t.get());
  });
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Ser(t.get()), LExpected);
  LThread.join();
  EXPECT_EQ(LOther, LExpected);

  // A failure in the middle of a run: every lock taken is released, and the
  // next run writes the same as before.
  auto* LFaulty = New<TFaulty>();
  TLocked* LFirst = LLocked(3);
  TOwned<TTeam> bad(LMake({LFirst, LFaulty, LLocked(4)}));
  EXPECT_EQ(Message([&] { Ser(bad.get()); }), u"Unsupported TypeKind detected!");
  std::atomic<bool> LDone{false};
  std::thread LWriter([&] {
    TKvSerializerClassHelper::AsJSON(LFirst);
    LDone = true;
  });
  for (int i = 0; i < 500 && !LDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(LDone) << "the first element stayed locked";
  if (LDone)
    LWriter.join();
  else
    LWriter.detach();
  EXPECT_EQ(Ser(t.get()), LExpected);
}

TEST_F(JSONSerializerTest, SerializableObjectsLockWhileBeingRead) {
  TOwned<TLocked> o(New<TLocked>());
  o->SetAutoDestroy(false);
  EXPECT_EQ(Str(TKvSerializerClassHelper::AsJSON(o.get())),
            Str(TKvSerializerClassHelper::Serialize(o.get(), TKvSerializeFormat::JSON)));
  EXPECT_EQ(Str(TKvSerializerClassHelper::AsJSON(o.get())), R"({"className":"TLocked","a":0,"b":0})");
  // Filled in place.
  TLocked* LBefore = o.get();
  o->Go = true;
  TKvSerializerClassHelper::Deserialize(o.get(), TKvSerializeFormat::JSON, Data(R"({"a":1,"b":2})"));
  EXPECT_EQ(o.get(), LBefore);
  EXPECT_EQ(o->A, 1);
  EXPECT_EQ(o->B, 2);

  // A second thread's write waits for the running read.
  o->Go = false;
  o->Reading = false;
  std::thread LReader([&] {
    TKvSerializerClassHelper::Deserialize(o.get(), TKvSerializeFormat::JSON, Data(R"({"a":5,"b":6})"));
  });
  while (!o->Reading) std::this_thread::yield();
  std::string LWritten;
  std::thread LWriter([&] { LWritten = Str(TKvSerializerClassHelper::AsJSON(o.get())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  o->Go = true;
  LReader.join();
  LWriter.join();
  EXPECT_EQ(LWritten, R"({"className":"TLocked","a":5,"b":6})");

  // A failed read unlocks too: another thread can write afterwards.
  o->FailOnB = true;
  EXPECT_THROW(TKvSerializerClassHelper::Deserialize(o.get(), TKvSerializeFormat::JSON, Data(R"({"a":7,"b":8})")),
               Exception);
  std::string LAfter;
  std::thread LLater([&] { LAfter = Str(TKvSerializerClassHelper::AsJSON(o.get())); });
  LLater.join();
  EXPECT_EQ(LAfter, R"({"className":"TLocked","a":7,"b":6})");
}

// Objects an application holds by pointer and never gives an interface:
// writing and reading them, as the root or as members, leaves them so (no
// reference held, not switched to reference management), and their own
// Free ends them. LeakSanitizer and AddressSanitizer see the rest.
TEST_F(JSONSerializerTest, ObjectsHeldByPointerStaySo) {
  auto LUntouched = [](auto* AObject) {
    EXPECT_EQ(AObject->RefCount(), 0);
    EXPECT_FALSE(AObject->AutoDestroy());
  };
  {
    auto* o = New<TLocked>();
    o->Go = true;
    o->A = 3;
    const std::string LJson = Str(TKvSerializerClassHelper::AsJSON(o));
    EXPECT_EQ(LJson, R"({"className":"TLocked","a":3,"b":0})");
    const std::string LXml = Str(TKvSerializerClassHelper::AsXML(o, String(), false));
    EXPECT_NE(LXml.find(">3<"), std::string::npos) << LXml;
    TKvSerializerClassHelper::Deserialize(o, TKvSerializeFormat::JSON, Data(R"({"a":4,"b":5})"));
    EXPECT_EQ(o->B, 5);
    TKvSerializerClassHelper::Deserialize(o, TKvSerializeFormat::XML, Data(LXml));
    EXPECT_EQ(o->A, 3);
    LUntouched(o);
    o->Free();
  }
  {
    // An ownerless component would be reference-managed from its first
    // interface reference on: the framework takes none.
    auto* c = New<TLockedPart>(nullptr);
    c->A = 6;
    EXPECT_EQ(Str(TKvSerializerClassHelper::AsJSON(c)), R"({"className":"TLockedPart","a":6})");
    TKvSerializerClassHelper::AsXML(c, String(), false);
    TKvSerializerClassHelper::Deserialize(c, TKvSerializeFormat::JSON, Data(R"({"a":7})"));
    EXPECT_EQ(c->A, 7);
    LUntouched(c);
    c->Free();
  }
  {
    // As members: the ones the application made and the one the read makes.
    auto* t = New<TTeam>();
    auto* m = New<TLocked>();
    m->Go = true;
    t->Members = {m};
    EXPECT_EQ(Ser(t), R"({"className":"TTeam","members":[{"className":"TLocked","a":0,"b":0}]})");
    LUntouched(m);
    Des(t, R"({"members":[{"className":"TLocked","a":1,"b":2},{"className":"TLockedPart","a":8}]})");
    ASSERT_EQ(t->Members.size(), 2u);
    auto* LMade = dynamic_cast<TLockedPart*>(t->Members[1]);
    ASSERT_NE(LMade, nullptr);
    EXPECT_EQ(LMade->A, 8);
    LUntouched(LMade);
    EXPECT_EQ(Ser(t), R"({"className":"TTeam","members":[{"className":"TLocked","a":1,"b":2},)"
                      R"({"className":"TLockedPart","a":8}]})");
    LUntouched(m);
    t->Free();
  }
  // A reference-managed object still is, and lives while referenced.
  TIntf<IKvSerializerHelper> LHeld = KvQueryIntf<IKvSerializerHelper>(New<TLocked>());
  auto* LManaged = dynamic_cast<TLocked*>(LHeld.get());
  EXPECT_EQ(Str(TKvSerializerClassHelper::AsJSON(LManaged)), R"({"className":"TLocked","a":0,"b":0})");
  EXPECT_TRUE(LManaged->AutoDestroy());
  EXPECT_EQ(LManaged->RefCount(), 1);
}

// False is a value, not the absence of one; only a null is written empty.
TEST_F(JSONSerializerTest, NullableBooleanFalseIsWrittenFalse) {
  TOwned<TFlags> f(New<TFlags>());
  const std::string LJson = Ser(f.get());
  EXPECT_EQ(LJson, R"({"className":"TFlags","off":false,"on":true,"unset":null})");
  const std::string LXml = Str(TKvSerializerClassHelper::AsXML(f.get(), String(), false));
  EXPECT_NE(LXml.find(R"(<Off xsi:type="xsd:boolean">false</Off><On xsi:type="xsd:boolean">true</On>)"),
            std::string::npos)
      << LXml;
  EXPECT_NE(LXml.find(R"(<Unset xsi:type="xsd:boolean" xsi:nil="true"/>)"), std::string::npos) << LXml;
  // Both read back into flags that hold the opposite.
  for (TKvSerializeFormat LFormat : {TKvSerializeFormat::JSON, TKvSerializeFormat::XML}) {
    TOwned<TFlags> back(New<TFlags>());
    back->Off->SetValue(true);
    back->On->SetValue(false);
    KvDeserialize(LFormat, TValue::From(back.get()), Data(LFormat == TKvSerializeFormat::JSON ? LJson : LXml));
    EXPECT_FALSE(back->Off->IsNull());
    EXPECT_FALSE(back->Off->Value());
    EXPECT_TRUE(back->On->Value());
    EXPECT_TRUE(back->Unset->IsNull());
  }
}

// A set type that carries the prefix hint keeps its element names whole;
// a set of elements that carry it cuts it from each. Both read back, and so
// does a set text written with the set's hint cut.
TEST_F(JSONSerializerTest, SetsWithAPrefixHintReadBack) {
  struct TCase {
    std::vector<TTone> Tones;
    std::vector<TDoor> Doors;
    const char* Json;
  } LCases[] = {
      {{}, {}, R"("asString":"[]","asInt":0},"doors":{"className":"TDoors","asString":"[]","asInt":0})"},
      {{tnMid}, {osAjar}, R"("asString":"[tnMid]","asInt":2},"doors":{"className":"TDoors","asString":"[Ajar]","asInt":2})"},
      {{tnLow, tnHigh},
       {osShut, osAjar},
       R"("asString":"[tnLow,tnHigh]","asInt":5},"doors":{"className":"TDoors","asString":"[Shut,Ajar]","asInt":3})"},
  };
  for (const TCase& c : LCases) {
    TOwned<TTuned> t(New<TTuned>());
    for (TTone x : c.Tones) t->Tones.Include(x);
    for (TDoor x : c.Doors) t->Doors.Include(x);
    t->After = 1;
    const std::string LText = Ser(t.get());
    EXPECT_EQ(LText, std::string(R"({"className":"TTuned","tones":{"className":"TTones",)") + c.Json + R"(,"after":1})");
    TOwned<TTuned> back(New<TTuned>());
    Des(back.get(), LText);
    EXPECT_TRUE(back->Tones == t->Tones) << LText;
    EXPECT_TRUE(back->Doors == t->Doors) << LText;
    EXPECT_EQ(back->After, 1);
  }
  // Names by the string alone, with and without the set's prefix.
  TOwned<TTuned> t(New<TTuned>());
  Des(t.get(), R"({"tones":{"asString":"[Low,tnMid]"},"doors":{"asString":"[osShut]"}})");
  EXPECT_TRUE(t->Tones.Contains(tnLow));
  EXPECT_TRUE(t->Tones.Contains(tnMid));
  EXPECT_FALSE(t->Tones.Contains(tnHigh));
  EXPECT_TRUE(t->Doors.Contains(osShut));
}

// Member names as the text spells them: escapes are decoded before the
// lookup, the class name and the enumeration object's names included.
TEST_F(JSONSerializerTest, EscapedMemberNamesAreFound) {
  TOwned<TOrder> o(New<TOrder>());
  Des(o.get(), R"({"\u0063lassName":"TOrder","\u0069d":7,"li\u006Ees":["a"],)"
               R"("st\u0061tus":{"\u0061sInt":1},"\u0063ustomer":{"className":"TCustomer","n\u0061me":"\u00e9"}})");
  EXPECT_EQ(o->Id, 7);
  EXPECT_EQ(o->Lines, (std::vector<String>{u"a"}));
  EXPECT_EQ(o->Status, osOpen);
  ASSERT_NE(o->Customer, nullptr);
  EXPECT_EQ(o->Customer->FName, u"\u00e9");
  // A name that is no member stays an error, decoded.
  EXPECT_EQ(Message([&] { Des(o.get(), R"({"\u0078":1})"); }),
            u"Failed to find a property or field with the name uJTest.TOrder.x!");
}

TEST_F(JSONSerializerTest, StandardHelpers) {
  TOwned<TBag> b(New<TBag>());
  auto* c1 = New<TCustomer>();
  c1->FName = u"a";
  auto* c2 = New<TCustomer>();
  c2->FName = u"b";
  b->People->Add(c1);
  b->People->Add(c2);
  for (const char16_t* n : {u"x", u"y", u"z"}) {
    auto* c = New<TCustomer>();
    c->FName = n;
    b->ByName->Add(n, c);
  }
  const std::string LText = Ser(b.get());
  EXPECT_TRUE(PythonParses(LText)) << LText;
  // Nullable values of 0, null and blank text are all written empty.
  EXPECT_NE(LText.find(R"("zero":null,"missing":null,"blank":null,"twelve":null,)"), std::string::npos) << LText;
  // Each list item typed by its own class.
  EXPECT_NE(LText.find(R"("people":[{"className":"TCustomer","name":"a"},{"className":"TCustomer","name":"b"}])"),
            std::string::npos)
      << LText;
  EXPECT_NE(LText.find(R"("borrowed":[])"), std::string::npos) << LText;
  // Three entries as KeyValuePair records.
  size_t LPairs = 0;
  for (size_t p = LText.find("\"className\":\"KeyValuePair\""); p != std::string::npos;
       p = LText.find("\"className\":\"KeyValuePair\"", p + 1))
    ++LPairs;
  EXPECT_EQ(LPairs, 3u) << LText;
  EXPECT_NE(LText.find(R"({"className":"KeyValuePair","key":"x","value":{"className":"TCustomer","name":"x"}})"),
            std::string::npos)
      << LText;

  // A nullable member reads its value; a list that does not own its items
  // reads none.
  Des(b.get(), R"({"twelve":12,"borrowed":{"items":[{"className":"TCustomer","name":"q"}]}})");
  EXPECT_EQ(KvVarToInt(b->Twelve->AsVariant()), 12);
  EXPECT_EQ(b->Borrowed->Count(), 0);

  // An owning list reads its items back, each of the class its "className"
  // names; one naming no registered class, or none, is passed over.
  TOwned<TBag> back(New<TBag>());
  Des(back.get(), LText);
  ASSERT_EQ(back->People->Count(), 2);
  EXPECT_EQ(back->People->GetItem(0)->FName, u"a");
  EXPECT_EQ(back->People->GetItem(1)->FName, u"b");
  EXPECT_EQ(back->Borrowed->Count(), 0);
  TOwned<TBag> mixed(New<TBag>());
  Des(mixed.get(), R"({"people":[{"className":"TNoSuchClass","name":"x","inner":{"a":[1]}},{"name":"y"},7,)"
                   R"({"className":"TCustomer","name":"c"}],"twelve":5})");
  ASSERT_EQ(mixed->People->Count(), 1);
  EXPECT_EQ(mixed->People->GetItem(0)->FName, u"c");
  EXPECT_EQ(KvVarToInt(mixed->Twelve->AsVariant()), 5);
  // A list that does not own its items reads none from an array either.
  Des(mixed.get(), R"({"borrowed":[{"className":"TCustomer","name":"q"}],"twelve":6})");
  EXPECT_EQ(mixed->Borrowed->Count(), 0);
  EXPECT_EQ(KvVarToInt(mixed->Twelve->AsVariant()), 6);
}

TEST_F(JSONSerializerTest, AsXMLNamespaces) {
  TOwned<TLocked> o(New<TLocked>());
  o->SetAutoDestroy(false);
  o->Go = true;
  const std::string LPlain = Str(TKvSerializerClassHelper::AsXML(o.get(), String(), false));
  EXPECT_EQ(Str(TKvSerializerClassHelper::AsXML(o.get(), u"urn:ignored", true)),
            Str(TKvSerializerClassHelper::AsXML(o.get(), String(), true)));
  EXPECT_EQ(Str(TKvSerializerClassHelper::AsXML(o.get(), u"urn:ignored", true)).find("urn:ignored"), std::string::npos);
  EXPECT_NE(Str(TKvSerializerClassHelper::AsXML(o.get(), u"urn:used", false)).find("urn:used"), std::string::npos);
  EXPECT_EQ(LPlain.find("urn:used"), std::string::npos) << LPlain;
}

// A root serializer kept for the next value (as a server keeps one per
// thread) writes each value as a new one would, whatever came before it, and
// keeps its parameter lines; letting go of a value leaves nothing of it.
TEST_F(JSONSerializerTest, AKeptRootSerializerWritesEachValueAsANewOneWould) {
  TStatuses LSet;
  LSet.Include(osOpen);
  const std::vector<TValue> LValues = {
      TValue::From<Integer>(5),
      TValue::From(String(u"a long text \"quoted\" \u00e9\U0001F600 and more than fits inline")),
      TValue::From<Integer>(-1),
      TValue::From(String()),
      TValue::From<Int64>(Int64(1) << 53),
      TValue::From<double>(0.25),
      TValue::From<bool>(true),
      TValue::From(osAjar),
      TValue::From(LSet),
      TValue::From(String(u"x")),
      TValue::From(std::vector<Integer>{1, 2}),
      TValue::From<Integer>(5),
  };
  for (const bool LExcludeRoot : {true, false}) {
    SCOPED_TRACE(LExcludeRoot ? "excluderoot" : "framed");
    auto Params = [&](TKvSerializer* s) {
      if (LExcludeRoot) s->SetParam(u"excluderoot", u"true");
    };
    TOwned<TKvSerializer> LKept(KvCreateSerializer(TKvSerializeFormat::JSON, LValues[0]));
    Params(LKept.get());
    for (size_t i = 0; i < LValues.size(); ++i) {
      SCOPED_TRACE(i);
      const TValue& v = LValues[i];
      TOwned<TKvSerializer> LNew(KvCreateSerializer(TKvSerializeFormat::JSON, v));
      Params(LNew.get());
      const std::string LExpected = Str(LNew->Serialize());
      if (LNew->ClassType() != LKept->ClassType()) continue;  // another back end: not taken from the kept one
      ASSERT_TRUE(LKept->ReuseFor(v));
      EXPECT_EQ(Str(LKept->Serialize()), LExpected);
      ASSERT_TRUE(LKept->ReleaseValue());
      EXPECT_TRUE(LKept->Value().IsEmpty());
      EXPECT_EQ(LKept->Instance(), nullptr);
      EXPECT_EQ(LKept->InstanceTypeInfo(), nullptr);
      EXPECT_EQ(LKept->GetParam(u"excluderoot"), LExcludeRoot ? u"true" : u"");
    }
  }
  // A descendant back end is not kept: it refuses and keeps its value.
  TOwned<TKvSerializer> LOther(New<TKvJSONStreamSerializer>(TValue::From<Integer>(3)));
  EXPECT_FALSE(LOther->ReuseFor(TValue::From<Integer>(4)));
  EXPECT_FALSE(LOther->ReleaseValue());
  EXPECT_EQ(LOther->Value().AsInteger(), 3);
}
