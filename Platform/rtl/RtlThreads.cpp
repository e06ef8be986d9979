/*
 * Lets other threads hand calls to the main thread, runs thread objects from start to release, and
 * supplies the events and locks they synchronise with. Synchronize and Queue called off the main
 * thread put entries in one process-wide queue, which CheckSynchronize empties on the main thread.
 * Synchronize blocks until its entry has run, so the main thread has to keep calling
 * CheckSynchronize; TThread's WaitFor does so itself while it waits there. A thread object goes
 * through Start, Run and Execute, then either frees itself or reports its end under FLock to
 * WaitFor. Events keep their signal and their sleeper count in a single atomic word and enter the
 * kernel only to sleep or to wake a sleeper.
 */
#include "RtlThreads.h"

#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <thread>

#include "RtlFormat.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TThread, u"System.Classes")
KV_CLASS_REFERENCE_DEFINITION(TEvent, u"System.SyncObjs")
KV_CLASS_REFERENCE_DEFINITION(TCriticalSection, u"System.SyncObjs")
KV_CLASS_REFERENCE_DEFINITION(TMultiReadExclusiveWriteSynchronizer, u"System.SysUtils")

TThreadID GetCurrentThreadId() {
  // Cached per thread, so the system call is made once in each thread.
  static thread_local TThreadID LId = static_cast<TThreadID>(::gettid());
  return LId;
}

// On Linux the thread that started the process has the process's id.
TThreadID MainThreadID = static_cast<TThreadID>(::getpid());

// ---------------------------------------------------------------------------
// The main thread's queue

namespace {

struct TSyncWait {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncEntry {
  TThreadProcedure Proc;
  std::shared_ptr<TSyncWait> Wait;  // nil for a queued call
};

struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Cond;
  std::deque<TSyncEntry> Entries;
};

TSyncQueue& SyncQueue() {
  static TSyncQueue* LQueue = new TSyncQueue();  // lives as long as any thread may queue
  return *LQueue;
}

bool IsMainThread() { return GetCurrentThreadId() == MainThreadID; }

// The lock is released before the notify, so that a woken main thread does not run straight into
// it.
void Enqueue(TSyncEntry AEntry) {
  TSyncQueue& q = SyncQueue();
  {
    std::lock_guard LGuard(q.Lock);
    q.Entries.push_back(std::move(AEntry));
  }
  q.Cond.notify_all();
}

}  // namespace

// A timeout of 0 or less does not wait. The result says whether calls were queued when the count
// was taken.
bool CheckSynchronize(Integer ATimeout) {
  if (!IsMainThread())
    throw EThread(Format(u"CheckSynchronize called from thread %d, which is NOT the main thread",
                         {static_cast<Int64>(GetCurrentThreadId())}));
  TSyncQueue& q = SyncQueue();
  size_t LCount;
  {
    std::unique_lock LGuard(q.Lock);
    if (q.Entries.empty() && ATimeout > 0)
      q.Cond.wait_for(LGuard, std::chrono::milliseconds(ATimeout), [&] { return !q.Entries.empty(); });
    // With three calls queued, of which one queues another, three run now and the fourth stays for
    // the next call.
    LCount = q.Entries.size();
  }
  // Only what was there when we began: calls queued by these run next time.
  for (size_t i = 0; i < LCount; ++i) {
    TSyncEntry LEntry;
    {
      std::lock_guard LGuard(q.Lock);
      // A call may itself get here again, for instance through WaitFor, and empty the queue before
      // this loop reaches its count.
      if (q.Entries.empty()) break;
      LEntry = std::move(q.Entries.front());
      q.Entries.pop_front();
    }
    // Nobody waits for a queued call, so its exception leaves through CheckSynchronize. The entry
    // is already out of the queue and will not run again; those behind it stay queued.
    if (!LEntry.Wait) {
      LEntry.Proc();
      continue;
    }
    try {
      LEntry.Proc();
    } catch (...) {
      // Stored before Done is set under the lock, so the waiting thread sees the error once it
      // sees Done.
      LEntry.Wait->Error = std::current_exception();
    }
    {
      std::lock_guard LGuard(LEntry.Wait->Lock);
      LEntry.Wait->Done = true;
    }
    LEntry.Wait->Cond.notify_all();
  }
  return LCount > 0;
}

