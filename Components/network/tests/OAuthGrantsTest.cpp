// The OAuth 2.0 grants against a token and authorization endpoint of our own
// on loopback, with the browser played through KvShellExecOpenWebSite's hook.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <regex>
#include <thread>

#include "KvTestNet.h"
#include "uKvBase64.h"
#include "uKvHTTPClient.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvHTTPServer.h"
#include "uKvWindows.h"

using namespace Korvane;

namespace {

using KvTestNet::FreePort;

// Runs curl against AURL and returns the three-digit HTTP status as text. The tests rely on curl
// printing "000" when it got no HTTP answer at all, such as a refused connection, so "000" means
// that nothing is listening. The address stands between single quotes in a shell command, so it
// must not hold one itself.
std::string CurlStatus(const std::string& AURL) {
  FILE* P = popen(("curl -s -o /dev/null -w '%{http_code}' --noproxy '*' -m 5 '" + AURL + "' 2>/dev/null").c_str(), "r");
  char B[64] = {};
  size_t N = fread(B, 1, sizeof B - 1, P);
  pclose(P);
  return std::string(B, N);
}

std::string Param(const std::string& AURL, const std::string& AName) {
  std::smatch M;
  if (std::regex_search(AURL, M, std::regex("[?&]" + AName + "=([^&]*)"))) return M[1].str();
  return "<none>";
}

// Joins three parties: the client under test, FEndpoint as the token endpoint, and a played user
// on threads of its own. The endpoint records each request body and gives the answer set in
// FAnswerStatus and FAnswer, which a test sets before it asks for a token. The user's threads
// record the addresses opened and the statuses the redirect listener gave. FLock guards the
// vectors while those threads run.
class OAuthGrants : public ::testing::Test {
 protected:
  void SetUp() override {
    FPort = FreePort();
    FEndpoint = New<TKvHTTPServer>(nullptr);
    FEndpoint->Bindings()->Clear();
    FEndpoint->Bindings()->Add(u"http://localhost:" + IntToStr(FPort) + u"/oauth/");
    // Answers each request alike, whatever its path or body, so a wrong request shows only in
    // FBodies and not as a failed grant. The body is stored before the answer goes out, so it can
    // be read as soon as the client returns.
    FEndpoint->SetOnResponse([this](TKvCustomHTTPServer*, PKvHTTPServerRequest R, TKvHTTPServerResponse* Resp) {
      TIntf<IKvBodyContent> B;
      std::string Body;
      if (R->GetBody(B) && B) Body = StringToUtf8(B->AsString());
      std::lock_guard<std::mutex> G(FLock);
      FBodies.push_back(Body);
      Resp->StatusCode = FAnswerStatus;
      Resp->ContentType = "application/json";
      Resp->SetResponseText(UTF8String(FAnswer));
    });
    FEndpoint->SetActive(true);
    // The interface reference keeps the client alive. FClient and FOAuth are plain pointers into
    // that object and are dangling once FClientIntf is cleared.
    FClientIntf = TIntf<IKvHTTPClient>(New<TKvHTTPClient>(true));
    FClient = dynamic_cast<TKvHTTPClientBase*>(FClientIntf->GetAsComponent());
    FOAuth = FClient->OAuth();
    FOAuth->SetAppID(u"app 1");
    FOAuth->SetTokenEndpoint(Base() + u"/oauth/token");
    FOAuth->SetAuthEndpoint(Base() + u"/oauth/authorize");
    // The redirect listener gets a port apart from the endpoint's, because the client opens that
    // listener itself during a browser grant.
    FRedirectPort = FreePort();
    FOAuth->SetRedirectURI(u"http://localhost:" + IntToStr(FRedirectPort) + u"/cb/done");
  }
  // The order matters. The hook goes first so that no new user thread can start, then the threads
  // are joined because they still read FOAuth, and only then is the client released.
  void TearDown() override {
    KvSetOpenWebSiteHook(nullptr);
    for (auto& T : FUsers) T.join();
    FClientIntf = nullptr;
    FEndpoint->Free();
  }
  String Base() { return u"http://localhost:" + IntToStr(FPort); }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> G(FLock);
    return FBodies;
  }
  // The browser: answers the listener with AQueryFor(the authorization address).
  void PlayUser(std::function<std::vector<std::string>(const std::string&)> AQueries) {
    // The hook only starts a thread and returns, so the grant can go on to wait for its listener
    // while the user's requests are under way. AQueries and Url are captured by value because the
    // thread outlives the call of the hook.
    KvSetOpenWebSiteHook([this, AQueries](const String& AURL) {
      const std::string Url = StringToUtf8(AURL);
      {
        std::lock_guard<std::mutex> G(FLock);
        FAuthorizeUrls.push_back(Url);
      }
      FUsers.emplace_back([this, AQueries, Url] {
        for (const std::string& Q : AQueries(Url)) {
          // Requests go out one after another, each waiting for its answer, so FListenerStatuses
          // keeps the order of the queries. The lock is taken after curl has finished, so a slow
          // answer holds up nobody else.
          const std::string S = CurlStatus(StringToUtf8(FOAuth->RedirectURI()) + "?" + Q);
          std::lock_guard<std::mutex> G(FLock);
          FListenerStatuses.push_back(S);
        }
      });
    });
  }

