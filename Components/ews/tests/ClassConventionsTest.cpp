// The class conventions on the tests' own catalogue (tests/catalogue, run
// through the generator into a library of its own): reads that create,
// writes in schema order, choices and their setters, the type model's view,
// and every document written checked by xmllint against the catalogue's schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "uKvEWSTestClasses.h"
#include "uKvEWSTypes.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {

// Goes unchanged into both the input and the expected text of a test. The results are compared as
// strings, so the two declarations must stand in the same order on both sides, ahead of the other
// attributes.
const String KNs = u"xmlns:t=\"urn:kv:test:types\" xmlns:m=\"urn:kv:test:messages\"";

// The catalogue's schema, as the schema it was transcribed from would state it.
const char KTypesXSD[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:t="urn:kv:test:types"
    xmlns:m="urn:kv:test:messages" targetNamespace="urn:kv:test:types" elementFormDefault="qualified">
  <xs:import namespace="urn:kv:test:messages" schemaLocation="messages.xsd"/>
  <xs:import namespace="http://www.w3.org/XML/1998/namespace" schemaLocation="xml.xsd"/>
  <xs:simpleType name="Guid"><xs:restriction base="xs:string">
    <xs:pattern value="[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"/>
  </xs:restriction></xs:simpleType>
  <xs:simpleType name="Colour"><xs:restriction base="xs:string">
    <xs:enumeration value="Red"/><xs:enumeration value="Green"/><xs:enumeration value="Blue"/>
  </xs:restriction></xs:simpleType>
  <xs:simpleType name="Day"><xs:restriction base="xs:string">
    <xs:enumeration value="Monday"/><xs:enumeration value="Tuesday"/><xs:enumeration value="Friday"/>
  </xs:restriction></xs:simpleType>
  <xs:simpleType name="Days"><xs:list itemType="t:Day"/></xs:simpleType>
  <xs:simpleType name="Field"><xs:restriction base="xs:string">
    <xs:enumeration value="item:Subject"/><xs:enumeration value="item:Body"/>
  </xs:restriction></xs:simpleType>
  <xs:complexType name="Part">
    <xs:sequence><xs:element name="Name" type="xs:string" minOccurs="0"/></xs:sequence>
    <xs:attribute name="Id" type="xs:string"/>
  </xs:complexType>
  <xs:complexType name="Note"><xs:simpleContent><xs:extension base="xs:string">
    <xs:attribute name="Kind" type="t:Colour" use="required"/>
  </xs:extension></xs:simpleContent></xs:complexType>
  <xs:complexType name="Tag"><xs:simpleContent><xs:extension base="t:Guid">
    <xs:attribute name="IsExplicit" type="xs:boolean"/>
  </xs:extension></xs:simpleContent></xs:complexType>
  <xs:complexType name="Item">
    <xs:sequence>
      <xs:element name="Text" type="xs:string" minOccurs="0"/>
      <xs:element name="Flag" type="xs:boolean" minOccurs="0"/>
      <xs:element name="When" type="xs:dateTime" minOccurs="0"/>
      <xs:element name="Count" type="xs:int" minOccurs="0"/>
      <xs:element name="Big" type="xs:long" minOccurs="0"/>
      <xs:element name="Blob" type="xs:base64Binary" minOccurs="0"/>
      <xs:element name="Ratio" type="xs:double" minOccurs="0"/>
      <xs:element name="Key" type="t:Guid" minOccurs="0"/>
      <xs:element name="Span" type="xs:duration" minOccurs="0"/>
      <xs:element name="Day" type="xs:date" minOccurs="0"/>
      <xs:element name="At" type="xs:time" minOccurs="0"/>
      <xs:element name="Lang" type="xs:language" minOccurs="0"/>
      <xs:element name="Link" type="xs:anyURI" minOccurs="0"/>
      <xs:element name="Colour" type="t:Colour" minOccurs="0"/>
      <xs:element name="Days" type="t:Days" minOccurs="0"/>
      <xs:element name="Field" type="t:Field" minOccurs="0"/>
      <xs:element name="Part" type="t:Part" minOccurs="0"/>
      <xs:element name="Size" type="xs:int"/>
      <xs:element name="Tag" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
      <xs:element name="Piece" type="t:Part" maxOccurs="unbounded"/>
      <xs:choice minOccurs="0" maxOccurs="unbounded"><xs:element name="Member" type="t:Part"/></xs:choice>
      <xs:element name="Bounded" type="t:Part" minOccurs="0" maxOccurs="3"/>
      <xs:element name="Note" type="t:Note" minOccurs="0"/>
      <xs:element name="Guid" type="t:Tag" minOccurs="0"/>
      <xs:element name="Type" type="xs:string" minOccurs="0"/>
      <xs:element ref="m:Extra" minOccurs="0"/>
    </xs:sequence>
    <xs:attribute name="Id" type="xs:string" use="required"/>
    <xs:attribute ref="xml:lang"/>
  </xs:complexType>
  <xs:complexType name="Derived"><xs:complexContent><xs:extension base="t:Item"><xs:sequence>
    <xs:element name="Later" type="xs:string" minOccurs="0"/>
    <xs:element name="Shade" type="t:Colour" minOccurs="0"/>
  </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
  <xs:complexType name="Shaped"><xs:sequence>
    <xs:choice minOccurs="0"><xs:element name="Circle" type="t:Part"/><xs:element name="Square" type="t:Part"/></xs:choice>
    <xs:choice minOccurs="0"><xs:element name="NoEnd" type="t:Part"/><xs:element name="Numbered" type="t:Part"/></xs:choice>
  </xs:sequence></xs:complexType>
  <xs:element name="Item" type="t:Item"/>
  <xs:element name="Derived" type="t:Derived"/>
  <xs:element name="Shaped" type="t:Shaped"/>
  <xs:element name="Part" type="t:Part"/>
</xs:schema>
)";
const char KMessagesXSD[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:kv:test:messages"
    elementFormDefault="qualified">
  <xs:element name="Extra" type="xs:string"/>
</xs:schema>
)";
const char KXmlXSD[] = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="http://www.w3.org/XML/1998/namespace">
  <xs:attribute name="lang" type="xs:language"/>
