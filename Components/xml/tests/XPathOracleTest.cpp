// Paths and functions against lxml's XPath 1.0 and elementpath's XPath 2.0
// (Debian's python3-lxml and python3-elementpath).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include <unistd.h>

#include "DOMTestTools.h"
#include "uKvSysUtils.h"
#include "uKvTypes.h"
#include "uKvXPath.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// Per process: test runs may overlap.
std::string TempName(const char* AName) {
  // The same AName gives the same path throughout one process, so each document of the path test
  // overwrites the files of the one before. Files that must exist side by side need different
  // names.
  return ::testing::TempDir() + "kvxpath_" + std::to_string(getpid()) + "_" + AName;
}

// Runs the Python script and returns its output split into lines, without the line ends. The
// callers pair line i with row i of their table, so empty lines are kept: for a path, an empty
// line is the answer that selects nothing.
std::vector<std::string> RunOracle(const std::string& AArguments) {
  // The command goes through the shell, which splits AArguments at spaces, so a path in it must
  // not contain any. Error output is merged into the answers: if the script fails, its message
  // arrives as lines and the caller's count check can print the first one.
  std::string LCommand = std::string(KV_PYTHON3) + " " + KV_XPATH_ORACLE_SCRIPT + " " + AArguments + " 2>&1";
  std::vector<std::string> r;
  FILE* LPipe = popen(LCommand.c_str(), "r");
  // An empty result stands for a pipe that could not be opened. Both callers compare the line
  // count with their table size, so this fails the test instead of passing unnoticed.
  if (!LPipe) return r;
  std::string LLine;
  // Must be int: a char could not tell EOF from a byte of value 0xFF.
  int c;
  while ((c = fgetc(LPipe)) != EOF) {
    if (c == '\n') {
      r.push_back(LLine);
      LLine.clear();
    } else {
      LLine += static_cast<char>(c);
    }
  }
  // Keeps a last line that has no newline at its end. The test on emptiness prevents an extra
  // answer when the output does end in a newline.
  if (!LLine.empty()) r.push_back(LLine);
  pclose(LPipe);
  return r;
}

// A random tree: prefixed and unprefixed names, numeric and other values.
void Grow(std::mt19937& ARandom, std::string& AXml, int& AId, int ADepth) {
  // The prefixes p and q are only used here, so the caller's root element has to declare both or
  // the text will not parse.
  static const char* cNames[] = {"a", "b", "c", "p:a", "q:b"};
  static const char* cValues[] = {"1", "2", "10", "abc", "2.5"};
  std::string LName = cNames[ARandom() % 5];
  // The counter is shared by the whole recursion, which makes ids unique and numbers elements in
  // document order: n1, n2 and so on. Label relies on every element having an id.
  AXml += "<" + LName + " id=\"n" + std::to_string(++AId) + "\"";
  // Each draw moves the generator on, so adding, dropping or reordering one changes everything
  // generated after it. Taking the remainder of the raw mt19937 output, rather than using a
  // library distribution, keeps the documents the same on every standard library.
  if (ARandom() % 2) AXml += std::string(" x=\"") + cValues[ARandom() % 5] + "\"";
  if (ARandom() % 3 == 0) AXml += std::string(" y=\"") + cValues[ARandom() % 5] + "\"";
  if (ARandom() % 5 == 0) AXml += std::string(" p:k=\"") + cValues[ARandom() % 5] + "\"";
  // The recursion ends here: from depth 4 on there are no children, and no number is drawn for
  // them. The test starts at depth 1, so elements nest at most four deep below the root, with 0 to
  // 4 children each above the last level.
  int LChildren = ADepth >= 4 ? 0 : static_cast<int>(ARandom() % 5);
  // About half of the childless elements are written as an empty tag, the others as a start and
  // end tag with nothing between, so both spellings get parsed.
  if (LChildren == 0 && ARandom() % 2) {
    AXml += "/>";
    return;
  }
  AXml += ">";
  for (int i = 0; i < LChildren; ++i) {
    // Text before some children gives mixed content. AId is the last id handed out, not
    // necessarily this element's: before the first child of n3 the text is "t3", but if that
    // child's subtree ran up to n7, the next text is "t7".
    if (ARandom() % 4 == 0) AXml += "t" + std::to_string(AId);
    Grow(ARandom, AXml, AId, ADepth + 1);
  }
  AXml += "</" + LName + ">";
}

