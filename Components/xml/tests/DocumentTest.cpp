// The document: which loads replace and which add, the declaration and
// encoding settings, byte-order marks and the root node.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DOMTestTools.h"
#include "uKvClasses_StringStream.h"

using namespace Korvane;
using KvDOMTest::TOwned;

namespace {

class TCountingDocument : public TKvDOMDocument {
 public:
  KV_CLASS(TCountingDocument, TKvDOMDocument, u"DocumentTest")
  int Loaded = 0;
  void DoXMLLoaded() override { ++Loaded; }
};

std::string Bytes(TKvDOMDocument* ADoc, Word ACodePage, bool ABOM) {
  TKvMemoryStream* s = TKvMemoryStream::Create(64);
  try {
    ADoc->SaveToStream(s, ACodePage, false, ABOM);
  } catch (...) {
    s->Free();
    throw;
  }
  std::string r(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  s->ReadBuffer(r.data(), s->Size());
  s->Free();
  return r;
}

void LoadBytes(TKvDOMDocument* ADoc, const std::string& AXml) {
  TKvMemoryStream* s = TKvMemoryStream::WrapBuffer(const_cast<char*>(AXml.data()), AXml.size());
  try {
    ADoc->LoadFromStream(s);
  } catch (...) {
    s->Free();
    throw;
  }
  s->Free();
}

TEST(Document, LoadsThatClearAndLoadsThatAdd) {
  TOwned<TCountingDocument> d(New<TCountingDocument>());
  d.Obj->LoadXML(u"<a/>");
  d.Obj->LoadXML(u"<b/>");
  EXPECT_EQ(d.Obj->NodeCount(), 1);
  EXPECT_EQ(d.Obj->RootNode()->QualifiedName(), u"b");
  LoadBytes(d.Obj, "  \r\n<c/>");
  EXPECT_EQ(d.Obj->NodeCount(), 2);
  EXPECT_EQ(d.Obj->RootNode()->QualifiedName(), u"b");
  EXPECT_EQ(d.Obj->Loaded, 3);
  EXPECT_EQ(d.Obj->LoadState(), lsLoaded);
  d.Obj->LoadXML(String());
  EXPECT_EQ(d.Obj->NodeCount(), 0);
  EXPECT_EQ(d.Obj->Loaded, 3);
  EXPECT_THROW(d.Obj->LoadXML(u"<a><b></a>"), EKvDomSyntax);
  EXPECT_EQ(d.Obj->Loaded, 3);
  EXPECT_EQ(d.Obj->LoadState(), lsLoaded);
  // After the document element is removed the next element child is the root.
  d.Obj->LoadXML(u"<a/>");
  LoadBytes(d.Obj, "<z/>");
  d.Obj->RemoveChild(d.Obj->RootNode());
  ASSERT_TRUE(d.Obj->RootNode());
  EXPECT_EQ(d.Obj->RootNode()->QualifiedName(), u"z");
}

TEST(Document, EncodingDetectionOnStreams) {
  struct TCase {
    std::string Xml;
    Word CodePage;  // after the load
    String Text;
  };
  const TCase cCases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", 28591, u"\u00E9"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", 28591, u"\u00E9"},
      {"<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>", 1252, u"\u20AC"},
      {"<a>\xC3\xA9</a>", 0, u"\u00E9"},
  };
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Xml);
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    LoadBytes(d.Obj, c.Xml);
    ASSERT_TRUE(d.Obj->RootNode());
    EXPECT_EQ(d.Obj->RootNode()->ChildNodes()->GetItem(0)->NodeValue(), c.Text);
    EXPECT_EQ(d.Obj->CodePage(), c.CodePage);
  }
}

