// Random sequences of tree edits, moves, interface references and frees on
// the DOM. AddressSanitizer catches a node used after it was freed, the
// leak check a node that nothing frees; after every step the links of every
// reachable node must agree and every declaration in scope must belong to
// an element on the way up.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Traps in every build, where an assert would vanish under NDEBUG.
void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

// Hands out the input one byte at a time as the choices for each step. After the end Next gives 0,
// so a step begun on the last byte still completes with fixed choices.
class TInput {
 public:
  TInput(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}
  bool More() const { return FPos < FSize; }
  unsigned Next() { return FPos < FSize ? FData[FPos++] : 0; }
  template <class T>
  const T& Of(const std::vector<T>& AItems) {
    // The list must not be empty, or the modulo divides by zero; callers with lists that can be
    // empty test them first. One byte reaches only the first 256 items.
    return AItems[Next() % AItems.size()];
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

const std::vector<String> cNames = {u"a", u"b", u"p:a", u"q:b", u"A", u"xml:space", u"\u00E9"};
const std::vector<String> cURIs = {u"", u"urn:1", u"urn:2"};
const std::vector<String> cDeclarations = {u"xmlns", u"xmlns:p", u"xmlns:q"};
const std::vector<String> cValues = {u"", u"x<&\"'", u"preserve", u"urn:1", u"\u0001\t"};

// Holds the roots of the live trees in two ways. A parentless node made here stays in Owned until
// it is freed, gets a parent or is taken by an interface reference; then Disown drops it, so that
// it is not freed twice. Reachable is only a snapshot, and its pointers may dangle after any step
// until Refresh rebuilds it.
struct THarness {
  std::vector<TKvDOMNode*> Owned;      // parentless trees held by pointer
  std::vector<TIntf<IKvObject>> Refs;  // interface references
  std::vector<TKvDOMNode*> Reachable;

  static TKvDOMNode* Top(TKvDOMNode* ANode) {
    while (ANode->ParentNode()) ANode = ANode->ParentNode();
    return ANode;
  }

  void Collect(TKvDOMNode* ANode, std::set<TKvDOMNode*>& ASeen) {
    // Several references can lead into one tree, or into a tree that is also in Owned. The set
    // keeps each node in the list once and ends the walk should the links form a cycle.
    if (!ASeen.insert(ANode).second) return;
    Reachable.push_back(ANode);
    for (TKvDOMNode* c : *ANode->ChildNodes()) Collect(c, ASeen);
  }

  void Refresh() {
    Reachable.clear();
    std::set<TKvDOMNode*> LSeen;
    for (TKvDOMNode* n : Owned) Collect(n, LSeen);
    // A reference may point deep into a tree, so the walk starts from the topmost parent and
    // covers the siblings too.
    for (auto& r : Refs) Collect(Top(static_cast<TKvDOMNode*>(r->Implementor())), LSeen);
  }

  static bool IsAncestorOrSelf(TKvDOMNode* AAncestor, TKvDOMNode* ANode) {
    for (; ANode; ANode = ANode->ParentNode())
      if (ANode == AAncestor) return true;
    return false;
  }

  void CheckLinks() {
    for (TKvDOMNode* n : Reachable) {
      Integer LTyped = 0;
      for (TKvDOMNode* c : *n->ChildNodes()) {
        Check(c->ParentNode() == n);
        Check(c->Document() == n->Document());
      }
      // The checks from here on are for elements; other nodes only have their children's links
      // tested.
      auto* e = dynamic_cast<TKvDOMElement*>(n);
      if (!e) continue;
      for (TKvDOMNodeListBase* l : std::initializer_list<TKvDOMNodeListBase*>{e->Attributes(), e->Elements(), e->CharNodes()}) {
        LTyped += l->Count();
        for (TKvDOMNode* c : *l) Check(c->ParentNode() == e);
      }
      // A child may be in none of the three typed lists, so their counts may add up to less than
      // NodeCount, but never to more.
      Check(LTyped <= e->NodeCount());
      // A declaration in scope must hang on this element or on one above it: xmlns:p on the root
      // serves a grandchild, while one on a sibling or a detached attribute must not be listed.
      for (TKvDOMNode* d : *e->Namespaces()) Check(d->ParentNode() && IsAncestorOrSelf(d->ParentNode(), e));
      if (TKvDOMAttribute* LNs = e->Namespace()) Check(LNs->ParentNode() && IsAncestorOrSelf(LNs->ParentNode(), e));
      for (TKvDOMNode* a : *e->Attributes())
        if (TKvDOMAttribute* LNs = static_cast<TKvDOMAttribute*>(a)->Namespace())
          Check(LNs->ParentNode() && IsAncestorOrSelf(LNs->ParentNode(), e));
      (void)e->NamespaceURI();
    }
  }

  TKvDOMNode* AnyNode(TInput& AIn) { return Reachable.empty() ? nullptr : AIn.Of(Reachable); }
  TKvDOMElement* AnyElement(TInput& AIn) {
    std::vector<TKvDOMNode*> LElements;
    for (TKvDOMNode* n : Reachable)
      if (n->NodeType() == ntElement) LElements.push_back(n);
    // The cast relies on ntElement being reported by TKvDOMElement objects alone.
    return LElements.empty() ? nullptr : static_cast<TKvDOMElement*>(AIn.Of(LElements));
  }
  void Disown(TKvDOMNode* ANode) { Owned.erase(std::remove(Owned.begin(), Owned.end(), ANode), Owned.end()); }

  // Runs one of 18 operations, with the element and node drawn up front whether or not the
  // operation uses them. Only the exceptions caught in a case are expected there; any other one
  // leaves the fuzz target and counts as a failure.
  void Step(TInput& AIn) {
    const unsigned LOp = AIn.Next() % 18;
    TKvDOMElement* e = AnyElement(AIn);
    TKvDOMNode* n = AnyNode(AIn);
    switch (LOp) {
      case 0:
        if (Owned.size() < 4) Owned.push_back(AIn.Next() % 4 ? static_cast<TKvDOMNode*>(New<TKvDOMElement>())
                                                             : New<TKvDOMDocument>());
        // When four roots are already held nothing was added, and back() is an older root, which
        // gets a new name instead.
        if (auto* r = dynamic_cast<TKvDOMElement*>(Owned.back())) r->SetQualifiedName(AIn.Of(cNames));
        break;
      case 1:
        if (e && Reachable.size() < 80) e->AddElement(AIn.Of(cNames));
        break;
      case 2:
        if (e && Reachable.size() < 80) e->AddElement(AIn.Of(cURIs), AIn.Of(cNames));
        break;
      case 3:
        if (e) e->SetAttribute(AIn.Of(cNames), AIn.Of(cValues));
        break;
      case 4:
        if (e) e->SetAttributeNS(AIn.Of(cURIs), AIn.Of(cNames), AIn.Of(cValues));
        break;
      case 5:
        if (e) e->SetAttribute(AIn.Of(cDeclarations), AIn.Of(cURIs));
        break;
      case 6:
        if (e) {
          switch (AIn.Next() % 3) {
            case 0: e->AddText(AIn.Of(cValues)); break;
            case 1: e->AddComment(AIn.Of(cValues)); break;
            default: e->AddCDATA(AIn.Of(cValues)); break;
          }
        }
        break;
      case 7:
        // Nothing here takes over the removed node, so one that was merely unlinked, with no
        // reference to it, shows up as a leak.
        if (n && n->ParentNode()) n->ParentNode()->RemoveChild(n);
        break;
      case 8:
        if (n && e) {
          try {
            e->AddChild(n, nullptr, static_cast<TKvDOMPosition>(AIn.Next() % 4));
            // Only after AddChild has succeeded does the tree own n. If the move is refused, as
            // when n is an ancestor of e, n stays in Owned and is still freed at the end.
            Disown(n);
          } catch (const EKvDomHierarchyRequest&) {
          }
        }
        break;
      case 9:
        if (n && Refs.size() < 8) {
          Refs.push_back(KvQueryIntf<IKvObject>(n));
          Disown(n);  // an interface taken to it owns it from now on
        }
        break;
      case 10:
        if (!Refs.empty()) Refs.erase(Refs.begin() + AIn.Next() % Refs.size());
        break;
      case 11:
        if (n) n->Clear();
        break;
      case 12:
        if (!Owned.empty()) {
          TKvDOMNode* r = AIn.Of(Owned);
          try {
            r->Free();
            // Compares the pointer's value only, as the node is gone by now. When Free raises,
            // this is skipped and the root stays held.
            Disown(r);
          } catch (const Exception&) {
          }
        }
        break;
      case 13:
        if (n) {
          (void)n->XML();
          (void)n->FormattedXML();
          // UTF-8 goes through the save's own buffer, unlike the above.
          TKvMemoryStream* LBytes = TKvMemoryStream::Create(64);
          try {
            n->SaveToStream(LBytes, 65001, AIn.Next() & 1);
          } catch (const Exception&) {
          }
          LBytes->Free();
          (void)n->NodePath(AIn.Next() & 1, u"a");
        }
        break;
      case 14:
        if (e) e->SetPreserveSpace(AIn.Next() & 1);
        break;
      case 15:
        if (n && Owned.size() < 4 && Reachable.size() < 80) {
          try {
            // The copy has no parent, so it joins Owned. The limit is tested before copying: a
            // copy of a 79-node tree can still take the count well past 80.
            Owned.push_back(n->CloneNode(true));
          } catch (const EKvDomNotSupported&) {
          }
        }
        break;
      case 16:
        // The cast gives null for a null n as well as for other node types. The offset of 0 to 3
        // can lie beyond the end, since the values include an empty text.
        if (auto* t = dynamic_cast<TKvDOMText*>(n)) {
          try {
            t->SplitText(static_cast<Integer>(AIn.Next() % 4));
          } catch (const EKvDomHierarchyRequest&) {
          }
        }
        break;
      default:
        if (e) {
          if (TKvDOMAttribute* a = e->FirstAttribute()) {
            // Either drops an attribute, which may be a declaration still in use below, or renames
            // it to an xmlns name, which turns an ordinary attribute into a declaration in place.
            if (AIn.Next() & 1)
              e->RemoveAttribute(a);
            else
              a->SetQualifiedName(AIn.Of(cDeclarations));
          }
        }
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TInput LIn(AData, ASize);
  THarness h;
  while (LIn.More()) {
    h.Refresh();
    h.Step(LIn);
    // Needed before CheckLinks, which follows every pointer in Reachable, while the step may have
    // freed some of those nodes.
    h.Refresh();
    h.CheckLinks();
  }
  // References go first, so that no interface is still held when the owned trees are freed; an
  // exception from Free is not caught here.
  h.Refs.clear();
  for (TKvDOMNode* n : h.Owned) n->Free();
  return 0;
}
