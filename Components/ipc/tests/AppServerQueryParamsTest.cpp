// Query parameters as JSON: the type guessed for each value, the lookups
// and their 400 errors, and the decoded names and values beside what
// Python's urllib.parse.parse_qsl makes of the same query strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KvAppServerTestTools.h"

using namespace Korvane;
using namespace KvAppServerTest;

namespace {

using TParamsPtr = std::unique_ptr<TKvAppServerQueryParams, TFreeObj>;

TParamsPtr Params(const std::string& AQuery) { return TParamsPtr(New<TKvAppServerQueryParams>(Utf8ToString(AQuery))); }

// "name=type:json" for each member, in order.
std::string Members(TKvAppServerQueryParams* P) {
  std::string R;
  for (TKvJSONBase* M : P->Document()->RootValue()->Objects()) {
    TKvJSONBase* V = M->GetValueObj();
    const char* T = "?";
    switch (V ? V->JSONType() : jsNull) {
      case jsNull: T = "null"; break;
      case jsBool: T = "bool"; break;
      case jsNumber: T = "number"; break;
      case jsString: T = "string"; break;
      case jsObject: T = "object"; break;
      case jsArray: T = "array"; break;
      default: break;
    }
    R += (R.empty() ? "" : " ") + U8(M->GetName()) + "=" + T + ":" + (V ? U8(V->GetAsJSON()) : "-");
  }
  return R;
}

// Query strings and the members each gives, "name=type:json" in order.
const struct TTypedQuery {
  const char* Query;
  const char* Members;
} cTypedQueries[] = {
    {"a=1&b=1.5&c=true&d=x&e=&f", "a=number:1 b=number:1.5 c=bool:true d=string:\"x\" e=null:null f=null:null"},
    {"n=-3&v=1.2.3&z=0123", "n=string:\"-3\" v=string:\"1.2.3\" z=number:123"},
    {"s=123456789012345678901234&t=1234567890123456789012345",
     "s=string:\"123456789012345678901234\" t=string:\"1234567890123456789012345\""},
    {"max=9223372036854775807&over=9223372036854775808", "max=number:9223372036854775807 over=string:\"9223372036854775808\""},
    {"f=.5&g=5.&h=.", "f=number:0.5 g=number:5 h=string:\".\""},
    {"j=%7B%22k%22%3A1%7D&l=%5B1%2C%22x%22%5D", "j=object:{\"k\": 1} l=array:[1, \"x\"]"},
    {"t=tomato&u=yes&w=t&x=False&y=false", "t=bool:false u=string:\"yes\" w=bool:false x=string:\"False\" y=bool:false"},
    {"a=1&a=one&&b", "a=number:1 a=string:\"one\" b=null:null"},
    {"sp=a+b%20c&pl=%2B", "sp=string:\"a b c\" pl=string:\"+\""},
    {"raw%20name", "raw%20name=null:null"},  // a piece without "=" keeps its name as it is
    {"k=a=b", "k=string:\"a=b\""},
};

TEST(AppServerQueryParams, GuessedTypes) {
  for (const TTypedQuery& C : cTypedQueries) {
    const TParamsPtr P = Params(C.Query);
    EXPECT_EQ(Members(P.get()), C.Members) << C.Query;
    EXPECT_EQ(P->Data()->AsUTF8().Bytes(), C.Query);
  }
  const TParamsPtr P = Params("a=1&a=2");
  EXPECT_EQ(P->ValueOfField(u"a", true), u"1") << "the first of two";
}

TEST(AppServerQueryParams, Failures) {
  // The first failing piece decides, whether or not a value is read as JSON.
  for (const char* Q : {"=5", "a=1&=5", "%3D=1&=x", "b=[1]&=5", "=5&j={bad", "a&&b=2&=5"}) {
    try {
      Params(Q);
      ADD_FAILURE() << Q;
    } catch (const Exception& E) {
      EXPECT_EQ(E.ClassName(), u"Exception") << Q;
      EXPECT_EQ(E.Message(), u"Invalid QueryString (missing keyname)!") << Q;
    }
  }
  // A value is one JSON text: what follows it is no part of it, and is not dropped.
  for (const char* Q : {"j=%7Bnot json", "j=[1]+7", "j=%7B%7Dx", "j=[1]]", "a=1&j=[1,{\"b\":null}]+7&b=2"})
    EXPECT_ANY_THROW(Params(Q)) << Q;
  EXPECT_EQ(Members(Params("j=[1]+&k={}%0A").get()), "j=array:[1] k=object:{}");
  const TParamsPtr Empty = Params("");
  EXPECT_TRUE(Empty->IsEmpty());
  EXPECT_EQ(Empty->ValueOfField(u"x", false), u"");
  EXPECT_EQ(Empty->FindMember(u"x"), nullptr);
  const TParamsPtr Some = Params("a=1&n");
  EXPECT_FALSE(Some->IsEmpty());
  EXPECT_EQ(Some->ValueOfField(u"n", true), u"");
  EXPECT_EQ(Some->ValueOfField(u"missing", false), u"");
  struct {
    TKvAppServerQueryParams* P;
    const char16_t* Name;
    bool Select;
  } Raising[] = {{Empty.get(), u"x", false}, {Empty.get(), u"$.x", true}, {Some.get(), u"missing", false}};
  for (const auto& C : Raising) {
    try {
      if (C.Select)
        C.P->SelectNode(C.Name, true);
      else
        C.P->ValueOfField(C.Name, true);
      ADD_FAILURE() << U8(String(C.Name));
    } catch (const EKvHTTPException& E) {
      EXPECT_EQ(E.HTTPStatus().StatusCode, 400);
      EXPECT_EQ(E.Message(), u"There is no value for the parameter with the name " + String(C.Name) + u"!");
    }
  }
  EXPECT_EQ(Some->SelectNode(u"$.nothing", false), nullptr);
  ASSERT_NE(Some->SelectNode(u"$.a", false), nullptr);
  EXPECT_EQ(Some->SelectNode(u"$.a", false)->GetAsString(), u"1");
}

// Names and values decoded as Python's parse_qsl decodes them (keeping blank
// values), for every query of the table above and more, beyond U+FFFF too.
// A piece without "=" is the one departure: its name stays as it stands.
TEST(AppServerQueryParams, DecodedLikePython) {
  std::vector<std::string> Queries = {
      "%F0%9F%98%80=%F0%9F%8E%89&\xC3\xA9t\xC3\xA9=\xE2\x82\xAC\xF0\x9D\x84\x9E",
      "n%C3%A4me=v+a+l%25ue&x=%41%42&y=%zz&z=100%",
      "q=%22quoted%22&w=a%26b%3Dc",
      "\xF0\x9F\x98\x80key=%E6%97%A5%E6%9C%AC%E8%AA%9E",
      "j=[1]+&k={}%0A&m=%5B%7B%22%C3%A9%22%3A%22%F0%9F%98%80%22%7D%5D",
  };
  for (const TTypedQuery& C : cTypedQueries) Queries.push_back(C.Query);
  const std::string Script =
      "import sys, json, urllib.parse\n"
      "for q in sys.stdin.buffer.read().decode(\"utf-8\").split(\"\\n\"):\n"
      "    print(json.dumps(urllib.parse.parse_qsl(q, keep_blank_values=True)))\n";
  std::string Input;
  for (const std::string& Q : Queries) Input += (Input.empty() ? "" : "\n") + Q;
  const std::string Out = RunCommand("/usr/bin/python3 -c '" + Script + "'", nullptr, Input);
  std::vector<std::string> Lines;
  size_t S = 0;
  for (size_t E; (E = Out.find('\n', S)) != std::string::npos; S = E + 1) Lines.push_back(Out.substr(S, E - S));
  ASSERT_EQ(Lines.size(), Queries.size()) << Out;
  for (size_t I = 0; I < Queries.size(); ++I) {
    const std::string& Q = Queries[I];
    // The pieces parse_qsl keeps: the non-empty ones.
    std::vector<std::string> Pieces;
    for (size_t B = 0, E; B <= Q.size(); B = E + 1) {
      E = std::min(Q.find('&', B), Q.size());
      if (E > B) Pieces.push_back(Q.substr(B, E - B));
    }
    std::unique_ptr<TKvJSONDocument, TFreeObj> Py(TKvJSONDocument::CreateFromJSON(KvJSONString(Utf8ToString(Lines[I]))));
    const TParamsPtr P = Params(Q);
    const auto& Ours = P->Document()->RootValue()->Objects();
    TKvJSONBase* Theirs = Py->RootValue();
    ASSERT_EQ(Integer(Ours.size()), Theirs->Count()) << Q;
    ASSERT_EQ(Pieces.size(), Ours.size()) << Q;
    for (Integer K = 0; K < Theirs->Count(); ++K) {
      TKvJSONBase* Pair = Theirs->Item(K);
      const String Value = Pair->Item(1)->GetAsString();
      const std::string& Piece = Pieces[size_t(K)];
      const std::string Name = Piece.find('=') == std::string::npos ? Piece : U8(Pair->Item(0)->GetAsString());
      auto* M = static_cast<TKvJSONMember*>(Ours[size_t(K)]);
      EXPECT_EQ(U8(M->GetName()), Name) << Q << " #" << K;
      TKvJSONBase* V = M->GetValueObj();
      std::string Got;
      switch (V->JSONType()) {
        case jsNull: Got = ""; break;
        case jsString: Got = U8(V->GetAsString()); break;
        case jsBool: Got = V->GetAsBoolean() == (Value == u"true") ? U8(Value) : "<bool differs>"; break;
        case jsObject:
        case jsArray: {
          // The same JSON text as Python's decoded value.
          std::unique_ptr<TKvJSONDocument, TFreeObj> J(TKvJSONDocument::CreateFromJSON(KvJSONString(Value)));
          Got = V->GetAsJSON() == J->RootValue()->GetAsJSON() ? U8(Value) : U8(V->GetAsJSON());
          break;
        }
        default:
          if (Value.find(u'.') == String::npos)
            Got = V->GetAsLargeInt() == std::stoll(U8(Value)) ? U8(Value) : "<integer differs>";
          else
            Got = V->GetAsDouble() == std::stod(U8(Value)) ? U8(Value) : "<number differs>";
          break;
      }
      EXPECT_EQ(Got, U8(Value)) << Q << " #" << K;
    }
  }
}

}  // namespace
