#!/usr/bin/python3
"""Prints, for each zone named, the local wall-clock moments of the current
year at which daylight time and standard time begin, as the clock reads just
before the change: "ZONE daylight YYYY-MM-DDTHH:MM standard YYYY-MM-DDTHH:MM".
Runs on Debian's /usr/bin/python3 (zoneinfo with the system's tzdata)."""
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo


def transitions(name, year):
    zone = ZoneInfo(name)
    t = datetime(year, 1, 1, tzinfo=timezone.utc) - timedelta(days=1)
    end = datetime(year + 1, 1, 2, tzinfo=timezone.utc)
    prev = t.astimezone(zone)
    found = {}
    step = timedelta(minutes=15)
    while t < end:
        t += step
        cur = t.astimezone(zone)
        if cur.utcoffset() != prev.utcoffset():
            wall = (t + prev.utcoffset()).replace(tzinfo=None)
            kind = "daylight" if cur.dst() else "standard"
            if wall.year == year:
                found[kind] = wall.strftime("%Y-%m-%dT%H:%M")
        prev = cur
    return found


def main():
    year = datetime.now().year
    for name in sys.argv[1:]:
        f = transitions(name, year)
        print(name, "daylight", f["daylight"], "standard", f["standard"])


if __name__ == "__main__":
    main()
