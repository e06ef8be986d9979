// Changing node lists through their interfaces: a list that a node owns
// changes through the node's own child operations; a list of nobody's holds
// what it is given. Run under ASan and LeakSanitizer, whatever is freed too
// early or never shows.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "uKvXMLDOMIntf.h"

using namespace Korvane;

namespace {

using TNamedList = TIntf<IKvDOMNamedNodeList>;

TIntf<IKvDOMDocument> Load(const String& AXML) {
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(AXML));
}

TKvDOMNode* NodeOf(IInterface* AIntf) { return KvDOMNodeOf<TKvDOMNode>(AIntf); }

// Every node below ANode is its parent's child once, and each element's
// counts and typed lists follow its children; ASeen gathers the children.
void ExpectSound(const TKvDOMNode* ANode, std::set<const TKvDOMNode*>& ASeen) {
  std::vector<TKvDOMNode*> LA, LE, LC;
  for (TKvDOMNode* c : ANode->Children()) {
    EXPECT_EQ(c->ParentNode(), ANode) << StringToUtf8(c->NodeName());
    EXPECT_EQ(c->Document(), ANode->Document()) << StringToUtf8(c->NodeName());
    EXPECT_TRUE(ASeen.insert(c).second) << "in two child lists: " << StringToUtf8(c->NodeName());
    if (c->NodeType() == ntAttribute) LA.push_back(c);
    if (c->NodeType() == ntElement) LE.push_back(c);
    if (dynamic_cast<TKvDOMCharacterData*>(c)) LC.push_back(c);
    ExpectSound(c, ASeen);
  }
  if (auto* e = dynamic_cast<const TKvDOMElement*>(ANode)) {
    EXPECT_EQ(e->AttributeCount(), Integer(LA.size()));
    EXPECT_EQ(e->ElementCount(), Integer(LE.size()));
    EXPECT_EQ(e->CharNodeCount(), Integer(LC.size()));
    EXPECT_EQ(std::vector<TKvDOMNode*>(e->Attributes()->begin(), e->Attributes()->end()), LA);
    EXPECT_EQ(std::vector<TKvDOMNode*>(e->Elements()->begin(), e->Elements()->end()), LE);
    EXPECT_EQ(std::vector<TKvDOMNode*>(e->CharNodes()->begin(), e->CharNodes()->end()), LC);
  }
}

void ExpectSound(std::initializer_list<IInterface*> ADocs) {
  std::set<const TKvDOMNode*> LSeen;
  for (IInterface* d : ADocs) ExpectSound(NodeOf(d), LSeen);
}

String Names(IKvDOMNodeList* AList) {
  String r;
  for (Integer i = 0; i < AList->Count(); ++i) r += AList->GetItem(i)->GetQualifiedName() + u" ";
  return r;
}

}  // namespace

