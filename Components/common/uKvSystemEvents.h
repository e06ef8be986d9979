// System event notification components (unit uKvSystemEvents): activating
// TKvSensNetwork, TKvSensOnNow or TKvSensLogon stores a transient
// subscription with the event system, whose subscriber forwards each call to
// the component's event. The event system is the model of WinEventSystem.h:
// there is no notification service behind it, so subscribers hear only what
// the process publishes.
#pragma once

#include <atomic>
#include <functional>

#include "Rtl.h"
#include "WinEventSystem.h"
#include "uKvCOMObj.h"

namespace Korvane {

inline constexpr char16_t SSENSAccessDenied[] = u"Access Denied.\r\nTry starting the application with administrative rights.";

// Taken from the interfaces' own IID constants, so the two spellings cannot drift apart.
inline constexpr TGUID IID_IEventSubscription = IEventSubscription::IID;
inline constexpr TGUID IID_IEventSystem = IEventSystem::IID;
// An event class names the source of the calls, not the interface that receives them:
// TKvSensNetwork reports this one from GetEventClass, while its subscriber implements
// ISensNetwork, which has an IID of its own. The texts are parsed at compile time, as the
// constants are constexpr.
inline constexpr TGUID SENSGUID_EVENTCLASS_NETWORK = TGUID::Parse("{D5978620-5B9F-11D1-8DD2-00AA004ABD5E}");
inline constexpr TGUID SENSGUID_EVENTCLASS_LOGON = TGUID::Parse("{D5978630-5B9F-11D1-8DD2-00AA004ABD5E}");
inline constexpr TGUID SENSGUID_EVENTCLASS_ONNOW = TGUID::Parse("{D5978640-5B9F-11D1-8DD2-00AA004ABD5E}");
inline constexpr TGUID SENSGUID_EVENTCLASS_LOGON2 = TGUID::Parse("{D5978650-5B9F-11D1-8DD2-00AA004ABD5E}");

// Four 32-bit fields, 16 bytes in all. dwSize starts at 0 and not at 16, so code that goes by it
// has to fill it in.
struct SENS_QOCINFO {
  uint32_t dwSize = 0;
  uint32_t dwFlags = 0;
  uint32_t dwOutSpeed = 0;
  uint32_t dwInSpeed = 0;
};

class ISensNetwork : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D597BAB1-5B9F-11D1-8DD2-00AA004ABD5E}");
  virtual HRESULT ConnectionMade(const String& AConnection, Cardinal AType, const SENS_QOCINFO* AQOCInfo) = 0;
  virtual HRESULT ConnectionMadeNoQOCInfo(const String& AConnection, Cardinal AType) = 0;
  virtual HRESULT ConnectionLost(const String& AConnection, Cardinal AType) = 0;
  virtual HRESULT DestinationReachable(const String& ADestination, const String& AConnection, Cardinal AType,
                                       const SENS_QOCINFO* AQOCInfo) = 0;
  virtual HRESULT DestinationReachableNoQOCInfo(const String& ADestination, const String& AConnection,
                                                Cardinal AType) = 0;
};

class ISensOnNow : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D597BAB2-5B9F-11D1-8DD2-00AA004ABD5E}");
  virtual HRESULT OnACPower() = 0;
  virtual HRESULT OnBatteryPower(Cardinal ABatteryLifePercent) = 0;
  virtual HRESULT BatteryLow(Cardinal ABatteryLifePercent) = 0;
};

class ISensLogon : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{D597BAB3-5B9F-11D1-8DD2-00AA004ABD5E}");
  virtual HRESULT Logon(const String& AUserName) = 0;
  virtual HRESULT Logoff(const String& AUserName) = 0;
  virtual HRESULT StartShell(const String& AUserName) = 0;
  virtual HRESULT DisplayLock(const String& AUserName) = 0;
  virtual HRESULT DisplayUnlock(const String& AUserName) = 0;
  virtual HRESULT StartScreenSaver(const String& AUserName) = 0;
  virtual HRESULT StopScreenSaver(const String& AUserName) = 0;
};

// The values follow from the order: ctLAN is 0 and ctWAN is 1, so a new type belongs at the end.
// ISensNetwork carries the type as a plain Cardinal and the event handlers take this enum, so a
// conversion lies between the two.
enum class TKvSensNetworkConnectionType : uint8_t { ctLAN,
                                                    ctWAN };
using enum TKvSensNetworkConnectionType;

using TKvSensNetworkConnectionMadeEvent = std::function<void(
    TObject* ASender, const String& AConnName, TKvSensNetworkConnectionType AConnType, Cardinal AOutSpeed,
    Cardinal AInSpeed)>;
