// The EWS stand-in server as the SOAP tests will use it: requests posted
// through the network library's HTTP client over HTTPS, checked against the
// schemas; answers as scripted; the CA-file setting that lets a client trust
// the stand-in's certificate.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "KvEwsStandIn.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using nlohmann::json;

namespace {

// The client's API takes and returns String, while the files, the control channel and the
// expectations here hold UTF-8 bytes. U8 and U16 convert at each crossing, so texts beyond ASCII
// are compared as bytes.
std::string U8(const String& S) { return StringToUtf8(S); }
String U16(const std::string& S) { return Utf8ToString(S); }

// Reads in binary, so line breaks stay as they are and the result can be compared with a logged
// body. A missing file is reported as a failure but does not stop the test, which goes on with an
// empty string.
std::string ReadData(const std::string& AName) {
  std::ifstream F(std::string(KV_TEST_DATA) + "/" + AName, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  if (!F) ADD_FAILURE() << "cannot read " << AName;
  return S.str();
}

// AFrom must not be empty: an empty text is found at each position and the loop would not end. A
// text that does not hold AFrom comes back unchanged and without a word, so an edit of a data file
// can turn a case into the plain document.
std::string Replace(std::string AText, const std::string& AFrom, const std::string& ATo) {
  // The search goes on behind the text just put in, so ATo may hold AFrom itself, as where
  // "<soap:Header>" becomes "<soap:Header><wsa:Action ...".
  for (size_t P = AText.find(AFrom); P != std::string::npos; P = AText.find(AFrom, P + ATo.size()))
    AText.replace(P, AFrom.size(), ATo);
  return AText;
}

// A path of this process alone: CTest runs the tests side by side.
std::string TempPath(const std::string& AName) {
  return std::string(::testing::TempDir()) + "/kv-standin-" + std::to_string(getpid()) + "-" + AName;
}

// One error per line. An entry that is not a string makes get raise; an empty list gives an empty
// string.
std::string Joined(const json& AErrors) {
  std::string R;
  for (auto& E : AErrors) R += E.get<std::string>() + "\n";
  return R;
}

const char* cEws = "/EWS/Exchange.asmx";
// A list of one answer: nlohmann reads a brace list made up of pairs that start with a string as
// an object, and the outermost braces as the array around it. As the last answer stays, this one
// serves any number of requests.
const json cOk = {{{"status", 200}, {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}}, {"body", "<ok/>"}}};

// A client of one stack with its own session, trusting the stand-in's CA.
struct TTrustingClient {
  explicit TTrustingClient(bool AWinHttp) : Client(New<TKvHTTPClient>(AWinHttp)) {
    Client->GetSession()->SetCAFile(U16(TKvEwsStandIn::Get().CAFile()));
  }
  // An HTTP error such as 404 or 503 comes back as a response with that status; a failed transfer
  // raises Exception instead.
  TIntf<IKvHTTPResponse> Post(const std::string& APath, const std::string& ABody) {
    return Client->Request(httpPOST, U16(TKvEwsStandIn::Get().URL(APath)), UTF8String(ABody),
                           u"text/xml; charset=utf-8", false);
  }
  TIntf<IKvHTTPClient> Client;
};

// The suite's name is also written out in the filter and the report markers of
// MissingSchemasFailTheTestsUnderCIAndSkipThemElsewhere, so a rename has to be made there too. A
// test that sends an invalid body on purpose must take the log or script the answer with
// "validate" false, or the base fixture fails it at its end.
class EwsStandIn : public TKvEwsStandInTest {};

// --- Validation ----------------------------------------------------------

TEST_F(EwsStandIn, DocumentedOperationExamplesValidate) {
  // Both schemas at versions up to Exchange2010_SP2, the later alone above.
  struct TCase {
    const char* File;
    // The version the server is expected to read out of the request and log, not one that the test
    // sends separately.
    const char* Version;
  } const Cases[] = {{"FindItem.xml", "Exchange2007_SP1"}, {"GetItem.xml", "Exchange2010_SP2"}, {"ConvertId.xml", "Exchange2013"}, {"ResolveNames.xml", "Exchange2010"}, {"GetServerTimeZones.xml", "Exchange2010_SP1"}};
  Server().Script(cEws, cOk);
  TTrustingClient C(false);
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.File);
    std::string Body = ReadData(Case.File);
    EXPECT_EQ(C.Post(cEws, Body)->GetStatus().StatusCode, 200);
    // Taking the log empties it, so each round finds its own request alone at index 0.
    json Log = Server().Log(true);
    // This has to stop the test: on an empty array, operator[] would add a null, and get<bool>()
    // on that raises a type error that hides the real cause.
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_TRUE(Log[0]["validated"].get<bool>());
    EXPECT_TRUE(Log[0]["valid"].get<bool>()) << Joined(Log[0]["errors"]);
    EXPECT_EQ(Log[0]["version"], Case.Version);
    // The body arrives as sent, non-ASCII text included.
    EXPECT_EQ(Log[0]["body"].get<std::string>(), Body);
  }
}

