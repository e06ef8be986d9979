// The echo requests and wake-on-LAN of unit uKvIPHelper, and the binding of
// the optional system functions they use.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "WinIpHlp.h"
#include "WinLibLoader.h"
#include "uKvIPHelper.h"

namespace Korvane {

namespace {

// A null pointer means that the system lacks the function, so callers test before use.
struct TBindings {
  decltype(&IcmpCreateFile) CreateFile4 = nullptr;
  decltype(&Icmp6CreateFile) CreateFile6 = nullptr;
  decltype(&IcmpSendEcho) SendEcho4 = nullptr;
  decltype(&Icmp6SendEcho2) SendEcho6 = nullptr;
  decltype(&IcmpCloseHandle) CloseHandle = nullptr;
  decltype(&ConvertLengthToIpv4Mask) LengthToMask = nullptr;
};

// If the binding throws, the flag stays open and the next InitializeWinsock tries again.
std::once_flag GBindOnce;
TBindings GBind;

// Fills just those pointers that are still null, so the first library to offer a function wins and
// a second run keeps what was found.
template <class F>
void Bind(HMODULE AModule, const char* AName, F& AFn) {
  if (!AFn && AModule) AFn = reinterpret_cast<F>(GetProcAddress(AModule, AName));
}

const char cRequestData[] = "ping";
// The four letters without the closing zero, which sizeof would count as a fifth byte.
constexpr uint16_t cRequestSize = 4;

}  // namespace

void InitializeWinsock() {
  std::call_once(GBindOnce, [] {
    // The library is not released again, because the bound pointers lead into it.
    HMODULE H = LoadLibraryW(u"Iphlpapi.dll");
    if (!H) throw Exception(u"Failed to load the Iphlpapi dll!");
    Bind(H, "IcmpCreateFile", GBind.CreateFile4);
    Bind(H, "Icmp6CreateFile", GBind.CreateFile6);
    Bind(H, "IcmpSendEcho", GBind.SendEcho4);
    Bind(H, "Icmp6SendEcho2", GBind.SendEcho6);
    Bind(H, "IcmpCloseHandle", GBind.CloseHandle);
    // The second library is tried if the first does not offer IcmpCreateFile; it then fills
    // whatever gaps are left.
    if (!GBind.CreateFile4) {
      HMODULE I = LoadLibraryW(u"Icmp.dll");
      if (!I) throw Exception(u"Failed to load the Icmp dll!");
      Bind(I, "IcmpCreateFile", GBind.CreateFile4);
      Bind(I, "Icmp6CreateFile", GBind.CreateFile6);
      Bind(I, "IcmpSendEcho", GBind.SendEcho4);
      Bind(I, "Icmp6SendEcho2", GBind.SendEcho6);
      Bind(I, "IcmpCloseHandle", GBind.CloseHandle);
    }
    // Optional: without it, KvConvertLengthToIpv4Mask reports failure and masks stay unset.
    Bind(H, "ConvertLengthToIpv4Mask", GBind.LengthToMask);
  });
}

DWORD KvConvertLengthToIpv4Mask(uint32_t ALength, uint32_t* AMask) {
  InitializeWinsock();
  return GBind.LengthToMask ? GBind.LengthToMask(ALength, AMask) : DWORD(1);
}

// The codes 11001 to 11018 map onto the enumeration by their distance from 11000, so 11010 becomes
// value 10. The order of TPingResult must therefore follow the system's codes.
TPingResult KvPingStatusToResult(uint32_t AStatus) {
  if (AStatus == 0) return prSuccess;
  if (AStatus >= 11001 && AStatus <= 11018) return TPingResult(AStatus - 11000);
  return prGeneralFailure;
}

namespace {

// Must be called right after the failed send, before another system call replaces the last error.
TPingResult NoReply() {
  switch (GetLastError()) {
    case 8:
    case 122: return prBufTooSmall;
    case 87: return prParamProblem;
    default: return prGeneralFailure;
  }
}

}  // namespace

// AAddr and ARoundTripTime are written on success alone. A host that cannot be converted to an
// address gives prGeneralFailure without anything being sent.
TPingResult PingV4(const String& AHost, Cardinal ATimeOut, in_addr& AAddr, UInt64& ARoundTripTime) {
  InitializeWinsock();
  in_addr LDest{};
  if (!KvStrToIPAddr(AHost, LDest)) return prGeneralFailure;
  // All three functions are required before the handle is opened, so that an opened handle can
  // also be closed.
  if (!GBind.CreateFile4 || !GBind.SendEcho4 || !GBind.CloseHandle) return prGeneralFailure;
  HANDLE_ICMP H = GBind.CreateFile4();
  if (!H || H == INVALID_ICMP_HANDLE) return prGeneralFailure;
  TPingResult LResult = prGeneralFailure;
  try {
    // Room for one reply record, the four echoed bytes and eight more for an ICMP error message.
    // The alignment allows the cast to the record below.
    alignas(ICMP_ECHO_REPLY) unsigned char LReply[sizeof(ICMP_ECHO_REPLY) + cRequestSize + 8];
    const DWORD N = GBind.SendEcho4(H, LDest.s_addr, cRequestData, cRequestSize, nullptr, LReply, sizeof LReply,
                                    ATimeOut);
    if (N > 0) {
      const auto* R = reinterpret_cast<const ICMP_ECHO_REPLY*>(LReply);
      LResult = KvPingStatusToResult(R->Status);
      if (LResult == prSuccess) {
        AAddr.s_addr = R->Address;
        ARoundTripTime = R->RoundTripTime;
      }
    } else {
      LResult = NoReply();
    }
  } catch (...) {
    GBind.CloseHandle(H);
    throw;
  }
  GBind.CloseHandle(H);
  return LResult;
}

TPingResult PingV6(const String& AHost, Cardinal ATimeOut, in6_addr& AAddr, UInt64& ARoundTripTime) {
  InitializeWinsock();
  in6_addr LDest{};
  Integer LScope = 0;
  if (!KvStrToIPAddr(AHost, LDest, LScope)) return prGeneralFailure;
  if (!GBind.CreateFile6 || !GBind.SendEcho6 || !GBind.CloseHandle) return prGeneralFailure;
  HANDLE_ICMP H = GBind.CreateFile6();
  if (!H || H == INVALID_ICMP_HANDLE) return prGeneralFailure;
  TPingResult LResult = prGeneralFailure;
  try {
    // The source stays all zero apart from the family, which leaves the choice of address to the
    // system.
    sockaddr_in6 LSource{}, LTo{};
    LSource.sin6_family = AF_INET6;
    LTo.sin6_family = AF_INET6;
    LTo.sin6_addr = LDest;
    // A link-local target is ambiguous without its scope.
    LTo.sin6_scope_id = uint32_t(LScope);
    alignas(ICMPV6_ECHO_REPLY) unsigned char LReply[sizeof(ICMPV6_ECHO_REPLY) + cRequestSize + 8];
    // With no event, no callback and no context the call waits for the reply or the timeout.
    const DWORD N = GBind.SendEcho6(H, nullptr, nullptr, nullptr, &LSource, &LTo, cRequestData, cRequestSize,
                                    nullptr, LReply, sizeof LReply, ATimeOut);
    if (N > 0) {
      const auto* R = reinterpret_cast<const ICMPV6_ECHO_REPLY*>(LReply);
      LResult = KvPingStatusToResult(R->Status);
      if (LResult == prSuccess) {
        std::memcpy(&AAddr, R->Address.sin6_addr, 16);
        ARoundTripTime = R->RoundTripTime;
      }
    } else {
      LResult = NoReply();
    }
  } catch (...) {
    GBind.CloseHandle(H);
    throw;
  }
  GBind.CloseHandle(H);
  return LResult;
}

namespace {

// Tries one family and fills the type and address on success only. Any type but ipV6 is sent as
// IPv4.
TPingResult PingOne(const String& AHost, Cardinal ATimeOut, TKvIPAddrType AType, TKvIPAddrType& AAddrType,
                    String& AAddress, UInt64& ARoundTripTime) {
  TPingResult R;
  if (AType == ipV6) {
    in6_addr A{};
    R = PingV6(AHost, ATimeOut, A, ARoundTripTime);
    if (R == prSuccess) AAddress = KvIPAddrToStr(A);
  } else {
    in_addr A{};
    R = PingV4(AHost, ATimeOut, A, ARoundTripTime);
    if (R == prSuccess) AAddress = KvIPAddrToStr(A);
  }
  if (R == prSuccess) AAddrType = AType;
  return R;
}

}  // namespace

// Without types it tries IPv4 and then IPv6. Otherwise it tries the first listed type and, if that
// fails, the second; further ones are ignored. The result is that of the last attempt, and two
// attempts can take twice ATimeOut.
TPingResult Ping(const String& AHost, Cardinal ATimeOut, TKvIPAddrType& AAddrType, String& AAddress,
                 UInt64& ARoundTripTime, std::initializer_list<TKvIPAddrType> ATypes) {
  AAddress.clear();
  if (ATypes.size() == 0) {
    const TPingResult R = PingOne(AHost, ATimeOut, ipV4, AAddrType, AAddress, ARoundTripTime);
    return R == prSuccess ? R : PingOne(AHost, ATimeOut, ipV6, AAddrType, AAddress, ARoundTripTime);
  }
  const TPingResult R = PingOne(AHost, ATimeOut, *ATypes.begin(), AAddrType, AAddress, ARoundTripTime);
  if (R == prSuccess || ATypes.size() == 1) return R;
  return PingOne(AHost, ATimeOut, *(ATypes.begin() + 1), AAddrType, AAddress, ARoundTripTime);
}

TPingResult Ping(const String& AHost, Cardinal ATimeOut, TKvIPAddrType AType) {
  TKvIPAddrType T = AType;
  String A;
  UInt64 Rtt = 0;
  return Ping(AHost, ATimeOut, T, A, Rtt, {AType});
}

// Sends the wake-up packet for a MAC of 12 hex digits, or of 17 characters with separators. Any
// other length gives false before a socket is opened.
bool KvWakeOnLan(const String& AMacAddress, const String& AIPAddress) {
  InitializeWinsock();
  String LMac;
  if (AMacAddress.size() == 12) {
    LMac = AMacAddress;
  } else if (AMacAddress.size() == 17) {
    // Takes pairs at 0, 3, 6, 9, 12 and 15 and skips the separator whatever it is:
    // 01-23-45-67-89-AB becomes 0123456789AB.
    for (size_t i = 0; i < 17; i += 3) LMac += AMacAddress.substr(i, 2);
  } else {
    return false;
  }
  const int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (S < 0) throw EAbort(u"Failed to create a socket");
  // Closes the socket on every way out, the exceptions below included.
  struct TClose {
    int S;
    ~TClose() { close(S); }
  } LClose{S};
  sockaddr_in LLocal{};
  LLocal.sin_family = AF_INET;
  if (bind(S, reinterpret_cast<sockaddr*>(&LLocal), sizeof LLocal) != 0) throw EAbort(u"Failed to bind a socket!");
  const int32_t LOn = 1;
  // Without this option the system refuses to send to a broadcast address.
  if (setsockopt(S, SOL_SOCKET, SO_BROADCAST, &LOn, sizeof LOn) != 0)
    throw EAbort(u"Failed to set the socket options!");

  auto Nibble = [](Char c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  unsigned char LBytes[6];
  for (int i = 0; i < 6; ++i) {
    const int H = Nibble(LMac[size_t(i) * 2]), L = Nibble(LMac[size_t(i) * 2 + 1]);
    // The digits A and 7 give 10 << 4 | 7 = 167. A pair with any other character gives 0.
    LBytes[i] = H < 0 || L < 0 ? 0 : uint8_t(H << 4 | L);
  }
  // Six bytes of FF and sixteen copies of the MAC: 6 + 16 * 6 = 102.
  unsigned char LPacket[102];
  std::memset(LPacket, 0xFF, 6);
  for (int i = 0; i < 16; ++i) std::memcpy(LPacket + 6 + i * 6, LBytes, 6);

  sockaddr_in LTo{};
  LTo.sin_family = AF_INET;
  LTo.sin_addr.s_addr =
      AIPAddress.empty() ? htonl(INADDR_BROADCAST) : inet_addr(RtlEncodeString(AIPAddress, 0).Bytes().c_str());
  bool LResult = false;
  // UDP gives no receipt, so the packet goes out ten times to both usual ports, 9 and 7. The
  // result reflects the last round and says that the packets were handed to the network, not that
  // a machine woke up.
  for (int Round = 0; Round < 10; ++Round) {
    LTo.sin_port = htons(9);
    const bool A = sendto(S, LPacket, sizeof LPacket, 0, reinterpret_cast<sockaddr*>(&LTo), sizeof LTo) ==
                   ssize_t(sizeof LPacket);
    LTo.sin_port = htons(7);
    const bool B = sendto(S, LPacket, sizeof LPacket, 0, reinterpret_cast<sockaddr*>(&LTo), sizeof LTo) ==
                   ssize_t(sizeof LPacket);
    LResult = A && B;
  }
  return LResult;
}

}  // namespace Korvane
