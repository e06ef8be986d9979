/*
 * Presents the machine's network interfaces as networks and connections through COM-style objects,
 * and tells registered sinks when they change. Interface lists come from the kernel, read again by
 * a reader thread whenever netlink reports something, or from a driven source set by calls. Both
 * end in Apply, which compares the list with the kept records, updates them under Lock and passes
 * the resulting events to Deliver. The objects handed out hold shared records, so they show the
 * present state and not the state at their creation. Where both mutexes are needed, Delivering is
 * taken before Lock, and sinks are called with Lock released.
 */
#include "WinNetworkList.h"

#include "WinRtNetlink.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Korvane {

namespace {

// ---------------------------------------------------------------------------
// Identifiers made from names: two FNV-1a hashes, shaped as a name-based GUID.

TGUID NameGuid(const char* AKind, const String& AName) {
  // The two hashes start from different seeds and take each byte differently (h2 adds 0x5B first),
  // so together they give 128 bits that do not simply mirror each other.
  uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
  auto mix = [&](uint8_t b) {
    h1 = (h1 ^ b) * 0x100000001b3ull;
    h2 = (h2 ^ (b + 0x5Bu)) * 0x100000001b3ull;
  };
  for (const char* p = AKind; *p; ++p) mix(static_cast<uint8_t>(*p));
  // The zero byte ends the kind, so that a kind and a name cannot run together into the same byte
  // sequence as another pair.
  mix(0);
  // Each character goes in as two bytes, low byte first, so characters above 0xFF count in full.
  // The result depends on nothing but the kind and the name, which keeps an interface's
  // identifiers the same from one run to the next.
  for (Char c : AName) {
    mix(static_cast<uint8_t>(c & 0xFF));
    mix(static_cast<uint8_t>(c >> 8));
  }
  TGUID g;
  g.D1 = static_cast<uint32_t>(h1 >> 32);
  g.D2 = static_cast<uint16_t>(h1 >> 16);
  // Keeps the low 12 bits of h1 and puts 5 in the top four: low bits 0xABCD become 0x5BCD.
  g.D3 = static_cast<uint16_t>((h1 & 0x0FFF) | 0x5000);  // version 5: name-based
  for (int i = 0; i < 8; ++i) g.D4[i] = static_cast<uint8_t>(h2 >> (56 - 8 * i));
  // Forces the two top bits to 10, the variant of standard GUIDs: 0xFF becomes 0xBF.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

// Turns one interface's state into connectivity bits, the two address families separately. An
// address slot is 0 for none, 1 for link scope, 2 for wider scope. A default route counts only
// when its family has an address. For example, Up with IPv4 = 2, DefaultRouteV4 set, IPv6 = 1 and
// no IPv6 route gives IPV4_INTERNET | IPV6_SUBNET. An interface that is down gives 0 whatever its
// addresses.
DWORD FlagsOf(const TWinNlmInterface& I) {
  if (!I.Up) return 0;
  DWORD f = 0;
  if (I.IPv4)
    f |= I.DefaultRouteV4 ? NLM_CONNECTIVITY_IPV4_INTERNET
         : I.IPv4 == 1    ? NLM_CONNECTIVITY_IPV4_SUBNET
                          : NLM_CONNECTIVITY_IPV4_LOCALNETWORK;
  if (I.IPv6)
    f |= I.DefaultRouteV6 ? NLM_CONNECTIVITY_IPV6_INTERNET
         : I.IPv6 == 1    ? NLM_CONNECTIVITY_IPV6_SUBNET
                          : NLM_CONNECTIVITY_IPV6_LOCALNETWORK;
  return f;
}

// One family with a default route is enough to count as connected to the internet; no remote host
// is asked.
constexpr DWORD KInternetFlags = NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET;

// FILETIME now: 100 ns since 1601.
uint64_t FileTimeNow() {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // A microsecond is ten 100 ns units, and the constant is the distance from 1601 to 1970 in those
  // units. One second after the start of 1970 gives 10000000 + 116444736000000000 =
  // 116444736010000000.
  return static_cast<uint64_t>(us) * 10 + 116444736000000000ull;
}

// One interface's lasting state, serving both as its network and as that network's single
// connection. Fields that change after creation are read and written under the service's Lock.
// When the interface goes away, Present becomes false and Flags 0, but the record stays, so
// objects still holding it keep working.
struct TNetRecord {
  String Interface;
  TGUID NetworkId, ConnectionId, AdapterId;
  String Name, Description;
  DWORD Category = 0;
  // Created is when the interface was first seen. Connected is set at each change to non-zero
  // flags, also from one non-zero value to another, and is 0 until the first.
  uint64_t Created = 0, Connected = 0;
  bool Present = false;
  DWORD Flags = 0;
};
using PNetRecord = std::shared_ptr<TNetRecord>;

// One change to report, collected under Lock and delivered after it is released. ID is a
// connection's for ekConnConn, empty for ekMachine and a network's for the other kinds.
struct TNlmEvent {
  enum TKind { ekAdded,
               ekDeleted,
               ekNetConn,
               ekNetProp,
               ekConnConn,
               ekMachine } Kind;
  TGUID ID;
  DWORD Flags;
};

class TNlmService;
TNlmService& Service();

// ---------------------------------------------------------------------------
// Objects handed out

class TModelNetwork;

// Enumerator over a fixed list of records taken at its creation: interfaces that appear later are
// not in it, though the items it makes read their records live. FIndex is the next item to hand
// out and stays at or below the list's size.
template <class TEnumIntf, class TItemIntf, class TItem>
class TModelEnum : public TInterfacedObject, public virtual TEnumIntf {
 public:
  TModelEnum(std::vector<PNetRecord> AItems, size_t AIndex = 0) : FItems(std::move(AItems)), FIndex(AIndex) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<TEnumIntf>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  // Makes a new object for each item, and Detach leaves its reference to the caller, who must
  // release it. With three items, Next(2) gives two and S_OK, and a second Next(2) gives one and
  // S_FALSE. Slots beyond the fetched count are not written, so the caller must go by AFetched or
  // the result.
  HRESULT Next(Cardinal ACount, TItemIntf** AItems, Cardinal* AFetched) override {
    if (!AItems && ACount) return E_POINTER;
    Cardinal n = 0;
    while (n < ACount && FIndex < FItems.size()) AItems[n++] = TIntf<TItemIntf>(New<TItem>(FItems[FIndex++])).Detach();
    if (AFetched) *AFetched = n;
    return n == ACount ? S_OK : S_FALSE;
  }
  HRESULT Skip(Cardinal ACount) override {
    size_t LLeft = FItems.size() - FIndex;
    // Stops at the end of the list: with three items and FIndex 2, Skip(5) moves to 3 and answers
    // S_FALSE.
    FIndex += std::min<size_t>(LLeft, ACount);
    return LLeft >= ACount ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FIndex = 0;
    return S_OK;
  }
  // The copy starts at the current position, not at the beginning, and moves on independently from
  // there.
  HRESULT Clone(TEnumIntf** AEnum) override {
    if (!AEnum) return E_POINTER;
    *AEnum = TIntf<TEnumIntf>(New<TModelEnum>(FItems, FIndex)).Detach();
    return S_OK;
  }

 private:
  std::vector<PNetRecord> FItems;
  size_t FIndex;
};

// The one manager object of the process, which is also the container of its connection points. It
// owns the records, the sinks and the reader thread; its reference count is fixed, so releasing it
// does not destroy it.
class TNlmService : public virtual INetworkListManager, public virtual IConnectionPointContainer {
 public:
  // Guards the records and the sink lists.
  std::mutex Lock;
  // Keeping records of vanished interfaces lets a returning one find its name, description,
  // category and creation time again.
  std::map<String, PNetRecord> Records;  // by interface name, never removed
  // The list last given to Apply. The driven source copies it, changes one entry and applies the
  // result.
  std::map<String, TWinNlmInterface> Interfaces;
  // The connectivity bits of all interfaces in the last list, or-ed together; 0 means not
  // connected.
  DWORD Machine = 0;
  // Set before the first Start, it makes Start open no socket and run no thread, so that lists
  // come just from the WinNlmDriven calls.
  bool Driven = false;
  std::atomic<bool> Started{false};
  std::once_flag StartOnce;
  // Held while events are delivered, so that an Unadvise returns only when
  // no call to its sink is under way (a sink may unadvise from its own call).
  std::recursive_mutex Delivering;

  struct TPoint;
  std::vector<std::unique_ptr<TPoint>> Points;
  // Results that the next Advise on an interface is to answer instead of registering. The map
  // needs an ordering for TGUID, and comparing the raw bytes gives a consistent one.
  std::map<TGUID, HRESULT, bool (*)(const TGUID&, const TGUID&)> FailAdvise{
      [](const TGUID& A, const TGUID& B) { return std::memcmp(&A, &B, sizeof A) < 0; }};

  // Netlink reader
  std::thread Reader;
  // Event descriptor that wakes the reader out of its endless poll at process exit.
  int StopFd = -1;

  TNlmService();

  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetworkListManager, IConnectionPointContainer>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  // The service lives as long as the process.
  int32_t _AddRef() override { return 2; }
  int32_t _Release() override { return 1; }

  // Copies the shared pointers under Lock, so the caller can walk the list without holding it. The
  // records' changing fields still need Lock when read afterwards.
  std::vector<PNetRecord> Present() {
    std::lock_guard g(Lock);
    std::vector<PNetRecord> r;
    for (auto& [n, rec] : Records)
      if (rec->Present) r.push_back(rec);
    return r;
  }
  // Looks for the connection's or the network's identifier, as AConnection says. Records of
  // vanished interfaces are passed over, so their identifiers answer null until the interface
  // returns.
  PNetRecord Find(const TGUID& AID, bool AConnection) {
    std::lock_guard g(Lock);
    for (auto& [n, rec] : Records)
      if (rec->Present && (AConnection ? rec->ConnectionId : rec->NetworkId) == AID) return rec;
    return nullptr;
  }

  HRESULT GetNetworks(DWORD AFlags, IEnumNetworks** AEnum) override;
  HRESULT GetNetwork(const TGUID& AID, INetwork** ANetwork) override;
  HRESULT GetNetworkConnections(IEnumNetworkConnections** AEnum) override;
  HRESULT GetNetworkConnection(const TGUID& AID, INetworkConnection** AConnection) override;
  HRESULT get_IsConnectedToInternet(WordBool& AValue) override {
    std::lock_guard g(Lock);
    // A WordBool is true as -1, all bits set, not as 1.
    AValue = (Machine & KInternetFlags) ? -1 : 0;
    return S_OK;
  }
  HRESULT get_IsConnected(WordBool& AValue) override {
    std::lock_guard g(Lock);
    AValue = Machine ? -1 : 0;
    return S_OK;
  }
  HRESULT GetConnectivity(DWORD& AFlags) override {
    std::lock_guard g(Lock);
    AFlags = Machine;
    return S_OK;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** AEnum) override {
    if (AEnum) *AEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP) override;

  // Takes the new interface list, updates the records and raises what changed.
  void Apply(std::map<String, TWinNlmInterface> AInterfaces);
  void Deliver(const std::vector<TNlmEvent>& AEvents);
  void Start();
  void RunReader(int AMonitor);
};

// One event interface's sinks.
struct TNlmService::TPoint : public TObject, public virtual IConnectionPoint {
  TGUID IID;
  std::vector<TIntf<IInterface>> Sinks;  // guarded by the service's Lock

  explicit TPoint(const TGUID& AIID) : IID(AIID) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<IConnectionPoint>(this, AIID, AObj)) return S_OK;
    *AObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return 2; }
  int32_t _Release() override { return 1; }
  HRESULT GetConnectionInterface(TGUID& AIID) override {
    AIID = IID;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ACPC) override {
    if (!ACPC) return E_POINTER;
    *ACPC = &Service();
    return S_OK;
  }
  HRESULT Advise(IInterface* ASink, Integer& ACookie) override {
    ACookie = 0;
    if (!ASink) return E_POINTER;
    // The sink must answer the event interface.
    void* LObj = nullptr;
    // Asked before Lock is taken, because this runs the sink's own code, which might call back
    // into the service.
    if (ASink->QueryInterface(IID, &LObj) != S_OK || !LObj) return static_cast<HRESULT>(0x80040203u);  // CONNECT_E_CANNOTCONNECT
    ASink->_Release();
    TNlmService& s = Service();
    std::lock_guard g(s.Lock);
    // A planned failure serves one call and is then erased, so the following Advise registers
    // normally. A sink refused by the interface check above does not use it up.
    if (auto it = s.FailAdvise.find(IID); it != s.FailAdvise.end()) {
      HRESULT r = it->second;
      s.FailAdvise.erase(it);
      return r;
    }
    // Takes the first empty slot before growing the list. With cookies 1 and 2 given out and 1
    // withdrawn, the next sink gets cookie 1 again.
    size_t i = 0;
    while (i < Sinks.size() && Sinks[i]) ++i;
    if (i == Sinks.size())
      Sinks.emplace_back(ASink);
    else
      Sinks[i] = TIntf<IInterface>(ASink);
    ACookie = static_cast<Integer>(i) + 1;
    return S_OK;
  }
  HRESULT Unadvise(Integer ACookie) override {
    TNlmService& s = Service();
    // Waits for a delivery under way on another thread, and must come before Lock to keep the
    // order that Apply uses; the reverse could deadlock.
    std::lock_guard d(s.Delivering);
    // Declared before the guard of Lock, so it is destroyed after that guard. The sink's last
    // release may run its destructor, which could call a method that takes Lock, and Lock is not
    // recursive.
    TIntf<IInterface> LOld;  // released outside the lock
    std::lock_guard g(s.Lock);
    if (ACookie < 1 || static_cast<size_t>(ACookie) > Sinks.size() || !Sinks[ACookie - 1])
      return CONNECT_E_NOCONNECTION;
    LOld = std::move(Sinks[ACookie - 1]);
    Sinks[ACookie - 1] = nullptr;
    return S_OK;
  }
  HRESULT EnumConnections(IEnumConnections** AEnum) override {
    if (AEnum) *AEnum = nullptr;
    return E_NOTIMPL;
  }
};

