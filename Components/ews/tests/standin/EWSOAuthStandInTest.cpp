// OAuth 2.0 during the logon, against the stand-in's token endpoint: the
// password and client-credentials grants, the Bearer token on the probe and
// on later requests, JSON Autodiscover with an AppID, the endpoint's error
// as the logon's error, and no secret in any log line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "KvLogTestTools.h"
#include "WinNet.h"
#include "WinNetBase.h"
#include "uKvBase64.h"

namespace {

using namespace Korvane;
using nlohmann::json;

const char* cEws = "/EWS/Exchange.asmx";
const char* cToken = "/tenant/oauth2/v2.0/token";
const std::string cJson = "/autodiscover/autodiscover.json/v1.0/u@example.test";
// Beyond U+007F and above U+FFFF, with form-encoding's special characters.
const std::string cPassword = "p\xC3\xA4ss&=+ \xF0\x9F\x94\x91";
const std::string cSecret = "s\xC3\xA9" "cret/+%=\xF0\x9D\x84\x9E";

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

json Probe() {
  return {{"status", 200},
          {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
          {"template", "convertid-answer.xml"},
          {"vars",
           {{"header",
             "<s:Header><h:ServerVersionInfo MajorVersion=\"15\" MinorVersion=\"1\" MajorBuildNumber=\"2507\" "
             "MinorBuildNumber=\"6\" Version=\"V2017_07_11\" "
             "xmlns:h=\"http://schemas.microsoft.com/exchange/services/2006/types\"/></s:Header>"}}}};
}
const json cZones = {{"status", 200},
                     {"headers", {{"Content-Type", "text/xml; charset=utf-8"}}},
                     {"template", "servertimezones-answer.xml"},
                     {"vars", {{"zones", "<t:TimeZoneDefinition Id=\"UTC\" Name=\"(UTC) Coordinated Universal Time\"/>"}}}};

std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

class EWSOAuthStandIn : public TKvEwsStandInTest {
 public:
  void SetUp() override {
    TKvEwsStandInTest::SetUp();
    const int p = Server().HttpsPort();
    WinNetSetTestNames({{"example.test", p},
                        {"login.example.test", p},
                        {"autodiscover.example.test", p},
                        {"outlook.office365.com", p},
                        {"127.0.0.1", p}});
    TKvHTTPTransportSession::SetProcessCAFile(U16(Server().CAFile()));
    S = New<TTestLogonSession>(nullptr);
    S->SetPasswordDialog(false);
    // Far above what a loaded machine needs.
    for (TKvHTTPTimeOuts* T : {S->DiscoveryTimeOuts(), S->TimeOuts()}) {
      T->SetConnectTimeOut(120000);
      T->SetSendTimeOut(120000);
      T->SetReceiveTimeOut(120000);
    }
  }
  void TearDown() override {
    KvFree(S);
    TKvHTTPTransportSession::SetProcessCAFile(u"");
    WinNetClearTestNames();
    TKvEwsStandInTest::TearDown();
  }
  // The stand-in's endpoint knows user u@example.test with cPassword and
  // the application "app" with cSecret.
  void Endpoint() {
    Server().Command({{"op", "token"},
                      {"path", cToken},
                      {"client_id", "app"},
                      {"client_secret", cSecret},
                      {"users", {{"u@example.test", cPassword}}},
                      {"token", "tok-\xC3\xA4"}});
  }
  void UseGrant(TKvOAuthGrantType AGrant, const std::string& APassword = cPassword) {
    S->OAuth()->SetAppID(u"app");
    S->OAuth()->SetClientSecret(U16(cSecret));
    S->OAuth()->SetGrantType(AGrant);
    S->OAuth()->SetScope(u"https://outlook.office365.com/.default");
    S->OAuth()->SetTokenEndpoint(u"https://login.example.test" + U16(cToken));
    S->Credentials()->SetUserName(u"u@example.test");
    if (AGrant == oagtPassword) S->Credentials()->SetPassword(U16(APassword));
  }
  String Url() { return U16(Server().URL(cEws)); }
  std::string Fails() {
    try {
      S->SetActive(true);
    } catch (const Exception& e) {
      return N(e.ClassName()) + ": " + N(e.Message());
    }
    return "";
  }
  TTestLogonSession* S = nullptr;
};

TEST_F(EWSOAuthStandIn, BothGrantsRunAtTheTokenEndpointAndTheirTokenCarriesEveryRequest) {
  struct TCase {
    TKvOAuthGrantType Grant;
    const char* GrantText;
  };
  int LIssued = 0;
  for (const TCase& c : {TCase{oagtPassword, "password"}, TCase{oagtClientCredentials, "client_credentials"}}) {
    SCOPED_TRACE(c.GrantText);
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    S->SetPasswordDialog(false);
    Endpoint();
    UseGrant(c.Grant);
    S->SetServiceUrl(Url());
    if (c.Grant == oagtClientCredentials) S->SetConnectingSID(u"boss@example.test");
    Server().Script(cEws, json::array({Probe(), cZones}));
    ASSERT_EQ(Fails(), "");
    ++LIssued;
    // The token the endpoint issued is the session's.
    EXPECT_EQ(N(S->AccessToken().FToken), "tok-\xC3\xA4-1");
    // A later request of the application, after the logon.
    TIntf<IKvSOAPRequest> R = S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"m:GetServerTimeZonesResponse");
    R->GetRequest()->SetAttribute(u"ReturnFullTimeZoneData", u"false");
    R->Post(ctSync, nullptr);
    json L = Server().Log(true);
    ASSERT_EQ(L.size(), 4u);
    // First the grant, with the parameters the endpoint needs.
    EXPECT_EQ(L[0]["path"], cToken);
    EXPECT_EQ(L[0]["method"], "POST");
    EXPECT_EQ(L[0]["form"]["grant_type"], c.GrantText);
    EXPECT_EQ(L[0]["form"]["client_id"], "app");
    EXPECT_EQ(L[0]["form"]["client_secret"], "***");
    EXPECT_EQ(L[0]["form"]["scope"], "https://outlook.office365.com/.default");
    if (c.Grant == oagtPassword) {
      EXPECT_EQ(L[0]["form"]["password"], "***");
    }
    EXPECT_TRUE(L[0]["bearer"].is_null());
    // Then the probe, the zones and the application's request, each with
    // the issued token.
    for (size_t i = 1; i < L.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(L[i]["path"], cEws);
      EXPECT_EQ(Values(L[i], "Authorization"), std::vector<std::string>{"Bearer"});
      EXPECT_EQ(L[i]["bearer"], "issued");
      EXPECT_TRUE(L[i]["valid"].get<bool>()) << L[i]["errors"];
    }
    EXPECT_EQ(L[1]["operation"], "ConvertId");
    EXPECT_EQ(L[3]["operation"], "GetServerTimeZones");
    // Under client credentials the impersonation names ConnectingSID.
    const std::string LProbe = L[1]["body"];
    EXPECT_EQ(LProbe.find("<t:PrimarySmtpAddress>boss@example.test</t:PrimarySmtpAddress>") != std::string::npos,
              c.Grant == oagtClientCredentials)
        << LProbe;
    // One grant per logon.
    EXPECT_EQ(Server().Command({{"op", "token"}, {"issued", true}})["issued"].size(), 1u);
  }
  EXPECT_EQ(LIssued, 2);
}

TEST_F(EWSOAuthStandIn, JsonAutodiscoverWithAnAppIdFindsTheServiceAndTheGrantFollows) {
  Endpoint();
  UseGrant(oagtPassword);
  S->SetAutodiscoverEMail(u"u@example.test");
  const std::string LEws = Server().URL(cEws);
  Server().Script(cJson, json::array({{{"status", 200},
                                       {"headers", {{"Content-Type", "application/json; charset=utf-8"}}},
                                       {"body", "{\"Protocol\":\"EWS\",\"Url\":\"" + LEws + "\"}"},
                                       {"validate", false}}}));
  Server().Script(cEws, json::array({Probe(), cZones}));
  ASSERT_EQ(Fails(), "");
  EXPECT_EQ(N(S->ServiceUrl()), LEws);
  EXPECT_EQ(N(S->AccessToken().FToken), "tok-\xC3\xA4-1");
  json L = Server().Log(true);
  ASSERT_GE(L.size(), 3u);
  // The JSON service first, asked without credentials of any kind.
  EXPECT_EQ(L[0]["path"].get<std::string>().substr(0, cJson.size()), cJson);
  EXPECT_EQ(Values(L[0], "Authorization"), std::vector<std::string>{});
  EXPECT_EQ(L[1]["path"], cToken);
  EXPECT_EQ(L[2]["operation"], "ConvertId");
  EXPECT_EQ(L[2]["bearer"], "issued");
  // Nothing went to the POX service.
  for (auto& e : L) EXPECT_EQ(e["path"].get<std::string>().find("autodiscover.xml"), std::string::npos);
}

TEST_F(EWSOAuthStandIn, TheEndpointsErrorDescriptionIsTheLogonsError) {
  struct TCase {
    const char* Name;
    std::function<void(EWSOAuthStandIn*)> Setup;
    const char* Description;
  };
  const TCase cases[] = {
      {"wrong password", [](EWSOAuthStandIn* T) { T->UseGrant(oagtPassword, "wrong"); },
       "Error validating credentials due to invalid username or password."},
      {"wrong secret",
       [](EWSOAuthStandIn* T) {
         T->UseGrant(oagtClientCredentials);
         T->S->OAuth()->SetClientSecret(u"other");
       },
       "Invalid client secret is provided."},
      {"unknown application",
       [](EWSOAuthStandIn* T) {
         T->UseGrant(oagtClientCredentials);
         T->S->OAuth()->SetAppID(U16("app\xC3\xA9"));
       },
       "The application 'app\xC3\xA9' was not found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    S->SetPasswordDialog(false);
    Endpoint();
    c.Setup(this);
    S->SetServiceUrl(Url());
    Server().Script(cEws, json::array({Probe(), cZones}));
    const std::string e = Fails();
    EXPECT_NE(e.find(c.Description), std::string::npos) << e;
    EXPECT_FALSE(S->Active());
    EXPECT_EQ(S->AccessToken().FToken, u"");
    // The grant was asked and refused; no EWS request went out.
    json L = Server().Log(true);
    ASSERT_EQ(L.size(), 1u);
    EXPECT_EQ(L[0]["path"], cToken);
  }
}

TEST_F(EWSOAuthStandIn, NoTokenSecretOrPasswordInAnyLogLine) {
  KvLogTest::TLogCapture LLog;
  for (TKvOAuthGrantType LGrant : {oagtPassword, oagtClientCredentials}) {
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    S->SetPasswordDialog(false);
    Endpoint();
    UseGrant(LGrant);
    S->SetServiceUrl(Url());
    Server().Script(cEws, json::array({Probe(), cZones}));
    EXPECT_EQ(Fails(), "");
    S->SetActive(false);
  }
  // A refused grant, whose failure is logged.
  KvFree(S);
  S = New<TTestLogonSession>(nullptr);
  S->SetPasswordDialog(false);
  Endpoint();
  UseGrant(oagtPassword, cPassword + "x");
  S->SetServiceUrl(Url());
  EXPECT_NE(Fails(), "");
  Server().Log(true);
  EXPECT_GT(LLog.Recorder->Events.size(), 0u);
  auto B64 = [](const std::string& A) { return KvEncodeBase64(TBytes(A.begin(), A.end())).Bytes(); };
  // As the form body of the token request encodes it.
  auto Form = [](const std::string& A) {
    std::string r;
    for (unsigned char c : A) {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      r += isalnum(c) || strchr("-._*", c) ? std::string(1, char(c)) : c == ' ' ? std::string("+") : std::string(b);
    }
    return r;
  };
  LLog.ExpectNone({"tok-\xC3\xA4-1", "tok-\xC3\xA4-2", "Bearer tok", cPassword, cSecret, B64(cPassword), B64(cSecret),
                   Form(cPassword), Form(cSecret), B64("u@example.test:" + cPassword)});
}

}  // namespace
