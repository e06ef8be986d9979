// The XPath function library, its registries and the collation URIs.
//
// Several functions are simpler than the standard's: translate replaces
// every occurrence of its second text as a whole (a substring replacement,
// not a character map); substring counts a start below 1 as 1; contains,
// starts-with and the search functions never find the empty text; the
// sequence results of tokenize and string-to-codepoints are texts.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cmath>
#include <limits>

#include "uKvDateTimeUtils.h"
#include "uKvLogger.h"
#include "uKvSysUtils.h"
#include "uKvTypes.h"
#include "uKvXMLUtils.h"
#include "uKvXPath.h"
#include "uKvXSTypes.h"

namespace Korvane {

namespace {

// Pairs a function name with the plain function that creates its term. The registry is a list
// searched from the front, not a map, so it keeps registration order and does not reject a name
// entered twice.
struct TFunctionEntry {
  String Name;
  TKvXPathFunctionClass Class;
};
struct TCollationEntry {
  // URI is compared as a whole text, so a different spelling of the same address is a different
  // collation.
  String URI;
  TKvXPathCollationClass Collation;
};
// Written while the library loads, read without locks afterwards.
std::vector<TFunctionEntry> GFunctions;
// Searched while a selection runs, because compare resolves its third argument at evaluation and
// not at parsing. The entries must therefore outlive each selection that names a collation.
std::vector<TCollationEntry> GCollations;

// Used by nilled to find the nil attribute by namespace, so the prefix the document has bound to
// it does not matter.
constexpr char16_t cXSINamespace[] = u"http://www.w3.org/2001/XMLSchema-instance";

}  // namespace

// Appends without looking for an existing entry. Since the lookup takes the first match,
// registering a name again does not replace the earlier function.
void RegisterXPathFunction(const String& AName, TKvXPathFunctionClass AFunctionClass) {
  GFunctions.push_back({AName, AFunctionClass});
}

// Names are compared exactly, including case. With a reader the arguments are parsed at once, and
// the reader must already stand behind the opening parenthesis; with a null reader the term comes
// back without parsed arguments.
std::unique_ptr<TKvXPathFunctionTerm> CreateFunctionTerm(const String& AName, TKvXPathEquation* AEquation,
                                                         TKvXPathTextReader* AReader) {
  for (const TFunctionEntry& LEntry : GFunctions)
    if (LEntry.Name == AName) {
      // Ownership is taken before parsing, so the term is freed when ParseParams raises on a
      // malformed argument list.
      std::unique_ptr<TKvXPathFunctionTerm> r(LEntry.Class(AEquation));
      if (AReader) r->ParseParams(*AReader);
      return r;
    }
  // An unknown name is reported as a syntax error while the expression is being read, not later
  // during evaluation.
  throw EKvDomSyntax(Format(_cKvXPathUnsupportedFunction, {AName}));
}

void RegisterXPathCollation(const String& AURI, TKvXPathCollationClass ACollation) {
  GCollations.push_back({AURI, ACollation});
}

// First match wins, as for functions. There is no fallback to the selection's own collation: an
// unknown URI raises.
TKvXPathCollationClass FindXPathCollation(const String& AURI) {
  for (const TCollationEntry& LEntry : GCollations)
    if (LEntry.URI == AURI) return LEntry.Collation;
  throw EKvDomSyntax(Format(_cKvXPathUnsupportedCollation, {AURI}));
}

// Returns a copy in registration order. A function registered under two names is listed twice, as
// half-to-even and round-half-to-even are.
std::vector<String> RegisteredXPathFunctions() {
  std::vector<String> r;
  for (const TFunctionEntry& LEntry : GFunctions) r.push_back(LEntry.Name);
  return r;
}

// Reads terms separated by commas up to and including the closing parenthesis, starting behind the
// opening one. It does not check how many there are; each function does that itself when it is
// evaluated, so a wrong count surfaces at evaluation.
void TKvXPathFunction::ParseParams(TKvXPathTextReader& AReader) {
  // A second parse replaces the earlier arguments instead of adding to them.
  FParams.clear();
  AReader.SkipSpaces();
  // An empty list has to be recognised before the loop, which begins by reading a term and would
  // take the parenthesis for one.
  if (AReader.Cur() == u')') {
    AReader.Next();
    return;
  }
  for (;;) {
    FParams.push_back(FEquation->ReadTerm(AReader));
    AReader.SkipSpaces();
    if (AReader.Cur() == u',') {
      AReader.Next();
      continue;
    }
    // The end of the text closes the list just as a parenthesis does, so this test has to come
    // before the one that demands a parenthesis.
    if (AReader.Eof()) return;
    if (AReader.Cur() != u')') throw EKvDomSyntax(_cKvXPathInvalidStatement);
    AReader.Next();
    return;
  }
}

// ---------------------------------------------------------------------------
// Shared pieces of the functions.

namespace {

// Base of the functions here. Value stores the node list and index in the object and then calls
// Compute, so that the helpers can reach the context without passing it around. Because of that
// stored state, one term must not be evaluated by two threads at the same time.
class TFn : public TKvXPathFunction {
 public:
  using TKvXPathFunction::TKvXPathFunction;

 protected:
  // Borrowed from the caller of Value and valid during Compute; it is neither freed nor owned
  // here.
  TKvDOMObjectList* FList = nullptr;
  Integer FIndex = 0;

  // Evaluates the parameter anew on each call. Functions that need a value more than once keep it
  // in a local variable, which also avoids repeating side effects such as the log line of a nested
  // trace.
  Variant Arg(Integer i) { return Param(i)->Value(FList, FIndex); }
  String ArgText(Integer i) { return KvVarToStr(Arg(i)); }
  // The cast is unchecked: the list has to hold DOM nodes, and FIndex has to be a valid position
  // in it.
  TKvDOMNode* Context() const { return static_cast<TKvDOMNode*>(FList->Item(FIndex)); }
  // Checks a condition on the number of arguments. It has to run before Arg or Param is used with
  // an index that may not exist.
  void Count(bool AOk, const char16_t* AMessage) const {
    if (!AOk) throw EKvDomSyntax(AMessage);
  }
  // The node of a node argument: the context without one; a path must
  // select exactly one node. Another term raises ATypeMessage, or with
  // ATypeMessage nil answers nil (the caller takes the value).
  TKvDOMNode* NodeArg(const char16_t* ASignature, const char16_t* ATypeMessage) {
    // The context node is returned as it is, whatever its type; functions that need an element or
    // attribute test NodeType afterwards.
    if (ParamCount() == 0) return Context();
    auto* LPath = dynamic_cast<TKvXPathValueTerm*>(Param(0));
    if (!LPath) {
      if (ATypeMessage) throw EKvXPathException(u"XPTY0004", ATypeMessage);
      return nullptr;
    }
    // The list belongs to this method. The count and the node are read first and the list is freed
    // before either exception below is raised, so no path out of the checks leaks it.
    TKvDOMNodeList* LNodes = LPath->Nodes(FList, FIndex);
    Integer n = LNodes->Count();
    TKvDOMNode* r = n == 1 ? LNodes->GetItem(0) : nullptr;
    LNodes->Free();
    String LStart = String(u"The node parameter of function \"") + ASignature + u"\"";
    if (n == 0) throw EKvXPathException(u"XPDY0002", LStart + u" may not be nil!");
    if (n > 1) throw EKvXPathException(u"XPTY0004", LStart + u" must be a single node!");
    return r;
  }
  // The value of a node-or-value argument.
  Variant NodeOrValue(const char16_t* ASignature) {
    if (TKvDOMNode* LNode = NodeArg(ASignature, nullptr)) return Variant(LNode->GetNodeValue());
    return Arg(0);
  }
  // The text of the context node or of the only argument.
  String ContextOrArgText() { return ParamCount() == 0 ? Context()->GetNodeValue() : ArgText(0); }
  // Tells a text from a number, boolean or Null. Functions that use it answer Null for the other
  // kinds instead of converting them, so upper-case(12) is Null and not "12".
  bool IsText(const Variant& V) const { return TKvTypes::VarMainTypeKind(V) == mtkString; }