class TModelConnection;

// A view of one record. Several objects for the same network share the record, so a name set
// through one is read through the others. After the interface has gone it still answers, with no
// connectivity.
class TModelNetwork : public TInterfacedObject, public virtual INetwork {
 public:
  explicit TModelNetwork(PNetRecord ARec) : FRec(std::move(ARec)) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetwork>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  HRESULT GetName(String& AName) override {
    return Read([&] { AName = FRec->Name; });
  }
  HRESULT SetName(const String& AName) override {
    // Changes the model's record and raises no event. Later Apply calls leave the name alone,
    // since they fill it in just when the record is made.
    return Read([&] { FRec->Name = AName; });
  }
  HRESULT GetDescription(String& ADescription) override {
    return Read([&] { ADescription = FRec->Description; });
  }
  HRESULT SetDescription(const String& ADescription) override {
    return Read([&] { FRec->Description = ADescription; });
  }
  HRESULT GetNetworkId(TGUID& AID) override {
    return Read([&] { AID = FRec->NetworkId; });
  }
  HRESULT GetDomainType(DWORD& ADomainType) override {
    return Read([&] { ADomainType = 0; });
  }
  HRESULT GetNetworkConnections(IEnumNetworkConnections** AEnum) override;
  HRESULT GetTimeCreatedAndConnected(DWORD& ACreatedLow, DWORD& ACreatedHigh, DWORD& AConnectedLow,
                                     DWORD& AConnectedHigh) override {
    // Each 64-bit time is split into halves, to be joined again as (high << 32) | low. Both times
    // are read under one lock, so the halves belong together.
    return Read([&] {
      ACreatedLow = static_cast<DWORD>(FRec->Created);
      ACreatedHigh = static_cast<DWORD>(FRec->Created >> 32);
      AConnectedLow = static_cast<DWORD>(FRec->Connected);
      AConnectedHigh = static_cast<DWORD>(FRec->Connected >> 32);
    });
  }
  HRESULT get_IsConnectedToInternet(WordBool& AValue) override {
    return Read([&] { AValue = (FRec->Flags & KInternetFlags) ? -1 : 0; });
  }
  HRESULT get_IsConnected(WordBool& AValue) override {
    return Read([&] { AValue = FRec->Flags ? -1 : 0; });
  }
  HRESULT GetConnectivity(DWORD& AFlags) override {
    return Read([&] { AFlags = FRec->Flags; });
  }
  HRESULT GetCategory(DWORD& ACategory) override {
    return Read([&] { ACategory = FRec->Category; });
  }
  HRESULT SetCategory(DWORD ACategory) override {
    // Categories 0 to 2 are accepted; a larger value is refused before the record is touched.
    if (ACategory > 2) return E_INVALIDARG;
    return Read([&] { FRec->Category = ACategory; });
  }

