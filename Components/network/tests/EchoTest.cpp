// Echo requests to the loopback addresses and wake-on-LAN packets to
// 127.0.0.1, compared with what Debian's wakeonlan sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>

#include "KvNetNamespace.h"
#include "KvPyPeer.h"
#include "WinIpHlp.h"
#include "WinLibLoader.h"
#include "uKvIPHelper.h"

using namespace Korvane;

namespace {

struct THookReset {
  ~THookReset() { WinSetEchoReplyHook(nullptr); }
};

TEST(Echo, LoopbackAddressesAnswer) {
  in_addr A4{};
  UInt64 Rtt = 12345;
  ASSERT_EQ(PingV4(u"127.0.0.1", 2000, A4, Rtt), prSuccess);
  EXPECT_EQ(StringToUtf8(KvIPAddrToStr(A4)), "127.0.0.1");
  EXPECT_LT(Rtt, 2000u);
  in6_addr A6{};
  Rtt = 12345;
  ASSERT_EQ(PingV6(u"::1", 2000, A6, Rtt), prSuccess);
  EXPECT_EQ(StringToUtf8(KvIPAddrToStr(A6)), "::1");
  EXPECT_LT(Rtt, 2000u);
  EXPECT_EQ(PingV4(u"no-such-host.invalid", 500, A4, Rtt), prGeneralFailure);
  EXPECT_EQ(PingV6(u"no-such-host.invalid", 500, A6, Rtt), prGeneralFailure);
  EXPECT_EQ(PingV4(u"", 500, A4, Rtt), prGeneralFailure);
}

TEST(Echo, ReplyStatusesMapToResults) {
  THookReset Reset;
  uint32_t Status = 0;
  WinSetEchoReplyHook([&](uint32_t& S) { S = Status; });
  struct TCase {
    uint32_t Status;
    TPingResult Want;
  };
  std::vector<TCase> Cases{{0, prSuccess}, {11000, prGeneralFailure}, {11019, prGeneralFailure},
                           {11050, prGeneralFailure}, {1, prGeneralFailure}};
  for (uint32_t S = 11001; S <= 11018; ++S) Cases.push_back({S, TPingResult(S - 11000)});
  for (const TCase& C : Cases) {
    Status = C.Status;
    in_addr A{};
    UInt64 Rtt = 0;
    EXPECT_EQ(PingV4(u"127.0.0.1", 2000, A, Rtt), C.Want) << C.Status;
    in6_addr A6{};
    EXPECT_EQ(PingV6(u"::1", 2000, A6, Rtt), C.Want) << C.Status;
  }
  EXPECT_EQ(KvPingStatusToResult(11010), prReqTimedOut);
}

TEST(Echo, PingTriesTheFamiliesInOrder) {
  struct TCase {
    const char16_t* Host;
    std::vector<TKvIPAddrType> Types;
    TPingResult Want;
    TKvIPAddrType WantType;
    const char* WantAddress;
    int WantEchoes;  // replies the hook saw
  };
  const TCase cCases[] = {
      {u"127.0.0.1", {}, prSuccess, ipV4, "127.0.0.1", 1},
      {u"::1", {}, prSuccess, ipV6, "::1", 1},  // no IPv4 address: IPv6 next
      {u"::1", {ipV4}, prGeneralFailure, ipV4, "", 0},
      {u"::1", {ipV6}, prSuccess, ipV6, "::1", 1},
      {u"::1", {ipV4, ipV6}, prSuccess, ipV6, "::1", 1},
      {u"127.0.0.1", {ipV6, ipV4}, prSuccess, ipV4, "127.0.0.1", 1},
      {u"127.0.0.1", {ipV4, ipV6, ipV6}, prSuccess, ipV4, "127.0.0.1", 1},
  };
  THookReset Reset;
  int Echoes = 0;
  WinSetEchoReplyHook([&](uint32_t&) { ++Echoes; });
  for (const TCase& C : cCases) {
    Echoes = 0;
    TKvIPAddrType T = C.WantType == ipV4 ? ipV6 : ipV4;
    String Addr = u"stale";
    UInt64 Rtt = 0;
    TPingResult R;
    switch (C.Types.size()) {
      case 0: R = Ping(C.Host, 2000, T, Addr, Rtt); break;
      case 1: R = Ping(C.Host, 2000, T, Addr, Rtt, {C.Types[0]}); break;
      case 2: R = Ping(C.Host, 2000, T, Addr, Rtt, {C.Types[0], C.Types[1]}); break;
      default: R = Ping(C.Host, 2000, T, Addr, Rtt, {C.Types[0], C.Types[1], C.Types[2]}); break;
    }
    const std::string Name = StringToUtf8(C.Host) + " with " + std::to_string(C.Types.size()) + " types";
    EXPECT_EQ(R, C.Want) << Name;
    EXPECT_EQ(StringToUtf8(Addr), C.WantAddress) << Name;
    if (R == prSuccess) {
      EXPECT_EQ(T, C.WantType) << Name;
    }
    EXPECT_EQ(Echoes, C.WantEchoes) << Name;
  }
  // IPv4 answering 11010: with no types IPv6 comes next (127.0.0.1 has no
  // IPv6 address: no echo, a general failure); with the one type the
  // IPv4 result stays.
  Echoes = 0;
  WinSetEchoReplyHook([&](uint32_t& S) {
    ++Echoes;
    S = 11010;
  });
  TKvIPAddrType T = ipV4;
  String Addr;
  UInt64 Rtt = 0;
  EXPECT_EQ(Ping(u"127.0.0.1", 2000, T, Addr, Rtt), prGeneralFailure);
  EXPECT_EQ(Echoes, 1);
  EXPECT_EQ(Ping(u"127.0.0.1", 2000, ipV4), prReqTimedOut);
  EXPECT_EQ(Echoes, 2);
  EXPECT_EQ(Ping(u"::1", 2000, T, Addr, Rtt, {ipV6, ipV4}), prGeneralFailure);
  EXPECT_EQ(Echoes, 3);
}

// Prints every datagram to ports 9 and 7 of 127.0.0.1 as "port hex", in
// the order the kernel received them, once it has the number wanted.
const char* cListener = R"PY(
import socket, select, struct, sys
want = int(sys.argv[1])
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux's value
socks = []
for p in (9, 7):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("127.0.0.1", p))
    socks.append(s)
