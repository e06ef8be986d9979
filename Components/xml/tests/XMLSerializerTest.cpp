// The XML back end: the text it writes, checked byte for byte and by
// xmllint against schemas written here, and reading that text back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SerializerTestTypes.h"
#include "uKvDateTimeUtils.h"
#include "uKvXMLDOMIntf.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"
#include "uKvXSTypes.h"

using namespace Korvane;

// The order of the worked example: its schema name is Order.
class TShopOrder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TShopOrder, TObject, u"uShop")
  ~TShopOrder() override {
    // The order owns its customer: a TItem assigned to the member is released here, so it must
    // come from New and must not be freed by the test as well.
    if (FCustomer) FCustomer->Free();
  }
  // Written as the enumerator's name with its ordinal beside it: osSent gives the text osSent and
  // the attribute value 1.
  TStatus FStatus = osNew;
  std::vector<Integer> FLines;
  // Null stands for no customer. It is written as an element marked nil, or as an empty tag when
  // namespaces are left out.
  TItem* FCustomer = nullptr;
};

// Values of every text form the back end writes.
class TXmlSample : public TObject {
 public:
  // The list is there from construction to destruction, so tests add to it without a null check.
  // It is told not to own objects because the tests put plain strings in it.
  KV_DESCRIBED_CLASS(TXmlSample, TObject, u"uSerTest")
  TXmlSample() { FList->SetOwnsObjects(false); }
  ~TXmlSample() override { FList->Free(); }
  Integer FCount = 0;
  String FText;
  TLetters FLetters;
  TAbcs FAbcs;
  TValue FWhen;  // a UTC date-time held as its own type
  // A plain date-time that carries no zone; the hint in the description below has it written in
  // UTC.
  TDateTime FStamp{};
  TStringList* FList = New<TStringList>();
  String FNote;
};

// The order of these calls is the order of the elements in the text. The byte-for-byte test and
// the xs:sequence in its schema both rely on it, so moving a property here breaks them.
void KvDescribeType(TKvTypeTag<TShopOrder>, TRttiBuilder<TShopOrder>& B) {
  B.Property<&TShopOrder::FStatus, &TShopOrder::FStatus>(u"Status")
      .Property<&TShopOrder::FLines, &TShopOrder::FLines>(u"Lines")
      .Property<&TShopOrder::FCustomer, &TShopOrder::FCustomer>(u"Customer");
}

// Argument-dependent lookup can find this overload because it stands in the same namespace as the
// class. The order again matches the schema's sequence, and the hint belongs to the property named
// just before it, Stamp.
void KvDescribeType(TKvTypeTag<TXmlSample>, TRttiBuilder<TXmlSample>& B) {
  B.Property<&TXmlSample::FCount, &TXmlSample::FCount>(u"Count")
      .Property<&TXmlSample::FText, &TXmlSample::FText>(u"Text")
      .Property<&TXmlSample::FLetters, &TXmlSample::FLetters>(u"Letters")
      .Property<&TXmlSample::FAbcs, &TXmlSample::FAbcs>(u"Abcs")
      .Property<&TXmlSample::FWhen, &TXmlSample::FWhen>(u"When")
      .Property<&TXmlSample::FStamp, &TXmlSample::FStamp>(u"Stamp")
      .Attribute(New<SerializerHint>(shoTimezoneFormat, u"tzfUTC"))
      .Property<&TXmlSample::FList, &TXmlSample::FList>(u"List")
      .Property<&TXmlSample::FNote, &TXmlSample::FNote>(u"Note");
}

