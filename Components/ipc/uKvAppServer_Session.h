// Sessions of the application server: identity, named values, the per-user
// store shared by a user's sessions, and the idle timer. The timers of all
// sessions of one manager run on the manager's single scheduler thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Rtl.h"
#include "RtlThreads.h"
#include "uKvAppServer.h"
#include "uKvHTTPServer.h"
#include "uKvHTTPServer_Auth.h"
#include "uKvLogger.h"
#include "uKvSerializer.h"

namespace Korvane {

class TKvAppServerSession;
class TKvAppServerCustomModule;
class TObject;

// The idle time-out in seconds given to every new session.
extern std::atomic<Int64> SESSIONTIMEOUT;

// A session's event queue holds at most this many events; beyond, the
// oldest is dropped.
extern std::atomic<Int64> SESSIONEVENTQUEUELIMIT;

// One event registration of a session.
struct TKvRegisteredEvent {
  String ModuleName;  // "*" allowed
  String EventName;   // "*" allowed
  bool Queue = false;  // False: only the newest event of a module and name stays queued
  TKvSerializeFormat EventFormat = TKvSerializeFormat::JSON;
  String Callback;  // empty for none
};

// One queued event.
struct TKvAppServerSessionEvent {
  String ModuleName;
  String EventName;
  TKvSerializeFormat EventFormat = TKvSerializeFormat::JSON;
  TKvSerializedData EventData;  // UTF-8; empty for an event without arguments
};
using PKvAppServerSessionEvent = TKvAppServerSessionEvent*;

// Waits for one of the handles (eventfds), the time-out or a condition of
// its own: 0 and 1 for the handles, 2 and 3 for its own conditions (server
// stop, client gone), bit 128 for an abandoned wait, 258 for the time-out,
// 4294967295 for a failure.
using TKvAppServerModuleWaitForEvent = std::function<Cardinal(Integer ATimeOut, const std::vector<NativeUInt>& AHandles)>;

// 40 characters drawn uniformly from A-Z, a-z, 0-9 by the system's CSPRNG.
String GenerateSessionId();
// What log lines show in place of an id: base64 of the SHA-1 of its UTF-8 bytes.
String KvSessionHash(const String& ASessionId);

// What a session needs of the manager that keeps it.
class TKvAppServerSessionManagerBase {
 public:
  virtual ~TKvAppServerSessionManagerBase() = default;
  // Re-entrant for its owner thread; raises when not obtained in time.
  virtual void Lock(const String& AName, Cardinal ATimeOut) = 0;
  virtual void Unlock() = 0;
  // The sessions in list order; valid while the lock is held.
  virtual std::vector<TKvAppServerSession*> SessionList() = 0;
  virtual void CloseSessionByName(const String& ALogonName, const String& ASessionId) = 0;
  virtual TIntf<IKvLogger> SessionLogger() = 0;
  virtual TIntf<IKvLogger> EventLogger() = 0;
  // The one thread that runs the idle timers; it outlives every session.
  virtual TKvHTTPServerAuthScheduler* SessionScheduler() = 0;
  // The server whose OnAuthenticate hears of session logons, or nil.
  virtual TKvAppServer* SessionAppServer() = 0;
};

class IKvAppServerSessionUserValues : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{6D0E3C2A-8B51-4F6E-9C1D-3A7F2B9E4D10}");
  virtual String GetLogonName() = 0;
  virtual bool HasValue(const String& AName) = 0;
  virtual TValue GetValue(const String& AName) = 0;
  virtual void SetValue(const String& AName, const TValue& AValue) = 0;
  virtual void ClearValue(const String& AName) = 0;
  virtual void ClearValues() = 0;
};

