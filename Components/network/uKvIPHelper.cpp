#include "uKvIPHelper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Korvane {

namespace {

struct TCodeText {
  Integer Code;
  int Errno;
  const char16_t* Text;
};

const TCodeText cSocketErrors[] = {
    {10004, EINTR, u"Interrupted system call (%d)."},
    {10009, EBADF, u"Bad file number (%d)."},
    {10013, EACCES, u"Access denied (%d)."},
    {10014, EFAULT, u"Bad address (%d)."},
    {10022, EINVAL, u"Invalid argument (%d)."},
    {10024, EMFILE, u"Too many open files (%d)."},
    {10035, EWOULDBLOCK, u"Operation would block. (%d) "},
    {10036, EINPROGRESS, u"Operation now in progress (%d)."},
    {10037, EALREADY, u"Operation already in progress (%d)."},
    {10038, ENOTSOCK, u"Socket operation on non-socket (%d)."},
    {10039, EDESTADDRREQ, u"Destination address required (%d)."},
    {10040, EMSGSIZE, u"Message too long (%d)."},
    {10041, EPROTOTYPE, u"Protocol wrong type for socket (%d)."},
    {10042, ENOPROTOOPT, u"Bad protocol option (%d)."},
    {10043, EPROTONOSUPPORT, u"Protocol not supported (%d)."},
    {10044, ESOCKTNOSUPPORT, u"Socket type not supported (%d)."},
    {10045, EOPNOTSUPP, u"Operation not supported on socket (%d)."},
    {10046, EPFNOSUPPORT, u"Protocol family not supported (%d)."},
    {10047, EAFNOSUPPORT, u"Address family not supported by protocol family (%d)."},
    {10048, EADDRINUSE, u"Address already in use (%d)."},
    {10049, EADDRNOTAVAIL, u"Cannot assign requested address (%d)."},
    {10050, ENETDOWN, u"Network is down (%d)."},
    {10051, ENETUNREACH, u"Network is unreachable (%d)."},
    {10052, ENETRESET, u"Net dropped connection or reset (%d)."},
    {10053, ECONNABORTED, u"Software caused connection abort (%d)."},
    {10054, ECONNRESET, u"Connection reset by peer (%d)."},
    {10055, ENOBUFS, u"No buffer space available (%d)."},
    {10056, EISCONN, u"Socket is already connected (%d)."},
    {10057, ENOTCONN, u"Socket is not connected (%d)."},
    {10058, ESHUTDOWN, u"Cannot send or receive after socket is closed (%d)."},
    {10059, ETOOMANYREFS, u"Too many references, cannot splice (%d)."},
    {10060, ETIMEDOUT, u"Connection timed out (%d)."},
    {10061, ECONNREFUSED, u"Connection refused (%d)."},
    {10062, ELOOP, u"Too many levels of symbolic links (%d)."},
    {10063, ENAMETOOLONG, u"File name too long (%d)."},
    {10064, EHOSTDOWN, u"Host is down (%d)."},
    {10065, EHOSTUNREACH, u"No route to host (%d)."},
    {10066, ENOTEMPTY, u"Directory not empt (%d)y"},
};

// The first address of the family, with its scope for IPv6.
bool Resolve(const String& AText, int AFamily, void* AAddr, Integer* AScopeId) {
  if (AText.empty()) return false;
  addrinfo Hints{};
  Hints.ai_family = AFamily;
  addrinfo* List = nullptr;
  if (getaddrinfo(StringToUtf8(AText).c_str(), nullptr, &Hints, &List) != 0) return false;
  bool Found = false;
  for (addrinfo* A = List; A && !Found; A = A->ai_next) {
    if (A->ai_family != AFamily) continue;
    if (AFamily == AF_INET) {
      *static_cast<in_addr*>(AAddr) = reinterpret_cast<sockaddr_in*>(A->ai_addr)->sin_addr;
    } else {
      auto* S6 = reinterpret_cast<sockaddr_in6*>(A->ai_addr);
      *static_cast<in6_addr*>(AAddr) = S6->sin6_addr;
      if (AScopeId) *AScopeId = Integer(S6->sin6_scope_id);
    }
    Found = true;
  }
  freeaddrinfo(List);
  return Found;
}

String ResolveOne(const String& AHost, TKvIPAddrType AType) {
  if (AType == ipV4) {
    in_addr A{};
    return KvStrToIPAddr(AHost, A) ? KvIPAddrToStr(A) : String();
  }
  in6_addr A{};
  return KvStrToIPAddr(AHost, A) ? KvIPAddrToStr(A) : String();
}

}  // namespace

String KvSocketErrorText(Integer AErrorCode) {
  for (const TCodeText& T : cSocketErrors)
    if (T.Code == AErrorCode) return Format(T.Text, {AErrorCode});
  return Format(u"Socket Error # %d", {AErrorCode});
}

EKvSocketError EKvSocketError::CreateError(Integer AErrorCode, const String& AMsg) {
  const String Text = KvSocketErrorText(AErrorCode);
  EKvSocketError E(AMsg.empty() ? Text : AMsg + u"\r\n" + Text);
  E.FSocketErrorCode = AErrorCode;
  return E;
}