TEST_F(EwsStandIn, InvalidRequestsAreReportedNamingTheElement) {
  std::string Zones = ReadData("GetServerTimeZones.xml");
  std::string Find = ReadData("FindItem.xml");
  struct TCase {
    const char* What;
    std::string Body;
    std::vector<std::string> Expected;  // each in one error
  } const Cases[] = {
      {"two children swapped", ReadData("FindItemSwapped.xml"), {"ews-schema-v2018: line 11: Element '{http://schemas.microsoft.com/exchange/services/2006/messages}"
                                                                 "ParentFolderIds': This element is not expected. Expected is ( "
                                                                 "{http://schemas.microsoft.com/exchange/services/2006/messages}ItemShape )",
                                                                 "ews-schema: line 11: Element '{http://schemas.microsoft.com/exchange/services/2006/messages}"
                                                                 "ParentFolderIds'"}},
      {"a required attribute missing", Replace(Find, "Traversal=\"Shallow\"", ""), {"ews-schema-v2018: line 10: Element '{http://schemas.microsoft.com/exchange/services/2006/messages}"
                                                                                    "FindItem': The attribute 'Traversal' is required but missing."}},
      {"a version no schema knows", Replace(Zones, "Exchange2010_SP1", "Exchange2099"), {"ews-schema-v2018: line 7: Element '{http://schemas.microsoft.com/exchange/services/2006/types}"
                                                                                         "RequestServerVersion', attribute 'Version': [facet 'enumeration'] The value 'Exchange2099'"}},
      // Older than the older schema's own version, and not one of its values.
      {"a version the older schema lacks", Replace(Zones, "Exchange2010_SP1", "Exchange2009"), {"ews-schema: RequestServerVersion Version 'Exchange2009' is not a value of its ExchangeVersionType"}},
      {"a header no EWS schema declares",
       Replace(Zones, "<soap:Header>",
               "<soap:Header><wsa:Action xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">x</wsa:Action>"),
       {"ews-schema-v2018: {http://www.w3.org/2005/08/addressing}Action is no EWS element"}},
      {"two operations in the Body",
       Replace(Zones, "</soap:Body>", "<m:GetServerTimeZones/></soap:Body>"),
       {"the Body holds 2 elements, not one operation"}},
      // Expanded, the entities would hide the text; unexpanded, no schema
      // takes them; the external one must not be fetched.
      {"a DOCTYPE with entities",
       Replace(Replace(ReadData("ResolveNames.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
                       "<?xml version=\"1.0\"?><!DOCTYPE soap:Envelope [<!ENTITY a \"aaaaaaaaaa\">"
                       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY ext SYSTEM \"http://127.0.0.1:9/x\">]>"),
               "J\xC3\xBCrgen \xF0\x9D\x84\x9E M\xC3\xBCller", "&b;&ext;"),
       {"a DOCTYPE is not allowed in an EWS request"}},
      {"no envelope", "<m:GetServerTimeZones xmlns:m=\"urn:x\"/>", {"the root is {urn:x}GetServerTimeZones"}},
      {"cut off", Zones.substr(0, Zones.size() / 2), {"not well-formed XML"}},
      {"empty", "", {"not well-formed XML"}},
      {"one byte", "<", {"not well-formed XML"}},
  };
  Server().Script(cEws, cOk);
  TTrustingClient C(true);
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The answer is not looked at, because the findings of the check are in the log.
    C.Post(cEws, Case.Body);
    json Log = Server().Log(true);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_TRUE(Log[0]["validated"].get<bool>());
    EXPECT_FALSE(Log[0]["valid"].get<bool>());
    std::string Errors = Joined(Log[0]["errors"]);
    // Each text is searched for in all errors joined, so further errors beside the expected ones
    // do not fail the case.
    for (auto& E : Case.Expected) EXPECT_NE(Errors.find(E), std::string::npos) << "want: " << E << "\ngot:\n"
                                                                               << Errors;
  }
}

// The same document is sent twice with nothing but its version changed, so the version alone
// decides which schemas it meets.
TEST_F(EwsStandIn, ALaterElementIsValidAtItsVersionAndRefusedByTheOlderSchema) {
  std::string Tmpl = ReadData("GetItem2013.xml");
  Server().Script(cEws, cOk);
  TTrustingClient C(false);

  // Above Exchange2010_SP2 the later schema alone is asked. The placeholder is filled in here by
  // the test, since the server fills in answers and not requests.
  C.Post(cEws, Replace(Tmpl, "{{version}}", "Exchange2013"));
  json Log = Server().Log(true);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_TRUE(Log[0]["valid"].get<bool>()) << Joined(Log[0]["errors"]);

  // At Exchange2010_SP2 both schemas are asked. The later one still accepts the element, which is
  // why exactly one error is expected below.
  C.Post(cEws, Replace(Tmpl, "{{version}}", "Exchange2010_SP2"));
  Log = Server().Log(true);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_FALSE(Log[0]["valid"].get<bool>());
  // Only the older schema refuses it, and says which element.
  ASSERT_EQ(Log[0]["errors"].size(), 1u) << Joined(Log[0]["errors"]);
  std::string E = Log[0]["errors"][0];
  // rfind with position 0 can match at the very start only, so this is a "starts with" check that
  // does not search the rest of the text.
  EXPECT_EQ(E.rfind("ews-schema: line 12: Element "
                    "'{http://schemas.microsoft.com/exchange/services/2006/types}InlineImageUrlTemplate': "
                    "This element is not expected.",
                    0),
            0u)
      << E;
}

// An invalid request fails the test that sent it: the fixture's check.
TEST_F(EwsStandIn, TheFixtureFailsATestWhoseRequestWasInvalid) {
  Server().Script(cEws, cOk);
  // The request's log entry is left in place here, because the check under test works on the log.
  TTrustingClient(false).Post(cEws, ReadData("FindItemSwapped.xml"));
  ::testing::TestPartResultArray Failures;
  {
    ::testing::ScopedFakeTestPartResultReporter Reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Failures);
    // The reporter takes the failures raised on this thread while it lives. The block around it
    // ends that before the assertions below, whose own failures must count against this test.
    Server().ExpectLoggedRequestsValid();
  }
  // One failure for the one invalid request, however many schema errors it has.
  ASSERT_EQ(Failures.size(), 1);
  std::string Text = Failures.GetTestPartResult(0).message();
  EXPECT_NE(Text.find("POST /EWS/Exchange.asmx"), std::string::npos) << Text;
  EXPECT_NE(Text.find("ParentFolderIds"), std::string::npos) << Text;
  // The check emptied the log. Otherwise the fixture's own check at the end would find the same
  // request and fail this test for real.
  EXPECT_TRUE(Server().Log().empty());
}

