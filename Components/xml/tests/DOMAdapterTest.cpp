// The DOM through the XML framework's interfaces: the vendor, the adapters
// and the by-vendor construction routines, also over a second vendor.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "TinyDOMVendor.h"
#include "uKvXMLDOMVendor.h"
#include "uKvXMLLibrary.h"

using namespace Korvane;
using namespace KvTinyDOM;

namespace {

// AXML goes in through loadxml, whose answer is dropped here: a text it turns down with False
// leaves the document empty, and the test goes on with that. Without AXML the document has no
// document element, so get_documentElement gives nil.
TIntf<IDOMDocument> NewDoc(const String& AXML = String()) {
  TIntf<IDOMDocument> d = GetDOM(u"Korvane")->createDocument(String(), String(), nullptr);
  if (!AXML.empty()) KvQueryIntf<IDOMPersist>(d)->loadxml(AXML);
  return d;
}

// Takes any interface of a node, so documents, elements and lone copies can all be passed. It goes
// through IDOMNodeEx because the text is asked for there.
String XmlOf(IInterface* ANode) { return KvQueryIntf<IDOMNodeEx>(ANode)->get_xml(); }

// The message of what AAction raises as E.
template <class E, class F>
String MessageOf(F AAction) {
  // E must be named by the caller, F is deduced. Another exception type is not caught and ends the
  // test. If nothing is raised, the fixed text below comes back and differs from each expected
  // message, so the comparison fails with a readable reason.
  try {
    AAction();
  } catch (const E& LError) {
    return LError.Message();
  }
  return u"<nothing raised>";
}

// The tag keeps the files of different tests apart. The caller removes the file itself.
String TempFileName(const char* ATag) {
  return Utf8ToString(std::string(::testing::TempDir()) + "kvdomadapter_" + ATag + ".xml");
}

// An IStream that hands out fewer bytes than its size.
class TShortStream : public TInterfacedObject, public virtual IStream {
 public:
  KV_CLASS(TShortStream, TInterfacedObject, u"DOMAdapterTest")
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    // Only IStream is answered here; other interfaces are left to the base class.
    if (KvGetInterface<IStream>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Both bases bring the counting methods, so the overrides lead them to the one count kept by
  // TInterfacedObject.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  HRESULT Read(void* AData, Cardinal, Cardinal* ARead) override {
    // The first call gives a single byte whatever size was asked for, and later calls give none
    // with S_FALSE. A reader that trusts the size reported by Seek therefore comes up short.
    if (FDone) {
      *ARead = 0;
      return S_FALSE;
    }
    FDone = true;
    static_cast<char*>(AData)[0] = '<';
    *ARead = 1;
    return S_OK;
  }
  HRESULT Write(const void*, Cardinal, Cardinal* AWritten) override {
    // Claims success while taking no byte, so a writer notices the loss only by comparing the
    // written count with what it passed.
    if (AWritten) *AWritten = 0;
    return S_OK;
  }
  HRESULT Seek(Int64, DWORD AOrigin, UInt64* ANewPosition) override {
    // Origin 2 is the end of the stream in COM, so a size query gets 10, although Read hands out 1
    // byte in all. Other origins answer 0.
    if (ANewPosition) *ANewPosition = AOrigin == 2 ? 10 : 0;
    return S_OK;
  }

