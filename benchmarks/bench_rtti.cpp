// Finding a type's description: from the C++ type, from a class reference and
// by qualified name, beside the usual std::type_index map.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <typeindex>
#include <unordered_map>

#include "Rtl.h"

using namespace Korvane;

namespace {

class TBenchOrder : public TObject {
 public:
  KV_CLASS(TBenchOrder, TObject, u"uBench")
  Integer FValue = 0;
};

struct TBenchRecord {
  Integer A = 0;
};
void KvDescribeType(TKvTypeTag<TBenchRecord>, TRttiBuilder<TBenchRecord>& B) {
  B.Name(u"uBench", u"TBenchRecord").Field<&TBenchRecord::A>(u"A");
}

std::unordered_map<std::type_index, void*>& TypeMap() { return KvBenchTypeIndexMap<int, double, String, TBenchOrder, TBenchRecord, bool, Int64, TDateTime>(); }

void BM_TypeIndexMap(benchmark::State& AState) {
  auto& m = TypeMap();
  for (auto _ : AState) {
    void* p = m.find(std::type_index(typeid(TBenchOrder)))->second;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TypeIndexMap);

void BM_TypeInfoOfClass(benchmark::State& AState) {
  for (auto _ : AState) {
    PTypeInfo p = TypeInfo<TBenchOrder>();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TypeInfoOfClass);

// The same through a call the compiler cannot inline or hoist, so each
// iteration pays the static's guard check.
__attribute__((noinline)) PTypeInfo OrderTypeInfo() { return TypeInfo<TBenchOrder>(); }

void BM_TypeInfoNotInlined(benchmark::State& AState) {
  for (auto _ : AState) {
    PTypeInfo p = OrderTypeInfo();
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TypeInfoNotInlined);

void BM_TypeInfoOfRecord(benchmark::State& AState) {
  for (auto _ : AState) {
    PTypeInfo p = TypeInfo<TBenchRecord>();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TypeInfoOfRecord);

// What the type registry does per lookup: the description, then its slot.
void BM_TypeInfoThenRegistrySlot(benchmark::State& AState) {
  static int LRecord;
  TypeInfo<TBenchOrder>()->InitRegistryData(&LRecord);
  for (auto _ : AState) {
    void* p = TypeInfo<TBenchOrder>()->RegistryData();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TypeInfoThenRegistrySlot);

void BM_TypeFromClassReference(benchmark::State& AState) {
  TypeInfo<TBenchOrder>();
  TRttiContext ctx;
  TClass c = TBenchOrder::StaticClass();
  benchmark::DoNotOptimize(c);
  for (auto _ : AState) {
    const TRttiInstanceType* p = ctx.GetType(c);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_TypeFromClassReference);

void BM_FindTypeByQualifiedName(benchmark::State& AState) {
  TypeInfo<TBenchOrder>();
  TRttiContext ctx;
  const StringView name = u"uBench.TBenchOrder";
  for (auto _ : AState) {
    const TRttiType* p = ctx.FindType(name);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_FindTypeByQualifiedName);

}  // namespace
