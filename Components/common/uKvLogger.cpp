/*
 * Delivers log events from a tree of named loggers to their appenders, and keeps the clock, class
 * registries and failure reports that this needs. GetLogger finds or creates a logger one dotted
 * name segment at a time and configures new ones from the root's configurator. An event enters
 * through one of the level methods, reaches DoLog and climbs towards the root; each logger on the
 * way applies its own level and writes to its own appenders, until one is not additive. Children
 * hold counted references on their parents while parents list their children by plain pointer, so
 * a logger must leave its parent's list before it is gone. Process-wide state sits in one
 * TLoggerGlobals object, which KvLoggerFinalization empties of its root and registries at the end.
 */
#include "uKvLogger.h"

#include <sys/utsname.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "RtlTimeZone.h"
#include "uKvSysUtils.h"
#include "uKvWindows.h"

namespace Korvane {

const String KvLogLevels[8] = {u"All", u"Trace", u"Debug", u"Info", u"Warn", u"Error", u"Fatal", u"Disabled"};

namespace {

// A logger's count while it is being destroyed: no lookup revives it.
constexpr int32_t KDying = INT32_MIN / 2;

// Process-wide state, reached through G(). The locks guard separate things: ClockLock the replaced
// clock, LiveLock the live appenders, ReportedLock the failure episodes and NotifyLock the free
// notifications. The atomics beside them give the frequent paths a cheap first look without a
// lock.
struct TLoggerGlobals {
  std::mutex ClockLock;
  // Replaced and copied under ClockLock only; HasClock tells KvLogNow whether looking here is
  // worth the lock.
  TKvLogClock Clock;
  std::atomic<bool> HasClock{false};
  // The zone offset of the default clock with the UTC second it was read
  // for: (second << 18) | (offset + 2^17).
  std::atomic<int64_t> Offset{0};
  std::once_flag RootOnce;
  // A plain pointer that is not counted: the root may stand here with a count of 0, and _Release
  // leaves it alone as long as it does.
  std::atomic<TKvLogger*> Root{nullptr};
  std::once_flag LayoutsOnce, AppendersOnce;
  // Both lists are built on first use by RegisteredLayouts and RegisteredAppenders and freed by
  // KvLoggerFinalization.
  TKvLogBaseClassList* Layouts = nullptr;
  TKvLogBaseClassList* Appenders = nullptr;
  std::recursive_mutex LiveLock;
  // Uncounted pointers, so being listed keeps no appender alive and each must be taken out before
  // it is destroyed.
  std::vector<TKvLogBase*> Live;
  // Appenders whose writes fail, by component, with the events lost since
  // their last success; Failing counts them, so that a success looks up
  // nothing while none fails.
  std::mutex ReportedLock;
  // The key is the address of the appender's TComponent part, the same one ~TKvLogBase erases. The
  // value counts lost events, including the one that was reported.
  std::map<const void*, uint64_t> Reported;
  std::atomic<size_t> Failing{0};
  // Free notifications between appenders and lists change both sides.
  std::mutex NotifyLock;
  // Entries in all appender lists: while there are none, no logger writes.
  std::atomic<size_t> ListedAppenders{0};
};

TLoggerGlobals& G() {
  static TLoggerGlobals* LGlobals = new TLoggerGlobals();  // outlives every static user
  return *LGlobals;
}


// The key and the names of an appender in its reports.
const void* AppenderKey(IKvLogAppender* AAppender, String* AName = nullptr, String* AClass = nullptr) {
  // Asking the appender may raise. The interface pointer then serves as the key, and the names
  // stay empty.
  try {
    TComponent* c = AAppender->Component();
    if (c && AName) {
      *AName = c->Name();
      *AClass = c->ClassName();
    }
    return c;
  } catch (...) {
    return AAppender;
  }
}

// Reports on standard error the first failure of an appender after a
// success (or its first), and counts the events lost until the next one.
void ReportAppenderFailure(IKvLogAppender* AAppender, const String& AWhat) {
  String LName, LClass;
  const void* LKey = AppenderKey(AAppender, &LName, &LClass);
  std::lock_guard<std::mutex> guard(G().ReportedLock);
  // Only the failure that creates the entry prints a line; later ones just raise the count. Three
  // failures in a row followed by a success give one "failed" line and then "works again; lines
  // lost: 3".
  auto [it, LFirst] = G().Reported.try_emplace(LKey, 0);
  ++it->second;
  if (!LFirst) return;
  G().Failing.fetch_add(1, std::memory_order_relaxed);
  // Under the lock, so that an episode's two lines come in their order.
  KvLogReportLine(u"Log appender \"" + LName + u"\" (" + LClass + u") failed: " + AWhat);
}

// Ends an appender's episode of failure, when it is in one, with the count
// of events it lost.
void ReportAppenderSuccess(IKvLogAppender* AAppender) {
  // The usual case: no appender is failing, so a successful write costs one atomic read and
  // neither asks for names nor takes the lock.
  if (G().Failing.load(std::memory_order_relaxed) == 0) return;
  String LName, LClass;
  const void* LKey = AppenderKey(AAppender, &LName, &LClass);
  std::lock_guard<std::mutex> guard(G().ReportedLock);
  auto it = G().Reported.find(LKey);
  if (it == G().Reported.end()) return;
  const uint64_t LLost = it->second;
  G().Reported.erase(it);
  G().Failing.fetch_sub(1, std::memory_order_relaxed);
  KvLogReportLine(u"Log appender \"" + LName + u"\" (" + LClass + u") works again; lines lost: " +
                  UIntToStr(LLost));
}

}  // namespace

// Writes one line to standard error. Control characters become spaces, so an exception message
// that contains CR LF still gives a single line, with two spaces in that place. The flush brings
// the line out at once.
void KvLogReportLine(const String& AText) {
  String LLine = AText;
  for (Char& c : LLine)
    if (c < 0x20) c = u' ';
  std::fprintf(stderr, "%s\n", StringToUtf8(LLine).c_str());
  std::fflush(stderr);
}

namespace {

// The text of an exception value.
String ExceptionText(const Exception& e) { return e.ClassName() + u"(" + e.Message() + u")"; }

constexpr char16_t KCRLF[] = u"\r\n";

void DumpObject(TObject* AObject, const String& APrefix, String& AOut, std::vector<TObject*>& AChain);

// The text of a simple property value. Characters and sets are shown by their ordinal number, so a
// character property holding "A" comes out as 65; a kind not listed gives an empty text.
String PropertyText(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkInteger:
    case tkInt64:
    case tkFloat:
    case tkString:
    case tkLString:
    case tkUString:
    case tkWString:
    case tkVariant:
      return KvVarToStr(AValue.AsVariant());
    case tkChar:
    case tkWChar:
    case tkSet:
      return KvVarToStr(Variant(static_cast<long long>(AValue.AsOrdinal())));
    default:
      return String();
  }
}

// Appends an object's published properties to AOut, one per line and indented two spaces more for
// each level of nesting. AChain holds the objects now being dumped, from the outermost to this
// one. It is not a list of all objects seen: one reached through two sibling properties is dumped
// in full both times, while one that refers back to an object above it gets just its heading line.
void DumpObject(TObject* AObject, const String& APrefix, String& AOut, std::vector<TObject*>& AChain) {
  if (auto* c = dynamic_cast<TComponent*>(AObject))
    AOut += APrefix + u"object " + c->Name() + u": " + AObject->ClassName() + KCRLF;
  else
    AOut += APrefix + u"object : " + AObject->ClassName() + KCRLF;
  // An object met again inside its own dump is not walked twice.
  if (std::find(AChain.begin(), AChain.end(), AObject) != AChain.end()) return;
  AChain.push_back(AObject);
  const String LInner = APrefix + u"  ";
  const TRttiInstanceType* LType = TRttiContext().GetType(AObject->ClassType());
  for (const TRttiProperty* p : LType->GetProperties(moBaseFirst)) {
    // Properties that cannot be both read and written are left out, as are those not published.
    if (p->Visibility() != mvPublished || !p->IsReadable() || !p->IsWritable()) continue;
    const TRttiType* LPropType = p->PropertyType();
    const TTypeKind LKind = LPropType ? LPropType->TypeKind() : tkUnknown;
    if (LKind == tkMethod) continue;
    // Caught property by property, so that a getter that raises costs one line of the dump and the
    // remaining properties still appear.
    try {
      switch (LKind) {
        case tkEnumeration: {
          TValue v = p->GetValue(AObject);
          const auto* e = static_cast<const TRttiEnumerationType*>(LPropType);
          AOut += LInner + p->Name() + u" = " + e->GetEnumName(v.AsOrdinal()) + KCRLF;
          break;
        }
        case tkClass: {
          TValue v = p->GetValue(AObject);
          TObject* o = v.AsObject();
          // Only TPersistent descendants are followed; a nil reference or another object leaves no
          // line at all. The nested heading shows the object's own name and class, not the name of
          // the property that led to it.
          if (o && o->InheritsFrom(TPersistent::StaticClass())) DumpObject(o, LInner, AOut, AChain);
          break;
        }
        case tkInteger:
        case tkInt64:
        case tkChar:
        case tkWChar:
        case tkFloat:
        case tkString:
        case tkLString:
        case tkUString:
        case tkWString:
        case tkSet:
        case tkVariant: {
          TValue v = p->GetValue(AObject);
          AOut += LInner + p->Name() + u" = " + PropertyText(v) + KCRLF;
          break;
        }
        default:
          break;
      }
    } catch (const Exception& e) {
      AOut += LInner + u"Exception " + e.ClassName() + u"(" + e.Message() +
              u") was raised while trying to read property: " + p->Name() + KCRLF;
    } catch (const std::exception& e) {
      AOut += LInner + u"Exception " + Utf8ToString(typeid(e).name()) + u"(" + Utf8ToString(e.what()) +
              u") was raised while trying to read property: " + p->Name() + KCRLF;
    }
  }
  // Taken off again so that a sibling property may dump the same object once more.
  AChain.pop_back();
}

}  // namespace