 private:
  // Set by the first Read and not reset by Seek, so one object gives its byte only once.
  bool FDone = false;
};

TEST(DOMVendor, FeaturesAndNewDocuments) {
  // The name is written in lower case here and as "Korvane" elsewhere: vendors are found without
  // regard to case.
  TIntf<IDOMImplementation> LImpl = GetDOM(u"korvane");
  struct {
    const char16_t *Feature, *Version;
    bool Expected;
  } LFeatures[] = {{u"XML", u"2.0", true}, {u"xml", u"1.0", true}, {u"Xml", u"3.0", false}, {u"XML", u"", false}, {u"HTML", u"2.0", false}, {u"", u"2.0", false}};
  // Feature names ignore case, but the version must be one of the known ones. An empty version is
  // refused and does not stand for any version.
  for (auto& c : LFeatures)
    EXPECT_EQ(LImpl->hasFeature(c.Feature, c.Version), c.Expected) << StringToUtf8(c.Feature) << " " << StringToUtf8(c.Version);

  // A blank name means no document element, even with a namespace given, as in the second case. A
  // blank namespace counts as none, so the last case gets no xmlns declaration.
  struct {
    const char16_t *NS, *Name, *XML;
  } LDocs[] = {{u"", u"", u""},
               {u"urn:x", u"  ", u""},
               {u"urn:x", u"p:root", u"<p:root xmlns:p=\"urn:x\" />"},
               {u"urn:x", u"root", u"<root xmlns=\"urn:x\" />"},
               {u" ", u"root", u"<root />"}};
  for (auto& c : LDocs) {
    TIntf<IDOMDocument> d = LImpl->createDocument(c.NS, c.Name, nullptr);
    // The expected text decides here: only a case whose XML is not empty must have a document
    // element.
    EXPECT_EQ(bool(d->get_documentElement()), *c.XML != 0) << StringToUtf8(c.Name);
    EXPECT_EQ(XmlOf(d.get()), c.XML);
  }
  TIntf<IDOMDocument> d = LImpl->createDocument(u"urn:x", u"p:root", nullptr);
  EXPECT_EQ(d->get_documentElement()->get_namespaceURI(), u"urn:x");
  EXPECT_EQ(d->get_domImplementation()->hasFeature(u"XML", u"1.0"), true);
}

TEST(DOMVendor, WhatIsNotSupported) {
  TIntf<IDOMImplementation> LImpl = GetDOM(u"Korvane");
  TIntf<IDOMDocument> d = NewDoc();
  // A document without a declaration still answers an object, with an empty name and no entities,
  // so callers need no nil check for it.
  TIntf<IDOMDocumentType> LType = d->get_doctype();
  ASSERT_TRUE(LType);
  EXPECT_EQ(LType->get_name(), u"");
  EXPECT_EQ(LType->get_entities()->get_length(), 0);
  // The other calls in these tests pass nullptr as the doctype; a real one is refused, even this
  // empty one.
  EXPECT_EQ(MessageOf<EKvDomNotSupported>([&] { LImpl->createDocument(u"", u"r", LType.get()); }),
            u"The doctype functionality is not implemented!");
  EXPECT_EQ(MessageOf<EKvDomNotSupported>([&] { LImpl->createDocumentType(u"r", u"", u""); }), u"Not implemented");
  EXPECT_EQ(MessageOf<EKvDomNotSupported>([&] { d->createDocumentFragment(); }),
            u"Document fragments are not supported by Korvane XML DOM!");
  EXPECT_EQ(MessageOf<EKvDomNotSupported>([&] { d->createEntityReference(u"amp"); }),
            u"Entity references are not supported by Korvane XML DOM!");
  // The document says no to the very pair that hasFeature of its implementation accepts.
  EXPECT_FALSE(d->supports(u"XML", u"2.0"));
}

// The library's counted load and unload, and the vendor step on its own
// when another module registered a vendor of the same name first.
TEST(DOMVendor, RegistrationFollowsLoadsAndLeavesOtherModulesVendors) {
  // This pair comes on top of the load already in force, so the unload only takes back its own
  // count and the vendor must stay registered.
  KvXMLInitialization();
  KvXMLFinalization();
  ASSERT_NE(DOMVendors().Find(u"Korvane"), nullptr);
  EXPECT_TRUE(GetDOM(u"Korvane")->hasFeature(u"XML", u"2.0"));

  // The vendor step on its own has no such count: one call removes the registration at once.
  KvXMLDOMVendorFinalization();
  EXPECT_EQ(DOMVendors().Find(u"Korvane"), nullptr);
  EXPECT_EQ(MessageOf<EDOMVendorNotFound>([] { GetDOM(u"Korvane"); }),
            u"No DOM vendor is registered under the name \"Korvane\".");
  {
    // With the name already taken, the initialization must not replace LOther and the finalization
    // must not remove it. LOther lives on the stack, so it has to be unregistered before the block
    // ends, or the list would keep a pointer to a dead object.
    TTinyVendor LOther(u"Korvane");
    RegisterDOMVendor(&LOther);
    KvXMLDOMVendorInitialization();
    EXPECT_EQ(DOMVendors().Find(u"Korvane"), &LOther);
    KvXMLDOMVendorFinalization();
    EXPECT_EQ(DOMVendors().Find(u"Korvane"), &LOther);
    UnRegisterDOMVendor(&LOther);
  }
  // Puts the library's own vendor back, since later tests in the same process look it up by name.
  KvXMLDOMVendorInitialization();
  EXPECT_TRUE(dynamic_cast<TKvDOMVendor*>(DOMVendors().Find(u"Korvane")));
}

TEST(DOMAdapters, ChildrenAndSiblings) {
  TIntf<IDOMDocument> d = NewDoc(u"<r a=\"1\" b=\"2\"><c/></r>");
  TIntf<IDOMElement> r = d->get_documentElement();
  // Attributes are children too and come first: a is item 0, b is item 1 and the element c is item
  // 2, which gives three in all.
  EXPECT_EQ(r->get_childNodes()->get_length(), 3);
  EXPECT_EQ(r->get_attributes()->get_length(), 2);
  TIntf<IDOMElement> c = KvQueryIntf<IDOMElement>(r->get_childNodes()->get_item(2));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->get_tagName(), u"c");
  EXPECT_EQ(c->get_nodeType(), 1);
  EXPECT_EQ(c->get_ownerDocument().get(), d.get());
  // A missing sibling is answered with nil, while a missing first or last child raises, as the
  // loop below checks through member pointers.
  EXPECT_FALSE(c->get_nextSibling());
  EXPECT_FALSE(c->hasChildNodes());
  for (auto LCall : {&IDOMNode::get_firstChild, &IDOMNode::get_lastChild})
    EXPECT_EQ(MessageOf<EKvDomNotFound>([&] { (c.get()->*LCall)(); }),
              u"Failed to get the first node!\r\nThe list contains no nodes.");
  EXPECT_THROW(r->get_childNodes()->get_item(3), EListError);

