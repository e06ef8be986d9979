// Socket error texts, address texts and resolution of the IP helper.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>

#include "uKvIPHelper.h"

using namespace Korvane;

namespace {

// Checks the IP helper's public functions, from socket error texts through address formatting to
// host name resolution. Most tests compare a result with a fixed text. Two formatter tests take
// the expected text from elsewhere instead: IPv6 from Python's inet_ntop, IPv4 from the C
// library's. The tests share no variables, though the socket error code is process state that a
// test must set right before the check that reads it. Some cases need a Linux machine with
// /usr/bin/python3, a writable /tmp and a working localhost entry.
TEST(IPHelper, SocketErrorTexts) {
  const struct {
    Integer Code;
    const char16_t* Text;
  } Cases[] = {{10004, u"Interrupted system call (10004)."},
               {10035, u"Operation would block. (10035) "},
               {10061, u"Connection refused (10061)."},
               {10066, u"Directory not empt (10066)y"},
               {12345, u"Socket Error # 12345"},
               {0, u"Socket Error # 0"}};
  // Each row runs twice through CreateError: an empty context must give the bare text, and a
  // context such as "Connect" must go in front with a CR LF between. Codes without a text of their
  // own, 12345 and 0, take the generic "Socket Error #" form.
  for (const auto& C : Cases) {
    EXPECT_EQ(KvSocketErrorText(C.Code), C.Text);
    const EKvSocketError E = EKvSocketError::CreateError(C.Code, u"");
    EXPECT_EQ(E.Message(), C.Text);
    EXPECT_EQ(E.SocketErrorCode(), C.Code);
    EXPECT_EQ(EKvSocketError::CreateError(C.Code, u"Connect").Message(), String(u"Connect\r\n") + C.Text);
  }
  EXPECT_EQ(EKvSocketError::CreateError(10061, u"").ClassName(), u"EKvSocketError");
}

TEST(IPHelper, CheckSocketResultPassesTheAcceptableCodes) {
  EXPECT_NO_THROW(KvCheckSocketResult(0, {}));
  WSASetLastError(10035);
  EXPECT_EQ(WSAGetLastError(), 10035);
  // The result -1 makes the helper look at the last error. 10035 is in the list, so it returns
  // normally; the same list with 10061 pending must throw.
  EXPECT_NO_THROW(KvCheckSocketResult(-1, {10035}));
  WSASetLastError(10061);
  try {
    KvCheckSocketResult(-1, {10035});
    FAIL() << "no exception";
  } catch (const EKvSocketError& E) {
    EXPECT_EQ(E.SocketErrorCode(), 10061);
    EXPECT_EQ(E.Message(), u"Connection refused (10061).");
  }
  // A real failure: the system's error reaches the code.
  EXPECT_EQ(::close(-1), -1);
  // close(-1) fails with EBADF, which is 9 on Linux and is expected here as 10009, that is 10000 +
  // 9. Keep this check directly after the close, since another system call could replace the
  // error.
  EXPECT_THROW(KvCheckSocketResult(-1, {}), EKvSocketError);
  EXPECT_EQ(WSAGetLastError(), 10009);
}

TEST(IPHelper, ValidIPv4Texts) {
  // Both value and digit count matter: "001" passes as three digits, while "0255" fails although
  // its value is 255. The superscript one (U+00B9) must not count as a digit.
  const struct {
    const char16_t* Text;
    bool Valid;
  } Cases[] = {{u"192.168.0.1", true}, {u"0.0.0.0", true}, {u"255.255.255.255", true}, {u"256.1.1.1", false}, {u"1.2.3", false}, {u"1.2.3.4.5", false}, {u"a.b.c.d", false}, {u"", false}, {u"1..2.3", false}, {u"1.2.3.", false}, {u" 1.2.3.4", false}, {u"1.2.3.4\u00b9", false}, {u"001.2.3.4", true}, {u"1.2.3.0255", false}};
  for (const auto& C : Cases) EXPECT_EQ(KvIsValidIPV4Addr(C.Text), C.Valid) << StringToUtf8(C.Text);
}

TEST(IPHelper, AddressTexts) {
  in_addr V4{};
  inet_pton(AF_INET, "10.1.200.3", &V4);
  EXPECT_EQ(KvIPAddrToStr(V4), u"10.1.200.3");
  in6_addr V6{};
  inet_pton(AF_INET6, "fe80::1", &V6);
  EXPECT_EQ(KvIPAddrToStr(V6, 12), u"fe80::1%12");
  EXPECT_EQ(KvIPAddrToStr(V6, 0), u"fe80::1");
  EXPECT_EQ(KvIPAddrToStr(V6), u"fe80::1");
  inet_pton(AF_INET6, "2001:db8::1", &V6);
  EXPECT_EQ(KvIPAddrToStr(V6, 12), u"2001:db8::1") << "only link-local addresses carry the scope";
  sockaddr_in6 S6{};
  S6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::abcd", &S6.sin6_addr);
  S6.sin6_scope_id = 3;
  // The sockaddr overload picks the format by the family field and takes the scope from
  // sin6_scope_id, so 3 appears as "%3".
  EXPECT_EQ(KvIPAddrToStr(reinterpret_cast<sockaddr*>(&S6)), u"fe80::abcd%3");
  sockaddr_in S4{};
  S4.sin_family = AF_INET;
  S4.sin_addr = V4;
  EXPECT_EQ(KvIPAddrToStr(reinterpret_cast<sockaddr*>(&S4)), u"10.1.200.3");
  sockaddr Other{};
  Other.sa_family = 17;
  try {
    KvIPAddrToStr(&Other);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"Invalid socket fammilly");
  }
}