namespace {

constexpr TKvSerializeFormat KXML = TKvSerializeFormat::XML;

class XMLSerializer : public ::testing::Test {
 protected:
  // Runs before each test, so the registrations are repeated many times in one process and have to
  // bear that.
  void SetUp() override {
    RegisterSerializerTestClasses();
    RegisterClass<TShopOrder>();
    RegisterClass<TXmlSample>();
    // A static local is initialised once per process, so the alias is registered by the first test
    // that gets here and not again by later ones. It must be in place before an order is written,
    // or the root's type attribute would not read Order.
    static const bool LAliased = [] {
      TKvTypes::RegisterTypeAlias(TypeInfo<TShopOrder>(), u"Order");
      return true;
    }();
    (void)LAliased;
  }
};

// Uses the size of the data, not a terminating zero, so the whole of it is decoded as UTF-8.
String Text(const TKvSerializedData& AData) { return Utf8ToString(std::string(AData.data(), AData.size())); }
// The two overloads are chosen by the kind of literal: a u"" text is encoded to UTF-8 here, while
// a plain char literal is taken as UTF-8 already.
TKvSerializedData Data(const String& AText) { return TKvSerializedData(TKvEncoding::ConvertW(AText, CP_UTF8)); }
TKvSerializedData Data(const char* AUtf8) { return TKvSerializedData(std::string(AUtf8), CP_UTF8); }

// Drops the four characters of "urn:" from the default namespace, so urn:abc gives abc. The
// expected texts and schemas are built with this name because it depends on the running program.
String ExeName() {
  return String(KvXMLDefaultNamespace()).substr(4);
}

// E has to be named by the caller. An exception that is not an E passes through and fails the
// test, and a call that raises nothing yields a text no expected message matches.
template <class E>
String MessageOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

// xmllint's verdict on the text, with the schema when one is given.
std::string Lint(const String& AText, const std::string& ASchema = std::string()) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("kvxmlser-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto doc = dir / "doc.xml";
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before xmllint opens it.
  std::ofstream(doc, std::ios::binary) << StringToUtf8(AText);
  std::string cmd = std::string(KV_XMLLINT) + " --noout ";
  // With no schema xmllint checks only that the text is well formed.
  if (!ASchema.empty()) {
    const auto xsd = dir / "schema.xsd";
    std::ofstream(xsd, std::ios::binary) << ASchema;
    cmd += "--schema " + xsd.string() + " ";
  }
  // popen reads standard output alone, and xmllint reports its errors on standard error, so the
  // two are joined.
  cmd += doc.string() + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    const int rc = pclose(p);
    // pclose gives the wait status, not the bare exit code: an exit code of 1 shows as 256 on
    // Linux. What matters here is that it is not zero.
    if (rc != 0) out += "(exit " + std::to_string(rc) + ")";
  }
  // The output is already in memory, so the directory can go, and a later call cannot pick up an
  // old schema.
  std::filesystem::remove_all(dir);
  return out;
}

// The word "exit" is added by Lint for a status other than zero, so a failing run is noticed even
// when its output does not say "error".
bool LintOk(const std::string& AOut) { return AOut.find("error") == std::string::npos && AOut.find("exit") == std::string::npos; }