 public:
  // Final, so that a derived function cannot skip storing the context. A new function overrides
  // Compute instead.
  Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) final {
    FList = ANodeList;
    FIndex = AIndex;
    return Compute();
  }
  virtual Variant Compute() = 0;
};

// Gives each class a creator with the same signature, which is what the registry stores. T needs a
// constructor that takes just the equation. The caller owns the raw pointer; CreateFunctionTerm
// puts it into a unique_ptr at once.
template <class T>
TKvXPathFunction* MakeFunction(TKvXPathEquation* AEquation) {
  return new T(AEquation);
}

// Declares a function class whose Compute is defined right after the macro. The inherited
// constructor is what lets MakeFunction create it.
#define KV_XPATH_FUNCTION(ClassT)   \
  class ClassT final : public TFn { \
   public:                          \
    using TFn::TFn;                 \
    Variant Compute() override;     \
  };

// Turns runs of spaces into one and drops them at both ends, so "  a  b " becomes "a b". Just the
// space character counts; tabs and line breaks are copied like letters. The one-argument form of
// tokenize relies on the result having no two spaces in a row.
String NormalizeSpaces(const String& AText) {
  String r;
  bool LSpace = false;
  for (Char c : AText) {
    if (c == u' ') {
      LSpace = true;
      continue;
    }
    // A pending space is written when the next other character arrives. Leading spaces are dropped
    // because r is still empty, and trailing ones because nothing follows them.
    if (LSpace && !r.empty()) r += u' ';
    LSpace = false;
    r += c;
  }
  return r;
}

// Works on its own copy of the text and shifts just the 26 basic letters, whose two cases are 32
// apart. Accented and non-Latin letters stay as they are, and the result does not depend on a
// locale.
String AsciiCase(String AText, bool AUpper) {
  for (Char& c : AText) {
    if (AUpper && c >= u'a' && c <= u'z')
      c = static_cast<Char>(c - 32);
    else if (!AUpper && c >= u'A' && c <= u'Z')
      c = static_cast<Char>(c + 32);
  }
  return AText;
}

// Writes a sequence as one text, for example ("a", "b") with quotes or (a, b) without. An empty
// list gives ().
String QuotedList(const std::vector<String>& AItems, bool AQuote) {
  String r = u"(";
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (i > 0) r += u", ";
    r += AQuote ? u"\"" + AItems[i] + u"\"" : AItems[i];
    // Checked per item, so that an oversized result is stopped while it grows and not after it has
    // been built.
    KvXPathCheckTextLength(r.size());
  }
  return r + u")";
}

// Fills with zeros on the left up to AWidth; a longer number is kept whole, so 12345 with width 4
// stays 12345. The sign is dropped and callers write it themselves.
String Pad(Int64 AValue, Integer AWidth) {
  String r = IntToStr(AValue < 0 ? -AValue : AValue);
  while (static_cast<Integer>(r.size()) < AWidth) r.insert(r.begin(), u'0');
  return r;
}

// The sign is split off first, because division and remainder of a negative number would both be
// negative. -330 gives a = 330, hours 5 and minutes 30, thus "-05:30"; -30 keeps its sign as
// "-00:30". Zero reads "+00:00".
String ZoneText(Integer AMinutes) {
  Integer a = AMinutes < 0 ? -AMinutes : AMinutes;
  return String(AMinutes < 0 ? u"-" : u"+") + Pad(a / 60, 2) + u":" + Pad(a % 60, 2);
}

// ---------------------------------------------------------------------------
// Regular expressions over PCRE2, 16-bit.

class TRegex {
 public:
  TRegex(const String& APattern, uint32_t AOptions) {
    int LError = 0;
    PCRE2_SIZE LOffset = 0;
    // The length is passed explicitly, so the pattern needs no terminating zero and may contain
    // one. The invalid-UTF option lets a text with unpaired surrogates be searched instead of
    // failing the match.
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.data()), APattern.size(),
                          AOptions | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &LError, &LOffset, nullptr);
    // When the constructor raises, the destructor does not run. That is harmless at this point,
    // since the failed compile left nothing to free.
    if (!FCode)
      throw ERegularExpressionError(u"Error in regular expression at offset %d: %s",
                                    {static_cast<int64_t>(LOffset), ErrorText(LError)});
    // Sized from the pattern, so it has room for each of its capture groups.
    FMatch = pcre2_match_data_create_from_pattern(FCode, nullptr);
    FContext = pcre2_match_context_create(nullptr);
    // Bounded, so that no pattern can hang a selection.
    pcre2_set_match_limit(FContext, 1000000);
    // Limits the nesting of backtracking, as the match limit does its number of steps. Exceeding
    // either makes the match return a negative code, which ends as an exception and not as "no
    // match".
    pcre2_set_depth_limit(FContext, 10000);
  }
  ~TRegex() {
    pcre2_match_context_free(FContext);
    pcre2_match_data_free(FMatch);
    pcre2_code_free(FCode);
  }
  TRegex(const TRegex&) = delete;
  TRegex& operator=(const TRegex&) = delete;

  // Searches, and does not anchor: the pattern may match anywhere in the text, so "b" matches
  // "abc". A caller who wants the whole text covered has to write ^ and $ in the pattern.
  bool Matches(const String& AText) {
    int rc = pcre2_match(FCode, reinterpret_cast<PCRE2_SPTR>(AText.data()), AText.size(), 0, 0, FMatch, FContext);
    // No match is a normal answer, although PCRE2 reports it as a negative code. It has to be
    // sorted out before the general error test.
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) RaiseMatch(rc);
    return true;
  }
  // Replaces each match. AReplacement follows PCRE2's syntax, in which $1 inserts the first group
  // and $$ a dollar sign. Without a match the text comes back unchanged.
  String Replace(const String& AText, const String& AReplacement) {
    // A first guess that spares most calls a second run: a text of 10 and a replacement of 3 units
    // start with 20 + 3 + 64 = 87.
    PCRE2_SIZE LSize = AText.size() * 2 + AReplacement.size() + 64;
    for (int LTry = 0; LTry < 2; ++LTry) {
      std::u16string LOut(LSize, u'\0');
      // Goes in as the buffer's size and comes back as the length written without the trailing
      // zero, or, when the buffer was too small, as the size needed including it.
      PCRE2_SIZE LOutLen = LSize;
      int rc = pcre2_substitute(FCode, reinterpret_cast<PCRE2_SPTR>(AText.data()), AText.size(), 0,
                                PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, FMatch, FContext,
                                reinterpret_cast<PCRE2_SPTR>(AReplacement.data()), AReplacement.size(),
                                reinterpret_cast<PCRE2_UCHAR*>(LOut.data()), &LOutLen);
      if (rc == PCRE2_ERROR_NOMEMORY) {
        // The needed size is checked against the limit before the larger buffer is allocated. The
        // second round then has exactly the room PCRE2 asked for.
        KvXPathCheckTextLength(LOutLen);
        LSize = LOutLen;
        continue;
      }
      if (rc < 0) RaiseMatch(rc);
      LOut.resize(LOutLen);
      return String(LOut.begin(), LOut.end());
    }
    throw ERegularExpressionError(u"Error matching the regular expression: %s", {String(u"no memory")});
  }

 private:
  // PCRE2 returns a negative number when it does not know the code, which gives an empty text
  // here.
  static String ErrorText(int ACode) {
    PCRE2_UCHAR LBuffer[256];
    int n = pcre2_get_error_message(ACode, LBuffer, 256);
    return n > 0 ? String(reinterpret_cast<const Char*>(LBuffer), static_cast<size_t>(n)) : String();
  }
  [[noreturn]] static void RaiseMatch(int ACode) {
    throw ERegularExpressionError(u"Error matching the regular expression: %s", {ErrorText(ACode)});
  }
  pcre2_code* FCode = nullptr;
  pcre2_match_data* FMatch = nullptr;
  pcre2_match_context* FContext = nullptr;
};

// The same flags in two forms: Pcre for TRegex, used by matches and replace, and Options for
// KvTokenize, used by tokenize. A new flag has to be added to both.
struct TFlags {
  uint32_t Pcre = 0;
  TRegExOptions Options;
};

// s, m, i, x and q, found through the selection's collation.
TFlags ReadFlags(const String& AFlags, TKvXPathCollationClass ACollation) {
  // Each letter is looked for on its own, so order and repetition do not matter: "im", "mi" and
  // "iim" mean the same. Letters that are not looked for are ignored without an error. Whether a
  // capital letter counts is up to the collation's Pos.
  TFlags r;
  std::vector<TRegExOption> LOptions;
  // The comma joins both assignments into the one statement the condition governs; a semicolon in
  // its place would push the option unconditionally.
  if (ACollation->Pos(u"s", AFlags) > 0) r.Pcre |= PCRE2_DOTALL, LOptions.push_back(roSingleLine);
  if (ACollation->Pos(u"m", AFlags) > 0) r.Pcre |= PCRE2_MULTILINE, LOptions.push_back(roMultiLine);
  if (ACollation->Pos(u"i", AFlags) > 0) r.Pcre |= PCRE2_CASELESS, LOptions.push_back(roIgnoreCase);
  if (ACollation->Pos(u"x", AFlags) > 0) r.Pcre |= PCRE2_EXTENDED, LOptions.push_back(roIgnorePatternSpace);
  if (ACollation->Pos(u"q", AFlags) > 0) r.Pcre |= PCRE2_NO_AUTO_CAPTURE, LOptions.push_back(roExplicitCapture);
  // TRegExOptions has no adding operator; it is built from the list.
  TRegExOptions LSet;
  // One case per possible size. The default stands for five, the most the tests above can push, so
  // a sixth flag also needs a new case here.
  switch (LOptions.size()) {
    case 0: break;
    case 1: LSet = {LOptions[0]}; break;
    case 2: LSet = {LOptions[0], LOptions[1]}; break;
    case 3: LSet = {LOptions[0], LOptions[1], LOptions[2]}; break;
    case 4: LSet = {LOptions[0], LOptions[1], LOptions[2], LOptions[3]}; break;
    default: LSet = {LOptions[0], LOptions[1], LOptions[2], LOptions[3], LOptions[4]}; break;
  }
  r.Options = LSet;
  return r;
}

// ---------------------------------------------------------------------------
// Node functions

