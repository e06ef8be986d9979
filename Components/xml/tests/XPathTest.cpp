// Path selection and predicates.
#include <gtest/gtest.h>

#include "DOMTestTools.h"
#include "uKvXPath.h"

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// An element is named by its id attribute, an attribute by "@" and its
// name, a text by "#" and its value.
std::string Label(TKvDOMNode* ANode) {
  // The static_cast below is valid because NodeType has already answered ntElement; no other node
  // type reaches it.
  switch (ANode->NodeType()) {
    case ntElement: {
      auto* e = static_cast<TKvDOMElement*>(ANode);
      // The lookup by id is case-sensitive, so only an attribute spelled exactly "id" gives the
      // label. An element without one is shown by its name, which is how the document element of
      // cDocument comes out as "root".
      TKvDOMAttribute* LId = e->FindAttribute(u"id", TKvDOMSelectOptions{soCaseSensitive});
      return StringToUtf8(LId ? LId->GetNodeValue() : e->QualifiedName());
    }
    case ntAttribute: return "@" + StringToUtf8(ANode->QualifiedName());
    case ntText:
    // CDATA shares the text label, so "t/TEXT()" reads "#hello,#raw" although the two nodes differ
    // in type.
    case ntCDATA: return "#" + StringToUtf8(ANode->GetNodeValue());
    case ntDocument: return "doc";
    // Whatever has no case of its own, such as a comment or a processing instruction, is marked
    // with "?" and its name: "?#comment", "?pi".
    default: return "?" + StringToUtf8(ANode->QualifiedName());
  }
}

// Keeps the order of the list, because most tests here check order as well as content. An empty
// list gives an empty string, so "" as an expected value means that nothing was selected.
std::string Labels(TKvDOMNodeListBase* AList) {
  std::string r;
  for (TKvDOMNode* n : *AList) r += (r.empty() ? "" : ",") + Label(n);
  return r;
}

// The caller owns the list that CreateNodeList returns, so the labels are copied into a string
// before Free. When the selection raises, no list has been assigned and the exception passes on to
// the test.
std::string Select(TKvDOMNode* ANode, const String& APath, TKvDOMSelectOptions AOptions = TKvDOMSelectOptions()) {
  TKvDOMNodeList* LList = ANode->CreateNodeList(APath, AOptions);
  std::string r = Labels(LList);
  LList->Free();
  return r;
}

// The message of what the call raises, with its class name in front.
template <class F>
std::string Raised(F AFunc) {
  // Catching by reference to the base class keeps the real class, so ClassName gives
  // "EKvDomSyntax" and not "Exception" for a syntax error. An exception outside that hierarchy is
  // not caught here and fails the test in GoogleTest.
  try {
    AFunc();
  } catch (const Exception& e) {
    return StringToUtf8(e.ClassName() + u": " + e.Message());
  }
  // No expected message equals this text, so a call that wrongly succeeds shows up as a plain
  // mismatch.
  return "nothing raised";
}

// Each child serves several cases. p:a and q:x share a local name with a and x but not a qualified
// one, x3 is nested in x1, attributes k and q hold the characters "|" and "]" that also have a
// meaning in paths, d declares a namespace, and t mixes text, CDATA and a comment. Adding or
// moving a child changes the expected lists of many cases.
constexpr char16_t cDocument[] =
    u"<root xmlns:p=\"urn:p\">"
    u"<a id=\"a1\" n=\"10\" m=\"9\"><b id=\"b1\"/><b id=\"b2\"><c id=\"c1\"/></b></a>"
    u"<a id=\"a2\" k=\"x|y\" q=\"a]b\"><b id=\"b3\"/></a>"
    u"<p:a id=\"pa\"/>"
    u"<q:x xmlns:q=\"urn:q\" id=\"qx\"/>"
    u"<x id=\"x1\"><x id=\"x3\"/></x><y id=\"y\"/><x id=\"x2\"/>"
    u"<d xmlns:z=\"urn:z\" z:k=\"1\" id=\"d\"/>"
    u"<t id=\"t\">hello<![CDATA[raw]]><!--c--></t>"
    u"</root>";

// The members are initialised in the order they are declared and each uses the one before it, so
// Doc must stay first and A1 last. GoogleTest builds a new fixture for each test, so elements that
// one test creates are not seen by the next. Root and A1 point into the tree that Doc owns.
struct TXPathFixture : ::testing::Test {
  TOwned<TKvDOMDocument> Doc{TKvDOMDocument::CreateFromXML(cDocument)};
  TKvDOMElement* Root = Doc->DocumentElement();
  TKvDOMElement* A1 = Root->Elements()->GetElement(0);
};

// One row of a selection table: the path, the options it is run with and the labels expected in
// order.
struct TPathCase {
  const char16_t* Path;
  TKvDOMSelectOptions Options;
  const char* Expected;
};