// Wraps type definitions for the namespace the back end writes as its default. Elements are
// qualified because that default namespace covers the children of the root too. A body refers to
// its own types with the prefix t and to the built-in ones with xs.
std::string Schema(const std::string& ABody) {
  return "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:" +
         StringToUtf8(ExeName()) + "\" targetNamespace=\"urn:" + StringToUtf8(ExeName()) +
         "\" elementFormDefault=\"qualified\">\n" + ABody + "</xs:schema>\n";
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(XMLSerializer, TheWorkedExampleByteForByte) {
  // The customer is left null on purpose, to get the nil form into the expected text.
  TShopOrder o;
  o.FStatus = osSent;
  o.FLines = {1, 2};
  const String t = Text(KvSerialize(KXML, TValue::From(&o)));
  // The three schema names are checked by themselves first, so a change in naming shows up as such
  // and not just as a difference somewhere in the long text.
  const String LEnum = TKvTypes::GetTypeInfo<TStatus>()->SchemaName();
  const String LArray = TKvTypes::GetTypeInfo<std::vector<Integer>>()->SchemaName();
  const String LItem = TKvTypes::GetTypeInfo<TItem>()->SchemaName();
  EXPECT_EQ(LEnum, u"uSerTest_Status");
  EXPECT_EQ(LArray, u"ArrayOfInt");
  EXPECT_EQ(LItem, u"uSerTest_Item");
  // Array elements are named after their type, hence the int tags inside Lines. The root's type is
  // the alias, while Customer keeps the name built from unit and class even though there is no
  // object to write.
  EXPECT_EQ(t,
            u"<object xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            u"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xsi:type=\"Order\" xmlns=\"urn:" +
                ExeName() +
                u"\"><Status xsi:type=\"uSerTest_Status\" value=\"1\">osSent</Status>"
                u"<Lines xsi:type=\"ArrayOfInt\"><int xsi:type=\"xsd:int\">1</int><int xsi:type=\"xsd:int\">2</int>"
                u"</Lines><Customer xsi:type=\"uSerTest_Item\" xsi:nil=\"true\"/></object>");
  // The name of the test program is part of the namespace, so renaming the program changes the
  // text written.
  EXPECT_NE(ExeName().find(u"kvxml_tests"), String::npos);
  // A type attribute without a prefix is looked up in the default namespace, so the complex types
  // here must bear exactly the names the back end writes. The value attribute needs a type with
  // simple content, and Customer must be nillable for xsi:nil to be accepted.
  const std::string xsd = Schema(
      "<xs:simpleType name=\"StatusText\"><xs:restriction base=\"xs:string\"><xs:enumeration value=\"osNew\"/>"
      "<xs:enumeration value=\"osSent\"/></xs:restriction></xs:simpleType>\n"
      "<xs:complexType name=\"uSerTest_Status\"><xs:simpleContent><xs:extension base=\"t:StatusText\">"
      "<xs:attribute name=\"value\" type=\"xs:int\"/></xs:extension></xs:simpleContent></xs:complexType>\n"
      "<xs:complexType name=\"ArrayOfInt\"><xs:sequence><xs:element name=\"int\" type=\"xs:int\" minOccurs=\"0\" "
      "maxOccurs=\"unbounded\"/></xs:sequence></xs:complexType>\n"
      "<xs:complexType name=\"uSerTest_Item\"><xs:sequence><xs:element name=\"Name\" type=\"xs:string\"/>"
      "<xs:element name=\"Qty\" type=\"xs:int\"/></xs:sequence></xs:complexType>\n"
      "<xs:complexType name=\"Order\"><xs:sequence><xs:element name=\"Status\" type=\"t:uSerTest_Status\"/>"
      "<xs:element name=\"Lines\" type=\"t:ArrayOfInt\"/>"
      "<xs:element name=\"Customer\" type=\"t:uSerTest_Item\" nillable=\"true\"/></xs:sequence></xs:complexType>\n"
      "<xs:element name=\"object\" type=\"t:Order\"/>\n");
  const std::string lint = Lint(t, xsd);
  EXPECT_TRUE(LintOk(lint)) << lint;
  // With a customer the same schema holds.
  o.FCustomer = New<TItem>(u"Ann & Bob", 3);
  // The ampersand in the name must come out escaped, or xmllint would reject the text. The order
  // frees this customer when the test ends.
  const std::string lint2 = Lint(Text(KvSerialize(KXML, TValue::From(&o))), xsd);
  EXPECT_TRUE(LintOk(lint2)) << lint2;
}

TEST_F(XMLSerializer, WithoutNamespacesTagsAreBare) {
  TShopOrder o;
  o.FStatus = osSent;
  o.FLines = {1};
  // The serializer is made by hand here because the parameter has to be set before Serialize runs;
  // KvSerialize offers no step between.
  TKvSerializer* s = KvCreateSerializer(KXML, TValue::From(&o));
  s->SetParam(u"excludenamespaces", u"true");
  const String t = Text(s->Serialize());
  s->Free();
  // Along with the namespaces go the type, nil and value attributes. A null customer is then just
  // an empty tag, no longer told apart from an empty object.
  EXPECT_EQ(t, u"<object><Status>osSent</Status><Lines><int>1</int></Lines><Customer/></object>");
  EXPECT_TRUE(LintOk(Lint(t)));
}

TEST_F(XMLSerializer, ValuesInTheirSchemaForms) {
  TXmlSample x;
  x.FCount = 5;
  x.FText = u"a<b";
  x.FLetters = TLetters{ltA, ltB};
  // The texts written are not the enumerators' own names: ltA and ltB appear as a and b, abOne and
  // abTwo as One and Two.
  x.FAbcs = TAbcs{abOne, abTwo};
  // Day number plus fraction of a day: 05:06:07 is 18367 seconds of 86400, about 0.2126.
  const TDateTime when(double(EncodeDate(2021, 3, 4)) + double(EncodeTime(5, 6, 7, 0)));
  // The type information passed in, not the C++ type, marks the value as UTC, which is why its
  // text ends in Z.
  x.FWhen = TValue::Make(&when, KvUTCDateTimeTypeInfo());
  x.FStamp = when;
  x.FList->Add(u"a<b");
  x.FList->Add(u"c");
  // An empty text must still produce its element, since the schema below asks for one Note.
  x.FNote = u"";
  const String t = Text(KvSerialize(KXML, TValue::From(&x)));
  // Fragments are searched for instead of comparing the whole text, so a failure points at one
  // form. Some leave out the start tag where only the content matters.
  struct Case {
    String Part;
  } cases[] = {
      {u"<Count xsi:type=\"xsd:int\">5</Count>"},
      {u"<Text xsi:type=\"xsd:string\">a&lt;b</Text>"},
      {u">[a,b]</Letters>"},
      {u">[One,Two]</Abcs>"},
      {u">2021-03-04T05:06:07.000Z</When>"},
      {u">" + KvDateTimeToXML(when, tzfUTC) + u"</Stamp>"},
      {u"><item xsi:type=\"xsd:string\">a&lt;b</item><item xsi:type=\"xsd:string\">c</item></List>"},
  };
  // The whole text is printed with the missing fragment, to show what was written in its place.
  for (const Case& c : cases) EXPECT_NE(t.find(c.Part), String::npos) << StringToUtf8(c.Part) << "\n"
                                                                      << StringToUtf8(t);
  // A set's value attribute holds its bits.
  EXPECT_NE(t.find(u"value=\"3\">[a,b]"), String::npos) << StringToUtf8(t);
  // The two set types restrict a shared base, and their patterns must match the entire content, so
  // [a,b] passes while a letter beyond c or a missing bracket does not. Both date-times are
  // checked as xs:dateTime, milliseconds and zone included.
  const std::string xsd = Schema(
      "<xs:complexType name=\"Flags\"><xs:simpleContent><xs:extension base=\"xs:string\">"
      "<xs:attribute name=\"value\" type=\"xs:int\"/></xs:extension></xs:simpleContent></xs:complexType>\n"
      "<xs:complexType name=\"uSerTest_Letters\"><xs:simpleContent><xs:restriction base=\"t:Flags\">"
      "<xs:pattern value=\"\\[[a-c,]*\\]\"/></xs:restriction></xs:simpleContent></xs:complexType>\n"
      "<xs:complexType name=\"uSerTest_Abcs\"><xs:simpleContent><xs:restriction base=\"t:Flags\">"
      "<xs:pattern value=\"\\[(One|Two|,)*\\]\"/></xs:restriction></xs:simpleContent></xs:complexType>\n"
      "<xs:complexType name=\"StringList\"><xs:sequence><xs:element name=\"item\" type=\"xs:string\" "
      "minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence></xs:complexType>\n"
      "<xs:complexType name=\"uSerTest_XmlSample\"><xs:sequence><xs:element name=\"Count\" type=\"xs:int\"/>"
      "<xs:element name=\"Text\" type=\"xs:string\"/><xs:element name=\"Letters\" type=\"t:uSerTest_Letters\"/>"
      "<xs:element name=\"Abcs\" type=\"t:uSerTest_Abcs\"/><xs:element name=\"When\" type=\"xs:dateTime\"/>"
      "<xs:element name=\"Stamp\" type=\"xs:dateTime\"/><xs:element name=\"List\" type=\"t:StringList\"/>"
      "<xs:element name=\"Note\" type=\"xs:string\"/></xs:sequence></xs:complexType>\n"
      "<xs:element name=\"object\" type=\"t:uSerTest_XmlSample\"/>\n");
  const std::string lint = Lint(t, xsd);
  EXPECT_TRUE(LintOk(lint)) << lint << StringToUtf8(t);
  // Values that need the serializer go through it.
  TPoint pt{3, 4};
  // A record is not simple text, so the conversion has to give the same result as a full run of
  // the serializer.
  EXPECT_EQ(KvValToXML(TValue::From(pt)), Text(KvSerialize(KXML, TValue::From(pt))));
  EXPECT_NE(KvValToXML(TValue::From(pt)).find(u"<X xsi:type=\"xsd:int\">3</X>"), String::npos);
  // A simple value at the root is its bare text.
  EXPECT_EQ(Text(KvSerialize(KXML, TValue::From(String(u"x<y")))), u"x&lt;y");
  // Such a text has no root element and is therefore not an XML document, which is why it is not
  // passed to xmllint.
  EXPECT_EQ(Text(KvSerialize(KXML, TValue::From(Integer(5)))), u"5");
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(XMLSerializer, ObjectsRoundTripIntoNewAndExistingObjects) {
  // Nearly every kind of member gets a value differing from what a new order would hold. FChild is
  // left alone, to see that a null object stays null.
  TOrder order;
  order.FId = 7;
  order.FTitle = u"a<b & \"c\"";
  order.FStatus = osSent;
  // 0.1 has no exact binary form, so the exact comparison after reading holds only if enough
  // digits were written.
  order.FPrice = 0.1;
  order.FPoint = {1, -2};
  order.FLines = {3, 4, 5};
  order.FCustomer = New<TSpecialItem>(u"c", 8);
  order.FItems = {New<TItem>(u"x", 1), New<TSpecialItem>(u"y", 2)};
  order.FLetters = TLetters{ltB};
  order.FAbcs = TAbcs{abOne, abTwo};
  order.FAbc = abTwo;
  order.FCode = u"R1";
  order.FKindRef = TSpecialItem::StaticClass();
  order.FInitial = u'\u00e9';
  order.FNote = u"\u00fcber";
  order.FAny = TValue::From(Integer(42));
  const TKvSerializedData data = KvSerialize(KXML, TValue::From(&order));
  // FAny has no fixed type, so the type attribute is what tells the reader to make an integer
  // again.
  EXPECT_NE(Text(data).find(u"<Any xsi:type=\"xsd:int\">42</Any>"), String::npos);
  EXPECT_TRUE(LintOk(Lint(Text(data))));

  TOrder copy;
  // Four elements are put in beforehand, one more than the text holds, so leftovers would show in
  // the comparison with 3, 4, 5.
  copy.FLines = {9, 9, 9, 9};
  KvDeserialize(KXML, TValue::From(&copy), data);
  EXPECT_EQ(copy.FId, 7);
  EXPECT_EQ(copy.FTitle, order.FTitle);
  EXPECT_EQ(copy.FStatus, osSent);
  EXPECT_EQ(copy.FPrice, 0.1);
  EXPECT_EQ(copy.FPoint.Y, -2);
  EXPECT_EQ(copy.FLines, order.FLines);
  ASSERT_NE(copy.FCustomer, nullptr);
  // The member's class comes from its type attribute.
  EXPECT_EQ(copy.FCustomer->ClassType(), TSpecialItem::StaticClass());
  // Stops the test on a wrong size, since the lines below index the items.
  ASSERT_EQ(copy.FItems.size(), 2u);
  EXPECT_EQ(copy.FItems[1]->ClassType(), TSpecialItem::StaticClass());
  EXPECT_EQ(copy.FItems[1]->FQty, 2);
  EXPECT_TRUE(copy.FLetters == TLetters{ltB});
  EXPECT_TRUE(copy.FAbcs == (TAbcs{abOne, abTwo}));
  EXPECT_EQ(copy.FAbc, abTwo);
  EXPECT_EQ(copy.FCode, u"R1");
  EXPECT_EQ(copy.FKindRef, TSpecialItem::StaticClass());
  EXPECT_EQ(copy.FInitial, u'\u00e9');
  EXPECT_EQ(copy.FNote, order.FNote);
  EXPECT_EQ(copy.FChild, nullptr);
  ASSERT_EQ(copy.FAny.Kind(), tkInteger);
  EXPECT_EQ(copy.FAny.AsInteger(), 42);

  // KvCreateFrom: the class the text names.
  TObject* made = KvCreateFrom(KXML, data);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassType(), TOrder::StaticClass());
  EXPECT_EQ(static_cast<TOrder*>(made)->FItems.size(), 2u);
  made->Free();
}

TEST_F(XMLSerializer, EnumerationsByNameAndNumberSetsAndAttributes) {
  TOrder o;
  // Hand-written input in looser forms than the back end writes: members given as attributes, a
  // status by its number, a set without brackets split at the space, and an array element under
  // the made-up tag i. The attributes Unknown and Bogus name no member and are passed over,
  // whereas an unknown element raises an error.
  KvDeserialize(KXML, TValue::From(&o),
                Data(u"<object Id=\"12\" Unknown=\"1\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                     u"xsi:type=\"uSerTest_Order\"><Status>1</Status><Abc>Two</Abc><Letters>a c</Letters>"
                     u"<Abcs>[One]</Abcs><Items><i Name=\"x\" Bogus=\"2\"><Qty>4</Qty></i></Items>"
                     u"<Point X=\"5\"><Y>6</Y></Point><Title> </Title></object>"));
  EXPECT_EQ(o.FId, 12);
  EXPECT_EQ(o.FStatus, osSent);
  EXPECT_EQ(o.FAbc, abTwo);
  EXPECT_TRUE(o.FLetters == (TLetters{ltA, ltC}));
  EXPECT_TRUE(o.FAbcs == TAbcs{abOne});
  ASSERT_EQ(o.FItems.size(), 1u);
  EXPECT_EQ(o.FItems[0]->FName, u"x");
  EXPECT_EQ(o.FItems[0]->FQty, 4);
  // X comes as an attribute and Y as an element of the same record, so both ways of giving a
  // member can be mixed.
  EXPECT_EQ(o.FPoint.Y, 6);
  EXPECT_EQ(o.FTitle, u"");  // white space sets nothing
}

TEST_F(XMLSerializer, NestedMarkupArrivesAsOneStringAndListsRoundTrip) {
  TXmlSample x;
  x.FList->Add(u"a<b");
  // An empty string in the middle must come back as an item of its own and not be dropped.
  x.FList->Add(u"");
  x.FList->Add(u"c");
  TXmlSample y;
  // Reading replaces the contents: if "old" were kept, the count below would be 4.
  y.FList->Add(u"old");
  KvDeserialize(KXML, TValue::From(&y), KvSerialize(KXML, TValue::From(&x)));
  ASSERT_EQ(y.FList->Count(), 3);
  EXPECT_EQ(y.FList->Strings(0), u"a<b");
  EXPECT_EQ(y.FList->Strings(1), u"");
  EXPECT_EQ(y.FList->Strings(2), u"c");
  TXmlSample z;
  // A text member that meets child elements takes their markup as its value. The entity in the
  // attribute has been decoded by then, so k&amp; arrives as k&.
  KvDeserialize(KXML, TValue::From(&z), Data(u"<object><Note><b class=\"k&amp;\">x</b></Note></object>"));
  EXPECT_EQ(z.FNote, u"<b class=\"k&\">x</b>");
}

TEST_F(XMLSerializer, BadInputRaisesCatchableErrors) {
  TOrder o;
  // Part is a fragment of the message, because the message begins with a position that is not
  // worth spelling out for each case.
  struct Case {
    const char* Text;
    const char16_t* Part;
  } cases[] = {
      {"<object><Id>1</Id>", u"Line 1, column "},
      {"<object><Bogus>1</Bogus></object>", u"Failed to find a property or field with the name uSerTest.TOrder.Bogus!"},
      {"<object><Id>x</Id></object>", u"Failed to set propertyvalue x!\r\n"},
      {"<object><Customer xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"uSerTest_Order\"/></object>",
       u"Failed to create an instance of uSerTest_Order!"},
      {"<object><Customer xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"uSerTest_UnregisteredItem\"/></object>",
       u"Failed to create an instance of uSerTest_UnregisteredItem!"},
  };
  // Called for its effect alone: the type information exists before the last case reads its name,
  // and creating the object must fail all the same.
  TypeInfo<TUnregisteredItem>();
  for (const Case& c : cases) {
    const String m = MessageOf<EParserError>([&] { KvDeserialize(KXML, TValue::From(&o), Data(c.Text)); });
    EXPECT_NE(m.find(c.Part), String::npos) << c.Text << "\n"
                                            << StringToUtf8(m);
    // Position 0 means the message opens with the line and column of the trouble.
    EXPECT_EQ(m.find(u"Line "), 0u) << StringToUtf8(m);
  }
  // The root's class is found only through the literal prefix xsi.
  EXPECT_EQ(MessageOf<Exception>([] {
              KvCreateFrom(KXML, Data(u"<object xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                      u"i:type=\"uSerTest_Order\"/>"));
            }),
            u"Failed to read the ClassName from the stream!");
  EXPECT_EQ(MessageOf<ENotSupportedException>([] {
              // The prefix is bound to "x" here, not to the schema instance namespace. The class
              // name is found all the same, as the message about creating it shows.
              KvCreateFrom(KXML, Data(u"<object xmlns:xsi=\"x\" xsi:type=\"uSerTest_UnregisteredItem\"/>"));
            }),
            u"Failed to create an instance of uSerTest_UnregisteredItem!");
  // A member's type attribute under another prefix still names its type.
  TSample s;
  KvDeserialize(KXML, TValue::From(&s),
                Data(u"<object xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><Int i:type=\"xsd:int\">3</Int>"
                     u"</object>"));
  EXPECT_EQ(s.FInt, 3);
}

TEST_F(XMLSerializer, ComponentsOwnedElsewhereAreReferencedByName) {
  // Two owners are needed: a part owned by the form is written in full, while one owned by another
  // component is written as its name alone.
  TPanel* form = New<TPanel>(nullptr);
  form->SetName(u"Form");
  TPanel* other = New<TPanel>(nullptr);
  form->FOwnPart = New<TPanel>(form);
  form->FOwnPart->SetName(u"Part");
  form->FOwnPart->FWidth = 3;
  // Held by a member of form but owned by other, and that ownership decides how it is written.
  form->FForeign = New<TPanel>(other);
  form->FForeign->SetName(u"Far");
  const String t = Text(KvSerialize(KXML, TValue::From(form)));
  EXPECT_NE(t.find(u"<OwnPart xsi:type=\"uSerTest_Panel\"><Owner xsi:type=\"xsd:string\">Form</Owner>"
                   u"<Width xsi:type=\"xsd:int\">3</Width>"),
            String::npos)
      << StringToUtf8(t);
  EXPECT_NE(t.find(u"<Foreign xsi:type=\"xsd:string\">Far</Foreign>"), String::npos) << StringToUtf8(t);
  // Reset first, so that the 3 checked below can only have come from the text.
  form->FOwnPart->FWidth = 0;
  KvDeserialize(KXML, TValue::From(form), Data(t));
  EXPECT_EQ(form->FOwnPart->FWidth, 3);
  form->Free();
  // Frees the far panel through its owner; the form merely pointed at it.
  other->Free();
}

}  // namespace

