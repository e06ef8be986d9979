// Date and time: encoding, decoding, FormatDateTime and StrToDateTime.
//
// A TDateTime counts days since 1899-12-30. For a negative value the integer
// part is the day and the fraction, taken as positive, is the time of day:
// -1.25 is 1899-12-29 06:00.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "RtlExceptions.h"
#include "RtlFormat.h"

namespace Korvane {

namespace {

constexpr int64_t KMSecsPerDay = 86400000;
constexpr int64_t KMinDay = -693593;  // 0001-01-01
constexpr int64_t KMaxDay = 2958465;  // 9999-12-31

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end.
  Y -= M <= 2;
  // Division truncates toward zero, so a negative year is shifted first to land in the 400-year
  // era below it; this keeps yoe within 0..399.
  const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(Y - era * 400);
  // Day of the March-based year. January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306, the days from
  // March through December.
  const unsigned doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the zero from 0000-03-01 to 1970-01-01. For that date
  // era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t Z, int64_t& Y, unsigned& M, unsigned& D) {
  // The inverse of DaysFromCivil: the same shift to 0000-03-01, then era, year of the era and day
  // of the year are peeled off in turn.
  Z += 719468;
  const int64_t era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(Z - era * 146097);
  // The corrections take out the leap days before dividing by 365; without them the last days of a
  // long era would spill into a year too many.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  D = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February, whose calendar year
  // is one higher than the March-based one.
  M = mp < 10 ? mp + 3 : mp - 9;
  Y = static_cast<int64_t>(yoe) + era * 400 + (M <= 2);
}

constexpr int64_t KDelta1970 = 25569;  // days from 1899-12-30 to 1970-01-01

// The day and the milliseconds of the day; false outside years 1..9999.
bool SplitDateTime(double AValue, int64_t& ADay, int64_t& AMSec) {
  // The range is tested before the cast to an integer, which is undefined for values that do not
  // fit. The extra day at each end lets fractions through: -693593.5 is noon of the first valid
  // day.
  if (!std::isfinite(AValue) || AValue < KMinDay - 1 || AValue > KMaxDay + 1) return false;
  const double whole = std::trunc(AValue);
  ADay = static_cast<int64_t>(whole);
  // The fraction is taken without its sign, as the time runs forward on negative days too: -1.25
  // gives day -1 and 21600000 ms, or 06:00.
  AMSec = std::llround(std::fabs(AValue - whole) * KMSecsPerDay);
  if (AMSec >= KMSecsPerDay) {
    AMSec = 0;
    ADay += AValue < 0 ? -1 : 1;
  }
  // The entry test was one day wider than the valid range, so the day itself is checked again
  // here.
  return ADay >= KMinDay && ADay <= KMaxDay;
}

int DaysInMonth(Word AYear, Word AMonth) {
  static const int KDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // AMonth must be 1..12, as it indexes the table unchecked; TryEncodeDate tests it before
  // calling.
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : KDays[AMonth - 1];
}

// A decoded date-time. All fields stay zero when the value is outside years 1..9999, so a Month of
// 0 marks a value that could not be decoded.
struct TParts {
  Word Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
  int DayOfWeek = 0;  // 0 Sunday
};

TParts Decode(double AValue) {
  TParts p;
  int64_t day, ms;
  if (!SplitDateTime(AValue, day, ms)) return p;
  int64_t y;
  unsigned m, d;
  CivilFromDays(day - KDelta1970, y, m, d);
  p.Year = static_cast<Word>(y);
  p.Month = static_cast<Word>(m);
  p.Day = static_cast<Word>(d);
  // Adding 7 lifts the negative remainders of days before the epoch, and 6 places day 0 on
  // Saturday: day 0 gives 13 % 7 = 6, day 1 gives 0 (Sunday), day -1 gives 5 (Friday).
  p.DayOfWeek = static_cast<int>(((day % 7) + 7 + 6) % 7);  // 1899-12-30 was a Saturday
  p.Hour = static_cast<Word>(ms / 3600000);
  p.Min = static_cast<Word>(ms / 60000 % 60);
  p.Sec = static_cast<Word>(ms / 1000 % 60);
  p.MSec = static_cast<Word>(ms % 1000);
  return p;
}

// ---------------------------------------------------------------------------

class TDateFormatter {
 public:
  // The value is decoded once here; the settings are held by reference and must outlive the
  // formatter.
  TDateFormatter(double AValue, const TFormatSettings& ASettings) : FParts(Decode(AValue)), FSettings(ASettings) {}

