// The network adapters of unit uKvIPHelper.
#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "uKvIPHelper.h"

namespace Korvane {

namespace {

// Refresh passes these flags to both the size query and the fetch. They must agree, or the size
// would belong to a different answer. DNS servers are not skipped, because the adapter constructor
// reads them.
const DWORD cAdapterFlags =
    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_INCLUDE_PREFIX | GAA_FLAG_INCLUDE_GATEWAYS;

// Gives six pairs whatever the length: a shorter address is padded with 00 and a longer one is
// cut, so length 2 with the bytes 0A 1B gives 0A:1B:00:00:00:00. Length 0 gives an empty text, by
// which KvGetMacAddress passes an adapter over.
String MacText(const IP_ADAPTER_ADDRESSES& A) {
  if (A.PhysicalAddressLength == 0) return String();
  static const char cDigits[] = "0123456789ABCDEF";
  String R;
  for (int i = 0; i < 6; ++i) {
    const uint8_t B = i < int(A.PhysicalAddressLength) ? A.PhysicalAddress[i] : 0;
    if (i) R += u':';
    R += Char(cDigits[B >> 4]);
    R += Char(cDigits[B & 15]);
  }
  return R;
}

String WideText(const Char* AText) { return AText ? String(AText) : String(); }

// A plain address of the socket address, or nil for another family.
TKvIPAddress* PlainAddress(const SOCKET_ADDRESS& S) {
  // The caller owns the object returned. A missing address is answered like a foreign family, with
  // null.
  if (!S.lpSockaddr) return nullptr;
  if (S.lpSockaddr->sa_family == AF_INET)
    return New<TKvIPV4Address>(reinterpret_cast<const sockaddr_in*>(S.lpSockaddr)->sin_addr);
  if (S.lpSockaddr->sa_family == AF_INET6) {
    const auto* S6 = reinterpret_cast<const sockaddr_in6*>(S.lpSockaddr);
    return New<TKvIPV6Address>(S6->sin6_addr, Integer(S6->sin6_scope_id));
  }
  return nullptr;
}

// The interface table in a buffer, or the first answer that was not 122.
DWORD InterfaceTable(std::unique_ptr<unsigned char[]>& ABuf) {
  // The call without a buffer just asks for the size, so "insufficient buffer" is the answer that
  // lets the work go on. With any other answer, 0 included, ABuf stays untouched, which is why
  // callers test the pointer as well as the code.
  uint32_t Size = 0;
  DWORD R = GetInterfaceInfo(nullptr, &Size);
  if (R != ERROR_INSUFFICIENT_BUFFER_) return R;
  // The block is zeroed, so NumAdapters reads as 0 if the call writes nothing.
  ABuf.reset(new unsigned char[Size + alignof(IP_INTERFACE_INFO)]());
  R = GetInterfaceInfo(reinterpret_cast<IP_INTERFACE_INFO*>(ABuf.get()), &Size);
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------

TKvIPAddrType TKvIPAddress::GetIPType() { throw Exception(u"Unknown IPType"); }
String TKvIPAddress::GetAsString() { return String(); }
// The base class holds no address and counts as empty. KvGetLocalIPs asks this before the type, so
// it does not run into the exception of GetIPType.
bool TKvIPAddress::IsEmpty() { return true; }

// Turns the prefix length into a mask, so 24 becomes 255.255.255.0. If the conversion fails, or
// the system function is not there, FMask keeps its initial value.
TKvIPV4AddressExt::TKvIPV4AddressExt(const in_addr& AAddress, Cardinal APrefixLength) : TKvIPV4Address(AAddress) {
  uint32_t LMask = 0;
  if (KvConvertLengthToIpv4Mask(APrefixLength, &LMask) == 0) FMask.s_addr = LMask;
}

// Compares all 16 bytes with the unspecified address "::"; the scope plays no part.
bool TKvIPV6Address::IsEmpty() {
  static const in6_addr cZero{};
  return std::memcmp(&FAddress, &cZero, sizeof cZero) == 0;
}

// The list owns its addresses, so a pointer from GetAddress ends with the list and must not be
// freed by the caller.
TKvIPAddressList::~TKvIPAddressList() {
  for (TKvIPAddress* A : FList) A->Free();
}

TKvIPAddress* TKvIPAddressList::GetAddress(Integer AIndex) const {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException(u"Argument out of range");
  return FList[size_t(AIndex)];
}

// Ownership passes on entry, even if the list cannot grow: the address is then freed here. Callers
// can therefore hand over a new object directly.
void TKvIPAddressList::Add(TKvIPAddress* AAddress) {
  try {
    FList.push_back(AAddress);
  } catch (...) {
    AAddress->Free();
    throw;
  }
}

String TKvNetworkInterfaceList::GetAdapterName(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException(u"Argument out of range");
  return FNameList[size_t(AIndex)];
}

Integer TKvNetworkInterfaceList::GetInterfaceIdx(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException(u"Argument out of range");
  return StrToInt(FIdxList[size_t(AIndex)]);
}

// Name and index share one position in two parallel lists, so both must grow together. The index
// is kept as text, 7 as "7", and GetInterfaceIdx converts it back.
void TKvNetworkInterfaceList::Add(const String& AName, Integer AIndex) {
  FNameList.push_back(AName);
  FIdxList.push_back(IntToStr(AIndex));
}

// ---------------------------------------------------------------------------

TKvNetworkAdapter::TKvNetworkAdapter(const IP_ADAPTER_ADDRESSES& AEntry)
    : FIPAddresses(New<TKvIPAddressList>()), FGateways(New<TKvIPAddressList>()), FDNSServers(New<TKvIPAddressList>()) {
  // Interfaces and RenewIPV4Address later look for this name inside the interface names.
  FName = AEntry.AdapterName ? Utf8ToString(AEntry.AdapterName) : String();
  FDescription = WideText(AEntry.Description);
  FAdapterIndex = AEntry.IfIndex;
  FAddress = MacText(AEntry);
  // Addresses of families other than IPv4 and IPv6 are left out. IPv6 entries also keep their
  // origins and the scope id, which tells on which link a link-local address is valid.
  for (auto* U = AEntry.FirstUnicastAddress; U; U = U->Next) {
    const sockaddr* S = U->Address.lpSockaddr;
    if (!S) continue;
    if (S->sa_family == AF_INET) {
      FIPAddresses->Add(
          New<TKvIPV4AddressExt>(reinterpret_cast<const sockaddr_in*>(S)->sin_addr, Cardinal(U->OnLinkPrefixLength)));
    } else if (S->sa_family == AF_INET6) {
      const auto* S6 = reinterpret_cast<const sockaddr_in6*>(S);
      FIPAddresses->Add(New<TKvIPV6AddressExt>(S6->sin6_addr, Cardinal(U->OnLinkPrefixLength), U->PrefixOrigin,
                                               U->SuffixOrigin, Integer(S6->sin6_scope_id)));
    }
  }
  // PlainAddress answers null for other families, and the test keeps such nulls out of the lists.
  for (auto* G = AEntry.FirstGatewayAddress; G; G = G->Next)
    if (TKvIPAddress* A = PlainAddress(G->Address)) FGateways->Add(A);
  for (auto* D = AEntry.FirstDnsServerAddress; D; D = D->Next)
    if (TKvIPAddress* A = PlainAddress(D->Address)) FDNSServers->Add(A);
}

TKvNetworkAdapter::~TKvNetworkAdapter() {
  FIPAddresses->Free();
  FGateways->Free();
  FDNSServers->Free();
  if (FInterfaces) FInterfaces->Free();
}

// Built on first use and kept; the adapter owns the list. A failed query leaves an empty list that
// is kept too, so a fresh answer takes a new adapter object, as Refresh makes.
TKvNetworkInterfaceList* TKvNetworkAdapter::Interfaces() {
  if (FInterfaces) return FInterfaces;
  FInterfaces = New<TKvNetworkInterfaceList>();
  std::unique_ptr<unsigned char[]> LBuf;
  if (InterfaceTable(LBuf) == 0 && LBuf) {
    const auto* Info = reinterpret_cast<const IP_INTERFACE_INFO*>(LBuf.get());
    for (int32_t i = 0; i < Info->NumAdapters; ++i) {
      const IP_ADAPTER_INDEX_MAP& M = Info->Adapter[i];
      const String LName(M.Name, std::char_traits<Char>::length(M.Name) < 128 ? std::char_traits<Char>::length(M.Name)
                                                                                : size_t(128));
      // The interface name carries the adapter name behind a prefix, as in \DEVICE\TCPIP_{...}, so
      // the test is for containment and not for equality.
      if (LName.find(FName) != String::npos) FInterfaces->Add(LName, Integer(M.Index));
    }
  }
  return FInterfaces;
}

// Releases and renews each interface whose name contains FName, and returns the code of the last
// renewal. If none matches or the table cannot be read, the answer stays
// ERROR_INSUFFICIENT_BUFFER_; the code of the release is not looked at.
DWORD TKvNetworkAdapter::RenewIPV4Address() {
  std::unique_ptr<unsigned char[]> LBuf;
  uint32_t Size = 0;
  DWORD R = GetInterfaceInfo(nullptr, &Size);
  if (R != ERROR_INSUFFICIENT_BUFFER_) return R;
  R = InterfaceTable(LBuf);
  DWORD LResult = ERROR_INSUFFICIENT_BUFFER_;
  if (R != 0 || !LBuf) return LResult;
  auto* Info = reinterpret_cast<IP_INTERFACE_INFO*>(LBuf.get());
  for (int32_t i = 0; i < Info->NumAdapters; ++i) {
    IP_ADAPTER_INDEX_MAP& M = Info->Adapter[i];
    const String LName(M.Name);
    if (LName.find(FName) == String::npos) continue;
    IpReleaseAddress(&M);
    LResult = IpRenewAddress(&M);
  }
  return LResult;
}

// ---------------------------------------------------------------------------

TKvNetworkAdapters::TKvNetworkAdapters(TComponent* AOwner) : TComponent(AOwner) {
  InitializeWinsock();
  Refresh();
}

// Callback gets this object as its context, so the notification is cancelled before anything is
// taken down.
TKvNetworkAdapters::~TKvNetworkAdapters() {
  if (FIPNotifyHandle) {
    CancelMibChangeNotify2(FIPNotifyHandle);
    FIPNotifyHandle = nullptr;
  }
  Clear();
}

void TKvNetworkAdapters::Clear() {
  for (TKvNetworkAdapter* A : FAdapters) A->Free();
  FAdapters.clear();
}

// Replaces all adapter objects, so pointers from GetAdapter or FindAdapter are invalid afterwards.
// If the size query gives anything but an overflow, the list stays empty without an error.
void TKvNetworkAdapters::Refresh() {
  Clear();
  uint32_t Size = 0;
  if (GetAdaptersAddresses(AF_UNSPEC, cAdapterFlags, nullptr, nullptr, &Size) != ERROR_BUFFER_OVERFLOW_) return;
  // Records hold pointers: the buffer is allocated in their alignment.
  std::vector<IP_ADAPTER_ADDRESSES> LBuf(Size / sizeof(IP_ADAPTER_ADDRESSES) + 1);
  // The size is rounded up to whole records: if a record took 400 bytes, a need of 1000 would give
  // 1000 / 400 + 1 = 3 records, 1200 bytes.
  Size = uint32_t(LBuf.size() * sizeof(IP_ADAPTER_ADDRESSES));
  const DWORD R = GetAdaptersAddresses(AF_UNSPEC, cAdapterFlags, nullptr, LBuf.data(), &Size);
  if (R == ERROR_NO_DATA_) return;
  if (R != 0) RaiseLastOSError(R);
  // The records are chained through Next inside LBuf, which ends with this method, so an adapter
  // has to copy what it keeps.
  for (const IP_ADAPTER_ADDRESSES* A = LBuf.data(); A; A = A->Next) {
    auto* LAdapter = New<TKvNetworkAdapter>(*A);
    FAdapters.push_back(LAdapter);
  }
}

TKvNetworkAdapter* TKvNetworkAdapters::GetAdapter(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EArgumentOutOfRangeException(u"Argument out of range");
  return FAdapters[size_t(AIndex)];
}

// Ignores case and returns the first match, or null. The component keeps ownership.
TKvNetworkAdapter* TKvNetworkAdapters::FindAdapter(const String& AName) const {
  for (TKvNetworkAdapter* A : FAdapters)
    if (SameText(A->Name(), AName)) return A;
  return nullptr;
}

void TKvNetworkAdapters::SetOnInterfaceChanged(TOnNotifyIpInterfaceChange AValue) {
  // Read before the move below, which may leave AValue empty.
  const bool LAssigned = bool(AValue);
  {
    // Guards the handler against DoInterfaceChanged on the notifying thread. It is released before
    // the cancel further down, as a callback in progress needs the same lock and the cancel waits
    // for it.
    std::lock_guard<std::mutex> L(FHandlerLock);
    FOnInterfaceChanged = std::move(AValue);
  }
  if (LAssigned && !FIPNotifyHandle) {
    void* H = nullptr;
    // If registering fails, the handle stays null and the next handler assigned tries again.
    if (NotifyIpInterfaceChange(AF_UNSPEC, &TKvNetworkAdapters::Callback, this, false, &H) == 0) FIPNotifyHandle = H;
  } else if (!LAssigned && FIPNotifyHandle) {
    CancelMibChangeNotify2(FIPNotifyHandle);
    FIPNotifyHandle = nullptr;
  }
}

void TKvNetworkAdapters::Callback(void* AContext, MIB_IPINTERFACE_ROW* ARow, MIB_NOTIFICATION_TYPE AType) {
  static_cast<TKvNetworkAdapters*>(AContext)->DoInterfaceChanged(ARow, AType);
}

void TKvNetworkAdapters::DoInterfaceChanged(const MIB_IPINTERFACE_ROW* ARow, MIB_NOTIFICATION_TYPE ANotificationType) {
  TOnNotifyIpInterfaceChange LHandler;
  {
    // The handler is copied under the lock and called outside it, so it may itself call
    // SetOnInterfaceChanged without blocking on this lock.
    std::lock_guard<std::mutex> L(FHandlerLock);
    LHandler = FOnInterfaceChanged;
  }
  if (!LHandler || !ARow) return;
  LHandler(this, ARow->Family == AF_INET ? ipV4 : ipV6, Integer(ARow->InterfaceIndex), ARow->Connected,
           ANotificationType);
}

// ---------------------------------------------------------------------------

void KvGetLocalIPs(TStrings* AList, bool AIPv4, bool AIPv6) {
  std::unique_ptr<TKvNetworkAdapters, void (*)(TKvNetworkAdapters*)> L(New<TKvNetworkAdapters>(nullptr),
                                                                       [](TKvNetworkAdapters* a) { a->Free(); });
  for (Integer i = 0; i < L->Count(); ++i) {
    TKvNetworkAdapter* A = L->GetAdapter(i);
    // Without a gateway an adapter leads to no other network, so loopback and purely local ones
    // usually drop out here.
    if (A->Gateways()->Count() == 0) continue;
    for (Integer j = 0; j < A->IPAddresses()->Count(); ++j) {
      TKvIPAddress* IP = A->IPAddresses()->GetAddress(j);
      if (IP->IsEmpty()) continue;
      if ((IP->IPType() == ipV4 && AIPv4) || (IP->IPType() == ipV6 && AIPv6)) AList->Add(IP->AsString());
    }
  }
}

// Searches in three passes with falling demands: an address and a gateway, then an address and a
// MAC, then just a MAC. The result is empty if no adapter has one.
String KvGetMacAddress() {
  std::unique_ptr<TKvNetworkAdapters, void (*)(TKvNetworkAdapters*)> L(New<TKvNetworkAdapters>(nullptr),
                                                                       [](TKvNetworkAdapters* a) { a->Free(); });
  // Judges a list by its first entry alone.
  auto FirstOk = [](TKvIPAddressList* AList) { return AList->Count() > 0 && !AList->GetAddress(0)->IsEmpty(); };
  String R;
  for (Integer i = 0; i < L->Count() && R.empty(); ++i) {
    TKvNetworkAdapter* A = L->GetAdapter(i);
    if (FirstOk(A->IPAddresses()) && FirstOk(A->Gateways())) {
      R = A->Address();
      // Ends the pass even if this adapter has no MAC. R is then still empty, and the next pass
      // goes on to look for one.
      break;
    }
  }
  for (Integer i = 0; i < L->Count() && R.empty(); ++i) {
    TKvNetworkAdapter* A = L->GetAdapter(i);
    if (FirstOk(A->IPAddresses()) && !A->Address().empty()) R = A->Address();
  }
  for (Integer i = 0; i < L->Count() && R.empty(); ++i) {
    TKvNetworkAdapter* A = L->GetAdapter(i);
    if (!A->Address().empty()) R = A->Address();
  }
  return R;
}

}  // namespace Korvane
