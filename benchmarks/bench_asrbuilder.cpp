// The description document of one module of 100 published methods over 50
// record types, built by the description builder from the run-time type
// information, beside the same module registered twice in one document
// (the second finds every type already described). Each build makes a new
// document, as a description request does. The "heap_kb" counter is the
// heap the finished document holds (the build only adds to it, so this is
// also its peak); "first_ms" is the first build of the process, which also
// describes the module's types for the registry.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <utility>

#include "uKvAppServer.h"
#include "uKvAppServerRtti.h"

using namespace Korvane;

namespace KvBenchASR {

template <int N>
struct TBenchRec {
  Integer A = 0;
  double B = 0;
  String C;
};
template <int N>
void KvDescribeType(TKvTypeTag<TBenchRec<N>>, TRttiBuilder<TBenchRec<N>>& B) {
  static const String LName = u"TBenchRec" + IntToStr(N);
  B.Name(u"uBenchASR", LName)
      .template Field<&TBenchRec<N>::A>(u"A")
      .template Field<&TBenchRec<N>::B>(u"B")
      .template Field<&TBenchRec<N>::C>(u"C");
}

class TBenchModule : public TComponent {
 public:
  KV_DESCRIBED_CLASS(TBenchModule, TComponent, u"uBenchASR")
  TBenchModule() : TComponent(nullptr) {}
  template <int I>
  TBenchRec<I % 50> M(Integer, const TBenchRec<(I + 1) % 50>&) {
    return {};
  }
};

const String& MethodName(size_t I) {
  static const std::vector<String> LNames = [] {
    std::vector<String> r;
    for (Integer i = 0; i < 100; ++i) r.push_back(u"M" + IntToStr(i));
    return r;
  }();
  return LNames[I];
}

template <size_t... I>
void AddMethods(TRttiBuilder<TBenchModule>& B, std::index_sequence<I...>) {
  (B.template Method<&TBenchModule::template M<int(I)>>(MethodName(I), {u"AId", u"ARec"}, mvPublished), ...);
}

inline void KvDescribeType(TKvTypeTag<TBenchModule>, TRttiBuilder<TBenchModule>& B) {
  B.Attribute(New<KvDocumentation>(u"Summary", u"The benchmark's module."));
  AddMethods(B, std::make_index_sequence<100>());
}

}  // namespace KvBenchASR

namespace {

class TBenchRegistry : public IKvASRModuleRegistry {
 public:
  explicit TBenchRegistry(Integer ACount) : FCount(ACount) {}
  Integer Count() const override { return FCount; }
  bool GetModule(Integer AIndex, TKvASRModuleEntry& AEntry) const override {
    AEntry = {u"Bench" + IntToStr(AIndex), KvBenchASR::TBenchModule::StaticClass()};
    return true;
  }

 private:
  Integer FCount;
};

double FirstBuildMs() {
  static const double r = [] {
    const auto t0 = std::chrono::steady_clock::now();
    { const TKvAppServerRtti A(String(u"urn:bench"), String(), TBenchRegistry(1)); }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }();
  return r;
}

void Build(benchmark::State& AState, Integer AModules) {
  AState.counters["first_ms"] = FirstBuildMs();
  const TBenchRegistry LRegistry(AModules);
  size_t LHeap = 0;
  for (auto _ : AState) {
    const size_t LBefore = mallinfo2().uordblks;
    const TKvAppServerRtti A(String(u"urn:bench"), String(), LRegistry);
    LHeap = mallinfo2().uordblks - LBefore;
    benchmark::DoNotOptimize(A.FDocument.get());
    if (A.GetTypes().Count() != 50) AState.SkipWithError("types missing");
  }
  AState.counters["heap_kb"] = double(LHeap) / 1024;
}

void BM_DescribeModule(benchmark::State& AState) { Build(AState, 1); }
BENCHMARK(BM_DescribeModule)->Unit(benchmark::kMillisecond);

void BM_DescribeModuleTwice(benchmark::State& AState) { Build(AState, 2); }
BENCHMARK(BM_DescribeModuleTwice)->Unit(benchmark::kMillisecond);

}  // namespace
