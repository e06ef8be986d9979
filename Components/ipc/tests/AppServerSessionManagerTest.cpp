// The session manager as clients see it: logons over every protocol with
// curl and Python's requests, the dispatcher's session lookup, the web
// methods and their errors, administration, the lock, the server's own
// module, and no secret in any log line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "KvTestCerts.h"
#include "KvTestNet.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_SessionManager.h"
#include "uKvHTTPServer_Private.h"
#include "uKvMD5.h"
#include "uKvThreads.h"

namespace {

using namespace Korvane;
using namespace KvAppServerTest;

// One parsed HTTP answer. Status stays 0 when curl delivered nothing, so a status comparison in a
// test fails with the body shown instead of the parser crashing. Head keeps the status line and
// the headers with their CRLFs, which the header searches below depend on.
struct TAnswer {
  int Status = 0;
  std::string Reason;
  std::string Head, Body;
  // The last header of that name, "<none>" without one.
  std::string Header(const std::string& AName) const {
    std::string R = "<none>";
    std::string LName = AName + ":";
    for (char& C : LName) C = char(tolower(C));
    size_t P = 0;
    while ((P = Head.find("\r\n", P)) != std::string::npos) {
      P += 2;
      std::string L = Head.substr(P, Head.find("\r\n", P) - P);
      std::string LL = L;
      for (char& C : LL) C = char(tolower(C));
      if (LL.starts_with(LName)) R = L.substr(LName.size() + (L.size() > LName.size() && L[LName.size()] == ' '));
    }
    return R;
  }
  // Returns the value of each Set-Cookie header in the order sent, so that a test can check how
  // many there were as well as their text. The match is case-sensitive; the 14 skipped characters
  // are the CRLF (2) plus "Set-Cookie: " (12).
  std::vector<std::string> Cookies() const {
    std::vector<std::string> R;
    size_t P = 0;
    while ((P = Head.find("\r\nSet-Cookie: ", P)) != std::string::npos) {
      P += 14;
      R.push_back(Head.substr(P, Head.find("\r\n", P) - P));
    }
    return R;
  }
};

// AArgs becomes part of a shell command line, so callers must quote URLs themselves: an unquoted &
// in a query would end the command. The -i option puts the headers into the output that is parsed
// here, --noproxy keeps loopback calls away from a configured proxy, and -m 30 ends a call that
// hangs. Errors are discarded, so a failed run shows up as Status 0 and an empty body.
TAnswer Curl(const std::string& AArgs) {
  std::string Out = RunCommand("curl -s -i --noproxy '*' -m 30 " + AArgs + " 2>/dev/null");
  // After a challenge (Digest) curl shows both answers: the last one counts.
  while (Out.starts_with("HTTP/")) {
    // A leading answer is cut off only when another status line follows directly after its blank
    // line; an ordinary body ends the loop. E + 4 is at most the size of Out, so the compare
    // cannot run out of range when the body is empty.
    const size_t E = Out.find("\r\n\r\n");
    if (E == std::string::npos || Out.compare(E + 4, 5, "HTTP/") != 0) break;
    Out = Out.substr(E + 4);
  }
  TAnswer A;
  const size_t E = Out.find("\r\n\r\n");
  // E + 2 keeps the CRLF of the last header, so that every header line in Head ends the same way.
  // Without a blank line the whole output is taken as Head and Body stays empty.
  A.Head = Out.substr(0, E == std::string::npos ? Out.size() : E + 2);
  if (E != std::string::npos) A.Body = Out.substr(E + 4);
  // For "HTTP/1.1 404 Not Found" the first space is at 8, atoi reads 404 from 9, the second space
  // is at 12 and the reason is the text from 13 to the CRLF. Sp2 must lie before the line end,
  // otherwise a status line without a reason would take its text from the first header.
  const size_t Sp = A.Head.find(' ');
  if (Sp != std::string::npos) {
    A.Status = atoi(A.Head.c_str() + Sp + 1);
    const size_t Sp2 = A.Head.find(' ', Sp + 1);
    const size_t Eol = A.Head.find("\r\n");
    if (Sp2 != std::string::npos && Sp2 < Eol) A.Reason = A.Head.substr(Sp2 + 1, Eol - Sp2 - 1);
  }
  return A;
}

// The one run of exactly 40 letters and digits in the text, else "".
std::string IdIn(const std::string& AText) {
  // The run must be bounded by other characters or the ends of the text, so 41 letters and digits
  // do not match. A temporary id is "!" plus 39 characters and does not match either: callers get
  // "" for it, which is how they tell it from the id of a listed session.
  static const std::regex R("(^|[^A-Za-z0-9])([A-Za-z0-9]{40})($|[^A-Za-z0-9])");
  std::smatch M;
  return std::regex_search(AText, M, R) ? M[2].str() : std::string();
}

// One account of the test server. The role is the text handed to the server at logon, and the
// administration test depends on its exact spelling.
struct TUser {
  const char16_t* Name;
  const char16_t* Password;
  const char16_t* Role;
};
// The password callback of the fixture and the log check both read this table, so a new account is
// covered by both at once. Passwords must not occur in ordinary log text, because the check
// searches for them as plain substrings of every line. The role "admin" is deliberately different
// from "Administrator", and the last account takes non-ASCII names through URL, XML and hash.
constexpr TUser CUsers[] = {
    {u"jdoe", u"s3cret-Pw", u"user"},
    {u"boss", u"b0ss-Pw", u"Administrator"},
    {u"adm", u"adm1n-Pw", u"admin"},
    {u"mallory", u"m4ll-Pw", u"user"},
    {u"j\u00f6s\u00e9", u"p\u00e4ssw\u00f6rd", u"user"},
};

// Gives each test its own server on a free port, its own session manager and its own log capture.
// SetUp only configures: tests with real HTTP calls go on to Start(), while in-process tests
// dispatch to the inactive server. Every id a test learns must reach Ids, since the log check in
// TearDown can find only what is listed there.
class AppServerSessionManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current session belongs to the thread, and the tests run one after another on the same
    // thread, so one left behind would be seen by the next test.
    KvAppServerClearThreadSession();
    Port = KvTestNet::FreePort();
    Server = New<TKvAppServer>(nullptr);
    Server->SetName(u"AppSrvSM" + IntToStr(Port));
    Server->Bindings()->Clear();
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
    Server->SetAuthenticationRealm(u"sm");
    // Stands in for the application's user store. Returning false means that the user is unknown;
    // returning true hands over the stored hash and the role, never the password itself.
    Server->SetOnGetStoredPassword([](TKvCustomHTTPServer* ASender, TKvHTTPAuthentication, const String& AUser,
                                      String& AHash, String& ARole, String&, TDateTime&) {
      for (const TUser& U : CUsers)
        if (AUser == U.Name) {
          // MD5 over user:realm:password is the HA1 value of HTTP Digest. The realm is read from
          // the server at call time, so the hash always fits the realm set above.
          AHash = MD5Hash(WideString(AUser + u":" + ASender->AuthenticationRealm() + u":" + U.Password));
          ARole = U.Role;
          return true;
        }
      return false;
    });
    Server->Settings().HandOverTimeOut = 10000;
    Server->Settings().BusyWaitTimeOut = 10000;
    Server->Settings().QueueLength = 1000;
    Owner = New<TComponent>(nullptr);
    // Owner owns the manager and the server merely refers to it, which is why TearDown frees two
    // objects and not three.
    Manager = New<TKvAppServerSessionManager>(Owner);
    Server->SetSessionManager(Manager);
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/AppServer";
  }
  // Kept apart from SetUp so that a test can still add bindings or switch on session cookies
  // before the server becomes active.
  void Start() { Server->SetActive(true); }
  void TearDown() override {
    // The server goes first because it still refers to the manager that Owner frees. The log check
    // stands last in TearDown, so lines written during shutdown are examined too.
    Server->Free();
    Owner->Free();
    KvSetThreadRequest(nullptr);
    KvAppServerClearThreadSession();
    KvAppServerReleaseRequestSessions();
    CheckNoSecretLogged();
  }
  // Every id a client was given, every password: none may stand in a log
  // line. Ids are looked up by each 39- and 40-character window of every
  // run of letters and digits (a temporary id is also issued without "!").
  void CheckNoSecretLogged() {
    // A temporary id goes in twice, with and without its "!". The runs examined below hold only
    // letters and digits, so it is the 39-character form that can match there.
    std::set<String> Issued;
    for (const std::string& Id : Ids) {
      Issued.insert(Utf8ToString(Id));
      if (Id.starts_with("!")) Issued.insert(Utf8ToString(Id.substr(1)));
    }
    auto IsAlnum = [](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    };
    // Held for the whole scan, because Events is walked by reference and another thread that logs
    // would change it.
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    for (const auto& E : Capture.Recorder->Events)
      for (const String& Line : {E.Message, E.Value}) {
        for (const TUser& U : CUsers) EXPECT_EQ(Line.find(U.Password), String::npos) << U8(Line);
        // i and j bound one run of letters and digits. A run of 42 gives four windows of 39 and
        // three of 40, so an id is found even when other letters stand directly against it.
        // Shorter runs are skipped, and j + 1 steps over the character that ended the run.
        for (size_t i = 0; i < Line.size();) {
          size_t j = i;
          while (j < Line.size() && IsAlnum(Line[j])) ++j;
          for (size_t w : {size_t(39), size_t(40)})
            for (size_t k = i; j - i >= w && k + w <= j; ++k)
              EXPECT_EQ(Issued.count(Line.substr(k, w)), 0u) << U8(Line);
          i = j + 1;
        }
      }
  }
  // Logs on by a JSON GET and returns the new session id, or "" when the answer holds none. Name
  // and password go into the URL as they are, so callers must pass non-ASCII text percent-encoded.
  std::string Logon(const std::string& AUser, const std::string& APassword, TAnswer* AAnswer = nullptr) {
    const TAnswer A = Curl("'" + Base + "/json/SessionManager/Authenticate?userName=" + AUser + "&passWord=" +
                           APassword + "'");
    if (AAnswer) *AAnswer = A;
    const std::string Id = IdIn(A.Body);
    if (!Id.empty()) Ids.push_back(Id);
    return Id;
  }
  // Remembers ids found in an answer's body and cookies.
  TAnswer Call(const std::string& AArgs) {
    TAnswer A = Curl(AArgs);
    for (const std::string& T : {A.Body, A.Head}) {
      // There is no boundary check here, unlike in IdIn: the 39-character form picks up a
      // temporary id behind its "!", in a body or in a cookie. A longer run yields its first 40
      // characters, so more may be collected than real ids.
      static const std::regex R("[A-Za-z0-9]{39,40}");
      for (auto It = std::sregex_iterator(T.begin(), T.end(), R); It != std::sregex_iterator(); ++It)
        Ids.push_back(It->str());
    }
    return A;
  }

  // Declared first, so it is constructed before and destroyed after the other members and records
  // from before SetUp creates the server until after TearDown has freed it.
  KvLogTest::TLogCapture Capture;
  uint16_t Port = 0;
  TKvAppServer* Server = nullptr;
  TComponent* Owner = nullptr;
  TKvAppServerSessionManager* Manager = nullptr;
  std::string Base;
  // Has no lock and is filled on the test's own thread. A test with several client threads
  // collects ids separately and adds them after joining.
  std::vector<std::string> Ids;
};

