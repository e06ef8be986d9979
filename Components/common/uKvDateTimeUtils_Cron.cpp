/*
 * Parses a five-field cron text into one selection per field and searches for the next minute that
 * meets all of them. The schedule's constructor splits the text and hands each piece to a
 * short-lived reader that knows the field's bounds and stores every value, one value or a set of
 * flags. The search works on these fields alone: it first checks that some day can match, then
 * moves a broken-down date forward, testing month, day, hour and minute in that order. Parsing
 * leaves Sunday selectable as 7, because the weekday computed during the search runs from 1 to 7.
 */
#include <cmath>

#include "uKvDateTimeUtils.h"
#include "uKvSysUtils.h"

namespace Korvane {

namespace {

struct TCronName {
  const char16_t* Name;
  uint8_t Value;
};

// Entries are in lower case because ReadValue lower-cases the item before it compares.
constexpr TCronName cCronNames[] = {
    {u"jan", 1}, {u"feb", 2}, {u"mar", 3}, {u"apr", 4}, {u"may", 5}, {u"jun", 6}, {u"jul", 7}, {u"aug", 8}, {u"sep", 9}, {u"oct", 10}, {u"nov", 11}, {u"dec", 12}, {u"mon", 1}, {u"tue", 2}, {u"wed", 3}, {u"thu", 4}, {u"fri", 5}, {u"sat", 6}, {u"sun", 7}};

class TCronReader {
 public:
  TCronReader(const String& ASchedule, int ALow, int AHigh) : FSchedule(ASchedule), FLow(ALow), FHigh(AHigh) {}

  [[noreturn]] void Fail(const String& AItem) const {
    throw EInvalidArgument(Format(SInvalidScheduleValue, {AItem, FSchedule}));
  }
  // A failed conversion arrives as -1, which lies below every field's low bound, so unreadable
  // text and values out of range end in the same error.
  int Checked(int AValue, const String& AItem) const {
    if (AValue < FLow || AValue > FHigh) Fail(AItem);
    return AValue;
  }

  int ReadValue(const String& AItem) const {
    if (AItem.empty()) Fail(AItem);
    String LLower = LowerCase(AItem);
    for (const TCronName& n : cCronNames)
      if (LLower == n.Name) {
        // A name outside the field (a month name among weekdays) has no flag.
        if (n.Value < FLow || n.Value > FHigh) Fail(AItem);
        return n.Value;
      }
    // Text that starts like a name but is none fails here, before any number conversion.
    if (IsLetter(LLower[0]))
      for (const TCronName& n : cCronNames)
        if (n.Name[0] == LLower[0]) Fail(AItem);
    return Checked(StrToIntDef(AItem, -1), AItem);
  }

  // "A-B/S", "A/S", "A-B" or "A"; a lone start runs to the field's end.
  // AShown names the item in an error message (default: AItem).
  void ReadRange(const String& AItem, std::vector<int>& AValues, const String* AShown = nullptr) const {
    const String& LShown = AShown ? *AShown : AItem;
    String LRest = AItem;
    int LStep = 0;
    if (size_t p = AItem.find(u'/'); p != String::npos) {
      LStep = Checked(StrToIntDef(AItem.substr(p + 1), -1), LShown);
      LRest = AItem.substr(0, p);
    }
    int LStart, LEnd;
    if (size_t p = LRest.find(u'-'); p != String::npos) {
      LStart = Checked(StrToIntDef(LRest.substr(0, p), -1), LShown);
      LEnd = Checked(StrToIntDef(LRest.substr(p + 1), -1), LShown);
    } else {
      LStart = Checked(StrToIntDef(LRest, -1), LShown);
      // Among the minutes "10/20" runs to 59 and gives 10, 30 and 50.
      LEnd = FHigh;
    }
    if (LStep == 0) {
      // A start above the end, as in "5-3", adds nothing. If the whole field stays empty,
      // GetNextEvent raises.
      for (int v = LStart; v <= LEnd; ++v) AValues.push_back(v);
    } else {
      AValues.push_back(LStart);
      for (int v = LStart + LStep; v <= LEnd; v += LStep) AValues.push_back(v);
    }
  }

