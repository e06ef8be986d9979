// The DOM through its reference-counted interfaces only.
#include <gtest/gtest.h>

#include "uKvXMLDOMIntf.h"

using namespace Korvane;

namespace {

// Uses the DOM the way an application does, through TIntf references that keep objects alive
// without explicit frees of nodes. Documents enter through KvDOMIntf, KvQueryIntf moves between
// the interfaces of one object, and KvDOMNodeOf leads back to the class where a test needs the
// node itself. Within a test the order of statements matters, since later counts and texts rest on
// earlier edits. The later tests drop documents first and then read what is still held.
TIntf<IKvDOMDocument> NewDocument() { return KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>()); }

// Reaches the implementation behind an interface, so that two interfaces can be compared by what
// serves them. The static_cast is unchecked: AIntf must answer IKvObject and be implemented by a
// TKvDOMObject.
TKvDOMObjectImpl* ImplOf(IInterface* AIntf) {
  TIntf<IKvObject> o = KvQueryIntf<IKvObject>(AIntf);
  return static_cast<TKvDOMObject*>(o->Implementor())->DOMImpl();
}

TEST(DOMInterface, WhoAnswersWhat) {
  TIntf<IKvDOMDocument> d = NewDocument();
  TIntf<IKvDOMElement> e = d->CreateRootNode(u"r");
  TKvDOMElement* LNode = KvDOMNodeOf<TKvDOMElement>(e.get());
  TIntf<IKvDOMNode> n = KvQueryIntf<IKvDOMNode>(LNode);
  ASSERT_TRUE(n);
  // Interfaces of different types may have different addresses on one object, so identity is
  // tested on the implementation both lead to.
  EXPECT_EQ(ImplOf(n.get()), LNode->DOMImpl());
  EXPECT_EQ(ImplOf(e.get()), LNode->DOMImpl());
  EXPECT_EQ(dynamic_cast<TKvDOMElementImpl*>(LNode->DOMImpl()) != nullptr, true);
  TIntf<IKvSerializable> LSer = KvQueryIntf<IKvSerializable>(LNode);
  ASSERT_TRUE(LSer);
  EXPECT_EQ(ImplOf(LSer.get()), LNode->DOMImpl());
  // Asking for a kind the object is not gives an empty reference: a document is a node, for
  // instance, but no element.
  EXPECT_FALSE(KvQueryIntf<IKvDOMDocument>(LNode));
  EXPECT_FALSE(KvQueryIntf<IKvDOMAttribute>(e));
  EXPECT_TRUE(KvQueryIntf<IKvDOMNode>(d));
  EXPECT_FALSE(KvQueryIntf<IKvDOMElement>(d));

  EXPECT_TRUE(KvQueryIntf<IKvSerializable>(d));
  EXPECT_FALSE(KvQueryIntf<IKvSerializable>(e->AddAttribute(u"k")));
  e->SetAttrib(u"k", u"\u00e9");
  EXPECT_TRUE(LSer->CanSerialize(TKvDataSerializationFormatType::XML));
  EXPECT_FALSE(LSer->CanSerialize(TKvDataSerializationFormatType::MIDAS));
  EXPECT_EQ(LSer->Serialize(TKvDataSerializationFormatType::XML, nullptr).Bytes(), "<r k=\"\xc3\xa9\" />");

  // CDATA answers both as text and as character data, a comment as character data but not as text.
  TIntf<IKvDOMCDATA> c = e->AddCDATA(u"x");
  EXPECT_TRUE(KvQueryIntf<IKvDOMText>(c));
  EXPECT_TRUE(KvQueryIntf<IKvDOMCharacterData>(c));
  TIntf<IKvDOMComment> m = e->AddComment(u"m");
  EXPECT_FALSE(KvQueryIntf<IKvDOMText>(m));
  EXPECT_TRUE(KvQueryIntf<IKvDOMCharacterData>(m));
  TIntf<IKvDOMAttrList> a = e->GetAttributes();
  EXPECT_TRUE(KvQueryIntf<IKvDOMNamedNodeList>(a));
  EXPECT_FALSE(KvQueryIntf<IKvDOMElementList>(a));
  TIntf<IKvDOMElementList> l = e->GetElements();
  EXPECT_TRUE(KvQueryIntf<IKvDOMNodeList>(l));
  EXPECT_FALSE(KvQueryIntf<IKvDOMAttrList>(l));
  // The double negative passes when the child list does answer IKvDOMNamedNodeList.
  EXPECT_FALSE(KvQueryIntf<IKvDOMNamedNodeList>(e->GetChildNodes()).get() == nullptr);
  EXPECT_FALSE(e->ParentElement());
  EXPECT_EQ(d->GetRootNode().get(), e.get());
}