  // An attribute alone is enough for hasChildNodes to say True, because it is stored among the
  // children.
  TIntf<IDOMElement> LOnlyAttrs = d->createElement(u"e");
  LOnlyAttrs->setAttribute(u"k", u"v");
  EXPECT_TRUE(LOnlyAttrs->hasChildNodes());
  EXPECT_EQ(MessageOf<EKvDomNotFound>([&] { d->createTextNode(u"t")->get_attributes(); }),
            u"This node does not support attributes!");

  // A nil reference node is allowed, here on an element that has no children yet. The append that
  // follows must land behind it.
  c->insertBefore(d->createElement(u"first").get(), nullptr);
  c->appendChild(d->createElement(u"last").get());
  EXPECT_EQ(c->get_firstChild()->get_nodeName(), u"first");
  EXPECT_EQ(c->get_lastChild()->get_previousSibling()->get_nodeName(), u"first");
  EXPECT_EQ(XmlOf(r.get()), u"<r a=\"1\" b=\"2\"><c><first /><last /></c></r>");
}

TEST(DOMAdapters, ReplaceChildKeepsThePlace) {
  struct {
    int Old;
    const char16_t* XML;
  } LCases[] = {{0, u"<r k=\"1\"><n /><b /><c /></r>"},
                {1, u"<r k=\"1\"><a /><n /><c /></r>"},
                {2, u"<r k=\"1\"><a /><b /><n /></r>"}};
  for (auto& c : LCases) {
    TIntf<IDOMDocument> d = NewDoc(u"<r k=\"1\"><a/><b/><c/></r>");
    TIntf<IDOMElement> r = d->get_documentElement();
    // Old counts the elements only. Item 0 is the attribute k, so Old 0 means item 1, the element
    // a.
    TIntf<IDOMNode> LOld = r->get_childNodes()->get_item(c.Old + 1);
    TIntf<IDOMElement> LNew = d->createElement(u"n");
    // The answer is the new child, not the one taken out; the old one is reached through LOld,
    // which was fetched before the call.
    EXPECT_EQ(r->replaceChild(LNew.get(), LOld.get()).get(), static_cast<IDOMNode*>(LNew.get()));
    EXPECT_EQ(XmlOf(r.get()), c.XML);
    // The removed node lives on, detached, while it is held.
    EXPECT_FALSE(LOld->get_parentNode());
    // The detached node must still write itself, as "<a />", "<b />" or "<c />", five characters
    // each.
    EXPECT_EQ(XmlOf(LOld.get()).size(), 5u);
  }
  // A new child that cannot go there (an ancestor, a document) leaves the
  // old one where it was.
  TIntf<IDOMDocument> d = NewDoc(u"<r><a><b/><c/></a></r>");
  TIntf<IDOMNode> a = d->get_documentElement()->get_firstChild();
  TIntf<IDOMNode> LAncestor = d->get_documentElement();
  // Both refused nodes are tried on the first and on the last child of a. As the tree must come
  // out unchanged each time, the item indexes stay valid for the next round.
  for (IDOMNode* LRefused : {LAncestor.get(), static_cast<IDOMNode*>(d.get())})
    for (Integer i : {0, 1}) {
      EXPECT_THROW(a->replaceChild(LRefused, a->get_childNodes()->get_item(i).get()), EKvDomException);
      EXPECT_EQ(XmlOf(d.get()), u"<r><a><b /><c /></a></r>");
    }
}

