// Sessions: ids, identity, both value stores, the idle timer on the manual
// clock, the thread's session and session threads. Every test runs under a
// capture of all log lines, which must never show an issued id.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KvAppServerTestTools.h"
#include "KvLogTestTools.h"
#include "uKvAppServer_Modules.h"
#include "uKvAppServer_Session.h"
#include "uKvClasses_Objects.h"
#include "uKvHTTPServer_Private.h"

namespace {

using namespace Korvane;
using KvAppServerTest::U8;

// What the session manager gives a session: its lock, its list (holding the
// sessions) and the close by logon name and id.
class TManagerDouble : public TKvAppServerSessionManagerBase {
 public:
  // The manual clock starts at 0 and moves only when a test calls Advance, so time-outs of minutes
  // are checked without waiting.
  TManagerDouble() { Scheduler.UseManualClock(0); }
  ~TManagerDouble() override {
    // Sessions are swapped out under the lock and released after it. This has to happen in the
    // destructor body: FLock is declared after Sessions, so member destruction would remove the
    // lock first, while sessions still existed.
    std::vector<TIntf<IKvAppServerSession>> Gone;
    {
      std::lock_guard<std::recursive_mutex> G(FLock);
      Gone.swap(Sessions);
    }
  }
  // The time-out is recorded but not applied; the wait for the lock has no limit. The entry is
  // added after locking, so the lock guards LockCalls too. Each call needs a matching Unlock.
  void Lock(const String& AName, Cardinal ATimeOut) override {
    FLock.lock();
    LockCalls.push_back(AName + u"/" + IntToStr(ATimeOut));
  }
  void Unlock() override { FLock.unlock(); }
  // Takes no lock itself and returns plain pointers without references, so a caller must hold Lock
  // for as long as it uses the result.
  std::vector<TKvAppServerSession*> SessionList() override {
    std::vector<TKvAppServerSession*> r;
    for (auto& S : Sessions) r.push_back(S->Implementor());
    return r;
  }
  // Records each call, even one that matches nothing, and closes at most one session. Name and id
  // must both match and the session must still be active, so a second call for the same session
  // finds nothing.
  void CloseSessionByName(const String& ALogonName, const String& ASessionId) override {
    // Declared outside the locked block so that the session survives its removal from the list,
    // and so that Close and perhaps the last release run without the manager's lock held.
    TIntf<IKvAppServerSession> Gone;
    {
      std::lock_guard<std::recursive_mutex> G(FLock);
      CloseCalls.push_back(ALogonName + u"|" + ASessionId);
      for (auto It = Sessions.begin(); It != Sessions.end(); ++It)
        if ((*It)->GetActive() && (*It)->GetLogonName() == ALogonName && (*It)->GetSessionId() == ASessionId) {
          Gone = *It;
          Sessions.erase(It);
          break;
        }
    }
    if (Gone) Gone->Close();
  }
  TIntf<IKvLogger> SessionLogger() override { return FLogger; }
  TIntf<IKvLogger> EventLogger() override { return FLogger; }
  TKvHTTPServerAuthScheduler* SessionScheduler() override { return &Scheduler; }
  TKvAppServer* SessionAppServer() override { return Server; }

  void Add(const TIntf<IKvAppServerSession>& S) {
    std::lock_guard<std::recursive_mutex> G(FLock);
    Sessions.push_back(S);
  }
  size_t CloseCount() {
    std::lock_guard<std::recursive_mutex> G(FLock);
    return CloseCalls.size();
  }
  void Drop() {
    std::vector<TIntf<IKvAppServerSession>> Gone;
    // The guard is declared after Gone and is therefore destroyed first: the lock is free again by
    // the time the sessions are released.
    std::lock_guard<std::recursive_mutex> G(FLock);
    Gone.swap(Sessions);
  }

  TKvHTTPServerAuthScheduler Scheduler;  // outlives the sessions below
  std::vector<TIntf<IKvAppServerSession>> Sessions;
  std::vector<String> LockCalls, CloseCalls;
  TKvAppServer* Server = nullptr;

 private:
  std::recursive_mutex FLock;
  TIntf<IKvLogger> FLogger = Logger()->GetLogger(u"AppServerSessionTest");
};

std::atomic<int> GProbeSessionsAlive{0};
// Written by the probe's destructor, so a test can tell which thread released the last reference.
// A default-constructed id means that no destructor has run since the test reset it.
std::thread::id GProbeDestroyedOn;

// Behaves like its base class and only adds the count of living instances and the destroying
// thread, for tests that check when and where a session goes.
class TProbeSession : public TKvAppServerSession {
 public:
  KV_CLASS(TProbeSession, TKvAppServerSession, u"AppServerSessionTest")
  TProbeSession(TKvAppServerSessionManagerBase* AModule, const String& ALogonName, bool ATemp)
      : TKvAppServerSession(AModule, ALogonName, ATemp) {
    ++GProbeSessionsAlive;
  }
  ~TProbeSession() override {
    GProbeDestroyedOn = std::this_thread::get_id();
    --GProbeSessionsAlive;
  }
};

std::atomic<int> GProbeComponentsAlive{0};

class TProbeComponent : public TKvComponent {
 public:
  KV_CLASS(TProbeComponent, TKvComponent, u"AppServerSessionTest")
  explicit TProbeComponent(TComponent* AOwner) : TKvComponent(AOwner) { ++GProbeComponentsAlive; }
  ~TProbeComponent() override { --GProbeComponentsAlive; }
};

// A plain reference-counted object, whose count shows whether a value store holds a reference to
// it.
class TCounted : public TInterfacedObject {
 public:
  KV_CLASS(TCounted, TInterfacedObject, u"AppServerSessionTest")
};

// Linux lists one directory entry per thread of the process here; the names starting with a dot
// are the directory itself and its parent. The result is 0 if the directory can't be opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* D = opendir("/proc/self/task")) {
    while (dirent* E = readdir(D))
      if (E->d_name[0] != '.') ++n;
    closedir(D);
  }
  return n;
}

