// Loading a document of about 20 MiB (arrays of objects with escaped
// strings, numbers and nesting) into the JSON document, beside RapidJSON's
// Document::Parse and nlohmann::json::parse on the same UTF-8 bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "BenchSupport.h"
#include "uKvJSON.h"
#include "uKvSAX.h"

using namespace Korvane;

namespace {

// Initialised before main, so the call has been made by the time any benchmark runs.
const bool GKeepFreedMemory = KvBenchKeepFreedMemory();

// Builds the text on the first call and hands out the same string afterwards. The fixed seed gives
// one build of the program the same document on each run, so results can be compared. The
// benchmarks fetch it before their loops, which keeps the generation out of the time.
const std::string& Text() {
  static const std::string s = [] {
    std::mt19937 rng(42);
    auto word = [&](int n) {
      std::string w;
      for (int i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % 26);
      return w;
    };
    std::string t = "{\"orders\": [";
    int i = 0;
    // The size is tested before each order is added, so the text ends a little past 20 MiB, by no
    // more than one order and the closing brackets.
    while (t.size() < 20u * 1024 * 1024) {
      if (i) t += ",";
      t += "{\"id\": " + std::to_string(100000 + i) + ", \"customer\": {\"name\": \"" + word(8) + " " + word(10) +
           "\", \"email\": \"" + word(6) + "@example.com\", \"note\": \"line one\\nline \\\"two\\\" caf\\u00e9 \\/ " +
           word(12) + "\"}, \"total\": " + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) +
           ", \"paid\": " + (rng() % 2 ? "true" : "false") + ", \"coupon\": null, \"lines\": [";
      int n = 1 + rng() % 5;
      for (int k = 0; k < n; ++k) {
        if (k) t += ", ";
        // The exponent makes the parsers handle that part of the number grammar as well: 417.5e0
        // is just 417.5.
        t += "{\"sku\": \"" + word(10) + "\", \"qty\": " + std::to_string(1 + rng() % 9) +
             ", \"price\": " + std::to_string(rng() % 1000) + ".5e0, \"tags\": [\"" + word(4) + "\", \"" + word(5) +
             "\"]}";
      }
      t += "]}";
      ++i;
    }
    return t + "]}";
  }();
  return s;
}

// Lets unique_ptr end RTL objects through Free, the way the rest of this code does, in place of a
// plain delete.
struct TFree {
  void operator()(TObject* AObject) const { AObject->Free(); }
};