KV_XPATH_FUNCTION(TKvXPathFnText)
Variant TKvXPathFnText::Compute() {
  // Looks at the direct children of the context node and stops at the first text node. The answer
  // is a boolean, not the text itself.
  for (TKvDOMNode* LChild : Context()->Children())
    if (LChild->NodeType() == ntText) return Variant(true);
  return Variant(false);
}

KV_XPATH_FUNCTION(TKvXPathFnNodeName)
Variant TKvXPathFnNodeName::Compute() {
  Count(ParamCount() <= 1, u"The \"fn:node-name(node)\" function may only have 1 parameter!");
  TKvDOMNode* LNode = NodeArg(u"fn:node-name(node)", u"The node parameter of function \"fn:node-name(node)\" must be a node!");
  // A namespace declaration is answered with the prefix it declares, whatever the match option is.
  if (LNode->NodeType() == ntAttribute && static_cast<TKvDOMAttribute*>(LNode)->IsNamespace())
    return Variant(static_cast<TKvDOMAttribute*>(LNode)->NamespacePrefix());
  // The name follows the selection's match option, so that it can be compared with names written
  // in the same expression.
  return Variant(FEquation->MatchOption() == soQualifiedName ? LNode->QualifiedName() : LNode->LocalName());
}

KV_XPATH_FUNCTION(TKvXPathFnNilled)
Variant TKvXPathFnNilled::Compute() {
  Count(ParamCount() <= 1, u"The \"fn:nilled(node)\" function may only have 1 parameter!");
  TKvDOMNode* LNode = NodeArg(u"fn:nilled(node)", u"The node parameter of function \"fn:nilled(node)\" must be a node!");
  // Just elements can be nilled; another node type gives Null, which is distinct from false.
  if (LNode->NodeType() != ntElement) return Variant::Null();
  auto* LElement = static_cast<TKvDOMElement*>(LNode);
  TKvXPathCollationClass LCollation = FEquation->Collation();
  // With qualified matching the attribute is found by namespace and local name. Otherwise it is
  // found by its name alone, and the selection's collation decides whether case counts, both for
  // the name and for the value compared with it below.
  TKvDOMAttribute* LNil =
      FEquation->MatchOption() == soQualifiedName
          ? LElement->FindAttribute(String(cXSINamespace), String(u"nil"))
          : LElement->FindAttribute(u"nil", TKvDOMSelectOptions{LCollation == TKvXPathCollationASCIICI::StaticClass()
                                                                    ? soCaseInsensitive
                                                                    : soCaseSensitive});
  return Variant(LNil != nullptr && LCollation->SameText(LNil->GetNodeValue(), u"true"));
}

class TKvXPathFnString final : public TFn {
 public:
  using TFn::TFn;
  // Looks at the first character of the argument before the general parser consumes it, because
  // afterwards a sequence or array could no longer be told apart by its bracket. The function's
  // own parenthesis has been read already, so one seen here opens a sequence, as in string((1,
  // 2)).
  void ParseParams(TKvXPathTextReader& AReader) override {
    AReader.SkipSpaces();
    if (AReader.Cur() == u'(')
      throw EKvXPathException(u"XPTY0004", u"The arg parameter of function \"fn:string(arg)\" may not be a sequence!");
    if (AReader.Cur() == u'[')
      throw EKvXPathException(u"FOTY0014",
                              u"The arg parameter of function \"fn:string(arg)\" may not be a map or array!");
    // The reader has moved past spaces at most, so the general parser still sees the whole
    // argument list.
    TFn::ParseParams(AReader);
  }
  Variant Compute() override {
    Count(ParamCount() <= 1, u"The \"fn:string(arg)\" function may contain 0 or 1 parameter, but not more!");
    return Variant(KvVarToStr(NodeOrValue(u"fn:string(arg)")));
  }
};

KV_XPATH_FUNCTION(TKvXPathFnData)
Variant TKvXPathFnData::Compute() {
  Count(ParamCount() <= 1, u"The \"fn:data(arg)\" function may contain 0 or 1 parameter, but not more!");
  return Variant(KvVarToStr(NodeOrValue(u"fn:data(arg)")));
}

KV_XPATH_FUNCTION(TKvXPathFnBaseUri)
Variant TKvXPathFnBaseUri::Compute() {
  Count(ParamCount() <= 1, u"The \"fn:base-uri(arg)\" function may contain 0 or 1 parameter, but not more!");
  TKvDOMNode* LNode = NodeArg(u"fn:base-uri(arg)", u"The arg parameter of function \"fn:base-uri(arg)\" must be a node!");
  String r = LNode->NamespaceURI();
  // A node without a namespace falls back to the URI of its document; without a document the text
  // stays empty.
  if (r.empty() && LNode->Document()) r = LNode->Document()->DocumentURI();
  return Variant(r);
}

KV_XPATH_FUNCTION(TKvXPathFnDocumentUri)
Variant TKvXPathFnDocumentUri::Compute() {
  Count(ParamCount() <= 1, u"The \"fn:document-uri(arg)\" function may contain 0 or 1 parameter, but not more!");
  TKvDOMNode* LNode =
      NodeArg(u"fn:document-uri(arg)", u"The arg parameter of function \"fn:document-uri(arg)\" must be a node!");
  // A node that belongs to no document gives an empty text and raises nothing.
  return Variant(LNode->Document() ? LNode->Document()->DocumentURI() : String());
}

// ---------------------------------------------------------------------------
// Diagnostics

KV_XPATH_FUNCTION(TKvXPathFnError)
Variant TKvXPathFnError::Compute() {
  Count(ParamCount() <= 3, u"The \"fn:error()\" function has a maximum of 3 parameters!");
  // Each case raises, so evaluation stops here and no value is returned. The arguments are, in
  // order, the error code, the description and a further text; without arguments the code is
  // FOER0000. The default can just be three, as more were refused above.
  switch (ParamCount()) {
    case 0: throw EKvXPathException(u"FOER0000", u"An exception was raised");
    case 1: throw EKvXPathException(ArgText(0), String());
    case 2: throw EKvXPathException(ArgText(0), ArgText(1));
    default: throw EKvXPathException(ArgText(0), ArgText(1), ArgText(2));
  }
}

KV_XPATH_FUNCTION(TKvXPathFnTrace)
Variant TKvXPathFnTrace::Compute() {
  Count(ParamCount() == 2, u"The \"fn:trace(value, label)\" function must contain 2 parameters!");
  // Evaluated once and returned unchanged with its type, so an expression can be wrapped in trace
  // without altering its result.
  Variant LValue = Arg(0);
  String LText = KvVarToStr(LValue), LLabel = ArgText(1);
  // A value whose text is empty logs the label alone. Otherwise trace(5, "n") logs "n; value=5".
  Logger()->GetLogger(u"XPath")->Trace(LText.empty() ? LLabel : LLabel + u"; value=" + LText);
  return LValue;
}

// ---------------------------------------------------------------------------
// Numbers

enum TRounding : uint8_t { rdAbs,
                           // Ceiling and floor prefer an Integer result where the number fits; the
                           // other ways keep whole numbers as Int64.
                           rdCeiling,
                           rdFloor,
                           // A half goes upwards, towards positive infinity: 2.5 gives 3 and -2.5
                           // gives -2.
                           rdHalfUp,
                           // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
                           rdHalfEven };

// The kind of the value decides first and the rounding second. Texts and other kinds are not
// converted but answered with Null, so round("2.5") is Null.
Variant RoundNumber(const Variant& V, TRounding AHow) {
  switch (TKvTypes::VarMainTypeKind(V)) {
    // A boolean becomes 1 or 0 with each of the roundings.
    case mtkBoolean: return Variant(static_cast<Integer>(V.AsBoolean() ? 1 : 0));
    case mtkInteger: {
      Int64 i = V.AsInt64();
      // The smallest Int64 has no positive counterpart, and negating it would overflow. It is
      // therefore answered as a double.
      if (AHow == rdAbs) return i == std::numeric_limits<Int64>::min() ? Variant(-static_cast<double>(i))
                                                                       : Variant(i < 0 ? -i : i);
      // A whole number needs no rounding, just the narrower type if it fits.
      if ((AHow == rdCeiling || AHow == rdFloor) && i >= std::numeric_limits<Integer>::min() &&
          i <= std::numeric_limits<Integer>::max())
        return Variant(static_cast<Integer>(i));
      return Variant(i);
    }
    case mtkFloat:
    // A date and time is rounded as its floating-point number.
    case mtkDateTime: {
      double d = V.AsDouble(), r = d;
      switch (AHow) {
        case rdAbs: return Variant(std::fabs(d));
        case rdCeiling: r = std::ceil(d); break;
        case rdFloor: r = std::floor(d); break;
        case rdHalfUp:
          // Adding 0.5 and taking the floor could round a number just below a half upwards;
          // comparing the fraction avoids that. For -2.5 the floor is -3 and the fraction 0.5, so
          // the result is -2.
          r = std::floor(d);
          if (d - r >= 0.5) r += 1;
          break;
        // Follows the current floating-point rounding mode, which is to the nearest even number
        // unless the program has changed it.
        case rdHalfEven: r = std::nearbyint(d); break;
      }
      // NaN and the infinities have to leave here, because converting them to an integer type
      // below would be undefined.
      if (!std::isfinite(r)) return Variant(r);
      if (AHow == rdCeiling || AHow == rdFloor) {
        if (r >= std::numeric_limits<Integer>::min() && r <= std::numeric_limits<Integer>::max())
          return Variant(static_cast<Integer>(r));
        return Variant(r);
      }
      // The upper bound is exclusive: the literal becomes 2 to the power of 63, one more than the
      // largest Int64. The lower bound is exactly the smallest Int64 and so belongs to the range.
      // Numbers outside stay doubles.
      if (r >= -9.2233720368547758e18 && r < 9.2233720368547758e18) return Variant(static_cast<Int64>(r));
      return Variant(r);
    }
    default: return Variant::Null();
  }
}

