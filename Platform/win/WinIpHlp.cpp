/*
 * Carries out IP helper calls with Linux means. Echo requests go out on an ICMP socket opened for
 * each call, adapter queries gather interface, route and resolver data and pack them into the
 * caller's buffer, and interface changes are read from a netlink socket by one thread per
 * registration. The functions are also registered by name under two module names. The echo calls
 * return the number of replies and leave the reason for a failure in the last error, whereas the
 * adapter and notification calls return the error code itself. GHookLock guards the two echo hooks
 * and GNotifyLock the set of live registrations.
 */
#include "WinIpHlp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "WinLibLoader.h"
#include "WinRtNetlink.h"

namespace Korvane {

namespace {

// Held while a hook runs, and not recursive: a hook must not set a hook or send an echo on its own
// thread, or it would wait for itself.
std::mutex GHookLock;
std::function<void(uint32_t&)> GHook;
std::function<void(const sockaddr*, DWORD)> GRequestHook;
// Shared by all handles and both families, so that requests running at the same time carry
// different numbers. After 65535 it goes on at 0.
std::atomic<uint16_t> GSequence{1};

// Holds no socket, only the family, so that a handle from one create function is refused by the
// send function of the other family.
struct TIcmpHandle {
  int Family;
};

// The entries both modules have in common. The registrations below pick them by position, so a new
// entry here must be added to both lists there.
const std::pair<const char*, FARPROC> cExports[] = {
    {"IcmpCreateFile", reinterpret_cast<FARPROC>(&IcmpCreateFile)},
    {"Icmp6CreateFile", reinterpret_cast<FARPROC>(&Icmp6CreateFile)},
    {"IcmpCloseHandle", reinterpret_cast<FARPROC>(&IcmpCloseHandle)},
    {"IcmpSendEcho", reinterpret_cast<FARPROC>(&IcmpSendEcho)},
    {"Icmp6SendEcho2", reinterpret_cast<FARPROC>(&Icmp6SendEcho2)},
};

[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterModule(u"Iphlpapi.dll", {cExports[0], cExports[1], cExports[2], cExports[3], cExports[4],
                                      {"ConvertLengthToIpv4Mask", reinterpret_cast<FARPROC>(&ConvertLengthToIpv4Mask)},
                                      {"GetAdaptersAddresses", reinterpret_cast<FARPROC>(&GetAdaptersAddresses)},
                                      {"GetInterfaceInfo", reinterpret_cast<FARPROC>(&GetInterfaceInfo)},
                                      {"IpReleaseAddress", reinterpret_cast<FARPROC>(&IpReleaseAddress)},
                                      {"IpRenewAddress", reinterpret_cast<FARPROC>(&IpRenewAddress)},
                                      {"NotifyIpInterfaceChange", reinterpret_cast<FARPROC>(&NotifyIpInterfaceChange)},
                                      {"CancelMibChangeNotify2", reinterpret_cast<FARPROC>(&CancelMibChangeNotify2)}});
  WinRegisterModule(u"Icmp.dll", {cExports[0], cExports[1], cExports[2], cExports[3], cExports[4]});
  return true;
}();

// The Internet checksum: the complement of the sum of big-endian 16-bit words, with carries folded
// back in. The checksum field must be zero on entry. For the bytes 08 00 00 00 00 01 00 01 the sum
// is 0x0802 and the result, as stored in memory, is F7 FD.
uint16_t Checksum(const unsigned char* AData, size_t ALen) {
  uint32_t Sum = 0;
  for (size_t i = 0; i + 1 < ALen; i += 2) Sum += uint32_t(AData[i] << 8 | AData[i + 1]);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (ALen & 1) Sum += uint32_t(AData[ALen - 1] << 8);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return htons(uint16_t(~Sum));
}

// The hook may replace the status through the reference. It is reached only after a reply has
// arrived, so timeouts and send errors do not pass through it.
uint32_t HookedStatus(uint32_t AStatus) {
  std::lock_guard<std::mutex> L(GHookLock);
  if (GHook) GHook(AStatus);
  return AStatus;
}

// Called before the request is sent, so the hook also sees requests that fail or time out later.
void SeenRequest(const sockaddr* ADest, DWORD ATimeout) {
  std::lock_guard<std::mutex> L(GHookLock);
  if (GRequestHook) GRequestHook(ADest, ATimeout);
}

// A datagram ICMP socket where the ping group range admits us, else a raw one.
int OpenSocket(int AFamily, bool& ARaw) {
  const int Proto = AFamily == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
  int S = socket(AFamily, SOCK_DGRAM | SOCK_CLOEXEC, Proto);
  ARaw = false;
  if (S < 0) {
    S = socket(AFamily, SOCK_RAW | SOCK_CLOEXEC, Proto);
    // Echo must know the kind of socket: a raw one delivers replies meant for other processes as
    // well and, for IPv4, puts the IP header before the message.
    ARaw = true;
  }
  return S;
}

// Sends one echo request and waits for its reply; the replying address is
// written to AFrom. 0 on success, else the error to report.
DWORD Echo(int AFamily, const sockaddr* ADest, socklen_t ADestLen, const void* AData, uint16_t ASize,
           DWORD ATimeout, sockaddr_storage& AFrom, uint32_t& ARoundTrip) {
  bool Raw = false;
  const int S = OpenSocket(AFamily, Raw);
  if (S < 0) return IP_GENERAL_FAILURE;
  // Closes the socket on every way out of the function, including the returns inside the loop.
  struct TClose {
    int S;
    ~TClose() { close(S); }
  } LClose{S};
  // On a datagram socket the kernel puts its own id into the request, so Id is compared with the
  // reply only in the raw case.
  const uint16_t Id = uint16_t(getpid() & 0xFFFF), Seq = GSequence++;
  // Eight header bytes, then the data. The zero fill also sets the code and the checksum field,
  // and Checksum relies on the latter.
  std::string Packet(8 + size_t(ASize), '\0');
  auto* P = reinterpret_cast<unsigned char*>(Packet.data());
  P[0] = AFamily == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
  // The id and the sequence number are written high byte first, as the reply is read below:
  // sequence 0x0102 becomes the bytes 01 02.
  P[4] = uint8_t(Id >> 8), P[5] = uint8_t(Id);
  P[6] = uint8_t(Seq >> 8), P[7] = uint8_t(Seq);
  if (ASize) std::memcpy(P + 8, AData, ASize);
  // The kernel fills the checksum of ICMPv6 and of datagram sockets' ids.
  if (AFamily == AF_INET) {
    const uint16_t C = Checksum(P, Packet.size());
    std::memcpy(P + 2, &C, 2);
  }
  const auto Start = std::chrono::steady_clock::now();
  if (sendto(S, Packet.data(), Packet.size(), 0, ADest, ADestLen) < 0) return IP_GENERAL_FAILURE;
  const auto Deadline = Start + std::chrono::milliseconds(ATimeout);
  for (;;) {
    // The time left is worked out anew on each round, so signals and foreign packets cannot
    // stretch the total wait. The cast drops fractions: up to a millisecond past the deadline Left
    // is 0 and one more poll without waiting is made. That is how a timeout of 0 still gets one
    // look.
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() < 0) return IP_REQ_TIMED_OUT;
    pollfd PF{S, POLLIN, 0};
    const int R = poll(&PF, 1, int(Left.count()));
    if (R < 0 && errno == EINTR) continue;
    // Both an expired wait and a failed poll are reported as a timeout.
    if (R <= 0) return IP_REQ_TIMED_OUT;
    unsigned char Buf[65536];
    socklen_t FromLen = sizeof AFrom;
    const ssize_t N = recvfrom(S, Buf, sizeof Buf, 0, reinterpret_cast<sockaddr*>(&AFrom), &FromLen);
    if (N < 0) continue;
    // Start of the ICMP message in the buffer. A raw IPv4 packet beginning with 0x45 has a header
    // of 5 words, so Off is 20. In the other cases the message starts at 0.
    size_t Off = 0;
    if (Raw && AFamily == AF_INET) Off = size_t(Buf[0] & 0x0F) * 4;  // raw IPv4 comes with its header
    // Anything shorter lacks the id and sequence fields read below.
    if (size_t(N) < Off + 8) continue;
    const unsigned char* Icmp = Buf + Off;
    const bool Reply = AFamily == AF_INET ? Icmp[0] == ICMP_ECHOREPLY : Icmp[0] == ICMP6_ECHO_REPLY;
    if (!Reply) continue;  // on loopback a raw socket sees our own request too
    const uint16_t RSeq = uint16_t(Icmp[6] << 8 | Icmp[7]);
    const uint16_t RId = uint16_t(Icmp[4] << 8 | Icmp[5]);
    // A raw socket needs both checks, since another process may use the same sequence number. On a
    // datagram socket the kernel has already sorted by id.
    if (RSeq != Seq || (Raw && RId != Id)) continue;
    // Whole milliseconds, so a reply within the first one gives 0. Start was taken before the
    // send, which is therefore included.
    ARoundTrip = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count());
    return 0;
  }
}