TEST_F(TXPathFixture, PathsFromTheDocumentElement) {
  // Q compares names with their prefix and L without it. CS asks for case-sensitive matching,
  // where the other two also let "A" find a.
  const TKvDOMSelectOptions Q{soQualifiedName}, L{soLocalName}, CS{soCaseSensitive};
  // An index counts from 0 but position() from 1, so a[0] and a[position()=1] both give a1, and
  // a[2] lies past the end and gives nothing. The members of a union answer in the order they are
  // written, not in document order: y|a|y gives y,a1,a2. An index behind a step counts within each
  // parent, one behind a group over the whole result, so (a/b)[0] is b1 alone.
  const TPathCase cCases[] = {
      {u"a[0]", Q, "a1"},
      {u"a[1]", Q, "a2"},
      {u"a[2]", Q, ""},
      {u"a[position()=1]", Q, "a1"},
      {u"a[last()]", Q, "a2"},
      {u"a|y", Q, "a1,a2,y"},
      {u"y|a|y", Q, "y,a1,a2"},
      {u"x//.", Q, "x1,x3,x2"},
      {u"./.", Q, ""},
      {u".", Q, "root"},
      {u"a//", Q, "b1,b2,c1,b3"},
      {u"a/b/..", Q, "a1,a2"},
      {u"(a/b)[0]", Q, "b1"},
      {u"(a/b)", Q, "b1,b2,b3"},
      {u"a/b[1]", Q, "b2"},
      {u"p:*", Q, "pa"},
      {u"*:x", Q, "qx,x1,x2"},
      {u"x", Q, "x1,x2"},
      {u"x", L, "qx,x1,x2"},
      {u"a", L, "a1,a2,pa"},
      // By local name a step's prefix is not matched: any prefix or none.
      {u"p:a", L, "a1,a2,pa"},
      {u"q:x", L, "qx,x1,x2"},
      {u"z:a/p:b", L, "b1,b2,b3"},
      {u"*", Q, "a1,a2,pa,qx,x1,y,x2,d,t"},
      {u"d/@*", Q, "@z:k,@id"},
      {u"d/@*", L, "@xmlns:z,@z:k,@id"},
      {u"d/@z:k", Q, "@z:k"},
      {u"d/@k", L, "@z:k"},
      {u"t/TEXT()", Q, "#hello,#raw"},
      {u"t/node()", Q, "#hello,#raw,?#comment"},
      {u"t/comment()", Q, ""},
      {u"/", Q, "root"},
      {u"//x", Q, "x1,x2,x3"},
      {u"//x|/root/y", Q, "x1,x2,x3,y"},
      {u"/root/a[1]/b", Q, "b3"},
      {u"A", Q, "a1,a2"},
      {u"A", CS, ""},
      {u"a[@id=\"A1\"]", Q, "a1"},
      {u"a[@id=\"A1\"]", CS, ""},
      // A literal holding "|" or "]" selects what it says.
      {u"a[@k=\"x|y\"]", Q, "a2"},
      {u"a[@q=\"a]b\"]", Q, "a2"},
      {u"a[@q=\"a]b\"]/b|y", Q, "b3,y"},
      {u"a[b[c]]/b", Q, "b1,b2"},
      {u"a[b/c]", Q, "a1"},
  };
  // For the orders in the table: "//x" takes matching children of the start node before it goes
  // deeper and gives x1,x2,x3, while "x//." finishes each x with its descendants and gives
  // x1,x3,x2. "d/@*" leaves out the declaration xmlns:z by qualified name and includes it by local
  // name.
  for (const TPathCase& c : cCases)
    EXPECT_EQ(Select(Root, c.Path, c.Options), c.Expected) << StringToUtf8(c.Path);
}

TEST_F(TXPathFixture, PathsFromOtherNodes) {
  // The document has no parent, so the step selects nothing and does not raise.
  EXPECT_EQ(Select(Doc.get(), u".."), "");
  // Node selection on the document starts above the document element, so the path has to name root
  // first.
  EXPECT_EQ(Select(Doc.get(), u"root/a[0]"), "a1");
  EXPECT_EQ(Select(Doc.get(), u"*"), "root");
  EXPECT_EQ(Select(Doc.get(), u"@*"), "");
  // The document answers "@*" with the attributes of its root element. The only one there is a
  // declaration, which is listed by local name but not by the default options in the line before.
  EXPECT_EQ(Select(Doc.get(), u"@*", {soLocalName}), "@xmlns:p");
  // A lone "/" gives the node the selection starts from, here a1 and not root. Only with a step
  // behind it, as in "/root/y", does the path begin at the top.
  EXPECT_EQ(Select(A1, u"/"), "a1");
  EXPECT_EQ(Select(A1, u"../.."), "doc");
  EXPECT_EQ(Select(A1, u"/root/y"), "y");
  // Trace: b[1] is b2, its c is c1, the first ".." returns to b2, the second to a1, and @n is the
  // attribute of a1.
  EXPECT_EQ(Select(A1, u"b[1]/c/../../@n"), "@n");
  // A tree without document: members from the top select nothing.
  TOwned<TKvDOMElement> LLoose(NewElement(u"e"));
  LLoose->AddElement(u"f");
  // Only the relative member f answers. The element has no id, so its label is its name.
  EXPECT_EQ(Select(LLoose.get(), u"/e|f|//f"), "f");

  // The first member with a hit decides: zz finds nothing, so a supplies a1. In the next line y is
  // written before a and wins, although a1 comes earlier in the document.
  EXPECT_EQ(Label(Root->SelectSingleNode(u"zz|a|y", TKvDOMSelectOptions())), "a1");
  EXPECT_EQ(Label(Root->SelectSingleNode(u"zz|y|a", TKvDOMSelectOptions())), "y");
  // Without soRaise a miss is a null pointer. It is compared directly because Label would
  // dereference it.
  EXPECT_EQ(Root->SelectSingleNode(u"zz", TKvDOMSelectOptions()), nullptr);
}

