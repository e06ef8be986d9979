/*
 * Turns window messages about the desktop session, power and shutdown into events of component
 * instances. Activating an instance creates a hidden message window, points it at the shared
 * window procedure and registers it for session notifications. Each message then looks up its
 * instance by window handle in a program-wide list and goes to a Trigger method, which calls the
 * assigned handler. An instance enters that list in AfterConstruction and leaves it in
 * BeforeDestruction or, at the latest, in the destructor.
 */
#include "uKvSessionEvents.h"

#include <unistd.h>

#include <algorithm>

#include "WinLibLoader.h"

namespace Korvane {

namespace {

// No lock: the instances belong to one thread.
std::vector<TKvSessionEvents*>* GInstances = nullptr;

// Holds a loaded module and releases it on every way out.
struct TModuleRef {
  // Null when loading failed; the functions below test it before they look up an address.
  HMODULE Module;
  explicit TModuleRef(const Char* AName) : Module(LoadLibraryW(AName)) {}
  ~TModuleRef() {
    if (Module) FreeLibrary(Module);
  }
};

}  // namespace

// The three bits are tested independently: 0x80000001 gives esCloseApp and esLogoff, while 0 gives
// an empty set.
TKvEndSessionTypes KvEndSessionTypes(uint32_t AReasons) {
  TKvEndSessionTypes LResult;
  if (AReasons & 0x00000001u) LResult.Include(esCloseApp);
  if (AReasons & 0x40000000u) LResult.Include(esCritical);
  if (AReasons & 0x80000000u) LResult.Include(esLogoff);
  return LResult;
}

void WTSRegisterSessionNotification(HWND AWnd, TKvNotificationScope AScope) {
  TModuleRef LLib(u"Wtsapi32.dll");
  if (!LLib.Module) throw Exception(SFailedToLoadWtsapi);
  using TRegister = BOOL (*)(HWND, DWORD);
  auto LProc = reinterpret_cast<TRegister>(GetProcAddress(LLib.Module, "WTSRegisterSessionNotification"));
  if (!LProc) throw Exception(SFailedToLocateWTSRegister);
  // The error is raised while LLib is still alive, so FreeLibrary cannot overwrite the last error
  // code before it is read.
  if (!LProc(AWnd, AScope == nsAllSessions ? 1 : 0)) RaiseLastOSError();
}

void WTSUnRegisterSessionNotification(HWND AWnd) {
  TModuleRef LLib(u"Wtsapi32.dll");
  // A missing library or function ends the call quietly, so SetActive(false) can go on to close
  // the window.
  if (!LLib.Module) return;
  using TUnregister = BOOL (*)(HWND);
  if (auto LProc = reinterpret_cast<TUnregister>(GetProcAddress(LLib.Module, "WTSUnRegisterSessionNotification")))
    LProc(AWnd);
}

DWORD GetCurrentSessionID() {
  TModuleRef LLib(u"kernel32.dll");
  if (!LLib.Module) return 0;
  using TQuery = BOOL (*)(DWORD, DWORD*);
  auto LProc = reinterpret_cast<TQuery>(GetProcAddress(LLib.Module, "ProcessIdToSessionId"));
  DWORD LSession = 0;
  if (!LProc || !LProc(static_cast<DWORD>(::getpid()), &LSession)) return 0;
  return LSession;
}

// For a window that no listed instance owns, LSelf stays null and the message still gets its
// default answer: 1 to a query, a power broadcast or a session change, else 0.
LRESULT KvSessionEventsWndProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  TKvSessionEvents* LSelf = nullptr;
  if (GInstances)
    for (TKvSessionEvents* LInstance : *GInstances)
      if (LInstance->FHandle == AWnd) {
        LSelf = LInstance;
        break;
      }
  // A handler's exception leaves after the answer is fixed; the pump of this
  // thread raises it again.
  auto LRun = [](auto&& ABody) {
    try {
      ABody();
      return true;
    } catch (...) {
      WinDeferException(std::current_exception());
      return false;
    }
  };
  // The low 32 bits serve as the reason word of the end-of-session messages and as the session
  // number of WM_WTSSESSION_CHANGE.
  const uint32_t LReasons = static_cast<uint32_t>(static_cast<uintptr_t>(ALParam));
  switch (AMsg) {
    case WM_QUERYENDSESSION: {
      bool LCanEnd = true;
      // A handler that raises answers 0, which refuses the end of the session even if it had left
      // LCanEnd true. With no handler, the initial true allows it.
      if (LSelf && !LRun([&] { LSelf->TriggerQesEvent(KvEndSessionTypes(LReasons), LCanEnd); })) return 0;
      return LCanEnd ? 1 : 0;
    }
    case WM_ENDSESSION:
      if (LSelf) LRun([&] { LSelf->TriggerEndSessionEvent(AWParam != 0, KvEndSessionTypes(LReasons)); });
      return 0;
    case WM_POWERBROADCAST:
      if (LSelf) LRun([&] { LSelf->TriggerPwrEvent(static_cast<Integer>(AWParam)); });
      return 1;
    case WM_WTSSESSION_CHANGE:
      if (LSelf) LRun([&] { LSelf->TriggerWtsEvent(static_cast<Integer>(AWParam), LReasons); });
      return 1;
    default:
      return 0;
  }
}

