// JSONPath: steps, unions, options, errors, the result's ownership, filters
// and the document hooks of kvcommon.
#include <gtest/gtest.h>

#include <memory>

#include "JSONTestTools.h"
#include "uKvSysUtils_Hooks.h"

using namespace Korvane;

namespace {

using TDoc = std::unique_ptr<TKvJSONDocument, TFree>;
using TList = std::unique_ptr<TKvJSONArray, TFree>;

// The returned pointer owns the document. Nodes taken from it are plain pointers and must not be
// used once it is gone.
TDoc Load(const String& AText) { return TDoc(TKvJSONDocument::CreateFromJSON(AText)); }

// The selected nodes' compact texts, comma separated.
String Texts(TKvJSONBase* AFrom, const String& APath, TKvJDOCSelectOptions AOptions = {}) {
  // The list is freed on return while the nodes stay with their document, so the same tree can be
  // queried again and again.
  TList r(AFrom->CreateNodeList(APath, AOptions));
  String s;
  for (TKvJSONBase* n : r->Objects()) {
    if (!s.empty()) s += u',';
    s += n->GetAsJSON();
  }
  return s;
}

// Checks type, code and the exact message. An exception of another type is not caught here and
// fails the test by leaving it.
template <class F>
void ExpectJSONError(F&& AFunc, Integer ACode, const String& AMessage) {
  try {
    AFunc();
    ADD_FAILURE() << "no exception, expected: " << ToUTF8(AMessage);
  } catch (const EKvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), ACode) << ToUTF8(E.Message());
    EXPECT_EQ(E.Message(), AMessage);
  }
}

// "name" occurs at several depths, inside objects and arrays, to show the order of a descent. The
// members called "" and "*" tell quoted names from the wildcard.
const String cDoc =
    u"{\"a\":{\"b\":1,\"c\":[true]},\"arr\":[10,20,30,40,50],\"x\":\"X\",\"y\":\"Y\","
    u"\"n\":{\"name\":\"n1\",\"k\":{\"name\":\"n2\"},\"m\":[[1,2],{\"name\":\"n3\"}]},\"name\":\"top\","
    u"\"list\":[{\"name\":\"e1\"},{\"name\":\"e2\"}],\"\":\"empty\",\"*\":\"star\"}";

