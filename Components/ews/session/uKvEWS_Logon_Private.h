// The logon's readers of the server's answers, apart from the session so
// that the tests and the fuzz targets reach them without a network.
#pragma once

#include <vector>

#include "uKvEWSInterfaces.h"
#include "uKvSOAPTypes.h"

namespace Korvane {

inline constexpr char16_t _cKvEWSLogonParamsInvalid[] = u"One or more logon-parameters were invalid.";
inline constexpr char16_t _cKvEWSLoadProfileFailed[] = u"Failed to load profile \"%s\"!";
inline constexpr char16_t _cKvEWSNoProfileSelected[] = u"No profile selected!";
inline constexpr char16_t _cKvEWSParentWndRequired[] =
    u"You've enabled the \"%0:s.PasswordDialog\" property, but you haven't specified a value for the "
    u"\"%0:s.ParentWnd\" property!\r\nA value for this property is required to show this dialog.";
inline constexpr char16_t _cKvEWSNameNotResolved[] = u"NAME_NOT_RESOLVED: The specified EWS Service \"%s\" could not be found!";
inline constexpr char16_t _cKvEWSADNameNotResolvedUrl[] =
    u"NAME_NOT_RESOLVED: The autodiscover returned the following url for the EWS Service \"%s\", however, the "
    u"service could not be found!";
inline constexpr char16_t _cKvEWSConnectionFailed[] = u"ErrorConnectionFailed";
// The version probe's mailbox: an address of a reserved domain, so that it
// can name no real mailbox.
inline constexpr char16_t cKvEWSProbeMailbox[] = u"logon-probe@example.invalid";

// The four declarations of every EWS envelope, in this order.
const std::vector<String>& KvEWSEnvelopeNamespaces();

// The ServerVersionInfo header of a probe's answer into AInfo; an answer
// without a SOAP header leaves AInfo. A header without the element raises
// EKvDomNotFound, a number that is no integer EConvertError.
void KvEWSReadServerVersionInfo(IKvSOAPResponse* AResponse, TServerVersionInfo& AInfo);

// The server version a ServerVersionInfo stands for: its Version text when
// that names a value (none above Exchange2016), else by its numbers.
TServerVersion KvEWSMapServerVersion(const TServerVersionInfo& AInfo);

// "(UTC+01:00)": the local zone's standard offset as the server's zone
// names begin; "(UTC+00:00)" for none.
String KvEWSLocalOffsetText();

// The time-zone context to keep after a GetServerTimeZones answer: ACurrent
// when the server offers it (or the answer lists no zones), else the Id of
// the first zone whose Name begins with AOffsetText, else ACurrent.
String KvEWSChooseTimeZone(TKvDOMElement* AResponse, const String& ACurrent, const String& AOffsetText);

}  // namespace Korvane
