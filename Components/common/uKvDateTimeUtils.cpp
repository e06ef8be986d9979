/*
 * Converts dates, times and durations between text, calendar fields and TDateTime, a count of days
 * from 1899-12-30 whose fraction is the time of day. ISO text takes one of two paths: TISOReader
 * fills a TKvDateTimeParts that keeps the zone as written and converts on request, while the
 * KvISOStrTo functions read fixed places and move zoned text to local time. The calendar functions
 * mostly split a value into year, month and day, work on these in whole numbers and encode them
 * again. A field out of range is turned into a number the encoder refuses, so that narrowing
 * cannot make it valid. Results also depend on the machine's time zone and on the global
 * FormatSettings.
 */
#include "uKvDateTimeUtils.h"

#include <cmath>
#include <limits>

#include "uKvClasses_TextParser.h"
#include "uKvSysUtils.h"

namespace Korvane {

// The function-local static builds the type info on the first call and hands out the same pointer
// afterwards, so it does not depend on the order of static initialisation. The two functions below
// work the same way.
PTypeInfo KvUTCDateTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<TDate>(), u"uKvDateTimeUtils", u"TKvUTCDate");
  return LInfo;
}

PTypeInfo KvUTCTimeTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<TTime>(), u"uKvDateTimeUtils", u"TKvUTCTime");
  return LInfo;
}

PTypeInfo KvUTCDateTimeTypeInfo() {
  static const PTypeInfo LInfo = KvDistinctType(TypeInfo<TDateTime>(), u"uKvDateTimeUtils", u"TKvUTCDateTime");
  return LInfo;
}

namespace {

// The whole days and the time of day of a value; below 0 the time of day is
// the positive fraction (-1.25 is 1899-12-29 06:00).
double DatePart(double AValue) { return std::trunc(AValue); }
double TimePart(double AValue) { return std::fabs(AValue - std::trunc(AValue)); }
// Rebuilds a value from whole days and a positive time of day. Below 0 the time must be
// subtracted: -1 and 0.25 give -1.25, whereas adding would give -0.75, a different day and time.
double Combine(double ADate, double ATime) { return ADate >= 0 ? ADate + ATime : ADate - ATime; }
// Puts a value on an even scale where later is always larger: -1.25 becomes -1 + 0.25 = -0.75.
// Differences across day 0 are right only on this scale.
double Linear(double AValue) { return AValue >= 0 ? AValue : DatePart(AValue) + TimePart(AValue); }

// EncodeDate with the year range checked before it is narrowed to a Word.
TDateTime EncodeDateChecked(Int64 AYear, Word AMonth, Word ADay) {
  // A plain cast would wrap 65537 to year 1. Year 0 is outside what EncodeDate accepts, so a bad
  // year fails there.
  return EncodeDate(AYear >= 1 && AYear <= 9999 ? static_cast<Word>(AYear) : 0, AMonth, ADay);
}

String Pad(Int64 AValue, Integer ALength) { return KvPadLeft(AValue, ALength, u'0'); }

// The class library's Copy: 1-based, clipped to the text.
String Sub(const String& S, Int64 AIndex, Int64 ACount) {
  // Places before the text use up the count, as in the class library: index -1 with count 4
  // becomes index 1 with count 2.
  if (AIndex < 1) {
    ACount += AIndex - 1;
    AIndex = 1;
  }
  if (ACount <= 0 || AIndex > static_cast<Int64>(S.size())) return String();
  return S.substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(ACount));
}

// Gives 0 outside the text, so callers can test a place without checking the length first.
Char CharAt(const String& S, Int64 AIndex) {
  return AIndex >= 1 && AIndex <= static_cast<Int64>(S.size()) ? S[static_cast<size_t>(AIndex - 1)] : Char(0);
}

bool IsDigit(Char C) { return C >= u'0' && C <= u'9'; }

// Milliseconds of a fraction's digits: "5" 500, "25" 250, "1239" 123.
Word FractionMSec(const String& ADigits) { return static_cast<Word>(StrToInt((ADigits + u"00").substr(0, 3))); }

// The reader of KvDecodeISODateTime over the text's UTF-16 units.
class TISOReader {
 public:
  // The parser takes a size in bytes, hence the factor sizeof(Char).
  explicit TISOReader(const String& AText)
      : FParser(const_cast<Char*>(AText.data()), AText.size() * sizeof(Char), CP_UTF16LE) {}

