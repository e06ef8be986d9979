// Names beyond ASCII, in every place of a start tag, through every way a
// text is loaded; and the cost of names bound in scope.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DOMTestTools.h"
#include "DOMTreeDump.h"
#include "KvTestStreams.h"
#include "uKvClasses_StringStream.h"
#include "uKvSAX.h"
#include "uKvXMLDOM.h"

using namespace Korvane;
using KvDOMTest::TOwned;

namespace {

std::string U8(const String& s) { return StringToUtf8(s); }

String FromCode(char32_t c) {
  String r;
  if (c >= 0x10000) {
    r += static_cast<Char>(0xD800 + ((c - 0x10000) >> 10));
    r += static_cast<Char>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else
    r += static_cast<Char>(c);
  return r;
}

// The ends of every range of the first character of a name, and of the
// others.
const char32_t cStarts[] = {u'A', u'z', u'_', 0xC0, 0xD6, 0xD8, 0xF6, 0xF8, 0x2FF,
                            0x370, 0x37D, 0x37F, 0x1FFF, 0x200C, 0x200D, 0x2070, 0x218F, 0x2C00,
                            0x2FEF, 0x3001, 0xD7FF, 0xF900, 0xFDCF, 0xFDF0, 0xFFFD, 0x10000, 0x1F600,
                            0xEFFFF};
const char32_t cFollowers[] = {u'-', u'.', u'0', u'9', 0xB7, 0x300, 0x36F, 0x203F, 0x2040};

// Names of one character, and of one character followed by each of the
// others and the first again.
std::vector<String> Names() {
  std::vector<String> r;
  for (char32_t s : cStarts) {
    r.push_back(FromCode(s));
    String n = FromCode(s);
    for (char32_t f : cFollowers) n += FromCode(f);
    r.push_back(n + FromCode(s));
  }
  return r;
}

// Documents with the name Q in each place of a start tag: element name,
// prefix and local part, attribute name, prefix and local part; as the
// document element and below it, with and without attributes, empty and
// with content, blanks of each kind after it.
const char* const cTemplates[] = {
    "<Q/>",
    "<Q>t</Q>",
    "<Q a=\"1\"/>",
    "<Q a=\"1\">t</Q>",
    "<Q\n a=\"1\"\tb='2'/>",
    "<Q\r\n/>",
    "<r><Q/><Q a=\"1\">t</Q></r>",
    "<r Q=\"1\"/>",
    "<r Q=\"1\" a=\"2\"><e Q=\"3\"/></r>",
    "<Q:e xmlns:Q=\"urn:q\"/>",
    "<Q:e xmlns:Q=\"urn:q\" a=\"1\"><Q:f Q:b=\"2\"/></Q:e>",
    "<p:Q xmlns:p=\"urn:p\"/>",
    "<p:Q xmlns:p=\"urn:p\" p:a=\"1\">t</p:Q>",
    "<r xmlns:p=\"urn:p\" p:Q=\"1\"><p:Q p:Q=\"2\"/></r>",
    "<Q xmlns=\"urn:d\" Q=\"1\"><Q/></Q>",
    "<?xml version=\"1.0\"?>\n<!-- c --><Q a=\"1\"/>",
};

std::string Replace(std::string s, const std::string& AFrom, const std::string& ATo) {
  for (size_t i = 0; (i = s.find(AFrom, i)) != std::string::npos; i += ATo.size()) s.replace(i, AFrom.size(), ATo);
  return s;
}

struct TLoad {
  std::vector<std::string> Tree;
  std::string Error;
};

template <class F>
TLoad Load(F ALoad) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  TLoad r;
  try {
    ALoad(d.Obj);
  } catch (const Exception& E) {
    r.Error = U8(E.ClassName()) + ": " + U8(E.Message());
  }
  KvDOMTest::Dump(d.Obj, 0, r.Tree);
  return r;
}

TLoad LoadBytes(const std::string& ABytes, Word ACodePage, bool AMemory) {
  return Load([&](TKvDOMDocument* d) {
    TStream* s = AMemory ? static_cast<TStream*>(
                               TKvMemoryStream::WrapBuffer(const_cast<char*>(ABytes.data()), ABytes.size()))
                         : new TKvTestByteStream(ABytes);
    try {
      d->LoadFromStream(s, ACodePage);
    } catch (...) {
      s->Free();
      throw;
    }
    s->Free();
  });
}

std::string UTF16Bytes(const String& AText, bool AMark) {
  std::string r = AMark ? std::string("\xFF\xFE") : std::string();
  r.append(reinterpret_cast<const char*>(AText.data()), AText.size() * sizeof(Char));
  return r;
}

// The text in ISO-8859-1 when every character fits.
bool Latin1(const String& AText, std::string& AOut) {
  AOut.clear();
  for (Char c : AText) {
    if (c > 0xFF) return false;
    AOut += static_cast<char>(c);
  }
  return true;
}

}  // namespace

