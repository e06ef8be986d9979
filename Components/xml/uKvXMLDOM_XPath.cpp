// Path selection of the DOM: unions, location steps and their predicates.
#include <unordered_map>
#include <unordered_set>

#include "uKvXPath.h"

namespace Korvane {

namespace {

// Nested selections (paths inside predicates) and "//" recursion share one
// budget per thread, so that no text or tree can exhaust the stack.
thread_local Integer GSelectDepth = 0;
// What one predicate group costs in the shared budget, against 1 for a step. While a predicate of
// a first step is evaluated, 1 + 10 = 11 units are in use, and paths inside it add to that.
constexpr Integer cPredicateDepthWeight = 10;

// A node list the engine frees itself.
struct TOwnedNodeList {
  TKvDOMNodeList* List = New<TKvDOMNodeList>();
  TOwnedNodeList() = default;
  ~TOwnedNodeList() { List->Free(); }
  TOwnedNodeList(const TOwnedNodeList&) = delete;
  TOwnedNodeList& operator=(const TOwnedNodeList&) = delete;
};

// Holds AWeight units of the thread's budget for the life of a scope.
class TDepthGuard {
 public:
  explicit TDepthGuard(Integer AWeight) : FWeight(AWeight) {
    GSelectDepth += AWeight;
    if (GSelectDepth > cKvXPathMaxDepth) {
      // The destructor does not run when a constructor throws, so the units are given back here.
      // Otherwise each refused selection would shrink the budget of later ones on this thread.
      GSelectDepth -= AWeight;
      throw EKvDomSyntax(Format(_cKvXPathTooDeep, {cKvXPathMaxDepth}));
    }
  }
  ~TDepthGuard() { GSelectDepth -= FWeight; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  Integer FWeight;
};

// Strips every character up to and including the space, so tabs and line breaks go too. Text made
// of blanks only gives an empty string.
String Trimmed(StringView AText) {
  size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return String(AText.substr(b, e - b));
}

// Folds A to Z only; other letters must be equal as they stand.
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
  // APos must lie inside the text and on an opening character. For [a="]"] at 0, the bracket at 4
  // is inside the literal and is passed over; the one at 6 brings the depth to zero and the result
  // is 7.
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
    // Tested before groups are skipped. In a[b/c]/d a search for "/" meets the bracket at 1, jumps
    // to 6 and returns 6, not the slash at 3.
    if (c == AChar) return i;
    if (c == u'"' || c == u'[' || c == u'(') i = SkipBalanced(AText, i);
    else ++i;
  }
  return StringView::npos;
}

}  // namespace

// Equality of names and texts under a collation, without the collator for
// the common cases.
bool KvXPathSameText(TKvXPathCollationClass ACollation, const String& A, const String& B) {
  // Identical texts count as equal under any collation, so the collator is not asked.
  if (A.size() == B.size() && A == B) return true;
  // Under the code point collation, texts that differ at all are unequal, and the answer is final.
  if (ACollation == TKvXPathCollationCodepoint::StaticClass()) return false;
  if (ACollation == TKvXPathCollationASCIICI::StaticClass()) {
    bool LAscii = true;
    for (Char c : A) LAscii = LAscii && c < 0x80;
    for (Char c : B) LAscii = LAscii && c < 0x80;
    // The shortcut holds only if both texts are pure ASCII. A single character from 0x80 up in
    // either sends the pair to the collation class.
    if (LAscii) return SameAsciiCI(A, B);
  }
  return ACollation->SameText(A, B);
}

namespace {

// "*" as name or prefix matches anything. An empty APrefix is no wildcard: it matches only nodes
// whose prefix is empty.
bool NameMatches(const TKvDOMNode* ANode, const String& AName, const String& APrefix,
                 TKvXPathCollationClass ACollation) {
  if (AName != u"*" && !KvXPathSameText(ACollation, AName, ANode->LocalName())) return false;
  return APrefix == u"*" || KvXPathSameText(ACollation, APrefix, ANode->Prefix());
}

// What stays fixed for one selection.
struct TSelection {
  TKvDOMNodeListBase* List;
  // Mirrors the nodes in List, so that a node reached by several routes is added once without
  // searching the list. Code that starts with a filled list must enter its nodes here first.
  std::unordered_set<const TKvDOMNode*> Held;
  bool Single, LocalName, Create;
  TKvXPathCollationClass Collation;

