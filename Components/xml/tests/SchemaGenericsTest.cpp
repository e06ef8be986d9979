// The generic accessors of the schema-bound element: typed values by kind,
// class-typed children, choices, array views and simple content.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SerializerTestTypes.h"
#include "uKvSysUtils_Hooks.h"
#include "uKvXMLSchema.h"

using namespace Korvane;

// The order of the enumerators matters: a choice is reported as the position of the present child
// within its group. With t:Values (index 11) present, group 2 reads as vkValues, ordinal 1.
enum TPatternKind : uint8_t { pkDailyRecurrence,
                              pkWeeklyRecurrence };
enum TValueKind : uint8_t { vkValue,
                            vkValues };
// The prefix hint strips "pk" from the texts used in XML, so pkDailyRecurrence is written and read
// as "DailyRecurrence". The names must be listed in enumerator order.
void KvDescribeType(TKvTypeTag<TPatternKind>, TRttiBuilder<TPatternKind>& B) {
  B.Name(u"uSchemaTest", u"TPatternKind")
      .Attribute(New<SerializerHint>(shoEnumPrefix, u"pk"))
      .EnumNames({u"pkDailyRecurrence", u"pkWeeklyRecurrence"});
}
void KvDescribeType(TKvTypeTag<TValueKind>, TRttiBuilder<TValueKind>& B) {
  B.Name(u"uSchemaTest", u"TValueKind").Attribute(New<SerializerHint>(shoEnumPrefix, u"vk")).EnumNames({u"vkValue", u"vkValues"});
}

// A pattern or a range: one optional child.
class TSchemaPart : public TKvXMLSchemaElement {
 public:
  KV_CLASS(TSchemaPart, TKvXMLSchemaElement, u"uSchemaTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  // The index given to AddSchemaInfo is the one the typed accessors take later, so renumbering a
  // declaration means changing its callers too.
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    // An attribute and an element share one index space: index 0 is written as Kind="n" on the
    // tag, index 1 as a t:Interval child.
    AddSchemaInfo(0, ntAttribute, u"Kind", 0, 1, false, -1);
    AddSchemaInfo(1, ntElement, u"t:Interval", 0, 1, false, -1);
  }
};

// The test schema. Declaration order is also document order: a created child is placed by its
// index among the siblings present, whatever order the values are set in.
class TSchemaRecurrence : public TKvXMLSchemaElement {
 public:
  KV_CLASS(TSchemaRecurrence, TKvXMLSchemaElement, u"uSchemaTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    // The last argument is the choice group, -1 for none. Group 0 is the pattern, group 1 the
    // range and group 2 the value pair, so clearing one group leaves the others alone.
    AddSchemaInfo(0, ntElement, u"t:DailyRecurrence", 0, 1, false, 0);
    AddSchemaInfo(1, ntElement, u"t:WeeklyRecurrence", 0, 1, false, 0);
    AddSchemaInfo(2, ntElement, u"t:NoEndRecurrence", 0, 1, false, 1);
    AddSchemaInfo(3, ntElement, u"t:EndDateRecurrence", 0, 1, false, 1);
    AddSchemaInfo(4, ntElement, u"t:Kind", 0, 1, false, -1);
    AddSchemaInfo(5, ntElement, u"t:Letters", 0, 1, false, -1);
    AddSchemaInfo(6, ntElement, u"t:Point", 0, 1, false, -1);
    AddSchemaInfo(7, ntElement, u"t:Key", 0, 1, false, -1);
    AddSchemaInfo(8, ntElement, u"t:Raw", 0, 1, false, -1);
    AddSchemaInfo(9, ntElement, u"t:Text", 0, 1, false, -1);
    AddSchemaInfo(10, ntElement, u"t:Value", 0, 1, false, 2);
    AddSchemaInfo(11, ntElement, u"t:Values", 0, 1, false, 2);
    // These two have -1 where the single children have 1, as they may repeat; the tests reach them
    // through GetElementArray.
    AddSchemaInfo(12, ntElement, u"t:String", 0, -1, false, -1);
    AddSchemaInfo(13, ntElement, u"t:Attachment", 0, -1, false, -1);
  }
  // Reading a class-typed child is not a pure read: when the element is absent it is created,
  // along with the wrapper that later calls return again.
  TSchemaPart* Daily() { return GetTypedValue<TSchemaPart*>(0); }
  TSchemaPart* NoEnd() { return GetTypedValue<TSchemaPart*>(2); }
  // A choice's setter drops the value: the application reads the member it wants.
  void SetPattern(TSchemaPart*) { SetChoiceValue<TPatternKind>(0); }
};

namespace {

// Keeps a document and one wrapper over its root together, so a test can change values through
// Item and compare the resulting XML through Inner.
struct TFixture {
  TIntf<IKvDOMDocument> Doc;
  TSchemaRecurrence* Item = nullptr;
  explicit TFixture(const String& AXML = u"<t:R xmlns:t=\"urn:t\"/>") {
    Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
    // The class is chosen at run time by the reference passed in, so the cast holds only as long
    // as that reference is TSchemaRecurrence's.
    Item = static_cast<TSchemaRecurrence*>(
        KvCreate<TKvXMLSchemaElement>(TSchemaRecurrence::StaticClass(), Doc->GetRootNode().get()));
  }
  // The destructor body runs before the members are released, so the wrapper goes while the
  // document it refers to is still held.
  ~TFixture() { Item->Free(); }
  // Leaves out the root tag itself, so expected texts need not repeat the namespace declaration.
  String Inner() const { return Doc->GetRootNode()->GetInnerXML(); }
};

// Returns the message of an E raised by AFn. An exception of another type passes through and fails
// the test, so the caller checks the type as well as the text.
template <class E>
String MessageOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const E& e) {
    return e.Message();
  }
  // A text that no expected message equals, so a call that wrongly succeeds shows up as a plain
  // mismatch.
  return u"(nothing raised)";
}

}  // namespace

