// The HTTP server as clients no one here wrote see it: paths that try to
// leave a served folder (Python's http.client sending raw targets), byte
// ranges (curl --range against RFC 9110's examples), and heads of HTTP/1.0
// and odd requests over raw sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvNetTestTools.h"
#include "KvTestNet.h"
#include "uKvHTTPServer.h"

using namespace Korvane;
using KvNetTest::U8;

namespace {

std::string Shell(const std::string& ACmd) {
  std::string R;
  if (FILE* P = popen(ACmd.c_str(), "r")) {
    char B[65536];
    size_t N;
    while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
    pclose(P);
  }
  return R;
}

std::string HeaderOf(const std::string& AAnswer, const std::string& AName) {
  const std::string Head = AAnswer.substr(0, AAnswer.find("\r\n\r\n") + 2);
  const size_t P = Head.find("\r\n" + AName + ": ");
  if (P == std::string::npos) return "<none>";
  const size_t S = P + 4 + AName.size();
  return Head.substr(S, Head.find("\r\n", S) - S);
}

std::string BodyOf(const std::string& AAnswer) {
  const size_t E = AAnswer.find("\r\n\r\n");
  return E == std::string::npos ? std::string() : AAnswer.substr(E + 4);
}

// Whether R holds a whole answer with a Content-Length.
bool WholeAnswer(const std::string& R) {
  const size_t E = R.find("\r\n\r\n");
  if (E == std::string::npos) return false;
  const size_t L = R.find("\r\nContent-Length: ");
  return L != std::string::npos && L < E && R.size() >= E + 4 + std::stoul(R.substr(L + 18));
}

// One request over a raw socket; the answer, and whether the server closed.
// Bytes are waited for up to ATimeoutMs each; with ACloseWaitMs, once the
// answer is whole, a close only that long.
std::string Exchange(uint16_t APort, const std::string& ARequest, bool& AClosed, int ATimeoutMs,
                     int ACloseWaitMs = -1) {
  AClosed = false;
  const int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(APort);
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    close(S);
    return "";
  }
  for (size_t Off = 0; Off < ARequest.size();) {
    const ssize_t N = send(S, ARequest.data() + Off, ARequest.size() - Off, MSG_NOSIGNAL);
    if (N <= 0) break;
    Off += size_t(N);
  }
  std::string R;
  char B[65536];
  for (;;) {
    pollfd P{S, POLLIN, 0};
    if (poll(&P, 1, ACloseWaitMs >= 0 && WholeAnswer(R) ? ACloseWaitMs : ATimeoutMs) <= 0) break;
    const ssize_t N = recv(S, B, sizeof B, 0);
    if (N <= 0) {
      AClosed = true;
      break;
    }
    R.append(B, size_t(N));
  }
  close(S);
  return R;
}

// A folder of the test's own, removed with it.
struct TTempDir {
  std::string Path;
  TTempDir() {
    char T[] = "/tmp/kvframingXXXXXX";
    Path = mkdtemp(T);
  }
  ~TTempDir() { Shell("rm -rf '" + Path + "'"); }
  void Write(const std::string& AName, const std::string& AText) const {
    std::ofstream(Path + "/" + AName, std::ios::binary) << AText;
  }
};

class HTTPServerFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    FPort = KvTestNet::FreePort();
    FServer = New<TKvHTTPServer>(nullptr);
    FServer->SetName(u"Framing" + IntToStr(FPort));
    FServer->Bindings()->Clear();
  }
  void TearDown() override { FServer->Free(); }
  void Bind(const std::string& APrefix) {
    FServer->Bindings()->Add(KvNetTest::U16("http://127.0.0.1:" + std::to_string(FPort) + APrefix));
  }
  uint16_t FPort = 0;
  TKvHTTPServer* FServer = nullptr;
};

