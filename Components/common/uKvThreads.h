// Events, locks, thread helpers, thread names and thread-safe value holders.
#pragma once

#include <memory>
#include <type_traits>

#include "Rtl.h"
#include "WinSync.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Events

class IKvSimpleEvent : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{3E6C3974-3559-4114-A07F-60B03539C614}");
  // INFINITE waits for ever.
  virtual TWaitResult WaitFor(Cardinal ATimeout) = 0;
  virtual void SetEvent() = 0;
  virtual void ResetEvent() = 0;
};
void KvDescribeType(TKvTypeTag<IKvSimpleEvent>, TRttiBuilder<IKvSimpleEvent>& B);

// A manual-reset event, not signalled at first, freed by its last reference.
class TKvSimpleEvent : public TInterfacedObject, public virtual IKvSimpleEvent {
 public:
  KV_CLASS(TKvSimpleEvent, TInterfacedObject, u"uKvThreads")
  TWaitResult WaitFor(Cardinal ATimeout) override { return FSimpleEvent.WaitFor(ATimeout); }
  void SetEvent() override { FSimpleEvent.SetEvent(); }
  void ResetEvent() override { FSimpleEvent.ResetEvent(); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

 private:
  TEvent FSimpleEvent{true, false};
};

// A new event, as a counted reference.
TIntf<IKvSimpleEvent> KvCreateSimpleEvent();

// ---------------------------------------------------------------------------
// Critical section

// Re-entrant for the thread that holds it; knows that thread.
class TKvCriticalSection : public TObject {
 public:
  KV_CLASS(TKvCriticalSection, TObject, u"uKvThreads")
  void Enter();
  // One attempt, then, for a time-out above 0, attempts without pause until
  // ATimeout ms have passed (INFINITE: until it is entered).
  bool TryEnter(Cardinal ATimeout);
  // Raises EInvalidOperation on a thread that does not hold the section.
  void Leave();
  bool IsLocked() const { return LockedBy() != 0; }
  // The holder's thread id, 0 when free; any thread may read it.
  TThreadID LockedBy() const { return FLockedBy.load(std::memory_order_acquire); }
  TThreadID GetLockedBy() const { return LockedBy(); }
  // How often the holder has entered; meaningful on the holder's thread.
  Integer LockCount() const { return FLockCount; }

 private:
  void Entered();
  TCriticalSection FCS;
  Integer FLockCount = 0;
  std::atomic<TThreadID> FLockedBy{0};
};

// ---------------------------------------------------------------------------
// Reader/writer lock

class _TMultiReadExclusiveWriteSynchronizer;

// The lock record: the slim lock's state, or the fallback synchronizer.
struct TKvSRWLock {
  SRWLOCK SRW;
  _TMultiReadExclusiveWriteSynchronizer* Ptr = nullptr;
};

using TAcquireSRWLock = void (*)(TKvSRWLock& ALock);
using TReleaseSRWLock = void (*)(TKvSRWLock& ALock);
using TTryAcquireSRWLock = bool (*)(TKvSRWLock& ALock);

// The six procedures every TKvMultiReadSingleWrite uses, set when kvcommon
// loads: bound to the platform's slim lock when it has one, else to the
// fallback synchronizer.
namespace uKvThreads {
extern TAcquireSRWLock AcquireSRWLockShared;
extern TTryAcquireSRWLock TryAcquireSRWLockShared;
extern TReleaseSRWLock ReleaseSRWLockShared;
extern TAcquireSRWLock AcquireSRWLockExclusive;
extern TTryAcquireSRWLock TryAcquireSRWLockExclusive;
extern TReleaseSRWLock ReleaseSRWLockExclusive;
}  // namespace uKvThreads

// Rebinds the six procedures: the slim lock, or the fallback. For tests; locks
// made before keep the form they were made with.
void KvBindSRWLockProcedures(bool AUseSlimLock);
// Whether the procedures are bound to the slim lock.
bool KvSRWLockIsSlim();

// The fallback synchronizer, which records the holders so that the try
// operations can answer at once: a best-effort test (with several readers
// only the last one is recorded).
class _TMultiReadExclusiveWriteSynchronizer : public TMultiReadExclusiveWriteSynchronizer {
 public:
  KV_CLASS(_TMultiReadExclusiveWriteSynchronizer, TMultiReadExclusiveWriteSynchronizer, u"uKvThreads")
  std::atomic<TThreadID> FReadLock{0};
  std::atomic<TThreadID> FWriteLock{0};
};

// Many readers or one writer. Not re-entrant and not upgradable: a thread
// that holds a read or the write must not begin another on the same lock.
class TKvMultiReadSingleWrite : public TObject {
 public:
  KV_CLASS(TKvMultiReadSingleWrite, TObject, u"uKvThreads")
  TKvMultiReadSingleWrite();
  ~TKvMultiReadSingleWrite() override;

