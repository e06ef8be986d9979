// The connection a client keeps in its session's pool, through both stacks
// (false WinINet, true WinHTTP): a request rides on it only when it goes to
// the same scheme, host and port with the same checks and credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "WinCryptCert.h"
#include "WinNet.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

// The host is fixed, so two URLs built here differ in origin by scheme or port alone.
std::string UrlOf(const char* AScheme, const KvNetTest::TLoopbackServer& APeer, const char* APath) {
  return std::string(AScheme) + "://127.0.0.1:" + std::to_string(APeer.Port()) + APath;
}

// The body of a GET, or "error N" with the code the stack raised.
std::string Fetch(IKvHTTPClient* AClient, const std::string& AUrl) {
  try {
    return U8(AClient->Request(httpGET, U16(AUrl), true)->GetResponse());
  } catch (const EKvException& E) {
    // Folding the failure into the text lets a test compare success and refusal alike, for example
    // a port number against "error 12045".
    return "error " + std::to_string(E.ErrorCode());
  }
}

// One client lives through a whole test, so each request meets whatever connection the previous
// one left in the pool.
class OriginPool : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Client->SetAccessType(atDirect); }
  TIntf<IKvHTTPClient> Client{New<TKvHTTPClient>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Stacks, OriginPool, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

class OriginPoolTls : public OriginPool {
 protected:
  // Runs once for the suite, before its first test, so both stacks share one set of certificates.
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char LDir[] = "/tmp/kvnet-poolXXXXXX";
    ASSERT_NE(mkdtemp(LDir), nullptr);
    Dir = LDir;
    ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
    // Makes the test CA a trusted root for the process, so ok.pem is accepted while self.pem is
    // still refused. It has to be set before the first TLS connection.
    setenv("SSL_CERT_FILE", (Dir + "/ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    std::system(("rm -rf " + Dir).c_str());
  }
  static std::string Dir;
};

std::string OriginPoolTls::Dir;

INSTANTIATE_TEST_SUITE_P(Stacks, OriginPoolTls, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

}  // namespace

TEST_P(OriginPool, TwoPortsOfOneHostAreEachAnsweredByTheirOwnPeer) {
  KvNetTest::TLoopbackServer A, B;
  ASSERT_NE(A.Port(), 0);
  ASSERT_NE(B.Port(), 0);
  const std::string PortA = std::to_string(A.Port()), PortB = std::to_string(B.Port());
  // Alternating means that each request follows one to the other port. A pool that compared the
  // host alone would return PortA where PortB is expected.
  for (int Round = 0; Round < 3; ++Round) {
    EXPECT_EQ(Fetch(Client.get(), UrlOf("http", A, "/port")), PortA) << Round;
    EXPECT_EQ(Fetch(Client.get(), UrlOf("http", B, "/port")), PortB) << Round;
  }
  // One place in a row still rides on one connection.
  const std::string First = Fetch(Client.get(), UrlOf("http", A, "/conn"));
  EXPECT_EQ(First.rfind("conn=", 0), 0u) << First;
  EXPECT_EQ(Fetch(Client.get(), UrlOf("http", A, "/conn")), First);
}

TEST_P(OriginPool, ARequestWhosePooledConnectionWasReplacedFailsCleanly) {
  KvNetTest::TLoopbackServer A, B;
  ASSERT_NE(A.Port(), 0);
  ASSERT_NE(B.Port(), 0);
  auto Send = [](const TIntf<IKvHTTPRequestEx>& AReq) {
    try {
      return U8(AReq->SendRequest()->GetResponse());
    } catch (const EKvException& E) {
      return "error " + std::to_string(E.ErrorCode());
    }
  };
  // The second request of the client, to another place, takes the client's
  // place in the pool before the first is sent: the first then fails on
  // its closed connection handle (ERROR_INVALID_HANDLE), and never reaches
  // the other peer.
  auto First = Client->PrepareRequest(httpGET, U16(UrlOf("http", A, "/port")), UTF8String(""), String());
  auto Second = Client->PrepareRequest(httpGET, U16(UrlOf("http", B, "/port")), UTF8String(""), String());
  EXPECT_EQ(Send(Second), std::to_string(B.Port()));
  EXPECT_EQ(Send(First), "error 6");
  // The client goes on as before.
  EXPECT_EQ(Fetch(Client.get(), UrlOf("http", A, "/port")), std::to_string(A.Port()));
  EXPECT_EQ(Fetch(Client.get(), UrlOf("http", B, "/port")), std::to_string(B.Port()));
}

TEST_P(OriginPool, OtherCredentialsTakeAConnectionOfTheirOwn) {
  KvNetTest::TLoopbackServer Peer;
  ASSERT_NE(Peer.Port(), 0);
  const std::string Url = UrlOf("http", Peer, "/conn");
  auto SetUser = [&](const char16_t* AUser, const char16_t* APassword) {
    Client->GetCredentials()->SetUserName(AUser);
    Client->GetCredentials()->SetPassword(APassword);
  };
  SetUser(u"alice", u"one");
  const std::string Alice = Fetch(Client.get(), Url);
  // Asserted so that the next comparison matches two connection names and not two identical error
  // texts.
  ASSERT_EQ(Alice.rfind("conn=", 0), 0u) << Alice;
  EXPECT_EQ(Fetch(Client.get(), Url), Alice);
  // A connection a server may have tied to the first user (NTLM, Negotiate)
  // does not carry the next one, nor another password of the same user.
  SetUser(u"bob", u"one");
  const std::string Bob = Fetch(Client.get(), Url);
  EXPECT_NE(Bob, Alice);
  // Only the password changes. It reaches beyond ASCII, with one character that takes a surrogate
  // pair in UTF-16, so the comparison must work on the full text.
  SetUser(u"bob", u"two\u00e9\U0001F600");
  const std::string BobAgain = Fetch(Client.get(), Url);
  EXPECT_NE(BobAgain, Bob);
  EXPECT_EQ(Fetch(Client.get(), Url), BobAgain);
  // The proxy's credentials too: a connection is made with them.
  Client->GetProxyCredentials()->SetUserName(u"pu");
  Client->GetProxyCredentials()->SetPassword(u"pp");
  const std::string Proxied = Fetch(Client.get(), Url);
  EXPECT_NE(Proxied, BobAgain);
  EXPECT_EQ(Fetch(Client.get(), Url), Proxied);
  Client->GetProxyCredentials()->SetPassword(u"other");
  EXPECT_NE(Fetch(Client.get(), Url), Proxied);
}

TEST_P(OriginPoolTls, SchemePortAndChecksDecideWhetherAConnectionIsShared) {
  // Good and Bad share a key and differ in certificate: ok.pem passes the normal checks, self.pem
  // passes only when an unknown CA is ignored.
  KvNetTest::TLoopbackServer Plain, Good(Dir + "/ok.pem", Dir + "/srv.key"),
      Bad(Dir + "/self.pem", Dir + "/srv.key");
  ASSERT_NE(Plain.Port(), 0);
  ASSERT_NE(Good.Port(), 0);
  ASSERT_NE(Bad.Port(), 0);
  // 12045 is the stacks' code for a certificate from an unknown authority.
  const std::string Refused = "error 12045";
  const TKvHTTPSecurityFlags None, IgnoreCA{sfIgnoreUnknownCA};
  // The order of the rows is the test, as each one inherits the pool left by the row before. The
  // last two show it best: Bad is accepted with IgnoreCA, then asked again without it, and must be
  // refused although an open connection to that same peer exists.
  struct TStep {
    const char* Scheme;
    const KvNetTest::TLoopbackServer& Peer;
    TKvHTTPSecurityFlags Flags;
    bool Refused;
  } Steps[] = {
      {"http", Plain, None, false},
      {"https", Bad, None, true},
      {"http", Plain, None, false},
      {"https", Good, None, false},
      {"https", Bad, None, true},
      {"https", Good, None, false},
      {"http", Plain, None, false},
      {"https", Good, None, false},
      {"http", Plain, None, false},
      {"https", Bad, IgnoreCA, false},
      {"http", Plain, IgnoreCA, false},
      {"https", Bad, IgnoreCA, false},
      {"https", Good, IgnoreCA, false},
      {"https", Bad, None, true},
      {"https", Good, None, false},
      {"https", Bad, IgnoreCA, false},
      {"https", Bad, None, true},
  };
  int I = 0;
  for (const TStep& S : Steps) {
    Client->SetSecurityFlags(S.Flags);
    const std::string Got = Fetch(Client.get(), UrlOf(S.Scheme, S.Peer, "/port"));
    EXPECT_EQ(Got, S.Refused ? Refused : std::to_string(S.Peer.Port())) << "step " << I << " " << S.Scheme;
    ++I;
  }
}

TEST_P(OriginPoolTls, AConnectionMadeWithAClientCertificateServesNoRequestWithoutIt) {
  // The third argument makes the peer demand a client certificate, which it checks against the
  // test CA.
  KvNetTest::TLoopbackServer Srv(Dir + "/ok.pem", Dir + "/srv.key", Dir + "/ca.pem");
  ASSERT_NE(Srv.Port(), 0);
  auto Read = [](const std::string& APath) {
    std::string S;
    if (FILE* F = fopen(APath.c_str(), "rb")) {
      char B[4096];
      // Reads until fread returns 0: a file of 5000 bytes arrives as 4096 and then 904. A file
      // that cannot be opened gives an empty string.
      for (size_t N; (N = fread(B, 1, sizeof B, F)) > 0;) S.append(B, N);
      fclose(F);
    }
    return S;
  };
  // Both contexts are zeroed and serve only as identities: the hook below compares addresses, not
  // contents.
  CERT_CONTEXT Known{}, Unknown{};
  const std::string Cert = Read(Dir + "/client.pem"), Key = Read(Dir + "/client.key");
  // Supplies the certificate and key text for a context. Returning false for any address but
  // Known's leaves the handshake without a certificate.
  WinNetSetClientCertificateHook([&](PCCERT_CONTEXT AContext, std::string& ACert, std::string& AKey) {
    if (AContext != &Known) return false;
    ACert = Cert;
    AKey = Key;
    return true;
  });
  const std::string Url = UrlOf("https", Srv, "/port"), Answer = std::to_string(Srv.Port());
  // Null removes the callback, so nothing is offered. The inner lambda copies the pointer, because
  // it is called during later requests, after Offer has returned.
  auto Offer = [&](CERT_CONTEXT* ACtx) {
    if (!ACtx)
      Client->SetOnGetClientCertificate(nullptr);
    else
      Client->SetOnGetClientCertificate(
          [ACtx](const TKvHTTPSetClientCertificate& ASet) { ASet(ACtx, sizeof(CERT_CONTEXT)); });
  };
  // The second row may ride on the first one's connection. The Unknown and null rows each follow a
  // successful request, so an authenticated connection is at hand, and they must still fail with
  // 12044, the code for a missing client certificate. Known works again after each refusal.
  struct TStep {
    CERT_CONTEXT* Offered;
    std::string Result;
  } Steps[] = {{&Known, Answer}, {&Known, Answer}, {&Unknown, "error 12044"}, {&Known, Answer}, {nullptr, "error 12044"}, {&Known, Answer}};
  int I = 0;
  for (const TStep& S : Steps) {
    Offer(S.Offered);
    EXPECT_EQ(Fetch(Client.get(), Url), S.Result) << "step " << I++;
  }
  // The hook refers to locals of this test, so it has to be removed before they go out of scope.
  WinNetSetClientCertificateHook(nullptr);
}
