// The stand-in of "dnsapi.dll": SRV queries over the resolver of the C
// library, answered in the platform's record layout.
#pragma once

#include <cstdint>

#include "RtlString.h"

namespace Korvane {

using DNS_STATUS = int32_t;

inline constexpr uint16_t DNS_TYPE_SRV = 33;
inline constexpr uint32_t DNS_QUERY_STANDARD = 0;
inline constexpr int DnsFreeRecordList = 1;
inline constexpr DNS_STATUS DNS_ERROR_RCODE_FORMAT_ERROR = 9001;
inline constexpr DNS_STATUS DNS_ERROR_RCODE_SERVER_FAILURE = 9002;
inline constexpr DNS_STATUS DNS_ERROR_RCODE_NAME_ERROR = 9003;
inline constexpr DNS_STATUS DNS_ERROR_RCODE_REFUSED = 9005;
inline constexpr DNS_STATUS DNS_ERROR_BAD_PACKET = 9502;
inline constexpr DNS_STATUS DNS_INFO_NO_RECORDS = 9501;
inline constexpr DNS_STATUS DNS_ERROR_INVALID_TYPE = 9551;

struct DNS_SRV_DATAA {
  char* pNameTarget;
  uint16_t wPriority;
  uint16_t wWeight;
  uint16_t wPort;
  uint16_t Pad;
};

struct DNS_RECORDA {
  DNS_RECORDA* pNext;
  char* pName;
  uint16_t wType;
  uint16_t wDataLength;
  uint32_t Flags;
  uint32_t dwTtl;
  uint32_t dwReserved;
  union {
    DNS_SRV_DATAA SRV;
    unsigned char Raw[40];
  } Data;
};

extern "C" {
// Only SRV (type 33) with the standard options; another type gives
// DNS_ERROR_INVALID_TYPE. 0 with a list of at least one record, else an
// error and no list.
DNS_STATUS DnsQuery_A(const char* pszName, uint16_t wType, uint32_t Options, void* pExtra,
                      DNS_RECORDA** ppQueryResults, void** pReserved);
void DnsRecordListFree(DNS_RECORDA* pRecordList, int FreeType);
}

// Process-wide: the name server every query asks (an IPv4 or IPv6 address
// and a port); an empty address goes back to the system's.
void WinDnsSetServer(const String& AAddress, uint16_t APort);
// For test environments: while set, a query without a server set by
// WinDnsSetServer is refused (DNS_ERROR_RCODE_REFUSED) before it leaves.
void WinDnsSetRequireServer(bool AValue);
// Reads an answer message as DnsQuery_A does: its SRV records in order
// (others skipped), or an error and no list. For the fuzz target.
DNS_STATUS WinDnsParseAnswer(const unsigned char* AAnswer, int ALength, DNS_RECORDA** ARecords);
// How many lists DnsRecordListFree freed since the process began.
uint64_t WinDnsFreedLists();

}  // namespace Korvane