// On the main thread the call runs directly, since waiting there for the queue would wait for
// itself. Elsewhere an exception of the call is rethrown in the calling thread.
void TThread::Synchronize(TThread*, TThreadProcedure AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto LWait = std::make_shared<TSyncWait>();
  Enqueue({std::move(AMethod), LWait});
  std::unique_lock LGuard(LWait->Lock);
  LWait->Cond.wait(LGuard, [&] { return LWait->Done; });
  // Taken out, so that the exception dies on this thread whoever drops the
  // entry last.
  std::exception_ptr LError = std::exchange(LWait->Error, nullptr);
  LGuard.unlock();
  if (LError) std::rethrow_exception(LError);
}

void TThread::Queue(TThread* AThread, TThreadProcedure AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  ForceQueue(AThread, std::move(AMethod));
}

// Unlike Queue, this defers the call even when it is made on the main thread.
void TThread::ForceQueue(TThread*, TThreadProcedure AMethod) { Enqueue({std::move(AMethod), nullptr}); }

// ---------------------------------------------------------------------------
// TThread

struct TThread::TJoin {
  std::thread Thread;
  std::condition_variable Done;
};

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended), FJoin(std::make_unique<TJoin>()) {}

TThread::~TThread() {
  std::thread& LThread = FJoin->Thread;
  if (LThread.joinable()) {
    Terminate();
    if (LThread.get_id() == std::this_thread::get_id())
      LThread.detach();
    else {
      // WaitFor goes first because it serves the main thread's queue; a bare join there would hang
      // on a thread blocked in Synchronize. The join then lasts until Run has let go of FLock and
      // the other members.
      WaitFor();
      LThread.join();
    }
  }
}

// Started from here and not from the constructor, where a derived class's Execute would not yet be
// in place.
void TThread::AfterConstruction() {
  TObject::AfterConstruction();
  if (!FCreateSuspended) Start();
}

// Waits for Execute before the destructors run: by the time ~TThread is entered, the members of a
// derived class that Execute may use are gone.
void TThread::BeforeDestruction() {
  TObject::BeforeDestruction();
  if (FJoin->Thread.joinable() && FJoin->Thread.get_id() != std::this_thread::get_id() && !FreeOnTerminate()) {
    Terminate();
    WaitFor();
  }
}

namespace {

// The start handshake lives apart from the thread object, which a
// free-on-terminate thread may destroy as soon as it is let go.
struct TStartGate {
  std::mutex Lock;
  std::condition_variable Cond;
  bool IdKnown = false;
  bool Go = false;
};

}  // namespace

void TThread::Start() {
  {
    std::lock_guard LGuard(FLock);
    // FStarted is not reset when the thread ends, so an object runs once.
    if (FStarted) throw EThread(u"Cannot call Start on a running or terminated thread");
    FStarted = true;
  }
  auto LGate = std::make_shared<TStartGate>();
  FJoin->Thread = std::thread([this, LGate] {
    FThreadID.store(GetCurrentThreadId(), std::memory_order_release);
    std::unique_lock LGuard(LGate->Lock);
    LGate->IdKnown = true;
    LGate->Cond.notify_all();
    // Held back until FJoin->Thread is assigned, because Run and WaitFor read it and Run may
    // detach it.
    LGate->Cond.wait(LGuard, [&] { return LGate->Go; });
    LGuard.unlock();
    Run();
  });
  // The thread is assigned: let the thread run, once its id is known.
  std::unique_lock LGuard(LGate->Lock);
  LGate->Cond.wait(LGuard, [&] { return LGate->IdKnown; });
  // From here on the object may already be gone, so only the gate is touched.
  LGate->Go = true;
  LGate->Cond.notify_all();
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    std::lock_guard LGuard(FLock);
    FFatalException = std::current_exception();
  }
  // Read after Execute, so a change made while it ran still counts.
  bool LFree = FreeOnTerminate();
  if (LFree) {
    {
      // The guard's scope must close before KvFreeOnRelease, as FLock is a member of the object
      // being released. Once detached, the thread is no longer joinable and the destructor does
      // not wait for it.
      std::lock_guard LGuard(FLock);
      FFinished.store(true, std::memory_order_release);
      FJoin->Thread.detach();
    }
    KvFreeOnRelease(this);
    return;
  }
  std::lock_guard LGuard(FLock);
  FFinished.store(true, std::memory_order_release);
  FJoin->Done.notify_all();
}