  uint16_t FPort = 0, FRedirectPort = 0;
  TKvHTTPServer* FEndpoint = nullptr;
  TIntf<IKvHTTPClient> FClientIntf;
  TKvHTTPClientBase* FClient = nullptr;
  TKvOAuth* FOAuth = nullptr;
  std::mutex FLock;
  std::vector<std::string> FBodies, FAuthorizeUrls, FListenerStatuses;
  // A test that joins these threads itself must also clear the vector, because TearDown joins
  // whatever is left and joining a thread twice throws.
  std::vector<std::thread> FUsers;
  Integer FAnswerStatus = 200;
  std::string FAnswer = "{\"access_token\":\"tok-1\",\"expires_in\":60}";
};

}  // namespace

TEST_F(OAuthGrants, DirectGrantsSendTheirBodiesByteForByte) {
  FOAuth->SetClientSecret(u"s3cr&t");
  FOAuth->SetScope(u"read write");
  FClient->Credentials()->SetUserName(u"jane");
  // Covers a blank, a two-byte and a four-byte UTF-8 character: the blank becomes "+", U+00E4
  // becomes "%C3%A4" and U+1F600 becomes "%F0%9F%98%80". The last is a surrogate pair in UTF-16,
  // so encoding each half by itself would give other bytes.
  FClient->Credentials()->SetPassword(u"p \u00e4\U0001F600");
  FOAuth->SetGrantType(oagtPassword);
  EXPECT_EQ(FClient->GetOAuthAccessToken(), u"tok-1");
  // A token that has not expired sends nothing.
  EXPECT_EQ(FClient->GetOAuthAccessToken(), u"tok-1");
  // Two calls but one body: the second call was served from the stored token, which has 60 seconds
  // to live.
  ASSERT_EQ(Bodies().size(), 1u);
  EXPECT_EQ(Bodies()[0],
            "client_id=app+1&client_secret=s3cr%26t&scope=read+write&username=jane&password=p+%C3%A4%F0%9F%98%80"
            "&grant_type=password");
  // An empty token counts as expired, so the next call has to ask the endpoint again.
  FOAuth->SetAccessToken(u"", 0);
  FOAuth->SetGrantType(oagtClientCredentials);
  // The alias changes the name under which the value is sent, so "client_id=app+1" becomes
  // "appid=app+1". The empty secret and password set below must vanish from the body, names
  // included, and not travel as "client_secret=".
  FOAuth->SetParamAlias(u"client_id", u"appid");
  FOAuth->SetClientSecret(u"");
  FClient->Credentials()->SetPassword(u"");
  FClient->GetOAuthAccessToken();
  ASSERT_EQ(Bodies().size(), 2u);
  EXPECT_EQ(Bodies()[1], "appid=app+1&scope=read+write&username=jane&grant_type=client_credentials");
}

