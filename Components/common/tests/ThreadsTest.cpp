/*
 * Exercises the threading helpers of uKvThreads.h with real threads: a re-entrant critical
 * section, a reader/writer lock in two forms, procedures run on another thread or on the main one,
 * thread names and lockable holders. Order between threads comes mainly from events and joins. The
 * test thread acts as the main thread, so work that workers queue for it runs when a test calls
 * CheckSynchronize, directly or through PumpUntil. A worker that waits for such work must be
 * pumped before it is joined, or both threads would block.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <vector>

#include "uKvThreads.h"

using namespace Korvane;

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Runs the main thread's queue until ADone is true (or 10 s pass).
void PumpUntil(const std::function<bool()>& ADone) {
  // ADone is asked before each CheckSynchronize, so a condition that already holds runs nothing
  // from the queue.
  auto LEnd = TClock::now() + 10s;
  while (!ADone() && TClock::now() < LEnd) CheckSynchronize(10);
}

// A thread that holds a critical section until told to leave it.
class THolder {
 public:
  // Returns once the new thread owns the section, so a test can go straight on to attempts that
  // must fail.
  explicit THolder(TKvCriticalSection& ACS) : FCS(ACS) {
    FThread = std::thread([this] {
      FCS.Enter();
      // Stored before FHeld is signalled, which makes Id() valid as soon as the constructor
      // returns.
      FId = GetCurrentThreadId();
      FHeld.SetEvent();
      FRelease.WaitFor(INFINITE);
      FCS.Leave();
    });
    FHeld.WaitFor(INFINITE);
  }
  ~THolder() {
    // Setting the event again after Release or Finish changes nothing. After Finish the thread is
    // no longer joinable, and a second join would throw.
    FRelease.SetEvent();
    if (FThread.joinable()) FThread.join();
  }
  // Only asks the thread to leave. The section may still be held when this returns, so the caller
  // has to wait for it, as with a timed TryEnter.
  void Release() { FRelease.SetEvent(); }
  // Released and gone: its Leave is over, not only the owner cleared.
  void Finish() {
    FRelease.SetEvent();
    FThread.join();
  }
  TThreadID Id() const { return FId; }

 private:
  // Held by reference: the section must be declared before the holder, so that it outlives the
  // thread that leaves it.
  TKvCriticalSection& FCS;
  TEvent FHeld, FRelease;
  std::atomic<TThreadID> FId{0};
  std::thread FThread;
};

// The owner's own attempt would succeed by re-entrancy, so a fresh thread is needed to show
// whether others are shut out. A successful attempt is undone at once, and the join makes r ready
// to read.
bool TryEnterElsewhere(TKvCriticalSection& ACS, Cardinal ATimeout) {
  bool r = false;
  std::thread([&] {
    r = ACS.TryEnter(ATimeout);
    if (r) ACS.Leave();
  }).join();
  return r;
}

TEST(KvCriticalSection, TryEnterWithoutTimeoutMakesOneAttempt) {
  TKvCriticalSection cs;
  THolder holder(cs);
  // Repeated failures would expose an attempt that disturbs the owner or leaves a count behind.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cs.TryEnter(0));
    EXPECT_EQ(cs.LockedBy(), holder.Id());
    EXPECT_TRUE(cs.IsLocked());
  }
  // One Leave by the holder frees it, whatever failed before.
  holder.Finish();
  EXPECT_EQ(cs.LockedBy(), 0u);
  EXPECT_TRUE(cs.TryEnter(0));
  EXPECT_EQ(cs.LockedBy(), GetCurrentThreadId());
  cs.Leave();
}

TEST(KvCriticalSection, TryEnterWaitsUpToItsTimeout) {
  TKvCriticalSection cs;
  {
    // Released after 20 ms: a long attempt gets it (long enough for a busy
    // machine to run the releaser).
    THolder holder(cs);
    std::thread releaser([&] {
      std::this_thread::sleep_for(20ms);
      holder.Release();
    });
    // The 60000 ms are only an upper bound; the attempt succeeds soon after the holder leaves, at
    // about 20 ms.
    EXPECT_TRUE(cs.TryEnter(60000));
    EXPECT_EQ(cs.LockedBy(), GetCurrentThreadId());
    cs.Leave();
    // The releaser uses holder by reference, so it must end before this scope destroys the holder.
    releaser.join();
  }
  {
    // Held for at least 20 ms and until the attempt is over: 5 ms is too short.
    THolder holder(cs);
    auto LStart = TClock::now();
    bool r = cs.TryEnter(5);
    auto LSpent = TClock::now() - LStart;
    EXPECT_FALSE(r);
    // One millisecond less than the requested 5 leaves room for clock rounding.
    EXPECT_GE(LSpent, 4ms);
    EXPECT_EQ(cs.LockedBy(), holder.Id());
    std::this_thread::sleep_until(LStart + 20ms);
  }
}

TEST(KvCriticalSection, ReentrancyCounts) {
  TKvCriticalSection cs;
  cs.Enter();
  // A TryEnter by the owner counts as an entry and needs its own Leave: the count goes 1, 2, 3
  // here, and two Leaves bring it back to 1, still owned.
  EXPECT_TRUE(cs.TryEnter(0));
  cs.Enter();
  EXPECT_EQ(cs.LockCount(), 3);
  cs.Leave();
  cs.Leave();
  EXPECT_TRUE(cs.IsLocked());
  EXPECT_EQ(cs.LockedBy(), GetCurrentThreadId());
  EXPECT_FALSE(TryEnterElsewhere(cs, 0));
  cs.Leave();
  EXPECT_FALSE(cs.IsLocked());
  EXPECT_EQ(cs.LockedBy(), 0u);
  EXPECT_TRUE(TryEnterElsewhere(cs, 0));
  EXPECT_THROW(cs.Leave(), EInvalidOperation);  // not held by us
}

// ---------------------------------------------------------------------------
// Reader/writer lock, in both forms

class KvMultiReadSingleWrite : public ::testing::TestWithParam<bool> {
 protected:
  // The binding is global, and the lock takes its form when it is created. The requested form is
  // therefore bound just for the New, then the slim one is put back for whatever runs next.
  void SetUp() override {
    KvBindSRWLockProcedures(GetParam());
    FLock = New<TKvMultiReadSingleWrite>();
    KvBindSRWLockProcedures(true);
  }
  void TearDown() override { FLock->Free(); }
  TKvMultiReadSingleWrite* FLock = nullptr;
};

TEST_P(KvMultiReadSingleWrite, WritersExcludeEveryoneReadersShare) {
  EXPECT_EQ(FLock->IsSlim(), GetParam());
  // Two fields that a writer keeps equal; readers must never see them differ.
  int64_t a = 0, b = 0;
  // The counters are atomic because readers change them side by side. The fields a and b are plain
  // on purpose: only the lock under test protects them.
  std::atomic<int> torn{0}, readersInside{0}, maxReaders{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        FLock->BeginWrite();
        ++a;
        ++b;
        FLock->EndWrite();
      }
    });
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        FLock->BeginRead();
        int n = ++readersInside;
        int m = maxReaders.load();
        // A failed exchange reloads m. With n = 3 and m = 2 it stores 3; if another reader stored
        // 4 first, m becomes 4 and the loop ends.
        while (n > m && !maxReaders.compare_exchange_weak(m, n)) {
        }
        if (a != b) ++torn;
        --readersInside;
        FLock->EndRead();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  // 3 writers times 2000 rounds; two writers inside at once could lose an increment and give less.
  EXPECT_EQ(a, 6000);
  EXPECT_EQ(b, 6000);
}

TEST_P(KvMultiReadSingleWrite, TryOperationsAnswerAtOnce) {
  FLock->BeginWrite();
  // Both start as true, so a false below must come from the attempts.
  bool r = true, w = true;
  std::thread([&] {
    r = FLock->TryBeginRead();
    w = FLock->TryBeginWrite();
  }).join();
  EXPECT_FALSE(r);
  EXPECT_FALSE(w);
  FLock->EndWrite();

  // The fallback records only the last reader and forgets it at any end of
  // read, so the write is tried before the second read.
  FLock->BeginRead();
  std::thread([&] {
    w = FLock->TryBeginWrite();
    r = FLock->TryBeginRead();
    // A successful try is a full read and needs its EndRead, or the TryBeginWrite further down
    // would find a reader left.
    if (r) FLock->EndRead();
  }).join();
  EXPECT_FALSE(w);
  EXPECT_TRUE(r);
  FLock->EndRead();

  // After a completed write and read the lock is free again.
  EXPECT_TRUE(FLock->TryBeginWrite());
  FLock->EndWrite();
  EXPECT_TRUE(FLock->TryBeginRead());
  FLock->EndRead();
}

// Each test of the fixture runs twice, and the parameter reaches SetUp through GetParam. The
// lambda gives readable names ending in /Slim and /Fallback.
INSTANTIATE_TEST_SUITE_P(Forms, KvMultiReadSingleWrite, ::testing::Values(true, false),
                         [](const auto& AInfo) { return AInfo.param ? "Slim" : "Fallback"; });

// Also depends on the fixture's SetUp restoring the slim binding, as both use the same global
// state.
TEST(KvThreadsBinding, TheSlimLockIsBoundAtLoad) { EXPECT_TRUE(KvSRWLockIsSlim()); }

// ---------------------------------------------------------------------------
// Running procedures elsewhere

TEST(KvRunThreaded, SignalsTheEventAndReportsHowTheProcedureEnded) {
  TIntf<IKvSimpleEvent> ok = KvCreateSimpleEvent();
  std::atomic<TThreadID> ranOn{0};
  TKvRunThreadedResult r1 = KvRunThreaded([&] { ranOn = GetCurrentThreadId(); }, ok.get());
  // An assertion, because the results below mean something only once the procedure has ended.
  ASSERT_EQ(ok->WaitFor(10000), wrSignaled);
  // r1 may have been returned before the procedure ended, yet it must show the later outcome, so
  // it cannot be a mere snapshot.
  EXPECT_TRUE(r1.Finished());
  EXPECT_FALSE(r1.Failed());
  EXPECT_NE(ranOn.load(), GetCurrentThreadId());

  TIntf<IKvSimpleEvent> failed = KvCreateSimpleEvent();
  TKvRunThreadedResult r2 = KvRunThreaded([] { throw EConvertError(u"boom"); }, failed.get());
  ASSERT_EQ(failed->WaitFor(10000), wrSignaled);
  EXPECT_TRUE(r2.Failed());
  EXPECT_EQ(r2.Error(), u"boom");
  // The stored exception keeps its concrete type, not just its text.
  EXPECT_THROW(std::rethrow_exception(r2.FatalException()), EConvertError);
}

TEST(KvRunThreaded, TheMadeEventReachesTheProcedureAndKeepsHowItEnded) {
  std::atomic<bool> gotEvent{false};
  TIntf<IKvRunThreadedEvent> e1 = KvRunThreaded([&](const TIntf<IKvSimpleEvent>& AEvent) {
    gotEvent = bool(AEvent);
    // The procedure resets its own event, yet the wait below must succeed: the final signal comes
    // after the procedure has returned.
    AEvent->ResetEvent();
  });
  ASSERT_EQ(e1->WaitFor(10000), wrSignaled);
  EXPECT_TRUE(gotEvent);
  EXPECT_TRUE(e1->Result().Finished());
  EXPECT_FALSE(e1->Result().Failed());

  TIntf<IKvRunThreadedEvent> e2 =
      KvRunThreaded([](const TIntf<IKvSimpleEvent>&) { throw EConvertError(u"made-event failure"); });
  ASSERT_EQ(e2->WaitFor(10000), wrSignaled);
  const TKvRunThreadedResult r = e2->Result();
  EXPECT_TRUE(r.Finished());
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(r.Error(), u"made-event failure");
  EXPECT_THROW(std::rethrow_exception(r.FatalException()), EConvertError);

  // It is still an IKvSimpleEvent where callers expect one.
  TIntf<IKvSimpleEvent> plain = KvRunThreaded([](const TIntf<IKvSimpleEvent>&) { throw std::runtime_error("std"); });
  ASSERT_EQ(plain->WaitFor(10000), wrSignaled);
}

TEST(KvRunInMainThread, OnTheMainThreadItRunsAtOnce) {
  bool ran = false;
  KvRunInMainThread([&] { ran = true; }, false, nullptr);  // no handler needed here
  EXPECT_TRUE(ran);
  // Without a handler the exception passes straight out of the call; with one, as below, the
  // handler gets it and the call returns normally.
  EXPECT_THROW(KvRunInMainThread([] { throw EConvertError(u"direct"); }, true), EConvertError);
  String handled;
  KvRunInMainThread([] { throw EConvertError(u"direct"); }, true, [&](Exception& E) { handled = E.Message(); });
  EXPECT_EQ(handled, u"direct");
}

TEST(KvRunInMainThread, AWaitingWorkerResumesAfterTheMainThreadRanIt) {
  std::atomic<bool> ran{false}, resumed{false};
  std::atomic<TThreadID> ranOn{0};
  std::thread worker([&] {
    KvRunInMainThread(
        [&] {
          ranOn = GetCurrentThreadId();
          ran = true;
        },
        true);
    resumed = true;
  });
  std::this_thread::sleep_for(20ms);
  // Holds whatever the timing, since nothing has pumped the queue yet. The sleep just gives the
  // worker time to reach its wait.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(resumed);
  // Waits for resumed, not ran, because the worker goes on only after the procedure is over.
  PumpUntil([&] { return resumed.load(); });
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn.load(), MainThreadID);
}

TEST(KvRunInMainThread, TheWorkerGetsTheSameExceptionObject) {
  std::exception_ptr thrown = std::make_exception_ptr(EConvertError(u"in main"));
  const void* original = nullptr;
  try {
    std::rethrow_exception(thrown);
  } catch (EConvertError& e) {
    // The variable thrown keeps the exception object alive, so its address stays valid for the
    // comparison and cannot be reused.
    original = &e;
  }
  std::atomic<const void*> caught{nullptr};
  String message;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      KvRunInMainThread([&] { std::rethrow_exception(thrown); }, true);
    } catch (EConvertError& e) {
      message = e.Message();
      caught = &e;
    }
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker.join();
  // Equal addresses show that the object itself crossed the threads, not a copy.
  EXPECT_EQ(caught.load(), original);
  EXPECT_EQ(message, u"in main");

  // With a handler the worker returns normally.
  done = false;
  String handled;
  std::thread worker2([&] {
    KvRunInMainThread([] { throw EConvertError(u"handled"); }, true, [&](Exception& E) { handled = E.Message(); });
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker2.join();
  EXPECT_EQ(handled, u"handled");

  // Something that is not an Exception comes back too, rather than leaving
  // the worker waiting.
  done = false;
  bool gotOther = false;
  std::thread worker3([&] {
    try {
      // The handler takes an Exception, which this error is not, so it is rethrown in the worker
      // instead.
      KvRunInMainThread([] { throw std::runtime_error("other"); }, true, [](Exception&) {});
    } catch (const std::runtime_error&) {
      gotOther = true;
    }
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  worker3.join();
  EXPECT_TRUE(gotOther);
}

TEST(KvRunInMainThread, WithoutWaitingAHandlerIsRequired) {
  String assertion;
  // Must be a worker: on the main thread the same call with a null handler is accepted.
  std::thread([&] {
    try {
      KvRunInMainThread([] {}, false, nullptr);
    } catch (const EAssertionFailed& e) {
      assertion = e.Message();
    }
  }).join();
  EXPECT_NE(assertion.find(u"An Error handler is required when AWaitForCompletion is set to false!"), String::npos)
      << StringToUtf8(assertion);
  EXPECT_FALSE(CheckSynchronize());  // nothing was queued

  String handled;
  std::thread([&] {
    // The procedure outlives the thread that queued it, so handled has to belong to the test and
    // not to the worker.
    KvRunInMainThread([] { throw EConvertError(u"later"); }, false, [&](Exception& E) { handled = E.Message(); });
  }).join();
  EXPECT_TRUE(handled.empty());  // it runs when the main thread looks
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(handled, u"later");
}

TEST(KvQueue, QueuedCallsRunInOrderAndSignalTheirEvents) {
  std::vector<int> order;
  std::vector<TIntf<IKvSimpleEvent>> events;
  std::thread([&] {
    // The index is captured by value, as the calls run after the loop has ended. The vector order
    // is touched only by the main thread and needs no lock.
    for (int i = 0; i < 5; ++i)
      events.push_back(KvQueue([&order, i](const TIntf<IKvSimpleEvent>&) { order.push_back(i); }));
  }).join();
  ASSERT_EQ(events.size(), 5u);
  // A zero timeout just polls: the event is unset while its call is still queued.
  EXPECT_EQ(events[0]->WaitFor(0), wrTimeout);
  CheckSynchronize();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (auto& e : events) EXPECT_EQ(e->WaitFor(0), wrSignaled);

  TIntf<IKvSimpleEvent> failing;
  std::thread([&] { failing = KvQueue([](const TIntf<IKvSimpleEvent>&) { throw EConvertError(u"q"); }); }).join();
  // A queued exception surfaces from CheckSynchronize itself, and the event is still signalled so
  // that a waiter would not hang.
  EXPECT_THROW(CheckSynchronize(), EConvertError);
  EXPECT_EQ(failing->WaitFor(0), wrSignaled);
}

// ---------------------------------------------------------------------------
// Thread names

std::string KernelName() {
  // Linux thread names take at most 16 bytes with the closing zero, so 32 is ample.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(KvThreadName, KeptPerThreadAndCut) {
  struct Case {
    String Name;
    String Kept;
    std::string Kernel;
  };
  String longName;
  // Letters repeat from a to z. Of the 300, the library keeps 255 and the kernel 15, which end at
  // "o".
  for (int i = 0; i < 300; ++i) longName += static_cast<Char>(u'a' + i % 26);
  const Case cases[] = {
      {u"worker", u"worker", "worker"},
      {longName, longName.substr(0, 255), "abcdefghijklmno"},
      // 14 ASCII and a two-byte character: the kernel gets the 14 only.
      {u"abcdefghijklmn\u00e9", u"abcdefghijklmn\u00e9", "abcdefghijklmn"},
  };
  for (const Case& c : cases) {
    // A fresh thread for each case starts without a name and leaves the test thread's own name
    // alone.
    std::thread([&] {
      EXPECT_EQ(KvGetThreadName(), u"");
      KvSetThreadName(c.Name);
      EXPECT_EQ(KvGetThreadName(), c.Kept);
      EXPECT_EQ(KernelName(), c.Kernel);
    }).join();
  }
}

// ---------------------------------------------------------------------------
// Thread-safe holders

class TPayload : public TObject {
 public:
  KV_CLASS(TPayload, TObject, u"uTest")
  explicit TPayload(std::atomic<int>* AGone = nullptr) : FGone(AGone) {}
  // Counts destructions in the caller's counter, which must outlive the payload; a null FGone
  // means nobody counts.
  ~TPayload() override {
    if (FGone) ++*FGone;
  }
  std::atomic<int>* FGone;
};

TEST(KvThreadSafeType, ValueNeverWaitsForAHolder) {
  TKvThreadSafeType<TPayload*> holder;
  EXPECT_EQ(holder.ClassName(), u"TKvThreadSafeType<uTest.TPayload>");
  // Lock returns the held value, here null. The lock is taken even so and needs its Unlock.
  EXPECT_EQ(holder.Lock(), nullptr);
  holder.Unlock();
  EXPECT_EQ(holder.Value(), nullptr);
  EXPECT_FALSE(holder.Locked());

  TPayload p1, p2;
  holder.SetValue(&p1);
  TEvent held, release;
  std::thread a([&] {
    holder.Lock();
    held.SetEvent();
    release.WaitFor(INFINITE);
    holder.Unlock();
  });
  held.WaitFor(INFINITE);
  EXPECT_TRUE(holder.Locked());
  std::thread b([&] {
    auto LStart = TClock::now();
    // Thread a keeps the lock until b has been joined, so a Value or SetValue that waited for the
    // lock would never return.
    EXPECT_EQ(holder.Value(), &p1);
    holder.SetValue(&p2);
    EXPECT_LT(TClock::now() - LStart, 5s);
    EXPECT_FALSE(holder.TryLock(0));
  });
  b.join();
  release.SetEvent();
  a.join();
  EXPECT_EQ(holder.Value(), &p2);
  EXPECT_FALSE(holder.Locked());
  EXPECT_TRUE(holder.TryLock(0));
  EXPECT_TRUE(holder.Locked());
  holder.Unlock();
}

TEST(KvThreadSafeObject, FreesOnlyTheObjectItHoldsWhenItOwns) {
  std::atomic<int> gone{0};
  TPayload* kept = New<TPayload>(&gone);
  // Created without ownership, so freeing the holder leaves kept alive for the next step.
  KvFree(New<TKvThreadSafeObject<TPayload>>(kept, false));
  EXPECT_EQ(gone, 0);

  auto* owning = New<TKvThreadSafeObject<TPayload>>(kept, true);
  EXPECT_EQ(owning->ClassName(), u"TKvThreadSafeObject<uTest.TPayload>");
  TPayload* next = New<TPayload>(&gone);
  owning->SetValue(next);  // the previous one is not freed
  EXPECT_EQ(gone, 0);
  owning->Free();
  EXPECT_EQ(gone, 1);  // next went with the holder
  // The owning holder gave kept up in SetValue, so the test has to free it.
  kept->Free();
  // An owning holder of null must also be destroyed without trouble.
  KvFree(New<TKvThreadSafeObject<TPayload>>(nullptr, true));
}

}  // namespace