TEST(SchemaGenerics, ClassTypedChildrenAreCreatedOnceInSchemaOrder) {
  // Starts with only Kind (index 4) present, so the children created below have to be inserted
  // before an existing sibling rather than appended.
  TFixture f(u"<t:R xmlns:t=\"urn:t\"><t:Kind>Two</t:Kind></t:R>");
  TSchemaPart* p = f.Item->Daily();
  ASSERT_NE(p, nullptr);
  // The second read must return the same wrapper, which is why the count of wrappers stays at 1.
  EXPECT_EQ(f.Item->Daily(), p);
  EXPECT_EQ(f.Item->SubElementCount(), 1);
  EXPECT_EQ(f.Inner(), u"<t:DailyRecurrence /><t:Kind>Two</t:Kind>");
  p->SetIntValue(1, 3);
  f.Item->NoEnd()->SetStringValue(0, u"n");
  EXPECT_EQ(f.Inner(),
            u"<t:DailyRecurrence><t:Interval>3</t:Interval></t:DailyRecurrence><t:NoEndRecurrence Kind=\"n\" />"
            u"<t:Kind>Two</t:Kind>");
  // Assigning the pattern removes the present one, its wrapper with it, and keeps the range.
  f.Item->SetPattern(nullptr);
  // From here p points at a freed wrapper and must not be used again. NoEndRecurrence survives
  // because it belongs to group 1.
  EXPECT_EQ(f.Inner(), u"<t:NoEndRecurrence Kind=\"n\" /><t:Kind>Two</t:Kind>");
  EXPECT_EQ(f.Item->SubElementCount(), 1);
  // The outer read creates t:WeeklyRecurrence, but the integer read inside it creates nothing: an
  // absent Interval gives 0 and the new element stays empty.
  EXPECT_EQ(f.Item->GetTypedValue<TSchemaPart*>(1)->GetIntValue(1), 0);
  EXPECT_EQ(f.Inner(), u"<t:WeeklyRecurrence /><t:NoEndRecurrence Kind=\"n\" /><t:Kind>Two</t:Kind>");
  // RemoveNode frees the wrapper of the removed node only and keeps the views.
  auto* LView = f.Item->GetElementArray<String>(12);
  // The name is passed without its prefix. Two wrappers exist before the call, for the weekly
  // pattern and the endless range, and one after it.
  f.Item->RemoveNode(u"WeeklyRecurrence");
  EXPECT_EQ(f.Item->SubElementCount(), 1);
  EXPECT_EQ(f.Item->GetElementArray<String>(12), LView);
  EXPECT_EQ(f.Item->NoEnd()->GetStringValue(0), u"n");
  // Clear drops the content as well as the wrappers: the Kind child is gone from the text compared
  // at the end of this test.
  f.Item->Clear();
  EXPECT_EQ(f.Item->SubElementCount(), 0);

  // A schema value copied in: its content and attributes; the wrappers go.
  TFixture g(u"<t:R xmlns:t=\"urn:t\"><t:DailyRecurrence Kind=\"x\"><t:Interval>9</t:Interval></t:DailyRecurrence></t:R>");
  TSchemaPart* src = g.Item->Daily();
  f.Item->NoEnd();
  // Makes a view on purpose, so that the zero from ArrayElementCount below shows that the
  // assignment dropped it.
  f.Item->GetElementArray<String>(12);
  f.Item->SetTypedValue<TSchemaPart*>(3, src);
  EXPECT_EQ(f.Item->SubElementCount(), 0);
  EXPECT_EQ(f.Item->ArrayElementCount(), 0);
  // Indexes 2 and 3 share choice group 1, yet both are present: setting one member of a choice
  // does not remove the other. Only SetChoiceValue clears the group.
  EXPECT_EQ(f.Inner(), u"<t:NoEndRecurrence /><t:EndDateRecurrence Kind=\"x\"><t:Interval>9</t:Interval></t:EndDateRecurrence>");
}