Integer WSAGetLastError() {
  const int E = errno;
  for (const TCodeText& T : cSocketErrors)
    if (T.Errno == E) return T.Code;
  return E == 0 ? 0 : 10000 + E;
}

void WSASetLastError(Integer AErrorCode) {
  for (const TCodeText& T : cSocketErrors) {
    if (T.Code == AErrorCode) {
      errno = T.Errno;
      return;
    }
  }
  errno = AErrorCode > 10000 ? AErrorCode - 10000 : AErrorCode;
}

void KvCheckSocketResult(Integer AResult, std::initializer_list<Integer> AAcceptable) {
  if (AResult != -1) return;
  const Integer Code = WSAGetLastError();
  for (Integer A : AAcceptable)
    if (A == Code) return;
  throw EKvSocketError::CreateError(Code, String());
}

bool KvIsValidIPV4Addr(const String& AText) {
  size_t Start = 0;
  for (int Part = 0; Part < 4; ++Part) {
    size_t End = Part < 3 ? AText.find(u'.', Start) : AText.size();
    if (End == String::npos) return false;
    const String P = AText.substr(Start, End - Start);
    if (P.empty() || P.size() > 3) return false;
    int V = 0;
    for (Char C : P) {
      if (C < u'0' || C > u'9') return false;
      V = V * 10 + (C - u'0');
    }
    if (V > 255) return false;
    Start = End + 1;
  }
  return true;
}

String KvIPAddrToStr(const in_addr& AAddr) {
  // Every request's remote address comes here: no format string parsed.
  const auto* B = reinterpret_cast<const unsigned char*>(&AAddr);
  char Text[16];
  size_t N = 0;
  for (int I = 0; I < 4; ++I) {
    if (I) Text[N++] = '.';
    const unsigned V = B[I];
    if (V >= 100) Text[N++] = char('0' + V / 100);
    if (V >= 10) Text[N++] = char('0' + V / 10 % 10);
    Text[N++] = char('0' + V % 10);
  }
  return AsciiToString(std::string_view(Text, N));
}

String KvIPAddrToStr(const in6_addr& AAddr) { return KvIPAddrToStr(AAddr, 0); }

String KvIPAddrToStr(const in6_addr& AAddr, Integer AScopeId) {
  char Buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &AAddr, Buf, sizeof Buf);
  String R = AsciiToString(Buf);
  if (AScopeId != 0 && R.size() >= 5 && SameText(R.substr(0, 5), u"fe80:")) {
    // Two appends: g++ 12 warns (-Wrestrict) on the inlined u"%" + String.
    R += u'%';
    R += IntToStr(AScopeId);
  }
  return R;
}

String KvIPAddrToStr(const sockaddr* AAddr) {
  if (AAddr && AAddr->sa_family == AF_INET) return KvIPAddrToStr(reinterpret_cast<const sockaddr_in*>(AAddr)->sin_addr);
  if (AAddr && AAddr->sa_family == AF_INET6) {
    const auto* S6 = reinterpret_cast<const sockaddr_in6*>(AAddr);
    return KvIPAddrToStr(S6->sin6_addr, Integer(S6->sin6_scope_id));
  }
  throw Exception(u"Invalid socket fammilly");
}

bool KvStrToIPAddr(const String& AText, in_addr& AAddr) {
  if (AText.empty()) return false;
  AAddr = in_addr{};
  return Resolve(AText, AF_INET, &AAddr, nullptr);
}

bool KvStrToIPAddr(const String& AText, in6_addr& AAddr, Integer& AScopeId) {
  if (AText.empty()) return false;
  AAddr = in6_addr{};
  AScopeId = 0;
  return Resolve(AText, AF_INET6, &AAddr, &AScopeId);
}

bool KvStrToIPAddr(const String& AText, in6_addr& AAddr) {
  Integer Scope = 0;
  return KvStrToIPAddr(AText, AAddr, Scope);
}

String KvResolveHostName(const String& AHost, std::initializer_list<TKvIPAddrType> ATypes) {
  if (AHost.empty()) return String();
  if (ATypes.size() == 0) {
    String R = ResolveOne(AHost, ipV4);
    return R.empty() ? ResolveOne(AHost, ipV6) : R;
  }
  String R = ResolveOne(AHost, *ATypes.begin());
  if (R.empty() && ATypes.size() >= 2) R = ResolveOne(AHost, *(ATypes.begin() + 1));
  return R;
}

String KvGetHostName() {
  char Buf[256] = {};
  if (gethostname(Buf, sizeof Buf - 1) != 0) return String();
  return RtlDecodeBytes(Buf, strlen(Buf), 0);
}

KV_EXCEPTION_DEFINITION(EKvSocketError, u"uKvIPHelper")
KV_EXCEPTION_DEFINITION(EKvSocketWaitForData, u"uKvIPHelper")
KV_EXCEPTION_DEFINITION(EKvSocketNoConnection, u"uKvIPHelper")
KV_EXCEPTION_DEFINITION(EKvSocketNotAllDataRetrieved, u"uKvIPHelper")

}  // namespace Korvane
