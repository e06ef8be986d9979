// XSLT through libxslt, checked against xsltproc.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "DOMTestTools.h"
#include "uKvXMLDOM.h"
#include "uKvXMLDOMIntf.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// The items are out of order by n, so a sorted result differs from an unsorted one. The ampersand
// checks escaping, and the two bytes of the accented letter check the encoding.
const char* const KSource =
    "<?xml version=\"1.0\"?><list><item n=\"3\">c</item><item n=\"1\">a &amp; b</item>"
    "<item n=\"2\">\xC3\xA9</item></list>";

// The tests below also pick styles by index, 0 for "templates" and 2 for "text", and by name, so
// rows must not be reordered or renamed without changing those places. Encoding has to match the
// xsl:output of the style, because it tells iconv how to read the bytes.
struct TStyle {
  const char* Name;
  const char* Text;
  const char* Encoding = "UTF-8";  // of xsltproc's bytes
} const KStyles[] = {
    {"templates",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:template match=\"/\"><out><xsl:apply-templates select=\"list/item\"/></out></xsl:template>"
     "<xsl:template match=\"item\"><v k=\"{@n}\"><xsl:value-of select=\".\"/></v></xsl:template>"
     "</xsl:stylesheet>"},
    {"sort",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:output indent=\"yes\"/>"
     "<xsl:template match=\"/list\"><sorted><xsl:for-each select=\"item\"><xsl:sort select=\"@n\" "
     "data-type=\"number\" order=\"descending\"/><i><xsl:value-of select=\".\"/></i></xsl:for-each></sorted>"
     "</xsl:template></xsl:stylesheet>"},
    {"text",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:output method=\"text\"/>"
     "<xsl:template match=\"/list\"><xsl:for-each select=\"item\"><xsl:value-of select=\"concat(@n, '=', ., "
     "'&#10;')\"/></xsl:for-each></xsl:template></xsl:stylesheet>"},
    {"html",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:output method=\"html\"/>"
     "<xsl:template match=\"/\"><html><body><br/><p><xsl:value-of select=\"count(//item)\"/></p></body></html>"
     "</xsl:template></xsl:stylesheet>"},
    // Output in other encodings: the euro sign has no Latin-1 form, the
    // windows-1252 one is a single byte.
    {"latin1",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:output encoding=\"ISO-8859-1\"/>"
     "<xsl:template match=\"/\"><out>\xE2\x82\xAC<xsl:value-of select=\"//item[@n=2]\"/></out></xsl:template>"
     "</xsl:stylesheet>",
     "ISO-8859-1"},
    {"cp1252",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:output method=\"text\" encoding=\"windows-1252\"/>"
     "<xsl:template match=\"/\">\xE2\x82\xAC <xsl:value-of select=\"//item[@n=2]\"/></xsl:template>"
     "</xsl:stylesheet>",
     "WINDOWS-1252"},
    {"latin1-html",
     "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
     "<xsl:output method=\"html\" encoding=\"ISO-8859-1\"/>"
     "<xsl:template match=\"/\"><html><body><p>\xE2\x82\xAC<xsl:value-of select=\"//item[@n=2]\"/></p></body>"
     "</html></xsl:template></xsl:stylesheet>",
     "ISO-8859-1"},
};

// Returns the name of a new file with this content, or an empty string when none could be created.
// The caller removes the file.
std::string TempFile(const std::string& AContent) {
  char LName[] = "/tmp/kvxsltXXXXXX";
  // mkstemp replaces the X characters in place, so the name has to be a writable array. It also
  // creates the file, and the descriptor is not needed after that because the stream opens the
  // file by name.
  const int fd = mkstemp(LName);
  if (fd < 0) return std::string();
  ::close(fd);
  // Binary mode writes the bytes as they are, and the stream closes the file when the function
  // returns.
  std::ofstream f(LName, std::ios::binary);
  f << AContent;
  return LName;
}