  Char Current() { return FParser.CurrChar(); }
  bool AtEnd() { return FParser.Eof(); }
  void Skip() { FParser.Next(); }
  // Two characters from the mark, as an integer. Two digits are added up
  // here; anything else goes to StrToInt for its answer and its error.
  Integer Two() {
    FParser.SetMark(tpMarkPos1);
    const Char c1 = FParser.CurrChar();
    FParser.Next();
    const Char c2 = FParser.CurrChar();
    FParser.Next();
    // Remembered for FourFromMark, which may only add up its own two digits if the first two were
    // digits as well.
    FDigits = IsDigit(c1) && IsDigit(c2);
    if (FDigits) return (c1 - u'0') * 10 + (c2 - u'0');
    return StrToInt(FParser.Selected(tpMarkPos1, tpCurPos, false));
  }
  // Two more characters, taken with the two before them.
  Integer FourFromMark(Integer AFirstTwo) {
    // Must directly follow Two, whose mark it relies on: for "2024" Two gave 20, and 20 * 100 + 2
    // * 10 + 4 is 2024. If any of the four is no digit, the whole text from the mark goes to
    // StrToInt.
    const Char c1 = FParser.CurrChar();
    FParser.Next();
    const Char c2 = FParser.CurrChar();
    FParser.Next();
    if (FDigits && IsDigit(c1) && IsDigit(c2)) return AFirstTwo * 100 + (c1 - u'0') * 10 + (c2 - u'0');
    return StrToInt(FParser.Selected(tpMarkPos1, tpCurPos, false));
  }
  // The digits from here on: their value (-1 for none) and, for the
  // fraction, their first three as milliseconds.
  Integer Digits(Word* AMSec = nullptr) {
    FParser.SetMark(tpMarkPos1);
    Integer count = 0, value = 0, ms = 0;
    for (Char c; !FParser.Eof() && IsDigit(c = FParser.CurrChar()); FParser.Next(), ++count) {
      // Nine digits fit an Integer; further ones are only counted here, and the end of the method
      // reads the longer text again from the mark.
      if (count < 9) value = value * 10 + (c - u'0');
      if (count < 3) ms += (c - u'0') * (count == 0 ? 100 : count == 1 ? 10
                                                                       : 1);
    }
    // A fraction may have any number of digits: those after the third are passed over without
    // rounding, and none at all gives 0.
    if (AMSec) {
      *AMSec = static_cast<Word>(ms);
      return 0;
    }
    if (count == 0) return -1;
    if (count <= 9) return value;
    return StrToInt(FParser.Selected(tpMarkPos1, tpCurPos, false));  // raises when too large
  }

 private:
  TKvTextParser FParser;
  bool FDigits = false;  // the last two characters were digits
};

}  // namespace

// ---------------------------------------------------------------------------
// TKvDateTimeParts

TDate TKvDateTimeParts::Date() const {
  // Without a date the result is the zero value, and the encoder is not called on unset fields.
  // For a BC date the day number is negated as a whole.
  if (!HasDate) return TDate();
  const double d = EncodeDate(Year, Month, Day).Value;
  return TDate(IsBC ? -d : d);
}

TTime TKvDateTimeParts::Time() const {
  if (!HasTime) return TTime();
  const double t = EncodeTime(Hour, Min, Sec, MSec).Value;
  return TTime(IsBC ? -t : t);
}

// Date and time are joined before the sign is turned. Negating the date first would make Combine
// work on the wrong side of 0. A missing date counts as day 0, a missing time as midnight.
TDateTime TKvDateTimeParts::DateTime() const {
  const double d = HasDate ? EncodeDate(Year, Month, Day).Value : 0;
  const double v = Combine(d, HasTime ? EncodeTime(Hour, Min, Sec, MSec).Value : 0);
  return TDateTime(IsBC ? -v : v);
}

TKvUTCDateTime TKvDateTimeParts::UTC() const {
  const TDateTime v = DateTime();
  // The offset is local time minus UTC, so it is taken off: 12:00 at +02:00 has OffSet 120 and
  // gives 10:00. Text without a zone is taken as local time of this machine.
  switch (TimeZoneFormat) {
    case tzfOffset: return KvAddMins(v, -OffSet);
    case tzfUTC: return v;
    default: return KvLocalToUTC(v);
  }
}

// ---------------------------------------------------------------------------
// ISO 8601 text

TKvDateTimeParts KvDecodeISODateTime(const String& AValue) {
  TKvDateTimeParts r;
  // Both texts stand for "no value" and return the default parts instead of raising an error.
  if (AValue.empty() || AValue == u"0") return r;
  TISOReader p(AValue);
  if (p.Current() == u'-') {
    r.IsBC = true;
    p.Skip();
  }
  // The first two characters can be an hour or the first half of a year; only the next one tells.
  // "12:30" has a colon there and is a time alone, while "2024-01-31" goes on to FourFromMark.
  Integer first = p.Two();
  if (p.Current() != u':') {
    r.HasDate = true;
    r.Year = static_cast<Word>(p.FourFromMark(first));
    // The dashes are optional, so "20240131" and "2024-01-31" give the same parts.
    if (p.Current() == u'-') p.Skip();
    r.Month = static_cast<Word>(p.Two());
    if (p.Current() == u'-') p.Skip();
    r.Day = static_cast<Word>(p.Two());
    // Without a T the text counts as a date alone, and what follows the day is not read.
    if (p.Current() != u'T') return r;
    p.Skip();
    first = p.Two();
  }
  r.HasTime = true;
  r.Hour = static_cast<Word>(first);
  p.Skip();
  r.Min = static_cast<Word>(p.Two());
  if (!p.AtEnd() && p.Current() != u'+' && p.Current() != u'-') {
    p.Skip();
    const Integer sec = p.Digits();
    r.Sec = sec < 0 ? 0 : static_cast<Word>(sec);
    if (p.Current() == u'.' || p.Current() == u',') {
      p.Skip();
      p.Digits(&r.MSec);  // digits with "00" appended, the first three
    }
  }
  const Char zone = p.AtEnd() ? Char(0) : p.Current();
  if (zone == u'Z') {
    r.TimeZoneFormat = tzfUTC;
  } else if (zone == u'+' || zone == u'-') {
    r.TimeZoneFormat = tzfOffset;
    const Integer sign = zone == u'-' ? -1 : 1;
    p.Skip();
    const Integer hours = p.Two();
    p.Skip();
    const Integer minutes = p.Two();
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    r.OffSet = static_cast<int16_t>(sign * (hours * 60 + minutes));
  }
  return r;
}

