// Logon tokens, their manager and the failed-logon monitor on a test clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "KvLogTestTools.h"
#include "uKvHTTPServer.h"

using namespace Korvane;

namespace {

// Nonzero on purpose: GetLastAuthAttempt answers 0 for a key it does not know, so a recorded time
// has to differ from 0. It also fits a Cardinal, to which the monitor tests cast it.
constexpr UInt64 Start = 5000000;

// The manager works with a pointer to Clock, so Clock must outlive it. TearDown drops the manager
// first, and the member order gives the same sequence on destruction.
struct TTokenFixture : ::testing::Test {
  TKvHTTPServerAuthScheduler Clock;
  std::unique_ptr<TKvHTTPServerAuthTokenManager> Manager;
  void SetUp() override {
    // From here on time moves through Advance alone, so a token's end can be pinned to the
    // millisecond.
    Clock.UseManualClock(Start);
    Manager = std::make_unique<TKvHTTPServerAuthTokenManager>(nullptr, &Clock);
  }
  void TearDown() override { Manager.reset(); }
  // Looks in the token list directly. FindToken would log a warning for an id that is gone, and
  // these checks should not add to the log.
  bool Listed(const String& AId) {
    TKvHTTPServerAuthTokenRef T;
    return Manager->Tokens()->TryGetValue(AId, T);
  }
};

}  // namespace

// 26 capitals, 26 small letters and the eleven characters "01234_6789+" make 63. An underscore
// stands where 5 would be, and there is no slash.
TEST(RandomTokenStringTest, DrawsAllSixtyThreeCharactersAndNoOthers) {
  const std::u16string Alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234_6789+";
  std::set<char16_t> Seen;
  std::set<String> Ids;
  // 10000 strings of 50 give 500000 draws, close to 7900 per character if they are drawn evenly,
  // so a missing character means it cannot be drawn.
  for (int I = 0; I < 10000; ++I) {
    const String S = RandomTokenString(50);
    ASSERT_EQ(S.size(), 50u);
    for (char16_t C : S) {
      ASSERT_NE(Alphabet.find(C), std::u16string::npos) << char(C);
      Seen.insert(C);
    }
    Ids.insert(S);
  }
  EXPECT_EQ(Seen.size(), 63u);
  EXPECT_EQ(Seen.count(u'5'), 0u);
  EXPECT_EQ(Seen.count(u'/'), 0u);
  EXPECT_EQ(Ids.size(), 10000u);
  EXPECT_EQ(RandomTokenString(0), String());
  EXPECT_EQ(RandomTokenString(1).size(), 1u);
}

TEST_F(TTokenFixture, AnUnvalidatedTokenEndsAfterFiveMinutesAndIsThenNotFound) {
  KvLogTest::TLogCapture Capture;
  Manager->SetLogger(TIntf<IKvLogger>(Logger()->GetLogger(u"AuthManager")));
  const String Id = Manager->GenerateTokenRequest(u"/app/page.htm");
  const String Other = Manager->GenerateTokenRequest(u"/app/page.htm");
  EXPECT_NE(Id, Other);
  // One millisecond short of 300000. The next Advance lands exactly on the limit, which already
  // counts as ended.
  Clock.Advance(299999);
  EXPECT_TRUE(Listed(Id));
  Clock.Advance(1);
  EXPECT_FALSE(Listed(Id));
  EXPECT_FALSE(Listed(Other));
  EXPECT_EQ(Manager->FindToken(Id), nullptr);
  // Without this flag the loop below would pass just as well if no warning had been logged at all.
  bool Warned = false;
  for (auto& E : Capture.Recorder->Events)
    if (E.Message == u"AuthToken not found") {
      Warned = true;
      EXPECT_EQ(E.Level, llWarn);
      // The id is logged as its first eight characters and an ellipsis, enough to tell tokens
      // apart.
      EXPECT_EQ(E.Value, Id.substr(0, 8) + u"\u2026");
    }
  EXPECT_TRUE(Warned);
  // A bearer secret never reaches the log whole.
  Capture.ExpectNone({StringToUtf8(Id), StringToUtf8(Other)});
}

