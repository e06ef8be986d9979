// The session's answer readers on random answers posted over the canned
// transport: ConvertId, ResolveNames (the entry's set and a recipient's
// resolution), GetUserAvailability and GetMailTips. The first byte picks the
// reader (and, for availability, whether one mailbox more is asked than the
// answer holds); the rest is the content of the answer's operation element.
// Only the documented errors may come out: the EWS exception, the DOM's
// not-found and missing-child errors, the conversions' errors (the
// deserializer's "Failed to set propertyvalue" among them); the SOAP
// client's and the parser's when the content breaks the envelope. Anything
// else, and a result that breaks a reader's promise, aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../Components/network/tests/KvTestTransport.h"
#include "uKvEWS.h"
#include "uKvEWSClasses.h"
#include "uKvEWSInterfaces_Results.h"
#include "uKvEWS_Logon_Private.h"
#include "uKvEWS_Operations_Private.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

using namespace Korvane;

namespace {

const std::string cEnvelope =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
const std::string cNamespaces =
    " xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\""
    " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">";

struct TPostFailed {};

TIntf<IKvSOAPResponse> Post(const String& ARequest, const String& AResponse, const std::string& AInner) {
  const std::string LName = TKvEncoding::ConvertW(AResponse, CP_UTF8).Bytes();
  TKvSOAPClient* c = New<TKvSOAPClient>(nullptr);
  auto* h = New<KvNetTest::TKvTestHTTPClient>(nullptr);
  c->SetHTTPClient(h);
  c->InitSOAPEnv(u"https://127.0.0.1/ews", u"soap", KvEWSEnvelopeNamespaces(), encNone);
  KvNetTest::TCannedAnswer a;
  a.Body = cEnvelope + "<" + LName + cNamespaces + AInner + "</" + LName + "></s:Body></s:Envelope>";
  h->Answers.push_back(a);
  TIntf<IKvSOAPResponse> r;
  try {
    r = c->CreateRequest(ARequest, AResponse)->Post(ctSync, nullptr);
  } catch (...) {
    c->Free();
    h->Free();
    throw TPostFailed{};
  }
  c->Free();
  h->Free();
  return r;
}

TKvEWSCustomSession* Session() {
  static TKvEWSCustomSession* S = New<TKvEWSCustomSession>(nullptr);
  return S;
}

Integer ChildCount(TKvDOMElement* AParent, const char16_t* ALocalName) {
  Integer n = 0;
  for (TKvDOMElement* E = AParent ? AParent->FirstElement() : nullptr; E; E = E->NextElement())
    if (E->LocalName() == ALocalName) ++n;
  return n;
}

void ConvertId(TKvDOMElement* AResponse) {
  TIntf<IKvEwsNonEmptyArrayOfAlternateIds> R = KvEWSReadConvertIdAnswer(Session(), AResponse);
  // No raise: every message was a success, and every id of theirs is kept.
  TKvDOMElement* LMessages = AResponse->ElementByName(u"ResponseMessages", {soCaseInsensitive, soLocalName});
  Integer LIds = 0, LPublic = 0, LItems = 0;
  for (TKvDOMElement* M = LMessages->FirstElement(); M; M = M->NextElement()) {
    TKvDOMAttribute* C = M->FindAttribute(u"ResponseClass", TKvDOMSelectOptions{soCaseSensitive, soQualifiedName});
    if (!C || C->GetNodeValue() != u"Success") std::abort();
    LIds += ChildCount(M, u"AlternateId");
    LPublic += ChildCount(M, u"AlternatePublicFolderId");
    LItems += ChildCount(M, u"AlternatePublicFolderItemId");
  }
  if (R->GetAlternateId()->Count() != LIds || R->GetAlternatePublicFolderId()->Count() != LPublic ||
      R->GetAlternatePublicFolderItemId()->Count() != LItems)
    std::abort();
  for (Integer i = 0; i < LIds; ++i) (void)R->GetAlternateId()->GetItem(i)->Id();
}

void Resolution(TKvDOMElement* AResponse) {
  TIntf<IKvEWSResolutionSet> R = KvEWSReadResolutionSet(Session(), AResponse);
  for (Integer i = 0; i < R->Count(); ++i) {
    TIntf<IKvEWSResolution> E = R->GetItem(i);
    (void)E->Recipient()->Name();
    (void)E->Recipient()->EmailAddress();
  }
}

void Recipient(TKvDOMElement* AResponse) {
  TIntf<IKvEWSRecipients> L = Session()->CreateRecipients();
  L->_Add(u"Someone <someone@example.test>");
  TIntf<IKvEWSRecipient> R = L->GetRecipient(0);
  const bool LResolved = KvEWSApplyResolution(Session(), AResponse, R.get(), true);
  // With raising asked for, a False never comes back.
  if (!LResolved) std::abort();
  (void)R->GetItemId();
}

void Availability(TKvDOMElement* AResponse, bool AOneMore) {
  TIntf<IKvDOMElementList> LList = KvDOMIntf<IKvDOMElementList>(AResponse->CreateElementList(
      u"FreeBusyResponseArray/FreeBusyResponse", TKvDOMSelectOptions{soCaseInsensitive, soLocalName}));
  const Integer n = LList ? LList->Count() : 0;
  std::vector<TKvEWSMailboxData> LBoxes(static_cast<size_t>(n + (AOneMore ? 1 : 0)));
  for (size_t i = 0; i < LBoxes.size(); ++i) LBoxes[i].Email = u"m" + IntToStr(static_cast<Integer>(i)) + u"@x.test";
  std::vector<TIntf<IKvEWSUserAvailability>> R;
  try {
    R = KvEWSReadAvailabilityAnswer(Session(), AResponse, LBoxes);
  } catch (const EEWSException& e) {
    // The count check raises for one mailbox more than answered; an error
    // of the whole answer carries the server's code.
    if (!AOneMore && e.Message() == _cKvEWSAvailabilityCount) std::abort();
    throw;
  }
  if (AOneMore || R.size() != LBoxes.size()) std::abort();
  for (size_t i = 0; i < R.size(); ++i) {
    if (R[i]->GetEMail() != LBoxes[i].Email) std::abort();
    (void)R[i]->GetError();
    (void)R[i]->GetEvents()->Count();
  }
}

void MailTips(TKvDOMElement* AResponse) {
  const std::vector<String> LBoxes = {u"a@x.test", u"b@x.test"};
  std::vector<TIntf<IKvEWSMailTips>> R;
  try {
    R = KvEWSReadMailTipsAnswer(Session(), AResponse, LBoxes);
  } catch (const EEWSException&) {
    throw;
  }
  if (R.size() < LBoxes.size()) std::abort();
  for (auto& t : R) {
    (void)t->GetMaxMessageSize();
    (void)t->GetCustomMailTip();
    (void)t->GetRecipientAddress();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const std::string LInner(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  const uint8_t LKind = AData[0] % 5;
  static const char16_t* const cRequests[] = {u"m:ConvertId", u"m:ResolveNames", u"m:ResolveNames",
                                              u"m:GetUserAvailabilityRequest", u"m:GetMailTips"};
  static const char16_t* const cResponses[] = {u"m:ConvertIdResponse", u"m:ResolveNamesResponse",
                                               u"m:ResolveNamesResponse", u"m:GetUserAvailabilityResponse",
                                               u"m:GetMailTipsResponse"};
  TIntf<IKvSOAPResponse> r;
  try {
    r = Post(cRequests[LKind], cResponses[LKind], LInner);
  } catch (const TPostFailed&) {
    return 0;  // the content broke the envelope
  }
  try {
    switch (LKind) {
      case 0: ConvertId(r->GetResponse()); break;
      case 1: Resolution(r->GetResponse()); break;
      case 2: Recipient(r->GetResponse()); break;
      case 3: Availability(r->GetResponse(), AData[0] & 0x80); break;
      default: MailTips(r->GetResponse()); break;
    }
  } catch (const EEWSException&) {
  } catch (const EKvDomNotFound&) {
  } catch (const EListError&) {
    // A value object's missing required child.
  } catch (const EConvertError&) {
  } catch (const Exception& e) {
    // The deserializer's own text for a value that names nothing (a
    // weekday of the working hours, an enumeration's text); nothing else.
    if (!e.Message().starts_with(u"Failed to set propertyvalue ") &&
        !e.Message().starts_with(u"Failed to get the EnumValue for "))
      std::abort();
  }
  return 0;
}
