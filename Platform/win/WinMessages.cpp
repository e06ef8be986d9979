/*
 * Gives each thread a message queue and routes messages to the thread that created the target
 * window. PostMessageW appends to that queue and returns; SendMessageW calls the window procedure
 * directly on the owning thread, and from another thread queues the message and blocks until the
 * owner has handled it. An owner therefore has to keep calling WinPumpMessages or one of the
 * waiting functions. One mutex in TWindows guards the windows and the contents of the queues, and
 * is released before a window procedure runs. A background thread turns logind's sleep and lock
 * signals into posted messages for registered windows.
 */
#include "WinMessages.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "RtlExceptions.h"
#include "RtlThreads.h"
#include "WinBroadcast.h"
#include "WinLibLoader.h"

namespace Korvane {

namespace {

struct TMsg {
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};

struct TThreadQueue;

// A message sent from another thread, waiting for the owner to handle it.
struct TSent {
  TMsg Msg;
  LRESULT Result = 0;
  // Set under TWindows::Lock together with a signal on Sender's Ready, by the handling thread or
  // by DestroyWindow; Result is read only after it.
  bool Done = false;
  std::shared_ptr<TThreadQueue> Sender;
};

// Shared by a thread and its windows, so it outlives the thread while a window still refers to it.
// Ready is waited on with TWindows::Lock, which also guards both queues, so no wake-up is lost
// between check and wait.
struct TThreadQueue {
  std::condition_variable Ready;
  std::deque<TMsg> Messages;
  std::deque<std::shared_ptr<TSent>> Sent;
};

struct TWindow {
  WNDPROC Proc;
  std::thread::id Owner;
  std::shared_ptr<TThreadQueue> Queue;
  LONG_PTR UserData = 0;
};

struct TWindows {
  std::mutex Lock;
  std::map<HWND, TWindow> List;
  // Handles count up in steps of 0x10 and are not reused: the first windows get 0x1000, 0x1010,
  // 0x1020.
  uintptr_t Next = 0x1000;
  std::map<HWND, DWORD> SessionRegistrations;
};

TWindows& Windows() {
  static TWindows* LWindows = new TWindows;  // used until the process ends
  return *LWindows;
}

thread_local std::shared_ptr<TThreadQueue> GQueue;
// The first exception deferred on this thread, held until its next WinPumpMessages call rethrows
// it.
thread_local std::exception_ptr GDeferred;

std::shared_ptr<TThreadQueue> ThreadQueue() {
  if (!GQueue) GQueue = std::make_shared<TThreadQueue>();
  return GQueue;
}

// The handles are copied first because PostMessageW takes the same non-recursive lock. A window
// destroyed in between just makes its post fail, which is ignored.
void PostToRegistered(UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  std::vector<HWND> LTargets;
  {
    TWindows& w = Windows();
    std::lock_guard LGuard(w.Lock);
    for (const auto& [LWnd, LFlags] : w.SessionRegistrations) LTargets.push_back(LWnd);
  }
  for (HWND LWnd : LTargets) PostMessageW(LWnd, AMsg, AWParam, ALParam);
}

// The numeric part of a logind session id ("3"), else 0 ("c1" and the like
// have no Windows counterpart).
DWORD NumericSession(const char* AId) {
  if (!AId || !*AId) return 0;
  char* LEnd = nullptr;
  unsigned long v = std::strtoul(AId, &LEnd, 10);
  // The whole string must be a number that fits 32 bits: 3 is kept, while c1 stops at its first
  // letter and 4294967296 is too large, so both give 0.
  return (*LEnd == 0 && v <= 0xFFFFFFFFul) ? static_cast<DWORD>(v) : 0;
}

// ---------------------------------------------------------------------------
// The logind reader

class TSessionFeed {
 public:
  static TSessionFeed& Instance() {
    static TSessionFeed* LFeed = new TSessionFeed;  // stopped at exit, never freed
    return *LFeed;
  }