TKvDateTimeParts KvDecodeISODateTimeDef(const String& AValue, TDateTime ADefault) {
  try {
    return KvDecodeISODateTime(AValue);
  } catch (...) {
    TKvDateTimeParts r;
    DecodeDate(ADefault, r.Year, r.Month, r.Day);
    DecodeTime(ADefault, r.Hour, r.Min, r.Sec, r.MSec);
    return r;
  }
}

String KvDateToISOStr(TDateTime AValue) {
  Word y, m, d;
  DecodeDate(AValue, y, m, d);
  // The decoder gives year 0 for NaN, infinities and values beyond the
  // years 1 to 9999: such a value has no ISO text.
  if (y == 0) throw EConvertError(Format(SNoISODateTime, {FloatToStr(AValue.Value)}));
  return Pad(y, 4) + u'-' + Pad(m, 2) + u'-' + Pad(d, 2);
}

String KvDateTimeToISOStr(TDateTime AValue, bool AIncludeMSec) {
  String r = KvDateToISOStr(AValue);
  Word h, n, s, z;
  DecodeTime(AValue, h, n, s, z);
  r += u'T';
  r += Pad(h, 2) + u':' + Pad(n, 2) + u':' + Pad(s, 2);
  if (AIncludeMSec) r += u'.' + Pad(z, 3);
  return r;
}

String KvTimeToISOStr(TDateTime AValue, bool AIncludeMSec) {
  KvDateToISOStr(AValue);  // the same refusal as the other writers
  // The whole days are taken off, so the text still has a date before the T, that of day 0:
  // 1899-12-30. KvISOStrToTime finds the T and reads only what comes after it.
  return KvDateTimeToISOStr(TDateTime(AValue.Value - std::trunc(AValue.Value)), AIncludeMSec);
}

TDateTime KvISOStrToDate(const String& AValue) {
  if (AValue.empty()) return TDateTime();
  String s;
  // With the dashes gone, both spellings have year, month and day at places 1, 5 and 7.
  for (Char c : AValue)
    if (c != u'-') s += c;
  const Integer y = StrToInt(Sub(s, 1, 4));
  const Integer m = StrToInt(Sub(s, 5, 2));
  const Integer d = StrToInt(Sub(s, 7, 2));
  // A date of zeros, such as "0000-00-00", means no date. The test must come before the encoder,
  // which refuses year 0.
  if (y == 0 && m == 0 && d == 0) return TDateTime();
  return EncodeDateChecked(y, m >= 0 && m <= 12 ? static_cast<Word>(m) : 0, d >= 0 && d <= 31 ? static_cast<Word>(d) : 0);
}

namespace {

// Hours, minutes and seconds at fixed places from p, and the fraction after
// a "." at p+9 up to a zone sign.
TDateTime ISOTimeAt(const String& S, Int64 p) {
  // p is the place of the T, or 0 when the text starts with the time. In "T12:30:45.5" p is 1, so
  // the hour is at 2, the minutes at 5, the seconds at 8 and the point at 10.
  const Integer h = StrToInt(Sub(S, p + 1, 2));
  const Integer n = StrToInt(Sub(S, p + 4, 2));
  const Integer s = StrToInt(Sub(S, p + 7, 2));
  Word ms = 0;
  if (CharAt(S, p + 9) == u'.') {
    Int64 end = p + 10;
    while (end <= static_cast<Int64>(S.size()) && CharAt(S, end) != u'-' && CharAt(S, end) != u'+') ++end;
    const String fraction = Sub(S, p + 10, end - (p + 10));
    for (Char c : fraction)
      if (!IsDigit(c)) throw EConvertError(Format(u"'%s' is not a valid integer value", {fraction}));
    ms = FractionMSec(fraction);
  }
  // Values that do not fit a Word become 65535, which is no valid hour, minute or second, so
  // EncodeTime refuses them. A bare cast could wrap them to a valid number.
  auto W = [](Integer v) { return v >= 0 && v <= 65535 ? static_cast<Word>(v) : Word(65535); };
  return EncodeTime(W(h), W(n), W(s), ms);
}

}  // namespace

