// One SOAP call of a two-integer method: from a 300-byte envelope through
// the SOAP invoker (binding, reading, calling, writing the result element),
// the invoker base alone (binding, defaults, the call, cleanup), the call
// through the type description alone, and the direct C++ call.
#include <benchmark/benchmark.h>

#include <string>

#include "../Components/ipc/tests/KvInvokerTestModule.h"
#include "uKvSOAPInvoker.h"

using namespace Korvane;
using namespace KvInvokerTest;

namespace {

// Times Add with 20 and 22 on one shared TOrders module at four levels, so the gap between two
// results shows what the layers between them cost. Module registers the test types and creates the
// object on its first call, which each benchmark makes ahead of its loop. Both invoker benchmarks
// create, initialize, invoke and free an invoker in every iteration; TBaseInvoker adds nothing to
// TKvInvoker but the invoke type.
class TBaseInvoker : public TKvInvoker {
 public:
  KV_CLASS(TBaseInvoker, TKvInvoker, u"uBenchSOAP")
  using TKvInvoker::TKvInvoker;
  TKvInvokableMethodType GetInvokeType() override { return invSOAP; }
};

TOrders* Module() {
  static TOrders* LModule = [] {
    RegisterInvokerTestTypes();
    return New<TOrders>(nullptr);
  }();
  return LModule;
}

// Fills the text up to 300 bytes with spaces in front of the Body element, where white space
// carries no meaning.
std::string Envelope() {
  std::string r =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<soap:Body><Add xmlns=\"urn:Orders\"><A>20</A><B>22</B></Add></soap:Body></soap:Envelope>";
  while (r.size() < 300) r.insert(r.find("<soap:Body>"), " ");
  return r;
}

void BM_SOAPInvokerEnvelope(benchmark::State& AState) {
  TOrders* LModule = Module();
  const std::string LEnvelope = Envelope();
  TKvDOMDocument* LDoc = TKvDOMDocument::CreateFromXML(u"<Response/>");
  TKvDOMElement* LResponse = LDoc->DocumentElement();
  for (auto _ : AState) {
    // Each iteration reads from a new stream; LEnvelope must outlive them all, since they wrap its
    // buffer.
    TKvStringStream* LRequest =
        TKvStringStream::WrapBuffer(const_cast<char*>(LEnvelope.data()), Integer(LEnvelope.size()), CP_UTF8);
    auto* i = New<TKvSOAPInvoker>(nullptr, LModule, u"Orders");
    i->Initialize(u"Add", LRequest, LResponse);
    benchmark::DoNotOptimize(i->Invoke());
    i->Free();
    LRequest->Free();
    LResponse->Clear();  // the result element goes again
  }
  AState.SetLabel(std::to_string(LEnvelope.size()) + "-byte envelope");
  LDoc->Free();
}
BENCHMARK(BM_SOAPInvokerEnvelope);

void BM_InvokerBase(benchmark::State& AState) {
  TOrders* LModule = Module();
  for (auto _ : AState) {
    auto* i = New<TBaseInvoker>(nullptr, LModule, u"Orders");
    i->Initialize(u"Add", nullptr, nullptr, nullptr, false);
    // There is no request to read from, so the arguments are set by position between Initialize
    // and Invoke.
    i->SetArgument(0, TValue::From<Integer>(20));
    i->SetArgument(1, TValue::From<Integer>(22));
    benchmark::DoNotOptimize(i->Invoke());
    i->Free();
  }
}
BENCHMARK(BM_InvokerBase);

void BM_RttiMethodInvoke(benchmark::State& AState) {
  TOrders* LModule = Module();
  // Looked up once, so the loop times only building the arguments and invoking.
  const TRttiMethod* m = TypeInfo<TOrders>()->GetMethod(u"Add");
  for (auto _ : AState) {
    TValArray LArgs{TValue::From<Integer>(20), TValue::From<Integer>(22)};
    benchmark::DoNotOptimize(m->Invoke(LModule, LArgs));
  }
}
BENCHMARK(BM_RttiMethodInvoke);

void BM_DirectCall(benchmark::State& AState) {
  TOrders* LModule = Module();
  Integer a = 20, b = 22;
  for (auto _ : AState) {
    // Makes the compiler treat a and b as unknown; otherwise it could work out 42 in advance.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(LModule->Add(a, b));
  }
}
BENCHMARK(BM_DirectCall);

}  // namespace