// A DOM node held by an object is copied in as its own XML.
class TDocHolder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TDocHolder, TObject, u"uSerTest")
  TIntf<IKvDOMNode> FNode;
};
// The member is described by the node interface, so an element has to be converted to that before
// it is stored.
void KvDescribeType(TKvTypeTag<TDocHolder>, TRttiBuilder<TDocHolder>& B) {
  B.Property<&TDocHolder::FNode, &TDocHolder::FNode>(u"Node");
}

namespace {

TEST_F(XMLSerializer, DOMNodesWriteThemselves) {
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
  TIntf<IKvDOMElement> r = d->CreateRootNode(u"r");
  r->AddElement(u"a")->SetAttrib(u"k", u"v<");
  TIntf<IKvSerializable> s = KvQueryIntf<IKvSerializable>(r);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->CanSerialize(KXML));
  // A node can write itself as XML but declines this other format, so a caller should ask before
  // it calls Serialize.
  EXPECT_FALSE(s->CanSerialize(TKvSerializeFormat::MIDAS));
  const TKvSerializedData x = s->Serialize(KXML, nullptr);
  // The DOM writes a blank before the slash of an empty tag and the back end does not. The same
  // blank in the holder's text below shows that the node's own output was copied in unescaped.
  EXPECT_EQ(std::string(x.data(), x.size()), "<r><a k=\"v&lt;\" /></r>");
  TDocHolder h;
  h.FNode = TIntf<IKvDOMNode>(r.get());
  const String t = Text(KvSerialize(KXML, TValue::From(&h)));
  EXPECT_NE(t.find(u"><r><a k=\"v&lt;\" /></r></Node></object>"), String::npos) << StringToUtf8(t);
  EXPECT_TRUE(LintOk(Lint(t)));
}

}  // namespace

