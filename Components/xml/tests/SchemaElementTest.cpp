// The schema-bound element: declarations by index, creation on demand in
// schema order, the typed accessors and the name lookups.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "uKvXMLSchema.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

// An item as a generator would write it: two attributes, children with
// minOccurs 0, 1 and 2, a choice group, and typed children.
class TSchemaItem : public TKvXMLSchemaElement {
 public:
  KV_DESCRIBED_CLASS(TSchemaItem, TKvXMLSchemaElement, u"uSchemaTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  // The base class is set up first, then the declarations are added. The index is the key by which
  // all accessors address a declaration, and the order given here is the order in which children
  // are placed. After the name come the minimum, the maximum, whether an attribute is required,
  // and the choice group, with -1 for none.
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    AddSchemaInfo(0, ntAttribute, u"Id", 0, 1, true, -1);
    AddSchemaInfo(1, ntAttribute, u"Note", 0, 1, false, -1);
    AddSchemaInfo(2, ntElement, u"t:Subject", 0, 1, false, -1);
    AddSchemaInfo(3, ntElement, u"t:Size", 1, 1, false, -1);
    // At least two tags are demanded, and -1 as the maximum sets no upper limit.
    AddSchemaInfo(4, ntElement, u"t:Tag", 2, -1, false, -1);
    // Value and Values share choice group 0: the schema further down allows one of them.
    AddSchemaInfo(5, ntElement, u"t:Value", 0, 1, false, 0);
    AddSchemaInfo(6, ntElement, u"t:Values", 0, 1, false, 0);
    AddSchemaInfo(7, ntElement, u"t:When", 0, 1, false, -1);
    AddSchemaInfo(8, ntElement, u"t:Flag", 0, 1, false, -1);
    AddSchemaInfo(9, ntElement, u"t:Key", 0, 1, false, -1);
    AddSchemaInfo(10, ntElement, u"t:Blob", 0, 1, false, -1);
  }
};

// One pair of accessors serves many properties, and the index passed here tells it which
// declaration is meant. It must equal the one given to AddSchemaInfo, or the property would read
// and write another node.
void KvDescribeType(TKvTypeTag<TSchemaItem>, TRttiBuilder<TSchemaItem>& B) {
  B.Property<&TSchemaItem::GetStringValue, &TSchemaItem::SetStringValue>(u"Id", 0)
      .Property<&TSchemaItem::GetStringValue, &TSchemaItem::SetStringValue>(u"Subject", 2)
      .Property<&TSchemaItem::GetIntValue, &TSchemaItem::SetIntValue>(u"Size", 3)
      .Property<&TSchemaItem::GetDatetimeValue, &TSchemaItem::SetDatetimeValue>(u"When", 7)
      .Property<&TSchemaItem::GetBooleanValue, &TSchemaItem::SetBooleanValue>(u"Flag", 8);
}

namespace {

// Spelled as the document writes itself, with a blank before the slash, because tests compare it
// directly with the XML they get back.
constexpr char16_t KItemXML[] = u"<t:Item xmlns:t=\"urn:t\" />";

// A document and the item over its root; the item is freed first.
struct TFixture {
  TIntf<IKvDOMDocument> Doc;
  TSchemaItem* Item = nullptr;
  explicit TFixture(const String& AXML = KItemXML) {
    Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
    // The item is created through its class reference and works on the root node itself, so what a
    // setter does shows up in Doc at once.
    Item = static_cast<TSchemaItem*>(KvCreate<TKvXMLSchemaElement>(TSchemaItem::StaticClass(), Doc->GetRootNode().get()));
  }
  // The destructor body runs before Doc is released, which gives the order the item needs.
  ~TFixture() { Item->Free(); }
  String XML() const { return Doc->GetRootNode()->GetXML(); }
};

// Catches E and gives its message, or a fixed text if nothing was thrown, so a missing exception
// shows up as a plain mismatch. Exceptions that are not of type E pass through and fail the test.
template <class E>
String MessageOf(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

// xmllint's verdict on the text against the schema.
std::string Lint(const String& AText, const std::string& ASchema) {
  // The process id in the name keeps test programs running side by side from overwriting each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("kvschema-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "doc.xml", std::ios::binary) << StringToUtf8(AText);
  std::ofstream(dir / "item.xsd", std::ios::binary) << ASchema;
  // Standard error is merged into the output because xmllint writes its verdict there. KV_XMLLINT
  // has to be defined by the build as the path of the tool.
  const std::string cmd = std::string(KV_XMLLINT) + " --noout --schema " + (dir / "item.xsd").string() + " " +
                          (dir / "doc.xml").string() + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // A failing exit status is marked in the text. If the tool cannot be started the result stays
    // empty, and callers that look for "validates" then fail.
    if (pclose(p) != 0) out += "(failed)";
  }
  std::filesystem::remove_all(dir);
  return out;
}

// Describes the item independently of the declarations in the class. Key and Blob are not part of
// it and Id is required, so a document meant to pass must set index 0 and leave 9 and 10 alone.
const char KItemSchema[] =
    "<?xml version=\"1.0\"?>\n"
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\" targetNamespace=\"urn:t\" "
    "elementFormDefault=\"qualified\">\n"
    "<xs:element name=\"Item\"><xs:complexType><xs:sequence>\n"
    "<xs:element name=\"Subject\" type=\"xs:string\" minOccurs=\"0\"/>\n"
    "<xs:element name=\"Size\" type=\"xs:int\"/>\n"
    "<xs:element name=\"Tag\" type=\"xs:string\" minOccurs=\"2\" maxOccurs=\"unbounded\"/>\n"
    "<xs:choice minOccurs=\"0\"><xs:element name=\"Value\" type=\"xs:string\"/>"
    "<xs:element name=\"Values\" type=\"xs:string\"/></xs:choice>\n"
    "<xs:element name=\"When\" type=\"xs:dateTime\" minOccurs=\"0\"/>\n"
    "<xs:element name=\"Flag\" type=\"xs:boolean\" minOccurs=\"0\"/>\n"
    "</xs:sequence><xs:attribute name=\"Id\" type=\"xs:string\" use=\"required\"/>"
    "<xs:attribute name=\"Note\" type=\"xs:string\"/></xs:complexType></xs:element>\n"
    "</xs:schema>\n";

}  // namespace

