// ISO 8601 reading and writing with milliseconds beside Hinnant's date
// library (date::parse "%FT%T%Ez", date::format), with the C library's
// strptime and strftime, which read no fraction or offset, for scale.
#include <benchmark/benchmark.h>
#include <date/date.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>

#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

// Three parsers read one timestamp and three formatters write the same date and time of day, with
// each result handed to DoNotOptimize so the work is kept. The narrow and the UTF-16 text must
// stay equal, or the parsers would no longer do the same job.
const char KText[] = "2021-03-04T10:20:30.500+01:30";
const char16_t KTextW[] = u"2021-03-04T10:20:30.500+01:30";

void BM_KvDecodeISODateTime(benchmark::State& AState) {
  const String text = KTextW;
  for (auto _ : AState) {
    TKvDateTimeParts p = KvDecodeISODateTime(text);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_KvDecodeISODateTime);

void BM_HinnantParse(benchmark::State& AState) {
  const std::string text = KText;
  for (auto _ : AState) {
    // The stream is built anew each round, so its construction counts as part of this way of
    // parsing.
    std::istringstream in(text);
    // Holds UTC: %Ez subtracts the offset, so 10:20:30.500+01:30 becomes 08:50:30.500.
    date::sys_time<std::chrono::milliseconds> tp;
    in >> date::parse("%FT%T%Ez", tp);
    benchmark::DoNotOptimize(tp);
  }
}
BENCHMARK(BM_HinnantParse);

void BM_Strptime(benchmark::State& AState) {
  for (auto _ : AState) {
    std::tm tm{};
    // Stops at the fraction, leaving end at ".500+01:30".
    const char* end = strptime(KText, "%Y-%m-%dT%H:%M:%S", &tm);
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(tm);
  }
}
BENCHMARK(BM_Strptime);

void BM_KvDateTimeToISOStr(benchmark::State& AState) {
  const TDateTime value(EncodeDate(2021, 3, 4).Value + EncodeTime(10, 20, 30, 500).Value);
  for (auto _ : AState) {
    String s = KvDateTimeToISOStr(value, true);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_KvDateTimeToISOStr);

void BM_HinnantFormat(benchmark::State& AState) {
  using namespace std::chrono;
  // The millisecond precision of the type is what makes %T print "10:20:30.500".
  const sys_time<milliseconds> tp = date::sys_days(date::year(2021) / 3 / 4) + hours(10) + minutes(20) +
                                    seconds(30) + milliseconds(500);
  for (auto _ : AState) {
    std::string s = date::format("%FT%T", tp);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_HinnantFormat);

void BM_Strftime(benchmark::State& AState) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 2 mean March 2021.
  tm.tm_year = 121;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  for (auto _ : AState) {
    char buf[32];
    const size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_Strftime);

}  // namespace
