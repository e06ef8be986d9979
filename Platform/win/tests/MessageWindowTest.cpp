// Messages sent across threads wait for the owner's pump; waits that handle
// sent messages and synchronized calls keep two threads from blocking each other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RtlThreads.h"
#include "WinMessages.h"

using namespace Korvane;

namespace {

std::atomic<std::thread::id> GHandledOn;

// Notes the thread it runs on, so a test can tell who handled the message. WM_USER + 1 returns
// twice its WPARAM, so 21 gives 42; other messages return 0.
LRESULT Doubler(HWND, UINT AMsg, WPARAM AWParam, LPARAM) {
  GHandledOn = std::this_thread::get_id();
  return AMsg == WM_USER + 1 ? LRESULT(AWParam * 2) : 0;
}

}  // namespace

TEST(MessageWindow, SendFromAnotherThreadWaitsForTheOwnersPump) {
  HWND LWnd = WinCreateMessageWindow(&Doubler);
  // -1 stands for no reply yet. Doubler returns 42 or 0 here, so a reply cannot be mistaken for
  // it.
  std::atomic<LRESULT> LResult{-1};
  std::thread LSender([&] { LResult = SendMessageW(LWnd, WM_USER + 1, 21, 0); });
  // Not handled until this thread pumps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(LResult.load(), -1);
  // The wait must come before the join: the sender is blocked until this thread handles its
  // message, so joining first would hang both.
  EXPECT_TRUE(WinWaitHandlingSent([&] { return LResult.load() != -1; }, 5000));
  LSender.join();
  EXPECT_EQ(LResult.load(), 42);
  EXPECT_EQ(GHandledOn.load(), std::this_thread::get_id());
  DestroyWindow(LWnd);
}

TEST(MessageWindow, DestroyingTheWindowReleasesTheSender) {
  HWND LWnd = WinCreateMessageWindow(&Doubler);
  std::atomic<bool> LDone{false};
  std::atomic<LRESULT> LResult{-1};
  std::thread LSender([&] {
    LResult = SendMessageW(LWnd, WM_USER + 1, 21, 0);
    LDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This thread has not pumped, so Doubler never saw the message; the sender gets 0 and not 42.
  DestroyWindow(LWnd);
  LSender.join();
  EXPECT_TRUE(LDone.load());
  EXPECT_EQ(LResult.load(), 0);
}

TEST(MessageWindow, WaitHandlesSynchronizedCallsAndUserDataAndQueuedRemoval) {
  ASSERT_EQ(GetCurrentThreadId(), MainThreadID);
  std::atomic<bool> LRan{false};
  // Synchronize blocks the worker until the main thread runs the lambda, hence the thread check
  // above.
  std::thread LWorker([&] { TThread::Synchronize(nullptr, [&] { LRan = true; }); });
  EXPECT_TRUE(WinWaitHandlingSent([&] { return LRan.load(); }, 5000));
  LWorker.join();
  EXPECT_FALSE(WinWaitHandlingSent([] { return false; }, 5));

  HWND LWnd = WinCreateMessageWindow(&Doubler);
  EXPECT_EQ(SetWindowLongPtrW(LWnd, GWLP_USERDATA, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(LWnd, GWLP_USERDATA), 77);
  PostMessageW(LWnd, WM_USER + 5, 0, 0);
  PostMessageW(LWnd, WM_USER + 6, 0, 0);
  // Equal bounds pick out WM_USER + 6 alone, so WM_USER + 5 stays queued and the pump counts 1.
  EXPECT_TRUE(WinRemoveQueuedMessage(LWnd, WM_USER + 6, WM_USER + 6));
  EXPECT_FALSE(WinRemoveQueuedMessage(LWnd, WM_USER + 6, WM_USER + 6));
  EXPECT_EQ(WinPumpMessages(), 1);
  DestroyWindow(LWnd);
}
