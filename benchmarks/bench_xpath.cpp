// Path selection on a 50 MiB SOAP-shaped document (the shape of the parse
// benchmark) beside libxml2's xmlXPathEval on its own tree of the same text.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "BenchSupport.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const std::string& Document() {
  static const std::string s = KvBenchSoapDocument(50u * 1024 * 1024);
  return s;
}

TKvDOMDocument* KorvaneTree() {
  static TKvDOMDocument* d = [] {
    TKvDOMDocument* r = TKvDOMDocument::Create();
    TKvMemoryStream* s = TKvMemoryStream::WrapBuffer(const_cast<char*>(Document().data()), Document().size());
    r->LoadFromStream(s, 65001);
    s->Free();
    return r;
  }();
  return d;
}

xmlDocPtr LibXml2Tree() {
  static xmlDocPtr d =
      xmlReadMemory(Document().data(), int(Document().size()), "bench.xml", nullptr, XML_PARSE_HUGE);
  return d;
}

// The same questions in both syntaxes: ours from the document element,
// positions from 0; libxml2's from the document.
struct TQuestion {
  const char16_t* Ours;
  const char* LibXml2;
};


const TQuestion cQuestions[] = {
    // Child paths down to every subject.
    {u"soap:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/m:RootFolder/t:Items/t:Message/"
     u"t:Subject",
     "/soap:Envelope/soap:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/m:RootFolder/"
     "t:Items/t:Message/t:Subject"},
    // A descendant search by attribute value.
    {u"//t:ItemId[@Id=\"AAMkAD50000\"]", "//t:ItemId[@Id=\"AAMkAD50000\"]"},
    // A predicate over an attribute, numeric.
    {u"soap:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/m:RootFolder[@TotalItemsInView>"
     u"80000]",
     "/soap:Envelope/soap:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/"
     "m:RootFolder[@TotalItemsInView>80000]"},
    // A union of two child paths.
    {u"soap:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/m:ResponseCode|soap:Header/"
     u"t:RequestServerVersion",
     "/soap:Envelope/soap:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/m:ResponseCode|"
     "/soap:Envelope/soap:Header/t:RequestServerVersion"},
};

void BM_XPath_Korvane(benchmark::State& AState) {
  const TQuestion& q = cQuestions[AState.range(0)];
  TKvDOMElement* LRoot = KorvaneTree()->DocumentElement();
  Integer LCount = 0;
  for (auto _ : AState) {
    TKvDOMNodeList* LList = LRoot->CreateNodeList(q.Ours, {soCaseSensitive, soQualifiedName});
    LCount = LList->Count();
    LList->Free();
  }
  AState.counters["nodes"] = LCount;
  AState.counters["MiB"] = double(Document().size()) / (1024 * 1024);
}

void BM_XPath_LibXml2(benchmark::State& AState) {
  const TQuestion& q = cQuestions[AState.range(0)];
  xmlDocPtr d = LibXml2Tree();
  int LCount = 0;
  for (auto _ : AState) {
    xmlXPathContextPtr LContext = xmlXPathNewContext(d);
    xmlXPathRegisterNs(LContext, BAD_CAST "soap", BAD_CAST "http://schemas.xmlsoap.org/soap/envelope/");
    xmlXPathRegisterNs(LContext, BAD_CAST "m", BAD_CAST "urn:example:messages");
    xmlXPathRegisterNs(LContext, BAD_CAST "t", BAD_CAST "urn:example:types");
    xmlXPathObjectPtr r = xmlXPathEval(BAD_CAST q.LibXml2, LContext);
    LCount = r && r->nodesetval ? r->nodesetval->nodeNr : 0;
    xmlXPathFreeObject(r);
    xmlXPathFreeContext(LContext);
  }
  AState.counters["nodes"] = LCount;
}

}  // namespace

BENCHMARK(BM_XPath_Korvane)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XPath_LibXml2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
