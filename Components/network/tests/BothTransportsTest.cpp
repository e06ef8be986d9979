// Redirects, challenges the stacks answer themselves, their own cookies and
// proxies, through IKvHTTPClient of either transport (false WinINet, true
// WinHTTP) against loopback peers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

// Each test gets a fixture object of its own, so no cookie, credential or pooled connection passes
// from one test to the next through the client.
class BothTransports : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no request is built with port 0.
    ASSERT_NE(Srv.Port(), 0);
    // Direct access keeps a proxy named in the environment out of these tests; the proxy tests
    // below choose their own access.
    Client->SetAccessType(atDirect);
  }
  std::string Url(const std::string& APath, const char* AHost = "127.0.0.1") const {
    return std::string("http://") + AHost + ":" + std::to_string(Srv.Port()) + APath;
  }
  TIntf<IKvHTTPResponse> Get(const std::string& APath) { return Client->Request(httpGET, U16(Url(APath)), false); }
  void SetCredentials(const char16_t* AUser, const char16_t* APassword) {
    Client->GetCredentials()->SetUserName(AUser);
    Client->GetCredentials()->SetPassword(APassword);
  }
  // The code of the transport exception a call raises, 0 for none.
  template <class F>
  static Integer Raised(F AFunc) {
    // Exceptions outside EKvException pass through and fail the test. A call that quietly succeeds
    // yields 0, so comparing with a code also proves that something was raised.
    try {
      AFunc();
    } catch (const EKvException& E) {
      return E.ErrorCode();
    }
    return 0;
  }

  // Declared before the client so that it is destroyed after it: the peer outlasts the connections
  // the client still holds.
  KvNetTest::TLoopbackServer Srv;
  TIntf<IKvHTTPClient> Client{New<TKvHTTPClient>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Stacks, BothTransports, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

}  // namespace

TEST_P(BothTransports, RedirectsFollowTheirCodesAndThePolicy) {
  Client->SetRedirectPolicy(rdpAlways);
  struct TCase {
    const char* Path;
    const char* Seen;  // the start of the final answer's body
  } Cases[] = {
      {"/to?c=301&u=/head", "GET /head HTTP/1.1"},  // a POST goes on as GET
      {"/to?c=302&u=/head", "GET /head HTTP/1.1"},
      {"/to?c=303&u=/head", "GET /head HTTP/1.1"},
      {"/to?c=307&u=/echo", "payload"},  // method and body kept
      {"/to?c=308&u=/echo", "payload"},
  };
  for (const TCase& C : Cases) {
    // The body is the seven bytes "payload". A hop that turns into GET has to drop it along with
    // its length, while 307 and 308 have to send it a second time.
    auto R = Client->Request(httpPOST, U16(Url(C.Path)), UTF8String("payload"), u"text/plain", true);
    EXPECT_EQ(R->GetStatus().StatusCode, 200) << C.Path;
    std::string Body = U8(R->GetResponse());
    // Only the start is compared, because the rest of the echoed head varies, for instance with
    // the port in Host.
    EXPECT_EQ(Body.substr(0, strlen(C.Seen)), C.Seen) << C.Path;
    EXPECT_EQ(Body.find("Content-Length: 7"), std::string::npos) << C.Path;
  }
  // Another origin: its own Host, and the credentials stay behind.
  SetCredentials(u"user", u"pass");
  // Basic chosen up front puts the header on a plain /head request, as the same-origin check below
  // shows. Its absence after the hop therefore means it was dropped, not that no challenge had
  // come yet.
  Client->SetAuthentication(authBasic);
  std::string Other = U8(Get("/to?c=302&u=" + Url("/head", "localhost"))->GetResponse());
  // The closing newline pins the whole port: without it, 5000 would also match 50001.
  EXPECT_NE(Other.find("Host: localhost:" + std::to_string(Srv.Port()) + "\n"), std::string::npos) << Other;
  EXPECT_EQ(Other.find("Authorization"), std::string::npos) << Other;
  // Same origin keeps them.
  EXPECT_NE(U8(Get("/to?c=302&u=/head")->GetResponse()).find("Authorization: Basic"), std::string::npos);
  // Never: the redirect is the answer. Endless: the stack gives up with 12156.
  Client->SetRedirectPolicy(rdpNever);
  auto R = Get("/to?c=302&u=/head");
  EXPECT_EQ(R->GetStatus().StatusCode, 302);
  EXPECT_EQ(U8(R->GetHeader(u"Location")), "/head");
  // Needed again before /loop: under rdpNever the first redirect would come back as an ordinary
  // response and Raised would return 0.
  Client->SetRedirectPolicy(rdpAlways);
  EXPECT_EQ(Raised([&] { Get("/loop"); }), 12156);
}

