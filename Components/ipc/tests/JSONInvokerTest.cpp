// The JSON invoker: arguments bound from queries, paths and bodies of every
// kind, built without a server; results checked with Python's json and xml.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvJSONInvokerTestModule.h"
#include "uKvBase64.h"
#include "uKvHTTPBase.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {

// The module instance is made on the first call and shared by the tests that use it; it is not
// freed. The types are registered before the constructor runs, so the order inside the lambda
// matters. What a call stores in it (FUpload, FUploadName, FLastText) stays there for later calls.
TShop* Shop() {
  static TShop* LShop = [] {
    RegisterJSONInvokerTestTypes();
    return New<TShop>(nullptr);
  }();
  return LShop;
}

// An aggregate that the tables fill by position: query, path, content type, body, then the two
// defaults. A field put in between would shift the values of the existing rows.
struct TRequest {
  std::string Query;
  std::string Path;
  std::string ContentType;
  std::string Body;
  // With true and an empty Body the invoker gets a body object over empty text; with false it gets
  // no body object. The table tests both, as "empty body" and "no body".
  bool HasBody = true;
  // The type the caller asks for. Invoke receives it and may answer with another one, which ends
  // up in TReply::Type.
  String Mime = u"application/json";
};

// After a success Error is empty and Body and Type hold the answer. After a failure during binding
// Body and Type are still empty, because Answer was not reached.
struct TReply {
  std::string Body;
  String Type;
  String Error;
  String ErrorClass;
  // Stays 0 unless the exception is an EKvHTTPException, so 0 together with an Error text means a
  // failure without an HTTP status.
  Integer Status = 0;
};

// The invoker's answer and its content type in a reply.
void Answer(TKvJSONInvoker* AInvoker, String AMime, TReply& r) {
  // AMime goes in as the requested type and comes back as the content type of the answer, so it
  // must be copied to the reply after this call, not before.
  TStream* s = AInvoker->Invoke(AMime);
  r.Type = AMime;
  // Invoke may return no stream, which leaves Body empty. A returned stream belongs to the caller
  // and is freed here.
  if (s) {
    r.Body = TShop::ReadAll(s);
    s->Free();
  }
}

void Failed(const Exception& E, TReply& r) {
  r.Error = E.Message();
  r.ErrorClass = E.ClassName();
  // The status exists only in the HTTP exception class, and the handler catches the base class,
  // hence the cast of a pointer, which gives null for the others instead of throwing.
  if (auto* h = dynamic_cast<const EKvHTTPException*>(&E)) r.Status = h->ErrorCode();
}

// Runs one request from binding to answer and turns an Exception into fields of the reply, so
// tests compare failures like results. Without a module the shared Shop() is used.
TReply Call(const String& AMember, const TRequest& ARequest, TComponent* AModule = nullptr) {
  TReply r;
  if (!AModule) AModule = Shop();
  // Query and path are handed over as streams even when their text is empty; only the body can be
  // absent.
  auto* LQuery = TKvStringStream::CreateEx(UTF8String(ARequest.Query));
  auto* LPath = TKvStringStream::CreateEx(UTF8String(ARequest.Path));
  TIntf<IKvBodyContent> LBody;
  if (ARequest.HasBody)
    LBody = TIntf<IKvBodyContent>(static_cast<IKvBodyContent*>(New<TKvBodyContent>(
        TKvStringStream::CreateEx(UTF8String(ARequest.Body)), Utf8ToString(ARequest.ContentType))));
  // The module name is a label that appears in error texts. It is "Shop" for other modules too, as
  // in CallThroughTheFormReader, so that the errors of both can be compared.
  auto* LInvoker = New<TKvJSONInvoker>(nullptr, AModule, u"Shop");
  try {
    // Binding happens here and the member runs in Answer. Both stand in the try, so a bad argument
    // and a failing member are reported the same way.
    LInvoker->Initialize(AMember, LQuery, LPath, LBody.get(), nullptr, nullptr, nullptr, false);
    Answer(LInvoker, ARequest.Mime, r);
  } catch (const Exception& E) {
    Failed(E, r);
  }
  // Reached after a success and after a caught Exception alike. The invoker goes first because it
  // was given the two streams, which are still this function's to free.
  LInvoker->Free();
  LQuery->Free();
  LPath->Free();
  return r;
}

// ---------------------------------------------------------------------------
// Binding

struct TBindCase {
  const char* Name;
  const char16_t* Member;
  TRequest Request;
  // Compared byte for byte, so the quotes and escapes of JSON belong to it: the text one/two is
  // expected as "one\/two". It is null in rows that expect an error.
  const char* Result;  // the JSON body
  // Null means that the call must succeed; otherwise it is the whole expected message, line break
  // included.
  const char16_t* Error;
};

