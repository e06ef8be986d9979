// The built-in time-zone table, the transition model and ICU's view of the
// table's Windows identifiers.
#include <gtest/gtest.h>
#include <unicode/ucal.h>

#include <cmath>
#include <map>
#include <set>

#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

std::string Text(const String& S) { return StringToUtf8(S); }

// Adds the day number of the date to the time as a fraction of a day, with seconds at zero.
// DT(2021, 10, 31, 23) is therefore the number of that day plus 23/24.
TDateTime DT(Word Y, Word M, Word D, Word H = 0, Word N = 0) {
  return TDateTime(EncodeDate(Y, M, D).Value + EncodeTime(H, N, 0, 0).Value);
}

// TKvTimeZoneInfo is given a month, a weekday and an order but no year, so the expected dates have
// to follow the clock instead of being constants.
Word ThisYear() {
  Word y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

}  // namespace

// A search first compares the text with the keys, case-sensitively, and then with descriptions and
// identifiers, ignoring case. Where several rows match, the earlier one answers: "pacific standard
// time" gives PST although the row PST-M has the same description.
TEST(KvTimeZones, FindByKeyThenByDescriptionOrIdentifier) {
  struct Case {
    const char16_t* Search;
    const char* Key;  // nullptr: not found
    // Minutes ahead of UTC, so -360 is six hours behind. A search that fails must leave 0 here.
    Integer Bias;
  };
  const Case cases[] = {
      {u"CST", "CST", -360},                 // the first of three rows
      {u"China Standard Time", nullptr, 0},  // its row was shadowed
      {u"Cuba Standard Time", nullptr, 0},
      {u"pst", nullptr, 0},  // keys are case-sensitive
      {u"pacific standard time (mexico)", "PST-M", -480},
      {u"pacific standard time", "PST", -480},
      {u"UTC-08", "UTC-08", -480},
      {u"Coordinated Universal Time", "UTC", 0},
      {u"Samoa Standard Time", "SST", -660},  // table order: SST before UTC+13.2
      {u"Altai Standard", "UTC+7.1", 420},
      {u"N. Central Asia Standard", "UTC+7.2", 420},
      {u"IST", "IST", 60},
      {u"India Standard Time", nullptr, 0},
      {u"Lord Howe Standard Time", "LHST", 630},
      {u"XYZ", nullptr, 0},
  };
  for (const Case& c : cases) {
    // The fields start with junk so that a failed search has to clear them. If FindTimeZone left
    // the record alone, the checks below would meet "junk" and 99 instead of empty text and 0.
    TKvTimeZone z(u"junk", u"junk", u"junk", 99);
    const bool found = TKvTimeZones::FindTimeZone(c.Search, z);
    EXPECT_EQ(found, c.Key != nullptr) << Text(c.Search);
    EXPECT_EQ(Text(z.Abbreviation), c.Key ? c.Key : "") << Text(c.Search);
    EXPECT_EQ(z.Bias, c.Bias) << Text(c.Search);
    if (!found) {
      EXPECT_TRUE(z.Name.empty() && z.MsName.empty());
    }
  }
  // The empty text equals an empty field: here the identifier of the first row.
  TKvTimeZone z;
  ASSERT_TRUE(TKvTimeZones::FindTimeZone(u"", z));
  EXPECT_EQ(Text(z.Abbreviation), "BIT");
  EXPECT_TRUE(z.MsName.empty());

  // The rows PST and PST-M share description and bias, so the key and the identifier are what tell
  // them apart.
  const TKvTimeZone pst = TKvTimeZones::GetTimeZone(u"PST-M");
  EXPECT_EQ(std::tuple(Text(pst.Abbreviation), Text(pst.Name), Text(pst.MsName), pst.Bias),
            std::tuple(std::string("PST-M"), std::string("Pacific Standard Time"),
                       std::string("Pacific Standard Time (Mexico)"), -480));
  // GetTimeZone raises where FindTimeZone returns false. ADD_FAILURE is needed because a call that
  // returned normally would otherwise skip both checks and pass.
  try {
    TKvTimeZones::GetTimeZone(u"XYZ");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(Text(e.ClassName()), "Exception");
    EXPECT_EQ(Text(e.Message()), "Timezone XYZ not found!");
  }
}

