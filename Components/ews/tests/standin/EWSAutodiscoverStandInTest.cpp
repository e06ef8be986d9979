// Autodiscover against the EWS stand-in server: host names through the
// engine's test seam, SRV records from the stand-in's DNS server. No query
// leaves the machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "KvTestNet.h"
#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "PlainHttpPeer.h"
#include "WinDns.h"
#include "WinNet.h"
#include "uKvEWSAutodiscover.h"

namespace {

using namespace Korvane;
using nlohmann::json;

const char* cPox = "/autodiscover/autodiscover.xml";
const std::string cEwsUrl = "https://mail.example.test/EWS/Exchange.asmx";

// Brings engine strings into UTF-8, so that expectations can be plain byte literals. U16 goes the
// other way.
std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

// The using-declaration makes LookupSrvTarget callable from the tests, so the SRV tests can run
// the lookup alone, without a whole discovery in front of it.
class TDiscoverySession : public TTestLogonSession {
 public:
  KV_CLASS(TDiscoverySession, TTestLogonSession, u"EWSAutodiscoverStandInTest")
  using TKvEWSCustomSession::LookupSrvTarget;
  using TTestLogonSession::TTestLogonSession;
};

// Collects every header of that exact name, since the comparison minds letter case. Comparing the
// whole vector therefore also catches a header sent twice, and an empty result means that the
// header was absent.
std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

std::string Host(const json& AEntry) {
  auto v = Values(AEntry, "Host");
  if (v.empty()) return "";
  return v[0].substr(0, v[0].find(':'));
}

// Builds one scripted answer without a body. Most tests use it for the GET probe that comes before
// the POST, and pass AHeaders for a redirect or a challenge.
json Get(int AStatus, const json& AHeaders = json::object()) {
  return {{"status", AStatus}, {"headers", AHeaders}, {"validate", false}};
}

// The answer to the POST. The EWS address goes into the template as a variable, so a test that
// reads cEwsUrl back has proved the way through the parser. The name holds a two-byte and a
// four-byte UTF-8 character; the latter takes a surrogate pair in a UTF-16 string.
json PoxAnswer() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "autodiscover-answer.xml"},
          {"vars", {{"name", "U\xC3\xA4\xF0\x9F\x98\x80"}, {"ews", cEwsUrl}}},
          {"validate", false}};
}

// A port nobody listens on.
int ClosedPort() { return KvTestNet::FreePort(); }

// Gives each test a fresh session whose host names all lead to the one local HTTPS port. Tests
// script answers, run a discovery and then compare the server's log. Log(true) returns the entries
// and empties the log, so each check counts just the requests since the previous one; Log(false)
// leaves them in place.
class EWSAutodiscoverStandIn : public TKvEwsStandInTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the port below is read from its server.
    TKvEwsStandInTest::SetUp();
    const int p = Server().HttpsPort();
    // A positive number is the local port for that name. Tests also use 0 for a name that does not
    // resolve and a negative number for a transport error, such as -12029. The name evil.test is
    // mapped as well, so that a redirect wrongly followed there would arrive and show in the log.
    WinNetSetTestNames({{"example.test", p},
                        {"autodiscover.example.test", p},
                        {"www.example.test", p},
                        {"outlook.office365.com", p},
                        {"evil.test", p}});
    S = New<TDiscoverySession>(nullptr);
    S->SetNTService(true);
    S->SetSecurityFlags({sfIgnoreUnknownCA, sfIgnoreInvalidCommonName});
    S->Credentials()->SetUserName(u"u");
    S->Credentials()->SetPassword(u"secret");
    // Far above what a loaded machine needs: a test of a time-out sets its own.
    S->DiscoveryTimeOuts()->SetConnectTimeOut(120000);
    S->DiscoveryTimeOuts()->SetSendTimeOut(120000);
    S->DiscoveryTimeOuts()->SetReceiveTimeOut(120000);
    // Comes before the two getters, so that the pair recorded here is the one the session will
    // work with. TearDown compares against it.
    S->CheckHTTPClient();
    FSession = S->HTTPSession();
    FClient = S->HTTPClient();
  }
  void TearDown() override {
    // After every path the session's own pair.
    EXPECT_EQ(S->HTTPSession(), FSession);
    // The comparison needs the session alive, so it stands before KvFree. A test that logs off
    // must record the pair again, or these two checks would use the old pointers.
    EXPECT_EQ(S->HTTPClient(), FClient);
    KvFree(S);
    WinNetClearTestNames();
    TKvEwsStandInTest::TearDown();
  }
  // The discovery's failure as "class: message | code | http".
  std::string Fails(const String& AAddress) {
    // The first handler takes the discovery's own error, with its two codes; the second reports
    // any other engine exception by class name. A refused logon reads "EEWSException:
    // Authentication Failure! (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 0".
    try {
      S->Autodiscover(AAddress);
    } catch (const EEWSException& e) {
      return "EEWSException: " + N(e.Message()) + " | " + N(e.EWSErrorCode()) + " | " +
             std::to_string(e.HTTPErrorCode());
    } catch (const Exception& e) {
      return N(e.ClassName()) + ": " + N(e.Message());
    }
    // A discovery that succeeds gives a text no expectation uses, so the comparison fails visibly
    // instead of passing by accident.
    return "no error";
  }
  TDiscoverySession* S = nullptr;
  TKvHTTPTransportSession* FSession = nullptr;
  TKvHTTPStackClient* FClient = nullptr;
};

