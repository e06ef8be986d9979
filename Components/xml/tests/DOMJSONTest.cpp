// An XML tree written as JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "DOMTestTools.h"
#include "uKvXMLDOM.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// Converts small XML texts to JSON and compares the bytes with the expected text, with Python as a
// second reader. Json loads the XML, writes the root element to a UTF-8 stream and answers its
// bytes. Typed numbers are also compared by value: one line per case goes through RunNumberOracle
// to a script that reads the XML text and the JSON separately. The last test writes whole
// documents, one of them without a root.
std::string Json(const String& AXML, bool AFormatted) {
  TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(AXML));
  TOwned<TKvStringStream> s(TKvStringStream::Create(CP_UTF8, 16));
  d->DocumentElement()->SaveToJSONStream(s.get(), CP_UTF8, AFormatted);
  return Bytes(s.get());
}

}  // namespace

TEST(DOMJSONTest, FormattedAndCompact) {
  // The attribute is written as root_a, from the element's name and its own; the repeated y
  // becomes an array, while the single x stays a plain value.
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
  const String xsi =
      u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      u" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";
  // An untyped 42 stays a string, while xs:int makes it a number; xsi:nil gives null even over the
  // text 3. The attribute id of item would become item_id, a name its child already has, so it is
  // written _item_id. A lone a.b turns into a_b, while the repeated c.d keeps its dot. Repeated
  // names need not be adjacent: y, x, y puts the array where the first y stood.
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

// Python's reading of each output against its own reading of the XML text:
// "i" an integer, "d" a double, "f" a single; NaN and infinities null.
// Prints each case that does not match; the constants NaN and Infinity are
// refused as output.
constexpr char KNumberOracle[] = R"PY(
import json, math, struct, sys
def refuse(c): raise ValueError("not JSON: " + c)
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    kind, text, out = line.split("\t")
    try:
        got = json.loads(out, parse_constant=refuse)["r"]["v"]
    except Exception as e:
        print(text, out, e); continue
    if kind == "i":
        want = int(text)
    else:
        x = float(text.replace("INF", "inf"))
        if kind == "f": x = struct.unpack("f", struct.pack("f", x))[0]
        want = None if math.isnan(x) or math.isinf(x) else x
    isnum = isinstance(got, (int, float)) and not isinstance(got, bool)
    if want is None and got is not None or want is not None and (not isnum or got != want):
        print(text, out, "want", want)
)PY";

// Answers whatever the script prints, so an empty string means that the cases match. Each line of
// ALines must hold kind, XML text and JSON output, separated by tabs, as the script unpacks
// exactly three fields.
std::string RunNumberOracle(const std::string& ALines) {
  char LCases[] = "/tmp/kvdomjsonnumXXXXXX";
  char LScript[] = "/tmp/kvdomjsonpyXXXXXX";
  const int f1 = mkstemp(LCases);
  const int f2 = mkstemp(LScript);
  if (f1 < 0 || f2 < 0) return "no temporary files";
  // The temporary streams close at the end of their statements, so both files are complete before
  // Python opens them.
  std::ofstream(LCases, std::ios::binary) << ALines;
  std::ofstream(LScript, std::ios::binary) << KNumberOracle;
  std::string LOut;
  if (FILE* p = popen((std::string(KV_PYTHON3) + " " + LScript + " " + LCases + " 2>&1").c_str(), "r")) {
    char b[512];
    while (size_t n = fread(b, 1, sizeof b, p)) LOut.append(b, n);
    // A script that dies without a word must not pass for a match, so a failing exit status adds
    // text.
    if (pclose(p) != 0) LOut += "(the oracle failed)";
  } else {
    LOut = "no oracle";
  }
  ::close(f1);
  ::close(f2);
  std::remove(LCases);
  std::remove(LScript);
  return LOut;
}