// The family is read through the pointer, so the handle must not have been closed before.
bool ValidHandle(HANDLE_ICMP AHandle, int AFamily) {
  return AHandle && AHandle != INVALID_ICMP_HANDLE && static_cast<TIcmpHandle*>(AHandle)->Family == AFamily;
}

}  // namespace

HANDLE_ICMP IcmpCreateFile() { return new TIcmpHandle{AF_INET}; }
HANDLE_ICMP Icmp6CreateFile() { return new TIcmpHandle{AF_INET6}; }

bool IcmpCloseHandle(HANDLE_ICMP AHandle) {
  if (!AHandle || AHandle == INVALID_ICMP_HANDLE) {
    SetLastError(6);
    return false;
  }
  delete static_cast<TIcmpHandle*>(AHandle);
  return true;
}

DWORD IcmpSendEcho(HANDLE_ICMP AHandle, IPAddr ADestination, const void* ARequestData, uint16_t ARequestSize,
                   IP_OPTION_INFORMATION*, void* AReplyBuffer, DWORD AReplySize, DWORD ATimeout) {
  if (!ValidHandle(AHandle, AF_INET) || !AReplyBuffer || (ARequestSize && !ARequestData)) {
    SetLastError(87);
    return 0;
  }
  // The buffer must hold the record, the data and 8 more bytes: with 32 bytes of data that is the
  // size of the record plus 40.
  if (AReplySize < sizeof(ICMP_ECHO_REPLY) + ARequestSize + 8) {
    SetLastError(122);
    return 0;
  }
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_addr.s_addr = ADestination;
  SeenRequest(reinterpret_cast<sockaddr*>(&To), ATimeout);
  sockaddr_storage From{};
  uint32_t Rtt = 0;
  auto* Reply = static_cast<ICMP_ECHO_REPLY*>(AReplyBuffer);
  // Cleared first, so that after a failure the record holds the status and zeros, not what the
  // caller had in the buffer.
  std::memset(Reply, 0, sizeof *Reply);
  const DWORD E = Echo(AF_INET, reinterpret_cast<sockaddr*>(&To), sizeof To, ARequestData, ARequestSize, ATimeout,
                       From, Rtt);
  if (E != 0) {
    Reply->Status = E;
    SetLastError(E);
    return 0;
  }
  Reply->Address = reinterpret_cast<sockaddr_in*>(&From)->sin_addr.s_addr;
  // A hook can turn this into an error status, but the call still returns 1, so callers have to
  // look at Status as well.
  Reply->Status = HookedStatus(IP_SUCCESS);
  Reply->RoundTripTime = Rtt;
  Reply->DataSize = ARequestSize;
  // The data lies directly behind the record, in the room checked above, so the pointer is valid
  // as long as the caller's buffer is.
  Reply->Data = Reply + 1;
  if (ARequestSize) std::memcpy(Reply + 1, ARequestData, ARequestSize);
  return 1;
}

