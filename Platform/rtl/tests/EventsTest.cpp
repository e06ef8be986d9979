// Events and critical sections under many threads: the faults of a lock-free
// fast path are lost wake-ups, a set that lets two through and a time-out that
// swallows a set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RtlThreads.h"

using namespace Korvane;
using namespace std::chrono;

namespace {

// Waits until APred holds or five seconds pass (a lost wake-up ends here).
template <class TPred>
bool Eventually(TPred APred) {
  // Long: only a lost wake should fail, not a busy machine that runs a
  // dozen yielding threads on a few cores.
  const auto LEnd = steady_clock::now() + seconds(60);
  while (!APred()) {
    if (steady_clock::now() > LEnd) return false;
    std::this_thread::yield();
  }
  return true;
}

// AWaiters threads wait on one automatic event, AWait(event, index) each;
// every set must let exactly one of them through, none lost.
template <class TWait>
void ExpectEachSetTakenOnce(int AWaiters, int ASets, TWait AWait) {
  TEvent LEvent(false, false);
  std::atomic<int> LTaken{0};
  std::atomic<bool> LStop{false};
  std::atomic<int> LEnded{0};
  std::vector<std::thread> LThreads;
  for (int I = 0; I < AWaiters; ++I)
    LThreads.emplace_back([&, I] {
      while (!LStop) {
        if (AWait(LEvent, I) == wrSignaled && !LStop) LTaken.fetch_add(1);
      }
      LEnded.fetch_add(1);
    });
  int LSets = 0;
  for (; LSets < ASets; ++LSets) {
    // Now and then the waiters are left to fall asleep, so both the spinning
    // and the sleeping path take sets.
    if (LSets % 64 == 0) std::this_thread::sleep_for(microseconds(300));
    LEvent.SetEvent();
    if (!Eventually([&] { return LTaken.load() >= LSets + 1; })) break;
  }
  EXPECT_EQ(LSets, ASets) << "set " << LSets << " was lost";
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(LTaken.load(), LSets) << "a set let more than one waiter through";
  LStop = true;
  // Sets to a signalled event merge: set again until every waiter has seen the stop.
  while (LEnded.load() < int(LThreads.size())) {
    LEvent.SetEvent();
    std::this_thread::yield();
  }
  for (auto& T : LThreads) T.join();
}

TEST(RtlEvents, AnAutomaticEventLetsOneWaiterThroughPerSetAmongMany) {
  ExpectEachSetTakenOnce(8, 3000, [](TEvent& AEvent, int) { return AEvent.WaitFor(60000); });
}

TEST(RtlEvents, AManualEventReleasesEverySleeperUntilReset) {
  TEvent LGo(true, false);
  std::atomic<int> LPassed{0};
  std::atomic<int> LRound{0};
  const int cThreads = 12, cRounds = 40;
  std::vector<std::thread> LWaiters;
  for (int I = 0; I < cThreads; ++I)
    LWaiters.emplace_back([&] {
      for (int R = 0; R < cRounds; ++R) {
        EXPECT_EQ(LGo.WaitFor(60000), wrSignaled);
        LPassed.fetch_add(1);
        // No second pass through the same set: wait for the next round.
        while (LRound.load() == R) std::this_thread::yield();
      }
    });
  for (int R = 0; R < cRounds; ++R) {
    if (R % 4 == 0) std::this_thread::sleep_for(milliseconds(2));  // all asleep in the wait
    LGo.SetEvent();
    if (!Eventually([&] { return LPassed.load() >= (R + 1) * cThreads; })) {
      ADD_FAILURE() << "round " << R << ": " << LPassed.load() - R * cThreads << " of " << cThreads << " woke";
      break;
    }
    LGo.ResetEvent();
    EXPECT_EQ(LGo.WaitFor(0), wrTimeout);
    LRound.store(R + 1);
  }
  LRound.store(cRounds);  // after a failure: let the rest run through
  LGo.SetEvent();
  for (auto& T : LWaiters) T.join();
}

TEST(RtlEvents, PingPongHandOversBetweenTwoThreads) {
  // The server's hand-over: each side sets the other's event and waits on its own.
  TEvent LPing(false, false), LPong(false, false);
  const int cRounds = 20000;
  std::atomic<int> LFailures{0};
  std::thread LPeer([&] {
    for (int I = 0; I < cRounds; ++I) {
      if (LPing.WaitFor(10000) != wrSignaled) LFailures.fetch_add(1);
      LPong.SetEvent();
    }
  });
  for (int I = 0; I < cRounds; ++I) {
    LPing.SetEvent();
    if (LPong.WaitFor(10000) != wrSignaled) LFailures.fetch_add(1);
  }
  LPeer.join();
  EXPECT_EQ(LFailures.load(), 0);
}

// A wait that sleeps at once (no spin) takes its set as the spinning one
// does: in a ping-pong, and among waiters of both kinds, one per set.
TEST(RtlEvents, WaitsWithoutTheSpinLoseNoSetAndTakeEachOnce) {
  TEvent LPing(false, false), LPong(false, false);
  const int cRounds = 20000;
  std::atomic<int> LFailures{0};
  std::thread LPeer([&] {
    for (int I = 0; I < cRounds && !LFailures; ++I) {
      if (LPing.WaitFor(10000, false) != wrSignaled) LFailures.fetch_add(1);
      LPong.SetEvent();
    }
  });
  for (int I = 0; I < cRounds && !LFailures; ++I) {
    LPing.SetEvent();
    if (LPong.WaitFor(10000, I % 2 == 0) != wrSignaled) LFailures.fetch_add(1);
  }
  LPing.SetEvent();  // a peer that stopped early is not waited for
  LPeer.join();
  EXPECT_EQ(LFailures.load(), 0);

  ExpectEachSetTakenOnce(6, 2000, [](TEvent& AEvent, int AIndex) { return AEvent.WaitFor(10000, AIndex % 2 == 0); });
}

TEST(RtlEvents, TimeOutsAndSetsWithoutWaiters) {
  TEvent LAuto(false, false);
  auto T0 = steady_clock::now();
  EXPECT_EQ(LAuto.WaitFor(60), wrTimeout);
  EXPECT_GE(steady_clock::now() - T0, milliseconds(60));
  // Set with nobody waiting: kept for the next wait, taken once.
  LAuto.SetEvent();
  LAuto.SetEvent();
  EXPECT_EQ(LAuto.WaitFor(0), wrSignaled);
  EXPECT_EQ(LAuto.WaitFor(0), wrTimeout);
  // A set during a timed wait ends it early with a signal.
  std::thread LSetter([&] {
    std::this_thread::sleep_for(milliseconds(30));
    LAuto.SetEvent();
  });
  T0 = steady_clock::now();
  EXPECT_EQ(LAuto.WaitFor(5000), wrSignaled);
  EXPECT_LT(steady_clock::now() - T0, seconds(4));
  LSetter.join();
  EXPECT_EQ(LAuto.WaitFor(0), wrTimeout);
  // Sets that race the ends of short timed waits are never swallowed: the
  // waiter retries 1 ms waits until it has each set.
  std::atomic<int> LConsumed{0};
  std::atomic<bool> LLost{false};
  std::thread LRacer([&] {
    for (int I = 0; I < 300 && !LLost; ++I) {
      while (LConsumed.load() != I && !LLost) std::this_thread::yield();
      if (I % 3) std::this_thread::sleep_for(microseconds(I % 11 * 90));
      LAuto.SetEvent();
    }
  });
  for (int I = 0; I < 300; ++I) {
    const auto LEnd = steady_clock::now() + seconds(10);
    while (LAuto.WaitFor(1) != wrSignaled)
      if (steady_clock::now() > LEnd) break;
    if (steady_clock::now() > LEnd) {
      LLost = true;
      break;
    }
    LConsumed.store(I + 1);
  }
  LRacer.join();
  EXPECT_FALSE(LLost) << "set " << LConsumed.load() << " was swallowed by a time-out";
  EXPECT_EQ(LAuto.WaitFor(0), wrTimeout);
  // An initially set manual event stays set for every wait.
  TEvent LManual(true, true);
  EXPECT_EQ(LManual.WaitFor(0), wrSignaled);
  EXPECT_EQ(LManual.WaitFor(INFINITE), wrSignaled);
}

TEST(RtlCriticalSection, ExcludesOtherThreadsAndReentersForItsHolder) {
  TCriticalSection LSection;
  long LCounter = 0;  // guarded by LSection only: a data race shows under TSan
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T)
    LThreads.emplace_back([&] {
      for (int I = 0; I < 20000; ++I) {
        LSection.Enter();
        LSection.Enter();  // re-entered by its holder
        ++LCounter;
        LSection.Leave();
        LSection.Leave();
      }
    });
  for (auto& T : LThreads) T.join();
  EXPECT_EQ(LCounter, 8 * 20000);
  EXPECT_TRUE(LSection.TryEnter());
  std::thread LOther([&] { EXPECT_FALSE(LSection.TryEnter()); });
  LOther.join();
  LSection.Leave();
}

}  // namespace
