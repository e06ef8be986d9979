// The JSON document: loading through the handler, access, lifetime, errors.
#include <gtest/gtest.h>

#include <memory>

#include "JSONTestTools.h"

using namespace Korvane;

namespace {

using TDoc = std::unique_ptr<TKvJSONDocument, TFree>;

// The returned pointer owns the document. When the text is bad the creation throws before there is
// a document to hold, so the failure tests need only call this inside a lambda.
TDoc Load(const String& AText) { return TDoc(TKvJSONDocument::CreateFromJSON(AText)); }

// Runs AFunc and pins both the code and the exact message. Only EKvJSONException is caught: an
// exception of another class leaves the helper and fails the calling test, so errors raised with
// other classes are checked by hand below.
template <class F>
void ExpectJSONError(F&& AFunc, Integer ACode, const String& AMessage) {
  try {
    AFunc();
    ADD_FAILURE() << "no exception";
  } catch (const EKvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), ACode);
    EXPECT_EQ(E.Message(), AMessage);
  }
}

TEST(JSONHandler, ValuesKeepTheirTextDecoded) {
  TDoc d = Load(u"{\"n\":007, \"s\":\"a\\\"b\", \"u\":\"\\u00e9\\n\", \"t\":true, \"z\":null, \"f\":1.50}");
  auto* n = d->FindMember(u"n")->GetValueObj();
  EXPECT_EQ(n->JSONType(), jsNumber);
  // A number is held as the text that was written, so its variant is a string and the leading
  // zeros of 007 survive.
  EXPECT_EQ(VarType(n->GetAsVariant()), varUString);
  EXPECT_EQ(n->GetAsString(), u"007");
  EXPECT_EQ(d->FindMember(u"s")->GetAsString(), u"a\"b");
  EXPECT_EQ(d->FindMember(u"u")->GetAsString(), u"\u00E9\n");
  EXPECT_TRUE(d->FindMember(u"t")->GetAsBoolean());
  // A parsed null keeps its text; a created one has none.
  EXPECT_EQ(d->FindMember(u"z")->GetAsString(), u"null");
  EXPECT_EQ(d->FindMember(u"f")->GetAsString(), u"1.50");
  EXPECT_DOUBLE_EQ(d->FindMember(u"f")->GetAsDouble(), 1.5);
  // The integer read does not truncate: the text "1.50" is no integer and gives 0, not 1.
  EXPECT_EQ(d->FindMember(u"f")->GetAsInteger(), 0);
  TDoc e(TKvJSONDocument::Create());
  EXPECT_EQ(e->CreateRootValue(jsNull)->GetAsString(), u"");
  // Members are jsNull whatever they hold.
  EXPECT_EQ(d->FindMember(u"n")->JSONType(), jsNull);
}

TEST(JSONHandler, Failures) {
  // A top-level simple value has nowhere to go.
  ExpectJSONError([] { Load(u"42"); }, 0, u"oeps?");
  ExpectJSONError([] { Load(u"\"text\""); }, 0, u"oeps?");
  // One root per load.
  ExpectJSONError([] { Load(u"{\"a\":1}{\"b\":2}"); }, 0, u"oeps?");
  // A member outside an object.
  std::unique_ptr<TKvJSONReader, TFree> r(TKvJSONReader::Create());
  TDoc d(TKvJSONDocument::Create());
  TKvJSONArray* a = static_cast<TKvJSONArray*>(d->CreateRootValue(jsArray));
  // The handler starts at the array, not at the document, so the array is the current node when
  // the first event arrives. It is declared last and therefore freed before the document and the
  // reader it was given.
  std::unique_ptr<TKvJSONHandler, TFree> h(TKvJSONHandler::Create(r.get(), a));
  try {
    // An array can take values but no named member. This error is caught as a plain Exception, so
    // the helper, which also compares a code, is not used.
    h->StartMember(u"x");
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Invalid objecttype");
  }
  // Extra ends leave no current node; the next event fails cleanly.
  h->EndArray();
  h->EndArray();
  ExpectJSONError([&] { h->Value(jsNumber, u"1"); }, 0, u"oeps?");
}

