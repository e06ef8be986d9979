// A model of message-only windows and of the session notifications.
//
// What it models: windows that belong to the thread that made them, each
// with a window procedure; one message queue per thread, filled by
// PostMessageW from any thread and emptied by that thread's pump
// (WinPumpMessages); SendMessageW, which from another thread waits until the
// owner's pump (or a wait that handles sent messages) has handled it. The built-in module
// "Wtsapi32.dll" registers windows for session notifications, and
// "kernel32.dll" answers ProcessIdToSessionId from logind.
//
// Where the notifications come from: from the first registration on, a
// reader thread follows logind on the system D-Bus (when it answers; else
// nothing comes): the process's session locking and unlocking become
// WM_WTSSESSION_CHANGE 7 and 8, the machine going to sleep becomes
// WM_POWERBROADCAST 4, waking up 7 and then 18. Tests post messages of their
// own. Windows sessions, logoff queries and the other codes are not learnt
// from Linux.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "RtlString.h"
#include "WinNls.h"
#include "WinUser.h"

namespace Korvane {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WNDPROC = LRESULT (*)(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);

constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_POWERBROADCAST = 0x0218;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM PBT_APMSUSPEND = 4;
constexpr WPARAM PBT_APMRESUMESUSPEND = 7;
constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 18;
constexpr WPARAM WTS_SESSION_LOCK = 7;
constexpr WPARAM WTS_SESSION_UNLOCK = 8;

constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;

// A new window of the calling thread with the given procedure (nil: every
// message is answered 0).
HWND WinCreateMessageWindow(WNDPROC AProc);
// Replaces the procedure; the previous one, or nil for an unknown window.
WNDPROC WinSetWindowProc(HWND AWnd, WNDPROC AProc);
// Destroys a window; its queued messages are dropped. False when unknown.
bool DestroyWindow(HWND AWnd);
bool IsWindow(HWND AWnd);

// Queues a message for the window's thread; false for an unknown window.
// HWND_BROADCAST (WinBroadcast.h) hands it to WinBroadcastMessage.
bool PostMessageW(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
// Calls the procedure on the owning thread and answers its result. From
// another thread it waits until the owner handles it (WinPumpMessages,
// WinHandleSentMessages, WinWaitHandlingSent), handling meanwhile what is
// sent to its own windows; destroying the window ends the wait with 0. An
// unknown window answers 0.
LRESULT SendMessageW(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam);
// Handles the messages other threads sent to the calling thread's windows;
// answers how many.
int WinHandleSentMessages();
// Waits until ADone answers true or ATimeoutMs (INFINITE: no limit) passed,
// handling sent messages and, on the main thread, synchronized calls
// meanwhile. Answers ADone's last answer.
bool WinWaitHandlingSent(const std::function<bool()>& ADone, Cardinal ATimeoutMs);
// Removes the first queued message of the window in [AMin, AMax]; false when there is none.
bool WinRemoveQueuedMessage(HWND AWnd, UINT AMin, UINT AMax);

using LONG_PTR = intptr_t;
constexpr int GWLP_USERDATA = -21;
LONG_PTR SetWindowLongPtrW(HWND AWnd, int AIndex, LONG_PTR AValue);
LONG_PTR GetWindowLongPtrW(HWND AWnd, int AIndex);

// A window procedure must not let an exception out: it hands it here, and
// the owning thread's next pump call raises it again.
void WinDeferException(std::exception_ptr AException);
// Dispatches the calling thread's queued messages, up to AMax (0: all that
// are queued), and answers how many it dispatched. An exception a procedure
// deferred is raised after its message; the rest stay queued.
int WinPumpMessages(int AMax = 0);
// As WinPumpMessages, waiting up to ATimeoutMs for the first message.
int WinWaitAndPumpMessages(int ATimeoutMs);

// The exports of "Wtsapi32.dll" and "kernel32.dll" (found through
// LoadLibraryW/GetProcAddress).
BOOL WTSRegisterSessionNotificationModel(HWND AWnd, DWORD AFlags);
BOOL WTSUnRegisterSessionNotificationModel(HWND AWnd);
BOOL ProcessIdToSessionIdModel(DWORD AProcessId, DWORD* ASessionId);

// Whether the logind reader is running (it starts at the first registration
// when the system bus and logind answer).
bool WinSessionFeedRunning();

}  // namespace Korvane
