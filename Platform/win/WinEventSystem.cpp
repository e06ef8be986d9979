#include "WinEventSystem.h"

#include <mutex>

namespace Korvane {

namespace {

const Char* const KSubscriptionProgID = u"EventSystem.EventSubscription";
const Char* const KSystemProgID = u"EventSystem.EventSystem";

struct TEventStore {
  std::mutex Lock;
  std::vector<TWinEventSubscriptionInfo> Stored;
  HRESULT FailStore = 0, FailRemove = 0, FailPut = 0;
};

TEventStore& Store() {
  static TEventStore* LStore = new TEventStore;  // used until the process ends
  return *LStore;
}

bool SameTextAscii(const String& A, const String& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    auto lower = [](Char c) { return c >= u'A' && c <= u'Z' ? Char(c + 32) : c; };
    if (lower(A[i]) != lower(B[i])) return false;
  }
  return true;
}

// A refusal leaves error information, as the event system does.
HRESULT Refuse(HRESULT AResult, const String& AWhat) {
  String LText = ComErrorMessage(AResult);
  TIntf<IErrorInfo> LInfo(New<TPlainErrorInfo>(TGUID{}, u"EventSystem", AWhat + (LText.empty() ? u"" : u": " + LText),
                                               String(), 0));
  SetErrorInfo(0, LInfo.get());
  return AResult;
}

HRESULT PutRefusal() {
  std::lock_guard g(Store().Lock);
  return Store().FailPut;
}

class TSubscription : public TInterfacedObject, public virtual IEventSubscription {
 public:
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IEventSubscription>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  const TWinEventSubscriptionInfo& Info() const { return FInfo; }

#define KV_STRING_PROPERTY(Name)                               \
  HRESULT get_##Name(String& AValue) override {                \
    AValue = FInfo.Name;                                       \
    return S_OK;                                               \
  }                                                            \
  HRESULT put_##Name(const String& AValue) override {          \
    if (HRESULT r = PutRefusal()) return Refuse(r, u"" #Name); \
    FInfo.Name = AValue;                                       \
    FInfo.Written.push_back(u"" #Name);                        \
    return S_OK;                                               \
  }
  KV_STRING_PROPERTY(SubscriptionID)
  KV_STRING_PROPERTY(SubscriptionName)
  KV_STRING_PROPERTY(PublisherID)
  KV_STRING_PROPERTY(EventClassID)
  KV_STRING_PROPERTY(MethodName)
  KV_STRING_PROPERTY(SubscriberCLSID)
  KV_STRING_PROPERTY(Description)
  KV_STRING_PROPERTY(MachineName)
  KV_STRING_PROPERTY(InterfaceID)
#undef KV_STRING_PROPERTY

  HRESULT get_SubscriberInterface(IInterface** AValue) override {
    if (!AValue) return E_POINTER;
    *AValue = TIntf<IInterface>(FInfo.SubscriberInterface).Detach();
    return S_OK;
  }
  HRESULT put_SubscriberInterface(IInterface* AValue) override {
    if (HRESULT r = PutRefusal()) return Refuse(r, u"SubscriberInterface");
    FInfo.SubscriberInterface = TIntf<IInterface>(AValue);
    FInfo.Written.push_back(u"SubscriberInterface");
    return S_OK;
  }
  HRESULT get_PerUser(BOOL& AValue) override {
    AValue = FInfo.PerUser;
    return S_OK;
  }
  HRESULT put_PerUser(BOOL AValue) override {
    if (HRESULT r = PutRefusal()) return Refuse(r, u"PerUser");
    FInfo.PerUser = AValue != 0;
    FInfo.Written.push_back(u"PerUser");
    return S_OK;
  }
  HRESULT get_Enabled(BOOL& AValue) override {
    AValue = FInfo.Enabled;
    return S_OK;
  }
  HRESULT put_Enabled(BOOL AValue) override {
    if (HRESULT r = PutRefusal()) return Refuse(r, u"Enabled");
    FInfo.Enabled = AValue != 0;
    FInfo.Written.push_back(u"Enabled");
    return S_OK;
  }

 private:
  TWinEventSubscriptionInfo FInfo;
};

class TEventSystem : public TInterfacedObject, public virtual IEventSystem {
 public:
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IEventSystem>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  HRESULT Store(const String& AProgID, IInterface* AObject) override {
    if (!SameTextAscii(AProgID, KSubscriptionProgID)) return Refuse(E_INVALIDARG, u"Store");
    auto* LSubscription = dynamic_cast<TSubscription*>(AObject);
    if (!LSubscription) return Refuse(E_INVALIDARG, u"Store");
    TEventStore& s = Korvane::Store();
    TWinEventSubscriptionInfo LReplaced;  // released outside the lock
    std::lock_guard g(s.Lock);
    if (s.FailStore) return Refuse(s.FailStore, u"Store");
    const TWinEventSubscriptionInfo& LInfo = LSubscription->Info();
    for (auto& LStored : s.Stored)
      if (SameTextAscii(LStored.SubscriptionID, LInfo.SubscriptionID)) {
        LReplaced = std::move(LStored);
        LStored = LInfo;
        return S_OK;
      }
    s.Stored.push_back(LInfo);
    return S_OK;
  }
  HRESULT Remove(const String& AProgID, const String& AQuery, Integer& AErrorIndex) override {
    AErrorIndex = 0;
    if (!SameTextAscii(AProgID, KSubscriptionProgID)) return Refuse(E_INVALIDARG, u"Remove");
    // SubscriptionID == {...}, blanks around the operator allowed.
    const String LField = u"SubscriptionID";
    size_t i = 0;
    auto skip = [&] {
      while (i < AQuery.size() && AQuery[i] == u' ') ++i;
    };
    skip();
    if (!SameTextAscii(AQuery.substr(i, LField.size()), LField)) return QueryError(AErrorIndex, i);
    i += LField.size();
    skip();
    if (AQuery.substr(i, 2) != u"==") return QueryError(AErrorIndex, i);
    i += 2;
    skip();
    String LValue = AQuery.substr(i);
    while (!LValue.empty() && LValue.back() == u' ') LValue.pop_back();
    if (LValue.empty()) return QueryError(AErrorIndex, i);
    std::vector<TWinEventSubscriptionInfo> LRemoved;
    TEventStore& s = Korvane::Store();
    std::lock_guard g(s.Lock);
    if (s.FailRemove) return Refuse(s.FailRemove, u"Remove");
    for (auto it = s.Stored.begin(); it != s.Stored.end();)
      if (SameTextAscii(it->SubscriptionID, LValue)) {
        LRemoved.push_back(std::move(*it));
        it = s.Stored.erase(it);
      } else {
        ++it;
      }
    return S_OK;
  }

