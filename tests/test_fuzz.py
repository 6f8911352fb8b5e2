"""Fuzzing: seeded random tile, rail and rail-descriptor records, time stamps, request
arguments, tokens and responses. Each case runs through the module and through the
plain-Python rendering in plain/reference.py; both must end alike (the same result,
or the same exception type), and only the exception types the module's behaviour
allows may come out.

ZARP_FUZZ_CASES sets the number of cases of each kind (default 1000),
ZARP_FUZZ_SEED the seed (default fixed); a failure names the seed and the case."""
from __future__ import print_function

import datetime
import os
import sys
import time
import unittest

import support
from support import RailRef, Tile

zt = support.load()

import adversary as adv  # noqa: E402
import reference  # noqa: E402
from Components.config import config, ConfigText  # noqa: E402
from Tools.Log import Log  # noqa: E402
from fakeclient import FakeClient, FakeResponse, Recorder  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.web import client as web_client  # noqa: E402

CASES = int(os.environ.get("ZARP_FUZZ_CASES", "1000"))
SEED = int(os.environ.get("ZARP_FUZZ_SEED", "20190701"))

# What a wrong record or argument may raise: the key, type, attribute, value and
# codec errors the module's steps name, and the interpreter's recursion error.
ALLOWED = (KeyError, TypeError, AttributeError, ValueError, UnicodeError)

reference.bind(zt)


def case_generator(kind, n):
    return adv.Generator(SEED * 1000003 + kind * 7919 + n)


def outcome(fn):
    """('ok', result) or ('raised', exception)."""
    try:
        return ("ok", fn())
    except RuntimeError as exc:
        if "recursion" not in str(exc):
            raise
        return ("raised", exc)
    except Exception as exc:
        return ("raised", exc)


def shape(value, depth=0):
    """A comparable rendering: objects by their attributes (the record by identity),
    everything else by type and value."""
    if depth > 50:
        return ("deep",)
    if isinstance(value, (zt.RailTile, zt.RailItem, zt.Rail, reference.RailTile, reference.RailItem,
                          reference.Rail)):
        attributes = {}
        for name, attribute in vars(value).items():
            attributes[name] = ("same", id(attribute)) if name == "data" else shape(attribute, depth + 1)
        return (type(value).__name__, attributes)
    if isinstance(value, list):
        return ("list", [shape(v, depth + 1) for v in value])
    if isinstance(value, dict):
        return ("dict", dict((k, shape(v, depth + 1)) for k, v in value.items()))
    return (type(value), value)


def exception_shape(exc):
    if isinstance(exc, KeyError):
        return (KeyError, repr(exc.args))
    return (type(exc),)


