// The description document's views: how each kind of field is stored, the
// collections with their keys, counts and filters, defaults, invocation
// settings, the type half, and the lifetime of views. Every document a test
// builds is validated against the hand-written schema in data/ with xmllint.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "uKvAppServer.h"
#include "uKvAppServerRtti.h"

using namespace Korvane;

namespace KvASRTest {

// A record type: its main kind is the structure kind.
struct TPoint {
  // One field is enough here. DefaultValues needs a type of the structure kind, for which an empty
  // default text is read differently from that of a string.
  Integer X = 0;
};
inline void KvDescribeType(TKvTypeTag<TPoint>, TRttiBuilder<TPoint>& B) {
  B.Name(u"uASRTest", u"TPoint").Field<&TPoint::X>(u"X");
}

// An attribute of the application's own, written through the serializer.
class TNoteAttribute : public TCustomAttribute {
 public:
  KV_DESCRIBED_CLASS(TNoteAttribute, TCustomAttribute, u"uASRTest")
  String FText;
};
inline void KvDescribeType(TKvTypeTag<TNoteAttribute>, TRttiBuilder<TNoteAttribute>& B) {
  // The serializer finds the text through this property, so its name, Text, is the element name
  // that the attribute test looks for.
  B.Property<&TNoteAttribute::FText, &TNoteAttribute::FText>(u"Text");
}

}  // namespace KvASRTest

namespace {

using KvASRTest::TPoint;

const char16_t cNS[] = u"urn:kvtest:appserver-api";
// Some tests compare the raw text and not the canonical form, so the order of the declarations
// matters: xsi, xsd and then the default namespace, as the constructor of TASRDoc produces them.
const std::string cHead =
    "<API xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns=\"urn:kvtest:appserver-api\">";

std::string U8(const String& s) { return StringToUtf8(s); }

// A document set up as the description builder sets it up.
struct TASRDoc {
  TIntf<IKvDOMDocument> Doc;
  TKvASRElement Root;
  // Cleared by tests that put in names or elements the schema does not allow; TearDown then passes
  // over the document.
  bool Validate = true;

  // Turning on the schema instance before setting xmlns gives the order of declarations that cHead
  // spells out.
  TASRDoc() {
    Doc = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
    Root = Doc->CreateRootNode(u"API");
    Doc->SetUseSchemaInstance(true);
    Root->SetAttrib(u"xmlns", cNS);
    Doc->SetSelectCheckOption(coCreate);
  }
  TKvASRElement RootChild(const String& AName) const {
    // The first request creates the section and later ones find it again, so Modules() and Types()
    // may be called as often as needed without making a second container.
    return Root->ElementByName(AName, {soCreate, soCaseInsensitive, soLocalName});
  }
  TKvASRModules Modules() const { return TKvASRModules(RootChild(u"modules")); }
  TKvASRTypes Types() const { return TKvASRTypes(RootChild(u"types")); }
  // Modules are keyed, so "M" is found again, but methods are not: each call appends one more
  // method F. Reads after a write go through FirstMethod instead.
  TKvASRMethod Method() const { return Modules().Add(u"M").GetMethods().Add(u"F"); }
  // Adds a new method along with the parameter on every call, so a test that writes twice has to
  // keep the view it got.
  TKvASRParameter Parameter() const { return Method().GetAllParameters().Add(u"A"); }
  // Types are keyed by name, so repeated calls give the same element, and this helper serves for
  // reading as well as for writing.
  TKvASRType Type() const { return Types().Add(u"uX.TT"); }
  // The first method and parameter, for reads after the writes.
  TKvASRMethod FirstMethod() const { return Modules().GetModule(0).GetMethods().GetMethod(0); }
  TKvASRParameter FirstParameter() const { return FirstMethod().GetAllParameters().GetParameter(0); }
  std::string Xml() const { return U8(Root->GetXML()); }
};

// Two views of one element may hold different interface pointers, so the objects behind them are
// compared. An unbound view equals nothing, not even another unbound one.
bool Same(const TKvASRElement& A, const TKvASRElement& B) {
  return A && B && KvDOMObjectOf(A.get()) == KvDOMObjectOf(B.get());
}

// lxml's canonical form (C14N 1.0) of each text, in order.
std::vector<std::string> Canonical(const std::vector<std::string>& ATexts) {
  std::string LInput;
  for (const std::string& t : ATexts) LInput += t + std::string(1, '\0');
  // Unlike a comparison with indented files, this one keeps blank text, so stray white space
  // inside a document counts as a difference.
  const std::string LOut = KvAppServerTest::RunCommand(
      "/usr/bin/python3 -c 'import sys, lxml.etree as e\n"
      "for t in sys.stdin.buffer.read().split(b\"\\0\")[:-1]:\n"
      "  sys.stdout.buffer.write(e.tostring(e.fromstring(t), method=\"c14n\") + b\"\\0\")' 2>&1",
      nullptr, LInput);
  std::vector<std::string> r;
  size_t p = 0;
  for (size_t q; (q = LOut.find('\0', p)) != std::string::npos; p = q + 1) r.push_back(LOut.substr(p, q - p));
  // Only records the failure; the caller must compare the sizes before it uses the result.
  if (r.size() != ATexts.size()) ADD_FAILURE() << "lxml: " << LOut;
  return r;
}

// Every document a test builds is checked against the schema at its end.
class ASRDocTest : public testing::Test {
 protected:
  TASRDoc& NewDoc() { return FDocs.emplace_back(); }