// Without its schemas the server does not start, and says which is missing.
TEST(EwsStandInStart, MissingSchemasEndItBeforeItsReadyLine) {
  // A plain TEST without the fixture: it starts the script itself and needs no running server. The
  // folder made here holds ews-schema-v2018 but no wrapper.xsd, so the second case passes the
  // folder check and fails at the file.
  std::string Base = TempPath("schemas");
  std::filesystem::remove_all(Base);
  std::filesystem::create_directories(Base + "/ews-schema-v2018");
  struct TCase {
    std::string Folder, Expected;
  } const Cases[] = {
      {Base + "/none", "ews_standin: schema folder not found: " + Base + "/none (set --schemas or KV_EWS_SCHEMAS)"},
      {Base, "ews_standin: schema file missing: " + Base + "/ews-schema-v2018/wrapper.xsd"},
  };
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.Folder);
    // The certificate and key names are mere fillers, so the schemas have to be checked before
    // either is used; otherwise the output would begin with another message. Stderr is merged into
    // the pipe, where the message and a READY line would both show up.
    std::string Cmd = "/usr/bin/python3 '" + TKvEwsStandIn::ScriptPath() +
                      "' --cert x --key y --schemas '" + Case.Folder + "' 2>&1 </dev/null";
    FILE* P = popen(Cmd.c_str(), "r");
    ASSERT_NE(P, nullptr);
    std::string Out;
    char Buf[4096];
    // Reads until the end of the output, which comes when the script has ended. Calling pclose
    // earlier could leave the script writing into a closed pipe and change its exit status.
    for (size_t N; (N = fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, N);
    int Status = pclose(P);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 2) << Status;
    // The message must come first, with nothing printed before it.
    EXPECT_EQ(Out.rfind(Case.Expected, 0), 0u) << Out;
    EXPECT_EQ(Out.find("READY"), std::string::npos);
  }
  std::filesystem::remove_all(Base);
}

// --- Scripted answers ----------------------------------------------------

// A server that cannot start (its schemas missing) skips the tests that need
// it, which then pass; in a CI run (CI set) each of them fails instead. This
// binary runs one such test of its own with the schemas pointed elsewhere.
TEST(EwsStandInStart, MissingSchemasFailTheTestsUnderCIAndSkipThemElsewhere) {
  char LSelf[4096];
  // readlink writes no terminating zero. One byte is kept back for it, and a result of -1 ends the
  // test at the assertion before it is used as an index.
  const ssize_t n = readlink("/proc/self/exe", LSelf, sizeof LSelf - 1);
  ASSERT_GT(n, 0);
  LSelf[n] = 0;
  const std::string LMissing = TempPath("no-schemas");
  std::filesystem::remove_all(LMissing);
  struct TCase {
    // Put directly behind "env": either an assignment or "-u CI", which removes a CI variable that
    // the outer run may have set. The value counts too, as "CI=false" is expected to act like no
    // CI run.
    const char* Env;
    bool Fails;
  } const Cases[] = {{"CI=true", true}, {"CI=1", true}, {"-u CI", false}, {"CI=false", false}};
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.Env);
    // The filter names one other test, so the child does not run this one again and start children
    // of its own. KV_EWS_SCHEMAS overrides the folder from the build, and the missing folder keeps
    // the child's server from starting.
    const std::string Cmd = std::string("env ") + Case.Env + " KV_EWS_SCHEMAS='" + LMissing + "' '" + LSelf +
                            "' --gtest_filter=EwsStandIn.AnswersArriveAsScripted 2>&1 </dev/null";
    FILE* P = popen(Cmd.c_str(), "r");
    ASSERT_NE(P, nullptr);
    std::string Out;
    char Buf[4096];
    for (size_t k; (k = fread(Buf, 1, sizeof Buf, P)) > 0;) Out.append(Buf, k);
    const int Status = pclose(P);
    // The child's report, with the marker that would make ctest count this test as skipped spelt otherwise.
    std::string Shown = Out;
    // Ends because the lower-case spelling no longer matches. Both words have 7 letters, so the
    // rest of the report keeps its place.
    for (size_t p; (p = Shown.find("SKIPPED")) != std::string::npos;) Shown.replace(p, 7, "skipped");
    // Both markers are searched in Out and not in Shown, where the marker of a skipped test has
    // been respelt and could not be found.
    const bool LFailed = Out.find("[  FAILED  ] EwsStandIn.AnswersArriveAsScripted") != std::string::npos;
    const bool LSkipped = Out.find("[  SKIPPED ] EwsStandIn.AnswersArriveAsScripted") != std::string::npos;
    EXPECT_EQ(LFailed, Case.Fails) << Shown;
    EXPECT_EQ(LSkipped, !Case.Fails) << Shown;
    EXPECT_NE(Out.find("schema folder not found: " + LMissing), std::string::npos) << Shown;
    // The child must exit non-zero in all four cases, also where its test was skipped, so the exit
    // code cannot tell the two outcomes apart; the markers above do.
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0) << Status;
  }
}