// Shared fixture: each test gets its own manager with its own clock and list. Ids collects the ids
// that TearDown looks for in the log, so a test that makes sessions without Make has to add their
// ids itself.
class AppServerSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    FOldTimeOut = SESSIONTIMEOUT.load();
    // A new session becomes the thread's session only if there is none, so one left from earlier
    // code on this thread would change what the tests see.
    KvAppServerClearThreadSession();
    Mgr = std::make_unique<TManagerDouble>();
  }
  void TearDown() override {
    KvSetThreadRequest(nullptr);
    KvAppServerClearThreadSession();
    OnSetThreadSession = nullptr;
    // The manager goes before the log is searched, so that lines written while its sessions are
    // destroyed are searched as well.
    Mgr.reset();
    SESSIONTIMEOUT = FOldTimeOut;
    // Every run of 39 or more letters and digits in a line is looked up, by
    // each of its windows, among the ids issued (and temporary ids without "!").
    std::set<String> Issued;
    for (const String& Id : Ids) {
      Issued.insert(Id);
      // A temporary id is "!" and 39 more characters. The "!" ends a run of letters and digits, so
      // the full id could never match a window; the 39 characters after it can.
      if (Id.starts_with(u"!")) Issued.insert(Id.substr(1));
    }
    auto IsAlnum = [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    // The recorder's own lock, held for the whole walk over its events.
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    for (const auto& E : Capture.Recorder->Events)
      for (const String& Line : {E.Message, E.Value})
        for (size_t i = 0; i < Line.size();) {
          size_t j = i;
          while (j < Line.size() && IsAlnum(Line[j])) ++j;
          // Windows are needed because an id may be joined to other letters or digits. A run of 41
          // characters, for example, is checked as three windows of 39 and two of 40.
          for (size_t w : {size_t(39), size_t(40)})
            for (size_t k = i; j - i >= w && k + w <= j; ++k)
              EXPECT_EQ(Issued.count(Line.substr(k, w)), 0u) << U8(Line);
          // Continues after the character that ended the run. If there was no run at i, then j
          // equals i and this moves on by one.
          i = j + 1;
        }
  }
  // Makes a session of type T and notes its id for TearDown. A normal session is also held by the
  // manager and lives on when the caller drops the result; a temporary one belongs to the caller
  // alone. Ids has no lock, so call this from the test's own thread.
  template <class T = TKvAppServerSession>
  TIntf<IKvAppServerSession> Make(const String& ALogon, bool ATemp = false) {
    T* S = New<T>(Mgr.get(), ALogon, ATemp);
    TIntf<IKvAppServerSession> I(static_cast<IKvAppServerSession*>(S));
    Ids.push_back(I->GetSessionId());
    if (!ATemp) Mgr->Add(I);
    return I;
  }
  // Looks for a whole message, not a part of one, so the expected text must match exactly.
  bool Logged(const String& AText) {
    for (const String& M : Capture.Recorder->Messages())
      if (M == AText) return true;
    return false;
  }

  KvLogTest::TLogCapture Capture;
  std::unique_ptr<TManagerDouble> Mgr;
  std::vector<String> Ids;

 private:
  Int64 FOldTimeOut = 300;
};

// ---------------------------------------------------------------------------
// Ids

TEST_F(AppServerSessions, IdsAreUniformOverTheSixtyTwoCharacters) {
  constexpr int N = 100000, Len = 40;
  const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::set<String> Seen;
  std::array<long, 128> Counts{};
  // One table per position in the id. It catches a character that is missing at a single place,
  // which the pooled counts could hide.
  std::vector<std::array<bool, 128>> UsedAt(Len);
  for (int i = 0; i < N; ++i) {
    const String Id = GenerateSessionId();
    ASSERT_EQ(Id.size(), size_t(Len));
    for (size_t p = 0; p < Id.size(); ++p) {
      const char16_t c = Id[p];
      // The range check comes first because c is a 16-bit character and indexes arrays of 128
      // entries just below. ASSERT leaves the test before a larger value could reach them.
      ASSERT_TRUE(c < 128 && Alphabet.find(char(c)) != std::string::npos) << U8(Id);
      ++Counts[c];
      UsedAt[p][c] = true;
    }
    ASSERT_TRUE(Seen.insert(Id).second) << "duplicate " << U8(Id);
  }
  // Pooled counts against 62 equal cells: 61 degrees of freedom, whose
  // upper 10^-6 tail starts at 128.52.
  const double Expected = double(N) * Len / 62;
  double Chi2 = 0;
  for (char c : Alphabet) {
    const double d = double(Counts[size_t(c)]) - Expected;
    // The expected count is 4,000,000 / 62, about 64,516 per character. If every count were off by
    // 200, each would add 40,000 / 64,516, about 0.62, and the sum of about 38 would pass.
    Chi2 += d * d / Expected;
    // With 100,000 ids each character is expected about 1,613 times at each position, so a missing
    // one is not chance.
    for (int p = 0; p < Len; ++p) EXPECT_TRUE(UsedAt[size_t(p)][size_t(c)]) << c << " never at " << p;
  }
  EXPECT_LT(Chi2, 128.52);
}