TDateTime KvISOStrToTime(const String& AValue) {
  if (AValue.empty()) return TDateTime();
  // Pos gives 0 when there is no T, and the time is then read from the start of the text.
  const Int64 p = Pos(u"T", AValue);
  const TDateTime t = ISOTimeAt(AValue, p);
  return AValue.back() == u'Z' ? KvUTCToLocal(t) : t;
}

// Text with a Z or an offset comes back in local time; text without a zone comes back as written.
// To keep the zone, use KvDecodeISODateTime.
TDateTime KvISOStrToDateTime(const String& AValue) {
  if (AValue.empty() || AValue == u"0") return TDateTime();
  const Int64 p = Pos(u"T", AValue);
  if (p == 0) {
    const TDateTime d = KvISOStrToDate(AValue);
    return AValue.back() == u'Z' ? KvUTCToLocal(d) : d;
  }
  const double date = KvISOStrToDate(Sub(AValue, 1, p - 1)).Value;
  // p counts from 1 and substr from 0, so the same number is already the place after the T.
  String time = AValue.substr(static_cast<size_t>(p));
  if (AValue.back() == u'Z') {
    // The Z has to go first, because ISOTimeAt accepts only digits in a fraction.
    time.pop_back();
    return KvUTCToLocal(TDateTime(Combine(date, ISOTimeAt(time, 0).Value)));
  }
  // Pos gives 0 for the sign that is missing, so with one sign in the text the sum is its place.
  const Int64 zone = Pos(u"+", time) + Pos(u"-", time);
  if (zone > 0) {
    const String z = Sub(time, zone, static_cast<Int64>(time.size()));
    const Integer hours = StrToInt(Sub(z, 2, 2));
    const Integer minutes = StrToInt(Sub(z, 5, 2));
    // This shift leads to UTC and so has the opposite sign of the offset: "+02:00" gives -120,
    // "-05:30" gives 330. KvUTCToLocal then does the second step.
    const Integer shift = CharAt(z, 1) == u'+' ? -(hours * 60) - minutes : hours * 60 + minutes;
    const double t = ISOTimeAt(Sub(time, 1, zone - 1), 0).Value;
    return KvUTCToLocal(KvAddMins(TDateTime(Combine(date, t)), shift));
  }
  return TDateTime(Combine(date, ISOTimeAt(time, 0).Value));
}

TKvDuration KvEncodeDuration(Word AYears, Word AMonths, Word ADays, Word AHours, Word AMinutes, Word ASeconds,
                             Word AMSecs, bool ANegative) {
  // Months have no fixed length, so years and months form one count and the rest another, in
  // seconds: 1 year 2 months is 14 months, 1 day 1 hour is 90000 seconds. The double factors
  // matter, as 65535 days times 86400 would overflow an int.
  return TKvDuration(AYears * 12 + AMonths,
                     ADays * 86400.0 + AHours * 3600.0 + AMinutes * 60.0 + ASeconds + AMSecs / 1000.0, ANegative);
}

// ---------------------------------------------------------------------------
// Local time and UTC

TDateTime KvUTCToLocal(TDateTime AValue) { return TTimeZone::Local().ToLocalTime(AValue); }

TDateTime KvLocalToUTC(TDateTime AValue) { return TTimeZone::Local().ToUniversalTime(AValue, false); }

void KvCalcTimeZoneOffset(TDateTime AValue, Integer& ATotalMinutes, Word& AHours, Word& AMinutes) {
  // Both values on one straight day count: below 0 a TDateTime keeps its
  // time of day as a positive fraction, so a plain difference across
  // 1899-12-30 would be off by up to two days.
  const double diff = (Linear(AValue.Value) - Linear(KvLocalToUTC(AValue).Value)) * 24 * 60;
  // Offsets are whole minutes; the subtraction of two day counts leaves a
  // rounding error that must not truncate 60 to 59.
  const double nearest = std::round(diff);
  // A difference of 59.9999999 becomes 60. One that is clearly not a whole minute is cut off
  // instead.
  ATotalMinutes = static_cast<Integer>(std::fabs(diff - nearest) < 1e-4 ? nearest : std::trunc(diff));
  // The hours and minutes carry no sign; callers get it from ATotalMinutes.
  const Integer a = ATotalMinutes < 0 ? -ATotalMinutes : ATotalMinutes;
  AHours = static_cast<Word>(a / 60);
  AMinutes = static_cast<Word>(a % 60);
  // Offsets within two minutes of a full hour are shown as that hour: 119 gives 2:00 and 61 gives
  // 1:00, while 330 stays 5:30. ATotalMinutes keeps the exact count.
  if (AMinutes >= 58) {
    ++AHours;
    AMinutes = 0;
  } else if (AMinutes <= 2) {
    AMinutes = 0;
  }
}

