"""The guards of the stamp, digest and template shortcuts.

Every suite also runs on the general path (make test); what is left here is what is
specific to a guard. Each fast path is guarded by the names it stands in for.
Rebinding the module's `time` or `hashlib` to a copy of that module (same functions,
another module object) fails the guard, so the same call then takes the general path:
every zone's stamps around its transitions and every kind of URL, through both, give
equal results of the same type, and exceptions of the same type with the same message.
The time zone is fixed when an interpreter starts, so every zone runs in an interpreter
of its own.
"""
from __future__ import print_function

import hashlib
import json
import random
import types
import unittest

import support  # first: it puts plain/ (the plain rendering), the module and devhost/ on the path
import reference

zt = support.load()

ZONES = ["UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
         "America/St_Johns", "Pacific/Apia", "right/Europe/London"]

# Runs in an interpreter of its own under the zone's TZ: every stamp through
# utc2local and through a tile, once on the fast path and once with `time` rebound
# to a copy of itself; prints the stamps whose outcomes differ.
ZONE_PROBE = r"""
import json, random, sys, time, types
sys.path.insert(0, %(tests)r)
import support, test_fast_paths as t
zt = support.load()
stamps = t.stamps(random.Random(%(seed)d), %(transitions)r)
fast = [t.stamp_outcomes(zt, s) for s in stamps]
zt.time = t.copy_of(time)
general = [t.stamp_outcomes(zt, s) for s in stamps]
differ = [[repr(s), f, g] for s, f, g in zip(stamps, fast, general) if f != g]
print(json.dumps({"count": len(stamps), "differ": differ[:5]}))
"""

# The daylight-saving changes (and Apia's skipped day) around which the zones' stamps
# are packed, minute by minute.
TRANSITIONS = {
    "UTC": [],
    "Europe/Berlin": ["2019-03-31T01", "2019-10-27T01", "2021-03-28T01"],
    "America/New_York": ["2019-03-10T07", "2019-11-03T06"],
    "Australia/Lord_Howe": ["2019-04-06T15", "2019-10-05T15"],
    "Asia/Kathmandu": [],
    "America/St_Johns": ["2019-03-10T05", "2019-11-03T04"],
    "Pacific/Apia": ["2011-12-30T09", "2011-12-29T10"],
    "right/Europe/London": ["2016-12-31T23", "2019-03-31T01"],
}


def copy_of(module):
    """A new module object holding the same names: equal in use, but not the one
    bound at initialisation."""
    copy = types.ModuleType(module.__name__)
    copy.__dict__.update(module.__dict__)
    return copy


def outcome(fn, *args):
    try:
        value = fn(*args)
    except Exception as e:  # noqa: BLE001 -- the exception is what is compared
        return ["raised", type(e).__name__, str(e)]
    return ["value", type(value).__name__, repr(value)]


def stamp_outcomes(module, stamp):
    tile = outcome(lambda: module.RailTile({"Id": "t", "AssetId": "a", "Start": stamp, "End": stamp}).start)
    return [outcome(module.utc2local, stamp), tile]


