// Text of the XML-schema integer and double records beside std::to_chars
// and std::from_chars (general format, 15 digits for doubles), and the
// run-time library's FloatToStr and StrToFloat under them, with and without
// their shortcuts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "uKvXSTypes.h"

using namespace Korvane;

namespace {

// The same pseudo-random values on every run: integers over the whole
// range, doubles of every magnitude within 1e-12 .. 1e12.
const std::vector<Int64>& Ints() {
  static const std::vector<Int64> v = [] {
    std::vector<Int64> r(4096);
    uint64_t s = 88172645463325252ull;
    for (auto& x : r) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      x = static_cast<Int64>(s) >> (s % 56);
    }
    return r;
  }();
  return v;
}
const std::vector<Double>& Doubles() {
  static const std::vector<Double> v = [] {
    std::vector<Double> r(4096);
    uint64_t s = 2463534242ull;
    for (auto& x : r) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      x = static_cast<Double>(s % 1000000007) / 1000.0 * std::pow(10.0, static_cast<int>(s % 25) - 12);
    }
    return r;
  }();
  return v;
}

std::vector<String> IntTexts() {
  std::vector<String> r;
  for (Int64 v : Ints()) r.push_back(TXsLong(v).ToString());
  return r;
}
std::vector<String> DoubleTexts() {
  std::vector<String> r;
  for (Double v : Doubles()) r.push_back(TXsDouble(v).ToString());
  return r;
}
std::vector<std::string> Narrow(const std::vector<String>& ATexts) {
  std::vector<std::string> r;
  for (const String& t : ATexts) r.emplace_back(t.begin(), t.end());
  return r;
}

void BM_XsLongToString(benchmark::State& AState) {
  size_t i = 0;
  for (auto _ : AState) benchmark::DoNotOptimize(TXsLong(Ints()[i++ & 4095]).ToString());
}
BENCHMARK(BM_XsLongToString);

// ToString alone, on records that hold the values already (the loop above
// also makes and drops a record per call, as FromString's loop does not).
void BM_XsLongToStringHeld(benchmark::State& AState) {
  static const std::vector<TXsLong> records = [] {
    std::vector<TXsLong> r;
    for (Int64 v : Ints()) r.emplace_back(v);
    return r;
  }();
  size_t i = 0;
  for (auto _ : AState) benchmark::DoNotOptimize(records[i++ & 4095].ToString());
}
BENCHMARK(BM_XsLongToStringHeld);

void BM_ToCharsInt64(benchmark::State& AState) {
  size_t i = 0;
  char buf[32];
  for (auto _ : AState) {
    auto r = std::to_chars(buf, buf + sizeof buf, Ints()[i++ & 4095]);
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
  }
}
BENCHMARK(BM_ToCharsInt64);

// to_chars into the suite's String: what the result type costs by itself
// (String keeps 7 UTF-16 units inline, std::string 15 bytes).
void BM_ToCharsInt64String(benchmark::State& AState) {
  size_t i = 0;
  char buf[32];
  for (auto _ : AState) {
    auto r = std::to_chars(buf, buf + sizeof buf, Ints()[i++ & 4095]);
    benchmark::DoNotOptimize(String(buf, r.ptr));
  }
}
BENCHMARK(BM_ToCharsInt64String);

void BM_XsLongFromString(benchmark::State& AState) {
  static const std::vector<String> texts = IntTexts();
  size_t i = 0;
  TXsLong x;
  for (auto _ : AState) {
    x.FromString(texts[i++ & 4095]);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_XsLongFromString);

void BM_FromCharsInt64(benchmark::State& AState) {
  static const std::vector<std::string> texts = Narrow(IntTexts());
  size_t i = 0;
  for (auto _ : AState) {
    const std::string& t = texts[i++ & 4095];
    Int64 v;
    std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FromCharsInt64);

void BM_XsDoubleToString(benchmark::State& AState) {
  size_t i = 0;
  for (auto _ : AState) benchmark::DoNotOptimize(TXsDouble(Doubles()[i++ & 4095]).ToString());
}
BENCHMARK(BM_XsDoubleToString);

void BM_FloatToStr(benchmark::State& AState) {
  size_t i = 0;
  for (auto _ : AState) benchmark::DoNotOptimize(FloatToStr(Doubles()[i++ & 4095]));
}
BENCHMARK(BM_FloatToStr);

// The general path alone: what FloatToStr cost before its shortcut.
void BM_FloatToStrGeneralPath(benchmark::State& AState) {
  size_t i = 0;
  const TFormatSettings settings = FormatSettings;
  for (auto _ : AState) benchmark::DoNotOptimize(FloatToStrGeneralPath(Doubles()[i++ & 4095], settings));
}
BENCHMARK(BM_FloatToStrGeneralPath);

void BM_ToCharsDouble15(benchmark::State& AState) {
  size_t i = 0;
  char buf[64];
  for (auto _ : AState) {
    auto r = std::to_chars(buf, buf + sizeof buf, Doubles()[i++ & 4095], std::chars_format::general, 15);
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
  }
}
BENCHMARK(BM_ToCharsDouble15);

void BM_XsDoubleFromString(benchmark::State& AState) {
  static const std::vector<String> texts = DoubleTexts();
  size_t i = 0;
  TXsDouble x;
  for (auto _ : AState) {
    x.FromString(texts[i++ & 4095]);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_XsDoubleFromString);

void BM_StrToFloat(benchmark::State& AState) {
  static const std::vector<String> texts = DoubleTexts();
  size_t i = 0;
  for (auto _ : AState) benchmark::DoNotOptimize(StrToFloat(texts[i++ & 4095]));
}
BENCHMARK(BM_StrToFloat);

void BM_StrToFloatGeneralPath(benchmark::State& AState) {
  static const std::vector<String> texts = DoubleTexts();
  size_t i = 0;
  const TFormatSettings settings = FormatSettings;
  for (auto _ : AState) {
    Extended v;
    benchmark::DoNotOptimize(TryStrToFloatGeneralPath(texts[i++ & 4095], v, settings));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StrToFloatGeneralPath);

void BM_FromCharsDouble(benchmark::State& AState) {
  static const std::vector<std::string> texts = Narrow(DoubleTexts());
  size_t i = 0;
  for (auto _ : AState) {
    const std::string& t = texts[i++ & 4095];
    double v;
    std::from_chars(t.data(), t.data() + t.size(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FromCharsDouble);

}  // namespace
