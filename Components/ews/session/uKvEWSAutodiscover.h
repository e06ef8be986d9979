// Autodiscover: from a mailbox's e-mail address to the URL of its EWS
// service. The session's own operations are declared with the session; this
// header holds the process-wide endpoints of the hosted service and the
// readers and writers the discovery is made of, which need no network.
#pragma once

#include <vector>

#include "RtlString.h"
#include "uKvEWSInterfaces.h"
#include "uKvHTTPBase.h"
#include "uKvHTTPClient_Types.h"
#include "uKvXMLDOMIntf.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSNoEMailAddress[] = u"No EMail address specified!";
inline constexpr char16_t _cKvEWSADMissingCredentials[] = u"Cannot Autodiscover because of missing credentials!";
inline constexpr char16_t _cKvEWSADFailed[] = u"Failed to determine the Autodiscover URL!";
inline constexpr char16_t _cKvEWSADNameNotResolved[] = u"NAME_NOT_RESOLVED: The specified host \"%s\" could not be found!";
inline constexpr char16_t _cKvEWSADLoginFailure[] =
    u"LOGIN_FAILURE: Either an invalid name and/or password were provided!";
inline constexpr char16_t _cKvEWSADAuthFailure[] = u"Authentication Failure!";
inline constexpr char16_t _cKvEWSADNoData[] = u"The server did not return any data!";
inline constexpr char16_t _cKvEWSADInvalidData[] = u"The server did not return valid data!";
inline constexpr char16_t _cKvEWSADErrorCode[] = u"ErrorAutoDiscoverFailed";
inline constexpr char16_t _cKvEWSSrvPort[] = u"The EWS Server should be accessible on port 443!";
inline constexpr char16_t _cKvEWSNoDnsApi[] = u"Failed to load dnsapi.dll";
inline constexpr char16_t _cKvEWSNoDnsQuery[] = u"Failed to load DnsQuery_A function";
inline constexpr char16_t _cKvEWSNoDnsFree[] = u"Failed to load DnsRecordListFree function";
inline constexpr char16_t _cKvEWSADNoEwsUrl[] =
    u"The Autodiscover answer names no EwsUrl: it has neither an EXPR nor an EXCH protocol with one!";
inline constexpr char16_t _cKvEWSADNoRedirectAddr[] =
    u"The Autodiscover answer of the action redirectAddr has no RedirectAddr!";
inline constexpr char16_t _cKvEWSADNoRedirectUrl[] =
    u"The Autodiscover answer of the action redirectUrl has no RedirectUrl!";
inline constexpr char16_t _cKvEWSADTooManyRedirects[] = u"Autodiscover was redirected more than %d times!";
inline constexpr char16_t _cKvEWSADRedirectUrlNotHttps[] =
    u"The Autodiscover answer redirects to \"%s\", which is not an https URL: no credentials are sent there!";
inline constexpr char16_t _cKvEWSADServiceUrlNotHttps[] =
    u"Autodiscover found the EWS Service URL \"%s\", which is not an https URL: no credentials are sent there!";
// The Autodiscover redirects a logon follows at most.
inline constexpr Integer cKvEWSMaxAutodiscoverRedirects = 10;

inline constexpr char16_t cKvEWSPoxRequestSchema[] =
    u"http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006";
inline constexpr char16_t cKvEWSPoxResponseSchema[] =
    u"http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a";

// The hosted service's endpoints, one record for the process; the
// defaults are the documented ones.
struct TKvEWSOnlineEndpoints {
  // Host of the JSON Autodiscover service.
  String AutodiscoverHost = u"outlook.office365.com";
  // The fixed POX Autodiscover endpoint.
  String PoxAutodiscoverUrl = u"https://autodiscover-s.outlook.com/autodiscover/autodiscover.xml";
  // Appended to the domain's first label for a tenant's mail domain.
  String TenantMailDomainSuffix = u".mail.onmicrosoft.com";
};
TKvEWSOnlineEndpoints& KvEWSOnlineEndpoints();

// The text after the first "@" (the whole address without one), and that
// text's first label ("" without a ".").
String KvEWSAddressDomain(const String& AEMail);
String KvEWSAddressLabel(const String& AEMail);

// The POX candidates in probing order: five, or eight when AServiceUrl
// contains "office365".
std::vector<String> KvEWSAutodiscoverCandidates(const String& AEMail, const String& AServiceUrl);

// The request body, the address escaped as character data.
String KvEWSPoxRequestBody(const String& AEMail);

// The URL of the JSON service for an address and protocol; the address is
// percent-encoded but for letters, digits and "-._~@".
String KvEWSJsonAutodiscoverUrl(const String& AEMail, const String& AProtocol);

// The "Url" member of a JSON answer: "" unless the status is 200 and the
// content type contains "json". A body that is no JSON raises the reader's
// parse error.
String KvEWSReadJsonAnswer(Word AStatus, const String& AContentType, const String& ABody);

// The POX answer's document, or EEWSException ("ErrorAutoDiscoverFailed",
// HTTP code 0) by the status, an empty body, a foreign root or an Error
// element.
TIntf<IKvDOMDocument> KvEWSReadPoxAnswer(const TKvHTTPStatus& AStatus, const String& ABody);

// The EWS URL of a POX answer: the EXPR protocol's EwsUrl, else the EXCH
// protocol's; EEWSException ("ErrorAutoDiscoverFailed") without either.
String KvEWSPoxEwsUrl(IKvDOMDocument* ADocument);

// What a POX answer's Account asks for: the EWS URL of its settings, or
// the address or URL discovery is to go on with. An answer naming none of
// them raises EEWSException saying which is missing.
enum class TKvEWSPoxAction { Settings, RedirectAddr, RedirectUrl };
struct TKvEWSPoxAccount {
  TKvEWSPoxAction Action = TKvEWSPoxAction::Settings;
  String Value;  // the EwsUrl, the RedirectAddr or the RedirectUrl
};
TKvEWSPoxAccount KvEWSReadPoxAccount(IKvDOMDocument* ADocument);

// Whether a URL's scheme is https (in any letter case).
bool KvEWSIsHttpsUrl(const String& AURL);

// Whether a probe may follow a redirect to ALocation for AEMail: https,
// not a site's front page on a "www" host, and a host in the address's
// domain or its subdomains or one of the hosted endpoints. AHostRefused is
// set when the host was the reason.
bool KvEWSRedirectAllowed(const String& AEMail, const TKvURLData& ALocation, bool& AHostRefused);

// Whether the logon may take an SRV target for AEMail: one inside the
// address's domain always, another only when AAllowForeign (unauthenticated
// DNS chose it, whatever the certificate proves). A target skipped gets a
// warning line naming it.
bool KvEWSSrvTargetUsable(const String& AEMail, const String& ATarget, bool AAllowForeign);

// The EEWSException an exception raised while posting becomes. AHookCode
// is the transport error the request-error hook saw (0 for none).
EEWSException KvEWSAutodiscoverPostError(const Exception& AError, const String& ADomain, Cardinal AHookCode);

}  // namespace Korvane
