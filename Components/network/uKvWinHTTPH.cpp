/*
 * Wraps WinHTTP's C functions: strings and sets go in, and failures come out as typed exceptions
 * with readable text. A wrapper obtains its function from Bind, which loads the library and looks
 * up the name on first use, and most failures pass through RaiseLast to WinHttpCheckError, which
 * picks the exception class. The module handle and the slots are process-wide and shared by the
 * wrappers. KvUnloadWinHTTP clears them, after which the next call loads the library again; it
 * must not run while another thread is inside a wrapper.
 */
#include "uKvWinHTTPH.h"

#include <atomic>
#include <map>

#include "WinLibLoader.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

// Function types of the bound slots (the stack's C functions).
using TWinHttpOpen = HINTERNET (*)(const Char*, DWORD, const Char*, const Char*, DWORD);
using TWinHttpCloseHandle = bool (*)(HINTERNET);
using TWinHttpConnect = HINTERNET (*)(HINTERNET, const Char*, INTERNET_PORT, DWORD);
using TWinHttpOpenRequest = HINTERNET (*)(HINTERNET, const Char*, const Char*, const Char*, const Char*, const Char**,
                                          DWORD);
using TWinHttpAddRequestHeaders = bool (*)(HINTERNET, const Char*, DWORD, DWORD);
using TWinHttpSetCredentials = bool (*)(HINTERNET, DWORD, DWORD, const Char*, const Char*, void*);
using TWinHttpQueryAuthSchemes = bool (*)(HINTERNET, DWORD*, DWORD*, DWORD*);
using TWinHttpSendRequest = bool (*)(HINTERNET, const Char*, DWORD, void*, DWORD, DWORD, uintptr_t);
using TWinHttpReceiveResponse = bool (*)(HINTERNET, void*);
using TWinHttpQueryHeaders = bool (*)(HINTERNET, DWORD, const Char*, void*, DWORD*, DWORD*);
using TWinHttpQueryDataAvailable = bool (*)(HINTERNET, DWORD*);
using TWinHttpReadData = bool (*)(HINTERNET, void*, DWORD, DWORD*);
using TWinHttpQueryOption = bool (*)(HINTERNET, DWORD, void*, DWORD*);
using TWinHttpSetOption = bool (*)(HINTERNET, DWORD, void*, DWORD);

// The order must match cSlotNames, since a slot is the index of its name. slCount stays last, as
// it sizes both arrays.
enum TSlot {
  slOpen,
  slCloseHandle,
  slConnect,
  slOpenRequest,
  slAddRequestHeaders,
  slSetCredentials,
  slQueryAuthSchemes,
  slSendRequest,
  slReceiveResponse,
  slQueryHeaders,
  slQueryDataAvailable,
  slReadData,
  slQueryOption,
  slSetOption,
  slCount
};

const char* const cSlotNames[slCount] = {
    "WinHttpOpen", "WinHttpCloseHandle", "WinHttpConnect", "WinHttpOpenRequest", "WinHttpAddRequestHeaders",
    "WinHttpSetCredentials", "WinHttpQueryAuthSchemes", "WinHttpSendRequest", "WinHttpReceiveResponse",
    "WinHttpQueryHeaders", "WinHttpQueryDataAvailable", "WinHttpReadData", "WinHttpQueryOption",
    "WinHttpSetOption"};

// Unlocked on purpose: two first calls at once store the same values.
std::atomic<HMODULE> GModule{nullptr};
std::atomic<FARPROC> GSlots[slCount];

