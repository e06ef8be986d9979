// The DOM builder: which nodes a load makes, namespaces, the schema-instance
// flag and the error flow.
#include <gtest/gtest.h>

#include <string>

#include "DOMTestTools.h"
#include "uKvXMLDOMParser.h"

using namespace Korvane;
using KvDOMTest::TOwned;

namespace {

void Load(TKvDOMNode* ANode, const std::string& AXml) {
  TKvMemoryStream* s = TKvMemoryStream::WrapBuffer(const_cast<char*>(AXml.data()), AXml.size());
  try {
    ANode->LoadFromStream(s, 0);
  } catch (...) {
    s->Free();
    throw;
  }
  s->Free();
}

TEST(DOMBuilder, TextCDATATextGiveThreeChildren) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, "<a>x&amp;<![CDATA[<y>]]>z</a>");
  TKvDOMElement* a = d.Obj->DocumentElement();
  ASSERT_TRUE(a);
  ASSERT_EQ(a->NodeCount(), 3);
  EXPECT_EQ(a->ChildNodes()->GetItem(0)->NodeType(), ntText);
  EXPECT_EQ(a->ChildNodes()->GetItem(1)->NodeType(), ntCDATA);
  EXPECT_EQ(a->ChildNodes()->GetItem(2)->NodeType(), ntText);
  EXPECT_EQ(static_cast<TKvDOMText*>(a->ChildNodes()->GetItem(0))->StoredValue(), u"x&amp;");
  EXPECT_EQ(a->ChildNodes()->GetItem(0)->NodeValue(), u"x&");
  EXPECT_EQ(static_cast<TKvDOMCDATA*>(a->ChildNodes()->GetItem(1))->StoredValue(), u"<y>");
}

TEST(DOMBuilder, WhitespaceOnlyTextIsDroppedUnlessPreserved) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, "<?xml version=\"1.0\"?>\n<!--c-->\n<a>\n <b>\n</b>\n</a>");
  TKvDOMElement* a = d.Obj->DocumentElement();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->NodeCount(), 1);
  EXPECT_EQ(d.Obj->NodeCount(), 3);  // the declaration, the comment, the element
  TKvDOMElement* r = New<TKvDOMElement>();
  TOwned<TKvDOMElement> owner(r);
  r->SetQualifiedName(u"r");
  r->SetPreserveSpace(true);
  Load(r, "<b>\n</b> <c/>");
  ASSERT_EQ(r->ElementCount(), 2);
  EXPECT_EQ(r->FirstElement()->NodeCount(), 1);
  EXPECT_EQ(r->FirstElement()->ChildNodes()->GetItem(0)->NodeValue(), u"\n");
  // Blanks between top-level elements never reach the builder.
  EXPECT_EQ(r->CharNodes()->Count(), 0);
}

TEST(DOMBuilder, OwnDeclarationAndSchemaInstance) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, "<p:e xmlns:q=\"u\" xmlns:p=\"u\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><p:f/></p:e>");
  TKvDOMElement* e = d.Obj->DocumentElement();
  ASSERT_TRUE(e && e->Namespace());
  EXPECT_EQ(e->Namespace()->QualifiedName(), u"xmlns:p");
  EXPECT_EQ(e->NamespaceURI(), u"u");
  EXPECT_EQ(e->FirstElement()->NamespaceURI(), u"u");
  EXPECT_TRUE(d.Obj->UseSchemaInstance());

  TOwned<TKvDOMDocument> d2(New<TKvDOMDocument>());
  Load(d2.Obj, "<e><f xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/></e>");
  EXPECT_FALSE(d2.Obj->UseSchemaInstance());
}

