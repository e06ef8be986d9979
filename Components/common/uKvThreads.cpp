/*
 * Implements the locks, the running of procedures on other threads and the naming of threads. A
 * reader/writer lock works through six procedure variables that it copies when it is made, so
 * KvThreadsInitialization has to run before any lock that is to use the slim form. A procedure run
 * on a new thread leaves its outcome in a state shared by all copies of its result, and the event
 * is signalled only after that, so a thread woken by this signal finds the outcome complete. Work
 * for the main thread goes through the TThread queue, and the caller either waits, leaves errors
 * to a handler or gets an event back.
 */
#include "uKvThreads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace Korvane {

// ---------------------------------------------------------------------------
// Events

HRESULT TKvSimpleEvent::QueryInterface(const TGUID& AIID, void** AObj) {
  // Only this one interface is answered here; any other id goes on to the base class.
  if (KvGetInterface<IKvSimpleEvent>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

TIntf<IKvSimpleEvent> KvCreateSimpleEvent() { return TIntf<IKvSimpleEvent>(New<TKvSimpleEvent>()); }

// ---------------------------------------------------------------------------
// TKvCriticalSection

void TKvCriticalSection::Entered() {
  // Runs with FCS held, so the count needs no atomic of its own. Only the step from 0 to 1 records
  // the owner: after two Enters the count is 2, the first Leave makes it 1 and keeps the owner,
  // the second makes it 0 and clears it.
  if (FLockCount++ == 0) FLockedBy.store(GetCurrentThreadId(), std::memory_order_release);
}

void TKvCriticalSection::Enter() {
  FCS.Enter();
  Entered();
}

bool TKvCriticalSection::TryEnter(Cardinal ATimeout) {
  using namespace std::chrono;
  // Cut to 32 bits, the count wraps after some 49 days. With a start of 4294967290 and a present
  // value of 10 the unsigned difference is still right: 16 ms.
  auto LTicks = [] { return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()); };
  uint32_t LStart = LTicks();
  for (;;) {
    // Tried before the time is looked at, so each round ends with a fresh attempt behind it. The
    // test below is strict: an ATimeout of 5 gives up once 6 ms are counted.
    if (FCS.TryEnter()) {
      Entered();
      return true;
    }
    if (ATimeout == 0) return false;
    // INFINITE never runs out; otherwise the unsigned difference tolerates wrap-around.
    if (ATimeout != INFINITE && static_cast<uint32_t>(LTicks() - LStart) > ATimeout) return false;
  }
}

void TKvCriticalSection::Leave() {
  // Dependable without the lock: other threads may change the owner meanwhile, but none of them
  // stores this thread's id. It also keeps a stranger from touching FLockCount.
  if (FLockedBy.load(std::memory_order_acquire) != GetCurrentThreadId())
    throw EInvalidOperation(u"The critical section is not held by the calling thread");
  // The owner is cleared while FCS is still held. Done after FCS.Leave, the 0 could wipe out the
  // id of a thread that had just entered.
  if (--FLockCount == 0) FLockedBy.store(0, std::memory_order_release);
  FCS.Leave();
}

// ---------------------------------------------------------------------------
// Reader/writer lock procedures

namespace {

// These wrappers fit the platform calls to the procedure types. The full qualification picks the
// platform functions, not the variables of the same names in uKvThreads.
void SlimAcquireShared(TKvSRWLock& ALock) { ::Korvane::AcquireSRWLockShared(&ALock.SRW); }
bool SlimTryAcquireShared(TKvSRWLock& ALock) { return ::Korvane::TryAcquireSRWLockShared(&ALock.SRW) != 0; }
void SlimReleaseShared(TKvSRWLock& ALock) { ::Korvane::ReleaseSRWLockShared(&ALock.SRW); }
void SlimAcquireExclusive(TKvSRWLock& ALock) { ::Korvane::AcquireSRWLockExclusive(&ALock.SRW); }
bool SlimTryAcquireExclusive(TKvSRWLock& ALock) { return ::Korvane::TryAcquireSRWLockExclusive(&ALock.SRW) != 0; }
void SlimReleaseExclusive(TKvSRWLock& ALock) { ::Korvane::ReleaseSRWLockExclusive(&ALock.SRW); }

void FallbackAcquireShared(TKvSRWLock& ALock) {
  ALock.Ptr->BeginRead();
  // Marked only once the read has begun. The marks can be relaxed because they guard no data; the
  // synchronizer does that.
  ALock.Ptr->FReadLock.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

bool FallbackTryAcquireShared(TKvSRWLock& ALock) {
  // Only a writer stands in the way, so the reader mark is not looked at.
  if (ALock.Ptr->FWriteLock.load(std::memory_order_relaxed) != 0) return false;
  FallbackAcquireShared(ALock);
  return true;
}

void FallbackReleaseShared(TKvSRWLock& ALock) {
  ALock.Ptr->EndRead();
  ALock.Ptr->FReadLock.store(0, std::memory_order_relaxed);
}

void FallbackAcquireExclusive(TKvSRWLock& ALock) {
  ALock.Ptr->BeginWrite();
  ALock.Ptr->FWriteLock.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

bool FallbackTryAcquireExclusive(TKvSRWLock& ALock) {
  // A writer must be alone, so either mark is a refusal.
  if (ALock.Ptr->FWriteLock.load(std::memory_order_relaxed) != 0 ||
      ALock.Ptr->FReadLock.load(std::memory_order_relaxed) != 0)
    return false;
  FallbackAcquireExclusive(ALock);
  return true;
}

void FallbackReleaseExclusive(TKvSRWLock& ALock) {
  // Cleared before the end of the write, so the next writer's mark survives.
  ALock.Ptr->FWriteLock.store(0, std::memory_order_relaxed);
  ALock.Ptr->EndWrite();
}

}  // namespace

namespace uKvThreads {
// Function addresses are constant initializers, so a lock made while other static objects are
// still being constructed already finds working procedures.
TAcquireSRWLock AcquireSRWLockShared = FallbackAcquireShared;
TTryAcquireSRWLock TryAcquireSRWLockShared = FallbackTryAcquireShared;
TReleaseSRWLock ReleaseSRWLockShared = FallbackReleaseShared;
TAcquireSRWLock AcquireSRWLockExclusive = FallbackAcquireExclusive;
TTryAcquireSRWLock TryAcquireSRWLockExclusive = FallbackTryAcquireExclusive;
TReleaseSRWLock ReleaseSRWLockExclusive = FallbackReleaseExclusive;
}  // namespace uKvThreads

void KvBindSRWLockProcedures(bool AUseSlimLock) {
  // The six change together, because one set works on SRW and the other on Ptr, and a mixed pair
  // would acquire one lock and release another. They are plain variables, so rebinding must not
  // overlap the making of a lock on another thread.
  if (AUseSlimLock) {
    uKvThreads::AcquireSRWLockShared = SlimAcquireShared;
    uKvThreads::TryAcquireSRWLockShared = SlimTryAcquireShared;
    uKvThreads::ReleaseSRWLockShared = SlimReleaseShared;
    uKvThreads::AcquireSRWLockExclusive = SlimAcquireExclusive;
    uKvThreads::TryAcquireSRWLockExclusive = SlimTryAcquireExclusive;
    uKvThreads::ReleaseSRWLockExclusive = SlimReleaseExclusive;
  } else {
    uKvThreads::AcquireSRWLockShared = FallbackAcquireShared;
    uKvThreads::TryAcquireSRWLockShared = FallbackTryAcquireShared;
    uKvThreads::ReleaseSRWLockShared = FallbackReleaseShared;
    uKvThreads::AcquireSRWLockExclusive = FallbackAcquireExclusive;
    uKvThreads::TryAcquireSRWLockExclusive = FallbackTryAcquireExclusive;
    uKvThreads::ReleaseSRWLockExclusive = FallbackReleaseExclusive;
  }
}

// One procedure can speak for all six, as they are only bound as a set.
bool KvSRWLockIsSlim() { return uKvThreads::AcquireSRWLockExclusive == SlimAcquireExclusive; }

void KvThreadsInitialization() {
  KvBindSRWLockProcedures(false);
  // The platform layer always provides the slim lock here; the fallback
  // stays for platforms without one and for tests.
  KvBindSRWLockProcedures(true);
}

// The copies keep a lock consistent for life: a later rebinding cannot make it release in another
// form than it acquired.
TKvMultiReadSingleWrite::TKvMultiReadSingleWrite()
    : FAcquireShared(uKvThreads::AcquireSRWLockShared),
      FTryAcquireShared(uKvThreads::TryAcquireSRWLockShared),
      FReleaseShared(uKvThreads::ReleaseSRWLockShared),
      FAcquireExclusive(uKvThreads::AcquireSRWLockExclusive),
      FTryAcquireExclusive(uKvThreads::TryAcquireSRWLockExclusive),
      FReleaseExclusive(uKvThreads::ReleaseSRWLockExclusive) {
  // Looks at the lock's own copy. Ptr stays null for the slim form, which is what IsSlim tests.
  if (FAcquireExclusive != SlimAcquireExclusive) FLock.Ptr = New<_TMultiReadExclusiveWriteSynchronizer>();
}

TKvMultiReadSingleWrite::~TKvMultiReadSingleWrite() { KvFree(std::exchange(FLock.Ptr, nullptr)); }

// ---------------------------------------------------------------------------
// Running procedures elsewhere

struct TKvRunThreadedResult::TState {
  mutable std::mutex Lock;
  bool Finished = false;
  String Error;
  std::exception_ptr Exception;
};

// Copies of a result share this state, so the caller's copy sees what the thread records through
// its own, and the state lives as long as the last copy.
TKvRunThreadedResult::TKvRunThreadedResult() : FState(std::make_shared<TState>()) {}

bool TKvRunThreadedResult::Finished() const {
  std::lock_guard LGuard(FState->Lock);
  return FState->Finished;
}

bool TKvRunThreadedResult::Failed() const {
  // Also false while the procedure is still running, so the answer counts only once Finished is
  // true.
  std::lock_guard LGuard(FState->Lock);
  return FState->Exception != nullptr;
}

String TKvRunThreadedResult::Error() const {
  // Empty for a success, but also for a failure that is neither an Exception nor a std::exception;
  // Failed is the test for failure.
  std::lock_guard LGuard(FState->Lock);
  return FState->Error;
}

std::exception_ptr TKvRunThreadedResult::FatalException() const {
  std::lock_guard LGuard(FState->Lock);
  return FState->Exception;
}

void TKvRunThreadedResult::Run(const TProc& AProc) {
  // Collected in locals while AProc runs without the lock, so the reading methods never wait for
  // the procedure. The three fields are then set under one lock.
  std::exception_ptr LError;
  String LMessage;
  try {
    AProc();
  } catch (Exception& E) {
    LError = std::current_exception();
    LMessage = E.Message();
  } catch (std::exception& E) {
    LError = std::current_exception();
    LMessage = Utf8ToString(E.what());
  } catch (...) {
    LError = std::current_exception();
  }
  std::lock_guard LGuard(FState->Lock);
  FState->Finished = true;
  FState->Error = std::move(LMessage);
  FState->Exception = std::move(LError);
}

// Runs a procedure, records how it ended, then signals the event.
class TRunThreadXE2 : public TThread {
 public:
  KV_CLASS(TRunThreadXE2, TThread, u"uKvThreads")
  TRunThreadXE2(TProc AProc, IKvSimpleEvent* AEvent, TKvRunThreadedResult AResult)
      : TThread(false), FEvent(AEvent), FProc(std::move(AProc)), FResult(std::move(AResult)) {
    // KvRunThreaded keeps no pointer to the thread, so the thread has to free itself.
    SetFreeOnTerminate(true);
  }

 protected:
  void Execute() override {
    // Run lets no exception of the procedure out, so the signal below is reached either way. It
    // must stay last: a waiter reads the result as soon as it wakes.
    FResult.Run(FProc);
    FError = FResult.Error();
    if (FEvent) FEvent->SetEvent();
  }

 private:
  // A counted reference, so the event outlives a caller that drops its own before the thread is
  // done.
  TIntf<IKvSimpleEvent> FEvent;
  TProc FProc;
  String FError;
  TKvRunThreadedResult FResult;
};

namespace {

// IKvSimpleEvent is a virtual base on both sides, so the waiting and signalling of TKvSimpleEvent
// also serve IKvRunThreadedEvent.
class TKvRunThreadedEvent : public TKvSimpleEvent, public virtual IKvRunThreadedEvent {
 public:
  KV_CLASS(TKvRunThreadedEvent, TKvSimpleEvent, u"uKvThreads")
  TKvRunThreadedResult Result() override { return FResult; }

 private:
  TKvRunThreadedResult FResult;
};

}  // namespace

// Calls a procedure with its event, records how it ended and signals the
// event, whatever happens.
class TRunThread : public TThread {
 public:
  KV_CLASS(TRunThread, TThread, u"uKvThreads")
  TRunThread(TKvEventProc AProc, TKvRunThreadedEvent* AEvent)
      : TThread(false), FEvent(AEvent), FProc(std::move(AProc)) {
    SetFreeOnTerminate(true);
  }

 protected:
  void Execute() override {
    const TIntf<IKvSimpleEvent> LEvent(FEvent.get());
    // Result returns a copy, but Run writes to the shared state, so the outcome shows in the
    // event's own result.
    FEvent->Result().Run([&] { FProc(LEvent); });
    FEvent->SetEvent();
  }

 private:
  TIntf<TKvRunThreadedEvent> FEvent;
  TKvEventProc FProc;
};

TKvRunThreadedResult KvRunThreaded(TProc AProc, IKvSimpleEvent* AEvent) {
  TKvRunThreadedResult LResult;
  // The thread gets a copy of LResult, and so the same state the caller will read.
  New<TRunThreadXE2>(std::move(AProc), AEvent, LResult);
  return LResult;
}

TIntf<IKvRunThreadedEvent> KvRunThreaded(TKvEventProc AProc) {
  // Held here before the thread is made, so the event survives even if the thread ends before this
  // function returns.
  TIntf<TKvRunThreadedEvent> LEvent(New<TKvRunThreadedEvent>());
  New<TRunThread>(std::move(AProc), LEvent.get());
  return TIntf<IKvRunThreadedEvent>(LEvent.get());
}

void KvRunInMainThread(TProc AProc, bool AWaitForCompletion, TKvErrorEvent AOnError) {
  // Run directly, since a main thread that queued the work and then waited would be waiting for
  // itself.
  if (GetCurrentThreadId() == MainThreadID) {
    try {
      AProc();
    } catch (Exception& E) {
      if (!AOnError) throw;
      AOnError(E);
    }
    return;
  }
  if (AWaitForCompletion) {
    // Shared with the queued procedure, which may still be inside SetEvent when the woken caller
    // leaves this function.
    auto LDone = std::make_shared<TEvent>(true, false);
    auto LError = std::make_shared<std::exception_ptr>();
    TThread::ForceQueue(nullptr, [AProc, AOnError, LDone, LError] {
      try {
        AProc();
      } catch (Exception& E) {
        if (AOnError)
          AOnError(E);
        else
          *LError = std::current_exception();
      } catch (...) {
        // Anything else too: it must not leave the caller waiting for ever.
        *LError = std::current_exception();
      }
      LDone->SetEvent();
    });
    LDone->WaitFor(2147483647u);
    // The event's lock orders the write of LError before this read. Taken
    // out, so that the exception dies on this thread.
    std::exception_ptr LRaised = std::exchange(*LError, nullptr);
    if (LRaised) std::rethrow_exception(LRaised);
    return;
  }
  if (!AOnError) AssertFail(u"An Error handler is required when AWaitForCompletion is set to false!");
  // The captures are copies because the caller returns without waiting.
  TThread::ForceQueue(nullptr, [AProc, AOnError] {
    try {
      AProc();
    } catch (Exception& E) {
      AOnError(E);
    }
  });
}

TIntf<IKvSimpleEvent> KvQueue(TKvEventProc AProc) {
  TIntf<IKvSimpleEvent> LEvent = KvCreateSimpleEvent();
  TThread::Queue(nullptr, [AProc, LEvent] {
    // Signals from its destructor, so the event is set on a normal return and also while an
    // exception unwinds.
    struct TSignal {
      const TIntf<IKvSimpleEvent>& Event;
      ~TSignal() { Event->SetEvent(); }
    } LSignal{LEvent};
    AProc(LEvent);
  });
  return LEvent;
}

// ---------------------------------------------------------------------------
// Thread names

namespace {
thread_local String GThreadName;
// What the kernel was last given for this thread (it is named only here).
thread_local std::string GKernelName;
}

void KvSetThreadName(const String& AName) {
  String LName = AName.substr(0, 255);
  // Do not keep half of a surrogate pair.
  if (LName.size() == 255 && LName.back() >= 0xD800 && LName.back() <= 0xDBFF) LName.pop_back();
  // Stored before the kernel's part, so KvGetThreadName gives the long form whatever the kernel
  // accepts.
  GThreadName = LName;
  // The kernel keeps 15 bytes: 15 code units give at least that many (one
  // more when the 15th begins a surrogate pair).
  size_t LUnits = std::min<size_t>(LName.size(), 15);
  // The size test also protects the index: it fails for an empty name, where LUnits - 1 would
  // wrap.
  if (LUnits < LName.size() && LName[LUnits - 1] >= 0xD800 && LName[LUnits - 1] <= 0xDBFF) ++LUnits;
  const StringView LHead = StringView(LName).substr(0, LUnits);
  std::string LUtf8;
  if (std::all_of(LHead.begin(), LHead.end(), [](Char c) { return c < 0x80; }))
    for (Char c : LHead) LUtf8.push_back(static_cast<char>(c));
  else
    LUtf8 = StringToUtf8(LHead);
  // Cut on a character boundary.
  size_t LLen = std::min<size_t>(LUtf8.size(), 15);
  while (LLen > 0 && LLen < LUtf8.size() && (static_cast<unsigned char>(LUtf8[LLen]) & 0xC0) == 0x80) --LLen;
  // Fifteen letters of two bytes each make 30 bytes. Byte 15 is the second half of the eighth
  // letter, so the cut moves back to 14 and seven whole letters remain.
  LUtf8.resize(LLen);
  // A server names its worker for every request; the kernel's part seldom changes.
  if (LUtf8 == GKernelName && !LUtf8.empty()) return;
  // Remembered only on success, so a name the kernel refused is tried again at the next call.
  if (pthread_setname_np(pthread_self(), LUtf8.c_str()) == 0) GKernelName = std::move(LUtf8);
}

String KvGetThreadName() { return GThreadName; }


void KvDescribeType(TKvTypeTag<IKvSimpleEvent>, TRttiBuilder<IKvSimpleEvent>& B) {
  B.Name(u"uKvThreads", u"IKvSimpleEvent").InterfaceParent<IInterface>();
}

}  // namespace Korvane
