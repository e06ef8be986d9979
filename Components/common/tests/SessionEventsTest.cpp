#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "WinLibLoader.h"
#include "uKvSessionEvents.h"

using namespace Korvane;

namespace {

struct TFreeComponent {
  void operator()(TComponent* C) const { C->Free(); }
};
using TSessionEventsPtr = std::unique_ptr<TKvSessionEvents, TFreeComponent>;

TSessionEventsPtr MakeActive() {
  TSessionEventsPtr LEvents(New<TKvSessionEvents>(nullptr));
  LEvents->SetActive(true);
  return LEvents;
}

// What reached the handlers, in order.
struct TLog {
  std::vector<std::string> Lines;
  void Add(const std::string& S) { Lines.push_back(S); }
};

void HookAll(TKvSessionEvents& E, TLog& L) {
  auto session = [&L](const char* AName) {
    return [&L, AName](TObject*, NativeUInt AId) { L.Add(std::string(AName) + " " + std::to_string(AId)); };
  };
  auto power = [&L](const char* AName) { return [&L, AName](TObject*) { L.Add(AName); }; };
  E.OnConsoleConnect = session("ConsoleConnect");
  E.OnConsoleDisconnect = session("ConsoleDisconnect");
  E.OnRemoteConnect = session("RemoteConnect");
  E.OnRemoteDisconnect = session("RemoteDisconnect");
  E.OnSessionLogon = session("SessionLogon");
  E.OnSessionLogoff = session("SessionLogoff");
  E.OnSessionLock = session("SessionLock");
  E.OnSessionUnlock = session("SessionUnlock");
  E.OnSessionRemoteControl = session("SessionRemoteControl");
  E.OnSessionCreate = session("SessionCreate");
  E.OnSessionTerminate = session("SessionTerminate");
  E.OnSuspend = power("Suspend");
  E.OnResumeSuspend = power("ResumeSuspend");
  E.OnPowerStatusChange = power("PowerStatusChange");
  E.OnResumeAutomatic = power("ResumeAutomatic");
  E.OnPowerSettingChange = power("PowerSettingChange");
}

}  // namespace

TEST(SessionEvents, ReasonBits) {
  EXPECT_EQ(KvEndSessionTypes(0x1u | 0x40000000u | 0x80000000u), (TKvEndSessionTypes{esCloseApp, esCritical, esLogoff}));
  EXPECT_TRUE(KvEndSessionTypes(0).IsEmpty());
  EXPECT_TRUE(KvEndSessionTypes(0x3FFFFFFEu).IsEmpty());
  EXPECT_EQ(KvEndSessionTypes(0x80000000u), TKvEndSessionTypes{esLogoff});
}

TEST(SessionEvents, PostedCodesRaiseTheirEvents) {
  auto E = MakeActive();
  TLog L;
  HookAll(*E, L);
  struct TCase {
    UINT Msg;
    WPARAM Code;
    const char* Expected;  // nullptr: nothing
  } LCases[] = {
      {WM_WTSSESSION_CHANGE, 0, nullptr},
      {WM_WTSSESSION_CHANGE, 1, "ConsoleConnect 77"},
      {WM_WTSSESSION_CHANGE, 2, "ConsoleDisconnect 77"},
      {WM_WTSSESSION_CHANGE, 3, "RemoteConnect 77"},
      {WM_WTSSESSION_CHANGE, 4, "RemoteDisconnect 77"},
      {WM_WTSSESSION_CHANGE, 5, "SessionLogon 77"},
      {WM_WTSSESSION_CHANGE, 6, "SessionLogoff 77"},
      {WM_WTSSESSION_CHANGE, 7, "SessionLock 77"},
      {WM_WTSSESSION_CHANGE, 8, "SessionUnlock 77"},
      {WM_WTSSESSION_CHANGE, 9, "SessionRemoteControl 77"},
      {WM_WTSSESSION_CHANGE, 10, "SessionCreate 77"},
      {WM_WTSSESSION_CHANGE, 11, "SessionTerminate 77"},
      {WM_WTSSESSION_CHANGE, 12, nullptr},
      {WM_POWERBROADCAST, 4, "Suspend"},
      {WM_POWERBROADCAST, 7, "ResumeSuspend"},
      {WM_POWERBROADCAST, 9, nullptr},
      {WM_POWERBROADCAST, 0x0A, "PowerStatusChange"},
      {WM_POWERBROADCAST, 0x12, "ResumeAutomatic"},
      {WM_POWERBROADCAST, 0x8013, "PowerSettingChange"},
      {WM_USER, 7, nullptr},
  };
  for (const TCase& C : LCases) {
    L.Lines.clear();
    ASSERT_TRUE(PostMessageW(E->Handle(), C.Msg, C.Code, 77));
    EXPECT_EQ(WinPumpMessages(), 1);
    if (C.Expected)
      EXPECT_EQ(L.Lines, std::vector<std::string>{C.Expected}) << C.Msg << " " << C.Code;
    else
      EXPECT_TRUE(L.Lines.empty()) << C.Msg << " " << C.Code;
  }
}