Cardinal TThread::WaitFor() {
  if (FreeOnTerminate()) throw EThread(u"Cannot call WaitFor on a thread that frees itself");
  // A thread that was never started has nothing to wait for and returns at once.
  if (!FStarted) return FReturnValue;
  if (FJoin->Thread.joinable() && FJoin->Thread.get_id() == std::this_thread::get_id())
    throw EThread(u"A thread cannot wait for itself");
  bool LMain = IsMainThread();
  std::unique_lock LGuard(FLock);
  while (!FFinished.load(std::memory_order_acquire)) {
    if (LMain) {
      // The thread may be waiting for us in Synchronize.
      LGuard.unlock();
      CheckSynchronize(0);
      LGuard.lock();
      // A new queue entry does not signal Done, so the main thread wakes every 2 ms to look at the
      // queue again.
      FJoin->Done.wait_for(LGuard, std::chrono::milliseconds(2));
    } else {
      FJoin->Done.wait(LGuard);
    }
  }
  return FReturnValue;
}

// Null as long as no exception has escaped from Execute.
std::exception_ptr TThread::FatalException() const {
  std::lock_guard LGuard(FLock);
  return FFatalException;
}

// ---------------------------------------------------------------------------
// Synchronisation objects

namespace {

// Spins before a sleep: a few microseconds, far below a time slice. Longer
// spins measured dearer than the wake-ups they save on a loaded server.
constexpr int cSpinRounds = 100;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps only if the word still equals AExpected. The timeout is relative, and null waits without
// limit.
long FutexWait(std::atomic<uint32_t>* AWord, uint32_t AExpected, const timespec* ATimeout) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(AWord), FUTEX_WAIT_PRIVATE, AExpected, ATimeout, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* AWord, int ACount) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(AWord), FUTEX_WAKE_PRIVATE, ACount, nullptr, nullptr, 0);
}

}  // namespace

