// Pieces of the listener that its tests reach directly.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

// The text of a Date header for a time in seconds since 1970 (UTC):
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpApiDateText(int64_t AUnixSeconds);

}  // namespace Korvane
