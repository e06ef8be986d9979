#include "uKvEWSNotifications.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <utility>

#include "uKvEWS.h"
#include "uKvEWSNotificationsEx.h"
#include "uKvHTTPClient_Facades.h"
#include "uKvSOAPClient.h"
#include "uKvXMLDOM.h"

namespace Korvane {

KV_CLASS_REFERENCE_DEFINITION(TKvEWSEventSubscription, u"uKvEWSNotifications")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSEventGroup, u"uKvEWSNotifications")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSEventGroups, u"uKvEWSNotifications")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSSingleStoreFolderEvents, u"uKvEWSNotifications")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSFolderEvents, u"uKvEWSNotifications")
KV_CLASS_REFERENCE_DEFINITION(TKvSessionWrapper, u"uKvEWSNotifications")
KV_CLASS_REFERENCE_DEFINITION(TKvEWSGetEvents, u"uKvEWSNotifications")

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

void TKvEWSEventGroup::Sort(
    const std::function<bool(TKvEWSEventSubscription* A, TKvEWSEventSubscription* B)>& ALess) {
  std::stable_sort(FItems.begin(), FItems.end(), ALess);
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

namespace {

// The id in the attributes of the named child, empty without one.
TItemId ChildId(IKvDOMElement* AEvent, const char16_t* AName) {
  TIntf<IKvDOMElement> E = AEvent->ElementByName(AName, cKvEWSStreamSelect);
  return E ? TItemId::Create(E->GetAttrib(u"Id"), E->GetAttrib(u"ChangeKey")) : TItemId();
}

TDateTime ChildTimeStamp(IKvDOMElement* AEvent) {
  TIntf<IKvDOMElement> E = AEvent->ElementByName(u"TimeStamp", cKvEWSStreamSelect);
  return E ? E->GetAsDateTime() : TDateTime(0);
}

Integer ChildUnreadCount(IKvDOMElement* AEvent) {
  TIntf<IKvDOMElement> E = AEvent->ElementByName(u"UnreadCount", cKvEWSStreamSelect);
  return E ? E->GetAsInteger() : -1;
}

}  // namespace

TKvEWSSingleStoreFolderEvents::TKvEWSSingleStoreFolderEvents(TComponent* AOwner)
    : TComponent(AOwner), FAlive(std::make_shared<std::atomic<bool>>(true)) {
  FEventGroups = New<TKvEWSEventGroups>(this);
}

TKvEWSSingleStoreFolderEvents::~TKvEWSSingleStoreFolderEvents() {
  // Stop's waits run the main thread's queue: nothing queued reaches a
  // component that is going.
  FAlive->store(false);
  Stop();
  SetSessionWrapper(nullptr);
  KvFree(FEventGroups);
}

HRESULT TKvEWSSingleStoreFolderEvents::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<IKvEWSFolderEvents>(this, AIID, AObj)) return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

TKvEWSEventSubscriptionClass TKvEWSSingleStoreFolderEvents::EventSubscriptionClass() const {
  return TKvEWSEventSubscription::StaticClass();
}

TKvEWSCustomSession* TKvEWSSingleStoreFolderEvents::Session() const {
  if (!FSession || !FSession->Session()) return nullptr;
  auto* R = dynamic_cast<TKvEWSCustomSession*>(FSession->Session());
  if (!R) throw EInvalidCast(u"Invalid class typecast");
  return R;
}

void TKvEWSSingleStoreFolderEvents::SetSessionWrapper(TKvSessionWrapper* AValue) {
  if (AValue) AValue->_AddRef();
  if (TKvSessionWrapper* LOld = std::exchange(FSession, AValue)) LOld->_Release();
  TComponent* LSession = AValue ? AValue->Session() : nullptr;
  if (FWatchedSession && FWatchedSession != LSession) RemoveFreeNotification(FWatchedSession);
  FWatchedSession = LSession;
  if (LSession) LSession->FreeNotification(this);
}

