// Runs a piece of a test in a network namespace of its own: a thread leaves
// the process's namespace (unshare affects only the calling thread), brings
// its loopback up and runs the body; sockets it opens and programs it starts
// live there. Needs root; a refused unshare is reported so that the test
// can skip with a clear message.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace KvNetTest {

// Empty when the body ran, else why the namespace could not be made.
inline std::string RunInOwnNetNamespace(const std::function<void()>& ABody) {
  std::string LWhy;
  std::thread T([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      LWhy = std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno) +
             " (the network namespace tests need root)";
      return;
    }
    const int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq R{};
    std::strncpy(R.ifr_name, "lo", IFNAMSIZ - 1);
    if (S < 0 || ioctl(S, SIOCGIFFLAGS, &R) != 0 || (R.ifr_flags |= IFF_UP, ioctl(S, SIOCSIFFLAGS, &R) != 0)) {
      LWhy = std::string("cannot bring up the namespace's loopback: ") + std::strerror(errno);
      if (S >= 0) close(S);
      return;
    }
    close(S);
    ABody();
  });
  T.join();
  return LWhy;
}

}  // namespace KvNetTest