// xsltproc's output as UTF-8 (iconv decodes other encodings).
std::string Xsltproc(const std::string& AStyle, const std::string& ASource, const std::string& AEncoding) {
  std::string LCmd = "/usr/bin/xsltproc " + AStyle + " " + ASource + " 2>/dev/null";
  // The conversion changes the bytes only. An XML declaration in the output still names the
  // original encoding, which the latin1 check below relies on.
  if (AEncoding != "UTF-8") LCmd += " | /usr/bin/iconv -f " + AEncoding + " -t UTF-8";
  FILE* p = popen(LCmd.c_str(), "r");
  std::string r;
  char LBuf[4096];
  size_t n;
  while (p && (n = fread(LBuf, 1, sizeof LBuf, p)) > 0) r.append(LBuf, n);
  // If popen fails, the loop is skipped and the result stays empty, which the caller reports as a
  // failed assertion.
  if (p) pclose(p);
  return r;
}

}  // namespace

TEST(XSLTTest, MatchesXsltprocForEveryOverload) {
  const std::string LSourceFile = TempFile(KSource);
  // The same source is given to xsltproc as a file and to Transform as a parsed tree, so both work
  // on equal input.
  TOwned<TKvDOMDocument> LSource(TKvDOMDocument::CreateFromXML(Utf8ToString(KSource)));
  for (const TStyle& s : KStyles) {
    const std::string LStyleFile = TempFile(s.Text);
    const std::string LExpected = Xsltproc(LStyleFile, LSourceFile, s.Encoding);
    // Stops here when xsltproc gave nothing, for example because it is not installed. Otherwise
    // each comparison would fail without showing the reason.
    ASSERT_FALSE(LExpected.empty()) << s.Name;
    WideString LByName, LByNode;
    // The style is passed as a file name here and as a parsed document a few lines below. Both
    // must give the text that xsltproc printed.
    LSource->Transform(Utf8ToString(LStyleFile), LByName);
    EXPECT_EQ(StringToUtf8(LByName), LExpected) << s.Name;
    TOwned<TKvDOMDocument> LStyleDoc(TKvDOMDocument::CreateFromXML(Utf8ToString(s.Text)));
    LSource->Transform(LStyleDoc.get(), LByNode);
    EXPECT_EQ(StringToUtf8(LByNode), LExpected) << s.Name;
    // Only these two styles produce one result element per item, which is what the count of three
    // below checks. The "text" style gives no element tree at all.
    if (std::string(s.Name) == "templates" || std::string(s.Name) == "sort") {
      TOwned<TKvDOMDocument> a(LSource->Transform(Utf8ToString(LStyleFile)));
      TOwned<TKvDOMDocument> b(LSource->Transform(LStyleDoc.get()));
      EXPECT_EQ(a->DocumentElement()->XML(), b->DocumentElement()->XML());
      EXPECT_EQ(a->DocumentElement()->Elements()->Count(), 3);
    }
    if (std::string(s.Name) == "latin1") {
      EXPECT_NE(LExpected.find("encoding=\"ISO-8859-1\""), std::string::npos) << LExpected;
      TOwned<TKvDOMDocument> a(LSource->Transform(LStyleDoc.get()));
      // The euro sign cannot be written directly in ISO-8859-1, but in the result tree it must be
      // the plain character, followed by the text of item 2.
      EXPECT_EQ(a->DocumentElement()->GetText(), u"\u20ac\u00e9");
    }
    std::remove(LStyleFile.c_str());
  }
  // A transformation of an element works on that element's XML.
  WideString LOut;
  TOwned<TKvDOMDocument> LStyleDoc(TKvDOMDocument::CreateFromXML(Utf8ToString(KStyles[2].Text)));
  LSource->DocumentElement()->Transform(LStyleDoc.get(), LOut);
  // The style matches "/list", so this output also shows that the element is the root of what is
  // transformed. The method is text, so the ampersand is not escaped.
  EXPECT_EQ(LOut, u"3=c\n1=a & b\n2=\u00e9\n");
  std::remove(LSourceFile.c_str());
}

