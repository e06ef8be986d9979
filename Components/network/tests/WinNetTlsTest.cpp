// TLS of the HTTP stacks against loopback peers with certificates made by
// openssl here: each check fails with its own code and is switched off only
// by its own flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "WinNet.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;

namespace {

class WinNetTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char LDir[] = "/tmp/kvnet-tlsXXXXXX";
    ASSERT_NE(mkdtemp(LDir), nullptr);
    Dir = LDir;
    ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
    const std::string D = Dir;
    // The "system store" of this process: the test's own CA.
    setenv("SSL_CERT_FILE", (D + "/ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    std::system(("rm -rf " + Dir).c_str());
  }

  // The error of a GET to a server with the given certificate, 0 for a 200.
  static DWORD Get(const std::string& ACert, DWORD AFlags, bool AWinHttp = false) {
    KvNetTest::TLoopbackServer Srv(Dir + "/" + ACert, Dir + "/srv.key");
    if (Srv.Port() == 0) return 1;
    DWORD Code = 0;
    if (!AWinHttp) {
      HINTERNET S = InternetOpenW(u"tls-test", 1, nullptr, nullptr, 0);
      HINTERNET C = InternetConnectW(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), nullptr, nullptr, 3, 0, 0);
      HINTERNET R = HttpOpenRequestW(C, u"GET", u"/conn", nullptr, nullptr, nullptr, INTERNET_FLAG_SECURE, 0);
      InternetSetOptionW(R, INTERNET_OPTION_SECURITY_FLAGS, &AFlags, 4);
      if (!HttpSendRequestW(R, nullptr, 0, nullptr, 0)) Code = GetLastError();
      InternetCloseHandle(R);
      InternetCloseHandle(C);
      InternetCloseHandle(S);
    } else {
      HINTERNET S = WinHttpOpen(u"tls-test", 1, nullptr, nullptr, 0);
      HINTERNET C = WinHttpConnect(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), 0);
      HINTERNET R = WinHttpOpenRequest(C, u"GET", u"/conn", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
      WinHttpSetOption(R, WINHTTP_OPTION_SECURITY_FLAGS, &AFlags, 4);
      if (!WinHttpSendRequest(R, nullptr, 0, nullptr, 0, 0, 0) || !WinHttpReceiveResponse(R, nullptr))
        Code = GetLastError();
      WinHttpCloseHandle(R);
      WinHttpCloseHandle(C);
      WinHttpCloseHandle(S);
    }
    return Code;
  }
  static std::string Dir;
};

std::string WinNetTls::Dir;

}  // namespace

TEST_F(WinNetTls, EachCertificateFaultHasItsCodeAndOnlyItsOwnFlagPassesIt) {
  constexpr DWORD Date = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, CN = SECURITY_FLAG_IGNORE_CERT_CN_INVALID,
                  CA = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  struct TCase {
    const char* Cert;
    DWORD Code, Flag;
  } Cases[] = {{"old.pem", 12037, Date}, {"cn.pem", 12038, CN}, {"self.pem", 12045, CA}};
  EXPECT_EQ(Get("ok.pem", 0), 0u);
  EXPECT_EQ(Get("ok.pem", 0, true), 0u);
  for (auto& C : Cases) {
    EXPECT_EQ(Get(C.Cert, 0), C.Code) << C.Cert;
    EXPECT_EQ(Get(C.Cert, 0, true), C.Code) << C.Cert;
    EXPECT_EQ(Get(C.Cert, C.Flag), 0u) << C.Cert;
    // Every other flag together still fails.
    EXPECT_EQ(Get(C.Cert, (Date | CN | CA | SECURITY_FLAG_IGNORE_REVOCATION) & ~C.Flag), C.Code) << C.Cert;
  }
}

