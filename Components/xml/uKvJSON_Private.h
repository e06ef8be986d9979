// Text forms shared by the JSON units; not installed.
#pragma once

#include "Rtl.h"

namespace Korvane {

// Floats as the XML-schema form writes them: 15 significant digits, "."
// whatever the locale.
String KvJSONDoubleText(double AValue);
// A date-time Variant as yyyy-mm-ddThh:nn:ss.zzz (no zone).
String KvJSONDateTimeText(const Variant& AValue);

} // namespace Korvane