TEST_F(AppServerSessions, TemporaryIdsAndSessionsMadeTogetherDiffer) {
  TIntf<IKvAppServerSession> Temp = Make(u"jdoe", true);
  const String T = Temp->GetSessionId();
  EXPECT_EQ(T.size(), 40u);
  // The mark counts towards the length: 40 characters in all, of which 39 follow it.
  EXPECT_EQ(T[0], u'!');
  EXPECT_TRUE(Temp->GetTempSession());
  EXPECT_EQ(Temp->GetSessionTimeOut(), 0);

  // Sessions made on several threads in the same instant.
  std::vector<String> Made(8);
  std::vector<std::thread> Th;
  // The threads spin on this flag until all have been started, so that their sessions are made as
  // close together as possible.
  std::atomic<bool> Go{false};
  for (size_t i = 0; i < Made.size(); ++i)
    Th.emplace_back([&, i] {
      while (!Go.load()) std::this_thread::yield();
      TIntf<IKvAppServerSession> S(static_cast<IKvAppServerSession*>(New<TKvAppServerSession>(nullptr, u"x", true)));
      // Each thread writes only its own element of a vector that already has its full size, so no
      // lock is needed; the joins come before the first read.
      Made[i] = S->GetSessionId();
    });
  Go = true;
  for (auto& t : Th) t.join();
  // These sessions were not made by Make, so their ids are handed to TearDown here.
  Ids.insert(Ids.end(), Made.begin(), Made.end());
  EXPECT_EQ(std::set<String>(Made.begin(), Made.end()).size(), Made.size());
  EXPECT_NE(Make(u"a")->GetSessionId(), Make(u"a")->GetSessionId());
}

// Checks the hash against an independent implementation. The inputs go through a file as UTF-8,
// one per line, and the script prints one hash per line in the same order.
TEST_F(AppServerSessions, HashIsPythonsBase64OfSha1) {
  std::vector<String> In = {GenerateSessionId(), GenerateSessionId(), u"", u"Ä€x"};
  const std::string Path = ::testing::TempDir() + "session_ids.txt";
  {
    // The inner block closes the file, and so flushes it, before the script is started.
    std::ofstream F(Path);
    for (const String& S : In) F << U8(S) << "\n";
  }
  // The text ends in a newline, so split yields one extra piece at the end, which [:-1] drops:
  // four inputs give four hashes.
  const std::string Cmd =
      "/usr/bin/python3 -c \"import base64,hashlib,sys\n"
      "for l in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
      " print(base64.b64encode(hashlib.sha1(l.encode()).digest()).decode())\" " +
      Path;
  FILE* P = popen(Cmd.c_str(), "r");
  ASSERT_NE(P, nullptr);
  // Large enough for any line expected here: a SHA-1 digest has 20 bytes, which Base64 turns into
  // 28 characters.
  char Line[256];
  for (const String& S : In) {
    ASSERT_NE(fgets(Line, sizeof Line, P), nullptr);
    std::string Want(Line);
    while (!Want.empty() && (Want.back() == '\n' || Want.back() == '\r')) Want.pop_back();
    EXPECT_EQ(U8(KvSessionHash(S)), Want) << U8(S);
  }
  // A status of 0 shows that the script ended normally, not just that it printed enough lines.
  EXPECT_EQ(pclose(P), 0);
}

// ---------------------------------------------------------------------------
// Identity