// The same faults through IKvHTTPClient: each transport raises its own class
// with the code, and the matching security flag alone lets the request pass.
TEST_F(WinNetTls, TransportsRaiseTheirClassesAndPassWithTheMatchingFlagAlone) {
  struct TCase {
    const char* Cert;
    Integer Code;
    TKvHTTPSecurityFlag Flag;
  } Cases[] = {{"ok.pem", 0, sfIgnoreRevocation},
               {"old.pem", 12037, sfIgnoreInvalidCertDate},
               {"cn.pem", 12038, sfIgnoreInvalidCommonName},
               {"self.pem", 12045, sfIgnoreUnknownCA}};
  const TKvHTTPSecurityFlags All{sfIgnoreInvalidCertDate, sfIgnoreUnknownCA, sfIgnoreInvalidCommonName,
                                 sfIgnoreRevocation, sfIgnoreWrongUsage};
  for (auto& C : Cases) {
    KvNetTest::TLoopbackServer Srv(Dir + "/" + C.Cert, Dir + "/srv.key");
    ASSERT_NE(Srv.Port(), 0);
    const String Url = KvNetTest::U16("https://127.0.0.1:" + std::to_string(Srv.Port()) + "/conn");
    for (bool WinHttp : {false, true}) {
      SCOPED_TRACE(std::string(C.Cert) + (WinHttp ? " WinHTTP" : " WinINet"));
      // A fresh client each time: a connection accepted under a flag is not
      // what the next case should see.
      auto Code = [&](const TKvHTTPSecurityFlags& AFlags) -> Integer {
        TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(WinHttp));
        Client->SetAccessType(atDirect);
        Client->SetSecurityFlags(AFlags);
        try {
          return Client->Request(httpGET, Url, true)->GetStatus().StatusCode == 200 ? 0 : -1;
        } catch (const EKvWinINetHException& E) {
          return WinHttp ? -2 : E.ErrorCode();
        } catch (const EKvWinHTTPHException& E) {
          return WinHttp ? E.ErrorCode() : -2;
        }
      };
      EXPECT_EQ(Code({}), C.Code);
      if (C.Code == 0) continue;
      EXPECT_EQ(Code({C.Flag}), 0);
      TKvHTTPSecurityFlags Others = All;
      Others.Exclude(C.Flag);
      EXPECT_EQ(Code(Others), C.Code);
    }
  }
}

// Over one kept TLS connection the first read of each answer waits on the
// socket: answers at once, late, chunked, a close by the server (a new
// connection after it) and a receive time-out all come as over plain HTTP.
TEST_F(WinNetTls, KeptConnectionsReadEachAnswerHoweverItComes) {
  KvNetTest::TLoopbackServer Srv(Dir + "/ok.pem", Dir + "/srv.key");
  ASSERT_GT(Srv.Port(), 0);
  HINTERNET S = InternetOpenW(u"tls-test", 1, nullptr, nullptr, 0);
  HINTERNET C = InternetConnectW(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), nullptr, nullptr, 3, 0, 0);
  auto Get = [&](const Char* APath, DWORD AReceiveMs = 0) {
    HINTERNET R = HttpOpenRequestW(C, u"GET", APath, nullptr, nullptr, nullptr,
                                   INTERNET_FLAG_SECURE | INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (AReceiveMs) InternetSetOptionW(R, INTERNET_OPTION_RECEIVE_TIMEOUT, &AReceiveMs, 4);
    std::string Body;
    if (!HttpSendRequestW(R, nullptr, 0, nullptr, 0)) {
      Body = "<" + std::to_string(GetLastError()) + ">";
    } else {
      char Buf[4096];
      for (DWORD N = 0; InternetReadFile(R, Buf, sizeof Buf, &N) && N > 0;) Body.append(Buf, N);
    }
    InternetCloseHandle(R);
    return Body;
  };
  const std::string First = Get(u"/conn");
  ASSERT_EQ(First.rfind("conn=", 0), 0u) << First;
  EXPECT_EQ(Get(u"/chunked"), "hello chunked world");
  EXPECT_EQ(Get(u"/slow"), "late");
  EXPECT_EQ(Get(u"/conn"), First);
  EXPECT_EQ(Get(u"/close"), "until close");
  const std::string After = Get(u"/conn");
  EXPECT_EQ(After.rfind("conn=", 0), 0u) << After;
  EXPECT_NE(After, First);
  EXPECT_EQ(Get(u"/slow", 300), "<12002>");
  EXPECT_EQ(Get(u"/conn").rfind("conn=", 0), 0u);
  InternetCloseHandle(C);
  InternetCloseHandle(S);
}