// ---------------------------------------------------------------------------
// Clock and value text

void KvSetLogClock(TKvLogClock AClock) {
  std::lock_guard<std::mutex> guard(G().ClockLock);
  // Must come before the move below, which takes the function out of AClock and would leave
  // nothing to test. An empty AClock brings the default clock back.
  G().HasClock.store(bool(AClock), std::memory_order_release);
  G().Clock = std::move(AClock);
}

namespace {

// The local time, to the millisecond. The zone's offset is read again once
// per second of UTC, not for every event: reading it looks the zone file up.
TDateTime DefaultLogNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The bias makes a negative offset storable in the low 18 bits, which hold offsets from -131072
  // to 131071 seconds. An offset of -3600 is kept as 127472 and read back as 127472 - 131072 =
  // -3600.
  constexpr int64_t KBias = int64_t(1) << 17;
  int64_t LPacked = G().Offset.load(std::memory_order_acquire);
  int64_t LOffset;
  // Second and offset share one atomic word, so a thread cannot pair a new second with an old
  // offset. Threads that meet a new second together may each read the zone; they store the same
  // kind of result, and no lock is needed.
  if ((LPacked >> 18) == static_cast<int64_t>(ts.tv_sec)) {
    LOffset = (LPacked & ((int64_t(1) << 18) - 1)) - KBias;
  } else {
    // TDateTime counts days, and 25569 is the day number of 1970-01-01, where the seconds of
    // CLOCK_REALTIME begin.
    const TDateTime LUtc(25569.0 + static_cast<double>(ts.tv_sec) / 86400.0);
    LOffset = TTimeZone::Local().UtcOffsetAt(LUtc);
    G().Offset.store((static_cast<int64_t>(ts.tv_sec) << 18) | (LOffset + KBias), std::memory_order_release);
  }
  // The offset is added first and the sum is split as if it were UTC, so gmtime_r yields the local
  // fields without another look at the zone.
  const time_t LLocal = static_cast<time_t>(ts.tv_sec + LOffset);
  tm t;
  gmtime_r(&LLocal, &t);
  return TDateTime(EncodeDate(static_cast<Word>(t.tm_year + 1900), static_cast<Word>(t.tm_mon + 1),
                              static_cast<Word>(t.tm_mday)) +
                   EncodeTime(static_cast<Word>(t.tm_hour), static_cast<Word>(t.tm_min),
                              static_cast<Word>(t.tm_sec), static_cast<Word>(ts.tv_nsec / 1000000)));
}

}  // namespace

// The time for log events: the replaced clock if there is one, otherwise the system's local time.
TDateTime KvLogNow() {
  if (!G().HasClock.load(std::memory_order_acquire)) return DefaultLogNow();
  TKvLogClock LClock;
  {
    std::lock_guard<std::mutex> guard(G().ClockLock);
    // Copied under the lock but called outside it, so that a slow clock holds up nobody and a
    // clock that itself calls KvSetLogClock does not block on ClockLock.
    LClock = G().Clock;
  }
  // The clock may have been removed between the flag's test and the copy, and calling an empty
  // function would raise.
  return LClock ? LClock() : DefaultLogNow();
}

// The text of an event's value: empty without a value, a property dump for an object, the
// variant's own text for a variant. A nil object falls through to ToString, as do the other kinds.
String KvDataRecToString(PKvDataRec AValue) {
  if (!AValue) return String();
  const TValue& v = AValue->Unwrap();
  if (v.Kind() == tkClass) {
    if (TObject* o = v.AsObject()) {
      String LOut;
      std::vector<TObject*> LChain;
      DumpObject(o, String(), LOut, LChain);
      return LOut;
    }
  }
  if (v.Kind() == tkVariant) return KvVarToStr(v.AsVariant());
  return v.ToString();
}

// ---------------------------------------------------------------------------
// TKvLogBase

TKvLogBaseClass TKvLogBase::StaticClass() {
  static const TKvLogBaseClassOf<TKvLogBase> LInfo(u"TKvLogBase", TKvComponent::StaticClass(), u"uKvLogger");
  return &LInfo;
}

