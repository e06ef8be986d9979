// The WinINet transport through IKvHTTPClient against loopback peers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <tuple>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "KvRawPeer.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

struct TClientFixture {
  TKvWinINetClient* Client = New<TKvWinINetClient>(nullptr);
  TIntf<IKvHTTPClient> Intf{Client};
  ~TClientFixture() {
    Intf = nullptr;
    Client->Free();
  }
  TIntf<IKvHTTPResponse> Get(const std::string& AURL) { return Intf->Request(httpGET, U16(AURL), false); }
};

std::string Url(const KvNetTest::TLoopbackServer& S, const char* APath, const char* AScheme = "http") {
  return std::string(AScheme) + "://127.0.0.1:" + std::to_string(S.Port()) + APath;
}

}  // namespace

TEST(WinINetTransport, DefaultsAndWhatTheStackCannotDo) {
  TClientFixture F;
  TKvWinINetSession* S = F.Client->Session();
  EXPECT_EQ(U8(S->GetUserAgent()), "Korvane WinINet Client");
  EXPECT_EQ(S->GetAccessType(), atDefault);
  EXPECT_TRUE(S->GetProxyServer().empty() && S->GetProxyServerBypass().empty());
  EXPECT_FALSE(S->GetActive());
  S->SetAccessType(atDirect);
  S->SetProxyServer(u"127.0.0.1:9");
  EXPECT_EQ(S->GetAccessType(), atProxy);
  S->SetAccessType(atDirect);
  S->SetActive(true);
  EXPECT_TRUE(S->GetActive());
  S->SetActive(false);
  F.Intf->SetSecurityFlags({sfIgnoreInvalidCertDate, sfIgnoreUnknownCA, sfIgnoreInvalidCommonName, sfIgnoreRevocation,
                            sfIgnoreWrongUsage});
  EXPECT_TRUE((F.Intf->GetSecurityFlags() ==
               TKvHTTPSecurityFlags{sfIgnoreInvalidCertDate, sfIgnoreUnknownCA, sfIgnoreInvalidCommonName,
                                    sfIgnoreRevocation}));
  F.Intf->SetAuthentication(authNEGIOTIATE);
  EXPECT_EQ(F.Intf->GetAuthentication(), authNone);
  F.Intf->SetAuthentication(authNTLM);
  EXPECT_EQ(F.Intf->GetAuthentication(), authNTLM);
}

TEST(WinINetTransport, AnswersStatusesHeadersAndBodies) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  auto R = F.Get(Url(Srv, "/dup"));
  EXPECT_EQ(R->GetStatus().StatusCode, 200);
  EXPECT_EQ(U8(R->GetStatus().StatusMsg), "OK");
  EXPECT_EQ(U8(R->GetHeader(u"X-Dup")), "a");  // the first only
  EXPECT_EQ(U8(R->GetResponse()), "d");
  // A 500 with a body raises with the body.
  try {
    F.Intf->Request(httpGET, U16(Url(Srv, "/500")), true);
    ADD_FAILURE() << "no exception";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(U8(E.Message()), "broken");
    EXPECT_EQ(E.HTTPStatus().StatusCode, 500);
  }
  // Deflate bodies inflate, with progress per block against the announced total.
  std::vector<std::pair<Integer, Integer>> Progress;
  F.Intf->SetOnProgress([&](TObject*, TStream*, Integer ARead, Integer ATotal) { Progress.push_back({ARead, ATotal}); });
  auto D = F.Get(Url(Srv, "/deflate"));
  EXPECT_EQ(U8(D->GetResponse()), std::string(100000, 'x'));
  ASSERT_FALSE(Progress.empty());
  Integer Sum = 0;
  for (auto& [Read, Total] : Progress) {
    Sum += Read;
    EXPECT_EQ(Total, Progress.front().second);
  }
  EXPECT_EQ(Sum, Progress.front().second);
  EXPECT_LT(Sum, 100000);  // the compressed size was announced
}

