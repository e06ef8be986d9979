// The session manager: its lock, the session list and its lookups, and the
// web methods of the module "SessionManager".
#include "uKvAppServer_SessionManager.h"

#include <chrono>
#include <thread>

#include "uKvThreads.h"

namespace Korvane {

namespace {

constexpr Cardinal CLockTimeOut = 5000;

// A session made during a request: the thread's current session must not
// go while the request still points at it.
thread_local std::vector<TIntf<IKvAppServerSession>> GRequestSessions;

// Leaves the manager lock on every way out of a scope.
class TUnlocker {
 public:
  explicit TUnlocker(TKvAppServerSessionManager* AManager) : FManager(AManager) {}
  ~TUnlocker() { FManager->Unlock(); }
  TUnlocker(const TUnlocker&) = delete;
  TUnlocker& operator=(const TUnlocker&) = delete;

 private:
  TKvAppServerSessionManager* FManager;
};

TIntf<IKvAppServerSession> IntfOf(TKvAppServerSession* ASession) {
  return TIntf<IKvAppServerSession>(static_cast<IKvAppServerSession*>(ASession));
}

bool TransportAuthenticated(PKvHTTPServerRequest ARequest) {
  return ARequest && (ARequest->AuthenticationType == authBasic || ARequest->AuthenticationType == authDigest);
}

// The server of the current request, else the process's current one.
TKvAppServer* RequestServer() {
  if (TKvHTTPServerResponse* R = HTTPResponse())
    if (auto* S = dynamic_cast<TKvAppServer*>(R->HTTPServer())) return S;
  return KvCurrentAppServer();
}

bool SecureRequest(TKvAppServer* AServer, PKvHTTPServerRequest ARequest) {
  return (AServer && AServer->AuthTokenManager() && AServer->AuthTokenManager()->DefaultSSL) ||
         (ARequest && ARequest->Secure);
}

}  // namespace

void KvAppServerReleaseRequestSessions() {
  std::vector<TIntf<IKvAppServerSession>> LGone;
  LGone.swap(GRequestSessions);
}

void KvDescribeType(TKvTypeTag<TKvAppServerSessionInfo>, TRttiBuilder<TKvAppServerSessionInfo>& B) {
  B.Name(u"uKvAppServer", u"TKvAppServerSessionInfo")
      .Field<&TKvAppServerSessionInfo::SessionHash>(u"SessionHash")
      .Field<&TKvAppServerSessionInfo::Domain>(u"Domain")
      .Field<&TKvAppServerSessionInfo::UserName>(u"UserName")
      .Field<&TKvAppServerSessionInfo::CreatedOn>(u"CreatedOn")
      .Field<&TKvAppServerSessionInfo::LastCall>(u"LastCall")
      .Field<&TKvAppServerSessionInfo::Temporary>(u"Temporary");
}

void KvDescribeType(TKvTypeTag<TKvAppServerEventData>, TRttiBuilder<TKvAppServerEventData>& B) {
  B.Name(u"uKvAppServer", u"TKvAppServerEventData")
      .Field<&TKvAppServerEventData::Success>(u"Success")
      .Field<&TKvAppServerEventData::TimeOut>(u"TimeOut")
      .Field<&TKvAppServerEventData::ModuleName>(u"ModuleName")
      .Field<&TKvAppServerEventData::EventName>(u"EventName")
      .Field<&TKvAppServerEventData::Value>(u"Value");
}

void KvDescribeType(TKvTypeTag<TKvAppServerSessionManager>, TRttiBuilder<TKvAppServerSessionManager>& B) {
  using M = TKvAppServerSessionManager;
  auto Doc = [](const char16_t* AKind, const String& AText) { return New<KvDocumentation>(AKind, AText); };
  auto Defaults = [] { return New<KvInvokableMethod>(false); };
  B.Method<&M::Authenticate>(u"Authenticate", {u"userName", u"passWord"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAnonymous, false))
      .Attribute(Doc(u"Summary", u"Authenticate to get a SessionId."))
      .Attribute(Doc(u"Description",
                     u"The application server offers support for both Transport Level Authentication (Basic & "
                     u"Digest) and message based authentication.\r\nThe \"Authenticate()\" method can be used for "
                     u"message based authentication."))
      .Attribute(Doc(u"Argument:userName", u"A valid username"))
      .Attribute(Doc(u"Argument:passWord", u"A valid password"))
      .Attribute(Doc(u"404", SKvInvalidLogon))
      .Attribute(Doc(u"Result", u"A SessionId which can be used in all the methods which require a valid session."))
      .Method<&M::KeepSessionAlive>(u"KeepSessionAlive", {}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Reset the sessiontimer."))
      .Attribute(Doc(u"Description",
                     u"A session will expire automatically after 5 minutes of inactivity.\r\nTo prevent this from "
                     u"happening it's possible to call the KeepSessionAlive within this 5 minutes to reset the "
                     u"timer.\r\nPlease note that this is NOT necessary when the event mechanism "
                     u"(Advise/GetEvent/Unadvise) is used!\r\nThe call to GetEvent will also reset the session timer."))
      .Attribute(Doc(u"Exception:404", SKvSessionGone))
      .Method<&M::NewSession>(u"NewSession", {}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Create a new session."))
      .Method<&M::CloseSession>(u"CloseSession", {}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Close the active session."))
      .Method<&M::Logoff>(u"Logoff", {}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Close all active sessions and logoff."))
      .Attribute(Doc(u"Description",
                     u"This method is only needed when using Basic and/or Digest (Transport Level) "
                     u"authentication.\r\nThis method will return a 401 to force a browser to clear the cached "
                     u"credentials."))
      .Method<&M::SessionExists>(u"SessionExists", {u"userName", u"sessionId", u"clearEventQueue"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(invAnonymous, false))
      .Attribute(Doc(u"Summary", u"Check if the given session is still active."))
      .Attribute(Doc(u"Argument:userName", u"A valid username"))
      .Attribute(Doc(u"Argument:sessionId", u"The sessionId of the session to check"))
      .Attribute(Doc(u"Argument:clearEventQueue:False", u"Terminate all outstanding calls to GetEvent for the session."))
      .Attribute(Doc(u"Result", u"True when the session exists for the given user."))
      .Method<&M::Advise>(u"Advise", {u"moduleName", u"eventName", u"queue", u"eventFormat", u"eventCallBack"},
                          mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Register which events may be queud"))
      .Attribute(Doc(u"Argument:moduleName", u"The name of a module"))
      .Attribute(Doc(u"Argument:eventName", u"The name of the event to listen for"))
      .Attribute(Doc(u"Argument:queue",
                     u"When true all events will be send to the client, when false only the last event will be send "
                     u"(in case multiple events are fired between 2 calls to GetEvent)"))
      .Attribute(Doc(u"Argument:eventFormat", u"The format of the result (JSON or XML)"))
      .Attribute(Doc(u"Argument:eventCallBack:\"\"",
                     u"The address of a TCP based Eventserver or a URL of a HTML based Eventserver"))
      .Method<&M::Unadvise>(u"Unadvise", {u"moduleName", u"eventName"}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Stop receiving a particular event"))
      .Attribute(Doc(u"Argument:moduleName", u"The name of a module"))
      .Attribute(Doc(u"Argument:eventName", u"The name of the event to listen for"))
      .Method<&M::GetEvent>(u"GetEvent", {u"timeOut"}, mvPublished)
      .Attribute(New<KvInvokableMethod>(TKvInvokableMethodTypes{invJSON, invREST}, false))
      .Attribute(Doc(u"Summary", u"Get an event from the eventqueue using Long-Polling"))
      .Attribute(Doc(u"Argument:timeOut", u"The timeout in milliseconds"))
      .Method<&M::SetSessionTimeOut>(u"SetSessionTimeOut", {u"timeOut"}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Set the SessionTime value"))
      .Attribute(Doc(u"Argument:timeOut", u"A timeout value in seconds."))
      .Method<&M::SetSessionUserName>(u"SetSessionUserName", {u"userName"}, mvPublished)
      .Attribute(Defaults())
      .Attribute(Doc(u"Summary", u"Set the username for the session"))
      .Attribute(Doc(u"Argument:userName", u"The username used for the session."))
      .Method<&M::GetCurrentSession>(u"GetCurrentSession", {}, mvPublished)
      .Attribute(Doc(u"Summary", u"Get the current session info"))
      .Method<&M::GetSessions>(u"GetSessions", {}, mvPublished)
      .Attribute(Doc(u"Summary", u"Get the list of sessions"))
      .Attribute(Doc(u"Description",
                     u"Return a list of all active sessions. Note the instead of SessionId, a hashed SessionId is "
                     u"returned (to prevent an admin from taking over a session)."))
      .Method<&M::DropSession>(u"DropSession", {u"sessionHash"}, mvPublished)
      .Attribute(Doc(u"Summary", u"Drop a sesion"));
}

// ---------------------------------------------------------------------------

TKvAppServerSessionManager::TKvAppServerSessionManager(TComponent* AOwner)
    : TKvAppServerCustomModule(AOwner), FScheduler(std::make_unique<TKvHTTPServerAuthScheduler>()) {
  SetInstance(this);
  SetModuleName(u"SessionManager");
  TKvAppServer* LServer = KvCurrentAppServer();
  if (!LServer) throw EKvAppServerException(u"An application server must exist before its session manager");
  const TIntf<IKvLogger> LParent =
      LServer->ServerLogger() ? LServer->ServerLogger() : Logger()->GetLogger(u"AppServer");
  FLogger = LParent->GetLogger(u"SessionManager");
  FEventLogger = LParent->GetLogger(u"Events");
  FSessionLogger = LParent->GetLogger(u"Session");
}

TKvAppServerSessionManager::~TKvAppServerSessionManager() {
  std::vector<TIntf<IKvAppServerSession>> LGone;
  FCritSection.Enter(INFINITE);
  LGone.swap(FSessions);
  FCritSection.Leave();
  // Sessions close while the loggers and the timer thread still stand.
  LGone.clear();
  FLogger = nullptr;
  FSessionLogger = nullptr;
  FEventLogger = nullptr;
}

TKvAppServer* TKvAppServerSessionManager::SessionAppServer() { return RequestServer(); }

bool TKvAppServerSessionManager::TManagerLock::Enter(Cardinal ATimeOut) {
  const std::thread::id LSelf = std::this_thread::get_id();
  std::unique_lock<std::mutex> G(FLock);
  if (FCount > 0 && FOwner == LSelf) {
    ++FCount;
    return true;
  }
  auto LFree = [this] { return FCount == 0; };
  if (ATimeOut == INFINITE)
    FFree.wait(G, LFree);
  else if (!FFree.wait_for(G, std::chrono::milliseconds(ATimeOut), LFree))
    return false;
  FOwner = LSelf;
  FCount = 1;
  return true;
}

void TKvAppServerSessionManager::TManagerLock::Leave() {
  std::lock_guard<std::mutex> G(FLock);
  if (FCount == 0 || FOwner != std::this_thread::get_id())
    throw EInvalidOperation(u"The session manager is not locked by the calling thread");
  if (--FCount == 0) {
    FOwner = std::thread::id();
    FFree.notify_one();
  }
}

void TKvAppServerSessionManager::Lock(const String& ALockedBy, Cardinal ATimeOut) {
  if (!FCritSection.Enter(ATimeOut))
    throw Exception(u"Failed to get a SessionManagerLock!" + String(1, Char(0x051E)) +
                    Format(u"The session is already locked by: %s!", {LockedBy()}));
  std::lock_guard<std::mutex> G(FLockedByLock);
  FLockedBy = ALockedBy + u" (Thread: " + KvGetThreadName() + u")";
}

void TKvAppServerSessionManager::Unlock() { FCritSection.Leave(); }

String TKvAppServerSessionManager::LockedBy() {
  std::lock_guard<std::mutex> G(FLockedByLock);
  return FLockedBy;
}

std::vector<TKvAppServerSession*> TKvAppServerSessionManager::SessionList() {
  std::vector<TKvAppServerSession*> R;
  R.reserve(FSessions.size());
  for (const auto& S : FSessions) R.push_back(S->Implementor());
  return R;
}

// ---------------------------------------------------------------------------

TIntf<IKvAppServerSession> TKvAppServerSessionManager::CreateSession(const String& ALogonName,
                                                                     const String& ARoleName, bool ATempSession) {
  try {
    TIntf<IKvAppServerSession> R;
    if (FOnCreateSesson) {
      R = FOnCreateSesson(this, ALogonName, ATempSession);
      if (R && !dynamic_cast<TKvAppServerSession*>(R->Implementor())) throw EInvalidCast(u"Invalid class typecast");
    }
    if (!R) R = IntfOf(New<TKvAppServerSession>(this, ALogonName, ATempSession));
    TKvAppServerSession* S = R->Implementor();
    S->SetRoleName(ARoleName);
    if (const PKvHTTPServerRequest Q = HTTPRequest())
      S->SetHttpAuthSessionId(Q->GetUnknownHeaderValue ? Q->GetUnknownHeaderValue(u"Session-Id") : AnsiString());
    if (!ATempSession) {
      Lock(u"SessionManager.CreateSession", CLockTimeOut);
      TUnlocker U(this);
      FSessions.push_back(R);
      if (FLogger)
        FLogger->Trace(u"Session \"" + S->SessionHash() + u"\" created for " + ALogonName + u". There are now " +
                       IntToStr(Integer(FSessions.size())) + u" active sessions");
    }
    if (HTTPRequest()) GRequestSessions.push_back(R);
    SetSession(S);
    KvAppServerNotifySessionCreated(R);
    return R;
  } catch (const Exception& E) {
    if (FLogger) FLogger->Fatal(u"SessionManager.CreateSession", E);
    throw;
  }
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::FindSessionById(const String& ASessionId) {
  if (ASessionId.empty() || ASessionId.starts_with(u'!')) return nullptr;
  Lock(u"SessionManager.FindSessionById", CLockTimeOut);
  TUnlocker U(this);
  for (const auto& S : FSessions)
    if (S->GetActive() && S->GetSessionId() == ASessionId) {
      S->ResetSessionTimer();
      return S;
    }
  return nullptr;
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::FindSessionByLogonName(const String& ALogonName) {
  if (ALogonName.empty()) return nullptr;
  Lock(u"SessionManager.FindSessionByLogonName", CLockTimeOut);
  TUnlocker U(this);
  for (const auto& S : FSessions)
    if (S->GetActive() && S->GetLogonName() == ALogonName) {
      S->ResetSessionTimer();
      return S;
    }
  return nullptr;
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::FindSession(const String& ALogonName,
                                                                   const String& ASessionId) {
  if (ASessionId.empty() || ASessionId.starts_with(u'!')) return nullptr;
  Lock(u"SessionManager.FindSession", CLockTimeOut);
  TUnlocker U(this);
  for (auto It = FSessions.rbegin(); It != FSessions.rend(); ++It) {
    const auto& S = *It;
    if (S->GetActive() && S->GetSessionId() == ASessionId && (ALogonName.empty() || S->GetLogonName() == ALogonName)) {
      S->ResetSessionTimer();
      return S;
    }
  }
  return nullptr;
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::ActiveSession() {
  TKvAppServerSession* LCurrent = Korvane::Session();
  if (!LCurrent) return nullptr;
  if (LCurrent->GetTempSession()) return IntfOf(LCurrent);
  Lock(u"SessionManager.ActiveSession", CLockTimeOut);
  TUnlocker U(this);
  for (const auto& S : FSessions)
    if (S->Implementor() == LCurrent && S->GetActive()) {
      S->ResetSessionTimer();
      return S;
    }
  return nullptr;
}

void TKvAppServerSessionManager::CloseSessionByName(const String& AUserName, const String& ASessionId) {
  if (FLogger) {
    FLogger->EnterMethod(u"CloseSessionByName", llTrace);
    FLogger->Trace(u"Username: " + AUserName);
    FLogger->Trace(u"SessionId: " + KvSessionHash(ASessionId));
  }
  std::vector<TIntf<IKvAppServerSession>> LTaken;
  try {
    Lock(u"SessionManager.CloseSessionByName", CLockTimeOut);
    TUnlocker U(this);
    if (AUserName == SKvAllSessions && ASessionId == SKvAllSessions) {
      for (size_t I = FSessions.size(); I-- > 0;)
        if (FSessions[I]->GetActive()) {
          LTaken.push_back(FSessions[I]);
          FSessions.erase(FSessions.begin() + std::ptrdiff_t(I));
        }
    } else {
      for (size_t I = 0; I < FSessions.size(); ++I) {
        const auto& S = FSessions[I];
        if (S->GetActive() && S->GetSessionId() == ASessionId && S->GetLogonName() == AUserName) {
          LTaken.push_back(S);
          FSessions.erase(FSessions.begin() + std::ptrdiff_t(I));
          break;
        }
      }
    }
    if (FLogger) FLogger->Trace(u"New SessionCount: " + IntToStr(Integer(FSessions.size())));
  } catch (...) {
    if (FLogger) FLogger->ExitMethod(u"CloseSessionByName", llTrace);
    throw;
  }
  // Closed outside the lock: a closing session may call back into the manager.
  TKvAppServerSession* const LPrevious = Korvane::Session();
  const TIntf<IKvAppServerSession> LKeepPrevious = LPrevious ? IntfOf(LPrevious) : TIntf<IKvAppServerSession>();
  for (auto It = LTaken.rbegin(); It != LTaken.rend(); ++It) {
    KvAppServerSetThreadSession((*It)->Implementor());
    try {
      (*It)->Close();
    } catch (...) {
      KvAppServerSetThreadSession(LPrevious);
      if (FLogger) FLogger->ExitMethod(u"CloseSessionByName", llTrace);
      throw;
    }
    KvAppServerSetThreadSession(LPrevious);
  }
  LTaken.clear();
  if (FLogger) FLogger->ExitMethod(u"CloseSessionByName", llTrace);
}

Integer TKvAppServerSessionManager::Count() {
  Lock(u"SessionManager.Count", INFINITE);
  TUnlocker U(this);
  return Integer(FSessions.size());
}

Integer TKvAppServerSessionManager::SessionCount() {
  Lock(u"SessionManager.SessionCount", CLockTimeOut);
  TUnlocker U(this);
  return Integer(FSessions.size());
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::GetSession(Integer AIndex) {
  Lock(u"SessionManager.GetSession", CLockTimeOut);
  TUnlocker U(this);
  if (AIndex < 0 || size_t(AIndex) >= FSessions.size()) throw EListError(u"List index out of bounds (%d)", {AIndex});
  return FSessions[size_t(AIndex)];
}

bool TKvAppServerSessionManager::IsListeningFor(const String& AModuleName, const String& AEventName) {
  TKvAppServerSession* LCurrent = Korvane::Session();
  return LCurrent && LCurrent->IsListeningFor(AModuleName, AEventName);
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::GetSesssion(Integer AIndex) {
  if (!FCritSection.Enter(0)) throw Exception(u"You must lock the sessionmanager before you can get a session!");
  TUnlocker U(this);
  if (AIndex < 0 || size_t(AIndex) >= FSessions.size()) throw EListError(u"List index out of bounds (%d)", {AIndex});
  return FSessions[size_t(AIndex)];
}

// ---------------------------------------------------------------------------
// Web methods

void TKvAppServerSessionManager::SessionCookie(const String& AValue) {
  TKvAppServer* LServer = RequestServer();
  TKvHTTPServerResponse* R = HTTPResponse();
  if (LServer && R && LServer->UseSessionCookies()) R->AddCookie(u"X-Session-Id", AValue);
}

String TKvAppServerSessionManager::Authenticate(const String& userName, const String& passWord) {
  if (FLogger) FLogger->EnterMethod(u"Authenticate(" + userName + u")", llTrace);
  auto LExit = [&] {
    if (FLogger) FLogger->ExitMethod(u"Authenticate", llTrace);
  };
  try {
    const PKvHTTPServerRequest Q = HTTPRequest();
    TKvAppServer* LServer = RequestServer();
    String LRole;
    if (!(TransportAuthenticated(Q) && Q->LogonName == userName)) {
      const bool LTransport = TransportAuthenticated(Q);
      // Checked before the password: a throttled client would otherwise
      // tell the right one by its answer.
      if (LServer && Q && LServer->AuthMonitor()) {
        Integer LCount = 0;
        LServer->AuthMonitor()->GetLastAuthAttempt(Q->RemoteIp, userName, LCount);
        if (LCount > 6) throw EKvHTTPException(u"Too many authentication failures!", 429);
      }
      if (!LServer || !LServer->Authenticate(userName, passWord, LRole)) {
        if (FLogger) FLogger->Error(SKvInvalidLogon);
        throw EKvHTTPForbidden(SKvInvalidLogon, 404);
      }
      if (LTransport)
        if (TKvHTTPServerResponse* R = HTTPResponse()) R->WwwAuthenticate = AnsiString();
    }
    const TIntf<IKvAppServerSession> S = CreateSession(userName, LRole, false);
    const String LId = S->GetSessionId();
    if (LServer && LServer->UseSessionCookies())
      if (TKvHTTPServerResponse* R = HTTPResponse())
        R->AddCookie(u"X-Session-Id", LId + (SecureRequest(LServer, Q) ? u"; Secure; Path=/" : u"; Path=/"));
    if (FLogger) FLogger->Trace(u"Authenticated; SessionId=" + S->Implementor()->SessionHash());
    LExit();
    return LId;
  } catch (...) {
    LExit();
    throw;
  }
}

void TKvAppServerSessionManager::KeepSessionAlive() {
  TKvAppServerSession* S = Korvane::Session();
  if (!S) throw EKvHTTPNotFound(SKvSessionGone, 404);
  S->ResetSessionTimer();
}

String TKvAppServerSessionManager::NewSession() {
  if (FLogger) FLogger->EnterMethod(u"NewSession", llTrace);
  auto LExit = [&] {
    if (FLogger) FLogger->ExitMethod(u"NewSession", llTrace);
  };
  try {
    const PKvHTTPServerRequest Q = HTTPRequest();
    if (!Q || Q->LogonName.empty()) throw EKvHTTPNotFound(SKvInvalidLogon, 404);
    AnsiString LRemembered;
    bool LRemember = false;
    if (TKvAppServerSession* C = Korvane::Session(); C && C->GetTempSession() && TransportAuthenticated(Q)) {
      LRemembered = C->GetHttpAuthSessionId();
      LRemember = true;
    }
    const TIntf<IKvAppServerSession> S = CreateSession(Q->LogonName, Q->RoleName, false);
    if (LRemember) S->Implementor()->SetHttpAuthSessionId(LRemembered);
    const String LId = S->GetSessionId();
    LExit();
    return LId;
  } catch (...) {
    LExit();
    throw;
  }
}

void TKvAppServerSessionManager::CloseSession() {
  if (FLogger) FLogger->EnterMethod(u"CloseSession", llTrace);
  try {
    if (TKvAppServerSession* S = Korvane::Session()) {
      const TIntf<IKvAppServerSession> LKeep = IntfOf(S);
      const String LLogon = S->GetLogonName();
      if (FLogger) FLogger->Trace(u"Closing session " + S->SessionHash() + u" for user " + LLogon);
      CloseSessionByName(LLogon, S->GetSessionId());
      SessionCookie(SKvDeletedCookie);
    }
  } catch (...) {
    if (FLogger) FLogger->ExitMethod(u"CloseSession", llTrace);
    throw;
  }
  if (FLogger) FLogger->ExitMethod(u"CloseSession", llTrace);
}

TIntf<IKvAppServerSession> TKvAppServerSessionManager::FirstClosable(
    const std::function<bool(TKvAppServerSession*)>& APredicate) {
  Lock(u"SessionManager.DropSession", CLockTimeOut);
  TUnlocker U(this);
  for (const auto& S : FSessions)
    if (!S->GetTempSession() && S->GetActive() && APredicate(S->Implementor())) return S;
  return nullptr;
}

void TKvAppServerSessionManager::Logoff() {
  TKvAppServerSession* C = Korvane::Session();
  if (!C) return;
  const String L = C->GetLogonName();
  if (FLogger) FLogger->EnterMethod(u"Logoff", llTrace);
  try {
    while (const TIntf<IKvAppServerSession> S =
               FirstClosable([&](TKvAppServerSession* X) { return X->GetLogonName() == L; })) {
      if (FLogger) FLogger->Trace(u"Closing session \"" + S->Implementor()->SessionHash() + u"\" for user " + L);
      S->Close();
    }
    SessionCookie(SKvDeletedCookie);
    const PKvHTTPServerRequest Q = HTTPRequest();
    if (Q && !Q->AuthTokenId.empty())
      if (TKvHTTPServerResponse* R = HTTPResponse()) R->AddCookie(Q->AuthTokenName, SKvDeletedCookie);
    if (TransportAuthenticated(Q)) throw EKvHTTPLogoff(Q->AuthenticationType, u"401 Unauthorized.", 401);
  } catch (...) {
    if (FLogger) FLogger->ExitMethod(u"Logoff", llTrace);
    throw;
  }
  if (FLogger) FLogger->ExitMethod(u"Logoff", llTrace);
}

bool TKvAppServerSessionManager::SessionExists(const String& userName, const String& sessionId,
                                               bool clearEventQueue) {
  Lock(u"SessionManager.SessionExists", INFINITE);
  TUnlocker U(this);
  if (FLogger) FLogger->EnterMethod(Format(u"SessionExists(%s, %s)", {userName, KvSessionHash(sessionId)}), llTrace);
  bool R = false;
  if (!sessionId.starts_with(u'!')) {
    for (size_t I = FSessions.size(); I-- > 0;) {
      TKvAppServerSession* S = FSessions[I]->Implementor();
      const bool LMatch = S->GetLogonName() == userName && S->GetSessionId() == sessionId && S->GetActive();
      if (FLogger)
        FLogger->Trace(Format(LMatch ? u"Match: Session %d; Username: %s; Id: %s"
                                     : u"No Match: Session %d; Username: %s; Id: %s",
                              {Integer(I), S->GetLogonName(), S->SessionHash()}));
      if (LMatch) {
        if (clearEventQueue) S->ClearWaitQueue();
        R = true;
        break;
      }
    }
  }
  if (!R && FLogger) FLogger->Trace(u"The session does NOT (or no longer) exist!");
  if (FLogger) FLogger->ExitMethod(u"SessionExists", llTrace);
  return R;
}

TKvAppServerSession* TKvAppServerSessionManager::CurrentOrForbidden() {
  TKvAppServerSession* S = Korvane::Session();
  if (!S) throw EKvHTTPForbidden(SKvNoActiveSession, 403);
  return S;
}

void TKvAppServerSessionManager::Advise(const String& moduleName, const String& eventName, bool queue,
                                        const String& eventFormat, const String& eventCallBack) {
  CurrentOrForbidden()->Advise(moduleName, eventName, queue, GetDataSerializationFormat(eventFormat), eventCallBack);
}

void TKvAppServerSessionManager::Unadvise(const String& moduleName, const String& eventName) {
  CurrentOrForbidden()->Unadvise(moduleName, eventName);
}

TKvAppServerEventData TKvAppServerSessionManager::GetEvent(Integer) {
  throw Exception(u"Please use the JSON GetEvent entry!");
}

void TKvAppServerSessionManager::SetSessionTimeOut(Integer timeOut) {
  TKvAppServerSession* S = CurrentOrForbidden();
  // A client may not outlive every idle rule (nor hide from GetSessions).
  S->SetSessionTimeOut(std::min(std::max(timeOut, 1), MaxClientSessionTimeOut()));
}

void TKvAppServerSessionManager::SetSessionUserName(const String& userName) {
  CurrentOrForbidden()->SetUserName(userName);
}

TKvAppServerSessionInfo TKvAppServerSessionManager::InfoOf(TKvAppServerSession* S) {
  TKvAppServerSessionInfo R;
  R.SessionHash = S->SessionHash();
  R.Domain = S->GetDomainName();
  R.UserName = S->GetLogonName();
  R.CreatedOn = S->GetCreatedOn();
  R.LastCall = S->GetLastCall();
  R.Temporary = S->GetTempSession();
  return R;
}

TKvAppServerSessionInfo TKvAppServerSessionManager::GetCurrentSession() { return InfoOf(CurrentOrForbidden()); }

void TKvAppServerSessionManager::RequireAdministrator() {
  TKvAppServerSession* S = Korvane::Session();
  if (!S || !SameText(S->GetRoleName(), u"administrator")) throw EKvHTTPForbidden(u"Forbidden", 403);
}

TKvAppServerSessionInfos TKvAppServerSessionManager::GetSessions() {
  RequireAdministrator();
  TKvAppServerSessionInfos R;
  Lock(u"SessionManager.GetSessions", CLockTimeOut);
  TUnlocker U(this);
  for (const auto& S : FSessions)
    if (S->GetActive() && S->GetSessionTimeOut() != 2147483647) R.push_back(InfoOf(S->Implementor()));
  return R;
}

void TKvAppServerSessionManager::DropSession(const String& sessionHash) {
  RequireAdministrator();
  if (const TIntf<IKvAppServerSession> S =
          FirstClosable([&](TKvAppServerSession* X) { return X->SessionHash() == sessionHash; })) {
    S->SetSessionTimeOut(1);
    S->Close();
  }
}

}  // namespace Korvane
