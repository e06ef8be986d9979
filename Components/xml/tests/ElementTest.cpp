#include <functional>
#include <thread>
#include <set>

#include "DOMTestTools.h"
#include "DOMTreeDump.h"
#include "uKvXMLUtils.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

String AttrNames(TKvDOMElement* AElement) {
  String r;
  for (TKvDOMNode* a : *AElement->Attributes()) r += a->NodeName() + u"=" + a->NodeValue() + u" ";
  return r;
}

}  // namespace

TEST(Attributes, NamedAccess) {
  TDocFixture f;
  EXPECT_EQ(f.Root->GetAttribute(u"a"), u"");  // reading a missing attribute adds it, empty
  EXPECT_EQ(f.Root->AttributeCount(), 1);
  EXPECT_NE(f.Root->FindAttribute(u"a", TKvDOMSelectOptions()), nullptr);
  EXPECT_EQ(f.Root->XML(), u"<root a=\"\" />");

  f.Root->AddAttribute(u"dup")->SetNodeValue(u"1");
  TKvDOMAttribute* LSecond = f.Root->AddAttribute(u"dup");
  LSecond->SetNodeValue(u"2");
  EXPECT_EQ(f.Root->AttributeByName(u"dup", TKvDOMSelectOptions()), LSecond);
  f.Root->SetAttribute(u"dup", u"3");
  EXPECT_EQ(LSecond->NodeValue(), u"3");

  f.Root->SetAttribute(u"A", u"upper");  // the unit default ignores case: this is a
  EXPECT_EQ(f.Root->FindAttribute(u"a", {soCaseSensitive})->NodeValue(), u"upper");
  f.Root->SetAttribute(u"a", u"");
  f.Root->AddAttribute(u"A")->SetNodeValue(u"upper");
  EXPECT_EQ(f.Root->FindAttribute(u"a", TKvDOMSelectOptions())->NodeValue(), u"upper");
  EXPECT_EQ(f.Root->FindAttribute(u"a", {soCaseSensitive})->NodeValue(), u"");
  EXPECT_THROW(f.Root->FindAttribute(u"a", {soCreate}), Exception);
  EXPECT_THROW(f.Root->AttributeByName(u"zz", {soRaise, soCreate}), EKvDomNotFound);
  EXPECT_FALSE(f.Root->HasAttribute(u"zz", TKvDOMSelectOptions()));
  // A class that does not make attributes is refused before anything is made.
  EXPECT_THROW(f.Root->AttributeByName(u"zz", {soCreate}, TKvDOMElement::StaticClass()), EInvalidCast);
  EXPECT_THROW(f.Root->ElementByName(u"zz", {soCreate}, TKvDOMAttribute::StaticClass()), EInvalidCast);
  EXPECT_EQ(f.Root->FindAttribute(u"zz", TKvDOMSelectOptions()), nullptr);

  f.Root->RemoveAttribute(u"missing");  // nothing happens
  f.Root->RemoveAttribute(u"A");
  EXPECT_EQ(f.Root->FindAttribute(u"A", {soCaseSensitive}), nullptr);
  EXPECT_EQ(f.Root->FirstAttribute()->NodeName(), u"a");
  EXPECT_EQ(f.Root->FirstAttribute()->NextAttribute()->NodeName(), u"dup");
  EXPECT_EQ(f.Root->LastAttribute()->PreviousAttribute()->NodeName(), u"dup");
}

TEST(Namespaces, SetAttributeNSDeclaresOnce) {
  TDocFixture f;
  f.Root->SetAttributeNS(u"urn:x", u"p:a", u"v");
  EXPECT_EQ(AttrNames(f.Root), u"xmlns:p=urn:x p:a=v ");
  f.Root->SetAttributeNS(u"urn:x", u"p:a", u"w");
  EXPECT_EQ(AttrNames(f.Root), u"xmlns:p=urn:x p:a=w ");
  EXPECT_EQ(f.Root->GetAttributeNS(u"urn:x", u"a"), u"w");
  EXPECT_EQ(f.Root->FindAttribute(u"urn:x", u"a")->NamespaceURI(), u"urn:x");
  EXPECT_TRUE(f.Root->HasAttributes());

  // The same on an element with no parent.
  TOwned<TKvDOMElement> LLone(NewElement(u"lone"));
  LLone->SetAttributeNS(u"urn:x", u"p:a", u"v");
  LLone->SetAttributeNS(u"urn:x", u"p:a", u"v");
  EXPECT_EQ(AttrNames(LLone.get()), u"xmlns:p=urn:x p:a=v ");

  // A prefix bound to another URI in scope gets a declaration of its own.
  TKvDOMElement* LChild = f.Root->AddElement(u"child");
  LChild->SetAttributeNS(u"urn:y", u"p:b", u"1");
  EXPECT_EQ(AttrNames(LChild), u"xmlns:p=urn:y p:b=1 ");
  EXPECT_EQ(LChild->FindAttribute(u"urn:y", u"b")->NamespaceURI(), u"urn:y");
}

TEST(Namespaces, MissingNamespacedNodesRaise) {
  TDocFixture f;
  for (auto LCall : std::initializer_list<std::function<void()>>{
           [&] { f.Root->AttributeByName(u"urn:x", u"a"); },
           [&] { f.Root->GetAttributeNS(u"urn:x", u"a"); },
           [&] { f.Root->RemoveAttribute(u"urn:x", u"a"); },
           [&] { f.Root->ElementByName(u"urn:x", u"a", coRaise); },
           [&] { f.Root->ElementByName(u"urn:x", u"p:a", false); },
           [&] { f.Root->RemoveElement(u"urn:x", u"a"); },
       }) {
    try {
      LCall();
      FAIL();
    } catch (const EKvDomNotFound& e) {
      EXPECT_EQ(e.Message(), u"There is no child with the localname \"a\" and namespace \"urn:x\"!");
    }
  }
  EXPECT_EQ(f.Root->ElementByName(u"urn:x", u"a", coReturnNil), nullptr);
  EXPECT_EQ(f.Root->NodeCount(), 0);
}