void TKvEWSSingleStoreFolderEvents::Subscribe(IKvEWSFolder* AFolder,
                                              const TKvEWSFolderEventsGetEventGroup& AGetEventGroup) {
  // Refused before anything changes.
  TIntf<IKvObject> LObject = AFolder ? KvQueryIntf<IKvObject>(AFolder) : TIntf<IKvObject>();
  auto* LEWSObject = LObject ? dynamic_cast<TKvEWSObject*>(LObject->Implementor()) : nullptr;
  if (!LEWSObject) throw EInvalidCast(u"Invalid class typecast");
  if (!LEWSObject->Session()) throw Exception(_cKvEWSNoActiveSession);
  // Its requests would go with another connection's credentials and its
  // events would never match.
  if (FSession && FSession->Session() != LEWSObject->Session()) throw Exception(_cKvEWSFolderOfAnotherSession);
  const bool LActive = Active();
  if (LActive) Stop();
  if (!FSession) SetSessionWrapper(New<TKvSessionWrapper>(LEWSObject->Session()));
  TIntf<IKvEWSMsgStore> LStore = KvQueryIntf<IKvEWSMsgStore>(AFolder->GetMsgStore());
  if (!LStore) throw EInvalidCast(u"Invalid class typecast");
  const String LAddress = LStore->GetIdentity()->GetEmailAddress();
  const String LGroupCode = AGetEventGroup ? AGetEventGroup(LAddress) : String(u"Default");
  FEventGroups->AddFolder(LGroupCode, LAddress, AFolder);
  if (LActive) Start();
}

void TKvEWSSingleStoreFolderEvents::Unsubscribe(IKvEWSFolder* AFolder) {
  for (TKvEWSEventGroup* G : FEventGroups->Groups()) {
    TKvEWSEventSubscription* S = G->FindFolder(AFolder);
    if (!S) continue;
    if (Active()) throw Exception(_cKvEWSUnsubscribeWhileActive);
    S->Remove(AFolder);
    if (S->Count() == 0)
      for (Integer i = 0; i < G->Count(); ++i)
        if (G->Items(i) == S) {
          G->Delete(i);
          break;
        }
    return;
  }
}

void TKvEWSSingleStoreFolderEvents::Unsubscribe(TKvEWSEventSubscription* ASubscription) {
  if (ASubscription->SubscriptionId().empty()) return;
  try {
    if (!FSession) throw Exception(_cKvEWSNoActiveSession);
    TIntf<IKvSOAPRequest> R = KvEWSUnsubscribeRequest(FSession, ASubscription->SubscriptionId());
    // A refused id is not ended on the server: it stays for the next Stop.
    FSession->PostChecked(R.get());
    ASubscription->SetSubscriptionId(String());
  } catch (...) {
  }
}

void TKvEWSSingleStoreFolderEvents::Start() {
  DoStart(nullptr, nullptr, [this](TKvEWSEventGroup* G) { return New<TKvEWSGetEvents>(this, G); });
}

void TKvEWSSingleStoreFolderEvents::DoStart(const TKvEWSFolderEventsStart_Group& AStartGroup,
                                            const TKvEWSFolderEventsStart_Request& AStartRequest,
                                            const TKvEWSFolderEventsStart_Listener& AStartListener) {
  using K = TKvEWSNotificationEventType;
  if (Active()) Stop();
  TKvEWSNotificationEventTypes LKinds;
  if (OnNewMail) LKinds.Include(K::etNewMailEvent);
  if (OnItemCopied) LKinds.Include(K::etCopiedEvent);
  if (OnItemCreated) LKinds.Include(K::etCreatedEvent);
  if (OnItemDeleted) LKinds.Include(K::etDeletedEvent);
  if (OnItemModified) LKinds.Include(K::etModifiedEvent);
  if (OnItemMoved) LKinds.Include(K::etMovedEvent);
  if (LKinds.IsEmpty()) return;
  const std::vector<TKvEWSEventGroup*> LGroups = FEventGroups->Groups();
  for (TKvEWSEventGroup* G : LGroups) {
    if (AStartGroup) AStartGroup(G);
    for (Integer i = 0; i < G->Count(); ++i) {
      TKvEWSEventSubscription* S = G->Items(i);
      if (!FSession) throw Exception(_cKvEWSNoActiveSession);
      TIntf<IKvHTTPClient> LHTTPClient = FSession->CreateHTTPClient(false);
      LHTTPClient->GetTimeOuts()->SetConnectTimeOut(15000);
      TKvSOAPClient* LSOAPClient = FSession->CreateSOAPClient(LHTTPClient.get());
      try {
        LHTTPClient->SetCookieHandling(chManual);
        // For every request of this client's own HTTP session.
        LHTTPClient->GetSession()->GetCookies()->Add(TKvURLData(), u"exchangecookie=" + FSession->ExchangeCookie());
        TIntf<IKvSOAPRequest> R = KvEWSSubscribeRequest(FSession, LSOAPClient, S, LKinds);
        if (AStartRequest) AStartRequest(S, R.get());
        S->SetSubscriptionId(KvEWSSubscribe(FSession, R.get()));
      } catch (...) {
        KvFree(LSOAPClient);
        throw;
      }
      KvFree(LSOAPClient);
    }
  }
  // A group left without subscriptions has nothing to ask for: a
  // GetStreamingEvents without ids is no valid request.
  for (TKvEWSEventGroup* G : LGroups)
    if (G->Count() > 0) FListeners.push_back(AStartListener(G));
  for (TKvEWSGetEvents* L : FListeners) L->StartListening();
}