 private:
  // Runs a step under the service's Lock, for the setters as well as the getters. The step must
  // not call a service method that takes Lock, because the mutex is not recursive.
  template <class F>
  HRESULT Read(F&& AStep) {
    std::lock_guard g(Service().Lock);
    AStep();
    return S_OK;
  }
  PNetRecord FRec;
};

// The connection side of the same record: its flags are the network's, while its identifier and
// the adapter's are its own.
class TModelConnection : public TInterfacedObject, public virtual INetworkConnection {
 public:
  explicit TModelConnection(PNetRecord ARec) : FRec(std::move(ARec)) {}
  HRESULT QueryInterface(const TGUID& AIID, void** AObj) override {
    if (KvGetInterface<INetworkConnection>(this, AIID, AObj)) return S_OK;
    return TInterfacedObject::QueryInterface(AIID, AObj);
  }
  HRESULT GetNetwork(INetwork** ANetwork) override {
    if (!ANetwork) return E_POINTER;
    *ANetwork = TIntf<INetwork>(New<TModelNetwork>(FRec)).Detach();
    return S_OK;
  }
  HRESULT get_IsConnectedToInternet(WordBool& AValue) override {
    return Read([&] { AValue = (FRec->Flags & KInternetFlags) ? -1 : 0; });
  }
  HRESULT get_IsConnected(WordBool& AValue) override {
    return Read([&] { AValue = FRec->Flags ? -1 : 0; });
  }
  HRESULT GetConnectivity(DWORD& AFlags) override {
    return Read([&] { AFlags = FRec->Flags; });
  }
  HRESULT GetConnectionId(TGUID& AID) override {
    return Read([&] { AID = FRec->ConnectionId; });
  }
  HRESULT GetAdapterId(TGUID& AID) override {
    return Read([&] { AID = FRec->AdapterId; });
  }
  HRESULT GetDomainType(DWORD& ADomainType) override {
    return Read([&] { ADomainType = 0; });
  }

