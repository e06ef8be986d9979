#include <gtest/gtest.h>

#include <memory>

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
  // Posted from elsewhere, raised where the component's window lives.
  std::thread::id LRaisedOn;
  std::thread::id LOwner;
  std::atomic<bool> LReady{false};
  HWND LWnd = nullptr;
  std::thread LWorker([&] {
    auto E = MakeActive();
    E->OnSuspend = [&](TObject*) { LRaisedOn = std::this_thread::get_id(); };
    LOwner = std::this_thread::get_id();
    LWnd = E->Handle();
    LReady = true;
    for (int i = 0; i < 200 && LRaisedOn == std::thread::id(); ++i) WinWaitAndPumpMessages(10);
  });
  while (!LReady) std::this_thread::yield();
  EXPECT_EQ(SendMessageW(LWnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), 0);  // not from here
  PostMessageW(LWnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  LWorker.join();
  EXPECT_EQ(LRaisedOn, LOwner);
}