// Builds the SOAP 1.1 envelope of an Authenticate call. The values are inserted without XML
// escaping, so they must not contain < or &.
std::string SoapLogon(const std::string& AUser, const std::string& APassword) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Authenticate "
         "xmlns=\"http://tempuri.org/\"><userName>" +
         AUser + "</userName><passWord>" + APassword + "</passWord></Authenticate></soap:Body></soap:Envelope>";
}

// Quotes a text as one shell word. Inside single quotes only the quote itself needs care: it
// closes the word, adds an escaped quote and opens the word again, so it's becomes 'it'\''s'.
std::string Shell(const std::string& AText) {
  std::string R = "'";
  for (char C : AText) R += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return R + "'";
}

TEST_F(AppServerSessionManager, AuthenticateOverEveryProtocolWithCurlAndRequests) {
  Start();
  const std::string LQuery = "userName=jdoe&passWord=s3cret-Pw";
  const std::string LJSON = "{\"userName\":\"jdoe\",\"passWord\":\"s3cret-Pw\"}";
  // Each row performs the same logon in another protocol, so that a failure names the protocol
  // that broke.
  const struct {
    const char* What;
    std::string Args;
  } Cases[] = {
      {"JSON GET", "'" + Base + "/json/SessionManager/Authenticate?" + LQuery + "'"},
      {"JSON POST", "-X POST -H 'Content-Type: application/json' -d " + Shell(LJSON) + " '" + Base +
                        "/json/SessionManager/Authenticate'"},
      {"REST", "'" + Base + "/rest/SessionManager/Authenticate?" + LQuery + "'"},
      {"SOAP", "-X POST -H 'Content-Type: text/xml' -H 'SOAPAction: \"Authenticate\"' -d " +
                   Shell(SoapLogon("jdoe", "s3cret-Pw")) + " '" + Base + "/soap/SessionManager'"},
  };
  // Shared by the curl and the Python round: a second logon that got an existing session back
  // would fail at the insert.
  std::set<std::string> Seen;
  for (const auto& C : Cases) {
    const TAnswer A = Call(C.Args);
    EXPECT_EQ(A.Status, 200) << C.What << "\n" << A.Body;
    const std::string Id = IdIn(A.Body);
    EXPECT_EQ(Id.size(), 40u) << C.What << "\n" << A.Body;
    EXPECT_TRUE(Seen.insert(Id).second) << C.What;
    // The id is looked up directly in the manager, which shows that the answer named a listed
    // session and not just a text of the right shape.
    const TIntf<IKvAppServerSession> S = Manager->FindSessionById(Utf8ToString(Id));
    ASSERT_TRUE(S) << C.What;
    EXPECT_EQ(S->GetLogonName(), u"jdoe");
    EXPECT_EQ(S->GetRoleName(), u"user");
    EXPECT_FALSE(S->GetTempSession());
  }
  EXPECT_NE(Cases[3].Args.find("SOAPAction"), std::string::npos);
  // The same four with Python's requests.
  const std::string Py =
      "import requests, re, sys\n"
      "b = sys.argv[1]\n"
      "q = {'userName': 'jdoe', 'passWord': 's3cret-Pw'}\n"
      "env = sys.stdin.read()\n"
      "rs = [requests.get(b + '/json/SessionManager/Authenticate', params=q),\n"
      "      requests.post(b + '/json/SessionManager/Authenticate', json=q),\n"
      "      requests.get(b + '/rest/SessionManager/Authenticate', params=q),\n"
      "      requests.post(b + '/soap/SessionManager', data=env.encode(),\n"
      "                    headers={'Content-Type': 'text/xml', 'SOAPAction': '\"Authenticate\"'})]\n"
      "for r in rs:\n"
      "    m = re.findall(r'(?<![A-Za-z0-9])[A-Za-z0-9]{40}(?![A-Za-z0-9])', r.text)\n"
      "    print(r.status_code, m[0] if len(m) == 1 else '-')\n";
  // The base URL arrives as sys.argv[1] and the SOAP envelope on standard input, which keeps its
  // quotes out of the command line. Standard error is merged in, so a Python traceback appears in
  // the failure message.
  const std::string Out = RunCommand("/usr/bin/python3 -c " + Shell(Py) + " '" + Base + "' 2>&1", nullptr,
                                     SoapLogon("jdoe", "s3cret-Pw"));
  std::istringstream In(Out);
  int N = 0;
  // Reads one "status id" pair per line. The script prints "-" when an answer does not hold
  // exactly one id, which then fails the length check, and the count of 4 after the loop catches a
  // script that stopped early.
  for (std::string Status, Id; In >> Status >> Id; ++N) {
    Ids.push_back(Id);
    EXPECT_EQ(Status, "200") << Out;
    EXPECT_EQ(Id.size(), 40u) << Out;
    EXPECT_TRUE(Seen.insert(Id).second) << Out;
    EXPECT_TRUE(Manager->FindSessionById(Utf8ToString(Id))) << Id;
  }
  EXPECT_EQ(N, 4) << Out;
  // Four logons by curl and four by Python, each with a session of its own.
  EXPECT_EQ(Manager->Count(), 8);
}

// Runs the same logon over http and https on one server, so the scheme of the call is the only
// thing that can decide about the Secure attribute.
TEST_F(AppServerSessionManager, SessionCookieIsSecureOnHttps) {
  KvHttpApiTest::TTestCerts Certs;
  ASSERT_TRUE(Certs.Make());
  // The test initializes the HTTP Server API itself, because the certificate has to be registered
  // before the server is started. The matching HttpTerminate stands at the end.
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), 0u);
  const uint16_t LTls = KvTestNet::FreePort();
  ASSERT_EQ(HttpKvSetSslCertificateFiles(LTls, Utf8ToString(Certs.Cert()).c_str(), Utf8ToString(Certs.Key()).c_str()),
            0u);
  // The https binding must be added before Start(), since activation is what opens the bindings.
  Server->Bindings()->Add(u"https://localhost:" + IntToStr(LTls) + u"/AppServer/");
  Server->SetUseSessionCookies(true);
  Start();
  const struct {
    std::string Url;
    const char* Attributes;
  } Cases[] = {
      {Base, "; Path=/"},
      {"https://localhost:" + std::to_string(LTls) + "/AppServer", "; Secure; Path=/"},
  };
  for (const auto& C : Cases) {
    // Python's requests keeps the cookie; curl shows the header as sent.
    const TAnswer A = Call("--cacert " + Certs.CA() + " '" + C.Url +
                           "/json/SessionManager/Authenticate?userName=jdoe&passWord=s3cret-Pw'");
    const std::string Id = IdIn(A.Body);
    ASSERT_EQ(Id.size(), 40u) << A.Head << A.Body;
    ASSERT_EQ(A.Cookies().size(), 1u) << A.Head;
    // The whole header is compared, so an attribute that is missing, added or in another order
    // fails as well.
    EXPECT_EQ(A.Cookies()[0], "X-Session-Id=" + Id + C.Attributes);
    // The script checks that the id in the JSON body equals the cookie value, then prints how the
    // cookie jar understood the attributes. For http the expected line is "True False /".
    const std::string Py = "import requests, sys\n"
                           "r = requests.get(sys.argv[1] + '/json/SessionManager/Authenticate', verify=sys.argv[2],\n"
                           "                 params={'userName': 'jdoe', 'passWord': 's3cret-Pw'})\n"
                           "c = [x for x in r.cookies if x.name == 'X-Session-Id'][0]\n"
                           "print(r.json() == c.value, c.secure, c.path)\n";
    const std::string Out = RunCommand("/usr/bin/python3 -c " + Shell(Py) + " '" + C.Url + "' " + Certs.CA() + " 2>&1");
    EXPECT_EQ(Out, std::string("True ") + (C.Url.starts_with("https") ? "True" : "False") + " /\n");
  }
  // Python's ids were not read here: the sessions' own ids are the secrets.
  for (Integer I = 0; I < Manager->Count(); ++I) Ids.push_back(U8(Manager->GetSession(I)->GetSessionId()));
  // Undone in reverse order: the server stops before its port loses the certificate, and the API
  // is released last. TearDown then frees a server that is already inactive.
  Server->SetActive(false);
  HttpKvSetSslCertificateFiles(LTls, nullptr, nullptr);
  HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
}

