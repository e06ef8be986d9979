// Loopback helpers shared by the tests that run servers and clients.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>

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

// Claims a port for this process until it ends. Between the choice of a port
// and the server's bind it is free, so another test process choosing at the
// same moment could take it; an exclusive lock on a file named after the port,
// held until exit, makes the choice one process's. A port already handed out
// here is not handed out again, since a test may ask for two before binding.
// Only the newest claims keep their locks, so a binary that runs many servers
// does not run out of descriptors; an old claim's server has bound long since.
inline bool ClaimPort(uint16_t APort) {
  static std::mutex M;
  static std::set<uint16_t> Claimed;
  static std::deque<std::pair<uint16_t, int>> Held;
  const std::lock_guard<std::mutex> L(M);
  if (Claimed.count(APort)) return false;
  const char* Tmp = std::getenv("TMPDIR");
  const std::string Dir = std::string(Tmp && *Tmp ? Tmp : "/tmp") + "/kv-test-ports";
  mkdir(Dir.c_str(), 0777);
  const std::string Name = Dir + "/" + std::to_string(APort);
  const int Fd = open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (Fd < 0) return true;  // no place for locks: fall back to the bind check alone
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    close(Fd);
    return false;
  }
  Claimed.insert(APort);  // the descriptor stays open: the lock ends with the process
  Held.emplace_back(APort, Fd);
  if (Held.size() > 64) {
    Claimed.erase(Held.front().first);
    close(Held.front().second);
    Held.pop_front();
  }
  return true;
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
      if (PortBindable(P) && ClaimPort(P)) return P;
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
