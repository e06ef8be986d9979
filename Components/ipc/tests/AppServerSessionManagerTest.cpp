// The session manager as clients see it: logons over every protocol with
// curl and Python's requests, the dispatcher's session lookup, the web
// methods and their errors, administration, the lock, the server's own
// module, and no secret in any log line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TAnswer Curl(const std::string& AArgs) {
  const std::string Out = RunCommand("curl -s -i --noproxy '*' -m 30 " + AArgs + " 2>/dev/null");
  TAnswer A;
  const size_t E = Out.find("\r\n\r\n");
  A.Head = Out.substr(0, E == std::string::npos ? Out.size() : E + 2);
  if (E != std::string::npos) A.Body = Out.substr(E + 4);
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
  static const std::regex R("(^|[^A-Za-z0-9])([A-Za-z0-9]{40})($|[^A-Za-z0-9])");
  std::smatch M;
  return std::regex_search(AText, M, R) ? M[2].str() : std::string();
}

struct TUser {
  const char16_t* Name;
  const char16_t* Password;
  const char16_t* Role;
};
constexpr TUser CUsers[] = {
    {u"jdoe", u"s3cret-Pw", u"user"},
    {u"boss", u"b0ss-Pw", u"Administrator"},
    {u"adm", u"adm1n-Pw", u"admin"},
    {u"mallory", u"m4ll-Pw", u"user"},
    {u"j\u00f6s\u00e9", u"p\u00e4ssw\u00f6rd", u"user"},
};

class AppServerSessionManager : public ::testing::Test {
 protected:
  void SetUp() override {
    KvAppServerClearThreadSession();
    Port = KvTestNet::FreePort();
    Server = New<TKvAppServer>(nullptr);
    Server->SetName(u"AppSrvSM" + IntToStr(Port));
    Server->Bindings()->Clear();
    Server->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port) + u"/AppServer/");
    Server->SetAuthenticationRealm(u"sm");
    Server->SetOnGetStoredPassword([](TKvCustomHTTPServer* ASender, TKvHTTPAuthentication, const String& AUser,
                                      String& AHash, String& ARole, String&, TDateTime&) {
      for (const TUser& U : CUsers)
        if (AUser == U.Name) {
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
    Manager = New<TKvAppServerSessionManager>(Owner);
    Server->SetSessionManager(Manager);
    Base = "http://127.0.0.1:" + std::to_string(Port) + "/AppServer";
  }
  void Start() { Server->SetActive(true); }
  void TearDown() override {
    Server->Free();
    Owner->Free();
    KvSetThreadRequest(nullptr);
    KvAppServerClearThreadSession();
    KvAppServerReleaseRequestSessions();
    CheckNoSecretLogged();
  }
  // Every id a client was given, every password: none may stand in a log line.
  void CheckNoSecretLogged() {
    std::vector<String> Secrets;
    for (const TUser& U : CUsers) Secrets.push_back(U.Password);
    for (const std::string& Id : Ids) Secrets.push_back(Utf8ToString(Id));
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    for (const auto& E : Capture.Recorder->Events)
      for (const String& Line : {E.Message, E.Value})
        for (const String& S : Secrets) EXPECT_EQ(Line.find(S), String::npos) << U8(Line);
  }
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
      static const std::regex R("[A-Za-z0-9]{39,40}");
      for (auto It = std::sregex_iterator(T.begin(), T.end(), R); It != std::sregex_iterator(); ++It)
        Ids.push_back(It->str());
    }
    return A;
  }

  KvLogTest::TLogCapture Capture;
  uint16_t Port = 0;
  TKvAppServer* Server = nullptr;
  TComponent* Owner = nullptr;
  TKvAppServerSessionManager* Manager = nullptr;
  std::string Base;
  std::vector<std::string> Ids;
};

std::string SoapLogon(const std::string& AUser, const std::string& APassword) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Authenticate "
         "xmlns=\"http://tempuri.org/\"><userName>" +
         AUser + "</userName><passWord>" + APassword + "</passWord></Authenticate></soap:Body></soap:Envelope>";
}

