// Session and power events (unit uKvSessionEvents): TKvSessionEvents turns
// desktop-session notifications, power broadcasts and end-of-session
// queries that reach its hidden window into events. The window and its
// notifications come from the message-window model (WinMessages.h): on
// Linux, lock, unlock, sleep and resume come from logind when it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Rtl.h"
#include "WinMessages.h"

namespace Korvane {

inline constexpr char16_t SFailedToLoadWtsapi[] = u"Failed to load the Wtsapi32.dll!";
inline constexpr char16_t SFailedToLocateWTSRegister[] = u"Failed to locate the WTSRegisterSessionNotification function!";

enum class TKvNotificationScope : uint8_t { nsThisSession,
                                            nsAllSessions };
using enum TKvNotificationScope;
enum class TKvEndSessionType : uint8_t { esCloseApp,
                                         esCritical,
                                         esLogoff };
using enum TKvEndSessionType;
using TKvEndSessionTypes = TSet<TKvEndSessionType>;
enum class TKvSessionEventType : uint8_t {
  seConnect,
  seDisconnect,
  seRemoteConnect,
  seRemoteDisconnect,
  seSessionLogon,
  seSessionLogoff,
  seSessionLock,
  seSessionUnlock,
  seSessionRemoteControl,
  seSessionCreate,
  seSessionTerminate
};
using enum TKvSessionEventType;
enum class TKvPowerEventType : uint8_t {
  peSuspend,
  peResumeAutomatic,
  peResumeSuspend,
  pePowerStatusChange,
  pePowerSettingChange
};
using enum TKvPowerEventType;

using TKvSessionEvent = std::function<void(TObject* ASender, NativeUInt ASessionID)>;
using TKvOnQueryEndSessionEvent =
    std::function<void(TObject* ASender, const TKvEndSessionTypes& AEndTypes, bool& ACanEnd)>;
using TKvOnEndSessionEvent =
    std::function<void(TObject* ASender, bool AEnding, const TKvEndSessionTypes& AEndTypes)>;

// The end-session reasons of a reason word (0x1, 0x40000000, 0x80000000).
TKvEndSessionTypes KvEndSessionTypes(uint32_t AReasons);

// Binds "Wtsapi32.dll" for each call and releases it again. Registering
// raises Exception when the library or the function is missing and
// EOSError when the call fails; unregistering never raises.
void WTSRegisterSessionNotification(HWND AWnd, TKvNotificationScope AScope);
void WTSUnRegisterSessionNotification(HWND AWnd);
// The session of this process, 0 when it cannot be learnt.
DWORD GetCurrentSessionID();

// The window, its events and the instance list belong to one thread (as a
// rule the main thread); events are raised while it pumps its messages
// (WinPumpMessages), which also raises again what a handler raised.
class TKvSessionEvents : public TComponent {
 public:
  KV_CLASS(TKvSessionEvents, TComponent, u"uKvSessionEvents")
  explicit TKvSessionEvents(TComponent* AOwner);
  ~TKvSessionEvents() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  bool Active() const { return FActive; }
  void SetActive(bool AValue);
  TKvNotificationScope Scope() const { return FScope; }
  void SetScope(TKvNotificationScope AValue) { FScope = AValue; }
  HWND Handle() const { return FHandle; }

  TKvSessionEvent OnConsoleConnect, OnConsoleDisconnect, OnRemoteConnect, OnRemoteDisconnect, OnSessionLogon,
      OnSessionLogoff, OnSessionLock, OnSessionUnlock, OnSessionRemoteControl, OnSessionCreate, OnSessionTerminate;
  TNotifyEvent OnPowerStatusChange, OnResumeAutomatic, OnResumeSuspend, OnSuspend, OnPowerSettingChange;
  TKvOnQueryEndSessionEvent OnQueryEndSession;
  TKvOnEndSessionEvent OnEndSession;

  // The live instances, nil while there are none.
  static const std::vector<TKvSessionEvents*>* InstanceList();

 protected:
  virtual void TriggerWtsEvent(Integer AEventCode, uint32_t ASessionID);
  virtual void TriggerPwrEvent(Integer APowerEvent);
  virtual void TriggerQesEvent(const TKvEndSessionTypes& AReasons, bool& ACanEnd);
  virtual void TriggerEndSessionEvent(bool AEnding, const TKvEndSessionTypes& AReasons);
  void CloseHandle();

 private:
  friend LRESULT KvSessionEventsWndProc(HWND, UINT, WPARAM, LPARAM);
  void RemoveFromList();
  HWND FHandle = nullptr;
  bool FActive = false;
  TKvNotificationScope FScope = nsThisSession;
};

LRESULT KvSessionEventsWndProc(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);

}  // namespace Korvane
