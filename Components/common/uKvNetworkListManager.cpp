#include "uKvNetworkListManager.h"

#include "WinRegistry.h"
#include "uKvWindows.h"

namespace Korvane {

namespace {

constexpr DWORD KAnyServer = 23;  // in-process, local and remote servers

template <class F>
HRESULT Swallow(F&& ABody) noexcept {
  try {
    ABody();
  } catch (...) {
    // the service never sees a handler's error
  }
  return S_OK;
}

TIntf<IConnectionPointContainer> ContainerOf(IInterface* ASource) {
  return ASource ? KvQueryIntf<IConnectionPointContainer>(ASource) : TIntf<IConnectionPointContainer>();
}

TIntf<IConnectionPoint> PointOf(IConnectionPointContainer* AContainer, const TGUID& AIID) {
  IConnectionPoint* LRaw = nullptr;
  if (AContainer->FindConnectionPoint(AIID, &LRaw) != S_OK || !LRaw) return nullptr;
  return TIntf<IConnectionPoint>::Adopt(LRaw);
}

// Counts the items of an enumeration, one fetch at a time.
template <class TItem, class TEnum>
Integer CountItems(TEnum* AEnum) {
  OleCheck(AEnum->Reset());
  Integer LCount = 0;
  while (true) {
    TItem* LItem = nullptr;
    Cardinal LFetched = 0;
    OleCheck(AEnum->Next(1, &LItem, &LFetched));
    if (LFetched == 0) break;
    TIntf<TItem>::Adopt(LItem);
    LCount += static_cast<Integer>(LFetched);
  }
  return LCount;
}

template <class TItem, class TEnum>
TIntf<TItem> ItemAt(TEnum* AEnum, Integer AIdx) {
  OleCheck(AEnum->Reset());
  if (AIdx < 0) throw Exception(SNLMFailedToGetConnection);
  if (AIdx > 0) OleCheck(AEnum->Skip(static_cast<Cardinal>(AIdx)));
  TItem* LItem = nullptr;
  Cardinal LFetched = 0;
  OleCheck(AEnum->Next(1, &LItem, &LFetched));
  auto LResult = TIntf<TItem>::Adopt(LItem);
  if (LFetched != 1 || !LResult) throw Exception(SNLMFailedToGetConnection);
  return LResult;
}

bool WordTrue(WordBool AValue) { return AValue != 0; }

}  // namespace

TKvNlmConnectivitySet KvNlmConnectivity(DWORD AFlags) {
  if (AFlags == 0) return TKvNlmConnectivitySet{nlmDisconnected};
  static constexpr std::pair<DWORD, TKvNlmConnectivity> KTable[] = {
      {0x0001, nlmIPV4NoTraffic}, {0x0002, nlmIPV6NoTraffic}, {0x0010, nlmIPV4Subnet}, {0x0020, nlmIPV4LocalNetwork}, {0x0040, nlmIPV4Internet}, {0x0100, nlmIPV6Subnet}, {0x0200, nlmIPV6LocalNetwork}, {0x0400, nlmIPV6Internet}};
  TKvNlmConnectivitySet LResult;
  for (const auto& [LFlag, LMember] : KTable)
    if (AFlags & LFlag) LResult.Include(LMember);
  return LResult;
}

TKvNlmNetworkPropChanges KvNlmNetworkPropChanges(DWORD AFlags) {
  TKvNlmNetworkPropChanges LResult;
  for (int i = 0; i < 5; ++i)
    if (AFlags & (1u << i)) LResult.Include(static_cast<TKvNlmNetworkPropChange>(i));
  return LResult;
}

TKvNlmConnectionPropChanges KvNlmConnectionPropChanges(DWORD AFlags) {
  TKvNlmConnectionPropChanges LResult;
  if (AFlags & 0x01) LResult.Include(nlmNcpcAuthentication);
  return LResult;
}

// ---------------------------------------------------------------------------
// TKvNLMBase

TKvNLMBase::TKvNLMBase(TComponent* AOwner)
    : TComponent(dynamic_cast<TKvNetworkListManager*>(AOwner) ? nullptr : AOwner) {
  if (auto* LManager = dynamic_cast<TKvNetworkListManager*>(AOwner)) {
    FAutoDestroy = true;
    TKvNLMBase::SetNetworkListManager(LManager);
  }
}

void TKvNLMBase::AfterConstruction() {
  TComponent::AfterConstruction();
  FRefCount.fetch_sub(1, std::memory_order_release);
}

void TKvNLMBase::BeforeDestruction() {
  if (FAutoDestroy) Assert(FRefCount.load(std::memory_order_acquire) == 0, u"The RefCount should be 0 here!");
  TComponent::BeforeDestruction();
}

HRESULT TKvNLMBase::QueryInterface(const TGUID& AIID, void** AObj) { return TComponent::QueryInterface(AIID, AObj); }

int32_t TKvNLMBase::_AddRef() {
  if (!FAutoDestroy) return -1;
  return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t TKvNLMBase::_Release() {
  if (!FAutoDestroy) return -1;
  int32_t LCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (LCount == 0) KvFreeOnRelease(this);
  return LCount;
}

void TKvNLMBase::CheckActive() {
  if (!FNetworkListManager) throw Exception(SNLMNotAssigned);
  FNetworkListManager->CheckActive();
}

void TKvNLMBase::SetNetworkListManager(TKvNetworkListManager* AValue) {
  if (AValue == FNetworkListManager) return;
  if (FNetworkListManager && !FManagerGoing) FNetworkListManager->RemoveFreeNotification(this);
  FNetworkListManager = AValue;
  if (AValue) AValue->FreeNotification(this);
}

void TKvNLMBase::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent && AComponent == FNetworkListManager) {
    FManagerGoing = true;
    try {
      SetNetworkListManager(nullptr);
    } catch (...) {
      FNetworkListManager = nullptr;
    }
    FManagerGoing = false;
  }
}