TEST_P(BothTransports, DigestChallengesAreAnsweredWithTheCredentials) {
  SetCredentials(u"user", u"pass");
  for (const char* Path : {"/digest", "/digest?alg=SHA-256"}) {
    auto R = Get(Path);
    EXPECT_EQ(R->GetStatus().StatusCode, 200) << Path;
    EXPECT_EQ(U8(R->GetResponse()), "digest ok") << Path;
  }
  // WinHTTP remembers the scheme for the client's later requests.
  if (GetParam()) {
    // Checked for WinHTTP alone; for WinINet the test makes no claim about the value.
    EXPECT_EQ(Client->GetAuthentication(), authDigest);
  }
  // A refused login is not an exception from the request itself. The 401 comes back as a normal
  // response, and CheckError turns it into the login failure code 12015.
  SetCredentials(u"user", u"wrong");
  auto R = Get("/digest");
  EXPECT_EQ(R->GetStatus().StatusCode, 401);
  EXPECT_EQ(Raised([&] { R->CheckError(); }), 12015);
  // And back: each change between requests answers the next challenge.
  SetCredentials(u"user", u"pass");
  R = Get("/digest");
  EXPECT_EQ(R->GetStatus().StatusCode, 200);
  EXPECT_EQ(U8(R->GetResponse()), "digest ok");
}

TEST_P(BothTransports, NtlmHandshakeOnOneConnection) {
  Client->SetAuthentication(authNTLM);
  // Domain and user travel in one user name, parted by a single backslash once the literal is
  // read; the peer's answer repeats both.
  SetCredentials(u"DOM\\user", u"pass");
  auto R = Get("/ntlm");
  EXPECT_EQ(R->GetStatus().StatusCode, 200);
  EXPECT_EQ(U8(R->GetResponse()), "ntlm DOM\\user");
  // The same client again: a new handshake on the kept connection.
  EXPECT_EQ(U8(Get("/ntlm")->GetResponse()), "ntlm DOM\\user");
  // NTLM authenticates a connection, not a single request, so the connection left by the good
  // logins must not let the wrong password through.
  SetCredentials(u"DOM\\user", u"wrong");
  R = Get("/ntlm");
  EXPECT_EQ(R->GetStatus().StatusCode, 401);
  EXPECT_EQ(Raised([&] { R->CheckError(); }), 12015);
}

TEST_P(BothTransports, AutomaticCookiesStayWithTheSession) {
  // Fatal, since the checks up to the switch to manual handling mean nothing if a new client
  // starts in another mode.
  ASSERT_EQ(Client->GetCookieHandling(), chAutomatic);
  Get("/setcookie");
  // /head answers with the request head it received, so the body shows the cookies that were
  // really sent.
  std::string Seen = U8(Get("/head")->GetResponse());
  // b is for another path, c removed at once, d for another site.
  EXPECT_NE(Seen.find("\nCookie: a=1\n"), std::string::npos) << Seen;
  EXPECT_EQ(Seen.find("b=2"), std::string::npos) << Seen;
  // Manual handling: the stack adds none of its own, the client's jar gives a=1 once.
  Client->SetCookieHandling(chManual);
  Seen = U8(Get("/head")->GetResponse());
  EXPECT_NE(Seen.find("a=1"), std::string::npos) << Seen;
  // Equal first and last positions mean one occurrence. Both would also be npos if the cookie were
  // absent, which is why its presence is checked first.
  EXPECT_EQ(Seen.find("a=1"), Seen.rfind("a=1")) << Seen;
  // A second client with its own session must start without cookies, which shows that they are not
  // shared across the process.
  TIntf<IKvHTTPClient> Other(New<TKvHTTPClient>(GetParam()));
  Other->SetAccessType(atDirect);
  EXPECT_EQ(U8(Other->Request(httpGET, U16(Url("/head")), true)->GetResponse()).find("Cookie"), std::string::npos);
}