// All paths run against one document. None of them creates anything, so the order of the cases
// does not matter.
TEST(JSONPath, Steps) {
  TDoc d = Load(cDoc);
  TKvJSONBase* root = d->RootValue();
  struct TCase {
    const char16_t* Path;
    const char16_t* Expected;
  };
  // An index counts from the end when negative: with five elements -5 is the first, and -6 selects
  // nothing without an error. A script gives an index too: (@.length-1) is 5 - 1 = 4 and finds 50.
  // Index unions follow the order written and keep repeats, so [2,0,2] gives 30,10,30, and the two
  // sides of "|" are joined the same way.
  const TCase cases[] = {
      {u"$.a.b", u"1"},
      {u"$['a']['b']", u"1"},
      {u"$[a][b]", u"1"},
      // Double quotes stay part of the name.
      {u"$[\"a\"]", u""},
      {u"$.arr[0]", u"10"},
      {u"$.arr[-1]", u"50"},
      {u"$.arr[-5]", u"10"},
      {u"$.arr[5]", u""},
      {u"$.arr[-6]", u""},
      {u"$.arr[(@.length-1)]", u"50"},
      {u"$.arr[(@.LENGTH-2)]", u"40"},
      {u"$.arr[(1)]", u"20"},
      {u"$.arr[0,2]", u"10,30"},
      {u"$.arr[2,0,2]", u"30,10,30"},
      {u"$.arr[*]", u"10,20,30,40,50"},
      {u"$.arr.*", u"10,20,30,40,50"},
      {u"$.x[0]", u""},
      {u"$.a[0]", u""},
      // Names do not reach into array elements.
      {u"$.arr.name", u""},
      {u"$.list.name", u""},
      {u"$.list[*].name", u"\"e1\",\"e2\""},
      {u"$.a.*", u"1,[true]"},
      {u"$['x','y']", u"\"X\",\"Y\""},
      {u"$['a,b','x']", u"\"X\""},
      // Quoted names are names, also the empty one and the star.
      {u"$['']", u"\"empty\""},
      {u"$['*']", u"\"star\""},
      // Nearer matches first, then child by child, depth first.
      {u"$..name", u"\"top\",\"n1\",\"n2\",\"n3\",\"e1\",\"e2\""},
      {u"$.n..name", u"\"n1\",\"n2\",\"n3\""},
      {u"$..[0]", u"true,10,[1, 2],1,{\"name\": \"e1\"}"},
      {u"$.n..[?(@.name)]", u"{\"name\": \"n2\"},{\"name\": \"n3\"}"},
      {u"$.a..*", u"1,[true],true"},
      {u"$.x | $.y", u"\"X\",\"Y\""},
      {u"$.x | $.x", u"\"X\",\"X\""},
      {u"$.x | $.nothing | @.y", u"\"X\",\"Y\""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Texts(root, c.Path), String(c.Expected)) << ToUTF8(c.Path);
}

// The elements equal their indexes, so the expected text shows directly which positions were
// visited.
TEST(JSONPath, SlicesCountLikeRFC9535) {
  TDoc d = Load(u"[0,1,2,3,4]");
  struct TCase {
    const char16_t* Slice;
    const char16_t* Expected;
  };
  // Bounds outside the array are clamped: -7 in five elements becomes -2 and then 0, so [-7:2]
  // gives 0,1 and [:-7] nothing. With a negative step the defaults change ends: [:-10:-2] starts
  // at 4 and gives 4,2,0. A bound that is no usable number acts like a missing one, hence [x:2]
  // equals [:2], and a fourth part is ignored.
  const TCase cases[] = {
      {u"[1:3]", u"1,2"},
      {u"[::2]", u"0,2,4"},
      {u"[:2]", u"0,1"},
      {u"[3:]", u"3,4"},
      {u"[-2:]", u"3,4"},
      {u"[0:-1]", u"0,1,2,3"},
      {u"[2:1]", u""},
      {u"[0:0]", u""},
      {u"[::0]", u"0,1,2,3,4"},
      {u"[::-1]", u"4,3,2,1,0"},
      {u"[3:0:-1]", u"3,2,1"},
      {u"[-1:-3:-1]", u"4,3"},
      {u"[:-10:-2]", u"4,2,0"},
      {u"[-10:10]", u"0,1,2,3,4"},
      {u"[:-7]", u""},
      {u"[-7:2]", u"0,1"},
      {u"[1:2:3:4]", u"1"},
      {u"[x:2]", u"0,1"},
      {u"[99999999999999999999:]", u"0,1,2,3,4"},
      {u"[-9223372036854775807:]", u"0,1,2,3,4"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Texts(d.get(), String(u"$") + c.Slice), String(c.Expected)) << ToUTF8(c.Slice);
  // Only arrays have slices.
  TDoc o = Load(u"{\"a\":1}");
  // On an object the slice selects nothing and raises no error.
  EXPECT_EQ(Texts(o.get(), u"$[0:1]"), u"");
}

// Covers where "$" and "@" begin for a document, its root, an inner node and a tree without a
// document.
TEST(JSONPath, StartsAndSingleNodes) {
  TDoc d = Load(u"{\"a\": [1, 2, 3]}");
  TKvJSONBase* root = d->RootValue();
  // FindMember gives the member, a node of its own; the array is the member's value.
  TKvJSONBase* a = root->FindMember(u"a")->GetValueObj();
  EXPECT_EQ(Texts(root, u"$"), u"{\"a\": [1, 2, 3]}");
  EXPECT_EQ(Texts(d.get(), u"$"), u"{\"a\": [1, 2, 3]}");
  EXPECT_EQ(Texts(d.get(), u"@"), u"{\"a\": [1, 2, 3]}");
  // Here "@" is the inner array, the node the call is made on, and not the root.
  EXPECT_EQ(Texts(a, u"@[1]"), u"2");
  // $ from inside the tree is the root value.
  EXPECT_EQ(Texts(a, u"$.a[0]"), u"1");
  // Three matches: the first, without error.
  EXPECT_EQ(root->SelectSingleNode(u"$.a[*]", true), a->Item(0));
  // The second argument decides what an empty selection means: false gives a null pointer, true
  // raises code 11.
  EXPECT_EQ(root->SelectSingleNode(u"$.b", false), nullptr);
  ExpectJSONError([&] { root->SelectSingleNode(u"$.b", true); }, 11, u"The specified path returned no nodes!");
  // An empty document selects nothing.
  TDoc e(TKvJSONDocument::Create());
  // Both starts find no root value here, and the union of two empty selections is empty, without
  // an exception.
  EXPECT_EQ(Texts(e.get(), u"$ | @"), u"");
  // A tree without a document has no $.
  std::unique_ptr<TKvJSONObject, TFree> LFree(TKvJSONObject::Create(nullptr));
  // The object is created with a null owner, so no document can be reached from it. "@" needs
  // none, as it starts at the node itself, whereas "$" fails with a cast error and not with a JSON
  // one.
  LFree->AddMember(u"q", Variant(1));
  EXPECT_EQ(Texts(LFree.get(), u"@.q"), u"1");
  EXPECT_THROW(Texts(LFree.get(), u"$.q"), EInvalidCast);
}

// The calls share one document and some of them add to it, so their order matters.
TEST(JSONPath, Options) {
  TDoc d = Load(u"{\"a\":{\"k\":1},\"arr\":[1]}");
  TKvJSONBase* root = d->RootValue();
  // Selecting a missing name with jsoCreate adds the member with a null value and returns that
  // value.
  TKvJSONBase* m = root->SelectSingleNode(u"$.missing", TKvJDOCSelectOptions{jsoCreate});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->JSONType(), jsNull);
  // The new member stands after the existing ones.
  EXPECT_EQ(d->GetAsJSON(), u"{\"a\": {\"k\": 1}, \"arr\": [1], \"missing\": null}");
  // Not where something was found, nor for the wildcard.
  EXPECT_EQ(Texts(root, u"$.a.k", {jsoCreate}), u"1");
  EXPECT_EQ(Texts(root, u"$.a.*.z", {jsoCreate}), u"");
  // An array has no members to make.
  ExpectJSONError([&] { Texts(root, u"$.arr.z", {jsoCreate}); }, 9,
                  u"Instances of TKvJSONArray do not support the AddMember method!");
  // Has to come before the next call, which creates "none"; after that the path would find
  // something and raise nothing.
  ExpectJSONError([&] { Texts(root, u"$.none", {jsoRaise}); }, 11, u"The specified path returned no nodes!");
  // A member just created counts as a match, so jsoRaise has nothing to report.
  EXPECT_EQ(Texts(root, u"$.none", {jsoRaise, jsoCreate}), u"null");
  // The option holds for every step of the path: both "A" and "K" match names in lower case.
  EXPECT_EQ(Texts(root, u"$.A.K", {jsoCaseInsensitive}), u"1");
  EXPECT_EQ(Texts(root, u"$.A.K"), u"");
}

TEST(JSONPath, Errors) {
  TDoc d = Load(u"{\"a\":[1,2]}");
  TKvJSONBase* root = d->RootValue();
  const String cInvalid = u"The specified path is not a valid JSON path.";
  struct TCase {
    const char16_t* Path;
    Integer Code;
    String Message;
  };
  // Code 17 is about the script in parentheses, 14 names the character wanted and the one met, 15
  // reports a character in the wrong place, and 13 covers a path that cannot begin, also an empty
  // side of "|". Two quotes with nothing between them in a message mean that the path had ended.
  const TCase cases[] = {
      {u"$.a[(foo)]", 17, u"The specified script expression is too complex or not valid!"},
      {u"$.a[(@.length)]", 17, u"The specified script expression is too complex or not valid!"},
      {u"$a", 14,
       u"The specified path is not a valid JSON path. Character '. or [' was expected, however 'a' was found."},
      {u"$.a[0", 14,
       u"The specified path is not a valid JSON path. Character ']' was expected, however '' was found."},
      {u"$$.a", 15,
       u"The specified path is not a valid JSON path. A character ('$') was detected on an invalid position."},
      {u"@$", 15,
       u"The specified path is not a valid JSON path. A character ('$') was detected on an invalid position."},
      {u"$.a | ", 13, cInvalid},
      {u" | $.a", 13, cInvalid},
      {u"", 13, cInvalid},
      {u"a.b", 13, cInvalid},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Path));
    ExpectJSONError([&] { Texts(root, c.Path); }, c.Code, c.Message);
  }
  // The text between the brackets is converted as a whole number, and "1-2" is none. The
  // conversion's own exception comes through, not a JSON one with a code.
  EXPECT_THROW(Texts(root, u"$.a[1-2]"), EConvertError);
  // Errors leave what jsoCreate made before them.
  ExpectJSONError([&] { Texts(root, u"$.made | $a", {jsoCreate}); }, 14,
                  u"The specified path is not a valid JSON path. Character '. or [' was expected, however 'a' was found.");
  // The sides of "|" are worked through one after the other. The left one had already added "made"
  // when the right one failed, and nothing is rolled back.
  EXPECT_NE(root->FindMember(u"made"), nullptr);
}