// Returns the function of a slot, loading the library and looking up the name when either is not
// cached yet. F must be the type that belongs to ASlot: the cast at the end hides a mismatch from
// the compiler.
template <class F>
F Bind(TSlot ASlot) {
  HMODULE M = GModule.load();
  if (!M) {
    M = LoadLibraryW(u"Winhttp.dll");
    if (!M) throw Exception(u"Failed to load the WinHTTP Library!");
    HMODULE Expected = nullptr;
    // When two threads load at once, one exchange succeeds. The other finds the winner's handle in
    // Expected, frees its own load and goes on with that handle, so one load remains for the one
    // FreeLibrary in KvUnloadWinHTTP.
    if (!GModule.compare_exchange_strong(Expected, M)) {
      FreeLibrary(M);
      M = Expected;
    }
  }
  FARPROC P = GSlots[ASlot].load();
  if (!P) {
    P = GetProcAddress(M, cSlotNames[ASlot]);
    // A missing function raises only when it is called, so the other wrappers keep working with a
    // library that lacks it. The null is not stored, so each call looks again.
    if (!P)
      throw EAssertionFailed(u"There is no function " + AsciiToString(cSlotNames[ASlot]) + u" in the Winhttp library.");
    GSlots[ASlot] = P;
  }
  return reinterpret_cast<F>(P);
}

// The C functions take null for "not given", which differs from an empty string. The pointer
// belongs to S and is valid only as long as S is alive and unchanged.
const Char* OrNil(const String& S) { return S.empty() ? nullptr : S.c_str(); }