TEST(SchemaElement, ChildrenAreCreatedInSchemaOrderWhateverTheSetterOrder) {
  using TSetter = std::function<void(TSchemaItem*)>;
  // Every setter touches one declaration by its index. The rows below vary just the order in which
  // they run, and the result must be the same each time.
  const TSetter id = [](TSchemaItem* i) { i->SetStringValue(0, u"i1"); };
  const TSetter note = [](TSchemaItem* i) { i->SetStringValue(1, u"n"); };
  const TSetter subject = [](TSchemaItem* i) { i->SetStringValue(2, u"s"); };
  const TSetter size = [](TSchemaItem* i) { i->SetIntValue(3, 4); };
  // Two tags: one through the accessor, one through the array view.
  const TSetter tags = [](TSchemaItem* i) {
    // Writing through the index fills the first tag, and Add on the array view appends a second,
    // empty one. Together they meet the minimum of two.
    i->SetStringValue(4, u"a");
    i->GetElementArray<String>(4)->Add();
  };
  const TSetter value = [](TSchemaItem* i) { i->SetStringValue(5, u"v"); };
  const TSetter flag = [](TSchemaItem* i) { i->SetBooleanValue(8, true); };
  // Attributes have no order; the children do.
  const String KOrdered =
      u"<t:Subject>s</t:Subject><t:Size>4</t:Size><t:Tag>a</t:Tag><t:Tag /><t:Value>v</t:Value><t:Flag>true</t:Flag>";
  struct Case {
    const char* Name;
    std::vector<TSetter> Setters;
  } cases[] = {
      {"declaration order", {id, note, subject, size, tags, value, flag}},
      {"reverse order", {flag, value, tags, size, subject, note, id}},
      // Each of these lands before siblings already present, its earlier
      // siblings all absent: it goes first.
      {"later siblings first", {value, flag, size, subject, tags, id, note}},
      {"middle out", {tags, flag, subject, value, size, note, id}},
  };
  for (const Case& c : cases) {
    TFixture f;
    // The setters run on a new document for each row, so every child is created by this row's
    // order.
    for (const TSetter& s : c.Setters) s(f.Item);
    EXPECT_EQ(f.Doc->GetRootNode()->GetInnerXML(), KOrdered) << c.Name;
    EXPECT_EQ(f.Doc->GetRootNode()->GetAttrib(u"Id"), u"i1") << c.Name;
    EXPECT_EQ(f.Doc->GetRootNode()->GetAttrib(u"Note"), u"n") << c.Name;
    const std::string lint = Lint(f.Doc->GetXML(), KItemSchema);
    // Two checks are needed: the first reports a refusal, the second makes sure that there was a
    // verdict at all, as an empty output would pass the first.
    EXPECT_EQ(lint.find("fails to validate"), std::string::npos) << c.Name << "\n"
                                                                 << lint;
    EXPECT_NE(lint.find("validates"), std::string::npos) << c.Name << "\n"
                                                         << lint;
  }
  // A child with no earlier sibling present goes ahead of later ones.
  TFixture f(u"<t:Item xmlns:t=\"urn:t\"><t:Values>x</t:Values></t:Item>");
  // Subject is declared ahead of Values and nothing earlier is present, so it must become the
  // first child and not be appended.
  f.Item->SetStringValue(2, u"s");
  EXPECT_EQ(f.XML(), u"<t:Item xmlns:t=\"urn:t\"><t:Subject>s</t:Subject><t:Values>x</t:Values></t:Item>");
  // A repeated sibling already present is never split.
  TFixture r(u"<t:Item xmlns:t=\"urn:t\"><t:Tag>1</t:Tag><t:Tag>2</t:Tag></t:Item>");
  // Values follows Tag in the declarations, so it must go behind the last of the tags and not
  // behind the first.
  r.Item->SetStringValue(6, u"x");
  EXPECT_EQ(r.XML(), u"<t:Item xmlns:t=\"urn:t\"><t:Tag>1</t:Tag><t:Tag>2</t:Tag><t:Values>x</t:Values></t:Item>");
}