DWORD Icmp6SendEcho2(HANDLE_ICMP AHandle, void* AEvent, void* AApcRoutine, void*, const sockaddr_in6*,
                     const sockaddr_in6* ADestination, const void* ARequestData, uint16_t ARequestSize,
                     IP_OPTION_INFORMATION*, void* AReplyBuffer, DWORD AReplySize, DWORD ATimeout) {
  // Only the synchronous form is offered.
  if (!ValidHandle(AHandle, AF_INET6) || AEvent || AApcRoutine || !ADestination || !AReplyBuffer ||
      (ARequestSize && !ARequestData)) {
    SetLastError(87);
    return 0;
  }
  if (AReplySize < sizeof(ICMPV6_ECHO_REPLY) + ARequestSize + 8) {
    SetLastError(122);
    return 0;
  }
  // Works on a copy, so the family and the port can be set without touching the caller's address.
  // The scope id is kept, as a link-local destination needs it.
  sockaddr_in6 To = *ADestination;
  To.sin6_family = AF_INET6;
  To.sin6_port = 0;
  SeenRequest(reinterpret_cast<sockaddr*>(&To), ATimeout);
  sockaddr_storage From{};
  uint32_t Rtt = 0;
  auto* Reply = static_cast<ICMPV6_ECHO_REPLY*>(AReplyBuffer);
  std::memset(Reply, 0, sizeof *Reply);
  const DWORD E = Echo(AF_INET6, reinterpret_cast<sockaddr*>(&To), sizeof To, ARequestData, ARequestSize, ATimeout,
                       From, Rtt);
  if (E != 0) {
    Reply->Status = E;
    SetLastError(E);
    return 0;
  }
  const auto* F6 = reinterpret_cast<sockaddr_in6*>(&From);
  std::memcpy(Reply->Address.sin6_addr, &F6->sin6_addr, 16);
  Reply->Address.sin6_scope_id = F6->sin6_scope_id;
  Reply->Status = HookedStatus(IP_SUCCESS);
  Reply->RoundTripTime = Rtt;
  return 1;
}

// Gives the mask in network byte order. For 24 the shift by 8 leaves 0xFFFFFF00 in the low 32
// bits, which is 255.255.255.0. A length over 32 is an error and sets the mask to 0.
DWORD ConvertLengthToIpv4Mask(uint32_t AMaskLength, uint32_t* AMask) {
  if (!AMask) return 87;
  if (AMaskLength > 32) {
    *AMask = 0;
    return 87;
  }
  *AMask = AMaskLength == 0 ? 0 : htonl(uint32_t(0xFFFFFFFFull << (32 - AMaskLength)));
  return 0;
}

