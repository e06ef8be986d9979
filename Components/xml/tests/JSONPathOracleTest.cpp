// Oracle: the paths both dialects share (names, wildcards, indexes,
// slices, descent, filters testing existence or comparing like-typed
// values) on the bookstore example of RFC 9535 and on generated documents
// select the same values, in the same order, as jsonpath-rfc9535.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

#include "JSONTestTools.h"

using namespace Korvane;

namespace {

using TDoc = std::unique_ptr<TKvJSONDocument, TFree>;

// The result is one shell word as long as the text has no single quote of its own.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The line breaks stand between tokens and not inside strings, which lets CaseLine turn them into
// blanks without changing a value.
const char16_t cBookstore[] =
    u"{ \"store\": {\n"
    u"    \"book\": [\n"
    u"      { \"category\": \"reference\", \"author\": \"Nigel Rees\", \"title\": \"Sayings of the Century\",\n"
    u"        \"price\": 8.95 },\n"
    u"      { \"category\": \"fiction\", \"author\": \"Evelyn Waugh\", \"title\": \"Sword of Honour\",\n"
    u"        \"price\": 12.99 },\n"
    u"      { \"category\": \"fiction\", \"author\": \"Herman Melville\", \"title\": \"Moby Dick\",\n"
    u"        \"isbn\": \"0-553-21311-3\", \"price\": 8.99 },\n"
    u"      { \"category\": \"fiction\", \"author\": \"J. R. R. Tolkien\", \"title\": \"The Lord of the Rings\",\n"
    u"        \"isbn\": \"0-395-19395-8\", \"price\": 22.99 }\n"
    u"    ],\n"
    u"    \"bicycle\": { \"color\": \"red\", \"price\": 399 }\n"
    u"  }\n"
    u"}";

// Twenty paths, each making one case. The total expected at the end of the test counts them, so
// adding or removing one changes that number.
const char16_t* const cBookstorePaths[] = {
    u"$.store.book[*].author",
    u"$..author",
    u"$.store.*",
    u"$.store..price",
    u"$..book[2]",
    u"$..book[2].author",
    u"$..book[2].publisher",
    u"$..book[-1]",
    u"$..book[0,1]",
    u"$..book[:2]",
    u"$..book[?(@.isbn)]",
    u"$..book[?(@.price<10)]",
    u"$..*",
    u"$",
    u"$.store.book[1:]",
    u"$.store.book[::-1].title",
    u"$..book[?(@.category == 'fiction' && @.price > 20)].title",
    u"$..[?(@.price >= 12.99)].price",
    u"$.store['bicycle','book'][0]",
    u"$.store.book[?(!@.isbn)].title",
};

// Documents whose member names say what they hold: containers or scalars
// under their own names, titles always text, strings that read as neither
// number nor boolean.
class TGenerator {
 public:
  // Documents and paths come from the same generator in turn. One extra draw anywhere shifts every
  // case after it.
  explicit TGenerator(unsigned ASeed) : FRandom(ASeed) {}

  // The root is always an object, so a path's first name step has members to look at.
  std::string Document() { return Object(0); }

  // One to three steps after "$". Nothing ties the steps to the document, so many paths select
  // nothing; these count as cases too.
  std::string Path() {
    std::string p = "$";
    int steps = 1 + Pick(3);
    for (int i = 0; i < steps; ++i) p += Step();
    return p;
  }

 private:
  // Uniform in 0 to n - 1; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  // N is deduced, so a new list entry needs no count elsewhere. Given a braced list, the reference
  // points into a temporary array and must be used up within the same full expression, as the
  // callers do by building a string at once.
  template <class T, size_t N>
  const T& From(const T (&AList)[N]) {
    return AList[Pick(N)];
  }

  static constexpr const char* cContainers[] = {"a", "b", "items"};
  static constexpr const char* cScalars[] = {"name", "price", "flag", "title"};
  static constexpr const char* cWords[] = {"abc", "fiction", "Moby", "x", "zeta", "Alpha", "a b"};

