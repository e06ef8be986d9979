// The class library's URL coding of its web-broker framework.
#pragma once

#include "RtlString.h"

namespace Korvane {

// The UTF-8 bytes of AText: letters, digits and "*-._@/" stay, a blank
// becomes "+", every other byte "%" and two upper-case hexadecimal digits.
String HTTPEncode(const String& AText);

}  // namespace Korvane