TEST(Namespaces, Resolution) {
  TDocFixture f;
  f.Root->SetAttribute(u"xmlns", u"urn:default");
  f.Root->SetAttribute(u"xml:lang", u"en");
  f.Root->SetAttribute(u"plain", u"1");
  EXPECT_EQ(f.Root->NamespaceURI(), u"urn:default");
  EXPECT_EQ(f.Root->FindAttribute(u"xml:lang", TKvDOMSelectOptions())->NamespaceURI(),
            u"http://www.w3.org/XML/1998/namespace");
  // Kept: an unprefixed attribute reports its element's default namespace.
  EXPECT_EQ(f.Root->FindAttribute(u"plain", TKvDOMSelectOptions())->NamespaceURI(), u"urn:default");

  // An unprefixed element added without a URI does not take the default.
  EXPECT_EQ(f.Root->AddElement(u"bare")->NamespaceURI(), u"");
  // Given the URI, it uses the default declaration in scope.
  TKvDOMElement* LIn = f.Root->AddElement(u"urn:default", u"in");
  EXPECT_EQ(LIn->NamespaceURI(), u"urn:default");
  EXPECT_EQ(LIn->AttributeCount(), 0);
  // An explicitly empty URI under a default declaration undeclares it.
  TKvDOMElement* LOut = f.Root->AddElement(u"", u"out");
  EXPECT_EQ(LOut->XML(), u"<out xmlns=\"\" />");
  EXPECT_EQ(LOut->NamespaceURI(), u"");

  // A prefixed element declares its prefix unless the scope binds it.
  TKvDOMElement* LDeclares = f.Root->AddElement(u"urn:x", u"p:e");
  EXPECT_EQ(AttrNames(LDeclares), u"xmlns:p=urn:x ");
  EXPECT_EQ(LDeclares->NamespaceURI(), u"urn:x");
  TKvDOMElement* LInherits = LDeclares->AddElement(u"urn:x", u"p:inner");
  EXPECT_EQ(LInherits->AttributeCount(), 0);
  EXPECT_EQ(LInherits->NamespaceURI(), u"urn:x");
  // Shadowing: a nearer declaration of the prefix wins.
  TKvDOMElement* LShadow = LInherits->AddElement(u"urn:y", u"p:shadow");
  EXPECT_EQ(AttrNames(LShadow), u"xmlns:p=urn:y ");
  EXPECT_EQ(LShadow->AddElement(u"p:leaf")->NamespaceURI(), u"urn:y");
  EXPECT_EQ(LShadow->FindNamespace(u"urn:x"), LDeclares->FirstAttribute());
  EXPECT_EQ(LShadow->FindNamespace(u"urn:none"), nullptr);

  // A detached element keeps its URI and declares it where it is attached.
  TKvDOMElement* LTemp = LDeclares->AddElement(u"urn:x", u"p:temp");
  EXPECT_EQ(LTemp->AttributeCount(), 0);
  TIntf<IKvObject> LRef = Ref(LTemp);
  LDeclares->RemoveChild(LTemp);
  EXPECT_EQ(LTemp->NamespaceURI(), u"urn:x");
  f.Root->AppendChild(LTemp);
  EXPECT_EQ(AttrNames(LTemp), u"xmlns:p=urn:x ");
  EXPECT_EQ(LTemp->NamespaceURI(), u"urn:x");
  LRef.reset();
  EXPECT_EQ(LTemp->ParentNode(), f.Root);
  // Moved without detaching, a bound element keeps its namespace too.
  TKvDOMElement* LX = LInherits->AddElement(u"urn:x", u"p:x");
  EXPECT_EQ(LX->AttributeCount(), 0);
  LShadow->AppendChild(LX);
  EXPECT_EQ(LX->NamespaceURI(), u"urn:x");
  EXPECT_EQ(AttrNames(LX), u"xmlns:p=urn:x ");
}

TEST(Namespaces, XmlSpacePassesDown) {
  TDocFixture f;
  TKvDOMElement* a = f.Root->AddElement(u"a");
  TKvDOMElement* b = a->AddElement(u"b");
  b->SetAttribute(u"xml:space", u"default");
  TKvDOMElement* c = b->AddElement(u"c");
  TKvDOMElement* d = a->AddElement(u"d");
  f.Root->SetPreserveSpace(true);
  EXPECT_EQ(f.Root->GetAttribute(u"xml:space"), u"preserve");
  EXPECT_TRUE(a->PreserveSpace());
  EXPECT_TRUE(d->PreserveSpace());
  EXPECT_FALSE(b->PreserveSpace());
  EXPECT_FALSE(c->PreserveSpace());
  // Attached later, an element takes the state of its new parent.
  TKvDOMElement* e = d->AddElement(u"e");
  EXPECT_TRUE(e->PreserveSpace());
  c->AppendChild(e);
  EXPECT_FALSE(e->PreserveSpace());
  EXPECT_TRUE(f.Root->AddText(u"x")->GetPreserveSpace());
}

// The attribute itself decides: added, cloned or removed, not only through the
// setter.
TEST(Namespaces, XmlSpaceAttributeDecidesItsElement) {
  TDocFixture f;
  TKvDOMElement* a = f.Root->AddElement(u"a");
  TKvDOMElement* b = a->AddElement(u"b");
  a->SetAttribute(u"xml:space", u"Preserve");
  EXPECT_TRUE(a->PreserveSpace());
  EXPECT_TRUE(b->PreserveSpace());
  TOwned<TKvDOMElement> LClone(static_cast<TKvDOMElement*>(a->CloneNode(true)));
  EXPECT_TRUE(LClone->PreserveSpace());
  EXPECT_TRUE(LClone->FirstElement()->PreserveSpace());
  a->RemoveAttribute(u"xml:space");
  EXPECT_FALSE(a->PreserveSpace());
  EXPECT_FALSE(b->PreserveSpace());
}

