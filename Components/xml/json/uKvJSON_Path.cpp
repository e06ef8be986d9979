// JSONPath: the step interpreter and the filter expressions.
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "uKvJSON.h"
#include "uKvSysUtils.h"
#include "uKvTypes.h"

namespace Korvane {

namespace {

// Evaluates JSONPath expressions against a tree of JSON nodes and collects the nodes they select.
// The selectors lead to _CreateNodeList, which splits a path into alternatives; _SelectNodes then
// cuts off one step at a time, gathers the candidates for it and recurses with the rest of the
// path. A filter step is parsed into a tree of TKvBoolExpression nodes, which is evaluated for
// each child value of the current node. Filter operands that start with $ or @ go back through
// SelectSingleNode, so the two halves call each other. Errors travel as exceptions, and the owning
// pointers release partial lists and trees on the way out.
inline constexpr char16_t _cKvJSONInvalidPath[] = u"The specified path is not a valid JSON path.";
inline constexpr char16_t _cKvJSONInvalidPathNoNodes[] = u"The specified path returned no nodes!";
inline constexpr char16_t _cKvJSONInvalidCharInPath1[] =
    u"The specified path is not a valid JSON path. Character '%s' was expected, however '%s' was found.";
inline constexpr char16_t _cKvJSONInvalidCharInPath2[] =
    u"The specified path is not a valid JSON path. A character ('%s') was detected on an invalid position.";
inline constexpr char16_t _cKvJSONScriptExprTooComplex[] =
    u"The specified script expression is too complex or not valid!";

// Lets std::unique_ptr hold objects that are made with Create and ended with Free, so that a raise
// halfway does not leak them.
struct TObjFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

// The [[noreturn]] matters to callers: in _CreateNodeList, LStart has no value on the branch that
// ends here.
[[noreturn]] void RaiseInvalidPath() { throw EKvJSONException(String(_cKvJSONInvalidPath), 13); }
// An empty AFound means that the text ended where AExpected should have stood.
[[noreturn]] void RaiseExpected(const String& AExpected, const String& AFound) {
  throw EKvJSONException(_cKvJSONInvalidCharInPath1, {AExpected, AFound}, 14);
}
[[noreturn]] void RaiseTooComplex() { throw EKvJSONException(String(_cKvJSONScriptExprTooComplex), 17); }

bool IsSpace(Char C) { return C == u' '; }

// Cuts control characters such as tabs as well as blanks, because everything up to u' ' counts.
// IsSpace, which the filter parser uses between tokens, passes over blanks only.
String Trimmed(const String& S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  return S.substr(b, e - b);
}

// Only A to Z change, by the fixed distance of 32. Other letters keep their case, so Ä and ä stay
// different in every case-insensitive comparison built on this.
Char LowerASCII(Char C) { return C >= u'A' && C <= u'Z' ? static_cast<Char>(C + 32) : C; }

bool SameNameCI(const String& A, const String& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerASCII(A[i]) != LowerASCII(B[i])) return false;
  return true;
}

bool SameName(const String& A, const String& B, bool ACaseInsensitive) {
  return ACaseInsensitive ? SameNameCI(A, B) : A == B;
}

// The position of ASub in S with letters A to Z compared without case.
size_t FindCI(const String& S, const String& ASub) {
  if (ASub.size() > S.size()) return String::npos;
  for (size_t i = 0; i + ASub.size() <= S.size(); ++i) {
    size_t k = 0;
    while (k < ASub.size() && LowerASCII(S[i + k]) == LowerASCII(ASub[k])) ++k;
    if (k == ASub.size()) return i;
  }
  return String::npos;
}

bool IsInt64(const String& S, Int64& AValue) { return !S.empty() && TryStrToInt64(S, AValue); }

// The node's kind without a cast per test.
bool IsObject(TKvJSONBase* N) { return N->JSONType() == jsObject && dynamic_cast<TKvJSONObject*>(N); }
bool IsArray(TKvJSONBase* N) { return N->JSONType() == jsArray && dynamic_cast<TKvJSONArray*>(N); }

// Objects give the values of their members, arrays their elements.
void ChildValues(TKvJSONBase* ANode, bool AIsObject, TKvJSONNodeList& AList) {
  for (TKvJSONBase* c : ANode->Objects()) {
    TKvJSONBase* v = AIsObject ? c->GetValueObj() : c;
    // A member without a value object is left out, so a position in AList need not match the
    // position in Objects().
    if (v) AList.Add(v);
  }
}

// Splits the inside of a bracket step at commas outside single quotes.
std::vector<String> SplitItems(const String& AText) {
  std::vector<String> r;
  String cur;
  bool LQuoted = false;
  for (Char c : AText) {
    // The quotes stay in the item, since _SelectNodes later tells a quoted name from an index or a
    // wildcard by them. The text 'a,b',c gives the two items 'a,b' and c.
    if (c == u'\'') LQuoted = !LQuoted;
    if (c == u',' && !LQuoted) {
      r.push_back(Trimmed(cur));
      cur.clear();
    } else
      cur += c;
  }
  r.push_back(Trimmed(cur));
  // An empty last item is dropped: [] gives no items and so selects nothing by itself, and [1,2,]
  // gives two.
  if (r.back().empty()) r.pop_back();
  return r;
}

// Slices as RFC 9535 takes them; a step of 0 means 1.
void SelectSlice(TKvJSONBase* ANode, const String& AItem, TKvJSONNodeList& ACandidates) {
  if (!IsArray(ANode)) return;
  const Int64 n = static_cast<Int64>(ANode->Objects().size());
  String parts[3];
  size_t k = 0;
  for (Char c : AItem) {
    if (c == u':') {
      // Text after a third colon is ignored; the check also keeps k inside parts.
      if (++k >= 3) break;
    } else
      parts[k] += c;
  }
  auto Part = [&](size_t i, bool& AGiven) {
    String t = Trimmed(parts[i]);
    // Given and absent are kept apart because the default bounds depend on the direction of the
    // step, so no single number could stand for a missing part.
    AGiven = !t.empty();
    Int64 v = 0;
    if (AGiven && !TryStrToInt64(t, v)) v = 0;
    return v;
  };
  bool gStart, gStop, gStep;
  Int64 start = Part(0, gStart), stop = Part(1, gStop), step = Part(2, gStep);
  if (step == 0) step = 1;
  // Beyond the length a step takes one element; no overflow below.
  step = std::clamp<Int64>(step, -n - 1, n + 1);
  // Normalised and clamped in 64 bits: huge values cannot overflow.
  auto Norm = [&](Int64 i) { return i >= 0 ? i : n + std::max<Int64>(i, -n - 1); };
  // Going forward, the range is lower inclusive to upper exclusive. With 5 elements, [-3:] has
  // Norm(-3) = 2 and selects 2, 3 and 4, while [::2] selects 0, 2 and 4.
  if (step > 0) {
    Int64 lower = gStart ? std::clamp<Int64>(Norm(start), 0, n) : 0;
    Int64 upper = gStop ? std::clamp<Int64>(Norm(stop), 0, n) : n;
    for (Int64 i = lower; i < upper; i += step) {
      ACandidates.Add(ANode->Objects()[static_cast<size_t>(i)]);
      if (step > upper - i) break;
    }
  } else {
    // Going backward, upper is inclusive and lower exclusive, so -1 is needed as the bound that
    // still lets element 0 in. With 5 elements, [::-1] runs from 4 down to 0.
    Int64 upper = gStart ? std::clamp<Int64>(Norm(start), -1, n - 1) : n - 1;
    Int64 lower = gStop ? std::clamp<Int64>(Norm(stop), -1, n - 1) : -1;
    for (Int64 i = upper; lower < i; i += step) {
      ACandidates.Add(ANode->Objects()[static_cast<size_t>(i)]);
      if (-step > i - lower) break;
    }
  }
}

void ApplyFilter(TKvJSONBase* ANode, const String& AItem, TKvJDOCSelectOptions AOptions,
                 TKvJSONNodeList& ACandidates) {
  const bool LObject = IsObject(ANode);
  if (!LObject && !IsArray(ANode)) return;
  // Parsed before any child is looked at, so a malformed filter raises even on an empty array or
  // object. The tree is built anew for each node that the step reaches.
  std::unique_ptr<TKvBoolExpression, TObjFree> e(
      TKvBoolExpression::Parse(AItem, AOptions.Contains(jsoCaseInsensitive)));
  // A separate list, because Evaluate takes the list and a position in it; ACandidates may already
  // hold nodes from earlier items of the same step.
  TKvJSONNodeList LList;
  ChildValues(ANode, LObject, LList);
  // Kept nodes already listed by an earlier item are not listed again.
  std::unordered_set<TKvJSONBase*> LListed;
  for (Integer i = 0; i < ACandidates.Count(); ++i) LListed.insert(ACandidates.GetItem(i));
  for (Integer i = 0; i < LList.Count(); ++i)
    if (e->Evaluate(&LList, i) && LListed.insert(LList.GetItem(i)).second) ACandidates.Add(LList.GetItem(i));
}

// (@.length-1) and the like: an integer, or the element count plus one.
String ScriptValue(TKvJSONBase* ANode, const String& AItem) {
  String t = AItem.size() >= 2 ? AItem.substr(1, AItem.size() - 2) : String();
  Int64 v = 0;
  size_t p = FindCI(t, u"@.length");
  if (p != String::npos) {
    String LRest = Trimmed(t.substr(0, p) + t.substr(p + 8));
    // The rest must be an integer, so a bare (@.length) raises too: its rest is empty, which
    // IsInt64 refuses.
    if (!IsInt64(LRest, v)) RaiseTooComplex();
    // Only arrays add their count. On an object the plain offset remains, and an index selects
    // nothing there.
    if (IsArray(ANode)) v += static_cast<Int64>(ANode->Objects().size());
  } else if (!IsInt64(Trimmed(t), v))
    RaiseTooComplex();
  return IntToStr(v);
}

bool IsIndexText(const String& S) {
  if (S.empty()) return false;
  for (Char c : S)
    if ((c < u'0' || c > u'9') && c != u'-') return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Selection

TKvJSONArray* TKvJSONBase::CreateNodeList(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) {
  // Held by an owning pointer until release(), because the jsoRaise check below can still throw.
  std::unique_ptr<TKvJSONArray, TObjFree> r(_CreateNodeList(APath, false, AOptions));
  if (AOptions.Contains(jsoRaise) && r->Count() == 0)
    throw EKvJSONException(String(_cKvJSONInvalidPathNoNodes), 11);
  return r.release();
}

TKvJSONArray* TKvJSONBase::CreateNodeList(const KvJSONString& APath, bool ARaiseErrorIfNothingReturned) {
  return CreateNodeList(APath, ARaiseErrorIfNothingReturned ? TKvJDOCSelectOptions{jsoRaise} : TKvJDOCSelectOptions{});
}

TKvJSONBase* TKvJSONBase::SelectSingleNode(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) {
  // The list is freed when this returns, while its first node goes to the caller. This relies on
  // the list not owning the nodes that AddNode put into it. The whole path is evaluated even
  // though one node is used, and with jsoRaise an empty result throws instead of giving nullptr.
  std::unique_ptr<TKvJSONArray, TObjFree> r(CreateNodeList(APath, AOptions));
  return r->Count() > 0 ? r->Objects()[0] : nullptr;
}

TKvJSONBase* TKvJSONBase::SelectSingleNode(const KvJSONString& APath, bool ARaiseErrorIfNothingReturned) {
  return SelectSingleNode(APath,
                          ARaiseErrorIfNothingReturned ? TKvJDOCSelectOptions{jsoRaise} : TKvJDOCSelectOptions{});
}

TIntf<IKvJSONArray> TKvJSONBase::SelectIntf(const KvJSONString& APath, TKvJDOCSelectOptions AOptions) {
  return TIntf<IKvJSONArray>(CreateNodeList(APath, AOptions));
}

// Runs the alternatives from left to right and appends their nodes to one list, so the result
// follows the order of the alternatives before that of the document. With AFirstOnly it stops
// after the first alternative that leaves the list non-empty.
TKvJSONArray* TKvJSONBase::_CreateNodeList(const KvJSONString& APath, bool AFirstOnly,
                                           TKvJDOCSelectOptions AOptions) {
  std::unique_ptr<TKvJSONArray, TObjFree> r(TKvJSONArray::Create(nullptr));
  std::vector<String> LAlternatives;
  for (size_t b = 0;;) {
    // The separator needs a blank on both sides of a single bar. The filter operator || does not
    // match it, even when written with blanks around it.
    size_t p = APath.find(u" | ", b);
    LAlternatives.push_back(APath.substr(b, p == String::npos ? String::npos : p - b));
    if (p == String::npos) break;
    b = p + 3;
  }
  for (const String& a : LAlternatives) {
    String LAlt = Trimmed(a);
    // An empty path ends here as well, since the split yields at least one alternative.
    if (LAlt.empty()) RaiseInvalidPath();
    TKvJSONBase* LStart;
    if (LAlt[0] == u'$') {
      // A node directly owned by the document is the root value itself, so the lookup through
      // GetDocument is needed only for other nodes, including the document.
      if (FOwner && FOwner->FNodeKind == TNodeKind::Document)
        LStart = this;
      else
        LStart = GetDocument()->GetRootValue();
    } else if (LAlt[0] == u'@')
      LStart = FNodeKind == TNodeKind::Document ? static_cast<TKvJSONDocument*>(this)->GetRootValue() : this;
    else
      RaiseInvalidPath();
    // An empty document has nothing to select.
    if (LStart) _SelectNodes(LStart, r.get(), LAlt.substr(1), false, AOptions);
    if (AFirstOnly && r->Count() > 0) break;
  }
  return r.release();
}

// Handles the first step of APath on ANode and recurses for the remainder. APath holds what is
// still to be matched, without the leading $ or @; when it is empty, ANode itself is a result.
// ADescent says that the step also applies to everything below ANode.
void TKvJSONBase::_SelectNodes(TKvJSONBase* ANode, TKvJSONArray* AResult, const KvJSONString& APath, bool ADescent,
                               TKvJDOCSelectOptions AOptions) {
  if (ANode->FNodeKind == TNodeKind::Member)
    if (TKvJSONBase* v = ANode->GetValueObj()) _SelectNodes(v, AResult, APath, ADescent, AOptions);
  if (APath.empty()) {
    AResult->AddNode(ANode);
    return;
  }
  const bool LObject = IsObject(ANode);
  // A scalar has no children, so a path that continues past it selects nothing there and raises no
  // error.
  if (!LObject && !IsArray(ANode)) return;
  if (APath[0] == u'$' || APath[0] == u'@')
    throw EKvJSONException(_cKvJSONInvalidCharInPath2, {String(1, APath[0])}, 15);

  // The step.
  size_t i = 0;
  const size_t n = APath.size();
  bool LBracket = false;
  if (APath[0] == u'.') {
    i = 1;
    if (i < n && APath[i] == u'.') {
      ADescent = true;
      ++i;
    }
    LBracket = i < n && APath[i] == u'[';
  } else if (APath[0] == u'[')
    LBracket = true;
  else
    RaiseExpected(u". or [", String(1, APath[0]));
  const size_t LStepStart = i;
  if (LBracket) {
    ++i;
    // Searches for the bracket that closes the step. In [?(@.a[0]==1)] the inner [0] is jumped
    // over as a whole; otherwise its ] would end the step in the middle of the filter.
    while (i < n && APath[i] != u']') {
      // One level of nested brackets, as in a filter that indexes an array.
      if (APath[i] == u'[') {
        size_t c = APath.find(u']', i + 1);
        if (c == String::npos) break;
        i = c;
      }
      ++i;
    }
    if (i >= n) RaiseExpected(u"]", String());
    ++i;
  } else {
    if (i < n) ++i;
    while (i < n && APath[i] != u'.' && APath[i] != u'[') ++i;
  }
  // For .a[0].b the step is a and the rest is [0].b, which the recursion takes as its own path. A
  // bracket step keeps its brackets here and loses them before SplitItems.
  const String LStep = APath.substr(LStepStart, i - LStepStart);
  const String LRest = APath.substr(i);
  std::vector<String> LItems;
  if (LBracket)
    LItems = SplitItems(LStep.substr(1, LStep.size() - 2));
  else
    LItems.push_back(Trimmed(LStep));

  // Collects the matches of all items before going deeper, so they come in the order in which the
  // items were written: [1,0] gives the second element first.
  TKvJSONNodeList LCandidates;
  for (String LItem : LItems) {
    if (!LItem.empty() && LItem[0] == u'?') {
      ApplyFilter(ANode, LItem, AOptions, LCandidates);
      continue;
    }
    if (!LItem.empty() && LItem[0] == u'(') LItem = ScriptValue(ANode, LItem);
    if (LItem.find(u':') != String::npos) {
      SelectSlice(ANode, LItem, LCandidates);
      continue;
    }
    // An unquoted number is an index and selects nothing on an object. A member whose name is 0
    // has to be written as ['0'].
    if (IsIndexText(LItem)) {
      Int64 LIndex = StrToInt64(LItem);
      if (!LObject) {
        const Int64 c = static_cast<Int64>(ANode->Objects().size());
        // Counts from the end: with 5 elements, -1 becomes 4. An index of -6 becomes -1, fails the
        // range test below and selects nothing, without an error.
        if (LIndex < 0) LIndex += c;
        if (LIndex >= 0 && LIndex < c) LCandidates.Add(ANode->Objects()[static_cast<size_t>(LIndex)]);
      }
      continue;
    }
    // A quoted item is always a name, also '' and '*'.
    const bool LQuoted = !LItem.empty() && LItem[0] == u'\'';
    if (LQuoted) LItem = LItem.size() >= 2 ? LItem.substr(1, LItem.size() - 2) : String();
    const bool LWildcard = !LQuoted && (LItem.empty() || LItem == u"*");
    const bool LCI = AOptions.Contains(jsoCaseInsensitive);
    // The loop does not stop at the first match, so duplicate names, or names that differ only in
    // case under jsoCaseInsensitive, each give their value. On an array only the wildcard matches.
    for (TKvJSONBase* c : ANode->Objects()) {
      if (LObject) {
        if (LWildcard || SameName(c->GetName(), LItem, LCI))
          if (TKvJSONBase* v = c->GetValueObj()) LCandidates.Add(v);
      } else if (LWildcard)
        LCandidates.Add(c);
    }
    // Creation needs a name, so a wildcard never creates anything. It runs after the loop over
    // Objects() has ended, because adding a member changes that list.
    if (LCandidates.Count() == 0 && AOptions.Contains(jsoCreate) && !LWildcard) {
      TKvJSONMember* m = ANode->AddMember(LItem);
      LCandidates.Add(m->CreateValue(jsNull));
    }
  }

  // After the last step the candidates are results; otherwise each goes on with the rest, with
  // ADescent off because .. belongs to this step only. The descent below comes afterwards with
  // APath unchanged, so matches in a node precede those further down.
  if (LRest.empty())
    for (Integer k = 0; k < LCandidates.Count(); ++k) AResult->AddNode(LCandidates.GetItem(k));
  else
    for (Integer k = 0; k < LCandidates.Count(); ++k)
      _SelectNodes(LCandidates.GetItem(k), AResult, LRest, false, AOptions);

  if (ADescent)
    // Copied: a created member must not move the walk.
    for (TKvJSONBase* c : std::vector<TKvJSONBase*>(ANode->Objects()))
      _SelectNodes(c, AResult, APath, true, AOptions);
}

// ---------------------------------------------------------------------------
// Filter expressions

TKvBoolExpression::~TKvBoolExpression() {
  if (FValue) FValue->Free();
  if (FChild) FChild->Free();
  // Long chains are freed one by one, not by recursion.
  TKvBoolExpression* s = FSibling;
  FSibling = nullptr;
  while (s) {
    TKvBoolExpression* next = s->FSibling;
    // Cut before Free, or the destructor of s would walk the rest of the chain itself and free
    // nodes that this loop still has to visit.
    s->FSibling = nullptr;
    s->Free();
    s = next;
  }
}

// Takes ownership of AValue and frees a former value. The back link FExpression is how group and
// negation values later find the child chain they evaluate.
void TKvBoolExpression::SetValue(TKvExpressionValue* AValue) {
  if (FValue && FValue != AValue) FValue->Free();
  FValue = AValue;
  if (AValue) AValue->FExpression = this;
}

TKvBoolExpression* TKvBoolExpression::AddChild(TKvBoolExpressionOperator AOperator) {
  auto* e = Create();
  e->FParent = this;
  if (FChild) FChild->Free();
  FChild = e;
  FOperation = AOperator;
  return e;
}

TKvBoolExpression* TKvBoolExpression::AddSibling(TKvBoolExpressionOperator AOperator) {
  auto* e = Create();
  // All nodes of a chain share one parent, which lets Parse leave a group from whichever node it
  // has reached by then.
  e->FParent = FParent;
  // The operator is stored on the left node: it joins this node to its FSibling, and Chain reads
  // it from there.
  FOperation = AOperator;
  if (FSibling) {
    // Keeps the rest of the chain after the new node.
    e->FSibling = FSibling;
  }
  FSibling = e;
  return e;
}

// Unknown counts as not selected. For an element without a, both @.a==1 and !(@.a==1) are unknown,
// so neither filter keeps it.
bool TKvBoolExpression::Evaluate(TKvJSONNodeList* ANodeList, Integer AIndex) {
  bool LIsNull = false;
  bool r = Chain(ANodeList, AIndex, LIsNull);
  return r && !LIsNull;
}

// Binds && tighter than ||: for A || B && C the runs are A and then B && C. An unknown operand
// gives way to a false one in the same run and to a true run elsewhere, otherwise it makes the
// result unknown. IsNull is only ever set to true here, so the caller must start it as false.
bool TKvBoolExpression::Chain(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) {
  // An "or" of "and" runs, each in three-valued logic.
  bool LAnyTrue = false, LAnyUnknown = false;
  TKvBoolExpression* e = this;
  while (e) {
    bool LRunFalse = false, LRunUnknown = false;
    for (;;) {
      Assert(e->FValue != nullptr, u"A filter operand is missing");
      // Once the outcome of a run is settled, its remaining operands are not evaluated, but the
      // walk goes on to find where the run ends and to check the nodes.
      if (!LAnyTrue && !LRunFalse) {
        bool u = false;
        bool v = e->FValue->Value(ANodeList, AIndex, u);
        if (u)
          LRunUnknown = true;
        else if (!v)
          LRunFalse = true;
      }
      TKvBoolExpression* next = e->FSibling;
      if (!next) {
        e = nullptr;
        break;
      }
      if (e->FOperation == TKvBoolExpressionOperator::opNA) throw Exception(String(_cKvJSONInvalidOperation));
      const bool LOr = e->FOperation == TKvBoolExpressionOperator::opOr;
      e = next;
      if (LOr) break;
    }
    if (!LRunFalse) {
      if (LRunUnknown)
        LAnyUnknown = true;
      else
        LAnyTrue = true;
    }
  }
  if (LAnyTrue) return true;
  if (LAnyUnknown) IsNull = true;
  return false;
}

bool TKvExpressionValueChild::Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) {
  TKvBoolExpression* c = FExpression ? FExpression->Child() : nullptr;
  if (!c) throw Exception(String(_cKvJSONInvalidParenthesis));
  return c->Chain(ANodeList, AIndex, IsNull);
}

bool TKvExpressionValueNot::Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) {
  TKvBoolExpression* c = FExpression ? FExpression->Child() : nullptr;
  if (!c) throw Exception(String(_cKvJSONInvalidNot));
  bool LUnknown = false;
  bool r = c->Chain(ANodeList, AIndex, LUnknown);
  // The negation of unknown is unknown. Returning !r here would turn a missing member into a
  // match.
  if (LUnknown) {
    IsNull = true;
    return false;
  }
  return !r;
}