String KvGetTimeZone() {
  // Only whole hours are shown, so 19800 seconds (5:30) gives "GMT +5".
  const Integer h = TTimeZone::Local().UtcOffset() / 3600;
  if (h >= 1) return u"GMT +" + IntToStr(h);
  if (h < 0) return u"GMT " + IntToStr(h);
  return u"GMT";
}

// ---------------------------------------------------------------------------
// Calendar

namespace {

struct TYMD {
  Word Y = 0, M = 0, D = 0;
};

// The time of day is lost here; callers that need it add TimePart back with Combine. Y is 0 for a
// value outside the years 1 to 9999.
TYMD YMD(TDateTime AValue) {
  TYMD r;
  DecodeDate(AValue, r.Y, r.M, r.D);
  return r;
}

}  // namespace

TDateTime KvBOMonth(Word AYear, Word AMonth) { return EncodeDate(AYear, AMonth, 1); }
TDateTime KvBOMonth(TDateTime AValue) {
  const TYMD d = YMD(AValue);
  return KvBOMonth(d.Y, d.M);
}
// A month outside 1 to 12 has 0 days, and EncodeDate refuses day 0 as well as the month.
TDateTime KvEOMonth(Word AYear, Word AMonth) { return EncodeDate(AYear, AMonth, KvDaysInMonth(AYear, AMonth)); }
TDateTime KvEOMonth(TDateTime AValue) {
  const TYMD d = YMD(AValue);
  return KvEOMonth(d.Y, d.M);
}
TDateTime KvBOYear(Word AYear) { return EncodeDate(AYear, 1, 1); }
TDateTime KvBOYear(TDateTime AValue) { return KvBOYear(YMD(AValue).Y); }
TDateTime KvEOYear(Word AYear) { return EncodeDate(AYear, 12, 31); }
TDateTime KvEOYear(TDateTime AValue) { return KvEOYear(YMD(AValue).Y); }

TDateTime KvBOWeek(TDateTime AValue, Integer AFirstDayOfWeek) {
  // Days are numbered from 1 = Sunday. Adding 7 before the second remainder keeps the step back
  // within 0 to 6: for weeks starting on Monday (2), a Sunday gives -1 and so 6 days back, a
  // Wednesday (4) gives 2.
  const Int64 back = ((static_cast<Int64>(DayOfWeek(AValue)) - AFirstDayOfWeek) % 7 + 7) % 7;
  return TDateTime(AValue.Value - static_cast<double>(back));
}

// This week runs from Sunday to Saturday. The overload by week number starts from the Monday of
// KvWeekToDate and so ends on a Sunday.
TDateTime KvEOWeek(TDateTime AValue) { return TDateTime(KvBOWeek(AValue, 1).Value + 6); }
TDateTime KvEOWeek(Word AYear, Word AWeek) { return TDateTime(KvWeekToDate(AYear, AWeek).Value + 6); }

TDateTime KvAddYears(TDateTime AValue, Integer ACount) {
  TYMD d = YMD(AValue);
  const Int64 y = static_cast<Int64>(d.Y) + ACount;
  // 29 February falls back to the 28th when the target year is no leap year: 2024-02-29 plus 1
  // year is 2025-02-28, plus 4 years is 2028-02-29. The range is tested before the cast to a Word.
  if (d.M == 2 && d.D == 29 && !(y >= 1 && y <= 9999 && IsLeapYear(static_cast<Word>(y)))) d.D = 28;
  return TDateTime(Combine(EncodeDateChecked(y, d.M, d.D).Value, TimePart(AValue.Value)));
}

TDateTime KvAddMonths(TDateTime AValue, Integer ACount) {
  const TYMD d = YMD(AValue);
  // Stepping a month at a time, carried into the year, in one sum.
  const Int64 months = static_cast<Int64>(d.Y) * 12 + (d.M - 1) + ACount;
  // Rounds down below 0 too, where plain division rounds towards 0, so the month stays within 1 to
  // 12: -1 gives year -1 and month 12. Such a year is then refused by EncodeDateChecked.
  const Int64 y = months >= 0 ? months / 12 : -((-months + 11) / 12);
  const Word m = static_cast<Word>(months - y * 12 + 1);
  Word day = d.D;
  // The day is cut to the length of the target month: 2024-01-31 plus 1 month is 2024-02-29. Going
  // back a month afterwards gives the 29th, not the 31st.
  if (y >= 1 && y <= 9999) day = std::min<Word>(day, KvDaysInMonth(static_cast<Word>(y), m));
  return TDateTime(Combine(EncodeDateChecked(y, m, day).Value, TimePart(AValue.Value)));
}

TDateTime KvAddQuarters(TDateTime AValue, Integer ACount) {
  // Multiplied as Int64, because three times a large count can overflow an Integer and look like a
  // small one.
  const Int64 months = static_cast<Int64>(ACount) * 3;
  if (months > std::numeric_limits<Integer>::max() || months < std::numeric_limits<Integer>::min())
    return EncodeDateChecked(0, 1, 1);  // far outside the years 1 to 9999
  return KvAddMonths(AValue, static_cast<Integer>(months));
}

