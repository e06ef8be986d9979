#include "uKvEWSNotifications.h"

#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <utility>

#include "uKvHTTPClient_Facades.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

namespace Korvane {

namespace {

// The protocol's order of the kinds in a Subscribe request.
constexpr struct {
  TKvEWSNotificationEventType Kind;
  const char16_t* Text;
} cKvEWSEventTypeTexts[] = {
    {TKvEWSNotificationEventType::etNewMailEvent, u"NewMailEvent"},
    {TKvEWSNotificationEventType::etCopiedEvent, u"CopiedEvent"},
    {TKvEWSNotificationEventType::etCreatedEvent, u"CreatedEvent"},
    {TKvEWSNotificationEventType::etDeletedEvent, u"DeletedEvent"},
    {TKvEWSNotificationEventType::etModifiedEvent, u"ModifiedEvent"},
    {TKvEWSNotificationEventType::etMovedEvent, u"MovedEvent"},
};

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "Envelope" in any letter case.
bool IsEnvelopeName(const uint8_t* AName, size_t ALength) {
  static constexpr char cName[] = "envelope";
  if (ALength != sizeof cName - 1) return false;
  for (size_t i = 0; i < ALength; ++i) {
    uint8_t c = AName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    if (c != static_cast<uint8_t>(cName[i])) return false;
  }
  return true;
}

const TKvDOMSelectOptions cKvEWSStreamSelect{soCaseInsensitive, soLocalName};

}  // namespace

// ---------------------------------------------------------------------------
// TKvEWSEventSubscription

TKvEWSEventSubscription::TKvEWSEventSubscription(TKvEWSEventGroup* AGroup, const String& AStoreSmtpAddress)
    : FGroup(AGroup), FSmtpAddress(AStoreSmtpAddress) {}

Integer TKvEWSEventSubscription::IndexOf(const String& AFolderId) {
  for (size_t i = FFolders.size(); i-- > 0;)
    if (FFolders[i]->GetID().Id == AFolderId) return static_cast<Integer>(i);
  return -1;
}

bool TKvEWSEventSubscription::HasFolder(IKvEWSFolder* AFolder) { return IndexOf(AFolder->GetID().Id) >= 0; }

TIntf<IKvEWSFolder> TKvEWSEventSubscription::FindFolder(const String& AFolderId) {
  const Integer i = IndexOf(AFolderId);
  return i < 0 ? TIntf<IKvEWSFolder>() : FFolders[static_cast<size_t>(i)];
}

void TKvEWSEventSubscription::Add(IKvEWSFolder* AFolder) {
  if (!HasFolder(AFolder)) FFolders.emplace_back(AFolder);
}

void TKvEWSEventSubscription::Remove(IKvEWSFolder* AFolder) {
  const Integer i = IndexOf(AFolder->GetID().Id);
  if (i >= 0) FFolders.erase(FFolders.begin() + i);
}

// ---------------------------------------------------------------------------
// TKvEWSEventGroup

TKvEWSEventGroup::TKvEWSEventGroup(TKvEWSSingleStoreFolderEvents* AOwner, const String& AGroupCode)
    : FOwner(AOwner), FGroupCode(AGroupCode) {}

TKvEWSEventGroup::~TKvEWSEventGroup() {
  for (TKvEWSEventSubscription* S : FItems) KvFree(S);
}

TKvEWSEventSubscription* TKvEWSEventGroup::Items(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {AIndex}));
  return FItems[static_cast<size_t>(AIndex)];
}

TKvEWSEventSubscription* TKvEWSEventGroup::FindFolder(IKvEWSFolder* AFolder) {
  for (TKvEWSEventSubscription* S : FItems)
    if (S->HasFolder(AFolder)) return S;
  return nullptr;
}

void TKvEWSEventGroup::AddFolder(const String& AStoreSmtpAddress, IKvEWSFolder* AFolder) {
  for (TKvEWSEventSubscription* S : FItems)
    if (S->StoreIdentity() == AStoreSmtpAddress) {
      S->Add(AFolder);
      return;
    }
  TClass LClass = FOwner ? FOwner->EventSubscriptionClass() : TKvEWSEventSubscription::StaticClass();
  TKvEWSEventSubscription* S = KvCreate<TKvEWSEventSubscription>(LClass, this, AStoreSmtpAddress);
  FItems.push_back(S);
  S->Add(AFolder);
}

