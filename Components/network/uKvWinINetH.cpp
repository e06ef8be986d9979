/*
 * Each call into the WinINet-style API goes through a wrapper here that turns a failure into an
 * exception, so a returned handle is never null. A wrapper that sees a failed call reads the
 * thread's last error at once, and the code then runs through HttpCheckError, which picks the
 * exception class. The message comes from a table of texts, with the WinHTTP unit's texts behind
 * it. Handles are handed out raw: the caller owns them and closes them with InternetCloseHandle.
 * The only state kept between calls is the table, which is built once and then only read.
 */
#include "uKvWinINetH.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "WinNet.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

// The map is built on the first lookup, and the language makes that safe when several threads come
// at once. Its values point to string literals, so they stay valid for the whole run. The
// numbering has gaps: 12035 and 12051, for instance, have no entry and get their text from the
// fallback in WinINetErrorMsg. A key listed twice would keep its first text without any complaint.
const std::map<Cardinal, const char16_t*>& Texts() {
  static const std::map<Cardinal, const char16_t*> cTexts = {
      {6, u"The handle that was passed to the API has been either invalidated or closed."},
      {18, u"There are no more files."},
      {234, u"More data is available."},
      {259, u"No more data is available."},
      {12001, u"No more handles could be generated at this time."},
      {12002, u"The request has timed out."},
      {12003, u"An extended error was returned from the server. This is typically a string or buffer containing a verbose error message. Call InternetGetLastResponseInfo to retrieve the error text."},
      {12004, u"An internal error has occurred."},
      {12005, u"The URL is invalid."},
      {12006, u"The URL scheme could not be recognized, or is not supported."},
      {12007, u"The server name could not be resolved."},
      {12008, u"The requested protocol could not be located."},
      {12009, u"A request to InternetQueryOption or InternetSetOption specified an invalid option value."},
      {12010, u"The length of an option supplied to InternetQueryOption or InternetSetOption is incorrect for the type of option specified."},
      {12011, u"The request option cannot be set, only queried."},
      {12012, u"The Win32 Internet function support is being shut down or unloaded."},
      {12013, u"The request to connect and log on to an FTP server could not be completed because the supplied user name is incorrect."},
      {12014, u"The request to connect and log on to an FTP server could not be completed because the supplied password is incorrect."},
      {12015, u"The request to connect and log on to an FTP server failed."},
      {12016, u"The requested operation is invalid."},
      {12017, u"The operation was canceled, usually because the handle on which the request was operating was closed before the operation completed."},
      {12018, u"The type of handle supplied is incorrect for this operation."},
      {12019, u"The requested operation cannot be carried out because the handle supplied is not in the correct state."},
      {12020, u"The request cannot be made via a proxy."},
      {12021, u"A required registry value could not be located."},
      {12022, u"A required registry value was located but is an incorrect type or has an invalid value."},
      {12023, u"Direct network access cannot be made at this time."},
      {12024, u"An asynchronous request could not be made because a zero context value was supplied."},
      {12025, u"An asynchronous request could not be made because a callback function has not been set."},
      {12026, u"The required operation could not be completed because one or more requests are pending."},
      {12027, u"The format of the request is invalid."},
      {12028, u"The requested item could not be located."},
      {12029, u"The attempt to connect to the server failed."},
      {12030, u"The connection with the server has been terminated."},
      {12031, u"The connection with the server has been reset."},
      {12032, u"The function needs to redo the request."},
      {12033, u"The request to the proxy was invalid."},
      {12034, u"A user interface or other blocking operation has been requested."},
      {12036, u"The request failed because the handle already exists."},
      {12037, u"SSL certificate date that was received from the server is bad. The certificate is expired."},
      {12038, u"SSL certificate common name (host name field) is incorrect. For example, if you entered www.server.com and the common name on the certificate says www.different.com."},
      {12039, u"The application is moving from a non-SSL to an SSL connection because of a redirect."},
      {12040, u"The application is moving from an SSL to an non-SSL connection because of a redirect."},
      {12041, u"The content is not entirely secure. Some of the content being viewed may have come from unsecured servers."},
      {12042, u"The application is posting and attempting to change multiple lines of text on a server that is not secure."},
      {12043, u"The application is posting data to a server that is not secure."},
      {12044, u"The server is requesting client authentication."},
      {12045, u"The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
      {12046, u"Client authorization is not set up on this computer."},
      {12047, u"The application could not start an asynchronous thread."},
      {12048, u"The function could not handle the redirection, because the scheme changed (for example, HTTP to FTP)."},
      {12049, u"Another thread has a password dialog box in progress."},
      {12050, u"The dialog box should be retried."},
      {12052, u"The data being submitted to an SSL connection is being redirected to a non-SSL connection."},
      {12053, u"The request requires a CD-ROM to be inserted in the CD-ROM drive to locate the resource requested."},
      {12054, u"The requested resource requires Fortezza authentication."},
      {12055, u"The SSL certificate contains errors."},
      {12056, u"The SSL certificate was not revoked."},
      {12057, u"Revocation of the SSL certificate failed."},
      {12110, u"The requested operation cannot be made on the FTP session handle because an operation is already in progress."},
      {12111, u"The FTP operation was not completed because the session was aborted."},
      {12112, u"Passive mode is not available on the server."},
      {12130, u"An error was detected while parsing data returned from the Gopher server."},
      {12131, u"The request must be made for a file locator."},
      {12132, u"An error was detected while receiving data from the Gopher server."},
      {12133, u"The end of the data has been reached."},
      {12134, u"The supplied locator is not valid."},
      {12135, u"The type of the locator is not correct for this operation."},
      {12136, u"The requested operation can be made only against a Gopher+ server, or with a locator that specifies a Gopher+ operation."},
      {12137, u"The requested attribute could not be located."},
      {12138, u"The locator type is unknown."},
      {12150, u"The requested header could not be located."},
      {12151, u"The server did not return any headers."},
      {12152, u"The server response could not be parsed."},
      {12153, u"The supplied header is invalid."},
      {12154, u"The request made to HttpQueryInfo is invalid."},
      {12155, u"The header could not be added because it already exists."},
      {12156, u"The redirection failed because either the scheme changed (for example, HTTP to FTP) or all attempts made to redirect failed (default is five attempts)."},
      {12157, u"The application experienced an internal error loading the SSL libraries."},
      {12158, u"The function was unable to cache the file."},
      {12159, u"The required protocol stack is not loaded and the application cannot start WinSock."},
      {12160, u"The HTTP request was not redirected."},
      {12161, u"The HTTP cookie requires confirmation."},
      {12162, u"The HTTP cookie was declined by the server."},
      {12163, u"The Internet connection has been lost."},
      {12164, u"The Web site or server indicated is unreachable."},
      {12165, u"The designated proxy server cannot be reached."},
      {12166, u"There was an error in the automatic proxy configuration script."},
      {12167, u"The automatic proxy configuration script could not be downloaded."},
      {12168, u"The redirection requires user confirmation."},
      {12169, u"The SSL certificate is invalid."},
      {12170, u"The SSL certificate was revoked."},
      {12171, u"The function failed due to a security check."},
      {12172, u"Initialization of the WinINet API has not occurred."},
      {12173, u"Not implemented."},
      {12174, u"The MS-Logoff digest header has been returned from the Web site."},
      {12175, u"The WinINet API failed to decode the content of the response."},
  };
  return cTexts;
}

// Called straight after a failed API call: any other call in between could overwrite the thread's
// last error. AFunctionName becomes the sender in the exception. A failed InternetConnect with
// code 12029, for example, ends as EKvWinINetInternetConnect with the sender "InternetConnect".
[[noreturn]] void RaiseLast(const String& AFunctionName) {
  DWORD Code = GetLastError();
  // HttpCheckError returns quietly for 0, so a failure that left no error code is reported as
  // 12004, the internal error. Without this the wrapper would go on as if the call had worked.
  HttpCheckError(AFunctionName, Code ? Code : 12004, String());
  throw EKvWinINetHException(AFunctionName, 12004, String());  // not reached
}

// Gives optional API arguments their "not given" form, a null pointer. A caller therefore cannot
// pass a text that is present but empty. The result points into S and is valid only while S lives
// unchanged, which holds for the wrappers' own parameters during the call.
const Char* OrNil(const String& S) { return S.empty() ? nullptr : S.c_str(); }

}  // namespace

