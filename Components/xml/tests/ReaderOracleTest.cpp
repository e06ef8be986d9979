// Generated documents read by our reader and by Python's xml.sax must give
// the same events; loaded and saved again they must canonicalise (xmllint
// --c14n) as the input does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "DOMTreeDump.h"
#include "KvTestStreams.h"
#include "uKvSAX.h"
#include "uKvTypes.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {

// 65001 is the UTF-8 code page. The oracles' output arrives as UTF-8 bytes, so events and tree
// lines are compared in that form.
std::string ToUtf8(const String& S) {
  RawByteString r = TKvEncoding::ConvertW(S, 65001);
  return r.Bytes();
}

// Raw characters are Latin-1 so that every encoding can hold them; others
// come as character references.
class TGenerator {
 public:
  // A fixed seed repeats the same documents from run to run with the same standard library; the
  // distribution in Pick may map the numbers differently in another one.
  explicit TGenerator(unsigned ASeed) : FRand(ASeed) {}
  // The output buffer is cleared but the random state runs on, so successive calls on one
  // generator give different documents.
  String Document() {
    FOut.clear();
    Element(0, {});
    return FOut;
  }

 private:
  // Returns 0 to n - 1; n must be at least 1. The literal counts passed by the callers must match
  // the length of the tables they index.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRand); }
  String Name() {
    static const char16_t* cNames[] = {u"a", u"item", u"caf\u00E9", u"x-y", u"n.1", u"_z", u"\u00C5ngstr\u00F6m"};
    return cNames[Pick(7)];
  }
  String Text() {
    // No piece contains "]", so the bare ">" can never complete the sequence "]]>", which XML
    // forbids in text.
    static const char16_t* cBits[] = {u"plain", u" ", u"&amp;", u"&lt;", u"&gt;", u"&#233;", u"&#x4E2D;",
                                      u"\u00E9\u00FC", u"'", u"\"", u">", u"&quot;", u"&apos;", u"1"};
    String r;
    for (int i = 1 + Pick(4); i > 0; --i) r += cBits[Pick(14)];
    return r;
  }
  // APrefixes lists the prefixes in scope. It is passed by value, so a declaration made here
  // reaches the children but not the siblings.
  void Element(int ADepth, std::vector<String> APrefixes) {
    String LPrefix;
    String LDecls;
    // The depth goes into the URI: prefix p declared at depth 2 becomes xmlns:p="urn:p2". One
    // digit is enough because elements stop nesting at depth 4.
    if (Pick(3) == 0) {
      String p = Pick(2) ? u"p" : u"q";
      // Shadowing: the same prefix bound to another URI further down.
      LDecls += u" xmlns:" + p + u"=\"urn:" + p + String(1, char16_t(u'0' + ADepth)) + u"\"";
      // Added before the names are chosen, so an element may use a prefix that it declares itself.
      // A redeclared prefix is listed twice, which only makes it likelier to be picked.
      APrefixes.push_back(p);
    }
    if (Pick(4) == 0) LDecls += u" xmlns=\"urn:default" + String(1, char16_t(u'0' + ADepth)) + u"\"";
    if (!APrefixes.empty() && Pick(2)) LPrefix = APrefixes[Pick(int(APrefixes.size()))] + u":";
    String LName = LPrefix + Name();
    FOut += u"<" + LName + LDecls;
    std::vector<String> LUsed;
    for (int i = Pick(3); i > 0; --i) {
      String LAttr = Name();
      if (!APrefixes.empty() && Pick(2)) LAttr = APrefixes[Pick(int(APrefixes.size()))] + u":" + LAttr;
      // A repeated attribute name would make the document ill-formed. Comparing qualified names is
      // enough: p and q are never bound to the same URI, so p:a and q:a stay distinct.
      if (std::find(LUsed.begin(), LUsed.end(), LAttr) != LUsed.end()) continue;
      LUsed.push_back(LAttr);
      String LValue = Text();
      // The value is written between double quotes, so a raw one inside it would end it early.
      // References such as &quot; are left as they are.
      for (auto& c : LValue)
        if (c == u'"') c = u'\'';
      FOut += u" " + LAttr + u"=\"" + LValue + u"\"";
    }
    // The depth limit ends the recursion; above it, one element in five is empty by chance. The
    // early return skips the end tag, as "/>" has closed the element.
    if (ADepth >= 4 || Pick(5) == 0) {
      FOut += u"/>";
      return;
    }
    FOut += u">";
    for (int i = 1 + Pick(4); i > 0; --i) {
      // Values 4 and 5 both fall to the default, so a nested element is twice as likely as any
      // other kind of child.
      switch (Pick(6)) {
        case 0: FOut += u"<![CDATA[" + String(Pick(2) ? u"<raw> & stuff" : u"x]y") + u"]]>"; break;
        // "--" is not allowed inside a comment. The names hold at most a single inner hyphen, and
        // the blank keeps them apart from the closing mark.
        case 1: FOut += u"<!-- note " + Name() + u" -->"; break;
        case 2: FOut += u"<?pi data " + Name() + u"?>"; break;
        case 3: FOut += Text(); break;
        default: Element(ADepth + 1, APrefixes);
      }
      // No whitespace-only text: the builder drops it.
      if (Pick(3) == 0) FOut += u"t";
    }
    FOut += u"</" + LName + u">";
  }
  std::mt19937 FRand;
  String FOut;
};