TEST_F(EWSAutodiscoverStandIn, FirstCandidateAnswersThePostAndTheCache) {
  // The first entry answers the GET probe, the second the POST to the same URL. The ampersand in
  // the address makes the request body depend on XML escaping.
  Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
  TIntf<IKvDOMDocument> D = S->Autodiscover(u"a&b@example.test");
  EXPECT_EQ(N(KvEWSPoxEwsUrl(D.get())), cEwsUrl);
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 2u);
  EXPECT_EQ(L[0]["method"], "GET");
  EXPECT_EQ(L[0]["path"], cPox);
  EXPECT_EQ(Host(L[0]), "example.test");
  EXPECT_EQ(L[1]["method"], "POST");
  EXPECT_EQ(Host(L[1]), "example.test");
  std::string Fixture;
  {
    // Opened in binary mode, because the body is compared byte for byte. One read into the buffer
    // means that the fixture has to fit into 4096 bytes.
    FILE* f = fopen((std::string(KV_TEST_DATA) + "/autodiscover-request-ab.xml").c_str(), "rb");
    ASSERT_TRUE(f);
    char b[4096];
    Fixture.assign(b, fread(b, 1, sizeof(b), f));
    fclose(f);
  }
  EXPECT_EQ(L[1]["body"].get<std::string>(), Fixture);
  EXPECT_EQ(Values(L[1], "Content-Type"), std::vector<std::string>{"text/xml; charset=utf-8"});
  for (auto& e : L) {
    EXPECT_EQ(Values(e, "Connection"), std::vector<std::string>{"close"});
    // The log holds the scheme and the user name in place of the header's encoded value. Both
    // requests carry it, so the credentials go out with the probe already, without waiting for a
    // challenge.
    EXPECT_EQ(Values(e, "Authorization"), std::vector<std::string>{"Basic u"});
  }
  // The cache: the same address sends nothing, another letter case asks.
  S->Autodiscover(u"a&b@example.test");
  EXPECT_EQ(Server().Log(true).size(), 0u);
  // The address in capitals is a new cache key and asks again, so both answers have to be scripted
  // a second time.
  Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
  S->Autodiscover(u"A&B@example.test");
  EXPECT_EQ(Server().Log(true).size(), 2u);
  // The JSON service answers "Ews" from the cached answer, "ews" asks.
  EXPECT_EQ(N(S->AutodiscoverV2(u"a&b@example.test", u"Ews")), cEwsUrl);
  EXPECT_EQ(Server().Log(true).size(), 0u);
  // The result is of no interest here: the single request in the log shows that the protocol name
  // is compared with its letter case.
  S->AutodiscoverV2(u"a&b@example.test", u"ews");
  EXPECT_EQ(Server().Log(true).size(), 1u);
}

TEST_F(EWSAutodiscoverStandIn, ForbiddenAndNotFoundTryTheNextA500AskedAgain) {
  // The answers fall on the hosts in turn: 403 to example.test, 404 to autodiscover, 500 to www,
  // then 200 to the repeated probe of www, and the last one to its POST.
  Server().Script(cPox, json::array({Get(403), Get(404), Get(500), Get(200), PoxAnswer()}));
  S->Autodiscover(u"u@example.test");
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 5u);
  std::vector<std::string> H;
  for (auto& e : L) H.push_back(N(U16(e["method"].get<std::string>())) + " " + Host(e));
  EXPECT_EQ(H, (std::vector<std::string>{"GET example.test", "GET autodiscover.example.test", "GET www.example.test",
                                         "GET www.example.test", "POST www.example.test"}));
  // Entry 3 is the probe repeated after the 500. It must carry the credentials just as the first
  // attempt did.
  EXPECT_EQ(Values(L[3], "Authorization"), std::vector<std::string>{"Basic u"});
}

TEST_F(EWSAutodiscoverStandIn, UnauthorizedEndsTheDiscovery) {
  // The transport answers the challenge once itself; no other candidate is asked.
  Server().Script(cPox, json::array({Get(401, {{"WWW-Authenticate", "Basic realm=\"x\""}})}));
  EXPECT_EQ(Fails(u"u@example.test"),
            "EEWSException: Authentication Failure! (ErrorAutoDiscoverFailed). | "
            "ErrorAutoDiscoverFailed | 0");
  json L = Server().Log(true);
  // A lower bound, since the transport's own reply to the challenge may add a request. What
  // matters is that every request went to the first host.
  EXPECT_GE(L.size(), 1u);
  for (auto& e : L) EXPECT_EQ(Host(e), "example.test");
  // The POST's 401 and 407 too, another status its reason.
  for (int LCode : {401, 407, 503}) {
    json A = PoxAnswer();
    // The body stays a complete, valid answer, so the status alone has to decide that the POST
    // failed.
    A["status"] = LCode;
    Server().Script(cPox, json::array({Get(200), A}));
    const std::string M = LCode == 503 ? "Service Unavailable" : "Authentication Failure!";
    EXPECT_EQ(Fails(u"u" + IntToStr(LCode) + u"@example.test"),
              "EEWSException: " + M + (LCode == 503 ? " (ErrorAutoDiscoverFailed)." : " (ErrorAutoDiscoverFailed).") +
                  " | ErrorAutoDiscoverFailed | 0");
  }
}

