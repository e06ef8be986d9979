// XPath predicates and their function library (unit uKvXPath): the term
// tree a predicate is parsed into, the function and collation registries
// and the library's exception.
//
// A predicate is parsed once per candidate list into a tree of equations
// (and, or, not, groups) over terms; each candidate is then evaluated with
// three-valued logic: a comparison with a missing value is unknown, and a
// candidate stays only when the predicate is true.
#pragma once

#include <memory>
#include <vector>

#include "uKvXMLDOM.h"

namespace Korvane {

// An error the standard gives a code (XPTY0004, FORG0006, ...).
class EKvXPathException : public EKvDomException {
 public:
  EKvXPathException(const String& AErrorCode, const String& AErrorMsg, const String& AErrorObject = String())
      : EKvDomException(AErrorMsg), FErrorCode(AErrorCode), FErrorObject(AErrorObject) {}
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvXPathException, EKvDomException)
  const String& ErrorCode() const { return FErrorCode; }
  const String& ErrorObject() const { return FErrorObject; }

 protected:
  String FErrorCode;
  String FErrorObject;
};

// Resource strings of the predicate parser.
inline constexpr char16_t _cKvXPathInvalidFilter[] = u"\"%s\" is an invalid filter expression!";
inline constexpr char16_t _cKvXPathInvalidOperator[] =
    u"The filter \"%s\" contains an invalid compare operator (%s)!";
inline constexpr char16_t _cKvXPathInvalidStatement[] = u"The specified XPath statement is not valid!";
inline constexpr char16_t _cKvXPathNumberOrString[] = u"Either a number or a string was expected!";
inline constexpr char16_t _cKvXPathUnsupportedFunction[] = u"The filter contains an unsupported function (%s)!";
inline constexpr char16_t _cKvXPathUnsupportedCollation[] = u"The collation \"%s\" is not supported!";
inline constexpr char16_t _cKvXPathTooDeep[] = u"The XPath expression exceeds the maximum nesting depth of %d!";
inline constexpr Integer cKvXPathMaxDepth = 1000;
inline constexpr char16_t _cKvXPathTextTooLong[] =
    u"The XPath expression builds a text longer than the maximum of %d characters!";
// The longest text a function or list may build (nested calls could
// otherwise grow one without bound).
inline constexpr Integer cKvXPathMaxText = 1 << 22;
inline constexpr char16_t _cKvXPathTooManySteps[] =
    u"The XPath expression needs more than %d steps to evaluate!";
// The most location steps one selection may evaluate, nested selections of
// its predicates included (predicates inside predicates multiply their
// work); EKvDomSyntax beyond. Set it before selections run.
extern Integer KvXPathMaxSteps;  // 100,000,000
// Raises EKvDomException when ALength passes cKvXPathMaxText.
void KvXPathCheckTextLength(size_t ALength);

enum TKvXPathValueComparisonOperator : uint8_t {
  opUnequal,
  opEqual,
  opSmaller,
  opSmallerEqual,
  opGreater,
  opGreaterEqual
};
enum TKvXPathBoolOperator : uint8_t { opNA,
                                      opAnd,
                                      opOr };

// The truth of a predicate part: a missing value makes it unknown.
enum class TKvXPathTruth : uint8_t { False,
                                     True,
                                     Unknown };

class TKvXPathEquation;
class TKvXPathBaseTerm;

// Reads predicate text: the current character, marks by position.
class TKvXPathTextReader {
 public:
  explicit TKvXPathTextReader(const String& AText) : FText(AText) {}
  bool Eof() const { return FPos >= FText.size(); }
  Char Cur() const { return FPos < FText.size() ? FText[FPos] : Char(0); }
  Char Peek(size_t AOffset = 1) const { return FPos + AOffset < FText.size() ? FText[FPos + AOffset] : Char(0); }
  void Next() {
    if (FPos < FText.size()) ++FPos;
  }
  void SkipSpaces() {
    while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
  }
  size_t Pos() const { return FPos; }
  void SetPos(size_t APos) { FPos = APos; }
  const String& Text() const { return FText; }
  StringView Rest() const { return StringView(FText).substr(FPos); }

