// Requests of the session posted to the EWS stand-in server over HTTPS: the
// headers of every grant and field as the server saw them, each request
// checked against the schemas, the Exchange cookie and the certificate
// checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "uKvSOAPClient.h"

namespace {

using namespace Korvane;
using nlohmann::json;

const char* cEws = "/EWS/Exchange.asmx";
const std::string cAnswer =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
    "<m:GetServerTimeZonesResponse xmlns:m=\"urn:m\"/></s:Body></s:Envelope>";

std::string N(const String& AText) { return KvTestN(AText); }
String U16(const std::string& AText) { return Utf8ToString(AText); }

json Answer(const json& AHeaders = json::object()) {
  json h = AHeaders;
  h["Content-Type"] = "text/xml; charset=utf-8";
  return json::array({{{"status", 200}, {"headers", h}, {"body", cAnswer}}});
}

std::vector<std::string> Values(const json& AEntry, const std::string& AName) {
  std::vector<std::string> r;
  for (auto& h : AEntry["headers"])
    if (h[0].get<std::string>() == AName) r.push_back(h[1].get<std::string>());
  return r;
}

int IndexOf(const json& AEntry, const std::string& AName) {
  for (size_t i = 0; i < AEntry["headers"].size(); ++i)
    if (AEntry["headers"][i][0].get<std::string>() == AName) return static_cast<int>(i);
  return -1;
}

// The SOAP header's children in order, as "name" or "name=text".
std::string HeaderOf(const std::string& ABody) {
  const size_t b = ABody.find("<soap:Header>"), e = ABody.find("</soap:Header>");
  if (b == std::string::npos || e == std::string::npos) return "none";
  return ABody.substr(b + 13, e - b - 13);
}

class EWSSessionStandIn : public TKvEwsStandInTest {
 protected:
  void TearDown() override {
    KvFree(S);
    TKvEwsStandInTest::TearDown();
  }
  TTestLogonSession* S = New<TTestLogonSession>(nullptr);
};

TEST_F(EWSSessionStandIn, RequestHeadersOfEveryGrantAndField) {
  struct TCase {
    const char* Name;
    TKvOAuthGrantType Grant;
    const char* AutodiscoverEMail;
    const char* DefaultStore;
    const char* ConnectingSID;
    const char* TimeZone;
    TServerVersion Version;
    const char* Header;  // the SOAP header's content
    const char* Anchor;  // nullptr: none
    bool Affinity;
  };
  const std::string V16 = "<t:RequestServerVersion Version=\"Exchange2016\" />";
  const std::string TZ = "<t:TimeZoneContext><t:TimeZoneDefinition Id=\"W. Europe Standard Time\" /></t:TimeZoneContext>";
  auto Imp = [](const std::string& A) {
    return "<t:ExchangeImpersonation><t:ConnectingSID><t:PrimarySmtpAddress>" + A +
           "</t:PrimarySmtpAddress></t:ConnectingSID></t:ExchangeImpersonation>";
  };
  const std::string h1 = V16, h2 = V16 + TZ, h3 = V16 + TZ + Imp("sid@x.test"), h4 = V16 + Imp("ad@x.test"),
                    h5 = V16 + Imp(""), h6 = "<t:RequestServerVersion Version=\"Exchange2010_SP2\" />" + TZ,
                    h7 = "<t:RequestServerVersion Version=\"Exchange2007_SP1\" />" + Imp("j&amp;\xC3\xBC@x.test"),
                    h8 = "<t:RequestServerVersion Version=\"Exchange2013_SP1\" />";
  const TCase cases[] = {
      {"plain, nothing known", oagtAuthorize, "", "", "", "", TServerVersion::Exchange2016, h1.c_str(), nullptr, false},
      {"Autodiscover address", oagtAuthorize, "ad@x.test", "", "", "W. Europe Standard Time",
       TServerVersion::Exchange2016, h2.c_str(), "ad@x.test", false},
      {"default store wins", oagtPassword, "ad@x.test", "store@x.test", "sid@x.test", "", TServerVersion::Exchange2016,
       h1.c_str(), "store@x.test", false},
      {"default store alone", oagtImplicit, "", "store@x.test", "", "", TServerVersion::Exchange2016, h1.c_str(),
       "store@x.test", false},
      {"client credentials with SID", oagtClientCredentials, "ad@x.test", "store@x.test", "sid@x.test",
       "W. Europe Standard Time", TServerVersion::Exchange2016, h3.c_str(), "sid@x.test", true},
      {"client credentials, Autodiscover address", oagtClientCredentials, "ad@x.test", "store@x.test", "", "",
       TServerVersion::Exchange2016, h4.c_str(), nullptr, false},
      {"client credentials, nothing", oagtClientCredentials, "", "", "", "", TServerVersion::Exchange2016, h5.c_str(),
       nullptr, false},
      {"older schema too", oagtAuthorize, "", "", "", "W. Europe Standard Time", TServerVersion::Exchange2010_SP2,
       h6.c_str(), nullptr, false},
      {"escaped address, oldest version", oagtClientCredentials, "j&\xC3\xBC@x.test", "", "", "",
       TServerVersion::Exchange2007_SP1, h7.c_str(), nullptr, false},
      {"Exchange2013_SP1", oagtAuthorize, "", "", "", "", TServerVersion::Exchange2013_SP1, h8.c_str(), nullptr, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    KvFree(S);
    S = New<TTestLogonSession>(nullptr);
    S->OAuth()->SetGrantType(c.Grant);
    S->SetAutodiscoverEMail(U16(c.AutodiscoverEMail));
    S->SetServiceUrl(U16(Server().URL(cEws)));
    S->SetDefaultStoreEmail(U16(c.DefaultStore));
    S->SetConnectingSID(U16(c.ConnectingSID));
    S->SetCurrentTimeZoneContext(U16(c.TimeZone));
    S->FakeLogon(c.Version, U16(Server().CAFile()));
    Server().Script(cEws, Answer());
    TIntf<IKvSOAPRequest> r = S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"");
    EXPECT_EQ(N(r->GetClient()->ServiceLocation()), Server().URL(cEws));
    r->Post(ctSync, nullptr);
    json LLog = Server().Log(false);
    ASSERT_EQ(LLog.size(), 1u);
    const json& e = LLog[0];
    EXPECT_TRUE(e["validated"].get<bool>());
    if (c.Grant == oagtClientCredentials && !*c.AutodiscoverEMail && !*c.ConnectingSID) {
      // An empty address: the request as the session makes it, which the
      // schema refuses (the logon asks for an address before).
      EXPECT_FALSE(e["valid"].get<bool>());
      EXPECT_NE(e["errors"].dump().find("PrimarySmtpAddress"), std::string::npos) << e["errors"].dump();
      Server().Log(true);
    } else {
      EXPECT_TRUE(e["valid"].get<bool>()) << e["errors"].dump();
    }
    EXPECT_EQ(HeaderOf(e["body"]), c.Header);
    EXPECT_EQ(e["version"], N(KvEWSValueToText(c.Version)));
    std::vector<std::string> LAnchor = Values(e, "X-AnchorMailbox"), LAffinity = Values(e, "X-PreferServerAffinity");
    if (c.Anchor) {
      EXPECT_EQ(LAnchor, std::vector<std::string>{c.Anchor});
    } else {
      EXPECT_TRUE(LAnchor.empty());
    }
    if (c.Affinity) {
      EXPECT_EQ(LAffinity, std::vector<std::string>{"true"});
      EXPECT_LT(IndexOf(e, "X-AnchorMailbox"), IndexOf(e, "X-PreferServerAffinity"));
    } else {
      EXPECT_TRUE(LAffinity.empty());
    }
    Server().ExpectLoggedRequestsValid();
  }
}

TEST_F(EWSSessionStandIn, ExchangeCookieFromTheSessionsOwnClientOnly) {
  S->SetServiceUrl(U16(Server().URL(cEws)));
  S->FakeLogon(TServerVersion::Exchange2016, U16(Server().CAFile()));
  Server().Script(cEws, Answer({{"Set-Cookie", "exchangecookie=v"}}));
  S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"")->Post(ctSync, nullptr);
  EXPECT_EQ(N(S->ExchangeCookie()), "v");
  // As a server sends it: the value without the attributes.
  Server().Script(cEws, Answer({{"Set-Cookie", "exchangecookie=v\xC3\xBC; expires=Thu, 01-Jan-2037 00:00:00 GMT; path=/"}}));
  S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"")->Post(ctSync, nullptr);
  EXPECT_EQ(N(S->ExchangeCookie()), "v\xC3\xBC");
  // An answer without the cookie keeps it.
  Server().Script(cEws, Answer({{"Set-Cookie", "other=x; path=/"}}));
  S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"")->Post(ctSync, nullptr);
  EXPECT_EQ(N(S->ExchangeCookie()), "v\xC3\xBC");

  // A client made for an object of its own leaves the session's cookie.
  for (bool LShared : {false, true}) {
    TIntf<IKvHTTPClient> h = S->CreateHTTPClient(LShared);
    h->GetSession()->SetCAFile(U16(Server().CAFile()));
    TKvSOAPClient* c = S->CreateSOAPClient(h.get());
    Server().Script(cEws, Answer({{"Set-Cookie", "exchangecookie=w; path=/"}}));
    S->CreateRequest(c, u"m:GetServerTimeZones", u"")->Post(ctSync, nullptr);
    EXPECT_EQ(N(S->ExchangeCookie()), "v\xC3\xBC") << LShared;
    KvFree(c);
  }
  Server().ExpectLoggedRequestsValid();
  // The logoff forgets it.
  S->FakeLogoff();
  EXPECT_TRUE(S->ExchangeCookie().empty());
}

