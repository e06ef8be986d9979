// The SOAP envelope versions as the application server's responders and its
// error replies tell them apart (not installed).
#pragma once

#include <string>

#include "Rtl.h"

namespace Korvane {

inline constexpr char16_t SKvSOAP11EnvelopeNamespace[] = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char16_t SKvSOAP12EnvelopeNamespace[] = u"http://www.w3.org/2003/05/soap-envelope";
inline constexpr char SKvSOAP12ContentType[] = "application/soap+xml; charset=utf-8";

// The namespace of the document element, read from its start tag alone;
// empty when the text holds none.
String KvSOAPEnvelopeNamespaceOf(const std::string& AXML);

}  // namespace Korvane