 private:
  template <class F>
  HRESULT Read(F&& AStep) {
    std::lock_guard g(Service().Lock);
    AStep();
    return S_OK;
  }
  PNetRecord FRec;
};

using TNetworksEnum = TModelEnum<IEnumNetworks, INetwork, TModelNetwork>;
using TConnectionsEnum = TModelEnum<IEnumNetworkConnections, INetworkConnection, TModelConnection>;

// A network has its one connection while the interface is present, and none afterwards; then the
// enumerator is empty rather than the call failing.
HRESULT TModelNetwork::GetNetworkConnections(IEnumNetworkConnections** AEnum) {
  if (!AEnum) return E_POINTER;
  std::vector<PNetRecord> LItems;
  {
    std::lock_guard g(Service().Lock);
    if (FRec->Present) LItems.push_back(FRec);
  }
  *AEnum = TIntf<IEnumNetworkConnections>(New<TConnectionsEnum>(std::move(LItems))).Detach();
  return S_OK;
}

// Points is filled here and not changed later, which is why FindConnectionPoint and Deliver can
// rely on its elements staying where they are.
TNlmService::TNlmService() {
  for (const TGUID& g : {INetworkListManagerEvents::IID, INetworkEvents::IID, INetworkConnectionEvents::IID})
    Points.push_back(std::make_unique<TPoint>(g));
}