def stamps(rng, transitions, count=1500):
    """Valid stamps of random instants, stamps packed around the transitions, and
    near-misses: every character replaced, lower-case letters, leap seconds,
    impossible dates, other lengths, unicode and str subclasses."""
    def stamp(y, mo, d, h, mi, s):
        return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (y, mo, d, h, mi, s)

    out = []
    for _ in range(count):
        out.append(stamp(rng.randint(2000, 2099), rng.randint(1, 12), rng.randint(1, 28),
                         rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)))
    for hour in transitions:
        for minute in range(-90, 150, 7):
            base = hour + ":00:00Z"
            y, mo, d, h = int(base[0:4]), int(base[5:7]), int(base[8:10]), int(base[11:13])
            total = h * 60 + minute
            day = d + total // (24 * 60)
            total %= 24 * 60
            out.append(stamp(y, mo, day, total // 60, total % 60, rng.randint(0, 59)))
    out += [stamp(y, 2, d, 12, 0, 0) for y in (2000, 2019, 2020, 2100, 2400) for d in (28, 29, 30)]
    out += [stamp(2019, mo, d, 0, 0, 0) for mo in (0, 1, 4, 12, 13) for d in (0, 1, 30, 31, 32)]
    out += [stamp(2019, 7, 1, h, mi, s) for h, mi, s in [(23, 59, 59), (24, 0, 0), (0, 60, 0), (0, 0, 60),
                                                         (0, 0, 61), (0, 0, 62)]]
    out += ["2999-12-31T23:59:59Z", "2000-01-01T00:00:00Z", "1999-12-31T23:59:59Z", "3000-01-01T00:00:00Z"]
    near = []
    alphabet = "0123456789-:TZtz .+/\xff"
    for s in rng.sample(out[:count], 300):
        at = rng.randrange(len(s))
        near.append(s[:at] + rng.choice(alphabet) + s[at + 1:])
        near.append(s[:at] + s[at + 1:])
        near.append(s[:at] + rng.choice(alphabet) + s[at:])
    out += near
    out += ["2019-07-01t12:00:00z", "2019-07-01T12:00:00.000Z", "2019-07-01T12:00:00+00:00",
            "2019-07-01T12:00:00", "2019-7-1T12:00:00Z", "2019-07-01T12:00:00Z ", " 2019-07-01T12:00:00Z",
            "2", "", " ", "Z", "\x00", "2019-07-01T12:00:00Z\x00"]
    out += [unicode(s) for s in out[:50]] + [u"2019-07-01T12:00:00\u0663Z"]

    class Text(str):
        pass
    out += [Text(s) for s in out[:20]]
    return out


def picture_urls(rng, count=2000):
    urls = []
    for _ in range(count):
        length = rng.choice([0, 1, 55, 56, 63, 64, 65, 119, 120, 128, rng.randint(0, 400)])
        urls.append("".join(chr(rng.randint(0, 255)) for _ in range(length)))
    template = zt.ZARPMAINURL + "misl/v2/image?id=%s&Quality=95&Width=340&Height=192&Format=jpeg"
    urls += [template % rng.randint(0, 10 ** 9) for _ in range(200)]
    urls += [u"https://x/\u00e9", u"https://x/ascii", bytearray("abc"), buffer("abc"), None, 5]
    return urls


class StampTest(unittest.TestCase):

    def test_every_zone_gives_the_general_results(self):
        seed = random.randrange(10 ** 6)
        for zone in ZONES:
            code = ZONE_PROBE % {"tests": support.TESTS_DIR, "seed": seed, "transitions": TRANSITIONS[zone]}
            rc, out, err = support.run_python(code, env={"TZ": zone})
            self.assertEqual(rc, 0, err)
            report = json.loads(out.strip().splitlines()[-1])
            self.assertGreater(report["count"], 1000)
            self.assertEqual(report["differ"], [], "zone %s, seed %d" % (zone, seed))

    def test_a_new_zone_is_seen_by_the_next_call(self):
        code = r"""
import os, sys, time
sys.path.insert(0, %r)
import support
zt = support.load()
seen = []
for zone in ("UTC", "Asia/Kathmandu", "America/New_York", "UTC"):
    os.environ["TZ"] = zone
    time.tzset()
    seen.append(str(zt.utc2local("2019-07-01T12:00:00Z")))
    seen.append(str(zt.RailTile({"Id": "t", "AssetId": "a", "End": "2019-07-01T12:00:00Z"}).end))
print(seen)
""" % support.TESTS_DIR
        rc, out, err = support.run_python(code)
        self.assertEqual(rc, 0, err)
        self.assertEqual(eval(out), ["2019-07-01 12:00:00"] * 2 + ["2019-07-01 17:45:00"] * 2 +
                         ["2019-07-01 08:00:00"] * 2 + ["2019-07-01 12:00:00"] * 2)


class RecordingModule(types.ModuleType):
    """A copy of a module whose member `name` records its calls."""

    def __init__(self, module, name):
        types.ModuleType.__init__(self, module.__name__)
        self.__dict__.update(module.__dict__)
        self.calls = []
        real = getattr(module, name)

        def recording(*args):
            self.calls.append(args)
            return real(*args)
        setattr(self, name, recording)


class GuardTest(unittest.TestCase):
    """Every name a fast path stands in for, rebound, is what the next call uses."""

    def tearDown(self):
        import time, hashlib, datetime  # noqa: E401
        zt.time, zt.hashlib, zt.datetime = time, hashlib, datetime
        zt.utc2local = UTC2LOCAL

    def test_rebound_names_are_used(self):
        import time as time_module, hashlib as hashlib_module
        cases = [("time", time_module, "strptime", lambda: zt.utc2local("2019-07-01T12:00:00Z")),
                 ("hashlib", hashlib_module, "md5", lambda: zt.RailTile.__new__(zt.RailTile).getPicPath("u", "t"))]
        for name, module, member, call in cases:
            recording = RecordingModule(module, member)
            setattr(zt, name, recording)
            call()
            self.assertEqual(len(recording.calls), 1, name)
            # The same module object with its member replaced fails the guard too.
            setattr(zt, name, module)
            real = getattr(module, member)
            calls = []
            setattr(module, member, lambda *args: calls.append(args) or real(*args))
            try:
                call()
            finally:
                setattr(module, member, real)
            self.assertEqual(len(calls), 1, name)

    def test_rebound_date_time_class_is_used(self):
        import datetime as datetime_module

        class Stamped(datetime_module.datetime):
            pass
        fake = copy_of(datetime_module)
        fake.datetime = Stamped
        zt.datetime = fake
        self.assertIs(type(zt.utc2local("2019-07-01T12:00:00Z")), Stamped)

    def test_rebound_utc2local_is_used_by_tiles(self):
        seen = []
        zt.utc2local = lambda stamp: seen.append(stamp)
        tile = zt.RailTile({"Id": "t", "AssetId": "a", "Start": "2019-07-01T12:00:00Z"})
        self.assertEqual(seen, ["2019-07-01T12:00:00Z", " ", " "])
        self.assertIsNone(tile.start)


UTC2LOCAL = zt.utc2local


class PictureTest(unittest.TestCase):

    def tearDown(self):
        zt.hashlib = hashlib
        support.define_plugin_settings()

    def test_cache_paths_equal_the_general_paths(self):
        rng = random.Random()
        probe = zt.RailTile.__new__(zt.RailTile)
        urls = picture_urls(rng)
        for tmpdir in ("/media/hdd", u"/m\xe9dia"):
            support.define_plugin_settings(tmpdir=tmpdir)
            zt.hashlib = hashlib
            fast = [outcome(probe.getPicPath, url, "thumb") for url in urls]
            zt.hashlib = copy_of(hashlib)
            general = [outcome(probe.getPicPath, url, "thumb") for url in urls]
            for url, f, g in zip(urls, fast, general):
                self.assertEqual(f, g, repr(url))

    def test_digest_is_the_md5_of_the_url(self):
        probe = zt.RailTile.__new__(zt.RailTile)
        for url in picture_urls(random.Random(5), 200)[:200]:
            self.assertEqual(probe.getPicPath(url, "tile"),
                             "/var/cache/.zarp/tile_" + hashlib.md5(url).hexdigest())


class Text(str):
    pass


class Unicode(unicode):
    pass


class Record(dict):
    pass


def general_form(value):
    """The same record with dicts and texts of subclasses, which no fast path takes."""
    if isinstance(value, dict):
        return Record((k, general_form(v)) for k, v in value.items())
    if isinstance(value, list):
        return [general_form(v) for v in value]
    if type(value) is str:
        return Text(value)
    if type(value) is unicode:
        return Unicode(value)
    return value


BASE_TYPES = {Text: "str", Unicode: "unicode", Record: "dict"}


def tile_state(tile):
    state = {}
    for name, value in sorted(vars(tile).items()):
        if name == "subvideos":
            value = [tile_state(t) for t in value]
        elif name == "data":
            continue
        state[name] = (BASE_TYPES.get(type(value), type(value).__name__), value)
    return state


class GeneralFormTest(unittest.TestCase):
    """Whole tiles, with the record look-ups, picture URLs and cache paths of the fast
    paths, and the same records in a form that declines every shortcut (subclasses of
    dict, str and unicode), against the plain rendering: values of the same types,
    exceptions of the same type and message."""

    def setUp(self):
        reference.bind(zt)

    def test_random_tiles_and_their_general_form_are_those_of_the_plain_rendering(self):
        rng = random.Random()
        texts = [u"abc", "abc", u"\xe9t\xe9", "caf\xc3\xa9", u"{0}", "%s", u"", None, 7, u"x}y"]

        def image():
            return rng.choice([{"Id": rng.choice(texts), "ImageMimeType": rng.choice(texts)},
                               {"Id": u"i%d" % rng.randint(0, 99), "ImageMimeType": u"jpeg"}, {}, None])

        def record(depth=0):
            rec = {"Id": rng.choice([u"t1", "t2", u"t\xe9"]), "AssetId": u"a1"}
            for key in ("Title", "Label", "Type", "Description", "NavigateTo", "NavParams"):
                if rng.random() < 0.5:
                    rec[key] = rng.choice(texts)
            for key in ("Start", "End", "ExpirationDate"):
                if rng.random() < 0.7:
                    rec[key] = rng.choice([u"2019-07-01T12:00:00Z", "2019-03-31T01:30:00Z", u"x", None,
                                           "2019-02-30T00:00:00Z"])
            if rng.random() < 0.8:
                rec["Image"] = image()
            if rng.random() < 0.6:
                rec["Sport"] = {"Images": [dict(image() or {}, ImageType=rng.choice(
                    [u"image-background", "image-tile", u"image-logo", None]))
                    for _ in range(rng.randint(0, 3))]}
            if rng.random() < 0.4:
                rec["PromoImage"] = image()
            if depth < 1 and rng.random() < 0.4:
                rec["Related"] = [record(depth + 1) for _ in range(rng.randint(0, 2))]
            return rec

        def built(cls, rec):
            try:
                return ["value", tile_state(cls(rec))]
            except Exception as e:  # noqa: BLE001
                return ["raised", type(e).__name__, str(e)]

        for _ in range(1500):
            rec = record()
            plain = built(reference.RailTile, rec)
            self.assertEqual([built(zt.RailTile, rec), built(zt.RailTile, general_form(rec))], [plain, plain],
                             repr(rec))


def overriding(base, log, hooks):
    """A subclass of `base` (the module's RailTile or the plain one) that logs every
    attribute read and setting of the tile, and applies `hooks`: {"get": f(name) -> a
    value to answer instead, or None} and {"getPicPath": f(tile, url, typ)}."""
    reads = [0]

    class Tile(base):
        def __getattribute__(self, name):
            log.append(("get", name))
            reads[0] += 1
            answer = hooks.get("get", lambda name, n: None)(name, reads[0])
            if answer is not None:
                return answer[0]
            return object.__getattribute__(self, name)

        def __setattr__(self, name, value):
            log.append(("set", name))
            object.__setattr__(self, name, value)

        if "getPicPath" in hooks:
            def getPicPath(self, url, typ):
                log.append(("getPicPath", typ))
                return hooks["getPicPath"](self, url, typ, base)
    return Tile


def replace_entry(tile, url, typ, base):
    tile.image[typ] = {"replaced": typ}
    return "p-" + typ


def reset_image(tile, url, typ, base):
    tile.image = {}
    return base.getPicPath(tile, url, typ)


def every_second_end_none():
    ends = [0]

    def get(name, n):
        if name == "end":
            ends[0] += 1
            if ends[0] % 2 == 0:
                return (None,)
    return get


class PlainOrderTest(unittest.TestCase):
    """A tile of a subclass that overrides attribute access or getPicPath sees the reads
    and writes of the plain algorithm (plain/reference.py), in its order: each
    `self.image[kind][...] = ...` reads its right side first, then `self.image` and the
    entry afresh; getPicPath is read before its argument; `self.end - self.start` reads
    both again."""

    RECORD = {"Id": u"t", "AssetId": u"a", "Start": u"2019-07-01T12:00:00Z", "End": u"2019-07-01T13:00:00Z",
              "Image": {"Id": u"i", "ImageMimeType": u"png"},
              "Sport": {"Images": [{"Id": u"b", "ImageType": u"image-background", "ImageMimeType": u"jpeg"},
                                   {"Id": u"l", "ImageType": u"image-tile", "ImageMimeType": u"jpeg"}]},
              "PromoImage": {"Id": u"p", "ImageMimeType": u"png"},
              "Related": [{"Id": u"r", "AssetId": u"ra"}], "NavigateTo": u"n", "NavParams": u"x"}

    def setUp(self):
        reference.bind(zt)

    def outcome(self, base, hooks, record=None):
        log = []
        try:
            tile = overriding(base, log, hooks)(dict(record or self.RECORD))
            state = dict((k, v) for k, v in object.__getattribute__(tile, "__dict__").items()
                         if k not in ("data", "subvideos"))
            result = ["value", state]
        except Exception as e:  # noqa: BLE001
            result = ["raised", type(e).__name__, str(e)]
        return result, log

    def test_reads_and_results_are_those_of_the_plain_algorithm(self):
        cases = [("logged reads", {}),
                 ("getPicPath replaces the entry", {"getPicPath": replace_entry}),
                 ("getPicPath replaces image", {"getPicPath": reset_image}),
                 ("end None at every second read", {"get": None})]
        for label, hooks in cases:
            if "get" in hooks:
                module = self.outcome(zt.RailTile, {"get": every_second_end_none()})
                plain = self.outcome(reference.RailTile, {"get": every_second_end_none()})
            else:
                module = self.outcome(zt.RailTile, hooks)
                plain = self.outcome(reference.RailTile, hooks)
            self.assertEqual(module[0], plain[0], label)
            self.assertEqual(module[1], plain[1], label)
        # The cases above did what they say.
        thumb_only = {"Id": u"t", "AssetId": u"a", "Image": {"Id": u"i", "ImageMimeType": u"png"}}
        self.assertEqual(self.outcome(zt.RailTile, {"getPicPath": replace_entry}, thumb_only)[0][1]["image"],
                         {"thumb": {"path": "p-thumb", "replaced": "thumb"}})
        self.assertEqual(self.outcome(zt.RailTile, {"getPicPath": reset_image}, thumb_only)[0],
                         ["raised", "KeyError", "'thumb'"])
        self.assertEqual(self.outcome(zt.RailTile, {"get": every_second_end_none()})[0][:2], ["raised", "TypeError"])

    def test_rail_content_reads_its_parameters_twice(self):
        # if self.params: self.params = self.params.encode("ascii")
        logs = []
        for base in (zt.RailItem, reference.RailItem):
            log = []

            class Item(base):
                def __getattribute__(self, name):
                    log.append(name)
                    return object.__getattribute__(self, name)
            Item({"Id": u"r", "Params": u"p=1", "StartPosition": 0, "ContinuousPlayEnabled": True, "Type": u"T",
                  "Tiles": [{"Id": u"t", "AssetId": u"a"}]}, 0)
            logs.append(log)
        self.assertEqual(logs[0], logs[1])
        self.assertEqual(logs[0], ["params", "params", "tiles"])

    def test_append_is_read_before_the_related_tile_is_built(self):
        # self.subvideos.append(RailTile(x)) with a list subclass as `subvideos`.
        reference.bind(zt)
        logs = []
        for base, namespace in ((zt.RailTile, zt), (reference.RailTile, reference)):
            log = []

            class Logged(list):
                def __getattribute__(self, name):
                    log.append(("list", name))
                    return list.__getattribute__(self, name)

            class Tile(base):
                def __init__(self, json):
                    log.append(("init", json["Id"]))
                    base.__init__(self, json)

                def __setattr__(self, name, value):
                    object.__setattr__(self, name, Logged(value) if name == "subvideos" else value)
            namespace.RailTile = Tile
            try:
                Tile({"Id": u"t", "AssetId": u"a", "Related": [{"Id": u"r", "AssetId": u"a"}]})
            finally:
                namespace.RailTile = base
            logs.append(log)
        self.assertEqual(logs[0], logs[1])
        self.assertEqual(logs[0][:3], [("init", u"t"), ("list", "append"), ("init", u"r")])


class TemplateTest(unittest.TestCase):
    """The picture URL template holds the base URL as it is bound, braces and all:
    the URLs are those of str.format on the same template."""

    def tearDown(self):
        zt.ZARPMAINURL = MAIN_URL

    def test_base_urls_with_braces(self):
        template = "%s%s%s?%s={0}&Quality=95&Width={1}&Height={2}&ResizeAction=fill&VerticalAlignment=top&Format={3}"
        for base in ["https://h/", "https://h/{0}/", "https://h/{{x}}/", "https://h/}", "https://h/{", "https://h/{4}/",
                     "https://h/{1:>5}/", "https://h/{0!r}/", "https://h/{name}/", "https://h/%s/", u"https://h/"]:
            for image_id in [u"abc", "abc", u"\xe9", 5]:
                zt.ZARPMAINURL = base
                picurl = template % (base, "misl/", "v2/image", "id")
                # The tile then names the thumb's cache file after the URL's digest.
                expected = outcome(lambda: hashlib.md5(picurl.format(image_id, "340", "192", u"jpeg")) and
                                   picurl.format(image_id, "340", "192", u"jpeg"))
                got = outcome(lambda: zt.RailTile({"Id": "t", "AssetId": "a", "Image": {
                    "Id": image_id, "ImageMimeType": u"jpeg"}}).image["thumb"]["url"])
                self.assertEqual(got, expected, (base, image_id))


MAIN_URL = zt.ZARPMAINURL


if __name__ == "__main__":
    unittest.main()