// Declares the class and defines its Compute in one go; the functions differ just in the rounding
// and the message.
#define KV_XPATH_ROUNDING(ClassT, How, Message) \
  KV_XPATH_FUNCTION(ClassT)                     \
  Variant ClassT::Compute() {                   \
    Count(ParamCount() == 1, Message);          \
    return RoundNumber(Arg(0), How);            \
  }
KV_XPATH_ROUNDING(TKvXPathFnAbs, rdAbs, u"The \"fn:abs(num)\" function must contain 1 parameter!")
KV_XPATH_ROUNDING(TKvXPathFnCeiling, rdCeiling, u"The \"fn:ceiling(num)\" function must contain 1 parameter!")
KV_XPATH_ROUNDING(TKvXPathFnFloor, rdFloor, u"The \"fn:floor(num)\" function must contain 1 parameter!")
KV_XPATH_ROUNDING(TKvXPathFnRound, rdHalfUp, u"The \"fn:round(num)\" function must contain 1 parameter!")
KV_XPATH_ROUNDING(TKvXPathFnRoundHalfToEven, rdHalfEven,
                  u"The \"fn:half-to-even(num)\" function must contain 1 parameter!")

KV_XPATH_FUNCTION(TKvXPathFnNumber)
Variant TKvXPathFnNumber::Compute() {
  Count(ParamCount() <= 1, u"The \"fn:number(arg)\" function may contain 0 or 1 parameter, but not more!");
  Variant v = NodeOrValue(u"fn:number(arg)");
  // An empty value is passed on as it is and not turned into a number.
  if (KvVarIsEmpty(v)) return v;
  return Variant(static_cast<double>(KvVarToExtended(v, 0, true)));
}

// ---------------------------------------------------------------------------
// Code points

KV_XPATH_FUNCTION(TKvXPathFnCodepointsToString)
Variant TKvXPathFnCodepointsToString::Compute() {
  if (ParamCount() == 0) return Variant::Null();
  Count(ParamCount() == 1,
        u"The \"fn:codepoints-to-string((int,int,...))\" function may contain 0 or 1 parameter, but not more!");
  auto* LList = dynamic_cast<TKvXPathListTerm*>(Param(0));
  // The list is recognised by the kind of term, so the numbers need their own parentheses, as in
  // codepoints-to-string((72, 105)), which gives "Hi".
  if (!LList) throw EKvDomSyntax(u"The \"fn:codepoints-to-string((int,int,...))\" requires a list of integers!");
  String r;
  for (Integer i = 0; i < LList->Count(); ++i) {
    Variant v = LList->GetTerm(i)->Value(FList, FIndex);
    // One item that is no integer makes the whole result Null; the characters collected before it
    // are discarded.
    if (TKvTypes::VarMainTypeKind(v) != mtkInteger) return Variant::Null();
    r += static_cast<Char>(static_cast<uint64_t>(v.AsInt64()) & 0xFFFF);
  }
  return Variant(r);
}

KV_XPATH_FUNCTION(TKvXPathFnStringToCodepoints)
Variant TKvXPathFnStringToCodepoints::Compute() {
  Count(ParamCount() == 1, u"The \"fn:string-to-codepoints(string)\" function must contain 1 parameter!");
  Variant v = Arg(0);
  if (!IsText(v)) return Variant::Null();
  const String& LText = v.AsString();
  // The least a result can need: n digits, n - 1 separators of two characters and two parentheses
  // make 3n. A text that must exceed the limit is thus refused before memory is reserved for it.
  KvXPathCheckTextLength(LText.size() * 3);
  String r = u"(";
  r.reserve(LText.size() * 4);
  for (Char c : LText) {
    // Just the opening parenthesis is there before the first number, so a longer text means that a
    // separator is due.
    if (r.size() > 1) r += u", ";
    // Five places are enough, as the largest 16-bit number is 65535. The digits arrive lowest
    // first and are then copied backwards: 105 is stored as 5, 0, 1.
    Char LDigits[5];
    int n = 0;
    unsigned u = c;
    do LDigits[n++] = static_cast<Char>(u'0' + u % 10), u /= 10;
    while (u);
    while (n) r += LDigits[--n];
    KvXPathCheckTextLength(r.size());
  }
  return Variant(r + u")");
}

// ---------------------------------------------------------------------------
// Comparing texts

KV_XPATH_FUNCTION(TKvXPathFnCompare)
Variant TKvXPathFnCompare::Compute() {
  Count(ParamCount() >= 2, u"The \"fn:compare(comp1, comp2, collation*)\" function must contain at least parameters!");
  Count(ParamCount() <= 3, u"The \"fn:compare(comp1, comp2, collation*)\" function has a maximum of 3 paramaters!");
  // The third argument names a collation by URI and overrides the selection's for this call. An
  // unknown one raises even if both texts are empty, because it is resolved first.
  TKvXPathCollationClass LCollation = ParamCount() == 3 ? FindXPathCollation(ArgText(2)) : FEquation->Collation();
  Variant a = Arg(0), b = Arg(1);
  // An empty side gives Null, so that it is not taken for an empty text that sorts first.
  if (KvVarIsEmpty(a) || KvVarIsEmpty(b)) return Variant::Null();
  return Variant(LCollation->Compare(KvVarToStr(a), KvVarToStr(b)));
}

KV_XPATH_FUNCTION(TKvXPathFnCodepointEqual)
Variant TKvXPathFnCodepointEqual::Compute() {
  Count(ParamCount() == 2, u"The \"fn:codepoint-equal(comp1, comp2)\" function must contain 2 parameters!");
  Variant a = Arg(0), b = Arg(1);
  if (!IsText(a) || !IsText(b)) return Variant::Null();
  // Compares the stored characters directly and leaves the collation aside, so "A" and "a" differ
  // even in a selection that ignores case.
  return Variant(a.AsString() == b.AsString());
}

// ---------------------------------------------------------------------------
// Building texts

// The texts of a value: the items of an array, or the value itself.
std::vector<String> TextsOf(const Variant& V) {
  std::vector<String> r;
  if (V.IsArray()) {
    // Both bounds are inclusive and the lower one need not be 0. An array without elements gives
    // no texts, whereas a single value always gives one, even if that is empty.
    for (Integer i = V.ArrayLowBound(1); i <= V.ArrayHighBound(1); ++i) r.push_back(KvVarToStr(V.GetElement({i})));
  } else {
    r.push_back(KvVarToStr(V));
  }
  return r;
}

KV_XPATH_FUNCTION(TKvXPathFnConcat)
Variant TKvXPathFnConcat::Compute() {
  String r;
  // Takes any number of arguments; none give an empty text. A path that selects several nodes
  // arrives as an array and contributes the text of each.
  for (Integer i = 0; i < ParamCount(); ++i)
    for (const String& s : TextsOf(Arg(i))) {
      r += s;
      KvXPathCheckTextLength(r.size());
    }
  return Variant(r);
}

KV_XPATH_FUNCTION(TKvXPathFnStringJoin)
Variant TKvXPathFnStringJoin::Compute() {
  Count(ParamCount() >= 1, u"The \"fn:string-join((string,string,...),sep*)\" function must contain at least 1 parameter!");
  Count(ParamCount() <= 2,
        u"The \"fn:string-join((string,string,...),sep*)\" function may not contain more than 2 parameters!");
  String LSeparator = ParamCount() == 2 ? ArgText(1) : String();
  std::vector<String> LItems;
  // Three shapes of the first argument are told apart: a list in parentheses, a path with several
  // nodes, which arrives as an array, and a single value.
  if (auto* LList = dynamic_cast<TKvXPathListTerm*>(Param(0))) {
    // An item of the list may itself yield several texts, and each of them becomes an item of its
    // own, with separators between them.
    for (Integer i = 0; i < LList->Count(); ++i)
      for (const String& s : TextsOf(LList->GetTerm(i)->Value(FList, FIndex))) LItems.push_back(s);
  } else {
    Variant v = Arg(0);
    if (v.IsArray())
      LItems = TextsOf(v);  // several nodes: a sequence
    else
      for (Char c : KvVarToStr(v)) LItems.push_back(String(1, c));
  }
  String r;
  for (size_t i = 0; i < LItems.size(); ++i) {
    // Written before each item but the first, so there is no separator at the end.
    if (i > 0) r += LSeparator;
    r += LItems[i];
    KvXPathCheckTextLength(r.size());
  }
  return Variant(r);
}

