/*
 * Checks node lists against small trees built in each test: where an insertion lands, stepping
 * between neighbours, lookup by name, namespace or Variant, and the exact error messages. The list
 * tests read order back as one string of node names, so a wrong position shows up as a wrong
 * letter order. Lookups run on the element list a parent exposes, and one of them also depends on
 * a process-wide default collation. The last test runs the child pointer storage in step with a
 * std::vector and compares the two after each group of changes.
 */
#include "DOMTestTools.h"

#include <algorithm>
#include <vector>

using namespace Korvane;
using namespace KvDOMTest;

namespace {

// A list of named nodes that the test owns, with the nodes.
struct TListFixture {
  // Declared before List, so it is destroyed after it: the nodes List points to outlive the list.
  TOwned<TKvDOMElement> Holder{NewElement(u"holder")};
  TKvDOMNodeList List;
  TKvDOMElement *A, *B, *C, *X;
  TListFixture() {
    A = Holder->AddElement(u"a");
    B = Holder->AddElement(u"b");
    C = Holder->AddElement(u"c");
    // X is a child of Holder but is not added to List. It therefore serves both as the node to
    // insert and as a valid node that the list does not contain.
    X = Holder->AddElement(u"x");
    List.Add(A, rdpLast);
    List.Add(B, rdpLast);
    List.Add(C, rdpLast);
  }
  // Each name is one letter, so the joined string gives both order and content: "axbc" means X
  // sits between A and B.
  String Names() const {
    String r;
    for (TKvDOMNode* n : List) r += n->NodeName();
    return r;
  }
};

}  // namespace

// Two argument orders behave differently. With the reference second, rdpFirst and rdpLast ignore
// it. With the reference last, rdpBefore inserts before it and the other positions tried insert
// after it, so rdpFirst with B gives "abxc". A reference outside the list falls back to the front
// for rdpBefore and to the end for rdpAfter.
TEST(NodeList, InsertionByPosition) {
  struct TCase {
    const char* Name;
    std::function<void(TListFixture&)> Add;
    const char16_t* Expected;
  } LCases[] = {
      {"nil ref before", [](TListFixture& f) { f.List.Add(f.X, nullptr, rdpBefore); }, u"xabc"},
      {"nil ref after", [](TListFixture& f) { f.List.Add(f.X, nullptr, rdpAfter); }, u"abcx"},
      {"first ignores ref", [](TListFixture& f) { f.List.Add(f.X, f.B, rdpFirst); }, u"xabc"},
      {"last ignores ref", [](TListFixture& f) { f.List.Add(f.X, f.B, rdpLast); }, u"abcx"},
      {"before ref", [](TListFixture& f) { f.List.Add(f.X, f.B, rdpBefore); }, u"axbc"},
      {"after ref", [](TListFixture& f) { f.List.Add(f.X, f.B, rdpAfter); }, u"abxc"},
      {"ref form, last after ref", [](TListFixture& f) { f.List.Add(f.X, rdpLast, f.A); }, u"axbc"},
      {"ref form, first after ref", [](TListFixture& f) { f.List.Add(f.X, rdpFirst, f.B); }, u"abxc"},
      {"ref form, before ref", [](TListFixture& f) { f.List.Add(f.X, rdpBefore, f.C); }, u"abxc"},
      {"ref form, ref not in list", [](TListFixture& f) { f.List.Add(f.X, rdpAfter, f.Holder.get()); }, u"abcx"},
      {"ref form, before, not in list", [](TListFixture& f) { f.List.Add(f.X, rdpBefore, f.Holder.get()); },
       u"xabc"},
      {"position form, first", [](TListFixture& f) { f.List.Add(f.X, rdpFirst); }, u"xabc"},
      {"position form, after", [](TListFixture& f) { f.List.Add(f.X, rdpAfter); }, u"abcx"},
      {"duplicates allowed", [](TListFixture& f) { f.List.Add(f.A, rdpLast); }, u"abca"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    // A fresh list for each case, since every Add changes it and the expected strings all start
    // from "abc".
    TListFixture f;
    c.Add(f);
    EXPECT_EQ(f.Names(), c.Expected);
  }
  TListFixture f;
  // A null reference is accepted when it is the second argument, but asserts when it comes last.
  EXPECT_THROW(f.List.Add(f.X, rdpAfter, nullptr), EAssertionFailed);
}

TEST(NodeList, NavigationAndErrors) {
  TListFixture f;
  EXPECT_EQ(f.List.Next(f.A), f.B);
  EXPECT_EQ(f.List.Next(f.C), nullptr);
  EXPECT_EQ(f.List.Previous(f.A), nullptr);
  EXPECT_EQ(f.List.Previous(f.C), f.B);
  // The end of the list gives nullptr, while a node outside the list raises; X takes both
  // directions through that second path.
  for (auto LCall : {&TKvDOMNodeListBase::Next, &TKvDOMNodeListBase::Previous}) {
    try {
      (f.List.*LCall)(f.X);
      // Reached only if the call did not raise; FAIL returns from the test at once.
      FAIL();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), u"The specified referencenode is not part of this list!");
    }
  }
  // Delete hands back the removed node, or nullptr without raising when the node is not in the
  // list.
  EXPECT_EQ(f.List.Delete(f.X), nullptr);
  EXPECT_EQ(f.List.Delete(f.B), f.B);
  EXPECT_EQ(f.Names(), u"ac");
  // Two nodes remain after B is deleted, so 2 is the first index out of range.
  EXPECT_THROW(f.List.GetItem(2), EListError);
  EXPECT_TRUE(f.List.ContainsNode(f.C));

  TKvDOMNodeList LEmpty;
  // First and Last share one message, so the text says "first" for both.
  for (auto LCall : {&TKvDOMNodeListBase::First, &TKvDOMNodeListBase::Last}) {
    try {
      (LEmpty.*LCall)();
      FAIL();
    } catch (const EKvDomNotFound& e) {
      EXPECT_EQ(e.Message(), u"Failed to get the first node!\r\nThe list contains no nodes.");
    }
  }
  TKvDOMNodeListBaseEnumerator* LEnum = LEmpty.GetEnumerator();
  EXPECT_FALSE(LEnum->MoveNext());
  // The caller owns the enumerator and has to free it.
  LEnum->Free();
}

