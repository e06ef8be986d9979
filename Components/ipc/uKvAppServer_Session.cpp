#include "uKvAppServer_Session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>

#include <cassert>
#include <condition_variable>
#include <thread>

#include "uKvAppServer_Modules.h"
#include "uKvClasses_Objects.h"
#include "uKvSha1.h"
#include "uKvTypes.h"

namespace Korvane {

std::atomic<Int64> SESSIONTIMEOUT{300};
TKvOnSetThreadSession OnSetThreadSession;

namespace {

constexpr char KSessionIdChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int KSessionIdLength = 40;
constexpr Cardinal KUserValuesLockTimeOut = 5000;

std::mutex GSessionCreatedLock;
std::vector<TKvOnAppServerSessionCreated> GSessionCreated;

String RemoteAddressText(const void* ASockAddr) {
  const auto* A = static_cast<const sockaddr*>(ASockAddr);
  char Buf[INET6_ADDRSTRLEN] = {};
  if (A && A->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(A)->sin_addr, Buf, sizeof Buf);
  else if (A && A->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(A)->sin6_addr, Buf, sizeof Buf);
  return Utf8ToString(Buf);
}

}  // namespace

String GenerateSessionId() {
  // 62 * 4 = 248: bytes at or above it are drawn again, so each character
  // is equally likely.
  String r;
  r.reserve(KSessionIdLength);
  unsigned char Buf[64];
  while (r.size() < size_t(KSessionIdLength)) {
    if (RAND_bytes(Buf, sizeof Buf) != 1) throw Exception(u"The random source failed!");
    for (unsigned char b : Buf) {
      if (b >= 248) continue;
      r.push_back(char16_t(KSessionIdChars[b % 62]));
      if (r.size() == size_t(KSessionIdLength)) break;
    }
  }
  return r;
}

String KvSessionHash(const String& ASessionId) { return KvHashString(ASessionId, beBase64); }

// ---------------------------------------------------------------------------
// Value stores

TKvAppServerValueStore::TKvAppServerValueStore(TIntf<IKvLogger> ALogger, String AOwnerText)
    : FLogger(std::move(ALogger)), FOwnerText(std::move(AOwnerText)) {}

TKvAppServerValueStore::~TKvAppServerValueStore() { ClearValues(); }

bool TKvAppServerValueStore::IsNilValue(const TValue& AValue) {
  if (AValue.IsEmpty()) return true;
  switch (AValue.Kind()) {
    case tkClass:
      return AValue.AsObject() == nullptr;
    case tkInterface:
      return AValue.AsInterface() == nullptr;
    case tkPointer:
      return *static_cast<void* const*>(AValue.GetReferenceToRawData()) == nullptr;
    case tkVariant:
      return KvVarIsEmpty(AValue.AsVariant());
    default:
      return false;
  }
}

bool TKvAppServerValueStore::HasValue(const String& AName) {
  std::lock_guard<std::mutex> G(FLock);
  auto It = FValues.find(AName);
  return It != FValues.end() && !IsNilValue(It->second);
}

TValue TKvAppServerValueStore::GetValue(const String& AName) {
  std::lock_guard<std::mutex> G(FLock);
  auto It = FValues.find(AName);
  return It == FValues.end() ? TValue() : It->second;
}

void TKvAppServerValueStore::Dispose(TValue& AValue) {
  if (AValue.Kind() == tkClass) {
    TObject* o = AValue.AsObject();
    auto* c = dynamic_cast<TComponent*>(o);
    if (c && !c->Owner()) {
      auto* k = dynamic_cast<IKvComponent*>(o);
      if (!(k && k->GetAutoDestroy())) c->Free();
    }
  }
  AValue = TValue();  // an interface loses our reference here
}

void TKvAppServerValueStore::SetValue(const String& AName, const TValue& AValue) {
  TValue Old;
  {
    std::lock_guard<std::mutex> G(FLock);
    if (FLogger) {
      if (AValue.IsEmpty())
        FLogger->Trace(FOwnerText + u".ClearValue(" + AName + u")");
      else
        FLogger->Trace(FOwnerText + u".SetValue(" + AName + u", " + AValue.ToString() + u")");
    }
    auto It = FValues.find(AName);
    if (It != FValues.end()) {
      Old = std::move(It->second);
      if (AValue.IsEmpty())
        FValues.erase(It);
      else
        It->second = AValue;
    } else if (!AValue.IsEmpty()) {
      FValues.emplace(AName, AValue);
    }
    if (!Old.IsEmpty()) Dispose(Old);
  }
}

void TKvAppServerValueStore::ClearValues() {
  std::map<String, TValue> Gone;
  {
    std::lock_guard<std::mutex> G(FLock);
    Gone.swap(FValues);
    for (auto& [Name, Value] : Gone) Dispose(Value);
  }
}

TKvAppServerSessionUserValues::TKvAppServerSessionUserValues(TIntf<IKvLogger> ALogger, const String& ALogonName)
    : FLogonName(ALogonName), FStore(std::move(ALogger), ALogonName) {}

TKvAppServerSessionUserValues::~TKvAppServerSessionUserValues() = default;

HRESULT TKvAppServerSessionUserValues::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvAppServerSessionUserValues>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------
// The idle timer. One job on the manager's scheduler stands for the Part's
// wait: a signal replaces the job with a full new wait; a due job closes the
// session unless paused. The state outlives the session so that a job that
// is running when the session goes finds it gone instead of freed memory.

struct TKvAppServerSession::TTimerState {
  std::mutex M;
  std::condition_variable CV;
  TKvAppServerSession* Session = nullptr;  // nil once the session is gone
  TKvHTTPServerAuthScheduler* Scheduler = nullptr;
  TIntf<IKvLogger> Logger;
  String Hash;
  UInt64 JobId = 0;
  bool Running = false;
  std::thread::id RunningOn;
  bool Ended = false;

