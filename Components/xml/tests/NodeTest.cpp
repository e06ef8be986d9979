#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DOMTestTools.h"
#include "uKvLoadAccess_Private.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

class Lifetime : public ::testing::Test {
 protected:
  void SetUp() override { GFreed = 0; }
};

// What the nodes of application classes saw as they went: their own
// BeforeDestruction first, then their destructor, each once.
std::vector<std::string> GTeardown;

template <class TBase>
class TWatched : public TBase {
 public:
  void BeforeDestruction() override {
    // Nothing below it is left by now, and it is still where it was.
    GTeardown.push_back("before " + StringToUtf8(this->NodeName()) + (this->Children().empty() ? "" : " (children)"));
    TBase::BeforeDestruction();
  }
  ~TWatched() override { GTeardown.push_back("gone " + StringToUtf8(this->NodeName())); }
};

class TWatchedElement : public TWatched<TKvDOMElement> {
 public:
  KV_CLASS(TWatchedElement, TKvDOMElement, u"NodeTest")
};
class TWatchedAttribute : public TWatched<TKvDOMAttribute> {
 public:
  KV_CLASS(TWatchedAttribute, TKvDOMAttribute, u"NodeTest")
};
class TWatchedText : public TWatched<TKvDOMText> {
 public:
  KV_CLASS(TWatchedText, TKvDOMText, u"NodeTest")
};

}  // namespace

