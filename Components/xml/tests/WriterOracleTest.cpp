// Random trees built through the DOM, written compact and formatted in
// UTF-8 and UTF-16LE, checked by xmllint and read back by lxml.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "DOMTestTools.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

std::string JsonString(const String& AText) {
  std::string r = "\"";
  for (Char c : AText) {
    if (c == u'"' || c == u'\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      r += static_cast<char>(c);
    } else {
      char LBuf[8];
      std::snprintf(LBuf, sizeof LBuf, "\\u%04x", static_cast<unsigned>(c));
      r += LBuf;
    }
  }
  return r + "\"";
}

// What a value reads as after escaping: the C0 controls other than tab,
// LF and CR stand as U+FFFD, U+0000 is gone.
String AsWritten(const String& AValue) {
  String r;
  for (Char c : AValue) {
    // This test has to come first: U+0000 is below 0x20 too and would otherwise turn into U+FFFD
    // instead of vanishing.
    if (c == 0) continue;
    r.push_back(c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r' ? Char(0xFFFD) : c);
  }
  return r;
}

// Builds the DOM and its expected JSON side by side from one random sequence, so a seed fixes the
// whole tree. Adding, removing or reordering a draw changes everything generated after it.
class TTreeMaker {
 public:
  explicit TTreeMaker(unsigned ASeed) : FRandom(ASeed) {}

  // Builds a document and answers its expected tree as JSON.
  std::string Make(TKvDOMDocument* ADoc) {
    std::string LPre = "[";
    if (Chance(40)) {
      // The pool has no "-", so "--" cannot arise in the comment, and no CR, which a parser would
      // turn into LF with no way to escape it here.
      String LText = Plain(u"abc <>&'\"\u00E9\u20AC\t\n", 0, 12);
      auto* LComment = static_cast<TKvDOMComment*>(ADoc->AddChild(TKvDOMComment::StaticClass(), nullptr, rdpLast));
      LComment->SetNodeValue(LText);
      LPre += "[\"c\"," + JsonString(LText) + "]";
    }
    LPre += "]";
    auto* LRoot = New<TKvDOMElement>();
    // With no parent, MakeElement appends the root to ADoc itself, after the comment above, which
    // is why that comment belongs to "pre".
    std::string LRootJson = MakeElement(nullptr, LRoot, u"", 0, ADoc);
    return "{\"pre\":" + LPre + ",\"root\":" + LRootJson + "}";
  }

 private:
  bool Chance(int APercent) { return static_cast<int>(FRandom() % 100) < APercent; }
  // ACount must be at least 1, as the remainder by zero is undefined. Pick(5) answers 0 to 4.
  size_t Pick(size_t ACount) { return FRandom() % ACount; }
  template <class T>
  const T& PickOf(const std::vector<T>& AItems) {
    return AItems[Pick(AItems.size())];
  }

  // One to five characters. Digits, "-" and "." are kept from the first place, where XML forbids
  // them, and no colon occurs, so a name never looks prefixed.
  String Name() {
    static const String LStart = u"abcdefghijklmnopqrstuvwxyz_\u00E9\u00DF\u03C9\u4E2D";
    static const String LRest = LStart + u"0123456789-.";
    String r(1, LStart[Pick(LStart.size())]);
    for (size_t n = Pick(5); n > 0; --n) r.push_back(LRest[Pick(LRest.size())]);
    return r;
  }

  // A text from the characters of APool, between AMin and AMax units.
  String Plain(const String& APool, size_t AMin, size_t AMax) {
    std::vector<String> LChars;  // whole characters: a surrogate pair stays one
    for (size_t i = 0; i < APool.size(); ++i) {
      bool LPair = APool[i] >= 0xD800 && APool[i] <= 0xDBFF && i + 1 < APool.size();
      LChars.push_back(APool.substr(i, LPair ? 2 : 1));
      if (LPair) ++i;
    }
    String r;
    // Draws count entries of LChars, so a surrogate pair is one draw. AMin must not exceed AMax: 1
    // and 8 give 1 + Pick(8), that is 1 to 8 draws.
    for (size_t n = AMin + Pick(AMax - AMin + 1); n > 0; --n) r += LChars[Pick(LChars.size())];
    return r;
  }

  // A value with every markup character and every C0 control.
  String Value() {
    String r;
    for (size_t n = Pick(10); n > 0; --n) {
      switch (Pick(6)) {
        // U+0000 is among these, so expected values must go through AsWritten.
        case 0: r.push_back(static_cast<Char>(Pick(0x20))); break;
        case 1: r.push_back(u"<>&'\""[Pick(5)]); break;
        case 2: r += u"\U0001F600"; break;
        case 3: r.push_back(u"\u00E9\u20AC\u007F\uFFFD"[Pick(4)]); break;
        default: r.push_back(static_cast<Char>(u'a' + Pick(26))); break;
      }
    }
    return r;
  }

  // Attaches AElement, fills it and answers its JSON. ADefaultURI is the default namespace in
  // scope at the parent; ADoc is used only when AParent is null.
  std::string MakeElement(TKvDOMElement* AParent, TKvDOMElement* AElement, const String& ADefaultURI, int ADepth,
                          TKvDOMDocument* ADoc) {
    static const std::vector<String> LURIs = {u"urn:one", u"urn:two", u"http://example.com/x?a='1'",
                                              u"urn:three"};
    static const std::vector<String> LPrefixes = {u"p", u"q", u"\u00E9"};
    String LLocal = Name();
    String LURI;
    // A prefixed element leaves the default namespace as it is, so its children inherit this value
    // unchanged.
    String LChildDefault = ADefaultURI;
    switch (Pick(3)) {
      case 0:  // no namespace
        // Only without an inherited default may the namespace stay unset. Below a default such as
        // urn:one the empty URI is always set, because the element must read back as having none.
        if (ADefaultURI.empty() && Chance(50)) {
          AElement->SetQualifiedName(LLocal);
        } else {
          AElement->SetQualifiedName(LLocal);
          AElement->SetNamespaceURI(u"");
        }
        LChildDefault = u"";
        break;
      case 1:  // a default namespace
        LURI = PickOf(LURIs);
        AElement->SetQualifiedName(LLocal);
        AElement->SetNamespaceURI(LURI);
        LChildDefault = LURI;
        break;
      default:  // a prefix, perhaps shadowing one bound above
        LURI = PickOf(LURIs);
        AElement->SetQualifiedName(PickOf(LPrefixes) + u":" + LLocal);
        AElement->SetNamespaceURI(LURI);
        break;
    }
    if (AParent)
      AParent->AppendChild(AElement);
    else
      ADoc->AppendChild(AElement);
    TKvDOMElement* e = AElement;

    // Attributes: plain ones, and namespaced ones with prefixes of their own.
    std::string LAttrs = "[";
    std::set<String> LPlainNames, LNSKeys;
    std::map<String, String> LAttrPrefixURI;
    for (size_t n = Pick(4); n > 0; --n) {
      String LValue = Value();
      if (Chance(50)) {
        // The leading "v" keeps reserved names out: Name() could yield "xmlns", which becomes
        // "vxmlns".
        String LName = u"v" + Name();
        // Names differing only in case count as duplicates. A skipped one still uses up its pass,
        // so the element may get fewer attributes than drawn.
        if (!LPlainNames.insert(LowerCase(LName)).second) continue;
        e->SetAttribute(LName, LValue);
        LAttrs += (LAttrs.size() > 1 ? "," : "") + std::string("[\"\",") + JsonString(LName) + "," +
                  JsonString(AsWritten(LValue)) + "]";
      } else {
        String LPrefix = Chance(50) ? u"a" : u"b";
        String LAttrURI = PickOf(LURIs);
        auto it = LAttrPrefixURI.find(LPrefix);
        // A prefix can have only one binding per element: once "a" stands for urn:one, an "a" with
        // urn:two is skipped.
        if (it != LAttrPrefixURI.end() && it->second != LAttrURI) continue;
        String LName = u"n" + Name();
        // The key leaves out the prefix, since XML forbids two attributes with the same URI and
        // local name even under different prefixes.
        if (!LNSKeys.insert(LAttrURI + u" " + LowerCase(LName)).second) continue;
        // Recorded only once the attribute is accepted, so a skipped one binds nothing.
        LAttrPrefixURI[LPrefix] = LAttrURI;
        e->SetAttributeNS(LAttrURI, LPrefix + u":" + LName, LValue);
        LAttrs += (LAttrs.size() > 1 ? "," : "") + std::string("[") + JsonString(LAttrURI) + "," + JsonString(LName) +
                  "," + JsonString(AsWritten(LValue)) + "]";
      }
    }
    LAttrs += "]";

    std::string LChildren = "[";
    auto LAppend = [&](const std::string& ANode) { LChildren += (LChildren.size() > 1 ? "," : "") + ANode; };
    // The root has depth 0 and elements at depth 4 get no children, which bounds the recursion to
    // five levels.
    for (size_t n = ADepth >= 4 ? 0 : Pick(5); n > 0; --n) {
      switch (Pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          auto* LChild = New<TKvDOMElement>();
          // The nested call appends LChild to e before filling it, so document order and JSON
          // order agree.
          LAppend("[\"e\"," + MakeElement(e, LChild, LChildDefault, ADepth + 1, ADoc) + "]");
          break;
        }
        case 4:
        case 5: {
          String LValue = Value();
          e->AddText(LValue);
          LAppend("[\"t\"," + JsonString(AsWritten(LValue)) + "]");
          break;
        }
        case 6: {
          String LText = Plain(u"abc <>&'\"\u00E9\U0001F600\t\n", 0, 10);
          e->AddComment(LText);
          LAppend("[\"c\"," + JsonString(LText) + "]");
          break;
        }
        case 7: {
          // "-" is harmless in CDATA; "]" is left out so that "]]>" cannot end the section early.
          // The entry is a "t" because a reader returns CDATA as plain text.
          String LText = Plain(u"abc <>&'\"\u00E9\U0001F600\t\n-", 0, 10);
          e->AddCDATA(LText);
          LAppend("[\"t\"," + JsonString(LText) + "]");
          break;
        }
        default: {
          auto* LPI = static_cast<TKvDOMProcessingInstruction*>(
              e->AddChild(TKvDOMProcessingInstruction::StaticClass(), nullptr, rdpLast));
          String LTarget = u"t" + Name();
          // No "?" means no early "?>", and no white space means none at the start for a parser to
          // drop.
          String LData = Chance(30) ? String() : Plain(u"abc<>&'\"=\u00E9", 1, 8);
          LPI->SetQualifiedName(LTarget);
          LPI->SetData(LData);
          LAppend("[\"p\"," + JsonString(LTarget) + "," + JsonString(LData) + "]");
          break;
        }
      }
    }
    LChildren += "]";
    // "n" is the local name alone; the prefix is not part of the expected tree, only the URI it
    // stands for.
    return "{\"n\":" + JsonString(LLocal) + ",\"u\":" + JsonString(LURI) + ",\"a\":" + LAttrs + ",\"c\":" + LChildren +
           "}";
  }

  std::mt19937 FRandom;
};

}  // namespace

