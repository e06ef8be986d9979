// Unit uKvIPHelper: the socket exception with its texts, IPv4 and IPv6
// addresses to and from text, host name resolution and the local host name.
// Every routine is free and may be called from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "Rtl.h"
#include "WinIpHlp.h"
#include "uKvSysUtils.h"

namespace Korvane {

enum TKvIPAddrType : uint8_t { ipV4,
                               ipV6 };

// A failed socket call; the message is the code's text (after the caller's
// own text and a line break, when there is one).
class EKvSocketError : public Exception {
 public:
  using Exception::Exception;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvSocketError, Exception)
  static EKvSocketError CreateError(Integer AErrorCode, const String& AMsg);
  Integer SocketErrorCode() const { return FSocketErrorCode; }

 private:
  Integer FSocketErrorCode = 0;
};
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSocketWaitForData, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSocketNoConnection, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSocketNotAllDataRetrieved, Exception)

// The text of a socket error code ("Connection refused (10061)." and so on).
String KvSocketErrorText(Integer AErrorCode);

// The platform's codes of socket errors: the calling thread's last socket
// error (errno as its Winsock code), and setting it.
Integer WSAGetLastError();
void WSASetLastError(Integer AErrorCode);

// Nothing unless AResult is -1; then nothing when the last socket error is
// one of AAcceptable, else EKvSocketError with that code.
void KvCheckSocketResult(Integer AResult, std::initializer_list<Integer> AAcceptable = {});

// Four dot-separated whole numbers from 0 to 255.
bool KvIsValidIPV4Addr(const String& AText);

String KvIPAddrToStr(const in_addr& AAddr);
String KvIPAddrToStr(const in6_addr& AAddr);
// A link-local address (fe80:) with a scope other than 0 ends "%" and the scope.
String KvIPAddrToStr(const in6_addr& AAddr, Integer AScopeId);
// A socket address of the system's IPv4 or IPv6 family; any other family
// raises "Invalid socket fammilly".
String KvIPAddrToStr(const sockaddr* AAddr);

// Resolves the text; false for an empty text or none of that family.
bool KvStrToIPAddr(const String& AText, in_addr& AAddr);
bool KvStrToIPAddr(const String& AText, in6_addr& AAddr, Integer& AScopeId);
bool KvStrToIPAddr(const String& AText, in6_addr& AAddr);

// The address of the host as text: the first type's, else the second's
// (with no types: IPv4, else IPv6); empty when there is none.
String KvResolveHostName(const String& AHost, std::initializer_list<TKvIPAddrType> ATypes = {});

String KvGetHostName();

// Binds the optional system functions (the echo functions and
// ConvertLengthToIpv4Mask) once per process; every routine below calls it.
void InitializeWinsock();
// The bound ConvertLengthToIpv4Mask: 0 and the mask (network byte order),
// or a system error code.
DWORD KvConvertLengthToIpv4Mask(uint32_t ALength, uint32_t* AMask);

// The outcome of an echo request: status 0 is prSuccess, 11001 to 11018
// the value of ordinal status - 11000, any other prGeneralFailure.
enum TPingResult : uint8_t {
  prSuccess,
  prBufTooSmall,
  prDestNetUnreachable,
  prDestHostUnreachable,
  prDestProtUnreachable,
  prDestPortUnreachable,
  prNoResources,
  prBadIPOption,
  prHwError,
  prPacketTooBig,
  prReqTimedOut,
  prBadReq,
  prBadRoute,
  prTtlExpiredTransit,
  prTtlExpiredReassem,
  prParamProblem,
  prSourceQuench,
  prOptionTooBig,
  prBadDestination,
  prGeneralFailure
};
TPingResult KvPingStatusToResult(uint32_t AStatus);

// One echo request; on prSuccess the replying address and the round trip in ms.
TPingResult PingV4(const String& AHost, Cardinal ATimeOut, in_addr& AAddr, UInt64& ARoundTripTime);
TPingResult PingV6(const String& AHost, Cardinal ATimeOut, in6_addr& AAddr, UInt64& ARoundTripTime);
// No types: IPv4, then IPv6 when that did not succeed; two or more: the
// first, then the second; one: that family. On prSuccess AAddrType and
// AAddress (the replying address as text) are set.
TPingResult Ping(const String& AHost, Cardinal ATimeOut, TKvIPAddrType& AAddrType, String& AAddress,
                 UInt64& ARoundTripTime, std::initializer_list<TKvIPAddrType> ATypes = {});
