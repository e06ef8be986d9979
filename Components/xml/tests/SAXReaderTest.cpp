// The XML reader: event sequences, error codes and messages, encodings and
// the locator.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include "XMLDeclarationCases.h"
#include "uKvSAX.h"
#include "uKvClasses_StringStream.h"

using namespace Korvane;

namespace {

std::string Narrow(const String& AText) {
  std::string r;
  for (Char c : AText) {
    if (c == u'\r')
      r += "\\r";
    else if (c == u'\n')
      r += "\\n";
    else if (c < 0x80)
      r += static_cast<char>(c);
    else {
      // One escape takes six characters and a terminator, which fits with room to spare.
      char b[12];
      std::snprintf(b, sizeof b, "\\u%04X", unsigned(c));
      r += b;
    }
  }
  return r;
}

// Records every event as one line of text.
class TRecorder : public TInterfacedObject,
                  public virtual IKvSAXContentHandler,
                  public virtual IKvSAXErrorHandler,
                  public virtual IKvSAXLexicalHandler {
 public:
  KV_CLASS(TRecorder, TInterfacedObject, u"SAXReaderTest")
  std::vector<std::string> Events;
  // When set, StartElement throws after it has recorded its event, standing in for application
  // code that fails inside a callback.
  bool RaiseInStart = false;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // The three handler interfaces are tried first, and any other request goes on to the base
    // class. An interface added to the class has to be added to this list too, or a query for it
    // will not find it here.
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj))
      return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Each handler interface declares the counting methods, so they are overridden here to lead to
  // the one counter of the base class, whichever interface a reference is held through.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }

  void Add(const String& AText) { Events.push_back(Narrow(AText)); }
  // The expected lists in these tests contain no such entry, so a call would show up as a
  // difference.
  void SetDocumentLocator(IKvSAXLocator*) override { Add(u"Locator"); }
  void Characters(const KvXMLString& AText) override { Add(u"Characters(" + AText + u")"); }
  void EndDocument() override { Add(u"EndDocument"); }
  void EndElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString& AQName) override {
    Add(u"EndElement(" + AURI + u"," + ALocal + u"," + AQName + u")");
  }
  void EndPrefixMapping(const KvXMLString& APrefix) override { Add(u"EndPrefixMapping(" + APrefix + u")"); }
  void IgnorableWhitespace(const KvXMLString& AText) override { Add(u"Whitespace(" + AText + u")"); }
  void ProcessingInstruction(const KvXMLString& ATarget, const KvXMLString& AData) override {
    Add(u"PI(" + ATarget + u"," + AData + u")");
  }
  void SkippedEntity(const KvXMLString&) override { Add(u"SkippedEntity"); }
  void StartDocument() override { Add(u"StartDocument"); }
  void StartElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString& AQName,
                    IKvSAXAttributes* AAttributes) override {
    // Each attribute is written as [local|qualified|URI|value]. A namespace declaration is listed
    // as well: xmlns:r="urn:a" gives [r|xmlns:r||urn:a], with an empty URI.
    String s = u"StartElement(" + AURI + u"," + ALocal + u"," + AQName;
    for (PKvSAXXMAttribute a = AAttributes->FirstAttribute(); a; a = a->Next)
      s += u",[" + a->LocalName + u"|" + a->QName + u"|" + a->URI + u"|" + a->Value + u"]";
    Add(s + u")");
    // Thrown after Add, so the list shows the element whose handler failed.
    if (RaiseInStart) throw EKvException(String(u"handler failed"), 77);
  }
  void StartPrefixMapping(const KvXMLString& APrefix, const KvXMLString& AURI) override {
    Add(u"StartPrefixMapping(" + APrefix + u"," + AURI + u")");
  }
  void Warning(IKvSAXLocator*, const KvXMLString& AMsg) override { Add(u"Warning(" + AMsg + u")"); }
  void Error(IKvSAXLocator*, const KvXMLString& AMsg) override { Add(u"Error(" + AMsg + u")"); }
  void FatalError(IKvSAXLocator*, const KvXMLString& AMsg) override { Add(u"FatalError(" + AMsg + u")"); }
  void Comment(const KvXMLString& AText) override { Add(u"Comment(" + AText + u")"); }
  void StartCDATA() override { Add(u"StartCDATA"); }
  void StartDTD() override { Add(u"StartDTD"); }
  void StartEntity(const KvXMLString&) override { Add(u"StartEntity"); }
  void EndCDATA() override { Add(u"EndCDATA"); }
  void EndDTD() override { Add(u"EndDTD"); }
  void EndEntity(const KvXMLString&) override { Add(u"EndEntity"); }
};

