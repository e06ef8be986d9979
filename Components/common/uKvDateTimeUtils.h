// Unit uKvDateTimeUtils: the system's calendar routines, its ISO 8601 text
// forms, local time and UTC, and the UTC markers that the type registry
// lists among its built-in types.
#pragma once

#include <vector>

#include "Rtl.h"

namespace Korvane {

// A date, time or date-time value that is in UTC. They share the storage of
// the date-time types and have descriptions of their own, so that the type
// registry and the serializers can tell them apart, also in a field or a
// property declared of one of them.
struct TKvUTCDate : TDate {
  constexpr TKvUTCDate() = default;
  constexpr explicit TKvUTCDate(double AValue) : TDate(AValue) {}
  constexpr TKvUTCDate(TDate AValue) : TDate(AValue.Value) {}
};
struct TKvUTCTime : TTime {
  constexpr TKvUTCTime() = default;
  constexpr explicit TKvUTCTime(double AValue) : TTime(AValue) {}
  constexpr TKvUTCTime(TTime AValue) : TTime(AValue.Value) {}
};
struct TKvUTCDateTime : TDateTime {
  constexpr TKvUTCDateTime() = default;
  constexpr explicit TKvUTCDateTime(double AValue) : TDateTime(AValue) {}
  constexpr TKvUTCDateTime(TDateTime AValue) : TDateTime(AValue.Value) {}
};
PTypeInfo KvUTCDateTypeInfo();
PTypeInfo KvUTCTimeTypeInfo();
PTypeInfo KvUTCDateTimeTypeInfo();

namespace KvRtti {
template <>
struct Describer<TKvUTCDate> {
  static PTypeInfo Create() { return KvUTCDateTypeInfo(); }
};
template <>
struct Describer<TKvUTCTime> {
  static PTypeInfo Create() { return KvUTCTimeTypeInfo(); }
};
template <>
struct Describer<TKvUTCDateTime> {
  static PTypeInfo Create() { return KvUTCDateTimeTypeInfo(); }
};
}  // namespace KvRtti

// Resource strings.
inline constexpr char16_t SInvalidTime[] = u"Invalid time passed.\r\nThere are not more than 60 seconds in a minute.";
inline constexpr char16_t STimeConvertError[] = u"An error has occurred while converting a string to a time format.";
inline constexpr char16_t STimeDecodeError[] = u"An error has occurred while decoding a time parameter";
inline constexpr char16_t SBetween0and59[] = u"The string '%s' must contain a value between 0 and 59";

// How a date-time text carries its zone.
enum TKvTimeZoneFormat : uint8_t {
  tzfNA,      // none: local time
  tzfOffset,  // "+hh:mm" or "-hh:mm"
  tzfUTC,     // "Z"
};

// A date-time text taken apart by KvDecodeISODateTime. Parts are stored as
// read, without validation; the value methods raise EConvertError for parts
// that form no date or time.
struct TKvDateTimeParts {
  bool HasDate = false;
  Word Year = 0;
  Word Month = 0;
  Word Day = 0;
  bool HasTime = false;
  Word Hour = 0;
  Word Min = 0;
  Word Sec = 0;
  Word MSec = 0;
  bool IsBC = false;  // negates Date, Time and DateTime
  TKvTimeZoneFormat TimeZoneFormat = tzfNA;
  int16_t OffSet = 0;  // minutes east of UTC, with tzfOffset

  TDate Date() const;
  TTime Time() const;
  TDateTime DateTime() const;
  // DateTime moved to UTC by the zone: the offset subtracted, "Z" as is,
  // no zone read as local time.
  TKvUTCDateTime UTC() const;
};

// A length of time: whole months (years as 12) and exact seconds.
struct TKvDuration {
  bool Negative = false;
  Integer Months = 0;
  double Seconds = 0;