TEST_F(OAuthGrants, DirectGrantErrorsCarryTheEndpointsDescription) {
  FOAuth->SetGrantType(oagtPassword);
  FClient->Credentials()->SetUserName(u"jane");
  // Three shapes of error answer: a JSON description is unescaped and becomes the message, a body
  // that is not JSON is passed on as it is, and JSON without a description gives an empty message.
  const struct {
    Integer Status;
    std::string Answer;
    std::u16string Message;
  } Cases[] = {{400, "{\"error\":\"invalid_grant\",\"error_description\":\"Bad \\u00e4 user\"}", u"Bad \u00e4 user"},
               {401, "not json at all", u"not json at all"},
               {400, "{\"error\":\"x\"}", u""}};
  for (auto& C : Cases) {
    FAnswerStatus = C.Status;
    FAnswer = C.Answer;
    try {
      FClient->GetOAuthAccessToken();
      ADD_FAILURE() << C.Answer;
    } catch (const EKvHTTPInvalidArgument& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // A refused grant must leave no usable token behind. Otherwise the next case would be served
    // from the store and never reach the endpoint.
    EXPECT_TRUE(FOAuth->AccessToken().GetExpired());
  }
  FClient->Credentials()->SetUserName(u"");
  try {
    FClient->GetOAuthAccessToken();
    ADD_FAILURE();
  } catch (const EKvHTTPInvalidArgument& E) {
    EXPECT_EQ(E.Message(), u"A username is required for the \"Password\" and \"ClientCredentials\" granttypes!");
  }
  FOAuth->SetAppID(u"");
  EXPECT_THROW(FClient->GetOAuthAccessToken(), EKvHTTPInvalidArgument);
}

TEST_F(OAuthGrants, TheImplicitFlowThroughTheBrowserIgnoresAnotherStateAndDefaultsTo3600) {
  FOAuth->SetGrantType(oagtImplicit);
  // The first answer carries a foreign state and must be turned away without ending the wait, the
  // second one the real state. Param leaves the state encoded, so a "%2B" goes back as "%2B" and
  // not as a bare "+", which would be read as a blank.
  PlayUser([](const std::string& U) {
    const std::string State = Param(U, "state");
    return std::vector<std::string>{"access_token=forged&state=other", "access_token=tok-i&state=" + State};
  });
  const Cardinal Before = KvGetTickCount();
  EXPECT_EQ(FClient->GetOAuthAccessToken(), u"tok-i");
  // The answer named no expires_in, so the life must come out near 3600 seconds, or 3600000 ticks.
  // Before is taken ahead of the grant, so the time of the sign-in counts too, and the upper limit
  // leaves one second for it. The unsigned difference stays right if the tick counter wraps in
  // between.
  const Cardinal Life = FOAuth->AccessToken().FExpiresOn - Before;
  EXPECT_GE(Life, 3590000u);
  EXPECT_LE(Life, 3600000u + 1000);
  // The client may return before the user's thread has stored its last status, so
  // FListenerStatuses is complete only after the join.
  for (auto& T : FUsers) T.join();
  FUsers.clear();
  ASSERT_EQ(FAuthorizeUrls.size(), 1u);
  const std::string U = FAuthorizeUrls[0];
  EXPECT_EQ(U.substr(0, U.find('?')), StringToUtf8(Base()) + "/oauth/authorize");
  EXPECT_EQ(Param(U, "response_type"), "token");
  EXPECT_EQ(Param(U, "client_id"), "app+1");
  // The state is encoded in the address: its "+" travels as "%2B".
  EXPECT_TRUE(std::regex_match(Param(U, "state"), std::regex("([A-Za-z0-46-9_]|%2B){32}"))) << Param(U, "state");
  EXPECT_EQ(FListenerStatuses, (std::vector<std::string>{"400", "200"}));
  // The listener is gone.
  EXPECT_EQ(CurlStatus(StringToUtf8(FOAuth->RedirectURI()) + "?x=1"), "000");
}

TEST_F(OAuthGrants, TheCodeFlowRedeemsTheCodeWithItsVerifier) {
  FOAuth->SetGrantType(oagtAuthorize);
  PlayUser([](const std::string& U) {
    // The code arrives as "c%2Fode-1". The client has to decode it and encode it again for the
    // token request, so the same text must turn up in the body, neither as "c/ode-1" nor as
    // "c%252Fode-1".
    return std::vector<std::string>{"code=c%2Fode-1&state=" + Param(U, "state")};
  });
  FAnswer = "{\"access_token\":\"tok-c\",\"expires_in\":120}";
  EXPECT_EQ(FClient->GetOAuthAccessToken(), u"tok-c");
  for (auto& T : FUsers) T.join();
  FUsers.clear();
  ASSERT_EQ(Bodies().size(), 1u);
  const std::string B = Bodies()[0];
  const std::string Redirect = "http%3A%2F%2Flocalhost%3A" + std::to_string(FRedirectPort) + "%2Fcb%2Fdone";
  std::smatch M;
  // The whole body has to match, so an extra, missing or reordered parameter fails the test. The
  // group for the verifier admits "%7E" because "~" may travel encoded.
  ASSERT_TRUE(std::regex_match(B, M,
                               std::regex("client_id=app\\+1&grant_type=authorization_code&redirect_uri=" + Redirect +
                                          "&code=c%2Fode-1&code_verifier=([A-Za-z0-9._%7E-]+)")))
      << B;
  unsigned char D[SHA256_DIGEST_LENGTH];
  // The length and the hash apply to the decoded verifier. Counting the encoded text would make
  // each "~" sent as "%7E" three characters long.
  const std::string V = StringToUtf8(KvURLDecode(AnsiString(M[1].str())));
  EXPECT_TRUE(std::regex_match(V, std::regex("[A-Za-z0-9._~-]{64}"))) << V;
  SHA256(reinterpret_cast<const unsigned char*>(V.data()), V.size(), D);
  // Rebuilds the S256 challenge: SHA-256 over the verifier's text, then base64url without padding.
  // The 32 bytes of the hash give 44 characters with one "=" at the end, and 43 remain once it is
  // stripped.
  std::string Challenge = KvEncodeBase64Url(D, sizeof D).Bytes();
  while (!Challenge.empty() && Challenge.back() == '=') Challenge.pop_back();
  // The challenge went out in the browser's address and the verifier only later in the token
  // request, so their match shows that both belong to one sign-in.
  EXPECT_EQ(Param(FAuthorizeUrls[0], "code_challenge"), Challenge);
  EXPECT_EQ(Param(FAuthorizeUrls[0], "code_challenge_method"), "S256");
  EXPECT_EQ(Param(FAuthorizeUrls[0], "response_type"), "code");
}

TEST_F(OAuthGrants, ACancelledSignInRaisesTheDecodedDescription) {
  FOAuth->SetGrantType(oagtAuthorize);
  PlayUser([](const std::string& U) {
    return std::vector<std::string>{"error=access_denied&error_description=User%20cancelled&state=" +
                                    Param(U, "state")};
  });
  try {
    FClient->GetOAuthAccessToken();
    ADD_FAILURE();
  } catch (const EKvHTTPAuthenticationFailure& E) {
    // The text arrives as "User%20cancelled" and must be decoded before it becomes the message.
    EXPECT_EQ(E.Message(), u"User cancelled");
    EXPECT_EQ(E.AuthenticationType(), authOAuth2);
  }
  // Without a code there is nothing to redeem, so the token endpoint must not have been asked.
  EXPECT_TRUE(Bodies().empty());
}

TEST_F(OAuthGrants, RedirectURIRulesApplyBeforeAnyListenerStarts) {
  FOAuth->SetGrantType(oagtImplicit);
  bool Opened = false;
  KvSetOpenWebSiteHook([&](const String&) { Opened = true; });
  const struct {
    std::u16string Uri, Message;
  } Cases[] = {{u"", u"The OAuth redirect is mandatory!"},
               {u"http://example.com:8080/cb", u"The OAuth redirect URI must start with \"http://localhost:\"!"},
               {u"https://localhost:8080/cb", u"The OAuth redirect URI must start with \"http://localhost:\"!"},
               {u"http://localhost:8080/cb/", u"The OAuth redirect may not end with \"/\"!"}};
  for (auto& C : Cases) {
    // The setter takes an unusable address without complaint. The rules are applied when a token
    // is requested, and the exception comes before the browser is opened.
    FOAuth->SetRedirectURI(C.Uri);
    try {
      FClient->GetOAuthAccessToken();
      ADD_FAILURE() << StringToUtf8(C.Uri);
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  EXPECT_FALSE(Opened);
  // TestRedirectURL reports through its result and Msg where the grant throws, and it has texts of
  // its own: an empty address gives "No URL Specified!" here but "The OAuth redirect is
  // mandatory!" above.
  String Msg;
  EXPECT_FALSE(TKvOAuth::TestRedirectURL(u"http://localhost:8080/cb/", Msg));
  EXPECT_EQ(Msg, u"The OAuth redirect may not end with \"/\"!");
  EXPECT_FALSE(TKvOAuth::TestRedirectURL(u"", Msg));
  EXPECT_EQ(Msg, u"No URL Specified!");
  EXPECT_FALSE(TKvOAuth::TestRedirectURL(u"http://10.1.1.1:8080/cb", Msg));
  EXPECT_EQ(Msg, u"The OAuth redirect URI must start with \"http://localhost:\"! or \"http://127.0.0.1:\"!");
  const String Ok = u"http://127.0.0.1:" + IntToStr(FreePort()) + u"/cb";
  EXPECT_TRUE(TKvOAuth::TestRedirectURL(Ok, Msg));
  EXPECT_EQ(Msg, u"\"" + Ok + u"\" can be used as an OAuth Redirect URI.");
}

// No fixture: the fork must come before this process has threads, or the
// child may not start any (the race detector refuses it).
TEST(OAuthGrantsChild, ALowPortAsNobodyIsRefusedWithTheHint) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const pid_t Pid = fork();
  if (Pid == 0) {
    // A child that hangs is killed by the alarm. That closes its end of the pipe, ends the
    // parent's read loop and makes the WIFEXITED check fail.
    alarm(20);
    close(Pipe[0]);
    // The group has to change first, because a process that has given up root may no longer change
    // its group. Exit code 3 means that the switch failed, 4 that the result could not be written.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    String Msg;
    const bool Ok = TKvOAuth::TestRedirectURL(u"http://localhost:81/cb", Msg);
    // The report is one string: "1" or "0" for the result, the message, a "|", then either
    // "registered" or the exception's class and text. The parent splits it at the first "|".
    std::string M = (Ok ? "1" : "0") + StringToUtf8(Msg);
    try {
      TKvOAuth::RegisterLocalhost();
      M += "|registered";
    } catch (const Exception& E) {
      M += "|" + StringToUtf8(E.ClassName() + u": " + E.Message());
    }
    if (write(Pipe[1], M.data(), M.size()) < 0) _exit(4);
    // _exit leaves without running the exit handlers and static destructors the child inherited
    // from the test process.
    _exit(0);
  }
  // The parent must give up its own copy of the write end, or read would never see the end of the
  // data. Reading to the end before waitpid also keeps a child with a full pipe from blocking for
  // good.
  close(Pipe[1]);
  std::string Out;
  char B[4096];
  ssize_t N;
  while ((N = read(Pipe[0], B, sizeof B)) > 0) Out.append(B, size_t(N));
  close(Pipe[0]);
  int St = 0;
  waitpid(Pid, &St, 0);
  ASSERT_TRUE(WIFEXITED(St)) << St;
  ASSERT_EQ(WEXITSTATUS(St), 0);
  ASSERT_FALSE(Out.empty());
  EXPECT_EQ(Out[0], '0');
  const std::string Hint = Out.substr(0, Out.find('|'));
  EXPECT_TRUE(Hint.ends_with("\r\nTry a different port!")) << Out;
  EXPECT_EQ(Out.substr(Out.find('|') + 1),
            "Exception: 127.0.0.1 can only be added to the \"IP Listen List\" from a process which has elevated access!");
}

// As root: the loopback address joins the listen list once.
TEST(OAuthGrantsChild, RegisterLocalhostAddsTheLoopbackAddressOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  char T[] = "/tmp/kvreglocalXXXXXX";
  ASSERT_NE(mkdtemp(T), nullptr);
  const std::string Dir = T;
  // Points the HTTP configuration at a fresh folder, so the list starts empty and the machine's
  // own settings stay as they are. Copying char by char into UTF-16 is right only because the path
  // is plain ASCII.
  ASSERT_EQ(HttpKvSetConfigurationFolder(std::u16string(Dir.begin(), Dir.end()).c_str()), 0u);
  TKvOAuth::RegisterLocalhost();
  TKvOAuth::RegisterLocalhost();
  TKvHTTPServerConfiguration* C = New<TKvHTTPServerConfiguration>(nullptr);
  TStringList* L = New<TStringList>();
  C->IPListenList()->FillIPList(L);
  EXPECT_EQ(L->Count(), 1);
  // EXPECT_EQ does not stop the test, so the count is checked again before the first entry is read
  // from what may be an empty list.
  EXPECT_EQ(L->Count() ? L->Strings(0) : String(), u"127.0.0.1");
  L->Free();
  C->Free();
  HttpKvSetConfigurationFolder(nullptr);
  std::filesystem::remove_all(Dir);
}

TEST_F(OAuthGrants, NoAnswerWithinThirtySecondsTimesOutAndTheListenerIsGone) {
  FOAuth->SetGrantType(oagtImplicit);
  // This browser never answers, so the grant has to run into its own time limit and the test takes
  // about half a minute.
  KvSetOpenWebSiteHook([](const String&) {});
  const auto T0 = std::chrono::steady_clock::now();
  try {
    FClient->GetOAuthAccessToken();
    ADD_FAILURE();
  } catch (const EKvHTTPAuthenticationFailure& E) {
    EXPECT_EQ(E.Message(), u"Failed to get an access token withing the specified timeout!");
  }
  // Allows 100 ms below thirty seconds. A steady clock is used so that setting the system time
  // cannot change the result.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(29900));
  EXPECT_EQ(CurlStatus(StringToUtf8(FOAuth->RedirectURI()) + "?x=1"), "000");
}

namespace {

// An authorization server written from RFC 6749 and RFC 7636, on a free port
// of 127.0.0.1: codes and tokens hold characters that must be encoded, the
// redirect answer writes blanks as "+" or, with "pct", as "%20", and the
// token endpoint checks the verifier's alphabet, length and S256 challenge.
const char* const ProviderScript = R"PY(
import base64, hashlib, json, os, re, secrets, sys, threading
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from urllib.parse import urlsplit, parse_qs, urlencode, quote, quote_plus

variant, client_id, redirect_uri, scope = sys.argv[1:5]
quote_via = quote if variant == 'pct' else quote_plus
lock = threading.Lock()
codes, issued = {}, set()
VERIFIER = re.compile(r'[A-Za-z0-9\-._~]{43,128}\Z')
CHALLENGE = re.compile(r'[A-Za-z0-9\-_]{43}\Z')

def one(q, name):
    v = q.get(name)
    if v is None or len(v) != 1:
        raise ValueError('bad ' + name)
    return v[0]

class H(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def reply(self, status, body, ctype='application/json', headers=()):
        b = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(b)))
        self.end_headers()
        self.wfile.write(b)
    def fail(self, why):
        self.reply(400, json.dumps({'error': 'invalid_request', 'error_description': why}))
    def do_GET(self):
        u = urlsplit(self.path)
        try:
            q = parse_qs(u.query, keep_blank_values=True, strict_parsing=True)
            if u.path == '/issued':
                with lock:
                    return self.reply(200 if one(q, 'token') in issued else 404, '{}')
            if u.path != '/authorize':
                return self.reply(404, '{}')
            if one(q, 'client_id') != client_id or one(q, 'redirect_uri') != redirect_uri or one(q, 'scope') != scope:
                raise ValueError('client, redirect or scope')
            state, kind = one(q, 'state'), one(q, 'response_type')
            if kind == 'code':
                if one(q, 'code_challenge_method') != 'S256' or not CHALLENGE.match(one(q, 'code_challenge')):
                    raise ValueError('challenge')
                code = 'c+/ =%' + secrets.token_urlsafe(9) + ' \u00e9'
                with lock:
                    codes[code] = one(q, 'code_challenge')
                loc = redirect_uri + '?' + urlencode({'code': code, 'state': state}, quote_via=quote_via)
            elif kind == 'token':
                tok = 't+/ =%' + secrets.token_urlsafe(9)
                with lock:
                    issued.add(tok)
                loc = redirect_uri + '#' + urlencode({'access_token': tok, 'token_type': 'bearer',
                                                      'expires_in': '600', 'scope': scope, 'state': state},
                                                     quote_via=quote_via)
            else:
                raise ValueError('response_type')
        except ValueError as e:
            return self.fail(str(e))
        self.reply(302, '', 'text/html', [('Location', loc)])
    def do_POST(self):
        try:
            if self.path != '/token' or self.headers.get('Content-Type') != 'application/x-www-form-urlencoded':
                raise ValueError('path or type')
            body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode('ascii')
            q = parse_qs(body, keep_blank_values=True, strict_parsing=True)
            if one(q, 'grant_type') != 'authorization_code' or one(q, 'client_id') != client_id \
                    or one(q, 'redirect_uri') != redirect_uri:
                raise ValueError('grant, client or redirect')
            verifier = one(q, 'code_verifier')
            if not VERIFIER.match(verifier):
                raise ValueError('verifier alphabet')
            with lock:
                challenge = codes.pop(one(q, 'code'), None)
            s256 = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b'=').decode()
            if challenge is None or s256 != challenge:
                raise ValueError('code or verifier')
        except (ValueError, UnicodeDecodeError) as e:
            return self.fail(str(e))
        tok = 'a+/ =' + secrets.token_urlsafe(12)
        with lock:
            issued.add(tok)
        self.reply(200, json.dumps({'access_token': tok, 'token_type': 'Bearer', 'expires_in': 600}))

srv = ThreadingHTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], os.getpid(), flush=True)
srv.serve_forever()
)PY";