TDateTime KvAddWeeks(TDateTime AValue, Integer ACount) { return TDateTime(AValue.Value + 7.0 * ACount); }
TDateTime KvAddDays(TDateTime AValue, Integer ACount) { return TDateTime(AValue.Value + ACount); }
TDateTime KvAddHrs(TDateTime AValue, Integer ACount) { return TDateTime(AValue.Value + ACount / 24.0); }
// The double divisor is needed here and in the functions around it: 90 / 1440.0 is 0.0625, whereas
// an integer division would give 0.
TDateTime KvAddMins(TDateTime AValue, Integer ACount) { return TDateTime(AValue.Value + ACount / 1440.0); }
TDateTime KvAddSecs(TDateTime AValue, Integer ACount) { return TDateTime(AValue.Value + ACount / 86400.0); }
TDateTime KvAddMSecs(TDateTime AValue, Integer ACount) { return TDateTime(AValue.Value + ACount / 86400000.0); }

Word KvDaysInMonth(Word AYear, Word AMonth) {
  static const Word KDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (AMonth < 1 || AMonth > 12) return 0;
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : KDays[AMonth - 1];
}
Word KvDaysInMonth(TDateTime AValue) {
  const TYMD d = YMD(AValue);
  return KvDaysInMonth(d.Y, d.M);
}
Word KvDaysInYear(Word AYear) { return IsLeapYear(AYear) ? 366 : 365; }
Word KvDaysInYear(TDateTime AValue) { return KvDaysInYear(YMD(AValue).Y); }

Word KvDecodeDate(TDateTime AValue, TKvDecodeType AType) {
  const TYMD d = YMD(AValue);
  switch (AType) {
    case dtYear: return d.Y;
    case dtMonth: return d.M;
    case dtDayOfYear: return KvDayOfYear(AValue);
    default: return d.D;
  }
}

Word KvDayOfMonth(TDateTime AValue) { return YMD(AValue).D; }

Word KvDayOfYear(TDateTime AValue) {
  const TYMD d = YMD(AValue);
  // Must come before the encoder, which would raise an error for year 0.
  if (d.Y == 0) return 0;
  return static_cast<Word>(DatePart(AValue.Value) - EncodeDate(d.Y, 1, 1).Value + 1);
}

TDateTime KvFirstThursdayOfYear(Word AYear) {
  // Days from 1 January to the first Thursday, by its weekday (1 = Sunday).
  static const int KShift[8] = {0, 4, 3, 2, 1, 0, 6, 5};
  const TDateTime jan1 = EncodeDate(AYear, 1, 1);
  // 1 January 2024 is a Monday (2), so the shift is 3 and the result is 4 January.
  return TDateTime(jan1.Value + KShift[DayOfWeek(jan1)]);
}
TDateTime KvFirstThursdayOfYear(TDateTime AValue) { return KvFirstThursdayOfYear(YMD(AValue).Y); }

TDateTime KvWeekToDate(Word AYear, Word AWeek) {
  // Week 1 is the one with the first Thursday, and three days before that is its Monday. It can
  // lie in the old year: in 2015 the first Thursday is 1 January, so week 1 starts on 2014-12-29.
  return TDateTime(KvFirstThursdayOfYear(AYear).Value - 3 + (static_cast<double>(AWeek) - 1) * 7);
}

Word KvWeekOfYear(TDateTime AValue) {
  const TDateTime monday = KvWeekToDate(YMD(AValue).Y, 1);
  // The times are dropped before subtracting, so that only whole days count. 2024-01-10 is 9 days
  // after Monday 1 January, and 9 / 7 + 1 is week 2.
  const Int64 days = static_cast<Int64>(DatePart(AValue.Value)) - static_cast<Int64>(DatePart(monday.Value));
  return static_cast<Word>(days / 7 + 1);
}

String KvWeekOfYear(TDateTime AValue, bool AWithYear) {
  String r = Pad(KvWeekOfYear(AValue), 2);
  if (AWithYear) r = Pad(YMD(AValue).Y, 4) + r;
  return r;
}

TDateTime KvClosestWeekDay(TDateTime AValue, TKvWorkDayAdjustment AAdjustment) {
  // Written as a negated test so that NaN is returned unchanged too, along with zero and values
  // below it. After this, wdLast moves a weekend day back to Friday and wdNext moves it on to
  // Monday.
  if (!(AValue.Value > 0)) return AValue;
  const Word dow = DayOfWeek(AValue);
  double shift = 0;
  if (AAdjustment == wdLast)
    shift = dow == 7 ? -1 : dow == 1 ? -2
                                     : 0;
  else if (AAdjustment == wdNext)
    shift = dow == 7 ? 2 : dow == 1 ? 1
                                    : 0;
  return TDateTime(AValue.Value + shift);
}

Integer KvDateCompare(TDateTime AValue1, TDateTime AValue2) {
  // The result is the number of days between the two dates, not just -1, 0 or 1; the times of day
  // do not count.
  return static_cast<Integer>(DatePart(AValue1.Value) - DatePart(AValue2.Value));
}

