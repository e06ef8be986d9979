// Loopback helpers shared by the tests that run servers and clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace KvTestNet {

// Whether a port can be bound on loopback now, for IPv4 and, where the host
// has it, IPv6.
inline bool PortBindable(uint16_t APort) {
  const int S4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S4 < 0) return false;
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(APort);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Ok4 = bind(S4, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  close(S4);
  if (!Ok4) return false;
  const int S6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S6 < 0) return true;
  sockaddr_in6 A6{};
  A6.sin6_family = AF_INET6;
  A6.sin6_port = htons(APort);
  A6.sin6_addr = in6addr_loopback;
  const bool Ok6 = bind(S6, reinterpret_cast<sockaddr*>(&A6), sizeof A6) == 0 || errno == EADDRNOTAVAIL;
  close(S6);
  return Ok6;
}

// A loopback port nobody listens on, for a server a test starts a moment
// later. Taken below the kernel's ephemeral range: a port the kernel handed
// out and took back may go to the next outgoing connection of any test
// running beside this one, and the server's bind then fails.
inline uint16_t FreePort() {
  int Low = 32768;
  if (FILE* F = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(F, "%d", &Low) != 1) Low = 32768;
    fclose(F);
  }
  const int From = 20000, To = std::min(Low, 32768) - 1;
  if (To > From) {
    std::mt19937 R(std::random_device{}() ^ (uint32_t(getpid()) << 16));
    std::uniform_int_distribution<int> D(From, To);
    for (int I = 0; I < 200; ++I) {
      const auto P = uint16_t(D(R));
      if (PortBindable(P)) return P;
    }
  }
  // An ephemeral range starting low: the kernel's choice.
  int S = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
  close(S);
  return ntohs(A.sin_port);
}

}  // namespace KvTestNet
