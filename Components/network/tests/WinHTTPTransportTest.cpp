// The WinHTTP transport through IKvHTTPClient against loopback peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "uKvWinHTTP.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

// Sends requests through the client interface to a server in the same process and checks replies,
// error texts, authentication and the connection pool. The fixture owns one client with direct
// access, and Get sends a single request through it. Tests change options between requests and
// look at what the next reply, message or pool count becomes, so the order of their steps matters.
// Raised turns an exception into text, so that one comparison covers its class and its message.
struct TWinHttpFixture {
  TKvWinHTTPClient* Client = New<TKvWinHTTPClient>(nullptr);
  TIntf<IKvHTTPClient> Intf{Client};
  TWinHttpFixture() { Intf->SetAccessType(atDirect); }
  // The interface goes first. Members are destroyed after this body, and Intf would by then refer
  // to a freed client.
  ~TWinHttpFixture() {
    Intf = nullptr;
    Client->Free();
  }
  TIntf<IKvHTTPResponse> Get(const std::string& AURL) { return Intf->Request(httpGET, U16(AURL), false); }
};

std::string Url(const KvNetTest::TLoopbackServer& S, const char* APath, const char* AScheme = "http") {
  return std::string(AScheme) + "://127.0.0.1:" + std::to_string(S.Port()) + APath;
}

// Each way the call can end gives a different text: the message for E or a class derived from it,
// "wrong class" for another standard exception, and "nothing raised" for a normal return.
template <class E, class F>
std::string Raised(F AFunc) {
  try {
    AFunc();
  } catch (const E& X) {
    return U8(X.Message());
  } catch (const std::exception& X) {
    return std::string("wrong class: ") + X.what();
  }
  return "nothing raised";
}

}  // namespace

TEST(WinHTTPTransport, SessionDefaultsAndTheProxyRules) {
  TWinHttpFixture F;
  TKvWinHTTPSession* S = New<TKvWinHTTPSession>(nullptr);
  EXPECT_EQ(U8(S->GetUserAgent()), "Korvane WinHTTP Client");
  EXPECT_EQ(S->GetAccessType(), atDefault);
  EXPECT_TRUE(S->GetProxyServer().empty() && S->GetProxyServerBypass().empty());
  EXPECT_FALSE(S->GetActive());
  // Naming a proxy server switches the access type to atProxy by itself, and going back to
  // atDefault clears the name again.
  S->SetProxyServer(u"127.0.0.1:9");
  EXPECT_EQ(S->GetAccessType(), atProxy);
  S->SetAccessType(atDefault);
  EXPECT_TRUE(S->GetProxyServer().empty());
  S->SetProxyServer(u"127.0.0.1:9");
  // Unlike atDefault, atDirect keeps the server name. That leaves the contradictory pair which
  // Open refuses below.
  S->SetAccessType(atDirect);
  EXPECT_EQ(U8(S->GetProxyServer()), "127.0.0.1:9");  // left as it was
  EXPECT_EQ(Raised<EKvWinHTTPInvalidArgument>([&] { S->Open(); }),
            "You must set the AccessType to atNAMED_PROXY is you wish to specify a Proxy Server!");
  S->Free();
}

