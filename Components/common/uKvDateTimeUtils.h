// Unit uKvDateTimeUtils: the system's calendar routines. So far the UTC
// markers that the type registry lists among its built-in types.
#pragma once

#include "Rtl.h"

namespace Korvane {

// A date, time or date-time value that is in UTC. They share the storage of
// the date-time types and have descriptions of their own, so that the type
// registry and the serializers can tell them apart.
using TKvUTCDate = TDate;
using TKvUTCTime = TTime;
using TKvUTCDateTime = TDateTime;
PTypeInfo KvUTCDateTypeInfo();
PTypeInfo KvUTCTimeTypeInfo();
PTypeInfo KvUTCDateTimeTypeInfo();

// Local time and UTC by the system's rules for the local zone (TZ honoured).
// A local time that occurs twice is read as standard time.
TDateTime KvUTCToLocal(TDateTime AValue);
TDateTime KvLocalToUTC(TDateTime AValue);

} // namespace Korvane
