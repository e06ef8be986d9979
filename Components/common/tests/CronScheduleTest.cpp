// Cron schedules: the readers, their errors, and next events against
// python3-croniter where classic cron and ours agree.
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>

#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

// Before 1899-12-30 the time of day counts away from zero.
TDateTime At(Word y, Word mo, Word d, Word h, Word mi, Word s = 0) {
  // An example: 18:00 on 1899-12-29 is date -1 and time 0.75, so -1.75. Adding the time would give
  // -0.25, which stands for 06:00 on 1899-12-30.
  double date = EncodeDate(y, mo, d), time = EncodeTime(h, mi, s, 0);
  return TDateTime(date < 0 ? date - time : date + time);
}

// Leaves out the seconds, so results are compared to the minute, the finest unit of a five-field
// schedule.
std::string Text(TDateTime t) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDate(t, y, mo, d);
  DecodeTime(t, h, mi, s, ms);
  // Five numbers of at most five digits and four separators make 29 characters, so the buffer
  // holds the text for any Word values.
  char buf[32];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", y, mo, d, h, mi);
  return buf;
}

std::string Next(const char16_t* AExpr, TDateTime AFrom) { return Text(TKvCronSchedule(AExpr).GetNextEvent(AFrom)); }

// Returns the message if E was raised, the class name behind "other: " for a different Exception,
// and "none" if nothing was raised. The handler for E must come first, as the general one would
// catch it too.
template <class E>
std::string Raised(const std::function<void()>& AFn) {
  try {
    AFn();
  } catch (const E& e) {
    return StringToUtf8(e.Message());
  } catch (const Exception& e) {
    return "other: " + StringToUtf8(e.ClassName());
  }
  return "none";
}

}  // namespace