TEST(DOMInterface, ElementOperations) {
  TIntf<IKvDOMDocument> d = NewDocument();
  TIntf<IKvDOMElement> r = d->CreateRootNode(u"r");
  TIntf<IKvDOMElement> a = r->AddElement(u"a");
  TIntf<IKvDOMElement> b = r->AddElement(u"urn:x", u"p:b");
  EXPECT_EQ(b->GetNamespaceURI(), u"urn:x");
  EXPECT_EQ(a->GetNamespaceURI(), u"");
  EXPECT_EQ(r->GetAttrib(u"missing"), u"");
  EXPECT_TRUE(r->HasAttribute(u"missing", {soQualifiedName}));  // reading adds it
  r->SetAttrib(u"k", u"v<");
  EXPECT_EQ(r->GetAttrib(u"k"), u"v<");
  r->SetPreseveSpace(true);
  EXPECT_TRUE(r->GetPreserveSpace());
  EXPECT_TRUE(KvQueryIntf<IKvDOMNode>(r)->GetPreserveSpace());
  a->SetAsInteger(7);
  EXPECT_EQ(r->GetChildElementValue(Variant(u"a")).AsString(), u"7");
  EXPECT_EQ(r->FindElement(u"a", {soLocalName}).get(), a.get());
  EXPECT_EQ(r->ElementByName(u"urn:x", u"b", coRaise).get(), b.get());
  // The elements now stand as a, i, b, so b follows i and the count is 3.
  TIntf<IKvDOMElement> LInserted = r->InsertElement(u"i", rdpBefore, b.get());
  EXPECT_EQ(LInserted->NextElement().get(), b.get());
  EXPECT_EQ(r->ElementCount(), 3);
  TIntf<IKvDOMElementList> LList = r->CreateElementList(u"a", true);
  ASSERT_EQ(LList->Count(), 1);
  EXPECT_EQ(LList->GetElement(Variant(0)).get(), a.get());
  r->RemoveElement(LInserted.get());
  EXPECT_EQ(r->ElementCount(), 2);
  EXPECT_FALSE(LInserted->ParentNode());  // detached, alive through the reference
  // a already holds the text 7. Splitting xy at 1 leaves x in t and answers a node with y, so a
  // ends with three text nodes, which the a/text() count further down relies on.
  TIntf<IKvDOMText> t = a->AddText(u"xy");
  EXPECT_EQ(t->SplitTxt(1)->GetNodeValue(), u"y");
  // r has no CDATA section at this point, yet index 0 gives one with an empty value; index 5
  // raises instead.
  EXPECT_EQ(r->GetCDATA(0)->GetNodeValue(), u"");
  EXPECT_THROW(r->GetCDATA(5), EListError);
  EXPECT_EQ(r->SelectSingleElement(u"a", {}).get(), a.get());
  EXPECT_FALSE(r->SelectSingleElement(u"nothere", {}));
  // The same relative path works from the document: a is a child of the root element, not of the
  // document itself, and is still found.
  EXPECT_EQ(d->SelectSingleElement(u"a", {}).get(), a.get());
  EXPECT_EQ(r->CreateElementList(u"*", TKvDOMSelectOptions())->Count(), 2);
  EXPECT_EQ(d->CreateElementList(u"//a", TKvDOMSelectOptions())->Count(), 1);
  EXPECT_EQ(KvQueryIntf<IKvDOMNode>(r)->CreateNodeList(u"a/text()", {})->Count(), 3);  // 7, x, y
  EXPECT_EQ(KvQueryIntf<IKvDOMNode>(r)->SelectSingleNode(u"a", {}).get(), KvQueryIntf<IKvDOMNode>(a).get());
  EXPECT_THROW(r->Transform(d.get()), EKvDomException);  // not a stylesheet
  TIntf<IKvDOMNode> LClone = r->CloneNode(true);
  EXPECT_EQ(LClone->GetXML(), r->GetXML());
  EXPECT_THROW(r->AppendChild(d.get()), EKvDomHierarchyRequest);
}