// A name that is empty or begins with a digit, such as "2nd", is not set. KvFindLiveAppender
// compares against Name(), so such a component cannot be found by the name that was asked for.
TKvLogBase::TKvLogBase(TKvLogger* ALogger, const String& AName) : TKvComponent(nullptr), FLogger(ALogger) {
  if (!AName.empty() && !(AName[0] >= u'0' && AName[0] <= u'9')) SetName(AName);
}

// Ends an open failure episode without a report. Otherwise Failing would stay above 0 for good,
// and a later object at the same address would inherit the old count and have its first failure go
// unreported.
TKvLogBase::~TKvLogBase() {
  std::lock_guard<std::mutex> guard(G().ReportedLock);
  if (G().Reported.erase(static_cast<const void*>(static_cast<TComponent*>(this))))
    G().Failing.fetch_sub(1, std::memory_order_relaxed);
}

HRESULT TKvLogBase::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvLogBase>(this, AIID, AObj)) return S_OK;
  return TKvComponent::QueryInterface(AIID, AObj);
}

// ---------------------------------------------------------------------------
// Live appenders

std::recursive_mutex& KvLiveAppenderLock() { return G().LiveLock; }

// Lists the appender without counting a reference; KvLiveAppenderRemove must be called before the
// object goes away.
void KvLiveAppenderAdd(TKvLogBase* AAppender) {
  std::lock_guard<std::recursive_mutex> guard(G().LiveLock);
  G().Live.push_back(AAppender);
}

void KvLiveAppenderRemove(TKvLogBase* AAppender) {
  std::lock_guard<std::recursive_mutex> guard(G().LiveLock);
  auto& l = G().Live;
  l.erase(std::remove(l.begin(), l.end(), AAppender), l.end());
}

// Finds an appender by its exact name, so that several loggers can share one. The first match in
// order of addition wins, and the result is a counted reference taken while the list is locked;
// null when there is none.
TIntf<IKvLogAppender> KvFindLiveAppender(const String& AName) {
  std::lock_guard<std::recursive_mutex> guard(G().LiveLock);
  for (TKvLogBase* a : G().Live) {
    // A count of 0 is an appender nobody holds: one on its way out, or one
    // still being built.
    if (a->Name() != AName || a->RefCount() <= 0) continue;
    // An object of that name which does not offer IKvLogAppender is passed over and the search
    // goes on.
    if (TIntf<IKvLogAppender> r = KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(a))) return r;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TKvLogBaseClassList

void TKvLogBaseClassList::Add(TKvLogBaseClass AClass) {
  // A null class is refused; adding a class a second time leaves the list as it is.
  Assert(AClass != nullptr);
  RegisterClass(AClass);
  std::lock_guard<std::mutex> guard(FLock);
  if (std::find(FList.begin(), FList.end(), AClass) == FList.end()) FList.push_back(AClass);
}

// Looks a class up by name without regard to case, so "tkvsimplelayout" finds TKvSimpleLayout. An
// unknown name raises EListError and never gives null.
TKvLogBaseClass TKvLogBaseClassList::GetClass(const String& AClassName) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (TKvLogBaseClass c : FList)
      if (SameText(c->ClassName(), AClassName)) return c;
  }
  throw EListError(Format(SKvLogClassNotFound, {AClassName}));
}

Integer TKvLogBaseClassList::Count() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<Integer>(FList.size());
}

TKvLogBaseClassList* RegisteredLayouts() {
  std::call_once(G().LayoutsOnce, [] { G().Layouts = New<TKvLogBaseClassList>(); });
  return G().Layouts;
}

TKvLogBaseClassList* RegisteredAppenders() {
  std::call_once(G().AppendersOnce, [] { G().Appenders = New<TKvLogBaseClassList>(); });
  return G().Appenders;
}

// ---------------------------------------------------------------------------
// TKvLoggerList

TKvLoggerList::TKvLoggerList(TKvLogger* ALogger) : FLogger(ALogger) {}

// The list must be emptied first. ~TKvLogger sees to that by detaching the children before it
// frees the list.
void TKvLoggerList::BeforeDestruction() {
  Assert(FList.empty());
  TObject::BeforeDestruction();
}

// A snapshot: the number may have changed by the time the caller uses it, so an index taken from
// it can still be out of range.
Integer TKvLoggerList::Count() {
  Lock(FLogger->FFullName + u".LoggerList.Remove", true);
  Integer n = static_cast<Integer>(FList.size());
  Unlock();
  return n;
}

// A counted reference to the child at AIndex. It is null, without an exception, when that logger
// is already being destroyed but has not yet left the list; a bad index raises EListError.
TIntf<IKvLogger> TKvLoggerList::GetLogger(Integer AIndex) {
  Lock(FLogger->FFullName + u".LoggerList.Remove", true);
  TIntf<IKvLogger> r;
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FList.size()) {
    Unlock();
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  }
  TKvLogger* l = FList[static_cast<size_t>(AIndex)];
  // TryAddRef has already counted this reference, so Adopt takes it over without counting again.
  if (l->TryAddRef()) r = TIntf<IKvLogger>::Adopt(l);
  Unlock();
  return r;
}

// Stores the plain pointer. The child holds the counted reference on its parent, not the other way
// round, since counts in both directions would keep both alive for ever.
void TKvLoggerList::AddLogger(TKvLogger* ALogger) {
  Lock(FLogger->FFullName + u".LoggerList.Remove", true);
  FList.push_back(ALogger);
  Unlock();
}

void TKvLoggerList::RemoveLogger(TKvLogger* ALogger) {
  Lock(FLogger->FFullName + u".LoggerList.Remove", true);
  FList.erase(std::remove(FList.begin(), FList.end(), ALogger), FList.end());
  Unlock();
}

// Returns an uncounted pointer, null when the name is absent. It searches from the newest entry
// back, since a logger on its way out may still be listed under the same full name as its
// successor.
TKvLogger* TKvLoggerList::FindLogger(const String& AFullName) {
  Lock(FLogger->FFullName + u".LoggerList.Remove", true);
  TKvLogger* r = nullptr;
  for (auto it = FList.rbegin(); it != FList.rend(); ++it)
    if ((*it)->FFullName == AFullName) {
      r = *it;
      break;
    }
  Unlock();
  return r;
}

// Waits for a limited time only. On failure it raises when AAndRaise is set and otherwise returns
// false; the caller then does not own the lock and must not call Unlock. ALabel serves only the
// exception's text.
bool TKvLoggerList::Lock(const String& ALabel, bool AAndRaise) {
  if (FLock.TryEnter(1000)) return true;
  if (AAndRaise) throw Exception(Format(SKvLogLockFailed, {ALabel}));
  return false;
}

void TKvLoggerList::Unlock() { FLock.Leave(); }

// ---------------------------------------------------------------------------
// TKvLogAppenderList

TKvLogAppenderList::TKvLogAppenderList(TKvLogger* ALogger) : TComponent(nullptr), FLogger(ALogger) {}

// Clear gives up the references and takes back the free notifications, so that no appender
// notifies a list that no longer exists.
TKvLogAppenderList::~TKvLogAppenderList() { Clear(); }

