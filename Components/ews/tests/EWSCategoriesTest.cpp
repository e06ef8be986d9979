// The master category list over t:XmlData elements built in the tests: the
// Base64 text, the document's code page, the root, and the entries' colors
// and shortcuts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvTestBase64.h"
#include "uKvEWSMsgStore.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

std::string N(const String& s) { return StringToUtf8(s); }

// UTF-8 to UTF-16LE bytes with the mark.
std::string Utf16(const std::string& AUtf8) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : Utf8ToString(AUtf8)) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

// A t:XmlData element holding AText.
struct TXmlData {
  explicit TXmlData(const std::string& AText) {
    Doc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(
        u"<t:XmlData xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"/>"));
    Elm = Doc->GetRootNode();
    Elm->SetNodeValue(Utf8ToString(AText));
  }
  TIntf<IKvDOMDocument> Doc;
  TIntf<IKvDOMElement> Elm;
};

TIntf<IKvEWSCategories> Categories(const std::string& ADocument) {
  TXmlData d(KvTestBase64(ADocument));
  return TIntf<IKvEWSCategories>(New<TKvEWSCategories>(d.Elm.get()));
}

template <class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& E) {
    return N(E.ClassName()) + ": " + N(E.Message());
  }
  return "nothing";
}

constexpr Integer RGB(int r, int g, int b) { return r + g * 256 + b * 65536; }

TEST(EWSCategory, ColorsAndShortcutsFromTheAttributes) {
  struct Case {
    const char* attrs;
    Integer color;
    Word shortcut;
  } cases[] = {
      {"", RGB(214, 37, 46), 0},  // no color is preset 0, not white
      {"color=\"\"", RGB(214, 37, 46), 0},
      {"color=\"0\"", RGB(214, 37, 46), 0},
      {"color=\"-1\"", RGB(255, 255, 255), 0},
      {"color=\"25\"", RGB(255, 255, 255), 0},
      {"color=\"7\"", 50 + 103 * 256 + 184 * 65536, 0},
      {"color=\"14\"", RGB(28, 28, 28), 0},
      {"color=\"24\"", RGB(130, 55, 95), 0},
      {"color=\"2147483647\"", RGB(255, 255, 255), 0},
      {"keyboardShortcut=\"1\"", RGB(214, 37, 46), 16497},
      {"keyboardShortcut=\"11\"", RGB(214, 37, 46), 16507},
      {"keyboardShortcut=\"0\"", RGB(214, 37, 46), 0},
      {"keyboardShortcut=\"12\"", RGB(214, 37, 46), 0},
      {"keyboardShortcut=\"-1\"", RGB(214, 37, 46), 0},
      {"color=\"3\" keyboardShortcut=\"5\"", RGB(255, 254, 61), 16384 + 112 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    TIntf<IKvEWSCategories> l = Categories(std::string("<categories><category name=\"A\" ") + c.attrs + "/></categories>");
    ASSERT_EQ(l->Count(), 1);
    EXPECT_EQ(l->GetCategory(0)->Color(), c.color);
    EXPECT_EQ(l->GetCategory(0)->ShortCut(), c.shortcut);
    EXPECT_EQ(N(l->GetCategory(0)->Name()), "A");
  }
}

TEST(EWSCategory, ANonIntegerValueFailsTheWholeList) {
  for (const char* attr : {"color=\"blue\"", "color=\"7.5\"", "keyboardShortcut=\"F2\"", "color=\"99999999999\""}) {
    SCOPED_TRACE(attr);
    const std::string doc = std::string("<categories default=\"A\"><category name=\"A\" color=\"1\"/>") +
                            "<category name=\"B\" " + attr + "/></categories>";
    EXPECT_EQ(Raised([&] { Categories(doc); }).rfind("EConvertError: ", 0), 0u) << Raised([&] { Categories(doc); });
  }
}

TEST(EWSCategories, DocumentsInEveryCodePageAndTheirRoots) {
  const std::string entries =
      "<category name=\"Grün ü\" color=\"4\"/><category name=\"Musik 𝄞\" keyboardShortcut=\"2\"/>"
      "<category color=\"9\"/>";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 without a mark", "<categories default=\"Grün ü\">" + entries + "</categories>"},
      {"UTF-8 with a mark", "\xEF\xBB\xBF<categories default=\"Grün ü\">" + entries + "</categories>"},
      {"UTF-8 with a declaration", "<?xml version=\"1.0\"?><categories default=\"Grün ü\">" + entries + "</categories>"},
      {"UTF-16LE with a mark", Utf16("<?xml version=\"1.0\" encoding=\"utf-16\"?><categories default=\"Grün ü\">" +
                                     entries + "</categories>")},
      {"UTF-16LE without a mark", Utf16("<categories default=\"Grün ü\">" + entries + "</categories>").substr(2)},
      {"the root in another case and with a prefix",
       "<c:Categories xmlns:c=\"CategoryList.xsd\" default=\"Grün ü\">" + entries + "</c:Categories>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIntf<IKvEWSCategories> l;
    ASSERT_EQ(Raised([&] { l = Categories(c.bytes); }), "nothing");
    EXPECT_EQ(N(l->GetDefaultCategory()), "Grün ü");
    ASSERT_EQ(l->Count(), 3);
    EXPECT_EQ(N(l->GetCategory(0)->Name()), "Grün ü");
    EXPECT_EQ(l->GetCategory(0)->Color(), RGB(74, 182, 63));
    EXPECT_EQ(N(l->GetCategory(1)->Name()), "Musik 𝄞");
    EXPECT_EQ(l->GetCategory(1)->ShortCut(), 16498);
    EXPECT_EQ(N(l->GetCategory(2)->Name()), "");
    EXPECT_EQ(l->GetCategory(2)->Color(), RGB(163, 78, 120));
  }
}

