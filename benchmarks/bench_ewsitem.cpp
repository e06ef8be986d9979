// The generic item bound to a GetItem answer of a 100 KB message: the answer
// parsed, the item bound (the working copy in place, the server copy a
// clone) and 50 of its fields read, beside pugixml parsing the same answer
// and deep-copying the item element into a document of its own.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <vector>

#include "../Components/ews/tests/EWSTestSession.h"
#include "uKvClasses_Memory.h"
#include "uKvEWSClasses.h"
#include "uKvEWSItem.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const String& Answer() {
  static const String LText = [] {
    // Whole lines are added until the text reaches 96 * 1024 = 98,304 characters. A line has 63,
    // so 1561 lines give 98,343. The tags are written as entities so that the HTML is the text of
    // t:Body and not child elements, and the parser has entities to decode in every line.
    String LBody;
    while (LBody.size() < 96 * 1024) LBody += u"&lt;p&gt;Quarterly numbers für März, Grüße 会议 – line&lt;/p&gt;\n";
    // ReadFields and TPugiReads both depend on the elements below; a field removed here has to go
    // from both. t:Size is a fixed text and does not follow the body's real length.
    return u"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           u"<m:GetItemResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
           u"xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
           u"<m:GetItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode><m:Items>"
           u"<t:Message><t:ItemId Id=\"AAMkAGI2TG93AAA=\" ChangeKey=\"CQAAABYAAAA=\"/>"
           u"<t:ParentFolderId Id=\"AQMkInbox\" ChangeKey=\"AQAAAA==\"/><t:ItemClass>IPM.Note</t:ItemClass>"
           u"<t:Subject>Quarterly numbers für März</t:Subject><t:Sensitivity>Normal</t:Sensitivity>"
           u"<t:Body BodyType=\"HTML\">" +
           LBody +
           u"</t:Body>"
           u"<t:DateTimeReceived>2026-12-01T08:30:00Z</t:DateTimeReceived><t:Size>102400</t:Size>"
           u"<t:Categories><t:String>Red</t:String><t:String>Grün</t:String></t:Categories>"
           u"<t:Importance>High</t:Importance><t:InReplyTo>&lt;a@b&gt;</t:InReplyTo>"
           u"<t:IsSubmitted>false</t:IsSubmitted><t:IsDraft>false</t:IsDraft><t:IsFromMe>false</t:IsFromMe>"
           u"<t:IsResend>false</t:IsResend><t:IsUnmodified>true</t:IsUnmodified>"
           u"<t:DateTimeSent>2026-12-01T08:29:00Z</t:DateTimeSent>"
           u"<t:DateTimeCreated>2026-12-01T08:29:30Z</t:DateTimeCreated>"
           u"<t:ResponseObjects><t:ReplyToItem/><t:ReplyAllToItem/><t:ForwardItem/></t:ResponseObjects>"
           u"<t:ReminderDueBy>2026-12-02T08:00:00Z</t:ReminderDueBy><t:ReminderIsSet>false</t:ReminderIsSet>"
           u"<t:ReminderMinutesBeforeStart>15</t:ReminderMinutesBeforeStart><t:DisplayCc>Bo</t:DisplayCc>"
           u"<t:DisplayTo>Ana Ruiz</t:DisplayTo><t:HasAttachments>false</t:HasAttachments>"
           u"<t:Culture>de-DE</t:Culture><t:LastModifiedName>Ana Ruiz</t:LastModifiedName>"
           u"<t:LastModifiedTime>2026-12-01T08:31:00Z</t:LastModifiedTime><t:IsAssociated>false</t:IsAssociated>"
           u"<t:WebClientReadFormQueryString>?r</t:WebClientReadFormQueryString>"
           u"<t:WebClientEditFormQueryString>?e</t:WebClientEditFormQueryString>"
           u"<t:ConversationId Id=\"AAQkConv\"/><t:Preview>Quarterly numbers</t:Preview>"
           u"</t:Message></m:Items></m:GetItemResponseMessage></m:ResponseMessages></m:GetItemResponse>"
           u"</s:Body></s:Envelope>";
  }();
  return LText;
}

const std::string& AnswerUtf8() {
  // Kept as a std::string so that the DOM's stream and pugixml are given the very same bytes.
  static const std::string LBytes = TKvEncoding::ConvertW(Answer(), CP_UTF8).Bytes();
  return LBytes;
}