TEST(Namespaces, LoadedXmlSpaceIsFoundByItsQualifiedName) {
  // The names compare as the default collation has it (case ignored).
  const struct {
    const char16_t* Attributes;
    bool Preserves;
  } cCases[] = {
      {u"xml:space=\"preserve\"", true},
      {u"XML:Space=\"preserve\"", true},
      {u"a=\"1\" xml:space=\"preserve\" b=\"2\"", true},
      {u"space=\"preserve\"", false},
      {u"xmlns:x=\"urn:x\" x:space=\"preserve\"", false},
      {u"xml:spaces=\"preserve\"", false},
  };
  for (const auto& c : cCases) {
    SCOPED_TRACE(StringToUtf8(c.Attributes));
    TOwned<TKvDOMDocument> LDoc(
        TKvDOMDocument::CreateFromXML(String(u"<r><a ") + c.Attributes + u"><b> </b></a></r>"));
    TKvDOMElement* a = LDoc->DocumentElement()->FirstElement();
    EXPECT_EQ(a->PreserveSpace(), c.Preserves);
    EXPECT_EQ(a->FirstElement()->NodeCount(), c.Preserves ? 1 : 0);
  }
}

TEST(Namespaces, RemovingANonChildIsACatchableAssertion) {
  TDocFixture f;
  TKvDOMElement* a = f.Root->AddElement(u"a");
  TKvDOMElement* b = a->AddElement(u"b");
  try {
    f.Root->RemoveChild(b);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(u"The specified ChildNode is not a child of this element!", 0), 0u);
  }
  EXPECT_EQ(b->ParentNode(), a);
  f.Root->RemoveChild(nullptr);
}

TEST(ChildAccess, CreationAndLookup) {
  TDocFixture f;
  TKvDOMElement* LOne = f.Root->AddElement(u"item");
  TKvDOMElement* LTwo = f.Root->AddElement(u"item");
  EXPECT_EQ(f.Root->ElementByName(u"item", TKvDOMSelectOptions()), LTwo);
  EXPECT_EQ(f.Root->FindElement(u"item", TKvDOMSelectOptions()), LTwo);
  TKvDOMElement* LMade = f.Root->ElementByName(u"made", {soCreate});
  EXPECT_EQ(f.Root->LastElement(), LMade);
  EXPECT_EQ(f.Root->ElementByName(u"made", {soCreate}), LMade);
  EXPECT_THROW(f.Root->ElementByName(u"none", {soRaise, soCreate}), EKvDomNotFound);
  EXPECT_EQ(f.Root->ElementByName(u"none", TKvDOMSelectOptions()), nullptr);
  EXPECT_EQ(f.Root->ElementCount(), 3);

  TKvDOMElement* LFirst = f.Root->InsertElement(u"first", rdpBefore, nullptr);
  TKvDOMElement* LLast = f.Root->InsertElement(u"last", rdpAfter, nullptr);
  TKvDOMElement* LMid = f.Root->InsertElement(u"mid", rdpAfter, LOne);
  EXPECT_EQ(f.Root->FirstElement(), LFirst);
  EXPECT_EQ(f.Root->LastElement(), LLast);
  EXPECT_EQ(LOne->NextElement(), LMid);
  EXPECT_EQ(LMid->PreviousElement(), LOne);
  EXPECT_EQ(LLast->NextElement(), nullptr);
  EXPECT_EQ(f.Root->ParentElement(), nullptr);
  EXPECT_EQ(LOne->ParentElement(), f.Root);

  // Text between elements keeps the typed lists in document order.
  TKvDOMText* t = f.Root->InsertText(u"t", rdpBefore, LOne);
  f.Root->InsertElement(u"beforeText", rdpBefore, nullptr);
  f.Root->InsertComment(u"c", rdpAfter, t);
  f.Root->InsertCDATA(u"d", rdpFirst, nullptr);
  String LOrder;
  for (TKvDOMNode* n : *f.Root->Elements()) LOrder += n->NodeName() + u" ";
  EXPECT_EQ(LOrder, u"beforeText first item mid item made last ");
  EXPECT_EQ(f.Root->CharNodes()->First()->NodeName(), u"#cdata-section");
  EXPECT_EQ(f.Root->CharNodes()->Last()->NodeName(), u"#comment");

  f.Root->RemoveElement(u"nosuch");
  f.Root->RemoveElement(u"mid");
  EXPECT_EQ(LOne->NextElement(), LTwo);
  EXPECT_TRUE(f.Root->HasChildElement(u"ITEM", TKvDOMSelectOptions()));
  EXPECT_FALSE(f.Root->HasChildElement(u"ITEM", {soCaseSensitive}));
}

TEST(ChildAccess, CreateInNamespace) {
  TDocFixture f;
  f.Root->SetAttribute(u"xmlns:p", u"urn:p");
  f.Root->SetAttribute(u"xmlns", u"urn:d");
  TKvDOMElement* LPrefixed = f.Root->ElementByName(u"urn:p", u"a", coCreate);
  EXPECT_EQ(LPrefixed->NodeName(), u"p:a");
  EXPECT_EQ(LPrefixed->AttributeCount(), 0);
  TKvDOMElement* LDefault = f.Root->ElementByName(u"urn:d", u"b", coCreate);
  EXPECT_EQ(LDefault->NodeName(), u"b");
  EXPECT_EQ(LDefault->NamespaceURI(), u"urn:d");
  EXPECT_EQ(LDefault->AttributeCount(), 0);
  TKvDOMElement* LNew = f.Root->ElementByName(u"urn:new", u"c", coCreate);
  EXPECT_EQ(LNew->XML(), u"<c xmlns=\"urn:new\" />");
  EXPECT_EQ(f.Root->ElementByName(u"urn:new", u"c", coCreate), LNew);
  TKvDOMElement* LQualified = f.Root->ElementByName(u"urn:q", u"q:e", true);
  EXPECT_EQ(LQualified->XML(), u"<q:e xmlns:q=\"urn:q\" />");
  EXPECT_EQ(LQualified->NamespaceURI(), u"urn:q");
  EXPECT_TRUE(f.Root->HasChildElement(u"urn:q", u"e"));
  // XML cannot bind a prefix to the empty URI: nothing is declared.
  EXPECT_EQ(f.Root->ElementByName(u"", u"r:f", true)->XML(), u"<r:f />");
  TKvDOMElement* LPlain = f.Root->AddElement(u"plain");
  LPlain->SetAttributeNS(u"", u"r:a", u"1");
  LPlain->SetAttributeNS(u"", u"b", u"2");
  EXPECT_EQ(LPlain->XML(), u"<plain r:a=\"1\" b=\"2\" />");
}