std::string Shell(const std::string& AText) {
  std::string R = "'";
  for (char C : AText) R += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return R + "'";
}

TEST_F(AppServerSessionManager, AuthenticateOverEveryProtocolWithCurlAndRequests) {
  Start();
  const std::string LQuery = "userName=jdoe&passWord=s3cret-Pw";
  const std::string LJSON = "{\"userName\":\"jdoe\",\"passWord\":\"s3cret-Pw\"}";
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
  std::set<std::string> Seen;
  for (const auto& C : Cases) {
    const TAnswer A = Call(C.Args);
    EXPECT_EQ(A.Status, 200) << C.What << "\n" << A.Body;
    const std::string Id = IdIn(A.Body);
    EXPECT_EQ(Id.size(), 40u) << C.What << "\n" << A.Body;
    EXPECT_TRUE(Seen.insert(Id).second) << C.What;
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
  const std::string Out = RunCommand("/usr/bin/python3 -c " + Shell(Py) + " '" + Base + "' 2>&1", nullptr,
                                     SoapLogon("jdoe", "s3cret-Pw"));
  std::istringstream In(Out);
  int N = 0;
  for (std::string Status, Id; In >> Status >> Id; ++N) {
    Ids.push_back(Id);
    EXPECT_EQ(Status, "200") << Out;
    EXPECT_EQ(Id.size(), 40u) << Out;
    EXPECT_TRUE(Seen.insert(Id).second) << Out;
    EXPECT_TRUE(Manager->FindSessionById(Utf8ToString(Id))) << Id;
  }
  EXPECT_EQ(N, 4) << Out;
  EXPECT_EQ(Manager->Count(), 8);
}

TEST_F(AppServerSessionManager, SessionCookieIsSecureOnHttps) {
  KvHttpApiTest::TTestCerts Certs;
  ASSERT_TRUE(Certs.Make());
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), 0u);
  const uint16_t LTls = KvTestNet::FreePort();
  ASSERT_EQ(HttpKvSetSslCertificateFiles(LTls, Utf8ToString(Certs.Cert()).c_str(), Utf8ToString(Certs.Key()).c_str()),
            0u);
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
    EXPECT_EQ(A.Cookies()[0], "X-Session-Id=" + Id + C.Attributes);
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
  Server->SetActive(false);
  HttpKvSetSslCertificateFiles(LTls, nullptr, nullptr);
  HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
}

TEST_F(AppServerSessionManager, RejectedLogonsMakeNoSession) {
  Start();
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
  EXPECT_EQ(Call("'" + Base + "/json/SessionManager/Authenticate?userName=mallory&passWord=m4ll-Pw'").Status, 429);
  EXPECT_EQ(Manager->Count(), 1);
}

// What the session-created callbacks saw (the callbacks are process-wide).
struct TCreated {
  std::mutex Lock;
  std::vector<TIntf<IKvAppServerSession>> Sessions;
};
std::atomic<TCreated*> GCreated{nullptr};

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

