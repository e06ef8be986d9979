// The XPath function library and its registries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "DOMTestTools.h"
#include "KvLogTestTools.h"
#include "uKvTypes.h"
#include "uKvXPath.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// The registry test looks the collations up by these addresses; the compare cases spell the same
// ones out inside their expressions.
constexpr char16_t cCodepointURI[] = u"http://www.w3.org/2005/xpath-functions/collation/codepoint";
constexpr char16_t cCaseInsensitiveURI[] =
    u"http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive";

struct TFunctionFixture : ::testing::Test {
  // The expected values below depend on this document: a is an integer text, t a decimal one, nil
  // is set, and two i children carry x and y. The attribute zz used in some cases is missing on
  // purpose, to stand for an empty operand.
  TOwned<TKvDOMDocument> Doc{TKvDOMDocument::CreateFromXML(
      u"<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      u"<e a=\"1\" t=\"2.5\" xsi:nil=\"true\"><i v=\"x\"/><i v=\"y\"/>text</e></r>")};
  // Members are initialised in the order they are declared, so Doc must stay above this line. The
  // pointer is the element e, the first child of the root, and it belongs to the document.
  TKvDOMElement* E = Doc->DocumentElement()->FirstElement();

  // The value of one term read from AText, for the element e.
  Variant Eval(const String& AText, TKvXPathCollationClass ACollation = TKvXPathCollationCodepoint::StaticClass(),
               TKvDOMSelectMatchOption AMatch = soQualifiedName) {
    // The collation and the way names are matched are given to the equation, and the terms read
    // from the text work under them. The term is declared after the equation and so is destroyed
    // before it.
    TKvXPathEquation LEquation(AMatch, ACollation);
    TKvXPathTextReader LReader(AText);
    std::unique_ptr<TKvXPathBaseTerm> LTerm = LEquation.ReadTerm(LReader);
    // A list holding just e, evaluated at index 0, makes e the context node. That is why @a and
    // i/@v in the cases need no longer path.
    TKvDOMObjectList LList;
    LList.Add(E);
    return LTerm->Value(&LList, 0);
  }
  // The value as "kind:text", or the error as "class[code]: message".
  std::string Show(const String& AText) {
    // Turns every outcome into one string, so a table row can expect a value or an error in the
    // same way.
    try {
      Variant v = Eval(AText);
      // Null and empty are two states of a variant and are kept apart: floor(@t) gives null, while
      // adjust-date-to-timezone with a date alone gives empty.
      if (v.IsNull()) return "null";
      if (v.IsEmpty()) return "empty";
      const char* k = "other";
      // The main kind is shown as well as the text, so that an integer 1 and the text 1 do not
      // pass for each other.
      switch (TKvTypes::VarMainTypeKind(v)) {
        case mtkInteger: k = "int"; break;
        case mtkFloat: k = "float"; break;
        case mtkString: k = "text"; break;
        case mtkBoolean: k = "bool"; break;
        default: break;
      }
      // Booleans are spelled out here and do not go through the general conversion, which keeps
      // the expected words true and false independent of it.
      return std::string(k) + ":" + StringToUtf8(v.VarType() == varBoolean ? String(v.AsBoolean() ? u"true" : u"false") : KvVarToStr(v));
    } catch (const EKvXPathException& e) {
      // This handler has to come before the general one, which would also catch the XPath
      // exception and lose its error code.
      return StringToUtf8(e.ClassName() + u"[" + e.ErrorCode() + u"]: " + e.Message());
    } catch (const Exception& e) {
      return StringToUtf8(e.ClassName() + u": " + e.Message());
    }
  }
};

