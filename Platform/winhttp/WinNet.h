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

#include "RtlExceptions.h"
#include "RtlString.h"

namespace Korvane {

using HINTERNET = void*;
using HWND = void*;
using INTERNET_PORT = Word;


// ---------------------------------------------------------------------------
// Shared codes and values

constexpr DWORD ERROR_INSUFFICIENT_BUFFER_NET = 122;
constexpr DWORD ERROR_CANCELLED_NET = 1223;
constexpr DWORD ERROR_NET_TIMEOUT = 12002;
constexpr DWORD ERROR_NET_INVALID_URL = 12005;
constexpr DWORD ERROR_NET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_NET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_NET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_NET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_NET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_NET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_NET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_NET_FORCE_RETRY = 12032;
constexpr DWORD ERROR_NET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_NET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_NET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_NET_INVALID_CA = 12045;
constexpr DWORD ERROR_NET_SEC_CERT_REV_FAILED = 12057;
constexpr DWORD ERROR_NET_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_NET_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_NET_SECURE_FAILURE = 12175;
constexpr DWORD ERROR_NET_SEC_INVALID_CERT = 12169;
constexpr DWORD ERROR_NET_SEC_CERT_WRONG_USAGE = 12179;

// Query levels (both stacks use the same numbers).
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS = 21;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;
constexpr DWORD HTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE = 0x40000000;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// WinINet request flags.
constexpr DWORD INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000;
constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_ASYNC = 0x10000000;

// Options.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr DWORD INTERNET_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr DWORD INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;

// Security flags (the same bits in both stacks).
constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr DWORD SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// WinHTTP options.
constexpr DWORD WINHTTP_OPTION_CONNECT_TIMEOUT = 3;
constexpr DWORD WINHTTP_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD WINHTTP_OPTION_RECEIVE_TIMEOUT = 7;
constexpr DWORD WINHTTP_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;

// The answer of InternetErrorDlg when no hook is set: without a window
// nothing can be asked, so the error stands.
using TWinNetErrorDlgHook = std::function<DWORD(HWND, HINTERNET, DWORD AError, DWORD AFlags)>;
void WinNetSetErrorDlgHook(TWinNetErrorDlgHook AHook);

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
bool HttpSendRequestW(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                      DWORD dwOptionalLength);
bool InternetReadFile(HINTERNET hFile, void* lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead);
bool InternetQueryDataAvailable(HINTERNET hFile, DWORD* lpdwNumberOfBytesAvailable, DWORD dwFlags,
                                uintptr_t dwContext);
DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, void** lppvData);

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

} // namespace Korvane