TEST_F(AppServerSessionManager, RejectedLogonsMakeNoSession) {
  Start();
  // The order of the rows matters, because Sessions is the running total after the row. The Basic
  // logon for the same user creates the first session, so the SOAP failure after it still expects
  // 1. A null Message means that the body is not checked.
  const struct {
    const char* What;
    std::string Args;
    int Status;
    const char* Message;
    int Sessions;
  } Cases[] = {
      {"wrong password", "'" + Base + "/json/SessionManager/Authenticate?userName=jdoe&passWord=nope'", 404,
       "Invalid username and or password!", 0},
      {"unknown user", "'" + Base + "/json/SessionManager/Authenticate?userName=nobody&passWord=nope'", 404,
       "Invalid username and or password!", 0},
      // Logged on by Basic as jdoe, asking for mallory's session with a wrong password.
      {"Basic, other user", "-u jdoe:s3cret-Pw '" + Base + "/json/SessionManager/Authenticate?userName=mallory&passWord=x'",
       404, "Invalid username and or password!", 0},
      // The transport logon already proved jdoe: the password is not asked again.
      {"Basic, same user", "-u jdoe:s3cret-Pw '" + Base + "/json/SessionManager/Authenticate?userName=jdoe&passWord=x'",
       200, nullptr, 1},
      {"SOAP, wrong password", "-X POST -H 'Content-Type: text/xml' -H 'SOAPAction: Authenticate' -d " +
                                   Shell(SoapLogon("jdoe", "nope")) + " '" + Base + "/soap/SessionManager'",
       404, "Invalid username and or password!", 1},
  };
  for (const auto& C : Cases) {
    const TAnswer A = Call(C.Args);
    EXPECT_EQ(A.Status, C.Status) << C.What << "\n" << A.Head << A.Body;
    if (C.Message) {
      EXPECT_NE(A.Body.find(C.Message), std::string::npos) << C.What << "\n" << A.Body;
    }
    EXPECT_EQ(Manager->Count(), C.Sessions) << C.What;
  }
  // Repeated failures: the server's 429 passes unchanged, and no session.
  int L429 = 0;
  // The loop does not fix at which attempt the server starts to answer 429, only that each answer
  // is 404 or 429 and that at least two of the nine are 429.
  for (int I = 0; I < 9; ++I) {
    const TAnswer A = Call("'" + Base + "/json/SessionManager/Authenticate?userName=mallory&passWord=bad" +
                           std::to_string(I) + "'");
    if (A.Status == 429) {
      ++L429;
      EXPECT_NE(A.Body.find("Too many authentication failures!"), std::string::npos) << A.Body;
    } else {
      EXPECT_EQ(A.Status, 404);
    }
  }
  EXPECT_GE(L429, 2);
  // Once the failures have piled up, even the correct password is answered with 429, so the answer
  // does not reveal that a guess was right.
  EXPECT_EQ(Call("'" + Base + "/json/SessionManager/Authenticate?userName=mallory&passWord=m4ll-Pw'").Status, 429);
  EXPECT_EQ(Manager->Count(), 1);
}

// What the session-created callbacks saw (the callbacks are process-wide).
struct TCreated {
  // With a running server the callback comes on a worker thread while the test thread clears or
  // reads the list.
  std::mutex Lock;
  // Holds interface references, which keep a temporary session alive after its call has ended, so
  // that a test can still examine it.
  std::vector<TIntf<IKvAppServerSession>> Sessions;
};
// The switch for the process-wide callback: while it is null, new sessions are not recorded. It
// points to a local variable of the running test, so a test must set it back to null before that
// variable goes out of scope.
std::atomic<TCreated*> GCreated{nullptr};

// Registers the recording callback once per process, however many tests ask for it. A second
// registration would record each session twice and break the tests that expect exactly one.
void WatchCreatedSessions() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    AddOnSessionCreated([](const TIntf<IKvAppServerSession>& S) {
      if (TCreated* C = GCreated.load()) {
        std::lock_guard<std::mutex> G(C->Lock);
        C->Sessions.push_back(S);
      }
    });
  });
}

// Percent-encodes all but letters, digits, "-", "_" and ".", so "{" becomes %7B and "+" becomes
// %2B and is not read as a space in a query. Bytes are taken as unsigned: a negative char is not
// allowed in isalnum and would print as more than two hex digits. B holds the percent sign, two
// digits and the terminator.
std::string UrlEncoded(const std::string& AText) {
  std::string R;
  for (unsigned char C : AText) {
    if (isalnum(C) || C == '-' || C == '_' || C == '.') {
      R += char(C);
    } else {
      char B[4];
      snprintf(B, sizeof B, "%%%02X", C);
      R += B;
    }
  }
  return R;
}

// Returns the body whichever way the response carries it. For a stream the position is first set
// back to 0, since writing may have left it at the end.
std::string InProcessBody(TKvHTTPServerResponse* R) {
  std::string Body = BodyOf(R);
  if (R->ResponseType() == rtStream && R->ResponseStream()) {
    TStream* S = R->ResponseStream();
    S->SetPosition(0);
    Body.resize(size_t(S->Size()));
    if (!Body.empty()) S->ReadBuffer(Body.data(), Int64(Body.size()));
  }
  return Body;
}

// One in-process call on the calling thread, as a worker makes it.
std::pair<int, std::string> InProcessCall(TKvAppServer* AServer, const std::string& AUrl,
                                          const std::string& ASessionId = std::string(),
                                          TKvHTTPAuthentication AAuth = authNone) {
  // Nothing goes over the network here: the request is built in memory and dispatched on the
  // calling thread, so each client thread of the load test can call this at the same time with its
  // own request.
  TInProcessRequest Q(HttpVerbGET, AUrl);
  if (!ASessionId.empty()) Q.Header("X-Session-Id", ASessionId);
  Q.Req.AuthenticationType = AAuth;
  // Any type but authNone stands for a transport logon that has already succeeded, so a name is
  // given and no password is checked.
  if (AAuth != authNone) Q.Req.LogonName = u"jdoe";
  Q.Req.RemoteIp = u"127.0.0.1";
  KvSetThreadRequest(&Q.Req);
  const TResponsePtr R = Dispatch(AServer, Q);
  // Q lives on this stack frame, so the thread must let go of the request before the function
  // returns.
  KvSetThreadRequest(nullptr);
  return {R->StatusCode, InProcessBody(R.get())};
}

// The dispatcher's session step, in-process: each id source, ignored ids,
// temporary sessions of authenticated calls, and the lock's name.
TEST_F(AppServerSessionManager, DispatchFindsTheSessionByEachSource) {
  // The server is not started in this test, so the root path is set by hand for the dispatcher to
  // match the URLs.
  TKvAppServerTestAccess::SetRoot(Server, u"/AppServer/");
  WatchCreatedSessions();
  TCreated Created;
  GCreated = &Created;
  String LLockedBy;
  // Used as a probe: it runs while the manager holds its lock and notes who is named as the
  // holder. Returning an empty interface leaves the building of the session to the manager.
  Manager->SetOnCreateSession([&](TKvAppServerSessionManager* M, const String&, bool) {
    LLockedBy = M->LockedBy();
    return TIntf<IKvAppServerSession>();
  });
  const TIntf<IKvAppServerSession> Live = Manager->CreateSession(u"jdoe", u"user", false);
  // CreateSession also makes the new session current on this thread. Without the clearing, the
  // first case would start with a session that its request never named.
  KvAppServerClearThreadSession();
  const std::string Id = U8(Live->GetSessionId());
  Ids.push_back(Id);
  // GetCurrentSession shows the hash and not the id, so a live case is recognized by this value.
  const std::string Hash = U8(KvSessionHash(Live->GetSessionId()));
  const std::string Call = "http://127.0.0.1:8080/AppServer/json/SessionManager/GetCurrentSession";
  // One request and the session it should run in. Path is kept apart from Query because the checks
  // compare it with Call and with the name of the lock.
  struct TCase {
    const char* What;
    std::string Query;
    std::vector<std::pair<std::string, std::string>> Headers;
    TKvHTTPAuthentication Auth;
    std::string Path;
    const char* Found;  // "live", "temp" or "none"
  };
  // An id that differs from the live one in its first character, in either case.
  const std::string Unknown = std::string(1, (Id[0] | 0x20) == 'x' ? 'y' : 'x') + Id.substr(1);
  // The Session-Id rows fix its format: in "a:b:c:ID-x:y" the id is the fourth part up to the "-",
  // and a fourth colon must follow. With two or three colons the header is ignored, and so is an
  // id marked with "!". Calls with a transport logon but no usable id get a temporary session on
  // the JSON and SOAP paths, but none on doc and ajax.
  const TCase Cases[] = {
      {"query sessionHeader", "?sessionHeader=" + UrlEncoded("{\"sessionId\":\"" + Id + "\"}"), {}, authNone, Call, "live"},
      {"X-Session-Id", "", {{"X-Session-Id", Id}}, authNone, Call, "live"},
      {"X-Session-Id with !", "", {{"X-Session-Id", "!" + Id}}, authNone, Call, "none"},
      {"X-Session-Id unknown", "", {{"X-Session-Id", Unknown}}, authNone, Call, "none"},
      {"Session-Id a:b:c:ID-x:y", "", {{"Session-Id", "a:b:c:" + Id + "-x:y"}}, authNone, Call, "live"},
      {"Session-Id three colons", "", {{"Session-Id", "a:b:c:" + Id}}, authNone, Call, "none"},
      {"Session-Id two colons", "", {{"Session-Id", "a:" + Id + ":y"}}, authNone, Call, "none"},
      {"Session-Id with !", "", {{"Session-Id", "!a:b:c:" + Id + ":y"}}, authNone, Call, "none"},
      {"Digest opaque", "", {{"Authorization", "Digest username=\"jdoe\", nonce=\"n\", opaque=\"" + Id + "\""}},
       authDigest, Call, "live"},
      {"Basic without id", "", {}, authBasic, Call, "temp"},
      {"Digest without a known opaque", "", {{"Authorization", "Digest username=\"jdoe\", opaque=\"zz\""}}, authDigest,
       Call, "temp"},
      {"form token", "", {}, authOther, Call, "temp"},
      {"OpenID Connect", "", {}, authOAuth2, Call, "temp"},
      {"SOAP path, Basic", "", {}, authBasic, "http://127.0.0.1:8080/AppServer/soap/SessionManager", "temp"},
      {"doc, Basic", "", {}, authBasic, "http://127.0.0.1:8080/AppServer/doc/SessionManager", "none"},
      {"ajax, Basic", "", {}, authBasic, "http://127.0.0.1:8080/AppServer/ajax/SessionManager/GetCurrentSession", "none"},
  };
  for (const auto& C : Cases) {
    {
      std::lock_guard<std::mutex> G(Created.Lock);
      // Drops the sessions of the previous case, so the list afterwards shows what this request
      // alone created.
      Created.Sessions.clear();
    }
    LLockedBy.clear();
    TInProcessRequest Q(HttpVerbGET, C.Path + C.Query);
    // Authorization is one of the known headers of the HTTP Server API and sits in a fixed slot;
    // the session headers are custom ones and are passed by name.
    for (const auto& [N, V] : C.Headers)
      if (N == "Authorization")
        Q.Known[HttpHeaderAuthorization] = V;
      else
        Q.Header(N, V);
    Q.Req.AuthenticationType = C.Auth;
    if (C.Auth != authNone) {
      Q.Req.LogonName = u"jdoe";
      Q.Req.RoleName = u"user";
    }
    KvSetThreadRequest(&Q.Req);
    const TResponsePtr R = Dispatch(Server, Q);
    KvSetThreadRequest(nullptr);
    std::string Body = BodyOf(R.get());
    if (R->ResponseType() == rtStream) {
      TStream* S = R->ResponseStream();
      S->SetPosition(0);
      Body.resize(size_t(S->Size()));
      if (!Body.empty()) S->ReadBuffer(Body.data(), Int64(Body.size()));
    }
    // The JSON may write a slash as \/ and a hash can contain slashes. Removing the backslash
    // makes the text comparable with the plain hash.
    for (size_t P; (P = Body.find("\\/")) != std::string::npos;) Body.erase(P, 1);
    std::vector<TIntf<IKvAppServerSession>> LMade;
    {
      std::lock_guard<std::mutex> G(Created.Lock);
      // Copied under the lock, so the checks that follow can run without holding it.
      LMade = Created.Sessions;
    }
    const std::string F = C.Found;
    // The dispatcher must take the session off the thread again when the call ends, otherwise the
    // next request on that worker would inherit it.
    EXPECT_EQ(Session(), nullptr) << C.What;
    if (F == "live") {
      EXPECT_EQ(R->StatusCode, 200) << C.What << "\n" << Body;
      EXPECT_NE(Body.find(Hash), std::string::npos) << C.What << "\n" << Body;
      EXPECT_TRUE(LMade.empty()) << C.What;
    } else if (F == "temp") {
      ASSERT_EQ(LMade.size(), 1u) << C.What;
      const TIntf<IKvAppServerSession>& T = LMade[0];
      Ids.push_back(U8(T->GetSessionId()));
      EXPECT_TRUE(T->GetTempSession()) << C.What;
      EXPECT_EQ(T->GetLogonName(), u"jdoe") << C.What;
      // The transport id of the session is treated as a secret like the session id itself, so it
      // goes into Ids as well.
      const std::string H = T->GetHttpAuthSessionId().Bytes();
      Ids.push_back(H);
      EXPECT_EQ(H.size(), 40u) << C.What;
      // A lookup by a candidate re-enters the lock and names it last.
      if (C.Headers.empty()) {
        // rfind with position 0 tests for a prefix; the thread name after it is left open.
        EXPECT_EQ(U8(LLockedBy).rfind("Request: " + C.Path + " (Thread: ", 0), 0u) << C.What << ": " << U8(LLockedBy);
      }
      if (C.Path == Call) {
        EXPECT_EQ(R->StatusCode, 200) << C.What << "\n" << Body;
        EXPECT_NE(Body.find(U8(KvSessionHash(T->GetSessionId()))), std::string::npos) << C.What << "\n" << Body;
        EXPECT_NE(Body.find("\"temporary\":true"), std::string::npos) << C.What << "\n" << Body;
      }
    } else {
      // No id was accepted and none was created. On doc and ajax that is all the row checks, as
      // the answer there does not depend on a session.
      EXPECT_TRUE(LMade.empty()) << C.What;
      if (C.Path == Call) {
        EXPECT_EQ(R->StatusCode, 403) << C.What << "\n" << Body;
        EXPECT_NE(Body.find("There is no active session!"), std::string::npos) << C.What << "\n" << Body;
      }
    }
  }
  // Temporary sessions never enter the list.
  EXPECT_EQ(Manager->Count(), 1);
  GCreated = nullptr;
}