// The outcome of one parse as plain values, so a test can compare events, code and message without
// catching anything itself.
struct TRun {
  std::vector<std::string> Events;
  Integer Code = 0;  // -1: an exception without a code; 0: none
  std::string Message;
};

// One reader with one recorder in every handler role. As the recorder is the error handler too, a
// fatal error lands in the same list as the other events and its place among them can be checked.
struct TFixture {
  TKvSAXXMLReader* Reader = TKvSAXXMLReader::Create();
  TIntf<TRecorder> Handler{New<TRecorder>()};
  // With ASingleRoot false the reader accepts several roots and text after a root. With ALexical
  // false it gets no lexical handler, so comments, CDATA borders and the DTD have no receiver.
  explicit TFixture(bool ASingleRoot = true, bool ALexical = true) {
    Reader->SetSingleRoot(ASingleRoot);
    Reader->SetContentHandler(Handler.get());
    Reader->SetErrorHandler(Handler.get());
    if (ALexical) Reader->SetLexicalHandler(Handler.get());
  }
  // The body of a destructor runs before the members are destroyed, so the reader is gone before
  // the fixture gives up its reference to the handler.
  ~TFixture() { Reader->Free(); }
  // Runs any of the parse overloads and turns an exception into values. The coded exception is
  // caught first, since the handler below it takes the general type and would leave the code at
  // -1. An exception that is not an Exception leaves the test.
  template <class F>
  TRun RunWith(F AParse) {
    TRun r;
    try {
      AParse(*Reader);
    } catch (const EKvException& E) {
      r.Code = E.ErrorCode();
      r.Message = Narrow(E.Message());
    } catch (const Exception& E) {
      r.Code = -1;
      r.Message = Narrow(E.Message());
    }
    // A copy of everything the handler has recorded since the fixture was made, not of the last
    // parse alone. Tests that compare whole lists therefore use a new fixture for each parse.
    r.Events = Handler->Events;
    return r;
  }
  // The default code page 65001 is UTF-8.
  TRun Run(const AnsiString& AXML, Word ACodePage = 65001) {
    return RunWith([&](TKvSAXXMLReader& R) { R.Parse(AXML, ACodePage, String()); });
  }
};

using TEvents = std::vector<std::string>;

// Fixes the order around an element: the prefix mapping starts before its start tag and ends after
// its end tag. The declaration arrives as a processing instruction named xml, and the line breaks
// outside the root give no event. The &amp; in the text is handed on unresolved, and the CDATA
// section splits off its own Characters call between its two borders.
TEST(SAXReader, ThreeLineExampleGivesElevenEvents) {
  TFixture f;
  TRun r = f.Run(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n"
      "<r:root xmlns:r=\"urn:a\" id=\"7\">text &amp; more<![CDATA[x<y]]><?pi data?><r:e/></r:root>");
  EXPECT_EQ(r.Code, 0) << r.Message;
  EXPECT_EQ(r.Events, (TEvents{"StartDocument", "PI(xml,version=\"1.0\" encoding=\"UTF-8\")", "Comment( c )",
                               "StartPrefixMapping(r,urn:a)",
                               "StartElement(urn:a,root,r:root,[r|xmlns:r||urn:a],[id|id||7])",
                               "Characters(text &amp; more)", "StartCDATA", "Characters(x<y)", "EndCDATA",
                               "PI(pi,data)", "StartElement(urn:a,e,r:e)", "EndElement(urn:a,e,r:e)",
                               "EndElement(urn:a,root,r:root)", "EndPrefixMapping(r)", "EndDocument"}));
}

// One row of the table below. Code 0 means that the parse must succeed, and an empty Events list
// means that the events are not compared.
struct TCase {
  const char* Xml;
  bool SingleRoot;
  Integer Code;
  const char* Message;  // nullptr: not checked
  TEvents Events;
};