TEST_F(TTokenFixture, AValidatedTokenLivesWhileUsedAndEndsAtThePeriodAfterDisuse) {
  const String Used = Manager->GenerateTokenRequest(u"/");
  const String Idle = Manager->GenerateTokenRequest(u"/");
  Clock.Advance(299000);  // validated just before the unvalidated life ends
  Manager->FindToken(Used)->Validate(u"jane", u"Users", TDateTime(0.0), 3600);
  Manager->FindToken(Idle)->Validate(u"joe", u"Users", TDateTime(0.0), 3600);
  // The lifetime is given in seconds and kept in milliseconds: 3600 becomes 3600000.
  EXPECT_EQ(Manager->FindToken(Used)->TimeOut(), 3600000u);
  // Three hours in steps of a minute, three times the period, so the token can survive only if
  // Touch starts the period again.
  for (int Minute = 0; Minute < 3 * 60; ++Minute) {
    if (auto T = Manager->FindToken(Used)) {
      T->Touch();
    }
    Clock.Advance(60000);
    // The assertion ends the test when the token is gone, so the last line does not use an empty
    // reference.
    ASSERT_TRUE(Listed(Used)) << Minute;
    // After step Minute, (Minute + 1) * 60000 ms have passed since validation. Step 58 gives
    // 3540000, still inside the hour; step 59 gives 3600000, the idle token's end.
    if (Minute < 59) {
      ASSERT_TRUE(Listed(Idle)) << Minute;
    }
  }
  EXPECT_FALSE(Listed(Idle));
  EXPECT_EQ(Manager->FindToken(Used)->UserName(), u"jane");
}

TEST_F(TTokenFixture, AnIdleTokenEndsExactlyAtItsPeriodsEnd) {
  const String Id = Manager->GenerateTokenRequest(u"/");
  Manager->FindToken(Id)->Validate(u"u", u"r", TDateTime(0.0), 3600);
  // Validated at the moment of issue, so the period runs from Start: alive at 3599999 ms, gone at
  // 3600000.
  Clock.Advance(3600000 - 1);
  EXPECT_TRUE(Listed(Id));
  Clock.Advance(1);
  EXPECT_FALSE(Listed(Id));
}

TEST_F(TTokenFixture, TheLongestLifetimeWrapsTheWaitAsThe32BitProduct) {
  const String Id = Manager->GenerateTokenRequest(u"/");
  auto T = Manager->FindToken(Id);
  const double Before = double(Now());
  T->Validate(u"u", u"r", TDateTime(0.0), 2147483647);
  EXPECT_TRUE(T->Validated());
  // 2147483647 * 1000 is 500 * 2^32 - 1000, so the low 32 bits are 4294966296, a wait of about
  // 49.7 days.
  EXPECT_EQ(T->TimeOut(), 4294966296u);
  // The expiry date does not wrap: 2147483647 s / 86400 is about 24855.13 days. It is counted from
  // the wall clock, not from the manual one, hence the tolerance.
  EXPECT_NEAR(double(T->ExpiresOn()) - Before, 24855.13, 0.01);
  // The unvalidated five minutes no longer apply.
  Clock.Advance(600000);
  // 600000 ms is twice the unvalidated life, so the token would be gone if validation had left the
  // first time-out in place.
  EXPECT_TRUE(Listed(Id));
}

TEST_F(TTokenFixture, TheLogonUrlIsTrimmedAndASlashAloneIsNotConfigured) {
  const struct {
    const char16_t* Url;
    // The test for a lone slash comes after trimming, so " / " counts as not configured. Any other
    // text that is not blank will do, even one without a leading slash such as " x ".
    bool Configured;
  } Cases[] = {{u"", false}, {u" / ", false}, {u"/", false}, {u"   ", false}, {u"/logon.htm", true}, {u" x ", true}};
  for (auto& C : Cases) {
    Manager->SetLogonUrl(C.Url);
    EXPECT_EQ(Manager->Configured(), C.Configured) << StringToUtf8(C.Url);
  }
  Manager->SetLogonUrl(u" /logon.htm ");
  EXPECT_EQ(Manager->LogonUrl(), u"/logon.htm");
}