TKvSessionEvents::TKvSessionEvents(TComponent* AOwner) : TComponent(AOwner) {
  if (!GInstances) GInstances = new std::vector<TKvSessionEvents*>;
}

void TKvSessionEvents::AfterConstruction() {
  TComponent::AfterConstruction();
  GInstances->push_back(this);
}

void TKvSessionEvents::BeforeDestruction() {
  TComponent::BeforeDestruction();
  // Deactivating here also unregisters the window; the destructor alone would only close it.
  if (FActive) SetActive(false);
  RemoveFromList();
}

TKvSessionEvents::~TKvSessionEvents() {
  CloseHandle();
  // Removing an absent pointer does nothing, so this may follow BeforeDestruction. The last
  // instance frees the list, after which InstanceList returns nil again.
  RemoveFromList();
  if (GInstances && GInstances->empty()) {
    delete GInstances;
    GInstances = nullptr;
  }
}

void TKvSessionEvents::RemoveFromList() {
  if (GInstances) std::erase(*GInstances, this);
}

const std::vector<TKvSessionEvents*>* TKvSessionEvents::InstanceList() { return GInstances; }

void TKvSessionEvents::SetActive(bool AValue) {
  if (AValue && !FActive) {
    // The window needs its handle and procedure before it is registered. If registering fails, the
    // window is closed and FActive stays false, so a later call can try again. FScope is passed on
    // only here, so a new scope takes effect at the next activation.
    FHandle = WinCreateMessageWindow(nullptr);
    WinSetWindowProc(FHandle, &KvSessionEventsWndProc);
    try {
      WTSRegisterSessionNotification(FHandle, FScope);
    } catch (...) {
      CloseHandle();
      throw;
    }
    FActive = true;
  } else if (!AValue && FActive) {
    if (FHandle) WTSUnRegisterSessionNotification(FHandle);
    CloseHandle();
    FActive = false;
  }
}

void TKvSessionEvents::CloseHandle() {
  // FHandle is cleared before DestroyWindow runs, so messages sent during destruction no longer
  // find this instance, and a second call does nothing.
  if (FHandle) DestroyWindow(std::exchange(FHandle, nullptr));
}

void TKvSessionEvents::TriggerWtsEvent(Integer AEventCode, uint32_t ASessionID) {
  // LEvent points at the handler member for the code, for example OnSessionLock for 7; the member
  // may still be unassigned, hence the test before the call.
  const TKvSessionEvent* LEvent = nullptr;
  switch (AEventCode) {
    case 1: LEvent = &OnConsoleConnect; break;
    case 2: LEvent = &OnConsoleDisconnect; break;
    case 3: LEvent = &OnRemoteConnect; break;
    case 4: LEvent = &OnRemoteDisconnect; break;
    case 5: LEvent = &OnSessionLogon; break;
    case 6: LEvent = &OnSessionLogoff; break;
    case 7: LEvent = &OnSessionLock; break;
    case 8: LEvent = &OnSessionUnlock; break;
    case 9: LEvent = &OnSessionRemoteControl; break;
    case 10: LEvent = &OnSessionCreate; break;
    case 11: LEvent = &OnSessionTerminate; break;
    default: return;
  }
  if (*LEvent) (*LEvent)(this, ASessionID);
}

void TKvSessionEvents::TriggerPwrEvent(Integer APowerEvent) {
  const TNotifyEvent* LEvent = nullptr;
  switch (APowerEvent) {
    case 4: LEvent = &OnSuspend; break;
    case 7: LEvent = &OnResumeSuspend; break;
    case 0x0A: LEvent = &OnPowerStatusChange; break;
    case 0x12: LEvent = &OnResumeAutomatic; break;
    case 0x8013: LEvent = &OnPowerSettingChange; break;
    default: return;
  }
  if (*LEvent) (*LEvent)(this);
}

void TKvSessionEvents::TriggerQesEvent(const TKvEndSessionTypes& AReasons, bool& ACanEnd) {
  if (OnQueryEndSession) OnQueryEndSession(this, AReasons, ACanEnd);
}

void TKvSessionEvents::TriggerEndSessionEvent(bool AEnding, const TKvEndSessionTypes& AReasons) {
  if (OnEndSession) OnEndSession(this, AEnding, AReasons);
}

}  // namespace Korvane