TEST_F(Lifetime, ChildInterfaceSurvivesClearAndDestructionOfParent) {
  enum { ClearParent,
         FreeParent,
         FreeGrandparent };
  for (int LMode : {ClearParent, FreeParent, FreeGrandparent}) {
    SCOPED_TRACE(LMode);
    GFreed = 0;
    auto* LDoc = New<TKvDOMDocument>();
    auto* LRoot = static_cast<TKvDOMElement*>(LDoc->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
    auto* LKept = static_cast<TKvDOMElement*>(LRoot->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
    LRoot->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast);  // no interface: goes with the tree
    TIntf<IKvObject> LRef = Ref(LKept);
    if (LMode == ClearParent) LRoot->Clear();
    if (LMode == FreeParent) LRoot->Free();
    if (LMode == FreeGrandparent) LDoc->Free();
    // Freeing the grandparent detaches the referenced branch whole.
    EXPECT_EQ(GFreed, LMode == ClearParent ? 1 : LMode == FreeParent ? 2
                                                                     : 0);
    EXPECT_EQ(LKept->Document(), nullptr);
    EXPECT_EQ(LKept->ParentNode(), LMode == FreeGrandparent ? LRoot : nullptr);
    LRef.reset();
    EXPECT_EQ(GFreed, LMode == ClearParent ? 2 : 3);
    if (LMode != FreeGrandparent) {
      if (LMode == ClearParent) {
        EXPECT_EQ(LRoot->NodeCount(), 0);
      }
      LDoc->Free();
    }
    EXPECT_EQ(GFreed, 3);
  }
}

TEST_F(Lifetime, LastReleaseFreesParentlessNodeButNotAChild) {
  auto* LLone = static_cast<TKvDOMElement*>(TCountedElement::StaticClass()->CreateInstance());
  TIntf<IKvObject> LRef = Ref(LLone);
  EXPECT_EQ(LRef->Implementor(), LLone);
  LRef.reset();
  EXPECT_EQ(GFreed, 1);

  TDocFixture f;
  auto* LChild = static_cast<TKvDOMElement*>(f.Root->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  Ref(LChild).reset();
  EXPECT_EQ(GFreed, 1);
  EXPECT_EQ(LChild->ParentNode(), f.Root);
  EXPECT_EQ(LChild->DOMImpl(), nullptr);
}

TEST_F(Lifetime, InterfaceToDeepNodeKeepsWholeTreeAlive) {
  auto* LDoc = New<TCountedDocument>();
  TIntf<IKvObject> LDocRef = Ref(LDoc);
  auto* LRoot = static_cast<TKvDOMElement*>(LDoc->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  auto* LMid = static_cast<TKvDOMElement*>(LRoot->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  auto* LDeep = static_cast<TKvDOMElement*>(LMid->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  TIntf<IKvObject> LDeepRef = Ref(LDeep);
  LDocRef.reset();
  EXPECT_EQ(GFreed, 0);
  EXPECT_EQ(LDeep->Document(), LDoc);
  LDeepRef.reset();
  EXPECT_EQ(GFreed, 4);
}

TEST_F(Lifetime, TreeHeldByPointerIsNotFreedByInterfacesToItsNodes) {
  auto* LRoot = static_cast<TKvDOMElement*>(TCountedElement::StaticClass()->CreateInstance());
  auto* LChild = static_cast<TKvDOMElement*>(LRoot->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  TIntf<IKvObject> LRef = Ref(LChild);
  LRef.reset();
  EXPECT_EQ(GFreed, 0);
  LRef = Ref(LChild);
  LRoot->RemoveChild(LChild);  // detached, alive through the interface
  EXPECT_EQ(GFreed, 0);
  LRef.reset();
  EXPECT_EQ(GFreed, 1);
  LRoot->Free();
  EXPECT_EQ(GFreed, 2);
}

TEST_F(Lifetime, FreeingUnderLiveInterfaceRaisesAndKeepsTheNode) {
  TDocFixture f;
  TKvDOMElement* LChild = f.Root->AddElement(u"child");
  TIntf<IKvObject> LRef = Ref(f.Root);
  try {
    f.Root->Free();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), u"Exception");
    EXPECT_EQ(e.Message(), u"An instance of TKvDOMElement is destroyed while it's refcount is not 0!");
  }
  EXPECT_EQ(f.Root->ParentNode(), f.Doc.get());
  EXPECT_EQ(f.Root->FirstElement(), LChild);
  LRef.reset();  // a child of the document: stays
  EXPECT_EQ(f.Doc->DocumentElement(), f.Root);
}

TEST_F(Lifetime, ReleaseWithoutImplRaises) {
  TOwned<TKvDOMElement> e(NewElement(u"e"));
  try {
    static_cast<IInterface*>(static_cast<IKvObject*>(e.get()))->_Release();
    FAIL() << "no exception";
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(),
              u"DOM Objects do not support interfaces. All interface requests should be handled by the DOMIMpl object.");
  }
  // A query for an interface nobody serves makes no companion.
  void* LObj = reinterpret_cast<void*>(1);
  constexpr TGUID LUnknown = TGUID::Parse("{12345678-1234-1234-1234-123456789ABC}");
  EXPECT_EQ(e->QueryInterface(LUnknown, &LObj), E_NOINTERFACE);
  EXPECT_EQ(LObj, nullptr);
  EXPECT_EQ(e->DOMImpl(), nullptr);
}

TEST(Node, QualifiedNames) {
  struct {
    const char16_t *Name, *Prefix, *Local;
  } LCases[] = {{u"a:b:c", u"a", u"b:c"}, {u"x", u"", u"x"}, {u"p:a", u"p", u"a"}, {u":a", u"", u"a"}};
  for (const auto& c : LCases) {
    TOwned<TKvDOMElement> e(NewElement(c.Name));
    EXPECT_EQ(e->Prefix(), c.Prefix) << StringToUtf8(c.Name);
    EXPECT_EQ(e->LocalName(), c.Local);
  }
  TOwned<TKvDOMElement> e(NewElement(u"p:a"));
  EXPECT_EQ(e->QualifiedName(), u"p:a");
  EXPECT_EQ(e->NodeName(), u"p:a");
}

TEST(Node, NodePath) {
  TDocFixture f(u"p:root");
  f.Root->SetAttribute(u"id", u"r");
  TKvDOMElement* b = f.Root->AddElement(u"b");
  b->SetAttribute(u"ID", u"a\"7");
  EXPECT_EQ(f.Doc->NodePath(false, u""), u"");
  EXPECT_EQ(f.Root->NodePath(false, u""), u"/p:root");
  EXPECT_EQ(f.Root->NodePath(true, u""), u"/root");
  EXPECT_EQ(f.Root->FirstAttribute()->NodePath(false, u""), u"/p:root/@id");
  // Only the last step carries the predicate, with the decoded value.
  EXPECT_EQ(b->NodePath(false, u"id"), u"/p:root/b[@id=\"a\"7\"]");
  EXPECT_EQ(b->NodePath(false, u"name"), u"/p:root/b");
  TOwned<TKvDOMElement> LLone(NewElement(u"lone"));
  EXPECT_EQ(LLone->NodePath(false, u""), u"lone");
}

TEST(Node, AddingAndRemovingChildren) {
  TDocFixture f;
  TKvDOMElement* a = f.Root->AddElement(u"a");
  auto* LFirst = NewElement(u"first");
  f.Root->InsertBefore(LFirst, nullptr);
  auto* LLast = NewElement(u"last");
  f.Root->AppendChild(LLast);
  EXPECT_EQ(f.Root->ChildNodes()->First(), LFirst);
  EXPECT_EQ(f.Root->ChildNodes()->Last(), LLast);
  EXPECT_EQ(a->PreviousSibling(), LFirst);
  EXPECT_EQ(a->NextSibling(), LLast);
  EXPECT_EQ(LLast->NextSibling(), nullptr);
  EXPECT_EQ(f.Doc->NextSibling(), nullptr);

  // A move takes the node out of its old parent, in every list.
  a->AppendChild(LLast);
  EXPECT_EQ(f.Root->NodeCount(), 2);
  EXPECT_EQ(f.Root->ElementCount(), 2);
  EXPECT_EQ(LLast->ParentNode(), a);
  EXPECT_EQ(a->FirstElement(), LLast);

  // Refused: a document as a child, a node below itself.
  TOwned<TKvDOMDocument> LOther(New<TKvDOMDocument>());
  EXPECT_THROW(f.Root->AppendChild(LOther.get()), EKvDomHierarchyRequest);
  EXPECT_THROW(a->AppendChild(a), EKvDomHierarchyRequest);
  EXPECT_THROW(LLast->AppendChild(f.Root), EKvDomHierarchyRequest);
  EXPECT_EQ(f.Root->ParentNode(), f.Doc.get());

  // Attributes are children too.
  TOwned<TKvDOMElement> e(NewElement(u"e"));
  e->SetAttribute(u"x", u"1");
  e->SetAttribute(u"y", u"2");
  EXPECT_EQ(e->NodeCount(), 2);
  EXPECT_TRUE(e->HasChilds());
  EXPECT_TRUE(e->HasAttributes());

  // The removed child is freed (nothing references it).
  f.Root->RemoveChild(LFirst);
  EXPECT_EQ(f.Root->NodeCount(), 1);
}

// A subtree that joins a document, moves to another and leaves: each of its
// nodes, at every depth, is of the document it is in now.
TEST(Node, ASubtreeTakesTheDocumentItJoinsAtEveryDepth) {
  struct TShape {
    const char* Name;
    std::function<TKvDOMElement*()> Make;
  };
  const TShape LShapes[] = {
      {"a leaf", [] { return NewElement(u"leaf"); }},
      {"leaves only",
       [] {
         TKvDOMElement* r = NewElement(u"r");
         r->SetAttribute(u"a", u"1");
         for (int i = 0; i < 5; ++i) r->AddElement(u"c");
         r->AddText(u"t");
         return r;
       }},
      {"a line 300 deep",
       [] {
         TKvDOMElement* r = NewElement(u"r");
         TKvDOMElement* e = r;
         for (int i = 0; i < 300; ++i) (e = e->AddElement(u"d"))->SetAttribute(u"n", IntToStr(i));
         return r;
       }},
      {"mixed",
       [] {
         TKvDOMElement* r = NewElement(u"r");
         for (int i = 0; i < 4; ++i) {
           TKvDOMElement* c = r->AddElement(u"c");
           if (i % 2) c->AddElement(u"g")->AddElement(u"gg")->SetNodeValue(u"v");
           c->SetAttribute(u"x", u"y");
         }
         return r;
       }},
  };
  auto ExpectIn = [](TKvDOMNode* ATop, TKvDOMDocument* ADocument) {
    size_t LSeen = 0;
    std::vector<TKvDOMNode*> LPending{ATop};
    while (!LPending.empty()) {
      TKvDOMNode* n = LPending.back();
      LPending.pop_back();
      ++LSeen;
      EXPECT_EQ(n->Document(), ADocument) << StringToUtf8(n->NodeName());
      LPending.insert(LPending.end(), n->Children().begin(), n->Children().end());
    }
    return LSeen;
  };
  for (const TShape& c : LShapes) {
    SCOPED_TRACE(c.Name);
    TDocFixture f, g;
    TKvDOMElement* LTop = c.Make();
    const size_t LCount = ExpectIn(LTop, nullptr);
    f.Root->AppendChild(LTop);
    EXPECT_EQ(ExpectIn(LTop, f.Doc.get()), LCount);
    g.Root->AppendChild(LTop);
    EXPECT_EQ(ExpectIn(LTop, g.Doc.get()), LCount);
    // Held, it outlives its removal, out of any document.
    TIntf<IKvObject> LHeld = Ref(LTop);
    g.Root->RemoveChild(LTop);
    EXPECT_EQ(ExpectIn(LTop, nullptr), LCount);
  }
}

TEST(Node, Cloning) {
  TDocFixture f;
  f.Root->SetAttribute(u"id", u"1");
  TKvDOMElement* LChild = f.Root->AddElement(u"child");
  LChild->AddText(u"a<b");
  LChild->AddComment(u"note");

  TOwned<TKvDOMNode> LShallow(f.Root->CloneNode(false));
  EXPECT_EQ(LShallow->NodeName(), u"root");
  EXPECT_EQ(LShallow->NodeCount(), 0);

  TOwned<TKvDOMNode> LDeep(f.Root->CloneNode(true));
  EXPECT_EQ(LDeep->ParentNode(), nullptr);
  EXPECT_EQ(LDeep->Document(), nullptr);
  EXPECT_EQ(LDeep->XML(), f.Root->XML());
  EXPECT_EQ(LDeep->XML(), u"<root id=\"1\"><child>a&lt;b<!--note--></child></root>");
  EXPECT_THROW(f.Doc->CloneNode(true), EKvDomNotSupported);
}

// A deep clone of a loaded element, moved into a document of its own, holds
// what a load of the element's text holds: every name, URI and value.
TEST(Node, DeepCloneOfALoadedElementIsItsTextLoadedAgain) {
  auto Shape = [](const TKvDOMNode* ANode) {
    String r;
    std::vector<const TKvDOMNode*> LPending{ANode};
    while (!LPending.empty()) {
      const TKvDOMNode* n = LPending.back();
      LPending.pop_back();
      r += IntToStr(static_cast<int>(n->NodeType())) + u" " + n->QualifiedName() + u" {" + n->NamespaceURI() +
           u"} [" + n->NodeValue() + u"]" + (n->GetPreserveSpace() ? u" preserve\n" : u"\n");
      for (auto i = n->Children().size(); i-- > 0;) LPending.push_back(n->Children()[i]);
    }
    return r;
  };
  const struct {
    const char* Name;
    const char16_t* Element;
  } cCases[] = {
      {"a prefix bound above and again inside", u"<p:e><p:a xmlns:p=\"urn:other\"><p:b/></p:a><p:c/></p:e>"},
      {"a default namespace of its own", u"<e xmlns=\"urn:d\"><a><b xmlns=\"\"/></a></e>"},
      {"an instruction's data", u"<p:e><?pi some data?><p:a><?empty?></p:a></p:e>"},
      {"space kept below xml:space", u"<p:e><p:a xml:space=\"preserve\">  <p:b> </p:b></p:a></p:e>"},
  };
  for (const auto& c : cCases) {
    SCOPED_TRACE(c.Name);
    TOwned<TKvDOMDocument> LDoc(
        TKvDOMDocument::CreateFromXML(String(u"<r xmlns:p=\"urn:p\" xmlns=\"urn:outer\">") + c.Element + u"</r>"));
    TKvDOMElement* LSource = LDoc->DocumentElement()->FirstElement();
    TOwned<TKvDOMDocument> LReloaded(TKvDOMDocument::CreateFromXML(LSource->XML()));
    TOwned<TKvDOMDocument> LCopy(New<TKvDOMDocument>());
    LCopy->AppendChild(LSource->CloneNode(true));
    EXPECT_EQ(Shape(LCopy.get()), Shape(LReloaded.get()));
    EXPECT_EQ(LCopy->XML(), LSource->XML());
  }
}

TEST(Node, UnsupportedValueSetters) {
  TOwned<TKvDOMProcessingInstruction> LPI(New<TKvDOMProcessingInstruction>());
  try {
    LPI->SetNodeValue(u"x");
    FAIL();
  } catch (const EKvDomNotSupported& e) {
    EXPECT_EQ(e.Message(), u"The SetNodeValue is not supported by the TKvDomNode");
  }
  try {
    LPI->SetInnerXML(u"x");
    FAIL();
  } catch (const EKvDomNotSupported& e) {
    EXPECT_EQ(e.Message(), u"The SetInnerXML is not supported by the TKvDomNode");
  }
}

TEST(Node, ExceptionClasses) {
  // The seventeen subclasses all derive from EKvDomException.
  std::vector<ExceptionClass> LClasses = {
      EKvDomStringSize::StaticClass(), EKvDomHierarchyRequest::StaticClass(),
      EKvDomIndexSize::StaticClass(), EKvDomInUseAttribute::StaticClass(),
      EKvDomInvalidAcces::StaticClass(), EKvDomInvalidCharacter::StaticClass(),
      EKvDomInvalidModification::StaticClass(), EKvDomInvalidState::StaticClass(),
      EKvDomNamespace::StaticClass(), EKvDomNotFound::StaticClass(),
      EKvDomNotSupported::StaticClass(), EKvDomNoDataAllowed::StaticClass(),
      EKvDomNoModificationAllowed::StaticClass(), EKvDomSyntax::StaticClass(),
      EKvDomTypeMismatch::StaticClass(), EKvDomValidation::StaticClass(),
      EKvDomWrongDocument::StaticClass()};
  for (ExceptionClass c : LClasses) {
    EXPECT_TRUE(c->InheritsFrom(EKvDomException::StaticClass())) << StringToUtf8(c->ClassName());
    EXPECT_EQ(c->ClassParent(), EKvDomException::StaticClass());
  }
  EXPECT_EQ(EKvDomException::StaticClass()->ClassParent(), Exception::StaticClass());
  EXPECT_EQ(String(KvDOMNodeTypes[ntProcessingInstruction]), u"ProcessingInstruction");
}

TEST(Node, ChildCollectors) {
  TDocFixture f(u"p:root");
  f.Root->SetAttribute(u"xmlns:p", u"urn:p");
  f.Root->SetAttribute(u"a", u"1");
  TKvDOMElement* LItem = f.Root->AddElement(u"p:item");
  LItem->SetAttribute(u"a", u"2");
  LItem->AddText(u"t");
  LItem->AddCDATA(u"c");
  f.Root->AddElement(u"other");
  auto LNames = [](const TKvDOMObjectList& AList) {
    String r;
    for (TKvDOMObject* o : AList.Items()) r += static_cast<TKvDOMNode*>(o)->NodeName() + u" ";
    return r;
  };
  TKvXPathCollationClass CI = TKvXPathCollationASCIICI::StaticClass();
  TKvDOMObjectList LList;
  f.Doc->_SelectAllChildElements(&LList, true, u"", u"*", u"*", CI);
  EXPECT_EQ(LNames(LList), u"p:root p:item other ");
  LList.Clear();
  f.Doc->_SelectAllChildElements(&LList, true, u"", u"ITEM", u"P", CI);
  EXPECT_EQ(LNames(LList), u"p:item ");
  LList.Clear();
  f.Doc->_SelectAllChildAttributes(&LList, true, u"", u"*", u"*", CI, false);
  EXPECT_EQ(LNames(LList), u"a a ");
  LList.Clear();
  f.Root->_SelectAllChildAttributes(&LList, false, u"", u"*", u"*", CI, true);
  EXPECT_EQ(LNames(LList), u"xmlns:p a ");
  LList.Clear();
  f.Doc->_SelectAllChildTextNodes(&LList, true, nullptr);
  EXPECT_EQ(LNames(LList), u"#text #cdata-section ");
  LList.Clear();
  f.Root->_SelectAllChildNodes(&LList, true, nullptr);
  EXPECT_EQ(LNames(LList), u"xmlns:p a p:item a #text #cdata-section other ");
  TKvDOMObjectList LCopy;
  LCopy.Assign(&LList);
  EXPECT_EQ(LNames(LCopy), LNames(LList));
  LList.Clear();
  f.Root->_SelectAllChildNodesExceptAttr(&LList, false, u"", u"*", u"*", CI);
  EXPECT_EQ(LNames(LList), u"p:item other ");
}

TEST_F(Lifetime, DetachedSurvivorKeepsItsNamespaceWhenItsParentGoes) {
  auto* LDoc = New<TKvDOMDocument>();
  TKvDOMElement* LRoot = NewElement(u"root");
  LDoc->AppendChild(LRoot);
  TKvDOMElement* LKept = LRoot->AddElement(u"p:kept");
  LRoot->SetAttribute(u"xmlns:p", u"urn:p");  // the declaration comes after the child
  ASSERT_EQ(LKept->NamespaceURI(), u"urn:p");
  TIntf<IKvObject> LRef = Ref(LKept);
  LRoot->Free();
  EXPECT_EQ(LKept->ParentNode(), nullptr);
  EXPECT_EQ(LKept->NamespaceURI(), u"urn:p");
  LRef.reset();
  LDoc->Free();
}

TEST_F(Lifetime, MovingTheLastHoldOfATreeFreesItAfterTheMove) {
  auto* LOld = static_cast<TKvDOMElement*>(TCountedElement::StaticClass()->CreateInstance());
  TIntf<IKvObject> LOldRef = Ref(LOld);
  LOld->SetAttribute(u"xmlns:p", u"urn:p");
  TKvDOMAttribute* LDeclaration = LOld->FirstAttribute();
  TIntf<IKvObject> LDeclRef = Ref(LDeclaration);
  LOldRef.reset();  // the old tree now hangs on the declaration's reference
  EXPECT_EQ(GFreed, 0);
  TOwned<TKvDOMElement> LNew(NewElement(u"p:new"));
  LNew->AppendChild(LDeclaration);
  EXPECT_EQ(GFreed, 1);
  EXPECT_EQ(LDeclaration->ParentNode(), LNew.get());
  EXPECT_EQ(LNew->NamespaceURI(), u"urn:p");
}

TEST_F(Lifetime, FreeingAChildWhoseTreeHangsOnItsDescendant) {
  auto* LTop = static_cast<TKvDOMElement*>(TCountedElement::StaticClass()->CreateInstance());
  TIntf<IKvObject> LTopRef = Ref(LTop);
  auto* LMid = static_cast<TKvDOMElement*>(LTop->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  auto* LLeaf = static_cast<TKvDOMElement*>(LMid->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast));
  TIntf<IKvObject> LLeafRef = Ref(LLeaf);
  LTopRef.reset();  // the top now hangs on the leaf's reference
  LMid->Free();     // detaches the leaf, which lets the top go
  EXPECT_EQ(GFreed, 2);
  EXPECT_EQ(LLeaf->ParentNode(), nullptr);
  LLeafRef.reset();
  EXPECT_EQ(GFreed, 3);
}

TEST_F(Lifetime, NamesSharedByLoadedNodesStayCounted) {
  // Many nodes of one name, more than a load counts ahead at a time: held
  // ones keep their name after the document goes, and renaming one leaves
  // the others named as loaded.
  std::string LBytes = "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:p\">";
  for (int i = 0; i < 600; ++i) LBytes += "<p:item p:n=\"1\"/>";
  LBytes += "</r>";
  for (bool LDirect : {false, true}) {
    SCOPED_TRACE(LDirect);
    TKvDOMDocument* LDoc;
    if (LDirect) {
      TOwned<TKvMemoryStream> LStream(TKvMemoryStream::WrapBuffer(LBytes.data(), LBytes.size()));
      LDoc = TKvDOMDocument::CreateFromStream(LStream.get(), 65001);
    } else {
      LDoc = TKvDOMDocument::CreateFromXML(Utf8ToString(LBytes));
    }
    const TKvDOMNodes& LItems = LDoc->DocumentElement()->Children();
    ASSERT_EQ(LItems.size(), 602u);  // the two declarations first
    auto* LFirst = static_cast<TKvDOMElement*>(LItems[2]);
    auto* LLast = static_cast<TKvDOMElement*>(LItems[601]);
    TIntf<IKvObject> LRefFirst = Ref(LFirst), LRefLast = Ref(LLast);
    static_cast<TKvDOMElement*>(LItems[302])->SetPrefix(u"q");
    EXPECT_EQ(LFirst->NodeName(), u"p:item");
    LFirst->SetPrefix(u"q");
    LDoc->Free();
    EXPECT_EQ(LFirst->NodeName(), u"q:item");
    EXPECT_EQ(LLast->NodeName(), u"p:item");
    EXPECT_EQ(LLast->FirstAttribute()->NodeName(), u"p:n");
  }
}

TEST_F(Lifetime, LoadedNodesOutliveTheirDocumentWhileHeld) {
  const String cXML =
      u"<r a=\"a longer attribute value\"><p:x xmlns:p=\"urn:p\">a longer text<q/></p:x>"
      u"<y b=\"another long value\">more text</y></r>";
  std::string LBytes = StringToUtf8(cXML);
  enum { HeldText,
         HeldAttribute,
         HeldLoadedAttribute,
         HeldElement,
         MovedElement,
         HeldRoot,
         MovedRoot,
         cCases };
  // Through the reader (UTF-16 text) and straight from UTF-8 bytes.
  for (int LRun = 0; LRun < 2 * cCases; ++LRun) {
    const int LCase = LRun % cCases;
    SCOPED_TRACE(LRun);
    TOwned<TKvDOMElement> LOther(NewElement(u"other"));
    TKvDOMDocument* LDoc;
    if (LRun < cCases) {
      LDoc = TKvDOMDocument::CreateFromXML(cXML);
    } else {
      TOwned<TKvMemoryStream> LStream(TKvMemoryStream::WrapBuffer(LBytes.data(), LBytes.size()));
      LDoc = TKvDOMDocument::CreateFromStream(LStream.get(), 65001);
    }
    TKvDOMElement* LRoot = LDoc->DocumentElement();
    // Loaded nodes below the document element share the load's pages, and
    // so does the document element of a load straight from the bytes; the
    // reader's (attached as any node is) has a block of its own.
    auto PagesOf = [](const TKvDOMNode* ANode) {
      return TKvLoadAccess::InPages(ANode) ? TKvNodePages::PageOf(ANode) : nullptr;
    };
    EXPECT_EQ(PagesOf(LDoc), nullptr);
    EXPECT_EQ(PagesOf(LOther.get()), nullptr);
    TKvDOMElement* LX = LRoot->FirstElement();
    ASSERT_NE(PagesOf(LX), nullptr);
    EXPECT_EQ(PagesOf(LX->FirstElement()), PagesOf(LX));
    EXPECT_EQ(PagesOf(LRoot), LRun < cCases ? nullptr : PagesOf(LX));
    TKvDOMNode* LHeld = LCase == HeldText              ? LX->Children().front()
                        : LCase == HeldAttribute       ? static_cast<TKvDOMNode*>(LRoot->FirstAttribute())
                        : LCase == HeldLoadedAttribute ? static_cast<TKvDOMNode*>(LX->NextElement()->FirstAttribute())
                        : LCase == HeldRoot || LCase == MovedRoot ? static_cast<TKvDOMNode*>(LRoot)
                                                                  : LX;
    TIntf<IKvObject> LRef;
    if (LCase == MovedElement || LCase == MovedRoot)
      LOther->AppendChild(LHeld);
    else
      LRef = Ref(LHeld);
    const String LExpected = LHeld->XML();
    LDoc->Free();
    EXPECT_EQ(LHeld->XML(), LExpected);
    if (LCase == HeldElement || LCase == MovedElement || LCase == HeldRoot || LCase == MovedRoot) {
      // A loaded element keeps taking children made after the load.
      static_cast<TKvDOMElement*>(LHeld)->AddElement(u"later")->SetNodeValue(u"made after the load");
      EXPECT_EQ(static_cast<TKvDOMElement*>(LHeld)->ElementCount(), LHeld == LRoot ? 3 : 2);
    } else {
      // A loaded value gives way to a new one.
      const String LOld = LHeld->NodeValue();
      LHeld->SetNodeValue(LOld + u" & more");
      EXPECT_EQ(LHeld->NodeValue(), LOld + u" & more");
    }
  }
  {
    // Copies have values of their own: the load's pages go with the
    // document all the same.
    TOwned<TKvMemoryStream> LStream(TKvMemoryStream::WrapBuffer(LBytes.data(), LBytes.size()));
    TKvDOMDocument* LDoc = TKvDOMDocument::CreateFromStream(LStream.get(), 65001);
    TKvDOMElement* LX = LDoc->DocumentElement()->FirstElement();
    TKvDOMNode* LOriginals[] = {LX, LX->Children().front(), LX->NextElement()->FirstAttribute()};
    TOwned<TKvDOMNode> LCopies[] = {TOwned<TKvDOMNode>(LOriginals[0]->CloneNode(true)),
                                    TOwned<TKvDOMNode>(LOriginals[1]->CloneNode(true)),
                                    TOwned<TKvDOMNode>(LOriginals[2]->CloneNode(true))};
    std::vector<String> LExpected;
    for (TKvDOMNode* LNode : LOriginals) LExpected.push_back(LNode->XML());
    LDoc->Free();
    for (size_t i = 0; i < LExpected.size(); ++i) EXPECT_EQ(LCopies[i]->XML(), LExpected[i]);
  }
  // A load that fails keeps what it had built, and frees it with the document.
  auto* LDoc = New<TKvDOMDocument>();
  EXPECT_THROW(LDoc->LoadFromXML(String(u"<r><a b=\"a longer value\">a longer text")), EKvDomSyntax);
  LDoc->Free();
}

TEST_F(Lifetime, HoldingADeepNodeGivesEveryAncestorACompanion) {
  // Lines of counted elements around the length whose ancestors wait in
  // the call's own room; the top one is under a document, or alone.
  for (int LDepth : {1, 2, 15, 16, 17, 18, 40}) {
    for (bool LInDocument : {true, false}) {
      SCOPED_TRACE(testing::Message() << LDepth << (LInDocument ? " in a document" : " alone"));
      GFreed = 0;
      TOwned<TKvDOMDocument> LDoc(New<TKvDOMDocument>());
      auto* LTop = static_cast<TKvDOMElement*>(TCountedElement::StaticClass()->CreateInstance());
      if (LInDocument) LDoc->AppendChild(LTop);
      std::vector<TKvDOMElement*> LLine{LTop};
      for (int i = 1; i < LDepth; ++i)
        LLine.push_back(static_cast<TKvDOMElement*>(LLine.back()->AddChild(TCountedElement::StaticClass(), nullptr, rdpLast)));
      TIntf<IKvObject> LRef = Ref(LLine.back());
      // Each companion holds its owner's parent through the parent's own.
      for (TKvDOMElement* e : LLine) {
        ASSERT_NE(e->DOMImpl(), nullptr);
        EXPECT_EQ(e->DOMImpl()->ParentObject(), e->Parent());
      }
      if (LInDocument) {
        EXPECT_EQ(LDoc->DOMImpl()->RefCount(), 1);
        LRef.reset();
        // Still the document's: the companions went, the nodes stay.
        EXPECT_EQ(GFreed, 0);
        for (TKvDOMElement* e : LLine) EXPECT_EQ(e->DOMImpl(), nullptr);
        EXPECT_EQ(LDoc->DOMImpl(), nullptr);
        EXPECT_EQ(LDoc->DocumentElement(), LTop);
      } else {
        EXPECT_EQ(LDoc->DOMImpl(), nullptr);
        if (LDepth > 1) {
          // Freed by its pointer, the top goes alone: the branch below it
          // hangs on the held end and leaves whole.
          LTop->Free();
          EXPECT_EQ(GFreed, 1);
          EXPECT_EQ(LLine[1]->Parent(), nullptr);
          EXPECT_EQ(LLine.back()->DOMImpl()->ParentObject(), LDepth > 2 ? LLine[LDepth - 2] : LLine[1]->Parent());
        }
        LRef.reset();
        EXPECT_EQ(GFreed, LDepth);
      }
    }
  }
}

TEST_F(Lifetime, ATreeFreedWholeTearsDownEveryNodeItsOwnWay) {
  // Stock nodes (freed in bulk) mixed with nodes of application classes
  // (whose own BeforeDestruction must still run), in trees built through
  // the API and loaded, freed as a document, a subtree or a clearing, on
  // this thread or another; some nodes are held by an interface or moved
  // to another document first, and outlive the free.
  enum TFree { FreeDocument, FreeSubtree, ClearSubtree };
  struct TCase {
    const char* Name;
    bool Loaded;
    int Depth;  // of the line of stock elements the watched leaf ends
    TFree How;
    bool OtherThread;
    bool HoldStockLeaf;
    bool MoveStockElement;
  };
  const TCase cCases[] = {
      {"built, document", false, 1, FreeDocument, false, false, false},
      {"built, deep line", false, 300, FreeDocument, false, false, false},
      {"built, subtree", false, 3, FreeSubtree, false, false, false},
      {"built, cleared", false, 3, ClearSubtree, false, true, false},
      {"built, held leaf", false, 2, FreeDocument, false, true, false},
      {"built, moved element", false, 2, FreeDocument, false, false, true},
      {"built, other thread", false, 40, FreeDocument, true, true, true},
      {"loaded, document", true, 2, FreeDocument, false, false, false},
      {"loaded, held and moved", true, 5, FreeDocument, false, true, true},
      {"loaded, other thread", true, 5, FreeDocument, true, false, true},
      {"loaded, subtree", true, 1, FreeSubtree, true, true, false},
  };
  const String cXML =
      u"<?xml version=\"1.0\"?><?app data ä?><p:r xmlns:p=\"urn:ü\" a=\"1\"><p:x b=\"zwei €\">text<y/><![CDATA[c]]></p:x>"
      u"<!--note--><z/></p:r>";
  for (const TCase& c : cCases) {
    SCOPED_TRACE(c.Name);
    GTeardown.clear();
    TKvDOMDocument* LDoc;
    if (c.Loaded) {
      LDoc = TKvDOMDocument::CreateFromXML(cXML);
    } else {
      LDoc = New<TKvDOMDocument>();
      LDoc->SetProcessingInstruction(u"app", u"data ä");
      TKvDOMElement* LRoot = NewElement(u"p:r");
      LDoc->AppendChild(LRoot);
      LRoot->SetAttribute(u"xmlns:p", u"urn:ü");
      LRoot->SetAttribute(u"a", u"1");
      TKvDOMElement* LX = LRoot->AddElement(u"p:x");
      LX->SetAttribute(u"b", u"zwei €");
      LX->AddText(u"text");
      LX->AddElement(u"y");
      LX->AddCDATA(u"c");
      LRoot->AddComment(u"note");
      LRoot->AddElement(u"z");
    }
    TKvDOMElement* LRoot = LDoc->DocumentElement();
    // The subtree freed or cleared: the first child element of the root.
    TKvDOMElement* LTop = LRoot->FirstElement();
    // The application's nodes: a watched element with a watched attribute
    // and text at the end of a line of stock elements, and one beside it.
    TKvDOMElement* LLine = LTop;
    for (int i = 0; i < c.Depth; ++i) LLine = LLine->AddElement(u"p:l" + IntToStr(i));
    auto* LWatched = static_cast<TKvDOMElement*>(LLine->AddChild(TWatchedElement::StaticClass(), nullptr, rdpLast));
    LWatched->SetQualifiedName(u"p:w");
    auto* LAttr = static_cast<TKvDOMAttribute*>(TWatchedAttribute::StaticClass()->CreateInstance());
    LAttr->SetQualifiedName(u"wa");
    LAttr->SetNodeValue(u"ø");
    LWatched->AppendChild(LAttr);
    auto* LText = static_cast<TKvDOMText*>(LWatched->AddChild(TWatchedText::StaticClass(), nullptr, rdpLast));
    LText->SetNodeValue(u"wt");
    LWatched->AddElement(u"p:stock")->AddText(u"inner");
    auto* LBeside = static_cast<TKvDOMElement*>(LTop->AddChild(TWatchedElement::StaticClass(), nullptr, rdpFirst));
    LBeside->SetQualifiedName(u"wb");

    // A stock leaf held by an interface and a stock element moved away.
    TKvDOMNode* LHeld = c.HoldStockLeaf ? LTop->FirstAttribute() : nullptr;
    TIntf<IKvObject> LHeldRef;
    String LHeldXML;
    if (LHeld) {
      LHeldRef = Ref(LHeld);
      LHeldXML = LHeld->XML();
    }
    TOwned<TKvDOMDocument> LOther(New<TKvDOMDocument>());
    LOther->AppendChild(NewElement(u"other"));
    TKvDOMElement* LMoved = nullptr;
    if (c.MoveStockElement) {
      LMoved = LTop->FindElement(u"y", TKvDOMSelectOptions{});
      ASSERT_NE(LMoved, nullptr);
      LOther->DocumentElement()->AppendChild(LMoved);
    }

    auto Free = [&] {
      switch (c.How) {
        case FreeDocument: LDoc->Free(); break;
        case FreeSubtree: LTop->Free(); break;
        case ClearSubtree: LTop->Clear(); break;
      }
    };
    if (c.OtherThread)
      std::thread(Free).join();
    else
      Free();

    if (LHeld) {
      // Its parent's own free or clearing leaves it alone; a document's
      // free detaches its branch whole, which hangs on it: nothing in that
      // branch is freed until it goes.
      EXPECT_EQ(LHeld->XML(), LHeldXML);
      EXPECT_EQ(LHeld->Document(), nullptr);
      EXPECT_EQ(LHeld->ParentNode(), c.How == FreeDocument ? LTop : nullptr);
      EXPECT_EQ(GTeardown.empty(), c.How == FreeDocument);
      LHeldRef.reset();
    }
    // Each watched node went its own way, once, before its destructor ran;
    // what was below an element was gone first.
    std::vector<std::string> LExpected = {"before wa", "gone wa", "before #text", "gone #text",
                                          "before p:w", "gone p:w", "before wb", "gone wb"};
    std::vector<std::string> LSeen = GTeardown;
    std::sort(LSeen.begin(), LSeen.end());
    std::vector<std::string> LSorted = LExpected;
    std::sort(LSorted.begin(), LSorted.end());
    EXPECT_EQ(LSeen, LSorted);
    for (const char* LName : {"wa", "#text", "p:w", "wb"}) {
      auto LBefore = std::find(GTeardown.begin(), GTeardown.end(), std::string("before ") + LName);
      auto LGone = std::find(GTeardown.begin(), GTeardown.end(), std::string("gone ") + LName);
      EXPECT_LT(LBefore, LGone) << LName;
    }
    auto LIndex = [&](const std::string& AEvent) { return std::find(GTeardown.begin(), GTeardown.end(), AEvent); };
    EXPECT_LT(LIndex("gone wa"), LIndex("before p:w"));
    EXPECT_LT(LIndex("gone #text"), LIndex("before p:w"));

    if (LMoved) {
      EXPECT_EQ(LMoved->Document(), LOther.get());
      EXPECT_EQ(LOther->DocumentElement()->XML(), u"<other><y /></other>");
    }
    if (c.How != FreeDocument) {
      // The rest of the document is as it was, and goes with it.
      if (c.How == ClearSubtree) {
        EXPECT_EQ(LTop->NodeCount(), 0);
        EXPECT_EQ(LTop->XML(), u"<p:x />");
      }
      EXPECT_EQ(LRoot->LastElement()->XML(), u"<z />");
      EXPECT_EQ(LRoot->GetAttribute(u"a"), u"1");
      LDoc->Free();
    }
  }
}
