// Logons as curl and raw loopback sockets see them: Basic and Digest
// Authorization values, challenges, throttling and the form logon through
// the logon-token cookie.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>

#include "KvTestNet.h"
#include "KvLogTestTools.h"
#include "KvTestCerts.h"
#include "uKvBase64.h"
#include "uKvHTTPServer.h"
#include "uKvMD5.h"

using namespace Korvane;

namespace {

using KvTestNet::FreePort;

// Stderr is dropped and the exit status is not looked at, so a command that fails shows up only as
// missing or short output in the caller's assertions. The command goes through a shell, so callers
// must quote their arguments.
std::string Run(const std::string& ACmd) {
  FILE* P = popen((ACmd + " 2>/dev/null").c_str(), "r");
  std::string R;
  char B[65536];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  pclose(P);
  return R;
}

// -i puts the response headers in front of the body, which Status, HeaderOf and BodyOf rely on. -m
// 5 ends a hanging request after five seconds, and --noproxy keeps a proxy set in the environment
// out of the loopback traffic.
std::string Curl(const std::string& AArgs) { return Run("curl -s -i --noproxy '*' -m 5 " + AArgs); }

// Without a line break find gives npos and the whole text comes back, so an empty reply yields an
// empty status.
std::string Status(const std::string& A) { return A.substr(0, A.find("\r\n")); }

std::string BodyOf(const std::string& A) {
  const size_t E = A.find("\r\n\r\n");
  return E == std::string::npos ? std::string() : A.substr(E + 4);
}

// ANth counts from 0 among headers of the same name, which the form logon needs because it gets
// two Set-Cookie lines. The name is compared case-sensitively.
std::string HeaderOf(const std::string& A, const std::string& AName, size_t ANth = 0) {
  const std::string Head = A.substr(0, A.find("\r\n\r\n") + 2);
  size_t P = 0;
  for (size_t I = 0;; ++I) {
    // The leading line break ties the match to the start of a line: a name that merely occurs
    // inside another header's value is not found.
    P = Head.find("\r\n" + AName + ": ", P);
    if (P == std::string::npos) return "<none>";
    if (I == ANth) break;
    // Steps past the match just counted; otherwise the next search would find the same header
    // again.
    ++P;
  }
  // The 4 covers the line break before the name and the colon and space after it.
  const size_t S = P + 4 + AName.size();
  return Head.substr(S, Head.find("\r\n", S) - S);
}

// Sends the request bytes exactly as given and returns what arrives. It is for requests that need
// hand-made headers, and the caller must supply the blank line that ends them.
std::string Raw(uint16_t APort, const std::string& ARequest) {
  int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(APort);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) return {};
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test process.
  send(S, ARequest.data(), ARequest.size(), MSG_NOSIGNAL);
  std::string R;
  char B[65536];
  for (;;) {
    pollfd P{S, POLLIN, 0};
    // Three seconds of silence end the wait, so a reply without a Content-Length is still
    // returned, only later.
    if (poll(&P, 1, 3000) <= 0) break;
    ssize_t N = recv(S, B, sizeof B, 0);
    if (N <= 0) break;
    R.append(B, size_t(N));
    if (R.find("\r\n\r\n") != std::string::npos) {
      const std::string CL = HeaderOf(R, "Content-Length");
      // The server may keep the connection open, so the end of the reply is found by counting body
      // bytes. A HEAD reply has no body even when it states a length, so its headers are enough.
      if (ARequest.starts_with("HEAD") || (CL != "<none>" && BodyOf(R).size() >= std::stoul(CL))) break;
    }
  }
  close(S);
  return R;
}

// Lower case matters because HA1 and HA2 are hashed again as text: the same digest in capitals
// would give a different response value.
std::string Md5(const std::string& S) {
  std::string R = StringToUtf8(MD5Hash(WideString(Utf8ToString(S))));
  for (char& C : R) C = char(tolower(C));
  return R;
}

// What the response handler last saw. Calls lets a test prove that a request did or did not reach
// the handler.
struct TSeen {
  TKvHTTPAuthentication Kind = authNone;
  std::string User, Role;
  int Calls = 0;
};