TEST(SAXReader, EventsAndCodes) {
  const std::string cNWF = "The document is not wellformed!\\r\\n";
  // Rows worth knowing before the reader is changed: text ahead of the root is skipped, whatever
  // stands between = and the opening quote is ignored, and the unquoted run in <a b c="1"/>
  // becomes the name "b c". An undeclared prefix gives an empty URI, not an error, while an
  // unprefixed attribute takes the default namespace. Unclosed tags are reported where the
  // innermost one began: five characters stand before <a in the row with <x>, hence Col: 5.
  const TCase cCases[] = {
      {"garbage<a/>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "EndElement(,a,a)", "EndDocument"}},
      {"<a/><b/>", true, 9, "The document is not wellformed!\\r\\nA XML document may not contain multiple root elements.", {"StartDocument", "StartElement(,a,a)", "EndElement(,a,a)", "FatalError(The document is not wellformed!\\r\\nA XML document may not contain multiple root elements.)"}},
      {"<a/><b/>", false, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "EndElement(,a,a)", "StartElement(,b,b)", "EndElement(,b,b)", "EndDocument"}},
      {"<a/>x", true, 12, "The document is not wellformed!\\r\\nAn invalid token was detected at the root level of the document.", {}},
      {"<a/>x", false, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "EndElement(,a,a)", "Characters(x)", "EndDocument"}},
      {"<a/> \r\n ", true, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "EndElement(,a,a)", "EndDocument"}},
      {"<a b>", true, 7, "The document is not wellformed!\\r\\nMissing attribute value.", {}},
      {"<a b \"1\">", true, 7, nullptr, {}},
      {"<a b=x\"1\"/>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a,[b|b||1])", "EndElement(,a,a)", "EndDocument"}},
      {"<a b = '1'/>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a,[b|b||1])", "EndElement(,a,a)", "EndDocument"}},
      {"<a b c=\"1\"/>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a,[b c|b c||1])", "EndElement(,a,a)", "EndDocument"}},
      {"<a\n></a\n>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "EndElement(,a,a)", "EndDocument"}},
      {"<a>\n<b</a>", true, 8, "The document is not wellformed!\\r\\nAn element was not closed correctly (Row: 2, Col: 1).", {}},
      {"<:a/>", true, 3, "The current character \":\" is only a valid NameStartChar when NameSpaces are not supported!", {}},
      {"<1a/>", true, 3, "The current character \"1\" is not a valid NameStartChar!", {}},
      {"<a xmlns=\"urn:d\" x=\"1\"/>", true, 0, nullptr, {"StartDocument", "StartPrefixMapping(,urn:d)", "StartElement(urn:d,a,a,[xmlns|xmlns||urn:d],[x|x|urn:d|1])", "EndElement(urn:d,a,a)", "EndPrefixMapping()", "EndDocument"}},
      {"<p:a/>", true, 0, nullptr, {"StartDocument", "StartElement(,a,p:a)", "EndElement(,a,p:a)", "EndDocument"}},
      {"<a>&lt;&#65;</a>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "Characters(&lt;&#65;)", "EndElement(,a,a)", "EndDocument"}},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", true, 0, nullptr, {"StartDocument", "StartDTD", "EndDTD", "StartElement(,a,a)", "EndElement(,a,a)", "EndDocument"}},
      {"<!doctype a><a/>", true, 5, "\"DOCTYPE\" expected, but \"doctype\" found", {}},
      {"<a><!DOCTYPE a></a>", true, 6, nullptr, {}},
      {"<a></b>", true, 2, "The document is not wellformed!\\r\\n\"a\" expected, but \"b\" found!", {}},
      // The end of input inside an element or a start tag: where the tag began.
      {"<a>", false, 8, "The document is not wellformed!\\r\\nAn element was not closed correctly (Row: 1, Col: 0).", {}},
      {"<a>text", false, 8, nullptr, {"StartDocument", "StartElement(,a,a)", "Characters(text)", "FatalError(The document is not wellformed!\\r\\nAn element was not closed correctly (Row: 1, Col: 0).)"}},
      {"<a>text", true, -1, "Unexpected EOF", {}},
      {" <x> <a b=\"1\"", true, 8, "The document is not wellformed!\\r\\nAn element was not closed correctly (Row: 1, Col: 5).", {}},
      {"<a><!-- x --><b/>\n</a>", true, 0, nullptr, {"StartDocument", "StartElement(,a,a)", "Comment( x )", "StartElement(,b,b)", "EndElement(,b,b)", "Whitespace(\\n)", "EndElement(,a,a)", "EndDocument"}},
  };
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Xml);
    // A new fixture for each row, as the recorder never empties its list.
    TFixture f(c.SingleRoot);
    TRun r = f.Run(c.Xml);
    EXPECT_EQ(r.Code, c.Code) << r.Message;
    if (c.Message) {
      EXPECT_EQ(r.Message, c.Message);
    }
    if (!c.Events.empty()) {
      EXPECT_EQ(r.Events, c.Events);
    }
    // Every failing row must end with FatalError carrying exactly the text of the exception, so
    // the handler and the caller learn the same thing. The assertion comes first because back()
    // needs a list that is not empty.
    if (c.Code != 0) {
      ASSERT_FALSE(r.Events.empty());
      EXPECT_EQ(r.Events.back(), "FatalError(" + r.Message + ")");
    }
  }
}