TEST(DOMJSONTest, TypedNumbersAreJSONNumbers) {
  const String xsi =
      u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      u" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"";
  struct TCase {
    // Picks the script's conversion. For f the text is rounded to single first: 0.1 must read back
    // as 0.10000000149011612, so a plain 0.1 in the JSON would be reported. xs:decimal is compared
    // as a double.
    const char* Kind;
    const char16_t* Type;
    const char16_t* Text;
  } LCases[] = {
      {"i", u"xs:int", u"+5"},
      {"i", u"xs:int", u"007"},
      {"i", u"xs:int", u"-0"},
      {"i", u"xs:int", u"-2147483648"},
      {"i", u"xs:byte", u"+127"},
      {"i", u"xs:unsignedByte", u"0255"},
      {"i", u"xs:long", u"-9223372036854775808"},
      {"i", u"xs:unsignedLong", u"18446744073709551615"},
      {"i", u"xs:unsignedLong", u"+0"},
      {"d", u"xs:double", u".5"},
      {"d", u"xs:double", u"5."},
      {"d", u"xs:double", u"-0"},
      {"d", u"xs:double", u"+1e3"},
      {"d", u"xs:double", u"1.5E-7"},
      {"d", u"xs:double", u"4.9E-324"},
      {"d", u"xs:double", u"18446744073709551615"},
      {"d", u"xs:double", u"NaN"},
      {"d", u"xs:double", u"INF"},
      {"d", u"xs:double", u"-INF"},
      {"f", u"xs:float", u".5"},
      {"f", u"xs:float", u"5."},
      {"f", u"xs:float", u"0.1"},
      {"f", u"xs:float", u"NaN"},
      {"f", u"xs:float", u"-INF"},
      {"d", u"xs:decimal", u".5"},
      {"d", u"xs:decimal", u"5."},
      {"d", u"xs:decimal", u"+007.50"},
      {"d", u"xs:decimal", u"INF"},
  };
  std::string LLines;
  for (const TCase& c : LCases) {
    const String x = u"<r" + xsi + u"><v xsi:type=\"" + c.Type + u"\">" + c.Text + u"</v></r>";
    // The output must be unformatted: line breaks in it would split the case, as the script takes
    // one per line.
    const std::string LOut = Json(x, false);
    // A tab would break the oracle's line format.
    EXPECT_EQ(LOut.find('\t'), std::string::npos);
    LLines += std::string(c.Kind) + "\t" + StringToUtf8(c.Text) + "\t" + LOut + "\n";
  }
  EXPECT_EQ(RunNumberOracle(LLines), "");
  // The forms an application sees, and a repeated name's items alike.
  EXPECT_EQ(Json(u"<r" + xsi + u"><v xsi:type=\"xs:int\">+5</v><w xsi:type=\"xs:double\">.5</w></r>", false),
            R"({"r": {"v": 5,"w": 0.5}})");
  // Items of a repeated name are converted by their own types: 5. gives 5, NaN and -INF give null,
  // 007 gives 7.
  const std::string LArray =
      Json(u"<r" + xsi +
               u"><v xsi:type=\"xs:double\">5.</v><v xsi:type=\"xs:double\">NaN</v>"
               u"<v xsi:type=\"xs:float\">-INF</v><v xsi:type=\"xs:long\">007</v></r>",
           false);
  EXPECT_EQ(LArray, R"({"r": {"v": [5,null,null,7]}})");
  // Without text there is no number.
  EXPECT_EQ(Json(u"<r" + xsi + u"><v xsi:type=\"xs:int\"/><w xsi:type=\"xs:double\"></w></r>", false),
            R"({"r": {"v": null,"w": null}})");
  EXPECT_TRUE(PythonParses(LArray)) << LArray;
}

TEST(DOMJSONTest, DocumentOutput) {
  TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(u"<?xml version=\"1.0\"?><r><v>1</v></r>"));
  TOwned<TKvStringStream> s(TKvStringStream::Create(CP_UTF8, 16));
  // The first flag leaves the text unformatted, the second puts the byte-order mark EF BB BF in
  // front.
  d->SaveToJSONStream(s.get(), false, true);
  const std::string LText = Bytes(s.get());
  EXPECT_EQ(LText, "\xEF\xBB\xBF{\"r\": {\"v\": \"1\"}}");
  EXPECT_TRUE(PythonParses(LText.substr(3)));
  EXPECT_EQ(d->AsFormattedJSON(), u"{\r\n  \"r\": {\r\n    \"v\": \"1\"\r\n  }\r\n}");
  // A document without a root element gives an empty object.
  TOwned<TKvDOMDocument> e(New<TKvDOMDocument>());
  EXPECT_EQ(e->AsFormattedJSON(), u"{}");
}
