// Lookups by name in the type model and the type registry, beside a
// std::unordered_map of the same names: the deserializer asks for a member
// per element, the EWS field names are an enumeration of 494 names, and the
// schema binding finds types by schema name. Each must stay within twice the
// map's time.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <utility>

#include "uKvTypes.h"

using namespace Korvane;

namespace {

constexpr int KPropertyCount = 80;
constexpr int KEnumCount = 494;
constexpr int KRegisteredCount = 300;

String NumberedName(const char16_t* APrefix, int AIndex) { return String(APrefix) + IntToStr(AIndex); }

// One getter template supplies all the properties: Get<I> returns FValues[I], so each index is a
// distinct member function that can be registered under its own name.
class TBenchWide : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBenchWide, TObject, u"uBench")
  template <int I>
  Integer Get() const {
    return FValues[I];
  }
  Integer FValues[KPropertyCount] = {};
};

// The fold over the comma operator registers the properties in index order, from ItemProperty0 to
// ItemProperty79, each with its own instantiation of Get.
template <size_t... I>
void DescribeWide(TRttiBuilder<TBenchWide>& B, std::index_sequence<I...>) {
  (B.Property<&TBenchWide::Get<static_cast<int>(I)>>(NumberedName(u"ItemProperty", static_cast<int>(I))), ...);
}

void KvDescribeType(TKvTypeTag<TBenchWide>, TRttiBuilder<TBenchWide>& B) {
  DescribeWide(B, std::make_index_sequence<KPropertyCount>());
}

// Declares no enumerators. The names are attached at run time below, and a name's position in that
// list is its value, so "item:FieldURI493" is expected to give 493.
enum class TBenchField : uint16_t {};

void KvDescribeType(TKvTypeTag<TBenchField>, TRttiBuilder<TBenchField>& B) {
  B.Name(u"uBench", u"TBenchField");
  std::vector<String> names;
  for (int i = 0; i < KEnumCount; ++i) names.push_back(NumberedName(u"item:FieldURI", i));
  TKvRttiAccess::SetEnumNames(static_cast<TRttiEnumerationType*>(B.Type()), std::move(names));
}

// Many registered classes, as the generated schema units make.
template <int N>
class TBenchGen : public TObject {
 public:
  // The number is part of the registered name, so TBenchGen<7> is uBenchGen.TBenchGenerated7. The
  // lookups below build the same strings again with NumberedName.
  KV_GENERIC_CLASS(TBenchGen, TObject, u"uBenchGen", NumberedName(u"TBenchGenerated", N))
};

// Called for its effect: each GetTypeInfo<...>() names another instantiation, and the results are
// dropped. After it, the classes can be found by name.
template <size_t... I>
void RegisterGenerated(std::index_sequence<I...>) {
  (TKvTypes::GetTypeInfo<TBenchGen<static_cast<int>(I)>>(), ...);
}

struct TNames {
  std::vector<String> SchemaNames;
  std::unordered_map<String, void*> Map;
};

// Registers the classes on the first call, then collects their schema names. The order matters,
// since the loop finds each class through the registry. Later calls return the same object, which
// is never freed.
TNames& Names() {
  static TNames* LNames = [] {
    auto* n = new TNames();
    RegisterGenerated(std::make_index_sequence<KRegisteredCount>());
    for (int i = 0; i < KRegisteredCount; ++i) {
      String s = TKvTypes::GetTypeInfo(NumberedName(u"uBenchGen.TBenchGenerated", i), tntQualifiedName, true,
                                       mtkUnknown)
                     ->SchemaName(String());
      n->SchemaNames.push_back(s);
      // The value only has to be a non-null pointer, so the object's own address serves.
      n->Map.emplace(s, n);
    }
    return n;
  }();
  return *LNames;
}

// The baseline loop shared by most map cases. It loads the mapped pointer, so that a hit also
// touches the entry found, and DoNotOptimize keeps the compiler from dropping the search.
void Lookup(benchmark::State& AState, const std::unordered_map<String, void*>& AMap, const String& AName) {
  for (auto _ : AState) {
    auto it = AMap.find(AName);
    void* p = it == AMap.end() ? nullptr : it->second;
    benchmark::DoNotOptimize(p);
  }
}

// All values are null, so in Lookup a hit gives the same pointer as a miss. These maps serve for
// timing only and cannot show whether a name was found.
std::unordered_map<String, void*> MapOf(const char16_t* APrefix, int ACount) {
  std::unordered_map<String, void*> m;
  for (int i = 0; i < ACount; ++i) m.emplace(NumberedName(APrefix, i), nullptr);
  return m;
}

void BM_MapLookupOfAProperty(benchmark::State& AState) {
  Lookup(AState, MapOf(u"ItemProperty", KPropertyCount), NumberedName(u"ItemProperty", KPropertyCount - 1));
}
BENCHMARK(BM_MapLookupOfAProperty);