TEST_F(EWSSessionStandIn, UnknownCAFailsUnlessIgnored) {
  for (bool LWinHTTP : {true, false}) {
    SCOPED_TRACE(LWinHTTP ? "WinHTTP" : "WinINet");
    for (bool LIgnore : {false, true}) {
      KvFree(S);
      S = New<TTestLogonSession>(nullptr);
      S->SetNTService(LWinHTTP);
      S->SetServiceUrl(U16(Server().URL(cEws)));
      if (LIgnore) S->SetSecurityFlags({sfIgnoreUnknownCA});
      // No CA given: the stand-in's is unknown to the client.
      S->FakeLogon(TServerVersion::Exchange2016);
      Server().Script(cEws, Answer());
      std::string LError;
      try {
        S->CreateRequest(nullptr, u"m:GetServerTimeZones", u"")->Post(ctSync, nullptr);
      } catch (const Exception& e) {
        LError = N(e.ClassName()) + ": " + N(e.Message());
      }
      if (LIgnore) {
        EXPECT_EQ(LError, "");
        EXPECT_EQ(Server().Log(true).size(), 1u);
      } else {
        EXPECT_NE(LError, "");
        EXPECT_EQ(Server().Log(true).size(), 0u) << "no request reached the server";
      }
    }
  }
}

}  // namespace
