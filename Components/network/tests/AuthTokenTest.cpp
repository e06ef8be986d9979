// Logon tokens, their manager and the failed-logon monitor on a test clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "KvLogTestTools.h"
#include "uKvHTTPServer.h"

using namespace Korvane;

namespace {

constexpr UInt64 Start = 5000000;

struct TTokenFixture : ::testing::Test {
  TKvHTTPServerAuthScheduler Clock;
  std::unique_ptr<TKvHTTPServerAuthTokenManager> Manager;
  void SetUp() override {
    Clock.UseManualClock(Start);
    Manager = std::make_unique<TKvHTTPServerAuthTokenManager>(nullptr, &Clock);
  }
  void TearDown() override { Manager.reset(); }
  bool Listed(const String& AId) {
    TKvHTTPServerAuthTokenRef T;
    return Manager->Tokens()->TryGetValue(AId, T);
  }
};

}  // namespace

TEST(RandomTokenStringTest, DrawsAllSixtyThreeCharactersAndNoOthers) {
  const std::u16string Alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234_6789+";
  std::set<char16_t> Seen;
  std::set<String> Ids;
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
  Clock.Advance(299999);
  EXPECT_TRUE(Listed(Id));
  Clock.Advance(1);
  EXPECT_FALSE(Listed(Id));
  EXPECT_FALSE(Listed(Other));
  EXPECT_EQ(Manager->FindToken(Id), nullptr);
  bool Warned = false;
  for (auto& E : Capture.Recorder->Events)
    if (E.Message == u"AuthToken not found") {
      Warned = true;
      EXPECT_EQ(E.Level, llWarn);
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
  EXPECT_EQ(Manager->FindToken(Used)->TimeOut(), 3600000u);
  for (int Minute = 0; Minute < 3 * 60; ++Minute) {
    if (auto T = Manager->FindToken(Used)) {
      T->Touch();
    }
    Clock.Advance(60000);
    ASSERT_TRUE(Listed(Used)) << Minute;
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
  EXPECT_EQ(T->TimeOut(), 4294966296u);
  EXPECT_NEAR(double(T->ExpiresOn()) - Before, 24855.13, 0.01);
  // The unvalidated five minutes no longer apply.
  Clock.Advance(600000);
  EXPECT_TRUE(Listed(Id));
}

TEST_F(TTokenFixture, TheLogonUrlIsTrimmedAndASlashAloneIsNotConfigured) {
  const struct {
    const char16_t* Url;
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
  auto Uri = [&](const String& U) { return Manager->FindToken(Manager->GenerateTokenRequest(U))->RedirectUri(); };
  EXPECT_EQ(Uri(u"http://host.example:8080/app/p.htm?a=1&b=%C3%A9#frag"), u"https://host.example/app/p.htm?a=1&b=%C3%A9#frag");
  EXPECT_EQ(Uri(u"about:blank"), u"about:blank");
  EXPECT_EQ(Uri(u""), u"");
  Manager->DefaultSSL = false;
  EXPECT_EQ(Uri(u"http://host.example:8080/x"), u"http://host.example:8080/x");
}

TEST_F(TTokenFixture, RemoveTokenEndsItAndAnUnknownIdIsNoError) {
  const String Id = Manager->GenerateTokenRequest(u"/");
  auto Held = Manager->FindToken(Id);  // a worker still holding it
  Manager->RemoveToken(Id);
  EXPECT_FALSE(Listed(Id));
  EXPECT_TRUE(Held->Terminated());
  Manager->RemoveToken(Id);
  Manager->RemoveToken(u"nope");
  Held->Touch();
  Clock.Advance(400000);
  EXPECT_EQ(Manager->Tokens()->Count(), 0);
}

TEST_F(TTokenFixture, OneAddressKeepsAtMostAHundredUnvalidatedTokens) {
  const String First = Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  Clock.Advance(1);
  const String Second = Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  Clock.Advance(1);
  const String Kept = Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  Manager->FindToken(Kept)->Validate(u"u", u"r", TDateTime(0.0), 3600);
  for (int I = 0; I < 98; ++I) Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  const String Elsewhere = Manager->GenerateTokenRequest(u"/", u"10.0.0.2");
  EXPECT_TRUE(Listed(First));
  Manager->GenerateTokenRequest(u"/", u"10.0.0.1");  // the 101st unvalidated
  EXPECT_FALSE(Listed(First));
  EXPECT_TRUE(Listed(Second));
  Manager->GenerateTokenRequest(u"/", u"10.0.0.1");
  EXPECT_FALSE(Listed(Second));
  EXPECT_TRUE(Listed(Kept));
  EXPECT_TRUE(Listed(Elsewhere));
  EXPECT_EQ(Manager->Tokens()->Count(), 102);
}

TEST_F(TTokenFixture, ManyThreadsIssueFindAndEndTokens) {
  std::vector<std::thread> Threads;
  std::atomic<int> Found{0};
  for (int T = 0; T < 8; ++T)
    Threads.emplace_back([&] {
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
  for (int I = 1; I <= 7; ++I) EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", false), I);
  EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"other", false), 1);
  EXPECT_EQ(M.ProcessAuthAttempt(u"::1", u"j\u00f6rg\U0001F600", false), 1);
  Integer Cnt = -1;
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", Cnt), Cardinal(Start));
  EXPECT_EQ(Cnt, 7);
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.2", u"x", Cnt), 0u);
  EXPECT_EQ(Cnt, 0);
  EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"other", true), 0);
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.1", u"other", Cnt), 0u);
  // The first sweep (300000 ms) finds them exactly 300000 ms old: kept.
  Clock.Advance(300000);
  EXPECT_EQ(M.Count(), 2u);
  Clock.Advance(1);
  M.ProcessAuthAttempt(u"::1", u"j\u00f6rg\U0001F600", false);  // fresh again
  Clock.Advance(300000);
  EXPECT_EQ(M.GetLastAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", Cnt), 0u);
  EXPECT_EQ(M.ProcessAuthAttempt(u"127.0.0.1", u"j\u00f6rg\U0001F600", false), 1);
  EXPECT_EQ(M.GetLastAuthAttempt(u"::1", u"j\u00f6rg\U0001F600", Cnt), Cardinal(Start + 300001));
  EXPECT_EQ(Cnt, 2);
}

TEST(AuthMonitorTest, RealClockSchedulerRunsJobsAndStopsWithPendingOnes) {
  TKvHTTPServerAuthScheduler S;
  std::atomic<int> Ran{0};
  S.Schedule(S.Now() + 20, [&] { ++Ran; });
  S.Schedule(S.Now() + 3600000, [&] { ++Ran; });
  for (int I = 0; I < 200 && Ran == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Ran, 1);
  EXPECT_EQ(S.PendingCount(), 1u);
}

TEST(AuthServerTest, AServerOwnsItsTokensAndFreesThemWithIt) {
  auto* Server = New<TKvHTTPServer>(nullptr);
  Server->AuthScheduler()->UseManualClock(Start);
  const String Id = Server->AuthTokenManager()->GenerateTokenRequest(u"/");
  auto Held = Server->AuthTokenManager()->FindToken(Id);
  ASSERT_NE(Held, nullptr);
  EXPECT_EQ(Server->AuthMonitor()->ProcessAuthAttempt(u"127.0.0.1", u"u", false), 1);
  Server->Free();
  EXPECT_TRUE(Held->Terminated());
}

namespace {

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
  EXPECT_EQ(Manager->Tokens()->Count(), 50 * 100);
  Clock.Advance(300000);
  EXPECT_EQ(Manager->Tokens()->Count(), 0);
  EXPECT_EQ(ThreadCount(), Before);
}