TEST(SchemaGenerics, SimpleKindsByTheirTexts) {
  TFixture f;
  // Absent: the kind's zero, nothing created.
  EXPECT_EQ(f.Item->GetTypedValue<TPatternKind>(4), pkDailyRecurrence);
  EXPECT_EQ(f.Item->GetTypedValue<String>(9), u"");
  EXPECT_EQ(f.Item->GetTypedValue<Integer>(9), 0);
  EXPECT_EQ(f.Item->GetTypedValue<TGUID>(7), TGUID{});
  EXPECT_TRUE(f.Item->GetTypedValue<TLetters>(5) == TLetters{});
  // Unlike class-typed children, simple kinds can be read without touching the document, so five
  // reads of absent values leave it empty.
  EXPECT_EQ(f.Inner(), u"");
  // Writing the first value creates the child.
  f.Item->SetTypedValue<TPatternKind>(4, pkDailyRecurrence);
  // The value written is the enum's zero, the same as an absent child reads. It is still stored,
  // so writing a default is not skipped.
  EXPECT_EQ(f.Inner(), u"<t:Kind>DailyRecurrence</t:Kind>");
  f.Item->SetTypedValue<TPatternKind>(4, pkWeeklyRecurrence);
  EXPECT_EQ(f.Item->GetStringValue(4), u"WeeklyRecurrence");
  EXPECT_EQ(f.Item->GetTypedValue<TPatternKind>(4), pkWeeklyRecurrence);
  // A set is an XML-schema list.
  f.Item->SetTypedValue<TLetters>(5, TLetters{ltA, ltB});
  // The members' names are separated by a single space, and the same text must read back as the
  // same set.
  EXPECT_EQ(f.Item->GetStringValue(5), u"a b");
  EXPECT_TRUE(f.Item->GetTypedValue<TLetters>(5) == (TLetters{ltA, ltB}));
  const TGUID g = TGUID::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  f.Item->SetTypedValue<TGUID>(7, g);
  // A GUID child is written with braces here, while the simple content element tested further down
  // writes it without them.
  EXPECT_EQ(f.Item->GetStringValue(7), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(f.Item->GetTypedValue<TGUID>(7), g);
  // The first text holds a literal "&amp;" that must come back as those five characters, so it has
  // to be escaped once and decoded once. The empty string checks a present child without text.
  for (const String& s : {String(u"&amp; <b>"), String(u"\u00e9t\u00e9"), String(u"")}) {
    f.Item->SetTypedValue<String>(9, s);
    EXPECT_EQ(f.Item->GetStringValue(9), s);
    EXPECT_EQ(f.Item->GetTypedValue<String>(9), s);
  }
  const AnsiString raw("byte string");
  f.Item->SetTypedValue<AnsiString>(8, raw);
  // The bytes are stored as readable characters, not in an encoded form.
  EXPECT_EQ(f.Item->GetStringValue(8), u"byte string");
  EXPECT_EQ(f.Item->GetTypedValue<AnsiString>(8), raw);
  // Unreadable text raises and changes nothing.
  f.Item->SetStringValue(4, u"Monthly");
  const String before = f.Inner();
  EXPECT_THROW(f.Item->GetTypedValue<TPatternKind>(4), Exception);
  // SetStringValue takes any text without checking it against a type. Parsing happens in the typed
  // read, so that is where the error appears.
  f.Item->SetStringValue(7, u"{nope}");
  EXPECT_THROW(f.Item->GetTypedValue<TGUID>(7), EConvertError);
  // The Key child was written after the snapshot was taken, so the whole text cannot be compared;
  // the check looks for the unreadable value still in its place.
  EXPECT_EQ(f.Inner().find(u"Monthly") != String::npos, true);
  EXPECT_NE(before, u"");
}

TEST(SchemaGenerics, ARecordChildRoundTripsThroughTheSerializer) {
  TFixture f;
  // A record has no single text form, so it is written as an element with content. The negative Y
  // checks that the sign survives.
  f.Item->SetTypedValue<TPoint>(6, TPoint{3, -4});
  TIntf<IKvDOMElement> e = f.Doc->GetRootNode()->ElementByName(u"t:Point", TKvDOMSelectOptions{});
  ASSERT_TRUE(e);
  // The serializer's root attributes come along with the content.
  EXPECT_NE(e->AttributeCount(), 0);
  const TPoint back = f.Item->GetTypedValue<TPoint>(6);
  EXPECT_EQ(back.X, 3);
  EXPECT_EQ(back.Y, -4);
  // A record written over a present child replaces its content.
  f.Item->SetTypedValue<TPoint>(6, TPoint{5, 6});
  EXPECT_EQ(f.Item->GetTypedValue<TPoint>(6).X, 5);
  // The second write must reuse the present t:Point element; a write that appended would give 2
  // here.
  EXPECT_EQ(f.Doc->GetRootNode()->CreateElementList(u"t:Point", TKvDOMSelectOptions{})->Count(), 1);
}

TEST(SchemaGenerics, ChoicesAndTypeErrors) {
  TFixture f;
  // With no member of the group present the answer is ordinal 0, so vkValue alone does not prove
  // that t:Value exists.
  EXPECT_EQ(f.Item->GetChoiceValue<TValueKind>(2), vkValue);
  f.Item->SetStringValue(11, u"x");
  EXPECT_EQ(f.Item->GetChoiceValue<TValueKind>(2), vkValues);
  EXPECT_EQ(f.Item->GetChoiceValue<TPatternKind>(0), pkDailyRecurrence);
  // The type names the choice and the number its group; clearing it removes t:Values, the only
  // child present.
  f.Item->SetChoiceValue<TValueKind>(2);
  EXPECT_EQ(f.Inner(), u"");

  // A class-typed read normally creates its element, so the type has to be checked first. The
  // empty inner XML afterwards shows that the refused call left no stray child.
  EXPECT_EQ(MessageOf<Exception>([&] { f.Item->GetTypedValue<TStringList*>(0); }),
            u"Only TKvXMLSchemaElement class types are supported!");
  EXPECT_EQ(f.Inner(), u"");
  TStringList* l = New<TStringList>();
  EXPECT_EQ(MessageOf<Exception>([&] { f.Item->SetTypedValue<TStringList*>(0, l); }),
            u"Only TKvXMLSchemaElement class types are supported!");
  // The refused assignment did not take the list over, so the test still owns it and frees it.
  l->Free();
  EXPECT_EQ(f.Inner(), u"");
  // An index that was never declared raises on reading and on writing alike, before a value is
  // converted or stored.
  EXPECT_EQ(MessageOf<EListError>([&] { f.Item->GetTypedValue<TSchemaPart*>(99); }), u"Invalid Schema Index");
  EXPECT_EQ(MessageOf<EListError>([&] { f.Item->SetTypedValue<Integer>(99, 1); }), u"Invalid Schema Index");
}

TEST(SchemaGenerics, ArrayViewsListDirectChildren) {
  TFixture f(
      u"<t:R xmlns:t=\"urn:t\"><t:Kind>k</t:Kind><t:String>a</t:String><t:String>b</t:String>"
      u"<t:String>c</t:String></t:R>");
  // The element keeps one view per index and hands out the same pointer again, so callers do not
  // free it.
  auto* a = f.Item->GetElementArray<String>(12);
  EXPECT_EQ(f.Item->GetElementArray<String>(12), a);
  EXPECT_EQ(a->Count(), 3);
  EXPECT_EQ(a->GetItem(1), u"b");
  EXPECT_EQ((*a)[0], u"a");
  EXPECT_EQ(a->GetItem(2), u"c");
  // Removes the element from the document, and the later items move down by one: b goes from index
  // 1 to 0 and c from 2 to 1.
  a->Delete(0);
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(a->GetItem(0), u"b");
  EXPECT_EQ(a->GetItem(1), u"c");
  // The DOM list's own index error.
  EXPECT_EQ(MessageOf<EListError>([&] { a->GetItem(2); }), u"List index out of bounds (2)");
  EXPECT_EQ(MessageOf<EListError>([&] { a->GetItem(-1); }), u"List index out of bounds (-1)");
  EXPECT_EQ(MessageOf<EListError>([&] { a->Delete(5); }), u"List index out of bounds (5)");
  // The three failed calls above must leave the list as it was.
  EXPECT_EQ(a->Count(), 2);
  // Removes the listed children only; the unrelated Kind sibling stays.
  a->Clear();
  EXPECT_EQ(f.Inner(), u"<t:Kind>k</t:Kind>");
  // Add returns the value of the new item, which is empty as the element has no text yet.
  EXPECT_EQ(a->Add(), u"");
  EXPECT_EQ(a->Count(), 1);
  EXPECT_EQ(f.Inner(), u"<t:Kind>k</t:Kind><t:String />");

  // Schema-class items: owned by the view, shifted by Delete, nested names not counted.
  TFixture n(
      u"<t:R xmlns:t=\"urn:t\" Id=\"1\"><t:Attachment><t:Interval>1</t:Interval><t:Attachment /></t:Attachment>"
      u"<t:Attachment><t:Interval>2</t:Interval></t:Attachment><t:Attachment><t:Interval>3</t:Interval>"
      u"</t:Attachment><t:Kind>k</t:Kind></t:R>");
  auto* v = n.Item->GetElementArray<TSchemaPart*>(13);
  // The first attachment contains another t:Attachment. A search through all descendants would
  // count 4.
  ASSERT_EQ(v->Count(), 3);
  // Items are fetched in the order 1, 2, 0, so the view must keep wrappers by position and not by
  // order of access.
  TSchemaPart* second = v->GetItem(1);
  TSchemaPart* third = v->GetItem(2);
  v->GetItem(0);
  EXPECT_EQ(second->GetIntValue(1), 2);
  v->Delete(0);
  // The wrappers are moved, not made again, so pointers held by a caller stay valid for the items
  // that remain.
  EXPECT_EQ(v->GetItem(0), second);
  EXPECT_EQ(v->GetItem(1), third);
  TSchemaPart* added = v->Add();
  added->SetIntValue(1, 4);
  EXPECT_EQ(v->Count(), 3);
  // A new item follows the last existing one. It therefore lands before Kind, which this document
  // holds last although its schema index is lower (4 against 13).
  EXPECT_NE(n.Inner().find(u"<t:Interval>3</t:Interval></t:Attachment><t:Attachment><t:Interval>4</t:Interval>"
                           u"</t:Attachment><t:Kind>"),
            String::npos);
  v->Clear();
  EXPECT_EQ(n.Inner(), u"<t:Kind>k</t:Kind>");
  EXPECT_EQ(n.Doc->GetRootNode()->GetAttrib(u"Id"), u"1");
}

// Rows declared under a prefix bound to a namespace: found by that
// namespace and their local name, under any prefix.
class TSchemaRows : public TKvXMLSchemaElement {
 public:
  KV_CLASS(TSchemaRows, TKvXMLSchemaElement, u"uSchemaTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    AddSchemaInfo(0, ntElement, u"q:Row", 0, -1, false, -1);
  }
};

// Such an array view lists the children the path selection of the local
// name finds, kept to the declared namespace (by prefix or by binding), for
// every spelling of a child a document may hold. Each row is a child among
// others that must not count; the texts give the children listed.
TEST(SchemaGenerics, BoundArrayViewsListTheSelectedChildrenOfEveryShape) {
  // Ties the declared prefix to its namespace outside any document, so that rows can match when a
  // document picks another prefix for urn:q.
  KvXMLSchemaBindPrefix(u"q", u"urn:q");
  const struct {
    const char16_t* Children;
    // The texts of the expected rows in document order, joined by "|"; empty when no child counts.
    const char16_t* Listed;
  } LCases[] = {
      {u"", u""},
      {u"<q:Row>a</q:Row>", u"a"},
      {u"<u:Row xmlns:u=\"urn:q\">other prefix</u:Row>", u"other prefix"},
      {u"<Row xmlns=\"urn:q\">default namespace</Row>", u"default namespace"},
      {u"<u:Row xmlns:u=\"urn:&#113;\">escaped binding</u:Row>", u"escaped binding"},
      {u"<q:Row xmlns:q=\"urn:other\">the prefix rebound</q:Row>", u"the prefix rebound"},
      {u"<x:Row xmlns:x=\"urn:x\">x</x:Row><Row>none</Row>", u""},
      {u"<q:row>case</q:row><q:ROW>CASE</q:ROW><q:Rows>s</q:Rows>", u""},
      {u"<?Row pi?><!--Row--><![CDATA[<q:Row>c</q:Row>]]>text", u""},
      {u"<q:Kind><q:Row>nested</q:Row></q:Kind><q:Row>b</q:Row>", u"b"},
      {u"<q:Row>1</q:Row><q:Kind>k</q:Kind><u:Row xmlns:u=\"urn:q\">2</u:Row><q:Row>3</q:Row>", u"1|2|3"},
  };
  for (const auto& c : LCases) {
    // Names the failing row, as the checks in the loop are the same for each one.
    SCOPED_TRACE(StringToUtf8(c.Children));
    TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
        String(u"<q:R xmlns:q=\"urn:q\"><q:Point>p</q:Point>") + c.Children + u"<q:Key>k</q:Key></q:R>"));
    TIntf<IKvDOMElement> LRoot = LDoc->GetRootNode();
    // The selection's answer, as the view used to take it.
    String LSelected;
    // An independent way to the same answer: select by local name with case respected, then filter
    // by namespace. The view's listing is compared with the same expected text afterwards.
    TIntf<IKvDOMElementList> l = LRoot->CreateElementList(u"Row", TKvDOMSelectOptions{soLocalName, soCaseSensitive});
    for (Integer i = 0; i < l->Count(); ++i) {
      TIntf<IKvDOMElement> e = l->GetElement(Variant(i));
      // Either match is enough. q:Row rebound to urn:other passes by its prefix, u:Row bound to
      // urn:q passes by its namespace, and x:Row fails both tests.
      if (e->GetPrefix() != u"q" && e->GetNamespaceURI() != u"urn:q") continue;
      LSelected += (LSelected.empty() ? u"" : u"|") + e->GetNodeValue();
    }
    EXPECT_EQ(StringToUtf8(LSelected), StringToUtf8(c.Listed));
    auto* LRows = static_cast<TSchemaRows*>(KvCreate<TKvXMLSchemaElement>(TSchemaRows::StaticClass(), LRoot.get()));
    // Frees the wrapper at the end of each round. It is declared after the document and so is
    // destroyed before it.
    TKvOwnedObject<TSchemaRows> LOwn(LRows);
    auto* a = LRows->GetElementArray<String>(0);
    String LViewed;
    for (Integer i = 0; i < a->Count(); ++i) LViewed += (i ? u"|" : u"") + a->GetItem(i);
    EXPECT_EQ(StringToUtf8(LViewed), StringToUtf8(c.Listed));
    // A child added after the first listing is listed too, at its place.
    LRoot->AddElement(u"q:Row")->SetNodeValue(u"new");
    // The row was added through the DOM and not through the view, so the count must be taken
    // afresh. It comes after q:Key and is therefore the last item, even where the view was empty
    // before.
    EXPECT_EQ(a->GetItem(a->Count() - 1), u"new");
  }
}

