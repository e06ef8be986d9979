/*
 * Drives a Network List Manager wrapper through its manager, network and connection objects and
 * checks the answers it gives, the events it raises and the errors it reports. The fixture tests
 * feed a driven source with WinNlmDrivenSet and WinNlmDrivenRemove, then compare what the objects
 * return with what their handlers recorded. That source, the Windows version, the registered COM
 * class and the registry hive folder outlive a single test, so tests that alter them set them
 * again before they end. The last two tests form a pair: one forks and re-executes this binary
 * inside a new network namespace, and the other runs there against the real kernel.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "WinRegistry.h"
#include "uKvNetworkListManager.h"
#include "uKvWindows.h"

using namespace Korvane;

namespace {

// Owned components are released through Free, which can refuse: a network that still has
// references raises EAssertionFailed, as OpenByIdentifier shows.
struct TFreeComponent {
  void operator()(TComponent* C) const { C->Free(); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFreeComponent>;

// AIPv4 and ADefault together decide the flag reported for the interface. With no default route, 2
// gives nlmIPV4LocalNetwork and 1 gives nlmIPV4Subnet; with a default route either value gives
// nlmIPV4Internet instead.
TWinNlmInterface If(const char16_t* AName, int AIPv4, bool ADefault = false) {
  TWinNlmInterface I;
  I.Name = AName;
  I.IPv4 = AIPv4;
  I.DefaultRouteV4 = ADefault;
  return I;
}

class NetworkList : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test goes on to check driven interfaces
    // against the kernel source.
    ASSERT_TRUE(WinNlmUseDrivenSource()) << "the service started on the kernel source";
    WinNlmDrivenSet(If(u"eth0", 2));
    Manager.reset(New<TKvNetworkListManager>(nullptr));
    Manager->SetActive(true);
  }
  void TearDown() override {
    // The manager must go before the interfaces. Its handlers capture locals of the finished test
    // body by reference, and removing eth0 under a live manager would raise events into them.
    Manager.reset();
    WinNlmDrivenRemove(u"eth0");
    WinNlmDrivenRemove(u"wlan0");
    // VersionGateOnEveryWrite leaves the version at 601, so it is set again here for whichever
    // test follows.
    KvSetWindowsVersion(640);
  }
  TOwned<TKvNetworkListManager> Manager;
  // Computed from the name alone: this initialiser runs before SetUp has added eth0.
  const TGUID Eth0 = WinNlmNetworkId(u"eth0");
};

}  // namespace

TEST(NetworkListFlags, Conversions) {
  // Zero does not give an empty set but the explicit member nlmDisconnected.
  EXPECT_EQ(KvNlmConnectivity(0), TKvNlmConnectivitySet{nlmDisconnected});
  // 0x0042 is 0x0040 plus 0x0002, which come back as nlmIPV4Internet and nlmIPV6NoTraffic.
  EXPECT_EQ(KvNlmConnectivity(0x0042), (TKvNlmConnectivitySet{nlmIPV6NoTraffic, nlmIPV4Internet}));
  // A bit with no matching member is dropped. The result is then empty and not nlmDisconnected,
  // because that member stands for the value zero and not for "nothing recognised".
  EXPECT_TRUE(KvNlmConnectivity(0x0008).IsEmpty());
  EXPECT_EQ(KvNlmConnectivity(0xFFFF),
            (TKvNlmConnectivitySet{nlmIPV4NoTraffic, nlmIPV6NoTraffic, nlmIPV4Subnet, nlmIPV4LocalNetwork,
                                   nlmIPV4Internet, nlmIPV6Subnet, nlmIPV6LocalNetwork, nlmIPV6Internet}));
  // Six bits go in and five members come out, so one of the bits has no member and is ignored.
  EXPECT_EQ(KvNlmNetworkPropChanges(0x3F), (TKvNlmNetworkPropChanges{nlmNpcConnection, nlmNpcDescription, nlmNpcName,
                                                                     nlmNpcIcon, nlmNpcCategoryValue}));
  // Bit 0x02 has no member here either; in 0x03 only the low bit contributes, as
  // nlmNcpcAuthentication.
  EXPECT_TRUE(KvNlmConnectionPropChanges(0x02).IsEmpty());
  EXPECT_EQ(KvNlmConnectionPropChanges(0x03), TKvNlmConnectionPropChanges{nlmNcpcAuthentication});
}

TEST_F(NetworkList, VersionGateOnEveryWrite) {
  // 600 is refused and 601 accepted. The refusal covers writing true to a manager that is already
  // active as well as writing false, so the version is checked before the new value is compared or
  // applied.
  KvSetWindowsVersion(600);
  for (bool LValue : {false, true}) {
    try {
      Manager->SetActive(LValue);
      ADD_FAILURE() << LValue;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), SNLMNotSupported);
    }
  }
  // The refused SetActive(false) must not have taken effect.
  EXPECT_TRUE(Manager->Active());
  KvSetWindowsVersion(601);
  Manager->SetActive(false);
  EXPECT_FALSE(Manager->Active());
  try {
    Manager->Connectivity();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"The Network List Manager is not active!");
  }
}

TEST_F(NetworkList, MachineAnswersCountsAndIndexes) {
  EXPECT_EQ(Manager->Connectivity(), TKvNlmConnectivitySet{nlmIPV4LocalNetwork});
  EXPECT_TRUE(Manager->IsConnected());
  EXPECT_FALSE(Manager->IsConnectedToInternet());
  // The machine's answer is the union over its interfaces: eth0 still contributes
  // nlmIPV4LocalNetwork and wlan0 adds nlmIPV4Internet. The default route replaces wlan0's own
  // subnet flag, which is why nlmIPV4Subnet is absent.
  WinNlmDrivenSet(If(u"wlan0", 1, true));
  EXPECT_EQ(Manager->Connectivity(), (TKvNlmConnectivitySet{nlmIPV4LocalNetwork, nlmIPV4Internet}));
  EXPECT_TRUE(Manager->IsConnectedToInternet());
  ASSERT_EQ(Manager->NetworkCount(), 2);
  EXPECT_EQ(Manager->NetworkConnectionCount(), 2);
  EXPECT_EQ(Manager->Networks(1)->GetNetworkID(), WinNlmNetworkId(u"wlan0"));
  EXPECT_EQ(Manager->NetworkConnections(0)->GetConnectionID(), WinNlmConnectionId(u"eth0"));
  // Indexes run from 0 to count - 1, so with two interfaces the index 2 is the first bad one. Both
  // getters raise the same text, even the one that fetches a network.
  for (std::function<void()> LIndex : {std::function<void()>([&] { Manager->GetNetwork(Manager->NetworkCount()); }),
                                       std::function<void()>([&] { Manager->GetNetworkConnection(Manager->NetworkConnectionCount()); })}) {
    try {
      LIndex();
      ADD_FAILURE();
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), u"Failed to get the NetworkConnection!");
    }
  }
  // a network that is down is counted, disconnected
  TWinNlmInterface LDown = If(u"wlan0", 2);
  // Setting a known name again replaces that interface's state; only WinNlmDrivenRemove takes it
  // out of the count.
  LDown.Up = false;
  WinNlmDrivenSet(LDown);
  EXPECT_EQ(Manager->NetworkCount(), 2);
  EXPECT_EQ(Manager->Networks(1)->GetConnectivity(), TKvNlmConnectivitySet{nlmDisconnected});
}

TEST_F(NetworkList, OpenByIdentifier) {
  const TGUID LUnknown = TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
  // The second argument chooses how an unknown identifier is reported: false returns an empty
  // reference, true raises.
  EXPECT_FALSE(Manager->OpenNetwork(LUnknown, false));
  EXPECT_FALSE(Manager->OpenConnection(LUnknown, false));
  try {
    Manager->OpenNetwork(LUnknown, true);
    FAIL();
  } catch (const Exception& E) {
    // The code is printed as a signed 32-bit number, hence the cast to Integer and the negative
    // value in the connection's message below.
    EXPECT_EQ(E.Message(), Format(u"Error: %d; There is no network with the ID \"%s\"!",
                                  {Integer(NLM_E_NOT_FOUND), u"{11111111-2222-3333-4444-555555555555}"}));
  }
  try {
    Manager->OpenConnection(LUnknown, true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              u"Error: -2147023728; There is no networkconnection with the ID "
              u"\"{11111111-2222-3333-4444-555555555555}\"!");
  }

  TIntf<IKvNetwork> N = Manager->OpenNetwork(Eth0, true);
  ASSERT_TRUE(N);
  auto* LObject = dynamic_cast<TKvNetwork*>(N.get());
  ASSERT_NE(LObject, nullptr);
  // A network made by the manager is reference counted and destroys itself; N holds the one
  // reference. It has no event subscription, unlike a placed network that has been given an
  // identifier.
  EXPECT_TRUE(LObject->AutoDestroy());
  EXPECT_EQ(LObject->RefCount(), 1);
  EXPECT_EQ(LObject->EventRef(), 0);  // never subscribed
  EXPECT_EQ(N->GetNetworkName(), u"eth0");
  // names, descriptions and categories keep what is written
  N->SetNetworkName(u"Office");
  N->SetDescription(u"Second floor");
  N->SetCategory(nlmNcPrivate);
  // A second object for the same identifier reads what the first one wrote, so the values belong
  // to the network and not to the object.
  TIntf<IKvNetwork> Again = Manager->OpenNetwork(Eth0, true);
  EXPECT_EQ(Again->GetNetworkName(), u"Office");
  EXPECT_EQ(Again->GetDescription(), u"Second floor");
  EXPECT_EQ(Again->GetCategory(), nlmNcPrivate);
  EXPECT_EQ(Again->GetDomainType(), nlmDtNonDomainNetwork);
  // The new name would be seen by other objects for this network, so the old one is put back.
  N->SetNetworkName(u"eth0");

  // freeing one that is still referenced is refused
  try {
    // The refusal has to come before anything is torn down, because N goes on using the same
    // object below.
    LObject->Free();
    FAIL();
  } catch (const EAssertionFailed& E) {
    EXPECT_THAT(StringToUtf8(E.Message()), ::testing::HasSubstr("The RefCount should be 0 here!"));
  }

  std::vector<TIntf<IKvNetworkConnection>> LConnections;
  // The return value counts what this call found, not the size of the list: two calls return 1
  // each and leave two entries.
  EXPECT_EQ(N->GetConnections(LConnections), 1);
  EXPECT_EQ(N->GetConnections(LConnections), 1);  // added to, not cleared
  ASSERT_EQ(LConnections.size(), 2u);
  EXPECT_EQ(LConnections[0]->GetConnectionID(), WinNlmConnectionId(u"eth0"));
  EXPECT_EQ(LConnections[0]->GetAdapterID(), WinNlmAdapterId(u"eth0"));
  EXPECT_EQ(LConnections[0]->GetNetwork()->GetNetworkID(), Eth0);
}

// The service's times are UTC file times, taken over without a zone shift.
TEST_F(NetworkList, CreationAndConnectionTimesAreUtc) {
  // Turns the current UTC time into a TDateTime, a count of days in which 1970-01-01 is day 25569.
  // Noon on that day is 43200 / 86400 + 25569 = 25569.5.
  auto LUtcNow = [] {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
  };
  const double LBefore = LUtcNow();
  // The interface appears between the two clock readings, so both its creation and its connection
  // time must fall between them.
  WinNlmDrivenSet(If(u"wlan0", 2));
  const double LAfter = LUtcNow();
  TIntf<IKvNetwork> N = Manager->OpenNetwork(WinNlmNetworkId(u"wlan0"), true);
  TDateTime LCreated, LConnected;
  dynamic_cast<TKvNetwork*>(N.get())->GetTimeCreatedAndConnected(LCreated, LConnected);
  // One second of slack absorbs rounding but is far too small to hide a zone shift, where a single
  // hour is 3600 times as much.
  const double LSecond = 1.0 / 86400;
  EXPECT_GE(double(LCreated), LBefore - LSecond);
  EXPECT_LE(double(LCreated), LAfter + LSecond);
  EXPECT_GE(double(LConnected), double(LCreated));
  EXPECT_LE(double(LConnected), LAfter + LSecond);
  try {
    // Without a manager the call raises before it can give any times; the temporary component is
    // still freed during unwinding.
    TOwned<TKvNetwork>(New<TKvNetwork>(nullptr))->GetTimeCreatedAndConnected(LCreated, LConnected);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"The NetworkListManager is not assigned");
  }
}

TEST_F(NetworkList, PlacedNetworkHearsOnlyOfItsOwnNetwork) {
  TOwned<TKvNetwork> N(New<TKvNetwork>(nullptr));
  EXPECT_FALSE(N->AutoDestroy());
  // A component that is not self-destroying does not count references: _AddRef answers -1, and
  // this unmatched call does not stop the owner from freeing it at the end.
  EXPECT_EQ(N->_AddRef(), -1);
  // The manager has to be assigned before the identifier, since the identifier is looked up
  // through it.
  try {
    N->SetNetworkID(Eth0);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"The NetworkListManager is not assigned");
  }
  N->SetNetworkListManager(Manager.get());
  try {
    // An unknown identifier raises and leaves the network unselected, so the valid one can still
    // be set next. Unlike OpenNetwork, this path puts no error code in the message.
    N->SetNetworkID(TGUID::Parse("{11111111-2222-3333-4444-555555555555}"));
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"There is no network with the ID \"{11111111-2222-3333-4444-555555555555}\"!");
  }
  N->SetNetworkID(Eth0);
  EXPECT_TRUE(N->Active());
  EXPECT_NE(N->EventRef(), 0);
  // An active network refuses a second selection, even of the identifier it already has.
  try {
    N->SetNetworkID(Eth0);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Already activated");
  }

  std::vector<std::string> LHeard;
  // This handler should stay silent: eth0 existed before the subscription, and the arrival of
  // wlan0 is not about this network.
  N->OnNetworkAdded = [&](TObject*, const TGUID& AID) { LHeard.push_back("added " + StringToUtf8(AID.ToString())); };
  N->OnNetworkConnectivityChanged = [&](TObject* S, const TGUID&, const TKvNlmConnectivitySet& C) {
    EXPECT_EQ(S, N.get());
    LHeard.push_back(C == TKvNlmConnectivitySet{nlmIPV4Internet} ? "internet" : "other");
  };
  N->OnNetworkDeleted = [&](TObject*, const TGUID&) { LHeard.push_back("deleted"); };
  // a manager-made network of the same id raises none of its own events
  TIntf<IKvNetwork> LMade = Manager->OpenNetwork(Eth0, true);
  bool LMadeHeard = false;
  dynamic_cast<TKvNetwork*>(LMade.get())->OnNetworkConnectivityChanged =
      [&](TObject*, const TGUID&, const TKvNlmConnectivitySet&) { LMadeHeard = true; };
  int LManagerHeard = 0;
  Manager->OnNetworkConnectivityChanged = [&](TObject*, const TGUID&, const TKvNlmConnectivitySet&) {
    ++LManagerHeard;
  };

  WinNlmDrivenSet(If(u"wlan0", 2));       // another network: nothing
  // Setting the default route yields "internet". The removal then reports a connectivity change
  // first ("other") and the deletion after it. The driven calls deliver their events before they
  // return, so the lists can be compared without waiting.
  WinNlmDrivenSet(If(u"eth0", 2, true));  // ours
  WinNlmDrivenRemove(u"eth0");
  EXPECT_EQ(LHeard, (std::vector<std::string>{"internet", "other", "deleted"}));
  EXPECT_FALSE(LMadeHeard);
  EXPECT_EQ(LManagerHeard, 3);  // wlan0 up, eth0 internet, eth0 gone

  // dropping the manager link drops the selection and the subscription
  N->SetNetworkListManager(nullptr);
  EXPECT_FALSE(N->Active());
  EXPECT_EQ(N->EventRef(), 0);
  LHeard.clear();
  // Eth0 coming back would be an event for the old selection; silence shows that the subscription
  // is really gone.
  WinNlmDrivenSet(If(u"eth0", 2));
  EXPECT_TRUE(LHeard.empty());
}

TEST_F(NetworkList, PlacedConnectionSelectsOnceByItsIdentifier) {
  // Returns the message of the raised exception, or a marker text if there was none, so that a
  // missing exception shows up as an ordinary mismatch.
  auto MessageOf = [](const std::function<void()>& AFn) {
    try {
      AFn();
    } catch (const Exception& E) {
      return E.Message();
    }
    return String(u"nothing raised");
  };
  TOwned<TKvNetworkConnection> C(New<TKvNetworkConnection>(nullptr));
  TOwned<TKvNetwork> N(New<TKvNetwork>(nullptr));
  // Three states are told apart: no manager, a manager but no selection, and later a selection
  // whose manager is inactive.
  EXPECT_EQ(MessageOf([&] { C->Connectivity(); }), u"The NetworkListManager is not assigned");
  C->SetNetworkListManager(Manager.get());
  N->SetNetworkListManager(Manager.get());
  EXPECT_FALSE(C->Active());
  EXPECT_EQ(MessageOf([&] { C->Connectivity(); }), u"No networkconnection has been selected!");
  EXPECT_EQ(MessageOf([&] { N->Connectivity(); }), u"No network has been selected!");
  EXPECT_EQ(MessageOf([&] { C->SetConnectionID(TGUID::Parse("{11111111-2222-3333-4444-555555555555}")); }),
            u"Error: -2147023728; There is no networkconnection with the ID "
            u"\"{11111111-2222-3333-4444-555555555555}\"!");
  // A failed selection leaves the connection free to be given a valid identifier.
  EXPECT_FALSE(C->Active());
  C->SetConnectionID(WinNlmConnectionId(u"eth0"));
  EXPECT_TRUE(C->Active());
  EXPECT_NE(C->EventRef(), 0);
  EXPECT_EQ(C->ConnectionID(), WinNlmConnectionId(u"eth0"));
  EXPECT_EQ(C->AdapterId(), WinNlmAdapterId(u"eth0"));
  EXPECT_EQ(MessageOf([&] { C->SetConnectionID(WinNlmConnectionId(u"eth0")); }), u"Already activated");
  // Deactivating the manager makes its connections inactive as well, and the error then names the
  // manager's state and not a missing selection.
  Manager->SetActive(false);
  EXPECT_FALSE(C->Active());
  EXPECT_EQ(MessageOf([&] { C->Connectivity(); }), u"The Network List Manager is not active!");
}

TEST_F(NetworkList, HandlersErrorsAreSwallowedAndOnlyOwnHandlersRun) {
  int LDeleted = 0;
  Manager->OnNetworkDeleted = [&](TObject*, const TGUID&) {
    ++LDeleted;
    // The exception must end inside the manager. If it escaped, it would surface in the source's
    // notification and so in the driven call.
    throw EConvertError(u"handler failed");
  };
  int LAdded = 0;
  Manager->OnNetworkAdded = [&](TObject*, const TGUID&) { ++LAdded; };
  // The manager is also the event sink, so a notification can be handed to it directly. This call
  // and the removal of wlan0 below make the two deletions counted.
  EXPECT_EQ(Manager->NetworkDeleted(Eth0), S_OK);
  EXPECT_NO_THROW(WinNlmDrivenSet(If(u"wlan0", 2)));
  EXPECT_NO_THROW(WinNlmDrivenRemove(u"wlan0"));
  EXPECT_EQ(LDeleted, 2);
  EXPECT_EQ(LAdded, 1);

  // only OnNetworkAdded: a deletion raises nothing
  TOwned<TKvNetwork> N(New<TKvNetwork>(nullptr));
  N->SetNetworkListManager(Manager.get());
  N->SetNetworkID(Eth0);
  int LOwnAdded = 0;
  N->OnNetworkAdded = [&](TObject*, const TGUID&) { ++LOwnAdded; };
  // With no handler assigned for it, a notification still answers S_OK and is simply not passed
  // on.
  EXPECT_EQ(N->NetworkDeleted(Eth0), S_OK);
  EXPECT_EQ(N->NetworkAdded(Eth0), S_OK);
  EXPECT_EQ(LOwnAdded, 1);

  // only OnConnectivityChanged on a connection: a property change raises nothing
  TOwned<TKvNetworkConnection> C(New<TKvNetworkConnection>(nullptr));
  C->SetNetworkListManager(Manager.get());
  C->SetConnectionID(WinNlmConnectionId(u"eth0"));
  std::vector<TKvNlmConnectivitySet> LSeen;
  C->OnConnectivityChanged = [&](TObject*, const TGUID&, const TKvNlmConnectivitySet& S) {
    // Recorded before the throw, so the check below can tell a swallowed exception from a handler
    // that never ran.
    LSeen.push_back(S);
    throw EAbort(u"");
  };
  EXPECT_EQ(C->NetworkConnectionPropertyChanged(WinNlmConnectionId(u"eth0"), 1), S_OK);
  EXPECT_TRUE(LSeen.empty());
  // Going from 2 to 1 turns the flag from nlmIPV4LocalNetwork into nlmIPV4Subnet, which gives
  // exactly one event.
  WinNlmDrivenSet(If(u"eth0", 1));
  EXPECT_EQ(LSeen, std::vector<TKvNlmConnectivitySet>{TKvNlmConnectivitySet{nlmIPV4Subnet}});
  EXPECT_EQ(C->Connectivity(), TKvNlmConnectivitySet{nlmIPV4Subnet});
}

TEST_F(NetworkList, AdapterNameComesFromTheRegistry) {
  TIntf<IKvNetworkConnection> C = Manager->OpenConnection(WinNlmConnectionId(u"eth0"), true);
  // The process id in the name keeps test processes running at the same time out of each other's
  // hive.
  const auto LFolder = std::filesystem::temp_directory_path() / ("kv-nlm-" + std::to_string(getpid()));
  std::filesystem::create_directories(LFolder);
  WinRegSetMachineHiveFolder(Utf8ToString(LFolder.string()));
  // With nothing stored for the adapter, the name is empty and no error is raised.
  EXPECT_EQ(C->GetAdapterName(), u"");
  // Writing below HKEY_LOCAL_MACHINE needs full elevation; without it only the empty answer is
  // checked.
  if (KvGetElevationLevel() == elFull) {
    TRegistry* R = New<TRegistry>(KEY_ALL_ACCESS);
    R->SetRootKey(HKEY_LOCAL_MACHINE);
    // The key path contains the adapter's identifier, not the connection's. The last argument
    // creates the key, as the hive starts out empty.
    ASSERT_TRUE(R->OpenKey(u"\\SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                               WinNlmAdapterId(u"eth0").ToString() + u"\\Connection",
                           true));
    R->WriteString(u"Name", u"Ethernet 2");
    R->Free();
    // The same object returned an empty name before, so the registry is read on each call and not
    // just when the connection is opened.
    EXPECT_EQ(C->GetAdapterName(), u"Ethernet 2");
  }
  // The hive setting is changed before the folder is deleted, so that it does not keep pointing at
  // a directory that is gone.
  WinRegSetMachineHiveFolder(u"");
  std::filesystem::remove_all(LFolder);
}

TEST_F(NetworkList, FailedStepsLeaveNothingBehind) {
  Manager->SetActive(false);
  int LHeard = 0;
  Manager->OnConnectivityChanged = [&](TObject*, const TKvNlmConnectivitySet&) { ++LHeard; };
  // a refused advise fails the activation; what was advised before is undone
  WinNlmFailAdvise(IID_INetworkConnectionEvents, E_ACCESSDENIED);
  try {
    Manager->SetActive(true);
    FAIL();
  } catch (const EOleSysError& E) {
    EXPECT_EQ(E.ErrorCode, E_ACCESSDENIED);
  }
  EXPECT_FALSE(Manager->Active());
  // All three cookies must be zero, including those of subscriptions made before the refused one.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Manager->EventCookies(i), 0);
  // A subscription left over from the failed activation would be heard here.
  WinNlmDrivenSet(If(u"eth0", 1));
  EXPECT_EQ(LHeard, 0);

  // a refused creation carries its code
  WinRevokeComClass(CLASS_NetworkListManager);
  try {
    Manager->SetActive(true);
    FAIL();
  } catch (const EOleSysError& E) {
    // ErrorCode is signed, so it is cast to compare with the hexadecimal form of "class not
    // registered".
    EXPECT_EQ(static_cast<uint32_t>(E.ErrorCode), 0x80040154u);
  }
  EXPECT_FALSE(Manager->Active());
  // The registration is shared by the whole process; without this the next activation, here and in
  // later tests, would fail in the same way.
  WinNlmRegisterClass();

  Manager->SetActive(true);
  for (int i = 0; i < 3; ++i) EXPECT_NE(Manager->EventCookies(i), 0);
  // Eth0 was left at 1 above, so going back to 2 is a real change and raises one event.
  WinNlmDrivenSet(If(u"eth0", 2));
  EXPECT_EQ(LHeard, 1);

  // a placed network whose subscription fails stays selected, unsubscribed
  TOwned<TKvNetwork> N(New<TKvNetwork>(nullptr));
  N->SetNetworkListManager(Manager.get());
  WinNlmFailAdvise(IID_INetworkEvents, E_FAIL);
  // A placed network differs from the manager here: the error is passed on, but the selection made
  // before it is kept.
  EXPECT_THROW(N->SetNetworkID(Eth0), EOleSysError);
  EXPECT_TRUE(N->Active());
  EXPECT_EQ(N->EventRef(), 0);
}

TEST_F(NetworkList, DestroyingTheManagerDropsTheLinkedComponents) {
  TOwned<TKvNetwork> N(New<TKvNetwork>(nullptr));
  N->SetNetworkListManager(Manager.get());
  N->SetNetworkID(Eth0);
  int LHeard = 0;
  N->OnNetworkConnectivityChanged = [&](TObject*, const TGUID&, const TKvNlmConnectivitySet&) { ++LHeard; };
  TIntf<IKvNetwork> LMade = Manager->OpenNetwork(Eth0, true);
  // N and LMade both outlive the manager on purpose. Its destruction has to clear their links, so
  // that N drops its selection and subscription, and LMade raises an error and does not reach for
  // a destroyed object.
  Manager.reset();
  EXPECT_EQ(N->NetworkListManager(), nullptr);
  EXPECT_FALSE(N->Active());
  EXPECT_EQ(N->EventRef(), 0);
  WinNlmDrivenSet(If(u"eth0", 1));
  EXPECT_EQ(LHeard, 0);
  try {
    LMade->GetNetworkName();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"The NetworkListManager is not assigned");
  }
}

// ---------------------------------------------------------------------------
// The kernel source, in a network namespace of its own.

namespace {

// Returns 0 only if the command succeeded; in a chain joined with && the first failure decides the
// result.
int Shell(const char* ACommand) { return std::system(ACommand); }

// Collects the manager's connectivity events (raised on the reader thread).
struct TSeen {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TKvNlmConnectivitySet> Events;
  // Waits up to ten seconds for the latest event to equal AWanted and returns false on timeout.
  // The condition is tested before sleeping, so an event that came before the call counts. Passing
  // states in between are tolerated, because only the last entry is compared.
  bool WaitFor(const TKvNlmConnectivitySet& AWanted) {
    std::unique_lock g(Lock);
    return Changed.wait_for(g, std::chrono::seconds(10), [&] {
      return !Events.empty() && Events.back() == AWanted;
    });
  }
};

}  // namespace

TEST(NetworkListNetlink, NamespaceChild) {
  // The variable is set by ConnectivityFollowsTheKernel just before it re-executes the binary. In
  // a normal run this test must not touch the host's interfaces.
  if (!getenv("KV_NLM_NETNS_CHILD")) GTEST_SKIP() << "runs inside the namespace test only";
  TOwned<TKvNetworkListManager> M(New<TKvNetworkListManager>(nullptr));
  TSeen LSeen;
  M->OnConnectivityChanged = [&](TObject*, const TKvNlmConnectivitySet& S) {
    std::lock_guard g(LSeen.Lock);
    LSeen.Events.push_back(S);
    LSeen.Changed.notify_all();
  };
  M->SetActive(true);
  // A new namespace holds nothing but its loopback, which gives a known starting point.
  EXPECT_EQ(M->Connectivity(), TKvNlmConnectivitySet{nlmDisconnected});
  EXPECT_EQ(M->NetworkCount(), 0);  // the loopback is no network

  // A veth link has no carrier until both ends are up, so the peer is raised too. Both ends count
  // as networks, hence the count of 2 below.
  ASSERT_EQ(Shell("ip link add kvnlm0 type veth peer name kvnlm1 && ip link set kvnlm1 up && ip link set kvnlm0 up"), 0);
  ASSERT_EQ(Shell("ip addr add 10.77.0.1/24 dev kvnlm0"), 0);
  EXPECT_TRUE(LSeen.WaitFor(TKvNlmConnectivitySet{nlmIPV4LocalNetwork}));
  EXPECT_FALSE(M->IsConnectedToInternet());
  // The gateway lies in the subnet just assigned, or the kernel would refuse the route. No host
  // answers there: nlmIPV4Internet follows from the default route, not from a reachability probe.
  ASSERT_EQ(Shell("ip route add default via 10.77.0.2 dev kvnlm0"), 0);
  EXPECT_TRUE(LSeen.WaitFor(TKvNlmConnectivitySet{nlmIPV4Internet}));
  EXPECT_EQ(M->Connectivity(), TKvNlmConnectivitySet{nlmIPV4Internet});
  EXPECT_TRUE(M->IsConnectedToInternet());
  TIntf<IKvNetwork> N = M->OpenNetwork(WinNlmNetworkId(u"kvnlm0"), true);
  EXPECT_EQ(N->GetNetworkName(), u"kvnlm0");
  EXPECT_EQ(M->NetworkCount(), 2);
  // Deleting one end of a veth pair removes the other with it, so no network remains.
  ASSERT_EQ(Shell("ip link del kvnlm0"), 0);
  EXPECT_TRUE(LSeen.WaitFor(TKvNlmConnectivitySet{nlmDisconnected}));
  // The manager is still active, so the reader thread may still be adding events.
  std::lock_guard g(LSeen.Lock);
  // A lower bound, because the kernel may report steps in between. The first event is the one for
  // the address: bringing up links without an address did not change the connectivity.
  ASSERT_GE(LSeen.Events.size(), 3u);
  EXPECT_EQ(LSeen.Events.front(), TKvNlmConnectivitySet{nlmIPV4LocalNetwork});
}

TEST(NetworkListNetlink, ConnectivityFollowsTheKernel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace (CI runs as root)";
  if (getenv("KV_NLM_NETNS_CHILD")) GTEST_SKIP();
  // The namespace is entered in a child, so the process running the other tests keeps its own
  // network.
  pid_t LChild = fork();
  ASSERT_GE(LChild, 0);
  if (LChild == 0) {
    // The exit codes tell the parent what happened: 77 means no namespace could be made and
    // becomes a skip, while 78, a failed exec, counts as a failure. _exit avoids flushing output
    // buffers copied from the parent.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    // IPv6 link-local addresses would add IPv6 flags: the test follows IPv4.
    for (const char* LPath : {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"})
      if (FILE* f = fopen(LPath, "w")) {
        // These settings belong to the namespace, so they are written after unshare and before any
        // interface is created. A path that cannot be opened is passed over.
        fputs("1", f);
        fclose(f);
      }
    setenv("KV_NLM_NETNS_CHILD", "1", 1);
    // Executing the binary again gives a process in which the driven source has not been chosen,
    // so the manager starts on the kernel source. The namespace and the environment variable
    // survive the exec.
    const char* LArgs[] = {"/proc/self/exe", "--gtest_filter=NetworkListNetlink.NamespaceChild", nullptr};
    execv(LArgs[0], const_cast<char* const*>(LArgs));
    _exit(78);
  }
  int LStatus = 0;
  ASSERT_EQ(waitpid(LChild, &LStatus, 0), LChild);
  // Fails if the child was ended by a signal, in which case there is no exit code to read.
  ASSERT_TRUE(WIFEXITED(LStatus));
  if (WEXITSTATUS(LStatus) == 77) GTEST_SKIP() << "no network namespace here (unshare refused)";
  EXPECT_EQ(WEXITSTATUS(LStatus), 0) << "the namespace child failed (its output is above)";
}