// AFlags picks connected networks, disconnected ones or both; with neither bit the list is empty.
// A present interface that is down or has no address counts as disconnected. Lock is taken again
// for each record because Present has already released it.
HRESULT TNlmService::GetNetworks(DWORD AFlags, IEnumNetworks** AEnum) {
  if (!AEnum) return E_POINTER;
  std::vector<PNetRecord> LItems;
  for (auto& r : Present()) {
    bool LConnected;
    {
      std::lock_guard g(Lock);
      LConnected = r->Flags != 0;
    }
    if ((LConnected && (AFlags & NLM_ENUM_NETWORK_CONNECTED)) || (!LConnected && (AFlags & NLM_ENUM_NETWORK_DISCONNECTED)))
      LItems.push_back(r);
  }
  *AEnum = TIntf<IEnumNetworks>(New<TNetworksEnum>(std::move(LItems))).Detach();
  return S_OK;
}

HRESULT TNlmService::GetNetwork(const TGUID& AID, INetwork** ANetwork) {
  if (!ANetwork) return E_POINTER;
  *ANetwork = nullptr;
  PNetRecord r = Find(AID, false);
  if (!r) return NLM_E_NOT_FOUND;
  *ANetwork = TIntf<INetwork>(New<TModelNetwork>(r)).Detach();
  return S_OK;
}

HRESULT TNlmService::GetNetworkConnections(IEnumNetworkConnections** AEnum) {
  if (!AEnum) return E_POINTER;
  *AEnum = TIntf<IEnumNetworkConnections>(New<TConnectionsEnum>(Present())).Detach();
  return S_OK;
}

HRESULT TNlmService::GetNetworkConnection(const TGUID& AID, INetworkConnection** AConnection) {
  if (!AConnection) return E_POINTER;
  *AConnection = nullptr;
  PNetRecord r = Find(AID, true);
  if (!r) return NLM_E_NOT_FOUND;
  *AConnection = TIntf<INetworkConnection>(New<TModelConnection>(r)).Detach();
  return S_OK;
}

