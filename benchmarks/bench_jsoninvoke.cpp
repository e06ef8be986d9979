// One JSON call of a method of two scalars and one record from a 200-byte
// body: the JSON invoker's Initialize, Invoke and the result text, beside
// loading the same body as a JSON document alone and the direct C++ call.
// Each counts the heap allocations of one call ("allocs_per_call").
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "../Components/ipc/tests/KvJSONInvokerTestModule.h"
#include "uKvJSON.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {
std::atomic<long> GAllocs{0};
}

// Replaces the global allocator for the whole program, so library code that uses plain new is
// counted too, while direct malloc calls are not. malloc(0) may return null, hence the one-byte
// minimum.
void* operator new(std::size_t n) {
  GAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The test types are registered once, before the one module that the benchmarks share is created.
TShop* Module() {
  static TShop* LModule = [] {
    RegisterJSONInvokerTestTypes();
    return New<TShop>(nullptr);
  }();
  return LModule;
}

// Pads the item by two bytes a pass until the body reaches 200. The fixed text is 57 bytes and
// "blue widget" 11, so 66 passes give exactly 200 bytes and an item of 143.
std::string Body(size_t* AItemSize = nullptr) {
  std::string LItem = "blue widget";
  std::string r;
  if (AItemSize) *AItemSize = 0;
  for (;;) {
    r = "{\"AQuantity\":12,\"AItem\":\"" + LItem + "\",\"ABox\":{\"Width\":3,\"Height\":4}}";
    if (AItemSize) *AItemSize = LItem.size();
    if (r.size() >= 200) return r;
    LItem += " x";
  }
}

// ABefore has to be read after the setup and right before the loop, or the setup's allocations
// would be spread over the calls.
void Count(benchmark::State& AState, long ABefore) {
  AState.counters["allocs_per_call"] =
      double(GAllocs.load() - ABefore) / double(AState.iterations() ? AState.iterations() : 1);
}

void BM_JSONInvokerCall(benchmark::State& AState) {
  TShop* LModule = Module();
  size_t LItemSize = 0;
  const std::string LBody = Body(&LItemSize);
  TIntf<IKvBodyContent> LContent(static_cast<IKvBodyContent*>(
      New<TKvBodyContent>(TKvStringStream::CreateEx(UTF8String(LBody)), u"application/json")));
  std::string LText;
  const long LBefore = GAllocs.load();
  for (auto _ : AState) {
    // A new invoker is built and freed for each call, so its own allocations are part of the
    // figure.
    auto* i = New<TKvJSONInvoker>(nullptr, LModule, u"Shop");
    i->Initialize(u"Order", nullptr, nullptr, LContent.get(), nullptr, nullptr, nullptr, false);
    String LMime = u"application/json";
    TStream* s = i->Invoke(LMime);
    LText.resize(size_t(s->Size()));
    s->SetPosition(0);
    s->ReadBuffer(LText.data(), Int64(LText.size()));
    benchmark::DoNotOptimize(LText);
    s->Free();
    i->Free();
  }
  Count(AState, LBefore);
  // The expected text is quantity times box area plus item length: 12 * 3 * 4 + 143 = 287.
  if (LText != std::to_string(12 * 3 * 4 + LItemSize)) AState.SkipWithError("unexpected result");
  AState.SetLabel(std::to_string(LBody.size()) + "-byte body");
}
BENCHMARK(BM_JSONInvokerCall);

void BM_JSONDocumentLoad(benchmark::State& AState) {
  // The conversion to String happens once, outside the count; building the KvJSONString from it is
  // repeated in each iteration.
  const String LBody = Utf8ToString(Body());
  const long LBefore = GAllocs.load();
  for (auto _ : AState) {
    TKvJSONDocument* d = TKvJSONDocument::CreateFromJSON(KvJSONString(LBody));
    benchmark::DoNotOptimize(d);
    d->Free();
  }
  Count(AState, LBefore);
}
BENCHMARK(BM_JSONDocumentLoad);

void BM_DirectCall(benchmark::State& AState) {
  TShop* LModule = Module();
  const String LItem = u"blue widget";
  const long LBefore = GAllocs.load();
  for (auto _ : AState) {
    Integer q = 12;
    // Hides the constant 12 from the compiler, so the call cannot be worked out ahead of time.
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(LModule->Order(q, LItem, TArea{3, 4}));
  }
  Count(AState, LBefore);
}
BENCHMARK(BM_DirectCall);

}  // namespace
