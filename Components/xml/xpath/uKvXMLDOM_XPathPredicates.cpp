// Predicates of path steps: the parser, the equation tree and the terms.
#include <charconv>
#include <cmath>

#include "uKvTypes.h"
#include "uKvXPath.h"

namespace Korvane {

bool KvXPathSameText(TKvXPathCollationClass ACollation, StringView A, StringView B);

// A length equal to cKvXPathMaxText passes; one more character throws. TKvXPathListTerm::Value
// calls this after every element it appends, so a growing text stops early instead of being
// measured once at the end.
void KvXPathCheckTextLength(size_t ALength) {
  if (ALength > static_cast<size_t>(cKvXPathMaxText))
    throw EKvDomException(Format(_cKvXPathTextTooLong, {cKvXPathMaxText}));
}

// ---------------------------------------------------------------------------
// The tree: an operand (a term), and, or, not.

struct TKvXPathEquation::TNode {
  // Term is set for nkTerm alone; the other kinds use Left, and nkAnd and nkOr also Right. A
  // parenthesised group leaves no node of its own, the shape of the tree expresses it. Everything
  // is owned from the root downwards, so an exception in the middle of parsing releases the part
  // built so far.
  enum TKind : uint8_t { nkTerm,
                         nkAnd,
                         nkOr,
                         nkNot } Kind = nkTerm;
  std::unique_ptr<TKvXPathBaseTerm> Term;
  std::unique_ptr<TNode> Left, Right;  // Left alone for not
};

namespace {

bool IsDigit(Char c) { return c >= u'0' && c <= u'9'; }

// A character that continues a word: a keyword must not be followed by one.
bool IsWordChar(Char c) {
  // This is what keeps "order" from being read as "or" followed by "der", and "not-x" from being a
  // negation. Everything from 0x80 on counts as part of a word.
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDigit(c) || c == u'_' || c == u'-' ||
         c == u'.' || c == u':' || c >= 0x80;
}

// Characters that end a name token.
bool EndsName(Char c, bool AColonEnds) {
  // Slash, "@" and "*" are absent on purpose of the callers: ReadTerm takes a whole path such as
  // a/b/@c as one token.
  switch (c) {
    case u'=':
    case u'<':
    case u'>':
    case u'!':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u'"':
    case u' ':
    case u',':
      return true;
    case u':':
      return AColonEnds;
    default:
      return false;
  }
}

// The ampersand is here because a comparison may be written with an entity, as in "&lt;".
bool IsOperatorStart(Char c) { return c == u'!' || c == u'<' || c == u'=' || c == u'>' || c == u'&'; }

String TrimText(const String& AText) {
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return AText.substr(b, e - b);
}

// Reads the whole text as a number with "." as separator and an optional
// leading "-"; false when it is no number.
bool ReadNumber(StringView AText, bool& AIsInteger, Int64& AInteger, double& AFloat) {
  // The cap of 64 characters also bounds the copy made below. Empty text is no number.
  if (AText.empty() || AText.size() > 64) return false;
  {
    // A plain integer that cannot overflow, read without a copy.
    size_t i = AText[0] == u'-' ? 1 : 0;
    // Eighteen digits give at most 999999999999999999, which fits Int64, so the loop needs no
    // overflow check. A lone "-" has nothing after the sign and falls through to the slow way,
    // where it fails for lack of digits. So does anything with a dot, since the loop stops there.
    if (AText.size() > i && AText.size() - i <= 18) {
      Int64 v = 0;
      while (i < AText.size() && IsDigit(AText[i])) v = v * 10 + (AText[i++] - u'0');
      if (i == AText.size()) {
        AIsInteger = true;
        AInteger = AText[0] == u'-' ? -v : v;
        return true;
      }
    }
  }
  // The narrow copy is needed because std::from_chars works on char. Only digits, dots and a
  // leading minus get into it, which makes the cast lossless and keeps out forms from_chars would
  // accept, such as "1e5", "inf" or "nan".
  std::string LNarrow;
  LNarrow.reserve(AText.size());
  size_t LDots = 0, LDigits = 0;
  for (size_t i = 0; i < AText.size(); ++i) {
    Char c = AText[i];
    if (IsDigit(c))
      ++LDigits;
    else if (c == u'.')
      ++LDots;
    else if (!(c == u'-' && i == 0))
      return false;
    LNarrow += static_cast<char>(c);
  }
  // "." and "-" have no digit and "1.2.3" has two dots; all are refused, while ".5" and "5." pass.
  if (LDigits == 0 || LDots > 1) return false;
  const char* b = LNarrow.data();
  const char* e = b + LNarrow.size();
  // Reached with 19 or more digits. If the value does not fit Int64, from_chars reports an error
  // and the same text is read as a double below, so a long run of digits loses precision but is
  // still a number.
  if (LDots == 0) {
    auto [p, ec] = std::from_chars(b, e, AInteger);
    if (ec == std::errc() && p == e) {
      AIsInteger = true;
      return true;
    }
  }
  auto [p, ec] = std::from_chars(b, e, AFloat);
  if (ec != std::errc() || p != e) return false;
  AIsInteger = false;
  return true;
}

// Unknown stays Unknown when negated. For an element without the attribute a, both [@a = 1] and
// [not(@a = 1)] therefore drop it, because Filter keeps only True.
TKvXPathTruth Not(TKvXPathTruth A) {
  return A == TKvXPathTruth::Unknown ? A : A == TKvXPathTruth::True ? TKvXPathTruth::False
                                                                    : TKvXPathTruth::True;
}

// The truth of a value: missing values are unknown.
TKvXPathTruth TruthOf(const Variant& AValue) {
  // Missing is not the same as false: Null, unassigned and an empty array are Unknown, whereas an
  // empty text, 0 and NaN are False. Text is judged by its length alone, so "0" and "false" are
  // both True.
  if (AValue.IsNull() || AValue.IsEmpty()) return TKvXPathTruth::Unknown;
  if (AValue.IsArray()) return KvVarArrayCount(AValue) > 0 ? TKvXPathTruth::True : TKvXPathTruth::Unknown;
  bool r;
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkBoolean: r = AValue.AsBoolean(); break;
    case mtkInteger: r = AValue.AsInt64() != 0; break;
    case mtkFloat:
    case mtkDateTime: {
      double d = AValue.AsDouble();
      r = d != 0 && !std::isnan(d);
      break;
    }
    case mtkString: r = !AValue.AsString().empty(); break;
    default: r = !KvVarIsEmpty(AValue);
  }
  return r ? TKvXPathTruth::True : TKvXPathTruth::False;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvXPathEquation

TKvXPathEquation::TKvXPathEquation(TKvDOMSelectMatchOption AMatchOption, TKvXPathCollationClass ACollation)
    : FMatchOption(AMatchOption), FCollation(ACollation) {}

// Defined here and not in the class, because destroying the tree needs TNode as a complete type.
TKvXPathEquation::~TKvXPathEquation() = default;

// Carries the equation's settings into the nested path selections, so names inside a predicate are
// matched like the comparison texts. Only the ASCIICI collation class itself selects
// case-insensitive names; any other collation gives case-sensitive ones.
TKvDOMSelectOptions TKvXPathEquation::SelectOptions() const {
  TKvDOMSelectOptions r;
  r.Include(FCollation == TKvXPathCollationASCIICI::StaticClass() ? soCaseInsensitive : soCaseSensitive);
  r.Include(FMatchOption);
  return r;
}

void TKvXPathEquation::CountNode() {
  // Counts over the whole equation and is not lowered when a level is left, so it limits both the
  // size of the predicate and the recursion in parsing, evaluating and destroying the tree. [@a =
  // 1] uses three: one for the operand and one for each of its two terms.
  if (++FNodeCount > cKvXPathMaxDepth) throw EKvDomSyntax(Format(_cKvXPathTooDeep, {cKvXPathMaxDepth}));
}

// The message quotes FFilter, which is why Parse stores the text before anything can fail.
void TKvXPathEquation::RaiseInvalid() const { throw Exception(Format(_cKvXPathInvalidFilter, {FFilter})); }

namespace {

// A keyword at the reader: its first letter lower case, the rest in any
// case, and no word character after it.
bool AtKeyword(const TKvXPathTextReader& AReader, StringView AKeyword) {
  // Only looks ahead and never moves the reader; a caller that gets true must step over the
  // keyword itself.
  if (AReader.Cur() != AKeyword[0]) return false;
  for (size_t i = 1; i < AKeyword.size(); ++i) {
    Char c = AReader.Peek(i);
    if (c >= u'A' && c <= u'Z') c = static_cast<Char>(c + 32);
    if (c != AKeyword[i]) return false;
  }
  return !IsWordChar(AReader.Peek(AKeyword.size()));
}

}  // namespace

// The lowest level of precedence. Each further "or" puts the tree so far on the left, so a or b or
// c becomes ((a or b) or c), and a or b and c becomes a or (b and c) since ParseAnd takes the
// right side whole. Whatever is not "or" stays unread for the caller to judge.
std::unique_ptr<TKvXPathEquation::TNode> TKvXPathEquation::ParseOr(TKvXPathTextReader& AReader) {
  std::unique_ptr<TNode> r = ParseAnd(AReader);
  for (;;) {
    AReader.SkipSpaces();
    if (!AtKeyword(AReader, u"or")) return r;
    AReader.SetPos(AReader.Pos() + 2);
    auto LNode = std::make_unique<TNode>();
    LNode->Kind = TNode::nkOr;
    LNode->Left = std::move(r);
    LNode->Right = ParseAnd(AReader);
    r = std::move(LNode);
  }
}

// Same loop one level tighter, with ParseUnary for both sides. The joining node is not passed to
// CountNode; the operand it needs on its right already is.
std::unique_ptr<TKvXPathEquation::TNode> TKvXPathEquation::ParseAnd(TKvXPathTextReader& AReader) {
  std::unique_ptr<TNode> r = ParseUnary(AReader);
  for (;;) {
    AReader.SkipSpaces();
    if (!AtKeyword(AReader, u"and")) return r;
    AReader.SetPos(AReader.Pos() + 3);
    auto LNode = std::make_unique<TNode>();
    LNode->Kind = TNode::nkAnd;
    LNode->Left = std::move(r);
    LNode->Right = ParseUnary(AReader);
    r = std::move(LNode);
  }
}

std::unique_ptr<TKvXPathEquation::TNode> TKvXPathEquation::ParseUnary(TKvXPathTextReader& AReader) {
  AReader.SkipSpaces();
  if (AReader.Cur() == u'(') {
    // A group makes no node, so it is counted here; otherwise a long row of "(" would recurse
    // without limit.
    CountNode();
    AReader.Next();
    std::unique_ptr<TNode> r = ParseOr(AReader);
    AReader.SkipSpaces();
    // A group never closed stays open to the end of the predicate.
    if (AReader.Cur() == u')')
      AReader.Next();
    else if (!(AReader.Eof() || AReader.Cur() == u']'))
      RaiseInvalid();
    return r;
  }
  // The word alone does not decide: [not = 5] compares a path called not, while [not(@a)] and [not
  // @a] negate. The reader goes past the word to see what follows and is set back when it turns
  // out to be a path.
  if (AtKeyword(AReader, u"not")) {
    // "not" before an operator or the end is a path named not.
    size_t LStart = AReader.Pos();
    AReader.SetPos(LStart + 3);
    AReader.SkipSpaces();
    Char c = AReader.Cur();
    if (AReader.Eof() || IsOperatorStart(c) || c == u']' || c == u')' || c == u'/' || c == u'[' || c == u',') {
      AReader.SetPos(LStart);
      return ParseOperand(AReader);
    }
    CountNode();
    // With [not @a or @b] the operand is read by ParseOr, giving not(@a or @b). With [not(@a) or
    // @b] only the group is negated and the "or" is left to the caller, giving (not @a) or @b.
    auto r = std::make_unique<TNode>();
    r->Kind = TNode::nkNot;
    // not(...) negates its group; not without parentheses everything
    // joined to its operand at this level.
    r->Left = c == u'(' ? ParseUnary(AReader) : ParseOr(AReader);
    return r;
  }
  return ParseOperand(AReader);
}

std::unique_ptr<TKvXPathEquation::TNode> TKvXPathEquation::ParseOperand(TKvXPathTextReader& AReader) {
  AReader.SkipSpaces();
  Char c = AReader.Cur();
  // Catches an empty predicate, an empty group and a dangling operator: [], [()] and [@a and ] all
  // arrive here with nothing to read.
  if (AReader.Eof() || c == u']' || c == u')') RaiseInvalid();
  CountNode();
  auto r = std::make_unique<TNode>();
  // An operand starting with a digit is finished after its digits and never becomes the left side
  // of a comparison. In [2 = @n] the "=" remains unread and the caller rejects it.
  if (IsDigit(c)) {
    // A run of digits alone is a zero-based position.
    size_t LStart = AReader.Pos();
    while (IsDigit(AReader.Cur())) AReader.Next();
    bool LIsInteger = false;
    Int64 LIndex = 0;
    double LFloat = 0;
    // ReadNumber falls back to a float for digits beyond Int64, hence the test of LIsInteger: such
    // a position is an error and is not rounded.
    if (!ReadNumber(StringView(AReader.Text()).substr(LStart, AReader.Pos() - LStart), LIsInteger, LIndex, LFloat) ||
        !LIsInteger)
      throw EKvDomSyntax(_cKvXPathNumberOrString);
    r->Term = std::make_unique<TKvXPathChildNodeX>(this, LIndex);
    return r;
  }
  std::unique_ptr<TKvXPathBaseTerm> t1 = ReadTerm(AReader);
  AReader.SkipSpaces();
  // Without an operator a path asks for existence, so it is wrapped in TKvXPathHasNode: [@a] holds
  // even when a is empty. Any other term stays as it is and Evaluate takes the truth of its value,
  // so [""] does not hold.
  if (!IsOperatorStart(AReader.Cur())) {
    if (dynamic_cast<TKvXPathValueTerm*>(t1.get()))
      r->Term = std::make_unique<TKvXPathHasNode>(this, std::move(t1));
    else
      r->Term = std::move(t1);
    return r;
  }
  String LOperator;
  // The longer entities must come first. If "&lt;" were tried before "&lt;=", the "=" would be
  // left over, and ReadTerm would fail on it as an empty path.
  StringView LRest = AReader.Rest();
  for (StringView LEntity : {StringView(u"&lt;="), StringView(u"&gt;="), StringView(u"&lt;"), StringView(u"&gt;")})
    if (LRest.starts_with(LEntity)) {
      LOperator = String(LEntity);
      break;
    }
  if (!LOperator.empty()) {
    AReader.SetPos(AReader.Pos() + LOperator.size());
  } else {
    // Takes the whole run of operator characters, so "==" arrives as one unknown operator and is
    // refused below instead of leaving a stray "=". An ampersand that starts none of the four
    // entities leaves LOperator empty and also ends in an exception.
    while (AReader.Cur() == u'=' || AReader.Cur() == u'<' || AReader.Cur() == u'>' || AReader.Cur() == u'!') {
      LOperator += AReader.Cur();
      AReader.Next();
    }
  }
  AReader.SkipSpaces();
  std::unique_ptr<TKvXPathBaseTerm> t2 = ReadTerm(AReader);
  TKvXPathValueComparisonOperator LOp;
  if (LOperator == u"=")
    LOp = opEqual;
  else if (LOperator == u"!=" || LOperator == u"<>")
    LOp = opUnequal;
  else if (LOperator == u"<" || LOperator == u"&lt;")
    LOp = opSmaller;
  else if (LOperator == u">" || LOperator == u"&gt;")
    LOp = opGreater;
  else if (LOperator == u"<=" || LOperator == u"&lt;=")
    LOp = opSmallerEqual;
  else if (LOperator == u">=" || LOperator == u"&gt;=")
    LOp = opGreaterEqual;
  else
    throw EKvDomSyntax(Format(_cKvXPathInvalidOperator, {FFilter, LOperator}));
  r->Term = std::make_unique<TKvXPathValueComparison>(this, std::move(t1), std::move(t2), LOp);
  return r;
}

std::unique_ptr<TKvXPathBaseTerm> TKvXPathEquation::ReadTerm(TKvXPathTextReader& AReader) {
  AReader.SkipSpaces();
  // List terms call back into this method for their elements, so counting here limits nested lists
  // as well.
  CountNode();
  Char c = AReader.Cur();
  Char n = AReader.Peek();
  // A minus or a dot starts a number only with a digit behind it: "-5", ".5" and "-.5" are
  // constants, while "." alone is read as a path.
  if (IsDigit(c) || c == u'"' || (c == u'.' && IsDigit(n)) ||
      (c == u'-' && (IsDigit(n) || (n == u'.' && IsDigit(AReader.Peek(2))))))
    return std::make_unique<TKvXPathConstantTerm>(this, AReader);
  if (c == u'(') return std::make_unique<TKvXPathSequenceTerm>(this, AReader);
  if (c == u'[') return std::make_unique<TKvXPathArrayTerm>(this, AReader);

  // A name, perhaps with a prefix.
  size_t LStart = AReader.Pos();
  while (!AReader.Eof() && !EndsName(AReader.Cur(), true)) AReader.Next();
  // The first scan stops at a colon, the second lets colons pass. "a:b/c:d" is split into the
  // prefix a and the rest "b/c:d", and joined again below when it proves to be a path; the split
  // matters only for recognising functions.
  String LPrefix, LName = AReader.Text().substr(LStart, AReader.Pos() - LStart);
  bool LHasPrefix = false;
  if (AReader.Cur() == u':') {
    LHasPrefix = true;
    LPrefix = LName;
    AReader.Next();
    size_t LLocal = AReader.Pos();
    while (!AReader.Eof() && !EndsName(AReader.Cur(), false)) AReader.Next();
    LName = TrimText(AReader.Text().substr(LLocal, AReader.Pos() - LLocal));
  }
  AReader.SkipSpaces();
  // A call is a name without prefix or with "fn" directly before "(", spaces allowed between. The
  // parenthesis is consumed here, so both ParseParams and CreateFunctionTerm start at the first
  // argument.
  if (AReader.Cur() == u'(' && (!LHasPrefix || LPrefix == u"fn")) {
    AReader.Next();
    std::unique_ptr<TKvXPathFunctionTerm> r;
    if (LName == u"first")
      r = std::make_unique<TKvXPathFirstNode>(this);
    else if (LName == u"last")
      r = std::make_unique<TKvXPathLastNode>(this);
    else if (LName == u"position")
      r = std::make_unique<TKvXPathFnPositionTerm>(this);
    else if (LName == u"node")
      r = std::make_unique<TKvXPathFnNodeTerm>(this);
    // For these four the qualified call runs the base version of ParseParams, which skips the
    // arguments unread: last(5) builds the same term as last().
    if (r) {
      r->TKvXPathFunctionTerm::ParseParams(AReader);
      return r;
    }
    return CreateFunctionTerm(LName, this, &AReader);
  }
  String LPath = LHasPrefix ? LPrefix + u":" + LName : LName;
  if (AReader.Cur() == u'[') {
    // One predicate of the path's own, up to its balancing "]".
    size_t LFrom = AReader.Pos();
    // The predicate is kept as raw text in the path, and is parsed only when the path is selected.
    // For a[b[0]] the depth runs 1, 2, 1, 0 and the loop stops behind the last bracket. Brackets
    // inside quotes do not count, so a[@t = "]"] ends at the right place.
    Integer LDepth = 0;
    bool LInLiteral = false;
    while (!AReader.Eof()) {
      Char d = AReader.Cur();
      AReader.Next();
      if (LInLiteral) {
        if (d == u'"') LInLiteral = false;
      } else if (d == u'"') {
        LInLiteral = true;
      } else if (d == u'[') {
        ++LDepth;
      } else if (d == u']' && --LDepth == 0) {
        break;
      }
    }
    LPath += AReader.Text().substr(LFrom, AReader.Pos() - LFrom);
  }
  // Also reached when a term begins with a character that ends names, such as "," or "=", because
  // the scan then takes nothing. Throwing here keeps the loop in TKvXPathListTerm from standing
  // still on such a character.
  if (TrimText(LPath).empty()) throw EKvDomSyntax(_cKvXPathInvalidStatement);
  return std::make_unique<TKvXPathValueTerm>(this, LPath);
}

// Three-valued logic with short cuts. A False side settles "and" and a True side settles "or",
// even when the other side is Unknown; an Unknown left side is no reason to stop, so the right
// side is still evaluated. Unknown and False give False, Unknown and True give Unknown.
TKvXPathTruth TKvXPathEquation::Evaluate(const TNode* ANode, TKvDOMObjectList* ANodeList, Integer AIndex) {
  switch (ANode->Kind) {
    case TNode::nkTerm: return TruthOf(ANode->Term->Value(ANodeList, AIndex));
    case TNode::nkNot: return Not(Evaluate(ANode->Left.get(), ANodeList, AIndex));
    case TNode::nkAnd: {
      TKvXPathTruth a = Evaluate(ANode->Left.get(), ANodeList, AIndex);
      if (a == TKvXPathTruth::False) return a;
      TKvXPathTruth b = Evaluate(ANode->Right.get(), ANodeList, AIndex);
      if (b == TKvXPathTruth::False) return b;
      return a == TKvXPathTruth::True && b == TKvXPathTruth::True ? TKvXPathTruth::True : TKvXPathTruth::Unknown;
    }
    case TNode::nkOr: {
      TKvXPathTruth a = Evaluate(ANode->Left.get(), ANodeList, AIndex);
      if (a == TKvXPathTruth::True) return a;
      TKvXPathTruth b = Evaluate(ANode->Right.get(), ANodeList, AIndex);
      if (b == TKvXPathTruth::True) return b;
      return a == TKvXPathTruth::False && b == TKvXPathTruth::False ? TKvXPathTruth::False : TKvXPathTruth::Unknown;
    }
  }
  return TKvXPathTruth::Unknown;
}

std::unique_ptr<TKvXPathEquation> TKvXPathEquation::Parse(const String& AFilter, TKvDOMSelectMatchOption AMatchOption,
                                                          TKvXPathCollationClass ACollation) {
  auto r = std::make_unique<TKvXPathEquation>(AMatchOption, ACollation);
  r->FFilter = AFilter;
  // The filter must begin with its bracket, without spaces before it. At the other end the parser
  // is lenient: "[0" is read like "[0]", and anything behind the closing "]" is not looked at.
  if (AFilter.empty() || AFilter[0] != u'[') r->RaiseInvalid();
  TKvXPathTextReader LReader(r->FFilter);
  LReader.Next();
  r->FRoot = r->ParseOr(LReader);
  LReader.SkipSpaces();
  if (!(LReader.Eof() || LReader.Cur() == u']')) r->RaiseInvalid();
  return r;
}

// All nodes are evaluated against the unchanged list, since terms receive the list and an index
// and may depend on position or count. Removing nodes during the loop would shift the indexes of
// those still to come, so the survivors are collected apart and assigned at the end.
void TKvXPathEquation::Filter(TKvDOMObjectList* ANodeList) {
  TKvDOMObjectList LKept;
  for (Integer i = 0; i < ANodeList->Count(); ++i)
    if (Evaluate(FRoot.get(), ANodeList, i) == TKvXPathTruth::True) LKept.Add(ANodeList->Item(i));
  ANodeList->Assign(&LKept);
}

// The equation is parsed once for the whole list and dropped afterwards.
void TKvXPathEquation::FilterNodes(TKvDOMObjectList* ANodeList, const String& AFilter,
                                   TKvDOMSelectMatchOption AMatchOption, TKvXPathCollationClass ACollation) {
  Parse(AFilter, AMatchOption, ACollation)->Filter(ANodeList);
}

// ---------------------------------------------------------------------------
// Terms

TKvXPathConstantTerm::TKvXPathConstantTerm(TKvXPathEquation* AEquation, TKvXPathTextReader& AReader)
    : TKvXPathBaseTerm(AEquation) {
  // Only double quotes delimit a text and there is no escape, so a literal cannot contain one. A
  // literal that is never closed runs to the end of the filter.
  if (AReader.Cur() == u'"') {
    AReader.Next();
    size_t LStart = AReader.Pos();
    while (!AReader.Eof() && AReader.Cur() != u'"') AReader.Next();
    FValue = Variant(AReader.Text().substr(LStart, AReader.Pos() - LStart));
    AReader.Next();
    return;
  }
  size_t LStart = AReader.Pos();
  // The scan takes digits and dots freely and leaves the verdict to ReadNumber: "1.2.3" is
  // collected whole and then refused.
  if (AReader.Cur() == u'-') AReader.Next();
  while (IsDigit(AReader.Cur()) || AReader.Cur() == u'.') AReader.Next();
  bool LIsInteger = false;
  Int64 LInteger = 0;
  double LFloat = 0;
  if (!ReadNumber(StringView(AReader.Text()).substr(LStart, AReader.Pos() - LStart), LIsInteger, LInteger, LFloat))
    throw EKvDomSyntax(_cKvXPathNumberOrString);
  FValue = LIsInteger ? Variant(LInteger) : Variant(LFloat);
}

// Runs the path as a selection of its own, relative to the node at AIndex. The caller owns the
// returned list and has to free it.
TKvDOMNodeList* TKvXPathValueTerm::Nodes(TKvDOMObjectList* ANodeList, Integer AIndex) {
  auto* LNode = static_cast<TKvDOMNode*>(ANodeList->Item(AIndex));
  return LNode->CreateNodeList(FPath, FEquation->SelectOptions());
}

namespace {

// IsNamespace, with the lengths looked at before the names.
bool IsNamespaceAttribute(const TKvDOMNode* AAttr) {
  const String& LPrefix = AAttr->Prefix();
  if (LPrefix.empty() ? AAttr->LocalName().size() != 5 : LPrefix.size() != 5) return false;
  return static_cast<const TKvDOMAttribute*>(AAttr)->IsNamespace();
}

Variant NodeValue(TKvDOMNode* ANode) {
  if (ANode->NodeType() == ntAttribute && IsNamespaceAttribute(ANode)) return Variant::Null();
  return Variant(ANode->GetNodeValue());
}

// A simple "@name" path: answered without a nested selection.
bool IsSimpleAttributePath(const String& APath) {
  if (APath.size() < 2 || APath[0] != u'@') return false;
  for (size_t i = 1; i < APath.size(); ++i) {
    Char c = APath[i];
    if (!(IsWordChar(c) && c != u':' && c != u'.') || c == u'*') return false;
  }
  return true;
}

}  // namespace

// The path is examined once here, because FindAttributes consults the result for every node
// filtered. FAttributeName is the path without its "@".
TKvXPathValueTerm::TKvXPathValueTerm(TKvXPathEquation* AEquation, const String& APath)
    : TKvXPathBaseTerm(AEquation), FPath(APath), FSimpleAttribute(IsSimpleAttributePath(APath)) {
  if (FSimpleAttribute) FAttributeName = APath.substr(1);
}

// Returns -1 when this shortcut does not apply, and AFirst is then left unset, so the result must
// be checked before AFirst is read. Otherwise it is the number of matches: 0 with AFirst null, 1
// with AMore still empty, and from 2 on AMore holds all of them, the first included. Without AMore
// the search ends at the second match, so 2 then means "more than one".
Integer TKvXPathValueTerm::FindAttributes(TKvDOMNode* AContext, TKvDOMNode*& AFirst,
                                          std::vector<TKvDOMNode*>* AMore) const {
  if (!FSimpleAttribute || AContext->NodeType() != ntElement) return -1;
  // Attributes without prefix (any prefix under soLocalName); namespace
  // declarations only count under soLocalName, and give Null.
  bool LLocal = FEquation->MatchOption() == soLocalName;
  TKvXPathCollationClass LCollation = FEquation->Collation();
  AFirst = nullptr;
  Integer r = 0;
  for (TKvDOMNode* LAttr : AContext->Children()) {
    if (LAttr->NodeType() != ntAttribute) continue;
    if (!LLocal && (!LAttr->Prefix().empty() || IsNamespaceAttribute(LAttr))) continue;
    if (!KvXPathSameText(LCollation, FAttributeName, LAttr->LocalName())) continue;
    ++r;
    if (!AFirst) {
      AFirst = LAttr;
    } else {
      // One match is the common case: the list only for more.
      if (!AMore) return r;
      if (AMore->empty()) AMore->push_back(AFirst);
      AMore->push_back(LAttr);
    }
  }
  return r;
}

// The shape of the result depends on the number of matches: Null for none, the plain value for
// one, and an array for several, with bounds 0 to 2 for three matches.
// TKvXPathValueComparison::Value relies on this to tell single values from lists.
Variant TKvXPathValueTerm::Value(TKvDOMObjectList* ANodeList, Integer AIndex) {
  auto* LContext = static_cast<TKvDOMNode*>(ANodeList->Item(AIndex));
  TKvDOMNode* LFirst;
  std::vector<TKvDOMNode*> LFound;
  if (FindAttributes(LContext, LFirst, &LFound) >= 0) {
    if (!LFirst) return Variant::Null();
    if (LFound.empty()) return NodeValue(LFirst);
    Variant r = VarArrayCreate({0, static_cast<Integer>(LFound.size()) - 1}, varVariant);
    for (size_t i = 0; i < LFound.size(); ++i) r.SetElement({static_cast<Integer>(i)}, NodeValue(LFound[i]));
    return r;
  }
  // General way, for longer paths and for contexts that are not elements. The list is freed by
  // hand, so reading the values is guarded and an exception is passed on only after the list is
  // gone.
  TKvDOMNodeList* LNodes = Nodes(ANodeList, AIndex);
  Variant r;
  try {
    if (LNodes->Count() == 0)
      r = Variant::Null();
    else if (LNodes->Count() == 1)
      r = NodeValue(LNodes->GetItem(0));
    else {
      r = VarArrayCreate({0, LNodes->Count() - 1}, varVariant);
      for (Integer i = 0; i < LNodes->Count(); ++i) r.SetElement({i}, NodeValue(LNodes->GetItem(i)));
    }
  } catch (...) {
    LNodes->Free();
    throw;
  }
  LNodes->Free();
  return r;
}

Variant TKvXPathHasNode::Value(TKvDOMObjectList* ANodeList, Integer AIndex) {
  if (auto* LPath = dynamic_cast<TKvXPathValueTerm*>(FPath.get())) {
    // Namespace declarations are found, although their value is Null.
    if (!IsSimpleAttributePath(LPath->Path())) {
      TKvDOMNodeList* LNodes = LPath->Nodes(ANodeList, AIndex);
      bool r = LNodes->Count() > 0;
      LNodes->Free();
      return Variant(r);
    }
    // The value comes first because it can be found without a nested selection. Only Null is
    // ambiguous, as it stands for no attribute as well as for a namespace declaration, and the
    // selection below settles which it was.
    Variant v = LPath->Value(ANodeList, AIndex);
    if (!v.IsNull()) return Variant(true);
    TKvDOMNodeList* LNodes = LPath->Nodes(ANodeList, AIndex);
    bool r = LNodes->Count() > 0;
    LNodes->Free();
    return Variant(r);
  }
  return Variant(!KvVarIsEmpty(FPath->Value(ANodeList, AIndex)));
}

namespace {

enum TNumberKind : uint8_t { nkInteger,
                             nkFloat,
                             nkNaN };

// A text as a number, spaces around it aside.
TNumberKind ClassifyText(StringView AText, Int64& AInteger, double& AFloat) {
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  bool LIsInteger = false;
  if (!ReadNumber(AText.substr(b, e - b), LIsInteger, AInteger, AFloat)) return nkNaN;
  return LIsInteger ? nkInteger : nkFloat;
}

// Everything that is not already numeric or Boolean goes through its text, so the text " 12 "
// becomes the integer 12.
TNumberKind Classify(const Variant& AValue, Int64& AInteger, double& AFloat) {
  switch (TKvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger: AInteger = AValue.AsInt64(); return nkInteger;
    case mtkFloat:
    case mtkDateTime: AFloat = AValue.AsDouble(); return nkFloat;
    case mtkBoolean: AInteger = AValue.AsBoolean() ? 1 : 0; return nkInteger;
    default: break;
  }
  return ClassifyText(KvVarToStr(AValue), AInteger, AFloat);
}

// Serves two purposes: comparing two values, and turning the result of a collation's Compare into
// a truth by holding it against 0. With a result of -1, opSmaller asks whether -1 < 0 and is true.
template <class T>
bool Holds(T a, T b, TKvXPathValueComparisonOperator AOperator) {
  switch (AOperator) {
    case opEqual: return a == b;
    case opUnequal: return a != b;
    case opSmaller: return a < b;
    case opSmallerEqual: return a <= b;
    case opGreater: return a > b;
    case opGreaterEqual: return a >= b;
  }
  return false;
}

}  // namespace

Variant TKvXPathValueComparison::CompareValues(const Variant& A, const Variant& B,
                                               TKvXPathValueComparisonOperator AOperator,
                                               TKvXPathCollationClass ACollation) {
  // The order of these cases is the rule of the comparison. A missing side gives Null, which
  // Evaluate sees as Unknown, even for "!=". Two texts are compared as texts and never as numbers;
  // a number on one side makes the other be read as a number, so the text "5.0" equals the integer
  // 5.
  if (A.IsNull() || B.IsNull() || A.IsEmpty() || B.IsEmpty()) return Variant::Null();
  TKvMainTypeKind ka = TKvTypes::VarMainTypeKind(A), kb = TKvTypes::VarMainTypeKind(B);
  if (ka == mtkString && kb == mtkString) {
    const String sa = A.AsString(), sb = B.AsString();
    if (AOperator == opEqual) return Variant(KvXPathSameText(ACollation, sa, sb));
    if (AOperator == opUnequal) return Variant(!KvXPathSameText(ACollation, sa, sb));
    return Variant(Holds<Integer>(ACollation->Compare(sa, sb), 0, AOperator));
  }
  if (ka == mtkBoolean || kb == mtkBoolean) {
    // A Boolean against anything else compares the other's truth.
    bool a = TruthOf(A) == TKvXPathTruth::True, b = TruthOf(B) == TKvXPathTruth::True;
    // The truth is that of TruthOf, so a Boolean true equals any text that is not empty, "false"
    // included. In an ordering, false comes before true.
    return Variant(Holds<int>(a, b, AOperator));
  }
  Int64 ia = 0, ib = 0;
  double fa = 0, fb = 0;
  TNumberKind na = Classify(A, ia, fa), nb = Classify(B, ib, fb);
  // A text that is no number is not a number: only "!=" holds.
  if (na == nkNaN || nb == nkNaN) return Variant(AOperator == opUnequal);
  // Two integers stay Int64. As doubles, 9007199254740993 and 9007199254740992 would become equal;
  // mixed pairs do go through double and accept that.
  if (na == nkInteger && nb == nkInteger) return Variant(Holds<Int64>(ia, ib, AOperator));
  if (na == nkInteger) fa = static_cast<double>(ia);
  if (nb == nkInteger) fb = static_cast<double>(ib);
  return Variant(Holds<double>(fa, fb, AOperator));
}

// Recognises "@name op literal" in either order and stores the literal already unpacked, so that
// filtering many nodes needs no Variant for it. Both operands must be in place before this runs.
// FAttribute only points at a term owned by FValue1 or FValue2.
void TKvXPathValueComparison::PrepareAttributeLiteral() {
  auto* LAttribute = dynamic_cast<TKvXPathValueTerm*>(FValue1.get());
  auto* LLiteral = dynamic_cast<TKvXPathConstantTerm*>(FValue2.get());
  FAttributeFirst = LAttribute != nullptr;
  if (!LAttribute) {
    LAttribute = dynamic_cast<TKvXPathValueTerm*>(FValue2.get());
    LLiteral = dynamic_cast<TKvXPathConstantTerm*>(FValue1.get());
  }
  if (!LAttribute || !LLiteral || !IsSimpleAttributePath(LAttribute->Path())) return;
  // A constant does not depend on a node, hence the null list.
  const Variant LValue = LLiteral->Value(nullptr, 0);
  switch (TKvTypes::VarMainTypeKind(LValue)) {
    case mtkString:
      FLiteralKind = lkText;
      FLiteralText = LValue.AsString();
      break;
    case mtkInteger:
      FLiteralKind = lkInteger;
      FLiteralInteger = LValue.AsInt64();
      break;
    case mtkFloat:
      FLiteralKind = lkFloat;
      FLiteralFloat = LValue.AsDouble();
      break;
    default: return;
  }
  // Set last, after the literal is accepted. A null FAttribute means the shortcut is off, and the
  // other literal fields count only when it is set.
  FAttribute = LAttribute;
}

// Must agree with CompareValues for a text against the literal; a change to the rules belongs in
// both. An unassigned result means "not answered here" and sends Value to the general way, while
// Null is a real answer: the attribute is missing. The two must not be mixed up.
Variant TKvXPathValueComparison::CompareAttributeLiteral(TKvDOMNode* AContext) const {
  TKvDOMNode* LFound;
  const Integer LCount = FAttribute ? FAttribute->FindAttributes(AContext, LFound, nullptr) : -1;
  // Several compare existentially, the general way.
  if (LCount < 0 || LCount > 1) return Variant();
  if (LCount == 0 || IsNamespaceAttribute(LFound)) return Variant::Null();
  // The stored text is the value unless it holds a reference.
  const StringView LStored = static_cast<TKvDOMAttribute*>(LFound)->StoredValue();
  // Declared outside the block because LText is only a view and goes on pointing into it after a
  // reference was decoded.
  String LDecoded;
  StringView LText(LStored);
  if (LStored.find(u'&') != StringView::npos) {
    LDecoded = LFound->GetNodeValue();
    LText = LDecoded;
  }
  TKvXPathCollationClass LCollation = FEquation->Collation();
  if (FLiteralKind == lkText) {
    if (FOperator == opEqual || FOperator == opUnequal)
      return Variant(KvXPathSameText(LCollation, LText, FLiteralText) == (FOperator == opEqual));
    // The operands keep their written order: "b" < @a is not @a < "b". FAttributeFirst decides the
    // same for the numbers below.
    String LOwn(LText);
    Integer LOrder = FAttributeFirst ? LCollation->Compare(LOwn, FLiteralText) : LCollation->Compare(FLiteralText, LOwn);
    return Variant(Holds<Integer>(LOrder, 0, FOperator));
  }
  // The literal's type decides how the attribute is read. A stored " 07 " equals the number 7
  // after trimming and conversion, but against the literal "7" it is compared as text.
  Int64 LInteger = 0;
  double LFloat = 0;
  TNumberKind LKind = ClassifyText(LText, LInteger, LFloat);
  if (LKind == nkNaN) return Variant(FOperator == opUnequal);
  if (LKind == nkInteger && FLiteralKind == lkInteger)
    return Variant(FAttributeFirst ? Holds<Int64>(LInteger, FLiteralInteger, FOperator)
                                   : Holds<Int64>(FLiteralInteger, LInteger, FOperator));
  if (LKind == nkInteger) LFloat = static_cast<double>(LInteger);
  double LOther = FLiteralKind == lkInteger ? static_cast<double>(FLiteralInteger) : FLiteralFloat;
  return Variant(FAttributeFirst ? Holds<double>(LFloat, LOther, FOperator) : Holds<double>(LOther, LFloat, FOperator));
}

Variant TKvXPathValueComparison::Value(TKvDOMObjectList* ANodeList, Integer AIndex) {
  if (FAttribute) {
    Variant r = CompareAttributeLiteral(static_cast<TKvDOMNode*>(ANodeList->Item(AIndex)));
    if (!r.IsEmpty()) return r;
  }
  Variant A = FValue1->Value(ANodeList, AIndex);
  Variant B = FValue2->Value(ANodeList, AIndex);
  TKvXPathCollationClass LCollation = FEquation->Collation();
  if (!A.IsArray() && !B.IsArray()) return CompareValues(A, B, FOperator, LCollation);
  // Makes a list of either side, a single value becoming a list of one, so that one pair of loops
  // covers every mix.
  auto LItems = [](const Variant& V) {
    std::vector<Variant> r;
    if (!V.IsArray()) {
      r.push_back(V);
      return r;
    }
    for (Integer i = V.ArrayLowBound(1); i <= V.ArrayHighBound(1); ++i) r.push_back(V.GetElement({i}));
    return r;
  };
  std::vector<Variant> LA = LItems(A), LB = LItems(B);
  Variant r(false);
  // It is enough that one pair holds. With the values 1 and 3 against 3, "=" is true through the
  // second and "!=" through the first, so both can hold at once and "!=" is not the negation of
  // "=".
  for (const Variant& a : LA)
    for (const Variant& b : LB) {
      r = CompareValues(a, b, FOperator, LCollation);
      // CompareValues may return Null for a pair, so the type is checked before the Boolean is
      // read.
      if (r.VarType() == varBoolean && r.AsBoolean()) return r;
    }
  return r;
}

// Starts on the opening bracket and ends behind AClose or at the end of the text. An empty list
// and a comma before the closing bracket are accepted; two commas in a row fail in ReadTerm as an
// empty path. Elements are single terms, so "and", "or" and comparisons have no place inside.
TKvXPathListTerm::TKvXPathListTerm(TKvXPathEquation* AEquation, TKvXPathTextReader& AReader, Char AClose)
    : TKvXPathBaseTerm(AEquation) {
  AReader.Next();
  AReader.SkipSpaces();
  while (!AReader.Eof() && AReader.Cur() != AClose) {
    FList.push_back(AEquation->ReadTerm(AReader));
    AReader.SkipSpaces();
    if (AReader.Cur() == u',')
      AReader.Next();
    else if (!AReader.Eof() && AReader.Cur() != AClose)
      throw EKvDomSyntax(_cKvXPathInvalidStatement);
    AReader.SkipSpaces();
  }
  AReader.Next();
}

// The value is one joined text and not an array: the elements 1 and 2 give "1, 2". A comparison
// therefore treats the list as a single value and does not try its elements one by one.
Variant TKvXPathListTerm::Value(TKvDOMObjectList* ANodeList, Integer AIndex) {
  String r;
  for (size_t i = 0; i < FList.size(); ++i) {
    if (i > 0) r += u", ";
    r += KvVarToStr(FList[i]->Value(ANodeList, AIndex));
    KvXPathCheckTextLength(r.size());
  }
  return Variant(r);
}

void TKvXPathFunctionTerm::ParseParams(TKvXPathTextReader& AReader) {
  // Skips the arguments up to the balancing ")".
  Integer LDepth = 1;
  // The depth starts at 1 because the caller has already consumed the opening "(". Parentheses
  // within quotes are ignored, so the arguments f(")")) end at the last one, with depths 2, 1, 0.
  // Without a closing one the reader stops at the end of the text.
  bool LInLiteral = false;
  while (!AReader.Eof()) {
    Char c = AReader.Cur();
    AReader.Next();
    if (LInLiteral) {
      if (c == u'"') LInLiteral = false;
    } else if (c == u'"') {
      LInLiteral = true;
    } else if (c == u'(') {
      ++LDepth;
    } else if (c == u')' && --LDepth == 0) {
      return;
    }
  }
}

}  // namespace Korvane