TEST_P(BothTransports, ManualCookiesOfTheJarAndTheQueueGoOutInOneHeader) {
  Client->SetCookieHandling(chManual);
  Client->GetSession()->GetCookies()->Add(TKvURLData::Create(U16(Url("/"))), u"jar=1; Path=/");
  // Preparing and sending are separate steps here, because the queued cookie has to be added to
  // the request before it goes out.
  auto Req = Client->PrepareRequest(httpGET, U16(Url("/head")), UTF8String(""), String());
  Req->AddCookie(u"queued", u"2");
  std::string Seen = U8(Req->SendRequest()->GetResponse());
  // The newlines on both sides fix the whole header: the jar's cookie first, then the queued one,
  // with nothing else in it.
  EXPECT_NE(Seen.find("\nCookie: jar=1; queued=2\n"), std::string::npos) << Seen;
  // Automatic handling refuses cookies of the caller, with the stack's own class.
  Client->SetCookieHandling(chAutomatic);
  auto Auto = Client->PrepareRequest(httpGET, U16(Url("/head")), UTF8String(""), String());
  try {
    Auto->AddCookie(u"a", u"b");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "Adding Cookies is only allowed when the CookieHandling is sset the chManual!");
    // The two casts are opposites: with WinHTTP the first succeeds and the second gives null, with
    // WinINet the other way round.
    EXPECT_EQ(dynamic_cast<const EKvWinHTTPException*>(&E) != nullptr, GetParam());
    EXPECT_EQ(dynamic_cast<const EKvWinINetException*>(&E) != nullptr, !GetParam());
  }
}

