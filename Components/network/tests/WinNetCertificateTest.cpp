// Revocation against the local store's lists, client certificates through
// the store's hook, and TLS with redirects and proxy tunnels, on both stacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "WinCryptCert.h"
#include "WinNet.h"
#include "uKvHTTPClient_Facades.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

class WinNetCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char LDir[] = "/tmp/kvnet-crtXXXXXX";
    ASSERT_NE(mkdtemp(LDir), nullptr);
    Dir = LDir;
    ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    WinNetSetClientCertificateHook(nullptr);
    std::system(("rm -rf " + Dir).c_str());
  }
  static void Trust(const char* AStore) { setenv("SSL_CERT_FILE", (Dir + "/" + AStore).c_str(), 1); }
  static std::string Read(const char* AName) {
    std::ifstream In(Dir + "/" + AName);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }

  // The error of a GET to a server with the certificate, 0 for an answer.
  // WinHTTP checks revocation only when asked to.
  static DWORD Get(const std::string& ACert, DWORD AFlags, bool AWinHttp, bool ARevocation = true) {
    KvNetTest::TLoopbackServer Srv(Dir + "/" + ACert, Dir + "/srv.key");
    if (Srv.Port() == 0) return 1;
    DWORD Code = 0;
    if (!AWinHttp) {
      HINTERNET S = InternetOpenW(u"crl-test", 1, nullptr, nullptr, 0);
      HINTERNET C = InternetConnectW(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), nullptr, nullptr, 3, 0, 0);
      HINTERNET R = HttpOpenRequestW(C, u"GET", u"/conn", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
      InternetSetOptionW(R, INTERNET_OPTION_SECURITY_FLAGS, &AFlags, 4);
      if (!HttpSendRequestW(R, nullptr, 0, nullptr, 0)) Code = GetLastError();
      for (HINTERNET H : {R, C, S}) InternetCloseHandle(H);
    } else {
      HINTERNET S = WinHttpOpen(u"crl-test", 1, nullptr, nullptr, 0);
      HINTERNET C = WinHttpConnect(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), 0);
      HINTERNET R = WinHttpOpenRequest(C, u"GET", u"/conn", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
      WinHttpSetOption(R, WINHTTP_OPTION_SECURITY_FLAGS, &AFlags, 4);
      DWORD On = WINHTTP_ENABLE_SSL_REVOCATION;
      if (ARevocation) WinHttpSetOption(R, WINHTTP_OPTION_ENABLE_FEATURE, &On, 4);
      if (!WinHttpSendRequest(R, nullptr, 0, nullptr, 0, 0, 0) || !WinHttpReceiveResponse(R, nullptr))
        Code = GetLastError();
      for (HINTERNET H : {R, C, S}) WinHttpCloseHandle(H);
    }
    return Code;
  }
  static std::string Dir;
};

std::string WinNetCertificates::Dir;

}  // namespace

TEST_F(WinNetCertificates, RevocationIsCheckedAgainstTheListsOfTheLocalStore) {
  struct TCase {
    const char* Store;
    const char* Cert;
    DWORD Flags;
    DWORD Code;
  } Cases[] = {
      {"ca-crl.pem", "ok.pem", 0, 0},  // listed issuer, certificate not revoked
      {"ca-crl.pem", "revoked.pem", 0, 12170},
      {"ca-crl.pem", "revoked.pem", SECURITY_FLAG_IGNORE_REVOCATION, 0},
      {"ca-crl.pem", "revoked.pem", SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, 12170},
      {"ca-stale.pem", "ok.pem", 0, 12057},  // the list has expired: nothing can be told
      {"ca-stale.pem", "ok.pem", SECURITY_FLAG_IGNORE_REVOCATION, 0},
      {"ca.pem", "revoked.pem", 0, 0},  // no list for the issuer: nothing to check against
  };
  for (bool WinHttp : {false, true})
    for (const TCase& C : Cases) {
      Trust(C.Store);
      EXPECT_EQ(Get(C.Cert, C.Flags, WinHttp), C.Code) << C.Store << " " << C.Cert << " " << WinHttp;
    }
  // WinHTTP without the revocation feature does not look.
  Trust("ca-crl.pem");
  EXPECT_EQ(Get("revoked.pem", 0, true, false), 0u);
}