TEST(Document, DeclarationAndEncoding) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  d.Obj->CreateRootNode(u"root");
  EXPECT_EQ(Bytes(d.Obj, 65001, false), "<root />");
  try {
    d.Obj->CreateRootNode(u"other");
    ADD_FAILURE();
  } catch (const EKvDomException& E) {
    EXPECT_EQ(E.Message(), u"This DOM document already contains a rootnode!");
  }
  d.Obj->SetEncoding(u"ISO-8859-1");
  EXPECT_EQ(d.Obj->GetProcessingInstruction(u"xml"), u"version=\"1.0\" encoding=\"ISO-8859-1\"");
  EXPECT_EQ(d.Obj->CodePage(), 28591);
  d.Obj->SetEncoding(u"UTF-8");
  EXPECT_EQ(d.Obj->GetProcessingInstruction(u"xml"), u"version=\"1.0\" encoding=\"UTF-8\"");
  try {
    d.Obj->SetEncoding(u"no-such");
    ADD_FAILURE();
  } catch (const EKvDomNotSupported& E) {
    EXPECT_EQ(E.Message(), u"The specified encoding (no-such) is not supported!");
  }
  d.Obj->SetProcessingInstruction(u"xml-stylesheet", u"href=\"s.xsl\"");
  EXPECT_EQ(d.Obj->ChildNodes()->GetItem(1)->QualifiedName(), u"xml-stylesheet");
  EXPECT_THROW(d.Obj->GetProcessingInstruction(u"none"), EKvDomNotFound);
  // Byte-order marks, and a declaration naming the bytes it heads.
  EXPECT_EQ(Bytes(d.Obj, 65001, true).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(Bytes(d.Obj, 1200, true).substr(0, 2), "\xFF\xFE");
  std::string s1252 = Bytes(d.Obj, 1252, true);
  EXPECT_EQ(s1252.substr(0, 43), "<?xml version=\"1.0\" encoding=\"windows-1252\"");
  EXPECT_EQ(d.Obj->GetProcessingInstruction(u"xml"), u"version=\"1.0\" encoding=\"UTF-8\"");
  // A load takes the encoding from its declaration.
  TOwned<TKvDOMDocument> l(New<TKvDOMDocument>());
  l.Obj->LoadXML(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
  EXPECT_EQ(l.Obj->CodePage(), 28591);
  EXPECT_THROW(l.Obj->CloneNode(true), EKvDomNotSupported);
}

TEST(Document, CharactersTheCodePageCannotHold) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  d.Obj->LoadXML(u"<a b=\"\u4E2D\u00E9\">\u20AC \u00E9 \U0001F600</a>");
  EXPECT_EQ(Bytes(d.Obj, 28591, false), "<a b=\"&#20013;\xE9\">&#8364; \xE9 &#128512;</a>");
  d.Obj->RootNode()->AddComment(u"\u4E2D");
  try {
    Bytes(d.Obj, 28591, false);
    ADD_FAILURE();
  } catch (const EKvDomException& E) {
    EXPECT_EQ(E.Message(), u"The character U+4E2D cannot be written in code page 28591!");
  }
  EXPECT_EQ(Bytes(d.Obj, 65001, false), "<a b=\"\xE4\xB8\xAD\xC3\xA9\">\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80<!--\xE4\xB8\xAD--></a>");
}

// Long ASCII runs are written in blocks; a character beyond ASCII in any
// block, the pair of a character beyond the BMP across a block's end, and
// prefixed names come out the same in UTF-8 and UTF-16.
TEST(Document, SavesLongTextAcrossBlocks) {
  for (size_t LRun : {size_t(0), size_t(511), size_t(512), size_t(1023), size_t(1500)}) {
    SCOPED_TRACE(LRun);
    const String LAscii(LRun, u'x');
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    d.Obj->LoadXML(u"<p:a xmlns:p=\"urn:p\" p:b=\"" + LAscii + u"\u00E9\"><p:c>" + LAscii + u"\U0001F600" + LAscii +
                   u"\u20AC</p:c></p:a>");
    const std::string LNarrow(LRun, 'x');
    EXPECT_EQ(Bytes(d.Obj, 65001, false), "<p:a xmlns:p=\"urn:p\" p:b=\"" + LNarrow + "\xC3\xA9\"><p:c>" + LNarrow +
                                              "\xF0\x9F\x98\x80" + LNarrow + "\xE2\x82\xAC</p:c></p:a>");
    const String LWide = u"<p:a xmlns:p=\"urn:p\" p:b=\"" + LAscii + u"\u00E9\"><p:c>" + LAscii + u"\U0001F600" +
                         LAscii + u"\u20AC</p:c></p:a>";
    EXPECT_EQ(Bytes(d.Obj, 1200, false),
              std::string(reinterpret_cast<const char*>(LWide.data()), LWide.size() * sizeof(Char)));
  }
}