KV_XPATH_FUNCTION(TKvXPathFnSubstring)
Variant TKvXPathFnSubstring::Compute() {
  if (ParamCount() == 0) return Variant(String());
  Variant LText = Arg(0);
  // The first argument has to be a text already; a number gives Null and is not converted.
  if (!IsText(LText)) return Variant::Null();
  Int64 LStart = 0, LLength = 0;
  bool LUnlimited = false;
  if (ParamCount() >= 2) {
    Variant v = Arg(1);
    if (TKvTypes::VarMainTypeKind(v) != mtkInteger) return Variant::Null();
    LStart = v.AsInt64();
    LUnlimited = ParamCount() == 2;
  }
  if (ParamCount() >= 3) {
    Variant v = Arg(2);
    if (TKvTypes::VarMainTypeKind(v) != mtkInteger) return Variant::Null();
    LLength = v.AsInt64();
  }
  Count(ParamCount() <= 3, u"The \"fn:substring(string,start,len)\" function must contain 3 or less parameters!");
  String s = LText.AsString();
  // Just the start is moved; the length stays as given. substring("hello", 0, 2) therefore reads
  // from position 1 and gives "he".
  if (LStart < 1) LStart = 1;
  // Has to precede the substr calls, which raise when the start lies beyond the end of the text.
  if (LStart > static_cast<Int64>(s.size())) return Variant(String());
  if (LUnlimited) return Variant(s.substr(static_cast<size_t>(LStart - 1)));
  // Has to precede the conversion to an unsigned size, in which a negative length would become
  // huge and return the rest of the text.
  if (LLength <= 0) return Variant(String());
  // Positions count from 1 in the expression and from 0 in the text: substring("hello", 2, 3)
  // reads 3 characters from index 1, "ell". A length beyond the end is cut by substr.
  return Variant(s.substr(static_cast<size_t>(LStart - 1), static_cast<size_t>(LLength)));
}

KV_XPATH_FUNCTION(TKvXPathFnStringLength)
Variant TKvXPathFnStringLength::Compute() {
  Count(ParamCount() <= 1, u"Too many parameters specified for \"fn:string-length(string)\"!");
  return Variant(static_cast<Integer>(ContextOrArgText().size()));
}

KV_XPATH_FUNCTION(TKvXPathFnNormalizeSpace)
Variant TKvXPathFnNormalizeSpace::Compute() {
  Count(ParamCount() <= 1, u"Too many parameters specified for \"fn:normalize-space(string)\"!");
  return Variant(NormalizeSpaces(ContextOrArgText()));
}

KV_XPATH_FUNCTION(TKvXPathFnNormalizeUnicode)
Variant TKvXPathFnNormalizeUnicode::Compute() {
  Count(ParamCount() <= 2, u"Too many parameters specified for \"fn:normalize-unicode(string, normalizationForm)\"!");
  String LText = ContextOrArgText();
  String LForm = ParamCount() == 2 ? ArgText(1) : String(u"NFC");
  // An empty form asks for no normalization and returns the text as it is. Other names have to
  // match exactly, so "nfc" raises.
  if (LForm.empty()) return Variant(LText);
  TNorm_Form LNorm;
  if (LForm == u"NFC")
    LNorm = NormalizationC;
  else if (LForm == u"NFD")
    LNorm = NormalizationD;
  else if (LForm == u"NFKC")
    LNorm = NormalizationKC;
  else if (LForm == u"NFKD")
    LNorm = NormalizationKD;
  else
    throw EKvDomSyntax(
        u"An unsupported normalizationForm was specified for \"fn:normalize-unicode(string, normalizationForm)\"!");
  String r = KvNormalizeString(LText, LNorm);
  // Checked afterwards because normalization can lengthen a text: a decomposed letter takes up its
  // base and its marks separately.
  KvXPathCheckTextLength(r.size());
  return Variant(r);
}

KV_XPATH_FUNCTION(TKvXPathFnSimplify)
Variant TKvXPathFnSimplify::Compute() {
  Count(ParamCount() == 1, u"The \"fn:simplify(string)\" function must have a single parameter!");
  Variant v = Arg(0);
  return IsText(v) ? Variant(String(KvSimplifyString(v.AsString()))) : Variant::Null();
}

KV_XPATH_FUNCTION(TKvXPathFnUpperCase)
Variant TKvXPathFnUpperCase::Compute() {
  Count(ParamCount() == 1, u"The \"fn:upper-case(string)\" function must have a single parameter!");
  Variant v = Arg(0);
  return IsText(v) ? Variant(AsciiCase(v.AsString(), true)) : Variant::Null();
}

KV_XPATH_FUNCTION(TKvXPathFnLowerCase)
Variant TKvXPathFnLowerCase::Compute() {
  Count(ParamCount() == 1, u"The \"fn:lower-case(string)\" function must have a single parameter!");
  Variant v = Arg(0);
  return IsText(v) ? Variant(AsciiCase(v.AsString(), false)) : Variant::Null();
}

KV_XPATH_FUNCTION(TKvXPathFnTranslate)
Variant TKvXPathFnTranslate::Compute() {
  Count(ParamCount() == 3, u"The \"fn:translate(string1,string2,string3)\" function must have 3 parameters!");
  String s = ArgText(0), LFrom = ArgText(1), LTo = ArgText(2);
  // An empty search text would be found at each position without moving forward, and the loop
  // below would not end.
  if (LFrom.empty()) return Variant(s);
  String r;
  size_t i = 0;
  // Continues behind the match in the source text, so inserted text is not searched again. With
  // "aXbX", "X" and "--" the matches are at 1 and 3, r grows to "a--" and "a--b--", and an empty
  // rest is added.
  for (size_t p; (p = s.find(LFrom, i)) != String::npos; i = p + LFrom.size()) {
    r += s.substr(i, p - i) + LTo;
    KvXPathCheckTextLength(r.size());
  }
  return Variant(r + s.substr(i));
}

// ---------------------------------------------------------------------------
// Searching texts

enum TSearch : uint8_t { seContains,
                         // Contains, before and after differ just in what they make of the
                         // position of the match; seAfter is handled by the default branch of
                         // Search.
                         seStartsWith,
                         seEndsWith,
                         seBefore,
                         seAfter };

// Works from the 1-based position that the collation reports, with 0 meaning not found. For
// "key=value" and "=" the position is 4: before takes 3 characters, "key", and after starts at
// index 3 + 1, "value". Both give an empty text when nothing is found.
Variant Search(const String& a, const String& b, TSearch AHow, TKvXPathCollationClass ACollation) {
  // Answered before the collation is asked: the characters are compared as they are, and an empty
  // second text counts as found. A first match from the left could not answer this, since the text
  // may occur earlier as well.
  if (AHow == seEndsWith) return Variant(b.empty() || (a.size() >= b.size() && a.ends_with(b)));
  Integer p = ACollation->Pos(b, a);
  switch (AHow) {
    case seContains: return Variant(p > 0);
    case seStartsWith: return Variant(p == 1);
    case seBefore: return Variant(p > 0 ? a.substr(0, static_cast<size_t>(p - 1)) : String());
    // Skips as many characters as the search text has, so it depends on a collation whose matches
    // have the length of the text sought.
    default: return Variant(p > 0 ? a.substr(static_cast<size_t>(p - 1) + b.size()) : String());
  }
}

// Both arguments are converted to text, so numbers and paths are accepted too.
#define KV_XPATH_SEARCH(ClassT, How, Message)                           \
  KV_XPATH_FUNCTION(ClassT)                                             \
  Variant ClassT::Compute() {                                           \
    Count(ParamCount() == 2, Message);                                  \
    return Search(ArgText(0), ArgText(1), How, FEquation->Collation()); \
  }
KV_XPATH_SEARCH(TKvXPathFnContains, seContains, u"The \"fn:contains(string1,string2)\" function must have 2 parameters!")
KV_XPATH_SEARCH(TKvXPathFnStartsWith, seStartsWith,
                u"The \"fn:starts-with(string1,string2)\" function must have 2 parameters!")
KV_XPATH_SEARCH(TKvXPathFnEndsWith, seEndsWith, u"The \"fn:ends-with(string1,string2)\" function must have 2 parameters!")
KV_XPATH_SEARCH(TKvXPathFnSubstringBefore, seBefore,
                u"The \"fn:substring-before(string1,string2)\" function must have 2 parameters!")
KV_XPATH_SEARCH(TKvXPathFnSubstringAfter, seAfter,
                u"The \"fn:substring-after(string1,string2)\" function must have 2 parameters!")

// ---------------------------------------------------------------------------
// Regular expressions

KV_XPATH_FUNCTION(TKvXPathFnMatches)
Variant TKvXPathFnMatches::Compute() {
  Count(ParamCount() == 2 || ParamCount() == 3, u"Invalid parameter for \"fn:matches(string,pattern,flags*)\"!");
  String LInput = ArgText(0), LPattern = ArgText(1);
  TFlags LFlags = ParamCount() == 3 ? ReadFlags(ArgText(2), FEquation->Collation()) : TFlags();
  // The pattern is compiled anew on each evaluation, so that it may itself come from the document.
  // An invalid one raises here, even if the input is empty.
  TRegex LRegex(LPattern, LFlags.Pcre);
  return Variant(LRegex.Matches(LInput));
}

