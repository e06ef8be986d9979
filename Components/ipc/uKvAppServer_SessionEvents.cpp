// Session events: the registrations of a session, its queue of events, the
// calls waiting for one (the long poll) and the callback clients that push
// events to a client's own TCP or HTTP endpoint.
#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <thread>

#include "uKvAppServer_Modules.h"
#include "uKvAppServer_Session.h"
#include "uKvClasses_StringStream.h"
#include "uKvTCPClient.h"
#include "uKvWinHTTP.h"

namespace Korvane {

std::atomic<Int64> SESSIONEVENTQUEUELIMIT{10000};

namespace {

constexpr char16_t SAdviseTemporary[] = u"Advise is not supported by temporary sessions!";
constexpr char16_t SOnlyXMLAndJSON[] = u"Only XML and JSON are supported event formats!";
constexpr char16_t SInvalidProtocol[] = u"Only TCP, HTTP and HTTPS are valid protcols!";
constexpr char16_t SCallbackNotAllowed[] = u"The event callback address is not allowed!";
constexpr Cardinal KWaitAbandoned = 128;

String RegistrationKey(const String& AModuleName, const String& AEventName, int& ATable) {
  if (AModuleName != u"*" && AEventName == u"*") {
    ATable = 2;
    return AModuleName;
  }
  if (AModuleName == u"*" && AEventName != u"*") {
    ATable = 3;
    return AEventName;
  }
  ATable = 1;
  return AModuleName + u"." + AEventName;
}

void Signal(int AFd) {
  const uint64_t One = 1;
  [[maybe_unused]] const ssize_t N = ::write(AFd, &One, sizeof One);
}

String N(Int64 AValue) { return IntToStr(AValue); }

bool TryLockFor(std::mutex& ALock, int AMilliseconds) {
  const auto LUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
  for (int I = 0;; ++I) {
    if (ALock.try_lock()) return true;
    if (std::chrono::steady_clock::now() >= LUntil) return false;
    if (I < 64)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The host of a callback address: "host:port", "proto://host:port/path",
// "proto://user@[v6]:port/path".
String CallbackHost(const String& AAddress) {
  String A = AAddress;
  const size_t LScheme = A.find(u"://");
  if (LScheme != String::npos) A = A.substr(LScheme + 3);
  const size_t LEnd = A.find_first_of(u"/?#");
  if (LEnd != String::npos) A = A.substr(0, LEnd);
  const size_t LAt = A.rfind(u'@');
  if (LAt != String::npos) A = A.substr(LAt + 1);
  if (!A.empty() && A[0] == u'[') {
    const size_t LClose = A.find(u']');
    return LClose == String::npos ? A.substr(1) : A.substr(1, LClose - 1);
  }
  const size_t LColon = A.find(u':');
  return LColon == String::npos ? A : A.substr(0, LColon);
}

// An IP literal in a canonical form (v4-mapped v6 as v4); empty otherwise.
std::string CanonicalIp(const String& AHost, bool& ALoopback) {
  ALoopback = false;
  const std::string H = StringToUtf8(AHost);
  in_addr V4{};
  in6_addr V6{};
  char Buf[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, H.c_str(), &V4) == 1) {
    ALoopback = (ntohl(V4.s_addr) >> 24) == 127;
    inet_ntop(AF_INET, &V4, Buf, sizeof Buf);
    return Buf;
  }
  if (inet_pton(AF_INET6, H.c_str(), &V6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&V6)) {
      std::memcpy(&V4, &V6.s6_addr[12], 4);
      ALoopback = (ntohl(V4.s_addr) >> 24) == 127;
      inet_ntop(AF_INET, &V4, Buf, sizeof Buf);
      return Buf;
    }
    ALoopback = IN6_IS_ADDR_LOOPBACK(&V6);
    inet_ntop(AF_INET6, &V6, Buf, sizeof Buf);
    return Buf;
  }
  return std::string();
}

}  // namespace

struct TKvAppServerSession::TWaitEntry {
  int WaitEvent = -1;
  int CancelEvent = -1;
  bool Signalled = false;  // under the wait-queue lock
};

struct TKvAppServerSession::TEventState {
  // Re-entered by a failing delivery, which removes its registration.
  std::recursive_mutex QueueLock;
  std::map<String, TKvRegisteredEvent> Registered1;  // module "." event
  std::map<String, TKvRegisteredEvent> Registered2;  // module: every event of it
  std::map<String, TKvRegisteredEvent> Registered3;  // event: of every module
  std::deque<std::unique_ptr<TKvAppServerSessionEvent>> Queue;
  bool QueueFullWarned = false;
  // Plain, taken "for at most 100 ms" by trying: the timed lock of the
  // standard library waits in a call ThreadSanitizer does not see.
  std::mutex WaitLock;
  std::deque<TWaitEntry*> Waiting;  // oldest first; entries belong to the waiting calls
  std::mutex CallBackLock;
  std::map<String, TComponent*> CallBacks;  // owned