TEST(DOMInterface, DocumentStreamsOnlyThroughTheExForms) {
  TIntf<IKvDOMDocument> d = NewDocument();
  d->LoadXML(String(u"<r><?pi a<b?></r>"));
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> s(TKvStringStream::Create(CP_UTF8, 16),
                                                                 [](TKvStringStream* p) { p->Free(); });
  // The message is part of what is tested, so the exception is caught by hand; ADD_FAILURE is
  // reached only when the call does not raise.
  try {
    d->SaveToStream(s.get(), CP_UTF8, false);
    ADD_FAILURE();
  } catch (const EKvDomNotSupported& e) {
    EXPECT_EQ(e.Message(), u"The SaveToStream is not supported by the DOM Document. Use the SaveToStreamEx instead.");
  }
  try {
    d->LoadFromStream(s.get(), CP_UTF8);
    ADD_FAILURE();
  } catch (const EKvDomNotSupported& e) {
    EXPECT_EQ(e.Message(), u"The LoadFromStream is not supported by the DOM Document. Use the LoadFromStreamEx instead.");
  }
  // The exact text also shows that the refused SaveToStream above wrote nothing into s.
  d->SaveToStreamEx(s.get(), false, false);
  EXPECT_EQ(s->AsWidestring(), u"<r><?pi a<b?></r>");
  // The processing instruction keeps its data unescaped.
  TIntf<IKvDOMProcessingInstruction> LPI =
      KvQueryIntf<IKvDOMProcessingInstruction>(d->GetRootNode()->GetChildNodes()->First());
  ASSERT_TRUE(LPI);
  EXPECT_EQ(LPI->GetData(), u"a<b");
  LPI->SetData(u"c&d");
  EXPECT_EQ(d->GetRootNode()->GetXML(), u"<r><?pi c&d?></r>");
  s->SetSize(0);
  d->SaveToStreamEx(s.get(), false, false);
  TIntf<IKvDOMDocument> d2 = NewDocument();
  // The save leaves the position behind the text, so it goes back to 0 for the load to read from
  // the start.
  s->SetPosition(0);
  d2->LoadFromStreamEx(s.get());
  EXPECT_EQ(d2->GetRootNode()->GetXML(), u"<r><?pi c&d?></r>");
}

// Builds, edits and drops documents through interfaces only; LeakSanitizer
// reports anything left behind.
TEST(DOMInterface, BuildEditAndDropThroughInterfaces) {
  TIntf<IKvDOMElement> LSurvivor;
  for (int round = 0; round < 20; ++round) {
    TIntf<IKvDOMDocument> d = NewDocument();
    d->LoadFromXML(String(u"<r xmlns:x=\"urn:x\"><a>1</a><x:b k=\"v\"/><!--c--></r>"));
    TIntf<IKvDOMElement> r = d->GetRootNode();
    for (int i = 0; i < 10; ++i) r->AddElement(u"e")->SetAsString(u"v<" + IntToStr(i));
    TIntf<IKvDOMAttribute> k = r->ElementByName(u"urn:x", u"b", coRaise)->FindAttribute(u"k", {soLocalName});
    EXPECT_EQ(k->GetNodeValue(), u"v");
    r->RemoveElement(u"a");
    TIntf<IKvDOMNodeList> LChildren = r->GetChildNodes();
    TIntf<IKvDOMNode> LMoved = LChildren->Last();
    r->InsertBefore(LMoved.get(), LChildren->First().get());
    TIntf<IKvDOMNode> LClone = r->CloneNode(true);
    KvQueryIntf<IKvDOMElement>(LClone)->AddElement(u"z");
    // Replaces the content of r while k, LChildren and LMoved still hold on to what was there, so
    // the old nodes must cope with losing their tree first.
    r->SetInnerXML(u"<n>1</n>");
    if (round == 19) LSurvivor = r->FirstElement();
    // Empties the document while r and, in round 19, LSurvivor still hold nodes from it. LSurvivor
    // lives outside the loop, and its element must keep its text to answer 1 afterwards.
    d->Clear();
  }
  EXPECT_EQ(LSurvivor->GetNodeValue(), u"1");
}

}  // namespace