// The four lookups, one table, and CloseSessionByName by name and id and
// with the match-all marker.
// The manager answers for the worker's current session, and for none False.
TEST_F(AppServerSessionManager, IsListeningForAsksTheCurrentSession) {
  // The session is now current on this thread, and IsListeningFor below takes it from there: after
  // the clearing the same question is answered with false, although the session still exists.
  const TIntf<IKvAppServerSession> A = Manager->CreateSession(u"jdoe", u"user", false);
  Ids.push_back(U8(A->GetSessionId()));
  auto* S = dynamic_cast<TKvAppServerSession*>(A.get());
  ASSERT_NE(S, nullptr);
  S->Advise(u"Orders", u"Changed", true, TKvSerializeFormat::JSON, String());
  EXPECT_TRUE(Manager->IsListeningFor(u"Orders", u"Changed"));
  EXPECT_FALSE(Manager->IsListeningFor(u"Orders", u"Other"));
  KvAppServerClearThreadSession();
  EXPECT_FALSE(Manager->IsListeningFor(u"Orders", u"Changed"));
}

TEST_F(AppServerSessionManager, LookupsAndClosingByName) {
  // A and B are listed sessions. T is temporary: lookups by id do not find it, and only the
  // thread's current session leads to it.
  const TIntf<IKvAppServerSession> A = Manager->CreateSession(u"jdoe", u"user", false);
  const TIntf<IKvAppServerSession> B = Manager->CreateSession(u"boss", u"Administrator", false);
  const TIntf<IKvAppServerSession> T = Manager->CreateSession(u"jdoe", u"user", true);
  KvAppServerClearThreadSession();
  for (const auto* S : {&A, &B, &T}) Ids.push_back(U8((*S)->GetSessionId()));
  const String IA = A->GetSessionId(), IB = B->GetSessionId(), IT = T->GetSessionId();
  using TLookup = std::function<TIntf<IKvAppServerSession>()>;
  // The lookups are lambdas so that each runs inside the loop, and the expected value is a
  // pointer, so a row passes only for the very same session. The row with the lowered id expects A
  // when the id happens to contain no capital letter.
  const struct {
    const char* What;
    TLookup Lookup;
    IKvAppServerSession* Expected;
  } Cases[] = {
      {"by id", [&] { return Manager->FindSessionById(IA); }, A.get()},
      {"by id, empty", [&] { return Manager->FindSessionById(u""); }, nullptr},
      {"by id, temporary", [&] { return Manager->FindSessionById(IT); }, nullptr},
      {"by id, other case", [&] { return Manager->FindSessionById(LowerCase(IA)); }, LowerCase(IA) == IA ? A.get() : nullptr},
      {"by logon", [&] { return Manager->FindSessionByLogonName(u"boss"); }, B.get()},
      {"by logon, other case", [&] { return Manager->FindSessionByLogonName(u"BOSS"); }, nullptr},
      {"by logon, empty", [&] { return Manager->FindSessionByLogonName(u""); }, nullptr},
      {"FindSession, empty logon", [&] { return Manager->FindSession(u"", IB); }, B.get()},
      {"FindSession, its logon", [&] { return Manager->FindSession(u"boss", IB); }, B.get()},
      {"FindSession, other logon", [&] { return Manager->FindSession(u"jdoe", IB); }, nullptr},
      {"FindSession, temporary", [&] { return Manager->FindSession(u"", IT); }, nullptr},
      {"ActiveSession, none", [&] { return Manager->ActiveSession(); }, nullptr},
      {"ActiveSession",
       [&] {
         // The result is taken before the thread session is cleared, and the clearing keeps this
         // row from affecting the next one.
         KvAppServerSetThreadSession(B->Implementor());
         TIntf<IKvAppServerSession> R = Manager->ActiveSession();
         KvAppServerClearThreadSession();
         return R;
       },
       B.get()},
      {"ActiveSession, temporary",
       [&] {
         KvAppServerSetThreadSession(T->Implementor());
         TIntf<IKvAppServerSession> R = Manager->ActiveSession();
         KvAppServerClearThreadSession();
         return R;
       },
       T.get()},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Lookup().get(), C.Expected) << C.What;
  // By name and id: both must match.
  Manager->CloseSessionByName(u"boss", IA);
  // The id is A's but the logon is B's, so nothing was closed. The next call has both right and
  // removes A.
  EXPECT_EQ(Manager->Count(), 2);
  Manager->CloseSessionByName(u"jdoe", IA);
  EXPECT_EQ(Manager->Count(), 1);
  EXPECT_FALSE(A->GetActive());
  EXPECT_FALSE(Manager->FindSessionById(IA));
  // The trace shows the hash of the id, never the id.
  bool LTraced = false;
  // The line is compared as a whole, so the trace must consist of this prefix and the hash.
  for (const String& M : Capture.Recorder->Messages()) LTraced = LTraced || M == u"SessionId: " + KvSessionHash(IA);
  EXPECT_TRUE(LTraced);
  // A marker in one argument only is a name like any other.
  Manager->CloseSessionByName(SKvAllSessions, IB);
  EXPECT_EQ(Manager->Count(), 1);
  Manager->CloseSessionByName(SKvAllSessions, SKvAllSessions);
  EXPECT_EQ(Manager->Count(), 0);
  EXPECT_FALSE(B->GetActive());
  EXPECT_TRUE(T->GetActive());  // temporary sessions are not the manager's
}

// OnCreateSession may build the session; the callbacks hear of every one; a
// failure is logged at fatal level and raised again.
TEST_F(AppServerSessionManager, OnCreateSessionAndTheCreatedCallbacks) {
  // Adds nothing to its base. Its type alone shows who built a session: the dynamic_cast further
  // down must fail for the one the manager built itself.
  class TOwnSession : public TKvAppServerSession {
   public:
    using TKvAppServerSession::TKvAppServerSession;
  };
  WatchCreatedSessions();
  TCreated Created;
  GCreated = &Created;
  TOwnSession* LBuilt = nullptr;
  // Covers the three possible outcomes by user name: an exception, an empty interface that leaves
  // the work to the manager, and a session built here.
  Manager->SetOnCreateSession([&](TKvAppServerSessionManager* M, const String& AUser, bool ATemp) {
    if (AUser == u"broken") throw Exception(u"no sessions today");
    if (AUser != u"own") return TIntf<IKvAppServerSession>();
    LBuilt = New<TOwnSession>(M, AUser, ATemp);
    return TIntf<IKvAppServerSession>(static_cast<IKvAppServerSession*>(LBuilt));
  });
  const TIntf<IKvAppServerSession> O = Manager->CreateSession(u"own", u"", false);
  // LBuilt is a plain pointer and stays valid here because O, and the manager's list, hold
  // references to the session.
  EXPECT_EQ(O->Implementor(), LBuilt);
  EXPECT_EQ(O->GetRoleName(), u"");  // set also when empty
  EXPECT_EQ(Session(), LBuilt);
  const TIntf<IKvAppServerSession> P = Manager->CreateSession(u"plain", u"user", false);
  EXPECT_EQ(Session(), P->Implementor());
  EXPECT_EQ(dynamic_cast<TOwnSession*>(P->Implementor()), nullptr);
  KvAppServerClearThreadSession();
  for (const auto* S : {&O, &P}) Ids.push_back(U8((*S)->GetSessionId()));
  String LError;
  try {
    Manager->CreateSession(u"broken", u"user", false);
  } catch (const Exception& E) {
    LError = E.Message();
  }
  EXPECT_EQ(LError, u"no sessions today");
  bool LFatal = false;
  {
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    // The exception must reach the caller with its text unchanged and must also leave a fatal
    // entry that names the method.
    for (const auto& E : Capture.Recorder->Events)
      LFatal = LFatal || (E.Level == llFatal && E.Message.find(u"SessionManager.CreateSession") != String::npos);
  }
  EXPECT_TRUE(LFatal);
  {
    std::lock_guard<std::mutex> G(Created.Lock);
    // Two and not three: the failed creation reached neither the callbacks nor, as the count below
    // shows, the list.
    ASSERT_EQ(Created.Sessions.size(), 2u);
    EXPECT_EQ(Created.Sessions[0].get(), O.get());
    EXPECT_EQ(Created.Sessions[1].get(), P.get());
  }
  EXPECT_EQ(Manager->Count(), 2);
  GCreated = nullptr;
}

