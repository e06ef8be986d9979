// The definition registry's lookups beside std::unordered_map<std::string,
// const void*> over the same keys, and the registry's load.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "uKvEWSProps.h"
#include "uKvEWSProps_Private.h"
#include "uKvEWSTypes.h"

using namespace Korvane;

namespace {

// Gives the text as UTF-8 in a std::string, the key type of the maps.
std::string N(const String& S) { return TKvEncoding::ConvertW(S, CP_UTF8).Bytes(); }

// Holds each set of keys twice: in the form the registry takes and as ready-made strings for the
// maps. Both lists of a set are filled in the same step, so the two benchmarks of a pair look up
// the same entries in the same order.
struct TKeys {
  std::vector<ShortString> PropNames, FieldNames;
  std::vector<std::string> PropKeys, FieldKeys;
  std::vector<TUnindexedFieldURI> URIs;
  std::vector<std::string> URIKeys;
  std::vector<std::pair<String, String>> ClassFields;
  std::vector<std::string> ClassFieldKeys;
  std::unordered_map<std::string, const void*> Props, Fields, ClassFieldMap;

  TKeys() {
    for (PKvEWSPropDef d : KvEWSRegisteredProps()) {
      PropNames.push_back(d->PropDefName);
      PropKeys.emplace_back(d->PropDefName.View());
      // emplace keeps the first definition if a name comes twice, while the vectors would hold
      // both.
      Props.emplace(PropKeys.back(), d);
    }
    for (PKvEWSFieldDef d : KvEWSRegisteredFields()) {
      FieldNames.push_back(d->FieldDefName);
      FieldKeys.emplace_back(d->FieldDefName.View());
      Fields.emplace(FieldKeys.back(), d);
    }
    // Walks the enumeration by number from 0 up to its last value, which relies on the values
    // having no gaps.
    for (int i = 0; i <= static_cast<int>(TUnindexedFieldURI::ufuinsight_AppContexts); ++i) {
      const auto v = static_cast<TUnindexedFieldURI>(i);
      const std::string t = N(KvEWSValueToText(v));
      // Skipped before either list is filled, so URIs and URIKeys stay the same length.
      if (t.rfind("booking:", 0) == 0) continue;
      URIs.push_back(v);
      // Builds the name under which BM_Map_URI searches Fields: "item:Subject" becomes
      // "FLD_ITEM_SUBJECT". The cast to unsigned char is needed because toupper is undefined for
      // negative values.
      std::string k = "FLD_" + t;
      for (char& c : k) c = c == ':' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
      URIKeys.push_back(k);
    }
    // Fields of the classes with a word of their own, and item fields of a
    // message (found after the message's own word misses).
    const std::pair<const char*, const char16_t*> LGroups[] = {
        {"folder:", u"TEwsFolder"}, {"message:", u"TEwsMessage"}, {"item:", u"TEwsMessage"}, {"calendar:", u"TEwsCalendarItem"}, {"task:", u"TEwsTask"}, {"contacts:", u"TEwsContactItem"}, {"meeting:", u"TEwsMeetingMessage"}, {"meetingRequest:", u"TEwsMeetingRequestMessage"}};
    for (PKvEWSFieldDef d : KvEWSRegisteredFields()) {
      if (d->FieldType != TKvEWSFieldDefType::fdtField) continue;
      const std::string uri(d->UnindexedFieldURI.View());
      // The prefixes include the colon, so "meeting:" does not match a "meetingRequest:" URI. The
      // break after a match gives each definition at most one entry.
      for (const auto& [group, cls] : LGroups)
        if (uri.rfind(group, 0) == 0) {
          // Drops the prefix: "message:ToRecipients" loses 8 characters and leaves "ToRecipients",
          // stored with the class TEwsMessage.
          const String field = EWSShortNameToStr(ShortString(std::string_view(uri).substr(std::string(group).size())));
          ClassFields.emplace_back(cls, field);
          // Class and field joined by a dot, as in "TEwsMessage.ToRecipients". Joining them here
          // keeps that cost out of the map's time.
          ClassFieldKeys.push_back(N(cls) + "." + N(field));
          ClassFieldMap.emplace(ClassFieldKeys.back(), d);
          break;
        }
    }
  }
};

// Built on the first call. Each lookup benchmark calls it before its loop, so filling the tables
// is not timed.
const TKeys& Keys() {
  static const TKeys k;
  return k;
}

void BM_GetFieldDef_URI(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (TUnindexedFieldURI v : k.URIs) benchmark::DoNotOptimize(GetFieldDef(v));
  // One iteration goes through the whole list, so the item count multiplies by its length and the
  // rate is per lookup.
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.URIs.size()));
}
// The map is given finished strings, whereas GetFieldDef above starts from the enumeration value
// itself.
void BM_Map_URI(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const std::string& s : k.URIKeys) benchmark::DoNotOptimize(k.Fields.find(s));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.URIKeys.size()));
}

void BM_GetPropDef_Name(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const ShortString& s : k.PropNames) benchmark::DoNotOptimize(GetPropDef(s, false));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.PropNames.size()));
}
void BM_Map_PropName(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const std::string& s : k.PropKeys) benchmark::DoNotOptimize(k.Props.find(s));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.PropKeys.size()));
}

void BM_GetFieldDef_Name(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const ShortString& s : k.FieldNames) benchmark::DoNotOptimize(GetFieldDef(s, false));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.FieldNames.size()));
}
void BM_Map_FieldName(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const std::string& s : k.FieldKeys) benchmark::DoNotOptimize(k.Fields.find(s));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.FieldKeys.size()));
}

// The registry gets class and field as two separate strings, and any work to combine them falls
// within its measured time.
void BM_GetFieldDef_ClassField(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const auto& [c, f] : k.ClassFields) benchmark::DoNotOptimize(GetFieldDef(c, f, false));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.ClassFields.size()));
}
void BM_Map_ClassField(benchmark::State& st) {
  const auto& k = Keys();
  for (auto _ : st)
    for (const std::string& s : k.ClassFieldKeys) benchmark::DoNotOptimize(k.ClassFieldMap.find(s));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(k.ClassFieldKeys.size()));
}

// Frees the maps and registers the 4,031 and 2,540 static definitions again,
// as the library's load does.
void BM_RegistryLoad(benchmark::State& st) {
  // Collects the keys while the registry is still as loaded, before the loop first empties it.
  Keys();
  for (auto _ : st) {
    // Finalization must come first, so that each load starts from an empty registry. Each round
    // ends with a load, which leaves the registry filled for whatever runs next.
    KvEWSPropsFinalization();
    KvEWSPropsInitialization();
  }
}

}  // namespace

BENCHMARK(BM_GetFieldDef_URI);
BENCHMARK(BM_Map_URI);
BENCHMARK(BM_GetPropDef_Name);
BENCHMARK(BM_Map_PropName);
BENCHMARK(BM_GetFieldDef_Name);
BENCHMARK(BM_Map_FieldName);
BENCHMARK(BM_GetFieldDef_ClassField);
BENCHMARK(BM_Map_ClassField);
BENCHMARK(BM_RegistryLoad)->Unit(benchmark::kMicrosecond);
