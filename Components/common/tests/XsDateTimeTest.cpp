// Nullable xs:duration, xs:date, xs:time and xs:dateTime: lexical forms,
// zone forms, part setters and arithmetic.
#include <gtest/gtest.h>

#include <optional>

#include "KvTestEnv.h"
#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// Narrows each UTF-16 unit to one char, which keeps only ASCII text intact. That is enough here,
// because the result goes into failure messages and is not compared.
std::string N(const String& AText) { return std::string(AText.begin(), AText.end()); }

// E is named by the caller and F deduced. An exception of another type passes through and fails
// the test; if nothing is thrown, the marker text comes back and cannot equal an expected message.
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

// Each row is parsed, read part by part, written and parsed again, so a change to either the
// reader or the writer shows up here.
TEST(XsDuration, LexicalForm) {
  struct {
    const char16_t* Text;
    // Years, months, days, hours, minutes, seconds, milliseconds. The fraction of a second is its
    // own part, scaled to thousandths: 6.7 gives 6 and 700, 0.05 gives 0 and 50. Digits past the
    // third are cut, not rounded, so 1.1239 gives 123.
    Word Parts[7];
    SmallInt Sign;
    // Differs from Text where the form is not kept: a zero duration is written P0Y whichever unit
    // it was given in, and even a bare P reads as zero.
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
    // Same order as Parts, since the loop below compares by index.
    Word got[7] = {d.GetYears(), d.GetMonths(), d.GetDays(), d.GetHours(),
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
    // Starts from a real value, so that a null record afterwards proves the failed parse cleared
    // it.
    TXsDuration d(u"P1D");
    EXPECT_EQ(MessageOf<Exception>([&] { d.FromString(b.Text); }), b.Message);
    EXPECT_TRUE(d.IsNull()) << N(b.Text);
  }
  // A unit without digits, a fraction on something other than seconds, one day more than a 16-bit
  // part holds, and a seconds count far beyond that range. Each ends in EConvertError, and the old
  // value is lost as well.
  for (const char16_t* text : {u"PY", u"P1.5Y", u"P65536D", u"PT99999999999999999999S"}) {
    TXsDuration d(u"P1D");
    EXPECT_THROW(d.FromString(text), EConvertError) << N(text);
    EXPECT_TRUE(d.IsNull());
  }
  TXsDuration d(u"P1D");
  // Empty text is refused with a different exception, and P1D survives, unlike after the malformed
  // texts above.
  EXPECT_THROW(d.FromString(u""), EArgumentOutOfRangeException);
  EXPECT_EQ(d.ToString(), u"P1D");
  TXsDuration n;
  EXPECT_EQ(n.ToString(), u"");
  EXPECT_EQ(n.ToVariant().AsString(), u"");
  // A null duration becomes an empty string in the variant, not a null variant. The date-time
  // record differs: its null gives a null variant.
  EXPECT_FALSE(n.ToVariant().IsNull());
}

TEST(XsDuration, ConversionsComparisonsAndSums) {
  TXsDuration d;
  // A plain number counts seconds and is split into parts: 90061.25 = 86400 + 3600 + 60 + 1.25, so
  // one day, one hour, one minute and 1.25 seconds.
  d = 90061.25L;
  EXPECT_EQ(d.ToString(), u"P1DT1H1M1.25S");
  d = -30.0L;
  EXPECT_EQ(d.ToString(), u"-PT30S");
  // 1e12 seconds are more than 11 million days, while the day part ends at 65535.
  EXPECT_THROW(d = 1e12L, ERangeError);

  EXPECT_TRUE(static_cast<bool>(TXsDuration(u"P1D") == u"PT24H"));
  // Durations are ordered by length, not part by part, and a month must count as longer than 30
  // days for this to hold.
  EXPECT_TRUE(static_cast<bool>(TXsDuration(u"P1M") > u"P30D"));
  EXPECT_TRUE(static_cast<bool>(TXsDuration(u"-P1D") < u"PT1S"));
  // Comparing with a null record gives a null boolean, so the test asks IsNull instead of casting
  // to bool.
  EXPECT_TRUE((TXsDuration() == u"P1D").IsNull());

  EXPECT_EQ((TXsDuration(u"P1D") + u"PT2H").ToString(), u"P1DT2H");
  EXPECT_EQ(MessageOf<EArgumentException>([] { (void)(TXsDuration(u"P1D") + u"-PT2H"); }),
            u"Adding durations is only supported for durations with the same sign!");
  EXPECT_EQ((TXsDuration(u"PT1S") + TKvDuration(0, 2.5, false)).ToString(), u"PT3.5S");
  // The third argument is the sign. The same 2.5 seconds that were added above are refused once
  // negative, as with the text operand.
  EXPECT_THROW(TXsDuration(u"PT1S") + TKvDuration(0, 2.5, true), EArgumentException);
  // Milliseconds that passed 999 by addition are written as seconds.
  EXPECT_EQ((TXsDuration(u"PT0.8S") + u"PT0.7S").ToString(), u"PT1.5S");
  // The sum would need 65536 days, one more than the part can hold.
  EXPECT_THROW(TXsDuration(u"P65535D") + u"P1D", ERangeError);
  TXsDuration a;
  // Adding to a null record makes it a value. The 1500 milliseconds are written as one second and
  // a half.
  a.AddMSeconds(1500);
  EXPECT_EQ(a.ToString(), u"PT1.5S");
  TXsDuration back(a.ToString());
  EXPECT_TRUE(static_cast<bool>(back == a.ToString()));

  TKvDuration k = TXsDuration(u"P1Y2M3D");
  // Years fold into months and days into seconds: 1 * 12 + 2 = 14 and 3 * 86400 = 259200.
  EXPECT_EQ(k.Months, 14);
  EXPECT_EQ(k.Seconds, 259200);
  // A null record converts to a zero, non-negative duration instead of throwing.
  TKvDuration z = TXsDuration();
  EXPECT_EQ(z.Months, 0);
  EXPECT_FALSE(z.Negative);
  EXPECT_EQ((-TXsDuration(u"P1D")).ToString(), u"-P1D");
  // Unary plus yields the positive duration; it does not return the operand unchanged.
  EXPECT_EQ((+TXsDuration(u"-P1D")).ToString(), u"P1D");
}

TEST(XsDateTime, LexicalFormsAndZones) {
  // The host zone is fixed because the switch from UTC back to an offset further down takes its
  // offset from the host.
  KvTest::ScopedTimeZone zone("Europe/Berlin");
  TXsDateTime dt;
  dt.FromString(u"2021-03-04T10:20:30.5+01:30");
  EXPECT_EQ(dt.GetTimeZoneFormat(), tzfOffset);
  EXPECT_EQ(dt.ToString(true), u"2021-03-04T10:20:30.500+01:30");
  // The argument decides whether milliseconds are written. Without them the half second is
  // dropped, not rounded up to 31.
  EXPECT_EQ(dt.ToString(false), u"2021-03-04T10:20:30+01:30");
  EXPECT_EQ(dt.ToVariant().AsString(), u"2021-03-04T10:20:30.500+01:30");

  TXsDate d;
  d.FromString(u"2021-03-04Z");
  EXPECT_EQ(d.GetTimeZoneFormat(), tzfUTC);
  EXPECT_EQ(d.ToString(), u"2021-03-04Z");
  d.FromString(u"2021-03-04-05:30");
  EXPECT_EQ(d.ToString(), u"2021-03-04-05:30");
  // The offset is held as a sign and two magnitudes, so -05:30 reads as -1, 5 and 30, not as -5
  // and -30.
  EXPECT_EQ(d.GetSign(), -1);
  EXPECT_EQ(d.GetHourDiff(), 5);
  EXPECT_EQ(d.GetMinDiff(), 30);
  d.FromString(u"-0044-03-15");
  EXPECT_EQ(d.ToString(), u"-0044-03-15");
  // A BC date can be read and written as text, but it has no TDateTime equivalent, so the
  // conversion throws.
  EXPECT_EQ(MessageOf<EConvertError>([&] { (void)d.GetLocalDateTime(); }), u"BC TDateTime values are not supported!");
  EXPECT_THROW(d.FromString(u"2021-03-04Q"), EConvertError);
  // A failed parse leaves a date as it was, whereas a duration becomes null.
  EXPECT_EQ(d.ToString(), u"-0044-03-15");

  TXsTime t(TTime(EncodeTime(13, 5, 9, 250).Value));
  EXPECT_EQ(t.ToString(false), u"13:05:09");
  EXPECT_EQ(t.ToString(true), u"13:05:09.250");
  EXPECT_FALSE(t.HasDate());
  EXPECT_TRUE(t.HasTime());
  // A time record has no date part and a date record no time part; setting the absent part throws
  // instead of being ignored.
  EXPECT_THROW(t.SetYear(1), ENotSupportedException);
  EXPECT_THROW(TXsDate().SetHour(1), ENotSupportedException);

  TXsDateTime noon;
  noon.FromString(u"2021-06-01T12:00:00+02:00");
  // Changing the format keeps the instant and moves the clock: 12:00+02:00 becomes 10:00Z.
  noon.SetTimeZoneFormat(tzfUTC);
  EXPECT_EQ(noon.ToString(false), u"2021-06-01T10:00:00Z");
  noon.SetTimeZoneFormat(tzfOffset);
  EXPECT_EQ(noon.ToString(false), u"2021-06-01T12:00:00+02:00");  // Berlin summer time

  TXsDateTime named;
  named.FromString(u"2021-01-05T08:00:00");
  // Naming a zone on a zoneless record attaches its offset and leaves the clock at 08:00; nothing
  // is converted.
  named.SetTimeZoneName(u"PST");
  EXPECT_EQ(named.ToString(false), u"2021-01-05T08:00:00-08:00");
  EXPECT_EQ(named.GetTimeZoneName(), u"PST");
  named.SetTimeZoneName(u"NoSuchZone");
  // An unknown name is stored, but the offset keeps its last value, here the one from PST.
  EXPECT_EQ(named.ToString(false), u"2021-01-05T08:00:00-08:00");
  EXPECT_EQ(named.GetTimeZoneName(), u"NoSuchZone");

  TXsDateTime n;
  EXPECT_EQ(n.ToString(), u"");
  EXPECT_TRUE(n.ToVariant().IsNull());
  // A null record casts to a zero TDateTime, yet comparing it with that same zero gives null, so
  // the two are not interchangeable.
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
  // 31 is a possible day number but April has 30 days, so this fails as a date conversion and not
  // as a range error. The next line shows that the rejected setters changed nothing.
  EXPECT_THROW(x.SetDay(31), EConvertError);
  EXPECT_EQ(x.ToString(false), u"2021-04-10T10:00:00");
  // The three setters build the offset piece by piece. SetSign acts on the offset, not on the era,
  // and the clock stays at 10:00.
  x.SetHourDiff(5);
  x.SetMinDiff(30);
  x.SetSign(-1);
  EXPECT_EQ(x.ToString(false), u"2021-04-10T10:00:00-05:30");

  TXsDate d;
  d.FromString(u"2021-01-31");
  // One step is one calendar day and crosses the month end: 31 January to 1 February, then two
  // steps back to 30 January.
  ++d;
  EXPECT_EQ(d.ToString(), u"2021-02-01");
  --d;
  --d;
  EXPECT_EQ(d.ToString(), u"2021-01-30");

  TXsDateTime j;
  j.FromString(u"2021-01-31T10:00:00Z");
  // Adding months keeps the day number where it exists and otherwise takes the last day of the
  // target month, so 31 January plus one month is 28 February.
  EXPECT_EQ((j + TXsDuration(u"P1M")).ToString(false), u"2021-02-28T10:00:00Z");
  TXsDateTime m;
  m.FromString(u"2021-03-31T10:00:00");
  EXPECT_EQ((m - TXsDuration(u"P1M")).ToString(false), u"2021-02-28T10:00:00");
  EXPECT_EQ(m.ToString(false), u"2021-03-31T10:00:00");
  EXPECT_EQ((m + TXsDuration()).ToString(false), u"2021-03-31T10:00:00");
  // A TDateTime operand counts days: 1.5 is one day and twelve hours, taking 31 March 10:00 to 1
  // April 22:00.
  EXPECT_EQ((m + TDateTime(1.5)).ToString(false), u"2021-04-01T22:00:00");
  EXPECT_EQ(Trunc(m).ToString(false), u"2021-03-31T00:00:00");
  EXPECT_TRUE(static_cast<bool>(m > TDateTime(EncodeDate(2021, 3, 30).Value)));
  // Negation switches the era and keeps the digits. Comparing such a value throws, because it
  // would need a TDateTime.
  TXsDateTime bc = -m;
  EXPECT_EQ(bc.ToString(false), u"-2021-03-31T10:00:00");
  EXPECT_THROW((void)(bc == TDateTime()), EConvertError);
}

// What is written reads back as the same value, in every zone form.
TEST(XsDateTime, RoundTrips) {
  KvTest::ScopedTimeZone zone("Asia/Kolkata");
  // The texts are already in the written form, with three millisecond digits, so the result can be
  // compared with the input itself. They include both ends of the year range and a BC date.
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
  // The tolerance is in days: 1e-9 is about 0.09 milliseconds, so a loss of a single millisecond
  // would fail.
  EXPECT_NEAR(static_cast<TDateTime>(y).Value, v.Value, 1e-9);
  // In Kolkata 07:08:09.010 is written as 01:38:09.010Z, and the cast must bring it back to the
  // host's local time.
  x.SetTimeZoneFormat(tzfUTC);
  y.FromString(x.ToString(true));
  EXPECT_NEAR(static_cast<TDateTime>(y).Value, v.Value, 1e-9);
}

// Adding a duration works on the record's own clock: a UTC record in UTC, an
// offset record in its offset, a zoneless one as clock time. The host's zone
// and its daylight-saving changes play no part, so every TZ gives the same.
TEST(XsDateTime, DurationArithmeticIgnoresTheHostZone) {
  struct {
    const char16_t* From;
    // Months are applied before the smaller parts. For P1YT1M, 2020-02-29T23:59 first becomes
    // 2021-02-28T23:59, and the minute then carries it to 1 March.
    const char16_t* Duration;
    int Sign;  // 1 adds, -1 subtracts
    const char16_t* To;
  } const cases[] = {
      // Berlin goes to summer time at 01:00Z, New York at 07:00Z, Dublin and
      // London at 01:00Z; back at 01:00Z (Europe) and 06:00Z (New York).
      {u"2021-03-28T00:59:00Z", u"PT1M", 1, u"2021-03-28T01:00:00Z"},
      {u"2021-03-14T06:59:00Z", u"PT1M", 1, u"2021-03-14T07:00:00Z"},
      {u"2021-03-28T01:00:00Z", u"PT1M", -1, u"2021-03-28T00:59:00Z"},
      {u"2021-10-31T00:59:59.999Z", u"PT0.001S", 1, u"2021-10-31T01:00:00.000Z"},
      {u"2021-10-31T00:30:00Z", u"PT1H", 1, u"2021-10-31T01:30:00Z"},
      {u"2021-03-27T12:00:00Z", u"P1D", 1, u"2021-03-28T12:00:00Z"},
      {u"2021-01-31T10:00:00Z", u"P1M", 1, u"2021-02-28T10:00:00Z"},
      // Offsets stay as written, whatever the host's offset at the new time.
      {u"2021-03-28T01:59:00+01:00", u"PT1M", 1, u"2021-03-28T02:00:00+01:00"},
      {u"2021-03-28T03:00:00+02:00", u"PT1H", -1, u"2021-03-28T02:00:00+02:00"},
      {u"2021-10-31T02:30:00+02:00", u"PT1H", 1, u"2021-10-31T03:30:00+02:00"},
      {u"2021-03-27T12:00:00+01:00", u"P1D", 1, u"2021-03-28T12:00:00+01:00"},
      {u"2021-03-13T12:00:00-05:00", u"P1D", 1, u"2021-03-14T12:00:00-05:00"},
      {u"2021-11-06T01:30:00-04:00", u"-P1D", -1, u"2021-11-07T01:30:00-04:00"},
      {u"2021-03-31T10:00:00+05:30", u"P1M", -1, u"2021-02-28T10:00:00+05:30"},
      {u"2020-02-29T23:59:00-14:00", u"P1YT1M", 1, u"2021-03-01T00:00:00-14:00"},
      // Zoneless records count on the clock, also through hours the host skips.
      {u"2021-03-28T01:59:00", u"PT1M", 1, u"2021-03-28T02:00:00"},
      {u"2021-03-28T02:30:00", u"PT1H", 1, u"2021-03-28T03:30:00"},
      {u"2021-03-27T02:30:00", u"P1D", 1, u"2021-03-28T02:30:00"},
      {u"2021-10-31T01:30:00", u"PT1H", 1, u"2021-10-31T02:30:00"},
      // Before 1899-12-30 a value's fraction is its time of day taken as
      // positive; the count still goes forward.
      {u"1800-01-01T10:00:00Z", u"PT1H", 1, u"1800-01-01T11:00:00Z"},
      {u"1899-12-30T00:10:00+01:00", u"PT20M", -1, u"1899-12-29T23:50:00+01:00"},
      {u"0001-01-01T00:00:00.001", u"PT0.001S", -1, u"0001-01-01T00:00:00.000"},
  };
  // Every row runs under each host zone with the same expected text. Lord Howe is included for its
  // half-hour daylight-saving shift.
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Europe/Dublin", "Australia/Lord_Howe", "UTC"}) {
    KvTest::ScopedTimeZone z(zone);
    for (const auto& c : cases) {
      TXsDateTime a;
      a.FromString(c.From);
      const TXsDuration d(c.Duration);
      const TXsDateTime r = c.Sign > 0 ? a + d : a - d;
      // Pos gives 0 when there is no point, so milliseconds are written just for rows whose
      // expected text has them.
      EXPECT_EQ(r.ToString(Pos(u".", c.To) > 0), c.To)
          << zone << " " << N(c.From) << (c.Sign > 0 ? " + " : " - ") << N(c.Duration);
      EXPECT_EQ(r.GetTimeZoneFormat(), a.GetTimeZoneFormat()) << zone << " " << N(c.From);
      EXPECT_EQ(a.ToString(Pos(u".", c.From) > 0), c.From) << "the left operand is kept";
    }
    // Dates and times follow the same rule on their own parts.
    TXsDate day;
    day.FromString(u"2021-03-27+01:00");
    EXPECT_EQ((day + TXsDuration(u"P1D")).ToString(), u"2021-03-28+01:00") << zone;
    TXsTime t;
    t.FromString(u"23:30:00.000+02:00");
    // A time has no date to carry into, so it wraps at midnight in both directions.
    EXPECT_EQ((t + TXsDuration(u"PT1H")).ToString(true), u"00:30:00.000+02:00") << zone;
    t.FromString(u"00:10:00.000Z");
    EXPECT_EQ((t - TXsDuration(u"PT20M")).ToString(true), u"23:50:00.000Z") << zone;
    // Nothing is written outside the years 1 to 9999.
    TXsDateTime edge;
    edge.FromString(u"0001-01-01T00:00:00Z");
    EXPECT_THROW((void)(edge - TXsDuration(u"PT0.001S")), EConvertError);
    // The year limit applies to the record's own clock. In UTC this is 18:59:59.999, five hours
    // before the end of the year, and one more millisecond is still refused.
    edge.FromString(u"9999-12-31T23:59:59.999+05:00");
    EXPECT_THROW((void)(edge + TXsDuration(u"PT0.001S")), EConvertError);
    EXPECT_THROW((void)(edge + TXsDuration(u"P1M")), EConvertError);
    // The era flag still has no arithmetic.
    TXsDateTime bc;
    bc.FromString(u"-0044-03-15T12:00:00Z");
    EXPECT_EQ(MessageOf<EConvertError>([&] { (void)(bc + TXsDuration(u"P1D")); }),
              u"BC TDateTime values are not supported!");
  }
}

