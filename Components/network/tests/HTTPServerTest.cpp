// The HTTP server as curl and raw loopback sockets see it: bindings,
// handlers, bodies, ranges, keep-alive, error pages, the request accessors,
// the worker pool and the listener's limits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvTestNet.h"
#include "KvTestCerts.h"
#include "WinLibLoader.h"
#include "uKvClasses_Memory.h"
#include "uKvClasses_StringStream.h"
#include "KvLogTestTools.h"
#include "uKvHTTPServer.h"

using namespace Korvane;

namespace Korvane {
// The server's worker lists as the tests stage and watch them: MarkIdle puts
// a worker on the idle list while it still holds its lock, the moment between
// a worker's "idle again" and its release.
struct TKvHTTPServerTestAccess {
  // Appends without looking for an entry that is already there, under the lock that the other list
  // accessors here take too. Whoever stages a worker this way takes the entry off again with
  // Unmark before the worker goes on to answer, or the list would keep an entry the worker did not
  // make itself.
  static void MarkIdle(TKvCustomHTTPServer* AServer, TKvHTTPServerResponseThread* AWorker) {
    TKvCriticalSectionGuard G(AServer->FWorkerThreadLock);
    AServer->FIdleWorkerThreads.push_back(AWorker);
  }
  // Takes AWorker off the idle list once; whether it was there.
  static bool Unmark(TKvCustomHTTPServer* AServer, TKvHTTPServerResponseThread* AWorker) {
    TKvCriticalSectionGuard G(AServer->FWorkerThreadLock);
    auto& L = AServer->FIdleWorkerThreads;
    auto It = std::find(L.begin(), L.end(), AWorker);
    // False tells the caller that the entry was consumed: something took the worker off the list
    // after MarkIdle and did not put it back. The hand-over test tells a worker that returned to
    // the pool from a lost one by this result.
    if (It == L.end()) return false;
    L.erase(It);
    return true;
  }
  // A snapshot: the lock is let go on return, so the number can be old by the time it is compared.
  // The tests therefore poll it in a loop with a limit and compare it only where no other request
  // is under way.
  static size_t IdleCount(TKvCustomHTTPServer* AServer) {
    TKvCriticalSectionGuard G(AServer->FWorkerThreadLock);
    return AServer->FIdleWorkerThreads.size();
  }
  // The listen thread holds a request and waits for a worker to idle.
  static bool WaitingForWorker(TKvCustomHTTPServer* AServer) { return AServer->FWaitingForWorker.load(); }
};
}  // namespace Korvane

namespace {

using KvTestNet::FreePort;

// curl's output (headers with -i) and exit status.
std::string Curl(const std::string& AArgs, int* AStatus = nullptr) {
  // The default limit of 5 seconds stands before AArgs, and curl takes the last -m it is given, so
  // a test shortens it by passing its own "-m 1". The line goes through the shell: callers quote
  // headers and bodies themselves. The --noproxy option keeps proxy variables of the environment
  // from sending loopback requests elsewhere.
  const std::string Cmd = "curl -s --noproxy '*' -m 5 " + AArgs + " 2>/dev/null";
  FILE* P = popen(Cmd.c_str(), "r");
  std::string R;
  char B[65536];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  const int S = pclose(P);
  // A curl ended by a signal has no exit status and gives -1. Tests that expect no answer look for
  // 28, curl's code for a time-out, which differs from the 7 of a refused connection: the server
  // took the connection but stayed silent.
  if (AStatus) *AStatus = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
  return R;
}

// An answer without the blank line that ends a head gives the same empty string as an answer with
// an empty body. Tests for which the difference matters check the status line or Content-Length as
// well.
std::string BodyOf(const std::string& AAnswer) {
  const size_t E = AAnswer.find("\r\n\r\n");
  return E == std::string::npos ? std::string() : AAnswer.substr(E + 4);
}

std::string HeaderOf(const std::string& AAnswer, const std::string& AName) {
  const std::string Head = AAnswer.substr(0, AAnswer.find("\r\n\r\n") + 2);
  const size_t P = Head.find("\r\n" + AName + ": ");
  if (P == std::string::npos) return "<none>";
  // The 4 covers the CRLF before the name and the ": " after it. For "Content-Length" (14
  // characters) found at P, the value starts at P + 18. Names are matched in exact case and the
  // first field of a name wins, so a test also pins the spelling the server sends.
  const size_t S = P + 4 + AName.size();
  return Head.substr(S, Head.find("\r\n", S) - S);
}

// Gives a blocking socket the caller must close, or -1 when nobody listens. A -1 passed on does no
// harm to the helpers: Send returns at the failed send, and poll ignores a negative descriptor, so
// ReadAll ends at its time-out with an empty string.
int Connect(uint16_t APort) {
  int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(APort);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    close(S);
    return -1;
  }
  return S;
}

void Send(int S, const std::string& AData) {
  size_t Off = 0;
  while (Off < AData.size()) {
    // MSG_NOSIGNAL matters because several tests send more than the server is willing to read: it
    // may refuse and close while bytes are still going out, and a SIGPIPE would then end the whole
    // test program. With the flag the send just fails and the answer can still be read.
    ssize_t N = send(S, AData.data() + Off, AData.size() - Off, MSG_NOSIGNAL);
    if (N <= 0) return;
    Off += size_t(N);
  }
}

// The time-out counts anew for each piece of data, not for the whole answer. On a connection the
// server keeps open, the call therefore lasts until ATimeoutMs after the last byte, which is why
// tests of kept connections pass a short one.
std::string ReadAll(int S, bool& AClosed, int ATimeoutMs = 3000) {
  std::string R;
  AClosed = false;
  char B[65536];
  for (;;) {
    pollfd P{S, POLLIN, 0};
    if (poll(&P, 1, ATimeoutMs) <= 0) return R;
    ssize_t N = recv(S, B, sizeof B, 0);
    if (N <= 0) {
      // An orderly end and a reset both count as closed. AClosed stays false only when the
      // time-out ended the reading, and that is how the tests tell a kept connection from a closed
      // one.
      AClosed = true;
      return R;
    }
    R.append(B, size_t(N));
  }
}

std::string Str(const AnsiString& A) { return A.Bytes(); }

// Widens char by char without decoding, which is right for ASCII only; it serves for the paths of
// the certificate files.
std::u16string StringOf(const std::string& S) { return std::u16string(S.begin(), S.end()); }

// SetUp prepares a server that is not yet active, so that a test can change settings, bindings and
// handlers first and then call Start or SetActive. The port goes into the server's name, the
// binding and FBase, which must agree.
class HTTPServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FPort = FreePort();
    FServer = New<TKvHTTPServer>(nullptr);
    FServer->SetName(u"Srv" + IntToStr(FPort));
    // A new server comes with a binding to port 8080. Left in place, each test of this fixture
    // would claim that port as well as its own.
    FServer->Bindings()->Clear();
    FServer->Bindings()->Add(u"http://localhost:" + IntToStr(FPort) + u"/srv/");
    // Must stay below the 4000 ms for which the limits test waits on a head that is cut off, or
    // its 408 would come after the reading has given up.
    FServer->Settings().HeaderTimeOut = 2000;
    FBase = "http://localhost:" + std::to_string(FPort) + "/srv/";
  }
  // This runs after the test body has returned and its locals are gone. A handler that may still
  // be running by then must hold its state by value or by shared_ptr; capturing by reference is
  // right only where the test has seen the handlers end.
  void TearDown() override {
    FServer->Free();
  }
  // The handler is set before the server becomes active, so the first request already finds it.
  // Settings have to be changed before this call.
  void Start(TKvHTTPServerOnResponse AHandler) {
    FServer->SetOnResponse(std::move(AHandler));
    FServer->SetActive(true);
  }
  // One request on a connection of its own. If the server leaves the connection open, the call
  // takes the full ATimeoutMs even though the answer came at once; send "Connection: close" where
  // that would slow a test down.
  std::string Exchange(const std::string& ARequest, bool& AClosed, int ATimeoutMs = 3000) {
    int S = Connect(FPort);
    Send(S, ARequest);
    std::string R = ReadAll(S, AClosed, ATimeoutMs);
    close(S);
    return R;
  }

  uint16_t FPort = 0;
  TKvHTTPServer* FServer = nullptr;
  std::string FBase;
};

// Uses the fixed port 8080 of the default binding, so unlike the tests on the fixture it needs
// that port to be free. The second half checks that a failed start leaves the server inactive and
// that it can be freed as usual.
TEST(HTTPServerBinding, DefaultBindingAndNone) {
  TKvHTTPServer* S = New<TKvHTTPServer>(nullptr);
  ASSERT_EQ(S->Bindings()->Count(), 1);
  EXPECT_EQ(S->Bindings()->Strings(0), u"http://localhost:8080/localserver/");
  S->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
    R->SetResponseText(UTF8String("default"));
  });
  S->SetActive(true);
  EXPECT_EQ(Curl("http://localhost:8080/localserver/"), "default");
  S->SetActive(false);
  S->Bindings()->Clear();
  try {
    S->SetActive(true);
    FAIL() << "started without bindings";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"No bindings defined!");
  }
  EXPECT_FALSE(S->Active());
  S->Free();
}

TEST_F(HTTPServer, HandlersClearEachOtherAndNeitherAnswersNothing) {
  FServer->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse*) {});
  FServer->SetOnResponseRaw([](TKvCustomHTTPServer*, TKvHTTPServerResponseThread*) {});
  EXPECT_FALSE(FServer->OnResponse());
  EXPECT_TRUE(FServer->OnResponseRaw());
  FServer->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse*) {});
  EXPECT_FALSE(FServer->OnResponseRaw());
  // Clearing the handler does not bring the raw one back, which the call before had cleared, so
  // the server starts with neither. It still takes the request; curl waits until its own limit of
  // one second and ends with 28.
  FServer->SetOnResponse(nullptr);
  FServer->SetActive(true);
  int Status = 0;
  EXPECT_EQ(Curl("-m 1 " + FBase, &Status), "");
  EXPECT_EQ(Status, 28) << "no answer: curl's time-out";
}