// A descendant name search passes over elements that hold only text and
// attributes, but not over one with an instruction of that name.
TEST(XPathDescendants, NameStepsFindInstructionsAndCharacterData) {
  TOwned<TKvDOMDocument> LDoc{TKvDOMDocument::CreateFromXML(
      u"<r><a k=\"1\">one<?pi x?></a><b k=\"2\"><pi id=\"e\"/></b><c>two</c><pi id=\"f\">three</pi></r>")};
  TKvDOMElement* LRoot = LDoc->DocumentElement();
  // The children of r are searched first, which puts f in front. Then the search goes down into a,
  // where it meets the instruction, and into b, where it meets e.
  EXPECT_EQ(Select(LRoot, u"//pi", {soCaseSensitive}), "f,?pi,e");
  // The node name "#text" used as a step finds the same nodes as the text() test two lines below.
  EXPECT_EQ(Select(LRoot, u"//#text", {soCaseSensitive}), "#one,#two,#three");
  EXPECT_EQ(Select(LRoot, u"//@k", {soCaseSensitive}), "@k,@k");
  EXPECT_EQ(Select(LRoot, u"//text()", {soCaseSensitive}), "#one,#two,#three");
}

// Steps below several parents: each parent's nodes in turn, positions
// counted per parent, repeated nodes once.
TEST_F(TXPathFixture, StepsBelowSeveralParentsKeepTheirOrder) {
  // "a/b[0]" takes the first b of a1 and the first b of a2, hence b1,b3. In "a/b/.." both b1 and
  // b2 lead to a1, which is listed once. "a/b/../@id" shows the same label twice because it is the
  // id attribute of two different elements.
  const TPathCase cases[] = {
      {u"a/b", {}, "b1,b2,b3"},
      {u"a/b[0]", {}, "b1,b3"},
      {u"a/b[1]/c", {}, "c1"},
      {u"a/b/..", {}, "a1,a2"},
      {u"a/b/../@id", {}, "@id,@id"},
      {u"a/b/./c", {}, "c1"},
      {u"a/b/(c)", {}, "c1"},
      {u"a/b//c", {}, "c1"},
      {u"*/b[@id!=\"b2\"]/..", {}, "a1,a2"},
      {u"x/x|a/b", {}, "x3,b1,b2,b3"},
  };
  for (const auto& c : cases) {
    // The trace adds the path to a failure message, since the expected list alone does not tell
    // which row failed.
    SCOPED_TRACE(StringToUtf8(c.Path));
    EXPECT_EQ(Select(Root, c.Path, c.Options), c.Expected);
  }
}

// Walks that can reach a node twice (nested descendant searches, parents,
// the document's answer for its root's attributes, overlapping members)
// still give each node once, where it was first found.
TEST(XPathSelection, EachNodeOnceInTheOrderFound) {
  // Builds forty i elements with one j each. The ids carry the zero-based number, so i[5] is the
  // element labelled i5.
  String LXml = u"<r id=\"r\">";
  for (int i = 0; i < 40; ++i) LXml += u"<i id=\"i" + IntToStr(i) + u"\"><j id=\"j" + IntToStr(i) + u"\"/></i>";
  LXml += u"</r>";
  TOwned<TKvDOMDocument> LDoc{TKvDOMDocument::CreateFromXML(LXml)};
  TKvDOMElement* LRoot = LDoc->DocumentElement();
  // The range is half open: LIds(0, 3, "i") gives "i0,i1,i2". This lets a case leave out one node
  // by joining two ranges, such as 0 to 5 and 6 to 40 around i5.
  auto LIds = [](int AFrom, int ATo, const char* AName) {
    std::string r;
    for (int i = AFrom; i < ATo; ++i) r += (r.empty() ? "" : ",") + std::string(AName) + std::to_string(i);
    return r;
  };
  const TKvDOMSelectOptions CS{soCaseSensitive};
  // A node keeps the place of its first find. "i[5]|i" starts with i5, and the second member then
  // adds i0 to i4 and i6 to i39 but not i5 again. In "i|i[3]|." the middle member adds nothing and
  // the root follows as r.
  const struct {
    const char16_t* Path;
    std::string Expected;
  } cases[] = {
      {u"//*//j[@id=\"j3\"]", "j3"},
      {u"i/j/..|i[2]", LIds(0, 40, "i")},
      {u"i[5]|i", "i5," + LIds(0, 5, "i") + "," + LIds(6, 40, "i")},
      {u"i[39]|//i|i/j/..", "i39," + LIds(0, 39, "i")},
      {u"i|i[3]|.", LIds(0, 40, "i") + ",r"},
      {u"i/j|//j", LIds(0, 40, "j")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Path));
    EXPECT_EQ(Select(LRoot, c.Path, CS), c.Expected);
  }
  // The document answers for its root's attributes; the root comes again
  // in the walk below it.
  TOwned<TKvDOMNodeList> LIdAttributes{LRoot->CreateNodeList(u"//@id", CS)};
  // One id on r, forty on the i elements and forty on the j elements make 81. Counting the root's
  // attribute twice would give 82.
  EXPECT_EQ(LIdAttributes->Count(), 81);
  // Nodes the list held before the selection are not added again.
  TOwned<TKvDOMNodeList> LList{New<TKvDOMNodeList>()};
  // The list starts with i1 already in it. The selection below finds i0, i1 and i2 and appends the
  // two that are new, so i1 stays in front.
  LList->Add(LRoot->Elements()->GetElement(1), rdpLast);
  LRoot->_SelectNodes(LList.get(), u"i[0]|i[1]|i[2]", false, false, false, TKvXPathCollationCodepoint::StaticClass());
  EXPECT_EQ(Labels(LList.get()), "i1,i0,i2");
}

