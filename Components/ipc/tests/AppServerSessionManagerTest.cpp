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

// The current-session web methods over JSON, and their errors.
TEST_F(AppServerSessionManager, WebMethodsAndTheirErrors) {
  Start();
  const std::string Id = Logon("jdoe", "s3cret-Pw");
  ASSERT_EQ(Id.size(), 40u);
  const TIntf<IKvAppServerSession> S = Manager->FindSessionById(Utf8ToString(Id));
  ASSERT_TRUE(S);
  const std::string Hash = U8(KvSessionHash(S->GetSessionId()));
  const std::string With = "-H 'X-Session-Id: " + Id + "' ";
  const std::string Sm = Base + "/json/SessionManager/";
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
  EXPECT_EQ(S->GetUserName(), u"Al\u00efas");
  // Time-outs: below 1 gives 1; a client may not go past the manager's limit.
  const struct {
    const char* Value;
    Integer Expected;
  } TimeOuts[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"600", 600}, {"86400", 86400}, {"86401", 86400}, {"2147483647", 86400}};
  for (const auto& T : TimeOuts) {
    EXPECT_EQ(Call(With + "'" + Sm + "SetSessionTimeOut?timeOut=" + T.Value + "'").Status, 200) << T.Value;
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
  EXPECT_EQ(Body.find(Id), std::string::npos);
  EXPECT_EQ(Manager->Count(), 1);
}

// NewSession for a Basic client; CloseSession and its deleted cookie.
TEST_F(AppServerSessionManager, NewSessionAndCloseSession) {
  Server->SetUseSessionCookies(true);
  Start();
  const std::string Sm = Base + "/json/SessionManager/";
  // A Basic call without an id runs in a temporary session, sent as a cookie too.
  const TAnswer T = Call("-u jdoe:s3cret-Pw '" + Sm + "GetCurrentSession'");
  EXPECT_EQ(T.Status, 200) << T.Body;
  EXPECT_NE(T.Body.find("\"temporary\":true"), std::string::npos) << T.Body;
  ASSERT_EQ(T.Cookies().size(), 1u) << T.Head;
  EXPECT_TRUE(std::regex_match(T.Cookies()[0], std::regex("X-Session-Id=![A-Za-z0-9]{39}; Path=/"))) << T.Cookies()[0];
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
  EXPECT_EQ(Manager->Count(), 1);
  const TAnswer C = Call("-H 'X-Session-Id: " + Id + "' '" + Sm + "CloseSession'");
  EXPECT_EQ(C.Status, 200) << C.Body;
  ASSERT_EQ(C.Cookies().size(), 1u) << C.Head;
  EXPECT_EQ(C.Cookies()[0], "X-Session-Id=deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT");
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
  const TAnswer P = Call("-u jdoe:s3cret-Pw -H 'X-Session-Id: " + C + "' '" + Sm + "Logoff'");
  EXPECT_EQ(P.Status, 401) << P.Head << P.Body;
  EXPECT_FALSE(Manager->FindSessionById(Utf8ToString(C)));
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
  Manager->FindSessionById(Utf8ToString(Hidden))->SetSessionTimeOut(2147483647);
  const std::string Sm = Base + "/json/SessionManager/";
  auto HashOf = [](const std::string& AId) { return U8(KvSessionHash(Utf8ToString(AId))); };
  auto Listing = [&](const std::string& AId) {
    TAnswer A = Call("-H 'X-Session-Id: " + AId + "' '" + Sm + "GetSessions'");
    for (size_t P; (P = A.Body.find("\\/")) != std::string::npos;) A.Body.erase(P, 1);
    return A;
  };
  const TAnswer L = Listing(Boss);
  EXPECT_EQ(L.Status, 200) << L.Body;
  for (const std::string& Id : {Boss, Adm, J}) {
    EXPECT_NE(L.Body.find(HashOf(Id)), std::string::npos) << L.Body;
    EXPECT_EQ(L.Body.find(Id), std::string::npos) << L.Body;
  }
  EXPECT_EQ(L.Body.find(HashOf(Hidden)), std::string::npos) << L.Body;
  // Refused: the role "admin", no session.
  for (const std::string& Args : {"-H 'X-Session-Id: " + Adm + "' '" + Sm + "GetSessions'", "'" + Sm + "GetSessions'",
                                  "-H 'X-Session-Id: " + Adm + "' '" + Sm + "DropSession?sessionHash=" +
                                      UrlEncoded(HashOf(J)) + "'"}) {
    const TAnswer A = Call(Args);
    EXPECT_EQ(A.Status, 403) << Args;
    EXPECT_EQ(A.Body, "Forbidden") << A.Head;
  }
  // An unknown hash and a temporary session's hash do nothing.
  const TIntf<IKvAppServerSession> Temp = Manager->CreateSession(u"jdoe", u"user", true);
  KvAppServerClearThreadSession();
  Ids.push_back(U8(Temp->GetSessionId()));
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
  EXPECT_EQ(After.Body.find(HashOf(J)), std::string::npos) << After.Body;
  EXPECT_NE(After.Body.find(HashOf(Adm)), std::string::npos) << After.Body;
}

// The server's own module: anonymous list, the others need a logon.
TEST_F(AppServerSessionManager, TheServersOwnModule) {
  Start();
  const TAnswer M = Call("'" + Base + "/json/GetLoadedModules'");
  EXPECT_EQ(M.Status, 200) << M.Body;
  std::string Expected = "[";
  TKvAppServerModules* R = RegisteredModules();
  for (Integer I = 0; I < R->Count(); ++I) Expected += (I ? ",\"" : "\"") + U8(R->GetModule(I)->ModuleName()) + "\"";
  Expected += "]";
  EXPECT_EQ(M.Body, Expected);
  EXPECT_NE(Expected.find("\"AppServer\""), std::string::npos);
  EXPECT_NE(Expected.find("\"SessionManager\""), std::string::npos);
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
  const TIntf<IKvAppServerSession> S = Manager->FindSessionById(Utf8ToString(A));
  ASSERT_TRUE(S);
  ASSERT_EQ(Manager->Count(), 2);
  Server->SetActive(false);
  EXPECT_EQ(Manager->Count(), 0);
  EXPECT_FALSE(S->GetActive());
}

}  // namespace
