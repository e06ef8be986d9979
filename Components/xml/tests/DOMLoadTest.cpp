// The document's direct load of UTF-8 text against the reader and builder:
// both must give the same tree node for node, and the direct load must leave
// to the reader everything it does not take as it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DOMTestTools.h"
#include "DOMTreeDump.h"
#include "KvTestStreams.h"
#include "KvUtf8Oracle.h"
#include "uKvClasses_TextParser.h"
#include "uKvLoadAccess_Private.h"
#include "uKvXMLDOMParser.h"

using namespace Korvane;
using KvDOMTest::TOwned;

namespace {

std::string U8(const String& s) { return StringToUtf8(s); }
using KvDOMTest::Dump;

// The text in a block of exactly its size: a read past its end is caught
// under the address sanitizer, not hidden by a string's spare room.
struct TExactBlock {
  explicit TExactBlock(const std::string& AText) : Bytes(new char[AText.size()]), Size(AText.size()) {
    if (Size) std::memcpy(Bytes.get(), AText.data(), Size);
  }
  TKvMemoryStream* Stream() const { return TKvMemoryStream::WrapBuffer(Bytes.get(), Size); }
  std::unique_ptr<char[]> Bytes;
  size_t Size;
};

struct TOutcome {
  std::vector<std::string> Tree;
  std::string Error;  // class and message, empty when the load succeeded
};

// A load through the document's entry point; APlain hands the bytes in a
// stream that is no memory stream, which the direct load does not take.
TOutcome LoadWith(const std::string& AXml, Word ACodePage, bool APlain, TKvDOMDocument* ADocument = nullptr) {
  TOwned<TKvDOMDocument> LOwn(ADocument ? nullptr : New<TKvDOMDocument>());
  TKvDOMDocument* d = ADocument ? ADocument : LOwn.Obj;
  const TExactBlock LBlock(AXml);
  TStream* s = APlain ? static_cast<TStream*>(new TKvTestByteStream(AXml)) : LBlock.Stream();
  TOutcome r;
  try {
    d->LoadFromStream(s, ACodePage);
    EXPECT_EQ(s->Position(), s->Size());
  } catch (const Exception& E) {
    r.Error = U8(E.ClassName()) + ": " + U8(E.Message());
  }
  s->Free();
  Dump(d, 0, r.Tree);
  return r;
}

// Whether the builder took the text straight from its bytes.
bool TakenDirectly(const std::string& AXml, Word ACodePage) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  TKvDOMParser* p = TKvDOMParser::Create(d.Obj);
  const TExactBlock LBlock(AXml);
  TKvMemoryStream* s = LBlock.Stream();
  try {
    p->Parse(s, ACodePage);
  } catch (const Exception&) {
  }
  bool r = p->LoadedDirectly();
  s->Free();
  p->Free();
  return r;
}

void ExpectSameLoad(const std::string& AXml, Word ACodePage, bool ADirect) {
  SCOPED_TRACE(AXml);
  TOutcome LDirect = LoadWith(AXml, ACodePage, false);
  TOutcome LReader = LoadWith(AXml, ACodePage, true);
  EXPECT_EQ(LDirect.Error, LReader.Error);
  EXPECT_EQ(LDirect.Tree, LReader.Tree);
  EXPECT_EQ(TakenDirectly(AXml, ACodePage), ADirect);
}

std::string Nested(int ADepth) {
  std::string s;
  for (int i = 0; i < ADepth; ++i) s += "<e>";
  for (int i = 0; i < ADepth; ++i) s += "</e>";
  return s;
}

}  // namespace

TEST(DOMLoad, DirectLoadBuildsTheReadersTree) {
  const std::string cXSI = "http://www.w3.org/2001/XMLSchema-instance";
  const std::vector<std::string> LCases = {
      "<a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><r a=\"1\" b='x\"y<z' xmlns=\"urn:d\" "
      "xmlns:p=\"urn:p\"><p:c p:at=\"2\">t&amp;&#65;<![CDATA[<x>]]>u</p:c>\n  <d/> <?pi data?>\n\ttext"
      "<!--in--></r>\n<!--after--><?after x ?>\n",
      "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>",
      "<?xml version=\"1.0\"?><?style sheet?><!--x--><a/>",
      // Space: blank text kept only where preserved, xml:space inherited.
      "<r xml:space=\"preserve\"> <a> </a><b xml:space=\"default\"> <c> </c></b>\n</r>",
      "<r>\x01\t<a> x </a>  </r>",
      // Namespaces: shadowing, default, undeclaring, xml:, unbound, case of
      // prefixes as the reader folds it, a declaration naming the element's
      // own namespace, a child bound apart from a parent of the same prefix.
      "<p:a xmlns:p=\"urn:1\" xmlns=\"urn:d\"><p:b xmlns:p=\"urn:2\"><p:c/><d/></p:b><p:e/>"
      "<f xmlns=\"\"><g/></f></p:a>",
      "<a xmlns:p=\"urn:p\"><p:b xmlns:p=\"urn:p\" p:x=\"1\"/><P:c/></a>",
      "<a xmlns:P=\"urn:P\"><p:b/><q:c xmlns:q=\"urn:q\" q:y=\"2\" p:z=\"3\"/></a>",
      "<a xmlns=\"urn:1\"><b xmlns=\"urn:2\"><c/></b></a>",
      "<p:a xmlns:p=\"urn:1\"><p:b xmlns:p=\"urn:2\"/></p:a>",
      "<a xml:lang=\"en\"><xml:b xml:space=\"preserve\"> </xml:b></a>",
      "<p:a/>",
      "<a><p:b p:c=\"1\"/><xmlns:d/></a>",
      "<r xmlns:xsi=\"" + cXSI + "\" xsi:nil=\"true\"/>",
      "<r><c xmlns:xsi=\"" + cXSI + "\"/></r>",
      // Values and text stay as they stand, references included.
      "<a b=\"&lt;&#x41;&foo;\" c='&quot;' d=\"&#0;\">&unknown; &#0; x&gt;]]></a>",
      "<a t=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\">"
      "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80 and more than sixteen bytes</a>",
      "<a b = \"1\"\n c\t=\t'2'\r\n/>",
      "<a></a  ><!-- a -- b --->",
      "<a><!--\n\x02 x\n--><!--\t--></a><!--\r\n-->",
      "<r a=\"1\" a=\"2\"><c a=\"1\" a=\"2\"/></r>",
      "<a><?p?>\n\n x<?q  y ?>\n</a>",
      // Names about the sixteen-byte steps of the name scan.
      "<abcdefghijklmno:pqrstuvwxyz01234 xmlns:abcdefghijklmno=\"urn:x\" attribute-name.16=\"1\">"
      "<Z_-.9abcdefghijklmnopqrstuvwxyzABC/><a123456789012345>x</a123456789012345 ></abcdefghijklmno:pqrstuvwxyz01234>",
      "<a>x<![CDATA[]]>y<![CDATA[ ]]></a>",
      Nested(1000),
  };
  for (const std::string& LCase : LCases) ExpectSameLoad(LCase, 0, true);
  // Text beyond ASCII, short and longer than a block of the load's pages: a
  // U+FFFD written as such, East Asian text, and bad bytes, which the
  // reader takes.
  const std::string LLong(5000, 'x');
  std::string LEastAsian;
  for (int i = 0; i < 3000; ++i) LEastAsian += "\xE4\xBC\x9A";
  ExpectSameLoad("<a b=\"\xEF\xBF\xBD\">\xC3\xBC\xEF\xBF\xBD</a>", 0, true);
  ExpectSameLoad("<a>" + LLong + "\xC3\xBC\xEF\xBF\xBD" + LLong + "</a>", 0, true);
  ExpectSameLoad("<a>" + LEastAsian + "</a>", 0, true);
  ExpectSameLoad("<a>\xC3\xBC\xFF</a>", 0, false);
  ExpectSameLoad("<a>" + LLong + "\xC3\xBC" + LLong + "\xC3</a>", 0, false);
  ExpectSameLoad("<a>" + LLong + "\xED\xA0\x80" + LLong + "</a>", 0, false);
  // Code page 65001 reads UTF-8 whatever the declaration names.
  ExpectSameLoad("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", 65001, true);
  ExpectSameLoad("<a xmlns=\"urn:d\"><b/></a>", 65001, true);
  // Plain ASCII in a single-byte code page that keeps it; anything beyond
  // ASCII there is the reader's.
  const std::string LLatin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"x\">t<!--c--></a>";
  for (Word LCodePage : {Word(1252), Word(28591), Word(20127)}) ExpectSameLoad(LLatin, LCodePage, true);
  ExpectSameLoad("<a b=\"\xE9\">\xE9</a>", 28591, false);
  ExpectSameLoad("<a/>", 1200, false);
}

