// Loopback helpers shared by the tests that run servers and clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace KvTestNet {

// A loopback port nobody listens on: bound once to learn it, then closed.
inline uint16_t FreePort() {
  int S = socket(AF_INET, SOCK_STREAM, 0);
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