void BM_GetPropertyTheLast(benchmark::State& AState) {
  const TRttiType* t = TypeInfo<TBenchWide>();
  // The last of the 80 names, ItemProperty79, is the worst case for a search that goes through the
  // properties in order.
  const String n = NumberedName(u"ItemProperty", KPropertyCount - 1);
  for (auto _ : AState) {
    const TRttiProperty* p = t->GetProperty(n);
    benchmark::DoNotOptimize(p);
  }
  // Checked once after the loop, so a lookup that fails is reported as an error and not as a fast
  // time, and the check itself is not timed.
  if (!t->GetProperty(n)) AState.SkipWithError("not found");
}
BENCHMARK(BM_GetPropertyTheLast);

void BM_MapLookupOfAnEnumName(benchmark::State& AState) {
  Lookup(AState, MapOf(u"item:FieldURI", KEnumCount), NumberedName(u"item:FieldURI", KEnumCount - 1));
}
BENCHMARK(BM_MapLookupOfAnEnumName);

void BM_GetEnumValueTheLast(benchmark::State& AState) {
  PTypeInfo t = TypeInfo<TBenchField>();
  const String n = NumberedName(u"item:FieldURI", KEnumCount - 1);
  for (auto _ : AState) {
    Int64 v = GetEnumValue(t, n);
    benchmark::DoNotOptimize(v);
  }
  // The last name must give 493, its position in the list. This also catches a lookup that finds
  // the wrong entry.
  if (GetEnumValue(t, n) != KEnumCount - 1) AState.SkipWithError("not found");
}
BENCHMARK(BM_GetEnumValueTheLast);

void BM_MapLookupOfASchemaName(benchmark::State& AState) {
  Lookup(AState, Names().Map, Names().SchemaNames.back());
}
BENCHMARK(BM_MapLookupOfASchemaName);

void BM_MapLookupMiss(benchmark::State& AState) { Lookup(AState, Names().Map, u"NoSuchGeneratedType"); }
BENCHMARK(BM_MapLookupMiss);

void BM_GetTypeInfoBySchemaNameHit(benchmark::State& AState) {
  const String n = Names().SchemaNames.back();
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(n, tntSchemaName, false, mtkUnknown);
    benchmark::DoNotOptimize(p);
  }
  if (!TKvTypes::GetTypeInfo(n, tntSchemaName, false, mtkUnknown)) AState.SkipWithError("not found");
}
BENCHMARK(BM_GetTypeInfoBySchemaNameHit);

void BM_GetTypeInfoBySchemaNameMiss(benchmark::State& AState) {
  // Called only to register the classes. Without it, a run filtered to this benchmark alone would
  // search a registry that lacks the 300 names.
  Names();
  const String n = u"NoSuchGeneratedType";
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(n, tntSchemaName, false, mtkUnknown);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoBySchemaNameMiss);

// Misses of many different names, more than a thread remembers.
std::vector<String> MissNames() {
  std::vector<String> v;
  // 64 names, a power of two, so that the loops below can wrap their index with a mask.
  for (int i = 0; i < 64; ++i) v.push_back(NumberedName(u"NoSuchGeneratedType", i));
  return v;
}

void BM_MapLookupMissOfManyNames(benchmark::State& AState) {
  const std::unordered_map<String, void*>& m = Names().Map;
  const std::vector<String> n = MissNames();
  size_t i = 0;
  for (auto _ : AState) {
    // i & 63 runs from 0 to 63 and then starts again: step 64 uses name 0. A mask costs less than
    // a division and adds little to the time measured.
    auto it = m.find(n[i++ & 63]);
    void* p = it == m.end() ? nullptr : it->second;
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_MapLookupMissOfManyNames);

void BM_GetTypeInfoBySchemaNameMissOfManyNames(benchmark::State& AState) {
  // Fills the registry first, as in the single-name miss, so that both miss cases search the same
  // set of types.
  Names();
  const std::vector<String> n = MissNames();
  size_t i = 0;
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(n[i++ & 63], tntSchemaName, false, mtkUnknown);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoBySchemaNameMissOfManyNames);

void BM_GetTypeInfoByShortName(benchmark::State& AState) {
  Names();
  // The class name without its unit, TBenchGenerated299. The next benchmark looks up the same
  // class with the "uBenchGen." prefix.
  const String n = NumberedName(u"TBenchGenerated", KRegisteredCount - 1);
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(n, tntTypeName, false, mtkUnknown);
    benchmark::DoNotOptimize(p);
  }
  // The same check after the loop as in the schema-name hit.
  if (!TKvTypes::GetTypeInfo(n, tntTypeName, false, mtkUnknown)) AState.SkipWithError("not found");
}
BENCHMARK(BM_GetTypeInfoByShortName);

void BM_GetTypeInfoByQualifiedName(benchmark::State& AState) {
  Names();
  const String n = NumberedName(u"uBenchGen.TBenchGenerated", KRegisteredCount - 1);
  for (auto _ : AState) {
    TKvTypeInfo* p = TKvTypes::GetTypeInfo(n, tntQualifiedName, false, mtkUnknown);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GetTypeInfoByQualifiedName);

}  // namespace