void TKvEWSEventGroup::RemoveFolder(IKvEWSFolder* AFolder) {
  if (TKvEWSEventSubscription* S = FindFolder(AFolder)) S->Remove(AFolder);
}

void TKvEWSEventGroup::Delete(Integer AIndex) {
  TKvEWSEventSubscription* S = Items(AIndex);
  FItems.erase(FItems.begin() + AIndex);
  KvFree(S);
}

// ---------------------------------------------------------------------------
// TKvEWSEventGroups

TKvEWSEventGroups::~TKvEWSEventGroups() { Clear(); }

void TKvEWSEventGroups::Clear() {
  std::unordered_map<String, TKvEWSEventGroup*> LGroups;
  LGroups.swap(FGroups);
  for (auto& [LCode, LGroup] : LGroups) KvFree(LGroup);
}

std::vector<TKvEWSEventGroup*> TKvEWSEventGroups::Groups() const {
  std::vector<TKvEWSEventGroup*> R;
  R.reserve(FGroups.size());
  for (auto& [LCode, LGroup] : FGroups) R.push_back(LGroup);
  return R;
}

TKvEWSEventGroup* TKvEWSEventGroups::GetGroup(const String& AGroupCode) {
  auto It = FGroups.find(AGroupCode);
  if (It != FGroups.end()) return It->second;
  TKvEWSEventGroup* G = New<TKvEWSEventGroup>(FOwner, AGroupCode);
  try {
    FGroups.emplace(AGroupCode, G);
  } catch (...) {
    KvFree(G);
    throw;
  }
  return G;
}

void TKvEWSEventGroups::AddFolder(const String& AGroupCode, const String& AStoreSmtpAddress,
                                  IKvEWSFolder* AFolder) {
  for (auto& [LCode, LGroup] : FGroups)
    if (LGroup->FindFolder(AFolder)) return;
  TKvEWSEventGroup* G = GetGroup(AGroupCode);
  // The limit counts subscriptions and comes before the mailbox is looked
  // for: a full group sends a known mailbox's folder on as well.
  for (Integer LCounter = 0; G->Count() >= cMaxSubscriptions;)
    G = GetGroup(AGroupCode + IntToStr(++LCounter));
  G->AddFolder(AStoreSmtpAddress, AFolder);
}

bool TKvEWSEventGroups::FindSubscription(const String& ASubscriptionId, TKvEWSEventSubscription*& ASubscription) {
  for (auto& [LCode, LGroup] : FGroups)
    for (Integer i = 0; i < LGroup->Count(); ++i)
      if (LGroup->Items(i)->SubscriptionId() == ASubscriptionId) {
        ASubscription = LGroup->Items(i);
        return true;
      }
  ASubscription = nullptr;
  return false;
}

void TKvEWSEventGroups::RemoveSubscription(const String& ASubscriptionId) {
  for (auto& [LCode, LGroup] : FGroups)
    for (Integer i = 0; i < LGroup->Count(); ++i)
      if (LGroup->Items(i)->SubscriptionId() == ASubscriptionId) {
        LGroup->Delete(i);
        break;
      }
}

Integer TKvEWSEventGroups::SubscriptionCount() const {
  Integer R = 0;
  for (auto& [LCode, LGroup] : FGroups) R += LGroup->Count();
  return R;
}

// ---------------------------------------------------------------------------
// TKvEWSSingleStoreFolderEvents

TKvEWSSingleStoreFolderEvents::TKvEWSSingleStoreFolderEvents(TComponent* AOwner) : TComponent(AOwner) {
  FEventGroups = New<TKvEWSEventGroups>(this);
}

TKvEWSSingleStoreFolderEvents::~TKvEWSSingleStoreFolderEvents() {
  SetSessionWrapper(nullptr);
  KvFree(FEventGroups);
}

