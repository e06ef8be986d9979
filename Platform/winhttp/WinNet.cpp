#include "WinNet.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpFraming.h"
#include "WinLibLoader.h"
#include "WinNetAuth.h"
#include "WinNetModules.h"

namespace Korvane {

namespace {

enum class THandleKind { Session,
                         Connection,
                         Request };

struct TNetSession;
struct TNetConnection;
struct TNetRequest;

struct TNetHandle {
  THandleKind Kind;
  bool WinHttp = false;  // which stack opened it
  std::atomic<bool> Closed{false};
  explicit TNetHandle(THandleKind AKind) : Kind(AKind) {}
  virtual ~TNetHandle() = default;
};

// Atomic: the process-wide ones and a session's are set and read by
// requests on several threads at once.
struct TTimeouts {
  std::atomic<DWORD> Connect{60000}, Send{30000}, Receive{30000};
  TTimeouts() = default;
  TTimeouts(const TTimeouts& A) : Connect(A.Connect.load()), Send(A.Send.load()), Receive(A.Receive.load()) {}
  TTimeouts& operator=(const TTimeouts& A) {
    Connect = A.Connect.load();
    Send = A.Send.load();
    Receive = A.Receive.load();
    return *this;
  }
};

struct TNetSession : TNetHandle {
  TNetSession() : TNetHandle(THandleKind::Session) {}
  std::string Agent;
  DWORD AccessType = 0;
  std::string Proxy, Bypass;
  TTimeouts Timeouts;
  TWinNetCookieJar Cookies;  // the stack's own cookies, per session
  std::string CAFile;        // trusted beside the system store, guarded by GTableLock
};

// One server connection: the curl handle that holds the socket (and TLS).
struct TNetConnection : TNetHandle {
  TNetConnection() : TNetHandle(THandleKind::Connection) {}
  ~TNetConnection() override { Drop(); }
  std::shared_ptr<TNetSession> Session;
  std::string Host;
  INTERNET_PORT Port = 0;
  std::string UserName, Password, ProxyUser, ProxyPassword;
  TTimeouts Timeouts;
  std::mutex Lock;  // one request on the wire at a time
  CURL* Curl = nullptr;
  bool Secure = false;
  // The certificate checks this connection's handshake passed only by a
  // flag: a request without those flags must not ride on it.
  DWORD IgnoredChecks = 0;
  // An answer's body is still on the wire: the next request needs a new
  // connection unless that answer's own request reads it off first.
  bool BodyPending = false;
  TNetRequest* Handshaking = nullptr;  // the request whose handshake runs
  bool ClientCertAsked = false;        // the server asked for a certificate we lack
  const void* CertContext = nullptr;   // the client certificate the handshake offered
  bool RevocationChecked = false;
  bool ViaProxy = false;  // plain HTTP through a proxy: requests in absolute form
  // Bytes the answer reader takes in place of the socket's, one piece a
  // read (the fuzz target's split answers); none left is the peer's close.
  const std::vector<std::string>* Feed = nullptr;
  size_t FeedNext = 0;
  void Drop() {
    ClientCertAsked = false;
    BodyPending = false;
    if (Curl) curl_easy_cleanup(Curl);
    Curl = nullptr;
  }
};

struct THeader {
  std::string Name, Value;
};

// A field of an answer's head: views of the kept head, or of the joined
// value of a folded line.
struct TField {
  std::string_view Name, Value;
};

constexpr size_t cMaxHead = 256 * 1024;
// A chunk's size line and the trailer of an answer.
constexpr THttpChunkLimits cChunkLimits{4096, 256 * 1024};

struct TNetRequest : TNetHandle {
  TNetRequest() : TNetHandle(THandleKind::Request) {}
  std::shared_ptr<TNetConnection> Connection;
  std::string Verb, Object, Version;
  DWORD Flags = 0;
  DWORD SecurityFlags = 0;
  TTimeouts Timeouts;
  std::vector<THeader> Headers;
  std::string SentHead;  // the request line and headers, as sent (or to be sent)
  // WinHTTP credentials per target (server, proxy): scheme, user, password.
  DWORD CredScheme[2] = {0, 0};
  std::string CredUser[2], CredPassword[2];
  std::string AuthHeader[2];  // Authorization and Proxy-Authorization to send
  unsigned DigestCount = 0;
  DWORD RedirectPolicy = 1;  // 0 never, 1 not from https to http, 2 always
  bool CookiesOff = false;
  bool CheckRevocation = false;
  const void* CertContext = nullptr;  // the client certificate to offer
  bool SentOnOldConnection = false;
  std::unique_ptr<TWinNetNegotiate> Negotiate;  // a Negotiate exchange under way  // WinHTTP sent on a kept connection; the answer is still to come
  // The answer
  bool HaveResponse = false;
  int Status = 0;
  std::string StatusText, ResponseVersion;
  std::string RawHead;                    // the head the fields view
  std::vector<TField> ResponseHeaders;    // views of RawHead and FoldedValues
  std::forward_list<std::string> FoldedValues;  // folded lines' values, joined
  // Body state
  enum { bkNone,
         bkLength,
         bkChunked,
         bkClose } BodyKind = bkNone;
  uint64_t Remaining = 0;  // of the length or of the current chunk
  THttpChunkReader Chunks{cChunkLimits};
  bool BodyDone = true;
  bool Answered = false;  // a byte of the answer came since the request went out
  DWORD BodyError = 0;    // the body failed: every later read fails alike
  bool KeepAlive = true;
  std::string Pending;      // bytes read past what was consumed
  DWORD CertError = 0;      // set by the verify callback
  DWORD IgnoredChecks = 0;  // flags the handshake needed
  // The body to send: the caller's buffer, which WinHTTP asks to stay valid
  // until the response is received; not copied, as it may be large.
  std::string_view Body;
};

std::mutex GTableLock;
std::map<uintptr_t, std::shared_ptr<TNetHandle>> GTable;
uintptr_t GNextHandle = 0x1000;
TTimeouts GDefaults;  // WinINet's process-wide time-outs

// Tests' names: while set, no name is looked up anywhere else.
std::mutex GTestNamesLock;
bool GTestNamesSet = false;
std::map<std::string, int> GTestNames;  // lower-case host -> loopback port, 0: not found
// Connect's code for a tunnel the proxy refused with 407.
constexpr DWORD ERROR_NET_PROXY_AUTH_REQUIRED = 0xE0000197;

std::string GCAFile;  // the process's CA file beside the system store, guarded by GTableLock
TWinNetErrorDlgHook GErrorDlgHook;
TWinNetClientCertHook GClientCertHook;  // guarded by GTableLock
std::once_flag GCurlInit;

bool Fail(DWORD ACode) {
  SetLastError(ACode);
  return false;
}

HINTERNET AddHandle(std::shared_ptr<TNetHandle> AHandle) {
  std::call_once(GCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::lock_guard<std::mutex> L(GTableLock);
  uintptr_t H = GNextHandle;
  GNextHandle += 4;
  GTable[H] = std::move(AHandle);
  SetLastError(0);
  return reinterpret_cast<HINTERNET>(H);
}

template <class T>
std::shared_ptr<T> Find(HINTERNET AHandle, THandleKind AKind) {
  std::shared_ptr<TNetHandle> H;
  {
    std::lock_guard<std::mutex> L(GTableLock);
    auto It = GTable.find(reinterpret_cast<uintptr_t>(AHandle));
    if (It == GTable.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    H = It->second;
  }
  if (H->Kind != AKind) {
    SetLastError(ERROR_NET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // Moved: the count was raised once, under the lock; a copy would raise and
  // drop it again.
  return std::static_pointer_cast<T>(std::move(H));
}

std::string Narrow(const Char* AText, DWORD ALength = DWORD(-1)) {
  if (!AText) return std::string();
  size_t N = ALength == DWORD(-1) ? std::char_traits<Char>::length(AText) : ALength;
  // Names, verbs, paths and header text are nearly always ASCII: narrowed
  // eight units a step while they are.
  std::string r(N, '\0');
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i High = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i Zero = _mm_setzero_si128();
  for (; N - i >= 8; i += 8) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AText + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(V, High), Zero)) != 0xFFFF)
      return StringToUtf8(StringView(AText, N));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.data() + i), _mm_packus_epi16(V, V));
  }
#endif
  for (; i < N; ++i) {
    if (AText[i] >= 0x80) return StringToUtf8(StringView(AText, N));
    r[i] = static_cast<char>(AText[i]);
  }
  return r;
}

// Header names, schemes and tokens compare without regard to ASCII case
// (not the locale's: a name is ASCII, its other bytes compare as they are).
bool IEquals(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  auto Lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
  for (size_t I = 0; I < A.size(); ++I)
    if (A[I] != B[I] && Lower(A[I]) != Lower(B[I])) return false;
  return true;
}

// Adds a header, its name and value trimmed of blanks, to a request under
// the stack's modifier rules; a name empty or with a blank is refused.
bool AddHeader(TNetRequest& R, std::string Name, std::string Value, DWORD AModifiers) {
  if (Name.empty()) return Fail(87);
  for (char c : Name)
    if (c == ' ' || c == '\t') return Fail(87);
  {
    auto It = R.Headers.begin();
    for (; It != R.Headers.end(); ++It)
      if (IEquals(It->Name, Name)) break;
    if (It != R.Headers.end()) {
      if (AModifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) return Fail(12155);  // the header exists
      if (AModifiers & HTTP_ADDREQ_FLAG_REPLACE) {
        if (Value.empty())
          R.Headers.erase(It);
        else
          It->Value = std::move(Value);
        return true;
      }
      if (AModifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) {
        It->Value += "; " + Value;
        return true;
      }
      if (AModifiers & HTTP_ADDREQ_FLAG_COALESCE) {
        It->Value += ", " + Value;
        return true;
      }
    } else if ((AModifiers & HTTP_ADDREQ_FLAG_REPLACE) && !(AModifiers & HTTP_ADDREQ_FLAG_ADD)) {
      return true;
    }
    if (!Value.empty() || !(AModifiers & HTTP_ADDREQ_FLAG_REPLACE)) R.Headers.push_back({std::move(Name), std::move(Value)});
  }
  return true;
}

// Adds one "Name: value" line (without its line end, not empty). A line
// with CR, LF or NUL inside, or without a colon after a name, is refused.
template <class TChar>
bool AddHeaderLine(TNetRequest& R, std::basic_string_view<TChar> ALine, DWORD AModifiers) {
  using TView = std::basic_string_view<TChar>;
  for (TChar c : ALine)
    if (c == TChar('\r') || c == TChar('\n') || c == TChar('\0')) return Fail(87);
  const size_t C = ALine.find(TChar(':'));
  if (C == TView::npos || C == 0) return Fail(87);
  auto Trimmed = [](TView S) {
    while (!S.empty() && (S.front() == TChar(' ') || S.front() == TChar('\t'))) S.remove_prefix(1);
    while (!S.empty() && (S.back() == TChar(' ') || S.back() == TChar('\t'))) S.remove_suffix(1);
    return S;
  };
  auto Text = [](TView S) {
    if constexpr (sizeof(TChar) == 1) {
      return std::string(S);
    } else {
      // Header text is nearly always ASCII: narrowed as it is.
      std::string r(S.size(), '\0');
      for (size_t i = 0; i < S.size(); ++i) {
        if (S[i] >= 0x80) return StringToUtf8(S);
        r[i] = static_cast<char>(S[i]);
      }
      return r;
    }
  };
  return AddHeader(R, Text(Trimmed(ALine.substr(0, C))), Text(Trimmed(ALine.substr(C + 1))), AModifiers);
}

// AddHeaderLine for a line of ASCII up to 512 units, narrowed in the pass
// that checks it (eight units a step). False when the line is not of that
// kind, without a change: AddHeaderLine then decides, the same way.
bool AddAsciiHeaderLine(TNetRequest& R, StringView ALine, DWORD AModifiers, bool& AAdded) {
  char Buf[512];
  const size_t N = ALine.size();
  if (N > sizeof Buf) return false;
  const Char* P = ALine.data();
  size_t I = 0, Colon = std::string_view::npos;
  bool Bad = false;
#if defined(__SSE2__)
  const __m128i High = _mm_set1_epi16(short(0xFF80)), Zero = _mm_setzero_si128();
  const __m128i CR = _mm_set1_epi16('\r'), LF = _mm_set1_epi16('\n'), Sep = _mm_set1_epi16(':');
  for (; N - I >= 8; I += 8) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + I));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(V, High), Zero)) != 0xFFFF) return false;
    Bad = Bad || _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(V, CR), _mm_cmpeq_epi16(V, LF)),
                                                 _mm_cmpeq_epi16(V, Zero))) != 0;
    if (Colon == std::string_view::npos)
      if (const unsigned M = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(V, Sep))))
        Colon = I + (unsigned(__builtin_ctz(M)) >> 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Buf + I), _mm_packus_epi16(V, V));
  }