  void End() {  // under M
    if (Ended) return;
    Ended = true;
    if (Logger) Logger->Info(u"Sessiontimer for session " + Hash + u" removed");
  }
};

void TKvAppServerSession::CreateSessionTimer(Int64 ATimeOut) {
  assert(!FTempSession && FSessionManager && FSessionManager->SessionScheduler());
  FSessionTimeOut.store(std::max<Int64>(5, ATimeOut));
  FTimer = std::make_shared<TTimerState>();
  FTimer->Session = this;
  FTimer->Scheduler = FSessionManager->SessionScheduler();
  FTimer->Logger = FLogger;
  FTimer->Hash = SessionHash();
  ArmTimer();
}

void TKvAppServerSession::ArmTimer() {
  if (FTimer) Arm(FTimer);
}

void TKvAppServerSession::Arm(const std::shared_ptr<TTimerState>& S) {
  std::lock_guard<std::mutex> G(S->M);
  TKvAppServerSession* const LSession = S->Session;  // alive while set, under M
  if (S->Ended || !LSession) return;
  if (S->JobId) S->Scheduler->Cancel(S->JobId);
  S->JobId = 0;
  if (!LSession->FActive.load()) {  // the loop ends at its next wake-up
    S->End();
    return;
  }
  // Held in 64-bit milliseconds: a time-out of 2^31 s does not overflow.
  const UInt64 Due = S->Scheduler->Now() + UInt64(std::max<Int64>(0, LSession->FSessionTimeOut.load())) * 1000u;
  auto Job = std::make_shared<std::atomic<UInt64>>(0);
  std::weak_ptr<TTimerState> W = S;
  const UInt64 Id = S->Scheduler->Schedule(Due, [W, Job] {
    if (std::shared_ptr<TTimerState> L = W.lock()) TimerDue(L, *Job);
  });
  Job->store(Id);
  S->JobId = Id;
}

void TKvAppServerSession::TimerDue(const std::shared_ptr<TTimerState>& AState, const std::atomic<UInt64>& AJobId) {
  TKvAppServerSession* LSession;
  {
    std::lock_guard<std::mutex> G(AState->M);
    if (AState->JobId != AJobId.load() || !AState->Session || AState->Ended) return;
    AState->JobId = 0;
    LSession = AState->Session;
    if (LSession->FSessionTimerPaused.load() || LSession->FDestroying.load()) {
      if (!LSession->FActive.load()) AState->End();
      LSession = nullptr;
    } else {
      AState->Running = true;
      AState->RunningOn = std::this_thread::get_id();
    }
  }
  if (!LSession) {
    Arm(AState);  // a paused timer waits again
    return;
  }
  String Logon, Id;
  {
    std::lock_guard<std::mutex> G(LSession->FIdentityLock);
    Logon = LSession->FLogonName;
    Id = LSession->FSessionId;
  }
  try {
    if (AState->Logger) AState->Logger->Info(u"Session " + AState->Hash + u" timed out. The session will be closed.");
    // The manager may drop the last reference: the session then goes on this
    // thread, and its destructor does not wait for the job it runs in.
    if (TKvAppServerSessionManagerBase* M = LSession->FSessionManager) M->CloseSessionByName(Logon, Id);
  } catch (const Exception& E) {
    if (AState->Logger) AState->Logger->Error(u"SessionTimer Error: " + E.Message());
  }
  std::lock_guard<std::mutex> G(AState->M);
  AState->Running = false;
  AState->End();
  AState->CV.notify_all();
}

// ---------------------------------------------------------------------------
// The session

TKvAppServerSession::TKvAppServerSession(TKvAppServerSessionManagerBase* AModule, const String& ALogonName,
                                         bool ATempSession)
    : FModule(AModule), FSessionManager(AModule), FTempSession(ATempSession) {
  if (FModule) {
    FLogger = FModule->SessionLogger();
    FEventLogger = FModule->EventLogger();
  }
  FCreatedOn = Now();
  const PKvHTTPServerRequest R = HTTPRequest();
  FRemoteIp = R && R->HTTP_REQUEST && R->HTTP_REQUEST->Address.pRemoteAddress
                  ? RemoteAddressText(R->HTTP_REQUEST->Address.pRemoteAddress)
                  : (R && !R->RemoteIp.empty() ? R->RemoteIp : String(u"0.0.0.0"));
  FRoleName = u"Anonymous";
  FSessionId = GenerateSessionId();
  if (FTempSession) FSessionId = u"!" + FSessionId.substr(0, 39);
  FDictionary = std::make_unique<TKvAppServerValueStore>(FLogger, SessionHash());
  SetLogonName(ALogonName);
  FLastCall.store(double(Now()));
  if (!FTempSession) {
    FEvents.reset(NewEventState());
    CreateSessionTimer(SESSIONTIMEOUT.load());
    if (FLogger) FLogger->Info(u"Session " + SessionHash() + u" started for " + ALogonName);
  }
}

void TKvAppServerSession::AfterConstruction() {
  TInterfacedObject::AfterConstruction();
  if (!Korvane::Session()) SetSession(this);
}

TKvAppServerSession::~TKvAppServerSession() {
  FDestroying.store(true);
  if (FActive.load() && !FTempSession) Close();
  if (const std::shared_ptr<TTimerState> S = FTimer) {
    std::unique_lock<std::mutex> G(S->M);
    if (S->JobId) S->Scheduler->Cancel(S->JobId);
    S->JobId = 0;
    // Wait for a running job, unless it is this thread that runs it.
    S->CV.wait(G, [&] { return !S->Running || S->RunningOn == std::this_thread::get_id(); });
    S->Session = nullptr;
    S->End();
  }
  if (Korvane::Session() == this) KvAppServerSetThreadSession(nullptr);
  {
    std::lock_guard<std::mutex> G(FUserValuesLock);
    FUserValues = nullptr;
  }
  FDictionary->ClearValues();
  FDictionary.reset();
  if (!FTempSession && FLogger) FLogger->Info(u"Session " + SessionHash() + u" closed.");
}

HRESULT TKvAppServerSession::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvAppServerSession>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

String TKvAppServerSession::SessionHash() { return KvSessionHash(GetSessionId()); }

String TKvAppServerSession::GetSessionId() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FSessionId;
}