  TKvDuration() = default;
  TKvDuration(Integer AMonths, double ASeconds, bool ANegative)
      : Negative(ANegative), Months(AMonths), Seconds(ASeconds) {}
  static TKvDuration Create(Integer AMonths, double ASeconds, bool ANegative) {
    return TKvDuration(AMonths, ASeconds, ANegative);
  }
};

enum TKvDecodeType : uint8_t { dtYear,
                               dtMonth,
                               dtDayOfYear,
                               dtDayOfMonth };
enum TKvWorkDayAdjustment : uint8_t { wdLast,
                                      wdNext };
// What a time text means to KvStrToTimeToInt.
enum TKvTimeRange : uint8_t { trDuration,
                              trPointOfTime,
                              trEndTime };
// How a duration text is written, for KvStrToTimeToInt.
enum TKvTimeFormat : uint8_t { tfNone,
                               tfHourMin,
                               tfHourMinSec,
                               tfDecHourM2,
                               tfDecHourM3,
                               tfDecMinM2 };
enum TKvWeekFormat : uint8_t { wfYearWeek,
                               wfWeek };
enum TKvDatePeriod : uint8_t { dpNone,
                               dpYear,
                               dpHalfYear,
                               dpQuarter,
                               dpFourWeeks,
                               dpMonth,
                               dpWeek,
                               dpDay };

// ---------------------------------------------------------------------------
// ISO 8601 text.

// Reads "[-]yyyy[-]mm[-]dd[Thh:mm[:ss[.fff]]][Z|+hh:mm|-hh:mm]" or a time
// alone ("hh:mm..."). The empty text and "0" give an empty result. A text
// that ends early raises EKvTextParserEOF, a non-digit EConvertError. One
// character after the minutes is skipped whatever it is, so "12:30Z" has no
// zone; the fraction is cut to milliseconds.
TKvDateTimeParts KvDecodeISODateTime(const String& AValue);
// Never raises: on failure only the parts of ADefault are filled in, with
// HasDate and HasTime false.
TKvDateTimeParts KvDecodeISODateTimeDef(const String& AValue, TDateTime ADefault);
// The writers raise EConvertError SNoISODateTime for NaN, infinities and
// values outside the years 1 to 9999.
inline constexpr char16_t SNoISODateTime[] = u"The value %s is no date and time of the years 1 to 9999";
String KvDateToISOStr(TDateTime AValue);                         // 2021-03-04
String KvDateTimeToISOStr(TDateTime AValue, bool AIncludeMSec);  // 2021-03-04T10:20:30[.500]
// The time of day after the date 1899-12-30: 1899-12-30T13:05:00.
String KvTimeToISOStr(TDateTime AValue, bool AIncludeMSec);
// Older readers by character positions; they answer local time.
TDateTime KvISOStrToDate(const String& AValue);
TDateTime KvISOStrToTime(const String& AValue);
TDateTime KvISOStrToDateTime(const String& AValue);

TKvDuration KvEncodeDuration(Word AYears, Word AMonths, Word ADays, Word AHours, Word AMinutes, Word ASeconds,
                             Word AMSecs, bool ANegative);

// ---------------------------------------------------------------------------
// Local time and UTC by the system's rules for the local zone (TZ honoured).
// A local time that occurs twice is read as standard time.
TDateTime KvUTCToLocal(TDateTime AValue);
TDateTime KvLocalToUTC(TDateTime AValue);
// The offset of local time from UTC at a local time: ATotalMinutes exact and
// signed (east positive); AHours and AMinutes of its absolute value, with 58
// and 59 minutes rounded up to the next hour and 1 and 2 down to 0.
void KvCalcTimeZoneOffset(TDateTime AValue, Integer& ATotalMinutes, Word& AHours, Word& AMinutes);
// "GMT +1", "GMT -5" or "GMT": the current offset in whole hours.
String KvGetTimeZone();

// ---------------------------------------------------------------------------
// Calendar. Weekdays are 1 = Sunday .. 7 = Saturday here (DayOfWeek).

TDateTime KvBOMonth(Word AYear, Word AMonth);
TDateTime KvBOMonth(TDateTime AValue);
TDateTime KvEOMonth(Word AYear, Word AMonth);
TDateTime KvEOMonth(TDateTime AValue);
TDateTime KvBOYear(Word AYear);
TDateTime KvBOYear(TDateTime AValue);
TDateTime KvEOYear(Word AYear);
TDateTime KvEOYear(TDateTime AValue);
// The week's first day AFirstDayOfWeek (1 = Sunday); the time is kept.
TDateTime KvBOWeek(TDateTime AValue, Integer AFirstDayOfWeek);
TDateTime KvEOWeek(TDateTime AValue);        // the Saturday, time kept
TDateTime KvEOWeek(Word AYear, Word AWeek);  // the Sunday of that ISO week
// Raise EConvertError when the result leaves the years 1 to 9999. A day that
// the target month lacks becomes its last day.
TDateTime KvAddYears(TDateTime AValue, Integer ACount);
TDateTime KvAddQuarters(TDateTime AValue, Integer ACount);
TDateTime KvAddMonths(TDateTime AValue, Integer ACount);
TDateTime KvAddWeeks(TDateTime AValue, Integer ACount);
TDateTime KvAddDays(TDateTime AValue, Integer ACount);
TDateTime KvAddHrs(TDateTime AValue, Integer ACount);
TDateTime KvAddMins(TDateTime AValue, Integer ACount);
TDateTime KvAddSecs(TDateTime AValue, Integer ACount);
TDateTime KvAddMSecs(TDateTime AValue, Integer ACount);
Word KvDaysInMonth(Word AYear, Word AMonth);  // 0 for a month outside 1..12
Word KvDaysInMonth(TDateTime AValue);
Word KvDaysInYear(Word AYear);
Word KvDaysInYear(TDateTime AValue);
Word KvDecodeDate(TDateTime AValue, TKvDecodeType AType);
Word KvDayOfMonth(TDateTime AValue);
Word KvDayOfYear(TDateTime AValue);  // 1 January is 1
TDateTime KvFirstThursdayOfYear(Word AYear);
TDateTime KvFirstThursdayOfYear(TDateTime AValue);
// The Monday of ISO week AWeek: three days before the year's first Thursday,
// plus the weeks.
TDateTime KvWeekToDate(Word AYear, Word AWeek);
// Not the ISO week number: whole weeks since the Monday of ISO week 1 of the
// date's own year, plus one. Days of early January before that Monday count
// as week 1, and the last days of December can give 53.
Word KvWeekOfYear(TDateTime AValue);
// The same with two digits, after the four-digit year when AWithYear (202105).
String KvWeekOfYear(TDateTime AValue, bool AWithYear);
// Saturday and Sunday moved to the Friday before (wdLast) or the Monday
// after (wdNext); dates not above 0 unchanged.
TDateTime KvClosestWeekDay(TDateTime AValue, TKvWorkDayAdjustment AAdjustment);
Integer KvDateCompare(TDateTime AValue1, TDateTime AValue2);  // whole days 1 - 2
Integer KvCalculateAge(TDateTime ABirthDate);                 // whole years until today
// The minute up to the next multiple of AStepMinutes, seconds cut.
TDateTime KvRoundTime(TDateTime AValue, Integer AStepMinutes);
// The locale's short date format with a four-digit year.
String KvShortDateFormatY2k();

// ---------------------------------------------------------------------------
// Text forms of times and local dates.

// Seconds as h:mm or h:mm:ss with the locale's time separator, rounded to
// whole seconds (halves to even): 5400 gives 1:30, -90 with seconds -0:01:30.
String KvTimeToStr(double ASeconds, bool AWithSeconds);
// A time text as seconds. Points of time (trPointOfTime, trEndTime; "24..."
// ends the day) are read with the locale's rules, failures raising Exception
// STimeDecodeError. Durations: tfHourMin raises Exception SInvalidTime for
// minutes above 59; tfHourMinSec raises EConvertError STimeConvertError for
// hours from ALimit div 3600 on, or minutes or seconds outside 0..59. A
// leading "-" negates. Any result beyond the Integer range raises
// EConvertError STimeConvertError.
Integer KvStrToTimeToInt(const String& AValue, bool AWithSeconds, TKvTimeRange ARange, TKvTimeFormat AFormat,
                         Integer ALimit);
// "dd-MM-yyyy" with an optional time; 0 for anything unreadable.
TDateTime KvStrToDateTime(const String& AValue);
// "JAN  1 2021 12:00:00:000AM" and back.
String ConvertDateTimeToLUO(TDateTime AValue);
TDateTime ConvertLUOToDateTime(const String& AValue);

// ---------------------------------------------------------------------------
// Time zones: the built-in table of abbreviations, and a zone's two yearly
// transitions.

struct TKvTimeZone {
  String Abbreviation;  // the key: "PST", "UTC+1.2"
  String Name;          // English description; may be empty
  String MsName;        // Windows time-zone identifier; may be empty
  Integer Bias = 0;     // minutes east of UTC