// Adds of parentless, foreign and already placed nodes, at every position
// form, to every list an element or a document owns; then the node is
// deleted again, and the list cleared.
TEST(DOMListChange, OwnedListsChangeThroughTheirOwner) {
  enum TListKind { lkChildren,
                   lkAttributes,
                   lkElements,
                   lkCharNodes,
                   lkDocument };
  enum TOrigin { oParentless,
                 oForeign,
                 oPlaced,
                 oMember };
  enum TForm { fFirst,
               fLastNoRef,
               fBeforeRef,
               fAfterRef,
               fRefFormBefore,
               fRefFormAfter };
  for (TListKind k : {lkChildren, lkAttributes, lkElements, lkCharNodes, lkDocument})
    for (TOrigin o : {oParentless, oForeign, oPlaced, oMember})
      for (TForm f : {fFirst, fLastNoRef, fBeforeRef, fAfterRef, fRefFormBefore, fRefFormAfter}) {
        if (k == lkDocument && o == oMember) continue;  // one member only
        SCOPED_TRACE(testing::Message() << "list " << k << " origin " << o << " form " << f);
        TIntf<IKvDOMDocument> d =
            Load(u"<r xmlns:p=\"urn:p\" a=\"1\" b=\"2\"><e k=\"3\"><g/>\u00e9t</e>t1<!--c--><f/>t2<p:h/></r>");
        TIntf<IKvDOMDocument> d2 = Load(u"<o m=\"4\"><x/>\U0001F600</o>");
        TIntf<IKvDOMElement> r = d->GetRootNode();
        TIntf<IKvDOMElement> e = r->FirstElement();
        TNamedList l;
        switch (k) {
          case lkChildren: l = KvQueryIntf<IKvDOMNamedNodeList>(KvQueryIntf<IKvDOMNode>(r)->GetChildNodes()); break;
          case lkAttributes: l = KvQueryIntf<IKvDOMNamedNodeList>(r->GetAttributes()); break;
          case lkElements: l = KvQueryIntf<IKvDOMNamedNodeList>(r->GetElements()); break;
          case lkCharNodes: l = KvQueryIntf<IKvDOMNamedNodeList>(r->GetCharNodes()); break;
          case lkDocument: l = KvQueryIntf<IKvDOMNamedNodeList>(KvQueryIntf<IKvDOMNode>(d)->GetChildNodes()); break;
        }
        ASSERT_TRUE(l);
        TKvDOMNode* LOwner = k == lkDocument ? NodeOf(d.get()) : NodeOf(r.get());
        // A node of the kind the list takes.
        const bool LAttr = k == lkAttributes, LText = k == lkCharNodes;
        TIntf<IKvDOMNode> n;
        switch (o) {
          case oParentless:
            if (LAttr) {
              auto* a = New<TKvDOMAttribute>();
              n = KvDOMIntf<IKvDOMNode>(a);
              a->SetQualifiedName(u"n");
              a->SetNodeValue(u"\u00e9");
            } else if (LText) {
              auto* t = New<TKvDOMText>();
              n = KvDOMIntf<IKvDOMNode>(t);
              t->SetNodeValue(u"\U0001F600");
            } else {
              auto* x = New<TKvDOMElement>();
              n = KvDOMIntf<IKvDOMNode>(x);
              x->SetQualifiedName(u"n");
            }
            break;
          case oForeign: {
            TIntf<IKvDOMElement> LOther = d2->GetRootNode();
            n = LAttr   ? KvQueryIntf<IKvDOMNode>(LOther->FirstAttribute())
                : LText ? KvQueryIntf<IKvDOMNode>(LOther->GetCharNodes()->First())
                        : KvQueryIntf<IKvDOMNode>(LOther->FirstElement());
            break;
          }
          case oPlaced:
            n = LAttr   ? KvQueryIntf<IKvDOMNode>(e->FirstAttribute())
                : LText ? KvQueryIntf<IKvDOMNode>(e->GetCharNodes()->First())
                        : KvQueryIntf<IKvDOMNode>(e->FirstElement());
            break;
          case oMember: n = l->Last(); break;
        }
        ASSERT_TRUE(n);
        TKvDOMNode* LNode = NodeOf(n.get());
        const Integer LCount = l->Count() + (o == oMember ? 0 : 1);
        TIntf<IKvDOMNode> LRef = l->First();
        if (o == oMember && f != fFirst) LRef = l->GetItem(1);
        Integer LAt = -1;  // where the node must stand
        switch (f) {
          case fFirst:
            l->Add(n.get(), LRef.get(), rdpFirst);
            LAt = 0;
            break;
          case fLastNoRef:
            l->Add(n.get(), rdpLast);
            LAt = LCount - 1;
            break;
          case fBeforeRef:
            l->Add(n.get(), LRef.get(), rdpBefore);
            LAt = o == oMember ? 1 : 0;
            break;
          case fAfterRef:
            l->Add(n.get(), LRef.get(), rdpAfter);
            LAt = o == oMember ? 2 : 1;
            break;
          case fRefFormBefore:
            l->Add(n.get(), rdpBefore, LRef.get());
            LAt = o == oMember ? 1 : 0;
            break;
          case fRefFormAfter:
            l->Add(n.get(), rdpLast, LRef.get());
            LAt = o == oMember ? 2 : 1;
            break;
        }
        EXPECT_EQ(l->Count(), LCount) << StringToUtf8(Names(l.get()));
        EXPECT_EQ(LNode->ParentNode(), LOwner);
        EXPECT_EQ(LNode->Document(), NodeOf(d.get()));
        if (LAt >= 0 && LAt < l->Count()) {
          EXPECT_EQ(NodeOf(l->GetItem(LAt).get()), LNode) << StringToUtf8(Names(l.get()));
        }
        ExpectSound({d.get(), d2.get()});

        // Out again: detached, alive through the answer.
        TIntf<IKvDOMNode> LOut = l->Delete(n.get());
        ASSERT_TRUE(LOut);
        EXPECT_EQ(NodeOf(LOut.get()), LNode);
        EXPECT_EQ(l->Count(), LCount - 1);
        EXPECT_FALSE(LNode->ParentNode());
        EXPECT_FALSE(l->ContainsNode(n.get()));
        EXPECT_FALSE(l->Delete(n.get()));
        ExpectSound({d.get(), d2.get()});
        n = nullptr;
        EXPECT_FALSE(LOut->GetXML().empty());

        // By name, and the whole list; the owner's other children stay.
        l->Add(LOut.get(), rdpLast);
        const Integer LOthers = LOwner->NodeCount() - l->Count();
        if (TIntf<IKvDOMNode> LByName = l->Delete(LOut->GetQualifiedName(), {soQualifiedName})) {
          EXPECT_FALSE(NodeOf(LByName.get())->ParentNode());
        }
        ExpectSound({d.get(), d2.get()});
        TIntf<IKvDOMNode> LKept = l->First();
        l->Clear();
        EXPECT_EQ(l->Count(), 0);
        EXPECT_EQ(LOwner->NodeCount(), LOthers);
        EXPECT_FALSE(NodeOf(LKept.get())->ParentNode());
        ExpectSound({d.get(), d2.get()});
      }
}

