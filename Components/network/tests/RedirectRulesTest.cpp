// Redirect rules through both stacks (false WinINet, true WinHTTP): what a
// move to another host leaves behind, moves between schemes under each
// policy, and the longest chain followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

class RedirectRules : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    char LDir[] = "/tmp/kvnet-redirXXXXXX";
    ASSERT_NE(mkdtemp(LDir), nullptr);
    Dir = LDir;
    ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
    setenv("SSL_CERT_FILE", (Dir + "/ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    std::system(("rm -rf " + Dir).c_str());
  }
  void SetUp() override {
    ASSERT_NE(Plain.Port(), 0);
    Client->SetAccessType(atDirect);
  }
  static std::string Url(const char* AScheme, const KvNetTest::TLoopbackServer& APeer, const std::string& APath,
                         const char* AHost = "127.0.0.1") {
    return std::string(AScheme) + "://" + AHost + ":" + std::to_string(APeer.Port()) + APath;
  }
  // The status and body of a GET, or "error N" with the code raised.
  std::string Fetch(const std::string& AUrl) {
    try {
      auto R = Client->Request(httpGET, U16(AUrl), false);
      return std::to_string(R->GetStatus().StatusCode) + " " + U8(R->GetResponse());
    } catch (const EKvException& E) {
      return "error " + std::to_string(E.ErrorCode());
    }
  }

  static std::string Dir;
  KvNetTest::TLoopbackServer Plain;
  TIntf<IKvHTTPClient> Client{New<TKvHTTPClient>(GetParam())};
};

std::string RedirectRules::Dir;

INSTANTIATE_TEST_SUITE_P(Stacks, RedirectRules, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

}  // namespace

TEST_P(RedirectRules, CookiesStayWithTheirHost) {
  Client->SetCookieHandling(chManual);
  Client->GetSession()->GetCookies()->Add(TKvURLData::Create(U16(Url("http", Plain, "/"))), u"jar=1; Path=/");
  auto Send = [&](const std::string& ATarget) {
    auto Req = Client->PrepareRequest(httpGET, U16(Url("http", Plain, "/to?c=302&u=" + ATarget)), UTF8String(""),
                                      String());
    Req->AddCookie(u"queued", u"2");
    return U8(Req->SendRequest()->GetResponse());
  };
  // The same host, another path: the cookies go along.
  std::string Seen = Send("/head");
  EXPECT_NE(Seen.find("\nCookie: jar=1; queued=2\n"), std::string::npos) << Seen;
  // Another host name of the same peer: none of them.
  Seen = Send(Url("http", Plain, "/head", "localhost"));
  EXPECT_NE(Seen.find("Host: localhost:"), std::string::npos) << Seen;
  EXPECT_EQ(Seen.find("Cookie"), std::string::npos) << Seen;
  EXPECT_EQ(Seen.find("queued"), std::string::npos) << Seen;
  // The stack's own cookies: set by one host, not sent to the other.
  Client->SetCookieHandling(chAutomatic);
  Fetch(Url("http", Plain, "/setcookie"));
  EXPECT_NE(Fetch(Url("http", Plain, "/to?c=302&u=/head")).find("\nCookie: a=1\n"), std::string::npos);
  Seen = Fetch(Url("http", Plain, "/to?c=302&u=" + Url("http", Plain, "/head", "localhost")));
  EXPECT_EQ(Seen.rfind("200 GET /head", 0), 0u) << Seen;
  EXPECT_EQ(Seen.find("Cookie"), std::string::npos) << Seen;
}

TEST_P(RedirectRules, MovesBetweenSchemesFollowThePolicy) {
  KvNetTest::TLoopbackServer Tls(Dir + "/ok.pem", Dir + "/srv.key");
  ASSERT_NE(Tls.Port(), 0);
  const std::string Up = Url("http", Plain, "/to?c=302&u=" + Url("https", Tls, "/port"));
  const std::string Down = Url("https", Tls, "/to?c=302&u=" + Url("http", Plain, "/port"));
  const std::string TlsPort = "200 " + std::to_string(Tls.Port()), PlainPort = "200 " + std::to_string(Plain.Port());
  struct TCase {
    TKvHTTRedirectPolicy Policy;
    std::string Url, Result;
  } Cases[] = {
      {rdpNever, Up, "302 moved"},
      {rdpDisallowHttpsToHttp, Up, TlsPort},
      {rdpAlways, Up, TlsPort},
      {rdpNever, Down, "302 moved"},
      {rdpDisallowHttpsToHttp, Down, "302 moved"},
      {rdpAlways, Down, PlainPort},
      // No HTTP at all: the stack gives up, unless it follows nothing.
      {rdpNever, Url("http", Plain, "/to?c=302&u=ftp://127.0.0.1/file"), "302 moved"},
      {rdpDisallowHttpsToHttp, Url("http", Plain, "/to?c=302&u=ftp://127.0.0.1/file"), "error 12156"},
      {rdpAlways, Url("http", Plain, "/to?c=301&u=file:///etc/passwd"), "error 12156"},
      {rdpAlways, Url("https", Tls, "/to?c=307&u=gopher://127.0.0.1/"), "error 12156"},
  };
  for (const TCase& C : Cases) {
    Client->SetRedirectPolicy(C.Policy);
    EXPECT_EQ(Fetch(C.Url), C.Result) << C.Policy << " " << C.Url;
  }
}

TEST_P(RedirectRules, TheTenthRedirectInARowIsTheLast) {
  Client->SetRedirectPolicy(rdpAlways);
  struct TCase {
    int Hops;
    std::string Result;
  } Cases[] = {{0, "200 landed"}, {1, "200 landed"}, {9, "200 landed"}, {10, "200 landed"}, {11, "error 12156"}, {12, "error 12156"}, {10, "200 landed"}};
  for (const TCase& C : Cases)
    EXPECT_EQ(Fetch(Url("http", Plain, "/hops?n=" + std::to_string(C.Hops))), C.Result) << C.Hops;
}
