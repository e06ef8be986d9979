// The HTTP Server API's service configuration: URL reservations, the IP
// listen list and SSL bindings. They live in "httpapi.conf" under the machine
// folder, one record a line, so that every process sees the same; each call
// reads the file afresh under a lock, and a change replaces it whole.
#include "WinHttpApi.h"
#include "WinHttpApiModule.h"
#include "WinHttpApiSsl_Private.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RtlString.h"

namespace Korvane {

namespace {

// Accepted on input only: AddressOf rewrites it to the system's AF_INET6, so no stored address
// carries it and bytewise comparison works.
constexpr uint16_t KPlatformInet6 = 23;

// A URL reservation. Prefix is the key, compared with SameText, so case is kept as given but two
// prefixes differing only in ASCII case count as the same reservation.
struct TUrlAcl {
  std::u16string Prefix, Sddl;
};

// One SSL binding, keyed by Address: HttpSetServiceConfiguration refuses a second one with equal
// address bytes, port included.
struct TSslBinding {
  std::vector<uint8_t> Address;  // the socket address, system family
  std::vector<uint8_t> Hash;
  THTTP_GUID AppId{};
  std::u16string Store;
  HTTP_ULONG CheckMode = 0, Freshness = 0, RetrievalTimeout = 0, Flags = 0;
  std::u16string CtlIdentifier, CtlStore;
};

// The whole configuration in memory. The order within UrlAcls and Ssl matters, because
// HttpServiceConfigQueryNext uses its token as an index into them; Parse and Format keep that
// order.
struct TConfig {
  std::vector<TUrlAcl> UrlAcls;
  std::vector<std::vector<uint8_t>> Listen;
  std::vector<TSslBinding> Ssl;
  std::vector<std::string> Other;  // lines not understood, written back as they were
};

// State shared by the whole process. Lock guards every field, and since std::mutex is not
// recursive, code that holds it must not call WithConfig or the functions here that take it.
struct TState {
  std::mutex Lock;
  std::optional<std::string> Folder;  // set by the process
  TConfig Memory;                     // with no folder at all
  // The listen list as HttpApiReadConfiguration last saw it; later changes to the configuration do
  // not show here until that runs again.
  std::vector<std::vector<uint8_t>> ListenAtStart;
};

TState& S() {
  static TState* St = new TState;  // outlives every static holder
  return *St;
}

// Must be called with the lock held. A folder set by the process wins over the environment
// variable, which is looked up anew on each call; an empty answer makes WithConfig use the
// configuration in memory.
std::string FolderNow() {
  if (S().Folder) return *S().Folder;
  const char* V = std::getenv("KV_HTTPAPI_MACHINE_DIR");
  return V ? std::string(V) : std::string();
}

std::string U8(const std::u16string& A) { return StringToUtf8(A); }
std::u16string U16(const std::string& A) { return Utf8ToString(A); }

std::u16string WideOf(const char16_t* P) { return P ? std::u16string(P) : std::u16string(); }

// Fields are written with '%', tab, CR and LF escaped.
std::string Escape(const std::string& A) {
  // A tab becomes "%09" and '%' becomes "%25", so a field can never hold a separator that Split or
  // Parse would cut at, and Unescape gets the same bytes back. Other bytes, UTF-8 ones among them,
  // pass unchanged.
  static const char* Hex = "0123456789ABCDEF";
  std::string R;
  // The bytes are taken as unsigned: a negative char would give a negative index after the shift.
  for (unsigned char C : A) {
    if (C == '%' || C == '\t' || C == '\r' || C == '\n') {
      R += '%';
      R += Hex[C >> 4];
      R += Hex[C & 15];
    } else {
      R += char(C);
    }
  }
  return R;
}

// Gives 0 to 15 for a hex digit of either case, and -1 for anything else, which the callers test
// for.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Reverses Escape. A '%' not followed by two hex digits is kept as it stands, so "50%" stays "50%"
// while "50%25" becomes "50%".
std::string Unescape(const std::string& A) {
  std::string R;
  for (size_t I = 0; I < A.size(); ++I) {
    if (A[I] == '%' && I + 2 < A.size() && HexValue(A[I + 1]) >= 0 && HexValue(A[I + 2]) >= 0) {
      R += char(HexValue(A[I + 1]) * 16 + HexValue(A[I + 2]));
      I += 2;
    } else {
      R += A[I];
    }
  }
  return R;
}

std::string HexOf(const uint8_t* P, size_t N) {
  static const char* Hex = "0123456789abcdef";
  std::string R;
  for (size_t I = 0; I < N; ++I) {
    R += Hex[P[I] >> 4];
    R += Hex[P[I] & 15];
  }
  return R;
}

// Reads digit pairs, "0aff" giving 10 and 255. One wrong digit empties the whole result; a single
// digit left over at the end is dropped.
std::vector<uint8_t> BytesOfHex(const std::string& A) {
  std::vector<uint8_t> R;
  for (size_t I = 0; I + 1 < A.size(); I += 2) {
    const int H = HexValue(A[I]), L = HexValue(A[I + 1]);
    if (H < 0 || L < 0) return {};
    R.push_back(uint8_t(H * 16 + L));
  }
  return R;
}

std::vector<std::string> Split(const std::string& A) {
  // Starting with one empty field means the result is never empty, so Parse may look at F[0] even
  // for an empty line. Empty fields are kept: "a", tab, tab, "b" gives three, which lets an ssl
  // line with no store name still count its 11 fields.
  std::vector<std::string> R(1);
  for (char C : A) {
    if (C == '\t')
      R.emplace_back();
    else
      R.back() += C;
  }
  return R;
}

// A socket address as the caller gives it (IPv4 16 bytes, IPv6 28; family 23
// read as IPv6), in the system's form; empty when it is none.
std::vector<uint8_t> AddressOf(const void* P, size_t ALen) {
  if (!P) return {};
  uint16_t Family;
  std::memcpy(&Family, P, 2);
  if (Family == AF_INET && ALen >= sizeof(sockaddr_in)) {
    sockaddr_in A{};
    std::memcpy(&A, P, sizeof A);
    // The padding is cleared because addresses are compared byte by byte; leftover bytes from a
    // caller would make equal addresses differ.
    std::memset(A.sin_zero, 0, sizeof A.sin_zero);
    const auto* B = reinterpret_cast<const uint8_t*>(&A);
    return {B, B + sizeof A};
  }
  // An address whose family is known but whose length is too short falls through to the empty
  // answer.
  if ((Family == AF_INET6 || Family == KPlatformInet6) && ALen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 A{};
    std::memcpy(&A, P, sizeof A);
    A.sin6_family = AF_INET6;
    const auto* B = reinterpret_cast<const uint8_t*>(&A);
    return {B, B + sizeof A};
  }
  return {};
}

std::string AddressText(const std::vector<uint8_t>& A) {
  char Buf[INET6_ADDRSTRLEN] = {};
  if (A.size() == sizeof(sockaddr_in)) {
    sockaddr_in V;
    std::memcpy(&V, A.data(), sizeof V);
    inet_ntop(AF_INET, &V.sin_addr, Buf, sizeof Buf);
    return std::string(Buf) + " " + std::to_string(ntohs(V.sin_port));
  }
  sockaddr_in6 V;
  std::memcpy(&V, A.data(), sizeof V);
  inet_ntop(AF_INET6, &V.sin6_addr, Buf, sizeof Buf);
  return std::string(Buf) + " " + std::to_string(ntohs(V.sin6_port)) + " " + std::to_string(V.sin6_scope_id);
}

// Reads what AddressText writes; empty when the host or port does not fit. The host's width limit
// of 63 leaves room for the terminator in Host.
std::vector<uint8_t> AddressFromText(const std::string& A) {
  char Host[64] = {};
  unsigned Port = 0, Scope = 0;
  const int N = std::sscanf(A.c_str(), "%63s %u %u", Host, &Port, &Scope);
  // Two items are enough, since an IPv4 text has no scope; Scope then stays 0.
  if (N < 2 || Port > 65535) return {};
  sockaddr_in V4{};
  if (inet_pton(AF_INET, Host, &V4.sin_addr) == 1) {
    V4.sin_family = AF_INET;
    V4.sin_port = htons(uint16_t(Port));
    const auto* B = reinterpret_cast<const uint8_t*>(&V4);
    return {B, B + sizeof V4};
  }
  sockaddr_in6 V6{};
  if (inet_pton(AF_INET6, Host, &V6.sin6_addr) == 1) {
    V6.sin6_family = AF_INET6;
    V6.sin6_port = htons(uint16_t(Port));
    V6.sin6_scope_id = Scope;
    const auto* B = reinterpret_cast<const uint8_t*>(&V6);
    return {B, B + sizeof V6};
  }
  return {};
}

// The bytes in memory order rather than the usual dashed form; Parse copies them straight back
// into a THTTP_GUID.
std::string GuidText(const THTTP_GUID& G) {
  return HexOf(reinterpret_cast<const uint8_t*>(&G), sizeof G);
}

// Turns the file's text into records, never failing: a line with an unknown name, a wrong number
// of fields or an unreadable address goes to Other, so that a later change by this process does
// not lose it. Empty lines are dropped.
TConfig Parse(const std::string& AText) {
  TConfig C;
  size_t B = 0;
  while (B < AText.size()) {
    size_t E = AText.find('\n', B);
    // The last line may lack its line feed.
    if (E == std::string::npos) E = AText.size();
    const std::string Line = AText.substr(B, E - B);
    const std::vector<std::string> F = Split(Line);
    B = E + 1;
    bool Known = true;
    if (F[0] == "urlacl" && F.size() == 3) {
      C.UrlAcls.push_back({U16(Unescape(F[1])), U16(Unescape(F[2]))});
    } else if (F[0] == "listen" && F.size() == 2) {
      auto A = AddressFromText(F[1]);
      if (!A.empty())
        C.Listen.push_back(std::move(A));
      else
        Known = false;
    } else if (F[0] == "ssl" && F.size() == 11) {
      TSslBinding R;
      R.Address = AddressFromText(F[1]);
      R.Hash = BytesOfHex(F[2]);
      const auto G = BytesOfHex(F[3]);
      // A binding without an address has no key, and an AppId of another size could not be copied
      // into the structure, so such a line is kept as text only.
      if (R.Address.empty() || G.size() != sizeof R.AppId) {
        if (!Line.empty()) C.Other.push_back(Line);
        continue;
      }
      std::memcpy(&R.AppId, G.data(), sizeof R.AppId);
      R.Store = U16(Unescape(F[4]));
      R.CheckMode = HTTP_ULONG(std::strtoul(F[5].c_str(), nullptr, 10));
      R.Freshness = HTTP_ULONG(std::strtoul(F[6].c_str(), nullptr, 10));
      R.RetrievalTimeout = HTTP_ULONG(std::strtoul(F[7].c_str(), nullptr, 10));
      R.Flags = HTTP_ULONG(std::strtoul(F[8].c_str(), nullptr, 10));
      R.CtlIdentifier = U16(Unescape(F[9]));
      R.CtlStore = U16(Unescape(F[10]));
      C.Ssl.push_back(std::move(R));
    } else {
      Known = false;
    }
    if (!Known && !Line.empty()) C.Other.push_back(Line);
  }
  return C;
}

// The reverse of Parse. Lines from Other come first, so they may move within the file, while the
// records of each kind keep their order. A new field in a record must be added here and in Parse
// together, along with the field count tested there.
std::string Format(const TConfig& C) {
  std::string R;
  for (const auto& O : C.Other) R += O + "\n";
  for (const auto& U : C.UrlAcls) R += "urlacl\t" + Escape(U8(U.Prefix)) + "\t" + Escape(U8(U.Sddl)) + "\n";
  for (const auto& L : C.Listen) R += "listen\t" + AddressText(L) + "\n";
  for (const auto& B : C.Ssl)
    R += "ssl\t" + AddressText(B.Address) + "\t" + HexOf(B.Hash.data(), B.Hash.size()) + "\t" + GuidText(B.AppId) +
         "\t" + Escape(U8(B.Store)) + "\t" + std::to_string(B.CheckMode) + "\t" + std::to_string(B.Freshness) +
         "\t" + std::to_string(B.RetrievalTimeout) + "\t" + std::to_string(B.Flags) + "\t" +
         Escape(U8(B.CtlIdentifier)) + "\t" + Escape(U8(B.CtlStore)) + "\n";
  return R;
}

// The configuration file under a lock on its folder's lock file, shared to
// read, exclusive to change. Processes change it one at a time; a reader sees
// the old file or the new one, never half of one (rename).
class TFileLock {
 public:
  TFileLock(const std::string& AFolder, bool AExclusive) {
    // Makes only the last folder of the path. The result is ignored because the folder usually
    // exists already; whether the lock file opens decides.
    if (AExclusive) ::mkdir(AFolder.c_str(), 0755);
    // The lock sits on a file of its own because WriteFile replaces httpapi.conf by rename: a lock
    // on the old file would not hold off a process that opens the new one. A reader does not
    // create the lock file, so it needs no write access to the folder.
    FFd = ::open((AFolder + "/httpapi.lock").c_str(), (AExclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
    if (FFd >= 0)
      while (::flock(FFd, AExclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
      }
  }
  ~TFileLock() {
    // Closing the descriptor also releases the flock.
    if (FFd >= 0) ::close(FFd);
  }
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

// False means a read error. A file that does not exist is true with empty text, so a machine with
// nothing configured yet reads as an empty configuration.
bool ReadFile(const std::string& APath, std::string& AText) {
  AText.clear();
  const int Fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return errno == ENOENT;
  char Buf[4096];
  for (;;) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) {
      ::close(Fd);
      return false;
    }
    if (N == 0) break;
    AText.append(Buf, size_t(N));
  }
  ::close(Fd);
  return true;
}

// Writes a new file beside the old one and renames it over. Both lie in the same folder, as rename
// replaces in one step only within a file system. The fixed temporary name relies on the exclusive
// lock that WithConfig holds; O_TRUNC clears what an interrupted write may have left.
bool WriteFile(const std::string& AFolder, const std::string& AText) {
  const std::string Tmp = AFolder + "/httpapi.conf.new";
  const int Fd = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) return false;
  size_t Done = 0;
  while (Done < AText.size()) {
    // A write may take only part of the text, so it goes on from Done. On an error Done stays
    // short of the size, which makes Ok false below.
    const ssize_t N = ::write(Fd, AText.data() + Done, AText.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += size_t(N);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  const bool Ok = Done == AText.size() && ::fsync(Fd) == 0;
  ::close(Fd);
  if (!Ok || ::rename(Tmp.c_str(), (AFolder + "/httpapi.conf").c_str()) != 0) {
    ::unlink(Tmp.c_str());
    return false;
  }
  return true;
}

constexpr HTTP_ULONG KErrorWriteFault = 29;  // the file could not be written
constexpr HTTP_ULONG KErrorReadFault = 30;   // nor read

// Reads the configuration; with AChange, lets it change and writes it back
// when the change answers 0.
template <class F>
HTTP_ULONG WithConfig(bool AChange, F AUse) {
  // Held through the whole call, AUse included. AUse gets a reference that is valid only during
  // the call, so it must copy out what it wants to keep.
  std::lock_guard<std::mutex> Guard(S().Lock);
  const std::string Folder = FolderNow();
  // Here AUse works on the live configuration, with no copy to throw away: a callback that answers
  // an error must not have changed anything before.
  if (Folder.empty()) return AUse(S().Memory);
  TFileLock Lock(Folder, AChange);
  // Only a change insists on the lock. A reader carries on without it, for instance when no one
  // has yet created the folder, and still sees a whole file thanks to the rename.
  if (AChange && !Lock.Held()) return KErrorWriteFault;
  std::string Text;
  if (!ReadFile(Folder + "/httpapi.conf", Text)) return KErrorReadFault;
  TConfig C = Parse(Text);
  const HTTP_ULONG R = AUse(C);
  // A refused change, such as one for a record that already exists, leaves the file untouched.
  if (R != 0 || !AChange) return R;
  return WriteFile(Folder, Format(C)) ? 0 : KErrorWriteFault;
}

// Equal but for the case of ASCII letters: 'A' (65) is compared as 'a' (97). Letters outside ASCII
// must match exactly.
bool SameText(const std::u16string& A, const std::u16string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = char16_t(X + 32);
    if (Y >= 'A' && Y <= 'Z') Y = char16_t(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

// A reservation's prefix: http:// or https://, a host, and a closing "/".
bool GoodPrefix(const std::u16string& A) {
  size_t Start;
  // Asking for more than 7 characters (8 for https) ensures that A[Start] exists below.
  if (A.size() > 7 && SameText(A.substr(0, 7), u"http://"))
    Start = 7;
  else if (A.size() > 8 && SameText(A.substr(0, 8), u"https://"))
    Start = 8;
  else
    return false;
  if (A.back() != u'/' || A[Start] == u'/' || A[Start] == u':') return false;
  for (char16_t C : A)
    if (C < 0x20 || C == 0x7F) return false;
  return true;
}

// The platform's security descriptor strings start with a part: O:, G:, D: or S:.
bool GoodSddl(const std::u16string& A) {
  // Only the first two characters are checked, and only capitals are taken; the rest of the string
  // is stored as given.
  return A.size() >= 2 && A[1] == u':' && (A[0] == u'O' || A[0] == u'G' || A[0] == u'D' || A[0] == u'S');
}

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t Align8(size_t N) { return (N + 7) & ~size_t(7); }

HTTP_ULONG Answer(size_t ANeed, HTTP_ULONG AHave, HTTP_ULONG* pReturnLength) {
  // The length is reported whether or not the buffer is large enough, so a caller can ask with no
  // buffer first, then call again with one of that size.
  if (pReturnLength) *pReturnLength = HTTP_ULONG(ANeed);
  return ANeed > AHave ? HTTPAPI_ERROR_INSUFFICIENT_BUFFER : 0;
}

// Copies a string with its terminator to ABase + AAt and moves AAt on to the next multiple of 8.
// The pointer returned leads into the caller's buffer. AAt moves by exactly what WideSize counts,
// so the room must have been counted with it; an empty string answered with null takes none.
char16_t* PutWide(uint8_t* ABase, size_t& AAt, const std::u16string& A, bool ANullWhenEmpty) {
  if (A.empty() && ANullWhenEmpty) return nullptr;
  auto* P = reinterpret_cast<char16_t*>(ABase + AAt);
  std::memcpy(P, A.c_str(), (A.size() + 1) * 2);
  AAt = Align8(AAt + (A.size() + 1) * 2);
  return P;
}

// The room PutWide needs at most: "MY" is 3 units with its terminator, 6 bytes, rounded to 8. An
// empty string counts 8 as well.
size_t WideSize(const std::u16string& A) { return Align8((A.size() + 1) * 2); }

// Only the root user may change the configuration, even the one held in memory. The callers ask
// this after checking their parameters, so a malformed request is answered as such for any user.
bool MayChange() { return ::geteuid() == 0; }

}  // namespace

// Hands out a copy, so the caller can go through it without the lock.
std::vector<std::vector<uint8_t>> HttpApiListenAddresses() {
  std::lock_guard<std::mutex> Guard(S().Lock);
  return S().ListenAtStart;
}

bool HttpApiFindSslBinding(const void* ALocal, size_t ALength, uint16_t APort, THttpApiSslBinding& ABinding) {
  // The connection's own address (an IPv4 one mapped into IPv6 as IPv4),
  // then the wildcard of its family, then 0.0.0.0, which stands for every
  // address.
  sockaddr_in6 Local{};
  // The shorter IPv4 size is the least accepted; Local is zeroed, so the bytes an IPv4 address
  // does not fill are 0.
  if (!ALocal || ALength < sizeof(sockaddr_in)) return false;
  std::memcpy(&Local, ALocal, std::min(ALength, sizeof Local));
  std::vector<std::vector<uint8_t>> Keys;
  // Keys go through AddressOf to get the same byte form as the stored addresses, which the
  // comparison below depends on.
  auto Add = [&](const void* AAddr, size_t ALen) { Keys.push_back(AddressOf(AAddr, ALen)); };
  sockaddr_in V4{};
  V4.sin_family = AF_INET;
  // The port comes from the argument, in host order; the one inside ALocal is not used.
  V4.sin_port = htons(APort);
  sockaddr_in6 V6{};
  V6.sin6_family = AF_INET6;
  V6.sin6_port = htons(APort);
  if (Local.sin6_family == AF_INET || (Local.sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&Local.sin6_addr))) {
    sockaddr_in Own = V4;
    if (Local.sin6_family == AF_INET)
      Own.sin_addr = reinterpret_cast<const sockaddr_in*>(&Local)->sin_addr;
    else
      std::memcpy(&Own.sin_addr, Local.sin6_addr.s6_addr + 12, 4);
    Add(&Own, sizeof Own);
  } else if (Local.sin6_family == AF_INET6) {
    sockaddr_in6 Own = V6;
    Own.sin6_addr = Local.sin6_addr;
    Own.sin6_scope_id = Local.sin6_scope_id;
    Add(&Own, sizeof Own);
    // An address with a scope is tried with it first, then without, so a binding stored with scope
    // 0 serves every scope. For scope 2 the keys are: own address with 2, own address with 0, ::,
    // then 0.0.0.0.
    if (Own.sin6_scope_id) {
      Own.sin6_scope_id = 0;
      Add(&Own, sizeof Own);
    }
    Add(&V6, sizeof V6);
  } else {
    return false;
  }
  Add(&V4, sizeof V4);
  bool Found = false;
  WithConfig(false, [&](TConfig& C) {
    // The keys form the outer loop so that the most specific one wins, whatever the order of the
    // bindings in the file.
    for (const auto& K : Keys) {
      for (const auto& B : C.Ssl)
        if (B.Address == K) {
          ABinding.Hash = B.Hash;
          ABinding.Store = B.Store;
          Found = true;
          return HTTPAPI_NO_ERROR;
        }
    }
    return HTTPAPI_NO_ERROR;
  });
  // Also false when the configuration cannot be read, since the callback then never runs. ABinding
  // is written only on a match.
  return Found;
}

// Gives an address in the stored form with its port set to 0; empty when the input is no address
// AddressOf accepts.
std::vector<uint8_t> HttpApiListenAddress(const void* AAddress, size_t ALength) {
  std::vector<uint8_t> A = AddressOf(AAddress, ALength);
  if (!A.empty()) std::memset(A.data() + 2, 0, 2);  // sin_port and sin6_port sit here
  return A;
}

// Takes the snapshot that HttpApiListenAddresses hands out. If the file cannot be read, the
// snapshot becomes empty.
void HttpApiReadConfiguration() {
  std::vector<std::vector<uint8_t>> L;
  WithConfig(false, [&](TConfig& C) {
    L = C.Listen;
    return 0u;
  });
  // Taken only now, because WithConfig has held and released the same mutex; taking it earlier
  // would deadlock.
  std::lock_guard<std::mutex> Guard(S().Lock);
  S().ListenAtStart = std::move(L);
}

extern "C" {

// A null or empty folder goes back to the environment variable. The configuration in memory is not
// cleared, so it shows again once there is no folder.
HTTP_ULONG HttpKvSetConfigurationFolder(const char16_t* pFolder) {
  std::lock_guard<std::mutex> Guard(S().Lock);
  if (pFolder && *pFolder)
    S().Folder = U8(pFolder);
  else
    S().Folder.reset();
  return 0;
}

HTTP_ULONG HttpSetServiceConfiguration(HTTP_HANDLE ServiceHandle, THTTP_SERVICE_CONFIG_ID ConfigId,
                                       void* pConfigInformation, HTTP_ULONG ConfigInformationLength,
                                       THTTP_OVERLAPPED* pOverlapped) {
  // Adds a record and never overwrites one: to alter an existing record, a caller must delete it
  // first and set it anew. The configuration structure must have exactly the size of its kind.
  if (ServiceHandle || pOverlapped || !pConfigInformation) return HTTPAPI_ERROR_INVALID_PARAMETER;
  switch (ConfigId) {
    case HttpServiceConfigUrlAclInfo: {
      if (ConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_URLACL_SET)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto* R = static_cast<THTTP_SERVICE_CONFIG_URLACL_SET*>(pConfigInformation);
      const std::u16string Prefix = WideOf(R->KeyDesc.pUrlPrefix), Sddl = WideOf(R->ParamDesc.pStringSecurityDescriptor);
      if (!GoodPrefix(Prefix) || !GoodSddl(Sddl)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      if (!MayChange()) return HTTPAPI_ERROR_ACCESS_DENIED;
      return WithConfig(true, [&](TConfig& C) {
        for (const auto& U : C.UrlAcls)
          if (SameText(U.Prefix, Prefix)) return HTTPAPI_ERROR_ALREADY_EXISTS;
        C.UrlAcls.push_back({Prefix, Sddl});
        return HTTPAPI_NO_ERROR;
      });
    }
    case HttpServiceConfigIPListenList: {
      if (ConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto* R = static_cast<THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM*>(pConfigInformation);
      if (R->AddrLength != sizeof(sockaddr_in) && R->AddrLength != sizeof(sockaddr_in6))
        return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto A = AddressOf(R->pAddress, R->AddrLength);
      // The length must fit the family: an IPv4 address passed with 28 bytes comes back as 16 and
      // is refused, as is a null address, which comes back empty.
      if (A.size() != R->AddrLength) return HTTPAPI_ERROR_INVALID_PARAMETER;
      if (!MayChange()) return HTTPAPI_ERROR_ACCESS_DENIED;
      return WithConfig(true, [&](TConfig& C) {
        for (const auto& L : C.Listen)
          if (L == A) return HTTPAPI_ERROR_ALREADY_EXISTS;
        C.Listen.push_back(A);
        return HTTPAPI_NO_ERROR;
      });
    }
    case HttpServiceConfigSSLCertInfo: {
      if (ConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_SSL_SET)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto* R = static_cast<THTTP_SERVICE_CONFIG_SSL_SET*>(pConfigInformation);
      // The key carries no length, so the IPv6 size is passed as the upper limit and the family
      // decides; for IPv4 only the first 16 bytes are copied.
      const auto A = AddressOf(R->KeyDesc.pIpPort, sizeof(sockaddr_in6));
      const auto& P = R->ParamDesc;
      if (A.empty() || P.SslHashLength == 0 || P.SslHashLength > 64 || !P.pSslHash)
        return HTTPAPI_ERROR_INVALID_PARAMETER;
      TSslBinding B;
      B.Address = A;
      const auto* H = static_cast<const uint8_t*>(P.pSslHash);
      // The hash and the strings are copied, as the record must outlast the caller's structure.
      B.Hash.assign(H, H + P.SslHashLength);
      B.AppId = P.AppId;
      B.Store = WideOf(P.pSslCertStoreName);
      B.CheckMode = P.DefaultCertCheckMode;
      B.Freshness = P.DefaultRevocationFreshnessTime;
      B.RetrievalTimeout = P.DefaultRevocationUrlRetrievalTimeout;
      B.Flags = P.DefaultFlags;
      B.CtlIdentifier = WideOf(P.pDefaultSslCtlIdentifier);
      B.CtlStore = WideOf(P.pDefaultSslCtlStoreName);
      if (!MayChange()) return HTTPAPI_ERROR_ACCESS_DENIED;
      return WithConfig(true, [&](TConfig& C) {
        for (const auto& O : C.Ssl)
          if (O.Address == A) return HTTPAPI_ERROR_ALREADY_EXISTS;
        // The move is fine because WithConfig runs the callback at most once.
        C.Ssl.push_back(std::move(B));
        return HTTPAPI_NO_ERROR;
      });
    }
    default:
      return HTTPAPI_ERROR_INVALID_PARAMETER;
  }
}

HTTP_ULONG HttpDeleteServiceConfiguration(HTTP_HANDLE ServiceHandle, THTTP_SERVICE_CONFIG_ID ConfigId,
                                          void* pConfigInformation, HTTP_ULONG ConfigInformationLength,
                                          THTTP_OVERLAPPED* pOverlapped) {
  if (ServiceHandle || pOverlapped || !pConfigInformation) return HTTPAPI_ERROR_INVALID_PARAMETER;
  switch (ConfigId) {
    case HttpServiceConfigUrlAclInfo: {
      // Takes the same structure as setting does, but only its key is read; the descriptor may be
      // anything.
      if (ConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_URLACL_SET)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto* R = static_cast<THTTP_SERVICE_CONFIG_URLACL_SET*>(pConfigInformation);
      const std::u16string Prefix = WideOf(R->KeyDesc.pUrlPrefix);
      if (!GoodPrefix(Prefix)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      if (!MayChange()) return HTTPAPI_ERROR_ACCESS_DENIED;
      return WithConfig(true, [&](TConfig& C) {
        for (size_t I = 0; I < C.UrlAcls.size(); ++I)
          if (SameText(C.UrlAcls[I].Prefix, Prefix)) {
            C.UrlAcls.erase(C.UrlAcls.begin() + long(I));
            return HTTPAPI_NO_ERROR;
          }
        return HTTPAPI_ERROR_FILE_NOT_FOUND;
      });
    }
    case HttpServiceConfigIPListenList: {
      if (ConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto* R = static_cast<THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM*>(pConfigInformation);
      const auto A = AddressOf(R->pAddress, R->AddrLength);
      // The test for empty is needed besides the sizes: with AddrLength 0 both would be 0 and so
      // equal.
      if (A.empty() || A.size() != R->AddrLength) return HTTPAPI_ERROR_INVALID_PARAMETER;
      if (!MayChange()) return HTTPAPI_ERROR_ACCESS_DENIED;
      return WithConfig(true, [&](TConfig& C) {
        for (size_t I = 0; I < C.Listen.size(); ++I)
          if (C.Listen[I] == A) {
            C.Listen.erase(C.Listen.begin() + long(I));
            return HTTPAPI_NO_ERROR;
          }
        return HTTPAPI_ERROR_FILE_NOT_FOUND;
      });
    }
    case HttpServiceConfigSSLCertInfo: {
      if (ConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_SSL_SET)) return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto* R = static_cast<THTTP_SERVICE_CONFIG_SSL_SET*>(pConfigInformation);
      // Only the address and port select the binding; the hash and the other parameters are
      // ignored.
      const auto A = AddressOf(R->KeyDesc.pIpPort, sizeof(sockaddr_in6));
      if (A.empty()) return HTTPAPI_ERROR_INVALID_PARAMETER;
      if (!MayChange()) return HTTPAPI_ERROR_ACCESS_DENIED;
      return WithConfig(true, [&](TConfig& C) {
        for (size_t I = 0; I < C.Ssl.size(); ++I)
          if (C.Ssl[I].Address == A) {
            C.Ssl.erase(C.Ssl.begin() + long(I));
            return HTTPAPI_NO_ERROR;
          }
        return HTTPAPI_ERROR_FILE_NOT_FOUND;
      });
    }
    default:
      return HTTPAPI_ERROR_INVALID_PARAMETER;
  }
}

HTTP_ULONG HttpQueryServiceConfiguration(HTTP_HANDLE ServiceHandle, THTTP_SERVICE_CONFIG_ID ConfigId,
                                         void* pInputConfigInformation, HTTP_ULONG InputConfigInformationLength,
                                         void* pOutputConfigInformation, HTTP_ULONG OutputConfigInformationLength,
                                         HTTP_ULONG* pReturnLength, THTTP_OVERLAPPED* pOverlapped) {
  if (ServiceHandle || pOverlapped) return HTTPAPI_ERROR_INVALID_PARAMETER;
  // A missing buffer counts as size 0. As each answer needs more than that, Answer stops the call
  // before Out is written through.
  const HTTP_ULONG Have = pOutputConfigInformation ? OutputConfigInformationLength : 0;
  auto* Out = static_cast<uint8_t*>(pOutputConfigInformation);
  switch (ConfigId) {
    case HttpServiceConfigIPListenList:
      return WithConfig(false, [&](TConfig& C) {
        if (C.Listen.empty()) return HTTPAPI_ERROR_FILE_NOT_FOUND;
        // Each address gets a slot of 128 bytes whatever its family, so two addresses need 256
        // after the header. What a 16 or 28 byte address leaves free stays 0 from the memset.
        const size_t Need = offsetof(THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY, AddrList) + 128 * C.Listen.size();
        if (HTTP_ULONG R = Answer(Need, Have, pReturnLength)) return R;
        std::memset(Out, 0, Need);
        auto* Q = reinterpret_cast<THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY*>(Out);
        Q->AddrCount = HTTP_ULONG(C.Listen.size());
        for (size_t I = 0; I < C.Listen.size(); ++I)
          std::memcpy(Out + offsetof(THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY, AddrList) + 128 * I, C.Listen[I].data(),
                      C.Listen[I].size());
        return HTTPAPI_NO_ERROR;
      });
    case HttpServiceConfigUrlAclInfo: {
      if (!pInputConfigInformation || InputConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_URLACL_QUERY))
        return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto Q = *static_cast<THTTP_SERVICE_CONFIG_URLACL_QUERY*>(pInputConfigInformation);
      if (Q.QueryDesc != HttpServiceConfigQueryExact && Q.QueryDesc != HttpServiceConfigQueryNext)
        return HTTPAPI_ERROR_INVALID_PARAMETER;
      const std::u16string Key = WideOf(Q.KeyDesc.pUrlPrefix);
      return WithConfig(false, [&](TConfig& C) {
        const TUrlAcl* U = nullptr;
        if (Q.QueryDesc == HttpServiceConfigQueryNext) {
          // The token is a position in the list as read by this call. A caller starts at 0 and
          // counts up until it gets this answer; a deletion in between shifts the later records
          // down.
          if (Q.dwToken >= C.UrlAcls.size()) return HTTPAPI_ERROR_NO_MORE_ITEMS;
          U = &C.UrlAcls[Q.dwToken];
        } else {
          for (const auto& E : C.UrlAcls)
            if (SameText(E.Prefix, Key)) U = &E;
          if (!U) return HTTPAPI_ERROR_FILE_NOT_FOUND;
        }
        // The structure comes first and its strings after it in the same buffer. The pointers lead
        // into that buffer, so a bytewise copy of it elsewhere would still point at the original.
        const size_t Need = sizeof(THTTP_SERVICE_CONFIG_URLACL_SET) + WideSize(U->Prefix) + WideSize(U->Sddl);
        if (HTTP_ULONG R = Answer(Need, Have, pReturnLength)) return R;
        std::memset(Out, 0, Need);
        auto* Set = reinterpret_cast<THTTP_SERVICE_CONFIG_URLACL_SET*>(Out);
        size_t At = sizeof *Set;
        Set->KeyDesc.pUrlPrefix = PutWide(Out, At, U->Prefix, false);
        Set->ParamDesc.pStringSecurityDescriptor = PutWide(Out, At, U->Sddl, false);
        return HTTPAPI_NO_ERROR;
      });
    }
    case HttpServiceConfigSSLCertInfo: {
      if (!pInputConfigInformation || InputConfigInformationLength != sizeof(THTTP_SERVICE_CONFIG_SSL_QUERY))
        return HTTPAPI_ERROR_INVALID_PARAMETER;
      const auto Q = *static_cast<THTTP_SERVICE_CONFIG_SSL_QUERY*>(pInputConfigInformation);
      if (Q.QueryDesc != HttpServiceConfigQueryExact && Q.QueryDesc != HttpServiceConfigQueryNext)
        return HTTPAPI_ERROR_INVALID_PARAMETER;
      std::vector<uint8_t> Key;
      // The key is needed only for an exact query; when going through the list, pIpPort is not
      // looked at.
      if (Q.QueryDesc == HttpServiceConfigQueryExact) {
        Key = AddressOf(Q.KeyDesc.pIpPort, sizeof(sockaddr_in6));
        if (Key.empty()) return HTTPAPI_ERROR_INVALID_PARAMETER;
      }
      return WithConfig(false, [&](TConfig& C) {
        const TSslBinding* B = nullptr;
        if (Q.QueryDesc == HttpServiceConfigQueryNext) {
          if (Q.dwToken >= C.Ssl.size()) return HTTPAPI_ERROR_NO_MORE_ITEMS;
          B = &C.Ssl[Q.dwToken];
        } else {
          for (const auto& E : C.Ssl)
            if (E.Address == Key) B = &E;
          if (!B) return HTTPAPI_ERROR_FILE_NOT_FOUND;
        }
        // The parts must be counted here just as they are laid out below: the address in a slot of
        // 32 bytes (28 rounded up) for either family, then the hash, then three strings. Empty
        // strings are counted at 8 bytes though PutWide writes none, so the answer may ask for
        // slightly more than is used.
        const size_t Need = sizeof(THTTP_SERVICE_CONFIG_SSL_SET) + Align8(sizeof(sockaddr_in6)) +
                            Align8(B->Hash.size()) + WideSize(B->Store) + WideSize(B->CtlIdentifier) +
                            WideSize(B->CtlStore);
        if (HTTP_ULONG R = Answer(Need, Have, pReturnLength)) return R;
        std::memset(Out, 0, Need);
        auto* Set = reinterpret_cast<THTTP_SERVICE_CONFIG_SSL_SET*>(Out);
        size_t At = sizeof *Set;
        std::memcpy(Out + At, B->Address.data(), B->Address.size());
        Set->KeyDesc.pIpPort = Out + At;
        // Moves on by the full slot, not by the address's own size, to match the count in Need.
        At += Align8(sizeof(sockaddr_in6));
        std::memcpy(Out + At, B->Hash.data(), B->Hash.size());
        Set->ParamDesc.pSslHash = Out + At;
        Set->ParamDesc.SslHashLength = HTTP_ULONG(B->Hash.size());
        At += Align8(B->Hash.size());
        Set->ParamDesc.AppId = B->AppId;
        // An empty name is given back as null, the same as a caller that set none passed in.
        Set->ParamDesc.pSslCertStoreName = PutWide(Out, At, B->Store, true);
        Set->ParamDesc.DefaultCertCheckMode = B->CheckMode;
        Set->ParamDesc.DefaultRevocationFreshnessTime = B->Freshness;
        Set->ParamDesc.DefaultRevocationUrlRetrievalTimeout = B->RetrievalTimeout;
        Set->ParamDesc.DefaultFlags = B->Flags;
        Set->ParamDesc.pDefaultSslCtlIdentifier = PutWide(Out, At, B->CtlIdentifier, true);
        Set->ParamDesc.pDefaultSslCtlStoreName = PutWide(Out, At, B->CtlStore, true);
        return HTTPAPI_NO_ERROR;
      });
    }
    default:
      return HTTPAPI_ERROR_INVALID_PARAMETER;
  }
}

}  // extern "C"

}  // namespace Korvane
