// Threads, the main thread's queue and the synchronisation objects of the
// class library.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "RtlClasses.h"
#include "RtlRtti.h"  // class references answer their descriptions
#include "RtlExceptions.h"

namespace Korvane {

using TThreadID = Cardinal;
constexpr Cardinal INFINITE = 0xFFFFFFFFu;

// The kernel's id of the calling thread.
TThreadID GetCurrentThreadId();

// The id of the process's main thread (the thread that started the process),
// set when the library loads.
extern TThreadID MainThreadID;

using TThreadProcedure = std::function<void()>;

// Runs, on the main thread, what other threads queued or synchronized for it,
// in order. ATimeout (ms) waits for the first call when none is queued.
// Returns whether anything ran. An exception from a queued call propagates
// here; the calls behind it stay queued. Raises EThread on another thread.
bool CheckSynchronize(Integer ATimeout = 0);
inline bool KvCheckSynchronize(Integer ATimeout = 0) { return CheckSynchronize(ATimeout); }

// A thread of the class library: override Execute. Created with New<T>, it
// starts at once unless created suspended; FreeOnTerminate makes it free
// itself when Execute ends (and then nobody may touch it afterwards).
class TThread : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TThread, TObject)
  explicit TThread(bool ACreateSuspended = false);
  // Terminates and waits for a running thread.
  ~TThread() override;

  void AfterConstruction() override;
  // Terminates a running thread and waits for it, before the derived parts
  // that Execute uses are destroyed.
  void BeforeDestruction() override;
  // Starts a thread created suspended; EThread when it was started already.
  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }
  // Waits for Execute to end and answers ReturnValue. On the main thread it
  // runs queued calls meanwhile, so the thread can synchronize. EThread for a
  // free-on-terminate thread.
  Cardinal WaitFor();
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate.store(AValue, std::memory_order_release); }
  // 0 until started.
  TThreadID ThreadID() const { return FThreadID.load(std::memory_order_acquire); }
  // What escaped Execute, if anything.
  std::exception_ptr FatalException() const;
  Cardinal ReturnValue() const { return FReturnValue; }

  // Runs AMethod on the main thread and waits for it; an exception raised
  // there is raised again in the caller. On the main thread it runs at once.
  static void Synchronize(TThread* AThread, TThreadProcedure AMethod);
  // Queues AMethod for the main thread and returns; on the main thread it
  // runs at once.
  static void Queue(TThread* AThread, TThreadProcedure AMethod);
  // Queued always, also from the main thread.
  static void ForceQueue(TThread* AThread, TThreadProcedure AMethod);

 protected:
  virtual void Execute() = 0;
  void Synchronize(TThreadProcedure AMethod) { Synchronize(this, std::move(AMethod)); }
  void Queue(TThreadProcedure AMethod) { Queue(this, std::move(AMethod)); }
  void SetReturnValue(Cardinal AValue) { FReturnValue = AValue; }

 private:
  void Run();

  bool FCreateSuspended;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<TThreadID> FThreadID{0};
  Cardinal FReturnValue = 0;
  std::exception_ptr FFatalException;
  mutable std::mutex FLock;
  // The system thread and the condition its end is signalled on, defined in
  // the .cpp so that this header does without <thread> and
  // <condition_variable>: one allocation per thread, beside the thread's own.
  struct TJoin;
  std::unique_ptr<TJoin> FJoin;
};

// ---------------------------------------------------------------------------
// Synchronisation objects

enum TWaitResult { wrSignaled,
                   wrTimeout,
                   wrAbandoned,
                   wrError,
                   wrIOCompletion };

// A thread that watches a short while for work before it sleeps gives the
// processor to others between looks. On a machine busy with other work a
// yield can last a whole time slice: WatchYield then answers false, and
// WatchesWorthIt answers false for a while after, so watchers sleep at once.
bool WatchesWorthIt();
bool WatchYield();

// An event, manual-reset or automatic. Setting it makes a system call only
// when a thread sleeps on it; a wait spins a short, bounded while before it
// sleeps, so a signal that comes at once costs no wake-up.
class TEvent : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TEvent, TObject)
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FState(AInitialState ? 1u : 0u) {}
  // INFINITE waits for ever.
  TWaitResult WaitFor(Cardinal ATimeout = INFINITE);
  // ASpin false: sleeps at once, for a waiter that knows the set is not near.
  TWaitResult WaitFor(Cardinal ATimeout, bool ASpin);
  void SetEvent();
  void ResetEvent();

 private:
  bool TryTake();
  bool FManualReset;
  // Bit 0: signalled; the bits above: threads asleep on it.
  std::atomic<uint32_t> FState;
};

// A critical section, re-entrant for the thread that holds it.
class TCriticalSection : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TCriticalSection, TObject)
  // Tries a short, bounded while before it sleeps: sections are held briefly.
  void Enter();
  bool TryEnter() { return FMutex.try_lock(); }
  void Leave() { FMutex.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

 private:
  std::recursive_mutex FMutex;
};

// Many readers or one writer. The writer may begin reads and writes again
// (each needs its end); readers must not begin a write.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
 public:
  KV_CLASS_OUT_OF_LINE(TMultiReadExclusiveWriteSynchronizer, TObject)
  TMultiReadExclusiveWriteSynchronizer();
  ~TMultiReadExclusiveWriteSynchronizer() override;
  void BeginRead();
  void EndRead();
  // Always true: no other writer can come between.
  bool BeginWrite();
  void EndWrite();

 private:
  std::mutex FLock;
  // A std::condition_variable, made in place by the constructor: the header
  // does without <condition_variable>, and a wait costs no indirection.
  alignas(8) unsigned char FCondStorage[48];
  Integer FReaders = 0;
  TThreadID FWriter = 0;
  Integer FWriteDepth = 0;  // the writer's begin-write and begin-read holds
};

}  // namespace Korvane