TEST(XMLNames, EveryNameInEveryPlaceThroughEveryLoad) {
  // Each way loads the text given in UTF-8; false: it cannot hold it.
  struct TWay {
    const char* Name;
    std::function<bool(const std::string&, TLoad&)> Load;
  };
  auto LMarked = [](const std::string& ABytes) {
    return Load([&](TKvDOMDocument* d) {
      TKvTestByteStream LStream(ABytes);
      d->LoadFromStream(&LStream);
    });
  };
  const std::vector<TWay> LWays = {
      {"UTF-8, memory stream", [](const std::string& t, TLoad& r) { return r = LoadBytes(t, 65001, true), true; }},
      {"UTF-8, memory stream, code page from the text",
       [](const std::string& t, TLoad& r) { return r = LoadBytes(t, 0, true), true; }},
      {"UTF-8, other stream", [](const std::string& t, TLoad& r) { return r = LoadBytes(t, 65001, false), true; }},
      {"UTF-8 with a mark", [&](const std::string& t, TLoad& r) { return r = LMarked("\xEF\xBB\xBF" + t), true; }},
      {"UTF-16, memory stream",
       [](const std::string& t, TLoad& r) { return r = LoadBytes(UTF16Bytes(Utf8ToString(t), false), 1200, true), true; }},
      {"UTF-16, other stream",
       [](const std::string& t, TLoad& r) { return r = LoadBytes(UTF16Bytes(Utf8ToString(t), false), 1200, false), true; }},
      {"UTF-16 with a mark", [&](const std::string& t, TLoad& r) { return r = LMarked(UTF16Bytes(Utf8ToString(t), true)), true; }},
      {"string", [](const std::string& t, TLoad& r) {
         r = Load([&](TKvDOMDocument* d) { d->LoadFromXML(Utf8ToString(t)); });
         return true;
       }},
      {"ISO-8859-1, memory stream", [](const std::string& t, TLoad& r) {
         std::string LBytes;
         return Latin1(Utf8ToString(t), LBytes) && (r = LoadBytes(LBytes, 28591, true), true);
       }},
      {"windows-1252, other stream", [](const std::string& t, TLoad& r) {
         std::string LBytes;
         return Latin1(Utf8ToString(t), LBytes) && (r = LoadBytes(LBytes, 1252, false), true);
       }},
  };
  const std::vector<String> LNames = Names();
  for (const TWay& w : LWays)
    for (const char* LTemplate : cTemplates) {
      // The tree of the name "Q", with the name put in where it stood: Q
      // occurs in no other part of a dump of these texts.
      TLoad LPlain;
      ASSERT_TRUE(w.Load(LTemplate, LPlain));
      ASSERT_EQ(LPlain.Error, "") << w.Name << ": " << LTemplate;
      for (const String& LName : LNames) {
        const std::string LNameU8 = U8(LName);
        const std::string LText = Replace(LTemplate, "Q", LNameU8);
        TLoad r;
        if (!w.Load(LText, r)) continue;
        std::vector<std::string> LExpected;
        for (const std::string& LLine : LPlain.Tree) LExpected.push_back(Replace(LLine, "Q", LNameU8));
        EXPECT_EQ(r.Error, "") << w.Name << ": " << LText;
        EXPECT_EQ(r.Tree, LExpected) << w.Name << ": " << LText;
      }
    }
}

