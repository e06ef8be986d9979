// The two HTTP stacks of the platform ("wininet.dll" and "Winhttp.dll") as
// one engine over libcurl. Curl makes the connection (TCP, proxy tunnel,
// TLS); the engine writes the request line and headers itself and reads the
// answer, so the request header text is known before it goes out. Each
// connection handle owns one connection, reused while the server keeps it.
//
// Failures return false or nil and set the thread's last error
// (GetLastError) to the stack's code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RtlExceptions.h"
#include "RtlString.h"
#include "WinNetBase.h"

namespace Korvane {


// Reads AData as an answer's head (status line and header lines, without
// the blank line) the way a request does, then every view the query
// functions give of it, its challenges (answered) and its cookies (stored
// and sent back). False when the stack refuses the head. For the fuzz
// target.
bool WinNetReadResponseHead(const char* AData, size_t ASize);

// What reading a whole answer gave: the stack's error (0 for none), the
// status and the body bytes handed out before the end or the error.
struct TWinNetReadResult {
  DWORD Error = 0;
  int Status = 0;
  std::string Body;
  bool operator==(const TWinNetReadResult&) const = default;
};

// Reads an answer (head and body) to a GET, or a HEAD with AHead, off a
// connection that delivers APieces one a read and then closes. The body is
// read in blocks of the sizes AReads gives in turn (0: the size the stack
// reports available), as the transports read it. For the fuzz target.
TWinNetReadResult WinNetReadResponse(const std::vector<std::string>& APieces, const std::vector<size_t>& AReads,
                                     bool AHead);

// For tests only, process-wide: while set, a host name resolves through
// ANames alone (ignoring ASCII case): to 127.0.0.1 at the given port
// whatever port the URL names, or, port 0 or a host not listed, to "not
// found" (ERROR_NET_NAME_NOT_RESOLVED); a negative number -N makes the
// connection fail with the error N instead. Connections made before keep
// their peer.
void WinNetSetTestNames(const std::map<std::string, int>& ANames);
void WinNetClearTestNames();

// A request's added headers one "Name: value" line each (no line end), for
// the transports of this engine, which keep their headers as such lines: the
// same as HttpAddRequestHeadersW and WinHttpAddRequestHeaders given the lines
// joined by CR LF (the same checks and modifier rules, empty lines passed
// over), without joining them into a text the engine splits again. False,
// with the stack's error, at the first line refused; the ones before it stay.
bool WinNetAddRequestHeaderLines(HINTERNET ARequest, const StringView* ALines, size_t ACount, DWORD AModifiers);

// The connect, send and receive time-outs of a handle (none: the process's
// defaults) in one call: what InternetSetOptionW does for each of the three
// options. False, with the stack's error, for an unknown handle.
bool WinNetSetTimeOuts(HINTERNET AHandle, DWORD AConnect, DWORD ASend, DWORD AReceive);

// An answer's status, its text and its head (the status line and the header
// lines each ended by CR LF, then the blank line) in one query: what
// HttpQueryInfoW gives at HTTP_QUERY_STATUS_CODE with HTTP_QUERY_FLAG_NUMBER,
// HTTP_QUERY_STATUS_TEXT and HTTP_QUERY_RAW_HEADERS_CRLF. False, with the
// stack's error, for a request without an answer.
struct TWinNetAnswerHead {
  DWORD Status = 0;
  String StatusText, Head;
};
bool WinNetQueryAnswerHead(HINTERNET ARequest, TWinNetAnswerHead& AOut);

// The value of the answer's first header of that name (ASCII case ignored):
// what HttpQueryInfoW gives at HTTP_QUERY_CUSTOM, index 0, for the name in
// its buffer (up to a NUL). False, with the stack's error (12150 when there
// is none), otherwise.
bool WinNetQueryAnswerHeader(HINTERNET ARequest, StringView AName, String& AValue);

// The exported functions have C linkage, as the platform's do, so that the
// binding's checked wrappers of the same names never bind to themselves.
extern "C" {

// ---------------------------------------------------------------------------
// WinINet

HINTERNET InternetOpenW(const Char* lpszAgent, DWORD dwAccessType, const Char* lpszProxy,
                        const Char* lpszProxyBypass, DWORD dwFlags);
HINTERNET InternetConnectW(HINTERNET hInternet, const Char* lpszServerName, INTERNET_PORT nServerPort,
                           const Char* lpszUserName, const Char* lpszPassword, DWORD dwService, DWORD dwFlags,
                           uintptr_t dwContext);
bool InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD dwBufferLength);
bool InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD* lpdwBufferLength);
HINTERNET HttpOpenRequestW(HINTERNET hConnect, const Char* lpszVerb, const Char* lpszObjectName,
                           const Char* lpszVersion, const Char* lpszReferrer, const Char** lplpszAcceptTypes,
                           DWORD dwFlags, uintptr_t dwContext);
bool HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, void* lpBuffer, DWORD* lpdwBufferLength,
                    DWORD* lpdwIndex);
bool HttpAddRequestHeadersW(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, DWORD dwModifiers);
bool InternetCloseHandle(HINTERNET hInternet);

// ---------------------------------------------------------------------------
// WinHTTP

HINTERNET WinHttpOpen(const Char* pszAgentW, DWORD dwAccessType, const Char* pszProxyW, const Char* pszProxyBypassW,
                      DWORD dwFlags);
bool WinHttpCloseHandle(HINTERNET hInternet);
HINTERNET WinHttpConnect(HINTERNET hSession, const Char* pswzServerName, INTERNET_PORT nServerPort, DWORD dwReserved);
HINTERNET WinHttpOpenRequest(HINTERNET hConnect, const Char* pwszVerb, const Char* pwszObjectName,
                             const Char* pwszVersion, const Char* pwszReferrer, const Char** ppwszAcceptTypes,
                             DWORD dwFlags);
bool WinHttpAddRequestHeaders(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, DWORD dwModifiers);
bool WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme, const Char* pwszUserName,
                           const Char* pwszPassword, void* pAuthParams);
bool WinHttpQueryAuthSchemes(HINTERNET hRequest, DWORD* lpdwSupportedSchemes, DWORD* lpdwFirstScheme,
                             DWORD* pdwAuthTarget);
bool WinHttpSendRequest(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                        DWORD dwOptionalLength, DWORD dwTotalLength, uintptr_t dwContext);
bool WinHttpReceiveResponse(HINTERNET hRequest, void* lpReserved);
bool WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, const Char* pwszName, void* lpBuffer,
                         DWORD* lpdwBufferLength, DWORD* lpdwIndex);
bool WinHttpQueryDataAvailable(HINTERNET hRequest, DWORD* lpdwNumberOfBytesAvailable);
bool WinHttpReadData(HINTERNET hRequest, void* lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead);
bool WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD* lpdwBufferLength);
bool WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, void* lpBuffer, DWORD dwBufferLength);

}  // extern "C"

}  // namespace Korvane