TEST_F(TTokenFixture, UnderTheDefaultSSLModeRedirectsBecomeHttpsWithoutPort) {
  Manager->DefaultSSL = true;
  // Issues a token and reads its address back under one setting of DefaultSSL, so the checks hold
  // whether the address is rewritten at issue or on reading.
  auto Uri = [&](const String& U) { return Manager->FindToken(Manager->GenerateTokenRequest(U))->RedirectUri(); };
  // Scheme and port change; path, query with its escapes, and fragment come back untouched.
  EXPECT_EQ(Uri(u"http://host.example:8080/app/p.htm?a=1&b=%C3%A9#frag"), u"https://host.example/app/p.htm?a=1&b=%C3%A9#frag");
  // Text that is not an http address passes through as it is, and so does an empty one.
  EXPECT_EQ(Uri(u"about:blank"), u"about:blank");
  EXPECT_EQ(Uri(u""), u"");
  Manager->DefaultSSL = false;
  EXPECT_EQ(Uri(u"http://host.example:8080/x"), u"http://host.example:8080/x");
}

TEST_F(TTokenFixture, RemoveTokenEndsItAndAnUnknownIdIsNoError) {
  const String Id = Manager->GenerateTokenRequest(u"/");
  // The reference keeps the object alive after the manager has dropped it, and Terminated is how
  // its holder learns of the end.
  auto Held = Manager->FindToken(Id);  // a worker still holding it
  Manager->RemoveToken(Id);
  EXPECT_FALSE(Listed(Id));
  EXPECT_TRUE(Held->Terminated());
  Manager->RemoveToken(Id);
  Manager->RemoveToken(u"nope");
  // A late Touch on an ended token must not bring it back into the list. The advance of 400000 ms
  // then passes the time at which its first time-out would have been due.
  Held->Touch();
  Clock.Advance(400000);
  EXPECT_EQ(Manager->Tokens()->Count(), 0);
}

TEST_F(TTokenFixture, OneAddressKeepsAtMostAHundredUnvalidatedTokens) {
  const String First = Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  // The steps of 1 ms give the tokens different ages, so it is certain which is the oldest.
  Clock.Advance(1);
  const String Second = Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  Clock.Advance(1);
  const String Kept = Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  // Validation takes this token out of the address's count, and eviction no longer reaches it.
  Manager->FindToken(Kept)->Validate(u"u", u"r", TDateTime(0.0), 3600);
  // First, Second and these 98 make exactly 100 unvalidated tokens, so nothing has been evicted
  // yet.
  for (int I = 0; I < 98; ++I) Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  const String Elsewhere = Manager->GenerateTokenRequest(u"/", u"10.0.0.2");
  EXPECT_TRUE(Listed(First));
  Manager->GenerateTokenRequest(u"/", u"10.0.0.1");  // the 101st unvalidated
  EXPECT_FALSE(Listed(First));
  EXPECT_TRUE(Listed(Second));
  // Each request beyond the limit costs one token, the oldest: First went before, now Second.
  Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  EXPECT_FALSE(Listed(Second));
  EXPECT_TRUE(Listed(Kept));
  EXPECT_TRUE(Listed(Elsewhere));
  // 100 unvalidated from the first address, the validated one, and the one from the other address.
  EXPECT_EQ(Manager->Tokens()->Count(), 102);
}