class IKvAppServerSession : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2F8B7A41-C6D3-4E59-A0B2-7E1C9D4F3A65}");
  virtual TKvAppServerSession* Implementor() = 0;
  virtual bool GetActive() = 0;
  virtual bool GetTempSession() = 0;
  virtual TDateTime GetCreatedOn() = 0;
  virtual Word GetLanguageId() = 0;
  virtual String GetSessionId() = 0;
  virtual void SetSessionId(const String& AValue) = 0;
  virtual AnsiString GetHttpAuthSessionId() = 0;
  virtual String GetLogonName() = 0;
  virtual void SetLogonName(const String& AValue) = 0;
  virtual String GetRoleName() = 0;
  virtual String GetUserName() = 0;
  virtual void SetUserName(const String& AValue) = 0;
  virtual String GetUserAlias() = 0;
  virtual String GetDomainName() = 0;
  virtual void SetDomainName(const String& AValue) = 0;
  virtual Integer GetSessionTimeOut() = 0;
  virtual void SetSessionTimeOut(Integer AValue) = 0;
  virtual TDateTime GetLastCall() = 0;
  virtual TIntf<IKvAppServerSessionUserValues> GetUserValues() = 0;
  virtual bool HasValue(const String& AName) = 0;
  virtual TValue GetValue(const String& AName) = 0;
  virtual void SetValue(const String& AName, const TValue& AValue) = 0;
  virtual void ClearValue(const String& AName) = 0;
  virtual void ClearValues() = 0;
  virtual void ResetSessionTimer() = 0;
  virtual void StopSessionTimer() = 0;
  virtual void StartSessionTimer() = 0;
  virtual void Close() = 0;
  // Session events.
  virtual void Advise(const String& AModuleName, const String& AEventName, bool AQueue,
                      TKvSerializeFormat AEventFormat, const String& AEventCallBack) = 0;
  virtual void Unadvise(const String& AModuleName, const String& AEventName) = 0;
  virtual bool IsListeningFor(const String& AModuleName, const String& AEventName) = 0;
  virtual void ClearEvents() = 0;
  virtual void ClearWaitQueue() = 0;
  virtual TKvSerializedData WaitForEvent(TKvAppServer* ASender, Cardinal ATimeOut,
                                         const TKvAppServerModuleWaitForEvent& AWaitFor, String& AModuleName,
                                         String& AEventName, bool& ATimedOut, TKvSerializeFormat& AEventFormat) = 0;
  virtual void TriggerEvent(TKvAppServerCustomModule* ASender, const String& AEventName, PTypeInfo AType,
                            const TValArray& AArgs) = 0;
};

// Named values under one lock; names are case-sensitive. A replaced or
// removed value is disposed of: an owner-less component is freed unless it
// destroys itself with its last reference; an interface loses our reference.
class TKvAppServerValueStore {
 public:
  // AOwnerText names the store in trace lines.
  TKvAppServerValueStore(TIntf<IKvLogger> ALogger, String AOwnerText);
  ~TKvAppServerValueStore();
  bool HasValue(const String& AName);
  TValue GetValue(const String& AName);
  void SetValue(const String& AName, const TValue& AValue);
  void ClearValues();
  static bool IsNilValue(const TValue& AValue);

 private:
  static void Dispose(TValue& AValue);
  TIntf<IKvLogger> FLogger;
  String FOwnerText;
  std::mutex FLock;
  std::map<String, TValue> FValues;
};