// The sources add up, and the body is read after the query and the path. With query a=1 and body
// {"a":3} the answer is "3|": the body's 3 replaced the 1 and b stayed empty. With path 12 and
// body {"b":"z"} it is "12|z". Path pieces go to the parameters in order, while a member with a
// single parameter takes the path unsplit.
TEST(JSONInvokerBinding, Table) {
  const TBindCase LCases[] = {
      {"json object", u"Pair", {"", "", "application/json", R"({"a":1,"b":"x"})"}, "\"1|x\"", nullptr},
      {"names ignore case", u"Pair", {"", "", "application/json", R"({"A":1,"B":"x"})"}, "\"1|x\"", nullptr},
      {"form with its type", u"Pair", {"", "", "application/x-www-form-urlencoded", "a=1&b=x"}, "\"1|x\"", nullptr},
      {"form without a type", u"Pair", {"", "", "", "a=1&b=x"}, "\"1|x\"", nullptr},
      {"form escapes", u"Pair", {"", "", "", "a=2&b=%C3%A9+%26"}, "\"2|\xC3\xA9 &\"", nullptr},
      {"query and body", u"Pair", {"a=1", "", "application/json", R"({"b":2})"}, "\"1|2\"", nullptr},
      {"query as JSON", u"Pair", {"%7B%22a%22%3A4%7D", "", "", "", false}, "\"4|\"", nullptr},
      {"body over query", u"Pair", {"a=1", "", "", R"({"a":3})"}, "\"3|\"", nullptr},
      {"skipped members", u"Pair", {"_=123&cacheBuster=9", "", "", R"({"x":{"y":[1,{"z":2}]},"a":5,"q":[],"b":"y"})"}, "\"5|y\"", nullptr},
      {"empty body", u"Pair", {"", "", "application/json", ""}, "\"0|\"", nullptr},
      {"no body", u"Pair", {"", "", "", "", false}, "\"0|\"", nullptr},
      {"path whole", u"One", {"", "one/two", "", "", false}, "\"one\\/two\"", nullptr},
      {"path split", u"Two", {"", "one/two", "", "", false}, "\"one,two\"", nullptr},
      {"path empty pieces", u"Two", {"", "/one//two/", "", "", false}, "\"one,two\"", nullptr},
      {"path converted", u"Pair", {"", "12/x", "", "", false}, "\"12|x\"", nullptr},
      {"path then body", u"Pair", {"", "12", "", R"({"b":"z"})"}, "\"12|z\"", nullptr},
      {"too many", u"Two", {"", "a/b/c", "", "", false}, nullptr, u"Too many parameters!"},
      {"var by path", u"Inc", {"", "4", "", "", false}, nullptr, u"The specified WebMethod cannot be called using a PATH based REST call!"},
      {"path not a number", u"Pair", {"", "abc/x", "", "", false}, nullptr, u"An invalid argument was specified (abc)!"},
      {"record in place", u"Area", {"", "", "", R"({"AArea":{"Width":3,"Height":4}})"}, "12", nullptr},
      {"array", u"Sum", {"", "", "", R"({"AValues":[1,2,3,4]})"}, "10", nullptr},
      {"class filled", u"Thing", {"", "", "", R"({"AThing":{"Name":"n","Size":2}})"}, "\"TThing:n\\/2\"", nullptr},
      {"descendant named", u"Thing", {"", "", "", R"({"AThing":{"className":"TBigThing","Name":"b","Weight":9}})"}, "\"TBigThing:b\\/0\\/9\"", nullptr},
      {"unregistered class named", u"Thing", {"", "", "", R"({"AThing":{"className":"TNope","Name":"c"}})"}, "\"TThing:c\\/0\"", nullptr},
      {"component named", u"Thing", {"", "", "", R"({"AThing":{"className":"TShop","Name":"d"}})"}, "\"TThing:d\\/0\"", nullptr},
      {"enum by ordinal", u"Colour", {"", "", "", R"({"AColour":2})"}, "2", nullptr},
      {"enum by name", u"Colour", {"", "", "", R"({"AColour":"ckGreen"})"}, "1", nullptr},
      {"enum asString", u"Colour", {"", "", "", R"({"AColour":{"asString":"ckBlue"}})"}, "2", nullptr},
      {"enum asInt", u"Colour", {"", "", "", R"({"AColour":{"asInt":2}})"}, "2", nullptr},
      {"enum empty", u"Colour", {"", "", "", R"({"AColour":""})"}, "0", nullptr},
      {"enum from form", u"Colour", {"", "", "", "AColour=ckGreen"}, "1", nullptr},
      {"enum unknown", u"Colour", {"", "", "", R"({"AColour":"ckPink"})"}, nullptr, u"Failed to deserialize the value \"ckPink!\r\nNo matching enumeration value found."},
      {"enum ordinal too big", u"Colour", {"", "", "", R"({"AColour":7})"}, nullptr, u"Failed to deserialize the value \"7!\r\nNo matching enumeration value found."},
      {"value without argument", u"Answer", {"", "", "", "[5]"}, nullptr, u"Failed to deserialize the value \"5!\r\nNo argument found to store the value in."},
      {"header by class name", u"Ticket", {"", "", "", R"({"ticket":{"Ticket":"T-1"}})"}, "\"T-1\"", nullptr},
      {"TValue class", u"Describe", {"", "", "", R"({"AValue":{"className":"TThing","Name":"v"}})"}, "\"thing v\"", nullptr},
      {"TValue text", u"Describe", {"", "", "", R"({"AValue":"plain"})"}, "\"text plain\"", nullptr},
      {"TValue object text", u"Describe", {"", "", "", R"({"AValue":{"k":[1,"x"]}})"}, "\"text {\\\"k\\\":[1,\\\"x\\\"]}\"", nullptr},
  };
  for (const TBindCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    const TReply r = Call(c.Member, c.Request);
    // The error is compared in both branches. In a row that expects a result an unexpected
    // exception then shows its own text, not just a body that differs.
    if (c.Error) {
      EXPECT_EQ(r.Error, String(c.Error));
    } else {
      EXPECT_EQ(r.Error, String());
      EXPECT_EQ(r.Body, c.Result);
    }
  }
}

// A body nested past the reader's limit fails as the reader fails, as a
// client's error; so does a scalar body, which the first byte sends to the
// form reader.
TEST(JSONInvokerBinding, ReaderFailuresAreClientErrors) {
  // In order: arrays nested 100000 deep, objects nested 5000 deep, a comma before the closing
  // brace, a name without a value, and a bare number.
  for (const std::string& LBody : {std::string(100000, '[') + std::string(100000, ']'),
                                   std::string("{\"a\":") + std::string(5000, '{'), std::string("{\"a\":1,}"),
                                   std::string("{\"a\""), std::string("5")}) {
    const TReply r = Call(u"Pair", {"", "", "application/json", LBody});
    EXPECT_EQ(r.ErrorClass, u"EKvHTTPException") << StringToUtf8(r.Error);
    EXPECT_EQ(r.Status, 400);
    // The wording is left open, because it comes from the reader; class and status are what
    // callers can rely on.
    EXPECT_FALSE(r.Error.empty());
  }
}