KV_XPATH_FUNCTION(TKvXPathFnReplace)
Variant TKvXPathFnReplace::Compute() {
  Count(ParamCount() == 3 || ParamCount() == 4,
        u"Invalid parameter for \"fn:replace(input,pattern,replacement,flags*)\"!");
  String LInput = ArgText(0), LPattern = ArgText(1), LReplacement = ArgText(2);
  TFlags LFlags = ParamCount() == 4 ? ReadFlags(ArgText(3), FEquation->Collation()) : TFlags();
  // The replacement is not part of the compiled pattern; a mistake in its $ references shows up in
  // Replace.
  TRegex LRegex(LPattern, LFlags.Pcre);
  return Variant(LRegex.Replace(LInput, LReplacement));
}

KV_XPATH_FUNCTION(TKvXPathFnTokenize)
Variant TKvXPathFnTokenize::Compute() {
  Count(ParamCount() <= 3, u"Invalid parameter for \"fn:tokenize()\"!");
  std::vector<String> LPieces;
  if (ParamCount() == 1) {
    // After this the pieces are separated by exactly one space and none is empty, so a plain
    // search for the next space is enough.
    String s = NormalizeSpaces(ArgText(0));
    size_t i = 0;
    while (i < s.size()) {
      size_t p = s.find(u' ', i);
      if (p == String::npos) p = s.size();
      LPieces.push_back(s.substr(i, p - i));
      // After the last piece this is one past the end, which ends the loop.
      i = p + 1;
    }
  } else if (ParamCount() >= 2) {
    String LInput = ArgText(0), LPattern = ArgText(1);
    TFlags LFlags = ParamCount() == 3 ? ReadFlags(ArgText(2), FEquation->Collation()) : TFlags();
    // Has to be freed by hand, hence the handler that frees it and raises again when KvTokenize
    // fails on the pattern. The pieces are copied out before the list goes.
    TStringList* LList = New<TStringList>();
    try {
      KvTokenize(LList, LInput, LPattern, LFlags.Options);
      for (Integer i = 0; i < LList->Count(); ++i) LPieces.push_back(LList->Strings(i));
    } catch (...) {
      LList->Free();
      throw;
    }
    LList->Free();
  }
  // The pieces come back as one text, such as ("a", "b"); no pieces give "()".
  return Variant(QuotedList(LPieces, true));
}

// ---------------------------------------------------------------------------
// Booleans

KV_XPATH_FUNCTION(TKvXPathFnTrue)
Variant TKvXPathFnTrue::Compute() { return Variant(true); }
KV_XPATH_FUNCTION(TKvXPathFnFalse)
Variant TKvXPathFnFalse::Compute() { return Variant(false); }

// Shared by boolean and not, so both accept and refuse the same arguments. It decides by the kind
// of term: a constant is evaluated and is true for a number other than 0, a text that is not
// empty, or true itself.
bool BooleanOf(TKvXPathBaseTerm* ATerm, TKvDOMObjectList* AList, Integer AIndex) {
  if (auto* LList = dynamic_cast<TKvXPathListTerm*>(ATerm))
    return LList->Count() > 0 && dynamic_cast<TKvXPathValueTerm*>(LList->GetTerm(0)) != nullptr;
  if (dynamic_cast<TKvXPathConstantTerm*>(ATerm)) {
    Variant v = ATerm->Value(AList, AIndex);
    switch (TKvTypes::VarMainTypeKind(v)) {
      case mtkInteger: return v.AsInt64() != 0;
      case mtkFloat: return v.AsDouble() != 0;
      case mtkString: return !v.AsString().empty();
      case mtkBoolean: return v.AsBoolean();
      default: break;
    }
  }
  // Also reached by a constant of another kind, whose switch case leaves without returning.
  throw EKvXPathException(u"FORG0006", u"An invalid parameter was passed to fn:boolean(arg)");
}

KV_XPATH_FUNCTION(TKvXPathFnBoolean)
Variant TKvXPathFnBoolean::Compute() {
  Count(ParamCount() == 1, u"The \"fn:boolean(arg)\" function must have 1 parameter!");
  return Variant(BooleanOf(Param(0), FList, FIndex));
}

KV_XPATH_FUNCTION(TKvXPathFnNot)
Variant TKvXPathFnNot::Compute() {
  Count(ParamCount() == 1, u"The \"fn:boolean(arg)\" function must have 1 parameter!");
  return Variant(!BooleanOf(Param(0), FList, FIndex));
}

// ---------------------------------------------------------------------------
// Durations

enum TDurationPart : uint8_t { dpYears,
                               // Years and months are taken from the month count of a duration,
                               // the remaining parts from its seconds; the two are not converted
                               // into each other.
                               dpMonths,
                               dpDays,
                               dpHours,
                               dpMinutes,
                               dpSeconds };

// One class for the six parts: the derived classes pass in just the part and the function's name,
// which goes into the messages.
class TDurationFn : public TFn {
 public:
  TDurationFn(TKvXPathEquation* AEquation, TDurationPart APart, const char16_t* AName)
      : TFn(AEquation), FPart(APart), FName(AName) {}
  Variant Compute() override {
    // The formatted text is a temporary that lives until this call is finished, so the pointer
    // into it is valid while Count builds its exception.
    Count(ParamCount() == 1,
          Format(u"The \"fn:%s(arg)\" function must have 1 parameter!", {String(FName)}).c_str());
    if (auto* LList = dynamic_cast<TKvXPathListTerm*>(Param(0)))
      if (LList->Count() == 0) return Variant::Null();
    TKvDuration d;
    try {
      TXsDuration LDuration(ArgText(0));
      // Raised inside the try so that a missing duration and a malformed one end in the same
      // FORG0006 error.
      if (LDuration.IsNull()) throw EConvertError(u"no duration");
      d = static_cast<TKvDuration>(LDuration);
    } catch (const Exception&) {
      throw EKvXPathException(u"FORG0006",
                              Format(u"An invalid parameter was passed to fn:%s(arg)", {String(FName)}));
    }
    // Months and seconds hold the magnitude, and Negative holds the sign, which is why each part
    // is computed first and negated last. P1Y3M has 15 months: 15 / 12 is 1 year and 15 % 12 is 3
    // months.
    Int64 M = d.Months, S = static_cast<Int64>(std::trunc(d.Seconds));
    Variant r;
    switch (FPart) {
      case dpYears: r = Variant(d.Negative ? -(M / 12) : M / 12); break;
      case dpMonths: r = Variant(d.Negative ? -(M % 12) : M % 12); break;
      // P1DT2H3M4.5S is 93784.5 seconds, so S is 93784. Days: 93784 / 86400 = 1. Hours: the rest
      // 7384 / 3600 = 2. Minutes: 93784 % 3600 = 184, and 184 / 60 = 3.
      case dpDays: r = Variant(d.Negative ? -(S / 86400) : S / 86400); break;
      case dpHours: r = Variant(d.Negative ? -((S % 86400) / 3600) : (S % 86400) / 3600); break;
      case dpMinutes: r = Variant(d.Negative ? -((S % 3600) / 60) : (S % 3600) / 60); break;
      case dpSeconds: {
        // Subtracts the whole minutes from the untruncated number to keep the fraction: 93784.5 -
        // 60 * 1563 = 4.5.
        double LSeconds = d.Seconds - 60.0 * static_cast<double>(S / 60);
        r = Variant(d.Negative ? -LSeconds : LSeconds);
        break;
      }
    }
    return r;
  }

 private:
  TDurationPart FPart;
  // Not copied, so it has to point to a text that lives as long as the term, such as the literals
  // passed in below.
  const char16_t* FName;
};

// Binds part and name in a constructor that takes just the equation, which is the shape
// MakeFunction needs.
#define KV_XPATH_DURATION(ClassT, Part, Name)                                            \
  class ClassT final : public TDurationFn {                                              \
   public:                                                                               \
    explicit ClassT(TKvXPathEquation* AEquation) : TDurationFn(AEquation, Part, Name) {} \
  };
KV_XPATH_DURATION(TKvXPathFnYearsFromDuration, dpYears, u"years-from-duration")
KV_XPATH_DURATION(TKvXPathFnMonthsFromDuration, dpMonths, u"months-from-duration")
KV_XPATH_DURATION(TKvXPathFnDaysFromDuration, dpDays, u"days-from-duration")
KV_XPATH_DURATION(TKvXPathFnHoursFromDuration, dpHours, u"hours-from-duration")
KV_XPATH_DURATION(TKvXPathFnMinutesFromDuration, dpMinutes, u"minutes-from-duration")
KV_XPATH_DURATION(TKvXPathFnSecondsFromDuration, dpSeconds, u"seconds-from-duration")

// ---------------------------------------------------------------------------
// Dates and times

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted first to get the floor: -1 gives
  // -400 / 400 = -1, and yoe becomes 399. Without it yoe would be negative and wrap around.
  const Int64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month is renumbered from March = 0, and (153 * month + 2) / 5 is the number of days before
  // it: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<Int64>(doe) - 719468;
}
// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1
// January, and the year 1969 is raised to 1970.
void CivilFromDays(Int64 z, Int64& y, unsigned& m, unsigned& d) {
  z += 719468;
  // The same floor division as above, here for days before the start of era 0.
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count first, so that dividing by 365 gives the right year
  // even on the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<Int64>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year, because the count began in March.
  y += m <= 2;
}