// UTF-8 of text without pairs, for the expectations below.
std::string Utf8(const String& AText) {
  std::string r;
  for (Char c : AText) {
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if (c < 0x800) {
      r += static_cast<char>(0xC0 | (c >> 6));
      r += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      r += static_cast<char>(0xE0 | (c >> 12));
      r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// The pieces of a save, a few units each, are narrowed in steps: every
// length to past two steps, with one unit at the edge of ASCII or past it
// at each place, and pieces that cross the end of the writer's buffer.
TEST(Document, SavesShortPiecesOfEveryLength) {
  for (size_t LLen = 1; LLen <= 20; ++LLen)
    for (size_t LAt = 0; LAt <= LLen; ++LAt)
      for (Char LOdd : {Char(0x7F), Char(0x80), Char(0xFF), Char(0x100), Char(0x4E2D)}) {
        String LValue(LLen, u'a');
        if (LAt < LLen) LValue[LAt] = LOdd;
        SCOPED_TRACE(testing::Message() << LLen << " " << LAt << " " << int(LOdd));
        TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
        d.Obj->LoadXML(u"<r a=\"" + LValue + u"\">" + LValue + u"</r>");
        EXPECT_EQ(Bytes(d.Obj, 65001, false), "<r a=\"" + Utf8(LValue) + "\">" + Utf8(LValue) + "</r>");
      }
  // About 200 KiB of elements whose names and texts vary in length.
  String LXml = u"<r>";
  std::string LExpected = "<r>";
  for (int i = 0; i < 6000; ++i) {
    const String LName = u"e" + String(static_cast<size_t>(i % 13), u'n');
    String LText(static_cast<size_t>(i % 29), u't');
    if (i % 7 == 0 && !LText.empty()) LText[LText.size() / 2] = u'\u00E9';
    LXml += u"<" + LName + u">" + LText + u"</" + LName + u">";
    LExpected += LText.empty() ? "<" + Utf8(LName) + " />"
                               : "<" + Utf8(LName) + ">" + Utf8(LText) + "</" + Utf8(LName) + ">";
  }
  LXml += u"</r>";
  LExpected += "</r>";
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  d.Obj->LoadXML(LXml);
  const std::string LSaved = Bytes(d.Obj, 65001, false);
  ASSERT_EQ(LSaved.size(), LExpected.size());
  EXPECT_TRUE(LSaved == LExpected) << "first difference at " << std::mismatch(LSaved.begin(), LSaved.end(), LExpected.begin()).first - LSaved.begin();
}

// Tags and attributes are written in one piece when all their parts are
// ASCII and fit the writer's buffer, else part by part: each place of
// their parts against the buffer's end, with prefixed and plain names of
// several lengths, names and values beyond ASCII, and escaped values, must
// give the bytes of the UTF-16 save.
TEST(Document, SavesTagsAndAttributesAcrossTheBufferEnd) {
  const String LMarkups[] = {
      u"<p:e xmlns:p=\"urn:p\" p:a=\"v&amp;&lt;&gt;&quot;x\" b=\"\">t</p:e>",
      u"<p:longername xmlns:p=\"urn:p\" p:sixteenunitsname=\"a\" c=\"&amp;\"><q /></p:longername>",
      u"<\u00E9:e xmlns:\u00E9=\"urn:p\" \u00E9:a=\"1\">t</\u00E9:e>",
      u"<p:\u00E9 xmlns:p=\"urn:p\" p:\u00E9=\"1\" a\u4E2D=\"2\">t</p:\u00E9>",
      u"<e a=\"\u00E9&amp;\" b=\"abcdefghijklmnopq\u4E2D\">t</e>",
      u"<abcdefghijklmnopqrstuvwxyz x=\"y\" />",
  };
  for (const String& LMarkup : LMarkups)
    for (size_t LShift = 0; LShift <= 100; ++LShift) {
      SCOPED_TRACE(testing::Message() << LShift << " " << Utf8(LMarkup));
      // The buffer's end falls LShift bytes after "<r>" and the run.
      const String LRun(65536 - 3 - LShift, u'x');
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      d.Obj->LoadXML(u"<r>" + LRun + LMarkup + LMarkup + u"</r>");
      const std::string LWide = Bytes(d.Obj, 1200, false);
      const String LText(reinterpret_cast<const Char*>(LWide.data()), LWide.size() / sizeof(Char));
      ASSERT_EQ(LText.substr(0, 3 + LRun.size()), u"<r>" + LRun);
      const std::string LSaved = Bytes(d.Obj, 65001, false), LExpected = Utf8(LText);
      ASSERT_EQ(LSaved.size(), LExpected.size());
      ASSERT_TRUE(LSaved == LExpected)
          << "first difference at "
          << std::mismatch(LSaved.begin(), LSaved.end(), LExpected.begin()).first - LSaved.begin();
    }
}

TEST(Document, SchemaInstanceAddsOnlyMissingDeclarations) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  d.Obj->LoadXML(u"<a xmlns:s=\"http://www.w3.org/2001/XMLSchema\"/>");
  d.Obj->SetUseSchemaInstance(true);
  TKvDOMElement* a = d.Obj->RootNode();
  EXPECT_EQ(a->AttributeCount(), 2);
  EXPECT_TRUE(a->HasAttribute(u"xmlns:xsi", TKvDOMSelectOptions()));
  EXPECT_FALSE(a->HasAttribute(u"xmlns:xsd", TKvDOMSelectOptions()));
  EXPECT_TRUE(d.Obj->CaseSensitive() == false);
  d.Obj->SetCaseSensitive(true);
  EXPECT_TRUE(d.Obj->CaseSensitive());
}

}  // namespace