// Children bound only by an inherited default declaration stay in its
// namespace, and saving adds no declaration of its own.
TEST(DOMBuilder, InheritedDefaultNamespace) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  const char* LSource = "<a xmlns=\"urn:d\"><b/><p:c xmlns:p=\"urn:p\"><e/></p:c><f xmlns=\"\"><g/></f></a>";
  Load(d.Obj, LSource);
  TKvDOMElement* a = d.Obj->DocumentElement();
  TKvDOMElement* b = a->FirstElement();
  TKvDOMElement* c = b->NextElement();
  TKvDOMElement* f = c->NextElement();
  EXPECT_EQ(a->NamespaceURI(), u"urn:d");
  EXPECT_EQ(b->NamespaceURI(), u"urn:d");
  EXPECT_EQ(c->NamespaceURI(), u"urn:p");
  EXPECT_EQ(c->FirstElement()->NamespaceURI(), u"urn:d");
  EXPECT_EQ(f->NamespaceURI(), u"");
  EXPECT_EQ(f->FirstElement()->NamespaceURI(), u"");
  EXPECT_EQ(StringToUtf8(a->XML()),
            "<a xmlns=\"urn:d\"><b /><p:c xmlns:p=\"urn:p\"><e /></p:c><f xmlns=\"\"><g /></f></a>");
}

class THandlingDocument : public TKvDOMDocument {
 public:
  KV_CLASS(THandlingDocument, TKvDOMDocument, u"DOMBuilderTest")
  void DoDOMParseFatalError(IKvSAXLocator*, const String&, bool& AHandled) override { AHandled = true; }
};

TEST(DOMBuilder, FatalErrors) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  try {
    // The position is the reader's when the error is found: the end tag's ">".
    Load(d.Obj, "<a>\n<b></a>");
    FAIL();
  } catch (const EKvDomSyntax& E) {
    EXPECT_EQ(E.Message(), u"Line 2, column 7: The document is not wellformed!\r\n\"b\" expected, but \"a\" found!");
  }
  // Nodes made before the error stay.
  EXPECT_TRUE(d.Obj->DocumentElement());
  TOwned<THandlingDocument> h(New<THandlingDocument>());
  try {
    Load(h.Obj, "<a/><b/>");
    FAIL();
  } catch (const EKvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 9);
  }
  // Into an element several top-level elements are fine.
  TOwned<TKvDOMElement> r(New<TKvDOMElement>());
  r.Obj->SetQualifiedName(u"r");
  Load(r.Obj, "<a/><b/>");
  EXPECT_EQ(r.Obj->ElementCount(), 2);
}

TEST(DOMBuilder, AttributeValuesAreStoredSoTheyCanBeWritten) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, "<a b='say \"<hi>\"' c=\"it's &amp;\"/>");
  EXPECT_EQ(d.Obj->RootNode()->GetAttribute(u"b"), u"say \"<hi>\"");
  EXPECT_EQ(d.Obj->RootNode()->GetAttribute(u"c"), u"it's &");
  EXPECT_EQ(d.Obj->XML(), u"<a b=\"say &quot;&lt;hi>&quot;\" c=\"it's &amp;\" />");
}

TEST(DOMBuilder, MalformedUTF8CannotSmuggleMarkupIntoText) {
  // The lead byte E0 announces three bytes, but "<" is none of its own: the
  // lead alone is one U+FFFD and the "<" opens the element, as any standard
  // reader sees it.
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, "<a>x\xE0<b/>y</a>");
  String LFirst = d.Obj->XML();
  EXPECT_EQ(LFirst, u"<a>x\uFFFD<b />y</a>");
  EXPECT_EQ(d.Obj->RootNode()->ElementCount(), 1);
  TOwned<TKvDOMDocument> again(New<TKvDOMDocument>());
  again.Obj->LoadXML(LFirst);
  EXPECT_EQ(again.Obj->XML(), LFirst);
}