namespace {

// The start events, one line each, with their attributes.
class TStarts : public TInterfacedObject, public virtual IKvSAXContentHandler, public virtual IKvSAXErrorHandler {
 public:
  KV_CLASS(TStarts, TInterfacedObject, u"XMLNamesTest")
  std::vector<String> Events;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void SetDocumentLocator(IKvSAXLocator*) override {}
  void Characters(const KvXMLString&) override {}
  void EndDocument() override {}
  void EndElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString& AQName) override {
    Events.push_back(u"end {" + AURI + u"}" + ALocal + u" " + AQName);
  }
  void EndPrefixMapping(const KvXMLString&) override {}
  void IgnorableWhitespace(const KvXMLString&) override {}
  void ProcessingInstruction(const KvXMLString&, const KvXMLString&) override {}
  void SkippedEntity(const KvXMLString&) override {}
  void StartDocument() override {}
  void StartElement(const KvXMLString& AURI, const KvXMLString& ALocal, const KvXMLString& AQName,
                    IKvSAXAttributes* AAttributes) override {
    String LEvent = u"start {" + AURI + u"}" + ALocal + u" " + AQName;
    for (PKvSAXXMAttribute a = AAttributes->FirstAttribute(); a; a = a->Next)
      LEvent += u" {" + a->URI + u"}" + a->LocalName + u"|" + a->QName + u"=" + a->Value;
    Events.push_back(LEvent);
  }
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  void FatalError(IKvSAXLocator*, const KvXMLString& AMsg) override { Events.push_back(u"fatal " + AMsg); }
};

}  // namespace

TEST(XMLNames, TheReaderGivesTheNamesAndBindings) {
  // The events themselves, for names in each place, in UTF-8 and UTF-16,
  // whole and in chunks.
  const String e = u"\u00E9", s = FromCode(0x10000), c = u"\u4E2D";
  const String LText = u"<" + e + u" xmlns:" + s + u"=\"urn:s\" " + s + u":" + c + u"=\"1\" " + e + u"=\"2\">" + u"<" +
                       s + u":" + e + u"/></" + e + u">";
  const std::vector<String> LWant = {u"start {}" + e + u" " + e + u" {}" + s + u"|xmlns:" + s + u"=urn:s {urn:s}" + c +
                                         u"|" + s + u":" + c + u"=1 {}" + e + u"|" + e + u"=2",
                                     u"start {urn:s}" + e + u" " + s + u":" + e, u"end {urn:s}" + e + u" " + s + u":" + e,
                                     u"end {}" + e + u" " + e};
  TIntf<TStarts> h(New<TStarts>());
  auto* r = TKvSAXXMLReader::Create();
  r->SetContentHandler(h.get());
  r->SetErrorHandler(h.get());
  for (Word LCodePage : {Word(65001), Word(1200)}) {
    const std::string LBytes = LCodePage == 1200 ? UTF16Bytes(LText, false) : U8(LText);
    h->Events.clear();
    r->ParseBuffer(LBytes.data(), Cardinal(LBytes.size()), LCodePage, String());
    EXPECT_EQ(h->Events, LWant) << LCodePage;
    h->Events.clear();
    TKvTestByteStream LStream(LBytes);
    r->ParseStream(&LStream, LCodePage, String());
    EXPECT_EQ(h->Events, LWant) << LCodePage;
  }
  r->Free();
}

TEST(XMLNames, WhatNoNameStartsWithIsRefusedInEveryForm) {
  // Characters past the names of the planes, a combining mark, a middle
  // dot and surrogates not in a pair may not start a name; the message
  // shows the character whole.
  struct TCase {
    String Text;
    String Shown;
    Word CodePage;
  };
  const String LHigh(1, Char(0xD800)), LLow(1, Char(0xDC00));
  const TCase LCases[] = {{FromCode(0xF0000), FromCode(0xF0000), 65001}, {FromCode(0xF0000), FromCode(0xF0000), 1200}, {FromCode(0x10FFFF), FromCode(0x10FFFF), 65001}, {u"\u0300", u"\u0300", 65001}, {u"\u0300", u"\u0300", 1200}, {u"\u00B7", u"\u00B7", 1200}, {LHigh + u"a", LHigh, 1200}, {LLow, LLow, 1200}};
  for (const TCase& c : LCases) {
    for (const char* LTemplate : {"<Q/>", "<Q a=\"1\"/>", "<p:Q xmlns:p=\"urn:p\"/>", "<r><Q/></r>"}) {
      String LText = Utf8ToString(LTemplate);
      LText.replace(LText.find(u'Q'), 1, c.Text);
      const std::string LBytes = c.CodePage == 1200 ? UTF16Bytes(LText, false) : U8(LText);
      const TLoad r = LoadBytes(LBytes, c.CodePage, false);
      const std::string LWant = ": The current character \"" + U8(c.Shown) + "\" is not a valid NameStartChar!";
      EXPECT_TRUE(r.Error.starts_with("EKvDomSyntax: Line 1, column ") && r.Error.ends_with(LWant))
          << LTemplate << " " << unsigned(c.Text[0]) << " " << c.CodePage << ": " << r.Error;
    }
  }
}