// Waits for a running hook to finish, so once this returns the former hook is not called again. An
// empty function removes the hook.
void WinSetEchoReplyHook(std::function<void(uint32_t& AStatus)> AHook) {
  std::lock_guard<std::mutex> L(GHookLock);
  GHook = std::move(AHook);
}

void WinSetEchoRequestHook(std::function<void(const sockaddr*, DWORD)> AHook) {
  std::lock_guard<std::mutex> L(GHookLock);
  GRequestHook = std::move(AHook);
}

}  // namespace Korvane

// ---------------------------------------------------------------------------
// Adapters

namespace Korvane {

namespace {

// Room for an address of either family; Len tells how many bytes are in use and is what Layout
// copies. The prefix and the origins are filled in for unicast addresses only.
struct TAddrInfo {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
  uint8_t Prefix = 0;
  IP_PREFIX_ORIGIN PrefixOrigin = IpPrefixOriginOther;
  IP_SUFFIX_ORIGIN SuffixOrigin = IpSuffixOriginOther;
};

// An owned copy of what was read about one interface, so the system's lists can be freed before
// Layout runs.
struct TAdapterInfo {
  std::string Name;
  DWORD Index = 0;
  unsigned Flags = 0;
  std::string HwAddr;
  std::vector<TAddrInfo> Unicast, Gateways, Dns;
};

uint8_t PrefixOf(const sockaddr* AMask) {
  if (!AMask) return 0;
  const unsigned char* P;
  size_t N;
  if (AMask->sa_family == AF_INET) {
    P = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(AMask)->sin_addr);
    N = 4;
  } else if (AMask->sa_family == AF_INET6) {
    P = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(AMask)->sin6_addr);
    N = 16;
  } else {
    return 0;
  }
  uint8_t Bits = 0;
  for (size_t i = 0; i < N; ++i) Bits = uint8_t(Bits + __builtin_popcount(P[i]));
  return Bits;
}

// Any family but AF_INET is taken as IPv6 and 16 bytes are read, so callers must filter the family
// first. The scope is ignored for IPv4.
TAddrInfo MakeAddr(int AFamily, const void* ABytes, uint32_t AScope) {
  TAddrInfo A;
  if (AFamily == AF_INET) {
    auto* S = reinterpret_cast<sockaddr_in*>(&A.Addr);
    S->sin_family = AF_INET;
    std::memcpy(&S->sin_addr, ABytes, 4);
    A.Len = sizeof(sockaddr_in);
  } else {
    auto* S = reinterpret_cast<sockaddr_in6*>(&A.Addr);
    S->sin6_family = AF_INET6;
    std::memcpy(&S->sin6_addr, ABytes, 16);
    S->sin6_scope_id = AScope;
    A.Len = sizeof(sockaddr_in6);
  }
  return A;
}

std::vector<TAddrInfo> ResolvConfServers() {
  std::vector<TAddrInfo> L;
  std::ifstream F("/etc/resolv.conf");
  std::string Line;
  while (std::getline(F, Line)) {
    std::istringstream In(Line);
    std::string Key, Value;
    if (!(In >> Key >> Value) || Key != "nameserver") continue;
    std::string Host = Value;
    uint32_t Scope = 0;
    // A link-local server may name its interface: "fe80::1%eth0" is split into the address and the
    // index of eth0. An unknown interface name gives scope 0.
    if (const size_t P = Value.find('%'); P != std::string::npos) {
      Host = Value.substr(0, P);
      Scope = if_nametoindex(Value.substr(P + 1).c_str());
    }
    unsigned char B[16];
    if (inet_pton(AF_INET, Host.c_str(), B) == 1)
      L.push_back(MakeAddr(AF_INET, B, 0));
    else if (inet_pton(AF_INET6, Host.c_str(), B) == 1)
      L.push_back(MakeAddr(AF_INET6, B, Scope));
  }
  return L;
}