  std::map<String, TKvRegisteredEvent>& Table(int ATable) {
    return ATable == 2 ? Registered2 : ATable == 3 ? Registered3 : Registered1;
  }
  void FreeCallBacks() {
    std::map<String, TComponent*> Gone;
    {
      std::lock_guard<std::mutex> G(CallBackLock);
      Gone.swap(CallBacks);
    }
    for (auto& [Address, Client] : Gone) {
      try {
        // An HTTP client closes its session as it goes.
        if (auto* T = dynamic_cast<TKvTCPClient*>(Client); T && T->Active()) T->Disconnect();
      } catch (const Exception&) {
        // freed below all the same
      }
      Client->Free();
    }
  }
  ~TEventState() { FreeCallBacks(); }
};

TKvAppServerSession::TEventState* TKvAppServerSession::NewEventState() { return new TEventState(); }

void TKvAppServerSession::TEventStateDelete::operator()(TEventState* AState) const { delete AState; }

void TKvAppServerSession::CloseEventState() {
  if (!FEvents) return;
  ClearWaitQueue();
  ClearEvents();
  FEvents->FreeCallBacks();
}

size_t TKvAppServerSession::QueuedEventCount() {
  if (!FEvents) return 0;
  std::lock_guard<std::recursive_mutex> G(FEvents->QueueLock);
  return FEvents->Queue.size();
}

size_t TKvAppServerSession::WaitingCallCount() {
  if (!FEvents) return 0;
  std::lock_guard<std::mutex> G(FEvents->WaitLock);
  return FEvents->Waiting.size();
}

void TKvAppServerSession::CheckCallbackHost(const String& AHost) {
  bool LLoopback = false;
  const std::string LIp = CanonicalIp(AHost, LLoopback);
  if (LLoopback || SameText(AHost, u"localhost")) return;
  if (!LIp.empty()) {
    bool LOther = false;
    if (LIp == CanonicalIp(FRemoteIp, LOther)) return;
  }
  if (FSessionManager)
    if (TKvAppServer* Srv = FSessionManager->SessionAppServer(); Srv && Srv->IsAllowedEventCallbackHost(AHost)) return;
  throw EKvHTTPForbidden(SCallbackNotAllowed, 403);
}

void TKvAppServerSession::Advise(const String& AModuleName, const String& AEventName, bool AQueue,
                                 TKvSerializeFormat AEventFormat, const String& AEventCallBack) {
  if (!FActive.load()) return;
  if (FTempSession || !FEvents) throw EKvAppServerException(SAdviseTemporary);
  TEventState& E = *FEvents;
  {
    int LTable;
    const String LKey = RegistrationKey(AModuleName, AEventName, LTable);
    std::lock_guard<std::recursive_mutex> G(E.QueueLock);
    // The first registration of a key stays, with its queue flag, format and callback.
    E.Table(LTable).try_emplace(LKey, TKvRegisteredEvent{AModuleName, AEventName, AQueue, AEventFormat, AEventCallBack});
  }
  if (AEventCallBack.empty()) return;
  const size_t LScheme = AEventCallBack.find(u"://");
  const String LProtocol = LScheme == String::npos ? String(u"tcp") : LowerCase(AEventCallBack.substr(0, LScheme));
  {
    std::lock_guard<std::mutex> G(E.CallBackLock);
    if (E.CallBacks.count(AEventCallBack)) return;
  }
  const bool LKnownFormat = AEventFormat == TKvSerializeFormat::JSON || AEventFormat == TKvSerializeFormat::XML;
  TComponent* LClient = nullptr;
  if (LProtocol == u"tcp") {
    const String LAddress = LScheme == String::npos ? AEventCallBack : AEventCallBack.substr(LScheme + 3);
    const size_t LColon = LAddress.find(u':');
    const String LHost = LAddress.substr(0, LColon);
    const Integer LPort = LColon == String::npos ? 0 : StrToIntDef(LAddress.substr(LColon + 1), 0);
    if (!LKnownFormat) throw Exception(SOnlyXMLAndJSON);
    CheckCallbackHost(LHost);
    auto* T = New<TKvTCPClient>(nullptr);
    T->SetClientType(ctBlocking);
    T->SetHost(LHost);
    T->SetPort(LPort);
    LClient = T;
  } else if (LProtocol == u"http" || LProtocol == u"https") {
    if (!LKnownFormat) throw Exception(SOnlyXMLAndJSON);
    CheckCallbackHost(CallbackHost(AEventCallBack));
    auto* H = New<TKvWinHTTPClient>(nullptr);
    H->RequestHeaders()->SetAccept(AEventFormat == TKvSerializeFormat::JSON ? u"application/json" : u"text/xml");
    H->TimeOuts()->SetConnectTimeOut(1000);
    H->TimeOuts()->SetSendTimeOut(5000);
    H->TimeOuts()->SetReceiveTimeOut(5000);
    LClient = H;
  } else {
    throw Exception(SInvalidProtocol);
  }
  std::lock_guard<std::mutex> G(E.CallBackLock);
  if (!E.CallBacks.try_emplace(AEventCallBack, LClient).second) LClient->Free();  // a concurrent Advise came first
}

void TKvAppServerSession::Unadvise(const String& AModuleName, const String& AEventName) {
  if (!FEvents) return;
  int LTable;
  const String LKey = RegistrationKey(AModuleName, AEventName, LTable);
  std::lock_guard<std::recursive_mutex> G(FEvents->QueueLock);
  FEvents->Table(LTable).erase(LKey);
}

bool TKvAppServerSession::IsListeningFor(const String& AModuleName, const String& AEventName) {
  if (!FEvents) return false;
  std::lock_guard<std::recursive_mutex> G(FEvents->QueueLock);
  return FEvents->Registered1.count(AModuleName + u"." + AEventName) || FEvents->Registered2.count(AModuleName) ||
         FEvents->Registered3.count(AEventName);
}

void TKvAppServerSession::ClearEvents() {
  if (!FEvents) return;
  {
    std::lock_guard<std::recursive_mutex> G(FEvents->QueueLock);
    FEvents->Registered1.clear();
    FEvents->Registered2.clear();
    FEvents->Registered3.clear();
    while (!FEvents->Queue.empty()) FEvents->Queue.pop_back();
    FEvents->QueueFullWarned = false;
  }
  ClearWaitQueue();
}

void TKvAppServerSession::ClearWaitQueue() {
  if (!FEvents) return;
  std::lock_guard<std::mutex> G(FEvents->WaitLock);
  for (TWaitEntry* W : FEvents->Waiting) Signal(W->CancelEvent);
  FEvents->Waiting.clear();
}

PKvAppServerSessionEvent TKvAppServerSession::GetQueudEvent() {
  if (!FEvents || !FActive.load()) return nullptr;
  std::unique_lock<std::recursive_mutex> G(FEvents->QueueLock, std::try_to_lock);
  if (!G.owns_lock() || FEvents->Queue.empty()) return nullptr;
  PKvAppServerSessionEvent R = FEvents->Queue.front().release();
  FEvents->Queue.pop_front();
  if (FEvents->Queue.empty()) FEvents->QueueFullWarned = false;
  return R;
}

void TKvAppServerSession::DeliverEvent(const TKvRegisteredEvent& ARegistration, const TKvAppServerSessionEvent& AEvent) {
  TComponent* LClient;
  {
    // Held during the delivery: the client is not shared between threads.
    std::lock_guard<std::mutex> G(FEvents->CallBackLock);
    auto It = FEvents->CallBacks.find(ARegistration.Callback);
    if (It == FEvents->CallBacks.end()) return;
    LClient = It->second;
    if (auto* T = dynamic_cast<TKvTCPClient*>(LClient)) {
      try {
        T->SendCmd(AnsiString(AEvent.EventData.Bytes() + "\r\n"), AnsiChar(10));
      } catch (...) {
        if (T->Active()) T->Disconnect();
        throw;
      }
      T->Disconnect();
    } else if (auto* H = dynamic_cast<TKvWinHTTPClient*>(LClient)) {
      H->Request(httpPOST, ARegistration.Callback, UTF8String(AEvent.EventData.Bytes()),
                 AEvent.EventFormat == TKvSerializeFormat::JSON ? u"application/json" : u"text/xml", false);
    }
  }
}

void TKvAppServerSession::TriggerEvent(TKvAppServerCustomModule* ASender, const String& AEventName, PTypeInfo AType,
                                       const TValArray& AArgs) {
  if (!FEvents || !FActive.load()) return;
  TEventState& E = *FEvents;
  const String M = ASender ? ASender->ModuleName() : String();
  {
    std::lock_guard<std::recursive_mutex> G(E.QueueLock);
    const TKvRegisteredEvent* LFound = nullptr;
    if (auto It = E.Registered1.find(M + u"." + AEventName); It != E.Registered1.end())
      LFound = &It->second;
    else if (auto It2 = E.Registered2.find(M); It2 != E.Registered2.end())
      LFound = &It2->second;
    else if (auto It3 = E.Registered3.find(AEventName); It3 != E.Registered3.end())
      LFound = &It3->second;
    else if (auto It4 = E.Registered1.find(u"*.*"); It4 != E.Registered1.end())
      LFound = &It4->second;
    if (!LFound) return;
    const TKvRegisteredEvent LReg = *LFound;  // a failing delivery removes the original
    auto LEvent = std::make_unique<TKvAppServerSessionEvent>();
    LEvent->ModuleName = M;
    LEvent->EventName = AEventName;
    LEvent->EventFormat = LReg.EventFormat;
    if (!AArgs.empty()) {
      TObject* LInstance = ASender ? static_cast<TObject*>(ASender->Instance()) : nullptr;
      TKvSerializer* S = KvCreateSerializer(LReg.EventFormat, TValue::From(LInstance));
      TKvStringStream* LStream = TKvStringStream::CreateEx(UTF8String());
      try {
        S->Serialize(LStream, AType, AEventName, AArgs);
      } catch (...) {
        LStream->Free();
        S->Free();
        throw;
      }
      LEvent->EventData = TKvSerializedData(LStream->AsUTF8().Bytes(), CP_UTF8);
      LStream->Free();
      S->Free();
    }
    // Serialized before anything is removed: a failing serializer leaves the queue as it was.
    if (!LReg.Queue)
      for (auto It = E.Queue.end(); It != E.Queue.begin();) {
        --It;
        if ((*It)->ModuleName == M && (*It)->EventName == AEventName) It = E.Queue.erase(It);
      }
    const Int64 LLimit = std::max<Int64>(1, SESSIONEVENTQUEUELIMIT.load());
    if (Int64(E.Queue.size()) >= LLimit) {
      while (Int64(E.Queue.size()) >= LLimit) E.Queue.pop_front();
      if (!E.QueueFullWarned && FLogger)
        FLogger->Warn(u"The event queue of session " + SessionHash() + u" is full (" + N(LLimit) +
                      u" events); the oldest events are dropped.");
      E.QueueFullWarned = true;
    }
    const TKvAppServerSessionEvent& LQueued = *LEvent;
    E.Queue.push_back(std::move(LEvent));
    if (!LReg.Callback.empty()) {
      try {
        DeliverEvent(LReg, LQueued);
      } catch (const std::exception& X) {
        const String LMsg = dynamic_cast<const Exception*>(&X) ? static_cast<const Exception&>(X).Message()
                                                                 : Utf8ToString(X.what());
        if (FLogger)
          FLogger->Error(Format(u"The callback for event %s.%s raised an exception!\r\n%s", {M, AEventName, LMsg}));
        Unadvise(M, AEventName);
      }
    }
  }
  // The oldest call that is still waiting; one already woken is no longer waiting.
  std::lock_guard<std::mutex> G(E.WaitLock);
  for (TWaitEntry* W : E.Waiting)
    if (!W->Signalled) {
      W->Signalled = true;
      Signal(W->WaitEvent);
      break;
    }
}

TKvSerializedData TKvAppServerSession::WaitForEvent(TKvAppServer*, Cardinal ATimeOut,
                                                    const TKvAppServerModuleWaitForEvent& AWaitFor,
                                                    String& AModuleName, String& AEventName, bool& ATimedOut,
                                                    TKvSerializeFormat& AEventFormat) {
  TKvSerializedData LResult;
  AModuleName.clear();
  AEventName.clear();
  AEventFormat = TKvSerializeFormat::XML;
  ATimedOut = false;
  if (!FActive.load() || !FEvents) return LResult;
  TEventState& E = *FEvents;
  const Int64 LId = ++FEventID;
  const String LTag = u"  Event: " + N(LId) + u"; ";
  const TIntf<IKvLogger> L = FEventLogger;
  if (L)
    L->Trace(u"GetEvent received; Event: " + N(LId) + u"; ThreadId " + N(Int64(GetCurrentThreadId())) +
             u"; SessionID: " + SessionHash() + u".");
  auto Take = [&](PKvAppServerSessionEvent P) {
    std::unique_ptr<TKvAppServerSessionEvent> Own(P);
    AModuleName = P->ModuleName;
    AEventName = P->EventName;
    AEventFormat = P->EventFormat;
    LResult = P->EventData;
  };
  if (PKvAppServerSessionEvent P = GetQueudEvent()) {
    if (L) L->Trace(LTag + u"EventData found (" + P->ModuleName + u"." + P->EventName + u") --> Return immediately.");
    Take(P);
    return LResult;
  }
  TWaitEntry W;
  W.WaitEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  W.CancelEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct TCloseFds {
    TWaitEntry& W;
    ~TCloseFds() {
      if (W.WaitEvent >= 0) ::close(W.WaitEvent);
      if (W.CancelEvent >= 0) ::close(W.CancelEvent);
    }
  } LCloseFds{W};
  Cardinal R = KV_WAIT_TIMEOUT;
  bool LQueued = false;
  if (W.WaitEvent < 0 || W.CancelEvent < 0) {
    R = KV_WAIT_FAILED;
  } else if (TryLockFor(E.WaitLock, 100)) {
    // One call more than allowed cancels the oldest, which answers as a time-out.
    while (E.Waiting.size() >= MaxWaitingCalls) {
      Signal(E.Waiting.front()->CancelEvent);
      E.Waiting.pop_front();
    }
    E.Waiting.push_back(&W);
    E.WaitLock.unlock();
    LQueued = true;
  } else if (L) {
    L->Error(LTag + u"Failed to get a WaitQueueLock!");
  }
  if (LQueued) {
    // An event queued between the first look and joining the queue woke nobody.
    {
      std::lock_guard<std::recursive_mutex> G(E.QueueLock);
      if (!E.Queue.empty()) Signal(W.WaitEvent);
    }
    if (L) L->Trace(LTag + u"Wait for event to be triggered.");
    try {
      R = AWaitFor ? AWaitFor(Integer(std::min<Cardinal>(ATimeOut, INT_MAX)),
                              {NativeUInt(W.WaitEvent), NativeUInt(W.CancelEvent)})
                   : KV_WAIT_FAILED;
    } catch (...) {
      R = KV_WAIT_FAILED;
    }
    if (L) L->Trace(LTag + u"Done Waiting; The result was " + N(Int64(R)) + u".");
    std::lock_guard<std::mutex> G(E.WaitLock);
    for (auto It = E.Waiting.begin(); It != E.Waiting.end(); ++It)
      if (*It == &W) {
        E.Waiting.erase(It);
        break;
      }
  }
  if (R != KV_WAIT_FAILED && R != KV_WAIT_TIMEOUT && (R & KWaitAbandoned)) {
    if (L) L->Error(LTag + u"Abandoned.");
    R = 3;
  }
  switch (R) {
    case 0:
      break;
    case 1:
      if (L) L->Warn(LTag + u"Cancelled.");
      ATimedOut = true;
      return LResult;
    case 2:
      if (L) L->Error(LTag + u"Terminated.");
      throw EKvHTTPConnection(u"Terminated", -1);
    case 3:
      if (L) L->Error(LTag + u"Disconnected.");
      ATimedOut = true;
      return LResult;
    case KV_WAIT_TIMEOUT:
      if (L) L->Warn(LTag + u"TimeOut.");
      ATimedOut = true;
      return LResult;
    case KV_WAIT_FAILED:
      if (L) L->Error(LTag + u"Wait Failed.");
      throw EKvHTTPConnection(u"Wait Failed", -1);
    default:
      if (L) L->Error(LTag + u"Unknown Result.");
      ATimedOut = true;
      return LResult;
  }
  if (FActive.load())
    if (PKvAppServerSessionEvent P = GetQueudEvent()) {
      if (L)
        L->Info(LTag + u"Triggered; EventData found (" + P->ModuleName + u"." + P->EventName +
                u") --> Return eventdata.\r\n" + Utf8ToString(P->EventData.Bytes()));
      Take(P);
      return LResult;
    }
  if (L) L->Info(LTag + u"Triggered; No Queued Event --> Return Timeout.");
  ATimedOut = true;
  return LResult;
}

// ---------------------------------------------------------------------------
// The server's settings for the long poll and the callbacks

std::vector<String> TKvAppServer::AllowedEventCallbackHosts() const {
  std::lock_guard<std::mutex> G(FEventCallbackHostsLock);
  return FAllowedEventCallbackHosts;
}

void TKvAppServer::SetAllowedEventCallbackHosts(const std::vector<String>& AValue) {
  std::lock_guard<std::mutex> G(FEventCallbackHostsLock);
  FAllowedEventCallbackHosts = AValue;
}

bool TKvAppServer::IsAllowedEventCallbackHost(const String& AHost) const {
  std::lock_guard<std::mutex> G(FEventCallbackHostsLock);
  for (const String& H : FAllowedEventCallbackHosts)
    if (SameText(H, AHost)) return true;
  return false;
}

}  // namespace Korvane
