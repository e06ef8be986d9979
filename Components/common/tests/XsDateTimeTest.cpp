// Nullable xs:duration, xs:date, xs:time and xs:dateTime: lexical forms,
// zone forms, part setters and arithmetic.
#include <gtest/gtest.h>

#include <optional>

#include "KvTestEnv.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

std::string N(const String& AText) { return std::string(AText.begin(), AText.end()); }

template <class E, class F>
String MessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const E& e) {
    return e.Message();
  }
  return u"(no exception)";
}

}  // namespace

TEST(XsDuration, LexicalForm) {
  struct {
    const char16_t* Text;
    Word Parts[7];
    SmallInt Sign;
    const char16_t* Written;
  } const cases[] = {
      {u"P1Y2M3DT4H5M6.7S", {1, 2, 3, 4, 5, 6, 700}, 1, u"P1Y2M3DT4H5M6.7S"},
      {u"-PT90M", {0, 0, 0, 0, 90, 0, 0}, -1, u"-PT90M"},
      {u"PT0S", {0, 0, 0, 0, 0, 0, 0}, 1, u"P0Y"},
      {u"P0D", {0, 0, 0, 0, 0, 0, 0}, 1, u"P0Y"},
      {u"P", {0, 0, 0, 0, 0, 0, 0}, 1, u"P0Y"},
      {u"PT1.005S", {0, 0, 0, 0, 0, 1, 5}, 1, u"PT1.005S"},
      {u"PT0.05S", {0, 0, 0, 0, 0, 0, 50}, 1, u"PT0.05S"},
      {u"PT1.1239S", {0, 0, 0, 0, 0, 1, 123}, 1, u"PT1.123S"},
      {u"P1DT2H30.5S", {0, 0, 1, 2, 0, 30, 500}, 1, u"P1DT2H30.5S"},
      {u"P65535Y", {65535, 0, 0, 0, 0, 0, 0}, 1, u"P65535Y"},
  };
  for (const auto& c : cases) {
    TXsDuration d(c.Text);
    Word got[7] = {d.GetYears(), d.GetMonths(),  d.GetDays(),    d.GetHours(),
                   d.GetMinutes(), d.GetSeconds(), d.GetMSeconds()};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], c.Parts[i]) << N(c.Text) << " part " << i;
    EXPECT_EQ(d.GetSign(), c.Sign) << N(c.Text);
    EXPECT_EQ(d.ToString(), c.Written) << N(c.Text);
    EXPECT_EQ(d.ToVariant().AsString(), c.Written);
    TXsDuration back(d.ToString());
    EXPECT_EQ(back.ToString(), c.Written);
  }
  // Failures leave the record null; the empty text leaves it as it was.
  struct {
    const char16_t* Text;
    const char16_t* Message;
  } const bad[] = {{u"PT", u"KvXMLToDuration; The provided argument (PT) is not a valid duration!"},
                   {u"P5", u"KvXMLToDuration; The provided argument (P5) is not a valid duration!"},
                   {u"P5X", u"KvXMLToDuration; The provided argument (P5X) is not a valid duration!"},
                   {u"5D", u"KvXMLToDuration; A duration must start with a \"P\"!"},
                   {u"-", u"KvXMLToDuration; A duration must start with a \"P\"!"}};
  for (const auto& b : bad) {
    TXsDuration d(u"P1D");
    EXPECT_EQ(MessageOf<Exception>([&] { d.FromString(b.Text); }), b.Message);
    EXPECT_TRUE(d.IsNull()) << N(b.Text);
  }
  for (const char16_t* text : {u"PY", u"P1.5Y", u"P65536D", u"PT99999999999999999999S"}) {
    TXsDuration d(u"P1D");
    EXPECT_THROW(d.FromString(text), EConvertError) << N(text);
    EXPECT_TRUE(d.IsNull());
  }
  TXsDuration d(u"P1D");
  EXPECT_THROW(d.FromString(u""), EArgumentOutOfRangeException);
  EXPECT_EQ(d.ToString(), u"P1D");
  TXsDuration n;
  EXPECT_EQ(n.ToString(), u"");
  EXPECT_EQ(n.ToVariant().AsString(), u"");
  EXPECT_FALSE(n.ToVariant().IsNull());
}