// The first item of an empty view goes where the schema puts it among the
// siblings present: after the nearest earlier one, else first, never just at
// the parent's end; later items follow the last.
TEST(SchemaGenerics, TheFirstItemOfAnEmptyViewTakesItsSchemaPosition) {
  // t:String has index 12, so it belongs after Kind (4) and Values (11) and before Attachment
  // (13). The cases cover no siblings, only later ones, only earlier ones, and both.
  struct TCase {
    const char16_t* Children;  // of t:R before the Add
    const char16_t* After;     // inner XML after two Adds of t:String
  } LCases[] = {
      {u"", u"<t:String>1</t:String><t:String>2</t:String>"},
      {u"<t:Attachment />", u"<t:String>1</t:String><t:String>2</t:String><t:Attachment />"},
      {u"<t:Kind>k</t:Kind><t:Attachment /><t:Attachment />",
       u"<t:Kind>k</t:Kind><t:String>1</t:String><t:String>2</t:String><t:Attachment /><t:Attachment />"},
      {u"<t:Values>v</t:Values><t:Attachment />",
       u"<t:Values>v</t:Values><t:String>1</t:String><t:String>2</t:String><t:Attachment />"},
      {u"<t:Kind>k</t:Kind>", u"<t:Kind>k</t:Kind><t:String>1</t:String><t:String>2</t:String>"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(c.Children));
    TFixture f(String(u"<t:R xmlns:t=\"urn:t\">") + c.Children + u"</t:R>");
    // Schema-class items, so that each new child can be given its text.
    auto* a = f.Item->GetElementArray<TSchemaPart*>(12);
    // The view must start empty, or the first Add would follow an existing item instead of using
    // the schema position.
    ASSERT_EQ(a->Count(), 0);
    a->Add()->AsElement()->SetNodeValue(u"1");
    a->Add()->AsElement()->SetNodeValue(u"2");
    EXPECT_EQ(a->Count(), 2);
    EXPECT_EQ(f.Inner(), c.After);
  }
  // Emptied by Clear, the view places its first item at the schema position again.
  TFixture g(u"<t:R xmlns:t=\"urn:t\"><t:String>a</t:String><t:Attachment /></t:R>");
  auto* s = g.Item->GetElementArray<String>(12);
  // Leaves only the attachment, index 13, so the next item must go in front of it.
  s->Clear();
  s->Add();
  EXPECT_EQ(g.Inner(), u"<t:String /><t:Attachment />");
}