TEST(ChildAccess, ElementLists) {
  TDocFixture f(u"p:item");
  f.Root->SetAttribute(u"xmlns:p", u"urn:p");
  TKvDOMElement* LWrap = f.Root->AddElement(u"wrap");
  LWrap->AddElement(u"p:item");
  LWrap->AddElement(u"item");
  TKvDOMElement* LOther = LWrap->AddElement(u"urn:p", u"q:item");

  auto LCount = [](TKvDOMElementList* AList) {
    Integer r = AList->Count();
    AList->Free();
    return r;
  };
  EXPECT_EQ(LCount(f.Root->CreateElementList(u"p:item", true)), 2);
  EXPECT_EQ(LCount(f.Root->CreateElementList(u"p:item", false)), 1);  // the element itself
  EXPECT_EQ(LCount(LWrap->CreateElementList(u"item", false)), 0);     // children are not examined
  EXPECT_EQ(LCount(LWrap->CreateElementList(u"item", true)), 1);
  // By namespace: any prefix bound to the URI.
  TKvDOMElementList* LByNS = f.Root->CreateElementList(u"urn:p", u"item", true);
  ASSERT_EQ(LByNS->Count(), 3);
  EXPECT_EQ(LByNS->GetElement(0), f.Root);
  EXPECT_EQ(LByNS->GetElement(2), LOther);
  // A list made for the caller is freed with its last interface reference.
  TIntf<IKvObject> LRef = Ref(LByNS);
  LRef.reset();
}

namespace {

// "local {uri}" of every element and attribute below ANode but ASkip, in
// document order, declarations left out: what the names mean.
String Meanings(const TKvDOMNode* ANode, const TKvDOMNode* ASkip = nullptr) {
  String r;
  // Attributes first, as they are written.
  for (bool LAttributes : {true, false})
    for (const TKvDOMNode* n : ANode->Children()) {
      if ((n->NodeType() == ntAttribute) != LAttributes) continue;
      const bool LDeclaration = LAttributes && static_cast<const TKvDOMAttribute*>(n)->IsNamespace();
      if (n != ASkip && !LDeclaration && (n->NodeType() == ntElement || LAttributes))
        r += n->LocalName() + u"{" + n->NamespaceURI() + u"} ";
      r += Meanings(n, ASkip);
    }
  return r;
}

// Whether two attributes of AElement share local name and namespace.
bool HasTwinAttributes(const TKvDOMElement* AElement) {
  std::set<String> LSeen;
  for (const TKvDOMNode* n : AElement->Children())
    if (n->NodeType() == ntAttribute && !static_cast<const TKvDOMAttribute*>(n)->IsNamespace() &&
        !LSeen.insert(n->LocalName() + u"{" + n->NamespaceURI() + u"}").second)
      return true;
  return false;
}

}  // namespace