TEST_F(AppServerSessions, IdentityTable) {
  // The logon name is split at its first backslash only: ACME\sub\jdoe gives the domain ACME and
  // the user sub\jdoe. A user name set earlier is kept, and the alias follows it, while the domain
  // still comes from the logon name.
  struct Row {
    const char16_t* Logon;
    const char16_t* EarlierUser;  // set before SetLogonName, or nil
    const char16_t *Domain, *User, *Alias;
  } Rows[] = {
      {u"ACME\\jdoe", nullptr, u"ACME", u"jdoe", u"jdoe"},
      {u"jdoe", nullptr, u"", u"jdoe", u"jdoe"},
      {u"ACME\\jdoe", u"john", u"ACME", u"john", u"john"},
      {u"jdoe", u"john", u"", u"john", u"john"},
      {u"ACME\\sub\\jdoe", nullptr, u"ACME", u"sub\\jdoe", u"sub\\jdoe"},
      {u"Zoë\\Jürgen", nullptr, u"Zoë", u"Jürgen", u"Jürgen"},
      {u"", nullptr, u"", u"", u""},
  };
  for (const Row& R : Rows) {
    TIntf<IKvAppServerSession> S = Make(u"");
    if (R.EarlierUser) S->SetUserName(R.EarlierUser);
    S->SetLogonName(R.Logon);
    SCOPED_TRACE(U8(String(R.Logon)));
    EXPECT_EQ(S->GetLogonName(), R.Logon);
    EXPECT_EQ(S->GetDomainName(), R.Domain);
    EXPECT_EQ(S->GetUserName(), R.User);
    EXPECT_EQ(S->GetUserAlias(), R.Alias);
    EXPECT_EQ(S->GetRoleName(), u"Anonymous");
    EXPECT_EQ(S->GetLanguageId(), 9);
    // The address of a session made while the thread has no request.
    EXPECT_EQ(S->Implementor()->RemoteIp(), u"0.0.0.0");
    EXPECT_TRUE(S->GetActive());
  }
  // The remote address of the creating request.
  KvAppServerTest::TInProcessRequest Q(HttpVerbGET, "http://localhost/x");
  sockaddr_in A{};
  A.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.7", &A.sin_addr);
  // The request stores a pointer to A, not a copy, so A must live until the session has been made.
  Q.Raw.Address.pRemoteAddress = &A;
  KvSetThreadRequest(&Q.Req);
  EXPECT_EQ(Make(u"jdoe")->Implementor()->RemoteIp(), u"192.0.2.7");
}

// ---------------------------------------------------------------------------
// Values, the same table on the session and on the per-user store

template <class TStore>
void ValueTable(TStore* S) {
  // Unknown names and empty values.
  S->SetValue(u"never", TValue());
  // Storing an empty value under an unknown name leaves the name unknown.
  EXPECT_TRUE(S->GetValue(u"never").IsEmpty());
  EXPECT_FALSE(S->HasValue(u"never"));
  // Names are case-sensitive.
  S->SetValue(u"A", TValue::From<Integer>(1));
  S->SetValue(u"a", TValue::From<Integer>(2));
  EXPECT_EQ(S->GetValue(u"A").AsInteger(), 1);
  EXPECT_EQ(S->GetValue(u"a").AsInteger(), 2);
  S->ClearValue(u"A");
  EXPECT_FALSE(S->HasValue(u"A"));
  EXPECT_EQ(S->GetValue(u"a").AsInteger(), 2);
  // Stored, but nothing in them.
  const struct {
    const char* Name;
    TValue Value;
  } Nils[] = {
      {"nil object", TValue::From<TObject*>(nullptr)},
      {"nil interface", TValue::From<IInterface*>(nullptr)},
      {"nil pointer", TValue::From<void*>(nullptr)},
      {"empty variant", TValue::FromVariant(Variant())},
  };
  for (const auto& N : Nils) {
    S->SetValue(u"n", N.Value);
    // The two queries differ here: GetValue returns the stored value, which has a type and so
    // isn't empty, while HasValue also asks whether there is something in it.
    EXPECT_FALSE(S->GetValue(u"n").IsEmpty()) << N.Name;
    EXPECT_FALSE(S->HasValue(u"n")) << N.Name;
  }
  S->SetValue(u"n", TValue::From<String>(u"Grüße"));
  EXPECT_TRUE(S->HasValue(u"n"));
  EXPECT_EQ(S->GetValue(u"n").AsString(), u"Grüße");

  // Replacing: an owner-less component goes (LeakSanitizer checks it too),
  // one with an owner and one that frees itself at its last reference stay.
  const int Alive = GProbeComponentsAlive.load();
  S->SetValue(u"c", TValue::From<TObject*>(New<TProbeComponent>(nullptr)));
  S->SetValue(u"c", TValue::From<Integer>(0));
  EXPECT_EQ(GProbeComponentsAlive.load(), Alive);
  TComponent* Owner = New<TComponent>(nullptr);
  TProbeComponent* Owned = New<TProbeComponent>(Owner);
  TProbeComponent* Self = New<TProbeComponent>(nullptr);
  Self->SetAutoDestroy(true);
  // This reference keeps Self alive after the store has let it go; setting it to nil further down
  // is what destroys the object.
  TIntf<IKvComponent> SelfRef(static_cast<IKvComponent*>(Self));
  S->SetValue(u"c", TValue::From<TObject*>(Owned));
  S->SetValue(u"d", TValue::From<TObject*>(Self));
  S->ClearValues();
  // Both Owned and Self are still there: clearing the store must not free a component whose
  // lifetime is managed elsewhere.
  EXPECT_EQ(GProbeComponentsAlive.load(), Alive + 2);
  EXPECT_EQ(Owner->ComponentCount(), 1);
  // Frees Owned together with its owner, which leaves Self as the only extra probe.
  Owner->Free();
  SelfRef = nullptr;
  EXPECT_EQ(GProbeComponentsAlive.load(), Alive);

  // An interface value is counted while stored.
  TCounted* C = New<TCounted>();
  // Hold is the one reference outside the store, so the count is 1 when the store has none and 2
  // while the value is stored.
  TIntf<IInterface> Hold(static_cast<IInterface*>(C));
  EXPECT_EQ(C->RefCount(), 1);
  S->SetValue(u"i", TValue::From<IInterface*>(C));
  EXPECT_EQ(C->RefCount(), 2);
  EXPECT_TRUE(S->HasValue(u"i"));
  S->SetValue(u"i", TValue::From<String>(u"x"));
  EXPECT_EQ(C->RefCount(), 1);
  S->SetValue(u"i", TValue::From<IInterface*>(C));
  S->ClearValues();
  EXPECT_EQ(C->RefCount(), 1);
  EXPECT_FALSE(S->HasValue(u"a"));
}