</xs:schema>
)";

// xmllint's verdict: "" when the document validates, else its report.
std::string Lint(const String& AXML) {
  // The process id keeps test processes that run side by side out of each other's files. Within
  // one process the calls follow one another and reuse the path, which is removed again before
  // Lint returns.
  const auto dir = std::filesystem::temp_directory_path() / ("kvewsconv-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The names must match the schemaLocation values inside KTypesXSD, as xmllint looks the imports
  // up beside types.xsd. The streams are temporaries, so each file is flushed and closed at the
  // end of its statement, before xmllint starts.
  std::ofstream(dir / "types.xsd", std::ios::binary) << KTypesXSD;
  std::ofstream(dir / "messages.xsd", std::ios::binary) << KMessagesXSD;
  std::ofstream(dir / "xml.xsd", std::ios::binary) << KXmlXSD;
  std::ofstream(dir / "doc.xml", std::ios::binary) << StringToUtf8(AXML);
  // xmllint reports on stderr while popen reads stdout only, hence the redirection; --noout keeps
  // the document itself out of the report.
  const std::string cmd = std::string(KV_XMLLINT) + " --noout --schema " + (dir / "types.xsd").string() + " " +
                          (dir / "doc.xml").string() + " 2>&1";
  std::string out;
  int status = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // pclose waits for the process and gives its wait status, which is 0 only for a normal exit
    // with code 0. Reading to the end first keeps xmllint from blocking on a full pipe.
    status = pclose(p);
  }
  std::filesystem::remove_all(dir);
  // The status decides, not the text: xmllint prints a line saying that the file validates on
  // success too, so the text cannot serve as the verdict.
  return status == 0 ? std::string() : out;
}

// Does its work in the constructor, so that the namespace-scope object below runs it during static
// initialization, before gtest starts a test.
struct TRegistered {
  TRegistered() {
    KvEWSTestRegisterEnumerations();
    KvEWSTestRegisterClasses();
  }
};
const TRegistered GRegistered;

// A document and a view of class T over its root; the view goes first.
template <class T>
struct TDoc {
  // Keeps the tree alive for the view. The destructor's body frees the view before this member is
  // released, so the wrapper never outlives the nodes it stands on.
  TIntf<IKvDOMDocument> Doc;
  T* View = nullptr;
  explicit TDoc(const String& AXML) {
    Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
    View = static_cast<T*>(KvCreate<TKvXMLSchemaElement>(T::StaticClass(), Doc->GetRootNode().get()));
  }
  ~TDoc() { View->Free(); }
  String XML() const { return Doc->GetRootNode()->GetXML(); }
};