  // A node keeps the position of its first find. Single is not looked at here, so a single
  // selection may still gather several nodes.
  void Append(TKvDOMNode* ANode) {
    if (Held.insert(ANode).second) List->Add(ANode, rdpLast);
  }
};

// Declared ahead because a group in CollectCandidates calls back into SelectStep.
void SelectStep(TSelection& S, TKvDOMNode* ANode, const String& APrevStep, const String& APath, bool ADescendant);

// Splits the path at top-level bars, then runs the members from left to right into the same list.
// In a[b|c] | d the bar inside the brackets does not count, which leaves two members, a[b|c] and
// d.
void SelectUnion(TSelection& S, TKvDOMNode* ANode, const String& APath) {
  std::vector<String> LMembers;
  StringView LPath(APath);
  size_t LStart = 0;
  for (;;) {
    size_t p = FindTopLevel(LPath, u'|', LStart);
    String LMember = Trimmed(LPath.substr(LStart, p == StringView::npos ? StringView::npos : p - LStart));
    // Blank members are dropped: "a||b" gives two members, and a blank path selects nothing.
    if (!LMember.empty()) LMembers.push_back(std::move(LMember));
    if (p == StringView::npos) break;
    LStart = p + 1;
  }
  for (const String& LMember : LMembers) {
    TKvDOMNode* LDocument = ANode->Document();
    if (LMember == u"/") {
      S.Append(ANode);
    } else if (LMember.starts_with(u"//")) {
      // Absolute members start at the document. A node that belongs to none gets no result from
      // them, and no error.
      if (LDocument) SelectStep(S, LDocument, String(), LMember.substr(2), true);
    } else if (LMember.starts_with(u"/")) {
      if (LDocument) SelectStep(S, LDocument, String(), LMember.substr(1), false);
    } else {
      SelectStep(S, ANode, String(), LMember, false);
    }
    // A single selection stops at the first member that yields something; later members are not
    // evaluated.
    if (S.Single && S.List->Count() > 0) break;
  }
}

// Candidates of a name scan, "*", "@" and the other step kinds.
void CollectCandidates(TSelection& S, TKvDOMNode* ANode, const String& APrevStep, const String& AStep,
                       const String& AName, const String& APrefix, bool ADescendant, TKvDOMObjectList* ACandidates) {
  // Lists the nodes one step reaches from ANode, before predicates. AName is the step without its
  // prefix, with any "@" at its front. The order of the tests matters: the special forms must be
  // ruled out before the text is taken for a plain name.
  TKvDOMNodeList* LChildren = ANode->ChildNodes();
  if (AStep.starts_with(u"(")) {
    // A group: the inner path from this node, its nodes in their order.
    String LInner = AStep.substr(1, AStep.size() >= 2 ? AStep.size() - 2 : 0);
    // The group collects into a list of its own with an empty Held set. Nodes already in the outer
    // result must still become candidates, as later steps or predicates may work on them.
    TOwnedNodeList LGroup;
    TSelection LSub{LGroup.List, {}, false, S.LocalName, S.Create, S.Collation};
    SelectStep(LSub, ANode, String(), LInner, ADescendant);
    for (TKvDOMNode* LNode : *LGroup.List) ACandidates->Add(LNode);
    return;
  }
  // Reached for a descendant step without a name, as in "a//". Child lists can contain attribute
  // nodes, which are not children in the sense of a path.
  if (AName.empty()) {
    for (TKvDOMNode* LChild : *LChildren)
      if (LChild->NodeType() != ntAttribute) ACandidates->Add(LChild);
    return;
  }
  Char c = AName[0];
  if (AName == u".") {
    if (!(APrevStep == u"." && !ADescendant)) ACandidates->Add(ANode);
    return;
  }
  if (c == u'.') {
    if (AName != u"..") throw EKvDomSyntax(Format(_cKvXPathErrorAtDot, {AStep}));
    // A parent step cannot be combined with "//", so "a//.." is refused as soon as it is
    // evaluated.
    if (ADescendant) throw EKvDomSyntax(Format(_cKvXPathErrorAtParent, {AStep}));
    if (TKvDOMNode* LParent = ANode->ParentNode()) ACandidates->Add(LParent);
    return;
  }
  if (c == u'*') {
    if (AName != u"*") throw EKvDomSyntax(Format(_cKvXPathErrorAtStar, {AStep}));
    auto LPrefixMatches = [&](TKvDOMNode* LNode) {
      return APrefix == u"*" || KvXPathSameText(S.Collation, APrefix, LNode->Prefix());
    };
    if (ANode->NodeType() == ntElement) {
      for (TKvDOMNode* LChild : *static_cast<TKvDOMElement*>(ANode)->Elements())
        if (LPrefixMatches(LChild)) ACandidates->Add(LChild);
    } else if (ANode->NodeType() == ntDocument) {
      // Below a document "*" can only mean the root element; without a root there are no
      // candidates.
      TKvDOMElement* LRoot = static_cast<TKvDOMDocument*>(ANode)->DocumentElement();
      if (LRoot && LPrefixMatches(LRoot)) ACandidates->Add(LRoot);
    }
    return;
  }
  if (SameAsciiCI(AName, u"node()")) {
    for (TKvDOMNode* LChild : *LChildren)
      if (LChild->NodeType() != ntAttribute) ACandidates->Add(LChild);
    return;
  }
  if (SameAsciiCI(AName, u"text()")) {
    ANode->_SelectAllChildTextNodes(ACandidates, false, nullptr);
    return;
  }
  if (c == u'@') {
    String LAttrName = AName.substr(1);
    String LPrefix = APrefix;
    // In local-name mode the prefix is ignored even if the path gives one, and namespace
    // declarations are matched as well. In qualified mode declarations are left out.
    if (S.LocalName || (LAttrName == u"*" && LPrefix.empty())) LPrefix = u"*";
    // On a document, an attribute step reads the attributes of the root element.
    TKvDOMElement* LElement = ANode->NodeType() == ntElement ? static_cast<TKvDOMElement*>(ANode)
                              : ANode->NodeType() == ntDocument
                                  ? static_cast<TKvDOMDocument*>(ANode)->DocumentElement()
                                  : nullptr;
    if (!LElement) return;
    for (TKvDOMNode* LAttr : *LElement->Attributes())
      if ((S.LocalName || !static_cast<TKvDOMAttribute*>(LAttr)->IsNamespace()) &&
          NameMatches(LAttr, LAttrName, LPrefix, S.Collation))
        ACandidates->Add(LAttr);
    return;
  }
  // A name: the children of that local name and prefix. Elements are
  // looked for in their own list, which is shorter.
  TKvDOMNodeListBase* LScan = LChildren;
  if (ANode->NodeType() == ntElement) {
    auto* LElement = static_cast<TKvDOMElement*>(ANode);
    // Only elements and processing instructions carry names a path can
    // give; without instructions the element list holds every match.
    bool LOnlyElements = AName[0] != u'#';
    // The three lists together account for all children unless some other kind is present. With 3
    // elements, 2 character nodes and 1 attribute, 6 children allow the short list; a seventh,
    // such as an instruction, forces the full scan.
    if (LElement->Elements()->Count() + LElement->CharNodes()->Count() + LElement->Attributes()->Count() !=
        LChildren->Count())
      LOnlyElements = false;
    if (LOnlyElements) LScan = LElement->Elements();
  }
  for (TKvDOMNode* LChild : *LScan)
    if (LChild->NodeType() != ntAttribute && NameMatches(LChild, AName, APrefix, S.Collation))
      ACandidates->Add(LChild);
}

// Applies the bracket groups from left to right, each to what the previous one left over. In
// a[x][y] the second group sees only the nodes that passed [x]. The loop ends early once no
// candidate remains.
void FilterByPredicates(TSelection& S, const String& APredicates, TKvDOMObjectList* ACandidates) {
  StringView LText(APredicates);
  size_t i = LText.find(u'[');
  while (i != StringView::npos && ACandidates->Count() > 0) {
    size_t LEnd = SkipBalanced(LText, i);
    String LGroup = Trimmed(LText.substr(i, LEnd - i));
    {
      // The inner block gives the units back after each group, so groups in a row do not add up;
      // only nested ones do.
      TDepthGuard LGuard(cPredicateDepthWeight);
      TKvXPathEquation::FilterNodes(ACandidates, LGroup, S.LocalName ? soLocalName : soQualifiedName, S.Collation);
    }
    i = LText.find(u'[', LEnd);
  }
}

// A step that creation can give an element: a name, with or without prefix.
bool IsPlainName(const String& AName) {
  if (AName.empty()) return false;
  Char c = AName[0];
  if (c == u'@' || c == u'*' || c == u'.' || c == u'(') return false;
  return !SameAsciiCI(AName, u"node()") && !SameAsciiCI(AName, u"text()");
}

// Evaluates the first step of APath at ANode and calls itself for the rest on each candidate. The
// order is fixed: split off the step, collect, filter, create if nothing matched, go on or append,
// and finally descend for "//". APrevStep is the step that led here.
void SelectStep(TSelection& S, TKvDOMNode* ANode, const String& APrevStep, const String& APath, bool ADescendant) {
  TDepthGuard LGuard(1);
  // SelectUnion has already removed a leading "/" or "//", so a slash here is one too many, as in
  // "a///b", where the rest after "a//" is "/b".
  if (!APath.empty() && APath[0] == u'/') throw EKvDomSyntax(_cKvXPathUnexpectedSlash);

  // The first step and the rest.
  StringView LPath(APath);
  size_t LGroupEnd = 0;
  if (!LPath.empty() && LPath[0] == u'(') LGroupEnd = SkipBalanced(LPath, 0);
  size_t LSlash = FindTopLevel(LPath, u'/', LGroupEnd);
  String LStep, LRest;
  bool LNextDescendant = false;
  if (LSlash == StringView::npos) {
    LStep = Trimmed(LPath);
  } else {
    // After a leading group the step is what stands between it and the "/".
    LStep = Trimmed(LPath.substr(LGroupEnd, LSlash - LGroupEnd));
    LGroupEnd = 0;
    StringView LAfter = LPath.substr(LSlash);
    if (LAfter.starts_with(u"//")) {
      // For "a//b" the step is "a" and the rest is "b", and the flag makes the next call search at
      // every depth.
      LNextDescendant = true;
      LRest = String(LAfter.substr(2));
    } else {
      // A path must not end in a single slash: "a/" raises an error.
      if (LAfter == u"/") throw EKvDomSyntax(_cKvXPathNoDOMNode);
      LRest = String(LAfter.substr(1));
    }
  }

  // Step and predicates.
  String LPredicates;
  {
    StringView LView(LStep);
    // Brackets inside a leading group belong to the group. For (a[x])[y] the search starts after
    // the ")", giving the step (a[x]) and the predicates [y].
    size_t LFrom = (!LView.empty() && LView[0] == u'(') ? SkipBalanced(LView, 0) : 0;
    size_t LBracket = LView.find(u'[', LFrom);
    if (LBracket != StringView::npos) {
      LPredicates = Trimmed(LView.substr(LBracket));
      LStep = Trimmed(LView.substr(0, LBracket));
    }
  }
  // Only after "//" may the step be empty; it then stands for all nodes below.
  if (LStep.empty() && !ADescendant) throw EKvDomSyntax(_cKvXPathNotValid);
  String LName = LStep, LPrefix;
  if (!LStep.starts_with(u"(")) {
    size_t LColon = LStep.find(u':');
    if (LColon != String::npos) {
      LPrefix = LStep.substr(0, LColon);
      LName = LStep.substr(LColon + 1);
    }
  }
  // Without a prefix in the path, local-name mode, "*" and "." accept any prefix. A plain name in
  // qualified mode keeps the empty prefix and so finds unprefixed nodes only.
  if (LPrefix.empty() && (S.LocalName || LName == u"*" || LName == u".")) LPrefix = u"*";
  // Moves the "@" from prefix to name. "@p:id" was split into "@p" and "id" and becomes prefix "p"
  // and name "@id", the form CollectCandidates expects.
  if (LPrefix.starts_with(u"@")) {
    LName = u"@" + LName;
    LPrefix.erase(0, 1);
  }

  TKvDOMObjectList LCandidates;
  CollectCandidates(S, ANode, APrevStep, LStep, LName, LPrefix, ADescendant, &LCandidates);
  if (LCandidates.Count() > 0 && !LPredicates.empty()) FilterByPredicates(S, LPredicates, &LCandidates);

  // Creation happens only under an element, and only without predicates or with exactly [0]. Any
  // other predicate leaves the result empty, which the public methods report as an error. For
  // "a/b" under an element with no a, this call adds a, and the call for the rest adds b inside
  // it.
  if (LCandidates.Count() == 0 && S.Create && (LPredicates.empty() || LPredicates == u"[0]") &&
      ANode->NodeType() == ntElement) {
    // "//" does not say at which level the new element would belong.
    if (ADescendant) throw Exception(_cKvXPathCreateDescendant);
    if (!IsPlainName(LName) || LStep.starts_with(u"(")) throw EKvDomSyntax(_cKvXPathNotValid);
    // A "*" prefix was filled in above or means any, so it must not become part of the new
    // element's name.
    String LNewName = (LPrefix.empty() || LPrefix == u"*") ? LName : LPrefix + u":" + LName;
    LCandidates.Add(static_cast<TKvDOMElement*>(ANode)->AddElement(LNewName));
  }

  // The flag counts even if the rest is empty: "a//" still has to collect what lies below a. Nodes
  // are appended only at the last step.
  if (!LRest.empty() || LNextDescendant) {
    for (TKvDOMObject* LCandidate : LCandidates.Items())
      SelectStep(S, static_cast<TKvDOMNode*>(LCandidate), LStep, LRest, LNextDescendant);
  } else {
    for (TKvDOMObject* LCandidate : LCandidates.Items()) S.Append(static_cast<TKvDOMNode*>(LCandidate));
  }

  if (ADescendant) {
    // Copied: a creation below may add children while we walk.
    std::vector<TKvDOMNode*> LChildren(ANode->ChildNodes()->begin(), ANode->ChildNodes()->end());
    // Runs the whole APath, not the rest, again at each child, so a node's own matches come before
    // those further down. Every tree level keeps one more unit of the depth budget in use, so a
    // very deep tree can raise the depth error.
    for (TKvDOMNode* LChild : LChildren)
      if (LChild->NodeType() != ntAttribute) SelectStep(S, LChild, LStep, APath, true);
  }
}

struct TSelectFlags {
  TKvXPathCollationClass Collation;
  bool LocalName;
  bool Create;
};

// Turns the options into fixed flags. An explicit option wins over the node's own collation or
// match setting, and contradictory pairs are refused before any selection starts.
TSelectFlags ReadOptions(const TKvDOMNode* ANode, TKvDOMSelectOptions AOptions) {
  if (AOptions.Contains(soCaseSensitive) && AOptions.Contains(soCaseInsensitive))
    throw Exception(_cKvDOMBothCaseOptions);
  if (AOptions.Contains(soRaise) && AOptions.Contains(soCreate)) throw Exception(_cKvDOMBothRaiseAndCreate);
  TSelectFlags r;
  r.Collation = AOptions.Contains(soCaseSensitive)     ? TKvXPathCollationCodepoint::StaticClass()
                : AOptions.Contains(soCaseInsensitive) ? TKvXPathCollationASCIICI::StaticClass()
                                                       : ANode->Collation();
  // If both name options are given, soLocalName wins.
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
  TSelection S{ANodeList, {}, ASingle, ALocalName, ACreate, ACollation};
  // Nodes already in the caller's list count as held and are not added twice.
  for (TKvDOMNode* LNode : *ANodeList) S.Held.insert(LNode);
  SelectUnion(S, this, APath);
}

void TKvDOMNode::_SelectNodes(TKvDOMNodeListBase* ANodeList, const String& APrevStep, const String& APath,
                              bool ASingle, bool ALocalName, bool ADescendant, bool ACreate,
                              TKvXPathCollationClass ACollation) {
  // Unlike the overload above, this one takes no unions or leading slashes: it starts directly at
  // a step, with the previous step and the descendant flag from the caller.
  TSelection S{ANodeList, {}, ASingle, ALocalName, ACreate, ACollation};
  for (TKvDOMNode* LNode : *ANodeList) S.Held.insert(LNode);
  SelectStep(S, this, APrevStep, APath, ADescendant);
}

// The caller owns the returned list and must free it. Without soRaise or soCreate, a path that
// matches nothing gives an empty list, not null.
TKvDOMNodeList* TKvDOMNode::CreateNodeList(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  TSelectFlags LFlags = ReadOptions(this, ASelectOptions);
  TKvDOMNodeList* r = New<TKvDOMNodeList>();
  try {
    _SelectNodes(r, nodePath, false, LFlags.LocalName, LFlags.Create, LFlags.Collation);
    if (r->Count() == 0) {
      if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoNodes, {nodePath}));
      // With soCreate an empty result means the path could not be built, for example because of
      // its predicates.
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
  // The list may hold several matches; the first one found is the answer. The list itself is freed
  // on return.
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
  // Counted after non-elements were left out: with soRaise, a path that finds only attributes or
  // text raises the error too.
  if (r->Count() == 0) {
    if (ASelectOptions.Contains(soRaise)) {
      // Nothing else owns the list here, so it must be freed before the throw.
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
  // Only the first match is examined. If it is an attribute or text, the call throws, even if an
  // element follows. Null passes through as null.
  if (r && r->NodeType() != ntElement) throw EInvalidCast(u"Invalid class typecast");
  return static_cast<TKvDOMElement*>(r);
}

TKvDOMElementList* TKvDOMDocument::CreateElementList(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  // Selection starts at the root element, not at the document: the path "a" looks for children of
  // the root named a.
  if (TKvDOMElement* LRoot = DocumentElement()) return LRoot->CreateElementList(nodePath, ASelectOptions);
  if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoRootNode, {nodePath}));
  if (ASelectOptions.Contains(soCreate)) throw EKvDomNotFound(_cKvXPathNoRootForXPath);
  // Without a root and without soRaise or soCreate, the caller still gets a list to free, an empty
  // one.
  return New<TKvDOMElementList>();
}

TKvDOMElement* TKvDOMDocument::SelectSingleElement(const String& nodePath, TKvDOMSelectOptions ASelectOptions) {
  // An empty path raises an error whatever the options are, even if the document has no root.
  if (nodePath.empty()) throw EKvDomNotFound(_cKvXPathEmptyPath);
  if (TKvDOMElement* LRoot = DocumentElement()) return LRoot->SelectSingleElement(nodePath, ASelectOptions);
  if (ASelectOptions.Contains(soRaise)) throw EKvDomNotFound(Format(_cKvXPathNoRootNode, {nodePath}));
  if (ASelectOptions.Contains(soCreate)) throw EKvDomNotFound(_cKvXPathNoRootForXPath);
  return nullptr;
}

}  // namespace Korvane