TEST_F(EwsStandIn, AnswersArriveAsScripted) {
  // Two answers in order: the first with its own reason phrase, headers and non-ASCII body, the
  // second made from a template file whose placeholder "count" becomes 7. "validate" false keeps
  // the server from checking bodies that are no XML.
  Server().Script("/plain", {{{"status", 503},
                              {"reason", "Gone Fishing"},
                              {"headers", {{"X-First", "1"}, {"X-Second", "zwei, drei"}, {"Content-Type", "text/plain"}}},
                              {"body", "Grüße 𝄞"},
                              {"validate", false}},
                             {{"status", 200}, {"template", "FindItemResponse.xml"}, {"vars", {{"count", "7"}}}, {"validate", false}}});
  TTrustingClient C(true);
  auto R = C.Post("/plain", "not xml");
  EXPECT_EQ(R->GetStatus().StatusCode, 503);
  EXPECT_EQ(U8(R->GetStatus().StatusMsg), "Gone Fishing");
  EXPECT_EQ(U8(R->GetHeader(u"X-First")), "1");
  EXPECT_EQ(U8(R->GetHeader(u"X-Second")), "zwei, drei");
  EXPECT_EQ(U8(R->GetResponse()), "Grüße 𝄞");
  // The next answer, then the last one again for every request after it.
  for (int I = 0; I < 2; ++I) {
    R = C.Post("/plain", "x");
    EXPECT_EQ(R->GetStatus().StatusCode, 200);
    std::string Body = U8(R->GetResponse());
    EXPECT_NE(Body.find("TotalItemsInView=\"7\""), std::string::npos) << Body;
    // No placeholder may be left unfilled in the template's text.
    EXPECT_EQ(Body.find("{{"), std::string::npos);
  }
  EXPECT_EQ(C.Post("/unscripted", "x")->GetStatus().StatusCode, 404);
  json Log = Server().Log(true);
  // One request answered with 503, two from the template and one with 404. Taking the log also
  // keeps the last request, which was checked and found invalid, from failing the fixture's check.
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_FALSE(Log[0]["validated"].get<bool>());
  // A POST to a path without script is an EWS request as any other.
  EXPECT_TRUE(Log[3]["validated"].get<bool>());
  EXPECT_FALSE(Log[3]["valid"].get<bool>());
}