// Our label of a node, as the oracle writes it.
std::string Label(TKvDOMNode* ANode) {
  // An attribute has no id of its own, so it is named by its owner's id and its qualified name,
  // such as "n3@p:k". The owner must have an id attribute, since the result of the search is used
  // without a check; the generated documents ensure that, root included.
  if (ANode->NodeType() == ntAttribute) {
    auto* LOwner = static_cast<TKvDOMElement*>(ANode->ParentNode());
    return StringToUtf8(LOwner->FindAttribute(u"id", TKvDOMSelectOptions{soCaseSensitive})->GetNodeValue() + u"@" +
                        ANode->QualifiedName());
  }
  if (ANode->NodeType() == ntElement) {
    TKvDOMAttribute* LId =
        static_cast<TKvDOMElement*>(ANode)->FindAttribute(u"id", TKvDOMSelectOptions{soCaseSensitive});
    return LId ? StringToUtf8(LId->GetNodeValue()) : "?";
  }
  // Nodes that are neither element nor attribute get a mark that can't be confused with a
  // generated id.
  return "?";
}

// Document order of every element and attribute.
void Number(TKvDOMNode* ANode, std::map<TKvDOMNode*, int>& AOrder) {
  // Preorder walk: a node is numbered before its children. Only the relative order matters to the
  // sort that uses the map, not the value it starts from.
  AOrder[ANode] = static_cast<int>(AOrder.size());
  for (TKvDOMNode* c : *ANode->ChildNodes()) Number(c, AOrder);
}

// One query in both notations, paired by row. Besides the shifted index, ours takes string
// literals in double quotes. Only a bare index shifts: a[1]/b[0] and a[2]/b[1] both mean the first
// b of the second a, while a[position()<3] is the same on both sides. Standard is sent to the
// script as one line, so it must not contain a newline.
struct TPathPair {
  const char16_t* Ours;
  const char* Standard;
};

// Our positions count from 0, the standard's from 1.
const TPathPair cPaths[] = {
    {u"a", "a"},
    {u"a[0]", "a[1]"},
    {u"*[1]", "*[2]"},
    {u"a/b", "a/b"},
    {u"a[1]/b[0]", "a[2]/b[1]"},
    {u"//b", "//b"},
    {u"//c/..", "//c/.."},
    {u"a//c", "a//c"},
    {u".//b[@x]", ".//b[@x]"},
    {u"a|b|c", "a|b|c"},
    {u"b|//q:b", "b|//q:b"},
    {u"*", "*"},
    {u"p:a", "p:a"},
    {u"p:*", "p:*"},
    {u"//*/@*", "//*/@*"},
    {u"//@x", "//@x"},
    {u"//a/@p:k", "//a/@p:k"},
    {u"//*[@x]", "//*[@x]"},
    {u"//*[not(@x)]", "//*[not(@x)]"},
    {u"//*[@x=\"abc\"]", "//*[@x='abc']"},
    {u"//*[@x=1]", "//*[@x=1]"},
    {u"//*[@x!=1]", "//*[@x!=1]"},
    {u"//*[@x>1]", "//*[@x>1]"},
    {u"//*[@x &lt;= 2]", "//*[@x<=2]"},
    {u"//*[@x>=2.5]", "//*[@x>=2.5]"},
    {u"//*[@x=1 or @y=2]", "//*[@x=1 or @y=2]"},
    {u"//*[@x=1 and @y]", "//*[@x=1 and @y]"},
    {u"//*[@x=10 or @y=10 and @x=2]", "//*[@x=10 or @y=10 and @x=2]"},
    {u"//*[(@x=1 or @x=2) and b]", "//*[(@x=1 or @x=2) and b]"},
    {u"//*[b/@x=\"2\"]", "//*[b/@x='2']"},
    {u"//*[b/@x!=\"2\"]", "//*[b/@x!='2']"},
    {u"//*[b]", "//*[b]"},
    {u"//*[b][0]", "//*[b][1]"},
    {u"a[position()<3]", "a[position()<3]"},
    {u"*[last()]", "*[last()]"},
    {u"(a/b)[0]", "(a/b)[1]"},
    {u"//b[@x][1]", "//b[@x][2]"},
    {u"//*[contains(@x, \"b\")]", "//*[contains(@x, 'b')]"},
    {u"//*[starts-with(@x, \"1\")]", "//*[starts-with(@x, '1')]"},
    {u"//*[string-length(@x)>1]", "//*[string-length(@x)>1]"},
    {u"//*[@p:k]", "//*[@p:k]"},
};