TEST(XsDuration, ConversionsComparisonsAndSums) {
  TXsDuration d;
  d = 90061.25L;
  EXPECT_EQ(d.ToString(), u"P1DT1H1M1.25S");
  d = -30.0L;
  EXPECT_EQ(d.ToString(), u"-PT30S");
  EXPECT_THROW(d = 1e12L, ERangeError);

  EXPECT_TRUE(static_cast<bool>(TXsDuration(u"P1D") == u"PT24H"));
  EXPECT_TRUE(static_cast<bool>(TXsDuration(u"P1M") > u"P30D"));
  EXPECT_TRUE(static_cast<bool>(TXsDuration(u"-P1D") < u"PT1S"));
  EXPECT_TRUE((TXsDuration() == u"P1D").IsNull());

  EXPECT_EQ((TXsDuration(u"P1D") + u"PT2H").ToString(), u"P1DT2H");
  EXPECT_EQ(MessageOf<EArgumentException>([] { (void)(TXsDuration(u"P1D") + u"-PT2H"); }),
            u"Adding durations is only supported for durations with the same sign!");
  EXPECT_EQ((TXsDuration(u"PT1S") + TKvDuration(0, 2.5, false)).ToString(), u"PT3.5S");
  EXPECT_THROW(TXsDuration(u"PT1S") + TKvDuration(0, 2.5, true), EArgumentException);
  // Milliseconds that passed 999 by addition are written as seconds.
  EXPECT_EQ((TXsDuration(u"PT0.8S") + u"PT0.7S").ToString(), u"PT1.5S");
  EXPECT_THROW(TXsDuration(u"P65535D") + u"P1D", ERangeError);
  TXsDuration a;
  a.AddMSeconds(1500);
  EXPECT_EQ(a.ToString(), u"PT1.5S");
  TXsDuration back(a.ToString());
  EXPECT_TRUE(static_cast<bool>(back == a.ToString()));

  TKvDuration k = TXsDuration(u"P1Y2M3D");
  EXPECT_EQ(k.Months, 14);
  EXPECT_EQ(k.Seconds, 259200);
  TKvDuration z = TXsDuration();
  EXPECT_EQ(z.Months, 0);
  EXPECT_FALSE(z.Negative);
  EXPECT_EQ((-TXsDuration(u"P1D")).ToString(), u"-P1D");
  EXPECT_EQ((+TXsDuration(u"-P1D")).ToString(), u"P1D");
}

TEST(XsDateTime, LexicalFormsAndZones) {
  KvTest::ScopedTimeZone zone("Europe/Berlin");
  TXsDateTime dt;
  dt.FromString(u"2021-03-04T10:20:30.5+01:30");
  EXPECT_EQ(dt.GetTimeZoneFormat(), tzfOffset);
  EXPECT_EQ(dt.ToString(true), u"2021-03-04T10:20:30.500+01:30");
  EXPECT_EQ(dt.ToString(false), u"2021-03-04T10:20:30+01:30");
  EXPECT_EQ(dt.ToVariant().AsString(), u"2021-03-04T10:20:30.500+01:30");

  TXsDate d;
  d.FromString(u"2021-03-04Z");
  EXPECT_EQ(d.GetTimeZoneFormat(), tzfUTC);
  EXPECT_EQ(d.ToString(), u"2021-03-04Z");
  d.FromString(u"2021-03-04-05:30");
  EXPECT_EQ(d.ToString(), u"2021-03-04-05:30");
  EXPECT_EQ(d.GetSign(), -1);
  EXPECT_EQ(d.GetHourDiff(), 5);
  EXPECT_EQ(d.GetMinDiff(), 30);
  d.FromString(u"-0044-03-15");
  EXPECT_EQ(d.ToString(), u"-0044-03-15");
  EXPECT_EQ(MessageOf<EConvertError>([&] { (void)d.GetLocalDateTime(); }), u"BC TDateTime values are not supported!");
  EXPECT_THROW(d.FromString(u"2021-03-04Q"), EConvertError);
  EXPECT_EQ(d.ToString(), u"-0044-03-15");

  TXsTime t(TTime(EncodeTime(13, 5, 9, 250).Value));
  EXPECT_EQ(t.ToString(false), u"13:05:09");
  EXPECT_EQ(t.ToString(true), u"13:05:09.250");
  EXPECT_FALSE(t.HasDate());
  EXPECT_TRUE(t.HasTime());
  EXPECT_THROW(t.SetYear(1), ENotSupportedException);
  EXPECT_THROW(TXsDate().SetHour(1), ENotSupportedException);

  TXsDateTime noon;
  noon.FromString(u"2021-06-01T12:00:00+02:00");
  noon.SetTimeZoneFormat(tzfUTC);
  EXPECT_EQ(noon.ToString(false), u"2021-06-01T10:00:00Z");
  noon.SetTimeZoneFormat(tzfOffset);
  EXPECT_EQ(noon.ToString(false), u"2021-06-01T12:00:00+02:00");  // Berlin summer time

  TXsDateTime named;
  named.FromString(u"2021-01-05T08:00:00");
  named.SetTimeZoneName(u"PST");
  EXPECT_EQ(named.ToString(false), u"2021-01-05T08:00:00-08:00");
  EXPECT_EQ(named.GetTimeZoneName(), u"PST");
  named.SetTimeZoneName(u"NoSuchZone");
  EXPECT_EQ(named.ToString(false), u"2021-01-05T08:00:00-08:00");
  EXPECT_EQ(named.GetTimeZoneName(), u"NoSuchZone");

  TXsDateTime n;
  EXPECT_EQ(n.ToString(), u"");
  EXPECT_TRUE(n.ToVariant().IsNull());
  EXPECT_EQ(static_cast<TDateTime>(n).Value, 0);
  EXPECT_TRUE((n == TDateTime()).IsNull());
  EXPECT_FALSE(n.HasDate());
}