// Random addresses, many groups zero, against Debian's Python.
TEST(IPHelper, IPv6TextsAsThePlatformFormatterGivesThem) {
  // The fixed seed gives the same 300 addresses on each run, so a mismatch can be reproduced.
  std::mt19937 Rng(61);
  std::vector<in6_addr> Addrs(300);
  char Path[] = "/tmp/kviphelperXXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  close(Fd);
  {
    // The enclosing block ends before Python starts, which closes and flushes the stream;
    // otherwise the script could read a cut-off file.
    std::ofstream Out(Path);
    for (in6_addr& A : Addrs) {
      for (int G = 0; G < 8; ++G) {
        // About half the groups become zero, so runs of zeros that "::" shortens turn up often, at
        // differing places and lengths.
        const uint16_t V = Rng() % 2 ? 0 : uint16_t(Rng());
        A.s6_addr[2 * G] = uint8_t(V >> 8);
        A.s6_addr[2 * G + 1] = uint8_t(V);
      }
      char Hex[40];
      for (int I = 0; I < 16; ++I) snprintf(Hex + 2 * I, 3, "%02x", A.s6_addr[I]);
      Out << Hex << "\n";
    }
  }
  const std::string Cmd = std::string(
                              "/usr/bin/python3 -c 'import socket,sys\nfor l in open(sys.argv[1]): "
                              "print(socket.inet_ntop(socket.AF_INET6, bytes.fromhex(l.strip())))' ") +
                          Path;
  FILE* P = popen(Cmd.c_str(), "r");
  ASSERT_NE(P, nullptr);
  char Line[128];
  size_t I = 0;
  while (fgets(Line, sizeof Line, P) && I < Addrs.size()) {
    std::string Expected(Line);
    // Without a trailing newline nothing is cut; for a line of newlines only, npos + 1 wraps to 0
    // and the whole text goes.
    Expected.erase(Expected.find_last_not_of("\n") + 1);
    EXPECT_EQ(StringToUtf8(KvIPAddrToStr(Addrs[I])), Expected);
    ++I;
  }
  pclose(P);
  unlink(Path);
  // If Python is absent or stops early, the loop compares too few lines or none; this count turns
  // that into a failure.
  EXPECT_EQ(I, Addrs.size());
}

TEST(IPHelper, IPv4TextsAreInetNtopsForEveryOctetValueInEveryPlace) {
  for (int Place = 0; Place < 4; ++Place) {
    for (int V = 0; V < 256; ++V) {
      in_addr A{};
      auto* B = reinterpret_cast<unsigned char*>(&A);
      for (int I = 0; I < 4; ++I) B[I] = uint8_t(I == Place ? V : (V * 37 + I * 101) % 256);
      char Expected[INET_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET, &A, Expected, sizeof Expected), nullptr);
      ASSERT_EQ(StringToUtf8(KvIPAddrToStr(A)), Expected);
    }
  }
}

TEST(IPHelper, Resolution) {
  EXPECT_EQ(KvResolveHostName(u""), u"");
  EXPECT_EQ(KvResolveHostName(u"localhost", {ipV4}), u"127.0.0.1");
  EXPECT_EQ(KvResolveHostName(u"127.0.0.1"), u"127.0.0.1");
  EXPECT_EQ(KvResolveHostName(u"::1", {ipV6}), u"::1");
  EXPECT_EQ(KvResolveHostName(u"::1", {ipV4, ipV6}), u"::1") << "the second type when the first has none";
  EXPECT_EQ(KvResolveHostName(u"no-such-host.invalid", {ipV4}), u"");
  in_addr A{};
  EXPECT_FALSE(KvStrToIPAddr(u"", A));
  EXPECT_TRUE(KvStrToIPAddr(u"192.168.0.1", A));
  EXPECT_EQ(KvIPAddrToStr(A), u"192.168.0.1");
  in6_addr A6{};
  // Starting from -1 shows that the call itself wrote the scope 1.
  Integer Scope = -1;
  EXPECT_TRUE(KvStrToIPAddr(u"fe80::1%1", A6, Scope));
  EXPECT_EQ(Scope, 1);
  EXPECT_EQ(KvIPAddrToStr(A6, Scope), u"fe80::1%1");
  EXPECT_FALSE(KvGetHostName().empty());
}

}  // namespace
