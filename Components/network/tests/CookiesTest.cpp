// Set-Cookie parsing and the locked jar, with Python's http.cookiejar as the
// oracle for what a line means.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>

#include "KvNetTestTools.h"
#include "uKvDateTimeUtils.h"
#include "uKvHTTPClient_Cookies.h"

using namespace Korvane;
using KvNetTest::TZoneSetting;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

// Lets a unique_ptr own a cookie: these objects are ended with Free, so the default delete would
// be the wrong call.
struct TCookieDeleter {
  void operator()(TKvHTTPCookie* c) const { c->Free(); }
};
using TCookiePtr = std::unique_ptr<TKvHTTPCookie, TCookieDeleter>;

TCookiePtr Parse(const String& AText, const String& AURL = u"https://H/") {
  return TCookiePtr(TKvHTTPCookie::Create(TKvURLData::Create(AURL), AText));
}

// Collects the cookies in the order the jar reports them, newest first. The call is not a pure
// read: expired cookies that match the URL are removed on the way.
std::vector<std::string> Reported(TKvHTTPCookieList* AList, const String& AURL) {
  std::vector<std::string> L;
  AList->GetCookies(KvDecodeURL(AURL),
                    [&](const String& AName, const String& AValue) { L.push_back(U8(AName + u"=" + AValue)); });
  return L;
}

// TDateTime counts days from 1899-12-30, and 25569 is 1970-01-01, so 25570 gives 86400 seconds.
// Rounding removes the small error of the day fraction.
double UnixTime(TDateTime AUTC) { return std::round((AUTC.Value - 25569.0) * 86400.0); }

}  // namespace

TEST(Cookie, AttributesAndFlags) {
  // Blanks around names and values are dropped, and attribute names match in any letter case.
  // Max-Age does not become an expiry: Expires stays 0, which stands for none.
  TCookiePtr c = Parse(u"  a = 1 ; Path=/x; DOMAIN = h.example ; secure; HTTPONLY; Max-Age=60; SameSite=Lax ");
  EXPECT_EQ(c->Name(), u"a");
  EXPECT_EQ(c->Value(), u"1");
  EXPECT_EQ(c->Path(), u"/x");
  EXPECT_EQ(c->Domain(), u"h.example");
  EXPECT_TRUE(c->Secure());
  EXPECT_TRUE(c->HttpOnly());
  EXPECT_EQ(c->Expires().Value, 0.0);
  EXPECT_EQ(c->URLData().Hostname, u"H");
  TCookiePtr b = Parse(u"b=2; Max-Age=60; SameSite=Lax");
  EXPECT_EQ(b->Name(), u"b");
  EXPECT_EQ(b->Value(), u"2");
  // The first pair names the cookie; a value may hold "=".
  TCookiePtr t = Parse(u"tok=a=b==; other=x; Unknown");
  EXPECT_EQ(t->Name(), u"tok");
  EXPECT_EQ(t->Value(), u"a=b==");
  EXPECT_FALSE(t->Secure());
}

TEST(Cookie, ExpiresForms) {
  TZoneSetting LZone("UTC");
  // The rows cover what is tolerated: two-digit years, which count from 2000 (94 gives 2094), a
  // missing blank after the comma, any letter case, a weekday that is no weekday, and a missing
  // GMT.
  struct {
    const char16_t* Text;
    int Year, Month, Day, Hour, Min, Sec;
  } CCases[] = {
      {u"Wed, 21 Oct 2015 07:28:00 GMT", 2015, 10, 21, 7, 28, 0},
      {u"Wed, 21-Oct-15 07:28:00 GMT", 2015, 10, 21, 7, 28, 0},
      {u"Sun,06-nov-94 08:49:37 GMT", 2094, 11, 6, 8, 49, 37},
      {u"x, 1 jan 2030 00:00:01", 2030, 1, 1, 0, 0, 1},
      {u"Tue, 29 Feb 2028 23:59:59 GMT", 2028, 2, 29, 23, 59, 59},
  };
  for (auto c : CCases) {
    TCookiePtr k = Parse(u"n=v; Expires=" + String(c.Text) + u"; Path=/p");
    // A date is the sum of whole days and a day fraction. The tolerance of 1e-9 days is below a
    // tenth of a millisecond.
    const TDateTime LExpected(EncodeDate(c.Year, c.Month, c.Day).Value + EncodeTime(c.Hour, c.Min, c.Sec, 0).Value);
    EXPECT_NEAR(k->Expires().Value, LExpected.Value, 1e-9) << U8(c.Text);
    EXPECT_EQ(k->Path(), u"/p") << U8(c.Text);
  }
  // The month is (position + 2) div 3 of its name in JANFEB...DEC.
  const char16_t* CMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                               u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  // "Mar" stands at position 7 of that string, and (7 + 2) div 3 is 3.
  for (int m = 0; m < 12; ++m) {
    TDateTime d;
    ASSERT_TRUE(KvParseCookieDate(u"D, 01 " + String(CMonths[m]) + u" 2031 00:00:00 GMT", d));
    Word y, mo, dd;
    DecodeDate(d, y, mo, dd);
    EXPECT_EQ(mo, m + 1);
  }
}