TEST_F(EWSAutodiscoverStandIn, RedirectsThreeInARowTheFourthNot) {
  // All targets stay in the address's own domain and on HTTPS, so the number of redirects is the
  // only thing that can stop the chain.
  auto To = [&](const std::string& APath) {
    return Get(302, {{"Location", "https://autodiscover.example.test" + APath}});
  };
  // Three redirects, then the answer.
  Server().Script(cPox, json::array({To("/r1"), Get(200), PoxAnswer()}));
  Server().Script("/r1", json::array({To("/r2")}));
  Server().Script("/r2", json::array({To("/r3")}));
  Server().Script("/r3", json::array({Get(200), PoxAnswer()}));
  // The two spare answers under cPox would serve a second candidate if the chain were given up.
  // The exact list of paths below rules that out.
  S->Autodiscover(u"u@example.test");
  json L = Server().Log(true);
  std::vector<std::string> P;
  for (auto& e : L) P.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
  EXPECT_EQ(P, (std::vector<std::string>{"GET /autodiscover/autodiscover.xml", "GET /r1", "GET /r2", "GET /r3",
                                         "POST /r3"}));
  // A fourth in a row is not followed: every candidate fails.
  Server().Reset();
  // Each list has a single entry, and the last entry of a list goes on answering. Every candidate
  // therefore runs into the same chain.
  Server().Script(cPox, json::array({To("/r1")}));
  Server().Script("/r1", json::array({To("/r2")}));
  Server().Script("/r2", json::array({To("/r3")}));
  Server().Script("/r3", json::array({To("/r4")}));
  // Scripted with 200 so that a followed fourth redirect would succeed and be noticed, both in the
  // error text and in the log.
  Server().Script("/r4", json::array({Get(200)}));
  // A different address from the one above, whose answer is already in the cache and would be
  // returned without a request.
  EXPECT_EQ(Fails(u"v@example.test"),
            "EEWSException: Failed to determine the Autodiscover URL! (ErrorAutoDiscoverFailed). | "
            "ErrorAutoDiscoverFailed | 0");
  for (auto& e : Server().Log(true)) EXPECT_NE(e["path"], "/r4");
}

TEST_F(EWSAutodiscoverStandIn, RedirectsRefusedFrontPageForeignHostPlainHttp) {
  KvLogTest::TLogCapture LLog;
  for (const char* LLocation : {"https://www.example.test/", "https://evil.test/autodiscover/autodiscover.xml",
                                "http://autodiscover.example.test/autodiscover/autodiscover.xml"}) {
    SCOPED_TRACE(LLocation);
    Server().Reset();
    Server().Script(cPox, json::array({Get(302, {{"Location", LLocation}})}));
    // The front page would answer 200, so only the refusal of the redirect keeps "/" out of the
    // log.
    Server().Script("/", json::array({Get(200)}));
    EXPECT_NE(Fails(u"u@example.test").find("Failed to determine the Autodiscover URL!"), std::string::npos);
    for (auto& e : Server().Log(true)) {
      EXPECT_NE(Host(e), "evil.test");
      EXPECT_EQ(e["path"], cPox);
    }
  }
  // One warning names the foreign host, never the credentials.
  int LWarnings = 0;
  // The capture spans all three rounds. As every warning must name the foreign host, the rounds
  // with the front page and with plain HTTP may not log any warning of their own.
  for (const auto& e : LLog.Recorder->Events)
    if (e.Level == llWarn) {
      ++LWarnings;
      EXPECT_NE(N(e.Message).find("\"evil.test\""), std::string::npos) << N(e.Message);
    }
  EXPECT_GE(LWarnings, 1);
  LLog.ExpectNone({"secret"});
}