TEST_F(HTTPServer, StopAcceptingRequestsDropsThemUntilTheNextStart) {
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) { R->SetResponseText(UTF8String("in")); });
  EXPECT_EQ(Curl(FBase), "in");
  // The server stays active and its port open, so the next curl connects and then times out
  // instead of being refused. Only the stop and start further down make it answer again.
  FServer->StopAcceptingRequests();
  int Status = 0;
  EXPECT_EQ(Curl("-m 1 " + FBase, &Status), "");
  EXPECT_EQ(Status, 28) << "dropped without an answer";
  FServer->SetActive(false);
  FServer->SetActive(true);
  EXPECT_EQ(Curl(FBase), "in");
}

TEST_F(HTTPServer, BodiesRangesAndHead) {
  char Path[] = "/tmp/kvsrvfileXXXXXX";
  const int Fd = mkstemp(Path);
  std::string Content;
  for (int I = 0; I < 1000; ++I) Content += char('A' + I % 26);
  ASSERT_EQ(write(Fd, Content.data(), 1000), 1000);
  close(Fd);
  // Static, so that the pointer given to SetResponseBuffer stays valid after the handler has
  // returned, and even after the test body has.
  static char Memory[] = "memory-body";
  Start([&](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    const String Doc = Req->UrlData.Document;
    if (Doc == u"text") {
      R->SetResponseText(UTF8String("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    } else if (Doc == u"memory") {
      R->SetResponseBuffer(Memory);
      R->SetResponseBufSize(strlen(Memory));
    } else if (Doc == u"stream") {
      R->ReleaseContent = true;
      R->SetResponseStream(TKvStringStream::CreateEx(UTF8String("stream-body")));
    } else if (Doc == u"file") {
      R->ContentType = "application/octet-stream";
      R->PartialContent = true;
      R->SetResponseFileName(AnsiString(std::string(Path)));
    } else if (Doc == u"missing") {
      R->SetResponseFileName(AnsiString("/tmp/no/such/file"));
    }
  });
  EXPECT_EQ(Curl(FBase + "text"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(Curl(FBase + "memory"), "memory-body");
  EXPECT_EQ(Curl(FBase + "stream"), "stream-body");
  EXPECT_EQ(Curl(FBase + "file"), Content);
  // A file that is not there makes no error: the answer is a 200 with an empty body. A handler
  // that wants a 404 has to look for the file itself and throw.
  std::string A = Curl("-i " + FBase + "missing");
  EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(HeaderOf(A, "Content-Length"), "0");
  // The file has 1000 bytes, so its last byte is 999. A last position past the end is cut:
  // 990-5000 becomes 990-999, ten bytes. A first position past the end, as in 1000-, names no byte
  // and gives 416 with length 0. Two ranges at once are answered as if none had been asked for.
  const struct {
    const char* Range;
    const char* Status;
    const char* ContentRange;
    size_t From, Count;
  } Ranges[] = {{"100-199", "206", "bytes 100-199/1000", 100, 100},
                {"900-", "206", "bytes 900-999/1000", 900, 100},
                {"0-0", "206", "bytes 0-0/1000", 0, 1},
                {"990-5000", "206", "bytes 990-999/1000", 990, 10},
                {"999-", "206", "bytes 999-999/1000", 999, 1},
                {"1000-", "416", "bytes */1000", 0, 0},
                {"5000-6000", "416", "bytes */1000", 0, 0},
                {"0-1,5-6", "200", "<none>", 0, 1000}};
  for (const auto& C : Ranges) {
    A = Curl("-i -H 'Range: bytes=" + std::string(C.Range) + "' " + FBase + "file");
    // The status follows "HTTP/1.1 ", which is nine characters long.
    EXPECT_EQ(A.substr(9, 3), C.Status) << C.Range;
    EXPECT_EQ(HeaderOf(A, "Content-Range"), C.ContentRange) << C.Range;
    EXPECT_EQ(HeaderOf(A, "Content-Length"), std::to_string(C.Count)) << C.Range;
    EXPECT_EQ(BodyOf(A), Content.substr(C.From, C.Count)) << C.Range;
    EXPECT_EQ(HeaderOf(A, "Accept-Ranges"), "bytes");
  }
  A = Curl("-I " + FBase + "file");
  EXPECT_EQ(HeaderOf(A, "Content-Length"), "1000");
  EXPECT_EQ(BodyOf(A), "");
  A = Curl("-I " + FBase + "text");
  // HEAD gives the length that GET would send, counted in bytes: "caf" is 3, the accented letter
  // 2, the space 1 and the emoji 4, which makes 10 for six characters.
  EXPECT_EQ(HeaderOf(A, "Content-Length"), "10");
  unlink(Path);
}

// A file's head goes out held for its first bytes: files of 0, 1 and many
// bytes answered one after another on one kept connection, each whole.
TEST_F(HTTPServer, FilesOfEverySizeFollowEachOtherOnOneConnection) {
  char Dir[] = "/tmp/kvsrvfilesXXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const std::string Folder = std::string(Dir) + "/";
  // Each name is also the file's length in bytes, so a URL, the content written and the content
  // expected all follow from the same string.
  const std::string Sizes[] = {"0", "1", "65536", "70000"};
  std::string All;
  for (const std::string& N : Sizes) {
    std::string Content;
    // Each file starts again at 'a', and a run of 23 letters does not line up with powers of two,
    // so a piece that is lost or sent twice at a block boundary shifts the letters and shows.
    for (int I = 0; I < std::stoi(N); ++I) Content += char('a' + I % 23);
    FILE* F = fopen((Folder + N).c_str(), "wb");
    ASSERT_NE(F, nullptr);
    fwrite(Content.data(), 1, Content.size(), F);
    fclose(F);
    All += Content;
  }
  // The folder by value: the server's workers outlive this body.
  Start([Folder](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    R->ContentType = "application/octet-stream";
    R->SetResponseFileName(AnsiString(Folder + StringToUtf8(Req->UrlData.Document)));
  });
  std::string Urls;
  for (const std::string& N : Sizes) Urls += FBase + N + " ";
  // Twice over, so that a small file follows a large one too.
  const std::string Got = Curl("-w '[%{http_code} %{num_connects}]' " + Urls + Urls);
  std::string Want;
  for (int Round = 0; Round < 2; ++Round) {
    size_t From = 0;
    for (const std::string& N : Sizes) {
      const size_t Len = size_t(std::stoi(N));
      // After each transfer curl writes the status and the number of new connections it needed.
      // Only the very first file may show 1; a 1 anywhere else would mean that the server closed
      // the connection between two files. Since All holds the contents one after another, From
      // moves on by each length: 0, 0, 1, 65537.
      Want += All.substr(From, Len) + "[200 " + (Round == 0 && N == "0" ? "1" : "0") + "]";
      From += Len;
    }
  }
  EXPECT_EQ(Got, Want);
  for (const std::string& N : Sizes) unlink((Folder + N).c_str());
  rmdir(Dir);
}

TEST_F(HTTPServer, KeepAliveDeflateAndHeaders) {
  FServer->CSPDirectives()->Add(u"default-src 'self'");
  FServer->CSPDirectives()->Add(u"img-src *");
  std::mutex Lock;
  String TokenName;
  Start([&](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    {
      // The handler runs on a thread of the server while the test body reads TokenName, so both
      // sides take the lock.
      std::lock_guard<std::mutex> G(Lock);
      TokenName = Req->AuthTokenName;
    }
    if (Req->UrlData.Document == u"packed") R->ContentEncoding = "deflate";
    if (Req->UrlData.Document == u"empty") R->ContentType = AnsiString();
    if (Req->UrlData.Document == u"bare") {
      // A negative status replaces the whole answer: the client gets 500 with this description,
      // length 0 and a closed connection, and the text set below is not sent.
      R->StatusCode = -1;
      R->StatusDescription = "Broken Here";
    }
    R->SetResponseText(UTF8String(std::string(2000, 'z')));
  });
  bool Closed;
  std::string A = Exchange("GET /srv/a HTTP/1.0\r\n\r\n", Closed);
  EXPECT_EQ(BodyOf(A).size(), 2000u);
  EXPECT_TRUE(Closed) << "HTTP/1.0 closes after the body";
  // The answer has long arrived when the 500 ms run out; the wait is there to see that no close
  // follows it.
  A = Exchange("GET /srv/a HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed, 500);
  EXPECT_EQ(BodyOf(A).size(), 2000u);
  EXPECT_FALSE(Closed) << "HTTP/1.1 stays open";
  {
    std::lock_guard<std::mutex> G(Lock);
    EXPECT_EQ(TokenName, u"X-Auth-Token-" + IntToStr(FPort));
  }
  // CSP lines in order; no HSTS on plain http.
  const size_t P1 = A.find("Content-Security-Policy: default-src 'self'\r\n");
  const size_t P2 = A.find("Content-Security-Policy: img-src *\r\n");
  EXPECT_NE(P1, std::string::npos);
  EXPECT_NE(P2, std::string::npos);
  EXPECT_LT(P1, P2);
  EXPECT_EQ(A.find("Strict-Transport-Security"), std::string::npos);
  // Deflate only with ContentEncoding and an Accept-Encoding that has it.
  A = Exchange("GET /srv/packed HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n",
               Closed);
  EXPECT_EQ(HeaderOf(A, "Content-Encoding"), "deflate");
  const std::string Packed = BodyOf(A);
  EXPECT_LT(Packed.size(), 100u);
  std::string Out(4000, '\0');
  uLongf OutLen = Out.size();
  // The deflate coding of HTTP is the zlib format, which uncompress reads; bare deflate data would
  // fail here. The buffer has twice the 2000 bytes expected, so a longer result would show up as a
  // wrong length and not as a lack of room.
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(Out.data()), &OutLen, reinterpret_cast<const Bytef*>(Packed.data()),
                       Packed.size()),
            Z_OK);
  EXPECT_EQ(Out.substr(0, OutLen), std::string(2000, 'z'));
  A = Exchange("GET /srv/a HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: deflate\r\nConnection: close\r\n\r\n", Closed);
  EXPECT_EQ(HeaderOf(A, "Content-Encoding"), "<none>");
  EXPECT_EQ(BodyOf(A).size(), 2000u);
  // An empty content type sends nothing; a negative status a bare 500.
  int Status;
  // Without a content type the server sends nothing at all, not even an error, so curl runs into
  // its one second.
  EXPECT_EQ(Curl("-m 1 " + FBase + "empty", &Status), "");
  EXPECT_EQ(Status, 28);
  A = Exchange("GET /srv/bare HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, A.find("\r\n")), "HTTP/1.1 500 Broken Here");
  EXPECT_EQ(HeaderOf(A, "Content-Length"), "0");
  EXPECT_TRUE(Closed);
}

TEST(HTTPServerHttps, HstsOnlyOnPort443) {
  KvHttpApiTest::TTestCerts Certs;
  ASSERT_TRUE(Certs.Make());
  // Balanced by the HttpTerminate at the end, so the API stays initialized while the two servers
  // below come and go.
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), 0u);
  const uint16_t Port = FreePort();
  for (uint16_t P : {uint16_t(443), Port})
    ASSERT_EQ(HttpKvSetSslCertificateFiles(P, StringOf(Certs.Cert()).c_str(), StringOf(Certs.Key()).c_str()), 0u);
  const struct {
    uint16_t Port;
    const char* Hsts;
  } Cases[] = {{443, "max-age=31536000; includeSubDomains"}, {Port, "<none>"}};
  for (const auto& C : Cases) {
    TKvHTTPServer* S = New<TKvHTTPServer>(nullptr);
    S->Bindings()->Clear();
    S->Bindings()->Add(u"https://localhost:" + IntToStr(C.Port) + u"/tls/");
    S->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
      R->SetResponseText(UTF8String(Req->Secure ? "secure" : "plain"));
    });
    try {
      S->SetActive(true);
    } catch (const EKvHTTPException& E) {
      S->Free();
      // Error 32 is the Windows sharing violation: another program holds port 443. That is a
      // property of the machine and not of the server, so the case is left out. On the free port,
      // or with another error, the test fails. The server is freed before either way out.
      if (C.Port == 443 && E.ErrorCode() == 32) {
        std::cout << "port 443 is in use here: not checked\n";
        continue;
      }
      throw;
    }
    const std::string A = Curl("-i --cacert " + Certs.CA() + " https://localhost:" + std::to_string(C.Port) + "/tls/");
    EXPECT_EQ(BodyOf(A), "secure");
    EXPECT_EQ(HeaderOf(A, "Strict-Transport-Security"), C.Hsts) << C.Port;
    S->Free();
  }
  // The certificate files belong to the port and not to a server, so they outlive the servers and
  // have to be taken away here.
  for (uint16_t P : {uint16_t(443), Port}) HttpKvSetSslCertificateFiles(P, nullptr, nullptr);
  HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
}

