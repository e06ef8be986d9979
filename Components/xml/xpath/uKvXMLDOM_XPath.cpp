// Path selection of the DOM: unions, location steps and their predicates.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "uKvXPath.h"

namespace Korvane {

namespace {

// Nested selections (paths inside predicates) and "//" recursion share one
// budget per thread, so that no text or tree can exhaust the stack.
thread_local Integer GSelectDepth = 0;
// The steps evaluated by the outermost selection of the thread so far.
thread_local Integer GSelectSteps = 0;
constexpr Integer cPredicateDepthWeight = 10;

// A node list the engine frees itself.
struct TOwnedNodeList {
  TKvDOMNodeList* List = New<TKvDOMNodeList>();
  TOwnedNodeList() = default;
  ~TOwnedNodeList() { List->Free(); }
  TOwnedNodeList(const TOwnedNodeList&) = delete;
  TOwnedNodeList& operator=(const TOwnedNodeList&) = delete;
};

[[noreturn]] void RaiseTooDeep() { throw EKvDomSyntax(Format(_cKvXPathTooDeep, {cKvXPathMaxDepth})); }

// Sets the thread's depth to AValue for the nested selections of a scope.
class TDepthScope {
 public:
  explicit TDepthScope(Integer AValue) : FSaved(GSelectDepth) {
    if (AValue > cKvXPathMaxDepth) RaiseTooDeep();
    GSelectDepth = AValue;
  }
  ~TDepthScope() { GSelectDepth = FSaved; }
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;