  // The draw k picks the kind: 0 to 3 a number, 4 to 6 a string, 7 null, 8 and 9 a boolean. Some
  // names bend it: a price with k = 5 becomes a number and a flag with k = 2 a boolean, but each
  // keeps some other kinds.
  std::string Scalar(const std::string& AName) {
    int k = Pick(10);
    if (AName == "price" && k < 6) k = 0;
    if (AName == "flag" && k < 6) k = 9;
    // Titles are always text: ordered comparisons with them stay like-typed.
    if (AName == "title") k = 4;
    switch (k) {
      case 0:
      case 1:
        // Whole numbers from -5 to 19, so the bounds used by the filters have values on both
        // sides.
        return std::to_string(Pick(25) - 5);
      case 2:
      case 3: {
        // Drawn in its own statement to fix the order of the two draws. A 12 followed by "25"
        // gives 12.25.
        const std::string whole = std::to_string(Pick(20));
        return whole + "." + From({"25", "5", "75"});
      }
      case 4:
      case 5:
      case 6:
        return std::string("\"") + From(cWords) + "\"";
      case 7:
        return "null";
      default:
        return Pick(2) ? "true" : "false";
    }
  }

  // Four in ten are objects, three in ten arrays, the rest scalars. From depth 3 on k is fixed to
  // 9, which leads to a scalar and ends the recursion.
  std::string Value(int ADepth, const std::string& AName) {
    int k = ADepth >= 3 ? 9 : Pick(10);
    if (k < 4) return Object(ADepth + 1);
    if (k < 7) return Array(ADepth + 1);
    return Scalar(AName);
  }

  std::string Object(int ADepth) {
    std::vector<std::string> names;
    for (const char* n : cContainers) names.push_back(n);
    for (const char* n : cScalars) names.push_back(n);
    // Shuffling and then cutting gives a random selection in random order without a repeated name.
    // There are seven names and at most seven are kept, so the resize never adds empty ones.
    std::shuffle(names.begin(), names.end(), FRandom);
    names.resize(static_cast<size_t>(1 + Pick(ADepth == 0 ? 7 : 5)));
    std::string s = "{";
    for (const std::string& n : names) {
      if (s.size() > 1) s += ",";
      // The scalar names never receive an object or array. Comparing such a value in a filter
      // raises an error in our reader, which would end the selection instead of testing it.
      bool container = n == "a" || n == "b" || n == "items";
      s += "\"" + n + "\":" + (container ? Value(ADepth, n) : Scalar(n));
    }
    return s + "}";
  }

  // Zero to five elements. The empty name passed on matches none of the special cases in Scalar,
  // so elements can be of any kind.
  std::string Array(int ADepth) {
    std::string s = "[";
    int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      s += Value(ADepth, "");
    }
    return s + "]";
  }

  // From -3 to 3, while arrays have at most five elements: short arrays are missed on both sides,
  // longer ones are hit from both ends.
  std::string Index() { return std::to_string(Pick(7) - 3); }
  // The package counts a slice bound that lies before the array's start from
  // the end once more ([-3:] of two elements gives one), so bounds below -1
  // are left to our own slice cases.
  std::string Bound() { return Pick(3) == 0 ? std::string() : std::to_string(Pick(5) - 1); }

  // The package reads a chain of three && operands with a comparison
  // wrongly (it keeps every candidate), so such chains are grouped here.
  std::string Filter() {
    // The comparisons with "title" lean on Scalar making each title text. A document may still
    // lack the member at its root, which is why the filter using $.title tests that it exists
    // before comparing.
    static constexpr const char* cFilters[] = {
        "@.name",
        "@.a",
        "@.items",
        "@.flag",
        "@.a.name",
        "@[0]",
        "!@.price",
        "$.items",
        "@.price < 5",
        "@.price >= 3",
        "@.price == 2",
        "@.price > -2.5",
        "@.name == 'abc'",
        "@.title == 'fiction'",
        "@.title < 'b'",
        "@.title > 'Moby'",
        "@.flag == true",
        "@.flag == false",
        "@.a && @.price > 1",
        "@.name || @.flag == true",
        "(@.a || @.b) && @.name",
        "@.price && @.price == @.title",
        "$.title && (@.title && @.title != $.title)",
        "!(@.a && @.b)",
        "@.price <= 4 || @.title == 'zeta' && @.flag",
    };
    return std::string("[?(") + From(cFilters) + ")]";
  }