TEST_F(TXPathFixture, ErrorsCarryTheirMessages) {
  const TKvDOMSelectOptions none;
  // Single chooses the entry point, SelectSingleNode or CreateNodeList, because the two word their
  // errors differently. Expected is the class name and the whole message, compared exactly.
  struct TErrorCase {
    const char16_t* Path;
    TKvDOMSelectOptions Options;
    bool Single;
    const char* Expected;
  } cCases[] = {
      {u"a", {soCaseSensitive, soCaseInsensitive}, false, "Exception: It is not possible to specify both soCaseSensitive and soCaseInsensitive!"},
      {u"a", {soRaise, soCreate}, true, "Exception: It is not possible to specify both soRaise and soCreate!"},
      {u"///a", none, false, "EKvDomSyntax: The specified nodePath started with an unexpected token (/)!"},
      {u"a/", none, false, "EKvDomSyntax: The XPath expression does not return a DOM Node!"},
      {u"(a/b)/c", none, false, "EKvDomSyntax: The XPath expression is not valid!"},
      {u"a/[0]", none, false, "EKvDomSyntax: The XPath expression is not valid!"},
      {u"..x", none, false,
       "EKvDomSyntax: The XPath expression contains an error at \"..x\"!\r\na \"/\" or \"[\" was expected after the \"..\"."},
      {u".x[0]", none, false,
       "EKvDomSyntax: The XPath expression contains an error at \".x\"!\r\na \"/\" or \"[\" was expected after the \"..\"."},
      {u"a//..", none, false,
       "EKvDomSyntax: The XPath expression contains an error at \"..\"!\r\nThe \"//\" cannot be used in combination with \"..\"."},
      {u"*x", none, false,
       "EKvDomSyntax: The XPath expression contains an error at \"*x\"!\r\na \"/\" or \"[\" was expected after the \"*\"."},
      {u"//zz", {soCreate}, false, "Exception: The soCreate option cannot be used in combination with the \"//\" search option!"},
      {u"zz", {soRaise}, false, "EKvDomNotFound: There are no nodes for the given path \"zz!."},
      {u"zz", {soRaise}, true, "EKvDomNotFound: There is no node for the given path \"zz\"!"},
      {u"a[2]", {soCreate}, false, "EKvDomNotFound: The given path \"a[2]\" was too complex to use the soCreate option!"},
      {u"@new", {soCreate}, false, "EKvDomSyntax: The XPath expression is not valid!"},
      {u"zz/*", {soCreate}, false, "EKvDomSyntax: The XPath expression is not valid!"},
  };
  for (const TErrorCase& c : cCases) {
    // The list form frees its result so that a row that fails to raise does not leak a list.
    // SelectSingleNode returns a node that belongs to the tree, so there is nothing to free.
    std::string r = c.Single ? Raised([&] { Root->SelectSingleNode(c.Path, c.Options); })
                             : Raised([&] { Root->CreateNodeList(c.Path, c.Options)->Free(); });
    EXPECT_EQ(r, c.Expected) << StringToUtf8(c.Path);
  }
}

TEST(XPathCreate, CreatesMissingElementsOfPlainSteps) {
  TDocFixture f;
  // The root has no a yet, so index 0 names the next element that would be added and soCreate can
  // make it.
  TKvDOMElement* LNew = static_cast<TKvDOMElement*>(f.Root->SelectSingleNode(u"a[0]", {soCreate}));
  ASSERT_NE(LNew, nullptr);
  EXPECT_EQ(LNew->ParentNode(), f.Root);
  EXPECT_EQ(f.Root->SelectSingleNode(u"a[0]", {soCreate}), LNew);  // found, not made again
  // With one a present, index 1 is past the end and is refused instead of filled. The count in the
  // next line shows that the failed call left no element behind.
  EXPECT_THROW(f.Root->CreateNodeList(u"a[1]", {soCreate}), EKvDomNotFound);
  EXPECT_EQ(f.Root->ElementCount(), 1);

  // With two a elements, neither having a b, the path below creates one b under each. The parents
  // checked afterwards show that the second b did not land in the first a.
  f.Root->AddElement(u"a");
  TKvDOMNodeList* LList = f.Root->CreateNodeList(u"a/b", {soCreate});
  ASSERT_EQ(LList->Count(), 2);
  EXPECT_EQ(LList->GetItem(0)->ParentNode(), f.Root->Elements()->GetElement(0));
  EXPECT_EQ(LList->GetItem(1)->ParentNode(), f.Root->Elements()->GetElement(1));
  LList->Free();
  // A prefixed name is created with its prefix.
  EXPECT_EQ(f.Root->SelectSingleElement(u"p:c/d", {soCreate, soQualifiedName})->ParentElement()->QualifiedName(),
            u"p:c");
  // A document never creates.
  EXPECT_THROW(f.Doc->SelectSingleNode(u"other", {soCreate}), EKvDomNotFound);
}