void TKvEWSSingleStoreFolderEvents::EndListeners() {
  for (size_t i = FListeners.size(); i-- > 0;) FListeners[i]->Terminate();
  while (!FListeners.empty()) {
    TKvEWSGetEvents* L = FListeners.back();
    L->WaitFor();
    FListeners.pop_back();
    KvFree(L);
  }
}

void TKvEWSSingleStoreFolderEvents::Stop() {
  try {
    EndListeners();
    for (TKvEWSEventGroup* G : FEventGroups->Groups())
      for (Integer i = 0; i < G->Count(); ++i) Unsubscribe(G->Items(i));
  } catch (...) {
    // Stop never raises.
  }
  FListeners.clear();
}

void TKvEWSSingleStoreFolderEvents::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent || AComponent != FWatchedSession) return;
  FWatchedSession = nullptr;
  // The listeners read the wrapper: they end before it goes. No Unsubscribe
  // can be sent through a session that is being destroyed, and its ids end
  // with it.
  try {
    EndListeners();
  } catch (...) {
  }
  FListeners.clear();
  for (TKvEWSEventGroup* G : FEventGroups->Groups())
    for (Integer i = 0; i < G->Count(); ++i) G->Items(i)->SetSubscriptionId(String());
  SetSessionWrapper(nullptr);
}

void TKvEWSSingleStoreFolderEvents::ProcessEvents(IKvDOMDocument* ADocument) {
  try {
    // From the envelope's Body down, as the listener found it.
    TIntf<IKvDOMElement> LRoot = ADocument->GetRootNode();
    TIntf<IKvDOMElement> LBody = LRoot && SameText(LRoot->GetLocalName(), u"Envelope")
                                     ? LRoot->ElementByName(u"Body", cKvEWSStreamSelect)
                                     : nullptr;
    TIntf<IKvDOMElementList> LNotifications =
        LBody ? LBody->CreateElementList(
                    u"GetStreamingEventsResponse/ResponseMessages/GetStreamingEventsResponseMessage/"
                    u"Notifications/Notification",
                    cKvEWSStreamSelect)
              : nullptr;
    const Integer LCount = LNotifications ? LNotifications->Count() : 0;
    for (Integer n = 0; n < LCount; ++n) {
      TIntf<IKvDOMElement> LNotification = LNotifications->GetElement(Variant(n));
      // Required: a notification without it ends the envelope.
      const String LId = LNotification->ElementByName(u"SubscriptionId", cKvEWSAnswer)->GetText();
      TKvEWSEventSubscription* S = nullptr;
      if (!FEventGroups->FindSubscription(LId, S)) continue;
      for (TIntf<IKvDOMElement> E = LNotification->FirstElement(); E; E = E->NextElement()) {
        try {
          const TItemId LParent = ChildId(E.get(), u"ParentFolderId");
          TIntf<IKvEWSFolder> F = S->FindFolder(LParent.Id);
          if (!F) continue;
          const String LName = E->GetLocalName();
          if (LName == u"ModifiedEvent")
            ItemModified(F.get(), ChildTimeStamp(E.get()), ChildId(E.get(), u"ItemId"), LParent,
                         ChildUnreadCount(E.get()));
          else if (LName == u"CreatedEvent")
            ItemCreated(F.get(), ChildTimeStamp(E.get()), ChildId(E.get(), u"ItemId"), LParent);
          else if (LName == u"CopiedEvent")
            ItemCopied(F.get(), ChildTimeStamp(E.get()), ChildId(E.get(), u"ItemId"), LParent,
                       ChildId(E.get(), u"OldItemId"), ChildId(E.get(), u"OldParentFolderId"));
          else if (LName == u"DeletedEvent")
            ItemDeleted(F.get(), ChildTimeStamp(E.get()), ChildId(E.get(), u"ItemId"), LParent);
          else if (LName == u"MovedEvent")
            ItemMoved(F.get(), ChildTimeStamp(E.get()), ChildId(E.get(), u"ItemId"), LParent,
                      ChildId(E.get(), u"OldItemId"), ChildId(E.get(), u"OldParentFolderId"));
          else if (LName == u"NewMailEvent")
            NewMail(F.get(), ChildTimeStamp(E.get()), ChildId(E.get(), u"ItemId"), LParent);
        } catch (...) {
          // One event's failure, a handler's too, skips that event only.
        }
      }
    }
  } catch (...) {
    // The rest of this envelope is dropped; the listener goes on with the
    // bytes after it.
  }
}

