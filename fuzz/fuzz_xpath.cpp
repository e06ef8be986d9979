// Random path and predicate text, with function calls, selected from
// several nodes of a fixed document under every set of select options.
// Only the library's own errors may come out; anything else, a crash or a
// hang is a fault.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "uKvClasses_TextParser.h"
#include "uKvSysUtils.h"
#include "uKvXMLDOM.h"
#include "uKvXPath.h"

using namespace Korvane;

namespace {

// Kept small but varied: prefixed names, typed attribute values, xsi:nil, CDATA, a comment, a
// processing instruction and nested x elements, so that many tokens below have something to match.
constexpr char16_t cDocument[] =
    u"<root xmlns:p=\"urn:p\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    u"<a id=\"1\" n=\"10\" d=\"P1Y2M\" t=\"2020-01-02T03:04:05Z\"><b>x</b><b v=\"2\"><c/></b></a>"
    u"<a id=\"2\" k=\"x|y\" xsi:nil=\"true\"><b>3</b>text<![CDATA[c]]><!--c--><?pi d?></a>"
    u"<p:a p:k=\"v\"/><x><x><x/></x></x>"
    u"</root>";

// Many pieces open a bracket or quote that only a later piece can close, so joined tokens give
// both well-formed and broken paths. A byte picks its entry by modulo, so inserting or reordering
// entries changes what a saved input means.
const std::vector<String> cTokens = {
    u"a",
    u"b",
    u"c",
    u"x",
    u"/",
    u"//",
    u"[",
    u"]",
    u"@",
    u"(",
    u")",
    u"\"",
    u"=",
    u"<",
    u">",
    u"!=",
    u" and ",
    u" or ",
    u"not(",
    u"not ",
    u"1",
    u"0",
    u"-1",
    u"2.5",
    u".",
    u"..",
    u"*",
    u"|",
    u",",
    u"fn:",
    u"p:",
    u":",
    u"position()",
    u"last()",
    u"text()",
    u"node()",
    u"&lt;",
    u" ",
    u"@id",
    u"@*",
    u"\"x|y\"",
    u"\"a]b\"",
    u"concat(",
    u"substring(",
    u"tokenize(",
    u"matches(",
    u"replace(",
    u"string(",
    u"boolean(",
    u"round(",
    u"half-to-even(",
    u"number(",
    u"compare(",
    u"codepoints-to-string(",
    u"string-to-codepoints(",
    u"error(",
    u"trace(",
    u"string-join(",
    u"normalize-unicode(",
    u"translate(",
    u"node-name(",
    u"nilled(",
    u"data(",
    u"months-from-duration(",
    u"seconds-from-duration(",
    u"dateTime(",
    u"timezone-from-dateTime(",
    u"adjust-dateTime-to-timezone(",
    u"year-from-date(",
    u"\"P1Y14M\"",
    u"\"-PT1M30.5S\"",
    u"\"2020-01-02T03:04:05+01:00\"",
    u"\"10:11:12Z\"",
    u"\"(a*)*b\"",
    u"\"[\"",
    u"\"i\"",
    u"\"NFD\"",
    u"\"http://www.w3.org/2005/xpath-functions/collation/codepoint\"",
    u"@d",
    u"@t",
    u"@n",
    u"upper-case(",
    u"contains(",
    u"ends-with(",
    u"substring-after(",
    u"abs(",
    u"floor(",
    u"simplify(",
    u"\"\"",
    u"[0]",
    u"()",
};

// A list of chosen sets, among them the empty one and soCaseSensitive together with
// soCaseInsensitive, which the selection must also survive.
const TKvDOMSelectOptions cOptions[] = {
    {},
    {soRaise},
    {soCreate},
    {soCaseSensitive},
    {soCaseInsensitive},
    {soLocalName},
    {soQualifiedName},
    {soCreate, soLocalName},
    {soRaise, soCaseSensitive, soQualifiedName},
    {soCreate, soCaseInsensitive, soQualifiedName},
    {soCaseSensitive, soCaseInsensitive},
    {soRaise, soCreate},
};

bool Expected(const Exception& e) {
  // Plain Exception is matched by exact class: InheritsFrom would let its descendants through as
  // well. The other classes are accepted with their descendants.
  return e.ClassType() == Exception::StaticClass() || e.InheritsFrom(EKvDomException::StaticClass()) ||
         e.InheritsFrom(EConvertError::StaticClass()) || e.InheritsFrom(ERegularExpressionError::StaticClass()) ||
         e.InheritsFrom(EInvalidCast::StaticClass()) || e.InheritsFrom(EKvTextParserEOF::StaticClass());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The first two bytes are control bytes and the rest is the path, so an input of exactly two
  // bytes tests the empty path.
  if (ASize < 2 || ASize > 4096) return 0;
  // Predicates inside predicates multiply: a budget that fits the time limit.
  KvXPathMaxSteps = 20000;
  // Built anew for each input, so nothing a selection changes can reach the next one and a saved
  // input replays alone.
  TKvDOMDocument* LDoc = TKvDOMDocument::CreateFromXML(cDocument);
  // These are plain pointers into LDoc, usable only until it is freed. The text is fixed, so a
  // given AData[1] picks the same node in each run.
  std::vector<TKvDOMNode*> LNodes = {LDoc, LDoc->DocumentElement()};
  for (TKvDOMNode* n : *LDoc->DocumentElement()->ChildNodes()) LNodes.push_back(n);
  TKvDOMNode* LFirstA = LDoc->DocumentElement()->ChildNodes()->GetItem(2);
  for (TKvDOMNode* n : *LFirstA->ChildNodes()) LNodes.push_back(n);

  // The top bit of AData[0] also chooses the path mode below, yet still counts here: 0x87 is 135,
  // and 135 % 12 = 3 gives soCaseSensitive in token mode.
  TKvDOMSelectOptions LOptions = cOptions[AData[0] % std::size(cOptions)];
  TKvDOMNode* LNode = LNodes[AData[1] % LNodes.size()];
  String LPath;
  if (AData[0] & 0x80) {
    // Bytes 0, 4, 1 give "a", "/", "b", hence the path "a/b".
    for (size_t i = 2; i < ASize; ++i) LPath += cTokens[AData[i] % cTokens.size()];
  } else {
    LPath = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData + 2), ASize - 2));
  }
  try {
    if (AData[1] & 0x80) {
      LNode->SelectSingleNode(LPath, LOptions);
    } else {
      TKvDOMNodeList* LList = LNode->CreateNodeList(LPath, LOptions);
      // Reading each node's type touches it, so a stale pointer in the list can show up.
      for (TKvDOMNode* n : *LList) (void)n->NodeType();
      LList->Free();
    }
  } catch (const Exception& e) {
    if (!Expected(e)) {
      fprintf(stderr, "unexpected %s: %s\n", StringToUtf8(e.ClassName()).c_str(), StringToUtf8(e.Message()).c_str());
      // The trap ends the process so that the fuzzer keeps this input; an expected exception falls
      // through to the cleanup.
      __builtin_trap();
    }
  }
  LDoc->Free();
  return 0;
}