HRESULT TNlmService::FindConnectionPoint(const TGUID& AIID, IConnectionPoint** ACP) {
  if (!ACP) return E_POINTER;
  *ACP = nullptr;
  for (auto& p : Points)
    if (p->IID == AIID) {
      *ACP = p.get();
      return S_OK;
    }
  return CONNECT_E_NOCONNECTION;
}

// Compares a complete list with the records: an interface missing from AInterfaces counts as gone.
// A first eth0 that is Up with IPv4 = 2 and a default route raises ekAdded, ekNetConn, ekConnConn
// and ekMachine, in that order. An empty list after it raises ekNetConn 0, ekConnConn 0, ekDeleted
// and ekMachine 0. The same list twice raises nothing.
void TNlmService::Apply(std::map<String, TWinNlmInterface> AInterfaces) {
  // Held from the update to the end of delivery, so that two calls on different threads report
  // their changes in the order they made them. Deliver takes it again, which needs the recursive
  // mutex.
  std::lock_guard d(Delivering);
  std::vector<TNlmEvent> LEvents;
  {
    std::lock_guard g(Lock);
    const uint64_t LNow = FileTimeNow();
    for (auto& [LName, LRec] : Records)
      if (LRec->Present && !AInterfaces.count(LName)) {
        // Done before any event goes out, so a sink that looks the network up from NetworkDeleted
        // gets NLM_E_NOT_FOUND.
        LRec->Present = false;
        if (LRec->Flags) {
          LRec->Flags = 0;
          LEvents.push_back({TNlmEvent::ekNetConn, LRec->NetworkId, 0});
          LEvents.push_back({TNlmEvent::ekConnConn, LRec->ConnectionId, 0});
        }
        LEvents.push_back({TNlmEvent::ekDeleted, LRec->NetworkId, 0});
      }
    DWORD LMachine = 0;
    for (auto& [LName, LIf] : AInterfaces) {
      // A reference into the map: for a new name operator[] adds an empty pointer, which the next
      // step fills.
      PNetRecord& LRec = Records[LName];
      if (!LRec) {
        LRec = std::make_shared<TNetRecord>();
        LRec->Interface = LName;
        LRec->NetworkId = WinNlmNetworkId(LName);
        LRec->ConnectionId = WinNlmConnectionId(LName);
        LRec->AdapterId = WinNlmAdapterId(LName);
        LRec->Name = LName;
        LRec->Description = LName;
        LRec->Created = LNow;
      }
      const DWORD LFlags = FlagsOf(LIf);
      LMachine |= LFlags;
      if (!LRec->Present) {
        LRec->Present = true;
        LEvents.push_back({TNlmEvent::ekAdded, LRec->NetworkId, 0});
      }
      // Compares with the flags last reported, so an interface that appears without connectivity
      // raises ekAdded alone.
      if (LFlags != LRec->Flags) {
        LRec->Flags = LFlags;
        if (LFlags) LRec->Connected = LNow;
        LEvents.push_back({TNlmEvent::ekNetConn, LRec->NetworkId, LFlags});
        LEvents.push_back({TNlmEvent::ekConnConn, LRec->ConnectionId, LFlags});
      }
    }
    // Moved from after the loops, which still need the list.
    Interfaces = std::move(AInterfaces);
    // Compared once all interfaces are counted. If one connection drops while another gives the
    // same bits, the machine's connectivity is unchanged and no ekMachine event follows.
    if (LMachine != Machine) {
      Machine = LMachine;
      LEvents.push_back({TNlmEvent::ekMachine, TGUID{}, LMachine});
    }
  }
  Deliver(LEvents);
}