TEST(DOMBuilder, NulCharactersAreRefused) {
  // A NUL is never a character of XML 1.0: in a name, an attribute value or
  // text it is refused, so that what loads saves to text that loads again.
  const std::string LRefused[] = {
      std::string("<\0\0\0\xFA\xF9\0\0,/>", 11),  // a fuzz input
      std::string("<a\0b/>", 7),
      std::string("<a b=\"\0\"/>", 10),
      std::string("<a>x\0y</a>", 10),
      std::string("<a><![CDATA[\0]]></a>", 20),
      std::string("<a><?p \0?></a>", 14),
  };
  for (const std::string& LCase : LRefused) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    EXPECT_THROW(Load(d.Obj, LCase), EKvDomSyntax) << StringToUtf8(d.Obj->XML());
  }
  // Where the reader passes over it (as blank between attributes, inside a
  // comment) and with the other leniencies, a load still saves to text
  // that reloads equal.
  const std::string LLenient[] = {
      std::string("<a b\0=\"1\"/>", 11),
      std::string("<a><!--\0--></a>", 15),
      "<a,b c,d=\"1\"/>",
      "<a\xEF\xBF\xBD"
      "b/>",
  };
  // The fuzz input as its target reads it: the first byte picks the code
  // page (1200), the rest is the text.
  {
    std::string LFuzz("\0\0\0\xFA\xF9\0\0,/>", 10);
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    TKvMemoryStream* LStream = TKvMemoryStream::WrapBuffer(LFuzz.data(), LFuzz.size());
    bool LLoaded = true;
    try {
      d.Obj->LoadFromStream(LStream, 1200);
    } catch (const Exception&) {
      LLoaded = false;
    }
    LStream->Free();
    if (LLoaded && !d.Obj->XML().empty()) {
      TOwned<TKvDOMDocument> again(New<TKvDOMDocument>());
      again.Obj->LoadXML(d.Obj->XML());
      EXPECT_EQ(again.Obj->XML(), d.Obj->XML());
    }
  }
  for (const std::string& LCase : LLenient) {
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    Load(d.Obj, LCase);
    String LSaved = d.Obj->XML();
    TOwned<TKvDOMDocument> again(New<TKvDOMDocument>());
    again.Obj->LoadXML(LSaved);
    EXPECT_EQ(again.Obj->XML(), LSaved);
  }
}

TEST(DOMBuilder, NoEntityIsExpandedAndNothingIsRead) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; ++i) {
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz a=\"&lol9;\">&lol9;</lolz>";
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, laughs);
  EXPECT_EQ(static_cast<TKvDOMText*>(d.Obj->RootNode()->ChildNodes()->GetItem(0))->StoredValue(), u"&lol9;");
  EXPECT_EQ(d.Obj->RootNode()->FindAttribute(u"a", TKvDOMSelectOptions())->StoredValue(), u"&lol9;");

  std::string path = ::testing::TempDir() + "kv_secret.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("SECRET", f);
  std::fclose(f);
  TOwned<TKvDOMDocument> x(New<TKvDOMDocument>());
  Load(x.Obj, "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + path + "\">]><r>&e;</r>");
  EXPECT_EQ(x.Obj->XML(), u"<r>&e;</r>");
}

TEST(DOMBuilder, NestingLimitAndFrees) {
  for (int n : {1000, 1001}) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<e a=\"1\">t";
    for (int i = 0; i < n; ++i) s += "</e>";
    TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
    if (n == 1000) {
      Load(d.Obj, s);
      String x = d.Obj->XML();
      EXPECT_EQ(x.size(), s.size());
      TKvDOMNode* c = d.Obj->DocumentElement()->CloneNode(true);
      c->Free();
    } else {
      EXPECT_THROW(Load(d.Obj, s), EKvDomSyntax);
    }
  }
}

}  // namespace

namespace {

// What the namespace and xml:space resolution gave each node, in document order.
void Resolution(TKvDOMNode* ANode, std::vector<std::string>& AOut) {
  std::string s = StringToUtf8(ANode->QualifiedName()) + " {" + StringToUtf8(ANode->NamespaceURI()) + "}";
  if (ANode->NodeType() == ntElement) {
    auto* e = static_cast<TKvDOMElement*>(ANode);
    for (TKvDOMNode* n : *e->Namespaces()) s += " " + StringToUtf8(n->QualifiedName());
  }
  AOut.push_back(s);
  for (TKvDOMNode* c : ANode->Children()) Resolution(c, AOut);
}

}  // namespace

