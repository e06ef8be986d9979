// The service configuration in its machine folder: the records as the API
// takes and refuses them, what another process sees, and the listen list at
// HttpInitialize.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KvTestNet.h"
#include "WinHttpApi.h"
#include "WinHttpApiSsl_Private.h"

using namespace Korvane;

namespace {

// Widens each byte to one UTF-16 unit without decoding, so only ASCII text comes through intact.
// The callers pass paths and prefixes built from plain ASCII.
std::u16string U(const std::string& S) { return std::u16string(S.begin(), S.end()); }

// Gives each test its own configuration folder, so records left by one test can't change the
// counts another expects. The folder handed to the API doesn't exist yet, so every test starts
// from the state before the first change.
class ServiceConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char T[] = "/tmp/kvhttpcfgXXXXXX";
    ASSERT_NE(mkdtemp(T), nullptr);
    FDir = T;
    chmod(T, 0755);                  // a child without root reads the configuration too
    FFolder = U(FDir + "/machine");  // made by the first change
    ASSERT_EQ(HttpKvSetConfigurationFolder(FFolder.c_str()), 0u);
  }
  void TearDown() override {
    HttpKvSetConfigurationFolder(nullptr);
    std::filesystem::remove_all(FDir);
  }
  std::string FDir;
  std::u16string FFolder;
};

// Adds or deletes one URL reservation and returns the API's result code. Both calls take the same
// record, so a deletion carries a descriptor too; the tests pass an empty one to show that the
// prefix alone selects the record.
HTTP_ULONG SetAcl(const std::u16string& APrefix, const std::u16string& ASddl, bool ADelete = false) {
  THTTP_SERVICE_CONFIG_URLACL_SET R{};
  // The record's string fields are filled from non-const data(), so the arguments are copied into
  // locals that live until the call returns.
  std::u16string P = APrefix, D = ASddl;
  R.KeyDesc.pUrlPrefix = P.data();
  R.ParamDesc.pStringSecurityDescriptor = D.data();
  return ADelete ? HttpDeleteServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &R, sizeof R, nullptr)
                 : HttpSetServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &R, sizeof R, nullptr);
}

// The reservation at AIndex as prefix and descriptor; the result in AResult.
std::pair<std::u16string, std::u16string> AclAt(HTTP_ULONG AIndex, HTTP_ULONG& AResult) {
  // Reads in three calls: without a buffer to learn the size, with a buffer declared one byte too
  // short, then with the exact size. The first two must both report an insufficient buffer. Any
  // other result ends the read early and is left in AResult, which is how a caller sees the end of
  // the list.
  THTTP_SERVICE_CONFIG_URLACL_QUERY Q{};
  Q.QueryDesc = HttpServiceConfigQueryNext;
  Q.dwToken = AIndex;
  HTTP_ULONG Need = 0;
  AResult = HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Q, sizeof Q, nullptr, 0, &Need,
                                          nullptr);
  if (AResult != HTTPAPI_ERROR_INSUFFICIENT_BUFFER) return {};
  // Whole 64-bit words keep the buffer aligned for the pointers in the record. The size is rounded
  // up: a Need of 100 gives 13 words, or 104 bytes.
  std::vector<uint64_t> Buf((Need + 7) / 8);
  AResult = HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Q, sizeof Q, Buf.data(), Need - 1,
                                          &Need, nullptr);
  if (AResult != HTTPAPI_ERROR_INSUFFICIENT_BUFFER) return {};
  AResult = HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Q, sizeof Q, Buf.data(), Need,
                                          &Need, nullptr);
  if (AResult != 0) return {};
  // The record holds pointers to its strings. Returning the pair copies the text before Buf is
  // freed.
  const auto* R = reinterpret_cast<THTTP_SERVICE_CONFIG_URLACL_SET*>(Buf.data());
  return {R->KeyDesc.pUrlPrefix, R->ParamDesc.pStringSecurityDescriptor};
}

// Collects the prefixes by asking for index 0, 1, 2 and so on until a query fails. Running out of
// items is the one expected failure; another error is recorded as a test failure and still ends
// the loop, so it can't spin forever.
std::vector<std::u16string> AllAcls() {
  std::vector<std::u16string> R;
  for (HTTP_ULONG I = 0;; ++I) {
    HTTP_ULONG E;
    auto A = AclAt(I, E);
    if (E != 0) {
      EXPECT_EQ(E, HTTPAPI_ERROR_NO_MORE_ITEMS);
      return R;
    }
    R.push_back(A.first);
  }
}

