#include "WinDns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <netdb.h>
#include <resolv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "WinLibLoader.h"

namespace Korvane {

namespace {

std::mutex GServerLock;
std::string GServer;
uint16_t GPort = 53;
std::atomic<bool> GRequireServer{false};
std::atomic<uint64_t> GFreed{0};

[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterModule(u"dnsapi.dll", {{"DnsQuery_A", reinterpret_cast<FARPROC>(&DnsQuery_A)},
                                    {"DnsRecordListFree", reinterpret_cast<FARPROC>(&DnsRecordListFree)}});
  return true;
}();

char* Dup(const char* AText) {
  const size_t n = strlen(AText) + 1;
  char* R = static_cast<char*>(malloc(n));
  if (R) memcpy(R, AText, n);
  return R;
}

void FreeList(DNS_RECORDA* R) {
  while (R) {
    DNS_RECORDA* N = R->pNext;
    free(R->pName);
    free(R->Data.SRV.pNameTarget);
    free(R);
    R = N;
  }
}

// Points the resolver at the configured server; false when the address is
// not one.
bool UseServer(res_state S, const std::string& AServer, uint16_t APort) {
  sockaddr_in A4{};
  if (inet_pton(AF_INET, AServer.c_str(), &A4.sin_addr) == 1) {
    A4.sin_family = AF_INET;
    A4.sin_port = htons(APort);
    S->nsaddr_list[0] = A4;
    S->nscount = 1;
    return true;
  }
  return false;
}

}  // namespace

void WinDnsSetServer(const String& AAddress, uint16_t APort) {
  std::lock_guard<std::mutex> L(GServerLock);
  GServer = StringToUtf8(AAddress);
  GPort = APort;
}

void WinDnsSetRequireServer(bool AValue) { GRequireServer = AValue; }

uint64_t WinDnsFreedLists() { return GFreed.load(); }

extern "C" DNS_STATUS DnsQuery_A(const char* pszName, uint16_t wType, uint32_t Options, void*,
                                 DNS_RECORDA** ppQueryResults, void**) {
  if (ppQueryResults) *ppQueryResults = nullptr;
  if (!pszName || !ppQueryResults || Options != DNS_QUERY_STANDARD) return 87;  // ERROR_INVALID_PARAMETER
  if (wType != DNS_TYPE_SRV) return DNS_ERROR_INVALID_TYPE;
  std::string LServer;
  uint16_t LPort;
  {
    std::lock_guard<std::mutex> L(GServerLock);
    LServer = GServer;
    LPort = GPort;
  }
  if (LServer.empty() && GRequireServer) return DNS_ERROR_RCODE_REFUSED;
  struct __res_state S;
  memset(&S, 0, sizeof(S));
  if (res_ninit(&S) != 0) return DNS_ERROR_RCODE_SERVER_FAILURE;
  if (!LServer.empty()) {
    if (!UseServer(&S, LServer, LPort)) {
      res_nclose(&S);
      return 87;
    }
    S.retrans = 1;
    S.retry = 1;
  }
  unsigned char Answer[NS_MAXMSG];
  const int n = res_nquery(&S, pszName, ns_c_in, ns_t_srv, Answer, sizeof(Answer));
  const int LHErrno = S.res_h_errno;
  res_nclose(&S);
  if (n < 0) {
    switch (LHErrno) {
      case HOST_NOT_FOUND: return DNS_ERROR_RCODE_NAME_ERROR;
      case NO_DATA: return DNS_INFO_NO_RECORDS;
      default: return DNS_ERROR_RCODE_SERVER_FAILURE;
    }
  }
  return WinDnsParseAnswer(Answer, n, ppQueryResults);
}

DNS_STATUS WinDnsParseAnswer(const unsigned char* AAnswer, int ALength, DNS_RECORDA** ARecords) {
  *ARecords = nullptr;
  ns_msg M;
  if (ALength < 0 || ns_initparse(AAnswer, ALength, &M) != 0) return DNS_ERROR_BAD_PACKET;
  DNS_RECORDA* LFirst = nullptr;
  DNS_RECORDA** LTail = &LFirst;
  const int LCount = ns_msg_count(M, ns_s_an);
  for (int i = 0; i < LCount; ++i) {
    ns_rr RR;
    if (ns_parserr(&M, ns_s_an, i, &RR) != 0) {
      FreeList(LFirst);
      return DNS_ERROR_BAD_PACKET;
    }
    if (ns_rr_type(RR) != ns_t_srv) continue;  // a CNAME on the way
    const unsigned char* D = ns_rr_rdata(RR);
    if (ns_rr_rdlen(RR) < 7) {
      FreeList(LFirst);
      return DNS_ERROR_BAD_PACKET;
    }
    char LTarget[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(M), ns_msg_end(M), D + 6, LTarget, sizeof(LTarget)) < 0) {
      FreeList(LFirst);
      return DNS_ERROR_BAD_PACKET;
    }
    auto* R = static_cast<DNS_RECORDA*>(calloc(1, sizeof(DNS_RECORDA)));
    if (!R) {
      FreeList(LFirst);
      return 14;  // ERROR_OUTOFMEMORY
    }
    *LTail = R;
    LTail = &R->pNext;
    R->pName = Dup(ns_rr_name(RR));
    R->wType = DNS_TYPE_SRV;
    R->wDataLength = sizeof(DNS_SRV_DATAA);
    R->dwTtl = ns_rr_ttl(RR);
    R->Data.SRV.wPriority = ns_get16(D);
    R->Data.SRV.wWeight = ns_get16(D + 2);
    R->Data.SRV.wPort = ns_get16(D + 4);
    R->Data.SRV.pNameTarget = Dup(LTarget);
    if (!R->pName || !R->Data.SRV.pNameTarget) {
      FreeList(LFirst);
      return 14;
    }
  }
  if (!LFirst) return DNS_INFO_NO_RECORDS;
  *ARecords = LFirst;
  return 0;
}

extern "C" void DnsRecordListFree(DNS_RECORDA* pRecordList, int) {
  if (!pRecordList) return;
  FreeList(pRecordList);
  ++GFreed;
}

}  // namespace Korvane
