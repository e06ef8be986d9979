// Unit uKvHTTPServer, logon tokens: the tokens of form and browser logons,
// their list and manager, and the monitor of failed authentications. One
// scheduler thread per server drives every token's time-outs and the
// monitor's sweep, on a clock that tests can replace and advance.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Rtl.h"
#include "uKvLogger.h"

namespace Korvane {

class TKvCustomHTTPServer;
class TKvHTTPServerAuthTokenManager;

// ALength characters drawn uniformly from A-Z, a-z, 0-4, "_", 6-9 and "+"
// by a cryptographically secure source.
String RandomTokenString(Integer ALength = 50);

// Runs timed jobs on one thread. Its clock is the monotonic tick count unless
// a test sets a manual one, which moves only through Advance.
class TKvHTTPServerAuthScheduler {
 public:
  TKvHTTPServerAuthScheduler();
  ~TKvHTTPServerAuthScheduler();
  TKvHTTPServerAuthScheduler(const TKvHTTPServerAuthScheduler&) = delete;
  TKvHTTPServerAuthScheduler& operator=(const TKvHTTPServerAuthScheduler&) = delete;

  // Milliseconds.
  UInt64 Now();
  // Runs AJob on the scheduler thread once Now() reaches ADueAt; the id
  // cancels it.
  UInt64 Schedule(UInt64 ADueAt, std::function<void()> AJob);
  // Drops a job that has not run yet, and what it holds, at once.
  void Cancel(UInt64 AJobId);
  // From now on the clock stands at AStart until advanced.
  void UseManualClock(UInt64 AStart);
  // Moves the manual clock on and returns once every job due by then has run.
  void Advance(UInt64 AMilliseconds);
  // Returns once every job due now has run.
  void Drain();
  // Jobs waiting (for tests).
  size_t PendingCount();

 private:
  void Execute();
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  struct TJob {
    UInt64 Id;
    std::function<void()> Run;
  };
  std::multimap<UInt64, TJob> FJobs;
  std::unordered_map<UInt64, std::multimap<UInt64, TJob>::iterator> FJobIds;
  UInt64 FNextJobId = 0;
  bool FManual = false;
  UInt64 FManualNow = 0;
  bool FStop = false;
  bool FRunning = false;  // a job runs right now
  std::thread FThread;
};

class TKvHTTPServerAuthToken;
using TKvHTTPServerAuthTokenRef = std::shared_ptr<TKvHTTPServerAuthToken>;
using TKvHTTPServerAuthTokenClass =
    std::function<TKvHTTPServerAuthTokenRef(TKvHTTPServerAuthTokenManager* AManager, const String& ARedirectUri)>;

class IKvHTTPServerAuthTokens : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{2640F8DC-33C2-4E8A-AAB9-B227FEFE0034}");
  virtual Integer Count() = 0;
  virtual void Add(const TKvHTTPServerAuthTokenRef& AToken) = 0;
  virtual bool TryGetValue(const String& ATokenId, TKvHTTPServerAuthTokenRef& AToken) = 0;
  virtual void Removetoken(const String& ATokenId) = 0;
  virtual void Clear() = 0;
};

class TKvHTTPServerAuthTokens : public TInterfacedObject, public virtual IKvHTTPServerAuthTokens {
 public:
  KV_CLASS(TKvHTTPServerAuthTokens, TInterfacedObject, u"uKvHTTPServer")
  ~TKvHTTPServerAuthTokens() override;
  Integer Count() override;
  // EListError "Duplicates not allowed" for an id already present.
  void Add(const TKvHTTPServerAuthTokenRef& AToken) override;
  bool TryGetValue(const String& ATokenId, TKvHTTPServerAuthTokenRef& AToken) override;
  void Removetoken(const String& ATokenId) override;
  void Clear() override;

 private:
  std::mutex FLock;
  std::unordered_map<String, TKvHTTPServerAuthTokenRef> FTokens;
};