INetworkListManager* TKvNLMBase::Source() const {
  return FNetworkListManager ? FNetworkListManager->ServiceObject() : nullptr;
}

void TKvNLMBase::Subscribe(INetworkListManager* ASource, const TGUID& AIID, IInterface* ASink) {
  if (FAutoDestroy) return;
  FEventRef = 0;
  auto LContainer = ContainerOf(ASource);
  if (!LContainer) throw Exception(SNLMNoNetworkContainer);
  auto LPoint = PointOf(LContainer.get(), AIID);
  if (!LPoint) throw Exception(SNLMNoConnectionPoint);
  Integer LCookie = 0;
  HRESULT LResult = LPoint->Advise(ASink, LCookie);
  if (Failed(LResult)) OleError(LResult);
  FEventRef = LCookie;
  FEventSource = TIntf<IInterface>(static_cast<IConnectionPointContainer*>(LContainer.get()));
}

void TKvNLMBase::Unsubscribe(const TGUID& AIID) {
  if (FAutoDestroy || FEventRef == 0) return;
  // The cookie goes back where it was given, even when the manager has gone.
  TIntf<IInterface> LSource = std::move(FEventSource);
  const Integer LCookie = std::exchange(FEventRef, 0);
  try {
    if (auto LContainer = ContainerOf(LSource.get()))
      if (auto LPoint = PointOf(LContainer.get(), AIID)) LPoint->Unadvise(LCookie);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// TKvNetwork

TKvNetwork::~TKvNetwork() {
  try {
    Unsubscribe(IID_INetworkEvents);
  } catch (...) {
  }
}

HRESULT TKvNetwork::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<INetworkEvents, IKvNetwork>(this, AIID, AObj)) return S_OK;
  return TKvNLMBase::QueryInterface(AIID, AObj);
}

