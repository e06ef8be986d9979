// The platform's HTTP stacks (the engine over libcurl) against a loopback
// Python peer: what goes out, keep-alive, body framing, errors, cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "KvRawPeer.h"
#include "WinNet.h"
#include "WinNetAuth.h"

using namespace Korvane;
using KvNetTest::U16;
using KvNetTest::U8;

namespace {

struct TInet {
  HINTERNET Session = nullptr, Connect = nullptr;
  explicit TInet(int APort, const Char* AUser = nullptr, const Char* APassword = nullptr) {
    Session = InternetOpenW(u"engine-test", 1, nullptr, nullptr, 0);
    Connect = InternetConnectW(Session, u"127.0.0.1", INTERNET_PORT(APort), AUser, APassword, 3, 0, 0);
  }
  ~TInet() {
    InternetCloseHandle(Connect);
    InternetCloseHandle(Session);
  }
  HINTERNET Open(const Char* APath, const Char* AVerb = u"GET") {
    return HttpOpenRequestW(Connect, AVerb, APath, u"HTTP/1.1", nullptr, nullptr, INTERNET_FLAG_KEEP_CONNECTION, 0);
  }
};

std::string Query(HINTERNET ARequest, DWORD ALevel, const String& AName = String(), DWORD* AIndex = nullptr) {
  Char Buf[2048] = {};
  std::copy(AName.begin(), AName.end(), Buf);
  DWORD Len = sizeof(Buf);
  if (!HttpQueryInfoW(ARequest, ALevel, Buf, &Len, AIndex)) return "<" + std::to_string(GetLastError()) + ">";
  return U8(String(Buf, Len / sizeof(Char)));
}

std::string ReadAll(HINTERNET ARequest) {
  std::string Out;
  for (;;) {
    DWORD Avail = 0;
    if (!InternetQueryDataAvailable(ARequest, &Avail, 0, 0)) return Out + "<" + std::to_string(GetLastError()) + ">";
    if (Avail == 0) return Out;
    std::string Block(Avail, '\0');
    DWORD Read = 0;
    if (!InternetReadFile(ARequest, Block.data(), Avail, &Read)) return Out + "<" + std::to_string(GetLastError()) + ">";
    Out.append(Block.data(), Read);
  }
}

std::string Get(TInet& AInet, const Char* APath) {
  HINTERNET R = AInet.Open(APath);
  std::string Body = HttpSendRequestW(R, nullptr, 0, nullptr, 0) ? ReadAll(R) : "<" + std::to_string(GetLastError()) + ">";
  InternetCloseHandle(R);
  return Body;
}

}  // namespace

TEST(WinNetEngine, RequestHeadIsKnownBeforeItGoesOutAndIsWhatTheServerSees) {
  KvNetTest::TLoopbackServer Srv;
  ASSERT_GT(Srv.Port(), 0);
  TInet Inet(Srv.Port());
  HINTERNET R = Inet.Open(u"/head");
  String Extra = u"X-One: 1\r\nX-Two: two\r\n";
  ASSERT_TRUE(HttpAddRequestHeadersW(R, Extra.c_str(), DWORD(Extra.size()), HTTP_ADDREQ_FLAG_ADD));
  std::string Before = Query(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS);
  EXPECT_EQ(Before.rfind("GET /head HTTP/1.1\r\n", 0), 0u) << Before;
  EXPECT_NE(Before.find("User-Agent: engine-test\r\n"), std::string::npos);
  EXPECT_NE(Before.find("X-Two: two\r\n"), std::string::npos);
  ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Query(R, HTTP_QUERY_STATUS_CODE), "200");
  EXPECT_EQ(Query(R, HTTP_QUERY_STATUS_TEXT), "OK");
  // Python prints the request line and the headers as it parsed them.
  std::string Seen = ReadAll(R), Expected = Before;
  for (size_t P; (P = Expected.find("\r\n", 3)) != std::string::npos && P > 0;) Expected.replace(P, 2, "\n");
  EXPECT_EQ(Seen, Expected.replace(0, Expected.find('\n') + 1, Before.substr(0, Before.find("\r\n") + 2)));
  EXPECT_EQ(Query(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS), Before);
  InternetCloseHandle(R);
}

TEST(WinNetEngine, KeepAliveSharesOneConnectionUntilTheServerCloses) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port());
  std::string First = Get(Inet, u"/conn");
  EXPECT_EQ(Get(Inet, u"/conn"), First);
  EXPECT_EQ(Get(Inet, u"/close"), "until close");
  std::string After = Get(Inet, u"/conn");
  EXPECT_NE(After, First);
  EXPECT_EQ(After.rfind("conn=", 0), 0u);
  TInet Other(Srv.Port());
  EXPECT_NE(Get(Other, u"/conn"), After);
}