sockaddr_in V4(const char* A, uint16_t APort) {
  sockaddr_in R{};
  R.sin_family = AF_INET;
  R.sin_port = htons(APort);
  inet_pton(AF_INET, A, &R.sin_addr);
  return R;
}

// The length is a parameter and not taken from the address, so that a test can state one that
// doesn't fit the family.
HTTP_ULONG Listen(void* AAddr, HTTP_USHORT ALen, bool ADelete = false) {
  THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM P{ALen, AAddr};
  return ADelete ? HttpDeleteServiceConfiguration(nullptr, HttpServiceConfigIPListenList, &P, sizeof P, nullptr)
                 : HttpSetServiceConfiguration(nullptr, HttpServiceConfigIPListenList, &P, sizeof P, nullptr);
}

// The listen list as texts, or the query's error.
std::vector<std::string> ListenList(HTTP_ULONG& AResult) {
  // Unlike the reservations, the whole list comes back in one record, so no index is passed. An
  // empty list already fails this size query with 2, which the caller finds in AResult beside an
  // empty vector.
  HTTP_ULONG Need = 0;
  AResult = HttpQueryServiceConfiguration(nullptr, HttpServiceConfigIPListenList, nullptr, 0, nullptr, 0, &Need,
                                          nullptr);
  if (AResult != HTTPAPI_ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<uint64_t> Buf((Need + 7) / 8);
  AResult = HttpQueryServiceConfiguration(nullptr, HttpServiceConfigIPListenList, nullptr, 0, Buf.data(), Need,
                                          &Need, nullptr);
  std::vector<std::string> R;
  const auto* Q = reinterpret_cast<THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY*>(Buf.data());
  // Every address takes a fixed 128-byte slot whatever its family, so two addresses need the
  // header's offset plus 256 bytes.
  EXPECT_EQ(Need, offsetof(THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY, AddrList) + 128 * Q->AddrCount);
  for (HTTP_ULONG I = 0; I < Q->AddrCount; ++I) {
    const auto* S = reinterpret_cast<const sockaddr*>(Q->AddrList[I]);
    char T[INET6_ADDRSTRLEN] = {};
    // Anything but IPv4 is printed as IPv6, so the text comes out the same whether the record
    // carries the system's family number or the platform's 23.
    if (S->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(S)->sin_addr, T, sizeof T);
    else
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(S)->sin6_addr, T, sizeof T);
    R.push_back(T);
  }
  return R;
}

// Runs AWork in a child process, which exits with its result.
int InChild(const std::function<int()>& AWork) {
  // Only the exit status comes back from the child, so the work returns 0 for success and a
  // different small number for each step that can fail. A child ended by a signal counts as 255.
  const pid_t Pid = fork();
  // _exit skips the exit handlers and stream flushing inherited from the parent, so the child
  // doesn't print buffered test output a second time.
  if (Pid == 0) _exit(AWork());
  int Status = 0;
  waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 255;
}

}  // namespace

