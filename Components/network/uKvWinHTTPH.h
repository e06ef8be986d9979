// Unit uKvWinHTTPH: the run-time binding of the WinHTTP stack, checked
// wrappers of its functions and the texts of its error codes.
#pragma once

#include <vector>

#include "uKvHTTPClient_Types.h"

namespace Korvane {

using HINTERNET = void*;
using INTERNET_PORT = Word;

enum TWINHTTP_OPENREQUEST_FLAG : uint8_t {
  orSecure,
  orEscapePercentage,
  orEscapeNullCodePage,
  orBypassProxyCache,
  orRefresh,
  orDisableEscaping,
  orDisableQueryEscaping
};
using TWINHTTP_OPENREQUEST_FLAGS = TSet<TWINHTTP_OPENREQUEST_FLAG>;

// Stored in four bytes wherever it is kept.
enum TWINHTTP_AUTH_SCHEME : uint32_t { asBASIC,
                                       asNTLM,
                                       asPASSPORT,
                                       asDIGEST,
                                       asNEGOTIATE };
using TWINHTTP_AUTH_SCHEMES = TSet<TWINHTTP_AUTH_SCHEME>;

enum TWINHTTP_AUTH_TARGET : uint8_t { authTargetServer,
                                      authTargetProxy };

enum TWINHTTP_ADDREQ_FLAG : uint8_t {
  mfAdd,
  mfAddIfNew,
  mfCoalesce,
  mfCoalesceWithComma,
  mfCoalesceWithSemiColon,
  mfReplace
};
using TWINHTTP_ADDREQ_FLAGS = TSet<TWINHTTP_ADDREQ_FLAG>;

constexpr DWORD WINHTTP_QUERY_CUSTOM = 65535;
constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;

// The API's flag words of the sets, and back.
DWORD KvWinHttpOpenRequestFlags(TWINHTTP_OPENREQUEST_FLAGS AFlags);
DWORD KvWinHttpAddReqFlags(TWINHTTP_ADDREQ_FLAGS AFlags);
DWORD KvWinHttpAuthScheme(TWINHTTP_AUTH_SCHEME AScheme);
TWINHTTP_AUTH_SCHEMES KvWinHttpAuthSchemes(DWORD AFlags);
DWORD KvWinHttpAccessType(TKvHTTPAccessType AAccessType);
// The types of an Accept value as both stacks' open calls take them: split
// at ";", a parameter kept with the media range before it ("text/xml;
// charset=utf-8" is one type); "*/*" for none.
std::vector<String> KvAcceptTypes(const String& AAcceptTypes);
// KvAcceptTypes would give the text itself as its one type (a single media
// range, its parameters with it): the open calls take it as it is, uncopied.
bool KvAcceptTypesIsWhole(StringView AAcceptTypes);

// ---------------------------------------------------------------------------
// Exceptions

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinHTTPException, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinHTTPInvalidArgument, EKvHTTPInvalidArgument)

class EKvWinHTTPHException : public EKvHTTPClientApiException {
 public:
  using EKvHTTPClientApiException::EKvHTTPClientApiException;
  // The code's text comes from WinHttpErrorMsg.
  EKvWinHTTPHException(const String& ASender, Cardinal AErrorCode, const String& AServerError);
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvWinHTTPHException, EKvHTTPClientApiException)
};

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinHTTPTimeOut, EKvHTTPTimeOut)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinHTTPConnect, EKvHTTPConnect)

// ---------------------------------------------------------------------------
// Binding

// Loads "Winhttp.dll" when it is not loaded; a failure is not reported here.
void KvLoadWinHTTP();
// Forgets the bound functions and frees the library.
void KvUnloadWinHTTP();

// ---------------------------------------------------------------------------
// Errors

// The text of a WinHTTP or system error code; "Error %d" for others.
String WinHttpErrorMsg(Cardinal ACode);
// Nothing for 0; 12002 EKvWinHTTPTimeOut, 12017 a silent EAbort, 12029 to
// 12031 EKvWinHTTPConnect, any other code EKvWinHTTPHException.
void WinHttpCheckError(const String& AFunctionName, Cardinal AErrorCode, const String& AServerError);
// The same with the thread's last error.
void WinHttpCheckError(const String& AFunctionName, const String& AServerError = String());

// ---------------------------------------------------------------------------
// Checked wrappers

HINTERNET WinHttpOpen(const String& AUserAgent, TKvHTTPAccessType AAccessType, const String& AProxyServer,
                      const String& AProxyBypass, bool AAsync);
bool WinHttpCloseHandle(HINTERNET AHandle, bool ARaise);
HINTERNET WinHttpConnect(HINTERNET ASession, const String& AServerName, INTERNET_PORT APort);
HINTERNET WinHttpOpenRequest(HINTERNET AConnect, const String& AVerb, const String& AObjectName,
                             TWINHTTP_OPENREQUEST_FLAGS AFlags, const String& AVersion, const String& AReferrer,
                             const String& AAcceptTypes);
void WinHttpAddRequestHeaders(HINTERNET ARequest, const String& AHeaders, TWINHTTP_ADDREQ_FLAGS AFlags, bool ARaise);
void WinHttpSetCredentials(HINTERNET ARequest, TWINHTTP_AUTH_TARGET ATarget, TWINHTTP_AUTH_SCHEME AScheme,
                           const String& AUserName, const String& APassword);
void WinHttpQueryAuthSchemes(HINTERNET ARequest, TWINHTTP_AUTH_SCHEMES& ASupported, TWINHTTP_AUTH_SCHEME& AFirst,
                             TWINHTTP_AUTH_TARGET& ATarget);
DWORD WinHttpSendRequest(HINTERNET ARequest, DWORD ATotalLength, const void* AOptional, DWORD AOptionalLength,
                         const String& AHeaders, uintptr_t AContext, bool ARaise);
bool WinHttpReceiveResponse(HINTERNET ARequest, bool ARaise);
bool WinHttpQueryHeaders(HINTERNET ARequest, DWORD AInfoLevel, void* ABuffer, DWORD& ABufferLength);
String WinHttpQueryHeaders(HINTERNET ARequest, DWORD AInfoLevel, const String& AHeaderName);
DWORD WinHttpQueryDataAvailable(HINTERNET ARequest);
DWORD WinHttpReadData(HINTERNET ARequest, void* ABuffer, DWORD ASize, bool ANoCount);
bool WinHttpQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD& ABufferLength);
bool WinHttpSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ABufferLength);

}  // namespace Korvane