TEST(SessionEvents, WindowAnswers) {
  auto E = MakeActive();
  const HWND W = E->Handle();
  EXPECT_EQ(SendMessageW(W, WM_QUERYENDSESSION, 0, 1), 1);  // no handler
  TKvEndSessionTypes LSeen;
  bool LAllow = false;
  E->OnQueryEndSession = [&](TObject* S, const TKvEndSessionTypes& ATypes, bool& ACanEnd) {
    EXPECT_EQ(S, E.get());
    LSeen = ATypes;
    ACanEnd = LAllow;
  };
  EXPECT_EQ(SendMessageW(W, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(0x80000001u)), 0);
  EXPECT_EQ(LSeen, (TKvEndSessionTypes{esCloseApp, esLogoff}));
  LAllow = true;
  EXPECT_EQ(SendMessageW(W, WM_QUERYENDSESSION, 0, 0), 1);

  std::vector<bool> LEnding;
  E->OnEndSession = [&](TObject*, bool AEnding, const TKvEndSessionTypes&) { LEnding.push_back(AEnding); };
  EXPECT_EQ(SendMessageW(W, WM_ENDSESSION, 0, 0), 0);
  EXPECT_EQ(SendMessageW(W, WM_ENDSESSION, 1, 0), 0);
  EXPECT_EQ(LEnding, (std::vector<bool>{false, true}));
  EXPECT_EQ(SendMessageW(W, WM_POWERBROADCAST, 9, 0), 1);
  EXPECT_EQ(SendMessageW(W, WM_WTSSESSION_CHANGE, 12, 0), 1);
  EXPECT_EQ(SendMessageW(W, WM_USER, 0, 0), 0);
  // a window no component owns still gets the answers
  HWND LStray = WinCreateMessageWindow(&KvSessionEventsWndProc);
  EXPECT_EQ(SendMessageW(LStray, WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_EQ(SendMessageW(LStray, WM_POWERBROADCAST, 4, 0), 1);
  DestroyWindow(LStray);
}

TEST(SessionEvents, ActivationWritesAndTheInstanceList) {
  EXPECT_EQ(TKvSessionEvents::InstanceList(), nullptr);
  TSessionEventsPtr E(New<TKvSessionEvents>(nullptr));
  ASSERT_NE(TKvSessionEvents::InstanceList(), nullptr);
  E->SetActive(false);  // inactive: nothing
  EXPECT_EQ(E->Handle(), nullptr);
  E->SetActive(true);
  const HWND W = E->Handle();
  ASSERT_TRUE(IsWindow(W));
  E->SetActive(true);  // a second write keeps the one window
  EXPECT_EQ(E->Handle(), W);
  E->SetActive(false);
  EXPECT_FALSE(IsWindow(W));
  EXPECT_FALSE(E->Active());
  {
    TSessionEventsPtr F = MakeActive();
    EXPECT_EQ(TKvSessionEvents::InstanceList()->size(), 2u);
  }
  E.reset();
  EXPECT_EQ(TKvSessionEvents::InstanceList(), nullptr);
  TSessionEventsPtr G(New<TKvSessionEvents>(nullptr));
  ASSERT_NE(TKvSessionEvents::InstanceList(), nullptr);
  EXPECT_EQ(TKvSessionEvents::InstanceList()->size(), 1u);
}

TEST(SessionEvents, MissingLibraryOrFunction) {
  TSessionEventsPtr E(New<TKvSessionEvents>(nullptr));
  struct TCase {
    bool HideModule;
    const char16_t* Message;
  } LCases[] = {{true, u"Failed to load the Wtsapi32.dll!"},
                {false, u"Failed to locate the WTSRegisterSessionNotification function!"}};
  for (const TCase& C : LCases) {
    if (C.HideModule)
      WinHideModule(u"Wtsapi32.dll", true);
    else
      WinHideProc(u"Wtsapi32.dll", "WTSRegisterSessionNotification", true);
    try {
      E->SetActive(true);
      ADD_FAILURE() << "activated";
    } catch (const Exception& X) {
      EXPECT_EQ(X.ClassName(), u"Exception");
      EXPECT_EQ(X.Message(), C.Message);
    }
    EXPECT_FALSE(E->Active());
    EXPECT_EQ(E->Handle(), nullptr);
    WinHideModule(u"Wtsapi32.dll", false);
    WinHideProc(u"Wtsapi32.dll", "WTSRegisterSessionNotification", false);
  }
  // deactivation does not need the library
  E->SetActive(true);
  WinHideModule(u"Wtsapi32.dll", true);
  EXPECT_NO_THROW(E->SetActive(false));
  WinHideModule(u"Wtsapi32.dll", false);
  EXPECT_FALSE(E->Active());
}

namespace {
std::vector<DWORD> GRegisteredFlags;
std::vector<HWND> GUnregistered;
bool GRefuse = false;
BOOL RecordingRegister(HWND AWnd, DWORD AFlags) {
  GRegisteredFlags.push_back(AFlags);
  if (GRefuse) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return WTSRegisterSessionNotificationModel(AWnd, AFlags);
}
BOOL RecordingUnregister(HWND AWnd) {
  GUnregistered.push_back(AWnd);
  return WTSUnRegisterSessionNotificationModel(AWnd);
}
}  // namespace

// The scope is read at activation; a refused registration leaves no window.
TEST(SessionEvents, ScopeFlagsAndARefusedRegistration) {
  WinRegisterModule(u"Wtsapi32.dll", {{"WTSRegisterSessionNotification", reinterpret_cast<FARPROC>(&RecordingRegister)},
                                      {"WTSUnRegisterSessionNotification",
                                       reinterpret_cast<FARPROC>(&RecordingUnregister)}});
  struct TRestore {
    ~TRestore() {
      WinRegisterModule(u"Wtsapi32.dll",
                        {{"WTSRegisterSessionNotification",
                          reinterpret_cast<FARPROC>(&WTSRegisterSessionNotificationModel)},
                         {"WTSUnRegisterSessionNotification",
                          reinterpret_cast<FARPROC>(&WTSUnRegisterSessionNotificationModel)}});
      GRefuse = false;
    }
  } LRestore;
  GRegisteredFlags.clear();
  GUnregistered.clear();
  TSessionEventsPtr E(New<TKvSessionEvents>(nullptr));
  EXPECT_EQ(E->Scope(), nsThisSession);
  E->SetActive(true);
  E->SetScope(nsAllSessions);  // not before the next activation
  const HWND W = E->Handle();
  E->SetActive(false);
  EXPECT_EQ(GUnregistered, std::vector<HWND>{W});
  E->SetActive(true);
  E->SetActive(false);
  EXPECT_EQ(GRegisteredFlags, (std::vector<DWORD>{0, 1}));

  GRefuse = true;
  try {
    E->SetActive(true);
    FAIL() << "activated";
  } catch (const EOSError& X) {
    EXPECT_EQ(X.ErrorCode, DWORD(ERROR_ACCESS_DENIED));
  }
  EXPECT_FALSE(E->Active());
  EXPECT_EQ(E->Handle(), nullptr);
  EXPECT_EQ(GUnregistered.size(), 2u);  // nothing to unregister after a refusal
}

TEST(SessionEvents, SessionIdWithoutTheFunctionIsZero) {
  WinHideProc(u"kernel32.dll", "ProcessIdToSessionId", true);
  EXPECT_EQ(GetCurrentSessionID(), 0u);
  WinHideProc(u"kernel32.dll", "ProcessIdToSessionId", false);
  WinHideModule(u"kernel32.dll", true);
  EXPECT_EQ(GetCurrentSessionID(), 0u);
  WinHideModule(u"kernel32.dll", false);
  DWORD LDirect = 1234;
  ASSERT_TRUE(ProcessIdToSessionIdModel(static_cast<DWORD>(getpid()), &LDirect));
  EXPECT_EQ(GetCurrentSessionID(), LDirect);
}

TEST(SessionEvents, AHandlersErrorIsRaisedByThePumpAfterItsAnswer) {
  auto A = MakeActive();
  auto B = MakeActive();
  A->OnSessionLock = [](TObject*, NativeUInt) { throw EConvertError(u"lock handler failed"); };
  std::vector<NativeUInt> LUnlocks;
  B->OnSessionUnlock = [&](TObject*, NativeUInt AId) { LUnlocks.push_back(AId); };
  PostMessageW(A->Handle(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1);
  PostMessageW(B->Handle(), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 2);
  try {
    WinPumpMessages();
    FAIL() << "nothing raised";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), u"lock handler failed");
  }
  EXPECT_TRUE(LUnlocks.empty());  // not raised through the other window
  EXPECT_EQ(WinPumpMessages(), 1);
  EXPECT_EQ(LUnlocks, std::vector<NativeUInt>{2});

  // a raising query handler: the answer is 0, the error comes with the next pump
  A->OnQueryEndSession = [](TObject*, const TKvEndSessionTypes&, bool&) { throw EAbort(u"no"); };
  EXPECT_EQ(SendMessageW(A->Handle(), WM_QUERYENDSESSION, 0, 0), 0);
  EXPECT_THROW(WinPumpMessages(), EAbort);
  EXPECT_EQ(WinPumpMessages(), 0);
}

TEST(SessionEvents, EventsComeOnTheActivatingThread) {
  // Posted or sent from elsewhere, raised where the component's window lives.
  std::vector<std::thread::id> LRaisedOn;
  std::mutex LLock;
  std::thread::id LOwner;
  std::atomic<bool> LReady{false};
  HWND LWnd = nullptr;
  std::thread LWorker([&] {
    auto E = MakeActive();
    E->OnSuspend = [&](TObject*) {
      std::lock_guard g(LLock);
      LRaisedOn.push_back(std::this_thread::get_id());
    };
    LOwner = std::this_thread::get_id();
    LWnd = E->Handle();
    LReady = true;
    auto LCount = [&] {
      std::lock_guard g(LLock);
      return LRaisedOn.size();
    };
    for (int i = 0; i < 500 && LCount() < 2; ++i) WinWaitAndPumpMessages(10);
  });
  while (!LReady) std::this_thread::yield();
  PostMessageW(LWnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  // A send waits until the owner's pump has handled it there.
  EXPECT_EQ(SendMessageW(LWnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), 1);
  LWorker.join();
  EXPECT_EQ(LRaisedOn, (std::vector<std::thread::id>{LOwner, LOwner}));
}

// ---------------------------------------------------------------------------
// The logind feed, against a bus daemon of the test's own and a stand-in for
// logind that announces sleep and resume every 100 ms.

namespace {

const char* const KBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@DIR@/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

const char* const KFakeLogind = R"(import sys, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName('org.freedesktop.login1', bus)
open(sys.argv[2], 'w').close()
class Manager(dbus.service.Object):
    @dbus.service.signal('org.freedesktop.login1.Manager', signature='b')
    def PrepareForSleep(self, start): pass
m = Manager(bus, '/org/freedesktop/login1')
state = [True]
def tick():
    m.PrepareForSleep(state[0])
    state[0] = not state[0]
    return True
GLib.timeout_add(100, tick)
loop = GLib.MainLoop()
GLib.timeout_add(30000, loop.quit)
loop.run()
)";

std::string ReadFirstLine(const std::filesystem::path& APath) {
  std::ifstream f(APath);
  std::string line;
  std::getline(f, line);
  return line;
}

}  // namespace

TEST(SessionEvents, LogindChild) {
  if (!getenv("KV_LOGIND_CHILD")) GTEST_SKIP() << "runs inside the logind test only";
  auto E = MakeActive();
  ASSERT_TRUE(WinSessionFeedRunning()) << "the feed did not find logind on the bus";
  std::vector<std::string> LSeen;
  E->OnSuspend = [&](TObject*) { LSeen.push_back("Suspend"); };
  E->OnResumeSuspend = [&](TObject*) { LSeen.push_back("ResumeSuspend"); };
  E->OnResumeAutomatic = [&](TObject*) { LSeen.push_back("ResumeAutomatic"); };
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (LSeen.size() < 6 && std::chrono::steady_clock::now() < LEnd) WinWaitAndPumpMessages(50);
  ASSERT_GE(LSeen.size(), 3u);
  // sleep starting is a suspend; its end a resume from suspend, then the automatic one
  for (size_t i = 0; i + 1 < LSeen.size(); ++i) {
    if (LSeen[i] == "ResumeSuspend") {
      EXPECT_EQ(LSeen[i + 1], "ResumeAutomatic");
    }
  }
  EXPECT_NE(std::find(LSeen.begin(), LSeen.end(), "Suspend"), LSeen.end());
  EXPECT_NE(std::find(LSeen.begin(), LSeen.end(), "ResumeSuspend"), LSeen.end());
}

TEST(SessionEvents, SleepAndResumeComeFromLogind) {
  if (getenv("KV_LOGIND_CHILD")) GTEST_SKIP();
  if (access("/usr/bin/dbus-daemon", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import dbus.mainloop.glib, gi.repository.GLib' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs dbus-daemon and python3-dbus with GLib";
  char LTemplate[] = "/tmp/kv-logind-XXXXXX";
  ASSERT_NE(mkdtemp(LTemplate), nullptr);
  const std::filesystem::path LDir = LTemplate;
  std::string LConfig = KBusConfig;
  LConfig.replace(LConfig.find("@DIR@"), 5, LDir.string());
  std::ofstream(LDir / "bus.conf") << LConfig;
  std::ofstream(LDir / "logind.py") << KFakeLogind;
  const std::string LAddress = "unix:path=" + (LDir / "bus").string();
  ASSERT_EQ(std::system(("/usr/bin/dbus-daemon --config-file=" + (LDir / "bus.conf").string() +
                         " --fork --print-pid > " + (LDir / "bus.pid").string())
                            .c_str()),
            0);
  const pid_t LBus = static_cast<pid_t>(std::stol(ReadFirstLine(LDir / "bus.pid")));
  const pid_t LLogind = fork();
  ASSERT_GE(LLogind, 0);
  if (LLogind == 0) {
    execl("/usr/bin/python3", "python3", (LDir / "logind.py").c_str(), LAddress.c_str(), (LDir / "up").c_str(),
          nullptr);
    _exit(78);
  }
  struct TCleanup {
    pid_t Bus, Logind;
    std::filesystem::path Dir;
    ~TCleanup() {
      kill(Logind, SIGTERM);
      waitpid(Logind, nullptr, 0);
      kill(Bus, SIGTERM);
      // The daemon removes its socket as it goes, maybe while we do.
      std::error_code LError;
      for (int i = 0; i < 20 && std::filesystem::remove_all(Dir, LError) == static_cast<std::uintmax_t>(-1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } LCleanup{LBus, LLogind, LDir};
  // wait until the stand-in owns its name
  bool LUp = false;
  for (int i = 0; i < 100 && !LUp; ++i) {
    LUp = std::filesystem::exists(LDir / "up");
    if (!LUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(LUp) << "the logind stand-in did not come up";

  // The feed starts once per process: the component runs in a fresh one.
  const pid_t LChild = fork();
  ASSERT_GE(LChild, 0);
  if (LChild == 0) {
    setenv("KV_LOGIND_CHILD", "1", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", LAddress.c_str(), 1);
    const char* LArgs[] = {"/proc/self/exe", "--gtest_filter=SessionEvents.LogindChild", nullptr};
    execv(LArgs[0], const_cast<char* const*>(LArgs));
    _exit(78);
  }
  int LStatus = 0;
  ASSERT_EQ(waitpid(LChild, &LStatus, 0), LChild);
  ASSERT_TRUE(WIFEXITED(LStatus));
  EXPECT_EQ(WEXITSTATUS(LStatus), 0) << "the child failed (its output is above)";
}
