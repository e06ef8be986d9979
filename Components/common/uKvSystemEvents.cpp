#include "uKvSystemEvents.h"

namespace Korvane {

namespace {

const Char* const KSubscriptionProgID = u"EventSystem.EventSubscription";
const Char* const KSystemProgID = u"EventSystem.EventSystem";
constexpr DWORD KAnyServer = 21;  // in-process, local and remote servers

// Creates the object of a program identifier; a refusal raises with its code.
template <class I>
TIntf<I> CreateByProgID(const Char* AProgID) {
  TGUID LClassID;
  HRESULT LResult = CLSIDFromProgID(AProgID, LClassID);
  if (Failed(LResult)) OleError(LResult);
  void* LObj = nullptr;
  LResult = CoCreateInstance(LClassID, nullptr, KAnyServer, I::IID, &LObj);
  auto LIntf = TIntf<I>::Adopt(static_cast<I*>(LObj));
  if (Failed(LResult) || !LIntf) OleError(Failed(LResult) ? LResult : E_NOINTERFACE);
  return LIntf;
}

TKvSensNetworkConnectionType ConnectionType(Cardinal AType) { return static_cast<TKvSensNetworkConnectionType>(AType); }

}  // namespace

// ---------------------------------------------------------------------------
// TKvSENS

TKvSENS::TKvSENS(TComponent* AOwner) : TComponent(AOwner), FSubscriptionID(WinCreateGuid()) {}

void TKvSENS::BeforeDestruction() {
  TComponent::BeforeDestruction();
  if (FActive) SetActive(false);
}

void TKvSENS::SetActive(bool AValue) {
  if (AValue && !FActive)
    Subscribe();
  else if (!AValue && FActive)
    Unsubscribe();
}

void TKvSENS::Subscribe() {
  Assert(!FActive, u"The SENS Subscription has already been activated");
  auto LSubscription = CreateByProgID<IEventSubscription>(KSubscriptionProgID);
  TGUID LEventClass;
  GetEventClass(LEventClass);
  OleCheck(LSubscription->put_Description(ClassName() + u" Subscription"));
  OleCheck(LSubscription->put_Enabled(1));
  OleCheck(LSubscription->put_EventClassID(GUIDToString(LEventClass)));
  OleCheck(LSubscription->put_InterfaceID(String()));
  OleCheck(LSubscription->put_MachineName(String()));
  OleCheck(LSubscription->put_MethodName(String()));
  OleCheck(LSubscription->put_PerUser(1));
  OleCheck(LSubscription->put_PublisherID(String()));
  OleCheck(LSubscription->put_SubscriberCLSID(String()));
  OleCheck(LSubscription->put_SubscriberInterface(CreateSubscriber().get()));
  OleCheck(LSubscription->put_SubscriptionID(GUIDToString(FSubscriptionID)));
  OleCheck(LSubscription->put_SubscriptionName(u"SENS Client"));
  auto LSystem = CreateByProgID<IEventSystem>(KSystemProgID);
  HRESULT LStored = LSystem->Store(KSubscriptionProgID, static_cast<IInterface*>(LSubscription.get()));
  if (LStored == E_ACCESSDENIED) {
    SetErrorInfo(0, nullptr);
    throw Exception(SSENSAccessDenied);
  }
  // Any other refusal fails the activation too: no subscription, not active.
  OleCheck(LStored);
  FActive = true;
}

void TKvSENS::Unsubscribe() {
  Assert(FActive, u"There is no active subscription");
  try {
    auto LSystem = CreateByProgID<IEventSystem>(KSystemProgID);
    Integer LErrorIndex = 0;
    LSystem->Remove(KSubscriptionProgID, u"SubscriptionID == " + GUIDToString(FSubscriptionID), LErrorIndex);
  } catch (...) {
  }
  SetErrorInfo(0, nullptr);  // a refusal's error information is not for anybody
  FActive = false;
}

// ---------------------------------------------------------------------------
// Subscribers

TKvSensSubscriber::TKvSensSubscriber(TKvSENS* ASENS) : TComponent(nullptr), FSENS(ASENS) {
  if (ASENS) ASENS->FreeNotification(this);
}

void TKvSensSubscriber::AfterConstruction() {
  TComponent::AfterConstruction();
  FRefCount.fetch_sub(1, std::memory_order_release);
}

void TKvSensSubscriber::BeforeDestruction() {
  Assert(FRefCount.load(std::memory_order_acquire) == 0, u"The Refcount should be 0 here!");
  TComponent::BeforeDestruction();
}

int32_t TKvSensSubscriber::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TKvSensSubscriber::_Release() {
  int32_t LCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (LCount == 0) KvFreeOnRelease(this);
  return LCount;
}

void TKvSensSubscriber::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FSENS) FSENS = nullptr;
}

HRESULT TKvSensNetworkSubscriber::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<ISensNetwork>(this, AIID, AObj)) return S_OK;
  return TKvSensSubscriber::QueryInterface(AIID, AObj);
}

HRESULT TKvSensNetworkSubscriber::ConnectionMade(const String& AConnection, Cardinal AType,
                                                 const SENS_QOCINFO* AQOCInfo) {
  return Forward([&] {
    static_cast<TKvSensNetwork*>(FSENS)->DoConnectionMade(AConnection, AType, AQOCInfo ? *AQOCInfo : SENS_QOCINFO{});
  });
}