void TKvNetwork::CheckActive() {
  TKvNLMBase::CheckActive();
  if (!FNetwork) throw Exception(SNLMNoNetworkSelected);
}

bool TKvNetwork::Active() const { return FNetworkListManager && FNetworkListManager->Active() && FNetwork; }

void TKvNetwork::SetNetworkListManager(TKvNetworkListManager* AValue) {
  if (!AValue) SetNetwork(nullptr);
  TKvNLMBase::SetNetworkListManager(AValue);
}

void TKvNetwork::SetNetwork(const TIntf<INetwork>& ANetwork) {
  if (FNetwork && FEventRef != 0) Unsubscribe(IID_INetworkEvents);
  FNetwork = ANetwork;
  if (FNetwork) Subscribe(Source(), IID_INetworkEvents, static_cast<INetworkEvents*>(this));
}

void TKvNetwork::SetNetworkID(const TGUID& AValue) {
  if (FNetwork) throw Exception(SNLMAlreadyActivated);
  TKvNLMBase::CheckActive();
  INetwork* LRaw = nullptr;
  HRESULT LResult = Source()->GetNetwork(AValue, &LRaw);
  auto LNetwork = TIntf<INetwork>::Adopt(LRaw);
  if (LResult != S_OK || !LNetwork) throw Exception(Format(SNLMNoNetworkWithID, {GUIDToString(AValue)}));
  SetNetwork(LNetwork);
  CheckActive();
}

String TKvNetwork::GetNetworkName() {
  CheckActive();
  String LResult;
  OleCheck(FNetwork->GetName(LResult));
  return LResult;
}

void TKvNetwork::SetNetworkName(const String& AValue) {
  CheckActive();
  OleCheck(FNetwork->SetName(AValue));
}

String TKvNetwork::GetDescription() {
  CheckActive();
  String LResult;
  OleCheck(FNetwork->GetDescription(LResult));
  return LResult;
}

void TKvNetwork::SetDescription(const String& AValue) {
  CheckActive();
  OleCheck(FNetwork->SetDescription(AValue));
}

TGUID TKvNetwork::GetNetworkID() {
  CheckActive();
  TGUID LResult;
  OleCheck(FNetwork->GetNetworkId(LResult));
  return LResult;
}

TKvNlmDomainType TKvNetwork::GetDomainType() {
  CheckActive();
  DWORD LValue = 0;
  OleCheck(FNetwork->GetDomainType(LValue));
  return static_cast<TKvNlmDomainType>(LValue);
}

TKvNlmNetworkCategory TKvNetwork::GetCategory() {
  CheckActive();
  DWORD LValue = 0;
  OleCheck(FNetwork->GetCategory(LValue));
  return static_cast<TKvNlmNetworkCategory>(LValue);
}

void TKvNetwork::SetCategory(TKvNlmNetworkCategory AValue) {
  CheckActive();
  OleCheck(FNetwork->SetCategory(static_cast<DWORD>(AValue)));
}

bool TKvNetwork::GetIsConnected() {
  CheckActive();
  WordBool LValue = 0;
  OleCheck(FNetwork->get_IsConnected(LValue));
  return WordTrue(LValue);
}

bool TKvNetwork::GetIsConnectedToInternet() {
  CheckActive();
  WordBool LValue = 0;
  OleCheck(FNetwork->get_IsConnectedToInternet(LValue));
  return WordTrue(LValue);
}

TKvNlmConnectivitySet TKvNetwork::GetConnectivity() {
  CheckActive();
  DWORD LFlags = 0;
  OleCheck(FNetwork->GetConnectivity(LFlags));
  return KvNlmConnectivity(LFlags);
}