// Every state the parts can reach is written as text that reads back to the
// same duration; a seconds count beyond 16 bits moves its whole minutes on.
TEST(XsDuration, WhatIsWrittenReadsBack) {
  struct {
    // Each field may hold a full 16-bit count. 65535 s plus 1000 ms is 65536 s, which no longer
    // fits and becomes 1092 min 16 s. If the minutes are full too, the carry climbs on: 65535 +
    // 1092 = 66627 min, or 1110 h 27 min.
    Word Days, Hours, Minutes, Seconds, MSeconds;
    const char16_t* Written;
  } const cases[] = {
      {0, 0, 0, 65535, 999, u"PT65535.999S"},
      {0, 0, 0, 65535, 1000, u"PT1092M16S"},
      {0, 0, 0, 65534, 1999, u"PT65535.999S"},
      {0, 0, 0, 65535, 65535, u"PT1093M20.535S"},
      {0, 0, 65535, 65535, 1000, u"PT1110H27M16S"},
      {0, 65535, 65535, 65535, 1000, u"P2776DT21H27M16S"},
      {0, 0, 1, 0, 65535, u"PT1M65.535S"},
  };
  for (const auto& c : cases) {
    // Built with the Add methods because parsing limits milliseconds to 999, so text could not
    // reach these states.
    TXsDuration d;
    d.AddDays(c.Days);
    d.AddHours(c.Hours);
    d.AddMinutes(c.Minutes);
    d.AddSeconds(c.Seconds);
    d.AddMSeconds(c.MSeconds);
    const String text = d.ToString();
    EXPECT_EQ(text, c.Written);
    TXsDuration back;
    ASSERT_NO_THROW(back.FromString(text)) << N(text);
    EXPECT_EQ(back.ToString(), text);
    // The same length: within a microsecond, the sums are of doubles.
    EXPECT_NEAR(static_cast<TKvDuration>(back).Seconds, static_cast<TKvDuration>(d).Seconds, 1e-6) << N(text);
    // This tolerance is in days, and 1e-11 of a day is again just under a microsecond.
    EXPECT_NEAR(back.ToDateTime().Value, d.ToDateTime().Value, 1e-11) << N(text);
  }
  // Days have nowhere to go: a sum that needs more than 65535 of them says so.
  TXsDuration full;
  // With all five parts full, the carry from milliseconds climbs through to the days, which have
  // no room left. The error comes when the text is written, not from the additions.
  for (auto add : {&TXsDuration::AddDays, &TXsDuration::AddHours, &TXsDuration::AddMinutes, &TXsDuration::AddSeconds,
                   &TXsDuration::AddMSeconds})
    (full.*add)(65535);
  EXPECT_THROW((void)full.ToString(), ERangeError);
}