TEST(XMLNames, NameClassesOfEveryCodePoint) {
  auto InStart = [](char32_t c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
  };
  auto InName = [&](char32_t c) {
    return InStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
  };
  for (char32_t u = 0; u <= 0x10FFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const String s = FromCode(u);
    ASSERT_EQ(IsXMLNameStartChar(s.data()), InStart(u)) << unsigned(u);
    ASSERT_EQ(IsXMLNameChar(s.data()), InName(u)) << unsigned(u);
  }
  // Surrogates not in a pair: alone, at the end, reversed, or the low half
  // looked at by itself.
  for (unsigned u = 0xD800; u <= 0xDFFF; ++u) {
    for (Char LNext : {Char(0), Char(u'a'), Char(0xD800), Char(0xDBFF), Char(0xE000)}) {
      const Char s[3] = {Char(u), LNext, 0};
      if (u <= 0xDBFF && LNext >= 0xDC00 && LNext <= 0xDFFF) continue;
      ASSERT_FALSE(IsXMLNameStartChar(s)) << u << " " << unsigned(LNext);
      ASSERT_FALSE(IsXMLNameChar(s)) << u << " " << unsigned(LNext);
    }
  }
  const Char LPair[3] = {0xD800, 0xDC00, 0};
  EXPECT_FALSE(IsXMLNameChar(LPair + 1));
}

namespace {

// Texts of ADeclarations declarations and as many prefixed names, in the
// shapes where a lookup per name through the declarations in scope would
// make the load quadratic.
std::string ManyBindings(int AShape, int ACount) {
  auto P = [](int i) { return "p" + std::to_string(i); };
  std::string s;
  switch (AShape) {
    case 0:  // declared on the document element, used below it
      s = "<r";
      for (int i = 0; i < ACount; ++i) s += " xmlns:" + P(i) + "=\"urn:" + std::to_string(i) + "\"";
      s += ">";
      for (int i = 0; i < ACount; ++i) s += "<" + P(i) + ":e " + P(i) + ":a=\"1\"/>";
      return s + "</r>";
    case 1:  // declared and used on one element below the document element
      s = "<r><e";
      for (int i = 0; i < ACount; ++i) s += " xmlns:" + P(i) + "=\"urn:" + std::to_string(i) + "\"";
      for (int i = 0; i < ACount; ++i) s += " " + P(i) + ":a=\"1\"";
      return s + "/></r>";
    case 2:  // declared below the document element, the oldest looked up; names bound nowhere
      s = "<r><d";
      for (int i = 0; i < ACount; ++i) s += " xmlns:" + P(i) + "=\"urn:" + std::to_string(i) + "\"";
      s += ">";
      for (int i = 0; i < ACount; ++i) s += "<p0:e q" + std::to_string(i) + ":a=\"1\"/><q" + std::to_string(i) + ":f/>";
      return s + "</d></r>";
    case 3:  // declared and used on the document element itself
      s = "<r";
      for (int i = 0; i < ACount; ++i) s += " xmlns:" + P(i) + "=\"urn:" + std::to_string(i) + "\"";
      for (int i = 0; i < ACount; ++i) s += " " + P(i) + ":a=\"1\"";
      return s + "><" + P(ACount - 1) + ":e/></r>";
    case 5:  // declared on the document element, each child declaring one of its own
    case 6:  // the same one level down
      s = AShape == 5 ? "<r" : "<r><d";
      for (int i = 0; i < ACount; ++i) s += " xmlns:" + P(i) + "=\"urn:" + std::to_string(i) + "\"";
      s += ">";
      for (int i = 0; i < ACount; ++i)
        s += "<" + P(i) + ":e xmlns:q" + std::to_string(i) + "=\"urn:q\" q" + std::to_string(i) + ":a=\"1\"/>";
      return s + (AShape == 5 ? "</r>" : "</d></r>");
    default:  // the same prefix declared over and over on one element
      s = "<r><e";
      for (int i = 0; i < ACount; ++i) s += " xmlns:p=\"urn:" + std::to_string(i) + "\"";
      return s + " p:a=\"1\"/></r>";
  }
}

}  // namespace

