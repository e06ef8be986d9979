// The local time zone of the class library (TTimeZone.Local), over the
// system's tzdata: localtime_r with the TZ variable re-read on every call.
#pragma once

#include "RtlString.h"
#include "RtlCurrencyDateTime.h"

namespace Korvane {

class TTimeZone {
 public:
  // The zone the process runs in; follows later changes of TZ.
  static const TTimeZone& Local();

  // A local time that the clock shows twice is read as standard time (the
  // smaller offset), unless AForceDaylight. A local time that the clock skips is read with
  // the offset in force before the skip.
  TDateTime ToUniversalTime(TDateTime ALocal, bool AForceDaylight = false) const;
  TDateTime ToLocalTime(TDateTime AUniversal) const;
  // Seconds east of UTC at a moment given in UTC.
  Integer UtcOffsetAt(TDateTime AUniversal) const;
  // Seconds east of UTC now.
  Integer UtcOffset() const;
  // The local clock readings (on the clock that is about to be left) at
  // which standard time and daylight time (the larger offset) begin in
  // AYear; false when the zone keeps one offset all year.
  bool YearTransitions(Word AYear, TDateTime& AStandardStart, TDateTime& ADaylightStart) const;

 private:
  TTimeZone() = default;
};

}  // namespace Korvane