TEST_F(EwsStandIn, RulesAnswerByOperationAndPredicateInSequenceAndEchoTheId) {
  const std::string Get = ReadData("GetItem.xml");  // asks AAAlAFVzZXIx
  // The same operation with another id, so the rule's "when" is all that can tell the two requests
  // apart.
  const std::string Other = Replace(Get, "AAAlAFVzZXIx", "T3RoZXI=");
  // An answer filled in from four sources: ItemId and ChangeKey from the request itself, Shape
  // from an XPath over the request, Part from a data file, and Subject from "vars". Subject stands
  // inside the part, so placeholders in an inserted part must be filled as well.
  const json Echo = {{"status", 200},
                     {"body", "<r id=\"{{ItemId}}\" ck=\"{{ChangeKey}}\" shape=\"{{Shape}}\">{{Part}}</r>"},
                     {"parts", {{"Part", "items/Item.xml"}}},
                     {"vars", {{"Subject", "S \xF0\x9F\x98\x80"}}},
                     {"echo", {{"Shape", "string(//t:BaseShape)"}}}};
  // The fallback for requests that no rule matches.
  Server().Script(cEws, {{{"status", 200}, {"body", "script"}}});
  Server().Rules(cEws, {{{"operation", "GetItem"},
                         {"when", "//t:ItemId[@Id='AAAlAFVzZXIx']"},
                         {"answers", {{{"status", 200}, {"body", "first"}}, Echo}}},
                        {{"operation", "FindItem"}, {"answers", {{{"status", 200}, {"body", "find"}}}}}});
  TTrustingClient C(false);
  EXPECT_EQ(U8(C.Post(cEws, Get)->GetResponse()), "first");
  // Asked twice, as the rule's last answer stays and must be filled in anew for each request.
  for (int I = 0; I < 2; ++I) {
    const std::string B = U8(C.Post(cEws, Get)->GetResponse());
    EXPECT_EQ(B.find("<r id=\"AAAlAFVzZXIx\" ck=\"CQAAABYAAAA=\" shape=\"Default\">"), 0u) << B;
    EXPECT_NE(B.find("<t:Subject>S \xF0\x9F\x98\x80</t:Subject>"), std::string::npos) << B;
    EXPECT_NE(B.find("<t:ItemId Id=\"AAAlAFVzZXIx\" ChangeKey=\"CQAAABYAAAA=\"/>"), std::string::npos) << B;
  }
  // Another id, another operation and a body that is no request: the rule's
  // operation and predicate decide, then the path's script.
  EXPECT_EQ(U8(C.Post(cEws, Other)->GetResponse()), "script");
  EXPECT_EQ(U8(C.Post(cEws, ReadData("FindItem.xml"))->GetResponse()), "find");
  // An empty body has no operation, so neither rule can match and the script answers. Its log
  // entry is the one with a null operation below.
  EXPECT_EQ(U8(C.Post(cEws, "")->GetResponse()), "script");
  json Log = Server().Log(true);
  // Three requests for the first id, one for the other id, one FindItem and one empty body: 3 + 1
  // + 1 + 1 = 6. FindItem is therefore entry 4 and the empty body entry 5.
  ASSERT_EQ(Log.size(), 6u);
  EXPECT_EQ(Log[0]["operation"], "GetItem");
  EXPECT_EQ(Log[0]["version"], "Exchange2010_SP2");
  EXPECT_EQ(Log[4]["operation"], "FindItem");
  EXPECT_TRUE(Log[5]["operation"].is_null());
  // A reset forgets the rules.
  Server().Reset();
  Server().Script(cEws, {{{"status", 200}, {"body", "script"}}});
  EXPECT_EQ(U8(C.Post(cEws, Get)->GetResponse()), "script");
  Server().Log(true);
  // Rules the server could not use are refused when given.
  for (const json& Bad : {json::array({{{"answers", {{{"status", 200}}}}}}),
                          json::array({{{"operation", "GetItem"}, {"when", "//t:["}, {"answers", {{{"status", 200}}}}}}),
                          json::array({{{"operation", "GetItem"}, {"answers", json::array()}}}),
                          json::array({{{"operation", "GetItem"}, {"answers", {{{"echo", {{"x", "(("}}}}}}}})}) {
    // The lists in turn lack the operation, hold a "when" that is no XPath, hold no answers, and
    // hold an "echo" that is no XPath.
    SCOPED_TRACE(Bad.dump());
    EXPECT_THROW(Server().Rules(cEws, Bad), std::runtime_error);
  }
}

// Find answers the server could not make are refused when given.
TEST_F(EwsStandIn, AFindAnswerItCouldNotMakeIsRefused) {
  for (const json& Find : {json("rows"), json({{"rows", {1, 2}}}), json({{"total", "3"}}), json({{"items", 1}}),
                           json({{"empty_at", {"0"}}}), json({{"filtered", {{"x", "row"}}}}),
                           json({{"pages", 2}})}) {
    // Each value is wrong in its type, such as a total given as the string "3" or pages as a bare
    // number; the dump tells which one was accepted.
    SCOPED_TRACE(Find.dump());
    EXPECT_THROW(Server().Rules(cEws, {{{"operation", "FindItem"}, {"answers", {{{"find", Find}}}}}}),
                 std::runtime_error);
  }
}

TEST_F(EwsStandIn, AScriptTheServerCouldNotSendIsRefusedWhenGiven) {
  struct TCase {
    // Sent through Command() directly, so a case can hold an op that the server does not know and
    // the error text can be compared as a whole.
    json Command;
    const char* Error;
  } const Cases[] = {
      {{{"op", "script"}, {"path", "/p"}, {"answers", json::array()}}, "stand-in: ValueError: script needs a list of answers"},
      {{{"op", "script"}, {"path", "/p"}, {"answers", {{{"stauts", 200}}}}}, "stand-in: ValueError: unknown answer fields: stauts"},
      {{{"op", "script"}, {"path", "/p"}, {"answers", {{{"status", 42}}}}}, "stand-in: ValueError: status must be a number from 100 to 999"},
      {{{"op", "script"}, {"path", "/p"}, {"answers", {{{"headers", {{"X-A", "1\r\nX-B: 2"}}}}}}},
       "stand-in: ValueError: a header holds a line break"},
      {{{"op", "script"}, {"path", "/p"}, {"answers", {{{"cut", -1}}}}}, "stand-in: ValueError: cut must be a number, not below 0"},
      {{{"op", "shutdown"}}, "stand-in: ValueError: unknown op 'shutdown'"},
  };
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.Command.dump());
    try {
      Server().Command(Case.Command);
      // Reached only when the command did not raise. It records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& E) {
      EXPECT_STREQ(E.what(), Case.Error);
    }
  }
  // Nothing was scripted, and the channel still serves.
  EXPECT_EQ(TTrustingClient(false).Post("/p", ReadData("FindItem.xml"))->GetStatus().StatusCode, 404);
}