TKvEWSEventSubscriptionClass TKvEWSSingleStoreFolderEvents::EventSubscriptionClass() const {
  return TKvEWSEventSubscription::StaticClass();
}

void TKvEWSSingleStoreFolderEvents::ProcessEvents(IKvDOMDocument*) {}

void TKvEWSSingleStoreFolderEvents::SetSessionWrapper(TKvSessionWrapper* AValue) {
  if (AValue) AValue->_AddRef();
  if (TKvSessionWrapper* LOld = std::exchange(FSession, AValue)) LOld->_Release();
}

// ---------------------------------------------------------------------------
// The messages

TIntf<IKvSOAPRequest> KvEWSSubscribeRequest(TKvEWSObject* AObject, TKvSOAPClient* ASOAPClient,
                                            TKvEWSEventSubscription* ASubscription,
                                            TKvEWSNotificationEventTypes AEventTypes) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(ASOAPClient, u"m:Subscribe", u"m:SubscribeResponse");
  TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(R->GetRequest());
  TIntf<IKvDOMElement> LRequest = M->AddElement(u"m:StreamingSubscriptionRequest");
  TIntf<IKvDOMElement> LFolders = LRequest->AddElement(u"t:FolderIds");
  for (Integer i = 0; i < ASubscription->Count(); ++i) {
    const TItemId LId = ASubscription->Folders(i)->GetID();
    TIntf<IKvDOMElement> F = LFolders->AddElement(u"t:FolderId");
    F->SetAttrib(u"Id", LId.Id);
    F->SetAttrib(u"ChangeKey", LId.ChangeKey);
  }
  TIntf<IKvDOMElement> LTypes = LRequest->AddElement(u"t:EventTypes");
  for (const auto& T : cKvEWSEventTypeTexts)
    if (AEventTypes.Contains(T.Kind)) LTypes->AddElement(u"t:EventType")->SetNodeValue(T.Text);
  return R;
}

String KvEWSSubscribe(TKvEWSObject* AObject, IKvSOAPRequest* ARequest) {
  TIntf<IKvDOMElement> LMessage = AObject->PostChecked(ARequest);
  return LMessage->ElementByName(u"SubscriptionId", cKvEWSAnswer)->GetText();
}

TIntf<IKvSOAPRequest> KvEWSUnsubscribeRequest(TKvEWSObject* AObject, const String& ASubscriptionId) {
  TIntf<IKvSOAPRequest> R = AObject->CreateRequest(nullptr, u"m:Unsubscribe", u"m:UnsubscribeResponse");
  KvDOMIntf<IKvDOMElement>(R->GetRequest())->AddElement(u"m:SubscriptionId")->SetNodeValue(ASubscriptionId);
  return R;
}

// ---------------------------------------------------------------------------
// TKvSessionWrapper

TKvSessionWrapper::TKvSessionWrapper(TKvEWSBaseSession* ACreator) : TKvEWSImpersonatedObject(ACreator, false) {
  FDefaultClient = CreateHTTPClient(true);
}

TKvSessionWrapper::~TKvSessionWrapper() { FDefaultClient = nullptr; }

TKvEWSBaseSession* TKvSessionWrapper::ActiveSession() {
  if (!Session()) throw Exception(_cKvEWSNoActiveSession);
  return Session();
}

TServerVersion TKvSessionWrapper::ServerVersion() { return ActiveSession()->GetServerVersion(); }
String TKvSessionWrapper::ServiceURL() { return ActiveSession()->GetServiceURL(); }
String TKvSessionWrapper::ExchangeCookie() { return ActiveSession()->ExchangeCookie(); }
TKvOAuthAccessToken TKvSessionWrapper::AccessToken() { return ActiveSession()->AccessToken(); }

// ---------------------------------------------------------------------------
// TKvEWSGetEvents

TKvEWSGetEvents::TKvEWSGetEvents(TKvEWSSingleStoreFolderEvents* AOwner, TKvEWSEventGroup* AGroup)
    : TThread(true), FOwner(AOwner), FGroup(AGroup) {
  FStartEvent = New<TEvent>(true, false);
  FWaitEvent = New<TEvent>(true, false);
  FBody = New<TMemoryStream>();
  FCriticalSection = New<TCriticalSection>();
}