// Gives each test its own server on a free port, with a user table and a handler that records
// every request it gets. The server is not started in SetUp, so a test can set the realm, logon
// address, clock or handler first and then call Start.
class Logon : public ::testing::Test {
 protected:
  void SetUp() override {
    FPort = FreePort();
    FServer = New<TKvHTTPServer>(nullptr);
    FServer->Bindings()->Clear();
    FServer->Bindings()->Add(u"http://localhost:" + IntToStr(FPort) + u"/");
    FBase = "http://localhost:" + std::to_string(FPort);
    AddUser("jane", "secret", "Users");
    AddUser("j\xc3\xb6rg", "p\xc3\xa4ss\xf0\x9f\x98\x80", "Admins");
    // The server asks for a stored hash by user name, and false means an unknown user. The realm
    // is not looked up here because it is already part of the hash that AddUser made.
    FServer->SetOnGetStoredPassword([this](TKvCustomHTTPServer*, TKvHTTPAuthentication, const String& AUser,
                                           String& AHash, String& ARole, String&, TDateTime&) {
      std::lock_guard<std::mutex> G(FLock);
      auto It = FUsers.find(StringToUtf8(AUser));
      if (It == FUsers.end()) return false;
      AHash = Utf8ToString(It->second.first);
      ARole = Utf8ToString(It->second.second);
      return true;
    });
    FServer->SetOnResponse([this](TKvCustomHTTPServer*, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
      {
        std::lock_guard<std::mutex> G(FLock);
        // Recorded before the throw below, so a request that is answered with a challenge counts
        // in Calls as well.
        FSeen.Kind = R->AuthenticationType;
        FSeen.User = StringToUtf8(R->LogonName);
        FSeen.Role = StringToUtf8(R->RoleName);
        ++FSeen.Calls;
      }
      const String Doc = R->UrlData.Document;
      // Only addresses containing "page" demand a logon. A request for /x with bad credentials
      // therefore gets 200 and an anonymous record, while /page.htm gets the challenge.
      if (R->AuthenticationType == authNone && Doc.find(u"page") != String::npos)
        throw EKvHTTPAuthenticationFailure(FChallengeKind.load(), u"Log on first", 401);
      // LogonName is empty for an anonymous request, so the body is then just "hello " with its
      // trailing space.
      Resp->SetResponseText(UTF8String("hello " + StringToUtf8(R->LogonName)));
    });
  }
  void TearDown() override {
    FServer->Free();
    for (auto& F : FFiles) std::remove(F.c_str());
  }
  // Stores the hash of user:realm:password, never the password. ARealm must equal the server's
  // realm or no logon of that user can succeed; adding a name again replaces its password and
  // role.
  void AddUser(const std::string& AUser, const std::string& APassword, const std::string& ARole,
               const std::string& ARealm = "Korvane") {
    std::string H = StringToUtf8(MD5Hash(WideString(Utf8ToString(AUser + ":" + ARealm + ":" + APassword))));
    std::lock_guard<std::mutex> G(FLock);  // handlers of a started server read it
    FUsers[AUser] = {H, ARole};
  }
  void Start() { FServer->SetActive(true); }
  // Returns a copy taken under the lock. The record is not cleared between requests, so after one
  // that never reached the handler it still describes the request before.
  TSeen Seen() {
    std::lock_guard<std::mutex> G(FLock);
    return FSeen;
  }
  std::string Jar() {
    // Port and running number make the name distinct for each jar of a test. Removing the file
    // first keeps cookies of an earlier run out, and TearDown deletes it.
    FFiles.push_back("/tmp/kv-logon-jar-" + std::to_string(FPort) + "-" + std::to_string(FFiles.size()));
    std::remove(FFiles.back().c_str());
    return FFiles.back();
  }
  // Builds the answer a Digest client would send, with qop=auth. The client nonce is fixed, so the
  // literal inside the hash and the one in the header must stay equal. The result ends with its
  // own line break.
  std::string DigestHeader(const std::string& AUser, const std::string& ARealm, const std::string& APassword,
                           const std::string& AMethod, const std::string& AUri, const std::string& ANonce,
                           const std::string& ANc) {
    const std::string HA1 = Md5(AUser + ":" + ARealm + ":" + APassword);
    const std::string HA2 = Md5(AMethod + ":" + AUri);
    const std::string Resp = Md5(HA1 + ":" + ANonce + ":" + ANc + ":0a4f113b:auth:" + HA2);
    return "Authorization: Digest username=\"" + AUser + "\", realm=\"" + ARealm + "\", nonce=\"" + ANonce +
           "\", uri=\"" + AUri + "\", qop=auth, nc=" + ANc + ", cnonce=\"0a4f113b\", response=\"" + Resp +
           "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n";
  }