// An attribute asked for in a namespace under a prefix that is bound to
// another URI where it goes gets that namespace under a fresh prefix
// declared on the element; nothing else changes its meaning, and written
// out and read back the tree means the same.
TEST(Namespaces, AttributePrefixBoundElsewhere) {
  enum TCall { cSetNS,
               cAdd };
  struct {
    const char16_t* XML;
    const char16_t* Target;  // path of the element from the document element
    TCall Call;
    const char16_t* URI;
    const char16_t* Name;
    const char16_t* Written;  // the attribute's qualified name after the call
  } LCases[] = {
      // The element declares the prefix itself.
      {u"<r xmlns:p=\"urn:x\" p:a=\"1\"/>", u".", cSetNS, u"urn:y", u"p:a", u"p1:a"},
      {u"<r xmlns:p=\"urn:x\"/>", u".", cSetNS, u"urn:y", u"p:b", u"p1:b"},
      {u"<r xmlns:p=\"urn:x\" p:a=\"1\"/>", u".", cAdd, u"urn:y", u"p:a", u"p1:a"},
      // Inherited, and the element, an attribute or a descendant relies on it.
      {u"<r xmlns:p=\"urn:x\"><p:e/></r>", u"p:e", cSetNS, u"urn:y", u"p:a", u"p1:a"},
      {u"<r xmlns:p=\"urn:x\"><e p:b=\"1\"/></r>", u"e", cSetNS, u"urn:y", u"p:b", u"p1:b"},
      {u"<r xmlns:p=\"urn:x\"><e><f><p:c/></f></e></r>", u"e", cAdd, u"urn:y", u"p:a", u"p1:a"},
      // Inherited and relied on by nobody here: declared again on the element.
      {u"<r xmlns:p=\"urn:x\"><e/></r>", u"e", cSetNS, u"urn:y", u"p:a", u"p:a"},
      {u"<r xmlns:p=\"urn:x\"><e/></r>", u"e", cAdd, u"urn:y", u"p:a", u"p:a"},
      // Fresh means unbound and unused here.
      {u"<r xmlns:p=\"urn:x\" xmlns:p1=\"urn:z\"><p2:e xmlns:p2=\"urn:w\"/></r>", u".", cSetNS, u"urn:y", u"p:a",
       u"p3:a"},
      // Non-ASCII prefixes and URIs, beyond U+FFFF too.
      {u"<r xmlns:\u00e9=\"urn:x\" \u00e9:a=\"1\"/>", u".", cSetNS, u"urn:\U0001F600", u"\u00e9:a", u"\u00e91:a"},
      // xml is bound for good; prefixes starting with xml are reserved.
      {u"<r/>", u".", cSetNS, u"urn:y", u"xml:a", u"ns1:a"},
      {u"<r/>", u".", cAdd, u"urn:y", u"xml:a", u"ns1:a"},
      {u"<r/>", u".", cSetNS, cKvXMLNamespaceURI, u"xml:lang", u"xml:lang"},
      // Bound to the URI asked for: nothing new.
      {u"<r xmlns:p=\"urn:y\"/>", u".", cSetNS, u"urn:y", u"p:a", u"p:a"},
  };
  for (auto& c : LCases) {
    SCOPED_TRACE(StringToUtf8(String(c.XML) + u" " + c.Name + u" " + c.URI));
    TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(c.XML));
    TKvDOMElement* e = String(c.Target) == u"." ? d->DocumentElement()
                                                : d->DocumentElement()->SelectSingleElement(c.Target, {});
    ASSERT_NE(e, nullptr);
    const String LBefore = Meanings(d.get());
    const Integer LCount = e->AttributeCount();
    TKvDOMAttribute* a;
    if (c.Call == cSetNS) {
      e->SetAttributeNS(c.URI, c.Name, u"v");
      a = e->AttributeByName(c.URI, String(c.Name).substr(String(c.Name).find(u':') + 1));
    } else {
      a = e->AddAttribute(c.URI, c.Name);
      a->SetNodeValue(u"v");
    }
    EXPECT_EQ(a->NamespaceURI(), c.URI);
    EXPECT_EQ(a->QualifiedName(), c.Written);
    EXPECT_FALSE(HasTwinAttributes(e));
    EXPECT_EQ(Meanings(d.get(), a), LBefore);
    // Once more: the same attribute, nothing added.
    if (c.Call == cSetNS) {
      const Integer LAfter = e->AttributeCount();
      EXPECT_LE(LAfter, LCount + 2);
      e->SetAttributeNS(c.URI, c.Name, u"w");
      EXPECT_EQ(e->AttributeCount(), LAfter);
      EXPECT_EQ(a->NodeValue(), u"w");
    }
    // Read back, every name means what it meant.
    TOwned<TKvDOMDocument> LBack(TKvDOMDocument::CreateFromXML(d->XML()));
    EXPECT_EQ(Meanings(LBack.get()), Meanings(d.get()));
  }
}

// A detached element that declares the prefix itself, and an attribute
// moved in from an element that bound its prefix otherwise.
TEST(Namespaces, AttributePrefixBoundElsewhereDetachedAndMoved) {
  TOwned<TKvDOMElement> LLone(NewElement(u"lone"));
  LLone->SetAttribute(u"xmlns:p", u"urn:x");
  LLone->SetAttributeNS(u"urn:y", u"p:a", u"v");
  EXPECT_EQ(AttrNames(LLone.get()), u"xmlns:p=urn:x xmlns:p1=urn:y p1:a=v ");
  EXPECT_EQ(LLone->FindAttribute(u"urn:y", u"a")->NamespaceURI(), u"urn:y");

  TOwned<TKvDOMDocument> d(TKvDOMDocument::CreateFromXML(u"<r xmlns:p=\"urn:x\" p:a=\"1\"><s xmlns:p=\"urn:y\" p:a=\"2\"/></r>"));
  TKvDOMElement* r = d->DocumentElement();
  TKvDOMAttribute* LMoved = r->FirstElement()->FindAttribute(u"urn:y", u"a");
  r->AddChild(LMoved, nullptr, rdpLast);
  EXPECT_EQ(LMoved->NamespaceURI(), u"urn:y");
  EXPECT_EQ(LMoved->NodeValue(), u"2");
  EXPECT_FALSE(HasTwinAttributes(r));
  EXPECT_EQ(r->FindAttribute(u"urn:x", u"a")->NodeValue(), u"1");
  TOwned<TKvDOMDocument> LBack(TKvDOMDocument::CreateFromXML(d->XML()));
  EXPECT_EQ(Meanings(LBack.get()), Meanings(d.get()));
}

