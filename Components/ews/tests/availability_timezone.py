#!/usr/bin/python3
"""Prints, for each zone named, the t:TimeZone block an availability request
made in that zone this year should carry, from zoneinfo and the system's
tzdata: "ZONE bias=B std=BIAS,TIME,ORDER,MONTH,DAY dst=BIAS,TIME,ORDER,MONTH,DAY".
The times are the wall clock just before each change (hh:mm:ss.000); ORDER is 5 for a
change in the last seven days of its month, else its week of the month.
A zone without daylight saving gives the request's defaults.
Runs on Debian's /usr/bin/python3."""
import calendar
import os
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zone_transitions import transitions  # noqa: E402

DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]


def part(bias, wall):
    at = datetime.strptime(wall, "%Y-%m-%dT%H:%M")
    last = calendar.monthrange(at.year, at.month)[1]
    order = 5 if at.day + 7 > last else (at.day - 1) // 7 + 1
    # xs:time as the request writes it, with milliseconds.
    return "%d,%s,%d,%d,%s" % (bias, at.strftime("%H:%M:%S.000"), order, at.month, DAYS[at.weekday()])


def main():
    year = datetime.now().year
    for name in sys.argv[1:]:
        zone = ZoneInfo(name)
        found = transitions(name, year)
        # The standard offset: the offset of a moment without daylight time.
        probe = datetime(year, 1, 1, tzinfo=timezone.utc)
        while zone.dst(probe.astimezone(zone).replace(tzinfo=None)) and probe.year == year:
            probe += timedelta(days=30)
        std = probe.astimezone(zone).utcoffset()
        bias = -int(std.total_seconds() // 60)
        if "daylight" not in found:
            print(name, "bias=%d" % bias, "std=0,03:00:00,5,0,Sunday", "dst=0,02:00:00,5,0,Sunday")
            continue
        # Three hours after the change the clock keeps daylight time.
        summer = (datetime.strptime(found["daylight"], "%Y-%m-%dT%H:%M") + timedelta(hours=3)).replace(tzinfo=zone)
        dst_bias = -int((summer.utcoffset() - std).total_seconds() // 60)
        print(name, "bias=%d" % bias, "std=" + part(0, found["standard"]), "dst=" + part(dst_bias, found["daylight"]))


if __name__ == "__main__":
    main()