  String Run(StringView AFormat) {
    Append(AFormat, 0);
    return FOut;
  }

 private:
  // ADigits is a minimum: shorter numbers get leading zeros, longer ones are written whole.
  void Number(unsigned AValue, size_t ADigits) {
    String s = IntToStr(AValue);
    if (s.size() < ADigits) s.insert(0, ADigits - s.size(), u'0');
    FOut += s;
  }

  static bool Matches(StringView AFormat, size_t AAt, StringView AWhat) {
    // AAt must not exceed the length of AFormat, or the unsigned subtraction wraps round and the
    // length test passes wrongly.
    return AFormat.size() - AAt >= AWhat.size() && SameText(AFormat.substr(AAt, AWhat.size()), AWhat);
  }

  // Whether an hour at AFrom shows on the 12-hour clock: an am/pm marker
  // follows before the next hour (quoted text aside).
  static bool TwelveHour(StringView AFormat, size_t AFrom) {
    bool quoted = false;
    for (size_t p = AFrom; p < AFormat.size(); ++p) {
      const Char c = AFormat[p];
      if (c == u'\'' || c == u'"') {
        quoted = !quoted;
      } else if (!quoted && (c == u'a' || c == u'A')) {
        // The first unquoted "a" settles the question, even when it does not begin a marker.
        return Matches(AFormat, p, u"am/pm") || Matches(AFormat, p, u"a/p") || Matches(AFormat, p, u"ampm");
      } else if (!quoted && (c == u'h' || c == u'H')) {
        return false;
      }
    }
    return false;
  }

