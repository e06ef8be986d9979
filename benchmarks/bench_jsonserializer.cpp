// A 100k-object round trip through the JSON serializer, beside a hand-written
// writer and a content handler over the same JSON reader.
#include <benchmark/benchmark.h>

#include <vector>

#include "Rtl.h"
#include "uKvJSONSerializer.h"

using namespace Korvane;

namespace BenchJSON {

class TEntry : public TObject {
 public:
  KV_DESCRIBED_CLASS(TEntry, TObject, u"uBenchJ")
  String Name;
  Integer Qty = 0;
};

// The catalog owns its entries: whoever pushes a pointer into Entries gives it away, and the
// destructor frees it. Null slots are skipped.
class TCatalog : public TObject {
 public:
  KV_DESCRIBED_CLASS(TCatalog, TObject, u"uBenchJ")
  ~TCatalog() override {
    for (TEntry* e : Entries)
      if (e) e->Free();
  }
  std::vector<TEntry*> Entries;
};

// Gives the serializer the fields of TEntry and their names; the overload below does the same for
// the catalog's list.
void KvDescribeType(TKvTypeTag<TEntry>, TRttiBuilder<TEntry>& B) {
  B.Field<&TEntry::Name>(u"Name").Field<&TEntry::Qty>(u"Qty");
}
void KvDescribeType(TKvTypeTag<TCatalog>, TRttiBuilder<TCatalog>& B) { B.Field<&TCatalog::Entries>(u"Entries"); }

constexpr int KCount = 100000;

TCatalog* MakeCatalog() {
  // Both benchmarks call MakeCatalog, and the static initialiser keeps the class registration to a
  // single run, ahead of any serializing.
  static const bool LInit = [] {
    RegisterClass<TEntry>();
    RegisterClass<TCatalog>();
    return true;
  }();
  (void)LInit;
  auto* c = New<TCatalog>();
  // Entries run from "entry 0" with Qty 0 to "entry 99999" with Qty 99999.
  for (int i = 0; i < KCount; ++i) {
    auto* e = New<TEntry>();
    e->Name = u"entry " + IntToStr(i);
    e->Qty = i;
    c->Entries.push_back(e);
  }
  return c;
}

// Builds the entries from the reader's events.
class TCatalogHandler : public TKvObject,
                        public virtual IKvJSONContentHandler,
                        public virtual IKvJSONErrorHandler {
 public:
  KV_CLASS(TCatalogHandler, TKvObject, u"uBenchJ")
  explicit TCatalogHandler(TCatalog* ACatalog) : FCatalog(ACatalog) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler>(this, AIID, AObj)) return S_OK;
    if (KvGetInterface<IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    return TKvObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  void Warning(IKvJSONLocator*, const String&) override {}
  void Error(IKvJSONLocator*, const String&) override {}
  void FatalError(IKvJSONLocator*, const String&) override {}
  void SetDocumentLocator(IKvJSONLocator*) override {}
  void StartDocument() override {}
  void EndDocument() override {}
  void StartObject() override {
    // The catalog's own object is depth 1 and each entry is depth 2. EndObject drops back to 1, so
    // the next entry reaches 2 again and gets a new TEntry. It is pushed at once, so the catalog
    // owns it even before its values arrive.
    if (++FDepth == 2) {
      FEntry = New<TEntry>();
      FCatalog->Entries.push_back(FEntry);
    }
  }
  void EndObject() override { --FDepth; }
  void StartArray() override {}
  void EndArray() override {}
  void StartMember(const KvJSONString& AName) override { FMember = AName; }
  void EndMember() override {}
  void Value(TKvJSONDataType, const KvJSONString& AValue) override {
    // Skips the catalog's own className at depth 1. An entry's className gets past this test but
    // matches neither name below and is dropped as well.
    if (FDepth != 2) return;
    if (FMember == u"name")
      FEntry->Name = KvJSONtoStr(AValue, jsNull);
    else if (FMember == u"qty")
      FEntry->Qty = StrToInt(AValue);
  }

 private:
  // Borrowed, like FEntry: the handler fills these objects but frees neither.
  TCatalog* FCatalog;
  TEntry* FEntry = nullptr;
  String FMember;
  int FDepth = 0;
};

}  // namespace BenchJSON

using namespace BenchJSON;

// The source catalog is built once outside the loop. Serializing, filling a fresh catalog and
// freeing it are all timed.
static void BM_SerializerRoundTrip(benchmark::State& AState) {
  TCatalog* c = MakeCatalog();
  for (auto _ : AState) {
    const TKvSerializedData d = KvSerialize(TKvSerializeFormat::JSON, TValue::From(c));
    TCatalog* r = New<TCatalog>();
    KvDeserialize(TKvSerializeFormat::JSON, TValue::From(r), d);
    benchmark::DoNotOptimize(r->Entries.size());
    r->Free();
  }
  c->Free();
  AState.SetItemsProcessed(AState.iterations() * KCount);
}
BENCHMARK(BM_SerializerRoundTrip)->Unit(benchmark::kMillisecond);

static void BM_HandWrittenRoundTrip(benchmark::State& AState) {
  TCatalog* c = MakeCatalog();
  for (auto _ : AState) {
    // The handler ignores the className members, but they still have to be written and parsed, so
    // they count in the time.
    String s = u"{\"className\":\"uBenchJ_Catalog\",\"entries\":[";
    for (size_t i = 0; i < c->Entries.size(); ++i) {
      if (i) s += u',';
      s += u"{\"className\":\"uBenchJ_Entry\",\"name\":\"" + KvStrToJSON(c->Entries[i]->Name) + u"\",\"qty\":" +
           IntToStr(c->Entries[i]->Qty) + u"}";
    }
    s += u"]}";
    // The text is built in UTF-16, while the reader is given UTF-8 bytes. LBytes must stay alive
    // until ParseBuffer returns.
    const std::string LBytes = StringToUtf8(s);
    TCatalog* r = New<TCatalog>();
    TCatalogHandler* h = New<TCatalogHandler>(r);
    // The handler is freed by hand below, so automatic destruction is switched off before the
    // reader gets hold of it.
    h->SetAutoDestroy(false);
    TKvJSONReader* LReader = TKvJSONReader::Create();
    LReader->SetContentHandler(h);
    LReader->SetErrorHandler(h);
    LReader->ParseBuffer(LBytes.data(), static_cast<Cardinal>(LBytes.size()), CP_UTF8, String());
    // The reader lets go of the handler before either of them is freed, so it is never left with a
    // dangling pointer.
    LReader->SetContentHandler(nullptr);
    LReader->SetErrorHandler(nullptr);
    LReader->Free();
    h->Free();
    benchmark::DoNotOptimize(r->Entries.size());
    r->Free();
  }
  c->Free();
  AState.SetItemsProcessed(AState.iterations() * KCount);
}
BENCHMARK(BM_HandWrittenRoundTrip)->Unit(benchmark::kMillisecond);