EKvWinINetHException::EKvWinINetHException(const String& ASender, Cardinal AErrorCode, const String& AServerError)
    : EKvHTTPClientApiException(ASender, AErrorCode, WinINetErrorMsg(AErrorCode), AServerError) {}

// The lookup goes by the number alone, so it serves system codes such as 6 or 234 as well as the
// 12000 range.
String WinINetErrorMsg(Cardinal ACode) {
  auto It = Texts().find(ACode);
  if (It != Texts().end()) return It->second;
  return WinHttpErrorMsg(ACode);
}

// Returns only for code 0; every other code leaves by an exception. The time-out and connect
// classes descend from the general HTTP client exceptions and not from EKvWinINetHException, so a
// handler for the latter does not catch codes 12002 or 12029 to 12031. They also take the text as
// an argument, where EKvWinINetHException looks it up itself.
void HttpCheckError(const String& AFunctionName, Cardinal AErrorCode, const String& AServerError) {
  switch (AErrorCode) {
    case 0: return;
    case 12002:
      throw EKvWinINetInternetTimeOut(AFunctionName, AErrorCode, WinINetErrorMsg(AErrorCode), AServerError);
    // EAbort carries the text alone: the code, the function name and the server's error are not
    // passed on.
    case 12017: throw EAbort(WinINetErrorMsg(AErrorCode));
    case 12029:
    case 12030:
    case 12031:
      throw EKvWinINetInternetConnect(AFunctionName, AErrorCode, WinINetErrorMsg(AErrorCode), AServerError);
    default: throw EKvWinINetHException(AFunctionName, AErrorCode, AServerError);
  }
}