  void Append(StringView F, int ALevel) {
    // The settings' formats may name each other; two levels are enough and
    // keep a format that names itself from recursing without end.
    if (ALevel > 2) return;
    const size_t n = F.size();
    size_t i = 0;
    while (i < n) {
      const Char starter = F[i];
      // Tokens are recognised in either case, while starter keeps the original character for
      // literal output and for counting the run.
      Char token = starter >= u'a' && starter <= u'z' ? Char(starter - 32) : starter;
      if (token >= u'A' && token <= u'Z') {
        // An "m" directly after an hour token means minutes. Only letters update FLastToken, so
        // the colon in "hh:mm" does not break the link; in "h:mm m" the second run is the month
        // again, because the last token is then N.
        if (token == u'M' && FLastToken == u'H') token = u'N';
        FLastToken = token;
      }
      size_t count = 1;
      // Extends count over the repeats of the same character. Case matters here: "Yy" is two
      // tokens of length one.
      auto Count = [&] {
        while (i + count < n && (F[i + count] == starter)) ++count;
      };
      switch (token) {
        case u'Y':
          Count();
          if (count <= 2)
            Number(FParts.Year % 100, 2);
          else
            Number(FParts.Year, 4);
          break;
        case u'M':
          Count();
          if (count <= 2)
            Number(FParts.Month, count);
          else if (FParts.Month != 0)
            FOut += (count == 3 ? FSettings.ShortMonthNames : FSettings.LongMonthNames)[FParts.Month - 1];
          break;
        case u'D':
          Count();
          if (count <= 2)
            Number(FParts.Day, count);
          else if (count == 3)
            FOut += FSettings.ShortDayNames[FParts.DayOfWeek];
          else if (count == 4)
            FOut += FSettings.LongDayNames[FParts.DayOfWeek];
          else if (count == 5)
            Append(FSettings.ShortDateFormat, ALevel + 1);
          else
            Append(FSettings.LongDateFormat, ALevel + 1);
          break;
        case u'H': {
          // no
          Count();
          unsigned h = FParts.Hour;
          // On the 12-hour clock 0 shows as 12, 13 as 1, and 12 stays 12.
          if (TwelveHour(F, i + count)) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
          Number(h, std::min<size_t>(count, 2));
          break;
        }
        case u'N':
          Count();
          // Runs longer than two add no further zeros: "nnn" prints the same as "nn".
          Number(FParts.Min, std::min<size_t>(count, 2));
          break;
        case u'S':
          Count();
          Number(FParts.Sec, std::min<size_t>(count, 2));
          break;
        case u'Z':
          Count();
          // The value is a count of milliseconds, so 7 prints as "7" for "z" and "007" for "zzz".
          Number(FParts.MSec, std::min<size_t>(count, 3));
          break;
        case u'T':
          Count();
          // A single "t" takes the short time format, longer runs the long one. The nested call
          // shares FLastToken, so an hour inside it can affect an "m" that follows outside.
          Append(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, ALevel + 1);
          break;
        case u'C':
          Count();
          Append(FSettings.ShortDateFormat, ALevel + 1);
          // The time is left out at exact midnight, so a plain date prints without "00:00:00".
          if (FParts.Hour || FParts.Min || FParts.Sec || FParts.MSec) {
            FOut += u' ';
            Append(FSettings.LongTimeFormat, ALevel + 1);
          }
          break;
        case u'A': {
          const bool pm = FParts.Hour >= 12;
          if (Matches(F, i, u"am/pm")) {
            // The text is copied from the format itself, which keeps its letter case: for the
            // afternoon "AM/PM" gives "PM" and "am/pm" gives "pm".
            FOut.append(F.substr(i + (pm ? 3 : 0), 2));
            count = 5;
          } else if (Matches(F, i, u"a/p")) {
            FOut += F[i + (pm ? 2 : 0)];
            count = 3;
          } else if (Matches(F, i, u"ampm")) {
            // Unlike the two markers above, "ampm" prints the strings of the settings.
            FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
            count = 4;
          } else {
            FOut += starter;
          }
          break;
        }
        case u'/':
          FOut += FSettings.DateSeparator;
          break;
        case u':':
          FOut += FSettings.TimeSeparator;
          break;
        case u'\'':
        case u'"': {
          const size_t close = F.find(starter, i + 1);
          // An unclosed quote runs to the end of the format. Only the same quote character closes
          // the text, so the other kind can stand inside it.
          const size_t end = close == StringView::npos ? n : close;
          FOut.append(F.substr(i + 1, end - i - 1));
          // The count covers both quote marks: for 'at' at position 0 the closing mark is at 3,
          // two characters are written and four are skipped.
          count = (close == StringView::npos ? n : close + 1) - i;
          break;
        }
        default:
          FOut += starter;
          break;
      }
      i += count;
    }
  }

  TParts FParts;
  const TFormatSettings& FSettings;
  String FOut;
  // The last letter token handled, upper-cased; it is what lets "m" after an hour be read as
  // minutes.
  Char FLastToken = u' ';
};

// ---------------------------------------------------------------------------
// Parsing, in the order of the short date format.

enum class TDateOrder { MDY,
                        DMY,
                        YMD };

// The first day, month or year letter decides: "dd/mm/yyyy" gives DMY, "yyyy-mm-dd" gives YMD. A
// format without such letters counts as MDY.
TDateOrder DateOrder(StringView AShortDateFormat) {
  for (Char c : AShortDateFormat) {
    switch (c) {
      case u'd':
      case u'D': return TDateOrder::DMY;
      case u'm':
      case u'M': return TDateOrder::MDY;
      case u'y':
      case u'Y': return TDateOrder::YMD;
      default: break;
    }
  }
  return TDateOrder::MDY;
}

// A cursor over the text being parsed. The methods move FPos forward even when they fail part way,
// so a caller that wants to try another reading must call Restart first. Text and settings are
// only referred to and must outlive the scanner.
class TDateScanner {
 public:
  TDateScanner(StringView S, const TFormatSettings& ASettings) : FText(S), FSettings(ASettings) {}

  bool AtEnd() {
    Blanks();
    return FPos >= FText.size();
  }
  void Restart() { FPos = 0; }

