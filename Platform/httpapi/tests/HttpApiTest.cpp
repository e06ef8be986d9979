// The listener over raw loopback sockets: prefixes, the request record, entity
// bodies, sends, limits and the smuggling checks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KvTestNet.h"
#include "KvTestCerts.h"
#include "WinHttpApi.h"
#include "WinHttpApi_Private.h"

using namespace Korvane;

namespace {

using KvTestNet::FreePort;

// Widens byte by byte, one UTF-16 unit for each char, and decodes no UTF-8. It is right for ASCII
// input only, so the tests that need other characters write them as u"" literals with escapes.
std::u16string U(const std::string& S) { return std::u16string(S.begin(), S.end()); }

// The way back from U, cutting each unit to one char. A path with U+00E9 in it would come out as
// one odd byte and not as its UTF-8 pair, so a test whose URL holds such characters has to do its
// own encoding.
std::string Utf16ToUtf8Test(const std::u16string& S) {
  std::string R;
  for (char16_t C : S) R += char(C);  // ASCII here
  return R;
}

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

// Writes the whole string, in as many send calls as the kernel needs. An error ends it without a
// word, because a listener that refuses a request may close while the rest is still being written;
// the caller learns the outcome from what it reads afterwards.
void Send(int S, const std::string& AData) {
  size_t Off = 0;
  while (Off < AData.size()) {
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return. Without
    // it SIGPIPE would end the whole test process.
    ssize_t N = send(S, AData.data() + Off, AData.size() - Off, MSG_NOSIGNAL);
    if (N <= 0) return;
    Off += size_t(N);
  }
}

// Reads until the peer closes or ATimeoutMs pass without a byte; AClosed
// tells which.
std::string ReadAll(int S, bool& AClosed, int ATimeoutMs = 3000) {
  std::string R;
  AClosed = false;
  char B[65536];
  for (;;) {
    pollfd P{S, POLLIN, 0};
    // The time-out starts afresh after each batch of bytes, so it bounds silence and not the total
    // time. A poll error leaves here too, with AClosed still false.
    if (poll(&P, 1, ATimeoutMs) <= 0) return R;
    ssize_t N = recv(S, B, sizeof B, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as
    // closed.
    if (N <= 0) {
      AClosed = true;
      return R;
    }
    R.append(B, size_t(N));
  }
}

// Reads one answer whose body length is in Content-Length.
std::string ReadAnswer(int S) {
  // Gathers bytes until the head is complete and the body is as long as its Content-Length says.
  // On a time-out or a close it returns what it has, so callers compare the text and need no
  // separate error. An answer without that header, such as a chunked one, is returned only when
  // the peer closes or stays silent for three seconds.
  std::string R;
  char B[65536];
  for (;;) {
    const size_t E = R.find("\r\n\r\n");
    if (E != std::string::npos) {
      const size_t L = R.find("Content-Length: ");
      // The header must lie before the blank line; the same words inside a body must not be taken
      // for it.
      if (L != std::string::npos && L < E) {
        // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits. With
        // the head's end at E, the answer is whole at E + 4 + Len bytes, the 4 being the blank
        // line's CR LF CR LF.
        const size_t Len = std::stoul(R.substr(L + 16));
        if (R.size() >= E + 4 + Len) return R;
      }
    }
    pollfd P{S, POLLIN, 0};
    if (poll(&P, 1, 3000) <= 0) return R;
    ssize_t N = recv(S, B, sizeof B, 0);
    if (N <= 0) return R;
    R.append(B, size_t(N));
  }
}

// The body of the next answer on a kept connection, "" when none comes within
// ATimeoutMs; bytes of later answers read with it stay in AIn for the next call.
std::string NextBody(int S, std::string& AIn, int ATimeoutMs = 3000) {
  // Looks into AIn before it touches the socket, since one recv can bring several pipelined
  // answers. The caller must pass the same string for the whole life of a connection; with a fresh
  // one the answers read ahead would be lost. An answer with an empty body also gives "", which
  // can't be told from a time-out.
  char B[65536];
  for (;;) {
    const size_t E = AIn.find("\r\n\r\n");
    const size_t L = AIn.find("Content-Length: ");
    if (E != std::string::npos && L != std::string::npos && L < E) {
      const size_t Len = std::stoul(AIn.substr(L + 16));
      if (AIn.size() >= E + 4 + Len) {
        std::string Body = AIn.substr(E + 4, Len);
        // Removes just this answer, head and body. What follows is the start of the next one and
        // may be incomplete.
        AIn.erase(0, E + 4 + Len);
        return Body;
      }
    }
    pollfd P{S, POLLIN, 0};
    if (poll(&P, 1, ATimeoutMs) <= 0) return "";
    const ssize_t N = recv(S, B, sizeof B, 0);
    if (N <= 0) return "";
    AIn.append(B, size_t(N));
  }
}

// Waits up to 5 s for ADone, which reads what the serving thread wrote under ALock.
template <class F>
bool Eventually(std::mutex& ALock, F ADone) {
  // The lock is taken anew for each look and let go before the sleep, as the serving thread needs
  // it to write. It is no longer held when true is returned, so a caller that goes on to read the
  // shared data locks again.
  for (int I = 0; I < 500; ++I) {
    {
      std::lock_guard<std::mutex> G(ALock);
      if (ADone()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A null pRawValue marks a header the request did not have. The result is then "", the same as for
// a header with an empty value. The value is taken by its length and not up to a terminator.
std::string Known(const THTTP_REQUEST& R, int AId) {
  const THTTP_KNOWN_HEADER& H = R.Headers.KnownHeaders[AId];
  return H.pRawValue ? std::string(H.pRawValue, H.RawValueLength) : std::string();
}

// Sends a complete 200 answer with one memory chunk. The response, the chunk, ABody and AExtra are
// linked by plain pointers, and with no overlapped structure the send finishes before this
// returns, so they need to live just for the call. No Content-Length is set here, yet the tests
// find one in the head.
HTTP_ULONG Answer(HTTP_HANDLE Q, HTTP_REQUEST_ID Id, const std::string& ABody, HTTP_ULONG AFlags = 0,
                  std::vector<THTTP_UNKNOWN_HEADER> AExtra = {}) {
  THTTP_RESPONSE Resp{};
  Resp.StatusCode = 200;
  Resp.pReason = "OK";
  Resp.ReasonLength = 2;
  THTTP_DATA_CHUNK Chunk{};
  Chunk.DataChunkType = HttpDataChunkFromMemory;
  Chunk.FromMemory.pBuffer = const_cast<char*>(ABody.data());
  Chunk.FromMemory.BufferLength = HTTP_ULONG(ABody.size());
  Resp.EntityChunkCount = 1;
  Resp.pEntityChunks = &Chunk;
  Resp.Headers.UnknownHeaderCount = HTTP_USHORT(AExtra.size());
  Resp.Headers.pUnknownHeaders = AExtra.data();
  HTTP_ULONG Sent = 0;
  return HttpSendHttpResponse(Q, Id, AFlags, &Resp, nullptr, &Sent, nullptr, 0, nullptr, nullptr);
}

// One version 1 queue on a free port of 127.0.0.1, served by a thread that
// hands each request to the test's handler.
class HttpApi : public ::testing::Test {
 protected:
  using THandler = std::function<void(HTTP_HANDLE, THTTP_REQUEST&)>;

  // The prefix is registered before a serving thread exists, so a test can first set limits, add
  // more URLs or receive by itself, and call Serve when it is ready. The prefix is written "/App/"
  // while many requests say "/app/", which leans on matching without case.
  void SetUp() override {
    ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER, nullptr), 0u);
    ASSERT_EQ(HttpCreateHttpHandle(&FQueue, 0), 0u);
    FPort = FreePort();
    FPrefix = U("http://localhost:" + std::to_string(FPort) + "/App/");
    ASSERT_EQ(HttpAddUrl(FQueue, FPrefix.c_str(), nullptr), 0u);
  }
  // The order matters: closing the queue makes the blocked receive in Serve's thread return an
  // error, and that ends its loop. Joining first would wait for ever. A test that has closed the
  // queue itself may have left FQueue null here.
  void TearDown() override {
    HttpCloseHttpHandle(FQueue);
    if (FServer.joinable()) FServer.join();
    HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
  }
  // The property call takes a pointer to non-const data, hence the copy. Tests call this before
  // they connect, so that their connections start under these limits.
  void SetLimits(const THTTP_KV_LIMITS_INFO& L) {
    THTTP_KV_LIMITS_INFO V = L;
    ASSERT_EQ(HttpSetRequestQueueProperty(FQueue, HttpServerKvLimitsProperty, &V, sizeof V, 0, nullptr), 0u);
  }
  // Starts the single serving thread, so handlers run one at a time and a slow one holds back the
  // requests behind it. Gtest's ASSERT in a handler leaves just that handler, with the request
  // unanswered and the loop going on.
  void Serve(THandler AHandler, size_t ABufferSize = 16384) {
    FServer = std::thread([this, AHandler, ABufferSize] {
      // Room for the fixed record plus ABufferSize bytes for its strings. The buffer is used again
      // for each request, so a handler must copy whatever it wants to keep after it returns.
      std::vector<char> Buf(ABufferSize + sizeof(THTTP_REQUEST));
      for (;;) {
        HTTP_ULONG Got = 0;
        auto* R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
        const HTTP_ULONG E = HttpReceiveHttpRequest(FQueue, HTTP_NULL_ID, 0, R, HTTP_ULONG(Buf.size()), &Got, nullptr);
        // Any error ends the thread, a closed queue as well as a head too long for the buffer
        // (234). A test with large heads must therefore pass a larger ABufferSize, or the requests
        // after it are never served.
        if (E != 0) return;
        AHandler(FQueue, *R);
      }
    });
  }
  // The answer to ARequest, and whether the connection closed after it.
  std::string Exchange(const std::string& ARequest, bool& AClosed, int ATimeoutMs = 3000) {
    // One connection for each call. If the server keeps it open, ReadAll returns only after
    // ATimeoutMs of silence, which is why callers that expect an open connection pass 300 or 500
    // and those that expect a close keep the longer default.
    int S = Connect(FPort);
    Send(S, ARequest);
    std::string R = ReadAll(S, AClosed, ATimeoutMs);
    close(S);
    return R;
  }

  // Used by the test's own thread and by the serving threads at once. It may be replaced or set to
  // null only after those threads have been joined.
  HTTP_HANDLE FQueue = nullptr;
  uint16_t FPort = 0;
  std::u16string FPrefix;
  std::thread FServer;
};

TEST_F(HttpApi, PrefixErrors) {
  EXPECT_EQ(HttpAddUrl(FQueue, FPrefix.c_str(), nullptr), 183u) << "the same prefix twice";
  const std::u16string Upper = U("http://LOCALHOST:" + std::to_string(FPort) + "/app/");
  EXPECT_EQ(HttpAddUrl(FQueue, Upper.c_str(), nullptr), 183u) << "prefixes compare without case";
  HTTP_HANDLE Other;
  ASSERT_EQ(HttpCreateHttpHandle(&Other, 0), 0u);
  EXPECT_EQ(HttpAddUrl(Other, FPrefix.c_str(), nullptr), 183u) << "another queue's prefix";
  const std::u16string SamePort = U("http://localhost:" + std::to_string(FPort) + "/other/");
  EXPECT_EQ(HttpAddUrl(Other, SamePort.c_str(), nullptr), 0u) << "one socket for every prefix of a port";
  // In turn: a path without its final slash, a scheme that is neither http nor https, an empty
  // host, a port above 65535, and no scheme at all.
  for (const char* Bad : {"http://localhost:1/nope", "ftp://localhost:81/", "http://:81/", "http://localhost:99999/",
                          "localhost:81/"})
    EXPECT_EQ(HttpAddUrl(Other, U(Bad).c_str(), nullptr), 87u) << Bad;
  // A port some other socket holds.
  int Holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in A is still zero, so the kernel picks a free one; getsockname below reads back
  // which.
  bind(Holder, reinterpret_cast<sockaddr*>(&A), sizeof A);
  listen(Holder, 1);
  socklen_t L = sizeof A;
  getsockname(Holder, reinterpret_cast<sockaddr*>(&A), &L);
  const std::u16string Busy = U("http://+:" + std::to_string(ntohs(A.sin_port)) + "/");
  EXPECT_EQ(HttpAddUrl(Other, Busy.c_str(), nullptr), 32u);
  close(Holder);
  EXPECT_EQ(HttpRemoveUrl(Other, SamePort.c_str()), 0u);
  // The first removal succeeded, so a second finds nothing under that name.
  EXPECT_EQ(HttpRemoveUrl(Other, SamePort.c_str()), 2u);
  HttpCloseHttpHandle(Other);
}

TEST_F(HttpApi, PrivilegedPortNeedsRoot) {
  // In a child that gave up root.
  pid_t Pid = fork();
  // The group goes first, because after setuid the process has no right left to change it. If it
  // can't change its ids the child exits with 3 and the test fails, so the test has to be started
  // with that right. _exit skips the exit handlers and gtest state copied from the parent. Exit
  // codes 3, 4 and 1 tell which step failed.
  if (Pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    HTTP_HANDLE Q;
    if (HttpCreateHttpHandle(&Q, 0) != 0) _exit(4);
    _exit(HttpAddUrl(Q, u"http://+:81/", nullptr) == 5 ? 0 : 1);
  }
  int Status = 0;
  waitpid(Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

// One request with something to check in every part of the record. The handler compares on the
// serving thread, where the record is valid, and passes only the body bytes back through Seen.
TEST_F(HttpApi, RequestRecord) {
  std::mutex Lock;
  std::string Seen;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    // The lengths of the cooked strings count bytes, and a UTF-16 unit has two, hence the halving
    // here and in the other tests.
    std::u16string Url(R.CookedUrl.pFullUrl, R.CookedUrl.FullUrlLength / 2);
    std::u16string Path(R.CookedUrl.pAbsPath, R.CookedUrl.AbsPathLength / 2);
    // The query pointer can be null, and a string must not be built from null even with length
    // zero.
    std::u16string Query(R.CookedUrl.pQueryString ? R.CookedUrl.pQueryString : u"", R.CookedUrl.QueryStringLength / 2);
    // The escapes are decoded as UTF-8: %C3%A9 gives U+00E9, and %F0%9F%98%80 gives U+1F600, which
    // takes two UTF-16 units. The query is not decoded and keeps its %20.
    EXPECT_EQ(Path, u"/app/caf\u00e9/\U0001F600");
    EXPECT_EQ(Query, u"?a=%20b");
    // The full URL names the listener's port although the request's Host was a bare "localhost".
    EXPECT_EQ(Url, u"http://localhost:" + U(std::to_string(FPort)) + u"/app/caf\u00e9/\U0001F600?a=%20b");
    EXPECT_EQ(R.Verb, HttpVerbPOST);
    EXPECT_EQ(R.Version.MajorVersion, 1);
    EXPECT_EQ(R.Version.MinorVersion, 1);
    EXPECT_EQ(std::string(R.pRawUrl, R.RawUrlLength), "/app/caf%C3%A9/%F0%9F%98%80?a=%20b");
    // Repeated lines of a known header arrive as one value. Accept is joined with a comma and a
    // blank, Cookie with a semicolon and a blank.
    EXPECT_EQ(Known(R, HttpHeaderAccept), "text/html, application/json");
    EXPECT_EQ(Known(R, HttpHeaderCookie), "a=1; b=2");
    EXPECT_EQ(Known(R, HttpHeaderContentLength), "3");
    ASSERT_EQ(R.Headers.UnknownHeaderCount, 2);
    EXPECT_EQ(std::string(R.Headers.pUnknownHeaders[0].pName, R.Headers.pUnknownHeaders[0].NameLength), "X-One");
    EXPECT_EQ(std::string(R.Headers.pUnknownHeaders[0].pRawValue, R.Headers.pUnknownHeaders[0].RawValueLength), "1");
    // Built without a length, so this also checks that the value ends in NUL. The blanks around
    // "two words" in the request are gone, the one inside is kept.
    EXPECT_EQ(std::string(R.Headers.pUnknownHeaders[1].pRawValue), "two words");
    EXPECT_EQ(R.Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS, HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS);
    auto* Remote = static_cast<sockaddr_in*>(R.Address.pRemoteAddress);
    EXPECT_EQ(Remote->sin_family, AF_INET);
    EXPECT_EQ(ntohl(Remote->sin_addr.s_addr), INADDR_LOOPBACK);
    char Body[16];
    HTTP_ULONG Got = 0;
    EXPECT_EQ(HttpReceiveRequestEntityBody(Q, R.RequestId, 0, Body, sizeof Body, &Got, nullptr), 0u);
    {
      std::lock_guard<std::mutex> G(Lock);
      Seen.assign(Body, Got);
    }
    // All three bytes went with the first read. The end of the body is an answer of its own, 38
    // with a count of zero, and not a success with no bytes.
    EXPECT_EQ(HttpReceiveRequestEntityBody(Q, R.RequestId, 0, Body, sizeof Body, &Got, nullptr), 38u);
    EXPECT_EQ(Got, 0u);
    Answer(Q, R.RequestId, "done");
  });
  bool Closed;
  const std::string A = Exchange(
      "POST /app/caf%C3%A9/%F0%9F%98%80?a=%20b HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n"
      "Accept: application/json\r\nCookie: a=1\r\nCookie: b=2\r\nX-One: 1\r\nX-Two:   two words  \r\n"
      "Content-Length: 3\r\n\r\nabc",
      Closed, 500);
  EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK");
  // Answer gave no Content-Length, so this line was added on the way out: 4 for "done".
  EXPECT_NE(A.find("\r\nContent-Length: 4\r\n"), std::string::npos);
  EXPECT_EQ(A.substr(A.size() - 4), "done");
  EXPECT_FALSE(Closed) << "HTTP/1.1 stays open";
  std::lock_guard<std::mutex> G(Lock);
  EXPECT_EQ(Seen, "abc");
}

// Each request of a kept connection is read on its own: a known header
// repeated apart from its first line joins it, and nothing of the request
// before (headers, a non-ASCII path) is left in the next one, whether it
// came alone or behind another in one write.
TEST_F(HttpApi, KeptConnectionsRequestsHaveTheirOwnHeadersAndUrls) {
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    std::string Url;  // UTF-8
    for (const char16_t* P = R.CookedUrl.pFullUrl; P < R.CookedUrl.pFullUrl + R.CookedUrl.FullUrlLength / 2; ++P) {
      uint32_t C = *P;
      // Joins a surrogate pair and steps over its second half. U+1F600 is D83D DE00: 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600. A high half is taken to have its low half behind it.
      if (C >= 0xD800 && C <= 0xDBFF) C = 0x10000 + ((C - 0xD800) << 10) + (*++P - 0xDC00);
      if (C < 0x80) {
        Url += char(C);
      } else if (C < 0x800) {
        // For U+00E9 the two bytes are 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        Url += {char(0xC0 | (C >> 6)), char(0x80 | (C & 0x3F))};
      } else if (C < 0x10000) {
        Url += {char(0xE0 | (C >> 12)), char(0x80 | ((C >> 6) & 0x3F)), char(0x80 | (C & 0x3F))};
      } else {
        Url += {char(0xF0 | (C >> 18)), char(0x80 | ((C >> 12) & 0x3F)), char(0x80 | ((C >> 6) & 0x3F)),
                char(0x80 | (C & 0x3F))};
      }
    }
    // The answer carries what the handler saw, parted by bars: the URL, the path's length in
    // UTF-16 units, Accept, Cookie, Via and the number of unknown headers. The client can thus
    // check each request by comparing one string.
    Answer(Q, R.RequestId,
           Url + "|" + std::to_string(R.CookedUrl.AbsPathLength / 2) + "|" + Known(R, HttpHeaderAccept) + "|" +
               Known(R, HttpHeaderCookie) + "|" + Known(R, HttpHeaderVia) + "|" +
               std::to_string(R.Headers.UnknownHeaderCount));
  });
  // The repeated Accept and Cookie lines stand apart from their first ones, in other cases and
  // once without a blank after the colon, so joining can't depend on lines being neighbours or
  // spelled alike.
  const std::string First =
      "GET /App/a%C3%A9?x=%C3%A9 HTTP/1.1\r\nHost: localhost\r\nAccept: a\r\nCookie: c=1\r\nAccept: b\r\n"
      "Via: v\r\ncookie: d=2\r\nACCEPT:c\r\nX-A: 1\r\n\r\n";
  const std::string Second = "GET /App/b%F0%9F%98%80 HTTP/1.1\r\nHost: localhost\r\nAccept: z\r\n\r\n";
  const std::string Base = "http://localhost:" + std::to_string(FPort);
  const std::string FirstSeen = Base + "/App/a\xC3\xA9?x=%C3%A9|7|a, b, c|c=1; d=2|v|1";
  const std::string SecondSeen = Base + "/App/b\xF0\x9F\x98\x80|8|z|||0";
  const int S = Connect(FPort);
  ASSERT_GE(S, 0);
  std::string In;
  Send(S, First);
  EXPECT_EQ(NextBody(S, In), FirstSeen);
  Send(S, Second);
  EXPECT_EQ(NextBody(S, In), SecondSeen);
  // All three requests in one write, so the later ones may already lie in the listener's buffer
  // while the first is being answered.
  Send(S, First + Second + First);
  EXPECT_EQ(NextBody(S, In), FirstSeen);
  EXPECT_EQ(NextBody(S, In), SecondSeen);
  EXPECT_EQ(NextBody(S, In), FirstSeen);
  close(S);
}

// One serving thread answers long heads, short ones and heads held for
// their body in turn on a kept connection: each answer is its own, byte for
// byte, and an answered request's id is gone.
TEST_F(HttpApi, AnswersOfOneThreadAreEachTheirOwn) {
  const std::string Long(3000, 'L');
  std::vector<HTTP_REQUEST_ID> Answered;
  std::vector<HTTP_ULONG> Again;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    const std::string Url(R.pRawUrl, R.RawUrlLength);
    // Before it answers, each request tries again every id that was answered earlier. Over six
    // requests that makes 0 + 1 + 2 + 3 + 4 + 5 = 15 attempts, the number checked at the end.
    for (HTTP_REQUEST_ID Id : Answered) Again.push_back(Answer(Q, Id, "late"));
    if (Url == "/App/long") {
      Answer(Q, R.RequestId, "1", 0, {{6, HTTP_USHORT(Long.size()), "X-Long", Long.c_str()}});
    } else if (Url == "/App/held") {
      THTTP_RESPONSE Resp{};
      Resp.StatusCode = 202;
      Resp.pReason = "Held";
      Resp.ReasonLength = 4;
      // The head is sent apart from its body, so the handler itself has to state the length of the
      // "22" that follows.
      Resp.Headers.KnownHeaders[HttpHeaderContentLength] = {1, "2"};
      HTTP_ULONG Sent = 0;
      HttpSendHttpResponse(Q, R.RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &Resp, nullptr, &Sent, nullptr, 0,
                           nullptr, nullptr);
      THTTP_DATA_CHUNK C{};
      C.DataChunkType = HttpDataChunkFromMemory;
      C.FromMemory.pBuffer = const_cast<char*>("22");
      C.FromMemory.BufferLength = 2;
      // Without the more-data flag this send ends the answer.
      HttpSendResponseEntityBody(Q, R.RequestId, 0, 1, &C, &Sent, nullptr, 0, nullptr, nullptr);
    } else {
      Answer(Q, R.RequestId, "3");
    }
    Answered.push_back(R.RequestId);
  });
  const std::string LongHead = "HTTP/1.1 200 OK\r\nX-Long: " + Long + "\r\nContent-Length: 1\r\n";
  const std::string HeldHead = "HTTP/1.1 202 Held\r\nContent-Length: 2\r\n";
  const std::string ShortHead = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n";
  // The answer with its Date line taken out.
  auto WithoutDate = [](const std::string& A) {
    // Cuts from "Date: " through the line's CR LF, since that line is the only part that changes
    // from run to run. An answer without a Date comes back whole and would then be compared as it
    // is.
    const size_t P = A.find("Date: ");
    return P == std::string::npos ? A : A.substr(0, P) + A.substr(A.find("\r\n", P) + 2);
  };
  const int S = Connect(FPort);
  ASSERT_GE(S, 0);
  std::string In;
  // The rounds put a short answer behind a long one and a held one before and after both, so bytes
  // left over from an earlier head would show up in the next.
  const std::pair<const char*, std::string> Rounds[] = {
      {"/App/long", LongHead + "\r\n1"}, {"/App/short", ShortHead + "\r\n3"}, {"/App/held", HeldHead + "\r\n22"},
      {"/App/long", LongHead + "\r\n1"}, {"/App/held", HeldHead + "\r\n22"},   {"/App/short", ShortHead + "\r\n3"}};
  for (const auto& [Path, Expected] : Rounds) {
    Send(S, std::string("GET ") + Path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string A;
    char B[8192];
    // The Date line has 37 bytes: 6 for "Date: ", 29 for the date itself and 2 for CR LF. The loop
    // ends by count, as the connection stays open.
    while (A.size() < Expected.size() + 37) {  // and its Date line
      pollfd P{S, POLLIN, 0};
      if (poll(&P, 1, 3000) <= 0) break;
      const ssize_t N = recv(S, B, sizeof B, 0);
      if (N <= 0) break;
      A.append(B, size_t(N));
    }
    EXPECT_EQ(WithoutDate(A), Expected) << Path;
  }
  close(S);
  // Again is written by the serving thread without a lock. Closing the queue ends that thread, and
  // joining it makes the list complete and fit to read here.
  HttpCloseHttpHandle(FQueue);
  FServer.join();
  EXPECT_EQ(Again.size(), 15u);
  for (HTTP_ULONG E : Again) EXPECT_EQ(E, HTTPAPI_ERROR_CONNECTION_INVALID);
}

// A CR, an LF or a NUL anywhere in an answer's header value (first, last,
// either side of each eighth byte) fails the send with 87; a clean value of
// the same lengths goes out.
TEST_F(HttpApi, ALineBreakAnywhereInAHeaderValueFailsTheSend) {
  // One value to try: its length, the place of the bad byte in it, and that byte.
  struct TCase {
    size_t Length, At;
    char Bad;
  };
  std::vector<TCase> Cases;
  for (size_t Length : {1, 8, 17}) {
    for (size_t At : {size_t(0), size_t(7), size_t(8), size_t(15), Length - 1}) {
      // Places past the end are dropped. Length 1 keeps place 0 twice, length 8 keeps 0, 7 and 7,
      // and length 17 keeps 0, 7, 8, 15 and 16. That is ten entries, times three bad bytes: 30
      // cases, the few duplicates being harmless.
      if (At >= Length) continue;
      for (char Bad : {'\r', '\n', '\0'}) Cases.push_back({Length, At, Bad});
    }
  }
  std::mutex Lock;
  size_t Next = 0;
  std::vector<HTTP_ULONG> Results;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    std::lock_guard<std::mutex> G(Lock);
    // The client sends one request at a time, so the request number picks the case. The one after
    // the last case gets a clean value of 17 letters, to show that the length alone is not what
    // fails.
    const bool Clean = Next >= Cases.size();
    std::string Value(Clean ? 17 : Cases[Next].Length, 'v');
    if (!Clean) Value[Cases[Next].At] = Cases[Next].Bad;
    ++Next;
    THTTP_RESPONSE Resp{};
    Resp.StatusCode = 200;
    Resp.Headers.KnownHeaders[HttpHeaderContentType] = {HTTP_USHORT(Value.size()), Value.data()};
    HTTP_ULONG Sent = 0;
    Results.push_back(HttpSendHttpResponse(Q, R.RequestId, 0, &Resp, nullptr, &Sent, nullptr, 0, nullptr, nullptr));
  });
  // One round more than there are cases, for the clean value.
  for (size_t I = 0; I <= Cases.size(); ++I) {
    bool Closed;
    const std::string A = Exchange("GET /App/x HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed, 1000);
    if (I == Cases.size()) {
      EXPECT_NE(A.find("\r\nContent-Type: vvvvvvvvvvvvvvvvv\r\n"), std::string::npos) << A;
    }
  }
  // The handler holds Lock from its first line until the result is stored. Taking it here
  // therefore waits for the last result, even though the answer may have reached the client before
  // the push.
  std::lock_guard<std::mutex> G(Lock);
  ASSERT_EQ(Results.size(), Cases.size() + 1);
  for (size_t I = 0; I < Cases.size(); ++I)
    EXPECT_EQ(Results[I], 87u) << "length " << Cases[I].Length << " at " << Cases[I].At << " byte " << int(Cases[I].Bad);
  EXPECT_EQ(Results.back(), 0u);
}