TEST(DOMAdapters, CharacterDataOffsetsCountFromZero) {
  TIntf<IDOMDocument> d = NewDoc(u"<r/>");
  using TEdit = std::function<void(IDOMCharacterData*)>;
  // Each edit starts from a new "abcd". An offset equal to the length is valid, so inserting at 4
  // appends. A count beyond the end is cut: deleting 9 from offset 2 leaves "ab". Replacing 2
  // characters from offset 1 takes out "bc" and gives "aZd".
  struct {
    TEdit Edit;
    const char16_t* Value;
  } LCases[] = {{[](IDOMCharacterData* t) { t->insertData(0, u"X"); }, u"Xabcd"},
                {[](IDOMCharacterData* t) { t->insertData(4, u"X"); }, u"abcdX"},
                {[](IDOMCharacterData* t) { t->deleteData(0, 1); }, u"bcd"},
                {[](IDOMCharacterData* t) { t->deleteData(2, 9); }, u"ab"},
                {[](IDOMCharacterData* t) { t->replaceData(1, 2, u"Z"); }, u"aZd"},
                {[](IDOMCharacterData* t) { t->appendData(u"<"); }, u"abcd<"}};
  for (auto& c : LCases) {
    TIntf<IDOMText> t = d->createTextNode(u"abcd");
    c.Edit(t.get());
    EXPECT_EQ(t->get_data(), c.Value);
  }
  TIntf<IDOMText> t = d->createTextNode(u"abcd");
  EXPECT_EQ(t->substringData(1, 2), u"bc");
  EXPECT_EQ(t->get_length(), 4);

  // Text is stored escaped and read back decoded; comments stay as given.
  TIntf<IDOMElement> r = d->get_documentElement();
  TIntf<IDOMText> LLess = d->createTextNode(u"a<b");
  r->appendChild(LLess.get());
  r->appendChild(d->createComment(u"x<y").get());
  EXPECT_EQ(LLess->get_data(), u"a<b");
  EXPECT_EQ(XmlOf(r.get()), u"<r>a&lt;b<!--x<y--></r>");
  // The offset counts characters of the decoded text "a<b", not of the stored "a&lt;b", so 1
  // splits right before the "<". The tail becomes the next sibling and so stands before the
  // comment.
  TIntf<IDOMText> LTail = LLess->splitText(1);
  EXPECT_EQ(LLess->get_data(), u"a");
  EXPECT_EQ(LTail->get_data(), u"<b");
  EXPECT_EQ(LLess->get_nextSibling().get(), static_cast<IDOMNode*>(LTail.get()));
}

TEST(DOMAdapters, NamedNodeMaps) {
  TIntf<IDOMDocument> d = NewDoc(u"<r a=\"1\"/>");
  TIntf<IDOMElement> r = d->get_documentElement();
  TIntf<IDOMNamedNodeMap> LMap = r->get_attributes();
  {
    // A namesake is appended, not replaced; the map's element owns it even
    // once the caller's reference is gone.
    TIntf<IDOMAttr> a = d->createAttribute(u"a");
    a->set_value(u"2");
    EXPECT_EQ(LMap->setNamedItem(a.get()).get(), static_cast<IDOMNode*>(a.get()));
    EXPECT_EQ(a->get_ownerElement().get(), r.get());
  }
  EXPECT_EQ(LMap->get_length(), 2);
  EXPECT_EQ(XmlOf(r.get()), u"<r a=\"1\" a=\"2\" />");
  // An attribute map takes attributes only.
  EXPECT_THROW(LMap->setNamedItem(d->createElement(u"e").get()), EKvDomHierarchyRequest);
  EXPECT_THROW(LMap->setNamedItemNS(d->createTextNode(u"t").get()), EKvDomHierarchyRequest);
  EXPECT_EQ(XmlOf(r.get()), u"<r a=\"1\" a=\"2\" />");
  // With two attributes of the same name the later one is found, and removeNamedItem below takes
  // that one too, leaving the "1".
  EXPECT_EQ(LMap->getNamedItem(u"a")->get_nodeValue(), u"2");
  EXPECT_EQ(MessageOf<EKvDomNotFound>([&] { LMap->getNamedItem(u"zz"); }),
            u"There is no node for the given name \"zz\".");
  // Only getNamedItem raises for an unknown name. The lookup by namespace and the removal answer
  // nil, so callers have to handle both ways.
  EXPECT_FALSE(LMap->getNamedItemNS(u"urn:x", u"a"));
  EXPECT_FALSE(LMap->removeNamedItem(u"zz"));
  EXPECT_EQ(LMap->removeNamedItem(u"a")->get_nodeValue(), u"2");
  EXPECT_EQ(LMap->get_length(), 1);

  // The element's own attribute operations.
  EXPECT_FALSE(r->getAttributeNode(u"missing"));
  EXPECT_FALSE(r->hasAttribute(u"missing"));
  // Setting a prefixed attribute also adds the declaration of its prefix, which is written before
  // the attribute itself.
  r->setAttributeNS(u"urn:x", u"p:b", u"v");
  EXPECT_TRUE(r->hasAttributeNS(u"urn:x", u"b"));
  EXPECT_EQ(r->getAttributeNodeNS(u"urn:x", u"b")->get_name(), u"p:b");
  EXPECT_EQ(XmlOf(r.get()), u"<r a=\"1\" xmlns:p=\"urn:x\" p:b=\"v\" />");
  r->removeAttributeNS(u"urn:x", u"b");
  // The attribute is already gone: a second removal and a fetch by namespace both raise, whereas
  // getAttributeNode above answers nil for a missing name.
  EXPECT_THROW(r->removeAttributeNS(u"urn:x", u"b"), EKvDomNotFound);
  EXPECT_THROW(r->getAttributeNodeNS(u"urn:x", u"b"), EKvDomNotFound);
}

