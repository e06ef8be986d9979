// Network list components (unit uKvNetworkListManager): the network list
// service behind TKvNetworkListManager (machine-wide answers, networks and
// connections, every notification as an event), TKvNetwork and
// TKvNetworkConnection (one network or connection and its notifications).
// The service is the model of WinNetworkList.h: the kernel's interfaces,
// addresses and default routes.
//
// Notifications arrive on the service's thread and the handlers run there.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "Rtl.h"
#include "WinNetworkList.h"
#include "uKvCOMObj.h"

namespace Korvane {

inline constexpr char16_t SNLMNotSupported[] =
    u"The Network List Manager is only supported by Windows Vista or newer systems!";
inline constexpr char16_t SNLMNotActive[] = u"The Network List Manager is not active!";
inline constexpr char16_t SNLMNotAssigned[] = u"The NetworkListManager is not assigned";
inline constexpr char16_t SNLMNoNetworkSelected[] = u"No network has been selected!";
inline constexpr char16_t SNLMNoConnectionSelected[] = u"No networkconnection has been selected!";
inline constexpr char16_t SNLMAlreadyActivated[] = u"Already activated";
inline constexpr char16_t SNLMNoNetworkWithID[] = u"There is no network with the ID \"%s\"!";
inline constexpr char16_t SNLMErrorNoNetworkWithID[] = u"Error: %d; There is no network with the ID \"%s\"!";
inline constexpr char16_t SNLMErrorNoConnectionWithID[] = u"Error: %d; There is no networkconnection with the ID \"%s\"!";
inline constexpr char16_t SNLMFailedToGetConnection[] = u"Failed to get the NetworkConnection!";
inline constexpr char16_t SNLMNoContainer[] = u"Failed to get the IConnectionPointContainer from the NLM";
inline constexpr char16_t SNLMNoListManagerEvents[] =
    u"Failed to get the IID_INetworkListManagerEvents from the Connectionpoint Container!";
inline constexpr char16_t SNLMNoConnectionEvents[] =
    u"Failed to get the IID_INetworkConnectionEvents from the Connectionpoint Container!";
inline constexpr char16_t SNLMNoNetworkEvents[] =
    u"Failed to get the IID_INetworkEvents from the Connectionpoint Container!";
inline constexpr char16_t SNLMNoNetworkContainer[] = u"Failed to get the IConnectionPointContainer from the Network";
inline constexpr char16_t SNLMNoConnectionPoint[] = u"Failed to get the ConnectionPoint from the Connectionpoint Container!";

inline constexpr TGUID IID_INetworkListManager = INetworkListManager::IID;
inline constexpr TGUID IID_INetworkListManagerEvents = INetworkListManagerEvents::IID;
inline constexpr TGUID IID_INetwork = INetwork::IID;
inline constexpr TGUID IID_IEnumNetworks = IEnumNetworks::IID;
inline constexpr TGUID IID_INetworkEvents = INetworkEvents::IID;
inline constexpr TGUID IID_INetworkConnection = INetworkConnection::IID;
inline constexpr TGUID IID_IEnumNetworkConnections = IEnumNetworkConnections::IID;
inline constexpr TGUID IID_INetworkConnectionEvents = INetworkConnectionEvents::IID;
inline constexpr TGUID IID_IPropertyBag = TGUID::Parse("{55272A00-42CB-11CE-8135-00AA004BB851}");
inline constexpr TGUID IID_IErrorLog = TGUID::Parse("{3127CA40-446E-11CE-8135-00AA004BB851}");
inline constexpr TGUID LIBID_NETWORKLIST = TGUID::Parse("{DCB00D01-570F-4A9B-8D69-199FDBA5723B}");

enum class TKvNlmConnectivity : uint8_t {
  nlmDisconnected,
  nlmIPV4NoTraffic,
  nlmIPV6NoTraffic,
  nlmIPV4Subnet,
  nlmIPV4LocalNetwork,
  nlmIPV4Internet,
  nlmIPV6Subnet,
  nlmIPV6LocalNetwork,
  nlmIPV6Internet
};
using enum TKvNlmConnectivity;
using TKvNlmConnectivitySet = TSet<TKvNlmConnectivity>;
enum class TKvNlmDomainType : uint8_t { nlmDtNonDomainNetwork,
                                        nlmDtDomainNetwork,
                                        nlmDtDomainAuthenticated };
using enum TKvNlmDomainType;
enum class TKvNlmNetworkCategory : uint8_t { nlmNcPublic,
                                             nlmNcPrivate,
                                             nlmNcDomainAuthenicated };
using enum TKvNlmNetworkCategory;
enum class TKvNlmNetworkPropChange : uint8_t {
  nlmNpcConnection,
  nlmNpcDescription,
  nlmNpcName,
  nlmNpcIcon,
  nlmNpcCategoryValue
};
using enum TKvNlmNetworkPropChange;
using TKvNlmNetworkPropChanges = TSet<TKvNlmNetworkPropChange>;
enum class TKvNlmConnectionPropChange : uint8_t { nlmNcpcAuthentication };
using enum TKvNlmConnectionPropChange;
using TKvNlmConnectionPropChanges = TSet<TKvNlmConnectionPropChange>;

// The service's flag words as sets: 0 is [nlmDisconnected]; unknown bits
// are ignored.
TKvNlmConnectivitySet KvNlmConnectivity(DWORD AFlags);
TKvNlmNetworkPropChanges KvNlmNetworkPropChanges(DWORD AFlags);
TKvNlmConnectionPropChanges KvNlmConnectionPropChanges(DWORD AFlags);

using TKvNetworkEvent = std::function<void(TObject* ASender, const TGUID& ANetworkID)>;
using TKvNetworkPropertyEvent =
    std::function<void(TObject* ASender, const TGUID& ANetworkID, const TKvNlmNetworkPropChanges& AChanges)>;
using TKvNlmConnectivityEvent = std::function<void(TObject* ASender, const TKvNlmConnectivitySet& ANewConnectivity)>;
using TKvNetworkConnectivityEvent =
    std::function<void(TObject* ASender, const TGUID& ANetworkID, const TKvNlmConnectivitySet& ANewConnectivity)>;
using TKvNetworkConnectionPropertyEvent =
    std::function<void(TObject* ASender, const TGUID& AConnectionID, const TKvNlmConnectionPropChanges& AChanges)>;
using TKvNetworkConnectionConnectivityEvent =
    std::function<void(TObject* ASender, const TGUID& AConnectionID, const TKvNlmConnectivitySet& ANewConnectivity)>;

class IKvNetworkConnection;

class IKvNetwork : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{EA7CC14F-2F91-4454-9628-FB2785E54853}");
  virtual TKvNlmNetworkCategory GetCategory() = 0;
  virtual TKvNlmConnectivitySet GetConnectivity() = 0;
  virtual String GetDescription() = 0;
  virtual TKvNlmDomainType GetDomainType() = 0;
  virtual bool GetIsConnected() = 0;
  virtual bool GetIsConnectedToInternet() = 0;
  virtual TGUID GetNetworkID() = 0;
  virtual String GetNetworkName() = 0;
  virtual Integer GetConnections(std::vector<TIntf<IKvNetworkConnection>>& AInterfaceList) = 0;
  virtual void SetCategory(TKvNlmNetworkCategory AValue) = 0;
  virtual void SetDescription(const String& AValue) = 0;
  virtual void SetNetworkName(const String& AValue) = 0;
};