TEST(WinNetEngine, BodiesByLengthChunksAndCloseAndAPostedBody) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port());
  EXPECT_EQ(Get(Inet, u"/chunked"), "hello chunked world");
  EXPECT_EQ(Get(Inet, u"/500"), "broken");
  // A small body goes out in one write with the head, a large one after
  // it: both sides of the edge arrive whole and in order.
  for (size_t LSize : {size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(70000)}) {
    SCOPED_TRACE(LSize);
    HINTERNET R = Inet.Open(u"/echo", u"POST");
    std::string Body(LSize, '\0');
    for (size_t i = 1; i < LSize; ++i) Body[i] = char(i * 7 % 251);
    ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, Body.data(), DWORD(Body.size())));
    EXPECT_EQ(ReadAll(R), Body);
    DWORD Len = 4, Value = 0;
    ASSERT_TRUE(HttpQueryInfoW(R, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &Value, &Len, nullptr));
    EXPECT_EQ(Value, DWORD(LSize));
    // The head as sent, without the body that went out behind it.
    const std::string Sent = Query(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS);
    EXPECT_EQ(Sent.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_EQ(Sent.find("\r\n\r\n"), Sent.size() - 4) << Sent;
    EXPECT_NE(Sent.find("\r\nContent-Length: " + std::to_string(LSize) + "\r\n"), std::string::npos) << Sent;
    InternetCloseHandle(R);
  }
}

TEST(WinNetEngine, RepeatedHeadersByIndexAndMissingOnes) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port());
  HINTERNET R = Inet.Open(u"/dup");
  ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  DWORD Index = 0;
  EXPECT_EQ(Query(R, HTTP_QUERY_CUSTOM, u"x-dup", &Index), "a");
  EXPECT_EQ(Query(R, HTTP_QUERY_CUSTOM, u"x-dup", &Index), "b");
  EXPECT_EQ(Query(R, HTTP_QUERY_CUSTOM, u"x-dup", &Index), "<12150>");
  EXPECT_EQ(Query(R, HTTP_QUERY_CUSTOM, u"X-None"), "<12150>");
  Char Small[2] = {u'X', 0};
  DWORD Len = sizeof(Small);
  EXPECT_FALSE(HttpQueryInfoW(R, HTTP_QUERY_STATUS_TEXT, Small, &Len, nullptr));
  EXPECT_EQ(GetLastError(), 122u);
  EXPECT_EQ(Len, 3 * sizeof(Char));  // "OK" and its terminator
  InternetCloseHandle(R);
}

TEST(WinNetEngine, FailuresSetTheStacksCodes) {
  EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(uintptr_t(0x7777))));
  EXPECT_EQ(GetLastError(), 6u);
  // A port nobody listens on (a listener we close at once).
  int Port;
  {
    KvNetTest::TLoopbackServer Srv;
    Port = Srv.Port();
  }
  TInet Inet(Port);
  EXPECT_EQ(Get(Inet, u"/"), "<12029>");
  // Header lines that would split the request are refused.
  KvNetTest::TLoopbackServer Srv;
  TInet Live(Srv.Port());
  HINTERNET R = Live.Open(u"/");
  String Bad = u"X-A: 1\rX-B: 2";
  EXPECT_FALSE(HttpAddRequestHeadersW(R, Bad.c_str(), DWORD(Bad.size()), HTTP_ADDREQ_FLAG_ADD));
  EXPECT_EQ(HttpOpenRequestW(Live.Connect, u"GET", u"/a b", nullptr, nullptr, nullptr, 0, 0), nullptr);
  InternetCloseHandle(R);
}