TEST(CronSchedule, NextEventsByTheFieldReaders) {
  struct Case {
    const char16_t* Expr;
    TDateTime From;
    const char* Want;
  };
  // The result lies strictly after From: 23:59 on 31 December gives the same minute a year later.
  // 5/20 selects minutes 5, 25 and 45, so 10:30 leads to 10:45. 10-5/2 runs backwards but still
  // selects its start, minute 10, whereas 10-5 without a step selects nothing, as a later test
  // shows.
  const Case cases[] = {
      {u"0 12 * * *", At(2021, 3, 4, 12, 0, 30), "2021-03-05 12:00"},
      {u"0 12 * * *", At(2021, 3, 4, 11, 59), "2021-03-04 12:00"},
      {u"*/5 * * * *", At(2021, 3, 4, 10, 0, 10), "2021-03-04 10:05"},
      {u"5/20 * * * *", At(2021, 3, 4, 10, 30), "2021-03-04 10:45"},
      {u"0-30/10 8 * * 1-5", At(2021, 3, 5, 8, 30), "2021-03-08 08:00"},
      {u"0 0 1 jan,jul *", At(2021, 1, 1, 0, 0), "2021-07-01 00:00"},
      {u"0 0 1 6 *", At(2021, 5, 15, 0, 0), "2021-06-01 00:00"},
      {u"0 9 * * 7", At(2021, 3, 4, 0, 0), "2021-03-07 09:00"},
      {u"0 9 * * sun,sat", At(2021, 3, 4, 0, 0), "2021-03-06 09:00"},
      // Both day fields must select the day: Friday the 13th only.
      {u"0 9 13 * 5", At(2021, 1, 1, 0, 0), "2021-08-13 09:00"},
      // Sunday as 0, alone, in a list and in a range.
      {u"0 9 * * 0", At(2021, 3, 4, 0, 0), "2021-03-07 09:00"},
      {u"0 9 * * 0,3", At(2021, 3, 4, 0, 0), "2021-03-07 09:00"},
      {u"0 9 * * 0-1", At(2021, 3, 4, 0, 0), "2021-03-07 09:00"},
      {u"0  0   *  * *", At(2021, 3, 4, 0, 0), "2021-03-05 00:00"},
      // A lone start runs to the field's end; a step needs no range.
      {u"50 * * * *", At(2021, 3, 4, 10, 55), "2021-03-04 11:50"},
      {u"0 0 29 2 *", At(2021, 3, 1, 0, 0), "2024-02-29 00:00"},
      {u"59 23 31 12 *", At(2021, 12, 31, 23, 59), "2022-12-31 23:59"},
      {u"10-5/2 * * * *", At(2021, 3, 4, 10, 30), "2021-03-04 11:10"},
      {u"0-30/5,45 * * * *", At(2021, 3, 4, 10, 31), "2021-03-04 10:45"},
      {u"* * * * *", At(1899, 12, 29, 23, 59, 59), "1899-12-30 00:00"},
      {u"30 6 * * *", At(1850, 6, 1, 12, 0), "1850-06-02 06:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(Next(c.Expr, c.From), c.Want) << StringToUtf8(c.Expr);
}

TEST(CronSchedule, ReadersRaiseWithTheExpression) {
  struct Case {
    const char16_t* Expr;
    const char* Want;
  };
  // The message names the faulty part of a list and then the whole expression; for "1,,2" that
  // part is blank. Names are read in lists such as "jan,jul", but a lone "jan" is refused, and
  // each field knows only its own names. In a list, a step needs a range: "0-30/5,45" is valid,
  // "5/15,45" is not, although 5/20 works alone.
  const Case cases[] = {
      {u"0 0 * *", "Invalid Schedule Format (0 0 * *)!"},
      {u"0 0 * * * *", "Invalid Schedule Format (0 0 * * * *)!"},
      {u"", "Invalid Schedule Format ()!"},
      {u"60 * * * *", "Invalid Format (60 in 60 * * * * is out of bounds)!"},
      {u"* 24 * * *", "Invalid Format (24 in * 24 * * * is out of bounds)!"},
      {u"0 0 1 jan *", "Invalid Format (jan in 0 0 1 jan * is out of bounds)!"},
      {u"0 0 0 * *", "Invalid Format (0 in 0 0 0 * * is out of bounds)!"},
      {u"5/15,45 * * * *", "Invalid Format (5/15 in 5/15,45 * * * * is out of bounds)!"},
      {u"1,,2 * * * *", "Invalid Format ( in 1,,2 * * * * is out of bounds)!"},
      {u"0 0 1 janu,jul *", "Invalid Format (janu in 0 0 1 janu,jul * is out of bounds)!"},
      {u"0 0 * * mon,dec", "Invalid Format (dec in 0 0 * * mon,dec is out of bounds)!"},
      {u"0 0 */0 * *", "Invalid Format (*/0 in 0 0 */0 * * is out of bounds)!"},
      {u"*/60 * * * *", "Invalid Format (*/60 in */60 * * * * is out of bounds)!"},
      {u"1-60 * * * *", "Invalid Format (1-60 in 1-60 * * * * is out of bounds)!"},
      {u"x * * * *", "Invalid Format (x in x * * * * is out of bounds)!"},
  };
  // Constructing the schedule is enough to raise; no event has to be asked for.
  for (const Case& c : cases)
    EXPECT_EQ(Raised<EInvalidArgument>([&] { TKvCronSchedule s(c.Expr); }), c.Want) << StringToUtf8(c.Expr);
  EXPECT_EQ(TKvCronSchedule(u"0 0 * * *").Minute.OperatorType, csoSingle);
  EXPECT_EQ(TKvCronSchedule(u"* 0 * * *").Minute.OperatorType, csoAny);
  EXPECT_EQ(TKvCronSchedule(u"1,2 0 * * *").Minute.OperatorType, csoList);
}

TEST(CronSchedule, SchedulesThatNoDateMeetsEndAtOnce) {
  // These expressions pass the constructor. It is GetNextEvent that finds them without a possible
  // date, because a range runs backwards or February has no such day, and it must raise rather
  // than search on.
  for (const char16_t* e : {u"10-5 * * * *", u"0 0 31 2 *", u"0 0 30,31 2 *", u"0 0 * * 3-1"})
    EXPECT_EQ(Raised<EInvalidArgument>([&] { TKvCronSchedule(e).GetNextEvent(At(2021, 1, 1, 0, 0)); }),
              "The schedule selects no point of time!")
        << StringToUtf8(e);
  // A schedule that the calendar meets only after 9999.
  EXPECT_EQ(Raised<EConvertError>([] { TKvCronSchedule(u"0 0 1 1 *").GetNextEvent(At(9999, 6, 1, 0, 0)); }),
            "Invalid argument to date encode");
  // The next minute would fall into the year 10000, which the date encoder refuses.
  EXPECT_EQ(Raised<EConvertError>([] { TKvCronSchedule(u"* * * * *").GetNextEvent(At(9999, 12, 31, 23, 59)); }),
            "Invalid argument to date encode");
  EXPECT_EQ(Raised<EConvertError>([] { TKvCronSchedule(u"* * * * *").GetNextEvent(TDateTime(1e300)); }),
            "Invalid argument to date encode");
}

// Expressions that restrict at most one of the two day fields, where the
// either-day rule of classic cron does not apply.
TEST(CronSchedule, AgreesWithCroniter) {
  const char* exprs[] = {"*/15 * * * *", "5/20 * * * *", "0-30/10 8 * * 1-5", "0 0 1 jan,jul *",
                         "0 12 * * *", "0 9 * * sun,sat", "0 0 29 2 *", "15,45 9-17 * * *",
                         "0 0 * * 0", "59 23 31 * *", "0 0 * 2 1", "7 */6 * * *",
                         "0 0 1 */3 *", "30 4 1-7 * *", "0 22 * * 1-5", "*/7 1,13 * * *"};
  // Text goes to Python and Value to our code, so both must name the same moment.
  struct From {
    const char* Text;
    TDateTime Value;
  };
  const From froms[] = {{"2021-01-01 00:00:00", At(2021, 1, 1, 0, 0)},
                        {"2021-03-04 12:00:30", At(2021, 3, 4, 12, 0, 30)},
                        {"2024-02-28 23:59:00", At(2024, 2, 28, 23, 59)},
                        {"2021-12-31 23:59:59", At(2021, 12, 31, 23, 59, 59)}};
  // Used in the script and in the loop below, so both sides produce the same number of events.
  const int steps = 6;
  std::string script = "from croniter import croniter\nfrom datetime import datetime\nfor e, f in [";
  // The expression is the outer loop and the start the inner one. The output carries no labels, so
  // the comparison below must walk through both in the same order.
  for (const char* e : exprs)
    for (const From& f : froms) script += std::string("('") + e + "','" + f.Text + "'),";
  script +=
      "]:\n  it = croniter(e, datetime.strptime(f, '%Y-%m-%d %H:%M:%S'))\n"
      "  print(' '.join(it.get_next(datetime).strftime('%Y-%m-%d_%H:%M') for _ in range(" +
      std::to_string(steps) + ")))\n";
  // The script stands in double quotes for the shell and its texts in single quotes for Python. An
  // expression added above must therefore contain no quotes, dollar signs, backquotes or
  // backslashes.
  std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output is read to its end before the pipe is closed. A non-zero status, for instance when
  // croniter is not installed, fails the test and does not skip it.
  ASSERT_EQ(pclose(p), 0) << out;
  std::istringstream lines(out);
  for (const char* e : exprs) {
    // One schedule serves all starts, so the result of GetNextEvent must depend on its argument
    // and not on earlier calls.
    TKvCronSchedule s(Utf8ToString(e));
    for (const From& f : froms) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      std::string ours;
      TDateTime t = f.Value;
      for (int i = 0; i < steps; ++i) {
        // Each event is the start for the next one. If the same moment were returned again, the
        // chain would stand still and differ from croniter's.
        t = s.GetNextEvent(t);
        std::string x = Text(t);
        // Position 10 is the blank after the ten characters of the date. The script writes an
        // underscore there, which leaves blanks only between events.
        x[10] = '_';
        ours += (i ? " " : "") + x;
      }
      EXPECT_EQ(ours, line) << e << " from " << f.Text;
    }
  }
}