// A TKvDuration of any length the parts can hold is assignable: seconds that
// a 16-bit count cannot hold are laid out as days, hours, minutes, seconds.
TEST(XsDuration, FromLongKvDurations) {
  struct {
    Integer Months;
    // Up to 65535 whole seconds stay a plain seconds count, even with a fraction. At 65536 the
    // split starts: 18 * 3600 + 12 * 60 + 16. Months are not split into years, so 14 is written
    // P14M. The last row fills the day part completely.
    double Seconds;
    bool Negative;
    const char16_t* Written;
  } const cases[] = {
      {0, 65535, false, u"PT65535S"},
      {0, 65535.5, false, u"PT65535.5S"},
      {0, 65536, false, u"PT18H12M16S"},
      {0, 86400, false, u"P1D"},
      {0, 86400, true, u"-P1D"},
      {14, 90061.25, false, u"P14M1DT1H1M1.25S"},
      {0, 65535.0 * 86400 + 86399.5, false, u"P65535DT23H59M59.5S"},
  };
  for (const auto& c : cases) {
    TXsDuration d;
    ASSERT_NO_THROW(d = TKvDuration(c.Months, c.Seconds, c.Negative)) << c.Seconds;
    EXPECT_EQ(d.ToString(), c.Written);
    const TKvDuration back = d;
    EXPECT_EQ(back.Months, c.Months);
    // The parts hold whole milliseconds, so a finer fraction could not come back exactly.
    EXPECT_NEAR(back.Seconds, c.Seconds, 1e-3);
    EXPECT_EQ(back.Negative, c.Negative);
  }
  // The operand is laid out as one day before the parts are added, hence P1DT1S and not PT86401S.
  EXPECT_EQ((TXsDuration(u"PT1S") + TKvDuration(0, 86400, false)).ToString(), u"P1DT1S");
  TXsDuration d;
  // One day and, below, one month more than a 16-bit part holds.
  EXPECT_THROW(d = TKvDuration(0, 65536.0 * 86400, false), ERangeError);
  EXPECT_THROW(d = TKvDuration(65536, 0, false), ERangeError);
}