class TEvents : public TInterfacedObject, public virtual IKvSAXContentHandler, public virtual IKvSAXErrorHandler, public virtual IKvSAXLexicalHandler {
 public:
  KV_CLASS(TEvents, TInterfacedObject, u"ReaderOracleTest")
  std::vector<std::string> Lines;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler, IKvSAXLexicalHandler>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // These two overrides serve every base that declares them, so references taken through any of
  // the handler interfaces share the one count in TInterfacedObject.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // Text may arrive in several pieces, so it is gathered and written as one T line when the next
  // recorded event comes. Each callback that adds a line must call this first, or the text would
  // appear after the event it precedes.
  void Flush() {
    if (!FText.empty()) Lines.push_back("T" + ToUtf8(FText));
    FText.clear();
  }
  void SetDocumentLocator(IKvSAXLocator*) override {}
  // In a CDATA section "&" and "<" are literal characters, so the text is added as it comes;
  // elsewhere it goes through KvXMLToStr.
  void Characters(const KvXMLString& AText) override { FText += FInCDATA ? AText : KvXMLToStr(AText); }
  // Kept as ordinary text, so whitespace counts in the comparison whichever callback delivers it.
  void IgnorableWhitespace(const KvXMLString& AText) override { FText += AText; }
  void EndDocument() override { Flush(); }
  void StartDocument() override {}
  void StartElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString&,
                    IKvSAXAttributes* A) override {
    Flush();
    // For <p:item xmlns:p="urn:p0" a="1"> the line is "Surn:p0|item[|a|1]".
    String s = u"S" + AURI + u"|" + ALocal;
    for (PKvSAXXMAttribute a = A->FirstAttribute(); a; a = a->Next) {
      // Namespace declarations are left out here because they are recorded by StartPrefixMapping.
      if (a->QName == u"xmlns" || a->QName.rfind(u"xmlns:", 0) == 0) continue;
      // Unprefixed attributes are in no namespace.
      String LURI = a->QName.find(u':') == String::npos ? String() : a->URI;
      s += u"[" + LURI + u"|" + a->LocalName + u"|" + KvXMLToStr(a->Value) + u"]";
    }
    Lines.push_back(ToUtf8(s));
  }
  void EndElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString&) override {
    Flush();
    Lines.push_back(ToUtf8(u"E" + AURI + u"|" + ALocal));
  }
  void StartPrefixMapping(const KvXMLString& P, const KvXMLString& U) override {
    Flush();
    Lines.push_back(ToUtf8(u"P+" + P + u"=" + U));
  }
  void EndPrefixMapping(const KvXMLString& P) override {
    Flush();
    Lines.push_back(ToUtf8(u"P-" + P));
  }
  void ProcessingInstruction(const KvXMLString& T, const KvXMLString& D) override {
    if (T == u"xml") return;  // the declaration is not an instruction
    Flush();
    Lines.push_back(ToUtf8(u"I" + T + u"|" + D));
  }
  void SkippedEntity(const KvXMLString&) override {}
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  void FatalError(IKvSAXLocator*, const KvXMLString&) override {}
  // Does not flush, so text on both sides of a comment joins: plain<!-- note a -->1 gives the
  // single line "Tplain1".
  void Comment(const KvXMLString&) override {}
  void StartCDATA() override { FInCDATA = true; }
  void EndCDATA() override { FInCDATA = false; }
  void StartDTD() override {}
  void EndDTD() override {}
  void StartEntity(const KvXMLString&) override {}
  void EndEntity(const KvXMLString&) override {}

 private:
  String FText;
  bool FInCDATA = false;
};