TEST(SchemaGenerics, SimpleContentElements) {
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<t:S xmlns:t=\"urn:t\" A=\"1\">x &amp; y</t:S>"));
  // Simple content is the text of the element itself, so the wrapper sits on the root and needs no
  // schema index.
  auto* s = static_cast<TKvXMLSchemaSimpleContentElement<String>*>(
      KvCreate<TKvXMLSchemaElement>(TKvXMLSchemaSimpleContentElement<String>::StaticClass(), d->GetRootNode().get()));
  EXPECT_EQ(s->GetValue(), u"x & y");
  s->SetValue(u"<&amp;>");
  // The markup-like text must come back unchanged, so it is escaped when stored.
  EXPECT_EQ(s->Value(), u"<&amp;>");
  // Setting the value replaces the text and leaves the attributes alone.
  EXPECT_EQ(d->GetRootNode()->GetAttrib(u"A"), u"1");
  // Freeing a wrapper does not remove its element: the same root is wrapped again below with
  // another value type.
  s->Free();
  auto* g = New<TKvXMLSchemaSimpleContentElement<TGUID>>(d->GetRootNode().get());
  const TGUID id = TGUID::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  g->SetValue(id);
  // The schemas' GUID pattern has no braces; a braced text still reads.
  EXPECT_EQ(d->GetRootNode()->GetNodeValue(), u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(g->GetValue(), id);
  d->GetRootNode()->SetNodeValue(u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  EXPECT_EQ(g->GetValue(), id);
  // The last group has 11 digits instead of 12. A short GUID is refused, not padded.
  d->GetRootNode()->SetNodeValue(u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f");
  EXPECT_THROW(g->GetValue(), EConvertError);
  g->Free();
}

TEST(SchemaLoad, TheJSONHooksAndTheStringListsSchemaName) {
  TIntf<IInterface> doc = KvCreateJSONDoc(u"{\"a\": {\"b\": 7}, \"c\": \"x\"}");
  EXPECT_EQ(KvGetJSONDocValue(doc.get(), u"$.a.b").AsInteger(), 7);
  EXPECT_EQ(KvGetJSONDocValue(doc.get(), u"$.c").AsString(), u"x");
  // A path that finds nothing gives an empty value and does not raise.
  EXPECT_TRUE(KvGetJSONDocValue(doc.get(), u"$.nothing").IsEmpty());
  EXPECT_EQ(TKvTypes::GetTypeInfo(TypeInfo<TStringList>())->SchemaName(), u"StringList");
  // The second argument makes this a lookup by schema name. It must lead back to the type the name
  // was read from above.
  TKvTypeInfo* t = TKvTypes::GetTypeInfo(u"StringList", tntSchemaName);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->RttiInfo(), TypeInfo<TStringList>());
}

TEST(SchemaGenerics, RandomTextUnderTheGenericReadsRaisesCleanly) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  uint32_t seed = 20261226;
  const String alphabet = u"aZ09-+.:{}[], &<>;\u00e9TtrueFALSE";
  for (int round = 0; round < 300; ++round) {
    String text;
    seed = seed * 1103515245u + 12345u;
    // The top four bits give a length from 0 to 15, so empty texts occur too.
    const int len = int(seed >> 28);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after short cycles, so the index is taken from the
      // upper half.
      text += alphabet[(seed >> 16) % alphabet.size()];
    }
    TFixture f;
    // SetStringValue accepts any text, so the same one can be put under five indexes and then read
    // as different types.
    for (Integer idx : {4, 5, 7, 8, 9}) f.Item->SetStringValue(idx, text);
    const String before = f.Inner();
    const std::vector<std::function<void()>> reads = {
        [&] { f.Item->GetTypedValue<TPatternKind>(4); },
        [&] { f.Item->GetTypedValue<TLetters>(5); },
        [&] { f.Item->GetTypedValue<TGUID>(7); },
        [&] { f.Item->GetTypedValue<Integer>(8); },
        [&] { f.Item->GetTypedValue<double>(9); },
        [&] { f.Item->GetTypedValue<TDateTime>(9); },
        [&] { f.Item->GetTypedValue<bool>(9); },
        [&] { f.Item->GetElementArray<Integer>(8)->Count(); },
    };
    for (const auto& r : reads) {
      // A read may succeed or raise an Exception; both are accepted. Anything else escapes and
      // fails the test, and either way the document must be unchanged.
      try {
        r();
      } catch (const Exception&) {
      }
      EXPECT_EQ(f.Inner(), before) << StringToUtf8(text);
    }
  }
}

