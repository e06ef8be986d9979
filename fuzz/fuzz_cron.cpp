// Random cron expressions: reading raises only EInvalidArgument; the next
// events from random points of time are selected whole minutes after them,
// or EInvalidArgument (nothing selectable) or EConvertError (past 9999).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uKvDateTimeUtils.h"

using namespace Korvane;

namespace {

[[noreturn]] void Fail(const char* AWhat) {
  fprintf(stderr, "%s\n", AWhat);
  abort();
}

// Calendar order, whichever side of 1899-12-30 a time lies.
uint64_t Key(TDateTime t) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDate(t, y, mo, d);
  DecodeTime(t, h, mi, s, ms);
  return ((((uint64_t(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60000 + s * 1000u + ms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The first bytes give the start times, the rest is the expression.
  if (ASize < 8) return 0;
  uint32_t LSeeds[2];
  memcpy(LSeeds, AData, sizeof LSeeds);
  String LExpr;
  for (size_t i = 8; i < ASize; ++i) LExpr += static_cast<Char>(AData[i]);
  TKvCronSchedule LSchedule;
  try {
    LSchedule = TKvCronSchedule(LExpr);
  } catch (const EInvalidArgument&) {
    return 0;
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  for (uint32_t LSeed : LSeeds) {
    // Days from 0001-01-01 to 9999-12-31, to the second.
    double LFrom = -693593.0 + (LSeed % 3652059u) + (LSeed / 3652059u) / 1176.0;
    TDateTime t(LFrom);
    for (int k = 0; k < 3; ++k) {
      TDateTime LNext;
      try {
        LNext = LSchedule.GetNextEvent(t);
      } catch (const EInvalidArgument&) {
        return 0;
      } catch (const EConvertError&) {
        break;
      } catch (const std::exception& e) {
        Fail(e.what());
      }
      Word y, mo, d, h, mi, s, ms;
      DecodeDate(LNext, y, mo, d);
      DecodeTime(LNext, h, mi, s, ms);
      if (s != 0 || ms != 0) Fail("not a whole minute");
      if (!LSchedule.MonthInSchedule(mo) || !LSchedule.DayOfTheMOnthInSchedule(d) ||
          !LSchedule.DayOfTheWeekInSchedule(DayOfTheWeek(LNext)) || !LSchedule.HourInSchedule(h) ||
          !LSchedule.MinuteInSchedule(mi))
        Fail("the next event is not in the schedule");
      if (Key(LNext) <= Key(t)) Fail("the next event is not later");
      t = LNext;
    }
  }
  return 0;
}