TEST_F(EwsStandIn, ADelayedAnswerComesAfterItsDelay) {
  // The delay is in seconds, so 0.6 is the 600 ms checked below.
  Server().Script(cEws, {{{"delay", 0.6}, {"body", "late"}}});
  TTrustingClient C(false);
  auto Start = std::chrono::steady_clock::now();
  auto R = C.Post(cEws, ReadData("FindItem.xml"));
  auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
  EXPECT_EQ(U8(R->GetResponse()), "late");
  // The time measured spans the whole request, so it cannot be shorter than the delay. The upper
  // limit is loose to allow for a slow machine and catches only an answer that hangs.
  EXPECT_GE(Ms, 600);
  EXPECT_LT(Ms, 10000);
}

TEST_F(EwsStandIn, ACutOffBodyEndsTheConnectionShort) {
  std::string Full(5000, 'x');
  // Announces 5000 bytes and ends the connection after 100. The one answer stays, so both clients
  // and curl below get the same cut.
  Server().Script(cEws, {{{"body", Full}, {"cut", 100}}});
  for (bool WinHttp : {false, true}) {
    SCOPED_TRACE(WinHttp ? "WinHTTP" : "WinINet");
    TTrustingClient C(WinHttp);
    // The connection ends 4,900 bytes short of the announced length: the
    // client must not take the rest as the whole answer.
    try {
      // The request and the reading of its body both stand inside the try, since the failure may
      // come from either.
      std::string Got = U8(C.Post(cEws, ReadData("FindItem.xml"))->GetResponse());
      ADD_FAILURE() << "a body cut off after 100 of 5000 bytes was read as " << Got.size() << " bytes";
    } catch (const Exception& E) {
      EXPECT_NE(std::string(E.what()).find("DataAvailable\" failed with errorcode \"1203"), std::string::npos)
          << E.what();
    }
  }
  // Through curl: the same 100 bytes of an announced 5000.
  std::string Out = TempPath("cut.out");
  // std::system gives back the exit status alone, so the body goes to one file and the line of -w
  // to another, which is read below. Both names carry the process id through TempPath.
  std::string Cmd = "curl -s -o '" + Out + "' -w '%{size_download} %{http_code}' --cacert '" + Server().CAFile() +
                    "' --data-binary x " + Server().URL("/EWS/Exchange.asmx") + " > '" + Out + ".w' 2>/dev/null";
  int Rc = std::system(Cmd.c_str());
  EXPECT_NE(Rc, 0);  // curl: transfer closed with outstanding data
  std::ifstream W(Out + ".w");
  std::string Written;
  std::getline(W, Written);
  // The size received, then the status: the head had arrived whole before the cut, so curl reports
  // 200 even though it fails.
  EXPECT_EQ(Written, "100 200");
  std::remove(Out.c_str());
  std::remove((Out + ".w").c_str());
  Server().Log(true);  // "x" was no EWS request
}

// A body sent in chunks (curl's, with a non-ASCII text) is read whole and
// validated as any other.
TEST_F(EwsStandIn, AChunkedRequestIsReadWhole) {
  Server().Script(cEws, cOk);
  // The header makes curl send the file in chunks, without a Content-Length. --data-binary keeps
  // the line breaks, which the comparison with the file below depends on.
  std::string Cmd = "curl -s -o /dev/null -w '%{http_code}' --cacert '" + Server().CAFile() +
                    "' -H 'Transfer-Encoding: chunked' -H 'Content-Type: text/xml' --data-binary '@" +
                    std::string(KV_TEST_DATA) + "/ResolveNames.xml' " + Server().URL(cEws);
  FILE* P = popen(Cmd.c_str(), "r");
  ASSERT_NE(P, nullptr);
  char Buf[16] = {};
  size_t N = fread(Buf, 1, sizeof Buf - 1, P);
  pclose(P);
  EXPECT_EQ(std::string(Buf, N), "200");
  json Log = Server().Log(true);
  ASSERT_EQ(Log.size(), 1u);
  // Equal byte for byte, so none of the chunk sizes or their line breaks may end up in the logged
  // body.
  EXPECT_EQ(Log[0]["body"].get<std::string>(), ReadData("ResolveNames.xml"));
  EXPECT_TRUE(Log[0]["valid"].get<bool>()) << Joined(Log[0]["errors"]);
}

// --- The request log -----------------------------------------------------