// A logon token. Created unvalidated with 300000 ms to live; once validated
// it lives in periods of its lifetime and outlasts a period only when it was
// used within the last 300000 ms.
class TKvHTTPServerAuthToken : public std::enable_shared_from_this<TKvHTTPServerAuthToken> {
 public:
  TKvHTTPServerAuthToken(TKvHTTPServerAuthTokenManager* ATokenManager, const String& ARedirectUri);
  virtual ~TKvHTTPServerAuthToken();

  String TokenId() const { return FTokenId; }
  String RedirectUri() const { return FRedirectUri; }
  String UserName();
  String RoleName();
  TDateTime PasswordExpiresOn();
  // Milliseconds per wait, as the unsigned count the waits use.
  Cardinal TimeOut();
  TDateTime ExpiresOn();
  bool Validated();
  bool Terminated() const { return FTerminated; }
  String RemoteIp() const { return FRemoteIp; }

  void Validate(const String& AUserName, const String& ARoleName, TDateTime APasswordExpirationDate,
                Integer AExpiresIn);
  void Touch();
  // Called when a period ends and the token was used recently.
  virtual void RefreshToken();
  // Ends the token: it leaves the list at once.
  void Terminate();

 protected:
  TKvHTTPServerAuthTokenManager* FTokenManager;
  TIntf<IKvHTTPServerAuthTokens> FTokens;
  TIntf<IKvLogger> FLogger;
  void LogTrace(const String& AText);

 private:
  friend class TKvHTTPServerAuthTokenManager;
  void Arm(UInt64 ADueAt);
  void Disarm();
  void Expired(UInt64 AGeneration);
  std::mutex FLock;
  String FTokenId;
  String FRedirectUri;
  String FRemoteIp;
  String FUserName;
  String FRoleName;
  TDateTime FPasswordExpiresOn{};
  Integer FTimeOut = 300000;
  std::atomic<Int64> FLastUsed{0};
  bool FValidated = false;
  TDateTime FExpiresOn{};
  std::atomic<bool> FTerminated{false};
  UInt64 FGeneration = 0;  // a job of an older arming is stale
  UInt64 FJob = 0;         // the pending time-out job (0: none)
  // Unvalidated: its places in the manager's lists (under the manager's lock).
  bool FPending = false;
  std::list<TKvHTTPServerAuthToken*>::iterator FPendingAll, FPendingOfAddress;
};

// The text a log shows for a token id: its first 8 characters and "…".
String KvShortTokenId(const String& ATokenId);

class TKvHTTPServerAuthTokenManager {
 public:
  // AOwner may be nil (tests); AScheduler nil makes one of its own.
  explicit TKvHTTPServerAuthTokenManager(TKvCustomHTTPServer* AOwner,
                                         TKvHTTPServerAuthScheduler* AScheduler = nullptr);
  ~TKvHTTPServerAuthTokenManager();

  // At most this many unvalidated tokens per remote address, and in all; the
  // oldest ends first.
  static constexpr size_t MaxUnvalidatedPerAddress = 100;
  static constexpr size_t MaxUnvalidated = 10000;
  // Unvalidated tokens, and the addresses they came from.
  size_t UnvalidatedCount();
  size_t UnvalidatedAddressCount();

  String GenerateTokenRequest(const TKvHTTPServerAuthTokenClass& ATokenClass, const String& ARedirectUri,
                              const String& ARemoteIp = String());
  // The base token class.
  String GenerateTokenRequest(const String& ARedirectUri, const String& ARemoteIp = String());
  TKvHTTPServerAuthTokenRef FindToken(const String& ATokenId);
  bool FindToken(const String& ATokenId, TKvHTTPServerAuthTokenRef& AToken);
  void RemoveToken(const String& ATokenId);