TEST(DOMAdapters, ImportAndFindById) {
  TIntf<IDOMDocument> d = NewDoc(u"<r/>");
  // The first id holds a quote and a bracket, characters that have a meaning in XPath, and must be
  // matched as plain text. The id "b" occurs twice, on an x and then on a z; the first in document
  // order is the answer.
  TIntf<IDOMDocument> LOther = NewDoc(u"<o><x id='a&quot;]'><y/></x><x id=\"b\"/><z id=\"b\"/></o>");
  TIntf<IDOMElement> x = LOther->getElementById(u"a\"]");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->get_tagName(), u"x");
  EXPECT_EQ(LOther->getElementById(u"b")->get_tagName(), u"x");
  EXPECT_FALSE(LOther->getElementById(u"a"));
  // Read as part of an XPath expression, this text could select the z element. As an id it belongs
  // to nothing, so the answer must be nil.
  EXPECT_FALSE(LOther->getElementById(u"a\"] | //z"));
  EXPECT_EQ(LOther->getElementsByTagName(u"x")->get_length(), 2);
  EXPECT_EQ(NewDoc()->getElementsByTagName(u"x")->get_length(), 0);

  // The copy starts with neither parent nor owner document and gets its document only when it is
  // appended. The original stays below its own parent.
  TIntf<IDOMNode> LCopy = d->importNode(x.get(), true);
  EXPECT_FALSE(LCopy->get_parentNode());
  EXPECT_FALSE(LCopy->get_ownerDocument());
  d->get_documentElement()->appendChild(LCopy.get());
  EXPECT_EQ(XmlOf(d.get()), u"<r><x id=\"a&quot;]\"><y /></x></r>");
  EXPECT_EQ(LCopy->get_ownerDocument().get(), d.get());
  EXPECT_EQ(XmlOf(x->get_parentNode().get()).substr(0, 3), u"<o>");
  // A shallow copy is the node alone: in this DOM attributes are children too.
  EXPECT_EQ(XmlOf(d->importNode(x.get(), false).get()), u"<x />");
}

TEST(DOMAdapters, Selection) {
  TIntf<IDOMDocument> d = NewDoc(u"<r><a>1</a><a>2</a></r>");
  TIntf<IDOMNodeSelect> LSel = KvQueryIntf<IDOMNodeSelect>(d->get_documentElement());
  EXPECT_EQ(LSel->selectNode(u"a")->get_nodeName(), u"a");
  EXPECT_EQ(LSel->selectNodes(u"a")->get_length(), 2);
  EXPECT_EQ(LSel->selectNodes(u"b")->get_length(), 0);
  // selectNode raises when nothing matches, while selectNodes answers an empty list for the same
  // expression.
  EXPECT_THROW(LSel->selectNode(u"b"), EKvDomNotFound);
  EXPECT_TRUE(KvQueryIntf<IDOMNodeSelect>(d));

  // Transformation into a text and into another vendor-made document.
  TIntf<IDOMDocument> LSheet = NewDoc(
      u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      u"<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
      u"<xsl:template match=\"/\"><out><xsl:value-of select=\"count(r/a)\"/></out></xsl:template>"
      u"</xsl:stylesheet>");
  TIntf<IDOMNodeEx> LSource = KvQueryIntf<IDOMNodeEx>(d);
  WideString LText;
  // The target picks the overload: a string receives the result as text, a document receives it as
  // its new content, so "<old/>" below is gone afterwards. Both hold 2, the number of a elements
  // below r.
  LSource->transformNode(LSheet.get(), LText);
  EXPECT_EQ(Trim(LText), u"<out>2</out>");
  TIntf<IDOMDocument> LOut = NewDoc(u"<old/>");
  LSource->transformNode(LSheet.get(), LOut.get());
  EXPECT_EQ(XmlOf(LOut.get()), u"<out>2</out>");
  EXPECT_EQ(KvQueryIntf<IDOMNodeEx>(LOut->get_documentElement())->get_text(), u"2");
}