// The oracle: curl follows the same chain the probe followed.
TEST_F(EWSAutodiscoverStandIn, CurlFollowsTheRedirectChainAsTheProbe) {
  auto To = [&](const std::string& APath) {
    return Get(302, {{"Location", "https://autodiscover.example.test" + APath}});
  };
  Server().Script(cPox, json::array({To("/r1")}));
  Server().Script("/r1", json::array({To("/r2")}));
  Server().Script("/r2", json::array({To("/r3")}));
  Server().Script("/r3", json::array({Get(200)}));
  // The --connect-to option sends every host to the local port while the URL and the Host header
  // keep their names, much as the name map does for the engine. The redirect limit is the same
  // three.
  const std::string Cmd = "curl -v -sk -o /dev/null -L --max-redirs 3 --connect-to ::127.0.0.1:" +
                          std::to_string(Server().HttpsPort()) +
                          " -w '%{url_effective} %{num_redirects} %{http_code}' https://example.test" + cPox +
                          " 2>/dev/null";
  FILE* p = popen(Cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char b[512];
  std::string r(b, fread(b, 1, sizeof(b), p));
  pclose(p);
  // The -w format prints the final URL, the number of redirects and the last status: three hops
  // end at /r3 with 200.
  EXPECT_EQ(r, "https://autodiscover.example.test/r3 3 200");
  // Drops curl's own requests, which would otherwise be counted with those of the discovery.
  Server().Log(true);
  // Only the paths that now need a POST answer are scripted again. The lists of /r1 and /r2 keep
  // giving their last entry, so the chain works a second time: four GETs and one POST.
  Server().Script(cPox, json::array({To("/r1"), Get(200), PoxAnswer()}));
  Server().Script("/r3", json::array({Get(200), PoxAnswer()}));
  S->Autodiscover(u"u@example.test");
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 5u);
  EXPECT_EQ(L[4]["method"], "POST");
  EXPECT_EQ(L[4]["path"], "/r3");
  EXPECT_EQ(Host(L[4]), "autodiscover.example.test");
}

// A client setting the transport refuses ends the discovery at once.
TEST_F(EWSAutodiscoverStandIn, InvalidArgumentPasses) {
  // OAuth 2.0 whose token endpoint refuses the grant: the client raises
  // the endpoint's description before it sends the probe.
  S->OAuth()->SetAppID(u"app");
  // With the password grant the client must fetch a token before it can authorise a request, so
  // the refusal comes up inside the first probe.
  S->OAuth()->SetGrantType(oagtPassword);
  S->OAuth()->SetTokenEndpoint(u"https://example.test/oauth/token");
  Server().Script("/oauth/token", json::array({{{"status", 400},
                                                {"headers", {{"Content-Type", "application/json"}}},
                                                {"body", "{\"error\":\"invalid_grant\",\"error_description\":\"Bad\"}"},
                                                {"validate", false}}}));
  // With OAuth set, the JSON service is asked for a URL first. A 404 gives none, and the discovery
  // moves on to the usual candidates.
  Server().Script("/autodiscover/autodiscover.json/v1.0/u@example.test",
                  json::array({{{"status", 404}, {"validate", false}}}));
  Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
  // The exception must come out with its own class, neither turned into an EEWSException nor
  // counted as one more unreachable candidate. The log then shows that no probe was sent.
  EXPECT_THROW(S->Autodiscover(u"u@example.test"), EKvHTTPInvalidArgument);
  for (auto& e : Server().Log(true)) EXPECT_NE(e["path"], cPox);
}

TEST_F(EWSAutodiscoverStandIn, UnreachableCandidatesAreSkipped) {
  const int p = Server().HttpsPort();
  // Refused; dropped without an answer; silent past the time-out (its
  // answer, 200, comes long after it); plain HTTP not found.
  WinNetSetTestNames({{"example.test", ClosedPort()}, {"autodiscover.example.test", p}, {"www.example.test", p}});
  S->DiscoveryTimeOuts()->SetReceiveTimeOut(300);
  json Cut = Get(200);
  Cut["drop"] = true;
  json Slow = Get(200);
  // Delays are in seconds and time-outs in milliseconds: 20 s against 300 ms leaves no doubt about
  // which comes first, even on a slow machine.
  Slow["delay"] = 20;
  Server().Script(cPox, json::array({Cut, Slow, Get(200), PoxAnswer()}));
  EXPECT_EQ(Fails(u"u@example.test"),
            "EEWSException: Failed to determine the Autodiscover URL! (ErrorAutoDiscoverFailed). | "
            "ErrorAutoDiscoverFailed | 0");
  std::vector<std::string> H;
  for (auto& e : Server().Log(true)) H.push_back(Host(e));
  // The refused host never reaches the server, so the log starts with the second candidate. Just
  // the first two entries are fixed; further ones are allowed.
  ASSERT_GE(H.size(), 2u);
  EXPECT_EQ(H[0], "autodiscover.example.test");
  EXPECT_EQ(H[1], "www.example.test");
  // The limits are the session's: an answer slower than the default's
  // second is waited for under the fixture's.
  S->DiscoveryTimeOuts()->SetReceiveTimeOut(120000);
  // One and a half seconds is longer than the default limit but far below the 120000 ms set above.
  // The discovery can succeed only if the session's value reaches the transport.
  Slow["delay"] = 1.5;
  Server().Script(cPox, json::array({Slow, PoxAnswer()}));
  WinNetSetTestNames({{"example.test", p}});
  EXPECT_EQ(N(KvEWSPoxEwsUrl(S->Autodiscover(u"v@example.test").get())), cEwsUrl);
  EXPECT_EQ(Server().Log(true).size(), 2u);
}

