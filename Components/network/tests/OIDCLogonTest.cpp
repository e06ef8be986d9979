// OpenID Connect logons end to end: the test is the browser (curl), which
// follows the server's redirect to the stand-in provider and posts the
// provider's form back to the server.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvOIDCProvider.h"
#include "KvTestNet.h"
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_OIDC.h"

using namespace Korvane;
using namespace kvoidctest;

namespace {

std::string Curl(const std::string& AArgs) { return Run("curl -s -i --noproxy '*' -m 60 " + AArgs + " 2>/dev/null"); }

std::string HeaderOf(const std::string& A, const std::string& AName) {
  const std::string head = A.substr(0, A.find("\r\n\r\n") + 2);
  const size_t p = head.find("\r\n" + AName + ": ");
  if (p == std::string::npos) return "<none>";
  const size_t s = p + 4 + AName.size();
  return head.substr(s, head.find("\r\n", s) - s);
}
std::string BodyOf(const std::string& A) {
  const size_t e = A.find("\r\n\r\n");
  return e == std::string::npos ? std::string() : A.substr(e + 4);
}
std::string StatusOf(const std::string& A) { return A.substr(0, A.find("\r\n")); }

// Percent-encoding as a browser's form post and a query need it.
std::string Enc(const std::string& A) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : A) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// The quoted text after AMark at or after AFrom ("" when there is none); AFrom
// moves past it. Plain scanning: std::regex built on several threads at once
// races in the library's locale cache.
std::string QuotedAfter(const std::string& APage, const std::string& AMark, size_t& AFrom) {
  const size_t LStart = APage.find(AMark, AFrom);
  if (LStart == std::string::npos) return AFrom = std::string::npos, std::string();
  const size_t LValue = LStart + AMark.size(), LEnd = APage.find('"', LValue);
  if (LEnd == std::string::npos) return AFrom = std::string::npos, std::string();
  AFrom = LEnd + 1;
  return APage.substr(LValue, LEnd - LValue);
}

// The hidden fields of the provider's form, as the browser posts them.
std::string FormOf(const std::string& APage, std::string& AAction) {
  size_t LAt = 0;
  AAction = QuotedAfter(APage, "action=\"", LAt);
  std::string form;
  for (size_t LPos = 0;;) {
    const std::string LName = QuotedAfter(APage, "name=\"", LPos);
    if (LPos == std::string::npos) break;
    if (APage.compare(LPos, 8, " value=\"") != 0) continue;
    const std::string LValue = QuotedAfter(APage, " value=\"", LPos);
    if (LPos == std::string::npos) break;
    form += (form.empty() ? "" : "&") + LName + "=" + Enc(LValue);
  }
  return form;
}

class OIDCLogon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Provider = new TProvider(); }
  static void TearDownTestSuite() {
    delete Provider;
    Provider = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(Provider->Port(), 0);
    FPort = KvTestNet::FreePort();
    FBase = "http://127.0.0.1:" + std::to_string(FPort);
    FServer = New<TKvHTTPServer>(nullptr);
    FServer->Bindings()->Clear();
    FServer->Bindings()->Add(Utf8ToString(FBase + "/"));
    FServer->SetLogonUrl(u"/logon.htm");
    FServer->SetOnGetStoredPassword([this](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String& AUser,
                                           String&, String& ARole, String&, TDateTime&) {
      std::lock_guard<std::mutex> g(FLock);
      if (AUser != FLocalUser) return false;
      ARole = FLocalRole;
      return true;
    });
    FServer->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
      if (R->AuthenticationType == authNone) throw EKvHTTPAuthenticationFailure(authOAuth2, u"Log on first", 401);
      Resp->SetResponseText(UTF8String(StringToUtf8(u"user=" + R->LogonName + u" role=" + R->RoleName + u" kind=" +
                                                    IntToStr(Integer(R->AuthenticationType)))));
    });
    TKvHTTPServerOIDC* o = FServer->OIDC();
    o->DiscoveryUrl = Provider->BaseW() + u"/.well-known/openid-configuration";
    o->AddRedirectUri(Utf8ToString(FBase + "/app/cb.htm"));
  }
  void TearDown() override { FServer->Free(); }
  std::string Cookie() const { return "X-Auth-Token-" + std::to_string(FPort); }

  // GET the protected page, follow the redirect to the provider and post its form back.
  struct TLogon {
    std::string Redirect, Authorize, Callback, State;
  };
  TLogon LogOn() {
    TLogon l;
    l.Redirect = Curl("'" + FBase + "/app/cb.htm'");
    l.Authorize = HeaderOf(l.Redirect, "Location");
    const std::string page = BodyOf(Curl("'" + l.Authorize + "'"));
    std::string action;
    const std::string form = FormOf(page, action);
    size_t LAt = 0;
    l.State = QuotedAfter(page, "name=\"state\" value=\"", LAt);
    l.Callback = Curl("-X POST -H 'Content-Type: application/x-www-form-urlencoded' --data-binary '" + form + "' '" +
                      action + "'");
    return l;
  }

  static TProvider* Provider;
  int FPort = 0;
  std::string FBase;
  TKvHTTPServer* FServer = nullptr;
  std::mutex FLock;
  String FLocalUser = u"jane@example.com", FLocalRole = u"Staff";
};
TProvider* OIDCLogon::Provider = nullptr;

}  // namespace