using TKvSensNetworkConnectionEvent =
    std::function<void(TObject* ASender, const String& AConnName, TKvSensNetworkConnectionType AConnType)>;
using TKvSensOnNowBatteryEvent = std::function<void(TObject* ASender, Cardinal ABatteryLifePercent)>;
using TKvSensLogonEvent = std::function<void(TObject* ASender, const String& AUserName)>;

// Holds what the three components share: the active flag, the subscription's id and the
// subscribing itself. A derived class supplies only the event class and a matching subscriber.
// Both are pure virtual here, so work that calls them must be done before the destructor of
// TKvSENS runs, when the derived part is already gone.
class TKvSENS : public TComponent {
 public:
  KV_CLASS(TKvSENS, TComponent, u"uKvSystemEvents")
  explicit TKvSENS(TComponent* AOwner);
  void BeforeDestruction() override;

  bool Active() const { return FActive; }
  void SetActive(bool AValue);
  // Refers to the field itself: a caller that needs the id after the component is gone, or after
  // the field changes, must take a copy.
  const TGUID& SubscriptionID() const { return FSubscriptionID; }

  virtual void GetEventClass(TGUID& AEventClass) = 0;
  // The subscriber counts its own references, so it is handed over as a TIntf and must not be
  // deleted directly.
  virtual TIntf<IInterface> CreateSubscriber() = 0;

 protected:
  // Protected, so outside code switches the subscription through SetActive.
  void Subscribe();
  void Unsubscribe();

 private:
  TGUID FSubscriptionID;
  bool FActive = false;
};

// Counts its own references; made with one during construction, freed when
// the count returns to 0.
class TKvSensSubscriber : public TComponent {
 public:
  KV_CLASS(TKvSensSubscriber, TComponent, u"uKvSystemEvents")
  explicit TKvSensSubscriber(TKvSENS* ASENS);
  void AfterConstruction() override;
  void BeforeDestruction() override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  // A snapshot: with references held on several threads the count may have changed by the time the
  // caller looks at it.
  Integer RefCount() const { return FRefCount.load(); }
  TKvSENS* SENS() const { return FSENS; }

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // Runs ABody for a live component; its errors never reach the caller.
  template <class F>
  HRESULT Forward(F&& ABody) noexcept {
    // A call that arrives without a component is dropped and still reported as a success.
    if (!FSENS) return S_OK;
    // The method is noexcept, so an exception that got past the handler below would end the
    // process. Errors raised in a user's event handler stop here as well.
    try {
      ABody();
    } catch (...) {
    }
    return S_OK;
  }
  // A plain pointer that does not keep the component alive. It has to be null before the component
  // is gone, since Forward takes a non-null value to mean a live component.
  TKvSENS* FSENS;

 private:
  // Atomic, so that references taken and released on different threads are not miscounted. The
  // start at 1 protects the constructor: a temporary reference then goes 1, 2, 1, where a start at
  // 0 would go 0, 1, 0 and free the object half built.
  std::atomic<int32_t> FRefCount{1};
};

class TKvSensNetwork;
class TKvSensOnNow;
class TKvSensLogon;

// The inherited constructor takes any TKvSENS, so the compiler does not check that this subscriber
// is paired with a TKvSensNetwork; CreateSubscriber has to see to that. The counting methods are
// overridden again so that a call through ISensNetwork and one through the component reach the
// same FRefCount.
class TKvSensNetworkSubscriber : public TKvSensSubscriber, public virtual ISensNetwork {
 public:
  KV_CLASS(TKvSensNetworkSubscriber, TKvSensSubscriber, u"uKvSystemEvents")
  using TKvSensSubscriber::TKvSensSubscriber;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvSensSubscriber::_AddRef(); }
  int32_t _Release() override { return TKvSensSubscriber::_Release(); }
  // AQOCInfo is a pointer here but a reference in DoConnectionMade, so null must be ruled out
  // before it is passed on.
  HRESULT ConnectionMade(const String& AConnection, Cardinal AType, const SENS_QOCINFO* AQOCInfo) override;
  HRESULT ConnectionMadeNoQOCInfo(const String& AConnection, Cardinal AType) override;
  HRESULT ConnectionLost(const String& AConnection, Cardinal AType) override;
  HRESULT DestinationReachable(const String& ADestination, const String& AConnection, Cardinal AType,
                               const SENS_QOCINFO* AQOCInfo) override;
  HRESULT DestinationReachableNoQOCInfo(const String& ADestination, const String& AConnection,
                                        Cardinal AType) override;
};