// A selection handed out through an interface keeps its nodes when the tree
// they came from goes, or they leave it.
TEST(DOMInterface, SelectionsOutliveTheirTree) {
  TIntf<IKvDOMNodeList> LNodes;
  TIntf<IKvDOMElementList> LElements, LByPath;
  {
    TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<r><a n=\"1\"/><a n=\"2\"/></r>"));
    TIntf<IKvDOMElement> r = d->GetRootNode();
    LNodes = KvQueryIntf<IKvDOMNode>(r)->CreateNodeList(u"a", {});
    LElements = r->CreateElementList(u"a", true);
    LByPath = d->CreateElementList(u"//a", TKvDOMSelectOptions());
    ASSERT_EQ(LNodes->Count(), 2);
    ASSERT_EQ(LElements->Count(), 2);
    ASSERT_EQ(LByPath->Count(), 2);
    // Takes the element with n="1" out while the document lives. The checks below thus cover a
    // node removed beforehand and one, n="2", that was still in place when the document went.
    // LNodes keeps its count of 2, as a selection does not follow later changes to the tree.
    r->RemoveChild(KvQueryIntf<IKvDOMNode>(LElements->GetItem(0)).get());
  }
  ASSERT_EQ(LNodes->Count(), 2);
  EXPECT_EQ(LNodes->GetItem(0)->GetXML(), u"<a n=\"1\" />");
  EXPECT_EQ(LElements->GetItem(1)->GetXML(), u"<a n=\"2\" />");
  EXPECT_EQ(LByPath->GetItem(0)->GetXML(), u"<a n=\"1\" />");
}

namespace {

// The bytes a node's own JSON writer gives, UTF-8, unformatted.
std::string OwnJSONOf(TKvDOMNode* ANode) {
  std::unique_ptr<TKvStringStream, void (*)(TKvStringStream*)> s(TKvStringStream::Create(CP_UTF8, 16),
                                                                 [](TKvStringStream* p) { p->Free(); });
  ANode->SaveToJSONStream(s.get(), CP_UTF8, false);
  return s->StringData(CP_UTF8).Bytes();
}

}  // namespace

// JSON is served alongside XML, as the node's own JSON text; the other
// formats stay with the serializer framework.
TEST(DOMInterface, NodesSerializeAsJSON) {
  TIntf<IKvDOMDocument> d = KvDOMIntf<IKvDOMDocument>(
      TKvDOMDocument::CreateFromXML(u"<r k=\"\u00e9\U0001F600\"><a>1</a><a>x\u4e2d</a><b/></r>"));
  TIntf<IKvDOMElement> r = d->GetRootNode();
  TIntf<IKvDOMElement> LLeaf = r->FindElement(u"b", {soLocalName});
  // The casts give the three interfaces one type for the list. The pointers are borrowed: d, r and
  // LLeaf hold the references during the loop.
  for (IInterface* n : {static_cast<IInterface*>(d.get()), static_cast<IInterface*>(r.get()),
                        static_cast<IInterface*>(LLeaf.get())}) {
    TIntf<IKvSerializable> s = KvQueryIntf<IKvSerializable>(n);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->CanSerialize(TKvDataSerializationFormatType::JSON));
    EXPECT_TRUE(s->CanSerialize(TKvDataSerializationFormatType::XML));
    EXPECT_FALSE(s->CanSerialize(TKvDataSerializationFormatType::MIDAS));
    const std::string LBytes = s->Serialize(TKvDataSerializationFormatType::JSON, nullptr).Bytes();
    EXPECT_FALSE(LBytes.empty());
    EXPECT_EQ(LBytes, OwnJSONOf(KvDOMNodeOf<TKvDOMNode>(n)));
  }
  // The element's own text (how its values are written is the writer's).
  EXPECT_TRUE(KvQueryIntf<IKvSerializable>(r)
                  ->Serialize(TKvDataSerializationFormatType::JSON, nullptr)
                  .Bytes()
                  .starts_with("{\"r\": {\"r_k\": \"\xc3\xa9"));
  // An element without text, attributes or children still gives its name as the key, with null as
  // the value.
  EXPECT_EQ(KvQueryIntf<IKvSerializable>(LLeaf)->Serialize(TKvDataSerializationFormatType::JSON, nullptr).Bytes(),
            "{\"b\": null}");
}