// An exception out of a handler is passed to FatalError and then to the caller with its own code,
// 77. Parsing stops there: neither EndElement nor EndDocument follows.
TEST(SAXReader, HandlerErrorsReachFatalErrorThenTheCaller) {
  TFixture f;
  f.Handler->RaiseInStart = true;
  TRun r = f.Run("<a/>");
  EXPECT_EQ(r.Code, 77);
  EXPECT_EQ(r.Events, (TEvents{"StartDocument", "StartElement(,a,a)", "FatalError(handler failed)"}));
}

// Either handler missing is an error of its own, code 10 for the content handler and 11 for the
// error handler. Both are raised ahead of StartDocument.
TEST(SAXReader, MissingHandlersAreRaisedBeforeTheParse) {
  TKvSAXXMLReader* LReader = TKvSAXXMLReader::Create();
  TIntf<TRecorder> h(New<TRecorder>());
  LReader->SetErrorHandler(h.get());
  try {
    LReader->Parse(String(u"<a/>"));
    FAIL();
  } catch (const EKvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 10);
    EXPECT_EQ(Narrow(E.Message()), "No contenthandler has been assigned!");
  }
  // Turns the setup round: now the content handler is present and the error handler is missing.
  LReader->SetErrorHandler(nullptr);
  LReader->SetContentHandler(h.get());
  try {
    LReader->Parse(String(u"<a/>"));
    FAIL();
  } catch (const EKvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 11);
  }
  // Although an error handler was set for the first call, it was not told. These two errors reach
  // the caller alone.
  EXPECT_TRUE(h->Events.empty());
  // An unknown feature name reads as false and does not raise.
  EXPECT_FALSE(LReader->GetFeature(u"x"));
  LReader->Free();
}

TEST(SAXReader, NestingLimit) {
  // The limit includes its own value: 1000 elements open at once still parse, while 1001 end with
  // code 13.
  for (int n : {1000, 1001}) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<e>";
    for (int i = 0; i < n; ++i) s += "</e>";
    TFixture f;
    TRun r = f.Run(AnsiString(s));
    if (n == 1000) {
      EXPECT_EQ(r.Code, 0);
    } else {
      EXPECT_EQ(r.Code, 13);
      EXPECT_EQ(r.Message, "The document exceeds the maximum nesting depth of 1000!");
    }
  }
}

// The text of a CDATA section still arrives as Characters, since that belongs to the content
// handler; its two borders, the comment and the DTD leave no trace.
TEST(SAXReader, NoLexicalHandlerNoLexicalEvents) {
  TFixture f(true, false);
  TRun r = f.Run("<!DOCTYPE a><a><!--c--><![CDATA[x]]></a>");
  EXPECT_EQ(r.Code, 0);
  EXPECT_EQ(r.Events, (TEvents{"StartDocument", "StartElement(,a,a)", "Characters(x)", "EndElement(,a,a)", "EndDocument"}));
}

// Gives the first text event as recorded, wrapper included, or an empty string if there is none.
// The encoding checks use it because one character of text is enough to tell which code page was
// applied.
std::string FirstText(TFixture& f) {
  for (auto& e : f.Handler->Events)
    if (e.rfind("Characters(", 0) == 0) return e;
  return "";
}