HRESULT TKvSensNetworkSubscriber::ConnectionMadeNoQOCInfo(const String& AConnection, Cardinal AType) {
  return Forward([&] { static_cast<TKvSensNetwork*>(FSENS)->DoConnectionMadeNoQOCInfo(AConnection, AType); });
}

HRESULT TKvSensNetworkSubscriber::ConnectionLost(const String& AConnection, Cardinal AType) {
  return Forward([&] { static_cast<TKvSensNetwork*>(FSENS)->DoConnectionLost(AConnection, AType); });
}

HRESULT TKvSensNetworkSubscriber::DestinationReachable(const String&, const String&, Cardinal, const SENS_QOCINFO*) {
  return E_NOTIMPL;
}

HRESULT TKvSensNetworkSubscriber::DestinationReachableNoQOCInfo(const String&, const String&, Cardinal) {
  return E_NOTIMPL;
}

HRESULT TKvSensOnNowSubscriber::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<ISensOnNow>(this, AIID, AObj)) return S_OK;
  return TKvSensSubscriber::QueryInterface(AIID, AObj);
}

HRESULT TKvSensOnNowSubscriber::OnACPower() {
  return Forward([&] { static_cast<TKvSensOnNow*>(FSENS)->DoOnACPower(); });
}

HRESULT TKvSensOnNowSubscriber::OnBatteryPower(Cardinal ABatteryLifePercent) {
  return Forward([&] { static_cast<TKvSensOnNow*>(FSENS)->DoOnBatteryPower(ABatteryLifePercent); });
}

HRESULT TKvSensOnNowSubscriber::BatteryLow(Cardinal ABatteryLifePercent) {
  return Forward([&] { static_cast<TKvSensOnNow*>(FSENS)->DoBatteryLow(ABatteryLifePercent); });
}

HRESULT TKvSensLogonSubscriber::QueryInterface(const TGUID& AIID, void** AObj) {
  if (KvGetInterface<ISensLogon>(this, AIID, AObj)) return S_OK;
  return TKvSensSubscriber::QueryInterface(AIID, AObj);
}

#define KV_LOGON_FORWARD(Name)                                                       \
  HRESULT TKvSensLogonSubscriber::Name(const String& AUserName) {                    \
    return Forward([&] { static_cast<TKvSensLogon*>(FSENS)->Do##Name(AUserName); }); \
  }                                                                                  \
  void TKvSensLogon::Do##Name(const String& AUserName) {                             \
    if (On##Name) On##Name(this, AUserName);                                         \
  }
KV_LOGON_FORWARD(Logon)
KV_LOGON_FORWARD(Logoff)
KV_LOGON_FORWARD(StartShell)
KV_LOGON_FORWARD(DisplayLock)
KV_LOGON_FORWARD(DisplayUnlock)
KV_LOGON_FORWARD(StartScreenSaver)
KV_LOGON_FORWARD(StopScreenSaver)
#undef KV_LOGON_FORWARD

// ---------------------------------------------------------------------------
// Components

namespace {

template <class TSubscriber, class I>
TIntf<IInterface> MakeSubscriber(TKvSENS* ASENS) {
  auto* LSubscriber = New<TSubscriber>(ASENS);
  return TIntf<IInterface>(static_cast<I*>(LSubscriber));
}

}  // namespace

TIntf<IInterface> TKvSensNetwork::CreateSubscriber() { return MakeSubscriber<TKvSensNetworkSubscriber, ISensNetwork>(this); }

void TKvSensNetwork::DoConnectionMade(const String& AConnection, Cardinal AType, const SENS_QOCINFO& AQOCInfo) {
  if (OnConnectionMade) OnConnectionMade(this, AConnection, ConnectionType(AType), AQOCInfo.dwOutSpeed, AQOCInfo.dwInSpeed);
}

void TKvSensNetwork::DoConnectionMadeNoQOCInfo(const String& AConnection, Cardinal AType) {
  if (OnConnectionMadeNoQOC) OnConnectionMadeNoQOC(this, AConnection, ConnectionType(AType));
}

void TKvSensNetwork::DoConnectionLost(const String& AConnection, Cardinal AType) {
  if (OnConnectionLost) OnConnectionLost(this, AConnection, ConnectionType(AType));
}

TIntf<IInterface> TKvSensOnNow::CreateSubscriber() { return MakeSubscriber<TKvSensOnNowSubscriber, ISensOnNow>(this); }

void TKvSensOnNow::DoOnACPower() {
  if (OnACPower) OnACPower(this);
}

void TKvSensOnNow::DoOnBatteryPower(Cardinal ABatteryLifePercent) {
  if (OnBatteryPower) OnBatteryPower(this, ABatteryLifePercent);
}

void TKvSensOnNow::DoBatteryLow(Cardinal ABatteryLifePercent) {
  if (OnBatteryLow) OnBatteryLow(this, ABatteryLifePercent);
}

TIntf<IInterface> TKvSensLogon::CreateSubscriber() { return MakeSubscriber<TKvSensLogonSubscriber, ISensLogon>(this); }

}  // namespace Korvane