TEST(WinHTTPTransport, HeadersBodiesAndStatuses) {
  KvNetTest::TLoopbackServer Srv;
  TWinHttpFixture F;
  auto R = F.Get(Url(Srv, "/dup"));
  EXPECT_EQ(U8(R->GetHeader(u"X-Dup")), "a\r\nb");
  EXPECT_EQ(U8(R->GetResponse()), "d");
  auto E = F.Get(Url(Srv, "/500"));
  // The request for "/500" returned normally. An error status raises only when CheckError is
  // called.
  EXPECT_EQ(Raised<EKvHTTPException>([&] { E->CheckError(); }), "broken");
  // Progress per block against the announced (compressed) length.
  std::vector<std::pair<Integer, Integer>> Progress;
  F.Intf->SetOnProgress(
      [&](TObject*, TStream*, Integer ARead, Integer ATotal) { Progress.push_back({ARead, ATotal}); });
  auto D = F.Get(Url(Srv, "/deflate"));
  EXPECT_EQ(U8(D->GetResponse()), std::string(100000, 'x'));
  ASSERT_FALSE(Progress.empty());
  Integer Sum = 0;
  for (auto& [Read, Total] : Progress) {
    // ARead is the size of one block and not a running total, so the blocks must add up to the
    // announced length.
    Sum += Read;
    EXPECT_EQ(Total, Progress.front().second);
  }
  EXPECT_EQ(Sum, Progress.front().second);
  EXPECT_EQ(Sum, StrToIntDef(D->GetHeader(u"Content-Length"), -1));
  // The announced length is below the 100000 characters of the body, so progress counts bytes
  // before they are unpacked.
  EXPECT_LT(Sum, 100000);
  // The handler holds Progress by reference, and Progress is destroyed before the client, so it is
  // taken off here.
  F.Intf->SetOnProgress(nullptr);
  std::string Head = U8(F.Get(Url(Srv, "/head"))->GetResponse());
  EXPECT_NE(Head.find("User-Agent: Korvane WinHTTP Client\n"), std::string::npos) << Head;
}

TEST(WinHTTPTransport, BasicOverPlainHttpIsLeftUnansweredUnlessChosen) {
  KvNetTest::TLoopbackServer Srv;
  TWinHttpFixture F;
  F.Client->Credentials()->SetUserName(u"user");
  F.Client->Credentials()->SetPassword(u"pass");
  // Having credentials is not enough over plain HTTP: the 401 comes back to the caller and the
  // scheme stays at authNone.
  auto R = F.Get(Url(Srv, "/basic"));
  EXPECT_EQ(R->GetStatus().StatusCode, 401);
  EXPECT_EQ(F.Intf->GetAuthentication(), authNone);
  std::string M = Raised<EKvWinHTTPHException>([&] { R->CheckError(); });
  EXPECT_EQ(M.rfind("The call to \"" + Url(Srv, "/basic") + "\" failed with errorcode \"12015\"!", 0), 0u) << M;
  // Choosing the scheme explicitly makes the same request succeed.
  F.Intf->SetAuthentication(authBasic);
  EXPECT_EQ(U8(F.Get(Url(Srv, "/basic"))->GetResponse()), "welcome");
}

TEST(WinHTTPTransport, BasicChallengeOverTlsIsAnsweredOnceAndRemembered) {
  // A writable array is needed, because mkdtemp replaces the six X characters in place.
  char LDir[] = "/tmp/kvnet-whtXXXXXX";
  ASSERT_NE(mkdtemp(LDir), nullptr);
  const std::string Dir = LDir;
  ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
  // OpenSSL takes its trusted certificates from this variable, so it is set before the client
  // connects.
  setenv("SSL_CERT_FILE", (Dir + "/ca.pem").c_str(), 1);
  {
    // The inner block ends the server and the client before the variable is removed and the
    // directory with the key files is deleted.
    KvNetTest::TLoopbackServer Srv(Dir + "/ok.pem", Dir + "/srv.key");
    TWinHttpFixture F;
    F.Client->Credentials()->SetUserName(u"user");
    F.Client->Credentials()->SetPassword(u"pass");
    auto R = F.Get(Url(Srv, "/basic", "https"));
    EXPECT_EQ(R->GetStatus().StatusCode, 200);
    EXPECT_EQ(U8(R->GetResponse()), "welcome");
    EXPECT_EQ(F.Intf->GetAuthentication(), authBasic);
  }
  unsetenv("SSL_CERT_FILE");
  std::system(("rm -rf " + Dir).c_str());
}