// Tests for a node and not for its value, so a member that holds false passes. IsNull is left
// alone, as existence is never unknown. Without jsoRaise and jsoCreate, a missing path neither
// throws nor adds a member.
bool TKvExpressionValueExists::Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool&) {
  TKvJSONBase* c = ANodeList->GetItem(AIndex);
  return c->SelectSingleNode(FPath, FCaseInsensitive ? TKvJDOCSelectOptions{jsoCaseInsensitive}
                                                     : TKvJDOCSelectOptions{}) != nullptr;
}

namespace {

// The text an operand stands for; false when it is missing (Null).
bool OperandText(TKvJSONBase* ACandidate, const String& AOperand, bool ACaseInsensitive, String& AText) {
  if (AOperand.empty()) return false;
  // Anything that does not start with $ or @ is a literal and is passed on with its quotes, which
  // Value needs to recognise text.
  if (AOperand[0] != u'$' && AOperand[0] != u'@') {
    AText = AOperand;
    return true;
  }
  // When the path selects several nodes, only the first one is compared.
  TKvJSONBase* n = ACandidate->SelectSingleNode(
      AOperand, ACaseInsensitive ? TKvJDOCSelectOptions{jsoCaseInsensitive} : TKvJDOCSelectOptions{});
  if (!n) return false;
  if (auto* s = dynamic_cast<TKvJSONSimpleType*>(n))
    AText = KvVarToStr(s->GetAsVariant(), String(), false);
  else
    // Objects and arrays have no value to compare: the not-supported error.
    AText = n->GetValueObj()->GetAsString();
  return true;
}

enum class TOperandKind { Integer,
                          Number,
                          Boolean,
                          Text };

// The order of the attempts decides the kind: 5 is Integer, 5.5 is Number, and only text that is
// neither is tried as Boolean. AFloat is filled for integers too, so that an integer can be
// compared with a fraction.
TOperandKind Classify(const String& S, Int64& AInt, double& AFloat, bool& ABool) {
  if (TryStrToInt64(S, AInt)) {
    AFloat = static_cast<double>(AInt);
    return TOperandKind::Integer;
  }
  // Fixed separators keep the reading of 1.5 independent of the regional settings.
  TFormatSettings fs = TFormatSettings::Invariant();
  fs.DecimalSeparator = u'.';
  fs.ThousandSeparator = u',';
  if (TryStrToFloat(S, AFloat, fs)) return TOperandKind::Number;
  if (TryStrToBool(S, ABool)) return TOperandKind::Boolean;
  return TOperandKind::Text;
}

// -1, 0 or 1 by code points.
int CompareCodePoints(const String& A, const String& B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i)
    if (A[i] != B[i]) {
      // Surrogates (D800-DFFF) stand for code points above FFFF.
      auto Key = [](Char c) { return c >= 0xD800 && c <= 0xDFFF ? c + 0x2000u : c >= 0xE000 ? c - 0x800u
                                                                                            : 0u + c; };
      return Key(A[i]) < Key(B[i]) ? -1 : 1;
    }
  return A.size() == B.size() ? 0 : A.size() < B.size() ? -1
                                                        : 1;
}