void TKvNetwork::GetTimeCreatedAndConnected(TDateTime& ACreatedOn, TDateTime& ALastConnectedOn) {
  CheckActive();
  FILETIME LCreated{}, LConnected{};
  OleCheck(FNetwork->GetTimeCreatedAndConnected(LCreated.dwLowDateTime, LCreated.dwHighDateTime,
                                                LConnected.dwLowDateTime, LConnected.dwHighDateTime));
  ACreatedOn = KvFileTimeToDateTime(LCreated);
  ALastConnectedOn = KvFileTimeToDateTime(LConnected);
}

Integer TKvNetwork::GetConnections(std::vector<TIntf<IKvNetworkConnection>>& AInterfaceList) {
  CheckActive();
  IEnumNetworkConnections* LRaw = nullptr;
  OleCheck(FNetwork->GetNetworkConnections(&LRaw));
  auto LEnum = TIntf<IEnumNetworkConnections>::Adopt(LRaw);
  OleCheck(LEnum->Reset());
  Integer LCount = 0;
  while (true) {
    INetworkConnection* LItem = nullptr;
    Cardinal LFetched = 0;
    OleCheck(LEnum->Next(1, &LItem, &LFetched));
    auto LConnection = TIntf<INetworkConnection>::Adopt(LItem);
    if (LFetched == 0 || !LConnection) break;
    auto* LMade = New<TKvNetworkConnection>(FNetworkListManager);
    TIntf<IKvNetworkConnection> LIntf(static_cast<IKvNetworkConnection*>(LMade));
    LMade->SetNetworkConnection(LConnection);
    AInterfaceList.push_back(LIntf);
    ++LCount;
  }
  return LCount;
}

bool TKvNetwork::IsMine(const TGUID& AID) { return KvSameGuid(AID, GetNetworkID()); }

HRESULT TKvNetwork::NetworkAdded(const TGUID& ANetworkId) {
  return Swallow([&] {
    if (OnNetworkAdded && IsMine(ANetworkId)) OnNetworkAdded(this, ANetworkId);
  });
}

HRESULT TKvNetwork::NetworkDeleted(const TGUID& ANetworkId) {
  return Swallow([&] {
    if (OnNetworkDeleted && IsMine(ANetworkId)) OnNetworkDeleted(this, ANetworkId);
  });
}

HRESULT TKvNetwork::NetworkConnectivityChanged(const TGUID& ANetworkId, DWORD ANewConnectivity) {
  return Swallow([&] {
    if (OnNetworkConnectivityChanged && IsMine(ANetworkId))
      OnNetworkConnectivityChanged(this, ANetworkId, KvNlmConnectivity(ANewConnectivity));
  });
}

HRESULT TKvNetwork::NetworkPropertyChanged(const TGUID& ANetworkId, DWORD AFlags) {
  return Swallow([&] {
    if (OnNetworkPropertyChanged && IsMine(ANetworkId))
      OnNetworkPropertyChanged(this, ANetworkId, KvNlmNetworkPropChanges(AFlags));
  });
}

// ---------------------------------------------------------------------------
// TKvNetworkConnection

TKvNetworkConnection::~TKvNetworkConnection() {
  try {
    Unsubscribe(IID_INetworkConnectionEvents);
  } catch (...) {
  }
}

HRESULT TKvNetworkConnection::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<INetworkConnectionEvents, IKvNetworkConnection>(this, AIID, AObj)) return S_OK;
  return TKvNLMBase::QueryInterface(AIID, AObj);
}

void TKvNetworkConnection::CheckActive() {
  TKvNLMBase::CheckActive();
  if (!FNetworkConnection) throw Exception(SNLMNoConnectionSelected);
}

bool TKvNetworkConnection::Active() const {
  return FNetworkListManager && FNetworkListManager->Active() && FNetworkConnection;
}

void TKvNetworkConnection::SetNetworkListManager(TKvNetworkListManager* AValue) {
  if (!AValue) SetNetworkConnection(nullptr);
  TKvNLMBase::SetNetworkListManager(AValue);
}