TEST(XMLNames, ManyBindingsLoadInLinearTime) {
  // A text four times as long takes about four times as long; a lookup
  // through every declaration in scope, per name, makes it sixteen. The
  // quickest of a few runs stands, against a busy machine.
  using LClock = std::chrono::steady_clock;
  constexpr int cCount = 1000;
  struct TWay {
    const char* Name;
    std::function<void(const std::string&)> Load;
  };
  auto LStream = [](const std::string& AText, bool AMemory, Word ACodePage) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    TStream* s = AMemory ? static_cast<TStream*>(
                               TKvMemoryStream::WrapBuffer(const_cast<char*>(AText.data()), AText.size()))
                         : new TKvTestByteStream(AText);
    d.Obj->LoadFromStream(s, ACodePage);
    s->Free();
    ASSERT_NE(d.Obj->DocumentElement(), nullptr);
  };
  const std::vector<TWay> LWays = {
      {"direct load", [&](const std::string& t) { LStream(t, true, 65001); }},
      {"reader", [&](const std::string& t) { LStream(t, false, 65001); }},
      {"string", [&](const std::string& t) {
         TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
         d.Obj->LoadFromXML(Utf8ToString(t));
       }},
      {"events", [&](const std::string& t) {
         TIntf<TStarts> h(New<TStarts>());
         auto* r = TKvSAXXMLReader::Create();
         r->SetContentHandler(h.get());
         r->SetErrorHandler(h.get());
         r->ParseBuffer(t.data(), Cardinal(t.size()), 65001, String());
         r->Free();
       }},
  };
  for (int LShape = 0; LShape < 7; ++LShape)
    for (const TWay& w : LWays) {
      auto LTime = [&](int ACount) {
        const std::string LText = ManyBindings(LShape, ACount);
        double LBest = 1e9;
        for (int i = 0; i < 3; ++i) {
          const auto t0 = LClock::now();
          w.Load(LText);
          LBest = std::min(LBest, std::chrono::duration<double>(LClock::now() - t0).count());
        }
        return LBest;
      };
      // A quadratic load misses the bound every time; a busy machine only
      // now and then, so a miss is measured again.
      double LSmall = 0, LLarge = 0;
      for (int LTry = 0; LTry < 3; ++LTry) {
        LSmall = LTime(cCount);
        LLarge = LTime(4 * cCount);
        if (LLarge < 8 * LSmall) break;
      }
      EXPECT_LT(LLarge, 8 * LSmall) << "shape " << LShape << ", " << w.Name << ": " << LSmall << " s, then "
                                    << LLarge << " s";
    }
  // The same tree built through the DOM is written as loaded.
  for (int LShape : {5, 6}) {
    auto LBuild = [&](int ACount) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      TKvDOMElement* LTop = KvDOMTest::NewElement(u"r");
      d.Obj->AppendChild(LTop);
      if (LShape == 6) LTop = LTop->AddElement(u"d");
      for (int i = 0; i < ACount; ++i)
        LTop->SetAttribute(u"xmlns:p" + IntToStr(i), u"urn:" + IntToStr(i));
      for (int i = 0; i < ACount; ++i) {
        TKvDOMElement* e = LTop->AddElement(u"urn:" + IntToStr(i), u"p" + IntToStr(i) + u":e");
        e->SetAttribute(u"xmlns:q" + IntToStr(i), u"urn:q");
        e->SetAttribute(u"q" + IntToStr(i) + u":a", u"1");
      }
      return U8(d.Obj->DocumentElement()->XML());
    };
    auto LLoaded = [&](int ACount) {
      TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
      d.Obj->LoadFromXML(Utf8ToString(ManyBindings(LShape, ACount)));
      return U8(d.Obj->DocumentElement()->XML());
    };
    EXPECT_EQ(LBuild(20), LLoaded(20)) << LShape;
  }
}