// What the caller reads of an answer: the status and its text, the header
// list as the lines came (folded ones apart, names' case kept) and the
// stack's first value of a name (folded lines joined).
TEST(WinINetTransport, TheAnswersStatusHeadAndHeadersAsTheyCame) {
  const std::string Head = "HTTP/1.1 203 Gr\xC3\xBC\xC3\x9F" "e\r\nX-Dup: a\r\nx-dup: b\r\nX-Fold: one\r\n two\r\n"
                           "X-Empty:\r\nX-Wide: \xE2\x82\xAC\r\nContent-Length: 2\r\n";
  KvNetTest::TRawPeer Peer({{{Head + "\r\nok"}, true}, {{"HTTP/1.1 204 No Content\r\n\r\n"}, true}});
  ASSERT_GT(Peer.Port(), 0);
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  const std::string Base = "http://127.0.0.1:" + std::to_string(Peer.Port());
  auto R = F.Get(Base + "/c/0");
  EXPECT_EQ(R->GetStatus().StatusCode, 203);
  EXPECT_EQ(U8(R->GetStatus().StatusMsg), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(U8(R->GetHeaders()->Text()), "HTTP/1.1 203 Gr\xC3\xBC\xC3\x9F" "e\r\nX-Dup: a\r\nx-dup: b\r\nX-Fold: one\r\n two\r\n"
                                         "X-Empty:\r\nX-Wide: \xE2\x82\xAC\r\nContent-Length: 2");
  const std::vector<std::pair<String, std::string>> Values = {
      {u"X-DUP", "a"}, {u"x-fold", "one two"}, {u"X-Empty", ""}, {u"X-Wide", "\xE2\x82\xAC"},
      {u"Content-Length", "2"}, {u"X-None", ""}, {u"X-Du", ""}};
  for (const auto& [Name, Value] : Values) EXPECT_EQ(U8(R->GetHeader(Name)), Value) << U8(Name);
  EXPECT_THROW(R->GetHeader(String()), EKvWinINetInvalidArgument);
  EXPECT_EQ(U8(R->GetResponse()), "ok");
  auto E = F.Get(Base + "/c/1");
  EXPECT_EQ(E->GetStatus().StatusCode, 204);
  EXPECT_EQ(U8(E->GetStatus().StatusMsg), "No Content");
  EXPECT_EQ(U8(E->GetHeaders()->Text()), "HTTP/1.1 204 No Content");
  EXPECT_EQ(U8(E->GetHeader(u"Content-Length")), "");
}

// What the server reads of a request's fields: the agent, the referrer and
// the accepted types as the stack's open call takes them (the first of a
// name, trimmed, whatever other lines of those names say), then the added
// lines in their order: custom ones, the body's type, queued ones replacing
// a line of their name, and the Basic credentials.
TEST(WinINetTransport, TheStacksOwnFieldsAndTheAddedLinesAsTheServerReadsThem) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  struct TCase {
    String Referer, Accept;
    std::vector<String> Custom;
    std::vector<std::pair<String, String>> Queued;
    bool Basic;
    std::string Seen;  // the request's header lines after the Host line, in order
  };
  // The engine's own lines come first: the agent and the body's length.
  const std::string Own = "User-Agent: Korvane WinINet Client\nContent-Length: 4\n";
  const std::vector<TCase> Cases = {
      {u"", u"", {}, {}, false, Own + "Accept: */*\nContent-Type: text/plain\n\n"},
      {u"http://r.example/a?b=1", u"text/xml", {}, {}, false,
       Own + "Referer: http://r.example/a?b=1\nAccept: text/xml\nContent-Type: text/plain\n\n"},
      {u"", u"application/soap+xml, text/*", {u"X-Before=1"}, {}, false,
       Own + "Accept: application/soap+xml, text/*\nX-Before: 1\nContent-Type: text/plain\n\n"},
      {u"", u"", {u"user-agent=custom", u"X-A=1", u"ACCEPT=a/b", u"referer=http://c/", u"X-B=2"}, {}, false,
       Own + "Referer: http://c/\nAccept: a/b\nX-A: 1\nX-B: 2\nContent-Type: text/plain\n\n"},
      {u"", u"", {u"X-A=1", u"X-B=2"}, {{u"x-a", u"queued"}, {u"User-Agent", u"q"}, {u"X-C", u"3"}}, true,
       Own + "Accept: */*\nX-A: queued\nX-B: 2\nContent-Type: text/plain\nX-C: 3\nAuthorization: Basic dTp3\n\n"},
  };
  F.Intf->GetCredentials()->SetUserName(u"u");
  F.Intf->GetCredentials()->SetPassword(u"w");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Seen);
    TKvHTTPRequestHeaders* H = F.Client->RequestHeaders();
    H->SetReferer(C.Referer);
    H->SetAccept(C.Accept);
    H->CustomHeaders()->Clear();
    for (const String& Line : C.Custom) H->CustomHeaders()->Add(Line);
    F.Intf->SetAuthentication(C.Basic ? authBasic : authNone);
    auto R = F.Intf->PrepareRequest(httpPOST, U16(Url(Srv, "/head")), UTF8String("body"), u"text/plain");
    for (const auto& [Name, Value] : C.Queued) R->AddHeader(Name, Value);
    const std::string Head = U8(R->SendRequest()->GetResponse());
    // Python's view: the request line, then the lines as they came.
    const size_t Host = Head.find("Host: ");
    ASSERT_NE(Host, std::string::npos) << Head;
    EXPECT_EQ(Head.substr(Head.find('\n', Host) + 1), C.Seen);
  }
}

