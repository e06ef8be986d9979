// Writing 100k described objects as XML and reading them back, beside a
// hand-written loop that writes the same text and reads it back through the
// SAX reader into the same objects.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "uKvSAX.h"
#include "uKvSerializer.h"
#include "uKvXMLSerializer.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

// Times a round trip of 100000 described rows through KvSerialize and KvDeserialize against
// HandWrite and HandRead, which do the same work by hand. The KvDescribeType overloads give the
// serializer its names and members; HandWrite takes the type names from the same registry but
// spells out the element names itself. Both sides start from the one table that Source builds, and
// each round trip reads into a fresh table whose row count and last tags are compared with the
// source. A property added to TBnRow therefore has to be added to its description, to HandWrite
// and to THandReader::Characters.
enum TBnStatus : uint8_t { bsOpen,
                           bsShipped,
                           bsClosed };
// The names follow the order of the enumerators, 0 for bsOpen up to 2 for bsClosed. HandWrite's
// kNames repeats that order, so the lists change together.
void KvDescribeType(TKvTypeTag<TBnStatus>, TRttiBuilder<TBnStatus>& B) {
  B.Name(u"uBench", u"TBnStatus").EnumNames({u"bsOpen", u"bsShipped", u"bsClosed"});
}

struct TBnPos {
  Integer X = 0;
  Integer Y = 0;
};
void KvDescribeType(TKvTypeTag<TBnPos>, TRttiBuilder<TBnPos>& B) {
  B.Name(u"uBench", u"TBnPos").Field<&TBnPos::X>(u"X").Field<&TBnPos::Y>(u"Y");
}

class TBnRow : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBnRow, TObject, u"uBench")
  String FName;
  Integer FQty = 0;
  double FPrice = 0;
  TDateTime FWhen{};
  TBnStatus FStatus = bsOpen;
  TBnPos FPos;
  std::vector<Integer> FTags;
};
void KvDescribeType(TKvTypeTag<TBnRow>, TRttiBuilder<TBnRow>& B) {
  // These names are the element names that HandWrite writes, in this order, and that Characters
  // compares with.
  B.Property<&TBnRow::FName, &TBnRow::FName>(u"Name")
      .Property<&TBnRow::FQty, &TBnRow::FQty>(u"Qty")
      .Property<&TBnRow::FPrice, &TBnRow::FPrice>(u"Price")
      .Property<&TBnRow::FWhen, &TBnRow::FWhen>(u"When")
      .Property<&TBnRow::FStatus, &TBnRow::FStatus>(u"Status")
      .Property<&TBnRow::FPos, &TBnRow::FPos>(u"Pos")
      .Property<&TBnRow::FTags, &TBnRow::FTags>(u"Tags");
}

class TBnTable : public TObject {
 public:
  KV_DESCRIBED_CLASS(TBnTable, TObject, u"uBench")
  ~TBnTable() override {
    // The table owns its rows, so a reader that has pushed a row into FRows must not free it. The
    // round trips keep their table inside the loop, which puts this freeing into the measured
    // time.
    for (TBnRow* r : FRows) r->Free();
  }
  std::vector<TBnRow*> FRows;
};
void KvDescribeType(TKvTypeTag<TBnTable>, TRttiBuilder<TBnTable>& B) {
  B.Property<&TBnTable::FRows, &TBnTable::FRows>(u"Rows");
}

