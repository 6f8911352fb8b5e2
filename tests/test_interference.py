"""What plugin code does around the module, held against the plain algorithm
(tests/reference.py): standard functions replaced before the module is imported, trace
and profile hooks, signal handlers and other threads while a long rail is built."""
from __future__ import print_function

import os
import signal
import sys
import threading
import unittest

import support

zt = support.load()

import reference  # noqa: E402

reference.bind(zt)
PLAIN_FILE = os.path.splitext(reference.__file__)[0]
SIDES = [("module", zt), ("plain", reference)]

IMAGE = {"Id": u"img-1", "ImageMimeType": "png"}
TILE = {"Id": u"t-1", "AssetId": u"a-1", "Title": u"Live", "Start": u"2024-06-02T17:00:00Z",
        "End": "2024-06-02T18:00:00Z", "ExpirationDate": u"2025-01-01T00:00:00Z", "Image": IMAGE,
        "PromoImage": {"Id": "promo-1", "ImageMimeType": u"jpg"},
        "Related": [{"Id": u"t-2", "AssetId": u"a-2", "Image": IMAGE, "Start": "2024-06-02T19:00:00Z"}]}


def outcome(fn):
    try:
        return ("ok", fn())
    except Exception as exc:
        return ("raised", type(exc).__name__, str(exc))


def tile_state(tile):
    return sorted((k, v) for k, v in vars(tile).items() if k not in ("data", "subvideos"))


# ---- standard functions replaced before the import ----------------------------------

# Each runs in a child interpreter before the module is imported; `calls` counts what a
# wrapper saw.
REPLACED = [
    ("time.strptime wrapped, an hour later", """
real = time.strptime
def strptime(data_string, format):
    calls.append(data_string)
    t = real(data_string, format)
    return time.struct_time(t[:3] + (t[3] + 1,) + t[4:])
time.strptime = strptime
"""),
    ("time.strptime another C function", "time.strptime = time.strftime"),
    ("hashlib.md5 another digest's constructor", "hashlib.md5 = hashlib.sha1"),
    ("hashlib.md5 wrapped", """
real = hashlib.md5
def md5(*args):
    calls.append(args)
    return real(*args)
hashlib.md5 = md5
"""),
]

REPLACED_CHILD = """
import _strptime, hashlib, sys, time
sys.path.insert(0, %(tests)r)
calls = []
%(setup)s
import support
zt = support.load()
import reference
reference.bind(zt)
def outcome(fn):
    try:
        return repr(fn())
    except Exception as exc:
        return type(exc).__name__
for side in (zt, reference):
    del calls[:]
    stamps = [outcome(lambda: side.utc2local("2024-06-02T17:00:00Z")) for _ in range(3)]
    tile = outcome(lambda: vars(side.RailTile(dict(Id=u"t", AssetId=u"a", Start="2024-06-02T17:00:00Z",
                                                   Image=dict(Id="i", ImageMimeType="png")))))
    print(repr((stamps, tile, len(calls))))
"""


class ReplacedBeforeImportTest(unittest.TestCase):
    def test_the_module_calls_what_was_bound_before_its_import(self):
        for name, setup in REPLACED:
            status, out, err = support.run_python(REPLACED_CHILD % {"tests": support.TESTS_DIR, "setup": setup})
            self.assertEqual(status, 0, name + ": " + err)
            module, plain = out.splitlines()
            self.assertEqual(module, plain, name)


# ---- trace and profile hooks ----------------------------------------------------------

def plain_frame(frame):
    return os.path.splitext(frame.f_code.co_filename)[0] == PLAIN_FILE


def place(frame):
    return "%s:%s" % (os.path.basename(frame.f_code.co_filename), frame.f_code.co_name)