class IKvNetworkConnection : public virtual IInterface {
 public:
  static constexpr TGUID IID = TGUID::Parse("{052DB589-5BC5-4DD0-A282-790B3EE434F8}");
  virtual TIntf<IKvNetwork> GetNetwork() = 0;
  virtual TGUID GetAdapterID() = 0;
  virtual String GetAdapterName() = 0;
  virtual TGUID GetConnectionID() = 0;
  virtual TKvNlmConnectivitySet GetConnectivity() = 0;
  virtual TKvNlmDomainType GetDomainType() = 0;
  virtual bool GetIsConnected() = 0;
  virtual bool GetIsConnectedToInternet() = 0;
};

class TKvNetworkListManager;

// Placed by an application (owned, counting off, subscribed on selection)
// or made by a manager (no owner, freed with its last reference, never
// subscribed).
class TKvNLMBase : public TComponent {
 public:
  KV_CLASS(TKvNLMBase, TComponent, u"uKvNetworkListManager")
  explicit TKvNLMBase(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;

  TKvNetworkListManager* NetworkListManager() const { return FNetworkListManager; }
  void SetNetworkListManagerProp(TKvNetworkListManager* AValue) { SetNetworkListManager(AValue); }
  Integer RefCount() const { return FRefCount.load(); }
  bool AutoDestroy() const { return FAutoDestroy; }
  Integer EventRef() const { return FEventRef; }

  virtual void CheckActive();
  virtual void SetNetworkListManager(TKvNetworkListManager* AValue);

 protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The manager's service object, or nil.
  INetworkListManager* Source() const;
  void Subscribe(INetworkListManager* ASource, const TGUID& AIID, IInterface* ASink);
  void Unsubscribe(const TGUID& AIID);

  TKvNetworkListManager* FNetworkListManager = nullptr;
  std::atomic<int32_t> FRefCount{1};
  bool FAutoDestroy = false;
  Integer FEventRef = 0;

 private:
  bool FManagerGoing = false;
  TIntf<IInterface> FEventSource;  // where FEventRef was given
};

class TKvNetwork : public TKvNLMBase, public virtual INetworkEvents, public virtual IKvNetwork {
 public:
  KV_CLASS(TKvNetwork, TKvNLMBase, u"uKvNetworkListManager")
  using TKvNLMBase::TKvNLMBase;
  ~TKvNetwork() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvNLMBase::_AddRef(); }
  int32_t _Release() override { return TKvNLMBase::_Release(); }