// A selection refers to nodes of the tree without owning them. The test frees several results and
// then checks that the tree is whole.
TEST(JSONPath, TheResultFreesNothing) {
  TDoc d = Load(u"{\"a\":[{\"v\":1},{\"v\":2}]}");
  // A plain pointer into d, valid for the whole test because d outlives both blocks.
  TKvJSONBase* a0 = d->RootValue()->FindMember(u"a")->GetValueObj()->Item(0);
  {
    // Two elements from the wildcard and the first once more from the index. The same node
    // standing in the list twice must not be freed by it.
    TList r(d->CreateNodeList(u"$.a[*] | $.a[0]", false));
    ASSERT_EQ(r->Count(), 3);
    EXPECT_EQ(r->Objects()[0], a0);
    EXPECT_EQ(r->Objects()[2], a0);
    // Being in a result leaves the node's owner alone: it is still the array, which in turn
    // belongs to the member "a".
    EXPECT_EQ(a0->Owner()->Owner(), d->RootValue()->FindMember(u"a"));
  }
  {
    // The same question asked through the interfaces, starting at an inner node.
    TIntf<IKvJSONArray> r2 = TIntf<IKvJSONBase>(a0)->Select(u"@.v", {jsoRaise});
    EXPECT_EQ(r2->Count(), 1);
    TIntf<IKvJSONDocument> di(TKvJSONDocument::CreateFromJSON(u"{\"k\":[{\"v\":1},{\"v\":2}]}"));
    // Declared after di, so this list is released before the document its nodes belong to.
    TIntf<IKvJSONArray> r = di->Select(u"$..v");
    ASSERT_EQ(r->Count(), 2);
    EXPECT_EQ(r->GetItem(1)->GetAsInteger(), 2);
  }
  // Both results are gone; the nodes are where they were.
  EXPECT_EQ(d->GetAsJSON(), u"{\"a\": [{\"v\": 1}, {\"v\": 2}]}");
  EXPECT_EQ(a0->FindMember(u"v")->GetAsInteger(), 1);
}