// Adds an appender once. The same object can be reached through different interface pointers, so
// its component is compared as well as the pointer; a duplicate is ignored.
void TKvLogAppenderList::Add(IKvLogAppender* AAppender) {
  Assert(AAppender != nullptr);
  FLock.Enter();
  try {
    TComponent* LComponent = AAppender->Component();
    bool LPresent = false;
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i].get() == AAppender || (LComponent && FComponents[i] == LComponent)) LPresent = true;
    if (!LPresent) {
      // FList and FComponents run in parallel: entry i of one belongs to entry i of the other, so
      // every change must be made to both. The component is kept because Notification later gets
      // only that pointer.
      FList.emplace_back(AAppender);
      FComponents.push_back(LComponent);
      G().ListedAppenders.fetch_add(1);
      if (LComponent) {
        std::lock_guard<std::mutex> guard(G().NotifyLock);
        // Asks to be told when the component is destroyed, so that Notification can drop the entry
        // of an appender that is freed directly.
        LComponent->FreeNotification(this);
      }
    }
  } catch (...) {
    FLock.Leave();
    throw;
  }
  FLock.Leave();
}

// Creates an appender named after its class and adds it. The new object has no owner until r holds
// it, so one that proves not to be an appender is freed here before the exception.
TIntf<IKvLogAppender> TKvLogAppenderList::Add(TKvLogBaseClass AAppender) {
  Assert(AAppender != nullptr);
  TKvLogBase* LObject = AAppender->Create(FLogger, AAppender->ClassName());
  TIntf<IKvLogAppender> r = KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(LObject));
  if (!r) {
    LObject->Free();
    throw EInvalidCast(Format(u"%s is not an appender", {AAppender->ClassName()}));
  }
  Add(r.get());
  return r;
}

TIntf<IKvLogAppender> TKvLogAppenderList::Add(const String& AAppender) {
  return Add(RegisteredAppenders()->GetClass(AAppender));
}

TIntf<IKvLogAppender> TKvLogAppenderList::Add(TKvLogBaseClass AAppender, TKvLogBaseClass ALayout) {
  TIntf<IKvLogAppender> r = Add(AAppender);
  // An appender without IKvLogAppenderEx has no layout to set; it stays in the list and ALayout is
  // ignored.
  if (auto LEx = KvQueryIntf<IKvLogAppenderEx>(r)) LEx->SetLayout(ALayout);
  return r;
}

TIntf<IKvLogAppender> TKvLogAppenderList::Add(const String& AAppender, const String& ALayout) {
  TIntf<IKvLogAppender> r = Add(AAppender);
  if (auto LEx = KvQueryIntf<IKvLogAppenderEx>(r)) LEx->SetLayout(ALayout);
  return r;
}

void TKvLogAppenderList::Remove(IKvLogAppender* AAppender) {
  if (!AAppender) return;
  TComponent* LComponent = AAppender->Component();
  std::vector<TIntf<IKvLogAppender>> LRemoved;
  FLock.Enter();
  for (size_t i = 0; i < FList.size();) {
    if (FList[i].get() == AAppender || FComponents[i] == LComponent) {
      // The reference moves out before the entry is erased, so that erasing does not release it
      // under the lock.
      LRemoved.push_back(std::move(FList[i]));
      FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
      FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (LComponent && !LRemoved.empty()) {
    std::lock_guard<std::mutex> guard(G().NotifyLock);
    LComponent->RemoveFreeNotification(this);
  }
  // Keeps the total over all lists in step with the entries taken out; WillLog relies on it to
  // answer at once when it is 0.
  G().ListedAppenders.fetch_sub(LRemoved.size());
  FLock.Leave();
  // Released outside the list's lock: the last release closes the appender.
  LRemoved.clear();
}

// Empties the list in two steps: entries and notifications are taken out under the lock, and the
// references are released afterwards without it, since a release may destroy an appender and run
// its closing code.
void TKvLogAppenderList::Clear() {
  std::vector<TIntf<IKvLogAppender>> LRemoved;
  FLock.Enter();
  // Makes Notification return at once while the appenders below are released.
  FClearing = true;
  LRemoved.swap(FList);
  G().ListedAppenders.fetch_sub(LRemoved.size());
  std::vector<TComponent*> LComponents;
  LComponents.swap(FComponents);
  {
    std::lock_guard<std::mutex> guard(G().NotifyLock);
    for (TComponent* c : LComponents)
      if (c) c->RemoveFreeNotification(this);
  }
  FLock.Leave();
  LRemoved.clear();
  FLock.Enter();
  FClearing = false;
  FLock.Leave();
}

Integer TKvLogAppenderList::Count() {
  FLock.Enter();
  Integer n = static_cast<Integer>(FList.size());
  FLock.Leave();
  return n;
}

TIntf<IKvLogAppender> TKvLogAppenderList::GetAppender(Integer AIndex) {
  FLock.Enter();
  if (AIndex < 0 || static_cast<size_t>(AIndex) >= FList.size()) {
    FLock.Leave();
    throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  }
  // Copied, and so counted, under the lock: the appender outlives its removal by another thread
  // while the caller holds the result.
  TIntf<IKvLogAppender> r = FList[static_cast<size_t>(AIndex)];
  FLock.Leave();
  return r;
}

// Unlike the logger list's Lock, this one waits without a limit, ignores both parameters and
// always returns true.
bool TKvLogAppenderList::Lock(const String&, bool) {
  FLock.Enter();
  return true;
}

void TKvLogAppenderList::Unlock() { FLock.Leave(); }

// Handles an appender that is destroyed while still listed. Nothing is done while Clear runs or
// while this list itself is being destroyed, since the entries are being taken out there.
void TKvLogAppenderList::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove || FClearing || ComponentState().Contains(csDestroying)) return;
  FLock.Enter();
  for (size_t i = 0; i < FList.size();) {
    if (FComponents[i] == AComponent) {
      // The appender is going: drop the entry without releasing it.
      FList[i].Detach();
      FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
      FComponents.erase(FComponents.begin() + static_cast<std::ptrdiff_t>(i));
      G().ListedAppenders.fetch_sub(1);
    } else {
      ++i;
    }
  }
  FLock.Leave();
}

// ---------------------------------------------------------------------------
// TKvLogger

TKvLogger::TKvLogger(TKvLogger* AParentLogger, const String& AName)
    : FName(AName),
      FFullName(AParentLogger ? AParentLogger->FFullName + u"." + AName : AName),
      FAppenders(New<TKvLogAppenderList>(this)),
      FParent(AParentLogger),
      FParentLogger(AParentLogger ? static_cast<IKvLogger*>(AParentLogger) : nullptr),
      FChildLoggers(New<TKvLoggerList>(this)) {
  // The root has no parent. Any other logger is in its parent's list from here on, and so can be
  // found by other threads before it has been configured.
  if (AParentLogger) {
    try {
      AParentLogger->FChildLoggers->AddLogger(this);
    } catch (...) {
      // AddLogger raises when the parent's list stays locked. A constructor that raises gets no
      // destructor call, so the reference on the parent and both lists are given up here.
      FParentLogger.Detach();
      AParentLogger->_Release();
      FAppenders->Free();
      FChildLoggers->Free();
      throw;
    }
  }
}