// Each round builds a random document, asks the script for the labels that every path selects,
// then runs our paths on the same text and compares the label lists as strings.
TEST(XPathOracle, PathsSelectWhatLxmlSelects) {
  // A fixed seed makes a failure repeatable: the same twelve documents come up on every run.
  std::mt19937 LRandom(20261226);
  size_t LSelecting = 0;  // answers that select something, so that the table says something
  for (int LDoc = 0; LDoc < 12; ++LDoc) {
    // The root carries the id "r" for Label and the namespace declarations that the names from
    // Grow need.
    std::string LXml = "<r id=\"r\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\">";
    int LId = 0;
    int LChildren = 2 + static_cast<int>(LRandom() % 5);
    for (int i = 0; i < LChildren; ++i) Grow(LRandom, LXml, LId, 1);
    LXml += "</r>";
    std::string LXmlFile = TempName("paths.xml"), LPathFile = TempName("paths.txt");
    // The temporary stream is closed at the end of this statement, so the text is completely
    // written before the script reads it.
    std::ofstream(LXmlFile) << LXml;
    {
      // The enclosing block closes this stream before the script starts; without it the last paths
      // could still sit in the buffer.
      std::ofstream LOut(LPathFile);
      for (const TPathPair& p : cPaths) LOut << p.Standard << "\n";
    }
    std::vector<std::string> LExpected = RunOracle("paths " + LXmlFile + " " + LPathFile);
    // Has to be fatal: the loop below indexes LExpected by table row. The message shows the first
    // line of output, which is where a failing script's complaint would turn up.
    ASSERT_EQ(LExpected.size(), std::size(cPaths)) << (LExpected.empty() ? "" : LExpected[0]);
    for (const std::string& e : LExpected) LSelecting += !e.empty();

    TOwned<TKvDOMDocument> LDom(TKvDOMDocument::CreateFromXML(Utf8ToString(LXml)));
    std::map<TKvDOMNode*, int> LOrder;
    Number(LDom.get(), LOrder);
    for (size_t i = 0; i < std::size(cPaths); ++i) {
      // The paths start from the root element, not the document, so "a" means the children of r.
      TKvDOMNodeList* LList = LDom->DocumentElement()->CreateNodeList(cPaths[i].Ours, {soCaseSensitive});
      // The pointers are copied so that the list can be freed at once. The nodes are still used
      // afterwards, while LDom keeps the document until the end of the round.
      std::vector<TKvDOMNode*> LNodes(LList->begin(), LList->end());
      LList->Free();
      // Sorting makes the comparison independent of the order in which our list returns nodes.
      // Duplicates are not removed, so a node selected twice, by a union for example, shows up
      // twice in the labels and fails the comparison.
      std::sort(LNodes.begin(), LNodes.end(), [&](TKvDOMNode* a, TKvDOMNode* b) { return LOrder[a] < LOrder[b]; });
      std::string LOurs;
      for (TKvDOMNode* n : LNodes) LOurs += (LOurs.empty() ? "" : ",") + Label(n);
      EXPECT_EQ(LOurs, LExpected[i]) << StringToUtf8(cPaths[i].Ours) << " in " << LXml;
    }
  }
  // Guards against a table that agrees only because both sides select nothing. With 41 paths and
  // 12 documents there are 492 answers, and more than 246 of them must be non-empty.
  EXPECT_GT(LSelecting, 12 * std::size(cPaths) / 2);
}

// One expression in both notations, paired by row like TPathPair. Where the standard side needs a
// constructor such as xs:duration('P1Y14M'), ours passes the bare text.
struct TFunctionPair {
  const char16_t* Ours;
  const char* Standard;
};