// Runs of end-mapping lines in a fixed order: the order within one element
// end is not specified.
void SortEndMappings(std::vector<std::string>& ALines) {
  for (size_t i = 0; i < ALines.size();) {
    // The run of end mappings is [i, j). For "Ex", "P-q", "P-p", "Ey" the first pass finds an
    // empty run and steps to 1; the next sorts items 1 and 2 and goes on at 3.
    size_t j = i;
    while (j < ALines.size() && ALines[j].rfind("P-", 0) == 0) ++j;
    std::sort(ALines.begin() + i, ALines.begin() + j);
    // An empty run must still move on by one, or the loop would never end.
    i = j == i ? i + 1 : j;
  }
}

// Returns what the command writes to standard output. The exit status is dropped, so callers add
// 2>&1 where they want error messages to show up in the comparison.
std::string Shell(const std::string& ACommand) {
  FILE* p = popen(ACommand.c_str(), "r");
  std::string r;
  char b[4096];
  // Appending by count keeps zero bytes, which the UTF-16 output of iconv is full of.
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) r.append(b, n);
  pclose(p);
  return r;
}

struct TFile {
  std::string Path;
  Word CodePage;
};

// Forty generated documents in four encodings, written to the test's
// temporary folder under the running test's name: the tests run at once
// as processes of their own, and one rewriting a file another reads would
// hand it an empty one.
std::vector<TFile> WriteCorpus() {
  const std::string LDir =
      ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
  std::vector<TFile> LFiles;
  // The generator is local and its seed constant, so every test that calls this works on the same
  // forty documents.
  TGenerator g(20261226);
  for (int i = 0; i < 40; ++i) {
    String LBody = g.Document();
    // The pages rotate, ten documents each: document 0 is UTF-8, 1 is ISO-8859-1, 2 is UTF-16 and
    // 3 is windows-1252.
    static const Word cPages[] = {65001, 28591, 1200, 1252};
    Word cp = cPages[i % 4];
    std::string LBytes;
    if (cp == 1200) {
      String LText = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + LBody;
      // Little-endian mark, then each unit with its low byte first: "<" becomes 3C 00.
      LBytes = "\xFF\xFE";
      for (Char c : LText) LBytes += char(c & 0xFF), LBytes += char(c >> 8);
    } else {
      // The declared name and the conversion below come from the same code page, so the label
      // always fits the bytes.
      String LText = u"<?xml version=\"1.0\" encoding=\"" + KvCodePage(cp) + u"\"?>\n" + LBody;
      RawByteString r = TKvEncoding::ConvertW(LText, cp);
      LBytes = r.Bytes();
    }
    std::string LPath = LDir + "kvoracle_" + std::to_string(i) + ".xml";
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before anyone opens it.
    std::ofstream(LPath, std::ios::binary) << LBytes;
    LFiles.push_back({LPath, cp});
  }
  return LFiles;
}

// A script's output: one list of lines per file, each ended by "==".
std::vector<std::vector<std::string>> OracleLines(const std::string& AScript, const std::vector<TFile>& AFiles) {
  std::string LCommand = std::string(KV_PYTHON3) + " " + AScript;
  for (auto& f : AFiles) LCommand += " " + f.Path;
  // With error output merged in, a Python traceback lands in the text that the count check below
  // prints.
  std::string LOut = Shell(LCommand + " 2>&1");
  // Each "==" opens a new list, so two files give three lists, the last one empty. Splitting by
  // lines works because the generated content holds no line breaks.
  std::vector<std::vector<std::string>> LLines(1);
  std::istringstream LStream(LOut);
  for (std::string l; std::getline(LStream, l);) {
    if (l == "==")
      LLines.emplace_back();
    else
      LLines.back().push_back(l);
  }
  // Not an ASSERT, since those need a function that returns void.
  EXPECT_EQ(LLines.size(), AFiles.size() + 1) << LOut.substr(0, 2000);
  // Drops the empty last list. If the script stopped early, it pads with empty lists instead, so
  // callers can index by file.
  LLines.resize(AFiles.size());
  return LLines;
}