// The declarations in scope follow the tree: they do not change through
// the list, and a typed list takes nodes of its kind only.
TEST(DOMListChange, ScopeAndKindAreKept) {
  TIntf<IKvDOMDocument> d = Load(u"<r xmlns:p=\"urn:p\"><e xmlns:q=\"urn:q\"/>t</r>");
  TIntf<IKvDOMElement> r = d->GetRootNode();
  TIntf<IKvDOMElement> e = r->FirstElement();
  TIntf<IKvDOMAttrList> LScope = e->GetNamespaces();
  ASSERT_EQ(LScope->Count(), 2);
  TIntf<IKvDOMNode> LDecl = LScope->First();
  auto* LNewAttr = New<TKvDOMAttribute>();
  TIntf<IKvDOMNode> LNew = KvDOMIntf<IKvDOMNode>(LNewAttr);
  LNewAttr->SetQualifiedName(u"xmlns:z");
  for (auto LCall : std::initializer_list<std::function<void()>>{
           [&] { LScope->Add(LNew.get(), rdpLast); },
           [&] { LScope->Add(LNew.get(), nullptr, rdpFirst); },
           [&] { LScope->Add(LNew.get(), rdpAfter, LDecl.get()); },
           [&] { LScope->Delete(LDecl.get()); },
           [&] { LScope->Delete(u"xmlns:p", {soQualifiedName}); },
           [&] { LScope->Delete(u"", u"p"); },
           [&] { LScope->Clear(); },
           [&] { KvQueryIntf<IDOMNamedNodeMap>(LScope)->setNamedItem(KvQueryIntf<IDOMNode>(LNew).get()); },
           [&] { KvQueryIntf<IDOMNamedNodeMap>(LScope)->removeNamedItem(u"xmlns:p"); },
       })
    EXPECT_THROW(LCall(), EKvDomNotSupported);
  EXPECT_EQ(LScope->Count(), 2);
  EXPECT_EQ(KvDOMNodeOf<TKvDOMElement>(e.get())->ScopeNamespace(u"urn:p"), NodeOf(LDecl.get()));
  EXPECT_EQ(NodeOf(LDecl.get())->ParentNode(), NodeOf(r.get()));

  TIntf<IKvDOMNode> LText = r->GetCharNodes()->First();
  EXPECT_THROW(r->GetAttributes()->Add(KvQueryIntf<IKvDOMNode>(e).get(), rdpLast), EKvDomHierarchyRequest);
  EXPECT_THROW(r->GetElements()->Add(LText.get(), rdpLast), EKvDomHierarchyRequest);
  EXPECT_THROW(r->GetCharNodes()->Add(KvQueryIntf<IKvDOMNode>(e).get(), rdpFirst), EKvDomHierarchyRequest);
  EXPECT_THROW(KvQueryIntf<IDOMNamedNodeMap>(r->GetElements())->setNamedItem(KvQueryIntf<IDOMNode>(LText).get()),
               EKvDomHierarchyRequest);
  // A document, or the owner below itself, is refused as by the owner.
  EXPECT_THROW(r->GetElements()->Add(KvQueryIntf<IKvDOMNode>(d).get(), rdpLast), EKvDomHierarchyRequest);
  EXPECT_THROW(e->GetElements()->Add(KvQueryIntf<IKvDOMNode>(r).get(), rdpLast), EKvDomHierarchyRequest);
  EXPECT_FALSE(LNewAttr->ParentNode());
  EXPECT_EQ(r->GetXML(), u"<r xmlns:p=\"urn:p\"><e xmlns:q=\"urn:q\" />t</r>");
  std::set<const TKvDOMNode*> LSeen;
  ExpectSound(NodeOf(d.get()), LSeen);
}