// Pairs with TKvSensOnNow. The On methods here are interface calls coming in; the members of the
// same name in the component are the events going out.
class TKvSensOnNowSubscriber : public TKvSensSubscriber, public virtual ISensOnNow {
 public:
  KV_CLASS(TKvSensOnNowSubscriber, TKvSensSubscriber, u"uKvSystemEvents")
  using TKvSensSubscriber::TKvSensSubscriber;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvSensSubscriber::_AddRef(); }
  int32_t _Release() override { return TKvSensSubscriber::_Release(); }
  HRESULT OnACPower() override;
  HRESULT OnBatteryPower(Cardinal ABatteryLifePercent) override;
  HRESULT BatteryLow(Cardinal ABatteryLifePercent) override;
};

class TKvSensLogonSubscriber : public TKvSensSubscriber, public virtual ISensLogon {
 public:
  KV_CLASS(TKvSensLogonSubscriber, TKvSensSubscriber, u"uKvSystemEvents")
  using TKvSensSubscriber::TKvSensSubscriber;
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvSensSubscriber::_AddRef(); }
  int32_t _Release() override { return TKvSensSubscriber::_Release(); }
  HRESULT Logon(const String& AUserName) override;
  HRESULT Logoff(const String& AUserName) override;
  HRESULT StartShell(const String& AUserName) override;
  HRESULT DisplayLock(const String& AUserName) override;
  HRESULT DisplayUnlock(const String& AUserName) override;
  HRESULT StartScreenSaver(const String& AUserName) override;
  HRESULT StopScreenSaver(const String& AUserName) override;
};

// Each Do method stands between a subscriber's call and one event. They are public because the
// subscriber is neither a friend nor a derived class.
class TKvSensNetwork : public TKvSENS {
 public:
  KV_CLASS(TKvSensNetwork, TKvSENS, u"uKvSystemEvents")
  using TKvSENS::TKvSENS;
  void GetEventClass(TGUID& AEventClass) override { AEventClass = SENSGUID_EVENTCLASS_NETWORK; }
  TIntf<IInterface> CreateSubscriber() override;
  void DoConnectionMade(const String& AConnection, Cardinal AType, const SENS_QOCINFO& AQOCInfo);
  void DoConnectionMadeNoQOCInfo(const String& AConnection, Cardinal AType);
  void DoConnectionLost(const String& AConnection, Cardinal AType);

  // Of the SENS_QOCINFO record only the two speeds have a place in this signature, outgoing first.
  TKvSensNetworkConnectionMadeEvent OnConnectionMade;
  // A connection reported without a record has an event of its own, so a handler never has to tell
  // a missing speed from a speed of 0.
  TKvSensNetworkConnectionEvent OnConnectionMadeNoQOC, OnConnectionLost;
};

class TKvSensOnNow : public TKvSENS {
 public:
  KV_CLASS(TKvSensOnNow, TKvSENS, u"uKvSystemEvents")
  using TKvSENS::TKvSENS;
  void GetEventClass(TGUID& AEventClass) override { AEventClass = SENSGUID_EVENTCLASS_ONNOW; }
  TIntf<IInterface> CreateSubscriber() override;
  void DoOnACPower();
  // The type sets no upper limit of 100, so a handler that scales by the percentage should not
  // count on one.
  void DoOnBatteryPower(Cardinal ABatteryLifePercent);
  void DoBatteryLow(Cardinal ABatteryLifePercent);

  // Mains power comes without a percentage, hence the plain notification type.
  TNotifyEvent OnACPower;
  TKvSensOnNowBatteryEvent OnBatteryPower, OnBatteryLow;
};

class TKvSensLogon : public TKvSENS {
 public:
  KV_CLASS(TKvSensLogon, TKvSENS, u"uKvSystemEvents")
  using TKvSENS::TKvSENS;
  void GetEventClass(TGUID& AEventClass) override { AEventClass = SENSGUID_EVENTCLASS_LOGON; }
  TIntf<IInterface> CreateSubscriber() override;
  void DoLogon(const String& AUserName);
  void DoLogoff(const String& AUserName);
  void DoStartShell(const String& AUserName);
  void DoDisplayLock(const String& AUserName);
  void DoDisplayUnlock(const String& AUserName);
  void DoStartScreenSaver(const String& AUserName);
  void DoStopScreenSaver(const String& AUserName);

  // One signature serves all seven, so a handler can be shared, but it gets only the sender and
  // the user name and cannot tell which event called it. An unassigned event is an empty
  // std::function, which raises std::bad_function_call when called.
  TKvSensLogonEvent OnLogon, OnLogoff, OnStartShell, OnDisplayLock, OnDisplayUnlock, OnStartScreenSaver,
      OnStopScreenSaver;
};

}  // namespace Korvane