TEST_P(BothTransports, SessionsOfTheOtherStackAndEmptyHandlesAreRefused) {
  TIntf<IKvHTTPSession> Foreign(New<TKvHTTPSession>(!GetParam()));
  EXPECT_THROW(Client->SetSession(Foreign.get()), EInvalidCast);
  TIntf<IKvHTTPSession> Own(New<TKvHTTPSession>(GetParam()));
  Client->SetSession(Own.get());
  EXPECT_EQ(U8(Get("/conn")->GetResponse()).rfind("conn=", 0), 0u);
  // Null does not leave the client without a session: GetSession must still return a usable
  // transport session afterwards.
  Client->SetSession(nullptr);
  auto* Session = dynamic_cast<TKvHTTPTransportSession*>(Client->GetSession().get());
  ASSERT_NE(Session, nullptr);
  try {
    Session->AddRequest(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(U8(E.Message()), "No RequestHandle provided!");
    EXPECT_EQ(E.ErrorCode(), 500);
  }
}

TEST_P(BothTransports, ProxyAsksForCredentialsThenTheServerForItsOwn) {
  KvNetTest::TProxyPeer Proxy("pu", "pp");
  Client->GetSession()->SetProxyServer(U16(Proxy.Address()));
  // Naming a proxy on the session switches the access type by itself, although SetUp had set
  // atDirect.
  ASSERT_EQ(Client->GetAccessType(), atProxy);
  auto R = Get("/conn");
  EXPECT_EQ(R->GetStatus().StatusCode, 407);
  EXPECT_EQ(Raised([&] { R->CheckError(); }), 12015);
  // The two sets of credentials are independent: pu/pp answers the proxy's 407, user/pass the
  // server's digest challenge, and one SendRequest has to get through both.
  Client->GetProxyCredentials()->SetUserName(u"pu");
  Client->GetProxyCredentials()->SetPassword(u"pp");
  SetCredentials(u"user", u"pass");
  auto Req = Client->PrepareRequest(httpGET, U16(Url("/digest")), UTF8String(""), String());
  R = Req->SendRequest();
  EXPECT_EQ(R->GetStatus().StatusCode, 200);
  EXPECT_EQ(U8(R->GetResponse()), "digest ok");
  // What goes to the proxy is shown without its credentials.
  std::string Shown = U8(Req->GetRequestHeaderText());
  EXPECT_NE(Shown.find("Proxy-Authorization: ***\r\n"), std::string::npos) << Shown;
  EXPECT_EQ(Shown.find("cHU6cHA"), std::string::npos) << Shown;
  // Wrong ones: the proxy refuses (tinyproxy with 401).
  Client->GetProxyCredentials()->SetPassword(u"wrong");
  R = Get("/conn");
  EXPECT_NE(R->GetStatus().StatusCode, 200);
  EXPECT_EQ(Raised([&] { R->CheckError(); }), 12015);
}

TEST_P(BothTransports, DefaultAccessTakesTheProxyFromTheEnvironment) {
  KvNetTest::TProxyPeer Proxy("pu", "pp");
  setenv("http_proxy", ("http://" + Proxy.Address()).c_str(), 1);
  // A 407 proves that the request went to the proxy, since no proxy credentials are set; a 200
  // from /conn proves that it went around it. An empty no_proxy excludes nothing, the list names
  // the peer's host, "*" excludes every host, and atDirect ignores the variables.
  struct TCase {
    TKvHTTPAccessType Access;
    const char* NoProxy;
    Word Status;
  } Cases[] = {{atDefault, "", 407}, {atDefault, "localhost,127.0.0.1", 200}, {atDefault, "*", 200}, {atDirect, "", 200}};
  for (const TCase& C : Cases) {
    setenv("no_proxy", C.NoProxy, 1);
    // A new client for each row, created after the variables are set, so no setting or connection
    // of an earlier row can decide the result.
    TIntf<IKvHTTPClient> Fresh(New<TKvHTTPClient>(GetParam()));
    Fresh->SetAccessType(C.Access);
    EXPECT_EQ(Fresh->Request(httpGET, U16(Url("/conn")), false)->GetStatus().StatusCode, C.Status)
        << C.Access << " " << C.NoProxy;
  }
  // The environment belongs to the process, so leftovers would reach tests that run later.
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

TEST(BothTransportsNegotiate, KerberosTicketFromTheCredentialsOfTheClient) {
  KvNetTest::TKerberosRealm Realm;
  ASSERT_TRUE(Realm.Ready());
  KvNetTest::TLoopbackServer Srv;  // after the realm: it takes its key from there
  const String Url = U16("http://127.0.0.1:" + std::to_string(Srv.Port()) + "/negotiate");
  struct TCase {
    bool WinHttp;
    const char16_t* Password;
    Word Status;
  } Cases[] = {{false, u"pass", 200}, {true, u"pass", 200}, {false, u"wrong", 401}, {true, u"wrong", 401}};
  for (const TCase& C : Cases) {
    TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(C.WinHttp));
    Client->SetAccessType(atDirect);
    // WinHTTP is told the scheme up front; the WinINet rows keep the default and must pick it from
    // the server's challenge.
    if (C.WinHttp) Client->SetAuthentication(authNEGIOTIATE);
    Client->GetCredentials()->SetUserName(u"user");
    Client->GetCredentials()->SetPassword(C.Password);
    auto R = Client->Request(httpGET, Url, false);
    EXPECT_EQ(R->GetStatus().StatusCode, C.Status) << C.WinHttp;
    if (C.Status == 200) {
      // The user name was given without a realm, so the principal the server sees shows that the
      // realm was filled in.
      EXPECT_EQ(U8(R->GetResponse()), "negotiate user@KV.TEST");
    } else {
      try {
        R->CheckError();
        ADD_FAILURE() << "no exception";
      } catch (const EKvHTTPClientApiException& E) {
        EXPECT_EQ(E.ErrorCode(), 12015) << C.WinHttp;
      }
    }
  }
}