  bool Date(double& AValue) {
    unsigned n1, n2, n3 = 0;
    size_t l1, l2, l3 = 0;
    if (!Number(n1, l1) || !Char1(FSettings.DateSeparator) || !Number(n2, l2)) return false;
    // The second separator is what announces a third number; once it is there, the number is
    // required.
    const bool three = Char1(FSettings.DateSeparator);
    if (three && !Number(n3, l3)) return false;
    const TDateOrder order = DateOrder(FSettings.ShortDateFormat);
    unsigned y, m, d;
    size_t yearDigits;
    // With two numbers the current year is assumed, and four year digits are claimed so that the
    // century rule below is skipped. YMD order then reads month and day, like MDY.
    if (!three) {
      y = CurrentYear();
      yearDigits = 4;
      m = order == TDateOrder::DMY ? n2 : n1;
      d = order == TDateOrder::DMY ? n1 : n2;
    } else if (order == TDateOrder::MDY) {
      m = n1, d = n2, y = n3, yearDigits = l3;
    } else if (order == TDateOrder::DMY) {
      d = n1, m = n2, y = n3, yearDigits = l3;
    } else {
      y = n1, m = n2, d = n3, yearDigits = l1;
    }
    if (yearDigits <= 2) {
      // The window slides with the current year. With a window of 50 in 2024 the pivot is 1974: 80
      // becomes 1980, while 30 first becomes 1930, lies below the pivot and moves to 2030. A
      // window of 0 keeps the current century. The digits as typed count, so "0030" stays year 30.
      const int pivot = static_cast<int>(CurrentYear()) - FSettings.TwoDigitYearCenturyWindow;
      y += pivot / 100 * 100;
      if (FSettings.TwoDigitYearCenturyWindow > 0 && static_cast<int>(y) < pivot) y += 100;
    }
    // Upper limits are tested before narrowing to Word; TryEncodeDate rejects zeros and days the
    // month does not have.
    if (y > 9999 || m > 12 || d > 31) return false;
    TDateTime v;
    if (!TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d), v)) return false;
    AValue = v.Value;
    return true;
  }

  bool Time(double& AValue) {
    unsigned h, m, s = 0, ms = 0;
    size_t l;
    if (!Number(h, l) || !Char1(FSettings.TimeSeparator) || !Number(m, l)) return false;
    if (Char1(FSettings.TimeSeparator)) {
      if (!Number(s, l)) return false;
      // A fraction is accepted only after seconds, and its digits are read as a whole number of
      // milliseconds: "08:15:30.250" has 250.
      if (Char1(FSettings.DecimalSeparator) && !Number(ms, l)) return false;
    }
    // Text does not skip blanks itself, so this allows "3:15 PM" as well as "3:15PM".
    Blanks();
    int base = -1;
    if (Text(FSettings.TimeAMString) || Text(u"AM"))
      base = 0;
    else if (Text(FSettings.TimePMString) || Text(u"PM"))
      base = 12;
    // A base of -1 means no marker and a 24-hour time. With a marker the hour must be 1..12, and
    // 12 counts as 0 before the base is added: 12 AM is 0, 12 PM is 12, 3 PM is 15.
    if (base >= 0) {
      if (h == 0 || h > 12) return false;
      if (h == 12) h = 0;
      h += static_cast<unsigned>(base);
    }
    if (h > 23 || m > 59 || s > 59 || ms > 999) return false;
    TDateTime v;
    if (!TryEncodeTime(static_cast<Word>(h), static_cast<Word>(m), static_cast<Word>(s), static_cast<Word>(ms), v))
      return false;
    AValue = v.Value;
    return true;
  }

 private:
  void Blanks() {
    while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
  }

  // Up to four digits are taken into the value, as the class library does.
  bool Number(unsigned& AValue, size_t& ADigits) {
    Blanks();
    const size_t start = FPos;
    AValue = 0;
    // Reading stops once the value reaches 1000, which bounds it to 9999 and rules out overflow.
    // From "12345" it takes 1234 and leaves the 5 for the next step to trip over. Leading zeros do
    // not raise the value, but they do count in ADigits.
    while (FPos < FText.size() && FText[FPos] >= u'0' && FText[FPos] <= u'9' && AValue < 1000)
      AValue = AValue * 10 + (FText[FPos++] - u'0');
    ADigits = FPos - start;
    return ADigits > 0;
  }

  // Skips blanks, then consumes C if it is next. On a mismatch the blanks stay consumed, which is
  // harmless as the other readers skip them too.
  bool Char1(Char C) {
    Blanks();
    if (FPos < FText.size() && FText[FPos] == C) {
      ++FPos;
      return true;
    }
    return false;
  }

  bool Text(StringView AWhat) {
    // An empty string must not match: with no AM string in the settings, it would otherwise turn
    // every time into a morning one.
    if (AWhat.empty() || FText.size() - FPos < AWhat.size() || !SameText(FText.substr(FPos, AWhat.size()), AWhat))
      return false;
    FPos += AWhat.size();
    return true;
  }

  static unsigned CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The year is that of the local time zone, so around New Year it can differ from the UTC year.
    // tm_year counts from 1900.
    localtime_r(&now, &tm);
    return static_cast<unsigned>(tm.tm_year + 1900);
  }

  StringView FText;
  const TFormatSettings& FSettings;
  size_t FPos = 0;
};

}  // namespace