  void CheckActive() override;
  void SetNetworkListManager(TKvNetworkListManager* AValue) override;
  bool Active() const;

  String NetworkName() { return GetNetworkName(); }
  void SetNetworkName(const String& AValue) override;
  String Description() { return GetDescription(); }
  void SetDescription(const String& AValue) override;
  TGUID NetworkID() { return GetNetworkID(); }
  void SetNetworkID(const TGUID& AValue);
  TKvNlmDomainType DomainType() { return GetDomainType(); }
  TKvNlmNetworkCategory Category() { return GetCategory(); }
  void SetCategory(TKvNlmNetworkCategory AValue) override;
  bool IsConnected() { return GetIsConnected(); }
  bool IsConnectedToInternet() { return GetIsConnectedToInternet(); }
  TKvNlmConnectivitySet Connectivity() { return GetConnectivity(); }
  void GetTimeCreatedAndConnected(TDateTime& ACreatedOn, TDateTime& ALastConnectedOn);
  // Takes the service's network (nil: none), moving the subscription.
  void SetNetwork(const TIntf<INetwork>& ANetwork);

  TKvNlmNetworkCategory GetCategory() override;
  TKvNlmConnectivitySet GetConnectivity() override;
  String GetDescription() override;
  TKvNlmDomainType GetDomainType() override;
  bool GetIsConnected() override;
  bool GetIsConnectedToInternet() override;
  TGUID GetNetworkID() override;
  String GetNetworkName() override;
  Integer GetConnections(std::vector<TIntf<IKvNetworkConnection>>& AInterfaceList) override;

  HRESULT NetworkAdded(const TGUID& ANetworkId) override;
  HRESULT NetworkDeleted(const TGUID& ANetworkId) override;
  HRESULT NetworkConnectivityChanged(const TGUID& ANetworkId, DWORD ANewConnectivity) override;
  HRESULT NetworkPropertyChanged(const TGUID& ANetworkId, DWORD AFlags) override;

  TKvNetworkEvent OnNetworkAdded, OnNetworkDeleted;
  TKvNetworkConnectivityEvent OnNetworkConnectivityChanged;
  TKvNetworkPropertyEvent OnNetworkPropertyChanged;

 private:
  bool IsMine(const TGUID& AID);
  TIntf<INetwork> FNetwork;
};