TEST(DOMLoad, RepeatedNamesAndScopesKeepTheirOwnNodes) {
  // Names and bindings are looked up by the load's own short cuts: names
  // alike at both ends or in case, a name table that grows while names
  // repeat, and many scopes binding one prefix apart must still give each
  // node its own name and declaration.
  std::vector<std::string> LCases;
  LCases.push_back("<r><Item/><item/><ITEM a=\"1\" A=\"2\"/><item/><Item/><iTem/><b/><b/></r>");
  // A name where the one met after the same name before is expected: it
  // may be longer, shorter, prefixed, or stand at the end of the text.
  LCases.push_back(
      "<r><ab x=\"1\"/><ab x=\"1\"/><ab xy=\"1\" x.y=\"2\"/><ab x:y=\"1\" x=\"2\"/><abc/><ab/><a/>"
      "<ab:c xmlns:ab=\"urn:x\"/><ab/><abcdefghijklmnopq/><ab/><abcdefghijklmnopqr/><ab/>"
      "<abcdefghijklmnopq/></r>");
  LCases.push_back("<r><e/><e/><e/></r><!--e--><?e?>");
  // Prefixes found in any case, about the eight-byte word they fit in.
  for (const std::string LPrefix : {"p", "_p-7.q", "abcdefgh", "abcdefghi"}) {
    std::string LUpper = LPrefix;
    for (char& c : LUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    LCases.push_back("<r xmlns:" + LUpper + "=\"urn:u\" xmlns:" + LPrefix + "_=\"urn:v\"><" + LPrefix + ":a><" + LUpper +
                     ":b " + LPrefix + ":c=\"1\"/><" + LPrefix + "_:d/></" + LPrefix + ":a></r>");
  }
  {
    // Same length, same first and last eight bytes, apart in between.
    std::string s = "<r>";
    for (char c : std::string("ABCab")) {
      std::string LLong = std::string("abcdefgh_") + c + "_12345678";
      std::string LLonger = std::string("abcdefgh_0123456789") + c + "9876543210_12345678";
      s += "<" + LLong + " " + LLonger + "=\"" + c + "\"/><" + LLonger + " " + LLong + "=\"1\"/>";
    }
    for (int LLen = 1; LLen <= 24; ++LLen)
      s += "<" + std::string(LLen, 'n') + " " + std::string(LLen, 'm') + "=\"1\"/>";
    LCases.push_back(s + "</r>");
  }
  {
    // Enough names to grow the table a few times, each met again later.
    std::string s = "<r xmlns:p=\"urn:p\">";
    for (int i = 0; i < 1500; ++i) {
      const std::string n = std::to_string(i);
      s += "<e" + n + " a" + n + "=\"" + n + "\"><p:f" + n + " p:g" + n + "=\"1\"/></e" + n + ">";
    }
    for (int i = 1499; i >= 0; i -= 7) s += "<e" + std::to_string(i) + "/>";
    LCases.push_back(s + "</r>");
  }
  {
    // Many scopes binding "p" (and the default) apart, in turns, with
    // children the builder attaches the general way in between, whose
    // scopes go.
    std::string s = "<p:r xmlns:p=\"urn:0\">";
    for (int i = 0; i < 400; ++i) {
      const std::string n = std::to_string(i % 3);
      s += "<p:a xmlns:p=\"urn:" + n + "\" p:x=\"1\"><p:b p:y=\"2\"/></p:a>";
      s += "<q:a xmlns:q=\"urn:" + n + "\" xmlns=\"urn:d" + n + "\"><b q:x=\"1\" y=\"2\"><p:c/></b></q:a>";
    }
    LCases.push_back(s + "</p:r>");
  }
  {
    // A child element links as the last one of its name did in the same
    // scope: siblings between that declare, set space, rebind the default
    // or a prefix, or are met in another scope, must not let a link stand
    // where it no longer fits. The elements after one that goes the
    // general way (undeclaring the default, a child bound apart from a
    // parent of its prefix) look their scopes up afresh.
    const std::string LRound =
        "<c/><c/><p:s xmlns=\"urn:b\"><c/><c/></p:s><c/><q:c xmlns=\"urn:c\"><c/></q:c><c/>"
        "<p:c/><p:c xmlns:p=\"urn:q\"><p:c/><p:c/></p:c><p:c/><p:c p:a=\"1\" a=\"2\"/><p:c p:a=\"1\"/>"
        "<c xml:space=\"preserve\"> <c> </c></c><c> <c/></c><c XML:SPACE=\"preserve\"> <c> </c></c>"
        "<c xmlns:p=\"urn:r\"><p:c p:a=\"1\"/><p:c p:a=\"1\"/></c><p:c p:a=\"1\"/><c space=\"preserve\" xmlnsx=\"1\"> <c> </c></c><p:c/>"
        "<q:c xmlns:q=\"urn:p\"><p:c/><c/><q:c/></q:c><q:c/><P:c/><P:c/>";
    std::string s = "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\" xmlns:P=\"urn:P\" xmlns:q=\"urn:q\">";
    for (int i = 0; i < 3; ++i) s += LRound + "<n>" + LRound + "</n>";
    LCases.push_back(s + "</r>");
    // Elements of a name start with the room the last one of that name
    // needed: more, fewer and none must each get all their children.
    std::string LShapes = "<r>";
    for (int LCount : {1, 5, 0, 2, 40, 1, 0, 3, 17, 16}) {
      LShapes += "<e" + std::string(LCount % 2 ? " a=\"1\"" : "") + ">";
      for (int i = 0; i < LCount; ++i) LShapes += i % 3 ? "<c/>" : "t<c/>";
      LShapes += "</e>";
    }
    LCases.push_back(LShapes + "</r>");
    for (const std::string LGeneral : {"<c xmlns=\"\"><c/></c>", "<c xmlns=\"urn:c\"><c/></c>", "<p:b xmlns:p=\"urn:p\"><P:c/><P:c/></p:b>"})
      LCases.push_back(s + LGeneral + LRound + "</r>");
  }
  for (const std::string& LCase : LCases) ExpectSameLoad(LCase, 0, true);
}

TEST(DOMLoad, StreamLoadsFindTheCodePageAsBefore) {
  // The document's own detection (a byte-order mark, the declared name)
  // picks the code page; the tree does not depend on the path taken.
  const std::vector<std::string> LCases = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>x</a>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
      "<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>",
      "  <a>\xC3\xA9</a>",
  };
  for (const std::string& LCase : LCases) {
    SCOPED_TRACE(LCase);
    std::vector<std::string> LTrees[2];
    for (int i = 0; i < 2; ++i) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      TStream* s = i ? static_cast<TStream*>(new TKvTestByteStream(LCase))
                     : TKvMemoryStream::WrapBuffer(const_cast<char*>(LCase.data()), LCase.size());
      d->LoadFromStream(s);
      s->Free();
      Dump(d.Obj, 0, LTrees[i]);
    }
    EXPECT_EQ(LTrees[0], LTrees[1]);
  }
}

TEST(DOMLoad, EndTagsAndRunsAboutTheWordSteps) {
  // End tags are compared as words of up to eight bytes, values and text
  // are searched sixteen bytes at a time: names and runs about those
  // sizes, the text ending right after the end tag (fewer than eight
  // bytes left), a mismatch in the first or last byte.
  for (size_t n : {1, 2, 7, 8, 9, 15, 16, 17, 24}) {
    std::string LName(n, 'n');
    LName[0] = 'a';
    std::string LFirst = LName, LLast = LName;
    LFirst[0] = 'b';
    LLast[n - 1] = n == 1 ? 'c' : 'm';
    ExpectSameLoad("<" + LName + "></" + LName + ">", 0, true);
    ExpectSameLoad("<r><" + LName + ">x</" + LName + "></r>", 0, true);
    ExpectSameLoad("<r><p:" + LName + " xmlns:p=\"urn:p\"/></r>", 0, true);
    for (const std::string& LWrong : {LFirst, LLast}) {
      ExpectSameLoad("<" + LName + "></" + LWrong + ">", 0, false);
      ExpectSameLoad("<r><" + LName + "></" + LWrong + "></r>", 0, false);
    }
    const std::string LRun(n, 'v');
    ExpectSameLoad("<r a=\"" + LRun + "\" b='" + LRun + "\"'>" + LRun + "<c/>" + LRun + "</r>", 0, true);
    ExpectSameLoad("<r a=\"" + LRun + "<\">" + LRun + "&amp;</r>", 0, true);
    ExpectSameLoad("<r a=\"" + LRun, 0, false);
    ExpectSameLoad("<r>" + LRun, 0, false);
  }
}