TEST(EWSCategories, NoDefaultNoChildrenAndTheIndexCheck) {
  TIntf<IKvEWSCategories> l = Categories("<categories><category name=\"x\"/></categories>");
  EXPECT_EQ(N(l->GetDefaultCategory()), "");
  EXPECT_EQ(Raised([&] { l->GetCategory(1); }), "EArgumentOutOfRangeException: Argument out of range");
  EXPECT_EQ(Raised([&] { l->GetCategory(-1); }), "EArgumentOutOfRangeException: Argument out of range");
  TIntf<IKvEWSCategories> e = Categories("<categories default=\"\">\n  <!-- none -->\n</categories>");
  EXPECT_EQ(e->Count(), 0);
  EXPECT_EQ(N(e->GetDefaultCategory()), "");
  // Entries own their values: the document is long gone.
  std::string many = "<categories>";
  for (int i = 0; i < 30; ++i) many += "<category name=\"n" + std::to_string(i) + "\" color=\"" + std::to_string(i) + "\"/>";
  TIntf<IKvEWSCategories> m = Categories(many + "</categories>");
  ASSERT_EQ(m->Count(), 30);
  EXPECT_EQ(N(m->GetCategory(29)->Name()), "n29");
  EXPECT_EQ(m->GetCategory(24)->Color(), RGB(130, 55, 95));
  EXPECT_EQ(m->GetCategory(25)->Color(), RGB(255, 255, 255));
}

TEST(EWSCategories, BadDataRaisesTheLayersOwnErrors) {
  auto Raw = [](const std::string& AText) {
    TXmlData d(AText);
    return Raised([&] { TIntf<IKvEWSCategories> l(New<TKvEWSCategories>(d.Elm.get())); });
  };
  EXPECT_EQ(Raw("PGNhdGVnb3JpZXMvP"), "Exception: Invalid Base64 data!");
  EXPECT_EQ(Raw("A"), "Exception: Invalid Base64 data!");
  // A text without one Base64 character is an empty document, which the
  // parser refuses (found by the fuzz target: NULs and a C1 control).
  for (const std::string& t : {std::string(), std::string(" \r\n"), std::string("\0\0\xC2\x9A\0", 5)})
    EXPECT_EQ(Raw(t).rfind("EAssertionFailed: It is not possible to parse empty streams!", 0), 0u) << Raw(t);
  EXPECT_EQ(Raw("AAAAmgAA").rfind("EKvDomSyntax: ", 0), 0u) << Raw("AAAAmgAA");
  EXPECT_EQ(Raw(KvTestBase64("<other/>")).rfind("EKvDomNotFound: ", 0), 0u) << Raw(KvTestBase64("<other/>"));
  EXPECT_EQ(Raw(KvTestBase64("<categories><category></categories>")).rfind("EKvDomSyntax: ", 0), 0u)
      << Raw(KvTestBase64("<categories><category></categories>"));
  // Blanks and line breaks inside the Base64 text are skipped.
  EXPECT_EQ(Raw("PGNhdGVn\r\nb3JpZXMv Pg=="), "nothing");
}

TEST(EWSCategory, SerializesItsThreeValues) {
  TIntf<IKvEWSCategories> l =
      Categories("<categories><category name=\"Rot 🎉\" color=\"7\" keyboardShortcut=\"11\"/></categories>");
  TKvEWSCategory* c = l->GetCategory(0);
  const std::string json = N(c->AsJSON());
  EXPECT_NE(json.find("\"name\""), std::string::npos) << json;
  EXPECT_NE(json.find(std::to_string(50 + 103 * 256 + 184 * 65536)), std::string::npos) << json;
  EXPECT_NE(json.find("16507"), std::string::npos) << json;
  for (auto f : {TKvDataSerializationFormatType::JSON, TKvDataSerializationFormatType::XML}) {
    std::unique_ptr<TKvEWSCategory, TKvFreeObject> back(New<TKvEWSCategory>());
    back->Deserialize(f, c->Serialize(f));
    EXPECT_EQ(N(back->Name()), "Rot 🎉");
    EXPECT_EQ(back->Color(), c->Color());
    EXPECT_EQ(back->ShortCut(), 16507);
  }
  EXPECT_NE(N(c->AsXML(u"", true)).find("Rot 🎉"), std::string::npos) << N(c->AsXML(u"", true));
}

}  // namespace