// Reports only the first difference, as one missing line would shift all the later ones. If one
// list is a prefix of the other, the shorter side shows "(none)".
void ExpectSameLines(const std::vector<std::string>& AOurs, const std::vector<std::string>& ATheirs,
                     const char* AWho) {
  size_t k = 0;
  while (k < AOurs.size() && k < ATheirs.size() && AOurs[k] == ATheirs[k]) ++k;
  if (k < AOurs.size() || k < ATheirs.size())
    ADD_FAILURE() << "first difference at line " << k << ": ours \"" << (k < AOurs.size() ? AOurs[k] : "(none)")
                  << "\", " << AWho << " \"" << (k < ATheirs.size() ? ATheirs[k] : "(none)") << "\"";
}

TEST(ReaderOracle, EventsEqualPythonSaxAndSavesCanonicalise) {
  std::vector<TFile> LFiles = WriteCorpus();
  std::vector<std::vector<std::string>> LExpected = OracleLines(KV_SAX_ORACLE_SCRIPT, LFiles);
  ASSERT_EQ(LExpected.size(), LFiles.size());
  for (size_t i = 0; i < LFiles.size(); ++i) {
    SCOPED_TRACE(LFiles[i].Path);
    TKvSAXXMLReader* r = TKvSAXXMLReader::Create();
    // Holds a reference of its own, because the lines are read after the reader has been freed.
    TIntf<TEvents> h(New<TEvents>());
    r->SetContentHandler(h.get());
    r->SetErrorHandler(h.get());
    r->SetLexicalHandler(h.get());
    // The path is widened byte by byte, which is right for ASCII paths.
    r->ParseFile(String(LFiles[i].Path.begin(), LFiles[i].Path.end()), fmOpenRead, String());
    r->Free();
    // Both sides are sorted, since each parser may end the mappings of an element in its own
    // order.
    SortEndMappings(h->Lines);
    SortEndMappings(LExpected[i]);
    ExpectSameLines(h->Lines, LExpected[i], "Python's");

    // Load and save in UTF-8; both canonical forms must agree.
    TKvDOMDocument* d = TKvDOMDocument::CreateFromFile(String(LFiles[i].Path.begin(), LFiles[i].Path.end()), fmOpenRead);
    std::string LSaved = LFiles[i].Path + ".saved.xml";
    TFileStream* s = New<TFileStream>(String(LSaved.begin(), LSaved.end()), fmCreate);
    d->SaveToStream(s, 65001, false, false);
    // The stream has to be closed before xmllint reads the file, or the end of it might still be
    // unwritten.
    s->Free();
    d->Free();
    // Canonical XML is UTF-8 whatever the input encoding and evens out quoting, attribute order
    // and CDATA, so sources in four encodings can be compared as strings with the UTF-8 copy.
    std::string c1 = Shell(std::string(KV_XMLLINT) + " --c14n " + LFiles[i].Path + " 2>&1");
    std::string c2 = Shell(std::string(KV_XMLLINT) + " --c14n " + LSaved + " 2>&1");
    // Without this, a tool that printed nothing for either file would pass as equal.
    EXPECT_FALSE(c1.empty());
    EXPECT_EQ(c2, c1);
  }
}