// An answer that prints its namespaces as the default or under prefixes of
// its own is found by local name however a caller's path prefixes its steps;
// a step that creates keeps the caller's prefix.
TEST(XPathLocalName, PrefixedStepsFindElementsOfAnyPrefixOrNone) {
  // The response mixes three spellings for elements of one namespace: the default, the prefix m
  // and the prefix x. A path that names only one prefix can therefore match all of them only by
  // local name.
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(
      u"<soap:Envelope xmlns:soap=\"urn:soap\"><soap:Body>"
      u"<SendItemResponse xmlns:m=\"urn:m\" xmlns=\"urn:m\"><m:ResponseMessages>"
      u"<x:SendItemResponseMessage xmlns:x=\"urn:m\" ResponseClass=\"Success\"><ResponseCode>NoError</ResponseCode>"
      u"</x:SendItemResponseMessage></m:ResponseMessages></SendItemResponse></soap:Body></soap:Envelope>"));
  // soRaise turns a miss into an exception, so a selection with L that is followed directly by ->
  // does not continue with a null pointer.
  const TKvDOMSelectOptions L{soRaise, soCaseInsensitive, soLocalName};
  TKvDOMElement* LMessage =
      LDoc->SelectSingleElement(u"/Envelope/Body/m:SendItemResponse/ResponseMessages/m:SendItemResponseMessage", L);
  ASSERT_NE(LMessage, nullptr);
  EXPECT_EQ(LMessage->QualifiedName(), u"x:SendItemResponseMessage");
  // The prefix t is not declared anywhere in this document. The step still finds soap:Body because
  // only "Body" is compared.
  EXPECT_EQ(LDoc->SelectSingleElement(u"/soap:Envelope/t:Body//m:ResponseCode", L)->GetText(), u"NoError");
  // By qualified name the prefix still counts.
  EXPECT_EQ(LDoc->SelectSingleElement(u"/soap:Envelope/soap:Body/m:SendItemResponse", {soQualifiedName}), nullptr);
  // A child looked up by name: the prefix of a local-name lookup is passed over.
  TKvDOMElement* LResponse = LMessage->ParentElement()->ParentElement();
  // Two levels above the message is SendItemResponse. Its child is written m:ResponseMessages, yet
  // the lookup under t: returns it.
  EXPECT_EQ(LResponse->ElementByName(u"t:ResponseMessages", {soRaise, soLocalName}), LMessage->ParentElement());
  EXPECT_EQ(LMessage->FindElement(u"m:ResponseCode", {soCaseSensitive, soLocalName})->GetText(), u"NoError");
  // The element is written without a prefix, so it does not match here although m stands for the
  // same namespace. The printed name counts, not the namespace behind it.
  EXPECT_EQ(LMessage->FindElement(u"m:ResponseCode", {soCaseSensitive, soQualifiedName}), nullptr);
  // Created under the prefix the caller gave.
  TKvDOMElement* LMade = LMessage->SelectSingleElement(u"m:Items/t:Message", {soCreate, soLocalName});
  EXPECT_EQ(LMade->QualifiedName(), u"t:Message");
  EXPECT_EQ(LMade->ParentElement()->QualifiedName(), u"m:Items");
  // The prefixes differ from those used for creating, but the local names match. The call finds
  // the existing pair and adds no second Items.
  EXPECT_EQ(LMessage->SelectSingleElement(u"x:Items/Message", {soCreate, soLocalName}), LMade);
}