TEST(WinHTTPTransport, NtlmChallengeOnHttp10GetsTheLongExplanation) {
  KvNetTest::TLoopbackServer Srv;
  TWinHttpFixture F;
  std::string Long = Raised<EKvWinHTTPException>([&] { F.Get(Url(Srv, "/ntlm10"))->CheckError(); });
  EXPECT_EQ(Long.rfind("The server requested a NTLM or NEGOTIATE authentication, however, it also responded with a "
                       "HTTP/1.0!\r\nAs both",
                       0),
            0u)
      << Long;
  EXPECT_NE(Long.find("doesn't support HTTP/1.0\r\nA pfSense firewall"), std::string::npos);
  // The same kind of challenge over HTTP/1.1 gives the general message and another exception
  // class.
  std::string Short = Raised<EKvWinHTTPHException>([&] { F.Get(Url(Srv, "/ntlm11"))->CheckError(); });
  EXPECT_EQ(Short.rfind("The call to \"" + Url(Srv, "/ntlm11") + "\" failed with errorcode \"12015\"!", 0), 0u)
      << Short;
}

TEST(WinHTTPTransport, FirstOfferedSchemesOfTheLastChallenges) {
  KvNetTest::TLoopbackServer Srv;
  TWinHttpFixture F;
  // The request is prepared by hand, because the offered schemes are read from the request object,
  // which Get does not hand out.
  auto Req = F.Intf->PrepareRequest(httpGET, U16(Url(Srv, "/ntlm11")), UTF8String(""), String());
  auto* Ex1 = dynamic_cast<IKvHTTPRequestEx1*>(Req.get());
  ASSERT_NE(Ex1, nullptr);
  EXPECT_EQ(Ex1->GetFirstAuthScheme(), asBASIC);  // no challenge yet
  EXPECT_EQ(Req->SendRequest()->GetStatus().StatusCode, 401);
  EXPECT_EQ(Ex1->GetFirstAuthScheme(), asNTLM);
  // The challenge came from the server and not from a proxy, so the proxy value keeps its starting
  // value.
  EXPECT_EQ(Ex1->GetFirstProxyAuthScheme(), asBASIC);
}

TEST(WinHTTPTransport, PoolAndClosingTheSession) {
  KvNetTest::TLoopbackServer Srv;
  TWinHttpFixture F;
  std::string First = U8(F.Get(Url(Srv, "/conn"))->GetResponse());
  // The reply to "/conn" tells connections apart: an equal text means that the connection was used
  // again.
  EXPECT_EQ(U8(F.Get(Url(Srv, "/conn"))->GetResponse()), First);
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 1);
  // A changed connect timeout, even by one, keeps the pooled connection from being used again.
  F.Client->TimeOuts()->SetConnectTimeOut(F.Client->TimeOuts()->ConnectTimeOut() + 1);
  std::string Second = U8(F.Get(Url(Srv, "/conn"))->GetResponse());
  EXPECT_NE(Second, First);
  // Another host name for the same peer: a new connection, the old one closed.
  std::string Other = U8(F.Get("http://localhost:" + std::to_string(Srv.Port()) + "/conn")->GetResponse());
  EXPECT_NE(Other, Second);
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 1);
  F.Client->RequestHeaders()->SetConnection(ctClose);
  F.Get(Url(Srv, "/conn"));
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 0);
  // A failed send drops the connection.
  F.Client->RequestHeaders()->SetConnection(ctKeepAlive);
  F.Get(Url(Srv, "/conn"));
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 1);
  const Cardinal Receive = F.Client->TimeOuts()->ReceiveTimeOut();
  F.Client->TimeOuts()->SetReceiveTimeOut(200);
  EXPECT_THROW(F.Get(Url(Srv, "/slow")), EKvWinHTTPTimeOut);
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 0);
  // The old timeout must be back before the next slow request. With 200 ms it would time out
  // before the thread closes the session at 300 ms, and the exception would be the wrong one.
  F.Client->TimeOuts()->SetReceiveTimeOut(Receive);
  std::thread Closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    F.Client->Session()->Close();
  });
  // Closing the session from another thread ends the waiting request with EAbort and not with a
  // timeout.
  EXPECT_THROW(F.Get(Url(Srv, "/slow")), EAbort);
  // A thread still joinable when destroyed ends the program, and this one uses F by reference.
  Closer.join();
}