class Recording(object):
    """A trace function and a profile function that record every event of the frames
    that are not the plain algorithm's own (the module's functions have none), and may
    act at a `call` event of a frame named `at`."""

    def __init__(self, at=None, action=None):
        self.events, self.at, self.action = [], at, action
        self.on = True  # False: nothing is recorded

    def act(self, frame):
        if self.action is not None and frame.f_code.co_name == self.at:
            self.action(self)

    def trace(self, frame, event, arg):
        if not self.on or plain_frame(frame):
            return None
        self.events.append((event, place(frame)))
        if event == "call":
            self.act(frame)
        return self.trace

    def profile(self, frame, event, arg):
        if not self.on or plain_frame(frame):
            return
        self.events.append((event, place(frame), getattr(arg, "__name__", None) if event.startswith("c_") else None))
        if event == "call":
            self.act(frame)


def this_thread(set_hook, method):
    """Runs a call under the hook that `set_hook` (sys.settrace, sys.setprofile) sets on
    this thread: the recording's `method`."""
    def under(recording, fn):
        set_hook(getattr(recording, method))
        try:
            return outcome(fn)
        finally:
            set_hook(None)
    return under


under_settrace = this_thread(sys.settrace, "trace")


def under_threading_settrace(recording, fn):
    """threading.settrace: the hook of the threads started after it, recording the call
    alone (the thread's own start and end take steps that depend on timing)."""
    def call():
        recording.on = True
        got = outcome(fn)
        recording.on = False
        result.append(got)

    recording.on = False
    threading.settrace(recording.trace)
    try:
        result = []
        thread = threading.Thread(target=call)
        thread.start()
        thread.join()
        return result[0]
    finally:
        threading.settrace(None)


HOOKS = [("sys.settrace", under_settrace), ("sys.setprofile", this_thread(sys.setprofile, "profile")),
         ("threading.settrace", under_threading_settrace)]

CALLS = [
    ("utc2local", lambda side: side.utc2local("2024-06-02T17:00:00Z")),
    ("a tile", lambda side: tile_state(side.RailTile(TILE))),
    ("a rail", lambda side: [tile_state(t) for t in side.RailItem(
        {"Id": u"r", "Params": u"", "StartPosition": 0, "ContinuousPlayEnabled": True, "Type": "x",
         "Tiles": [TILE, dict(TILE, Id=u"t-3")]}, 1).tiles]),
]


class HookingRecord(dict):
    """A record whose read of `key` sets a trace function: from there on the hook sees
    what the plain algorithm runs."""

    def __init__(self, record, key, recording):
        dict.__init__(self, record)
        self.key, self.recording = key, recording

    def get(self, key, *default):
        if key == self.key:
            sys.settrace(self.recording.trace)
        return dict.get(self, key, *default)


class Stop(Exception):
    pass


class HooksTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        support.define_plugin_settings(tmpdir="/media/hdd")
        # What a first call does once in a process (imports, the parser's and the codecs'
        # caches) is done before any hook counts it.
        for _, call in CALLS:
            for _, side in SIDES:
                call(side)

    def both(self, hook, call, **recording):
        """(outcome, events) of each side."""
        seen = []
        for _, side in SIDES:
            rec = Recording(**recording)
            got = hook(rec, lambda: call(side))
            seen.append((got, rec.events))
        return seen

    def test_a_hook_sees_the_events_of_the_plain_algorithm(self):
        for hook_name, hook in HOOKS:
            for call_name, call in CALLS:
                module, plain = self.both(hook, call)
                where = "%s under %s" % (call_name, hook_name)
                self.assertEqual(module[0], plain[0], where)
                self.assertTrue(plain[1], where)
                self.assertEqual(module[1], plain[1], where)

    def test_what_a_tracer_does_in_the_parser_counts(self):
        def rebind_main_url(rec):
            rec.count = getattr(rec, "count", 0) + 1
            if rec.count == 2:  # the End stamp's parser
                zt.ZARPMAINURL = "https://other.example/"

        def fail(rec):
            raise Stop("tracer")

        saved = zt.ZARPMAINURL
        quiet = ("ok", tile_state(zt.RailTile(TILE)))
        try:
            for name, action in (("rebinds ZARPMAINURL at the End stamp", rebind_main_url),
                                 ("raises in the parser", fail)):
                got = []
                for _, side in SIDES:
                    zt.ZARPMAINURL = saved
                    got.append(under_settrace(Recording("_strptime", action),
                                              lambda: tile_state(side.RailTile(TILE)))[:2])
                self.assertEqual(got[0], got[1], name)
                self.assertNotEqual(got[0], quiet, name)
        finally:
            zt.ZARPMAINURL = saved

    def test_a_hook_set_during_a_tile_sees_the_rest_of_it(self):
        # set before the End stamp, and after the thumb's picture read the cache folder
        for key in ("End", "PromoImage"):
            seen = []
            for _, side in SIDES:
                rec = Recording()
                try:
                    got = outcome(lambda: tile_state(side.RailTile(HookingRecord(TILE, key, rec))))
                finally:
                    sys.settrace(None)
                seen.append((got, rec.events))
            self.assertEqual(seen[0], seen[1], key)
            self.assertTrue(seen[1][1], key)