// Real transport logons by curl: each call without an id runs in a
// temporary session of its own, which never enters the list.
TEST_F(AppServerSessionManager, TransportLogonsRunInTemporarySessions) {
  Start();
  WatchCreatedSessions();
  TCreated Created;
  GCreated = &Created;
  // Digest takes two round trips, the challenge and the answered request, yet only one session may
  // be created, because the challenged request is not logged on.
  for (const char* Auth : {"--basic", "--digest"}) {
    {
      std::lock_guard<std::mutex> G(Created.Lock);
      Created.Sessions.clear();
    }
    const TAnswer A = Call(std::string(Auth) + " -u jdoe:s3cret-Pw '" + Base + "/json/*/GetVersion'");
    EXPECT_EQ(A.Status, 200) << Auth << "\n" << A.Head << A.Body;
    // Held until the end of the round. No HTTP call may be added below it in this loop, since the
    // callback on the worker would then wait for this lock.
    std::lock_guard<std::mutex> G(Created.Lock);
    ASSERT_EQ(Created.Sessions.size(), 1u) << Auth;
    const TIntf<IKvAppServerSession>& T = Created.Sessions[0];
    Ids.push_back(U8(T->GetSessionId()));
    Ids.push_back(T->GetHttpAuthSessionId().Bytes());
    EXPECT_TRUE(T->GetTempSession()) << Auth;
    EXPECT_EQ(T->GetLogonName(), u"jdoe") << Auth;
    EXPECT_EQ(T->GetHttpAuthSessionId().Bytes().size(), 40u) << Auth;
  }
  EXPECT_EQ(Manager->Count(), 0);
  GCreated = nullptr;
}

// A holder keeps the lock past the waiter's 5000 ms: the waiter's error names
// the holder; the holder itself re-enters; GetSesssion refuses other threads.
TEST_F(AppServerSessionManager, LockErrorNamesTheHolder) {
  const TIntf<IKvAppServerSession> S = Manager->CreateSession(u"jdoe", u"user", false);
  KvAppServerClearThreadSession();
  Ids.push_back(U8(S->GetSessionId()));
  std::mutex M;
  std::condition_variable CV;
  // The three flags are guarded by M and fix the sequence: Held when the manager's lock is taken,
  // Tried when the main thread has made both attempts, Done when the holder may release.
  bool Held = false, Done = false;
  Integer HolderCount = -1;
  bool HolderGot = false;
  bool Tried = false;
  std::thread Holder([&] {
    KvSetThreadName(u"holder");
    // Re-entry goes by thread, so the lock has to be taken, used and released on this same thread.
    Manager->Lock(u"Test.Hold", 5000);
    std::unique_lock<std::mutex> G(M);
    Held = true;
    CV.notify_all();
    CV.wait(G, [&] { return Tried; });
    // M is given up while the manager is called, so the two locks are not nested more than the
    // test needs and the main thread can go on polling.
    G.unlock();
    const Integer LCount = Manager->SessionCount();  // re-entry
    const bool LGot = Manager->GetSesssion(0).get() == S.get();
    G.lock();
    HolderCount = LCount;
    HolderGot = LGot;
    CV.wait(G, [&] { return Done; });
    G.unlock();
    Manager->Unlock();
  });
  {
    std::unique_lock<std::mutex> G(M);
    CV.wait(G, [&] { return Held; });
  }
  String LError, LGetError;
  try {
    // Waits until the lock times out and then throws. This makes the test take several seconds.
    Manager->SessionCount();
  } catch (const Exception& E) {
    LError = E.Message();
  }
  try {
    // Refused because the lock is held and this thread is not the holder.
    Manager->GetSesssion(0);
  } catch (const Exception& E) {
    LGetError = E.Message();
  }
  {
    // Set under M, so the holder cannot check the flag and go to sleep between the change and the
    // notification.
    std::lock_guard<std::mutex> G(M);
    Tried = true;
  }
  CV.notify_all();
  // The holder's re-entry, then its release.
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> G(M);
    // -1 means that the holder has not reported yet; a real count cannot be negative.
    if (HolderCount != -1) break;
  }
  {
    std::lock_guard<std::mutex> G(M);
    Done = true;
  }
  CV.notify_all();
  Holder.join();
  EXPECT_EQ(HolderCount, 1);
  EXPECT_TRUE(HolderGot);
  // The message is compared whole, including the U+051E character between its two sentences and
  // the thread name given through KvSetThreadName.
  EXPECT_EQ(LError, u"Failed to get a SessionManagerLock!\u051EThe session is already locked by: Test.Hold (Thread: holder)!");
  EXPECT_EQ(LGetError, u"You must lock the sessionmanager before you can get a session!");
  // Free again: both work, and the holder's text stays.
  EXPECT_EQ(Manager->SessionCount(), 1);
  EXPECT_EQ(Manager->GetSesssion(0).get(), S.get());
  // LockedBy keeps the last holder's text after the release. It names SessionCount, so the
  // GetSesssion call in between took no named lock.
  EXPECT_EQ(U8(Manager->LockedBy()).rfind("SessionManager.SessionCount (Thread: ", 0), 0u);
}

// The current-session web methods over JSON, and their errors.
TEST_F(AppServerSessionManager, WebMethodsAndTheirErrors) {
  Start();
  const std::string Id = Logon("jdoe", "s3cret-Pw");
  ASSERT_EQ(Id.size(), 40u);
  // The test holds the session itself, so effects of the HTTP calls can be read from the object
  // and not only from the answers.
  const TIntf<IKvAppServerSession> S = Manager->FindSessionById(Utf8ToString(Id));
  ASSERT_TRUE(S);
  const std::string Hash = U8(KvSessionHash(S->GetSessionId()));
  const std::string With = "-H 'X-Session-Id: " + Id + "' ";
  const std::string Sm = Base + "/json/SessionManager/";
  // The rows run in order against one session. GetCurrentSession still expects the logon name as
  // user name, so it must come before SetSessionUserName. The SessionExists rows after that still
  // find the session by its logon, which shows that they do not compare the changed user name. An
  // empty Contains matches every body.
  const struct {
    const char* What;
    std::string Args;
    int Status;
    std::string Contains;
  } Cases[] = {
      {"KeepSessionAlive, none", "'" + Sm + "KeepSessionAlive'", 404,
       "The specified session does not (or no longer) exist(s)!"},
      {"KeepSessionAlive", With + "'" + Sm + "KeepSessionAlive'", 200, ""},
      {"GetCurrentSession, none", "'" + Sm + "GetCurrentSession'", 403, "There is no active session!"},
      {"GetCurrentSession", With + "'" + Sm + "GetCurrentSession'", 200, "\"userName\":\"jdoe\""},
      {"SetSessionTimeOut, none", "'" + Sm + "SetSessionTimeOut?timeOut=10'", 403, "There is no active session!"},
      {"SetSessionUserName, none", "'" + Sm + "SetSessionUserName?userName=Al'", 403, "There is no active session!"},
      {"SetSessionUserName", With + "'" + Sm + "SetSessionUserName?userName=Al%C3%AFas'", 200, ""},
      {"Advise, none", "'" + Sm + "Advise?moduleName=M&eventName=E&queue=true&eventFormat=JSON&eventCallBack='", 403,
       "There is no active session!"},
      {"Unadvise, none", "'" + Sm + "Unadvise?moduleName=M&eventName=E'", 403, "There is no active session!"},
      {"NewSession, no logon", "'" + Sm + "NewSession'", 404, "Invalid username and or password!"},
      {"SessionExists", "'" + Sm + "SessionExists?userName=jdoe&sessionId=" + Id + "&clearEventQueue=false'", 200,
       "true"},
      {"SessionExists, clearEventQueue", "'" + Sm + "SessionExists?userName=jdoe&sessionId=" + Id +
                                             "&clearEventQueue=true'",
       200, "true"},
      {"SessionExists, ! id", "'" + Sm + "SessionExists?userName=jdoe&sessionId=!" + Id.substr(1) +
                                  "&clearEventQueue=false'",
       200, "false"},
      {"SessionExists, other user", "'" + Sm + "SessionExists?userName=boss&sessionId=" + Id +
                                        "&clearEventQueue=false'",
       200, "false"},
      {"GetEvent as a web method", With + "'" + Base + "/rest/SessionManager/GetEvent?timeOut=10'", 500,
       "Please use the JSON GetEvent entry!"},
  };
  for (const auto& C : Cases) {
    const TAnswer A = Call(C.Args);
    EXPECT_EQ(A.Status, C.Status) << C.What << "\n" << A.Body;
    EXPECT_NE(A.Body.find(C.Contains), std::string::npos) << C.What << "\n" << A.Body;
  }
  // The client sent the letter as the UTF-8 bytes C3 AF, which must arrive as the single character
  // U+00EF.
  EXPECT_EQ(S->GetUserName(), u"Al\u00efas");
  // Time-outs: below 1 gives 1; a client may not go past the manager's limit.
  const struct {
    const char* Value;
    Integer Expected;
  } TimeOuts[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"600", 600}, {"86400", 86400}, {"86401", 86400}, {"2147483647", 86400}};
  for (const auto& T : TimeOuts) {
    EXPECT_EQ(Call(With + "'" + Sm + "SetSessionTimeOut?timeOut=" + T.Value + "'").Status, 200) << T.Value;
    // The answer is 200 even when the value was changed, so only the session itself shows the
    // limit at work: 86401 becomes 86400, while -5 becomes 1.
    EXPECT_EQ(S->GetSessionTimeOut(), T.Expected) << T.Value;
  }
  // The application's own setter keeps the whole range.
  S->SetSessionTimeOut(2147483647);
  EXPECT_EQ(S->GetSessionTimeOut(), 2147483647);
  // Each answer of GetCurrentSession shows the hash, not the id.
  const TAnswer A = Call(With + "'" + Sm + "GetCurrentSession'");
  std::string Body = A.Body;
  for (size_t P; (P = Body.find("\\/")) != std::string::npos;) Body.erase(P, 1);
  EXPECT_NE(Body.find("\"sessionHash\":\"" + Hash + "\""), std::string::npos) << Body;
  EXPECT_NE(Body.find("\"temporary\":false"), std::string::npos) << Body;
  // The id was sent in the request header; the answer must not repeat it.
  EXPECT_EQ(Body.find(Id), std::string::npos);
  EXPECT_EQ(Manager->Count(), 1);
}