 private:
  HRESULT QueryError(Integer& AErrorIndex, size_t AAt) {
    AErrorIndex = static_cast<Integer>(AAt);
    return Refuse(static_cast<HRESULT>(0x80040203u), u"Remove: the query cannot be read");
  }
};

template <class T, class I>
HRESULT Make(const TGUID& AIID, void** AObj) {
  TIntf<I> LObj(New<T>());
  return LObj->QueryInterface(AIID, AObj);
}

[[maybe_unused]] const bool GRegistered = [] {
  WinEventSystemRegisterClasses();
  return true;
}();

}  // namespace

std::vector<TWinEventSubscriptionInfo> WinEventSystemSubscriptions() {
  std::lock_guard g(Store().Lock);
  return Store().Stored;
}

std::vector<HRESULT> WinEventSystemPublish(const TGUID& AEventClass,
                                           const std::function<HRESULT(IInterface* ASubscriber)>& ACall) {
  std::vector<TIntf<IInterface>> LTargets;
  {
    std::lock_guard g(Store().Lock);
    for (const auto& LInfo : Store().Stored)
      if (LInfo.Enabled && LInfo.SubscriberInterface && SameTextAscii(LInfo.EventClassID, AEventClass.ToString()))
        LTargets.push_back(LInfo.SubscriberInterface);
  }
  std::vector<HRESULT> LResults;
  for (auto& LTarget : LTargets) LResults.push_back(ACall(LTarget.get()));
  return LResults;
}

void WinEventSystemFail(TWinEventSystemStep AStep, HRESULT AResult) {
  std::lock_guard g(Store().Lock);
  switch (AStep) {
    case TWinEventSystemStep::esStore: Store().FailStore = AResult; break;
    case TWinEventSystemStep::esRemove: Store().FailRemove = AResult; break;
    case TWinEventSystemStep::esPut: Store().FailPut = AResult; break;
  }
}

void WinEventSystemReset() {
  std::vector<TWinEventSubscriptionInfo> LOld;
  std::lock_guard g(Store().Lock);
  LOld.swap(Store().Stored);
  Store().FailStore = Store().FailRemove = Store().FailPut = 0;
}

void WinEventSystemRegisterClasses() {
  WinRegisterComClass(CLSID_CEventSystem, KSystemProgID, &Make<TEventSystem, IEventSystem>);
  WinRegisterComClass(CLSID_CEventSubscription, KSubscriptionProgID, &Make<TSubscription, IEventSubscription>);
}

}  // namespace Korvane