TEST(DOMLoad, ValuesAndTextOfEveryLengthWithOneByteToLookAt) {
  // Values, text and comments of 0 to 40 bytes, each with one byte that
  // changes how it is stored, at every place, the last included: beyond
  // ASCII (converted, or the reader's in a single-byte code page), a "<"
  // or a double quote (a value stored escaped). One document holds every
  // place of a kind; a malformed byte, which hands the whole text to the
  // reader, has a document for each place.
  struct TKind {
    std::string Bytes;
    bool ASCII;
  };
  const std::vector<TKind> LKinds = {{"\xC3\xA9", false}, {"\xE2\x82\xAC", false}, {"<", true}, {"\"", true}};
  auto Run = [](size_t n, size_t i, const std::string& AByte) {
    std::string r(n, 'v');
    return r.replace(i, AByte.size(), AByte);
  };
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    ExpectSameLoad("<r a='" + std::string(n, 'v') + "'>" + std::string(n, 't') + "</r><!--" + std::string(n, 'c') +
                       "-->",
                   0, true);
    for (const TKind& LKind : LKinds) {
      std::string LDocument = "<r>";
      for (size_t i = 0; i + LKind.Bytes.size() <= n; ++i) {
        const std::string LRun = Run(n, i, LKind.Bytes);
        LDocument += "<e a='" + LRun + "'";
        if (LKind.Bytes != "\"") LDocument += " b=\"" + LRun + "\"";
        LDocument += LKind.Bytes == "<" ? "/>" : ">" + LRun + "</e>";
        LDocument += "<!--" + LRun + "-->";
      }
      // The last value stands right before the end of the text.
      LDocument += "</r>";
      if (LKind.Bytes.size() <= n) LDocument += "<?p " + Run(n, n - LKind.Bytes.size(), LKind.Bytes) + "?>";
      ExpectSameLoad(LDocument, 0, true);
      ExpectSameLoad(LDocument, 1252, LKind.ASCII || LKind.Bytes.size() > n);
    }
    for (size_t i = 0; i < n; ++i) {
      const std::string LRun = Run(n, i, "\xFF");
      ExpectSameLoad("<r a='" + LRun + "'/>", 0, false);
      ExpectSameLoad("<r>" + LRun + "</r>", 0, false);
    }
  }
  // Long ones, about the largest a load keeps beside its nodes.
  for (size_t n : {2040u, 2045u, 2046u, 2047u, 5000u, 70000u}) {
    SCOPED_TRACE(n);
    for (const std::string& LLast : {std::string("v"), std::string("\xC3\xA9"), std::string("\"")}) {
      const std::string LRun = std::string(n, 'v') + LLast;
      ExpectSameLoad("<r><e a='" + LRun + "'>" + LRun + "</e><e/></r>", 0, true);
    }
  }
}

TEST(DOMLoad, NamesAndTagsAtTheEndOfTheText) {
  // Names, end tags and values checked against the end of the text once
  // per step, not per byte: every name length about the word and sixteen-byte
  // steps, a text ending in a name, an end tag or a value, a name expected
  // (met after the same name before) that is longer or shorter where the
  // text ends, an end tag wrong in its last byte, a ">" or quote past the
  // last ">" of the text.
  const std::string cChars = "aB_c-d.e0fGh1iJk2lMn3oPq4rSt5uVw6xYz7AbC8dEf9gHi";
  for (size_t n = 1; n <= 40; ++n) {
    const std::string LName = cChars.substr(0, n);
    std::string LOther = LName;
    LOther[0] = 'Z';
    std::string LWrong = LName;
    LWrong[n - 1] = n == 1 ? 'b' : 'Z';
    const std::string LShorter = n > 1 ? LOther.substr(0, n - 1) : "Y";
    for (const std::string& LCase :
         {"<" + LName + "></" + LName + ">", "<" + LName + "/>", "<" + LName + " " + LName + "='1'/>",
          "<r><" + LName + " a=\"1\"/><" + LOther + "/><" + LName + " a = '2' />\n<" + LOther + ">x</" + LOther +
              "\t></r>",
          "<r><" + LName + "/><" + LOther + "/><" + LName + "/><" + LOther + "x/><" + LName + "/><" + LShorter +
              "/><" + LName + "/><" + LOther + ":b xmlns:" + LOther + "='urn:x'/></r>"})
      ExpectSameLoad(LCase, 0, true);
    for (const std::string& LCase : {
             "<" + LName,
             "<" + LName + "></" + LName,
             "<" + LName + "></" + LName + " ",
             "<" + LName + "></" + LWrong + ">",
             "<" + LName + "yz></" + LName + ">",
             "<r><" + LName + "></" + LWrong + "></r>",
             "<r><" + LName + " " + LName,
             "<r><" + LName + " " + LName + "=",
             "<r><" + LName + " " + LName + "='" + LName,
             "<r><" + LName + " " + LName + "='" + LName + "'",
             "<r><" + LName + "/><" + LOther + "/><" + LName + "/><" + LOther,
             "<r><" + LName + "/><" + LOther + "/><" + LName + "/><" + LShorter,
             "<r><" + LName + "/><" + LOther + "/><" + LName + "/><" + LOther + "x",
         })
      ExpectSameLoad(LCase, 0, false);
  }
  // About the last ">": inside a value, as text, and text or a quote after it.
  for (const std::string LCase : {"<r a=\">\"/>", "<r><c a='>'/>></r>", "<r a='1'>></r>"})
    ExpectSameLoad(LCase, 0, true);
  for (const std::string LCase : {"<r a=\"1>2", "<r a=\"1>\"", "<r a='1'><c b='>'", "<r>x>y", "<r>></r"})
    ExpectSameLoad(LCase, 0, false);
  // Prefixes of every length up to nine, alike in their first bytes, bound
  // in one scope and found from elements and attributes.
  std::string s = "<r";
  for (size_t n = 1; n <= 9; ++n) s += " xmlns:" + cChars.substr(0, n) + "=\"urn:" + std::to_string(n) + "\"";
  s += ">";
  for (size_t n = 9; n >= 1; --n) {
    const std::string LPrefix = cChars.substr(0, n);
    s += "<" + LPrefix + ":e " + LPrefix + ":a=\"1\"/>";
  }
  ExpectSameLoad(s + "</r>", 0, true);
}

TEST(DOMLoad, WhatTheDirectLoadLeavesToTheReader) {
  const std::vector<std::string> LCases = {
      // Valid for the reader, taken by it alone.
      "<!DOCTYPE a><a/>",
      "\xEF\xBB\xBF<a/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>",
      "garbage<a/>",
      "<\xC3\xA9/>",
      "<a \xC3\xA9=\"1\"/>",
      "<a b=x\"1\"/>",
      "<a b c=\"1\"/>",
      "<a/ >",
      "<a><b/ ></a>",
      "<a:b:c/>",
      "<abcdefghijklmnopqrs:t:u/>",
      "<abcdefghijklmno@/>",
      "<r><abcdefghijklmn[q/></r>",
      "<r><abcdefghijklmn`q/></r>",
      "<r><abcdefghijklmn{q/></r>",
      "<r><abcdefghijklmnopq\xC3\xA9/></r>",
      "<a b:c:d=\"1\"/>",
      "<a><?pi a?b?></a>",
      "<a XMLNS=\"urn:x\"/>",
      "<a Xmlns:p=\"urn:x\"/>",
      "<a b=\"1\"\"/>",
      "<a>\xC3</a>",
      "<a>\xC3<b/></a>",
      "<a b=\"\xE2\x82\"/>",
      "<a>\xED\xA0\x80</a>",
      "<a><!-x--></a>",
      // Errors: the reader's own codes and messages.
      "<a>",
      "<a>text",
      "<a></b>",
      "<a/><b/>",
      "<a/>x",
      "<a b>",
      "<:a/>",
      "<1a/>",
      "<a><b</a>",
      "<a b=\"1\"",
      "<!doctype a>",
      "<?xml version=\"1.0\"?>",
      "<a><![CDATA[x</a>",
      "<a><!--x</a>",
      std::string("<a>\0</a>", 8),
      std::string("<a b=\"\0\"/>", 10),
      Nested(1001),
  };
  for (const std::string& LCase : LCases) ExpectSameLoad(LCase, 0, false);
}

TEST(DOMLoad, ANulAnywhereGoesToTheReader) {
  // The reader has its own ways with a NUL byte: wherever one stands, in
  // markup, names, values, text, comments, instructions or around the
  // document element, the direct load must leave the whole text to it.
  const std::string LBase =
      "<?p d?>\n<!--c--><r a=\"1\" b:c='2' xmlns:b=\"urn:b\"><e/>text of more than sixteen bytes"
      "<![CDATA[x]]><!--c--><?q?><b:f g=\"a value of more than sixteen\"/></r >\n";
  ExpectSameLoad(LBase, 0, true);
  for (size_t i = 0; i <= LBase.size(); ++i)
    for (bool LReplace : {false, true}) {
      if (LReplace && i == LBase.size()) continue;
      std::string LCase = LBase;
      if (LReplace)
        LCase[i] = '\0';
      else
        LCase.insert(i, 1, '\0');
      if (i > 0) {
        ExpectSameLoad(LCase, 0, false);
        continue;
      }
      // Before the first "<" the stream's start is looked for past blanks
      // and NULs, and what the builder is handed has none.
      SCOPED_TRACE(i);
      TOutcome LDirect = LoadWith(LCase, 0, false), LReader = LoadWith(LCase, 0, true);
      EXPECT_EQ(LDirect.Error, LReader.Error);
      EXPECT_EQ(LDirect.Tree, LReader.Tree);
    }
}