TEST(WriterOracle, RandomTreesReadBackByLxmlAndXmllint) {
  if (access(KV_XMLLINT, X_OK) != 0) GTEST_SKIP() << "xmllint is not installed";
  // mkdtemp overwrites the six X in place, so this must be a writable array, copied to LDir only
  // afterwards.
  char LDirTemplate[] = "/tmp/kvxml_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(LDirTemplate), nullptr);
  const std::string LDir = LDirTemplate;

  std::string LTrees = "[", LFiles = "[";
  std::vector<std::string> LWritten;
  const int LTreeCount = 60;
  for (int i = 0; i < LTreeCount; ++i) {
    TOwned<TKvDOMDocument> LDoc(New<TKvDOMDocument>());
    // Fixed seeds make each run build the same trees: tree 17 always comes from seed 1017.
    TTreeMaker LMaker(1000 + i);
    LTrees += (i ? "," : "") + LMaker.Make(LDoc.get());
    for (Word LCodePage : {CP_UTF8, CP_UTF16LE}) {
      for (bool LFormatted : {false, true}) {
        // Without a mark or a declaration a reader cannot tell UTF-16 from
        // bytes; UTF-8 is marked in every other tree.
        TOwned<TKvStringStream> s(TKvStringStream::Create(LCodePage, 16));
        if (LCodePage == CP_UTF16LE)
          s->WriteBuffer("\xFF\xFE", 2);
        else if (i % 2)
          s->WriteBuffer("\xEF\xBB\xBF", 3);
        LDoc->SaveToStream(s.get(), LCodePage, LFormatted);
        std::string LName = LDir + "/tree" + std::to_string(i) + (LCodePage == CP_UTF8 ? "-utf8" : "-utf16") +
                            (LFormatted ? "-formatted" : "-compact") + ".xml";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the script runs.
        std::ofstream(LName, std::ios::binary) << Bytes(s.get());
        LWritten.push_back(LName);
        // "tree" is an index into the manifest's "trees" array, shared by the four files of one
        // document.
        LFiles += (LFiles.size() > 1 ? "," : "") + std::string("{\"file\":\"") + LName + "\",\"tree\":" +
                  std::to_string(i) + ",\"formatted\":" + (LFormatted ? "true" : "false") + "}";
      }
    }
  }
  const std::string LManifest = LDir + "/manifest.json";
  std::ofstream(LManifest) << "{\"trees\":" << LTrees << "],\"files\":" << LFiles << "]}";

  const std::string LCommand =
      std::string(KV_PYTHON3) + " " + KV_XML_ORACLE_SCRIPT + " " + LManifest + " " + KV_XMLLINT + " 2>&1";
  FILE* LPipe = popen(LCommand.c_str(), "r");
  ASSERT_NE(LPipe, nullptr);
  std::string LOutput;
  char LBuf[4096];
  while (size_t n = fread(LBuf, 1, sizeof LBuf, LPipe)) LOutput.append(LBuf, n);
  // The loop above reads to the end of the output first, so the script cannot block on a full pipe
  // while pclose waits for it.
  int LStatus = pclose(LPipe);
  EXPECT_EQ(LStatus, 0) << LOutput;
  // Exit status 0 is not enough: the output must also report all 60 * 4 = 240 files.
  EXPECT_NE(LOutput.find(std::to_string(LTreeCount * 4) + " files, 0 failures"), std::string::npos) << LOutput;
  // After a failing status the files stay for inspection. Otherwise they go first, as rmdir
  // removes only an empty directory.
  if (LStatus == 0) {
    for (const std::string& f : LWritten) std::remove(f.c_str());
    std::remove(LManifest.c_str());
    rmdir(LDir.c_str());
  }
}