// The chunks the send stage hands to the API, seen through a spy export.
std::vector<HTTP_ULONG> SpiedChunks;
// Guards SpiedChunks: the spy fills it on worker threads while the test body compares and clears
// it.
std::mutex SpyLock;
// Stands in for the API function and passes the call on unchanged. The lengths are noted before
// the real send, so once curl has the whole body they are in the list and the test can compare
// without waiting. The lock is let go before the send, which may block.
HTTP_ULONG SpySendBody(HTTP_HANDLE Q, HTTP_REQUEST_ID Id, HTTP_ULONG Flags, HTTP_USHORT Count, PHTTP_DATA_CHUNK Chunks,
                       HTTP_ULONG* Sent, void* R1, HTTP_ULONG R2, THTTP_OVERLAPPED* Ov, void* Log) {
  {
    std::lock_guard<std::mutex> G(SpyLock);
    for (HTTP_USHORT I = 0; I < Count; ++I)
      if (Chunks[I].DataChunkType == HttpDataChunkFromMemory) SpiedChunks.push_back(Chunks[I].FromMemory.BufferLength);
  }
  return HttpSendResponseEntityBody(Q, Id, Flags, Count, Chunks, Sent, R1, R2, Ov, Log);
}

TEST_F(HTTPServer, BodiesGoOutInChunksOfMaxChunkSize) {
  // Registered before Start, so that the server finds the spy when it looks the function up. The
  // real function is put back only after the server has been stopped.
  WinRegisterModule(u"Httpapi.dll", {{"HttpSendResponseEntityBody", reinterpret_cast<FARPROC>(&SpySendBody)}});
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    const String Doc = Req->UrlData.Document;
    if (Doc == u"zero") R->MaxChunkSize = 0;
    // One byte per chunk makes 70000 chunks. The count given to the API is an HTTP_USHORT with a
    // highest value of 65535, so they cannot go out in a single call, and the server has to split
    // them over several.
    if (Doc == u"many") R->MaxChunkSize = 1;
    size_t Size = Doc == u"many" ? 70000 : 150000;
    if (Doc.starts_with(u"size")) Size = size_t(StrToInt(Doc.substr(4)));
    R->SetResponseText(UTF8String(std::string(Size, 'x')));
  });
  // At the one-chunk limit and just past it, one byte and none.
  const std::pair<const char*, std::vector<HTTP_ULONG>> CSizes[] = {
      {"size65535", {65535}}, {"size65536", {65535, 1}}, {"size1", {1}}, {"size0", {}}, {"size131070", {65535, 65535}}};
  for (const auto& [Doc, Chunks] : CSizes) {
    // Doc is a C string, so Doc + 4 points past "size" to the digits; the handler reads the same
    // number with substr(4).
    EXPECT_EQ(Curl(FBase + Doc), std::string(size_t(std::stoul(Doc + 4)), 'x')) << Doc;
    std::lock_guard<std::mutex> G(SpyLock);
    EXPECT_EQ(SpiedChunks, Chunks) << Doc;
    SpiedChunks.clear();
  }
  EXPECT_EQ(Curl(FBase + "big").size(), 150000u);
  {
    std::lock_guard<std::mutex> G(SpyLock);
    // Two full chunks take 131070 of the 150000 bytes, which leaves 18930 for the last.
    EXPECT_EQ(SpiedChunks, (std::vector<HTTP_ULONG>{65535, 65535, 18930}));
    SpiedChunks.clear();
  }
  EXPECT_EQ(Curl(FBase + "zero").size(), 150000u) << "MaxChunkSize 0 is taken as 65535";
  {
    std::lock_guard<std::mutex> G(SpyLock);
    EXPECT_EQ(SpiedChunks, (std::vector<HTTP_ULONG>{65535, 65535, 18930}));
    SpiedChunks.clear();
  }
  EXPECT_EQ(Curl(FBase + "many"), std::string(70000, 'x')) << "more than 65535 chunks in several sends";
  // Stopped before the real function is registered again, so no worker is still inside the spy
  // when the count is compared below.
  FServer->SetActive(false);
  WinRegisterModule(u"Httpapi.dll", {{"HttpSendResponseEntityBody", reinterpret_cast<FARPROC>(&HttpSendResponseEntityBody)}});
  std::lock_guard<std::mutex> G(SpyLock);
  EXPECT_EQ(SpiedChunks.size(), 70000u);
  SpiedChunks.clear();
}