TEST(JSONHandler, LoadingReplacesTheContent) {
  TDoc d = Load(u"[1]");
  // The old root is dropped before the new text is built; otherwise the second root would fail as
  // in the test above.
  d->SetAsJSON(u"{\"a\":[1,{\"b\":true}],\"c\":\"x\"}");
  EXPECT_EQ(d->GetAsJSON(), u"{\"a\": [1, {\"b\": true}], \"c\": \"x\"}");
  d->SetAsJSON(u"");
  // Empty text is not an error: it leaves a document without a root, which writes as empty text
  // and not as null.
  EXPECT_EQ(d->RootValue(), nullptr);
  EXPECT_EQ(d->GetAsJSON(), u"");
}

TEST(JSONComponent, EventsAndFatalErrorOnce) {
  std::unique_ptr<TKvJSONParser, TFree> p(TKvJSONParser::Create(nullptr));
  // No event assigned: runs through.
  p->Parse(u"{\"a\":[1]}", String());
  String log;
  int fatal = 0;
  IKvJSONLocator* where = nullptr;
  p->OnStartMember = [&](const KvJSONString& n) { log += u"M" + n; };
  // The type is logged as its number right before the text, so "V21" is type 2 with text "1", and
  // "V1x y" is type 1 with text "x y".
  p->OnValue = [&](TKvJSONSimpleDataType t, const KvJSONString& v) { log += u"V" + IntToStr(t) + v; };
  p->OnFatalError = [&](IKvJSONLocator* L, const KvJSONString&) {
    ++fatal;
    where = L;
  };
  p->Parse(u"{\"a\":1}", String());
  EXPECT_EQ(log, u"MaV21");
  // The event does not swallow the error: the handler runs once and the exception still reaches
  // the caller.
  EXPECT_THROW(p->Parse(u"[1 2]", String()), EKvJSONParseError);
  EXPECT_EQ(fatal, 1);
  EXPECT_NE(where, nullptr);
  // Form text through the stream entry point.
  log.clear();
  std::unique_ptr<TKvStringStream, TFree> s(TKvStringStream::CreateEx(String(u"a=x+y")));
  // The flag selects form reading, and 1200 is the code page of UTF-16, the form of the String in
  // the stream. The plus sign arrives as a space.
  p->ParseStream(s.get(), 1200, true, String());
  EXPECT_EQ(log, u"MaV1x y");
}

TEST(JSONDocument, Access) {
  TDoc d = Load(u"{\"a\":1,\"a\":2,\"arr\":[1,2],\"definitions\":{\"Foo\":{}}}");
  // Duplicates: both kept and written, the first found.
  EXPECT_EQ(d->FindMember(u"a")->GetAsInteger(), 1);
  // Both members named "a" count, together with "arr" and "definitions".
  EXPECT_EQ(d->RootValue()->Count(), 4);
  EXPECT_NE(d->GetAsJSON().find(u"\"a\": 1, \"a\": 2"), String::npos);
  EXPECT_EQ(d->FindMember(u"A"), nullptr);
  // The second argument makes the name match without regard to case; by default "A" does not find
  // "a".
  EXPECT_NE(d->FindMember(u"A", true), nullptr);
  // jsoCreate wins over jsoRaise, and adds at most one.
  auto* m = d->GetMember(u"new", {jsoRaise, jsoCreate});
  EXPECT_EQ(m->GetName(), u"new");
  EXPECT_EQ(d->GetMember(u"new", {jsoCreate}), m);
  // With no option set, a missing member is a null result and not an error, so callers must check
  // for it.
  EXPECT_EQ(d->GetMember(u"none", {}), nullptr);
  ExpectJSONError([&] { d->GetMember(u"none", {jsoRaise}); }, 5, u"There is no member with the name \"none\"!");
  auto* foo = d->FindMember(u"definitions")->GetAsObject()->FindMember(u"Foo")->GetAsObject();
  // A path is built from member names. The value object adds no part of its own, and the root
  // alone is "#/".
  EXPECT_EQ(foo->Path(), u"#/definitions/Foo");
  EXPECT_EQ(d->RootValue()->GetAsObject()->Path(), u"#/");
  EXPECT_EQ(foo->Document(), d.get());
}