TEST(XMLNames, JSONNamesKeepTheirCharactersBeyondTheFirstPlane) {
  // A pair is one character of an element name made from a JSON name:
  // kept whole when it may stand there, replaced whole when not.
  const String LFace = FromCode(0x1F600), LPast = FromCode(0xF0000), LHigh(1, Char(0xD800));
  const struct {
    String Name, Want;
  } LCases[] = {{LFace, LFace},
                {u"a" + LFace + u"b", u"a" + LFace + u"b"},
                {LFace + LFace, LFace + LFace},
                {LPast + u"x", u"_x"},
                {u"x" + LPast, u"x_"},
                {u"1" + LFace, u"_1" + LFace},
                {LHigh + u"x", u"_x"},
                {u"x" + LHigh, u"x_"},
                {String(1, Char(0xDC00)) + LFace, u"_" + LFace}};
  for (const auto& c : LCases) EXPECT_EQ(U8(KvJSONNameToXMLName(c.Name)), U8(c.Want)) << U8(c.Name);
}

namespace {

// Each element's and attribute's name and namespace, in document order,
// leaving out the declarations named xmlns:f*.
void Names(TKvDOMNode* ANode, std::vector<std::string>& AOut) {
  for (TKvDOMNode* c : ANode->Children()) {
    if (c->NodeType() != ntElement && c->NodeType() != ntAttribute) continue;
    const std::string LName = U8(c->QualifiedName());
    if (LName.starts_with("xmlns:f")) continue;
    AOut.push_back(LName + " {" + U8(c->NamespaceURI()) + "}");
    Names(c, AOut);
  }
}

}  // namespace

