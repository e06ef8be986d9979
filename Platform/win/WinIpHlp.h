// The IP helper's echo functions ("Iphlpapi.dll", also found as "Icmp.dll")
// over the kernel's ICMP sockets: datagram sockets where the ping group
// range admits the process, raw ones otherwise (which needs the right to
// open them).
#pragma once

#include <netinet/in.h>

#include <functional>

#include "Rtl.h"

namespace Korvane {

using IPAddr = uint32_t;  // network byte order

struct IP_OPTION_INFORMATION {
  uint8_t Ttl;
  uint8_t Tos;
  uint8_t Flags;
  uint8_t OptionsSize;
  uint8_t* OptionsData;
};

struct ICMP_ECHO_REPLY {
  IPAddr Address;
  uint32_t Status;
  uint32_t RoundTripTime;  // ms
  uint16_t DataSize;
  uint16_t Reserved;
  void* Data;
  IP_OPTION_INFORMATION Options;
};

#pragma pack(push, 1)
struct IPV6_ADDRESS_EX {
  uint16_t sin6_port;
  uint32_t sin6_flowinfo;
  uint16_t sin6_addr[8];
  uint32_t sin6_scope_id;
};
#pragma pack(pop)

struct ICMPV6_ECHO_REPLY {
  IPV6_ADDRESS_EX Address;
  uint32_t Status;
  uint32_t RoundTripTime;  // ms
};

constexpr uint32_t IP_SUCCESS = 0;
constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
constexpr uint32_t IP_GENERAL_FAILURE = 11050;

using HANDLE_ICMP = void*;
inline HANDLE_ICMP const INVALID_ICMP_HANDLE = reinterpret_cast<HANDLE_ICMP>(intptr_t(-1));

HANDLE_ICMP IcmpCreateFile();
HANDLE_ICMP Icmp6CreateFile();
bool IcmpCloseHandle(HANDLE_ICMP AHandle);
// The number of replies written to AReplyBuffer (0 with the last error set:
// 11010 when none came in time, 122 for a buffer too small, 87 for bad
// arguments).
DWORD IcmpSendEcho(HANDLE_ICMP AHandle, IPAddr ADestination, const void* ARequestData, uint16_t ARequestSize,
                   IP_OPTION_INFORMATION* AOptions, void* AReplyBuffer, DWORD AReplySize, DWORD ATimeout);
DWORD Icmp6SendEcho2(HANDLE_ICMP AHandle, void* AEvent, void* AApcRoutine, void* AApcContext,
                     const sockaddr_in6* ASource, const sockaddr_in6* ADestination, const void* ARequestData,
                     uint16_t ARequestSize, IP_OPTION_INFORMATION* AOptions, void* AReplyBuffer, DWORD AReplySize,
                     DWORD ATimeout);
// The mask of a prefix length (at most 32), in network byte order; 87 else.
DWORD ConvertLengthToIpv4Mask(uint32_t AMaskLength, uint32_t* AMask);

// ---------------------------------------------------------------------------
// Adapters: GetAdaptersAddresses over getifaddrs (addresses, prefix
// lengths, hardware addresses), the routing table (gateways) and
// /etc/resolv.conf (DNS servers), in the calling thread's network namespace.

constexpr DWORD GAA_FLAG_SKIP_ANYCAST = 0x2;
constexpr DWORD GAA_FLAG_SKIP_MULTICAST = 0x4;
constexpr DWORD GAA_FLAG_SKIP_DNS_SERVER = 0x8;
constexpr DWORD GAA_FLAG_INCLUDE_PREFIX = 0x10;
constexpr DWORD GAA_FLAG_INCLUDE_GATEWAYS = 0x80;
constexpr DWORD ERROR_BUFFER_OVERFLOW_ = 111;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER_ = 122;
constexpr DWORD ERROR_NO_DATA_ = 232;
constexpr DWORD ERROR_NOT_SUPPORTED_ = 50;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_OTHER = 1;

enum IP_PREFIX_ORIGIN : int32_t { IpPrefixOriginOther, IpPrefixOriginManual, IpPrefixOriginWellKnown,
                                  IpPrefixOriginDhcp, IpPrefixOriginRouterAdvertisement };
enum IP_SUFFIX_ORIGIN : int32_t { IpSuffixOriginOther, IpSuffixOriginManual, IpSuffixOriginWellKnown,
                                  IpSuffixOriginDhcp, IpSuffixOriginLinkLayerAddress, IpSuffixOriginRandom };

struct SOCKET_ADDRESS {
  sockaddr* lpSockaddr;
  int32_t iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
  uint32_t Length;
  DWORD Flags;
  IP_ADAPTER_UNICAST_ADDRESS* Next;
  SOCKET_ADDRESS Address;
  IP_PREFIX_ORIGIN PrefixOrigin;
  IP_SUFFIX_ORIGIN SuffixOrigin;
  uint8_t OnLinkPrefixLength;
};

// Gateways and DNS servers.
struct IP_ADAPTER_ADDRESS_ENTRY {
  uint32_t Length;
  DWORD Reserved;
  IP_ADAPTER_ADDRESS_ENTRY* Next;
  SOCKET_ADDRESS Address;
};
using IP_ADAPTER_GATEWAY_ADDRESS = IP_ADAPTER_ADDRESS_ENTRY;
using IP_ADAPTER_DNS_SERVER_ADDRESS = IP_ADAPTER_ADDRESS_ENTRY;

// The fields the suite reads, in the platform's order.
struct IP_ADAPTER_ADDRESSES {
  uint32_t Length;
  DWORD IfIndex;
  IP_ADAPTER_ADDRESSES* Next;
  char* AdapterName;
  IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
  void* FirstAnycastAddress;
  void* FirstMulticastAddress;
  IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;
  Char* DnsSuffix;
  Char* Description;
  Char* FriendlyName;
  uint8_t PhysicalAddress[8];
  DWORD PhysicalAddressLength;
  DWORD Flags;
  DWORD Mtu;
  DWORD IfType;
  int32_t OperStatus;  // 1 up, 2 down
  DWORD Ipv6IfIndex;
  IP_ADAPTER_GATEWAY_ADDRESS* FirstGatewayAddress;
};

// 0 and the list in the caller's buffer; 111 with the size needed; 232 when
// there is no adapter; 87 for bad arguments.
DWORD GetAdaptersAddresses(uint32_t AFamily, DWORD AFlags, void* AReserved, IP_ADAPTER_ADDRESSES* AAddresses,
                           uint32_t* ASize);

struct IP_ADAPTER_INDEX_MAP {
  uint32_t Index;
  Char Name[128];
};
struct IP_INTERFACE_INFO {
  int32_t NumAdapters;
  IP_ADAPTER_INDEX_MAP Adapter[1];
};
// Every interface but the loopback; 122 with the size needed.
DWORD GetInterfaceInfo(IP_INTERFACE_INFO* AInfo, uint32_t* ASize);
// There is no lease service here: both answer ERROR_NOT_SUPPORTED (50).
DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* AAdapter);
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* AAdapter);