TEST(NodeList, FindByName) {
  TOwned<TKvDOMElement> h(NewElement(u"h"));
  TKvDOMElement* LFirst = h->AddElement(u"item");
  TKvDOMElement* LSecond = h->AddElement(u"item");
  TKvDOMElement* LPrefixed = h->AddElement(u"p:Other");
  TKvDOMElementList* l = h->Elements();
  EXPECT_EQ(l->Find(u"item", TKvDOMSelectOptions()), LSecond);  // the last match
  EXPECT_EQ(l->Find(u"ITEM", TKvDOMSelectOptions()), LSecond);  // the unit default is case-insensitive
  EXPECT_EQ(l->Find(u"ITEM", {soCaseSensitive}), nullptr);
  EXPECT_EQ(l->Find(u"other", {soLocalName}), LPrefixed);
  EXPECT_EQ(l->Find(u"other", {soQualifiedName}), nullptr);
  EXPECT_EQ(l->Find(u"p:other", TKvDOMSelectOptions()), LPrefixed);
  // Delete by name picks the same last match as Find, which leaves the earlier "item" to be found
  // next.
  EXPECT_EQ(l->Delete(u"item", TKvDOMSelectOptions()), LSecond);
  EXPECT_EQ(l->Find(u"item", TKvDOMSelectOptions()), LFirst);

  try {
    l->Find(u"a", {soCaseSensitive, soCaseInsensitive});
    FAIL();
  } catch (const Exception& e) {
    // The handler would also catch derived classes, so the class name pins the exact type.
    EXPECT_EQ(e.ClassName(), u"Exception");
    EXPECT_EQ(e.Message(), u"It is not possible to specify both soCaseSensitive and soCaseInsensitive!");
  }
  try {
    l->Find(u"a", {soCreate});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"It is not possible to specify soCreate!");
  }
  try {
    l->Find(u"missing", {soRaise});
    FAIL();
  } catch (const EKvDomNotFound& e) {
    EXPECT_EQ(e.Message(), u"There is no node for the given name \"missing\".");
  }
}

TEST(NodeList, ListsCompareWithTheUnitDefaultNotTheDocument) {
  TDocFixture f;
  f.Root->AddElement(u"Item");
  // The codepoint collation makes the document case-sensitive, yet the list still finds "Item" by
  // "item" until the global default changes as well.
  f.Doc->SetCollation(TKvXPathCollationCodepoint::StaticClass());
  EXPECT_TRUE(f.Root->CaseSensitive());
  EXPECT_NE(f.Root->Elements()->Find(u"item", TKvDOMSelectOptions()), nullptr);
  TKvXPathCollationClass LSaved = DefaultXPathCollation;
  DefaultXPathCollation = TKvXPathCollationCodepoint::StaticClass();
  EXPECT_EQ(f.Root->Elements()->Find(u"item", TKvDOMSelectOptions()), nullptr);
  // The default is shared by the whole process. The check above is an EXPECT, which carries on
  // after a failure; an ASSERT there would return early and leave later tests with the changed
  // collation.
  DefaultXPathCollation = LSaved;
}

TEST(NodeList, FindByNamespace) {
  TDocFixture f;
  f.Root->AddElement(u"urn:a", u"p:item");
  TKvDOMElement* LB = f.Root->AddElement(u"urn:b", u"q:item");
  TKvDOMElementList* l = f.Root->Elements();
  EXPECT_EQ(l->Find(u"urn:a", u"item")->NamespaceURI(), u"urn:a");
  EXPECT_EQ(l->Find(u"", u"item"), LB);
  EXPECT_EQ(l->Find(u"urn:c", u"item"), nullptr);
  EXPECT_EQ(l->Delete(u"urn:b", u"item"), LB);
  // Only the "urn:a" element is left, although both had the local name "item".
  EXPECT_EQ(l->Count(), 1);
}