TEST(JSONDocument, NotSupportedAndOtherErrors) {
  TDoc d = Load(u"{\"arr\":[1],\"s\":\"x\"}");
  TKvJSONBase* arr = d->FindMember(u"arr")->GetValueObj();
  // The message names the class of the node and the method that refused. HasMember reports
  // FindMember because the lookup is what an array lacks.
  ExpectJSONError([&] { arr->HasMember(u"x"); }, 9, u"Instances of TKvJSONArray do not support the FindMember method!");
  // A member passes reads on to a simple value, but for a container the error names the member
  // itself, not the array it holds.
  ExpectJSONError([&] { d->FindMember(u"arr")->GetAsString(); }, 9,
                  u"Instances of TKvJSONMember do not support the GetAsString method!");
  ExpectJSONError([&] { d->RootValue()->GetAsInteger(); }, 9,
                  u"Instances of TKvJSONObject do not support the GetAsInteger method!");
  // The document does not stand in for its root here: Count has to be asked of RootValue(), though
  // FindMember works on both.
  ExpectJSONError([&] { d->Count(); }, 9, u"Instances of TKvJSONDocument do not support the Count method!");
  ExpectJSONError([&] { d->FindMember(u"s")->GetValueObj()->AddMember(u"x"); }, 9,
                  u"Instances of TKvJSONSimpleType do not support the AddMember method!");
  TDoc e(TKvJSONDocument::Create());
  try {
    e->FindMember(u"x");
    FAIL();
  } catch (const EKvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 10);
    EXPECT_EQ(E.Message(), u"There is no root value!");
  }
  // A simple value of a container type cannot be written.
  auto* s = static_cast<TKvJSONSimpleType*>(d->FindMember(u"s")->GetValueObj());
  // SetText takes the container type without complaint; the mismatch surfaces only when the tree
  // is written.
  s->SetText(jsObject, u"x");
  ExpectJSONError([&] { d->GetAsJSON(); }, 6, u"Unexptected JSON type!");
  try {
    e->LoadFromFile(u"/nonexistent/x.json");
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_EQ(E.Message(), u"There is no file \"/nonexistent/x.json\"");
  }
  // Invalid cast for a tree without a document.
  std::unique_ptr<TKvJSONObject, TFree> free(TKvJSONObject::Create(nullptr));
  EXPECT_THROW(free->Document(), EInvalidCast);
}

TEST(JSONDocument, FloatsFromVariantsReadBackToTheSameValue) {
  TDoc d(TKvJSONDocument::Create());
  auto* o = static_cast<TKvJSONObject*>(d->CreateRootValue(jsObject));
  o->AddMember(u"p", Variant(0.1 + 0.2));
  o->AddMember(u"z", Variant(-0.0));
  o->AddMember(u"e", Variant(1e20));
  // 0.1 + 0.2 needs 17 digits to read back as the same double. The sign of -0 is checked in the
  // text, since -0.0 == 0.0 would hide its loss in a comparison of values.
  EXPECT_EQ(d->GetAsJSON(), u"{\"p\": 0.30000000000000004, \"z\": -0, \"e\": 1E20}");
  EXPECT_EQ(o->FindMember(u"p")->GetAsDouble(), 0.1 + 0.2);
}