  void BeginRead() { FAcquireShared(FLock); }
  bool TryBeginRead() { return FTryAcquireShared(FLock); }
  void EndRead() { FReleaseShared(FLock); }
  void BeginWrite() { FAcquireExclusive(FLock); }
  bool TryBeginWrite() { return FTryAcquireExclusive(FLock); }
  void EndWrite() { FReleaseExclusive(FLock); }
  // Whether this lock uses the slim lock rather than the fallback.
  bool IsSlim() const { return FLock.Ptr == nullptr; }

 private:
  TKvSRWLock FLock;
  // The procedures bound when the lock was made.
  TAcquireSRWLock FAcquireShared;
  TTryAcquireSRWLock FTryAcquireShared;
  TReleaseSRWLock FReleaseShared;
  TAcquireSRWLock FAcquireExclusive;
  TTryAcquireSRWLock FTryAcquireExclusive;
  TReleaseSRWLock FReleaseExclusive;
};

// ---------------------------------------------------------------------------
// Running procedures elsewhere

using TProc = std::function<void()>;
using TKvEventProc = std::function<void(const TIntf<IKvSimpleEvent>& AEvent)>;
using TKvErrorEvent = std::function<void(Exception& AException)>;

// How a procedure run by KvRunThreaded ended; read it after the event is
// signalled.
class TKvRunThreadedResult {
 public:
  TKvRunThreadedResult();
  // Whether the procedure has ended (it is recorded before the thread
  // signals the event).
  bool Finished() const;
  // Whether an exception escaped the procedure.
  bool Failed() const;
  // Its message ("" when none; the text of what() for a non-Exception).
  String Error() const;
  // The exception itself, for std::rethrow_exception.
  std::exception_ptr FatalException() const;

