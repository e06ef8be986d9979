// 10,000 elements of 40 simple properties written and read through the
// schema-bound element's typed accessors, beside the same writes and reads
// done with direct DOM calls. The repeated-read cases count the heap
// allocations of a class-typed child and of an array item read again.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "uKvXMLSchema.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {
// Counts calls of the replaced operator new below from the whole program. It is atomic because
// other threads may allocate too. Relaxed order is enough, since no other data depends on the
// count.
std::atomic<long> GAllocs{0};
}

// Replaces the global operator. The standard new[] calls it as well, so arrays are counted.
// malloc(0) may return null, which would look like a failure here, so a request for 0 bytes asks
// for 1.
void* operator new(std::size_t n) {
  GAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must be replaced together with new, because the memory comes from malloc
// and has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int KRows = 10000;
constexpr int KProps = 40;  // 20 strings, then 20 integers

// The names run from t:S0 to t:S19 and from t:I20 to t:I39, so a name's number is also its
// property index. Building them once keeps string concatenation out of both timed loops.
const std::vector<String>& Names() {
  static const std::vector<String> LNames = [] {
    std::vector<String> v;
    for (int i = 0; i < KProps; ++i) v.push_back((i < KProps / 2 ? u"t:S" : u"t:I") + IntToStr(i));
    return v;
  }();
  return LNames;
}

const std::vector<String>& Texts() {
  static const std::vector<String> LTexts = [] {
    std::vector<String> v;
    for (int i = 0; i < KProps / 2; ++i) v.push_back(u"text " + IntToStr(i));
    return v;
  }();
  return LTexts;
}

}  // namespace

// The first argument of AddSchemaInfo is the index that the accessors take later: 0 to 39 are the
// simple properties, 40 is t:Part and 41 is t:Item.
class TBnSchemaRow : public TKvXMLSchemaElement {
 public:
  KV_CLASS(TBnSchemaRow, TKvXMLSchemaElement, u"uBench")
  using TKvXMLSchemaElement::TKvXMLSchemaElement;
  void AfterConstruction() override {
    TKvXMLSchemaElement::AfterConstruction();
    for (int i = 0; i < KProps; ++i) AddSchemaInfo(i, ntElement, Names()[i], 0, 1, false, -1);
    AddSchemaInfo(KProps, ntElement, u"t:Part", 0, 1, false, -1);
    // Passes -1 where the other entries pass 1. This is the property that is read through
    // GetElementArray.
    AddSchemaInfo(KProps + 1, ntElement, u"t:Item", 0, -1, false, -1);
  }
};

namespace {

TIntf<IKvDOMDocument> NewDocument() {
  return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(u"<t:Rows xmlns:t=\"urn:t\"/>"));
}

void BM_TypedAccessors(benchmark::State& state) {
  int64_t LCheck = 0;
  for (auto _ : state) {
    // A fresh document in each iteration, so the tree does not grow from one to the next. Making
    // and releasing it is part of the time in both cases.
    TIntf<IKvDOMDocument> d = NewDocument();
    TIntf<IKvDOMElement> root = d->GetRootNode();
    for (int r = 0; r < KRows; ++r) {
      TIntf<IKvDOMElement> e = root->AddElement(u"t:Row");
      // KvCreate is asked for the base type, but the class reference makes it a TBnSchemaRow,
      // which is why the static_cast holds.
      auto* row = static_cast<TBnSchemaRow*>(KvCreate<TKvXMLSchemaElement>(TBnSchemaRow::StaticClass(), e.get()));
      for (int i = 0; i < KProps / 2; ++i) row->SetStringValue(i, Texts()[i]);
      for (int i = KProps / 2; i < KProps; ++i) row->SetIntValue(i, r + i);
      for (int i = 0; i < KProps / 2; ++i) LCheck += static_cast<int64_t>(row->GetStringValue(i).size());
      for (int i = KProps / 2; i < KProps; ++i) LCheck += row->GetIntValue(i);
      // Frees the bound object by hand after each row, while e still holds the element.
      row->Free();
    }
  }
  // Uses the sum of everything read, so the compiler cannot drop the reads as unused.
  benchmark::DoNotOptimize(LCheck);
  // Each property is written once and read once: 10,000 * 40 * 2 = 800,000 items per iteration.
  state.SetItemsProcessed(state.iterations() * KRows * KProps * 2);
}
BENCHMARK(BM_TypedAccessors)->Unit(benchmark::kMillisecond);

void BM_DirectDOM(benchmark::State& state) {
  int64_t LCheck = 0;
  for (auto _ : state) {
    TIntf<IKvDOMDocument> d = NewDocument();
    TIntf<IKvDOMElement> root = d->GetRootNode();
    for (int r = 0; r < KRows; ++r) {
      TIntf<IKvDOMElement> e = root->AddElement(u"t:Row");
      for (int i = 0; i < KProps / 2; ++i) e->AddElement(Names()[i])->SetNodeValue(Texts()[i]);
      // Integers go through KvIntToXML and KvXMLToInt here, so this case also pays for turning
      // them into text and back.
      for (int i = KProps / 2; i < KProps; ++i) e->AddElement(Names()[i])->SetNodeValue(KvIntToXML(r + i));
      for (int i = 0; i < KProps / 2; ++i)
        LCheck += static_cast<int64_t>(e->ElementByName(Names()[i], TKvDOMSelectOptions{})->GetNodeValue().size());
      for (int i = KProps / 2; i < KProps; ++i)
        LCheck += KvXMLToInt(e->ElementByName(Names()[i], TKvDOMSelectOptions{})->GetNodeValue());
    }
  }
  benchmark::DoNotOptimize(LCheck);
  state.SetItemsProcessed(state.iterations() * KRows * KProps * 2);
}
BENCHMARK(BM_DirectDOM)->Unit(benchmark::kMillisecond);

// Heap allocations per repeated read of a class-typed child and of a cached
// array item (the counter "allocs_per_read").
void BM_RepeatedClassAndArrayReads(benchmark::State& state) {
  TIntf<IKvDOMDocument> d = NewDocument();
  TIntf<IKvDOMElement> e = d->GetRootNode()->AddElement(u"t:Row");
  auto* row = static_cast<TBnSchemaRow*>(KvCreate<TKvXMLSchemaElement>(TBnSchemaRow::StaticClass(), e.get()));
  // Adds the one array item that GetItem(0) reads below.
  row->GetElementArray<TBnSchemaRow*>(KProps + 1)->Add();
  // This read and the next are made before the count is taken, so what a first read allocates is
  // left out and only repeated reads are measured.
  row->GetTypedValue<TBnSchemaRow*>(KProps);
  row->GetElementArray<TBnSchemaRow*>(KProps + 1)->GetItem(0);
  const long LBefore = GAllocs.load();
  int64_t LReads = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(row->GetTypedValue<TBnSchemaRow*>(KProps));
    benchmark::DoNotOptimize(row->GetElementArray<TBnSchemaRow*>(KProps + 1)->GetItem(0));
    // Two per round, one for the child and one for the array item. If only one of them allocated
    // once each time, the counter would show 0.5.
    LReads += 2;
  }
  // The fallback to 1 avoids dividing by zero if the loop did not run.
  state.counters["allocs_per_read"] = double(GAllocs.load() - LBefore) / double(LReads ? LReads : 1);
  row->Free();
}
BENCHMARK(BM_RepeatedClassAndArrayReads);

}  // namespace