TEST(SAXReader, Encodings) {
  // A UTF-8 mark beats the declaration (files read the mark).
  {
    // The bytes C3 A9 are one character in UTF-8 and two in ISO-8859-1, so the text shows whether
    // the mark or the declaration was followed.
    std::string s = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>";
    std::string path = ::testing::TempDir() + "kvsax_bom.xml";
    std::ofstream(path, std::ios::binary) << s;
    TFixture f;
    // The path is widened byte by byte, which is right for a path in ASCII.
    TRun r = f.RunWith([&](TKvSAXXMLReader& R) { R.ParseFile(String(path.begin(), path.end()), fmOpenRead, String()); });
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_EQ(FirstText(f), "Characters(\\u00E9)");
  }
  // UTF-16 file with a mark and no declaration.
  {
    std::string path = ::testing::TempDir() + "kvsax_utf16.xml";
    std::string s = "\xFF\xFE";
    // Low byte first, to agree with the mark FF FE: U+4E2D is written as 2D 4E.
    for (char16_t c : String(u"<a>\u4E2D</a>")) s += char(c & 0xFF), s += char(c >> 8);
    std::ofstream(path, std::ios::binary) << s;
    TFixture f;
    TRun r = f.RunWith([&](TKvSAXXMLReader& R) { R.ParseFile(String(path.begin(), path.end()), fmOpenRead, String()); });
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_EQ(FirstText(f), "Characters(\\u4E2D)");
  }
  // CodePage is what the caller passes, with 0 leaving the choice to the document. Read is the
  // page the reader must report afterwards.
  struct TEnc {
    std::string Bytes;
    Word CodePage;
    std::string Text;
    Word Read;
  };
  // A document that names no encoding is read as UTF-8. Byte 0x80 is the euro sign in windows-1252
  // alone of the pages used here, so U+20AC proves that the page was applied. The Shift_JIS row
  // reports 1200, which is UTF-16, and not the page it declares.
  const TEnc cEnc[] = {
      {"<?xml version=\"1.0\"?><a>\xC3\xA9</a>", 0, "Characters(\\u00E9)", 65001},
      {"<a>\xC3\xA9</a>", 0, "Characters(\\u00E9)", 65001},
      {"<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>", 0, "Characters(\\u20AC)", 1252},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", 0, "Characters(\\u00E9)", 28591},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x93\xFA</a>", 0, "Characters(\\u65E5)", 1200},
  };
  for (const TEnc& e : cEnc) {
    SCOPED_TRACE(e.Bytes);
    TFixture f;
    TRun r = f.RunWith([&](TKvSAXXMLReader& R) { R.ParseBuffer(e.Bytes.data(), e.Bytes.size(), e.CodePage, String()); });
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_EQ(FirstText(f), e.Text);
    EXPECT_EQ(f.Reader->DocumentCodePage(), e.Read);
  }
  // The string overload is UTF-16 whatever the declaration says.
  {
    // U+4E2D does not exist in ISO-8859-1, so the character could not survive if the declaration
    // were obeyed.
    TFixture f;
    TRun r = f.RunWith([](TKvSAXXMLReader& R) {
      R.Parse(String(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u4E2D</a>"), String());
    });
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(FirstText(f), "Characters(\\u4E2D)");
  }
  // Failures before the parse: no event at all.
  {
    // Both calls share this fixture, so the second check for an empty list covers the two of them.
    TFixture f;
    TRun r = f.Run("<a/>", 1201);
    EXPECT_EQ(r.Message, "The specified encoding is not supported!");
    EXPECT_TRUE(r.Events.empty());
    TRun e = f.RunWith([](TKvSAXXMLReader& R) { R.Parse(String(), String()); });
    // rfind with position 0 tests for a prefix; the message may go on after this sentence.
    EXPECT_EQ(e.Message.rfind("It is not possible to parse empty streams!", 0), 0u) << e.Message;
    EXPECT_TRUE(e.Events.empty());
  }
}

namespace {
// The events with where the tokenizer stands after each of them.
class TPlaceRecorder : public TRecorder {
 public:
  KV_CLASS(TPlaceRecorder, TRecorder, u"SAXReaderTest")
  TKvSAXReader* Reader = nullptr;
  // Adds " @line:column" to the newest event. It must follow the base method that recorded the
  // event, since on an empty list back() would have nothing to refer to. Reader has to be set
  // before the parse starts; it is a plain pointer that this class does not free.
  void Place() {
    Events.back() += " @" + std::to_string(Reader->GetLineNr()) + ":" + std::to_string(Reader->GetColNr());
  }
  // Each override lets the base class record first and then adds the place. The events that are
  // not overridden here stay without one.
  void StartElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString& AQName,
                    IKvSAXAttributes* AAttributes) override {
    TRecorder::StartElement(AURI, ALocal, AQName, AAttributes);
    Place();
  }
  void EndElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString& AQName) override {
    TRecorder::EndElement(AURI, ALocal, AQName);
    Place();
  }
  void Characters(const KvXMLString& AText) override {
    TRecorder::Characters(AText);
    Place();
  }
  // The place added here is where the tokenizer stood when the failure was reported, which may
  // differ from a position given in the message.
  void FatalError(IKvSAXLocator* ALocator, const KvXMLString& AMsg) override {
    TRecorder::FatalError(ALocator, AMsg);
    Place();
  }
};