// Built on the first lookup and kept; the language makes that first initialization thread-safe.
const std::map<Cardinal, const char16_t*>& Texts() {
  static const std::map<Cardinal, const char16_t*> cTexts = {
      {6, u"The handle passed to the application programming interface (API) has been either invalidated or closed."},
      {8, u"Not enough memory was available to complete the requested operation."},
      {18, u"There are no more files."},
      {50, u"The request is not supported."},
      {122, u"The data area passed to a system call is too small."},
      {259, u"No more data is available."},
      {12001, u"Obsolete; no longer used."},
      {12002, u"The request has timed out."},
      {12004, u"An internal error has occurred."},
      {12005, u"The URL is invalid."},
      {12006, u"The URL specified a scheme other than \"http:\" or \"https:\"."},
      {12007, u"The server name cannot be resolved."},
      {12009, u"A request to WinHttpQueryOption or WinHttpSetOption specified an invalid option value."},
      {12011, u"The requested operation cannot be performed because the handle supplied is not in the correct state."},
      {12012, u"The WinHTTP function support is being shut down or unloaded."},
      {12015,
       u"The login attempt failed. When this error is encountered, the request handle should be closed with "
       u"WinHttpCloseHandle. A new request handle must be created before retrying the function that "
       u"originally produced this error."},
      {12017,
       u"The operation was canceled, usually because the handle on which the request was operating was "
       u"closed before the operation completed."},
      {12018, u"The type of handle supplied is incorrect for this operation."},
      {12019,
       u"The requested operation cannot be carried out because the handle supplied is not in the correct "
       u"state."},
      {12029, u"Returned if connection to the server failed."},
      {12030,
       u"The connection with the server has been reset or terminated, or an incompatible SSL protocol was "
       u"encountered. For example, WinHTTP version 5.1 does not support SSL2 unless the client specifically "
       u"enables it."},
      {12032, u"The WinHTTP function failed. The desired function can be retried on the same request handle."},
      {12037,
       u"Indicates that a required certificate is not within its validity period when verifying against the "
       u"current system clock or the timestamp in the signed file.\r\nOr that the expiration date of the "
       u"server certificate is bad."},
      {12038,
       u"Returned when a certificate CN name does not match the passed value (equivalent to a "
       u"CERT_E_CN_NO_MATCH error)."},
      {12044, u"The server requires SSL client Authentication."},
      {12045,
       u"Indicates that a certificate chain was processed, but terminated in a root certificate that is not "
       u"trusted by the trust provider (equivalent to CERT_E_UNTRUSTEDROOT)."},
      {12057,
       u"Indicates that revocation cannot be checked because the revocation server was offline (equivalent "
       u"to CRYPT_E_REVOCATION_OFFLINE)."},
      {12100,
       u"The requested operation cannot be performed because the handle supplied is not in the correct "
       u"state, or the request has already been sent."},
      {12101,
       u"The requested header cannot be added because it already exists in the request or contains an "
       u"invalid value."},
      {12102,
       u"The requested operation cannot be performed because the handle supplied is not in the correct "
       u"state, or the response has already been received."},
      {12103,
       u"The requested operation cannot be carried out because the handle supplied is not in the correct "
       u"state, or no response has been received yet."},
      {12150, u"The requested header cannot be located."},
      {12152, u"The server response cannot be parsed."},
      {12154, u"Obsolete; no longer used."},
      {12155, u"Obsolete; no longer used."},
      {12156,
       u"The redirection failed because either the scheme changed or all attempts made to redirect failed "
       u"(default is five attempts)."},
      {12157,
       u"Indicates that an error occurred having to do with a secure channel (equivalent to error codes that "
       u"begin with \"SEC_E_\" and \"SEC_I_\" listed in the \"winerror.h\" header file)."},
      {12166, u"An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file."},
      {12167,
       u"The PAC file cannot be downloaded. For example, the server referenced by the PAC URL may not have "
       u"been reachable, or the server returned a 404 NOT FOUND response."},
      {12169,
       u"Indicates that a certificate is invalid (equivalent to errors such as CERT_E_ROLE or "
       u"CERT_E_PATHLENCONST)."},
      {12170, u"Indicates that a certificate has been revoked (equivalent to CRYPT_E_REVOKED)."},
      {12172, u"Obsolete; no longer used."},
      {12175,
       u"One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server.\r\n"
       u"Check the certificate flags for the reasons of the failure."},
      {12176,
       u"The context for the SSL client certificate does not have a private key associated with it, or the "
       u"certificate chain of the client certificate cannot be built."},
      {12177, u"The data supplied to the function does not match the expected format."},
      {12178, u"Returned by WinHttpGetProxyForUrl when a proxy for the specified URL cannot be located."},
      {12179,
       u"Indicates that a certificate is not valid for the requested usage (equivalent to "
       u"CERT_E_WRONG_USAGE)."},
      {12180,
       u"Returned by WinHttpDetectAutoProxyConfigUrl if WinHTTP was unable to discover the URL of the Proxy "
       u"Auto-Configuration (PAC) file."},
      {12181,
       u"Returned by WinHttpReceiveResponse when an overflow condition is encountered in the course of "
       u"parsing chunked encoding."},
      {12182,
       u"Returned by WinHttpReceiveResponse when a larger number of headers were present in a response "
       u"than WinHTTP could receive."},
      {12183,
       u"Returned by WinHttpReceiveResponse when the size of headers received exceeds the limit for the "
       u"request handle."},
      {12184,
       u"Returned by WinHttpReceiveResponse when the server sent more data than the limit for the response "
       u"body."},
      {12185,
       u"The context for the SSL client certificate does not have a private key associated with it. The "
       u"client certificate may have been imported to the computer without the private key."},
      {12186,
       u"The application does not have the required privileges to access the private key associated with "
       u"the client certificate."},
  };
  return cTexts;
}

// Reads the error code before doing anything else, as later calls could overwrite it. A code of 0
// would let WinHttpCheckError return, so it is replaced by 12004, and the function keeps its
// promise never to return.
[[noreturn]] void RaiseLast(const String& AFunctionName) {
  DWORD Code = GetLastError();
  WinHttpCheckError(AFunctionName, Code ? Code : 12004, String());
  throw EKvWinHTTPHException(AFunctionName, 12004, String());  // not reached
}

}  // namespace

DWORD KvWinHttpOpenRequestFlags(TWINHTTP_OPENREQUEST_FLAGS AFlags) {
  // Indexed by the ordinal of TWINHTTP_OPENREQUEST_FLAG, so both orders must agree. Ordinals 3 and
  // 4 share the bit 0x100, so both together give the same as either. Ordinals 0 and 3 give
  // 0x00800000 | 0x100 = 0x00800100.
  static const DWORD cBits[] = {0x00800000, 0x4, 0x8, 0x100, 0x100, 0x40, 0x80};
  DWORD R = 0;
  for (int I = 0; I < 7; ++I)
    if (AFlags.Contains(TWINHTTP_OPENREQUEST_FLAG(I))) R |= cBits[I];
  return R;
}