// The transports hand the engine their header list's lines one by one: each
// set of lines leaves the request as the same lines joined by CR LF do, with
// the same answer and code, under every modifier rule; a line the joining
// would split is refused.
TEST(WinNetEngine, HeaderLinesAddAsTheirJoinedTextDoes) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port());
  constexpr DWORD cAdd = HTTP_ADDREQ_FLAG_ADD, cReplace = HTTP_ADDREQ_FLAG_REPLACE;
  struct TCase {
    std::vector<String> Lines;
    DWORD Modifiers;
  } cases[] = {
      {{u"X-One: 1", u"X-Two:  two words \t"}, cAdd},
      {{u"", u"X-One:1", u""}, cAdd},
      {{u"X-Name: Gr\u00fc\u00dfe \U0001F600", u"X-\u00fc: v"}, cAdd},
      {{u"x-a: 9"}, cReplace},
      {{u"X-A:"}, cReplace | cAdd},
      {{u"X-New: 1"}, cReplace},
      {{u"X-New: 1"}, cReplace | cAdd},
      {{u"X-A: 3"}, HTTP_ADDREQ_FLAG_COALESCE},
      {{u"X-B: 3"}, HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON},
      {{u"X-A: 3"}, HTTP_ADDREQ_FLAG_ADD_IF_NEW},
      {{u"X-C: 1", u"Bad Name: 2", u"X-D: 3"}, cAdd},
      {{u"X-C: 1", u"NoColon"}, cAdd},
      {{u": v"}, cAdd},
      {{u"   "}, cAdd},
  };
  std::vector<TCase> All(std::begin(cases), std::end(cases));
  // Lines read eight units a step: the colon, blanks, a non-ASCII unit and
  // long lines at each place of the first blocks and the tail, beside units
  // whose low byte is a colon, CR or LF (U+013A, U+010D, U+010A).
  for (size_t At = 1; At < 26; ++At) {
    const String Name = u"X-" + String(At, u'n');
    All.push_back({{Name + u":" + String(At % 5, u' ') + u"v" + String(At, u'w') + u"\t"}, cAdd});
    All.push_back({{Name + u" \t:v", String(At, u'a') + u":" + u"b\u013Ac"}, cAdd});
    String Wide = Name + u": " + String(At, u'x');
    Wide[At] = u'\u010D';
    All.push_back({{Wide, u"X-L: \u010A" + String(At, u'y')}, cAdd});
    All.push_back({{u"x-a: " + String(At * 40, u'z')}, cReplace | cAdd});
  }
  const String cBefore = u"X-A: 1\r\nX-B: two\r\n";
  for (const TCase& c : All) {
    String Joined;
    std::vector<StringView> Views;
    for (const String& l : c.Lines) {
      Joined += l + u"\r\n";
      Views.emplace_back(l);
    }
    SCOPED_TRACE(U8(Joined));
    HINTERNET ByText = Inet.Open(u"/"), ByLines = Inet.Open(u"/");
    for (HINTERNET r : {ByText, ByLines})
      ASSERT_TRUE(HttpAddRequestHeadersW(r, cBefore.c_str(), DWORD(cBefore.size()), cAdd));
    const bool TextDone = HttpAddRequestHeadersW(ByText, Joined.c_str(), DWORD(Joined.size()), c.Modifiers);
    const DWORD TextCode = GetLastError();
    const bool LinesDone = WinNetAddRequestHeaderLines(ByLines, Views.data(), Views.size(), c.Modifiers);
    EXPECT_EQ(LinesDone, TextDone);
    EXPECT_EQ(GetLastError(), TextCode);
    const DWORD cHead = HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS;
    EXPECT_EQ(Query(ByLines, cHead), Query(ByText, cHead));
    InternetCloseHandle(ByText);
    InternetCloseHandle(ByLines);
  }
  // A line end or NUL inside one line is refused; the lines before it stay.
  std::vector<String> Bads = {String(u"X-B: 1\r\nX-C: 2"), String(u"X-B: 1\nX-C: 2"), String(u"X-B: 1\rX-C: 2"),
                              String(u"X-B: 1") + Char(0) + u"X-C: 2"};
  // The same at each place of the blocks and the tail, in ASCII lines and
  // in lines with a unit beyond it.
  for (size_t At = 3; At < 20; ++At)
    for (const Char End : {u'\r', u'\n', Char(0)}) {
      String Line = u"X-B: 1" + String(At, u'q');
      Line[At] = End;
      Bads.push_back(Line);
      Bads.push_back(Line + u"\u00fc");
    }
  for (const String& Bad : Bads) {
    HINTERNET R = Inet.Open(u"/");
    const String First = u"X-Before: 1";
    const StringView Lines[] = {First, Bad, u"X-After: 1"};
    EXPECT_FALSE(WinNetAddRequestHeaderLines(R, Lines, 3, cAdd));
    EXPECT_EQ(GetLastError(), 87u);
    const std::string Head = Query(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS);
    EXPECT_NE(Head.find("X-Before: 1\r\n"), std::string::npos) << Head;
    EXPECT_EQ(Head.find("X-B:"), std::string::npos) << Head;
    EXPECT_EQ(Head.find("X-After"), std::string::npos) << Head;
    InternetCloseHandle(R);
  }
}

TEST(WinNetEngine, ReceiveTimeOutGives12002) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port());
  HINTERNET R = Inet.Open(u"/slow");
  DWORD Ms = 300;
  ASSERT_TRUE(InternetSetOptionW(R, INTERNET_OPTION_RECEIVE_TIMEOUT, &Ms, 4));
  EXPECT_FALSE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), 12002u);
  InternetCloseHandle(R);
}

// The three time-outs set in one call hold as the single options do: on a
// request, and on the process (no handle) or a connection for the requests
// opened after.
TEST(WinNetEngine, TimeOutsSetInOneCallHoldForEachKindOfHandle) {
  KvNetTest::TLoopbackServer Srv;
  for (int Kind = 0; Kind < 3; ++Kind) {
    SCOPED_TRACE(Kind);
    HINTERNET S = InternetOpenW(u"engine-test", 1, nullptr, nullptr, 0);
    if (Kind == 0) {
      ASSERT_TRUE(WinNetSetTimeOuts(nullptr, 60000, 30000, 300));
    }
    HINTERNET C = InternetConnectW(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), nullptr, nullptr, 3, 0, 0);
    if (Kind == 0) {
      ASSERT_TRUE(WinNetSetTimeOuts(nullptr, 60000, 30000, 30000));  // the defaults again
    } else if (Kind == 1) {
      ASSERT_TRUE(WinNetSetTimeOuts(C, 60000, 30000, 300));
    }
    HINTERNET R = HttpOpenRequestW(C, u"GET", u"/slow", u"HTTP/1.1", nullptr, nullptr, INTERNET_FLAG_KEEP_CONNECTION, 0);
    if (Kind == 2) {
      ASSERT_TRUE(WinNetSetTimeOuts(R, 60000, 30000, 300));
    }
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), 12002u);
    for (HINTERNET H : {R, C, S}) InternetCloseHandle(H);
    // A closed handle: refused alike.
    DWORD Ms = 300;
    EXPECT_FALSE(WinNetSetTimeOuts(R, 1, 2, 3));
    const DWORD Code = GetLastError();
    EXPECT_FALSE(InternetSetOptionW(R, INTERNET_OPTION_RECEIVE_TIMEOUT, &Ms, 4));
    EXPECT_EQ(Code, GetLastError());
  }
}