// Our DOM's tree in the lines dom_oracle.py prints for lxml's: elements
// with their namespace, attributes without the declarations (unprefixed ones
// in no namespace), text and CDATA merged and decoded, comments and
// instructions.
void TreeLines(TKvDOMNode* ANode, int ADepth, std::vector<std::string>& AOut, bool ADefaultNamespace) {
  // The cast is unchecked: ANode must be an element. The first call passes the root node, and the
  // recursion passes only ntElement nodes.
  auto* LElement = static_cast<TKvDOMElement*>(ANode);
  // When ADefaultNamespace is false, an element without a prefix is printed without its URI, even
  // if a default declaration covers it.
  String LURI = ADefaultNamespace || !ANode->Prefix().empty() ? ANode->NamespaceURI() : String();
  String s = String(u"S") + LURI + u"|" + ANode->LocalName();
  for (TKvDOMNode* a : *LElement->Attributes()) {
    String LName = a->QualifiedName();
    if (LName == u"xmlns" || LName.rfind(u"xmlns:", 0) == 0) continue;
    String LURI = LName.find(u':') == String::npos ? String() : a->NamespaceURI();
    s += u"[" + LURI + u"|" + a->LocalName() + u"|" + a->NodeValue() + u"]";
  }
  // Lines start with the depth, so <a><b/></a> gives "0S|a", "1S|b", "1E", "0E".
  AOut.push_back(std::to_string(ADepth) + ToUtf8(s));
  String LText;
  // Joins neighbouring text and CDATA nodes into one line. Unlike in TEvents, a comment does split
  // the text: x<!--c-->y directly under the root gives "1Tx", "1Cc", "1Ty".
  auto LFlush = [&] {
    if (!LText.empty()) AOut.push_back(std::to_string(ADepth + 1) + "T" + ToUtf8(LText));
    LText.clear();
  };
  for (TKvDOMNode* c : *ANode->ChildNodes()) {
    switch (c->NodeType()) {
      // Attributes also turn up among the child nodes; they are already part of the S line.
      case ntAttribute: break;
      case ntText:
      case ntCDATA: LText += c->NodeValue(); break;
      case ntComment:
        LFlush();
        AOut.push_back(std::to_string(ADepth + 1) + "C" + ToUtf8(c->NodeValue()));
        break;
      case ntProcessingInstruction:
        LFlush();
        AOut.push_back(std::to_string(ADepth + 1) + "I" + ToUtf8(c->LocalName()) + "|" +
                       ToUtf8(static_cast<TKvDOMProcessingInstruction*>(c)->Data()));
        break;
      case ntElement:
        LFlush();
        TreeLines(c, ADepth + 1, AOut, ADefaultNamespace);
        break;
      default: ADD_FAILURE() << "unexpected node type " << int(c->NodeType());
    }
  }
  // Text after the last child is still pending here and belongs before the E line.
  LFlush();
  AOut.push_back(std::to_string(ADepth) + "E");
}

// The same documents loaded into our DOM and by lxml give the same tree.
void ExpectTreesEqualLxml(bool ADefaultNamespace) {
  std::vector<TFile> LFiles = WriteCorpus();
  // The script's option and the flag given to TreeLines must agree, or unprefixed elements would
  // differ in their URI.
  std::vector<std::vector<std::string>> LExpected = OracleLines(
      std::string(KV_DOM_ORACLE_SCRIPT) + (ADefaultNamespace ? "" : " --no-default-namespace"), LFiles);
  ASSERT_EQ(LExpected.size(), LFiles.size());
  for (size_t i = 0; i < LFiles.size(); ++i) {
    SCOPED_TRACE(LFiles[i].Path);
    TKvDOMDocument* d = TKvDOMDocument::CreateFromFile(String(LFiles[i].Path.begin(), LFiles[i].Path.end()), fmOpenRead);
    std::vector<std::string> LOurs;
    TreeLines(d->RootNode(), 0, LOurs, ADefaultNamespace);
    // The lines are copies of the text, so the document can go before they are compared.
    d->Free();
    ExpectSameLines(LOurs, LExpected[i], "lxml's");
  }
}

// Namespaces of every element, unprefixed ones under an inherited default
// declaration among them (<a xmlns="urn:d"><b/></a>: b is in "urn:d").
TEST(ReaderOracle, DOMTreeEqualsLxml) { ExpectTreesEqualLxml(true); }