TEST_F(WinNetCertificates, ClientCertificateComesFromTheStoreForItsContext) {
  Trust("ca.pem");
  KvNetTest::TLoopbackServer Srv(Dir + "/ok.pem", Dir + "/srv.key", Dir + "/ca.pem");
  ASSERT_NE(Srv.Port(), 0);
  CERT_CONTEXT Known{}, Unknown{};
  const std::string Cert = Read("client.pem"), Key = Read("client.key");
  WinNetSetClientCertificateHook([&](PCCERT_CONTEXT AContext, std::string& ACert, std::string& AKey) {
    if (AContext != &Known) return false;
    ACert = Cert;
    AKey = Key;
    return true;
  });
  const String Url = U16("https://127.0.0.1:" + std::to_string(Srv.Port()) + "/conn");
  for (bool WinHttp : {false, true}) {
    for (CERT_CONTEXT* Ctx : {&Known, &Unknown}) {
      TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(WinHttp));
      Client->SetAccessType(atDirect);
      int Called = 0;
      Client->SetOnGetClientCertificate([&](const TKvHTTPSetClientCertificate& ASet) {
        ++Called;
        ASet(Ctx, sizeof(CERT_CONTEXT));
      });
      Integer Code = 0;
      try {
        EXPECT_EQ(U8(Client->Request(httpGET, Url, true)->GetResponse()).substr(0, 5), "conn=");
      } catch (const EKvException& E) {
        Code = E.ErrorCode();
      }
      EXPECT_EQ(Code, Ctx == &Known ? 0 : 12044) << WinHttp;
      EXPECT_GE(Called, 1);
    }
  }
  WinNetSetClientCertificateHook(nullptr);
}

TEST_F(WinNetCertificates, RedirectFromTlsToPlainHttpOnlyWhenAllowed) {
  Trust("ca.pem");
  KvNetTest::TLoopbackServer Tls(Dir + "/ok.pem", Dir + "/srv.key");
  KvNetTest::TLoopbackServer Plain;
  const String Url = U16("https://127.0.0.1:" + std::to_string(Tls.Port()) + "/to?c=302&u=http://127.0.0.1:" +
                         std::to_string(Plain.Port()) + "/head");
  for (bool WinHttp : {false, true}) {
    TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(WinHttp));
    Client->SetAccessType(atDirect);
    Client->SetRedirectPolicy(rdpDisallowHttpsToHttp);
    EXPECT_EQ(Client->Request(httpGET, Url, false)->GetStatus().StatusCode, 302) << WinHttp;
    Client->SetRedirectPolicy(rdpAlways);
    auto R = Client->Request(httpGET, Url, false);
    EXPECT_EQ(R->GetStatus().StatusCode, 200) << WinHttp;
    EXPECT_EQ(U8(R->GetResponse()).substr(0, 18), "GET /head HTTP/1.1");
  }
}

TEST_F(WinNetCertificates, TlsGoesThroughTheProxyTunnelWithItsCredentials) {
  Trust("ca.pem");
  KvNetTest::TLoopbackServer Tls(Dir + "/ok.pem", Dir + "/srv.key");
  KvNetTest::TProxyPeer Proxy("pu", "pp");
  const String Url = U16("https://127.0.0.1:" + std::to_string(Tls.Port()) + "/conn");
  for (bool WinHttp : {false, true}) {
    TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(WinHttp));
    Client->GetSession()->SetProxyServer(U16(Proxy.Address()));
    auto R = Client->Request(httpGET, Url, false);
    EXPECT_EQ(R->GetStatus().StatusCode, 407) << WinHttp;
    Client->GetProxyCredentials()->SetUserName(u"pu");
    Client->GetProxyCredentials()->SetPassword(u"pp");
    R = Client->Request(httpGET, Url, false);
    EXPECT_EQ(R->GetStatus().StatusCode, 200) << WinHttp;
    EXPECT_EQ(U8(R->GetResponse()).substr(0, 5), "conn=");
  }
}