void TKvAppServerSession::SetSessionId(const String& AValue) {
  std::lock_guard<std::mutex> G(FIdentityLock);
  FSessionId = AValue;
}

AnsiString TKvAppServerSession::GetHttpAuthSessionId() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FHttpAuthSessionId;
}

void TKvAppServerSession::SetHttpAuthSessionId(const AnsiString& AValue) {
  std::lock_guard<std::mutex> G(FIdentityLock);
  FHttpAuthSessionId = AValue;
}

String TKvAppServerSession::GetLogonName() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FLogonName;
}

void TKvAppServerSession::SetLogonName(const String& AValue) {
  if (!FTempSession && FLogger) FLogger->Trace(SessionHash() + u".SetLogonName(" + AValue + u")");
  std::lock_guard<std::mutex> G(FIdentityLock);
  FLogonName = AValue;
  const size_t p = AValue.find(u'\\');
  if (p != String::npos) {
    FDomainName = AValue.substr(0, p);
    if (FUserName.empty()) FUserName = AValue.substr(p + 1);
  } else {
    FDomainName.clear();
    if (FUserName.empty()) FUserName = AValue;
  }
  FUserAlias = FUserName;
}

String TKvAppServerSession::GetRoleName() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FRoleName;
}

void TKvAppServerSession::SetRoleName(const String& AValue) {
  std::lock_guard<std::mutex> G(FIdentityLock);
  FRoleName = AValue;
}