TEST(ElementList, VariantIndex) {
  TDocFixture f;
  TKvDOMElement* a = f.Root->AddElement(u"a");
  f.Root->AddElement(u"b");
  TKvDOMElementList* l = f.Root->Elements();
  EXPECT_EQ(l->GetItem(Variant(0)), a);
  // "." selects the element that owns the list, not one of its items.
  EXPECT_EQ(l->GetItem(Variant(String(u"."))), f.Root);
  EXPECT_EQ(l->GetItem(Variant(String(u"A"))), a);
  // The document's check option is coRaise: the name lookup raises.
  try {
    l->GetItem(Variant(String(u"missing")));
    FAIL();
  } catch (const EKvDomNotFound& e) {
    EXPECT_EQ(e.Message(), u"There is no node for the given name \"missing\".");
  }
  // The option passed here replaces the document's own for this one call, so the same missing name
  // gives nullptr.
  EXPECT_EQ(l->GetItemEx(Variant(String(u"missing")), coReturnNil), nullptr);
  try {
    l->GetItem(Variant(1.5));
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Invalid idx value");
  }
  String LNames;
  TKvDOMElementListEnumerator* LEnum = l->GetEnumerator();
  while (LEnum->MoveNext()) LNames += LEnum->Current()->NodeName();
  LEnum->Free();
  EXPECT_EQ(LNames, u"ab");
}

TEST(NodeList, ChildStorageActsAsAVector) {
  // The storage only keeps pointers: stand-ins do.
  auto P = [](uintptr_t i) { return reinterpret_cast<TKvDOMNode*>(i * 8); };
  // The pointers are made-up multiples of 8, so nothing here may dereference them.
  TKvDOMNodes LNodes;
  std::vector<TKvDOMNode*> LModel;
  auto Same = [&](const char* AStep) {
    SCOPED_TRACE(AStep);
    // An ASSERT in a lambda leaves only the lambda. It keeps the comparisons below from reading
    // past the end of the model when the sizes differ.
    ASSERT_EQ(LNodes.size(), LModel.size());
    EXPECT_GE(LNodes.capacity(), LNodes.size());
    EXPECT_TRUE(std::equal(LNodes.begin(), LNodes.end(), LModel.begin()));
    EXPECT_TRUE(std::equal(LNodes.rbegin(), LNodes.rend(), LModel.rbegin()));
  };
  EXPECT_TRUE(LNodes.empty());
  EXPECT_EQ(LNodes.begin(), LNodes.end());
  // Growth through several blocks, inserting at both ends and inside.
  for (uintptr_t i = 1; i <= 40; ++i) {
    // The remainder picks the place: 0 the front, 1 the end, 2 the middle. The first five steps
    // give 1; 2 1; 3 2 1; 3 2 1 4; 3 2 5 1 4.
    const size_t LAt = i % 3 == 0 ? 0 : i % 3 == 1 ? LModel.size()
                                                   : LModel.size() / 2;
    // begin() is taken anew each time because growth may move the elements; the returned iterator
    // must point at the new one.
    EXPECT_EQ(*LNodes.insert(LNodes.begin() + LAt, P(i)), P(i));
    LModel.insert(LModel.begin() + LAt, P(i));
  }
  Same("inserted");
  for (int LWhere : {0, 17, -1}) {  // -1: the last
    // Worked out from the current size: 40 elements are down to 38 by the third pass, so -1 means
    // index 37.
    const size_t LAt = LWhere < 0 ? LModel.size() - 1 : size_t(LWhere);
    LNodes.erase(LNodes.begin() + LAt);
    LModel.erase(LModel.begin() + LAt);
  }
  LNodes.pop_back();
  LModel.pop_back();
  Same("erased");
  EXPECT_EQ(LNodes.front(), LModel.front());
  EXPECT_EQ(LNodes.back(), LModel.back());
  // Copies are independent; a move leaves the source empty.
  TKvDOMNodes LCopy(LNodes);
  LCopy[0] = P(99);
  LCopy.push_back(P(100));
  Same("after copying");
  TKvDOMNodes LAssigned;
  // Gives the target an element of its own, so the assignment has to replace content rather than
  // append to it.
  LAssigned.push_back(P(7));
  LAssigned = LNodes;
  EXPECT_TRUE(std::equal(LAssigned.begin(), LAssigned.end(), LModel.begin(), LModel.end()));
  TKvDOMNodes LMoved(std::move(LCopy));
  EXPECT_TRUE(LCopy.empty());
  // The extra element is the P(100) pushed onto the copy: 36 in the model, 37 here.
  EXPECT_EQ(LMoved.size(), LModel.size() + 1);
  LMoved = std::move(LAssigned);
  EXPECT_TRUE(std::equal(LMoved.begin(), LMoved.end(), LModel.begin(), LModel.end()));
  // Clearing keeps the room.
  const size_t LRoom = LNodes.capacity();
  LNodes.clear();
  LModel.clear();
  Same("cleared");
  EXPECT_EQ(LNodes.capacity(), LRoom);
  // Adding after a clear shows that the kept room is usable and that no old element reappears.
  LNodes.push_back(P(1));
  LModel.push_back(P(1));
  Same("reused");
}