  bool Configured();
  String LogonUrl();
  void SetLogonUrl(const String& AValue);
  // Settings a running server's workers read: under the lock.
  String DefaultUrl();
  void SetDefaultUrl(const String& AValue);
  String LogoffUrl();
  void SetLogoffUrl(const String& AValue);
  // The server's SSL modes hold the default SSL mode (an https binding on 443).
  std::atomic<bool> DefaultSSL{false};

  TIntf<IKvLogger> Logger();
  void SetLogger(const TIntf<IKvLogger>& ALogger);
  TKvHTTPServerAuthScheduler* Scheduler() const { return FScheduler; }
  TIntf<IKvHTTPServerAuthTokens> Tokens() const { return FTokens; }
  TKvCustomHTTPServer* Owner() const { return FOwner; }

 private:
  void CheckConfigured();
  TKvCustomHTTPServer* FOwner;
  std::mutex FLock;
  bool FLocked = false;
  TIntf<IKvLogger> FLogger;
  bool FConfigured = false;
  TIntf<IKvHTTPServerAuthTokens> FTokens;
  String FLogonUrl;
  String FDefaultUrl;
  String FLogoffUrl;
  TKvHTTPServerAuthScheduler* FScheduler;
  std::unique_ptr<TKvHTTPServerAuthScheduler> FOwnScheduler;
  friend class TKvHTTPServerAuthToken;
  // A token that ends, is validated or goes leaves the unvalidated ones.
  void Unpend(TKvHTTPServerAuthToken* AToken);
  void UnpendLocked(TKvHTTPServerAuthToken* AToken);
  // Unvalidated tokens, oldest first, in all and per remote address (under
  // FLock); an address leaves with its last token.
  std::list<TKvHTTPServerAuthToken*> FPendingAll;
  std::unordered_map<String, std::list<TKvHTTPServerAuthToken*>> FPending;
};

struct TKvHTTPAuthAttempt;

// The nonces of Digest challenges: each lives 300000 ms, at most 10,000 are
// kept (the oldest go first), and a nonce's count must grow with every use.
class TKvHTTPDigestNonces {
 public:
  static constexpr UInt64 Life = 300000;
  static constexpr size_t MaxCount = 10000;
  explicit TKvHTTPDigestNonces(TKvHTTPServerAuthScheduler* AScheduler) : FScheduler(AScheduler) {}
  // A fresh nonce, remembered.
  String Issue();
  // Remembers a nonce chosen elsewhere.
  void Add(const String& ANonce);
  // The nonce is kept and ANc (hex) is above its last count; the count is then
  // taken. AHeld (when given) tells whether the nonce is kept at all.
  bool Use(const String& ANonce, const String& ANc, bool* AHeld = nullptr);
  size_t Count();

 private:
  struct TEntry {
    UInt64 IssuedAt;
    UInt64 LastNc;
  };
  void Expire(UInt64 ANow);
  TKvHTTPServerAuthScheduler* FScheduler;
  std::mutex FLock;
  std::unordered_map<String, TEntry> FNonces;
  std::multimap<UInt64, String> FOrder;
};

// Counts failed authentications per remote address and user name; a sweep
// every 300000 ms forgets those older than 300000 ms. It keeps at most
// MaxEntries keys; a new one beyond them drops the key that failed longest ago.
class TKvAuthMonitor {
 public:
  static constexpr size_t MaxEntries = 10000;
  explicit TKvAuthMonitor(TKvHTTPServerAuthScheduler* AScheduler);
  ~TKvAuthMonitor();
  Integer ProcessAuthAttempt(const String& ARemoteIPAddress, const String& AUserName, bool AAuthenticated);
  Cardinal GetLastAuthAttempt(const String& ARemoteIPAddress, const String& AUserName, Integer& Cnt);
  void Terminate();
  size_t Count();

  struct TState;

 private:
  void Arm();
  TKvHTTPServerAuthScheduler* FScheduler;
  std::shared_ptr<TState> FState;
};

}  // namespace Korvane