TPingResult Ping(const String& AHost, Cardinal ATimeOut, TKvIPAddrType AType);

// Sends the magic packet for the MAC (12 hexadecimal digits, or 17
// characters with separators between the pairs) ten times to UDP ports 9
// and 7 of the IPv4 address (empty: 255.255.255.255); false for another
// length or when the last round's sends failed. Socket setup failures
// raise EAbort.
bool KvWakeOnLan(const String& AMacAddress, const String& AIPAddress = String());

// ---------------------------------------------------------------------------
// Network adapters and local addresses

class TKvIPAddress : public TObject {
 public:
  KV_CLASS(TKvIPAddress, TObject, u"uKvIPHelper")
  // Raises "Unknown IPType".
  virtual TKvIPAddrType GetIPType();
  virtual String GetAsString();
  virtual bool IsEmpty();
  TKvIPAddrType IPType() { return GetIPType(); }
  String AsString() { return GetAsString(); }
};

class TKvIPV4Address : public TKvIPAddress {
 public:
  KV_CLASS(TKvIPV4Address, TKvIPAddress, u"uKvIPHelper")
  explicit TKvIPV4Address(const in_addr& AAddress) : FAddress(AAddress) {}
  TKvIPAddrType GetIPType() override { return ipV4; }
  String GetAsString() override { return KvIPAddrToStr(FAddress); }
  bool IsEmpty() override { return GetAsString() == u"0.0.0.0"; }
  const in_addr& Address() const { return FAddress; }

 protected:
  in_addr FAddress;
};

class TKvIPV4AddressExt : public TKvIPV4Address {
 public:
  KV_CLASS(TKvIPV4AddressExt, TKvIPV4Address, u"uKvIPHelper")
  // The mask stays 0.0.0.0 when the prefix length cannot be converted.
  TKvIPV4AddressExt(const in_addr& AAddress, Cardinal APrefixLength);
  String Mask() const { return KvIPAddrToStr(FMask); }

 private:
  in_addr FMask{};
};

class TKvIPV6Address : public TKvIPAddress {
 public:
  KV_CLASS(TKvIPV6Address, TKvIPAddress, u"uKvIPHelper")
  TKvIPV6Address(const in6_addr& AAddress, Integer AScopeId) : FScopeId(AScopeId), FAddress(AAddress) {}
  TKvIPAddrType GetIPType() override { return ipV6; }
  String GetAsString() override { return KvIPAddrToStr(FAddress, FScopeId); }
  bool IsEmpty() override;
  Integer ScopeId() const { return FScopeId; }
  const in6_addr& Address() const { return FAddress; }

 protected:
  Integer FScopeId;
  in6_addr FAddress;
};

class TKvIPV6AddressExt : public TKvIPV6Address {
 public:
  KV_CLASS(TKvIPV6AddressExt, TKvIPV6Address, u"uKvIPHelper")
  TKvIPV6AddressExt(const in6_addr& AAddress, Cardinal APrefixLength, IP_PREFIX_ORIGIN APrefixOrigin,
                    IP_SUFFIX_ORIGIN ASuffixOrigin, Integer AScopeId)
      : TKvIPV6Address(AAddress, AScopeId),
        FPrefixLength(APrefixLength),
        FPrefixOrigin(APrefixOrigin),
        FSuffixOrigin(ASuffixOrigin) {}
  Cardinal PrefixLength() const { return FPrefixLength; }
  IP_PREFIX_ORIGIN PrefixOrigin() const { return FPrefixOrigin; }
  IP_SUFFIX_ORIGIN SuffixOrigin() const { return FSuffixOrigin; }

 private:
  Cardinal FPrefixLength;
  IP_PREFIX_ORIGIN FPrefixOrigin;
  IP_SUFFIX_ORIGIN FSuffixOrigin;
};