Integer KvCalculateAge(TDateTime ABirthDate) {
  if (!(ABirthDate.Value > 0)) return 0;
  const TYMD b = YMD(ABirthDate), t = YMD(Now());
  Integer age = t.Y - b.Y;
  // One year less until the birthday is reached: born 1990-06-15, the age on 2024-06-14 is 33.
  // Someone born on 29 February turns a year older on 1 March in other years.
  if (t.M < b.M || (t.M == b.M && t.D < b.D)) --age;
  return age;
}

TDateTime KvRoundTime(TDateTime AValue, Integer AStepMinutes) {
  const TYMD d = YMD(AValue);
  Word h, n, s, z;
  DecodeTime(AValue, h, n, s, z);
  Integer hour = h, minute = n;
  // Rounds up to the next step, never down: with a step of 15, 10:07 becomes 10:15. A minute
  // already on a step stays, and the seconds are dropped, so 10:15:40 gives 10:15.
  if (AStepMinutes > 0 && minute % AStepMinutes != 0) minute = (minute / AStepMinutes + 1) * AStepMinutes;
  if (minute == 60) {
    minute = 0;
    ++hour;
  }
  return TDateTime(Combine(EncodeDate(d.Y, d.M, d.D).Value,
                           EncodeTime(static_cast<Word>(hour), static_cast<Word>(std::min(minute, 65535)), 0, 0).Value));
}

String KvShortDateFormatY2k() {
  String f = FormatSettings.ShortDateFormat;
  for (;;) {
    const String lower = LowerCase(f);
    if (lower.find(u"yyyy") != String::npos) return f;
    // The place is found in the lower-case copy but the letter goes into f, which keeps its own
    // case. "dd/MM/yy" needs two rounds to reach "dd/MM/yyyy"; without any y, four are put at the
    // front.
    const size_t y = lower.find(u'y');
    f.insert(y == String::npos ? 0 : y, 1, u'y');
  }
}

// ---------------------------------------------------------------------------
// Text forms of times and local dates

String KvTimeToStr(double ASeconds, bool AWithSeconds) {
  const Char sep = FormatSettings.TimeSeparator;
  // The sign is taken off here and put back in front of the hours. Hours do not wrap at 24: 90061
  // seconds gives 25:01:01.
  const double s = std::nearbyint(std::fabs(ASeconds));  // the current rounding: halves to even
  String hours;
  double rest;
  // Tested before the cast, as a double this large may not fit an Int64. NaN fails the comparison
  // too and goes to the other branch.
  if (s < 9.0e15) {
    const Int64 whole = static_cast<Int64>(s);
    hours = IntToStr(whole / 3600);
    rest = static_cast<double>(whole % 3600);
  } else {
    // Beyond exact integers there are no minutes or seconds left to show.
    hours = std::isfinite(s) ? FloatToStrF(std::floor(s / 3600), TFloatFormat::ffFixed, 18, 0) : FloatToStr(s);
    rest = 0;
  }
  String r = ASeconds < 0 ? u"-" + hours : hours;
  r += sep + Pad(static_cast<Int64>(rest) / 60, 2);
  if (AWithSeconds) r += sep + Pad(static_cast<Int64>(rest) % 60, 2);
  return r;
}

// Returns seconds. For a point or end of time the text must be a valid time of day; otherwise it
// is a duration, read as AFormat says, whose hours may exceed 23. AWithSeconds matters only for
// the former, ALimit only for tfHourMinSec.
Integer KvStrToTimeToInt(const String& AValue, bool AWithSeconds, TKvTimeRange ARange, TKvTimeFormat AFormat,
                         Integer ALimit) {
  const Char sep = FormatSettings.TimeSeparator;
  String text = AValue;
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) text.erase(0, 1);
  Int64 r = 0;
  // The end of a day is 86400, a value no time of day reaches. Only the first two characters are
  // looked at.
  if (ARange == trEndTime && text.substr(0, 2) == u"24") {
    r = 86400;
  } else if (ARange == trPointOfTime || ARange == trEndTime) {
    if (!text.empty() && text.back() == sep) text.pop_back();
    if (text.empty()) text = u"0";
    // An hour alone is a time of day too.
    if (text.find(sep) == String::npos) text += String(1, sep) + u"00";
    TDateTime t;
    if (!TryStrToTime(text, t)) throw Exception(STimeDecodeError);
    Word h, n, s, z;
    DecodeTime(t, h, n, s, z);
    r = h * 3600 + n * 60 + (AWithSeconds ? s : 0);
  } else if (text.empty()) {
    r = 0;
  } else if (AFormat == tfHourMin) {
    const size_t p = text.find(sep);
    if (p == String::npos) {
      r = static_cast<Int64>(StrToInt(text)) * 3600;
    } else {
      // Nothing before the separator counts as 0 hours: ":30" gives 1800, and "36:15" gives
      // 130500. A third part is not read.
      const Int64 hours = p == 0 ? 0 : StrToInt(text.substr(0, p));
      const size_t next = text.find(sep, p + 1);
      const Int64 minutes = StrToInt(text.substr(p + 1, next == String::npos ? String::npos : next - p - 1));
      if (minutes > 59) throw Exception(SInvalidTime);
      r = hours * 3600 + minutes * 60;
    }
  } else if (AFormat == tfHourMinSec) {
    Int64 part[3] = {0, 0, 0};
    size_t from = 0;
    // An empty part counts as 0, so "1::5" gives 3605. Parts after the third are not read.
    for (int i = 0; i < 3 && from <= text.size(); ++i) {
      const size_t to = text.find(sep, from);
      const String piece = text.substr(from, to == String::npos ? String::npos : to - from);
      part[i] = piece.empty() ? 0 : StrToInt(piece);
      if (to == String::npos) break;
      from = to + 1;
    }
    // The limit is in seconds but compared by whole hours: with 360000, 99 hours pass and 100 are
    // refused.
    if (part[0] >= ALimit / 3600 || part[1] < 0 || part[1] > 59 || part[2] < 0 || part[2] > 59)
      throw EConvertError(STimeConvertError);
    r = part[0] * 3600 + part[1] * 60 + part[2];
  }
  if (negative) r = -r;
  // A count of seconds that an Integer cannot hold is refused, not wrapped.
  if (r < std::numeric_limits<Integer>::min() || r > std::numeric_limits<Integer>::max())
    throw EConvertError(STimeConvertError);
  return static_cast<Integer>(r);
}