class TKvAppServerSessionUserValues : public TInterfacedObject, public virtual IKvAppServerSessionUserValues {
 public:
  KV_CLASS(TKvAppServerSessionUserValues, TInterfacedObject, u"uKvAppServer")
  TKvAppServerSessionUserValues(TIntf<IKvLogger> ALogger, const String& ALogonName);
  ~TKvAppServerSessionUserValues() override;
  String GetLogonName() override { return FLogonName; }
  bool HasValue(const String& AName) override { return FStore.HasValue(AName); }
  TValue GetValue(const String& AName) override { return FStore.GetValue(AName); }
  void SetValue(const String& AName, const TValue& AValue) override { FStore.SetValue(AName, AValue); }
  void ClearValue(const String& AName) override { FStore.SetValue(AName, TValue()); }
  void ClearValues() override { FStore.ClearValues(); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  String FLogonName;
  TKvAppServerValueStore FStore;
};

using TKvOnCloseSession = std::function<void(TObject* ASender)>;

class TKvAppServerSession : public TInterfacedObject, public virtual IKvAppServerSession {
 public:
  KV_CLASS(TKvAppServerSession, TInterfacedObject, u"uKvAppServer")
  // Without a current session the creating thread takes the new one as its own.
  TKvAppServerSession(TKvAppServerSessionManagerBase* AModule, const String& ALogonName, bool ATempSession);
  ~TKvAppServerSession() override;
  void AfterConstruction() override;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  TKvAppServerSession* Implementor() override { return this; }
  bool GetActive() override { return FActive.load(); }
  bool GetTempSession() override { return FTempSession; }
  TDateTime GetCreatedOn() override { return FCreatedOn; }
  Word GetLanguageId() override { return 9; }
  String GetSessionId() override;
  void SetSessionId(const String& AValue) override;
  AnsiString GetHttpAuthSessionId() override;
  void SetHttpAuthSessionId(const AnsiString& AValue);
  String GetLogonName() override;
  void SetLogonName(const String& AValue) override;
  String GetRoleName() override;
  void SetRoleName(const String& AValue);
  String GetUserName() override;
  void SetUserName(const String& AValue) override;
  String GetUserAlias() override;
  virtual String GetDomainName() override;
  void SetDomainName(const String& AValue) override;
  Integer GetSessionTimeOut() override;
  void SetSessionTimeOut(Integer AValue) override;
  TDateTime GetLastCall() override { return TDateTime(FLastCall.load()); }
  TIntf<IKvAppServerSessionUserValues> GetUserValues() override;
  bool HasValue(const String& AName) override { return FDictionary->HasValue(AName); }
  TValue GetValue(const String& AName) override { return FDictionary->GetValue(AName); }
  void SetValue(const String& AName, const TValue& AValue) override { FDictionary->SetValue(AName, AValue); }
  void ClearValue(const String& AName) override { FDictionary->SetValue(AName, TValue()); }
  void ClearValues() override { FDictionary->ClearValues(); }
  void ResetSessionTimer() override;
  void StopSessionTimer() override;
  void StartSessionTimer() override;
  void Close() override;

  // Session events. Only non-temporary sessions have event state; on a
  // temporary one these find, queue and return nothing (Advise raises).
  void Advise(const String& AModuleName, const String& AEventName, bool AQueue, TKvSerializeFormat AEventFormat,
              const String& AEventCallBack) override;
  void Unadvise(const String& AModuleName, const String& AEventName) override;
  bool IsListeningFor(const String& AModuleName, const String& AEventName) override;
  void ClearEvents() override;
  // Cancels every waiting call: each answers as a time-out.
  void ClearWaitQueue() override;
  TKvSerializedData WaitForEvent(TKvAppServer* ASender, Cardinal ATimeOut, const TKvAppServerModuleWaitForEvent& AWaitFor,
                                 String& AModuleName, String& AEventName, bool& ATimedOut,
                                 TKvSerializeFormat& AEventFormat) override;
  void TriggerEvent(TKvAppServerCustomModule* ASender, const String& AEventName, PTypeInfo AType,
                    const TValArray& AArgs) override;
  // The oldest queued event, or nil when the queue is empty, its lock busy
  // or the session closed. The caller disposes of it.
  PKvAppServerSessionEvent GetQueudEvent();
  // At most this many calls wait on one session; one more cancels the oldest.
  static constexpr size_t MaxWaitingCalls = 2;
  // Events queued now, and calls waiting now (for monitors and tests).
  size_t QueuedEventCount();
  size_t WaitingCallCount();