 private:
  const String& FText;
  size_t FPos = 0;
};

// One predicate being parsed and evaluated: what every equation and term
// made for it shares.
class TKvXPathEquation {
 public:
  TKvXPathEquation(TKvDOMSelectMatchOption AMatchOption, TKvXPathCollationClass ACollation);
  ~TKvXPathEquation();

  TKvDOMSelectMatchOption MatchOption() const { return FMatchOption; }
  TKvXPathCollationClass Collation() const { return FCollation; }
  // The options of a path inside the predicate: the collation's case
  // option and the match option; never soRaise or soCreate.
  TKvDOMSelectOptions SelectOptions() const;

  // Reads one term at the reader's position (a literal, a sequence, an
  // array, a function call or a path).
  std::unique_ptr<TKvXPathBaseTerm> ReadTerm(TKvXPathTextReader& AReader);
  // Counts a group or an operand against the depth limit.
  void CountNode();

  // Parses one "[...]" group; Filter keeps the candidates for which it
  // holds, in their order. A parsed predicate can filter many lists.
  static std::unique_ptr<TKvXPathEquation> Parse(const String& AFilter, TKvDOMSelectMatchOption AMatchOption,
                                                 TKvXPathCollationClass ACollation);
  void Filter(TKvDOMObjectList* ANodeList);
  // Parse and Filter in one.
  static void FilterNodes(TKvDOMObjectList* ANodeList, const String& AFilter, TKvDOMSelectMatchOption AMatchOption,
                          TKvXPathCollationClass ACollation);

  const String& FilterText() const { return FFilter; }

 private:
  struct TNode;
  std::unique_ptr<TNode> ParseOr(TKvXPathTextReader& AReader);
  std::unique_ptr<TNode> ParseAnd(TKvXPathTextReader& AReader);
  std::unique_ptr<TNode> ParseUnary(TKvXPathTextReader& AReader);
  std::unique_ptr<TNode> ParseOperand(TKvXPathTextReader& AReader);
  TKvXPathTruth Evaluate(const TNode* ANode, TKvDOMObjectList* ANodeList, Integer AIndex);
  [[noreturn]] void RaiseInvalid() const;

  TKvDOMSelectMatchOption FMatchOption;
  TKvXPathCollationClass FCollation;
  String FFilter;
  Integer FNodeCount = 0;
  std::unique_ptr<TNode> FRoot;
};

// ---------------------------------------------------------------------------
// Terms. Value answers the term's value for the candidate at AIndex of
// ANodeList: Null for no node, a text, a number, a Boolean, or a Variant
// array of texts for several nodes.

class TKvXPathBaseTerm {
 public:
  explicit TKvXPathBaseTerm(TKvXPathEquation* AEquation) : FEquation(AEquation) {}
  virtual ~TKvXPathBaseTerm() = default;
  virtual Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) = 0;
  bool IsBoolean() const { return FIsBoolean; }
  TKvXPathEquation* Equation() const { return FEquation; }

 protected:
  TKvXPathEquation* FEquation;
  bool FIsBoolean = false;
};

class TKvXPathConstantTerm : public TKvXPathBaseTerm {
 public:
  // Reads a double-quoted text or a number at the reader's position.
  TKvXPathConstantTerm(TKvXPathEquation* AEquation, TKvXPathTextReader& AReader);
  TKvXPathConstantTerm(TKvXPathEquation* AEquation, const Variant& AValue)
      : TKvXPathBaseTerm(AEquation), FValue(AValue) {}
  Variant Value(TKvDOMObjectList*, Integer) override { return FValue; }

 protected:
  Variant FValue;
};