TEST(Cookie, UnreadableDatesGiveNoExpiryAndLoseNothing) {
  // "ANF" is found inside JANFEB at position 2, where the formula alone would give January, so a
  // match must also begin on a month. The year 1600 is refused here, while the list test below
  // reads a date in 1601. In each case Path and Secure after the bad date must survive.
  for (const char16_t* d : {u"Wed 21 Oct 2015 07:28:00 GMT", u"Wed, Oct 2015 07:28:00", u"Wed, 21 Okt 2015 07:28:00",
                            u"Wed, 21 ANF 2015 07:28:00", u"Wed, 21 October 2015 07:28:00", u"Wed, 32 Oct 2015 07:28:00",
                            u"Wed, 21 Oct 2015 24:00:00", u"Wed, 21 Oct 2015 07:28", u"Wed, 21 Oct 2015",
                            u"Wed, 21 Oct 99999 07:28:00", u"Wed, 21 Oct 1600 23:59:59", u"Wed, 21 Oct 1015 07:28:00",
                            u"Wed, 21 Oct 2015 07:x:00", u"", u",", u"Wed, 30 Feb 2015 1:2:3"}) {
    TCookiePtr k = Parse(u"n=v; Expires=" + String(d) + u"; Path=/p; Secure");
    EXPECT_EQ(k->Expires().Value, 0.0) << U8(d);
    EXPECT_EQ(k->Path(), u"/p") << U8(d);
    EXPECT_TRUE(k->Secure()) << U8(d);
  }
}