bool ReadAdapters(uint32_t AFamily, DWORD AFlags, std::vector<TAdapterInfo>& AOut) {
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return false;
  // getifaddrs returns one item per address, and the index brings the items of an interface
  // together. The map also puts the adapters in ascending order of index.
  std::map<DWORD, TAdapterInfo> LByIndex;
  for (ifaddrs* I = List; I; I = I->ifa_next) {
    if (!I->ifa_name) continue;
    const DWORD Index = if_nametoindex(I->ifa_name);
    if (Index == 0) continue;
    TAdapterInfo& A = LByIndex[Index];
    A.Name = I->ifa_name;
    A.Index = Index;
    A.Flags = I->ifa_flags;
    // An interface without an address has already been entered above, so it is still listed.
    if (!I->ifa_addr) continue;
    const int F = I->ifa_addr->sa_family;
    if (F == AF_PACKET) {
      const auto* L = reinterpret_cast<const sockaddr_ll*>(I->ifa_addr);
      A.HwAddr.assign(reinterpret_cast<const char*>(L->sll_addr), std::min<size_t>(L->sll_halen, 8));
    } else if ((F == AF_INET && AFamily != AF_INET6) || (F == AF_INET6 && AFamily != AF_INET)) {
      // AF_UNSPEC lets both families in. An adapter with no address of the wanted family stays in
      // the list with no unicast entries.
      const void* Bytes = F == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(I->ifa_addr)->sin_addr)
                                       : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(I->ifa_addr)->sin6_addr);
      TAddrInfo U = MakeAddr(F, Bytes, F == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(I->ifa_addr)->sin6_scope_id : 0);
      U.Prefix = PrefixOf(I->ifa_netmask);
      const bool LinkLocal = F == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(I->ifa_addr)->sin6_addr);
      // The origins are derived from the flags and the address alone. The loopback test comes
      // first, so it decides for all addresses of such an interface.
      if (I->ifa_flags & IFF_LOOPBACK) {
        U.PrefixOrigin = IpPrefixOriginWellKnown;
        U.SuffixOrigin = IpSuffixOriginWellKnown;
      } else if (LinkLocal) {
        U.PrefixOrigin = IpPrefixOriginWellKnown;
        U.SuffixOrigin = IpSuffixOriginLinkLayerAddress;
      } else {
        U.PrefixOrigin = IpPrefixOriginManual;
        U.SuffixOrigin = IpSuffixOriginManual;
      }
      A.Unicast.push_back(U);
    }
  }
  freeifaddrs(List);
  if (AFlags & GAA_FLAG_INCLUDE_GATEWAYS) {
    TNlSnapshot S;
    // If the routes cannot be read, the adapters are still returned, just without gateways.
    if (WinNlReadKernel(S)) {
      for (const TNlRoute& R : S.Routes) {
        // Only default routes count, those with a destination length of 0, and only unicast ones
        // in the main table that go through a gateway.
        if (R.DstLen != 0 || R.Type != RTN_UNICAST || R.Table != RT_TABLE_MAIN || !R.HasGateway) continue;
        if ((R.Family == AF_INET && AFamily == AF_INET6) || (R.Family == AF_INET6 && AFamily == AF_INET)) continue;
        if (R.Family != AF_INET && R.Family != AF_INET6) continue;
        for (int O : R.Oifs) {
          auto It = LByIndex.find(DWORD(O));
          if (It == LByIndex.end()) continue;
          // Tests for fe80::/10: the second byte may run from 0x80 to 0xBF, because only its top
          // two bits are compared. Such a gateway is ambiguous without its interface, hence the
          // scope.
          const bool LL = R.Family == AF_INET6 && R.Gateway[0] == 0xFE && (R.Gateway[1] & 0xC0) == 0x80;
          It->second.Gateways.push_back(MakeAddr(R.Family, R.Gateway.data(), LL ? uint32_t(O) : 0));
        }
      }
    }
  }
  if (!(AFlags & GAA_FLAG_SKIP_DNS_SERVER)) {
    // The resolver file applies to the whole machine, so each adapter except loopback gets the
    // same servers, filtered by family.
    const std::vector<TAddrInfo> Dns = ResolvConfServers();
    for (auto& [i, A] : LByIndex)
      if (!(A.Flags & IFF_LOOPBACK))
        for (const TAddrInfo& D : Dns)
          if ((D.Addr.ss_family == AF_INET && AFamily != AF_INET6) || (D.Addr.ss_family == AF_INET6 && AFamily != AF_INET))
            A.Dns.push_back(D);
  }
  AOut.clear();
  for (auto& [i, A] : LByIndex) AOut.push_back(std::move(A));
  return true;
}

