"""The stamps from 2038 to 2999 that test_time.py converts in each zone of its table,
and their local times on a 64-bit time_t.

A 32-bit interpreter cannot work those out itself (its time.localtime stops at
2038-01-19T03:14:07Z), so the answers of a 64-bit one are handed to it:

    python2 tests/far_stamps.py OUT     # on a 64-bit interpreter

writes them as JSON; the suite reads the file that ZARP_FAR_ANSWERS names
(box/test_box.py writes it with the 2-byte native interpreter for the 32-bit runs).
"""
from __future__ import print_function

import calendar
import datetime
import json
import os
import subprocess
import sys
import time

TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def _weekday_of_month(year, month, weekday, nth):
    """The day of `month` that is its `nth` `weekday` (0 Monday), -1 the last."""
    days = [d for d in range(1, calendar.monthrange(year, month)[1] + 1)
            if datetime.date(year, month, d).weekday() == weekday]
    return days[nth] if nth >= 0 else days[-1]


def stamps():
    """Every year one stamp, at a moment that moves through the year and the day; every
    third year the seconds around the changes of the zones of the table (the last Sundays
    of March and October at 01:00Z; the second Sunday of March at 07:00Z and the first of
    November at 06:00Z); and the ends: time_t's last second and the next, 2100's February
    (no leap day), 2400's (one), the last stamp of all."""
    out = ["2038-01-19T03:14:07Z", "2038-01-19T03:14:08Z", "2100-02-28T23:59:59Z", "2100-03-01T00:00:00Z",
           "2400-02-29T12:00:00Z", "2999-12-31T23:59:59Z"]
    for year in range(2038, 3000):
        moment = datetime.datetime(year, 1, 1) + datetime.timedelta(seconds=(year * 7919 * 3607) % (365 * 86400))
        out.append(moment.strftime(TIME_FORMAT))
        if year % 3:
            continue
        for month, weekday_nth, hour in ((3, -1, 1), (10, -1, 1), (3, 1, 7), (11, 0, 6)):
            day = _weekday_of_month(year, month, 6, weekday_nth)
            at = datetime.datetime(year, month, day, hour)
            for delta in (-1, 0, 1799):
                out.append((at + datetime.timedelta(seconds=delta)).strftime(TIME_FORMAT))
    return out


# Under the zone's TZ: the stamps' local times by time.localtime of calendar.timegm.
_PROBE = r"""
import calendar, datetime, json, sys, time
stamps = json.loads(sys.stdin.read())
print(json.dumps([str(datetime.datetime(*time.localtime(calendar.timegm(time.strptime(s, %r)))[:6]))
                  for s in stamps]))
""" % TIME_FORMAT


def has_64_bit_time():
    try:
        time.localtime(2 ** 31)
    except ValueError:
        return False
    return True


def answers(zones):
    """{"stamps": stamps(), "zones": {zone: [local time of each stamp]}} on this
    interpreter, which must have a 64-bit time_t."""
    if not has_64_bit_time():
        raise RuntimeError("the 64-bit answers need an interpreter with a 64-bit time_t")
    listed = stamps()
    result = {"stamps": listed, "zones": {}}
    for zone in zones:
        proc = subprocess.Popen([sys.executable, "-c", _PROBE], env=dict(os.environ, TZ=zone),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        out, _ = proc.communicate(json.dumps(listed).encode("ascii"))
        if proc.returncode != 0:
            raise RuntimeError("the local times in %s could not be worked out" % zone)
        result["zones"][zone] = json.loads(out)
    return result


def zone_names():
    """The zones of test_time.py's table."""
    import test_time  # the suite's table (it loads the module: ZARPTOOLS_PKG names one)
    return [zone for zone, _, _ in test_time.ZONES]


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    with open(sys.argv[1], "w") as f:
        json.dump(answers(zone_names()), f)