// The store is passed as a plain pointer. The temporary reference lives until the end of the full
// expression, so it outlasts the call.
TEST_F(AppServerSessions, ValueTableOnTheSession) { ValueTable(Make(u"jdoe").get()); }

TEST_F(AppServerSessions, ValueTableOnThePerUserStore) { ValueTable(Make(u"jdoe")->GetUserValues().get()); }

TEST_F(AppServerSessions, PerUserStoresAreSharedByLogonName) {
  // D shares the logon name of A and B but does not ask for its store until both are closed. C
  // differs in case only, which is enough for a store of its own.
  TIntf<IKvAppServerSession> A = Make(u"jdoe"), B = Make(u"jdoe"), C = Make(u"JDOE"), D = Make(u"jdoe");
  A->GetUserValues()->SetValue(u"k", TValue::From<Integer>(7));
  EXPECT_EQ(B->GetUserValues().get(), A->GetUserValues().get());
  EXPECT_EQ(B->GetUserValues()->GetValue(u"k").AsInteger(), 7);
  EXPECT_NE(C->GetUserValues().get(), A->GetUserValues().get());
  EXPECT_FALSE(C->GetUserValues()->HasValue(u"k"));
  EXPECT_EQ(C->GetUserValues()->GetLogonName(), u"JDOE");
  // The double writes the lock's name, a slash and the time-out. Being first in the list, this
  // entry also shows that nothing took the lock through Lock before the first GetUserValues.
  EXPECT_EQ(Mgr->LockCalls.front(), u"Session.GetUserValues/5000");
  // A closed session's store is not handed on; the store lives while one holds it.
  TIntf<IKvAppServerSessionUserValues> Kept = A->GetUserValues();
  A->Close();
  B->Close();
  // Kept still holds the old store, so the two can't share an address by reuse of memory.
  EXPECT_NE(D->GetUserValues().get(), Kept.get());
  EXPECT_EQ(Kept->GetValue(u"k").AsInteger(), 7);
}

TEST_F(AppServerSessions, TemporarySessionsRefuseUserValuesAndTimeOuts) {
  TIntf<IKvAppServerSession> T = Make(u"jdoe", true);
  try {
    T->GetUserValues();
    ADD_FAILURE();
  } catch (const ENotSupportedException& E) {
    EXPECT_EQ(E.Message(), u"User values are not supported by temporary sessions!");
  }
  // The number of messages so far is the index of the next one, which lets the test check exactly
  // what the refused call logged.
  const size_t Before = Capture.Recorder->Messages().size();
  try {
    T->SetSessionTimeOut(10);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Not supported for Temp Sessions!");
  }
  const std::vector<String> M = Capture.Recorder->Messages();
  ASSERT_GT(M.size(), Before);
  // The call is logged before it is refused, and under the session's hash instead of its id.
  EXPECT_EQ(M[Before], T->Implementor()->SessionHash() + u".SetSessionTimeOut(10)");
  // Timer calls do nothing on them.
  T->ResetSessionTimer();
  T->StopSessionTimer();
  T->StartSessionTimer();
  EXPECT_EQ(Mgr->Scheduler.PendingCount(), 0u);
}

// ---------------------------------------------------------------------------
// Timer on the manual clock

TEST_F(AppServerSessions, TimerRules) {
  SESSIONTIMEOUT = 2;
  TIntf<IKvAppServerSession> S = Make(u"jdoe");
  // A new session gets at least 5 seconds, even with the global value at 2. SetSessionTimeOut has
  // no such minimum, as the 2 set next shows.
  EXPECT_EQ(S->GetSessionTimeOut(), 5);
  S->SetSessionTimeOut(2);
  EXPECT_EQ(S->GetSessionTimeOut(), 2);
  // Resets more often than the time-out.
  for (int i = 0; i < 20; ++i) {
    // Twenty steps of 1.9 seconds make 38 seconds, far over the time-out of 2, but no single gap
    // reaches it.
    Mgr->Scheduler.Advance(1900);
    S->ResetSessionTimer();
  }
  EXPECT_TRUE(S->GetActive());
  // Paused, idle for long.
  S->StopSessionTimer();
  Mgr->Scheduler.Advance(600000);
  S->ResetSessionTimer();  // no effect while paused
  Mgr->Scheduler.Advance(600000);
  EXPECT_TRUE(S->GetActive());
  EXPECT_EQ(Mgr->CloseCount(), 0u);
  // Restarted: the full time-out from now.
  Mgr->Scheduler.Advance(1500);
  S->StartSessionTimer();
  Mgr->Scheduler.Advance(1999);
  EXPECT_TRUE(S->GetActive());
  // A new time-out starts a new wait.
  S->SetSessionTimeOut(10);
  Mgr->Scheduler.Advance(9999);
  EXPECT_TRUE(S->GetActive());
  Mgr->Scheduler.Advance(1);
  EXPECT_FALSE(S->GetActive());
  EXPECT_EQ(Mgr->CloseCalls, std::vector<String>{u"jdoe|" + S->GetSessionId()});
  // Taken from the closed session, which S still holds; log lines name a session by this hash.
  const String H = S->Implementor()->SessionHash();
  EXPECT_TRUE(Logged(u"Session " + H + u" timed out. The session will be closed."));
  EXPECT_TRUE(Logged(u"Sessiontimer for session " + H + u" removed"));
  // The timer is gone: nothing more happens.
  S->ResetSessionTimer();
  Mgr->Scheduler.Advance(60000);
  EXPECT_EQ(Mgr->CloseCount(), 1u);
}

