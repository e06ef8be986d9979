// IsSimpleTypeKind of a held value (asked for nearly every property value a
// serializer writes: one registry lookup) and ToType<Integer> of a text
// beside std::from_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>

#include "uKvRTTI.h"

using namespace Korvane;

namespace {

// Times small conversions on one held value that is built before the loop, so only the query or
// conversion is measured. The integer rows all read the text 12345, the library ones from a String
// in a TValue and from_chars from plain chars.
void BM_IsSimpleTypeKindOfInteger(benchmark::State& AState) {
  const TValue LValue = TValue::From<Integer>(42);
  // One untimed call first, so that any first-use work stays out of the figure.
  IsSimpleTypeKind(LValue);
  for (auto _ : AState) {
    benchmark::DoNotOptimize(&LValue);
    bool b = IsSimpleTypeKind(LValue);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_IsSimpleTypeKindOfInteger);

void BM_ToTypeIntegerFromText(benchmark::State& AState) {
  const TValue LValue = TValue::From<String>(u"12345");
  for (auto _ : AState) {
    Integer i = ToType<Integer>(LValue);
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_ToTypeIntegerFromText);

void BM_ToIntegerFromText(benchmark::State& AState) {
  const TValue LValue = TValue::From<String>(u"12345");
  for (auto _ : AState) {
    Integer i = ToInteger(LValue, true, 0);
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_ToIntegerFromText);

void BM_FromCharsInteger(benchmark::State& AState) {
  const std::string LText = "12345";
  for (auto _ : AState) {
    // Letting the pointer escape keeps the compiler from working out the result once and reusing
    // it.
    benchmark::DoNotOptimize(LText.data());
    int i = 0;
    std::from_chars(LText.data(), LText.data() + LText.size(), i);
    benchmark::DoNotOptimize(i);
  }
}
BENCHMARK(BM_FromCharsInteger);

}  // namespace