String LowerText(const String& S) {
  String r = S;
  for (Char& c : r) c = LowerASCII(c);
  return r;
}

template <class T>
bool Compare(const T& A, const T& B, TKvExpValueHasNodeWithValueOp AOperator) {
  using O = TKvExpValueHasNodeWithValueOp;
  switch (AOperator) {
    case O::opUnequal:
      return A != B;
    case O::opEqual:
      return A == B;
    case O::opSmaller:
      return A < B;
    case O::opSmallerEqual:
      return A <= B;
    case O::opGreater:
      return A > B;
    case O::opGreaterEqual:
      return A >= B;
  }
  return false;
}

bool CompareTexts(const String& A, const String& B, TKvExpValueHasNodeWithValueOp AOperator, bool ACI) {
  using O = TKvExpValueHasNodeWithValueOp;
  // Equality needs no ordering. The comparison of the two booleans inverts the answer for
  // opUnequal.
  if (AOperator == O::opEqual || AOperator == O::opUnequal)
    return (ACI ? SameNameCI(A, B) : A == B) == (AOperator == O::opEqual);
  int c = ACI ? CompareCodePoints(LowerText(A), LowerText(B)) : CompareCodePoints(A, B);
  // The sign stands in for the texts: A <= B holds exactly when c <= 0.
  return Compare(c, 0, AOperator);
}

}  // namespace