#endif
  for (; I < N; ++I) {
    const Char c = P[I];
    if (c >= 0x80) return false;
    Bad = Bad || c == u'\r' || c == u'\n' || c == 0;
    if (c == u':' && Colon == std::string_view::npos) Colon = I;
    Buf[I] = char(c);
  }
  if (Bad || Colon == std::string_view::npos || Colon == 0) {
    AAdded = Fail(87);
    return true;
  }
  auto Trimmed = [](std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
  };
  const std::string_view Line(Buf, N);
  AAdded = AddHeader(R, std::string(Trimmed(Line.substr(0, Colon))), std::string(Trimmed(Line.substr(Colon + 1))),
                     AModifiers);
  return true;
}

// Adds "Name: value" lines, each ended by LF or CR LF (the last may lack it),
// blank lines passed over; each as AddHeaderLine. The ones before a refused
// line stay.
bool AddHeaderLines(TNetRequest& R, const std::string& AText, DWORD AModifiers) {
  const std::string_view LText(AText);
  size_t Pos = 0;
  while (Pos < LText.size()) {
    size_t E = LText.find('\n', Pos);
    std::string_view Line = LText.substr(Pos, E == std::string_view::npos ? std::string_view::npos : E - Pos);
    Pos = E == std::string_view::npos ? LText.size() : E + 1;
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.empty()) continue;
    if (!AddHeaderLine<char>(R, Line, AModifiers)) return false;
  }
  return true;
}

std::string ProxyFor(const TNetConnection& C, bool ASecure);

std::string BareHost(const std::string& AHost) {
  return AHost.size() > 2 && AHost.front() == '[' ? AHost.substr(1, AHost.size() - 2) : AHost;
}

bool IsSecure(const TNetRequest& R) { return (R.Flags & INTERNET_FLAG_SECURE) != 0; }

std::string HostAndPort(const TNetRequest& R) {
  auto& C = *R.Connection;
  bool Secure = IsSecure(R);
  INTERNET_PORT Port = C.Port ? C.Port : (Secure ? 443 : 80);
  return C.Host + (Port == (Secure ? 443 : 80) ? std::string() : ":" + std::to_string(Port));
}

std::string OriginForm(const TNetRequest& R) { return R.Object.empty() ? "/" : R.Object; }

// Plain HTTP through a proxy goes to the proxy itself, in absolute form.
bool Forwarded(const TNetRequest& R) {
  if (IsSecure(R)) return false;
  return R.Connection->Curl ? R.Connection->ViaProxy : !ProxyFor(*R.Connection, false).empty();
}

std::string RequestTarget(const TNetRequest& R) {
  return Forwarded(R) ? "http://" + HostAndPort(R) + OriginForm(R) : OriginForm(R);
}

// The value of an answer's field, or null when it is absent.
const std::string_view* FindField(const std::vector<TField>& AList, std::string_view AName) {
  for (auto& H : AList)
    if (IEquals(H.Name, AName)) return &H.Value;
  return nullptr;
}

std::string FieldValue(const std::vector<TField>& AList, std::string_view AName) {
  const std::string_view* V = FindField(AList, AName);
  return V ? std::string(*V) : std::string();
}

// The value of a header, or null when it is absent.
const std::string* FindHeader(const std::vector<THeader>& AList, std::string_view AName) {
  for (auto& H : AList)
    if (IEquals(H.Name, AName)) return &H.Value;
  return nullptr;
}

// A header is taken as set when it has a value.
bool HasValue(const std::vector<THeader>& AList, std::string_view AName) {
  const std::string* V = FindHeader(AList, AName);
  return V && !V->empty();
}

// Renders the request line and the headers the engine adds itself, in one
// text made in place: the engine's own lines first, then the caller's.
void BuildHead(TNetRequest& R) {
  auto& C = *R.Connection;
  std::string Head;
  Head.reserve(256 + R.Object.size() + C.Session->Agent.size() + R.AuthHeader[0].size() + R.AuthHeader[1].size() +
               (R.Body.size() <= 65536 ? R.Body.size() : 0));
  using namespace std::string_view_literals;
  auto Line = [&Head](std::string_view AName, std::string_view AValue) {
    Head.append(AName).append(": "sv).append(AValue).append("\r\n"sv);
  };
  const bool Secure = IsSecure(R);
  const INTERNET_PORT Port = C.Port ? C.Port : (Secure ? 443 : 80);
  auto AppendHost = [&] {
    Head.append(C.Host);
    if (Port != (Secure ? 443 : 80)) Head.append(":"sv).append(std::to_string(Port));
  };
  const bool Proxied = Forwarded(R);
  Head.append(R.Verb).append(" "sv);
  if (Proxied) {
    Head.append("http://"sv);
    AppendHost();
  }
  Head.append(R.Object.empty() ? std::string_view("/") : std::string_view(R.Object)).append(" "sv);
  Head.append(R.Version).append("\r\n"sv);
  if (!HasValue(R.Headers, "Host")) {
    Head.append("Host: "sv);
    AppendHost();
    Head.append("\r\n"sv);
  }
  if (!C.Session->Agent.empty() && !HasValue(R.Headers, "User-Agent")) Line("User-Agent", C.Session->Agent);
  if (!R.AuthHeader[0].empty() && !HasValue(R.Headers, "Authorization")) Line("Authorization", R.AuthHeader[0]);
  if (!R.AuthHeader[1].empty() && Proxied) Line("Proxy-Authorization", R.AuthHeader[1]);
  if (!R.Body.empty() || R.Verb == "POST" || R.Verb == "PUT") Line("Content-Length", std::to_string(R.Body.size()));
  std::string Jar = R.CookiesOff || C.Session->Cookies.Empty()
                        ? std::string()
                        : C.Session->Cookies.Header(BareHost(C.Host), OriginForm(R), Secure, time(nullptr));
  for (auto& H : R.Headers) {
    if (IEquals(H.Name, "Content-Length")) continue;
    if (!Jar.empty() && IEquals(H.Name, "Cookie")) {
      Head.append(H.Name).append(": "sv).append(H.Value).append("; "sv).append(Jar).append("\r\n"sv);
      Jar.clear();
      continue;
    }
    Line(H.Name, H.Value);
  }
  if (!Jar.empty()) Line("Cookie", Jar);
  Head.append("\r\n"sv);
  R.SentHead = std::move(Head);
}

// --- TLS -------------------------------------------------------------------

int GExIndex = -1;

DWORD MapX509(int AErr) {
  switch (AErr) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return ERROR_NET_SEC_CERT_DATE_INVALID;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return ERROR_NET_SEC_CERT_CN_INVALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ERROR_NET_INVALID_CA;
    case X509_V_ERR_CERT_REVOKED:
      return 12170;
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
      return ERROR_NET_SEC_CERT_REV_FAILED;
    case X509_V_ERR_INVALID_PURPOSE:
      return ERROR_NET_SEC_CERT_WRONG_USAGE;
    default:
      return ERROR_NET_SEC_INVALID_CERT;
  }
}

DWORD IgnoreFlagOf(DWORD ACode) {
  switch (ACode) {
    case ERROR_NET_SEC_CERT_DATE_INVALID: return SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    case ERROR_NET_SEC_CERT_CN_INVALID: return SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    case ERROR_NET_INVALID_CA: return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    case ERROR_NET_SEC_CERT_REV_FAILED:
    case 12170: return SECURITY_FLAG_IGNORE_REVOCATION;
    case ERROR_NET_SEC_CERT_WRONG_USAGE: return SECURITY_FLAG_IGNORE_WRONG_USAGE;
    default: return 0;
  }
}

// Each check is switched off only by its own flag; the first failure that
// is not ignored ends the handshake and is remembered for the caller.
int VerifyCallback(int AOk, X509_STORE_CTX* AStore) {
  if (AOk) return 1;
  SSL* S = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(AStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* C = S ? static_cast<TNetConnection*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(S), GExIndex)) : nullptr;
  TNetRequest* R = C ? C->Handshaking : nullptr;
  if (!R) return 0;
  // Revocation is checked against the CRLs of the local store only: an
  // issuer without one there has nothing to check against.
  if (X509_STORE_CTX_get_error(AStore) == X509_V_ERR_UNABLE_TO_GET_CRL) {
    X509_STORE_CTX_set_error(AStore, X509_V_OK);
    return 1;
  }
  DWORD Code = MapX509(X509_STORE_CTX_get_error(AStore));
  DWORD Flag = IgnoreFlagOf(Code);
  if (Flag && (R->SecurityFlags & Flag)) {
    R->IgnoredChecks |= Flag;
    X509_STORE_CTX_set_error(AStore, X509_V_OK);
    return 1;
  }
  if (!R->CertError) R->CertError = Code;
  return 0;
}

// The server asks for a client certificate we do not offer: the connection
// remembers the question.
int ClientCertCallback(SSL* S, X509**, EVP_PKEY**) {
  if (auto* C = static_cast<TNetConnection*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(S), GExIndex)))
    C->ClientCertAsked = true;
  return 0;
}