TEST(XsDateTime, SettersAndArithmetic) {
  KvTest::ScopedTimeZone zone("UTC");
  TXsDateTime x;
  x.FromString(u"2021-04-10T10:00:00");
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([&] { x.SetMonth(13); }),
            u"The value for \"Month\" must be between 1 and 12!");
  EXPECT_THROW(x.SetHour(24), EArgumentOutOfRangeException);
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([&] { x.SetHourDiff(24); }),
            u"The HourDiff must be smaller than 24!");
  EXPECT_THROW(x.SetSign(0), EArgumentOutOfRangeException);
  EXPECT_THROW(x.SetDay(31), EConvertError);
  EXPECT_EQ(x.ToString(false), u"2021-04-10T10:00:00");
  x.SetHourDiff(5);
  x.SetMinDiff(30);
  x.SetSign(-1);
  EXPECT_EQ(x.ToString(false), u"2021-04-10T10:00:00-05:30");

  TXsDate d;
  d.FromString(u"2021-01-31");
  ++d;
  EXPECT_EQ(d.ToString(), u"2021-02-01");
  --d;
  --d;
  EXPECT_EQ(d.ToString(), u"2021-01-30");

  TXsDateTime j;
  j.FromString(u"2021-01-31T10:00:00Z");
  EXPECT_EQ((j + TXsDuration(u"P1M")).ToString(false), u"2021-02-28T10:00:00Z");
  TXsDateTime m;
  m.FromString(u"2021-03-31T10:00:00");
  EXPECT_EQ((m - TXsDuration(u"P1M")).ToString(false), u"2021-02-28T10:00:00");
  EXPECT_EQ(m.ToString(false), u"2021-03-31T10:00:00");
  EXPECT_EQ((m + TXsDuration()).ToString(false), u"2021-03-31T10:00:00");
  EXPECT_EQ((m + TDateTime(1.5)).ToString(false), u"2021-04-01T22:00:00");
  EXPECT_EQ(Trunc(m).ToString(false), u"2021-03-31T00:00:00");
  EXPECT_TRUE(static_cast<bool>(m > TDateTime(EncodeDate(2021, 3, 30).Value)));
  TXsDateTime bc = -m;
  EXPECT_EQ(bc.ToString(false), u"-2021-03-31T10:00:00");
  EXPECT_THROW((void)(bc == TDateTime()), EConvertError);
}

// What is written reads back as the same value, in every zone form.
TEST(XsDateTime, RoundTrips) {
  KvTest::ScopedTimeZone zone("Asia/Kolkata");
  for (const char16_t* t : {u"2021-03-04T10:20:30.500+01:30", u"2021-03-04T10:20:30.001Z", u"0001-01-01T00:00:00.000",
                            u"9999-12-31T23:59:59.999-14:00", u"-0044-03-15T12:00:00.000"}) {
    TXsDateTime a, b;
    a.FromString(t);
    b.FromString(a.ToString(true));
    EXPECT_EQ(b.ToString(true), t);
    EXPECT_EQ(b.GetTimeZoneFormat(), a.GetTimeZoneFormat()) << N(t);
    EXPECT_EQ(b.GetIsBC(), a.GetIsBC()) << N(t);
  }
  for (const char16_t* t : {u"2021-03-04", u"2021-03-04Z", u"2021-03-04+05:30", u"-0044-03-15", u"0001-01-01"}) {
    TXsDate a, b;
    a.FromString(t);
    b.FromString(a.ToString());
    EXPECT_EQ(b.ToString(), t);
  }
  for (const char16_t* t : {u"13:05:09.250", u"00:00:00.000Z", u"23:59:59.999-05:30"}) {
    TXsTime a, b;
    a.FromString(t);
    b.FromString(a.ToString(true));
    EXPECT_EQ(b.ToString(true), t);
  }
  // A stored native value reads back to the same instant.
  TDateTime v(EncodeDate(2024, 2, 29).Value + EncodeTime(7, 8, 9, 10).Value);
  TXsDateTime x(v), y;
  x.SetLocalDateTime(v);
  y.FromString(x.ToString(true));
  EXPECT_NEAR(static_cast<TDateTime>(y).Value, v.Value, 1e-9);
  x.SetTimeZoneFormat(tzfUTC);
  y.FromString(x.ToString(true));
  EXPECT_NEAR(static_cast<TDateTime>(y).Value, v.Value, 1e-9);
}