class FuzzCase(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # The reference reads the offset the way the service's stamps were meant
        # to be read; in UTC every reading agrees.
        cls.saved_tz = os.environ.get("TZ")
        os.environ["TZ"] = "UTC"
        time.tzset()
        cls.stdout, sys.stdout = sys.stdout, open(os.devnull, "w")

    @classmethod
    def tearDownClass(cls):
        sys.stdout.close()
        sys.stdout = cls.stdout
        if cls.saved_tz is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = cls.saved_tz
        time.tzset()

    def setUp(self):
        support.define_plugin_settings()
        reactor.reset()
        Log.clear()
        self.cases = 0

    def tearDown(self):
        support.define_plugin_settings()
        reactor.reset()
        Log.clear()
        del web_client.reads[:]
        print("%s: %d cases, seed %d" % (self.id(), self.cases, SEED), file=sys.stderr)

    def agree(self, label, n, value, module_fn, reference_fn, render=shape, allowed=ALLOWED):
        """Runs both; they must agree, and the module may raise only what is allowed."""
        self.cases += 1
        got = outcome(module_fn)
        expected = outcome(reference_fn)
        where = "%s case %d (seed %d): %r" % (label, n, SEED, value)
        if got[0] == "raised":
            self.assertIsInstance(got[1], allowed + (RuntimeError,), where)
        if expected[0] == "raised" or got[0] == "raised":
            self.assertEqual((got[0], exception_shape(got[1]) if got[0] == "raised" else render(got[1])),
                             (expected[0], exception_shape(expected[1]) if expected[0] == "raised"
                              else render(expected[1])), where)
        else:
            self.assertEqual(render(got[1]), render(expected[1]), where)
        return got


class ModelFuzzTest(FuzzCase):

    def test_tiles(self):
        for n in range(CASES):
            record = case_generator(1, n).tile()
            self.agree("RailTile", n, record, lambda: zt.RailTile(record), lambda: reference.RailTile(record))

    def test_rail_contents_and_their_order(self):
        for n in range(CASES):
            gen = case_generator(2, n)
            record, index, other_index = gen.rail_item(), gen.index(), gen.index()
            got = self.agree("RailItem", n, (record, index), lambda: zt.RailItem(record, index),
                             lambda: reference.RailItem(record, index))
            if got[0] == "ok":
                other = type("Other", (), {"index": other_index})()
                self.agree("RailItem.__lt__", n, (index, other_index), lambda: got[1] < other,
                           lambda: reference.RailItem.__lt__.__func__(got[1], other))

    def test_rail_descriptors(self):
        for n in range(CASES):
            record = case_generator(3, n).rail()
            self.agree("Rail", n, record, lambda: zt.Rail(record), lambda: reference.Rail(record))

    def test_stamps_and_picture_paths(self):
        for n in range(CASES):
            gen = case_generator(4, n)
            stamp = gen.choice(gen.STAMPS) if gen.chance(0.7) else gen.json_value()
            self.agree("utc2local", n, stamp, lambda: zt.utc2local(stamp), lambda: reference.utc2local(stamp))
            url, typ = gen.scalar(), gen.scalar()
            tile = zt.RailTile({"Id": "a", "AssetId": "b"})
            self.agree("getPicPath", n, (url, typ), lambda: tile.getPicPath(url, typ),
                       lambda: reference.RailTile.getPicPath.__func__(tile, url, typ))


class NamespaceFuzzTest(FuzzCase):
    """The fast paths against the general steps: odd base URLs, cache folders and
    time zones, with the same records through both."""

    BASE_URLS = ["https://a/", u"https://a/", "https://{0}/", "https://x/{", "https://x/}", "{1}{2}{3}", "%s%%",
                 u"https://\xe9/", "caf\xc3\xa9/", "", "{{0}}", "{0:>5}", "{!r}", "{9}", "{0", "x" * 1000]
    FOLDERS = ["/tmp", u"/m\xe9dia", "caf\xc3\xa9", "%s", "{0}", "", None, "/a/%%/b"]
    FOLDER_NAMES = [".zarp", u".z\xe9", "%s", "{}", ""]
    ZONES = ["UTC", "UTC+5", "<+0530>-5:30", "EST5EDT", "CET-1CEST,M3.5.0,M10.5.0/3", "", ":nonexistent",
             "<-12>12", "<+14>-14"]

    def test_pictures_with_odd_base_urls_and_folders(self):
        for n in range(CASES):
            gen = case_generator(7, n)
            names = dict(ZARPMAINURL=gen.choice(self.BASE_URLS), ZARPTMPDIR=gen.choice(self.FOLDER_NAMES))
            config.vod.zarp.tmpdir = ConfigText(default=gen.choice(self.FOLDERS))
            record = gen.tile()
            with adv.Rebound(zt, **names):
                # (a base URL with replacement fields of its own: str.format's errors too)
                self.agree("RailTile with %r" % names, n, record, lambda: zt.RailTile(record),
                           lambda: reference.RailTile(record), allowed=ALLOWED + (IndexError,))

    def test_stamps_in_other_zones(self):
        try:
            for zone in self.ZONES:
                os.environ["TZ"] = zone
                time.tzset()
                for n in range(CASES // 4):
                    gen = case_generator(8, n)
                    stamp = gen.choice(gen.STAMPS)
                    self.agree("utc2local in %r" % zone, n, stamp, lambda: zt.utc2local(stamp),
                               lambda: reference.utc2local(stamp))
                    record = {"Id": "a", "AssetId": "b", "Start": stamp, "End": gen.choice(gen.STAMPS)}
                    self.agree("RailTile in %r" % zone, n, record, lambda: zt.RailTile(record),
                               lambda: reference.RailTile(record))
        finally:
            os.environ["TZ"] = "UTC"
            time.tzset()


class RequestFuzzTest(FuzzCase):

    def token(self, gen):
        token = {}
        for key in ("country", "contentCountry"):
            if gen.chance(0.9):
                token[key] = gen.text_or_junk(gen.choice([u"de", "at", u"ch"]))
        if gen.chance(0.9):
            token["json"] = {"Token": gen.text_or_junk(gen.choice([u"tok", "t0k"]))} if gen.chance(0.9) \
                else gen.json_value()
        return token if gen.chance(0.95) else gen.json_value()

    def sent(self, client):
        """What the request did with the client: its GETs and what it attached."""
        attached = []
        for deferred in client.deferreds:
            for (callback, args, kw), (errback, eargs, ekw) in deferred._callbacks:
                attached.append((callback.__name__, [id(a) for a in args], kw, errback.__name__))
        return (client.gets, attached)

    def test_requests(self):
        for n in range(CASES):
            gen = case_generator(5, n)
            token = self.token(gen)
            config.vod.zarp.deviceid = ConfigText(default=gen.text_or_junk(gen.choice(["box-1", u"box-2"])))
            values = [gen.json_value() if gen.chance(0.3) else gen.choice([u"x", "a b/c&d", u"", "\xc3\xa9"])
                      for _ in range(4)]
            index, callback = gen.index(), Recorder()
            pin = gen.choice([None, "", u"1234", 0, "0000", gen.scalar()])
            rail = RailRef(*values[:2])
            tile = Tile(values[2])
            requests = [
                ("getRailDetails", lambda f: f.getRailDetails(self.client, values[0], values[1], index, callback)),
                ("getGroupDetails", lambda f: f.getGroupDetails(self.client, rail, callback)),
                ("getPlaybackDetails", lambda f: f.getPlaybackDetails(self.client, tile, callback, pin)),
                ("getSearchDetails", lambda f: f.getSearchDetails(self.client, callback, values[3])),
            ]
            for name, request in requests:
                clients = []

                def run(functions):
                    self.client = FakeClient(token=token)
                    clients.append(self.client)
                    return request(functions)
                self.agree(name, n, (token, values, index, pin), lambda: run(zt), lambda: run(reference))
                self.assertEqual(self.sent(clients[0]), self.sent(clients[1]),
                                 "%s case %d (seed %d)" % (name, n, SEED))

    def test_handlers(self):
        codes = [200, 404, 204, 301, 403, 500, "200", 200.0, 200L, True, None, u"200", -1, 2 ** 70]
        for n in range(CASES):
            gen = case_generator(6, n)
            code = gen.choice(codes)
            body = gen.choice(["", "body", "\x00\xff" * 3])
            item = gen.index()
            handlers = [
                ("onRailDetails", lambda f, r, cb: f.onRailDetails(r, item, cb)),
                ("onGroupDetails", lambda f, r, cb: f.onGroupDetails(r, cb)),
                ("onSearchDetails", lambda f, r, cb: f.onSearchDetails(r, cb)),
                ("onPlaybackDetails", lambda f, r, cb: f.onPlaybackDetails(r, item, cb)),
            ]
            for name, handler in handlers:
                seen = []

                def run(functions):
                    Log.clear()
                    del web_client.reads[:]
                    callback = Recorder()
                    response = FakeResponse(code, body)
                    result = outcome(lambda: handler(functions, response, callback))
                    at_once = list(callback.calls)
                    reactor.runUntilIdle()
                    seen.append((result[0], at_once, callback.calls, [t for _, t in Log.records],
                                 len(web_client.reads)))
                    if result[0] == "raised":
                        raise result[1]
                    return result[1]
                self.agree(name, n, code, lambda: run(zt), lambda: run(reference))
                self.assertEqual(seen[0], seen[1], "%s case %d (seed %d)" % (name, n, SEED))


if __name__ == "__main__":
    unittest.main()
