// The bindings of both HTTP stacks: error texts, the checkers' exception
// classes, argument checks of the wrappers and the by-name binding.
#include <gtest/gtest.h>

#include "KvLoopbackServer.h"
#include "KvNetTestTools.h"
#include "KvRawPeer.h"
#include "WinLibLoader.h"
#include "uKvWinINetH.h"

using namespace Korvane;
using KvNetTest::U8;

namespace {

// Runs AFunc and gives the message of what it raised, if that is an E or derived from it. A wrong
// class or no exception comes back as text too, so a failed comparison shows what happened
// instead.
template <class E, class F>
std::string RaisedMessage(F AFunc) {
  try {
    AFunc();
  } catch (const Exception& X) {
    // With E as the base class itself any Exception will do, and no cast is needed.
    if constexpr (std::is_same_v<E, Exception>)
      return U8(X.Message());
    else if (dynamic_cast<const E*>(&X))
      return U8(X.Message());
    return "wrong class " + U8(X.ClassName()) + ": " + U8(X.Message());
  }
  return "nothing raised";
}

// Both ends are included; the result is empty when AFrom is above ATo.
std::vector<Cardinal> Range(Cardinal AFrom, Cardinal ATo) {
  std::vector<Cardinal> R;
  for (Cardinal C = AFrom; C <= ATo; ++C) R.push_back(C);
  return R;
}

}  // namespace

TEST(HTTPBindingTexts, EveryCodeOfBothTablesHasItsOwnSentence) {
  const std::vector<Cardinal> WinHttp = {
      6, 8, 18, 50, 122, 259, 12001, 12002, 12004, 12005, 12006, 12007, 12009, 12011, 12012, 12015, 12017, 12018,
      12019, 12029, 12030, 12032, 12037, 12038, 12044, 12045, 12057, 12100, 12101, 12102, 12103, 12150, 12152,
      12154, 12155, 12156, 12157, 12166, 12167, 12169, 12170, 12172, 12175, 12176, 12177, 12178, 12179, 12180,
      12181, 12182, 12183, 12184, 12185, 12186};
  // Guards the list itself: a code lost or doubled in editing shows up here.
  ASSERT_EQ(WinHttp.size(), 54u);
  // rfind with position 0 is a test for a prefix. A text that starts with "Error " is the fallback
  // for codes without a sentence of their own.
  for (Cardinal C : WinHttp) EXPECT_NE(U8(WinHttpErrorMsg(C)).rfind("Error ", 0), 0u) << C;
  std::vector<Cardinal> WinInet = {6, 18, 234, 259};
  // The ranges hold 34 + 15 + 6 + 3 + 9 + 26 = 93 codes, with the four above 97. The gaps, such as
  // 12035, are codes without a WinINet text.
  for (auto [F, T] : {std::pair{12001u, 12034u}, {12036u, 12050u}, {12052u, 12057u}, {12110u, 12112u}, {12130u, 12138u}, {12150u, 12175u}})
    for (Cardinal C : Range(F, T)) WinInet.push_back(C);
  ASSERT_EQ(WinInet.size(), 97u);
  for (Cardinal C : WinInet) {
    std::string T = U8(WinINetErrorMsg(C));
    EXPECT_NE(T.rfind("Error ", 0), 0u) << C;
    EXPECT_FALSE(T.empty()) << C;
  }
  // Codes only WinHTTP knows fall back to its texts; unknown ones to "Error %d".
  EXPECT_EQ(U8(WinINetErrorMsg(12178)),
            "Returned by WinHttpGetProxyForUrl when a proxy for the specified URL cannot be located.");
  EXPECT_EQ(U8(WinINetErrorMsg(12186)), U8(WinHttpErrorMsg(12186)));
  // Missing from both tables, so the lookup goes through WinHTTP's texts and still ends in the
  // fallback.
  EXPECT_EQ(U8(WinINetErrorMsg(12035)), "Error 12035");
  for (Cardinal C : {0u, 99999u, 12003u}) EXPECT_EQ(U8(WinHttpErrorMsg(C)), "Error " + std::to_string(C));
  EXPECT_EQ(U8(WinINetErrorMsg(99999)), "Error 99999");
}

