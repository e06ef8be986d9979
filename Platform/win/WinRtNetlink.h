// The kernel's routing socket (rtnetlink) as the stand-ins read it: a
// walker over a received buffer of messages, the parsers of link, address
// and route messages, and a dump of all three. Every length is checked
// against the buffer: a message the kernel did not write cannot make a
// reader step outside it.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Korvane {

enum class TNlWalk { More, Done, Error };

// Hands each whole message of ABuf whose sequence number is ASeq (any when
// 0) to AEach, up to NLMSG_DONE (Done) or NLMSG_ERROR (Error).
TNlWalk WinNlWalk(const void* ABuf, size_t ALen, uint32_t ASeq, const std::function<void(const nlmsghdr*)>& AEach);

struct TNlLink {
  int Index = 0;
  unsigned Flags = 0;  // IFF_*
  unsigned short Type = 0;  // ARPHRD_*
  std::string Name;
  std::string HwAddr;  // the bytes
};

struct TNlAddr {
  int Index = 0;
  int Family = 0;
  int PrefixLen = 0;
  int Scope = 0;
  std::array<uint8_t, 16> Addr{};
};

struct TNlRoute {
  int Family = 0;
  int DstLen = 0;
  uint32_t Table = 0;
  int Type = 0;
  std::vector<int> Oifs;
  bool HasGateway = false;
  std::array<uint8_t, 16> Gateway{};
};

// False when the message is not of that kind or too short for its header.
bool WinNlParseLink(const nlmsghdr* AMsg, TNlLink& AOut);
bool WinNlParseAddr(const nlmsghdr* AMsg, TNlAddr& AOut);
bool WinNlParseRoute(const nlmsghdr* AMsg, TNlRoute& AOut);

struct TNlSnapshot {
  std::vector<TNlLink> Links;
  std::vector<TNlAddr> Addrs;
  std::vector<TNlRoute> Routes;
};

// Links, addresses and routes of the calling thread's network namespace;
// false when the kernel did not answer.
bool WinNlReadKernel(TNlSnapshot& AOut);

}  // namespace Korvane