void TKvNetworkConnection::SetNetworkConnection(const TIntf<INetworkConnection>& AConnection) {
  if (FNetworkConnection && FEventRef != 0) Unsubscribe(IID_INetworkConnectionEvents);
  FNetworkConnection = AConnection;
  if (FNetworkConnection)
    Subscribe(Source(), IID_INetworkConnectionEvents, static_cast<INetworkConnectionEvents*>(this));
}

void TKvNetworkConnection::SetConnectionID(const TGUID& AValue) {
  if (FNetworkConnection) throw Exception(SNLMAlreadyActivated);
  TKvNLMBase::CheckActive();
  INetworkConnection* LRaw = nullptr;
  HRESULT LResult = Source()->GetNetworkConnection(AValue, &LRaw);
  auto LConnection = TIntf<INetworkConnection>::Adopt(LRaw);
  if (LResult != S_OK || !LConnection)
    throw Exception(Format(SNLMErrorNoConnectionWithID, {LResult, GUIDToString(AValue)}));
  SetNetworkConnection(LConnection);
  CheckActive();
}

TIntf<IKvNetwork> TKvNetworkConnection::GetNetwork() {
  CheckActive();
  INetwork* LRaw = nullptr;
  OleCheck(FNetworkConnection->GetNetwork(&LRaw));
  auto LNetwork = TIntf<INetwork>::Adopt(LRaw);
  auto* LMade = New<TKvNetwork>(FNetworkListManager);
  TIntf<IKvNetwork> LResult(static_cast<IKvNetwork*>(LMade));
  LMade->SetNetwork(LNetwork);
  return LResult;
}

TGUID TKvNetworkConnection::GetAdapterID() {
  CheckActive();
  TGUID LResult;
  OleCheck(FNetworkConnection->GetAdapterId(LResult));
  return LResult;
}

String TKvNetworkConnection::GetAdapterName() {
  String LResult;
  const String LKey = u"\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                      GUIDToString(GetAdapterID()) + u"\\Connection";
  TRegistry* LRegistry = New<TRegistry>(KEY_READ);
  try {
    LRegistry->SetRootKey(HKEY_LOCAL_MACHINE);
    if (LRegistry->OpenKeyReadOnly(LKey) && LRegistry->ValueExists(u"Name")) LResult = LRegistry->ReadString(u"Name");
  } catch (...) {
    LRegistry->Free();
    throw;
  }
  LRegistry->Free();
  return LResult;
}

TGUID TKvNetworkConnection::GetConnectionID() {
  CheckActive();
  TGUID LResult;
  OleCheck(FNetworkConnection->GetConnectionId(LResult));
  return LResult;
}

TKvNlmConnectivitySet TKvNetworkConnection::GetConnectivity() {
  CheckActive();
  DWORD LFlags = 0;
  OleCheck(FNetworkConnection->GetConnectivity(LFlags));
  return KvNlmConnectivity(LFlags);
}

TKvNlmDomainType TKvNetworkConnection::GetDomainType() {
  CheckActive();
  DWORD LValue = 0;
  OleCheck(FNetworkConnection->GetDomainType(LValue));
  return static_cast<TKvNlmDomainType>(LValue);
}

bool TKvNetworkConnection::GetIsConnected() {
  CheckActive();
  WordBool LValue = 0;
  OleCheck(FNetworkConnection->get_IsConnected(LValue));
  return WordTrue(LValue);
}

bool TKvNetworkConnection::GetIsConnectedToInternet() {
  CheckActive();
  WordBool LValue = 0;
  OleCheck(FNetworkConnection->get_IsConnectedToInternet(LValue));
  return WordTrue(LValue);
}

bool TKvNetworkConnection::IsMine(const TGUID& AID) { return KvSameGuid(AID, GetConnectionID()); }

HRESULT TKvNetworkConnection::NetworkConnectionConnectivityChanged(const TGUID& AConnectionId,
                                                                   DWORD ANewConnectivity) {
  return Swallow([&] {
    if (OnConnectivityChanged && IsMine(AConnectionId))
      OnConnectivityChanged(this, AConnectionId, KvNlmConnectivity(ANewConnectivity));
  });
}

