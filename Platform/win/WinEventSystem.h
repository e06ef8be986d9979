// A model of the event system's transient subscriptions.
//
// What it models: the classes "EventSystem.EventSystem" and
// "EventSystem.EventSubscription" in the COM model's class table; a
// subscription object that keeps the properties written to it; Store and
// Remove (by the query "SubscriptionID == {...}") on a process-wide list.
// There is no notification service behind it: subscribers are called only
// when the process publishes (WinEventSystemPublish), on the publishing
// thread. Tests can make a step refuse with a result code (access denied is
// 0x80070005); a refusal also leaves error information for the thread.
#pragma once

#include <functional>
#include <vector>

#include "Rtl.h"
#include "WinCOM.h"
#include "WinNls.h"

namespace Korvane {

inline constexpr TGUID CLSID_CEventSystem = TGUID::Parse("{4E14FBA2-2E22-11D1-9964-00C04FBBB345}");
inline constexpr TGUID CLSID_CEventSubscription = TGUID::Parse("{7542E960-79C7-11D1-88F9-0080C7D771BF}");

class IEventSubscription : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4A6B0E15-2E38-11D1-9965-00C04FBBB345}");
  virtual HRESULT get_SubscriptionID(String& AValue) = 0;
  virtual HRESULT put_SubscriptionID(const String& AValue) = 0;
  virtual HRESULT get_SubscriptionName(String& AValue) = 0;
  virtual HRESULT put_SubscriptionName(const String& AValue) = 0;
  virtual HRESULT get_PublisherID(String& AValue) = 0;
  virtual HRESULT put_PublisherID(const String& AValue) = 0;
  virtual HRESULT get_EventClassID(String& AValue) = 0;
  virtual HRESULT put_EventClassID(const String& AValue) = 0;
  virtual HRESULT get_MethodName(String& AValue) = 0;
  virtual HRESULT put_MethodName(const String& AValue) = 0;
  virtual HRESULT get_SubscriberCLSID(String& AValue) = 0;
  virtual HRESULT put_SubscriberCLSID(const String& AValue) = 0;
  virtual HRESULT get_SubscriberInterface(IInterface** AValue) = 0;
  virtual HRESULT put_SubscriberInterface(IInterface* AValue) = 0;
  virtual HRESULT get_PerUser(BOOL& AValue) = 0;
  virtual HRESULT put_PerUser(BOOL AValue) = 0;
  virtual HRESULT get_Enabled(BOOL& AValue) = 0;
  virtual HRESULT put_Enabled(BOOL AValue) = 0;
  virtual HRESULT get_Description(String& AValue) = 0;
  virtual HRESULT put_Description(const String& AValue) = 0;
  virtual HRESULT get_MachineName(String& AValue) = 0;
  virtual HRESULT put_MachineName(const String& AValue) = 0;
  virtual HRESULT get_InterfaceID(String& AValue) = 0;
  virtual HRESULT put_InterfaceID(const String& AValue) = 0;
};

class IEventSystem : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{4E14FB9F-2E22-11D1-9964-00C04FBBB345}");
  virtual HRESULT Store(const String& AProgID, IInterface* AObject) = 0;
  // AQuery: "SubscriptionID == {...}"; AErrorIndex receives where a query
  // that cannot be read goes wrong.
  virtual HRESULT Remove(const String& AProgID, const String& AQuery, Integer& AErrorIndex) = 0;
};

// A stored subscription as the model keeps it.
struct TWinEventSubscriptionInfo {
  String SubscriptionID, SubscriptionName, PublisherID, EventClassID, MethodName, SubscriberCLSID, Description,
      MachineName, InterfaceID;
  bool PerUser = false, Enabled = false;
  TIntf<IInterface> SubscriberInterface;
  // The properties in the order they were written.
  std::vector<String> Written;
};

// The stored subscriptions, oldest first.
std::vector<TWinEventSubscriptionInfo> WinEventSystemSubscriptions();
// Calls ACall with the subscriber of every stored, enabled subscription of
// the event class (brace form compared without case); their answers.
std::vector<HRESULT> WinEventSystemPublish(const TGUID& AEventClass,
                                           const std::function<HRESULT(IInterface* ASubscriber)>& ACall);

// Steps a test can make refuse; 0 lets the step succeed again.
enum class TWinEventSystemStep : uint8_t { esStore,
                                           esRemove,
                                           esPut };
void WinEventSystemFail(TWinEventSystemStep AStep, HRESULT AResult);
// Drops every stored subscription and refusal.
void WinEventSystemReset();
// Puts both classes (back) into the class table.
void WinEventSystemRegisterClasses();

}  // namespace Korvane
