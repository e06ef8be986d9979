// The item list at work: walking 10,000 items in pages of 50 with three
// fields from the EWS stand-in on loopback, and one page of 50 (and of 1,000)
// messages parsed, bound to the table and read field by field, beside pugixml
// parsing the same page and reading the same three values by XPath.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <pugixml.hpp>
#include <string>

#include "../Components/ews/tests/EWSTestSession.h"
#include "KvEwsStandIn.h"
#include "uKvEWSClasses.h"
#include "uKvEWSFolder_Lists.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const char* cEws = "/EWS/Exchange.asmx";

std::string Row(int i) {
  return "<t:Message><t:ItemId Id=\"AAMkAD" + std::to_string(i) +
         "\" ChangeKey=\"CQAAABYAAAA=\" /><t:Subject>Weekly "
         "report " +
         std::to_string(i) + " f\xC3\xBCr das Team</t:Subject><t:DateTimeReceived>2026-12-0" +
         std::to_string(1 + i % 9) + "T08:15:00Z</t:DateTimeReceived><t:IsRead>" + (i % 3 ? "true" : "false") +
         "</t:IsRead></t:Message>";
}

// The CPU time of this process (every thread of the client, not the
// stand-in, which runs in a process of its own), in microseconds.
double ProcessCpuMicroseconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// The stand-in for the whole run: started on first use, ended at exit.
struct TStandIn {
  TKvEwsStandInEnvironment Env{KV_TEST_DATA};
  TStandIn() { Env.SetUp(); }
  ~TStandIn() { Env.TearDown(); }
};
TKvEwsStandIn& StandIn() {
  static TStandIn LStandIn;
  return TKvEwsStandIn::Get();
}

void BM_WalkItemsOverLoopback(benchmark::State& AState) {
  TKvEwsStandIn& S = StandIn();
  nlohmann::json LRows = nlohmann::json::array();
  for (int i = 0; i < 10000; ++i) LRows.push_back(Row(i));
  S.Reset();
  // Not validated: the schema check would cost more than the page.
  S.Rules(cEws, {{{"operation", "FindItem"}, {"answers", {{{"find", {{"rows", LRows}}}, {"validate", false}}}}}});
  auto* LSession = New<TTestLogonSession>(nullptr);
  LSession->SetServiceUrl(Utf8ToString(S.URL(cEws)));
  LSession->FakeLogon(TServerVersion::Exchange2016, Utf8ToString(S.CAFile()));
  int64_t LItems = 0, LPages = 0;
  const double LCpuStart = ProcessCpuMicroseconds();
  for (auto _ : AState) {
    TIntf<IKvEWSItems> L(static_cast<IKvEWSItems*>(New<TKvEWSItems>(LSession, TItemId::Create(u"inbox", u""))));
    TKvEWSField* F1 = L->GetFields()->Add(FLD_ITEM_SUBJECT);
    TKvEWSField* F2 = L->GetFields()->Add(FLD_MESSAGE_ISREAD);
    TKvEWSField* F3 = L->GetFields()->Add(FLD_ITEM_DATETIMERECEIVED);
    size_t LLength = 0;
    for (L->Open(); !L->Eof(); L->Next()) {
      LLength += F1->AsString().size() + F3->AsString().size() + (F2->AsBoolean() ? 1 : 0);
      ++LItems;
    }
    benchmark::DoNotOptimize(LLength);
    if (L->Count() != 10000) AState.SkipWithError("not every item came");
    LPages += 10000 / 50;
    S.Log(true);
  }
  AState.SetItemsProcessed(LItems);
  // The client's own CPU (all its threads) a page; the wall time a page
  // also holds the stand-in's work.
  if (LPages > 0) AState.counters["client_cpu_us_per_page"] = (ProcessCpuMicroseconds() - LCpuStart) / LPages;
  LSession->Free();
}
BENCHMARK(BM_WalkItemsOverLoopback)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