// Writes the ISO form without a zone; callers add that. The year has at least four digits and its
// sign in front, so -5 reads "-0005".
String DateTimeText(Int64 AYear, unsigned AMonth, unsigned ADay, unsigned AHour, unsigned AMin, unsigned ASec,
                    unsigned AMSec, bool AWithMSec) {
  String r = (AYear < 0 ? String(u"-") : String()) + Pad(AYear, 4) + u"-" + Pad(AMonth, 2) + u"-" + Pad(ADay, 2) +
             u"T" + Pad(AHour, 2) + u":" + Pad(AMin, 2) + u":" + Pad(ASec, 2);
  // Either three digits in each case, or just the digits needed: 250 milliseconds read ".250" in
  // the first form and ".25" in the second, and 0 reads ".000" or nothing.
  if (AWithMSec)
    r += u"." + Pad(AMSec, 3);
  else if (AMSec != 0) {
    String LFraction = Pad(AMSec, 3);
    while (LFraction.ends_with(u"0")) LFraction.pop_back();
    r += u"." + LFraction;
  }
  return r;
}

// Answers 0 for UTC and also for a value without a zone, so a caller who has to tell these apart
// must check TimeZoneFormat first.
Integer ZoneMinutes(const TKvDateTimeParts& AParts) {
  return AParts.TimeZoneFormat == tzfOffset ? AParts.OffSet : 0;
}

KV_XPATH_FUNCTION(TKvXPathFnDateTime)
Variant TKvXPathFnDateTime::Compute() {
  Count(ParamCount() == 2, u"The \"fn:dateTime(date, time)\" function must have 2 parameters!");
  TKvDateTimeParts LDate = KvDecodeISODateTime(ArgText(0)), LTime = KvDecodeISODateTime(ArgText(1));
  const TKvDateTimeParts* LZone;
  // A side without a zone takes over the other's: "2024-05-01" and "10:00:00Z" give
  // "2024-05-01T10:00:00Z". If neither has one, the result has none either. Zones of different
  // kinds, such as Z and an offset, raise FORG0008.
  if (LDate.TimeZoneFormat == tzfNA)
    LZone = &LTime;
  else if (LTime.TimeZoneFormat == tzfNA)
    LZone = &LDate;
  else if (LDate.TimeZoneFormat == LTime.TimeZoneFormat)
    LZone = &LTime;
  else
    throw EKvXPathException(u"FORG0008", u"An invalid parameter was passed to fn:dateTime(arg)");
  Int64 LYear = LDate.IsBC ? -static_cast<Int64>(LDate.Year) : LDate.Year;
  String r = DateTimeText(LYear, LDate.Month, LDate.Day, LTime.Hour, LTime.Min, LTime.Sec, LTime.MSec, false);
  // Nothing is added for a value without a zone.
  if (LZone->TimeZoneFormat == tzfUTC)
    r += u"Z";
  else if (LZone->TimeZoneFormat == tzfOffset)
    r += ZoneText(LZone->OffSet);
  return Variant(r);
}

enum TDatePart : uint8_t { dtpYear,
                           dtpMonth,
                           dtpDay,
                           dtpHours,
                           dtpMinutes,
                           dtpSeconds,
                           dtpZone };

// One class for dateTime, date and time values alike: the same decoder reads all three, and FPart
// picks the field to return.
class TDatePartFn : public TFn {
 public:
  TDatePartFn(TKvXPathEquation* AEquation, TDatePart APart, const char16_t* AMessage)
      : TFn(AEquation), FPart(APart), FMessage(AMessage) {}
  Variant Compute() override {
    Count(ParamCount() == 1, FMessage);
    TKvDateTimeParts p = KvDecodeISODateTime(ArgText(0));
    switch (FPart) {
      // Years before the common era come out negative.
      case dtpYear: return Variant(p.IsBC ? -static_cast<Integer>(p.Year) : static_cast<Integer>(p.Year));
      case dtpMonth: return Variant(static_cast<Integer>(p.Month));
      case dtpDay: return Variant(static_cast<Integer>(p.Day));
      case dtpHours: return Variant(static_cast<Integer>(p.Hour));
      case dtpMinutes: return Variant(static_cast<Integer>(p.Min));
      // Dividing by 1000.0 keeps the fraction: 30 seconds and 250 milliseconds give 30.25.
      case dtpSeconds: return Variant(p.Sec + p.MSec / 1000.0);
      case dtpZone: {
        Integer LMinutes;
        // A value without a zone gives Null, which is distinct from the zero offset "PT0S".
        if (p.TimeZoneFormat == tzfNA) return Variant::Null();
        if (p.TimeZoneFormat == tzfOffset) {
          LMinutes = p.OffSet;
        } else {
          Word h, m;
          KvCalcTimeZoneOffset(p.DateTime(), LMinutes, h, m);
        }
        // An offset is a day-time duration, whose zero reads PT0S.
        if (LMinutes == 0) return Variant(String(u"PT0S"));
        // The duration takes a magnitude and a separate sign: -90 minutes become 5400 seconds and
        // the negative mark.
        return Variant(KvDurationToXML(
            TKvDuration(0, static_cast<double>(LMinutes < 0 ? -LMinutes : LMinutes) * 60, LMinutes < 0)));
      }
    }
    return Variant::Null();
  }

 private:
  TDatePart FPart;
  // Not copied; the literals passed by the macro below live as long as the program.
  const char16_t* FMessage;
};

#define KV_XPATH_DATE_PART(ClassT, Part, Message)                                           \
  class ClassT final : public TDatePartFn {                                                 \
   public:                                                                                  \
    explicit ClassT(TKvXPathEquation* AEquation) : TDatePartFn(AEquation, Part, Message) {} \
  };
KV_XPATH_DATE_PART(TKvXPathFnYearFromDateTime, dtpYear, u"The \"fn:year-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnMonthFromDateTime, dtpMonth, u"The \"fn:month-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnDayFromDateTime, dtpDay, u"The \"fn:day-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnHoursFromDateTime, dtpHours, u"The \"fn:hours-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnMinutesFromDateTime, dtpMinutes, u"The \"fn:minutes-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnSecondsFromDateTime, dtpSeconds, u"The \"fn:seconds-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnTimeZoneFromDateTime, dtpZone, u"The \"fn:timezone-from-dateTime(dateTime)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnYearFromDate, dtpYear, u"The \"fn:year-from-date(date)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnMonthFromDate, dtpMonth, u"The \"fn:month-from-date(date)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnDayFromDate, dtpDay, u"The \"fn:day-from-date(date)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnTimeZoneFromDate, dtpZone, u"The \"fn:timezone-from-date(date)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnHoursFromTime, dtpHours, u"The \"fn:hours-from-time(time)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnMinutesFromTime, dtpMinutes, u"The \"fn:minutes-from-time(time)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnSecondsFromTime, dtpSeconds, u"The \"fn:seconds-from-time(time)\" function must have 1 parameter!")
KV_XPATH_DATE_PART(TKvXPathFnTimeZoneFromTime, dtpZone, u"The \"fn:timezone-from-time(time)\" function must have 1 parameter!")

KV_XPATH_FUNCTION(TKvXPathFnAdjustDateTimeToTimeZone)
Variant TKvXPathFnAdjustDateTimeToTimeZone::Compute() {
  Count(ParamCount() >= 1 && ParamCount() <= 2,
        u"The \"fn:adjust-dateTime-to-timezone(dt,timezone)\" function may not have more than 2 parameters!");
  Variant LValue = Arg(0);
  // A Null value is returned before the decoder sees it.
  if (LValue.IsNull()) return LValue;
  String LText = KvVarToStr(LValue);
  TKvDateTimeParts p = KvDecodeISODateTime(LText);
  bool LHasNewZone = true;
  Integer LNewZone = 0;
  if (ParamCount() == 2) {
    Variant v = Arg(1);
    // A Null zone differs from a missing one: Null removes the zone and keeps the clock time,
    // whereas a missing argument uses the local zone.
    if (v.IsNull()) {
      LHasNewZone = false;
    } else {
      TXsDuration LDuration(KvVarToStr(v));
      if (LDuration.IsNull())
        throw EKvXPathException(u"FORG0006", u"An invalid parameter was passed to fn:adjust-dateTime-to-timezone(arg)");
      TKvDuration d = static_cast<TKvDuration>(LDuration);
      Int64 S = static_cast<Int64>(std::trunc(d.Seconds));
      // Whole minutes; leftover seconds are dropped. PT5H30M is 19800 seconds: 5 * 60 + 1800 / 60
      // = 330. The limit below is checked on the magnitude, so it holds for both directions, and
      // exactly 24 hours are still accepted.
      Int64 LMinutes = (S / 3600) * 60 + (S % 3600) / 60;
      if (LMinutes > 24 * 60)
        throw EKvXPathException(u"FORG0006", u"An invalid parameter was passed to fn:adjust-dateTime-to-timezone(arg)");
      LNewZone = static_cast<Integer>(d.Negative ? -LMinutes : LMinutes);
    }
  } else {
    Word h, m;
    // The offset in force at this moment, not at the date being adjusted.
    KvCalcTimeZoneOffset(Now(), LNewZone, h, m);
  }
  // Without a zone of its own the value has no instant to keep, so the clock time stays and the
  // new zone is just appended to the original text.
  if (p.TimeZoneFormat == tzfNA) return LHasNewZone ? Variant(LText + ZoneText(LNewZone)) : LValue;
  Int64 LYear = p.IsBC ? -static_cast<Int64>(p.Year) : p.Year;
  // Seconds and milliseconds stay out of the count: zone offsets are whole minutes, so they pass
  // through unchanged.
  Int64 LMinutes = DaysFromCivil(LYear, p.Month, p.Day) * 1440 + p.Hour * 60 + p.Min;
  if (LHasNewZone) LMinutes += LNewZone - ZoneMinutes(p);  // the same instant on the new zone's clock
  // Rounds down for times before 1970 too, so that the minute of the day is not negative: -1 gives
  // day -1 and 1440 - 1 = 1439, which is 23:59 of 1969-12-31.
  Int64 LDays = LMinutes >= 0 ? LMinutes / 1440 : -((-LMinutes + 1439) / 1440);
  Int64 LOfDay = LMinutes - LDays * 1440, y;
  unsigned mo, d;
  CivilFromDays(LDays, y, mo, d);
  // Milliseconds are written here in each case, so an adjusted value ends in ".000" even if the
  // input had no fraction.
  String r = DateTimeText(y, mo, d, static_cast<unsigned>(LOfDay / 60), static_cast<unsigned>(LOfDay % 60), p.Sec,
                          p.MSec, true);
  return Variant(LHasNewZone ? r + ZoneText(LNewZone) : r);
}