TEST(DOMLoad, LoadsAddToWhatTheDocumentHolds) {
  // A load adds below what is there; where it cannot (a second root) the
  // document ends as the reader leaves it, with nothing of a direct attempt.
  for (const std::string& LCase : {std::string("<!--c--><b x=\"1\"/>"), std::string("<b/>")}) {
    SCOPED_TRACE(LCase);
    TOwned<TKvDOMDocument> d1(New<TKvDOMDocument>()), d2(New<TKvDOMDocument>());
    d1->AddComment(u"first");
    d2->AddComment(u"first");
    EXPECT_EQ(LoadWith(LCase, 65001, false, d1.Obj).Tree, LoadWith(LCase, 65001, true, d2.Obj).Tree);
    EXPECT_EQ(d1->NodeCount(), LCase.size() == 4 ? 2 : 3);
    TOutcome LDirect = LoadWith("<!--more--><c/>", 65001, false, d1.Obj);
    TOutcome LReader = LoadWith("<!--more--><c/>", 65001, true, d2.Obj);
    EXPECT_EQ(LDirect.Error, LReader.Error);
    EXPECT_EQ(LDirect.Tree, LReader.Tree);
  }
  // Text the document clears first, as LoadFromXML does, and a load into an
  // element, go the reader's way.
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  d->LoadFromXML(AnsiString("<a><b/></a>"));
  EXPECT_EQ(U8(d->XML()), "<a><b /></a>");
  std::string LMore = "<c/>";
  TKvMemoryStream* s = TKvMemoryStream::WrapBuffer(LMore.data(), LMore.size());
  d->DocumentElement()->LoadFromStream(s, 65001);
  s->Free();
  EXPECT_EQ(U8(d->XML()), "<a><b /><c /></a>");
}