TEST(JSONDocument, Building) {
  TDoc d(TKvJSONDocument::Create());
  auto* o = static_cast<TKvJSONObject*>(d->CreateRootValue(jsObject));
  // 2 to the power 40 is 1099511627776, past 32 bits, so a detour through Integer would show.
  o->AddMember(u"i", Variant(static_cast<long long>(1) << 40));
  o->AddMember(u"f", Variant(1.5));
  o->AddMember(u"b", Variant(true));
  o->AddMember(u"s", Variant(String(u"x\"")));
  o->AddMember(u"n", Variant::Null());
  o->AddMember(u"d", Variant(TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 10))));
  // The bounds are inclusive: {0, 1} makes two elements.
  Variant arr = VarArrayCreate({0, 1}, varVariant);
  arr.SetElement({0}, Variant(1));
  arr.SetElement({1}, Variant(String(u"y")));
  o->AddMember(u"a", arr);
  o->AddMember(u"empty");
  // A string member added without text is written as null, while the array element added below
  // with the same type and no text is written as "".
  o->AddMember(u"t", jsString);
  auto* a2 = o->AddMember(u"list", jsArray)->GetAsArray();
  a2->AddValue(jsString);
  // Number text is written as given: 1e3 does not become 1000.
  a2->AddValue(jsNumber, u"1e3");
  a2->AddValue(Variant(2));
  EXPECT_EQ(d->GetAsJSON(),
            u"{\"i\": 1099511627776, \"f\": 1.5, \"b\": true, \"s\": \"x\\\"\", \"n\": null, "
            u"\"d\": \"2024-03-05T07:08:09.010\", \"a\": [1, \"y\"], \"empty\": null, \"t\": null, "
            u"\"list\": [\"\", 1e3, 2]}");
  EXPECT_EQ(o->FindMember(u"d")->GetAsString(), u"2024-03-05T07:08:09.010");
  // Text cannot be the value of a container. The failed call adds nothing, as the three elements
  // after the exchange show.
  EXPECT_THROW(a2->AddValue(jsObject, u"x"), EInvalidCast);
  // Setters give a member a value of the right type.
  auto* m = o->AddMember(u"x");
  m->SetAsDouble(1500);
  EXPECT_EQ(m->GetValueObj()->JSONType(), jsNumber);
  EXPECT_EQ(m->GetValueObj()->GetAsJSON(), u"1500");
  a2->Exchange(0, 2);
  EXPECT_EQ(a2->GetAsJSON(), u"[2, 1e3, \"\"]");
  a2->DeleteValue(1);
  EXPECT_EQ(a2->GetAsJSON(), u"[2, \"\"]");
  // Emptied, the member has no value and is written with null.
  m->SetAsJSON(u"");
  EXPECT_EQ(m->GetValueObj(), nullptr);
  EXPECT_EQ(m->GetAsJSON(), u"\"x\": null");
  // Clearing the object drops its members, so m and a2 must not be used from here on. The object
  // itself stays the root, which is why the document writes {} and not empty text.
  o->SetAsJSON(u"");
  EXPECT_EQ(o->LastMember(), nullptr);
  EXPECT_EQ(d->GetAsJSON(), u"{}");
}

TEST(JSONLifetime, RemovedNodesLiveWhileReferenced) {
  TDoc d = Load(u"{\"a\":{\"b\":[1,2]},\"c\":3}");
  TIntf<IKvJSONMember> a = d->DocFindMemberIntf(u"a", false);
  TIntf<IKvJSONBase> arr = a->GetValue()->GetMember(u"b", {})->GetValue();
  // Removal takes the member out of the tree, but the interface in a keeps it and all below it
  // alive.
  d->RootValue()->GetAsObject()->RemoveMemberIntf(a.get());
  EXPECT_EQ(d->GetAsJSON(), u"{\"c\": 3}");
  EXPECT_EQ(arr->GetAsJSON(), u"[1, 2]");
  // The document goes first; the removed branch stays until its release.
  d.reset();
  EXPECT_EQ(a->GetValue()->GetAsJSON(), u"{\"b\": [1, 2]}");
  // arr still refers to a node inside the branch that a lets go, so it has to stay valid until its
  // own release at the end of the test.
  a = nullptr;
  // A node freed with its tree while referenced is detached, then freed.
  TDoc e = Load(u"[1,[2]]");
  TIntf<IKvJSONBase> inner = e->RootValue()->GetItemIntf(1);
  // This frees the tree outright although inner still counts a reference to one of its nodes.
  e.reset();
  EXPECT_EQ(inner->GetAsJSON(), u"[2]");
  EXPECT_EQ(inner->Count(), 1);
}

TEST(JSONLifetime, OwnerlessArrayFreesNoElement) {
  TDoc d = Load(u"[{\"x\":1},{\"x\":2}]");
  {
    // Created without an owner, the array only lists nodes that belong to another tree. It is
    // freed at the end of this block, so the check after it would meet freed objects if the array
    // had taken them along.
    std::unique_ptr<TKvJSONArray, TFree> sel(TKvJSONArray::Create(nullptr));
    for (TKvJSONBase* n : d->RootValue()->Objects()) sel->AddNode(n);
    EXPECT_EQ(sel->Count(), 2);
  }
  EXPECT_EQ(d->GetAsJSON(), u"[{\"x\": 1}, {\"x\": 2}]");
  // Through an interface, a document frees itself at its last release.
  TIntf<IKvJSONDocument> di(TKvJSONDocument::CreateFromJSON(u"{\"k\":[true]}"));
  EXPECT_EQ(di->GetMember(u"k", {})->GetAsArray()->Count(), 1);
  EXPECT_EQ(di->GetRootValue()->GetJSONType(), jsObject);
}

}  // namespace