// The same text arrives by six ways in, written as UTF-8, as JSON escapes with a surrogate pair,
// or as percent escapes with "+" for a blank. The path row also shows that the slash at the end
// survives when the path is not split.
TEST(JSONInvokerBinding, TextBeyondTheBasicPlaneReachesTheArgument) {
  const std::string LText = "\xF0\x9F\x98\x80 \xE6\x97\xA5 \xC3\xA9 /";  // U+1F600, U+65E5, U+00E9
  const String LExpected = Utf8ToString(LText);
  // U+1F600 takes two UTF-16 units; three blanks, two letters and the slash take one unit apiece,
  // which makes 2 + 6 = 8. If the decoding were wrong, the comparisons below would test against a
  // wrong text.
  ASSERT_EQ(LExpected.size(), 8u);  // a surrogate pair and six more
  struct TCase {
    const char* Name;
    TRequest Request;
  } LCases[] = {
      {"json", {"", "", "application/json; charset=utf-8", "{\"AText\":\"" + LText + "\"}"}},
      {"json escapes", {"", "", "", "{\"AText\":\"\\ud83d\\ude00 \\u65e5 \\u00e9 \\/\"}"}},
      {"form", {"", "", "", "AText=%F0%9F%98%80+%E6%97%A5+%C3%A9+%2F"}},
      {"query", {"AText=%F0%9F%98%80+%E6%97%A5+%C3%A9+%2F", "", "", "", false}},
      {"path", {"", LText, "", "", false}},
      {"xml", {"", "", "application/xml", "<r><AText>" + LText + "</AText></r>"}},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    // The module is shared between the cases. Without this a case that never reached the member
    // would pass on the text the previous case left behind.
    Shop()->FLastText.clear();
    const TReply r = Call(u"One", c.Request);
    EXPECT_EQ(r.Error, String());
    // The argument as the member received it is compared, not the body, so the escaping of the
    // answer plays no part.
    EXPECT_EQ(Shop()->FLastText, LExpected);
  }
}

// Members of the other scalar kinds, as arguments and as results.
class TKinds : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TKinds, TComponent, u"uInvokerTest")
  using TComponent::TComponent;
  // Puts the four arguments into one text, so a single body shows how they were all converted:
  // true, 0.5, 9007199254740993 and ckBlue give T|0.5|9007199254740993|2.
  String Mixed(bool AFlag, double AValue, Int64 ABig, TColourKind AColour) {
    return String(AFlag ? u"T" : u"F") + u"|" + FloatToStr(AValue) + u"|" + IntToStr(ABig) + u"|" +
           IntToStr(Integer(AColour));
  }
  bool Flag() { return true; }
  double Half() { return 0.5; }
  // 2^53 + 1 = 9007199254740993 is the first positive integer a double cannot hold. A detour
  // through floating point would write 9007199254740992.
  Int64 Big() { return (Int64(1) << 53) + 1; }
  // Holds what the two formats must escape or encode: quotation marks, a backslash, a line feed,
  // angle brackets, a letter beyond ASCII and a surrogate pair.
  String Greeting() { return u"caf\u00e9 \"\U0001F600\" </x> \\ line\nend and a text longer than fits inline"; }
  String Empty() { return String(); }
  TColourKind Favourite() { return ckBlue; }
};
// The names given here are the ones requests use. The parameter names must stand in the order of
// the method's parameters, because the list is what ties a name to a position.
void KvDescribeType(TKvTypeTag<TKinds>, TRttiBuilder<TKinds>& B) {
  B.Method<&TKinds::Mixed>(u"Mixed", {u"AFlag", u"AValue", u"ABig", u"AColour"}, mvPublished)
      .Method<&TKinds::Flag>(u"Flag", {}, mvPublished)
      .Method<&TKinds::Half>(u"Half", {}, mvPublished)
      .Method<&TKinds::Big>(u"Big", {}, mvPublished)
      .Method<&TKinds::Greeting>(u"Greeting", {}, mvPublished)
      .Method<&TKinds::Empty>(u"Empty", {}, mvPublished)
      .Method<&TKinds::Favourite>(u"Favourite", {}, mvPublished);
}

TKinds* Kinds() {
  // Shop() is called only for the types it registers, and the class's own type information is
  // fetched before the instance is made. C++ runs this initialiser once even when several threads
  // arrive together, which the threaded test below relies on.
  static TKinds* LKinds = [] {
    (void)Shop();
    (void)TKvTypes::GetTypeInfo(TKinds::StaticClass());
    return New<TKinds>(nullptr);
  }();
  return LKinds;
}