void TKvEWSSingleStoreFolderEvents::Deliver(std::function<void(TKvEWSSingleStoreFolderEvents*)> ACall) {
  TThread::Queue(nullptr, [LAlive = FAlive, this, LCall = std::move(ACall)] {
    if (!LAlive->load()) return;
    try {
      LCall(this);
    } catch (...) {
    }
  });
}

void TKvEWSSingleStoreFolderEvents::ItemCopied(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                                               const TItemId& AParentFolderId, const TItemId& AOldId,
                                               const TItemId& AOldParentFolderId) {
  if (!OnItemCopied) return;
  if (FThreadedEvents) return OnItemCopied(AFolder, ATimeStamp, AId, AParentFolderId, AOldId, AOldParentFolderId);
  Deliver([F = TIntf<IKvEWSFolder>(AFolder), ATimeStamp, AId, AParentFolderId, AOldId,
           AOldParentFolderId](TKvEWSSingleStoreFolderEvents* C) {
    if (C->OnItemCopied) C->OnItemCopied(F.get(), ATimeStamp, AId, AParentFolderId, AOldId, AOldParentFolderId);
  });
}

void TKvEWSSingleStoreFolderEvents::ItemCreated(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp,
                                                const TItemId& AId, const TItemId& AParentFolderId) {
  if (!OnItemCreated) return;
  if (FThreadedEvents) return OnItemCreated(AFolder, ATimeStamp, AId, AParentFolderId);
  Deliver([F = TIntf<IKvEWSFolder>(AFolder), ATimeStamp, AId, AParentFolderId](TKvEWSSingleStoreFolderEvents* C) {
    if (C->OnItemCreated) C->OnItemCreated(F.get(), ATimeStamp, AId, AParentFolderId);
  });
}

void TKvEWSSingleStoreFolderEvents::ItemDeleted(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp,
                                                const TItemId& AId, const TItemId& AParentFolderId) {
  if (!OnItemDeleted) return;
  if (FThreadedEvents) return OnItemDeleted(AFolder, ATimeStamp, AId, AParentFolderId);
  Deliver([F = TIntf<IKvEWSFolder>(AFolder), ATimeStamp, AId, AParentFolderId](TKvEWSSingleStoreFolderEvents* C) {
    if (C->OnItemDeleted) C->OnItemDeleted(F.get(), ATimeStamp, AId, AParentFolderId);
  });
}

void TKvEWSSingleStoreFolderEvents::ItemModified(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp,
                                                 const TItemId& AId, const TItemId& AParentFolderId,
                                                 const Integer& AUnreadCount) {
  if (!OnItemModified) return;
  if (FThreadedEvents) return OnItemModified(AFolder, ATimeStamp, AId, AParentFolderId, AUnreadCount);
  Deliver([F = TIntf<IKvEWSFolder>(AFolder), ATimeStamp, AId, AParentFolderId,
           LUnread = AUnreadCount](TKvEWSSingleStoreFolderEvents* C) {
    if (C->OnItemModified) C->OnItemModified(F.get(), ATimeStamp, AId, AParentFolderId, LUnread);
  });
}