 private:
  Integer FSaved;
};

String Trimmed(StringView AText) {
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return String(AText.substr(b, e - b));
}

bool SameAsciiCI(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    Char a = A[i], b = B[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<Char>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<Char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The end of the quoted literal, bracketed or parenthesised group that
// starts at APos (one past its closing character); the text's end when it
// is not closed. A group counts its own kind of bracket only; literals are
// double-quoted and hide brackets and bars.
size_t SkipBalanced(StringView AText, size_t APos) {
  Char LOpen = AText[APos];
  if (LOpen == u'"') {
    size_t e = AText.find(u'"', APos + 1);
    return e == StringView::npos ? AText.size() : e + 1;
  }
  Char LClose = LOpen == u'[' ? u']' : u')';
  Integer LDepth = 0;
  bool LInLiteral = false;
  for (size_t i = APos; i < AText.size(); ++i) {
    Char c = AText[i];
    if (LInLiteral) {
      if (c == u'"') LInLiteral = false;
    } else if (c == u'"') {
      LInLiteral = true;
    } else if (c == LOpen) {
      ++LDepth;
    } else if (c == LClose && --LDepth == 0) {
      return i + 1;
    }
  }
  return AText.size();
}

// The first APattern character at level zero (outside literals, brackets
// and parentheses) from APos on; npos when there is none.
size_t FindTopLevel(StringView AText, Char AChar, size_t APos = 0) {
  size_t i = APos;
  while (i < AText.size()) {
    Char c = AText[i];
    if (c == AChar) return i;
    if (c == u'"' || c == u'[' || c == u'(')
      i = SkipBalanced(AText, i);
    else
      ++i;
  }
  return StringView::npos;
}

}  // namespace

Integer KvXPathMaxSteps = 100000000;

// Equality of names and texts under a collation, without the collator for
// the common cases.
bool KvXPathSameText(TKvXPathCollationClass ACollation, StringView A, StringView B) {
  if (A.size() == B.size() && A == B) return true;
  if (ACollation == TKvXPathCollationCodepoint::StaticClass()) return false;
  if (ACollation == TKvXPathCollationASCIICI::StaticClass()) {
    bool LAscii = true;
    for (Char c : A) LAscii = LAscii && c < 0x80;
    for (Char c : B) LAscii = LAscii && c < 0x80;
    if (LAscii) return SameAsciiCI(A, B);
  }
  return ACollation->SameText(String(A), String(B));
}

namespace {

bool NameMatches(const TKvDOMNode* ANode, const String& AName, const String& APrefix,
                 TKvXPathCollationClass ACollation) {
  // The prefix first: it is short and kept inside the node.
  if (APrefix != u"*" && !KvXPathSameText(ACollation, APrefix, ANode->Prefix())) return false;
  return AName == u"*" || KvXPathSameText(ACollation, AName, ANode->LocalName());
}

// A name compared under a collation; code points need no call.
[[gnu::always_inline]] inline bool SameName(TKvXPathCollationClass ACollation, bool ACodepoint, const String& A, const String& B) {
  if (A.size() == B.size() && std::char_traits<Char>::compare(A.data(), B.data(), A.size()) == 0) return true;
  return !ACodepoint && KvXPathSameText(ACollation, A, B);
}

// What a step's text asks for, told once when the step is cut.
enum TStepKind : uint8_t {
  skGroup,
  skChildren,
  skSelf,
  skParent,
  skBadDot,
  skStar,
  skBadStar,
  skNode,
  skText,
  skAttribute,
  skName
};

// What stays fixed for one selection.
// One location step as cut from its path, with its predicates once parsed.
struct TParsedStep {
  String Path;  // the step and the rest
  String Step, Name, Prefix, Predicates, Rest;
  bool NextDescendant = false;
  // Whether the step selects only among the node's children (a name, "*",
  // "@", node(), text()): then a node without children gives nothing.
  bool OnlyChildren = false;
  std::vector<String> Groups;
  std::vector<std::unique_ptr<TKvXPathEquation>> Filters;  // parsed on first use
  TStepKind Kind = skName;
  bool AnyPrefix = false, AnyName = false;
  // Cut from the Rest of the step one level up that the selection keeps.
  bool FromSharedRest = false;
};

struct TSelection {
  TSelection(bool ASingle, bool ALocalName, bool ACreate, TKvXPathCollationClass ACollation)
      : Single(ASingle), LocalName(ALocalName), Create(ACreate), Collation(ACollation) {}

  // The nodes selected so far, in the order found; handed to the caller's
  // list at the end.
  std::vector<TKvDOMNode*> Out;
  // Whether the walk under way can reach a node twice; only then is each
  // node looked up in Held, which holds Out's first HeldCount nodes.
  bool Repeats = true;
  std::unordered_set<const TKvDOMNode*> Held;
  size_t HeldCount = 0;
  bool Single, LocalName, Create;
  TKvXPathCollationClass Collation;
  bool Codepoint = Collation == TKvXPathCollationCodepoint::StaticClass();
  // Candidates by depth, kept between steps: a step's list is read out
  // before the next step at its depth begins.
  std::vector<std::unique_ptr<TKvDOMObjectList>> Buffers;
  // The steps of the member being selected, by depth: every node reached at
  // one depth continues with the same text.
  std::vector<std::unique_ptr<TParsedStep>> Steps;
  // The depth the thread had when the selection began, and its own.
  Integer BaseDepth = GSelectDepth;
  Integer Depth = 0;
  // The thread's step count, looked up once.
  Integer& StepCount = GSelectSteps;

  void Append(TKvDOMNode* ANode) {
    if (!Repeats || Held.insert(ANode).second) Out.push_back(ANode);
  }
  void HoldUpTo(size_t ACount) {
    for (; HeldCount < ACount; ++HeldCount) Held.insert(Out[HeldCount]);
  }
  // Runs AWalk, which appends nodes, keeping each node once in Out.
  template <class TWalk>
  void Merge(bool ARepeats, TWalk AWalk) {
    const size_t LBefore = Out.size();
    Repeats = ARepeats;
    if (Repeats) HoldUpTo(LBefore);
    AWalk();
    if (Repeats) {
      HeldCount = Out.size();
      return;
    }
    if (LBefore == 0 || Out.size() == LBefore) return;
    // The walk gave distinct nodes; only those found before can come again.
    const auto LNew = Out.begin() + static_cast<std::ptrdiff_t>(LBefore);
    const size_t LNewCount = Out.size() - LBefore;
    if (HeldCount < LBefore && LNewCount > 32) HoldUpTo(LBefore);
    auto LSeen = [&](const TKvDOMNode* ANode) {
      if (HeldCount >= LBefore) return Held.contains(ANode);
      return std::find(Out.begin(), LNew, ANode) != LNew;
    };
    Out.erase(std::remove_if(LNew, Out.end(), LSeen), Out.end());
  }
  void Flush(TKvDOMNodeListBase* AList, size_t AFrom) {
    for (size_t i = AFrom; i < Out.size(); ++i) AList->Add(Out[i], rdpLast);
  }
};

// Whether the walk of a member can reach a node twice. Steps from distinct
// nodes give distinct nodes, and the subtrees below nodes of one depth do
// not overlap; parent, self and group steps, a second "//" (below nodes of
// several depths), and "//@" (the document answers its root's attributes)
// can repeat.
bool MayRepeat(StringView AMember) {
  size_t LStart = AMember.starts_with(u"/") ? 1 : 0;
  Integer LDescendants = 0;
  bool LAfterDescendant = false;
  for (;;) {
    size_t p = FindTopLevel(AMember, u'/', LStart);
    String LStep = Trimmed(AMember.substr(LStart, p == StringView::npos ? StringView::npos : p - LStart));
    if (LStep.empty()) {
      if (++LDescendants > 1) return true;
      LAfterDescendant = true;
    } else {
      Char c = LStep[0];
      if (c == u'(' || c == u'.') return true;
      size_t LBracket = LStep.find(u'[');
      if (LAfterDescendant && StringView(LStep).substr(0, LBracket).find(u'@') != StringView::npos) return true;
      LAfterDescendant = false;
    }
    if (p == StringView::npos) return false;
    LStart = p + 1;
  }
}

void SelectStep(TSelection& S, TKvDOMNode* ANode, size_t ADepth, const String& APrevStep, const String& APath,
                bool ADescendant);

void SelectUnion(TSelection& S, TKvDOMNode* ANode, const String& APath) {
  std::vector<String> LMembers;
  StringView LPath(APath);
  size_t LStart = 0;
  for (;;) {
    size_t p = FindTopLevel(LPath, u'|', LStart);
    String LMember = Trimmed(LPath.substr(LStart, p == StringView::npos ? StringView::npos : p - LStart));
    if (!LMember.empty()) LMembers.push_back(std::move(LMember));
    if (p == StringView::npos) break;
    LStart = p + 1;
  }
  for (const String& LMember : LMembers) {
    TKvDOMNode* LDocument = ANode->Document();
    S.Steps.clear();
    S.Merge(MayRepeat(LMember), [&] {
      if (LMember == u"/") {
        S.Append(ANode);
      } else if (LMember.starts_with(u"//")) {
        if (LDocument) SelectStep(S, LDocument, 0, String(), LMember.substr(2), true);
      } else if (LMember.starts_with(u"/")) {
        if (LDocument) SelectStep(S, LDocument, 0, String(), LMember.substr(1), false);
      } else {
        SelectStep(S, ANode, 0, String(), LMember, false);
      }
    });
    if (S.Single && !S.Out.empty()) break;
  }
}

constexpr size_t cPrefetchDistance = 8;

// Asks for the memory the scan of ANode's children reads first.
inline void PrefetchNode(const TKvDOMNode* ANode) {
  __builtin_prefetch(ANode);
  __builtin_prefetch(reinterpret_cast<const char*>(ANode) + 64);
}
inline void PrefetchLists(const TKvDOMNode* ANode) {
  __builtin_prefetch(ANode->Children().data());
}
// The first children of ANode, whose buffer was asked for before, and
// then their names: a name longer than a few characters is a block of its own.
constexpr size_t cPrefetchChildren = 8;
inline void PrefetchChildren(const TKvDOMNode* ANode) {
  const TKvDOMNodes& LChildren = ANode->Children();
  for (size_t i = 0; i < LChildren.size() && i < cPrefetchChildren; ++i) PrefetchNode(LChildren[i]);
}
inline void PrefetchChildNames(const TKvDOMNode* ANode) {
  const TKvDOMNodes& LChildren = ANode->Children();
  for (size_t i = 0; i < LChildren.size() && i < cPrefetchChildren; ++i)
    __builtin_prefetch(LChildren[i]->LocalName().data());
}

// Candidates of a name scan, "*", "@" and the other step kinds.
void CollectCandidates(TSelection& S, TKvDOMNode* ANode, const String& APrevStep, const TParsedStep& P,
                       bool ADescendant, TKvDOMObjectList* ACandidates) {
  const String& AStep = P.Step;
  const String& AName = P.Name;
  const String& APrefix = P.Prefix;
  switch (P.Kind) {
    case skGroup: {
      // A group: the inner path from this node, its nodes in their order.
      String LInner = AStep.substr(1, AStep.size() >= 2 ? AStep.size() - 2 : 0);
      TSelection LSub(false, S.LocalName, S.Create, S.Collation);
      LSub.BaseDepth = S.BaseDepth + S.Depth;
      SelectStep(LSub, ANode, 0, String(), LInner, ADescendant);
      for (TKvDOMNode* LNode : LSub.Out) ACandidates->Add(LNode);
      return;
    }
    case skChildren:
    case skNode:
      for (TKvDOMNode* LChild : ANode->Children())
        if (LChild->NodeType() != ntAttribute) ACandidates->Add(LChild);
      return;
    case skSelf:
      if (!(APrevStep == u"." && !ADescendant)) ACandidates->Add(ANode);
      return;
    case skBadDot: throw EKvDomSyntax(Format(_cKvXPathErrorAtDot, {AStep}));
    case skParent:
      if (ADescendant) throw EKvDomSyntax(Format(_cKvXPathErrorAtParent, {AStep}));
      if (TKvDOMNode* LParent = ANode->ParentNode()) ACandidates->Add(LParent);
      return;
    case skBadStar: throw EKvDomSyntax(Format(_cKvXPathErrorAtStar, {AStep}));
    case skStar: {
      auto LPrefixMatches = [&](TKvDOMNode* LNode) {
        return P.AnyPrefix || SameName(S.Collation, S.Codepoint, APrefix, LNode->Prefix());
      };
      if (ANode->NodeType() == ntElement) {
        for (TKvDOMNode* LChild : ANode->Children())
          if (LChild->NodeType() == ntElement && LPrefixMatches(LChild)) ACandidates->Add(LChild);
      } else if (ANode->NodeType() == ntDocument) {
        TKvDOMElement* LRoot = static_cast<TKvDOMDocument*>(ANode)->DocumentElement();
        if (LRoot && LPrefixMatches(LRoot)) ACandidates->Add(LRoot);
      }
      return;
    }
    case skText: ANode->_SelectAllChildTextNodes(ACandidates, false, nullptr); return;
    case skAttribute: {
      String LAttrName = AName.substr(1);
      String LPrefix = APrefix;
      if (S.LocalName || (LAttrName == u"*" && LPrefix.empty())) LPrefix.assign(1, u'*');
      TKvDOMElement* LElement = ANode->NodeType() == ntElement ? static_cast<TKvDOMElement*>(ANode)
                                : ANode->NodeType() == ntDocument
                                    ? static_cast<TKvDOMDocument*>(ANode)->DocumentElement()
                                    : nullptr;
      if (!LElement) return;
      for (TKvDOMNode* LAttr : LElement->Children())
        if (LAttr->NodeType() == ntAttribute &&
            (S.LocalName || !static_cast<TKvDOMAttribute*>(LAttr)->IsNamespace()) &&
            NameMatches(LAttr, LAttrName, LPrefix, S.Collation))
          ACandidates->Add(LAttr);
      return;
    }
    case skName: break;
  }
  // A name: the children of that local name and prefix.
  const TKvDOMNodes& LChildren = ANode->Children();
  bool LOnlyElements = false;
  if (ANode->NodeType() == ntElement) {
    auto* LElement = static_cast<TKvDOMElement*>(ANode);
    // Only elements and processing instructions carry names a path can
    // give; without instructions only the elements need a look.
    const Integer LElements = LElement->ElementCount();
    if (LElements == 0 && LChildren.empty()) return;
    LOnlyElements = AName[0] != u'#' && LElements + LElement->CharNodeCount() + LElement->AttributeCount() ==
                                            static_cast<Integer>(LChildren.size());
  }
  const size_t LCount = LChildren.size();
  for (size_t i = 0; i < LCount; ++i) {
    TKvDOMNode* LChild = LChildren[i];
    // The names of the children ahead are asked for early.
    if (i + cPrefetchDistance < LCount) PrefetchNode(LChildren[i + cPrefetchDistance]);
    if (i + cPrefetchDistance / 2 < LCount) __builtin_prefetch(LChildren[i + cPrefetchDistance / 2]->LocalName().data());
    if (LOnlyElements ? LChild->NodeType() != ntElement : LChild->NodeType() == ntAttribute) continue;
    if (!P.AnyPrefix && !SameName(S.Collation, S.Codepoint, APrefix, LChild->Prefix())) continue;
    if (P.AnyName || SameName(S.Collation, S.Codepoint, AName, LChild->LocalName())) ACandidates->Add(LChild);
  }
}

// Whether an element has children a name step can find: elements, or nodes
// that are neither attributes nor character data (instructions).
bool HasNamedChildren(TKvDOMNode* ANode) {
  auto* LElement = static_cast<TKvDOMElement*>(ANode);
  if (LElement->ElementCount() > 0) return true;
  return LElement->NodeCount() != LElement->CharNodeCount() + LElement->AttributeCount();
}

void FilterByPredicates(TSelection& S, TParsedStep& AStep, TKvDOMObjectList* ACandidates) {
  for (size_t i = 0; i < AStep.Groups.size() && ACandidates->Count() > 0; ++i) {
    TDepthScope LScope(S.BaseDepth + S.Depth + cPredicateDepthWeight);
    if (!AStep.Filters[i])
      AStep.Filters[i] =
          TKvXPathEquation::Parse(AStep.Groups[i], S.LocalName ? soLocalName : soQualifiedName, S.Collation);
    AStep.Filters[i]->Filter(ACandidates);
  }
}

// A step that creation can give an element: a name, with or without prefix.
bool IsPlainName(const String& AName) {
  if (AName.empty()) return false;
  Char c = AName[0];
  if (c == u'@' || c == u'*' || c == u'.' || c == u'(') return false;
  return !SameAsciiCI(AName, u"node()") && !SameAsciiCI(AName, u"text()");
}

// Cuts the first step from APath: its name, prefix and predicate groups,
// and the rest of the path.
std::unique_ptr<TParsedStep> ParseStep(const TSelection& S, const String& APath, bool ADescendant) {
  if (!APath.empty() && APath[0] == u'/') throw EKvDomSyntax(_cKvXPathUnexpectedSlash);
  auto r = std::make_unique<TParsedStep>();
  r->Path = APath;
  StringView LPath(APath);
  size_t LGroupEnd = 0;
  if (!LPath.empty() && LPath[0] == u'(') LGroupEnd = SkipBalanced(LPath, 0);
  size_t LSlash = FindTopLevel(LPath, u'/', LGroupEnd);
  if (LSlash == StringView::npos) {
    r->Step = Trimmed(LPath);
  } else {
    // After a leading group the step is what stands between it and the "/".
    r->Step = Trimmed(LPath.substr(LGroupEnd, LSlash - LGroupEnd));
    StringView LAfter = LPath.substr(LSlash);
    if (LAfter.starts_with(u"//")) {
      r->NextDescendant = true;
      r->Rest = String(LAfter.substr(2));
    } else {
      if (LAfter == u"/") throw EKvDomSyntax(_cKvXPathNoDOMNode);
      r->Rest = String(LAfter.substr(1));
    }
  }
  {
    StringView LView(r->Step);
    size_t LFrom = (!LView.empty() && LView[0] == u'(') ? SkipBalanced(LView, 0) : 0;
    size_t LBracket = LView.find(u'[', LFrom);
    if (LBracket != StringView::npos) {
      r->Predicates = Trimmed(LView.substr(LBracket));
      r->Step = Trimmed(LView.substr(0, LBracket));
    }
  }
  if (r->Step.empty() && !ADescendant) throw EKvDomSyntax(_cKvXPathNotValid);
  r->Name = r->Step;
  if (!r->Step.starts_with(u"(")) {
    size_t LColon = r->Step.find(u':');
    if (LColon != String::npos) {
      r->Prefix = r->Step.substr(0, LColon);
      r->Name = r->Step.substr(LColon + 1);
    }
  }
  if (r->Prefix.empty() && (S.LocalName || r->Name == u"*" || r->Name == u".")) r->Prefix.assign(1, u'*');
  if (r->Prefix.starts_with(u"@")) {
    r->Name = u"@" + r->Name;
    r->Prefix.erase(0, 1);
  }
  // Group by group; the text between a group and the next "[" is passed over.
  StringView LText(r->Predicates);
  for (size_t i = LText.find(u'['); i != StringView::npos;) {
    size_t LEnd = SkipBalanced(LText, i);
    r->Groups.push_back(Trimmed(LText.substr(i, LEnd - i)));
    i = LText.find(u'[', LEnd);
  }
  r->Filters.resize(r->Groups.size());
  r->OnlyChildren = !r->Step.starts_with(u"(") && !r->Name.starts_with(u".");
  const String& LName = r->Name;
  if (r->Step.starts_with(u"("))
    r->Kind = skGroup;
  else if (LName.empty())
    r->Kind = skChildren;
  else if (LName == u".")
    r->Kind = skSelf;
  else if (LName[0] == u'.')
    r->Kind = LName == u".." ? skParent : skBadDot;
  else if (LName[0] == u'*')
    r->Kind = LName == u"*" ? skStar : skBadStar;
  else if (SameAsciiCI(LName, u"node()"))
    r->Kind = skNode;
  else if (SameAsciiCI(LName, u"text()"))
    r->Kind = skText;
  else if (LName[0] == u'@')
    r->Kind = skAttribute;
  else
    r->Kind = skName;
  // By local name a step's prefix names nothing to match: the prefix an
  // answer binds is its own (another one, or the default namespace). It
  // still names the prefix of an element the step creates.
  r->AnyPrefix = r->Prefix == u"*" || S.LocalName;
  r->AnyName = LName == u"*";
  return r;
}

// The step kept for ADepth, parsed when first reached; another text at
// this depth (not expected) is parsed into AOwn for the caller alone.
inline TParsedStep& StepAt(TSelection& S, size_t ADepth, const String& APath, bool ADescendant,
                           std::unique_ptr<TParsedStep>& AOwn) {
  if (S.Steps.size() <= ADepth) S.Steps.resize(ADepth + 1);
  // The Rest of the step one level up, when that step is the kept one: the
  // same text every time, known without comparing it.
  const bool LSharedRest = ADepth > 0 && S.Steps[ADepth - 1] && &S.Steps[ADepth - 1]->Rest == &APath;
  if (!S.Steps[ADepth]) {
    S.Steps[ADepth] = ParseStep(S, APath, ADescendant);
    S.Steps[ADepth]->FromSharedRest = LSharedRest;
  }
  TParsedStep& LKept = *S.Steps[ADepth];
  if (&APath != &LKept.Path && !(LSharedRest && LKept.FromSharedRest) && LKept.Path != APath)
    AOwn = ParseStep(S, APath, ADescendant);
  return AOwn ? *AOwn : LKept;
}

inline TKvDOMObjectList& BufferAt(TSelection& S, size_t ADepth) {
  if (S.Buffers.size() <= ADepth) S.Buffers.resize(ADepth + 1);
  if (!S.Buffers[ADepth]) S.Buffers[ADepth] = std::make_unique<TKvDOMObjectList>();
  S.Buffers[ADepth]->Clear();
  return *S.Buffers[ADepth];
}

// The rest of a path of child steps from AStart's nodes, level by level:
// every node of one level continues with the same step, and the levels in
// turn give the nodes in the order step-by-step descent gives them. A node
// list is a chain of dependent loads; walking a level lets the memory of
// the nodes ahead be asked for while one is compared.
void SelectLevels(TSelection& S, const std::vector<TKvDOMObject*>& AStart, size_t ADepth, const TParsedStep& AFrom) {
  struct TLevels {
    Integer& Depth;
    Integer Saved;
    explicit TLevels(Integer& ADepth) : Depth(ADepth), Saved(ADepth) {}
    ~TLevels() { Depth = Saved; }
  } LLevels(S.Depth);
  std::vector<TKvDOMObject*> LLevel(AStart), LNext;
  const TParsedStep* LPrev = &AFrom;
  for (size_t d = ADepth;; ++d) {
    if (S.BaseDepth + ++S.Depth > cKvXPathMaxDepth) RaiseTooDeep();
    std::unique_ptr<TParsedStep> LOwn;
    TParsedStep& P = StepAt(S, d, LPrev->Rest, false, LOwn);
    if (P.Kind == skGroup || P.NextDescendant) {
      // Groups and "//" keep their own walk.
      --S.Depth;
      for (TKvDOMObject* LNode : LLevel)
        SelectStep(S, static_cast<TKvDOMNode*>(LNode), d, LPrev->Step, LPrev->Rest, false);
      return;
    }
    TKvDOMObjectList& LCandidates = BufferAt(S, d);
    LNext.clear();
    const size_t n = LLevel.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + 2 * cPrefetchDistance < n) PrefetchNode(static_cast<TKvDOMNode*>(LLevel[i + 2 * cPrefetchDistance]));
      if (i + cPrefetchDistance < n) PrefetchLists(static_cast<TKvDOMNode*>(LLevel[i + cPrefetchDistance]));
      if (i + cPrefetchDistance / 2 < n) PrefetchChildren(static_cast<TKvDOMNode*>(LLevel[i + cPrefetchDistance / 2]));
      if (i + cPrefetchDistance / 4 < n) PrefetchChildNames(static_cast<TKvDOMNode*>(LLevel[i + cPrefetchDistance / 4]));
      if (++S.StepCount > KvXPathMaxSteps) throw EKvDomSyntax(Format(_cKvXPathTooManySteps, {KvXPathMaxSteps}));
      LCandidates.Clear();
      CollectCandidates(S, static_cast<TKvDOMNode*>(LLevel[i]), LPrev->Step, P, false, &LCandidates);
      if (LCandidates.Count() > 0 && !P.Groups.empty()) FilterByPredicates(S, P, &LCandidates);
      LNext.insert(LNext.end(), LCandidates.Items().begin(), LCandidates.Items().end());
    }
    if (P.Rest.empty()) {
      for (TKvDOMObject* LNode : LNext) S.Append(static_cast<TKvDOMNode*>(LNode));
      return;
    }
    if (LNext.empty()) return;
    LLevel.swap(LNext);
    LPrev = LOwn ? nullptr : &P;
    if (!LPrev) {
      // A text of its own at this depth: its rest goes on the ordinary way.
      for (TKvDOMObject* LNode : LLevel) SelectStep(S, static_cast<TKvDOMNode*>(LNode), d + 1, P.Step, P.Rest, false);
      return;
    }
  }
}

void SelectStep(TSelection& S, TKvDOMNode* ANode, size_t ADepth, const String& APrevStep, const String& APath,
                bool ADescendant) {
  struct TLevel {
    Integer& Depth;
    explicit TLevel(TSelection& AS) : Depth(AS.Depth) {
      if (AS.BaseDepth + ++Depth > cKvXPathMaxDepth) {
        --Depth;
        RaiseTooDeep();
      }
    }
    ~TLevel() { --Depth; }
  } LLevel(S);
  if (++S.StepCount > KvXPathMaxSteps) throw EKvDomSyntax(Format(_cKvXPathTooManySteps, {KvXPathMaxSteps}));
  std::unique_ptr<TParsedStep> LOwn;
  TParsedStep& P = StepAt(S, ADepth, APath, ADescendant, LOwn);
  TKvDOMObjectList& LCandidates = BufferAt(S, ADepth);
  CollectCandidates(S, ANode, APrevStep, P, ADescendant, &LCandidates);
  if (LCandidates.Count() > 0 && !P.Groups.empty()) FilterByPredicates(S, P, &LCandidates);

  if (LCandidates.Count() == 0 && S.Create && (P.Predicates.empty() || P.Predicates == u"[0]") &&
      ANode->NodeType() == ntElement) {
    if (ADescendant) throw Exception(_cKvXPathCreateDescendant);
    if (!IsPlainName(P.Name) || P.Step.starts_with(u"(")) throw EKvDomSyntax(_cKvXPathNotValid);
    String LNewName = (P.Prefix.empty() || P.Prefix == u"*") ? P.Name : P.Prefix + u":" + P.Name;
    LCandidates.Add(static_cast<TKvDOMElement*>(ANode)->AddElement(LNewName));
  }

  if (!P.Rest.empty() && !P.NextDescendant && !S.Create && !LOwn && LCandidates.Count() > 1) {
    SelectLevels(S, LCandidates.Items(), ADepth + 1, P);
  } else if (!P.Rest.empty() || P.NextDescendant) {
    for (TKvDOMObject* LCandidate : LCandidates.Items())
      SelectStep(S, static_cast<TKvDOMNode*>(LCandidate), ADepth + 1, P.Step, P.Rest, P.NextDescendant);
  } else {
    for (TKvDOMObject* LCandidate : LCandidates.Items()) S.Append(static_cast<TKvDOMNode*>(LCandidate));
  }

  if (ADescendant) {
    // Creation below never touches this node's own children (it raises in
    // a "//" step), so they can be walked in place.
    const TKvDOMNodes& LChildren = ANode->Children();
    // A name other than "#..." finds elements and instructions only.
    const bool LNamesElements = P.Kind == skName && P.Name[0] != u'#';
    const size_t n = LChildren.size();
    for (size_t i = 0; i < n; ++i) {
      TKvDOMNode* LChild = LChildren[i];
      // The siblings ahead are asked for while this one's subtree is walked.
      if (i + 2 < n) PrefetchNode(LChildren[i + 2]);
      if (i + 1 < n) PrefetchLists(LChildren[i + 1]);
      if (LChild->NodeType() == ntAttribute) continue;
      // A leaf adds nothing to a child step (an element still raises for creation).
      if (P.OnlyChildren && (!S.Create || LChild->NodeType() != ntElement)) {
        if (LChild->NodeCount() == 0) continue;
        if (LNamesElements && LChild->NodeType() == ntElement && !HasNamedChildren(LChild)) continue;
      }
      SelectStep(S, LChild, ADepth, P.Step, P.Path, true);
    }
  }
}

struct TSelectFlags {
  TKvXPathCollationClass Collation;
  bool LocalName;
  bool Create;
};

TSelectFlags ReadOptions(const TKvDOMNode* ANode, TKvDOMSelectOptions AOptions) {
  if (AOptions.Contains(soCaseSensitive) && AOptions.Contains(soCaseInsensitive))
    throw Exception(_cKvDOMBothCaseOptions);
  if (AOptions.Contains(soRaise) && AOptions.Contains(soCreate)) throw Exception(_cKvDOMBothRaiseAndCreate);
  TSelectFlags r;
  r.Collation = AOptions.Contains(soCaseSensitive)     ? TKvXPathCollationCodepoint::StaticClass()
                : AOptions.Contains(soCaseInsensitive) ? TKvXPathCollationASCIICI::StaticClass()
                                                       : ANode->Collation();
  r.LocalName = AOptions.Contains(soLocalName)       ? true
                : AOptions.Contains(soQualifiedName) ? false
                                                     : ANode->SelectMatchOption() == soLocalName;
  r.Create = AOptions.Contains(soCreate);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// TKvDOMNode

void TKvDOMNode::_SelectNodes(TKvDOMNodeListBase* ANodeList, const String& APath, bool ASingle, bool ALocalName,
                              bool ACreate, TKvXPathCollationClass ACollation) {
  if (GSelectDepth == 0) GSelectSteps = 0;  // an outermost selection
  TSelection S(ASingle, ALocalName, ACreate, ACollation);
  S.Out.assign(ANodeList->begin(), ANodeList->end());
  const size_t LHad = S.Out.size();
  SelectUnion(S, this, APath);
  S.Flush(ANodeList, LHad);
}

void TKvDOMNode::_SelectNodes(TKvDOMNodeListBase* ANodeList, const String& APrevStep, const String& APath,
                              bool ASingle, bool ALocalName, bool ADescendant, bool ACreate,
                              TKvXPathCollationClass ACollation) {
  if (GSelectDepth == 0) GSelectSteps = 0;  // an outermost selection
  TSelection S(ASingle, ALocalName, ACreate, ACollation);
  S.Out.assign(ANodeList->begin(), ANodeList->end());
  const size_t LHad = S.Out.size();
  S.Merge(true, [&] { SelectStep(S, this, 0, APrevStep, APath, ADescendant); });
  S.Flush(ANodeList, LHad);
}

TKvDOMNodeList* TKvDOMNode::CreateNodeList(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  TSelectFlags LFlags = ReadOptions(this, ASelectOptions);
  TKvDOMNodeList* r = New<TKvDOMNodeList>();
  try {
    _SelectNodes(r, nodePath, false, LFlags.LocalName, LFlags.Create, LFlags.Collation);
    if (r->Count() == 0) {
      if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoNodes, {nodePath}));
      if (ASelectOptions.Contains(soCreate)) throw EKvDomNotFound(Format(_cKvXPathTooComplex, {nodePath}));
    }
  } catch (...) {
    r->Free();
    throw;
  }
  return r;
}

TKvDOMNode* TKvDOMNode::SelectSingleNode(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  TSelectFlags LFlags = ReadOptions(this, ASelectOptions);
  TOwnedNodeList LList;
  _SelectNodes(LList.List, nodePath, true, LFlags.LocalName, LFlags.Create, LFlags.Collation);
  if (LList.List->Count() == 0) {
    if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoNode, {nodePath}));
    if (ASelectOptions.Contains(soCreate)) throw EKvDomNotFound(Format(_cKvXPathTooComplex, {nodePath}));
    return nullptr;
  }
  return LList.List->GetItem(0);
}