// Must directly follow the call being checked, since it reads the last error itself. Unlike
// RaiseLast it takes 0 as success and returns.
void HttpCheckError(const String& AFunctionName, const String& AServerError) {
  HttpCheckError(AFunctionName, GetLastError(), AServerError);
}

HINTERNET InternetOpen(const String& AAgent, TKvHTTPAccessType AAccessType, bool AAsync, const String& AProxy,
                       const String& AProxyBypass) {
  HINTERNET H = InternetOpenW(AAgent.c_str(), KvWinHttpAccessType(AAccessType), AProxy.c_str(), AProxyBypass.c_str(),
                              AAsync ? INTERNET_FLAG_ASYNC : 0);
  if (!H) RaiseLast(u"InternetOpen");
  return H;
}

HINTERNET InternetConnect(HINTERNET ASession, const String& AServerName, INTERNET_PORT APort, const String& AUserName,
                          const String& APassword, TINTERNET_SERVICE_TYPE AService, bool APassiveFTP,
                          uintptr_t AContext) {
  // Checked before the API is called, so a wrong combination raises an argument error and opens no
  // handle.
  if (APassiveFTP && AService != stFTP)
    throw EKvWinINetInvalidArgument(u"Invalid Parameter (PassiveFTP is only allowed for the FTP ServiceType)!");
  // WinINet numbers its services from 1 (FTP 1, Gopher 2, HTTP 3) while the enumeration starts at
  // 0, hence the added 1: stHTTP is 2 and goes out as 3. Reordering the enumeration would silently
  // select another service. An empty user name or password is passed as null.
  HINTERNET H = InternetConnectW(ASession, AServerName.c_str(), APort, OrNil(AUserName), OrNil(APassword),
                                 DWORD(AService) + 1, APassiveFTP ? INTERNET_FLAG_PASSIVE : 0, AContext);
  if (!H) RaiseLast(u"InternetConnect");
  return H;
}