TEST_F(HttpApi, SmallBufferGivesMoreDataAndTheId) {
  std::atomic<bool> Taken{false};
  // This handler never answers. It only shows that the first request has arrived; the buffer
  // checks below are made on a second queue that no thread serves.
  Serve([&](HTTP_HANDLE, THTTP_REQUEST&) { Taken = true; });
  int S = Connect(FPort);
  Send(S, "GET /app/x HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(3000, 'v') + "\r\n\r\n");
  // The serving thread takes the next request; stop it first, once it has
  // this one (else the head may be parsed for the next queue of the prefix).
  for (int I = 0; I < 500 && !Taken; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HttpCloseHttpHandle(FQueue);
  FServer.join();
  // The same prefix on a new queue. From here on the test's own thread receives, so it can choose
  // the buffer size; FServer has been joined and TearDown will not join it again.
  ASSERT_EQ(HttpCreateHttpHandle(&FQueue, 0), 0u);
  ASSERT_EQ(HttpAddUrl(FQueue, FPrefix.c_str(), nullptr), 0u);
  close(S);
  S = Connect(FPort);
  Send(S, "GET /app/x HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(3000, 'v') + "\r\n\r\n");
  // The 2048 bytes behind the record can't hold the 3000-byte header value, so the first receive
  // must fail for want of room.
  std::vector<char> Buf(sizeof(THTTP_REQUEST) + 2048);
  HTTP_ULONG Got = 0;
  auto* R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
  ASSERT_EQ(HttpReceiveHttpRequest(FQueue, 0, 0, R, HTTP_ULONG(Buf.size()), &Got, nullptr), 234u);
  // On 234 the count is the size needed and not the size written.
  EXPECT_GT(Got, Buf.size());
  ASSERT_NE(R->RequestId, 0u);
  // Copied out before the resize, which may move the buffer and leave R pointing at freed memory.
  // For the same reason R is set again afterwards.
  const HTTP_REQUEST_ID Id = R->RequestId;
  Buf.resize(Got);
  R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
  // Asking by id fetches the request that did not fit. With a zero id the call would wait for the
  // next one.
  ASSERT_EQ(HttpReceiveHttpRequest(FQueue, Id, 0, R, HTTP_ULONG(Buf.size()), &Got, nullptr), 0u);
  EXPECT_EQ(R->Headers.UnknownHeaderCount, 1);
  EXPECT_EQ(R->Headers.pUnknownHeaders[0].RawValueLength, 3000);
  EXPECT_EQ(Answer(FQueue, Id, "ok"), 0u);
  EXPECT_EQ(ReadAnswer(S).substr(0, 15), "HTTP/1.1 200 OK");
  close(S);
}

// Receives that wait before the request comes are handed it directly: each
// waiter one request, a small buffer 234 with the id, the record by id after.
TEST_F(HttpApi, WaitingReceivesAreHandedTheirRequests) {
  constexpr int Waiters = 3;
  std::vector<std::vector<char>> Bufs(Waiters, std::vector<char>(sizeof(THTTP_REQUEST) + 2048));
  std::vector<HTTP_ULONG> Results(Waiters, 1), Gots(Waiters, 0);
  std::vector<std::thread> Threads;
  for (int I = 0; I < Waiters; ++I)
    Threads.emplace_back([&, I] {
      Results[size_t(I)] = HttpReceiveHttpRequest(FQueue, 0, 0, reinterpret_cast<THTTP_REQUEST*>(Bufs[size_t(I)].data()),
                                                  HTTP_ULONG(Bufs[size_t(I)].size()), &Gots[size_t(I)], nullptr);
    });
  // The pause only makes the waiting case likely. A request that comes before its receive is
  // queued and then taken, and the checks below hold either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // most of them wait by now
  std::vector<int> Socks;
  for (int I = 0; I < Waiters; ++I) {
    Socks.push_back(Connect(FPort));
    // The last one is too long for the waiter's buffer.
    const std::string Extra = I == Waiters - 1 ? "X-Long: " + std::string(3000, 'v') + "\r\n" : "";
    // The query has the two raw bytes of U+00E9 without escapes. The raw URL must keep them as
    // they are, while the cooked query must show one UTF-16 unit.
    Send(Socks.back(), "GET /app/" + std::to_string(I) + "?q=\xC3\xA9 HTTP/1.1\r\nHost: localhost\r\n" + Extra + "\r\n");
  }
  for (auto& T : Threads) T.join();
  std::vector<std::string> Paths;
  int Long = 0;
  for (int I = 0; I < Waiters; ++I) {
    auto* R = reinterpret_cast<THTTP_REQUEST*>(Bufs[size_t(I)].data());
    ASSERT_NE(R->RequestId, 0u);
    HTTP_REQUEST_ID Id = R->RequestId;
    // Which waiter gets which request is not fixed. The test therefore counts the long ones and
    // sorts the paths, and ties neither to an index.
    if (Results[size_t(I)] == 234u) {
      ++Long;
      EXPECT_GT(Gots[size_t(I)], Bufs[size_t(I)].size());
      Bufs[size_t(I)].resize(Gots[size_t(I)]);
      R = reinterpret_cast<THTTP_REQUEST*>(Bufs[size_t(I)].data());
      // The thread's receive gave only the size and the id, so the record is fetched again by id
      // into the larger buffer.
      ASSERT_EQ(HttpReceiveHttpRequest(FQueue, Id, 0, R, HTTP_ULONG(Bufs[size_t(I)].size()), &Gots[size_t(I)], nullptr),
                0u);
      ASSERT_EQ(R->Headers.UnknownHeaderCount, 1);
      EXPECT_EQ(R->Headers.pUnknownHeaders[0].RawValueLength, 3000);
    } else {
      EXPECT_EQ(Results[size_t(I)], 0u);
      EXPECT_LE(Gots[size_t(I)], Bufs[size_t(I)].size());
    }
    Paths.push_back(std::string(R->pRawUrl, R->RawUrlLength));
    EXPECT_EQ(std::u16string(R->CookedUrl.pQueryString, R->CookedUrl.QueryStringLength / 2), u"?q=\u00E9");
    EXPECT_EQ(Answer(FQueue, Id, "ok"), 0u);
  }
  EXPECT_EQ(Long, 1);
  std::sort(Paths.begin(), Paths.end());
  EXPECT_EQ(Paths, (std::vector<std::string>{"/app/0?q=\xC3\xA9", "/app/1?q=\xC3\xA9", "/app/2?q=\xC3\xA9"}));
  for (int S : Socks) {
    EXPECT_EQ(ReadAnswer(S).substr(0, 15), "HTTP/1.1 200 OK");
    close(S);
  }
}

// A receive that may not wait answers 232 at once while nothing is queued,
// and takes a queued request as any receive does (a head too long for the
// buffer: 234 with the id, the record by id after).
TEST_F(HttpApi, AReceiveThatMayNotWaitTakesOnlyWhatIsQueued) {
  std::vector<char> Buf(sizeof(THTTP_REQUEST) + 2048);
  auto* R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
  // Asks for any request but with the no-wait flag. Each call may write over Buf, so what a test
  // needs from the record has to be copied before the next call.
  auto TryReceive = [&](HTTP_ULONG& AGot) {
    return HttpReceiveHttpRequest(FQueue, HTTP_NULL_ID, HTTP_RECEIVE_REQUEST_FLAG_KV_NO_WAIT, R,
                                  HTTP_ULONG(Buf.size()), &AGot, nullptr);
  };
  HTTP_ULONG Got = 0;
  // Run on another thread so that a receive that blocks after all fails the test within ten
  // seconds and does not hang it.
  auto Empty = std::async(std::launch::async, [&] { return TryReceive(Got); });
  if (Empty.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the receive waited";
    // This must come before the return: the future's destructor waits for the call to finish, and
    // the closed queue is what lets it finish.
    HttpCloseHttpHandle(FQueue);  // ends it
    FQueue = nullptr;
    return;
  }
  EXPECT_EQ(Empty.get(), 232u);

  struct TCase {
    std::string Extra;  // header lines
    HTTP_ULONG First;   // the receive's answer
  };
  const TCase Cases[] = {{"", 0u}, {"X-Long: " + std::string(3000, 'v') + "\r\n", 234u}};
  for (const TCase& C : Cases) {
    const int S = Connect(FPort);
    Send(S, "GET /app/q HTTP/1.1\r\nHost: localhost\r\n" + C.Extra + "\r\n");
    // 232 here means that the request has not arrived yet. The loop tries for up to 1000 times 10
    // ms and leaves with the first other answer.
    HTTP_ULONG E = 232u;
    for (int I = 0; I < 1000 && E == 232u; ++I) {
      E = TryReceive(Got);
      if (E == 232u) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(E, C.First) << C.Extra.size();
    const HTTP_REQUEST_ID Id = R->RequestId;
    ASSERT_NE(Id, 0u);
    if (E == 234u) {
      // A second buffer of exactly the size that was reported. Buf keeps its size, as TryReceive
      // goes on using it.
      std::vector<char> Whole(Got);
      auto* W = reinterpret_cast<THTTP_REQUEST*>(Whole.data());
      ASSERT_EQ(HttpReceiveHttpRequest(FQueue, Id, 0, W, HTTP_ULONG(Whole.size()), &Got, nullptr), 0u);
      EXPECT_EQ(W->Headers.UnknownHeaderCount, 1);
    } else {
      EXPECT_EQ(std::string(R->pRawUrl, R->RawUrlLength), "/app/q");
    }
    // Holds after a 234 as well: a request that did not fit has left the queue and can be reached
    // by its id alone.
    EXPECT_EQ(TryReceive(Got), 232u) << "one request, taken once";
    EXPECT_EQ(Answer(FQueue, Id, "ok"), 0u);
    EXPECT_EQ(ReadAnswer(S).substr(0, 15), "HTTP/1.1 200 OK");
    close(S);
  }
}

TEST_F(HttpApi, PathsMatchWithoutCaseAndOthersGet404) {
  Serve([](HTTP_HANDLE Q, THTTP_REQUEST& R) { Answer(Q, R.RequestId, "in"); });
  bool Closed;
  // "/App" matches the prefix "/App/" without its final slash, and "/aPp/%41" is matched after
  // decoding. The Host sent with them names port 1, which plays no part in the choice.
  for (const char* Path : {"/app/", "/APP/x", "/App", "/aPp/%41"}) {
    const std::string A = Exchange(std::string("GET ") + Path + " HTTP/1.1\r\nHost: LocalHost:1\r\nConnection: close\r\n\r\n", Closed);
    EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << Path;
    EXPECT_TRUE(Closed) << "Connection: close";
  }
  // The match goes by whole segments, so "/apps/" is not under "/app/" and gets 404. A Host that
  // no binding names is refused with 400.
  EXPECT_EQ(Exchange("GET /apps/ HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed).substr(0, 12), "HTTP/1.1 404");
  EXPECT_EQ(Exchange("GET /app/ HTTP/1.1\r\nHost: example.org\r\n\r\n", Closed).substr(0, 12), "HTTP/1.1 400");
}

// The cooked path: decoded once, its dot segments gone (RFC 3986, 5.2.4),
// and the prefix chosen after that; escapes of "/", NUL, "?" and "#" refused.
TEST_F(HttpApi, CookedPathsAreDecodedOnceWithoutDotSegments) {
  Serve([](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    const std::u16string Path(R.CookedUrl.pAbsPath, R.CookedUrl.AbsPathLength / 2);
    const std::u16string Query(R.CookedUrl.pQueryString ? R.CookedUrl.pQueryString : u"",
                               R.CookedUrl.QueryStringLength / 2);
    // The brackets mark both ends of the text, so that a lost or added character at an edge shows
    // in the comparison.
    Answer(Q, R.RequestId, "[" + Utf16ToUtf8Test(Path + Query) + "]");
  });
  // Each row gives a target, the status and what the handler must see. "/app/%252e%252e/x" is
  // decoded once to "/app/%2e%2e/x" and stays there, as a second decoding would make dots of it.
  // "/app/..%2" keeps its unfinished escape, "..b" and "..." are ordinary names, and "//" keeps
  // its empty segment. "/app/../other" has left the prefix by the time one is chosen, hence 404
  // and not 400.
  const struct {
    const char* Target;
    const char* Status;
    const char* Path;  // as the handler got it, with the query
  } Cases[] = {
      {"/app/a/../b", "200", "/app/b"},
      {"/app/%2e%2e/app/x", "200", "/app/x"},
      {"/app/.%2E/App/x", "200", "/App/x"},
      {"/app/sub/%2E./x", "200", "/app/x"},
      {"/app/./x/.", "200", "/app/x/"},
      {"/app/x/..", "200", "/app/"},
      {"/app/a//b/../c", "200", "/app/a//c"},
      {"/../../app/z", "200", "/app/z"},
      {"/app/a%20b/%41?q=%2e%2e/%2F", "200", "/app/a b/A?q=%2e%2e/%2F"},
      {"/app/%252e%252e/x", "200", "/app/%2e%2e/x"},
      {"/app/..b/...", "200", "/app/..b/..."},
      {"/app/..%2", "200", "/app/..%2"},
      {"http://localhost:1/app/../app/y?q=1", "200", "/app/y?q=1"},
      {"HTTP://LOCALHOST/app/%2e%2e/app/w", "200", "/app/w"},
      {"http://localhost?q", "404", ""},
      {"/app/../other", "404", ""},
      {"/app/%2e%2e/other", "404", ""},
      {"/app/x/../..", "404", ""},
      {"/app/..%2fx", "400", ""},
      {"/app/%2F", "400", ""},
      {"/app/a%00", "400", ""},
      {"/app/..%3F/x", "400", ""},
      {"/app/..%23", "400", ""},
  };
  for (const auto& C : Cases) {
    bool Closed;
    const std::string A =
        Exchange(std::string("GET ") + C.Target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", Closed);
    EXPECT_EQ(A.substr(0, 12), std::string("HTTP/1.1 ") + C.Status) << C.Target;
    if (std::string(C.Status) == "200") {
      const size_t B = A.find("\r\n\r\n[");
      // When the body can't be found the whole answer is compared, so that the failure prints what
      // came.
      EXPECT_EQ(B == std::string::npos ? A : A.substr(B + 4), std::string("[") + C.Path + "]") << C.Target;
    }
  }
}

// A connection that closes after an answer says so in that answer's head,
// and never keep-alive: whether the close comes from the request, from the
// application's own Connection header, from a disconnect flag given only
// with the body after a head held for it, or from a body left unread.
TEST_F(HttpApi, AConnectionThatClosesSaysSoInItsHead) {
  Serve([](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    const std::string Url(R.pRawUrl, R.RawUrlLength);
    THTTP_RESPONSE Resp{};
    Resp.StatusCode = 200;
    Resp.pReason = "OK";
    Resp.ReasonLength = 2;
    HTTP_ULONG Sent;
    THTTP_DATA_CHUNK C{};
    C.DataChunkType = HttpDataChunkFromMemory;
    C.FromMemory.pBuffer = const_cast<char*>("body");
    C.FromMemory.BufferLength = 4;
    if (Url == "/app/held-bye" || Url == "/app/held") {
      // The application asks for keep-alive itself. On a connection that closes, this header must
      // be left out of the head as well.
      Resp.Headers.KnownHeaders[HttpHeaderKeepAlive] = {10, "Keep-Alive"};
      Resp.Headers.KnownHeaders[HttpHeaderContentLength] = {1, "4"};
      HttpSendHttpResponse(Q, R.RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &Resp, nullptr, &Sent, nullptr, 0,
                           nullptr, nullptr);
      // For "held-bye" the wish to disconnect comes only with the body. The head can state it just
      // because it was not written when the first send returned.
      HttpSendResponseEntityBody(Q, R.RequestId, Url == "/app/held" ? 0 : HTTP_SEND_RESPONSE_FLAG_DISCONNECT, 1, &C,
                                 &Sent, nullptr, 0, nullptr, nullptr);
    } else {
      if (Url == "/app/app-close") Resp.Headers.KnownHeaders[HttpHeaderConnection] = {5, "close"};
      Resp.EntityChunkCount = 1;
      Resp.pEntityChunks = &C;
      HttpSendHttpResponse(Q, R.RequestId, 0, &Resp, nullptr, &Sent, nullptr, 0, nullptr, nullptr);
    }
  });
  // The reasons to close, by row: the flag, the flag against a 1.0 client's keep-alive, the
  // client's own close, a body of 4 bytes never read, the application's header, and HTTP/1.0
  // without keep-alive. The two rows that stay open are the 1.0 request that asks for keep-alive
  // and the plain 1.1 request.
  const struct {
    const char* Request;
    bool Closes;
  } Cases[] = {
      {"GET /app/held-bye HTTP/1.1\r\nHost: localhost\r\n\r\n", true},
      {"GET /app/held-bye HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /app/held HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET /app/held HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", true},
      {"POST /app/held HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\n", true},
      {"GET /app/app-close HTTP/1.1\r\nHost: localhost\r\n\r\n", true},
      {"POST /app/plain HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\n", true},
      {"GET /app/plain HTTP/1.0\r\n\r\n", true},
      {"GET /app/plain HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
  };
  for (const auto& C : Cases) {
    bool Closed;
    // A close comes right after the answer; one that stays open is given a second.
    const int S = Connect(FPort);
    Send(S, C.Request);
    std::string A = ReadAnswer(S);
    // The 20 seconds are only a ceiling, since a closing connection ends the read at once. For an
    // open one the full second is spent to see that no close comes.
    const std::string Rest = ReadAll(S, Closed, C.Closes ? 20000 : 1000);
    close(S);
    A += Rest;
    // The 2 keeps the CR LF of the last header line, so that a search for a whole line also finds
    // it in last place.
    std::string Head = A.substr(0, A.find("\r\n\r\n") + 2);
    for (char& Ch : Head) Ch = char(tolower(static_cast<unsigned char>(Ch)));
    EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << C.Request;
    EXPECT_EQ(A.substr(A.size() - 4), "body") << C.Request;
    EXPECT_EQ(Closed, C.Closes) << C.Request;
    // Checked both ways: a head that says close on a connection that stays open fails too.
    EXPECT_EQ(Head.find("\r\nconnection: close\r\n") != std::string::npos, Closed) << C.Request << A;
    if (Closed) {
      EXPECT_EQ(Head.find("keep-alive"), std::string::npos) << C.Request << A;
    }
  }
}

// HTTP/1.0 needs no Host: the request is for the address it came to, and
// a binding to that address serves it.
TEST_F(HttpApi, HttpOneZeroWithoutHostIsForTheAddressItCameTo) {
  const std::u16string Ip = U("http://127.0.0.1:" + std::to_string(FPort) + "/ip/");
  ASSERT_EQ(HttpAddUrl(FQueue, Ip.c_str(), nullptr), 0u);
  Serve([](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    Answer(Q, R.RequestId, "[" + Utf16ToUtf8Test(std::u16string(R.CookedUrl.pFullUrl, R.CookedUrl.FullUrlLength / 2)) + "]");
  });
  const std::string Port = std::to_string(FPort);
  bool Closed;
  std::string A = Exchange("GET /ip/x HTTP/1.0\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(A.substr(A.find("\r\n\r\n") + 4), "[http://127.0.0.1:" + Port + "/ip/x]");
  A = Exchange("GET /app/x HTTP/1.0\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << "a loopback address is also localhost";
  A = Exchange("GET /ip/x HTTP/1.0\r\nHost: localhost\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 404") << "a Host named: its bindings only";
  // Over IPv6 the address is named in brackets, as a binding names it.
  const std::u16string Ip6 = U("http://[::1]:" + std::to_string(FPort) + "/v6/");
  ASSERT_EQ(HttpAddUrl(FQueue, Ip6.c_str(), nullptr), 0u);
  // Connect speaks IPv4 only, so this socket is built by hand. The test needs a working ::1 on the
  // machine.
  const int S = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 A6{};
  A6.sin6_family = AF_INET6;
  A6.sin6_port = htons(FPort);
  A6.sin6_addr = in6addr_loopback;
  ASSERT_EQ(connect(S, reinterpret_cast<sockaddr*>(&A6), sizeof A6), 0);
  Send(S, "GET /v6/y HTTP/1.0\r\n\r\n");
  A = ReadAll(S, Closed);
  close(S);
  EXPECT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(A.substr(A.find("\r\n\r\n") + 4), "[http://[::1]:" + Port + "/v6/y]");
}

// Heads the listener refuses itself, each answered and closed.
TEST_F(HttpApi, LimitsAndSmuggling) {
  THTTP_KV_LIMITS_INFO L{};
  // Small limits let short requests pass them. The handler answers "served" with 200, so a refusal
  // that went missing shows as a wrong status.
  L.MaxHeadBytes = 2048;
  L.MaxEntityBody = 1000;
  SetLimits(L);
  Serve([](HTTP_HANDLE Q, THTTP_REQUEST& R) { Answer(Q, R.RequestId, "served"); });
  std::string Many = "GET /app/ HTTP/1.1\r\nHost: localhost\r\n";
  // With Host these are 101 header lines. Their 639 bytes are well under the 2048 allowed, so the
  // 431 expected for them comes from the number of lines and not from the size.
  for (int I = 0; I < 100; ++I) Many += "X: 1\r\n";
  // A length of 1001 is one past the body limit and is refused from the head alone, before a body
  // is sent. The row with a NUL is built with its length, 49 bytes, because a plain literal would
  // end at that byte. A request line that is too long gets 414, while other oversized heads get
  // 431.
  const struct {
    std::string Request;
    const char* Status;
  } Cases[] = {
      {"GET /app/ HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(2048, 'a') + "\r\n\r\n", "431"},
      {Many + "\r\n", "431"},
      {"GET /app/" + std::string(2100, 'p') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "414"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1001\r\n\r\n", "413"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: +3\r\n\r\nabc", "400"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "501"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n", "501"},
      {"POST /app/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked,\r\n\r\n", "400"},
      // Bare LFs: refused at once, not after the header time-out.
      {"GET /app/ HTTP/1.1\nHost: localhost\n\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\n\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\r\n\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\r\nX: 1\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\r\nX-A: 1\r\n folded\r\n\r\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\r\nX-A: 1\rX-B: 2\r\n\r\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\nX-A: 1\r\n\r\n", "400"},
      {std::string("GET /app/ HTTP/1.1\r\nHost: localhost\r\nX-A: a\0b\r\n\r\n", 49), "400"},
      {"GET /app/ HTTP/1.1\r\nHost: localhost\r\nX-A : 1\r\n\r\n", "400"},
      {"GET /app/ HTTP/1.1\r\n\r\n", "400"},
      {"GET /app/ HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
      {"GET /app/ HTTP/2.0\r\nHost: localhost\r\n\r\n", "505"},
      {"GET  /app/ HTTP/1.1\r\nHost: localhost\r\n\r\n", "400"},
  };
  for (const auto& C : Cases) {
    bool Closed;
    const std::string A = Exchange(C.Request, Closed);
    EXPECT_EQ(A.substr(0, 12), std::string("HTTP/1.1 ") + C.Status) << C.Request.substr(0, 80);
    EXPECT_NE(A.find("Connection: close"), std::string::npos) << C.Request.substr(0, 80);
    EXPECT_TRUE(Closed) << C.Request.substr(0, 80);
  }
  // Within the limits: served. 100 header lines and the same Content-Length twice.
  std::string Hundred = "GET /app/ HTTP/1.1\r\nHost: localhost\r\n";
  // 99 lines and Host make exactly 100, the largest number that passes; one more was refused
  // above.
  for (int I = 0; I < 99; ++I) Hundred += "X: 1\r\n";
  bool Closed;
  EXPECT_EQ(Exchange(Hundred + "\r\n", Closed, 300).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(Exchange("GET /app/ HTTP/1.0\r\n\r\n", Closed).substr(0, 15), "HTTP/1.1 200 OK") << "1.0 needs no Host";
  EXPECT_TRUE(Closed) << "HTTP/1.0 closes";
}

TEST_F(HttpApi, ChunkedBodies) {
  THTTP_KV_LIMITS_INFO L{};
  // The good body below has 5 + 1 + 10 = 16 bytes and fits. The last two bad ones come to 21, one
  // too many.
  L.MaxEntityBody = 20;
  SetLimits(L);
  std::mutex Lock;
  std::string Body;
  HTTP_ULONG Last = 0;
  int Served = 0;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    std::string Got3;
    // Three bytes at a time also split the UTF-8 sequences, so the pieces are only joined and not
    // looked at one by one.
    char B[3];  // small reads cross the chunk edges
    HTTP_ULONG Got = 0, E;
    for (;;) {
      E = HttpReceiveRequestEntityBody(Q, R.RequestId, 0, B, sizeof B, &Got, nullptr);
      // Any result but 0 ends the loop. 38 is the regular end of the body; other values mean that
      // it could not be read to its end.
      if (E != 0) break;
      Got3.append(B, Got);
    }
    {
      std::lock_guard<std::mutex> G(Lock);
      Body = Got3;
      Last = E;
      ++Served;
    }
    // After a failed body the handler sends nothing. The 400 or 413 that the client sees was sent
    // without it.
    if (E == 38) Answer(Q, R.RequestId, Got3);
  });
  // Sent in pieces, one byte at a time for the first.
  int S = Connect(FPort);
  const std::string Req =
      "POST /app/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: Chunked\r\n\r\n"
      "5;ext=1\r\nhello\r\n1\r\n \r\nA\r\n\xC3\xA9\xF0\x9F\x98\x80wxyz\r\n0\r\nTrailer: x\r\n\r\n";
  // Each byte goes out by its own send, so the parser must be able to stop and go on anywhere:
  // inside a size line, a chunk extension, a character or the trailer.
  for (char Ch : Req) {
    Send(S, std::string(1, Ch));
  }
  const std::string A = ReadAnswer(S);
  close(S);
  {
    std::lock_guard<std::mutex> G(Lock);
    EXPECT_EQ(Last, 38u);
    EXPECT_EQ(Body, "hello \xC3\xA9\xF0\x9F\x98\x80wxyz");
    EXPECT_EQ(A.substr(A.size() - Body.size()), Body);
  }
  int Expected = 1;
  // The sizes are hexadecimal. "15" is 21, over the limit of 20 on its own and refused before any
  // data; "10" and "5" are 16 and 5, so only their sum goes over. "2" followed by three bytes
  // breaks the framing, and "zz" and "-1" are no sizes.
  const struct {
    const char* Chunks;
    const char* Status;
  } Bad[] = {{"zz\r\nab\r\n0\r\n\r\n", "400"},
             {"2\r\nabc\r\n0\r\n\r\n", "400"},
             {"-1\r\n", "400"},
             {"15\r\n", "413"},
             {"10\r\n0123456789abcdef\r\n5\r\n01234\r\n", "413"}};
  for (const auto& C : Bad) {
    bool Closed;
    const std::string Answer = Exchange(
        std::string("POST /app/ HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n") + C.Chunks, Closed);
    EXPECT_EQ(Answer.substr(0, 12), std::string("HTTP/1.1 ") + C.Status) << C.Chunks;
    EXPECT_TRUE(Closed) << C.Chunks;
    ++Expected;
    // The client can have the refusal in hand before the handler has stored its result, so the
    // count of served requests is waited for before Last is read.
    EXPECT_TRUE(Eventually(Lock, [&] { return Served == Expected; })) << C.Chunks;
    std::lock_guard<std::mutex> G(Lock);
    EXPECT_EQ(Last, 1229u) << C.Chunks;
  }
}

TEST_F(HttpApi, BodyOfAGoneOrStalledClientFails1229) {
  THTTP_KV_LIMITS_INFO L{};
  // A body that brings no byte for this long is given up. The client's read below waits 2000 ms,
  // well beyond it.
  L.EntityBodyMs = 300;
  SetLimits(L);
  std::vector<HTTP_ULONG> Results;
  std::mutex Lock;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    char B[100];
    HTTP_ULONG Got = 0, E;
    // The body stays 7 bytes short, so the reads end with an error and not with 38.
    while ((E = HttpReceiveRequestEntityBody(Q, R.RequestId, 0, B, sizeof B, &Got, nullptr)) == 0) {
    }
    std::lock_guard<std::mutex> G(Lock);
    Results.push_back(E);
    // The answer to a gone client fails too.
    Results.push_back(Answer(Q, R.RequestId, "late"));
  });
  int S = Connect(FPort);
  Send(S, "POST /app/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The first client leaves by closing; the second stays connected and sends nothing more. One
  // serving thread takes them in turn, so Results holds a pair for each, the failed read and then
  // the late answer.
  close(S);  // gone
  S = Connect(FPort);
  Send(S, "POST /app/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc");  // stalls
  bool Closed;
  ReadAll(S, Closed, 2000);
  EXPECT_TRUE(Closed);
  close(S);
  EXPECT_TRUE(Eventually(Lock, [&] { return Results.size() == 4; }));
  std::lock_guard<std::mutex> G(Lock);
  ASSERT_EQ(Results.size(), 4u);
  EXPECT_EQ(Results[0], 1229u);
  EXPECT_EQ(Results[1], 1229u);
  EXPECT_EQ(Results[2], 1229u);
}

TEST_F(HttpApi, SendsWithMoreDataDisconnectAndFiles) {
  char Path[] = "/tmp/kvhttpapiXXXXXX";
  const int File = mkstemp(Path);
  std::string Content;
  // Letters in a cycle of 26, so that a piece taken from a wrong offset differs from the one
  // expected.
  for (int I = 0; I < 1000; ++I) Content += char('a' + I % 26);
  ASSERT_EQ(write(File, Content.data(), Content.size()), 1000);
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    const std::string Url(R.pRawUrl, R.RawUrlLength);
    THTTP_RESPONSE Resp{};
    Resp.StatusCode = 200;
    Resp.pReason = "OK";
    Resp.ReasonLength = 2;
    HTTP_ULONG Sent;
    if (Url == "/app/more") {
      // No Content-Length and more data to come: the length is unknown when the head goes out, so
      // an HTTP/1.1 client gets a chunked body.
      HttpSendHttpResponse(Q, R.RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &Resp, nullptr, &Sent, nullptr, 0,
                           nullptr, nullptr);
      THTTP_DATA_CHUNK C[2]{};
      C[0].DataChunkType = HttpDataChunkFromMemory;
      C[0].FromMemory.pBuffer = const_cast<char*>("mem-");
      C[0].FromMemory.BufferLength = 4;
      C[1].DataChunkType = HttpDataChunkFromFileHandle;
      // The range is a start and a length, here bytes 100 to 199. The next one starts at 900 and
      // runs to the end of the 1000 bytes, another 100.
      C[1].FromFileHandle.ByteRange = {100, 100};
      // The handle is the file descriptor itself, carried in a pointer. The test must keep it open
      // until the last answer that uses it is out.
      C[1].FromFileHandle.FileHandle = reinterpret_cast<void*>(intptr_t(File));
      HttpSendResponseEntityBody(Q, R.RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, 2, C, &Sent, nullptr, 0, nullptr,
                                 nullptr);
      C[1].FromFileHandle.ByteRange = {900, HTTP_BYTE_RANGE_TO_EOF};
      HttpSendResponseEntityBody(Q, R.RequestId, 0, 1, &C[1], &Sent, nullptr, 0, nullptr, nullptr);
    } else if (Url == "/app/bye") {
      Answer(Q, R.RequestId, "bye", HTTP_SEND_RESPONSE_FLAG_DISCONNECT);
    } else if (Url == "/app/crlf") {
      // The lengths 5 and 6 count the name and the value, whose CR LF would start a header line of
      // its own. The send fails with 87, and the client below gets no byte, only the close.
      std::vector<THTTP_UNKNOWN_HEADER> H = {{5, 6, "X-Bad", "a\r\nb: "}};
      EXPECT_EQ(Answer(Q, R.RequestId, "x", 0, H), 87u);
    } else {
      Answer(Q, R.RequestId, "plain");
    }
  });
  bool Closed;
  std::string A = Exchange("GET /app/more HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed, 500);
  // Each data chunk of a send becomes a chunk on the wire: "mem-" with size 4, then twice 100
  // bytes with size 64 in hexadecimal. The last send, without the more-data flag, adds the closing
  // "0".
  const std::string Expected = "4\r\nmem-\r\n64\r\n" + Content.substr(100, 100) + "\r\n64\r\n" + Content.substr(900) +
                               "\r\n0\r\n\r\n";
  EXPECT_NE(A.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(A.substr(A.find("\r\n\r\n") + 4), Expected);
  EXPECT_FALSE(Closed);
  // A 1.0 client doesn't know chunks, so the same three pieces arrive bare.
  A = Exchange("GET /app/more HTTP/1.0\r\n\r\n", Closed);
  EXPECT_EQ(A.substr(A.find("\r\n\r\n") + 4), "mem-" + Content.substr(100, 100) + Content.substr(900))
      << "HTTP/1.0: the close ends the body";
  EXPECT_TRUE(Closed);
  A = Exchange("GET /app/bye HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed);
  EXPECT_NE(A.find("Connection: close"), std::string::npos);
  EXPECT_EQ(A.substr(A.size() - 3), "bye");
  EXPECT_TRUE(Closed);
  A = Exchange("GET /app/crlf HTTP/1.1\r\nHost: localhost\r\n\r\n", Closed);
  EXPECT_EQ(A, "");
  EXPECT_TRUE(Closed);
  // Keep-alive: two requests, pipelined, on one connection.
  int S = Connect(FPort);
  Send(S, "GET /app/a HTTP/1.1\r\nHost: localhost\r\n\r\nGET /app/b HTTP/1.1\r\nHost: localhost\r\n\r\n");
  A = ReadAll(S, Closed, 500);
  // The first and the last "plain" lie at different places, so there are at least two bodies; the
  // count of status lines then shows exactly two answers.
  EXPECT_NE(A.find("plain"), A.rfind("plain"));
  size_t Count = 0;
  for (size_t P = A.find("HTTP/1.1 200"); P != std::string::npos; P = A.find("HTTP/1.1 200", P + 1)) ++Count;
  EXPECT_EQ(Count, 2u);
  EXPECT_FALSE(Closed);
  close(S);
  close(File);
  unlink(Path);
}

// Known request headers by name without case (a name that only starts or
// ends like one is unknown), values trimmed and joined; an answer's head
// byte for byte, with the Date of the second it goes out.
TEST_F(HttpApi, HeaderNamesAndAnswerHeadsByteForByte) {
  std::mutex Lock;
  std::vector<std::string> Seen;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    std::vector<std::string> S;
    for (int K : {HttpHeaderHost, HttpHeaderContentType, HttpHeaderAcceptLanguage, HttpHeaderCookie, HttpHeaderTe})
      S.push_back(std::to_string(K) + "=" + Known(R, K));
    for (int I = 0; I < R.Headers.UnknownHeaderCount; ++I) {
      const THTTP_UNKNOWN_HEADER& U = R.Headers.pUnknownHeaders[I];
      S.push_back(std::string(U.pName, U.NameLength) + "=" + std::string(U.pRawValue, U.RawValueLength));
    }
    {
      std::lock_guard<std::mutex> G(Lock);
      Seen = S;
    }
    THTTP_RESPONSE Resp{};
    Resp.StatusCode = 201;
    Resp.pReason = "Cr\xC3\xA9\xC3\xA9 \xF0\x9F\x98\x80";
    // Lengths count bytes: the accented letters take two each and the emoji four.
    Resp.ReasonLength = HTTP_USHORT(strlen(Resp.pReason));
    Resp.Headers.KnownHeaders[HttpHeaderContentType] = {10, "text/plain"};
    Resp.Headers.KnownHeaders[HttpHeaderContentLength] = {1, "3"};
    // The first value is a null pointer with length 0 and must still give the line "X-A: ". The
    // last one is a single character of two bytes.
    THTTP_UNKNOWN_HEADER Extra[] = {{3, 0, "X-A", nullptr}, {3, 1, "X-B", "v"}, {1, 2, "Y", "\xC3\xA9"}};
    Resp.Headers.UnknownHeaderCount = 3;
    Resp.Headers.pUnknownHeaders = Extra;
    THTTP_DATA_CHUNK Chunk{};
    Chunk.DataChunkType = HttpDataChunkFromMemory;
    Chunk.FromMemory.pBuffer = const_cast<char*>("abc");
    Chunk.FromMemory.BufferLength = 3;
    Resp.EntityChunkCount = 1;
    Resp.pEntityChunks = &Chunk;
    HTTP_ULONG Sent = 0;
    HttpSendHttpResponse(Q, R.RequestId, 0, &Resp, nullptr, &Sent, nullptr, 0, nullptr, nullptr);
  });
  const std::string Request =
      "GET /app/x HTTP/1.1\r\nHOST: localhost\r\nHos: a\r\nHostx: b\r\ncontent-TYPE:\t text/plain \t\r\n"
      "Accept-Languag: c\r\naccept-language: de\r\nACCEPT-LANGUAGE:fr\r\ncOOKIE: a=1\r\nCookie: b=2\r\nT: t\r\n"
      "TE: trailers\r\nX-Empty:\r\nX-Text:  caf\xC3\xA9 \xF0\x9F\x98\x80 \r\n\r\n";
  // Turns the Date line back into seconds, or -1 if it is missing or doesn't fit the pattern. 8 is
  // the length of "\r\nDate: ". The line must end right after GMT, and timegm reads the parts as
  // UTC whatever the machine's time zone.
  auto DateOf = [](const std::string& AAnswer) -> time_t {
    const size_t P = AAnswer.find("\r\nDate: ");
    if (P == std::string::npos) return -1;
    tm Tm{};
    const char* End = strptime(AAnswer.c_str() + P + 8, "%a, %d %b %Y %H:%M:%S GMT", &Tm);
    if (!End || std::string(End, 2) != "\r\n") return -1;
    return timegm(&Tm);
  };
  time_t Last = 0;
  for (int Round = 0; Round < 2; ++Round) {
    bool Closed;
    const time_t Before = time(nullptr);
    const std::string A = Exchange(Request, Closed, 300);
    const time_t After = time(nullptr);
    const time_t Date = DateOf(A);
    // The clock is read before and after the exchange, so the Date must fall between the two even
    // when a second ends meanwhile.
    EXPECT_GE(Date, Before) << A;
    EXPECT_LE(Date, After) << A;
    // The first round ends with a sleep into the next second, so a Date text kept from the first
    // answer would fail here.
    EXPECT_GT(Date, Last) << "a later second, a later Date";
    Last = Date;
    const size_t P = A.find("\r\nDate: ");
    ASSERT_NE(P, std::string::npos);
    // Content-Length stands before Content-Type although the handler set them the other way round,
    // so the order is not that of the assignments.
    EXPECT_EQ(A.substr(0, P + 2),
              "HTTP/1.1 201 Cr\xC3\xA9\xC3\xA9 \xF0\x9F\x98\x80\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n"
              "X-A: \r\nX-B: v\r\nY: \xC3\xA9\r\n");
    // The search starts past the CR LF in front of the Date and so finds the one behind it. Right
    // after that comes the blank line, hence Date is the last header.
    EXPECT_EQ(A.substr(A.find("\r\n", P + 2)), "\r\n\r\nabc");
    {
      std::lock_guard<std::mutex> G(Lock);
      const std::vector<std::string> Expected = {
          std::to_string(HttpHeaderHost) + "=localhost",
          std::to_string(HttpHeaderContentType) + "=text/plain",
          std::to_string(HttpHeaderAcceptLanguage) + "=de, fr",
          std::to_string(HttpHeaderCookie) + "=a=1; b=2",
          std::to_string(HttpHeaderTe) + "=trailers",
          "Hos=a",
          "Hostx=b",
          "Accept-Languag=c",
          "T=t",
          "X-Empty=",
          "X-Text=caf\xC3\xA9 \xF0\x9F\x98\x80"};
      EXPECT_EQ(Seen, Expected);
    }
    // time() reads a coarse clock, a few milliseconds behind.
    if (Round == 0)
      std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(After + 1) + std::chrono::milliseconds(50));
  }
}

TEST_F(HttpApi, HeaderWaitAndIdleTimeouts) {
  THTTP_KV_LIMITS_INFO L{};
  L.HeaderWaitMs = 400;
  L.IdleConnectionMs = 400;
  SetLimits(L);
  Serve([](HTTP_HANDLE Q, THTTP_REQUEST& R) { Answer(Q, R.RequestId, "ok"); });
  bool Closed;
  const auto T0 = std::chrono::steady_clock::now();
  // A head that stops in the middle of a line. The listener must answer 408 itself, as no request
  // ever reaches the handler.
  const std::string A = Exchange("GET /app/ HTTP/1.1\r\nHost: local", Closed);
  EXPECT_EQ(A.substr(0, 12), "HTTP/1.1 408");
  EXPECT_TRUE(Closed);
  // A little under the 400 ms set, so that rounding between the two clocks can't fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(350));
  // After an answer the connection idles, then closes without a word.
  int S = Connect(FPort);
  Send(S, "GET /app/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(ReadAnswer(S).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(ReadAll(S, Closed, 2000), "");
  EXPECT_TRUE(Closed);
  close(S);
}

// A kept connection is watched edge-triggered: bytes that came while the
// application held the request, or past one read's cap, get no new event
// and must still be read once the answer is out.
TEST_F(HttpApi, KeptConnectionsReadOnWithoutANewEvent) {
  std::mutex Lock;
  std::condition_variable Cond;
  bool SecondSent = false, BurstSent = false;
  SetLimits({1 << 20, 100, 64ull << 20, 120000, 120000, 120000});
  // The handler holds "first" and "hold" until the client has written what is to wait in the
  // socket, then answers with the path after "/app/". The 1 << 20 passed as buffer size is needed
  // for the head of 400000 bytes further on, since Serve ends its thread when a record does not
  // fit.
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    const std::string Url(R.pRawUrl, R.RawUrlLength);
    if (Url == "/app/first") {
      std::unique_lock<std::mutex> G(Lock);
      // Bounded, so that a client that can't finish its writing delays the answer by three seconds
      // at most and does not stall the test.
      Cond.wait_for(G, std::chrono::seconds(3), [&] { return SecondSent; });
      G.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its bytes are in before the answer
    } else if (Url == "/app/hold") {
      std::unique_lock<std::mutex> G(Lock);
      Cond.wait_for(G, std::chrono::seconds(3), [&] { return BurstSent; });
    }
    Answer(Q, R.RequestId, Url.substr(5));
  },
        1 << 20);
  int S = Connect(FPort);
  std::string In;  // answers read together, kept for the next call
  Send(S, "GET /app/first HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first is with the application
  Send(S, "GET /app/second HTTP/1.1\r\nHost: localhost\r\n\r\n");
  {
    std::lock_guard<std::mutex> G(Lock);
    SecondSent = true;
  }
  Cond.notify_all();
  EXPECT_EQ(NextBody(S, In), "first");
  EXPECT_EQ(NextBody(S, In), "second") << "the request sent while the first was answered was never read";

  // A burst of pipelined requests, more than one read takes, waits in the
  // socket behind a held request; then all are answered.
  const std::string One = "GET /app/n HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(110, 'p') + "\r\n\r\n";
  const int Count = 2400;  // about 390 KB
  std::string Burst = "GET /app/hold HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (int I = 0; I < Count; ++I) Burst += One;
  // Sent from another thread, because the burst may not fit into the socket's buffers while the
  // listener isn't reading. Send would then block, and someone has to take in answers for things
  // to move on.
  std::thread Sender([&] {
    Send(S, Burst);
    {
      std::lock_guard<std::mutex> G(Lock);
      BurstSent = true;
    }
    Cond.notify_all();
  });
  // In may already hold later answers after this call. It has to be the string used for all reads
  // of S.
  EXPECT_EQ(NextBody(S, In), "hold");
  int Answers = 0;
  while (Answers < Count && NextBody(S, In) == "n") ++Answers;
  Sender.join();
  EXPECT_EQ(Answers, Count);

  // One head larger than a read takes (the limit allows it), behind a held
  // request again.
  {
    std::lock_guard<std::mutex> G(Lock);
    // Still true from the burst. Left so, the next held request would be answered at once and not
    // wait for the large head to be written.
    BurstSent = false;
  }
  const std::string Big = "GET /app/big HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(400000, 'b') + "\r\n\r\n";
  std::thread BigSender([&] {
    Send(S, "GET /app/hold HTTP/1.1\r\nHost: localhost\r\n\r\n" + Big);
    {
      std::lock_guard<std::mutex> G(Lock);
      BurstSent = true;
    }
    Cond.notify_all();
  });
  EXPECT_EQ(NextBody(S, In), "hold");
  EXPECT_EQ(NextBody(S, In), "big") << "the rest of a head past the read cap was never read";
  BigSender.join();
  close(S);
}

// Several receives wait on one queue while kept connections send request
// after request: each request reaches one receive and is answered once. A
// second head for the same id, raced against the answer's end from another
// thread, and a send after the end are refused, and nothing more reaches
// the wire.
TEST_F(HttpApi, KeptConnectionsUnderManyReceivesAreAnsweredOnceEach) {
  constexpr int Receivers = 4, Clients = 8, PerClient = 150;
  std::atomic<HTTP_REQUEST_ID> RaceId{0};
  std::atomic<bool> Stop{false};
  std::atomic<int> SecondHeads{0}, SendsAfterEnd{0}, Served{0};
  // Takes a published id and sends a second head for it. The exchange with 0 hands out each id at
  // most once and marks the place as empty; no id may ever get a success here.
  std::thread Racer([&] {
    THTTP_RESPONSE Resp{};
    Resp.StatusCode = 500;
    while (!Stop) {
      const HTTP_REQUEST_ID Id = RaceId.exchange(0);
      if (!Id) {
        std::this_thread::yield();
        continue;
      }
      HTTP_ULONG Sent = 0;
      if (HttpSendHttpResponse(FQueue, Id, 0, &Resp, nullptr, &Sent, nullptr, 0, nullptr, nullptr) == 0) ++SecondHeads;
    }
  });
  std::vector<std::thread> Servers;
  for (int T = 0; T < Receivers; ++T)
    Servers.emplace_back([&] {
      std::vector<char> Buf(sizeof(THTTP_REQUEST) + 4096);
      auto* R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
      for (;;) {
        HTTP_ULONG Got = 0;
        if (HttpReceiveHttpRequest(FQueue, HTTP_NULL_ID, 0, R, HTTP_ULONG(Buf.size()), &Got, nullptr) != 0) return;
        const HTTP_REQUEST_ID Id = R->RequestId;
        // The path without its five characters "/app/" serves as the body, for example "c3-17", so
        // that each client can tell its own answers.
        const std::string Body(R->pRawUrl + 5, R->RawUrlLength - 5);
        THTTP_RESPONSE Resp{};
        Resp.StatusCode = 200;
        const std::string Length = std::to_string(Body.size());
        // Length is a variable of its own because the header keeps only a pointer to its text,
        // which must last through the send.
        Resp.Headers.KnownHeaders[HttpHeaderContentLength] = {HTTP_USHORT(Length.size()), Length.c_str()};
        HTTP_ULONG Sent = 0;
        if (HttpSendHttpResponse(FQueue, Id, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &Resp, nullptr, &Sent, nullptr, 0,
                                 nullptr, nullptr) != 0)
          continue;
        // Published only after the first head has been taken, so whatever the racer sends is
        // surely a second one.
        RaceId = Id;  // its next head races the end below
        THTTP_DATA_CHUNK Chunk{};
        Chunk.DataChunkType = HttpDataChunkFromMemory;
        Chunk.FromMemory.pBuffer = const_cast<char*>(Body.data());
        Chunk.FromMemory.BufferLength = HTTP_ULONG(Body.size());
        if (HttpSendResponseEntityBody(FQueue, Id, 0, 1, &Chunk, &Sent, nullptr, 0, nullptr, nullptr) == 0) ++Served;
        // The send above has ended the answer, so this one must be refused even if the connection
        // is already on its next request.
        if (HttpSendResponseEntityBody(FQueue, Id, 0, 1, &Chunk, &Sent, nullptr, 0, nullptr, nullptr) == 0)
          ++SendsAfterEnd;
      }
    });
  std::atomic<int> Good{0};
  // One entry for each client, written by that client's thread alone and read after the joins, so
  // it needs no lock.
  std::vector<std::string> Wrong(Clients);
  std::vector<std::thread> Peers;
  for (int C = 0; C < Clients; ++C)
    Peers.emplace_back([&, C] {
      const int S = Connect(FPort);
      std::string In;
      char B[4096];
      for (int I = 0; I < PerClient; ++I) {
        const std::string Want = "c" + std::to_string(C) + "-" + std::to_string(I);
        Send(S, "GET /app/" + Want + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const std::string Body = NextBody(S, In, 10000);
        if (Body != Want) {
          Wrong[size_t(C)] = "wanted " + Want + ", got \"" + Body + "\"";
          break;
        }
        ++Good;
      }
      // Nothing after the last answer: a second answer would show here.
      pollfd P{S, POLLIN, 0};
      // In must be empty and the socket silent for 50 ms. Either kind of leftover is reported as
      // bytes after the last answer.
      if (In.empty() && poll(&P, 1, 50) > 0 && recv(S, B, sizeof B, MSG_DONTWAIT) > 0) In = "more";
      if (!In.empty() && Wrong[size_t(C)].empty()) Wrong[size_t(C)] = "bytes after the last answer";
      close(S);
    });
  for (auto& T : Peers) T.join();
  // The racer uses FQueue, so it is stopped and joined before the queue is closed. The close then
  // frees the four receivers from their wait, and only after their join may FQueue change.
  Stop = true;
  Racer.join();
  HttpCloseHttpHandle(FQueue);  // the waiting receives end
  for (auto& T : Servers) T.join();
  FQueue = nullptr;
  for (const std::string& W : Wrong) EXPECT_EQ(W, "");
  EXPECT_EQ(Good, Clients * PerClient);
  EXPECT_EQ(Served, Clients * PerClient);
  EXPECT_EQ(SecondHeads, 0);
  EXPECT_EQ(SendsAfterEnd, 0);
}

// Requests held while a thousand others come and go on twenty connections,
// so that new ids meet the held ones' slots, and let go in a shuffled order
// in between: each id still finds its own request, and an answered id none.
TEST_F(HttpApi, HeldRequestsAmongManyOthersAreAnsweredByTheirOwnIds) {
  constexpr int HeldCount = 150, Churn = 1200;
  std::vector<char> Buf(sizeof(THTTP_REQUEST) + 4096);
  auto* R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
  // Receives on the test's own thread and returns 0 on failure. The path is copied because the
  // next call writes over the shared buffer.
  auto Receive = [&](std::string& AUrl) {
    HTTP_ULONG Got = 0;
    if (HttpReceiveHttpRequest(FQueue, HTTP_NULL_ID, 0, R, HTTP_ULONG(Buf.size()), &Got, nullptr) != 0)
      return HTTP_REQUEST_ID(0);
    AUrl.assign(R->pRawUrl + 5, R->RawUrlLength - 5);
    return R->RequestId;
  };
  std::vector<int> Sockets;
  std::vector<std::pair<HTTP_REQUEST_ID, std::string>> Held;
  for (int I = 0; I < HeldCount; ++I) {
    const int S = Connect(FPort);
    ASSERT_GE(S, 0);
    Sockets.push_back(S);
    Send(S, "GET /App/h" + std::to_string(I) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string Url;
    // Received right after it was sent and before the next client connects, so Held[I] surely
    // belongs to Sockets[I].
    const HTTP_REQUEST_ID Id = Receive(Url);
    ASSERT_NE(Id, 0u);
    Held.emplace_back(Id, Url);
  }
  std::vector<size_t> Order(Held.size());
  for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  // A fixed seed gives the same order in each run, so a failure can be repeated. The loop swaps
  // each place with one at or below it, which yields every index exactly once; the shift drops the
  // generator's low bits, which repeat soonest.
  uint32_t Seed = 12345u;
  for (size_t I = Order.size() - 1; I > 0; --I) {
    Seed = Seed * 1103515245u + 12345u;
    std::swap(Order[I], Order[(Seed >> 8) % (I + 1)]);
  }
  size_t Next = 0;
  std::vector<HTTP_REQUEST_ID> Answered;
  auto AnswerHeld = [&] {
    // Next moves on with each call, so the callers must check that it is still below Order.size().
    const auto& [Id, Body] = Held[Order[Next++]];
    EXPECT_EQ(Answer(FQueue, Id, Body), 0u) << Body;
    Answered.push_back(Id);
    // The one just answered and one answered earlier are let go.
    EXPECT_EQ(Answer(FQueue, Id, "again"), HTTPAPI_ERROR_CONNECTION_INVALID) << Body;
    // An id from the middle of the list, released some time ago. On the first call the list has
    // one entry, and this is the same id once more.
    EXPECT_EQ(Answer(FQueue, Answered[Answered.size() / 2], "again"), HTTPAPI_ERROR_CONNECTION_INVALID);
  };
  // Churn connections, each with a request held until its next turn.
  constexpr int Ways = 20;
  std::vector<int> Churners;
  std::vector<std::pair<HTTP_REQUEST_ID, std::string>> Open;
  std::vector<std::string> In(Ways);
  // Sends the request of one step on connection AWay and receives it at once. Nothing else is
  // under way then, so the request received must be that one; it stays open until the connection's
  // next turn.
  auto Ask = [&](int AWay, int AStep) {
    const std::string Want = "c" + std::to_string(AStep);
    Send(Churners[size_t(AWay)], "GET /App/" + Want + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    std::string Url;
    const HTTP_REQUEST_ID Id = Receive(Url);
    EXPECT_EQ(Url, Want);
    Open[size_t(AWay)] = {Id, Url};
  };
  for (int W = 0; W < Ways; ++W) {
    Churners.push_back(Connect(FPort));
    ASSERT_GE(Churners.back(), 0);
    Open.emplace_back();
    Ask(W, W);
  }
  for (int I = Ways; I < Churn; ++I) {
    // The connections take turns: step 20 answers what step 0 asked on connection 0 and asks anew
    // there. 20 requests of this kind are thus open at any time, besides the held ones.
    const int W = I % Ways;
    const auto [Id, Url] = Open[size_t(W)];
    ASSERT_EQ(Answer(FQueue, Id, Url), 0u) << Url;
    ASSERT_EQ(NextBody(Churners[size_t(W)], In[size_t(W)]), Url);
    Ask(W, I);
    // The multiples of 8 from 24 to 1192 are 147 steps, so nearly all of the 150 held requests are
    // answered among the others; the loop after the churn sees to the last three.
    if (I % 8 == 0 && Next < Order.size()) AnswerHeld();
  }
  for (int W = 0; W < Ways; ++W) {
    EXPECT_EQ(Answer(FQueue, Open[size_t(W)].first, Open[size_t(W)].second), 0u);
    EXPECT_EQ(NextBody(Churners[size_t(W)], In[size_t(W)]), Open[size_t(W)].second);
    close(Churners[size_t(W)]);
  }
  while (Next < Order.size()) AnswerHeld();
  for (int I = 0; I < HeldCount; ++I) {
    std::string Mine;
    // Read only now, long after the answers went out: the socket kept them. Each connection must
    // hold the body of its own request and not that of another id.
    EXPECT_EQ(NextBody(Sockets[size_t(I)], Mine), "h" + std::to_string(I));
  }
  for (int S : Sockets) close(S);
}

TEST_F(HttpApi, DisconnectWaitSignalsTheEvent) {
  // Stays -1 until the handler's poll is over and then takes its result: 1 for a signalled event,
  // 0 for a time-out.
  std::atomic<int> Signalled{-1};
  std::atomic<bool> Registered{false};
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    const int Ev = eventfd(0, EFD_CLOEXEC);
    THTTP_OVERLAPPED Ov{};
    // The event is an eventfd carried in the handle field, so the handler can poll it like a
    // socket. 997 means that the wait is registered and not yet over.
    Ov.hEvent = reinterpret_cast<void*>(intptr_t(Ev));
    EXPECT_EQ(HttpWaitForDisconnect(Q, R.ConnectionId, &Ov), 997u);
    Registered = true;
    // The handler keeps the request unanswered while it polls, so the signal has to come from the
    // client's going and not from the end of the answer.
    pollfd P{Ev, POLLIN, 0};
    Signalled = poll(&P, 1, 3000);
    // The answer ends the wait's registration; only then may the event go.
    Answer(Q, R.RequestId, "late");
    close(Ev);
  });
  int S = Connect(FPort);
  Send(S, "GET /app/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The client goes once the wait is registered, however long a loaded
  // machine takes to get there.
  for (int I = 0; I < 1000 && !Registered; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  close(S);
  for (int I = 0; I < 500 && Signalled < 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Signalled, 1);
}

// A kept connection's answer usually ends before its client writes again,
// and ends then without the engine's lock: the connection must still be one
// like any other afterwards, for a late disconnect wait, the next request
// and the client's going.
TEST_F(HttpApi, AKeptConnectionAfterItsAnswerIsLikeAnyOther) {
  std::atomic<int> Answered{0};
  std::atomic<HTTP_CONNECTION_ID> Conn{0};
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    Conn = R.ConnectionId;
    Answer(Q, R.RequestId, "n" + std::to_string(Answered.load()));
    ++Answered;
  });
  int S = Connect(FPort);
  for (int I = 0; I < 50; ++I) {
    Send(S, "GET /app/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string A = ReadAnswer(S);
    ASSERT_EQ(A.substr(0, 15), "HTTP/1.1 200 OK") << I;
    EXPECT_EQ(A.substr(A.size() - 1 - std::to_string(I).size()), "n" + std::to_string(I));
    // The client can read the answer before the serving thread is back from its send. Waiting for
    // the counter makes sure that the answer has ended before the wait below is registered.
    for (int K = 0; K < 300 && Answered <= I; ++K) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only rounds 9, 19, 29, 39 and 49 add a disconnect wait. The rounds after them show that the
    // connection still serves requests.
    if (I % 10 != 9) continue;
    // Once an answer has ended, a wait for the disconnect of its connection
    // is told at once, as no request of it is out.
    const int Ev = eventfd(0, EFD_CLOEXEC);
    THTTP_OVERLAPPED Ov{};
    Ov.hEvent = reinterpret_cast<void*>(intptr_t(Ev));
    EXPECT_EQ(HttpWaitForDisconnect(FQueue, Conn, &Ov), 997u);
    pollfd P{Ev, POLLIN, 0};
    EXPECT_EQ(poll(&P, 1, 1000), 1) << I;
    close(Ev);
  }
  // The client stops writing: the connection goes, after the last answer.
  shutdown(S, SHUT_WR);
  bool Closed = false;
  EXPECT_EQ(ReadAll(S, Closed, 2000), "");
  EXPECT_TRUE(Closed);
  close(S);
}

// Runs a command through the shell and returns its standard output and error mixed together, so
// error text appears in a failed comparison. AStatus gets the exit code, or -1 when the shell did
// not end by exiting.
std::string Shell(const std::string& ACmd, int* AStatus = nullptr) {
  FILE* P = popen((ACmd + " 2>&1").c_str(), "r");
  std::string R;
  char B[4096];
  size_t N;
  while ((N = fread(B, 1, sizeof B, P)) > 0) R.append(B, N);
  const int S = pclose(P);
  if (AStatus) *AStatus = WIFEXITED(S) ? WEXITSTATUS(S) : -1;
  return R;
}

TEST_F(HttpApi, HttpsWithTheBoundCertificate) {
  KvHttpApiTest::TTestCerts Certs;
  ASSERT_TRUE(Certs.Make());
  const uint16_t Port = FreePort();
  const std::u16string Prefix = U("https://localhost:" + std::to_string(Port) + "/sec/");
  EXPECT_EQ(HttpKvSetSslCertificateFiles(Port, U("/no/such.pem").c_str(), nullptr), 2u);
  // The certificate is bound to the port before the https prefix is added. The call before it
  // shows that a file that isn't there is reported with 2.
  ASSERT_EQ(HttpKvSetSslCertificateFiles(Port, U(Certs.Cert()).c_str(), U(Certs.Key()).c_str()), 0u);
  ASSERT_EQ(HttpAddUrl(FQueue, Prefix.c_str(), nullptr), 0u);
  const std::u16string Plain = U("http://localhost:" + std::to_string(Port) + "/plain/");
  EXPECT_EQ(HttpAddUrl(FQueue, Plain.c_str(), nullptr), 87u) << "a port is all https or all http";
  std::mutex Lock;
  std::string Url;
  Serve([&](HTTP_HANDLE Q, THTTP_REQUEST& R) {
    {
      std::lock_guard<std::mutex> G(Lock);
      Url = Utf16ToUtf8Test(std::u16string(R.CookedUrl.pFullUrl, R.CookedUrl.FullUrlLength / 2));
    }
    std::string Body;
    // Seven bytes at a time, so that the body is read in many small pieces that need not match the
    // blocks in which TLS delivers it.
    char B[7];
    HTTP_ULONG Got;
    while (HttpReceiveRequestEntityBody(Q, R.RequestId, 0, B, sizeof B, &Got, nullptr) == 0) Body.append(B, Got);
    Answer(Q, R.RequestId, "secret:" + Body);
  });
  const std::string Base = "https://localhost:" + std::to_string(Port) + "/sec/x";
  int Status;
  // The --noproxy option keeps a proxy set in the environment out of the way, and -m 5 bounds a
  // hanging server. The handler sees the body only after decryption and puts "secret:" before it.
  EXPECT_EQ(Shell("curl -s --noproxy '*' -m 5 --cacert " + Certs.CA() + " -d 'caf\xc3\xa9' " + Base, &Status),
            "secret:caf\xc3\xa9");
  EXPECT_EQ(Status, 0);
  {
    std::lock_guard<std::mutex> G(Lock);
    EXPECT_EQ(Url, "https://localhost:" + std::to_string(Port) + "/sec/x");
  }
  // Two requests on one TLS connection, the second a chunked body of 100000 bytes.
  const std::string Big(100000, 'b');
  // curl's --next starts a fresh set of options, so the CA file is named again for the second
  // request. The whole command reaches the shell as a single argument, which Linux limits to 128
  // KiB on common page sizes; Big can't grow much beyond its 100000 bytes.
  const std::string Two = Shell("curl -s --noproxy '*' -m 5 --cacert " + Certs.CA() + " " + Base + " --next --cacert " +
                                    Certs.CA() + " -H 'Transfer-Encoding: chunked' -d " + Big + " " + Base,
                                &Status);
  EXPECT_TRUE(Two == "secret:secret:" + Big) << Two.size() << " bytes: " << Two.substr(0, 40);
  // The same request without the CA file. curl's exit code 60 says that it could not verify the
  // server's certificate.
  Shell("curl -s --noproxy '*' -m 5 " + Base, &Status);
  EXPECT_EQ(Status, 60) << "not trusted without the test CA";
  // With its input at /dev/null the client ends after the handshake and prints the certificate's
  // names. The text searched for depends on how the installed openssl writes them, blanks
  // included.
  const std::string Seen = Shell("openssl s_client -connect 127.0.0.1:" + std::to_string(Port) + " -servername localhost </dev/null");
  EXPECT_NE(Seen.find("subject=CN = localhost"), std::string::npos) << Seen.substr(0, 400);
  EXPECT_NE(Seen.find("issuer=CN = Korvane Test CA"), std::string::npos);
  HttpKvSetSslCertificateFiles(Port, nullptr, nullptr);
}

TEST(HttpApiV2, NamedQueuesAndGroups) {
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_2, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr), 0u);
  HTTP_SERVER_SESSION_ID Session;
  HTTP_URL_GROUP_ID Group;
  ASSERT_EQ(HttpCreateServerSession(HTTPAPI_VERSION_2, &Session, 0), 0u);
  ASSERT_EQ(HttpCreateUrlGroup(Session, &Group, 0), 0u);
  const uint16_t Port = FreePort();
  const std::u16string Prefix = U("http://127.0.0.1:" + std::to_string(Port) + "/v2/");
  // The URL belongs to the group, and no queue is attached to it yet. The 7 is a context value of
  // the caller's, which must come back in the UrlContext of each request for this URL.
  ASSERT_EQ(HttpAddUrlToUrlGroup(Group, Prefix.c_str(), 7, 0), 0u);
  HTTP_HANDLE Controller, Second, Receiver;
  ASSERT_EQ(HttpCreateRequestQueue(HTTPAPI_VERSION_2, u"OneReqQueue", nullptr,
                                   HTTP_CREATE_REQUEST_QUEUE_FLAG_CONTROLLER, &Controller),
            0u);
  // Names compare without case, so this counts as creating the same queue again. Opening is
  // different: it needs an existing name, and an unknown one gives 2.
  EXPECT_EQ(HttpCreateRequestQueue(HTTPAPI_VERSION_2, u"onereqqueue", nullptr, 0, &Second), 183u);
  EXPECT_EQ(HttpCreateRequestQueue(HTTPAPI_VERSION_2, u"NoneReqQueue", nullptr,
                                   HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING, &Second),
            2u);
  // A second handle to the queue made by the controller. Requests are received on this one, while
  // the binding below names the controller's.
  ASSERT_EQ(HttpCreateRequestQueue(HTTPAPI_VERSION_2, u"OneReqQueue", nullptr,
                                   HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING, &Receiver),
            0u);
  THTTP_BINDING_INFO Binding{};
  Binding.Flags.Present = 1;
  Binding.RequestQueueHandle = Controller;
  ASSERT_EQ(HttpSetUrlGroupProperty(Group, HttpServerBindingProperty, &Binding, sizeof Binding), 0u);
  std::thread Server([&] {
    // Returns when a request for the queue has come, but does not take it: the receive on the
    // other handle still gets it.
    EXPECT_EQ(HttpWaitForDemandStart(Controller, nullptr), 0u);
    std::vector<char> Buf(4096);
    auto* R = reinterpret_cast<THTTP_REQUEST*>(Buf.data());
    HTTP_ULONG Got;
    ASSERT_EQ(HttpReceiveHttpRequest(Receiver, 0, 0, R, 4096, &Got, nullptr), 0u);
    EXPECT_EQ(R->UrlContext, 7u);
    Answer(Receiver, R->RequestId, "v2");
    // Closing the controller ends a pending receive on the other handle.
    EXPECT_EQ(HttpReceiveHttpRequest(Receiver, 0, 0, R, 4096, &Got, nullptr), 995u);
  });
  int S = Connect(Port);
  Send(S, "GET /V2/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string A = ReadAnswer(S);
  EXPECT_EQ(A.substr(A.size() - 2), "v2");
  close(S);
  // Gives the server thread time to enter its second receive, so that the close meets one that is
  // really waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Has to come before the join, as nothing else would end that receive.
  EXPECT_EQ(HttpCloseRequestQueue(Controller), 0u);
  Server.join();
  EXPECT_EQ(HttpCloseRequestQueue(Receiver), 0u);
  EXPECT_EQ(HttpCloseUrlGroup(Group), 0u);
  EXPECT_EQ(HttpCloseServerSession(Session), 0u);
  EXPECT_EQ(HttpTerminate(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr), 0u);
}

// Whether a TCP connection to AAddress:APort is taken.
bool Reaches(const char* AAddress, uint16_t APort) {
  int S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(APort);
  inet_pton(AF_INET, AAddress, &A.sin_addr);
  const bool R = connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  close(S);
  return R;
}

TEST(HttpApiV2, AnOwnListenListBindsThePortsToItsAddressesOnly) {
  ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_2, HTTP_INITIALIZE_SERVER, nullptr), 0u);
  HTTP_SERVER_SESSION_ID Session;
  ASSERT_EQ(HttpCreateServerSession(HTTPAPI_VERSION_2, &Session, 0), 0u);
  sockaddr_in Loop{}, Other{};
  Loop.sin_family = Other.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &Loop.sin_addr);
  inet_pton(AF_INET, "127.0.0.3", &Other.sin_addr);
  THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM LoopParam{sizeof Loop, &Loop}, OtherParam{sizeof Other, &Other};
  THTTP_KV_LISTEN_LIST_INFO LoopOnly{1, &LoopParam}, OtherOnly{1, &OtherParam};
  // Makes a group and, if a list is given, sets it before any URL is added, as the URL is what
  // opens the port. A null list leaves the group on every address.
  auto Group = [&](THTTP_KV_LISTEN_LIST_INFO* AList) {
    HTTP_URL_GROUP_ID G = 0;
    EXPECT_EQ(HttpCreateUrlGroup(Session, &G, 0), 0u);
    if (AList) {
      EXPECT_EQ(HttpSetUrlGroupProperty(G, HttpServerKvListenListProperty, AList, sizeof *AList), 0u);
    }
    return G;
  };
  auto Url = [](uint16_t APort, const char* APath) {
    return U("http://localhost:" + std::to_string(APort) + APath);
  };
  const uint16_t Listed = FreePort(), Everywhere = FreePort();
  // A and D use the same list, C another address, and B none. The expected results for C and D
  // depend on which of them opened a port first.
  const HTTP_URL_GROUP_ID A = Group(&LoopOnly), B = Group(nullptr), C = Group(&OtherOnly), D = Group(&LoopOnly);
  ASSERT_EQ(HttpAddUrlToUrlGroup(A, Url(Listed, "/a/").c_str(), 0, 0), 0u);
  ASSERT_EQ(HttpAddUrlToUrlGroup(B, Url(Everywhere, "/b/").c_str(), 0, 0), 0u);
  EXPECT_TRUE(Reaches("127.0.0.1", Listed));
  EXPECT_FALSE(Reaches("127.0.0.2", Listed));
  EXPECT_TRUE(Reaches("127.0.0.2", Everywhere)) << "no list: every address";
  // The port's sockets are shared by the same list and refused to another.
  EXPECT_EQ(HttpAddUrlToUrlGroup(C, Url(Listed, "/c/").c_str(), 0, 0), 32u);
  EXPECT_EQ(HttpAddUrlToUrlGroup(D, Url(Listed, "/d/").c_str(), 0, 0), 0u);
  // Refused as well, since the port is already open on every address and C asks for one address
  // only.
  EXPECT_EQ(HttpAddUrlToUrlGroup(C, Url(Everywhere, "/c/").c_str(), 0, 0), 32u);
  // A version 1 queue takes the list as its own property.
  HTTP_HANDLE Q;
  ASSERT_EQ(HttpCreateHttpHandle(&Q, 0), 0u);
  ASSERT_EQ(HttpSetRequestQueueProperty(Q, HttpServerKvListenListProperty, &LoopOnly, sizeof LoopOnly, 0, nullptr), 0u);
  const uint16_t V1 = FreePort();
  ASSERT_EQ(HttpAddUrl(Q, Url(V1, "/q/").c_str(), nullptr), 0u);
  EXPECT_TRUE(Reaches("127.0.0.1", V1));
  EXPECT_FALSE(Reaches("127.0.0.2", V1));
  // An address length of 3 is too short for any socket address. The list must be refused with 87
  // although the pointer itself is good.
  THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM Bad{3, &Loop};
  THTTP_KV_LISTEN_LIST_INFO BadList{1, &Bad};
  EXPECT_EQ(HttpSetRequestQueueProperty(Q, HttpServerKvListenListProperty, &BadList, sizeof BadList, 0, nullptr), 87u);
  HttpCloseHttpHandle(Q);
  for (HTTP_URL_GROUP_ID G : {A, B, C, D}) EXPECT_EQ(HttpCloseUrlGroup(G), 0u);
  // The last group that used the port is gone, so its listening socket must be gone too.
  EXPECT_FALSE(Reaches("127.0.0.1", Listed)) << "closed with its groups";
  EXPECT_EQ(HttpCloseServerSession(Session), 0u);
  EXPECT_EQ(HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr), 0u);
}

// The Date header's text against Python's formatdate: around the epoch,
// leap days of 2000 and 2024, the day that is no leap day in 2100, and the
// last second of 9999.
TEST(HttpApiDate, TextAsPythonWritesIt) {
  // The second just before the epoch and the first day's last second test rounding of negative and
  // edge values. 951782400 and 1709164800 are the starts of 29 February 2000 and 2024; 4107542399
  // is the last second of 28 February 2100, and one second later it must be 1 March.
  const long long KTimes[] = {0,          -1,         86399,      86400,        951782400,   951868800,
                              1709164800, 1709251199, 1735689599, 4107542399LL, 4107542400LL, 253402300799LL};
  std::string LList;
  for (const long long T : KTimes) LList += (LList.empty() ? "" : ",") + std::to_string(T);
  // Python runs the loop over the same numbers and prints one line for each, so the two texts can
  // be compared whole. The newline inside the quoted program is needed, as a for statement can't
  // follow an import on one line.
  const std::string LOut = Shell("/usr/bin/python3 -c 'import email.utils\nfor t in [" + LList +
                                 "]: print(email.utils.formatdate(t, usegmt=True))'");
  std::string LOurs;
  for (const long long T : KTimes) LOurs += HttpApiDateText(T) + "\n";
  EXPECT_EQ(LOurs, LOut);
}

}  // namespace