// Bad UTF-8 in attribute values, text, comments and CDATA: a document
// reads as the same document with Python's decoding in its place (the
// bytes re-encoded well formed), through the direct load and through the
// reader from a stream read in pieces. A cut sequence never takes the
// quote or the "<" after it. Errors are compared by class (their positions
// count bytes, which the replacement changes).
// An instruction's data runs to its "?": a character the ANSI code page
// lacks is no "?", in UTF-16 as in UTF-8, through the reader as through the
// direct load.
TEST(DOMLoad, InstructionDataKeepsCharactersBeyondTheCodePage) {
  for (const char* c : {"\xC2\x80", "\xC4\x80", "\xE4\xB8\xAD", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xC3\xA9"}) {
    const std::string LDoc = "<?p " + std::string(c) + "?><?q x" + c + "y" + c + "?><a><?r " + c + "?></a>";
    SCOPED_TRACE(KvUtf8Oracle::Hex(LDoc));
    const String LText = Utf8ToString(LDoc);
    std::string LUtf16(reinterpret_cast<const char*>(LText.data()), LText.size() * sizeof(Char));
    const TOutcome LExpected = LoadWith(LDoc, 65001, false);
    EXPECT_EQ(LExpected.Error, "");
    for (bool LPlain : {false, true}) {
      const TOutcome LUtf8 = LoadWith(LDoc, 65001, LPlain), LWide = LoadWith(LUtf16, 1200, LPlain);
      EXPECT_EQ(LUtf8.Tree, LExpected.Tree) << LPlain;
      EXPECT_EQ(LWide.Error, "") << LPlain;
      EXPECT_EQ(LWide.Tree.size(), LExpected.Tree.size()) << LPlain;
      for (size_t i = 1; i < LWide.Tree.size() && i < LExpected.Tree.size(); ++i)
        EXPECT_EQ(LWide.Tree[i], LExpected.Tree[i]) << LPlain;
    }
  }
}

// The reader takes a stream in chunks of its own size: bad bytes and the
// "?" after them split by a chunk's edge read as they do inside one.
TEST(DOMLoad, BadUtf8AtTheReadersChunkEdge) {
  const size_t LEdge = TKvTextParser::cDefaultChunkSize;
  std::vector<std::string> LTails;
  for (const char* b : {"\xF0\x9F\x98", "\xE2\x82", "\xFF\xEF", "\xC3\xA9"})
    LTails.push_back(std::string(b) + "?><b c='" + b + "'>" + b + "</b></a>");
  const std::vector<String> LClean = KvUtf8Oracle::PythonDecode(LTails);
  ASSERT_EQ(LClean.size(), LTails.size());
  for (size_t LBack : {1u, 2u, 3u}) {
    // The instruction's data starts LBack bytes before the edge.
    std::string LHead = "<a><!--";
    LHead.append(LEdge - LBack - LHead.size() - 7, 'x');
    LHead += "--><?p ";
    for (size_t i = 0; i < LTails.size(); ++i) {
      SCOPED_TRACE(KvUtf8Oracle::Hex(LTails[i]) + " " + std::to_string(LBack));
      const TOutcome LExpected = LoadWith(LHead + StringToUtf8(LClean[i]), 65001, false);
      EXPECT_EQ(LExpected.Error, "");
      EXPECT_EQ(LoadWith(LHead + LTails[i], 65001, true).Tree, LExpected.Tree);
    }
  }
}

TEST(DOMLoad, BadUtf8ReadsAsPythonDecodesIt) {
  const std::vector<std::string> LCases = KvUtf8Oracle::EdgeCases(true);
  std::vector<std::string> LDocs;
  for (const std::string& c : LCases) {
    LDocs.push_back("<a b=\"" + c + "\" c='" + c + "'/>");
    LDocs.push_back("<a>" + c + "<d/>" + c + "</a>");
    LDocs.push_back("<a><!--" + c + "--><![CDATA[" + c + "]]><d/></a>");
    LDocs.push_back("<?p " + c + "?><?q x" + c + "y?><a/>");
  }
  const std::vector<String> LTexts = KvUtf8Oracle::PythonDecode(LDocs);
  ASSERT_EQ(LTexts.size(), LDocs.size());
  auto Kind = [](TOutcome AOutcome) {
    AOutcome.Error = AOutcome.Error.substr(0, AOutcome.Error.find(':'));
    return AOutcome;
  };
  for (size_t i = 0; i < LDocs.size(); ++i) {
    SCOPED_TRACE(KvUtf8Oracle::Hex(LDocs[i]));
    const TOutcome LExpected = Kind(LoadWith(StringToUtf8(LTexts[i]), 65001, true));
    for (bool LPlain : {false, true}) {
      const TOutcome LGot = Kind(LoadWith(LDocs[i], 65001, LPlain));
      EXPECT_EQ(LGot.Error, LExpected.Error) << LPlain;
      EXPECT_EQ(LGot.Tree, LExpected.Tree) << LPlain;
    }
  }
}

// A thread's loads share the names its earlier loads made: each document
// must still own its nodes' names. A node renamed in one document leaves
// the same names in another (loaded before or after) as they were; past the
// number of names a thread keeps, loads go on making their own; and
// documents loaded on several threads at once, freed on other threads than
// their own, give each the tree a load on a fresh thread gives.
TEST(DOMLoad, NamesSharedByAThreadsLoadsStayEachDocumentsOwn) {
  const std::string LText =
      "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:e a=\"1\" p:b=\"2\"/><longer_name_abcdefgh x=\"3\"/>"
      "<p:e a=\"4\"/>\xC3\xA9l\xC3\xA9ment</p:r>";
  std::string LMany = "<r>";
  for (int i = 0; i < 3000; ++i) LMany += "<n" + std::to_string(i) + " a" + std::to_string(i % 7) + "=\"1\"/>";
  LMany += "</r>";
  // What a thread that loaded nothing before gives.
  auto Fresh = [](const std::string& AXml) {
    std::vector<std::string> r;
    std::thread([&] { r = LoadWith(AXml, 0, false).Tree; }).join();
    return r;
  };
  for (const std::string* LXml : {&LText, static_cast<const std::string*>(&LMany)}) {
    const std::vector<std::string> LWant = Fresh(*LXml);
    ASSERT_FALSE(LWant.empty());
    EXPECT_EQ(LoadWith(*LXml, 0, false).Tree, LWant);
    EXPECT_EQ(LoadWith(*LXml, 0, false).Tree, LWant);
  }
  {
    // Documents alike but for their bindings, each freed before the next
    // is loaded (so that its scopes' memory is taken again): what one load
    // kept for a name must not hold in the next.
    std::vector<std::string> LAlike;
    for (const char* LUri : {"urn:a", "urn:b"})
      for (const char* LOwn : {"", " xmlns:p=\"urn:own\""}) {
        const std::string u = LUri;
        LAlike.push_back("<r xmlns=\"" + u + "\" xmlns:p=\"" + u + "p\"><c" + LOwn + "><p:c a=\"1\" p:a=\"2\"/></c><c/>" +
                         "<p:c/><c xmlns=\"\"><c/></c></r>");
      }
    std::vector<std::vector<std::string>> LWant;
    for (const std::string& x : LAlike) LWant.push_back(Fresh(x));
    for (int LRound = 0; LRound < 3; ++LRound)
      for (size_t i = 0; i < LAlike.size(); ++i) EXPECT_EQ(LoadWith(LAlike[i], 0, false).Tree, LWant[i]) << i;
  }
  {
    TOwned<TKvDOMDocument> LFirst(New<TKvDOMDocument>());
    LoadWith(LText, 0, false, LFirst.Obj);
    TKvDOMElement* e = LFirst.Obj->DocumentElement()->FirstElement();
    e->SetQualifiedName(u"q:renamed");
    e->FirstAttribute()->SetQualifiedName(u"c");
    LFirst.Obj->DocumentElement()->LastElement()->SetQualifiedName(u"p:other");
    EXPECT_EQ(LoadWith(LText, 0, false).Tree, Fresh(LText));
    EXPECT_EQ(StringToUtf8(LFirst.Obj->DocumentElement()->FirstElement()->QualifiedName()), "q:renamed");
    EXPECT_EQ(StringToUtf8(LFirst.Obj->DocumentElement()->FirstElement()->FirstAttribute()->QualifiedName()), "c");
    EXPECT_EQ(StringToUtf8(LFirst.Obj->DocumentElement()->LastElement()->QualifiedName()), "p:other");
    EXPECT_NE(LFirst.Obj->DocumentElement()->ElementByName(u"longer_name_abcdefgh", {soRaise}), nullptr);
  }
  {
    const std::vector<std::string> LWant = Fresh(LText);
    constexpr int cThreads = 4, cRounds = 40;
    std::vector<std::vector<TKvDOMDocument*>> LDocs(cThreads);
    std::vector<int> LWrong(cThreads, 0);
    std::vector<std::thread> LThreads;
    for (int t = 0; t < cThreads; ++t)
      LThreads.emplace_back([&, t] {
        for (int i = 0; i < cRounds; ++i) {
          auto* d = New<TKvDOMDocument>();
          if (LoadWith(LText, 0, false, d).Tree != LWant) ++LWrong[t];
          LDocs[t].push_back(d);
        }
      });
    for (std::thread& t : LThreads) t.join();
    LThreads.clear();
    // Each thread frees another's documents.
    for (int t = 0; t < cThreads; ++t)
      LThreads.emplace_back([&, t] {
        for (TKvDOMDocument* d : LDocs[(t + 1) % cThreads]) d->Free();
      });
    for (std::thread& t : LThreads) t.join();
    for (int t = 0; t < cThreads; ++t) EXPECT_EQ(LWrong[t], 0) << t;
  }
}

// A thread keeps the names its loads found, by their bytes, in the order
// they came: later loads find them from their first element on. Each text
// is a block of its own, freed after its load, so that nothing of a kept
// name may point into an earlier text. Names alike in their first bytes,
// of either side of sixteen bytes, with and without a prefix, at the text's
// end, in loads given up or failed halfway, and past the most a thread
// keeps, must name the nodes as a thread that loaded nothing before does;
// so must the declarations of each load bind its own nodes only.
TEST(DOMLoad, NamesKeptByAThreadNameLaterLoadsAsFreshOnes) {
  std::string LMany = "<r>";
  for (int i = 0; i < 1500; ++i) LMany += "<k" + std::to_string(i) + " k" + std::to_string(i + 1) + "=\"1\"/>";
  LMany += "<abc/></r>";
  std::string LDeclared = "<r";
  for (int i = 0; i < 20; ++i) LDeclared += " xmlns:q" + std::to_string(i) + "=\"urn:q" + std::string(i, 'x') + "\"";
  LDeclared += "><q3:x q4:a=\"1\"/><q19:y xmlns:q19=\"urn:inner\"><q19:z/></q19:y><q19:z/></r>";
  const std::vector<std::string> LDocs = {
      "<abc><abcd/><abc/><ab/></abc>",
      "<abcd><abc/><abcde x=\"1\" xy=\"2\"/></abcd>",
      // Sixteen, seventeen and more bytes, alike but for one byte.
      "<name_0123456789><name_01234567890/><name_0123456789a/><name_0123456789_middle_X_tail/></name_0123456789>",
      "<name_01234567890><name_0123456789_middle_Y_tail/><name_0123456789/></name_01234567890>",
      // The same local names with other prefixes, and a colon where a name
      // ended before.
      "<p:abc xmlns:p=\"urn:p\" xmlns:pa=\"urn:pa\"><pa:bc/><p:abcd p:x=\"1\"/><abc/></p:abc>",
      "<pa:bc xmlns:pa=\"urn:pa\"><abc:d xmlns:abc=\"urn:abc\"/><abc/></pa:bc>",
      // Short texts: a name among the text's last sixteen bytes.
      "<a/>", "<ab/>", "<a b=\"\"/>", "<a\n/>",
      // Non-ASCII text; a name the direct load leaves to the reader.
      "<abc t=\"\xC3\xA9\">\xE2\x82\xAC<abcd/></abc>", "<abc><\xC3\xA9t\xC3\xA9/><abcd/></abc>",
      // Errors after names new to the thread.
      "<abc><abcd><new_name_after_abcd/></abcd><abc>", "<abc><new_name_2/></abc><",
      LMany,
      // Declarations of an earlier load (their entries stay for their room)
      // bind nothing in a later one: more than are looked up in a row, in
      // sibling scopes with URIs of other lengths, and none at all.
      LDeclared,
      "<r><a xmlns:p=\"urn:a-much-longer-uri-than-the-others\"><p:x/></a><b xmlns:p=\"u\"><p:x/></b><p:y/></r>",
      "<p:x/>", "<q3:x q4:a=\"1\"/>", "<x xmlns:q3=\"\"><q3:y/></x>",
  };
  std::vector<std::vector<std::string>> LWant;
  for (const std::string& x : LDocs) {
    std::vector<std::string> r;
    std::thread([&] {
      const TOutcome o = LoadWith(x, 0, false);
      r = o.Tree;
      r.insert(r.begin(), o.Error);
    }).join();
    LWant.push_back(r);
  }
  std::vector<std::string> LWrong;
  std::thread([&] {
    std::vector<size_t> LOrder;
    for (size_t i = 0; i < LDocs.size(); ++i) LOrder.push_back(i);
    for (size_t i = LDocs.size(); i-- > 0;) LOrder.push_back(i);
    for (size_t i = 0; i < LDocs.size(); ++i) LOrder.insert(LOrder.end(), {i, i, (i * 7) % LDocs.size()});
    for (size_t i : LOrder) {
      const TOutcome o = LoadWith(LDocs[i], 0, false);
      std::vector<std::string> r = o.Tree;
      r.insert(r.begin(), o.Error);
      if (r != LWant[i]) LWrong.push_back(LDocs[i].substr(0, 60));
    }
  }).join();
  EXPECT_EQ(LWrong, std::vector<std::string>());
}

// A thread's parsers take in turn the state the last one freed: each must
// start as a new one does, whatever the one before left (a load failed
// inside CDATA, bindings of other scopes, names past what a thread keeps),
// with two parsers alive at once, and for a parser made on another thread.
TEST(DOMLoad, ParsersOfAThreadStartAsNewOnes) {
  std::string LMany = "<r>";
  for (int i = 0; i < 2500; ++i) LMany += "<m" + std::to_string(i) + "/>";
  LMany += "</r>";
  const std::vector<std::string> LDocs = {
      "<r xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:c a=\"1\" p:a=\"2\">t</p:c><c/></r>",
      "<r xmlns=\"urn:b\" xmlns:p=\"urn:q\"><p:c a=\"1\" p:a=\"2\">t</p:c><c xmlns=\"\"/></r>",
      "<a><![CDATA[x\x01y]]></a>",
      "<a><![CDATA[x]]>t<b/></a>",
      "<a><![CDATA[x",
      "<a>text</a>",
      LMany,
      "<m1 xmlns=\"urn:m\"><m2/></m1>",
  };
  // Through a parser of its own, by either way of loading.
  auto Parse = [](TKvDOMParser* AParser, TKvDOMDocument* ADoc, const std::string& AXml, bool APlain) {
    const TExactBlock LBlock(AXml);
    TStream* s = APlain ? static_cast<TStream*>(new TKvTestByteStream(AXml)) : LBlock.Stream();
    std::vector<std::string> r{""};
    try {
      AParser->Parse(s, 0);
    } catch (const Exception& E) {
      r[0] = U8(E.ClassName()) + ": " + U8(E.Message());
    }
    s->Free();
    Dump(ADoc, 0, r);
    return r;
  };
  auto ParseNew = [&](const std::string& AXml, bool APlain) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    TKvDOMParser* p = TKvDOMParser::Create(d.Obj);
    std::vector<std::string> r = Parse(p, d.Obj, AXml, APlain);
    p->Free();
    return r;
  };
  std::vector<std::vector<std::string>> LWant[2];
  for (bool LPlain : {false, true})
    for (const std::string& x : LDocs) {
      std::vector<std::string> r;
      std::thread([&] { r = ParseNew(x, LPlain); }).join();
      LWant[LPlain].push_back(r);
    }
  std::vector<std::string> LWrong;
  auto Check = [&](const std::vector<std::string>& AGot, size_t i, bool APlain, const char* AWay) {
    if (AGot != LWant[APlain][i]) LWrong.push_back(std::string(AWay) + " " + std::to_string(i) + " " + std::to_string(APlain));
  };
  std::thread([&] {
    for (int LRound = 0; LRound < 2; ++LRound)
      for (size_t i = 0; i < LDocs.size(); ++i)
        for (bool LPlain : {true, false}) Check(ParseNew(LDocs[i], LPlain), i, LPlain, "in turn");
    // Two at once, the second made first, freed in either order.
    for (size_t i = 0; i + 1 < LDocs.size(); ++i) {
      TOwned<TKvDOMDocument> d1(New<TKvDOMDocument>()), d2(New<TKvDOMDocument>());
      TKvDOMParser* p1 = TKvDOMParser::Create(d1.Obj);
      TKvDOMParser* p2 = TKvDOMParser::Create(d2.Obj);
      Check(Parse(p2, d2.Obj, LDocs[i + 1], false), i + 1, false, "second");
      Check(Parse(p1, d1.Obj, LDocs[i], false), i, false, "first");
      (i % 2 ? p1 : p2)->Free();
      (i % 2 ? p2 : p1)->Free();
      Check(ParseNew(LDocs[i], false), i, false, "after two");
    }
    // Made on another thread, used and freed on this one.
    for (size_t i = 0; i < LDocs.size(); ++i) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      TKvDOMParser* p = nullptr;
      std::thread([&] { p = TKvDOMParser::Create(d.Obj); }).join();
      Check(Parse(p, d.Obj, LDocs[i], false), i, false, "moved");
      p->Free();
      Check(ParseNew(LDocs[(i + 1) % LDocs.size()], false), (i + 1) % LDocs.size(), false, "after moved");
    }
  }).join();
  EXPECT_EQ(LWrong, std::vector<std::string>());
}