TEST(XMLNames, ManyBindingsResolveAsAFewDo) {
  // Past a few declarations in scope they are looked up by prefix: the
  // same names must come out as where they are looked through, with
  // shadowing, prefixes in another case, redeclaring on one element,
  // bindings that end with their element, and unbound prefixes.
  const std::string LBody =
      " xmlns:p=\"urn:p1\" xmlns=\"urn:d\"><p:a P:x=\"1\" q:y=\"2\"><b xmlns:p=\"urn:p2\" xmlns:P=\"urn:p3\" p:z=\"3\">"
      "<p:c/><P:c/><Q:c xmlns:q=\"urn:q\" xmlns:q=\"urn:q2\"/></b><p:d p:w=\"4\"/><q:e/>"
      "<g xmlns=\"\" xmlns:p=\"urn:p4\"><p:h/><h/></g><f0:i xmlns:f0=\"urn:own\" f1:v=\"5\"/></p:a>"
      // Lookups enough of the document element's scope to have it keyed.
      "<f2:k/><f3:k/><f4:k/><f5:k/><f6:k/><f7:k/><f8:k/><f9:k/><f10:k/><f11:k/><f12:k/><F13:k/><p:k/></r>";
  auto LText = [&](int AFillers) {
    std::string s = "<r";
    for (int i = 0; i < AFillers; ++i) s += " xmlns:f" + std::to_string(i) + "=\"urn:f" + std::to_string(i) + "\"";
    return s + LBody;
  };
  auto LNames = [](const std::string& AText, int AWay) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    if (AWay == 2) {
      d.Obj->LoadFromXML(Utf8ToString(AText));
    } else {
      TStream* s = AWay == 0 ? static_cast<TStream*>(
                                   TKvMemoryStream::WrapBuffer(const_cast<char*>(AText.data()), AText.size()))
                             : new TKvTestByteStream(AText);
      d.Obj->LoadFromStream(s, 65001);
      s->Free();
    }
    std::vector<std::string> r;
    Names(d.Obj, r);
    return r;
  };
  // Which declaration f1:v takes depends on the fillers: none without them.
  auto LWithout = [](std::vector<std::string> ANames) {
    for (std::string& n : ANames)
      if (n.starts_with("f1:v") || ((n[0] | 0x20) == 'f' && n.find(":k ") != std::string::npos))
        n = n.substr(0, n.find(' '));
    return ANames;
  };
  auto LScopes = [](const std::string& AText, int AWay, bool ARefresh) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    if (AWay == 2) {
      d.Obj->LoadFromXML(Utf8ToString(AText));
    } else {
      TStream* s = AWay == 0 ? static_cast<TStream*>(
                                   TKvMemoryStream::WrapBuffer(const_cast<char*>(AText.data()), AText.size()))
                             : new TKvTestByteStream(AText);
      d.Obj->LoadFromStream(s, 65001);
      s->Free();
    }
    if (ARefresh) d.Obj->DocumentElement()->RefreshNamespaces();
    std::vector<TKvDOMElement*> LElements{d.Obj->DocumentElement()};
    for (size_t i = 0; i < LElements.size(); ++i)
      for (TKvDOMNode* c : LElements[i]->Children())
        if (c->NodeType() == ntElement) LElements.push_back(static_cast<TKvDOMElement*>(c));
    std::vector<std::string> r(LElements.size());
    for (size_t i = LElements.size(); i-- > 0;)
      for (TKvDOMNode* n : *LElements[i]->Namespaces()) r[i] += " " + U8(n->QualifiedName()) + "=" + U8(n->NodeValue());
    return r;
  };
  for (int LWay = 0; LWay < 3; ++LWay) {
    const std::vector<std::string> LFew = LNames(LText(0), LWay);
    ASSERT_EQ(LFew.size(), 38u) << LWay;
    EXPECT_EQ(LFew[25], "f2:k {}");
    EXPECT_EQ(LFew[37], "p:k {urn:p1}");
    EXPECT_EQ(LFew[3], "p:a {urn:p1}");
    EXPECT_EQ(LFew[9], "p:z {urn:p3}");
    EXPECT_EQ(LFew[11], "P:c {urn:p3}");
    EXPECT_EQ(LFew[12], "Q:c {urn:q2}");
    EXPECT_EQ(LFew[15], "p:d {urn:p1}");
    EXPECT_EQ(LFew[21], "p:h {urn:p4}");
    for (int LFillers : {0, 15, 16, 17, 40}) {
      const std::vector<std::string> LMany = LNames(LText(LFillers), LWay);
      // Each element's declarations in scope as the list shows them: as
      // the general attaching makes them, asked for children first.
      EXPECT_EQ(LScopes(LText(LFillers), LWay, false), LScopes(LText(LFillers), LWay, true)) << LWay << " " << LFillers;
      if (LFillers == 0) continue;
      EXPECT_EQ(LWithout(LMany), LWithout(LFew)) << LWay << " " << LFillers;
      EXPECT_EQ(LMany[24], LFillers > 1 ? "f1:v {urn:f1}" : "f1:v {}") << LWay << " " << LFillers;
      EXPECT_EQ(LMany[25], "f2:k {urn:f2}") << LWay << " " << LFillers;
      EXPECT_EQ(LMany[36], LFillers > 13 ? "F13:k {urn:f13}" : "F13:k {}") << LWay << " " << LFillers;
    }
  }
  // The reader's own events: the same URIs for the elements, many
  // bindings or few.
  auto LEvents = [](const std::string& AText) {
    TIntf<TStarts> h(New<TStarts>());
    auto* r = TKvSAXXMLReader::Create();
    r->SetContentHandler(h.get());
    r->SetErrorHandler(h.get());
    r->ParseBuffer(AText.data(), Cardinal(AText.size()), 65001, String());
    r->Free();
    std::vector<std::string> LOut;
    for (const String& e : h->Events) {
      std::string s = U8(e);
      // Only the element's name and URI: the attributes differ by the fillers.
      s = s.substr(0, s.find(' ', s.find('}')));
      s = s.substr(0, s.find(' ', s.find(' ') + 1));
      LOut.push_back(s);
    }
    return LOut;
  };
  const std::vector<std::string> LFew = LEvents(LText(0));
  ASSERT_EQ(LFew.size(), 50u);
  for (int LFillers : {16, 17, 40}) {
    std::vector<std::string> LMany = LEvents(LText(LFillers));
    ASSERT_EQ(LMany.size(), LFew.size());
    // The elements named by the fillers' prefixes are bound only with them.
    for (int i = 0; i < 12; ++i) {
      const std::string LURI = "{urn:f" + std::to_string(i + 2) + "}k";
      EXPECT_EQ(LFew[23 + 2 * i], "start {}k");
      EXPECT_EQ(LMany[23 + 2 * i], "start " + LURI) << LFillers;
      LMany[23 + 2 * i] = LFew[23 + 2 * i];
      LMany[24 + 2 * i] = LFew[24 + 2 * i];
    }
    EXPECT_EQ(LMany, LFew) << LFillers;
  }
}