// Classes whose references are data, as the generated catalogue declares
// them: a base with children, a class between without any of its own, a
// class that narrows its base, and a hand-written class below them all.
class TSchemaDataBase : public TKvXMLSchemaElement {
 public:
  KV_DATA_CLASS(TSchemaDataBase, TKvXMLSchemaElement)
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
};
// Passes no child data in its definition, so its instances use the table of TSchemaDataBase.
class TSchemaDataBetween : public TSchemaDataBase {
 public:
  KV_DATA_CLASS(TSchemaDataBetween, TSchemaDataBase)
  using TSchemaDataBase::TSchemaDataBase;
};
class TSchemaDataNarrow : public TSchemaDataBetween {
 public:
  KV_DATA_CLASS(TSchemaDataNarrow, TSchemaDataBetween)
  using TSchemaDataBetween::TSchemaDataBetween;
};
// Mixes both ways of declaring: its bases bring their children as data, and it adds one more by a
// call.
class TSchemaDataHand : public TSchemaDataNarrow {
 public:
  KV_CLASS(TSchemaDataHand, TSchemaDataNarrow, u"uSchemaTest")
  using TSchemaDataNarrow::TSchemaDataNarrow;
  void AfterConstruction() override {
    // Has to run first: the inherited six declarations must stand before Id in the list.
    TSchemaDataNarrow::AfterConstruction();
    AddSchemaInfo(9, ntAttribute, u"Id", 0, 1, false, -1);
  }
};