TEST_F(EWSAutodiscoverStandIn, JsonServiceWithoutCredentials) {
  const std::string P = "/autodiscover/autodiscover.json/v1.0/u@example.test";
  Server().Script(P, json::array({{{"status", 200},
                                   {"headers", {{"Content-Type", "application/json; charset=utf-8"}}},
                                   {"body", "{\"Protocol\":\"EWS\",\"Url\":\"" + cEwsUrl + "\"}"}}}));
  EXPECT_EQ(N(S->AutodiscoverV2(u"u@example.test", u"Ews")), cEwsUrl);
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 1u);
  // The log keeps the query string, while the script is found by the path without it.
  EXPECT_EQ(L[0]["path"], P + "?Protocol=Ews");
  EXPECT_EQ(Host(L[0]), "outlook.office365.com");
  // The session has a user name and a password, yet this service must be asked without them.
  EXPECT_TRUE(Values(L[0], "Authorization").empty());
  Server().Script(P, json::array({{{"status", 200}, {"headers", {{"Content-Type", "text/html"}}}, {"body", "{\"Url\":\"x\"}"}}}));
  // The body has a Url, but the content type is not JSON, so the result is empty. It also shows
  // that the URL found above was not cached for the address; otherwise it would come back here.
  EXPECT_EQ(S->AutodiscoverV2(u"u@example.test", u"Ews"), u"");
  Server().Script(P, json::array({{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", "{\"Protocol\":\"EWS\"}"}}}));
  // JSON without a Url member gives an empty string too, not an exception.
  EXPECT_EQ(S->AutodiscoverV2(u"u@example.test", u"Ews"), u"");
  // A challenge is not answered: one GET, and the password goes nowhere.
  Server().Log(true);
  // Both schemes are tried, as either could make a transport that holds credentials repeat the
  // request with them.
  for (const char* LChallenge : {"Basic realm=\"x\"", "Digest realm=\"x\", nonce=\"n\", qop=\"auth\""}) {
    SCOPED_TRACE(LChallenge);
    Server().Script(P, json::array({{{"status", 401}, {"headers", {{"WWW-Authenticate", LChallenge}}}, {"validate", false}}}));
    EXPECT_EQ(S->AutodiscoverV2(u"u@example.test", u"Ews"), u"");
    json L401 = Server().Log(true);
    ASSERT_EQ(L401.size(), 1u);
    EXPECT_TRUE(Values(L401[0], "Authorization").empty()) << L401.dump();
  }
  // A transport failure is the hook's silent abort.
  WinNetSetTestNames({});
  try {
    // With an empty name map the host cannot be resolved. Unlike a 401 or an unusable body, which
    // give an empty string, this raises, with the transport's code 12007 in the message.
    S->AutodiscoverV2(u"u@example.test", u"Ews");
    ADD_FAILURE();
  } catch (const EAbort& e) {
    EXPECT_EQ(N(e.Message()), "Error: 12007");
  }
  Server().Log(true);
}

TEST_F(EWSAutodiscoverStandIn, DelegatesOncePerSessionAfterTheApplications) {
  Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
  S->SetAutodiscoverEMail(u"u@example.test");
  TStringList* LApp = New<TStringList>();
  LApp->Add(u"TEAM@example.test");
  S->SetAdditionalMailboxes(LApp);
  // The test owns the list and frees it before the logon, so everything read later must come from
  // the session.
  KvFree(LApp);
  S->FakeLogon(TServerVersion::Exchange2016);
  TStringList* L = S->AdditionalMailboxes();
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(N(L->Strings(0)), "TEAM@example.test");
  // The test did not add this mailbox itself: it comes from the discovery's answer and stands
  // behind the application's entry.
  EXPECT_EQ(N(L->Strings(1)), "boss@example.test");
  EXPECT_EQ(S->MsgStores()->Count(), 3);
  // One probe and one POST. Reading the property again must find the finished list and send
  // nothing.
  EXPECT_EQ(Server().Log(true).size(), 2u);
  S->AdditionalMailboxes();
  EXPECT_EQ(Server().Log(true).size(), 0u);
  S->FakeLogoff();
  // TearDown compares with the pair in use after the logoff, so both pointers are recorded anew.
  FSession = S->HTTPSession();
  FClient = S->HTTPClient();
}

TEST_F(EWSAutodiscoverStandIn, DelegateErrorsSwallowed) {
  Server().Script(cPox, json::array({Get(401)}));
  S->SetAutodiscoverEMail(u"u@example.test");
  S->FakeLogon(TServerVersion::Exchange2016);
  // The failed logon raises nothing here: the caller sees an empty list. The requests counted next
  // prove that a discovery was in fact tried.
  EXPECT_EQ(S->AdditionalMailboxes()->Count(), 0);
  EXPECT_GE(Server().Log(true).size(), 1u);
  EXPECT_EQ(S->AdditionalMailboxes()->Count(), 0);
  EXPECT_EQ(Server().Log(true).size(), 0u) << "once per session, also after an error";
  S->FakeLogoff();
  FSession = S->HTTPSession();
  FClient = S->HTTPClient();
}