DWORD KvWinHttpAddReqFlags(TWINHTTP_ADDREQ_FLAGS AFlags) {
  // Indexed by the ordinal of TWINHTTP_ADDREQ_FLAG; ordinals 2 and 3 share a bit. Ordinals 0 and 5
  // give 0x20000000 | 0x80000000 = 0xA0000000.
  static const DWORD cBits[] = {0x20000000, 0x10000000, 0x40000000, 0x40000000, 0x01000000, 0x80000000};
  DWORD R = 0;
  for (int I = 0; I < 6; ++I)
    if (AFlags.Contains(TWINHTTP_ADDREQ_FLAG(I))) R |= cBits[I];
  return R;
}

// The ordinal is the bit number, so ordinal 3 becomes 1 << 3 = 8. Reordering the enumeration would
// change what is sent.
DWORD KvWinHttpAuthScheme(TWINHTTP_AUTH_SCHEME AScheme) { return DWORD(1) << DWORD(AScheme); }

// The reverse of KvWinHttpAuthScheme for a whole mask: 0x9 has bits 0 and 3 set and gives the
// members with ordinals 0 and 3. Bits above the fifth are ignored.
TWINHTTP_AUTH_SCHEMES KvWinHttpAuthSchemes(DWORD AFlags) {
  TWINHTTP_AUTH_SCHEMES R;
  for (uint32_t I = 0; I < 5; ++I)
    if (AFlags & (DWORD(1) << I)) R.Include(TWINHTTP_AUTH_SCHEME(I));
  return R;
}

DWORD KvWinHttpAccessType(TKvHTTPAccessType AAccessType) {
  switch (AAccessType) {
    case atDirect: return 1;
    case atProxy: return 3;
    case atDefaultNoAutoProxy: return 4;
    // Access types without a case above go out as 0.
    default: return 0;
  }
}

EKvWinHTTPHException::EKvWinHTTPHException(const String& ASender, Cardinal AErrorCode, const String& AServerError)
    : EKvHTTPClientApiException(ASender, AErrorCode, WinHttpErrorMsg(AErrorCode), AServerError) {}

// Loads the library ahead of the first call. A failure is silent here; the next wrapper tries
// again through Bind and raises then. A load that loses the race against another thread is given
// back, as in Bind.
void KvLoadWinHTTP() {
  if (GModule.load()) return;
  HMODULE M = LoadLibraryW(u"Winhttp.dll");
  HMODULE Expected = nullptr;
  if (M && !GModule.compare_exchange_strong(Expected, M)) FreeLibrary(M);
}

void KvUnloadWinHTTP() {
  // The slots point into the module, so they are cleared before it is freed. The exchange below
  // hands the module to one caller only, so a second unload frees nothing.
  for (auto& S : GSlots) S = nullptr;
  if (HMODULE M = GModule.exchange(nullptr)) FreeLibrary(M);
}

String WinHttpErrorMsg(Cardinal ACode) {
  auto It = Texts().find(ACode);
  if (It != Texts().end()) return It->second;
  // Codes without a text keep their number: 12031 gives "Error 12031".
  return Format(u"Error %d", {static_cast<Int64>(ACode)});
}

// Picks the exception class by code, so that callers can catch timeouts and connection failures
// apart from the rest. 0 returns normally. A canceled operation becomes EAbort, which carries only
// the text, neither function name nor code.
void WinHttpCheckError(const String& AFunctionName, Cardinal AErrorCode, const String& AServerError) {
  switch (AErrorCode) {
    case 0: return;
    case 12002: throw EKvWinHTTPTimeOut(AFunctionName, AErrorCode, WinHttpErrorMsg(AErrorCode), AServerError);
    case 12017: throw EAbort(WinHttpErrorMsg(AErrorCode));
    case 12029:
    case 12030:
    case 12031: throw EKvWinHTTPConnect(AFunctionName, AErrorCode, WinHttpErrorMsg(AErrorCode), AServerError);
    default: throw EKvWinHTTPHException(AFunctionName, AErrorCode, AServerError);
  }
}