// Lays the list out in one block; with ABase nil only the size is counted.
size_t Layout(const std::vector<TAdapterInfo>& AList, unsigned char* ABase) {
  // The offset of the next free byte. Both passes must make the same Place calls in the same
  // order, or the counted size would not match the space written; only the writing depends on
  // ABase.
  size_t Used = 0;
  auto Place = [&](size_t ASize) -> unsigned char* {
    // Rounds up to a multiple of 8, so 13 becomes 16. The offsets are aligned relative to ABase,
    // so the block itself must be aligned too.
    Used = (Used + 7) & ~size_t(7);
    unsigned char* P = ABase ? ABase + Used : nullptr;
    Used += ASize;
    return P;
  };
  auto Wide = [&](const std::string& AText) -> Char* {
    const String W = Utf8ToString(AText);
    auto* P = reinterpret_cast<Char*>(Place((W.size() + 1) * sizeof(Char)));
    if (P) {
      std::memcpy(P, W.data(), W.size() * sizeof(Char));
      P[W.size()] = 0;
    }
    return P;
  };
  auto Sock = [&](const TAddrInfo& A) -> SOCKET_ADDRESS {
    auto* P = reinterpret_cast<sockaddr*>(Place(A.Len));
    if (P) std::memcpy(P, &A.Addr, A.Len);
    return SOCKET_ADDRESS{P, int32_t(A.Len)};
  };
  // Link points to the place that takes the next record's address: first the local head, then the
  // Next field of the record just written. This keeps the order and needs no special case for the
  // first record.
  auto Entries = [&](const std::vector<TAddrInfo>& AItems) -> IP_ADAPTER_ADDRESS_ENTRY* {
    IP_ADAPTER_ADDRESS_ENTRY* First = nullptr;
    IP_ADAPTER_ADDRESS_ENTRY** Link = &First;
    for (const TAddrInfo& A : AItems) {
      auto* E = reinterpret_cast<IP_ADAPTER_ADDRESS_ENTRY*>(Place(sizeof(IP_ADAPTER_ADDRESS_ENTRY)));
      // Outside the test below, because the counting pass has to include the address as well.
      const SOCKET_ADDRESS S = Sock(A);
      if (E) {
        *E = IP_ADAPTER_ADDRESS_ENTRY{sizeof *E, 0, nullptr, S};
        *Link = E;
        Link = &E->Next;
      }
    }
    return First;
  };
  IP_ADAPTER_ADDRESSES** Link = nullptr;
  for (const TAdapterInfo& A : AList) {
    auto* R = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(Place(sizeof(IP_ADAPTER_ADDRESSES)));
    if (R) {
      // Zeroing leaves Next null in the last record.
      std::memset(R, 0, sizeof *R);
      if (Link) *Link = R;
      Link = &R->Next;
      R->Length = sizeof *R;
      R->IfIndex = A.Index;
      R->Ipv6IfIndex = A.Index;
      R->Flags = 0;
      R->Mtu = 0;
      const bool Loop = A.Flags & IFF_LOOPBACK;
      // A hardware address of six bytes is taken as the sign of Ethernet; other lengths, including
      // none, give the other type.
      R->IfType = Loop ? IF_TYPE_SOFTWARE_LOOPBACK : A.HwAddr.size() == 6 ? IF_TYPE_ETHERNET_CSMACD : IF_TYPE_OTHER;
      // Both flags are required: an interface that is switched on but has no carrier has IFF_UP
      // without IFF_RUNNING and gets 2.
      R->OperStatus = (A.Flags & IFF_UP) && (A.Flags & IFF_RUNNING) ? 1 : 2;
      // A loopback has no hardware address.
      R->PhysicalAddressLength = Loop ? 0 : DWORD(A.HwAddr.size());
      std::memcpy(R->PhysicalAddress, A.HwAddr.data(), R->PhysicalAddressLength);
    }
    auto* Name = reinterpret_cast<char*>(Place(A.Name.size() + 1));
    if (Name) std::memcpy(Name, A.Name.c_str(), A.Name.size() + 1);
    // Even the empty suffix takes room for its terminator, so readers get a pointer to an empty
    // string instead of null.
    Char* Suffix = Wide(std::string());
    Char* Description = Wide(A.Name);
    Char* Friendly = Wide(A.Name);
    IP_ADAPTER_UNICAST_ADDRESS* First = nullptr;
    IP_ADAPTER_UNICAST_ADDRESS** ULink = &First;
    for (const TAddrInfo& U : A.Unicast) {
      auto* E = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(Place(sizeof(IP_ADAPTER_UNICAST_ADDRESS)));
      const SOCKET_ADDRESS S = Sock(U);
      if (E) {
        *E = IP_ADAPTER_UNICAST_ADDRESS{sizeof *E, 0, nullptr, S, U.PrefixOrigin, U.SuffixOrigin, U.Prefix};
        *ULink = E;
        ULink = &E->Next;
      }
    }
    IP_ADAPTER_ADDRESS_ENTRY* Gateways = Entries(A.Gateways);
    IP_ADAPTER_ADDRESS_ENTRY* Dns = Entries(A.Dns);
    if (R) {
      R->AdapterName = Name;
      R->DnsSuffix = Suffix;
      R->Description = Description;
      R->FriendlyName = Friendly;
      R->FirstUnicastAddress = First;
      R->FirstGatewayAddress = Gateways;
      R->FirstDnsServerAddress = Dns;
    }
  }
  return Used;
}

}  // namespace