namespace {

constexpr int KRows = 100000;

// Builds the table on the first call and hands out the same one afterwards. The benchmarks call it
// ahead of their loops, so the building is not timed.
const TBnTable& Source() {
  static TBnTable* t = [] {
    auto* r = New<TBnTable>();
    for (int i = 0; i < KRows; ++i) {
      auto* row = New<TBnRow>();
      row->FName = u"Item " + IntToStr(i);
      row->FQty = i;
      // Quarters are exact in binary, so row 3 holds exactly 0.75.
      row->FPrice = i * 0.25;
      // A TDateTime counts days, so each row is one minute later than the one before and row 1440
      // lies a full day after row 0.
      row->FWhen = TDateTime(45000 + i / 1440.0);
      // The remainder stays within 0 to 2, the range of the enumerators and of kNames; row 4
      // becomes bsShipped.
      row->FStatus = TBnStatus(i % 3);
      row->FPos = {i, -i};
      // The last row, 99999, gets 4, 9 and 3, the tags the round trips check for.
      row->FTags = {i % 7, i % 11, 3};
      r->FRows.push_back(row);
    }
    return r;
  }();
  return *t;
}

// The hand-written loop: the same text as the serializer's.
std::string HandWrite(const TBnTable& T) {
  const String ns = KvXMLDefaultNamespace();
  String s =
      u"<object xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      u"xsi:type=\"" +
      TKvTypes::GetTypeInfo<TBnTable>()->SchemaName() + u"\" xmlns=\"" + ns +
      u"\"><Rows xsi:type=\"" + TKvTypes::GetTypeInfo<std::vector<TBnRow*>>()->SchemaName() + u"\">";
  // Looked up once ahead of the loop, so the rows pay only for appending the names.
  const String rowType = TKvTypes::GetTypeInfo<TBnRow>()->SchemaName();
  const String statusType = TKvTypes::GetTypeInfo<TBnStatus>()->SchemaName();
  const String posType = TKvTypes::GetTypeInfo<TBnPos>()->SchemaName();
  const String tagsType = TKvTypes::GetTypeInfo<std::vector<Integer>>()->SchemaName();
  static const char16_t* kNames[] = {u"bsOpen", u"bsShipped", u"bsClosed"};
  for (const TBnRow* r : T.FRows) {
    // The status goes out twice, as a number in the value attribute and as a name in the text: row
    // 1 has 1 and bsShipped. THandReader reads only the text.
    s += u"<" + rowType + u" xsi:type=\"" + rowType + u"\"><Name xsi:type=\"xsd:string\">" + KvStrToXML(r->FName, true, true) +
         u"</Name><Qty xsi:type=\"xsd:int\">" + KvIntToXML(r->FQty) + u"</Qty><Price xsi:type=\"xsd:double\">" +
         KvDoubleToXML(r->FPrice) + u"</Price><When xsi:type=\"xsd:dateTime\">" + KvDateTimeToXML(r->FWhen, tzfNA) +
         u"</When><Status xsi:type=\"" + statusType + u"\" value=\"" + IntToStr(Integer(r->FStatus)) + u"\">" +
         kNames[r->FStatus] + u"</Status><Pos xsi:type=\"" + posType + u"\"><X xsi:type=\"xsd:int\">" +
         KvIntToXML(r->FPos.X) + u"</X><Y xsi:type=\"xsd:int\">" + KvIntToXML(r->FPos.Y) + u"</Y></Pos><Tags xsi:type=\"" +
         tagsType + u"\">";
    for (Integer g : r->FTags) s += u"<int xsi:type=\"xsd:int\">" + KvIntToXML(g) + u"</int>";
    s += u"</Tags></" + rowType + u">";
  }
  s += u"</Rows></object>";
  // The text is built in UTF-16 and converted in one go, so the size reported later counts UTF-8
  // bytes.
  return StringToUtf8(s);
}

// Fills rows from the SAX events of that text.
class THandReader : public TKvObject, public virtual IKvSAXContentHandler, public virtual IKvSAXErrorHandler {
 public:
  KV_CLASS(THandReader, TKvObject, u"uBench")
  explicit THandReader(TBnTable* T) : FTable(T) { SetAutoDestroy(false); }
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler>(this, AIID, AObj)) return S_OK;
    return TKvObject::QueryInterface(AIID, AObj);
  }
  // Both handler interfaces and the class share one reference count, that of TKvObject.
  int32_t _AddRef() override { return TKvObject::_AddRef(); }
  int32_t _Release() override { return TKvObject::_Release(); }
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  void FatalError(IKvSAXLocator*, const KvXMLString& AMessage) override { throw EParserError(AMessage); }
  void SetDocumentLocator(IKvSAXLocator*) override {}
  void StartDocument() override {}
  void EndDocument() override {}
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  void EndPrefixMapping(const KvXMLString&) override {}
  void IgnorableWhitespace(const KvXMLString&) override {}
  void ProcessingInstruction(const KvXMLString&, const KvXMLString&) override {}
  void SkippedEntity(const KvXMLString&) override {}
  void StartElement(const KvXMLString&, const KvXMLString& L, const KvXMLString&, IKvSAXAttributes*) override {
    ++FDepth;
    // A row is known by its depth, not its name: object is 1, Rows 2, the row 3, its properties 4,
    // and X, Y and int 5. It joins the table at once, which owns it from then on.
    if (FDepth == 3) {
      FRow = New<TBnRow>();
      FTable->FRows.push_back(FRow);
    }
    // The name stays set after the element has closed. This works because HandWrite puts no white
    // space between elements; such text would be taken for the value of the last element started.
    FName = L;
  }
  // Assigns the value outright, so an element's text has to arrive in one call. Pos and Tags match
  // no branch, as only their children carry text.
  void Characters(const KvXMLString& T) override {
    if (!FRow) return;
    if (FName == u"Name")
      FRow->FName = KvXMLToStr(T);
    else if (FName == u"Qty")
      FRow->FQty = KvXMLToInt(T);
    else if (FName == u"Price")
      FRow->FPrice = KvXMLToDouble(T);
    else if (FName == u"When")
      FRow->FWhen = KvXMLToDateTime(T, tzfNA);
    else if (FName == u"Status")
      FRow->FStatus = T == u"bsOpen" ? bsOpen : T == u"bsShipped" ? bsShipped
                                                                  : bsClosed;
    else if (FName == u"X")
      FRow->FPos.X = KvXMLToInt(T);
    else if (FName == u"Y")
      FRow->FPos.Y = KvXMLToInt(T);
    else if (FName == u"int")
      FRow->FTags.push_back(KvXMLToInt(T));
  }
  void EndElement(const KvXMLString&, const KvXMLString&, const KvXMLString&) override {
    // Tested before the depth goes down, just as StartElement tests after raising it, so both see
    // 3 for the same row.
    if (FDepth == 3) FRow = nullptr;
    --FDepth;
  }

 private:
  TBnTable* FTable;
  // Set only between the start and the end of a row; the table owns the object.
  TBnRow* FRow = nullptr;
  int FDepth = 0;
  String FName;
};