TEST(SchemaElement, ReadsCreateOnlyWhatTheDeclarationForces) {
  {
    // The first read of any accessor bound to a required attribute creates it.
    TFixture f;
    // Index 0 is a required attribute. Reading it adds Id with an empty text, and the empty text
    // then reads as 0.
    EXPECT_EQ(f.Item->GetIntValue(0), 0);
    EXPECT_EQ(f.XML(), u"<t:Item xmlns:t=\"urn:t\" Id=\"\" />");
  }
  // Each row reads one index and names the document expected afterwards. Of these, just the child
  // that must occur exactly once is created; the one demanded twice is not.
  struct Case {
    const char* Name;
    std::function<void(TSchemaItem*)> Read;
    String After;
  } cases[] = {
      {"optional attribute", [](TSchemaItem* i) { EXPECT_EQ(i->GetStringValue(1), u""); }, KItemXML},
      {"minOccurs 0 integer", [](TSchemaItem* i) { EXPECT_EQ(i->GetIntValue(2), 0); }, KItemXML},
      {"minOccurs 0 date", [](TSchemaItem* i) { EXPECT_EQ(double(i->GetDatetimeValue(7)), 0.0); }, KItemXML},
      {"minOccurs 0 Boolean", [](TSchemaItem* i) { EXPECT_FALSE(i->GetBooleanValue(8)); }, KItemXML},
      {"minOccurs 0 string", [](TSchemaItem* i) { EXPECT_EQ(i->GetStringValue(2), u""); }, KItemXML},
      {"minOccurs 2", [](TSchemaItem* i) { EXPECT_EQ(i->GetStringValue(4), u""); }, KItemXML},
      {"minOccurs 1", [](TSchemaItem* i) { EXPECT_EQ(i->GetIntValue(3), 0); },
       u"<t:Item xmlns:t=\"urn:t\"><t:Size /></t:Item>"},
  };
  for (const Case& c : cases) {
    TFixture f(u"<t:Item xmlns:t=\"urn:t\" Id=\"\"/>");
    // With Id gone, a read of another index that created the required attribute on the way would
    // show in the XML.
    f.Doc->GetRootNode()->RemoveAttribute(u"Id");
    c.Read(f.Item);
    // The required attribute was not asked for.
    EXPECT_EQ(f.XML(), c.After) << c.Name;
  }
}

TEST(SchemaElement, SettersWriteTheLexicalFormsAndEmptyTextCreatesNothing) {
  TFixture f;
  // Empty text for a child that does not exist is no reason to create it.
  f.Item->SetStringValue(2, u"");
  EXPECT_EQ(f.XML(), KItemXML);
  // Zero and false are values, not empty text, so both are written and create their element. Key
  // is set first and still ends up behind Flag, as declared.
  f.Item->SetIntValue(9, 0);
  f.Item->SetBooleanValue(8, false);
  EXPECT_EQ(f.XML(), u"<t:Item xmlns:t=\"urn:t\"><t:Flag>false</t:Flag><t:Key>0</t:Key></t:Item>");
  // Here the element exists already, so it is kept and gets an empty text. It is then written as
  // an open and a close tag instead of the short form.
  f.Item->SetStringValue(9, u"");
  EXPECT_EQ(f.XML(), u"<t:Item xmlns:t=\"urn:t\"><t:Flag>false</t:Flag><t:Key></t:Key></t:Item>");
  // Markup characters have to come back exactly as they were set, from an element and from an
  // attribute. The text "&amp;" tests for double handling: its five characters must not shrink to
  // a single &.
  for (const String& s : {String(u"&"), String(u"<"), String(u"&amp;"), String(u"a \"b\" 'c' >")}) {
    f.Item->SetStringValue(2, s);
    EXPECT_EQ(f.Item->GetStringValue(2), s);
    f.Item->SetStringValue(1, s);
    EXPECT_EQ(f.Item->GetStringValue(1), s);
  }
  // Each row writes one numeric type to the same child and reads the text back. Several use a
  // limit of their type, such as -32768 or 65535, where a wrong width or sign would change the
  // digits.
  struct Num {
    std::function<void()> Set;
    String Text;
  } nums[] = {
      {[&] { f.Item->SetByteValue(9, 255); }, u"255"},
      {[&] { f.Item->SetShortValue(9, -32768); }, u"-32768"},
      {[&] { f.Item->SetLongValue(9, -9000000000LL); }, u"-9000000000"},
      {[&] { f.Item->SetUnsignedShortValue(9, 65535); }, u"65535"},
      {[&] { f.Item->SetUnsignedIntValue(9, 4000000000u); }, u"4000000000"},
      {[&] { f.Item->SetUnsignedLongValue(9, 18446744073709551615ull); }, u"18446744073709551615"},
      {[&] { f.Item->SetFloatValue(9, 0.5); }, u"0.5"},
      {[&] { f.Item->SetDoubleValue(9, -2.25L); }, u"-2.25"},
  };
  for (const Num& n : nums) {
    n.Set();
    EXPECT_EQ(f.Item->GetStringValue(9), n.Text);
  }
  f.Item->SetUnsignedLongValue(9, 18446744073709551615ull);
  // The largest unsigned 64-bit number has to survive reading as well, which a conversion through
  // a signed type would not allow.
  EXPECT_EQ(f.Item->GetUnsignedLongValue(9), 18446744073709551615ull);
}