TEST(DOMLoad, PrefixesAlikeAtTheirEndsBindEachToItsOwnDeclaration) {
  // Lookups are kept by the prefix's text: prefixes of one length and the
  // same first and last units, in one scope and rebound below, must each
  // find their own declaration however the names alternate.
  const std::vector<std::string> LPrefixes = {"axb", "ayb", "azb", "ab", "a", "b", "aab"};
  std::string s = "<r xmlns=\"urn:default\"";
  for (const std::string& p : LPrefixes) s += " xmlns:" + p + "=\"urn:" + p + "\"";
  s += ">";
  std::string LInner;
  // An element's own prefix is looked up before its attributes': each
  // attribute takes another prefix than its element.
  for (int i = 0; i < 3; ++i)
    for (size_t k = 0; k < LPrefixes.size(); ++k)
      LInner += "<" + LPrefixes[k] + ":e" + std::to_string(i) + " " + LPrefixes[(k + 1 + i) % LPrefixes.size()] +
                ":a=\"1\"/><e/>";
  s += LInner + "<n xmlns:ayb=\"urn:inner\">" + LInner + "</n>" + LInner + "</r>";
  for (const bool LPlain : {false, true}) {
    SCOPED_TRACE(LPlain ? "reader" : "direct");
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    TKvMemoryStream* m = LPlain ? nullptr : TKvMemoryStream::WrapBuffer(s.data(), s.size());
    TStream* st = LPlain ? static_cast<TStream*>(new TKvTestByteStream(s)) : m;
    d.Obj->LoadFromStream(st, 0);
    st->Free();
    int LChecked = 0;
    std::function<void(TKvDOMElement*, bool)> Walk = [&](TKvDOMElement* e, bool AInner) {
      auto Want = [&](const std::string& p) {
        return p.empty() ? "urn:default" : AInner && p == "ayb" ? "urn:inner" : "urn:" + p;
      };
      EXPECT_EQ(U8(e->NamespaceURI()), Want(U8(e->Prefix()))) << U8(e->NodeName());
      ++LChecked;
      for (TKvDOMNode* c : e->Children())
        if (c->NodeType() == ntAttribute && !static_cast<TKvDOMAttribute*>(c)->IsNamespace()) {
          EXPECT_EQ(U8(c->NamespaceURI()), Want(U8(c->Prefix()))) << U8(e->NodeName()) << " @" << U8(c->NodeName());
          ++LChecked;
        } else if (c->NodeType() == ntElement) {
          Walk(static_cast<TKvDOMElement*>(c), AInner || U8(c->LocalName()) == "n");
        }
    };
    Walk(d.Obj->DocumentElement(), false);
    EXPECT_EQ(LChecked, 1 + 1 + 3 * 3 * LPrefixes.size() * 3);
  }
}

namespace {

// A load of AXml into ADocument, direct or through the reader (APlain), in
// code page 0 or (AByHead) as its first tag tells; the error's class and
// message, empty when it succeeded.
std::string LoadInto(TKvDOMDocument* ADocument, const std::string& AXml, bool APlain, bool AByHead = false) {
  const TExactBlock LBlock(AXml);
  TStream* s = APlain ? static_cast<TStream*>(new TKvTestByteStream(AXml)) : LBlock.Stream();
  std::string r;
  try {
    if (AByHead)
      ADocument->LoadFromStream(s);
    else
      ADocument->LoadFromStream(s, 0);
  } catch (const Exception& E) {
    r = U8(E.ClassName()) + ": " + U8(E.Message());
  }
  s->Free();
  return r;
}

std::vector<std::string> TreeOf(TKvDOMNode* ANode) {
  std::vector<std::string> r;
  Dump(ANode, 0, r);
  return r;
}

}  // namespace

TEST(DOMLoad, TheDocumentElementIsLinkedAsTheReaderLinksIt) {
  // The direct load links the document element itself: the tree, and what
  // later changes make of it, must be the reader's.
  const std::string cXSI = "http://www.w3.org/2001/XMLSchema-instance";
  const std::vector<std::string> LCases = {
      // An answer's shape: each prefix declared where it is first used.
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<s:Header><h:V Major=\"15\" xmlns:h=\"urn:h\"/></s:Header><s:Body><m:R xmlns:m=\"urn:m\" xmlns:t=\"urn:t\">"
      "<m:Code>NoError</m:Code><t:F Id=\"A1\" Key=\"B2\"/></m:R></s:Body></s:Envelope>",
      "<a/>",
      "<a b=\"1\" c='2'>t</a>",
      // Default namespaces: declared, undeclared, named again by a prefix.
      "<a xmlns=\"urn:d\"><b/><p:c xmlns:p=\"urn:d\"/><e xmlns=\"\"/></a>",
      "<a xmlns=\"\"><b/></a>",
      "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" b=\"1\"><c/></p:a>",
      // A prefix declared in another case than the element's, twice, or
      // twice to the same URI.
      "<P:a xmlns:p=\"urn:p\"><p:b/></P:a>",
      "<p:a xmlns:P=\"urn:p\"/>",
      "<p:a xmlns:p=\"urn:1\" xmlns:p=\"urn:2\"><p:b/></p:a>",
      "<p:a xmlns:p=\"urn:1\" xmlns:p=\"urn:1\"/>",
      // Attributes of other prefixes than their element's, and a prefix
      // bound again below.
      "<p:a xmlns:q=\"urn:q\" xmlns:p=\"urn:p\" q:x=\"1\" p:y=\"2\" z=\"3\" Q:w=\"4\"><q:b p:w=\"5\"/></p:a>",
      "<p:a xmlns:p=\"urn:1\"><p:b xmlns:p=\"urn:2\" p:c=\"1\"><p:c/></p:b><p:d/></p:a>",
      "<a xmlns:p=\"urn:p\"><b/></a>",
      // Undeclared prefixes.
      "<p:a/>",
      "<p:a><q:b/></p:a>",
      "<a p:b=\"1\"/>",
      // The schema instance, as a declaration and as any value, in any case.
      "<a xmlns:xsi=\"" + cXSI + "\" xsi:type=\"t\"/>",
      "<a b=\"HTTP://WWW.W3.ORG/2001/XMLSCHEMA-INSTANCE\"/>",
      // Space set on the document element.
      "<a xml:space=\"preserve\"> <b> </b></a>",
      "<a XML:SPACE=\"PRESERVE\"> <b> </b></a>",
      "<a xml:space=\"default\"> <b xml:space=\"preserve\"> </b></a>",
      "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"en\"/>",
      // Beyond ASCII, and values stored with references.
      "<\xC3\xA9:r xmlns:\xC3\xA9=\"urn:\xC3\xA9\" \xC3\xA4=\"\xC3\xB6\xE2\x82\xAC\"/>",
      "<r a=\"\xE2\x82\xAC\xF0\x9F\x98\x80\" xmlns=\"urn:\xC3\xBC\"><s/></r>",
      "<a b=\"x&quot;y&amp;\" c='\"<'/>",
      "<xmlns:a/>",
  };
  for (const std::string& LCase : LCases) {
    SCOPED_TRACE(LCase);
    TOwned<TKvDOMDocument> LDirect(New<TKvDOMDocument>()), LReader(New<TKvDOMDocument>());
    const std::string LError = LoadInto(LDirect.Obj, LCase, false);
    ASSERT_EQ(LError, LoadInto(LReader.Obj, LCase, true));
    ASSERT_EQ(TreeOf(LDirect.Obj), TreeOf(LReader.Obj));
    if (!LError.empty()) continue;
    // Changes that read what the link left: a child of the element's
    // prefix, then another prefix, then another URI.
    TKvDOMElement* LRoots[] = {LDirect->DocumentElement(), LReader->DocumentElement()};
    for (TKvDOMElement* e : LRoots) {
      e->AddElement(e->Prefix().empty() ? String(u"n") : e->Prefix() + u":n");
      e->SetAttribute(u"x:y", u"z");
    }
    EXPECT_EQ(TreeOf(LDirect.Obj), TreeOf(LReader.Obj));
    for (TKvDOMElement* e : LRoots) e->SetPrefix(u"z");
    EXPECT_EQ(TreeOf(LDirect.Obj), TreeOf(LReader.Obj));
    EXPECT_EQ(U8(LDirect->XML()), U8(LReader->XML()));
    for (TKvDOMElement* e : LRoots) e->SetNamespaceURI(u"urn:other");
    EXPECT_EQ(TreeOf(LDirect.Obj), TreeOf(LReader.Obj));
    EXPECT_EQ(U8(LDirect->XML()), U8(LReader->XML()));
  }
  // The answer's shape is the direct load's own, document element included.
  EXPECT_TRUE(TakenDirectly(LCases[0], 0));
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  EXPECT_EQ(LoadInto(d.Obj, LCases[0], false), "");
  EXPECT_TRUE(TKvLoadAccess::InPages(d->DocumentElement()));
}

