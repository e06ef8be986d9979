/*
 * Builds small trees of text, attribute, comment, CDATA and processing-instruction nodes and
 * compares what each one stores with what it gives back. Text and attribute values are kept
 * escaped and decoded again by NodeValue, while comments and CDATA sections keep the characters as
 * given. The editing calls count from one in the decoded value, so an entity counts as a single
 * character. Nodes added to an element are used through plain pointers while that element lives;
 * clones and free-standing nodes sit in TOwned.
 */
#include "DOMTestTools.h"
#include "uKvXMLUtils.h"

using namespace Korvane;
using namespace KvDOMTest;

TEST(Leaves, StoredFormAndValue) {
  TDocFixture f;
  TKvDOMText* t = f.Root->AddText(u"a<b & \"c\" 'd'");
  EXPECT_EQ(t->StoredValue(), u"a&lt;b &amp; &quot;c&quot; &apos;d&apos;");
  EXPECT_EQ(t->NodeValue(), u"a<b & \"c\" 'd'");
  EXPECT_EQ(t->XML(), t->StoredValue());

  // An attribute keeps its apostrophe as is, whereas the text node above stores it as an entity.
  f.Root->SetAttribute(u"v", u"it's \"q\" & <");
  TKvDOMAttribute* LAttr = f.Root->FirstAttribute();
  EXPECT_EQ(LAttr->StoredValue(), u"it's &quot;q&quot; &amp; &lt;");
  EXPECT_EQ(LAttr->NodeValue(), u"it's \"q\" & <");

  TKvDOMComment* c = f.Root->AddComment(u"x & <y>");
  TKvDOMCDATA* d = f.Root->AddCDATA(u"<a>&amp;");
  EXPECT_EQ(c->StoredValue(), u"x & <y>");
  EXPECT_EQ(c->NodeValue(), u"x & <y>");
  EXPECT_EQ(d->NodeValue(), u"<a>&amp;");
  EXPECT_EQ(c->XML(), u"<!--x & <y>-->");
  EXPECT_EQ(d->XML(), u"<![CDATA[<a>&amp;]]>");
  EXPECT_EQ(d->NodeType(), ntCDATA);
  EXPECT_EQ(d->NodeName(), u"#cdata-section");
  EXPECT_EQ(c->NodeName(), u"#comment");
  EXPECT_EQ(t->NodeName(), u"#text");
}

TEST(Leaves, EditingCountsFromOne) {
  struct TCase {
    const char* Name;
    std::function<void(TKvDOMCharacterData*)> Edit;
    const char16_t* Expected;
  } LCases[] = {
      {"insert at 1", [](TKvDOMCharacterData* n) { n->InsertStr(1, u"X"); }, u"Xabcdef"},
      {"insert at 3", [](TKvDOMCharacterData* n) { n->InsertStr(3, u"X"); }, u"abXcdef"},
      {"insert past end", [](TKvDOMCharacterData* n) { n->InsertStr(99, u"X"); }, u"abcdefX"},
      {"delete 1,2", [](TKvDOMCharacterData* n) { EXPECT_EQ(n->DeleteStr(1, 2), 0); }, u"cdef"},
      {"delete at end", [](TKvDOMCharacterData* n) { n->DeleteStr(5, 10); }, u"abcd"},
      {"replace", [](TKvDOMCharacterData* n) { n->ReplaceStr(2, 3, u"<>"); }, u"a<>ef"},
      {"append", [](TKvDOMCharacterData* n) { n->AppendStr(u"&"); }, u"abcdef&"},
  };
  // Edit takes the common base class, so the same lambda runs on a text node and on a comment.
  // Positions and counts past the end are cut to the length: inserting at 99 appends, and deleting
  // ten characters from 5 removes just ef.
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    TOwned<TKvDOMElement> e(NewElement(u"e"));
    TKvDOMText* t = e->AddText(u"abcdef");
    c.Edit(t);
    EXPECT_EQ(t->NodeValue(), c.Expected);
    // Text nodes re-escape after editing; comments keep the text as is.
    EXPECT_EQ(t->StoredValue(), KvStrToXML(String(c.Expected), true, true));
    TKvDOMComment* LComment = e->AddComment(u"abcdef");
    c.Edit(LComment);
    EXPECT_EQ(LComment->StoredValue(), c.Expected);
  }
  TOwned<TKvDOMElement> e(NewElement(u"e"));
  TKvDOMText* t = e->AddText(u"a&bcdef");
  // Position 8 is one past the seven decoded characters and gives an empty string, not an
  // exception.
  EXPECT_EQ(t->Substring(2, 3), u"&bc");  // positions in the decoded value
  EXPECT_EQ(t->Substring(6, 10), u"ef");
  EXPECT_EQ(t->Substring(8, 1), u"");
}

TEST(Leaves, SplitText) {
  TOwned<TKvDOMElement> e(NewElement(u"e"));
  TKvDOMText* t = e->AddText(u"ab<d");
  // This sibling shows that the split-off node goes directly behind t and not to the end of the
  // parent.
  TKvDOMElement* LAfter = e->AddElement(u"after");
  TKvDOMText* LRest = t->SplitText(2);
  EXPECT_EQ(t->NodeValue(), u"ab");
  EXPECT_EQ(LRest->NodeValue(), u"<d");
  EXPECT_EQ(t->NextSibling(), LRest);
  EXPECT_EQ(LRest->NextSibling(), LAfter);
  EXPECT_EQ(e->CharNodes()->Count(), 2);

  // From a CDATA section the rest is a text node.
  TKvDOMCDATA* c = e->AddCDATA(u"xy");
  TKvDOMText* LPart = c->SplitText(1);
  EXPECT_EQ(LPart->ClassName(), u"TKvDOMText");
  EXPECT_EQ(LPart->NodeValue(), u"y");

  // The second half becomes a sibling, so a node without a parent cannot be split.
  TOwned<TKvDOMText> LLone(New<TKvDOMText>());
  EXPECT_THROW(LLone->SplitText(1), EKvDomHierarchyRequest);
}

TEST(Leaves, ProcessingInstructionAndClones) {
  TOwned<TKvDOMElement> e(NewElement(u"e"));
  auto* LPI = static_cast<TKvDOMProcessingInstruction*>(e->AddChild(TKvDOMProcessingInstruction::StaticClass(), nullptr, rdpLast));
  LPI->SetQualifiedName(u"target");
  LPI->SetData(u"a=\"1\" & b");
  EXPECT_EQ(LPI->Target(), u"target");
  EXPECT_EQ(LPI->NodeValue(), u"");
  EXPECT_EQ(LPI->XML(), u"<?target a=\"1\" & b?>");
  // With empty data the blank after the target goes too.
  LPI->SetData(u"");
  EXPECT_EQ(LPI->XML(), u"<?target?>");

  TKvDOMText* t = e->AddText(u"<x>");
  // The clone takes over the stored form without escaping it a second time.
  TOwned<TKvDOMNode> LCopy(t->CloneNode(false));
  EXPECT_EQ(static_cast<TKvDOMText*>(LCopy.get())->StoredValue(), u"&lt;x&gt;");
  e->SetAttribute(u"a", u"\"");
  TOwned<TKvDOMNode> LAttrCopy(e->FirstAttribute()->CloneNode(false));
  EXPECT_EQ(LAttrCopy->NodeValue(), u"\"");
}
