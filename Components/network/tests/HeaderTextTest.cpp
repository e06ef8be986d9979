// The request header text a caller may log: every credential line shows
// "***" in place of its value, before, during and after the send, the same
// through both stacks (false WinINet, true WinHTTP).
#include <gtest/gtest.h>

#include <string>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "WinNet.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvWinHTTP.h"
#include "uKvWinINet.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

class HeaderText : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_NE(Srv.Port(), 0);
    Client->SetAccessType(atDirect);
  }
  String Url(const std::string& APath) const {
    return U16("http://127.0.0.1:" + std::to_string(Srv.Port()) + APath);
  }
  KvNetTest::TLoopbackServer Srv;
  TIntf<IKvHTTPClient> Client{New<TKvHTTPClient>(GetParam())};
};

INSTANTIATE_TEST_SUITE_P(Stacks, HeaderText, ::testing::Values(false, true),
                         [](const auto& AInfo) { return std::string(AInfo.param ? "WinHTTP" : "WinINet"); });

// How often a line starting with APrefix occurs in the text.
int LinesStartingWith(const std::string& AText, const std::string& APrefix) {
  int N = 0;
  for (const std::string& L : KvNetTest::Lines(AText))
    if (L.rfind(APrefix, 0) == 0) ++N;
  return N;
}

}  // namespace

TEST_P(HeaderText, CredentialLinesAreMaskedAtEveryStage) {
  // user:pass, and the values the caller's own lines carry
  const std::vector<std::string> Secrets = {"dXNlcjpwYXNz", "s3cr\xc3\xa9t", "pr\xf0\x9f\x98\x80xy"};
  struct TCase {
    const char* Name;
    TKvHTTPAuthentication Auth;
    const char* Path;
    const char16_t* Header;  // a line the caller adds, or none
    const char16_t* Value;
    const char* Masked;  // the credential line, as the text must show it
    int Shown[3];        // how often: prepared, at OnRequest, after the send
  } Cases[] = {
      {"basic by the client", authBasic, "/basic", nullptr, nullptr, "Authorization: ***", {0, 1, 1}},
      {"digest answered", authNone, "/digest", nullptr, nullptr, "Authorization: ***", {0, 0, 1}},
      {"caller's Authorization", authNone, "/head", u"Authorization", u"Bearer s3cr\u00e9t", "Authorization: ***", {1, 1, 1}},
      {"caller's Proxy-Authorization", authNone, "/head", u"Proxy-Authorization", u"Basic pr\U0001F600xy", "Proxy-Authorization: ***", {1, 1, 1}},
      {"caller's lower-case name", authNone, "/head", u"proxy-authorization", u"Basic pr\U0001F600xy", "proxy-authorization: ***", {1, 1, 1}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Client->SetAuthentication(C.Auth);
    Client->GetCredentials()->SetUserName(u"user");
    Client->GetCredentials()->SetPassword(u"pass");
    auto Req = Client->PrepareRequest(httpGET, Url(C.Path), UTF8String(""), String());
    if (C.Header) Req->AddHeader(C.Header, C.Value);
    std::vector<std::string> Seen;
    Seen.push_back(U8(Req->GetRequestHeaderText()));
    Client->SetOnRequest([&](TObject*, IKvHTTPRequest* ARequest) { Seen.push_back(U8(ARequest->GetRequestHeaderText())); });
    auto R = Req->SendRequest();
    Client->SetOnRequest(nullptr);
    EXPECT_EQ(R->GetStatus().StatusCode, 200);
    Seen.push_back(U8(Req->GetRequestHeaderText()));
    ASSERT_EQ(Seen.size(), 3u);
    for (size_t I = 0; I < Seen.size(); ++I) {
      const std::string& T = Seen[I];
      for (const std::string& S : Secrets) EXPECT_EQ(T.find(S), std::string::npos) << I << ": " << T;
      EXPECT_EQ(T.find("Basic "), std::string::npos) << I << ": " << T;
      EXPECT_EQ(T.find("Digest "), std::string::npos) << I << ": " << T;
      EXPECT_EQ(LinesStartingWith(T, std::string(C.Masked) + "\r"), C.Shown[I]) << I << ": " << T;
    }
  }
}

// The engine's own text of a WinHTTP request not yet sent follows the
// credentials as they are now, not as they were when it was first asked.
TEST(HeaderTextEngine, TheUnsentTextFollowsTheCredentialsSetSince) {
  HINTERNET S = WinHttpOpen(u"text-test", 1, nullptr, nullptr, 0);
  HINTERNET C = WinHttpConnect(S, u"127.0.0.1", 9, 0);
  HINTERNET R = WinHttpOpenRequest(C, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(R, nullptr);
  auto Text = [&] {
    Char Buf[2048];
    DWORD Len = sizeof(Buf), Index = 0;
    if (!WinHttpQueryHeaders(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS, nullptr, Buf, &Len,
                             &Index))
      return std::string("failed");
    return U8(String(Buf, Len / sizeof(Char)));
  };
  EXPECT_EQ(LinesStartingWith(Text(), "Authorization:"), 0);
  ASSERT_TRUE(WinHttpSetCredentials(R, 0, 1, u"user", u"pass", nullptr));  // Basic, sent unasked
  EXPECT_EQ(LinesStartingWith(Text(), "Authorization: Basic dXNlcjpwYXNz\r"), 1) << Text();
  ASSERT_TRUE(WinHttpSetCredentials(R, 0, 2, u"user", u"pass", nullptr));  // NTLM waits for its challenge
  EXPECT_EQ(LinesStartingWith(Text(), "Authorization:"), 0) << Text();
  ASSERT_TRUE(WinHttpAddRequestHeaders(R, u"X-Late: 1", DWORD(-1), HTTP_ADDREQ_FLAG_ADD));
  EXPECT_EQ(LinesStartingWith(Text(), "X-Late: 1\r"), 1) << Text();
  for (HINTERNET H : {R, C, S}) WinHttpCloseHandle(H);
}
