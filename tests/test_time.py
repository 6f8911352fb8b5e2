"""utc2local: UTC time stamps of the service as naive local date-times, in several
time zones (each in an interpreter of its own with its own TZ)."""
from __future__ import print_function

import datetime
import json
import os
import sys
import tempfile
import time
import traceback
import unittest

import far_stamps
import support

zt = support.load()

TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"

# Runs in a new interpreter under the TZ of the case. For each stamp it prints the
# module's result and the stamp's true local time, worked out without the module:
# the UTC instant by calendar.timegm, read on the local clock by time.localtime.
ZONE_PROBE = r"""
import calendar, datetime, json, sys, time
import support
zt = support.load()
rows = []
for stamp in json.loads(%r):
    result = zt.utc2local(stamp)
    expected = datetime.datetime(*time.localtime(
        calendar.timegm(time.strptime(stamp, "%%Y-%%m-%%dT%%H:%%M:%%SZ")))[:6])
    unicode_result = zt.utc2local(unicode(stamp))
    rows.append([stamp, str(result), str(expected), type(result).__name__,
                 result.tzinfo is None, result.microsecond, unicode_result == result])
print(json.dumps(rows))
"""


def sweep(first, last, minutes):
    """Stamps from `first` to `last` (inclusive) every `minutes` minutes."""
    at = datetime.datetime.strptime(first, TIME_FORMAT)
    end = datetime.datetime.strptime(last, TIME_FORMAT)
    stamps = []
    while at <= end:
        stamps.append(at.strftime(TIME_FORMAT))
        at += datetime.timedelta(minutes=minutes)
    return stamps


ORDINARY_STAMPS = ["2019-07-01T12:00:00Z", "2019-01-15T23:30:00Z", "2000-01-01T00:00:00Z",
                   "2019-12-31T23:59:59Z", "2024-02-29T12:34:56Z", "2037-06-15T06:07:08Z"]

# Per zone: stamps with the local time the description gives or a clock shows,
# and the days of its daylight-saving changes, swept every 15 minutes.
ZONES = [
    ("UTC", [("2019-07-01T12:00:00Z", "2019-07-01 12:00:00"),
             ("2019-01-15T23:30:00Z", "2019-01-15 23:30:00")], []),
    # One hour ahead all year (POSIX rule: the sign is inverted).
    ("XXX-1", [("2019-01-15T23:30:00Z", "2019-01-16 00:30:00"),
               ("2019-12-31T23:00:00Z", "2020-01-01 00:00:00")], []),
    ("Europe/Berlin", [("2019-07-01T12:00:00Z", "2019-07-01 14:00:00"),
                       ("2019-01-15T12:00:00Z", "2019-01-15 13:00:00"),
                       ("2019-01-15T23:30:00Z", "2019-01-16 00:30:00"),
                       # Spring: 01:00Z is 02:00 CET, which becomes 03:00 CEST.
                       ("2019-03-31T00:30:00Z", "2019-03-31 01:30:00"),
                       ("2019-03-31T01:00:00Z", "2019-03-31 03:00:00"),
                       ("2019-03-31T01:30:00Z", "2019-03-31 03:30:00"),
                       ("2019-03-31T02:30:00Z", "2019-03-31 04:30:00"),
                       # Autumn: 01:00Z is 03:00 CEST, which becomes 02:00 CET.
                       ("2019-10-27T00:30:00Z", "2019-10-27 02:30:00"),
                       ("2019-10-27T01:00:00Z", "2019-10-27 02:00:00"),
                       ("2019-10-27T01:30:00Z", "2019-10-27 02:30:00"),
                       ("2019-10-27T02:30:00Z", "2019-10-27 03:30:00")],
     sweep("2019-03-30T20:00:00Z", "2019-03-31T06:00:00Z", 15)
     + sweep("2019-10-26T20:00:00Z", "2019-10-27T06:00:00Z", 15)),
    ("America/New_York", [("2019-07-01T12:00:00Z", "2019-07-01 08:00:00"),
                          ("2019-01-15T03:00:00Z", "2019-01-14 22:00:00"),
                          # Spring: 07:00Z is 02:00 EST, which becomes 03:00 EDT.
                          ("2019-03-10T06:30:00Z", "2019-03-10 01:30:00"),
                          ("2019-03-10T07:30:00Z", "2019-03-10 03:30:00"),
                          # Autumn: 06:00Z is 02:00 EDT, which becomes 01:00 EST.
                          ("2019-11-03T05:30:00Z", "2019-11-03 01:30:00"),
                          ("2019-11-03T06:30:00Z", "2019-11-03 01:30:00")],
     sweep("2019-03-10T02:00:00Z", "2019-03-10T12:00:00Z", 15)
     + sweep("2019-11-03T02:00:00Z", "2019-11-03T12:00:00Z", 15)),
]