HRESULT TKvNetworkConnection::NetworkConnectionPropertyChanged(const TGUID& AConnectionId, DWORD AFlags) {
  return Swallow([&] {
    if (OnPropertyChanged && IsMine(AConnectionId))
      OnPropertyChanged(this, AConnectionId, KvNlmConnectionPropChanges(AFlags));
  });
}

// ---------------------------------------------------------------------------
// TKvNetworkListManager

HRESULT TKvNetworkListManager::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<INetworkEvents, INetworkConnectionEvents, INetworkListManagerEvents>(this, AIID, AObj))
    return S_OK;
  return TComponent::QueryInterface(AIID, AObj);
}

void TKvNetworkListManager::BeforeDestruction() {
  if (Active()) SetActive(false);
  TComponent::BeforeDestruction();
}

void TKvNetworkListManager::SetActive(bool AValue) {
  if (KvGetWindowsVersion() < 601) throw Exception(SNLMNotSupported);
  if (AValue && !Active())
    CreateNLM();
  else if (!AValue && Active())
    ReleaseNLM();
}

void TKvNetworkListManager::CreateNLM() {
  Assert(!FNetworkListManager, u"The NLM has already been created!");
  void* LObj = nullptr;
  HRESULT LResult = CoCreateInstance(CLASS_NetworkListManager, nullptr, KAnyServer, IID_INetworkListManager, &LObj);
  auto LService = TIntf<INetworkListManager>::Adopt(static_cast<INetworkListManager*>(LObj));
  if (Failed(LResult) || !LService) OleError(Failed(LResult) ? LResult : E_NOINTERFACE);

  struct TStep {
    TGUID IID;
    Integer* Cookie;
    const char16_t* Message;
    IInterface* Sink;
  } LSteps[] = {
      {IID_INetworkListManagerEvents, &FNetworkListManagerEvtRef, SNLMNoListManagerEvents,
       static_cast<INetworkListManagerEvents*>(this)},
      {IID_INetworkConnectionEvents, &FNetworkListManagerConnEvtRef, SNLMNoConnectionEvents,
       static_cast<INetworkConnectionEvents*>(this)},
      {IID_INetworkEvents, &FNetworkListManagerNetwEvtRef, SNLMNoNetworkEvents, static_cast<INetworkEvents*>(this)},
  };
  TIntf<IConnectionPointContainer> LContainer;
  try {
    LContainer = ContainerOf(LService.get());
    if (!LContainer) throw Exception(SNLMNoContainer);
    for (TStep& S : LSteps) {
      auto LPoint = PointOf(LContainer.get(), S.IID);
      if (!LPoint) throw Exception(S.Message);
      Integer LCookie = 0;
      HRESULT LAdvised = LPoint->Advise(S.Sink, LCookie);
      if (Failed(LAdvised)) OleError(LAdvised);
      *S.Cookie = LCookie;
    }
  } catch (...) {
    // What was advised goes back, so that no sink outlives the manager.
    if (LContainer)
      for (TStep& S : LSteps)
        if (*S.Cookie)
          if (auto LPoint = PointOf(LContainer.get(), S.IID)) LPoint->Unadvise(*S.Cookie);
    FNetworkListManagerEvtRef = FNetworkListManagerConnEvtRef = FNetworkListManagerNetwEvtRef = 0;
    throw;
  }
  FNetworkListManager = LService;
}