// Builds input and expected text alike. With empty inner text it closes the tag at once, with a
// space before the slash, the way the serializer writes an empty element. AAttrs replaces the
// default Id instead of adding to it, so u"" gives an Item without its required attribute, and a
// caller that wants xml:lang passes Id again.
String Item(const String& AInner, const String& AAttrs = u" Id=\"i\"") {
  return u"<t:Item " + KNs + AAttrs + (AInner.empty() ? String(u" />") : u">" + AInner + u"</t:Item>");
}

// Only exceptions of class E or derived from it are turned into text; another kind leaves the
// function and fails the test. When AFn returns normally, the fixed answer differs from the
// expected message, so a missing exception shows up as a plain mismatch.
template <class E>
String MessageOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

}  // namespace

// One row: a document, what is done to the view, what it answers, the
// document afterwards. Every document afterwards must validate.
TEST(EWSClassConventions, ReadsAndWritesFollowTheDeclarations) {
  struct Row {
    const char* What;
    String Before;
    std::function<String(TEwsTestItem*)> Act;  // what the view answered
    String Answer;
    String After;
  };
  // Size and Piece are the Item children without minOccurs 0, so this is the shortest content that
  // validates. Size needs a number, as empty text is no xs:int, while an empty Piece is fine
  // because a Part's Name and Id are both optional.
  const String LMin = u"<t:Size>1</t:Size><t:Piece />";
  const std::vector<Row> LRows = {
      {"an absent enumeration reads its first value and leaves the DOM alone", Item(LMin),
       [](TEwsTestItem* i) { return String(i->Colour() == TTestColour::tcRed ? u"first" : u"other"); }, u"first",
       Item(LMin)},
      {"an absent set reads empty", Item(LMin), [](TEwsTestItem* i) { return IntToStr(i->Days().Contains(TTestDay::tdMonday)); },
       u"0", Item(LMin)},
      {"absent simple children read their empty values and add nothing", Item(LMin),
       [](TEwsTestItem* i) {
         // Traced: Text gives nothing, Count, Flag and Big give 000, Span, Link and XmlLang
         // nothing, Key the zero GUID in braces, the three dates and Ratio add up to 0, Type_ and
         // Extra nothing, and the empty Blob the closing dash.
         return i->Text() + IntToStr(i->Count()) + IntToStr(i->Flag()) + IntToStr(i->Big()) + i->Span() + i->Link() +
                i->XmlLang() + i->Key().ToString() + IntToStr(static_cast<Integer>(i->When().Value + i->Day().Value + i->At().Value + i->Ratio())) +
                i->Type_() + i->Extra() + String(i->Blob().empty() ? u"-" : u"x");
       },
       u"000{00000000-0000-0000-0000-000000000000}0-", Item(LMin)},
      {"a MinOccurs-1 child is created empty at its place by a read", Item(u"<t:Text>a</t:Text><t:Piece />"),
       [](TEwsTestItem* i) {
         // The read has to come before the setter: it makes the child and answers 0 for its empty
         // text. The other way round the row would show creation by a write instead.
         const Integer n = i->Size();
         i->SetSize(5);  // filled only so that the document validates
         return IntToStr(n);
       },
       u"0", Item(u"<t:Text>a</t:Text><t:Size>5</t:Size><t:Piece />")},
      {"a required attribute is created empty by a read", Item(LMin, u""),
       [](TEwsTestItem* i) {
         const String LId = i->Id();
         const String s = LId + u"|" + IntToStr(i->AsElement()->HasAttribute(u"Id", TKvDOMSelectOptions{}));
         i->SetId(u"i");
         return s;
       },
       u"|1", Item(LMin)},
      {"a class child is created at its schema position and comes back the same",
       Item(u"<t:Text>a</t:Text>" + LMin),
       [](TEwsTestItem* i) {
         // Checked on two levels: repeated reads give the same wrapper object, and that wrapper
         // stands on the same DOM element. Together with the single Part in After this rules out a
         // second child.
         TEwsTestPart* p = i->Part();
         return String(p == i->Part() && p->AsElement() == i->Part()->AsElement() ? u"same" : u"other");
       },
       u"same", Item(u"<t:Text>a</t:Text><t:Part />" + LMin)},
      {"\"\" into an absent optional child adds nothing", Item(LMin),
       [](TEwsTestItem* i) {
         i->SetText(u"");
         i->SetSpan(u"");
         i->SetExtra(u"");
         return String();
       },
       u"", Item(LMin)},
      {"false, 0 and an enumeration value add their children, in schema order", Item(LMin),
       [](TEwsTestItem* i) {
         // Called in the reverse of schema order. After has Flag, Count, Colour, so a new child is
         // placed by its declaration and not by the time of the call. Red, 0 and false are also
         // what the absent children read as, and are written nevertheless, unlike the empty texts
         // of the row before.
         i->SetColour(TTestColour::tcRed);
         i->SetCount(0);
         i->SetFlag(false);
         return String();
       },
       u"", Item(u"<t:Flag>false</t:Flag><t:Count>0</t:Count><t:Colour>Red</t:Colour>" + LMin)},
      {"every simple type writes its text", Item(LMin),
       [](TEwsTestItem* i) {
         i->SetLink(u"urn:x");
         // A TDateTime counts days, so 0.5 is noon and the time-only child gets 12:00:00.000; Day,
         // in turn, writes the date without a time.
         i->SetAt(TDateTime(0.5));
         i->SetDay(EncodeDate(2026, 12, 27));
         i->SetSpan(u"PT1H");
         // The DOM text has no braces, as the schema's Guid pattern allows none; ToString puts
         // them on again in the answer.
         i->SetKey(TGUID::Parse("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
         i->SetRatio(0.25);
         // The bytes passed are already the base64 text and reach the document unchanged: AAEC in,
         // AAEC out.
         i->SetBlob(RawByteString("AAEC", CP_UTF8));
         // One past 2 to the 53rd in magnitude, which a double cannot hold: a detour through
         // floating point would come out as -9007199254740992.
         i->SetBig(-9007199254740993LL);
         // The lowest 32-bit value, spelt as a subtraction because 2147483648 does not fit an int
         // before the minus sign is applied.
         i->SetCount(-2147483647 - 1);
         // The local time of that instant: the written text is the same in every time zone.
         i->SetWhen(KvXMLToDateTime(u"2026-12-27T18:00:00Z", tzfNA));
         i->SetFlag(true);
         // Covers a character beyond 16 bits, which takes a surrogate pair in a String, one
         // accented letter, and a less-than sign. The sign must be escaped in the document but
         // come back bare from Text().
         i->SetText(u"a\U0001F600\u00e9<");
         i->SetLang(u"de-CH");
         i->SetType_(u"typed");
         i->SetExtra(u"more");
         i->SetXmlLang(u"en");
         return i->Text() + u"|" + i->Key().ToString() + u"|" + IntToStr(i->Big()) + u"|" + IntToStr(i->Count());
       },
       u"a\U0001F600\u00e9<|{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}|-9007199254740993|-2147483648",
       Item(u"<t:Text>a\U0001F600\u00e9&lt;</t:Text><t:Flag>true</t:Flag><t:When>2026-12-27T18:00:00Z</t:When>"
            u"<t:Count>-2147483648</t:Count><t:Big>-9007199254740993</t:Big><t:Blob>AAEC</t:Blob><t:Ratio>0.25</t:Ratio>"
            u"<t:Key>0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0</t:Key><t:Span>PT1H</t:Span><t:Day>2026-12-27</t:Day>"
            u"<t:At>12:00:00.000</t:At><t:Lang>de-CH</t:Lang><t:Link>urn:x</t:Link>" +
                LMin + u"<t:Type>typed</t:Type><m:Extra>more</m:Extra>",
            u" Id=\"i\" xml:lang=\"en\"")},
      {"sets and field URIs write their texts and read them back", Item(LMin),
       [](TEwsTestItem* i) {
         // Given as Friday, Monday but written as Monday Friday: the text follows the order of the
         // enumeration. The comparison below lists the days the other way round and still holds,
         // since a set has no order.
         i->SetDays(TTestDays{TTestDay::tdFriday, TTestDay::tdMonday});
         i->SetField(TTestFieldURI::tfuitem_Subject);
         return IntToStr(i->Days() == TTestDays{TTestDay::tdMonday, TTestDay::tdFriday}) +
                IntToStr(i->Field() == TTestFieldURI::tfuitem_Subject);
       },
       u"11", Item(u"<t:Days>Monday Friday</t:Days><t:Field>item:Subject</t:Field>" + LMin)},
      {"arrays: a new item follows the last one of its run", Item(u"<t:Size>1</t:Size><t:Tag>x</t:Tag><t:Tag>y</t:Tag><t:Piece />"),
       [](TEwsTestItem* i) {
         TEwsTestPart* p = i->Piece()->Add();
         p->SetName(u"second");
         // Bounded is added before Member, but After has Member first: neither run exists yet, so
         // both are placed by their declarations.
         i->Bounded()->Add();
         i->Member()->Add()->SetId(u"m");
         return IntToStr(i->Tag()->Count()) + i->Tag()->GetItem(1) + IntToStr(i->Piece()->Count()) +
                i->Piece()->GetItem(1)->Name() + IntToStr(i->Bounded()->Count());
       },
       u"2y2second1",
       Item(u"<t:Size>1</t:Size><t:Tag>x</t:Tag><t:Tag>y</t:Tag><t:Piece /><t:Piece><t:Name>second</t:Name></t:Piece>"
            u"<t:Member Id=\"m\" /><t:Bounded />")},
      {"simple content of string and of GUID", Item(LMin),
       [](TEwsTestItem* i) {
         // The chain starts from an absent Note: Note() makes the element, Kind() its empty
         // attribute. The value has to be set afterwards, because an empty text is not one of the
         // Colour values and would not validate.
         const TTestColour k = i->Note()->Kind();  // required: added empty, read as the first value
         i->Note()->SetKind(TTestColour::tcBlue);
         i->Note()->SetValue(u"n\u00e9");
         i->Guid()->SetValue(TGUID::Parse("{00000000-0000-0000-0000-0000000000AB}"));
         i->Guid()->SetIsExplicit(true);
         return IntToStr(k == TTestColour::tcRed) + i->Note()->Value() + i->Guid()->Value().ToString();
       },
       u"1n\u00e9{00000000-0000-0000-0000-0000000000AB}",
       Item(LMin + u"<t:Note Kind=\"Blue\">n\u00e9</t:Note><t:Guid IsExplicit=\"true\">00000000-0000-0000-0000-0000000000AB</t:Guid>")},
  };
  for (const Row& r : LRows) {
    SCOPED_TRACE(r.What);
    TDoc<TEwsTestItem> d(r.Before);
    EXPECT_EQ(r.Act(d.View), r.Answer);
    EXPECT_EQ(d.XML(), r.After);
    EXPECT_EQ(Lint(d.XML()), "");
  }
}

// Any value, the first included, adds the absent child with its text.
TEST(EWSClassConventions, EveryEnumerationValueAddsItsChild) {
  // Red matters most: it is also what an absent Colour reads as, so a setter that skipped a value
  // equal to the current one would leave the child out.
  const std::pair<TTestColour, const char16_t*> LValues[] = {
      {TTestColour::tcRed, u"Red"}, {TTestColour::tcGreen, u"Green"}, {TTestColour::tcBlue, u"Blue"}};
  for (const auto& [v, text] : LValues) {
    TDoc<TEwsTestItem> d(Item(u"<t:Text>a</t:Text><t:Size>1</t:Size><t:Piece />"));
    d.View->SetColour(v);
    EXPECT_EQ(d.XML(), Item(u"<t:Text>a</t:Text><t:Colour>" + String(text) + u"</t:Colour><t:Size>1</t:Size><t:Piece />"));
    EXPECT_EQ(d.View->Colour(), v);
    EXPECT_EQ(Lint(d.XML()), "");
  }
}

TEST(EWSClassConventions, ADerivedChildLandsAfterThePresentInheritedOnes) {
  const String LStart = u"<t:Derived " + KNs + u" Id=\"d\"><t:Text>a</t:Text><t:Size>1</t:Size><t:Piece />";
  TDoc<TEwsTestDerived> d(LStart + u"<t:Shade>Red</t:Shade></t:Derived>");
  d.View->SetLater(u"later");  // before the later-declared Shade, not at the end
  // Set after Later but written before it: Extra closes the inherited list, and a derived class's
  // own children follow that whole list.
  d.View->SetExtra(u"inherited");
  EXPECT_EQ(d.XML(), LStart + u"<m:Extra>inherited</m:Extra><t:Later>later</t:Later><t:Shade>Red</t:Shade></t:Derived>");
  EXPECT_EQ(Lint(d.XML()), "");
  TDoc<TEwsTestDerived> e(u"<t:Derived " + KNs + u" Id=\"d\"><t:Size>1</t:Size><t:Piece /><t:Member /></t:Derived>");
  e.View->SetShade(TTestColour::tcGreen);
  // An inherited child set after Shade goes to the front, ahead of Size, as Text and the others
  // declared before Count are absent.
  e.View->SetCount(3);
  EXPECT_EQ(e.XML(), u"<t:Derived " + KNs +
                         u" Id=\"d\"><t:Count>3</t:Count><t:Size>1</t:Size><t:Piece /><t:Member /><t:Shade>Green</t:Shade></t:Derived>");
  EXPECT_EQ(Lint(e.XML()), "");
}

TEST(EWSClassConventions, ChoicesReadTheirMemberAndTheSettersReplaceOnlyTheirGroup) {
  const String LOpen = u"<t:Shaped " + KNs + u">";
  struct Row {
    const char* What;
    String Inner;
    TTestShape Shape;
    TTestRange Range;
  };
  // An absent group and a group holding its first member give the same answer, so these getters
  // alone cannot tell the two apart.
  const Row LReads[] = {
      {"no member: the first values", u"", TTestShape::tshCircle, TTestRange::trNoEnd},
      {"the first member present", u"<t:Circle /><t:NoEnd />", TTestShape::tshCircle, TTestRange::trNoEnd},
      {"the second members", u"<t:Square /><t:Numbered />", TTestShape::tshSquare, TTestRange::trNumbered},
      {"only the second group", u"<t:Numbered />", TTestShape::tshCircle, TTestRange::trNumbered},
      // Not valid, but read: the first declared member wins.
      {"two members of one group", u"<t:Square /><t:Circle />", TTestShape::tshCircle, TTestRange::trNoEnd},
  };
  for (const Row& r : LReads) {
    SCOPED_TRACE(r.What);
    TDoc<TEwsTestShaped> d(LOpen + r.Inner + u"</t:Shaped>");
    EXPECT_EQ(d.View->TestShapedType(), r.Shape);
    EXPECT_EQ(d.View->TestShapedType22(), r.Range);
  }

  TDoc<TEwsTestShaped> d(LOpen + u"<t:Square><t:Name>s</t:Name></t:Square><t:Numbered Id=\"n\" /></t:Shaped>");
  // Kept for the pointer comparison below. It is not touched after that, because setting the
  // second group to NoEnd takes the Numbered element out of the document.
  TEwsTestPart* LRange = d.View->Numbered();
  d.View->SetTestShapedType(TTestShape::tshCircle);
  EXPECT_EQ(d.XML(), LOpen + u"<t:Circle /><t:Numbered Id=\"n\" /></t:Shaped>");
  EXPECT_EQ(d.View->TestShapedType(), TTestShape::tshCircle);
  EXPECT_EQ(d.View->TestShapedType22(), TTestRange::trNumbered);
  EXPECT_EQ(d.View->Numbered(), LRange);  // group 1's wrapper lived on
  EXPECT_EQ(Lint(d.XML()), "");
  d.View->SetTestShapedType22(TTestRange::trNoEnd);
  EXPECT_EQ(d.XML(), LOpen + u"<t:Circle /><t:NoEnd /></t:Shaped>");
  EXPECT_EQ(d.View->TestShapedType22(), TTestRange::trNoEnd);
  EXPECT_EQ(Lint(d.XML()), "");
  // Into an empty element, and the same member again.
  TDoc<TEwsTestShaped> e(LOpen + u"</t:Shaped>");
  e.View->SetTestShapedType22(TTestRange::trNumbered);
  e.View->SetTestShapedType(TTestShape::tshSquare);
  e.View->SetTestShapedType(TTestShape::tshSquare);
  EXPECT_EQ(e.XML(), LOpen + u"<t:Square /><t:Numbered /></t:Shaped>");
  EXPECT_EQ(Lint(e.XML()), "");
  // Through the type model, as any property.
  const TRttiType* t = TypeInfo<TEwsTestShaped>();
  t->GetProperty(u"TestShapedType")->SetValue(e.View, TValue::From(TTestShape::tshCircle));
  EXPECT_EQ(e.XML(), LOpen + u"<t:Circle /><t:Numbered /></t:Shaped>");
  EXPECT_EQ(t->GetProperty(u"TestShapedType22")->GetValue(e.View).AsType<TTestRange>(), TTestRange::trNumbered);
}

TEST(EWSClassConventions, BadIndexesAndTextsRaise) {
  TDoc<TEwsTestItem> d(Item(u"<t:Colour>Purple</t:Colour><t:Size>1</t:Size><t:Piece />"));
  EXPECT_EQ(MessageOf<EListError>([&] { d.View->GetStringValue(99); }), u"Invalid Schema Index");
  // Item's own indexes run from 10 to 37, so 3 lies below them and 99 and 49 above; the reading,
  // the writing and the typed accessor refuse them alike.
  EXPECT_EQ(MessageOf<EListError>([&] { d.View->SetIntValue(3, 1); }), u"Invalid Schema Index");
  EXPECT_EQ(MessageOf<EListError>([&] { d.View->GetTypedValue<TEwsTestPart*>(49); }), u"Invalid Schema Index");
  // A match at position 0 tests the start of the message only; what follows the prefix is left
  // open.
  EXPECT_EQ(MessageOf<Exception>([&] { d.View->Colour(); }).rfind(u"Failed to get the EnumValue for ", 0), 0u);
  // The serializer's names are not texts here.
  d.View->AsElement()->ElementByName(u"t:Colour", TKvDOMSelectOptions{})->SetNodeValue(u"tcRed");
  EXPECT_EQ(MessageOf<Exception>([&] { d.View->Colour(); }).rfind(u"Failed to get the EnumValue for ", 0), 0u);
}

TEST(EWSClassConventions, ANarrowedRedeclarationViewsTheSameChild) {
  TDoc<TEwsTestNarrowed> d(u"<t:Part " + KNs + u" Id=\"p\"><t:Name>n</t:Name></t:Part>");
  EXPECT_EQ(d.View->Name(), u"n");
  // Index 0 is the inherited Name and index 2 the redeclared one. Both lead to the one t:Name
  // child, which is why the write below changes its text and adds no second one.
  EXPECT_EQ(d.View->GetStringValue(0), u"n");  // the inherited declaration stays
  d.View->SetName(u"m");
  EXPECT_EQ(d.XML(), u"<t:Part " + KNs + u" Id=\"p\"><t:Name>m</t:Name></t:Part>");
  const TRttiType* t = TypeInfo<TEwsTestNarrowed>();
  EXPECT_EQ(t->GetProperty(u"Name")->Index(), 2);
  EXPECT_EQ(Lint(d.XML()), "");
}

// Every class described: its properties by name in declaration order, their
// types and indexes, read and written through the type model.
TEST(EWSClassConventions, TheTypeModelSeesEveryProperty) {
  const TRttiType* t = TRttiContext().FindType(u"uKvEWSTestTypes.TEwsTestItem");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GetClass(u"TEwsTestItem"), TEwsTestItem::StaticClass());
  EXPECT_EQ(TEwsTestItem::StaticClass()->ClassName(), u"TEwsTestItem");
  EXPECT_EQ(t->AsInstance()->MetaclassType(), TEwsTestItem::StaticClass());
  // Type holds the value type, and for a class child the class itself, although the getter returns
  // a pointer. Writable is false for class children and arrays: they are changed through the
  // object that is read.
  struct Expected {
    const char16_t* Name;
    PTypeInfo Type;
    Integer Index;
    bool Writable;
  };
  // The order counts, as the loop below compares by position. Indexes run without a gap from 10 to
  // 37, child elements first, then the two attributes. Type_ and XmlLang appear under their C++
  // names, not under the names in the document.
  const Expected LProps[] = {
      {u"Text", TypeInfo<String>(), 10, true},
      {u"Flag", TypeInfo<bool>(), 11, true},
      {u"When", TypeInfo<TDateTime>(), 12, true},
      {u"Count", TypeInfo<Integer>(), 13, true},
      {u"Big", TypeInfo<Int64>(), 14, true},
      {u"Blob", TypeInfo<RawByteString>(), 15, true},
      {u"Ratio", TypeInfo<Extended>(), 16, true},
      {u"Key", TypeInfo<TGUID>(), 17, true},
      {u"Span", TypeInfo<String>(), 18, true},
      {u"Day", TypeInfo<TDateTime>(), 19, true},
      {u"At", TypeInfo<TDateTime>(), 20, true},
      {u"Lang", TypeInfo<String>(), 21, true},
      {u"Link", TypeInfo<String>(), 22, true},
      {u"Colour", TypeInfo<TTestColour>(), 23, true},
      {u"Days", TypeInfo<TTestDays>(), 24, true},
      {u"Field", TypeInfo<TTestFieldURI>(), 25, true},
      {u"Part", TypeInfo<TEwsTestPart>(), 26, false},
      {u"Size", TypeInfo<Integer>(), 27, true},
      {u"Tag", TypeInfo<TKvXMLSchemaElementArray<String>>(), 28, false},
      {u"Piece", TypeInfo<TKvXMLSchemaElementArray<TEwsTestPart*>>(), 29, false},
      {u"Member", TypeInfo<TKvXMLSchemaElementArray<TEwsTestPart*>>(), 30, false},
      {u"Bounded", TypeInfo<TKvXMLSchemaElementArray<TEwsTestPart*>>(), 31, false},
      {u"Note", TypeInfo<TEwsTestNote>(), 32, false},
      {u"Guid", TypeInfo<TEwsTestTag>(), 33, false},
      {u"Type_", TypeInfo<String>(), 34, true},
      {u"Extra", TypeInfo<String>(), 35, true},
      {u"Id", TypeInfo<String>(), 36, true},
      {u"XmlLang", TypeInfo<String>(), 37, true},
  };
  const auto LDeclared = t->GetDeclaredProperties();
  // Has to stop the test on a mismatch: the loop indexes LProps by the size of LDeclared and could
  // run past its end.
  ASSERT_EQ(LDeclared.size(), std::size(LProps));
  for (size_t k = 0; k < LDeclared.size(); ++k) {
    SCOPED_TRACE(StringToUtf8(LProps[k].Name));
    EXPECT_EQ(LDeclared[k]->Name(), LProps[k].Name);
    EXPECT_EQ(LDeclared[k]->PropertyType(), LProps[k].Type);
    EXPECT_EQ(LDeclared[k]->Index(), LProps[k].Index);
    EXPECT_EQ(LDeclared[k]->IsWritable(), LProps[k].Writable);
  }
  // A derived class lists its own first, then the inherited ones.
  const auto LAll = TypeInfo<TEwsTestDerived>()->GetProperties();
  // Later and Shade come first, so Text, the first of the 28 inherited ones, has index 2 among 30.
  ASSERT_EQ(LAll.size(), 2 + std::size(LProps));
  EXPECT_EQ(LAll[0]->Name(), u"Later");
  EXPECT_EQ(LAll[2]->Name(), u"Text");

  TDoc<TEwsTestItem> d(Item(u"<t:Size>1</t:Size><t:Piece />"));
  t->GetProperty(u"Colour")->SetValue(d.View, TValue::From(TTestColour::tcBlue));
  t->GetProperty(u"Type_")->SetValue(d.View, TValue::From(String(u"t")));
  EXPECT_EQ(t->GetProperty(u"Colour")->GetValue(d.View).AsType<TTestColour>(), TTestColour::tcBlue);
  // Reading through the model has the same effect as calling Part(): the child is created, which
  // is why t:Part appears in the document below though nothing set it.
  EXPECT_EQ(t->GetProperty(u"Part")->GetValue(d.View).AsObject(), d.View->Part());
  EXPECT_EQ(t->GetProperty(u"Piece")->GetValue(d.View).AsObject(), d.View->Piece());
  EXPECT_EQ(d.XML(), Item(u"<t:Colour>Blue</t:Colour><t:Part /><t:Size>1</t:Size><t:Piece /><t:Type>t</t:Type>"));
  EXPECT_EQ(Lint(d.XML()), "");
}