TEST(SchemaElement, DateTimesGuidsAndBase64) {
  const char* saved = getenv("TZ");
  // The text is copied because a later setenv may change what the pointer from getenv refers to.
  // Afterwards the pointer serves only to tell whether the variable existed.
  const std::string LSaved = saved ? saved : "";
  // A date-time is a number of days with the time of day as its fraction, so the two parts can be
  // added.
  const TDateTime when(double(EncodeDate(2024, 7, 1)) + double(EncodeTime(13, 14, 15, 0)));
  // In July neither zone is at UTC: 13:14:15 is 11:14:15Z in Berlin and 17:14:15Z in New York. A
  // local time written with a Z would therefore be noticed in both.
  for (const char* tz : {"Europe/Berlin", "America/New_York"}) {
    setenv("TZ", tz, 1);
    // Makes the C library read the changed variable.
    tzset();
    TFixture f;
    f.Item->SetDatetimeValue(7, when);
    const String s = f.Item->GetStringValue(7);
    EXPECT_EQ(s, KvDateTimeToXML(when, tzfUTC)) << tz;
    EXPECT_EQ(s.back(), u'Z') << tz;
    // The date and the T take eleven characters, so the hour starts at position 11.
    EXPECT_NE(s.substr(11, 2), u"13") << tz << " written in UTC";
    // The tolerance of 1e-8 days is a little under a millisecond, which leaves room for rounding
    // on the way through UTC and text.
    EXPECT_NEAR(double(f.Item->GetDatetimeValue(7)), double(when), 1e-8) << tz;
    // The other kinds write no zone.
    f.Item->SetTimeInstantValue(7, when);
    EXPECT_EQ(f.Item->GetStringValue(7), u"2024-07-01T13:14:15.000");
    f.Item->SetDateValue(7, when);
    EXPECT_EQ(f.Item->GetStringValue(7), u"2024-07-01");
    f.Item->SetTimeValue(7, when);
    // Compares hours, minutes and seconds and leaves out whatever follows them.
    EXPECT_EQ(f.Item->GetStringValue(7).substr(0, 8), u"13:14:15");
  }
  // Puts the time zone back as it was, including the case that none was set, so tests that run
  // later are not affected.
  if (saved)
    setenv("TZ", LSaved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  TFixture f;
  // Key does not exist yet, and an absent optional child reads as the GUID of zeros.
  EXPECT_EQ(f.Item->GetGuidValue(9), TGUID{});
  const TGUID g = TGUID::Parse("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  f.Item->SetGuidValue(9, g);
  // Written without braces and in upper case. On reading, braces are optional and the case of the
  // digits does not matter.
  EXPECT_EQ(f.Item->GetStringValue(9), u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  EXPECT_EQ(f.Item->GetGuidValue(9), g);
  f.Item->SetStringValue(9, u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  EXPECT_EQ(f.Item->GetGuidValue(9), g);
  f.Item->SetStringValue(9, u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  EXPECT_EQ(f.Item->GetGuidValue(9), g);
  // Neither form cut short or half-braced.
  for (const char16_t* LBad : {u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f", u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
                               u"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", u"x0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"}) {
    // The setter stores any text, so a malformed GUID is noticed by the reader and not when it is
    // written.
    f.Item->SetStringValue(9, LBad);
    EXPECT_THROW(f.Item->GetGuidValue(9), EConvertError) << StringToUtf8(LBad);
  }

  f.Item->SetStringValue(10, u"aGk=");
  // The accessor hands out the encoded text itself: "aGk=" is not decoded, and the setter below
  // does not encode.
  EXPECT_EQ(f.Item->GetBase64binaryValue(10).Bytes(), "aGk=");
  f.Item->SetBase64binaryValue(10, RawByteString(std::string("QUJD"), CP_UTF8));
  EXPECT_EQ(f.Item->GetStringValue(10), u"QUJD");
}

TEST(SchemaElement, UnreadableTextRaisesAndChangesNothing) {
  std::vector<String> texts = {u"x", u"1e", u"--1", u"\u00e9", u"99999999999999999999999", u"{1}", u"T", u" 1"};
  // And random text over digits, signs, separators and markup.
  uint32_t seed = 4242;
  const String alphabet = u"0123456789-+.:TZPYMDHS{}eE ,&<\u00e9";
  for (int round = 0; round < 200; ++round) {
    String t;
    // Unsigned arithmetic wraps at 32 bits by definition, and the generator relies on that. The
    // top five bits give a length from 0 to 31, so empty texts occur as well.
    seed = seed * 1103515245u + 12345u;
    for (int i = int(seed >> 27); i > 0; --i) {
      seed = seed * 1103515245u + 12345u;
      // Takes the higher bits, as the low bits of such a generator repeat after a short period.
      t += alphabet[(seed >> 16) % alphabet.size()];
    }
    texts.push_back(t);
  }
  // All getters read the same child, so every text meets every conversion, including those it was
  // never meant for.
  std::vector<std::function<void(TSchemaItem*)>> getters = {
      [](TSchemaItem* i) { i->GetByteValue(9); },
      [](TSchemaItem* i) { i->GetShortValue(9); },
      [](TSchemaItem* i) { i->GetIntValue(9); },
      [](TSchemaItem* i) { i->GetLongValue(9); },
      [](TSchemaItem* i) { i->GetUnsignedShortValue(9); },
      [](TSchemaItem* i) { i->GetUnsignedIntValue(9); },
      [](TSchemaItem* i) { i->GetUnsignedLongValue(9); },
      [](TSchemaItem* i) { i->GetFloatValue(9); },
      [](TSchemaItem* i) { i->GetDoubleValue(9); },
      [](TSchemaItem* i) { i->GetDateValue(9); },
      [](TSchemaItem* i) { i->GetTimeValue(9); },
      [](TSchemaItem* i) { i->GetDatetimeValue(9); },
      [](TSchemaItem* i) { i->GetGuidValue(9); },
      [](TSchemaItem* i) { i->GetBooleanValue(9); },
      [](TSchemaItem* i) { i->GetBase64binaryValue(9); },
  };
  for (const String& t : texts) {
    TFixture f;
    f.Item->SetStringValue(9, t);
    // Taken after the text was set, so that any change a getter makes can be seen.
    const String before = f.XML();
    for (auto& g : getters) {
      // A getter may return, because some of the texts are valid for it, or raise an exception of
      // the library's own family. Anything else leaves the test and fails it.
      try {
        g(f.Item);
      } catch (const EConvertError&) {
      } catch (const Exception& e) {
        // The date conversions raise their own messages as Exception.
        EXPECT_NE(e.Message(), u"") << StringToUtf8(t);
      }
      EXPECT_EQ(f.XML(), before) << StringToUtf8(t);
    }
  }
  // The loop accepts getters that do not raise, so two conversions that must raise are checked
  // here on their own.
  TFixture f;
  f.Item->SetStringValue(9, u"x");
  EXPECT_THROW(f.Item->GetIntValue(9), EConvertError);
  EXPECT_THROW(f.Item->GetGuidValue(9), EConvertError);
}

TEST(SchemaElement, ErrorsNameTheirCause) {
  TFixture f;
  // Indices that no declaration uses, one above the range and one negative. Reading, writing, node
  // access and the array view must all raise the same error and not quietly create something.
  const std::vector<std::function<void()>> unknown = {
      [&] { f.Item->GetStringValue(99); },
      [&] { f.Item->SetStringValue(99, u"x"); },
      [&] { f.Item->GetIntValue(-1); },
      [&] { f.Item->SetGuidValue(99, TGUID{}); },
      [&] { f.Item->GetNodeByIndex(99, true); },
      [&] {
        String s;
        f.Item->GetValue(99, s);
      },
      [&] { f.Item->GetElementArray<String>(99); },
  };
  for (auto& fn : unknown) EXPECT_EQ(MessageOf<EListError>(fn), u"Invalid Schema Index");
  // Every typed pair.
  TSchemaItem* i = f.Item;
  // Picks a getter or a setter from many typed accessors, since each could reach the declaration
  // by its own path and miss the check.
  const std::vector<std::function<void()>> pairs = {
      [&] { i->GetByteValue(99); },
      [&] { i->SetByteValue(99, 1); },
      [&] { i->GetShortValue(99); },
      [&] { i->SetShortValue(99, 1); },
      [&] { i->GetIntegerValue(99); },
      [&] { i->SetIntegerValue(99, 1); },
      [&] { i->GetInt64Value(99); },
      [&] { i->SetInteger64Value(99, 1); },
      [&] { i->GetUnsignedByteValue(99); },
      [&] { i->SetUnsignedShortValue(99, 1); },
      [&] { i->GetNonNegativeIntegerValue(99); },
      [&] { i->SetUnsignedLongValue(99, 1); },
      [&] { i->GetDateValue(99); },
      [&] { i->SetTimeValue(99, TDateTime(0.0)); },
      [&] { i->GetTimeInstantValue(99); },
      [&] { i->SetDatetimeValue(99, TDateTime(0.0)); },
      [&] { i->GetDurationValue(99); },
      [&] { i->SetDecimalValue(99, 1); },
      [&] { i->GetDoubleValue(99); },
      [&] { i->SetXmlValue(99, u"x"); },
      [&] { i->GetJsonValue(99); },
      [&] { i->SetLanguageValue(99, u"x"); },
      [&] { i->GetAnyValue(99); },
      [&] { i->SetAnyUriValue(99, u"x"); },
      [&] { i->GetBase64binaryValue(99); },
      [&] { i->SetBase64binaryValue(99, RawByteString()); },
      [&] { i->GetBooleanValue(99); },
      [&] { i->SetBooleanValue(99, true); },
      [&] { i->GetGuidValue(99); },
      [&] { i->GetFloatValue(99); },
  };
  for (auto& fn : pairs) EXPECT_EQ(MessageOf<EListError>(fn), u"Invalid Schema Index");
  // Asking for a node by a name that is not declared raises, unlike FindNode, which returns null.
  EXPECT_EQ(MessageOf<EListError>([&] { f.Item->GetNode(u"Nope"); }),
            u"The specified nodename (Nope) is not part of the Schema!");
  // A duplicate index raises and adds nothing.
  const size_t n = f.Item->SchemaInfos().size();
  // Index 3 already belongs to t:Size. The count is compared afterwards because a half-finished
  // insertion could leave the list longer or the new name findable.
  EXPECT_THROW(f.Item->AddSchemaInfo(3, ntElement, u"t:Other", 0, 1, false, -1), EListError);
  EXPECT_EQ(f.Item->SchemaInfos().size(), n);
  EXPECT_EQ(f.Item->FindSchemaInfo(u"t:other"), nullptr);
  // Declarations are found without regard to case, and an unknown name gives null.
  EXPECT_EQ(f.Item->FindSchemaInfo(u"T:SUBJECT")->MinOccurs(), 0);
}

TEST(SchemaElement, TheGetValueHandlerRunsOnceAndItsErrorsPassThrough) {
  TFixture f;
  Integer calls = 0;
  // The handler is called when a value is read and may fill the value in. It changes calls and
  // uses f by reference, so both have to outlive it.
  f.Item->SetOnGetValue([&](TKvXMLSchemaElement* ASender, TKvXMLSchemaInfo* AInfo) {
    ++calls;
    EXPECT_EQ(ASender, f.Item);
    // The first call comes for Subject, which it sets; that does not call the handler again.
    // Reading index 9 makes the second call, for Key, which skips this branch and ends the chain.
    if (AInfo->Name() == u"t:Subject") {
      // Its own property: no recursion; another one: the handler again.
      static_cast<TSchemaItem*>(ASender)->SetStringValue(2, u"filled");
      static_cast<TSchemaItem*>(ASender)->GetStringValue(9);
    }
  });
  EXPECT_EQ(f.Item->GetStringValue(2), u"filled");
  EXPECT_EQ(calls, 2);  // Subject and Key: Subject's own lookups did not recurse
  // Replaces the first handler. An exception thrown inside must arrive at the reader of the value
  // with its type and text unchanged.
  f.Item->SetOnGetValue([&](TKvXMLSchemaElement*, TKvXMLSchemaInfo*) { throw EConvertError(u"from the handler"); });
  EXPECT_EQ(MessageOf<EConvertError>([&] { f.Item->GetStringValue(2); }), u"from the handler");
  // The guard was released: the handler runs again.
  EXPECT_EQ(MessageOf<EConvertError>([&] { f.Item->GetStringValue(2); }), u"from the handler");
}

TEST(SchemaElement, NamesRemovalClearAndAssign) {
  TFixture f(u"<t:Item xmlns:t=\"urn:t\" Id=\"a\"><t:Subject>s</t:Subject><t:Size>1</t:Size></t:Item>");
  // A name without a prefix matches the local part of a declared name; the full name with its
  // prefix works too.
  TIntf<IKvDOMNode> n = f.Item->FindNode(u"Subject");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->GetQualifiedName(), u"t:Subject");
  EXPECT_EQ(f.Item->FindNode(u"t:Subject")->GetNodeValue(), u"s");
  // An empty name stands for the element itself. The implementing objects are compared, as two
  // interface references to one node need not be the same pointer.
  EXPECT_EQ(KvDOMImplementor(f.Item->FindNode(u"").get()), KvDOMImplementor(f.Item->AsElement()));
  // When is declared but absent, Nope is not declared at all: both give null, and nothing is
  // created.
  EXPECT_FALSE(f.Item->FindNode(u"When"));
  EXPECT_FALSE(f.Item->FindNode(u"Nope"));
  EXPECT_FALSE(f.Item->FindNode(u"subject"));  // exact case
  // Of two declarations that match, the first declared.
  for (Integer i = 40; i < 60; ++i) f.Item->AddSchemaInfo(i, ntElement, u"m:Subject" + IntToStr(i), 0, 1, false, -1);
  f.Item->AddSchemaInfo(60, ntElement, u"m:Subject", 0, 1, false, -1);
  EXPECT_EQ(f.Item->FindNode(u"Subject")->GetQualifiedName(), u"t:Subject");
  // GetNode creates.
  EXPECT_EQ(f.Item->GetNode(u"When")->GetQualifiedName(), u"t:When");
  // The node that GetNode created stands right behind Size, so creation by name follows the
  // declared order as the setters do.
  EXPECT_NE(f.XML().find(u"<t:Size>1</t:Size><t:When />"), String::npos);
  // Removal ignores case, unlike FindNode, and a name that matches nothing is passed over without
  // an error.
  f.Item->RemoveNode(u"when");
  f.Item->RemoveNode(u"Nothing");
  EXPECT_EQ(f.XML().find(u"When"), String::npos);

  TFixture g(u"<t:Item xmlns:t=\"urn:t\" Id=\"b\" Note=\"keep\"><t:Value>old</t:Value></t:Item>");
  // Assign replaces the children: Value disappears, Subject and Size are copied. The target keeps
  // its own attributes, so Id stays "b".
  g.Item->Assign(f.Item);
  EXPECT_EQ(g.XML(),
            u"<t:Item xmlns:t=\"urn:t\" Id=\"b\" Note=\"keep\"><t:Subject>s</t:Subject><t:Size>1</t:Size></t:Item>");
  // Clear removes the children and leaves the attributes and declarations.
  g.Item->Clear();
  EXPECT_EQ(g.XML(), u"<t:Item xmlns:t=\"urn:t\" Id=\"b\" Note=\"keep\" />");
  // The declarations are not part of Assign: g still has its 11, while f has those 11 plus the 20
  // and the one added above, 32 in all.
  EXPECT_EQ(g.Item->SchemaInfos().size(), 11u);
  EXPECT_EQ(f.Item->SchemaInfos().size(), 32u);
}

TEST(SchemaElement, TypedAccessorsServePropertiesThroughTheIndex) {
  TFixture f;
  const TRttiType* t = TypeInfo<TSchemaItem>();
  // The property hands its index 2 to SetStringValue, so a write through type information takes
  // the same path as a direct call and creates the child in its place.
  t->GetProperty(u"Subject")->SetValue(f.Item, TValue::From(String(u"via rtti")));
  t->GetProperty(u"Size")->SetValue(f.Item, TValue::From(Integer(7)));
  EXPECT_EQ(f.Item->GetStringValue(2), u"via rtti");
  EXPECT_EQ(t->GetProperty(u"Size")->GetValue(f.Item).AsInteger(), 7);
  EXPECT_EQ(t->GetProperty(u"Size")->Index(), 3);
  EXPECT_EQ(f.XML(), u"<t:Item xmlns:t=\"urn:t\"><t:Subject>via rtti</t:Subject><t:Size>7</t:Size></t:Item>");
}

// A reply as a type that narrows an item: the item declares Subject, Body
// and a reference; the reply declares again the children it keeps, under new
// indices, and adds one of its own.
class TSchemaReplyBase : public TKvXMLSchemaElement {
 public:
  KV_CLASS(TSchemaReplyBase, TKvXMLSchemaElement, u"uSchemaTest")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  // Indices 0 to 2 stand for the inherited declarations and 3 to 5 for those of the narrowed type.
  // Subject and Ref are declared twice as a result, and Body is not declared again.
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    AddSchemaInfo(0, ntElement, u"t:Subject", 0, 1, false, -1);
    AddSchemaInfo(1, ntElement, u"t:Body", 0, 1, false, -1);
    AddSchemaInfo(2, ntElement, u"t:Ref", 0, 1, false, -1);
    AddSchemaInfo(3, ntElement, u"t:Subject", 0, 1, false, -1);
    AddSchemaInfo(4, ntElement, u"t:Ref", 0, 1, false, -1);
    AddSchemaInfo(5, ntElement, u"t:NewBody", 0, 1, false, -1);
  }
};

class TSchemaReply : public TSchemaReplyBase {
 public:
  KV_CLASS(TSchemaReply, TSchemaReplyBase, u"uSchemaTest")
  using TSchemaReplyBase::TSchemaReplyBase;
  // The switch is set in this class alone, so the base class shows the placing without it on the
  // same declarations.
  void AfterConstruction() override {
    TSchemaReplyBase::AfterConstruction();
    SetLastDeclarationPlaces(true);
  }
};

TEST(SchemaElement, OnlyTheLastDeclarationOfANamePlacesItsElement) {
  // The narrowed type wants Subject, Ref, NewBody. It has no Body, so the setters below must not
  // write index 1.
  const char KReplySchema[] =
      "<?xml version=\"1.0\"?>\n"
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:t\" "
      "elementFormDefault=\"qualified\">\n"
      "<xs:element name=\"Reply\"><xs:complexType><xs:sequence>\n"
      "<xs:element name=\"Subject\" type=\"xs:string\" minOccurs=\"0\"/>\n"
      "<xs:element name=\"Ref\" type=\"xs:string\" minOccurs=\"0\"/>\n"
      "<xs:element name=\"NewBody\" type=\"xs:string\" minOccurs=\"0\"/>\n"
      "</xs:sequence></xs:complexType></xs:element>\n"
      "</xs:schema>\n";
  const String KReply = u"<t:Reply xmlns:t=\"urn:t\" />";
  const String KOrdered = u"<t:Subject>s</t:Subject><t:Ref>r</t:Ref><t:NewBody>b</t:NewBody>";
  // Every order of the reply's own setters; the inherited index of a kept
  // name places its element where the reply's declaration does.
  std::vector<std::pair<Integer, String>> LSetters = {{3, u"s"}, {4, u"r"}, {5, u"b"}};
  // next_permutation walks on from the current order and stops after the last one, so a sorted
  // start is needed to see all six orders. With both ways of choosing an index that makes twelve
  // documents.
  std::sort(LSetters.begin(), LSetters.end());
  do {
    for (bool LInherited : {false, true}) {
      TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(KReply));
      auto* r = static_cast<TSchemaReply*>(KvCreate<TKvXMLSchemaElement>(TSchemaReply::StaticClass(), d->GetRootNode().get()));
      std::string LOrder;
      for (const auto& [idx, text] : LSetters) {
        // Swaps the own index of a kept name for the inherited one: 3 becomes 0 and 4 becomes 2.
        // NewBody has no inherited declaration and stays at 5.
        const Integer i = !LInherited ? idx : idx == 3 ? 0
                                          : idx == 4   ? 2
                                                       : idx;
        r->SetStringValue(i, text);
        LOrder += std::to_string(i) + " ";
      }
      EXPECT_EQ(d->GetRootNode()->GetInnerXML(), KOrdered) << LOrder;
      const std::string lint = Lint(d->GetXML(), KReplySchema);
      EXPECT_NE(lint.find("validates"), std::string::npos) << LOrder << "\n"
                                                           << lint;
      // Freed while d still holds the document that the element works on.
      r->Free();
    }
  } while (std::next_permutation(LSetters.begin(), LSetters.end()));

  // Without the switch the earlier declaration of the reference stands
  // before the reply's Subject, as other users of the element rely on.
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(KReply));
  auto* r = KvCreate<TKvXMLSchemaElement>(TSchemaReplyBase::StaticClass(), d->GetRootNode().get());
  // Ref is written first. As the declaration of Ref at index 2 still counts here, Subject at index
  // 3 regards it as an earlier sibling and goes behind it.
  r->SetStringValue(4, u"r");
  r->SetStringValue(3, u"s");
  EXPECT_EQ(d->GetRootNode()->GetInnerXML(), u"<t:Ref>r</t:Ref><t:Subject>s</t:Subject>");
  r->Free();
}

TEST(SchemaElement, AnEmptyChildReadsAsTheEmptyValue) {
  // As a MinOccurs-1 child is when a read has just made it.
  TFixture f(u"<t:Item xmlns:t=\"urn:t\"><t:Key /></t:Item>");
  const struct {
    const char* Name;
    std::function<bool(TSchemaItem*)> Empty;
  } cases[] = {
      {"string", [](TSchemaItem* i) { return i->GetStringValue(9).empty(); }},
      {"int", [](TSchemaItem* i) { return i->GetIntValue(9) == 0; }},
      {"long", [](TSchemaItem* i) { return i->GetLongValue(9) == 0; }},
      {"Boolean", [](TSchemaItem* i) { return !i->GetBooleanValue(9); }},
      {"double", [](TSchemaItem* i) { return i->GetDoubleValue(9) == 0; }},
      {"date-time", [](TSchemaItem* i) { return double(i->GetDatetimeValue(9)) == 0; }},
      {"date", [](TSchemaItem* i) { return double(i->GetDateValue(9)) == 0; }},
      {"time", [](TSchemaItem* i) { return double(i->GetTimeValue(9)) == 0; }},
      {"GUID", [](TSchemaItem* i) { return i->GetGuidValue(9) == TGUID{}; }},
      {"base64", [](TSchemaItem* i) { return i->GetBase64binaryValue(9).empty(); }},
  };
  for (const auto& c : cases) {
    // Exceptions are caught for each type, so one getter that rejects the empty text does not hide
    // the results of the others.
    try {
      EXPECT_TRUE(c.Empty(f.Item)) << c.Name;
    } catch (const Exception& e) {
      ADD_FAILURE() << c.Name << ": " << StringToUtf8(e.ClassName()) << ": " << StringToUtf8(e.Message());
    }
  }
  // Reading must not change the element either: an added text node would turn the short form into
  // two tags.
  EXPECT_EQ(f.XML(), u"<t:Item xmlns:t=\"urn:t\"><t:Key /></t:Item>");
}

TEST(SchemaElement, ReadingEveryItemOfALongArrayIsLinear) {
  // Each item read used to list all the items again: 10,000 of them took
  // minutes. Now the list is made once while the element keeps its children.
  TFixture f;
  TIntf<IKvDOMElement> root = f.Doc->GetRootNode();
  constexpr Integer KItems = 10000;
  // The children are added through the DOM and not through the item, so the array view has to find
  // them in the element by itself.
  for (Integer i = 0; i < KItems; ++i) root->AddElement(u"t:Tag")->SetNodeValue(IntToStr(i));
  TKvXMLSchemaElementArray<String>* a = f.Item->GetElementArray<String>(4);
  // A steady clock is used because changes to the system time do not affect it.
  const auto start = std::chrono::steady_clock::now();
  int64_t LSum = 0;
  // Both Count and GetItem run on every round, so either of them listing all children again would
  // make the loop quadratic.
  for (Integer i = 0; i < a->Count(); ++i) LSum += StrToInt(a->GetItem(i));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The texts are the numbers 0 to 9999, whose sum is 49,995,000. A total that fits shows that the
  // items were read from their own places and not one of them repeatedly.
  EXPECT_EQ(LSum, int64_t(KItems) * (KItems - 1) / 2);
  EXPECT_LT(secs, 5.0);
  // The list follows the view's own changes and the parent's new children.
  a->Delete(0);
  EXPECT_EQ(a->Count(), KItems - 1);
  // After the first tag is deleted, the remaining ones move up, so index 0 must give "1" and not a
  // remembered "0".
  EXPECT_EQ(a->GetItem(0), u"1");
  // This child is added behind the view's back. The count has to go up again and the new last
  // index must reach it, so a stored list may not outlive a change of the children.
  root->AddElement(u"t:Tag")->SetNodeValue(u"last");
  EXPECT_EQ(a->Count(), KItems);
  EXPECT_EQ(a->GetItem(KItems - 1), u"last");
}