// Where the standard wants typed values, ours reads texts.
const TFunctionPair cFunctions[] = {
    {u"substring-before(\"abcdef\", \"cd\")", "substring-before('abcdef', 'cd')"},
    {u"substring-before(\"abc\", \"x\")", "substring-before('abc', 'x')"},
    {u"substring-after(\"abcdef\", \"cd\")", "substring-after('abcdef', 'cd')"},
    {u"substring-after(\"abcdef\", \"x\")", "substring-after('abcdef', 'x')"},
    {u"contains(\"abcdef\", \"cd\")", "contains('abcdef', 'cd')"},
    {u"contains(\"abcdef\", \"dc\")", "contains('abcdef', 'dc')"},
    {u"starts-with(\"abcdef\", \"ab\")", "starts-with('abcdef', 'ab')"},
    {u"starts-with(\"abcdef\", \"b\")", "starts-with('abcdef', 'b')"},
    {u"ends-with(\"abcdef\", \"ef\")", "ends-with('abcdef', 'ef')"},
    {u"ends-with(\"abcdef\", \"\")", "ends-with('abcdef', '')"},
    {u"ends-with(\"abcdef\", \"e\")", "ends-with('abcdef', 'e')"},
    {u"normalize-space(\"  a   b c  \")", "normalize-space('  a   b c  ')"},
    {u"upper-case(\"abc-Xyz1\")", "upper-case('abc-Xyz1')"},
    {u"lower-case(\"ABC-xYZ1\")", "lower-case('ABC-xYZ1')"},
    {u"string-join((\"a\", \"b\", \"c\"), \"-\")", "string-join(('a', 'b', 'c'), '-')"},
    {u"string-join((\"a\", \"b\"))", "string-join(('a', 'b'), '')"},
    {u"concat(\"a\", \"b\", \"c\")", "concat('a', 'b', 'c')"},
    {u"concat(1, \"a\")", "concat(1, 'a')"},
    {u"years-from-duration(\"P1Y14M\")", "years-from-duration(xs:duration('P1Y14M'))"},
    {u"months-from-duration(\"P1Y14M\")", "months-from-duration(xs:duration('P1Y14M'))"},
    {u"months-from-duration(\"-P2Y3M\")", "months-from-duration(xs:duration('-P2Y3M'))"},
    {u"days-from-duration(\"P3DT4H5M6.5S\")", "days-from-duration(xs:duration('P3DT4H5M6.5S'))"},
    {u"hours-from-duration(\"P3DT4H5M6.5S\")", "hours-from-duration(xs:duration('P3DT4H5M6.5S'))"},
    {u"minutes-from-duration(\"P3DT4H5M6.5S\")", "minutes-from-duration(xs:duration('P3DT4H5M6.5S'))"},
    {u"seconds-from-duration(\"P3DT4H5M6.5S\")", "seconds-from-duration(xs:duration('P3DT4H5M6.5S'))"},
    {u"seconds-from-duration(\"PT1M30.5S\")", "seconds-from-duration(xs:duration('PT1M30.5S'))"},
    {u"hours-from-duration(\"-PT26H\")", "hours-from-duration(xs:duration('-PT26H'))"},
    {u"days-from-duration(\"-PT26H\")", "days-from-duration(xs:duration('-PT26H'))"},
    {u"year-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "year-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"month-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "month-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"day-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "day-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"hours-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "hours-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"minutes-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "minutes-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"seconds-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "seconds-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"timezone-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "timezone-from-dateTime(xs:dateTime('2020-03-04T05:06:07.5-02:30'))"},
    {u"timezone-from-dateTime(\"2020-03-04T05:06:07+05:00\")", "timezone-from-dateTime(xs:dateTime('2020-03-04T05:06:07+05:00'))"},
    {u"timezone-from-dateTime(\"2020-03-04T05:06:07+00:00\")", "timezone-from-dateTime(xs:dateTime('2020-03-04T05:06:07+00:00'))"},
    {u"timezone-from-time(\"05:06:07-00:45\")", "timezone-from-time(xs:time('05:06:07-00:45'))"},
    {u"year-from-date(\"1999-12-31\")", "year-from-date(xs:date('1999-12-31'))"},
    {u"day-from-date(\"1999-12-31\")", "day-from-date(xs:date('1999-12-31'))"},
    {u"hours-from-time(\"13:20:00\")", "hours-from-time(xs:time('13:20:00'))"},
    {u"seconds-from-time(\"13:20:10.25\")", "seconds-from-time(xs:time('13:20:10.25'))"},
    {u"codepoint-equal(\"abc\", \"abc\")", "codepoint-equal('abc', 'abc')"},
    {u"codepoint-equal(\"abc\", \"abC\")", "codepoint-equal('abc', 'abC')"},
    {u"compare(\"a\", \"b\", \"http://www.w3.org/2005/xpath-functions/collation/codepoint\")",
     "compare('a', 'b', 'http://www.w3.org/2005/xpath-functions/collation/codepoint')"},
    {u"compare(\"b\", \"a\", \"http://www.w3.org/2005/xpath-functions/collation/codepoint\")",
     "compare('b', 'a', 'http://www.w3.org/2005/xpath-functions/collation/codepoint')"},
    {u"compare(\"abc\", \"abc\", \"http://www.w3.org/2005/xpath-functions/collation/codepoint\")",
     "compare('abc', 'abc', 'http://www.w3.org/2005/xpath-functions/collation/codepoint')"},
    {u"compare(\"abc\", \"abd\", \"http://www.w3.org/2005/xpath-functions/collation/codepoint\")",
     "compare('abc', 'abd', 'http://www.w3.org/2005/xpath-functions/collation/codepoint')"},
    {u"round(2.5)", "round(2.5)"},
    {u"round(-2.5)", "round(-2.5)"},
    {u"round(2.4)", "round(2.4)"},
    {u"round(-2.6)", "round(-2.6)"},
    {u"round(7)", "round(7)"},
    {u"round-half-to-even(2.5)", "round-half-to-even(2.5)"},
    {u"round-half-to-even(3.5)", "round-half-to-even(3.5)"},
    {u"round-half-to-even(-2.5)", "round-half-to-even(-2.5)"},
    {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00-05:00\", \"-PT10H\")",
     "adjust-dateTime-to-timezone(xs:dateTime('2002-03-07T10:00:00-05:00'), xs:dayTimeDuration('-PT10H'))"},
    {u"adjust-dateTime-to-timezone(\"2002-03-07T23:30:00+01:00\", \"PT5H30M\")",
     "adjust-dateTime-to-timezone(xs:dateTime('2002-03-07T23:30:00+01:00'), xs:dayTimeDuration('PT5H30M'))"},
    {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00\", \"-PT10H\")",
     "adjust-dateTime-to-timezone(xs:dateTime('2002-03-07T10:00:00'), xs:dayTimeDuration('-PT10H'))"},
    {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00Z\", \"PT2H\")",
     "adjust-dateTime-to-timezone(xs:dateTime('2002-03-07T10:00:00Z'), xs:dayTimeDuration('PT2H'))"},
};

// Numbers compare as numbers; our dateTime texts carry ".000" where the
// standard's leave the fraction out.
bool SameValue(std::string AOurs, const std::string& AStandard) {
  double a, b;
  char* e1;
  char* e2;
  a = std::strtod(AOurs.c_str(), &e1);
  b = std::strtod(AStandard.c_str(), &e2);
  // Both texts must be numbers to their very end: "7" equals "7.0", but "2020-03-04" stops at the
  // first hyphen and is compared as text. The checks for emptiness are needed because strtod stops
  // at the end of an empty text too and returns 0, which would make "" equal to "0".
  if (!AOurs.empty() && !AStandard.empty() && *e1 == 0 && *e2 == 0) return a == b;
  size_t p = AOurs.find(".000");
  // Requiring a 'T' limits the edit to dateTime-like texts. For example
  // "2002-03-07T10:00:00.000-05:00" becomes "2002-03-07T10:00:00-05:00"; a fraction that is not
  // zero stays and has to match.
  if (p != std::string::npos && AOurs.find('T') != std::string::npos) AOurs.erase(p, 4);
  return AOurs == AStandard;
}

// Evaluates one expression and returns its result as text. It reads and evaluates the term
// directly instead of going through CreateNodeList, because these functions yield values, not
// nodes.
std::string Value(TKvDOMElement* AContext, const String& AText) {
  TKvXPathEquation LEquation(soQualifiedName, TKvXPathCollationCodepoint::StaticClass());
  TKvXPathTextReader LReader(AText);
  std::unique_ptr<TKvXPathBaseTerm> LTerm = LEquation.ReadTerm(LReader);
  // The term is evaluated against a list of context nodes and an index into it; here the list
  // holds just AContext, at index 0.
  TKvDOMObjectList LList;
  LList.Add(AContext);
  Variant v = LTerm->Value(&LList, 0);
  // Booleans are spelled out here so that they read as the "true" and "false" that the expected
  // texts use, whatever the general conversion would write.
  if (v.VarType() == varBoolean) return v.AsBoolean() ? "true" : "false";
  return StringToUtf8(KvVarToStr(v));
}

// The script evaluates the whole table in a single run, then each of our results is compared with
// the line of the same index. SameValue absorbs differences in number format and in a zero
// fraction of seconds.
TEST(XPathOracle, FunctionsGiveWhatElementpathGives) {
  std::string LFile = TempName("functions.txt");
  {
    std::ofstream LOut(LFile);
    for (const TFunctionPair& p : cFunctions) LOut << p.Standard << "\n";
  }
  std::vector<std::string> LExpected = RunOracle("functions " + LFile);
  // Stops the test on a wrong count, as the loop below reads LExpected by table index.
  ASSERT_EQ(LExpected.size(), std::size(cFunctions)) << (LExpected.empty() ? "" : LExpected[0]);
  TDocFixture f;
  for (size_t i = 0; i < std::size(cFunctions); ++i) {
    std::string LOurs = Value(f.Root, cFunctions[i].Ours);
    EXPECT_TRUE(SameValue(LOurs, LExpected[i]))
        << StringToUtf8(cFunctions[i].Ours) << ": ours " << LOurs << ", standard " << LExpected[i];
  }
}

// Where we keep another behaviour than the standard's, on purpose.
TEST(XPathOracle, KeptDivergences) {
  TDocFixture f;
  // Two rows traced: substring from 0 with length 3 covers positions 0, 1 and 2 in the standard,
  // which leaves "ab", while ours moves the start to 1 and takes "abc". For translate, the
  // standard maps a to A and n to N one by one, but ours replaces the whole text "an", so the last
  // a of "banana" stays.
  const struct {
    const char16_t* Text;
    const char* Ours;
    const char* Standard;
  } cCases[] = {
      // The empty text is never found.
      {u"contains(\"abc\", \"\")", "false", "true"},
      {u"starts-with(\"abc\", \"\")", "false", "true"},
      // Positions below 1 count as 1; the start is 1-based otherwise.
      {u"substring(\"abcdef\", 0, 3)", "abc", "ab"},
      // A substring replacement, not a character map.
      {u"translate(\"banana\", \"an\", \"AN\")", "bANANa", "bANANA"},
      // Sequence results are texts.
      {u"tokenize(\"a b\")", "(\"a\", \"b\")", "(a, b)"},
      {u"string-to-codepoints(\"ab\")", "(97, 98)", "(97, 98)"},
      // The codepoint collation orders linguistically.
      {u"compare(\"a\", \"B\", \"http://www.w3.org/2005/xpath-functions/collation/codepoint\")", "-1", "1"},
      // Only ASCII letters change case.
      {u"upper-case(\"\u00E9\")", "\xC3\xA9", "\xC3\x89"},
  };
  // Compared as exact text, without the tolerance of SameValue, so a change in the format of a
  // result fails here as well.
  for (const auto& c : cCases) EXPECT_EQ(Value(f.Root, c.Text), c.Ours) << StringToUtf8(c.Text);
  // A missing value makes a comparison unknown, so not() of it stays unknown
  // (XPath 1.0 would keep the element).
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(u"<r><e/><e a=\"2\"/></r>"));
  TKvDOMNodeList* LList = LDoc->DocumentElement()->CreateNodeList(u"e[not(@a=1)]", TKvDOMSelectOptions());
  // The first e has no a, so its comparison is unknown and the element is left out. The second
  // compares 2 with 1, which is false, and not() turns that into a match. XPath 1.0 would select
  // both.
  EXPECT_EQ(LList->Count(), 1);
  LList->Free();
}

}  // namespace