// A path evaluated from the candidate node.
class TKvXPathValueTerm : public TKvXPathBaseTerm {
 public:
  TKvXPathValueTerm(TKvXPathEquation* AEquation, const String& APath);
  Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) override;
  // The nodes the path selects; the caller owns the list.
  TKvDOMNodeList* Nodes(TKvDOMObjectList* ANodeList, Integer AIndex);
  const String& Path() const { return FPath; }
  // For a plain "@name" path from an element: how many attributes it finds
  // (counting stops at 2 when AMore is nil), the first in AFirst and, when
  // there are several, all of them in AMore. -1 when the path or the
  // context is not of that kind.
  Integer FindAttributes(TKvDOMNode* AContext, TKvDOMNode*& AFirst, std::vector<TKvDOMNode*>* AMore) const;

 protected:
  String FPath;

 private:
  // A plain "@name" path, told once, and that name.
  bool FSimpleAttribute = false;
  String FAttributeName;
};

// The base of calls: built-ins here, the library in TKvXPathFunction.
class TKvXPathFunctionTerm : public TKvXPathBaseTerm {
 public:
  using TKvXPathBaseTerm::TKvXPathBaseTerm;
  // Entered after the "(": reads the arguments and the ")".
  virtual void ParseParams(TKvXPathTextReader& AReader);
};

// first(), last(), position() and node(): their arguments are skipped.
class TKvXPathFirstNode : public TKvXPathFunctionTerm {
 public:
  explicit TKvXPathFirstNode(TKvXPathEquation* AEquation) : TKvXPathFunctionTerm(AEquation) { FIsBoolean = true; }
  Variant Value(TKvDOMObjectList*, Integer AIndex) override { return Variant(AIndex == 0); }
};
class TKvXPathLastNode : public TKvXPathFunctionTerm {
 public:
  explicit TKvXPathLastNode(TKvXPathEquation* AEquation) : TKvXPathFunctionTerm(AEquation) { FIsBoolean = true; }
  Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) override {
    return Variant(AIndex == ANodeList->Count() - 1);
  }
};
class TKvXPathFnPositionTerm : public TKvXPathFunctionTerm {
 public:
  using TKvXPathFunctionTerm::TKvXPathFunctionTerm;
  Variant Value(TKvDOMObjectList*, Integer AIndex) override { return Variant(AIndex + 1); }
};
class TKvXPathFnNodeTerm : public TKvXPathFunctionTerm {
 public:
  explicit TKvXPathFnNodeTerm(TKvXPathEquation* AEquation) : TKvXPathFunctionTerm(AEquation) { FIsBoolean = true; }
  Variant Value(TKvDOMObjectList*, Integer) override { return Variant(true); }
};

// [n]: the candidate at zero-based position n.
class TKvXPathChildNodeX : public TKvXPathBaseTerm {
 public:
  TKvXPathChildNodeX(TKvXPathEquation* AEquation, Int64 AIndex) : TKvXPathBaseTerm(AEquation), FIndex(AIndex) {
    FIsBoolean = true;
  }
  Variant Value(TKvDOMObjectList*, Integer AIndex) override { return Variant(AIndex == FIndex); }

 protected:
  Int64 FIndex;
};

// A path alone: whether it selects anything; another term alone: whether
// its value is not empty.
class TKvXPathHasNode : public TKvXPathBaseTerm {
 public:
  TKvXPathHasNode(TKvXPathEquation* AEquation, std::unique_ptr<TKvXPathBaseTerm> APath)
      : TKvXPathBaseTerm(AEquation), FPath(std::move(APath)) {
    FIsBoolean = true;
  }
  Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) override;

 protected:
  std::unique_ptr<TKvXPathBaseTerm> FPath;
};