String TKvAppServerSession::GetUserName() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FUserName;
}

void TKvAppServerSession::SetUserName(const String& AValue) {
  if (!FTempSession && FLogger) FLogger->Trace(SessionHash() + u".SetUserName(" + AValue + u")");
  std::lock_guard<std::mutex> G(FIdentityLock);
  FUserName = AValue;
}

String TKvAppServerSession::GetUserAlias() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FUserAlias;
}

String TKvAppServerSession::GetDomainName() {
  std::lock_guard<std::mutex> G(FIdentityLock);
  return FDomainName;
}

void TKvAppServerSession::SetDomainName(const String& AValue) {
  std::lock_guard<std::mutex> G(FIdentityLock);
  FDomainName = AValue;
}

Integer TKvAppServerSession::GetSessionTimeOut() { return Integer(FSessionTimeOut.load()); }

void TKvAppServerSession::SetSessionTimeOut(Integer AValue) {
  if (FLogger) FLogger->Trace(SessionHash() + u".SetSessionTimeOut(" + IntToStr(AValue) + u")");
  if (FTempSession) throw Exception(u"Not supported for Temp Sessions!");
  FSessionTimeOut.store(AValue);
  ArmTimer();
}

void TKvAppServerSession::ResetSessionTimer() {
  if (!FActive.load() || !FTimer) return;
  if (!FSessionTimerPaused.load()) ArmTimer();
  FLastCall.store(double(Now()));
}

void TKvAppServerSession::StopSessionTimer() {
  if (FActive.load() && FTimer) FSessionTimerPaused.store(true);
}

void TKvAppServerSession::StartSessionTimer() {
  if (!FActive.load() || !FTimer) return;
  FSessionTimerPaused.store(false);
  ArmTimer();
}

TIntf<IKvAppServerSessionUserValues> TKvAppServerSession::UserValuesIfAny() {
  std::lock_guard<std::mutex> G(FUserValuesLock);
  return FUserValues;
}