TDateTime KvStrToDateTime(const String& AValue) {
  // Works on a copy, so the global settings stay as they are. The date order is fixed as
  // day-month-year; text that cannot be read gives the zero value, not an error.
  TFormatSettings s = FormatSettings;
  s.DateSeparator = u'-';
  s.ShortDateFormat = u"dd-MM-yyyy";
  TDateTime r;
  return TryStrToDateTime(AValue, r, s) ? r : TDateTime();
}

namespace {
constexpr char16_t KMonths[] = u"JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
}

String ConvertDateTimeToLUO(TDateTime AValue) {
  const TYMD d = YMD(AValue);
  Word h, n, s, z;
  DecodeTime(AValue, h, n, s, z);
  // Each month takes three letters, so March starts at (3 - 1) * 3 = 6. A full result is "MAR  5
  // 2024  2:07:09:012PM": day and hour are padded with blanks, the smaller units with zeros.
  String r = d.M >= 1 && d.M <= 12 ? String(KMonths + (d.M - 1) * 3, 3) : String();
  // Midnight is 12AM and noon is 12PM, so hour 0 is written as 12 and 12 stays.
  const Word h12 = h == 0 ? 12 : h > 12 ? h - 12
                                        : h;
  r += u' ' + KvPadLeft(IntToStr(d.D), 2, u' ') + u' ' + KvPadLeft(IntToStr(d.Y), 4, u' ') + u' ' +
       KvPadLeft(IntToStr(h12), 2, u' ') + u':' + Pad(n, 2) + u':' + Pad(s, 2) + u':' + Pad(z, 3) +
       (h < 12 ? u"AM" : u"PM");
  return r;
}

TDateTime ConvertLUOToDateTime(const String& AValue) {
  TStringList tokens;
  KvTokenize(AValue, &tokens, String());
  // A missing token reads as empty text, so that short input ends in a conversion error rather
  // than an index out of range.
  auto Token = [&](Integer i) { return i < tokens.Count() ? tokens.Strings(i) : String(); };
  const String month = UpperCase(Token(0));
  const Integer at = month.empty() ? 0 : Pos(month, KMonths);
  // Pos counts from 1: "MAR" is at 7, and (7 + 2) / 3 is 3. A name not found gives 0 and then
  // month 0, which the encoder refuses.
  const Integer m = (at + 2) / 3;
  const Integer day = StrToInt(Token(1));
  const Integer year = StrToInt(Token(2));
  Integer hour = StrToInt(Token(3));
  const Integer minute = StrToInt(Token(4));
  const Integer second = StrToInt(Token(5));
  const String last = UpperCase(Token(6));
  // The last token holds milliseconds and half-day mark together, as in "012PM": the first three
  // characters are the number.
  const Integer ms = StrToInt(last.substr(0, 3));
  if (last.find(u"PM") != String::npos) {
    // 12PM is already hour 12 and must not become 24; 12AM becomes 0 below.
    if (hour != 12) hour += 12;
  } else if (last.find(u"AM") != String::npos && hour == 12) {
    hour = 0;
  }
  auto W = [](Integer v) { return v >= 0 && v <= 65535 ? static_cast<Word>(v) : Word(65535); };
  return TDateTime(
      Combine(EncodeDateChecked(year, W(m), W(day)).Value, EncodeTime(W(hour), W(minute), W(second), W(ms)).Value));
}

}  // namespace Korvane