TEST(Cookie, ExpiresIsLocalTimeInTwoZones) {
  struct {
    const char* Zone;
    // 07:28 GMT on that day is 09:28 in Berlin and 03:28 in New York, both on summer time, and
    // 12:58 in Kolkata, which is five and a half hours ahead. Hence the minute 58 for that zone
    // below.
    int Hour;
  } CZones[] = {{"Europe/Berlin", 9}, {"America/New_York", 3}, {"Asia/Kolkata", 12}};
  for (auto z : CZones) {
    TZoneSetting LZone(z.Zone);
    TCookiePtr k = Parse(u"n=v; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
    Word h, m, s, ms;
    DecodeTime(k->Expires(), h, m, s, ms);
    EXPECT_EQ(h, z.Hour) << z.Zone;
    EXPECT_EQ(m, z.Zone[0] == 'A' && z.Zone[1] == 's' ? 58 : 28) << z.Zone;
    EXPECT_NEAR(KvLocalToUTC(k->Expires()).Value,
                EncodeDate(2015, 10, 21).Value + EncodeTime(7, 28, 0, 0).Value, 1e-9);
  }
}

TEST(CookieList, MatchingReplacingAndOrder) {
  TKvHTTPCookieList* LList = TKvHTTPCookieList::Create();
  // The cookie needs a path under /x, https and the same host; each of the next lines breaks one
  // of these. Scheme and host match in any letter case.
  LList->Add(KvDecodeURL(u"https://H/"), u"a=1; Path=/x; Secure");
  EXPECT_EQ(Reported(LList, u"https://H/x/y"), std::vector<std::string>({"a=1"}));
  EXPECT_TRUE(Reported(LList, u"https://H/y").empty());
  EXPECT_TRUE(Reported(LList, u"http://H/x/y").empty());
  EXPECT_EQ(Reported(LList, u"HTTPS://h/x"), std::vector<std::string>({"a=1"}));
  EXPECT_TRUE(Reported(LList, u"https://other/x").empty());

  LList->Add(KvDecodeURL(u"https://H/"), u"b=2");
  LList->Add(KvDecodeURL(u"https://H/"), u"c=3; Domain=sub.H");
  LList->Add(KvDecodeURL(u"https://H/"), u"d=4; Domain=H");
  // The newest comes first. c is stored but not reported, because its domain sub.H does not cover
  // H itself; it still counts in the 3 below.
  EXPECT_EQ(Reported(LList, u"https://H/x"), std::vector<std::string>({"d=4", "b=2", "a=1"}));
  // Same name, other case: replaced, and now the newest.
  LList->Add(KvDecodeURL(u"https://H/"), u"A=2; Path=/x");
  EXPECT_EQ(Reported(LList, u"http://H/x"), std::vector<std::string>({"A=2", "d=4", "b=2"}));
  // An empty value deletes.
  LList->Add(KvDecodeURL(u"https://H/"), u"a=");
  // The deleting line has no Path, yet it removes A=2 with Path=/x: the name finds the cookie,
  // whatever its case or path.
  EXPECT_EQ(Reported(LList, u"https://H/x"), std::vector<std::string>({"d=4", "b=2"}));
  EXPECT_EQ(LList->Count(), 3);
  // A cookie without URL data goes to every request.
  LList->Add(TKvURLData(), u"any=1; Path=/nowhere; Secure");
  EXPECT_EQ(Reported(LList, u"http://elsewhere/"), std::vector<std::string>({"any=1"}));
  LList->Clear();
  EXPECT_EQ(LList->Count(), 0);
  LList->Free();
}

TEST(CookieList, ExpiredCookiesAreRemovedWhenMet) {
  TKvHTTPCookieList* LList = TKvHTTPCookieList::Create();
  LList->Add(KvDecodeURL(u"https://H/"), u"old=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
  LList->Add(KvDecodeURL(u"https://H/"), u"new=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT");
  LList->Add(KvDecodeURL(u"https://H/"), u"bad=1; Expires=soon");
  // Before 1899-12-30 a date is a negative number: still past.
  LList->Add(KvDecodeURL(u"https://H/"), u"older=1; Expires=Mon, 01 Jan 1601 00:00:00 GMT");
  LList->Add(KvDecodeURL(u"https://H/"), u"oldest=1; Expires=Sat, 29 Dec 1899 12:00:00 GMT");
  // An expired cookie is stored all the same; expiry is looked at when a matching request asks.
  // The unreadable date "soon" leaves a cookie without expiry, so it stays beside the one of 2099.
  EXPECT_EQ(LList->Count(), 5);
  EXPECT_TRUE(Reported(LList, u"https://other/").empty());
  EXPECT_EQ(LList->Count(), 5);  // only met cookies are checked
  EXPECT_EQ(Reported(LList, u"https://H/"), std::vector<std::string>({"bad=1", "new=1"}));
  EXPECT_EQ(LList->Count(), 2);
  LList->Free();
}

TEST(CookieList, SharedByThreads) {
  TKvHTTPCookieList* LList = TKvHTTPCookieList::Create();
  std::vector<std::thread> LThreads;
  for (int t = 0; t < 4; ++t)
    LThreads.emplace_back([LList, t] {
      for (int i = 0; i < 200; ++i) {
        LList->Add(KvDecodeURL(u"https://H/"), u"c" + IntToStr(t) + u"_" + IntToStr(i % 10) + u"=" + IntToStr(i));
        Reported(LList, u"https://H/");
      }
    });
  for (auto& t : LThreads) t.join();
  // i % 10 gives each thread ten names that it keeps overwriting, so four threads leave 40
  // cookies. A lost or doubled entry would change the count.
  EXPECT_EQ(LList->Count(), 40);
  LList->Free();
}

// http.cookiejar reads the same Set-Cookie lines the same way.
TEST(Cookie, AgreesWithCookiejar) {
  TZoneSetting LZone("Europe/Berlin");
  // The first argument is fixed, so a failing line can be met again in the next run.
  const auto LLines = KvNetTest::RandomSetCookieLines(42, 200, {"example.com", "www.example.com"}, true);
  std::string LInput;
  // Every line ends in a line break; the script drops the empty piece that split leaves after the
  // last one.
  for (const auto& l : LLines) LInput += l + "\n";
  // The script prints seven tab-separated fields for each cookie. It strips the leading dot that
  // http.cookiejar puts before a domain and prints 0 for no expiry, to match the form used here.
  // If it stops early, the line count below fails and shows its output.
  const std::string LOut = KvNetTest::RunPython(R"(
import sys, http.cookiejar, urllib.request, email.message
class R:
    def __init__(s, h): s.h = h
    def info(s):
        m = email.message.Message()
        m['Set-Cookie'] = s.h
        return m
req = urllib.request.Request('https://www.example.com/a/b')
for line in open(sys.argv[1]).read().split('\n')[:-1]:
    cs = http.cookiejar.CookieJar().make_cookies(R(line), req)
    c = cs[0]
    ho = any(k.lower() == 'httponly' for k in c._rest)
    print('\t'.join([c.name, c.value, c.path, c.domain.lstrip('.'), str(c.secure), str(ho),
                     str(c.expires if c.expires is not None else 0)]))
)",
                                                LInput);
  const auto LOracle = KvNetTest::Lines(LOut);
  ASSERT_EQ(LOracle.size(), LLines.size()) << LOut;
  for (size_t i = 0; i < LLines.size(); ++i) {
    SCOPED_TRACE(LLines[i]);
    const auto f = KvNetTest::Fields(LOracle[i]);
    ASSERT_EQ(f.size(), 7u);
    TCookiePtr c = Parse(U16(LLines[i]), u"https://www.example.com/a/b");
    EXPECT_EQ(U8(c->Name()), f[0]);
    EXPECT_EQ(U8(c->Value()), f[1]);
    EXPECT_EQ(U8(c->Path()), f[2]);
    EXPECT_EQ(U8(c->Domain()), f[3]);
    EXPECT_EQ(c->Secure() ? "True" : "False", f[4]);
    EXPECT_EQ(c->HttpOnly() ? "True" : "False", f[5]);
    // The oracle counts Unix seconds in UTC, while Expires is local Berlin time, so it is
    // converted first. 0 is compared as it is, since it means no expiry.
    EXPECT_EQ(c->Expires().Value == 0 ? 0.0 : UnixTime(KvLocalToUTC(c->Expires())), std::stod(f[6]));
  }
}
