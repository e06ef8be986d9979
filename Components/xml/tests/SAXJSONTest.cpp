// JSON read as SAX events, the SAX component and JSON loaded into the DOM.
#include <gtest/gtest.h>

#include <memory>

#include "JSONTestTools.h"
#include "uKvSAX.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Records the component's events.
struct TSAXLog {
  // The entries are joined with single blanks, so a whole parse can be compared as one string. The
  // counters hold the callbacks that put nothing into this text.
  String Log;
  int Starts = 0, Finishes = 0, Prologs = 0, Fatals = 0;
  // The callbacks capture this, so the log has to stay alive and in place for as long as a parse
  // on p can fire them.
  void Attach(TKvSAXParser* p) {
    p->OnStart = [this](TObject*) { ++Starts; };
    p->OnFinished = [this](TObject*) { ++Finishes; };
    p->OnEndProlog = [this](TObject*) { ++Prologs; };
    p->OnFatalError = [this](IKvSAXLocator*, const KvXMLString&) { ++Fatals; };
    p->OnStartDocument = [this](TObject*) { Add(u"SD"); };
    p->OnEndDocument = [this](TObject*) { Add(u"ED"); };
    p->OnStartElement = [this](TObject*, const KvXMLString& U, const KvXMLString& L, const KvXMLString& Q,
                               IKvSAXAttributes* A) {
      String s = u"<" + Q;
      // The documents run through this log use no namespace, so the URI must be empty and the
      // local name must equal the qualified one.
      EXPECT_EQ(U, String());
      EXPECT_EQ(L, Q);
      // The attributes form a linked list that ends at a null Next. Walking it keeps their order,
      // and the namespace declarations on a JSON root appear in it like other attributes.
      for (PKvSAXXMAttribute a = A->FirstAttribute(); a; a = a->Next) s += u" " + a->QName + u"=" + a->Value;
      Add(s + u">");
    };
    p->OnCharacters = [this](TObject*, const KvXMLString& T) { Add(u"'" + T + u"'"); };
    p->OnEndElement = [this](TObject*, const KvXMLString&, const KvXMLString&, const KvXMLString& Q) {
      Add(u"</" + Q + u">");
    };
  }
  // The blank goes in front of every entry but the first, so "SD" followed by "ED" gives "SD ED"
  // without a blank at either end.
  void Add(const String& s) {
    if (!Log.empty()) Log += u' ';
    Log += s;
  }
};

// Returns the events seen up to the end or up to the failure. AError is written on a failure and
// otherwise left as the caller passed it.
String Events(const String& AText, String* AError = nullptr) {
  std::unique_ptr<TKvSAXParser, TFree> p(TKvSAXParser::Create(nullptr));
  TSAXLog log;
  log.Attach(p.get());
  try {
    p->Parse(AText, String());
  } catch (const Exception& E) {
    if (AError) *AError = E.Message();
  }
  return log.Log;
}

// Completes a root start tag in the log: appended to "<object" or "<array" it adds the two
// declarations and the closing bracket, which is why it starts with a blank.
constexpr char16_t cRoot[] =
    u" xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance xmlns:xsd=http://www.w3.org/2001/XMLSchema>";

// A member holding an array becomes a wrapper named after it plus "Array", with the items under
// the plain name: "b": [1] gives bArray around b. A root array has no member name, so "array"
// serves for both. Characters not allowed in a name turn into underscores one by one, so the
// backslash and the quote in a\"b give a__b. A string's escapes stay as written, while & and < are
// escaped for XML.
TEST(SAXJSON, Events) {
  const String root = String(cRoot);
  struct {
    const char16_t* Text;
    String Events;
  } cases[] = {
      {u"{\"a\": {\"b\": [1, \"x\", null]}, \"c\": true}",
       u"SD <object" + root +
           u" <a> <bArray> <b xsd:type=decimal> '1' </b> <b xsd:type=string> 'x' </b> <b xsi:nil=true> 'null' "
           u"</b> </bArray> </a> <c xsd:type=boolean> 'true' </c> </object> ED"},
      {u"[1, 2]", u"SD <array" + root + u" <array xsd:type=decimal> '1' </array> <array xsd:type=decimal> '2' </array> "
                                        u"</array> ED"},
      {u"{\"m\": [[1]]}", u"SD <object" + root + u" <mArray> <mArray> <m xsd:type=decimal> '1' </m> </mArray> "
                                                 u"</mArray> </object> ED"},
      {u"{\"1st\": 0, \"k:v\": 0, \"\": 0, \"a b\": 0, \"a\\\"b\": \"x\\ny&<\"}",
       u"SD <object" + root +
           u" <_1st xsd:type=decimal> '0' </_1st> <k_v xsd:type=decimal> '0' </k_v> <_ xsd:type=decimal> '0' </_> "
           u"<a_b xsd:type=decimal> '0' </a_b> <a__b xsd:type=string> 'x\\ny&amp;&lt;' </a__b> </object> ED"},
      {u"{}", u"SD <object" + root + u" </object> ED"},
      {u"[1,]", u"SD <array" + root + u" <array xsd:type=decimal> '1' </array> </array> ED"},
  };
  for (auto& c : cases) EXPECT_EQ(Events(c.Text), c.Events) << ToUTF8(c.Text);
}