void TKvEWSSingleStoreFolderEvents::ItemMoved(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                                              const TItemId& AParentFolderId, const TItemId& AOldId,
                                              const TItemId& AOldParentFolderId) {
  if (!OnItemMoved) return;
  if (FThreadedEvents) return OnItemMoved(AFolder, ATimeStamp, AId, AParentFolderId, AOldId, AOldParentFolderId);
  Deliver([F = TIntf<IKvEWSFolder>(AFolder), ATimeStamp, AId, AParentFolderId, AOldId,
           AOldParentFolderId](TKvEWSSingleStoreFolderEvents* C) {
    if (C->OnItemMoved) C->OnItemMoved(F.get(), ATimeStamp, AId, AParentFolderId, AOldId, AOldParentFolderId);
  });
}

void TKvEWSSingleStoreFolderEvents::NewMail(IKvEWSFolder* AFolder, const TDateTime& ATimeStamp, const TItemId& AId,
                                            const TItemId& AParentFolderId) {
  if (!OnNewMail) return;
  if (FThreadedEvents) return OnNewMail(AFolder, ATimeStamp, AId, AParentFolderId);
  Deliver([F = TIntf<IKvEWSFolder>(AFolder), ATimeStamp, AId, AParentFolderId](TKvEWSSingleStoreFolderEvents* C) {
    if (C->OnNewMail) C->OnNewMail(F.get(), ATimeStamp, AId, AParentFolderId);
  });
}

// ---------------------------------------------------------------------------
// TKvEWSFolderEvents

TKvEWSFolderEvents::TKvEWSFolderEvents(TComponent* AOwner)
    : TComponent(AOwner), FHandler(New<TKvEWSMultipleStoreFolderEvents>(this)) {}

TKvEWSFolderEvents::~TKvEWSFolderEvents() { KvFree(FHandler); }

void TKvEWSFolderEvents::Subscribe(IKvEWSFolder* AFolder) { FHandler->Subscribe(AFolder, nullptr); }
void TKvEWSFolderEvents::Start() { FHandler->Start(); }
void TKvEWSFolderEvents::Stop() { FHandler->Stop(); }
void TKvEWSFolderEvents::Unsubscribe(IKvEWSFolder* AFolder) { FHandler->Unsubscribe(AFolder); }
bool TKvEWSFolderEvents::Active() const { return FHandler->Active(); }
bool TKvEWSFolderEvents::ThreadedEvents() const { return FHandler->ThreadedEvents(); }
void TKvEWSFolderEvents::SetThreadedEvents(bool AValue) { FHandler->SetThreadedEvents(AValue); }
TEwsMovedCopiedEvent TKvEWSFolderEvents::OnItemCopied() const { return FHandler->OnItemCopied; }
void TKvEWSFolderEvents::SetOnItemCopied(TEwsMovedCopiedEvent AValue) { FHandler->OnItemCopied = std::move(AValue); }
TEwsBaseObjectChangedEvent TKvEWSFolderEvents::OnItemCreated() const { return FHandler->OnItemCreated; }
void TKvEWSFolderEvents::SetOnItemCreated(TEwsBaseObjectChangedEvent AValue) {
  FHandler->OnItemCreated = std::move(AValue);
}
TEwsBaseObjectChangedEvent TKvEWSFolderEvents::OnItemDeleted() const { return FHandler->OnItemDeleted; }
void TKvEWSFolderEvents::SetOnItemDeleted(TEwsBaseObjectChangedEvent AValue) {
  FHandler->OnItemDeleted = std::move(AValue);
}
TEwsModifiedEvent TKvEWSFolderEvents::OnItemModified() const { return FHandler->OnItemModified; }
void TKvEWSFolderEvents::SetOnItemModified(TEwsModifiedEvent AValue) { FHandler->OnItemModified = std::move(AValue); }
TEwsMovedCopiedEvent TKvEWSFolderEvents::OnItemMoved() const { return FHandler->OnItemMoved; }
void TKvEWSFolderEvents::SetOnItemMoved(TEwsMovedCopiedEvent AValue) { FHandler->OnItemMoved = std::move(AValue); }
TEwsBaseObjectChangedEvent TKvEWSFolderEvents::OnNewMail() const { return FHandler->OnNewMail; }
void TKvEWSFolderEvents::SetOnNewMail(TEwsBaseObjectChangedEvent AValue) { FHandler->OnNewMail = std::move(AValue); }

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