// The certificate and key of a context through the store's hook; nothing is
// offered when the store does not know the context.
void UseClientCertificate(SSL_CTX* ACtx, PCCERT_CONTEXT AContext) {
  std::string Cert, Key;
  TWinNetClientCertHook Hook;
  {
    std::lock_guard<std::mutex> L(GTableLock);
    Hook = GClientCertHook;
  }
  if (!Hook || !Hook(AContext, Cert, Key)) return;
  BIO* CB = BIO_new_mem_buf(Cert.data(), int(Cert.size()));
  BIO* KB = BIO_new_mem_buf(Key.data(), int(Key.size()));
  X509* X = CB ? PEM_read_bio_X509(CB, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* K = KB ? PEM_read_bio_PrivateKey(KB, nullptr, nullptr, nullptr) : nullptr;
  // A key that does not fit the certificate is refused here, and the server
  // then sees no certificate.
  if (X && K && SSL_CTX_use_certificate(ACtx, X) == 1) SSL_CTX_use_PrivateKey(ACtx, K);
  X509_free(X);
  EVP_PKEY_free(K);
  BIO_free(CB);
  BIO_free(KB);
  OPENSSL_cleanse(Key.data(), Key.size());
}

CURLcode SslCtxCallback(CURL*, void* ACtx, void* AUser) {
  auto* Ctx = static_cast<SSL_CTX*>(ACtx);
  auto* R = static_cast<TNetRequest*>(AUser);
  static std::once_flag LIndexOnce;
  std::call_once(LIndexOnce, [] { GExIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  // The TLS context lives with the connection's curl handle.
  SSL_CTX_set_ex_data(Ctx, GExIndex, R->Connection.get());
  SSL_CTX_set_client_cert_cb(Ctx, ClientCertCallback);
  SSL_CTX_set_default_verify_paths(Ctx);  // the system store (SSL_CERT_FILE/SSL_CERT_DIR honoured)
  std::string ProcessCA, SessionCA;
  {
    std::lock_guard<std::mutex> L(GTableLock);
    ProcessCA = GCAFile;
    SessionCA = R->Connection->Session->CAFile;
  }
  if (!ProcessCA.empty() || !SessionCA.empty()) {
    // A store of our own: the one curl gave may be cached and shared, and
    // one session's CA must not become another's.
    X509_STORE* Store = X509_STORE_new();
    if (Store) {
      X509_STORE_set_default_paths(Store);
      // A file that cannot be read (gone since it was set) adds nothing:
      // the server's certificate is then refused as of an unknown CA.
      if (!ProcessCA.empty()) X509_STORE_load_file(Store, ProcessCA.c_str());
      if (!SessionCA.empty()) X509_STORE_load_file(Store, SessionCA.c_str());
      ERR_clear_error();
      SSL_CTX_set_cert_store(Ctx, Store);
    }
  }
  X509_VERIFY_PARAM* P = SSL_CTX_get0_param(Ctx);
  std::string Bare = BareHost(R->Connection->Host);
  if (X509_VERIFY_PARAM_set1_ip_asc(P, Bare.c_str()) != 1) X509_VERIFY_PARAM_set1_host(P, Bare.c_str(), 0);
  if (R->CheckRevocation) X509_VERIFY_PARAM_set_flags(P, X509_V_FLAG_CRL_CHECK);
  SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, VerifyCallback);
  if (R->CertContext) UseClientCertificate(Ctx, static_cast<PCCERT_CONTEXT>(R->CertContext));
  return CURLE_OK;
}

int ProgressCallback(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TNetRequest*>(AUser)->Closed.load() ? 1 : 0;
}

DWORD MapCurl(CURLcode ACode, const TNetRequest& R) {
  if (R.Closed) return ERROR_NET_OPERATION_CANCELLED;
  if (R.CertError) return R.CertError;
  if (R.Connection->ClientCertAsked && ACode != CURLE_OPERATION_TIMEDOUT) return ERROR_NET_CLIENT_AUTH_CERT_NEEDED;
  switch (ACode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_NET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_NET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_NET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_NET_OPERATION_CANCELLED;
    case CURLE_SEND_ERROR: return ERROR_NET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR: return ERROR_NET_CONNECTION_RESET;
    case CURLE_URL_MALFORMAT: return ERROR_NET_INVALID_URL;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_NET_SECURE_FAILURE;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_NET_SEC_INVALID_CERT;
    default: return ERROR_NET_INVALID_SERVER_RESPONSE;
  }
}

// --- Wire ------------------------------------------------------------------

bool ProxyBypassed(const std::string& AHost, const std::string& ANoProxy) {
  size_t Pos = 0;
  while (Pos <= ANoProxy.size()) {
    size_t E = ANoProxy.find_first_of(", ", Pos);
    std::string Item = ANoProxy.substr(Pos, E == std::string::npos ? std::string::npos : E - Pos);
    Pos = E == std::string::npos ? ANoProxy.size() + 1 : E + 1;
    if (Item.empty()) continue;
    if (Item == "*") return true;
    if (Item.front() == '.') Item.erase(0, 1);
    if (IEquals(AHost, Item) ||
        (AHost.size() > Item.size() && AHost[AHost.size() - Item.size() - 1] == '.' &&
         IEquals(AHost.substr(AHost.size() - Item.size()), Item)))
      return true;
  }
  return false;
}

std::string EnvOf(const char* AName) {
  const char* V = getenv(AName);
  if (!V) {
    std::string Up(AName);
    for (auto& Ch : Up) Ch = char(std::toupper(static_cast<unsigned char>(Ch)));
    V = getenv(Up.c_str());
  }
  return V ? V : "";
}

// The proxy for a connection; empty for none.
std::string ProxyFor(const TNetConnection& C, bool ASecure) {
  const auto& S = *C.Session;
  if (S.AccessType == 1) return std::string();  // direct
  const std::string Host = BareHost(C.Host);
  if (S.AccessType == 3) return ProxyBypassed(Host, S.Bypass) ? std::string() : S.Proxy;
  std::string P = EnvOf(ASecure ? "https_proxy" : "http_proxy");
  if (P.empty() || ProxyBypassed(Host, EnvOf("no_proxy"))) return std::string();
  return P;
}

std::string WithScheme(const std::string& AProxy) {
  return AProxy.find("://") == std::string::npos ? "http://" + AProxy : AProxy;
}

// A proxy's own credentials: WinHTTP's as set for the proxy, WinINet's of
// the connection.
void ProxyCredentials(const TNetRequest& R, std::string& AUser, std::string& APassword) {
  AUser = R.WinHttp ? R.CredUser[1] : R.Connection->ProxyUser;
  APassword = R.WinHttp ? R.CredPassword[1] : R.Connection->ProxyPassword;
}

DWORD Connect(TNetRequest& R) {
  auto& C = *R.Connection;
  bool Secure = IsSecure(R);
  if (C.Curl && C.Secure == Secure && (C.IgnoredChecks & ~R.SecurityFlags) == 0 && C.CertContext == R.CertContext &&
      (C.RevocationChecked || !R.CheckRevocation))
    return 0;
  C.Drop();
  C.Secure = Secure;
  if (C.Port == 0) C.Port = Secure ? 443 : 80;  // the scheme's default
  std::string ConnectTo;
  {
    std::lock_guard<std::mutex> L(GTestNamesLock);
    if (GTestNamesSet) {
      std::string Key = BareHost(C.Host);
      for (char& Ch : Key) Ch = static_cast<char>(tolower(static_cast<unsigned char>(Ch)));
      auto It = GTestNames.find(Key);
      if (It != GTestNames.end() && It->second < 0) return static_cast<DWORD>(-It->second);
      if (It == GTestNames.end() || It->second <= 0) return ERROR_NET_NAME_NOT_RESOLVED;
      ConnectTo = C.Host + "::127.0.0.1:" + std::to_string(It->second);
    }
  }
  C.Curl = curl_easy_init();
  if (!C.Curl) return ERROR_NOT_ENOUGH_MEMORY;
  curl_slist* ConnectList = ConnectTo.empty() ? nullptr : curl_slist_append(nullptr, ConnectTo.c_str());
  if (ConnectList) curl_easy_setopt(C.Curl, CURLOPT_CONNECT_TO, ConnectList);
  std::string Proxy = ProxyFor(C, Secure);
  C.ViaProxy = !Proxy.empty() && !Secure;
  std::string Url = std::string(Secure ? "https://" : "http://") + C.Host + ":" + std::to_string(C.Port) + "/";
  // Plain HTTP talks to the proxy itself; TLS goes through a tunnel.
  curl_easy_setopt(C.Curl, CURLOPT_URL, C.ViaProxy ? WithScheme(Proxy).c_str() : Url.c_str());
  curl_easy_setopt(C.Curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(C.Curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(C.Curl, CURLOPT_CONNECTTIMEOUT_MS, long(R.Timeouts.Connect.load()));
  curl_easy_setopt(C.Curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(C.Curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(C.Curl, CURLOPT_XFERINFODATA, &R);
  curl_easy_setopt(C.Curl, CURLOPT_PROXY, C.ViaProxy ? "" : Proxy.c_str());
  if (!Proxy.empty() && Secure) {
    curl_easy_setopt(C.Curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    std::string User, Password;
    ProxyCredentials(R, User, Password);
    if (!User.empty()) {
      curl_easy_setopt(C.Curl, CURLOPT_PROXYUSERNAME, User.c_str());
      curl_easy_setopt(C.Curl, CURLOPT_PROXYPASSWORD, Password.c_str());
      long Auth = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
      if (R.WinHttp)  // one scheme, the one set
        Auth = R.CredScheme[1] == 2 ? CURLAUTH_NTLM : R.CredScheme[1] == 8 ? CURLAUTH_DIGEST
                                                                           : CURLAUTH_BASIC;
      curl_easy_setopt(C.Curl, CURLOPT_PROXYAUTH, Auth);
    }
  }
  if (Secure) {
    // Verification is ours (the callback); curl's own checks would ignore the flags.
    curl_easy_setopt(C.Curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(C.Curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(C.Curl, CURLOPT_SSL_CTX_FUNCTION, SslCtxCallback);
    curl_easy_setopt(C.Curl, CURLOPT_SSL_CTX_DATA, &R);
  }
  R.CertError = 0;
  R.IgnoredChecks = 0;
  C.Handshaking = &R;
  CURLcode Rc = curl_easy_perform(C.Curl);
  if (ConnectList) {
    curl_easy_setopt(C.Curl, CURLOPT_CONNECT_TO, nullptr);
    curl_slist_free_all(ConnectList);
  }
  C.IgnoredChecks = R.IgnoredChecks;
  C.CertContext = R.CertContext;
  C.RevocationChecked = R.CheckRevocation;
  // The request may end before the connection: callbacks after the
  // handshake must not reach it.
  C.Handshaking = nullptr;
  if (Rc != CURLE_OK) {
    long ProxyCode = 0;
    curl_easy_getinfo(C.Curl, CURLINFO_HTTP_CONNECTCODE, &ProxyCode);
    DWORD Code = ProxyCode == 407 ? ERROR_NET_PROXY_AUTH_REQUIRED : MapCurl(Rc, R);
    C.Drop();
    return Code;
  }
  curl_easy_setopt(C.Curl, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(C.Curl, CURLOPT_NOPROGRESS, 1L);
  return 0;
}

using TClock = std::chrono::steady_clock;

// Waits for the socket in short slices so that a close on another thread
// ends the wait soon. Returns 0 when ready.
DWORD WaitSocket(TNetRequest& R, bool AWrite, DWORD ATimeout) {
  curl_socket_t Sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(R.Connection->Curl, CURLINFO_ACTIVESOCKET, &Sock);
  if (Sock == CURL_SOCKET_BAD) return ERROR_NET_CONNECTION_ABORTED;
  auto Deadline = TClock::now() + std::chrono::milliseconds(ATimeout ? ATimeout : 0x7fffffff);
  for (;;) {
    if (R.Closed) return ERROR_NET_OPERATION_CANCELLED;
    pollfd P{Sock, short(AWrite ? POLLOUT : POLLIN), 0};
    int N = poll(&P, 1, 25);
    if (N > 0) return 0;
    if (N < 0 && errno != EINTR) return ERROR_NET_CONNECTION_ABORTED;
    if (TClock::now() >= Deadline) return ERROR_NET_TIMEOUT;
  }
}

DWORD SendAll(TNetRequest& R, std::string_view AData) {
  size_t Off = 0;
  while (Off < AData.size()) {
    if (R.Closed) return ERROR_NET_OPERATION_CANCELLED;
    size_t N = 0;
    CURLcode Rc = curl_easy_send(R.Connection->Curl, AData.data() + Off, AData.size() - Off, &N);
    if (Rc == CURLE_AGAIN) {
      if (DWORD E = WaitSocket(R, true, R.Timeouts.Send)) return E;
      continue;
    }
    // With TLS 1.3 a server that refuses the client may close before the
    // request is written.
    if (Rc != CURLE_OK)
      return R.Connection->ClientCertAsked ? ERROR_NET_CLIENT_AUTH_CERT_NEEDED : ERROR_NET_CONNECTION_ABORTED;
    Off += N;
  }
  return 0;
}

// A small body goes in one write with the head, copied once behind it; a
// large one after it, as it is, without a copy.
DWORD SendHeadAndBody(TNetRequest& R) {
  if (R.Body.size() <= 65536) {
    // Behind the head in its own buffer (BuildHead made room), cut off after.
    const size_t LHead = R.SentHead.size();
    R.SentHead.append(R.Body);
    const DWORD E = SendAll(R, R.SentHead);
    R.SentHead.resize(LHead);
    return E;
  }
  if (DWORD E = SendAll(R, R.SentHead)) return E;
  return SendAll(R, R.Body);
}

// Reads more bytes into Pending; 0 bytes read means the peer closed.
DWORD RecvSome(TNetRequest& R, size_t& ARead) {
  ARead = 0;
  if (auto* F = R.Connection->Feed) {
    if (R.Connection->FeedNext < F->size()) {
      const std::string& Piece = (*F)[R.Connection->FeedNext++];
      R.Pending += Piece;
      ARead = Piece.size();
      R.Answered = R.Answered || ARead > 0;
    }
    return 0;
  }
  // The connection was dropped (a failure before, or another request).
  if (!R.Connection->Curl) return ERROR_NET_CONNECTION_ABORTED;
  char Buf[16384];
  for (;;) {
    if (R.Closed) return ERROR_NET_OPERATION_CANCELLED;
    size_t N = 0;
    CURLcode Rc = curl_easy_recv(R.Connection->Curl, Buf, sizeof(Buf), &N);
    if (Rc == CURLE_AGAIN) {
      if (DWORD E = WaitSocket(R, false, R.Timeouts.Receive)) return E;
      continue;
    }
    if (Rc != CURLE_OK) {
      if (R.Closed) return ERROR_NET_OPERATION_CANCELLED;
      // With TLS 1.3 a refused client shows first when the answer is read.
      return R.Connection->ClientCertAsked ? ERROR_NET_CLIENT_AUTH_CERT_NEEDED : ERROR_NET_CONNECTION_RESET;
    }
    R.Pending.append(Buf, N);
    ARead = N;
    R.Answered = R.Answered || N > 0;
    return 0;
  }
}

// Parses a response head (status line and header block, without the blank
// line), kept in R.RawHead, which the fields view. False for anything that
// is not an HTTP/1.x head.
bool ParseHead(TNetRequest& R) {
  const std::string_view AHead = R.RawHead;
  R.ResponseHeaders.clear();
  R.FoldedValues.clear();
  bool LastFolded = false;  // the last field's value is FoldedValues' first
  // A field a line: counted by the line ends, found with memchr.
  size_t Lines = 0;
  for (const char *P = AHead.data(), *End = P + AHead.size();
       (P = static_cast<const char*>(std::memchr(P, '\n', size_t(End - P)))) != nullptr; ++P)
    ++Lines;
  R.ResponseHeaders.reserve(Lines);
  size_t E = AHead.find("\r\n");
  std::string_view Line = AHead.substr(0, E);
  if (Line.size() < 12 || Line.substr(0, 7) != "HTTP/1." || Line[8] != ' ') return false;
  for (int I = 9; I < 12; ++I)
    if (Line[I] < '0' || Line[I] > '9') return false;
  if (Line.size() > 12 && Line[12] != ' ') return false;
  R.ResponseVersion = std::string(Line.substr(0, 8));
  R.Status = (Line[9] - '0') * 100 + (Line[10] - '0') * 10 + (Line[11] - '0');
  R.StatusText = Line.size() > 13 ? std::string(Line.substr(13)) : std::string();
  size_t Pos = E == std::string_view::npos ? AHead.size() : E + 2;
  while (Pos < AHead.size()) {
    size_t N = AHead.find("\r\n", Pos);
    std::string_view L = AHead.substr(Pos, N == std::string_view::npos ? std::string_view::npos : N - Pos);
    Pos = N == std::string_view::npos ? AHead.size() : N + 2;
    if (L.empty()) continue;
    std::string_view Name, Value;
    bool Folded;
    if (HttpSplitField(THttpSide::Client, L, Name, Value, Folded) != THttpFault::None) return false;
    if (Folded) {
      if (R.ResponseHeaders.empty()) return false;
      std::string_view& Last = R.ResponseHeaders.back().Value;
      if (!LastFolded) R.FoldedValues.emplace_front(Last);
      LastFolded = true;
      Last = R.FoldedValues.front().append(" ").append(Value);
      continue;
    }
    LastFolded = false;
    R.ResponseHeaders.push_back({Name, Value});
  }
  return true;
}

// Decides how the body is framed once the head is read. False for an
// answer whose length cannot be told for certain (two lengths, a length
// that is no number, a length beside a transfer coding): a proxy on the way
// may read it another way than we do, so it is not read at all.
bool FrameBody(TNetRequest& R) {
  const std::string_view* Conn = FindField(R.ResponseHeaders, "Connection");
  const std::string_view ConnValue = Conn ? *Conn : std::string_view();
  R.KeepAlive = R.ResponseVersion == "HTTP/1.1" ? !IEquals(ConnValue, "close") : IEquals(ConnValue, "keep-alive");
  R.BodyDone = false;
  R.Chunks = THttpChunkReader(cChunkLimits);
  R.Remaining = 0;
  if (R.Verb == "HEAD" || R.Status == 204 || R.Status == 304 || (R.Status >= 100 && R.Status < 200)) {
    R.BodyKind = TNetRequest::bkNone;
    R.BodyDone = true;
    return true;
  }
  bool Coded = false;
  std::string_view LastCoding;
  THttpLength Length;
  for (auto& H : R.ResponseHeaders) {
    if (IEquals(H.Name, "Transfer-Encoding")) {
      Coded = true;
      LastCoding = HttpLastCoding(H.Value);
    } else if (IEquals(H.Name, "Content-Length")) {
      Length.Add(THttpLengthForm::List, H.Value);
    }
  }
  const THttpFraming F = HttpFrameBody(THttpSide::Client, Coded, LastCoding, Length);
  if (F.Fault != THttpFault::None) return false;
  // HTTP/1.0 knows no transfer codings: its connection is not trusted after.
  if (Coded && R.ResponseVersion != "HTTP/1.1") R.KeepAlive = false;
  if (F.Body == THttpBody::Chunked) {
    R.BodyKind = TNetRequest::bkChunked;
  } else if (F.Body == THttpBody::Length) {
    R.BodyKind = TNetRequest::bkLength;
    R.Remaining = F.Length;
    R.BodyDone = F.Length == 0;
  } else {  // no length, or a coding we cannot end: the body runs to the close
    R.BodyKind = TNetRequest::bkClose;
    R.KeepAlive = false;
  }
  return true;
}

// The stack keeps the answer's cookies itself unless told not to.
void StoreCookies(TNetRequest& R) {
  if (R.CookiesOff) return;
  std::string Host, Path;  // made for the first cookie
  for (auto& H : R.ResponseHeaders) {
    if (!IEquals(H.Name, "Set-Cookie")) continue;
    if (Host.empty()) {
      Host = BareHost(R.Connection->Host);
      Path = OriginForm(R).substr(0, OriginForm(R).find('?'));
    }
    R.Connection->Session->Cookies.Store(std::string(H.Value), Host, Path, time(nullptr));
  }
}

// The body is read to its end: the connection serves the next request only
// when the server keeps it and sent nothing past the answer.
void BodyEnded(TNetRequest& R) {
  R.BodyDone = true;
  R.Connection->BodyPending = false;
  if (!R.KeepAlive || !R.Pending.empty()) R.Connection->Drop();
}

DWORD ReadHead(TNetRequest& R) {
  for (;;) {
    size_t P;
    while ((P = R.Pending.find("\r\n\r\n")) == std::string::npos) {
      if (R.Pending.size() > cMaxHead + 3) return ERROR_NET_INVALID_SERVER_RESPONSE;
      size_t N = 0;
      if (DWORD E = RecvSome(R, N)) return E;
      if (N == 0) return R.Pending.empty() ? ERROR_NET_CONNECTION_RESET : ERROR_NET_INVALID_SERVER_RESPONSE;
    }
    // The limit holds however the head arrived.
    if (P > cMaxHead) return ERROR_NET_INVALID_SERVER_RESPONSE;
    // Kept, then parsed where it is kept: the fields view it. An interim
    // answer's head is replaced by the next one's.
    R.RawHead.assign(R.Pending, 0, P);
    const bool Parsed = ParseHead(R);
    const bool Final = Parsed && !(R.Status >= 100 && R.Status < 200);
    R.Pending.erase(0, P + 4);
    if (!Parsed) return ERROR_NET_INVALID_SERVER_RESPONSE;
    // Interim answers (100 Continue, 103 Early Hints) come before the answer;
    // a switch of protocols nobody asked for is no answer of HTTP.
    if (R.Status == 101) return ERROR_NET_INVALID_SERVER_RESPONSE;
    if (!Final) continue;
    if (!FrameBody(R)) return ERROR_NET_INVALID_SERVER_RESPONSE;
    R.HaveResponse = true;
    StoreCookies(R);
    R.Connection->BodyPending = !R.BodyDone;
    if (R.BodyDone) BodyEnded(R);
    return 0;
  }
}

// Reads the framing up to the next chunk's data: Remaining is its size, or
// the body is done after the last chunk and its trailer.
DWORD NextChunk(TNetRequest& R) {
  for (;;) {
    size_t Used = 0;
    const THttpChunkReader::TStep Step = R.Chunks.Read(R.Pending.data(), R.Pending.size(), Used);
    R.Pending.erase(0, Used);
    if (Step == THttpChunkReader::Data) {
      R.Remaining = R.Chunks.Left();
      return 0;
    }
    if (Step == THttpChunkReader::Done) return BodyEnded(R), 0;
    if (Step == THttpChunkReader::Failed) return ERROR_NET_INVALID_SERVER_RESPONSE;
    size_t N = 0;
    if (DWORD E = RecvSome(R, N)) return E;
    if (N == 0) return ERROR_NET_CONNECTION_ABORTED;  // a body cut off
  }
}

// Hands out up to AMax body bytes that are already read or come next.
DWORD ReadBody(TNetRequest& R, char* ABuf, size_t AMax, size_t& AOut) {
  AOut = 0;
  while (!R.BodyDone && AOut == 0 && AMax > 0) {
    if (R.BodyKind == TNetRequest::bkChunked && R.Remaining == 0) {
      if (DWORD Er = NextChunk(R)) return Er;
      continue;
    }
    if (R.Pending.empty()) {
      size_t N = 0;
      if (DWORD Er = RecvSome(R, N)) return Er;
      if (N == 0) {
        if (R.BodyKind != TNetRequest::bkClose) return ERROR_NET_CONNECTION_ABORTED;  // cut off
        BodyEnded(R);
        return 0;
      }
    }
    size_t Take = std::min(AMax, R.Pending.size());
    if (R.BodyKind != TNetRequest::bkClose) Take = size_t(std::min<uint64_t>(Take, R.Remaining));
    std::memcpy(ABuf, R.Pending.data(), Take);
    R.Pending.erase(0, Take);
    AOut = Take;
    if (R.BodyKind != TNetRequest::bkClose) R.Remaining -= Take;
    if (R.BodyKind == TNetRequest::bkChunked) R.Chunks.Took(Take);
    if (R.BodyKind == TNetRequest::bkLength && R.Remaining == 0) BodyEnded(R);
  }
  return 0;
}

// How many body bytes can be read without waiting for more than the next
// of them (0 at the end of the body).
DWORD Available(TNetRequest& R, uint64_t& AAvail) {
  AAvail = 0;
  while (!R.BodyDone) {
    if (R.BodyKind == TNetRequest::bkChunked && R.Remaining == 0) {
      if (DWORD E = NextChunk(R)) return E;
      continue;
    }
    if (!R.Pending.empty()) {
      AAvail = R.Pending.size();
      if (R.BodyKind != TNetRequest::bkClose) AAvail = std::min<uint64_t>(AAvail, R.Remaining);
      return 0;
    }
    size_t N = 0;
    if (DWORD E = RecvSome(R, N)) return E;
    if (N == 0) {
      if (R.BodyKind != TNetRequest::bkClose) return ERROR_NET_CONNECTION_ABORTED;
      BodyEnded(R);
    }
  }
  return 0;
}

// Reads the rest of the current answer's body off the wire.
DWORD DrainBody(TNetRequest& R) {
  char Skip[4096];
  size_t N;
  while (R.HaveResponse && !R.BodyDone) {
    if (DWORD E = ReadBody(R, Skip, sizeof(Skip), N)) return E;
  }
  return 0;
}

// A tunnel the proxy refused for want of credentials shows as the proxy's
// answer, so that the caller can give them.
void TunnelRefused(TNetRequest& R) {
  R.Status = 407;
  R.StatusText = "Proxy Authentication Required";
  R.ResponseVersion = "HTTP/1.1";
  R.ResponseHeaders.clear();
  R.FoldedValues.clear();
  R.RawHead = "HTTP/1.1 407 Proxy Authentication Required";
  R.BodyKind = TNetRequest::bkNone;
  R.BodyDone = true;
  R.KeepAlive = false;
  R.HaveResponse = true;
}

// One round on the wire: connect when needed, send, read the answer's head.
DWORD SendOnce(TNetRequest& R, bool AReadHead) {
  R.HaveResponse = false;
  R.Pending.clear();
  R.Answered = false;
  R.BodyError = 0;
  bool Reused = R.Connection->Curl != nullptr;
  R.SentOnOldConnection = Reused && !AReadHead;
  DWORD E = Connect(R);
  if (E == ERROR_NET_PROXY_AUTH_REQUIRED) {
    TunnelRefused(R);
    return 0;
  }
  if (E) return E;
  BuildHead(R);
  E = SendHeadAndBody(R);
  if (!E && AReadHead) E = ReadHead(R);
  if (E && Reused && !R.Answered && E != ERROR_NET_OPERATION_CANCELLED && E != ERROR_NET_TIMEOUT) {
    // The server may have closed an idle connection: once more on a new one.
    // Not after any byte of an answer: the server has the request then.
    R.Connection->Drop();
    R.Pending.clear();
    if (DWORD E2 = Connect(R)) return E2 == ERROR_NET_PROXY_AUTH_REQUIRED ? (TunnelRefused(R), 0) : E2;
    BuildHead(R);
    E = SendHeadAndBody(R);
    if (!E && AReadHead) E = ReadHead(R);
  }
  if (E) R.Connection->Drop();
  return E;
}

// The credentials that may answer a challenge of the target (0 server,
// 1 proxy), and the schemes they may answer (WinHTTP bits).
DWORD CredentialsFor(const TNetRequest& R, int ATarget, std::string& AUser, std::string& APassword) {
  if (R.WinHttp) {
    AUser = R.CredUser[ATarget];
    APassword = R.CredPassword[ATarget];
    return R.CredScheme[ATarget];
  }
  const auto& C = *R.Connection;
  AUser = ATarget ? C.ProxyUser : C.UserName;
  APassword = ATarget ? C.ProxyPassword : C.Password;
  // Basic credentials never go to a server in the clear unasked.
  DWORD Basic = ATarget == 1 || IsSecure(R) ? 1 : 0;
  return Basic | 2 | 8 | 0x10;
}

std::string ClientNonce() {
  unsigned char B[8];
  if (RAND_bytes(B, sizeof B) != 1) return std::string();
  static const char* D = "0123456789abcdef";
  std::string S;
  for (unsigned char Ch : B) S += std::string{D[Ch >> 4], D[Ch & 15]};
  return S;
}

uint64_t FileTimeNow() {
  using namespace std::chrono;
  // 100 ns steps since 1601
  return uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100) +
         116444736000000000ULL;
}

// Answers the challenge of a 401 (target 0) or 407 (target 1) when the
// credentials allow it: true when the request is to go out again. ARound
// counts this target's answers in the current send.
bool AnswerChallenge(TNetRequest& R, int ATarget, int& ARound) {
  std::string User, Password;
  DWORD Allowed = CredentialsFor(R, ATarget, User, Password);
  if (User.empty() || !Allowed) return false;
  std::vector<std::string> Values;
  for (auto& H : R.ResponseHeaders)
    if (IEquals(H.Name, ATarget ? "Proxy-Authenticate" : "WWW-Authenticate")) Values.emplace_back(H.Value);
  std::vector<TWinNetChallenge> Challenges = WinNetParseChallenges(Values);
  auto Offered = [&](const char* AScheme) -> const TWinNetChallenge* {
    for (auto& C : Challenges)
      if (IEquals(C.Scheme, AScheme)) return &C;
    return nullptr;
  };
  std::string& Header = R.AuthHeader[ATarget];
  // Negotiate first, then NTLM (both prove the password without sending
  // it), then Digest, then Basic.
  if (const TWinNetChallenge* C = (Allowed & 0x10) ? Offered("Negotiate") : nullptr) {
    if (ARound == 0) R.Negotiate = std::make_unique<TWinNetNegotiate>();
    std::string Token;
    if (R.Negotiate && ARound < 3 &&
        R.Negotiate->Step(C->Token, User, Password, BareHost(R.Connection->Host), Token)) {
      Header = "Negotiate " + Token;
      ++ARound;
      return true;
    }
    R.Negotiate.reset();
    if (ARound > 0) return false;  // refused; no other scheme in the same send
  }
  if (const TWinNetChallenge* C = (Allowed & 2) && WinNetNtlmAvailable() ? Offered("NTLM") : nullptr) {
    // Connection-bound: the handshake needs the connection kept open.
    if (!R.KeepAlive) return false;
    if (C->Token.empty()) {
      if (ARound > 0) return false;  // the answer was refused
      Header = "NTLM " + WinNetNtlmNegotiate();
    } else {
      if (ARound != 1) return false;
      std::string Answer = WinNetNtlmAuthenticate(C->Token, User, Password, ClientNonce().substr(0, 8), FileTimeNow());
      if (Answer.empty()) return false;
      Header = "NTLM " + Answer;
    }
    ++ARound;
    return true;
  }
  if (const TWinNetChallenge* C = (Allowed & 8) ? Offered("Digest") : nullptr) {
    auto Stale = C->Params.find("stale");
    bool IsStale = Stale != C->Params.end() && IEquals(Stale->second, "true");
    if (ARound > 1 || (ARound == 1 && !IsStale)) return false;
    std::string Uri = ATarget ? RequestTarget(R) : OriginForm(R);
    std::string Answer = WinNetDigestAnswer(*C, User, Password, R.Verb, Uri, ++R.DigestCount, ClientNonce());
    if (Answer.empty()) return false;
    Header = Answer;
    ++ARound;
    return true;
  }
  if ((Allowed & 1) && Offered("Basic")) {
    std::string Answer = "Basic " + WinNetBase64Encode(User + ":" + Password);
    if (ARound > 0 || Header == Answer) return false;  // sent already and refused
    Header = Answer;
    ++ARound;
    return true;
  }
  return false;
}

constexpr int cMaxRedirects = 10;

// Follows a redirect when the policy allows it: true when the request is to
// go out again (to the new place), an error in AError.
bool Redirect(TNetRequest& R, int& AHops, DWORD& AError) {
  static const int cCodes[] = {301, 302, 303, 307, 308};
  if (std::find(std::begin(cCodes), std::end(cCodes), R.Status) == std::end(cCodes)) return false;
  const bool Never = R.WinHttp ? R.RedirectPolicy == 0 : (R.Flags & INTERNET_FLAG_NO_AUTO_REDIRECT) != 0;
  const bool NotToHttp = R.WinHttp ? R.RedirectPolicy == 1 : (R.Flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS) != 0;
  std::string Location = FieldValue(R.ResponseHeaders, "Location");
  if (Never || Location.empty()) return false;
  if (++AHops > cMaxRedirects) {
    AError = ERROR_NET_REDIRECT_FAILED;
    return false;
  }
  CURLU* U = curl_url();
  std::string Base = std::string(IsSecure(R) ? "https://" : "http://") + HostAndPort(R) + OriginForm(R);
  char *Scheme = nullptr, *Host = nullptr, *Port = nullptr, *Path = nullptr, *Query = nullptr;
  bool Ok = U && curl_url_set(U, CURLUPART_URL, Base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(U, CURLUPART_URL, Location.c_str(), 0) == CURLUE_OK &&
            curl_url_get(U, CURLUPART_SCHEME, &Scheme, 0) == CURLUE_OK &&
            curl_url_get(U, CURLUPART_HOST, &Host, 0) == CURLUE_OK &&
            curl_url_get(U, CURLUPART_PORT, &Port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            curl_url_get(U, CURLUPART_PATH, &Path, 0) == CURLUE_OK;
  if (Ok) curl_url_get(U, CURLUPART_QUERY, &Query, 0);
  std::string NewScheme = Ok ? Scheme : "", NewHost = Ok ? Host : "", NewPath = Ok ? Path : "";
  INTERNET_PORT NewPort = Ok ? INTERNET_PORT(atoi(Port)) : 0;
  if (Query) NewPath += std::string("?") + Query;
  for (char* P : {Scheme, Host, Port, Path, Query}) curl_free(P);
  curl_url_cleanup(U);
  const bool ToSecure = NewScheme == "https";
  if (!Ok || (NewScheme != "http" && !ToSecure) || NewPath.find_first_of(" \r\n\t") != std::string::npos) {
    AError = ERROR_NET_REDIRECT_FAILED;  // another scheme, or no URL at all
    return false;
  }
  if (IsSecure(R) && !ToSecure && NotToHttp) return false;  // the answer stands
  if (DWORD E = DrainBody(R)) {
    AError = E;
    return false;
  }
  // 303, and 301/302 after a POST, fetch the new place with GET and no body.
  if (R.Status == 303 || ((R.Status == 301 || R.Status == 302) && R.Verb == "POST")) {
    if (R.Verb != "HEAD") R.Verb = "GET";
    R.Body = std::string_view();
    R.Headers.erase(std::remove_if(R.Headers.begin(), R.Headers.end(),
                                   [](const THeader& H) { return IEquals(H.Name, "Content-Type"); }),
                    R.Headers.end());
  }
  auto& C = *R.Connection;
  const INTERNET_PORT OldPort = C.Port ? C.Port : (IsSecure(R) ? 443 : 80);
  // curl gives an IPv6 host in brackets, as the connection keeps it.
  const bool SameOrigin =
      ToSecure == IsSecure(R) && IEquals(BareHost(C.Host), BareHost(NewHost)) && NewPort == OldPort;
  if (!SameOrigin) {
    // Another origin: a connection of the request's own, and neither the
    // server's credentials nor a Host header of the old place go along.
    auto N = std::make_shared<TNetConnection>();
    N->WinHttp = C.WinHttp;
    N->Session = C.Session;
    N->Host = NewHost;
    N->Port = NewPort;
    N->ProxyUser = C.ProxyUser;
    N->ProxyPassword = C.ProxyPassword;
    N->Timeouts = C.Timeouts;
    if (!R.BodyDone || !R.KeepAlive) C.Drop();
    R.Connection = N;
    R.AuthHeader[0].clear();
    R.CredScheme[0] = 0;
    R.CredUser[0].clear();
    R.CredPassword[0].clear();
    R.Headers.erase(std::remove_if(R.Headers.begin(), R.Headers.end(),
                                   [](const THeader& H) {
                                     return IEquals(H.Name, "Host") || IEquals(H.Name, "Authorization") ||
                                            IEquals(H.Name, "Cookie");
                                   }),
                    R.Headers.end());
  }
  R.Flags = ToSecure ? (R.Flags | INTERNET_FLAG_SECURE) : (R.Flags & ~INTERNET_FLAG_SECURE);
  R.Object = NewPath;
  return true;
}

// After an answer's head: answers challenges the credentials allow and
// follows redirects, until an answer stands.
DWORD FollowUp(TNetRequest& R) {
  int Hops = 0;
  int Rounds[2] = {0, 0};
  for (;;) {
    const int Target = R.Status == 401 ? 0 : R.Status == 407 ? 1
                                                             : -1;
    if (Target >= 0) {
      if (!AnswerChallenge(R, Target, Rounds[Target])) return 0;
      if (DWORD E = DrainBody(R)) return E;
    } else {
      DWORD E = 0;
      if (!Redirect(R, Hops, E)) return E;
      Rounds[0] = Rounds[1] = 0;
    }
    if (DWORD E = SendOnce(R, true)) return E;
    // NTLM authenticates the connection: its last message goes out once.
    if (R.Status != 401 && R.Status != 407) {
      for (auto& H : R.AuthHeader)
        if (H.compare(0, 5, "NTLM ") == 0 || H.compare(0, 10, "Negotiate ") == 0) H.clear();
      R.Negotiate.reset();
    }
  }
}

// WinHTTP sends Basic credentials set for a target without waiting for a
// challenge.
void PresetCredentials(TNetRequest& R) {
  for (int T = 0; T < 2; ++T)
    if (R.WinHttp && R.CredScheme[T] == 1 && !R.CredUser[T].empty())
      R.AuthHeader[T] = "Basic " + WinNetBase64Encode(R.CredUser[T] + ":" + R.CredPassword[T]);
}

// Sends the request and, for WinINet, reads the answer.
DWORD Exchange(TNetRequest& R, bool AReadHead) {
  // The previous answer's body must be off the wire before the next request.
  if (R.HaveResponse && !R.BodyDone && DrainBody(R)) R.Connection->Drop();
  if (R.Connection->BodyPending) R.Connection->Drop();
  R.HaveResponse = false;
  PresetCredentials(R);
  if (DWORD E = SendOnce(R, AReadHead)) return E;
  return AReadHead ? FollowUp(R) : 0;
}

// Copies a text (the two pieces one after the other) into a caller's buffer
// of wide characters, with the sizes the stacks report: bytes, without the
// terminator on success, with it when asking for more room.
bool ReturnText(std::string_view AUtf8, void* ABuf, DWORD* ALen, std::string_view AMore = {}) {
  if (!ALen) return Fail(87);
  auto Ascii = [](std::string_view S) {
    for (char c : S)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  if (!Ascii(AUtf8) || !Ascii(AMore)) {
    String W = Utf8ToString(std::string(AUtf8).append(AMore));
    DWORD Need = DWORD((W.size() + 1) * sizeof(Char));
    if (!ABuf || *ALen < Need) {
      *ALen = Need;
      return Fail(ERROR_INSUFFICIENT_BUFFER_NET);
    }
    std::memcpy(ABuf, W.c_str(), Need);
    *ALen = Need - sizeof(Char);
    SetLastError(0);
    return true;
  }
  // Header text is nearly always ASCII: widened straight into the buffer.
  const size_t N = AUtf8.size() + AMore.size();
  DWORD Need = DWORD((N + 1) * sizeof(Char));
  if (!ABuf || *ALen < Need) {
    *ALen = Need;
    return Fail(ERROR_INSUFFICIENT_BUFFER_NET);
  }
  Char* Out = static_cast<Char*>(ABuf);
  for (char c : AUtf8) *Out++ = Char(static_cast<unsigned char>(c));
  for (char c : AMore) *Out++ = Char(static_cast<unsigned char>(c));
  *Out = 0;
  *ALen = Need - sizeof(Char);
  SetLastError(0);
  return true;
}

bool QueryInfo(TNetRequest& R, DWORD ALevel, std::string_view AName, void* ABuf, DWORD* ALen, DWORD* AIndex) {
  bool RequestHeaders = (ALevel & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  bool Number = (ALevel & HTTP_QUERY_FLAG_NUMBER) != 0;
  DWORD Level = ALevel & 0xFFFF;
  // The answer's text, read where it is kept; Held keeps one made here.
  std::string Held;
  std::string_view Text, More;
  DWORD Index = AIndex ? *AIndex : 0;
  // Only named headers occur more than once.
  bool Named = !RequestHeaders && (Level == HTTP_QUERY_CUSTOM || Level == HTTP_QUERY_CONTENT_LENGTH);
  if (!Named && Index > 0) return Fail(ERROR_NET_HEADER_NOT_FOUND);
  if (RequestHeaders) {
    if (Level != HTTP_QUERY_RAW_HEADERS_CRLF) return Fail(ERROR_NET_HEADER_NOT_FOUND);
    if (R.SentHead.empty()) {
      // Not sent yet: the lines the send will carry, the preset credentials
      // too, made afresh (the request may still change before it goes).
      const std::string Auth[2] = {R.AuthHeader[0], R.AuthHeader[1]};
      PresetCredentials(R);
      BuildHead(R);
      Held.swap(R.SentHead);
      R.AuthHeader[0] = Auth[0];
      R.AuthHeader[1] = Auth[1];
      Text = Held;
    } else {
      Text = R.SentHead;
    }
  } else {
    if (!R.HaveResponse) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
    std::string_view Name;
    switch (Level) {
      case HTTP_QUERY_STATUS_CODE: Text = Held = std::to_string(R.Status); break;
      case HTTP_QUERY_STATUS_TEXT: Text = R.StatusText; break;
      case HTTP_QUERY_VERSION: Text = R.ResponseVersion; break;
      case HTTP_QUERY_RAW_HEADERS_CRLF:
        Text = R.RawHead;
        More = "\r\n\r\n";
        break;
      case HTTP_QUERY_CONTENT_LENGTH: Name = "Content-Length"; break;
      case HTTP_QUERY_CUSTOM: Name = AName; break;
      default: return Fail(ERROR_NET_HEADER_NOT_FOUND);
    }
    if (!Name.empty()) {
      DWORD Seen = 0;
      bool Found = false;
      for (auto& H : R.ResponseHeaders)
        if (IEquals(H.Name, Name) && Seen++ == Index) {
          Text = H.Value;
          Found = true;
          break;
        }
      if (!Found) return Fail(ERROR_NET_HEADER_NOT_FOUND);
    }
  }
  if (Number) {
    if (!ABuf || !ALen || *ALen < 4) return Fail(ERROR_INSUFFICIENT_BUFFER_NET);
    const std::string Digits(Text);
    char* End = nullptr;
    unsigned long V = strtoul(Digits.c_str(), &End, 10);
    if (Digits.empty() || *End) return Fail(ERROR_NET_INVALID_SERVER_RESPONSE);
    uint32_t V32 = uint32_t(V);
    std::memcpy(ABuf, &V32, 4);
    *ALen = 4;
  } else if (!ReturnText(Text, ABuf, ALen, More)) {
    return false;
  }
  if (AIndex) *AIndex = Index + 1;
  SetLastError(0);
  return true;
}

HINTERNET OpenSession(bool AWinHttp, const Char* AAgent, DWORD AAccess, const Char* AProxy, const Char* ABypass) {
  auto S = std::make_shared<TNetSession>();
  S->WinHttp = AWinHttp;
  S->Agent = Narrow(AAgent);
  S->AccessType = AAccess;
  S->Proxy = Narrow(AProxy);
  S->Bypass = Narrow(ABypass);
  if (!AWinHttp) S->Timeouts = GDefaults;
  return AddHandle(S);
}

HINTERNET OpenConnection(bool AWinHttp, HINTERNET ASession, const Char* AServer, INTERNET_PORT APort,
                         const Char* AUser, const Char* APassword) {
  auto S = Find<TNetSession>(ASession, THandleKind::Session);
  if (!S) return nullptr;
  if (S->WinHttp != AWinHttp) return SetLastError(ERROR_NET_INCORRECT_HANDLE_TYPE), nullptr;
  std::string Host = Narrow(AServer);
  if (Host.empty() || Host.find_first_of("/ \r\n\t") != std::string::npos)
    return SetLastError(ERROR_NET_INVALID_URL), nullptr;
  auto C = std::make_shared<TNetConnection>();
  C->WinHttp = AWinHttp;
  C->Session = S;
  C->Host = Host;
  C->Port = APort;
  C->UserName = Narrow(AUser);
  C->Password = Narrow(APassword);
  C->Timeouts = AWinHttp ? S->Timeouts : GDefaults;
  return AddHandle(C);
}

HINTERNET OpenRequest(bool AWinHttp, HINTERNET AConnect, const Char* AVerb, const Char* AObject,
                      const Char* AVersion, const Char* AReferrer, const Char** AAccept, DWORD AFlags) {
  auto C = Find<TNetConnection>(AConnect, THandleKind::Connection);
  if (!C) return nullptr;
  if (C->WinHttp != AWinHttp) return SetLastError(ERROR_NET_INCORRECT_HANDLE_TYPE), nullptr;
  auto R = std::make_shared<TNetRequest>();
  R->WinHttp = AWinHttp;
  R->Timeouts = C->Timeouts;
  R->Connection = std::move(C);
  R->Verb = AVerb && *AVerb ? Narrow(AVerb) : "GET";
  R->Object = Narrow(AObject);
  R->Version = AVersion && *AVersion ? Narrow(AVersion) : "HTTP/1.1";
  R->Flags = AFlags;
  if (!AWinHttp) {
    R->CookiesOff = (AFlags & INTERNET_FLAG_NO_COOKIES) != 0;
    R->CheckRevocation = true;  // unless the security flags ignore it
  }
  for (const std::string* P : {&R->Verb, &R->Object, &R->Version})
    for (char c : *P)
      if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\0') return SetLastError(87), nullptr;
  if (AReferrer && *AReferrer) R->Headers.push_back({"Referer", Narrow(AReferrer)});
  std::string Accept;
  for (const Char** A = AAccept; A && *A; ++A) {
    if (!**A) break;
    Accept += (Accept.empty() ? "" : ", ") + Narrow(*A);
  }
  if (!Accept.empty()) R->Headers.push_back({"Accept", Accept});
  for (auto& H : R->Headers)
    if (H.Value.find_first_of("\r\n") != std::string::npos) return SetLastError(87), nullptr;
  return AddHandle(R);
}

bool CloseAny(HINTERNET AHandle) {
  std::shared_ptr<TNetHandle> H;
  {
    std::lock_guard<std::mutex> L(GTableLock);
    auto It = GTable.find(reinterpret_cast<uintptr_t>(AHandle));
    if (It == GTable.end()) return Fail(ERROR_INVALID_HANDLE);
    H = std::move(It->second);
    GTable.erase(It);
  }
  // A call blocked on this handle sees the flag within one wait slice.
  H->Closed = true;
  SetLastError(0);
  return true;
}

// The time-outs a handle (none: the process's) keeps.
TTimeouts& TimeoutsOf(TNetHandle* AHandle) {
  if (!AHandle) return GDefaults;
  if (AHandle->Kind == THandleKind::Session) return static_cast<TNetSession&>(*AHandle).Timeouts;
  if (AHandle->Kind == THandleKind::Connection) return static_cast<TNetConnection&>(*AHandle).Timeouts;
  return static_cast<TNetRequest&>(*AHandle).Timeouts;
}

bool SetOption(HINTERNET AHandle, DWORD AOption, void* ABuf, DWORD ALen, bool AWinHttp) {
  auto DwordArg = [&](auto& AOut) {
    if (!ABuf || ALen < 4) return Fail(87);
    DWORD V;
    std::memcpy(&V, ABuf, 4);
    AOut = V;
    return true;
  };
  auto TextArg = [&](std::string& AOut) {
    if (!ABuf) return Fail(87);
    AOut = Narrow(static_cast<const Char*>(ABuf), ALen);
    return true;
  };
  std::shared_ptr<TNetHandle> H;
  if (AHandle) {
    std::lock_guard<std::mutex> L(GTableLock);
    auto It = GTable.find(reinterpret_cast<uintptr_t>(AHandle));
    if (It == GTable.end()) return Fail(ERROR_INVALID_HANDLE);
    H = It->second;
  }
  if (AOption == WINNET_OPTION_CA_FILE) {
    // The process's (no handle) or a session's CA file; an empty text takes
    // it away. A file that cannot be opened is refused now, not at the
    // handshake.
    if (H && H->Kind != THandleKind::Session) return Fail(ERROR_NET_INCORRECT_HANDLE_TYPE);
    if (!ABuf && ALen) return Fail(87);
    std::string Path = ABuf ? Narrow(static_cast<const Char*>(ABuf), ALen) : std::string();
    while (!Path.empty() && Path.back() == '\0') Path.pop_back();
    if (!Path.empty()) {
      FILE* F = std::fopen(Path.c_str(), "rb");
      if (!F) return Fail(2);  // the file is not found
      std::fclose(F);
    }
    std::lock_guard<std::mutex> L(GTableLock);
    (H ? static_cast<TNetSession&>(*H).CAFile : GCAFile) = Path;
    return SetLastError(0), true;
  }
  TTimeouts* T = &TimeoutsOf(H.get());
  DWORD ConnectOpt = AWinHttp ? WINHTTP_OPTION_CONNECT_TIMEOUT : INTERNET_OPTION_CONNECT_TIMEOUT;
  DWORD ReceiveOpt = AWinHttp ? WINHTTP_OPTION_RECEIVE_TIMEOUT : INTERNET_OPTION_RECEIVE_TIMEOUT;
  if (AOption == ConnectOpt) return DwordArg(T->Connect) ? (SetLastError(0), true) : false;
  if (AOption == INTERNET_OPTION_SEND_TIMEOUT) return DwordArg(T->Send) ? (SetLastError(0), true) : false;
  // The transports name the receive time-out 6 in both stacks.
  if (AOption == ReceiveOpt || AOption == INTERNET_OPTION_RECEIVE_TIMEOUT) return DwordArg(T->Receive) ? (SetLastError(0), true) : false;
  if (AOption == INTERNET_OPTION_SECURITY_FLAGS && H && H->Kind == THandleKind::Request)
    return DwordArg(static_cast<TNetRequest&>(*H).SecurityFlags) ? (SetLastError(0), true) : false;
  if (H && H->Kind == THandleKind::Request) {
    auto& R = static_cast<TNetRequest&>(*H);
    if (AOption == (AWinHttp ? WINHTTP_OPTION_CLIENT_CERT_CONTEXT : INTERNET_OPTION_CLIENT_CERT_CONTEXT)) {
      // The context itself; none (or an empty size) takes the certificate away.
      R.CertContext = ABuf && ALen ? ABuf : nullptr;
      return SetLastError(0), true;
    }
    DWORD V = 0;
    if (AWinHttp && (AOption == WINHTTP_OPTION_REDIRECT_POLICY || AOption == WINHTTP_OPTION_DISABLE_FEATURE ||
                     AOption == WINHTTP_OPTION_ENABLE_FEATURE)) {
      if (!DwordArg(V)) return false;
      if (AOption == WINHTTP_OPTION_REDIRECT_POLICY) {
        if (V > 2) return Fail(87);
        R.RedirectPolicy = V;
      }
      if (AOption == WINHTTP_OPTION_DISABLE_FEATURE && (V & WINHTTP_DISABLE_COOKIES)) R.CookiesOff = true;
      if (AOption == WINHTTP_OPTION_ENABLE_FEATURE && (V & WINHTTP_ENABLE_SSL_REVOCATION)) R.CheckRevocation = true;
      return SetLastError(0), true;
    }
  }
  if (!AWinHttp && H && H->Kind == THandleKind::Connection) {
    auto& C = static_cast<TNetConnection&>(*H);
    if (AOption == INTERNET_OPTION_USERNAME) return TextArg(C.UserName) ? (SetLastError(0), true) : false;
    if (AOption == INTERNET_OPTION_PASSWORD) return TextArg(C.Password) ? (SetLastError(0), true) : false;
    if (AOption == INTERNET_OPTION_PROXY_USERNAME) return TextArg(C.ProxyUser) ? (SetLastError(0), true) : false;
    if (AOption == INTERNET_OPTION_PROXY_PASSWORD) return TextArg(C.ProxyPassword) ? (SetLastError(0), true) : false;
  }
  // Accepted and without effect here: the auto-logon policy (no logged-on
  // user's credentials exist to be sent) and the protocol list (the TLS
  // library picks the best it has; SSL 2 and 3 it has not).
  static const DWORD cWinHttpAccepted[] = {77, 84};
  if (AWinHttp)
    for (DWORD O : cWinHttpAccepted)
      if (O == AOption) return SetLastError(0), true;
  return Fail(12009);  // an invalid option
}

bool QueryOption(HINTERNET AHandle, DWORD AOption, void* ABuf, DWORD* ALen) {
  if (AOption != INTERNET_OPTION_SECURITY_FLAGS) return Fail(12011);
  auto R = Find<TNetRequest>(AHandle, THandleKind::Request);
  if (!R) return false;
  if (!ALen || !ABuf || *ALen < 4) {
    if (ALen) *ALen = 4;
    return Fail(ERROR_INSUFFICIENT_BUFFER_NET);
  }
  std::memcpy(ABuf, &R->SecurityFlags, 4);
  *ALen = 4;
  SetLastError(0);
  return true;
}

bool SendRequest(bool AWinHttp, HINTERNET ARequest, const Char* AHeaders, DWORD ALen, void* AOptional,
                 DWORD AOptLen, bool AReadHead) {
  auto R = Find<TNetRequest>(ARequest, THandleKind::Request);
  if (!R) return false;
  if (R->WinHttp != AWinHttp) return Fail(ERROR_NET_INCORRECT_HANDLE_TYPE);
  if (AHeaders && ALen != 0 && !AddHeaderLines(*R, Narrow(AHeaders, ALen), HTTP_ADDREQ_FLAG_ADD)) return false;
  R->Body = AOptional ? std::string_view(static_cast<const char*>(AOptional), AOptLen) : std::string_view();
  // A redirect may move the request to a connection of its own.
  std::shared_ptr<TNetConnection> Held = R->Connection;
  std::unique_lock<std::mutex> L(Held->Lock);
  DWORD E = Exchange(*R, AReadHead);
  if (E) return Fail(R->Closed ? ERROR_NET_OPERATION_CANCELLED : E);
  SetLastError(0);
  return true;
}

bool ReadData(HINTERNET AHandle, void* ABuf, DWORD AToRead, DWORD* ARead) {
  auto R = Find<TNetRequest>(AHandle, THandleKind::Request);
  if (!R) return false;
  if (!ARead || (!ABuf && AToRead)) return Fail(87);
  *ARead = 0;
  if (!R->HaveResponse) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
  std::unique_lock<std::mutex> L(R->Connection->Lock);
  if (R->BodyError) return Fail(R->BodyError);
  size_t N = 0;
  if (DWORD E = ReadBody(*R, static_cast<char*>(ABuf), AToRead, N)) {
    R->Connection->Drop();
    R->BodyError = R->Closed ? ERROR_NET_OPERATION_CANCELLED : E;
    return Fail(R->BodyError);
  }
  *ARead = DWORD(N);
  SetLastError(0);
  return true;
}

bool DataAvailable(HINTERNET AHandle, DWORD* AAvail) {
  auto R = Find<TNetRequest>(AHandle, THandleKind::Request);
  if (!R) return false;
  if (!AAvail) return Fail(87);
  *AAvail = 0;
  if (!R->HaveResponse) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
  std::unique_lock<std::mutex> L(R->Connection->Lock);
  if (R->BodyError) return Fail(R->BodyError);
  uint64_t Avail = 0;
  if (DWORD E = Available(*R, Avail)) {
    R->Connection->Drop();
    R->BodyError = R->Closed ? ERROR_NET_OPERATION_CANCELLED : E;
    return Fail(R->BodyError);
  }
  *AAvail = DWORD(std::min<uint64_t>(Avail, 0x10000));
  SetLastError(0);
  return true;
}

}  // namespace

void WinNetSetTestNames(const std::map<std::string, int>& ANames) {
  std::lock_guard<std::mutex> L(GTestNamesLock);
  GTestNames.clear();
  for (const auto& [Host, Port] : ANames) {
    std::string Key = Host;
    for (char& Ch : Key) Ch = static_cast<char>(tolower(static_cast<unsigned char>(Ch)));
    GTestNames[Key] = Port;
  }
  GTestNamesSet = true;
}

void WinNetClearTestNames() {
  std::lock_guard<std::mutex> L(GTestNamesLock);
  GTestNames.clear();
  GTestNamesSet = false;
}

void WinNetSetErrorDlgHook(TWinNetErrorDlgHook AHook) { GErrorDlgHook = std::move(AHook); }

void WinNetSetClientCertificateHook(TWinNetClientCertHook AHook) {
  std::lock_guard<std::mutex> L(GTableLock);
  GClientCertHook = std::move(AHook);
}

bool WinNetReadResponseHead(const char* AData, size_t ASize) {
  TNetRequest R;
  R.Verb = "GET";
  R.RawHead.assign(AData, ASize);
  if (!ParseHead(R) || !FrameBody(R)) return false;
  R.HaveResponse = true;
  Char Buf[512];
  for (DWORD Level : {HTTP_QUERY_STATUS_CODE, HTTP_QUERY_STATUS_TEXT, HTTP_QUERY_VERSION, HTTP_QUERY_RAW_HEADERS_CRLF,
                      HTTP_QUERY_CONTENT_LENGTH, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER}) {
    DWORD Len = sizeof(Buf), Index = 0;
    while (QueryInfo(R, Level, std::string(), Buf, &Len, &Index) && Index < 64) Len = sizeof(Buf);
  }
  // What the stack reads of challenges and cookies.
  std::vector<std::string> Challenges;
  for (auto& H : R.ResponseHeaders)
    if (IEquals(H.Name, "WWW-Authenticate") || IEquals(H.Name, "Proxy-Authenticate")) Challenges.emplace_back(H.Value);
  for (const TWinNetChallenge& C : WinNetParseChallenges(Challenges)) {
    WinNetDigestAnswer(C, "u", "p", "GET", "/", 1, "0a1b2c3d");
    if (!C.Token.empty()) WinNetNtlmAuthenticate(C.Token, "D\\u", "p", "01234567", 0);
  }
  TWinNetCookieJar Jar;
  for (auto& H : R.ResponseHeaders)
    if (IEquals(H.Name, "Set-Cookie")) Jar.Store(std::string(H.Value), "a.example.com", "/x/y", 1000000000);
  Jar.Header("a.example.com", "/x/y", true, 1000000000);
  std::vector<std::string> Names;
  for (auto& H : R.ResponseHeaders) Names.emplace_back(H.Name);
  for (auto& N : Names) {
    DWORD Len = sizeof(Buf), Index = 0;
    while (QueryInfo(R, HTTP_QUERY_CUSTOM, N, Buf, &Len, &Index) && Index < 64) Len = sizeof(Buf);
  }
  return true;
}

TWinNetReadResult WinNetReadResponse(const std::vector<std::string>& APieces, const std::vector<size_t>& AReads,
                                     bool AHead) {
  TWinNetReadResult Result;
  auto C = std::make_shared<TNetConnection>();
  C->Session = std::make_shared<TNetSession>();
  C->Host = "a.example.com";
  C->Feed = &APieces;
  TNetRequest R;
  R.Connection = C;
  R.Verb = AHead ? "HEAD" : "GET";
  R.CookiesOff = true;
  if ((Result.Error = ReadHead(R))) return Result;
  Result.Status = R.Status;
  std::string Block;
  for (size_t I = 0; !R.BodyDone; ++I) {
    uint64_t Size = AReads.empty() ? 0 : AReads[I % AReads.size()];
    if (Size == 0) {
      if ((Result.Error = Available(R, Size))) return Result;
      if (Size == 0) {
        if (!R.BodyDone) Result.Error = ERROR_NET_INVALID_SERVER_RESPONSE;  // nothing available, yet no end
        return Result;
      }
    }
    Block.resize(size_t(std::min<uint64_t>(Size, 0x10000)));
    size_t N = 0;
    if ((Result.Error = ReadBody(R, Block.data(), Block.size(), N))) return Result;
    if (N == 0 && !R.BodyDone) {
      Result.Error = ERROR_NET_INVALID_SERVER_RESPONSE;  // a read that neither gives nor ends
      return Result;
    }
    Result.Body.append(Block.data(), N);
  }
  return Result;
}

extern "C" {

// --- WinINet ---------------------------------------------------------------

HINTERNET InternetOpenW(const Char* lpszAgent, DWORD dwAccessType, const Char* lpszProxy, const Char* lpszProxyBypass,
                        DWORD) {
  return OpenSession(false, lpszAgent, dwAccessType, lpszProxy, lpszProxyBypass);
}

HINTERNET InternetConnectW(HINTERNET hInternet, const Char* lpszServerName, INTERNET_PORT nServerPort,
                           const Char* lpszUserName, const Char* lpszPassword, DWORD dwService, DWORD, uintptr_t) {
  if (dwService != 3) return SetLastError(12008), nullptr;  // only HTTP is served
  return OpenConnection(false, hInternet, lpszServerName, nServerPort, lpszUserName, lpszPassword);
}

bool InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD dwBufferLength) {
  return SetOption(hInternet, dwOption, lpBuffer, dwBufferLength, false);
}

bool InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD* lpdwBufferLength) {
  return QueryOption(hInternet, dwOption, lpBuffer, lpdwBufferLength);
}

HINTERNET HttpOpenRequestW(HINTERNET hConnect, const Char* lpszVerb, const Char* lpszObjectName,
                           const Char* lpszVersion, const Char* lpszReferrer, const Char** lplpszAcceptTypes,
                           DWORD dwFlags, uintptr_t) {
  return OpenRequest(false, hConnect, lpszVerb, lpszObjectName, lpszVersion, lpszReferrer, lplpszAcceptTypes,
                     dwFlags);
}

bool HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, void* lpBuffer, DWORD* lpdwBufferLength,
                    DWORD* lpdwIndex) {
  auto R = Find<TNetRequest>(hRequest, THandleKind::Request);
  if (!R) return false;
  std::string Name;
  if ((dwInfoLevel & 0xFFFF) == HTTP_QUERY_CUSTOM) {
    // The name comes in the buffer.
    if (!lpBuffer || !lpdwBufferLength) return Fail(87);
    const Char* P = static_cast<const Char*>(lpBuffer);
    size_t N = 0, Max = *lpdwBufferLength / sizeof(Char);
    while (N < Max && P[N]) ++N;
    Name = Narrow(P, DWORD(N));
  }
  return QueryInfo(*R, dwInfoLevel, Name, lpBuffer, lpdwBufferLength, lpdwIndex);
}

bool HttpAddRequestHeadersW(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, DWORD dwModifiers) {
  auto R = Find<TNetRequest>(hRequest, THandleKind::Request);
  if (!R) return false;
  if (!lpszHeaders) return Fail(87);
  if (!AddHeaderLines(*R, Narrow(lpszHeaders, dwHeadersLength), dwModifiers)) return false;
  R->SentHead.clear();
  SetLastError(0);
  return true;
}

}  // extern "C"

bool WinNetAddRequestHeaderLines(HINTERNET ARequest, const StringView* ALines, size_t ACount, DWORD AModifiers) {
  auto R = Find<TNetRequest>(ARequest, THandleKind::Request);
  if (!R) return false;
  if (ACount && !ALines) return Fail(87);
  // Each line is most often a header of its own: room for all at once.
  R->Headers.reserve(R->Headers.size() + ACount);
  for (size_t I = 0; I < ACount; ++I) {
    // As a refused line of a text: the ones before it stay.
    if (ALines[I].empty()) continue;
    bool Added = false;
    if (!AddAsciiHeaderLine(*R, ALines[I], AModifiers, Added)) Added = AddHeaderLine(*R, ALines[I], AModifiers);
    if (!Added) return false;
  }
  R->SentHead.clear();
  SetLastError(0);
  return true;
}

namespace {

// Widens ASCII text into AOut, sixteen bytes a step; false at the first
// byte that is not ASCII (AOut then holds a part).
bool WidenAscii(std::string_view AText, Char* AOut) {
  const char* P = AText.data();
  const char* End = P + AText.size();
#if defined(__SSE2__)
  const __m128i Zero = _mm_setzero_si128();
  for (; End - P >= 16; P += 16, AOut += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    if (_mm_movemask_epi8(V)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut), _mm_unpacklo_epi8(V, Zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut + 8), _mm_unpackhi_epi8(V, Zero));
  }
#endif
  for (; P < End; ++P) {
    if (static_cast<unsigned char>(*P) >= 0x80) return false;
    *AOut++ = Char(static_cast<unsigned char>(*P));
  }
  return true;
}

// An answer's text widened as ReturnText widens it.
String Widened(std::string_view AUtf8, std::string_view AMore = {}) {
  String W(AUtf8.size() + AMore.size(), Char(0));
  if (WidenAscii(AUtf8, W.data()) && WidenAscii(AMore, W.data() + AUtf8.size())) return W;
  return Utf8ToString(std::string(AUtf8).append(AMore));
}

// A header name as a query takes it against a narrow one, without a narrowed
// copy of an ASCII name; other names compare as their UTF-8.
bool NameIs(std::string_view AName, StringView AWanted) {
  if (AName.size() != AWanted.size()) return false;
  auto Lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (size_t I = 0; I < AName.size(); ++I)
    if (Lower(static_cast<unsigned char>(AName[I])) != Lower(unsigned(AWanted[I]))) return false;
  return true;
}

}  // namespace

bool WinNetSetTimeOuts(HINTERNET AHandle, DWORD AConnect, DWORD ASend, DWORD AReceive) {
  auto Set = [&](TTimeouts& T) {
    T.Connect = AConnect;
    T.Send = ASend;
    T.Receive = AReceive;
  };
  if (!AHandle) {
    Set(GDefaults);
  } else {
    // Set under the lock: the handle stays alive without a counted copy.
    std::lock_guard<std::mutex> L(GTableLock);
    auto It = GTable.find(reinterpret_cast<uintptr_t>(AHandle));
    if (It == GTable.end()) return Fail(ERROR_INVALID_HANDLE);
    Set(TimeoutsOf(It->second.get()));
  }
  SetLastError(0);
  return true;
}

bool WinNetQueryAnswerHead(HINTERNET ARequest, TWinNetAnswerHead& AOut) {
  auto R = Find<TNetRequest>(ARequest, THandleKind::Request);
  if (!R) return false;
  if (!R->HaveResponse) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
  AOut.Status = DWORD(R->Status);
  AOut.StatusText = Widened(R->StatusText);
  AOut.Head = Widened(R->RawHead, "\r\n\r\n");
  SetLastError(0);
  return true;
}

bool WinNetQueryAnswerHeader(HINTERNET ARequest, StringView AName, String& AValue) {
  auto R = Find<TNetRequest>(ARequest, THandleKind::Request);
  if (!R) return false;
  if (!R->HaveResponse) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
  // As the name given in a buffer: it ends at its first NUL.
  AName = AName.substr(0, AName.find(Char(0)));
  if (AName.empty()) {  // no name to look for: an empty text, as the query gives
    AValue.clear();
    SetLastError(0);
    return true;
  }
  const bool Ascii = std::all_of(AName.begin(), AName.end(), [](Char c) { return c < 0x80; });
  const std::string Narrowed = Ascii ? std::string() : Narrow(AName.data(), DWORD(AName.size()));
  for (const TField& H : R->ResponseHeaders) {
    if (Ascii ? NameIs(H.Name, AName) : IEquals(H.Name, Narrowed)) {
      AValue = Widened(H.Value);
      SetLastError(0);
      return true;
    }
  }
  return Fail(ERROR_NET_HEADER_NOT_FOUND);
}

extern "C" {

bool InternetCloseHandle(HINTERNET hInternet) { return CloseAny(hInternet); }

bool HttpSendRequestW(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                      DWORD dwOptionalLength) {
  return SendRequest(false, hRequest, lpszHeaders, dwHeadersLength, lpOptional, dwOptionalLength, true);
}

bool InternetReadFile(HINTERNET hFile, void* lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead) {
  return ReadData(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
}

bool InternetQueryDataAvailable(HINTERNET hFile, DWORD* lpdwNumberOfBytesAvailable, DWORD, uintptr_t) {
  return DataAvailable(hFile, lpdwNumberOfBytesAvailable);
}

DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, void**) {
  if (GErrorDlgHook) return GErrorDlgHook(hWnd, hRequest, dwError, dwFlags);
  // No window system: nothing can be asked, the error stands.
  return hWnd ? dwError : ERROR_INVALID_HANDLE;
}

// --- WinHTTP ---------------------------------------------------------------

HINTERNET WinHttpOpen(const Char* pszAgentW, DWORD dwAccessType, const Char* pszProxyW, const Char* pszProxyBypassW,
                      DWORD) {
  return OpenSession(true, pszAgentW, dwAccessType, pszProxyW, pszProxyBypassW);
}

bool WinHttpCloseHandle(HINTERNET hInternet) { return CloseAny(hInternet); }

HINTERNET WinHttpConnect(HINTERNET hSession, const Char* pswzServerName, INTERNET_PORT nServerPort, DWORD) {
  return OpenConnection(true, hSession, pswzServerName, nServerPort, nullptr, nullptr);
}

HINTERNET WinHttpOpenRequest(HINTERNET hConnect, const Char* pwszVerb, const Char* pwszObjectName,
                             const Char* pwszVersion, const Char* pwszReferrer, const Char** ppwszAcceptTypes,
                             DWORD dwFlags) {
  return OpenRequest(true, hConnect, pwszVerb, pwszObjectName, pwszVersion, pwszReferrer, ppwszAcceptTypes, dwFlags);
}

bool WinHttpAddRequestHeaders(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, DWORD dwModifiers) {
  return HttpAddRequestHeadersW(hRequest, lpszHeaders, dwHeadersLength, dwModifiers);
}

bool WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme, const Char* pwszUserName,
                           const Char* pwszPassword, void*) {
  auto R = Find<TNetRequest>(hRequest, THandleKind::Request);
  if (!R) return false;
  if (AuthTargets > 1 || (AuthScheme != 1 && AuthScheme != 2 && AuthScheme != 8 && AuthScheme != 0x10))
    return Fail(87);
  R->CredScheme[AuthTargets] = AuthScheme;
  R->CredUser[AuthTargets] = Narrow(pwszUserName);
  R->CredPassword[AuthTargets] = Narrow(pwszPassword);
  SetLastError(0);
  return true;
}

bool WinHttpQueryAuthSchemes(HINTERNET hRequest, DWORD* lpdwSupportedSchemes, DWORD* lpdwFirstScheme,
                             DWORD* pdwAuthTarget) {
  auto R = Find<TNetRequest>(hRequest, THandleKind::Request);
  if (!R) return false;
  if (!lpdwSupportedSchemes || !lpdwFirstScheme || !pdwAuthTarget) return Fail(87);
  if (!R->HaveResponse || (R->Status != 401 && R->Status != 407)) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
  const char* Name = R->Status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
  DWORD All = 0, First = 0;
  for (auto& H : R->ResponseHeaders) {
    if (!IEquals(H.Name, Name)) continue;
    const std::string Scheme(H.Value.substr(0, H.Value.find(' ')));
    DWORD Bit = IEquals(Scheme, "Basic") ? 1 : IEquals(Scheme, "NTLM")    ? 2
                                           : IEquals(Scheme, "Digest")    ? 8
                                           : IEquals(Scheme, "Negotiate") ? 0x10
                                                                          : 0;
    if (!Bit) continue;
    if (!First) First = Bit;
    All |= Bit;
  }
  if (!All) return Fail(ERROR_NET_INVALID_SERVER_RESPONSE);
  *lpdwSupportedSchemes = All;
  *lpdwFirstScheme = First;
  *pdwAuthTarget = R->Status == 407 ? 1 : 0;
  SetLastError(0);
  return true;
}

bool WinHttpSendRequest(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                        DWORD dwOptionalLength, DWORD, uintptr_t) {
  if (dwHeadersLength == DWORD(-1) && lpszHeaders) dwHeadersLength = DWORD(std::char_traits<Char>::length(lpszHeaders));
  return SendRequest(true, hRequest, lpszHeaders, dwHeadersLength, lpOptional, dwOptionalLength, false);
}

bool WinHttpReceiveResponse(HINTERNET hRequest, void*) {
  auto R = Find<TNetRequest>(hRequest, THandleKind::Request);
  if (!R) return false;
  std::shared_ptr<TNetConnection> Held = R->Connection;
  std::unique_lock<std::mutex> L(Held->Lock);
  if (R->HaveResponse) return SetLastError(0), true;  // a refused tunnel's answer
  if (!R->Connection->Curl) return Fail(ERROR_NET_INCORRECT_HANDLE_STATE);
  DWORD E = ReadHead(*R);
  if (E && R->SentOnOldConnection && !R->Answered && E != ERROR_NET_OPERATION_CANCELLED &&
      E != ERROR_NET_TIMEOUT) {
    // The server had closed the idle connection: once more on a new one.
    R->Connection->Drop();
    E = SendOnce(*R, true);
  }
  R->SentOnOldConnection = false;
  if (!E) E = FollowUp(*R);
  if (E) {
    R->Connection->Drop();
    return Fail(R->Closed ? ERROR_NET_OPERATION_CANCELLED : E);
  }
  SetLastError(0);
  return true;
}

bool WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, const Char* pwszName, void* lpBuffer,
                         DWORD* lpdwBufferLength, DWORD* lpdwIndex) {
  auto R = Find<TNetRequest>(hRequest, THandleKind::Request);
  if (!R) return false;
  return QueryInfo(*R, dwInfoLevel, Narrow(pwszName), lpBuffer, lpdwBufferLength, lpdwIndex);
}

bool WinHttpQueryDataAvailable(HINTERNET hRequest, DWORD* lpdwNumberOfBytesAvailable) {
  return DataAvailable(hRequest, lpdwNumberOfBytesAvailable);
}

bool WinHttpReadData(HINTERNET hRequest, void* lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead) {
  return ReadData(hRequest, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
}

bool WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD* lpdwBufferLength) {
  return QueryOption(hInternet, dwOption, lpBuffer, lpdwBufferLength);
}

bool WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD dwBufferLength) {
  return SetOption(hInternet, dwOption, lpBuffer, dwBufferLength, true);
}

}  // extern "C"

#define KV_EXPORT(F) \
  { #F, reinterpret_cast < FARPROC>(&F) }

void WinNetRegisterModules() {
  WinRegisterModule(u"wininet.dll",
                    {KV_EXPORT(InternetOpenW), KV_EXPORT(InternetConnectW), KV_EXPORT(InternetSetOptionW),
                     KV_EXPORT(InternetQueryOptionW), KV_EXPORT(HttpOpenRequestW), KV_EXPORT(HttpQueryInfoW),
                     KV_EXPORT(HttpAddRequestHeadersW), KV_EXPORT(InternetCloseHandle), KV_EXPORT(HttpSendRequestW),
                     KV_EXPORT(InternetReadFile), KV_EXPORT(InternetQueryDataAvailable), KV_EXPORT(InternetErrorDlg)});
  WinRegisterModule(u"Winhttp.dll",
                    {KV_EXPORT(WinHttpOpen), KV_EXPORT(WinHttpCloseHandle), KV_EXPORT(WinHttpConnect),
                     KV_EXPORT(WinHttpOpenRequest), KV_EXPORT(WinHttpAddRequestHeaders),
                     KV_EXPORT(WinHttpSetCredentials), KV_EXPORT(WinHttpQueryAuthSchemes),
                     KV_EXPORT(WinHttpSendRequest), KV_EXPORT(WinHttpReceiveResponse), KV_EXPORT(WinHttpQueryHeaders),
                     KV_EXPORT(WinHttpQueryDataAvailable), KV_EXPORT(WinHttpReadData), KV_EXPORT(WinHttpQueryOption),
                     KV_EXPORT(WinHttpSetOption)});
}

}  // namespace Korvane