TEST_F(OIDCLogon, TheImplicitFlowLogsOnALocalUser) {
  FServer->OIDC()->SetClientId(u"client-1");
  FServer->OIDC()->SetAuthorizeUrl(Provider->BaseW() + u"/authorize");
  ASSERT_TRUE(FServer->OIDC()->Configured());
  FServer->SetActive(true);
  TLogon l = LogOn();
  EXPECT_EQ(StatusOf(l.Redirect), "HTTP/1.1 302 OpenId Connect Authentication Redirect");
  ASSERT_FALSE(l.State.empty());
  EXPECT_EQ(l.Authorize, Provider->Base() + "/authorize?client_id=client-1&response_type=id_token&redirect_uri=" +
                             Enc(FBase + "/app/cb.htm") + "&response_mode=form_post&scope=openid&state=" +
                             Enc(l.State) + "&nonce=" + Enc(l.State));
  EXPECT_EQ(BodyOf(l.Callback), "user=jane@example.com role=Staff kind=" + std::to_string(Integer(authOAuth2)));
  EXPECT_NE(HeaderOf(l.Callback, "Set-Cookie").find(Cookie() + "=" + l.State), std::string::npos);
  // The cookie logs the next request on.
  const std::string next = Curl("-H 'Cookie: " + Cookie() + "=" + l.State + "' '" + FBase + "/app/other.htm'");
  EXPECT_NE(BodyOf(next).find("user=jane@example.com"), std::string::npos);
  EXPECT_EQ(BodyOf(next), "user=jane@example.com role=Staff kind=" + std::to_string(Integer(authOAuth2)));

  // Without a local account the logon is refused with the failure's page.
  {
    std::lock_guard<std::mutex> g(FLock);
    FLocalUser = u"someone else";
  }
  l = LogOn();
  EXPECT_EQ(StatusOf(l.Callback), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(BodyOf(l.Callback), "No local useraccount found for jane@example.com!");
  EXPECT_EQ(HeaderOf(l.Callback, "Content-Type"), "text/html");
  // A local account without a role is a guest.
  {
    std::lock_guard<std::mutex> g(FLock);
    FLocalUser = u"jane@example.com";
    FLocalRole = u"";
  }
  l = LogOn();
  EXPECT_EQ(BodyOf(l.Callback), "user=jane@example.com role=Guest kind=" + std::to_string(Integer(authOAuth2)));
  // "verified_primary_email" before "email"; roles from the token need no local account.
  Provider->Post("/configure", "{\"extra_claims\":{\"verified_primary_email\":\"boss@example.com\",\"roles\":[\"Admins\"]}}");
  l = LogOn();
  Provider->Post("/configure", "{\"extra_claims\":{}}");
  EXPECT_EQ(BodyOf(l.Callback), "user=boss@example.com role=Admins kind=" + std::to_string(Integer(authOAuth2)));
}

TEST_F(OIDCLogon, TheCodeFlowRedeemsTheCode) {
  TKvHTTPServerOIDC* o = FServer->OIDC();
  o->SetClientId(u"client-1");
  o->SetClientSecret(u"secret");
  o->SetTokenUrl(Provider->BaseW() + u"/token");
  o->SetAuthorizeUrl(Provider->BaseW() + u"/authorize");
  ASSERT_TRUE(o->Configured());
  FServer->SetActive(true);
  const TLogon l = LogOn();
  EXPECT_EQ(l.Authorize, Provider->Base() + "/authorize?client_id=client-1&response_type=code&redirect_uri=" +
                             Enc(FBase + "/app/cb.htm") + "&response_mode=form_post&scope=openid&state=" +
                             Enc(l.State) + "&nonce=" + Enc(l.State));
  EXPECT_EQ(BodyOf(l.Callback), "user=Jane role=Guest kind=" + std::to_string(Integer(authOAuth2)));
  // The provider's own page comes back with a 403 and its content type.
  Provider->Post("/configure",
                 "{\"token_answer\":{\"status\":200,\"content_type\":\"text/html; charset=utf-8\",\"body\":\"<p>no</p>\"}}");
  const TLogon refused = LogOn();
  Provider->Post("/configure", "{\"token_answer\":null}");
  EXPECT_EQ(StatusOf(refused.Callback), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(BodyOf(refused.Callback), "<p>no</p>");
  EXPECT_EQ(HeaderOf(refused.Callback, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(HeaderOf(refused.Callback, "Set-Cookie").find("deleted"), std::string::npos);
}

// Logons of several browsers at once share the key table and the token manager.
TEST_F(OIDCLogon, ParallelLogons) {
  FServer->OIDC()->SetClientId(u"client-1");
  FServer->OIDC()->SetAuthorizeUrl(Provider->BaseW() + u"/authorize");
  FServer->SetActive(true);
  std::vector<std::string> bodies(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < bodies.size(); ++i) threads.emplace_back([&, i] { bodies[i] = BodyOf(LogOn().Callback); });
  for (auto& t : threads) t.join();
  for (const std::string& b : bodies)
    EXPECT_EQ(b, "user=jane@example.com role=Staff kind=" + std::to_string(Integer(authOAuth2)));
}