TEST_F(EwsStandIn, TheLogKeepsAuthorizationAsSchemeAndUserOnly) {
  // The client's own Basic answer to a challenge.
  Server().Script("/basic", {{{"status", 401}, {"headers", {{"WWW-Authenticate", "Basic realm=\"ews\""}}}, {"validate", false}},
                             {{"status", 200}, {"body", "in"}, {"validate", false}}});
  TTrustingClient C(false);
  C.Client->GetCredentials()->SetUserName(u"bob");
  C.Client->GetCredentials()->SetPassword(u"s3cr3t-Pässwörd");
  // One Post makes two requests here: the first gets the 401, and the client repeats it with its
  // credentials and gets the second answer.
  EXPECT_EQ(U8(C.Post("/basic", "x")->GetResponse()), "in");
  json Log = Server().Log(true);
  std::vector<std::string> Seen;
  for (auto& E : Log)
    for (auto& H : E["headers"])
      if (H[0] == "Authorization") Seen.push_back(H[1]);
  // Exactly one entry, although two requests were logged: the first went out without credentials,
  // before the challenge.
  EXPECT_EQ(Seen, std::vector<std::string>{"Basic bob"});

  // Every scheme, as a client may send it: the secret never reaches the log.
  struct TCase {
    const char* Header;
    const char* Logged;
  } const Cases[] = {
      {"Basic Ym9iOnMzY3IzdA==", "Basic bob"},          // bob:s3cr3t
      {"Basic w7xzZXI6czNjcjN0", "Basic \xC3\xBCser"},  // üser:s3cr3t
      {"Basic Ym9i", "Basic bob"},                      // no colon
      {"Basic !!!s3cr3t", "Basic ?"},                   // not base64
      {"Digest username=\"bob\", realm=\"ews\", response=\"s3cr3t\"", "Digest bob"},
      {"Bearer s3cr3t", "Bearer"},
      {"NTLM s3cr3t", "NTLM"},
      {"Negotiate s3cr3t", "Negotiate"},
      {"s3cr3t", "s3cr3t"},  // no scheme: the value is taken as one
  };
  Server().Script("/any", {{{"status", 200}, {"validate", false}}});
  for (auto& Case : Cases) {
    SCOPED_TRACE(Case.Header);
    // A new client for each case, since a custom header added to a shared one would still be there
    // in the next round.
    TTrustingClient D(true);
    // A custom header is given as "Name=Value". The first "=" parts them, so the Digest value can
    // hold more of them.
    D.Client->GetRequestHeaders()->CustomHeaders()->Add(U16(std::string("Authorization=") + Case.Header));
    D.Post("/any", "x");
    Log = Server().Log(true);
    ASSERT_EQ(Log.size(), 1u);
    std::string Logged;
    for (auto& H : Log[0]["headers"])
      if (H[0] == "Authorization") Logged = H[1];
    EXPECT_EQ(Logged, Case.Logged);
    // In the last case the whole value is taken for the scheme and logged, so the text is bound to
    // be there. In the others the dump of the entire log is searched, not just this header.
    if (std::string(Case.Logged) != "s3cr3t") {
      EXPECT_EQ(Log.dump().find("s3cr3t"), std::string::npos);
    }
  }
}

// --- The CA-file setting -------------------------------------------------

class EwsStandInCAFile : public TKvEwsStandInTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The process-wide setting outlives a test and would make the certificate trusted in the next
  // one, so it is cleared here, which also happens after a failed assertion. The base class then
  // checks the log.
  void TearDown() override {
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    TKvEwsStandInTest::TearDown();
  }
  // The status, or the failure's message.
  std::string Get(IKvHTTPClient* AClient) {
    // Returns one text for both outcomes: "204" when the certificate was accepted, or a message
    // with "12045" in it when it was refused.
    try {
      return std::to_string(AClient->Request(httpGET, U16(Server().URL("/ca")), false)->GetStatus().StatusCode);
    } catch (const Exception& E) {
      return U8(E.Message());
    }
  }
  TIntf<IKvHTTPClient> NewClient() { return TIntf<IKvHTTPClient>(New<TKvHTTPClient>(GetParam())); }
};

TEST_P(EwsStandInCAFile, WithoutTheSettingTheCertificateIsRefused) {
  Server().Script("/ca", {{{"status", 204}}});
  // The temporary client lives until the end of the full expression, so the bare pointer stays
  // valid during the call.
  std::string Got = Get(NewClient().get());
  EXPECT_NE(Got, "204");
  EXPECT_NE(Got.find("12045"), std::string::npos) << Got;  // an unknown CA
  EXPECT_TRUE(Server().Log(true).empty());                 // refused in the handshake
}

TEST_P(EwsStandInCAFile, ProcessWideSettingIsTrustedBySessionsOfBothStacks) {
  Server().Script("/ca", {{{"status", 204}}});
  TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
  EXPECT_EQ(Get(NewClient().get()), "204");
  // The negated parameter takes the other stack, which must follow the same process-wide setting.
  EXPECT_EQ(Get(TIntf<IKvHTTPClient>(New<TKvHTTPClient>(!GetParam())).get()), "204");
  // Taken away: a new session refuses the certificate again.
  TKvHTTPTransportSession::SetProcessCAFile(u"");
  EXPECT_NE(Get(NewClient().get()).find("12045"), std::string::npos);
}

TEST_P(EwsStandInCAFile, SessionSettingIsTrustedByThatSessionOnly) {
  Server().Script("/ca", {{{"status", 204}}});
  // A path beyond ASCII and beyond U+FFFF.
  std::string Dir = TempPath("ca-\xC3\xBC-\xF0\x9D\x84\x9E");
  std::filesystem::create_directories(Dir);
  std::filesystem::copy_file(Server().CAFile(), Dir + "/ca.pem", std::filesystem::copy_options::overwrite_existing);
  auto Trusting = NewClient();
  Trusting->GetSession()->SetCAFile(U16(Dir + "/ca.pem"));
  EXPECT_EQ(U8(Trusting->GetSession()->GetCAFile()), Dir + "/ca.pem");
  EXPECT_EQ(Get(Trusting.get()), "204");
  // A second client made while the first one trusts the file must still refuse the certificate.
  EXPECT_NE(Get(NewClient().get()).find("12045"), std::string::npos);
  // Set on a session already open, and taken away on it: new connections
  // follow (the open one is dropped so the next request makes one).
  auto Late = NewClient();
  // This first request opens the session, so the CA file is then set on an open one.
  EXPECT_NE(Get(Late.get()).find("12045"), std::string::npos);
  Late->GetSession()->SetCAFile(U16(Dir + "/ca.pem"));
  EXPECT_EQ(Get(Late.get()), "204");
  std::filesystem::remove_all(Dir);
}

