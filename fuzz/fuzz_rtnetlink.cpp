// Random routing-socket messages through the stand-ins' message walker and
// the link, address and route parsers. Nothing may be read outside the
// input; the messages handed out lie inside it, one after the other.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WinRtNetlink.h"

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 65536) return 0;
  // An exact copy: a reader that steps past the end hits the redzone.
  std::vector<uint8_t> LBuf(AData, AData + ASize);
  size_t LSeen = 0;
  const TNlWalk W = WinNlWalk(LBuf.data(), LBuf.size(), 0, [&](const nlmsghdr* H) {
    if (H->nlmsg_len < sizeof(nlmsghdr) || H->nlmsg_len > ASize - LSeen) std::abort();
    LSeen += NLMSG_ALIGN(H->nlmsg_len);
    TNlLink L;
    if (WinNlParseLink(H, L) && (L.Name.size() > H->nlmsg_len || L.HwAddr.size() > H->nlmsg_len)) std::abort();
    TNlAddr A;
    if (WinNlParseAddr(H, A) && H->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) std::abort();
    TNlRoute R;
    // Each output interface takes at least four bytes of the message.
    if (WinNlParseRoute(H, R) && R.Oifs.size() * 4 > H->nlmsg_len) std::abort();
  });
  (void)W;
  // The same input with any sequence number but the first message's finds
  // no message of its own.
  if (ASize >= sizeof(nlmsghdr)) {
    nlmsghdr H;
    std::memcpy(&H, LBuf.data(), sizeof H);
    size_t LOther = 0;
    WinNlWalk(LBuf.data(), LBuf.size(), H.nlmsg_seq + 1 == 0 ? 2 : H.nlmsg_seq + 1, [&](const nlmsghdr* M) {
      if (M->nlmsg_seq == H.nlmsg_seq) std::abort();
      ++LOther;
    });
    (void)LOther;
  }
  return 0;
}