TIntf<IKvAppServerSessionUserValues> TKvAppServerSession::GetUserValues() {
  if (FTempSession) throw ENotSupportedException(u"User values are not supported by temporary sessions!");
  if (TIntf<IKvAppServerSessionUserValues> Own = UserValuesIfAny()) return Own;
  TIntf<IKvAppServerSessionUserValues> Found;
  const String Logon = GetLogonName();
  if (FSessionManager) {
    FSessionManager->Lock(u"Session.GetUserValues", KUserValuesLockTimeOut);
    try {
      for (TKvAppServerSession* S : FSessionManager->SessionList()) {
        if (S == this || !S->GetActive() || S->GetLogonName() != Logon) continue;
        if ((Found = S->UserValuesIfAny())) break;
      }
      if (!Found) Found = TIntf<IKvAppServerSessionUserValues>(New<TKvAppServerSessionUserValues>(FLogger, Logon));
      {
        std::lock_guard<std::mutex> G(FUserValuesLock);
        if (FUserValues)
          Found = FUserValues;
        else
          FUserValues = Found;
      }
    } catch (...) {
      FSessionManager->Unlock();
      throw;
    }
    FSessionManager->Unlock();
  } else {
    std::lock_guard<std::mutex> G(FUserValuesLock);
    if (!FUserValues) FUserValues = TIntf<IKvAppServerSessionUserValues>(New<TKvAppServerSessionUserValues>(FLogger, Logon));
    Found = FUserValues;
  }
  return Found;
}

void TKvAppServerSession::Close() {
  FActive.store(false);
  if (!FTempSession && FLogger) FLogger->Trace(u"Closing Session " + SessionHash());
  // Waiting polls answer as time-outs; the queue, registrations and callback clients go.
  if (!FTempSession) CloseEventState();
  ClearValues();
  if (FOnCloseSession) FOnCloseSession(this);
}

// ---------------------------------------------------------------------------
// The thread's session

void SetSession(TKvAppServerSession* ASession) {
  KvAppServerSetThreadSession(ASession);
  if (ASession) {
    if (const PKvHTTPServerRequest R = HTTPRequest(); R && R->AuthenticationType == authNone) {
      R->AuthenticationType = authOther;
      R->LogonName = ASession->GetLogonName();
      R->RoleName = ASession->GetRoleName();
    }
    if (TKvAppServerSessionManagerBase* M = ASession->SessionManager())
      if (TKvAppServer* Srv = M->SessionAppServer(); Srv && Srv->HasOnAuthenticate())
        Srv->DoOnAuthenticate(ASession->GetLogonName(), true);
  }
  if (OnSetThreadSession) OnSetThreadSession(ASession);
}

void AddOnSessionCreated(TKvOnAppServerSessionCreated ACallback) {
  std::lock_guard<std::mutex> G(GSessionCreatedLock);
  GSessionCreated.push_back(std::move(ACallback));
}

void KvAppServerNotifySessionCreated(const TIntf<IKvAppServerSession>& ASession) {
  std::lock_guard<std::mutex> G(GSessionCreatedLock);
  for (const auto& C : GSessionCreated)
    if (C) C(ASession);
}

TKvSessionThread::TKvSessionThread() : TThread(false) {
  if (TKvAppServerSession* S = Korvane::Session()) {
    FSession = TIntf<IKvAppServerSession>(static_cast<IKvAppServerSession*>(S));
    if (const PKvHTTPServerRequest R = HTTPRequest(); R && R->HTTP_REQUEST) {
      const String Remote = R->HTTP_REQUEST->Address.pRemoteAddress
                                ? RemoteAddressText(R->HTTP_REQUEST->Address.pRemoteAddress)
                                : R->RemoteIp;
      S->SetValue(u"HTTP_REQUEST.Address.RemoteAddress", TValue::From(Remote));
      const auto& U = R->HTTP_REQUEST->CookedUrl;
      const String Full = U.pFullUrl ? String(U.pFullUrl, U.FullUrlLength / 2) : String();
      S->SetValue(u"HTTP_REQUEST.FullURL", TValue::From(Full));
    }
  }
}

void TKvSessionThread::Execute() { SetSession(FSession ? FSession->Implementor() : nullptr); }

void TKvSessionThread::BeforeDestruction() {
  FSession = nullptr;
  TThread::BeforeDestruction();
}

}  // namespace Korvane