// The query read by the form reader alone (what every query went through
// before plain pairs were bound directly): JSON when its decoded text starts
// like JSON, form pairs otherwise.
TReply CallThroughTheFormReader(const String& AMember, const std::string& AQuery, TComponent* AModule) {
  TReply r;
  auto* LInvoker = New<TKvJSONInvoker>(nullptr, AModule, u"Shop");
  try {
    // No query, path or body: this selects the member and binds nothing, so the arguments seen by
    // Answer come from the reader alone.
    LInvoker->Initialize(AMember, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    const String LDecoded = KvURLDecode(RawByteString(AQuery.data(), AQuery.size()));
    auto* LReader = New<TKvJSONInvokerDeserializer>(LInvoker);
    // The decision is made on the decoded text, because a JSON query may arrive escaped:
    // %7B%22a%22%3A4%7D starts with a brace only after decoding.
    const bool LJSON = !LDecoded.empty() && (LDecoded[0] == u'[' || LDecoded[0] == u'{');
    // JSON is read decoded, but form pairs are passed on as they came. Decoding those first would
    // turn a %26 inside a value into a separator and break the pair in two.
    auto* LText = TKvStringStream::CreateEx(UTF8String(LJSON ? StringToUtf8(LDecoded) : AQuery));
    try {
      // The second argument selects the form reader when true.
      LReader->Deserialize(LText, !LJSON);
    } catch (...) {
      // Frees what the inner block made and passes the exception on; the outer handler then
      // records it as Call does.
      LText->Free();
      LReader->Free();
      throw;
    }
    LText->Free();
    LReader->Free();
    Answer(LInvoker, u"application/json", r);
  } catch (const Exception& E) {
    Failed(E, r);
  }
  LInvoker->Free();
  return r;
}

// Queries of plain pairs are bound without the form reader: every query binds
// (or fails) exactly as the reader binds it, the ones it reads itself too.
TEST(JSONInvokerBinding, QueriesBindAsTheFormReaderBindsThem) {
  // Holds no expected answers: a row is a member and a query, and the reader supplies what is
  // expected. Rows with odd or broken queries are therefore as useful as good ones.
  struct TCase {
    const char16_t* Member;
    const char* Query;
  } LCases[] = {
      {u"Pair", "a=2&b=x"},
      {u"Pair", "b=x&a=2"},
      {u"Pair", "A=2&B=x"},
      {u"Pair", "a=2&a=7&b=x&b=y"},
      {u"Pair", "_=1&a=2&_b=3&b=x"},
      {u"Pair", "a=&b="},
      {u"Pair", "a=x&b=y"},
      {u"Pair", "a=2.5"},
      {u"Pair", "a=99999999999"},
      {u"Pair", "a=+5&b=1"},
      {u"Pair", "a=0x10"},
      {u"Pair", "a=2&b=a+b%20c%21%7e"},
      {u"Pair", "a=2&b=%22q%22%5C%2F%3D%26"},
      {u"Pair", "a=2&b=x=y"},
      {u"Pair", "a=2&b=%C3%A9"},
      {u"Pair", "a=2&b=caf\xC3\xA9"},
      {u"Pair", "a=2&b=[1]"},
      {u"Pair", "a=2&b=%7B%7D"},
      {u"Pair", "a=2&b={\"k\":1}"},
      {u"Pair", "a=2&"},
      {u"Pair", "a=2&&b=x"},
      {u"Pair", "a&b=x"},
      {u"Pair", "=1&a=2"},
      {u"Pair", "a[0]=1"},
      {u"Pair", "a%5B0%5D=1"},
      {u"Pair", "b%5b=1"},
      {u"Pair", "a=2&c=9"},
      {u"Pair", "a=2&e=9"},
      {u"Pair", "%7B%22a%22%3A4%7D"},
      {u"Pair", "{\"a\":4}"},
      {u"Pair", "[4]"},
      {u"Pair", "%61=3"},
      {u"Pair", "a=1&b=%0A"},
      {u"Pair", "a=1&b=x%0D%0Ay"},
      {u"Pair", "a=1&b=x\ny"},
      {u"Pair", "a=1%"},
      {u"Pair", "a=%zz"},
      {u"Pair", "a=%4"},
      {u"Pair", "a=1&b=\x01"},
      {u"Pair", "a=1&b=%7F"},
      {u"Two", "Y=2&X=1"},
      {u"One", "AText=a%2Fb"},
      {u"Describe", "AValue=plain"},
      {u"Describe", "AValue=a%22b"},
      {u"Thing", "AThing=x"},
      {u"Area", "AArea=3"},
      {u"Sum", "AValues=1"},
      {u"Sum", "AValues[]=1&AValues[]=2"},
      {u"Colour", "AColour=ckGreen"},
      {u"Colour", "AColour=2"},
      {u"Colour", "AColour=ckPink"},
      {u"Colour", "AColour=7"},
      {u"Colour", "AColour="},
      {u"Answer", "x=1"},
      {u"Mixed", "AFlag=true&AValue=0.5&ABig=9007199254740993&AColour=ckBlue"},
      {u"Mixed", "AFlag=1&AValue=1e-3&ABig=-5&AColour=1"},
      {u"Mixed", "AFlag=false&AValue=-0&ABig=9223372036854775807"},
      {u"Mixed", "AFlag=yes"},
      {u"Mixed", "AValue=abc"},
      {u"Mixed", "ABig=9223372036854775808"},
      {u"Mixed", "aflag=TRUE&avalue=2"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(std::string(StringToUtf8(String(c.Member))) + "?" + c.Query);
    // Mixed is a member of TKinds; the other members in the table belong to the shop.
    TComponent* LModule = String(c.Member) == u"Mixed" ? static_cast<TComponent*>(Kinds()) : Shop();
    const TReply LExpected = CallThroughTheFormReader(c.Member, c.Query, LModule);
    const TReply r = Call(c.Member, {c.Query, "", "", "", false}, LModule);
    // Body compares the successes. The next three compare the failures, so a query that fails in
    // both ways must also fail with the same text, class and status.
    EXPECT_EQ(r.Body, LExpected.Body);
    EXPECT_EQ(r.Error, LExpected.Error);
    EXPECT_EQ(r.ErrorClass, LExpected.ErrorClass);
    EXPECT_EQ(r.Status, LExpected.Status);
  }
  // Some of the answers, so that the comparison compares something.
  EXPECT_EQ(Call(u"Pair", {"a=2&a=7&b=x&b=y", "", "", "", false}).Body, "\"7|y\"");
  // The escapes decode to "q"\/=& and the JSON answer then puts a backslash before the quotation
  // marks, the backslash and the slash.
  EXPECT_EQ(Call(u"Pair", {"a=2&b=%22q%22%5C%2F%3D%26", "", "", "", false}).Body, R"("2|\"q\"\\\/=&")");
  EXPECT_EQ(Call(u"Mixed", {"AFlag=true&AValue=0.5&ABig=9007199254740993&AColour=ckBlue", "", "", "", false}, Kinds()).Body,
            "\"T|0.5|9007199254740993|2\"");
  // Text that is no number for the argument ends without an HTTP status, unlike a malformed body,
  // which gives 400.
  EXPECT_EQ(Call(u"Pair", {"a=x&b=y", "", "", "", false}).Status, 0);
}

// Results of scalar kinds come from serializers each thread keeps: calls in
// any order on one thread, and on several at once, answer exactly what a
// thread's first call (a new serializer) answers.
TEST(JSONInvokerResults, KeptSerializersAnswerAsNewOnes) {
  struct TCase {
    const char16_t* Member;
    const char16_t* Mime;
  };
  // The order is part of the test: JSON, XML and the refused text/plain follow one another, and
  // Answer as JSON comes first and last, so anything a serializer kept from a call in between
  // would show. The checks on LFresh below use positions 0, 2 and 11.
  const std::vector<TCase> LCases = {
      {u"Answer", u"application/json"},  {u"Greeting", u"application/json"}, {u"Flag", u"application/json"},
      {u"Answer", u"text/xml"},          {u"Half", u"application/json"},     {u"Greeting", u"text/xml"},
      {u"Big", u"application/json"},     {u"Empty", u"application/json"},    {u"Favourite", u"application/json"},
      {u"GetTotal", u"application/json"}, {u"Text", u"application/json"},   {u"Answer", u"text/plain"},
      {u"Empty", u"text/xml"},           {u"Answer", u"application/json"},
  };
  // One server serves the calls of all the threads, so it is freed only after the last of them has
  // been joined.
  TKvAppServer* LServer = New<TKvAppServer>(nullptr);
  // Makes one call with an invoker of its own and returns content type and body, or the error, as
  // one string, so that refusals are compared like answers.
  auto One = [&](const TCase& c) {
    TComponent* LModule = String(c.Member) == u"Answer" || String(c.Member) == u"GetTotal" || String(c.Member) == u"Text"
                              ? static_cast<TComponent*>(Shop())
                              : Kinds();
    auto* LInvoker = New<TKvJSONInvoker>(LServer, LModule, u"Kinds");
    std::string r;
    try {
      // The members in the table are called without arguments, hence no query, path or body.
      LInvoker->Initialize(c.Member, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);
      String LMime = c.Mime;
      TStream* s = LInvoker->Invoke(LMime);
      r = StringToUtf8(LMime) + "\n" + (s ? TShop::ReadAll(s) : std::string());
      if (s) s->Free();
    } catch (const Exception& E) {
      r = "error: " + StringToUtf8(E.Message());
    }
    LInvoker->Free();
    return r;
  };
  // Each on a thread of its own: a new serializer every time.
  std::vector<std::string> LFresh;
  // The thread is joined before the next one starts. That gives each case a thread that has made
  // no call yet, and it keeps the unguarded push_back in order, so LFresh[i] belongs to LCases[i].
  for (const TCase& c : LCases) std::thread([&] { LFresh.push_back(One(c)); }).join();
  EXPECT_EQ(LFresh[0], "application/json; charset=utf-8\n5");
  EXPECT_EQ(LFresh[2], "application/json; charset=utf-8\ntrue");
  EXPECT_EQ(LFresh[11], "error: The \"tkInteger\" type may not be used as a function Result type of a WebMethod!");
  // Three rounds, so that a case is also met after itself and after the end of the list, with its
  // serializer already used.
  auto Run = [&] {
    for (int LRound = 0; LRound < 3; ++LRound)
      for (size_t i = 0; i < LCases.size(); ++i) EXPECT_EQ(One(LCases[i]), LFresh[i]) << LRound << " " << i;
  };
  // First on this thread alone: a failure here points to the reuse itself, one that appears only
  // below to threads running together.
  Run();
  std::vector<std::thread> LThreads;
  // Eight threads of 3 rounds over 14 cases make 336 calls, with LCases and LFresh only read
  // meanwhile.
  for (int i = 0; i < 8; ++i) LThreads.emplace_back(Run);
  for (std::thread& t : LThreads) t.join();
  LServer->Free();
}

// ---------------------------------------------------------------------------
// Bodies

TEST(JSONInvokerBodies, OctetsGoToTheOneStreamParameter) {
  // 5 MiB: several blocks of the copy, and a last partial one.
  std::string LBytes(5 * 1024 * 1024 + 17, '\0');
  // The term i / 7 stops the bytes from repeating every 256: byte 0 is 0 and byte 256 is 36. The
  // pattern repeats after 7 * 256 = 1792 bytes, which divides no power of two, so a lost or
  // swapped block of such a size is noticed.
  for (size_t i = 0; i < LBytes.size(); ++i) LBytes[i] = char((i * 131 + i / 7) & 0xff);
  TReply r = Call(u"Upload", {"AName=big", "", "application/octet-stream", LBytes});
  EXPECT_EQ(r.Error, String());
  // The member answers the number of bytes, here 5242897.
  EXPECT_EQ(r.Body, std::to_string(LBytes.size()));
  // The query is bound as usual although the body is raw bytes and goes to the stream parameter.
  EXPECT_EQ(Shop()->FUploadName, u"big");
  // A plain truth check, so that a failure does not print two texts of 5 MiB.
  EXPECT_TRUE(Shop()->FUpload == LBytes);

  r = Call(u"Upload", {"", "", "application/octet-stream", "x"});
  EXPECT_EQ(r.Body, "1");
  // The second upload is much shorter than the first, so this also shows that nothing of the
  // earlier content remains.
  EXPECT_EQ(Shop()->FUpload, "x");
}

TEST(JSONInvokerBodies, Base64TextIsDecodedStrictly) {
  // The length is given because the first byte is zero and would end the text at once: 4 bytes and
  // the 5 letters make 9.
  const std::string LBytes("\x00\x01\xfe\xffhello", 9);
  const AnsiString LCoded = KvEncodeBase64(LBytes.data(), Cardinal(LBytes.size()));
  // The charset after the type does not keep the body from being treated as plain text.
  TReply r = Call(u"Upload", {"", "", "text/plain; charset=us-ascii", std::string(LCoded.data(), LCoded.Length())});
  EXPECT_EQ(r.Error, String());
  EXPECT_EQ(Shop()->FUpload, LBytes);
  // Line breaks between the groups are part of the coding.
  r = Call(u"Upload", {"", "", "text/plain", "aGVs\r\nbG8="});
  EXPECT_EQ(Shop()->FUpload, "hello");
  // In order: a foreign character, the padding left out, an "=" inside a group, too much padding,
  // and letters beyond ASCII.
  for (const char* LBad : {"aGVs*G8=", "aGVsbG8", "aG=sbG8=", "aGVsbG8===", "\xc3\xa9\xc3\xa9"}) {
    SCOPED_TRACE(LBad);
    r = Call(u"Upload", {"", "", "text/plain", LBad});
    // The message names the parameter, not the text that failed to decode.
    EXPECT_EQ(r.Error, u"An invalid argument was specified (AData)!");
  }
}

TEST(JSONInvokerBodies, TwoStreamCandidatesGiveNone) {
  const TReply r = Call(u"TwoStreams", {"", "", "application/octet-stream", "abc"});
  EXPECT_EQ(r.Error, String());
  // Two possible parameters are no error and the first one is not preferred: the member still runs
  // and answers 0 for a body of three bytes.
  EXPECT_EQ(r.Body, "0");
}

// The outermost element's name plays no part in finding the arguments. An element that matches
// none is still entered: the a inside wrap binds 3, while the content of zz and the loose text are
// dropped.
TEST(JSONInvokerBodies, XmlBodies) {
  struct TCase {
    const char* Name;
    const char16_t* Member;
    std::string Body;
    const char* Result;
    const char16_t* Error;
  } LCases[] = {
      {"document element skipped", u"Pair", "<call><a>7</a><b>x &amp; y</b></call>", "\"7|x & y\"", nullptr},
      {"other elements passed over", u"Pair", "<call><zz>1</zz><wrap><a>3</a></wrap>text<b>q</b></call>", "\"3|q\"",
       nullptr},
      {"xsi:type argument", u"Describe",
       "<call xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><AValue xsi:type=\"TThing\"><Name>t</Name>"
       "</AValue></call>",
       "\"thing t\"", nullptr},
      {"xsi:type simple", u"Describe",
       "<call xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
       "<AValue xsi:type=\"xs:string\">s</AValue></call>",
       "\"text s\"", nullptr},
      {"record", u"Area", "<call><AArea><Width>2</Width><Height>5</Height></AArea></call>", "10", nullptr},
      {"enum unknown", u"Colour", "<call><AColour>ckPink</AColour></call>", nullptr,
       u"Failed to deserialize the value \"ckPink!\r\nNo matching enumeration value found."},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    const TReply r = Call(c.Member, {"", "", "text/xml; charset=utf-8", c.Body});
    if (c.Error) {
      EXPECT_EQ(r.Error, String(c.Error));
    } else {
      EXPECT_EQ(r.Error, String());
      EXPECT_EQ(r.Body, c.Result);
    }
  }
  // A type name that is not registered fails with the registry's error.
  const TReply r = Call(u"Describe", {"", "", "application/xml",
                                      "<c xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                      "<AValue xsi:type=\"TNowhere\">1</AValue></c>"});
  // Only the type's name is looked for, since the rest of the wording is the registry's.
  EXPECT_NE(r.Error.find(u"TNowhere"), String::npos) << StringToUtf8(r.Error);
}

// ---------------------------------------------------------------------------
// Results

// Python's json and xml.dom read what the invoker wrote: each line of the
// answer holds the JSON value in Python's canonical form, or the element's
// name, its attributes in document order and its children.
std::vector<std::string> PythonReads(const std::vector<std::pair<char, std::string>>& ABodies) {
  namespace fs = std::filesystem;
  // The process id keeps test programs that run at the same time out of each other's directory.
  const fs::path LDir = fs::temp_directory_path() / ("kvjsoninvoke_" + std::to_string(getpid()));
  fs::create_directories(LDir);
  // The files are numbered without a gap because the script stops at the first number for which
  // neither kind of file exists. Its output lines then stand in the order of ABodies.
  for (size_t i = 0; i < ABodies.size(); ++i) {
    std::ofstream f(LDir / (std::to_string(i) + (ABodies[i].first == 'j' ? ".json" : ".xml")), std::ios::binary);
    f << ABodies[i].second;
  }
  {
    std::ofstream f(LDir / "oracle.py");
    f << R"PY(import json, sys, os
from xml.dom import minidom
d = sys.argv[1]
def node(n):
    if n.nodeType == n.TEXT_NODE:
        return repr(n.data)
    attrs = ",".join("%s=%s" % (k, v) for k, v in n.attributes.items())
    return "<%s %s>[%s]" % (n.tagName, attrs, ",".join(node(c) for c in n.childNodes))
i = 0
while True:
    j = os.path.join(d, "%d.json" % i)
    x = os.path.join(d, "%d.xml" % i)
    if os.path.exists(j):
        print(json.dumps(json.load(open(j, encoding="utf-8")), sort_keys=True, ensure_ascii=True))
    elif os.path.exists(x):
        print(node(minidom.parse(x).documentElement))
    else:
        break
    i += 1
)PY";
  }
  // Error output is joined to the normal output, so a Python traceback appears in the failure
  // message below.
  const std::string LCmd = "/usr/bin/python3 " + (LDir / "oracle.py").string() + " " + LDir.string() + " 2>&1";
  FILE* p = popen(LCmd.c_str(), "r");
  std::string LOut;
  char LBuf[4096];
  while (size_t n = fread(LBuf, 1, sizeof LBuf, p)) LOut.append(LBuf, n);
  // The pipe is read to its end before this; pclose then waits for Python and returns its exit
  // status, which is not 0 when a body cannot be parsed.
  EXPECT_EQ(pclose(p), 0) << LOut;
  fs::remove_all(LDir);
  std::vector<std::string> r;
  std::istringstream LLines(LOut);
  // One line per body works because json.dumps and repr both write a line feed inside a text as an
  // escape.
  for (std::string l; std::getline(LLines, l);) r.push_back(l);
  return r;
}

TEST(JSONInvokerResults, FramingReadByPython) {
  const std::string LNs =
      "xmlns=http://tempuri.org/,xmlns:xsd=http://www.w3.org/2001/XMLSchema,"
      "xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance";
  TKvAppServer* LServer = New<TKvAppServer>(nullptr);
  struct TCase {
    const char16_t* Member;
    String Mime;
    char Kind;
    // For JSON any spelling of the same value will do, since it is put through Python too. For XML
    // it is the script's own notation, with NS standing for the three namespace attributes.
    const char* Oracle;
    const char16_t* Type;
  };
  // The position of AreaOf matters: its raw body is read again after the loop as LBodies[10].
  const std::vector<TCase> LCases = {
      {u"Answer", u"application/json", 'j', "5", u"application/json; charset=utf-8"},
      {u"Answer", u"text/xml", 'x', "<Answer NS>['5']", u"application/xml; charset=utf-8"},
      {u"GetTotal", u"", 'j', R"({"count": 2, "getTotalResult": 5})", u"application/json; charset=utf-8"},
      {u"GetTotal", u"application/soap+xml", 'x',
       "<GetTotal >[<GetTotalResult NS>['5'],<Count >['2']]", u"application/xml; charset=utf-8"},
      {u"Nothing", u"application/json", 'j', "{}", u"application/json; charset=utf-8"},
      {u"Nothing", u"application/xml", 'x', "<Nothing NS>[]", u"application/xml; charset=utf-8"},
      {u"Text", u"*/*", 'j', "\"a\\\"b\"", u"application/json; charset=utf-8"},
      {u"Text", u"text/html", 'j', "\"a\\\"b\"", u"application/json; charset=utf-8"},
      {u"Text", u"application/javascript", 'j', "\"a\\\"b\"", u"application/json; charset=utf-8"},
      {u"MakeThing", u"application/json", 'j', R"({"name": "made", "size": 3})", u"application/json; charset=utf-8"},
      {u"AreaOf", u"application/json", 'j', R"({"height": 2, "width": 0, "className": "uInvokerTest_Area"})",
       u"application/json; charset=utf-8"},
      {u"Numbers", u"application/json", 'j', "[1, 2, 3]", u"application/json; charset=utf-8"},
  };
  std::vector<std::pair<char, std::string>> LBodies;
  for (const TCase& c : LCases) {
    auto* LInvoker = New<TKvJSONInvoker>(LServer, Shop(), u"Shop");
    LInvoker->Initialize(c.Member, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    // A copy, because Invoke overwrites it and the table is constant.
    String LMime = c.Mime;
    TStream* s = nullptr;
    try {
      s = LInvoker->Invoke(LMime);
    } catch (const Exception& E) {
      ADD_FAILURE() << StringToUtf8(String(c.Member)) << ": " << StringToUtf8(E.Message());
    }
    EXPECT_EQ(LMime, String(c.Type)) << StringToUtf8(String(c.Member));
    // An entry is added even when the call failed, so that LBodies, the file numbers and LCases
    // keep the same index.
    LBodies.push_back({c.Kind, s ? TShop::ReadAll(s) : std::string()});
    if (s) s->Free();
    LInvoker->Free();
  }
  const std::vector<std::string> LRead = PythonReads(LBodies);
  ASSERT_EQ(LRead.size(), LCases.size());
  for (size_t i = 0; i < LCases.size(); ++i) {
    std::string LExpected = LCases[i].Oracle;
    if (LCases[i].Kind == 'j') {
      // The expectation takes the same way through Python as the answer, which sorts the keys and
      // evens out blanks: className moves before height and width on both sides.
      std::vector<std::pair<char, std::string>> LOne = {{'j', LExpected}};
      LExpected = PythonReads(LOne).at(0);
    } else {
      // The loop ends because LNs itself contains no capital "NS"; with one in it the replacement
      // would be found again without end.
      for (size_t p; (p = LExpected.find("NS")) != std::string::npos;) LExpected.replace(p, 2, LNs);
    }
    EXPECT_EQ(LRead[i], LExpected) << StringToUtf8(String(LCases[i].Member)) << ": " << LBodies[i].second;
  }
  // The record is written with its class name first.
  EXPECT_EQ(LBodies[10].second.rfind("{\"className\":\"uInvokerTest_Area\",", 0), 0u) << LBodies[10].second;
  LServer->Free();
}

// Other requested types are kept as the Content-Type and select the CUSTOM1
// format, for which no serializer of simple values is registered.
TEST(JSONInvokerResults, RequestedTypeKeptForOtherTypes) {
  for (const char16_t* LType : {u"text/plain", u"application/x-custom"}) {
    SCOPED_TRACE(StringToUtf8(String(LType)));
    TReply r = Call(u"Nothing", {"", "", "", "", false, LType});
    // Nothing has no value to write, so the missing serializer does not matter and the requested
    // type comes back without a charset.
    EXPECT_EQ(r.Error, String());
    EXPECT_EQ(r.Type, String(LType));
    EXPECT_EQ(r.Body, "");
    r = Call(u"Answer", {"", "", "", "", false, LType});
    EXPECT_EQ(r.Error, u"The \"tkInteger\" type may not be used as a function Result type of a WebMethod!");
  }
}

TEST(JSONInvokerResults, DeclaredMimeType) {
  // The size is taken from the array less its closing zero, so zero bytes within the image would
  // not cut it short.
  const std::string LImage(TShop::cImage, sizeof TShop::cImage - 1);
  TReply r = Call(u"Image", {"", "", "", "", false, u"application/json"});
  EXPECT_EQ(r.Error, String());
  EXPECT_EQ(r.Type, u"image/png");
  EXPECT_EQ(r.Body, LImage);
  // Asked for text: the stream goes as its Base64 text.
  r = Call(u"Image", {"", "", "", "", false, u"text/plain"});
  // The type stays the declared one although the body now holds Base64 text.
  EXPECT_EQ(r.Type, u"image/png");
  const AnsiString LCoded = KvEncodeBase64(LImage.data(), Cardinal(LImage.size()));
  EXPECT_EQ(r.Body, std::string(LCoded.data(), LCoded.Length()));
  // An object in the format the declared type names.
  r = Call(u"ThingAs", {"", "", "", "", false, u"application/json"});
  EXPECT_EQ(r.Error, String());
  EXPECT_EQ(r.Type, u"application/xml");
  EXPECT_NE(r.Body.find(">x</Name>"), std::string::npos) << r.Body;
  r = Call(u"MidasAs", {"", "", "", "", false, u"application/json"});
  EXPECT_EQ(r.Error,
            u"A MimeType argument has been specified, an instance is returned, but no compatible resulttype was found!");
  // Nothing is written for a nil object.
  r = Call(u"NilAs", {"", "", "", "", false, u"application/xml"});
  EXPECT_EQ(r.Error, String());
  // The type is set even though there is no body, and it is not the application/xml that was asked
  // for.
  EXPECT_EQ(r.Type, u"application/json");
  EXPECT_EQ(r.Body, "");
  r = Call(u"OtherIntfAs", {"", "", "", "", false, u"application/json"});
  EXPECT_EQ(r.Error, u"A MimeType argument has been specified, but no compatible resulttype was found!");
}

TEST(JSONInvokerResults, ValueTableRefusals) {
  struct TCase {
    const char16_t* Member;
    const char* Result;
    const char16_t* Error;
  } LCases[] = {
      {u"SelfWriter", "{<self root=\"true\">\xc3\xa9</self>}", nullptr},
      {u"KeptIntf", "{\"label\":\"kept\"}", nullptr},
      {u"NoThing", "{}", nullptr},
      {u"OtherIntf", nullptr, u"Only IKvSerializable interfaces can be used as function results for WebMethods!"},
      {u"Kind", nullptr, u"The \"tkClassRef\" type may not be used as a function Result type of a WebMethod!"},
  };
  for (const TCase& c : LCases) {
    SCOPED_TRACE(StringToUtf8(String(c.Member)));
    const TReply r = Call(c.Member, {"", "", "", "", false});
    if (c.Error) {
      EXPECT_EQ(r.Error, String(c.Error));
    } else {
      EXPECT_EQ(r.Error, String());
      EXPECT_EQ(r.Body, c.Result);
    }
  }
}

// ---------------------------------------------------------------------------
// REST

TEST(RESTInvoker, Table) {
  // Modules that offer different sets of methods for the same resource, so the choice of a method
  // can be tested by what is there. They are made on the first run and kept.
  static TOrderStore* LStore = New<TOrderStore>(nullptr);
  static TOnlyCreate* LCreate = New<TOnlyCreate>(nullptr);
  static TOnlyUpdate* LUpdate = New<TOnlyUpdate>(nullptr);
  static TOnlySet* LSet = New<TOnlySet>(nullptr);
  (void)Shop();
  struct TCase {
    const char* Name;
    TComponent* Module;
    TKvRESTInvokeType Verb;
    const char16_t* Resource;
    // The resource name after Initialize, which replaces it with the member it found: order
    // becomes GetOrder. When none is found it stays as it was given.
    const char16_t* Rewritten;
    const char* Result;
    const char16_t* Error;
  } LCases[] = {
      {"GET order", LStore, restGet, u"order", u"GetOrder", "\"GetOrder 3\"", nullptr},
      {"GET Order", LStore, restGet, u"Order", u"GetOrder", "\"GetOrder 3\"", nullptr},
      {"GET by the full name", LStore, restGet, u"GetOrder", u"GetOrder", "\"GetOrder 3\"", nullptr},
      {"POST with only Create", LCreate, restUpdate, u"order", u"CreateOrder", "\"CreateOrder 3\"", nullptr},
      {"PUT with only Update", LUpdate, restCreate, u"order", u"UpdateOrder", "\"UpdateOrder 3\"", nullptr},
      {"PATCH with only Set", LSet, restPartialUpdate, u"order", u"SetOrder", "\"SetOrder 3\"", nullptr},
      {"PUT with only Create", LCreate, restCreate, u"order", u"CreateOrder", "\"CreateOrder 3\"", nullptr},
      {"DELETE not for REST", LStore, restDelete, u"order", u"order", nullptr,
       u"The method with the name \"order\" of module \"Shop\" cannot be invoked!"},
      {"GET count", LStore, restGet, u"count", u"count", "7", nullptr},
      {"GET nothing", LStore, restGet, u"nowhere", u"nowhere", nullptr,
       u"The specified module \"Shop\" does not contain a method or property with the name \"nowhere\"!"},
      {"PATCH with only Create", LCreate, restPartialUpdate, u"order", u"order", nullptr,
       u"The specified module \"Shop\" does not contain a method or property with the name \"order\"!"},
      {"bad verb", LStore, TKvRESTInvokeType(9), u"order", u"order", nullptr,
       u"An unsupported TKvRESTInvokeType was used in the TKvRESTInvoker.Initialize!"},
  };
  // In this table a POST is restUpdate and a PUT is restCreate, and either one finds the method of
  // the other when its module has just that: restUpdate reaches CreateOrder and restCreate reaches
  // UpdateOrder. restPartialUpdate accepts SetOrder but not CreateOrder.
  for (const TCase& c : LCases) {
    SCOPED_TRACE(c.Name);
    auto* LPath = TKvStringStream::CreateEx(UTF8String("3"));
    // "Shop" is again only the label for messages, whichever module the row uses.
    auto* LInvoker = New<TKvRESTInvoker>(nullptr, c.Module, u"Shop");
    String LName = c.Resource;
    std::string LBody;
    String LError;
    try {
      // The path supplies the argument 3 seen in the results. The count row goes without a path,
      // as it answers 7 and takes no argument.
      LInvoker->Initialize(c.Verb, LName, nullptr, SameText(c.Resource, u"count") ? nullptr : LPath, nullptr);
      String LMime;
      TStream* s = LInvoker->Invoke(LMime);
      LBody = TShop::ReadAll(s);
      s->Free();
    } catch (const Exception& E) {
      LError = E.Message();
    }
    // Checked after failures as well, since the name is passed by reference and a refused request
    // must not leave it half changed.
    EXPECT_EQ(LName, String(c.Rewritten));
    if (c.Error)
      EXPECT_EQ(LError, String(c.Error));
    else {
      EXPECT_EQ(LError, String());
      EXPECT_EQ(LBody, c.Result);
    }
    LInvoker->Free();
    LPath->Free();
  }
}

}  // namespace