namespace {
// A yield this long means other work holds the processor (our own threads
// give it back within a request's time); watches then stay off this long.
constexpr int64_t cDearYieldNs = 1000000;
constexpr int64_t cWatchesOffNs = 50000000;
std::atomic<int64_t> WatchesOffUntil{0};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Zero means that no yield has been dear so far, which saves reading the clock.
bool WatchesWorthIt() {
  const int64_t Until = WatchesOffUntil.load(std::memory_order_relaxed);
  return Until == 0 || SteadyNs() >= Until;
}

// A yield of 0.3 ms returns true. One of 2 ms returns false and keeps WatchesWorthIt false for 50
// ms from its end.
bool WatchYield() {
  const int64_t Start = SteadyNs();
  sched_yield();
  const int64_t End = SteadyNs();
  if (End - Start < cDearYieldNs) return true;
  WatchesOffUntil.store(End + cWatchesOffNs, std::memory_order_relaxed);
  return false;
}

// A manual-reset event stays set for everyone. An automatic one is cleared by the exchange, so of
// several threads trying at once only one gets the signal.
bool TEvent::TryTake() {
  uint32_t LState = FState.load(std::memory_order_acquire);
  if (FManualReset) return LState & 1u;
  while (LState & 1u)
    if (FState.compare_exchange_weak(LState, LState & ~1u, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  return false;
}

TWaitResult TEvent::WaitFor(Cardinal ATimeout) { return WaitFor(ATimeout, true); }

// Bit 0 of FState is the signal and the bits above count sleepers, hence the steps of 2. One
// sleeper makes 0 into 2, SetEvent makes it 3, taking an automatic event leaves 2, and leaving
// here gives 0.
TWaitResult TEvent::WaitFor(Cardinal ATimeout, bool ASpin) {
  if (TryTake()) return wrSignaled;
  if (ATimeout == 0) return wrTimeout;
  for (int I = 0; ASpin && I < cSpinRounds; ++I) {
    CpuRelax();
    if ((FState.load(std::memory_order_relaxed) & 1u) && TryTake()) return wrSignaled;
  }
  using namespace std::chrono;
  const auto LEnd = steady_clock::now() + milliseconds(ATimeout);
  // Counted as a sleeper before the last look: a set after it sees us and wakes us.
  uint32_t LState = FState.fetch_add(2, std::memory_order_acq_rel) + 2;
  TWaitResult LResult = wrTimeout;
  for (;;) {
    // Tried before the clock is read, so a signal that arrives along with the timeout still
    // counts. It also covers a wake-up whose signal another thread took first: the loop sleeps
    // again for the time left.
    if (TryTake()) {
      LResult = wrSignaled;
      break;
    }
    LState = FState.load(std::memory_order_relaxed);
    if (LState & 1u) continue;  // set meanwhile: take it
    timespec LRelative{};
    if (ATimeout != INFINITE) {
      const auto LLeft = LEnd - steady_clock::now();
      if (LLeft <= nanoseconds(0)) break;
      const auto LNs = duration_cast<nanoseconds>(LLeft).count();
      LRelative.tv_sec = time_t(LNs / 1000000000);
      LRelative.tv_nsec = long(LNs % 1000000000);
    }
    // Returns at once when the word changed since we read it.
    FutexWait(&FState, LState, ATimeout == INFINITE ? nullptr : &LRelative);
  }
  FState.fetch_sub(2, std::memory_order_relaxed);
  return LResult;
}

void TEvent::SetEvent() {
  const uint32_t LOld = FState.fetch_or(1u, std::memory_order_acq_rel);
  // Nobody asleep: no system call. An automatic event lets one sleeper go.
  if (LOld >> 1) FutexWake(&FState, FManualReset ? INT_MAX : 1);
}

// Clears the signal alone; the sleeper count must survive.
void TEvent::ResetEvent() { FState.fetch_and(~1u, std::memory_order_release); }

// Tries the lock up to 100 times before blocking, which spares a sleep when the holder leaves
// soon.
void TCriticalSection::Enter() {
  for (int I = 0; I < cSpinRounds; ++I) {
    if (FMutex.try_lock()) return;
    CpuRelax();
  }
  FMutex.lock();
}

namespace {
// The condition variable made in a synchronizer's storage.
std::condition_variable& CondIn(unsigned char* AStorage) {
  return *std::launder(reinterpret_cast<std::condition_variable*>(AStorage));
}
}  // namespace

TMultiReadExclusiveWriteSynchronizer::TMultiReadExclusiveWriteSynchronizer() {
  static_assert(sizeof(std::condition_variable) <= sizeof(FCondStorage) && alignof(std::condition_variable) <= 8);
  // Built in the object's raw storage, so the destructor has to end its life by hand.
  new (FCondStorage) std::condition_variable;
}

TMultiReadExclusiveWriteSynchronizer::~TMultiReadExclusiveWriteSynchronizer() {
  CondIn(FCondStorage).~condition_variable();
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  TThreadID LMe = GetCurrentThreadId();
  std::unique_lock LGuard(FLock);
  // The writer may read without waiting for itself; the read counts as one more write level.
  // BeginWrite, BeginRead, EndRead, EndWrite take the depth through 1, 2, 1, 0.
  if (FWriter == LMe) {
    ++FWriteDepth;
    return;
  }
  // Only an active writer holds readers up, not a waiting one, so a thread may nest its reads.
  CondIn(FCondStorage).wait(LGuard, [&] { return FWriter == 0; });
  ++FReaders;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  TThreadID LMe = GetCurrentThreadId();
  std::lock_guard LGuard(FLock);
  if (FWriter == LMe) {
    --FWriteDepth;
    return;
  }
  if (FReaders > 0 && --FReaders == 0) CondIn(FCondStorage).notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  TThreadID LMe = GetCurrentThreadId();
  std::unique_lock LGuard(FLock);
  if (FWriter == LMe) {
    ++FWriteDepth;
    return true;
  }
  // The caller's own read counts in FReaders too, so it must be ended before asking to write.
  CondIn(FCondStorage).wait(LGuard, [&] { return FWriter == 0 && FReaders == 0; });
  FWriter = LMe;
  FWriteDepth = 1;
  return true;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard LGuard(FLock);
  // Only this method clears FWriter, so reads begun inside a write must end before the outermost
  // EndWrite.
  if (FWriteDepth > 0 && --FWriteDepth == 0) {
    FWriter = 0;
    CondIn(FCondStorage).notify_all();
  }
}

}  // namespace Korvane