# ---- signal handlers and threads between tiles ------------------------------------------

TILES = 20000
RAIL = {"Id": u"r", "Params": u"", "StartPosition": 0, "ContinuousPlayEnabled": True, "Type": "x",
        "Tiles": [{"Id": u"t-%d" % i, "AssetId": u"a"} for i in range(TILES)]}


def built_so_far(item):
    return len(item.__dict__.get("tiles", ()))


class BetweenTilesTest(unittest.TestCase):
    """A long rail gives signal handlers and waiting threads their turn between its
    tiles, as the plain algorithm's bytecode does: they see it half built."""

    def build(self, side, during):
        """Builds the rail on an instance that `during(item)` may watch; the counts of
        tiles it saw, and the outcome."""
        item = side.RailItem.__new__(side.RailItem)
        seen = []
        with during(item, seen):
            got = outcome(lambda: item.__init__(RAIL, 0))
        return seen, got, built_so_far(item)

    def interval_timer(self, handler):
        class Timer(object):
            def __init__(self, item, seen):
                self.item, self.seen = item, seen

            def __enter__(self):
                self.saved = signal.signal(signal.SIGALRM, lambda *_: handler(self.item, self.seen))
                signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)

            def __exit__(self, *exc):
                signal.setitimer(signal.ITIMER_REAL, 0)
                signal.signal(signal.SIGALRM, self.saved)
        return Timer

    def test_an_interval_timer_s_handler_runs_between_tiles(self):
        during = self.interval_timer(lambda item, seen: seen.append(built_so_far(item)))
        for name, side in SIDES:
            seen, got, built = self.build(side, during)
            self.assertEqual((got, built), (("ok", None), TILES), name)
            self.assertTrue([n for n in seen if 0 < n < TILES], "%s: the handler saw %r" % (name, seen[:10]))

    def test_a_handler_s_exception_ends_the_rail(self):
        def stop(item, seen):
            if built_so_far(item) and not seen:  # once: the timer goes on until the rail has ended
                seen.append(built_so_far(item))
                raise Stop("from the handler")
        during = self.interval_timer(stop)
        for name, side in SIDES:
            _, got, built = self.build(side, during)
            self.assertEqual(got, ("raised", "Stop", "from the handler"), name)
            self.assertTrue(0 < built < TILES, "%s: %d tiles" % (name, built))

    def test_another_thread_runs_between_tiles(self):
        class Watcher(object):
            def __init__(self, item, seen):
                self.item, self.seen, self.done = item, seen, threading.Event()
                self.started = threading.Event()

            def watch(self):
                self.started.set()
                while not self.done.is_set():
                    self.seen.append(built_so_far(self.item))

            def __enter__(self):
                self.thread = threading.Thread(target=self.watch)
                self.thread.start()
                self.started.wait()

            def __exit__(self, *exc):
                self.done.set()
                self.thread.join()

        saved = sys.getcheckinterval()
        sys.setcheckinterval(1)
        try:
            for name, side in SIDES:
                seen, got, built = self.build(side, Watcher)
                self.assertEqual((got, built), (("ok", None), TILES), name)
                self.assertTrue([n for n in seen if 0 < n < TILES], "%s: the thread saw %r" % (name, seen[:10]))
        finally:
            sys.setcheckinterval(saved)


if __name__ == "__main__":
    unittest.main()