TEST(DOMLoad, EachDocumentOfAThreadTakesTheEncodingItDeclares) {
  // A thread keeps what its last document's head and declaration came to:
  // every spelling, in turns, must come to what a thread new to it finds.
  const std::vector<std::string> LHeads = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<?xml version='1.0' encoding='utf-8'?>",
      "<?xml version=\"1.0\" encoding = \"Utf-8\" standalone=\"yes\"?>",
      "<?xml version=\"1.0\" encoding=\" utf-8 \"?>",
      "<?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "<?xml version=\"1.0\" encoding='windows-1252'?>",
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>",
      "<?xml version=\"1.0\" encoding=\"utf-16\"?>",
      "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?>",
      // Malformed: the reader's to refuse, also after a well-formed one.
      "<?xml version=\"1.0\" encodin=\"utf-8\"?>",
      "<?xml encoding=\"utf-8\"?>",
      "<?XML version=\"1.0\"?>",
      "",
  };
  auto Load = [](const std::string& AXml) {
    std::vector<std::string> r;
    for (const bool LPlain : {false, true}) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      r.push_back(LoadInto(d.Obj, AXml, LPlain, true));
      for (const std::string& s : TreeOf(d.Obj)) r.push_back(s);
    }
    return r;
  };
  std::vector<std::vector<std::string>> LFresh;
  for (const std::string& LHead : LHeads) {
    const std::string LXml = LHead + "<a b=\"x\">t</a>";
    std::thread([&] { LFresh.push_back(Load(LXml)); }).join();
  }
  // In order, each twice, then back and forth.
  for (int LRound = 0; LRound < 3; ++LRound)
    for (size_t i = 0; i < LHeads.size(); ++i) {
      const size_t k = LRound < 2 ? i : (i * 7) % LHeads.size();
      SCOPED_TRACE(LHeads[k]);
      EXPECT_EQ(Load(LHeads[k] + "<a b=\"x\">t</a>"), LFresh[k]);
      if (LRound == 0) {
        EXPECT_EQ(Load(LHeads[k] + "<a b=\"x\">t</a>"), LFresh[k]);
      }
    }
}

TEST(DOMLoad, DeclarationsWithReferencesBindTheirDecodedURI) {
  // A declaration's URI is its decoded value, wherever a reference stands
  // in it and however long it is; elements and attributes bound by it,
  // directly and below, read that URI through either load.
  for (size_t LLength : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(17), size_t(40)}) {
    for (size_t LAt = 0; LAt <= LLength; LAt += LLength < 9 ? 1 : 4) {
      std::string LRaw(LLength, 'u'), LDecoded(LLength, 'u');
      LRaw.insert(LAt, "&amp;");
      LDecoded.insert(LAt, "&");
      const std::string LXml = "<p:r xmlns:p=\"" + LRaw + "\" xmlns:q=\"urn:&#x41;" + LRaw + "\" xmlns=\"" + LRaw +
                               "x\"><q:c q:d=\"1\"><p:e p:f=\"2\"/><g/></q:c><p:e/><q:c/></p:r>";
      SCOPED_TRACE(LXml);
      for (const bool LPlain : {false, true}) {
        TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
        ASSERT_EQ(LoadInto(d.Obj, LXml, LPlain), "");
        TKvDOMElement* r = d->DocumentElement();
        TKvDOMElement* c = r->FirstElement();
        EXPECT_EQ(U8(r->NamespaceURI()), LDecoded);
        EXPECT_EQ(U8(c->NamespaceURI()), "urn:A" + LDecoded);
        EXPECT_EQ(U8(c->FirstAttribute()->NamespaceURI()), "urn:A" + LDecoded);
        EXPECT_EQ(U8(c->FirstElement()->NamespaceURI()), LDecoded);
        EXPECT_EQ(U8(c->FirstElement()->FirstAttribute()->NamespaceURI()), LDecoded);
        EXPECT_EQ(U8(c->FirstElement()->NextElement()->NamespaceURI()), LDecoded + "x");
        EXPECT_EQ(U8(c->NextElement()->NamespaceURI()), LDecoded);
        EXPECT_EQ(U8(c->NextElement()->NextElement()->NamespaceURI()), "urn:A" + LDecoded);
      }
    }
  }
}

namespace {

// Equal when equal but for hyphens: a collation of a caller's own, which
// the lookups must ask whatever the units look like.
class TNoHyphensCollation final : public TKvXPathCollation {
 public:
  Integer Compare(const String& AValue1, const String& AValue2) const override {
    const String a = Strip(AValue1), b = Strip(AValue2);
    return a < b ? -1 : a == b ? 0 : 1;
  }
  Integer Pos(const String&, const String&) const override { return 0; }
  String ClassName() const override { return u"TNoHyphensCollation"; }

 private:
  static String Strip(String AText) {
    std::erase(AText, u'-');
    return AText;
  }
};
const TNoHyphensCollation GNoHyphens;

}  // namespace

