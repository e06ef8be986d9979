// The signing key of Signature Version 4, for the unit and its tests.
#pragma once

#include <array>

#include "Rtl.h"

namespace Korvane {

// HMAC-SHA256 chain "AWS4" + secret, date stamp, region, service,
// "aws4_request". The caller wipes the result.
void KvAWSSigningKey(const String& ASecret, const String& ADateStamp, const String& ARegion,
                     const String& AService, std::array<unsigned char, 32>& AKey);

}  // namespace Korvane