  uint16_t FPort = 0;
  TKvHTTPServer* FServer = nullptr;
  std::string FBase;
  // Guards FUsers and FSeen, which the server's handlers and the test thread both use.
  std::mutex FLock;
  std::map<std::string, std::pair<std::string, std::string>> FUsers;
  TSeen FSeen;
  // Atomic because tests change it while the server is already running and its handler reads it.
  std::atomic<TKvHTTPAuthentication> FChallengeKind{authBasic};
  std::vector<std::string> FFiles;
};

}  // namespace

TEST_F(Logon, BasicWithCurlLogsOnAndWrongCredentialsStayAnonymous) {
  Start();
  const struct {
    std::string Args;
    TKvHTTPAuthentication Kind;
    std::string User, Role;
  } Cases[] = {
      {"--basic -u jane:secret", authBasic, "jane", "Users"},
      {"--basic -u 'j\xc3\xb6rg:p\xc3\xa4ss\xf0\x9f\x98\x80'", authBasic, "j\xc3\xb6rg", "Admins"},
      {"--basic -u jane:wrong", authNone, "", "Anonymous"},
      {"--basic -u nobody:secret", authNone, "", "Anonymous"},
      {"", authNone, "", "Anonymous"},
  };
  for (auto& C : Cases) {
    const std::string A = Curl(C.Args + " " + FBase + "/x");
    EXPECT_EQ(Status(A), "HTTP/1.1 200 OK") << C.Args;
    const TSeen S = Seen();
    EXPECT_EQ(S.Kind, C.Kind) << C.Args;
    EXPECT_EQ(S.User, C.User) << C.Args;
    EXPECT_EQ(S.Role, C.Role) << C.Args;
  }
  // A client that sends its password in Latin-1 logs on too.
  AddUser("ren\xc3\xa9", "caf\xc3\xa9", "Users");
  // In Latin-1 the accented letter is the single byte E9. In UTF-8 that byte would open a
  // three-byte sequence, and the colon after it cannot continue one, so these credentials are not
  // valid UTF-8.
  const std::string Latin1 = StringToUtf8(RtlDecodeBytes(KvEncodeBase64(AnsiString(std::string("ren\xe9:caf\xe9")))));
  Raw(FPort, "GET /x HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic " + Latin1 + "\r\n\r\n");
  EXPECT_EQ(Seen().User, "ren\xc3\xa9");
}

TEST_F(Logon, ChallengesAreVerbatimAndCurlAnswersThem) {
  Start();
  std::string A = Curl(FBase + "/page.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(HeaderOf(A, "WWW-Authenticate"), "Basic realm=\"Korvane\"");
  FChallengeKind = authDigest;
  A = Curl(FBase + "/page.htm");
  const std::string C = HeaderOf(A, "WWW-Authenticate");
  std::smatch M;
  // regex_match has to cover the entire value, so an extra, missing or reordered parameter fails
  // here. The two groups capture nonce and opaque.
  ASSERT_TRUE(std::regex_match(C, M,
                               std::regex("Digest realm=\"Korvane\",qop=\"auth,auth-int\",nonce=\"([A-Za-z0-46-9_+]{50})"
                                          "\",opaque=\"([A-Za-z0-46-9_+]{50})\"")))
      << C;
  EXPECT_NE(M[1].str(), M[2].str());
  const std::string Again = HeaderOf(Curl(FBase + "/page.htm"), "WWW-Authenticate");
  // A second challenge must not hand out the first nonce again.
  EXPECT_EQ(Again.find(M[1].str()), std::string::npos);
  A = Curl("--digest -u jane:secret " + FBase + "/page.htm");
  // curl shows the challenge, then the answer.
  EXPECT_EQ(A.substr(A.rfind("\r\n\r\n") + 4), "hello jane");
  EXPECT_EQ(Seen().Kind, authDigest);
  A = Curl("--digest -u jane:nope " + FBase + "/page.htm");
  EXPECT_NE(A.find("401 Unauthorized"), std::string::npos);
}