TEST_F(TXPathFixture, ElementListsAndDocumentEntryPoints) {
  // The second member of the union matches two attributes, which an element list leaves out
  // without an error.
  TKvDOMElementList* LList = Root->CreateElementList(u"a/b|a/@id", TKvDOMSelectOptions());
  EXPECT_EQ(Labels(LList), "b1,b2,b3");  // elements only
  LList->Free();
  EXPECT_EQ(Raised([&] { Root->CreateElementList(u"zz", {soRaise}); }),
            "EKvDomNotFound: There are no nodes for the given path \"zz\"!");
  // Index 1 of the b elements in a1 is b2, which holds c1. The other a has a single b and
  // contributes nothing.
  EXPECT_EQ(Label(Root->SelectSingleElement(u"a/b[1]/c", TKvDOMSelectOptions())), "c1");
  // For a single element an attribute as the result raises a cast error. It is not treated as "not
  // found", which would return null with these options.
  EXPECT_THROW(Root->SelectSingleElement(u"a/@id", TKvDOMSelectOptions()), EInvalidCast);
  // Element selection on the document starts at the document element, so x[1] is the second x
  // below root. Node selection on the document needs the path to begin with root instead.
  EXPECT_EQ(Label(Doc->SelectSingleElement(u"x[1]", TKvDOMSelectOptions())), "x2");
  LList = Doc->CreateElementList(u"x", TKvDOMSelectOptions());
  EXPECT_EQ(Labels(LList), "x1,x2");
  LList->Free();
  // The element list's index: a name with "/" is a path.
  EXPECT_EQ(Label(Root->Elements()->GetItem(Variant(u"a/b"))), "b1");
  // coCreate makes both missing steps and returns the last one, so LMade is leaf and its parent is
  // new.
  TKvDOMElement* LMade = Root->Elements()->GetItemEx(Variant(u"new/leaf"), coCreate);
  EXPECT_EQ(LMade->ParentElement()->LocalName(), u"new");

  // A document without a root element. An empty path, soRaise and soCreate each raise here with
  // their own message, while plain options give null or an empty list.
  TOwned<TKvDOMDocument> LEmpty(New<TKvDOMDocument>());
  EXPECT_EQ(Raised([&] { LEmpty->SelectSingleElement(u"", TKvDOMSelectOptions()); }),
            "EKvDomNotFound: The specified nodePath is empty!");
  EXPECT_EQ(Raised([&] { LEmpty->SelectSingleElement(u"a", {soRaise}); }),
            "EKvDomNotFound: There is no node for the given path \"a\".");
  EXPECT_EQ(Raised([&] { LEmpty->CreateElementList(u"a", {soCreate}); }),
            "EKvDomNotFound: It is not possible to use XPath statements on documents without rootnode!");
  EXPECT_EQ(LEmpty->SelectSingleElement(u"a", TKvDOMSelectOptions()), nullptr);
  // Even an empty result is a list that the caller has to free.
  LList = LEmpty->CreateElementList(u"a", TKvDOMSelectOptions());
  EXPECT_EQ(LList->Count(), 0);
  LList->Free();
}

// ---------------------------------------------------------------------------
// Predicates

constexpr char16_t cItems[] =
    u"<r>"
    u"<e id=\"e1\" a=\"1\" n=\"10\" m=\"9\"/>"
    u"<e id=\"e2\" a=\"1\" b=\"0\" c=\"0\"><item v=\"1\"/><item v=\"3\"/></e>"
    u"<e id=\"e3\" a=\"1\" c=\"3\"><note/></e>"
    u"<e id=\"e4\" b=\"2\" n=\"4\"><item v=\"2\">3</item></e>"
    u"<e id=\"e5\" a=\"2\" b=\"2\" c=\"3\"/>"
    u"</r>";

TEST(XPathPredicate, CasesSelectWhatTheySay) {
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(cItems));
  TKvDOMElement* r = LDoc->DocumentElement();
  // A comparison with a missing attribute is unknown, and not() of unknown stays unknown. So
  // e[not(@a=1)] gives only e5: e1 to e3 have a=1, e5 has a=2, and e4 has no a. For precedence,
  // e[@a=1 or @b=2 and @c=3] gives e1,e2,e3,e5; binding "or" first would give e3,e5. In e[@n>@m]
  // the values "10" and "9" compare as texts, so "10" is the smaller one.
  const struct {
    const char16_t* Path;
    const char* Expected;
  } cCases[] = {
      {u"e[@a=1 and position()<3]", "e1,e2"},
      {u"e[0]", "e1"},
      {u"e[1]", "e2"},
      {u"e[@a]", "e1,e2,e3,e5"},
      {u"e[not(@a)]", "e4"},
      {u"e[not @a]", "e4"},
      {u"e[nOT @a]", "e4"},
      {u"e[@n>5]", "e1"},
      {u"e[@n>@m]", ""},  // two texts compare as texts
      {u"e[@n<@m]", "e1"},
      {u"e[item/@v=3]", "e2"},  // existential over several nodes
      {u"e[item/@v!=3]", "e2,e4"},
      {u"e[@n &lt; 5]", "e4"},
      {u"e[@n &gt;= 10]", "e1"},
      {u"e[@n&lt;5]", ""},  // without spaces a name
      {u"e[@n <> 4]", "e1"},
      {u"e[@id='e1']", ""},  // a single-quoted text is a path
      {u"e[@id=\"e1\"]", "e1"},
      // Missing values: unknown, not false.
      {u"e[@a=1 or @b=2]", "e1,e2,e3,e4,e5"},
      {u"e[@b=2 or @a=1]", "e1,e2,e3,e4,e5"},
      {u"e[(@a=1) or @b=2]", "e1,e2,e3,e4,e5"},
      {u"e[@a=1]", "e1,e2,e3"},
      {u"e[not(@a=1)]", "e5"},
      {u"e[not(@b=2) and @a]", "e2"},
      // "and" binds tighter than "or".
      {u"e[@a=1 or @b=2 and @c=3]", "e1,e2,e3,e5"},
      {u"e[@a=2 and @b=2 or @c=3]", "e3,e5"},
      {u"e[@a=1 and (@b=2 or @c=3)]", "e3"},
      {u"e[note]", "e3"},
      {u"e[not(note)]", "e1,e2,e4,e5"},
      {u"e[@a>-1]", "e1,e2,e3,e5"},
      {u"e[@c>-3.5 and @c<3.5]", "e2,e3,e5"},
      {u"e[@a=1][1]", "e2"},  // positions count in the current list
      {u"e[item][@b]", "e2,e4"},
      {u"e[@id=\"e4\" or @id=\"e2\"]/item[1]", "3"},
  };
  for (const auto& c : cCases) {
    TKvDOMNodeList* LList = r->CreateNodeList(c.Path, TKvDOMSelectOptions());
    std::string s;
    for (TKvDOMNode* n : *LList) {
      auto* e = static_cast<TKvDOMElement*>(n);
      TKvDOMAttribute* a = e->FindAttribute(u"id", TKvDOMSelectOptions{soCaseSensitive});
      // The item elements have no id and are shown by v, which is why the last case expects 3.
      // Each selected element needs one of the two attributes, because a is used unchecked in the
      // next line.
      if (!a) a = e->FindAttribute(u"v", TKvDOMSelectOptions{soCaseSensitive});
      s += (s.empty() ? "" : ",") + StringToUtf8(a->GetNodeValue());
    }
    LList->Free();
    EXPECT_EQ(s, c.Expected) << StringToUtf8(c.Path);
  }
}

