// A model of the network list service, over the kernel's interfaces.
//
// What it models: the service class CLASS_NetworkListManager in the COM
// model's class table, with its interfaces as the platform publishes them.
// Every network interface but the loopback is one network with one
// connection, with identifiers made from the interface's name (the same
// name gives the same identifiers). Connectivity per address family: an
// interface that is down, or has no address of the family, gives nothing;
// with only link-local addresses "subnet", with other addresses "local
// network", and with a default route through it "internet". The machine's
// connectivity joins those of all interfaces. Names, descriptions and
// categories keep what is written (for this process); domain types are
// always "non-domain"; "no traffic" is never reported.
//
// The service starts at the first CoCreateInstance of its class: an
// rtnetlink socket (link, address and route groups), a dump, and one reader
// thread that raises the events on the sinks. Before that, a test may pick
// the driven source instead, whose interfaces it sets by hand (events are
// then raised on the calling thread).
#pragma once

#include <vector>

#include "Rtl.h"
#include "WinCOM.h"

namespace Korvane {

inline constexpr TGUID CLASS_NetworkListManager = TGUID::Parse("{DCB00C01-570F-4A9B-8D69-199FDBA5723B}");

constexpr DWORD NLM_CONNECTIVITY_DISCONNECTED = 0;
constexpr DWORD NLM_CONNECTIVITY_IPV4_NOTRAFFIC = 0x0001;
constexpr DWORD NLM_CONNECTIVITY_IPV6_NOTRAFFIC = 0x0002;
constexpr DWORD NLM_CONNECTIVITY_IPV4_SUBNET = 0x0010;
constexpr DWORD NLM_CONNECTIVITY_IPV4_LOCALNETWORK = 0x0020;
constexpr DWORD NLM_CONNECTIVITY_IPV4_INTERNET = 0x0040;
constexpr DWORD NLM_CONNECTIVITY_IPV6_SUBNET = 0x0100;
constexpr DWORD NLM_CONNECTIVITY_IPV6_LOCALNETWORK = 0x0200;
constexpr DWORD NLM_CONNECTIVITY_IPV6_INTERNET = 0x0400;

constexpr DWORD NLM_ENUM_NETWORK_CONNECTED = 1;
constexpr DWORD NLM_ENUM_NETWORK_DISCONNECTED = 2;
constexpr DWORD NLM_ENUM_NETWORK_ALL = 3;

constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_NAME = 0x04;
constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_DESCRIPTION = 0x02;
constexpr DWORD NLM_NETWORK_PROPERTY_CHANGE_CATEGORY_VALUE = 0x10;

// An unknown network or connection.
constexpr HRESULT NLM_E_NOT_FOUND = static_cast<HRESULT>(0x80070490u);


class INetwork;
class INetworkConnection;

class IEnumNetworks : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00003-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT Next(Cardinal ACount, INetwork** AItems, Cardinal* AFetched) = 0;
  virtual HRESULT Skip(Cardinal ACount) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumNetworks** AEnum) = 0;
};

class IEnumNetworkConnections : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00006-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT Next(Cardinal ACount, INetworkConnection** AItems, Cardinal* AFetched) = 0;
  virtual HRESULT Skip(Cardinal ACount) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumNetworkConnections** AEnum) = 0;
};

class INetwork : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00002-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT GetName(String& AName) = 0;
  virtual HRESULT SetName(const String& AName) = 0;
  virtual HRESULT GetDescription(String& ADescription) = 0;
  virtual HRESULT SetDescription(const String& ADescription) = 0;
  virtual HRESULT GetNetworkId(TGUID& AID) = 0;
  virtual HRESULT GetDomainType(DWORD& ADomainType) = 0;
  virtual HRESULT GetNetworkConnections(IEnumNetworkConnections** AEnum) = 0;
  // Creation and last connection as FILETIME values (low, high words).
  virtual HRESULT GetTimeCreatedAndConnected(DWORD& ACreatedLow, DWORD& ACreatedHigh, DWORD& AConnectedLow,
                                             DWORD& AConnectedHigh) = 0;
  virtual HRESULT get_IsConnectedToInternet(WordBool& AValue) = 0;
  virtual HRESULT get_IsConnected(WordBool& AValue) = 0;
  virtual HRESULT GetConnectivity(DWORD& AFlags) = 0;
  virtual HRESULT GetCategory(DWORD& ACategory) = 0;
  virtual HRESULT SetCategory(DWORD ACategory) = 0;
};