// ---------------------------------------------------------------------------
// TKvDOMElement, TKvDOMDocument

TKvDOMElementList* TKvDOMElement::CreateElementList(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  TSelectFlags LFlags = ReadOptions(this, ASelectOptions);
  TOwnedNodeList LNodes;
  _SelectNodes(LNodes.List, nodePath, false, LFlags.LocalName, LFlags.Create, LFlags.Collation);
  TKvDOMElementList* r = New<TKvDOMElementList>();
  // An element list holds elements only; other nodes a path gives are left out.
  for (TKvDOMNode* LNode : *LNodes.List)
    if (LNode->NodeType() == ntElement) r->Add(LNode, rdpLast);
  if (r->Count() == 0) {
    if (ASelectOptions.Contains(soRaise)) {
      r->Free();
      throw EKvDomNotFound(Format(_cKvXPathNoElements, {nodePath}));
    }
    if (ASelectOptions.Contains(soCreate)) {
      r->Free();
      throw EKvDomNotFound(Format(_cKvXPathTooComplex, {nodePath}));
    }
  }
  return r;
}

TKvDOMElement* TKvDOMElement::SelectSingleElement(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  TKvDOMNode* r = SelectSingleNode(nodePath, ASelectOptions);
  if (r && r->NodeType() != ntElement) throw EInvalidCast(u"Invalid class typecast");
  return static_cast<TKvDOMElement*>(r);
}

TKvDOMElementList* TKvDOMDocument::CreateElementList(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  if (TKvDOMElement* LRoot = DocumentElement()) return LRoot->CreateElementList(nodePath, ASelectOptions);
  if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoRootNode, {nodePath}));
  if (ASelectOptions.Contains(soCreate)) throw EKvDomNotFound(_cKvXPathNoRootForXPath);
  return New<TKvDOMElementList>();
}

TKvDOMElement* TKvDOMDocument::SelectSingleElement(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  if (nodePath.empty()) throw EKvDomNotFound(_cKvXPathEmptyPath);
  if (TKvDOMElement* LRoot = DocumentElement()) return LRoot->SelectSingleElement(nodePath, ASelectOptions);
  if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoRootNode, {nodePath}));
  if (ASelectOptions.Contains(soCreate)) throw EKvDomNotFound(_cKvXPathNoRootForXPath);
  return nullptr;
}

}  // namespace Korvane