TEST_F(AppServerSessions, LongTimeOutsDoNotOverflow) {
  TIntf<IKvAppServerSession> S = Make(u"jdoe");
  // In milliseconds this is about 2.1 * 10^12 and needs 64 bits. Cut to 32 bits, 2147483647 * 1000
  // would become -1000, and the timer would be due at once.
  S->SetSessionTimeOut(2147483647);
  EXPECT_EQ(S->GetSessionTimeOut(), 2147483647);
  Mgr->Scheduler.Advance(UInt64(3) * 24 * 3600 * 1000);
  EXPECT_TRUE(S->GetActive());
  EXPECT_EQ(Mgr->CloseCount(), 0u);
}

TEST_F(AppServerSessions, SessionReleasedOnTheTimerThreadIsDestroyedThere) {
  SESSIONTIMEOUT = 0;
  String H;
  {
    TIntf<IKvAppServerSession> S = Make<TProbeSession>(u"jdoe");
    // Saved now because the session no longer exists when its log lines are checked.
    H = S->Implementor()->SessionHash();
    KvAppServerClearThreadSession();
  }  // only the manager holds it now
  ASSERT_EQ(GProbeSessionsAlive.load(), 1);
  GProbeDestroyedOn = std::thread::id();
  // The clock is advanced on this thread, but the close must run on the scheduler's. The manager's
  // reference is the last one, so the destructor runs there too.
  Mgr->Scheduler.Advance(5000);
  EXPECT_EQ(GProbeSessionsAlive.load(), 0);
  EXPECT_NE(GProbeDestroyedOn, std::this_thread::get_id());
  // Without this check a destructor that never ran would pass the line above, since the reset id
  // also differs from this thread's.
  EXPECT_NE(GProbeDestroyedOn, std::thread::id());
  EXPECT_TRUE(Logged(u"Session " + H + u" closed."));
}

TEST_F(AppServerSessions, DestroyingASessionCancelsItsTimer) {
  TIntf<IKvAppServerSession> S = Make(u"jdoe");
  EXPECT_EQ(Mgr->Scheduler.PendingCount(), 1u);
  // The manager's reference and the local one both have to go before the destructor can run and
  // remove the pending entry.
  Mgr->Drop();
  S = nullptr;
  EXPECT_EQ(Mgr->Scheduler.PendingCount(), 0u);
  Mgr->Scheduler.Advance(600000);
  EXPECT_EQ(Mgr->CloseCount(), 0u);
}

TEST_F(AppServerSessions, TenThousandSessionsShareOneTimerThread) {
  // Counted after SetUp has made the manager, so the comparison sees only threads that the
  // sessions themselves would add.
  const size_t Before = ThreadCount();
  for (int i = 0; i < 10000; ++i) Make(u"u" + IntToStr(i));
  EXPECT_EQ(ThreadCount(), Before);
  EXPECT_EQ(Mgr->Scheduler.PendingCount(), 10000u);
  // The clock stands still while the sessions are made, so all are due at the same moment and one
  // step closes them all.
  Mgr->Scheduler.Advance(300000);
  EXPECT_EQ(Mgr->CloseCount(), 10000u);
  EXPECT_TRUE(Mgr->Sessions.empty());
}