// A selection is a list of nobody's: it holds its nodes, so they stay
// readable after the document reference goes, after their removal from the
// tree, and when the only other reference to an added node goes.
TEST(DOMAdapters, SelectionsHoldTheirNodes) {
  // Declared outside the block so that they outlive d and r, whose references end with it.
  TIntf<IDOMNodeList> LSelected, LByTag, LBelow;
  TIntf<IDOMNamedNodeMap> LMap;
  {
    TIntf<IDOMDocument> d = NewDoc(u"<r><a><b/></a><a/></r>");
    TIntf<IDOMElement> r = d->get_documentElement();
    LSelected = KvQueryIntf<IDOMNodeSelect>(r)->selectNodes(u"a");
    LByTag = d->getElementsByTagName(u"a");
    LBelow = r->getElementsByTagName(u"b");
    LMap = KvQueryIntf<IDOMNamedNodeMap>(KvQueryIntf<IDOMNodeSelect>(r)->selectNodes(u"a"));
    // Takes the second a out of the tree after the selections were made. The lists keep it, so
    // their lengths stay at 2 and only its parent becomes nil.
    r->removeChild(LSelected->get_item(1).get());
    // The temporary reference ends with this statement, which leaves the map as the holder of x.
    // Unlike the attribute map of an element, a selection accepts an element here and grows to 3.
    LMap->setNamedItem(d->createElement(u"x").get());
  }
  ASSERT_EQ(LSelected->get_length(), 2);
  EXPECT_EQ(XmlOf(LSelected->get_item(0).get()), u"<a><b /></a>");
  EXPECT_FALSE(LSelected->get_item(1)->get_parentNode());
  EXPECT_EQ(LByTag->get_item(1)->get_nodeName(), u"a");
  EXPECT_EQ(LBelow->get_item(0)->get_parentNode()->get_nodeName(), u"a");
  ASSERT_EQ(LMap->get_length(), 3);
  EXPECT_EQ(LMap->get_item(2)->get_nodeName(), u"x");
  // The removed node passes to LTaken, so it must still be readable once the map itself is
  // released.
  TIntf<IDOMNode> LTaken = LMap->removeNamedItem(u"x");
  EXPECT_EQ(LMap->get_length(), 2);
  LMap = nullptr;
  EXPECT_EQ(XmlOf(LTaken.get()), u"<x />");
}

TEST(DOMAdapters, LoadAnswers) {
  String LFile = TempFileName("load");
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the first load.
  std::ofstream(StringToUtf8(LFile)) << "<f/>";
  // XML text replaces the old content, but a file given to load is added beside it, which gives
  // "<old /><f />". The text must begin with "<": a leading blank is enough for a False. Each
  // refused case has to keep "<old />".
  struct {
    const char16_t* Call;
    String Source;
    bool Answer;
    const char16_t* XML;
  } LCases[] = {{u"loadxml", u"<n/>", true, u"<n />"},
                {u"loadxml", u"", false, u"<old />"},
                {u"loadxml", u"  ", false, u"<old />"},
                // Not XML and no file: nothing is loaded, nothing is lost.
                {u"loadxml", u"x", false, u"<old />"},
                {u"loadxml", u"no-such-file.xml", false, u"<old />"},
                {u"loadxml", u"\u00e9\U0001F600", false, u"<old />"},
                {u"loadxml", u" <n/>", false, u"<old />"},
                {u"loadxml", u"n/>", false, u"<old />"},
                {u"load", u"<n/>", true, u"<n />"},
                {u"load", u"no-such-file.xml", false, u"<old />"},
                {u"load", u"", false, u"<old />"},
                {u"load", LFile, true, u"<old /><f />"}};
  for (auto& c : LCases) {
    TIntf<IDOMDocument> d = NewDoc(u"<old/>");
    TIntf<IDOMPersist> p = KvQueryIntf<IDOMPersist>(d);
    bool LAnswer = String(c.Call) == u"load" ? p->load(Variant(c.Source)) : p->loadxml(c.Source);
    EXPECT_EQ(LAnswer, c.Answer) << StringToUtf8(c.Call) << " " << StringToUtf8(c.Source);
    EXPECT_EQ(p->get_xml(), c.XML) << StringToUtf8(c.Call) << " " << StringToUtf8(c.Source);
  }
  // loadxml never takes its text for a file name.
  TIntf<IDOMPersist> p = KvQueryIntf<IDOMPersist>(NewDoc());
  EXPECT_EQ(p->asyncLoadState(), lsUninitialized);
  // The name of an existing file raises, whereas the missing file name in the table above only
  // gives False.
  EXPECT_THROW(p->loadxml(LFile), EKvDomSyntax);
  EXPECT_TRUE(p->loadxml(u"<r/>"));
  EXPECT_EQ(p->asyncLoadState(), lsLoaded);
  // Nor does the raise cost the document anything.
  EXPECT_THROW(p->loadxml(LFile), EKvDomSyntax);
  EXPECT_EQ(p->get_xml(), u"<r />");
  // An element takes the text as its content.
  TIntf<IDOMDocument> d = NewDoc(u"<r><old/></r>");
  // Below an element several top-level nodes are fine. The former child is replaced, while the
  // element itself stays.
  EXPECT_TRUE(KvQueryIntf<IDOMPersist>(d->get_documentElement())->loadxml(u"<a/><b/>"));
  EXPECT_EQ(XmlOf(d.get()), u"<r><a /><b /></r>");
  // Removed last, because the raising calls above need the file to exist.
  std::remove(StringToUtf8(LFile).c_str());
}