// The result is always true, since a failure raises. ALength counts bytes, not characters. The
// cast only satisfies the API's signature, which takes a pointer to non-const for reading too.
bool InternetSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ALength) {
  if (!InternetSetOptionW(AHandle, AOption, const_cast<void*>(ABuffer), ALength)) RaiseLast(u"InternetSetOption");
  return true;
}

// ALength is in bytes and works both ways: the room in ABuffer on entry, the size of the answer
// afterwards. A buffer that is too small raises like any other failure, so probing for the size
// means catching the exception.
bool InternetQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD& ALength) {
  if (!InternetQueryOptionW(AHandle, AOption, ABuffer, &ALength)) RaiseLast(u"InternetQueryOption");
  return true;
}

HINTERNET HttpOpenRequest(HINTERNET AConnect, const String& AVerb, const String& AObjectName, DWORD AFlags,
                          const String& AVersion, const String& AReferrer, const String& AAcceptTypes,
                          uintptr_t AContext) {
  // Most requests accept one type, taken from the text as it is.
  const Char* LWhole[] = {AAcceptTypes.c_str(), nullptr};
  // Types owns the split texts and Ptrs points into them; both must outlive the API call below.
  std::vector<String> Types;
  std::vector<const Char*> Ptrs;
  if (!KvAcceptTypesIsWhole(AAcceptTypes)) {
    Types = KvAcceptTypes(AAcceptTypes);
    // Pointers are taken only once Types is complete: growing the vector afterwards could move its
    // strings and leave the pointers dangling.
    for (auto& T : Types) Ptrs.push_back(T.c_str());
    // The API finds the end of the list by this null entry. It also keeps Ptrs from being empty
    // after a split, even one that gave no types, and that is what the choice below depends on.
    Ptrs.push_back(nullptr);
  }
  // An empty Ptrs means the text was not split, so the two-entry LWhole is passed. Empty verb,
  // version and referrer become null, which leaves them to the API's defaults; a null verb means
  // GET.
  HINTERNET H = HttpOpenRequestW(AConnect, OrNil(AVerb), AObjectName.c_str(), OrNil(AVersion), OrNil(AReferrer),
                                 Ptrs.empty() ? LWhole : Ptrs.data(), AFlags, AContext);
  if (!H) RaiseLast(u"HttpOpenRequest");
  return H;
}