// An attribute made by its name (SetAttribute, GetAttribute, AttributeByName
// with soCreate) ends as one attached unnamed and named in place: the same
// names, bindings, scopes and saved text, over declarations that come before
// or after the attributes they bind, default namespaces, undeclared and
// non-ASCII prefixes, names met a second time, xml: names, and a document in
// its loading state bound once afterwards.
TEST(Namespaces, AttributesMadeByNameBindAsAttachedThenNamed) {
  struct TStep {
    const char16_t* Element;  // path below the root, "" for the root
    const char16_t* Name;
    const char16_t* Value;  // nil: made and not set (read by GetAttribute)
  };
  struct TCase {
    const char* What;
    std::vector<TStep> Steps;
  };
  const std::vector<TCase> LCases = {
      {"unprefixed under a default", {{u"", u"xmlns", u"urn:d"}, {u"a", u"v", u"1"}, {u"a/b", u"w", u"2"}}},
      {"unprefixed without one", {{u"a", u"v", u"1"}, {u"", u"id", u"x"}}},
      {"prefix declared first", {{u"", u"xmlns:p", u"urn:p"}, {u"a", u"p:v", u"1"}, {u"a/b", u"p:w", u"2"}}},
      {"prefix declared after", {{u"a", u"p:v", u"1"}, {u"", u"xmlns:p", u"urn:p"}, {u"a/b", u"p:w", u"2"}}},
      {"prefix declared again below",
       {{u"", u"xmlns:p", u"urn:p"}, {u"a", u"xmlns:p", u"urn:q"}, {u"a", u"p:v", u"1"}, {u"a/b", u"p:w", u"2"}}},
      {"declaration on the attribute's own element", {{u"a", u"xmlns:p", u"urn:p"}, {u"a", u"p:v", u"1"}}},
      {"undeclared prefix", {{u"a", u"q:v", u"1"}}},
      {"empty default", {{u"", u"xmlns", u"urn:d"}, {u"a", u"xmlns", u""}, {u"a", u"v", u"1"}}},
      {"non-ASCII", {{u"", u"xmlns:\u00E9", u"urn:\u00E9"}, {u"a", u"\u00E9:\u00FC", u"\u00E4"}}},
      {"a name met again", {{u"a", u"v", u"1"}, {u"a", u"v", u"2"}, {u"a", u"V", u"3"}, {u"", u"xmlns:p", u"urn:p"},
                            {u"a", u"p:v", u"4"}, {u"a", u"p:v", u"5"}}},
      {"xml names", {{u"a", u"xml:space", u"preserve"}, {u"a/b", u"xml:lang", u"de"}, {u"a/b", u"xml:space", u""}}},
      {"xml:space read under a preserving one", {{u"", u"xml:space", u"preserve"}, {u"a", u"xml:space", nullptr}}},
      {"names read, not set", {{u"", u"xmlns:p", u"urn:p"}, {u"a", u"p:v", nullptr}, {u"a", u"v", nullptr}}},
      {"xmlns spelled otherwise", {{u"a", u"XMLNS:p", u"urn:p"}, {u"a", u"xmlnsx", u"1"}, {u"a", u"p:v", u"2"}}},
  };
  using TMake = std::function<void(TKvDOMElement*, const String&, const char16_t*)>;
  // The tree root > a > b, the steps done by AMake, and the tree's dump.
  auto Build = [](const TCase& ACase, bool ALoading,
                  const TMake& AMake) {
    TDocFixture f;
    TKvDOMElement* a = f.Root->AddElement(u"a");
    a->AddElement(u"b");
    const TKvDOMLoadState LState = f.Doc->LoadState();
    if (ALoading) f.Doc->SetLoadState(lsLoading);
    for (const TStep& s : ACase.Steps) {
      TKvDOMElement* e = *s.Element ? f.Root->SelectSingleElement(s.Element, TKvDOMSelectOptions{soRaise}) : f.Root;
      AMake(e, s.Name, s.Value);
    }
    if (ALoading) {
      f.Doc->SetLoadState(LState);
      f.Root->RefreshNamespaces();
    }
    std::vector<std::string> LDump;
    Dump(f.Doc.get(), 0, LDump);
    LDump.push_back(StringToUtf8(f.Doc->XML()));
    return LDump;
  };
  const TMake InPlace = [](TKvDOMElement* e, const String& n, const char16_t* v) {
    TKvDOMAttribute* LAttr = e->FindAttribute(n, {soQualifiedName});
    if (!LAttr) {
      LAttr = New<TKvDOMAttribute>();
      e->AppendChild(LAttr);
      LAttr->SetQualifiedName(n);
    }
    if (v) LAttr->SetNodeValue(v);
  };
  const std::vector<std::pair<const char*, TMake>> LWays = {
      {"SetAttribute",
       [](TKvDOMElement* e, const String& n, const char16_t* v) { v ? e->SetAttribute(n, v) : (void)e->GetAttribute(n); }},
      {"GetAttribute",
       [](TKvDOMElement* e, const String& n, const char16_t* v) {
         e->GetAttribute(n);
         if (v) e->FindAttribute(n, {soQualifiedName})->SetNodeValue(v);
       }},
      {"AttributeByName",
       [](TKvDOMElement* e, const String& n, const char16_t* v) {
         TKvDOMAttribute* LAttr = e->AttributeByName(n, {soCreate, soQualifiedName});
         if (v) LAttr->SetNodeValue(v);
       }},
  };
  for (const TCase& c : LCases)
    for (bool LLoading : {false, true}) {
      const std::vector<std::string> LWant = Build(c, LLoading, InPlace);
      for (const auto& [LWay, LMake] : LWays)
        EXPECT_EQ(Build(c, LLoading, LMake), LWant) << c.What << ", " << LWay << (LLoading ? ", loading" : "");
    }
}

// A lookup by qualified name finds the last child whose qualified name its
// collation deems the same as the name asked for (the unit compare in ASCII
// must agree with it beyond ASCII, around control units, and for prefixed
// and unprefixed names alike), among attributes and elements.
TEST(ChildAccess, LookupsByQualifiedNameAgreeWithTheCollation) {
  const std::vector<String> LNames = {u"a",       u"A",          u"p:a",         u"P:A",    u"xmlns",
                                      u"xmlns:p", u"XMLNS:P",    u"\u00C9t\u00E9", u"p:\u00E9", u"\u00E9:x",
                                      u"b\u0001", u"pa",         u"p:ab",        u"q:a"};
  std::vector<String> LAsked = LNames;
  for (const char16_t* n : {u"p:", u":a", u"P:\u00C9", u"\u00E9T\u00C9", u"\u00C9:X", u"B\u0001", u"ab", u"p:A",
                          u"pA", u"p_a", u"", u"xmlns:P", u"Xmlns"})
    LAsked.push_back(n);
  for (bool LElements : {false, true}) {
    TDocFixture f;
    std::vector<TKvDOMNode*> LNodes;
    for (const String& n : LNames)
      LNodes.push_back(LElements ? static_cast<TKvDOMNode*>(f.Root->AddElement(n)) : f.Root->AddAttribute(n));
    for (TKvDOMSelectOption LCase : {soCaseSensitive, soCaseInsensitive}) {
      const TKvXPathCollationClass LCollation = LCase == soCaseSensitive
                                                    ? TKvXPathCollationCodepoint::StaticClass()
                                                    : TKvXPathCollationASCIICI::StaticClass();
      for (const String& q : LAsked) {
        TKvDOMNode* LWant = nullptr;
        for (auto it = LNodes.rbegin(); it != LNodes.rend() && !LWant; ++it)
          if (LCollation->SameText((*it)->QualifiedName(), q)) LWant = *it;
        TKvDOMNode* LGot = LElements ? static_cast<TKvDOMNode*>(f.Root->ElementByName(q, {LCase, soQualifiedName}))
                                     : f.Root->FindAttribute(q, {LCase, soQualifiedName});
        EXPECT_EQ(LGot, LWant) << StringToUtf8(q) << (LCase == soCaseSensitive ? " exact" : " ASCII CI")
                               << (LElements ? " element" : " attribute");
      }
    }
  }
}