 private:
  friend class TRunThreadXE2;
  friend class TRunThread;
  // Runs AProc and records how it ended.
  void Run(const TProc& AProc);
  struct TState;
  std::shared_ptr<TState> FState;
};

// The event that KvRunThreaded makes for its procedure, with the outcome of
// that procedure. Reached through the reference KvRunThreaded returns.
class IKvRunThreadedEvent : public virtual IKvSimpleEvent {
 public:
  // The procedure may signal the event itself before it ends: Finished tells
  // whether the outcome is there yet.
  virtual TKvRunThreadedResult Result() = 0;
};

// Runs AProc on a new thread that frees itself, then signals AEvent (nil: no
// event), whether AProc returned or raised. The result tells how it ended.
TKvRunThreadedResult KvRunThreaded(TProc AProc, IKvSimpleEvent* AEvent);
// Runs AProc with a new event on a new thread and signals the event when it
// ends, whether it returned or raised; returns the event at once. The event's
// Result tells how the procedure ended.
TIntf<IKvRunThreadedEvent> KvRunThreaded(TKvEventProc AProc);

// Runs AProc on the main thread. On the main thread: at once; an Exception
// goes to AOnError when given, else to the caller. From another thread with
// AWaitForCompletion: queued, and the caller waits until the main thread has
// run it; an exception that AOnError does not take is raised again in the
// caller, as the same object. Without waiting: queued, and AOnError is
// required (an assertion fails without one).
void KvRunInMainThread(TProc AProc, bool AWaitForCompletion, TKvErrorEvent AOnError = nullptr);
// Queues AProc for the main thread with a new event, which is signalled after
// AProc, also when it raises (the exception then propagates where the main
// thread processes its queue). Returns the event at once.
TIntf<IKvSimpleEvent> KvQueue(TKvEventProc AProc);

// Names the calling thread: the first 255 characters are kept for
// KvGetThreadName, and the kernel gets the first 15 bytes of the UTF-8 form.
void KvSetThreadName(const String& AName);
String KvGetThreadName();

// Unit initialization: binds the reader/writer procedures.
void KvThreadsInitialization();

// ---------------------------------------------------------------------------
// Thread-safe value holders

// A value with its own critical section. Lock/TryLock and Unlock guard the
// work on the value. Value never waits: while any thread holds the lock it
// reads and writes the field directly, so the field is atomic for types that
// std::atomic takes (object references, numbers). For other types, reading
// or writing Value while another thread holds the lock and writes it is a
// data race: use Lock there.
template <class T>
class TKvThreadSafeType : public TObject {
 public:
  KV_GENERIC_CLASS(TKvThreadSafeType, TObject, u"uKvThreads", u"TKvThreadSafeType<" + RtlTypeArgName<T>() + u">")
  TKvThreadSafeType() : FValue(T()) {}
  explicit TKvThreadSafeType(const T& ADefValue) : FValue(ADefValue) {}

  T Lock() {
    FCriticalSection.Enter();
    return Load();
  }
  bool TryLock(Cardinal ATimeout) { return FCriticalSection.TryEnter(ATimeout); }
  void Unlock() { FCriticalSection.Leave(); }

  T Value() { return GetValue(); }
  void SetValue(const T& AValue) {
    if (GetLocked()) {
      Store(AValue);
      return;
    }
    Lock();
    Store(AValue);
    Unlock();
  }
  T GetValue() {
    if (GetLocked()) return Load();
    T LValue = Lock();
    Unlock();
    return LValue;
  }
  bool Locked() const { return GetLocked(); }
  bool GetLocked() const { return FCriticalSection.IsLocked(); }

 protected:
  static constexpr bool CAtomic = std::is_trivially_copyable_v<T>;
  T Load() const {
    if constexpr (CAtomic)
      return FValue.load(std::memory_order_acquire);
    else
      return FValue;
  }
  void Store(const T& AValue) {
    if constexpr (CAtomic)
      FValue.store(AValue, std::memory_order_release);
    else
      FValue = AValue;
  }

 private:
  std::conditional_t<CAtomic, std::atomic<T>, T> FValue;
  TKvCriticalSection FCriticalSection;
};

// Holds an object and, when AOwnsObject, frees the one it holds at
// destruction (never one replaced through Value); what that free raises goes
// to the release-exception handler.
template <class T>
class TKvThreadSafeObject : public TKvThreadSafeType<T*> {
 public:
  KV_GENERIC_CLASS(TKvThreadSafeObject, TKvThreadSafeType<T*>, u"uKvThreads",
                   u"TKvThreadSafeObject<" + RtlTypeArgName<T>() + u">")
  TKvThreadSafeObject() = default;
  TKvThreadSafeObject(T* AInstance, bool AOwnsObject)
      : TKvThreadSafeType<T*>(AInstance), FOwnsObject(AOwnsObject) {}
  ~TKvThreadSafeObject() override {
    if (!FOwnsObject) return;
    T* LObject = this->Load();
    if constexpr (std::is_base_of_v<TObject, T>)
      KvFreeOnRelease(LObject);
    else
      delete LObject;
  }
  bool OwnsObject() const { return FOwnsObject; }

 private:
  bool FOwnsObject = false;
};

}  // namespace Korvane