  // Runs once per process: a feed that has ended, for example because logind did not answer, is
  // not started again by a later registration.
  void StartOnce() {
    std::call_once(FStarted, [this] {
      FStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (FStop < 0) return;
      // Set before the thread starts, since Run clears it on its way out; the other order could
      // leave it true after the thread had ended.
      FRunning.store(true);
      FThread = std::thread([this] { Run(); });
      std::atexit([] { Instance().Stop(); });
    });
  }
  bool Running() const { return FRunning.load(); }

 private:
  void Stop() {
    if (!FThread.joinable()) return;
    uint64_t one = 1;
    // Makes FStop readable, which ends the poll in Run. The descriptor is closed only after the
    // join, as the thread may still be polling it until then.
    [[maybe_unused]] ssize_t n = ::write(FStop, &one, sizeof one);
    FThread.join();
    ::close(FStop);
  }

  static int OnSleep(sd_bus_message* m, void*, sd_bus_error*) {
    int LStarting = 0;
    if (sd_bus_message_read(m, "b", &LStarting) < 0) return 0;
    if (LStarting) {
      PostToRegistered(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    } else {
      PostToRegistered(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
      PostToRegistered(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    }
    return 0;
  }
  // AUser is the session number itself cast to a pointer, not an address, so there is nothing to
  // free. It goes out as the message's LPARAM.
  static int OnLock(sd_bus_message*, void* AUser, sd_bus_error*) {
    PostToRegistered(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(AUser)));
    return 0;
  }
  static int OnUnlock(sd_bus_message*, void* AUser, sd_bus_error*) {
    PostToRegistered(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK,
                     static_cast<LPARAM>(reinterpret_cast<uintptr_t>(AUser)));
    return 0;
  }

  void Run() {
    sd_bus* LBus = nullptr;
    if (sd_bus_open_system(&LBus) >= 0 && Subscribe(LBus)) {
      while (true) {
        int r = sd_bus_process(LBus, nullptr);
        if (r < 0) break;
        // Something was processed and more may be waiting, so the connection is drained before the
        // thread sleeps in poll.
        if (r > 0) continue;
        uint64_t LUsec = 0;
        int LTimeout = -1;
        // The bus gives an absolute monotonic time in microseconds; poll wants milliseconds from
        // now. The +1 keeps poll from waking early and spinning: 2500 microseconds left gives 3
        // ms. A time already past gives 0, and no deadline leaves -1, which waits without limit.
        if (sd_bus_get_timeout(LBus, &LUsec) > 0 && LUsec != UINT64_MAX) {
          uint64_t LNow = static_cast<uint64_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count());
          LTimeout = LUsec > LNow ? static_cast<int>((LUsec - LNow) / 1000 + 1) : 0;
        }
        pollfd LFds[2] = {{sd_bus_get_fd(LBus), static_cast<short>(sd_bus_get_events(LBus)), 0},
                          {FStop, POLLIN, 0}};
        if (::poll(LFds, 2, LTimeout) < 0 && errno != EINTR) break;
        if (LFds[1].revents) break;
      }
    }
    if (LBus) sd_bus_flush_close_unref(LBus);
    FRunning.store(false);
  }

  // True when logind answered and the signals are matched.
  bool Subscribe(sd_bus* ABus) {
    sd_bus_error LError = SD_BUS_ERROR_NULL;
    sd_bus_message* LReply = nullptr;
    int r = sd_bus_call_method(ABus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Peer", "Ping", &LError, &LReply, "");
    sd_bus_error_free(&LError);
    sd_bus_message_unref(LReply);
    if (r < 0) return false;
    if (sd_bus_match_signal(ABus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", &OnSleep, nullptr) < 0)
      return false;
    char* LSession = nullptr;
    // Lock and unlock signals are an extra: without a login session, or if one of their matches
    // fails, the feed still runs for sleep signals.
    if (sd_pid_get_session(0, &LSession) >= 0 && LSession) {
      void* LId = reinterpret_cast<void*>(static_cast<uintptr_t>(NumericSession(LSession)));
      char* LPath = nullptr;
      if (sd_bus_path_encode("/org/freedesktop/login1/session", LSession, &LPath) >= 0) {
        sd_bus_match_signal(ABus, nullptr, "org.freedesktop.login1", LPath, "org.freedesktop.login1.Session", "Lock",
                            &OnLock, LId);
        sd_bus_match_signal(ABus, nullptr, "org.freedesktop.login1", LPath, "org.freedesktop.login1.Session",
                            "Unlock", &OnUnlock, LId);
        std::free(LPath);
      }
      std::free(LSession);
    }
    return true;
  }

  std::once_flag FStarted;
  std::thread FThread;
  int FStop = -1;
  std::atomic<bool> FRunning{false};
};

// The work is done in the initializer. The loader creates its table on first use, so the order in
// which source files initialize does not matter.
[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterModule(u"Wtsapi32.dll",
                    {{"WTSRegisterSessionNotification", reinterpret_cast<FARPROC>(&WTSRegisterSessionNotificationModel)},
                     {"WTSUnRegisterSessionNotification",
                      reinterpret_cast<FARPROC>(&WTSUnRegisterSessionNotificationModel)}});
  WinRegisterModule(u"kernel32.dll",
                    {{"ProcessIdToSessionId", reinterpret_cast<FARPROC>(&ProcessIdToSessionIdModel)}});
  return true;
}();

}  // namespace

HWND WinCreateMessageWindow(WNDPROC AProc) {
  auto LQueue = ThreadQueue();
  TWindows& w = Windows();
  HWND LWnd;
  {
    std::lock_guard LGuard(w.Lock);
    LWnd = reinterpret_cast<HWND>(w.Next);
    w.Next += 0x10;
    w.List[LWnd] = TWindow{AProc, std::this_thread::get_id(), LQueue, 0};
  }
  // Called after the lock is released, so the window functions can be used from there without a
  // deadlock.
  WinBroadcastWindowCreated();
  return LWnd;
}

WNDPROC WinSetWindowProc(HWND AWnd, WNDPROC AProc) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  auto it = w.List.find(AWnd);
  if (it == w.List.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Messages already queued go to the new procedure, because it is looked up when a message is
  // taken out, not when it is put in.
  return std::exchange(it->second.Proc, AProc);
}

bool DestroyWindow(HWND AWnd) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  auto it = w.List.find(AWnd);
  if (it == w.List.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  auto& LMessages = it->second.Queue->Messages;
  std::erase_if(LMessages, [&](const TMsg& m) { return m.Wnd == AWnd; });
  // Senders waiting for this window get 0.
  std::erase_if(it->second.Queue->Sent, [&](const std::shared_ptr<TSent>& m) {
    // A sent message the owner has already taken out is not in this list; its sender gets the
    // procedure's result as usual.
    if (m->Msg.Wnd != AWnd) return false;
    m->Done = true;
    m->Sender->Ready.notify_all();
    return true;
  });
  w.SessionRegistrations.erase(AWnd);
  w.List.erase(it);
  return true;
}

bool IsWindow(HWND AWnd) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  return w.List.count(AWnd) != 0;
}

bool PostMessageW(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  if (AWnd == HWND_BROADCAST) {
    WinBroadcastMessage(AMsg, AWParam, ALParam);
    return true;
  }
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  auto it = w.List.find(AWnd);
  if (it == w.List.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  it->second.Queue->Messages.push_back(TMsg{AWnd, AMsg, AWParam, ALParam});
  it->second.Queue->Ready.notify_all();
  return true;
}

// One lock covers the whole round, so the set of windows cannot change meanwhile. Two windows on
// one thread get two messages and count as two.
int WinPostToAllWindows(UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  for (auto& [LWnd, LWindow] : w.List) {
    LWindow.Queue->Messages.push_back(TMsg{LWnd, AMsg, AWParam, ALParam});
    LWindow.Queue->Ready.notify_all();
  }
  return static_cast<int>(w.List.size());
}

namespace {

LRESULT CallProc(WNDPROC AProc, const TMsg& AMsg) {
  if (!AProc) return 0;
  try {
    return AProc(AMsg.Wnd, AMsg.Msg, AMsg.WParam, AMsg.LParam);
  } catch (...) {
    // nothing crosses the dispatch
    WinDeferException(std::current_exception());
    return 0;
  }
}

}  // namespace

LRESULT SendMessageW(HWND AWnd, UINT AMsg, WPARAM AWParam, LPARAM ALParam) {
  WNDPROC LProc;
  {
    TWindows& w = Windows();
    std::unique_lock LGuard(w.Lock);
    auto it = w.List.find(AWnd);
    if (it == w.List.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    if (it->second.Owner != std::this_thread::get_id()) {
      // Handed to the owner's thread; meanwhile messages sent to this
      // thread's windows are handled, so two threads that send to each
      // other do not wait for ever.
      auto LSent = std::make_shared<TSent>();
      LSent->Msg = TMsg{AWnd, AMsg, AWParam, ALParam};
      LSent->Sender = ThreadQueue();
      it->second.Queue->Sent.push_back(LSent);
      it->second.Queue->Ready.notify_all();
      // Ready signals both a finished answer and new incoming work, and may wake for neither, so
      // both conditions are checked again under the lock after each wait.
      while (!LSent->Done) {
        if (!LSent->Sender->Sent.empty()) {
          LGuard.unlock();
          WinHandleSentMessages();
          LGuard.lock();
          continue;
        }
        LSent->Sender->Ready.wait(LGuard);
      }
      return LSent->Result;
    }
    // On the owner's thread the procedure is called at once, ahead of messages already posted. It
    // is copied so that it can run with the lock released.
    LProc = it->second.Proc;
  }
  return CallProc(LProc, TMsg{AWnd, AMsg, AWParam, ALParam});
}

int WinHandleSentMessages() {
  auto LQueue = ThreadQueue();
  int LDone = 0;
  for (;;) {
    std::shared_ptr<TSent> LSent;
    WNDPROC LProc = nullptr;
    {
      TWindows& w = Windows();
      std::lock_guard LGuard(w.Lock);
      if (LQueue->Sent.empty()) break;
      LSent = LQueue->Sent.front();
      LQueue->Sent.pop_front();
      auto it = w.List.find(LSent->Msg.Wnd);
      if (it != w.List.end()) LProc = it->second.Proc;
    }
    LRESULT LResult = CallProc(LProc, LSent->Msg);
    {
      TWindows& w = Windows();
      std::lock_guard LGuard(w.Lock);
      LSent->Result = LResult;
      LSent->Done = true;
      LSent->Sender->Ready.notify_all();
    }
    ++LDone;
  }
  return LDone;
}

// Posted messages stay queued during the wait; only sent ones and, on the main thread,
// synchronized calls are handled. ADone runs without the lock, so it may use the window functions.
bool WinWaitHandlingSent(const std::function<bool()>& ADone, Cardinal ATimeoutMs) {
  using namespace std::chrono;
  const auto LEnd = steady_clock::now() + milliseconds(ATimeoutMs);
  const bool LMain = GetCurrentThreadId() == MainThreadID;
  auto LQueue = ThreadQueue();
  for (;;) {
    WinHandleSentMessages();
    // Without this, a thread blocked in a synchronized call and a main thread waiting here for
    // that thread would hold each other up.
    if (LMain) CheckSynchronize(0);
    if (ADone()) return true;
    if (ATimeoutMs != INFINITE && steady_clock::now() >= LEnd) return false;
    // Synchronized calls do not wake this queue: look again soon.
    TWindows& w = Windows();
    std::unique_lock LGuard(w.Lock);
    if (LQueue->Sent.empty()) LQueue->Ready.wait_for(LGuard, milliseconds(1));
  }
}

LONG_PTR SetWindowLongPtrW(HWND AWnd, int AIndex, LONG_PTR AValue) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  auto it = w.List.find(AWnd);
  if (it == w.List.end() || AIndex != GWLP_USERDATA) {
    SetLastError(it == w.List.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  return std::exchange(it->second.UserData, AValue);
}

LONG_PTR GetWindowLongPtrW(HWND AWnd, int AIndex) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  auto it = w.List.find(AWnd);
  if (it == w.List.end() || AIndex != GWLP_USERDATA) {
    SetLastError(it == w.List.end() ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  return it->second.UserData;
}

bool WinRemoveQueuedMessage(HWND AWnd, UINT AMin, UINT AMax) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  auto it = w.List.find(AWnd);
  if (it == w.List.end()) return false;
  auto& LMessages = it->second.Queue->Messages;
  // Takes out the first match only, with both ends of the range included; returning at once also
  // avoids the iterator that erase has invalidated.
  for (auto m = LMessages.begin(); m != LMessages.end(); ++m)
    if (m->Wnd == AWnd && m->Msg >= AMin && m->Msg <= AMax) {
      LMessages.erase(m);
      return true;
    }
  return false;
}

void WinDeferException(std::exception_ptr AException) {
  if (!GDeferred) GDeferred = std::move(AException);
}

int WinPumpMessages(int AMax) {
  // Exceptions deferred since the last pump, for example in a direct SendMessageW, come out before
  // new messages are handled. The exchange empties the slot, so each is thrown once.
  if (GDeferred) std::rethrow_exception(std::exchange(GDeferred, nullptr));
  auto LQueue = ThreadQueue();
  int LDone = WinHandleSentMessages();
  if (GDeferred) std::rethrow_exception(std::exchange(GDeferred, nullptr));
  // Sent messages are all handled first but count towards AMax. With AMax 3 and two sent messages,
  // at most one posted message follows; 0 or less means no limit.
  while (AMax <= 0 || LDone < AMax) {
    TMsg LMsg;
    WNDPROC LProc = nullptr;
    {
      TWindows& w = Windows();
      std::lock_guard LGuard(w.Lock);
      if (LQueue->Messages.empty()) break;
      LMsg = LQueue->Messages.front();
      LQueue->Messages.pop_front();
      auto it = w.List.find(LMsg.Wnd);
      if (it == w.List.end()) continue;
      LProc = it->second.Proc;
    }
    CallProc(LProc, LMsg);
    ++LDone;
    if (GDeferred) std::rethrow_exception(std::exchange(GDeferred, nullptr));
  }
  return LDone;
}

int WinWaitAndPumpMessages(int ATimeoutMs) {
  auto LQueue = ThreadQueue();
  {
    TWindows& w = Windows();
    std::unique_lock LGuard(w.Lock);
    // The predicate is tested before waiting, so messages queued earlier end the wait at once.
    // After a time-out the pump still runs, and rethrows a deferred exception.
    LQueue->Ready.wait_for(LGuard, std::chrono::milliseconds(ATimeoutMs),
                           [&] { return !LQueue->Messages.empty() || !LQueue->Sent.empty(); });
  }
  return WinPumpMessages();
}

BOOL WTSRegisterSessionNotificationModel(HWND AWnd, DWORD AFlags) {
  {
    TWindows& w = Windows();
    std::lock_guard LGuard(w.Lock);
    if (!w.List.count(AWnd) || AFlags > NOTIFY_FOR_ALL_SESSIONS) {
      SetLastError(w.List.count(AWnd) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
      return 0;
    }
    w.SessionRegistrations[AWnd] = AFlags;
  }
  // Started after the lock is released. The result is 1 even when the feed cannot run;
  // WinSessionFeedRunning tells whether it does.
  TSessionFeed::Instance().StartOnce();
  return 1;
}

BOOL WTSUnRegisterSessionNotificationModel(HWND AWnd) {
  TWindows& w = Windows();
  std::lock_guard LGuard(w.Lock);
  if (!w.SessionRegistrations.erase(AWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

BOOL ProcessIdToSessionIdModel(DWORD AProcessId, DWORD* ASessionId) {
  if (!ASessionId) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char* LSession = nullptr;
  // A process outside any login session (a service) is in session 0.
  *ASessionId = 0;
  // A process id of 0 asks about the caller. A failed lookup leaves session 0 and still returns 1.
  if (sd_pid_get_session(static_cast<pid_t>(AProcessId), &LSession) >= 0 && LSession) {
    *ASessionId = NumericSession(LSession);
    std::free(LSession);
  }
  return 1;
}

bool WinSessionFeedRunning() { return TSessionFeed::Instance().Running(); }

}  // namespace Korvane
