#include "WinIpHlp.h"

#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "WinLibLoader.h"

namespace Korvane {

namespace {

std::mutex GHookLock;
std::function<void(uint32_t&)> GHook;
std::atomic<uint16_t> GSequence{1};

struct TIcmpHandle {
  int Family;
};

const std::pair<const char*, FARPROC> cExports[] = {
    {"IcmpCreateFile", reinterpret_cast<FARPROC>(&IcmpCreateFile)},
    {"Icmp6CreateFile", reinterpret_cast<FARPROC>(&Icmp6CreateFile)},
    {"IcmpCloseHandle", reinterpret_cast<FARPROC>(&IcmpCloseHandle)},
    {"IcmpSendEcho", reinterpret_cast<FARPROC>(&IcmpSendEcho)},
    {"Icmp6SendEcho2", reinterpret_cast<FARPROC>(&Icmp6SendEcho2)},
};

[[maybe_unused]] const bool GRegistered = [] {
  WinRegisterModule(u"Iphlpapi.dll", {cExports[0], cExports[1], cExports[2], cExports[3], cExports[4],
                                      {"ConvertLengthToIpv4Mask", reinterpret_cast<FARPROC>(&ConvertLengthToIpv4Mask)}});
  WinRegisterModule(u"Icmp.dll", {cExports[0], cExports[1], cExports[2], cExports[3], cExports[4]});
  return true;
}();

uint16_t Checksum(const unsigned char* AData, size_t ALen) {
  uint32_t Sum = 0;
  for (size_t i = 0; i + 1 < ALen; i += 2) Sum += uint32_t(AData[i] << 8 | AData[i + 1]);
  if (ALen & 1) Sum += uint32_t(AData[ALen - 1] << 8);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return htons(uint16_t(~Sum));
}

uint32_t HookedStatus(uint32_t AStatus) {
  std::lock_guard<std::mutex> L(GHookLock);
  if (GHook) GHook(AStatus);
  return AStatus;
}

// A datagram ICMP socket where the ping group range admits us, else a raw one.
int OpenSocket(int AFamily, bool& ARaw) {
  const int Proto = AFamily == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
  int S = socket(AFamily, SOCK_DGRAM | SOCK_CLOEXEC, Proto);
  ARaw = false;
  if (S < 0) {
    S = socket(AFamily, SOCK_RAW | SOCK_CLOEXEC, Proto);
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
  struct TClose {
    int S;
    ~TClose() { close(S); }
  } LClose{S};
  const uint16_t Id = uint16_t(getpid() & 0xFFFF), Seq = GSequence++;
  std::string Packet(8 + size_t(ASize), '\0');
  auto* P = reinterpret_cast<unsigned char*>(Packet.data());
  P[0] = AFamily == AF_INET ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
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
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() < 0) return IP_REQ_TIMED_OUT;
    pollfd PF{S, POLLIN, 0};
    const int R = poll(&PF, 1, int(Left.count()));
    if (R < 0 && errno == EINTR) continue;
    if (R <= 0) return IP_REQ_TIMED_OUT;
    unsigned char Buf[65536];
    socklen_t FromLen = sizeof AFrom;
    const ssize_t N = recvfrom(S, Buf, sizeof Buf, 0, reinterpret_cast<sockaddr*>(&AFrom), &FromLen);
    if (N < 0) continue;
    size_t Off = 0;
    if (Raw && AFamily == AF_INET) Off = size_t(Buf[0] & 0x0F) * 4;  // raw IPv4 comes with its header
    if (size_t(N) < Off + 8) continue;
    const unsigned char* Icmp = Buf + Off;
    const bool Reply = AFamily == AF_INET ? Icmp[0] == ICMP_ECHOREPLY : Icmp[0] == ICMP6_ECHO_REPLY;
    if (!Reply) continue;  // on loopback a raw socket sees our own request too
    const uint16_t RSeq = uint16_t(Icmp[6] << 8 | Icmp[7]);
    const uint16_t RId = uint16_t(Icmp[4] << 8 | Icmp[5]);
    if (RSeq != Seq || (Raw && RId != Id)) continue;
    ARoundTrip = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count());
    return 0;
  }
}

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
  if (AReplySize < sizeof(ICMP_ECHO_REPLY) + ARequestSize + 8) {
    SetLastError(122);
    return 0;
  }
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_addr.s_addr = ADestination;
  sockaddr_storage From{};
  uint32_t Rtt = 0;
  auto* Reply = static_cast<ICMP_ECHO_REPLY*>(AReplyBuffer);
  std::memset(Reply, 0, sizeof *Reply);
  const DWORD E = Echo(AF_INET, reinterpret_cast<sockaddr*>(&To), sizeof To, ARequestData, ARequestSize, ATimeout,
                       From, Rtt);
  if (E != 0) {
    Reply->Status = E;
    SetLastError(E);
    return 0;
  }
  Reply->Address = reinterpret_cast<sockaddr_in*>(&From)->sin_addr.s_addr;
  Reply->Status = HookedStatus(IP_SUCCESS);
  Reply->RoundTripTime = Rtt;
  Reply->DataSize = ARequestSize;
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
  sockaddr_in6 To = *ADestination;
  To.sin6_family = AF_INET6;
  To.sin6_port = 0;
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

DWORD ConvertLengthToIpv4Mask(uint32_t AMaskLength, uint32_t* AMask) {
  if (!AMask) return 87;
  if (AMaskLength > 32) {
    *AMask = 0;
    return 87;
  }
  *AMask = AMaskLength == 0 ? 0 : htonl(uint32_t(0xFFFFFFFFull << (32 - AMaskLength)));
  return 0;
}

void WinSetEchoReplyHook(std::function<void(uint32_t& AStatus)> AHook) {
  std::lock_guard<std::mutex> L(GHookLock);
  GHook = std::move(AHook);
}

}  // namespace Korvane