// Takes the thread's last error, so it must directly follow the failing call. Unlike RaiseLast it
// returns when that error is 0.
void WinHttpCheckError(const String& AFunctionName, const String& AServerError) {
  WinHttpCheckError(AFunctionName, GetLastError(), AServerError);
}

HINTERNET WinHttpOpen(const String& AUserAgent, TKvHTTPAccessType AAccessType, const String& AProxyServer,
                      const String& AProxyBypass, bool AAsync) {
  // The access type and the proxy server must agree. Both mismatches are rejected before the
  // library is touched, so they raise even where it cannot be loaded.
  if (AAccessType != atProxy && !AProxyServer.empty())
    throw EKvWinHTTPInvalidArgument(
        u"You must set the AccessType to atNAMED_PROXY is you wish to specify a Proxy Server!");
  if (AAccessType == atProxy && AProxyServer.empty())
    throw EKvWinHTTPInvalidArgument(u"You must specify a ProxyServer when the accesstype is set to atNAMED_PROXY!");
  auto F = Bind<TWinHttpOpen>(slOpen);
  HINTERNET H = F(AUserAgent.c_str(), KvWinHttpAccessType(AAccessType), OrNil(AProxyServer), OrNil(AProxyBypass),
                  AAsync ? WINHTTP_FLAG_ASYNC : 0);
  if (!H) RaiseLast(u"WinHttpOpen");
  return H;
}

// With ARaise False a failing close only returns False, which suits cleanup; a library that cannot
// be bound still raises.
bool WinHttpCloseHandle(HINTERNET AHandle, bool ARaise) {
  bool R = Bind<TWinHttpCloseHandle>(slCloseHandle)(AHandle);
  if (!R && ARaise) RaiseLast(u"WinHttpCloseHandle");
  return R;
}

HINTERNET WinHttpConnect(HINTERNET ASession, const String& AServerName, INTERNET_PORT APort) {
  HINTERNET H = Bind<TWinHttpConnect>(slConnect)(ASession, AServerName.c_str(), APort, 0);
  if (!H) RaiseLast(u"WinHttpConnect");
  return H;
}

// For example, "text/html;q=0.8;;text/plain" splits into "text/html", "q=0.8", an empty piece and
// "text/plain", and gives two entries, "text/html;q=0.8" and "text/plain". Commas do not split.
std::vector<String> KvAcceptTypes(const String& AAcceptTypes) {
  // The pieces between semicolons, empty ones left out; a parameter
  // (a=b before any slash) stays with its type.
  std::vector<String> Types;
  const StringView A(AAcceptTypes);
  for (size_t Pos = 0; Pos < A.size();) {
    size_t End = A.find(u';', Pos);
    if (End == StringView::npos) End = A.size();
    const StringView T = A.substr(Pos, End - Pos);
    Pos = End + 1;
    if (T.empty()) continue;
    const size_t Eq = T.find(u'=');
    // Without a slash, find returns npos, the largest value, so "q=0.8" counts as a parameter. In
    // "a/b=c" the slash comes first and a new type begins. A parameter at the very start has no
    // type to join and becomes an entry itself.
    if (!Types.empty() && Eq != StringView::npos && T.find(u'/') > Eq)
      Types.back().append(u";").append(T);
    else
      Types.emplace_back(T);
  }
  // An empty text or one of semicolons alone accepts anything, so the result is never empty.
  if (Types.empty()) Types.push_back(u"*/*");
  return Types;
}