// Rows worth knowing: round(-2.5) is -2, as halves go up, while half-to-even takes 2.5 to 2 and
// 3.5 to 4. The duration P1Y14M is 26 months, so its years are 2 and its months 2. PT90M is one
// hour and 30 minutes, so its minutes are 30. A negative duration makes its parts negative.
TEST_F(TFunctionFixture, ValuesOfTheLibrary) {
  // Changing the zone keeps the moment: 10:00 at -05:00 is 15:00 in UTC, hence 05:00 at -10:00,
  // and 23:30Z becomes 00:30 of the next day at +01:00. A date-time without a zone keeps its clock
  // time and just gains the zone. A missing timezone, written as @zz, takes the zone away.
  const struct {
    // Sequences travel as text: string-to-codepoints("abc") gives "(97, 98, 99)". A node's value
    // is a text too, so floor(@t) has no number to work on, whereas number(@t) converts 2.5 first.
    // Function names are case-sensitive, as the last row shows.
    const char16_t* Text;
    // Compared as UTF-8 bytes, so an e with an acute accent is written \xC3\xA9. A hex escape
    // takes in every hex digit after it; the letters z and Z end it here, but a following a to f
    // would become part of the number.
    const char* Expected;
  } cCases[] = {
      {u"concat()", "text:"},
      {u"concat(1, \"a\")", "text:1a"},
      {u"concat(\"1\", 2)", "text:12"},
      {u"concat(@a, \"-\", i/@v)", "text:1-xy"},
      {u"fn:upper-case(\"a\xE9z\")", "text:A\xC3\xA9Z"},
      {u"lower-case(\"A\xC9Z\")", "text:a\xC3\x89z"},
      {u"upper-case(1)", "null"},
      {u"substring(\"abcdef\")", "text:"},
      {u"substring(\"abcdef\", 0, 3)", "text:abc"},
      {u"substring(\"abcdef\", 2)", "text:bcdef"},
      {u"substring(\"abcdef\", 2, 3)", "text:bcd"},
      {u"substring(\"abcdef\", 1.5)", "null"},
      {u"substring(1, 2, 3, 4)", "null"},  // the kind is checked before the count
      {u"substring(\"abc\", 1, 2, 4)",
       "EKvDomSyntax: The \"fn:substring(string,start,len)\" function must contain 3 or less parameters!"},
      {u"contains(\"abc\", \"\")", "bool:false"},
      {u"contains(\"abc\", \"bc\")", "bool:true"},
      {u"starts-with(\"abc\", \"ab\")", "bool:true"},
      {u"ends-with(\"abc\", \"\")", "bool:true"},
      {u"ends-with(\"abc\", \"BC\")", "bool:false"},
      {u"substring-after(\"abcdef\", \"cd\")", "text:ef"},
      {u"substring-after(\"abc\", \"x\")", "text:"},
      {u"substring-before(\"abcdef\", \"cd\")", "text:ab"},
      {u"translate(\"banana\", \"an\", \"AN\")", "text:bANANa"},
      {u"string-length(\"abc\")", "int:3"},
      {u"normalize-space(\"  a   b \")", "text:a b"},
      {u"normalize-unicode(\"e\u0301\")", "text:\xC3\xA9"},
      {u"normalize-unicode(\"\uFB01\", \"NFKC\")", "text:fi"},
      {u"normalize-unicode(\"\uFB01\", \"\")", "text:\xEF\xAC\x81"},
      {u"normalize-unicode(\"x\", \"nfc\")",
       "EKvDomSyntax: An unsupported normalizationForm was specified for \"fn:normalize-unicode(string, "
       "normalizationForm)\"!"},
      {u"string-join((\"a\", \"b\", 3), \"-\")", "text:a-b-3"},
      {u"string-join(\"abc\", \"-\")", "text:a-b-c"},
      {u"string-join(i/@v, \",\")", "text:x,y"},
      {u"string-to-codepoints(\"abc\")", "text:(97, 98, 99)"},
      {u"string-to-codepoints(\"\")", "text:()"},
      {u"codepoints-to-string((97, 98))", "text:ab"},
      {u"codepoints-to-string((97, \"b\"))", "null"},
      {u"tokenize(\"a  b\")", "text:(\"a\", \"b\")"},
      {u"tokenize(\"a,b,,c\", \",\")", "text:(\"a\", \"b\", \"\", \"c\")"},
      {u"tokenize(\"aXbxc\", \"x\", \"i\")", "text:(\"a\", \"b\", \"c\")"},
      {u"tokenize()", "text:()"},
      {u"matches(\"abc\", \"B\")", "bool:false"},
      {u"matches(\"abc\", \"B\", \"i\")", "bool:true"},
      {u"matches(\"a\nb\", \"^b\", \"m\")", "bool:true"},
      {u"replace(\"a1b22\", \"[0-9]+\", \"#\")", "text:a#b#"},
      {u"replace(\"ab\", \"(a)(b)\", \"$2$1\")", "text:ba"},
      {u"codepoint-equal(\"a\", \"a\")", "bool:true"},
      {u"codepoint-equal(\"a\", 1)", "null"},
      {u"compare(\"a\", \"b\")", "int:-1"},
      {u"compare(\"b\", \"a\")", "int:1"},
      {u"compare(\"a\", \"\")", "null"},
      {u"compare(\"a\", \"A\", \"http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive\")",
       "int:0"},
      {u"compare(\"a\", \"a\", \"http://www.w3.org/2005/xpath-functions/collation/codepoint\")", "int:0"},
      {u"compare(\"a\", \"b\", \"urn:other\")", "EKvDomSyntax: The collation \"urn:other\" is not supported!"},
      {u"round(2.5)", "int:3"},
      {u"round(-2.5)", "int:-2"},
      {u"round(2.4999)", "int:2"},
      {u"round(7)", "int:7"},
      {u"half-to-even(2.5)", "int:2"},
      {u"round-half-to-even(2.5)", "int:2"},
      {u"half-to-even(3.5)", "int:4"},
      {u"floor(@t)", "null"},  // a node value is a text
      {u"floor(2.5)", "int:2"},
      {u"ceiling(2.1)", "int:3"},
      {u"abs(-3)", "int:3"},
      {u"abs(-1.5)", "float:1.5"},
      {u"number(@t)", "float:2.5"},
      {u"number(\"x\")", "EConvertError: 'x' is not a valid floating point value"},
      {u"boolean(@a)", "EKvXPathException[FORG0006]: An invalid parameter was passed to fn:boolean(arg)"},
      {u"boolean((@a))", "bool:true"},
      {u"boolean(())", "bool:false"},
      {u"boolean((1))", "bool:false"},
      {u"boolean(0)", "bool:false"},
      {u"boolean(\"x\")", "bool:true"},
      {u"not(0)", "bool:true"},
      {u"true()", "bool:true"},
      {u"false(1, 2)", "bool:false"},
      {u"string(@a)", "text:1"},
      {u"string(1)", "text:1"},
      {u"string((1))",
       "EKvXPathException[XPTY0004]: The arg parameter of function \"fn:string(arg)\" may not be a "
       "sequence!"},
      {u"string([1])",
       "EKvXPathException[FOTY0014]: The arg parameter of function \"fn:string(arg)\" may not be a map or array!"},
      {u"string(@zz)",
       "EKvXPathException[XPDY0002]: The node parameter of function \"fn:string(arg)\" may not be nil!"},
      {u"string(i/@v)",
       "EKvXPathException[XPTY0004]: The node parameter of function \"fn:string(arg)\" must be a single node!"},
      {u"node-name()", "text:e"},
      {u"node-name(@xsi:nil)", "text:xsi:nil"},
      {u"node-name(1)",
       "EKvXPathException[XPTY0004]: The node parameter of function \"fn:node-name(node)\" must be a node!"},
      {u"nilled()", "bool:true"},
      {u"nilled(i)",
       "EKvXPathException[XPTY0004]: The node parameter of function \"fn:nilled(node)\" must be a "
       "single node!"},
      {u"nilled(@a)", "null"},
      {u"text()", "bool:true"},
      {u"error()", "EKvXPathException[FOER0000]: An exception was raised"},
      {u"error(\"E1\")", "EKvXPathException[E1]: "},
      {u"error(\"E1\", \"m\")", "EKvXPathException[E1]: m"},
      {u"months-from-duration(\"P1Y14M\")", "int:2"},
      {u"years-from-duration(\"P1Y14M\")", "int:2"},
      {u"seconds-from-duration(\"PT1M30.5S\")", "float:30.5"},
      {u"days-from-duration(\"-P3DT4H\")", "int:-3"},
      {u"hours-from-duration(\"-P3DT4H\")", "int:-4"},
      {u"minutes-from-duration(\"PT90M\")", "int:30"},
      {u"years-from-duration(())", "null"},
      {u"months-from-duration(\"1Y\")",
       "EKvXPathException[FORG0006]: An invalid parameter was passed to fn:months-from-duration(arg)"},
      {u"dateTime(\"2020-01-02\", \"10:11:12Z\")", "text:2020-01-02T10:11:12Z"},
      {u"dateTime(\"2020-01-02T00:00:00+01:00\", \"10:11:12.5\")", "text:2020-01-02T10:11:12.5+01:00"},
      {u"dateTime(\"2020-01-02T00:00:00Z\", \"10:11:12-02:00\")",
       "EKvXPathException[FORG0008]: An invalid parameter was passed to fn:dateTime(arg)"},
      {u"year-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "int:2020"},
      {u"month-from-date(\"2020-03-04\")", "int:3"},
      {u"day-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "int:4"},
      {u"hours-from-time(\"05:06:07\")", "int:5"},
      {u"minutes-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "int:6"},
      {u"seconds-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "float:7.5"},
      {u"timezone-from-dateTime(\"2020-03-04T05:06:07.5-02:30\")", "text:-PT2H30M"},
      {u"timezone-from-date(\"2020-03-04\")", "null"},
      {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00-05:00\", \"-PT10H\")", "text:2002-03-07T05:00:00.000-10:00"},
      {u"adjust-dateTime-to-timezone(\"2002-03-07T01:00:00+01:00\", \"PT3H\")", "text:2002-03-07T03:00:00.000+03:00"},
      {u"adjust-dateTime-to-timezone(\"2002-03-07T23:30:00Z\", \"PT1H\")", "text:2002-03-08T00:30:00.000+01:00"},
      {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00\", \"-PT10H\")", "text:2002-03-07T10:00:00-10:00"},
      {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00-05:00\", @zz)", "text:2002-03-07T10:00:00.000"},
      {u"adjust-dateTime-to-timezone(\"2002-03-07T10:00:00\", @zz)", "text:2002-03-07T10:00:00"},
      {u"adjust-date-to-timezone(\"2002-03-07\")", "empty"},
      {u"Upper-Case(\"a\")", "EKvDomSyntax: The filter contains an unsupported function (Upper-Case)!"},
  };
  // The expression is printed on a failure, since the table rows have no names.
  for (const auto& c : cCases) EXPECT_EQ(Show(c.Text), c.Expected) << StringToUtf8(c.Text);
}

// The wording is compared letter by letter, spelling included, so a message altered in the library
// has to be altered here too.
TEST_F(TFunctionFixture, CountMessagesAreVerbatim) {
  // Most rows pass too few or too many parameters. The exception is codepoints-to-string(1), where
  // the count is right but the parameter is not a list. Several rows pass numbers where texts are
  // expected, and the complaint is still about the count.
  const struct {
    const char16_t* Text;
    // Holds the message without its class; the loop puts the class name in front.
    const char* Message;
  } cCases[] = {
      {u"compare(\"a\")", "The \"fn:compare(comp1, comp2, collation*)\" function must contain at least parameters!"},
      {u"compare(1, 2, 3, 4)", "The \"fn:compare(comp1, comp2, collation*)\" function has a maximum of 3 paramaters!"},
      {u"node-name(@a, @a)", "The \"fn:node-name(node)\" function may only have 1 parameter!"},
      {u"nilled(@a, @a)", "The \"fn:nilled(node)\" function may only have 1 parameter!"},
      {u"string(1, 2)", "The \"fn:string(arg)\" function may contain 0 or 1 parameter, but not more!"},
      {u"data(1, 2)", "The \"fn:data(arg)\" function may contain 0 or 1 parameter, but not more!"},
      {u"base-uri(1, 2)", "The \"fn:base-uri(arg)\" function may contain 0 or 1 parameter, but not more!"},
      {u"document-uri(1, 2)", "The \"fn:document-uri(arg)\" function may contain 0 or 1 parameter, but not more!"},
      {u"error(1, 2, 3, 4)", "The \"fn:error()\" function has a maximum of 3 parameters!"},
      {u"trace(1)", "The \"fn:trace(value, label)\" function must contain 2 parameters!"},
      {u"abs()", "The \"fn:abs(num)\" function must contain 1 parameter!"},
      {u"ceiling()", "The \"fn:ceiling(num)\" function must contain 1 parameter!"},
      {u"floor()", "The \"fn:floor(num)\" function must contain 1 parameter!"},
      {u"round()", "The \"fn:round(num)\" function must contain 1 parameter!"},
      {u"half-to-even()", "The \"fn:half-to-even(num)\" function must contain 1 parameter!"},
      {u"number(1, 2)", "The \"fn:number(arg)\" function may contain 0 or 1 parameter, but not more!"},
      {u"codepoints-to-string((1), (2))",
       "The \"fn:codepoints-to-string((int,int,...))\" function may contain 0 or 1 parameter, but not more!"},
      {u"codepoints-to-string(1)", "The \"fn:codepoints-to-string((int,int,...))\" requires a list of integers!"},
      {u"string-to-codepoints()", "The \"fn:string-to-codepoints(string)\" function must contain 1 parameter!"},
      {u"codepoint-equal(1)", "The \"fn:codepoint-equal(comp1, comp2)\" function must contain 2 parameters!"},
      {u"string-join()", "The \"fn:string-join((string,string,...),sep*)\" function must contain at least 1 parameter!"},
      {u"string-join(1, 2, 3)",
       "The \"fn:string-join((string,string,...),sep*)\" function may not contain more than 2 parameters!"},
      {u"string-length(1, 2)", "Too many parameters specified for \"fn:string-length(string)\"!"},
      {u"normalize-space(1, 2)", "Too many parameters specified for \"fn:normalize-space(string)\"!"},
      {u"normalize-unicode(1, 2, 3)",
       "Too many parameters specified for \"fn:normalize-unicode(string, normalizationForm)\"!"},
      {u"simplify()", "The \"fn:simplify(string)\" function must have a single parameter!"},
      {u"upper-case()", "The \"fn:upper-case(string)\" function must have a single parameter!"},
      {u"lower-case()", "The \"fn:lower-case(string)\" function must have a single parameter!"},
      {u"translate(1, 2)", "The \"fn:translate(string1,string2,string3)\" function must have 3 parameters!"},
      {u"contains(1)", "The \"fn:contains(string1,string2)\" function must have 2 parameters!"},
      {u"starts-with(1)", "The \"fn:starts-with(string1,string2)\" function must have 2 parameters!"},
      {u"ends-with(1)", "The \"fn:ends-with(string1,string2)\" function must have 2 parameters!"},
      {u"substring-before(1)", "The \"fn:substring-before(string1,string2)\" function must have 2 parameters!"},
      {u"substring-after(1)", "The \"fn:substring-after(string1,string2)\" function must have 2 parameters!"},
      {u"matches(1)", "Invalid parameter for \"fn:matches(string,pattern,flags*)\"!"},
      {u"replace(1, 2)", "Invalid parameter for \"fn:replace(input,pattern,replacement,flags*)\"!"},
      {u"tokenize(1, 2, 3, 4)", "Invalid parameter for \"fn:tokenize()\"!"},
      {u"boolean()", "The \"fn:boolean(arg)\" function must have 1 parameter!"},
      {u"years-from-duration()", "The \"fn:years-from-duration(arg)\" function must have 1 parameter!"},
      {u"months-from-duration()", "The \"fn:months-from-duration(arg)\" function must have 1 parameter!"},
      {u"days-from-duration()", "The \"fn:days-from-duration(arg)\" function must have 1 parameter!"},
      {u"hours-from-duration()", "The \"fn:hours-from-duration(arg)\" function must have 1 parameter!"},
      {u"minutes-from-duration()", "The \"fn:minutes-from-duration(arg)\" function must have 1 parameter!"},
      {u"seconds-from-duration()", "The \"fn:seconds-from-duration(arg)\" function must have 1 parameter!"},
      {u"dateTime(1)", "The \"fn:dateTime(date, time)\" function must have 2 parameters!"},
      {u"year-from-dateTime()", "The \"fn:year-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"month-from-dateTime()", "The \"fn:month-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"day-from-dateTime()", "The \"fn:day-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"hours-from-dateTime()", "The \"fn:hours-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"minutes-from-dateTime()", "The \"fn:minutes-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"seconds-from-dateTime()", "The \"fn:seconds-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"timezone-from-dateTime()", "The \"fn:timezone-from-dateTime(dateTime)\" function must have 1 parameter!"},
      {u"year-from-date()", "The \"fn:year-from-date(date)\" function must have 1 parameter!"},
      {u"month-from-date()", "The \"fn:month-from-date(date)\" function must have 1 parameter!"},
      {u"day-from-date()", "The \"fn:day-from-date(date)\" function must have 1 parameter!"},
      {u"timezone-from-date()", "The \"fn:timezone-from-date(date)\" function must have 1 parameter!"},
      {u"hours-from-time()", "The \"fn:hours-from-time(time)\" function must have 1 parameter!"},
      {u"minutes-from-time()", "The \"fn:minutes-from-time(time)\" function must have 1 parameter!"},
      {u"seconds-from-time()", "The \"fn:seconds-from-time(time)\" function must have 1 parameter!"},
      {u"timezone-from-time()", "The \"fn:timezone-from-time(time)\" function must have 1 parameter!"},
      {u"adjust-dateTime-to-timezone(1, 2, 3)",
       "The \"fn:adjust-dateTime-to-timezone(dt,timezone)\" function may not have more than 2 parameters!"},
  };
  // The fixed prefix also asserts the class: a wrong count is a syntax error without an error
  // code, not an XPath exception with one.
  for (const auto& c : cCases) EXPECT_EQ(Show(c.Text), std::string("EKvDomSyntax: ") + c.Message) << StringToUtf8(c.Text);
}

TEST_F(TFunctionFixture, BuiltTextsAreBounded) {
  // Each level makes its text about five times longer.
  String LNested = u"\"abcdefgh\"";
  // The eight letters become the 37 characters of "(97, 98, ... 104)". That text holds only
  // characters with two-digit codes, so from then on n characters give 4n: 148, 592 and so on. The
  // ninth level has 2424832 characters, and the tenth would have 9699328, beyond the maximum named
  // in the message. Twelve levels are therefore certain to reach it.
  for (int i = 0; i < 12; ++i) LNested = u"string-to-codepoints(" + LNested + u")";
  EXPECT_EQ(Show(LNested),
            "EKvDomException: The XPath expression builds a text longer than the maximum of 4194304 characters!");
  LNested = u"\"abcdefgh\"";
  // Three levels stay at a few hundred characters, showing that nesting as such is allowed and
  // only the length is bounded.
  for (int i = 0; i < 3; ++i) LNested = u"string-to-codepoints(" + LNested + u")";
  // The first ten characters are the kind and the first number. 40 is the code of the opening
  // bracket, which proves that the inner list was read as its text.
  EXPECT_EQ(Show(LNested).substr(0, 10), "text:(40, ");
}

TEST_F(TFunctionFixture, ErrorCarriesItsObject) {
  try {
    // Eval is called directly because Show would turn the exception into a string and leave out
    // its object.
    Eval(u"error(\"E1\", \"msg\", \"obj\")");
    // Without this line the test would pass when no error is raised.
    FAIL() << "nothing raised";
  } catch (const EKvXPathException& e) {
    EXPECT_EQ(e.ErrorCode(), u"E1");
    EXPECT_EQ(e.Message(), u"msg");
    EXPECT_EQ(e.ErrorObject(), u"obj");
    // Code that handles the DOM's general exception must catch this one too.
    EXPECT_TRUE(e.InheritsFrom(EKvDomException::StaticClass()));
  }
}

TEST_F(TFunctionFixture, FunctionsInPredicates) {
  // The first i matches through starts-with and the second through upper-case, so both sides of
  // the "or" are needed for a count of 2. One call has the fn prefix and the other does without.
  TKvDOMNodeList* LList =
      Doc->DocumentElement()->CreateNodeList(u"e/i[fn:upper-case(@v)=\"Y\" or starts-with(@v, \"x\")]",
                                             TKvDOMSelectOptions());
  EXPECT_EQ(LList->Count(), 2);
  // The list is created for the caller, who has to free it before the variable is used for the
  // next one.
  LList->Free();
  // A function's collation is the selection's.
  LList = Doc->DocumentElement()->CreateNodeList(u"e/i[contains(@v, \"Y\")]", {soCaseInsensitive});
  // The two i elements hold x and y, so a capital Y finds one of them when case is ignored and
  // none in the selection below.
  EXPECT_EQ(LList->Count(), 1);
  LList->Free();
  LList = Doc->DocumentElement()->CreateNodeList(u"e/i[contains(@v, \"Y\")]", {soCaseSensitive});
  EXPECT_EQ(LList->Count(), 0);
  LList->Free();
  // Only "fn" prefixes a call; another prefix is a path, and the "(" after it no operand.
  EXPECT_THROW(Doc->DocumentElement()->CreateNodeList(u"e[p:upper-case(\"a\")]", TKvDOMSelectOptions()), Exception);
}

TEST_F(TFunctionFixture, TimeZoneOfUTCIsTheLocalOffset) {
  // Null means that TZ was not set at all, which is not the same as set to nothing; the end of the
  // test depends on the difference.
  const char* LOld = std::getenv("TZ");
  // The value is copied now because a later setenv may overwrite or release the memory getenv
  // points to.
  std::string LSaved = LOld ? LOld : "";
  setenv("TZ", "Europe/Berlin", 1);
  // Needed after each change of TZ, so that the C library takes up the new zone.
  tzset();
  // A date-time marked Z reports the offset of the local zone on its own date: Berlin is one hour
  // ahead in January and, with summer time, two in July.
  EXPECT_EQ(Show(u"timezone-from-dateTime(\"2020-01-15T10:00:00Z\")"), "text:PT1H");
  EXPECT_EQ(Show(u"timezone-from-dateTime(\"2020-07-15T10:00:00Z\")"), "text:PT2H");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  // A zone west of Greenwich with a half hour checks the sign and the minutes together.
  EXPECT_EQ(Show(u"timezone-from-dateTime(\"2020-01-15T10:00:00Z\")"), "text:-PT3H30M");
  // LOld is only tested for null here; the text to restore comes from the copy. The environment
  // belongs to the whole process, so a zone left behind would affect tests that run later.
  if (LOld)
    setenv("TZ", LSaved.c_str(), 1);
  else
    unsetenv("TZ");
  // Without this the C library could go on using the last zone of the test.
  tzset();
}

TEST_F(TFunctionFixture, TraceWritesToTheXPathLogger) {
  // NewRecorder fills in this plain pointer to the recorder, while the interface returned on the
  // next line keeps the object alive. LRecorder is therefore valid as long as LAppender is.
  KvLogTest::TRecordingAppender* LRecorder = nullptr;
  TIntf<IKvLogAppender> LAppender = KvLogTest::NewRecorder(LRecorder);
  TIntf<IKvLogger> LLogger = Logger()->GetLogger(u"XPath");
  // Trace messages have to be let through by the logger, or the recorder would receive none.
  LLogger->SetLevel(llTrace);
  LLogger->AddAppender(LAppender.get());
  // trace hands its first operand on unchanged and logs it on the way.
  EXPECT_EQ(Show(u"trace(@a, \"label\")"), "text:1");
  // With nothing to show, the result is null and the log line is the label alone, without the ";
  // value=" part.
  EXPECT_EQ(Show(u"trace(@zz, \"empty\")"), "null");
  // The logger outlasts this test, so the recorder is taken off again. Its events can still be
  // read afterwards.
  LLogger->RemoveAppender(LAppender.get());
  // Stops here on a wrong number of events, because the lines below index them.
  ASSERT_EQ(LRecorder->Events.size(), 2u);
  EXPECT_EQ(LRecorder->Events[0].Message, u"label; value=1");
  EXPECT_EQ(LRecorder->Events[0].Level, llTrace);
  EXPECT_EQ(LRecorder->Events[1].Message, u"empty");
  // The logger's full name shows that it hangs directly below the root logger.
  EXPECT_EQ(LLogger->GetFullName(), u"root.XPath");
}

// A plain TEST, since the registries need no document.
TEST(XPathRegistry, AllFunctionsAndCollationsAreRegistered) {
  // The order counts: the registered names are compared as a vector, so this must be the order of
  // registration and not an alphabetical one.
  const char16_t* cNames[] = {
      u"text", u"node-name", u"nilled", u"string", u"data", u"base-uri", u"document-uri", u"error", u"trace",
      u"abs", u"ceiling", u"floor", u"round", u"half-to-even", u"number", u"codepoints-to-string",
      u"string-to-codepoints", u"compare", u"codepoint-equal", u"concat", u"string-join", u"substring",
      u"string-length", u"normalize-space", u"normalize-unicode", u"simplify", u"upper-case", u"lower-case",
      u"translate", u"contains", u"starts-with", u"ends-with", u"substring-before", u"substring-after", u"matches",
      u"replace", u"tokenize", u"true", u"false", u"boolean", u"not", u"years-from-duration",
      u"months-from-duration", u"days-from-duration", u"hours-from-duration", u"minutes-from-duration",
      u"seconds-from-duration", u"dateTime", u"year-from-dateTime", u"month-from-dateTime", u"day-from-dateTime",
      u"hours-from-dateTime", u"minutes-from-dateTime", u"seconds-from-dateTime", u"timezone-from-dateTime",
      u"year-from-date", u"month-from-date", u"day-from-date", u"timezone-from-date", u"hours-from-time",
      u"minutes-from-time", u"seconds-from-time", u"timezone-from-time", u"adjust-dateTime-to-timezone",
      u"adjust-date-to-timezone", u"adjust-time-to-timezone"};
  // Guards the table itself against a name lost or added by mistake; a new function means raising
  // this number.
  ASSERT_EQ(std::size(cNames), 66u);
  std::vector<String> LRegistered = RegisteredXPathFunctions();
  std::vector<String> LExpected(std::begin(cNames), std::end(cNames));
  // Comes last, which makes 67 registered names for the 66 of the table.
  LExpected.push_back(u"round-half-to-even");  // the standard's name, beside the short one
  EXPECT_EQ(LRegistered, LExpected);
  TKvXPathEquation LEquation(soQualifiedName, TKvXPathCollationCodepoint::StaticClass());
  // Being listed is not enough: each name must also yield a term. The second name for half-to-even
  // is not in this loop, but the value cases above call it.
  for (const char16_t* n : cNames) EXPECT_NE(CreateFunctionTerm(n, &LEquation, nullptr), nullptr);
  // The lookup returns the collation's class, which is the form the equation takes.
  EXPECT_EQ(FindXPathCollation(cCodepointURI), TKvXPathCollationCodepoint::StaticClass());
  EXPECT_EQ(FindXPathCollation(cCaseInsensitiveURI), TKvXPathCollationASCIICI::StaticClass());
  // A second registration of a name leaves the first in force.
  RegisterXPathFunction(u"concat", RegisteredXPathFunctions().empty() ? nullptr : nullptr);
  // The registration just tried passed null. Had it replaced the first one, there would be nothing
  // left to make a concat term from.
  std::unique_ptr<TKvXPathFunctionTerm> LConcat = CreateFunctionTerm(u"concat", &LEquation, nullptr);
  EXPECT_NE(LConcat, nullptr);
  KvXPathInitialization();  // back to the library's own list
}

}  // namespace