// The steps build on each other: two reservations are added here, a child process adds a third,
// and one is deleted, which leaves two. A step put in between changes the counts and indexes
// checked later.
TEST_F(ServiceConfig, UrlReservationsAreKeptAndRefusedAsTheApiDoes) {
  HTTP_ULONG E;
  EXPECT_TRUE(AllAcls().empty()) << "no file yet: nothing reserved";
  const std::u16string Wide = u"http://+:8080/caf\u00e9/%41/\U0001D11E/";  // kept, not decoded
  const std::u16string Sddl = u"D:(A;;GX;;;S-1-1-0)";
  EXPECT_EQ(SetAcl(Wide, Sddl), 0u);
  EXPECT_EQ(SetAcl(u"https://localhost:443/", u"D:(A;;GX;;;WD)"), 0u);
  // 183 is ERROR_ALREADY_EXISTS. Scheme and path differ from the first prefix only in the case of
  // ASCII letters; the accented letter is the same in both.
  EXPECT_EQ(SetAcl(u"HTTP://+:8080/CAF\u00e9/%41/\U0001D11E/", Sddl), 183u) << "prefixes compare without case";
  // In turn: empty, no closing slash, a scheme other than http or https, no host, and a tab inside
  // the host. The tab matters because tabs also separate the fields of a line in the configuration
  // file. 87 is ERROR_INVALID_PARAMETER.
  for (const char16_t* Bad : {u"", u"http://+:8080/nope", u"ftp://+:21/", u"http:///", u"http://a\tb:80/"})
    EXPECT_EQ(SetAcl(Bad, Sddl), 87u) << "prefix " << std::string(Bad, Bad + std::char_traits<char16_t>::length(Bad));
  EXPECT_EQ(SetAcl(u"http://+:8081/", u""), 87u) << "no descriptor";
  EXPECT_EQ(SetAcl(u"http://+:8081/", u"nonsense"), 87u);

  auto First = AclAt(0, E);
  ASSERT_EQ(E, 0u);
  EXPECT_EQ(First.first, Wide) << "kept as given, beyond U+FFFF too";
  EXPECT_EQ(First.second, Sddl);
  // Indexes start at 0, so with two records index 2 is the first past the end. This also shows
  // that none of the refused calls above left a record behind.
  AclAt(2, E);
  EXPECT_EQ(E, HTTPAPI_ERROR_NO_MORE_ITEMS);

  // The exact query, and records of the wrong size.
  THTTP_SERVICE_CONFIG_URLACL_QUERY Q{};
  Q.QueryDesc = HttpServiceConfigQueryExact;
  // Upper case here against lower case in the stored record: the exact query has to ignore case
  // just as the duplicate check does.
  std::u16string Key = u"HTTPS://LOCALHOST:443/";
  Q.KeyDesc.pUrlPrefix = Key.data();
  HTTP_ULONG Need = 0;
  // 122 is ERROR_INSUFFICIENT_BUFFER and here means the record was found. Need exceeds the bare
  // structure because the strings have to fit in the same buffer.
  EXPECT_EQ(HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Q, sizeof Q, nullptr, 0, &Need, nullptr),
            122u);
  EXPECT_GT(Need, sizeof(THTTP_SERVICE_CONFIG_URLACL_SET));
  Key = u"https://localhost:444/";
  Q.KeyDesc.pUrlPrefix = Key.data();
  // With only the port changed nothing matches, and the result is 2, ERROR_FILE_NOT_FOUND, even
  // though no buffer was given.
  EXPECT_EQ(HttpQueryServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &Q, sizeof Q, nullptr, 0, &Need, nullptr),
            2u);
  THTTP_SERVICE_CONFIG_URLACL_SET R{};
  EXPECT_EQ(HttpSetServiceConfiguration(nullptr, HttpServiceConfigUrlAclInfo, &R, sizeof R - 1, nullptr), 87u);
  EXPECT_EQ(HttpSetServiceConfiguration(reinterpret_cast<HTTP_HANDLE>(1), HttpServiceConfigUrlAclInfo, &R, sizeof R,
                                        nullptr),
            87u);

  // Another process sees them, and what it changes is seen here.
  EXPECT_EQ(InChild([&] {
              if (AllAcls().size() != 2) return 1;
              return SetAcl(u"http://+:9000/child/", u"D:(A;;GX;;;WD)") == 0 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(AllAcls().size(), 3u);
  // The duplicate is the child's record, so a change has to be checked against what is stored now
  // and not against what this process read earlier.
  EXPECT_EQ(SetAcl(u"http://+:9000/child/", u"D:(A;;GX;;;WD)"), 183u);

  // Without root, changes are refused; reading is not.
  EXPECT_EQ(InChild([&] {
              // The group is dropped before the user, since a process that has given up root may
              // no longer change its group. When the test doesn't run as root these calls fail and
              // the child exits with 3.
              if (setgid(65534) != 0 || setuid(65534) != 0) return 3;
              if (AllAcls().size() != 3) return 4;
              // 5 is ERROR_ACCESS_DENIED. Adding and deleting are tried separately, and exit codes
              // 5 and 6 tell which of them was not refused.
              if (SetAcl(u"http://+:9001/", u"D:(A;;GX;;;WD)") != 5) return 5;
              return SetAcl(Wide, Sddl, true) == 5 ? 0 : 6;
            }),
            0);

  EXPECT_EQ(SetAcl(Wide, u"", true), 0u) << "deleted by its prefix";
  EXPECT_EQ(SetAcl(Wide, u"", true), 2u);
  // The remaining records keep the order in which they were added, the child's last.
  EXPECT_EQ(AllAcls(), (std::vector<std::u16string>{u"https://localhost:443/", u"http://+:9000/child/"}));

  // Another folder is another machine; the first keeps its records.
  char T[] = "/tmp/kvhttpcfgXXXXXX";
  ASSERT_NE(mkdtemp(T), nullptr);
  ASSERT_EQ(HttpKvSetConfigurationFolder(U(T).c_str()), 0u);
  EXPECT_TRUE(AllAcls().empty());
  // The fixture's folder is set again before the second one is removed, and its two records must
  // still be there.
  ASSERT_EQ(HttpKvSetConfigurationFolder(FFolder.c_str()), 0u);
  EXPECT_EQ(AllAcls().size(), 2u);
  std::filesystem::remove_all(T);
}

// Six processes each add 15 reservations at the same time. No two prefixes are equal, so each call
// must succeed; if two processes read the file and wrote it back without excluding each other, one
// would overwrite the other's record and the total would fall below 90.
TEST_F(ServiceConfig, ProcessesChangingAtOnceLoseNothing) {
  constexpr int KProcs = 6, KEach = 15;
  std::vector<pid_t> Pids;
  for (int P = 0; P < KProcs; ++P) {
    const pid_t Pid = fork();
    if (Pid == 0) {
      int Bad = 0;
      for (int I = 0; I < KEach; ++I)
        Bad += SetAcl(U("http://+:8080/p" + std::to_string(P) + "/" + std::to_string(I) + "/"), u"D:(A;;GX;;;WD)") != 0;
      // The number of failed calls is the exit status. It is at most 15, so it fits in the eight
      // bits that reach the parent.
      _exit(Bad);
    }
    Pids.push_back(Pid);
  }
  // Waiting starts only after all children have been forked; waiting inside the first loop would
  // run them one after another and test nothing at once.
  for (pid_t Pid : Pids) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  EXPECT_EQ(AllAcls().size(), size_t(KProcs * KEach));
}

TEST_F(ServiceConfig, ListenListAndSslBindings) {
  HTTP_ULONG E;
  ListenList(E);
  EXPECT_EQ(E, 2u) << "an empty list";
  sockaddr_in A4 = V4("127.0.0.1", 8080);
  EXPECT_EQ(Listen(&A4, sizeof A4), 0u);
  EXPECT_EQ(Listen(&A4, sizeof A4), 183u);
  sockaddr_in6 A6{};
  A6.sin6_family = 23;  // the platform's number for IPv6
  A6.sin6_port = htons(8080);
  inet_pton(AF_INET6, "fe80::1", &A6.sin6_addr);
  EXPECT_EQ(Listen(&A6, sizeof A6), 0u);
  // The family says IPv6 but the stated length is the 16 bytes of an IPv4 address, too few for the
  // 28 of sockaddr_in6.
  EXPECT_EQ(Listen(&A6, sizeof A4), 87u) << "an IPv6 address of the IPv4 length";
  EXPECT_EQ(Listen(&A4, 0), 87u);
  EXPECT_EQ(ListenList(E), (std::vector<std::string>{"127.0.0.1", "fe80::1"}));
  EXPECT_EQ(E, 0u);
  EXPECT_EQ(Listen(&A6, sizeof A6, true), 0u);
  EXPECT_EQ(Listen(&A6, sizeof A6, true), 2u);
  EXPECT_EQ(ListenList(E), (std::vector<std::string>{"127.0.0.1"}));

  // SSL bindings by address and port.
  sockaddr_in Key = V4("0.0.0.0", 8443);
  uint8_t Hash[20];
  // The values run from 0xF0 to 0xFF, then wrap to 0x00 and end at 0x03. A hash handled as signed
  // characters or as zero-terminated text would not survive this.
  for (int I = 0; I < 20; ++I) Hash[I] = uint8_t(0xF0 + I);
  std::u16string Store = u"My";
  THTTP_SERVICE_CONFIG_SSL_SET S{};
  S.KeyDesc.pIpPort = &Key;
  S.ParamDesc.SslHashLength = sizeof Hash;
  S.ParamDesc.pSslHash = Hash;
  S.ParamDesc.AppId = {0xCCAFDD84, 0x764F, 0x4A5A, {0xAA, 0x8B, 0x2F, 0x1A, 0xCE, 0x4A, 0xE9, 0x9F}};
  S.ParamDesc.pSslCertStoreName = Store.data();
  EXPECT_EQ(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 0u);
  EXPECT_EQ(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 183u);
  S.ParamDesc.SslHashLength = 0;
  // A new port, so that the refusal can only come from the missing hash and not from the binding
  // already stored for 8443.
  sockaddr_in Key2 = V4("0.0.0.0", 9443);
  S.KeyDesc.pIpPort = &Key2;
  EXPECT_EQ(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 87u)
      << "no hash";
  S.ParamDesc.SslHashLength = sizeof Hash;
  S.ParamDesc.pSslCertStoreName = nullptr;
  EXPECT_EQ(HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 0u);

  // Read back in another process, by index.
  EXPECT_EQ(InChild([&] {
              THTTP_SERVICE_CONFIG_SSL_QUERY Q{};
              Q.QueryDesc = HttpServiceConfigQueryNext;
              HTTP_ULONG Need = 0;
              if (HttpQueryServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Q, sizeof Q, nullptr, 0, &Need,
                                                nullptr) != 122)
                return 1;
              std::vector<uint64_t> Buf((Need + 7) / 8);
              if (HttpQueryServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Q, sizeof Q, Buf.data(), Need,
                                                &Need, nullptr) != 0)
                return 2;
              const auto* R = reinterpret_cast<THTTP_SERVICE_CONFIG_SSL_SET*>(Buf.data());
              const auto* K = static_cast<const sockaddr_in*>(R->KeyDesc.pIpPort);
              if (K->sin_family != AF_INET || ntohs(K->sin_port) != 8443 || K->sin_addr.s_addr != 0) return 3;
              if (R->ParamDesc.SslHashLength != 20 || std::memcmp(R->ParamDesc.pSslHash, Hash, 20) != 0) return 4;
              if (std::memcmp(&R->ParamDesc.AppId, &S.ParamDesc.AppId, sizeof S.ParamDesc.AppId) != 0) return 5;
              if (!R->ParamDesc.pSslCertStoreName || std::u16string(R->ParamDesc.pSslCertStoreName) != u"My") return 6;
              // Index 1 is the binding for 9443, stored without a store name. The buffer is used
              // again with its full capacity in bytes, and R then shows the second record in place
              // of the first.
              Q.dwToken = 1;
              if (HttpQueryServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Q, sizeof Q, Buf.data(),
                                                HTTP_ULONG(Buf.size() * 8), &Need, nullptr) != 0)
                return 7;
              if (R->ParamDesc.pSslCertStoreName != nullptr) return 8;  // none named
              Q.dwToken = 2;
              // 259 is ERROR_NO_MORE_ITEMS: there are two bindings, so index 2 is past the end.
              return HttpQueryServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &Q, sizeof Q, nullptr, 0,
                                                   &Need, nullptr) == 259
                         ? 0
                         : 9;
            }),
            0);
  // S still describes the second binding, without a store name. Pointing it at the first key is
  // enough to delete the first binding, so address and port alone select it.
  S.KeyDesc.pIpPort = &Key;
  EXPECT_EQ(HttpDeleteServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 0u);
  EXPECT_EQ(HttpDeleteServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr), 2u);
}

