// TKvCronSchedule::GetNextEvent beside python3-croniter's get_next on the
// same expressions. croniter runs in Debian's /usr/bin/python3, timed there
// with time.perf_counter_ns over a chain of next events; its figures appear
// as manual-time rows beside ours.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>

#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

const char* const cExprs[] = {"*/15 * * * *", "5/20 * * * *", "0-30/10 8 * * 1-5", "0 0 1 jan,jul *",
                              "0 12 * * *", "0 0 29 2 *", "15,45 9-17 * * *", "0 0 * 2 1"};
// Events in a chain before it starts again from 2021 (a yearly schedule stays
// far from 9999), and chains in croniter's timing.
constexpr int cChain = 50;
constexpr int cRounds = 40;

TDateTime Start() { return TDateTime(double(EncodeDate(2021, 1, 1))); }

void BM_GetNextEvent(benchmark::State& AState) {
  TKvCronSchedule s(Utf8ToString(cExprs[AState.range(0)]));
  TDateTime t = Start();
  int n = 0;
  for (auto _ : AState) {
    t = s.GetNextEvent(t);
    // Restart now and then so every expression stays in the same years.
    if (++n == cChain) t = Start(), n = 0;
    benchmark::DoNotOptimize(t);
  }
  AState.SetLabel(cExprs[AState.range(0)]);
}

// Nanoseconds a get_next call, by expression.
const std::map<std::string, double>& CroniterTimes() {
  static const std::map<std::string, double> LTimes = [] {
    std::string script =
        "import time\nfrom croniter import croniter\nfrom datetime import datetime\n"
        "for e in [";
    for (const char* e : cExprs) script += std::string("'") + e + "',";
    script += "]:\n  ns = 0\n  for _ in range(" + std::to_string(cRounds) +
              "):\n    it = croniter(e, datetime(2021, 1, 1))\n    t = time.perf_counter_ns()\n"
              "    for _ in range(" +
              std::to_string(cChain) +
              "): it.get_next(datetime)\n"
              "    ns += time.perf_counter_ns() - t\n"
              "  print(ns / " +
              std::to_string(cChain * cRounds) + ", e)\n";
    std::map<std::string, double> r;
    FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
    if (!p) return r;
    char line[256];
    while (fgets(line, sizeof line, p)) {
      std::istringstream in(line);
      double ns;
      std::string e;
      in >> ns >> std::ws;
      std::getline(in, e);
      r[e] = ns;
    }
    pclose(p);
    return r;
  }();
  return LTimes;
}

void BM_CroniterGetNext(benchmark::State& AState) {
  const char* e = cExprs[AState.range(0)];
  auto it = CroniterTimes().find(e);
  if (it == CroniterTimes().end()) {
    AState.SkipWithError("python3-croniter did not run");
    return;
  }
  for (auto _ : AState) AState.SetIterationTime(it->second * 1e-9);
  AState.SetLabel(e);
}

}  // namespace

BENCHMARK(BM_GetNextEvent)->DenseRange(0, std::size(cExprs) - 1);
BENCHMARK(BM_CroniterGetNext)->DenseRange(0, std::size(cExprs) - 1)->UseManualTime()->Iterations(1000);