TEST(KvTimeZones, FirstRowOfAKeyWins) {
  const auto& zones = TKvTimeZones::Zones();
  // The number of rows left after repeated keys are dropped. A new row with a new key changes it;
  // one that repeats an earlier key does not.
  EXPECT_EQ(zones.size(), 263u);
  std::set<String> keys;
  for (const TKvTimeZone& z : zones) EXPECT_TRUE(keys.insert(z.Abbreviation).second) << Text(z.Abbreviation);
  // Each key that the table repeats, with the bias of its first row.
  const std::map<std::string, Integer> firsts = {
      {"SST", -660}, {"PST", -480}, {"MST", -420}, {"CST", -360}, {"EAST", -360}, {"ACT", -300}, {"CDT", -300}, {"ECT", -300}, {"AMT", -240}, {"AST", -240}, {"GST", -120}, {"BST", 60}, {"IST", 60}, {"LHST", 630}};
  // The bias shows which of the repeated rows survived. IST must answer 60, the Irish row, which
  // is why "India Standard Time" is not found in the search test.
  for (const auto& [key, bias] : firsts) EXPECT_EQ(TKvTimeZones::GetTimeZone(Utf8ToString(key)).Bias, bias) << key;
  // West to east.
  for (size_t i = 1; i < zones.size(); ++i) EXPECT_LE(zones[i - 1].Bias, zones[i].Bias) << Text(zones[i].Abbreviation);
}

TEST(KvTimeZones, Descriptions) {
  const std::map<std::string, std::string> telling = {
      {"BIT", "Baker Island Time"},
      {"HST", "Hawaii\u2013Aleutian Standard Time"},
      {"VET", "Venezuelan Standard Time"},
      {"GMT", "Greenwich Mean Time"},
      {"DFT", "AIX-specific equivalent of Central European Time"},
      {"MET", "Middle European Time Same zone as CET"},
      {"HAEC", "Heure Avanc\u00e9e d'Europe Centrale French-language name for CEST"},
      {"MEST", "Middle European Summer Time Same zone as CEST"},
      {"IST", "Irish Standard Time"},
      {"CHADT", "Chatham Daylight Time"},
      {"CET", "Central European Time"},
  };
  for (const auto& [key, name] : telling) EXPECT_EQ(Text(TKvTimeZones::GetTimeZone(Utf8ToString(key)).Name), name);
  EXPECT_EQ(Text(TKvTimeZones::GetTimeZone(u"MEST").MsName), "Middle East Standard Time");
  // Only the numbered rows and two Caribbean ones carry no description.
  for (const TKvTimeZone& z : TKvTimeZones::Zones()) {
    // The length check keeps the plain key "UTC" out: it has three characters and must carry a
    // description, while "UTC-08" or "UTC+7.1" must not.
    const bool numbered = z.Abbreviation.size() > 3 && z.Abbreviation.substr(0, 3) == u"UTC";
    const bool bare = numbered || z.Abbreviation == u"EST-S" || z.Abbreviation == u"EST-H";
    EXPECT_EQ(z.Name.empty(), bare) << Text(z.Abbreviation);
  }
}

// ICU 72 (zone data 2022e) maps each Windows identifier to a zone; its raw
// offset must be the row's bias, except for the rows known to differ.
TEST(KvTimeZones, IdentifiersAgreeWithICU) {
  // Each value is either "unknown", when ICU has no zone for the identifier, or the row's bias and
  // ICU's raw offset in minutes. AST-1 has -240 in the table and -300 in ICU.
  const std::map<std::string, std::string> known = {
      {"UTC-2.1", "unknown"},
      {"UTC+7.1", "unknown"},
      {"UTC+7.2", "unknown"},
      {"UTC+12.3", "unknown"},
      {"AST-1", "-240/-300"},
      {"UTC+1.5", "60/120"},
      {"UTC+2.2", "120/180"},
      {"UTC+2.5", "120/180"},
      {"UTC+8.3", "510/540"},
  };
  int identifiers = 0;
  std::map<std::string, std::string> differ;
  for (const TKvTimeZone& z : TKvTimeZones::Zones()) {
    if (z.MsName.empty()) continue;
    ++identifiers;
    UChar id[128];
    UErrorCode err = U_ZERO_ERROR;
    // The region "001" stands for the whole world and selects the identifier's default zone. An
    // identifier ICU does not know is no error: the call succeeds and returns length 0, which is
    // handled separately below.
    const int32_t n = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(z.MsName.c_str()),
                                                     static_cast<int32_t>(z.MsName.size()), "001", id, 128, &err);
    ASSERT_TRUE(U_SUCCESS(err)) << Text(z.MsName);
    if (n == 0) {
      differ[Text(z.Abbreviation)] = "unknown";
      continue;
    }
    UCalendar* cal = ucal_open(id, n, "en", UCAL_GREGORIAN, &err);
    ASSERT_TRUE(U_SUCCESS(err));
    // This field is the offset in milliseconds without daylight saving, so the result does not
    // depend on the season of the run. For example, -18000000 / 60000 gives -300.
    const int32_t raw = ucal_get(cal, UCAL_ZONE_OFFSET, &err) / 60000;
    ucal_close(cal);
    if (raw != z.Bias) differ[Text(z.Abbreviation)] = std::to_string(z.Bias) + "/" + std::to_string(raw);
  }
  // Guards the loop itself: if identifiers went missing from the table, their rows would be
  // skipped silently and the comparison of differences could still succeed.
  EXPECT_EQ(identifiers, 127);
  // Comparing the whole maps also fails when a listed difference disappears, so the list has to be
  // kept current in both directions.
  EXPECT_EQ(differ, known);
}