// Accepts two counts: 0, for a logger freed directly, which is marked as dying here, and KDying,
// set earlier by _Release or CloseRootLogger. Any other count means that someone still holds the
// logger, and the assertion fails.
void TKvLogger::BeforeDestruction() {
  int32_t LZero = 0;
  if (!FRefCount.compare_exchange_strong(LZero, KDying) && LZero != KDying)
    AssertFail(Format(SKvLogRefCountNotZero, {FFullName}));
  TObject::BeforeDestruction();
}

TKvLogger::~TKvLogger() {
  // First of all, so that lookups through the parent stop finding this logger while the rest is
  // taken apart.
  DetachFromParent();
  // Without a time limit here, so that no child keeps a link to a departed parent.
  DetachChildren(false);
  {
    std::lock_guard<std::mutex> guard(FConfigLock);
    FConfigurator = nullptr;
  }
  FAppenders->Free();
  FChildLoggers->Free();
  TKvLogger* LSelf = this;
  // Empties the root's slot if this was the root; for other loggers the comparison fails and
  // nothing changes.
  G().Root.compare_exchange_strong(LSelf, nullptr);
}

void TKvLogger::DetachFromParent() {
  FLock.Enter();
  // Link and reference are taken together under the lock. When DetachChildren of the parent came
  // first, both are already empty and nothing is left to do.
  TKvLogger* LParent = std::exchange(FParent, nullptr);
  TIntf<IKvLogger> LParentRef = std::move(FParentLogger);
  // Left before the parent's list is locked. DetachChildren locks the list first and then each
  // child, so holding both here in the opposite order could leave the two threads waiting for each
  // other.
  FLock.Leave();
  if (LParent) {
    // The counted reference keeps the parent alive until this is done; no
    // time limit, so that the parent never keeps a departed child.
    TKvLoggerList* l = LParent->FChildLoggers;
    l->FLock.Enter();
    l->FList.erase(std::remove(l->FList.begin(), l->FList.end(), this), l->FList.end());
    l->FLock.Leave();
  }
}

void TKvLogger::ClearChildLoggers() { DetachChildren(true); }

// Cuts the links of all children, which live on without a parent as long as someone holds them.
// With a time limit it may raise before anything has changed; the destructor asks for none.
void TKvLogger::DetachChildren(bool AWithTimeLimit) {
  std::vector<TIntf<IKvLogger>> LReleased;
  if (AWithTimeLimit)
    FChildLoggers->Lock(FFullName + u".ClearChildLoggers", true);
  else
    FChildLoggers->FLock.Enter();
  // The entries are plain pointers but stay valid here: a child that is being destroyed must take
  // this same list lock to remove itself before it can go.
  for (TKvLogger* c : FChildLoggers->FList) {
    c->FLock.Enter();
    // A child that has begun DetachFromParent has already cleared its link and releases its
    // reference itself; it finds its entry gone when it gets the lock.
    if (c->FParent == this) {
      c->FParent = nullptr;
      LReleased.push_back(std::move(c->FParentLogger));
    }
    c->FLock.Leave();
  }
  FChildLoggers->FList.clear();
  FChildLoggers->Unlock();
  // Released last: the references may be the last ones on this logger.
  for (auto& r : LReleased) r.Detach()->_Release();
}

// The root in its slot must not be asked for interfaces and fails the assertion. That is why the
// code here converts to IKvLogger* with static_cast, which works for the root too.
HRESULT TKvLogger::QueryInterface(const TGUID& AIID, void** AObj) {
  if (FIsRoot && G().Root.load() == this) AssertFail(SKvLogRootInterface);
  if (KvGetInterface<IKvLogger>(this, AIID, AObj)) return S_OK;
  *AObj = nullptr;
  return E_NOINTERFACE;
}

int32_t TKvLogger::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// Counts a reference unless the logger is being destroyed, which shows as a negative count. A
// count of 0 is accepted: a lookup may come between the last release and the mark KDying, and then
// wins the logger back. A failed exchange reloads c, so the sign is tested again on each turn.
bool TKvLogger::TryAddRef() {
  int32_t c = FRefCount.load(std::memory_order_relaxed);
  while (c >= 0)
    if (FRefCount.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return true;
  return false;
}

// At 0 the logger is not freed directly but first moved from 0 to KDying. Only one thread can make
// that change, and after it TryAddRef refuses. The root is exempt while it stands in its slot.
int32_t TKvLogger::_Release() {
  int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0 && !(FIsRoot && G().Root.load() == this)) {
    int32_t LZero = 0;
    // A lookup may have revived it meanwhile; then it stays.
    if (FRefCount.compare_exchange_strong(LZero, KDying, std::memory_order_acq_rel)) Free();
  }
  return n;
}

// Gives the parent as a plain pointer and as a counted reference, both read under one lock so that
// they match. The pointer may be used only as long as the returned reference is held; both are
// null without a parent.
TIntf<IKvLogger> TKvLogger::ParentRef(TKvLogger*& AParent) {
  FLock.Enter();
  AParent = FParent;
  TIntf<IKvLogger> r = FParentLogger;
  FLock.Leave();
  return r;
}

TIntf<IKvLogger> TKvLogger::GetParentLogger() {
  TKvLogger* p;
  return ParentRef(p);
}

// The level in force: its own, or that of the nearest ancestor that does not inherit. With the
// root at llDebug and "root.App" still inheriting, the answer for "root.App" is llDebug.
TKvLogLevel TKvLogger::GetLevel() {
  TKvLogger* l = this;
  TIntf<IKvLogger> LHold;
  for (;;) {
    if (!l->GetParentLevel()) return l->FLevel.load(std::memory_order_acquire);
    TKvLogger* p;
    TIntf<IKvLogger> r = l->ParentRef(p);
    if (!p) return l->FLevel.load(std::memory_order_acquire);
    // The reference on the next logger is taken before the one on the current logger is dropped
    // here, since the current one may go with it. It must not be touched after this line.
    LHold = std::move(r);
    l = p;
  }
}

// Setting a level also ends inheriting. The level is stored first; in the other order GetLevel
// could stop at this logger and return the old value.
void TKvLogger::SetLevel(TKvLogLevel AValue) {
  FLevel.store(AValue, std::memory_order_release);
  FParentLevel.store(false, std::memory_order_release);
}

TIntf<IKvLogConfigurator> TKvLogger::Configurator() {
  // A lock of its own rather than FLock: GetLogger reads the root's configurator while it holds
  // the lock of a logger further down the tree, and must not wait for the root's FLock there.
  std::lock_guard<std::mutex> guard(FConfigLock);
  return FConfigurator;
}