  String RemoteIp() const { return FRemoteIp; }
  TKvAppServerSessionManagerBase* SessionManager() const { return FSessionManager; }
  void* UserData() const { return FUserData; }
  void SetUserData(void* AValue) { FUserData = AValue; }
  void SetOnCloseSession(TKvOnCloseSession AValue) { FOnCloseSession = std::move(AValue); }
  // The hash that log lines show.
  String SessionHash();
  // The per-user store if this session has one already (nil otherwise).
  TIntf<IKvAppServerSessionUserValues> UserValuesIfAny();

 private:
  struct TTimerState;
  void CreateSessionTimer(Int64 ATimeOut);
  void ArmTimer();
  static void Arm(const std::shared_ptr<TTimerState>& AState);
  static void TimerDue(const std::shared_ptr<TTimerState>& AState, const std::atomic<UInt64>& AJobId);

  TKvAppServerSessionManagerBase* FModule;
  TKvAppServerSessionManagerBase* FSessionManager;
  TIntf<IKvLogger> FLogger;
  TIntf<IKvLogger> FEventLogger;
  std::atomic<Int64> FEventID{0};  // numbers the WaitForEvent calls in log lines
  std::atomic<bool> FActive{true};
  std::atomic<bool> FDestroying{false};
  bool FTempSession;
  String FRemoteIp;
  mutable std::mutex FIdentityLock;  // the text fields below
  String FSessionId;
  AnsiString FHttpAuthSessionId;
  String FLogonName;
  String FRoleName;
  String FDomainName;
  String FUserName;
  String FUserAlias;
  void* FUserData = nullptr;
  TDateTime FCreatedOn;
  std::atomic<Int64> FSessionTimeOut{0};
  std::atomic<bool> FSessionTimerPaused{false};
  std::atomic<double> FLastCall{0};
  std::unique_ptr<TKvAppServerValueStore> FDictionary;
  std::mutex FUserValuesLock;
  TIntf<IKvAppServerSessionUserValues> FUserValues;
  std::shared_ptr<TTimerState> FTimer;
  TKvOnCloseSession FOnCloseSession;

  struct TEventState;
  struct TWaitEntry;
  void CloseEventState();
  void DeliverEvent(const TKvRegisteredEvent& ARegistration, const TKvAppServerSessionEvent& AEvent);
  // Raises EKvHTTPForbidden unless the callback host may be reached.
  void CheckCallbackHost(const String& AHost);
  struct TEventStateDelete {
    void operator()(TEventState* AState) const;
  };
  static TEventState* NewEventState();
  // Created with the timer: only non-temporary sessions have one.
  std::unique_ptr<TEventState, TEventStateDelete> FEvents;
};

// The calling thread's current session becomes ASession (nil allowed): a
// request not yet authenticated takes the session's logon and role, the
// server's OnAuthenticate hears of the logon, then OnSetThreadSession.
void SetSession(TKvAppServerSession* ASession);
using TKvOnSetThreadSession = std::function<void(TKvAppServerSession* ASession)>;
extern TKvOnSetThreadSession OnSetThreadSession;

using TKvOnAppServerSessionCreated = std::function<void(const TIntf<IKvAppServerSession>& ASession)>;
void AddOnSessionCreated(TKvOnAppServerSessionCreated ACallback);
// Calls every callback, in the order added, under the list's lock.
void KvAppServerNotifySessionCreated(const TIntf<IKvAppServerSession>& ASession);

// A thread that carries its creator's session: Execute makes it current.
// Descendants call the inherited Execute first.
class TKvSessionThread : public TThread {
 public:
  KV_CLASS(TKvSessionThread, TThread, u"uKvAppServer")
  TKvSessionThread();
  void BeforeDestruction() override;
  const TIntf<IKvAppServerSession>& Session() const { return FSession; }

 protected:
  void Execute() override;

 private:
  TIntf<IKvAppServerSession> FSession;
};

}  // namespace Korvane