TKvEWSGetEvents::~TKvEWSGetEvents() {
  FHTTPRequest = nullptr;
  KvFree(FBody);
  KvFree(FCriticalSection);
  KvFree(FWaitEvent);
  KvFree(FStartEvent);
}

void TKvEWSGetEvents::AfterConstruction() {
  TKvSessionWrapper* W = FOwner->SessionWrapper();
  if (!W) throw Exception(_cKvEWSNoActiveSession);
  {
    TIntf<IKvSOAPRequest> R = W->CreateRequest(nullptr, u"m:GetStreamingEvents", String());
    InitializeSOAPRequest(FGroup, R.get());
    KvDOMNodeOf<TKvDOMDocument>(R.get())->SaveToStream(FBody, 65001, false, false);
  }
  TThread::AfterConstruction();
  Start();
}

void TKvEWSGetEvents::BeforeDestruction() {
  if (Started() && !Finished()) {
    Terminate();
    WaitFor();
  }
  TThread::BeforeDestruction();
}

void TKvEWSGetEvents::StartListening() { FStartEvent->SetEvent(); }

void TKvEWSGetEvents::InitializeHTTPClient(IKvHTTPClient* AHTTPClient) {
  TKvHTTPTimeOuts* T = AHTTPClient->GetTimeOuts();
  T->SetConnectTimeOut(1000);
  T->SetSendTimeOut(5000);
  T->SetReceiveTimeOut(120000);
  AHTTPClient->SetCookieHandling(chManual);
  AHTTPClient->SetOnProgress(
      [this](TObject* S, TStream* D, Integer ARead, Integer ATotal) { OnDataReceived(S, D, ARead, ATotal); });
}

void TKvEWSGetEvents::InitializeHTTPRequest(IKvHTTPRequestEx* AHTTPRequest) {
  AHTTPRequest->AddCookie(u"exchangecookie", FOwner->SessionWrapper()->ExchangeCookie());
}

void TKvEWSGetEvents::InitializeSOAPRequest(TKvEWSEventGroup* AGroup, IKvSOAPRequest* ARequest) {
  TIntf<IKvDOMElement> M = KvDOMIntf<IKvDOMElement>(ARequest->GetRequest());
  TIntf<IKvDOMElement> LIds = M->AddElement(u"m:SubscriptionIds");
  for (Integer i = 0; i < AGroup->Count(); ++i)
    LIds->AddElement(u"t:SubscriptionId")->SetNodeValue(AGroup->Items(i)->SubscriptionId());
  M->AddElement(u"m:ConnectionTimeout")->SetNodeValue(u"1");
}

void TKvEWSGetEvents::Terminate() {
  FStartEvent->SetEvent();
  TThread::Terminate();
  FCriticalSection->Enter();
  TIntf<IKvHTTPRequestEx> LRequest = std::move(FHTTPRequest);
  FHTTPRequest = nullptr;
  FCriticalSection->Leave();
  if (LRequest) {
    try {
      LRequest->CancelRequest();
    } catch (...) {
      // A request that ended meanwhile has nothing left to cancel.
    }
  }
  FWaitEvent->SetEvent();
}