namespace {
constexpr TKvXMLSchemaDecl CDataBaseChildren[] = {
    {0, ntElement, u"t:Subject", 0, 1, false, -1},
    {1, ntElement, u"t:Body", 0, 1, false, -1},
    {2, ntElement, u"t:Ref", 0, 1, false, -1},
};
// The slot starts empty and takes the class's table when it is built. It is kept apart from the
// constexpr data because it changes at run time.
constinit TKvXMLSchemaTableSlot CDataBaseTable{nullptr};
constexpr TKvXMLSchemaClassData CDataBase{CDataBaseChildren, std::size(CDataBaseChildren), &CDataBaseTable, false};
// Maps a property name to a schema index and the accessor pair that takes it, so Subject reads and
// writes index 0.
constexpr TKvIndexedPropertyRow CDataBaseRows[] = {
    {u"Subject", 0, &KvIndexedAccessOf<&TKvXMLSchemaElement::GetStringValue, &TKvXMLSchemaElement::SetStringValue>},
};
// Subject and Ref are declared again under indexes 3 and 4, while the base's 0 and 2 stay usable.
// Body is not repeated.
constexpr TKvXMLSchemaDecl CDataNarrowChildren[] = {
    {3, ntElement, u"t:Subject", 0, 1, false, -1},
    {4, ntElement, u"t:Ref", 0, 1, false, -1},
    {5, ntElement, u"t:NewBody", 0, 1, false, -1},
};
constinit TKvXMLSchemaTableSlot CDataNarrowTable{nullptr};
// The final true marks a class that redeclares inherited names, so that the last declaration
// decides where an element goes.
constexpr TKvXMLSchemaClassData CDataNarrow{CDataNarrowChildren, std::size(CDataNarrowChildren), &CDataNarrowTable,
                                            true};
}  // namespace
KV_DATA_CLASS_DEFINITION(TSchemaDataBase, u"uSchemaTest", CDataBaseRows, std::size(CDataBaseRows), &CDataBase)
KV_DATA_CLASS_DEFINITION(TSchemaDataBetween, u"uSchemaTest", nullptr, 0, nullptr)
KV_DATA_CLASS_DEFINITION(TSchemaDataNarrow, u"uSchemaTest", nullptr, 0, &CDataNarrow)

// The same shape again for the threads, which make its references and tables.
class TSchemaRacedBase : public TKvXMLSchemaElement {
 public:
  // No other test uses these two classes, so their tables are still unbuilt when the threads
  // start.
  KV_DATA_CLASS(TSchemaRacedBase, TKvXMLSchemaElement)
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
};
class TSchemaRaced : public TSchemaRacedBase {
 public:
  KV_DATA_CLASS(TSchemaRaced, TSchemaRacedBase)
  using TSchemaRacedBase::TSchemaRacedBase;
};
namespace {
// The child lists are shared with the classes above, but each class needs a slot of its own, or it
// would find a table that is already built.
constinit TKvXMLSchemaTableSlot CRacedBaseTable{nullptr};
constexpr TKvXMLSchemaClassData CRacedBase{CDataBaseChildren, std::size(CDataBaseChildren), &CRacedBaseTable, false};
constinit TKvXMLSchemaTableSlot CRacedTable{nullptr};
constexpr TKvXMLSchemaClassData CRaced{CDataNarrowChildren, std::size(CDataNarrowChildren), &CRacedTable, true};
}  // namespace
// The property row belongs to the derived class here, so that class has one declared property and
// one in total.
KV_DATA_CLASS_DEFINITION(TSchemaRacedBase, u"uSchemaTest", nullptr, 0, &CRacedBase)
KV_DATA_CLASS_DEFINITION(TSchemaRaced, u"uSchemaTest", CDataBaseRows, std::size(CDataBaseRows), &CRaced)

namespace {
// Keeps the stored order and any repeated names, which the comparison with the narrowing class
// relies on.
std::vector<String> DeclaredNames(TKvXMLSchemaElement* AElement) {
  std::vector<String> r;
  for (const TKvXMLSchemaInfo* i : AElement->SchemaInfos()) r.push_back(i->Name());
  return r;
}
}  // namespace