  TKvTimeZone() = default;
  // The identifier comes before the description, unlike the fields.
  TKvTimeZone(const String& AAbbreviation, const String& AMsName, const String& AName, Integer ABias)
      : Abbreviation(AAbbreviation), Name(AName), MsName(AMsName), Bias(ABias) {}
  static TKvTimeZone Create(const String& AAbbreviation, const String& AMsName, const String& AName, Integer ABias) {
    return TKvTimeZone(AAbbreviation, AMsName, AName, ABias);
  }
};

// The process-wide table, filled once when kvcommon loads and only read
// afterwards. The first row of an abbreviation wins; later rows with the
// same key are not stored.
class TKvTimeZones {
 public:
  TKvTimeZones() = delete;

  // By abbreviation (case-sensitive), else the first row in table order
  // whose description or identifier equals ATimeZone ignoring case.
  static bool FindTimeZone(const String& ATimeZone, TKvTimeZone& TimeZone);
  // Raises Exception "Timezone %s not found!".
  static TKvTimeZone GetTimeZone(const String& ATimeZone);
  // The stored rows in table order.
  static const std::vector<TKvTimeZone>& Zones();

  // Run by kvcommon's load and unload; a use count makes each run once.
  static void ClassCreate();
  static void ClassDestroy();
};

// A zone's offset and the moments of the current year when standard and
// daylight time begin (0 when it keeps one offset).
struct TKvTimeZoneInfo {
  Integer Bias = 0;
  TDateTime StandardDate;
  TDateTime DaylightDate;
  Integer DaylightBias = 0;  // -60 for a summer time one hour ahead