// Tells whether KvAcceptTypes would return the text unchanged as its single entry, so that the
// caller can pass it on without building a list. "text/html;q=0.8" is whole;
// "text/html;text/plain" is not, as it splits into two. The parameter test must stay the same in
// both functions.
bool KvAcceptTypesIsWhole(StringView AAcceptTypes) {
  // Every piece kept and each after the first a parameter, as KvAcceptTypes splits.
  if (AAcceptTypes.empty()) return false;
  for (size_t Pos = 0, Index = 0;; ++Index) {
    size_t End = AAcceptTypes.find(u';', Pos);
    if (End == StringView::npos) End = AAcceptTypes.size();
    const StringView T = AAcceptTypes.substr(Pos, End - Pos);
    if (T.empty()) return false;
    const size_t Eq = T.find(u'=');
    if (Index > 0 && !(Eq != StringView::npos && T.find(u'/') > Eq)) return false;
    // Ends on the last piece, not on the position after it: in "text/html;" the semicolon is
    // followed by one more, empty piece, and the answer is False.
    if (End == AAcceptTypes.size()) return true;
    Pos = End + 1;
  }
}

HINTERNET WinHttpOpenRequest(HINTERNET AConnect, const String& AVerb, const String& AObjectName,
                             TWINHTTP_OPENREQUEST_FLAGS AFlags, const String& AVersion, const String& AReferrer,
                             const String& AAcceptTypes) {
  auto F = Bind<TWinHttpOpenRequest>(slOpenRequest);
  // The engine expects an array of strings closed by a null. This one serves the common case of a
  // whole text without an allocation.
  const Char* LWhole[] = {AAcceptTypes.c_str(), nullptr};
  std::vector<String> Types;
  std::vector<const Char*> Ptrs;
  if (!KvAcceptTypesIsWhole(AAcceptTypes)) {
    Types = KvAcceptTypes(AAcceptTypes);
    // The pointers are taken only after Types is complete, as growing it could move the strings.
    // Both vectors must stay alive until the call below has returned.
    for (auto& T : Types) Ptrs.push_back(T.c_str());
    Ptrs.push_back(nullptr);
  }
  // Ptrs is empty only when the text was whole; a split list holds at least its closing null.
  HINTERNET H = F(AConnect, AVerb.c_str(), OrNil(AObjectName), OrNil(AVersion), OrNil(AReferrer),
                  Ptrs.empty() ? LWhole : Ptrs.data(), KvWinHttpOpenRequestFlags(AFlags));
  if (!H) RaiseLast(u"WinHttpOpenRequest");
  return H;
}

void WinHttpAddRequestHeaders(HINTERNET ARequest, const String& AHeaders, TWINHTTP_ADDREQ_FLAGS AFlags, bool ARaise) {
  bool R = Bind<TWinHttpAddRequestHeaders>(slAddRequestHeaders)(ARequest, AHeaders.c_str(), DWORD(AHeaders.size()),
                                                                KvWinHttpAddReqFlags(AFlags));
  // With ARaise False a refused header goes unnoticed by the caller, as nothing is returned.
  if (!R && ARaise) RaiseLast(u"WinHttpAddRequestHeaders");
}

void WinHttpSetCredentials(HINTERNET ARequest, TWINHTTP_AUTH_TARGET ATarget, TWINHTTP_AUTH_SCHEME AScheme,
                           const String& AUserName, const String& APassword) {
  bool R = Bind<TWinHttpSetCredentials>(slSetCredentials)(ARequest, DWORD(ATarget), KvWinHttpAuthScheme(AScheme),
                                                          OrNil(AUserName), OrNil(APassword), nullptr);
  // The text names target and scheme by ordinal and leaves out user name and password. A scheme
  // sent as bit 8 appears here as 3.
  if (!R)
    RaiseLast(Format(u"WinHttpSetCredentials(Target:%d; Scheme:%d)",
                     {static_cast<Int64>(ATarget), static_cast<Int64>(AScheme)}));
}