// A handler serves the folder f under "/f/" by joining the folder and the
// rest of the path, as a simple file server does; beside f lies a secret.
// Raw targets that try every escape reach it only as paths below "/f/"
// (or are refused with 400, or find no binding), so the secret never goes.
TEST_F(HTTPServerFraming, EscapesFromAServedFolderAreRefusedOrStayBelowItsPrefix) {
  TTempDir Dir;
  mkdir((Dir.Path + "/f").c_str(), 0700);
  mkdir((Dir.Path + "/f/sub").c_str(), 0700);
  Dir.Write("secret.txt", "SECRET");
  Dir.Write("f/a.txt", "inside");
  Dir.Write("f/sub/b.txt", "sub-b");
  Bind("/f/");
  Bind("/other/");
  // Shared with the handler, which may outlive a failed assertion here.
  struct TSeen {
    std::mutex Lock;
    std::vector<std::string> Bad;
  };
  auto Seen = std::make_shared<TSeen>();
  const std::string Folder = Dir.Path + "/f/";
  FServer->SetOnResponse([Seen, Folder](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    const std::string Path = U8(Req->UrlData.FilePath);
    // Below its prefix: no dot segment is left in what a handler gets.
    const std::string Dotted = Path + "/";
    if (Dotted.find("/./") != std::string::npos || Dotted.find("/../") != std::string::npos) {
      std::lock_guard<std::mutex> G(Seen->Lock);
      Seen->Bad.push_back(Path);
    }
    std::string Lower = Path;
    for (char& Ch : Lower) Ch = char(tolower(static_cast<unsigned char>(Ch)));
    if (Lower.rfind("/other/", 0) == 0) {
      R->SetResponseText(UTF8String("other:" + Path));
      return;
    }
    if (Lower.rfind("/f/", 0) != 0) {
      std::lock_guard<std::mutex> G(Seen->Lock);
      Seen->Bad.push_back("outside its prefixes: " + Path);
      throw EKvHTTPException(u"not here", 403);
    }
    const std::string File = Folder + Path.substr(3);
    struct stat St;
    if (stat(File.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) throw EKvHTTPException(u"no such file", 404);
    R->ContentType = "text/plain";
    R->SetResponseFileName(AnsiString(File));
  });
  FServer->SetActive(true);
  const std::string Origin = "http://127.0.0.1:" + std::to_string(FPort);
  const struct {
    std::string Target;
    int Status;
    std::string Body;  // of a 200
  } Cases[] = {
      {"/f/a.txt", 200, "inside"},
      {"/f/sub/../a.txt", 200, "inside"},
      {"/f/./sub/b.txt", 200, "sub-b"},
      {"/f/sub/%2e%2e/a.txt", 200, "inside"},
      {"/f/%2e/a.txt", 200, "inside"},
      {"/other/../f/a.txt", 200, "inside"},
      {"/f/../other/x", 200, "other:/other/x"},
      {Origin + "/f/a.txt", 200, "inside"},
      {"HTTP://127.0.0.1:" + std::to_string(FPort) + "/f/%2E%2E/f/sub/b.txt", 200, "sub-b"},
      // Escapes: decoded and resolved, they leave every prefix.
      {"/f/../secret.txt", 404, ""},
      {"/f/%2e%2e/secret.txt", 404, ""},
      {"/f/.%2e/secret.txt", 404, ""},
      {"/f/%2E%2E/secret.txt", 404, ""},
      {"/f/sub/../../secret.txt", 404, ""},
      {"/f/sub/.%2E/%2e./secret.txt", 404, ""},
      {"/f/../../../secret.txt", 404, ""},
      {Origin + "/f/../secret.txt", 404, ""},
      {Origin + "/f/%2e%2e/secret.txt", 404, ""},
      // Decoded once only: what is left is a name below the folder.
      {"/f/%252e%252e/secret.txt", 404, ""},
      {"/f/..%5csecret.txt", 404, ""},
      {"/f/..\\secret.txt", 404, ""},
      // Escapes that would make a "/" or a NUL, or end the path early.
      {"/f/..%2fsecret.txt", 400, ""},
      {"/f/..%2Fsecret.txt", 400, ""},
      {"/f/%2f..%2f..%2fsecret.txt", 400, ""},
      {"/f/a.txt%00", 400, ""},
      {"/f/..%00/secret.txt", 400, ""},
      {"/f/..%3f/x", 400, ""},
      {"/f/..%23", 400, ""},
  };
  std::string Input = std::to_string(FPort) + "\n";
  for (const auto& C : Cases) Input += C.Target + "\n";
  const std::string Out = KvNetTest::RunPython(R"PY(
import http.client, sys
lines = open(sys.argv[1], encoding='latin-1').read().split('\n')
port = int(lines[0])
for t in lines[1:]:
    if not t:
        continue
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=20)
    c.putrequest('GET', t, skip_host=True, skip_accept_encoding=True)
    c.putheader('Host', '127.0.0.1:%d' % port)
    c.endheaders()
    r = c.getresponse()
    b = r.read().decode('latin-1').replace('\n', ' ').replace('\t', ' ')
    print('%d\t%s' % (r.status, b))
    c.close()
)PY",
                                                Input);
  const std::vector<std::string> Lines = KvNetTest::Lines(Out);
  ASSERT_EQ(Lines.size(), std::size(Cases)) << Out;
  for (size_t I = 0; I < Lines.size(); ++I) {
    const std::vector<std::string> F = KvNetTest::Fields(Lines[I]);
    ASSERT_EQ(F.size(), 2u) << Lines[I];
    EXPECT_EQ(F[0], std::to_string(Cases[I].Status)) << Cases[I].Target;
    if (Cases[I].Status == 200) {
      EXPECT_EQ(F[1], Cases[I].Body) << Cases[I].Target;
    }
    EXPECT_EQ(F[1].find("SECRET"), std::string::npos) << Cases[I].Target;
  }
  std::lock_guard<std::mutex> G(Seen->Lock);
  EXPECT_TRUE(Seen->Bad.empty()) << (Seen->Bad.empty() ? "" : Seen->Bad.front());
}