  // Runs after each test, also when an assertion ended the test early. It writes out the documents
  // as the test left them, so a test that breaks a value on purpose has to restore it or clear
  // Validate.
  void TearDown() override {
    namespace fs = std::filesystem;
    // The process id and the name of the test keep parallel runs apart.
    const fs::path LDir = fs::temp_directory_path() /
                          ("kvasr_" + std::to_string(getpid()) + "_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(LDir);
    std::string LFiles;
    size_t n = 0;
    for (const TASRDoc& d : FDocs) {
      if (!d.Validate) continue;
      // The number advances only for documents that are written, so n is also the number of files
      // handed to xmllint.
      const fs::path f = LDir / ("doc" + std::to_string(n++) + ".xml");
      // The temporary stream closes at the end of the statement, so the file is complete when
      // xmllint reads it.
      std::ofstream(f, std::ios::binary) << d.Xml();
      LFiles += " '" + f.string() + "'";
    }
    // Without a file there is nothing to validate, and xmllint is not started.
    if (n > 0) {
      int LStatus = -1;
      const std::string LOut = KvAppServerTest::RunCommand(
          std::string("xmllint --noout --schema '") + KV_IPC_TEST_DATA + "/AppServerRtti.xsd'" + LFiles + " 2>&1",
          &LStatus, std::string());
      EXPECT_EQ(LStatus, 0) << LOut;
    }
    fs::remove_all(LDir);
  }

  std::deque<TASRDoc> FDocs;  // references stay valid as docs are added
};

template <class F>
std::string ErrorOf(F AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return U8(E.ClassName()) + ": " + U8(E.Message());
  }
  return "no error";
}

// Wraps a fragment in the elements that TASRDoc's Method() creates, down to the names M and F. The
// two have to change together, as do Parameter and Type below with their helpers.
std::string Method(const std::string& AInner) {
  return "<modules><module name=\"M\"><methods><method name=\"F\">" + AInner + "</method></methods></module></modules>";
}
std::string Parameter(const std::string& AInner) {
  return Method("<parameters><parameter name=\"A\">" + AInner + "</parameter></parameters>");
}
std::string Type(const std::string& AInner) { return "<types><type name=\"uX.TT\">" + AInner + "</type></types>"; }

// ---------------------------------------------------------------------------
// Storage: one row per kind, the document after it in canonical form.

TEST_F(ASRDocTest, StorageKinds) {
  TKvTypeInfo* const LInt = TKvTypes::GetTypeInfo<Integer>();
  TKvTypeInfo* const LStr = TKvTypes::GetTypeInfo<String>();
  // Write fills a new document, Expected is the text below the root, and Check reads the value
  // back. Check is null in rows where the comparison of the text is enough.
  struct TRow {
    const char* Name;
    std::function<void(const TASRDoc&)> Write;
    std::string Expected;  // below the root
    std::function<void(const TASRDoc&)> Check;
  };
  // Markup characters, both quotes, and letters that take two, three and four bytes in UTF-8. The
  // last lies outside the 16-bit range, so it is a surrogate pair in the String and F0 9D 84 9E in
  // the file.
  const String LOdd = u"m<&\"'\u00FC\u20AC\U0001D11E";
  // Each row pins the element and its xsi:type. The rows named "null marker, then ..." prove that
  // a later value removes xsi:nil, and the Boolean row that all seven flags are written, those not
  // set as false. The smallest Integer is spelled -2147483647 - 1 because 2147483648 does not fit
  // an int literal.
  const std::vector<TRow> cRows = {
      {"attribute", [&](const TASRDoc& d) { d.Modules().Add(LOdd); },
       "<modules><module name=\"m&lt;&amp;&quot;'\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E\"/></modules>",
       [&](const TASRDoc& d) { EXPECT_EQ(d.Modules().GetModule(0).GetName(), LOdd); }},
      {"text", [](const TASRDoc& d) { d.Method().SetDescription(u"x < y & \u00FC"); },
       Method("<description xsi:type=\"xsd:string\">x &lt; y &amp; \xC3\xBC</description>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.FirstMethod().GetDescription(), u"x < y & \u00FC"); }},
      {"text, empty", [](const TASRDoc& d) { d.Method().SetSummary(u""); },
       Method("<summary xsi:type=\"xsd:string\"/>"), nullptr},
      {"plain text", [](const TASRDoc& d) { d.Type().AddSchemaName(u"T<T>", xsdString); },
       Type("<schemaNames><schemaName schemaType=\"xsdString\">T&lt;T&gt;</schemaName></schemaNames>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.Type().GetSchemaNames().at(0).GetName(), u"T<T>"); }},
      {"value, enumeration", [](const TASRDoc& d) { d.Method().SetVisibility(mvPublic); },
       Method("<visibility xsi:type=\"System_TypInfo_MemberVisibility\">mvPublic</visibility>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.FirstMethod().GetVisibility(), mvPublic); }},
      {"value, Integer", [](const TASRDoc& d) { d.Type().GetEnumTypeInfo().SetMinValue(-2147483647 - 1); },
       Type("<minValue xsi:type=\"xsd:int\">-2147483648</minValue>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.Type().GetEnumTypeInfo().GetMinValue(), -2147483647 - 1); }},
      {"value, Word", [](const TASRDoc& d) { d.Type().GetDynArrayType().SetOleAutoVarType(65535); },
       Type("<oleAutoVarType xsi:type=\"xsd:unsignedShort\">65535</oleAutoVarType>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.Type().GetDynArrayType().GetOleAutoVarType(), 65535); }},
      {"value, Boolean",
       [](const TASRDoc& d) { d.Type().GetClassTypeInfo().GetProperties().Add(u"P").SetIsWritable(true); },
       Type("<properties><property name=\"P\"><isWritable xsi:type=\"xsd:boolean\">true</isWritable></property>"
            "</properties>"),
       [](const TASRDoc& d) { EXPECT_TRUE(d.Type().GetClassTypeInfo().GetProperties().Add(u"P").GetIsWritable()); }},
      {"Boolean", [](const TASRDoc& d) { d.Parameter().SetFlags({pfConst, pfResult}); },
       Parameter("<flags><var xsi:type=\"xsd:boolean\">false</var><const xsi:type=\"xsd:boolean\">true</const>"
                 "<array xsi:type=\"xsd:boolean\">false</array><address xsi:type=\"xsd:boolean\">false</address>"
                 "<reference xsi:type=\"xsd:boolean\">false</reference><out xsi:type=\"xsd:boolean\">false</out>"
                 "<result xsi:type=\"xsd:boolean\">true</result></flags>"),
       [](const TASRDoc& d) {
         EXPECT_TRUE(d.FirstParameter().GetFlags() == TParamFlags({pfConst, pfResult}));
       }},
      {"Variant", [](const TASRDoc& d) { d.Parameter().SetDefaultValue(Variant(Integer(-1))); },
       Parameter("<default xsi:type=\"xsd:int\">-1</default>"),
       [](const TASRDoc& d) {
         EXPECT_EQ(d.FirstParameter().GetDefaultValue().AsInteger(), -1);
       }},
      {"Variant, text", [](const TASRDoc& d) { d.Parameter().SetDefaultValue(Variant(String(u"\u00FC"))); },
       Parameter("<default xsi:type=\"xsd:string\">\xC3\xBC</default>"), nullptr},
      {"type reference", [&](const TASRDoc& d) { d.Parameter().SetType(LStr); },
       Parameter("<type xsi:type=\"xsd:string\">System.string</type>"),
       [&](const TASRDoc& d) { EXPECT_EQ(d.FirstParameter().GetType(), LStr); }},
      {"null marker", [](const TASRDoc& d) { d.Method().SetReturnType(nullptr); },
       Method("<returnType xsi:nil=\"true\"/>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.FirstMethod().GetReturnType(), nullptr); }},
      {"null marker, then a type",
       [&](const TASRDoc& d) {
         d.Method().SetReturnType(nullptr);
         // The method is fetched by its index, since another call of d.Method() would append a
         // second one without the marker.
         TKvASRMethods(d.Modules().GetModule(0).GetMethods()).GetMethod(0).SetReturnType(LInt);
       },
       Method("<returnType xsi:type=\"xsd:string\">System.Integer</returnType>"),
       [&](const TASRDoc& d) { EXPECT_EQ(d.Modules().GetModule(0).GetMethods().GetMethod(0).GetReturnType(), LInt); }},
      {"null marker, then a Variant",
       [](const TASRDoc& d) {
         TKvASRParameter p = d.Parameter();
         p.SetDefaultValue(Variant::Null());
         p.SetDefaultValue(Variant(true));
       },
       Parameter("<default xsi:type=\"xsd:boolean\">true</default>"), nullptr},
      {"null marker, then a text",
       [](const TASRDoc& d) {
         TKvASRMethod m = d.Method();
         m.SetParent(TXsString());
         m.SetParent(TXsString(u"uX.TY"));
       },
       Method("<parent xsi:type=\"xsd:string\">uX.TY</parent>"),
       [](const TASRDoc& d) {
         const TXsString p = d.Modules().GetModule(0).GetMethods().GetMethod(0).GetParent();
         // A null text and an empty text are different values here, so the null state left by the
         // first SetParent has to be gone.
         EXPECT_FALSE(p.IsNull());
         EXPECT_EQ(String(p), u"uX.TY");
       }},
      {"nil type of a parameter", [](const TASRDoc& d) { d.Parameter().SetType(nullptr); },
       Parameter("<type xsi:nil=\"true\"/>"),
       [](const TASRDoc& d) { EXPECT_EQ(d.FirstParameter().GetType(), nullptr); }},
  };
  std::vector<std::string> LTexts;
  for (const TRow& r : cRows) {
    // A new document for every row, in step with FDocs: row i is document i, which the loop of
    // checks relies on.
    TASRDoc& d = NewDoc();
    r.Write(d);
    LTexts.push_back(d.Xml());
    // The texts go in pairs, so row i has its actual form at 2 * i and its expected form at 2 * i
    // + 1.
    LTexts.push_back(cHead + r.Expected + "</API>");
  }
  const std::vector<std::string> LCanonical = Canonical(LTexts);
  ASSERT_EQ(LCanonical.size(), LTexts.size());
  for (size_t i = 0; i < cRows.size(); ++i) {
    SCOPED_TRACE(cRows[i].Name);
    EXPECT_EQ(LCanonical[2 * i], LCanonical[2 * i + 1]);
    // A prefix test: rfind with position 0 can only match at the start. It keeps two equal but
    // wrong outputs, such as empty texts, from passing as a match.
    EXPECT_EQ(LCanonical[2 * i].rfind("<API", 0), 0u);
    // The reads after the comparison: they may add elements.
    if (cRows[i].Check) cRows[i].Check(FDocs[i]);
  }
}

TEST_F(ASRDocTest, TypeReferenceAndValueReadErrors) {
  TASRDoc& d = NewDoc();
  TKvASRParameter p = d.Parameter();
  // A fresh "type" is empty: the registry's error, and the element stays.
  EXPECT_EQ(ErrorOf([&] { p.GetType(); }), "Exception: " + U8(SKvFindQTypeNoName));
  // The read itself has created the child, and the error does not take it away again.
  EXPECT_NE(d.Xml().find("<type />"), std::string::npos) << d.Xml();
  p.FElement->ElementByName(u"type", {soCaseInsensitive, soLocalName})->SetAsString(u"uNo.TSuchType");
  EXPECT_EQ(ErrorOf([&] { p.GetType(); }), "Exception: " + U8(Format(SKvFindQTypeFailed, {u"uNo.TSuchType"})));
  // The return type alone answers nil for an empty text.
  TKvASRMethod m = d.Method();
  // For a method the read of a new, empty returnType is the answer "no result" and not an error,
  // unlike the type of a parameter above.
  EXPECT_EQ(m.GetReturnType(), nullptr);
  // A value of another type: the RTL's invalid cast.
  TKvASREnumType e = d.Type().GetEnumTypeInfo();
  // Stores a string where an Integer belongs, so the element's own type marker and the type asked
  // for disagree.
  e.FElement->ElementByName(u"minValue", {soCreate})->SetAsValue(TValue::From(String(u"x")));
  EXPECT_EQ(ErrorOf([&] { e.GetMinValue(); }), "EInvalidCast: Invalid class typecast");
  // Writing an Integer over it replaces the type marker too, and the same read then succeeds.
  e.FElement->ElementByName(u"minValue", {soCreate})->SetAsInteger(7);
  EXPECT_EQ(e.GetMinValue(), 7);
}

TEST_F(ASRDocTest, NamesInAnyLetterCase) {
  TASRDoc& d = NewDoc();
  d.Validate = false;  // the schema's names are case-sensitive
  TKvASREnumType e = d.Type().GetEnumTypeInfo();
  // Adds the element past the view, in capitals. The view has to find it and must not create a
  // second one in its own spelling.
  e.FElement->AddElement(u"MAXVALUE")->SetAsInteger(9);
  EXPECT_EQ(e.GetMaxValue(), 9);
  TKvASRElement LNames = e.FElement->AddElement(u"Names");
  LNames->AddElement(u"NAME")->SetAttrib(u"VALUE", u"4");
  // Enumeration names are keyed by value. The element with VALUE 4 is found although its tag and
  // attribute are in capitals, so no new one is added.
  EXPECT_EQ(e.AddName(u"Four", 4).FElement->GetLocalName(), u"NAME");
  EXPECT_EQ(e.GetNames().size(), 1u);
  // Proves that the read of the maximum did not leave a lower-case element beside the one added by
  // hand.
  EXPECT_EQ(d.Xml().find("<maxValue"), std::string::npos);
}

// A loaded document may bind the schema instance to another prefix, or not at all.
TEST(ASRLoadedDocument, NullMarkerUnderTheDocumentsPrefix) {
  const struct {
    const char16_t* XML;
    const char* Written;
  } cCases[] = {
      {u"<API xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><m/></API>", "<returnType i:nil=\"true\"></returnType>"},
      {u"<API><m/></API>", "<returnType xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"></returnType>"},
  };
  for (const auto& c : cCases) {
    SCOPED_TRACE(c.Written);
    TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
    d->LoadFromXML(String(c.XML));
    d->SetSelectCheckOption(coCreate);
    // A method view works on whatever element it is given; the tag m is not checked.
    TKvASRMethod m(d->GetRootNode()->FirstElement());
    m.SetReturnType(nullptr);
    EXPECT_EQ(m.GetReturnType(), nullptr);
    EXPECT_NE(U8(d->GetRootNode()->GetXML()).find(c.Written), std::string::npos) << U8(d->GetRootNode()->GetXML());
    m.SetReturnType(TKvTypes::GetTypeInfo<Integer>());
    // Searching for ":nil" catches the marker under either prefix, so this holds for both cases
    // after the type is set.
    EXPECT_EQ(U8(d->GetRootNode()->GetXML()).find(":nil"), std::string::npos) << U8(d->GetRootNode()->GetXML());
  }
}

// ---------------------------------------------------------------------------
// Collections

TEST_F(ASRDocTest, MissingDescriptionReadsEmptyAndStays) {
  TASRDoc& d = NewDoc();
  TKvASRModule m = d.Modules().Add(u"M");
  EXPECT_EQ(m.GetDescription(), u"");
  // The read has added an empty description and nothing more.
  EXPECT_EQ(d.Xml(), cHead + "<modules><module name=\"M\"><description /></module></modules></API>");
}

TEST_F(ASRDocTest, KeyedAddAnswersTheExistingNode) {
  TASRDoc& d = NewDoc();
  struct TCase {
    const char* Name;
    // Answers the bare element, so that views of five different types can go through the same
    // checks.
    std::function<TKvASRElement(const String&)> Add;
    std::function<Integer()> Count;
  };
  // One module and one type exist before the table runs, so those two counts start at 1. The loop
  // therefore compares with the count it took beforehand.
  TKvASRModule m = d.Modules().Add(u"M");
  TKvASRType t = d.Types().Add(u"uX.TT");
  const TCase cCases[] = {
      {"modules", [&](const String& k) { return d.Modules().Add(k).FElement; }, [&] { return d.Modules().Count(); }},
      {"events", [&](const String& k) { return m.GetEvents().Add(k).FElement; }, [&] { return m.GetEvents().Count(); }},
      {"types", [&](const String& k) { return d.Types().Add(k).FElement; }, [&] { return d.Types().Count(); }},
      {"properties", [&](const String& k) { return t.GetClassTypeInfo().GetProperties().Add(k).FElement; },
       [&] { return t.GetClassTypeInfo().GetProperties().Count(); }},
      {"fields", [&](const String& k) { return t.GetRecordType().GetFields().Add(k).FElement; },
       [&] { return t.GetRecordType().GetFields().Count(); }},
  };
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Name);
    const Integer LBefore = c.Count();
    // A key with a quote, a non-ASCII letter and a markup character. It would break a lookup that
    // pasted the key into a path expression.
    TKvASRElement a = c.Add(u"K\"\u00E9<");
    EXPECT_TRUE(Same(c.Add(u"K\"\u00E9<"), a));
    EXPECT_TRUE(Same(c.Add(u"k\"\u00E9<"), a)) << "ASCII letter case";
    EXPECT_EQ(c.Count(), LBefore + 1);
    // A different key must make a new element; with the three adds before it the container grows
    // by two in all.
    EXPECT_FALSE(Same(c.Add(u"K2"), a));
    EXPECT_EQ(c.Count(), LBefore + 2);
  }
  EXPECT_TRUE(t.GetClassTypeInfo().GetProperties().HasProperty(u"k2"));
  EXPECT_FALSE(t.GetClassTypeInfo().GetProperties().HasProperty(u"K3"));
  TKvASRType LFound;
  EXPECT_TRUE(d.Types().FindType(u"uX.TT", LFound));
  EXPECT_TRUE(Same(LFound.FElement, t.FElement));
  EXPECT_FALSE(d.Types().FindType(u"uX.TNone", LFound));
  // A failed search clears the view that was passed in, so the earlier match does not linger in
  // LFound.
  EXPECT_FALSE(LFound.FElement);
  // Adds write nothing into a node they find: the first spelling stays.
  EXPECT_NE(d.Xml().find("<module name=\"K&quot;\xC3\xA9&lt;\" />"), std::string::npos) << d.Xml();
}

// Large containers are looked up through an index: against a plain walk
// over random adds in any letter case, look-ups, renames through the views,
// and children added, inserted and removed through the DOM behind its back.
TEST_F(ASRDocTest, KeyedLookupsOfLargeContainersMatchAWalk) {
  TASRDoc& d = NewDoc();
  TASRDoc& LOther = NewDoc();
  // This view is held for the whole test while the DOM is changed underneath it, so anything an
  // index remembers has to notice those changes.
  TKvASRTypes ts = d.Types();
  TKvASRElement LTypes = ts.FElement;
  auto Key = [](uint32_t i, uint32_t c) {
    String k = u"uK.T\u00E9" + IntToStr(Integer(i));
    if (c & 1) k[1] = u'k';
    if (c & 2) k[3] = u't';
    return k;
  };
  // The DOM element itself, so the walk reads the children without going through the lookup it is
  // there to check.
  TKvDOMElement* const LContainer = KvDOMNodeOf<TKvDOMElement>(LTypes.get());
  // The reference answer: the first child in document order whose tag and name match in any letter
  // case. Duplicates do arise in this test, so "the first" is part of the rule.
  auto Walk = [&](const String& k) -> TKvDOMObject* {
    const String LFold = UpperCase(k);
    for (TKvDOMNode* n : LContainer->Children()) {
      if (n->NodeType() != ntElement || UpperCase(n->LocalName()) != u"TYPE") continue;
      if (TKvDOMAttribute* a = static_cast<TKvDOMElement*>(n)->FindAttribute(u"name", {soLocalName}))
        if (UpperCase(a->GetNodeValue()) == LFold) return n;
    }
    return nullptr;
  };
  uint32_t LRandom = 12345;
  // A linear congruential generator with a fixed seed; unsigned overflow simply wraps. The comma
  // operator discards the assignment's value and returns 16 bits from above the lowest eight,
  // which repeat with short periods.
  auto Next = [&] { return LRandom = LRandom * 1103515245u + 12345u, (LRandom >> 8) & 0xFFFF; };
  // Out of 100 draws about 45 add, 20 search, 10 rename, 10 remove, 7 insert, 4 append through the
  // DOM and 4 fill other containers. While the container is empty, draws from 65 to 91 fall
  // through the conditions and append instead.
  for (int step = 0; step < 2500; ++step) {
    const uint32_t LOp = Next() % 100;
    // Only 150 numbers over 2500 steps, so most keys come up many times, in differing letter case.
    const String k = Key(Next() % 150, Next());
    SCOPED_TRACE(step);
    if (LOp < 45) {
      // Taken before the add, since afterwards the walk can no longer tell an element that was
      // there from a new one.
      TKvDOMObject* LWas = Walk(k);
      TKvASRType t = ts.Add(k);
      if (LWas) {
        ASSERT_EQ(KvDOMObjectOf(t.FElement.get()), LWas);
      }
      // Holds for both outcomes: a new element must be the first match for its key, and an old one
      // must still be.
      ASSERT_EQ(Walk(k), KvDOMObjectOf(t.FElement.get()));
    } else if (LOp < 65) {
      TKvASRType t;
      const bool LFound = ts.FindType(k, t);
      ASSERT_EQ(LFound ? KvDOMObjectOf(t.FElement.get()) : nullptr, Walk(k));
    } else if (LOp < 75 && ts.Count() > 0) {
      ts.GetType(Integer(Next()) % ts.Count()).SetName(k);  // a view's rename
    } else if (LOp < 85 && ts.Count() > 0) {
      // Removes the child through the DOM. An index that still held the element would answer with
      // one that is no longer in the container.
      LTypes->RemoveChild(ts.GetType(Integer(Next()) % ts.Count()).FElement.get());
    } else if (LOp < 92 && ts.Count() > 0) {
      // An element put in front of an existing one may carry the same key, and it then becomes the
      // first match. It is already in the container when its name is set on the next line, so the
      // name arrives after the insertion.
      TKvASRElement e = LTypes->InsertElement(u"TYPE", rdpBefore, ts.GetType(Integer(Next()) % ts.Count()).FElement.get());
      e->SetAttrib(u"name", k);
    } else if (LOp < 96) {
      // An element appended through the DOM may repeat a key that exists; the earlier one must
      // then still be the answer.
      LTypes->AddElement(u"type")->SetAttrib(u"name", k);
    } else {
      // Other containers in between, more of them than the index keeps.
      for (int i = 0; i < 6; ++i) {
        TKvASRProperties ps = LOther.Types().Add(u"uO.T" + IntToStr(i)).GetClassTypeInfo().GetProperties();
        for (int j = 0; j < 40; ++j) ps.Add(u"P" + IntToStr(j));
        // The names repeat from one visit to the next, so later rounds find all 40 properties
        // again and the count stays the same.
        ASSERT_EQ(ps.Count(), 40);
      }
    }
  }
  EXPECT_GE(ts.Count(), 32) << "large enough for the index";
  // A key renamed through the DOM directly: the old key no longer finds it.
  TKvASRType t = ts.GetType(ts.Count() - 1);
  const String LOld = t.GetName();
  // Binds the view anew to the first element with this key, since the last one in the container
  // may be a duplicate of it.
  ts.FindType(LOld, t);
  t.FElement->SetAttrib(u"name", u"uK.TRenamed");
  // The lookup must not trust the position it has just learned: the element there now has another
  // name, so the add has to answer with a different one.
  EXPECT_FALSE(Same(ts.Add(LOld).FElement, t.FElement));
  d.Validate = false;  // the upper-case elements
}

TEST_F(ASRDocTest, UnkeyedAddsAndExceptions) {
  TASRDoc& d = NewDoc();
  TKvASRMethods ms = d.Modules().Add(u"M").GetMethods();
  TKvASRMethod a = ms.Add(u"F");
  TKvASRMethod b = ms.Add(u"F");
  // Methods may be overloaded, so the same name twice means two elements. Parameters below are
  // just as free of keys.
  EXPECT_FALSE(Same(a.FElement, b.FElement));
  EXPECT_EQ(ms.Count(), 2);
  TKvASRParameters ps = a.GetAllParameters();
  ps.Add(u"A");
  ps.Add(u"A");
  EXPECT_EQ(ps.Count(), 2);
  TKvASRExceptions es = a.GetExceptions();
  TKvASRException e = es.Add(u"404", u"first");
  // An exception is keyed by its code and, unlike the other keyed adds, a repeated add writes: the
  // first view reads the new description.
  EXPECT_TRUE(Same(es.Add(u"404", u"second").FElement, e.FElement));
  EXPECT_EQ(e.GetDescription(), u"second");
  es.Add(u"500", u"x & y");
  EXPECT_EQ(es.Count(), 2);
  EXPECT_EQ(es.GetException(1).GetCode(), u"500");
  EXPECT_EQ(es.GetException(1).GetDescription(), u"x & y");
  EXPECT_NE(d.Xml().find("<exceptions><exception code=\"404\">second</exception>"
                         "<exception code=\"500\">x &amp; y</exception></exceptions>"),
            std::string::npos)
      << d.Xml();
}

TEST_F(ASRDocTest, CountAndIndexSeeChildElementsOfAnyName) {
  TASRDoc& d = NewDoc();
  // The foreign element below would not pass the schema.
  d.Validate = false;  // a foreign element, on purpose
  TKvASRModules ms = d.Modules();
  EXPECT_EQ(ms.Count(), 0);
  EXPECT_EQ(ErrorOf([&] { ms.GetModule(0); }), "EListError: " + U8(Format(SListIndexError, {0})));
  ms.Add(u"A");
  ms.FElement->AddText(u"text");
  ms.FElement->AddComment(u"c");
  ms.FElement->AddElement(u"foreign");
  ms.Add(u"B");
  // Text and the comment are passed over, but an element of any name takes an index: A is 0,
  // foreign is 1 and B is 2.
  EXPECT_EQ(ms.Count(), 3);
  EXPECT_EQ(ms.GetModule(1).FElement->GetLocalName(), u"foreign");
  EXPECT_EQ(ms.GetModule(2).GetName(), u"B");
  std::vector<std::string> LSeen;
  for (TKvASRModule m : ms) LSeen.push_back(U8(m.FElement->GetLocalName()));
  EXPECT_EQ(LSeen, (std::vector<std::string>{"module", "foreign", "module"}));
  // The enumeration protocol itself, on a copy positioned before the first.
  TKvASRModules LEnum = ms.GetEnumerator();
  // The copy starts before the first element, so MoveNext has to be called before anything is
  // read.
  EXPECT_EQ(LEnum.FIndex, -1);
  Integer n = 0;
  while (LEnum.MoveNext()) ++n;
  EXPECT_EQ(n, 3);
  // Another call at the end still answers false and does not start again.
  EXPECT_FALSE(LEnum.MoveNext());
  // The enumerator is a copy, so walking it leaves the position of the original alone and loops
  // over one view do not disturb each other.
  EXPECT_EQ(ms.FIndex, -1);
  // An empty container enumerates nothing.
  for (TKvASREvent e : ms.GetModule(0).GetEvents()) ADD_FAILURE() << U8(e.GetName());
}

// The flags of A..E, and who each filter sees.
TEST_F(ASRDocTest, FilteredParameterViews) {
  TASRDoc& d = NewDoc();
  TKvASRMethod m = d.Method();
  TKvASRParameters all = m.GetAllParameters();
  // Chosen so that the filters overlap: C is both var and out, D has no flag, and G holds three
  // flags at once.
  const struct {
    const char16_t* Name;
    TParamFlags Flags;
  } cParams[] = {{u"A", {pfConst}}, {u"B", {pfOut}}, {u"C", {pfVar, pfOut}}, {u"D", {}}, {u"E", {pfResult}},
                 {u"G", {pfArray, pfAddress, pfReference}}};
  for (const auto& p : cParams) all.Add(p.Name).SetFlags(p.Flags);
  const struct {
    TParamFlag Flag;
    std::vector<std::string> Names;
  } cFilters[] = {{pfVar, {"C"}}, {pfConst, {"A"}}, {pfArray, {"G"}}, {pfAddress, {"G"}},
                  {pfReference, {"G"}}, {pfOut, {"B", "C"}}, {pfResult, {"E"}}};
  for (const auto& f : cFilters) {
    SCOPED_TRACE(U8(GetEnumName(TypeInfo<TParamFlag>(), f.Flag)));
    // The filter acts on Count and GetParameter. Indexes run over the matching parameters only:
    // for pfOut, B is 0 and C is 1.
    TKvASRParameters v = m.GetParameters(f.Flag);
    ASSERT_EQ(v.Count(), Integer(f.Names.size()));
    for (size_t i = 0; i < f.Names.size(); ++i) EXPECT_EQ(U8(v.GetParameter(Integer(i)).GetName()), f.Names[i]);
    // The first index behind the filtered list raises, although the container holds more
    // parameters than that.
    EXPECT_EQ(ErrorOf([&] { v.GetParameter(v.Count()); }),
              "EListError: " + U8(Format(SListIndexError, {v.Count()})));
    // for-in visits every parameter, whatever the filter.
    std::string LAll;
    for (TKvASRParameter p : v) LAll += U8(p.GetName());
    EXPECT_EQ(LAll, "ABCDEG");
  }
  // Input: no flags or a by-reference kind; output: out or result.
  EXPECT_EQ(all.InputCount(), 4);  // A, C, D, G
  EXPECT_EQ(all.OutputCount(), 3);  // B, C, E
  EXPECT_EQ(m.GetParameters(pfOut).InputCount(), 1);  // C
  // The view for pfOut holds B and C. Both are outputs, while only C, being var as well, counts as
  // an input above.
  EXPECT_EQ(m.GetParameters(pfOut).OutputCount(), 2);
  EXPECT_EQ(m.GetParameters(pfConst).OutputCount(), 0);
  EXPECT_EQ(ErrorOf([&] { m.GetParameters(static_cast<TParamFlag>(7)); }), "Exception: Invalid Flag");
  // Both numbers lie outside the seven flags. The error comes from asking for the view, before
  // anything is counted or read.
  EXPECT_EQ(ErrorOf([&] { m.GetParameters(static_cast<TParamFlag>(255)); }), "Exception: Invalid Flag");
}

TEST_F(ASRDocTest, ParametersByName) {
  TASRDoc& d = NewDoc();
  TKvASRParameters ps = d.Method().GetAllParameters();
  ps.Add(u"First");
  // The quote and the bracket would end a path predicate early if the name were pasted into one.
  ps.Add(u"Na\"me]");
  TKvASRParameter p;
  EXPECT_TRUE(ps.FindParameter(u"FIRST", p));
  // The search ignores letter case, and the view shows the name as it was first written.
  EXPECT_EQ(p.GetName(), u"First");
  EXPECT_TRUE(ps.FindParameter(u"Na\"me]", p)) << "a key is compared as text, never part of a path";
  EXPECT_TRUE(Same(ps.ParameterByName(u"na\"ME]").FElement, p.FElement));
  EXPECT_FALSE(ps.FindParameter(u"Other", p));
  // A failed search unbinds the view, which held the second parameter until then.
  EXPECT_FALSE(p.FElement);
  EXPECT_EQ(ErrorOf([&] { ps.ParameterByName(u"Other"); }),
            "EKvDomNotFound: There is no node for the given path \"parameter[@name=\"Other\"]\"!");
  // Neither lookup adds anything.
  EXPECT_EQ(ps.Count(), 2);
}

// ---------------------------------------------------------------------------
// Defaults and flags

TEST_F(ASRDocTest, DefaultValues) {
  TASRDoc& d = NewDoc();
  TKvASRParameters ps = d.Method().GetAllParameters();
  TKvASRParameter none = ps.Add(u"None");
  // Null is written as the nil marker, and that marker is what says "no default".
  none.SetDefaultValue(Variant::Null());
  EXPECT_FALSE(none.GetHasDefaultValue());
  EXPECT_TRUE(none.GetDefaultValue().IsNull());
  // No "default" child at all: the read creates one, and it counts as a default.
  TKvASRParameter bare = ps.Add(u"Bare");
  EXPECT_TRUE(bare.GetHasDefaultValue());
  EXPECT_TRUE(bare.GetDefaultValue().IsNull());
  // An empty default of a structure type is no default value.
  TKvASRParameter rec = ps.Add(u"Rec");
  // The type has to be there for the reads below: it decides whether an empty default text means a
  // value or nothing.
  rec.SetType(TKvTypes::GetTypeInfo<TPoint>());
  ASSERT_EQ(TKvTypes::GetTypeInfo<TPoint>()->MainTypeKind(), mtkStructure);
  rec.SetDefaultValue(Variant(String()));
  // The two answers differ on purpose: a default element without the marker exists, but its empty
  // text reads as Null for a structure.
  EXPECT_TRUE(rec.GetHasDefaultValue());
  EXPECT_TRUE(rec.GetDefaultValue().IsNull());
  // The same empty text of a string parameter is its default.
  TKvASRParameter str = ps.Add(u"Str");
  str.SetType(TKvTypes::GetTypeInfo<String>());
  str.SetDefaultValue(Variant(String()));
  // For a string the empty text is a real value, so the result is a string Variant and not Null.
  EXPECT_EQ(str.GetDefaultValue().VarType(), varUString);
  const struct {
    Variant Value;
    TVarType Type;
  } cValues[] = {{Variant(Integer(42)), varInteger}, {Variant(2.5), varDouble}, {Variant(false), varBoolean},
                 {Variant(String(u"\U0001F600")), varUString}};
  for (const auto& c : cValues) {
    // All values go to the same parameter, so each write must replace the text and the type marker
    // of the one before. Otherwise the 42 would still be typed as a string.
    str.SetDefaultValue(c.Value);
    EXPECT_TRUE(str.GetHasDefaultValue());
    const Variant v = str.GetDefaultValue();
    EXPECT_EQ(v.VarType(), c.Type);
    EXPECT_TRUE(v == c.Value) << U8(v.AsString());
  }
  // xsi:nil="1" is the null marker too.
  TKvASRElement LDefault = str.FElement->ElementByName(u"default", {});
  LDefault->SetAttrib(u"xsi:nil", u"1");
  // The content is emptied along with the marker, since an element marked nil may not have any
  // under the schema rules.
  LDefault->SetNodeValue(u"");
  EXPECT_FALSE(str.GetHasDefaultValue());
}

TEST_F(ASRDocTest, FlagsWrittenInOrderAndReadBack) {
  TASRDoc& d = NewDoc();
  TKvASRParameter p = d.Parameter();
  // From no flag to all seven on one parameter. Every set must fully replace the one before: after
  // {pfVar}, the set {pfOut, pfResult} has to turn var off.
  const TParamFlags cSets[] = {{}, {pfVar}, {pfOut, pfResult}, {pfVar, pfConst, pfArray, pfAddress, pfReference, pfOut, pfResult}};
  for (const TParamFlags& s : cSets) {
    p.SetFlags(s);
    EXPECT_TRUE(p.GetFlags() == s);
  }
  std::string LOrder;
  TKvASRElement LFlags = p.FElement->ElementByName(u"flags", {});
  for (TKvASRElement e = LFlags->FirstElement(); e; e = e->NextElement()) LOrder += U8(e->GetLocalName()) + " ";
  // Seven names after four writes: setting the flags again reuses the elements instead of
  // appending more.
  EXPECT_EQ(LOrder, "var const array address reference out result ");
}

// ---------------------------------------------------------------------------
// Invocation settings and attributes

TEST_F(ASRDocTest, InvocationSettings) {
  TASRDoc& d = NewDoc();
  TKvASRMethods ms = d.Modules().Add(u"M").GetMethods();
  TKvASRMethod plain = ms.Add(u"Plain");
  // Without an attribute a method answers the defaults: all three kinds, authenticated access and
  // no session.
  EXPECT_TRUE(plain.GetInvokableBy() == (TKvInvokableMethodTypes{invSOAP, invJSON, invREST}));
  EXPECT_EQ(plain.GetAccess(), invAuthenticated);
  EXPECT_FALSE(plain.GetSessionRequired());
  EXPECT_EQ(d.Xml().find("attributes"), std::string::npos) << "the settings' reads create nothing";

  const struct {
    TKvInvokableMethodTypes By;
    TKvInvokableMethodAccess Access;
    // The middle case matters most: an empty set of kinds is a setting of its own and must not
    // read back as the default of all three.
    bool Session;
  } cCases[] = {{{invJSON}, invAnonymous, true}, {{}, invAuthenticated, false}, {{invSOAP, invREST}, invAnonymous, false}};
  for (const auto& c : cCases) {
    // Methods are not keyed, so each round gets a new one and starts without attributes.
    TKvASRMethod m = ms.Add(u"Set");
    // Owns the two attributes and frees them at the end of the round; the document keeps only what
    // was written from them.
    TObjectList<TObject> LOwned;
    auto* LDoc = New<KvDocumentation>(u"Summary", u"s");
    auto* LAttr = New<KvInvokableMethod>(c.By, c.Access, c.Session);
    LOwned.Add(LDoc);
    LOwned.Add(LAttr);
    m.GetAttributes().AddAttribute(LDoc);
    m.GetAttributes().AddAttribute(LAttr);
    // Documentation goes into descriptions and summaries elsewhere, so only the invocation
    // settings appear as an attribute element.
    EXPECT_EQ(m.GetAttributes().GetAttributes()->Count(), 1) << "documentation adds nothing";
    EXPECT_TRUE(m.GetInvokableBy() == c.By);
    EXPECT_EQ(m.GetAccess(), c.Access);
    EXPECT_EQ(m.GetSessionRequired(), c.Session);
    std::string LOrder;
    for (TKvASRElement e = m.GetAttributes().GetAttributes()->GetElement(0)->FirstElement(); e; e = e->NextElement())
      LOrder += U8(e->GetLocalName()) + " ";
    EXPECT_EQ(LOrder, "invokableBy access sessionRequired ");
  }
  TKvASRMethod r = ms.Add(u"Result");
  r.SetReturnType(nullptr);
  EXPECT_EQ(r.GetReturnType(), nullptr);
  EXPECT_NE(d.Xml().find("<returnType xsi:nil=\"true\"></returnType>"), std::string::npos) << d.Xml();
}

TEST_F(ASRDocTest, OtherAttributesAreSerialized) {
  TASRDoc& d = NewDoc();
  TKvASREvent e = d.Modules().Add(u"M").GetEvents().Add(u"OnChange");
  auto* LNote = New<KvASRTest::TNoteAttribute>();
  LNote->FText = u"a < b \u00FC";
  e.GetAttributes().AddAttribute(LNote);
  // Freed right after the add. The reads below succeed only if the attribute was written into the
  // document during AddAttribute.
  LNote->Free();
  TIntf<IKvDOMElementList> LAttrs = e.GetAttributes().GetAttributes();
  ASSERT_EQ(LAttrs->Count(), 1);
  TKvASRElement a = LAttrs->GetElement(0);
  // The element carries the class name, and its first child is the object as the serializer wrote
  // it.
  EXPECT_EQ(a->GetAttrib(u"name"), u"TNoteAttribute");
  TKvASRElement LObject = a->FirstElement();
  ASSERT_TRUE(LObject);
  TKvASRElement LText = LObject->SelectSingleElement(u"Text", {soLocalName, soCaseInsensitive});
  ASSERT_TRUE(LText) << U8(a->GetXML());
  EXPECT_EQ(LText->GetText(), u"a < b \u00FC");
}

// ---------------------------------------------------------------------------
// Types

TEST_F(ASRDocTest, EnumerationNames) {
  TASRDoc& d = NewDoc();
  TKvASREnumType e = d.Type().GetEnumTypeInfo();
  TKvASREnumName a = e.AddName(u"A", 1);
  // The value is the key: a second name for 1 finds the first entry and leaves its name A in
  // place.
  EXPECT_TRUE(Same(e.AddName(u"B", 1).FElement, a.FElement));
  e.AddName(u"C", -3);
  std::vector<TKvASREnumName> LNames = e.GetNames();
  ASSERT_EQ(LNames.size(), 2u);
  EXPECT_EQ(LNames[0].GetName(), u"A");
  EXPECT_EQ(LNames[0].GetValue(), 1);
  EXPECT_EQ(LNames[1].GetValue(), -3);
  // SetNames clears first; its items may be the very names it replaces.
  e.SetNames({LNames[1], LNames[0]});
  // The order follows the list passed in, C before A, even though both came from elements that the
  // call had just removed.
  LNames = e.GetNames();
  ASSERT_EQ(LNames.size(), 2u);
  EXPECT_EQ(LNames[0].GetName(), u"C");
  EXPECT_EQ(LNames[1].GetName(), u"A");
  TKvASREnumType other = d.Types().Add(u"uX.TOther").GetEnumTypeInfo();
  TKvASREnumName x = other.AddName(u"X", 5);
  // Both names come from another type and share the value 5, so the second add already answered X
  // and the list holds the same element twice. After copying, one entry is left.
  e.SetNames({x, other.AddName(u"Y", 5)});
  ASSERT_EQ(e.GetNames().size(), 1u);
  EXPECT_EQ(e.GetNames()[0].GetName(), u"X");
  e.SetNames({});
  EXPECT_TRUE(e.GetNames().empty());
  // Values: empty reads 0, anything but an integer the conversion error.
  x.FElement->SetAttrib(u"value", u"");
  // The view x belongs to the other type, so clearing the names of e above has not touched it.
  EXPECT_EQ(x.GetValue(), 0);
  x.FElement->SetAttrib(u"value", u"1x");
  EXPECT_NE(ErrorOf([&] { x.GetValue(); }), "no error");
  x.SetValue(7);
  EXPECT_EQ(x.GetValue(), 7);
}

TEST_F(ASRDocTest, SchemaNamesAndModules) {
  TASRDoc& d = NewDoc();
  TKvASRType t = d.Type();
  TKvASRSchemaName a = t.AddSchemaName(u"TT", xsdComplexType);
  // The name is the key, in any letter case. The call finds the first entry and does not apply
  // xsdInt to it, as the next check shows.
  EXPECT_TRUE(Same(t.AddSchemaName(u"tt", xsdInt).FElement, a.FElement));
  EXPECT_EQ(a.GetSchemaType(), xsdComplexType);
  t.AddSchemaName(u"T2", xsdString);
  std::vector<TKvASRSchemaName> LNames = t.GetSchemaNames();
  ASSERT_EQ(LNames.size(), 2u);
  // The entry passed in belongs to the very list that is being replaced, so its name and type must
  // survive the clearing.
  t.SetSchemaNames({LNames[1]});
  LNames = t.GetSchemaNames();
  ASSERT_EQ(LNames.size(), 1u);
  EXPECT_EQ(LNames[0].GetName(), u"T2");
  EXPECT_EQ(LNames[0].GetSchemaType(), xsdString);
  // Every schema data type round-trips by its identifier.
  const char* const cIds[] = {"xsdComplexType", "xsdArrayOfSimpleType", "xsdArrayOfComplexType", "xsdByte",
                              "xsdShort", "xsdInt", "xsdLong", "xsdUnsignedByte", "xsdUnsignedShort",
                              "xsdUnsignedInt", "xsdUnsignedLong", "xsdFloat", "xsdDouble", "xsdDecimal",
                              "xsdString", "xsdBase64Binary", "xsdHexBinary", "xsdBoolean", "xsdDate", "xsdTime",
                              "xsdDateTime", "xsdDuration"};
  // The ordinals index the table of identifiers directly, so an identifier added to the
  // enumeration needs its place in the table in the same order.
  for (Integer i = 0; i <= Integer(xsdDuration); ++i) {
    const auto v = static_cast<TKvSchemaDataType>(i);
    TKvASRSchemaName n = t.AddSchemaName(u"N" + IntToStr(i), v);
    EXPECT_EQ(U8(n.FElement->GetAttrib(u"schemaType")), cIds[i]);
    EXPECT_EQ(n.GetSchemaType(), v);
    // Moves to another type and back, so that the setter is seen to write; setting the value that
    // is already there would prove nothing.
    n.SetSchemaType(xsdString);
    n.SetSchemaType(v);
    EXPECT_EQ(n.GetSchemaType(), v);
  }
  TKvASRSchemaName bad = t.AddSchemaName(u"Bad", xsdInt);
  bad.FElement->SetAttrib(u"schemaType", u"xsdNoSuch");
  // Only the start of the message is compared, since more text may follow the exclamation mark.
  EXPECT_EQ(ErrorOf([&] { bad.GetSchemaType(); }).rfind("Exception: Failed to set propertyvalue xsdNoSuch!", 0), 0u);
  // Puts back a known identifier, as the schema check at the end of the test would reject the
  // other one.
  bad.SetSchemaType(xsdInt);

  t.AddModule(u"M1");
  t.AddModule(u"M1");
  t.AddModule(u"M2");
  // Naming a module twice leaves a single entry.
  EXPECT_EQ(t.GetModules(), (std::vector<String>{u"M1", u"M2"}));
}

TEST_F(ASRDocTest, ArrayDimensions) {
  TASRDoc& d = NewDoc();
  TKvTypeInfo* const LInt = TKvTypes::GetTypeInfo<Integer>();
  TKvASRArrayType a = d.Type().GetArrayType();
  EXPECT_EQ(a.DimensionCount(), 0);
  // Writing index 2 of an empty array fills the gap: dimensions 0 and 1 are created with the nil
  // marker, and the count becomes 3.
  a.SetDimensionType(2, LInt);
  EXPECT_EQ(a.DimensionCount(), 3);
  EXPECT_EQ(a.GetDimensionType(0), nullptr);
  EXPECT_EQ(a.GetDimensionType(1), nullptr);
  EXPECT_EQ(a.GetDimensionType(2), LInt);
  EXPECT_EQ(d.Xml(), cHead +
                         Type("<dimensions>"
                              "<dimension index=\"0\"><type xsi:nil=\"true\"></type></dimension>"
                              "<dimension index=\"1\"><type xsi:nil=\"true\"></type></dimension>"
                              "<dimension index=\"2\"><type xsi:type=\"xsd:string\">System.Integer</type></dimension>"
                              "</dimensions>") +
                         "</API>");
  a.SetDimensionType(0, LInt);
  // A nil type clears the dimension but does not remove it, so the count below stays at 3.
  a.SetDimensionType(2, nullptr);
  EXPECT_EQ(a.GetDimensionType(0), LInt);
  EXPECT_EQ(a.GetDimensionType(2), nullptr);
  EXPECT_EQ(a.DimensionCount(), 3);
  EXPECT_EQ(ErrorOf([&] { a.GetDimensionType(3); }), "EListError: " + U8(Format(SListIndexError, {3})));
  // An index below zero is refused on writing, while one beyond the end would extend the array.
  EXPECT_EQ(ErrorOf([&] { a.SetDimensionType(-1, LInt); }), "EListError: " + U8(Format(SListIndexError, {-1})));
  a.SetTotalElementCount(12);
  a.SetElementType(LInt);
  EXPECT_EQ(a.GetTotalElementCount(), 12);
  EXPECT_EQ(a.GetElementType(), LInt);
}

TEST_F(ASRDocTest, KindViewsAndTypeReferences) {
  TASRDoc& d = NewDoc();
  TKvTypeInfo* const LInt = TKvTypes::GetTypeInfo<Integer>();
  TKvTypeInfo* const LObj = TKvTypes::GetTypeInfo(TObject::StaticClass());
  TKvASRType t = d.Type();
  // A fresh type has no underlying type: the read creates the child and raises.
  TKvASREnumType e = t.GetEnumTypeInfo();
  EXPECT_EQ(ErrorOf([&] { e.GetUnderlyingType(); }), "Exception: " + U8(SKvFindQTypeNoName));
  // The failed read has left the empty child in the document; SetUnderlyingType in the table below
  // fills it.
  EXPECT_NE(d.Xml().find("<underlyingType />"), std::string::npos);
  t.SetKind(tkClass);
  t.SetUnitName(u"uX");
  t.SetQualifiedName(u"System.Integer");
  EXPECT_EQ(t.GetKind(), tkClass);
  EXPECT_EQ(t.GetUnitName(), u"uX");
  // The type is looked up by its qualified name, not by the key uX.TT under which the entry was
  // added.
  EXPECT_EQ(t.GetTypeInfo(), LInt);
  t.SetQualifiedName(u"uNo.TSuch");
  EXPECT_EQ(ErrorOf([&] { t.GetTypeInfo(); }), "Exception: " + U8(Format(SKvFindQTypeFailed, {u"uNo.TSuch"})));
  // Every type-reference setter takes nil as the null marker.
  struct TRef {
    const char* Name;
    std::function<void(TKvTypeInfo*)> Set;
    std::function<TKvTypeInfo*()> Get;
  };
  // All the kind views in this test share one type element, so each must write to children of its
  // own or to ones that the others may also set.
  TKvASRProperty p = t.GetClassTypeInfo().GetProperties().Add(u"P");
  TKvASRField f = t.GetRecordType().GetFields().Add(u"F");
  const TRef cRefs[] = {
      {"underlyingType", [&](TKvTypeInfo* v) { e.SetUnderlyingType(v); }, [&] { return e.GetUnderlyingType(); }},
      {"set elementType", [&](TKvTypeInfo* v) { t.GetSetTypeInfo().SetElementType(v); },
       [&] { return t.GetSetTypeInfo().GetElementType(); }},
      {"dyn elementType", [&](TKvTypeInfo* v) { t.GetDynArrayType().SetElementType(v); },
       [&] { return t.GetDynArrayType().GetElementType(); }},
      {"baseType", [&](TKvTypeInfo* v) { t.GetClassTypeInfo().SetBaseType(v); },
       [&] { return t.GetClassTypeInfo().GetBaseType(); }},
      {"metaclassType", [&](TKvTypeInfo* v) { t.GetClassTypeInfo().SetMetaClassType(v); },
       [&] { return t.GetClassTypeInfo().GetMetaClassType(); }},
      {"property type", [&](TKvTypeInfo* v) { p.SetType(v); }, [&] { return p.GetType(); }},
      {"property parent", [&](TKvTypeInfo* v) { p.SetParent(v); }, [&] { return p.GetParent(); }},
      {"field type", [&](TKvTypeInfo* v) { f.SetFieldType(v); }, [&] { return f.GetFieldType(); }},
  };
  for (const TRef& r : cRefs) {
    SCOPED_TRACE(r.Name);
    // A type, then nil, then another type: the marker must appear on the second write and be gone
    // again on the third, or the last read would still answer nil.
    r.Set(LObj);
    EXPECT_EQ(r.Get(), LObj);
    r.Set(nullptr);
    EXPECT_EQ(r.Get(), nullptr);
    r.Set(LInt);
    EXPECT_EQ(r.Get(), LInt);
  }
  t.GetSetTypeInfo().SetByteOffSet(3);
  EXPECT_EQ(t.GetSetTypeInfo().GetByteOffSet(), 3);
  t.GetClassTypeInfo().SetDeclaringUnitName(u"uDecl");
  EXPECT_EQ(t.GetClassTypeInfo().GetDeclaringUnitName(), u"uDecl");
  f.SetOffset(16);
  EXPECT_EQ(f.GetOffset(), 16);
  p.SetIsReadable(false);
  EXPECT_FALSE(p.GetIsReadable());
  t.GetDynArrayType().SetElementSize(8);
  t.GetDynArrayType().SetDeclaringUnitName(u"uDyn");
  EXPECT_EQ(t.GetDynArrayType().GetElementSize(), 8);
  e.SetOrdType(otUQWord);
  e.SetMaxValue(2147483647);
  EXPECT_EQ(e.GetOrdType(), otUQWord);
  EXPECT_EQ(e.GetMaxValue(), 2147483647);
  TKvASRMethod m = d.Method();
  m.SetMethodKind(mkClassFunction);
  m.SetDispatchKind(dkInterface);
  // Enumerations are stored by identifier, so these reads check the way back from the text to the
  // value.
  EXPECT_EQ(m.GetMethodKind(), mkClassFunction);
  EXPECT_EQ(m.GetDispatchKind(), dkInterface);
}

// ---------------------------------------------------------------------------
// Lifetime and threads

TEST_F(ASRDocTest, ViewsOutliveTheirDocument) {
  TKvASRParameter p;
  TKvASREnumName LOldName;
  {
    // A local document, not one from NewDoc, because it has to go away while the views live on.
    // TearDown therefore does not validate it.
    TASRDoc d;
    p = d.Parameter();
    TKvASREnumType e = d.Type().GetEnumTypeInfo();
    LOldName = e.AddName(u"Gone", 1);
    e.SetNames({});  // detaches the element the view holds
  }
  // The view's own reference must keep the element and its document usable: this write creates new
  // children after the last document variable is gone.
  p.SetDescription(u"still here");
  EXPECT_EQ(p.GetDescription(), u"still here");
  p.SetType(TKvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(p.GetType(), TKvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(LOldName.GetName(), u"Gone");
  // The element was detached by SetNames before the document went away, and it can still be
  // written through the view.
  LOldName.SetValue(2);
  // An empty view raises instead of touching anything.
  EXPECT_EQ(ErrorOf([] { TKvASRModule().GetName(); }),
            "EKvDomException: The description view is not bound to an element!");
}

TEST(ASRDocThreads, DocumentsBuiltOnSeveralThreads) {
  std::vector<std::thread> LThreads;
  // The threads only count their failures, and the main thread checks the sum once all are joined.
  std::atomic<int> LFailures{0};
  for (int k = 0; k < 4; ++k)
    LThreads.emplace_back([&, k] {
      try {
        // Each thread has its own document, so what they share is the type registry behind the
        // reference reads and the library's own state.
        TASRDoc d;
        TKvASRTypes ts = d.Types();
        for (int i = 0; i < 200; ++i) {
          // 200 rounds over 50 names: each type is created once and found three more times, which
          // is why the count must end at 50.
          TKvASRType t = ts.Add(u"uT" + IntToStr(k) + u".T" + IntToStr(i % 50));
          t.AddModule(u"M");
          t.GetArrayType().SetElementType(TKvTypes::GetTypeInfo<String>());
          if (t.GetArrayType().GetElementType() != TKvTypes::GetTypeInfo<String>()) ++LFailures;
        }
        if (ts.Count() != 50) ++LFailures;
      } catch (...) {
        // An exception that left the thread function would end the whole process through
        // std::terminate, so it is turned into a counted failure.
        ++LFailures;
      }
    });
  for (std::thread& t : LThreads) t.join();
  EXPECT_EQ(LFailures.load(), 0);
}

}  // namespace