// With a configurator, sets up this logger alone; children that already exist keep their settings.
// With null, forgets the configurator here and in all descendants, and leaves levels and appenders
// as they are.
void TKvLogger::SetConfig(IKvLogConfigurator* AConfig) {
  FLock.Enter();
  try {
    {
      std::lock_guard<std::mutex> guard(FConfigLock);
      FConfigurator = AConfig;
    }
    if (!AConfig) {
      std::vector<TIntf<IKvLogger>> LChildren;
      FChildLoggers->Lock(FFullName + u".LoggerList.Remove", true);
      for (TKvLogger* c : FChildLoggers->FList)
        if (c->TryAddRef()) LChildren.push_back(TIntf<IKvLogger>::Adopt(c));
      FChildLoggers->Unlock();
      for (auto& c : LChildren) c->SetConfig(nullptr);
    } else {
      if (auto LEx = KvQueryIntf<IKvLogConfiguratorEx>(AConfig)) LEx->PrepareLogger(this);
      // A logger without a level in the configuration gets llDoNotLog, not its parent's level,
      // because SetLevel below ends inheriting. Its events can still reach the parent's appenders,
      // since additivity keeps its present value by default and each logger checks its own level.
      Integer LLevel = AConfig->ReadLoggerValue(FFullName, u"Level", mtkInteger, Variant(Integer(llDoNotLog)))
                           .AsInteger();
      if (LLevel < llAll || LLevel > llDoNotLog)
        throw EConvertError(Format(u"%d is not a valid log level for \"%s\"", {LLevel, FFullName}));
      SetLevel(static_cast<TKvLogLevel>(LLevel));
      SetAdditive(AConfig->ReadLoggerValue(FFullName, u"Additive", mtkBoolean, Variant(GetAdditive())).AsBoolean());
      ResolveAppenders(AConfig);
    }
  } catch (...) {
    FLock.Leave();
    throw;
  }
  FLock.Leave();
}

// Attaches the appenders that the configuration names for this logger. A live one of that name is
// shared, otherwise one is created from its class: when two loggers both name "File", the first
// creates it and the second finds it, provided it is in the live list by then.
void TKvLogger::ResolveAppenders(IKvLogConfigurator* AConfig) {
  // The default is an array from 0 to -1, which is empty: the loop below then does not run once.
  Variant LNames = AConfig->ReadLoggerValue(FFullName, u"Appenders", mtkArray, VarArrayCreate({0, -1}, varVariant));
  if (!LNames.IsArray() || LNames.ArrayDimCount() != 1) return;
  for (Integer i = LNames.ArrayLowBound(1); i <= LNames.ArrayHighBound(1); ++i) {
    const String LName = KvVarToStr(LNames[i]);
    const String LClass = KvVarToStr(AConfig->ReadAppenderValue(LName, u"class", mtkString, Variant(String())));
    TIntf<IKvLogAppender> LAppender = KvFindLiveAppender(LName);
    // A name that is neither live nor has a class is skipped without an error.
    if (!LAppender && !LClass.empty()) {
      TKvLogBaseClass c = RegisteredAppenders()->GetClass(LClass);
      TKvLogBase* LObject = c->Create(this, LName);
      LAppender = KvQueryIntf<IKvLogAppender>(static_cast<TComponent*>(LObject));
      if (!LAppender) {
        LObject->Free();
        throw EInvalidCast(Format(u"%s is not an appender", {LClass}));
      }
    }
    if (LAppender) FAppenders->Add(LAppender.get());
  }
}

// Walks down from this logger and creates what is missing. On "root", the name "App.Db" leads to
// "root.App" and then "root.App.Db". Names are relative to the logger asked, so asking "root.App"
// for "Db" gives the same one.
TIntf<IKvLogger> TKvLogger::GetLogger(const String& AName) {
  std::vector<String> LSegments;
  size_t at = 0;
  while (at <= AName.size()) {
    size_t dot = AName.find(u'.', at);
    if (dot == String::npos) dot = AName.size();
    // Empty segments are dropped: "App..Db." gives "App" and "Db", and an empty name gives none,
    // so that the logger itself is returned.
    if (dot > at) LSegments.push_back(AName.substr(at, dot - at));
    at = dot + 1;
  }
  TKvLogger* LCurrent = this;
  TIntf<IKvLogger> LCurrentRef;
  for (const String& s : LSegments) {
    // Held over both search and creation, so that two threads asking for the same name do not each
    // create a child.
    LCurrent->FLock.Enter();
    try {
      const String LFull = LCurrent->FFullName + u"." + s;
      TIntf<IKvLogger> LChildRef;
      TKvLogger* LChild = nullptr;
      TKvLoggerList* LList = LCurrent->FChildLoggers;
      LList->Lock(LCurrent->FFullName + u".LoggerList.Remove", true);
      // From the newest back. A child of this name that is being destroyed refuses TryAddRef and
      // is passed over; its replacement is added behind it and is met first from then on.
      for (auto it = LList->FList.rbegin(); it != LList->FList.rend(); ++it)
        if ((*it)->FFullName == LFull && (*it)->TryAddRef()) {
          LChild = *it;
          LChildRef = TIntf<IKvLogger>::Adopt(LChild);
          break;
        }
      LList->Unlock();
      if (!LChild) {
        LChild = New<TKvLogger>(LCurrent, s);
        // The first reference on the new child. If SetConfig below raises, giving it up destroys
        // the child and takes it out of the parent's list again.
        LChildRef = static_cast<IKvLogger*>(LChild);
        // The configurator comes from the root, not from the direct parent. When the root has
        // none, SetConfig gets null and the child keeps inheriting its level.
        TKvLogger* LRoot = Logger();
        LChild->SetConfig(LRoot->Configurator().get());
      }
      // Left before LCurrentRef moves on, because that move gives up the reference on the logger
      // that owns this lock.
      LCurrent->FLock.Leave();
      LCurrentRef = std::move(LChildRef);
      LCurrent = LChild;
    } catch (...) {
      LCurrent->FLock.Leave();
      throw;
    }
  }
  if (!LCurrentRef) LCurrentRef = static_cast<IKvLogger*>(this);
  return LCurrentRef;
}

// The logger named after the object's class; for a null object, this logger itself.
TIntf<IKvLogger> TKvLogger::GetLogger(TObject* AObject) {
  return GetLogger(AObject ? AObject->ClassName() : String());
}

// Delivery

void TKvLogger::WriteToAppenders(const String& ASender, TKvLogLevel ALogLevel, const String& ALogMessage,
                                 PKvDataRec AValue, TKvLogIndent ALogIndent) {
  // The level is read before the appenders are locked, since GetLevel may climb through the
  // ancestors and lock each of them briefly.
  if (ALogLevel < GetLevel()) return;
  // Held during the writes: the list cannot change under the loop, and another thread's event for
  // the same logger waits its turn. A slow appender therefore delays all who log through this
  // logger.
  FAppenders->FLock.Enter();
  // Each appender on its own: a failing one does not keep the event from the others.
  for (size_t i = 0; i < FAppenders->FList.size(); ++i) {
    IKvLogAppender* a = FAppenders->FList[i].get();
    try {
      // ASender is the logger that was called, FFullName the one whose appender writes. They
      // differ when an event has climbed to an ancestor.
      a->Write(ASender, FFullName, ALogLevel, ALogMessage, AValue, ALogIndent);
      ReportAppenderSuccess(a);
    } catch (const Exception& e) {
      ReportAppenderFailure(a, e.ClassName() + u": " + e.Message());
    } catch (const std::exception& e) {
      ReportAppenderFailure(a, Utf8ToString(e.what()));
    } catch (...) {
      ReportAppenderFailure(a, u"unknown exception");
    }
  }
  FAppenders->FLock.Leave();
}