TEST(XSLTTest, NetworkReadsFileWritesAndBadInputAreRefused) {
  TOwned<TKvDOMDocument> LSource(TKvDOMDocument::CreateFromXML(u"<a/>"));
  // The process id keeps the name apart from that of another run, so the check that the file does
  // not exist is not disturbed by it.
  const std::string LTarget = "/tmp/kvxslt_written_" + std::to_string(getpid()) + ".xml";
  // exsl:document asks the processor to write a second output file while it transforms. The rest
  // of the style is valid, so the write is the only reason to fail.
  const String LWrite =
      Utf8ToString(
          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
          "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
          "<xsl:template match=\"/\"><exsl:document href=\"" +
          LTarget + "\"><x/></exsl:document><done/></xsl:template></xsl:stylesheet>");
  // document() asks for a URL over http. The style is otherwise plain, so the exception has to
  // come from the read.
  const String LRead =
      u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      u"<xsl:template match=\"/\"><r><xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/>"
      u"</r></xsl:template></xsl:stylesheet>";
  for (const String& LStyleText : {LWrite, LRead}) {
    TOwned<TKvDOMDocument> LStyle(TKvDOMDocument::CreateFromXML(LStyleText));
    WideString LOut;
    EXPECT_THROW(LSource->Transform(LStyle.get(), LOut), EKvDomException);
  }
  // The exception alone would not show that nothing was written, so the file itself is looked for.
  // access returns 0 only if it exists.
  EXPECT_NE(access(LTarget.c_str(), F_OK), 0);
  // A stylesheet that is no stylesheet, and one that cannot be found.
  TOwned<TKvDOMDocument> LNoStyle(TKvDOMDocument::CreateFromXML(u"<nostyle/>"));
  WideString LOut;
  EXPECT_THROW(LSource->Transform(LNoStyle.get(), LOut), EKvDomException);
  // The String makes this the overload that takes a file name, and the missing file must raise the
  // same exception class as a bad style.
  EXPECT_THROW(LSource->Transform(String(u"/nonexistent/style.xsl"), LOut), EKvDomException);
  const std::string LBroken = TempFile("<xsl:stylesheet");
  // A try block is used here instead of EXPECT_THROW because the message is checked too. If
  // nothing is raised, ADD_FAILURE reports it.
  try {
    LSource->Transform(Utf8ToString(LBroken), LOut);
    ADD_FAILURE() << "no exception";
  } catch (const EKvDomException& e) {
    EXPECT_FALSE(e.Message().empty());
  }
  std::remove(LBroken.c_str());
}

TEST(XSLTTest, TheNodeInterfaceTransformsToo) {
  // The same transformations through the interface types: LSource and both styles are wrapped
  // documents, and the first result comes back as a String instead of a WideString.
  TIntf<IKvDOMDocument> LSource = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(KSource)));
  TIntf<IKvDOMDocument> LStyle = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(KStyles[2].Text)));
  String LOut;
  LSource->Transform(LStyle.get(), LOut);
  EXPECT_EQ(LOut, u"3=c\n1=a & b\n2=\u00e9\n");
  TIntf<IKvDOMDocument> LStyleTree =
      KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Utf8ToString(KStyles[0].Text)));
  // Without an output string the result comes back as a document interface. It is checked for null
  // before it is used.
  TIntf<IKvDOMDocument> LResult = LSource->Transform(LStyleTree.get());
  ASSERT_TRUE(LResult);
  const String LXML = LResult->GetXML();
  // Only the end of the XML is compared, so the content of the declaration is left open. The "?>"
  // directly before <out> shows that there is a declaration and no white space after it.
  EXPECT_TRUE(LXML.ends_with(u"?><out><v k=\"3\">c</v><v k=\"1\">a &amp; b</v><v k=\"2\">\u00e9</v></out>")) << StringToUtf8(LXML);
}
