// Handle types, codes and values of the platform's HTTP stacks, and the
// WinINet functions that have no checked wrapper (callers use them directly).
#pragma once

#include "RtlExceptions.h"
#include "RtlString.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Korvane {

using HINTERNET = void*;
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
constexpr DWORD ERROR_NET_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_NET_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_NET_SECURE_FAILURE = 12175;
constexpr DWORD ERROR_NET_SEC_INVALID_CERT = 12169;
constexpr DWORD ERROR_NET_SEC_CERT_WRONG_USAGE = 12179;

// Query levels (both stacks use the same numbers).
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_VERSION = 18;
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
constexpr DWORD INTERNET_OPTION_USERNAME = 28;
constexpr DWORD INTERNET_OPTION_PASSWORD = 29;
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
constexpr DWORD WINHTTP_OPTION_CLIENT_CERT_CONTEXT = 47;
constexpr DWORD WINHTTP_OPTION_DISABLE_FEATURE = 63;
constexpr DWORD WINHTTP_OPTION_ENABLE_FEATURE = 79;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY = 88;
constexpr DWORD WINHTTP_DISABLE_COOKIES = 1;
// Ours, in both stacks: a PEM file of CA certificates trusted beside the
// system store, for the process (no handle) or for one session handle. The
// buffer is the path as text (its length in characters); an empty one takes
// the file away. A file that cannot be opened fails with 2.
constexpr DWORD WINNET_OPTION_CA_FILE = 0x4B560001;
constexpr DWORD WINHTTP_ENABLE_SSL_REVOCATION = 1;

using HWND = void*;

// The window system of InternetErrorDlg: a process-wide hook answering 0
// (confirmed), 1223 (cancelled), 12032 (retry) or 6 (bad window). Without
// one nothing can be asked: the error stands (6 without a window).
using TWinNetErrorDlgHook = std::function<DWORD(HWND, HINTERNET, DWORD AError, DWORD AFlags)>;
void WinNetSetErrorDlgHook(TWinNetErrorDlgHook AHook);

// A certificate of the platform's store (WinCryptCert.h defines it), as the
// client-certificate options take it: only its pointer passes through here.
struct CERT_CONTEXT;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// The certificate store's part of a TLS client certificate: the PEM texts of
// the certificate and its private key for a context. Until the platform's
// certificate store exists, the application (or a test) sets it. Without
// it, or when it answers false, no certificate is offered.
using TWinNetClientCertHook = std::function<bool(PCCERT_CONTEXT, std::string& ACertificate, std::string& AKey)>;
void WinNetSetClientCertificateHook(TWinNetClientCertHook AHook);

extern "C" {
bool HttpSendRequestW(HINTERNET hRequest, const Char* lpszHeaders, DWORD dwHeadersLength, void* lpOptional,
                      DWORD dwOptionalLength);
bool InternetReadFile(HINTERNET hFile, void* lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead);
bool InternetQueryDataAvailable(HINTERNET hFile, DWORD* lpdwNumberOfBytesAvailable, DWORD dwFlags,
                                uintptr_t dwContext);
DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, void** lppvData);
}  // extern "C"

}  // namespace Korvane