// An attribute against a literal, either way round: the decoded value,
// numbers read from padded text, texts ordered by the collation, several
// matching attributes existentially, declarations unknown.
TEST(XPathPredicate, AttributesAgainstLiterals) {
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(
      u"<r xmlns:p=\"urn:p\">"
      u"<e id=\"e1\" v=\"a&amp;b\" n=\" 7 \" t=\"b\"/>"
      u"<e id=\"e2\" v=\"x\" n=\"12\" t=\"a\" p:n=\"1\"/>"
      u"<e id=\"e3\" xmlns:k=\"urn:k\" n=\"-2.5\" t=\"c\" T=\"z\"/>"
      u"</r>"));
  TKvDOMElement* r = LDoc->DocumentElement();
  const TKvDOMSelectOptions CS{soCaseSensitive, soQualifiedName}, CI{soCaseInsensitive, soQualifiedName},
      L{soCaseSensitive, soLocalName};
  // The text " 7 " is read as the number 7, so e[@n<7.5] includes e1. A name that matches several
  // attributes holds if one of them does: by local name @n=1 is true for e2 through p:n, although
  // its n is 12. Entities in a path literal are not decoded, so "a&amp;b" does not equal the
  // parsed value a&b.
  const TPathCase cases[] = {
      {u"e[@v=\"a&b\"]", CS, "e1,"},
      {u"e[@v=\"a&amp;b\"]", CS, ""},
      {u"e[\"a&b\"!=@v]", CS, "e2,"},
      {u"e[@n=7]", CS, "e1,"},
      {u"e[-2.5=@n]", CS, "e3,"},
      {u"e[-2<@n]", CS, "e1,e2,"},
      {u"e[@n<5]", CS, "e3,"},
      {u"e[@n>=-2.5]", CS, "e1,e2,e3,"},
      {u"e[@n<7.5]", CS, "e1,e3,"},
      {u"e[-3>@n]", CS, ""},
      {u"e[@v=1]", CS, ""},
      {u"e[@v!=1]", CS, "e1,e2,"},  // no number: only != holds
      {u"e[\"b\"<@t]", CS, "e3,"},
      {u"e[@t<\"b\"]", CS, "e2,"},
      {u"e[@t=\"B\"]", CS, ""},
      {u"e[@t=\"B\"]", CI, "e1,"},
      {u"e[@t=\"Z\"]", CI, "e3,"},  // t and T both match
      {u"e[@n=1]", L, "e2,"},       // n and p:n both match
      {u"e[@n=1]", CS, ""},
      {u"e[@k=\"urn:k\"]", L, ""},  // a declaration has no value
      {u"e[not(@k=\"urn:k\")]", L, ""},
      {u"e[@missing=1 or @n=12]", CS, "e2,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Path));
    TKvDOMNodeList* LList = r->CreateNodeList(c.Path, c.Options);
    std::string s;
    // The comma follows each label, so the expected texts end with one too, as in "e1,e2,".
    for (TKvDOMNode* n : *LList) s += Label(n) + ",";
    LList->Free();
    EXPECT_EQ(s, c.Expected);
  }
}

TEST(XPathPredicate, ElementValuesCompareExistentially) {
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(u"<r><e><item>1</item><item>3</item></e></r>"));
  TKvDOMElement* r = LDoc->DocumentElement();
  // One item equal to 3 is enough, although the other one is 1. With 4 no item matches and e is
  // dropped.
  EXPECT_EQ(Select(r, u"e[item=3]"), "e");
  EXPECT_EQ(Select(r, u"e[item=4]"), "");
}

