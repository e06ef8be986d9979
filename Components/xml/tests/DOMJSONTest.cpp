// An XML tree written as JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "DOMTestTools.h"
#include "uKvXMLDOM.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

std::string Json(const String& AXML, bool AFormatted) {
  TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(AXML));
  TOwned<TKvStringStream> s(TKvStringStream::Create(CP_UTF8, 16));
  d->DocumentElement()->SaveToJSONStream(s.get(), CP_UTF8, AFormatted);
  return Bytes(s.get());
}

}  // namespace

TEST(DOMJSONTest, FormattedAndCompact) {
  const String LXML = u"<root a=\"1\"><x>5</x><y>t</y><y>u</y></root>";
  const std::string LFormatted = Json(LXML, true);
  EXPECT_EQ(LFormatted,
            "{\r\n"
            "  \"root\": {\r\n"
            "    \"root_a\": \"1\",\r\n"
            "    \"x\": \"5\",\r\n"
            "    \"y\": [\r\n"
            "      \"t\",\r\n"
            "      \"u\"\r\n"
            "    ]\r\n"
            "  }\r\n"
            "}");
  EXPECT_EQ(Json(LXML, false), R"({"root": {"root_a": "1","x": "5","y": ["t","u"]}})");
  EXPECT_TRUE(PythonParses(LFormatted));
}

TEST(DOMJSONTest, LeafValuesAndNames) {
  const String xsi = u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                     u" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";
  struct TCase {
    String XML;
    std::string Json;
  } LCases[] = {
      {u"<r><v>42</v><w>1</w></r>", R"({"r": {"v": "42","w": "1"}})"},
      {u"<r" + xsi + u"><v xsi:type=\"xs:int\">42</v><w/></r>", R"({"r": {"v": 42,"w": null}})"},
      {u"<r" + xsi + u"><v xsi:nil=\"true\">3</v><b xsi:type=\"xs:boolean\">1</b></r>",
       R"({"r": {"v": null,"b": true}})"},
      {u"<item id=\"3\"><item_id>4</item_id></item>", R"({"item": {"_item_id": "3","item_id": "4"}})"},
      {u"<r><a.b>1</a.b><c.d>2</c.d><c.d>3</c.d></r>", R"({"r": {"a_b": "1","c.d": ["2","3"]}})"},
      {u"<r><y>1</y><x>2</x><y>3</y></r>", R"({"r": {"y": ["1","3"],"x": "2"}})"},
      {u"<r><v k=\"q&quot;\">a&lt;b</v></r>", R"({"r": {"v": "a<b", "v_k": "q\""}})"},
      {u"<r><i><n>1</n><n>2</n></i><i><m>3</m></i></r>", R"({"r": {"i": [{"n": "1","n": "2"},{"m": "3"}]}})"},
  };
  for (const TCase& c : LCases) {
    const std::string LText = Json(c.XML, false);
    EXPECT_EQ(LText, c.Json) << StringToUtf8(c.XML);
    EXPECT_TRUE(PythonParses(LText)) << LText;
  }
}

TEST(DOMJSONTest, DocumentOutput) {
  TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(u"<?xml version=\"1.0\"?><r><v>1</v></r>"));
  TOwned<TKvStringStream> s(TKvStringStream::Create(CP_UTF8, 16));
  d->SaveToJSONStream(s.get(), false, true);
  const std::string LText = Bytes(s.get());
  EXPECT_EQ(LText, "\xEF\xBB\xBF{\"r\": {\"v\": \"1\"}}");
  EXPECT_TRUE(PythonParses(LText.substr(3)));
  EXPECT_EQ(d->AsFormattedJSON(), u"{\r\n  \"r\": {\r\n    \"v\": \"1\"\r\n  }\r\n}");
  TOwned<TKvDOMDocument> e(New<TKvDOMDocument>());
  EXPECT_EQ(e->AsFormattedJSON(), u"{}");
}