Int64 TKvEWSGetEvents::Now() const {
  if (TestClock) return TestClock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TKvEWSGetEvents::Execute() {
  FStartEvent->WaitFor(0x7FFFFFFF);
  FCriticalSection->Enter();
  FHTTPRequest = nullptr;
  FCriticalSection->Leave();
  TIntf<IKvHTTPClient> LClient;
  TIntf<IKvHTTPResponse> LResponse;
  try {
    do {
      try {
        FBody->SetPosition(0);
        LClient = TIntf<IKvHTTPClient>(New<TKvHTTPClient>(true));
        IKvHTTPClient* D = FOwner->SessionWrapper()->DefaultClient();
        LClient->SetHTTPVersion(HTTP1_1);
        LClient->SetSecurityFlags(D->GetSecurityFlags());
        LClient->SetAuthentication(D->GetAuthentication());
        LClient->SetOAuth(D->GetOAuth());
        LClient->SetCredentials(D->GetCredentials());
        LClient->SetProxyCredentials(D->GetProxyCredentials());
        LClient->GetRequestHeaders()->SetAccept(u"text/xml");
        LClient->SetCookieHandling(chManual);
        InitializeHTTPClient(LClient.get());
        // A Terminate that came after the check below finds the request;
        // one that cancelled it before the stack held its handle is seen
        // here, once the handle is held.
        LClient->SetOnRequest([this](TObject*, IKvHTTPRequest*) {
          if (Terminated()) throw EAbort(u"Terminated");
        });
        const String LURL = FOwner->SessionWrapper()->ServiceURL();
        TIntf<IKvHTTPRequestEx> LRequest;
        FCriticalSection->Enter();
        try {
          if (!Terminated()) {
            FHTTPRequest = LClient->PrepareRequest(httpPOST, LURL, FBody, u"text/xml");
            LRequest = FHTTPRequest;
          }
        } catch (...) {
          FCriticalSection->Leave();
          throw;
        }
        FCriticalSection->Leave();
        if (!LRequest) break;
        InitializeHTTPRequest(LRequest.get());
        const Int64 LStart = Now();
        LResponse = LRequest->SendRequest();
        LResponse->GetResponse();
        FCriticalSection->Enter();
        FHTTPRequest = nullptr;
        FCriticalSection->Leave();
        if ((Now() - LStart) / 1000 < 60) FWaitTime.exchange(5000);
      } catch (const EKvHTTPApiException& E) {
        if (E.ErrorCode() == 12002)
          FWaitTime.exchange(500);
        else if (E.ErrorCode() != 6)
          FWaitTime.exchange(5000);
      } catch (...) {
        FWaitTime.exchange(5000);
      }
      FCriticalSection->Enter();
      FHTTPRequest = nullptr;
      FCriticalSection->Leave();
      LResponse = nullptr;
      if (LClient) {
        LClient->SetOnProgress(nullptr);
        LClient->SetOnRequest(nullptr);
      }
      LClient = nullptr;
      if (!Terminated()) {
        const Cardinal LWait = static_cast<Cardinal>(FWaitTime.exchange(0));
        if (OnWaitChosen) OnWaitChosen(LWait);
        if (LWait != 0) FWaitEvent->WaitFor(LWait);
      }
    } while (!Terminated());
  } catch (...) {
    // Nothing leaves the thread.
  }
  FCriticalSection->Enter();
  FHTTPRequest = nullptr;
  FCriticalSection->Leave();
  LResponse = nullptr;
  LClient = nullptr;
}

void TKvEWSGetEvents::OnDataReceived(TObject*, TStream* AData, Integer, Integer) {
  if (Terminated() || !AData) return;
  try {
    // Every complete envelope, not only the first: the last block of a
    // poll may bring several, and the stream goes with the poll.
    while (CutEnvelope(AData)) {
    }
  } catch (const EAbort&) {
  } catch (...) {
    AData->SetSize(0);
    AData->Seek(Int64(0), soBeginning);
  }
}

bool TKvEWSGetEvents::CutEnvelope(TStream* AData) {
  // The bytes in place for the memory streams, a copy for any other.
  auto* M = dynamic_cast<TMemoryStream*>(AData);
  auto* K = M ? nullptr : dynamic_cast<TKvMemoryStream*>(AData);
  uint8_t* LMemory = M ? static_cast<uint8_t*>(M->Memory()) : K ? static_cast<uint8_t*>(K->Buffer()) : nullptr;
  std::string LHeld;
  const size_t N = static_cast<size_t>(AData->Size());
  if (!M && !K) {
    LHeld.resize(N);
    AData->Seek(Int64(0), soBeginning);
    if (N) AData->ReadBuffer(LHeld.data(), static_cast<Int64>(N));
    AData->Seek(Int64(0), soEnd);
  }
  const uint8_t* P = LMemory ? LMemory : reinterpret_cast<const uint8_t*>(LHeld.data());
  const uint8_t* LFirst = N ? static_cast<const uint8_t*>(std::memchr(P, '<', N)) : nullptr;
  if (!LFirst || LFirst == P + N - 1) return false;
  const size_t LStart = static_cast<size_t>(LFirst - P);
  size_t LEnd = 0;
  for (size_t i = LStart; i < N;) {
    const uint8_t* LTag = static_cast<const uint8_t*>(std::memchr(P + i, '<', N - i));
    if (!LTag) break;
    size_t j = static_cast<size_t>(LTag - P) + 1;
    while (j < N && IsSpace(P[j])) ++j;
    if (j >= N) break;
    // Only an end tag has its "/" right after the "<": a "/" further on
    // (an empty-element tag, an attribute value) ends nothing.
    if (P[j] != '/') {
      i = j;
      continue;
    }
    ++j;
    while (j < N && IsSpace(P[j])) ++j;
    size_t LName = j;
    while (j < N && !IsSpace(P[j]) && P[j] != '>') ++j;
    if (j >= N) break;
    for (size_t k = LName; k < j; ++k)
      if (P[k] == ':') {
        LName = k + 1;
        break;
      }
    if (!IsEnvelopeName(P + LName, j - LName)) {
      i = j;
      continue;
    }
    const uint8_t* LClose = static_cast<const uint8_t*>(std::memchr(P + j, '>', N - j));
    if (!LClose) break;
    LEnd = static_cast<size_t>(LClose - P) + 1;
    while (LEnd < N && P[LEnd] < 32) ++LEnd;
    break;
  }
  if (LEnd == 0) return false;
  const std::string LEnvelope(reinterpret_cast<const char*>(P + LStart), LEnd - LStart);
  // The rest stays, for the blocks that follow it.
  if (LMemory) {
    std::memmove(LMemory, P + LEnd, N - LEnd);
    AData->SetSize(static_cast<Int64>(N - LEnd));
    AData->Seek(Int64(0), soEnd);
  } else {
    AData->SetSize(0);
    AData->Seek(Int64(0), soBeginning);
    if (N > LEnd) AData->WriteBuffer(P + LEnd, static_cast<Int64>(N - LEnd));
  }
  try {
    ProcessEnvelope(reinterpret_cast<const uint8_t*>(LEnvelope.data()), LEnvelope.size());
  } catch (const EAbort&) {
    // Not well-formed: dropped; the envelopes after it still count.
  }
  return true;
}

void TKvEWSGetEvents::ProcessEnvelope(const uint8_t* AText, size_t ALength) {
  TIntf<IKvDOMDocument> D = KvDOMIntf<IKvDOMDocument>(New<TKvDOMDocument>());
  TKvDOMDocument* LDoc = KvDOMNodeOf<TKvDOMDocument>(D.get());
  // This DOM reports what is not well-formed as a fatal error.
  LDoc->OnParseError = [this](IKvSAXLocator* L, const String& AMsg, bool& AContinue) {
    OnEventDataParseError(L, AMsg, AContinue);
  };
  LDoc->OnParseFatalError = LDoc->OnParseError;
  {
    // A view over the cut text: it is not copied again.
    std::unique_ptr<TKvMemoryStream, void (*)(TKvMemoryStream*)> LStream(
        TKvMemoryStream::WrapBuffer(const_cast<uint8_t*>(AText), ALength), [](TKvMemoryStream* s) { s->Free(); });
    LDoc->LoadFromStream(LStream.get(), 65001);
  }
  TIntf<IKvDOMElement> LEnvelope = D->GetRootNode();
  TIntf<IKvDOMElement> LBody = LEnvelope && SameText(LEnvelope->GetLocalName(), u"Envelope")
                                   ? LEnvelope->ElementByName(u"Body", cKvEWSStreamSelect)
                                   : nullptr;
  if (LBody && LBody->ElementByName(u"Fault", cKvEWSStreamSelect)) {
    FWaitTime.exchange(2500);
    return;
  }
  FOwner->ProcessEvents(D.get());
}

void TKvEWSGetEvents::OnEventDataParseError(IKvSAXLocator*, const String& AErrMsg, bool&) { throw EAbort(AErrMsg); }

}  // namespace Korvane