// Writes each unit as one, two or three bytes: U+00E9 becomes C3 A9. Surrogates are not joined
// into four-byte sequences, so the test documents have to stay within the first 65536 code points.
std::string Utf8(const String& AText) {
  std::string r;
  for (char16_t c : AText) {
    if (c < 0x80)
      r += char(c);
    else if (c < 0x800)
      r += char(0xC0 | (c >> 6)), r += char(0x80 | (c & 0x3F));
    else
      r += char(0xE0 | (c >> 12)), r += char(0x80 | ((c >> 6) & 0x3F)), r += char(0x80 | (c & 0x3F));
  }
  return r;
}

// Runs one parse and returns its events with their places, followed by "code n" or "raised ..." if
// it threw. That makes the way a parse ends part of the comparison. No lexical handler is set, so
// comments and CDATA borders do not appear.
std::vector<std::string> PlacedEvents(const std::function<void(TKvSAXXMLReader&)>& AParse) {
  TKvSAXXMLReader* r = TKvSAXXMLReader::Create();
  TIntf<TPlaceRecorder> h(New<TPlaceRecorder>());
  h->Reader = r;
  r->SetContentHandler(h.get());
  r->SetErrorHandler(h.get());
  try {
    AParse(*r);
  } catch (const EKvException& E) {
    h->Events.push_back("code " + std::to_string(E.ErrorCode()));
  } catch (const Exception& E) {
    h->Events.push_back("raised " + Narrow(E.Message()));
  }
  // The reader goes first, while h still holds the recorder it points to.
  r->Free();
  return h->Events;
}
}  // namespace