print("ready")
got = []
while len(got) < want:
    r, _, _ = select.select(socks, [], [], 20)
    if not r: break
    for s in r:
        d, anc, _, _ = s.recvmsg(2048, 64)
        ts = [struct.unpack("qq", c[2][:16]) for c in anc if c[1] == SO_TIMESTAMPNS]
        got.append((ts[0] if ts else (0, 0), s.getsockname()[1], d.hex()))
for _, port, data in sorted(got):
    print(port, data)
)PY";

TEST(WakeOnLan, PacketsEqualThoseOfWakeonlan) {
  const std::string Why = KvNetTest::RunInOwnNetNamespace([] {
    // Ours, and the same MAC as wakeonlan reads it (the colon form only); a
    // pair that is not hexadecimal is 0.
    const char* cMacs[][2] = {{"0a1B2c3D4e5F", "0a:1B:2c:3D:4e:5F"},
                              {"0a:1B:2c:3D:4e:5F", "0a:1B:2c:3D:4e:5F"},
                              {"0a-1B-2c-3D-4e-5F", "0a:1B:2c:3D:4e:5F"},
                              {"zz.1B.2c.3D.4e.5g", "00:1B:2c:3D:4e:00"}};
    for (const auto& M : cMacs) {
      const char* Mac = M[0];
      SCOPED_TRACE(Mac);
      // wakeonlan's packet, one datagram to port 9.
      KvNetTest::TPyPeer Ref(cListener, {"1"});
      ASSERT_TRUE(Ref.Ready());
      const std::string Cmd = std::string("wakeonlan -i 127.0.0.1 -p 9 ") + M[1] + " >/dev/null";
      ASSERT_EQ(std::system(Cmd.c_str()), 0);
      const std::string RefLine = Ref.ReadLine();
      ASSERT_EQ(RefLine.substr(0, 2), "9 ") << RefLine;
      const std::string Want = RefLine.substr(2);
      EXPECT_EQ(Want.size(), 204u);

      KvNetTest::TPyPeer Ours(cListener, {"20"});
      ASSERT_TRUE(Ours.Ready());
      EXPECT_TRUE(KvWakeOnLan(Utf8ToString(Mac), u"127.0.0.1"));
      for (int i = 0; i < 20; ++i) {
        const std::string L = Ours.ReadLine();
        EXPECT_EQ(L, (i % 2 ? "7 " : "9 ") + Want) << i;
      }
    }
    EXPECT_FALSE(KvWakeOnLan(u"0a1B2c3D4e", u"127.0.0.1"));
    EXPECT_FALSE(KvWakeOnLan(u"", u"127.0.0.1"));
  });
  if (!Why.empty()) GTEST_SKIP() << Why;
}

}  // namespace