TEST_F(EWSAutodiscoverStandIn, PresetTokenReachesTheSessionsClient) {
  S->OAuth()->SetAppID(u"app");
  S->OAuth()->SetAccessToken(U16("tok-\xC3\xA4"), 3600);
  S->CheckHTTPClient();
  // Empties the token on the client alone, while the session's settings keep theirs. It can be
  // back after the discovery only if the discovery hands it over.
  FClient->OAuth()->SetAccessToken(String(), 0);
  Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
  Server().Script("/autodiscover/autodiscover.json/v1.0/u@example.test",
                  json::array({{{"status", 404}, {"validate", false}}}));
  S->Autodiscover(u"u@example.test");
  EXPECT_EQ(N(FClient->OAuth()->AccessToken().FToken), "tok-\xC3\xA4");
  json L = Server().Log(true);
  // The JSON service, the probe and the POST. Entry 1 is the probe, and the log shows just the
  // scheme of its bearer token.
  ASSERT_EQ(L.size(), 3u);
  EXPECT_EQ(Values(L[1], "Authorization"), std::vector<std::string>{"Bearer"});
}

// A logon refused by the transport (12013 to 12015) ends the discovery:
// the credentials go to no other candidate. Any other failure skips it.
TEST_F(EWSAutodiscoverStandIn, TransportLogonFailureInAProbeEndsTheDiscovery) {
  const int p = Server().HttpsPort();
  for (int LCode : {12013, 12014, 12015}) {
    SCOPED_TRACE(LCode);
    // The negative value makes the transport fail with that code for the first host. The other two
    // are reachable, so an attempt to go on would leave a request in the log.
    WinNetSetTestNames({{"example.test", -LCode}, {"autodiscover.example.test", p}, {"www.example.test", p}});
    Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
    EXPECT_EQ(Fails(u"u" + IntToStr(LCode) + u"@example.test"),
              "EEWSException: Authentication Failure! (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 0");
    EXPECT_EQ(Server().Log(true).size(), 0u);
    Server().Reset();
  }
  // The counterpart: 12029 is no logon failure, so the second host gets both the probe and the
  // POST.
  WinNetSetTestNames({{"example.test", -12029}, {"autodiscover.example.test", p}});
  Server().Script(cPox, json::array({Get(200), PoxAnswer()}));
  S->Autodiscover(u"u@example.test");
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 2u);
  EXPECT_EQ(Host(L[0]), "autodiscover.example.test");
}

// The POST's failures as the table words them, each over the wire.
TEST_F(EWSAutodiscoverStandIn, PostAnswersAndFailuresAsTheTableWordsThem) {
  // Swaps the template for a literal body, while status and content type stay those of a good
  // answer. The rows therefore differ only in what the parser is given.
  auto Answer = [](const std::string& ABody) {
    json A = PoxAnswer();
    A.erase("template");
    A["body"] = ABody;
    return A;
  };
  struct TRow {
    json Post;
    std::string Expected;
  };
  const std::string cTail = " (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 0";
  // An empty body, a well-formed document with the wrong root element, and a proper error answer.
  // For the last one the server's own message is passed on, including its characters outside
  // ASCII.
  const TRow LRows[] = {
      {Answer(""), "EEWSException: The server did not return any data!" + cTail},
      {Answer("<?xml version=\"1.0\"?><Other xmlns=\"http://schemas.microsoft.com/exchange/autodiscover/"
              "responseschema/2006\"/>"),
       "EEWSException: The server did not return valid data!" + cTail},
      {Answer("<?xml version=\"1.0\" encoding=\"utf-8\"?><Autodiscover xmlns=\"http://schemas.microsoft.com/"
              "exchange/autodiscover/responseschema/2006\"><Response><Error Time=\"1\" Id=\"2\"><ErrorCode>500"
              "</ErrorCode><Message>The e-mail address cannot be found \xC3\xA4\xF0\x9F\x98\x80</Message>"
              "</Error></Response></Autodiscover>"),
       "EEWSException: The e-mail address cannot be found \xC3\xA4\xF0\x9F\x98\x80" + cTail},
  };
  int i = 0;
  for (const TRow& r : LRows) {
    SCOPED_TRACE(r.Expected);
    Server().Script(cPox, json::array({Get(200), r.Post}));
    // The counter gives the addresses p1 to p3, so each row is a discovery of its own.
    EXPECT_EQ(Fails(u"p" + IntToStr(++i) + u"@example.test"), r.Expected);
    json L = Server().Log(true);
    ASSERT_EQ(L.size(), 2u);
    EXPECT_EQ(L[1]["method"], "POST");
  }
}

