// The listener's cutting of a streamed GetStreamingEvents answer: 10 MB of
// notification envelopes in blocks of 1 KB through OnDataReceived (each
// envelope cut out and loaded into a DOM of its own), beside libxml2's push
// parser fed the same blocks (building one tree under a root around them).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <string>

#include "../Components/ews/tests/EWSNotificationsFixture.h"

using namespace Korvane;

namespace {

constexpr size_t cBlock = 1024;

const std::string& Stream() {
  static const std::string s = [] {
    std::string r;
    for (int i = 0; r.size() < 10 * 1000 * 1000; ++i)
      r += KvTestEventEnvelope("AAMkAGI2TG93AAA=" + std::to_string(i), i % 3 ? "ck" : "\xC3\xBC\xF0\x9F\x98\x80") +
           "\r\n";
    return r;
  }();
  return s;
}

// The component's reading stands aside: only the cutting and the load count.
class TBenchFolderEvents : public TKvEWSSingleStoreFolderEvents {
 public:
  KV_CLASS(TBenchFolderEvents, TKvEWSSingleStoreFolderEvents, u"bench_streamcutter")
  using TKvEWSSingleStoreFolderEvents::TKvEWSSingleStoreFolderEvents;
  void UseSession(TKvEWSBaseSession* ASession) { SetSessionWrapper(New<TKvSessionWrapper>(ASession)); }
  void ProcessEvents(IKvDOMDocument* ADocument) override {
    benchmark::DoNotOptimize(ADocument);
    ++Envelopes;
  }
  long Envelopes = 0;
};

void BM_ListenerOnDataReceived(benchmark::State& AState) {
  auto* S = New<TTestLogonSession>(nullptr);
  S->SetServiceUrl(u"https://127.0.0.1:1/EWS/Exchange.asmx");
  S->FakeLogon(TServerVersion::Exchange2016);
  auto* Owner = New<TBenchFolderEvents>(nullptr);
  Owner->UseSession(S);
  auto* L = New<TKvEWSGetEvents>(Owner, Owner->EventGroups()->GetGroup(u"Default"));
  const std::string& D = Stream();
  for (auto _ : AState) {
    TKvStringStream* LData = TKvStringStream::Create(CP_UTF8, 4096);
    for (size_t at = 0; at < D.size(); at += cBlock) {
      const size_t n = std::min(cBlock, D.size() - at);
      LData->WriteBuffer(D.data() + at, static_cast<Int64>(n));
      L->OnDataReceived(nullptr, LData, static_cast<Integer>(n), 0);
    }
    LData->Free();
  }
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(D.size()));
  AState.counters["envelopes"] = double(Owner->Envelopes) / double(AState.iterations());
  L->Free();
  Owner->Free();
  S->Free();
}

void BM_LibXml2PushParser(benchmark::State& AState) {
  const std::string& D = Stream();
  long LOk = 0;
  for (auto _ : AState) {
    xmlParserCtxtPtr c = xmlCreatePushParserCtxt(nullptr, nullptr, "<stream>", 8, "stream.xml");
    xmlCtxtUseOptions(c, XML_PARSE_HUGE);
    for (size_t at = 0; at < D.size(); at += cBlock)
      xmlParseChunk(c, D.data() + at, int(std::min(cBlock, D.size() - at)), 0);
    xmlParseChunk(c, "</stream>", 9, 1);
    LOk += c->wellFormed;
    xmlFreeDoc(c->myDoc);
    xmlFreeParserCtxt(c);
  }
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(D.size()));
  AState.counters["wellFormed"] = double(LOk) / double(AState.iterations());
}

}  // namespace

BENCHMARK(BM_ListenerOnDataReceived)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2PushParser)->Unit(benchmark::kMillisecond);