TEST(KvTimeZoneInfo, TransitionsOfTheCurrentYear) {
  const Word year = ThisYear();
  // After the bias come two groups, each a time followed by order, month and weekday, with the
  // daylight bias between them. Order 5 has to mean the last such weekday even in a year when
  // October has only four Sundays.
  const TKvTimeZoneInfo info(60, TTime(EncodeTime(3, 0, 0, 0).Value), 5, 10, 7, -60,
                             TTime(EncodeTime(2, 0, 0, 0).Value), 2, 3, 7);
  EXPECT_EQ(info.Bias, 60);
  EXPECT_EQ(info.DaylightBias, -60);
  // The last Sunday of October and the second Sunday of March, 1 = Monday.
  Word y, m, d;
  DecodeDate(info.StandardDate, y, m, d);
  EXPECT_EQ(std::tuple(y, m), std::tuple(year, Word(10)));
  EXPECT_EQ(DayOfTheWeek(info.StandardDate), 7);
  // Tells the last Sunday of a 31-day month in any year: the 25th gives 32 and passes, the 24th
  // gives 31 and fails because the 31st is a Sunday too.
  EXPECT_GT(d + 7, 31);
  EXPECT_NEAR(info.StandardDate.Value - std::trunc(info.StandardDate.Value), 0.125, 1e-9);
  DecodeDate(info.DaylightDate, y, m, d);
  EXPECT_EQ(std::tuple(y, m, DayOfTheWeek(info.DaylightDate), KvNthWeekDayOfMonth(info.DaylightDate)),
            std::tuple(year, Word(3), Word(7), 2));
  // 2/24 has no exact binary form and adding it to a large day number rounds again, hence the
  // tolerance.
  EXPECT_NEAR(info.DaylightDate.Value - std::trunc(info.DaylightDate.Value), 2.0 / 24, 1e-9);

  // Month 0 means that there is no transition, and the date stays 0 instead of raising an error.
  const TKvTimeZoneInfo none(330, TTime(), 0, 0, 0, 0, TTime(), 0, 0, 0);
  EXPECT_EQ(std::tuple(none.StandardDate.Value, none.DaylightDate.Value), std::tuple(0.0, 0.0));
  // An order below 1 stops on the first day of the month, whatever its weekday.
  const TKvTimeZoneInfo first(0, TTime(0.5), 0, 4, 3, 0, TTime(), 0, 0, 0);
  // Exact equality is possible here because a whole day number plus 0.5 is represented without
  // rounding.
  EXPECT_EQ(first.StandardDate.Value, EncodeDate(year, 4, 1).Value + 0.5);
  EXPECT_THROW(TKvTimeZoneInfo(0, TTime(), 1, 13, 1, 0, TTime(), 0, 0, 0), EConvertError);
  // The standard group has month 0 and is skipped, so the exception must come from month -1 in the
  // daylight group. Both groups are checked.
  EXPECT_THROW(TKvTimeZoneInfo(0, TTime(), 1, 1, 1, 0, TTime(), 1, -1, 1), EConvertError);

  // The results follow (day - 1) / 7 + 1 in whole numbers: day 14 gives 2, day 25 gives 4, day 31
  // gives 5 and day 1 gives 1. The hour 23 in the next line must not push the date into another
  // week.
  EXPECT_EQ(KvNthWeekDayOfMonth(DT(2021, 3, 14)), 2);
  EXPECT_EQ(KvNthWeekDayOfMonth(DT(2021, 10, 31, 23)), 5);
  EXPECT_EQ(KvNthWeekDayOfMonth(DT(2020, 10, 25)), 4);
  EXPECT_EQ(KvNthWeekDayOfMonth(DT(2020, 10, 1)), 1);
}