def raised(fn, *args):
    try:
        fn(*args)
    except Exception as exc:
        return exc, traceback.extract_tb(sys.exc_info()[2])
    raise AssertionError("%r%r did not raise" % (fn, args))


class ZoneTest(unittest.TestCase):

    def probe(self, zone, stamps):
        rc, out, err = support.run_python(ZONE_PROBE % json.dumps(stamps), env={"TZ": zone},
                                          extra_path=[support.TESTS_DIR])
        self.assertEqual(rc, 0, err)
        return json.loads(out)

    def test_each_zone(self):
        for zone, known, swept in ZONES:
            stamps = [s for s, _ in known] + ORDINARY_STAMPS + swept
            rows = self.probe(zone, stamps)
            results = dict((row[0], row[1]) for row in rows)
            for stamp, local in known:
                self.assertEqual(results[stamp], local, (zone, stamp))
            for stamp, result, expected, type_name, naive, micro, same_for_unicode in rows:
                self.assertEqual(result, expected, (zone, stamp))
                self.assertEqual((type_name, naive, micro, same_for_unicode),
                                 ("datetime", True, 0, True), (zone, stamp))

    def test_no_local_time_that_the_clock_skips(self):
        # In the hour after the spring change the result is the new summer time,
        # never a wall-clock time between 02:00 and 03:00 that Berlin skips.
        rows = self.probe("Europe/Berlin", sweep("2019-03-31T00:00:00Z", "2019-03-31T03:00:00Z", 1))
        skipped = [row[0] for row in rows if row[1].startswith("2019-03-31 02:")]
        self.assertEqual(skipped, [])


# Under the zone's TZ: each stamp of the file's list on the shortcut (a str) and on the
# general path (a unicode stamp, which the shortcut declines).
FAR_PROBE = r"""
import json
import support
zt = support.load()
with open(%r) as f:
    stamps = json.load(f)
print(json.dumps([[str(zt.utc2local(s)), str(zt.utc2local(unicode(s)))] for s in stamps]))
"""


class FarFutureTest(unittest.TestCase):
    """From 2038 to 2999, past a 32-bit time_t's end: in every zone of the table, on
    both paths, the local time that a 64-bit time_t gives (worked out here on a 64-bit
    interpreter; on a 32-bit one, read from a 64-bit one's answers: tests/far_stamps.py)."""

    def expected(self):
        if far_stamps.has_64_bit_time():
            return far_stamps.answers([zone for zone, _, _ in ZONES])
        path = os.environ.get("ZARP_FAR_ANSWERS")
        if not path:
            self.skipTest("a 32-bit time_t: the 64-bit answers are needed (ZARP_FAR_ANSWERS, "
                          "written by tests/far_stamps.py; make test-box does so)")
        with open(path) as f:
            answers = json.load(f)
        self.assertEqual(answers["stamps"], far_stamps.stamps(), "the answers are of other stamps")
        return answers

    def test_2038_to_2999_in_every_zone_on_both_paths(self):
        answers = self.expected()
        stamps = answers["stamps"]
        fd, listed = tempfile.mkstemp(suffix=".json")
        self.addCleanup(os.unlink, listed)
        with os.fdopen(fd, "w") as f:
            json.dump(stamps, f)
        for zone, _, _ in ZONES:
            rc, out, err = support.run_python(FAR_PROBE % listed, env={"TZ": zone}, extra_path=[support.TESTS_DIR])
            self.assertEqual(rc, 0, err)
            wrong = [(stamp, shortcut, general, local)
                     for stamp, (shortcut, general), local in zip(stamps, json.loads(out), answers["zones"][zone])
                     if shortcut != local or general != local]
            self.assertEqual(wrong[:5], [], "%s: %d of %d stamps differ (stamp, shortcut, general path, 64-bit)"
                             % (zone, len(wrong), len(stamps)))