// Asks with a small buffer first and repeats the query with a fitting one only if told to. A
// header that is absent gives an empty string rather than an exception, so the result does not
// tell a missing header from one with an empty value.
String HttpQueryInfo(HINTERNET ARequest, DWORD AInfoLevel, const String& AHeaderName) {
  // The low 16 bits of the level name the header or attribute and the high ones hold modifier
  // flags, so the flags are masked off before comparing.
  bool Custom = (AInfoLevel & 0xFFFF) == HTTP_QUERY_CUSTOM;
  if (!AHeaderName.empty() && !Custom)
    throw EKvWinINetInvalidArgument(
        u"You must set the AInfoLevel to HTTP_QUERY_CUSTOM if you want to retrieve a header by name!");
  if (AHeaderName.empty() && Custom) throw EKvWinINetInvalidArgument(u"You must specify a Header name!");
  // Most answers fit the first buffer, on the stack; the engine ends what
  // it writes, so only the name's end needs setting.
  constexpr size_t cFirst = 255;
  Char First[cFirst];
  // For a custom query the buffer serves twice: the API reads the header's name from it and then
  // writes the value over it.
  if (Custom) {
    // One place is needed for the closing zero, so the longest name accepted has 254 characters.
    if (AHeaderName.size() >= cFirst) throw EAssertionFailed(u"Assertion failure");
    std::copy(AHeaderName.begin(), AHeaderName.end(), First);
    First[AHeaderName.size()] = 0;
  }
  // Lengths go to and from the API in bytes: 255 two-byte characters make 510. After success Len
  // is the size of the text without its closing zero, so halving it gives the character count.
  DWORD Len = DWORD(cFirst * sizeof(Char));
  DWORD Index = 0;
  if (HttpQueryInfoW(ARequest, AInfoLevel, First, &Len, &Index)) return String(First, Len / sizeof(Char));
  // A longer text (an answer's head) is written straight into the result.
  String Buf;
  {
    DWORD Code = GetLastError();
    if (Code == 12150) return String();
    // 122 is Windows' insufficient-buffer error, and Len then holds the number of bytes needed.
    // That is the one failure that leads to a second try.
    if (Code != 122) HttpCheckError(u"HttpQueryInfo", Code, String());
    // One character more than asked for: an answer needing 1000 bytes gets 501 characters. As the
    // first 510 bytes were too few, a custom name of at most 254 characters also fits.
    Buf.assign(Len / sizeof(Char) + 1, 0);
    // The name is copied again because the first call may have changed its buffer. The zeros from
    // assign already end it.
    if (Custom) std::copy(AHeaderName.begin(), AHeaderName.end(), Buf.begin());
    Len = DWORD(Buf.size() * sizeof(Char));
    // The index is both read and written by the API, so it is set back to ask for the first
    // matching header again.
    Index = 0;
    if (!HttpQueryInfoW(ARequest, AInfoLevel, Buf.data(), &Len, &Index)) {
      Code = GetLastError();
      if (Code == 12150) return String();
      HttpCheckError(u"HttpQueryInfo", Code, String());
    }
  }
  // Cuts off the closing zero and the spare room. The minimum keeps the resize from ever
  // lengthening the text.
  Buf.resize(std::min(Buf.size(), size_t(Len / sizeof(Char))));
  return Buf;
}

// The length is passed explicitly, in characters, so the API does not look for a closing zero.
void HttpAddRequestHeaders(HINTERNET ARequest, const String& AHeaders, THTTP_ADDREQ_FLAGS AFlags) {
  if (!HttpAddRequestHeadersW(ARequest, AHeaders.c_str(), DWORD(AHeaders.size()), KvWinHttpAddReqFlags(AFlags)))
    RaiseLast(u"HttpAddRequestHeaders");
}

// Each view brings its own length, so the lines need no closing zero and no joined copy is made.
// The views must stay valid during the call. A failure is reported under the same function name as
// in HttpAddRequestHeaders.
void HttpAddRequestHeaderLines(HINTERNET ARequest, const std::vector<StringView>& ALines, THTTP_ADDREQ_FLAGS AFlags) {
  if (!WinNetAddRequestHeaderLines(ARequest, ALines.data(), ALines.size(), KvWinHttpAddReqFlags(AFlags)))
    RaiseLast(u"HttpAddRequestHeaders");
}

// With ARaise false a failure comes back only as the result, which suits destructors and other
// places that must not throw. The inner call is the API's own one-argument function, not this
// overload.
bool InternetCloseHandle(HINTERNET AHandle, bool ARaise) {
  bool R = InternetCloseHandle(AHandle);
  if (!R && ARaise) RaiseLast(u"InternetCloseHandle");
  return R;
}

// These complete the exception classes the header declares out of line; a class added there in
// that way needs its line here.
KV_EXCEPTION_DEFINITION(EKvWinINetException, u"uKvWinINetH")
KV_EXCEPTION_DEFINITION(EKvWinINetInvalidArgument, u"uKvWinINetH")
KV_EXCEPTION_DEFINITION(EKvWinINetHException, u"uKvWinINetH")
KV_EXCEPTION_DEFINITION(EKvWinINetInternetTimeOut, u"uKvWinINetH")
KV_EXCEPTION_DEFINITION(EKvWinINetInternetConnect, u"uKvWinINetH")

}  // namespace Korvane