// A selection, or any list of nobody's, holds a reference to every node in
// it, added ones too: they outlive every other reference and their tree,
// and go with the list.
TEST(DOMListChange, FreeListsHoldWhatTheyAreGiven) {
  for (int LKind = 0; LKind < 2; ++LKind) {
    SCOPED_TRACE(LKind == 0 ? "selection" : "list of the application");
    TIntf<IKvDOMNodeList> l;
    TKvDOMNode* LParentless;
    {
      TIntf<IKvDOMDocument> d = Load(u"<r><a>\u00e9</a><b/></r>");
      TIntf<IKvDOMDocument> d2 = Load(u"<o><x>\U0001F600</x></o>");
      l = LKind == 0 ? KvQueryIntf<IKvDOMNode>(d->GetRootNode())->CreateNodeList(u"*", {})
                     : KvDOMIntf<IKvDOMNodeList>(New<TKvDOMNodeList>());
      auto* LNew = New<TKvDOMElement>();
      TIntf<IKvDOMNode> n = KvDOMIntf<IKvDOMNode>(LNew);
      LNew->SetQualifiedName(u"n");
      LParentless = LNew;
      l->Add(n.get(), rdpFirst);
      l->Add(KvQueryIntf<IKvDOMNode>(d2->GetRootNode()->FirstElement()).get(), rdpLast);
      TIntf<IKvDOMNode> LPlaced = KvQueryIntf<IKvDOMNode>(d->GetRootNode()->FirstElement());
      l->Add(LPlaced.get(), n.get(), rdpAfter);
      l->Add(LPlaced.get(), rdpAfter, n.get());  // no check for duplicates
      // Nothing moves in a list of nobody's.
      EXPECT_EQ(NodeOf(LPlaced.get())->ParentNode(), NodeOf(d->GetRootNode().get()));
      EXPECT_FALSE(LNew->ParentNode());
    }
    // Every other reference is gone, the documents too.
    ASSERT_EQ(l->Count(), LKind == 0 ? 6 : 4);
    EXPECT_EQ(l->First()->GetXML(), u"<n />");
    EXPECT_EQ(l->GetItem(1)->GetXML(), u"<a>\u00e9</a>");
    EXPECT_EQ(l->GetItem(2)->GetXML(), u"<a>\u00e9</a>");
    EXPECT_EQ(l->Last()->GetXML(), u"<x>\U0001F600</x>");
    EXPECT_EQ(l->Last()->ParentNode()->GetQualifiedName(), u"o");  // a held node keeps its tree
    // Deleting lets go of the list's reference, not of the answer's.
    TIntf<IKvDOMNode> LOut = l->Delete(l->First().get());
    EXPECT_EQ(NodeOf(LOut.get()), LParentless);
    EXPECT_FALSE(l->ContainsNode(LOut.get()));
    EXPECT_EQ(LOut->GetXML(), u"<n />");
    LOut = nullptr;
    TIntf<IKvDOMNode> LTwice = l->GetItem(0);
    EXPECT_TRUE(l->Delete(LTwice.get()));
    EXPECT_TRUE(l->ContainsNode(LTwice.get()));  // its second entry stays, and is held
    LTwice = nullptr;
    EXPECT_EQ(l->GetItem(0)->GetXML(), u"<a>\u00e9</a>");
    EXPECT_TRUE(KvQueryIntf<IKvDOMNamedNodeList>(l)->Delete(u"", u"x"));
    l->Clear();
    EXPECT_EQ(l->Count(), 0);
  }
}