// An empty expected text in a message means that nothing more may come, or that a document may not
// begin this way: a bare string is refused as a root just as a function call is. Input that stops
// inside an array is reported as an end of file instead.
TEST(SAXJSON, Failures) {
  struct {
    const char16_t* Text;
    const char16_t* Error;
  } cases[] = {
      {u"{\"a\": tru}", u"The document is not wellformed!\r\n\"e\" expected, but \"}\" found!"},
      {u"{\"a\": 1} x", u"The document is not wellformed!\r\n\"\" expected, but \"x\" found!"},
      {u"{\"a\": 1}x", u"The document is not wellformed!\r\n\"\" expected, but \"x\" found!"},
      {u"callback({})", u"The document is not wellformed!\r\n\"\" expected, but \"c\" found!"},
      {u"\"abc\"", u"The document is not wellformed!\r\n\"\" expected, but \"\"\" found!"},
      {u"[1", u"Unexpected EOF"},
  };
  for (auto& c : cases) {
    String err;
    // The events before the failure are dropped here; the message alone is compared.
    Events(c.Text, &err);
    EXPECT_EQ(err, String(c.Error)) << ToUTF8(c.Text);
  }
}

TEST(SAXParser, PicksTheReaderAndFiresStartAndFinishOnce) {
  std::unique_ptr<TKvSAXParser, TFree> p(TKvSAXParser::Create(nullptr));
  TSAXLog log;
  log.Attach(p.get());
  p->Parse(u"  \r\n<a/>", String());
  EXPECT_EQ(log.Log, u"SD <a> </a> ED");
  // The same component now gets JSON. The log still holds the XML events, so the checks that
  // follow search it instead of comparing the whole text.
  p->Parse(u"{\"a\":1}", String());
  EXPECT_NE(log.Log.find(u"<object"), String::npos);
  EXPECT_NE(log.Log.find(u"<a xsd:type=decimal> '1' </a>"), String::npos);
  EXPECT_EQ(log.Starts, 2);
  EXPECT_EQ(log.Finishes, 2);
  EXPECT_EQ(log.Prologs, 0);
  // A failure reaches OnFatalError and the caller; OnFinished is not fired.
  EXPECT_THROW(p->Parse(u"[1 2]", String()), EKvJSONParseError);
  EXPECT_EQ(log.Fatals, 1);
  EXPECT_EQ(log.Finishes, 2);
  // A byte-order mark left in a stream goes to the JSON-fed reader.
  std::string b = "\xEF\xBB\xBF[1]";
  // The failed parse of [1 2] may have logged the same array element, so the log is emptied to
  // make sure a match comes from the parse below.
  log.Log.clear();
  p->ParseBuffer(b.data(), static_cast<Cardinal>(b.size()), 65001, String());
  EXPECT_NE(log.Log.find(u"<array xsd:type=decimal> '1' </array>"), String::npos);
}

TEST(SAXJSON, CreateFromJSONBuildsTheTree) {
  std::unique_ptr<TKvDOMDocument, TFree> d(
      TKvDOMDocument::CreateFromJSON(u"{\"a\": {\"b\": [1, \"x\", null]}, \"c\": true}"));
  // The tree mirrors the first row of the event test: the same JSON gives the same names, wrapper
  // and type attributes, here written out as XML.
  TKvDOMElement* root = d->DocumentElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->NodeName(), u"object");
  EXPECT_EQ(root->XML(),
            u"<object xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            u"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><a><bArray><b xsd:type=\"decimal\">1</b>"
            u"<b xsd:type=\"string\">x</b><b xsi:nil=\"true\">null</b></bArray></a>"
            u"<c xsd:type=\"boolean\">true</c></object>");
}

// An empty string stays a string: its element keeps an empty text, so the
// document written as JSON gives "" where null would lose the type.
TEST(SAXJSON, EmptyStringsStayStrings) {
  std::unique_ptr<TKvDOMDocument, TFree> d(TKvDOMDocument::CreateFromJSON(u"{\"a\": \"\", \"b\": [\"\", null]}"));
  // The root element's name becomes the outer member and the bArray wrapper stays an object of its
  // own, with the repeated b elements gathered into one array inside it. The xsi:nil element comes
  // back as null and the empty string as "".
  EXPECT_EQ(d->AsFormattedJSON(),
            u"{\r\n  \"object\": {\r\n    \"a\": \"\",\r\n    \"bArray\": {\r\n      \"b\": [\r\n        \"\",\r\n"
            u"        null\r\n      ]\r\n    }\r\n  }\r\n}");
}

}  // namespace