// A prefixed element or attribute binds to the declaration its scope finds
// by the declaration's name, under both collations: declarations spelled in
// other cases, the default one, prefixes beyond ASCII and with control
// units, names as long as a declaration's but split elsewhere, a scope
// inherited from above, and one long enough to be looked up by index.
TEST(Namespaces, BindingsByPrefixAgreeWithTheScopesNames) {
  const std::vector<std::pair<const char16_t*, const char16_t*>> LDeclared = {
      {u"xmlns", u"urn:d"},           {u"xmlns:p", u"urn:p"},     {u"XMLNS:P", u"urn:P"},
      {u"Xmlns:q", u"urn:q"},         {u"xmlns:\u00E9", u"urn:e"}, {u"xmlns:\u00C9", u"urn:E"},
      {u"xmlns:pq", u"urn:pq"},       {u"xmlns:\u212A", u"urn:K"}, {u"xmlns:a\u0001", u"urn:a1"},
      {u"xmlns:r", u"urn:r"},         {u"xmlns:r", u"urn:r2"},    {u"xmLNs:s", u"urn:s"}};
  const std::vector<String> LAsked = {u"",  u"p",      u"P",      u"q",  u"Q",  u"\u00E9", u"\u00C9", u"pq",
                                      u"k", u"K",      u"a\u0001", u"A\u0001", u"r", u"s",  u"S",      u"x",
                                      u"e", u"xmlns", u"\u212A"};
  for (TKvXPathCollationClass LCollation :
       {TKvXPathCollationCodepoint::StaticClass(), TKvXPathCollationASCIICI::StaticClass()})
    for (const char* LShape : {"on the parent", "half inherited", "past the index's length"}) {
      TDocFixture f;
      f.Doc->SetCollation(LCollation);
      TKvDOMElement* a = f.Root->AddElement(u"a");
      TKvDOMElement* b = a->AddElement(u"b");
      const std::string LWhere = std::string(LShape) + (LCollation == TKvXPathCollationCodepoint::StaticClass() ? ", exact" : ", ASCII CI");
      for (size_t i = 0; i < LDeclared.size(); ++i) {
        TKvDOMElement* LOn = LShape[0] == 'h' && i % 2 == 0 ? f.Root : b;
        LOn->AddAttribute(LDeclared[i].first)->SetNodeValue(LDeclared[i].second);
      }
      if (LShape[0] == 'p')
        for (int i = 0; i < 20; ++i) b->AddAttribute(u"xmlns:f" + IntToStr(i))->SetNodeValue(u"urn:f");
      for (const String& q : LAsked) {
        const String LDecl = q.empty() ? String(u"xmlns") : u"xmlns:" + q;
        TKvDOMAttribute* LWant = b->ScopeDeclaration(LDecl);
        TKvDOMAttribute* LAttr = b->AddAttribute(q.empty() ? String(u"y") : q + u":y");
        EXPECT_EQ(Describe(LAttr->Namespace()), Describe(LWant)) << StringToUtf8(LDecl) << ", attribute, " << LWhere;
        if (q.empty()) continue;
        TKvDOMElement* e = b->AddElement(q + u":x");
        EXPECT_EQ(Describe(e->Namespace()), Describe(LWant)) << StringToUtf8(LDecl) << ", element, " << LWhere;
        // Renamed in place, it binds again by its new prefix.
        e->SetPrefix(u"p");
        EXPECT_EQ(Describe(e->Namespace()), Describe(b->ScopeDeclaration(u"xmlns:p"))) << StringToUtf8(LDecl) << ", " << LWhere;
      }
    }
}

