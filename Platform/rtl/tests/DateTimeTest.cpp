/*
 * Checks TDateTime values, which count days from 1899-12-30 with the time of day as a fraction,
 * through encoding, formatting, parsing, weekdays and time zones. Most tests walk a table of
 * cases, and later ones build their expected values with EncodeDate and EncodeTime, so a fault
 * there shows up in many places. Calls without a TFormatSettings expect month/day/year order and
 * English names. The time zone tests change the TZ variable of the whole process and put it back
 * through ScopedTZ, so they must not share the process with threads that read the environment.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <cmath>
#include <functional>

#include "Rtl.h"

using namespace Korvane;

namespace {

// Demands an EConvertError with exactly this text. An exception of another type passes through and
// fails the calling test; a missing one is recorded and the test goes on.
void ExpectConvertError(const std::function<void()>& ACall, const String& AMessage) {
  try {
    ACall();
    ADD_FAILURE() << "no exception, expected: " << StringToUtf8(AMessage);
  } catch (const EConvertError& e) {
    EXPECT_EQ(StringToUtf8(e.Message()), StringToUtf8(AMessage));
  }
}

// Serial numbers: python3 -c "from datetime import date; print((date(2000,1,1)-date(1899,12,30)).days)"
TEST(RtlDateTime, EncodeAndDecodeDates) {
  struct Case {
    Word Year, Month, Day;
    double Serial;
  };
  // 1900-03-01 is 61 because 1900 had no 29 February: 2 for 1 January, plus 31 and 28 days.
  const Case cases[] = {
      {1899, 12, 30, 0},
      {1900, 1, 1, 2},
      {1900, 3, 1, 61},
      {2000, 1, 1, 36526},
      {2024, 2, 29, 45351},
      {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
      {1899, 12, 29, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day).Value, c.Serial) << c.Year << "-" << c.Month << "-" << c.Day;
    Word y, m, d;
    DecodeDate(TDateTime(c.Serial + 0.75), y, m, d);
    // Below zero the fraction counts away from zero: -1.75 is still day -1, at 18:00, while -1 +
    // 0.75 = -0.25 already belongs to day 0. This second decode replaces that result.
    if (c.Serial < 0) DecodeDate(TDateTime(c.Serial - 0.75), y, m, d);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));

  // A marker value: the check after the loop shows that a failed TryEncodeDate leaves its output
  // untouched.
  TDateTime v(123);
  for (auto [y, m, d] : {std::tuple<Word, Word, Word>{2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31}, {0, 1, 1}, {10000, 1, 1}, {2024, 1, 0}}) {
    EXPECT_FALSE(TryEncodeDate(y, m, d, v));
    ExpectConvertError([y = y, m = m, d = d] { EncodeDate(y, m, d); }, u"Invalid argument to date encode");
  }
  EXPECT_EQ(v.Value, 123);
}

TEST(RtlDateTime, EncodeAndDecodeTimes) {
  // Halves and quarters are exact in binary, so comparing doubles with EXPECT_EQ holds here.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0).Value, 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0).Value, 0.25);
  Word h, n, s, z;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, z);
  EXPECT_EQ(std::tuple(h, n, s, z), std::tuple(Word(23), Word(59), Word(59), Word(999)));
  // A negative value: the day is the integer part, the time the fraction as positive.
  DecodeTime(TDateTime(-1.25), h, n, s, z);
  EXPECT_EQ(std::tuple(h, n, s, z), std::tuple(Word(6), Word(0), Word(0), Word(0)));
  // Rounding to the next day carries into the date.
  Word y, m, d;
  // 1e-10 of a day is about 9 microseconds, so the value rounds up to midnight of day 36526
  // although its integer part is 36525. Date and time must round alike, or they would name
  // different days.
  DecodeDate(TDateTime(36526 - 1e-10), y, m, d);
  DecodeTime(TDateTime(36526 - 1e-10), h, n, s, z);
  EXPECT_EQ(std::tuple(y, m, d, h), std::tuple(Word(2000), Word(1), Word(1), Word(0)));
  // Out of the years 1..9999 and not-a-number decode to zeros rather than garbage.
  for (double bad : {1e300, -1e300, std::nan(""), 2958466.0}) {
    // 2958466 is the first value out of range, one day after 9999-12-31 (2958465).
    DecodeDate(TDateTime(bad), y, m, d);
    EXPECT_EQ(std::tuple(y, m, d), std::tuple(Word(0), Word(0), Word(0))) << bad;
  }
  TDateTime v;
  // Each row puts one field just past its range; 24:00 is refused too, not read as the end of the
  // day.
  for (auto [hh, nn, ss, zz] : {std::tuple<Word, Word, Word, Word>{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}}) {
    EXPECT_FALSE(TryEncodeTime(hh, nn, ss, zz, v));
    ExpectConvertError([hh = hh, nn = nn, ss = ss, zz = zz] { EncodeTime(hh, nn, ss, zz); }, u"Invalid argument to time encode");
  }
}

TEST(RtlDateTime, FormatDateTimeGrammar) {
  // 2024-02-29 (a Thursday) 15:04:05.007, and a morning time on 2001-01-02 (a Tuesday).
  const TDateTime pm(EncodeDate(2024, 2, 29).Value + EncodeTime(15, 4, 5, 7).Value);
  // Hour 0 is chosen for the 12-hour clock, where 0:09 must show as 12:09 AM.
  const TDateTime am(EncodeDate(2001, 1, 2).Value + EncodeTime(0, 9, 8, 120).Value);
  struct Case {
    const char16_t* Format;
    TDateTime Value;
    const char16_t* Want;
  };
  // The am/pm marker switches the hour before it to the 12-hour clock and keeps the case it is
  // written in. Unknown letters pass through, an unclosed quote runs to the end, and "c" drops the
  // time at midnight, so 36526 gives the date alone.
  const Case cases[] = {
      {u"d dd ddd dddd", am, u"2 02 Tue Tuesday"},
      {u"m mm mmm mmmm", am, u"1 01 Jan January"},
      {u"yy yyyy y", am, u"01 2001 01"},
      {u"h:n:s.z", am, u"0:9:8.120"},
      {u"hh:nn:ss.zzz", pm, u"15:04:05.007"},
      {u"h:mm", pm, u"15:04"},  // m after h is minutes
      {u"hh mm", pm, u"15 04"},
      {u"mm/dd/yyyy", pm, u"02/29/2024"},  // m not after h is the month
      {u"h:mm am/pm", pm, u"3:04 pm"},
      {u"h:mm AM/PM", am, u"12:09 AM"},
      {u"hh:nn a/p", pm, u"03:04 p"},
      {u"h ampm", pm, u"3 PM"},
      {u"h", pm, u"15"},
      {u"am/pm h", pm, u"pm 15"},  // the marker must follow the hour
      {u"'h:m' \"dd\" h", pm, u"h:m dd 15"},
      {u"'unterminated", pm, u"unterminated"},
      {u"ddddd", pm, u"2/29/2024"},
      {u"dddddd", pm, u"Thursday, February 29, 2024"},
      {u"t|tt", pm, u"3:04 PM|3:04:05 PM"},
      {u"c", pm, u"2/29/2024 3:04:05 PM"},
      {u"c", TDateTime(36526), u"1/1/2000"},
      {u"xq#", pm, u"xq#"},
      {u"", TDateTime(36526.5), u"1/1/2000 12:00:00 PM"},
      {u"yyyy-mm-dd", TDateTime(-1.25), u"1899-12-29"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringToUtf8(FormatDateTime(c.Format, c.Value)), StringToUtf8(c.Want)) << StringToUtf8(c.Format);

  TFormatSettings s;
  // "/" and ":" in a format stand for these separators: dd/mm/yyyy comes out as 29.02.2024.
  s.DateSeparator = u'.';
  s.TimeSeparator = u'-';
  s.ShortDateFormat = u"dd/mm/yyyy";
  s.LongTimeFormat = u"hh:nn:ss";
  // The month names count from 0, so index 1 is February.
  s.LongMonthNames[1] = u"Februar";
  EXPECT_EQ(StringToUtf8(FormatDateTime(u"c|mmmm", pm, s)), "29.02.2024 15-04-05|Februar");
  EXPECT_EQ(StringToUtf8(DateTimeToStr(pm, s)), "29.02.2024 15-04-05");
  EXPECT_EQ(StringToUtf8(DateToStr(pm, s)), "29.02.2024");
  EXPECT_EQ(StringToUtf8(TimeToStr(pm, s)), "15-04-05");
  EXPECT_EQ(StringToUtf8(DateTimeToStr(TDateTime(45351))), "2/29/2024");
  // Formats that name each other stop instead of recursing.
  s.ShortDateFormat = u"c";
  s.LongTimeFormat = u"tt";
  // Only the return without an exception is checked; the resulting text is left open.
  EXPECT_NO_THROW(FormatDateTime(u"c", pm, s));
}

TEST(RtlDateTime, StrToDateTimeInTheSettingsOrder) {
  struct Case {
    const char16_t* Text;
    Word Y, M, D, H, N, S, Z;
  };
  // The order of month and day comes from the default ShortDateFormat. Parts left out read as
  // zero, so a time alone lands on day 0, 1899-12-30.
  const Case mdy[] = {
      {u"2/29/2024", 2024, 2, 29, 0, 0, 0, 0},
      {u" 12/31/1999  23:59 ", 1999, 12, 31, 23, 59, 0, 0},
      {u"1/2/2003 4:05:06", 2003, 1, 2, 4, 5, 6, 0},
      {u"1/2/2003 4:05:06.789", 2003, 1, 2, 4, 5, 6, 789},
      {u"1/2/2003 12:30 AM", 2003, 1, 2, 0, 30, 0, 0},
      {u"1/2/2003 12:30 pm", 2003, 1, 2, 12, 30, 0, 0},
      {u"1/2/2003 1:30 PM", 2003, 1, 2, 13, 30, 0, 0},
      {u"13:45", 1899, 12, 30, 13, 45, 0, 0},
  };
  for (const Case& c : mdy) {
    TDateTime v;
    ASSERT_TRUE(TryStrToDateTime(c.Text, v)) << StringToUtf8(c.Text);
    Word y, m, d, h, n, s, z;
    DecodeDate(v, y, m, d);
    DecodeTime(v, h, n, s, z);
    EXPECT_EQ(std::tuple(y, m, d, h, n, s, z), std::tuple(c.Y, c.M, c.D, c.H, c.N, c.S, c.Z)) << StringToUtf8(c.Text);
  }

  // ShortDateFormat gives the order of the parts and DateSeparator the character between them, so
  // both are set. With the defaults, 29.02.2024 is refused, as the list of bad texts below shows.
  TFormatSettings dmy;
  dmy.ShortDateFormat = u"dd.mm.yyyy";
  dmy.DateSeparator = u'.';
  EXPECT_EQ(StrToDateTime(u"29.02.2024 15:04", dmy).Value, EncodeDate(2024, 2, 29).Value + EncodeTime(15, 4, 0, 0).Value);
  TFormatSettings ymd;
  ymd.ShortDateFormat = u"yyyy-mm-dd";
  ymd.DateSeparator = u'-';
  EXPECT_EQ(StrToDateTime(u"2024-02-29", ymd).Value, 45351);

  // A date before 1899-12-30 keeps its time as a positive fraction.
  TDateTime old = StrToDateTime(u"12/29/1899 06:00");
  // Day -1 with 06:00 is -1 - 0.25. Adding the fraction would give -0.75, which is 18:00 on day 0.
  EXPECT_EQ(old.Value, -1.25);
  EXPECT_EQ(StringToUtf8(DateTimeToStr(old)), "12/29/1899 6:00:00 AM");

  // Two-digit years land in the window of 100 years that starts
  // TwoDigitYearCenturyWindow years before the current one.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The window moves with the clock, so the bounds are computed from the current local year rather
  // than written down.
  const int year = tm.tm_year + 1900;
  for (const char16_t* text : {u"1/1/00", u"1/1/49", u"1/1/75", u"1/1/99"}) {
    Word y, m, d;
    DecodeDate(StrToDateTime(text), y, m, d);
    // If the current year were 2024, the window would be 1974 to 2073: 75 reads as 1975 and 49 as
    // 2049.
    EXPECT_GE(y, year - 50) << StringToUtf8(text);
    EXPECT_LT(y, year + 50) << StringToUtf8(text);
    // substr(4) skips "1/1/" and leaves the two digits of the year.
    EXPECT_EQ(y % 100, StrToInt(String(text).substr(4))) << StringToUtf8(text);
  }
  // Two numbers only: the current year.
  Word y, m, d;
  DecodeDate(StrToDateTime(u"3/4"), y, m, d);
  EXPECT_EQ(std::tuple(int(y), m, d), std::tuple(year, Word(3), Word(4)));

  // With AM or PM the hour must be 1 to 12, so 13:00 PM and 0:10 AM fail. A lone hour is no time,
  // and a year of five digits is refused.
  for (const char16_t* bad : {u"", u"2/30/2024", u"13/1/2024", u"1/2/2024 x", u"1/2/2024 25:00", u"1/2/2024 13:00 PM",
                              u"1/2/2024 0:10 AM", u"1/2/2024 12:60", u"1/2/2024 12", u"1-2-2024", u"29.02.2024",
                              u"1/2/12345", u"abc"}) {
    TDateTime v;
    EXPECT_FALSE(TryStrToDateTime(bad, v)) << StringToUtf8(bad);
    ExpectConvertError([&] { StrToDateTime(bad); }, u"'" + String(bad) + u"' is not a valid date and time");
  }
}

}  // namespace

TEST(RtlDateTime, StrToDateAndStrToTimeTakeOnePartOnly) {
  TFormatSettings ymd;
  ymd.ShortDateFormat = u"yyyy-mm-dd";
  ymd.DateSeparator = u'-';
  EXPECT_EQ(StrToDate(u"2024-02-29", ymd).Value, 45351);
  EXPECT_EQ(StrToDate(u"2/29/2024").Value, 45351);
  EXPECT_EQ(StrToTime(u"18:30").Value, 0.7708333333333334);
  EXPECT_EQ(StrToTime(u"6:30:15 PM").Value, EncodeTime(18, 30, 15, 0).Value);
  // A time after the date is an error here, not ignored, although StrToDateTime accepts one.
  for (const char16_t* bad : {u"2024-02-29T10:00:00", u"2024-02-29 10:00", u"", u"10:00", u"2024-02-30"}) {
    TDateTime v;
    EXPECT_FALSE(TryStrToDate(bad, v, ymd)) << StringToUtf8(bad);
    ExpectConvertError([&] { StrToDate(bad, ymd); }, u"'" + String(bad) + u"' is not a valid date");
  }
  for (const char16_t* bad : {u"2/29/2024", u"2/29/2024 10:00", u"", u"25:00", u"10"}) {
    TDateTime v;
    EXPECT_FALSE(TryStrToTime(bad, v)) << StringToUtf8(bad);
    ExpectConvertError([&] { StrToTime(bad); }, u"'" + String(bad) + u"' is not a valid time");
  }
}

TEST(RtlDateTime, TwoWeekdayNumberings) {
  // 2021-03-07 was a Sunday.
  for (int i = 0; i < 7; ++i) {
    // Half a day is added to show that the time of day does not change the weekday.
    const TDateTime d(EncodeDate(2021, 3, 7).Value + i + 0.5);
    // DayOfWeek runs from Sunday = 1 to Saturday = 7, DayOfTheWeek from Monday = 1 to Sunday = 7.
    // For i = 0, a Sunday, they give 1 and 7.
    EXPECT_EQ(DayOfWeek(d), i + 1);
    EXPECT_EQ(DayOfTheWeek(d), i == 0 ? 7 : i);
  }
  // The day is the integer part, -1. Rounding down to -2 would give Thursday, 5.
  EXPECT_EQ(DayOfWeek(TDateTime(-1.25)), 6);  // 1899-12-29, a Friday
}

namespace {

// Sets TZ for a scope and restores the earlier state at its end, whether that was a value or no
// variable at all.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* AZone) {
    // The text is copied because the pointer from getenv may not survive the setenv that follows.
    if (const char* old = getenv("TZ")) FOld = old, FHad = true;
    setenv("TZ", AZone, 1);
  }
  ~ScopedTZ() {
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    // Makes the C library load the restored zone at once. The constructor makes no such call, so
    // the zone under test has to notice the new TZ by itself.
    tzset();
  }

 private:
  std::string FOld;
  bool FHad = false;
};

// Adding the time is right only from 1899-12-30 on; earlier days need it subtracted.
TDateTime At(Word Y, Word M, Word D, Word H, Word N) { return TDateTime(EncodeDate(Y, M, D).Value + EncodeTime(H, N, 0, 0).Value); }

}  // namespace

// Conversions follow TZ at once however it changes, to and from unset too,
// and after a tzset() of someone else that loaded another zone; only the
// look at the system's zone file with TZ unset is spared within a second.
TEST(RtlTimeZone, SeesEveryChangeOfTZAtOnce) {
  const TTimeZone& zone = TTimeZone::Local();
  const TDateTime t = At(2021, 7, 1, 10, 0);
  ScopedTZ keep("UTC");  // puts back what the test found
  unsetenv("TZ");
  const Integer LSystem = zone.UtcOffsetAt(t);
  // The second zone must differ from the system's, which is not known beforehand. India is 19800
  // seconds ahead of UTC; if the system has that offset, Berlin with its 7200 in July is used.
  const char* LOther = LSystem == 19800 ? "Europe/Berlin" : "Asia/Kolkata";
  const Integer LOtherOffset = LSystem == 19800 ? 7200 : 19800;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    setenv("TZ", LOther, 1);
    EXPECT_EQ(zone.UtcOffsetAt(t), LOtherOffset);
    unsetenv("TZ");
    EXPECT_EQ(zone.UtcOffsetAt(t), LSystem);
    EXPECT_EQ(zone.UtcOffsetAt(t), LSystem);
    // Another zone loaded behind our back, then TZ unset without a tzset().
    setenv("TZ", LOther, 1);
    tzset();
    unsetenv("TZ");
    EXPECT_EQ(zone.UtcOffsetAt(t), LSystem);
    // The divisor is a double on purpose: with integers, an offset of less than a day would become
    // 0.
    EXPECT_NEAR(zone.ToLocalTime(t).Value, t.Value + LSystem / 86400.0, 1e-9);
  }
}

TEST(RtlTimeZone, FollowsTZAndReadsRepeatedHoursAsStandardTime) {
  const TTimeZone& zone = TTimeZone::Local();
  {
    ScopedTZ tz("Europe/Berlin");
    EXPECT_NEAR(zone.ToLocalTime(At(2021, 7, 1, 10, 0)).Value, At(2021, 7, 1, 12, 0).Value, 1e-9);
    EXPECT_NEAR(zone.ToUniversalTime(At(2021, 1, 1, 12, 0)).Value, At(2021, 1, 1, 11, 0).Value, 1e-9);
    // 02:30 on 31 October 2021 came twice: CEST first, then CET.
    EXPECT_NEAR(zone.ToUniversalTime(At(2021, 10, 31, 2, 30)).Value, At(2021, 10, 31, 1, 30).Value, 1e-9);
    // With true the first pass through the hour is meant, in summer time: 02:30 less two hours is
    // 00:30 UTC. Without it, standard time takes off one hour.
    EXPECT_NEAR(zone.ToUniversalTime(At(2021, 10, 31, 2, 30), true).Value, At(2021, 10, 31, 0, 30).Value, 1e-9);
    EXPECT_EQ(zone.UtcOffsetAt(At(2021, 7, 1, 0, 0)), 7200);
    TDateTime stdStart, dstStart;
    ASSERT_TRUE(zone.YearTransitions(2021, stdStart, dstStart));
    // Both changes are given in the clock time that ends there: summer time ends at 03:00 CEST,
    // standard time at 02:00 CET.
    EXPECT_NEAR(stdStart.Value, At(2021, 10, 31, 3, 0).Value, 1e-9);
    EXPECT_NEAR(dstStart.Value, At(2021, 3, 28, 2, 0).Value, 1e-9);
  }
  {
    ScopedTZ tz("Asia/Kolkata");
    EXPECT_NEAR(zone.ToLocalTime(At(2021, 7, 1, 10, 0)).Value, At(2021, 7, 1, 15, 30).Value, 1e-9);
    TDateTime stdStart, dstStart;
    // A zone without changes in that year returns false and sets both outputs to zero.
    EXPECT_FALSE(zone.YearTransitions(2021, stdStart, dstStart));
    EXPECT_EQ(stdStart.Value, 0);
    EXPECT_EQ(dstStart.Value, 0);
  }
  {
    // Before 1899-12-30 the time of day stays a positive fraction.
    ScopedTZ tz("UTC-1");
    // 06:00 on day -1 becomes 07:00, which is -1 - 7/24. Adding 1/24 to the raw value would
    // instead move the clock back to 05:00.
    EXPECT_NEAR(zone.ToLocalTime(TDateTime(-1.25)).Value, -1.2916666666666667, 1e-12);  // POSIX "UTC-1" is east
    EXPECT_NEAR(zone.ToUniversalTime(TDateTime(-1.2916666666666667)).Value, -1.25, 1e-12);
    // 25569 is the serial number of 1970-01-01, where time() starts counting. Two seconds are
    // allowed because time() drops fractions and the two clocks are read one after the other.
    EXPECT_NEAR(Now().Value - zone.ToLocalTime(TDateTime(25569.0 + std::time(nullptr) / 86400.0)).Value, 0, 2.0 / 86400);
  }
}
