// The EWS schema classes at work: a FindItem request with ten additional
// properties built through the classes and the SOAP client's request, and a
// FindItem answer of 1,000 messages read through TEwsFindItemParent, beside
// the same reads done directly on the DOM and a hand-written loop over the
// SAX reader. The second pass over the same views counts its allocations.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "uKvEWSClasses.h"
#include "uKvEWSLibrary.h"
#include "uKvSAX.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"
#include "uKvXMLUtils.h"

using namespace Korvane;

namespace {
// It is constant-initialised, so allocations made during static initialisation, before main, are
// counted too. Relaxed order is enough: only the total matters, and no other data is published
// through it. It counts for the whole program, whichever thread allocates.
std::atomic<long> GAllocs{0};
}

// Replaces the global operator new for the whole program, so library code that uses new is counted
// as well, while direct malloc calls are not. A request for 0 bytes becomes 1, because malloc(0)
// may return null and would then be taken for a failure.
void* operator new(std::size_t n) {
  GAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The memory comes from malloc, so both forms must hand it to free. Neither touches GAllocs: the
// count only rises, and a difference of two readings is the number of allocations, not of live
// blocks.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The TotalItemsInView attribute in Answer() repeats this number as text, so change both together.
constexpr int KMessages = 1000;

// Built once, on the first call, and kept until the program ends, so callers may hold the
// reference.
const String& Answer() {
  static const String LText = [] {
    String s =
        u"<m:RootFolder xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
        u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\" TotalItemsInView=\"1000\" "
        u"IncludesLastItemInRange=\"true\"><t:Items>";
    for (int i = 0; i < KMessages; ++i) {
      const String n = IntToStr(i);
      s += u"<t:Message><t:ItemId Id=\"AAMkAGI2TG93AAA" + n + u"=\" ChangeKey=\"CQAAABYAAAA" + n +
           u"\"/><t:Subject>Quarterly numbers für März " + n +
           u"</t:Subject><t:Sensitivity>Normal</t:Sensitivity><t:DateTimeReceived>2016-03-01T08:00:00Z"
           u"</t:DateTimeReceived><t:Size>" +
           IntToStr(1000 + i) +
           u"</t:Size><t:Importance>High</t:Importance><t:HasAttachments>false</t:HasAttachments>"
           u"<t:ConversationTopic>Quarterly numbers</t:ConversationTopic><t:From><t:Mailbox><t:Name>Ana Ruiz</t:Name>"
           u"<t:EmailAddress>ana" +
           n +
           u"@contoso.com</t:EmailAddress></t:Mailbox></t:From><t:IsRead>true</t:IsRead>"
           u"</t:Message>";
    }
    return s + u"</t:Items></m:RootFolder>";
  }();
  return LText;
}

const RawByteString& AnswerUtf8() {
  // The SAX reader is fed bytes, whereas the DOM is built from the String itself. Both come from
  // the same Answer(), so the variants read the same content.
  static const RawByteString LBytes = TKvEncoding::ConvertW(Answer(), CP_UTF8);
  return LBytes;
}

TIntf<IKvDOMDocument> Parse() { return KvDOMIntf<IKvDOMDocument>(TKvDOMDocument::CreateFromXML(Answer())); }

// The twelve properties of one message, read through the classes.
int64_t ReadMessage(TEwsMessage* m) {
  // Folding each value into one sum gives every read a result that is used, so none can be dropped
  // as dead code.
  int64_t c = 0;
  c += static_cast<int64_t>(m->ItemId()->Id().size() + m->ItemId()->ChangeKey().size());
  c += static_cast<int64_t>(m->Subject().size());
  c += static_cast<int64_t>(m->Sensitivity());
  // The cast drops the fraction, so only the whole part of the date value enters the sum; the text
  // still has to be converted in full.
  c += static_cast<int64_t>(double(m->DateTimeReceived()));
  c += m->Size();
  c += static_cast<int64_t>(m->Importance());
  c += m->HasAttachments();
  c += static_cast<int64_t>(m->ConversationTopic().size());
  // From and Mailbox are walked twice, once for each string. For message 7 this adds 8 for the
  // name and 16 for the address.
  c += static_cast<int64_t>(m->From()->Mailbox()->Name().size() + m->From()->Mailbox()->EmailAddress().size());
  c += m->IsRead();
  return c;
}

void BM_FindItemAnswer_Classes(benchmark::State& state) {
  int64_t LCheck = 0;
  for (auto _ : state) {
    // Parsing is inside the timed loop, here and in the DirectDOM variant, so both figures cover
    // text to values and not the reads alone.
    TIntf<IKvDOMDocument> d = Parse();
    // KvCreate returns the base type. The downcast holds because the class passed in is the one
    // cast to; change the two together.
    auto* root = static_cast<TEwsFindItemParent*>(
        KvCreate<TKvXMLSchemaElement>(TEwsFindItemParent::StaticClass(), d->GetRootNode().get()));
    auto* msgs = root->Items()->Message_();
    const Integer n = msgs->Count();
    for (Integer i = 0; i < n; ++i) LCheck += ReadMessage(msgs->GetItem(i));
    // The object tree is released by hand, while d still holds the document it was built on. An
    // early exit from the loop body would have to do the same.
    root->Free();
  }
  benchmark::DoNotOptimize(LCheck);
  // Twelve values a message, with Id and ChangeKey counted separately, make 12,000 items an
  // iteration. The factor must follow any change to the fields read.
  state.SetItemsProcessed(state.iterations() * KMessages * 12);
}
BENCHMARK(BM_FindItemAnswer_Classes)->Unit(benchmark::kMillisecond);

void BM_FindItemAnswer_DirectDOM(benchmark::State& state) {
  int64_t LCheck = 0;
  // No option is set, so the lookups below spell out the t: prefix as it stands in the answer.
  const TKvDOMSelectOptions o{};
  for (auto _ : state) {
    TIntf<IKvDOMDocument> d = Parse();
    TIntf<IKvDOMElement> items = d->GetRootNode()->ElementByName(u"t:Items", o);
    for (TIntf<IKvDOMElement> m = items->FirstElement(); m; m = m->NextElement()) {
      // Anything in t:Items other than a message is passed over. The loop ends when NextElement
      // returns null.
      if (m->GetQualifiedName() != u"t:Message") continue;
      TIntf<IKvDOMElement> id = m->ElementByName(u"t:ItemId", o);
      LCheck += static_cast<int64_t>(id->GetAttrib(u"Id").size() + id->GetAttrib(u"ChangeKey").size());
      LCheck += static_cast<int64_t>(m->ElementByName(u"t:Subject", o)->GetNodeValue().size());
      // This adds 1 for a match and not the enumerator's value as ReadMessage does. The sums of
      // the variants therefore differ, and nothing compares them.
      LCheck += KvEWSTextToValue<TSensitivityChoices>(m->ElementByName(u"t:Sensitivity", o)->GetNodeValue()) ==
                TSensitivityChoices::scNormal;
      LCheck += static_cast<int64_t>(double(KvXMLToDateTime(m->ElementByName(u"t:DateTimeReceived", o)->GetNodeValue(), tzfNA)));
      LCheck += KvXMLToInt(m->ElementByName(u"t:Size", o)->GetNodeValue());
      LCheck += static_cast<int64_t>(KvEWSTextToValue<TImportanceChoices>(m->ElementByName(u"t:Importance", o)->GetNodeValue()));
      LCheck += KvXMLToBool(m->ElementByName(u"t:HasAttachments", o)->GetNodeValue());
      LCheck += static_cast<int64_t>(m->ElementByName(u"t:ConversationTopic", o)->GetNodeValue().size());
      // Holding the mailbox element saves looking up t:From and t:Mailbox again for the second
      // string.
      TIntf<IKvDOMElement> mb = m->ElementByName(u"t:From", o)->ElementByName(u"t:Mailbox", o);
      LCheck += static_cast<int64_t>(mb->ElementByName(u"t:Name", o)->GetNodeValue().size() +
                                     mb->ElementByName(u"t:EmailAddress", o)->GetNodeValue().size());
      LCheck += KvXMLToBool(m->ElementByName(u"t:IsRead", o)->GetNodeValue());
    }
  }
  benchmark::DoNotOptimize(LCheck);
  state.SetItemsProcessed(state.iterations() * KMessages * 12);
}
BENCHMARK(BM_FindItemAnswer_DirectDOM)->Unit(benchmark::kMillisecond);

// The same twelve values from the reader's events.
class TFindItemHandler : public TInterfacedObject,
                         public virtual IKvSAXContentHandler,
                         public virtual IKvSAXErrorHandler {
 public:
  KV_CLASS(TFindItemHandler, TInterfacedObject, u"bench_ews")
  int64_t Check = 0;
  // The two SAX interfaces are tried first and anything else goes to the base class. A further
  // interface added to the class has to be listed here too.
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IKvSAXContentHandler, IKvSAXErrorHandler>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Reference counting through either interface ends in the single count of TInterfacedObject.
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  void SetDocumentLocator(IKvSAXLocator*) override {}
  // Appends because a SAX reader may deliver the text of one element in several pieces.
  void Characters(const KvXMLString& AText) override { FText += AText; }
  void EndDocument() override {}
  void StartElement(const KvXMLString&, const KvXMLString& ALocal, const KvXMLString&, IKvSAXAttributes* AAttrs) override {
    // Drops text collected in the parent before this child began. ItemId has no text, only
    // attributes, so it is handled here and not in EndElement.
    FText.clear();
    if (ALocal == u"ItemId")
      Check += static_cast<int64_t>(AAttrs->GetValue(u"Id").size() + AAttrs->GetValue(u"ChangeKey").size());
  }
  // Matching is by local name alone, without regard to the parent. That works because each of
  // these names has one meaning in the answer: Name, for instance, occurs only inside Mailbox.
  // Containers such as From match no branch and add nothing.
  void EndElement(const KvXMLString&, const KvXMLString& ALocal, const KvXMLString&) override {
    if (ALocal == u"Subject" || ALocal == u"ConversationTopic" || ALocal == u"Name" || ALocal == u"EmailAddress")
      Check += static_cast<int64_t>(FText.size());
    else if (ALocal == u"Sensitivity")
      Check += static_cast<int64_t>(KvEWSTextToValue<TSensitivityChoices>(FText));
    else if (ALocal == u"Importance")
      Check += static_cast<int64_t>(KvEWSTextToValue<TImportanceChoices>(FText));
    else if (ALocal == u"DateTimeReceived")
      Check += static_cast<int64_t>(double(KvXMLToDateTime(FText, tzfNA)));
    else if (ALocal == u"Size")
      Check += KvXMLToInt(FText);
    else if (ALocal == u"HasAttachments" || ALocal == u"IsRead")
      Check += KvXMLToBool(FText);
    // Without this, a parent's end event would still see the text of its last child.
    FText.clear();
  }
  void EndPrefixMapping(const KvXMLString&) override {}
  void IgnorableWhitespace(const KvXMLString&) override {}
  void ProcessingInstruction(const KvXMLString&, const KvXMLString&) override {}
  void SkippedEntity(const KvXMLString&) override {}
  void StartDocument() override {}
  void StartPrefixMapping(const KvXMLString&, const KvXMLString&) override {}
  void Warning(IKvSAXLocator*, const KvXMLString&) override {}
  void Error(IKvSAXLocator*, const KvXMLString&) override {}
  void FatalError(IKvSAXLocator*, const KvXMLString&) override {}

 private:
  String FText;
};

void BM_FindItemAnswer_SAX(benchmark::State& state) {
  TKvSAXXMLReader* r = TKvSAXXMLReader::Create();
  // The handler is held here for the whole function, so it outlives the reader, which is freed
  // before h goes out of scope.
  TIntf<TFindItemHandler> h(New<TFindItemHandler>());
  r->SetContentHandler(h.get());
  r->SetErrorHandler(h.get());
  // One reader and one handler serve all iterations. Check is never reset and keeps growing, which
  // is harmless as it serves only to keep the work alive. 65001 is the code page number of UTF-8.
  for (auto _ : state) r->ParseBuffer(AnswerUtf8().data(), Cardinal(AnswerUtf8().size()), 65001, String());
  benchmark::DoNotOptimize(h->Check);
  r->Free();
  state.SetItemsProcessed(state.iterations() * KMessages * 12);
}
BENCHMARK(BM_FindItemAnswer_SAX)->Unit(benchmark::kMillisecond);

// A second pass over views already read: the views themselves (children and
// array items) cost no allocation; "allocs_views" counts those, and
// "allocs_values" the whole pass with the values' strings.
void BM_FindItemAnswer_SecondPass(benchmark::State& state) {
  TIntf<IKvDOMDocument> d = Parse();
  auto* root = static_cast<TEwsFindItemParent*>(
      KvCreate<TKvXMLSchemaElement>(TEwsFindItemParent::StaticClass(), d->GetRootNode().get()));
  auto* msgs = root->Items()->Message_();
  const Integer n = msgs->Count();
  int64_t LCheck = 0;
  // This untimed pass creates the views, so the loop below measures access to existing ones.
  for (Integer i = 0; i < n; ++i) LCheck += ReadMessage(msgs->GetItem(i));
  long LViews = 0, LValues = 0, LPasses = 0;
  for (auto _ : state) {
    const long a = GAllocs.load();
    // Walks from root again at each step, on purpose unlike the loop below, so that an allocation
    // in Items(), Message_() or GetItem() would show up in the count.
    for (Integer i = 0; i < root->Items()->Message_()->Count(); ++i) {
      TEwsMessage* m = root->Items()->Message_()->GetItem(i);
      benchmark::DoNotOptimize(m->ItemId());
      benchmark::DoNotOptimize(m->From()->Mailbox());
    }
    // Three readings split the pass. With 100, 100 and 5100, the views cost 0 allocations and the
    // values 5000.
    const long b = GAllocs.load();
    for (Integer i = 0; i < n; ++i) LCheck += ReadMessage(msgs->GetItem(i));
    LViews += b - a;
    LValues += GAllocs.load() - b;
    ++LPasses;
  }
  benchmark::DoNotOptimize(LCheck);
  // An average per pass; the divisor falls back to 1 if the loop never ran.
  state.counters["allocs_views"] = double(LViews) / double(LPasses ? LPasses : 1);
  state.counters["allocs_values"] = double(LValues) / double(LPasses ? LPasses : 1);
  root->Free();
}
BENCHMARK(BM_FindItemAnswer_SecondPass)->Unit(benchmark::kMillisecond);

const std::vector<String> KFieldNames = {u"item:Subject", u"item:DateTimeReceived", u"item:Size", u"item:Importance",
                                         u"item:HasAttachments", u"message:IsRead", u"message:From",
                                         u"item:ConversationId", u"item:Sensitivity", u"message:ConversationTopic"};

void BM_FindItemRequest(benchmark::State& state) {
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  // The address only fills in the client's settings: requests are built and serialised here, never
  // posted.
  c->InitSOAPEnv(u"https://127.0.0.1/EWS/Exchange.asmx", u"soap",
                 {u"xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\"",
                  u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\""},
                 encNone);
  std::vector<TUnindexedFieldURI> LFields;
  // The names are converted before the loop, so the timing covers setting the enumerators and not
  // looking them up.
  for (const String& f : KFieldNames) LFields.push_back(KvEWSTextToValue<TUnindexedFieldURI>(f));
  size_t LBytes = 0;
  for (auto _ : state) {
    TIntf<IKvSOAPRequest> r = c->CreateRequest(u"m:FindItem", u"");
    r->GetRequest()->SetAttribute(u"Traversal", u"Shallow");
    // BaseShape is requested before AdditionalProperties, the order in which the EWS schema
    // expects them inside ItemShape.
    r->GetArgument(u"m:ItemShape/t:BaseShape")->SetNodeValue(u"IdOnly");
    TIntf<IKvDOMElement> add = KvDOMIntf<IKvDOMElement>(r->GetArgument(u"m:ItemShape/t:AdditionalProperties"));
    for (TUnindexedFieldURI f : LFields) {
      TIntf<IKvDOMElement> e = add->AddElement(u"t:FieldURI");
      // p is a typed wrapper around e. Freeing it below leaves the element in the request, where
      // GetXML still finds it.
      auto* p = static_cast<TEwsPathToUnindexedField*>(
          KvCreate<TKvXMLSchemaElement>(TEwsPathToUnindexedField::StaticClass(), e.get()));
      p->SetFieldURI(f);
      p->Free();
    }
    auto* ids = static_cast<TEwsNonEmptyArrayOfBaseFolderIds*>(KvCreate<TKvXMLSchemaElement>(
        TEwsNonEmptyArrayOfBaseFolderIds::StaticClass(), KvDOMIntf<IKvDOMElement>(r->GetArgument(u"m:ParentFolderIds")).get()));
    ids->DistinguishedFolderId()->Add()->SetId(TDistinguishedFolderIdName::dfininbox);
    ids->Free();
    // The request object is itself queried for the document interface. Serialising is part of the
    // timed work, and summing the sizes keeps it from being dropped.
    LBytes += KvQueryIntf<IKvDOMDocument>(r.get())->GetXML().size();
  }
  benchmark::DoNotOptimize(LBytes);
  c->Free();
}
BENCHMARK(BM_FindItemRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