TEST_P(EwsStandInCAFile, TheSystemStoreStaysTrustedBesideTheFile) {
  Server().Script("/ca", {{{"status", 204}}});
  // The stand-in's CA as the system store, another CA file set.
  const char* Old = std::getenv("SSL_CERT_FILE");
  // A copy, because setenv may invalidate the pointer that getenv returned. Afterwards Old only
  // tells whether the variable was set at all, which decides between restoring and removing it.
  std::string Saved = Old ? Old : "";
  setenv("SSL_CERT_FILE", Server().CAFile().c_str(), 1);
  std::string Other = TempPath("other-ca.pem");
  std::string Cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null -out '" +
                    Other + "' -days 1 -subj '/CN=Other CA' >/dev/null 2>&1";
  ASSERT_EQ(std::system(Cmd.c_str()), 0);
  TKvHTTPTransportSession::SetProcessCAFile(U16(Other));
  auto Client = NewClient();
  Client->GetSession()->SetCAFile(U16(Other));
  std::string Got = Get(Client.get());
  // Restored before the result is checked, so the environment is back in order whatever the
  // outcome.
  Old ? setenv("SSL_CERT_FILE", Saved.c_str(), 1) : unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(Got, "204");
  std::remove(Other.c_str());
}

TEST_P(EwsStandInCAFile, AFileThatCannotBeOpenedIsRefusedWhenSet) {
  auto Client = NewClient();
  auto Session = Client->GetSession();
  // Opens the session, so that setting the file checks it at once; on a closed session the same
  // call is accepted, as further down.
  Session->SetActive(true);
  Session->SetCAFile(U16(Server().CAFile()));
  EXPECT_THROW(Session->SetCAFile(u"/nonexistent/ca.pem"), Exception);
  EXPECT_EQ(U8(Session->GetCAFile()), Server().CAFile());  // the setting before stays
  EXPECT_THROW(TKvHTTPTransportSession::SetProcessCAFile(u"/nonexistent/ca.pem"), Exception);
  // Before the session opens the file is checked at the open, which fails
  // and leaves the session closed.
  auto Closed = NewClient();
  Closed->GetSession()->SetCAFile(u"/nonexistent/ca.pem");
  EXPECT_NE(Get(Closed.get()).find("failed with errorcode \"2\""), std::string::npos) << Get(Closed.get());
  EXPECT_THROW(Closed->GetSession()->SetActive(true), Exception);
  EXPECT_FALSE(Closed->GetSession()->GetActive());
}

// The engine's option under the setting: a session's or the process's only.
TEST(EngineCAFileOption, IsRefusedOnOtherHandlesAndWithoutItsText) {
  HINTERNET Session = WinHttpOpen(u"t", atDefault, u"", u"", false);
  HINTERNET Connect = WinHttpConnect(Session, u"127.0.0.1", 443);
  const String Path = u"/etc/hostname";
  // Turns the outcome into a short text: "ok", or the digits between the quotes of the message.
  // The marker has 11 characters, so a message holding errorcode "87" gives 87; one without the
  // marker comes back whole.
  auto Code = [&](HINTERNET AHandle, const void* ABuf, DWORD ALen) -> std::string {
    try {
      WinHttpSetOption(AHandle, WINNET_OPTION_CA_FILE, ABuf, ALen);
      return "ok";
    } catch (const Exception& E) {
      std::string M = E.what();
      size_t P = M.find("errorcode \"");
      return P == std::string::npos ? M : M.substr(P + 11, M.find('"', P + 11) - P - 11);
    }
  };
  // The path is good and passes on the session below, so it is the connection handle that is
  // refused.
  EXPECT_EQ(Code(Connect, Path.c_str(), DWORD(Path.size())), "12018");
  EXPECT_EQ(Code(Session, nullptr, 4), "87");
  // The length counts characters and not bytes: "/nonexistent" has 12.
  EXPECT_EQ(Code(Session, u"/nonexistent", 12), "2");
  EXPECT_EQ(Code(Session, Path.c_str(), DWORD(Path.size())), "ok");
  EXPECT_EQ(Code(Session, nullptr, 0), "ok");  // taken away
  // A null handle means the setting of the whole process, which an empty text clears.
  EXPECT_EQ(Code(nullptr, u"", 0), "ok");
  WinHttpCloseHandle(Connect, false);
  WinHttpCloseHandle(Session, false);
}

// Bool() runs each test with false and true, and the names make the stack readable in the report,
// such as a suffix /WinINet for false.
INSTANTIATE_TEST_SUITE_P(BothStacks, EwsStandInCAFile, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "WinHTTP" : "WinINet"; });

}  // namespace

// An own main, since the environment has to be added before RUN_ALL_TESTS, which sets it up ahead
// of the first test. GoogleTest takes ownership of it and deletes it. InitGoogleTest also reads
// the --gtest_filter that the child run above is given.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TKvEwsStandInEnvironment(KV_TEST_DATA));
  return RUN_ALL_TESTS();
}