  template <class TField>
  void ReadField(const String& APiece, TField& AField, bool AWeekday) const {
    // The values were checked against the reader's bounds, so the index stays inside List only
    // while the reader is built with the same bounds as TField. Weekday flag 0 is copied to flag
    // 7, since lookups turn 0 into 7.
    auto LSetList = [&](const std::vector<int>& AValues) {
      AField.OperatorType = csoList;
      for (bool& f : AField.List) f = false;
      for (int v : AValues) AField.List[v - TField::cLow] = true;
      if (AWeekday && AField.List[0]) AField.List[7] = true;
    };
    if (APiece == u"*") {
      AField.OperatorType = csoAny;
    } else if (APiece.starts_with(u"*/")) {
      std::vector<int> LValues;
      ReadRange(IntToStr(FLow) + u"-" + IntToStr(FHigh) + APiece.substr(1), LValues, &APiece);
      LSetList(LValues);
    } else if (StrToIntDef(APiece, -1) >= 0) {
      int v = ReadValue(APiece);
      AField.OperatorType = csoSingle;
      AField.At = static_cast<uint8_t>(AWeekday && v == 0 ? 7 : v);
    } else if (APiece.find(u',') != String::npos) {
      std::vector<int> LValues;
      size_t LStart = 0;
      while (true) {
        size_t LEnd = APiece.find(u',', LStart);
        String LItem = APiece.substr(LStart, LEnd == String::npos ? String::npos : LEnd - LStart);
        if (LItem.find(u'-') != String::npos)
          ReadRange(LItem, LValues);
        else
          LValues.push_back(ReadValue(LItem));
        if (LEnd == String::npos) break;
        LStart = LEnd + 1;
      }
      LSetList(LValues);
    } else {
      std::vector<int> LValues;
      ReadRange(APiece, LValues);
      LSetList(LValues);
    }
  }

 private:
  static bool IsLetter(Char C) { return (C >= u'a' && C <= u'z'); }