// The same walk as DoLog's, without writing.
bool TKvLogger::WillLog(TKvLogLevel ALogLevel) {
  // No appender anywhere: nothing to walk.
  if (G().ListedAppenders.load() == 0) return false;
  // True as soon as one logger on the way has an appender and a level that lets the event pass. It
  // is only a snapshot: appenders and levels may change before the event is logged.
  TKvLogger* l = this;
  TIntf<IKvLogger> LHold;
  while (l) {
    // The appenders first: most loggers of a chain have none, and their level is a walk of its own.
    l->FAppenders->FLock.Enter();
    const bool LAny = !l->FAppenders->FList.empty();
    l->FAppenders->FLock.Leave();
    if (LAny && ALogLevel >= l->GetLevel()) return true;
    if (!l->GetAdditive()) break;
    TKvLogger* p;
    TIntf<IKvLogger> r = l->ParentRef(p);
    LHold = std::move(r);
    l = p;
  }
  return false;
}

// Hands the event to this logger and then to its ancestors, each of which applies its own level.
// With a child at llDebug and the root at llWarn, an llInfo event is written by the child's
// appenders but not by the root's. A logger that is not additive still writes the event itself and
// ends the climb.
void TKvLogger::DoLog(const String& ASender, TKvLogLevel ALogLevel, const String& ALogMessage, PKvDataRec AValue,
                      TKvLogIndent ALogIndent) {
  try {
    TKvLogger* l = this;
    TIntf<IKvLogger> LHold;
    while (l) {
      l->WriteToAppenders(ASender, ALogLevel, ALogMessage, AValue, ALogIndent);
      if (!l->GetAdditive()) break;
      TKvLogger* p;
      TIntf<IKvLogger> r = l->ParentRef(p);
      // Keeps the next logger alive during its writes, even if the caller's logger is detached
      // from it meanwhile.
      LHold = std::move(r);
      l = p;
    }
  } catch (...) {
    // Logging never raises in its caller.
  }
}

void TKvLogger::Trace(const String& ALogMessage) { DoLog(FFullName, llTrace, ALogMessage, nullptr, liIndentNone); }

void TKvLogger::Trace(TObject* AObject, const String& AMethodName) {
  String LClass = AObject ? AObject->ClassName() : String(u"nil");
  // The method's name goes in as an argument, so percent signs in it are kept as they are. The
  // overload with AArgs formats the name first.
  DoLog(FFullName, llTrace, Format(u"%s($%p).%s", {LClass, static_cast<const void*>(AObject), AMethodName}),
        nullptr, liIndentNone);
}

void TKvLogger::Trace(TObject* AObject, const String& AMethodName, TVarRecs AArgs) {
  Trace(AObject, Format(AMethodName, AArgs));
}

void TKvLogger::Debug(const String& ALogMessage) { DoLog(FFullName, llDebug, ALogMessage, nullptr, liIndentNone); }

void TKvLogger::Debug(const String& ALogMessage, TVarRecs AArgs) { Debug(Format(ALogMessage, AArgs)); }

void TKvLogger::Debug(const String& AMessage, const Variant& AValue) { Log(llDebug, AMessage, AValue); }

void TKvLogger::Debug(const String& AMessage, TObject* AValue) { Log(llDebug, AMessage, AValue); }

void TKvLogger::Debug(const String& AMessage, const Exception& AValue) { Log(llDebug, AMessage, AValue); }

void TKvLogger::Info(const String& ALogMessage) { DoLog(FFullName, llInfo, ALogMessage, nullptr, liIndentNone); }

void TKvLogger::Warn(const String& ALogMessage) { DoLog(FFullName, llWarn, ALogMessage, nullptr, liIndentNone); }

void TKvLogger::Error(const String& ALogMessage) { DoLog(FFullName, llError, ALogMessage, nullptr, liIndentNone); }

// The exception's message becomes a second line of the event's text and its class is not shown.
// The Debug and Fatal overloads pass the exception as the event's value instead, as
// "Class(message)".
void TKvLogger::Error(const String& ALogMessage, const Exception& e) {
  DoLog(FFullName, llError, ALogMessage + u"\r\n" + e.Message(), nullptr, liIndentNone);
}

void TKvLogger::Fatal(const String& ALogMessage) { DoLog(FFullName, llFatal, ALogMessage, nullptr, liIndentNone); }

void TKvLogger::Fatal(const String& ALogMessage, TVarRecs AArgs) { Fatal(Format(ALogMessage, AArgs)); }

void TKvLogger::Fatal(const Exception& e) { Log(llFatal, e.Message(), e); }

void TKvLogger::Fatal(const String& ALogMessage, const Exception& e) { Log(llFatal, ALogMessage, e); }

// Records a counter as an llDebug event with the number as its value; the counter "Hits" gives the
// message "#counter::Hits#".
void TKvLogger::Count(const String& ACounter, Integer AValue) {
  Log(llDebug, u"#counter::" + ACounter + u"#", Variant(AValue));
}

// Writes the method's name with a request for more indentation, which ExitMethod takes back. Both
// calls need the same level: if a logger lets only one of them pass, its appenders see half of the
// pair.
void TKvLogger::EnterMethod(const String& AMethodName, TKvLogLevel ALogLevel) {
  DoLog(FFullName, ALogLevel, AMethodName, nullptr, liIndentIncrease);
}

void TKvLogger::EnterMethod(const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel) {
  EnterMethod(Format(AMethodName, AArgs), ALogLevel);
}

void TKvLogger::EnterMethod(TObject* AObject, const String& AMethodName, TKvLogLevel ALogLevel) {
  EnterMethod((AObject ? AObject->ClassName() : String(u"nil")) + u"." + AMethodName, ALogLevel);
}

void TKvLogger::EnterMethod(TObject* AObject, const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel) {
  // Here the class name becomes part of the format string, and AArgs fills the placeholders in
  // AMethodName.
  EnterMethod(Format((AObject ? AObject->ClassName() : String(u"nil")) + u"." + AMethodName, AArgs), ALogLevel);
}

void TKvLogger::ExitMethod(const String& AMethodName, TKvLogLevel ALogLevel) {
  DoLog(FFullName, ALogLevel, AMethodName, nullptr, liIndentDecrease);
}

void TKvLogger::ExitMethod(const String& AMethodName, TVarRecs AArgs, TKvLogLevel ALogLevel) {
  ExitMethod(Format(AMethodName, AArgs), ALogLevel);
}

void TKvLogger::ExitMethod(TObject* AObject, const String& AMethodName, TKvLogLevel ALogLevel) {
  ExitMethod((AObject ? AObject->ClassName() : String(u"nil")) + u"." + AMethodName, ALogLevel);
}