TEST(SAXReader, NamesAndRunsReadAlikeInEveryEncoding) {
  // Names and runs of text on both sides of the sixteen-byte blocks the
  // UTF-8 reading takes at once, prefixes, names beyond ASCII, end tags that
  // differ from their start tags only slightly: UTF-8 gives what UTF-16 and
  // a single-byte code page give, positions included. UTF-16 and single-byte
  // text count a line feed as column 1 of its line, UTF-8 the character
  // after it.
  auto LAsUTF16 = [](std::vector<std::string> AEvents) {
    // Both the places recorded and the ones in messages.
    static const std::regex cPlace(R"((@|Row: )(\d+)(:|, Col: )(\d+))");
    for (std::string& e : AEvents) {
      std::string r;
      auto LFrom = e.cbegin();
      // Finds every position in the entry and moves the column by one on lines after the first:
      // "@2:5" becomes "@2:6", while "@1:5" stays as it is. Text between matches is copied
      // unchanged.
      for (std::sregex_iterator i(e.begin(), e.end(), cPlace), n; i != n; ++i) {
        const std::smatch& m = *i;
        const int LLine = std::stoi(m[2]), LCol = std::stoi(m[4]);
        r.append(LFrom, m[0].first);
        r += m[1].str() + m[2].str() + m[3].str() + std::to_string(LLine > 1 ? LCol + 1 : LCol);
        LFrom = m[0].second;
      }
      // Copies what follows the last match, or the whole entry if it holds no position.
      r.append(LFrom, e.cend());
      // The entry is replaced once the loop has ended, because the matches and LFrom are iterators
      // into it.
      e = r;
    }
    return AEvents;
  };
  // Checks further down pick entries 4, 5 and 9 by position, so new documents belong at the end.
  // Characters must stay at or below U+00FF, because each document is also narrowed to one byte
  // per character. The literals are split after \x01 because a hex escape would take the following
  // b or a as another digit.
  const String cDocs[] = {
      u"<?xml version=\"1.0\"?>\n<ns1:LongElementNameBeyondSixteen xmlns:ns1=\"urn:x\" "
      u"ns1:attributeNameLongerThanSixteen=\"v\">\n  <ns1:A/><B\n/><ns1:FifteenCharsXX>t</ns1:FifteenCharsXX>"
      u"<SixteenCharsXXXX/><SeventeenCharsXXX></SeventeenCharsXXX \n></ns1:LongElementNameBeyondSixteen>",
      u"<r><\u00E9l\u00E9ment attr\u00E9=\"\u00E9\">x</\u00E9l\u00E9ment><p:\u00E9 xmlns:p=\"urn:p\"/>"
      u"<VeryLongNameFollowedBy\u00E9AndMore/></r>",
      u"<a v=\"line one is long enough\nand two\n\n\">0123456789abcdef\n0123456789abcde\n"
      u"0123456789abcdefg\n\u00E9 tail with more than sixteen characters</a>",
      u"<p:a xmlns:p=\"urn:p\"><p:\x01"
      u"b></p:\x01"
      u"b><q:c/></p:a>",
      u"<Root><Child></child></Root>",
      u"<\u00E9a></\u00E9b>",
      u"<p:a xmlns:p='u'></q:a>",
      u"<p:\x01"
      u"a xmlns:p=\"urn:p\"></p:a>",
      u"<SixteenCharsXXXX>\n</SixteenCharsXXXY>",
      u"<a>\n<LongElementNameBeyondSixteen attr=\"1\"",
      u"<a>\n<LongElementNameBeyondSixteen",
  };
  for (const String& LDoc : cDocs) {
    SCOPED_TRACE(Narrow(LDoc));
    const std::string LUtf8 = Utf8(LDoc);
    // The UTF-16 run is the reference for both other readings.
    const auto LExpected = PlacedEvents([&](TKvSAXXMLReader& R) { R.Parse(LDoc, String()); });
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(LExpected.empty());
    EXPECT_EQ(LAsUTF16(PlacedEvents(
                  [&](TKvSAXXMLReader& R) { R.ParseBuffer(LUtf8.data(), LUtf8.size(), 65001, String()); })),
              LExpected);
    std::string LAnsi;
    // For units up to 0xFF the ISO-8859-1 byte has the same number as the character, so U+00E9
    // becomes E9.
    for (Char c : LDoc) LAnsi += char(c);
    // Compared without the column shift, since single-byte text counts its columns as UTF-16 does.
    EXPECT_EQ(PlacedEvents([&](TKvSAXXMLReader& R) { R.ParseBuffer(LAnsi.data(), LAnsi.size(), 28591, String()); }),
              LExpected);
  }
  // The mismatches are code 2 with both names, the unfinished tag code 8.
  EXPECT_EQ(PlacedEvents([&](TKvSAXXMLReader& R) { R.Parse(String(cDocs[4]), String()); }).back(), "code 2");
  // After a failure the last entry is the code and the one before it is FatalError, so at least
  // two entries are needed to look at the message.
  const auto LMismatch = PlacedEvents([&](TKvSAXXMLReader& R) { R.Parse(String(cDocs[5]), String()); });
  ASSERT_GE(LMismatch.size(), 2u);
  // A prefix test again, because the recorder has added the place behind the message.
  EXPECT_EQ(LMismatch[LMismatch.size() - 2].rfind("FatalError(The document is not wellformed!\\r\\n\"\\u00E9a\" expected, but "
                                                  "\"\\u00E9b\" found!)",
                                                  0),
            0u)
      << LMismatch[LMismatch.size() - 2];
  EXPECT_EQ(PlacedEvents([&](TKvSAXXMLReader& R) { R.Parse(String(cDocs[9]), String()); }).back(), "code 8");
}

TEST(SAXReader, Locator) {
  TFixture f;
  // No position exists before a parse, and both numbers read -1. They do so again after a parse
  // that succeeded.
  EXPECT_EQ(f.Reader->GetLineNr(), -1);
  EXPECT_EQ(f.Run("<a/>").Code, 0);
  EXPECT_EQ(f.Reader->GetLineNr(), -1);
  EXPECT_EQ(f.Reader->GetColNr(), -1);
  TRun r = f.Run("<a>\n  <!-- open");
  EXPECT_EQ(r.Message, "Unexpected EOF");
  // After a failed parse the position stays readable, so a caller can ask for it once the
  // exception has been caught.
  EXPECT_EQ(f.Reader->GetLineNr(), 2);
  // Where the comment began: the line feed counts as column 1 of its line.
  EXPECT_EQ(f.Reader->GetColNr(), 4);
}