TEST_F(AppServerSessions, ValuesFromEightThreadsWhileTimersExpire) {
  SESSIONTIMEOUT = 0;  // 5 s
  std::vector<TIntf<IKvAppServerSession>> S;
  for (int i = 0; i < 16; ++i) S.push_back(Make(i % 2 ? u"jdoe" : u"ann"));
  // The first session made became this thread's session; from here on the test reaches sessions
  // only through S.
  KvAppServerClearThreadSession();
  std::atomic<bool> Stop{false};
  std::atomic<int> Busy{0};
  std::vector<std::thread> Th;
  for (int t = 0; t < 8; ++t)
    Th.emplace_back([&, t] {
      for (int n = 0; !Stop.load(); ++n) {
        // Each thread reports once, in its 51st pass, so the clock starts to move only when all
        // eight are really at work.
        if (n == 50) ++Busy;
        // The vector is not changed while the threads run. Since 16 is even, the index has the
        // same parity as t + n, so the reset below always hits even-numbered sessions.
        auto& X = S[size_t((t + n) % 16)];
        X->SetValue(u"v" + IntToStr(n % 4), TValue::From<Integer>(n));
        (void)X->GetValue(u"v1");
        (void)X->HasValue(u"v2");
        // Only the even ones are kept alive; the odd ones expire meanwhile.
        if ((t + n) % 2 == 0) X->ResetSessionTimer();
        if (X->GetActive()) X->GetUserValues()->SetValue(u"u", TValue::From<Integer>(n));
      }
    });
  while (Busy.load() < 8) std::this_thread::yield();
  // Forty steps of 250 ms make 10 seconds, twice the time-out, so the eight odd-numbered sessions
  // must expire.
  for (int i = 0; i < 40; ++i) Mgr->Scheduler.Advance(250);
  const size_t ClosedWhileBusy = Mgr->CloseCount();
  Stop = true;
  for (auto& t : Th) t.join();
  // At least, not exactly, eight: a thread may get too little processor time to reset its
  // even-numbered sessions within 5 seconds of clock time.
  EXPECT_GE(ClosedWhileBusy, 8u);
  Mgr->Scheduler.Advance(600000);
  // Each session is closed exactly once, whether it expired during the work or after it.
  EXPECT_EQ(Mgr->CloseCount(), 16u);
  for (auto& X : S) EXPECT_FALSE(X->GetActive());
}

// ---------------------------------------------------------------------------
// The thread's session

TEST_F(AppServerSessions, NewSessionBecomesTheThreadsSessionWhenItHasNone) {
  EXPECT_EQ(Session(), nullptr);
  TIntf<IKvAppServerSession> A = Make(u"a");
  EXPECT_EQ(Session(), A->Implementor());
  TIntf<IKvAppServerSession> B = Make(u"b");
  EXPECT_EQ(Session(), A->Implementor());
  Mgr->Drop();
  A = nullptr;  // a session that goes leaves no dangling current session
  // The thread's current session is not counted as a reference: with the manager's and the local
  // one gone, the session is destroyed and the thread has none.
  EXPECT_EQ(Session(), nullptr);
}

TEST_F(AppServerSessions, SetSessionTable) {
  std::vector<TKvAppServerSession*> Told;
  OnSetThreadSession = [&](TKvAppServerSession* S) { Told.push_back(S); };
  TKvAppServer* Srv = New<TKvAppServer>(nullptr);
  std::vector<String> Auth;
  Srv->SetOnAuthenticate([&](TKvCustomHTTPServer*, const String& U, bool Ok) {
    Auth.push_back(U + (Ok ? u"|true" : u"|false"));
  });
  // Set before the session is made and the calls below, because sessions reach the server through
  // the manager.
  Mgr->Server = Srv;
  TIntf<IKvAppServerSession> S = Make(u"ACME\\jdoe");
  S->Implementor()->SetRoleName(u"Admin");
  // Making the session already set it as the thread's, so whatever that recorded is dropped before
  // the table starts.
  Told.clear();
  Auth.clear();

  KvAppServerTest::TInProcessRequest Q(HttpVerbGET, "http://localhost/x");
  KvSetThreadRequest(&Q.Req);
  // Nil clears, is told, and touches neither the request nor OnAuthenticate.
  SetSession(nullptr);
  EXPECT_EQ(Session(), nullptr);
  EXPECT_EQ(Told, std::vector<TKvAppServerSession*>{nullptr});
  EXPECT_EQ(Q.Req.AuthenticationType, authNone);
  EXPECT_TRUE(Auth.empty());
  // An unauthenticated request takes the session's names.
  SetSession(S->Implementor());
  EXPECT_EQ(Session(), S->Implementor());
  EXPECT_EQ(Q.Req.AuthenticationType, authOther);
  EXPECT_EQ(Q.Req.LogonName, u"ACME\\jdoe");
  EXPECT_EQ(Q.Req.RoleName, u"Admin");
  EXPECT_EQ(Auth, std::vector<String>{u"ACME\\jdoe|true"});
  EXPECT_EQ(Told.back(), S->Implementor());
  // One authenticated by HTTP keeps its own.
  KvAppServerTest::TInProcessRequest Q2(HttpVerbGET, "http://localhost/x");
  Q2.Req.AuthenticationType = authDigest;
  Q2.Req.LogonName = u"other";
  Q2.Req.RoleName = u"Users";
  KvSetThreadRequest(&Q2.Req);
  SetSession(S->Implementor());
  EXPECT_EQ(Q2.Req.AuthenticationType, authDigest);
  EXPECT_EQ(Q2.Req.LogonName, u"other");
  EXPECT_EQ(Q2.Req.RoleName, u"Users");
  // OnAuthenticate ran a second time, although the request kept its own names.
  EXPECT_EQ(Auth.size(), 2u);
  KvSetThreadRequest(nullptr);
  // The sessions go before the server, which they reach through the manager.
  Mgr->Drop();
  S = nullptr;
  Srv->Free();
}