// The POST's own transport failures: the host stops resolving (or refuses
// the logon) between the probe and the POST.
TEST_F(EWSAutodiscoverStandIn, PostTransportFailuresCarryTheirCode) {
  const int p = Server().HttpsPort();
  struct TRow {
    // The value put into the name map for the POST: 0 for a name that no longer resolves, a
    // negative number for that transport error.
    int Name;
    std::string Expected;
  };
  // The codes 12007 and 12015 get a worded message and are passed on in HTTPErrorCode; 12029
  // appears in the text alone and leaves 0 there. In a probe, by contrast, 12015 ends as
  // "Authentication Failure!".
  const TRow LRows[] = {
      {0,
       "EEWSException: NAME_NOT_RESOLVED: The specified host \"example.test\" could not be found! "
       "(ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 12007"},
      {-12015,
       "EEWSException: LOGIN_FAILURE: Either an invalid name and/or password were provided! "
       "(ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 12015"},
      {-12029, "EEWSException: Error: 12029 (ErrorAutoDiscoverFailed). | ErrorAutoDiscoverFailed | 0"},
  };
  for (const TRow& r : LRows) {
    SCOPED_TRACE(r.Expected);
    WinNetSetTestNames({{"example.test", p}});
    json Slow = Get(200);
    Slow["delay"] = 0.5;  // far within the fixture's time-outs
    Server().Script(cPox, json::array({Slow, PoxAnswer()}));
    // Seen the probe arrive, the name changes before its answer comes back.
    std::atomic<bool> LSwitched{false};
    // Polls without emptying the log, so the probe can still be counted afterwards. The
    // half-second delay leaves room for many polls of 5 ms, and the limit of 400 rounds ends the
    // thread if no probe arrives.
    std::thread LWatch([&] {
      for (int k = 0; k < 400 && !LSwitched; ++k) {
        if (!Server().Log(false).empty()) {
          WinNetSetTestNames({{"example.test", r.Name}});
          LSwitched = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    const std::string LGot = Fails(u"q" + IntToStr(-r.Name) + u"@example.test");
    // Joined before the first ASSERT: a return from the test with the thread still joinable would
    // end the process through std::terminate.
    LWatch.join();
    ASSERT_TRUE(LSwitched);
    EXPECT_EQ(LGot, r.Expected);
    json L = Server().Log(true);
    ASSERT_EQ(L.size(), 1u) << "the POST never reached the server";
    EXPECT_EQ(L[0]["method"], "GET");
    Server().Reset();
  }
}

// A candidate that timed out is left with its connection: the next request
// arrives on a new one. Every candidate times out here, each answer coming
// long after the limit, so nothing depends on an answer being in time.
TEST_F(EWSAutodiscoverStandIn, NextCandidateOnANewConnection) {
  const int p = Server().HttpsPort();
  WinNetSetTestNames({{"example.test", p}, {"autodiscover.example.test", p}, {"www.example.test", p}});
  S->DiscoveryTimeOuts()->SetReceiveTimeOut(300);
  json Slow = Get(200);
  Slow["delay"] = 20;
  Server().Script(cPox, json::array({Slow}));
  EXPECT_NE(Fails(u"u@example.test").find("Failed to determine the Autodiscover URL!"), std::string::npos);
  json L = Server().Log(true);
  ASSERT_EQ(L.size(), 3u);
  EXPECT_EQ(Host(L[0]), "example.test");
  EXPECT_EQ(Host(L[1]), "autodiscover.example.test");
  EXPECT_EQ(Host(L[2]), "www.example.test");
  // The peer identifies the client's end of the connection, so two different values mean two
  // connections. Reusing the old one could take the late answer for the reply to the next request.
  EXPECT_NE(L[0]["peer"], L[1]["peer"]);
  EXPECT_NE(L[1]["peer"], L[2]["peer"]);
}

// With OAuth the JSON service's URL is probed first, and only once.
TEST_F(EWSAutodiscoverStandIn, HintedUrlFirstAndOnce) {
  S->OAuth()->SetAppID(u"app");
  S->OAuth()->SetAccessToken(u"tok", 3600);
  S->CheckHTTPClient();
  const std::string LHint = "https://www.example.test/autodiscover/autodiscover.xml";
  Server().Script("/autodiscover/autodiscover.json/v1.0/u@example.test",
                  json::array({{{"status", 200},
                                {"headers", {{"Content-Type", "application/json"}}},
                                {"body", "{\"Protocol\":\"Autodiscoverv1\",\"Url\":\"" + LHint + "\"}"}}}));
  // More answers than the three probes expected, so that a repeated probe would also get its 404
  // and show up as an extra line below.
  Server().Script(cPox, json::array({Get(404), Get(404), Get(404), Get(404), Get(404)}));
  EXPECT_NE(Fails(u"u@example.test").find("Failed to determine the Autodiscover URL!"), std::string::npos);
  std::vector<std::string> H;
  for (auto& e : Server().Log(true)) H.push_back(e["method"].get<std::string>() + " " + Host(e) + " " +
                                                 e["path"].get<std::string>());
  const std::string P = cPox;
  // The host www is normally the last of the three. Here it moves to the front because of the hint
  // and is missing from its usual place.
  EXPECT_EQ(H, (std::vector<std::string>{
                   "GET outlook.office365.com /autodiscover/autodiscover.json/v1.0/u@example.test?Protocol=Autodiscoverv1",
                   "GET www.example.test " + P, "GET example.test " + P, "GET autodiscover.example.test " + P}));
}

// The SRV answer through the rule for targets outside the address's domain.
TEST_F(EWSAutodiscoverStandIn, SrvTargetFromTheServerThroughTheDomainRule) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  WinDnsSetServer(u"127.0.0.1", static_cast<uint16_t>(Server().DnsPort()));
  const std::string Name = "_autodiscover._tcp.example.test";
  KvLogTest::TLogCapture LLog;
  // Allowed is passed to the rule as the permission for a target outside the address's domain;
  // Usable is the verdict expected.
  struct TRow {
    const char* Target;
    bool Allowed;
    bool Usable;
  };
  for (TRow r : {TRow{"mail.example.test", false, true}, TRow{"mail.other.test", true, true},
                 TRow{"mail.other.test", false, false}}) {
    SCOPED_TRACE(r.Target);
    Server().SetSrv(Name, json::array({{{"port", 443}, {"target", r.Target}}}));
    const String LTarget = S->LookupSrvTarget(U16(Name));
    EXPECT_EQ(N(LTarget), r.Target);
    EXPECT_EQ(KvEWSSrvTargetUsable(u"u@example.test", LTarget, r.Allowed), r.Usable);
  }
  int LWarnings = 0;
  for (const auto& e : LLog.Recorder->Events)
    if (e.Level == llWarn) {
      ++LWarnings;
      EXPECT_NE(N(e.Message).find("\"mail.other.test\""), std::string::npos) << N(e.Message);
    }
  // Two rows have the foreign target but only one warning is expected, so the permission changes
  // the logging as well as the verdict.
  EXPECT_EQ(LWarnings, 1);
  LLog.ExpectNone({"secret"});
  // Takes the local DNS server out again, as the setting belongs to the process and would outlast
  // this test.
  WinDnsSetServer(String(), 53);
}

// Returns one line per record as "priority weight port target.", with the final dot of the full
// name. One try of two seconds limits the wait if the server does not answer.
std::string Dig(int APort, const std::string& AName) {
  std::string Cmd = "dig @127.0.0.1 -p " + std::to_string(APort) + " +short +time=2 +tries=1 SRV " + AName;
  FILE* p = popen(Cmd.c_str(), "r");
  if (!p) return "no dig";
  std::string r;
  char b[512];
  while (size_t n = fread(b, 1, sizeof(b), p)) r.append(b, n);
  pclose(p);
  return r;
}

TEST_F(EWSAutodiscoverStandIn, SrvFirstRecordOnly) {
  if (!Server().DnsPort()) GTEST_SKIP() << "python3-dnslib missing";
  WinDnsSetServer(u"127.0.0.1", static_cast<uint16_t>(Server().DnsPort()));
  const std::string Name = "_autodiscover._tcp.example.test";
  // By the SRV standard the lower priority value wins, which would be other.test. The lookup is
  // expected to take the record listed first, mail.example.test.
  Server().SetSrv(Name, json::array({{{"priority", 10}, {"weight", 5}, {"port", 443}, {"target", "mail.example.test"}},
                                     {{"priority", 0}, {"weight", 0}, {"port", 443}, {"target", "other.test"}}}));
  // The oracle reads the records as the fixture states them.
  EXPECT_EQ(Dig(Server().DnsPort(), Name), "10 5 443 mail.example.test.\n0 0 443 other.test.\n");
  // Counts from the present value, as other tests in the process may have released record lists
  // before.
  uint64_t LFreed = WinDnsFreedLists();
  EXPECT_EQ(N(S->LookupSrvTarget(U16(Name))), "mail.example.test");
  EXPECT_EQ(WinDnsFreedLists(), LFreed + 1);
  Server().SetSrv(Name, json::array({{{"port", 8443}, {"target", "mail.example.test"}}}));
  // A port other than 443 must raise the assertion. The handler for EEWSException stands apart so
  // that the wrong class is reported by name.
  try {
    S->LookupSrvTarget(U16(Name));
    ADD_FAILURE();
  } catch (const EEWSException&) {
    ADD_FAILURE() << "the assertion class";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(N(e.Message()), "The EWS Server should be accessible on port 443!");
  }
  // The record list has to be released on the way out through the exception too, hence the second
  // step of the counter.
  EXPECT_EQ(WinDnsFreedLists(), LFreed + 2);
  Server().SetSrv(Name, json::array());
  EXPECT_EQ(Dig(Server().DnsPort(), Name), "");
  EXPECT_EQ(S->LookupSrvTarget(U16(Name)), u"");
  EXPECT_EQ(S->LookupSrvTarget(u"_autodiscover._tcp.unknown.test"), u"");
  // Lookups that find no record give an empty string and have no list to release, so the count
  // stays where it was.
  EXPECT_EQ(WinDnsFreedLists(), LFreed + 2);
  WinDnsSetServer(String(), 53);
}

}  // namespace

// The DNS restriction and the environment have to be in place before RUN_ALL_TESTS, which starts
// the environment ahead of the first test. GoogleTest takes ownership of the environment object,
// so it is not deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No query of this process leaves the machine.
  WinDnsSetRequireServer(true);
  ::testing::AddGlobalTestEnvironment(new TKvEwsStandInEnvironment(KV_TEST_DATA));
  return RUN_ALL_TESTS();
}