TEST(DOMAdapters, StreamsAndSaving) {
  // A COM stream standing at its end is read from its start.
  TKvMemoryStream* LBytes = TKvMemoryStream::Create(16);
  // Nine bytes: 3 for the start tag, 2 for the one letter in UTF-8 and 4 for the end tag. The
  // write leaves the position at the end.
  LBytes->WriteBuffer("<r>\xc3\xa9</r>", 9);
  TIntf<IStream> LIn = WinCreateStreamAdapter(LBytes, true);
  TIntf<IDOMDocument> d = NewDoc();
  TIntf<IDOMPersist> p = KvQueryIntf<IDOMPersist>(d);
  EXPECT_TRUE(p->loadFromStream(LIn.get()));
  EXPECT_EQ(p->get_xml(), u"<r>\u00e9</r>");
  TIntf<IStream> LShort(New<TShortStream>());
  EXPECT_EQ(MessageOf<EKvDomException>([&] { NewDoc(); KvQueryIntf<IDOMPersist>(NewDoc())->loadFromStream(LShort.get()); }),
            u"Failed to get the contents of the stream.");

  // Out through a COM stream, a TStream, a file name and a stream in a Variant.
  TKvMemoryStream* LOutBytes = TKvMemoryStream::Create(16);
  TIntf<IStream> LOut = WinCreateStreamAdapter(LOutBytes, true);
  // Both calls write to the same stream, one behind the other, so the document is expected twice
  // in the bytes read back.
  p->saveToStream(LOut.get());
  p->save(Variant(static_cast<IInterface*>(LOut.get())));
  std::string LText(static_cast<size_t>(LOutBytes->Size()), '\0');
  // The position stands behind the written bytes and must go back before they are read.
  LOutBytes->SetPosition(0);
  LOutBytes->ReadBuffer(LText.data(), LOutBytes->Size());
  EXPECT_EQ(LText, "<r>\xc3\xa9</r><r>\xc3\xa9</r>");
  // The stream reports success with 0 bytes written, and saving must treat that as a failure.
  EXPECT_THROW(p->saveToStream(LShort.get()), EKvDomException);

  String LFile = TempFileName("save");
  p->save(Variant(LFile));
  std::ifstream LIn2(StringToUtf8(LFile));
  std::stringstream LRead;
  LRead << LIn2.rdbuf();
  EXPECT_EQ(LRead.str(), "<r>\xc3\xa9</r>");
  std::remove(StringToUtf8(LFile).c_str());
  // An empty Variant names no target and is refused instead of being ignored.
  EXPECT_THROW(p->save(Variant()), EArgumentException);

  // A TStream is read as UTF-8 and added below the node.
  TKvMemoryStream* LMore = TKvMemoryStream::Create(16);
  LMore->WriteBuffer("<s/>", 4);
  // Writing left the position at 4, so it is set back before the load.
  LMore->SetPosition(0);
  EXPECT_TRUE(KvQueryIntf<IDOMPersist>(d->get_documentElement())->loadFromStream(LMore));
  LMore->Free();
  EXPECT_EQ(XmlOf(d.get()), u"<r>\u00e9<s /></r>");
}

// A vendor without an implementation.
class TEmptyVendor : public TDOMVendor {
 public:
  KV_CLASS(TEmptyVendor, TDOMVendor, u"DOMAdapterTest")
  String Description() override { return u"Empty"; }
  // Without an implementation no document can be made, which KvCreateDOM must report with the
  // vendor's name.
  TIntf<IDOMImplementation> DOMImplementation() override { return nullptr; }
};