// A failing query raises before the out parameters are written, so the caller's values stay as
// they were.
void WinHttpQueryAuthSchemes(HINTERNET ARequest, TWINHTTP_AUTH_SCHEMES& ASupported, TWINHTTP_AUTH_SCHEME& AFirst,
                             TWINHTTP_AUTH_TARGET& ATarget) {
  DWORD Supported = 0, First = 0, Target = 0;
  if (!Bind<TWinHttpQueryAuthSchemes>(slQueryAuthSchemes)(ARequest, &Supported, &First, &Target))
    RaiseLast(u"WinHttpQueryAuthSchemes");
  ASupported = KvWinHttpAuthSchemes(Supported);
  // First comes as a bit, not an ordinal. Basic, 0 and unknown bits end in asBASIC.
  switch (First) {
    case 2: AFirst = asNTLM; break;
    case 4: AFirst = asPASSPORT; break;
    case 8: AFirst = asDIGEST; break;
    case 0x10: AFirst = asNEGOTIATE; break;
    default: AFirst = asBASIC; break;
  }
  ATarget = Target ? authTargetProxy : authTargetServer;
}

// Returns 0 or the error code. With ARaise False the caller can react first, as the request does
// when it supplies a client certificate after 12044 and sends again.
DWORD WinHttpSendRequest(HINTERNET ARequest, DWORD ATotalLength, const void* AOptional, DWORD AOptionalLength,
                         const String& AHeaders, uintptr_t AContext, bool ARaise) {
  auto F = Bind<TWinHttpSendRequest>(slSendRequest);
  DWORD Code;
  // 12032 means that the same call can be repeated on the same handle, so it is retried here and
  // not returned. GetLastError is read only when the call has failed.
  do {
    Code = F(ARequest, OrNil(AHeaders), DWORD(AHeaders.size()), const_cast<void*>(AOptional), AOptionalLength,
             ATotalLength, AContext)
               ? 0
               : GetLastError();
  } while (Code == 12032);
  if (Code && ARaise) WinHttpCheckError(u"WinHttpSendRequest", Code, String());
  return Code;
}

// Waits for the reply's headers, so it comes after the send and before status, headers or data are
// queried.
bool WinHttpReceiveResponse(HINTERNET ARequest, bool ARaise) {
  bool R = Bind<TWinHttpReceiveResponse>(slReceiveResponse)(ARequest, nullptr);
  if (!R && ARaise) RaiseLast(u"WinHttpReceiveResponse");
  return R;
}

// The plain form: the caller supplies the buffer, and ABufferLength counts bytes on the way in and
// out. Failure returns False without raising and leaves the reason in GetLastError.
bool WinHttpQueryHeaders(HINTERNET ARequest, DWORD AInfoLevel, void* ABuffer, DWORD& ABufferLength) {
  // The low 16 bits select the header, while the upper ones hold modifiers such as
  // HTTP_QUERY_FLAG_REQUEST_HEADERS; the mask keeps those from hiding a custom query.
  if ((AInfoLevel & 0xFFFF) == WINHTTP_QUERY_CUSTOM)
    throw EKvWinHTTPInvalidArgument(u"You must the overloaded WinHttpQueryHeaders to request headers by name!");
  DWORD Index = 0;
  return Bind<TWinHttpQueryHeaders>(slQueryHeaders)(ARequest, AInfoLevel, nullptr, ABuffer, &ABufferLength, &Index);
}

