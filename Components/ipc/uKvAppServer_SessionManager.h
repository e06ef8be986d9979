// The session manager: keeps the sessions of an application server and is
// at the same time its module "SessionManager", through whose web methods
// clients log on, keep their sessions alive, inspect and close them, and
// administrators list and drop them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "uKvAppServer.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_Session.h"
#include "uKvHTTPServer_Auth.h"

namespace Korvane {

class TKvAppServerSessionManager;

// Passed as both arguments of CloseSessionByName: every session.
inline constexpr char16_t SKvAllSessions[] = u"{C052DB00-60A1-4708-A771-34572CDC0E2B}";
inline constexpr char16_t SKvNoActiveSession[] = u"There is no active session!";
inline constexpr char16_t SKvInvalidLogon[] = u"Invalid username and or password!";
inline constexpr char16_t SKvSessionGone[] = u"The specified session does not (or no longer) exist(s)!";
// The value of a deleted session cookie.
inline constexpr char16_t SKvDeletedCookie[] = u"deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT";

// A handler may build the session itself (a TKvAppServerSession); nil lets the manager build one.
using TKvAppServerOnCreateSession = std::function<TIntf<IKvAppServerSession>(
    TKvAppServerSessionManager* ASessionManager, const String& AUserName, const bool ATempSession)>;

struct TKvAppServerSessionInfo {
  String SessionHash;
  String Domain;
  String UserName;  // the logon name
  TDateTime CreatedOn{};
  TDateTime LastCall{};
  bool Temporary = false;
};
void KvDescribeType(TKvTypeTag<TKvAppServerSessionInfo>, TRttiBuilder<TKvAppServerSessionInfo>& B);
using TKvAppServerSessionInfos = std::vector<TKvAppServerSessionInfo>;

// The result of the web method GetEvent; the JSON responder fills it.
struct TKvAppServerEventData {
  bool Success = false;
  Integer TimeOut = 0;
  String ModuleName;
  String EventName;
  TObject* Value = nullptr;
};
void KvDescribeType(TKvTypeTag<TKvAppServerEventData>, TRttiBuilder<TKvAppServerEventData>& B);

class TKvAppServerSessionManager : public TKvAppServerCustomModule, public TKvAppServerSessionManagerBase {
 public:
  KV_DESCRIBED_CLASS(TKvAppServerSessionManager, TKvAppServerCustomModule, u"uKvAppServer")
  // AOwner is required. The loggers are children of the most recently
  // created application server's logger.
  explicit TKvAppServerSessionManager(TComponent* AOwner);
  ~TKvAppServerSessionManager() override;

  // Re-entrant for the holder; raises the lock error when not entered within ATimeOut ms.
  void Lock(const String& ALockedBy, Cardinal ATimeOut) override;
  void Unlock() override;
  // The holder's description of the last successful Lock.
  String LockedBy();

  TIntf<IKvAppServerSession> CreateSession(const String& ALogonName, const String& ARoleName, bool ATempSession);
  TIntf<IKvAppServerSession> FindSessionById(const String& ASessionId);
  TIntf<IKvAppServerSession> FindSessionByLogonName(const String& ALogonName);
  TIntf<IKvAppServerSession> FindSession(const String& ALogonName, const String& ASessionId);
  TIntf<IKvAppServerSession> ActiveSession();
  void CloseSessionByName(const String& AUserName, const String& ASessionId) override;
  // Entries of the list, closed ones included. Count waits for the lock without limit.
  Integer Count();
  Integer SessionCount();
  TIntf<IKvAppServerSession> GetSession(Integer AIndex);
  // For a caller that holds the lock already.
  TIntf<IKvAppServerSession> GetSesssion(Integer AIndex);
  // The current session's registrations; False without a session.
  bool IsListeningFor(const String& AModuleName, const String& AEventName);

  const TKvAppServerOnCreateSession& OnCreateSession() const { return FOnCreateSesson; }
  void SetOnCreateSession(TKvAppServerOnCreateSession AValue) { FOnCreateSesson = std::move(AValue); }
  // The most a client may set through the web method SetSessionTimeOut (s).
  Integer MaxClientSessionTimeOut() const { return FMaxClientSessionTimeOut.load(); }
  void SetMaxClientSessionTimeOut(Integer AValue) { FMaxClientSessionTimeOut.store(AValue < 1 ? 1 : AValue); }
  const TIntf<IKvLogger>& ManagerLogger() const { return FLogger; }

  // TKvAppServerSessionManagerBase
  std::vector<TKvAppServerSession*> SessionList() override;
  TIntf<IKvLogger> SessionLogger() override { return FSessionLogger; }
  TIntf<IKvLogger> EventLogger() override { return FEventLogger; }
  TKvHTTPServerAuthScheduler* SessionScheduler() override { return FScheduler.get(); }
  TKvAppServer* SessionAppServer() override;

  // Web methods.
  String Authenticate(const String& userName, const String& passWord);
  void KeepSessionAlive();
  String NewSession();
  void CloseSession();
  void Logoff();
  bool SessionExists(const String& userName, const String& sessionId, bool clearEventQueue);
  void Advise(const String& moduleName, const String& eventName, bool queue, const String& eventFormat,
              const String& eventCallBack);
  void Unadvise(const String& moduleName, const String& eventName);
  TKvAppServerEventData GetEvent(Integer timeOut);
  void SetSessionTimeOut(Integer timeOut);
  void SetSessionUserName(const String& userName);
  TKvAppServerSessionInfo GetCurrentSession();
  TKvAppServerSessionInfos GetSessions();
  void DropSession(const String& sessionHash);

 private:
  // The current session, or 403 "There is no active session!".
  TKvAppServerSession* CurrentOrForbidden();
  void RequireAdministrator();
  // Sets the "X-Session-Id" cookie on the current response when the server uses session cookies.
  void SessionCookie(const String& AValue);
  static TKvAppServerSessionInfo InfoOf(TKvAppServerSession* ASession);
  // Under the lock: the first active, non-temporary entry that APredicate accepts.
  TIntf<IKvAppServerSession> FirstClosable(const std::function<bool(TKvAppServerSession*)>& APredicate);

  // Outlives every session it times.
  std::unique_ptr<TKvHTTPServerAuthScheduler> FScheduler;
  // Re-entrant for its holder, with a limited wait; over a condition
  // variable, which the thread checkers see through.
  class TManagerLock {
   public:
    // ATimeOut in ms; INFINITE waits without limit, 0 tries once.
    bool Enter(Cardinal ATimeOut);
    void Leave();

   private:
    std::mutex FLock;
    std::condition_variable FFree;
    std::thread::id FOwner;
    Integer FCount = 0;
  };
  TManagerLock FCritSection;
  std::mutex FLockedByLock;  // read by threads that failed to get FCritSection
  String FLockedBy;
  TKvAppServerOnCreateSession FOnCreateSesson;
  std::vector<TIntf<IKvAppServerSession>> FSessions;
  TIntf<IKvLogger> FLogger;
  TIntf<IKvLogger> FSessionLogger;
  TIntf<IKvLogger> FEventLogger;
  std::atomic<Integer> FMaxClientSessionTimeOut{86400};
};

// Sessions that CreateSession made during the calling thread's request are
// kept alive until the request ends; the dispatcher lets them go.
void KvAppServerReleaseRequestSessions();

}  // namespace Korvane