namespace {

TEST_F(XMLSerializer, CreateFromGivesComponentsTheirOwner) {
  TPanel* owner = New<TPanel>(nullptr);
  const String text =
      u"<object xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"uSerTest_Panel\">"
      u"<Width>4</Width></object>";
  TObject* o = KvCreateFrom(KXML, owner, Data(text));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(static_cast<TPanel*>(o)->Owner(), owner);
  EXPECT_EQ(static_cast<TPanel*>(o)->FWidth, 4);
  // Naming the owner at creation puts the panel into its component list.
  EXPECT_EQ(owner->ComponentCount(), 1);
  // A failed read leaves no half-made component behind.
  EXPECT_THROW(KvCreateFrom(KXML, owner, Data(text.substr(0, text.size() - 3))), EParserError);
  // The cut leaves the text ending in "</obje", so the error comes at the very end of the input.
  // The count is still the 1 from the panel made before.
  EXPECT_EQ(owner->ComponentCount(), 1);
  owner->Free();
}

}  // namespace

// Members of the xs value records: one element each, like plain values.
class TXsHolder : public TObject {
 public:
  KV_DESCRIBED_CLASS(TXsHolder, TObject, u"uSerTest")
  TXsInt FCount;
  TXsString FName;
  TXsBoolean FFlag;
  TXsDouble FRate;
};
void KvDescribeType(TKvTypeTag<TXsHolder>, TRttiBuilder<TXsHolder>& B) {
  // Field takes one member pointer, while Property takes one for reading and one for writing.
  B.Field<&TXsHolder::FCount>(u"Count")
      .Field<&TXsHolder::FName>(u"Name")
      .Field<&TXsHolder::FFlag>(u"Flag")
      .Field<&TXsHolder::FRate>(u"Rate");
}

namespace {

TEST_F(XMLSerializer, XsRecordsAreWrittenAndReadAsPlainValues) {
  // The flag is given no value, which is different from false: it is written as nil.
  TXsHolder h;
  h.FCount = TXsInt(5);
  h.FName = TXsString(u"a<b");
  h.FRate = TXsDouble(0.5);
  const String t = Text(KvSerialize(KXML, TValue::From(&h)));
  EXPECT_NE(t.find(u"<Count xsi:type=\"xsd:int\">5</Count><Name xsi:type=\"xsd:string\">a&lt;b</Name>"), String::npos)
      << StringToUtf8(t);
  // With no value to go by, the type attribute says string and not boolean.
  EXPECT_NE(t.find(u"<Flag xsi:type=\"xsd:string\" xsi:nil=\"true\"/>"), String::npos) << StringToUtf8(t);
  TXsHolder r;
  r.FFlag = TXsBoolean(true);
  KvDeserialize(KXML, TValue::From(&r), Data(t));
  EXPECT_EQ(Integer(r.FCount), 5);
  EXPECT_EQ(String(r.FName), u"a<b");
  // 0.5 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(double(r.FRate), 0.5);
}

}  // namespace
