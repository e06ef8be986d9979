// Unit uKvIPHelper: the socket exception with its texts, IPv4 and IPv6
// addresses to and from text, host name resolution and the local host name.
// Every routine is free and may be called from any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <initializer_list>

#include "Rtl.h"
#include "uKvSysUtils.h"

namespace Korvane {

enum TKvIPAddrType : uint8_t { ipV4,
                               ipV6 };

// A failed socket call; the message is the code's text (after the caller's
// own text and a line break, when there is one).
class EKvSocketError : public Exception {
 public:
  using Exception::Exception;
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvSocketError, Exception)
  static EKvSocketError CreateError(Integer AErrorCode, const String& AMsg);
  Integer SocketErrorCode() const { return FSocketErrorCode; }

 private:
  Integer FSocketErrorCode = 0;
};
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSocketWaitForData, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSocketNoConnection, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvSocketNotAllDataRetrieved, Exception)

// The text of a socket error code ("Connection refused (10061)." and so on).
String KvSocketErrorText(Integer AErrorCode);

// The platform's codes of socket errors: the calling thread's last socket
// error (errno as its Winsock code), and setting it.
Integer WSAGetLastError();
void WSASetLastError(Integer AErrorCode);

// Nothing unless AResult is -1; then nothing when the last socket error is
// one of AAcceptable, else EKvSocketError with that code.
void KvCheckSocketResult(Integer AResult, std::initializer_list<Integer> AAcceptable = {});

// Four dot-separated whole numbers from 0 to 255.
bool KvIsValidIPV4Addr(const String& AText);

String KvIPAddrToStr(const in_addr& AAddr);
String KvIPAddrToStr(const in6_addr& AAddr);
// A link-local address (fe80:) with a scope other than 0 ends "%" and the scope.
String KvIPAddrToStr(const in6_addr& AAddr, Integer AScopeId);
// A socket address of the system's IPv4 or IPv6 family; any other family
// raises "Invalid socket fammilly".
String KvIPAddrToStr(const sockaddr* AAddr);

// Resolves the text; false for an empty text or none of that family.
bool KvStrToIPAddr(const String& AText, in_addr& AAddr);
bool KvStrToIPAddr(const String& AText, in6_addr& AAddr, Integer& AScopeId);
bool KvStrToIPAddr(const String& AText, in6_addr& AAddr);

// The address of the host as text: the first type's, else the second's
// (with no types: IPv4, else IPv6); empty when there is none.
String KvResolveHostName(const String& AHost, std::initializer_list<TKvIPAddrType> ATypes = {});

String KvGetHostName();

// Binds the optional system functions (the echo functions and
// ConvertLengthToIpv4Mask) once per process; every routine below calls it.
void InitializeWinsock();
// The bound ConvertLengthToIpv4Mask: 0 and the mask (network byte order),
// or a system error code.
DWORD KvConvertLengthToIpv4Mask(uint32_t ALength, uint32_t* AMask);

// The outcome of an echo request: status 0 is prSuccess, 11001 to 11018
// the value of ordinal status - 11000, any other prGeneralFailure.
enum TPingResult : uint8_t {
  prSuccess,
  prBufTooSmall,
  prDestNetUnreachable,
  prDestHostUnreachable,
  prDestProtUnreachable,
  prDestPortUnreachable,
  prNoResources,
  prBadIPOption,
  prHwError,
  prPacketTooBig,
  prReqTimedOut,
  prBadReq,
  prBadRoute,
  prTtlExpiredTransit,
  prTtlExpiredReassem,
  prParamProblem,
  prSourceQuench,
  prOptionTooBig,
  prBadDestination,
  prGeneralFailure
};
TPingResult KvPingStatusToResult(uint32_t AStatus);

// One echo request; on prSuccess the replying address and the round trip in ms.
TPingResult PingV4(const String& AHost, Cardinal ATimeOut, in_addr& AAddr, UInt64& ARoundTripTime);
TPingResult PingV6(const String& AHost, Cardinal ATimeOut, in6_addr& AAddr, UInt64& ARoundTripTime);
// No types: IPv4, then IPv6 when that did not succeed; two or more: the
// first, then the second; one: that family. On prSuccess AAddrType and
// AAddress (the replying address as text) are set.
TPingResult Ping(const String& AHost, Cardinal ATimeOut, TKvIPAddrType& AAddrType, String& AAddress,
                 UInt64& ARoundTripTime, std::initializer_list<TKvIPAddrType> ATypes = {});
TPingResult Ping(const String& AHost, Cardinal ATimeOut, TKvIPAddrType AType);

// Sends the magic packet for the MAC (12 hexadecimal digits, or 17
// characters with separators between the pairs) ten times to UDP ports 9
// and 7 of the IPv4 address (empty: 255.255.255.255); false for another
// length or when the last round's sends failed. Socket setup failures
// raise EAbort.
bool KvWakeOnLan(const String& AMacAddress, const String& AIPAddress = String());

}  // namespace Korvane