TEST(SAXReader, NameClassesMatchTheProductions) {
  // The ranges a name may start with, written out on their own so that the reader's tables are
  // checked against a second source. The colon is left out, in line with the error that <:a/>
  // gives. The gaps at 0xD7, 0xF7 and 0x37E are intended, and surrogates belong to neither class.
  auto InStart = [](unsigned c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD);
  };
  auto InName = [&](unsigned c) {
    return InStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
  };
  // Runs through all 65536 units, so a wrong border in either table cannot slip through.
  for (unsigned u = 0; u < 0x10000; ++u) {
    // A unit after it: a high surrogate is read with the next.
    const Char c[2] = {static_cast<Char>(u), 0};
    // The assertion stops at the first difference instead of reporting each wrong unit of a range.
    ASSERT_EQ(IsXMLNameStartChar(c), InStart(u)) << u;
    ASSERT_EQ(IsXMLNameChar(c), InName(u)) << u;
  }
}

TEST(SAXAttributes, Lookups) {
  TKvSAXXMAttributes* l = TKvSAXXMAttributes::Create();
  try {
    // The list is still empty, so even index 0 is out of bounds and must raise.
    l->GetAttribute(0);
    ADD_FAILURE();
  } catch (const EKvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 4);
    EXPECT_EQ(Narrow(E.Message()), "List index (0) out of bounds!");
  }
  // The arguments are the local name, the qualified name, the URI, the value and the type, as the
  // second entry with its prefix shows.
  l->Add(u"id", u"id", u"urn:x", u"7", CDATA);
  l->Add(u"b", u"p:b", u"urn:p", u"8", CDATA);
  // The search by qualified name ignores case: "ID" finds "id". An absent name gives -1 here,
  // whereas GetValue raises for it.
  EXPECT_EQ(l->GetIndex(u"ID"), 0);
  EXPECT_EQ(l->GetIndex(u"zz"), -1);
  EXPECT_EQ(l->GetIndex(u"urn:p", u"b"), 1);
  // As a URI, "*" matches any namespace when a value is read: the entry lies in urn:x.
  EXPECT_EQ(l->GetValue(u"*", u"id"), u"7");
  EXPECT_EQ(l->GetValue(u"p:b"), u"8");
  try {
    // GetType does not know the "*" and looks for it literally. The message joins URI and local
    // name with a hyphen, hence "*-id".
    l->GetType(u"*", u"id");
    ADD_FAILURE();
  } catch (const EKvXMLParseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "List index (*-id) out of bounds!");
  }
  try {
    // With a single name the message holds just that name.
    l->GetValue(u"q");
    ADD_FAILURE();
  } catch (const EKvXMLParseError& E) {
    EXPECT_EQ(Narrow(E.Message()), "List index (q) out of bounds!");
  }
  l->Free();
}

}  // namespace

TEST(SAXReader, TheXMLDeclarationMustBeWellFormed) {
  // Byte-wise with the encoding found from the declaration, and as UTF-16.
  for (const auto& LCase : KvXMLDeclTest::cDeclCases) {
    const std::string LDoc = KvXMLDeclTest::DeclDocument(LCase);
    SCOPED_TRACE(LDoc);
    // The first round passes the encoded bytes with code page 0, so the encoding must come from
    // the document. The second passes a UTF-16 string built from the declaration and a fixed root.
    for (int LWide = 0; LWide < 2; ++LWide) {
      TFixture f;
      TRun r = f.RunWith([&](TKvSAXXMLReader& R) {
        if (LWide)
          R.Parse(Utf8ToString(std::string(LCase.Decl) + "<t>caf\xC3\xA9</t>"), String());
        else
          R.ParseBuffer(LDoc.data(), LDoc.size(), 0, String());
      });
      if (LCase.WellFormed) {
        EXPECT_EQ(r.Code, 0) << r.Message;
        // Guards the access to the second event, which must be the declaration.
        ASSERT_GE(r.Events.size(), 3u);
        EXPECT_EQ(r.Events[1].rfind("PI(xml,", 0), 0u);
        // The accented letter proves that the encoding was applied to the content and not just
        // accepted in the declaration.
        EXPECT_NE(std::find(r.Events.begin(), r.Events.end(), "Characters(caf\\u00E9)"), r.Events.end());
        EXPECT_EQ(r.Events.back(), "EndDocument");
      } else {
        // A refused declaration has the general code 2, so the start of the message is what tells
        // it from other errors of that code.
        EXPECT_EQ(r.Code, 2) << r.Message;
        EXPECT_EQ(r.Message.rfind("The document is not wellformed!\\r\\nThe XML declaration \"", 0), 0u) << r.Message;
        // Nothing of a refused declaration reaches the handler.
        EXPECT_EQ(r.Events, (TEvents{"StartDocument", "FatalError(" + r.Message + ")"}));
      }
    }
  }
}