TEST_F(Logon, TheDigestExchangeOfTheStandardAndItsForgeries) {
  FServer->SetAuthenticationRealm(u"testrealm@host.com");
  // The hash has to be made with the realm set above, not with the fixture's default one.
  AddUser("Mufasa", "Circle Of Life", "Users", "testrealm@host.com");
  Start();
  const std::string Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  // The example of RFC 2617 carries a fixed nonce. Registering it as if this server had issued it
  // lets the published response be checked unchanged.
  FServer->DigestNonces().Add(Utf8ToString(Nonce));
  const std::string Rfc =
      "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
      "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n";
  auto Get = [&](const std::string& AVerb, const std::string& AUri, const std::string& AAuth) {
    // The reply itself is ignored. It arrives after the handler has run, so the record is up to
    // date when Seen reads it. None of these paths contains "page", so a refused answer still
    // reaches the handler, anonymously.
    Raw(FPort, AVerb + " " + AUri + " HTTP/1.1\r\nHost: localhost\r\n" + AAuth + "\r\n");
    return Seen();
  };
  TSeen S = Get("GET", "/dir/index.html", Rfc);
  EXPECT_EQ(S.Kind, authDigest);
  EXPECT_EQ(S.User, "Mufasa");
  // The same count again is a replay.
  EXPECT_EQ(Get("GET", "/dir/index.html", Rfc).Kind, authNone);
  // Each attempt from here on uses a higher count than the one before, so a refusal cannot come
  // from the replay check.
  std::string Upper = DigestHeader("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html", Nonce,
                                   "00000002");
  // Ten characters lead up to the value, eight letters plus the equals sign and the quote; the 32
  // hex digits after them are raised to capitals. Only the final response may differ in case, as
  // HA1 and HA2 went into it in lower case.
  const size_t R = Upper.find("response=\"") + 10;
  for (size_t I = R; I < R + 32; ++I) Upper[I] = char(toupper(Upper[I]));
  EXPECT_EQ(Get("GET", "/dir/index.html", Upper).Kind, authDigest);
  // Made for HEAD: no verb of ours, fails.
  EXPECT_EQ(Get("HEAD", "/dir/index.html",
                DigestHeader("Mufasa", "testrealm@host.com", "Circle Of Life", "HEAD", "/dir/index.html", Nonce,
                             "00000003"))
                .Kind,
            authNone);
  // An invented nonce.
  EXPECT_EQ(Get("GET", "/dir/index.html",
                DigestHeader("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                             "inventedinventedinvented", "00000001"))
                .Kind,
            authNone);
  // Computed for another target than the one asked for.
  EXPECT_EQ(Get("GET", "/dir/other.html",
                DigestHeader("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html", Nonce,
                             "00000004"))
                .Kind,
            authNone);
  // A nonce lives 300000 ms.
  EXPECT_EQ(Get("GET", "/dir/index.html",
                DigestHeader("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html", Nonce,
                             "00000005"))
                .Kind,
            authDigest);
}

TEST_F(Logon, TheSeventhFailureOfAnAddressAndUserIsRefused) {
  Start();
  for (int I = 1; I <= 6; ++I) EXPECT_EQ(Status(Curl("--basic -u jane:bad " + FBase + "/x")), "HTTP/1.1 200 OK") << I;
  const std::string A = Curl("--basic -u jane:bad " + FBase + "/x");
  // Thirteen characters reach just past the status code and its space, so the reason phrase is
  // left open.
  EXPECT_EQ(Status(A).substr(0, 13), "HTTP/1.1 429 ");
  EXPECT_NE(BodyOf(A).find("Too many authentication failures!"), std::string::npos) << BodyOf(A);
  // Another user from the same address is not held back.
  EXPECT_EQ(Status(Curl("--basic -u joe:bad " + FBase + "/x")), "HTTP/1.1 200 OK");
  // The sweep forgets the failures after 300000 ms.
  FServer->AuthScheduler()->UseManualClock(FServer->AuthScheduler()->Now());
  // One more than twice 300000. Moving a manual clock that starts at the present reading spares
  // the test a ten-minute wait.
  FServer->AuthScheduler()->Advance(600001);
  EXPECT_EQ(Status(Curl("--basic -u jane:bad " + FBase + "/x")), "HTTP/1.1 200 OK");
}

TEST_F(Logon, WhileThrottledEvenTheRightPasswordGets429AndASuccessEndsTheCount) {
  // The Digest request further down needs a Digest challenge to answer; Basic credentials are sent
  // by curl without waiting for one.
  FChallengeKind = authDigest;
  Start();
  // Five failures, then a success: the count starts again.
  for (int I = 1; I <= 5; ++I) Curl("--basic -u jane:bad " + FBase + "/x");
  EXPECT_EQ(BodyOf(Curl("--basic -u jane:secret " + FBase + "/x")), "hello jane");
  // Had the success not cleared the count, the second of these would be the seventh failure in all
  // (5 + 2) and would already get 429.
  for (int I = 1; I <= 6; ++I) EXPECT_EQ(Status(Curl("--basic -u jane:bad " + FBase + "/x")), "HTTP/1.1 200 OK") << I;
  EXPECT_EQ(Status(Curl("--basic -u jane:bad " + FBase + "/x")).substr(0, 13), "HTTP/1.1 429 ");
  const int Calls = Seen().Calls;
  // Throttled: neither scheme tells a right password by its answer, and the handler is not reached.
  for (const char* Args : {"--basic -u jane:secret ", "--digest -u jane:secret "}) {
    const std::string A = Curl(Args + FBase + "/page.htm");
    // Searched in the whole output and not in the first status line, because with --digest that
    // line belongs to the 401 that carries the challenge.
    EXPECT_NE(A.find("HTTP/1.1 429 "), std::string::npos) << Args << A;
    EXPECT_EQ(A.find("hello jane"), std::string::npos) << Args << A;
  }
  // curl --digest first asks without an answer, which reaches the handler and is counted. Its
  // second request and the Basic one are turned away before the handler.
  EXPECT_EQ(Seen().Calls, Calls + 1);  // the Digest challenge only
  FServer->AuthScheduler()->UseManualClock(FServer->AuthScheduler()->Now());
  FServer->AuthScheduler()->Advance(600001);
  EXPECT_EQ(BodyOf(Curl("--basic -u jane:secret " + FBase + "/x")), "hello jane");
}

// A Digest response that is right for a nonce the server no longer keeps is
// answered with stale=true, so that the client retries with the new nonce.
TEST_F(Logon, ANonceNoLongerKeptGetsAStaleChallenge) {
  FChallengeKind = authDigest;
  // Set before Start, so the nonce below is issued on the manual clock and ages only when the test
  // advances it.
  FServer->AuthScheduler()->UseManualClock(FServer->AuthScheduler()->Now());
  Start();
  const std::string Challenge = HeaderOf(Raw(FPort, "GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n"), "WWW-Authenticate");
  std::smatch M;
  ASSERT_TRUE(std::regex_search(Challenge, M, std::regex("nonce=\"([^\"]+)\""))) << Challenge;
  // Copied out because M is matched anew against the second challenge, while the old nonce is
  // still needed after that.
  const std::string Nonce = M[1].str();
  EXPECT_EQ(Challenge.find("stale"), std::string::npos) << Challenge;
  auto Answer = [&](const std::string& APassword, const std::string& ANonce, const std::string& ANc) {
    return Raw(FPort, "GET /page HTTP/1.1\r\nHost: localhost\r\n" +
                          DigestHeader("jane", "Korvane", APassword, "GET", "/page", ANonce, ANc) + "\r\n");
  };
  EXPECT_EQ(BodyOf(Answer("secret", Nonce, "00000001")), "hello jane");
  // 300000 ms later the nonce is gone.
  FServer->AuthScheduler()->Advance(300001);
  // Password and hash are right and the count is new, so the age of the nonce is the sole reason
  // for the refusal.
  const std::string Stale = Answer("secret", Nonce, "00000002");
  EXPECT_EQ(Status(Stale), "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(HeaderOf(Stale, "WWW-Authenticate").ends_with("\",stale=true")) << Stale;
  // Stale only where the response was right: a wrong password or a replayed count is no stale nonce.
  const std::string Fresh = HeaderOf(Stale, "WWW-Authenticate");
  ASSERT_TRUE(std::regex_search(Fresh, M, std::regex("nonce=\"([^\"]+)\"")));
  EXPECT_EQ(BodyOf(Answer("secret", M[1].str(), "00000001")), "hello jane");
  // Both requests are sent before the loop body runs. The first pairs a wrong password with the
  // expired nonce, the second repeats count 00000001 on the fresh nonce that was just used with
  // it.
  for (const std::string& A : {Answer("nope", Nonce, "00000003"), Answer("secret", M[1].str(), "00000001")}) {
    EXPECT_EQ(Status(A), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(HeaderOf(A, "WWW-Authenticate").find("stale"), std::string::npos) << A;
  }
}

// Requests that never log on leave no more than the bound of pending tokens,
// and no time-out job of an evicted one.
TEST_F(Logon, RefusedRequestsKeepABoundedState) {
  FServer->SetLogonUrl(u"/logon.htm");
  Start();
  // All 300 come from the loopback address and carry no cookie, so each is given a token of its
  // own. The number must stay above the bound: with a larger bound the tokens would stop at 300
  // and the counts below would not match.
  for (int I = 0; I < 300; ++I)
    ASSERT_EQ(Status(Raw(FPort, "GET /app/page.htm HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 302 Form Authentication Redirect")
        << I;
  const size_t Max = TKvHTTPServerAuthTokenManager::MaxUnvalidatedPerAddress;
  EXPECT_EQ(size_t(FServer->AuthTokenManager()->Tokens()->Count()), Max);
  EXPECT_EQ(FServer->AuthTokenManager()->UnvalidatedCount(), Max);
  // One time-out job for each token still kept. A higher number would mean that evicted tokens
  // left their jobs behind.
  EXPECT_EQ(FServer->AuthScheduler()->PendingCount(), Max + 1);  // and the monitor's sweep
}

TEST_F(Logon, AFormLogonWithCurlsCookieJar) {
  // Given without a leading slash on purpose: the Location checked below is "/logon.htm", so the
  // server has to add it.
  FServer->SetLogonUrl(u"logon.htm");
  FServer->SetLogoffUrl(u"/logoff.htm");
  ASSERT_TRUE(FServer->AuthTokenManager()->Configured());
  Start();
  const std::string Jar = this->Jar();
  // Cookies are not kept apart by port, so the port in the name separates servers that run on the
  // same host.
  const std::string Cookie = "X-Auth-Token-" + std::to_string(FPort);
  // A protected page without cookie: off to the logon page with a pending token.
  std::string A = Curl("-c " + Jar + " " + FBase + "/app/page.htm?x=1");
  EXPECT_EQ(Status(A), "HTTP/1.1 302 Form Authentication Redirect");
  EXPECT_EQ(HeaderOf(A, "Location"), "/logon.htm");
  std::smatch M;
  const std::string SetCookie = HeaderOf(A, "Set-Cookie");
  ASSERT_TRUE(std::regex_match(SetCookie, M, std::regex(Cookie + "=([A-Za-z0-46-9_+]{50}); SameSite=Strict; Path=/")))
      << SetCookie;
  const std::string First = M[1].str();
  EXPECT_EQ(BodyOf(A), "<head>  <meta http-equiv=\"Refresh\" content=\"0; URL=" + FBase + "/logon.htm\"></head>");
  // The same as POST: forbidden, the cookie deleted.
  A = Curl("-d a=b " + FBase + "/app/page.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(BodyOf(A), "Forbidden");
  EXPECT_EQ(HeaderOf(A, "Set-Cookie"), Cookie + "=deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
  // The logon page itself is served to the pending token.
  A = Curl("-b " + Jar + " " + FBase + "/logon.htm");
  EXPECT_EQ(BodyOf(A), "hello ");
  // Wrong credentials: back to the logon page with the error and a new token.
  A = Curl("-b " + Jar + " -c " + Jar + " --data 'userName=jane&password=bad' " + FBase + "/logon.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 302 Invalid Username and/or Password");
  EXPECT_EQ(HeaderOf(A, "Location"), "/logon.htm");
  EXPECT_EQ(HeaderOf(A, "Set-Cookie", 0).substr(0, Cookie.size() + 1), Cookie + "=");
  // Skips the name and its equals sign, then takes the 50 characters of the token.
  const std::string Second = HeaderOf(A, "Set-Cookie", 0).substr(Cookie.size() + 1, 50);
  EXPECT_NE(Second, First);
  EXPECT_EQ(HeaderOf(A, "Set-Cookie", 1), "X-Auth-Error=Invalid Username and/or Password;Path=/; Max-Age=5");
  // A failed logon replaces the pending token, so the value from before the attempt is no longer
  // accepted.
  EXPECT_EQ(FServer->AuthTokenManager()->FindToken(Utf8ToString(First)), nullptr);
  // Right ones (non-ASCII, percent-encoded): back to the page first asked for.
  AddUser("j\xc3\xb6rg", "p\xc3\xa4ss \xf0\x9f\x98\x80", "Admins");
  // In form data + stands for a space and %C3%B6 for the two UTF-8 bytes of one letter, so the
  // decoded password is the one with the space that AddUser has just stored.
  A = Curl("-b " + Jar + " -c " + Jar + " --data 'userName=j%C3%B6rg&password=p%C3%A4ss+%F0%9F%98%80' " + FBase +
           "/logon.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 302 Logged On");
  // The address with its query comes from the very first request, so it has to be carried over
  // from the first token to the second.
  EXPECT_EQ(HeaderOf(A, "Location"), FBase + "/app/page.htm?x=1");
  auto T = FServer->AuthTokenManager()->FindToken(Utf8ToString(Second));
  ASSERT_NE(T, nullptr);
  // The successful logon validates the token already in the jar and keeps its value, which is why
  // Second still finds it.
  EXPECT_TRUE(T->Validated());
  // One hour in milliseconds.
  EXPECT_EQ(T->TimeOut(), 3600000u);
  A = Curl("-b " + Jar + " " + FBase + "/app/page.htm");
  EXPECT_EQ(BodyOf(A), "hello j\xc3\xb6rg");
  EXPECT_EQ(Seen().Kind, authOther);
  EXPECT_EQ(Seen().Role, "Admins");
  A = Curl("-b " + Jar + " " + FBase + "/logon.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 302 Already Logged On");
  // Logging off reaches the handler anonymously and ends the token.
  A = Curl("-b " + Jar + " -c " + Jar + " " + FBase + "/logoff.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 200 OK");
  EXPECT_EQ(Seen().Kind, authNone);
  EXPECT_EQ(Seen().Role, "Anonymous");
  EXPECT_EQ(HeaderOf(A, "Set-Cookie"), Cookie + "=deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
  EXPECT_EQ(FServer->AuthTokenManager()->Tokens()->Count(), 0);
  // The logon page without a pending token goes to the default page.
  FServer->SetDefaultUrl(u"/home.htm");
  A = Curl(FBase + "/logon.htm");
  EXPECT_EQ(Status(A), "HTTP/1.1 302 Ok");
  EXPECT_EQ(HeaderOf(A, "Location"), "/home.htm");
}

TEST_F(Logon, TheRedirectKeepsLineBreaksOutOfItsHeaders) {
  // Replaces the fixture's handler before the server starts, so every request gets this redirect.
  FServer->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* Resp) {
    RedirectTo(Resp, u"/a\r\nX-Evil: 1", true, u"bad\r\nX-Evil: 2");
  });
  Start();
  const std::string A = Curl(FBase + "/x");
  // Only the carriage return and line feed are dropped, the rest of the text stays: "bad", line
  // break, "X-Evil: 2" becomes one line.
  EXPECT_EQ(Status(A), "HTTP/1.1 302 badX-Evil: 2");
  EXPECT_EQ(HeaderOf(A, "Location"), "/aX-Evil: 1");
  // HeaderOf finds a name only at the start of a line, so this shows that the text did not become
  // a header of its own.
  EXPECT_EQ(HeaderOf(A, "X-Evil"), "<none>");
  EXPECT_EQ(HeaderOf(A, "Set-Cookie"), "X-Auth-Error=badX-Evil: 2;Path=/; Max-Age=5");
}

TEST_F(Logon, PythonRequestsDigestAuthLogsOnThroughTheChallenge) {
  FChallengeKind = authDigest;
  Start();
  const std::string Script =
      "import requests\n"
      "from requests.auth import HTTPDigestAuth\n"
      "for pw in ('secret', 'wrong'):\n"
      "    r = requests.get('" +
      FBase +
      "/page.htm?q=1', auth=HTTPDigestAuth('jane', pw), "
      "proxies={'http': None}, timeout=5)\n"
      "    print(r.status_code, r.text)\n";
  // The leading colons are needed: inside a fixture plain Run would name the member of
  // testing::Test. The script stands in double quotes for the shell, so its Python strings use
  // single ones.
  const std::string Out = ::Run("/usr/bin/python3 -c \"" + Script + "\"");
  // The text after 401 is taken from the output itself, so just the first line and the second
  // status code are fixed.
  EXPECT_EQ(Out, "200 hello jane\n401 " + Out.substr(Out.find("\n401 ") + 5)) << Out;
  EXPECT_NE(Out.find("\n401 "), std::string::npos) << Out;
}

TEST_F(Logon, ABasicValueThatIsNotBase64StaysAnonymous) {
  Start();
  // The path is /x, so a value that cannot be decoded must end in a normal anonymous answer and
  // not in an error or a challenge.
  for (const std::string V : {"amFuamFzZWamFuamFzZWNyZXQ=", "!!!!", "a", "===="}) {
    const std::string A = Curl("-H 'Authorization: Basic " + V + "' " + FBase + "/x");
    EXPECT_EQ(Status(A), "HTTP/1.1 200 OK") << V << "\n"
                                            << A;
    EXPECT_EQ(Seen().Kind, authNone) << V;
  }
}

// The token cookie is marked Secure on https (and on port 443), not on http.
TEST(LogonHttps, TheTokenCookieIsSecureOverHttps) {
  KvHttpApiTest::TTestCerts Certs;
  ASSERT_TRUE(Certs.Make());
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), 0u);
  const uint16_t Port = FreePort();
  const std::string CertFile = Certs.Cert(), KeyFile = Certs.Key();
  // Widens character by character, which is right for paths in plain ASCII.
  const std::u16string Cert(CertFile.begin(), CertFile.end()), Key(KeyFile.begin(), KeyFile.end());
  // Both ports need their certificate before a server with an https binding is activated on them.
  for (uint16_t P : {uint16_t(443), Port}) ASSERT_EQ(HttpKvSetSslCertificateFiles(P, Cert.c_str(), Key.c_str()), 0u);
  const struct {
    std::string Scheme;
    uint16_t Port;
    const char* Attributes;
  } Cases[] = {{"https", Port, "; Secure; SameSite=Strict; Path=/"},
               {"https", 443, "; Secure; SameSite=Strict; Path=/"},
               {"http", FreePort(), "; SameSite=Strict; Path=/"}};
  for (const auto& C : Cases) {
    TKvHTTPServer* S = New<TKvHTTPServer>(nullptr);
    S->Bindings()->Clear();
    S->Bindings()->Add(Utf8ToString(C.Scheme + "://localhost:" + std::to_string(C.Port) + "/"));
    S->SetLogonUrl(u"/logon.htm");
    S->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
      if (Req->AuthenticationType == authNone) throw EKvHTTPAuthenticationFailure(authBasic, u"Log on first", 401);
      R->SetResponseText(UTF8String("page"));
    });
    try {
      S->SetActive(true);
    } catch (const EKvHTTPException& E) {
      // The server is freed on both ways out, before the loop goes on to the next case or the
      // exception leaves the test.
      S->Free();
      if (C.Port == 443 && (E.ErrorCode() == 32 || E.ErrorCode() == 5)) continue;  // 443 taken or not ours here
      throw;
    }
    const std::string A =
        Curl("--cacert " + Certs.CA() + " " + C.Scheme + "://localhost:" + std::to_string(C.Port) + "/app/page.htm");
    // Freed before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the server running.
    S->Free();
    EXPECT_EQ(Status(A), "HTTP/1.1 302 Form Authentication Redirect") << C.Port;
    const std::string SetCookie = HeaderOf(A, "Set-Cookie");
    ASSERT_GT(SetCookie.size(), 50u) << C.Port;
    ASSERT_NE(SetCookie.find(';'), std::string::npos) << SetCookie;
    // Compares everything from the first semicolon on, so the random token is left out and an
    // additional attribute would be noticed.
    EXPECT_EQ(SetCookie.substr(SetCookie.find(';')), C.Attributes) << C.Port;
  }
  for (uint16_t P : {uint16_t(443), Port}) HttpKvSetSslCertificateFiles(P, nullptr, nullptr);
  HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
}

// A named server's token manager logs through that name's child "AuthManager".
TEST_F(Logon, TheTokenManagerLogsAsTheServersAuthManager) {
  // Created before the server is named and started, so that nothing it logs from then on is
  // missed.
  KvLogTest::TLogCapture Capture;
  const String Name = u"LogonSrv" + IntToStr(FPort);
  FServer->SetName(Name);
  EXPECT_EQ(FServer->Name(), Name);
  FServer->SetLogonUrl(u"/logon.htm");
  Start();
  // A token the server never issued makes the manager look it up in vain, which is what produces
  // the warning.
  Curl("-b 'X-Auth-Token-" + std::to_string(FPort) + "=unknowntoken' " + FBase + "/app/page.htm");
  std::vector<KvLogTest::TLogEvent> Seen;
  {
    // The server's threads may still be logging, so the events are copied out under the recorder's
    // lock.
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    for (auto& E : Capture.Recorder->Events)
      if (E.Message == u"AuthToken not found") Seen.push_back(E);
  }
  // ASSERT and not EXPECT, since the lines below index the first element.
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Sender, u"root." + Name + u".AuthManager");
  EXPECT_EQ(Seen[0].Level, llWarn);
}