TEST_F(TTokenFixture, ManyThreadsIssueFindAndEndTokens) {
  std::vector<std::thread> Threads;
  std::atomic<int> Found{0};
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&] {
      // 8 threads with 200 rounds each give the 1600 finds expected below. Odd rounds remove their
      // token; even ones leave it to its time-out of 60 s.
      for (int I = 0; I < 200; ++I) {
        const String Id = Manager->GenerateTokenRequest(u"/");
        if (auto Tok = Manager->FindToken(Id)) {
          Tok->Validate(u"u", u"r", TDateTime(0.0), 60);
          Tok->Touch();
          ++Found;
        }
        if (I % 2) Manager->RemoveToken(Id);
      }
    });
  // The clock runs on while the threads work, past the validated tokens'
  // minute but short of an unvalidated token's five: a thread that waits
  // between issuing and finding its token must still find it.
  for (int I = 0; I < 50; ++I) Clock.Advance(5000);
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Found, 1600);
  Clock.Advance(3600000);
  EXPECT_EQ(Manager->Tokens()->Count(), 0);
}

TEST(AuthMonitorTest, CountsFailuresPerAddressAndUserAndTheSweepForgetsThem) {
  TKvHTTPServerAuthScheduler Clock;
  Clock.UseManualClock(Start);
  TKvAuthMonitor M(&Clock);
  // The result is the running number of failures for this pair of address and user. The name has
  // characters outside ASCII, the last one a surrogate pair in UTF-16.
  for (int I = 1; I <= 7; ++I) EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", false), I);
  EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"other", false), 1);
  EXPECT_EQ(M.ProcessAuthAttempt(u"::1", u"j\u00f6rg\U0001F600", false), 1);
  // Starts at a value no count can have, so the checks show that the call has written it.
  Integer Cnt = -1;
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", Cnt), Cardinal(Start));
  EXPECT_EQ(Cnt, 7);
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.2", u"x", Cnt), 0u);
  EXPECT_EQ(Cnt, 0);
  // A success answers 0 and forgets the pair, so the query after it finds neither time nor count.
  EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"other", true), 0);
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.1", u"other", Cnt), 0u);
  // The first sweep (300000 ms) finds them exactly 300000 ms old: kept.
  Clock.Advance(300000);
  // The two left are the same user name from two addresses. An entry must be older than 300000 ms
  // to be swept, not just as old.
  EXPECT_EQ(M.Count(), 2u);
  Clock.Advance(1);
  M.ProcessAuthAttempt(u"::1", u"j\u00f6rg\U0001F600", false);  // fresh again
  Clock.Advance(300000);
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", Cnt), 0u);
  EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", false), 1);
  EXPECT_EQ(M.GetLastAuthAttempt(u"::1", u"j\u00f6rg\U0001F600", Cnt), Cardinal(Start + 300001));
  EXPECT_EQ(Cnt, 2);
}

TEST(AuthMonitorTest, TheCountersHaveABoundAndTheKeyFailedLongestAgoGoesFirst) {
  TKvHTTPServerAuthScheduler Clock;
  Clock.UseManualClock(Start);
  TKvAuthMonitor M(&Clock);
  const size_t Max = TKvAuthMonitor::MaxEntries;
  // The clock stands still while the table fills, so the order of eviction must come from the
  // order of the failures, not from their times.
  for (size_t I = 0; I < Max; ++I) M.ProcessAuthAttempt(u"10.0.0.1", u"user" + IntToStr(Integer(I)), false);
  EXPECT_EQ(M.ProcessAuthAttempt(u"10.0.0.1", u"user0", false), 2);  // failed again: now the newest
  // Ten new keys push out ten old ones. As user0 has moved to the end, these are user1 to user10,
  // and user11 becomes the oldest left.
  for (size_t I = Max; I < Max + 10; ++I) M.ProcessAuthAttempt(u"10.0.0.1", u"user" + IntToStr(Integer(I)), false);
  EXPECT_EQ(M.Count(), Max);
  Integer Cnt = -1;
  M.GetLastAuthAttempt(u"10.0.0.1", u"user0", Cnt);
  EXPECT_EQ(Cnt, 2);
  for (const char16_t* Gone : {u"user1", u"user10"}) {
    M.GetLastAuthAttempt(u"10.0.0.1", Gone, Cnt);
    EXPECT_EQ(Cnt, 0) << StringToUtf8(Gone);
  }
  M.GetLastAuthAttempt(u"10.0.0.1", u"user11", Cnt);
  EXPECT_EQ(Cnt, 1);
  // A success and the sweep keep the order right.
  M.ProcessAuthAttempt(u"10.0.0.1", u"user0", true);
  // All entries date from Start. A sweep at 300000 ms would keep them as just old enough, so the
  // clock has to pass the one after it too.
  Clock.Advance(600001);
  EXPECT_EQ(M.Count(), 0u);
  EXPECT_EQ(M.ProcessAuthAttempt(u"10.0.0.1", u"user0", false), 1);
}