namespace {

// Tells whether a TCP connection to the loopback address of the family succeeds. No request is
// sent: a listening socket is enough for connect to return 0.
bool Reaches(int AFamily, uint16_t APort) {
  const int S = socket(AFamily, SOCK_STREAM, 0);
  int R;
  if (AFamily == AF_INET) {
    sockaddr_in A = V4("127.0.0.1", APort);
    R = connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  } else {
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_port = htons(APort);
    A.sin6_addr = in6addr_loopback;
    R = connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  }
  close(S);
  return R == 0;
}

using KvTestNet::FreePort;

}  // namespace

TEST_F(ServiceConfig, TheListenListReadAtInitializeNamesTheAddresses) {
  {
    // Binds to the IPv6 loopback with port 0, which lets the system pick a free one. Without that
    // address the second round below could not reach the server over IPv6 and would fail for a
    // reason unrelated to the list.
    const int S = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 A{};
    A.sin6_family = AF_INET6;
    A.sin6_addr = in6addr_loopback;
    const bool Has = S >= 0 && bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    if (S >= 0) close(S);
    if (!Has) GTEST_SKIP() << "no IPv6 loopback here";
  }
  sockaddr_in A4 = V4("127.0.0.1", 1);  // the port does not count
  ASSERT_EQ(Listen(&A4, sizeof A4), 0u);
  const uint16_t Port = FreePort();
  const std::u16string Prefix = U("http://+:" + std::to_string(Port) + "/");
  // The first round runs with the IPv4 loopback address listed, the second with the list empty.
  // Each needs its own HttpInitialize and HttpTerminate, because the list is read at the first
  // HttpInitialize.
  for (bool Listed : {true, false}) {
    ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), 0u);
    HTTP_HANDLE Q;
    ASSERT_EQ(HttpCreateHttpHandle(&Q, 0), 0u);
    ASSERT_EQ(HttpAddUrl(Q, Prefix.c_str(), nullptr), 0u);
    EXPECT_TRUE(Reaches(AF_INET, Port)) << Listed;
    EXPECT_EQ(Reaches(AF_INET6, Port), !Listed) << "::1 is not in the list";
    HttpCloseHttpHandle(Q);
    HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
    // Deletes the entry for the second round. By the end of that round it is already gone, hence
    // 2.
    ASSERT_EQ(Listen(&A4, sizeof A4, true), Listed ? 0u : 2u);  // read again at the next start
  }
}