  const String& FSchedule;
  int FLow, FHigh;
};

template <class TField>
bool SelectsSomething(const TField& AField) {
  // At shares its storage with List, so the flags may be examined for csoList only.
  if (AField.OperatorType != csoList) return true;
  for (bool f : AField.List)
    if (f) return true;
  return false;
}

int DaysIn(int AYear, int AMonth) { return KvDaysInMonth(static_cast<Word>(AYear), static_cast<Word>(AMonth)); }

// 1 = Monday .. 7 = Sunday, for the proleptic Gregorian calendar.
int WeekdayOf(int y, int m, int d) {
  static constexpr int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day last. For 2021-03-04
  // the sum is 2021 + 505 - 20 + 5 + 2 + 4 = 2517, remainder 4: Thursday.
  if (m < 3) --y;
  int w = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;  // 0 = Sunday
  return w == 0 ? 7 : w;
}

[[noreturn]] void RaiseBeyond9999() { throw EConvertError(u"Invalid argument to date encode"); }

}  // namespace

TKvCronSchedule::TKvCronSchedule(const String& ASchedule) {
  TStringList* LPieces = New<TStringList>();
  try {
    KvTokenize(ASchedule, LPieces, u" ");
    if (LPieces->Count() != 5) throw EInvalidArgument(Format(SInvalidScheduleFormat, {ASchedule}));
    TCronReader(ASchedule, 0, 59).ReadField(LPieces->Strings(0), Minute, false);
    TCronReader(ASchedule, 0, 23).ReadField(LPieces->Strings(1), Hour, false);
    TCronReader(ASchedule, 1, 31).ReadField(LPieces->Strings(2), DayOfTheMonth, false);
    TCronReader(ASchedule, 1, 12).ReadField(LPieces->Strings(3), Month, false);
    // A lone 0 is Sunday here too, not the range 0 to 7.
    TCronReader(ASchedule, 0, 7).ReadField(LPieces->Strings(4), DayOfTheWeek, true);
  } catch (...) {
    LPieces->Free();
    throw;
  }
  LPieces->Free();
}

TDateTime TKvCronSchedule::GetNextEvent(TDateTime AUTCDateTime) const {
  bool LFeasible = SelectsSomething(Minute) && SelectsSomething(Hour) && SelectsSomething(DayOfTheMonth) &&
                   SelectsSomething(Month) && SelectsSomething(DayOfTheWeek);
  if (LFeasible) {
    LFeasible = false;
    // The leap year 2000 lets 29 February count as possible, while 30 February is refused here
    // instead of being searched for up to the year 9999.
    for (int m = 1; m <= 12 && !LFeasible; ++m)
      if (MonthInSchedule(static_cast<unsigned>(m)))
        for (int d = 1; d <= DaysIn(2000, m) && !LFeasible; ++d) LFeasible = DayOfTheMOnthInSchedule(static_cast<unsigned>(d));
  }
  if (!LFeasible) throw EInvalidArgument(SScheduleSelectsNothing);

  double v = AUTCDateTime;
  // Beyond these every date is outside the years 1 to 9999.
  if (!std::isfinite(v) || v < -693594.0 || v >= 2958466.0) RaiseBeyond9999();
  Word wy, wm, wd, wh, wn, ws, wms;
  DecodeDate(AUTCDateTime, wy, wm, wd);
  DecodeTime(AUTCDateTime, wh, wn, ws, wms);
  // The search starts one minute on, so a match at the argument itself is not returned: 10:20:00
  // and 10:20:30 both start at 10:21.
  int y = wy, mo = wm, d = wd, h = wh, mi = wn + 1;
  // The minute after the argument, carried into hours, days and months.
  if (mi == 60) {
    mi = 0;
    if (++h == 24) {
      h = 0;
      if (++d > DaysIn(y, mo)) {
        d = 1;
        if (++mo > 12) mo = 1, ++y;
      }
    }
  }
  // Each mismatch advances its own field by one, sets the smaller ones to their lowest value and
  // starts again at the month, since a carry may have reached an unselected month. With "30 9 * *
  // 1" from Friday 2021-01-01 10:00, the day moves to Monday the 4th at 0:00, the hour to 9 and
  // the minute to 30.
  while (true) {
    if (y > 9999) RaiseBeyond9999();
    if (!MonthInSchedule(static_cast<unsigned>(mo))) {
      if (++mo > 12) mo = 1, ++y;
      d = 1, h = 0, mi = 0;
      continue;
    }
    if (!DayOfTheMOnthInSchedule(static_cast<unsigned>(d)) ||
        !DayOfTheWeekInSchedule(static_cast<unsigned>(WeekdayOf(y, mo, d)))) {
      if (++d > DaysIn(y, mo)) {
        d = 1;
        if (++mo > 12) mo = 1, ++y;
      }
      h = 0, mi = 0;
      continue;
    }
    if (!HourInSchedule(static_cast<unsigned>(h))) {
      mi = 0;
      if (++h == 24) {
        h = 0;
        if (++d > DaysIn(y, mo)) {
          d = 1;
          if (++mo > 12) mo = 1, ++y;
        }
      }
      continue;
    }
    if (!MinuteInSchedule(static_cast<unsigned>(mi))) {
      if (++mi == 60) {
        mi = 0;
        if (++h == 24) {
          h = 0;
          if (++d > DaysIn(y, mo)) {
            d = 1;
            if (++mo > 12) mo = 1, ++y;
          }
        }
      }
      continue;
    }
    break;
  }
  double LDate = EncodeDate(static_cast<Word>(y), static_cast<Word>(mo), static_cast<Word>(d));
  double LTime = EncodeTime(static_cast<Word>(h), static_cast<Word>(mi), 0, 0);
  // Before 1899-12-30 the time of day counts away from zero, as the run-time
  // library combines them.
  return TDateTime(LDate < 0 ? LDate - LTime : LDate + LTime);
}

}  // namespace Korvane