// Single byte ranges as RFC 9110 reads them, against its examples for a
// representation of 10000 bytes; several ranges give the whole file with
// 200, and a first byte past the end 416.
TEST_F(HTTPServerFraming, RangesFollowTheRulesOfSingleByteRanges) {
  TTempDir Dir;
  std::string Content;
  for (int I = 0; I < 10000; ++I) Content += char('A' + I % 26 + (I / 26) % 2 * 32);
  Dir.Write("file", Content);
  Dir.Write("empty", "");
  Bind("/r/");
  const std::string Folder = Dir.Path + "/";
  FServer->SetOnResponse([Folder](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    R->ContentType = "application/octet-stream";
    R->PartialContent = true;
    R->SetResponseFileName(AnsiString(Folder + U8(Req->UrlData.Document)));
  });
  FServer->SetActive(true);
  const std::string Base = "http://127.0.0.1:" + std::to_string(FPort) + "/r/";
  const struct {
    const char* Args;  // of curl
    int Status;
    const char* ContentRange;
    size_t From, Count;
  } Cases[] = {
      {"--range 0-499", 206, "bytes 0-499/10000", 0, 500},
      {"--range 500-999", 206, "bytes 500-999/10000", 500, 500},
      {"--range -500", 206, "bytes 9500-9999/10000", 9500, 500},
      {"--range 9500-", 206, "bytes 9500-9999/10000", 9500, 500},
      {"--range 0-0", 206, "bytes 0-0/10000", 0, 1},
      {"--range 5-5", 206, "bytes 5-5/10000", 5, 1},
      {"--range -1", 206, "bytes 9999-9999/10000", 9999, 1},
      {"--range -20000", 206, "bytes 0-9999/10000", 0, 10000},
      {"--range 9990-20000", 206, "bytes 9990-9999/10000", 9990, 10},
      {"--range 9999-99999999999999999999999", 206, "bytes 9999-9999/10000", 9999, 1},
      {"-H 'Range: Bytes=100-199'", 206, "bytes 100-199/10000", 100, 100},
      {"-H 'Range: bytes= 100-199 '", 206, "bytes 100-199/10000", 100, 100},
      // Several ranges: the whole file.
      {"--range 0-0,-1", 200, "<none>", 0, 10000},
      {"--range 500-600,601-999", 200, "<none>", 0, 10000},
      {"--range 500-700,601-999", 200, "<none>", 0, 10000},
      // Not satisfiable.
      {"--range 10000-", 416, "bytes */10000", 0, 0},
      {"--range 20000-30000", 416, "bytes */10000", 0, 0},
      {"--range -0", 416, "bytes */10000", 0, 0},
      {"--range 99999999999999999999999-", 416, "bytes */10000", 0, 0},
      // Ignored: the whole file.
      {"--range 500-499", 200, "<none>", 0, 10000},
      {"--range 10-5", 200, "<none>", 0, 10000},
      {"-H 'Range: items=0-5'", 200, "<none>", 0, 10000},
      {"-H 'Range: bytes=abc'", 200, "<none>", 0, 10000},
      {"-H 'Range: bytes=5'", 200, "<none>", 0, 10000},
      {"-H 'Range: bytes=-'", 200, "<none>", 0, 10000},
      {"-H 'Range: bytes=1-x'", 200, "<none>", 0, 10000},
      {"-H 'Range: bytes=+1-5'", 200, "<none>", 0, 10000},
      {"-H 'Range: 0-5'", 200, "<none>", 0, 10000},
  };
  for (const auto& C : Cases) {
    const std::string A = Shell("curl -s -i --noproxy '*' -m 10 " + std::string(C.Args) + " " + Base + "file");
    EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 " + std::to_string(C.Status)) << C.Args;
    EXPECT_EQ(HeaderOf(A, "Content-Range"), C.ContentRange) << C.Args;
    EXPECT_EQ(HeaderOf(A, "Content-Length"), std::to_string(C.Count)) << C.Args;
    EXPECT_TRUE(BodyOf(A) == Content.substr(C.From, C.Count)) << C.Args;
  }
  // The empty file: no byte to name; the last bytes of it are all of it.
  std::string A = Shell("curl -s -i --noproxy '*' -m 10 --range 0-0 " + Base + "empty");
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 416");
  EXPECT_EQ(HeaderOf(A, "Content-Range"), "bytes */0");
  A = Shell("curl -s -i --noproxy '*' -m 10 --range -5 " + Base + "empty");
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(HeaderOf(A, "Content-Length"), "0");
}