bool TKvExpValueHasNodeWithValue::Value(TKvJSONNodeList* ANodeList, Integer AIndex, bool& IsNull) {
  IsNull = false;
  TKvJSONBase* c = ANodeList->GetItem(AIndex);
  String v1, v2;
  bool LHas1 = OperandText(c, FValue1, FCaseInsensitive, v1);
  bool LHas2 = OperandText(c, FValue2, FCaseInsensitive, v2);
  if (!LHas1 || !LHas2) {
    IsNull = true;
    return false;
  }
  auto Quoted = [](const String& S) { return !S.empty() && (S[0] == u'\'' || S[0] == u'"'); };
  // One quoted side is enough to force a text comparison, so @.a=='10' is not compared as a
  // number.
  if (Quoted(v1) || Quoted(v2))
    return CompareTexts(KvStripLiterals(v1), KvStripLiterals(v2), FOperator, FCaseInsensitive);
  Int64 i1 = 0, i2 = 0;
  double f1 = 0, f2 = 0;
  bool b1 = false, b2 = false;
  TOperandKind k1 = Classify(v1, i1, f1, b1), k2 = Classify(v2, i2, f2, b2);
  auto Numeric = [](TOperandKind k) { return k == TOperandKind::Integer || k == TOperandKind::Number; };
  // Integers are compared as such because a double cannot tell large neighbours apart:
  // 9007199254740992 and 9007199254740993 would be equal.
  if (k1 == TOperandKind::Integer && k2 == TOperandKind::Integer) return Compare(i1, i2, FOperator);
  if (Numeric(k1) && Numeric(k2)) return Compare(f1, f2, FOperator);
  if (k1 == TOperandKind::Boolean && k2 == TOperandKind::Boolean) return Compare(b1, b2, FOperator);
  // A number against something that is not a number is unknown, even for !=. With the text x in a,
  // @.a!=5 does not keep the element.
  if (Numeric(k1) != Numeric(k2)) {
    IsNull = true;
    return false;
  }
  return CompareTexts(v1, v2, FOperator, FCaseInsensitive);
}