TEST(DOMConstruction, ByVendor) {
  EXPECT_THROW(KvCreateDOM(u"Nobody", u"", u"r"), EDOMVendorNotFound);
  TEmptyVendor LEmpty;
  RegisterDOMVendor(&LEmpty);
  EXPECT_EQ(MessageOf<EKvDomException>([] { KvCreateDOM(u"Empty", u"", u"r"); }),
            u"The DOM vendor \"Empty\" made no document.");
  // Must come before LEmpty goes out of scope, as the registration holds its address.
  UnRegisterDOMVendor(&LEmpty);
  TIntf<IDOMDocument> d = KvCreateDOM(u"Korvane", u"urn:x", u"p:doc");
  EXPECT_EQ(XmlOf(d.get()), u"<p:doc xmlns:p=\"urn:x\" />");

  // The same construction on both vendors gives the same formatted text;
  // the tiny vendor's documents come without document element and its
  // setAttributeNode answers nil.
  TTinyRegistration LTiny;
  // Two blanks per level and CR LF as line end. Inside c the text and the CDATA section stay on
  // the line of the start tag, while the comment starts a new line at the second level, four
  // blanks in.
  const String LExpected =
      u"<r a=\"1\">\r\n  <c>t&lt;<![CDATA[d<]]>\r\n    <!--m--></c>\r\n  <q:e xmlns:q=\"urn:q\" />\r\n</r>";
  for (const char16_t* LVendor : {u"Korvane", u"Tiny"}) {
    TIntf<IDOMDocument> LDoc = KvCreateDOM(LVendor, u"", u"r");
    TIntf<IDOMElement> r = LDoc->get_documentElement();
    ASSERT_TRUE(r);
    TIntf<IDOMAttr> a = KvAddAttribute(r.get(), u"a");
    // KvAddAttribute must hand back the attribute it added, even for the vendor whose
    // setAttributeNode answers nil.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->get_name(), u"a");
    a->set_value(u"1");
    TIntf<IDOMElement> c = KvAddElement(r.get(), u"c");
    EXPECT_EQ(KvAddText(c.get(), u"t<")->get_data(), u"t<");
    EXPECT_EQ(KvAddCDATA(c.get(), u"d<")->get_data(), u"d<");
    EXPECT_EQ(KvAddComment(c.get(), u"m")->get_data(), u"m");
    TIntf<IDOMElement> e = KvAddElement(r.get(), u"urn:q", u"q:e");
    if (String(LVendor) == u"Tiny") {
      // It writes no declarations of its own.
      TIntf<IDOMAttr> LDecl = LDoc->createAttribute(u"xmlns:q");
      LDecl->set_value(u"urn:q");
      // With the declaration added by hand, the tiny vendor's tree writes the same text as the
      // other, which gets xmlns:q by itself.
      e->setAttributeNode(LDecl.get());
    }
    EXPECT_EQ(KvFormatXML(LDoc.get()), LExpected) << StringToUtf8(LVendor);
  }
  // An attribute in a namespace is declared on the element it joins.
  TIntf<IDOMElement> r = d->get_documentElement();
  TIntf<IDOMAttr> b = KvAddAttribute(r.get(), u"urn:q", u"q:b");
  EXPECT_EQ(b->get_namespaceURI(), u"urn:q");
  EXPECT_EQ(XmlOf(d.get()), u"<p:doc xmlns:p=\"urn:x\" xmlns:q=\"urn:q\" q:b=\"\" />");
}

TEST(DOMConstruction, FormatAndForeignNodes) {
  // The text may come as a String or as an AnsiString; each has to give the same result.
  EXPECT_EQ(KvFormatXML(u"<r><e/></r>"), u"<r>\r\n  <e />\r\n</r>");
  EXPECT_EQ(KvFormatXML(AnsiString("<r><e/></r>")), u"<r>\r\n  <e />\r\n</r>");
  EXPECT_EQ(KvCreateDOM(u"<r><e/></r>")->GetRootNode()->ElementCount(), 1);

  TTinyRegistration LTiny;
  TIntf<IDOMDocument> LForeign = KvCreateDOM(u"Tiny", u"", u"f");
  TIntf<IDOMDocument> d = NewDoc(u"<r/>");
  TIntf<IDOMElement> r = d->get_documentElement();
  TIntf<IDOMElement> f = LForeign->get_documentElement();
  // A node of another vendor is refused in both directions, and importNode does not convert it
  // either. A nil node raises a different exception, EArgumentNilException.
  EXPECT_THROW(r->appendChild(f.get()), EIntfCastError);
  EXPECT_THROW(r->setAttributeNode(LForeign->createAttribute(u"a").get()), EIntfCastError);
  EXPECT_THROW(d->importNode(f.get(), true), EIntfCastError);
  EXPECT_THROW(f->appendChild(d->createElement(u"x").get()), EIntfCastError);
  EXPECT_THROW(r->setAttributeNode(nullptr), EArgumentNilException);
  EXPECT_THROW(r->appendChild(nullptr), EArgumentNilException);
  // The cast picks the overload for documents, since KvFormatXML also takes texts.
  EXPECT_THROW(KvFormatXML(static_cast<IDOMDocument*>(nullptr)), EArgumentNilException);
  EXPECT_THROW(KvAddElement(nullptr, u"x"), EArgumentNilException);
  // None of the refused calls may have left anything behind in r.
  EXPECT_EQ(XmlOf(r.get()), u"<r />");
}

}  // namespace