bool IsLeapYear(Word AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

// Leaves AValue untouched on failure. The month is checked before the call to DaysInMonth, which
// relies on it. 1900-01-01 lies 25567 days before 1970-01-01, so it gives 25569 - 25567 = 2.
bool TryEncodeDate(Word AYear, Word AMonth, Word ADay, TDateTime& AValue) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInMonth(AYear, AMonth))
    return false;
  AValue = TDateTime(static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) + KDelta1970));
  return true;
}

TDateTime EncodeDate(Word AYear, Word AMonth, Word ADay) {
  TDateTime v;
  if (!TryEncodeDate(AYear, AMonth, ADay, v)) throw EConvertError(u"Invalid argument to date encode");
  return v;
}

// The result is a fraction of a day in 0..1, with 1 excluded: 18:00 is 64800000 / 86400000 = 0.75.
// There is no leap second and no 24:00.
bool TryEncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec, TDateTime& AValue) {
  if (AHour > 23 || AMin > 59 || ASec > 59 || AMSec > 999) return false;
  const int64_t ms = ((AHour * 60 + AMin) * 60 + ASec) * 1000LL + AMSec;
  AValue = TDateTime(static_cast<double>(ms) / KMSecsPerDay);
  return true;
}

TDateTime EncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec) {
  TDateTime v;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, v)) throw EConvertError(u"Invalid argument to time encode");
  return v;
}

// Does not raise for a value outside years 1..9999; all three results are then 0.
void DecodeDate(TDateTime AValue, Word& AYear, Word& AMonth, Word& ADay) {
  const TParts p = Decode(AValue.Value);
  AYear = p.Year;
  AMonth = p.Month;
  ADay = p.Day;
}

void DecodeTime(TDateTime AValue, Word& AHour, Word& AMin, Word& ASec, Word& AMSec) {
  // A value out of range gives zeros here, which cannot be told from midnight.
  const TParts p = Decode(AValue.Value);
  AHour = p.Hour;
  AMin = p.Min;
  ASec = p.Sec;
  AMSec = p.MSec;
}

String FormatDateTime(StringView AFormat, TDateTime AValue) { return FormatDateTime(AFormat, AValue, FormatSettings); }

String FormatDateTime(StringView AFormat, TDateTime AValue, const TFormatSettings& ASettings) {
  // An empty format stands for "c", the short date followed by the time unless it is midnight.
  return TDateFormatter(AValue.Value, ASettings).Run(AFormat.empty() ? StringView(u"c") : AFormat);
}

String DateTimeToStr(TDateTime AValue) { return DateTimeToStr(AValue, FormatSettings); }
String DateTimeToStr(TDateTime AValue, const TFormatSettings& ASettings) {
  return FormatDateTime(u"c", AValue, ASettings);
}
String DateToStr(TDateTime AValue) { return DateToStr(AValue, FormatSettings); }
String DateToStr(TDateTime AValue, const TFormatSettings& ASettings) {
  // Five d's select the short date format of the settings.
  return FormatDateTime(u"ddddd", AValue, ASettings);
}
String TimeToStr(TDateTime AValue) { return TimeToStr(AValue, FormatSettings); }
String TimeToStr(TDateTime AValue, const TFormatSettings& ASettings) {
  // "tt" selects the long time format of the settings.
  return FormatDateTime(u"tt", AValue, ASettings);
}