// The paths used with these options carry no s:, m: or t: prefix, which relies on soLocalName.
// Callers pass the result on without a null test, so they depend on soRaise.
const TKvDOMSelectOptions CSelect{soRaise, soCaseInsensitive, soLocalName};

// The answer loaded from its UTF-8 bytes, as the SOAP client loads a response.
TIntf<IKvDOMDocument> LoadAnswer() {
  TKvDOMDocument* d = TKvDOMDocument::Create();
  // R takes its reference before the load, so the document is released even if LoadFromStream
  // throws.
  TIntf<IKvDOMDocument> R = KvDOMIntf<IKvDOMDocument>(d);
  // The cast is needed only for the parameter type. The bytes are the shared static of
  // AnswerUtf8(), read again by every iteration, so nothing may write through this stream.
  TKvMemoryStream* s = TKvMemoryStream::WrapBuffer(const_cast<char*>(AnswerUtf8().data()), AnswerUtf8().size());
  d->LoadFromStream(s, CP_UTF8);
  s->Free();
  return R;
}

// The 50 reads: 40 accessors and 10 properties by definition.
Integer ReadFields(IKvEWSItem* I) {
  // The results go into one sum so that no read can be dropped. Long texts and dates count as 0 or
  // 1 through a comparison, while short strings add their length.
  Integer n = 0;
  n += static_cast<Integer>(I->GetSubject().size()) + static_cast<Integer>(I->GetItemClass().size());
  n += static_cast<Integer>(I->GetSensitivity()) + static_cast<Integer>(I->GetBodyText().size() > 0);
  n += static_cast<Integer>(I->GetBody()->BodyType()) + static_cast<Integer>(I->GetDateTimeReceived() > 0);
  n += I->GetSize() + I->GetCategories()->Count() + static_cast<Integer>(I->GetImportance());
  n += static_cast<Integer>(I->GetInReplyTo().size()) + I->GetIsSubmitted() + I->GetIsDraft() + I->GetIsFromMe();
  n += I->GetIsResend() + I->GetIsUnmodified() + static_cast<Integer>(I->GetDateTimeSent() > 0);
  n += static_cast<Integer>(I->GetDateTimeCreated() > 0) + static_cast<Integer>(I->GetReminderDueBy() > 0);
  n += I->GetReminderIsSet() + I->GetReminderMinutesBeforeStart() + static_cast<Integer>(I->GetDisplayCc().size());
  n += static_cast<Integer>(I->GetDisplayTo().size()) + I->GetHasAttachments();
  n += static_cast<Integer>(I->GetCulture().size()) + static_cast<Integer>(I->GetLastModifiedName().size());
  n += static_cast<Integer>(I->GetLastModifiedTime() > 0) + I->GetIsAssociated();
  n += static_cast<Integer>(I->GetWebClientReadFormQueryString().size());
  n += static_cast<Integer>(I->GetWebClientEditFormQueryString().size());
  n += static_cast<Integer>(I->GetConversationId()->Id().size()) + static_cast<Integer>(I->GetPreview().size());
  n += static_cast<Integer>(I->GetParentFolderId()->Id().size()) + static_cast<Integer>(I->GetID().Id.size());
  n += I->GetIsSaved() + I->GetIsPrivate() + I->GetAllowedResponseTypes().Contains(TKvEWSItemResponseType::irtReplyToItem);
  // The body is read a second time here, now through GetTextBody; TPugiReads lists t:Body twice to
  // match.
  n += static_cast<Integer>(I->GetTextBody().Value.size() > 0) + I->GetCategories()->IndexOf(u"Grün");
  // These ten fields were all read above by their accessors. Here they go through the generic
  // lookup by definition, and each value is converted to a string. The list holds pointers, so the
  // definitions are not copied.
  for (const TKvEWSPropDef* d : {&PR_SUBJECT, &PR_ITEMCLASS, &PR_SIZE, &PR_DISPLAYTO, &PR_DISPLAYCC, &PR_CULTURE,
                                 &PR_INREPLYTO, &PR_LASTMODIFIEDNAME, &PR_DATETIMESENT, &PR_IMPORTANCE})
    n += static_cast<Integer>(I->PropertyByName(*d)->GetAsString().size());
  return n;
}

// A session as the logon leaves it; nothing is sent.
struct TSession {
  TSession() {
    S = New<TTestLogonSession>(nullptr);
    S->SetServiceUrl(u"https://127.0.0.1/EWS/Exchange.asmx");
    S->FakeLogon(TServerVersion::Exchange2016);
  }
  // The session is owned here. Each benchmark declares its TSession first, so it is destroyed
  // last, after the items that were given the raw pointer S.
  ~TSession() { KvFree(S); }
  TTestLogonSession* S;
};