class INetworkConnection : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00005-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT GetNetwork(INetwork** ANetwork) = 0;
  virtual HRESULT get_IsConnectedToInternet(WordBool& AValue) = 0;
  virtual HRESULT get_IsConnected(WordBool& AValue) = 0;
  virtual HRESULT GetConnectivity(DWORD& AFlags) = 0;
  virtual HRESULT GetConnectionId(TGUID& AID) = 0;
  virtual HRESULT GetAdapterId(TGUID& AID) = 0;
  virtual HRESULT GetDomainType(DWORD& ADomainType) = 0;
};

class INetworkListManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00000-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT GetNetworks(DWORD AFlags, IEnumNetworks** AEnum) = 0;
  virtual HRESULT GetNetwork(const TGUID& AID, INetwork** ANetwork) = 0;
  virtual HRESULT GetNetworkConnections(IEnumNetworkConnections** AEnum) = 0;
  virtual HRESULT GetNetworkConnection(const TGUID& AID, INetworkConnection** AConnection) = 0;
  virtual HRESULT get_IsConnectedToInternet(WordBool& AValue) = 0;
  virtual HRESULT get_IsConnected(WordBool& AValue) = 0;
  virtual HRESULT GetConnectivity(DWORD& AFlags) = 0;
};

class INetworkListManagerEvents : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00001-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT ConnectivityChanged(DWORD ANewConnectivity) = 0;
};

class INetworkEvents : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00004-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT NetworkAdded(const TGUID& ANetworkId) = 0;
  virtual HRESULT NetworkDeleted(const TGUID& ANetworkId) = 0;
  virtual HRESULT NetworkConnectivityChanged(const TGUID& ANetworkId, DWORD ANewConnectivity) = 0;
  virtual HRESULT NetworkPropertyChanged(const TGUID& ANetworkId, DWORD AFlags) = 0;
};

class INetworkConnectionEvents : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{DCB00007-570F-4A9B-8D69-199FDBA5723B}");
  virtual HRESULT NetworkConnectionConnectivityChanged(const TGUID& AConnectionId, DWORD ANewConnectivity) = 0;
  virtual HRESULT NetworkConnectionPropertyChanged(const TGUID& AConnectionId, DWORD AFlags) = 0;
};

// ---------------------------------------------------------------------------
// The model's own controls

// One interface of the driven source.
struct TWinNlmInterface {
  String Name;
  bool Up = true;
  // 0 none, 1 link-local only, 2 other addresses
  int IPv4 = 0;
  int IPv6 = 0;
  bool DefaultRouteV4 = false;
  bool DefaultRouteV6 = false;
};

// Picks the driven source; false once the service has started.
bool WinNlmUseDrivenSource();
// Adds or replaces (by name) an interface of the driven source, or removes
// one, and raises the events the change brings.
void WinNlmDrivenSet(const TWinNlmInterface& AInterface);
void WinNlmDrivenRemove(const String& AName);
// Makes the next Advise on the point AIID fail with AResult (0: succeed).
void WinNlmFailAdvise(const TGUID& AIID, HRESULT AResult);
// Raises a network property change (as a write by another program would).
void WinNlmRaisePropertyChange(const TGUID& ANetworkId, DWORD AFlags);
// The identifiers the model gives the interface of that name.
TGUID WinNlmNetworkId(const String& AInterfaceName);
TGUID WinNlmConnectionId(const String& AInterfaceName);
TGUID WinNlmAdapterId(const String& AInterfaceName);
// Whether the service has started, and whether its reader thread runs.
bool WinNlmStarted();
// Puts the class back into the class table (after a test revoked it).
void WinNlmRegisterClass();

}  // namespace Korvane
