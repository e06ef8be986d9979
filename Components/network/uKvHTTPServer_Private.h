// The server's parsers of request fields, as free routines for the fuzz
// target and the tests.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "uKvHTTPServer.h"

namespace Korvane {

// The rows of an Accept-Language text by weight, highest first; English
// (United States) when none is known. A weight that is not a number raises.
TKvHTTPAcceptedLanguages KvParseAcceptedLanguages(const String& AHeader);
// The code page of a body of this Content-Type.
Word KvBodyCodePage(const std::string& AContentType);
// Parses a Cookie header into ACookies (owning, emptied first; a later cookie
// of a name replaces the earlier one); true with its value when one is named
// ACookieName, ignoring case.
bool KvParseRequestCookies(const String& AHeader, const TKvURLData& AUrlData, std::map<String, TKvHTTPCookie*>& ACookies,
                           const String& ACookieName, String& ACookieValue);

// KvDecodeURL of ALength bytes of UTF-16 text into AData, whose texts keep
// their room (a worker's record, reused from request to request).
void KvDecodeURLInto(const void* ABuffer, Integer ALength, TKvURLData& AData);

// A known header's raw value in the worker's request, without a copy (empty
// when absent); valid while the worker has the request.
std::string_view KvKnownHeaderView(const TKvHTTPServerResponseThread* AWorker, THTTP_HEADER_ID AHeader);

// Makes ARequest (nil allowed) the calling thread's current request, as a
// worker does around its handler: for in-process callers and tests.
void KvSetThreadRequest(PKvHTTPServerRequest ARequest);

// Logon credentials: UTF-8 where the bytes are valid UTF-8, any other byte
// in the ANSI code page.
String KvDecodeCredentials(const std::string& ABytes);
// The "userName" and "password" of a logon form body, decoded.
void KvParseLogonForm(const std::string& ABody, String& AUserName, String& APassword);
// The value of AName in a redirect query "a=1&b=2", as received; empty when absent.
String KvOAuthQueryValue(const String& AQuery, const String& AName);

// The server's shared binding of the HTTP Server API, for the configuration
// component: a reference on the loaded API and its configuration calls (null
// handle, no overlapped record).
void KvLoadHttpApi();
void KvUnloadHttpApi();
HTTP_ULONG KvHttpSetServiceConfiguration(THTTP_SERVICE_CONFIG_ID AId, void* AInfo, HTTP_ULONG ALength);
HTTP_ULONG KvHttpDeleteServiceConfiguration(THTTP_SERVICE_CONFIG_ID AId, void* AInfo, HTTP_ULONG ALength);
HTTP_ULONG KvHttpQueryServiceConfiguration(THTTP_SERVICE_CONFIG_ID AId, void* AInput, HTTP_ULONG AInputLength,
                                           void* AOutput, HTTP_ULONG AOutputLength, HTTP_ULONG* AReturnLength);

}  // namespace Korvane
