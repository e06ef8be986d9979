// Local time and UTC under several zones, against Python's zoneinfo over the
// same tzdata.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "KvTestEnv.h"
#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

// Sets TZ for the life of each test.
class LocalZone : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { FZone.emplace(GetParam()); }
  void TearDown() override { FZone.reset(); }

 private:
  std::optional<KvTest::ScopedTimeZone> FZone;
};

std::string RunPython(const std::string& AScript, const std::string& AArg) {
  // Debian's interpreter: it reads the system's tzdata.
  const std::string cmd = "/usr/bin/python3 -c '" + AScript + "' " + AArg;
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Wall-clock minutes since 1970 of a value, and back.
long long Minutes(TDateTime AValue) { return std::llround((AValue.Value - 25569.0) * 1440.0); }
TDateTime FromMinutes(long long AMinutes) { return TDateTime(25569.0 + AMinutes / 1440.0); }

// U utc local: every UTC hour of 2021; L local utc: every local half hour,
// times that come twice as their second reading (fold=1), skipped ones out.
const char* const KOracle =
    "import sys, datetime as d, zoneinfo\n"
    "z = zoneinfo.ZoneInfo(sys.argv[1]); utc = d.timezone.utc\n"
    "e = d.datetime(1970, 1, 1)\n"
    "m = lambda t: int((t.replace(tzinfo=None) - e).total_seconds()) // 60\n"
    "t = d.datetime(2021, 1, 1, tzinfo=utc)\n"
    "while t.year == 2021:\n"
    "  print(\"U\", m(t), m(t.astimezone(z))); t += d.timedelta(hours=1)\n"
    "w = d.datetime(2021, 1, 1)\n"
    "while w.year == 2021:\n"
    "  a = w.replace(tzinfo=z, fold=0); b = w.replace(tzinfo=z, fold=1)\n"
    "  if a.astimezone(utc).astimezone(z).replace(tzinfo=None) == w:\n"
    "    print(\"L\", m(w), m((b if a.utcoffset() != b.utcoffset() else a).astimezone(utc)))\n"
    "  w += d.timedelta(minutes=30)\n";

}  // namespace

TEST_P(LocalZone, UTCToLocalAndBackAsZoneinfo) {
  std::istringstream in(RunPython(KOracle, GetParam()));
  std::string kind;
  long long from, to;
  int utcCount = 0, localCount = 0, failures = 0;
  while (in >> kind >> from >> to) {
    const TDateTime got = kind == "U" ? KvUTCToLocal(FromMinutes(from)) : KvLocalToUTC(FromMinutes(from));
    (kind == "U" ? utcCount : localCount)++;
    if (Minutes(got) != to && ++failures <= 5)
      ADD_FAILURE() << kind << " " << from << ": got " << Minutes(got) << ", zoneinfo " << to;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(utcCount, 8760);
  EXPECT_GT(localCount, 17000);
}

// This year's transitions: the clock reading at which each begins (on the
// clock being left), the offset now and the summer shift. Daylight time is
// the part of the year with the larger offset, also where tzdata marks the
// winter as the saving period (Dublin).
const char* const KTransitions =
    "import sys, datetime as d, zoneinfo\n"
    "z = zoneinfo.ZoneInfo(sys.argv[1]); utc = d.timezone.utc; e = d.datetime(1970, 1, 1)\n"
    "now = d.datetime.now(utc); y = now.year\n"
    "print(\"B\", int(now.astimezone(z).utcoffset().total_seconds()) // 60)\n"
    "t = d.datetime(y - 1, 12, 30, tzinfo=utc); p = t.astimezone(z)\n"
    "while t.year <= y:\n"
    "  n = t + d.timedelta(minutes=15); q = n.astimezone(z)\n"
    "  if bool(q.dst()) != bool(p.dst()):\n"
    "    r = (n.replace(tzinfo=None) + p.utcoffset())\n"
    "    if r.year == y: print(\"D\" if q.utcoffset() > p.utcoffset() else \"S\", int((r - e).total_seconds()) // 60)\n"
    "  t, p = n, q\n";

TEST_P(LocalZone, LocalTimeZoneAsZoneinfo) {
  std::istringstream in(RunPython(KTransitions, GetParam()));
  std::string kind;
  long long value;
  long long bias = -1, standard = 0, daylight = 0;
  while (in >> kind >> value) (kind == "B" ? bias : kind == "S" ? standard
                                                                : daylight) = value;
  ASSERT_NE(bias, -1);
  const TKvTimeZoneInfo info = KvLocalTimeZone();
  EXPECT_EQ(info.Bias, bias);
  EXPECT_EQ(info.StandardDate.Value == 0 ? 0 : Minutes(info.StandardDate), standard);
  EXPECT_EQ(info.DaylightDate.Value == 0 ? 0 : Minutes(info.DaylightDate), daylight);
  const std::map<std::string, Integer> shift = {
      {"Europe/Berlin", -60}, {"America/New_York", -60}, {"Asia/Kolkata", 0}, {"Australia/Lord_Howe", -30}, {"Europe/Dublin", -60}, {"Europe/London", -60}};
  EXPECT_EQ(info.DaylightBias, shift.at(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalZone,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe",
                                           "Europe/Dublin", "Europe/London"),
                         [](const auto& AInfo) {
                           std::string n = AInfo.param;
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

// Dublin's tzdata marks the winter as the saving period (a negative save);
// the zone is still described as London's is: summer is daylight time.
TEST(LocalTimeZone, NegativeSavingDescribedAsLondon) {
  auto Info = [](const char* AZone) {
    KvTest::ScopedTimeZone z(AZone);
    return KvLocalTimeZone();
  };
  const TKvTimeZoneInfo dublin = Info("Europe/Dublin"), london = Info("Europe/London");
  EXPECT_EQ(dublin.Bias, london.Bias);
  EXPECT_EQ(Minutes(dublin.StandardDate), Minutes(london.StandardDate));
  EXPECT_EQ(Minutes(dublin.DaylightDate), Minutes(london.DaylightDate));
  EXPECT_EQ(dublin.DaylightBias, -60);
  Word y, m, d;
  DecodeDate(dublin.DaylightDate, y, m, d);
  EXPECT_EQ(m, 3);
  DecodeDate(dublin.StandardDate, y, m, d);
  EXPECT_EQ(m, 10);
  // The hour the clock shows twice in October is read as standard time,
  // the later reading, as in London.
  for (const char* zone : {"Europe/Dublin", "Europe/London"}) {
    KvTest::ScopedTimeZone z(zone);
    const TDateTime fold(EncodeDate(2021, 10, 31).Value + EncodeTime(1, 30, 0, 0).Value);
    EXPECT_EQ(Minutes(KvLocalToUTC(fold)), Minutes(fold)) << zone;
  }
}