// Calls the sinks on the current thread, event by event, and returns when all have been called. A
// sink that takes long holds up later changes and any Unadvise from another thread.
void TNlmService::Deliver(const std::vector<TNlmEvent>& AEvents) {
  std::lock_guard d(Delivering);
  for (const TNlmEvent& e : AEvents) {
    const TGUID& LPointID = e.Kind == TNlmEvent::ekMachine    ? INetworkListManagerEvents::IID
                            : e.Kind == TNlmEvent::ekConnConn ? INetworkConnectionEvents::IID
                                                              : INetworkEvents::IID;
    // Copied anew for each event, so a sink withdrawn during one event is not called for the next.
    // The copies hold references, which keep a sink alive through its call even if it withdraws
    // itself. Lock is free during the calls, so sinks may query the service.
    std::vector<TIntf<IInterface>> LSinks;
    {
      std::lock_guard g(Lock);
      for (auto& p : Points)
        if (p->IID == LPointID)
          for (auto& s : p->Sinks)
            if (s) LSinks.push_back(s);
    }
    for (auto& s : LSinks) {
      switch (e.Kind) {
        case TNlmEvent::ekMachine:
          if (auto i = KvQueryIntf<INetworkListManagerEvents>(s)) i->ConnectivityChanged(e.Flags);
          break;
        case TNlmEvent::ekConnConn:
          if (auto i = KvQueryIntf<INetworkConnectionEvents>(s)) i->NetworkConnectionConnectivityChanged(e.ID, e.Flags);
          break;
        default:
          if (auto i = KvQueryIntf<INetworkEvents>(s)) {
            if (e.Kind == TNlmEvent::ekAdded) i->NetworkAdded(e.ID);
            if (e.Kind == TNlmEvent::ekDeleted) i->NetworkDeleted(e.ID);
            if (e.Kind == TNlmEvent::ekNetConn) i->NetworkConnectivityChanged(e.ID, e.Flags);
            if (e.Kind == TNlmEvent::ekNetProp) i->NetworkPropertyChanged(e.ID, e.Flags);
          }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// rtnetlink

// The kernel's interfaces now, or false when it did not answer.
bool ReadKernel(std::map<String, TWinNlmInterface>& AOut) {
  TNlSnapshot LNow;
  if (!WinNlReadKernel(LNow)) return false;
  // Addresses and routes name their interface by index, so the interfaces are gathered by index
  // first and stored by name at the end.
  std::map<int, TWinNlmInterface> LByIndex;
  for (const TNlLink& K : LNow.Links) {
    if ((K.Flags & IFF_LOOPBACK) || K.Name.empty()) continue;
    TWinNlmInterface I;
    I.Name = Utf8ToString(K.Name);
    // IFF_UP says that the interface is switched on, IFF_LOWER_UP that its link works; a port
    // without a cable may have just the first.
    I.Up = (K.Flags & IFF_UP) && (K.Flags & IFF_LOWER_UP);
    LByIndex[K.Index] = I;
  }
  for (const TNlAddr& A : LNow.Addrs) {
    auto it = LByIndex.find(A.Index);
    if (it == LByIndex.end() || A.Scope == RT_SCOPE_HOST || A.Scope == RT_SCOPE_NOWHERE) continue;
    // Link scope gives 1, wider scopes 2, and the larger value wins. An interface with a
    // link-local and a global IPv6 address thus ends at 2, in whichever order they are listed.
    const int LKind = A.Scope == RT_SCOPE_LINK ? 1 : 2;
    if (A.Family == AF_INET || A.Family == AF_INET6) {
      int& LSlot = A.Family == AF_INET ? it->second.IPv4 : it->second.IPv6;
      LSlot = std::max(LSlot, LKind);
    }
  }
  for (const TNlRoute& R : LNow.Routes) {
    // A destination length of 0 marks a default route. Blackhole and similar types, and routes in
    // tables other than the main one, do not count.
    if (R.DstLen != 0 || R.Type != RTN_UNICAST || R.Table != RT_TABLE_MAIN) continue;
    // A route over several next hops has several outgoing interfaces, and each known one is
    // marked.
    for (int LOif : R.Oifs)
      if (auto it = LByIndex.find(LOif); it != LByIndex.end())
        (R.Family == AF_INET ? it->second.DefaultRouteV4 : it->second.DefaultRouteV6) = true;
  }
  // AOut is left untouched on the failure path above, and changed just when the kernel has
  // answered.
  AOut.clear();
  for (auto& [i, I] : LByIndex) AOut[I.Name] = I;
  return true;
}

void TNlmService::Start() {
  // Runs once for the process, and other callers wait until it has finished, so a manager handed
  // out afterwards sees the first state read. A failure inside is not retried: the flag is used up
  // and the records stay empty.
  std::call_once(StartOnce, [this] {
    Started.store(true);
    if (Driven) return;
    int LMonitor = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (LMonitor < 0) return;
    sockaddr_nl LAddr{};
    LAddr.nl_family = AF_NETLINK;
    LAddr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // Subscribed before the first reading, so a change that happens in between waits in the socket
    // and makes the reader read again.
    if (::bind(LMonitor, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) < 0) {
      ::close(LMonitor);
      return;
    }
    std::map<String, TWinNlmInterface> LNow;
    if (ReadKernel(LNow)) Apply(std::move(LNow));
    StopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Reader = std::thread([this, LMonitor] { RunReader(LMonitor); });
    // Wakes and joins the reader while the process still stands. When exit comes, the write makes
    // StopFd readable, which ends the poll in RunReader.
    std::atexit([] {
      TNlmService& s = Service();
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(s.StopFd, &one, sizeof one);
      if (s.Reader.joinable()) s.Reader.join();
    });
  });
}

void TNlmService::RunReader(int AMonitor) {
  std::vector<char> LBuf(1 << 16);
  while (true) {
    pollfd LFds[2] = {{AMonitor, POLLIN, 0}, {StopFd, POLLIN, 0}};
    // Waits without a time limit. A signal that interrupts the wait is no reason to stop, but
    // another error ends the reader.
    if (::poll(LFds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (LFds[1].revents) break;
    // Drain what came (the content does not matter: the state is read again).
    while (::recv(AMonitor, LBuf.data(), LBuf.size(), MSG_DONTWAIT) > 0) {
    }
    std::map<String, TWinNlmInterface> LNow;
    // When the reading fails, the records keep their last state until another notification comes.
    if (ReadKernel(LNow)) Apply(std::move(LNow));
  }
  ::close(AMonitor);
}

TNlmService& Service() {
  // Made on first use, which C++ guards against concurrent callers, and not destroyed, so the exit
  // handler can still use it.
  static TNlmService* LService = new TNlmService;  // lives as long as the process
  return *LService;
}

// The first creation of a manager starts the service; later ones get the same object.
HRESULT CreateManager(const TGUID& AIID, void** AObj) {
  TNlmService& s = Service();
  s.Start();
  return s.QueryInterface(AIID, AObj);
}

// Registers the class during static initialization. This stores the creating function without
// making the service, so WinNlmUseDrivenSource can still be called before the start.
[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterComClass(CLASS_NetworkListManager, String(), &CreateManager);
  return true;
}();

}  // namespace

// Must come before the first manager is created. After that the source is settled, and the answer
// says whether it is the driven one.
bool WinNlmUseDrivenSource() {
  TNlmService& s = Service();
  std::lock_guard g(s.Lock);
  if (s.Started.load()) return s.Driven;
  s.Driven = true;
  return true;
}

void WinNlmDrivenSet(const TWinNlmInterface& AInterface) {
  TNlmService& s = Service();
  std::map<String, TWinNlmInterface> LNext;
  {
    std::lock_guard g(s.Lock);
    if (!s.Driven) return;
    // Works on a copy and releases Lock before Apply, which takes it itself. The events are
    // delivered on the calling thread before this returns.
    LNext = s.Interfaces;
  }
  LNext[AInterface.Name] = AInterface;
  s.Apply(std::move(LNext));
}

void WinNlmDrivenRemove(const String& AName) {
  TNlmService& s = Service();
  std::map<String, TWinNlmInterface> LNext;
  {
    std::lock_guard g(s.Lock);
    if (!s.Driven) return;
    LNext = s.Interfaces;
  }
  // A name not in the list leaves it as it was, and Apply then finds nothing to report.
  LNext.erase(AName);
  s.Apply(std::move(LNext));
}

void WinNlmFailAdvise(const TGUID& AIID, HRESULT AResult) {
  TNlmService& s = Service();
  std::lock_guard g(s.Lock);
  // A result of 0 withdraws a planned failure; another value replaces one already waiting for that
  // interface.
  if (AResult)
    s.FailAdvise[AIID] = AResult;
  else
    s.FailAdvise.erase(AIID);
}

// Sends the event without changing a record or looking the identifier up; sinks get both values as
// given.
void WinNlmRaisePropertyChange(const TGUID& ANetworkId, DWORD AFlags) {
  Service().Deliver({TNlmEvent{TNlmEvent::ekNetProp, ANetworkId, AFlags}});
}

// The kind goes into the hash, so one interface name gives three different identifiers.
TGUID WinNlmNetworkId(const String& AInterfaceName) { return NameGuid("network", AInterfaceName); }
TGUID WinNlmConnectionId(const String& AInterfaceName) { return NameGuid("connection", AInterfaceName); }
TGUID WinNlmAdapterId(const String& AInterfaceName) { return NameGuid("adapter", AInterfaceName); }

bool WinNlmStarted() { return Service().Started.load(); }

void WinNlmRegisterClass() { WinRegisterComClass(CLASS_NetworkListManager, String(), &CreateManager); }

}  // namespace Korvane