// NewSession for a Basic client; CloseSession and its deleted cookie.
TEST_F(AppServerSessionManager, NewSessionAndCloseSession) {
  // Must be set before Start(), because the cookies are part of what this test checks from the
  // first call on.
  Server->SetUseSessionCookies(true);
  Start();
  const std::string Sm = Base + "/json/SessionManager/";
  // A Basic call without an id runs in a temporary session, sent as a cookie too.
  const TAnswer T = Call("-u jdoe:s3cret-Pw '" + Sm + "GetCurrentSession'");
  EXPECT_EQ(T.Status, 200) << T.Body;
  EXPECT_NE(T.Body.find("\"temporary\":true"), std::string::npos) << T.Body;
  ASSERT_EQ(T.Cookies().size(), 1u) << T.Head;
  // The "!" and 39 letters and digits again make 40 characters. IdIn would not find such an id,
  // hence the pattern of its own.
  EXPECT_TRUE(std::regex_match(T.Cookies()[0], std::regex("X-Session-Id=![A-Za-z0-9]{39}; Path=/"))) << T.Cookies()[0];
  // curl keeps no cookies between runs, so this call again starts in a fresh temporary session,
  // from which NewSession makes a listed one.
  const TAnswer N = Call("-u jdoe:s3cret-Pw '" + Sm + "NewSession'");
  EXPECT_EQ(N.Status, 200) << N.Body;
  const std::string Id = IdIn(N.Body);
  ASSERT_EQ(Id.size(), 40u) << N.Body;
  const TIntf<IKvAppServerSession> S = Manager->FindSessionById(Utf8ToString(Id));
  ASSERT_TRUE(S);
  EXPECT_FALSE(S->GetTempSession());
  EXPECT_EQ(S->GetLogonName(), u"jdoe");
  EXPECT_EQ(S->GetRoleName(), u"user");
  // The temporary session's transport id went to the new session.
  EXPECT_EQ(S->GetHttpAuthSessionId().Bytes().size(), 40u);
  // Neither of the two temporary sessions is counted.
  EXPECT_EQ(Manager->Count(), 1);
  const TAnswer C = Call("-H 'X-Session-Id: " + Id + "' '" + Sm + "CloseSession'");
  EXPECT_EQ(C.Status, 200) << C.Body;
  ASSERT_EQ(C.Cookies().size(), 1u) << C.Head;
  // An expiry time in the past is how a server makes a client drop a cookie. Path must equal that
  // of the cookie when it was set, or the client would keep the old one.
  EXPECT_EQ(C.Cookies()[0], "X-Session-Id=deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
  // CloseSession takes the entry out of the list, unlike Logoff, which leaves closed entries in
  // it.
  EXPECT_EQ(Manager->Count(), 0);
  EXPECT_FALSE(S->GetActive());
  EXPECT_FALSE(Manager->FindSessionById(Utf8ToString(Id)));
  // Closed: the id no longer names a session.
  EXPECT_EQ(Call("-H 'X-Session-Id: " + Id + "' '" + Sm + "GetCurrentSession'").Status, 403);
  // Without a session nothing happens, and no cookie is sent.
  const TAnswer Z = Call("'" + Sm + "CloseSession'");
  EXPECT_EQ(Z.Status, 200);
  EXPECT_TRUE(Z.Cookies().empty()) << Z.Head;
}

// Logoff closes every session of the logon in place; a Basic client gets 401.
TEST_F(AppServerSessionManager, LogoffClosesEverySessionOfTheLogon) {
  Server->SetUseSessionCookies(true);
  Start();
  // Two sessions of one logon and one of another: logging off through the second must also end the
  // first and must leave the third alone.
  const std::string A1 = Logon("jdoe", "s3cret-Pw"), A2 = Logon("jdoe", "s3cret-Pw"), B = Logon("boss", "b0ss-Pw");
  ASSERT_EQ(Manager->Count(), 3);
  const std::string Sm = Base + "/json/SessionManager/";
  const TAnswer L = Call("-H 'X-Session-Id: " + A2 + "' '" + Sm + "Logoff'");
  EXPECT_EQ(L.Status, 200) << L.Body;
  ASSERT_EQ(L.Cookies().size(), 1u) << L.Head;
  EXPECT_EQ(L.Cookies()[0], "X-Session-Id=deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
  EXPECT_EQ(Manager->Count(), 3);  // closed in place
  EXPECT_FALSE(Manager->FindSessionById(Utf8ToString(A1)));
  EXPECT_FALSE(Manager->FindSessionById(Utf8ToString(A2)));
  EXPECT_TRUE(Manager->FindSessionById(Utf8ToString(B)));
  // A Basic client: its session goes, then 401 so that a browser forgets.
  const TAnswer N = Call("-u jdoe:s3cret-Pw '" + Sm + "NewSession'");
  const std::string C = IdIn(N.Body);
  ASSERT_EQ(C.size(), 40u) << N.Body;
  // The header names the listed session, so this call runs in it and not in a temporary one,
  // although it also carries a Basic logon.
  const TAnswer P = Call("-u jdoe:s3cret-Pw -H 'X-Session-Id: " + C + "' '" + Sm + "Logoff'");
  EXPECT_EQ(P.Status, 401) << P.Head << P.Body;
  EXPECT_FALSE(Manager->FindSessionById(Utf8ToString(C)));
  // The three entries from before plus the one just closed: Logoff leaves each of them in the
  // list.
  EXPECT_EQ(Manager->Count(), 4);
  // Without a session Logoff does nothing.
  EXPECT_EQ(Call("'" + Sm + "Logoff'").Status, 200);
}

// Administration: the role, hidden sessions, DropSession in place.
TEST_F(AppServerSessionManager, AdministratorsListAndDropSessions) {
  Start();
  const std::string Boss = Logon("boss", "b0ss-Pw"), Adm = Logon("adm", "adm1n-Pw"), J = Logon("jdoe", "s3cret-Pw"),
                    Hidden = Logon("j%C3%B6s%C3%A9", "p%C3%A4ssw%C3%B6rd");
  ASSERT_EQ(Hidden.size(), 40u);
  // The largest Integer as time-out hides a session from GetSessions. A client cannot reach that
  // value by SetSessionTimeOut, which is limited, so it is set here on the object.
  Manager->FindSessionById(Utf8ToString(Hidden))->SetSessionTimeOut(2147483647);
  const std::string Sm = Base + "/json/SessionManager/";
  auto HashOf = [](const std::string& AId) { return U8(KvSessionHash(Utf8ToString(AId))); };
  // Fetches the session list as the given session sees it, with \/ turned back into / so that
  // hashes can be searched for as plain text.
  auto Listing = [&](const std::string& AId) {
    TAnswer A = Call("-H 'X-Session-Id: " + AId + "' '" + Sm + "GetSessions'");
    for (size_t P; (P = A.Body.find("\\/")) != std::string::npos;) A.Body.erase(P, 1);
    return A;
  };
  const TAnswer L = Listing(Boss);
  EXPECT_EQ(L.Status, 200) << L.Body;
  for (const std::string& Id : {Boss, Adm, J}) {
    EXPECT_NE(L.Body.find(HashOf(Id)), std::string::npos) << L.Body;
    // An administrator gets hashes only. With the ids, the sessions could be taken over.
    EXPECT_EQ(L.Body.find(Id), std::string::npos) << L.Body;
  }
  EXPECT_EQ(L.Body.find(HashOf(Hidden)), std::string::npos) << L.Body;
  // Refused: the role "admin", no session.
  for (const std::string& Args : {"-H 'X-Session-Id: " + Adm + "' '" + Sm + "GetSessions'", "'" + Sm + "GetSessions'",
                                  "-H 'X-Session-Id: " + Adm + "' '" + Sm + "DropSession?sessionHash=" +
                                      UrlEncoded(HashOf(J)) + "'"}) {
    const TAnswer A = Call(Args);
    // The role must be exactly "Administrator": "admin" is refused just like a call without a
    // session, and before anything is dropped.
    EXPECT_EQ(A.Status, 403) << Args;
    EXPECT_EQ(A.Body, "Forbidden") << A.Head;
  }
  // An unknown hash and a temporary session's hash do nothing.
  const TIntf<IKvAppServerSession> Temp = Manager->CreateSession(u"jdoe", u"user", true);
  KvAppServerClearThreadSession();
  Ids.push_back(U8(Temp->GetSessionId()));
  // Neither hash belongs to a listed session, and the answer is still 200, so the status does not
  // tell whether something was dropped. The count and the temporary session's state show that
  // nothing was.
  for (const std::string& H : {std::string("AAAA"), HashOf(U8(Temp->GetSessionId()))})
    EXPECT_EQ(Call("-H 'X-Session-Id: " + Boss + "' '" + Sm + "DropSession?sessionHash=" + UrlEncoded(H) + "'").Status,
              200);
  EXPECT_EQ(Manager->Count(), 4);
  EXPECT_TRUE(Temp->GetActive());
  EXPECT_EQ(Call("-H 'X-Session-Id: " + Boss + "' '" + Sm + "DropSession?sessionHash=" + UrlEncoded(HashOf(J)) + "'")
                .Status,
            200);
  EXPECT_EQ(Manager->Count(), 4);  // in place
  EXPECT_FALSE(Manager->FindSessionById(Utf8ToString(J)));
  const TAnswer After = Listing(Boss);
  // The dropped session still has its entry in the list, but GetSessions leaves closed ones out.
  EXPECT_EQ(After.Body.find(HashOf(J)), std::string::npos) << After.Body;
  EXPECT_NE(After.Body.find(HashOf(Adm)), std::string::npos) << After.Body;
}

// The server's own module: anonymous list, the others need a logon.
TEST_F(AppServerSessionManager, TheServersOwnModule) {
  Start();
  const TAnswer M = Call("'" + Base + "/json/GetLoadedModules'");
  EXPECT_EQ(M.Status, 200) << M.Body;
  // Built from the registry in its own order, so linking another module into the test program does
  // not break the comparison. Two modules A and B give ["A","B"].
  std::string Expected = "[";
  TKvAppServerModules* R = RegisteredModules();
  for (Integer I = 0; I < R->Count(); ++I) Expected += (I ? ",\"" : "\"") + U8(R->GetModule(I)->ModuleName()) + "\"";
  Expected += "]";
  EXPECT_EQ(M.Body, Expected);
  // Guards the comparison above: with an empty registry both sides would be [] and would agree
  // without proving anything.
  EXPECT_NE(Expected.find("\"AppServer\""), std::string::npos);
  EXPECT_NE(Expected.find("\"SessionManager\""), std::string::npos);
  // The rows also cover the ways to address the server's own module: "*" as module name, no module
  // name at all, and its real name. The row with a session logs on while the table is being built,
  // so the server must already be running here.
  const struct {
    const char* What;
    std::string Args;
    int Status;
    std::string Contains;
  } Cases[] = {
      {"GetVersion, anonymous", "'" + Base + "/json/*/GetVersion'", 401, ""},
      {"GetVersion", "-u jdoe:s3cret-Pw '" + Base + "/json/*/GetVersion'", 200, "\"fileVersion\":"},
      {"GetModuleName, anonymous", "'" + Base + "/rest/GetModuleName'", 401, ""},
      {"GetModuleName by REST", "-u jdoe:s3cret-Pw '" + Base + "/rest/GetModuleName'", 200, "\"AppServer\""},
      {"GetTargetNameSpace", "-u jdoe:s3cret-Pw '" + Base + "/json/AppServer/GetTargetNameSpace'", 200,
       "\"http://tempuri.org/\""},
      {"with a session", "-H 'X-Session-Id: " + Logon("jdoe", "s3cret-Pw") + "' '" + Base + "/json/*/GetModuleName'", 200,
       "\"AppServer\""},
      {"GetRtti, anonymous", "'" + Base + "/json/*/GetRtti?AModuleName=SessionManager'", 401, ""},
      // The document's text as one JSON string.
      {"GetRtti by JSON", "-u jdoe:s3cret-Pw '" + Base + "/json/*/GetRtti?AModuleName=SessionManager'", 200,
       "\"<"},
      {"GetRtti by REST", "-u jdoe:s3cret-Pw '" + Base + "/rest/GetRtti?AModuleName=SessionManager'", 200,
       "SessionManager"},
  };
  for (const auto& C : Cases) {
    TAnswer A = Call(C.Args);
    for (size_t P; (P = A.Body.find("\\/")) != std::string::npos;) A.Body.erase(P, 1);
    EXPECT_EQ(A.Status, C.Status) << C.What << "\n" << A.Body;
    EXPECT_NE(A.Body.find(C.Contains), std::string::npos) << C.What << "\n" << A.Body;
  }
}

// Deactivation closes every session and empties the list.
TEST_F(AppServerSessionManager, StoppingTheServerClosesEverySession) {
  Start();
  const std::string A = Logon("jdoe", "s3cret-Pw"), B = Logon("boss", "b0ss-Pw");
  // This reference keeps the session object alive after the list is emptied, so its state can
  // still be asked for.
  const TIntf<IKvAppServerSession> S = Manager->FindSessionById(Utf8ToString(A));
  ASSERT_TRUE(S);
  ASSERT_EQ(Manager->Count(), 2);
  Server->SetActive(false);
  EXPECT_EQ(Manager->Count(), 0);
  EXPECT_FALSE(S->GetActive());
}

// Every logon and call, with the request and response loggers in detailed
// mode and in the plain "REQ:"/"RES:" mode: the fixture's check then finds
// no password and no id in any line.
TEST_F(AppServerSessionManager, NoSecretInAnyLogMode) {
  Server->SetUseSessionCookies(true);
  Start();
  // Each mode is one pair of levels for the request and the response logger; lowering either of
  // them is enough to get the plain form.
  const struct {
    TKvLogLevel Request, Response;
    const char* Marker;  // a line each mode writes
  } Modes[] = {{llAll, llAll, "Response"}, {llTrace, llAll, "RES: "}, {llAll, llTrace, "RES: "}};
  const std::string Sm = Base + "/json/SessionManager/";
  for (const auto& M : Modes) {
    Server->RequestLogger()->SetLevel(M.Request);
    Server->ResponseLogger()->SetLevel(M.Response);
    const std::string A = Logon("jdoe", "s3cret-Pw");
    const std::string P = IdIn(Call("-X POST -H 'Content-Type: application/json' -d " +
                                    Shell("{\"userName\":\"boss\",\"passWord\":\"b0ss-Pw\"}") + " '" + Sm +
                                    "Authenticate'")
                                   .Body);
    const std::string X = IdIn(Call("-X POST -H 'Content-Type: text/xml' -H 'SOAPAction: Authenticate' -d " +
                                    Shell(SoapLogon("j\xc3\xb6s\xc3\xa9", "p\xc3\xa4ssw\xc3\xb6rd")) + " '" + Base +
                                    "/soap/SessionManager'")
                                   .Body);
    // A failed logon gives an empty id, so three ids of 40 characters prove that all three logons
    // worked and that there is something to look for in the log.
    ASSERT_EQ(A.size() + P.size() + X.size(), 120u);
    // The answers from here on are not checked: the calls exist for the log lines they cause, with
    // secrets in a form body, a query, a JSON body and several headers.
    Call("-X POST -H 'Content-Type: application/x-www-form-urlencoded' -d 'userName=jdoe&passWord=s3cret-Pw' '" + Sm +
         "Authenticate'");
    // The wrong password begins with the right one, so the substring search would find it too if a
    // rejected logon were logged with its password.
    Call("'" + Sm + "Authenticate?userName=jdoe&passWord=s3cret-Pw-wrong'");
    Call("-u jdoe:s3cret-Pw '" + Sm + "NewSession'");
    Call("'" + Sm + "GetCurrentSession?sessionHeader=" + UrlEncoded("{\"sessionId\":\"" + A + "\"}") + "'");
    Call("-H 'X-Session-Id: " + P + "' '" + Sm + "GetSessions'");
    Call("-H 'Session-Id: a:b:c:" + X + "-x:y' '" + Sm + "KeepSessionAlive'");
    Call("'" + Sm + "SessionExists?userName=jdoe&sessionId=" + A + "&clearEventQueue=true'");
    Call("-X POST -H 'Content-Type: application/json' -d " +
         Shell("{\"userName\":\"jdoe\",\"sessionId\":\"" + A + "\",\"clearEventQueue\":false}") + " '" + Sm +
         "SessionExists'");
    Call("-H 'X-Session-Id: " + A + "' '" + Sm + "CloseSession'");
    Call("-H 'X-Session-Id: " + P + "' '" + Sm + "Logoff'");
    // Adds the ids of all sessions still in the list, whether or not an answer has shown them.
    for (Integer I = 0; I < Manager->Count(); ++I) Ids.push_back(U8(Manager->GetSession(I)->GetSessionId()));
    bool LSeen = false;
    // Makes sure that the response logger wrote something in this form. With a silent logger the
    // search for secrets would pass without having looked at anything.
    for (const String& L : Capture.Recorder->Messages()) LSeen = LSeen || L.starts_with(Utf8ToString(M.Marker));
    EXPECT_TRUE(LSeen) << M.Marker;
  }
}

// 32 clients log on, call, and log off for 30 s while sessions time out on
// the test clock (meant for the ThreadSanitizer tree as much as this one).
TEST_F(AppServerSessionManager, ThirtyTwoClientsWhileSessionsTimeOut) {
  TKvAppServerTestAccess::SetRoot(Server, u"/AppServer/");
  // From here on session time passes only through Advance, so time-outs happen many times within
  // the 30 seconds of the run.
  Manager->SessionScheduler()->UseManualClock(0);
  const std::string Sm = "http://127.0.0.1:8080/AppServer/json/SessionManager/";
  std::atomic<bool> Stop{false};
  std::atomic<int> Unexpected{0}, Calls{0};
  std::mutex IdsLock;
  std::vector<std::string> Issued;
  std::string LFirstUnexpected;
  // Client threads report through this counter instead of using assertions. The first failure
  // alone stores its text, because just one thread can see the old value 0.
  auto Expect = [&](bool AOk, const std::string& AWhat) {
    if (AOk) return;
    if (Unexpected++ == 0) {
      std::lock_guard<std::mutex> G(IdsLock);
      LFirstUnexpected = AWhat;
    }
  };
  std::vector<std::thread> Clients;
  // Client 0 is the administrator; the other 31 share one logon. As Logoff closes every session of
  // a logon, one client also ends sessions that others are using at that moment.
  for (int C = 0; C < 32; ++C)
    Clients.emplace_back([&, C] {
      KvSetThreadName(u"client" + IntToStr(C));
      for (int Round = 0; !Stop.load(); ++Round) {
        const bool Admin = C == 0;
        const auto [St, Body] = InProcessCall(Server, Sm + (Admin ? "Authenticate?userName=boss&passWord=b0ss-Pw"
                                                                 : "Authenticate?userName=jdoe&passWord=s3cret-Pw"));
        const std::string Id = IdIn(Body);
        Expect(St == 200 && Id.size() == 40, "logon " + std::to_string(St) + " " + Body);
        {
          std::lock_guard<std::mutex> G(IdsLock);
          Issued.push_back(Id);
        }
        // A session may time out at any point from here on: 403/404 are answers too.
        for (const char* M : {"GetCurrentSession", "KeepSessionAlive", "SetSessionTimeOut?timeOut=1",
                              Admin ? "GetSessions" : "SetSessionUserName?userName=x"}) {
          const auto [S2, B2] = InProcessCall(Server, Sm + M, Id);
          // 403 and 404 are the answers to a session that has meanwhile gone. Any other status,
          // such as 500, counts as a failure.
          Expect(S2 == 200 || S2 == 403 || S2 == 404, std::string(M) + " " + std::to_string(S2) + " " + B2);
          ++Calls;
        }
        const auto [S3, B3] = InProcessCall(Server, Sm + "SessionExists?userName=jdoe&sessionId=" + Id +
                                                        "&clearEventQueue=false");
        Expect(S3 == 200, "SessionExists " + B3);
        // A transport logon without an id: a temporary session.
        const auto [S4, B4] = InProcessCall(Server, Sm + "GetCurrentSession", std::string(), authBasic);
        Expect(S4 == 200 && B4.find("\"temporary\":true") != std::string::npos, "temporary " + B4);
        // Half log off (in place), half close; some leave the session to time out.
        if (Round % 3 != 2) {
          // Round % 3 decides: 0 calls CloseSession, 1 calls Logoff, and 2 does neither and leaves
          // the session to its time-out. Both calls answer 200 even when the session has already
          // gone.
          const auto [S5, B5] = InProcessCall(Server, Sm + (Round % 3 ? "Logoff" : "CloseSession"), Id);
          Expect(S5 == 200, "logoff " + std::to_string(S5) + " " + B5);
        }
        // With the four counted one by one above, a full round adds 8.
        Calls += 4;
      }
    });
  std::thread Clock([&] {
    while (!Stop.load()) {
      // Time-outs are driven from this thread while the clients work, which creates the concurrent
      // access to the list that the test is about.
      Manager->SessionScheduler()->Advance(700);
      (void)Manager->Count();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(30));
  Stop = true;
  // After the joins no other thread writes the results, so they can be read below without IdsLock.
  for (auto& T : Clients) T.join();
  Clock.join();
  EXPECT_EQ(Unexpected.load(), 0) << LFirstUnexpected;
  // 32 * 8 is one full round for each client, so the clients must on average have done more than
  // that.
  EXPECT_GT(Calls.load(), 32 * 8);
  // Sessions did time out while the clients ran.
  int LTimedOut = 0;
  for (const String& M : Capture.Recorder->Messages())
    if (M.ends_with(u" timed out. The session will be closed.")) ++LTimedOut;
  EXPECT_GT(LTimedOut, 0);
  // What is left closes with the match-all marker; closed-in-place entries stay.
  Manager->SessionScheduler()->Advance(10000);
  Manager->CloseSessionByName(SKvAllSessions, SKvAllSessions);
  // Entries left behind by Logoff may still be counted, but none of them may be active.
  for (Integer I = 0; I < Manager->Count(); ++I) EXPECT_FALSE(Manager->GetSession(I)->GetActive());
  // Added after the joins, since Ids itself has no lock; the log check in TearDown then covers
  // every id the clients received.
  Ids.insert(Ids.end(), Issued.begin(), Issued.end());
}

// The web methods' invocation attributes and documentation, as the
// description generators read them.
TEST(AppServerSessionManagerRtti, WebMethodAttributesAndDocumentation) {
  // The expected kind of KvInvokableMethod attribute. None means that the method carries no such
  // attribute, Defaults one that allows all three protocols with DevAccess. The others differ from
  // Defaults in a single point: Anonymous and Logon in the access, JSONAndREST in the protocols.
  enum TInv { None, Defaults, Anonymous, JSONAndREST, Logon };
  using TDocs = std::vector<std::pair<std::u16string, std::u16string>>;
  // Docs holds type and text of each documentation attribute. They are compared exactly and in
  // declaration order, so a change to a text or to the order of the attributes must be repeated
  // here.
  const struct {
    TClass Class;
    const char16_t* Method;
    TInv Invocation;
    TDocs Docs;
  } Cases[] = {
      {TKvAppServerSessionManager::StaticClass(), u"Authenticate", Anonymous,
       {{u"Summary", u"Authenticate to get a SessionId."},
        {u"Description", u"The application server offers support for both Transport Level Authentication (Basic & "
                         u"Digest) and message based authentication.\r\nThe \"Authenticate()\" method can be used for "
                         u"message based authentication."},
        {u"Argument:userName", u"A valid username"},
        {u"Argument:passWord", u"A valid password"},
        {u"404", u"Invalid username and or password!"},
        {u"Result", u"A SessionId which can be used in all the methods which require a valid session."}}},
      {TKvAppServerSessionManager::StaticClass(), u"KeepSessionAlive", Defaults,
       {{u"Summary", u"Reset the sessiontimer."},
        {u"Description", u"A session will expire automatically after 5 minutes of inactivity.\r\nTo prevent this from "
                         u"happening it's possible to call the KeepSessionAlive within this 5 minutes to reset the "
                         u"timer.\r\nPlease note that this is NOT necessary when the event mechanism "
                         u"(Advise/GetEvent/Unadvise) is used!\r\nThe call to GetEvent will also reset the session "
                         u"timer."},
        {u"Exception:404", u"The specified session does not (or no longer) exist(s)!"}}},
      {TKvAppServerSessionManager::StaticClass(), u"NewSession", Defaults, {{u"Summary", u"Create a new session."}}},
      {TKvAppServerSessionManager::StaticClass(), u"CloseSession", Defaults, {{u"Summary", u"Close the active session."}}},
      {TKvAppServerSessionManager::StaticClass(), u"Logoff", Defaults,
       {{u"Summary", u"Close all active sessions and logoff."},
        {u"Description", u"This method is only needed when using Basic and/or Digest (Transport Level) "
                         u"authentication.\r\nThis method will return a 401 to force a browser to clear the cached "
                         u"credentials."}}},
      {TKvAppServerSessionManager::StaticClass(), u"SessionExists", Anonymous,
       {{u"Summary", u"Check if the given session is still active."},
        {u"Argument:userName", u"A valid username"},
        {u"Argument:sessionId", u"The sessionId of the session to check"},
        {u"Argument:clearEventQueue:False", u"Terminate all outstanding calls to GetEvent for the session."},
        {u"Result", u"True when the session exists for the given user."}}},
      {TKvAppServerSessionManager::StaticClass(), u"Advise", Defaults,
       {{u"Summary", u"Register which events may be queud"},
        {u"Argument:moduleName", u"The name of a module"},
        {u"Argument:eventName", u"The name of the event to listen for"},
        {u"Argument:queue", u"When true all events will be send to the client, when false only the last event will be "
                            u"send (in case multiple events are fired between 2 calls to GetEvent)"},
        {u"Argument:eventFormat", u"The format of the result (JSON or XML)"},
        {u"Argument:eventCallBack:\"\"", u"The address of a TCP based Eventserver or a URL of a HTML based Eventserver"}}},
      {TKvAppServerSessionManager::StaticClass(), u"Unadvise", Defaults,
       {{u"Summary", u"Stop receiving a particular event"},
        {u"Argument:moduleName", u"The name of a module"},
        {u"Argument:eventName", u"The name of the event to listen for"}}},
      {TKvAppServerSessionManager::StaticClass(), u"GetEvent", JSONAndREST,
       {{u"Summary", u"Get an event from the eventqueue using Long-Polling"},
        {u"Argument:timeOut", u"The timeout in milliseconds"}}},
      {TKvAppServerSessionManager::StaticClass(), u"SetSessionTimeOut", Defaults,
       {{u"Summary", u"Set the SessionTime value"}, {u"Argument:timeOut", u"A timeout value in seconds."}}},
      {TKvAppServerSessionManager::StaticClass(), u"SetSessionUserName", Defaults,
       {{u"Summary", u"Set the username for the session"}, {u"Argument:userName", u"The username used for the session."}}},
      {TKvAppServerSessionManager::StaticClass(), u"GetCurrentSession", None,
       {{u"Summary", u"Get the current session info"}}},
      {TKvAppServerSessionManager::StaticClass(), u"GetSessions", None,
       {{u"Summary", u"Get the list of sessions"},
        {u"Description", u"Return a list of all active sessions. Note the instead of SessionId, a hashed SessionId is "
                         u"returned (to prevent an admin from taking over a session)."}}},
      {TKvAppServerSessionManager::StaticClass(), u"DropSession", None, {{u"Summary", u"Drop a sesion"}}},
      {TKvAppServer::StaticClass(), u"GetTargetNameSpace", Logon, {{u"Summary", u"Target namespace used in SOAP calls."}}},
      {TKvAppServer::StaticClass(), u"GetModuleName", Logon, {{u"Summary", u"Modulename of the appservice."}}},
      {TKvAppServer::StaticClass(), u"GetVersion", Logon, {{u"Summary", u"Version."}}},
      {TKvAppServer::StaticClass(), u"GetLoadedModules", Defaults, {{u"Summary", u"Get the loaded modules."}}},
  };
  for (const auto& C : Cases) {
    const TRttiMethod* M = TRttiContext().GetType(C.Class)->GetMethod(C.Method);
    ASSERT_TRUE(M) << U8(String(C.Method));
    const std::string What = U8(String(C.Method));
    // The manager's web methods are published, while those of the server class are public.
    EXPECT_EQ(M->Visibility(), C.Class == TKvAppServer::StaticClass() ? mvPublic : mvPublished) << What;
    std::vector<KvInvokableMethod*> Inv;
    TDocs Docs;
    // Sorts the attributes by type and ignores those of other kinds. The invokable ones are
    // collected in a list so that a doubled attribute is noticed.
    for (TCustomAttribute* A : M->GetAttributes()) {
      if (auto* I = dynamic_cast<KvInvokableMethod*>(A)) Inv.push_back(I);
      if (auto* D = dynamic_cast<KvDocumentation*>(A)) Docs.emplace_back(D->DocumentationType, D->Documentation);
    }
    EXPECT_EQ(Docs, C.Docs) << What;
    if (C.Invocation == None) {
      EXPECT_TRUE(Inv.empty()) << What;
      // There is no attribute to examine, and Inv[0] below would not exist.
      continue;
    }
    ASSERT_EQ(Inv.size(), 1u) << What;
    const TKvInvokableMethodTypes All{invSOAP, invJSON, invREST};
    // No method in the table asks for a session through its attribute, not even one like Advise,
    // which answers 403 without a session.
    EXPECT_FALSE(Inv[0]->SessionRequired) << What;
    EXPECT_TRUE(Inv[0]->InvokableBy == (C.Invocation == JSONAndREST ? TKvInvokableMethodTypes{invJSON, invREST} : All))
        << What;
    // JSONAndREST falls through to DevAccess, the same access as Defaults.
    EXPECT_EQ(Inv[0]->Access, C.Invocation == Anonymous ? invAnonymous
                              : C.Invocation == Logon   ? invAuthenticated
                                                        : DevAccess)
        << What;
  }
}

}  // namespace