TEST_F(HTTPServer, ErrorPages) {
  // No path through this handler sets an answer: each throws, and the page is made from the
  // exception. An EKvHTTPException brings its own status, while an exception of another class
  // becomes a 500 that names the class in its text.
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse*) {
    if (Req->UrlData.Document == u"http") throw EKvHTTPException(u"x <b>&\"", 404);
    if (Req->UrlData.Document == u"auth") throw EKvHTTPAuthenticationFailure(authBasic, u"who?", 401);
    throw EConvertError(u"bad \u00e9");
  });
  const std::string Page =
      "<HTML><HEAD> <TITLE>Error</TITLE> <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
      "charset=ISO-8859-1\"></HEAD><BODY><H1>";
  std::string A = Curl("-i " + FBase + "http");
  EXPECT_EQ(A.substr(0, A.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(HeaderOf(A, "Content-Type"), "text/html");
  EXPECT_EQ(BodyOf(A), Page + "ERROR 404: x &lt;b&gt;&amp;&quot;</H1></BODY></HTML>");
  A = Curl("-i -H 'Accept: application/json' " + FBase + "http");
  EXPECT_EQ(HeaderOf(A, "Content-Type"), "application/json");
  // The message is escaped for the format it goes out in: the JSON string has a backslash before
  // the quote but keeps < and & as they are, where the HTML page turned them into entities.
  EXPECT_EQ(BodyOf(A), "\"ERROR 404: x <b>&\\\"\"");
  A = Curl("-i -H 'Accept: application/JSON' " + FBase + "http");
  EXPECT_EQ(HeaderOf(A, "Content-Type"), "text/html") << "\"json\" in exact case only";
  A = Curl("-i " + FBase + "plain");
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 500");
  EXPECT_EQ(BodyOf(A), Page + "EConvertError: bad \xC3\xA9</H1></BODY></HTML>");
  // The word "json" anywhere in Accept is enough; it need not be a whole media type. An
  // authentication failure gives the bare message, without the "ERROR 401: " that the other HTTP
  // errors would carry.
  A = Curl("-i -H 'Accept: json' " + FBase + "auth");
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 401");
  EXPECT_EQ(BodyOf(A), "\"who?\"");
}

TEST_F(HTTPServer, Accessors) {
  std::mutex Lock;
  std::vector<std::string> Seen;
  Start([&](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    std::string Line;
    const String Doc = Req->UrlData.Document;
    if (Doc == u"body") {
      TIntf<IKvBodyContent> B;
      const bool Has = Req->GetBody(B);
      Line = Has ? StringToUtf8(B->AsString()) + "|" + std::to_string(B->GetSize()) + "|" +
                       std::to_string(dynamic_cast<TKvBodyContent*>(B.get())->CodePage())
                 : "none";
    } else if (Doc == u"cookie") {
      String V;
      // Three lookups in one request, because a later one can differ from the first. With "b=2"
      // sent, the name B is found the first time but not the third; with "B=2" it is found both
      // times. Of two cookies named a, the last one counts.
      const bool A1 = Req->GetCookie(Req->UrlData, u"B", V);
      Line = (A1 ? "B=" : "noB=") + StringToUtf8(V);
      Line += Req->GetCookie(Req->UrlData, u"a", V) ? " a=" + StringToUtf8(V) : " noa";
      Line += Req->GetCookie(Req->UrlData, u"B", V) ? " B again" : " B not again";
    } else if (Doc == u"headers") {
      String Name;
      // Looked up by name in another case than it was sent, then by position; both give the value
      // without its outer spaces and quotes. Position 9 is past the end: the value is empty and
      // Name is emptied too, which is why the expected line ends right after the last bar.
      Line = Str(Req->GetKnownHeaderValue(HttpHeaderUserAgent)) + "|" + Str(Req->GetUnknownHeaderValue(u"x-quoted")) +
             "|" + Str(Req->GetUnknownHeaderValueEx(0, Name));
      Line += "|" + StringToUtf8(Name) + "|" + StringToUtf8(Req->RemoteIp) + "|";
      Line += Str(Req->GetUnknownHeaderValueEx(9, Name));
      Line += StringToUtf8(Name);
    }
    std::lock_guard<std::mutex> G(Lock);
    // Noted before the answer is set, so when curl returns, the last entry of Seen is the line of
    // the request just made.
    Seen.push_back(Line);
    R->SetResponseText(UTF8String("ok"));
  });
  // The code page comes from the charset, or else from the media type: JSON and XML are read as
  // 65001 (UTF-8), plain text and an unknown charset as 28591 (ISO 8859-1), and binary data as 0.
  // The single byte E9 in plain text thus arrives as a whole letter. A POST without a body has
  // nothing to give.
  const struct {
    std::string Args;
    std::string Expected;
  } Cases[] = {
      {"-d 'h\xC3\xA9llo' -H 'Content-Type: application/json' " + FBase + "body", "h\xC3\xA9llo|6|65001"},
      {"-d 'h\xE9' -H 'Content-Type: text/plain' " + FBase + "body", "h\xC3\xA9|2|28591"},
      {"-d 'ab' -H 'Content-Type: application/octet-stream' " + FBase + "body", "ab|2|0"},
      {"-d 'ab' -H 'Content-Type: text/html; charset=no-such-set' " + FBase + "body", "ab|2|28591"},
      {"-d '\xC3\xA9' -H 'Content-Type: text/html; charset=utf-8' " + FBase + "body", "\xC3\xA9|2|65001"},
      {"-H 'Transfer-Encoding: cHuNkEd' -H 'Content-Type: text/xml' -d 'chunk\xF0\x9F\x98\x80' " + FBase + "body",
       "chunk\xF0\x9F\x98\x80|9|65001"},
      {"-X POST " + FBase + "body", "none"},
      {"-H 'Cookie: a=1; B=2; a=3' " + FBase + "cookie", "B=2 a=3 B again"},
      {"-H 'Cookie: a=1; b=2' " + FBase + "cookie", "B=2 a=1 B not again"},
      {"-A 'agent/1' -H 'X-Quoted:  \"q v\" ' " + FBase + "headers", "agent/1|q v|q v|X-Quoted|127.0.0.1|"},
  };
  for (const auto& C : Cases) {
    Curl(C.Args);
    std::lock_guard<std::mutex> G(Lock);
    ASSERT_FALSE(Seen.empty()) << C.Args;
    EXPECT_EQ(Seen.back(), C.Expected) << C.Args;
  }
}

TEST_F(HTTPServer, AcceptedLanguagesAndWaitForEvents) {
  std::mutex Lock;
  std::vector<std::string> Seen;
  // -1 means that no wait has returned yet. WaitForEvents gives 0 and above here, so the tests
  // below can poll for a change.
  std::atomic<int> Waited{-1};
  std::atomic<int> Waiting{0};
  const int Caller = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The handler has begun its wait (a loaded machine may take a while to get
  // there), and a little more so that it sits in it.
  auto InTheWait = [&](int ACount) {
    for (int I = 0; I < 1000 && Waiting < ACount; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An ASSERT inside a lambda leaves only the lambda: the test goes on and its later checks run
    // as well.
    ASSERT_EQ(Waiting, ACount);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  FServer->SetOnResponseRaw([&](TKvCustomHTTPServer* S, TKvHTTPServerResponseThread* W) {
    const std::string Url(W->Request()->pRawUrl, W->Request()->RawUrlLength);
    if (Url == "/srv/wait") {
      // Counted before the wait begins, so InTheWait can tell that the handler has arrived. The
      // counter is not reset between the three parts, hence 1, 2 and 3 below.
      ++Waiting;
      // With one handle of the caller, 0 is that handle, 1 the server's stop and 2 the client's
      // leaving. The 10 seconds are longer than the polls below last, so the end of the time-out
      // cannot pass for an event.
      Waited = int(W->WaitForEvents(10000, {NativeUInt(Caller)}));
      return;
    }
    std::string Line;
    // The list comes ordered by q, with a bare language filled up: de becomes de-DE and en becomes
    // en-US. Unknown tags are left out, and if nothing remains, en-US is given. For
    // "en;q=0.1,fr-FR" French has the implied weight 1 and goes first.
    for (PKvLanguageIdent L : W->GetAcceptedLanguages())
      Line += std::string(L->PrimLanguage.View()) + "-" + std::string(L->SubLanguage.View()) + " ";
    {
      std::lock_guard<std::mutex> G(Lock);
      Seen.push_back(Line);
    }
    S->DoOnResponse(W, [](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
      R->SetResponseText(UTF8String("ok"));
    });
  });
  FServer->SetActive(true);
  const struct {
    const char* Header;
    const char* Expected;
  } Cases[] = {{"de-CH,de;q=0.9,en;q=0.8", "de-CH de-DE en-US "},
               {"en;q=0.1,fr-FR", "fr-FR en-US "},
               {"xx-YY,zz", "en-US "},
               {"", "en-US "}};
  for (const auto& C : Cases) {
    // For the empty case curl sends no Accept-Language at all, as it drops a header given without
    // a value. What is tested there is a request without the field.
    Curl("-H 'Accept-Language: " + std::string(C.Header) + "' " + FBase + "lang");
    std::lock_guard<std::mutex> G(Lock);
    ASSERT_FALSE(Seen.empty());
    EXPECT_EQ(Seen.back(), C.Expected) << C.Header;
  }
  // The client goes away: n + 1 (n = 1 handle of the caller).
  int S = Connect(FPort);
  Send(S, "GET /srv/wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
  InTheWait(1);
  close(S);
  for (int I = 0; I < 500 && Waited < 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Waited, 2);
  // The caller's own event: its index.
  Waited = -1;
  S = Connect(FPort);
  Send(S, "GET /srv/wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
  InTheWait(2);
  const uint64_t One = 1;
  ASSERT_EQ(write(Caller, &One, sizeof One), 8);
  for (int I = 0; I < 500 && Waited < 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Waited, 0);
  uint64_t V;
  // Reading sets the eventfd back to zero. Left signalled, it would end the third wait at once
  // with 0 and hide the server's stop.
  ASSERT_EQ(read(Caller, &V, sizeof V), 8);
  close(S);
  // The server stops: n.
  Waited = -1;
  S = Connect(FPort);
  Send(S, "GET /srv/wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
  InTheWait(3);
  const auto T0 = std::chrono::steady_clock::now();
  // Has to return while a handler is in its ten-second wait, so the stop must wake that worker;
  // otherwise it would take most of the ten seconds.
  FServer->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(3)) << "the waiting worker wakes at once";
  EXPECT_EQ(Waited, 1);
  close(S);
  close(Caller);
}

TEST_F(HTTPServer, BusyWorkersGive503AndAreReused) {
  std::mutex Lock;
  std::condition_variable Cond;
  int Blocked = 0;
  bool Release = false;
  Start([&](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    if (Req->UrlData.Document == u"block") {
      std::unique_lock<std::mutex> G(Lock);
      ++Blocked;
      Cond.notify_all();
      // The wait lets go of Lock, so that the other handlers can get this far and be counted while
      // the earlier ones are held.
      Cond.wait(G, [&] { return Release; });
    }
    R->SetResponseText(UTF8String("done"));
  });
  std::vector<int> Socks;
  // One at a time: the queue holds only a few waiting requests.
  for (int I = 0; I < 128; ++I) {
    Socks.push_back(Connect(FPort));
    Send(Socks.back(), "GET /srv/block HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::unique_lock<std::mutex> G(Lock);
    ASSERT_TRUE(Cond.wait_for(G, std::chrono::seconds(10), [&] { return Blocked == I + 1; })) << I;
  }
  bool Closed;
  // The 129th request: the 128 workers allowed by default are each held in a handler, so no thread
  // is left for it. It is turned away with 503 and a close, and the held requests stay as they
  // are.
  std::string A = Exchange("GET /srv/next HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, A.find("\r\n")), "HTTP/1.1 503 Server resources exhausted... Try again later.");
  EXPECT_TRUE(Closed);
  {
    std::lock_guard<std::mutex> G(Lock);
    Release = true;
    Cond.notify_all();
  }
  for (int S : Socks) close(S);
  // Every worker back on the idle list, however long a loaded machine takes.
  for (int I = 0; I < 1000 && TKvHTTPServerTestAccess::IdleCount(FServer) < 128; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Curl(FBase + "next"), "done");
  // Still 128 after a further request, so the request went to an idle thread and did not start
  // another.
  EXPECT_EQ(FServer->WorkerCount(), 128) << "a finished worker serves the next request";
}

// The worker that idled last is the one still awake: it takes the next
// request. Here "a" was created first but idles last, so neither the
// longest idle nor the newest thread is the answer.
TEST_F(HTTPServer, TheWorkerThatIdledLastServesTheNextRequest) {
  // Shared with the handlers, and both let go however the test ends: a held
  // handler may still run after the test body has returned.
  struct TState {
    std::mutex Lock;
    std::condition_variable Cond;
    int Blocked = 0;
    bool ReleaseA = false, ReleaseB = false;
    std::string ThreadA, ThreadB;
  };
  auto St = std::make_shared<TState>();
  // Declared after St, so it is destroyed first, while the state still exists. Without it a failed
  // ASSERT would leave the handlers waiting for flags that nobody sets any more.
  struct TLetGo {
    TState& S;
    ~TLetGo() {
      std::lock_guard<std::mutex> G(S.Lock);
      S.ReleaseA = S.ReleaseB = true;
      S.Cond.notify_all();
    }
  } LetGo{*St};
  // The thread's id as text, so a response body can tell which worker wrote it.
  auto Me = [] { return std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())); };
  Start([St, Me](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    const String Doc = Req->UrlData.Document;
    if (Doc == u"a" || Doc == u"b") {
      std::unique_lock<std::mutex> G(St->Lock);
      (Doc == u"a" ? St->ThreadA : St->ThreadB) = Me();
      ++St->Blocked;
      St->Cond.notify_all();
      // A woken handler checks its own flag again, so letting b go wakes a as well but leaves it
      // waiting.
      St->Cond.wait(G, [&] { return Doc == u"a" ? St->ReleaseA : St->ReleaseB; });
    }
    R->SetResponseText(UTF8String(Me()));
  });
  auto Block = [&](const char* APath) {
    const int S = Connect(FPort);
    Send(S, std::string("GET /srv/") + APath + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return S;
  };
  // Blocked only grows and requests are sent one by one, so the comparison for equality cannot
  // miss its value.
  auto WaitBlocked = [&](int ACount) {
    std::unique_lock<std::mutex> G(St->Lock);
    return St->Cond.wait_for(G, std::chrono::seconds(10), [&] { return St->Blocked == ACount; });
  };
  // Lets one handler go, reads its answer to the end and then waits until AIdle workers are on the
  // idle list. Reading alone is not enough: the answer can be out before the worker has put itself
  // on the list, and the order of the list is what this test is about.
  auto Release = [&](bool& AFlag, int ASock, size_t AIdle) {
    {
      std::lock_guard<std::mutex> G(St->Lock);
      AFlag = true;
      St->Cond.notify_all();
    }
    bool Closed;
    ReadAll(ASock, Closed);
    close(ASock);
    for (int I = 0; I < 1000 && TKvHTTPServerTestAccess::IdleCount(FServer) < AIdle; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TKvHTTPServerTestAccess::IdleCount(FServer), AIdle);
  };
  const int SockA = Block("a");
  ASSERT_TRUE(WaitBlocked(1));
  const int SockB = Block("b");
  ASSERT_TRUE(WaitBlocked(2));
  // Read without the lock: each name was written before the count that WaitBlocked saw under the
  // lock, and the handlers do not write it again.
  ASSERT_NE(St->ThreadA, St->ThreadB);
  // B goes first and A second, so A's worker is the last to idle although its thread is the older
  // one. "who" must then be answered by A, and by one of the two threads there are.
  Release(St->ReleaseB, SockB, 1);
  Release(St->ReleaseA, SockA, 2);
  EXPECT_EQ(Curl(FBase + "who"), St->ThreadA);
  EXPECT_EQ(FServer->WorkerCount(), 2);
}

TEST_F(HTTPServer, ARequestWaitsForAWorkerWhoseAnswerIsAlreadyOut) {
  // One worker, which goes on for a while after its answer has gone: the
  // next request, sent as soon as the answer is read, finds no idle worker.
  FServer->Settings().MaxWorkerThreadCnt = 1;
  // Far more than the 60 ms for which the handler keeps its worker after the answer, so the second
  // and third requests find the worker busy but still get it in time.
  FServer->Settings().BusyWaitTimeOut = 3000;
  FServer->SetOnResponseRaw([](TKvCustomHTTPServer* S, TKvHTTPServerResponseThread* W) {
    S->DoOnResponse(W, [](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
      R->SetResponseText(UTF8String("done"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  });
  FServer->SetActive(true);
  for (int I = 0; I < 3; ++I) {
    bool Closed;
    const std::string A = Exchange("GET /srv/x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", Closed);
    EXPECT_EQ(A.substr(0, A.find("\r\n")), "HTTP/1.1 200 OK") << I;
  }
  EXPECT_EQ(FServer->WorkerCount(), 1);
  // Still a 503 when the one worker stays busy beyond the wait.
  FServer->SetActive(false);
  // Now shorter than the handler is held, which is until the test says so: the next request must
  // give up after this wait.
  FServer->Settings().BusyWaitTimeOut = 50;
  // Shared: the held handler may still run as the test body returns.
  auto Release = std::make_shared<std::atomic<bool>>(false);
  auto HeldBegun = std::make_shared<std::atomic<bool>>(false);
  FServer->SetOnResponseRaw([Release, HeldBegun](TKvCustomHTTPServer* S, TKvHTTPServerResponseThread* W) {
    *HeldBegun = true;
    while (!*Release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    S->DoOnResponse(W, [](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
      R->SetResponseText(UTF8String("done"));
    });
  });
  FServer->SetActive(true);
  const int Held = Connect(FPort);
  Send(Held, "GET /srv/held HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The one worker has the held request before the next one comes.
  for (int I = 0; I < 1000 && !*HeldBegun; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // An EXPECT on purpose of the flow: a return from here would leave Release false, and the held
  // handler would loop on while the fixture tries to free the server.
  EXPECT_TRUE(*HeldBegun);
  bool Closed;
  const std::string A = Exchange("GET /srv/next HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, A.find("\r\n")), "HTTP/1.1 503 Server resources exhausted... Try again later.");
  EXPECT_TRUE(Closed);
  *Release = true;
  close(Held);
}

// A worker that ends an answer takes the next queued request itself, but not
// while the listen thread holds an older one and waits for a worker: that one
// is served first, not left to its 503 behind a newer one.
TEST_F(HTTPServer, ARequestWaitingForAWorkerGoesBeforeNewerQueuedOnes) {
  FServer->Settings().MaxWorkerThreadCnt = 1;
  // Has to outlast the time b is kept waiting while c is sent and given 200 ms, or b would get its
  // 503 before a is let go.
  FServer->Settings().BusyWaitTimeOut = 5000;
  // Shared with the handler, and let go however the test ends.
  struct TState {
    std::mutex Lock;
    std::condition_variable Cond;
    std::vector<std::string> Order;
    bool ReleaseA = false, ReleaseC = false;
  };
  auto St = std::make_shared<TState>();
  struct TLetGo {
    TState& S;
    ~TLetGo() {
      std::lock_guard<std::mutex> G(S.Lock);
      S.ReleaseA = S.ReleaseC = true;
      S.Cond.notify_all();
    }
  } LetGo{*St};
  Start([St](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    const std::string Doc = StringToUtf8(Req->UrlData.Document);
    std::unique_lock<std::mutex> G(St->Lock);
    St->Order.push_back(Doc);
    St->Cond.notify_all();
    if (Doc == "a") St->Cond.wait(G, [&] { return St->ReleaseA; });
    // Holding c makes a wrong order costly: a worker that took c first would be stuck until c is
    // released, which happens only after b's answer has been read. b would then run out of its
    // wait and come back as 503.
    if (Doc == "c") St->Cond.wait(G, [&] { return St->ReleaseC; });
    R->SetResponseText(UTF8String(Doc));
  });
  auto Ask = [&](const char* ADoc) {
    const int S = Connect(FPort);
    Send(S, std::string("GET /srv/") + ADoc + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return S;
  };
  auto StatusAndBody = [](int ASock) {
    bool Closed;
    // Waits longer than the 5000 ms of BusyWaitTimeOut, so that a 503 for b would be read and
    // reported as such and not as an empty answer.
    const std::string A = ReadAll(ASock, Closed, 20000);
    close(ASock);
    return A.substr(0, A.find("\r\n")) + "|" + BodyOf(A);
  };
  const int SockA = Ask("a");
  {
    std::unique_lock<std::mutex> G(St->Lock);
    ASSERT_TRUE(St->Cond.wait_for(G, std::chrono::seconds(10), [&] { return St->Order.size() == 1; }));
  }
  const int SockB = Ask("b");
  for (int I = 0; I < 1000 && !TKvHTTPServerTestAccess::WaitingForWorker(FServer); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The one worker is held by a, so this flag means that the listen thread has taken b off the
  // queue and stands waiting with it. Only from here on is a request sent later really behind b.
  ASSERT_TRUE(TKvHTTPServerTestAccess::WaitingForWorker(FServer));
  // c is queued behind the b the listen thread holds (given the time to be read).
  const int SockC = Ask("c");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> G(St->Lock);
    St->ReleaseA = true;
    St->Cond.notify_all();
  }
  EXPECT_EQ(StatusAndBody(SockA), "HTTP/1.1 200 OK|a");
  EXPECT_EQ(StatusAndBody(SockB), "HTTP/1.1 200 OK|b");
  {
    std::lock_guard<std::mutex> G(St->Lock);
    St->ReleaseC = true;
    St->Cond.notify_all();
  }
  EXPECT_EQ(StatusAndBody(SockC), "HTTP/1.1 200 OK|c");
  std::lock_guard<std::mutex> G(St->Lock);
  // The handler notes each name as it begins, so this is the order of serving and not the order in
  // which the answers were read.
  EXPECT_EQ(St->Order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(FServer->WorkerCount(), 1);
}

// Kept connections that send faster than two workers answer: the requests
// queue, and workers take them one after another without the listen thread.
// Each answer is its own request's, bodies of every size among them.
TEST_F(HTTPServer, QueuedRequestsTakenByBusyWorkersAreAnsweredOnceEach) {
  FServer->Settings().MaxWorkerThreadCnt = 2;
  FServer->Settings().QueueLength = 100;  // every connection's request queued at once
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    TIntf<IKvBodyContent> B;
    const std::string Body = Req->GetBody(B) ? StringToUtf8(B->AsString()) : "";
    R->SetResponseText(UTF8String(StringToUtf8(Req->UrlData.Document) + ":" + std::to_string(Body.size()) + ":" +
                                  Body.substr(0, 4)));
  });
  constexpr int Conns = 12, Each = 40;
  // One slot per client, made before the threads start. Each thread writes only its own, so no
  // lock is needed, and the checks run on the main thread after the join.
  std::vector<std::string> Wrong(Conns);
  std::vector<std::thread> Clients;
  for (int C = 0; C < Conns; ++C)
    Clients.emplace_back([&, C] {
      const int S = Connect(FPort);
      std::string In;
      char Buf[65536];
      for (int I = 0; I < Each; ++I) {
        // Spreads the sizes from 0 to 4999 in no regular order: client 0 starts with an empty
        // body, and client 1 sends 131 + 5 * 977 = 5016, so 16 bytes, in its sixth request.
        const size_t Size = size_t(C * 131 + I * 977) % 5000;
        const std::string Doc = std::to_string(C) + "-" + std::to_string(I);
        const std::string Body = std::string(Size, char('a' + (C + I) % 26));
        Send(S, "POST /srv/" + Doc + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(Size) +
                    "\r\n\r\n" + Body);
        const std::string Want = Doc + ":" + std::to_string(Size) + ":" + Body.substr(0, 4);
        // One answer: its head, then Content-Length bytes.
        size_t HeadEnd;
        while ((HeadEnd = In.find("\r\n\r\n")) == std::string::npos ||
               In.size() < HeadEnd + 4 + std::stoul("0" + HeaderOf(In, "Content-Length").substr(0, 9))) {
          pollfd P{S, POLLIN, 0};
          const ssize_t N = poll(&P, 1, 20000) > 0 ? recv(S, Buf, sizeof Buf, 0) : 0;
          if (N <= 0) break;
          In.append(Buf, size_t(N));
        }
        // No head means that the connection ended or timed out before an answer. A head with a
        // body cut short gets past this check and fails the comparison below.
        if (HeadEnd == std::string::npos) {
          Wrong[size_t(C)] = Doc + ": no answer";
          break;
        }
        const size_t Len = std::stoul("0" + HeaderOf(In, "Content-Length").substr(0, 9));
        const std::string Got = In.substr(HeadEnd + 4, Len);
        // Removes just this answer. Bytes beyond it stay in the buffer and are read as the start
        // of the next one, so a request answered twice shows up as a wrong answer to the request
        // after it.
        In.erase(0, HeadEnd + 4 + Len);
        if (Got != Want) {
          Wrong[size_t(C)] = Doc + ": " + Got;
          break;
        }
      }
      close(S);
    });
  for (auto& T : Clients) T.join();
  for (int C = 0; C < Conns; ++C) EXPECT_EQ(Wrong[size_t(C)], "") << C;
  EXPECT_LE(FServer->WorkerCount(), 2);
}

TEST_F(HTTPServer, RequestBuffersServeOneRequestEachAcrossReuseAndARestartWithALargerSize) {
  // One worker answers in turn, so the buffers come round again: nothing of
  // an earlier request may show in a later one.
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    const std::string Probe = Str(Req->GetUnknownHeaderValue(u"X-Probe"));
    // The answer shows the number of unknown headers, the length of X-Probe and its first three
    // characters. Host and Connection are known headers and do not count, so a request without
    // additions must give "0:0:"; anything else is left over from an earlier request.
    R->SetResponseText(UTF8String(std::to_string(Req->HTTP_REQUEST->Headers.UnknownHeaderCount) + ":" +
                                  std::to_string(Probe.size()) + ":" + Probe.substr(0, 3)));
  });
  auto Body = [](const std::string& A) { return A.substr(A.find("\r\n\r\n") + 4); };
  const Cardinal Before = RequestBufferSize.load();
  // 400 bytes below the buffer's size: the other lines of the head need room in it too.
  const std::string Long(Before - 400, 'p');
  bool Closed;
  EXPECT_EQ(Body(Exchange("GET /srv/a HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nX-Probe: " + Long + "\r\nX-B: 1\r\n\r\n", Closed)),
            "2:" + std::to_string(Long.size()) + ":ppp");
  EXPECT_EQ(Body(Exchange("GET /srv/b HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", Closed)), "0:0:");
  EXPECT_EQ(Body(Exchange("GET /srv/c HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nX-Probe: qq\r\n\r\n", Closed)), "1:2:qq");
  // A head past the buffer: 431, and its buffer goes round like the others.
  const std::string TooLong(Before + 100, 'p');
  std::string A = Exchange("GET /srv/d HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nX-Probe: " + TooLong + "\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 431");
  EXPECT_EQ(Body(Exchange("GET /srv/e HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", Closed)), "0:0:");
  // Restarted with larger buffers: the smaller ones of the first run are not reused.
  FServer->SetActive(false);
  // The size is global and not a setting of this server, so it is put back at the end for the
  // tests that follow. It is changed between stop and start. The probe of Before + 100 bytes,
  // refused with 431 above, now has to arrive whole.
  RequestBufferSize.store(Before + 4096);
  FServer->SetActive(true);
  EXPECT_EQ(Body(Exchange("GET /srv/f HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nX-Probe: " + TooLong + "\r\n\r\n", Closed)),
            "1:" + std::to_string(TooLong.size()) + ":ppp");
  FServer->SetActive(false);
  RequestBufferSize.store(Before);
}

// A worker keeps one request record from request to request: whatever the
// request before it (or its handler) left in it, each request sees only its
// own URL data and the pipeline's first values.
TEST_F(HTTPServer, AWorkersRecordCarriesNothingOfTheRequestBefore) {
  std::mutex Lock;
  std::vector<const void*> Records;
  String ExpectedIp = u"127.0.0.1";
  Start([&](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    String Ip;
    {
      std::lock_guard<std::mutex> G(Lock);
      // The address of the record, compared after the loop: the same one for the first and the
      // last request shows that a record was reused, without which the checks below would prove
      // nothing.
      Records.push_back(Req);
      Ip = ExpectedIp;
    }
    std::string Wrong;
    // Decoding the request's own URL afresh gives the value the record should have, so a part kept
    // from an earlier, longer URL shows as a difference.
    if (!(Req->UrlData == KvDecodeURL(Req->UrlData.URL))) Wrong += "UrlData ";
    if (Req->Secure) Wrong += "Secure ";
    if (Req->RemoteIp != Ip) Wrong += "RemoteIp ";
    if (Req->AuthenticationType != authNone) Wrong += "AuthenticationType ";
    if (!Req->LogonName.empty()) Wrong += "LogonName ";
    if (Req->RoleName != u"Anonymous") Wrong += "RoleName ";
    if (Req->PasswordExp != TDateTime{}) Wrong += "PasswordExp ";
    if (Req->AuthTokenName != u"X-Auth-Token-" + IntToStr(FPort)) Wrong += "AuthTokenName ";
    if (!Req->AuthTokenId.empty()) Wrong += "AuthTokenId ";
    if (Req->AuthTokenExp != TDateTime{} || Req->AuthAttempt.Cnt != 0) Wrong += "AuthTokenExp/AuthAttempt ";
    if (!Req->GetKnownHeaderValue || !Req->GetBody) Wrong += "accessors ";
    else if (Str(Req->GetKnownHeaderValue(HttpHeaderHost)) != "localhost") Wrong += "Host ";
    // Each entry in Wrong ends with a space and the good answer has none, so the client needs to
    // look only for a space to find a failure, and the text names the fields.
    R->SetResponseText(UTF8String(Wrong.empty() ? StringToUtf8(Req->UrlData.Resource) : Wrong));
    // Left behind for the next request to (not) see.
    Req->UrlData.Username = u"stale";
    Req->UrlData.Port = 1;
    Req->Secure = true;
    Req->RemoteIp = u"stale";
    Req->AuthenticationType = authOther;
    Req->LogonName = u"stale";
    Req->RoleName = u"Admin";
    Req->PasswordExp = TDateTime(1.5);
    Req->AuthTokenName = u"stale";
    Req->AuthTokenId = u"stale";
    Req->AuthTokenExp = TDateTime(2.5);
    Req->AuthAttempt.Cnt = 3;
    // Even the accessor is taken away: the next request must find it set again, or the check above
    // reports "accessors".
    Req->GetKnownHeaderValue = nullptr;
  });
  // From 127.0.0.1 on one kept connection, then once each from 127.0.0.2
  // and 127.0.0.1 again on connections of their own.
  auto ConnectFrom = [&](const char* AFrom) {
    int C = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in L{};
    L.sin_family = AF_INET;
    inet_pton(AF_INET, AFrom, &L.sin_addr);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(FPort);
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(C, reinterpret_cast<sockaddr*>(&L), sizeof L) != 0 ||
        connect(C, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
      close(C);
      return -1;
    }
    return C;
  };
  int S = ConnectFrom("127.0.0.1");
  ASSERT_GE(S, 0);
  const char* CTargets[] = {"/srv/a/b/c%C3%A4.htm?q=%F0%9F%98%80&x=1", "/srv/", "/srv/d?",
                            "/srv/%E2%82%AC//e/f", "/srv/g", "/srv/h", "/srv/i"};
  for (size_t N = 0; N < std::size(CTargets); ++N) {
    const char* T = CTargets[N];
    if (N >= 5) {
      close(S);
      std::lock_guard<std::mutex> G(Lock);
      ExpectedIp = N == 5 ? u"127.0.0.2" : u"127.0.0.1";
      S = ConnectFrom(N == 5 ? "127.0.0.2" : "127.0.0.1");
      ASSERT_GE(S, 0);
    }
    // The one worker is idle again before the next request: it takes it.
    for (int I = 0; I < 400 && TKvHTTPServerTestAccess::IdleCount(FServer) != size_t(FServer->WorkerCount()); ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Send(S, std::string("GET ") + T + " HTTP/1.1\r\nHost: localhost\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n");
    std::string A;
    // Up to 100 reads of 50 ms each, ended as soon as the body is as long as the head says, so a
    // kept connection does not cost a long time-out per request.
    for (int I = 0; I < 100 && (A.find("\r\n\r\n") == std::string::npos ||
                                BodyOf(A).size() < size_t(std::stoul("0" + HeaderOf(A, "Content-Length").substr(0, 9))));
         ++I) {
      bool Closed;
      A += ReadAll(S, Closed, 50);
      if (Closed) break;
    }
    const std::string Body = BodyOf(A);
    EXPECT_EQ(Body.find(' '), std::string::npos) << T << ": " << Body;
    EXPECT_EQ(Body.substr(0, 5), "/srv/") << T;
  }
  close(S);
  std::lock_guard<std::mutex> G(Lock);
  ASSERT_EQ(Records.size(), std::size(CTargets));
  EXPECT_EQ(Records.front(), Records.back()) << "one worker's record served them all";
}

TEST_F(HTTPServer, TwoServersVersionsAndNames) {
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) { R->SetResponseText(UTF8String("one")); });
  const uint16_t Port2 = FreePort();
  TKvHTTPServer* Two = New<TKvHTTPServer>(nullptr);
  Two->Bindings()->Clear();
  Two->Bindings()->Add(u"http://127.0.0.1:" + IntToStr(Port2) + u"/two/");
  Two->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
    R->SetResponseText(UTF8String("two"));
  });
  Two->SetActive(true);
  try {
    // Two itself is active here, and the version is fixed while the API is initialized. The change
    // works further down, after both servers have been stopped.
    Two->SetServerVersion(HTTPServerV2);
    FAIL() << "version changed while active";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), u"You can not change the version when the Http API is initialized!");
  }
  FServer->SetActive(false);
  EXPECT_EQ(Curl("http://127.0.0.1:" + std::to_string(Port2) + "/two/"), "two") << "the binding stays for the other";
  Two->SetActive(false);
  // Version 2: queue names are unique.
  FServer->SetServerVersion(HTTPServerV2);
  Two->SetName(FServer->Name());
  FServer->SetActive(true);
  EXPECT_EQ(Curl(FBase), "one");
  try {
    Two->SetActive(true);
    FAIL() << "two version 2 servers of one name";
  } catch (const EKvHTTPException& E) {
    EXPECT_EQ(E.Message().substr(0, 14), u"System Error: ");
    // 183 is the Windows code for something that already exists, here the request queue of that
    // name. The failed start must leave Two inactive and the first server serving.
    EXPECT_EQ(E.ErrorCode(), 183);
  }
  EXPECT_FALSE(Two->Active());
  EXPECT_EQ(Curl(FBase), "one");
  FServer->SetActive(false);
  FServer->SetServerVersion(HTTPServerV1);
  Two->Free();
}

TEST_F(HTTPServer, LimitsAndSmugglingOverRawSockets) {
  // Small limits make the cases cheap: a length of 1001 is one byte too many, and so is the chunk
  // size 3E9, which is 1001 in hexadecimal. The body time-out of one second lies below the time
  // for which the clients read.
  FServer->Settings().MaxEntityBody = 1000;
  FServer->Settings().BodyTimeOut = 1000;
  // Held by the handler: the handlers of the bad bodies above may still run
  // after the test body has returned, until the fixture frees the server.
  auto StallError = std::make_shared<std::atomic<int>>(0);
  Start([StallError](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    if (Req->UrlData.Document == u"crlf") R->AddUnknownHeader("X-Bad", "a\r\nInjected: 1");
    if (Req->UrlData.Document == u"body" || Req->UrlData.Document == u"stall") {
      TIntf<IKvBodyContent> B;
      try {
        Req->GetBody(B);
      } catch (const EKvHTTPConnection&) {
        // Only the stalled body is counted, as other requests here also fail in GetBody. The
        // exception is thrown on, so the server deals with it as it would without this handler.
        if (Req->UrlData.Document == u"stall") ++*StallError;
        throw;
      }
    }
    R->SetResponseText(UTF8String("ok"));
  });
  std::string Many = "GET /srv/ HTTP/1.1\r\nHost: localhost\r\n";
  // With the Host line this makes 102 fields, each of them tiny, so it is their number that is
  // refused and not their size.
  for (int I = 0; I < 101; ++I) Many += "X: 1\r\n";
  // Each request breaks one rule, and the answer must come with a close: after a head whose
  // framing is in doubt, the next bytes could be taken for a new request. The case with a NUL
  // gives its length, because a C string would end there. The last one is never finished and gets
  // 408 after the header time-out.
  const struct {
    std::string Request;
    const char* Status;
  } Cases[] = {
      {"GET /srv/ HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(2100, 'a') + "\r\n\r\n", "431"},
      {"GET /srv/ HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(1990, 'a') + "\r\n\r\n", "431"},
      {Many + "\r\n", "431"},
      {"GET /srv/" + std::string(2100, 'p') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "414"},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1001\r\n\r\n", "413"},
      {"POST /srv/body HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3E9\r\n", "413"},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", "400"},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n", "501"},
      {"POST /srv/body HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", "400"},
      {"GET /srv/ HTTP/1.1\r\nHost: localhost\r\nX: 1\r\n 2\r\n\r\n", "400"},
      {"GET /srv/ HTTP/1.1\r\nHost: localhost\r\nX: 1\r2\r\n\r\n", "400"},
      {std::string("GET /srv/ HTTP/1.1\r\nHost: localhost\r\nX: \0\r\n\r\n", 46), "400"},
      {"GET /srv/ HTTP/1.1\r\nHost: localhost\r\nX : 1\r\n\r\n", "400"},
      {"GET /srv/ HTTP/1.1\r\n\r\n", "400"},
      {"GET /srv/ HTTP/1.1\r\nHost: loc", "408"},
  };
  for (const auto& C : Cases) {
    bool Closed;
    const std::string A = Exchange(C.Request, Closed, 4000);
    EXPECT_EQ(A.substr(0, 12), std::string("HTTP/1.1 ") + C.Status) << C.Request.substr(0, 60);
    EXPECT_TRUE(Closed) << C.Request.substr(0, 60);
  }
  bool Closed;
  // A response header with a line break: the send fails and the connection closes.
  EXPECT_EQ(Exchange("GET /srv/crlf HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed), "");
  // The empty string above could also mean a time-out; the close proves that the server gave the
  // connection up.
  EXPECT_TRUE(Closed);
  // A stalled body fails GetBody with EKvHTTPConnection; nothing is answered.
  EXPECT_EQ(Exchange("POST /srv/stall HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc", Closed, 3000), "");
  EXPECT_TRUE(Closed);
  // The client sees the close before the handler sees the exception.
  for (int I = 0; I < 300 && *StallError == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*StallError, 1);
}

// The default cap, at its boundary: refused before anything is allocated or
// read. Leading zeros are allowed and count for nothing.
TEST_F(HTTPServer, BodiesAreCappedAt64MiBByDefault) {
  // 64 shifted by 20 bits is 67108864, the number the cases below stay at or pass by one.
  ASSERT_EQ(FServer->Settings().MaxEntityBody, UInt64(64) << 20);
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    std::string Text = "ok";
    if (Req->UrlData.Document == u"body") {
      TIntf<IKvBodyContent> B;
      Text = Req->GetBody(B) ? StringToUtf8(B->AsString()) : "none";
    }
    R->SetResponseText(UTF8String(Text));
  });
  // Thirty zeros and eight digits are more than the 20 digits a 64-bit number can have, so a
  // parser that goes by the number of digits instead of the value would refuse both cases.
  const std::string Zeros(30, '0');
  // In hexadecimal, 4000001 is 67108865 and 3FFFFFF is 67108863. The chunked requests go to
  // "body", because the size of a chunk is met only when the body is read. A Content-Length at the
  // limit is answered with 200 before any body has come, as that handler does not ask for it.
  const struct {
    std::string Request;
    const char* Status;
    bool Closed;
  } Cases[] = {
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108865\r\n\r\n", "413", true},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 18446744073709551615\r\n\r\n", "413", true},
      {"POST /srv/body HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n", "413", true},
      // One byte under: the body is waited for, and it never comes.
      {"POST /srv/body HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3FFFFFF\r\n", "", false},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108864\r\n\r\n", "200", false},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + Zeros + "67108865\r\n\r\n", "413", true},
      {"POST /srv/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + Zeros + "67108864\r\n\r\n", "200", false},
  };
  for (const auto& C : Cases) {
    bool Closed;
    const std::string A = Exchange(C.Request, Closed, 1500);
    // An empty status stands for no answer within the 1500 ms: the server is still waiting for the
    // chunk it accepted.
    const std::string Expected = *C.Status ? std::string("HTTP/1.1 ") + C.Status : "";
    // The label starts at character 40, past the request line and most of Host, where the cases
    // begin to differ.
    EXPECT_EQ(A.substr(0, 12), Expected) << C.Request.substr(40, 50);
    if (C.Closed) {
      EXPECT_TRUE(Closed) << C.Request.substr(40, 50);
    }
  }
  bool Closed;
  const std::string A = Exchange("POST /srv/body HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n"
                                 "Content-Length: " + Zeros + "3\r\nConnection: close\r\n\r\nabc",
                                 Closed);
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 200");
  EXPECT_TRUE(A.ends_with("abc")) << A;
}

// Freeing a server while its handlers still run, right after raw-socket
// traffic (stalled bodies, pipelined requests, cut heads, clients gone): the
// free returns only once every handler has ended, and none begins after it.
TEST_F(HTTPServer, AServerFreedRightAfterRawTrafficHasEndedItsHandlers) {
  struct TState {
    std::atomic<int> Begun{0};
    std::atomic<int> Running{0};
  };
  auto State = std::make_shared<TState>();
  for (int Round = 0; Round < 12; ++Round) {
    // A new server is made for each round, so the setting has to be made again. It bounds how long
    // a handler can sit in the stalled body, and with it how long the free has to wait.
    FServer->Settings().BodyTimeOut = 300;
    Start([State](TKvCustomHTTPServer* ASender, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
      ++State->Begun;
      ++State->Running;
      try {
        if (Req->UrlData.Document == u"stall") {
          TIntf<IKvBodyContent> B;
          Req->GetBody(B);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Uses the server at the very end of the handler. If the free returned too early, this
        // would touch a server that is gone.
        R->SetResponseText(UTF8String(std::to_string(ASender->WorkerCount())));
      } catch (...) {
        // GetBody throws for the stalled request, so the counter has to go down on this way out as
        // well, or Running would never be 0 again.
        --State->Running;
        throw;
      }
      --State->Running;
    });
    const std::string Get = "GET /srv/slow HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // One plain request, three in a single send, a body that stops after 3 of 10 bytes, a head cut
    // in the middle, a head too large, and one whose client leaves at once. The last socket is
    // closed and dropped before the free.
    const std::string Sends[] = {
        Get,
        Get + Get + Get,
        "POST /srv/stall HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc",
        "GET /srv/slow HTTP/1.1\r\nHo",
        "GET /srv/slow HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n",
        Get,
    };
    std::vector<int> Socks;
    for (const auto& S : Sends) {
      Socks.push_back(Connect(FPort));
      Send(Socks.back(), S);
    }
    close(Socks.back());  // gone before its answer
    Socks.pop_back();
    // Every other round the free comes while handlers run, else at once.
    if (Round % 2)
      for (int I = 0; I < 200 && State->Running == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FServer->Free();
    FServer = nullptr;
    EXPECT_EQ(State->Running, 0) << "round " << Round;
    // Taken right after the free and compared 30 ms later: the sockets with open requests are
    // closed in between, and that must not start a handler any more.
    const int Begun = State->Begun;
    for (int S : Socks) close(S);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(State->Begun, Begun) << "round " << Round;
    // Makes a new server on a new port for the next round, and after the last round one for
    // TearDown, which frees FServer without looking.
    SetUp();
  }
}

}  // namespace

namespace {

// Global, because the function below is registered as a plain address and cannot carry state of
// its own.
std::atomic<int> GReceiveFailures{0};

HTTP_ULONG FailingReceive(HTTP_HANDLE AQueue, HTTP_REQUEST_ID AId, HTTP_ULONG AFlags, PHTTP_REQUEST ABuf,
                          HTTP_ULONG ALen, HTTP_ULONG* AGot, THTTP_OVERLAPPED* AOverlapped) {
  // fetch_sub gives the value before the subtraction: set to 3, the calls see 3, 2 and 1 and fail,
  // and the fourth sees 0 and goes through to the API.
  if (GReceiveFailures.fetch_sub(1) > 0) return HTTPAPI_ERROR_INVALID_PARAMETER;
  return HttpReceiveHttpRequest(AQueue, AId, AFlags, ABuf, ALen, AGot, AOverlapped);
}

}  // namespace

TEST_F(HTTPServer, ListenLoopApiErrorsAreLoggedAndTheLoopGoesOn) {
  KvLogTest::TLogCapture Capture;
  GReceiveFailures = 3;
  WinRegisterModule(u"Httpapi.dll", {{"HttpReceiveHttpRequest", reinterpret_cast<FARPROC>(&FailingReceive)}});
  Start([](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
    R->SetResponseText(UTF8String("served"));
  });
  // Put back right after the start, while the failures are still to come: the server looked the
  // function up as it started and goes on using the failing one. A server started later gets the
  // real one.
  WinRegisterModule(u"Httpapi.dll",
                    {{"HttpReceiveHttpRequest", reinterpret_cast<FARPROC>(&::Korvane::HttpReceiveHttpRequest)}});
  // Answered only after the three failures have been used up, so at this point their log entries
  // have been written and can be counted.
  EXPECT_EQ(Curl(FBase + "x"), "served");
  std::vector<KvLogTest::TLogEvent> Errors;
  {
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    for (auto& E : Capture.Recorder->Events)
      if (E.Level == llError) Errors.push_back(E);
  }
  ASSERT_EQ(Errors.size(), 3u);
  const String Expected = u"HTTP server listen loop: EKvHTTPException: System Error: The parameter is incorrect.!";
  for (auto& E : Errors) {
    EXPECT_EQ(E.Message, Expected);
    EXPECT_EQ(E.Sender, u"root.HTTPServer");
  }
}

TEST_F(HTTPServer, AHandOverThatMissesItsTimeGets503AndTheWorkerStays) {
  std::mutex Lock;
  std::condition_variable Cond;
  bool Staged = false, Answered = false;
  std::atomic<bool> WasBackOnTheList{false};
  FServer->SetOnResponseRaw([&](TKvCustomHTTPServer* ASender, TKvHTTPServerResponseThread* AWorker) {
    const bool Stage = std::string(AWorker->Request()->pRawUrl, AWorker->Request()->RawUrlLength) == "/srv/stage";
    if (Stage) {
      // The listen thread now takes this worker for idle and offers it the next request, while the
      // worker is in fact held here and cannot accept it.
      TKvHTTPServerTestAccess::MarkIdle(ASender, AWorker);
      std::unique_lock<std::mutex> G(Lock);
      Staged = true;
      Cond.notify_all();
      Cond.wait_for(G, std::chrono::seconds(10), [&] { return Answered; });
      // Done before the answer, so that the staged entry is gone when the worker idles in the
      // ordinary way. True means that the listen thread put the worker back after the hand-over
      // had failed.
      WasBackOnTheList = TKvHTTPServerTestAccess::Unmark(ASender, AWorker);
    }
    ASender->DoOnResponse(AWorker, [](TKvCustomHTTPServer*, PKvHTTPServerRequest, TKvHTTPServerResponse* R) {
      R->SetResponseText(UTF8String("done"));
    });
  });
  KvLogTest::TLogCapture Capture;
  FServer->SetActive(true);
  int Stager = Connect(FPort);
  Send(Stager, "GET /srv/stage HTTP/1.1\r\nHost: localhost\r\n\r\n");
  {
    std::unique_lock<std::mutex> G(Lock);
    ASSERT_TRUE(Cond.wait_for(G, std::chrono::seconds(10), [&] { return Staged; }));
  }
  bool Closed;
  const auto T0 = std::chrono::steady_clock::now();
  std::string A = Exchange("GET /srv/next HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed);
  const auto Waited = std::chrono::steady_clock::now() - T0;
  EXPECT_EQ(A.substr(0, A.find("\r\n")), "HTTP/1.1 503 Server resources exhausted... Try again later.");
  EXPECT_TRUE(Closed);
  // Measured around the whole exchange: a server that answered 503 without offering the request to
  // the worker would be faster than this.
  EXPECT_GE(Waited, std::chrono::milliseconds(100)) << "the hand-over waited its time";
  {
    std::lock_guard<std::mutex> G(Lock);
    Answered = true;
    Cond.notify_all();
  }
  bool StagerClosed;
  // The staged request is not harmed by the failed hand-over: it gets its own answer as soon as it
  // is let go.
  EXPECT_NE(ReadAll(Stager, StagerClosed, 1000).find("done"), std::string::npos);
  close(Stager);
  EXPECT_TRUE(WasBackOnTheList) << "the worker that missed its hand-over stays in the pool";
  EXPECT_EQ(Curl(FBase + "after"), "done");
  // One worker for all three requests: the one that missed its time was neither dropped nor
  // replaced.
  EXPECT_EQ(FServer->WorkerCount(), 1);
  bool Warned = false;
  {
    std::lock_guard<std::mutex> G(Capture.Recorder->Lock);
    for (auto& E : Capture.Recorder->Events)
      Warned |= E.Level == llWarn && E.Message.find(u"The 100 msec delay is not enough") != String::npos &&
                E.Message.ends_with(u"; answered 503");
  }
  EXPECT_TRUE(Warned);
}

// A server stopped the moment a handler has its answer (as a sign-in flow
// stops its listener) still delivers that answer, over keep-alive and closed
// connections, several clients at once.
TEST_F(HTTPServer, AServerStoppedAsItsHandlerReturnsDeliversTheAnswer) {
  const std::string Body(70000, 'b');  // more than one send
  for (int Round = 0; Round < 20; ++Round) {
    std::mutex Lock;
    std::condition_variable Cond;
    int Served = 0;
    constexpr int Clients = 4;
    Start([&](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
      // The answer is set before the request is counted. When the test sees four served, each
      // answer exists, but its sending may not have begun, and that is the moment at which the
      // server is stopped.
      R->SetResponseText(UTF8String(Req->UrlData.Document == u"big" ? Body : std::string("done")));
      std::lock_guard<std::mutex> G(Lock);
      ++Served;
      Cond.notify_all();
    });
    std::vector<int> Socks;
    std::vector<std::string> Answers(Clients);  // sized before the readers start
    // char and not bool: a vector of bool packs neighbours into one byte, and the readers, which
    // write at the same time, would disturb each other's flags.
    std::vector<char> Closed(Clients, 0);
    std::vector<std::thread> Readers;
    for (int I = 0; I < Clients; ++I) {
      Socks.push_back(Connect(FPort));
      const std::string Doc = I % 2 ? "big" : "small";
      // Clients 0 and 1 keep the connection, 2 and 3 ask for a close, and the odd ones want the
      // big body, so the four cover each pairing of size and connection.
      const std::string Conn = I < 2 ? "" : "Connection: close\r\n";
      Send(Socks.back(), "GET /srv/" + Doc + " HTTP/1.1\r\nHost: localhost\r\n" + Conn + "\r\n");
      // Read all along, so that no send waits for the client.
      Readers.emplace_back([&, I, Sock = Socks.back()] {
        bool C = false;
        Answers[size_t(I)] = ReadAll(Sock, C, 5000);
        Closed[size_t(I)] = C;
      });
    }
    bool AllServed;
    {
      std::unique_lock<std::mutex> G(Lock);
      AllServed = Cond.wait_for(G, std::chrono::seconds(10), [&] { return Served == Clients; });
    }
    FServer->SetActive(false);
    // Joined before any check that can return: leaving the scope with a running reader would end
    // the program, and the answers may be read only once their threads are done.
    for (auto& T : Readers) T.join();
    for (int S : Socks) close(S);
    ASSERT_TRUE(AllServed);
    for (int I = 0; I < Clients; ++I) {
      const std::string& A = Answers[size_t(I)];
      EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << "round " << Round << ", client " << I;
      const std::string Want = I % 2 ? Body : std::string("done");
      EXPECT_EQ(BodyOf(A).size(), Want.size()) << "round " << Round << ", client " << I;
      EXPECT_TRUE(BodyOf(A) == Want) << "round " << Round << ", client " << I;
      // Holds for the kept connections too: the stop closes them, but only after the whole answer
      // has gone out.
      EXPECT_TRUE(Closed[size_t(I)]) << "round " << Round << ", client " << I;
    }
  }
}