TEST(HTTPBindingTexts, TheSentencesTheTransportsRelyOn) {
  const std::pair<Cardinal, const char*> WinHttp[] = {
      {12002, "The request has timed out."},
      {12007, "The server name cannot be resolved."},
      {12029, "Returned if connection to the server failed."},
      {12044, "The server requires SSL client Authentication."},
      {12150, "The requested header cannot be located."},
      {12001, "Obsolete; no longer used."},
      {12172, "Obsolete; no longer used."}};
  for (auto& [C, T] : WinHttp) EXPECT_EQ(U8(WinHttpErrorMsg(C)), T) << C;
  // The same number can read differently here: 12007 says "could not" where WinHTTP says "cannot",
  // and 12015 is about an FTP logon where WinHTTP's text mentions WinHttpCloseHandle. The tables
  // cannot be merged.
  const std::pair<Cardinal, const char*> WinInet[] = {
      {6, "The handle that was passed to the API has been either invalidated or closed."},
      {12007, "The server name could not be resolved."},
      {12015, "The request to connect and log on to an FTP server failed."},
      {12031, "The connection with the server has been reset."},
      {12037, "SSL certificate date that was received from the server is bad. The certificate is expired."},
      {12045, "The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
      {12170, "The SSL certificate was revoked."}};
  for (auto& [C, T] : WinInet) EXPECT_EQ(U8(WinINetErrorMsg(C)), T) << C;
  // These texts run over several lines, and the line breaks belong to them.
  for (Cardinal C : {12037u, 12175u}) EXPECT_NE(U8(WinHttpErrorMsg(C)).find("\r\n"), std::string::npos) << C;
  EXPECT_NE(U8(WinHttpErrorMsg(12015)).find("WinHttpCloseHandle"), std::string::npos);
}

TEST(HTTPBindingCheckers, CodesRaiseTheirClasses) {
  // The plus sign turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the list in braces needs a single one.
  for (auto* Check : {+[](Cardinal C) { WinHttpCheckError(u"F", C, String()); },
                      +[](Cardinal C) { HttpCheckError(u"F", C, String()); }}) {
    // Code 0 means success and raises nothing.
    EXPECT_NO_THROW(Check(0));
    // The classes checked in this loop are shared by both stacks, so a caller can catch a time-out
    // without knowing which stack ran. The stacks' own classes are checked after the loop.
    EXPECT_THROW(Check(12002), EKvHTTPTimeOut);
    for (Cardinal C : {12029u, 12030u, 12031u}) EXPECT_THROW(Check(C), EKvHTTPConnect) << C;
    // A cancelled call ends silently, with the code's text.
    EXPECT_EQ(RaisedMessage<EAbort>([&] { Check(12017); }),
              "The operation was canceled, usually because the handle on which the request was operating was closed "
              "before the operation completed.");
  }
  EXPECT_THROW(WinHttpCheckError(u"F", 12002, String()), EKvWinHTTPTimeOut);
  EXPECT_THROW(WinHttpCheckError(u"F", 12030, String()), EKvWinHTTPConnect);
  EXPECT_THROW(HttpCheckError(u"F", 12002, String()), EKvWinINetInternetTimeOut);
  EXPECT_THROW(HttpCheckError(u"F", 12029, String()), EKvWinINetInternetConnect);
  EXPECT_EQ(RaisedMessage<EKvWinHTTPHException>([] { WinHttpCheckError(u"WinHttpSendRequest", 12044, String()); }),
            "The call to \"WinHttpSendRequest\" failed with errorcode \"12044\"!\r\n"
            "The server requires SSL client Authentication.");
  // The layout is call and code, then the sentence, then the caller's extra text on a line of its
  // own. With an empty extra text, as in the case before, that last line is left out.
  EXPECT_EQ(RaisedMessage<EKvWinINetHException>([] { HttpCheckError(u"HttpSendRequest", 12045, u"URL: https://h/"); }),
            "The call to \"HttpSendRequest\" failed with errorcode \"12045\"!\r\n"
            "The function is unfamiliar with the Certificate Authority that generated the server's certificate.\r\n"
            "URL: https://h/");
  // Without a code argument the checker takes the thread's last error. It is set anew before the
  // second call, so that one does not depend on what the first left behind.
  SetLastError(12150);
  EXPECT_THROW(HttpCheckError(u"F"), EKvWinINetHException);
  SetLastError(12150);
  EXPECT_THROW(WinHttpCheckError(u"F"), EKvWinHTTPHException);
}

TEST(HTTPBindingWrappers, ArgumentsAreCheckedBeforeAnyCall) {
  // In these cases a bad argument has a class of its own, so a check that came after the library
  // call would show as a handle error instead.
  EXPECT_EQ(RaisedMessage<EKvWinHTTPInvalidArgument>([] { WinHttpOpen(u"a", atDirect, u"p:1", u"", false); }),
            "You must set the AccessType to atNAMED_PROXY is you wish to specify a Proxy Server!");
  EXPECT_EQ(RaisedMessage<EKvWinHTTPInvalidArgument>([] { WinHttpOpen(u"a", atProxy, u"", u"", false); }),
            "You must specify a ProxyServer when the accesstype is set to atNAMED_PROXY!");
  DWORD Len = 0;
  // 65535 asks for a header by name, which this overload has no parameter for. The null handle is
  // not reached.
  EXPECT_EQ(RaisedMessage<EKvWinHTTPInvalidArgument>([&] { WinHttpQueryHeaders(nullptr, 65535, nullptr, Len); }),
            "You must the overloaded WinHttpQueryHeaders to request headers by name!");
  EXPECT_EQ(RaisedMessage<EKvWinHTTPInvalidArgument>([] { WinHttpQueryHeaders(nullptr, 19, u"X"); }),
            "You must set the AInfoLevel to WINHTTP_QUERY_CUSTOM if you want to retrieve a header by name!");
  EXPECT_EQ(RaisedMessage<EKvWinHTTPInvalidArgument>([] { WinHttpQueryHeaders(nullptr, 65535, u""); }),
            "You must specify a Header name!");
  // The argument after the service type asks for passive FTP, which is refused for HTTP.
  EXPECT_EQ(RaisedMessage<EKvWinINetInvalidArgument>(
                [] { InternetConnect(nullptr, u"h", 80, u"", u"", stHTTP, true, 0); }),
            "Invalid Parameter (PassiveFTP is only allowed for the FTP ServiceType)!");
  EXPECT_EQ(RaisedMessage<EKvWinINetInvalidArgument>([] { HttpQueryInfo(nullptr, 19, u"X"); }),
            "You must set the AInfoLevel to HTTP_QUERY_CUSTOM if you want to retrieve a header by name!");
  EXPECT_EQ(RaisedMessage<EKvWinINetInvalidArgument>([] { HttpQueryInfo(nullptr, 65535); }),
            "You must specify a Header name!");
  // A name of 255 characters is too long and fails an assertion. Names of 200 characters are
  // accepted, as the test of headers by name shows.
  EXPECT_EQ(RaisedMessage<EAssertionFailed>([] { HttpQueryInfo(nullptr, 65535, String(255, u'a')); }),
            "Assertion failure");
  // A failed call names the target and the scheme by their ordinals.
  EXPECT_EQ(RaisedMessage<EKvWinHTTPHException>(
                [] { WinHttpSetCredentials(reinterpret_cast<HINTERNET>(uintptr_t(8)), authTargetProxy, asNTLM, u"u", u"p"); }),
            "The call to \"WinHttpSetCredentials(Target:1; Scheme:1)\" failed with errorcode \"6\"!\r\n"
            "The handle passed to the application programming interface (API) has been either invalidated or closed.");
}

TEST(HTTPBindingWrappers, FlagWordsOfTheSets) {
  // Three members but two bits: in WinHTTP, refresh and bypassing the proxy cache are the same
  // flag, 0x100.
  EXPECT_EQ(KvWinHttpOpenRequestFlags({orSecure, orRefresh, orBypassProxyCache}), 0x00800100u);
  // Add is 0x20000000 and replace 0x80000000, joined by or.
  EXPECT_EQ(KvWinHttpAddReqFlags({mfAdd, mfReplace}), 0xA0000000u);
  EXPECT_EQ(KvWinHttpAddReqFlags({mfCoalesceWithComma}), KvWinHttpAddReqFlags({mfCoalesce}));
  // 0x1B is 1 + 2 + 8 + 16: basic, NTLM, digest and negotiate; bit 4 is not set. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_TRUE((KvWinHttpAuthSchemes(0x1B) == TWINHTTP_AUTH_SCHEMES{asBASIC, asNTLM, asDIGEST, asNEGOTIATE}));
  EXPECT_EQ(sizeof(TWINHTTP_AUTH_SCHEME), 4u);
  EXPECT_EQ(KvWinHttpAccessType(atDefaultNoAutoProxy), 4u);
}

TEST(HTTPBindingWrappers, MissingLibraryOrFunctionIsReportedAtTheFirstCall) {
  // The library has to be unloaded first, as one already in memory would not be looked up again
  // and hiding it would change nothing.
  KvUnloadWinHTTP();
  WinHideModule(u"Winhttp.dll", true);
  // Loading fails quietly here, so a program can start without the library and hear of it when it
  // first needs it.
  KvLoadWinHTTP();  // reports nothing
  EXPECT_EQ(RaisedMessage<Exception>([] { WinHttpOpen(u"a", atDirect, u"", u"", false); }),
            "Failed to load the WinHTTP Library!");
  // Hiding holds for the whole process and is taken back after each case, or later tests would
  // fail to open a session.
  WinHideModule(u"Winhttp.dll", false);
  WinHideProc(u"Winhttp.dll", "WinHttpOpen", true);
  // No explicit load comes before this: the call itself tries again, finds the library this time
  // and then misses the function.
  EXPECT_EQ(RaisedMessage<EAssertionFailed>([] { WinHttpOpen(u"a", atDirect, u"", u"", false); }),
            "There is no function WinHttpOpen in the Winhttp library.");
  WinHideProc(u"Winhttp.dll", "WinHttpOpen", false);
  HINTERNET S = WinHttpOpen(u"a", atDirect, u"", u"", false);
  EXPECT_NE(S, nullptr);
  EXPECT_TRUE(WinHttpCloseHandle(S, true));
  // The handle is already closed. The second argument decides whether that failure is raised or
  // just returned as false.
  EXPECT_FALSE(WinHttpCloseHandle(S, false));
  EXPECT_THROW(WinHttpCloseHandle(S, true), EKvWinHTTPHException);
}

TEST(HTTPBindingWrappers, HeadersByNameThroughBothStacks) {
  KvNetTest::TLoopbackServer Srv;
  ASSERT_GT(Srv.Port(), 0);
  HINTERNET S = WinHttpOpen(u"a", atDirect, u"", u"", false);
  HINTERNET C = WinHttpConnect(S, u"127.0.0.1", INTERNET_PORT(Srv.Port()));
  HINTERNET R = WinHttpOpenRequest(C, u"GET", u"/dup", {}, u"", u"", u"");
  // Read before sending: with no accept types given, the request already carries the one for
  // everything.
  EXPECT_NE(WinHttpQueryHeaders(R, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS, u"").find(u"Accept: */*\r\n"),
            String::npos);
  EXPECT_EQ(WinHttpSendRequest(R, 0, nullptr, 0, u"", 0, true), 0u);
  WinHttpReceiveResponse(R, true);
  // WinHTTP gives all values of a repeated header, joined by a line break. WinINet, further down,
  // gives the first one alone.
  EXPECT_EQ(U8(WinHttpQueryHeaders(R, 65535, u"X-Dup")), "a\r\nb");
  // A header the answer lacks gives an empty text and raises nothing.
  EXPECT_EQ(U8(WinHttpQueryHeaders(R, 65535, u"X-Absent")), "");
  EXPECT_EQ(U8(WinHttpQueryHeaders(R, 19, u"")), "200");
  // Handles are closed from request to connection to session, the reverse of their opening.
  WinHttpCloseHandle(R, true);
  // Two accept types go out as two.
  HINTERNET WR = WinHttpOpenRequest(C, u"GET", u"/dup", {}, u"", u"", u"text/a;text/b");
  EXPECT_NE(WinHttpQueryHeaders(WR, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS, u"")
                .find(u"Accept: text/a, text/b\r\n"),
            String::npos);
  WinHttpCloseHandle(WR, true);
  WinHttpCloseHandle(C, true);
  WinHttpCloseHandle(S, true);

  HINTERNET IS = InternetOpen(u"a", atDirect, false, u"", u"");
  HINTERNET IC = InternetConnect(IS, u"127.0.0.1", INTERNET_PORT(Srv.Port()), u"", u"", stHTTP, false, 0);
  HINTERNET IE = HttpOpenRequest(IC, u"GET", u"/dup", 0, u"HTTP/1.1", u"", u"", 0);
  EXPECT_NE(HttpQueryInfo(IE, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS).find(u"Accept: */*\r\n"),
            String::npos);
  InternetCloseHandle(IE, true);
  // The semicolon at the end adds no empty third type.
  HINTERNET IR = HttpOpenRequest(IC, u"GET", u"/dup", 0, u"HTTP/1.1", u"", u"text/a;text/b;", 0);
  EXPECT_NE(HttpQueryInfo(IR, HTTP_QUERY_RAW_HEADERS_CRLF | HTTP_QUERY_FLAG_REQUEST_HEADERS).find(u"Accept: text/a, text/b\r\n"),
            String::npos);
  ASSERT_TRUE(HttpSendRequestW(IR, nullptr, 0, nullptr, 0));
  EXPECT_EQ(U8(HttpQueryInfo(IR, 65535, u"X-Dup")), "a");
  EXPECT_EQ(U8(HttpQueryInfo(IR, 65535, u"X-Absent")), "");
  // The name has 200 characters, 2 + 198, and must reach the library uncut to find its header. The
  // next line asks for an absent name of the same length.
  EXPECT_EQ(U8(HttpQueryInfo(IR, 65535, u"X-" + String(198, u'z'))), "long");
  EXPECT_EQ(U8(HttpQueryInfo(IR, 65535, String(200, u'z'))), "");
  EXPECT_EQ(U8(HttpQueryInfo(IR, 19)), "200");
  InternetCloseHandle(IR, true);
  InternetCloseHandle(IC, true);
  InternetCloseHandle(IS, true);
}

TEST(HTTPBindingWrappers, AcceptTypesArePiecesBetweenSemicolonsWithTheirParameters) {
  // A piece with a slash before any equals sign starts a new type; one with an equals sign and no
  // slash before it stays with the piece in front. So "level=1/x" is a parameter, while "x/y=z" is
  // a type. Empty pieces are dropped, blanks are kept, and a text with no pieces means any type.
  const std::vector<std::pair<String, std::vector<String>>> Cases = {
      {u"", {u"*/*"}},
      {u";;", {u"*/*"}},
      {u"text/xml", {u"text/xml"}},
      {u"text/a;text/b;", {u"text/a", u"text/b"}},
      {u";;a/b;;", {u"a/b"}},
      {u"text/xml; charset=utf-8", {u"text/xml; charset=utf-8"}},
      {u"a=b;text/c", {u"a=b", u"text/c"}},
      {u"text/a;q=0.5;text/b;level=1/x;x/y=z", {u"text/a;q=0.5", u"text/b;level=1/x", u"x/y=z"}},
      {u"t\u00EBxt/\u00E4;q=\u00FC", {u"t\u00EBxt/\u00E4;q=\u00FC"}},
      {u"a", {u"a"}},
      {u";text/xml", {u"text/xml"}},
      {u"text/xml;", {u"text/xml"}},
      {u"text/xml;;q=1", {u"text/xml;q=1"}},
      {u"a=b", {u"a=b"}},
      {u"a=b;c=d", {u"a=b;c=d"}},
      {u"text/xml;a/b=c", {u"text/xml", u"a/b=c"}},
      {u"text/xml; charset=utf-8; q=0.9", {u"text/xml; charset=utf-8; q=0.9"}},
      {u" ", {u" "}},
  };
  for (const auto& [Text, Types] : Cases) {
    SCOPED_TRACE(U8(Text));
    EXPECT_EQ(KvAcceptTypes(Text), Types);
    // The open calls' uncopied way gives the same types.
    EXPECT_EQ(KvAcceptTypesIsWhole(Text), Types == std::vector<String>{Text});
  }
}

// The wrapper's first buffer holds 254 units and the end: texts at that
// edge (in units, not bytes) come back whole either way.
TEST(HTTPBindingWrappers, QueriedTextsAtTheFirstBuffersEdge) {
  std::vector<String> Values;
  // 253, 254 and 255 lie around the first buffer's limit, and 600 needs far more than it holds.
  for (size_t N : {size_t(0), size_t(1), size_t(253), size_t(254), size_t(255), size_t(600)}) {
    Values.push_back(String(N, u'v'));
    // The same length N in units: N - 3 letters, one for the umlaut and two for the surrogate
    // pair. In UTF-8 the last two characters take 6 bytes, so the header is N + 3 bytes long and a
    // count in bytes would go wrong at the edge. N > 2 keeps N - 3 from wrapping below zero.
    if (N > 2) Values.push_back(String(N - 3, u'v') + u"\u00FC\U0001F600");
  }
  std::string Answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
  for (size_t I = 0; I < Values.size(); ++I) Answer += "X-" + std::to_string(I) + ": " + U8(Values[I]) + "\r\n";
  Answer += "\r\n";
  KvNetTest::TRawPeer Peer({{{Answer}, true}});
  ASSERT_GT(Peer.Port(), 0);
  HINTERNET IS = InternetOpen(u"a", atDirect, false, u"", u"");
  HINTERNET IC = InternetConnect(IS, u"127.0.0.1", INTERNET_PORT(Peer.Port()), u"", u"", stHTTP, false, 0);
  HINTERNET IR = HttpOpenRequest(IC, u"GET", u"/c/0", 0, u"HTTP/1.1", u"", u"", 0);
  ASSERT_TRUE(HttpSendRequestW(IR, nullptr, 0, nullptr, 0));
  for (size_t I = 0; I < Values.size(); ++I) {
    SCOPED_TRACE(I);
    // Asked for in small letters although the answer has a capital X, since header names are
    // matched without regard to case.
    EXPECT_EQ(HttpQueryInfo(IR, HTTP_QUERY_CUSTOM, u"x-" + KvNetTest::U16(std::to_string(I))), Values[I]);
  }
  // The whole block, empty line at the end included, is well beyond the first buffer and still has
  // to match what the peer sent.
  EXPECT_EQ(U8(HttpQueryInfo(IR, HTTP_QUERY_RAW_HEADERS_CRLF)), Answer);
  EXPECT_EQ(U8(HttpQueryInfo(IR, HTTP_QUERY_STATUS_CODE)), "200");
  InternetCloseHandle(IR, true);
  InternetCloseHandle(IC, true);
  InternetCloseHandle(IS, true);
}