class NoTimeAndBadTextTest(unittest.TestCase):

    def test_texts_that_are_no_time_stamp(self):
        for text in ["", " ", "1999-12-31T23:00:00Z", " 2019-07-01T12:00:00Z", "T2019", "x",
                     u"", u"1999-12-31T23:00:00Z", "none"]:
            self.assertIsNone(zt.utc2local(text), repr(text))

    def test_texts_that_start_with_2_but_are_not_of_the_format(self):
        for text in ["2019-07-01T12:00:00.000Z", "2019-07-01T12:00:00+00:00", "2",
                     "2019-07-01T12:00:00", "2019-07-01T12:00:00Zx", "2019-02-30T12:00:00Z",
                     "2019-07-01 12:00:00Z", u"2019-07-01T12:00Z"]:
            exc, entries = raised(zt.utc2local, text)
            expected, _ = raised(time.strptime, text, TIME_FORMAT)
            self.assertIs(type(exc), ValueError, repr(text))
            self.assertEqual(str(exc), str(expected), repr(text))
            names = [(e[0], e[2]) for e in entries]
            self.assertIn(("src/zarptools", "src.zarptools.utc2local"), names)

    def test_argument_without_startswith(self):
        for value, type_name in [(None, "NoneType"), (20190701, "int"), (["2019"], "list")]:
            exc, entries = raised(zt.utc2local, value)
            self.assertIs(type(exc), AttributeError)
            self.assertEqual(str(exc), "'%s' object has no attribute 'startswith'" % type_name)
            self.assertEqual((entries[-1][0], entries[-1][2]), ("src/zarptools", "src.zarptools.utc2local"))

    def test_any_object_with_startswith(self):
        class Stamp(str):
            pass
        self.assertEqual(zt.utc2local(Stamp("2019-07-01T12:00:00Z")),
                         zt.utc2local("2019-07-01T12:00:00Z"))

        class NoStamp(object):
            def startswith(self, prefix):
                return 0
        self.assertIsNone(zt.utc2local(NoStamp()))


class NamespaceTest(unittest.TestCase):

    def tearDown(self):
        zt.time = time
        zt.datetime = datetime

    def test_time_and_datetime_are_read_at_each_call(self):
        calls = []

        class Time(object):
            def strptime(self, text, fmt):
                calls.append((text, fmt))
                return time.strptime("2020-02-02T02:02:02Z", fmt)
        zt.time = Time()
        result = zt.utc2local("2099-01-01T00:00:00Z")
        self.assertEqual(calls, [("2099-01-01T00:00:00Z", TIME_FORMAT)])
        self.assertEqual(result.year, 2020)

        zt.time = time

        class DateTimeModule(object):
            class datetime(datetime.datetime):
                pass
        zt.datetime = DateTimeModule
        self.assertIs(type(zt.utc2local("2019-07-01T12:00:00Z")), DateTimeModule.datetime)

        del zt.datetime
        exc, _ = raised(zt.utc2local, "2019-07-01T12:00:00Z")
        self.assertIs(type(exc), NameError)
        self.assertEqual(str(exc), "name 'datetime' is not defined")
        # No time stamp: nothing else is looked up.
        self.assertIsNone(zt.utc2local(" "))