TEST(WinINetTransport, BasicCredentialsOnlyWhenTheApplicationAsksForThem) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  F.Client->Credentials()->SetUserName(u"user");
  F.Client->Credentials()->SetPassword(u"pass");
  // A 401 offering Basic over plain http is returned unanswered.
  auto R = F.Get(Url(Srv, "/basic"));
  EXPECT_EQ(R->GetStatus().StatusCode, 401);
  EXPECT_EQ(F.Intf->GetAuthentication(), authNone);
  try {
    R->CheckError();
    ADD_FAILURE() << "no exception";
  } catch (const EKvWinINetHException& E) {
    EXPECT_EQ(E.ErrorCode(), 12015);
    EXPECT_NE(U8(E.Message()).find(Url(Srv, "/basic")), std::string::npos);
    EXPECT_NE(U8(E.Message()).find("The request to connect and log on to an FTP server failed."), std::string::npos);
  }
  F.Intf->SetAuthentication(authBasic);
  EXPECT_EQ(U8(F.Get(Url(Srv, "/basic"))->GetResponse()), "welcome");
  F.Client->Credentials()->SetUserName(u"Aladdin");
  F.Client->Credentials()->SetPassword(u"open sesame");
  EXPECT_NE(U8(F.Get(Url(Srv, "/head"))->GetResponse()).find("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\n"),
            std::string::npos);
  // What the request shows of its headers hides the credentials.
  auto Req = F.Intf->PrepareRequest(httpGET, U16(Url(Srv, "/head")), UTF8String(""), String());
  Req->SendRequest();
  std::string Shown = U8(Req->GetRequestHeaderText());
  EXPECT_NE(Shown.find("Authorization: ***\r\n"), std::string::npos) << Shown;
  EXPECT_EQ(Shown.find("QWxh"), std::string::npos);
  // The value follows every change of the credentials between requests.
  const std::vector<std::tuple<String, String, std::string>> Changes = {
      {u"Aladdin", u"open sesame!", "QWxhZGRpbjpvcGVuIHNlc2FtZSE="},
      {u"aladdin", u"open sesame", "YWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {u"\u00C4", u"\u00FC\u20AC", "w4Q6w7zigqw="},
      {u"Aladdin", u"open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& [User, Password, Value] : Changes) {
    SCOPED_TRACE(Value);
    F.Client->Credentials()->SetUserName(User);
    F.Client->Credentials()->SetPassword(Password);
    const std::string Seen = U8(F.Get(Url(Srv, "/head"))->GetResponse());
    EXPECT_NE(Seen.find("Authorization: Basic " + Value + "\n"), std::string::npos) << Seen;
  }
  F.Client->Credentials()->SetPassword(u"");
  EXPECT_EQ(U8(F.Get(Url(Srv, "/head"))->GetResponse()).find("Authorization"), std::string::npos);
}

TEST(WinINetTransport, PoolSharesAConnectionPerClientAndHost) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  std::string First = U8(F.Get(Url(Srv, "/conn"))->GetResponse());
  EXPECT_EQ(U8(F.Get(Url(Srv, "/conn"))->GetResponse()), First);
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 1);
  // Another host name for the same peer: a new connection.
  std::string Other = U8(F.Get("http://localhost:" + std::to_string(Srv.Port()) + "/conn")->GetResponse());
  EXPECT_NE(Other, First);
  F.Client->RequestHeaders()->SetConnection(ctClose);
  F.Get(Url(Srv, "/conn"));
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 0);
  // A failed send drops the connection.
  F.Client->RequestHeaders()->SetConnection(ctKeepAlive);
  F.Get(Url(Srv, "/conn"));
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 1);
  F.Client->TimeOuts()->SetReceiveTimeOut(200);
  EXPECT_THROW(F.Get(Url(Srv, "/slow")), EKvWinINetInternetTimeOut);
  EXPECT_EQ(F.Client->Session()->Connections()->Count(), 0);
}

