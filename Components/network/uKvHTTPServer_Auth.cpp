// Unit uKvHTTPServer, logon tokens, their manager and the authentication monitor.
#include "uKvHTTPServer_Auth.h"

#include <openssl/rand.h>

#include <cassert>
#include <chrono>
#include <thread>
#include <utility>

#include "uKvHTTPBase.h"
#include "uKvHTTPServer.h"

namespace Korvane {

namespace {

constexpr char16_t TokenAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234_6789+";
// The size counts the terminating null, so 64 means 63 characters. RandomTokenString relies on
// that number twice: in its modulus and in its cut-off at 252.
static_assert(sizeof(TokenAlphabet) / sizeof(char16_t) == 64);

// These three spans are in milliseconds, the unit of the scheduler's clock, so 300000 is five
// minutes.
constexpr Integer UnvalidatedLife = 300000;
constexpr UInt64 RecentUse = 300000;
constexpr UInt64 SweepPeriod = 300000;

// The steady clock does not follow changes to the system time, so due times hold when the wall
// clock is set. Its epoch is arbitrary, so a value has meaning only relative to another one.
UInt64 MonotonicMs() {
  return UInt64(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

}  // namespace

// Draws 64 bytes at a time and maps the accepted ones to characters, drawing again if too few were
// accepted. Byte 251 gives 251 % 63 = 62, the last character. Byte 252 would give index 0 again
// and favour the first one. A length of zero or less returns an empty string without using the
// random source.
String RandomTokenString(Integer ALength) {
  String R;
  if (ALength <= 0) return R;
  R.reserve(size_t(ALength));
  unsigned char Buf[64];
  while (Integer(R.size()) < ALength) {
    if (RAND_bytes(Buf, sizeof Buf) != 1) throw Exception(u"The random source failed!");
    // 252 is 4 x 63: higher bytes are dropped so every character is equally likely.
    for (unsigned char B : Buf)
      if (B < 252 && Integer(R.size()) < ALength) R.push_back(TokenAlphabet[B % 63]);
  }
  return R;
}

// For log lines: the full id is what finds a token, so only its first eight characters are written
// out.
String KvShortTokenId(const String& ATokenId) {
  if (ATokenId.size() <= 8) return ATokenId + u"\u2026";
  return ATokenId.substr(0, 8) + u"\u2026";
}

// ---------------------------------------------------------------------------
// Scheduler

TKvHTTPServerAuthScheduler::TKvHTTPServerAuthScheduler() {
  // The thread uses the queue and the lock at once. Starting it in the body, after the members are
  // initialised, ensures they exist by then.
  FThread = std::thread([this] { Execute(); });
}

// Waits for a job that is running, while jobs still queued are dropped without being run. A job
// must not destroy its own scheduler, since the thread would then join itself.
TKvHTTPServerAuthScheduler::~TKvHTTPServerAuthScheduler() {
  {
    // Setting the flag under the lock keeps Execute from missing the wake-up between its test of
    // FStop and its wait.
    std::lock_guard<std::mutex> G(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

UInt64 TKvHTTPServerAuthScheduler::Now() {
  std::lock_guard<std::mutex> G(FLock);
  return FManual ? FManualNow : MonotonicMs();
}

// Returns an id for Cancel, or 0 once the scheduler is stopping; tokens use 0 to mean that they
// have no job. FJobs is ordered by due time, and FJobIds leads from an id to its place there, so
// Cancel need not search.
UInt64 TKvHTTPServerAuthScheduler::Schedule(UInt64 ADueAt, std::function<void()> AJob) {
  UInt64 Id;
  {
    std::lock_guard<std::mutex> G(FLock);
    if (FStop) return 0;
    Id = ++FNextJobId;
    FJobIds.emplace(Id, FJobs.emplace(ADueAt, TJob{Id, std::move(AJob)}));
  }
  // The new job may be due before the one the thread is sleeping for.
  FWake.notify_all();
  return Id;
}

// Does not stop or wait for a job that has begun: Execute removes the id before running it, so
// this call then finds nothing. Callers need their own check for that case, as the token does with
// its generation.
void TKvHTTPServerAuthScheduler::Cancel(UInt64 AJobId) {
  // Declared before the guard and so destroyed after it. Whatever the job captured is then
  // released with the lock free.
  std::function<void()> Gone;  // let go outside the lock
  std::lock_guard<std::mutex> G(FLock);
  auto It = FJobIds.find(AJobId);
  if (It == FJobIds.end()) return;
  Gone = std::move(It->second->second.Run);
  FJobs.erase(It->second);
  FJobIds.erase(It);
}

// The wake-up makes a thread that sleeps by real time look again, after which it waits without a
// limit until it is notified.
void TKvHTTPServerAuthScheduler::UseManualClock(UInt64 AStart) {
  {
    std::lock_guard<std::mutex> G(FLock);
    FManual = true;
    FManualNow = AStart;
  }
  FWake.notify_all();
}

// Blocks until no job is running and none is due, or the scheduler stops. Calling it from inside a
// job would wait for that same job to end.
void TKvHTTPServerAuthScheduler::Drain() {
  std::unique_lock<std::mutex> G(FLock);
  FWake.notify_all();
  FIdle.wait(G, [this] {
    const UInt64 N = FManual ? FManualNow : MonotonicMs();
    return FStop || (!FRunning && (FJobs.empty() || FJobs.begin()->first > N));
  });
}

// Meant for use after UseManualClock, as Now ignores FManualNow otherwise. Example: the clock is
// at 1000, a job is due at 1200 and schedules another 100 later. Advance(500) stops the clock at
// 1200, 1300 and 1500, draining at each stop, so the second job sees 1300 and not 1500.
void TKvHTTPServerAuthScheduler::Advance(UInt64 AMilliseconds) {
  // Step by step, so a job that schedules another inside the span runs at its own time.
  UInt64 Target;
  {
    std::lock_guard<std::mutex> G(FLock);
    Target = FManualNow + AMilliseconds;
  }
  for (;;) {
    Drain();
    std::unique_lock<std::mutex> G(FLock);
    if (FManualNow >= Target) break;
    UInt64 Next = Target;
    // A job may have been added since Drain with a due time already past. The maximum keeps the
    // clock from going back; the next Drain runs that job.
    if (!FJobs.empty() && FJobs.begin()->first < Next) Next = std::max(FJobs.begin()->first, FManualNow);
    FManualNow = Next;
    G.unlock();
    FWake.notify_all();
  }
  Drain();
}

size_t TKvHTTPServerAuthScheduler::PendingCount() {
  std::lock_guard<std::mutex> G(FLock);
  return FJobs.size();
}

// Holds the lock except while a job runs or the thread waits. Each pass reads the clock again and
// runs at most one job, so a wake-up without cause does no harm.
void TKvHTTPServerAuthScheduler::Execute() {
  std::unique_lock<std::mutex> G(FLock);
  while (!FStop) {
    const UInt64 N = FManual ? FManualNow : MonotonicMs();
    if (!FJobs.empty() && FJobs.begin()->first <= N) {
      // The function and the id are taken from the queue entry before it is erased. FRunning is
      // set under the same lock, so Drain cannot see an empty queue and take a job in progress for
      // finished.
      auto Job = std::move(FJobs.begin()->second.Run);
      FJobIds.erase(FJobs.begin()->second.Id);
      FJobs.erase(FJobs.begin());
      FRunning = true;
      // Jobs run unlocked because they call Schedule, Cancel and Now, which take this lock.
      G.unlock();
      try {
        Job();
      } catch (...) {
        // A job's failure must not end the other tokens' time-outs.
      }
      G.lock();
      FRunning = false;
      continue;
    }
    // Reached only when nothing is due; after a job the loop goes round first, so waiters in Drain
    // are told once the due jobs are done.
    FIdle.notify_all();
    // Manual time moves only by a call that also notifies, so no limit is needed. Otherwise the
    // first job is due later than N here, which makes the difference positive.
    if (FManual || FJobs.empty())
      FWake.wait(G);
    else
      FWake.wait_for(G, std::chrono::milliseconds(FJobs.begin()->first - N));
  }
  // Releases threads still waiting in Drain, whose condition also accepts FStop.
  FIdle.notify_all();
}

// ---------------------------------------------------------------------------
// Token list

TKvHTTPServerAuthTokens::~TKvHTTPServerAuthTokens() {
  // Tokens have to be terminated before the list goes, which the manager's destructor does through
  // Clear.
  assert(FTokens.empty() && "uKvHTTPServer: the token list is destroyed while it holds tokens");
}

Integer TKvHTTPServerAuthTokens::Count() {
  std::lock_guard<std::mutex> G(FLock);
  return Integer(FTokens.size());
}

// The reference stored here keeps a token alive between requests, as its time-out job holds a weak
// one. An id already present raises an error and leaves the earlier token in place.
void TKvHTTPServerAuthTokens::Add(const TKvHTTPServerAuthTokenRef& AToken) {
  std::lock_guard<std::mutex> G(FLock);
  if (!FTokens.emplace(AToken->TokenId(), AToken).second) throw EListError(u"Duplicates not allowed");
}

// On a miss the output is reset, so a caller cannot go on with a token from an earlier lookup.
bool TKvHTTPServerAuthTokens::TryGetValue(const String& ATokenId, TKvHTTPServerAuthTokenRef& AToken) {
  std::lock_guard<std::mutex> G(FLock);
  auto It = FTokens.find(ATokenId);
  if (It == FTokens.end()) {
    AToken.reset();
    return false;
  }
  AToken = It->second;
  return true;
}

// An unknown id is ignored. The reference is moved out before the erase, because dropping the last
// one runs the token's destructor, which writes to the log.
void TKvHTTPServerAuthTokens::Removetoken(const String& ATokenId) {
  TKvHTTPServerAuthTokenRef Gone;  // freed outside the lock
  std::lock_guard<std::mutex> G(FLock);
  auto It = FTokens.find(ATokenId);
  if (It == FTokens.end()) return;
  Gone = std::move(It->second);
  FTokens.erase(It);
}

// Works on a copy because Terminate comes back through Removetoken, which takes this lock and
// changes the map being walked.
void TKvHTTPServerAuthTokens::Clear() {
  std::vector<TKvHTTPServerAuthTokenRef> All;
  {
    std::lock_guard<std::mutex> G(FLock);
    for (auto& P : FTokens) All.push_back(P.second);
  }
  for (auto& T : All) T->Terminate();
}

// ---------------------------------------------------------------------------
// Token

TKvHTTPServerAuthToken::TKvHTTPServerAuthToken(TKvHTTPServerAuthTokenManager* ATokenManager,
                                               const String& ARedirectUri)
    : FTokenManager(ATokenManager), FTokens(ATokenManager->Tokens()), FRedirectUri(ARedirectUri) {
  // With DefaultSSL the address is rebuilt with the https scheme from its decoded host name and
  // resource. An empty address and about:blank have no host and stay as they are.
  if (FTokenManager->DefaultSSL && !FRedirectUri.empty() && FRedirectUri != u"about:blank") {
    const TKvURLData D = KvDecodeURL(FRedirectUri);
    FRedirectUri = u"https://" + D.Hostname + D.Resource;
  }
  FTokenId = RandomTokenString(50);
  FLastUsed = Int64(FTokenManager->Scheduler()->Now());
  // The token keeps its own logger reference, so its destructor can log without asking the
  // manager. The constructor cannot start the time-out: Arm needs an owning shared pointer, so
  // GenerateTokenRequest calls it later.
  FLogger = FTokenManager->Logger();
  LogTrace(u"AuthToken Created (" + KvShortTokenId(FTokenId) + u")");
}

TKvHTTPServerAuthToken::~TKvHTTPServerAuthToken() {
  LogTrace(u"AuthToken Destroyed (" + KvShortTokenId(FTokenId) + u")");
}

void TKvHTTPServerAuthToken::LogTrace(const String& AText) {
  if (FLogger) FLogger->Log(llTrace, AText);
}

// This getter and those below return copies taken under the lock, because Validate may write the
// fields from another thread.
String TKvHTTPServerAuthToken::UserName() {
  std::lock_guard<std::mutex> G(FLock);
  return FUserName;
}
String TKvHTTPServerAuthToken::RoleName() {
  std::lock_guard<std::mutex> G(FLock);
  return FRoleName;
}
TDateTime TKvHTTPServerAuthToken::PasswordExpiresOn() {
  std::lock_guard<std::mutex> G(FLock);
  return FPasswordExpiresOn;
}
// Milliseconds. The field is signed, and the cast gives back the unsigned wait that Validate
// computed.
Cardinal TKvHTTPServerAuthToken::TimeOut() {
  std::lock_guard<std::mutex> G(FLock);
  return Cardinal(FTimeOut);
}
TDateTime TKvHTTPServerAuthToken::ExpiresOn() {
  std::lock_guard<std::mutex> G(FLock);
  return FExpiresOn;
}
bool TKvHTTPServerAuthToken::Validated() {
  std::lock_guard<std::mutex> G(FLock);
  return FValidated;
}

// Replaces the current time-out job. Cancel cannot stop a job that has already begun, so the
// generation is raised as well: Expired ignores a call that carries an older number.
void TKvHTTPServerAuthToken::Arm(UInt64 ADueAt) {
  UInt64 Gen, Old;
  {
    std::lock_guard<std::mutex> G(FLock);
    Gen = ++FGeneration;
    Old = std::exchange(FJob, 0);
  }
  TKvHTTPServerAuthScheduler* S = FTokenManager->Scheduler();
  if (Old) S->Cancel(Old);
  if (FTerminated) return;
  // A weak reference, so a waiting job does not keep a removed token alive.
  std::weak_ptr<TKvHTTPServerAuthToken> Weak = weak_from_this();
  const UInt64 Id = S->Schedule(ADueAt, [Weak, Gen] {
    if (auto T = Weak.lock()) T->Expired(Gen);
  });
  bool Drop;
  {
    std::lock_guard<std::mutex> G(FLock);
    // A later arming or the end came meanwhile.
    Drop = FGeneration != Gen || FTerminated;
    // Storing the id after a newer Arm would overwrite the newer job's id, and that job could then
    // no longer be cancelled.
    if (!Drop) FJob = Id;
  }
  if (Drop) S->Cancel(Id);
}

// Raising the generation also makes a job that has already left the queue return without effect.
void TKvHTTPServerAuthToken::Disarm() {
  UInt64 Old;
  {
    std::lock_guard<std::mutex> G(FLock);
    ++FGeneration;
    Old = std::exchange(FJob, 0);
  }
  if (Old) FTokenManager->Scheduler()->Cancel(Old);
}

// AExpiresIn is in seconds: 3600 gives a wait of 3600000 ms. The new job replaces the one that
// would have ended the token as unvalidated.
void TKvHTTPServerAuthToken::Validate(const String& AUserName, const String& ARoleName,
                                      TDateTime APasswordExpirationDate, Integer AExpiresIn) {
  LogTrace(u"AuthToken Validated (" + KvShortTokenId(FTokenId) + u")");
  Cardinal Wait;
  {
    std::lock_guard<std::mutex> G(FLock);
    FValidated = true;
    // 32-bit product on purpose: 2147483647 s gives 2^32 - 1000 ms as the unsigned wait.
    FTimeOut = Integer(Cardinal(AExpiresIn) * 1000u);
    Wait = Cardinal(FTimeOut);
    // TDateTime counts days, hence the division by 86400. This is wall-clock time for display to
    // callers; the time-out itself runs on the scheduler's clock.
    FExpiresOn = TDateTime(double(Now()) + double(AExpiresIn) / 86400.0);
    FUserName = AUserName;
    FRoleName = ARoleName;
    FPasswordExpiresOn = APasswordExpirationDate;
  }
  // Called after the token's lock is released: GenerateTokenRequest takes the manager's lock and
  // then the token's, and the opposite order here could deadlock. FValidated is already set, so
  // that method either sees it and does not list the token, or has listed it and this call takes
  // it off.
  FTokenManager->Unpend(this);
  if (!FTerminated) Arm(FTokenManager->Scheduler()->Now() + Wait);
}

// Only stamps the time. The job is not moved on each use; Expired reads the stamp when the period
// ends.
void TKvHTTPServerAuthToken::Touch() { FLastUsed.exchange(Int64(FTokenManager->Scheduler()->Now())); }

void TKvHTTPServerAuthToken::RefreshToken() { LogTrace(u"AuthToken Refreshed (" + KvShortTokenId(FTokenId) + u")"); }

// The exchange lets one caller through, so time-out, removal and Clear may meet here. The flag is
// set before Disarm: an Arm running alongside either sees the flag or has its job cancelled.
void TKvHTTPServerAuthToken::Terminate() {
  if (FTerminated.exchange(true)) return;
  // Its time-out job and its places among the unvalidated go now, not when the job comes due.
  Disarm();
  FTokenManager->Unpend(this);
  // Comes last because the list may hold the final reference, and because the manager's pending
  // lists keep plain pointers that must be gone before the token is. Callers here hold a reference
  // of their own during the call.
  FTokens->Removetoken(FTokenId);
}

// Runs on the scheduler's thread when a period ends. What counts is use in the last five minutes,
// not in the whole period. With a period of 3600000 ms, a last use 200000 ms ago gives another
// full period, while one 600000 ms ago ends the token.
void TKvHTTPServerAuthToken::Expired(UInt64 AGeneration) {
  Cardinal Wait;
  bool Valid;
  {
    std::lock_guard<std::mutex> G(FLock);
    if (AGeneration != FGeneration || FTerminated) return;
    Valid = FValidated;
    Wait = Cardinal(FTimeOut);
  }
  // Nobody validated it in time.
  if (!Valid) return Terminate();
  const UInt64 N = FTokenManager->Scheduler()->Now();
  if (N - UInt64(FLastUsed.load()) <= RecentUse) {
    RefreshToken();
    // RefreshToken may have led to the token's end, which must not be followed by a new period.
    if (!FTerminated) Arm(N + Wait);
  } else
    Terminate();
}

// ---------------------------------------------------------------------------
// Manager

TKvHTTPServerAuthTokenManager::TKvHTTPServerAuthTokenManager(TKvCustomHTTPServer* AOwner,
                                                             TKvHTTPServerAuthScheduler* AScheduler)
    : FOwner(AOwner), FTokens(TIntf<IKvHTTPServerAuthTokens>(New<TKvHTTPServerAuthTokens>())), FScheduler(AScheduler) {
  // A scheduler passed in stays the caller's and must outlive the manager and its tokens. Without
  // one the manager creates and owns its own.
  if (!FScheduler) {
    FOwnScheduler = std::make_unique<TKvHTTPServerAuthScheduler>();
    FScheduler = FOwnScheduler.get();
  }
}

TKvHTTPServerAuthTokenManager::~TKvHTTPServerAuthTokenManager() {
  // Must come first: each token's Terminate calls back into the manager to cancel its job and
  // leave the pending lists.
  FTokens->Clear();
  FTokens = nullptr;
  FLogger = nullptr;
}

// Hands out a reference, so callers write to the log without holding the manager's lock.
TIntf<IKvLogger> TKvHTTPServerAuthTokenManager::Logger() {
  std::lock_guard<std::mutex> G(FLock);
  return FLogger;
}

void TKvHTTPServerAuthTokenManager::SetLogger(const TIntf<IKvLogger>& ALogger) {
  std::lock_guard<std::mutex> G(FLock);
  FLogger = ALogger;
}

String TKvHTTPServerAuthTokenManager::LogonUrl() {
  std::lock_guard<std::mutex> G(FLock);
  return FLogonUrl;
}

String TKvHTTPServerAuthTokenManager::DefaultUrl() {
  std::lock_guard<std::mutex> G(FLock);
  return FDefaultUrl;
}

void TKvHTTPServerAuthTokenManager::SetDefaultUrl(const String& AValue) {
  std::lock_guard<std::mutex> G(FLock);
  FDefaultUrl = AValue;
}

String TKvHTTPServerAuthTokenManager::LogoffUrl() {
  std::lock_guard<std::mutex> G(FLock);
  return FLogoffUrl;
}

void TKvHTTPServerAuthTokenManager::SetLogoffUrl(const String& AValue) {
  std::lock_guard<std::mutex> G(FLock);
  FLogoffUrl = AValue;
}

bool TKvHTTPServerAuthTokenManager::Configured() {
  std::lock_guard<std::mutex> G(FLock);
  return FConfigured;
}

void TKvHTTPServerAuthTokenManager::SetLogonUrl(const String& AValue) {
  std::lock_guard<std::mutex> G(FLock);
  // FLocked locks nothing itself. It records that FLock is held, for the assertion in
  // CheckConfigured.
  FLocked = true;
  FLogonUrl = Trim(AValue);
  CheckConfigured();
  FLocked = false;
}

// An address that is empty or just the root does not count as a logon page. SetLogonUrl trims
// first, so " / " is treated like "/".
void TKvHTTPServerAuthTokenManager::CheckConfigured() {
  assert(FLocked && "uKvHTTPServer: CheckConfigured needs the manager's lock");
  FConfigured = !FLogonUrl.empty() && FLogonUrl != u"/";
}

// Creates the token, lists it, enforces the bounds on unvalidated tokens and then starts its
// five-minute limit. A null class gives the standard token.
String TKvHTTPServerAuthTokenManager::GenerateTokenRequest(const TKvHTTPServerAuthTokenClass& ATokenClass,
                                                           const String& ARedirectUri, const String& ARemoteIp) {
  TKvHTTPServerAuthTokenRef T = ATokenClass ? ATokenClass(this, ARedirectUri)
                                            : std::make_shared<TKvHTTPServerAuthToken>(this, ARedirectUri);
  // Set before the token is put in the pending lists, since UnpendLocked uses the address to find
  // the right one. It must not change while the token is pending.
  T->FRemoteIp = ARemoteIp;
  FTokens->Add(T);
  // Neither one address nor all together may fill the list with tokens never
  // validated: beyond the bounds the oldest end.
  std::vector<TKvHTTPServerAuthTokenRef> Ended;
  {
    std::lock_guard<std::mutex> G(FLock);
    // The token can already be found through the list, so it may have ended or been validated by
    // now. Adding it then would leave an entry that nobody takes out.
    if (!T->Terminated() && !T->Validated()) {
      auto& Q = FPending[ARemoteIp];
      // The token remembers its place in both lists, so it can be taken out without a search.
      T->FPendingAll = FPendingAll.insert(FPendingAll.end(), T.get());
      T->FPendingOfAddress = Q.insert(Q.end(), T.get());
      T->FPending = true;
      // Listed tokens are alive: they leave the lists before they leave the token list.
      auto End = [&](TKvHTTPServerAuthToken* AVictim) {
        if (auto P = AVictim->weak_from_this().lock()) Ended.push_back(std::move(P));
        UnpendLocked(AVictim);
      };
      while (Q.size() > MaxUnvalidatedPerAddress) End(Q.front());
      while (FPendingAll.size() > MaxUnvalidated) End(FPendingAll.front());
    }
  }
  // Done after the manager's lock is released, because Terminate calls Unpend, which takes it.
  // Ended keeps the victims alive until then.
  for (auto& E : Ended) E->Terminate();
  T->Arm(FScheduler->Now() + UnvalidatedLife);
  if (auto L = Logger()) L->Log(llTrace, u"AuthTokenRequest Generated for " + ARedirectUri, Variant(KvShortTokenId(T->TokenId())));
  return T->TokenId();
}

String TKvHTTPServerAuthTokenManager::GenerateTokenRequest(const String& ARedirectUri, const String& ARemoteIp) {
  return GenerateTokenRequest(TKvHTTPServerAuthTokenClass(), ARedirectUri, ARemoteIp);
}

void TKvHTTPServerAuthTokenManager::Unpend(TKvHTTPServerAuthToken* AToken) {
  std::lock_guard<std::mutex> G(FLock);
  UnpendLocked(AToken);
}

// The caller holds the manager's lock. FPending tells whether the two stored iterators are valid,
// so a second call does nothing; eviction followed by Terminate relies on this.
void TKvHTTPServerAuthTokenManager::UnpendLocked(TKvHTTPServerAuthToken* AToken) {
  if (!AToken->FPending) return;
  AToken->FPending = false;
  FPendingAll.erase(AToken->FPendingAll);
  auto It = FPending.find(AToken->FRemoteIp);
  if (It == FPending.end()) return;
  It->second.erase(AToken->FPendingOfAddress);
  // An address without pending tokens is dropped, so the map does not keep an entry for every
  // address that ever asked.
  if (It->second.empty()) FPending.erase(It);
}

size_t TKvHTTPServerAuthTokenManager::UnvalidatedCount() {
  std::lock_guard<std::mutex> G(FLock);
  return FPendingAll.size();
}

size_t TKvHTTPServerAuthTokenManager::UnvalidatedAddressCount() {
  std::lock_guard<std::mutex> G(FLock);
  return FPending.size();
}

// A miss is logged as a warning and leaves AToken null. Finding a token does not count as using
// it; that takes a call to Touch.
bool TKvHTTPServerAuthTokenManager::FindToken(const String& ATokenId, TKvHTTPServerAuthTokenRef& AToken) {
  if (FTokens->TryGetValue(ATokenId, AToken)) return true;
  if (auto L = Logger()) L->Log(llWarn, u"AuthToken not found", Variant(KvShortTokenId(ATokenId)));
  return false;
}

TKvHTTPServerAuthTokenRef TKvHTTPServerAuthTokenManager::FindToken(const String& ATokenId) {
  TKvHTTPServerAuthTokenRef T;
  FindToken(ATokenId, T);
  return T;
}

// Looks in the list directly, so an unknown id passes without the warning FindToken would log. T
// keeps the token alive while Terminate removes it.
void TKvHTTPServerAuthTokenManager::RemoveToken(const String& ATokenId) {
  TKvHTTPServerAuthTokenRef T;
  if (!FTokens->TryGetValue(ATokenId, T)) return;
  if (auto L = Logger()) L->Log(llTrace, u"AuthToken Removed", Variant(KvShortTokenId(ATokenId)));
  T->Terminate();
}

// ---------------------------------------------------------------------------
// Monitor

struct TKvAuthMonitor::TState {
  struct TEntry {
    TKvHTTPAuthAttempt Attempt;
    std::list<String>::iterator Place;  // in Order
  };
  std::mutex Lock;
  std::unordered_map<String, TEntry> AuthTries;
  std::list<String> Order;  // keys, the one failed longest ago first
  bool Terminated = false;
  // The caller holds Lock and passes a valid entry, not end(). The place is read from the entry,
  // so the list goes first.
  void Erase(std::unordered_map<String, TEntry>::iterator AIt) {
    Order.erase(AIt->second.Place);
    AuthTries.erase(AIt);
  }
};

TKvAuthMonitor::TKvAuthMonitor(TKvHTTPServerAuthScheduler* AScheduler)
    : FScheduler(AScheduler), FState(std::make_shared<TState>()) {
  Arm();
}

TKvAuthMonitor::~TKvAuthMonitor() { Terminate(); }

namespace {

// Sweeps and schedules the next sweep, for as long as the monitor's state lives.
void SweepAndRearm(std::weak_ptr<TKvAuthMonitor::TState> AWeak, TKvHTTPServerAuthScheduler* S);

}  // namespace

// The job captures a weak reference to the state and the scheduler pointer, not the monitor, which
// may be gone when the job runs.
void TKvAuthMonitor::Arm() {
  std::weak_ptr<TState> Weak = FState;
  TKvHTTPServerAuthScheduler* S = FScheduler;
  S->Schedule(S->Now() + SweepPeriod, [Weak, S] { SweepAndRearm(Weak, S); });
}

namespace {

// Each run schedules the next, and the chain ends once the state is gone or terminated. An entry
// goes when it is more than five minutes old at a sweep, so one that fails right after a sweep
// stays for nearly ten.
void SweepAndRearm(std::weak_ptr<TKvAuthMonitor::TState> AWeak, TKvHTTPServerAuthScheduler* S) {
  auto St = AWeak.lock();
  if (!St) return;
  // Times are kept as 32-bit milliseconds, which wrap after about 49.7 days. Unsigned subtraction
  // carries across the wrap: now 100 and last attempt 4294967000 give an age of 396.
  const Cardinal N = Cardinal(S->Now());
  {
    std::lock_guard<std::mutex> G(St->Lock);
    if (St->Terminated) return;
    // Keys are gathered first because erasing inside the loop would invalidate its iterator.
    std::vector<String> Gone;
    for (auto& P : St->AuthTries)
      if (Cardinal(N - P.second.Attempt.LastAttempt) > Cardinal(SweepPeriod)) Gone.push_back(P.first);
    for (auto& K : Gone) St->Erase(St->AuthTries.find(K));
  }
  S->Schedule(S->Now() + SweepPeriod, [AWeak, S] { SweepAndRearm(AWeak, S); });
}

}  // namespace

// Returns the failures counted for this address and name since the last success or removal. Two
// failures, a success and a failure return 1, 2, 0 and 1.
Integer TKvAuthMonitor::ProcessAuthAttempt(const String& ARemoteIPAddress, const String& AUserName,
                                           bool AAuthenticated) {
  const String Key = ARemoteIPAddress + u"-" + AUserName;
  const Cardinal N = Cardinal(FScheduler->Now());
  std::lock_guard<std::mutex> G(FState->Lock);
  auto It = FState->AuthTries.find(Key);
  if (AAuthenticated) {
    if (It != FState->AuthTries.end()) FState->Erase(It);
    return 0;
  }
  // A new key is appended to Order and a known one is moved to its end. The splice keeps the
  // stored Place valid, so the front remains the key that failed longest ago.
  if (It == FState->AuthTries.end()) {
    // A flood of new names must not grow the table without end: the key that
    // failed longest ago goes first.
    if (FState->AuthTries.size() >= MaxEntries) FState->Erase(FState->AuthTries.find(FState->Order.front()));
    // The count starts at 0 because the increment below serves new and known keys alike.
    It = FState->AuthTries.emplace(Key, TState::TEntry{{0, 0}, FState->Order.insert(FState->Order.end(), Key)}).first;
  } else
    FState->Order.splice(FState->Order.end(), FState->Order, It->second.Place);
  TKvHTTPAuthAttempt& A = It->second.Attempt;
  ++A.Cnt;
  A.LastAttempt = N;
  return A.Cnt;
}

// An unknown key gives 0 for both results. A time of 0 can also be genuine, so test Cnt to tell
// them apart. The time is a 32-bit scheduler value, to be compared by unsigned subtraction.
Cardinal TKvAuthMonitor::GetLastAuthAttempt(const String& ARemoteIPAddress, const String& AUserName, Integer& Cnt) {
  const String Key = ARemoteIPAddress + u"-" + AUserName;
  std::lock_guard<std::mutex> G(FState->Lock);
  auto It = FState->AuthTries.find(Key);
  if (It == FState->AuthTries.end()) {
    Cnt = 0;
    return 0;
  }
  Cnt = It->second.Attempt.Cnt;
  return It->second.Attempt.LastAttempt;
}

// Does not cancel the scheduled sweep; when that comes due it finds the flag set or the state gone
// and does not schedule another. Entries already recorded stay readable.
void TKvAuthMonitor::Terminate() {
  std::lock_guard<std::mutex> G(FState->Lock);
  FState->Terminated = true;
}

size_t TKvAuthMonitor::Count() {
  std::lock_guard<std::mutex> G(FState->Lock);
  return FState->AuthTries.size();
}

}  // namespace Korvane

namespace Korvane {

// ---------------------------------------------------------------------------
// Digest nonces

void TKvHTTPDigestNonces::Expire(UInt64 ANow) {
  // The caller holds FLock. FOrder is sorted by time of issue, so the loop can stop at the first
  // nonce that is young enough, once the table is within MaxCount. The nonce is erased from
  // FNonces first, as its text is read from the FOrder entry.
  while (!FOrder.empty() && (ANow - FOrder.begin()->first >= Life || FNonces.size() > MaxCount)) {
    FNonces.erase(FOrder.begin()->second);
    FOrder.erase(FOrder.begin());
  }
}

void TKvHTTPDigestNonces::Add(const String& ANonce) {
  const UInt64 N = FScheduler->Now();
  std::lock_guard<std::mutex> G(FLock);
  // A nonce already held keeps its time and its last count. Resetting them would let used counts
  // pass again.
  if (!FNonces.emplace(ANonce, TEntry{N, 0}).second) return;
  FOrder.emplace(N, ANonce);
  // Runs after the insertion, so a table that has just gone over MaxCount loses its oldest entry.
  Expire(N);
}

String TKvHTTPDigestNonces::Issue() {
  String R = RandomTokenString(50);
  Add(R);
  return R;
}

// Accepts a request count once per nonce, and only if it is higher than the last one. After
// "00000002", "0000000a" (10) passes, and "00000003" is then refused. Zero is refused too, as
// LastNc starts at 0.
bool TKvHTTPDigestNonces::Use(const String& ANonce, const String& ANc, bool* AHeld) {
  const UInt64 N = FScheduler->Now();
  // Answered before the count is parsed, so the caller learns whether the nonce is held even when
  // the count is malformed.
  if (AHeld) {
    std::lock_guard<std::mutex> G(FLock);
    Expire(N);
    *AHeld = FNonces.count(ANonce) != 0;
  }
  // Eight hexadecimal digits reach at most 4294967295, so the sum below cannot overflow 64 bits.
  if (ANc.empty() || ANc.size() > 8) return false;
  UInt64 Nc = 0;
  for (char16_t C : ANc) {
    int D;
    if (C >= u'0' && C <= u'9')
      D = C - u'0';
    else if (C >= u'a' && C <= u'f')
      D = C - u'a' + 10;
    else if (C >= u'A' && C <= u'F')
      D = C - u'A' + 10;
    else
      return false;
    Nc = Nc * 16 + UInt64(D);
  }
  // The lock was free during parsing, so the nonce is looked up afresh. Comparing and storing
  // under one lock keeps two requests with the same count from both passing.
  std::lock_guard<std::mutex> G(FLock);
  Expire(N);
  auto It = FNonces.find(ANonce);
  if (It == FNonces.end() || Nc <= It->second.LastNc) return false;
  It->second.LastNc = Nc;
  return true;
}

// Does not call Expire, so nonces past their life are counted until the next Add or Use clears
// them.
size_t TKvHTTPDigestNonces::Count() {
  std::lock_guard<std::mutex> G(FLock);
  return FNonces.size();
}

}  // namespace Korvane