// The books differ on purpose: "Fiction" and "fiction" for the case option, a price given as a
// string, two books without an author and two without an isbn.
const String cStore =
    u"{\"store\":{\"book\":["
    u"{\"category\":\"reference\",\"author\":\"Nigel Rees\",\"title\":\"Sayings\",\"price\":8.95},"
    u"{\"category\":\"Fiction\",\"author\":\"Evelyn Waugh\",\"title\":\"Sword\",\"price\":12.99},"
    u"{\"category\":\"fiction\",\"title\":\"Moby\",\"isbn\":\"0-553\",\"price\":\"8.95\"},"
    u"{\"category\":\"fiction\",\"title\":\"Rings\",\"isbn\":\"0-395\",\"price\":22.99}]}}";

// Each filter runs on the books, and the titles name the ones kept, in document order.
TEST(JSONFilter, SelectsByExistenceAndComparison) {
  TDoc d = Load(cStore);
  struct TCase {
    const char16_t* Filter;
    TKvJDOCSelectOptions Options;
    const char16_t* Titles;
  };
  // Precedence shows in the pair with and without the inner parentheses. Without them, two books
  // pass by their isbn and "Sayings" by a price of 8.95 together with an author. With them, the
  // author is required of every book, which leaves "Sayings" alone. "Fiction" is greater than 'F'
  // because it is longer.
  const TCase cases[] = {
      {u"?(@.isbn)", {}, u"\"Moby\",\"Rings\""},
      {u"?(@.ISBN)", {jsoCaseInsensitive}, u"\"Moby\",\"Rings\""},
      // The numeric string is read as a number too.
      {u"?(@.price < 10)", {}, u"\"Sayings\",\"Moby\""},
      {u"?(@.price>=12.99)", {}, u"\"Sword\",\"Rings\""},
      {u"?(@.price == 8.95)", {}, u"\"Sayings\",\"Moby\""},
      {u"?(@.category == 'fiction')", {}, u"\"Moby\",\"Rings\""},
      {u"?(@.category == \"fiction\")", {}, u"\"Moby\",\"Rings\""},
      {u"?(@.category == 'fiction')", {jsoCaseInsensitive}, u"\"Sword\",\"Moby\",\"Rings\""},
      {u"?(@.CATEGORY == 'fiction')", {jsoCaseInsensitive}, u"\"Sword\",\"Moby\",\"Rings\""},
      {u"?(@.category != 'fiction')", {}, u"\"Sayings\",\"Sword\""},
      {u"?(@.category < 'g')", {}, u"\"Sword\",\"Moby\",\"Rings\""},
      {u"?(@.category < 'g')", {jsoCaseInsensitive}, u"\"Sword\",\"Moby\",\"Rings\""},
      {u"?(@.category > 'F')", {}, u"\"Sayings\",\"Sword\",\"Moby\",\"Rings\""},
      {u"?(@.category > 'f')", {jsoCaseInsensitive}, u"\"Sayings\",\"Sword\",\"Moby\",\"Rings\""},
      {u"?(@.isbn && @.price < 10)", {}, u"\"Moby\""},
      {u"?(@.author || @.isbn)", {}, u"\"Sayings\",\"Sword\",\"Moby\",\"Rings\""},
      // && before ||; parentheses group.
      {u"?(@.isbn || @.price < 10 && @.author)", {}, u"\"Sayings\",\"Moby\",\"Rings\""},
      {u"?((@.isbn || @.price < 10) && @.author)", {}, u"\"Sayings\""},
      {u"?(!@.isbn)", {}, u"\"Sayings\",\"Sword\""},
      {u"?(!(@.isbn || @.price < 10))", {}, u"\"Sword\""},
      {u"?(!!@.isbn)", {}, u"\"Moby\",\"Rings\""},
      {u"?(@.price < $.store.book[1].price)", {}, u"\"Sayings\",\"Moby\""},
      {u"?(@.title == $.store.book[-1].title)", {}, u"\"Rings\""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Texts(d.get(), String(u"$.store.book[") + c.Filter + u"].title", c.Options), String(c.Titles))
        << ToUTF8(c.Filter);
  // A filter on an object looks at its members' values.
  EXPECT_EQ(Texts(d.get(), u"$.store[?(@[0])][1].title"), u"\"Sword\"");
  // A node kept by two items is listed once.
  EXPECT_EQ(Texts(d.get(), u"$.store.book[?(@.isbn),?(@.price < 10)].title"), u"\"Moby\",\"Rings\",\"Sayings\"");
}

// A comparison whose operand is missing is neither true nor false. Negating it does not make it
// true, and a node is kept just when the whole filter is true.
TEST(JSONFilter, MissingOperandsAreUnknown) {
  TDoc d = Load(
      u"[{\"id\":1,\"a\":1,\"b\":2},{\"id\":2,\"b\":2},{\"id\":3},{\"id\":4,\"a\":1},"
      u"{\"id\":5,\"n\":5},{\"id\":6,\"n\":true}]");
  struct TCase {
    const char16_t* Filter;
    const char16_t* Ids;
  };
  // For !(@.a == 1) the elements 1 and 4 are false, and the others have no "a" and stay unknown,
  // so nothing is kept. An unknown side does not spoil an "or": element 2 passes the first filter
  // by its "b", whichever side that stands on.
  const TCase cases[] = {
      {u"?(@.a == 1 || @.b == 2)", u"1,2,4"},
      {u"?(@.b == 2 || @.a == 1)", u"1,2,4"},
      {u"?(@.a == 1)", u"1,4"},
      {u"?(@.a <> 'x')", u"1,4"},
      {u"?(@.a != 2)", u"1,4"},
      {u"?(!(@.a == 1))", u""},
      {u"?(!(@.a == 2))", u"1,4"},
      {u"?(@.a == 1 && @.b)", u"1"},
      {u"?(@.a == 2 && @.b == 2 || @.id == 3)", u"3"},
      // A number against text is compared as text; against a boolean it is unknown.
      {u"?(@.n == 'x')", u""},
      {u"?(@.n != 'x')", u"5,6"},
      {u"?(@.n == true)", u"6"},
      {u"?(@.n != true)", u""},
      {u"?(@.id == 5 || @.n == true)", u"5,6"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Texts(d.get(), String(u"$[") + c.Filter + u"].id"), String(c.Ids)) << ToUTF8(c.Filter);
}

// Separates what fails while the filter is parsed from what fails once a candidate is evaluated.
TEST(JSONFilter, Errors) {
  TDoc d = Load(u"[{\"a\":{\"x\":1},\"b\":[1]}]");
  const String cTooComplex = u"The specified script expression is too complex or not valid!";
  struct TCase {
    const char16_t* Filter;
    Integer Code;
    String Message;
  };
  // Operators of two characters report the second one as missing, so "@.a = 1" complains about the
  // blank after "=". A lone number is tried as a path, which explains code 13 for "?(1)".
  const TCase cases[] = {
      {u"?(@.a) )", 17, cTooComplex},
      {u"?((@.a)", 17, cTooComplex},
      {u"?(@.a & @.b)", 14,
       u"The specified path is not a valid JSON path. Character '&' was expected, however ' ' was found."},
      {u"?(@.a |)", 14, u"The specified path is not a valid JSON path. Character '|' was expected, however '' was found."},
      {u"?(@.a = 1)", 14,
       u"The specified path is not a valid JSON path. Character '=' was expected, however ' ' was found."},
      {u"?(@.a ! 1)", 14,
       u"The specified path is not a valid JSON path. Character '=' was expected, however ' ' was found."},
      {u"?@.a", 14, u"The specified path is not a valid JSON path. Character '?(' was expected, however '?@' was found."},
      // Operands selecting an object or an array have no value.
      {u"?(@.a == 1)", 9, u"Instances of TKvJSONObject do not support the GetValue method!"},
      {u"?(@.b > 0)", 9, u"Instances of TKvJSONArray do not support the GetValue method!"},
      // A number alone is not a path.
      {u"?(1)", 13, u"The specified path is not a valid JSON path."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Filter));
    ExpectJSONError([&] { Texts(d.get(), String(u"$[") + c.Filter + u"]"); }, c.Code, c.Message);
  }
  // Parse errors come before any candidate; a missing operand fails only
  // when a candidate is evaluated, as an exception.
  TDoc e = Load(u"[]");
  // With an empty array no candidate is ever evaluated, so this error can come from parsing alone.
  ExpectJSONError([&] { Texts(e.get(), u"$[?(@.a) )]"); }, 17, cTooComplex);
  // The same filter passes here and fails on the next line; the difference is that d has an
  // element to evaluate it on.
  EXPECT_EQ(Texts(e.get(), u"$[?(&& @.a)]"), u"");
  EXPECT_THROW(Texts(d.get(), u"$[?(&& @.a)]"), EAssertionFailed);
  EXPECT_THROW(Texts(d.get(), u"$[?(@.a ||)]"), EAssertionFailed);
  EXPECT_THROW(Texts(d.get(), u"$[?(!)]"), EAssertionFailed);
  try {
    Texts(d.get(), u"$[?((@.a)(@.b))]");
    ADD_FAILURE();
  } catch (const EKvJSONException&) {
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"An invalid operation has been detected!");
  }
  // Nesting: a thousand groups, not more.
  String LDeep;
  // Exactly a thousand groups around "@.b". The parentheses belonging to "?(" are not counted
  // among them.
  for (int i = 0; i < 1000; ++i) LDeep += u'(';
  LDeep += u"@.b";
  for (int i = 0; i < 1000; ++i) LDeep += u')';
  EXPECT_EQ(Texts(d.get(), u"$[?(" + LDeep + u")].b"), u"[1]");
  // A negation is a level too.
  EXPECT_EQ(Texts(d.get(), u"$[?(!" + LDeep.substr(1, LDeep.size() - 2) + u")].b"), u"");
  // One group more than the limit, reported as an ordinary JSON error with code 17.
  ExpectJSONError([&] { Texts(d.get(), u"$[?((" + LDeep + u"))]"); }, 17, cTooComplex);
  // A long chain is evaluated and freed without deep recursion.
  String LLong = u"@.b";
  // Makes 20001 operands on one level. They are linked as siblings and not nested, so the depth
  // limit does not apply.
  for (int i = 0; i < 20000; ++i) LLong += u" && @.b";
  EXPECT_EQ(Texts(d.get(), u"$[?(" + LLong + u")].b"), u"[1]");
}