// Returns all that the command wrote to standard output. Errors and the exit status are dropped,
// so a failed command shows only as empty or short output.
std::string Shell(const std::string& ACmd) {
  FILE* P = popen((ACmd + " 2>/dev/null").c_str(), "r");
  std::string R;
  char B[4096];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  pclose(P);
  return R;
}

// The local addresses of the sockets listening on APort, as ss shows them.
std::vector<std::string> ListeningOn(uint16_t APort) {
  std::vector<std::string> R;
  std::istringstream In(Shell("ss -ltnH 'sport = :" + std::to_string(APort) + "'"));
  std::string State, RecvQ, SendQ, Local, Rest;
  while (In >> State >> RecvQ >> SendQ >> Local && std::getline(In, Rest)) R.push_back(Local);
  std::sort(R.begin(), R.end());
  return R;
}

}  // namespace

// Each round starts a provider, runs 50 code and 50 implicit grants through one client and asks
// the provider whether it issued each token. The codes and tokens hold characters such as "+",
// "/", "=", "%" and blanks, so an encoding slip on the way makes the provider refuse or not know
// them. During the first grant the test also looks at which addresses the listener is bound to.
TEST(OAuthProvider, FiftyCodeAndFiftyImplicitGrantsInARowAndTheListenerOnLoopbackOnly) {
  char Dir[] = "/tmp/kv-oauth-provXXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const std::string Script = std::string(Dir) + "/provider.py";
  std::ofstream(Script) << ProviderScript;
  const struct {
    const char* Variant;
    // A numeric host must bind that address alone, while "localhost" must bind the IPv4 and the
    // IPv6 loopback address.
    const char* Host;
    std::vector<std::string> Bound;  // with the port after each
  } Cases[] = {{"plus", "127.0.0.1", {"127.0.0.1:"}}, {"pct", "localhost", {"127.0.0.1:", "[::1]:"}}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Variant);
    const uint16_t RedirectPort = FreePort();
    const std::string Redirect = std::string("http://") + C.Host + ":" + std::to_string(RedirectPort) + "/cb/done";
    // exec puts Python in the place of the shell, so no shell is left between this process and the
    // provider. The client name, redirect and scope are quoted because two of them hold a blank.
    FILE* Provider = popen(("exec /usr/bin/python3 " + Script + " " + C.Variant + " 'app 1' '" + Redirect +
                            "' 'read write' 2>/dev/null")
                               .c_str(),
                           "r");
    ASSERT_NE(Provider, nullptr);
    unsigned Port = 0;
    int Pid = 0;
    // The provider ends with this round, however the round ends.
    struct TEnd {
      FILE* F;
      // A reference, because the provider's process number is read only after End has been built.
      int& Pid;
      // Runs on an early return from a failed ASSERT too. The signal has to come before pclose,
      // which waits for a provider that would otherwise serve forever. Pid is still 0 if reading
      // it failed, and kill with 0 would signal the whole process group of the test.
      ~TEnd() {
        if (Pid > 0) kill(Pid, SIGTERM);
        pclose(F);
      }
    } End{Provider, Pid};
    // Blocks until the provider has printed its port and process number. It does so after opening
    // its socket, so requests can follow at once.
    ASSERT_EQ(fscanf(Provider, "%u %d", &Port, &Pid), 2);
    const std::string Base = "http://127.0.0.1:" + std::to_string(Port);
    TIntf<IKvHTTPClient> Intf(New<TKvHTTPClient>(true));
    auto* Client = dynamic_cast<TKvHTTPClientBase*>(Intf->GetAsComponent());
    TKvOAuth* O = Client->OAuth();
    O->SetAppID(u"app 1");
    O->SetScope(u"read write");
    O->SetAuthEndpoint(Utf8ToString(Base + "/authorize"));
    O->SetTokenEndpoint(Utf8ToString(Base + "/token"));
    O->SetRedirectURI(Utf8ToString(Redirect));
    std::vector<std::string> Bound, Listener;
    std::string FromAnotherAddress;
    // The browser: follows the provider's redirect to the listener, where the
    // page would turn an implicit answer's fragment into a query.
    KvSetOpenWebSiteHook([&](const String& AURL) {
      if (Bound.empty()) {
        Bound = ListeningOn(RedirectPort);
        FromAnotherAddress =
            CurlStatus("http://127.0.0.2:" + std::to_string(RedirectPort) + "/cb/done?test");
      }
      // Prints only the headers and does not follow the redirect, because the Location has to be
      // changed before it is requested.
      const std::string Head =
          Shell("curl -s -o /dev/null -D - --globoff --noproxy '*' -m 10 '" + StringToUtf8(AURL) + "'");
      std::smatch M;
      if (!std::regex_search(Head, M, std::regex("\r\nLocation: ([^\r]*)\r\n"))) {
        Listener.push_back("no redirect: " + Head);
        return;
      }
      std::string To = M[1].str();
      // A fragment is not sent to a server, so the "#" of an implicit answer becomes "?" to let
      // the listener see the token. A code answer has no "#" and goes out unchanged.
      if (const size_t Hash = To.find('#'); Hash != std::string::npos) To[Hash] = '?';
      // This hook waits for the listener's answer before it returns, unlike the one in PlayUser,
      // so the listener has to serve requests while the hook is still running.
      Listener.push_back(CurlStatus(To));
    });
    for (TKvOAuthGrantType Grant : {oagtAuthorize, oagtImplicit}) {
      O->SetGrantType(Grant);
      const char* Name = Grant == oagtAuthorize ? "code grant" : "implicit grant";
      for (int I = 0; I < 50; ++I) {
        // Without this, every grant after the first would return the stored token and never open
        // the browser.
        O->SetAccessToken(u"", 0);
        String Token;
        try {
          Token = Client->GetOAuthAccessToken();
        } catch (const Exception& E) {
          ADD_FAILURE() << Name << " #" << I << ": " << StringToUtf8(E.Message());
          // Leaves only the loop over the fifty. The other kind of grant still runs, and the count
          // of 100 answers below fails as well.
          break;
        }
        // Tokens hold "+", "%" and blanks, so the token is encoded for the query. One altered on
        // its way through the client is unknown to the provider and gives 404.
        if (CurlStatus(Base + "/issued?token=" + StringToUtf8(KvURLEncode(Token))) != "200") {
          ADD_FAILURE() << Name << " #" << I << " got a token the provider did not issue: " << StringToUtf8(Token);
          break;
        }
      }
    }
    // The hook refers to locals of this round by reference and must be gone before they are.
    KvSetOpenWebSiteHook(nullptr);
    EXPECT_EQ(Listener, std::vector<std::string>(100, "200"));
    std::vector<std::string> Expected;
    for (const std::string& B : C.Bound) Expected.push_back(B + std::to_string(RedirectPort));
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Bound, Expected);
    EXPECT_EQ(FromAnotherAddress, "000");
  }
  // A server without a listen list of its own still listens everywhere.
  const uint16_t Port = FreePort();
  TKvHTTPServer* Plain = New<TKvHTTPServer>(nullptr);
  Plain->Bindings()->Clear();
  Plain->Bindings()->Add(u"http://localhost:" + IntToStr(Port) + u"/");
  Plain->SetActive(true);
  // The binding names "localhost", yet the socket is bound to every address. Being held to
  // loopback is thus particular to the OAuth listener and not the server's usual behaviour.
  EXPECT_EQ(ListeningOn(Port), std::vector<std::string>{"*:" + std::to_string(Port)});
  Plain->Free();
  std::filesystem::remove_all(Dir);
}