  // Every draw is its own statement: the operands of + are unsequenced, so
  // draws inside one expression would give each compiler other cases.
  std::string Step() {
    auto Name = [&] { return std::string(Pick(2) ? From(cContainers) : From(cScalars)); };
    // The cases 0 to 12 are listed; 13 to 15 fall to the default, so a plain filter is the most
    // frequent step.
    switch (Pick(16)) {
      case 0:
      case 1:
        return "." + std::string(From(cContainers));
      case 2:
        return "." + Name();
      case 3:
        return "['" + Name() + "']";
      case 4: {
        const std::string a = Name();
        const std::string b = Name();
        return "['" + a + "','" + b + "']";
      }
      case 5:
        return Pick(2) ? ".*" : "[*]";
      case 6:
        return "[" + Index() + "]";
      case 7: {
        const std::string a = Index();
        const std::string b = Index();
        return "[" + a + "," + b + "]";
      }
      case 8: {
        const std::string a = Bound();
        const std::string b = Bound();
        return "[" + a + ":" + b + "]";
      }
      case 9: {
        const std::string a = Bound();
        const std::string b = Bound();
        // Zero is not among the steps. Our reader lets [::0] select the whole array, as the slice
        // cases in JSONPathTest.cpp state.
        const std::string c = From({"-2", "-1", "1", "2", "3"});
        return "[" + a + ":" + b + ":" + c + "]";
      }
      case 10:
        return ".." + Name();
      case 11:
        if (Pick(2)) return "..*";
        return "..[" + Index() + "]";
      case 12:
        return ".." + Filter();
      default:
        return Filter();
    }
  }

  std::mt19937 FRandom;
};

// One case line: the document, the path and what we select.
std::string CaseLine(const std::string& ADoc, const std::string& APath) {
  // Parsed outside the try block: a document that does not load is an error in the test data and
  // ends the test, whereas a failing path becomes part of the case.
  TDoc d(TKvJSONDocument::CreateFromJSON(Utf8ToString(ADoc)));
  std::string ours = "[";
  try {
    std::unique_ptr<TKvJSONArray, TFree> r(d->CreateNodeList(Utf8ToString(APath), TKvJDOCSelectOptions{}));
    for (TKvJSONBase* n : r->Objects()) {
      // A size above 1 means that something already follows the opening bracket. An empty
      // selection ends up as "[]".
      if (ours.size() > 1) ours += ",";
      ours += ToUTF8(n->GetAsJSON());
    }
    ours += "]";
  } catch (const Exception& E) {
    // Replaces what was collected so far by a JSON string. The line stays valid JSON, and an error
    // cannot be taken for a list of values.
    ours = "\"ERROR: " + ToUTF8(KvStrToJSON(E.Message())) + "\"";
  }
  std::string LDocLine = ADoc;
  // The case file holds one case per line, so the document must not contain line breaks.
  std::replace(LDocLine.begin(), LDocLine.end(), '\n', ' ');
  // The document and our result are JSON already and go in as they are. The path is plain text and
  // needs escaping to stand as a string.
  return "{\"doc\":" + LDocLine + ",\"path\":\"" + ToUTF8(KvStrToJSON(Utf8ToString(APath))) + "\",\"ours\":" + ours + "}\n";
}

TEST(JSONPathOracle, SameSelectionsAsRFC9535) {
  const std::string LPrefix = KV_JSONPATH_NPM_DIR;
  if (std::system((std::string(KV_JSONPATH_SETUP_SCRIPT) + " " + Quote(LPrefix) + " > /dev/null 2>&1").c_str()) != 0)
    FAIL() << "npm package jsonpath-rfc9535 could not be installed into " << LPrefix;
  TTempDir dir;
  const std::string LCases = ToUTF8(dir.Path(u"cases.jsonl"));
  {
    // The block ends the stream's life, which writes out and closes the file before the script
    // opens it.
    std::ofstream f(LCases, std::ios::binary);
    const std::string LStore = ToUTF8(cBookstore);
    for (const char16_t* p : cBookstorePaths) f << CaseLine(LStore, ToUTF8(p));
    TGenerator g(20261226);
    for (int i = 0; i < 300; ++i) {
      // Ten paths share a document, but CaseLine parses it afresh for each, so no case sees the
      // effects of another.
      std::string LDoc = g.Document();
      for (int k = 0; k < 10; ++k) f << CaseLine(LDoc, g.Path());
    }
  }
  const std::string LLog = ToUTF8(dir.Path(u"oracle.log"));
  // Error output is sent to the same log, so a script that breaks off explains itself in the
  // failure message.
  int rc = std::system((std::string(KV_NODE) + " " + KV_JSONPATH_ORACLE_SCRIPT + " " + Quote(LPrefix) + " " +
                        Quote(LCases) + " > " + Quote(LLog) + " 2>&1")
                           .c_str());
  std::string LReport = ReadFileBytes(Utf8ToString(LLog));
  EXPECT_EQ(rc, 0) << LReport;
  // Twenty bookstore paths and 300 documents with ten paths each make 3020. The exit status alone
  // would not show that a run had compared fewer cases.
  EXPECT_NE(LReport.find("3020 cases, 0 different"), std::string::npos) << LReport;
}

}  // namespace