bool TryStrToDateTime(StringView S, TDateTime& AValue) { return TryStrToDateTime(S, AValue, FormatSettings); }

bool TryStrToDateTime(StringView S, TDateTime& AValue, const TFormatSettings& ASettings) {
  TDateScanner scan(S, ASettings);
  double date = 0, time = 0;
  // Accepts a date alone or a date followed by a time, and in both cases nothing but blanks may
  // remain.
  if (scan.Date(date) && (scan.AtEnd() || (scan.Time(time) && scan.AtEnd()))) {
    // Before the epoch the time is subtracted, since the fraction counts as positive there: day -1
    // at 06:00 is -1 - 0.25 = -1.25, which SplitDateTime reads back the same way.
    AValue = TDateTime(date >= 0 ? date + time : date - time);
    return true;
  }
  // No date: the text may be a time alone.
  scan.Restart();
  // Restart was needed because Date has already consumed the hour of a text such as "08:15".
  if (scan.Time(time) && scan.AtEnd()) {
    AValue = TDateTime(time);
    return true;
  }
  return false;
}

TDateTime StrToDateTime(StringView S) { return StrToDateTime(S, FormatSettings); }

TDateTime StrToDateTime(StringView S, const TFormatSettings& ASettings) {
  TDateTime v;
  // The raising form of TryStrToDateTime; the message quotes the rejected text.
  if (!TryStrToDateTime(S, v, ASettings)) throw EConvertError(Format(u"'%s' is not a valid date and time", {String(S)}));
  return v;
}

bool TryStrToDate(StringView S, TDateTime& AValue) { return TryStrToDate(S, AValue, FormatSettings); }

bool TryStrToDate(StringView S, TDateTime& AValue, const TFormatSettings& ASettings) {
  TDateScanner scan(S, ASettings);
  double date = 0;
  // Text after the date fails the call, even if it is a valid time.
  if (!scan.Date(date) || !scan.AtEnd()) return false;
  AValue = TDateTime(date);
  return true;
}

TDateTime StrToDate(StringView S) { return StrToDate(S, FormatSettings); }

TDateTime StrToDate(StringView S, const TFormatSettings& ASettings) {
  TDateTime v;
  if (!TryStrToDate(S, v, ASettings)) throw EConvertError(Format(u"'%s' is not a valid date", {String(S)}));
  return v;
}

bool TryStrToTime(StringView S, TDateTime& AValue) { return TryStrToTime(S, AValue, FormatSettings); }

bool TryStrToTime(StringView S, TDateTime& AValue, const TFormatSettings& ASettings) {
  TDateScanner scan(S, ASettings);
  double time = 0;
  if (!scan.Time(time) || !scan.AtEnd()) return false;
  // The time stands on day 0, so the result is at least 0 and below 1.
  AValue = TDateTime(time);
  return true;
}

TDateTime StrToTime(StringView S) { return StrToTime(S, FormatSettings); }

TDateTime StrToTime(StringView S, const TFormatSettings& ASettings) {
  TDateTime v;
  if (!TryStrToTime(S, v, ASettings)) throw EConvertError(Format(u"'%s' is not a valid time", {String(S)}));
  return v;
}

// Numbers the days from 1 for Sunday to 7 for Saturday. A value that cannot be decoded gives 1.
Word DayOfWeek(TDateTime AValue) { return static_cast<Word>(Decode(AValue.Value).DayOfWeek + 1); }

// Numbers the days from 1 for Monday to 7 for Sunday, so only Sunday needs remapping. A value that
// cannot be decoded gives 7.
Word DayOfTheWeek(TDateTime AValue) {
  const int d = Decode(AValue.Value).DayOfWeek;  // 0 Sunday
  return static_cast<Word>(d == 0 ? 7 : d);
}

}  // namespace Korvane