// Meant to be called twice: with no buffer or one too small it stores the needed size and reports
// the overflow, then the caller tries again. Adapters can change between the calls, so the second
// may ask for more room again.
DWORD GetAdaptersAddresses(uint32_t AFamily, DWORD AFlags, void*, IP_ADAPTER_ADDRESSES* AAddresses,
                           uint32_t* ASize) {
  if (!ASize || (AFamily != AF_UNSPEC && AFamily != AF_INET && AFamily != AF_INET6)) return 87;
  std::vector<TAdapterInfo> L;
  if (!ReadAdapters(AFamily, AFlags, L)) return 8;
  if (L.empty()) return ERROR_NO_DATA_;
  // Counting and filling use the same list L, so the fill needs exactly this size.
  const size_t Need = Layout(L, nullptr);
  if (!AAddresses || *ASize < Need) {
    *ASize = uint32_t(Need);
    return ERROR_BUFFER_OVERFLOW_;
  }
  // Address words of the records must be aligned for their readers.
  if (reinterpret_cast<uintptr_t>(AAddresses) % alignof(IP_ADAPTER_ADDRESSES) != 0) return 87;
  Layout(L, reinterpret_cast<unsigned char*>(AAddresses));
  return 0;
}

DWORD GetInterfaceInfo(IP_INTERFACE_INFO* AInfo, uint32_t* ASize) {
  if (!ASize) return 87;
  std::vector<TAdapterInfo> L;
  // Only names and indexes are needed, so the resolver file and the routes are not read.
  if (!ReadAdapters(AF_UNSPEC, GAA_FLAG_SKIP_DNS_SERVER, L)) return 8;
  std::vector<const TAdapterInfo*> Items;
  for (const TAdapterInfo& A : L)
    if (!(A.Flags & IFF_LOOPBACK)) Items.push_back(&A);
  // Room for one map is asked for even when no adapter is left; NumAdapters is then 0.
  const size_t Need = offsetof(IP_INTERFACE_INFO, Adapter) + std::max<size_t>(Items.size(), 1) * sizeof(IP_ADAPTER_INDEX_MAP);
  if (!AInfo || *ASize < Need) {
    *ASize = uint32_t(Need);
    return ERROR_INSUFFICIENT_BUFFER_;
  }
  AInfo->NumAdapters = int32_t(Items.size());
  for (size_t i = 0; i < Items.size(); ++i) {
    IP_ADAPTER_INDEX_MAP& M = AInfo->Adapter[i];
    M.Index = Items[i]->Index;
    std::memset(M.Name, 0, sizeof M.Name);
    const String W = Utf8ToString(Items[i]->Name);
    // A name is cut at 127 characters, and the zeroing before it provides the terminator.
    std::memcpy(M.Name, W.data(), std::min<size_t>(W.size(), 127) * sizeof(Char));
  }
  return 0;
}

// There is no DHCP client behind these two calls, so they only tell a missing adapter from an
// unsupported request.
DWORD IpReleaseAddress(IP_ADAPTER_INDEX_MAP* AAdapter) { return AAdapter ? ERROR_NOT_SUPPORTED_ : 87; }
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* AAdapter) { return AAdapter ? ERROR_NOT_SUPPORTED_ : 87; }

// ---------------------------------------------------------------------------
// Interface change notification