// A new connection sets the stack's process-wide time-outs: a later request
// of anyone that sets none of its own waits that long.
TEST(WinINetTransport, ANewConnectionSetsTheProcessWideTimeOuts) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  const DWORD Default = F.Client->TimeOuts()->ReceiveTimeOut();
  F.Client->TimeOuts()->SetReceiveTimeOut(300);
  F.Get(Url(Srv, "/conn"));
  HINTERNET S = InternetOpen(u"other", atDirect, false, u"", u"");
  HINTERNET C = InternetConnect(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), u"", u"", stHTTP, false, 0);
  HINTERNET R = HttpOpenRequest(C, u"GET", u"/slow", 0, u"HTTP/1.1", u"", u"", 0);
  auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), 12002u);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  for (HINTERNET H : {R, C, S}) InternetCloseHandle(H, false);
  InternetSetOption(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &Default, 4);
}

TEST(WinINetTransport, CloseOnAnotherThreadEndsAReceiveSilently) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  F.Client->Session()->Open();
  std::thread Closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    F.Client->Session()->Close();
  });
  EXPECT_THROW(F.Get(Url(Srv, "/slow")), EAbort);
  Closer.join();
}

TEST(WinINetTransport, ManualCookiesGoOutInOneHeader) {
  KvNetTest::TLoopbackServer Srv;
  TClientFixture F;
  F.Intf->SetAccessType(atDirect);
  F.Intf->SetCookieHandling(chManual);
  TKvURLData U = TKvURLData::Create(U16(Url(Srv, "/")));
  F.Client->Session()->GetCookies()->Add(U, u"jar=1; Path=/");
  auto Req = F.Intf->PrepareRequest(httpGET, U16(Url(Srv, "/head")), UTF8String(""), String());
  Req->AddCookie(u"queued", u"2");
  std::string Seen = U8(Req->SendRequest()->GetResponse());
  EXPECT_NE(Seen.find("Cookie: jar=1; queued=2\n"), std::string::npos) << Seen;
  F.Intf->SetCookieHandling(chAutomatic);
  auto Auto = F.Intf->PrepareRequest(httpGET, U16(Url(Srv, "/head")), UTF8String(""), String());
  try {
    Auto->AddCookie(u"a", u"b");
    ADD_FAILURE() << "no exception";
  } catch (const EKvWinINetException& E) {
    EXPECT_EQ(U8(E.Message()), "Adding Cookies is only allowed when the CookieHandling is sset the chManual!");
  }
}

namespace {

class WinINetDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char LDir[] = "/tmp/kvnet-dlgXXXXXX";
    ASSERT_NE(mkdtemp(LDir), nullptr);
    Dir = LDir;
    ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
    setenv("SSL_CERT_FILE", (Dir + "/ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    WinNetSetErrorDlgHook(nullptr);
    unsetenv("SSL_CERT_FILE");
    std::system(("rm -rf " + Dir).c_str());
  }
  void SetUp() override {
    WinNetSetErrorDlgHook([this](HWND, HINTERNET, DWORD AError, DWORD) {
      Asked.push_back(AError);
      return Answer;
    });
    F.Intf->SetAccessType(atDirect);
  }
  void TearDown() override { WinNetSetErrorDlgHook(nullptr); }
  std::string Post(const std::string& AURL) {
    return U8(F.Intf->Request(httpPOST, U16(AURL), UTF8String("payload"), u"text/plain", true)->GetResponse());
  }
  static std::string Dir;
  KvNetTest::TLoopbackServer Srv{Dir + "/self.pem", Dir + "/srv.key"};
  TClientFixture F;
  std::vector<DWORD> Asked;
  DWORD Answer = 0;
  int Window = 1;
};

std::string WinINetDialog::Dir;

}  // namespace

