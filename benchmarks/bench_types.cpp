// TKvTypes::GetTypeInfo for a registered type, beside the usual
// std::type_index map: the EWS client asks for it several hundred times per
// request, so it must stay within twice the map's time.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <typeindex>
#include <unordered_map>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

class TBenchItem : public TObject {
 public:
  KV_CLASS(TBenchItem, TObject, u"uBench")
};

std::unordered_map<std::type_index, void*>& TypeMap() { return KvBenchTypeIndexMap<int, double, String, TBenchItem, bool, Int64, TDateTime, Variant>(); }

void BM_TypeIndexMap(benchmark::State& AState) {
  auto& m = TypeMap();
  for (auto _ : AState) {
    void* p = m.find(std::type_index(typeid(TBenchItem)))->second;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TypeIndexMap);

void BM_GetTypeInfoOfCppType(benchmark::State& AState) {
  TKvTypes::GetTypeInfo<TBenchItem>();
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo<TBenchItem>();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoOfCppType);

// The description arrives from elsewhere (a property's type).
void BM_GetTypeInfoOfDescription(benchmark::State& AState) {
  PTypeInfo t = TypeInfo<TBenchItem>();
  TKvTypes::GetTypeInfo(t);
  for (auto _ : AState) {
    benchmark::DoNotOptimize(t);
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(t);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoOfDescription);

void BM_GetTypeInfoOfClass(benchmark::State& AState) {
  TClass c = TBenchItem::StaticClass();
  TKvTypes::GetTypeInfo(c);
  for (auto _ : AState) {
    benchmark::DoNotOptimize(c);
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(c);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoOfClass);

void BM_GetTypeInfoBySchemaName(benchmark::State& AState) {
  const String LName = u"dateTime";
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(LName, tntSchemaName, false, mtkDateTime);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoBySchemaName);

}  // namespace