void TKvLogger::Log(TKvLogLevel ALogLevel, const String& ALogMessage, TKvLogIndent ALogIndent) {
  DoLog(FFullName, ALogLevel, ALogMessage, nullptr, ALogIndent);
}

void TKvLogger::Log(TKvLogLevel ALogLevel, const String& ALogMessage, const Variant& AValue,
                    TKvLogIndent ALogIndent) {
  const TValue v = TValue::FromVariant(AValue);
  // The value lives on this call's stack and is passed by address, so it is valid only until DoLog
  // returns. An appender that keeps the event for later must copy it or take its text.
  DoLog(FFullName, ALogLevel, ALogMessage, &v, ALogIndent);
}

void TKvLogger::Log(TKvLogLevel ALogLevel, const String& ALogMessage, TObject* AValue, TKvLogIndent ALogIndent) {
  // Only the pointer is wrapped: the object stays the caller's and must live until the call is
  // over.
  const TValue v = TValue::From<TObject*>(AValue);
  DoLog(FFullName, ALogLevel, ALogMessage, &v, ALogIndent);
}

void TKvLogger::Log(TKvLogLevel ALogLevel, const String& ALogMessage, const Exception& AValue,
                    TKvLogIndent ALogIndent) {
  // The exception is turned into text at once, so no appender depends on the exception object.
  const TValue v = TValue::From<String>(ExceptionText(AValue));
  DoLog(FFullName, ALogLevel, ALogMessage, &v, ALogIndent);
}

// Passes on the level, message and indentation only; the timestamp and the machine's data in
// ALogData are not used here. Null is ignored.
void TKvLogger::Log(IKvLogData* ALogData) {
  if (!ALogData) return;
  TKvLogData* d = ALogData->Data();
  DoLog(FFullName, d->LogLevel, d->LogMessage, nullptr, d->Indent);
}

void TKvLogger::LogValue(TKvLogLevel ALogLevel, const String& ALogMessage, const TValue& AValue,
                         TKvLogIndent ALogIndent) {
  DoLog(FFullName, ALogLevel, ALogMessage, &AValue, ALogIndent);
}

void TKvLogger::AddAppender(IKvLogAppender* AAppender) { FAppenders->Add(AAppender); }

TIntf<IKvLogAppender> TKvLogger::AddAppender(TKvLogBaseClass AAppender) { return FAppenders->Add(AAppender); }

void TKvLogger::RemoveAppender(IKvLogAppender* AAppender) { FAppenders->Remove(AAppender); }

void TKvLogger::ClearAppenders() { FAppenders->Clear(); }

// Returns the list locked. UnLockAppenders must follow on every path, since events for this logger
// wait until then.
TKvLogAppenderList* TKvLogger::LockAppenders() {
  FAppenders->Lock(FFullName, true);
  return FAppenders;
}

void TKvLogger::UnLockAppenders() { FAppenders->Unlock(); }

// ---------------------------------------------------------------------------
// Root

TKvLogger* Logger() {
  TKvLogger* r = G().Root.load(std::memory_order_acquire);
  if (r) return r;
  static std::mutex LCreate;
  std::lock_guard<std::mutex> guard(LCreate);
  // Read again under the lock: another thread may have created the root while this one waited.
  r = G().Root.load(std::memory_order_acquire);
  if (!r) {
    r = New<TKvLogger>(nullptr, u"root");
    r->FIsRoot = true;
    r->SetLevel(llDebug);
    // Stored last, so that a thread which takes the quick way above finds a root whose flag and
    // level are already set.
    G().Root.store(r, std::memory_order_release);
  }
  return r;
}

// Takes the root down. Its children go first, because each holds a counted reference on it.
// Loggers still held elsewhere live on without a parent, and a later call of Logger() creates a
// new root.
void CloseRootLogger() {
  TKvLogger* r = G().Root.load(std::memory_order_acquire);
  if (!r) return;
  r->ClearChildLoggers();
  r->ClearAppenders();
  TKvLogger* LExpected = r;
  // From here on the root counts as an ordinary logger: with the slot empty, _Release may free it.
  // If another thread has already emptied the slot, nothing more is done.
  if (!G().Root.compare_exchange_strong(LExpected, nullptr)) return;
  // Still referenced: the last release frees it.
  int32_t LZero = 0;
  if (r->FRefCount.compare_exchange_strong(LZero, KDying)) r->Free();
}

// The root goes before the registries. A registry that was built once is not built again, so
// RegisteredLayouts and RegisteredAppenders must not be needed after this.
void KvLoggerFinalization() {
  CloseRootLogger();
  TLoggerGlobals& g = G();
  FreeAndNil(g.Layouts);
  FreeAndNil(g.Appenders);
}

// ---------------------------------------------------------------------------
// TKvLogData

String KvLogOSName(Word AVersionCode) {
  switch (AVersionCode) {
    case 1: return u"Win 3.1";
    case 3: return u"Windows 95";
    case 5: return u"Windows 95 OSR2";
    case 7: return u"Windows 98";
    case 9: return u"Windows 98 SE";
    case 11: return u"Windows Milennium";
    case 12: return u"Windows NT";
    case 14: return u"Windows NT 3.0";
    case 16: return u"Windows NT 4.0";
    case 500: return u"Windows 2000";
    case 511: return u"Windows XP";
    case 520: return u"Windows Server 2003";
    case 601: return u"Vista";
    case 611: return u"Windows 7";
    case 621: return u"Windows 8";
    default: return u"Unidentified OS";
  }
}

namespace {

// The kernel's release as major, minor and build ("6.1.0-18-amd64" gives 6, 1, 0).
String SystemVersionText() {
  int LMajor = 0, LMinor = 0, LBuild = 0;
  utsname u;
  // Parts that cannot be read stay 0, so a release "6.1-rc1" gives 6, 1 and 0, and a failing uname
  // gives three zeros.
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &LMajor, &LMinor, &LBuild);
  // The build is written in hexadecimal: release "5.15.26" gives "5.15; Build: 1A" and then a pair
  // of empty quotes.
  return Format(u"%d.%d", {LMajor, LMinor}) + u"; Build: " + Format(u"%X", {LBuild}) + u", \"\"";
}

}  // namespace

// Records the surroundings at the moment of construction. The time comes from KvLogNow and so
// follows a replaced clock; form, control and resolution are fixed at "n.a.".
TKvLogData::TKvLogData(TKvLogLevel ALogLevel, const String& ALogMessage)
    : LogLevel(ALogLevel),
      LogMessage(ALogMessage),
      ComputerName(KvGetComputerName()),
      UserName(KvGetUserName()),
      ActiveForm(u"n.a."),
      ActiveControl(u"n.a."),
      OS(KvLogOSName(KvGetWindowsVersion())),
      Version(SystemVersionText()),
      Timestamp(KvLogNow()),
      Resolution(u"n.a.") {}

HRESULT TKvLogData::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvLogData>(this, AIID, AObj)) return S_OK;
  return TInterfacedObject::QueryInterface(AIID, AObj);
}

}  // namespace Korvane