def shift_day(parsed):
    """A struct_time one day later (day 2 of June becomes 3)."""
    fields = list(parsed)
    fields[2] += 1
    return time.struct_time(fields)


class ParserTest(unittest.TestCase):
    """time.strptime looks up `_strptime` among the modules at each call, then its
    `_strptime_time`, which calls the module's `_strptime`: patching any of them is
    seen by every conversion, as by the plain algorithm."""

    STAMP = "2024-06-02T17:00:00Z"

    def test_a_patched_parser_is_used(self):
        import types
        import _strptime
        import reference
        reference.bind(zt)
        real_time, real_parser = _strptime._strptime_time, _strptime._strptime

        def shifted_time(text, fmt):
            return shift_day(real_time(text, fmt))

        def shifted_parser(text, fmt):
            parsed, fraction = real_parser(text, fmt)
            return shift_day(parsed), fraction

        fake = types.ModuleType("_strptime")
        fake._strptime_time = shifted_time

        def patch_time():
            _strptime._strptime_time = shifted_time

        def patch_parser():
            _strptime._strptime = shifted_parser

        def replace_module():
            sys.modules["_strptime"] = fake

        def restore():
            _strptime._strptime_time, _strptime._strptime = real_time, real_parser
            sys.modules["_strptime"] = _strptime

        def days():
            tile = zt.RailTile({"Id": u"t", "AssetId": u"a", "Start": self.STAMP})
            return [zt.utc2local(self.STAMP).day, zt.utc2local(unicode(self.STAMP)).day, tile.start.day,
                    reference.utc2local(self.STAMP).day]

        normal = days()  # the fast path has taken its pins by now
        for label, patch in [("_strptime_time", patch_time), ("_strptime._strptime", patch_parser),
                             ("sys.modules entry", replace_module)]:
            patch()
            try:
                seen = days()
            finally:
                restore()
            self.assertEqual(seen, [normal[0] + 1] * 4, label)
            self.assertEqual(days(), normal, label)


# Runs in a new interpreter, where `_strptime` is not imported yet. With `broken` set,
# the first conversion finds what an import that ran out of memory can leave among the
# modules (the module without its functions), and then the good one is back. Prints how
# often a later conversion takes the standard parser's lock, i.e. runs the parser.
PARSER_AFTER_A_FAILED_IMPORT = r"""
import sys, types
import support
zt = support.load()
if %r:
    sys.modules["_strptime"] = types.ModuleType("_strptime")
    try:
        zt.utc2local("2019-07-01T12:00:00Z")
    except AttributeError:
        pass
    del sys.modules["_strptime"]
import _strptime
zt.utc2local("2019-07-01T12:00:00Z")

class CountingLock(object):
    def __init__(self, lock):
        self.lock, self.taken = lock, 0
    def __enter__(self):
        self.taken += 1
        return self.lock.__enter__()
    def __exit__(self, *exc):
        return self.lock.__exit__(*exc)
_strptime._cache_lock = CountingLock(_strptime._cache_lock)
print(repr(zt.utc2local("2019-07-01T12:00:00Z")), _strptime._cache_lock.taken)
"""


class FailedParserImportTest(unittest.TestCase):

    def test_the_good_parser_serves_again(self):
        runs = []
        for broken in (False, True):
            rc, out, err = support.run_python(PARSER_AFTER_A_FAILED_IMPORT % broken,
                                              extra_path=[support.TESTS_DIR])
            self.assertEqual(rc, 0, err)
            runs.append(out)
        self.assertEqual(runs[1], runs[0])


class ReferenceTest(unittest.TestCase):

    def test_balanced_on_every_path(self):
        stamp, blank, bad, number = "2019-07-01T12:00:00Z", " ", "2019-07-01", 7
        for arg in (stamp, blank, bad, number):
            support.assert_no_reference_moved(self, lambda: zt.utc2local(arg), [arg, None], repr(arg))


if __name__ == "__main__":
    unittest.main()