  TKvTimeZoneInfo() = default;
  // Each date is the ADayOrder-th ADayOfWeek (1 = Monday .. 7 = Sunday) of
  // AMonth in the current year at ATime; an order past the last such day
  // gives the last; month 0 gives 0; a month above 12 raises EConvertError.
  TKvTimeZoneInfo(Integer ABias, TTime AStdTime, Integer AStdDayOrder, Integer AStdMonth, Integer AStdDayOfWeek,
                  Integer ADstBias, TTime ADstTime, Integer ADstDayOrder, Integer ADstMonth, Integer ADstDayOfWeek);
  static TKvTimeZoneInfo Create(Integer ABias, TTime AStdTime, Integer AStdDayOrder, Integer AStdMonth,
                                Integer AStdDayOfWeek, Integer ADstBias, TTime ADstTime, Integer ADstDayOrder,
                                Integer ADstMonth, Integer ADstDayOfWeek) {
    return TKvTimeZoneInfo(ABias, AStdTime, AStdDayOrder, AStdMonth, AStdDayOfWeek, ADstBias, ADstTime, ADstDayOrder,
                           ADstMonth, ADstDayOfWeek);
  }
};

// The local zone for the current year, from the system's tzdata.
TKvTimeZoneInfo KvLocalTimeZone();
// The order of the date's weekday within its month: 1 for days 1 to 7 ..
// 5 for 29 to 31.
Integer KvNthWeekDayOfMonth(TDateTime AValue);

// ---------------------------------------------------------------------------
// Cron schedules: minute, hour, day of the month, month, day of the week.
//
// Unlike classic cron, a restricted day of the month and a restricted day of
// the week must both select a day ("0 9 13 * 5" is Friday the 13th only, not
// every 13th and every Friday). Month and day names ("jan", "mon") are read
// only as items of a comma list. "*/S" and "A-B/S" step by S. The weekday 0
// is Sunday, as 7 is.

inline constexpr char16_t SInvalidScheduleFormat[] = u"Invalid Schedule Format (%s)!";
inline constexpr char16_t SInvalidScheduleValue[] = u"Invalid Format (%s in %s is out of bounds)!";
inline constexpr char16_t SScheduleSelectsNothing[] = u"The schedule selects no point of time!";

enum TKvCronScheduleOperator : uint8_t { csoAny = 0,
                                         csoList = 1,
                                         csoSingle = 2 };

using TKvCronScheduleMinutes = uint8_t;  // 0 to 59
using TKvCronScheduleHours = uint8_t;    // 0 to 23
using TKvCronScheduleDays = uint8_t;     // 1 to 31
using TKvCronScheduleMonths = uint8_t;   // 1 to 12
using TKvCronScheduleDOWs = uint8_t;     // 0 to 7, 1 = Monday, 0 and 7 = Sunday

// One field: every value, a set of flags indexed by the field's own values
// (List[v - low]), or one value.
template <uint8_t Low, uint8_t High>
struct TKvCronScheduleField {
  static constexpr uint8_t cLow = Low;
  static constexpr uint8_t cHigh = High;
  TKvCronScheduleOperator OperatorType = csoAny;
  union {
    bool List[High - Low + 1];
    uint8_t At;
  };
  TKvCronScheduleField() : List{} {}
  bool InSchedule(unsigned AValue) const {
    switch (OperatorType) {
      case csoAny:
        return true;
      case csoSingle:
        return AValue == At;
      default:
        return AValue >= Low && AValue <= High && List[AValue - Low];
    }
  }
};
using TKvCronScheduleMinute = TKvCronScheduleField<0, 59>;
using TKvCronScheduleHour = TKvCronScheduleField<0, 23>;
using TKvCronScheduleDay = TKvCronScheduleField<1, 31>;
using TKvCronScheduleMonth = TKvCronScheduleField<1, 12>;
using TKvCronScheduleDOW = TKvCronScheduleField<0, 7>;

struct TKvCronSchedule {
  TKvCronScheduleMinute Minute;
  TKvCronScheduleHour Hour;
  TKvCronScheduleDay DayOfTheMonth;
  TKvCronScheduleMonth Month;
  TKvCronScheduleDOW DayOfTheWeek;

