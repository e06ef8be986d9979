// The local time zone over tzdata. Every call reloads the zone first
// (TZoneReload): glibc's localtime_r keeps the zone it loaded last and does
// not look at TZ again.
#include "RtlTimeZone.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "RtlFormat.h"

namespace Korvane {

namespace {

constexpr double KUnixEpoch = 25569.0;  // 1970-01-01 as a TDateTime

// A TDateTime below 0 keeps its time of day as a positive fraction
// (-1.25 is 1899-12-29 06:00); the linear form counts days straight on.
double Linear(double AValue) {
  if (AValue >= 0) return AValue;
  const double day = std::trunc(AValue);
  return day + (day - AValue);
}

double FromLinear(double ALinear) {
  const double day = std::floor(ALinear);
  return day >= 0 ? ALinear : day - (ALinear - day);
}

// Whole seconds since 1970 of a linear day count, on the millisecond grid
// so that 10:00 minus a rounding error stays 10:00.
bool UnixSeconds(double ALinear, int64_t& ASeconds) {
  const double ms = std::round((ALinear - KUnixEpoch) * 86400000.0);
  if (!std::isfinite(ms) || std::fabs(ms) > 1e17) return false;
  const int64_t m = static_cast<int64_t>(ms);
  ASeconds = m >= 0 ? m / 1000 : -((-m + 999) / 1000);
  return true;
}

struct TOffset {
  long Seconds = 0;
  bool Daylight = false;
};

TOffset OffsetAt(int64_t ASeconds) {
  const std::time_t t = static_cast<std::time_t>(ASeconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  return {tm.tm_gmtoff, tm.tm_isdst > 0};
}

// tzset() frees and replaces the zone name it keeps; glibc's own lock is
// invisible to the race detector, so every reload and the readings that
// follow it go through one lock of ours.
std::mutex& ZoneLock() {
  static std::mutex LLock;
  return LLock;
}

// With TZ unset, tzset() looks at the system's zone file again (a stat of
// it) on every call, which cost more than the rest of a conversion; it runs
// then at most once a second. A change of TZ, or a tzset() of anyone else
// that loaded another zone, is seen at the next call as before. With TZ set
// glibc itself only compares the text and returns.
class TZoneReload {
 public:
  TZoneReload() {
    const char* LTZ = getenv("TZ");
    const auto LNow = std::chrono::steady_clock::now();
    if (LTZ || !FUnsetLoaded || LNow - FAt >= std::chrono::seconds(1) || !Unchanged()) {
      tzset();
      FUnsetLoaded = !LTZ;
      FAt = LNow;
      Remember();
    }
  }

 private:
  std::lock_guard<std::mutex> FGuard{ZoneLock()};
  // What glibc showed after the last reload: another zone loaded since
  // shows in one of them.
  static bool Unchanged() {
    return tzname[0] == FNames[0] && tzname[1] == FNames[1] && timezone == FOffset && daylight == FDaylight;
  }
  static void Remember() {
    FNames[0] = tzname[0];
    FNames[1] = tzname[1];
    FOffset = timezone;
    FDaylight = daylight;
  }
  // Under ZoneLock.
  static inline bool FUnsetLoaded = false;
  static inline std::chrono::steady_clock::time_point FAt{};
  static inline const char* FNames[2] = {nullptr, nullptr};
  static inline long FOffset = 0;
  static inline int FDaylight = 0;
};

}  // namespace

const TTimeZone& TTimeZone::Local() {
  static const TTimeZone LLocal;
  return LLocal;
}

TDateTime TTimeZone::ToLocalTime(TDateTime AUniversal) const {
  const TZoneReload Reload;
  const double l = Linear(AUniversal.Value);
  int64_t s;
  if (!UnixSeconds(l, s)) return AUniversal;
  return TDateTime(FromLinear(l + OffsetAt(s).Seconds / 86400.0));
}

TDateTime TTimeZone::ToUniversalTime(TDateTime ALocal, bool AForceDaylight) const {
  const TZoneReload Reload;
  const double l = Linear(ALocal.Value);
  int64_t wall;
  if (!UnixSeconds(l, wall)) return ALocal;
  // The offsets in force a day around are the only ones that can map onto
  // this clock reading; each that maps back to itself is a reading of it.
  const TOffset before = OffsetAt(wall - 86400);
  const TOffset candidates[] = {before, OffsetAt(wall + 86400), OffsetAt(wall)};
  bool found = false;
  TOffset chosen = before;
  for (const TOffset& c : candidates) {
    const TOffset back = OffsetAt(wall - c.Seconds);
    if (back.Seconds != c.Seconds) continue;
    if (!found) {
      chosen = back;
      found = true;
      continue;
    }
    if (back.Seconds == chosen.Seconds) continue;
    // Two readings: the smaller offset is standard time, the larger daylight
    // time. Not tzdata's flag: Dublin marks its winter as the saving period.
    if (AForceDaylight ? back.Seconds > chosen.Seconds : back.Seconds < chosen.Seconds) chosen = back;
  }
  return TDateTime(FromLinear(l - chosen.Seconds / 86400.0));
}

Integer TTimeZone::UtcOffsetAt(TDateTime AUniversal) const {
  const TZoneReload Reload;
  int64_t s;
  if (!UnixSeconds(Linear(AUniversal.Value), s)) return 0;
  return static_cast<Integer>(OffsetAt(s).Seconds);
}

Integer TTimeZone::UtcOffset() const {
  const TZoneReload Reload;
  return static_cast<Integer>(OffsetAt(static_cast<int64_t>(std::time(nullptr))).Seconds);
}

bool TTimeZone::YearTransitions(Word AYear, TDateTime& AStandardStart, TDateTime& ADaylightStart) const {
  const TZoneReload Reload;
  AStandardStart = TDateTime();
  ADaylightStart = TDateTime();
  std::tm first{};
  first.tm_year = AYear - 1900;
  first.tm_mday = 1;
  const int64_t from = static_cast<int64_t>(timegm(&first)) - 2 * 86400;
  const int64_t till = from + 370 * 86400;
  bool any = false;
  TOffset prev = OffsetAt(from);
  for (int64_t day = from + 86400; day <= till; day += 86400) {
    const TOffset cur = OffsetAt(day);
    if (cur.Daylight != prev.Daylight) {
      // The first second of the new state.
      int64_t lo = day - 86400, hi = day;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (OffsetAt(mid).Daylight == cur.Daylight)
          hi = mid;
        else
          lo = mid;
      }
      const TDateTime reading(KUnixEpoch + static_cast<double>(hi + prev.Seconds) / 86400.0);
      Word y, m, d;
      DecodeDate(reading, y, m, d);
      if (y == AYear) {
        // Daylight time is the state with the larger offset, whatever the
        // flag says (a negative save flags the winter).
        const bool daylight = cur.Seconds != prev.Seconds ? cur.Seconds > prev.Seconds : cur.Daylight;
        (daylight ? ADaylightStart : AStandardStart) = reading;
        any = true;
      }
    }
    prev = cur;
  }
  return any;
}

TDateTime Now() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const double utc = KUnixEpoch + static_cast<double>(ms) / 86400000.0;
  return TTimeZone::Local().ToLocalTime(TDateTime(utc));
}

}  // namespace Korvane