class TKvNetworkConnection : public TKvNLMBase,
                             public virtual INetworkConnectionEvents,
                             public virtual IKvNetworkConnection {
 public:
  KV_CLASS(TKvNetworkConnection, TKvNLMBase, u"uKvNetworkListManager")
  using TKvNLMBase::TKvNLMBase;
  ~TKvNetworkConnection() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;
  int32_t _AddRef() override { return TKvNLMBase::_AddRef(); }
  int32_t _Release() override { return TKvNLMBase::_Release(); }

  void CheckActive() override;
  void SetNetworkListManager(TKvNetworkListManager* AValue) override;
  bool Active() const;

  TGUID ConnectionID() { return GetConnectionID(); }
  void SetConnectionID(const TGUID& AValue);
  TGUID AdapterId() { return GetAdapterID(); }
  String AdapterName() { return GetAdapterName(); }
  TKvNlmDomainType DomainType() { return GetDomainType(); }
  bool IsConnected() { return GetIsConnected(); }
  bool IsConnectedToInternet() { return GetIsConnectedToInternet(); }
  TKvNlmConnectivitySet Connectivity() { return GetConnectivity(); }
  void SetNetworkConnection(const TIntf<INetworkConnection>& AConnection);

  TIntf<IKvNetwork> GetNetwork() override;
  TGUID GetAdapterID() override;
  String GetAdapterName() override;
  TGUID GetConnectionID() override;
  TKvNlmConnectivitySet GetConnectivity() override;
  TKvNlmDomainType GetDomainType() override;
  bool GetIsConnected() override;
  bool GetIsConnectedToInternet() override;

  HRESULT NetworkConnectionConnectivityChanged(const TGUID& AConnectionId, DWORD ANewConnectivity) override;
  HRESULT NetworkConnectionPropertyChanged(const TGUID& AConnectionId, DWORD AFlags) override;

  TKvNetworkConnectionConnectivityEvent OnConnectivityChanged;
  TKvNetworkConnectionPropertyEvent OnPropertyChanged;

 private:
  bool IsMine(const TGUID& AID);
  TIntf<INetworkConnection> FNetworkConnection;
};

class TKvNetworkListManager : public TComponent,
                              public virtual INetworkEvents,
                              public virtual INetworkConnectionEvents,
                              public virtual INetworkListManagerEvents {
 public:
  KV_CLASS(TKvNetworkListManager, TComponent, u"uKvNetworkListManager")
  explicit TKvNetworkListManager(TComponent* AOwner) : TComponent(AOwner) {}
  void BeforeDestruction() override;

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override;

  bool Active() const { return bool(FNetworkListManager); }
  void SetActive(bool AValue);
  void CheckActive();
  bool IsConnected();
  bool IsConnectedToInternet();
  TKvNlmConnectivitySet Connectivity();
  TIntf<IKvNetwork> OpenNetwork(const TGUID& ANetworkID, bool ARaiseWhenNotFound);
  TIntf<IKvNetworkConnection> OpenConnection(const TGUID& AConnectionID, bool ARaiseWhenNotFound);
  Integer NetworkCount();
  Integer NetworkConnectionCount();
  TIntf<IKvNetwork> GetNetwork(Integer AIdx);
  TIntf<IKvNetworkConnection> GetNetworkConnection(Integer AIdx);
  TIntf<IKvNetwork> Networks(Integer AIdx) { return GetNetwork(AIdx); }
  TIntf<IKvNetworkConnection> NetworkConnections(Integer AIdx) { return GetNetworkConnection(AIdx); }
  // The service object while active.
  INetworkListManager* ServiceObject() const { return FNetworkListManager.get(); }
  Integer EventCookies(Integer AIndex) const {
    return AIndex == 0 ? FNetworkListManagerEvtRef : AIndex == 1 ? FNetworkListManagerConnEvtRef
                                                                 : FNetworkListManagerNetwEvtRef;
  }

  HRESULT ConnectivityChanged(DWORD ANewConnectivity) override;
  HRESULT NetworkAdded(const TGUID& ANetworkId) override;
  HRESULT NetworkDeleted(const TGUID& ANetworkId) override;
  HRESULT NetworkConnectivityChanged(const TGUID& ANetworkId, DWORD ANewConnectivity) override;
  HRESULT NetworkPropertyChanged(const TGUID& ANetworkId, DWORD AFlags) override;
  HRESULT NetworkConnectionConnectivityChanged(const TGUID& AConnectionId, DWORD ANewConnectivity) override;
  HRESULT NetworkConnectionPropertyChanged(const TGUID& AConnectionId, DWORD AFlags) override;

  TKvNlmConnectivityEvent OnConnectivityChanged;
  TKvNetworkEvent OnNetworkAdded, OnNetworkDeleted;
  TKvNetworkConnectivityEvent OnNetworkConnectivityChanged;
  TKvNetworkPropertyEvent OnNetworkPropertyChanged;
  TKvNetworkConnectionConnectivityEvent OnConnectionConnectivityChanged;
  TKvNetworkConnectionPropertyEvent OnConnectionPropertyChanged;

 private:
  void CreateNLM();
  void ReleaseNLM();
  TIntf<INetworkListManager> FNetworkListManager;
  Integer FNetworkListManagerEvtRef = 0;
  Integer FNetworkListManagerConnEvtRef = 0;
  Integer FNetworkListManagerNetwEvtRef = 0;
};

}  // namespace Korvane