  TKvCronSchedule() = default;
  // EInvalidArgument SInvalidScheduleFormat unless there are five fields
  // (split at blanks), SInvalidScheduleValue for a value, range end or step
  // outside its field, an empty list item or an unknown name.
  explicit TKvCronSchedule(const String& ASchedule);
  static TKvCronSchedule Create(const String& ASchedule) { return TKvCronSchedule(ASchedule); }

  // The first whole minute after AUTCDateTime that the schedule selects, on
  // the same time scale. EInvalidArgument SScheduleSelectsNothing when no
  // date can meet it (a field selecting nothing, a day no selected month
  // has); EConvertError when the search passes the year 9999.
  TDateTime GetNextEvent(TDateTime AUTCDateTime) const;

  bool MinuteInSchedule(unsigned AValue) const { return Minute.InSchedule(AValue); }
  bool HourInSchedule(unsigned AValue) const { return Hour.InSchedule(AValue); }
  bool DayOfTheMOnthInSchedule(unsigned AValue) const { return DayOfTheMonth.InSchedule(AValue); }
  bool MonthInSchedule(unsigned AValue) const { return Month.InSchedule(AValue); }
  bool DayOfTheWeekInSchedule(unsigned AValue) const { return DayOfTheWeek.InSchedule(AValue == 0 ? 7 : AValue); }
};

}  // namespace Korvane