TEST(WinNetEngine, ARequestOutlivesItsClosedParentsWhileOtherThreadsSetAndClose) {
  KvNetTest::TLoopbackServer Srv;
  std::atomic<uintptr_t> Shared{0};  // the request a setter thread aims at
  std::atomic<bool> Done{false};
  std::atomic<int> Bad{0};
  std::thread Setter([&] {
    while (!Done) {
      HINTERNET H = reinterpret_cast<HINTERNET>(Shared.load());
      if (H && !WinNetSetTimeOuts(H, 60000, 30000, 30000) && GetLastError() != ERROR_INVALID_HANDLE) ++Bad;
    }
  });
  std::vector<std::thread> Users;
  for (int T = 0; T < 3; ++T)
    Users.emplace_back([&] {
      for (int I = 0; I < 8; ++I) {
        HINTERNET S = InternetOpenW(u"engine-test", 1, nullptr, nullptr, 0);
        HINTERNET C = InternetConnectW(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), nullptr, nullptr, 3, 0, 0);
        HINTERNET R = HttpOpenRequestW(C, u"GET", u"/conn", u"HTTP/1.1", nullptr, nullptr, 0, 0);
        Shared = reinterpret_cast<uintptr_t>(R);
        // The request holds its connection and session past their handles.
        InternetCloseHandle(C);
        InternetCloseHandle(S);
        if (!WinNetSetTimeOuts(R, 60000, 30000, 30000)) ++Bad;
        if (!HttpSendRequestW(R, nullptr, 0, nullptr, 0) || ReadAll(R).rfind("conn=", 0) != 0) ++Bad;
        InternetCloseHandle(R);
        if (WinNetSetTimeOuts(R, 1, 2, 3) || GetLastError() != ERROR_INVALID_HANDLE) ++Bad;
      }
    });
  for (auto& U : Users) U.join();
  Done = true;
  Setter.join();
  EXPECT_EQ(Bad, 0);
}

TEST(WinNetEngine, ClosingARequestOnAnotherThreadEndsTheBlockedCallWith12017) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port());
  HINTERNET R = Inet.Open(u"/slow");
  std::chrono::steady_clock::time_point Closed;
  std::thread Closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Closed = std::chrono::steady_clock::now();
    InternetCloseHandle(R);
  });
  bool Ok = HttpSendRequestW(R, nullptr, 0, nullptr, 0);
  DWORD Code = GetLastError();
  auto Ended = std::chrono::steady_clock::now();
  Closer.join();
  EXPECT_FALSE(Ok);
  EXPECT_EQ(Code, 12017u);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Ended - Closed).count(), 100);
}

