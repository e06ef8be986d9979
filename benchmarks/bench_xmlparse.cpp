// Parsing and saving a SOAP-shaped document (nested elements, attributes,
// several prefixes) beside pugixml, libxml2 and expat.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <pugixml.hpp>
#include <string>

#include "BenchSupport.h"
#include "uKvSAX.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

// Measures building a tree, streaming SAX events and saving a tree on one generated document that
// stays in memory, each beside other libraries. Document makes the text on first use, and every
// parser reads that same buffer. After their timed loops the Korvane and pugixml tree benchmarks
// load once more, untimed, to work out heap bytes per node with HeapInUse and CountNodes. The
// initializer here calls its helper at program start, ahead of the runs.
const bool GKeepFreedMemory = KvBenchKeepFreedMemory();

const std::string& Document() {
  static const std::string s = KvBenchSoapDocument(20u * 1024 * 1024);
  return s;
}

// Large blocks are mapped apart from the heap: they count too.
size_t HeapInUse() {
  // The fields of mallinfo2 are size_t, so large heaps do not overflow them as they would the int
  // fields of mallinfo.
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void SetBytes(benchmark::State& AState) {
  // Has to run after the timed loop, when the iteration count is complete: 5 iterations over 20
  // MiB give 100 MiB processed.
  AState.SetBytesProcessed(int64_t(AState.iterations()) * int64_t(Document().size()));
  AState.counters["MiB"] = double(Document().size()) / (1024 * 1024);
}

TKvDOMDocument* LoadKorvane() {
  TKvDOMDocument* d = TKvDOMDocument::Create();
  // The stream only wraps the shared text and is freed after loading; the caller frees the
  // returned document.
  TKvMemoryStream* s = TKvMemoryStream::WrapBuffer(const_cast<char*>(Document().data()), Document().size());
  d->LoadFromStream(s, 65001);
  s->Free();
  return d;
}

size_t CountNodes(TKvDOMNode* ANode) {
  size_t n = 1;
  for (TKvDOMNode* c : ANode->Children()) n += CountNodes(c);
  return n;
}

// Attributes are not child nodes in pugixml, so they are counted on their own: an element with two
// attributes and one text child gives 4.
size_t CountNodes(const pugi::xml_node& ANode) {
  size_t n = 1;
  for (auto a = ANode.first_attribute(); a; a = a.next_attribute()) ++n;
  for (auto c = ANode.first_child(); c; c = c.next_sibling()) n += CountNodes(c);
  return n;
}

void BM_DOMParse_Korvane(benchmark::State& AState) {
  for (auto _ : AState) {
    TKvDOMDocument* d = LoadKorvane();
    benchmark::DoNotOptimize(d);
    // Freeing the tree is kept out of the time, so the result covers loading alone.
    AState.PauseTiming();
    d->Free();
    AState.ResumeTiming();
  }
  SetBytes(AState);
  // Taken once the loop's trees are gone, so the growth belongs to the one tree loaded next. A
  // growth of 6400 bytes over 100 nodes would be reported as 64.
  size_t LBefore = HeapInUse();
  TKvDOMDocument* d = LoadKorvane();
  size_t LNodes = CountNodes(d);
  AState.counters["bytes/node"] = double(HeapInUse() - LBefore) / double(LNodes);
  AState.counters["nodes"] = double(LNodes);
  d->Free();
}

void BM_DOMParse_Pugixml(benchmark::State& AState) {
  for (auto _ : AState) {
    pugi::xml_document* d = new pugi::xml_document;
    d->load_buffer(Document().data(), Document().size());
    benchmark::DoNotOptimize(d);
    AState.PauseTiming();
    delete d;
    AState.ResumeTiming();
  }
  SetBytes(AState);
  size_t LBefore = HeapInUse();
  auto* d = new pugi::xml_document;
  // load_buffer parses a private copy of the text, so the shared document stays unchanged and the
  // copy counts towards the bytes per node.
  d->load_buffer(Document().data(), Document().size());
  size_t LNodes = CountNodes(*d);
  AState.counters["bytes/node"] = double(HeapInUse() - LBefore) / double(LNodes);
  AState.counters["nodes"] = double(LNodes);
  delete d;
}

void BM_DOMParse_LibXml2(benchmark::State& AState) {
  for (auto _ : AState) {
    // XML_PARSE_HUGE lifts the parser's built-in size limits. The length is passed as an int,
    // which bounds the document at 2 GiB.
    xmlDocPtr d = xmlReadMemory(Document().data(), int(Document().size()), "bench.xml", nullptr, XML_PARSE_HUGE);
    benchmark::DoNotOptimize(d);
    AState.PauseTiming();
    xmlFreeDoc(d);
    AState.ResumeTiming();
  }
  SetBytes(AState);
}

// Does next to nothing in its callbacks, so the measured time is almost entirely the reader's.
// Elements is not reset and adds up over the iterations.
class TNullHandler : public TInterfacedObject, public virtual IKvSAXContentHandler, public virtual IKvSAXErrorHandler {
 public:
  KV_CLASS(TNullHandler, TInterfacedObject, u"bench_xmlparse")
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
  void StartElement(const KvXMLString&, const KvXMLString&, const KvXMLString&, IKvSAXAttributes*) override {
    ++Elements;
  }
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  void FatalError(IKvSAXLocator*, const KvXMLString&) override {}
};

void BM_SAX_Korvane(benchmark::State& AState) {
  TKvSAXXMLReader* r = TKvSAXXMLReader::Create();
  // The reference keeps the handler alive until the function returns, after the reader has been
  // freed.
  TIntf<TNullHandler> h(New<TNullHandler>());
  r->SetContentHandler(h.get());
  r->SetErrorHandler(h.get());
  for (auto _ : AState) r->ParseBuffer(Document().data(), Cardinal(Document().size()), 65001, String());
  r->Free();
  SetBytes(AState);
}

void BM_SAX_Expat(benchmark::State& AState) {
  for (auto _ : AState) {
    long n = 0;
    // Namespace mode makes expat resolve prefixes too, handing over names as URI, space and local
    // name.
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(p, &n);
    // The lambdas capture nothing, as they must to convert to C function pointers; the counter
    // reaches them through the user data.
    XML_SetElementHandler(
        p, [](void* u, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(u); },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    // The final 1 marks this as the last piece of input, so expat also checks that the document is
    // complete.
    XML_Parse(p, Document().data(), int(Document().size()), 1);
    XML_ParserFree(p);
    benchmark::DoNotOptimize(n);
  }
  SetBytes(AState);
}

void BM_Save_Korvane(benchmark::State& AState) {
  TKvDOMDocument* d = LoadKorvane();
  for (auto _ : AState) {
    // Each pass starts with a new stream, as the pugixml one does with an empty string, so both
    // times include growing the output.
    TKvMemoryStream* s = TKvMemoryStream::Create(1 << 20);
    d->SaveToStream(s, 65001, false, false);
    benchmark::DoNotOptimize(s);
    s->Free();
  }
  d->Free();
  SetBytes(AState);
}

void BM_Save_Pugixml(benchmark::State& AState) {
  pugi::xml_document d;
  d.load_buffer(Document().data(), Document().size());
  struct TWriter : pugi::xml_writer {
    std::string Out;
    void write(const void* AData, size_t ASize) override { Out.append(static_cast<const char*>(AData), ASize); }
  };
  for (auto _ : AState) {
    TWriter w;
    // format_raw writes no indentation or line breaks, so the indent string plays no part.
    d.save(w, "", pugi::format_raw);
    benchmark::DoNotOptimize(w.Out);
  }
  SetBytes(AState);
}

}  // namespace

// Benchmarks run in the order registered here, which keeps the rivals for each job next to each
// other in the report.
BENCHMARK(BM_DOMParse_Korvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DOMParse_Pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DOMParse_LibXml2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SAX_Korvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SAX_Expat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Korvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save_Pugixml)->Unit(benchmark::kMillisecond);
