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

// Test hook: sees (and may change) the status of every echo reply before it
// is handed back; nil removes it.
void WinSetEchoReplyHook(std::function<void(uint32_t& AStatus)> AHook);

}  // namespace Korvane