// The dispatcher's session step, in-process: each id source, ignored ids,
// temporary sessions of authenticated calls, and the lock's name.
TEST_F(AppServerSessionManager, DispatchFindsTheSessionByEachSource) {
  TKvAppServerTestAccess::SetRoot(Server, u"/AppServer/");
  WatchCreatedSessions();
  TCreated Created;
  GCreated = &Created;
  String LLockedBy;
  Manager->SetOnCreateSession([&](TKvAppServerSessionManager* M, const String&, bool) {
    LLockedBy = M->LockedBy();
    return TIntf<IKvAppServerSession>();
  });
  const TIntf<IKvAppServerSession> Live = Manager->CreateSession(u"jdoe", u"user", false);
  KvAppServerClearThreadSession();
  const std::string Id = U8(Live->GetSessionId());
  Ids.push_back(Id);
  const std::string Hash = U8(KvSessionHash(Live->GetSessionId()));
  const std::string Call = "http://127.0.0.1:8080/AppServer/json/SessionManager/GetCurrentSession";
  const struct {
    const char* What;
    std::string Query;
    std::vector<std::pair<std::string, std::string>> Headers;
    TKvHTTPAuthentication Auth;
    std::string Path;
    const char* Found;  // "live", "temp" or "none"
  } Cases[] = {
      {"query sessionHeader", "?sessionHeader=" + UrlEncoded("{\"sessionId\":\"" + Id + "\"}"), {}, authNone, Call, "live"},
      {"X-Session-Id", "", {{"X-Session-Id", Id}}, authNone, Call, "live"},
      {"X-Session-Id with !", "", {{"X-Session-Id", "!" + Id}}, authNone, Call, "none"},
      {"X-Session-Id unknown", "", {{"X-Session-Id", "x" + Id.substr(1)}}, authNone, Call, "none"},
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
      Created.Sessions.clear();
    }
    LLockedBy.clear();
    TInProcessRequest Q(HttpVerbGET, C.Path + C.Query);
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
    for (size_t P; (P = Body.find("\\/")) != std::string::npos;) Body.erase(P, 1);
    std::vector<TIntf<IKvAppServerSession>> LMade;
    {
      std::lock_guard<std::mutex> G(Created.Lock);
      LMade = Created.Sessions;
    }
    const std::string F = C.Found;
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
      const std::string H = T->GetHttpAuthSessionId().Bytes();
      Ids.push_back(H);
      EXPECT_EQ(H.size(), 40u) << C.What;
      // A lookup by a candidate re-enters the lock and names it last.
      if (C.Headers.empty()) {
        EXPECT_EQ(U8(LLockedBy).rfind("Request: " + C.Path + " (Thread: ", 0), 0u) << C.What << ": " << U8(LLockedBy);
      }
      if (C.Path == Call) {
        EXPECT_EQ(R->StatusCode, 200) << C.What << "\n" << Body;
        EXPECT_NE(Body.find(U8(KvSessionHash(T->GetSessionId()))), std::string::npos) << C.What << "\n" << Body;
        EXPECT_NE(Body.find("\"temporary\":true"), std::string::npos) << C.What << "\n" << Body;
      }
    } else {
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

// A holder keeps the lock past the waiter's 5000 ms: the waiter's error names
// the holder; the holder itself re-enters; GetSesssion refuses other threads.
TEST_F(AppServerSessionManager, LockErrorNamesTheHolder) {
  const TIntf<IKvAppServerSession> S = Manager->CreateSession(u"jdoe", u"user", false);
  KvAppServerClearThreadSession();
  Ids.push_back(U8(S->GetSessionId()));
  std::mutex M;
  std::condition_variable CV;
  bool Held = false, Done = false;
  Integer HolderCount = -1;
  bool HolderGot = false;
  bool Tried = false;
  std::thread Holder([&] {
    KvSetThreadName(u"holder");
    Manager->Lock(u"Test.Hold", 5000);
    std::unique_lock<std::mutex> G(M);
    Held = true;
    CV.notify_all();
    CV.wait(G, [&] { return Tried; });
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
    Manager->SessionCount();
  } catch (const Exception& E) {
    LError = E.Message();
  }
  try {
    Manager->GetSesssion(0);
  } catch (const Exception& E) {
    LGetError = E.Message();
  }
  {
    std::lock_guard<std::mutex> G(M);
    Tried = true;
  }
  CV.notify_all();
  // The holder's re-entry, then its release.
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> G(M);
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
  EXPECT_EQ(LError, u"Failed to get a SessionManagerLock!\u051EThe session is already locked by: Test.Hold (Thread: holder)!");
  EXPECT_EQ(LGetError, u"You must lock the sessionmanager before you can get a session!");
  // Free again: both work, and the holder's text stays.
  EXPECT_EQ(Manager->SessionCount(), 1);
  EXPECT_EQ(Manager->GetSesssion(0).get(), S.get());
  EXPECT_EQ(U8(Manager->LockedBy()).rfind("SessionManager.SessionCount (Thread: ", 0), 0u);
}

}  // namespace