TEST(AuthMonitorTest, RealClockSchedulerRunsJobsAndStopsWithPendingOnes) {
  TKvHTTPServerAuthScheduler S;
  std::atomic<int> Ran{0};
  S.Schedule(S.Now() + 20, [&] { ++Ran; });
  S.Schedule(S.Now() + 3600000, [&] { ++Ran; });
  // Waits up to two seconds for a job due in 20 ms, so a slow machine does not fail the test.
  for (int I = 0; I < 200 && Ran == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Ran, 1);
  EXPECT_EQ(S.PendingCount(), 1u);
  // A cancelled job never runs and lets go of what it holds.
  auto Held = std::make_shared<int>(1);
  const UInt64 Id = S.Schedule(S.Now() + 20, [&Ran, Held] { ++Ran; });
  S.Cancel(Id);
  // Cancelling an id a second time has no effect.
  S.Cancel(Id);
  // The lambda held a copy of the pointer. A count of 1 shows that the scheduler destroyed the job
  // on Cancel and did not keep it until its due time.
  EXPECT_EQ(Held.use_count(), 1);
  EXPECT_EQ(S.PendingCount(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(Ran, 1);
}

TEST(AuthServerTest, AServerOwnsItsTokensAndFreesThemWithIt) {
  auto* Server = New<TKvHTTPServer>(nullptr);
  // With time standing still the token cannot expire, so its end below can come only from freeing
  // the server.
  Server->AuthScheduler()->UseManualClock(Start);
  const String Id = Server->AuthTokenManager()->GenerateTokenRequest(u"/");
  auto Held = Server->AuthTokenManager()->FindToken(Id);
  ASSERT_NE(Held, nullptr);
  EXPECT_EQ(Server->AuthMonitor()->ProcessAuthAttempt(u"127.0.0.1", u"u", false), 1);
  Server->Free();
  EXPECT_TRUE(Held->Terminated());
}

namespace {

// Linux lists one directory per thread of the process under /proc/self/task.
size_t ThreadCount() {
  size_t N = 0;
  for (auto& E : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)E;
    ++N;
  }
  return N;
}

}  // namespace

TEST_F(TTokenFixture, AHundredThousandTokensAddNoThread) {
  const size_t Before = ThreadCount();
  for (int I = 0; I < 100000; ++I) Manager->GenerateTokenRequest(u"/p.htm", u"10.0.0." + IntToStr(I % 50));
  EXPECT_EQ(ThreadCount(), Before);
  // 100000 requests over 50 addresses are 2000 each, of which the limit leaves 100.
  EXPECT_EQ(Manager->Tokens()->Count(), 50 * 100);
  // The evicted tokens' time-outs went with them.
  EXPECT_EQ(Clock.PendingCount(), 50u * 100);
  EXPECT_EQ(Manager->UnvalidatedCount(), 50u * 100);
  Clock.Advance(300000);
  EXPECT_EQ(Manager->Tokens()->Count(), 0);
  EXPECT_EQ(Clock.PendingCount(), 0u);
  // An address's own counter goes with its last token, so the table of addresses does not grow
  // with past callers.
  EXPECT_EQ(Manager->UnvalidatedAddressCount(), 0u);
  EXPECT_EQ(ThreadCount(), Before);
}

// However a token ends, its time-out job and its memory go at once; the
// unvalidated tokens of all addresses together have a bound.
TEST_F(TTokenFixture, AnEndedTokenLetsGoAtOnceAndUnvalidatedOnesAreBounded) {
  const struct {
    const char* How;
    std::function<void(TKvHTTPServerAuthTokenManager&, const String&)> End;
  } Cases[] = {
      {"removed", [](TKvHTTPServerAuthTokenManager& M, const String& Id) { M.RemoveToken(Id); }},
      {"validated, then logged off",
       [](TKvHTTPServerAuthTokenManager& M, const String& Id) {
         auto T = M.FindToken(Id);
         T->Validate(u"u", u"r", TDateTime(0.0), 3600);
         // Called on the token itself, not through the manager, and it must still leave the
         // manager's list.
         T->Terminate();
       }},
      {"evicted",
       [](TKvHTTPServerAuthTokenManager& M, const String&) {
         // As many requests as the limit allows, on top of the first token, are one too many, so
         // the first is evicted.
         for (size_t I = 0; I < TKvHTTPServerAuthTokenManager::MaxUnvalidatedPerAddress; ++I)
           M.GenerateTokenRequest(u"/", u"10.1.1.1");
       }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.How);
    // The new manager is built before the old one is destroyed, and both use the same clock. The
    // counts below match only if the old one took its jobs with it.
    Manager = std::make_unique<TKvHTTPServerAuthTokenManager>(nullptr, &Clock);
    const String Id = Manager->GenerateTokenRequest(u"/", u"10.1.1.1");
    // A weak reference does not keep the token alive, so it shows whether anything else still
    // does.
    std::weak_ptr<TKvHTTPServerAuthToken> Weak = Manager->FindToken(Id);
    const size_t Jobs = Clock.PendingCount();
    C.End(*Manager, Id);
    EXPECT_TRUE(Weak.expired());
    EXPECT_FALSE(Listed(Id));
    // Compared with the list's size and not with 0, since the evicting case leaves its newer
    // tokens behind.
    EXPECT_EQ(Clock.PendingCount(), size_t(Manager->Tokens()->Count())) << Jobs;
    EXPECT_EQ(Manager->UnvalidatedCount(), size_t(Manager->Tokens()->Count()));
  }
  // A validated token is no longer counted among the unvalidated.
  Manager = std::make_unique<TKvHTTPServerAuthTokenManager>(nullptr, &Clock);
  Manager->FindToken(Manager->GenerateTokenRequest(u"/", u"10.1.1.1"))->Validate(u"u", u"r", TDateTime(0.0), 60);
  EXPECT_EQ(Manager->UnvalidatedCount(), 0u);
  EXPECT_EQ(Manager->UnvalidatedAddressCount(), 0u);
  // Each from an address of its own: the bound of all holds, the oldest go.
  const size_t Max = TKvHTTPServerAuthTokenManager::MaxUnvalidated;
  std::vector<String> Ids;
  for (size_t I = 0; I < Max + 50; ++I)
    Ids.push_back(Manager->GenerateTokenRequest(u"/", u"fd00::" + IntToHex(Integer(I), 4)));
  EXPECT_EQ(size_t(Manager->Tokens()->Count()), Max + 1);  // and the validated one
  EXPECT_EQ(Manager->UnvalidatedCount(), Max);
  EXPECT_EQ(Manager->UnvalidatedAddressCount(), Max);
  EXPECT_EQ(Clock.PendingCount(), Max + 1);
  // Max + 50 tokens push out the first 50, with indexes 0 to 49; index 50 is the oldest left.
  EXPECT_FALSE(Listed(Ids[49]));
  EXPECT_TRUE(Listed(Ids[50]));
}