TEST(DOMBuilder, LoadedTreeResolvesAsAttachingDoes) {
  // The builder links elements on its own path; a deep clone is attached
  // node by node the general way and must come out the same.
  const char* LSource =
      "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\" y=\"2\">"
      "<b xml:space=\"preserve\"><p:c p:z=\"3\"><d xmlns=\"\"><e/></d></p:c>"
      "<q:f xmlns:q=\"urn:q\" xmlns:p=\"urn:p2\"><p:g xml:space=\"default\"/><q:h q:w=\"4\"/></q:f></b>"
      "<P:i xmlns:P=\"urn:P\"/> <j> </j></p:a>";
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, LSource);
  std::vector<std::string> LLoaded, LCloned;
  Resolution(d.Obj->DocumentElement(), LLoaded);
  TOwned<TKvDOMNode> LClone(d.Obj->DocumentElement()->CloneNode(true));
  Resolution(LClone.Obj, LCloned);
  EXPECT_EQ(LLoaded, LCloned);
  EXPECT_EQ(LLoaded[0], "p:a {urn:p} xmlns:p xmlns");
  EXPECT_EQ(LLoaded[15], "p:g {urn:p2} xmlns xmlns:q xmlns:p");
  // xml:space as the load gives it: own, else the parent's.
  TKvDOMElement* b = d.Obj->DocumentElement()->FirstElement();
  TKvDOMElement* f = b->LastElement();
  EXPECT_FALSE(d.Obj->DocumentElement()->PreserveSpace());
  EXPECT_TRUE(b->PreserveSpace());
  EXPECT_TRUE(b->FirstElement()->FirstElement()->FirstElement()->PreserveSpace());  // e
  EXPECT_FALSE(f->FirstElement()->PreserveSpace());                                 // p:g
  EXPECT_TRUE(f->LastElement()->PreserveSpace());                                   // q:h
  EXPECT_EQ(StringToUtf8(d.Obj->DocumentElement()->XML()),
            "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\" y=\"2\"><b xml:space=\"preserve\"><p:c p:z=\"3\">"
            "<d xmlns=\"\"><e /></d></p:c><q:f xmlns:q=\"urn:q\" xmlns:p=\"urn:p2\"><p:g xml:space=\"default\" />"
            "<q:h q:w=\"4\" /></q:f></b><P:i xmlns:P=\"urn:P\" /><j /></p:a>");
}

TEST(DOMBuilder, TypedListsMadeLateFollowTheChildren) {
  TOwned<TKvDOMDocument> d(New<TKvDOMDocument>());
  Load(d.Obj, "<r a=\"1\"><x/>t<y/><!--c--></r>");
  TKvDOMElement* r = d.Obj->DocumentElement();
  EXPECT_EQ(r->ElementCount(), 2);
  EXPECT_EQ(r->CharNodeCount(), 2);
  EXPECT_EQ(r->AttributeCount(), 1);
  // Made after the load, in document order, and kept in step from then on.
  TKvDOMElement* LNew = r->InsertElement(u"n", rdpBefore, r->LastElement());
  TKvDOMElementList* LElements = r->Elements();
  ASSERT_EQ(LElements->Count(), 3);
  EXPECT_EQ(LElements->GetElement(1), LNew);
  r->RemoveElement(r->FirstElement());
  EXPECT_EQ(LElements->Count(), 2);
  EXPECT_EQ(LElements->GetElement(0), LNew);
  r->SetAttribute(u"b", u"2");
  EXPECT_EQ(r->Attributes()->Count(), 2);
  EXPECT_EQ(r->CharNodes()->GetItem(1)->NodeType(), ntComment);
  EXPECT_EQ(r->ChildNodes()->Count(), r->NodeCount());
  EXPECT_EQ(StringToUtf8(r->XML()), "<r a=\"1\" b=\"2\">t<n /><y /><!--c--></r>");
}