// Reads one occurrence per round, first asking for its size and then for its text, and joins them
// with line breaks. A header present twice with a and b gives "a\r\nb", and the third round ends
// the loop.
String WinHttpQueryHeaders(HINTERNET ARequest, DWORD AInfoLevel, const String& AHeaderName) {
  bool Custom = (AInfoLevel & 0xFFFF) == WINHTTP_QUERY_CUSTOM;
  if (!AHeaderName.empty() && !Custom)
    throw EKvWinHTTPInvalidArgument(
        u"You must set the AInfoLevel to WINHTTP_QUERY_CUSTOM if you want to retrieve a header by name!");
  if (AHeaderName.empty() && Custom) throw EKvWinHTTPInvalidArgument(u"You must specify a Header name!");
  auto F = Bind<TWinHttpQueryHeaders>(slQueryHeaders);
  String Result;
  DWORD Index = 0;
  for (;;) {
    DWORD Size = 0;
    // The sizing call gets a copy of the index. If it moved Index itself, the read below would
    // skip the occurrence just measured.
    DWORD Probe = Index;
    if (F(ARequest, AInfoLevel, OrNil(AHeaderName), nullptr, &Size, &Probe)) break;  // nothing to size: empty
    DWORD Code = GetLastError();
    // 12150 means not found: in the first round the result is empty, later it is the normal end of
    // the list.
    if (Code == 12150) break;
    // 122, buffer too small, is the expected answer to a call without a buffer; Size then holds
    // the bytes needed.
    if (Code != 122) WinHttpCheckError(u"WinHttpQueryHeaders", Code, String());
    // Size counts bytes and Buf counts characters: 16 bytes make 8 characters of two bytes each,
    // plus one, so the buffer is never empty and ends in a null.
    std::vector<Char> Buf(Size / sizeof(Char) + 1, 0);
    DWORD Len = Size;
    if (!F(ARequest, AInfoLevel, OrNil(AHeaderName), Buf.data(), &Len, &Index)) RaiseLast(u"WinHttpQueryHeaders");
    if (!Result.empty()) Result += u"\r\n";
    // After a successful read Len holds the bytes without the terminator, so no null enters the
    // result.
    Result.append(Buf.data(), Len / sizeof(Char));
  }
  return Result;
}

// Waits until data can be read or the response is finished; 0 means that nothing is left.
DWORD WinHttpQueryDataAvailable(HINTERNET ARequest) {
  DWORD N = 0;
  if (!Bind<TWinHttpQueryDataAvailable>(slQueryDataAvailable)(ARequest, &N)) RaiseLast(u"WinHttpQueryDataAvailable");
  return N;
}

// May read fewer bytes than ASize, and a count of 0 marks the end. With ANoCount the result is 0
// even when data arrived, so it cannot serve as the end test then.
DWORD WinHttpReadData(HINTERNET ARequest, void* ABuffer, DWORD ASize, bool ANoCount) {
  DWORD N = 0;
  if (!Bind<TWinHttpReadData>(slReadData)(ARequest, ABuffer, ASize, &N)) RaiseLast(u"WinHttpReadData");
  return ANoCount ? 0 : N;
}

// Returns True or raises. A buffer that is too small raises as well, so this cannot be used to ask
// for the size.
bool WinHttpQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD& ABufferLength) {
  if (!Bind<TWinHttpQueryOption>(slQueryOption)(AHandle, AOption, ABuffer, &ABufferLength))
    RaiseLast(u"WinHttpQueryOption");
  return true;
}

// Returns True or raises. AHandle may be null for a setting of the whole process, as
// SetProcessCAFile uses it. The cast is needed because the C function takes a pointer to non-const
// data.
bool WinHttpSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ABufferLength) {
  if (!Bind<TWinHttpSetOption>(slSetOption)(AHandle, AOption, const_cast<void*>(ABuffer), ABufferLength))
    RaiseLast(u"WinHttpSetOption");
  return true;
}

KV_EXCEPTION_DEFINITION(EKvWinHTTPException, u"uKvWinHTTPH")
KV_EXCEPTION_DEFINITION(EKvWinHTTPInvalidArgument, u"uKvWinHTTPH")
KV_EXCEPTION_DEFINITION(EKvWinHTTPHException, u"uKvWinHTTPH")
KV_EXCEPTION_DEFINITION(EKvWinHTTPTimeOut, u"uKvWinHTTPH")
KV_EXCEPTION_DEFINITION(EKvWinHTTPConnect, u"uKvWinHTTPH")

}  // namespace Korvane