TEST(WinNetEngine, BasicIsNotAnsweredOverPlainHttpButWinHttpSendsTheSetCredentials) {
  KvNetTest::TLoopbackServer Srv;
  TInet Inet(Srv.Port(), u"user", u"pass");
  HINTERNET R = Inet.Open(u"/basic");
  ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  EXPECT_EQ(Query(R, HTTP_QUERY_STATUS_CODE), "401");
  EXPECT_EQ(ReadAll(R), "denied");
  InternetCloseHandle(R);

  HINTERNET S = WinHttpOpen(u"winhttp-test", 1, nullptr, nullptr, 0);
  HINTERNET C = WinHttpConnect(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()), 0);
  HINTERNET Q = WinHttpOpenRequest(C, u"GET", u"/basic", nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(WinHttpSendRequest(Q, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(Q, nullptr));
  DWORD All = 0, First = 0, Target = 9;
  ASSERT_TRUE(WinHttpQueryAuthSchemes(Q, &All, &First, &Target));
  EXPECT_EQ(All, 1u);
  EXPECT_EQ(Target, 0u);
  ASSERT_TRUE(WinHttpSetCredentials(Q, 0, 1, u"user", u"pass", nullptr));
  ASSERT_TRUE(WinHttpSendRequest(Q, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(Q, nullptr));
  Char Buf[16];
  DWORD Len = sizeof(Buf), Index = 0;
  ASSERT_TRUE(WinHttpQueryHeaders(Q, HTTP_QUERY_STATUS_CODE, nullptr, Buf, &Len, &Index));
  EXPECT_EQ(U8(String(Buf, Len / 2)), "200");
  char Body[32];
  DWORD Read = 0;
  ASSERT_TRUE(WinHttpReadData(Q, Body, sizeof(Body), &Read));
  EXPECT_EQ(std::string(Body, Read), "welcome");
  WinHttpCloseHandle(Q);
  WinHttpCloseHandle(C);
  WinHttpCloseHandle(S);
}

TEST(WinNetEngine, AReadOfNoBytesTakesNothingInEitherStack) {
  const std::string Answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  KvNetTest::TRawPeer Peer({{{Answer}, true}, {{Answer}, true}});
  ASSERT_GT(Peer.Port(), 0);
  char Buf[8];
  DWORD Read = 7;
  TInet Inet(Peer.Port());
  HINTERNET R = Inet.Open(u"/c/0");
  ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(InternetReadFile(R, Buf, 0, &Read));
  EXPECT_EQ(Read, 0u);
  EXPECT_EQ(ReadAll(R), "abc");
  InternetCloseHandle(R);

  HINTERNET S = WinHttpOpen(u"winhttp-test", 1, nullptr, nullptr, 0);
  HINTERNET C = WinHttpConnect(S, u"127.0.0.1", INTERNET_PORT(Peer.Port()), 0);
  HINTERNET Q = WinHttpOpenRequest(C, u"GET", u"/c/1", nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(WinHttpSendRequest(Q, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(Q, nullptr));
  Read = 7;
  EXPECT_TRUE(WinHttpReadData(Q, Buf, 0, &Read));
  EXPECT_EQ(Read, 0u);
  std::string Body;
  do {
    ASSERT_TRUE(WinHttpReadData(Q, Buf, 1, &Read));
    Body.append(Buf, Read);
  } while (Read > 0);
  EXPECT_EQ(Body, "abc");
  WinHttpCloseHandle(Q);
  WinHttpCloseHandle(C);
  WinHttpCloseHandle(S);
}

TEST(WinNetEngine, ABodyCutOffFailsEveryLaterReadAlikeInEitherStack) {
  const std::string Answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
  KvNetTest::TRawPeer Peer({{{Answer}}, {{Answer}}});
  ASSERT_GT(Peer.Port(), 0);
  char Buf[8];
  DWORD Read = 0, Avail = 0;
  TInet Inet(Peer.Port());
  HINTERNET R = Inet.Open(u"/c/0");
  ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadAll(R), "abc<12030>");
  EXPECT_FALSE(InternetQueryDataAvailable(R, &Avail, 0, 0));
  EXPECT_EQ(GetLastError(), 12030u);
  EXPECT_FALSE(InternetReadFile(R, Buf, sizeof Buf, &Read));
  EXPECT_EQ(GetLastError(), 12030u);
  InternetCloseHandle(R);

  HINTERNET S = WinHttpOpen(u"winhttp-test", 1, nullptr, nullptr, 0);
  HINTERNET C = WinHttpConnect(S, u"127.0.0.1", INTERNET_PORT(Peer.Port()), 0);
  HINTERNET Q = WinHttpOpenRequest(C, u"GET", u"/c/1", nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(WinHttpSendRequest(Q, nullptr, 0, nullptr, 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(Q, nullptr));
  std::string Body;
  while (WinHttpReadData(Q, Buf, sizeof Buf, &Read) && Read > 0) Body.append(Buf, Read);
  EXPECT_EQ(Body, "abc");
  EXPECT_EQ(GetLastError(), 12030u);
  for (int I = 0; I < 2; ++I) {
    EXPECT_FALSE(WinHttpQueryDataAvailable(Q, &Avail));
    EXPECT_EQ(GetLastError(), 12030u);
    EXPECT_FALSE(WinHttpReadData(Q, Buf, sizeof Buf, &Read));
    EXPECT_EQ(GetLastError(), 12030u);
  }
  WinHttpCloseHandle(Q);
  WinHttpCloseHandle(C);
  WinHttpCloseHandle(S);
}

// Every text query of an answer: the text, then the size asked for with a
// buffer one unit short and the text in a buffer that fits it exactly
// (UTF-16 units, so a non-ASCII byte sequence counts as one or two).
TEST(WinNetEngine, AnswerQueriesGiveEachLevelsTextAndItsSizeInUnits) {
  struct TCase {
    std::string Answer;
    std::vector<std::pair<DWORD, std::string>> Texts;  // level (CUSTOM: name in Name), text
    std::string Name;
  };
  const std::string Plain = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A:  plain \r\n";
  const std::string Wide = "HTTP/1.1 404 Nicht gef\xC3\xBCnden\r\nX-Name: Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"
                           "Content-Length: 0\r\n";
  const std::string Folded = "HTTP/1.1 200 OK\r\nX-F: a\r\n b\r\nX-E:\r\nContent-Length: 0\r\n";
  const std::vector<TCase> Cases = {
      {Plain + "\r\nok",
       {{HTTP_QUERY_STATUS_CODE, "200"},
        {HTTP_QUERY_STATUS_TEXT, "OK"},
        {HTTP_QUERY_VERSION, "HTTP/1.1"},
        {HTTP_QUERY_RAW_HEADERS_CRLF, Plain + "\r\n"},
        {HTTP_QUERY_CONTENT_LENGTH, "2"},
        {HTTP_QUERY_CUSTOM, "plain"}},
       "x-a"},
      {Wide + "\r\n",
       {{HTTP_QUERY_STATUS_CODE, "404"},
        {HTTP_QUERY_STATUS_TEXT, "Nicht gef\xC3\xBCnden"},
        {HTTP_QUERY_RAW_HEADERS_CRLF, Wide + "\r\n"},
        {HTTP_QUERY_CUSTOM, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"}},
       "X-Name"},
      // An interim answer comes first: the final one's head is the one kept.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
       {{HTTP_QUERY_STATUS_CODE, "201"},
        {HTTP_QUERY_STATUS_TEXT, "Created"},
        {HTTP_QUERY_RAW_HEADERS_CRLF, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"}},
       ""},
      {"HTTP/1.1 204\r\n\r\n",
       {{HTTP_QUERY_STATUS_CODE, "204"}, {HTTP_QUERY_STATUS_TEXT, ""}, {HTTP_QUERY_RAW_HEADERS_CRLF, "HTTP/1.1 204\r\n\r\n"}},
       ""},
      {Folded + "\r\n", {{HTTP_QUERY_CUSTOM, "a b"}, {HTTP_QUERY_RAW_HEADERS_CRLF, Folded + "\r\n"}}, "X-F"},
      {Folded + "\r\n", {{HTTP_QUERY_CUSTOM, ""}}, "x-e"},
      {"HTTP/1.0 200 Fine\r\nContent-Length: 1\r\n\r\n1", {{HTTP_QUERY_VERSION, "HTTP/1.0"}, {HTTP_QUERY_STATUS_TEXT, "Fine"}}, ""},
  };
  std::vector<KvNetTest::TRawAnswer> Answers;
  for (const TCase& C : Cases) Answers.push_back({{C.Answer}, true});
  KvNetTest::TRawPeer Peer(Answers);
  ASSERT_GT(Peer.Port(), 0);
  TInet Inet(Peer.Port());
  for (size_t I = 0; I < Cases.size(); ++I) {
    SCOPED_TRACE(I);
    const String Path = u"/c/" + U16(std::to_string(I));
    HINTERNET R = Inet.Open(Path.c_str());
    ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
    for (const auto& [Level, Text] : Cases[I].Texts) {
      SCOPED_TRACE(Text);
      const String Name = Level == HTTP_QUERY_CUSTOM ? U16(Cases[I].Name) : String();
      EXPECT_EQ(Query(R, Level, Name), Text);
      const DWORD Units = DWORD(U16(Text).size());
      // A name comes in the buffer: sizes too small for it are not asked.
      if (Level == HTTP_QUERY_CUSTOM && Units < Name.size()) continue;
      std::vector<Char> Buf(Units + 1, Char(0x7777));
      std::copy(Name.begin(), Name.end(), Buf.begin());
      if (Name.size() < Buf.size()) Buf[Name.size()] = 0;
      DWORD Len = Units * sizeof(Char);
      EXPECT_FALSE(HttpQueryInfoW(R, Level, Buf.data(), &Len, nullptr));
      EXPECT_EQ(GetLastError(), 122u);
      EXPECT_EQ(Len, (Units + 1) * sizeof(Char));
      ASSERT_TRUE(HttpQueryInfoW(R, Level, Buf.data(), &Len, nullptr));
      EXPECT_EQ(Len, Units * sizeof(Char));
      EXPECT_EQ(U8(String(Buf.data(), Units)), Text);
      EXPECT_EQ(Buf[Units], Char(0));  // ended
    }
    ReadAll(R);
    InternetCloseHandle(R);
  }
}

// The one-lookup queries of the answer give what the single queries give:
// the status, its text and the head, and the first header of a name in any
// case, over heads with non-ASCII text (also at the head's end), folded and
// repeated lines, empty values, long heads and an interim answer first.
TEST(WinNetEngine, OneLookupAnswerQueriesEqualTheSingleOnes) {
  // The text a single query gives, or its error as "<code>".
  auto Single = [](HINTERNET R, DWORD ALevel, const String& AName = String()) -> String {
    std::vector<Char> Buf(std::max<size_t>(AName.size() + 1, 4096), Char(0));
    std::copy(AName.begin(), AName.end(), Buf.begin());
    DWORD Len = DWORD(Buf.size() * sizeof(Char));
    if (!HttpQueryInfoW(R, ALevel, Buf.data(), &Len, nullptr)) return u"<" + U16(std::to_string(GetLastError())) + u">";
    return String(Buf.data(), Len / sizeof(Char));
  };
  auto ByName = [](HINTERNET R, const String& AName) -> String {
    String V = u"unset";
    if (!WinNetQueryAnswerHeader(R, AName, V)) return u"<" + U16(std::to_string(GetLastError())) + u">";
    return V;
  };
  const std::string Long(300, 'v');
  const std::vector<std::string> Heads = {
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/xml; charset=utf-8\r\n",
      "HTTP/1.1 404 Nicht gef\xC3\xBCnden\r\nX-Name: Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\r\nContent-Length: 0\r\n",
      // Non-ASCII at the very end of the kept head, before the blank line.
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-End: \xC3\xBC\r\n",
      "HTTP/1.1 200 OK\r\nX-F: a\r\n\tb\r\n  c\r\nX-E:\r\nx-dup: one\r\nX-DUP: two\r\nContent-Length: 0\r\n",
      "HTTP/1.1 200 OK\r\nX-Long: " + Long + "\r\nContent-Length: 0\r\n",
      "HTTP/1.0 204\r\n",
      "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n",
      "HTTP/1.1 200 \r\nContent-Length: 0\r\n",
  };
  const std::vector<String> Names = {u"Content-Length", u"content-length", u"CONTENT-TYPE", u"X-Name", u"x-end",
                                     u"X-F", u"x-e", u"X-Dup", u"X-Long", u"X-Interim", u"X-None", u"C",
                                     u"Content-Length-X", u"Gr\u00fc\u00dfe", String(u"X-F\0junk", 8),
                                     String(u"\0X-F", 4)};
  std::vector<KvNetTest::TRawAnswer> Answers;
  for (const std::string& H : Heads) Answers.push_back({{H + "\r\n"}, true});
  KvNetTest::TRawPeer Peer(Answers);
  ASSERT_GT(Peer.Port(), 0);
  TInet Inet(Peer.Port());
  for (size_t I = 0; I < Heads.size(); ++I) {
    SCOPED_TRACE(I);
    const String Path = u"/c/" + U16(std::to_string(I));
    HINTERNET R = Inet.Open(Path.c_str());
    // Before the send there is no answer for either.
    TWinNetAnswerHead Before;
    EXPECT_FALSE(WinNetQueryAnswerHead(R, Before));
    EXPECT_EQ(GetLastError(), 12019u);
    EXPECT_EQ(ByName(R, u"Content-Length"), Single(R, HTTP_QUERY_CUSTOM, u"Content-Length"));
    ASSERT_TRUE(HttpSendRequestW(R, nullptr, 0, nullptr, 0));
    TWinNetAnswerHead A;
    ASSERT_TRUE(WinNetQueryAnswerHead(R, A));
    EXPECT_EQ(GetLastError(), 0u);
    DWORD Code = 0, Len = sizeof Code;
    ASSERT_TRUE(HttpQueryInfoW(R, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &Code, &Len, nullptr));
    EXPECT_EQ(A.Status, Code);
    EXPECT_EQ(A.StatusText, Single(R, HTTP_QUERY_STATUS_TEXT));
    EXPECT_EQ(A.Head, Single(R, HTTP_QUERY_RAW_HEADERS_CRLF));
    for (const String& N : Names) {
      SCOPED_TRACE(U8(N));
      EXPECT_EQ(ByName(R, N), Single(R, HTTP_QUERY_CUSTOM, N));
    }
    ReadAll(R);
    InternetCloseHandle(R);
    // A closed handle is no handle for either.
    EXPECT_FALSE(WinNetQueryAnswerHead(R, A));
    const DWORD Gone = GetLastError();
    EXPECT_EQ(ByName(R, u"X-F"), Single(R, HTTP_QUERY_CUSTOM, u"X-F"));
    EXPECT_EQ(Gone, DWORD(ERROR_INVALID_HANDLE));
  }
}

// The request head as the engine renders it before the send: its own lines
// (Host with a port other than the default, the agent, a length for the
// verbs with a body) unless the caller's lines set them, then the caller's.
TEST(WinNetEngine, PathsAndAddedTextNarrowToTheirUtf8AtEveryPositionAndLength) {
  // Units that are not ASCII, among them ones whose low byte is (U+0100,
  // U+0141) or is zero, and half of a pair.
  const std::vector<String> Odd = {u"\u0080", u"\u00E9", u"\u0100", u"\u0141", u"\u7F00", u"\uFFFF", u"\U0001F600"};
  std::vector<String> Paths;
  for (size_t N = 1; N <= 18; ++N) Paths.push_back(u"/" + String(N - 1, u'a' + Char(N % 26)));
  for (const String& O : Odd)
    for (size_t P = 0; P < 19; ++P) {
      String Path = u"/abcdefghijklmnopqrs";
      Path.insert(P + 1, O);
      Paths.push_back(Path);
    }
  TInet Inet(80);
  for (const String& Path : Paths) {
    SCOPED_TRACE(U8(Path));
    HINTERNET R = HttpOpenRequestW(Inet.Connect, u"GET", Path.c_str(), u"HTTP/1.1", nullptr, nullptr, 0, 0);
    ASSERT_NE(R, nullptr);
    String Line = u"X-P: " + Path.substr(1) + u"\r\n";
    ASSERT_TRUE(HttpAddRequestHeadersW(R, Line.c_str(), DWORD(Line.size()), HTTP_ADDREQ_FLAG_ADD));
    std::string Head = Query(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS);
    EXPECT_EQ(Head.rfind("GET " + U8(Path) + " HTTP/1.1\r\n", 0), 0u) << Head;
    EXPECT_NE(Head.find("\r\nX-P: " + U8(Path.substr(1)) + "\r\n"), std::string::npos) << Head;
    InternetCloseHandle(R);
  }
}

TEST(WinNetEngine, RequestHeadsRenderTheEnginesLinesThenTheCallers) {
  struct TCase {
    int Port;
    const Char* Verb;
    const Char* Object;
    const Char* Referer;
    std::vector<const Char*> Accept;
    std::string Added;
    std::string Head;
  };
  const std::vector<TCase> Cases = {
      {80, u"GET", u"/x", nullptr, {}, "", "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: engine-test\r\n\r\n"},
      {8080, u"POST", u"", nullptr, {}, "",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: engine-test\r\nContent-Length: 0\r\n\r\n"},
      {443, u"PUT", u"/c", nullptr, {}, "Cookie: a=1\r\n",
       "PUT /c HTTP/1.1\r\nHost: 127.0.0.1:443\r\nUser-Agent: engine-test\r\nContent-Length: 0\r\nCookie: a=1\r\n\r\n"},
      {8080, u"GET", u"/p?q=1", nullptr, {}, "Host: other\r\nUser-Agent: mine\r\nContent-Length: 5\r\nX-V: wert \xC3\xA4\r\n",
       "GET /p?q=1 HTTP/1.1\r\nHost: other\r\nUser-Agent: mine\r\nX-V: wert \xC3\xA4\r\n\r\n"},
      // A line without a value does not count as set.
      {81, u"GET", u"/e", nullptr, {}, "Host:\r\n",
       "GET /e HTTP/1.1\r\nHost: 127.0.0.1:81\r\nUser-Agent: engine-test\r\nHost: \r\n\r\n"},
      {80, u"DELETE", u"/d", u"http://r/\xE4", {u"text/xml", u"a/b; q=1"}, "X-Z: z\r\n",
       "DELETE /d HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: engine-test\r\nReferer: http://r/\xC3\xA4\r\n"
       "Accept: text/xml, a/b; q=1\r\nX-Z: z\r\n\r\n"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Head);
    TInet Inet(C.Port);
    std::vector<const Char*> Accept = C.Accept;
    Accept.push_back(nullptr);
    HINTERNET R = HttpOpenRequestW(Inet.Connect, C.Verb, C.Object, u"HTTP/1.1", C.Referer, Accept.data(),
                                   INTERNET_FLAG_KEEP_CONNECTION, 0);
    ASSERT_NE(R, nullptr);
    const String Added = U16(C.Added);
    if (!Added.empty()) {
      ASSERT_TRUE(HttpAddRequestHeadersW(R, Added.c_str(), DWORD(Added.size()), HTTP_ADDREQ_FLAG_ADD));
    }
    EXPECT_EQ(Query(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS), C.Head);
    InternetCloseHandle(R);
  }
}

// The engine's jar from empty to full and back: each step's Cookie value.
TEST(WinNetCookieJar, HeaderThroughEmptyFullAndExpiredJars) {
  TWinNetCookieJar Jar;
  const time_t T0 = 1700000000;
  struct TStep {
    const char* Store;  // a Set-Cookie value stored from h.example at /a/b, or none
    time_t Now;
    const char* Host;
    const char* Path;
    bool Secure;
    const char* Want;
  } Steps[] = {
      {nullptr, T0, "h.example", "/a/b", false, ""},
      {nullptr, T0, "", "", false, ""},
      {"s=1", T0, "h.example", "/a/b?x#y", false, "s=1"},
      {nullptr, T0, "H.EXAMPLE", "/a/c", false, "s=1"},
      {nullptr, T0, "other.example", "/a/b", false, ""},
      {"t=\xc3\xa9; Max-Age=10; Path=/a/b", T0, "h.example", "/a/b/c", false, "t=\xc3\xa9; s=1"},
      {"u=2; Secure", T0, "h.example", "/a/b", false, "t=\xc3\xa9; s=1"},
      {nullptr, T0, "h.example", "/a/b", true, "t=\xc3\xa9; s=1; u=2"},
      {nullptr, T0 + 11, "h.example", "/a/b", true, "s=1; u=2"},
      {"s=; Max-Age=0", T0 + 11, "h.example", "/a/b", true, "u=2"},
      {"u=; Max-Age=0", T0 + 11, "h.example", "/a/b", true, ""},
      {nullptr, T0 + 12, "h.example", "/a/b", true, ""},
  };
  for (const TStep& S : Steps) {
    SCOPED_TRACE(std::string(S.Store ? S.Store : "-") + " " + S.Host + S.Path);
    if (S.Store) Jar.Store(S.Store, "h.example", "/a/b", S.Now);
    EXPECT_EQ(Jar.Header(S.Host, S.Path, S.Secure, S.Now), S.Want);
  }
}