// A lookup by namespace URI and local name finds the last child whose
// local name and URI (as NamespaceURI gives it) the collation deems the
// same: loaded and made nodes, declarations with references or beyond
// ASCII, names alike but for case, the empty and the XML namespace, text
// children, and a caller's collation; directly and through the lists.
TEST(DOMLoad, LookupsByNamespaceAgreeWithTheCollation) {
  const std::string LXml =
      "<r xmlns=\"urn:Default\" xmlns:p=\"http://schemas.example.org/Exch&amp;ange/types\" xmlns:P=\"urn:upper\" "
      "xmlns:\xC3\xA9=\"urn:\xC3\xA9-\xC3\xBC\" xmlns:q=\"URN:Q\" xmlns:h=\"urn:a-b\" xmlns:t=\"urn:T&amp;t\">\n"
      " <a/><A/><p:a/><P:a/><p:A/><\xC3\xA9:\xC3\x89t/><h:a/><t:a/><t:A/>"
      "<q:x p:a=\"1\" a=\"2\" xml:lang=\"en\" P:a=\"3\" \xC3\xA9:\xC3\xA9t=\"4\" h:a=\"5\" t:a=\"6\"/>"
      "<z xmlns=\"\"/><ns:y xmlns:ns=\"urn:q\"/><A xmlns=\"urn:ab\"/>\n</r>";
  const std::vector<String> LURIs = {u"",
                                     u"urn:Default",
                                     u"URN:DEFAULT",
                                     u"http://schemas.example.org/Exch&ange/types",
                                     u"http://schemas.example.org/Exch&amp;ange/types",
                                     u"HTTP://schemas.example.org/EXCH&ange/types",
                                     u"http://schemas.example.org/Exch&ange/type",
                                     u"urn:upper",
                                     u"urn:\u00E9-\u00FC",
                                     u"URN:\u00C9-\u00DC",
                                     u"urn:\u00E9\u00FC",
                                     u"urn:q",
                                     u"URN:Q",
                                     u"urn:ab",
                                     u"urn:a-b",
                                     u"urn:T&t",
                                     u"urn:t&T",
                                     u"urn:T&amp;t",
                                     cKvXMLNamespaceURI};
  const std::vector<String> LLocals = {u"a", u"A", u"\u00C9t", u"\u00E9t", u"\u00C9T", u"x", u"X",
                                       u"z", u"y", u"lang", u"LANG", u"", u"-a"};
  const TKvXPathCollationClass LCollations[] = {TKvXPathCollationCodepoint::StaticClass(),
                                                TKvXPathCollationASCIICI::StaticClass(), &GNoHyphens};
  auto Want = [](const TKvDOMNodes& AItems, bool AElements, const String& AURI, const String& ALocal,
                 TKvXPathCollationClass ACollation) -> TKvDOMNode* {
    for (auto it = AItems.rbegin(); it != AItems.rend(); ++it)
      if ((!AElements || (*it)->NodeType() == ntElement) && ACollation->SameText((*it)->LocalName(), ALocal) &&
          (AURI.empty() || ACollation->SameText((*it)->NamespaceURI(), AURI)))
        return *it;
    return nullptr;
  };
  // Its name and place: two children may be named alike.
  auto Name = [](const TKvDOMNode* ANode) {
    if (!ANode) return std::string("nil");
    const TKvDOMNodes& LSiblings = ANode->ParentNode()->Children();
    return U8(ANode->NodeName()) + "#" +
           std::to_string(std::find(LSiblings.begin(), LSiblings.end(), ANode) - LSiblings.begin());
  };
  // The document loaded, and (AChanged) with values and names changed
  // after the load and nodes made here; r's element q:x.
  auto Load = [&](TKvDOMDocument* d, bool APlain, bool AChanged) -> TKvDOMElement* {
    EXPECT_EQ(LoadInto(d, LXml, APlain), "");
    TKvDOMElement* r = d->DocumentElement();
    TKvDOMElement* x = r->ElementByName(u"q:x", {soCaseSensitive, soQualifiedName});
    if (AChanged) {
      r->AttributeByName(u"xmlns:P", {soCaseSensitive, soQualifiedName})->SetNodeValue(u"urn:a&b");
      r->AttributeByName(u"xmlns:q", {soCaseSensitive, soQualifiedName})->SetNodeValue(u"urn:Q");
      r->ElementByName(u"p:A", {soCaseSensitive, soQualifiedName})->SetPrefix(u"q");
      r->AddElement(u"urn:made", u"m:a");
      r->AddElement(u"urn:\u00E9-\u00FC", u"\u00C9t");
      x->AddAttribute(u"urn:made", u"m:lang");
      x->AddAttribute(u"urn:a-b", u"k:a");
    }
    return x;
  };
  for (bool APlain : {false, true})
    for (bool AChanged : {false, true}) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>()), u(New<TKvDOMDocument>());
      TKvDOMElement* x = Load(d.Obj, APlain, AChanged);
      TKvDOMElement* ux = Load(u.Obj, APlain, AChanged);
      ASSERT_TRUE(x && ux);
      TKvDOMElement* r = d.Obj->DocumentElement();
      TKvDOMElement* ur = u.Obj->DocumentElement();
      const std::string LWhere = std::string(APlain ? "reader" : "direct") + (AChanged ? ", changed" : ", loaded");
      for (const String& LURI : LURIs)
        for (const String& LLocal : LLocals) {
          const std::string LCase = LWhere + ", {" + U8(LURI) + "}" + U8(LLocal);
          for (TKvXPathCollationClass c : LCollations) {
            const std::string LIn = LCase + ", " + U8(c->ClassName());
            EXPECT_EQ(Name(TKvDOMNodeListBase::FindIn(r->Children(), nullptr, LURI, LLocal, c)),
                      Name(Want(r->Children(), false, LURI, LLocal, c)))
                << LIn << ", all children";
            EXPECT_EQ(Name(TKvDOMNodeListBase::FindIn(
                          r->Children(), [](const TKvDOMNode* n) { return n->NodeType() == ntElement; }, LURI,
                          LLocal, c)),
                      Name(Want(r->Children(), true, LURI, LLocal, c)))
                << LIn << ", elements";
            EXPECT_EQ(Name(TKvDOMNodeListBase::FindIn(x->Children(), nullptr, LURI, LLocal, c)),
                      Name(Want(x->Children(), false, LURI, LLocal, c)))
                << LIn << ", attributes";
            // Through the lists, which compare with their own collation.
            d.Obj->SetCollation(c);
            const TKvXPathCollationClass LElements = r->Elements()->Collation();
            const TKvXPathCollationClass LAttributes = x->Attributes()->Collation();
            EXPECT_EQ(Name(r->ElementByName(LURI, LLocal, coReturnNil)),
                      Name(Want(r->Children(), true, LURI, LLocal, LElements)))
                << LIn << ", listed";
            EXPECT_EQ(Name(x->FindAttribute(LURI, LLocal)), Name(Want(x->Children(), false, LURI, LLocal, LAttributes)))
                << LIn << ", listed attribute";
          }
          // Without lists, with the unit's default collation.
          EXPECT_EQ(Name(ur->ElementByName(LURI, LLocal, coReturnNil)),
                    Name(Want(ur->Children(), true, LURI, LLocal, DefaultXPathCollation)))
              << LCase << ", unlisted";
          EXPECT_EQ(Name(ux->FindAttribute(LURI, LLocal)),
                    Name(Want(ux->Children(), false, LURI, LLocal, DefaultXPathCollation)))
              << LCase << ", unlisted attribute";
        }
    }
}

// Instructions of a load are made in its pages with the load's names:
// before, inside and after the document element, targets with colons
// (leading, one, two), beyond ASCII, named alike; the tree is the reader's,
// renaming one leaves the others named alike, and one held outlives its
// document.
TEST(DOMLoad, InstructionsAreNamedAsTheReaderNamesThem) {
  const std::string LXml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><?pi one?><?p:q two?>"
      "<r><?pi three?><a><?:x four?><?a:b:c five?><?\xC3\xA9t\xC3\xA9 six?></a><?p:q?></r><?pi seven?>";
  std::vector<std::vector<std::string>> LTrees;
  for (bool APlain : {false, true}) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    ASSERT_EQ(LoadInto(d.Obj, LXml, APlain), "");
    std::vector<TKvDOMProcessingInstruction*> LPIs;
    std::vector<TKvDOMNode*> LPending = {d.Obj};
    while (!LPending.empty()) {
      TKvDOMNode* n = LPending.back();
      LPending.pop_back();
      if (n->NodeType() == ntProcessingInstruction) LPIs.push_back(static_cast<TKvDOMProcessingInstruction*>(n));
      LPending.insert(LPending.end(), n->Children().rbegin(), n->Children().rend());
    }
    std::vector<std::string> LNames;
    for (TKvDOMProcessingInstruction* p : LPIs)
      LNames.push_back(U8(p->Prefix()) + "|" + U8(p->LocalName()) + "|" + U8(p->Target()) + "|" + U8(p->Data()));
    EXPECT_EQ(LNames, (std::vector<std::string>{"|xml|xml|version=\"1.0\" encoding=\"utf-8\"", "|pi|pi|one",
                                                "p|q|p:q|two", "|pi|pi|three", "|:x|:x|four", "a|b:c|a:b:c|five",
                                                "|\xC3\xA9t\xC3\xA9|\xC3\xA9t\xC3\xA9|six", "p|q|p:q|", "|pi|pi|seven"}))
        << (APlain ? "reader" : "direct");
    if (!APlain) {
      for (TKvDOMProcessingInstruction* p : LPIs) EXPECT_TRUE(TKvLoadAccess::InPages(p)) << U8(p->Target());
    }
    LTrees.push_back(TreeOf(d.Obj));
    // Renamed, one leaves the others of its name as they were.
    LPIs[1]->SetQualifiedName(u"n:pi");
    LPIs[7]->SetPrefix(u"s");
    EXPECT_EQ(U8(LPIs[1]->Target()) + " " + U8(LPIs[3]->Target()) + " " + U8(LPIs[8]->Target()), "n:pi pi pi");
    EXPECT_EQ(U8(LPIs[7]->Target()) + " " + U8(LPIs[2]->Target()), "s:q p:q");
    LPIs[3]->SetData(u"changed");
    // (XML gives text: its declaration names UTF-16.)
    EXPECT_EQ(U8(d->XML()), "<?xml version=\"1.0\" encoding=\"utf-16\"?><?n:pi one?><?p:q two?><r><?pi changed?><a>"
                            "<?:x four?><?a:b:c five?><?\xC3\xA9t\xC3\xA9 six?></a><?s:q?></r><?pi seven?>")
        << (APlain ? "reader" : "direct");
    // Held, one outlives the document and its pages.
    TIntf<IKvObject> LHeld = KvDOMTest::Ref(LPIs[8]), LInner = KvDOMTest::Ref(LPIs[5]);
    TKvDOMProcessingInstruction* LLast = LPIs[8];
    TKvDOMProcessingInstruction* LFive = LPIs[5];
    d.Obj->Free();
    d.Obj = nullptr;
    EXPECT_EQ(U8(LLast->XML()) + U8(LFive->XML()), "<?pi seven?><?a:b:c five?>");
    LFive->SetQualifiedName(u"later");
    EXPECT_EQ(U8(LFive->Target()), "later");
  }
  EXPECT_EQ(LTrees[0], LTrees[1]);
  // Declarations share their name: renamed, one keeps the others as loaded.
  TOwned<TKvDOMDocument> a(New<TKvDOMDocument>()), b(New<TKvDOMDocument>());
  ASSERT_EQ(LoadInto(a.Obj, LXml, false), "");
  ASSERT_EQ(LoadInto(b.Obj, LXml, false), "");
  auto* LDeclA = static_cast<TKvDOMProcessingInstruction*>(a->Children().front());
  auto* LDeclB = static_cast<TKvDOMProcessingInstruction*>(b->Children().front());
  LDeclA->SetQualifiedName(u"p:xml");
  EXPECT_EQ(U8(LDeclA->Target()) + " " + U8(LDeclB->Target()), "p:xml xml");
  LDeclB->SetPrefix(u"q");
  EXPECT_EQ(U8(LDeclA->Target()) + " " + U8(LDeclB->Target()), "p:xml q:xml");
  TOwned<TKvDOMDocument> c(New<TKvDOMDocument>());
  ASSERT_EQ(LoadInto(c.Obj, LXml, false), "");
  EXPECT_EQ(U8(c->Children().front()->NodeName()), "xml");
}