void BM_KvJSONDocument(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    // The const_cast only satisfies the parameter type. The text is shared by all the benchmarks
    // here, so nothing may write through this stream.
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<char*>(t.data()), t.size()));
    // Declared after the stream, so the document is destroyed before the stream it was read from.
    // Both are freed inside the timed iteration.
    std::unique_ptr<TKvJSONDocument, TFree> d(TKvJSONDocument::CreateFromStream(s.get(), 65001, false));
    benchmark::DoNotOptimize(d.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_RapidJSON(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    rapidjson::Document d;
    // Parse reads the const text and leaves it intact, unlike RapidJSON's in-situ parse, which
    // would overwrite the shared buffer.
    d.Parse(t.data(), t.size());
    if (d.HasParseError()) state.SkipWithError("parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& t = Text();
  // No error test is needed here: by default nlohmann's parse throws on malformed input.
  for (auto _ : state) {
    auto j = nlohmann::json::parse(t);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

// The same loads with the freeing of the document left out of the time.
void BM_KvJSONDocumentParseOnly(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    std::unique_ptr<TKvMemoryStream, TFree> s(TKvMemoryStream::WrapBuffer(const_cast<char*>(t.data()), t.size()));
    std::unique_ptr<TKvJSONDocument, TFree> d(TKvJSONDocument::CreateFromStream(s.get(), 65001, false));
    // Only the document is freed while the clock stands still. The stream goes at the end of the
    // iteration, after timing has resumed, so its small cost stays in the figure.
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_RapidJSONParseOnly(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    // The document sits on the heap so that reset can destroy it during the pause; a local object
    // would die at the end of the scope, back on the clock.
    auto d = std::make_unique<rapidjson::Document>();
    d->Parse(t.data(), t.size());
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_NlohmannParseOnly(benchmark::State& state) {
  const std::string& t = Text();
  for (auto _ : state) {
    // The parsed value is moved into the heap object, not copied, so the extra step costs next to
    // nothing beside the parse.
    auto j = std::make_unique<nlohmann::json>(nlohmann::json::parse(t));
    state.PauseTiming();
    j.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

// The event readers alone, over the same bytes: the JSON reader's events
// and the JSON-to-SAX reader's elements, each to a handler that drops them.
class TNullJSONHandler : public TInterfacedObject,
                         public virtual IKvJSONContentHandler,
                         public virtual IKvJSONErrorHandler {
 public:
  KV_CLASS(TNullJSONHandler, TInterfacedObject, u"bench_jsonparse")
  long Values = 0;
  // Answers for the two handler interfaces first and leaves any other id to the base class.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvJSONContentHandler, IKvJSONErrorHandler>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Calls through either handler interface end up in the single reference count kept by
  // TInterfacedObject.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void SetDocumentLocator(IKvJSONLocator*) override {}
  void StartDocument() override {}
  void StartObject() override {}
  void StartMember(const KvJSONString&) override {}
  void StartArray() override {}
  // The one event that does any work: a bare increment, so the time measured is almost wholly the
  // reader's.
  void Value(TKvJSONDataType, const KvJSONString&) override { ++Values; }
  void EndArray() override {}
  void EndMember() override {}
  void EndObject() override {}
  void EndDocument() override {}
  void Warning(IKvJSONLocator*, const String&) override {}
  void Error(IKvJSONLocator*, const String&) override {}
  void FatalError(IKvJSONLocator*, const String&) override {}
};

// One reader and one handler serve all iterations, so their creation is not timed. The same object
// takes both content and errors. The reader is freed while h still holds its reference, so the
// handler outlives it.
void BM_KvJSONReaderEvents(benchmark::State& state) {
  const std::string& t = Text();
  TKvJSONReader* r = TKvJSONReader::Create();
  TIntf<TNullJSONHandler> h(New<TNullJSONHandler>());
  r->SetContentHandler(h.get());
  r->SetErrorHandler(h.get());
  // Cardinal holds the length easily: 20 MiB is about 21 million bytes.
  for (auto _ : state) r->ParseBuffer(t.data(), Cardinal(t.size()), 65001, String());
  r->Free();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

class TNullSAXHandler : public TInterfacedObject,
                        public virtual IKvSAXContentHandler,
                        public virtual IKvSAXErrorHandler {
 public:
  KV_CLASS(TNullSAXHandler, TInterfacedObject, u"bench_jsonparse")
  long Elements = 0;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void SetDocumentLocator(IKvSAXLocator*) override {}
  void Characters(const KvXMLString&) override {}
  void EndDocument() override {}
  void EndElement(const KvXMLString&, const KvXMLString&, const KvXMLString&) override {}
  void EndPrefixMapping(const KvXMLString&) override {}
  void IgnorableWhitespace(const KvXMLString&) override {}
  void ProcessingInstruction(const KvXMLString&, const KvXMLString&) override {}
  void SkippedEntity(const KvXMLString&) override {}
  void StartDocument() override {}
  // Counts opening elements only; the matching EndElement does nothing.
  void StartElement(const KvXMLString&, const KvXMLString&, const KvXMLString&, IKvSAXAttributes*) override {
    ++Elements;
  }
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  void FatalError(IKvSAXLocator*, const KvXMLString&) override {}
};

// Feeds the same bytes as BM_KvJSONReaderEvents to the reader that reports them as SAX elements,
// so the two figures show what the different event forms cost.
void BM_KvSAXJSONReaderEvents(benchmark::State& state) {
  const std::string& t = Text();
  TKvSAXJSONReader* r = TKvSAXJSONReader::Create();
  TIntf<TNullSAXHandler> h(New<TNullSAXHandler>());
  r->SetContentHandler(h.get());
  r->SetErrorHandler(h.get());
  for (auto _ : state) r->ParseBuffer(t.data(), Cardinal(t.size()), 65001, String());
  r->Free();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

}  // namespace

// Each iteration handles some 20 MiB, so three seconds are asked for to get enough of them for a
// steady mean.
BENCHMARK(BM_KvJSONDocumentParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RapidJSONParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_KvJSONDocument)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_RapidJSON)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_KvJSONReaderEvents)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_KvSAXJSONReaderEvents)->Unit(benchmark::kMillisecond)->MinTime(3);
