// Unit uKvWinINetH: the WinINet stack's checked wrappers, exceptions and the
// texts of its error codes (WinHTTP's texts are the fallback).
#pragma once

#include <vector>

#include "WinNetBase.h"
#include "uKvWinHTTPH.h"

namespace Korvane {

// The same members and bits as WinHTTP's; one namespace holds one set of
// enumerator names, so the type is shared.
using THTTP_ADDREQ_FLAG = TWINHTTP_ADDREQ_FLAG;
using THTTP_ADDREQ_FLAGS = TWINHTTP_ADDREQ_FLAGS;

enum TINTERNET_SERVICE_TYPE : uint8_t { stFTP,
                                        stGopher,
                                        stHTTP };

constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinINetException, Exception)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinINetInvalidArgument, EKvHTTPInvalidArgument)

class EKvWinINetHException : public EKvHTTPClientApiException {
 public:
  using EKvHTTPClientApiException::EKvHTTPClientApiException;
  // The code's text comes from WinINetErrorMsg.
  EKvWinINetHException(const String& ASender, Cardinal AErrorCode, const String& AServerError);
  KV_EXCEPTION_MEMBERS_OUT_OF_LINE(EKvWinINetHException, EKvHTTPClientApiException)
};

KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinINetInternetTimeOut, EKvHTTPTimeOut)
KV_DECLARE_EXCEPTION_OUT_OF_LINE(EKvWinINetInternetConnect, EKvHTTPConnect)

// The text of a WinINet code; codes it does not know get WinHttpErrorMsg's.
String WinINetErrorMsg(Cardinal ACode);
// Nothing for 0; 12002 EKvWinINetInternetTimeOut, 12017 a silent EAbort,
// 12029 to 12031 EKvWinINetInternetConnect, others EKvWinINetHException.
void HttpCheckError(const String& AFunctionName, Cardinal AErrorCode, const String& AServerError);
// The same with the thread's last error.
void HttpCheckError(const String& AFunctionName, const String& AServerError = String());

// Checked wrappers.
HINTERNET InternetOpen(const String& AAgent, TKvHTTPAccessType AAccessType, bool AAsync, const String& AProxy,
                       const String& AProxyBypass);
HINTERNET InternetConnect(HINTERNET ASession, const String& AServerName, INTERNET_PORT APort, const String& AUserName,
                          const String& APassword, TINTERNET_SERVICE_TYPE AService, bool APassiveFTP,
                          uintptr_t AContext);
bool InternetSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ALength);
bool InternetQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD& ALength);
HINTERNET HttpOpenRequest(HINTERNET AConnect, const String& AVerb, const String& AObjectName, DWORD AFlags,
                          const String& AVersion, const String& AReferrer, const String& AAcceptTypes,
                          uintptr_t AContext);
String HttpQueryInfo(HINTERNET ARequest, DWORD AInfoLevel, const String& AHeaderName = String());
void HttpAddRequestHeaders(HINTERNET ARequest, const String& AHeaders, THTTP_ADDREQ_FLAGS AFlags);
// The same for the lines of a header list ("Name: value", no line end), which
// the engine takes as they are.
void HttpAddRequestHeaderLines(HINTERNET ARequest, const std::vector<StringView>& ALines, THTTP_ADDREQ_FLAGS AFlags);
bool InternetCloseHandle(HINTERNET AHandle, bool ARaise);

}  // namespace Korvane