// Nodes named alike share one name, yet each stays as named: renaming one
// (its prefix, its local name, the whole) leaves the others; names long or
// many, names beyond ASCII, and nodes made on a thread that has ended and
// renamed or freed on another.
TEST(NodeNames, NodesNamedAlikeKeepTheirOwnNames) {
  auto Names = [](const std::vector<TKvDOMNode*>& ANodes) {
    std::vector<std::string> r;
    for (TKvDOMNode* n : ANodes)
      r.push_back(StringToUtf8(n->Prefix()) + "|" + StringToUtf8(n->LocalName()) + "|" + StringToUtf8(n->NodeName()));
    return r;
  };
  const std::vector<String> LNames = {u"a", u"p:a", u":a", u"p:", u"p:a:b", u"\u00E9:\u00FC", String(70, u'n'),
                                      u"q:" + String(70, u'l')};
  TDocFixture f;
  // Two rounds of the same names, an element and an attribute each.
  std::vector<TKvDOMNode*> LNodes;
  for (int LRound = 0; LRound < 2; ++LRound)
    for (const String& n : LNames) {
      LNodes.push_back(f.Root->AddElement(n));
      LNodes.push_back(f.Root->AddAttribute(n));
    }
  const std::vector<std::string> LWant = Names(LNodes);
  EXPECT_EQ(LWant[2], "p|a|p:a");
  EXPECT_EQ(LWant[4], "|a|a");
  EXPECT_EQ(LWant[6], "p||p:");
  EXPECT_EQ(LWant[8], "p|a:b|p:a:b");
  EXPECT_EQ(LWant[12], "|" + std::string(70, 'n') + "|" + std::string(70, 'n'));
  const size_t LHalf = LNodes.size() / 2;
  for (size_t i = 0; i < LHalf; ++i) EXPECT_EQ(LWant[i], LWant[i + LHalf]) << i;
  // The nodes of the first round renamed, one way each: their twins keep the name.
  const std::vector<std::function<void(TKvDOMNode*)>> LRenames = {
      [](TKvDOMNode* n) { n->SetPrefix(u"z"); },
      [](TKvDOMNode* n) { n->SetQualifiedName(u"z:renamed"); },
      [](TKvDOMNode* n) { n->SetQualifiedName(u"renamed"); },
  };
  for (size_t i = 0; i < LHalf; ++i) LRenames[i % LRenames.size()](LNodes[i]);
  const std::vector<std::string> LGot = Names(LNodes);
  for (size_t i = 0; i < LHalf; ++i) {
    EXPECT_EQ(LGot[i + LHalf], LWant[i + LHalf]) << i;
    EXPECT_NE(LGot[i], LWant[i]) << i;
  }
  // More names than a thread keeps: each is still its own.
  for (int i = 0; i < 1500; ++i) {
    TKvDOMElement* e = f.Root->AddElement(u"m:n" + IntToStr(i));
    ASSERT_EQ(e->LocalName(), u"n" + IntToStr(i));
    ASSERT_EQ(e->Prefix(), u"m");
  }
  // Nodes named on a thread that has ended, renamed and freed on this one.
  TDocFixture g;
  std::vector<TKvDOMNode*> LMade;
  std::thread([&] {
    for (int i = 0; i < 4; ++i) LMade.push_back(g.Root->AddElement(u"t:shared"));
  }).join();
  LMade[0]->SetQualifiedName(u"u:other");
  LMade[1]->SetPrefix(u"v");
  LMade[3]->Free();
  LMade.pop_back();
  LMade.push_back(g.Root->AddElement(u"t:shared"));
  EXPECT_EQ(Names(LMade), (std::vector<std::string>{"u|other|u:other", "v|shared|v:shared", "t|shared|t:shared",
                                                    "t|shared|t:shared"}));
}

// Attributes added by a kept name and stored value while loading end as
// those SetAttribute makes: the same tree once the scope is bound, over
// declarations, plain and xml: attributes, escaped and non-ASCII values.
// The shared name stays the others' when one node is renamed.
TEST(Attributes, KnownAttributesAreThoseSetAttributeMakes) {
  const std::vector<std::pair<String, String>> cAttributes = {
      {u"xmlns:soap", u"urn:soap"}, {u"xmlns", u"urn:&default"}, {u"xmlns:\u00fc\U0001F600", u"<urn:\u00fc\">"},
      {u"soap:mustUnderstand", u"1"}, {u"plain", u"a&b'c"}, {u"xml:space", u"preserve"}, {u"xmlns:e", u""}};
  auto Build = [&](bool AKnown, std::vector<TKvDOMName>& ANames) {
    TKvDOMDocument* d = New<TKvDOMDocument>();
    d->SetLoadState(lsLoading);
    TKvDOMElement* e = d->CreateRootNode(u"soap:Envelope");
    for (size_t i = 0; i < cAttributes.size(); ++i) {
      const auto& [LName, LValue] = cAttributes[i];
      if (!AKnown) {
        e->SetAttribute(LName, LValue);
        continue;
      }
      const size_t LColon = LName.find(u':');
      if (ANames.size() <= i)
        ANames.push_back(LColon == String::npos ? TKvDOMName(String(), LName)
                                                : TKvDOMName(LName.substr(0, LColon), LName.substr(LColon + 1)));
      e->AddKnownAttribute(ANames[i], KvStrToXML(LValue, false, true));
    }
    d->SetLoadState(lsUninitialized);
    e->RefreshNamespaces();
    e->AddElement(u"soap:Body")->AddElement(u"\u00fc\U0001F600:Op")->SetAttribute(u"soap:x", u"1");
    return d;
  };
  auto Text = [](TKvDOMDocument* d) {
    std::vector<std::string> r;
    Dump(d, 0, r);
    r.push_back(StringToUtf8(d->GetXML()));
    return r;
  };
  std::vector<TKvDOMName> LNames;
  TKvDOMDocument* LWant = Build(false, LNames);
  TKvDOMDocument* LFirst = Build(true, LNames);
  TKvDOMDocument* LSecond = Build(true, LNames);
  EXPECT_EQ(Text(LFirst), Text(LWant));
  EXPECT_EQ(Text(LSecond), Text(LWant));
  // Renamed in one document, the name stays in the other and in the kept one.
  LFirst->DocumentElement()->FirstAttribute()->SetPrefix(u"other");
  EXPECT_EQ(Text(LSecond), Text(LWant));
  EXPECT_EQ(LNames[0].Prefix(), u"xmlns");
  EXPECT_EQ(LNames[0].LocalName(), u"soap");
  // Not while loading: refused, nothing added.
  TKvDOMElement* e = LWant->DocumentElement();
  const Integer LCount = e->AttributeCount();
  EXPECT_THROW(e->AddKnownAttribute(LNames[0], u"urn:x"), EKvDomInvalidState);
  TKvDOMElement* LDetached = New<TKvDOMElement>();
  EXPECT_THROW(LDetached->AddKnownAttribute(LNames[0], u"urn:x"), EKvDomInvalidState);
  LDetached->Free();
  EXPECT_EQ(e->AttributeCount(), LCount);
  for (TKvDOMDocument* d : {LWant, LFirst, LSecond}) d->Free();
}