TEST_F(AppServerSessions, ThePipelinesRefusalWithASessionIsForbidden) {
  TKvAppServer* Srv = New<TKvAppServer>(nullptr);
  TIntf<IKvAppServerSession> S = Make(u"jdoe");
  for (const bool LSession : {false, true}) {
    // Make has already set S as the thread's session, so the case without one must clear it
    // explicitly.
    SetSession(LSession ? S->Implementor() : nullptr);
    KvAppServerTest::TInProcessRequest Q(HttpVerbGET, "http://h/AppServer/html/x.html");
    KvAppServerTest::TResponsePtr R(New<TKvAppServerResponse>(Srv, &Q.Req));
    // The state after the pipeline has refused a request. Although permOK is passed in, the 401
    // must still lead to an exception, and the session decides which one.
    R->StatusCode = 401;
    if (LSession)
      EXPECT_THROW(Srv->DoCheckPermission(reqHTML, permOK, &Q.Req, R.get()), EKvHTTPForbidden);
    else
      EXPECT_THROW(Srv->DoCheckPermission(reqHTML, permOK, &Q.Req, R.get()), EKvHTTPAuthenticationFailure);
  }
  KvAppServerClearThreadSession();
  Srv->Free();
}

TEST_F(AppServerSessions, AddOnSessionCreatedCallsInOrder) {
  // Static because the handlers capture nothing and are not removed at the end of the test; a
  // local vector would be gone if they were called later.
  static std::vector<int> Calls;
  Calls.clear();
  AddOnSessionCreated([](const TIntf<IKvAppServerSession>&) { Calls.push_back(1); });
  AddOnSessionCreated([](const TIntf<IKvAppServerSession>& S) { Calls.push_back(S->GetActive() ? 2 : -2); });
  KvAppServerNotifySessionCreated(Make(u"jdoe"));
  // Two calls only: making the session does not notify by itself, or the list would be 1, 2, 1, 2.
  EXPECT_EQ(Calls, (std::vector<int>{1, 2}));
}

class TProbeThread : public TKvSessionThread {
 public:
  KV_CLASS(TProbeThread, TKvSessionThread, u"AppServerSessionTest")
  std::atomic<TKvAppServerSession*> SeenSession{reinterpret_cast<TKvAppServerSession*>(1)};

 protected:
  void Execute() override {
    // The base class runs first, since it is what gives this thread its session. The name below is
    // qualified because the class has a Session method of its own, which would hide the global
    // function.
    TKvSessionThread::Execute();
    SeenSession = Korvane::Session();
  }
};

TEST_F(AppServerSessions, SessionThreadCarriesTheCreatorsSession) {
  TIntf<IKvAppServerSession> S = Make<TProbeSession>(u"jdoe");
  // This thread gives up its session, so the one seen by the new thread can only come from the
  // worker that creates it.
  KvAppServerClearThreadSession();
  TKvAppServerSession* Impl = S->Implementor();
  TProbeThread* T = nullptr;
  std::thread Worker([&] {
    KvAppServerTest::TInProcessRequest Q(HttpVerbGET, "http://localhost:8080/app/x?q=1");
    static const char16_t Url[] = u"http://localhost:8080/app/x?q=1";
    Q.Raw.CookedUrl.pFullUrl = Url;
    // The length is in bytes and leaves out the terminator: 31 characters make 62.
    Q.Raw.CookedUrl.FullUrlLength = HTTP_USHORT((sizeof Url / sizeof Url[0] - 1) * 2);
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::5", &A.sin6_addr);
    Q.Raw.Address.pRemoteAddress = &A;
    KvSetThreadRequest(&Q.Req);
    SetSession(Impl);
    T = New<TProbeThread>();
    // The request lives only inside this lambda. The address and URL checked further down must
    // therefore have been stored in the session by the time the worker ends.
    KvSetThreadRequest(nullptr);
    KvAppServerClearThreadSession();
  });
  Worker.join();
  // SeenSession is written at the end of Execute, so it is read only after the thread has
  // finished.
  T->WaitFor();
  EXPECT_EQ(T->SeenSession.load(), Impl);
  EXPECT_EQ(S->GetValue(u"HTTP_REQUEST.Address.RemoteAddress").AsString(), u"2001:db8::5");
  EXPECT_EQ(S->GetValue(u"HTTP_REQUEST.FullURL").AsString(), u"http://localhost:8080/app/x?q=1");
  // The thread keeps the session alive until it goes.
  Mgr->Drop();
  S = nullptr;
  // The manager and the test have let go, so the one remaining reference is the thread object's,
  // even though it has finished running.
  EXPECT_EQ(GProbeSessionsAlive.load(), 1);
  T->Free();
  EXPECT_EQ(GProbeSessionsAlive.load(), 0);

  // Without a session the thread runs with none.
  TProbeThread* None = New<TProbeThread>();
  None->WaitFor();
  // Nil here was really read by the thread: SeenSession starts as the address 1, which is neither
  // nil nor a session.
  EXPECT_EQ(None->SeenSession.load(), nullptr);
  EXPECT_FALSE(None->Session());
  None->Free();
}

}  // namespace