// ---------------------------------------------------------------------------
// Filter parser

namespace {

// An operand runs to the first of ! & ) < = > |; brackets and parentheses
// inside it are passed over.
String ReadOperand(const String& S, size_t& i) {
  const size_t b = i;
  // The first character is taken whatever it is, so a call before the end of the text always moves
  // i forward.
  if (i < S.size()) ++i;
  while (i < S.size()) {
    Char c = S[i];
    if (c == u'!' || c == u'&' || c == u')' || c == u'<' || c == u'=' || c == u'>' || c == u'|') break;
    // Without this jump, @['a=b'] would end at the = inside the name. An unclosed bracket runs to
    // the end of the text.
    if (c == u'[') {
      size_t e = S.find(u']', i + 1);
      i = e == String::npos ? S.size() : e + 1;
      continue;
    }
    if (c == u'(') {
      size_t e = S.find(u')', i + 1);
      i = e == String::npos ? S.size() : e + 1;
      break;
    }
    ++i;
  }
  return Trimmed(S.substr(b, i - b));
}

}  // namespace

TKvBoolExpression* TKvBoolExpression::Parse(const KvJSONString& AFilter, bool ACaseInsensitive) {
  using O = TKvExpValueHasNodeWithValueOp;
  if (AFilter.size() < 2 || AFilter[0] != u'?' || AFilter[1] != u'(') RaiseExpected(u"?(", AFilter.substr(0, 2));
  if (AFilter.size() < 3 || AFilter.back() != u')') RaiseExpected(u")", AFilter.size() < 3 ? String() : AFilter.substr(AFilter.size() - 1));
  // Drops the leading ?( and the final ), three characters in all: ?(@.a) leaves @.a.
  const String s = AFilter.substr(2, AFilter.size() - 3);
  // Owns the whole tree while it grows, so any raise below frees it. LCur only points into it.
  std::unique_ptr<TKvBoolExpression, TObjFree> LRoot(Create());
  TKvBoolExpression* LCur = LRoot.get();
  // What is open above the current node: a group (true) or a negation.
  std::vector<bool> LOpen;
  auto Give = [&](TKvExpressionValue* AValue) {
    // Holds the value until SetValue takes it over, so the throw below does not leak it.
    std::unique_ptr<TKvExpressionValue, TObjFree> v(AValue);
    // Two operands without an operator between them.
    if (LCur->FValue) throw Exception(String(_cKvJSONInvalidOperation));
    LCur->SetValue(v.release());
  };
  auto Descend = [&](TKvExpressionValue* AValue, bool AGroup) {
    Give(AValue);
    // Each level costs a recursion in Chain and in the destructor, so this limit bounds both. The
    // value is already attached to the tree here and is freed with it.
    if (LOpen.size() >= static_cast<size_t>(cKvJSONMaxFilterDepth)) RaiseTooComplex();
    LCur = LCur->AddFirstChild();
    LOpen.push_back(AGroup);
  };
  // The end of a token closes the negations waiting for it.
  auto CloseNegations = [&] {
    while (!LOpen.empty() && !LOpen.back()) {
      LOpen.pop_back();
      LCur = LCur->FParent;
    }
  };
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && IsSpace(s[i])) ++i;
  while (i < n) {
    Char c = s[i];
    if (c == u'(') {
      Descend(TKvExpressionValueChild::Create(), true);
      ++i;
    } else if (c == u')') {
      CloseNegations();
      // A parenthesis that closes nothing, as in ?(@.a)), where the text still holds @.a) after
      // the outer pair is removed.
      if (LOpen.empty() || !LCur->FParent) RaiseTooComplex();
      LOpen.pop_back();
      LCur = LCur->FParent;
      ++i;
      // The group itself may have been the operand of a negation, as in !(@.a), which is complete
      // only now.
      CloseNegations();
    } else if (c == u'!' && !(i + 1 < n && s[i + 1] == u'=')) {
      Descend(TKvExpressionValueNot::Create(), false);
      ++i;
    } else if (c == u'&' || c == u'|') {
      if (!(i + 1 < n && s[i + 1] == c)) RaiseExpected(String(1, c), i + 1 < n ? String(1, s[i + 1]) : String());
      LCur = LCur->AddSibling(c == u'&' ? TKvBoolExpressionOperator::opAnd : TKvBoolExpressionOperator::opOr);
      i += 2;
    } else {
      String L = ReadOperand(s, i);
      Char op = i < n ? s[i] : u'\0';
      // No comparison follows, so the operand is a test for existence: ?(@.a) keeps the elements
      // that have a.
      if (op != u'!' && op != u'<' && op != u'=' && op != u'>')
        Give(TKvExpressionValueExists::Create(L, ACaseInsensitive));
      else {
        O LOperator;
        Char c2 = i + 1 < n ? s[i + 1] : u'\0';
        String LFound = i + 1 < n ? String(1, c2) : String();
        if (op == u'!' || op == u'=') {
          if (c2 != u'=') RaiseExpected(u"=", LFound);
          LOperator = op == u'!' ? O::opUnequal : O::opEqual;
          i += 2;
        } else if (op == u'<') {
          // <> means the same as !=.
          LOperator = c2 == u'>' ? O::opUnequal : c2 == u'=' ? O::opSmallerEqual
                                                             : O::opSmaller;
          i += c2 == u'>' || c2 == u'=' ? 2 : 1;
        } else {
          LOperator = c2 == u'=' ? O::opGreaterEqual : O::opGreater;
          i += c2 == u'=' ? 2 : 1;
        }
        while (i < n && IsSpace(s[i])) ++i;
        String R = ReadOperand(s, i);
        Give(TKvExpValueHasNodeWithValue::Create(L, R, LOperator, ACaseInsensitive));
      }
      CloseNegations();
    }
    while (i < n && IsSpace(s[i])) ++i;
  }
  // A group left open.
  for (bool g : LOpen)
    if (g) RaiseTooComplex();
  return LRoot.release();
}

}  // namespace Korvane
