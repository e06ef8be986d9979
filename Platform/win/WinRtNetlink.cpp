#include "WinRtNetlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Korvane {

namespace {

// Each attribute whose header and payload lie inside the message.
template <class F>
void EachAttr(const void* AFirst, size_t ALen, F&& AEach) {
  const auto* P = static_cast<const unsigned char*>(AFirst);
  while (ALen >= sizeof(rtattr)) {
    rtattr A;
    std::memcpy(&A, P, sizeof A);
    if (A.rta_len < sizeof(rtattr) || A.rta_len > ALen) return;
    AEach(A.rta_type, P + RTA_LENGTH(0), size_t(A.rta_len) - RTA_LENGTH(0));
    const size_t Step = RTA_ALIGN(A.rta_len);
    if (Step >= ALen) return;
    P += Step;
    ALen -= Step;
  }
}

// The payload after a fixed header of size AHeader, or false.
bool Payload(const nlmsghdr* AMsg, size_t AHeader, const unsigned char*& AAttrs, size_t& ALen) {
  const size_t L = AMsg->nlmsg_len;
  const size_t Start = NLMSG_LENGTH(NLMSG_ALIGN(AHeader));
  if (L < NLMSG_LENGTH(AHeader)) return false;
  AAttrs = reinterpret_cast<const unsigned char*>(AMsg) + Start;
  ALen = L > Start ? L - Start : 0;
  return true;
}

bool Dump(int ASocket, uint16_t AType, uint32_t ASeq, const std::function<void(const nlmsghdr*)>& AEach) {
  struct {
    nlmsghdr Header;
    rtgenmsg Gen;
  } LRequest{};
  LRequest.Header.nlmsg_len = sizeof LRequest;
  LRequest.Header.nlmsg_type = AType;
  LRequest.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  LRequest.Header.nlmsg_seq = ASeq;
  LRequest.Gen.rtgen_family = AF_UNSPEC;
  if (::send(ASocket, &LRequest, sizeof LRequest, 0) < 0) return false;
  std::vector<char> LBuf(1 << 16);
  for (;;) {
    const ssize_t N = ::recv(ASocket, LBuf.data(), LBuf.size(), 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (N == 0) return false;
    const TNlWalk W = WinNlWalk(LBuf.data(), size_t(N), ASeq, AEach);
    if (W == TNlWalk::Done) return true;
    if (W == TNlWalk::Error) return false;
  }
}

}  // namespace

TNlWalk WinNlWalk(const void* ABuf, size_t ALen, uint32_t ASeq, const std::function<void(const nlmsghdr*)>& AEach) {
  const auto* P = static_cast<const unsigned char*>(ABuf);
  // Messages are copied to aligned storage: a buffer from elsewhere need
  // not be aligned.
  std::vector<nlmsghdr> LAligned;
  while (ALen >= sizeof(nlmsghdr)) {
    nlmsghdr H;
    std::memcpy(&H, P, sizeof H);
    if (H.nlmsg_len < sizeof(nlmsghdr) || H.nlmsg_len > ALen) return TNlWalk::Error;
    if (ASeq == 0 || H.nlmsg_seq == ASeq) {
      if (H.nlmsg_type == NLMSG_DONE) return TNlWalk::Done;
      if (H.nlmsg_type == NLMSG_ERROR) return TNlWalk::Error;
      LAligned.assign((H.nlmsg_len + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr), nlmsghdr{});
      std::memcpy(LAligned.data(), P, H.nlmsg_len);
      AEach(LAligned.data());
    }
    const size_t Step = NLMSG_ALIGN(H.nlmsg_len);
    if (Step >= ALen) break;
    P += Step;
    ALen -= Step;
  }
  return TNlWalk::More;
}

bool WinNlParseLink(const nlmsghdr* AMsg, TNlLink& AOut) {
  if (AMsg->nlmsg_type != RTM_NEWLINK && AMsg->nlmsg_type != RTM_DELLINK) return false;
  const unsigned char* A;
  size_t L;
  if (!Payload(AMsg, sizeof(ifinfomsg), A, L)) return false;
  ifinfomsg I;
  std::memcpy(&I, NLMSG_DATA(AMsg), sizeof I);
  AOut = TNlLink{};
  AOut.Index = I.ifi_index;
  AOut.Flags = I.ifi_flags;
  AOut.Type = I.ifi_type;
  EachAttr(A, L, [&](unsigned short T, const unsigned char* D, size_t N) {
    if (T == IFLA_IFNAME) AOut.Name.assign(reinterpret_cast<const char*>(D), strnlen(reinterpret_cast<const char*>(D), N));
    if (T == IFLA_ADDRESS) AOut.HwAddr.assign(reinterpret_cast<const char*>(D), N);
  });
  return true;
}

bool WinNlParseAddr(const nlmsghdr* AMsg, TNlAddr& AOut) {
  if (AMsg->nlmsg_type != RTM_NEWADDR && AMsg->nlmsg_type != RTM_DELADDR) return false;
  const unsigned char* A;
  size_t L;
  if (!Payload(AMsg, sizeof(ifaddrmsg), A, L)) return false;
  ifaddrmsg I;
  std::memcpy(&I, NLMSG_DATA(AMsg), sizeof I);
  AOut = TNlAddr{};
  AOut.Index = int(I.ifa_index);
  AOut.Family = I.ifa_family;
  AOut.PrefixLen = I.ifa_prefixlen;
  AOut.Scope = I.ifa_scope;
  const size_t Want = I.ifa_family == AF_INET6 ? 16 : 4;
  bool Local = false;
  EachAttr(A, L, [&](unsigned short T, const unsigned char* D, size_t N) {
    // IFA_LOCAL is the interface's own address on point-to-point links.
    if ((T == IFA_LOCAL || (T == IFA_ADDRESS && !Local)) && N >= Want) {
      std::memcpy(AOut.Addr.data(), D, Want);
      Local = Local || T == IFA_LOCAL;
    }
  });
  return true;
}

bool WinNlParseRoute(const nlmsghdr* AMsg, TNlRoute& AOut) {
  if (AMsg->nlmsg_type != RTM_NEWROUTE && AMsg->nlmsg_type != RTM_DELROUTE) return false;
  const unsigned char* A;
  size_t L;
  if (!Payload(AMsg, sizeof(rtmsg), A, L)) return false;
  rtmsg R;
  std::memcpy(&R, NLMSG_DATA(AMsg), sizeof R);
  AOut = TNlRoute{};
  AOut.Family = R.rtm_family;
  AOut.DstLen = R.rtm_dst_len;
  AOut.Table = R.rtm_table;
  AOut.Type = R.rtm_type;
  const size_t Want = R.rtm_family == AF_INET6 ? 16 : 4;
  EachAttr(A, L, [&](unsigned short T, const unsigned char* D, size_t N) {
    if (T == RTA_TABLE && N >= 4) std::memcpy(&AOut.Table, D, 4);
    if (T == RTA_OIF && N >= 4) {
      int O;
      std::memcpy(&O, D, 4);
      AOut.Oifs.push_back(O);
    }
    if (T == RTA_GATEWAY && N >= Want) {
      std::memcpy(AOut.Gateway.data(), D, Want);
      AOut.HasGateway = true;
    }
    if (T == RTA_MULTIPATH) {
      while (N >= sizeof(rtnexthop)) {
        rtnexthop H;
        std::memcpy(&H, D, sizeof H);
        if (H.rtnh_len < sizeof(rtnexthop) || H.rtnh_len > N) break;
        AOut.Oifs.push_back(H.rtnh_ifindex);
        const size_t Step = RTNH_ALIGN(H.rtnh_len);
        if (Step >= N) break;
        D += Step;
        N -= Step;
      }
    }
  });
  return true;
}

bool WinNlReadKernel(TNlSnapshot& AOut) {
  const int S = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (S < 0) return false;
  static std::atomic<uint32_t> GSeq{1};
  TNlSnapshot L;
  bool Ok = Dump(S, RTM_GETLINK, GSeq++, [&](const nlmsghdr* H) {
    TNlLink K;
    if (H->nlmsg_type == RTM_NEWLINK && WinNlParseLink(H, K)) L.Links.push_back(std::move(K));
  });
  Ok = Ok && Dump(S, RTM_GETADDR, GSeq++, [&](const nlmsghdr* H) {
         TNlAddr K;
         if (H->nlmsg_type == RTM_NEWADDR && WinNlParseAddr(H, K)) L.Addrs.push_back(K);
       });
  Ok = Ok && Dump(S, RTM_GETROUTE, GSeq++, [&](const nlmsghdr* H) {
         TNlRoute K;
         if (H->nlmsg_type == RTM_NEWROUTE && WinNlParseRoute(H, K)) L.Routes.push_back(std::move(K));
       });
  ::close(S);
  if (Ok) AOut = std::move(L);
  return Ok;
}

}  // namespace Korvane
