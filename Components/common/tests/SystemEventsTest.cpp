#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "uKvSystemEvents.h"

using namespace Korvane;

namespace {

struct TFreeComponent {
  void operator()(TComponent* C) const { C->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFreeComponent>;

class SystemEvents : public ::testing::Test {
 protected:
  void SetUp() override { WinEventSystemReset(); }
  void TearDown() override { WinEventSystemReset(); }
};

template <class I>
std::vector<HRESULT> Publish(const TGUID& AClass, const std::function<HRESULT(I*)>& ACall) {
  return WinEventSystemPublish(AClass, [&](IInterface* ASubscriber) {
    auto LIntf = KvQueryIntf<I>(ASubscriber);
    return LIntf ? ACall(LIntf.get()) : E_NOINTERFACE;
  });
}

}  // namespace

TEST_F(SystemEvents, ActivationStoresOneSubscriptionWithItsPropertiesInOrder) {
  TOwned<TKvSensNetwork> N(New<TKvSensNetwork>(nullptr));
  N->SetActive(true);
  EXPECT_TRUE(N->Active());
  auto LStored = WinEventSystemSubscriptions();
  ASSERT_EQ(LStored.size(), 1u);
  const auto& S = LStored[0];
  EXPECT_EQ(S.Description, u"TKvSensNetwork Subscription");
  EXPECT_TRUE(S.Enabled);
  EXPECT_EQ(S.EventClassID, u"{D5978620-5B9F-11D1-8DD2-00AA004ABD5E}");
  EXPECT_TRUE(S.PerUser);
  EXPECT_EQ(S.SubscriptionID, N->SubscriptionID().ToString());
  EXPECT_EQ(S.SubscriptionName, u"SENS Client");
  EXPECT_EQ(S.InterfaceID, u"");
  EXPECT_TRUE(Supports<ISensNetwork>(S.SubscriberInterface.get()));
  EXPECT_EQ(S.Written, (std::vector<String>{u"Description", u"Enabled", u"EventClassID", u"InterfaceID",
                                            u"MachineName", u"MethodName", u"PerUser", u"PublisherID",
                                            u"SubscriberCLSID", u"SubscriberInterface", u"SubscriptionID",
                                            u"SubscriptionName"}));
}

TEST_F(SystemEvents, EachComponentRemovesOnlyItsOwnAndKeepsItsIdentifier) {
  TOwned<TKvSensLogon> A(New<TKvSensLogon>(nullptr));
  TOwned<TKvSensLogon> B(New<TKvSensLogon>(nullptr));
  EXPECT_FALSE(A->SubscriptionID() == B->SubscriptionID());
  A->SetActive(true);
  B->SetActive(true);
  ASSERT_EQ(WinEventSystemSubscriptions().size(), 2u);
  A->SetActive(false);
  EXPECT_FALSE(A->Active());
  auto LLeft = WinEventSystemSubscriptions();
  ASSERT_EQ(LLeft.size(), 1u);
  EXPECT_EQ(LLeft[0].SubscriptionID, B->SubscriptionID().ToString());
  A->SetActive(true);
  bool LFound = false;
  for (const auto& S : WinEventSystemSubscriptions()) LFound |= S.SubscriptionID == A->SubscriptionID().ToString();
  EXPECT_TRUE(LFound);
  A->SetActive(true);  // already active: nothing
  EXPECT_EQ(WinEventSystemSubscriptions().size(), 2u);
  B.reset();  // destruction deactivates
  EXPECT_EQ(WinEventSystemSubscriptions().size(), 1u);
}

TEST_F(SystemEvents, NetworkNotificationsReachTheEvents) {
  TOwned<TKvSensNetwork> N(New<TKvSensNetwork>(nullptr));
  std::vector<std::string> LHeard;
  N->OnConnectionMade = [&](TObject* S, const String& AName, TKvSensNetworkConnectionType AType, Cardinal AOut,
                            Cardinal AIn) {
    EXPECT_EQ(S, N.get());
    LHeard.push_back("made " + StringToUtf8(AName) + " " + std::to_string(int(AType)) + " " + std::to_string(AOut) +
                     "/" + std::to_string(AIn));
  };
  N->OnConnectionMadeNoQOC = [&](TObject*, const String& AName, TKvSensNetworkConnectionType) {
    LHeard.push_back("noqoc " + StringToUtf8(AName));
  };
  N->OnConnectionLost = [&](TObject*, const String&, TKvSensNetworkConnectionType AType) {
    LHeard.push_back("lost " + std::to_string(int(AType)));
  };
  N->SetActive(true);
  SENS_QOCINFO LQoc{sizeof(SENS_QOCINFO), 0, 100, 200};
  auto LAnswers = Publish<ISensNetwork>(SENSGUID_EVENTCLASS_NETWORK, [&](ISensNetwork* I) {
    EXPECT_EQ(I->ConnectionMade(u"LAN 1", 1, &LQoc), S_OK);
    EXPECT_EQ(I->ConnectionMade(u"LAN 2", 0, nullptr), S_OK);
    EXPECT_EQ(I->ConnectionMadeNoQOCInfo(u"LAN 3", 0), S_OK);
    EXPECT_EQ(I->ConnectionLost(u"LAN 1", 0), S_OK);
    EXPECT_EQ(static_cast<uint32_t>(I->DestinationReachable(u"host", u"LAN 1", 0, &LQoc)), 0x80004001u);
    return I->DestinationReachableNoQOCInfo(u"host", u"LAN 1", 0);
  });
  EXPECT_EQ(LAnswers, std::vector<HRESULT>{E_NOTIMPL});
  EXPECT_EQ(LHeard, (std::vector<std::string>{"made LAN 1 1 100/200", "made LAN 2 0 0/0", "noqoc LAN 3", "lost 0"}));
  // another event class's subscribers are not called
  EXPECT_TRUE(Publish<ISensLogon>(SENSGUID_EVENTCLASS_LOGON, [](ISensLogon*) { return S_OK; }).empty());
}

TEST_F(SystemEvents, PowerAndLogonNotifications) {
  TOwned<TKvSensOnNow> P(New<TKvSensOnNow>(nullptr));
  TOwned<TKvSensLogon> L(New<TKvSensLogon>(nullptr));
  std::vector<std::string> LHeard;
  P->OnACPower = [&](TObject*) { LHeard.push_back("ac"); };
  P->OnBatteryPower = [&](TObject*, Cardinal APercent) { LHeard.push_back("battery " + std::to_string(APercent)); };
  P->OnBatteryLow = [&](TObject*, Cardinal APercent) { LHeard.push_back("low " + std::to_string(APercent)); };
  auto logon = [&](const char* AName) {
    return [&LHeard, AName](TObject*, const String& AUser) { LHeard.push_back(AName + (" " + StringToUtf8(AUser))); };
  };
  L->OnLogon = [](TObject*, const String&) { throw EConvertError(u"handler failed"); };
  L->OnLogoff = logon("logoff");
  L->OnStartShell = logon("shell");
  L->OnDisplayLock = logon("lock");
  L->OnDisplayUnlock = logon("unlock");
  L->OnStartScreenSaver = logon("saver");
  L->OnStopScreenSaver = logon("nosaver");
  P->SetActive(true);
  L->SetActive(true);
  Publish<ISensOnNow>(SENSGUID_EVENTCLASS_ONNOW, [](ISensOnNow* I) {
    EXPECT_EQ(I->OnACPower(), S_OK);
    EXPECT_EQ(I->OnBatteryPower(55), S_OK);
    return I->BatteryLow(5);
  });
  auto LAnswers = Publish<ISensLogon>(SENSGUID_EVENTCLASS_LOGON, [](ISensLogon* I) {
    EXPECT_EQ(I->Logon(u"ann"), S_OK);  // its handler raised: still success
    for (auto LCall : {&ISensLogon::Logoff, &ISensLogon::StartShell, &ISensLogon::DisplayLock,
                       &ISensLogon::DisplayUnlock, &ISensLogon::StartScreenSaver, &ISensLogon::StopScreenSaver})
      EXPECT_EQ((I->*LCall)(u"bob"), S_OK);
    return S_OK;
  });
  EXPECT_EQ(LAnswers, std::vector<HRESULT>{S_OK});
  EXPECT_EQ(LHeard, (std::vector<std::string>{"ac", "battery 55", "low 5", "logoff bob", "shell bob", "lock bob",
                                              "unlock bob", "saver bob", "nosaver bob"}));
}

TEST_F(SystemEvents, RefusalsLeaveTheComponentInactive) {
  TOwned<TKvSensLogon> L(New<TKvSensLogon>(nullptr));
  WinEventSystemFail(TWinEventSystemStep::esStore, E_ACCESSDENIED);
  try {
    L->SetActive(true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.ClassName(), u"Exception");
    EXPECT_EQ(E.Message(), u"Access Denied.\r\nTry starting the application with administrative rights.");
  }
  EXPECT_FALSE(L->Active());

  // any other refusal of the store fails the activation with its code
  WinEventSystemFail(TWinEventSystemStep::esStore, E_FAIL);
  try {
    L->SetActive(true);
    FAIL();
  } catch (const EOleSysError& E) {
    EXPECT_EQ(E.ErrorCode, E_FAIL);
    EXPECT_THAT(StringToUtf8(E.Message()), ::testing::HasSubstr("Store"));
  }
  EXPECT_FALSE(L->Active());
  WinEventSystemFail(TWinEventSystemStep::esStore, 0);

  // a refused property
  WinEventSystemFail(TWinEventSystemStep::esPut, E_INVALIDARG);
  EXPECT_THROW(L->SetActive(true), EOleSysError);
  EXPECT_FALSE(L->Active());
  WinEventSystemFail(TWinEventSystemStep::esPut, 0);

  // the system refuses to make the subscription object
  WinRevokeComClass(CLSID_CEventSubscription);
  try {
    L->SetActive(true);
    FAIL();
  } catch (const EOleSysError& E) {
    EXPECT_EQ(E.ErrorCode, CO_E_CLASSSTRING);
  }
  WinEventSystemRegisterClasses();
  EXPECT_TRUE(WinEventSystemSubscriptions().empty());

  L->SetActive(true);
  EXPECT_TRUE(L->Active());
  // deactivation never fails
  WinEventSystemFail(TWinEventSystemStep::esRemove, E_FAIL);
  EXPECT_NO_THROW(L->SetActive(false));
  EXPECT_FALSE(L->Active());
}

TEST_F(SystemEvents, ASubscriberOutlivingItsComponentForwardsNothing) {
  auto* L = New<TKvSensLogon>(nullptr);
  int LHeard = 0;
  L->OnLogon = [&](TObject*, const String&) { ++LHeard; };
  L->SetActive(true);
  // the subscription stays when removing it fails
  WinEventSystemFail(TWinEventSystemStep::esRemove, E_FAIL);
  L->Free();
  WinEventSystemFail(TWinEventSystemStep::esRemove, 0);
  auto LStored = WinEventSystemSubscriptions();
  ASSERT_EQ(LStored.size(), 1u);
  auto* LSubscriber = dynamic_cast<TKvSensSubscriber*>(KvQueryIntf<ISensLogon>(LStored[0].SubscriberInterface).get());
  ASSERT_NE(LSubscriber, nullptr);
  EXPECT_EQ(LSubscriber->SENS(), nullptr);
  auto LAnswers = Publish<ISensLogon>(SENSGUID_EVENTCLASS_LOGON, [](ISensLogon* I) { return I->Logon(u"ann"); });
  EXPECT_EQ(LAnswers, std::vector<HRESULT>{S_OK});
  EXPECT_EQ(LHeard, 0);
  // it is counted: freeing it while referenced is refused
  try {
    LSubscriber->Free();
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_THAT(StringToUtf8(E.Message()), ::testing::HasSubstr("The Refcount should be 0 here!"));
  }
}