// Operands of one level form a chain through Sibling, and each holds the operator that joins it to
// the next. A group or a negation is a node whose operands hang below it as Child.
TEST(JSONFilter, ExpressionTree) {
  // a && (b || !c): the links the parser makes.
  std::unique_ptr<TKvBoolExpression, TFree> e(TKvBoolExpression::Parse(u"?(@.a && (@.b || !@.c))", false));
  // The casts are fatal when they fail, since the lines after them follow pointers that need this
  // shape.
  ASSERT_NE(dynamic_cast<TKvExpressionValueExists*>(e->Value()), nullptr);
  EXPECT_EQ(e->Operation(), TKvBoolExpressionOperator::opAnd);
  TKvBoolExpression* g = e->Sibling();
  ASSERT_NE(dynamic_cast<TKvExpressionValueChild*>(g->Value()), nullptr);
  // The value of a group refers back to the node that holds it.
  EXPECT_EQ(g->Value()->Expression(), g);
  TKvBoolExpression* b = g->Child();
  // A child knows the node above it through Parent, for groups here and for the negation below.
  EXPECT_EQ(b->Parent(), g);
  EXPECT_EQ(b->Operation(), TKvBoolExpressionOperator::opOr);
  ASSERT_NE(dynamic_cast<TKvExpressionValueNot*>(b->Sibling()->Value()), nullptr);
  EXPECT_EQ(b->Sibling()->Child()->Parent(), b->Sibling());
  // The group is the last operand of the outer chain, so its link to a next one is null.
  EXPECT_EQ(g->Sibling(), nullptr);

  // Built by hand: two operands without an operator, an empty group.
  std::unique_ptr<TKvBoolExpression, TFree> h(TKvBoolExpression::Create());
  h->SetValue(TKvExpressionValueExists::Create(u"@", false));
  // AddSibling returns the new node, which gets a group value but no child. The parser is
  // bypassed, so Evaluate itself has to notice the empty group.
  h->AddSibling(TKvBoolExpressionOperator::opAnd)->SetValue(TKvExpressionValueChild::Create());
  TDoc d = Load(u"[1]");
  TKvJSONNodeList l;
  l.Add(d->RootValue()->Item(0));
  try {
    // The candidate is passed as a list and a position in it, here the number 1 at position 0.
    h->Evaluate(&l, 0);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"An invalid expression was detected!\r\nCheck the parenthesis.");
  }
}

// Reaches documents through the functions of kvcommon, which hand out a plain IInterface, so a
// caller needs no JSON type to read a value.
TEST(JSONHooks, DocumentsThroughKvcommon) {
  TIntf<IInterface> d = KvCreateJSONDoc(u"{\"a\":{\"b\":[1,\"two\",true]}}");
  ASSERT_TRUE(bool(d));
  EXPECT_TRUE(Supports<IKvJSONDocument>(d));
  EXPECT_EQ(VarToStr(KvGetJSONDocValue(d.get(), u"$.a.b[1]")), u"two");
  // Of several matches the first one's value is returned, here 1 out of three.
  EXPECT_EQ(VarToStr(KvGetJSONDocValue(d.get(), u"$.a.b[*]")), u"1");
  // No match gives an empty variant and no exception. A malformed path still raises the JSON
  // exception, so the two can be told apart.
  EXPECT_TRUE(VarIsEmpty(KvGetJSONDocValue(d.get(), u"$.a.c")));
  EXPECT_THROW(KvGetJSONDocValue(d.get(), u"$a"), EKvJSONException);
  EXPECT_THROW(KvCreateJSONDoc(u"{"), Exception);
}

}  // namespace