TEST_F(ServiceConfig, LinesItDoesNotKnowAreKeptThroughAChange) {
  std::filesystem::create_directories(std::filesystem::path(FDir) / "machine");
  const std::string Path = FDir + "/machine/httpapi.conf";
  {
    FILE* F = fopen(Path.c_str(), "w");
    ASSERT_NE(F, nullptr);
    // Four lines: a complete reservation, a kind of record the API doesn't know, a listen record
    // whose address can't be read, and a reservation cut off after its prefix with no line end.
    fputs("urlacl\thttp://+:80/a/\tD:(A;;GX;;;WD)\nfuture\trecord\nlisten\tnot an address\nurlacl\tcut", F);
    fclose(F);
  }
  EXPECT_EQ(AllAcls(), (std::vector<std::u16string>{u"http://+:80/a/"}));
  // The change has to carry the other lines over. Since the last one lacks a line end, the new
  // record must not be joined to it; the check below expects the cut line with its own newline.
  EXPECT_EQ(SetAcl(u"http://+:80/b/", u"D:(A;;GX;;;WD)"), 0u);
  EXPECT_EQ(AllAcls(), (std::vector<std::u16string>{u"http://+:80/a/", u"http://+:80/b/"}));
  FILE* F = fopen(Path.c_str(), "r");
  ASSERT_NE(F, nullptr);
  std::string Text;
  char B[512];
  size_t N;
  while ((N = fread(B, 1, sizeof B, F)) > 0) Text.append(B, N);
  fclose(F);
  for (const char* Kept : {"future\trecord\n", "listen\tnot an address\n", "urlacl\tcut\n"})
    EXPECT_NE(Text.find(Kept), std::string::npos) << Kept;
}