TEST_F(WinINetDialog, AConfirmedDialogAddsTheFlagToThatRequestAndResendsTheBody) {
  F.Client->EnableErrorDialog(&Window);
  EXPECT_EQ(Post(Url(Srv, "/echo", "https")), "payload");
  EXPECT_EQ(Asked, std::vector<DWORD>{12045});
  EXPECT_FALSE(F.Intf->GetSecurityFlags().Contains(sfIgnoreUnknownCA));
  Asked.clear();
  EXPECT_EQ(Post(Url(Srv, "/echo", "https")), "payload");
  EXPECT_EQ(Asked, std::vector<DWORD>{12045});  // the next request asks again
}

// A stack that reports a certificate problem the request already ignores:
// one more attempt without a dialog, and no third one for the same error.
// The stack is made to forget the request's flags before each send (its
// handles are numbered in steps of 4, so the request's is the one before a
// probe opened at that moment).
TEST_F(WinINetDialog, AnIgnoredProblemThatComesBackIsRetriedOnceWithoutADialog) {
  F.Client->EnableErrorDialog(&Window);
  F.Intf->SetSecurityFlags({sfIgnoreUnknownCA});
  HINTERNET Req = nullptr;
  F.Intf->SetOnRequest([&](TObject*, IKvHTTPRequest*) {
    if (!Req) {
      HINTERNET Probe = InternetOpen(u"probe", atDirect, false, u"", u"");
      Req = reinterpret_cast<HINTERNET>(reinterpret_cast<uintptr_t>(Probe) - 4);
      InternetCloseHandle(Probe, true);
    }
    DWORD None = 0;
    ASSERT_TRUE(InternetSetOption(Req, INTERNET_OPTION_SECURITY_FLAGS, &None, 4));
  });
  std::vector<Cardinal> Failed;
  F.Intf->SetOnRequestError([&](TObject*, IKvHTTPRequest*, Cardinal ACode) { Failed.push_back(ACode); });
  try {
    Post(Url(Srv, "/echo", "https"));
    ADD_FAILURE() << "no exception";
  } catch (const EKvWinINetHException& E) {
    EXPECT_EQ(E.ErrorCode(), 12045);
  }
  EXPECT_EQ(Failed, (std::vector<Cardinal>{12045, 12045}));
  EXPECT_TRUE(Asked.empty());
}

// A forced retry from the dialog sends again and asks again; without a hook
// no dialog can be shown, and the error stands.
TEST_F(WinINetDialog, AForcedRetryAsksAgainAndNoDialogLeavesTheError) {
  F.Client->EnableErrorDialog(&Window);
  std::vector<DWORD> Answers = {12032, 0};
  WinNetSetErrorDlgHook([&](HWND, HINTERNET, DWORD AError, DWORD) {
    Asked.push_back(AError);
    DWORD A = Answers.front();
    Answers.erase(Answers.begin());
    return A;
  });
  EXPECT_EQ(Post(Url(Srv, "/echo", "https")), "payload");
  EXPECT_EQ(Asked, (std::vector<DWORD>{12045, 12045}));
  WinNetSetErrorDlgHook(nullptr);
  const std::string U = Url(Srv, "/echo", "https");
  try {
    Post(U);
    ADD_FAILURE() << "no exception";
  } catch (const EKvWinINetHException& E) {
    EXPECT_EQ(E.ErrorCode(), 12045);
    std::string M = U8(E.Message());
    EXPECT_EQ(M.rfind("The call to \"InternetErrorDlg\"", 0), 0u) << M;
    EXPECT_EQ(M.substr(M.size() - U.size() - 5), "URL: " + U);
  }
}

// A 401 with a window goes to the log-on dialog; the handler sees 12015.
TEST_F(WinINetDialog, ALogOnChallengeGoesToTheDialog) {
  F.Intf->SetSecurityFlags({sfIgnoreUnknownCA});
  F.Client->EnableErrorDialog(&Window);
  std::vector<Cardinal> Handled;
  F.Client->OnError = [&](TObject*, Cardinal ACode, HWND&, bool&) { Handled.push_back(ACode); };
  const String U = U16(Url(Srv, "/basic", "https"));
  EXPECT_EQ(F.Intf->Request(httpGET, U, false)->GetStatus().StatusCode, 401);  // the answer stands
  EXPECT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Handled, std::vector<Cardinal>{12015});
  Answer = 1223;
  try {
    F.Intf->Request(httpGET, U, false);
    ADD_FAILURE() << "no exception";
  } catch (const EAbort& E) {
    EXPECT_EQ(U8(E.Message()), "Cancelled");
  }
  // Without a window the 401 is the answer, no dialog.
  Asked.clear();
  F.Client->DisableErorDialog();
  EXPECT_EQ(F.Intf->Request(httpGET, U, false)->GetStatus().StatusCode, 401);
  EXPECT_TRUE(Asked.empty());
}