void BM_BindItemAnswer(benchmark::State& AState) {
  TSession s;
  for (auto _ : AState) {
    // Loading is part of the timed iteration, as parsing is in BM_PugixmlParseAndCopy.
    TIntf<IKvDOMDocument> LDoc = LoadAnswer();
    auto* o = New<TKvEWSItem>(s.S, TItemId());
    TIntf<IKvEWSItemEx> I(o);
    o->SetPropData(LDoc->SelectSingleElement(
                           u"/Envelope/Body/GetItemResponse/ResponseMessages/GetItemResponseMessage/Items/Message", CSelect)
                       .get());
    // Asking for the server copy brings it into the measured work, the counterpart of append_copy
    // in the pugixml benchmark.
    benchmark::DoNotOptimize(o->Original());
  }
  // The rate is based on the whole UTF-8 envelope, not just on the item bound from it.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(AnswerUtf8().size()));
}
BENCHMARK(BM_BindItemAnswer)->Unit(benchmark::kMicrosecond);

void BM_BindItemAnswerAndRead50(benchmark::State& AState) {
  TSession s;
  for (auto _ : AState) {
    TIntf<IKvDOMDocument> LDoc = LoadAnswer();
    auto* o = New<TKvEWSItem>(s.S, TItemId());
    TIntf<IKvEWSItemEx> I(o);
    o->SetPropData(LDoc->SelectSingleElement(
                           u"/Envelope/Body/GetItemResponse/ResponseMessages/GetItemResponseMessage/Items/Message", CSelect)
                       .get());
    // Differs from BM_BindItemAnswer only in this step: the fields are read and Original() is not
    // requested.
    benchmark::DoNotOptimize(ReadFields(I.get()));
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(AnswerUtf8().size()));
}
BENCHMARK(BM_BindItemAnswerAndRead50)->Unit(benchmark::kMicrosecond);

// The reads alone, on one bound item.
void BM_Read50Fields(benchmark::State& AState) {
  TSession s;
  TIntf<IKvDOMDocument> LDoc = LoadAnswer();
  auto* o = New<TKvEWSItem>(s.S, TItemId());
  TIntf<IKvEWSItemEx> I(o);
  // Load and bind happen once, before the timing. Anything the item keeps from its first reads is
  // therefore already there for nearly all iterations.
  o->SetPropData(LDoc->SelectSingleElement(
                         u"/Envelope/Body/GetItemResponse/ResponseMessages/GetItemResponseMessage/Items/Message", CSelect)
                     .get());
  for (auto _ : AState) benchmark::DoNotOptimize(ReadFields(I.get()));
}
BENCHMARK(BM_Read50Fields)->Unit(benchmark::kMicrosecond);

void BM_PugixmlParseAndCopy(benchmark::State& AState) {
  const std::string& LText = AnswerUtf8();
  for (auto _ : AState) {
    pugi::xml_document LDoc;
    // load_buffer parses a private copy, so the shared text stays intact for the next iteration.
    LDoc.load_buffer(LText.data(), LText.size());
    // pugixml compares names as written, prefix included, so this path needs the s:, m: and t:
    // that the CSelect paths leave out.
    pugi::xml_node LItem = LDoc.first_element_by_path(
        "s:Envelope/s:Body/m:GetItemResponse/m:ResponseMessages/"
        "m:GetItemResponseMessage/m:Items/t:Message");
    pugi::xml_document LCopy;
    // A deep copy into a second document, independent of LDoc from then on.
    LCopy.append_copy(LItem);
    benchmark::DoNotOptimize(LCopy.first_child());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LText.size()));
}
BENCHMARK(BM_PugixmlParseAndCopy)->Unit(benchmark::kMicrosecond);