// Owns its entries.
class TKvIPAddressList : public TKvIPAddress {
 public:
  KV_CLASS(TKvIPAddressList, TKvIPAddress, u"uKvIPHelper")
  TKvIPAddressList() = default;
  ~TKvIPAddressList() override;
  Integer Count() const { return Integer(FList.size()); }
  TKvIPAddress* GetAddress(Integer AIndex) const;
  void Add(TKvIPAddress* AAddress);

 private:
  std::vector<TKvIPAddress*> FList;
};

class TKvNetworkInterfaceList : public TObject {
 public:
  KV_CLASS(TKvNetworkInterfaceList, TObject, u"uKvIPHelper")
  Integer Count() const { return Integer(FNameList.size()); }
  String GetAdapterName(Integer AIndex) const;
  Integer GetInterfaceIdx(Integer AIndex) const;
  void Add(const String& AName, Integer AIndex);

 private:
  std::vector<String> FNameList;
  std::vector<String> FIdxList;
};

class TKvNetworkAdapter : public TObject {
 public:
  KV_CLASS(TKvNetworkAdapter, TObject, u"uKvIPHelper")
  explicit TKvNetworkAdapter(const IP_ADAPTER_ADDRESSES& AEntry);
  ~TKvNetworkAdapter() override;
  const String& Name() const { return FName; }
  const String& Description() const { return FDescription; }
  // Six bytes as upper-case hexadecimal pairs joined by ":"; empty for an
  // adapter without a hardware address.
  const String& Address() const { return FAddress; }
  Cardinal AdapterIndex() const { return FAdapterIndex; }
  TKvIPAddressList* IPAddresses() const { return FIPAddresses; }
  TKvIPAddressList* Gateways() const { return FGateways; }
  TKvIPAddressList* DNSServers() const { return FDNSServers; }
  // The system interfaces whose names contain Name; built on first read.
  TKvNetworkInterfaceList* Interfaces();
  // Releases and renews the IPv4 leases of the interfaces; the last result.
  DWORD RenewIPV4Address();

 private:
  String FName, FDescription, FAddress;
  Cardinal FAdapterIndex = 0;
  TKvIPAddressList* FIPAddresses;
  TKvIPAddressList* FGateways;
  TKvIPAddressList* FDNSServers;
  TKvNetworkInterfaceList* FInterfaces = nullptr;
};

using TOnNotifyIpInterfaceChange = std::function<void(TObject* Sender, const TKvIPAddrType AddrType,
                                                      const Integer InterfaceIdx, const bool Connected,
                                                      MIB_NOTIFICATION_TYPE NotificationType)>;

class TKvNetworkAdapters : public TComponent {
 public:
  KV_CLASS(TKvNetworkAdapters, TComponent, u"uKvIPHelper")
  explicit TKvNetworkAdapters(TComponent* AOwner);
  ~TKvNetworkAdapters() override;

  void Refresh();
  Integer Count() const { return Integer(FAdapters.size()); }
  TKvNetworkAdapter* GetAdapter(Integer AIndex) const;
  // Ignoring case; nil when none.
  TKvNetworkAdapter* FindAdapter(const String& AName) const;

  // A handler registers for interface changes (once), nil cancels. The
  // handler runs on the notification's own thread.
  const TOnNotifyIpInterfaceChange& OnInterfaceChanged() const { return FOnInterfaceChanged; }
  void SetOnInterfaceChanged(TOnNotifyIpInterfaceChange AValue);
  bool Registered() const { return FIPNotifyHandle != nullptr; }

 protected:
  virtual void DoInterfaceChanged(const MIB_IPINTERFACE_ROW* ARow, MIB_NOTIFICATION_TYPE ANotificationType);

 private:
  static void Callback(void* AContext, MIB_IPINTERFACE_ROW* ARow, MIB_NOTIFICATION_TYPE AType);
  void Clear();
  std::vector<TKvNetworkAdapter*> FAdapters;
  TOnNotifyIpInterfaceChange FOnInterfaceChanged;
  std::mutex FHandlerLock;  // the handler is read on the notification's thread
  void* FIPNotifyHandle = nullptr;
};

// Appends the unicast addresses of the adapters that have a gateway.
void KvGetLocalIPs(TStrings* AList, bool AIPv4 = true, bool AIPv6 = true);
// The MAC of the adapter most likely to carry the traffic; empty when none.
String KvGetMacAddress();

}  // namespace Korvane