TEST_F(WinINetDialog, DialogAnswersAndMissingWindows) {
  const std::string U = Url(Srv, "/echo", "https");
  F.Client->EnableErrorDialog(&Window);
  Answer = 1223;
  try {
    Post(U);
    ADD_FAILURE() << "no exception";
  } catch (const EAbort& E) {
    EXPECT_EQ(U8(E.Message()), "Cancelled");
  }
  Answer = 6;
  try {
    Post(U);
    ADD_FAILURE() << "no exception";
  } catch (const EKvWinINetInvalidArgument& E) {
    EXPECT_EQ(U8(E.Message()), "The provided WindowHandle is invalid!");
  }
  // An OnError that clears the window: raised at once, no dialog.
  Asked.clear();
  F.Client->OnError = [](TObject*, Cardinal, HWND& AWindow, bool&) { AWindow = nullptr; };
  for (int Pass = 0; Pass < 2; ++Pass) {
    try {
      Post(U);
      ADD_FAILURE() << "no exception";
    } catch (const EKvWinINetHException& E) {
      EXPECT_EQ(E.ErrorCode(), 12045);
      std::string M = U8(E.Message());
      EXPECT_EQ(M.substr(M.size() - U.size() - 5), "URL: " + U);
    }
    F.Client->OnError = nullptr;
    F.Client->DisableErorDialog();
  }
  EXPECT_TRUE(Asked.empty());
  // The flag alone passes without a dialog.
  F.Intf->SetSecurityFlags({sfIgnoreUnknownCA});
  EXPECT_EQ(Post(U), "payload");
}

TEST(WinINetClientCertificate, AskedForWithoutAHandlerRaises12044AndAHandlerIsCalled) {
  char LDir[] = "/tmp/kvnet-cctXXXXXX";
  ASSERT_NE(mkdtemp(LDir), nullptr);
  const std::string Dir = LDir;
  ASSERT_TRUE(KvNetTest::MakeTestCertificates(Dir));
  setenv("SSL_CERT_FILE", (Dir + "/ca.pem").c_str(), 1);
  {
    KvNetTest::TLoopbackServer Srv(Dir + "/ok.pem", Dir + "/srv.key", Dir + "/ca.pem");
    // Both stacks: each raises its own class with 12044.
    for (bool WinHttp : {false, true}) {
      SCOPED_TRACE(WinHttp ? "WinHTTP" : "WinINet");
      TIntf<IKvHTTPClient> Client(New<TKvHTTPClient>(WinHttp));
      Client->SetAccessType(atDirect);
      auto Code = [&] {
        try {
          Client->Request(httpGET, U16(Url(Srv, "/conn", "https")), false);
        } catch (const EKvWinINetHException& E) {
          return WinHttp ? -1 : E.ErrorCode();
        } catch (const EKvWinHTTPHException& E) {
          return WinHttp ? E.ErrorCode() : -1;
        }
        return 0;
      };
      EXPECT_EQ(Code(), 12044);
      int Called = 0;
      Client->SetOnGetClientCertificate([&](const TKvHTTPSetClientCertificate& ASet) {
        ++Called;
        ASet(nullptr, 0);  // no certificate to give: the second send fails as well
      });
      EXPECT_EQ(Code(), 12044);
      // WinHTTP asks before the first send as well, and asks again only when
      // the send is refused: with TLS 1.3 the refusal may show first when the
      // answer is read.
      if (WinHttp) {
        EXPECT_GE(Called, 1);
        EXPECT_LE(Called, 2);
      } else {
        EXPECT_EQ(Called, 1);
      }
    }
  }
  unsetenv("SSL_CERT_FILE");
  std::system(("rm -rf " + Dir).c_str());
}