namespace {

// One registration; its address is the handle given to the caller. Known is filled before the
// thread starts and belongs to that thread afterwards, so it needs no lock.
struct TNotify {
  uint16_t Family = 0;
  PIPINTERFACE_CHANGE_CALLBACK Callback = nullptr;
  void* Context = nullptr;
  int Socket = -1;
  int Stop = -1;
  std::set<int> Known;
  std::thread Reader;
};

std::mutex GNotifyLock;
std::set<TNotify*> GNotifies;
std::atomic<DWORD> GFailNext{0};

// A link message has no IP family, so a registration for AF_UNSPEC gets two calls, IPv4 and then
// IPv6, and one for a single family gets one. The row lives on the stack and is valid only during
// the callback.
void Raise(TNotify* N, const TNlLink& L, MIB_NOTIFICATION_TYPE AType) {
  for (uint16_t F : {uint16_t(AF_INET), uint16_t(AF_INET6)}) {
    if (N->Family != AF_UNSPEC && N->Family != F) continue;
    MIB_IPINTERFACE_ROW Row{F, uint64_t(L.Index), uint32_t(L.Index), (L.Flags & IFF_RUNNING) != 0};
    N->Callback(N->Context, &Row, AType);
  }
}

void RunNotify(TNotify* N) {
  std::vector<char> Buf(1 << 16);
  for (;;) {
    // Waits without a time limit; the eventfd in the second place is what wakes the thread when
    // the registration is cancelled.
    pollfd P[2] = {{N->Socket, POLLIN, 0}, {N->Stop, POLLIN, 0}};
    if (poll(P, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the netlink socket, so messages still queued at that time are not delivered
    // after a cancel.
    if (P[1].revents) return;
    // Does not block even if poll reported the socket without data to read, as a blocked thread
    // would not notice Stop.
    const ssize_t Got = recv(N->Socket, Buf.data(), Buf.size(), MSG_DONTWAIT);
    if (Got <= 0) continue;
    WinNlWalk(Buf.data(), size_t(Got), 0, [N](const nlmsghdr* H) {
      TNlLink L;
      if (WinNlParseLink(H, L)) {
        if (H->nlmsg_type == RTM_DELLINK) {
          // Forgetting the index makes a link that returns under the same number count as new
          // again.
          N->Known.erase(L.Index);
          Raise(N, L, MibDeleteInstance);
        } else {
          // insert reports whether the index was unknown: the first message for index 5 is an
          // added instance, later ones are parameter changes. Links found at registration are
          // already known.
          const bool New = N->Known.insert(L.Index).second;
          Raise(N, L, New ? MibAddInstance : MibParameterNotification);
        }
        return;
      }
      TNlAddr A;
      if (WinNlParseAddr(H, A)) {
        TNlLink K;
        K.Index = A.Index;
        K.Flags = IFF_RUNNING;
        // An address has a family, so unlike a link message it leads to at most one call, for that
        // family.
        if ((A.Family == AF_INET || A.Family == AF_INET6) &&
            (N->Family == AF_UNSPEC || N->Family == A.Family)) {
          MIB_IPINTERFACE_ROW Row{uint16_t(A.Family), uint64_t(A.Index), uint32_t(A.Index), true};
          N->Callback(N->Context, &Row, MibParameterNotification);
        }
      }
    });
  }
}

}  // namespace

DWORD NotifyIpInterfaceChange(uint16_t AFamily, PIPINTERFACE_CHANGE_CALLBACK ACallback, void* ACallerContext,
                              bool AInitialNotification, void** AHandle) {
  if (!ACallback || !AHandle || (AFamily != AF_UNSPEC && AFamily != AF_INET && AFamily != AF_INET6)) return 87;
  *AHandle = nullptr;
  // Takes the planned error and clears it in one step, so exactly one registration fails with it.
  if (const DWORD E = GFailNext.exchange(0)) return E;
  auto* N = new TNotify;
  N->Family = AFamily;
  N->Callback = ACallback;
  N->Context = ACallerContext;
  N->Socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  sockaddr_nl A{};
  A.nl_family = AF_NETLINK;
  A.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  // Joined to the groups before the links are read below, so a change that happens in between
  // waits in the socket and is not missed.
  if (N->Socket < 0 || bind(N->Socket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    if (N->Socket >= 0) close(N->Socket);
    delete N;
    return 8;
  }
  N->Stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  TNlSnapshot S;
  // If the read fails, Known stays empty and the first message about each link is reported as an
  // added instance.
  if (WinNlReadKernel(S))
    for (const TNlLink& L : S.Links) N->Known.insert(L.Index);
  {
    std::lock_guard<std::mutex> G(GNotifyLock);
    GNotifies.insert(N);
  }
  N->Reader = std::thread([N, AInitialNotification] {
    // The initial call has no row and comes from the reader thread, ahead of any change.
    if (AInitialNotification) N->Callback(N->Context, nullptr, MibInitialNotification);
    RunNotify(N);
  });
  *AHandle = N;
  return 0;
}

DWORD CancelMibChangeNotify2(void* AHandle) {
  auto* N = static_cast<TNotify*>(AHandle);
  {
    std::lock_guard<std::mutex> G(GNotifyLock);
    // Looks the pointer up without following it, so an unknown or already cancelled handle is
    // refused. Of two threads cancelling the same handle only one gets past this line.
    if (!N || !GNotifies.erase(N)) return 87;
  }
  uint64_t One = 1;
  // A nonzero value makes the eventfd readable, which ends the poll in RunNotify.
  [[maybe_unused]] ssize_t W = write(N->Stop, &One, sizeof One);
  if (N->Reader.get_id() == std::this_thread::get_id()) {
    // Cancelled from its own callback: the thread ends after it.
    N->Reader.detach();
    return 0;
  }
  // Done without GNotifyLock, since a callback still running may need that lock to finish. After
  // the join no callback is active, so the caller can free its context, and only then may the
  // descriptors be closed and N deleted.
  N->Reader.join();
  close(N->Socket);
  close(N->Stop);
  delete N;
  return 0;
}

int WinIpHlpNotificationCount() {
  std::lock_guard<std::mutex> G(GNotifyLock);
  return int(GNotifies.size());
}

// Applies to the next valid registration only. A later call replaces a pending error, and 0
// cancels it.
void WinIpHlpFailNextNotify(DWORD AError) { GFailNext.store(AError); }

}  // namespace Korvane