// Which binding serves a connection: its local address's own, else the
// wildcard of its family, else 0.0.0.0's; an IPv4 address mapped into IPv6
// counts as IPv4, and the port always has to match.
TEST_F(ServiceConfig, SslBindingChosenForAConnection) {
  // Stores a binding whose hash is zero except for the first byte. That byte marks the binding, so
  // the test can tell which one was chosen.
  auto Bind = [](const void* AKey, uint8_t AMark, const char16_t* AStore) {
    uint8_t Hash[20] = {};
    Hash[0] = AMark;
    std::u16string Store = AStore ? AStore : u"";
    THTTP_SERVICE_CONFIG_SSL_SET S{};
    S.KeyDesc.pIpPort = const_cast<void*>(AKey);
    S.ParamDesc.SslHashLength = sizeof Hash;
    S.ParamDesc.pSslHash = Hash;
    S.ParamDesc.pSslCertStoreName = AStore ? Store.data() : nullptr;
    return HttpSetServiceConfiguration(nullptr, HttpServiceConfigSSLCertInfo, &S, sizeof S, nullptr);
  };
  auto V6 = [](const char* A, uint16_t APort, uint16_t AFamily = AF_INET6) {
    sockaddr_in6 R{};
    R.sin6_family = AFamily;
    R.sin6_port = htons(APort);
    inet_pton(AF_INET6, A, &R.sin6_addr);
    return R;
  };
  const sockaddr_in Own4 = V4("127.0.0.1", 9001), Any4 = V4("0.0.0.0", 9001), Only4 = V4("0.0.0.0", 9002);
  // The loopback binding is stored under the platform's family number 23, while the connections
  // below carry the system's AF_INET6. The two must count as the same family for mark 3 to be
  // found.
  const sockaddr_in6 Own6 = V6("::1", 9001, 23), Any6 = V6("::", 9001);
  ASSERT_EQ(Bind(&Own4, 1, u"Own"), 0u);
  ASSERT_EQ(Bind(&Any4, 2, nullptr), 0u);
  ASSERT_EQ(Bind(&Own6, 3, u"My"), 0u);
  ASSERT_EQ(Bind(&Any6, 4, u"My"), 0u);
  // Port 9002 has only the IPv4 wildcard, which forces an IPv6 connection on that port through
  // every step of the choice to the last one.
  ASSERT_EQ(Bind(&Only4, 5, u"My"), 0u);
  const struct {
    sockaddr_in6 Local;  // holds an IPv4 address too
    // The port is handed to the lookup separately. Most of the addresses above carry port 0, so a
    // lookup that read the port from the address would miss.
    uint16_t Port;
    int Mark;  // 0: none
    const char16_t* Store;
  } Cases[] = {
      {[&] { sockaddr_in6 R{}; std::memcpy(&R, &Own4, sizeof Own4); return R; }(), 9001, 1, u"Own"},
      {[&] { sockaddr_in6 R{}; sockaddr_in A = V4("10.1.2.3", 0); std::memcpy(&R, &A, sizeof A); return R; }(), 9001,
       2, u""},
      {V6("::ffff:127.0.0.1", 0), 9001, 1, u"Own"},
      {V6("::ffff:10.1.2.3", 0), 9001, 2, u""},
      {V6("::1", 0), 9001, 3, u"My"},
      {V6("fe80::1", 0), 9001, 4, u"My"},
      {V6("fe80::1", 0), 9002, 5, u"My"},
      {V6("::1", 0), 9003, 0, u""},
  };
  for (const auto& C : Cases) {
    char T[INET6_ADDRSTRLEN] = {};
    inet_ntop(C.Local.sin6_family, C.Local.sin6_family == AF_INET
                                       ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&C.Local)->sin_addr)
                                       : &C.Local.sin6_addr,
              T, sizeof T);
    SCOPED_TRACE(std::string(T) + " port " + std::to_string(C.Port));
    THttpApiSslBinding B;
    // The length passed is that of sockaddr_in6 even when an IPv4 address is inside, so the lookup
    // has to accept a buffer longer than the family needs.
    ASSERT_EQ(HttpApiFindSslBinding(&C.Local, sizeof C.Local, C.Port, B), C.Mark != 0);
    if (!C.Mark) continue;
    ASSERT_EQ(B.Hash.size(), 20u);
    EXPECT_EQ(B.Hash[0], C.Mark);
    EXPECT_EQ(B.Store, C.Store);
  }
  // Nothing found in a store that does not exist (the test links no
  // certificate stores at all).
  THttpApiSslBinding B;
  ASSERT_TRUE(HttpApiFindSslBinding(&Own4, sizeof Own4, 9001, B));
  // The hash has the 20 bytes the function asks for, so the null comes from a later step. If
  // Crypt32.dll can't be loaded, TModule::Get returns null for each function and the lookup ends
  // before any store is opened.
  EXPECT_EQ(HttpApiStoreContext(B), nullptr);
}