// They read their arguments and answer Empty.
KV_XPATH_FUNCTION(TKvXPathFnAdjustDateToTimeZone)
Variant TKvXPathFnAdjustDateToTimeZone::Compute() {
  for (Integer i = 0; i < ParamCount(); ++i) Arg(i);
  return Variant();
}
KV_XPATH_FUNCTION(TKvXPathFnAdjustTimeToTimeZone)
Variant TKvXPathFnAdjustTimeToTimeZone::Compute() {
  for (Integer i = 0; i < ParamCount(); ++i) Arg(i);
  return Variant();
}

}  // namespace

// ---------------------------------------------------------------------------

void KvXPathInitialization() {
  // Emptying both lists first lets this run again without doubling the entries. It also drops
  // whatever was registered earlier, so additional functions and collations have to be registered
  // after this call.
  GFunctions.clear();
  GCollations.clear();
  RegisterXPathCollation(u"http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive",
                         TKvXPathCollationASCIICI::StaticClass());
  RegisterXPathCollation(u"http://www.w3.org/2005/xpath-functions/collation/codepoint",
                         TKvXPathCollationCodepoint::StaticClass());
  // Holds plain pointers, so the table itself needs no text objects; they are created when an
  // entry is registered.
  struct TEntry {
    const char16_t* Name;
    TKvXPathFunctionClass Class;
  };
  // A class becomes reachable in expressions through its name here. Two names may share a class,
  // as half-to-even shows.
  static const TEntry cFunctions[] = {
      {u"text", MakeFunction<TKvXPathFnText>},
      {u"node-name", MakeFunction<TKvXPathFnNodeName>},
      {u"nilled", MakeFunction<TKvXPathFnNilled>},
      {u"string", MakeFunction<TKvXPathFnString>},
      {u"data", MakeFunction<TKvXPathFnData>},
      {u"base-uri", MakeFunction<TKvXPathFnBaseUri>},
      {u"document-uri", MakeFunction<TKvXPathFnDocumentUri>},
      {u"error", MakeFunction<TKvXPathFnError>},
      {u"trace", MakeFunction<TKvXPathFnTrace>},
      {u"abs", MakeFunction<TKvXPathFnAbs>},
      {u"ceiling", MakeFunction<TKvXPathFnCeiling>},
      {u"floor", MakeFunction<TKvXPathFnFloor>},
      {u"round", MakeFunction<TKvXPathFnRound>},
      {u"half-to-even", MakeFunction<TKvXPathFnRoundHalfToEven>},
      {u"number", MakeFunction<TKvXPathFnNumber>},
      {u"codepoints-to-string", MakeFunction<TKvXPathFnCodepointsToString>},
      {u"string-to-codepoints", MakeFunction<TKvXPathFnStringToCodepoints>},
      {u"compare", MakeFunction<TKvXPathFnCompare>},
      {u"codepoint-equal", MakeFunction<TKvXPathFnCodepointEqual>},
      {u"concat", MakeFunction<TKvXPathFnConcat>},
      {u"string-join", MakeFunction<TKvXPathFnStringJoin>},
      {u"substring", MakeFunction<TKvXPathFnSubstring>},
      {u"string-length", MakeFunction<TKvXPathFnStringLength>},
      {u"normalize-space", MakeFunction<TKvXPathFnNormalizeSpace>},
      {u"normalize-unicode", MakeFunction<TKvXPathFnNormalizeUnicode>},
      {u"simplify", MakeFunction<TKvXPathFnSimplify>},
      {u"upper-case", MakeFunction<TKvXPathFnUpperCase>},
      {u"lower-case", MakeFunction<TKvXPathFnLowerCase>},
      {u"translate", MakeFunction<TKvXPathFnTranslate>},
      {u"contains", MakeFunction<TKvXPathFnContains>},
      {u"starts-with", MakeFunction<TKvXPathFnStartsWith>},
      {u"ends-with", MakeFunction<TKvXPathFnEndsWith>},
      {u"substring-before", MakeFunction<TKvXPathFnSubstringBefore>},
      {u"substring-after", MakeFunction<TKvXPathFnSubstringAfter>},
      {u"matches", MakeFunction<TKvXPathFnMatches>},
      {u"replace", MakeFunction<TKvXPathFnReplace>},
      {u"tokenize", MakeFunction<TKvXPathFnTokenize>},
      {u"true", MakeFunction<TKvXPathFnTrue>},
      {u"false", MakeFunction<TKvXPathFnFalse>},
      {u"boolean", MakeFunction<TKvXPathFnBoolean>},
      {u"not", MakeFunction<TKvXPathFnNot>},
      {u"years-from-duration", MakeFunction<TKvXPathFnYearsFromDuration>},
      {u"months-from-duration", MakeFunction<TKvXPathFnMonthsFromDuration>},
      {u"days-from-duration", MakeFunction<TKvXPathFnDaysFromDuration>},
      {u"hours-from-duration", MakeFunction<TKvXPathFnHoursFromDuration>},
      {u"minutes-from-duration", MakeFunction<TKvXPathFnMinutesFromDuration>},
      {u"seconds-from-duration", MakeFunction<TKvXPathFnSecondsFromDuration>},
      {u"dateTime", MakeFunction<TKvXPathFnDateTime>},
      {u"year-from-dateTime", MakeFunction<TKvXPathFnYearFromDateTime>},
      {u"month-from-dateTime", MakeFunction<TKvXPathFnMonthFromDateTime>},
      {u"day-from-dateTime", MakeFunction<TKvXPathFnDayFromDateTime>},
      {u"hours-from-dateTime", MakeFunction<TKvXPathFnHoursFromDateTime>},
      {u"minutes-from-dateTime", MakeFunction<TKvXPathFnMinutesFromDateTime>},
      {u"seconds-from-dateTime", MakeFunction<TKvXPathFnSecondsFromDateTime>},
      {u"timezone-from-dateTime", MakeFunction<TKvXPathFnTimeZoneFromDateTime>},
      {u"year-from-date", MakeFunction<TKvXPathFnYearFromDate>},
      {u"month-from-date", MakeFunction<TKvXPathFnMonthFromDate>},
      {u"day-from-date", MakeFunction<TKvXPathFnDayFromDate>},
      {u"timezone-from-date", MakeFunction<TKvXPathFnTimeZoneFromDate>},
      {u"hours-from-time", MakeFunction<TKvXPathFnHoursFromTime>},
      {u"minutes-from-time", MakeFunction<TKvXPathFnMinutesFromTime>},
      {u"seconds-from-time", MakeFunction<TKvXPathFnSecondsFromTime>},
      {u"timezone-from-time", MakeFunction<TKvXPathFnTimeZoneFromTime>},
      {u"adjust-dateTime-to-timezone", MakeFunction<TKvXPathFnAdjustDateTimeToTimeZone>},
      {u"adjust-date-to-timezone", MakeFunction<TKvXPathFnAdjustDateToTimeZone>},
      {u"adjust-time-to-timezone", MakeFunction<TKvXPathFnAdjustTimeToTimeZone>},
      // The standard's name of half-to-even.
      {u"round-half-to-even", MakeFunction<TKvXPathFnRoundHalfToEven>},
  };
  for (const TEntry& LEntry : cFunctions) RegisterXPathFunction(LEntry.Name, LEntry.Class);
}

// After this each lookup of a function or collation raises, so no expression may be parsed and no
// compare with a collation argument may still be running.
void KvXPathFinalization() {
  GFunctions.clear();
  GCollations.clear();
}

KV_EXCEPTION_DEFINITION(EKvXPathException, u"uKvXPath")

}  // namespace Korvane