std::string PageText(int ARows) {
  std::string LRows;
  for (int i = 0; i < ARows; ++i) LRows += Row(i);
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:FindItemResponse "
         "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
         "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
         "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
         "<m:RootFolder TotalItemsInView=\"" +
         std::to_string(ARows) + "\" IndexedPagingOffset=\"" + std::to_string(ARows) + "\" IncludesLastItemInRange=\"true\"><t:Items>" +
         LRows +
         "</t:Items></m:RootFolder></m:FindItemResponseMessage></m:ResponseMessages></m:FindItemResponse>"
         "</s:Body></s:Envelope>";
}

// A table over pages handed to it; nothing is posted.
class TPageTable : public TKvEWSTable {
 public:
  KV_CLASS(TPageTable, TKvEWSTable, u"bench_findpages")
  using TKvEWSTable::TKvEWSTable;

 protected:
  void GetNextPage() override {}
};

void BM_PageParseBindAndRead(benchmark::State& AState) {
  const std::string LText = PageText(static_cast<int>(AState.range(0)));
  auto* LSession = New<TKvEWSBaseSession>(nullptr);
  auto* T = New<TPageTable>(LSession, false);
  TIntf<IKvEWSTableBase> LHold(static_cast<IKvEWSTableBase*>(T));
  TKvEWSField* F1 = T->Fields()->Add(FLD_ITEM_SUBJECT);
  TKvEWSField* F2 = T->Fields()->Add(FLD_MESSAGE_ISREAD);
  TKvEWSField* F3 = T->Fields()->Add(FLD_ITEM_DATETIMERECEIVED);
  for (auto _ : AState) {
    TKvMemoryStream* s = TKvMemoryStream::Create(LText.size());
    s->WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
    s->SetPosition(0);
    TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromStream(s, CP_UTF8));
    s->Free();
    TIntf<IKvDOMElement> LItems = LDoc->SelectSingleElement(
        u"/Envelope/Body/FindItemResponse/ResponseMessages/FindItemResponseMessage/RootFolder/Items",
        TKvDOMSelectOptions{soRaise, soCaseInsensitive, soLocalName});
    T->SetData(New<TEwsArrayOfRealItems>(LItems.get()));
    size_t LLength = 0;
    for (; !T->Eof(); T->Next()) LLength += F1->AsString().size() + F3->AsString().size() + (F2->AsBoolean() ? 1 : 0);
    benchmark::DoNotOptimize(LLength);
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
  LHold = nullptr;
  LSession->Free();
}
BENCHMARK(BM_PageParseBindAndRead)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The parse alone, to split the figure above.
void BM_PageParseOnly(benchmark::State& AState) {
  const std::string LText = PageText(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    TKvMemoryStream* s = TKvMemoryStream::Create(LText.size());
    s->WriteBuffer(LText.data(), static_cast<Int64>(LText.size()));
    s->SetPosition(0);
    TIntf<IKvDOMDocument> LDoc = KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromStream(s, CP_UTF8));
    s->Free();
    benchmark::DoNotOptimize(LDoc.get());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_PageParseOnly)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PagePugixmlXPath(benchmark::State& AState) {
  const std::string LText = PageText(static_cast<int>(AState.range(0)));
  const pugi::xpath_query LRows(
      "/s:Envelope/s:Body/m:FindItemResponse/m:ResponseMessages/m:FindItemResponseMessage/"
      "m:RootFolder/t:Items/*");
  const pugi::xpath_query LSubject("t:Subject"), LRead("t:IsRead"), LWhen("t:DateTimeReceived");
  for (auto _ : AState) {
    pugi::xml_document LDoc;
    LDoc.load_buffer(LText.data(), LText.size());
    size_t LLength = 0;
    for (const pugi::xpath_node& r : LRows.evaluate_node_set(LDoc)) {
      LLength += LSubject.evaluate_string(r).size() + LWhen.evaluate_string(r).size() +
                 (LRead.evaluate_string(r) == "true" ? 1 : 0);
    }
    benchmark::DoNotOptimize(LLength);
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}
BENCHMARK(BM_PagePugixmlXPath)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
