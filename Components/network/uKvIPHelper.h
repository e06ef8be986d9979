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

}  // namespace Korvane
