// OAuth 2.0 settings and the token's expiry on the millisecond tick counter.
#include <gtest/gtest.h>

#include <time.h>

#include "KvNetTestTools.h"
#include "uKvHTTPClient_OAuth.h"

using namespace Korvane;

namespace {

// A clock the test moves by hand.
class TestClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source refers to this fixture, so TearDown has to take it out again before the fixture
    // is destroyed. Tests that read the real clock depend on that too.
    KvSetTickCountSource([this] { return Tick; });
  }
  void TearDown() override { KvSetTickCountSource(nullptr); }
  Cardinal Tick = 0;
};

}  // namespace

TEST_F(TestClock, TokenExpiresAfterItsLifetime) {
  Tick = 5000;
  TKvOAuthAccessToken t = TKvOAuthAccessToken::Create(u"tok", 3600);
  EXPECT_EQ(t.FExpiresOn, 5000u + 3600000u);
  EXPECT_FALSE(t.GetExpired());
  Tick += 3600000;  // one hour later: the tick equals the expiry, no margin
  // A token expires only when the tick is greater than FExpiresOn: at 3605000 it is still good, at
  // 3605001 it is not.
  EXPECT_FALSE(t.GetExpired());
  Tick += 1;
  EXPECT_TRUE(t.GetExpired());
  // An empty token counts as expired whatever its lifetime, which is how a client without a token
  // comes to request one.
  EXPECT_TRUE(TKvOAuthAccessToken::Create(u"", 3600).GetExpired());
  EXPECT_TRUE(TKvOAuthAccessToken().GetExpired());
}

// The expiry tick is taken modulo 2^32: a lifetime that spans the wrap of
// the counter makes the token expire at once (one extra token request).
TEST_F(TestClock, ExpiryAcrossTheWrapAsComputed) {
  Tick = 0xFFFFFFFFu - 1000;
  TKvOAuthAccessToken t = TKvOAuthAccessToken::Create(u"tok", 3600);
  // The start tick is 2^32 - 1001, so adding 3600000 wraps round to 3598999. The current tick is
  // far above that, hence the expiry at once.
  EXPECT_EQ(t.FExpiresOn, 3600000u - 1001u);
  EXPECT_TRUE(t.GetExpired());
  Tick = 5;  // after the wrap, within the hour
  EXPECT_FALSE(t.GetExpired());
  // This is 3599000, one tick past the expiry.
  Tick = 3600000u - 1000u;
  EXPECT_TRUE(t.GetExpired());
  // A lifetime that ends before the wrap behaves normally.
  Tick = 0xFFFFFFFFu - 4000000u;
  TKvOAuthAccessToken u = TKvOAuthAccessToken::Create(u"tok", 3600);
  EXPECT_FALSE(u.GetExpired());
}

TEST_F(TestClock, SettingsStoreAndCopyTheToken) {
  Tick = 100;
  TKvOAuth* a = TKvOAuth::Create();
  EXPECT_TRUE(a->AccessToken().GetExpired());
  // This overload takes a lifetime in seconds, so the expiry is 100 + 60 * 1000 = 60100. The one
  // below takes a finished token and keeps its FExpiresOn as an absolute tick.
  a->SetAccessToken(u"first", 60);
  EXPECT_EQ(a->AccessToken().FToken, u"first");
  EXPECT_EQ(a->AccessToken().FExpiresOn, 60100u);
  TKvOAuthAccessToken LKept{u"kept", 42};
  a->SetAccessToken(LKept);
  EXPECT_EQ(a->AccessToken().FExpiresOn, 42u);
  a->SetAppID(u"app");
  a->SetClientSecret(u"secret");
  a->SetRedirectURI(u"http://localhost:8080/");
  a->SetAuthEndpoint(u"https://login/authorize");
  a->SetTokenEndpoint(u"https://login/token");
  a->SetGrantType(oagtPassword);
  a->SetScope(u"mail");
  a->SetParamAlias(u"client_id", u"appid");
  TKvOAuth* b = TKvOAuth::Create();
  b->Assign(a);
  EXPECT_EQ(b->AppID(), u"app");
  EXPECT_EQ(b->ClientSecret(), u"secret");
  EXPECT_EQ(b->RedirectURI(), u"http://localhost:8080/");
  EXPECT_EQ(b->AuthEndpoint(), u"https://login/authorize");
  EXPECT_EQ(b->TokenEndpoint(), u"https://login/token");
  EXPECT_EQ(b->GrantType(), oagtPassword);
  EXPECT_EQ(b->Scope(), u"mail");
  EXPECT_EQ(b->AccessToken().FToken, u"kept");
  // Assign copies the expiry tick itself and does not start the lifetime afresh.
  EXPECT_EQ(b->AccessToken().FExpiresOn, 42u);
  EXPECT_EQ(b->GetParamAlias(u"client_id"), u"appid");
  a->Free();
  b->Free();
}

TEST(OAuth, DefaultsAliasesAndSuccessMessage) {
  TKvOAuth* o = TKvOAuth::Create();
  EXPECT_EQ(o->GrantType(), oagtAuthorize);
  EXPECT_EQ(o->AppID(), u"");
  EXPECT_EQ(o->SuccessMessage()->Count(), 1);
  EXPECT_EQ(o->SuccessMessage()->Strings(0), u"Successfully authenticated.<br/>You can close this window.");
  EXPECT_EQ(o->GetParamAlias(u"scope"), u"scope");
  o->SetParamAlias(u"scope", u"resource");
  // Aliases are found without regard to case. Setting an empty alias, as below, brings back the
  // parameter's own name.
  EXPECT_EQ(o->GetParamAlias(u"SCOPE"), u"resource");
  o->SetParamAlias(u"scope", u"");
  EXPECT_EQ(o->GetParamAlias(u"scope"), u"scope");
  TStringList* m = New<TStringList>();
  m->Add(u"Done.");
  m->Add(u"Bye.");
  o->SetSuccessMessage(m);
  // Emptying the source list shows that the setter copied the lines, so the caller still owns m
  // and frees it.
  m->Clear();
  EXPECT_EQ(o->SuccessMessage()->Count(), 2);
  m->Free();
  EXPECT_THROW(o->Assign(nullptr), EConvertError);
  o->Free();
}

TEST(TickCount, FollowsTheMonotonicClock) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Cuts the 64-bit milliseconds down to the 32 bits of the tick counter.
  const uint64_t LBefore = (uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000) & 0xFFFFFFFFu;
  const Cardinal LTick = KvGetTickCount();
  // The difference is taken modulo 2^32, so it holds across a wrap, and a tick earlier than
  // LBefore would give a huge number and fail.
  EXPECT_LE(static_cast<Cardinal>(LTick - static_cast<Cardinal>(LBefore)), 50u);
}