TEST(XPathPredicate, ParseErrors) {
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(cItems));
  TKvDOMElement* r = LDoc->DocumentElement();
  // Wraps @a in 1001 pairs of parentheses, which goes beyond the limit of 1000 named in the
  // expected message.
  std::u16string LDeep = u"e[" + std::u16string(1001, u'(') + u"@a" + std::u16string(1001, u')') + u"]";
  // Path is a String here and not a character pointer, because the last row is built at run time.
  // Keywords are read strictly in some places: "AND" is no operator, and "Not(" is taken for a
  // function, although "nOT @a" without parentheses works in the cases above.
  const struct {
    String Path;
    const char* Expected;
  } cCases[] = {
      {u"e[@a=>1]", "EKvDomSyntax: The filter \"[@a=>1]\" contains an invalid compare operator (=>)!"},
      {u"e[@a &1]", "EKvDomSyntax: The filter \"[@a &1]\" contains an invalid compare operator ()!"},
      {u"e[@a=1 AND @b=2]", "Exception: \"[@a=1 AND @b=2]\" is an invalid filter expression!"},
      {u"e[@a=1.2.3]", "EKvDomSyntax: Either a number or a string was expected!"},
      {u"e[()]", "Exception: \"[()]\" is an invalid filter expression!"},
      {u"e[not()]", "Exception: \"[not()]\" is an invalid filter expression!"},
      {u"e[@a=1 and ]", "Exception: \"[@a=1 and ]\" is an invalid filter expression!"},
      {u"e[@a=1 or]", "Exception: \"[@a=1 or]\" is an invalid filter expression!"},
      {u"e[1.5]", "Exception: \"[1.5]\" is an invalid filter expression!"},
      {u"e[@a) and @b]", "Exception: \"[@a) and @b]\" is an invalid filter expression!"},
      {u"e[@a=]", "EKvDomSyntax: The specified XPath statement is not valid!"},
      {u"e[Not(@a)]", "EKvDomSyntax: The filter contains an unsupported function (Not)!"},
      {LDeep, "EKvDomSyntax: The XPath expression exceeds the maximum nesting depth of 1000!"},
  };
  for (const auto& c : cCases)
    EXPECT_EQ(Raised([&] { r->CreateNodeList(c.Path, TKvDOMSelectOptions())->Free(); }), c.Expected)
        << StringToUtf8(c.Path);
  // 1000 groups still parse.
  std::u16string LLimit = u"e[" + std::u16string(998, u'(') + u"@b" + std::u16string(998, u')') + u"]";
  // The 998 pairs around @b only test whether the attribute exists, so e2 is selected even though
  // its b is 0.
  EXPECT_EQ(Select(r, LLimit), "e2,e4,e5");
}

TEST(XPathPredicate, WorkOfNestedPredicatesIsBounded) {
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(u"<r><a/><a/><a/><a/><a/><a/><a/><a/></r>"));
  TKvDOMElement* r = LDoc->DocumentElement();
  // The step limit is a global shared by every evaluation, so it is saved here and set back at the
  // end for the tests that follow.
  Integer LSaved = KvXPathMaxSteps;
  KvXPathMaxSteps = 5000;
  // Every level runs "//a" again for every candidate: 9 nodes to the 5th.
  EXPECT_EQ(Raised([&] { r->CreateNodeList(u"a[//a[//a[//a[//a]]]]", TKvDOMSelectOptions())->Free(); }),
            "EKvDomSyntax: The XPath expression needs more than 5000 steps to evaluate!");
  // Three levels need about 9 to the 3rd, or 729 steps, and stay under 5000, while five levels
  // need 59049. The eight labels are all "a", so comparing the length is enough to count them.
  EXPECT_EQ(Select(r, u"a[//a[//a]]").size(), std::string("a,a,a,a,a,a,a,a").size());
  KvXPathMaxSteps = LSaved;
}

TEST(XPathPredicate, DeepPathsAndNestingAreBounded) {
  TOwned<TKvDOMDocument> LDoc(TKvDOMDocument::CreateFromXML(u"<r><e a=\"1\"/></r>"));
  TKvDOMElement* r = LDoc->DocumentElement();
  std::u16string LSteps;
  // Each round goes down to e and back to r, so the path grows by two steps without moving. 3000
  // rounds are refused with a syntax error, and the 200 rounds below still run.
  for (int i = 0; i < 3000; ++i) LSteps += u"e/../";
  EXPECT_THROW(r->CreateNodeList(LSteps + u"e", TKvDOMSelectOptions()), EKvDomSyntax);
  std::u16string LFine;
  for (int i = 0; i < 200; ++i) LFine += u"e/../";
  EXPECT_EQ(Select(r, LFine + u"e[@a=1]"), "e");  // no id: labelled by its name
  // Predicates inside predicates, over a deep tree.
  TKvDOMElement* LDeep = r;
  // Each new element becomes the parent of the next, which makes a chain of 300 below r. The root
  // then has two e children: the first one with the attribute a and the top of this chain.
  for (int i = 0; i < 300; ++i) LDeep = LDeep->AddElement(u"e");
  // LNested(2) builds "e[e[e]]", which asks for an e that has an e child that has an e child.
  auto LNested = [](int ALevels) {
    std::u16string p = u"e";
    for (int i = 0; i < ALevels; ++i) p = u"e[" + p + u"]";
    return p;
  };
  // The tree is deep enough to satisfy 150 levels, so the exception comes from the nesting limit
  // and not from a missing node.
  EXPECT_THROW(r->CreateNodeList(LNested(150), TKvDOMSelectOptions()), EKvDomSyntax);
  TKvDOMNodeList* LList = r->CreateNodeList(LNested(40), TKvDOMSelectOptions());
  // Only the top of the chain has forty levels below it. The first e has no children and fails the
  // outermost predicate.
  EXPECT_EQ(LList->Count(), 1);
  LList->Free();
}

}  // namespace
