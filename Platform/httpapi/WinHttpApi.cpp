#include "WinHttpApi.h"
#include "WinHttpApiModule.h"
#include "WinHttpApiSsl_Private.h"
#include "WinHttpApi_Private.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/futex.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "HttpFraming.h"
#include "RtlThreads.h"
#include "WinLibLoader.h"

namespace Korvane {

// Worked out here rather than by gmtime_r and strftime, which read and
// replace the C library's time-zone state behind a lock the race detector
// cannot see; the names are the protocol's, whatever the locale.
std::string HttpApiDateText(int64_t AUnixSeconds) {
  static const char* const KDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // 1970-01-01 a Thursday
  static const char* const KMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t LDays = AUnixSeconds / 86400, LRest = AUnixSeconds % 86400;
  if (LRest < 0) LRest += 86400, --LDays;
  // Civil date from a day count (days since 0000-03-01 in eras of 400 years).
  const int64_t Z = LDays + 719468;
  const int64_t LEra = (Z >= 0 ? Z : Z - 146096) / 146097;
  const int64_t LDoe = Z - LEra * 146097;
  const int64_t LYoe = (LDoe - LDoe / 1460 + LDoe / 36524 - LDoe / 146096) / 365;
  const int64_t LDoy = LDoe - (365 * LYoe + LYoe / 4 - LYoe / 100);
  const int64_t LMp = (5 * LDoy + 2) / 153;
  const int LDay = int(LDoy - (153 * LMp + 2) / 5 + 1);
  const int LMonth = int(LMp < 10 ? LMp + 3 : LMp - 9);
  const int64_t LYear = LYoe + LEra * 400 + (LMonth <= 2 ? 1 : 0);
  const int LWeekDay = int(((LDays % 7) + 7) % 7);
  char B[64];
  snprintf(B, sizeof B, "%s, %02d %s %04lld %02d:%02d:%02d GMT", KDays[LWeekDay], LDay, KMonths[LMonth - 1],
           static_cast<long long>(LYear), int(LRest / 3600), int(LRest / 60 % 60), int(LRest % 60));
  return B;
}

namespace {

using TClock = std::chrono::steady_clock;

struct TQueue;
struct TUrlGroup;

constexpr THTTP_KV_LIMITS_INFO cDefaultLimits = {16384, 100, 64ull << 20, 120000, 120000, 120000};
constexpr int cSendTimeoutMs = 30000;
constexpr int cLingerMs = 2000;

constexpr const char* cKnownRequestNames[HttpHeaderRequestMaximum] = {
    "cache-control", "connection", "date", "keep-alive", "pragma", "trailer", "transfer-encoding", "upgrade",
    "via", "warning", "allow", "content-length", "content-type", "content-encoding", "content-language",
    "content-location", "content-md5", "content-range", "expires", "last-modified", "accept", "accept-charset",
    "accept-encoding", "accept-language", "authorization", "cookie", "expect", "from", "host", "if-match",
    "if-modified-since", "if-none-match", "if-range", "if-unmodified-since", "max-forwards",
    "proxy-authorization", "referer", "range", "te", "translate", "user-agent"};

constexpr const char* cKnownResponseNames[HttpHeaderResponseMaximum] = {
    "Cache-Control", "Connection", "Date", "Keep-Alive", "Pragma", "Trailer", "Transfer-Encoding", "Upgrade",
    "Via", "Warning", "Allow", "Content-Length", "Content-Type", "Content-Encoding", "Content-Language",
    "Content-Location", "Content-MD5", "Content-Range", "Expires", "Last-Modified", "Accept-Ranges", "Age",
    "ETag", "Location", "Proxy-Authenticate", "Retry-After", "Server", "Set-Cookie", "Vary", "WWW-Authenticate"};

constexpr std::string_view cVerbViews[] = {"", "", "", "OPTIONS", "GET", "HEAD", "POST",
                                           "PUT", "DELETE", "TRACE", "CONNECT", "TRACK", "MOVE", "COPY",
                                           "PROPFIND", "PROPPATCH", "MKCOL", "LOCK", "UNLOCK", "SEARCH"};
static_assert(std::size(cVerbViews) == HttpVerbMaximum);

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return S;
}

// S.substr(APos, ALength) for a position known to be in S: no check and
// no throw, so that it is inlined where substr was called out of line.
inline std::string_view Sub(std::string_view S, size_t APos, size_t ALength = std::string_view::npos) {
  return std::string_view(S.data() + APos, std::min(ALength, S.size() - APos));
}

// S.find(AChar, AFrom), inlined as memchr.
inline size_t Find(std::string_view S, char AChar, size_t AFrom = 0) {
  if (AFrom >= S.size()) return std::string_view::npos;
  const void* P = memchr(S.data() + AFrom, AChar, S.size() - AFrom);
  return P ? size_t(static_cast<const char*>(P) - S.data()) : std::string_view::npos;
}

// AName lower-cased (ASCII letters only, as Lower) equals ALower.
bool LowerEquals(std::string_view AName, const char* ALower) {
  size_t I = 0;
  for (; I < AName.size(); ++I) {
    char C = AName[I];
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
    if (ALower[I] != C) return false;  // also at the end of ALower
  }
  return ALower[I] == '\0';
}

std::string Utf16ToUtf8(const char16_t* S) {
  std::string R;
  for (; S && *S; ++S) {
    uint32_t C = *S;
    if (C >= 0xD800 && C <= 0xDBFF && S[1] >= 0xDC00 && S[1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (S[1] - 0xDC00);
      ++S;
    }
    if (C < 0x80)
      R += char(C);
    else if (C < 0x800) {
      R += char(0xC0 | (C >> 6));
      R += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      R += char(0xE0 | (C >> 12));
      R += char(0x80 | ((C >> 6) & 0x3F));
      R += char(0x80 | (C & 0x3F));
    } else {
      R += char(0xF0 | (C >> 18));
      R += char(0x80 | ((C >> 12) & 0x3F));
      R += char(0x80 | ((C >> 6) & 0x3F));
      R += char(0x80 | (C & 0x3F));
    }
  }
  return R;
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8 (then each byte is
// taken as Latin-1).
bool Utf8ToUtf16(const std::string& S, std::u16string& R) {
  R.clear();
  R.reserve(S.size());  // never more units than bytes
  size_t I = 0;
  while (I < S.size()) {
    unsigned char C = S[I];
    uint32_t V;
    int N;
    if (C < 0x80) {
      V = C;
      N = 0;
    } else if ((C & 0xE0) == 0xC0 && C >= 0xC2) {
      V = C & 0x1F;
      N = 1;
    } else if ((C & 0xF0) == 0xE0) {
      V = C & 0x0F;
      N = 2;
    } else if ((C & 0xF8) == 0xF0 && C <= 0xF4) {
      V = C & 0x07;
      N = 3;
    } else
      goto bad;
    for (int K = 1; K <= N; ++K) {
      if (I + K >= S.size()) goto bad;
      unsigned char D = S[I + K];
      if ((D & 0xC0) != 0x80) goto bad;
      V = (V << 6) | (D & 0x3F);
    }
    if ((N == 2 && (V < 0x800 || (V >= 0xD800 && V <= 0xDFFF))) || (N == 3 && (V < 0x10000 || V > 0x10FFFF))) goto bad;
    if (V >= 0x10000) {
      V -= 0x10000;
      R += char16_t(0xD800 + (V >> 10));
      R += char16_t(0xDC00 + (V & 0x3FF));
    } else {
      R += char16_t(V);
    }
    I += N + 1;
  }
  return true;
bad:
  R.clear();
  for (unsigned char C : S) R += char16_t(C);
  return false;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Appends S percent-decoded to R.
void PercentDecodeTo(std::string_view S, std::string& R) {
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '%' && I + 2 < S.size() && HexValue(S[I + 1]) >= 0 && HexValue(S[I + 2]) >= 0) {
      R += char(HexValue(S[I + 1]) * 16 + HexValue(S[I + 2]));
      I += 2;
    } else {
      R += S[I];
    }
  }
}

std::string PercentDecode(const std::string& S) {
  std::string R;
  PercentDecodeTo(S, R);
  return R;
}

// The path of a request as handlers get it: percent-decoded once, then its
// dot segments removed (RFC 3986, 5.2.4), so that it cannot climb above any
// prefix it is matched against. False for an escape that would bring in a
// "/" or a NUL (a name and a folder could no longer be told apart), or a
// "?" or "#" (the cooked URL would then end its path early).
bool CookPath(std::string_view ARaw, std::string& APath) {
  std::string Decoded;
  Decoded.reserve(ARaw.size());
  for (size_t I = 0; I < ARaw.size(); ++I) {
    if (ARaw[I] == '%' && I + 2 < ARaw.size() && HexValue(ARaw[I + 1]) >= 0 && HexValue(ARaw[I + 2]) >= 0) {
      const char Ch = char(HexValue(ARaw[I + 1]) * 16 + HexValue(ARaw[I + 2]));
      if (Ch == '/' || Ch == '\0' || Ch == '?' || Ch == '#') return false;
      Decoded += Ch;
      I += 2;
    } else {
      Decoded += ARaw[I];
    }
  }
  // Segment by segment; the path starts with "/". A "." or ".." that ends
  // the path leaves its folder's "/" behind.
  std::vector<std::string_view> Kept;
  bool Trailing = false;
  size_t Pos = 1;
  for (;;) {
    const size_t Slash = Decoded.find('/', Pos);
    const std::string_view Seg =
        std::string_view(Decoded).substr(Pos, Slash == std::string::npos ? std::string::npos : Slash - Pos);
    const bool Last = Slash == std::string::npos;
    if (Seg == "..") {
      if (!Kept.empty()) Kept.pop_back();
      Trailing = Last;
    } else if (Seg == ".") {
      Trailing = Last;
    } else {
      Kept.push_back(Seg);
    }
    if (Last) break;
    Pos = Slash + 1;
  }
  APath.clear();
  APath.reserve(Decoded.size());
  for (const std::string_view Seg : Kept) {
    APath += '/';
    APath += Seg;
  }
  if (Trailing || APath.empty()) APath += '/';
  return true;
}

// Whether the path needs CookPath: an escape or a dot segment in it.
bool NeedsCooking(std::string_view APath) {
  if (Find(APath, '%') != std::string_view::npos) return true;
  for (size_t P = Find(APath, '.'); P != std::string_view::npos; P = Find(APath, '.', P + 1)) {
    const size_t E = P + 1 < APath.size() && APath[P + 1] == '.' ? P + 2 : P + 1;
    if (P > 0 && APath[P - 1] == '/' && (E == APath.size() || APath[E] == '/')) return true;
  }
  return false;
}

// The known request headers by the length of their names: a name is
// compared only with the few of its length.
struct TKnownByLength {
  static constexpr size_t cMax = 20;
  int8_t Ids[cMax][8] = {};
  uint8_t Count[cMax] = {};
  constexpr TKnownByLength() {
    for (int K = 0; K < HttpHeaderRequestMaximum; ++K) {
      const size_t N = std::string_view(cKnownRequestNames[K]).size();
      Ids[N][Count[N]++] = int8_t(K);
    }
  }
};

int KnownRequestId(std::string_view AName) {
  static constexpr TKnownByLength cByLength;
  if (AName.size() >= TKnownByLength::cMax) return -1;
  for (int I = 0; I < cByLength.Count[AName.size()]; ++I) {
    const int K = cByLength.Ids[AName.size()][I];
    if (LowerEquals(AName, cKnownRequestNames[K])) return K;  // the names are unique
  }
  return -1;
}

// ALower (lower case) occurs in S, ASCII letters of S taken in lower case.
bool ContainsLower(std::string_view S, std::string_view ALower) {
  if (ALower.size() > S.size()) return false;
  for (size_t I = 0; I + ALower.size() <= S.size(); ++I)
    if (LowerEquals(Sub(S, I, ALower.size()), ALower.data())) return true;
  return false;
}

void SignalEvent(void* AHandle) {
  const int Fd = int(reinterpret_cast<intptr_t>(AHandle));
  if (Fd < 0) return;
  const uint64_t One = 1;
  ssize_t W = ::write(Fd, &One, sizeof One);
  (void)W;
}

// ---------------------------------------------------------------------------
// Objects

struct TPrefix {
  std::u16string Text;  // as registered
  std::string Key;      // lower-cased, for uniqueness
  std::string Scheme;
  std::string Host;  // lower case; "+" and "*" match any
  uint16_t Port = 0;
  std::string Path;            // lower case, ends with "/"
  TQueue* Queue = nullptr;     // version 1
  TUrlGroup* Group = nullptr;  // version 2
  HTTP_URL_CONTEXT Context = 0;
};

struct TConn;

struct TRequest {
  // Provided, so that making one does not clear all of it first (its rooms
  // and the known headers' runs are written before they are read).
  TRequest() {}
  HTTP_REQUEST_ID Id = 0;
  std::shared_ptr<TConn> Conn;
  TQueue* Queue = nullptr;
  HTTP_URL_CONTEXT UrlContext = 0;
  std::string Method;
  THTTP_VERB Verb = HttpVerbUnknown;
  std::string RawUrl;
  uint16_t Minor = 1;
  std::vector<std::pair<std::string, std::string>> Unknown;
  // The known headers' values, each a run of KnownText: one string, not one
  // for each of the ids, made and let go with every request.
  std::string KnownText;
  uint32_t KnownOff[HttpHeaderRequestMaximum];
  uint32_t KnownLen[HttpHeaderRequestMaximum];
  uint64_t KnownSet = 0;  // a bit for each id that came
  static_assert(HttpHeaderRequestMaximum <= 64);
  bool HasKnown(int K) const { return KnownSet >> K & 1; }
  std::string_view Known(int K) const {
    return HasKnown(K) ? Sub(KnownText, KnownOff[K], KnownLen[K]) : std::string_view();
  }
  // The cooked URL is built in room of the request's own (a long one takes
  // more from the heap): no allocation for it a request.
  alignas(std::max_align_t) std::byte CookedRoom[256];
  std::pmr::monotonic_buffer_resource CookedArena{CookedRoom, sizeof CookedRoom, std::pmr::new_delete_resource()};
  std::pmr::u16string CookedUrl{&CookedArena};
  size_t HostOff = 0, HostLen = 0, PathOff = 0, PathLen = 0, QueryOff = 0, QueryLen = 0;
  bool KeepAlive = true;
  // Entity body
  enum { bNone,
         bLength,
         bChunked } BodyKind = bNone;
  uint64_t BodyLeft = 0;  // bLength: bytes still to come
  uint64_t BodyTotal = 0;
  THttpChunkReader Chunks{{0, 0}};  // bChunked: made with the limits as the head is read
  bool BodyDone = false;
  bool ContinueSent = false;
  // Answer
  int FailedWith = 0;    // the status the listener answered while reading the body
  std::unique_ptr<std::string> HeldHead;  // an answer's head, sent with its first body bytes
  bool HeadSent = false;
  bool Head = false;  // HEAD: no body on the wire
  enum { fNone,
         fLength,
         fChunked,
         fClose,
         fRaw } Framing = fNone;
  uint64_t RespLeft = 0;
  bool CloseAfter = false;
  // A held head: where its Connection line goes, whether that says close,
  // and the lines that would claim keep-alive (offset, length; 0 for none).
  size_t HeldTail = 0;
  bool HeldSaysClose = false;
  std::pair<size_t, size_t> HeldCuts[2] = {};
  std::vector<void*> DisconnectEvents;
  // A disconnect wait was registered: its answer ends under the lock.
  std::atomic<bool> DisconnectAsked{false};
};

// A request is made on the I/O thread and let go on a worker: malloc serves
// that pair slowly (the block never returns to the thread that took it), so
// the blocks of requests go round in a list of their own.
struct TBlockList {
  std::mutex Lock;
  std::vector<void*> Free;
};

template <class T>
struct TRecycled {
  using value_type = T;
  static constexpr size_t cKept = 1024;
  TRecycled() = default;
  template <class U>
  TRecycled(const TRecycled<U>&) {}
  static TBlockList& List() {
    static TBlockList* L = new TBlockList;  // outlives every request
    return *L;
  }
  T* allocate(size_t N) {
    if (N == 1) {
      TBlockList& L = List();
      std::lock_guard<std::mutex> Guard(L.Lock);
      if (!L.Free.empty()) {
        void* B = L.Free.back();
        L.Free.pop_back();
        return static_cast<T*>(B);
      }
    }
    return static_cast<T*>(::operator new(N * sizeof(T)));
  }
  void deallocate(T* P, size_t N) {
    if (N == 1) {
      TBlockList& L = List();
      std::lock_guard<std::mutex> Guard(L.Lock);
      if (L.Free.size() < cKept) {
        if (L.Free.capacity() == 0) L.Free.reserve(cKept);
        L.Free.push_back(P);
        return;
      }
    }
    ::operator delete(P);
  }
  friend bool operator==(const TRecycled&, const TRecycled&) { return true; }
};

struct TConn {
  int Fd = -1;
  HTTP_CONNECTION_ID Id = 0;
  uint16_t Port = 0;
  sockaddr_in6 Remote{}, Local{};
  std::string Buf;
  enum { sHead,
         sApp,
         sLinger } State = sHead;
  TClock::time_point HeadStart, LastActivity, LingerStart;
  bool HeadStarted = false;
  // sApp: bytes came (an edge) while the application had the connection.
  bool EdgeInApp = false;
  // sApp as the answer's end and the I/O thread see it, without the lock:
  // pApp while the application has the connection, pEdge once an event
  // came meanwhile. An answer ends without the lock by taking pApp away
  // when no event came; whoever next holds the lock settles the rest.
  enum : uint8_t { pApp = 1, pEdge = 2 };
  std::atomic<uint8_t> Phase{0};
  std::atomic<TClock::rep> FinishedAt{0};  // when such an answer ended
  std::atomic<bool> Gone{false};
  std::atomic<bool> Broken{false};
  std::shared_ptr<TRequest> Current;
  SSL* Ssl = nullptr;  // https: the session, used by one thread at a time like the socket
  bool Handshaken = false;
  ~TConn() {
    if (Ssl) SSL_free(Ssl);
    if (Fd >= 0) ::close(Fd);
  }
};

// A receive call waiting for a request: the thread that parses one for its
// queue hands it over directly and copies it into the caller's buffer.
struct TWaiter {
  PHTTP_REQUEST Buf = nullptr;
  HTTP_ULONG Len = 0;
  std::shared_ptr<TRequest> Request;  // the one handed over
  size_t Need = 0;
  bool Aborted = false;  // the queue closed
  // wPending until handed; wAsleep once the waiter sleeps on the futex.
  enum : uint32_t { wPending, wDone, wAsleep };
  std::atomic<uint32_t> State{wPending};
};

struct TQueue : std::enable_shared_from_this<TQueue> {
  std::string Name;  // version 2
  bool Closed = false;
  bool Active = true;
  HTTP_ULONG MaxLength = 1000;
  THTTP_KV_LIMITS_INFO Limits = cDefaultLimits;
  std::deque<std::shared_ptr<TRequest>> Pending;
  std::deque<TWaiter*> Waiters;  // only while Pending is empty
  uint64_t Arrived = 0;          // requests parsed for it, for the demand-start wait
  std::condition_variable Cond;
  int Handles = 0;
  std::vector<std::vector<uint8_t>> Listen;  // version 1: its own listen list
};

struct THandle {
  std::shared_ptr<TQueue> Queue;
  bool Owner = false;  // closing it closes the queue
};

struct TUrlGroup {
  HTTP_SERVER_SESSION_ID Session = 0;
  std::shared_ptr<TQueue> Queue;  // the binding
  std::vector<std::vector<uint8_t>> Listen;  // its own listen list
};

struct TListener {
  int Fd = -1;
  std::vector<int> More;  // further addresses of the listen list
  int Refs = 0;
  bool Secure = false;
  std::vector<std::vector<uint8_t>> Own;  // the own listen list it was opened for
};

struct TAction {
  std::shared_ptr<TConn> Conn;
  bool Close = false;
};

// The handed-out requests by id. Ids are dealt in order, so the id's low
// bits spread them over the slots: a lookup is a probe or two, where a tree
// walked several nodes other threads had just rebalanced.
class TRequestTable {
 public:
  TRequestTable() : FSlots(256) {}
  // The request and its queue, or null.
  const std::shared_ptr<TRequest>* Find(HTTP_REQUEST_ID AId, const TQueue** AQueue = nullptr) const {
    const size_t Mask = FSlots.size() - 1;
    for (size_t I = AId & Mask;; I = (I + 1) & Mask) {
      const TSlot& S = FSlots[I];
      if (S.Id == AId && AId) {
        if (AQueue) *AQueue = S.Queue;
        return &S.R;
      }
      if (!S.Id) return nullptr;
    }
  }
  void Insert(HTTP_REQUEST_ID AId, const TQueue* AQueue, const std::shared_ptr<TRequest>& AR) {
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    TSlot& S = FSlots[Probe(AId)];
    if (!S.Id) ++FCount;
    S.Id = AId;
    S.Queue = AQueue;
    S.R = AR;
  }
  bool Erase(HTTP_REQUEST_ID AId) {
    if (!AId) return false;
    const size_t Mask = FSlots.size() - 1;
    size_t I = Probe(AId);
    if (FSlots[I].Id != AId) return false;
    FSlots[I] = TSlot();
    --FCount;
    // Backward shift: a later entry whose home is not between the hole and
    // itself moves into the hole, so that no probe stops short of it.
    for (size_t J = (I + 1) & Mask; FSlots[J].Id; J = (J + 1) & Mask) {
      const size_t Home = FSlots[J].Id & Mask;
      if (((J - Home) & Mask) >= ((J - I) & Mask)) {
        FSlots[I] = std::move(FSlots[J]);
        FSlots[J] = TSlot();
        I = J;
      }
    }
    return true;
  }
  // Every listed request; AVisit may not change the table.
  template <class F>
  void ForEach(F AVisit) const {
    for (const TSlot& S : FSlots)
      if (S.Id) AVisit(S.R);
  }
  void Clear() {
    for (TSlot& S : FSlots) S = TSlot();
    FCount = 0;
  }

 private:
  struct TSlot {
    HTTP_REQUEST_ID Id = 0;
    const TQueue* Queue = nullptr;
    std::shared_ptr<TRequest> R;
  };
  // The id's slot, or the empty one where it would go.
  size_t Probe(HTTP_REQUEST_ID AId) const {
    const size_t Mask = FSlots.size() - 1;
    size_t I = AId & Mask;
    while (FSlots[I].Id && FSlots[I].Id != AId) I = (I + 1) & Mask;
    return I;
  }
  void Grow() {
    std::vector<TSlot> Old(FSlots.size() * 2);
    Old.swap(FSlots);
    FCount = 0;
    for (TSlot& S : Old)
      if (S.Id) Insert(S.Id, S.Queue, S.R);
  }
  std::vector<TSlot> FSlots;  // a power of two, at most half full
  size_t FCount = 0;
};

struct TEngine {
  TEngine() {
    // Held briefly by many threads: glibc's adaptive kind spins a little
    // before it sleeps, where the normal kind sleeps at once.
    pthread_mutexattr_t A;
    pthread_mutexattr_init(&A);
    pthread_mutexattr_settype(&A, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(Lock.native_handle(), &A);
    pthread_mutex_init(IdLock.native_handle(), &A);
    pthread_mutexattr_destroy(&A);
  }
  std::mutex Lock;
  // Beside Lock for Handles and Requests: changed holding both (Lock first),
  // read holding either, so that a send finds its request without waiting
  // for the I/O thread's batch. A request's HeadSent is kept under it alone.
  std::mutex IdLock;
  int InitCount = 0;
  std::thread IoThread;
  std::atomic<bool> Stop{false};
  int Epoll = -1;
  int Wake = -1;
  uint64_t NextId = 1;
  std::map<uintptr_t, std::shared_ptr<THandle>> Handles;
  std::map<std::string, std::weak_ptr<TQueue>> QueueNames;
  std::vector<TPrefix> Prefixes;
  std::map<uint16_t, TListener> Listeners;
  std::map<int, uint16_t> ListenerFds;
  std::map<HTTP_CONNECTION_ID, std::shared_ptr<TConn>> Conns;
  TRequestTable Requests;  // handed out, not answered yet
  std::map<uint64_t, int> Sessions;
  std::map<uint64_t, std::unique_ptr<TUrlGroup>> Groups;
  std::vector<TAction> Actions;
  // Connections that stopped reading at the cap with bytes left: with
  // edge-triggered events no new event comes for those bytes.
  std::vector<std::shared_ptr<TConn>> Again;
  std::map<uint16_t, SSL_CTX*> Certificates;  // the certificate bound to a port
  // Certificates of SSL bindings, by store and hash, once found in a store:
  // the binding itself is read for every connection, so that a change shows.
  std::map<std::pair<std::u16string, std::vector<uint8_t>>, SSL_CTX*> StoreCertificates;
  // Queues given a request under the lock, woken once it is let go (a
  // receiver woken under it would only wait for it again).
  std::vector<std::shared_ptr<TQueue>> ToWake;
  std::vector<TWaiter*> ToHand;  // handed a request under the lock, completed after it
};

// Called many times a request: inlined, a test of the guard each.
[[gnu::always_inline]] inline TEngine& G() {
  static TEngine* E = new TEngine;  // outlives every static holder
  return *E;
}

// Holding both locks: R among the handed-out requests.
void ListRequest(const std::shared_ptr<TRequest>& R) { G().Requests.Insert(R->Id, R->Queue, R); }

// Holding both locks, the caller holding the request: its id let go.
void UnlistRequest(HTTP_REQUEST_ID AId) { G().Requests.Erase(AId); }

// Holding either lock, for use under it: no count of the handle's owners moves,
// which every receive and send would contend for.
THandle* HandleOf(HTTP_HANDLE H) {
  const auto It = G().Handles.find(reinterpret_cast<uintptr_t>(H));
  return It == G().Handles.end() ? nullptr : It->second.get();
}

std::shared_ptr<THandle> FindHandle(HTTP_HANDLE H) {
  auto It = G().Handles.find(reinterpret_cast<uintptr_t>(H));
  return It == G().Handles.end() ? nullptr : It->second;
}

void PostAction(const std::shared_ptr<TConn>& AConn, bool AClose) {
  G().Actions.push_back({AConn, AClose});
  SignalEvent(reinterpret_cast<void*>(intptr_t(G().Wake)));
}

struct TWakeList {
  std::vector<std::shared_ptr<TQueue>> Queues;
  std::vector<TWaiter*> Hand;
};

// Under the lock: the queues to wake and the waiters to complete once it is
// let go. The engine gets AList's emptied vectors, whose room is reused.
void TakeToWake(TWakeList& AList) {
  AList.Queues.clear();
  AList.Hand.clear();
  AList.Queues.swap(G().ToWake);
  AList.Hand.swap(G().ToHand);
}

// Under the lock: the I/O thread reads the connection again soon.
void ReadAgain(const std::shared_ptr<TConn>& C) {
  G().Again.push_back(C);
  SignalEvent(reinterpret_cast<void*>(intptr_t(G().Wake)));
}

size_t CopyRequest(const TRequest& R, char* ABuf, size_t ASize);

void Release(TWaiter* W) {
  // A system call only for a waiter that sleeps. Once it sees wDone it may be
  // gone: the wake names only the address, which stays mapped (its stack).
  if (W->State.exchange(TWaiter::wDone, std::memory_order_acq_rel) == TWaiter::wAsleep)
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&W->State), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// After a short spin, sleeps on the futex at once (std::atomic::wait yields
// the processor a dozen times first, a system call each).
void AwaitRelease(TWaiter& W) {
  for (int I = 0; I < 100; ++I) {
    if (W.State.load(std::memory_order_acquire) == TWaiter::wDone) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  uint32_t Expected = TWaiter::wPending;
  if (!W.State.compare_exchange_strong(Expected, TWaiter::wAsleep, std::memory_order_acquire)) return;
  while (W.State.load(std::memory_order_acquire) != TWaiter::wDone)
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&W.State), FUTEX_WAIT_PRIVATE, TWaiter::wAsleep, nullptr,
              nullptr, 0);
}

void Wake(const TWakeList& AList) {
  // The head is parsed and no one else has its id yet: copied without the lock.
  for (TWaiter* W : AList.Hand) {
    W->Need = CopyRequest(*W->Request, reinterpret_cast<char*>(W->Buf), W->Len);
    Release(W);
  }
  for (const auto& Q : AList.Queues) Q->Cond.notify_one();
}

// Wakes, then lets go of the queues (their room stays for the next list).
void WakeAndClear(TWakeList& AList) {
  Wake(AList);
  AList.Queues.clear();
  AList.Hand.clear();
}

void NotifyGone(TConn& C) {
  C.Gone = true;
  if (C.Current) {
    for (void* E : C.Current->DisconnectEvents) SignalEvent(E);
    C.Current->DisconnectEvents.clear();
  }
}

// The text changes once a second: each thread keeps the last one it made.
const std::string& DateText() {
  thread_local time_t Last = -1;
  thread_local std::string Text;
  const time_t T = time(nullptr);
  if (T != Last) {
    Text = HttpApiDateText(int64_t(T));
    Last = T;
  }
  return Text;
}

const char* ReasonOf(int ACode) {
  switch (ACode) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// Blocking write on a non-blocking socket, bounded in time.
bool WriteAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    ssize_t N = ::send(AFd, AData, ASize, MSG_NOSIGNAL);
    if (N > 0) {
      AData += N;
      ASize -= size_t(N);
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd P{AFd, POLLOUT, 0};
      if (::poll(&P, 1, cSendTimeoutMs) <= 0) return false;
      if (P.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool SendFileAll(int ASock, int AFile, uint64_t AOffset, uint64_t ALength);

// sendfile has no MSG_NOSIGNAL: SIGPIPE is held back on this thread while it
// runs, and one it raised is taken away before the mask is restored.
bool SendFile(int ASock, int AFile, uint64_t AOffset, uint64_t ALength) {
  sigset_t Pipe, Old;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  const bool Ok = SendFileAll(ASock, AFile, AOffset, ALength);
  if (!Ok) {
    const timespec Zero{0, 0};
    while (sigtimedwait(&Pipe, nullptr, &Zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  return Ok;
}

bool SendFileAll(int ASock, int AFile, uint64_t AOffset, uint64_t ALength) {
  off_t Off = off_t(AOffset);
  while (ALength > 0) {
    ssize_t N = ::sendfile(ASock, AFile, &Off, size_t(std::min<uint64_t>(ALength, 1 << 30)));
    if (N > 0) {
      ALength -= uint64_t(N);
      continue;
    }
    if (N == 0) return false;  // the file is shorter than the range
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd P{ASock, POLLOUT, 0};
      if (::poll(&P, 1, cSendTimeoutMs) <= 0 || (P.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Writes all of it over the connection (TLS or plain), bounded in time.
bool ConnWrite(TConn& C, const char* AData, size_t ASize) {
  if (!C.Ssl) return WriteAll(C.Fd, AData, ASize);
  while (ASize > 0) {
    ERR_clear_error();
    const int N = SSL_write(C.Ssl, AData, int(std::min<size_t>(ASize, 1 << 30)));
    if (N > 0) {
      AData += N;
      ASize -= size_t(N);
      continue;
    }
    const int E = SSL_get_error(C.Ssl, N);
    if (E != SSL_ERROR_WANT_WRITE && E != SSL_ERROR_WANT_READ) return false;
    pollfd P{C.Fd, short(E == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    if (::poll(&P, 1, cSendTimeoutMs) <= 0 || (P.revents & (POLLERR | POLLNVAL))) return false;
  }
  return true;
}

// A file's bytes over TLS go through memory (the kernel cannot encrypt them).
bool ConnSendFile(TConn& C, int AFile, uint64_t AOffset, uint64_t ALength) {
  std::vector<char> Block(65536);
  while (ALength > 0) {
    const ssize_t N = ::pread(AFile, Block.data(), size_t(std::min<uint64_t>(ALength, Block.size())), off_t(AOffset));
    if (N <= 0) return false;
    if (!ConnWrite(C, Block.data(), size_t(N))) return false;
    AOffset += uint64_t(N);
    ALength -= uint64_t(N);
  }
  return true;
}

// An answer of the listener itself; the connection then closes.
void SendError(TConn& C, int ACode) {
  std::string Body = std::string("<HTML><HEAD><TITLE>") + ReasonOf(ACode) + "</TITLE></HEAD><BODY><H1>" +
                     ReasonOf(ACode) + "</H1></BODY></HTML>";
  std::string Text = "HTTP/1.1 " + std::to_string(ACode) + " " + ReasonOf(ACode) +
                     "\r\nContent-Type: text/html\r\nDate: " + DateText() +
                     "\r\nConnection: close\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
  if (C.Ssl) {
    if (C.Handshaken) SSL_write(C.Ssl, Text.data(), int(Text.size()));
    return;
  }
  ssize_t N = ::send(C.Fd, Text.data(), Text.size(), MSG_NOSIGNAL);
  (void)N;
}

// Under the lock, on the I/O thread: stop writing, read until the peer
// closes (so that unread bytes do not reset the answer away), then let go.
void StartLinger(const std::shared_ptr<TConn>& C) {
  if (C->Ssl && C->Handshaken) SSL_shutdown(C->Ssl);
  ::shutdown(C->Fd, SHUT_WR);
  C->State = TConn::sLinger;
  C->LingerStart = TClock::now();
  epoll_event Ev{};
  Ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;  // the modification reports bytes already there
  Ev.data.u64 = (uint64_t(2) << 56) | C->Id;
  epoll_ctl(G().Epoll, EPOLL_CTL_MOD, C->Fd, &Ev);
}

void DropConn(const std::shared_ptr<TConn>& C) {
  epoll_ctl(G().Epoll, EPOLL_CTL_DEL, C->Fd, nullptr);
  ::shutdown(C->Fd, SHUT_RDWR);
  NotifyGone(*C);
  C->Current = nullptr;  // the request may outlive it, not the other way round
  G().Conns.erase(C->Id);
}

const THTTP_KV_LIMITS_INFO& PortLimits(uint16_t APort) {
  for (const TPrefix& P : G().Prefixes) {
    if (P.Port != APort) continue;
    if (P.Queue) return P.Queue->Limits;
    if (P.Group && P.Group->Queue) return P.Group->Queue->Limits;
  }
  return cDefaultLimits;
}

// ---------------------------------------------------------------------------
// Reading heads (I/O thread, under the lock)

// Reads the head at the start of ABuf into R: 0 when more bytes are needed,
// -1 for a head (its length in AHeadLen), else the error status to answer.
int ReadHead(const std::string& ABuf, const THTTP_KV_LIMITS_INFO& L, TRequest* R, size_t& AHeadLen) {
  const size_t End = ABuf.find("\r\n\r\n");
  const size_t HeadLen = End == std::string::npos ? ABuf.size() : End + 4;
  const size_t LineEnd = ABuf.find("\r\n");
  if (LineEnd == std::string::npos ? ABuf.size() > L.MaxHeadBytes : LineEnd + 2 > L.MaxHeadBytes) return 414;
  if (HeadLen > L.MaxHeadBytes) return 431;
  // One pass: the lines seen so far (so that a flood of short ones stops
  // early) and a NUL, a bare CR or a bare LF. These are refused before the
  // head is whole: a head whose lines end in bare LFs never ends in CR LF
  // CR LF, and would otherwise wait for the header time-out. A CR that
  // ends the bytes read so far may still be followed by its LF.
  const char* const D = ABuf.data();
  const size_t Checked = End == std::string::npos ? HeadLen : End + 2;
  size_t Lines = 0;
  bool Bad = false;
  for (size_t I = 0; I < HeadLen; ++I) {
    // Eight bytes at a time while none of them is below 14 (a CR, an LF or a NUL).
    while (I + 8 <= HeadLen) {
      uint64_t X;
      memcpy(&X, D + I, 8);
      if ((X - 0x0E0E0E0E0E0E0E0Eull) & ~X & 0x8080808080808080ull) break;
      I += 8;
    }
    if (I >= HeadLen) break;
    const char Ch = D[I];
    if (static_cast<unsigned char>(Ch) > '\r') continue;
    if (Ch == '\r') {
      if (I + 1 < HeadLen && D[I + 1] == '\n')
        ++Lines;
      else if (I + 1 < Checked)
        Bad = true;
    } else if (I < Checked && (Ch == '\0' || (Ch == '\n' && (I == 0 || D[I - 1] != '\r')))) {
      Bad = true;
    }
  }
  if (Lines > L.MaxHeaderLines + 2) return 431;
  if (Bad) return 400;
  if (End == std::string::npos) return 0;

  // Views into the buffer: only what the request keeps is copied.
  const std::string_view Head(ABuf.data(), End + 2);
  // Request line
  const std::string_view Line = Sub(Head, 0, LineEnd);
  const size_t S1 = Find(Line, ' ');
  const size_t S2 = S1 == std::string_view::npos ? S1 : Find(Line, ' ', S1 + 1);
  if (S1 == std::string_view::npos || S2 == std::string_view::npos || Find(Line, ' ', S2 + 1) != std::string_view::npos)
    return 400;
  const std::string_view Method = Sub(Line, 0, S1);
  const std::string_view RawUrl = Sub(Line, S1 + 1, S2 - S1 - 1);
  const std::string_view Version = Sub(Line, S2 + 1);
  if (Method.empty() || RawUrl.empty()) return 400;
  for (unsigned char Ch : Method)
    if (!HttpIsTokenChar(Ch)) return 400;
  for (unsigned char Ch : RawUrl)
    if (Ch <= 32 || Ch == 127) return 400;
  if (Version.size() != 8 || memcmp(Version.data(), "HTTP/", 5) != 0 || !isdigit((unsigned char)Version[5]) ||
      Version[6] != '.' || !isdigit((unsigned char)Version[7]))
    return 400;
  if (Version[5] != '1') return 505;
  R->Method = Method;
  R->RawUrl = RawUrl;
  R->Minor = uint16_t(Version[7] - '0');
  R->Verb = HttpVerbUnknown;
  for (int V = HttpVerbOPTIONS; V < HttpVerbMaximum; ++V) {
    const std::string_view Name = cVerbViews[V];
    if (Method.size() == Name.size() && memcmp(Method.data(), Name.data(), Name.size()) == 0) {  // the names are unique
      R->Verb = THTTP_VERB(V);
      break;
    }
  }
  R->Head = R->Verb == HttpVerbHEAD;

  // Header lines
  size_t Pos = LineEnd + 2;
  int Lines2 = 0;
  THttpLength Length;
  int Hosts = 0;
  while (Pos < Head.size()) {
    const size_t E = Head.find("\r\n", Pos);
    const std::string_view H = Sub(Head, Pos, E - Pos);
    Pos = E + 2;
    if (++Lines2 > int(L.MaxHeaderLines)) return 431;
    std::string_view Name, Value;
    bool Folded;
    if (HttpSplitField(THttpSide::Server, H, Name, Value, Folded) != THttpFault::None) return 400;
    const int Id = KnownRequestId(Name);
    if (Id < 0) {
      R->Unknown.emplace_back(Name, Value);
      continue;
    }
    if (Id == HttpHeaderContentLength) Length.Add(THttpLengthForm::Single, Value);
    if (Id == HttpHeaderHost) ++Hosts;
    std::string& T = R->KnownText;
    if (R->HasKnown(Id)) {
      // A repeat joins the value before; that run is moved to the end first
      // unless it is there already.
      if (size_t(R->KnownOff[Id]) + R->KnownLen[Id] != T.size()) {
        const size_t Off = T.size();
        T.append(T, R->KnownOff[Id], R->KnownLen[Id]);
        R->KnownOff[Id] = uint32_t(Off);
      }
      T += Id == HttpHeaderCookie ? "; " : ", ";
      T += Value;
    } else {
      R->KnownOff[Id] = uint32_t(T.size());
      T += Value;
    }
    R->KnownLen[Id] = uint32_t(T.size() - R->KnownOff[Id]);
    R->KnownSet |= uint64_t(1) << Id;
  }
  if (Hosts > 1 || (R->Minor >= 1 && Hosts == 0)) return 400;
  // Framing of the entity body
  const bool Coded = R->HasKnown(HttpHeaderTransferEncoding);
  const THttpFraming F = HttpFrameBody(THttpSide::Server, Coded,
                                       Coded ? HttpLastCoding(R->Known(HttpHeaderTransferEncoding)) : std::string_view(),
                                       Length);
  if (F.Fault != THttpFault::None) return HttpFaultStatus(F.Fault);
  if (F.Body == THttpBody::Chunked) {
    R->BodyKind = TRequest::bChunked;
    R->Chunks = THttpChunkReader({1023, L.MaxHeadBytes});
  } else if (F.Body == THttpBody::Length) {
    R->BodyLeft = F.Length;
    if (R->BodyLeft > L.MaxEntityBody) return 413;
    R->BodyKind = R->BodyLeft ? TRequest::bLength : TRequest::bNone;
  }
  R->BodyDone = R->BodyKind == TRequest::bNone;
  const std::string_view Conn = R->Known(HttpHeaderConnection);
  R->KeepAlive = R->Minor >= 1 ? !ContainsLower(Conn, "close") : ContainsLower(Conn, "keep-alive");
  AHeadLen = End + 4;
  return -1;
}

// A head read from a connection's text, before the engine's state (prefixes,
// queues) is consulted.
struct TParsedHead {
  int Status = 0;  // as ReadHead's
  size_t HeadLen = 0;
  std::shared_ptr<TRequest> Request;
  std::string Host, LPath;  // for the prefix match
  // No Host came (HTTP/1.0): Host is the address the connection came to,
  // and a loopback one also answers to "localhost".
  bool NoHost = false, LoopbackHost = false;
};

// The address a connection came to, as a URL names it ("[...]" for IPv6).
std::string LocalHostText(const sockaddr_in6& ALocal, bool& ALoopback) {
  char T[INET6_ADDRSTRLEN] = "";
  ALoopback = false;
  if (ALocal.sin6_family == AF_INET) {
    const auto& V4 = reinterpret_cast<const sockaddr_in&>(ALocal);
    ALoopback = (ntohl(V4.sin_addr.s_addr) >> 24) == 127;
    inet_ntop(AF_INET, &V4.sin_addr, T, sizeof T);
    return T;
  }
  if (IN6_IS_ADDR_V4MAPPED(&ALocal.sin6_addr)) {
    ALoopback = ALocal.sin6_addr.s6_addr[12] == 127;
    inet_ntop(AF_INET, &ALocal.sin6_addr.s6_addr[12], T, sizeof T);
    return T;
  }
  ALoopback = IN6_IS_ADDR_LOOPBACK(&ALocal.sin6_addr);
  inet_ntop(AF_INET6, &ALocal.sin6_addr, T, sizeof T);
  return std::string("[") + T + "]";
}

// Appends S in UTF-16 to R as Utf8ToUtf16 makes it (bytes that are not UTF-8
// each taken as Latin-1); R has room for S.size() more units.
void AppendUtf16(std::pmr::u16string& R, std::string_view S) {
  const size_t Start = R.size();
  R.resize(Start + S.size());
  char16_t* const D = R.data() + Start;
  unsigned High = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    High |= C;
    D[I] = char16_t(C);
  }
  if (!(High & 0x80)) return;  // ASCII, the usual case
  R.resize(Start);
  std::u16string Units;
  Utf8ToUtf16(std::string(S), Units);
  R.append(Units.data(), Units.size());
}


// ASCII capitals from AFrom on to lower case, eight bytes at a time.
void LowerInPlace(std::string& S, size_t AFrom = 0) {
  char* P = S.data() + AFrom;
  size_t N = S.size() - AFrom;
  for (; N >= 8; P += 8, N -= 8) {
    uint64_t X;
    memcpy(&X, P, 8);
    const uint64_t H = X & 0x7F7F7F7F7F7F7F7Full;
    // The high bit of a byte: at least 'A', not above 'Z', and ASCII.
    const uint64_t Upper = (H + 0x3F3F3F3F3F3F3F3Full) & ~(H + 0x2525252525252525ull) & ~X & 0x8080808080808080ull;
    X |= Upper >> 2;  // 'a' - 'A'
    memcpy(P, &X, 8);
  }
  for (; N; ++P, --N)
    if (*P >= 'A' && *P <= 'Z') *P = char(*P - 'A' + 'a');
}

// Needs nothing of the engine: the I/O thread runs it without the lock.
void ParseHeadText(const std::string& ABuf, const THTTP_KV_LIMITS_INFO& L, uint16_t APort, bool ASsl,
                   const sockaddr_in6& ALocal, TParsedHead& P) {
  P.Request = std::allocate_shared<TRequest>(TRecycled<TRequest>());
  TRequest* R = P.Request.get();
  P.Status = ReadHead(ABuf, L, R, P.HeadLen);
  if (P.Status != -1) return;

  // The URL: origin form, or absolute form whose authority wins. Views of
  // the request's own texts: only the host and the path are copied.
  std::string_view HostPort = R->Known(HttpHeaderHost);
  std::string_view Target = R->RawUrl;
  const size_t SchemeLen = Target.size() >= 7 && LowerEquals(Sub(Target, 0, 7), "http://")    ? 7
                           : Target.size() >= 8 && LowerEquals(Sub(Target, 0, 8), "https://") ? 8
                                                                                             : 0;
  if (SchemeLen) {
    const size_t End = std::min(Find(Target, '/', SchemeLen), Find(Target, '?', SchemeLen));
    HostPort = Sub(Target, SchemeLen, End == std::string_view::npos ? std::string_view::npos : End - SchemeLen);
    Target = End == std::string_view::npos ? std::string_view("/") : Sub(Target, End);
  } else if (Target[0] != '/' && Target != "*") {
    P.Status = 400;
    return;
  }
  std::string_view HostView;
  if (!HostPort.empty() && HostPort[0] == '[') {
    const size_t B = Find(HostPort, ']');
    if (B == std::string_view::npos) {
      P.Status = 400;
      return;
    }
    HostView = Sub(HostPort, 0, B + 1);
  } else {
    HostView = Sub(HostPort, 0, Find(HostPort, ':'));
  }
  std::string& Host = P.Host;
  if (HostView.empty()) {
    P.NoHost = true;
    Host = LocalHostText(ALocal, P.LoopbackHost);
  } else {
    Host = HostView;
    LowerInPlace(Host);
  }
  const size_t Q = Find(Target, '?');
  std::string_view RawPath = Sub(Target, 0, Q);
  const std::string_view Query = Q == std::string_view::npos ? std::string_view() : Sub(Target, Q);
  if (RawPath.empty()) RawPath = "/";  // "http://host?q"
  std::string Cooked;
  std::string_view Path = RawPath;
  if (NeedsCooking(RawPath)) {
    if (!CookPath(RawPath, Cooked)) {
      P.Status = 400;
      return;
    }
    Path = Cooked;
  }
  P.LPath = Path;
  LowerInPlace(P.LPath);

  // The cooked URL, in UTF-16; it names the port always.
  std::string Authority = Host;  // lower case already
  const size_t PortSep = HostPort.rfind(':');
  if (PortSep != std::string_view::npos && Find(HostPort, ']', PortSep) == std::string_view::npos) {
    Authority += Sub(HostPort, PortSep);
    LowerInPlace(Authority, Host.size());
  } else {
    char Port[8];
    Authority += ':';
    Authority.append(Port, size_t(std::to_chars(Port, Port + sizeof Port, APort).ptr - Port));
  }
  std::pmr::u16string& U = R->CookedUrl;
  U.reserve(8 + Authority.size() + Path.size() + Query.size());  // never more units than bytes
  U = ASsl ? u"https://" : u"http://";
  R->HostOff = U.size();
  AppendUtf16(U, Authority);
  R->HostLen = U.size() - R->HostOff;
  R->PathOff = U.size();
  AppendUtf16(U, Path);
  R->PathLen = U.size() - R->PathOff;
  R->QueryOff = U.size();
  AppendUtf16(U, Query);
  R->QueryLen = U.size() - R->QueryOff;
}

// Under the lock: the parsed head to its queue (or a waiting receive); -1
// when it went there, else the error status to answer.
int QueueHead(const std::shared_ptr<TConn>& AConn, const TParsedHead& AHead) {
  TConn& C = *AConn;
  const std::shared_ptr<TRequest>& R = AHead.Request;
  const std::string& Host = AHead.Host;
  const std::string& LPath = AHead.LPath;
  const size_t End = AHead.HeadLen - 4;

  // The prefix: the host's, the longest path.
  const TPrefix* Best = nullptr;
  bool HostKnown = false;
  for (const TPrefix& P : G().Prefixes) {
    if (P.Port != C.Port || P.Scheme != (C.Ssl ? "https" : "http")) continue;
    if (P.Host != "+" && P.Host != "*" && P.Host != Host &&
        !(AHead.NoHost && AHead.LoopbackHost && P.Host == "localhost"))
      continue;
    HostKnown = true;
    if (LPath.compare(0, P.Path.size(), P.Path) != 0 && LPath + "/" != P.Path) continue;
    if (!Best || P.Path.size() > Best->Path.size() || (P.Path.size() == Best->Path.size() && Best->Host == "*"))
      Best = &P;
  }
  if (!HostKnown) return 400;
  if (!Best) return 404;
  TQueue* Queue = Best->Queue;
  std::shared_ptr<TQueue> QueueRef;
  if (Best->Group) {
    QueueRef = Best->Group->Queue;
    Queue = QueueRef.get();
  }
  if (!Queue || Queue->Closed || !Queue->Active || Queue->Pending.size() >= Queue->MaxLength) return 503;
  R->Queue = Queue;
  R->UrlContext = Best->Context;

  R->Id = G().NextId++;
  R->Conn = AConn;
  C.Buf.erase(0, End + 4);
  C.State = TConn::sApp;
  C.Phase.store(TConn::pApp, std::memory_order_relaxed);
  C.EdgeInApp = false;
  C.Current = R;
  C.HeadStarted = false;
  // Edge-triggered, the registration stays: the I/O thread ignores the
  // body's bytes while the application reads them and watches for hang-ups.
  ++Queue->Arrived;
  G().ToWake.push_back(Queue->shared_from_this());
  if (!Queue->Waiters.empty()) {
    TWaiter* W = Queue->Waiters.front();
    Queue->Waiters.pop_front();
    W->Request = R;
    std::lock_guard<std::mutex> Ids(G().IdLock);
    ListRequest(R);
    G().ToHand.push_back(W);
  } else {
    Queue->Pending.push_back(R);
  }
  return -1;
}

// 0: more bytes needed; -1: a request was queued; else the error status.
int ParseHead(const std::shared_ptr<TConn>& AConn) {
  TParsedHead P;
  ParseHeadText(AConn->Buf, PortLimits(AConn->Port), AConn->Port, AConn->Ssl != nullptr, AConn->Local, P);
  return P.Status == -1 ? QueueHead(AConn, P) : P.Status;
}

// Under the lock: the head in C's text handled, APre the parse of that very
// text when it was made off the lock.
void TryParse(const std::shared_ptr<TConn>& C, TParsedHead* APre = nullptr) {
  if (C->State != TConn::sHead || C->Buf.empty()) return;
  if (!C->HeadStarted) {
    C->HeadStarted = true;
    C->HeadStart = TClock::now();
  }
  const int Result = !APre ? ParseHead(C) : APre->Status == -1 ? QueueHead(C, *APre) : APre->Status;
  if (Result > 0) {
    SendError(*C, Result);
    C->Buf.clear();
    StartLinger(C);
  }
}

// The application's answer on C ended without the lock (see Phase).
bool EndedOffLock(const TConn& C) {
  return C.State == TConn::sApp && !(C.Phase.load(std::memory_order_acquire) & TConn::pApp);
}

// Under the lock: a connection whose answer ended without it becomes a kept
// connection waiting for its next head, as FinishAnswerLocked leaves one.
// False when it was dropped instead.
bool Settle(const std::shared_ptr<TConn>& C) {
  if (!EndedOffLock(*C)) return true;
  if (C->Current) C->Current->DisconnectEvents.clear();
  C->Current = nullptr;
  if (C->Gone) C->Broken = true;
  if (C->Broken) {
    DropConn(C);
    return false;
  }
  C->State = TConn::sHead;
  C->LastActivity = TClock::time_point(TClock::duration(C->FinishedAt.load(std::memory_order_relaxed)));
  C->EdgeInApp = false;
  C->Phase.store(0, std::memory_order_relaxed);
  return true;
}

// Under the lock, for each event of a connection: one the application has
// learns that an event came (its answer's end then takes the lock), or is
// settled first when its answer ended already.
bool NoteEvent(const std::shared_ptr<TConn>& C) {
  if (C->State != TConn::sApp) return true;
  if (C->Phase.fetch_or(TConn::pEdge, std::memory_order_acq_rel) & TConn::pApp) return true;
  return Settle(C);
}

void OnConnEvent(const std::shared_ptr<TConn>& C, uint32_t AEvents) {
  if (C->State == TConn::sApp) {
    // The worker reads and writes; only the peer's going is of interest, and
    // whether the socket is to be read once the answer is out.
    if (AEvents & EPOLLIN) C->EdgeInApp = true;
    if (AEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      epoll_ctl(G().Epoll, EPOLL_CTL_DEL, C->Fd, nullptr);
      NotifyGone(*C);
    }
    return;
  }
  char B[16384];
  if (C->Ssl && C->State != TConn::sLinger) {
    if (!C->Handshaken) {
      ERR_clear_error();
      const int R = SSL_accept(C->Ssl);
      if (R != 1) {
        const int E = SSL_get_error(C->Ssl, R);
        if (E != SSL_ERROR_WANT_READ && E != SSL_ERROR_WANT_WRITE) DropConn(C);
        return;
      }
      C->Handshaken = true;
      C->LastActivity = TClock::now();
    }
    for (;;) {
      ERR_clear_error();
      const int N = SSL_read(C->Ssl, B, sizeof B);
      if (N > 0) {
        C->Buf.append(B, size_t(N));
        C->LastActivity = TClock::now();
        if (C->Buf.size() > 256 * 1024) {
          ReadAgain(C);
          break;
        }
        continue;
      }
      const int E = SSL_get_error(C->Ssl, N);
      if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) break;
      DropConn(C);
      return;
    }
    TryParse(C);
    return;
  }
  for (;;) {
    ssize_t N = ::recv(C->Fd, B, sizeof B, 0);
    if (N > 0) {
      if (C->State == TConn::sLinger) continue;
      C->Buf.append(B, size_t(N));
      C->LastActivity = TClock::now();
      if (C->Buf.size() > 256 * 1024) {  // parse what we have; the limits stop a flood
        ReadAgain(C);
        break;
      }
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    DropConn(C);  // closed or failed
    return;
  }
  TryParse(C);
}

void Sweep() {
  const auto Now = TClock::now();
  std::vector<std::shared_ptr<TConn>> Expired, Idle, Lingered, Ended;
  for (auto& [Id, C] : G().Conns)
    if (EndedOffLock(*C)) Ended.push_back(C);
  for (auto& C : Ended) Settle(C);
  for (auto& [Id, C] : G().Conns) {
    const THTTP_KV_LIMITS_INFO& L = PortLimits(C->Port);
    if (C->State == TConn::sLinger) {
      if (Now - C->LingerStart > std::chrono::milliseconds(cLingerMs)) Lingered.push_back(C);
    } else if (C->State == TConn::sHead) {
      if (C->HeadStarted && Now - C->HeadStart > std::chrono::milliseconds(L.HeaderWaitMs))
        Expired.push_back(C);
      else if (!C->HeadStarted && Now - C->LastActivity > std::chrono::milliseconds(L.IdleConnectionMs))
        Idle.push_back(C);
    }
  }
  for (auto& C : Expired) {
    SendError(*C, 408);
    C->Buf.clear();
    StartLinger(C);
  }
  for (auto& C : Idle) DropConn(C);
  for (auto& C : Lingered) DropConn(C);
}

// Holding the lock: the TLS context for a connection on an https port, its
// PEM files first, else the certificate its SSL binding names; null when it
// has neither.
SSL_CTX* PortContext(uint16_t APort, const sockaddr_in6& ALocal) {
  const auto Files = G().Certificates.find(APort);
  if (Files != G().Certificates.end()) return Files->second;
  THttpApiSslBinding B;
  if (!HttpApiFindSslBinding(&ALocal, sizeof ALocal, APort, B)) return nullptr;
  auto Key = std::make_pair(B.Store, B.Hash);
  const auto Known = G().StoreCertificates.find(Key);
  if (Known != G().StoreCertificates.end()) return Known->second;
  // Not found is not kept: the certificate may be added to its store later.
  SSL_CTX* Ctx = HttpApiStoreContext(B);
  if (Ctx) G().StoreCertificates.emplace(std::move(Key), Ctx);
  return Ctx;
}

void IoLoop() {
  epoll_event Events[64];
  TClock::time_point LastSweep = TClock::now();
  int Wait = 100;  // no wait while connections are to be read again
  std::string Data;
  TWakeList ToWake;
  while (!G().Stop) {
    int N = epoll_wait(G().Epoll, Events, 64, 0);
    if (N == 0 && Wait != 0) {
      // Watched for a while before the sleep, the processor given to any
      // thread with work meanwhile: a processor left idle halts, which makes
      // the wake that ends a sleep dear.
      if (WatchesWorthIt()) {
        const auto LEnd = TClock::now() + std::chrono::microseconds(20);
        bool Watch = true;
        do {
          Watch = WatchYield();
          N = epoll_wait(G().Epoll, Events, 64, 0);
        } while (N == 0 && Watch && TClock::now() < LEnd);
      }
      if (N == 0) N = epoll_wait(G().Epoll, Events, 64, Wait);
    }
    std::unique_lock<std::mutex> Guard(G().Lock);
    for (int I = 0; I < N; ++I) {
      const uint64_t Tag = Events[I].data.u64;
      const uint64_t Kind = Tag >> 56;
      if (Kind == 3) {
        uint64_t V;
        ssize_t R = ::read(G().Wake, &V, sizeof V);
        (void)R;
        continue;
      }
      if (Kind == 1) {
        const int Lfd = int(Tag & 0xFFFFFFFF);
        auto It = G().ListenerFds.find(Lfd);
        if (It == G().ListenerFds.end()) continue;
        for (;;) {
          sockaddr_in6 Peer{};
          socklen_t Len = sizeof Peer;
          const int Fd = accept4(Lfd, reinterpret_cast<sockaddr*>(&Peer), &Len, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (Fd < 0) break;
          int One = 1;
          setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
          auto C = std::make_shared<TConn>();
          C->Fd = Fd;
          C->Id = G().NextId++;
          C->Port = It->second;
          C->Remote = Peer;
          Len = sizeof C->Local;
          getsockname(Fd, reinterpret_cast<sockaddr*>(&C->Local), &Len);
          C->LastActivity = TClock::now();
          if (SSL_CTX* Ctx = G().Listeners[C->Port].Secure ? PortContext(C->Port, C->Local) : nullptr) {
            C->Ssl = SSL_new(Ctx);
            SSL_set_fd(C->Ssl, Fd);
          }
          // Registered once for its life: edge-triggered, so no re-arming
          // per request; whoever turns it back to reading a head reads on.
          epoll_event Ev{};
          Ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
          Ev.data.u64 = (uint64_t(2) << 56) | C->Id;
          epoll_ctl(G().Epoll, EPOLL_CTL_ADD, Fd, &Ev);
          G().Conns[C->Id] = C;
        }
        continue;
      }
      auto It = G().Conns.find(Tag & ((uint64_t(1) << 56) - 1));
      if (It == G().Conns.end()) continue;
      auto C = It->second;
      if (!NoteEvent(C)) continue;
      if (!C->Ssl && C->State == TConn::sHead && (Events[I].events & EPOLLIN)) {
        // Reading a head: only this thread reads the socket now, so the
        // bytes come in without the lock (the workers need it meanwhile),
        // and a head that starts with them is parsed without it too.
        const bool Fresh = C->Buf.empty();
        const THTTP_KV_LIMITS_INFO Limits = PortLimits(C->Port);
        Guard.unlock();
        if (Data.capacity() > 65536) std::string().swap(Data);  // after a flood
        Data.clear();  // kept across events: its room is reused
        bool Closed = false, Capped = false;
        char B[16384];
        for (;;) {
          const ssize_t R = ::recv(C->Fd, B, sizeof B, 0);
          if (R > 0) {
            Data.append(B, size_t(R));
            if (Data.size() > 256 * 1024) {  // parse what we have; the limits stop a flood
              Capped = true;
              break;
            }
            // A short read emptied the socket: bytes that come later raise a
            // new edge. Only a hang-up seen with this event is read to its end.
            if (size_t(R) < sizeof B && !(Events[I].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) break;
            continue;
          }
          if (R < 0 && errno == EINTR) continue;
          if (R < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          Closed = true;
          break;
        }
        TParsedHead Pre;
        const bool Parsed = Fresh && !Closed && !Data.empty();
        if (Parsed) ParseHeadText(Data, Limits, C->Port, false, C->Local, Pre);
        Guard.lock();
        if (!G().Conns.count(C->Id) || C->State != TConn::sHead) continue;
        if (!Data.empty()) {
          C->Buf += Data;
          C->LastActivity = TClock::now();
        }
        if (Closed) {
          DropConn(C);
        } else {
          if (Capped) ReadAgain(C);
          // Nobody else touches a connection reading its head: its text is
          // still the one parsed.
          TryParse(C, Parsed && C->Buf.size() == Data.size() ? &Pre : nullptr);
        }
        continue;
      }
      OnConnEvent(C, Events[I].events);
    }
    std::vector<TAction> Actions;
    Actions.swap(G().Actions);
    for (TAction& A : Actions) {
      if (!G().Conns.count(A.Conn->Id)) continue;
      if (A.Close || A.Conn->Gone || A.Conn->Broken) {
        if (A.Conn->Broken || A.Conn->Gone)
          DropConn(A.Conn);
        else
          StartLinger(A.Conn);
        continue;
      }
      A.Conn->State = TConn::sHead;
      A.Conn->LastActivity = TClock::now();
      OnConnEvent(A.Conn, EPOLLIN);
    }
    std::vector<std::shared_ptr<TConn>> Again;
    Again.swap(G().Again);
    for (const auto& C : Again)
      if (G().Conns.count(C->Id) && C->State != TConn::sApp) OnConnEvent(C, EPOLLIN);
    if (TClock::now() - LastSweep > std::chrono::milliseconds(50)) {
      Sweep();
      LastSweep = TClock::now();
    }
    TakeToWake(ToWake);
    Wait = G().Again.empty() ? 100 : 0;
    Guard.unlock();
    WakeAndClear(ToWake);
  }
}

// ---------------------------------------------------------------------------
// Prefixes

bool ParsePrefix(const char16_t* AUrl, TPrefix& P) {
  if (!AUrl) return false;
  const std::string Text = Utf16ToUtf8(AUrl);
  const std::string L = Lower(Text);
  const size_t Sep = L.find("://");
  if (Sep == std::string::npos) return false;
  P.Scheme = L.substr(0, Sep);
  if (P.Scheme != "http" && P.Scheme != "https") return false;
  const size_t Slash = L.find('/', Sep + 3);
  if (Slash == std::string::npos || L.back() != '/') return false;
  std::string Auth = L.substr(Sep + 3, Slash - Sep - 3);
  std::string PortText;
  if (!Auth.empty() && Auth[0] == '[') {
    const size_t B = Auth.find(']');
    if (B == std::string::npos) return false;
    P.Host = Auth.substr(0, B + 1);
    if (B + 1 < Auth.size()) {
      if (Auth[B + 1] != ':') return false;
      PortText = Auth.substr(B + 2);
    }
  } else {
    const size_t Colon = Auth.find(':');
    P.Host = Auth.substr(0, Colon);
    if (Colon != std::string::npos) PortText = Auth.substr(Colon + 1);
  }
  if (P.Host.empty()) return false;
  unsigned long Port = P.Scheme == "https" ? 443 : 80;
  if (!PortText.empty()) {
    if (PortText.size() > 5 || PortText.find_first_not_of("0123456789") != std::string::npos) return false;
    Port = std::stoul(PortText);
  }
  if (Port == 0 || Port > 65535) return false;
  P.Port = uint16_t(Port);
  P.Path = PercentDecode(L.substr(Slash));
  P.Text = AUrl;
  P.Key = P.Scheme + "://" + P.Host + ":" + std::to_string(P.Port) + P.Path;
  return true;
}

void WatchListener(int AFd) {
  epoll_event Ev{};
  Ev.events = EPOLLIN;
  Ev.data.u64 = (uint64_t(1) << 56) | uint32_t(AFd);
  epoll_ctl(G().Epoll, EPOLL_CTL_ADD, AFd, &Ev);
}

// With a listen list, a port listens on each listed address (their ports
// do not count) and on nothing else.
HTTP_ULONG OpenListedListener(uint16_t APort, const std::vector<std::vector<uint8_t>>& AListed) {
  std::vector<int> Fds;
  HTTP_ULONG Result = 0;
  for (const auto& Addr : AListed) {
    sockaddr_storage A{};
    std::memcpy(&A, Addr.data(), std::min(Addr.size(), sizeof A));
    const int Family = A.ss_family;
    if (Family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&A)->sin_port = htons(APort);
    else
      reinterpret_cast<sockaddr_in6*>(&A)->sin6_port = htons(APort);
    const int Fd = socket(Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int One = 1;
    if (Fd < 0) {
      Result = HTTPAPI_ERROR_INVALID_PARAMETER;
      break;
    }
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    if (Family == AF_INET6) setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof One);
    if (bind(Fd, reinterpret_cast<sockaddr*>(&A), socklen_t(Addr.size())) != 0 || listen(Fd, 1024) != 0) {
      const int E = errno;
      ::close(Fd);
      if (E == EADDRNOTAVAIL || E == EAFNOSUPPORT) continue;  // an address this machine no longer has
      Result = E == EADDRINUSE             ? HTTPAPI_ERROR_SHARING_VIOLATION
               : E == EACCES || E == EPERM ? HTTPAPI_ERROR_ACCESS_DENIED
                                           : HTTPAPI_ERROR_INVALID_PARAMETER;
      break;
    }
    Fds.push_back(Fd);
  }
  if (Result == 0 && Fds.empty()) Result = HTTPAPI_ERROR_INVALID_PARAMETER;
  if (Result != 0) {
    for (int Fd : Fds) ::close(Fd);
    return Result;
  }
  TListener L{Fds[0], {Fds.begin() + 1, Fds.end()}, 1, false, {}};
  for (int Fd : Fds) {
    WatchListener(Fd);
    G().ListenerFds[Fd] = APort;
  }
  G().Listeners[APort] = std::move(L);
  return 0;
}

// AOwn: the listen list of the URL's group or queue (empty: the machine's).
HTTP_ULONG OpenListener(uint16_t APort, const std::vector<std::vector<uint8_t>>& AOwn) {
  auto It = G().Listeners.find(APort);
  if (It != G().Listeners.end()) {
    if (!AOwn.empty() && AOwn != It->second.Own) return HTTPAPI_ERROR_SHARING_VIOLATION;
    ++It->second.Refs;
    return 0;
  }
  if (APort < 1024 && geteuid() != 0) return HTTPAPI_ERROR_ACCESS_DENIED;
  if (!AOwn.empty()) {
    const HTTP_ULONG R = OpenListedListener(APort, AOwn);
    if (R == 0) G().Listeners[APort].Own = AOwn;
    return R;
  }
  const auto Listed = HttpApiListenAddresses();
  if (!Listed.empty()) return OpenListedListener(APort, Listed);
  int Fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int Off = 0, One = 1;
  if (Fd >= 0) {
    setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &Off, sizeof Off);
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_port = htons(APort);
    A.sin6_addr = in6addr_any;
    if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
      const int E = errno;
      ::close(Fd);
      if (E == EADDRINUSE) return HTTPAPI_ERROR_SHARING_VIOLATION;
      if (E == EACCES || E == EPERM) return HTTPAPI_ERROR_ACCESS_DENIED;
      if (E != EAFNOSUPPORT && E != EADDRNOTAVAIL) return HTTPAPI_ERROR_INVALID_PARAMETER;
      Fd = -1;
    }
  }
  if (Fd < 0) {  // no IPv6 here
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0) return HTTPAPI_ERROR_INVALID_PARAMETER;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(APort);
    if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
      const int E = errno;
      ::close(Fd);
      return E == EADDRINUSE ? HTTPAPI_ERROR_SHARING_VIOLATION : HTTPAPI_ERROR_ACCESS_DENIED;
    }
  }
  if (listen(Fd, 1024) != 0) {
    ::close(Fd);
    return HTTPAPI_ERROR_SHARING_VIOLATION;
  }
  epoll_event Ev{};
  Ev.events = EPOLLIN;
  Ev.data.u64 = (uint64_t(1) << 56) | uint32_t(Fd);
  epoll_ctl(G().Epoll, EPOLL_CTL_ADD, Fd, &Ev);
  G().Listeners[APort] = {Fd, {}, 1, false, {}};
  G().ListenerFds[Fd] = APort;
  return 0;
}

// A group's or queue's own listen list from its property record.
HTTP_ULONG SetListenList(const void* AInfo, HTTP_ULONG ALength, std::vector<std::vector<uint8_t>>& AList) {
  if (ALength < sizeof(THTTP_KV_LISTEN_LIST_INFO)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  const auto& Info = *static_cast<const THTTP_KV_LISTEN_LIST_INFO*>(AInfo);
  if (Info.AddrCount && !Info.pAddrs) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::vector<std::vector<uint8_t>> L;
  for (HTTP_ULONG I = 0; I < Info.AddrCount; ++I) {
    auto A = HttpApiListenAddress(Info.pAddrs[I].pAddress, Info.pAddrs[I].AddrLength);
    if (A.empty()) return HTTPAPI_ERROR_INVALID_PARAMETER;
    if (std::find(L.begin(), L.end(), A) == L.end()) L.push_back(std::move(A));
  }
  AList = std::move(L);
  return 0;
}

void ReleaseListener(uint16_t APort) {
  auto It = G().Listeners.find(APort);
  if (It == G().Listeners.end() || --It->second.Refs > 0) return;
  epoll_ctl(G().Epoll, EPOLL_CTL_DEL, It->second.Fd, nullptr);
  ::close(It->second.Fd);
  G().ListenerFds.erase(It->second.Fd);
  for (int Fd : It->second.More) {
    epoll_ctl(G().Epoll, EPOLL_CTL_DEL, Fd, nullptr);
    ::close(Fd);
    G().ListenerFds.erase(Fd);
  }
  G().Listeners.erase(It);
}

HTTP_ULONG AddPrefix(TPrefix P) {
  if (G().InitCount == 0) return HTTPAPI_ERROR_INVALID_STATE;
  for (const TPrefix& Q : G().Prefixes)
    if (Q.Key == P.Key) return HTTPAPI_ERROR_ALREADY_EXISTS;
  // One socket a port: all its prefixes are http, or all https.
  const bool Secure = P.Scheme == "https";
  for (const TPrefix& Q : G().Prefixes)
    if (Q.Port == P.Port && (Q.Scheme == "https") != Secure) return HTTPAPI_ERROR_INVALID_PARAMETER;
  if (HTTP_ULONG R = OpenListener(P.Port, P.Group ? P.Group->Listen : P.Queue->Listen)) return R;
  G().Listeners[P.Port].Secure = Secure;
  G().Prefixes.push_back(std::move(P));
  return 0;
}

HTTP_ULONG RemovePrefix(const char16_t* AUrl, TQueue* AQueue, TUrlGroup* AGroup) {
  TPrefix P;
  if (!ParsePrefix(AUrl, P)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  for (auto It = G().Prefixes.begin(); It != G().Prefixes.end(); ++It) {
    if (It->Key == P.Key && It->Queue == AQueue && It->Group == AGroup) {
      const uint16_t Port = It->Port;
      G().Prefixes.erase(It);
      ReleaseListener(Port);
      return 0;
    }
  }
  return HTTPAPI_ERROR_FILE_NOT_FOUND;
}

void RemovePrefixesOf(TQueue* AQueue, TUrlGroup* AGroup) {
  for (size_t I = G().Prefixes.size(); I-- > 0;) {
    TPrefix& P = G().Prefixes[I];
    if ((AQueue && P.Queue == AQueue) || (AGroup && P.Group == AGroup)) {
      const uint16_t Port = P.Port;
      G().Prefixes.erase(G().Prefixes.begin() + long(I));
      ReleaseListener(Port);
    }
  }
}

void CloseQueue(const std::shared_ptr<TQueue>& Q) {
  Q->Closed = true;
  Q->Cond.notify_all();
  for (TWaiter* W : Q->Waiters) {
    W->Aborted = true;
    Release(W);
  }
  Q->Waiters.clear();
  for (auto& R : Q->Pending) {
    R->Conn->Broken = true;
    PostAction(R->Conn, true);
  }
  Q->Pending.clear();
  std::vector<std::shared_ptr<TRequest>> Ours;
  G().Requests.ForEach([&](const std::shared_ptr<TRequest>& R) {
    if (R->Queue == Q.get()) Ours.push_back(R);
  });
  for (const auto& R : Ours) {
    R->Conn->Broken = true;
    ::shutdown(R->Conn->Fd, SHUT_RDWR);
    PostAction(R->Conn, true);
    std::lock_guard<std::mutex> Ids(G().IdLock);
    UnlistRequest(R->Id);
  }
  RemovePrefixesOf(Q.get(), nullptr);
  for (auto& [Id, Grp] : G().Groups)
    if (Grp->Queue == Q) Grp->Queue = nullptr;
  if (!Q->Name.empty()) G().QueueNames.erase(Q->Name);
}

HTTP_HANDLE NewHandle(const std::shared_ptr<TQueue>& Q, bool AOwner) {
  auto H = std::make_shared<THandle>();
  H->Queue = Q;
  H->Owner = AOwner;
  const uintptr_t Id = uintptr_t(G().NextId++);
  std::lock_guard<std::mutex> Ids(G().IdLock);
  G().Handles[Id] = H;
  ++Q->Handles;
  return reinterpret_cast<HTTP_HANDLE>(Id);
}

HTTP_ULONG CloseHandle(HTTP_HANDLE AHandle) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto H = FindHandle(AHandle);
  if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> Ids(G().IdLock);
    G().Handles.erase(reinterpret_cast<uintptr_t>(AHandle));
  }
  if (H->Owner || --H->Queue->Handles == 0) CloseQueue(H->Queue);
  return 0;
}

// A handed-out request of this handle's queue, under Lock or IdLock.
std::shared_ptr<TRequest> FindRequest(HTTP_HANDLE AHandle, HTTP_REQUEST_ID AId, HTTP_ULONG& AError) {
  const THandle* H = HandleOf(AHandle);
  if (!H) {
    AError = HTTPAPI_ERROR_INVALID_HANDLE;
    return nullptr;
  }
  const TQueue* Queue = nullptr;
  const std::shared_ptr<TRequest>* R = G().Requests.Find(AId, &Queue);
  if (!R || Queue != H->Queue.get()) {
    AError = HTTPAPI_ERROR_CONNECTION_INVALID;
    return nullptr;
  }
  return *R;
}

// ---------------------------------------------------------------------------
// Copying a request into the caller's buffer

struct TLayout {
  char* Base;
  size_t Size;
  size_t Pos;
  bool Fits = true;
  void* Take(size_t N, size_t Align) {
    Pos = (Pos + Align - 1) / Align * Align;
    void* P = Fits && Pos + N <= Size ? Base + Pos : nullptr;
    Pos += N;
    if (!P) Fits = false;
    return P;
  }
  const char* Str(std::string_view S) {
    char* P = static_cast<char*>(Take(S.size() + 1, 1));
    if (P) {
      memcpy(P, S.data(), S.size());
      P[S.size()] = '\0';
    }
    return P;
  }
};

size_t CopyRequest(const TRequest& R, char* ABuf, size_t ASize) {
  TLayout L{ABuf, ASize, sizeof(THTTP_REQUEST)};
  const bool Whole = ASize >= sizeof(THTTP_REQUEST);
  alignas(THTTP_REQUEST) char Dummy[sizeof(THTTP_REQUEST)];  // cleared below, as the caller's record is
  THTTP_REQUEST& Q = *reinterpret_cast<THTTP_REQUEST*>(Whole ? ABuf : Dummy);
  memset(&Q, 0, sizeof Q);
  if (!Whole) L.Fits = false;
  Q.RequestId = R.Id;
  Q.ConnectionId = R.Conn->Id;
  Q.RawConnectionId = R.Conn->Id;
  Q.UrlContext = R.UrlContext;
  Q.Version = {1, R.Minor};
  Q.Verb = R.Verb;
  Q.Flags = R.BodyKind != TRequest::bNone ? HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS : 0;
  auto* Remote = static_cast<sockaddr_in6*>(L.Take(sizeof(sockaddr_in6), 8));
  auto* Local = static_cast<sockaddr_in6*>(L.Take(sizeof(sockaddr_in6), 8));
  if (Remote) *Remote = R.Conn->Remote;
  if (Local) *Local = R.Conn->Local;
  // A v4-mapped address is told as the IPv4 address it is.
  for (sockaddr_in6* A : {Remote, Local}) {
    if (A && A->sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&A->sin6_addr)) {
      sockaddr_in V4{};
      V4.sin_family = AF_INET;
      V4.sin_port = A->sin6_port;
      memcpy(&V4.sin_addr, &A->sin6_addr.s6_addr[12], 4);
      memset(A, 0, sizeof *A);
      memcpy(A, &V4, sizeof V4);
    }
  }
  Q.Address.pRemoteAddress = Remote;
  Q.Address.pLocalAddress = Local;
  auto* Unknown = static_cast<THTTP_UNKNOWN_HEADER*>(
      L.Take(sizeof(THTTP_UNKNOWN_HEADER) * R.Unknown.size(), alignof(THTTP_UNKNOWN_HEADER)));
  Q.Headers.UnknownHeaderCount = HTTP_USHORT(R.Unknown.size());
  Q.Headers.pUnknownHeaders = R.Unknown.empty() ? nullptr : Unknown;
  for (size_t I = 0; I < R.Unknown.size(); ++I) {
    const char* N = L.Str(R.Unknown[I].first);
    const char* V = L.Str(R.Unknown[I].second);
    if (Unknown) Unknown[I] = {HTTP_USHORT(R.Unknown[I].first.size()), HTTP_USHORT(R.Unknown[I].second.size()), N, V};
  }
  for (uint64_t Set = R.KnownSet; Set; Set &= Set - 1) {  // the ids that came, in order
    const int K = __builtin_ctzll(Set);
    const std::string_view V = R.Known(K);
    Q.Headers.KnownHeaders[K].pRawValue = L.Str(V);
    Q.Headers.KnownHeaders[K].RawValueLength = HTTP_USHORT(std::min<size_t>(V.size(), 0xFFFF));
  }
  Q.pRawUrl = L.Str(R.RawUrl);
  Q.RawUrlLength = HTTP_USHORT(std::min<size_t>(R.RawUrl.size(), 0xFFFF));
  if (R.Verb == HttpVerbUnknown) {
    Q.pUnknownVerb = L.Str(R.Method);
    Q.UnknownVerbLength = HTTP_USHORT(R.Method.size());
  }
  auto* Url = static_cast<char16_t*>(L.Take((R.CookedUrl.size() + 1) * 2, 2));
  if (Url) {
    memcpy(Url, R.CookedUrl.c_str(), (R.CookedUrl.size() + 1) * 2);
    Q.CookedUrl.pFullUrl = Url;
    Q.CookedUrl.FullUrlLength = HTTP_USHORT(std::min<size_t>(R.CookedUrl.size() * 2, 0xFFFE));
    Q.CookedUrl.pHost = Url + R.HostOff;
    Q.CookedUrl.HostLength = HTTP_USHORT(R.HostLen * 2);
    Q.CookedUrl.pAbsPath = Url + R.PathOff;
    Q.CookedUrl.AbsPathLength = HTTP_USHORT(R.PathLen * 2);
    Q.CookedUrl.pQueryString = R.QueryLen ? Url + R.QueryOff : nullptr;
    Q.CookedUrl.QueryStringLength = HTTP_USHORT(R.QueryLen * 2);
  }
  if (!L.Fits && Whole) {  // the caller learns the id and the size it needs
    memset(&Q, 0, sizeof Q);
    Q.RequestId = R.Id;
    Q.ConnectionId = R.Conn->Id;
  }
  return L.Pos;
}

// ---------------------------------------------------------------------------
// Entity bodies (caller's thread)

// Reads up to ASize bytes: what the listener read ahead, else the socket.
// 0 with AError set when the connection failed or stalled.
size_t ReadSome(TRequest& R, char* ABuf, size_t ASize, HTTP_ULONG& AError, int ATimeoutMs) {
  TConn& C = *R.Conn;
  if (!C.Buf.empty()) {
    const size_t N = std::min(ASize, C.Buf.size());
    memcpy(ABuf, C.Buf.data(), N);
    C.Buf.erase(0, N);
    return N;
  }
  while (C.Ssl && !C.Broken) {
    ERR_clear_error();
    const int N = SSL_read(C.Ssl, ABuf, int(std::min<size_t>(ASize, 1 << 30)));
    if (N > 0) return size_t(N);
    const int E = SSL_get_error(C.Ssl, N);
    if (E != SSL_ERROR_WANT_READ && E != SSL_ERROR_WANT_WRITE) break;
    pollfd P{C.Fd, short(E == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    if (::poll(&P, 1, ATimeoutMs) <= 0) break;
  }
  for (;;) {
    if (C.Broken || C.Ssl) break;
    ssize_t N = ::recv(C.Fd, ABuf, ASize, 0);
    if (N > 0) return size_t(N);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd P{C.Fd, POLLIN, 0};
      if (::poll(&P, 1, ATimeoutMs) > 0) continue;
    }
    break;
  }
  // Gone or stalled: the client learns it at once.
  C.Broken = true;
  ::shutdown(C.Fd, SHUT_RDWR);
  AError = HTTPAPI_ERROR_CONNECTION_INVALID;
  return 0;
}

bool ReadByte(TRequest& R, char& ACh, HTTP_ULONG& AError, int ATimeoutMs) {
  return ReadSome(R, &ACh, 1, AError, ATimeoutMs) == 1;
}

// Reads the chunked coding's framing up to data or its end: what the
// listener read ahead, else a byte at a time, so that no byte of the next
// request is taken off the socket. False when the connection failed.
bool ReadChunkFraming(TRequest& R, THttpChunkReader::TStep& AStep, HTTP_ULONG& AError, int ATimeoutMs) {
  TConn& C = *R.Conn;
  for (;;) {
    size_t Used = 0;
    if (!C.Buf.empty()) {
      AStep = R.Chunks.Read(C.Buf.data(), C.Buf.size(), Used);
      C.Buf.erase(0, Used);
    } else {
      char Ch;
      if (!ReadByte(R, Ch, AError, ATimeoutMs)) return false;
      AStep = R.Chunks.Read(&Ch, 1, Used);
    }
    if (AStep != THttpChunkReader::Need) return true;
  }
}

void FailBody(TRequest& R, int AStatus) {
  R.FailedWith = AStatus;
  SendError(*R.Conn, AStatus);
  R.Conn->Broken = true;
  ::shutdown(R.Conn->Fd, SHUT_RDWR);
}

HTTP_ULONG ReadBody(TRequest& R, char* ABuf, HTTP_ULONG ASize, HTTP_ULONG& AGot, const THTTP_KV_LIMITS_INFO& L) {
  AGot = 0;
  HTTP_ULONG Error = 0;
  const int Timeout = int(L.EntityBodyMs);
  if (R.BodyDone) return HTTPAPI_ERROR_HANDLE_EOF;
  if (R.Conn->Broken) return HTTPAPI_ERROR_CONNECTION_INVALID;
  if (!R.ContinueSent) {
    R.ContinueSent = true;
    if (R.Minor >= 1 && LowerEquals(R.Known(HttpHeaderExpect), "100-continue") && R.Conn->Buf.empty()) {
      static const char cContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!ConnWrite(*R.Conn, cContinue, sizeof cContinue - 1)) return HTTPAPI_ERROR_CONNECTION_INVALID;
    }
  }
  if (R.BodyKind == TRequest::bLength) {
    const size_t N = ReadSome(R, ABuf, size_t(std::min<uint64_t>(ASize, R.BodyLeft)), Error, Timeout);
    if (N == 0) return Error;
    R.BodyLeft -= N;
    R.BodyDone = R.BodyLeft == 0;
    AGot = HTTP_ULONG(N);
    return 0;
  }
  while (AGot < ASize) {
    if (R.Chunks.Left() == 0) {
      THttpChunkReader::TStep Step;
      if (!ReadChunkFraming(R, Step, Error, Timeout)) return Error;
      if (Step == THttpChunkReader::Failed) {
        FailBody(R, HttpFaultStatus(R.Chunks.Fault()));
        return HTTPAPI_ERROR_CONNECTION_INVALID;
      }
      if (Step == THttpChunkReader::Done) {
        R.BodyDone = true;
        break;
      }
      if (R.BodyTotal + R.Chunks.Left() > L.MaxEntityBody) {
        FailBody(R, 413);
        return HTTPAPI_ERROR_CONNECTION_INVALID;
      }
      continue;
    }
    if (AGot > 0 && R.Conn->Buf.empty()) break;  // hand out what we have rather than wait
    const size_t N = ReadSome(R, ABuf + AGot, size_t(std::min<uint64_t>(ASize - AGot, R.Chunks.Left())), Error, Timeout);
    if (N == 0) return Error;
    AGot += HTTP_ULONG(N);
    R.Chunks.Took(N);
    R.BodyTotal += N;
  }
  return AGot > 0 || !R.BodyDone ? 0 : HTTPAPI_ERROR_HANDLE_EOF;
}

// ---------------------------------------------------------------------------
// Answers (caller's thread)

constexpr auto cKnownResponseNameLengths = [] {
  std::array<uint8_t, HttpHeaderResponseMaximum> L{};
  for (int K = 0; K < HttpHeaderResponseMaximum; ++K) L[K] = uint8_t(std::string_view(cKnownResponseNames[K]).size());
  return L;
}();

// What a head may get besides the status line and the caller's headers: a
// Content-Length or Transfer-Encoding line, Date, Connection and the blank line.
constexpr size_t cHeadTailBound = 16 + 20 + 2 + 28 + 6 + 64 + 2 + 24 + 2;

// Each sending thread builds its heads in one buffer, kept; a head held for
// its body takes the buffer along and a sending thread gets it back.
std::unique_ptr<std::string>& HeadRoom() {
  thread_local std::unique_ptr<std::string> Room;
  return Room;
}

// No CR, LF or NUL in S; eight bytes at a time.
bool CleanText(const char* S, size_t N) {
  constexpr uint64_t cOnes = 0x0101010101010101ull, cHighs = 0x8080808080808080ull;
  auto HasZero = [](uint64_t V) { return (V - cOnes) & ~V & cHighs; };
  for (; N >= 8; S += 8, N -= 8) {
    uint64_t X;
    memcpy(&X, S, 8);
    if (HasZero(X) | HasZero(X ^ (cOnes * '\r')) | HasZero(X ^ (cOnes * '\n'))) return false;
  }
  for (; N; ++S, --N)
    if (*S == '\r' || *S == '\n' || *S == '\0') return false;
  return true;
}

bool CleanName(const char* S, size_t N) {
  if (N == 0) return false;
  for (size_t I = 0; I < N; ++I)
    if (!HttpIsTokenChar((unsigned char)S[I])) return false;
  return true;
}

// Gathers what goes out (the held head, chunk framing, memory chunks) into
// one sendmsg; a file chunk first flushes what is gathered.
class TWriter {
 public:
  // The vector of each thread is reused: no allocation per answer.
  explicit TWriter(TConn& AConn) : FConn(AConn), FFd(AConn.Fd), FIov(ThreadIov()) { FIov.clear(); }
  ~TWriter() { FIov.clear(); }
  void Add(const char* AData, size_t ASize) {
    if (ASize == 0) return;
    if (FIov.size() >= 512) Flush();
    FIov.push_back({const_cast<char*>(AData), ASize});
  }
  // Text that must live until the flush.
  void AddCopy(std::string AText) {
    FKeep.push_back(std::move(AText));
    Add(FKeep.back().data(), FKeep.back().size());
  }
  // AMore: more follows at once (a file): the kernel holds a short piece to
  // go out with it, one segment and one wake of the peer fewer.
  bool Flush(bool AMore = false) {
    if (FConn.Ssl) {  // one TLS record run for all of it
      std::string All;
      for (const iovec& V : FIov) All.append(static_cast<const char*>(V.iov_base), V.iov_len);
      FIov.clear();
      FKeep.clear();
      if (FOk && !All.empty()) FOk = ConnWrite(FConn, All.data(), All.size());
      return FOk;
    }
    size_t I = 0;
    while (FOk && I < FIov.size()) {
      msghdr M{};
      M.msg_iov = FIov.data() + I;
      M.msg_iovlen = std::min<size_t>(FIov.size() - I, 1024);
      ssize_t N = ::sendmsg(FFd, &M, MSG_NOSIGNAL | (AMore ? MSG_MORE : 0));  // no SIGPIPE from a gone client
      if (N < 0 && errno == EINTR) continue;
      if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd P{FFd, POLLOUT, 0};
        if (::poll(&P, 1, cSendTimeoutMs) <= 0 || (P.revents & (POLLERR | POLLHUP | POLLNVAL))) FOk = false;
        continue;
      }
      if (N <= 0) {
        FOk = false;
        break;
      }
      size_t Left = size_t(N);
      while (I < FIov.size() && Left >= FIov[I].iov_len) Left -= FIov[I++].iov_len;
      if (Left) {
        FIov[I].iov_base = static_cast<char*>(FIov[I].iov_base) + Left;
        FIov[I].iov_len -= Left;
      }
    }
    FIov.clear();
    FKeep.clear();
    return FOk;
  }
  bool Ok() const { return FOk; }
  void Fail() { FOk = false; }

 private:
  static std::vector<iovec>& ThreadIov() {
    thread_local std::vector<iovec> V;
    return V;
  }
  TConn& FConn;
  int FFd;
  bool FOk = true;
  std::vector<iovec>& FIov;
  std::list<std::string> FKeep;  // stays put as it grows; empty, it allocates nothing
};

// Writes the chunks with the request's framing (after a head still held);
// false when the connection failed.
// The held head of R told to close: its lines that claim keep-alive go, and
// its Connection line says close.
void HeldHeadCloses(TRequest& R) {
  std::string& T = *R.HeldHead;
  T.resize(R.HeldTail);
  // The later cut first, so that the other's offset still holds.
  auto [A, B] = R.HeldCuts;
  if (A.first < B.first) std::swap(A, B);
  for (const auto& [Off, Len] : {A, B})
    if (Len) T.erase(Off, Len);
  T += "Connection: close\r\n\r\n";
  R.HeldSaysClose = true;
  R.CloseAfter = true;
}

bool WriteChunks(TRequest& R, HTTP_USHORT ACount, const THTTP_DATA_CHUNK* AChunks, HTTP_ULONG& ASent, bool ALast,
                 const std::string* AHead = nullptr, bool ACloses = false) {
  const int Fd = R.Conn->Fd;
  // A held head is written from the request; once out, its room goes to this
  // thread's head buffer when that is smaller (no allocation a held head).
  struct TGiveBack {
    std::unique_ptr<std::string>* Held;
    ~TGiveBack() {
      if (!Held) return;
      std::unique_ptr<std::string>& Mine = HeadRoom();
      if (!Mine || Mine->capacity() < (*Held)->capacity()) Mine.swap(*Held);
      Held->reset();
    }
  } GiveBack{!AHead && R.HeldHead ? &R.HeldHead : nullptr};
  if (GiveBack.Held && ALast && ACloses && !R.HeldSaysClose) HeldHeadCloses(R);
  TWriter W(*R.Conn);  // flushed, at the latest, before GiveBack runs
  if (AHead)
    W.Add(AHead->data(), AHead->size());  // lives until the last flush below
  else if (GiveBack.Held)
    W.Add(R.HeldHead->data(), R.HeldHead->size());
  for (HTTP_USHORT I = 0; I < ACount && W.Ok(); ++I) {
    const THTTP_DATA_CHUNK& D = AChunks[I];
    uint64_t Len;
    int File = -1;
    uint64_t Off = 0;
    if (D.DataChunkType == HttpDataChunkFromMemory) {
      Len = D.FromMemory.BufferLength;
    } else if (D.DataChunkType == HttpDataChunkFromFileHandle) {
      File = int(reinterpret_cast<intptr_t>(D.FromFileHandle.FileHandle));
      if (File < 0) return false;
      Off = D.FromFileHandle.ByteRange.StartingOffset;
      Len = D.FromFileHandle.ByteRange.Length;
      if (Len == HTTP_BYTE_RANGE_TO_EOF) {
        struct stat St;
        if (fstat(File, &St) != 0) return false;
        Len = uint64_t(St.st_size) > Off ? uint64_t(St.st_size) - Off : 0;
      }
    } else {
      return false;
    }
    if (R.Head || R.Framing == TRequest::fNone || Len == 0) continue;
    if (R.Framing == TRequest::fLength) Len = std::min(Len, R.RespLeft);
    if (Len == 0) continue;
    if (R.Framing == TRequest::fChunked) {
      char H[32];
      snprintf(H, sizeof H, "%llx\r\n", (unsigned long long)Len);
      W.AddCopy(H);
    }
    if (File >= 0) {
      if (!W.Flush(true) || !(R.Conn->Ssl ? ConnSendFile(*R.Conn, File, Off, Len) : SendFile(Fd, File, Off, Len)))
        return false;
    } else {
      W.Add(static_cast<const char*>(D.FromMemory.pBuffer), size_t(Len));
    }
    if (R.Framing == TRequest::fChunked) W.Add("\r\n", 2);
    if (R.Framing == TRequest::fLength) R.RespLeft -= Len;
    ASent += HTTP_ULONG(std::min<uint64_t>(Len, 0xFFFFFFFFu));
  }
  if (ALast && R.Framing == TRequest::fChunked) W.Add("0\r\n\r\n", 5);
  return W.Flush();
}

// The last send of an answer: the connection goes on (read on by the
// listener, at once when the next request came already) or closes.
void FinishAnswerLocked(const std::shared_ptr<TRequest>& R, bool ADisconnect);

// Whether the connection closes after R's answer.
bool AnswerCloses(const TRequest& R, bool ADisconnect) {
  return R.Conn->Broken || ADisconnect || R.CloseAfter || !R.KeepAlive || !R.BodyDone ||
         (R.Framing == TRequest::fLength && R.RespLeft > 0) || R.Framing == TRequest::fClose;
}

void FinishAnswer(const std::shared_ptr<TRequest>& R, bool ADisconnect) {
  thread_local TWakeList ToWake;
  TConn& C = *R->Conn;
  // A kept connection with nothing read ahead and no event since its head:
  // the answer ends without the engine lock, which the I/O thread holds for
  // its batches. Whoever holds it next settles the connection (Settle).
  if (!AnswerCloses(*R, ADisconnect) && !C.Gone && !C.Ssl && C.Buf.empty() &&
      !R->DisconnectAsked.load(std::memory_order_acquire)) {
    {
      std::lock_guard<std::mutex> Ids(G().IdLock);
      UnlistRequest(R->Id);
    }
    C.FinishedAt.store(TClock::now().time_since_epoch().count(), std::memory_order_relaxed);
    uint8_t Expected = TConn::pApp;
    if (C.Phase.compare_exchange_strong(Expected, 0, std::memory_order_acq_rel)) return;
  }
  {
    std::lock_guard<std::mutex> Guard(G().Lock);
    FinishAnswerLocked(R, ADisconnect);
    TakeToWake(ToWake);
  }
  WakeAndClear(ToWake);
}

// The next request of a kept connection may be parsed here already.
void FinishAnswerLocked(const std::shared_ptr<TRequest>& R, bool ADisconnect) {
  const bool Close = AnswerCloses(*R, ADisconnect);
  {
    std::lock_guard<std::mutex> Ids(G().IdLock);
    UnlistRequest(R->Id);
  }
  R->DisconnectEvents.clear();
  const std::shared_ptr<TConn> C = R->Conn;
  if (C->Current == R) C->Current = nullptr;
  if (C->Gone) C->Broken = true;
  if (!G().Conns.count(C->Id)) return;
  if (C->Broken) {
    DropConn(C);
  } else if (Close) {
    StartLinger(C);
  } else {
    C->State = TConn::sHead;
    C->Phase.store(0, std::memory_order_relaxed);
    C->LastActivity = TClock::now();
    // Edges that came while the application had it were ignored, and bytes
    // TLS decrypted already are no event at all: read on (and parse) now.
    // Without either, nothing is waiting and the next bytes raise an edge.
    const bool Read = C->EdgeInApp || C->Ssl || !C->Buf.empty();
    C->EdgeInApp = false;
    if (Read) OnConnEvent(C, EPOLLIN);
  }
}

void FailAnswer(const std::shared_ptr<TRequest>& R) {
  R->Conn->Broken = true;
  ::shutdown(R->Conn->Fd, SHUT_RDWR);
  FinishAnswer(R, true);
}

// ---------------------------------------------------------------------------
// An answer's head, as HttpSendHttpResponse writes it

// What the caller's known headers tell the listener about the answer.
struct TAnswerHeaders {
  uint32_t Given = 0;  // the known headers with a value, a bit each
  bool HasLength = false, HasDate = false, HasConnection = false, HasTE = false, AppCloses = false;
  uint64_t Length = 0;  // with HasLength
};

uint32_t GivenKnownHeaders(const THTTP_RESPONSE& A) {
  uint32_t Given = 0;
  static_assert(HttpHeaderResponseMaximum <= 32);
#pragma GCC unroll 32
  for (int K = 0; K < HttpHeaderResponseMaximum; ++K)
    Given |= uint32_t(A.Headers.KnownHeaders[K].RawValueLength != 0) << K;
  return Given;
}

// A line break in a header would let the text forge headers of its own; an
// unknown header's name is a token. ABound: the longest the head can be.
bool CleanHead(const THTTP_RESPONSE& A, uint32_t AGiven, size_t& ABound) {
  if (A.StatusCode < 100 || A.StatusCode > 999 || (A.ReasonLength && !A.pReason) ||
      !CleanText(A.pReason, A.ReasonLength))
    return false;
  size_t Bound = 9 + 3 + 1 + A.ReasonLength + 2 + cHeadTailBound;
  for (uint32_t Set = AGiven; Set; Set &= Set - 1) {
    const int K = __builtin_ctz(Set);
    const THTTP_KNOWN_HEADER& H = A.Headers.KnownHeaders[K];
    if (!H.pRawValue || !CleanText(H.pRawValue, H.RawValueLength)) return false;
    Bound += cKnownResponseNameLengths[K] + 4 + H.RawValueLength;
  }
  for (HTTP_USHORT I = 0; I < A.Headers.UnknownHeaderCount; ++I) {
    const THTTP_UNKNOWN_HEADER& H = A.Headers.pUnknownHeaders[I];
    if (!H.pName || !CleanName(H.pName, H.NameLength) || (H.RawValueLength && !H.pRawValue) ||
        !CleanText(H.pRawValue, H.RawValueLength))
      return false;
    Bound += H.NameLength + 4 + H.RawValueLength;
  }
  ABound = Bound;
  return true;
}

// The known headers that decide the framing and the connection; false for a
// Content-Length that is not one length.
bool ReadFramingHeaders(const THTTP_RESPONSE& A, TAnswerHeaders& H) {
  for (uint32_t Set = H.Given; Set; Set &= Set - 1) {
    const int K = __builtin_ctz(Set);
    const THTTP_KNOWN_HEADER& Known = A.Headers.KnownHeaders[K];
    const std::string_view V(Known.pRawValue, Known.RawValueLength);
    if (K == HttpHeaderContentLength) {
      THttpLength L;
      L.Add(THttpLengthForm::Single, V);
      if (L.Fault != THttpFault::None) return false;
      H.HasLength = true;
      H.Length = L.Value;
    }
    if (K == HttpHeaderDate) H.HasDate = true;
    if (K == HttpHeaderConnection) {
      H.HasConnection = true;
      H.AppCloses = ContainsLower(V, "close");
    }
    if (K == HttpHeaderTransferEncoding) H.HasTE = true;
  }
  return true;
}

// The caller's own Transfer-Encoding is its to write; an answer that has no
// body by its status or method, none; else the caller's length, or, with
// more to come, chunks (HTTP/1.1) or the close (HTTP/1.0); a whole answer in
// this one call is measured.
void ChooseFraming(TRequest& R, const THTTP_RESPONSE& A, const TAnswerHeaders& H, bool AMore) {
  const bool NoBody = R.Head || A.StatusCode < 200 || A.StatusCode == 204 || A.StatusCode == 304;
  R.Framing = H.HasTE       ? TRequest::fRaw
              : NoBody      ? TRequest::fNone
              : H.HasLength ? TRequest::fLength
              : AMore       ? (R.Minor >= 1 ? TRequest::fChunked : TRequest::fClose)
                            : TRequest::fLength;
}

// Writes a head in place into room sized for the longest it can be: no
// allocation and no append call a line.
class THeadText {
 public:
  explicit THeadText(char* AStart) : FStart(AStart), FP(AStart) {}
  void Put(const char* AData, size_t ASize) {
    if (ASize) memcpy(FP, AData, ASize);
    FP += ASize;
  }
  void Number(uint64_t AValue, size_t AMaxDigits) { FP = std::to_chars(FP, FP + AMaxDigits, AValue).ptr; }
  void Line(const char* AName, size_t ANameLength, const char* AValue, size_t AValueLength) {
    Put(AName, ANameLength);
    Put(": ", 2);
    if (AValue) Put(AValue, AValueLength);
    Put("\r\n", 2);
  }
  size_t Size() const { return size_t(FP - FStart); }

 private:
  char* const FStart;
  char* FP;
};

void WriteStatusLine(THeadText& T, const THTTP_RESPONSE& A) {
  T.Put("HTTP/1.1 ", 9);
  T.Number(A.StatusCode, 3);
  T.Put(" ", 1);
  if (A.pReason) T.Put(A.pReason, A.ReasonLength);
  T.Put("\r\n", 2);
}

// The caller's headers, the known ones in the order of their ids. The
// connection's fate is the listener's to tell when it closes: the caller's
// lines that claim keep-alive are left out then; on a connection that stays,
// where they are is kept, for a held head told to close later.
void WriteHeaderLines(THeadText& T, TRequest& R, const THTTP_RESPONSE& A, const TAnswerHeaders& H, bool AWillClose) {
  for (uint32_t Set = H.Given; Set; Set &= Set - 1) {
    const int K = __builtin_ctz(Set);
    const THTTP_KNOWN_HEADER& Known = A.Headers.KnownHeaders[K];
    const bool Cut = K == HttpHeaderKeepAlive || (K == HttpHeaderConnection && !H.AppCloses);
    if (AWillClose && Cut) continue;
    const size_t LineStart = T.Size();
    T.Line(cKnownResponseNames[K], cKnownResponseNameLengths[K], Known.pRawValue, Known.RawValueLength);
    if (Cut) R.HeldCuts[K == HttpHeaderKeepAlive] = {LineStart, T.Size() - LineStart};
  }
  for (HTTP_USHORT I = 0; I < A.Headers.UnknownHeaderCount; ++I) {
    const THTTP_UNKNOWN_HEADER& U = A.Headers.pUnknownHeaders[I];
    T.Line(U.pName, U.NameLength, U.pRawValue, U.RawValueLength);
  }
}

// The bytes of the chunks given with the head; false when a file chunk's
// handle is no open file.
bool EntityLength(const THTTP_RESPONSE& A, uint64_t& ASum) {
  uint64_t Sum = 0;
  for (HTTP_USHORT I = 0; I < A.EntityChunkCount; ++I) {
    const THTTP_DATA_CHUNK& D = A.pEntityChunks[I];
    if (D.DataChunkType == HttpDataChunkFromMemory) {
      Sum += D.FromMemory.BufferLength;
    } else if (D.DataChunkType == HttpDataChunkFromFileHandle) {
      struct stat St;
      const int F = int(reinterpret_cast<intptr_t>(D.FromFileHandle.FileHandle));
      if (F < 0 || fstat(F, &St) != 0) return false;
      const uint64_t Off = D.FromFileHandle.ByteRange.StartingOffset;
      const uint64_t Size = uint64_t(St.st_size) > Off ? uint64_t(St.st_size) - Off : 0;
      Sum += D.FromFileHandle.ByteRange.Length == HTTP_BYTE_RANGE_TO_EOF ? Size
                                                                         : std::min(Size, D.FromFileHandle.ByteRange.Length);
    }
  }
  ASum = Sum;
  return true;
}

// The line of the framing the listener chose, and the bytes a measured body
// still owes; false as EntityLength.
bool WriteFramingLine(THeadText& T, TRequest& R, const THTTP_RESPONSE& A, const TAnswerHeaders& H) {
  if (R.Framing == TRequest::fNone) {
    if (!H.HasLength && !R.Head) T.Put("Content-Length: 0\r\n", 19);
  } else if (R.Framing == TRequest::fLength && H.HasLength) {
    R.RespLeft = H.Length;
  } else if (R.Framing == TRequest::fChunked) {
    T.Put("Transfer-Encoding: chunked\r\n", 28);
  } else if (R.Framing == TRequest::fLength) {
    uint64_t Sum;
    if (!EntityLength(A, Sum)) return false;
    R.RespLeft = Sum;
    T.Put("Content-Length: ", 16);
    T.Number(Sum, 20);
    T.Put("\r\n", 2);
  }
  return true;
}

// Date, unless the caller gave one, the Connection line and the blank line.
void WriteHeadTail(THeadText& T, TRequest& R, const TAnswerHeaders& H, bool AWillClose) {
  if (!H.HasDate) {
    const std::string& Date = DateText();
    T.Line("Date", 4, Date.data(), Date.size());
  }
  // From here on a head held for its body may still be told to close (see
  // WriteChunks).
  R.HeldTail = T.Size();
  R.HeldSaysClose = AWillClose;
  if (AWillClose ? !H.AppCloses : !H.HasConnection && R.Minor == 0)
    AWillClose ? T.Put("Connection: close\r\n", 19) : T.Put("Connection: keep-alive\r\n", 24);
  T.Put("\r\n", 2);
}

}  // namespace

// ---------------------------------------------------------------------------
// For the fuzz target

THttpApiParsed HttpApiParseForFuzz(const std::string& AInput, const std::vector<size_t>& AReads,
                                   const THTTP_KV_LIMITS_INFO& ALimits) {
  THttpApiParsed P;
  TRequest R;
  P.Status = ReadHead(AInput, ALimits, &R, P.HeadLen);
  if (P.Status != -1) return P;
  auto C = std::make_shared<TConn>();  // no socket: the body is what follows the head
  C->Buf = AInput.substr(P.HeadLen);
  R.Conn = C;
  R.Id = 1;
  R.CookedUrl = u"http://fuzz:1/";
  R.PathOff = 13;
  R.PathLen = 1;
  R.HostOff = 7;
  R.HostLen = 6;
  R.QueryOff = 14;
  std::vector<char> Buf(CopyRequest(R, nullptr, 0));
  if (CopyRequest(R, Buf.data(), Buf.size()) != Buf.size()) abort();
  const auto& Q = *reinterpret_cast<const THTTP_REQUEST*>(Buf.data());
  P.Summary = std::to_string(Q.Verb) + " " + std::string(Q.pRawUrl, Q.RawUrlLength) + " 1." +
              std::to_string(Q.Version.MinorVersion) + "\n";
  // The path as handlers get it: rooted, and no dot segment left in it.
  const std::string_view Raw = R.RawUrl;
  std::string Cooked;
  if (!Raw.empty() && Raw[0] == '/' && CookPath(Raw.substr(0, Raw.find('?')), Cooked)) {
    const std::string Ends = Cooked + "/";
    if (Cooked[0] != '/' || Ends.find("/./") != std::string::npos || Ends.find("/../") != std::string::npos) abort();
    P.Summary += Cooked + "\n";
  }
  for (int K = 0; K < HttpHeaderRequestMaximum; ++K)
    if (Q.Headers.KnownHeaders[K].pRawValue)
      P.Summary += std::to_string(K) + ": " +
                   std::string(Q.Headers.KnownHeaders[K].pRawValue, Q.Headers.KnownHeaders[K].RawValueLength) + "\n";
  for (int I = 0; I < Q.Headers.UnknownHeaderCount; ++I)
    P.Summary += std::string(Q.Headers.pUnknownHeaders[I].pName) + ": " + Q.Headers.pUnknownHeaders[I].pRawValue + "\n";
  std::vector<char> Block(65536);
  THTTP_KV_LIMITS_INFO L = ALimits;
  L.EntityBodyMs = 1;
  for (size_t I = 0;; ++I) {
    const size_t Want = std::max<size_t>(1, std::min<size_t>(AReads.empty() ? 65536 : AReads[I % AReads.size()], 65536));
    HTTP_ULONG Got = 0;
    const HTTP_ULONG E = ReadBody(R, Block.data(), HTTP_ULONG(Want), Got, L);
    P.Body.append(Block.data(), Got);
    if (E != 0) {
      P.BodyResult = E;
      break;
    }
    if (Got == 0 && R.BodyDone) {
      P.BodyResult = HTTPAPI_ERROR_HANDLE_EOF;
      break;
    }
  }
  P.BodyStatus = R.FailedWith;
  C->Fd = -1;
  return P;
}

// ---------------------------------------------------------------------------
// Exports

extern "C" {

HTTP_ULONG HttpInitialize(THTTPAPI_VERSION Version, HTTP_ULONG Flags, void*) {
  if ((Version.HttpApiMajorVersion != 1 && Version.HttpApiMajorVersion != 2) || Version.HttpApiMinorVersion != 0)
    return HTTPAPI_ERROR_INVALID_PARAMETER;
  if (Flags & ~(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (G().InitCount++ > 0) return 0;
  HttpApiReadConfiguration();
  G().Epoll = epoll_create1(EPOLL_CLOEXEC);
  G().Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event Ev{};
  Ev.events = EPOLLIN;
  Ev.data.u64 = uint64_t(3) << 56;
  epoll_ctl(G().Epoll, EPOLL_CTL_ADD, G().Wake, &Ev);
  G().Stop = false;
  G().IoThread = std::thread(IoLoop);
  return 0;
}

HTTP_ULONG HttpTerminate(HTTP_ULONG, void*) {
  std::thread T;
  {
    std::lock_guard<std::mutex> Guard(G().Lock);
    if (G().InitCount == 0) return HTTPAPI_ERROR_INVALID_STATE;
    if (--G().InitCount > 0) return 0;
    G().Stop = true;
    T = std::move(G().IoThread);
  }
  T.join();
  std::lock_guard<std::mutex> Guard(G().Lock);
  std::vector<std::shared_ptr<TQueue>> Queues;
  for (auto& [Id, H] : G().Handles) Queues.push_back(H->Queue);
  for (auto& Q : Queues) CloseQueue(Q);
  std::unique_lock<std::mutex> Ids(G().IdLock);
  G().Handles.clear();
  G().Groups.clear();
  G().Sessions.clear();
  G().Prefixes.clear();
  for (auto& [Port, L] : G().Listeners) {
    ::close(L.Fd);
    for (int Fd : L.More) ::close(Fd);
  }
  G().Listeners.clear();
  G().ListenerFds.clear();
  for (auto& [Port, Ctx] : G().Certificates) SSL_CTX_free(Ctx);
  G().Certificates.clear();
  for (auto& [Binding, Ctx] : G().StoreCertificates) SSL_CTX_free(Ctx);
  G().StoreCertificates.clear();
  for (auto& [Id, C] : G().Conns) {
    ::shutdown(C->Fd, SHUT_RDWR);
    C->Current = nullptr;
  }
  G().Conns.clear();
  G().Requests.Clear();
  Ids.unlock();
  G().Actions.clear();
  G().Again.clear();
  ::close(G().Epoll);
  ::close(G().Wake);
  G().Epoll = G().Wake = -1;
  return 0;
}

HTTP_ULONG HttpCreateHttpHandle(HTTP_HANDLE* RequestQueueHandle, HTTP_ULONG) {
  if (!RequestQueueHandle) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (G().InitCount == 0) return HTTPAPI_ERROR_INVALID_STATE;
  *RequestQueueHandle = NewHandle(std::make_shared<TQueue>(), true);
  return 0;
}

HTTP_ULONG HttpAddUrl(HTTP_HANDLE RequestQueueHandle, const char16_t* pFullyQualifiedUrl, void*) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto H = FindHandle(RequestQueueHandle);
  if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
  TPrefix P;
  if (!ParsePrefix(pFullyQualifiedUrl, P)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  P.Queue = H->Queue.get();
  return AddPrefix(std::move(P));
}

HTTP_ULONG HttpRemoveUrl(HTTP_HANDLE RequestQueueHandle, const char16_t* pFullyQualifiedUrl) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto H = FindHandle(RequestQueueHandle);
  if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
  return RemovePrefix(pFullyQualifiedUrl, H->Queue.get(), nullptr);
}

HTTP_ULONG HttpCloseHttpHandle(HTTP_HANDLE RequestQueueHandle) { return CloseHandle(RequestQueueHandle); }

HTTP_ULONG HttpKvSetSslCertificateFiles(HTTP_USHORT Port, const char16_t* pCertificateFile, const char16_t* pKeyFile) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (G().InitCount == 0) return HTTPAPI_ERROR_INVALID_STATE;
  auto Old = G().Certificates.find(Port);
  if (Old != G().Certificates.end()) {
    SSL_CTX_free(Old->second);
    G().Certificates.erase(Old);
  }
  if (!pCertificateFile) return 0;
  SSL_CTX* Ctx = HttpApiNewServerContext();
  if (!Ctx) return HTTPAPI_ERROR_INVALID_PARAMETER;
  const std::string Cert = Utf16ToUtf8(pCertificateFile);
  const std::string Key = Utf16ToUtf8(pKeyFile ? pKeyFile : pCertificateFile);
  if (SSL_CTX_use_certificate_chain_file(Ctx, Cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(Ctx, Key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(Ctx) != 1) {
    ERR_clear_error();
    SSL_CTX_free(Ctx);
    return HTTPAPI_ERROR_FILE_NOT_FOUND;
  }
  G().Certificates[Port] = Ctx;
  return 0;
}

HTTP_ULONG HttpCreateServerSession(THTTPAPI_VERSION Version, HTTP_SERVER_SESSION_ID* ServerSessionId, HTTP_ULONG) {
  if (!ServerSessionId || Version.HttpApiMajorVersion != 2) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (G().InitCount == 0) return HTTPAPI_ERROR_INVALID_STATE;
  *ServerSessionId = G().NextId++;
  G().Sessions[*ServerSessionId] = 1;
  return 0;
}

HTTP_ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID ServerSessionId) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (!G().Sessions.erase(ServerSessionId)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  for (auto It = G().Groups.begin(); It != G().Groups.end();) {
    if (It->second->Session == ServerSessionId) {
      RemovePrefixesOf(nullptr, It->second.get());
      It = G().Groups.erase(It);
    } else {
      ++It;
    }
  }
  return 0;
}

HTTP_ULONG HttpSetServerSessionProperty(HTTP_SERVER_SESSION_ID ServerSessionId, THTTP_SERVER_PROPERTY, void*,
                                        HTTP_ULONG) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  return G().Sessions.count(ServerSessionId) ? 0 : HTTPAPI_ERROR_INVALID_PARAMETER;
}

HTTP_ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_URL_GROUP_ID* pUrlGroupId, HTTP_ULONG) {
  if (!pUrlGroupId) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (!G().Sessions.count(ServerSessionId)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  *pUrlGroupId = G().NextId++;
  auto Grp = std::make_unique<TUrlGroup>();
  Grp->Session = ServerSessionId;
  G().Groups[*pUrlGroupId] = std::move(Grp);
  return 0;
}

HTTP_ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID UrlGroupId) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto It = G().Groups.find(UrlGroupId);
  if (It == G().Groups.end()) return HTTPAPI_ERROR_INVALID_PARAMETER;
  RemovePrefixesOf(nullptr, It->second.get());
  G().Groups.erase(It);
  return 0;
}

HTTP_ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char16_t* pFullyQualifiedUrl,
                                HTTP_URL_CONTEXT UrlContext, HTTP_ULONG) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto It = G().Groups.find(UrlGroupId);
  if (It == G().Groups.end()) return HTTPAPI_ERROR_INVALID_PARAMETER;
  TPrefix P;
  if (!ParsePrefix(pFullyQualifiedUrl, P)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  P.Group = It->second.get();
  P.Context = UrlContext;
  return AddPrefix(std::move(P));
}

HTTP_ULONG HttpRemoveUrlFromUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, const char16_t* pFullyQualifiedUrl, HTTP_ULONG) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto It = G().Groups.find(UrlGroupId);
  if (It == G().Groups.end()) return HTTPAPI_ERROR_INVALID_PARAMETER;
  return RemovePrefix(pFullyQualifiedUrl, nullptr, It->second.get());
}

HTTP_ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID UrlGroupId, THTTP_SERVER_PROPERTY Property,
                                   void* pPropertyInformation, HTTP_ULONG PropertyInformationLength) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto It = G().Groups.find(UrlGroupId);
  if (It == G().Groups.end() || !pPropertyInformation) return HTTPAPI_ERROR_INVALID_PARAMETER;
  if (Property == HttpServerKvListenListProperty) return SetListenList(pPropertyInformation, PropertyInformationLength,
                                                                        It->second->Listen);
  if (Property == HttpServerBindingProperty) {
    if (PropertyInformationLength < sizeof(THTTP_BINDING_INFO)) return HTTPAPI_ERROR_INVALID_PARAMETER;
    auto* Info = static_cast<THTTP_BINDING_INFO*>(pPropertyInformation);
    if (!Info->Flags.Present) {
      It->second->Queue = nullptr;
      return 0;
    }
    auto H = FindHandle(Info->RequestQueueHandle);
    if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
    It->second->Queue = H->Queue;
  }
  return 0;
}

HTTP_ULONG HttpCreateRequestQueue(THTTPAPI_VERSION Version, const char16_t* pName, THTTP_SECURITY_ATTRIBUTES*,
                                  HTTP_ULONG Flags, HTTP_HANDLE* pReqQueueHandle) {
  if (!pReqQueueHandle || Version.HttpApiMajorVersion != 2) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (G().InitCount == 0) return HTTPAPI_ERROR_INVALID_STATE;
  const std::string Name = Lower(Utf16ToUtf8(pName));
  if (Flags & HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING) {
    auto It = G().QueueNames.find(Name);
    auto Q = It == G().QueueNames.end() ? nullptr : It->second.lock();
    if (Name.empty() || !Q || Q->Closed) return HTTPAPI_ERROR_FILE_NOT_FOUND;
    *pReqQueueHandle = NewHandle(Q, false);
    return 0;
  }
  if (!Name.empty()) {
    auto It = G().QueueNames.find(Name);
    if (It != G().QueueNames.end() && It->second.lock()) return HTTPAPI_ERROR_ALREADY_EXISTS;
  }
  auto Q = std::make_shared<TQueue>();
  Q->Name = Name;
  if (!Name.empty()) G().QueueNames[Name] = Q;
  *pReqQueueHandle = NewHandle(Q, true);
  return 0;
}

HTTP_ULONG HttpCloseRequestQueue(HTTP_HANDLE ReqQueueHandle) { return CloseHandle(ReqQueueHandle); }

HTTP_ULONG HttpSetRequestQueueProperty(HTTP_HANDLE ReqQueueHandle, THTTP_SERVER_PROPERTY Property,
                                       void* pPropertyInformation, HTTP_ULONG PropertyInformationLength, HTTP_ULONG,
                                       void*) {
  std::lock_guard<std::mutex> Guard(G().Lock);
  auto H = FindHandle(ReqQueueHandle);
  if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
  if (!pPropertyInformation) return HTTPAPI_ERROR_INVALID_PARAMETER;
  TQueue& Q = *H->Queue;
  switch (Property) {
    case HttpServerStateProperty:
      if (PropertyInformationLength < sizeof(THTTP_ENABLED_STATE)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      Q.Active = *static_cast<THTTP_ENABLED_STATE*>(pPropertyInformation) == HttpEnabledStateActive;
      return 0;
    case HttpServerQueueLengthProperty:
      if (PropertyInformationLength < sizeof(HTTP_ULONG)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      Q.MaxLength = std::max<HTTP_ULONG>(1, *static_cast<HTTP_ULONG*>(pPropertyInformation));
      return 0;
    case HttpServerKvListenListProperty:
      return SetListenList(pPropertyInformation, PropertyInformationLength, Q.Listen);
    case HttpServerKvLimitsProperty: {
      if (PropertyInformationLength < sizeof(THTTP_KV_LIMITS_INFO)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto& V = *static_cast<THTTP_KV_LIMITS_INFO*>(pPropertyInformation);
      Q.Limits.MaxHeadBytes = V.MaxHeadBytes ? V.MaxHeadBytes : cDefaultLimits.MaxHeadBytes;
      Q.Limits.MaxHeaderLines = V.MaxHeaderLines ? V.MaxHeaderLines : cDefaultLimits.MaxHeaderLines;
      Q.Limits.MaxEntityBody = V.MaxEntityBody ? V.MaxEntityBody : cDefaultLimits.MaxEntityBody;
      Q.Limits.HeaderWaitMs = V.HeaderWaitMs ? V.HeaderWaitMs : cDefaultLimits.HeaderWaitMs;
      Q.Limits.IdleConnectionMs = V.IdleConnectionMs ? V.IdleConnectionMs : cDefaultLimits.IdleConnectionMs;
      Q.Limits.EntityBodyMs = V.EntityBodyMs ? V.EntityBodyMs : cDefaultLimits.EntityBodyMs;
      return 0;
    }
    default:
      return 0;
  }
}

HTTP_ULONG HttpWaitForDemandStart(HTTP_HANDLE ReqQueueHandle, THTTP_OVERLAPPED* pOverlapped) {
  if (pOverlapped) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> Guard(G().Lock);
  auto H = FindHandle(ReqQueueHandle);
  if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
  auto Q = H->Queue;
  const uint64_t Seen = Q->Arrived;
  Q->Cond.wait(Guard, [&] { return Q->Closed || !Q->Pending.empty() || Q->Arrived != Seen; });
  Q->Cond.notify_one();  // a receiver may wait beside us for the same request
  return Q->Closed ? HTTPAPI_ERROR_OPERATION_ABORTED : 0;
}

HTTP_ULONG HttpReceiveHttpRequest(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                  PHTTP_REQUEST pRequestBuffer, HTTP_ULONG RequestBufferLength,
                                  HTTP_ULONG* pBytesReceived, THTTP_OVERLAPPED* pOverlapped) {
  if (pOverlapped || !pRequestBuffer) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> Guard(G().Lock);
  THandle* H = HandleOf(ReqQueueHandle);
  if (!H) return HTTPAPI_ERROR_INVALID_HANDLE;
  TQueue* Q = H->Queue.get();  // alive while the lock is held
  std::shared_ptr<TRequest> R;
  if (RequestId != HTTP_NULL_ID) {
    HTTP_ULONG Error = 0;
    R = FindRequest(ReqQueueHandle, RequestId, Error);
    if (!R) return Error;
  } else if (Q->Closed) {
    return HTTPAPI_ERROR_OPERATION_ABORTED;
  } else if (Q->Pending.empty() && (Flags & HTTP_RECEIVE_REQUEST_FLAG_KV_NO_WAIT)) {
    return HTTPAPI_ERROR_NO_DATA;
  } else if (Q->Pending.empty()) {
    // Waits unlocked: the thread that parses the next head for this queue
    // copies it into our buffer.
    TWaiter W;
    W.Buf = pRequestBuffer;
    W.Len = RequestBufferLength;
    Q->Waiters.push_back(&W);
    Guard.unlock();
    // The next head is often parsed within microseconds: a short, bounded
    // spin spares the parsing thread a wake-up.
    AwaitRelease(W);
    if (W.Aborted) return HTTPAPI_ERROR_OPERATION_ABORTED;
    if (pBytesReceived) *pBytesReceived = HTTP_ULONG(W.Need);
    return W.Need > RequestBufferLength ? HTTPAPI_ERROR_MORE_DATA : 0;
  } else {
    R = Q->Pending.front();
    Q->Pending.pop_front();
    std::lock_guard<std::mutex> Ids(G().IdLock);
    ListRequest(R);
  }
  // The head is parsed and no one else has its id yet: copied without the lock.
  Guard.unlock();
  const size_t Need = CopyRequest(*R, reinterpret_cast<char*>(pRequestBuffer), RequestBufferLength);
  if (pBytesReceived) *pBytesReceived = HTTP_ULONG(Need);
  return Need > RequestBufferLength ? HTTPAPI_ERROR_MORE_DATA : 0;
}

HTTP_ULONG HttpReceiveRequestEntityBody(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG,
                                        void* pBuffer, HTTP_ULONG BufferLength, HTTP_ULONG* pBytesReceived,
                                        THTTP_OVERLAPPED* pOverlapped) {
  if (pOverlapped || (!pBuffer && BufferLength)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::shared_ptr<TRequest> R;
  THTTP_KV_LIMITS_INFO Limits;
  {
    std::lock_guard<std::mutex> Guard(G().Lock);
    HTTP_ULONG Error = 0;
    R = FindRequest(ReqQueueHandle, RequestId, Error);
    if (!R) return Error;
    Limits = R->Queue->Limits;
  }
  HTTP_ULONG Got = 0;
  const HTTP_ULONG Result = BufferLength == 0 && !R->BodyDone
                                ? HTTPAPI_ERROR_INVALID_PARAMETER
                                : ReadBody(*R, static_cast<char*>(pBuffer), BufferLength, Got, Limits);
  if (pBytesReceived) *pBytesReceived = Got;
  return Result;
}

HTTP_ULONG HttpSendHttpResponse(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                PHTTP_RESPONSE pHttpResponse, void*, HTTP_ULONG* pBytesSent, void*, HTTP_ULONG,
                                THTTP_OVERLAPPED* pOverlapped, void*) {
  if (pOverlapped || !pHttpResponse) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::shared_ptr<TRequest> R;
  {
    std::lock_guard<std::mutex> Ids(G().IdLock);
    HTTP_ULONG Error = 0;
    R = FindRequest(ReqQueueHandle, RequestId, Error);
    if (!R) return Error;
    if (R->HeadSent) return HTTPAPI_ERROR_INVALID_PARAMETER;
    R->HeadSent = true;
  }
  const THTTP_RESPONSE& A = *pHttpResponse;
  if (pBytesSent) *pBytesSent = 0;
  TAnswerHeaders H;
  H.Given = GivenKnownHeaders(A);
  size_t Bound;
  if (!CleanHead(A, H.Given, Bound) || !ReadFramingHeaders(A, H)) {
    FailAnswer(R);
    return HTTPAPI_ERROR_INVALID_PARAMETER;
  }
  const bool More = Flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA;
  const bool Last = !More;
  ChooseFraming(*R, A, H, More);
  // Said in the head, so that a client never reads keep-alive on a
  // connection that then closes. A body not read to its end closes it too
  // (whatever is read of it after this head).
  const bool WillClose = (Last && (Flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT)) || !R->KeepAlive ||
                         R->Framing == TRequest::fClose || !R->BodyDone || H.AppCloses;
  if (WillClose) R->CloseAfter = true;

  std::unique_ptr<std::string>& Room = HeadRoom();
  if (!Room) Room = std::make_unique<std::string>();
  std::string& Text = *Room;
  if (Text.capacity() > 65536 && Bound <= 65536) std::string().swap(Text);  // after a huge head
  Text.resize(Bound);
  THeadText T(Text.data());
  WriteStatusLine(T, A);
  WriteHeaderLines(T, *R, A, H, WillClose);
  if (!WriteFramingLine(T, *R, A, H)) {
    FailAnswer(R);
    return HTTPAPI_ERROR_INVALID_PARAMETER;
  }
  WriteHeadTail(T, *R, H, WillClose);
  Text.resize(T.Size());

  HTTP_ULONG Sent = 0;
  const HTTP_ULONG HeadSize = HTTP_ULONG(Text.size());
  bool Ok = true;
  // A head with more to come waits for the first body bytes: one write for both.
  if (Last || A.EntityChunkCount)
    Ok = WriteChunks(*R, A.EntityChunkCount, A.pEntityChunks, Sent, Last, &Text);
  else
    R->HeldHead = std::move(Room);  // the room comes back to a sending thread with the body
  if (pBytesSent) *pBytesSent = HeadSize + Sent;
  if (!Ok) {
    FailAnswer(R);
    return HTTPAPI_ERROR_CONNECTION_INVALID;
  }
  if (Last) FinishAnswer(R, Flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT);
  return 0;
}

HTTP_ULONG HttpSendResponseEntityBody(HTTP_HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, HTTP_ULONG Flags,
                                      HTTP_USHORT EntityChunkCount, PHTTP_DATA_CHUNK pEntityChunks,
                                      HTTP_ULONG* pBytesSent, void*, HTTP_ULONG, THTTP_OVERLAPPED* pOverlapped,
                                      void*) {
  if (pOverlapped || (EntityChunkCount && !pEntityChunks)) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::shared_ptr<TRequest> R;
  {
    std::lock_guard<std::mutex> Ids(G().IdLock);
    HTTP_ULONG Error = 0;
    R = FindRequest(ReqQueueHandle, RequestId, Error);
    if (!R) return Error;
    if (!R->HeadSent) return HTTPAPI_ERROR_INVALID_PARAMETER;
  }
  HTTP_ULONG Sent = 0;
  const bool Last = !(Flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA);
  const bool Ok = !R->Conn->Broken && WriteChunks(*R, EntityChunkCount, pEntityChunks, Sent, Last, nullptr,
                                                   (Flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT) || !R->BodyDone);
  if (pBytesSent) *pBytesSent = Sent;
  if (!Ok) {
    FailAnswer(R);
    return HTTPAPI_ERROR_CONNECTION_INVALID;
  }
  if (Last) FinishAnswer(R, Flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT);
  return 0;
}

HTTP_ULONG HttpWaitForDisconnect(HTTP_HANDLE ReqQueueHandle, HTTP_CONNECTION_ID ConnectionId,
                                 THTTP_OVERLAPPED* pOverlapped) {
  int Own = -1;
  void* Event;
  {
    std::lock_guard<std::mutex> Guard(G().Lock);
    if (!FindHandle(ReqQueueHandle)) return HTTPAPI_ERROR_INVALID_HANDLE;
    if (pOverlapped) {
      Event = pOverlapped->hEvent;
    } else {
      Own = eventfd(0, EFD_CLOEXEC);
      Event = reinterpret_cast<void*>(intptr_t(Own));
    }
    auto It = G().Conns.find(ConnectionId);
    // An answer that ended off the lock: settled first, so that a late wait
    // sees the request gone as after any other answer.
    if (It != G().Conns.end() && !Settle(std::shared_ptr<TConn>(It->second))) It = G().Conns.end();
    if (It == G().Conns.end() || It->second->Gone || It->second->Broken || !It->second->Current) {
      SignalEvent(Event);
    } else {
      It->second->Current->DisconnectAsked.store(true, std::memory_order_release);
      It->second->Current->DisconnectEvents.push_back(Event);
    }
  }
  if (pOverlapped) return HTTPAPI_ERROR_IO_PENDING;
  pollfd P{Own, POLLIN, 0};
  while (::poll(&P, 1, -1) < 0 && errno == EINTR) {
  }
  {
    // Our event may still be registered when the answer ended first.
    std::lock_guard<std::mutex> Guard(G().Lock);
    auto It = G().Conns.find(ConnectionId);
    if (It != G().Conns.end() && It->second->Current) {
      auto& Ev = It->second->Current->DisconnectEvents;
      Ev.erase(std::remove(Ev.begin(), Ev.end(), Event), Ev.end());
    }
  }
  ::close(Own);
  return 0;
}

HTTP_ULONG HttpKvCancelDisconnectWait(HTTP_HANDLE ReqQueueHandle, THTTP_OVERLAPPED* pOverlapped) {
  if (!pOverlapped) return HTTPAPI_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> Guard(G().Lock);
  if (!FindHandle(ReqQueueHandle)) return HTTPAPI_ERROR_INVALID_HANDLE;
  auto Drop = [&](TRequest& R) {
    auto& Ev = R.DisconnectEvents;
    Ev.erase(std::remove(Ev.begin(), Ev.end(), pOverlapped->hEvent), Ev.end());
  };
  G().Requests.ForEach([&](const std::shared_ptr<TRequest>& R) { Drop(*R); });
  for (auto& [Id, C] : G().Conns)
    if (C->Current) Drop(*C->Current);
  return 0;
}

}  // extern "C"

#define KV_EXPORT(F) \
  { #F, reinterpret_cast < FARPROC>(&F) }

void HttpApiRegisterModule() {
  WinRegisterModule(u"Httpapi.dll",
                    {KV_EXPORT(HttpInitialize), KV_EXPORT(HttpTerminate), KV_EXPORT(HttpCreateHttpHandle),
                     KV_EXPORT(HttpAddUrl), KV_EXPORT(HttpRemoveUrl), KV_EXPORT(HttpCloseHttpHandle),
                     KV_EXPORT(HttpCreateServerSession), KV_EXPORT(HttpCloseServerSession),
                     KV_EXPORT(HttpSetServerSessionProperty), KV_EXPORT(HttpCreateUrlGroup),
                     KV_EXPORT(HttpCloseUrlGroup), KV_EXPORT(HttpAddUrlToUrlGroup),
                     KV_EXPORT(HttpRemoveUrlFromUrlGroup), KV_EXPORT(HttpSetUrlGroupProperty),
                     KV_EXPORT(HttpCreateRequestQueue), KV_EXPORT(HttpCloseRequestQueue),
                     KV_EXPORT(HttpSetRequestQueueProperty), KV_EXPORT(HttpWaitForDemandStart),
                     KV_EXPORT(HttpReceiveHttpRequest), KV_EXPORT(HttpReceiveRequestEntityBody),
                     KV_EXPORT(HttpSendHttpResponse), KV_EXPORT(HttpSendResponseEntityBody),
                     KV_EXPORT(HttpWaitForDisconnect), KV_EXPORT(HttpKvSetSslCertificateFiles),
                     KV_EXPORT(HttpKvCancelDisconnectWait),
                     KV_EXPORT(HttpSetServiceConfiguration), KV_EXPORT(HttpDeleteServiceConfiguration),
                     KV_EXPORT(HttpQueryServiceConfiguration), KV_EXPORT(HttpKvSetConfigurationFolder)});
}

}  // namespace Korvane