// The same reads by precompiled XPath on the item pugixml parsed: texts as
// strings, numbers and flags as XPath gives them, the body twice (as text
// and as the text body) as the item reads it twice.
struct TPugiReads {
  // Selects which evaluate function Read() calls, and so the form in which the result is added.
  enum TKind { kString, kNumber, kBoolean };
  struct TRead {
    pugi::xpath_query Query;
    TKind Kind;
  };
  std::vector<TRead> Reads;
  TPugiReads() {
    // The paths are relative to the t:Message element. Flags are compared with the exact text
    // 'true', so a "1" would count as false. The category query gives the position of Grün by
    // counting the entries before it: Red is the only one, so 1. Its name is spelled in UTF-8
    // bytes, and the escape ends before the n because n is no hex digit.
    const std::pair<const char*, TKind> cReads[] = {
        {"t:Subject", kString}, {"t:ItemClass", kString}, {"t:Sensitivity", kString}, {"t:Body", kString},
        {"t:Body/@BodyType", kString}, {"t:DateTimeReceived", kString}, {"number(t:Size)", kNumber},
        {"count(t:Categories/t:String)", kNumber}, {"t:Importance", kString}, {"t:InReplyTo", kString},
        {"t:IsSubmitted = 'true'", kBoolean}, {"t:IsDraft = 'true'", kBoolean}, {"t:IsFromMe = 'true'", kBoolean},
        {"t:IsResend = 'true'", kBoolean}, {"t:IsUnmodified = 'true'", kBoolean}, {"t:DateTimeSent", kString},
        {"t:DateTimeCreated", kString}, {"t:ReminderDueBy", kString}, {"t:ReminderIsSet = 'true'", kBoolean},
        {"number(t:ReminderMinutesBeforeStart)", kNumber}, {"t:DisplayCc", kString}, {"t:DisplayTo", kString},
        {"t:HasAttachments = 'true'", kBoolean}, {"t:Culture", kString}, {"t:LastModifiedName", kString},
        {"t:LastModifiedTime", kString}, {"t:IsAssociated = 'true'", kBoolean},
        {"t:WebClientReadFormQueryString", kString}, {"t:WebClientEditFormQueryString", kString},
        {"t:ConversationId/@Id", kString}, {"t:Preview", kString}, {"t:ParentFolderId/@Id", kString},
        {"t:ItemId/@Id", kString}, {"boolean(t:ItemId/@Id)", kBoolean}, {"t:Sensitivity = 'Private'", kBoolean},
        {"boolean(t:ResponseObjects/t:ReplyToItem)", kBoolean}, {"t:Body", kString},
        {"count(t:Categories/t:String[. = 'Gr\xC3\xBCn']/preceding-sibling::t:String)", kNumber},
        {"t:Subject", kString}, {"t:ItemClass", kString}, {"t:Size", kString}, {"t:DisplayTo", kString},
        {"t:DisplayCc", kString}, {"t:Culture", kString}, {"t:InReplyTo", kString}, {"t:LastModifiedName", kString},
        {"t:DateTimeSent", kString}, {"t:Importance", kString}};
    // Each query is compiled once here and moved into the list, so Read() pays for evaluation
    // only.
    for (const auto& [LPath, LKind] : cReads) Reads.push_back({pugi::xpath_query(LPath), LKind});
  }
  Integer Read(const pugi::xml_node& AItem) const {
    Integer n = 0;
    for (const TRead& r : Reads) switch (r.Kind) {
        // evaluate_string returns a new std::string, so building the text is part of the cost;
        // only its length enters the sum.
        case kString: n += static_cast<Integer>(r.Query.evaluate_string(AItem).size()); break;
        case kNumber: n += static_cast<Integer>(r.Query.evaluate_number(AItem)); break;
        case kBoolean: n += r.Query.evaluate_boolean(AItem); break;
      }
    return n;
  }
};

void BM_PugixmlXPathRead50(benchmark::State& AState) {
  const std::string& LText = AnswerUtf8();
  pugi::xml_document LDoc;
  LDoc.load_buffer(LText.data(), LText.size());
  // LItem is only a handle into LDoc, which must therefore stay alive and unchanged through the
  // loop.
  const pugi::xml_node LItem = LDoc.first_element_by_path(
      "s:Envelope/s:Body/m:GetItemResponse/m:ResponseMessages/"
      "m:GetItemResponseMessage/m:Items/t:Message");
  const TPugiReads LReads;
  // Guards against timing queries that match nothing. The floor is 196,608; on this answer t:Size
  // alone adds 102,400 and the two body reads about 95,000 bytes each, so the sum clears it. After
  // SkipWithError the loop below runs no iteration.
  if (LReads.Read(LItem) < 96 * 1024 * 2) AState.SkipWithError("the reads found nothing");
  for (auto _ : AState) benchmark::DoNotOptimize(LReads.Read(LItem));
}
BENCHMARK(BM_PugixmlXPathRead50)->Unit(benchmark::kMicrosecond);

}  // namespace