void TKvNetworkListManager::ReleaseNLM() {
  Assert(bool(FNetworkListManager), u"There is no active NLM!");
  auto LDrop = [this] {
    FNetworkListManager = nullptr;
    FNetworkListManagerEvtRef = FNetworkListManagerConnEvtRef = FNetworkListManagerNetwEvtRef = 0;
  };
  if (FNetworkListManagerEvtRef != 0) {
    try {
      auto LContainer = ContainerOf(FNetworkListManager.get());
      if (!LContainer) throw Exception(SNLMNoContainer);
      const std::pair<TGUID, Integer> LPoints[] = {{IID_INetworkListManagerEvents, FNetworkListManagerEvtRef},
                                                   {IID_INetworkConnectionEvents, FNetworkListManagerConnEvtRef},
                                                   {IID_INetworkEvents, FNetworkListManagerNetwEvtRef}};
      for (const auto& [LIID, LCookie] : LPoints)
        if (auto LPoint = PointOf(LContainer.get(), LIID)) OleCheck(LPoint->Unadvise(LCookie));
    } catch (...) {
      LDrop();
      throw;
    }
  }
  LDrop();
}

void TKvNetworkListManager::CheckActive() {
  if (!Active()) throw Exception(SNLMNotActive);
}

bool TKvNetworkListManager::IsConnected() {
  CheckActive();
  WordBool LValue = 0;
  OleCheck(FNetworkListManager->get_IsConnected(LValue));
  return WordTrue(LValue);
}

bool TKvNetworkListManager::IsConnectedToInternet() {
  CheckActive();
  WordBool LValue = 0;
  OleCheck(FNetworkListManager->get_IsConnectedToInternet(LValue));
  return WordTrue(LValue);
}

TKvNlmConnectivitySet TKvNetworkListManager::Connectivity() {
  CheckActive();
  DWORD LFlags = 0;
  OleCheck(FNetworkListManager->GetConnectivity(LFlags));
  return KvNlmConnectivity(LFlags);
}

TIntf<IKvNetwork> TKvNetworkListManager::OpenNetwork(const TGUID& ANetworkID, bool ARaiseWhenNotFound) {
  CheckActive();
  INetwork* LRaw = nullptr;
  HRESULT LResult = FNetworkListManager->GetNetwork(ANetworkID, &LRaw);
  auto LNetwork = TIntf<INetwork>::Adopt(LRaw);
  if (LResult != S_OK || !LNetwork) {
    if (ARaiseWhenNotFound) throw Exception(Format(SNLMErrorNoNetworkWithID, {LResult, GUIDToString(ANetworkID)}));
    return nullptr;
  }
  auto* LMade = New<TKvNetwork>(this);
  TIntf<IKvNetwork> LIntf(static_cast<IKvNetwork*>(LMade));
  LMade->SetNetwork(LNetwork);
  return LIntf;
}

TIntf<IKvNetworkConnection> TKvNetworkListManager::OpenConnection(const TGUID& AConnectionID,
                                                                  bool ARaiseWhenNotFound) {
  CheckActive();
  INetworkConnection* LRaw = nullptr;
  HRESULT LResult = FNetworkListManager->GetNetworkConnection(AConnectionID, &LRaw);
  auto LConnection = TIntf<INetworkConnection>::Adopt(LRaw);
  if (LResult != S_OK || !LConnection) {
    if (ARaiseWhenNotFound)
      throw Exception(Format(SNLMErrorNoConnectionWithID, {LResult, GUIDToString(AConnectionID)}));
    return nullptr;
  }
  auto* LMade = New<TKvNetworkConnection>(this);
  TIntf<IKvNetworkConnection> LIntf(static_cast<IKvNetworkConnection*>(LMade));
  LMade->SetNetworkConnection(LConnection);
  return LIntf;
}

Integer TKvNetworkListManager::NetworkCount() {
  CheckActive();
  IEnumNetworks* LRaw = nullptr;
  OleCheck(FNetworkListManager->GetNetworks(NLM_ENUM_NETWORK_ALL, &LRaw));
  auto LEnum = TIntf<IEnumNetworks>::Adopt(LRaw);
  return CountItems<INetwork>(LEnum.get());
}