enum MIB_NOTIFICATION_TYPE : int32_t { MibParameterNotification, MibAddInstance, MibDeleteInstance,
                                       MibInitialNotification };

// The fields of an IP interface row the suite reads.
struct MIB_IPINTERFACE_ROW {
  uint16_t Family;
  uint64_t InterfaceLuid;
  uint32_t InterfaceIndex;
  bool Connected;
};

using PIPINTERFACE_CHANGE_CALLBACK = void (*)(void* ACallerContext, MIB_IPINTERFACE_ROW* ARow,
                                              MIB_NOTIFICATION_TYPE ANotificationType);
// Starts a routing socket and a thread of its own that calls ACallback for
// each interface change of the family (AF_UNSPEC: both), in the namespace of
// the calling thread. 0 and the handle, or an error code.
DWORD NotifyIpInterfaceChange(uint16_t AFamily, PIPINTERFACE_CHANGE_CALLBACK ACallback, void* ACallerContext,
                              bool AInitialNotification, void** AHandle);
// Stops the thread (after a callback that is running) and closes the socket.
DWORD CancelMibChangeNotify2(void* AHandle);

// Test hooks: the registrations alive now; the next registration fails with
// the code (0: succeed).
int WinIpHlpNotificationCount();
void WinIpHlpFailNextNotify(DWORD AError);

// Test hook: sees (and may change) the status of every echo reply before it
// is handed back; nil removes it.
void WinSetEchoReplyHook(std::function<void(uint32_t& AStatus)> AHook);
// Test hook: sees every echo request (destination and time-out) before any
// socket is opened, so also where the process may not open one; nil removes it.
void WinSetEchoRequestHook(std::function<void(const sockaddr* ADestination, DWORD ATimeout)> AHook);

}  // namespace Korvane
