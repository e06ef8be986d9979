// ISO 8601 text, the older readers and writers, the zone offset, the
// calendar routines and the time texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include "KvTestEnv.h"
#include "uKvClasses_TextParser.h"
#include "uKvDateTimeUtils.h"

using namespace Korvane;
using KvTest::ScopedTimeZone;

namespace {

// Before 1899-12-30 the whole part of the value is negative while the fraction still counts
// forward from midnight, so the time has to be subtracted there. 1899-12-29 06:00 is -1 - 0.25 =
// -1.25; adding would give -0.75, which reads as 18:00 of day zero.
TDateTime DT(Word Y, Word M, Word D, Word H = 0, Word N = 0, Word S = 0, Word Z = 0) {
  const double d = EncodeDate(Y, M, D).Value, t = EncodeTime(H, N, S, Z).Value;
  return TDateTime(d >= 0 ? d + t : d - t);
}

std::string Text(const String& S) { return StringToUtf8(S); }

// "ClassName: message", or "" when the call returns.
std::string Raised(const std::function<void()>& ACall) {
  // Only Exception and its descendants are caught. Something else thrown by the call leaves this
  // helper and fails the test by itself.
  try {
    ACall();
  } catch (const Exception& e) {
    return Text(e.ClassName()) + ": " + Text(e.Message());
  }
  return "";
}

// One tuple lets a single EXPECT_EQ compare a whole decode result. The zone format is cast to int,
// so the tables can list the enumerators in a plain int slot.
auto Fields(const TKvDateTimeParts& p) {
  return std::make_tuple(p.HasDate, p.Year, p.Month, p.Day, p.HasTime, p.Hour, p.Min, p.Sec, p.MSec, p.IsBC,
                         int(p.TimeZoneFormat), p.OffSet);
}

// Puts the global FormatSettings back when the scope ends, also after an exception, so that a
// changed separator or date format does not leak into later tests.
class SettingsGuard {
 public:
  SettingsGuard() : FSaved(FormatSettings) {}
  ~SettingsGuard() { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

}  // namespace

TEST(KvISODateTime, DecodeStepByStep) {
  using F = decltype(Fields(TKvDateTimeParts()));
  // Taken from Fields itself, so the expected rows keep the same order and types as the tuple they
  // are compared with.
  struct Case {
    const char16_t* Text;
    F Expect;
  };
  // Decoding splits the text without checking ranges: month 13 and hour 25 come back as written.
  // The fraction is cut to milliseconds, not rounded, so .1239 gives 123. A "Z" counts only after
  // a seconds part: "12:30Z" stays tzfNA, whereas "12:30-05:00" does yield its offset, in signed
  // minutes: -(5 * 60) = -300. A blank in place of "T" ends the reading after the date, and the
  // leading "-" sets IsBC while the year stays positive.
  const Case cases[] = {
      {u"2021-03-04T10:20:30.5+01:30", {true, 2021, 3, 4, true, 10, 20, 30, 500, false, tzfOffset, 90}},
      {u"20210304T10:20:30Z", {true, 2021, 3, 4, true, 10, 20, 30, 0, false, tzfUTC, 0}},
      // Without its colons the minute is read after the first separator place.
      {u"20210304T102030Z", {true, 2021, 3, 4, true, 10, 3, 0, 0, false, tzfUTC, 0}},
      {u"10:20", {false, 0, 0, 0, true, 10, 20, 0, 0, false, tzfNA, 0}},
      {u"10:20:05,123456", {false, 0, 0, 0, true, 10, 20, 5, 123, false, tzfNA, 0}},
      {u"12:30Z", {false, 0, 0, 0, true, 12, 30, 0, 0, false, tzfNA, 0}},
      {u"12:30-05:00", {false, 0, 0, 0, true, 12, 30, 0, 0, false, tzfOffset, -300}},
      {u"10:20:30.25", {false, 0, 0, 0, true, 10, 20, 30, 250, false, tzfNA, 0}},
      {u"10:20:0000000007.98765432109876Z", {false, 0, 0, 0, true, 10, 20, 7, 987, false, tzfUTC, 0}},
      {u"10:20:.Z", {false, 0, 0, 0, true, 10, 20, 0, 0, false, tzfUTC, 0}},
      // Two characters go to StrToInt as they stand: blanks, signs, "$" hex.
      {u" 1:$A", {false, 0, 0, 0, true, 1, 10, 0, 0, false, tzfNA, 0}},
      {u"$0FF-03-04", {true, 255, 3, 4, false, 0, 0, 0, 0, false, tzfNA, 0}},
      {u"10:20:30.1239Z", {false, 0, 0, 0, true, 10, 20, 30, 123, false, tzfUTC, 0}},
      {u"2021-03-04", {true, 2021, 3, 4, false, 0, 0, 0, 0, false, tzfNA, 0}},
      {u"2021-03-04 10:20", {true, 2021, 3, 4, false, 0, 0, 0, 0, false, tzfNA, 0}},
      {u"-0044-03-15", {true, 44, 3, 15, false, 0, 0, 0, 0, true, tzfNA, 0}},
      {u"2021-13-45T25:61:61", {true, 2021, 13, 45, true, 25, 61, 61, 0, false, tzfNA, 0}},
      {u"", {}},
      {u"0", {}},
  };
  // The rows with {} expect a tuple of zeros and false: an empty text and a lone "0" decode to
  // nothing instead of raising.
  for (const Case& c : cases) EXPECT_EQ(Fields(KvDecodeISODateTime(c.Text)), c.Expect) << Text(c.Text);

  // Texts that stop in the middle of a part raise the parser's own end-of-text exception. An
  // offset without its colon belongs here too: "+0100" runs out of characters where "+01:30" does
  // not.
  for (const char16_t* eof : {u"2021", u"2021-03", u"2021-03-04T10", u"10:2", u"10:20:30+01", u"-",
                              u"2021-03-04T10:20:30+0100"})
    EXPECT_THROW(KvDecodeISODateTime(eof), EKvTextParserEOF) << Text(eof);
  // Characters that are present but not numeric give a conversion error, with the two characters
  // as they were cut out of the text.
  EXPECT_EQ(Raised([] { KvDecodeISODateTime(u"2021-AB-04"); }), "EConvertError: 'AB' is not a valid integer value");
  EXPECT_THROW(KvDecodeISODateTime(u"10:xx"), EConvertError);
  // The seconds are read with as many digits as there are, so a number too large for the integer
  // type must fail and not wrap.
  EXPECT_THROW(KvDecodeISODateTime(u"10:20:99999999999"), EConvertError);
}

TEST(KvISODateTime, PartsGiveValues) {
  // A text without an offset is taken as local time by UTC(), so the zone has to be fixed for the
  // expected values to hold on every machine.
  ScopedTimeZone zone("Europe/Berlin");
  const TKvDateTimeParts p = KvDecodeISODateTime(u"2021-03-04T10:20:30.5+01:30");
  // Days since 1899-12-30: 44197 for 2021-01-01, plus 31 + 28 + 3.
  EXPECT_EQ(p.Date().Value, 44259);
  EXPECT_DOUBLE_EQ(p.Time().Value, EncodeTime(10, 20, 30, 500).Value);
  EXPECT_DOUBLE_EQ(p.DateTime().Value, DT(2021, 3, 4, 10, 20, 30, 500).Value);
  // UTC takes the offset away: 10:20:30.5 less 90 minutes is 08:50:30.5. The tolerance of 1e-9
  // days is about 0.09 milliseconds.
  EXPECT_NEAR(p.UTC().Value, DT(2021, 3, 4, 8, 50, 30, 500).Value, 1e-9);
  // No zone in the text, so Berlin summer time applies: 12:00 at +02:00 is 10:00 UTC. With "Z", as
  // in the next check, the value is left alone.
  EXPECT_NEAR(KvDecodeISODateTime(u"2021-07-01T12:00:00").UTC().Value, DT(2021, 7, 1, 10).Value, 1e-9);
  EXPECT_EQ(KvDecodeISODateTime(u"2021-07-01T12:00:00Z").UTC().Value, DT(2021, 7, 1, 12).Value);
  // A part that was not read counts as zero, which makes a time alone fall on day zero and a date
  // alone fall on midnight.
  EXPECT_DOUBLE_EQ(KvDecodeISODateTime(u"10:20").DateTime().Value, EncodeTime(10, 20, 0, 0).Value);
  EXPECT_EQ(KvDecodeISODateTime(u"10:20").Date().Value, 0);
  EXPECT_EQ(KvDecodeISODateTime(u"2021-03-04").Time().Value, 0);

  // A BC date is the negated value of the same date AD. As year 44 AD is itself below zero, the
  // result is a positive number, so it must not be ordered against ordinary dates.
  const TKvDateTimeParts bc = KvDecodeISODateTime(u"-0044-03-15");
  EXPECT_EQ(bc.Date().Value, -EncodeDate(44, 3, 15).Value);
  // The range check the decoder leaves out happens here, when the parts are encoded: month 13,
  // hour 25 and 29 February of a common year raise only now.
  EXPECT_THROW(KvDecodeISODateTime(u"2021-13-01").Date(), EConvertError);
  EXPECT_THROW(KvDecodeISODateTime(u"25:00").Time(), EConvertError);
  EXPECT_THROW(KvDecodeISODateTime(u"2021-02-29T10:00").UTC(), EConvertError);

  // The default's parts, and nothing marked as read.
  const TKvDateTimeParts def = KvDecodeISODateTimeDef(u"2021-AB", DT(2020, 5, 6, 7, 8, 9, 10));
  // HasDate and HasTime stay false although the numbers are filled in, which is how a caller can
  // tell a default from a date that was read.
  EXPECT_EQ(Fields(def), Fields(TKvDateTimeParts{false, 2020, 5, 6, false, 7, 8, 9, 10, false, tzfNA, 0}));
  // A zero TDateTime is 1899-12-30, so that day shows up as the default's date and not as zeros.
  EXPECT_EQ(Fields(KvDecodeISODateTimeDef(u"2021", TDateTime())), Fields(TKvDateTimeParts{false, 1899, 12, 30}));
  EXPECT_EQ(KvDecodeISODateTimeDef(u"2021-03-04", TDateTime()).Day, 4);
}

TEST(KvISODateTime, Writers) {
  EXPECT_EQ(KvDateTimeToISOStr(DT(2021, 1, 1, 0, 0, 0, 7), true), u"2021-01-01T00:00:00.007");
  // Without milliseconds the 7 ms are dropped from the text. The year is padded to four digits, as
  // the next check shows with 987.
  EXPECT_EQ(KvDateTimeToISOStr(DT(2021, 1, 1, 0, 0, 0, 7), false), u"2021-01-01T00:00:00");
  EXPECT_EQ(KvDateTimeToISOStr(DT(987, 11, 9, 23, 59, 58, 999), true), u"0987-11-09T23:59:58.999");
  EXPECT_EQ(KvDateToISOStr(DT(2021, 3, 4, 18)), u"2021-03-04");
  // The time writer keeps the full date-and-time form but puts day zero in place of the value's
  // own date.
  EXPECT_EQ(KvTimeToISOStr(DT(2021, 1, 1, 13, 5), false), u"1899-12-30T13:05:00");
  EXPECT_EQ(KvTimeToISOStr(DT(2021, 1, 1, 13, 5, 1, 20), true), u"1899-12-30T13:05:01.020");
  // Read back by the reader.
  const TKvDateTimeParts p = KvDecodeISODateTime(KvDateTimeToISOStr(DT(2024, 2, 29, 23, 59, 59, 999), true));
  // The last millisecond of a leap day is the value most likely to slip: rounding up by one unit
  // would turn it into 1 March.
  EXPECT_EQ(Fields(p), Fields(TKvDateTimeParts{true, 2024, 2, 29, true, 23, 59, 59, 999, false, tzfNA, 0}));
}

TEST(KvISODateTime, OlderReaders) {
  ScopedTimeZone zone("Europe/Berlin");  // +01:00 in January
  // Both spellings of the date, with and without hyphens, are read; an empty text and a date of
  // zeros mean 0, not an error.
  EXPECT_EQ(KvISOStrToDate(u"2021-03-04").Value, 44259);
  EXPECT_EQ(KvISOStrToDate(u"20210304").Value, 44259);
  EXPECT_EQ(KvISOStrToDate(u"0000-00-00").Value, 0);
  EXPECT_EQ(KvISOStrToDate(u"").Value, 0);
  EXPECT_THROW(KvISOStrToDate(u"2021-02-30"), EConvertError);
  EXPECT_THROW(KvISOStrToDate(u"2021-0x-04"), EConvertError);
  // Unlike the decoder above, which raises EKvTextParserEOF here, the older reader reports a year
  // on its own as EConvertError.
  EXPECT_THROW(KvISOStrToDate(u"2021"), EConvertError);

  // The older readers return local time. 12:00+02:00 is 10:00 UTC, which is 11:00 in Berlin;
  // 12:00-02:30 is 14:30 UTC, hence 15:30.
  EXPECT_NEAR(KvISOStrToDateTime(u"2021-01-01T12:00:00+02:00").Value, DT(2021, 1, 1, 11).Value, 1e-9);
  EXPECT_NEAR(KvISOStrToDateTime(u"2021-01-01T12:00:00-02:30").Value, DT(2021, 1, 1, 15, 30).Value, 1e-9);
  // With no zone in the text the clock time is taken over unchanged.
  EXPECT_DOUBLE_EQ(KvISOStrToDateTime(u"2021-01-01T12:00:00").Value, DT(2021, 1, 1, 12).Value);
  EXPECT_NEAR(KvISOStrToDateTime(u"2021-01-01T12:00:00.5Z").Value, DT(2021, 1, 1, 13, 0, 0, 500).Value, 1e-9);
  // A zone mark directly after a date is honoured as well: midnight UTC becomes 01:00 in Berlin.
  EXPECT_NEAR(KvISOStrToDateTime(u"2021-01-01Z").Value, DT(2021, 1, 1, 1).Value, 1e-9);
  EXPECT_EQ(KvISOStrToDateTime(u"0").Value, 0);
  EXPECT_THROW(KvISOStrToDateTime(u"2021-01-01T12:00:00.5x"), EConvertError);

  // The digits after the point are a decimal fraction of a second, so .25 has to become 250 ms and
  // not 25.
  EXPECT_DOUBLE_EQ(KvISOStrToTime(u"T12:00:00.25").Value, EncodeTime(12, 0, 0, 250).Value);
  EXPECT_DOUBLE_EQ(KvISOStrToTime(u"08:09:10").Value, EncodeTime(8, 9, 10, 0).Value);
  EXPECT_NEAR(KvISOStrToTime(u"T12:00:00Z").Value, EncodeTime(13, 0, 0, 0).Value, 1e-9);
  // The fraction runs to the end of the text, "Z" and all.
  EXPECT_EQ(Raised([] { KvISOStrToTime(u"T12:00:00.5Z"); }), "EConvertError: '5Z' is not a valid integer value");
  EXPECT_THROW(KvISOStrToTime(u"T25:00:00"), EConvertError);
  EXPECT_EQ(KvISOStrToTime(u"").Value, 0);
}

TEST(KvDuration, EncodeSums) {
  // Years and months go into a month count, 1 * 12 + 2 = 14, as they have no fixed length. The
  // rest becomes seconds: 259200 + 14400 + 300 + 6.007 = 273906.007. The sign is held apart, so
  // both sums stay positive.
  const TKvDuration d = KvEncodeDuration(1, 2, 3, 4, 5, 6, 7, true);
  EXPECT_EQ(d.Months, 14);
  EXPECT_DOUBLE_EQ(d.Seconds, 3 * 86400 + 4 * 3600 + 5 * 60 + 6.007);
  EXPECT_TRUE(d.Negative);
  const TKvDuration c = TKvDuration::Create(5, 1.5, false);
  EXPECT_EQ(std::tuple(c.Months, c.Seconds, c.Negative), std::tuple(5, 1.5, false));
}

TEST(KvTimeZoneOffset, TotalExactHoursAndMinutesRounded) {
  // Total carries the signed offset in minutes. Hours and Minutes are unsigned, so -330 appears as
  // 5 and 30 and the direction can be read from Total alone.
  struct Case {
    const char* Zone;
    Integer Total;
    Word Hours, Minutes;
    const char* Name;
  };
  // POSIX TZ strings count west as positive.
  const Case cases[] = {
      {"UTC-1", 60, 1, 0, "GMT +1"},
      {"XXX+5:30", -330, 5, 30, "GMT -5"},
      {"XXX-5:30", 330, 5, 30, "GMT +5"},
      {"XXX-0:59", 59, 1, 0, "GMT"},
      {"XXX-1:58", 118, 2, 0, "GMT +1"},
      {"XXX-1:02", 62, 1, 0, "GMT +1"},
      {"XXX+1:03", -63, 1, 3, "GMT -1"},
      {"UTC0", 0, 0, 0, "GMT"},
      {"EST5", -300, 5, 0, "GMT -5"},
      {"XXX-12:45", 765, 12, 45, "GMT +12"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.Zone);
    // These zones have a fixed offset, so a modern date, a time on day zero and a negative value
    // must agree. The last two exercise the values around and below zero.
    for (const TDateTime at : {DT(2021, 6, 1, 12), DT(1899, 12, 30, 0, 30), TDateTime(-700.75)}) {
      // Starting values that no row expects, so an output parameter left unwritten shows up as a
      // mismatch.
      Integer total = -1;
      Word h = 99, m = 99;
      KvCalcTimeZoneOffset(at, total, h, m);
      EXPECT_EQ(std::tuple(total, h, m), std::tuple(c.Total, c.Hours, c.Minutes)) << c.Zone << " at " << at.Value;
    }
    EXPECT_EQ(Text(KvGetTimeZone()), c.Name) << c.Zone;
  }
  ScopedTimeZone berlin("Europe/Berlin");
  Integer total;
  Word h, m;
  // The offset belongs to the date passed in, not to today: July in Berlin has summer time, 60 +
  // 60 minutes.
  KvCalcTimeZoneOffset(DT(2021, 7, 1, 12), total, h, m);
  EXPECT_EQ(total, 120);
  KvCalcTimeZoneOffset(DT(2021, 10, 31, 2, 30), total, h, m);  // twice on the clock: standard time
  EXPECT_EQ(total, 60);
}

TEST(KvCalendar, PeriodsAndAdding) {
  // A day the target month lacks becomes that month's last day, in both directions. The time of
  // day is carried along, as the checks with 6:00 and 12:00 show.
  EXPECT_EQ(KvAddMonths(DT(2021, 1, 31), 1).Value, DT(2021, 2, 28).Value);
  EXPECT_EQ(KvAddMonths(DT(2021, 3, 31), -1).Value, DT(2021, 2, 28).Value);
  // Thirteen months back cross two year ends: January 2021 less 12 is January 2020, less one more
  // is December 2019.
  EXPECT_EQ(KvAddMonths(DT(2021, 1, 15, 6), -13).Value, DT(2019, 12, 15, 6).Value);
  EXPECT_EQ(KvAddMonths(DT(2020, 12, 31, 12), 14).Value, DT(2022, 2, 28, 12).Value);
  EXPECT_EQ(KvAddQuarters(DT(2021, 11, 30), 1).Value, DT(2022, 2, 28).Value);
  EXPECT_EQ(KvAddYears(DT(2020, 2, 29, 18), 1).Value, DT(2021, 2, 28, 18).Value);
  EXPECT_EQ(KvAddYears(DT(2020, 2, 29), 4).Value, DT(2024, 2, 29).Value);
  EXPECT_THROW(KvAddYears(DT(9999, 1, 1), 1), EConvertError);
  // The amount comes to -65536. In 16 bits that is zero, so a year calculated in a Word would wrap
  // to 2021 and pass; it has to raise.
  EXPECT_THROW(KvAddYears(DT(2021, 1, 1), -65536 + 2021 - 2021), EConvertError);
  EXPECT_THROW(KvAddMonths(DT(1, 1, 1), -1), EConvertError);
  EXPECT_THROW(KvAddMonths(DT(2021, 1, 1), INT32_MAX), EConvertError);
  // A quarter is three months, so the multiplication alone leaves the 32-bit range here and must
  // raise as well.
  EXPECT_THROW(KvAddQuarters(DT(2021, 1, 1), INT32_MIN), EConvertError);
  EXPECT_DOUBLE_EQ(KvAddWeeks(DT(2021, 1, 1), 2).Value, DT(2021, 1, 15).Value);
  // Hours, minutes and seconds are added as fractions of a day: 36 / 24 = 1.5. Seconds are
  // compared with a tolerance because most of their fractions are not exact in binary.
  EXPECT_DOUBLE_EQ(KvAddHrs(DT(2021, 1, 1), 36).Value, DT(2021, 1, 2, 12).Value);
  EXPECT_DOUBLE_EQ(KvAddMins(DT(2021, 1, 1), -90).Value, DT(2020, 12, 31, 22, 30).Value);
  EXPECT_NEAR(KvAddSecs(DT(2021, 1, 1), 61).Value, DT(2021, 1, 1, 0, 1, 1).Value, 1e-10);
  EXPECT_NEAR(KvAddMSecs(DT(2021, 1, 1), 1500).Value, DT(2021, 1, 1, 0, 0, 1, 500).Value, 1e-10);

  // The start of the month loses the time of day, while the week functions below keep it: 08:00 on
  // Wednesday becomes 08:00 on Sunday.
  EXPECT_EQ(KvBOMonth(DT(2021, 2, 17, 9)).Value, DT(2021, 2, 1).Value);
  EXPECT_EQ(KvEOMonth(2024, 2).Value, DT(2024, 2, 29).Value);
  // The end of a period is its last day at midnight, not its last moment. A range test with "<="
  // would miss the rest of that day.
  EXPECT_EQ(KvEOYear(DT(2021, 6, 6)).Value, DT(2021, 12, 31).Value);
  EXPECT_EQ(KvBOYear(2021).Value, DT(2021, 1, 1).Value);
  // 2021-03-10 is a Wednesday; weeks beginning on Sunday and on Monday.
  EXPECT_EQ(KvBOWeek(DT(2021, 3, 10, 8), 1).Value, DT(2021, 3, 7, 8).Value);
  EXPECT_EQ(KvBOWeek(DT(2021, 3, 10), 2).Value, DT(2021, 3, 8).Value);
  // The second argument numbers the weekdays from Sunday = 1. With 4, Wednesday itself starts the
  // week, so the date comes back unchanged.
  EXPECT_EQ(KvBOWeek(DT(2021, 3, 10), 4).Value, DT(2021, 3, 10).Value);
  // The two overloads end the week on different days: from a date it is Saturday the 13th, from a
  // week number it is Sunday the 14th.
  EXPECT_EQ(KvEOWeek(DT(2021, 3, 10, 8)).Value, DT(2021, 3, 13, 8).Value);
  EXPECT_EQ(KvEOWeek(2021, 10).Value, DT(2021, 3, 14).Value);
  // Century years are leap years only when divisible by 400, hence 29 days in 2000 and 28 in 1900.
  EXPECT_EQ(std::tuple(KvDaysInMonth(2023, 2), KvDaysInMonth(2000, 2), KvDaysInMonth(1900, 2),
                       KvDaysInMonth(DT(2021, 4, 5))),
            std::tuple(28, 29, 28, 30));
  EXPECT_EQ(std::tuple(KvDaysInYear(2024), KvDaysInYear(DT(2100, 1, 1))), std::tuple(366, 365));
  EXPECT_EQ(KvDayOfYear(DT(2021, 12, 31, 23)), 365);
  // 4 March 2021 is day 31 + 28 + 4 = 63 of the year.
  EXPECT_EQ(std::tuple(KvDecodeDate(DT(2021, 3, 4), dtYear), KvDecodeDate(DT(2021, 3, 4), dtMonth),
                       KvDecodeDate(DT(2021, 3, 4), dtDayOfYear), KvDecodeDate(DT(2021, 3, 4), dtDayOfMonth),
                       KvDayOfMonth(DT(2021, 3, 4))),
            std::tuple(2021, 3, 63, 4, 4));
  // Counts calendar days and ignores the times; the plain difference would be about 3.9.
  EXPECT_EQ(KvDateCompare(DT(2021, 3, 4, 23), DT(2021, 3, 1, 1)), 3);
  EXPECT_EQ(KvCalculateAge(TDateTime(0)), 0);
  // Someone whose thirtieth birthday is tomorrow is still 29; with the birthday today, the next
  // check gets 30. Now() is cut to midnight so that the hour of the test run plays no part.
  EXPECT_EQ(KvCalculateAge(KvAddYears(KvAddDays(TDateTime(std::trunc(Now().Value)), 1), -30)), 29);
  EXPECT_EQ(KvCalculateAge(KvAddYears(TDateTime(std::trunc(Now().Value)), -30)), 30);
}

TEST(KvCalendar, WeeksAndWeekdays) {
  // First Thursdays by the weekday of 1 January, Sunday to Saturday.
  const std::tuple<Word, Word> thursdays[] = {{2017, 5}, {2018, 4}, {2019, 3}, {2020, 2}, {2015, 1}, {2021, 7}, {2022, 6}};
  for (auto [year, day] : thursdays) {
    // The result lies between 1 and 7 January. 2015 began on a Thursday and gives the 1st; 2021
    // began on a Friday and gives the 7th.
    EXPECT_EQ(KvFirstThursdayOfYear(year).Value, DT(year, 1, day).Value) << year;
    EXPECT_EQ(DayOfWeek(KvFirstThursdayOfYear(DT(year, 7, 1))), 5) << year;
  }
  // Returns the Monday of the ISO week. Week 1 holds the first Thursday, which is 7 January in
  // 2021, so it starts on the 4th.
  EXPECT_EQ(KvWeekToDate(2021, 1).Value, DT(2021, 1, 4).Value);
  EXPECT_EQ(KvWeekToDate(2020, 53).Value, DT(2020, 12, 28).Value);
  EXPECT_EQ(KvWeekOfYear(DT(2021, 1, 1)), 1);  // before the Monday of ISO week 1
  EXPECT_EQ(KvWeekOfYear(DT(2021, 1, 11)), 2);
  EXPECT_EQ(KvWeekOfYear(DT(2024, 12, 31)), 53);  // ISO says week 1 of 2025
  // With true the year goes in front; the week has two digits either way, so the texts sort in
  // date order.
  EXPECT_EQ(KvWeekOfYear(DT(2021, 2, 4), true), u"202105");
  EXPECT_EQ(KvWeekOfYear(DT(2021, 2, 4), false), u"05");

  const TDateTime saturday = DT(2021, 3, 13, 10), sunday = DT(2021, 3, 14, 10);
  // wdLast moves a weekend back to Friday and wdNext moves it on to Monday, by one or two days,
  // with the time kept. Weekdays stay as they are.
  EXPECT_EQ(KvClosestWeekDay(saturday, wdLast).Value, DT(2021, 3, 12, 10).Value);
  EXPECT_EQ(KvClosestWeekDay(sunday, wdLast).Value, DT(2021, 3, 12, 10).Value);
  EXPECT_EQ(KvClosestWeekDay(saturday, wdNext).Value, DT(2021, 3, 15, 10).Value);
  EXPECT_EQ(KvClosestWeekDay(sunday, wdNext).Value, DT(2021, 3, 15, 10).Value);
  EXPECT_EQ(KvClosestWeekDay(DT(2021, 3, 10), wdNext).Value, DT(2021, 3, 10).Value);
  EXPECT_EQ(KvClosestWeekDay(TDateTime(-1), wdNext).Value, -1);  // 1899-12-29 is a Friday anyway
  EXPECT_EQ(KvClosestWeekDay(TDateTime(0), wdNext).Value, 0);    // a Saturday, but not above 0
}

TEST(KvCalendar, RoundTime) {
  // Seconds are dropped first, then the minute goes up to the next multiple, not to the nearest
  // one. That is why 10:52 becomes 11:00 although 10:45 is closer, and why 10:30:10 stays at
  // 10:30.
  EXPECT_DOUBLE_EQ(KvRoundTime(DT(2021, 3, 4, 10, 7, 45), 15).Value, DT(2021, 3, 4, 10, 15).Value);
  EXPECT_DOUBLE_EQ(KvRoundTime(DT(2021, 3, 4, 10, 52), 15).Value, DT(2021, 3, 4, 11, 0).Value);
  EXPECT_DOUBLE_EQ(KvRoundTime(DT(2021, 3, 4, 10, 30, 10), 15).Value, DT(2021, 3, 4, 10, 30).Value);
  // The step up from 23:50 would need hour 24. It raises instead of moving to the next day.
  EXPECT_THROW(KvRoundTime(DT(2021, 3, 4, 23, 50), 15), EConvertError);
  // Minute 55 goes up to 8 * 7 = 56. From 57 the next multiple is 63: only an exact 60 carries
  // into the hour, so that raises.
  EXPECT_DOUBLE_EQ(KvRoundTime(DT(2021, 3, 4, 10, 55), 7).Value, DT(2021, 3, 4, 10, 56).Value);
  EXPECT_THROW(KvRoundTime(DT(2021, 3, 4, 10, 57), 7), EConvertError);  // minute 63
  // A step of zero means no rounding, only the loss of the seconds, and must not divide by zero.
  EXPECT_DOUBLE_EQ(KvRoundTime(DT(2021, 3, 4, 10, 7, 45), 0).Value, DT(2021, 3, 4, 10, 7).Value);
}

TEST(KvTimeText, TimeToStrAndShortDateFormat) {
  SettingsGuard guard;
  EXPECT_EQ(KvTimeToStr(5400, false), u"1:30");
  // The sign is written in front even though the hours are zero, and hours are not wrapped at a
  // day: 90000 seconds are 25:00:00.
  EXPECT_EQ(KvTimeToStr(-90, true), u"-0:01:30");
  EXPECT_EQ(KvTimeToStr(90000, true), u"25:00:00");
  EXPECT_EQ(KvTimeToStr(0.5, true), u"0:00:00");  // halves to even
  EXPECT_EQ(KvTimeToStr(1.5, true), u"0:00:02");
  EXPECT_EQ(KvTimeToStr(2.5, true), u"0:00:02");
  // Rounding to whole seconds comes before the split: 59.6 becomes 60 and so one minute. Cutting
  // first would give 0:00.
  EXPECT_EQ(KvTimeToStr(59.6, false), u"0:01");
  // For a huge value and NaN only the absence of an exception is required; the text itself is left
  // open.
  EXPECT_NO_THROW(KvTimeToStr(1e300, true));
  EXPECT_NO_THROW(KvTimeToStr(std::numeric_limits<double>::quiet_NaN(), true));
  FormatSettings.TimeSeparator = u'.';
  EXPECT_EQ(KvTimeToStr(5400, true), u"1.30.00");

  // A two-digit year gets "yy" put in front, in lower case even before "YY". A format without a
  // year gets "yyyy" at its start, with no separator.
  const std::pair<const char16_t*, const char16_t*> formats[] = {
      {u"M/d/yy", u"M/d/yyyy"}, {u"dd.MM.yyyy", u"dd.MM.yyyy"}, {u"YY-MM-dd", u"yyYY-MM-dd"}, {u"d/M", u"yyyyd/M"}};
  for (auto [from, to] : formats) {
    FormatSettings.ShortDateFormat = from;
    EXPECT_EQ(KvShortDateFormatY2k(), to) << Text(from);
  }
}

TEST(KvTimeText, StrToTimeToInt) {
  SettingsGuard guard;
  struct Case {
    const char16_t* Text;
    bool WithSeconds;
    TKvTimeRange Range;
    TKvTimeFormat Format;
    Integer Expect;
  };
  // Parts count from the left, so "3" is hours and ":45" is 45 minutes. tfHourMin ignores a
  // seconds part. The sign has to be taken from the text, as "-0" hours equals 0 and "-0:00:30"
  // would otherwise lose it. tfDecHourM2 yields 0 for this input, and trEndTime accepts 24:00 as
  // 86400, the end of the day.
  const Case cases[] = {
      {u"-1:30", false, trDuration, tfHourMin, -5400},
      {u"1:30", false, trDuration, tfHourMin, 5400},
      {u":45", false, trDuration, tfHourMin, 2700},
      {u"3", false, trDuration, tfHourMin, 10800},
      {u"1:30:59", false, trDuration, tfHourMin, 5400},
      {u"", false, trDuration, tfHourMin, 0},
      {u"2:03:04", false, trDuration, tfHourMinSec, 7384},
      {u"2", false, trDuration, tfHourMinSec, 7200},
      {u"-0:00:30", false, trDuration, tfHourMinSec, -30},
      {u"1:30", false, trDuration, tfDecHourM2, 0},
      {u"10:20:30", true, trPointOfTime, tfNone, 37230},
      {u"10:20:30", false, trPointOfTime, tfNone, 37200},
      {u"10:", false, trPointOfTime, tfNone, 36000},
      {u"", false, trPointOfTime, tfNone, 0},
      {u"24:00", false, trEndTime, tfNone, 86400},
      {u"23:59", false, trEndTime, tfNone, 86340},
      {u"6:30 PM", false, trPointOfTime, tfNone, 66600},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KvStrToTimeToInt(c.Text, c.WithSeconds, c.Range, c.Format, 86400), c.Expect) << Text(c.Text);

  EXPECT_EQ(Raised([] { KvStrToTimeToInt(u"1:75", false, trDuration, tfHourMin, 86400); }),
            "Exception: Invalid time passed.\r\nThere are not more than 60 seconds in a minute.");
  // The last argument is an exclusive limit for tfHourMinSec: 24:00:00 is exactly 86400 and is
  // refused, while 47:00:00 passes below once the limit is 48 hours.
  for (const char16_t* bad : {u"24:00:00", u"1:60:00", u"1:00:60", u"1:-1:00"})
    EXPECT_EQ(Raised([&] { KvStrToTimeToInt(bad, false, trDuration, tfHourMinSec, 86400); }),
              "EConvertError: An error has occurred while converting a string to a time format.")
        << Text(bad);
  EXPECT_EQ(Raised([] { KvStrToTimeToInt(u"47:00:00", false, trDuration, tfHourMinSec, 48 * 3600); }), "");
  // For a point in time, a wrong hour, a wrong minute and plain letters share one message of the
  // base class Exception, so callers cannot tell them apart.
  for (const char16_t* bad : {u"25:00", u"ab", u"10:61"})
    EXPECT_EQ(Raised([&] { KvStrToTimeToInt(bad, false, trPointOfTime, tfNone, 86400); }),
              "Exception: An error has occurred while decoding a time parameter")
        << Text(bad);
  EXPECT_THROW(KvStrToTimeToInt(u"x:30", false, trDuration, tfHourMin, 86400), EConvertError);
  // Seconds beyond the Integer range are refused, not wrapped: the last
  // hours and minutes that fit pass, one more fails.
  const struct {
    const char16_t* Text;
    Integer Expect;  // 0: raises
  } edges[] = {{u"596523", 2147482800}, {u"596524", 0}, {u"-596523", -2147482800}, {u"-596524", 0}, {u"596523:14", 2147483640}, {u"596523:15", 0}, {u"2000000000", 0}, {u"-2000000000:59", 0}};
  for (const auto& e : edges) {
    // Zero can stand for "raises" because no row of this table expects a real result of 0.
    if (e.Expect)
      EXPECT_EQ(KvStrToTimeToInt(e.Text, false, trDuration, tfHourMin, 86400), e.Expect) << Text(e.Text);
    else
      EXPECT_THROW(KvStrToTimeToInt(e.Text, false, trDuration, tfHourMin, 86400), EConvertError) << Text(e.Text);
  }
}

// The ISO writers refuse what has no text of the years 1 to 9999.
TEST(KvISOText, WritersRefuseValuesOutsideTheCalendar) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // 2958466 is the day after 9999-12-31 and -693594 the day before 0001-01-01, so both edges are
  // tested one day outside, next to NaN, the infinities and values far too large for an integer
  // day number.
  for (double v : {nan, inf, -inf, 2958466.0, -693594.0, 1e300, -1e300}) {
    EXPECT_THROW(KvDateToISOStr(TDateTime(v)), EConvertError) << v;
    EXPECT_THROW(KvDateTimeToISOStr(TDateTime(v), true), EConvertError) << v;
    EXPECT_THROW(KvDateTimeToISOStr(TDateTime(v), false), EConvertError) << v;
    // The time writer refuses them too, although the date it writes is always day zero.
    EXPECT_THROW(KvTimeToISOStr(TDateTime(v), true), EConvertError) << v;
  }
  // The first and the last millisecond of the calendar still have their text.
  EXPECT_EQ(KvDateToISOStr(TDateTime(-693593.0)), u"0001-01-01");
  EXPECT_EQ(KvDateTimeToISOStr(TDateTime(-693593.0), true), u"0001-01-01T00:00:00.000");
  // 0.99999999 of a day is 0.864 ms short of midnight. It must stay at .999 and not round into the
  // year 10000.
  EXPECT_EQ(KvDateTimeToISOStr(TDateTime(2958465.99999999), true), u"9999-12-31T23:59:59.999");
  EXPECT_EQ(KvTimeToISOStr(TDateTime(2958465.5), false), u"1899-12-30T12:00:00");
  // Below zero the fraction still counts forward from midnight: .25 is 06:00, not 18:00.
  EXPECT_EQ(KvTimeToISOStr(TDateTime(-693593.25), true), u"1899-12-30T06:00:00.000");
}

TEST(KvTimeText, LocalDatesAndLUO) {
  // The order is day, month, year. Text in another order or with no date in it gives 0 without
  // raising, so 0 can also mean that nothing was read.
  EXPECT_DOUBLE_EQ(KvStrToDateTime(u"04-03-2021").Value, 44259);
  EXPECT_DOUBLE_EQ(KvStrToDateTime(u"04-03-2021 10:30").Value, DT(2021, 3, 4, 10, 30).Value);
  EXPECT_EQ(KvStrToDateTime(u"2021-03-04").Value, 0);
  EXPECT_EQ(KvStrToDateTime(u"garbage").Value, 0);

  // Day and hour are padded with blanks to two places and the year to four, and milliseconds
  // follow a colon. On the twelve-hour clock midnight is 12 AM and noon 12 PM, the two cases where
  // adding 12 for PM goes wrong.
  const std::pair<TDateTime, const char16_t*> luo[] = {
      {DT(2021, 1, 1), u"JAN  1 2021 12:00:00:000AM"},
      {DT(2021, 12, 24, 13, 5, 9, 42), u"DEC 24 2021  1:05:09:042PM"},
      {DT(987, 7, 4, 12, 0, 0, 1), u"JUL  4  987 12:00:00:001PM"},
      {DT(2021, 5, 31, 11, 59, 59, 999), u"MAY 31 2021 11:59:59:999AM"},
  };
  for (auto [value, text] : luo) {
    EXPECT_EQ(ConvertDateTimeToLUO(value), text);
    EXPECT_DOUBLE_EQ(ConvertLUOToDateTime(text).Value, value.Value) << Text(text);
  }
  // The reader is looser than the writer: lower case and single blanks without padding are
  // accepted.
  EXPECT_DOUBLE_EQ(ConvertLUOToDateTime(u"feb 3 2021 3:04:05:006pm").Value, DT(2021, 2, 3, 15, 4, 5, 6).Value);
  // An unknown month, a day the month lacks, a missing time and a letter among the milliseconds
  // raise here, unlike in KvStrToDateTime, which returns 0.
  for (const char16_t* bad : {u"", u"XYZ 1 2021 1:00:00:000AM", u"FEB 30 2021 1:00:00:000AM", u"FEB 3 2021",
                              u"FEB 3 2021 1:00:00:0y0AM"})
    EXPECT_THROW(ConvertLUOToDateTime(bad), EConvertError) << Text(bad);
}