TEST(SchemaGenerics, ClassesWhoseReferencesAreDataDeclareTheirChildrenThroughThem) {
  const String KEmpty = u"<t:R xmlns:t=\"urn:t\"/>";
  const std::vector<String> KBase = {u"t:Subject", u"t:Body", u"t:Ref"};
  const std::vector<String> KNarrow = {u"t:Subject", u"t:Body", u"t:Ref", u"t:Subject", u"t:Ref", u"t:NewBody"};
  std::vector<String> LHand = KNarrow;
  LHand.push_back(u"Id");
  struct TCase {
    TClass Class;
    std::vector<String> Names;
  };
  const TCase LCases[] = {{TSchemaDataBase::StaticClass(), KBase},
                          {TSchemaDataBetween::StaticClass(), KBase},
                          {TSchemaDataNarrow::StaticClass(), KNarrow},
                          {TSchemaDataHand::StaticClass(), LHand}};
  // Twice each: the first instance builds the class's table, later ones
  // take it (the hand-written class adds to it, so each keeps its own).
  std::vector<const void*> LTables;
  for (int round = 0; round < 2; ++round)
    for (const TCase& c : LCases) {
      SCOPED_TRACE(StringToUtf8(c.Class->ClassName()) + " round " + std::to_string(round));
      TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(KEmpty));
      TKvXMLSchemaElement* e = KvCreate<TKvXMLSchemaElement>(c.Class, d->GetRootNode().get());
      EXPECT_EQ(e->ClassType(), c.Class);
      EXPECT_EQ(DeclaredNames(e), c.Names);
      if (round == 0) {
        // The address is kept after the element is freed. That is meaningful only for tables that
        // belong to the class and outlive the instance.
        LTables.push_back(&e->SchemaInfos());
      } else if (c.Class != TSchemaDataHand::StaticClass()) {
        // c refers into LCases, so the subtraction gives its position, which is also where round 0
        // stored its table.
        EXPECT_EQ(&e->SchemaInfos(), LTables[&c - LCases]);
      }
      e->Free();
    }
  // The class between declares nothing: it shares its base's table.
  EXPECT_EQ(LTables[0], LTables[1]);
  EXPECT_NE(LTables[1], LTables[2]);

  // The narrowing class's switch came along: the kept names place their
  // elements by the last declaration, whichever index is set first.
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(KEmpty));
  auto* n = KvCreate<TKvXMLSchemaElement>(TSchemaDataNarrow::StaticClass(), d->GetRootNode().get());
  // Set in the order 5, 2, 0, and written as Subject, Ref, NewBody, which is the order of the last
  // declarations 3, 4 and 5.
  n->SetStringValue(5, u"b");
  n->SetStringValue(2, u"r");
  // The last character lies outside the 16-bit range and takes two code units, which must stay
  // together through writing and reading.
  n->SetStringValue(0, u"s 𝄞");
  EXPECT_EQ(d->GetRootNode()->GetInnerXML(), u"<t:Subject>s 𝄞</t:Subject><t:Ref>r</t:Ref><t:NewBody>b</t:NewBody>");
  // The base's property row describes every class below it.
  const TRttiProperty* p = TRttiContext().GetType(TSchemaDataNarrow::StaticClass())->GetProperty(u"Subject");
  ASSERT_NE(p, nullptr);
  // The row was declared for the base with index 0, and it must read the element placed through
  // the narrowing class.
  EXPECT_EQ(p->GetValue(n).AsString(), u"s 𝄞");
  n->Free();
}

TEST(SchemaGenerics, ElementsOfADataClassMadeOnManyThreadsAtOnceAllDeclareTheirChildren) {
  std::atomic<int> LDone{0};
  std::vector<std::thread> LThreads;
  // Holds the threads back until all eight exist, so that their first constructions, which build
  // the tables, overlap as much as possible.
  std::atomic<bool> LGo{false};
  // Failures are counted in the threads and checked once after the join.
  std::atomic<int> LBad{0};
  for (int t = 0; t < 8; ++t)
    LThreads.emplace_back([&] {
      while (!LGo.load()) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        // Each round has a document of its own, so the threads share only the class data and type
        // information.
        TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<t:R xmlns:t=\"urn:t\"/>"));
        TKvXMLSchemaElement* e = KvCreate<TKvXMLSchemaElement>(TSchemaRaced::StaticClass(), d->GetRootNode().get());
        // Three children from the base and three from the narrowing class make 6; a table seen
        // half built would give another size.
        if (e->SchemaInfos().size() != 6) ++LBad;
        const TRttiType* t = TRttiContext().GetType(e->ClassType());
        if (t->GetDeclaredProperties().size() != 1 || t->GetProperties().size() != 1) ++LBad;
        // Ref is set before Subject, so the right order in the XML also shows that the table was
        // complete when it was used.
        e->SetStringValue(4, u"r");
        e->SetStringValue(3, u"s");
        if (d->GetRootNode()->GetInnerXML() != u"<t:Subject>s</t:Subject><t:Ref>r</t:Ref>") ++LBad;
        e->Free();
      }
      ++LDone;
    });
  LGo = true;
  for (auto& t : LThreads) t.join();
  // Shows that each thread ran its loop to the end, so a zero in LBad covers all 400 elements.
  EXPECT_EQ(LDone.load(), 8);
  EXPECT_EQ(LBad.load(), 0);
}