class TKvXPathValueComparison : public TKvXPathBaseTerm {
 public:
  TKvXPathValueComparison(TKvXPathEquation* AEquation, std::unique_ptr<TKvXPathBaseTerm> AValue1,
                          std::unique_ptr<TKvXPathBaseTerm> AValue2, TKvXPathValueComparisonOperator AOperator)
      : TKvXPathBaseTerm(AEquation), FValue1(std::move(AValue1)), FValue2(std::move(AValue2)), FOperator(AOperator) {
    PrepareAttributeLiteral();
  }
  // Null when either side is Null; arrays compare existentially.
  Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) override;
  // One pair of values.
  static Variant CompareValues(const Variant& A, const Variant& B, TKvXPathValueComparisonOperator AOperator,
                               TKvXPathCollationClass ACollation);

 protected:
  std::unique_ptr<TKvXPathBaseTerm> FValue1, FValue2;
  TKvXPathValueComparisonOperator FOperator;

 private:
  // "@name" against a text or number literal, either way round, compares
  // the attribute's stored text in place: no values are built.
  void PrepareAttributeLiteral();
  // The comparison's value in that form; Empty when it does not apply.
  Variant CompareAttributeLiteral(TKvDOMNode* AContext) const;
  TKvXPathValueTerm* FAttribute = nullptr;
  bool FAttributeFirst = true;
  enum : uint8_t { lkText,
                   lkInteger,
                   lkFloat } FLiteralKind = lkText;
  String FLiteralText;
  Int64 FLiteralInteger = 0;
  double FLiteralFloat = 0;
};

// "(a, b)" and "[a, b]": the items' texts joined by ", ".
class TKvXPathListTerm : public TKvXPathBaseTerm {
 public:
  // Reads the items up to AClose and consumes it.
  TKvXPathListTerm(TKvXPathEquation* AEquation, TKvXPathTextReader& AReader, Char AClose);
  Variant Value(TKvDOMObjectList* ANodeList, Integer AIndex) override;
  Integer Count() const { return static_cast<Integer>(FList.size()); }
  TKvXPathBaseTerm* GetTerm(Integer AIndex) const { return FList[static_cast<size_t>(AIndex)].get(); }

 protected:
  std::vector<std::unique_ptr<TKvXPathBaseTerm>> FList;
};
class TKvXPathSequenceTerm : public TKvXPathListTerm {
 public:
  TKvXPathSequenceTerm(TKvXPathEquation* AEquation, TKvXPathTextReader& AReader)
      : TKvXPathListTerm(AEquation, AReader, u')') {}
};
class TKvXPathArrayTerm : public TKvXPathListTerm {
 public:
  TKvXPathArrayTerm(TKvXPathEquation* AEquation, TKvXPathTextReader& AReader)
      : TKvXPathListTerm(AEquation, AReader, u']') {}
};

// ---------------------------------------------------------------------------
// The function library: the functions of the XPath and XQuery Functions and
// Operators standard by name, "fn:" optional, some simpler than there:
// translate replaces every occurrence of its second text as a whole (a
// substring replacement, not a character map); sequences given back
// (tokenize, string-to-codepoints) are texts; the regular expressions are
// PCRE2's.

class TKvXPathFunction : public TKvXPathFunctionTerm {
 public:
  using TKvXPathFunctionTerm::TKvXPathFunctionTerm;
  void ParseParams(TKvXPathTextReader& AReader) override;
  Integer ParamCount() const { return static_cast<Integer>(FParams.size()); }
  TKvXPathBaseTerm* Param(Integer AIndex) const { return FParams[static_cast<size_t>(AIndex)].get(); }

 protected:
  std::vector<std::unique_ptr<TKvXPathBaseTerm>> FParams;
};

// Makes a function object; the reader (when given) stands after the "(".
using TKvXPathFunctionClass = TKvXPathFunction* (*)(TKvXPathEquation* AEquation);

// A name registered twice keeps its first entry.
void RegisterXPathFunction(const String& AName, TKvXPathFunctionClass AFunctionClass);
// The registered function AName (exact case) with its arguments read;
// EKvDomSyntax for an unknown name.
std::unique_ptr<TKvXPathFunctionTerm> CreateFunctionTerm(const String& AName, TKvXPathEquation* AEquation,
                                                         TKvXPathTextReader* AReader);
void RegisterXPathCollation(const String& AURI, TKvXPathCollationClass ACollation);
// EKvDomSyntax for a URI not registered.
TKvXPathCollationClass FindXPathCollation(const String& AURI);
// The registered function names, in their order.
std::vector<String> RegisteredXPathFunctions();

// Called by the library's initialization and finalization.
void KvXPathInitialization();
void KvXPathFinalization();

}  // namespace Korvane
