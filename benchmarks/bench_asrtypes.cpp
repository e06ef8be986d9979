// Keyed Add of types into one "types" element of a description document,
// as the description builder adds every type its modules use, beside the
// same look-ups done with a hash index over the names. The views look a key
// up by walking the container's children, so N new types cost N^2/2
// comparisons; the builder's documents hold a few hundred types.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "uKvAppServerRtti.h"

using namespace Korvane;

namespace {

struct TDoc {
  TIntf<IKvDOMDocument> Doc;
  TKvASRElement Types;
  TDoc() {
    Doc = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
    TKvASRElement LRoot = Doc->CreateRootNode(u"API");
    Doc->SetUseSchemaInstance(true);
    Doc->SetSelectCheckOption(coCreate);
    Types = LRoot->AddElement(u"types");
  }
};

std::vector<String> Names(Integer ACount) {
  std::vector<String> r;
  for (Integer i = 0; i < ACount; ++i) r.push_back(u"uBenchTypes.TGeneratedType" + IntToStr(i));
  return r;
}

// N new names: every Add walks all the types before it.
void BM_KeyedAddNew(benchmark::State& AState) {
  const std::vector<String> LNames = Names(Integer(AState.range(0)));
  for (auto _ : AState) {
    TDoc d;
    TKvASRTypes ts(d.Types);
    for (const String& n : LNames) benchmark::DoNotOptimize(ts.Add(n).FElement.get());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_KeyedAddNew)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The same adds with a hash index of the names beside the document.
void BM_HashIndexAddNew(benchmark::State& AState) {
  const std::vector<String> LNames = Names(Integer(AState.range(0)));
  for (auto _ : AState) {
    TDoc d;
    TKvDOMElement* LTypes = KvDOMNodeOf<TKvDOMElement>(d.Types.get());
    std::unordered_map<String, TKvDOMElement*> LIndex;
    for (const String& n : LNames) {
      auto [it, LNew] = LIndex.try_emplace(n, nullptr);
      if (LNew) {
        it->second = LTypes->AddElement(u"type");
        it->second->SetAttribute(u"name", n);
      }
      benchmark::DoNotOptimize(KvDOMIntf<IKvDOMElement>(it->second).get());
    }
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_HashIndexAddNew)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// Every name once more: each Add finds its type, halfway in on average.
void BM_KeyedAddExisting(benchmark::State& AState) {
  const std::vector<String> LNames = Names(Integer(AState.range(0)));
  TDoc d;
  TKvASRTypes ts(d.Types);
  for (const String& n : LNames) ts.Add(n);
  for (auto _ : AState)
    for (const String& n : LNames) benchmark::DoNotOptimize(ts.Add(n).FElement.get());
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_KeyedAddExisting)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