namespace {

// Names equal exactly when equally long: a collation the DOM knows nothing
// of, which only its own comparison can answer.
class TSameLengthCollation final : public TKvXPathCollation {
 public:
  constexpr TSameLengthCollation() = default;
  Integer Compare(const String& A, const String& B) const override {
    return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
  }
  Integer Pos(const String&, const String&) const override { return 0; }
  String ClassName() const override { return u"TSameLengthCollation"; }
};
constexpr TSameLengthCollation cSameLength;

}  // namespace

TEST(XMLNames, ADeclarationReplacesThoseOfItsNameAsTheCollationComparesThem) {
  // Two declarations on one element: the second takes the first's place in
  // the scope exactly when the scope's collation finds their names equal,
  // whether they differ in case, fold alike only beyond ASCII (\u00DF and
  // "ss", the Kelvin sign and "k", the long s and "s") or differ in length;
  // loaded, and refreshed. A scope list compares as the default collation
  // does.
  const std::pair<const char*, const char*> cPairs[] = {
      {"xmlns:p", "xmlns:P"},         {"xmlns:p", "xmlns:q"},
      {"xmlns:p", "xmlns:pp"},        {"xmlns", "xmlns:p"},           {"xmlns:\xC3\xA9", "xmlns:\xC3\x89"},
      {"xmlns:\xC3\x9F", "xmlns:ss"}, {"xmlns:\xC3\x9F", "xmlns:SS"}, {"xmlns:ab", "xmlns:aB"},
      {"xmlns:a-b", "xmlns:a-B"},     {"xmlns:a_", "xmlns:A_"},       {"xmlns:\xCE\xA3", "xmlns:\xCF\x83"},
      {"xmlns:p1", "xmlns:p2"},       {"xmlns:P.q", "xmlns:p.Q"},     {"xmlns:k", "xmlns:\xE2\x84\xAA"},
      {"xmlns:s", "xmlns:\xC5\xBF"},  {"xmlns:a\xC3\x9F", "xmlns:\xC3\x9F" "a"}, {"xmlns:x\xC3\x9F", "xmlns:X\xC3\x9F"},
  };
  const TKvXPathCollationClass cCollations[] = {TKvXPathCollationCodepoint::StaticClass(),
                                                TKvXPathCollationASCIICI::StaticClass(), &cSameLength};
  struct TRestore {
    TKvXPathCollationClass Saved = DefaultXPathCollation;
    ~TRestore() { DefaultXPathCollation = Saved; }
  } LRestore;
  for (TKvXPathCollationClass LCollation : cCollations)
    for (const auto& [A, B] : cPairs)
      for (bool LRefresh : {false, true}) {
        DefaultXPathCollation = LCollation;
        const std::string LText = std::string("<r ") + A + "=\"urn:1\" " + B + "=\"urn:2\"/>";
        TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
        d.Obj->SetCollation(LCollation);
        d.Obj->LoadFromXML(Utf8ToString(LText));
        TKvDOMElement* r = d.Obj->DocumentElement();
        if (LRefresh) r->RefreshNamespaces();
        std::string LScope;
        for (TKvDOMNode* n : *r->Namespaces()) LScope += " " + U8(n->QualifiedName()) + "=" + U8(n->NodeValue());
        ASSERT_EQ(r->Namespaces()->Collation(), LCollation);
        const bool LSame = LCollation->SameText(Utf8ToString(A), Utf8ToString(B));
        const std::string LWant =
            LSame ? std::string(" ") + B + "=urn:2" : std::string(" ") + A + "=urn:1 " + B + "=urn:2";
        EXPECT_EQ(LScope, LWant) << U8(LCollation->ClassName()) << " " << A << " " << B << " " << LRefresh;
      }
}