// The heads of HTTP/1.0 and of odd requests: a connection that will close
// says "Connection: close" (never keep-alive), HTTP/1.0 without Host is
// served on a binding to an IP address, a head of bare LFs gets 400 at once
// and a transfer coding other than chunked at the end 501.
TEST_F(HTTPServerFraming, HeadsOfHttpOneZeroAndOddRequests) {
  Bind("/h/");
  FServer->Settings().HeaderTimeOut = 600000;  // a head left waiting would wait that long
  // The host each request was for, in order; shared with the handler.
  auto Hosts = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  FServer->SetOnResponse([Hosts](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    {
      std::lock_guard<std::mutex> G(Hosts->first);
      Hosts->second.push_back(U8(Req->UrlData.Hostname));
    }
    R->SetResponseText(UTF8String(Req->UrlData.Document == u"big" ? std::string(200000, 'b') : std::string("ok")));
  });
  FServer->SetActive(true);
  const struct {
    const char* Request;
    bool Closes;
  } Cases[] = {
      {"GET /h/ HTTP/1.0\r\n\r\n", true},
      {"GET /h/ HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /h/big HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /h/ HTTP/1.0\r\nKeep-Alive: Keep-Alive\r\n\r\n", true},
      {"HEAD /h/ HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /h/ HTTP/1.0\r\nConnection: keep-alive\r\nKeep-Alive: Keep-Alive\r\n\r\n", false},
      {"GET /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
      {"POST /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n", true},
      {"GET /h/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
  };
  for (const auto& C : Cases) {
    bool Closed;
    // A close comes right after the answer; one that stays open is given a second.
    const std::string A = Exchange(FPort, C.Request, Closed, 20000, C.Closes ? 20000 : 1000);
    std::string Head = A.substr(0, A.find("\r\n\r\n") + 2);
    for (char& Ch : Head) Ch = char(tolower(static_cast<unsigned char>(Ch)));
    EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << C.Request;
    EXPECT_EQ(Closed, C.Closes) << C.Request;
    EXPECT_EQ(Head.find("\r\nconnection: close\r\n") != std::string::npos, Closed) << C.Request << Head;
    if (Closed) {
      EXPECT_EQ(Head.find("keep-alive"), std::string::npos) << C.Request << Head;
    }
  }
  {
    std::lock_guard<std::mutex> G(Hosts->first);
    ASSERT_FALSE(Hosts->second.empty());
    EXPECT_EQ(Hosts->second.front(), "127.0.0.1") << "HTTP/1.0 without Host: the address it came to";
  }
  const struct {
    const char* Request;
    const char* Status;
  } Refused[] = {
      {"GET /h/ HTTP/1.1\nHost: 127.0.0.1\n\n", "400"},
      {"GET /h/ HTTP/1.0\n\n", "400"},
      {"GET /h/ HTTP/1.1\r\nHost: 127.0.0.1\n\n", "400"},
      {"GET /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\n", "400"},
      {"POST /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", "501"},
      {"POST /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "501"},
      {"POST /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\n\r\n", "501"},
  };
  for (const auto& C : Refused) {
    bool Closed;
    const std::string A = Exchange(FPort, C.Request, Closed, 20000);
    EXPECT_EQ(A.substr(0, 12), std::string("HTTP/1.1 ") + C.Status) << C.Request;
    EXPECT_NE(A.find("\r\nConnection: close\r\n"), std::string::npos) << C.Request;
    EXPECT_TRUE(Closed) << C.Request;
  }
  // A coding before chunked leaves the body's length known: served.
  bool Closed;
  const std::string A = Exchange(
      FPort, "POST /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n0\r\n\r\n",
      Closed, 5000);
  EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK");
}

// A length sent in more than one field, each the same number, is the body's
// length for the handler too (the listener hands the fields on joined).
TEST_F(HTTPServerFraming, ALengthRepeatedInFieldsFramesTheBodyTheHandlerGets) {
  Bind("/h/");
  FServer->SetOnResponse([](TKvCustomHTTPServer*, PKvHTTPServerRequest Req, TKvHTTPServerResponse* R) {
    TIntf<IKvBodyContent> B;
    R->SetResponseText(UTF8String(Req->GetBody(B) ? "[" + StringToUtf8(B->AsString()) + "]" : std::string("none")));
  });
  FServer->SetActive(true);
  for (const char* Lengths : {"Content-Length: 5\r\nContent-Length: 5\r\n", "Content-Length: 5\r\nContent-Length: 005\r\n"}) {
    bool Closed;
    const std::string A = Exchange(
        FPort, std::string("POST /h/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n") + Lengths + "\r\nhello",
        Closed, 20000);
    EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << Lengths;
    EXPECT_EQ(BodyOf(A), "[hello]") << Lengths;
  }
}

}  // namespace