void HandRead(const std::string& AText, TBnTable* T) {
  THandReader* h = New<THandReader>(T);
  TKvSAXXMLReader* r = TKvSAXXMLReader::Create();
  r->SetContentHandler(h);
  r->SetErrorHandler(h);
  r->ParseBuffer(AText.data(), Cardinal(AText.size()), CP_UTF8, String());
  // The handlers are detached while h still exists, and the reader goes before the handler it
  // called.
  r->SetContentHandler(nullptr);
  r->SetErrorHandler(nullptr);
  r->Free();
  h->Free();
}

void BM_SerializerRoundTrip(benchmark::State& AState) {
  RegisterClass<TBnTable>();
  RegisterClass<TBnRow>();
  const TBnTable& src = Source();
  size_t bytes = 0;
  for (auto _ : AState) {
    const TKvSerializedData d = KvSerialize(TKvSerializeFormat::XML, TValue::From(const_cast<TBnTable*>(&src)));
    TBnTable t;
    KvDeserialize(TKvSerializeFormat::XML, TValue::From(&t), d);
    bytes = d.size();
    // The sizes are compared first, so back() is not reached on an empty result.
    if (t.FRows.size() != src.FRows.size() || t.FRows.back()->FTags != src.FRows.back()->FTags) AState.SkipWithError("lost rows");
  }
  AState.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SerializerRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HandWrittenRoundTrip(benchmark::State& AState) {
  const TBnTable& src = Source();
  size_t bytes = 0;
  for (auto _ : AState) {
    const std::string text = HandWrite(src);
    TBnTable t;
    HandRead(text, &t);
    bytes = text.size();
    if (t.FRows.size() != src.FRows.size() || t.FRows.back()->FTags != src.FRows.back()->FTags) AState.SkipWithError("lost rows");
  }
  AState.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_HandWrittenRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each half alone.
void BM_SerializerWrite(benchmark::State& AState) {
  const TBnTable& src = Source();
  for (auto _ : AState) benchmark::DoNotOptimize(KvSerialize(TKvSerializeFormat::XML, TValue::From(const_cast<TBnTable*>(&src))));
}
BENCHMARK(BM_SerializerWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HandWrite(benchmark::State& AState) {
  const TBnTable& src = Source();
  for (auto _ : AState) benchmark::DoNotOptimize(HandWrite(src));
}
BENCHMARK(BM_HandWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