Integer TKvNetworkListManager::NetworkConnectionCount() {
  CheckActive();
  IEnumNetworkConnections* LRaw = nullptr;
  OleCheck(FNetworkListManager->GetNetworkConnections(&LRaw));
  auto LEnum = TIntf<IEnumNetworkConnections>::Adopt(LRaw);
  return CountItems<INetworkConnection>(LEnum.get());
}

TIntf<IKvNetwork> TKvNetworkListManager::GetNetwork(Integer AIdx) {
  CheckActive();
  IEnumNetworks* LRaw = nullptr;
  OleCheck(FNetworkListManager->GetNetworks(NLM_ENUM_NETWORK_ALL, &LRaw));
  auto LEnum = TIntf<IEnumNetworks>::Adopt(LRaw);
  auto LNetwork = ItemAt<INetwork>(LEnum.get(), AIdx);
  auto* LMade = New<TKvNetwork>(this);
  TIntf<IKvNetwork> LIntf(static_cast<IKvNetwork*>(LMade));
  LMade->SetNetwork(LNetwork);
  return LIntf;
}

TIntf<IKvNetworkConnection> TKvNetworkListManager::GetNetworkConnection(Integer AIdx) {
  CheckActive();
  IEnumNetworkConnections* LRaw = nullptr;
  OleCheck(FNetworkListManager->GetNetworkConnections(&LRaw));
  auto LEnum = TIntf<IEnumNetworkConnections>::Adopt(LRaw);
  auto LConnection = ItemAt<INetworkConnection>(LEnum.get(), AIdx);
  auto* LMade = New<TKvNetworkConnection>(this);
  TIntf<IKvNetworkConnection> LIntf(static_cast<IKvNetworkConnection*>(LMade));
  LMade->SetNetworkConnection(LConnection);
  return LIntf;
}

HRESULT TKvNetworkListManager::ConnectivityChanged(DWORD ANewConnectivity) {
  return Swallow([&] {
    if (OnConnectivityChanged) OnConnectivityChanged(this, KvNlmConnectivity(ANewConnectivity));
  });
}

HRESULT TKvNetworkListManager::NetworkAdded(const TGUID& ANetworkId) {
  return Swallow([&] {
    if (OnNetworkAdded) OnNetworkAdded(this, ANetworkId);
  });
}

HRESULT TKvNetworkListManager::NetworkDeleted(const TGUID& ANetworkId) {
  return Swallow([&] {
    if (OnNetworkDeleted) OnNetworkDeleted(this, ANetworkId);
  });
}

HRESULT TKvNetworkListManager::NetworkConnectivityChanged(const TGUID& ANetworkId, DWORD ANewConnectivity) {
  return Swallow([&] {
    if (OnNetworkConnectivityChanged)
      OnNetworkConnectivityChanged(this, ANetworkId, KvNlmConnectivity(ANewConnectivity));
  });
}

HRESULT TKvNetworkListManager::NetworkPropertyChanged(const TGUID& ANetworkId, DWORD AFlags) {
  return Swallow([&] {
    if (OnNetworkPropertyChanged) OnNetworkPropertyChanged(this, ANetworkId, KvNlmNetworkPropChanges(AFlags));
  });
}

HRESULT TKvNetworkListManager::NetworkConnectionConnectivityChanged(const TGUID& AConnectionId,
                                                                    DWORD ANewConnectivity) {
  return Swallow([&] {
    if (OnConnectionConnectivityChanged)
      OnConnectionConnectivityChanged(this, AConnectionId, KvNlmConnectivity(ANewConnectivity));
  });
}

HRESULT TKvNetworkListManager::NetworkConnectionPropertyChanged(const TGUID& AConnectionId, DWORD AFlags) {
  return Swallow([&] {
    if (OnConnectionPropertyChanged)
      OnConnectionPropertyChanged(this, AConnectionId, KvNlmConnectionPropChanges(AFlags));
  });
}

}  // namespace Korvane