// The same files loaded from a file stream, which the direct UTF-8 load may
// take, and from a plain stream, which only the reader reads.
TEST(ReaderOracle, DirectLoadOfTheCorpusMatchesTheReader) {
  for (const TFile& LFile : WriteCorpus()) {
    SCOPED_TRACE(LFile.Path);
    std::ifstream f(LFile.Path, std::ios::binary);
    std::stringstream LBytes;
    LBytes << f.rdbuf();
    std::vector<std::string> LTrees[2];
    for (int i = 0; i < 2; ++i) {
      TKvDOMDocument* d = TKvDOMDocument::Create();
      // Pass 0 loads from the file stream, pass 1 from the same bytes in memory. The cast gives
      // both arms of the conditional the type TStream*.
      TStream* s = i ? static_cast<TStream*>(new TKvTestByteStream(LBytes.str()))
                     : New<TFileStream>(String(LFile.Path.begin(), LFile.Path.end()), fmOpenRead);
      d->LoadFromStream(s);
      s->Free();
      KvDOMTest::Dump(d, 0, LTrees[i]);
      d->Free();
    }
    EXPECT_EQ(LTrees[0], LTrees[1]);
  }
}

}  // namespace

namespace {

// Files converted with iconv load as xmllint decodes them.
TEST(ReaderOracle, IconvFilesLoadAsXmllintDecodesThem) {
  const std::string LDir = ::testing::TempDir();
  // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would be
  // read as one escape.
  const std::string LText =
      "Gr\xC3\xBC\xC3\x9F"
      "e caf\xC3\xA9";                                                          // Latin-1 range
  const std::string LCJK = "\xE6\x97\xA5\xE6\x9C\xAC\xE4\xB8\xAD\xE6\x96\x87";  // 日本中文
  struct TCase {
    const char* Iconv;
    const char* Declared;  // nullptr: a byte-order mark, no declaration
    // Chooses the sample text, as ISO-8859-1 and windows-1252 cannot hold the CJK characters.
    bool CJK;
  };
  // GBK bytes under the name the code-page table gives code page 936, and
  // under their own name.
  const TCase cCases[] = {{"UTF-8", "UTF-8", true}, {"UTF-16LE", nullptr, true}, {"ISO-8859-1", "ISO-8859-1", false}, {"WINDOWS-1252", "windows-1252", false}, {"SHIFT_JIS", "Shift_JIS", true}, {"GBK", "gb2312", true}, {"GBK", "GBK", true}};
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Iconv);
    // The same text stands in an attribute and in the content, so both are checked for decoding.
    std::string LBody = std::string("<r a=\"") + (c.CJK ? LCJK : LText) + "\">" + (c.CJK ? LCJK : LText) + "</r>";
    // Written as UTF-8 although the declaration already names the target encoding. iconv converts
    // the bytes and leaves the declaration alone, so the label becomes true after the conversion.
    std::string LSource = (c.Declared ? std::string("<?xml version=\"1.0\" encoding=\"") + c.Declared + "\"?>" : "") + LBody;
    std::string LIn = LDir + "kviconv_src.xml", LOut = LDir + "kviconv_" + c.Iconv + ".xml";
    std::ofstream(LIn, std::ios::binary) << LSource;
    std::string LCmd = std::string("iconv -f UTF-8 -t ") + c.Iconv + " " + LIn;
    std::string LBytes = Shell(LCmd);
    // iconv writes no byte-order mark when the byte order is part of the name, and without a
    // declaration the mark is what identifies the encoding.
    if (!c.Declared) LBytes = "\xFF\xFE" + LBytes;
    std::ofstream(LOut, std::ios::binary) << LBytes;
    // What xmllint reads, in UTF-8.
    std::string LLint = Shell(std::string(KV_XMLLINT) + " --encode UTF-8 " + LOut + " 2>&1");
    std::string LWanted = c.CJK ? LCJK : LText;
    // Checks the converted file itself first, so a failed conversion is not blamed on the DOM. It
    // stops the test before the document is created, so nothing is left to free.
    ASSERT_NE(LLint.find(">" + LWanted + "</r>"), std::string::npos) << LLint;
    TKvDOMDocument* d = TKvDOMDocument::CreateFromFile(String(LOut.begin(), LOut.end()), fmOpenRead);
    // Item 0 is the attribute a, which is listed among the children, so the text is item 1.
    EXPECT_EQ(ToUtf8(d->RootNode()->ChildNodes()->GetItem(1)->NodeValue()), LWanted);
    EXPECT_EQ(ToUtf8(d->RootNode()->GetAttribute(u"a")), LWanted);
    d->Free();
  }
}

}  // namespace
