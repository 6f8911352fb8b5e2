"""The catalogue model: tiles (RailTile) with their times, pictures and navigation,
rail contents (RailItem) and rail descriptors (Rail)."""
from __future__ import print_function

import datetime
import hashlib
import os
import sys
import time
import traceback
import unittest

import support  # first: it puts plain/ (the plain rendering), the module and devhost/ on the path
import adversary
import reference
from adversary import Rebound

# Local times in a zone with daylight saving, for the module and the expectations alike.
os.environ["TZ"] = "Europe/Berlin"
time.tzset()

zt = support.load()
support.define_plugin_settings(tmpdir="/media/hdd/cache")
FOLDER = "/media/hdd/cache/.zarp"
MAIN_URL = zt.ZARPMAINURL
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
ABSENT = object()


# The plain rendering of the tiles (plain/reference.py), reading this namespace as the
# module does: every tile is held against the one it builds from the same record.
reference.bind(zt)


def picture_url(record, width, height):
    return ("%smisl/v2/image?id=%s&Quality=95&Width=%s&Height=%s&ResizeAction=fill"
            "&VerticalAlignment=top&Format=%s" % (MAIN_URL, record["Id"], width, height,
                                                   record["ImageMimeType"]))


def cache_path(url, kind):
    return "%s/%s_%s" % (FOLDER, kind, hashlib.md5(url).hexdigest())


TEXT_ATTRIBUTES = ("id", "assetId", "title", "label", "type", "desc", "mode", "params")


def tree(tile):
    return (tile.id, [tree(sub) for sub in tile.subvideos])


def raised(fn, *args, **kwargs):
    """The exception of fn(*args, **kwargs) and the traceback entries (file, name) below the caller."""
    try:
        fn(*args, **kwargs)
    except Exception as exc:
        return exc, [(e[0], e[2]) for e in traceback.extract_tb(sys.exc_info()[2])[1:]]
    raise AssertionError("%r did not raise" % (fn,))


def error_of(operation):
    """The exception that the interpreter raises for `operation`, as an expectation."""
    try:
        operation()
    except Exception as exc:
        return exc
    raise AssertionError("no error")


def record(**keys):
    rec = {"Id": "t1", "AssetId": "a1"}
    rec.update(keys)
    return rec


def image_record(image_id, fmt="jpeg", image_type=None):
    rec = {"Id": image_id, "ImageMimeType": fmt}
    if image_type is not None:
        rec["ImageType"] = image_type
    return rec


THUMB = image_record("abc")
ENTRY_TILE = "src.zarptools.RailTile.__init__"


class ModelCase(unittest.TestCase):

    def check_tile(self, tile, rec, expected=None):
        """`tile` holds what the plain rendering's tile of `rec` holds."""
        if expected is None:
            expected = reference.RailTile(rec)
        exp = vars(expected)
        got = vars(tile)
        self.assertEqual(sorted(got), sorted(exp))
        self.assertIs(tile.data, rec)
        for name, value in exp.items():
            if name == "subvideos":
                self.assertIs(type(tile.subvideos), list)
                self.assertEqual(len(tile.subvideos), len(value))
                for sub, sub_expected in zip(tile.subvideos, value):
                    self.check_tile(sub, sub_expected.data, sub_expected)
                continue
            self.assertEqual(got[name], value, name)
            if name in TEXT_ATTRIBUTES:
                self.assertIs(type(got[name]), str, name)
        for entry in tile.image.values():
            self.assertEqual(sorted(entry), ["path", "url"])
            self.assertEqual([type(v) for v in entry.values()], [str, str])
        if "Videos" in rec:
            self.assertIs(tile.videos, rec["Videos"])

    def check_failure(self, build, cls, rec, expected, half_built):
        """`build(obj, rec)` fails like `expected` (an exception, or a KeyError's key) and
        leaves exactly the attributes `half_built` on the object."""
        obj = cls.__new__(cls)
        exc, entries = raised(build, obj, rec)
        if not isinstance(expected, Exception):
            expected = KeyError(expected)
        self.assertIs(type(exc), type(expected))
        self.assertEqual(str(exc), str(expected))
        self.assertEqual(sorted(vars(obj)), sorted(half_built))
        return exc, entries


# ---- tiles ------------------------------------------------------------------

TILE_CASES = [
    ("minimal record", record(),
     dict(id="t1", assetId="a1", title="", label="", type="", desc="", verify_age=False,
          is_linear=False, videos=[], subvideos=[], start=None, end=None, exp_date=None,
          duration=None, image={}, nav="", mode="play", params=ABSENT)),
    ("unicode identifiers", record(Id=u"t2", AssetId=u"a2"), dict(id="t2", assetId="a2")),
    ("texts of null and numbers", record(Title=None, Label=5, Type=None, Description=2.5),
     dict(title="None", label="5", type="NONE", desc="2.5")),
    ("texts of unicode and bytes", record(Title=u"Final", Label="Caf\xc3\xa9", Type=u"live",
                                          Description=u"Round 2"),
     dict(title="Final", label="Caf\xc3\xa9", type="LIVE", desc="Round 2")),
    ("flags as they are", record(VerifyAge=True, IsLinear=1), dict(verify_age=True, is_linear=1)),
    ("videos as they are", record(Videos=[{"Id": "v1"}, {"Id": "v2"}]),
     dict(videos=[{"Id": "v1"}, {"Id": "v2"}], subvideos=[])),
    ("start without end", record(Start="2019-07-01T12:00:00Z"),
     dict(start=datetime.datetime(2019, 7, 1, 14, 0), end=None, duration=None)),
    ("start, end and expiry", record(Start="2019-01-15T23:30:00Z", End=u"2019-01-16T01:15:30Z",
                                     ExpirationDate="2019-07-01T12:00:00Z"),
     dict(start=datetime.datetime(2019, 1, 16, 0, 30), end=datetime.datetime(2019, 1, 16, 2, 15, 30),
          exp_date=datetime.datetime(2019, 7, 1, 14, 0),
          duration=datetime.timedelta(hours=1, minutes=45, seconds=30))),
    ("end before start", record(Start="2019-07-01T12:00:00Z", End="2019-07-01T11:00:00Z"),
     dict(duration=datetime.timedelta(hours=-1))),
    # An hour that spans the spring change: the duration is the difference of the
    # two local wall-clock times, as for any tile.
    ("across the spring change", record(Start="2019-03-31T00:30:00Z", End="2019-03-31T01:30:00Z"),
     dict(start=datetime.datetime(2019, 3, 31, 1, 30), end=datetime.datetime(2019, 3, 31, 3, 30))),
    ("no times", record(Start=" ", End="", ExpirationDate="1999-12-31T23:00:00Z"),
     dict(start=None, end=None, exp_date=None, duration=None)),
    ("end without start", record(End="2019-07-01T12:00:00Z"), dict(start=None, duration=None)),
    ("navigation without parameters", record(NavigateTo="rail-7"),
     dict(nav="rail-7", mode="rails", id="rail-7", params="None", assetId="a1")),
    ("navigation with parameters", record(NavigateTo=u"group", NavParams=u"a=1&b=2"),
     dict(nav=u"group", mode="rails", id="group", params="a=1&b=2")),
    ("navigation to a number", record(NavigateTo=42, NavParams=None),
     dict(nav=42, mode="rails", id="42", params="None")),
    ("empty navigation", record(NavigateTo="", NavParams="p"),
     dict(nav="", mode="play", id="t1", params=ABSENT)),
    ("null navigation", record(NavigateTo=None), dict(nav=None, mode="play", id="t1")),
    ("related tiles in order", record(Related=[record(Id="r1"), record(Id="r2")]),
     dict(tree=("t1", [("r1", []), ("r2", [])]))),
    ("related tiles of related tiles",
     record(Related=[record(Id="r1", Related=[record(Id="r11"), record(Id="r12")]), record(Id="r2")]),
     dict(tree=("t1", [("r1", [("r11", []), ("r12", [])]), ("r2", [])]))),
    ("no related tiles", record(Related=[]), dict(subvideos=[])),
    ("related navigation tile", record(Related=[record(Id="r1", NavigateTo="n")]),
     dict(tree=("t1", [("n", [])]))),
]


class TileTest(ModelCase):

    def test_table(self):
        for name, rec, expected in TILE_CASES:
            tile = zt.RailTile(rec)
            self.assertIs(type(tile), zt.RailTile, name)
            self.check_tile(tile, rec)
            for attribute, value in expected.items():
                if attribute == "tree":
                    self.assertEqual(tree(tile), value, name)
                elif value is ABSENT:
                    self.assertFalse(hasattr(tile, attribute), (name, attribute))
                else:
                    self.assertEqual(getattr(tile, attribute), value, (name, attribute))
                    self.assertIs(type(getattr(tile, attribute)), type(value), (name, attribute))

    def test_record_is_kept_and_lists_are_not_shared(self):
        rec = record(Videos=[])
        first, second, third = zt.RailTile(rec), zt.RailTile(record()), zt.RailTile(record())
        self.assertIs(first.data, rec)
        rec["Title"] = "changed later"
        self.assertEqual(first.data["Title"], "changed later")
        self.assertIs(first.videos, rec["Videos"])
        self.assertIsNot(second.videos, third.videos)
        self.assertIsNot(second.subvideos, third.subvideos)
        self.assertIsNot(first.subvideos, rec.get("Related"))

    def test_keyword_and_mapping_records(self):
        class Record(object):
            """A mapping with just indexing and get."""
            def __init__(self, values):
                self.values = values

            def __getitem__(self, key):
                return self.values[key]

            def get(self, key, default=None):
                return self.values.get(key, default)
        rec = Record(record(Title="T", Related=[record(Id="r")]))
        tile = zt.RailTile(json=rec)
        self.assertEqual((tile.id, tile.title, tree(tile)), ("t1", "T", ("t1", [("r", [])])))
        self.assertIs(tile.data, rec)

    def test_attribute_setting_sees_every_step_in_order(self):
        seen = []

        class Watched(zt.RailTile):
            def __setattr__(self, name, value):
                seen.append(name)
                object.__setattr__(self, name, value)
        Watched(record(Start="2019-07-01T12:00:00Z", End="2019-07-01T13:00:00Z", NavigateTo="n",
                       Image=THUMB, Related=[record(Id="r")]))
        self.assertEqual(seen, ["data", "id", "assetId", "title", "label", "type", "desc", "verify_age",
                                "is_linear", "videos", "subvideos", "start", "end", "exp_date",
                                "duration", "duration", "image", "nav", "mode", "id", "params"])

    def test_values_are_read_back_from_the_tile(self):
        class Filtered(zt.RailTile):
            # Keeps no navigation target and no start time, whatever the record says.
            def __setattr__(self, name, value):
                if name in ("nav", "start"):
                    value = None
                object.__setattr__(self, name, value)
        tile = Filtered(record(NavigateTo="n", Start="2019-07-01T12:00:00Z", End="2019-07-01T13:00:00Z"))
        self.assertEqual((tile.mode, tile.id, tile.duration), ("play", "t1", None))
        self.assertFalse(hasattr(tile, "params"))

    def test_related_tiles_come_from_the_namespace_name(self):
        class Other(zt.RailTile):
            pass
        original = zt.RailTile
        with Rebound(zt, RailTile=Other):
            tile = original(record(Related=[record(Id="r", Related=[record(Id="rr")])]))
        self.assertIs(type(tile), original)
        self.assertIs(type(tile.subvideos[0]), Other)
        self.assertIs(type(tile.subvideos[0].subvideos[0]), Other)

    def test_related_record_that_holds_itself(self):
        rec = record()
        rec["Related"] = [rec]
        exc, entries = raised(zt.RailTile, rec)
        self.assertIs(type(exc), RuntimeError)
        self.assertIn("maximum recursion depth", str(exc))
        self.assertEqual(entries[0], ("src/zarptools", ENTRY_TILE))


# ---- tiles that plugin code sees while they are built ------------------------

TIMED = record(Start="2019-07-01T12:00:00Z", End="2019-07-01T13:00:00Z", Image=THUMB,
               PromoImage=image_record("promo"))


def once(hook):
    """`hook` the first time only."""
    def run():
        if not run.done:
            run.done = True
            hook()
    run.done = False
    return run


def drop_start(tile):
    tile.start = None


def replace_image(tile):
    tile.image = {"replaced": True}


def own_picture_path(tile, url, typ):
    tile.image[typ] = {"own": typ, "url": url}
    return "own/" + typ


def held(ns, kept, rec_of):
    """`RailTile.__new__`, then `__init__` on the held tile with the record `rec_of(tile)`."""
    tile = ns.RailTile.__new__(ns.RailTile)
    kept.append(tile)
    tile.__init__(rec_of(tile))


def initialised_again(ns, kept):
    tile = ns.RailTile(TIMED)
    kept.append(tile)
    tile.__init__(adversary.HookedGet("End", lambda: drop_start(tile), TIMED))


def keeping_metaclass(ns, kept):
    """A metaclass whose __call__ keeps the instance it initialises."""
    class Keeping(type):
        def __call__(cls, rec):
            tile = cls.__new__(cls)
            kept.append(tile)
            tile.__init__(rec)
            return tile
    sub = Keeping("Sub", (ns.RailTile,), {})
    rec = adversary.HookedGet("End", lambda: drop_start(kept[-1]), TIMED)
    with adversary.Rebound(ns, RailTile=sub):
        sub(record(Related=[rec]))


def settings_replace_image(ns, kept):
    from Components.config import config
    node = config.vod.zarp.tmpdir

    class Node(type(node)):
        def getValue(self):
            hook()
            return type(node).getValue(self)
    fresh = Node.__new__(Node)
    fresh.__dict__.update(node.__dict__)
    config.vod.zarp.tmpdir = fresh
    try:
        hook = once(lambda: replace_image(kept[-1]))
        held(ns, kept, lambda tile: dict(TIMED))
    finally:
        config.vod.zarp.tmpdir = node


def changed_class(ns, kept, key, change, name):
    """The class changed by `change(cls)` when the record's `key` is read: the module's
    own class (which gets its `name` back afterwards), then a subclass, by a tile the
    plugin makes and by a related tile that the module makes."""
    own = ns.RailTile
    saved = own.__dict__.get(name)
    try:
        kept.append(own(adversary.HookedGet(key, once(lambda: change(own)), TIMED)))
    finally:
        if saved is None:
            delattr(own, name)
        else:
            setattr(own, name, saved)
    for nested in (False, True):
        sub = type("Sub", (ns.RailTile,), {})
        rec = adversary.HookedGet(key, once(lambda: change(sub)), TIMED)
        with adversary.Rebound(ns, RailTile=sub):
            kept.append(sub(record(Related=[rec]) if nested else rec))


def class_method(sub):
    sub.getPicPath = own_picture_path


def class_start(sub):
    sub.start = property(lambda self: None, lambda self, value: None)


class Keeper(object):
    """A data descriptor for `title` whose setter keeps the tile it is set on."""

    def __init__(self, kept):
        self.kept = kept

    def __set__(self, tile, value):
        self.kept.append(tile)
        tile.__dict__["title"] = value

    def __get__(self, tile, cls):
        return self if tile is None else tile.__dict__["title"]


def keeping_descriptor(ns, kept):
    sub = type("Sub", (ns.RailTile,), {"title": Keeper(kept)})
    with adversary.Rebound(ns, RailTile=sub):
        related = adversary.HookedGet("End", lambda: drop_start(kept[-1]), TIMED)
        sub(adversary.HookedGet("End", lambda: drop_start(kept[-1]), dict(TIMED, Related=[related])))


HELD_CASES = [
    ("__new__, then __init__; the End conversion drops start",
     lambda ns, kept: held(ns, kept, lambda tile: adversary.HookedGet("End", lambda: drop_start(tile), TIMED))),
    ("__init__ run again; the End conversion drops start", initialised_again),
    ("a metaclass keeps the related tile; its End conversion drops start", keeping_metaclass),
    ("the settings read replaces the image", settings_replace_image),
    ("getPicPath replaced on the class before the promo",
     lambda ns, kept: changed_class(ns, kept, "PromoImage", class_method, "getPicPath")),
    ("a start property installed on the class between the stamps",
     lambda ns, kept: changed_class(ns, kept, "End", class_start, "start")),
    ("the class's title setter keeps the tile, and the End conversion drops start", keeping_descriptor),
]


def tile_state(tile):
    """What a tile holds, its related tiles' too, the record aside."""
    state = {}
    for name, value in object.__getattribute__(tile, "__dict__").items():
        if name == "subvideos":
            value = [tile_state(sub) for sub in value]
        if name != "data":
            state[name] = value
    return state


class HeldTileTest(unittest.TestCase):
    """Plugin code that holds a tile while it is built, or changes its class, sees
    and makes what it would with the plain algorithm."""

    def outcome(self, case, ns):
        kept = []
        try:
            case(ns, kept)
            raised = None
        except Exception as exc:
            raised = (type(exc), str(exc))
        return raised, [tile_state(tile) for tile in kept]

    def test_table(self):
        for name, case in HELD_CASES:
            self.assertEqual(self.outcome(case, zt), self.outcome(case, reference), name)


ORDER = ["data", "id", "assetId", "title", "label", "type", "desc", "verify_age", "is_linear",
         "videos", "subvideos", "start", "end", "exp_date", "duration", "image", "nav", "mode"]


def through(last):
    return ORDER[:ORDER.index(last) + 1]


BACKGROUND = image_record("bg", "png", "image-background")

TILE_FAILURES = [
    ("no Id", {"AssetId": "a1"}, "Id", ["data"]),
    ("no AssetId", {"Id": "t1"}, "AssetId", through("id")),
    ("non-ASCII Id", record(Id=u"t\xe9"), error_of(lambda: u"t\xe9".encode("ascii")), ["data"]),
    ("number AssetId", record(AssetId=5), AttributeError("'int' object has no attribute 'encode'"),
     through("id")),
    ("non-ASCII Title", record(Title=u"Caf\xe9"), error_of(lambda: str(u"Caf\xe9")), through("assetId")),
    ("non-ASCII Type", record(Type=u"\xe9"), error_of(lambda: str(u"\xe9")), through("label")),
    ("null Related", record(Related=None), TypeError("object of type 'NoneType' has no len()"),
     through("subvideos")),
    ("number Related", record(Related=3), TypeError("object of type 'int' has no len()"), through("subvideos")),
    ("broken related tile", record(Related=[record(Id="r1"), {"Id": "r2"}]), "AssetId", through("subvideos")),
    ("Start of another format", record(Start="2019-07-01"),
     error_of(lambda: time.strptime("2019-07-01", TIME_FORMAT)), through("subvideos")),
    ("End with fractions", record(End=u"2019-07-01T12:00:00.5Z"),
     error_of(lambda: time.strptime("2019-07-01T12:00:00.5Z", TIME_FORMAT)), through("start")),
    ("non-ASCII ExpirationDate", record(ExpirationDate=u"2\xe9"), error_of(lambda: str(u"2\xe9")),
     through("end")),
    ("thumb without format", record(Image={"Id": "i"}), "ImageMimeType", through("image")),
    ("thumb without id", record(Image={"ImageMimeType": "png"}), "Id", through("image")),
    ("background without thumb", record(Sport={"Images": [BACKGROUND]}), "thumb", through("image")),
    ("tile without thumb", record(Sport={"Images": [image_record("t", "png", "image-tile")]}), "thumb",
     through("image")),
    ("promo without thumb", record(PromoImage=image_record("p")), "thumb", through("image")),
    ("sport that is no mapping", record(Image=THUMB, Sport="football"),
     AttributeError("'str' object has no attribute 'get'"), through("image")),
    ("null sport images", record(Image=THUMB, Sport={"Images": None}),
     TypeError("'NoneType' object is not iterable"), through("image")),
    ("image element that is no mapping", record(Image=THUMB, Sport={"Images": [5]}),
     AttributeError("'int' object has no attribute 'get'"), through("image")),
    ("background without format", record(Image=THUMB, Sport={"Images": [{"Id": "b", "ImageType":
                                                                          "image-background"}]}),
     "ImageMimeType", through("image")),
    ("non-ASCII image id", record(Image=image_record(u"\xe9")), error_of(lambda: "{0}".format(u"\xe9")),
     through("image")),
    ("non-ASCII navigation", record(NavigateTo=u"r\xe9"), error_of(lambda: str(u"r\xe9")), through("mode")),
    ("non-ASCII navigation parameters", record(NavigateTo="r", NavParams=u"\xe9"),
     error_of(lambda: str(u"\xe9")), through("mode")),
    ("record that is no mapping", ["Id"], TypeError("list indices must be integers, not str"), ["data"]),
]


class TileFailureTest(ModelCase):

    def test_table(self):
        for name, rec, expected, half_built in TILE_FAILURES:
            exc, entries = self.check_failure(zt.RailTile.__init__, zt.RailTile, rec, expected, half_built)
            self.assertEqual(entries[0], ("src/zarptools", ENTRY_TILE), name)
            # The same failure through the class call, which gives the caller no object.
            again, _ = raised(zt.RailTile, rec)
            self.assertEqual((type(again), str(again)), (type(exc), str(exc)), name)

    def test_half_built_state(self):
        tile = zt.RailTile.__new__(zt.RailTile)
        raised(zt.RailTile.__init__, tile, record(Related=[record(Id="r1"), {"Id": "r2"}]))
        self.assertEqual(tree(tile), ("t1", [("r1", [])]))

        tile = zt.RailTile.__new__(zt.RailTile)
        raised(zt.RailTile.__init__, tile, record(Image={"Id": "i"}))
        self.assertEqual(tile.image, {"thumb": {}})

        tile = zt.RailTile.__new__(zt.RailTile)
        raised(zt.RailTile.__init__, tile, record(Sport={"Images": [BACKGROUND]}))
        self.assertEqual(tile.image, {"background": {"url": picture_url(BACKGROUND, "444", "250")}})

        tile = zt.RailTile.__new__(zt.RailTile)
        raised(zt.RailTile.__init__, tile, record(NavigateTo=u"r\xe9"))
        self.assertEqual((tile.nav, tile.mode, tile.id), (u"r\xe9", "rails", "t1"))

    def test_traceback_entries_of_nested_failures(self):
        _, entries = raised(zt.RailTile, record(Related=[record(Related=[{"Id": "x"}])]))
        self.assertEqual(entries, [("src/zarptools", ENTRY_TILE)] * 3)

        _, entries = raised(zt.RailTile, record(Start="2019"))
        self.assertEqual(entries[:2], [("src/zarptools", ENTRY_TILE), ("src/zarptools", "src.zarptools.utc2local")])

        with Rebound(zt, GetTempDir=lambda: {}["no folder"]):
            exc, entries = raised(zt.RailTile, record(Image=THUMB))
        self.assertIs(type(exc), KeyError)
        self.assertEqual(entries[:2], [("src/zarptools", ENTRY_TILE),
                                       ("src/zarptools", "src.zarptools.RailTile.getPicPath")])


# ---- pictures ---------------------------------------------------------------

def url_of(image_id, width, height, fmt):
    return picture_url({"Id": image_id, "ImageMimeType": fmt}, width, height)


THUMB_URL = MAIN_URL + ("misl/v2/image?id=abc&Quality=95&Width=340&Height=192&ResizeAction=fill"
                        "&VerticalAlignment=top&Format=jpeg")

PICTURE_CASES = [
    ("no pictures", record(), {}),
    ("exact thumb URL", record(Image=THUMB),
     {"thumb": {"url": THUMB_URL, "path": cache_path(THUMB_URL, "thumb")}}),
    ("every kind", record(Image=THUMB, PromoImage=image_record("pr", "png"),
                          Sport={"Images": [BACKGROUND, image_record("ti", "webp", "image-tile")]}),
     {"thumb": {"url": THUMB_URL, "path": cache_path(THUMB_URL, "thumb")},
      "background": {"url": url_of("bg", "444", "250", "png"), "path": cache_path(THUMB_URL, "background")},
      "tile": {"url": url_of("ti", "444", "250", "webp"), "path": cache_path(THUMB_URL, "tile")},
      "promo": {"url": url_of("pr", "444", "250", "png"), "path": cache_path(THUMB_URL, "promo")}}),
    ("last element of a kind wins", record(Image=THUMB, Sport={"Images": [
        image_record("t1", "png", "image-tile"), image_record("b1", "png", "image-background"),
        image_record("t2", "jpeg", "image-tile"), image_record("b2", "gif", "image-background")]}),
     {"thumb": {"url": THUMB_URL, "path": cache_path(THUMB_URL, "thumb")},
      "background": {"url": url_of("b2", "444", "250", "gif"), "path": cache_path(THUMB_URL, "background")},
      "tile": {"url": url_of("t2", "444", "250", "jpeg"), "path": cache_path(THUMB_URL, "tile")}}),
    ("types are case-sensitive and optional", record(Image=THUMB, Sport={"Images": [
        image_record("x1", "png", "Image-Tile"), image_record("x2", "png", "IMAGE-BACKGROUND"),
        image_record("x3", "png"), image_record("x4", "png", "image-promo"), {}]}),
     {"thumb": {"url": THUMB_URL, "path": cache_path(THUMB_URL, "thumb")}}),
    ("unicode type matches", record(Image=THUMB, Sport={"Images": [image_record("u", "png", u"image-tile")]}),
     {"thumb": {"url": THUMB_URL, "path": cache_path(THUMB_URL, "thumb")},
      "tile": {"url": url_of("u", "444", "250", "png"), "path": cache_path(THUMB_URL, "tile")}}),
    ("empty or null pictures count as absent", record(Image={}, PromoImage=None, Sport={}), {}),
    ("sport without images", record(Image=THUMB, Sport={"Name": "football"}),
     {"thumb": {"url": THUMB_URL, "path": cache_path(THUMB_URL, "thumb")}}),
    ("values are not escaped", record(Image=image_record(u"a b&c", 17)),
     {"thumb": {"url": url_of("a b&c", "340", "192", 17),
                "path": cache_path(url_of("a b&c", "340", "192", 17), "thumb")}}),
]


GET_TEMP_DIR = zt.GetTempDir


class PictureTest(ModelCase):

    def tearDown(self):
        zt.ZARPMAINURL = MAIN_URL
        zt.GetTempDir = GET_TEMP_DIR
        zt.hashlib = hashlib

    def test_table(self):
        for name, rec, image in PICTURE_CASES:
            tile = zt.RailTile(rec)
            self.assertEqual(tile.image, image, name)
            self.check_tile(tile, rec)

    def test_kinds_share_the_thumb_digest(self):
        tile = zt.RailTile(PICTURE_CASES[2][1])
        digests = set(entry["path"].rsplit("_", 1)[1] for entry in tile.image.values())
        self.assertEqual(digests, set([hashlib.md5(THUMB_URL).hexdigest()]))
        self.assertEqual(len(digests.pop()), 32)

    def test_get_pic_path(self):
        tile = zt.RailTile(record())
        url = "https://pictures.example/x.jpg"
        path = tile.getPicPath(url, "promo")
        self.assertEqual(path, FOLDER + "/promo_" + hashlib.md5(url).hexdigest())
        self.assertEqual(tile.getPicPath(url=url, typ="promo"), path)
        self.assertEqual(tile.getPicPath(url, "thumb"), path.replace("/promo_", "/thumb_"))
        self.assertFalse(os.path.exists(FOLDER))
        exc, entries = raised(tile.getPicPath, u"\xe9", "thumb")
        self.assertIs(type(exc), UnicodeEncodeError)
        self.assertEqual(entries, [("src/zarptools", "src.zarptools.RailTile.getPicPath")])

    def test_names_are_read_at_each_use(self):
        zt.ZARPMAINURL = "https://other.example/"
        self.assertTrue(zt.RailTile(record(Image=THUMB)).image["thumb"]["url"].startswith(
            "https://other.example/misl/v2/image?id=abc&"))
        zt.ZARPMAINURL = MAIN_URL
        zt.GetTempDir = lambda: "/elsewhere"
        self.assertEqual(zt.RailTile(record(Image=THUMB)).image["thumb"]["path"],
                         "/elsewhere/thumb_" + hashlib.md5(THUMB_URL).hexdigest())
        fed = []

        class Hashlib(object):
            class md5(object):
                def update(self, data):
                    fed.append(data)

                def hexdigest(self):
                    return "digest"
        zt.hashlib = Hashlib
        self.assertEqual(zt.RailTile(record()).getPicPath("u", "tile"), "/elsewhere/tile_digest")
        self.assertEqual(fed, ["u"])

    def test_constructor_calls_the_method_of_the_tile(self):
        calls = []

        class Named(zt.RailTile):
            def getPicPath(self, url, typ):
                calls.append((url, typ))
                return typ
        tile = Named(record(Image=THUMB, PromoImage=THUMB, Sport={"Images": [BACKGROUND]}))
        self.assertEqual(calls, [(THUMB_URL, "thumb"), (THUMB_URL, "background"), (THUMB_URL, "promo")])
        self.assertEqual(tile.image["promo"]["path"], "promo")


# ---- rail contents and rail descriptors --------------------------------------

def rail_record(**keys):
    rec = {"Id": "r1", "Params": "p=1", "StartPosition": 4, "ContinuousPlayEnabled": True,
           "Type": "Rail", "Tiles": []}
    rec.update(keys)
    return rec


RAIL_ITEM_CASES = [
    ("typical", rail_record(),
     dict(id="r1", title="", params="p=1", startPosition=4, continuousPlayEnabled=True, type="Rail",
          tiles=[], work_pic=False, widget=None)),
    ("unicode identifier", rail_record(Id=u"r2"), dict(id="r2")),
    ("null title", rail_record(Title=None), dict(title="None")),
    ("number title", rail_record(Title=5), dict(title="5")),
    ("unicode title", rail_record(Title=u"Top"), dict(title="Top")),
    ("empty parameters", rail_record(Params=""), dict(params="")),
    ("null parameters", rail_record(Params=None), dict(params=None)),
    ("false container parameters", rail_record(Params=[]), dict(params=[])),
    ("unicode parameters", rail_record(Params=u"a=b"), dict(params="a=b")),
    ("values as they are", rail_record(Type="carousel", StartPosition=None, ContinuousPlayEnabled=0),
     dict(type="carousel", startPosition=None, continuousPlayEnabled=0)),
]

RAIL_CASES = [
    ("empty record", {}, dict(id="", params="", authorized=None, service="", minRefreshInterval=None,
                              details=None)),
    ("conversions", {"Id": 123, "Params": u"x=1", "Authorized": False, "Service": None,
                     "MinRefreshInterval": 30},
     dict(id="123", params="x=1", authorized=False, service="None", minRefreshInterval=30, details=None)),
    ("texts", {"Id": u"r", "Authorized": True, "Service": "svc", "Other": 1},
     dict(id="r", params="", authorized=True, service="svc", minRefreshInterval=None, details=None)),
]

ITEM_ORDER = ["data", "index", "work_pic", "widget", "id", "title", "params", "startPosition",
              "continuousPlayEnabled", "type", "tiles"]


def item_through(last):
    return ITEM_ORDER[:ITEM_ORDER.index(last) + 1]


def without(rec, key):
    rec = dict(rec)
    del rec[key]
    return rec


def build_item(obj, rec):
    zt.RailItem.__init__(obj, rec, 7)


RAIL_ITEM_FAILURES = [
    ("no Id", without(rail_record(), "Id"), "Id", item_through("widget")),
    ("no Params", without(rail_record(), "Params"), "Params", item_through("title")),
    ("no StartPosition", without(rail_record(), "StartPosition"), "StartPosition", item_through("params")),
    ("no ContinuousPlayEnabled", without(rail_record(), "ContinuousPlayEnabled"), "ContinuousPlayEnabled",
     item_through("startPosition")),
    ("no Type", without(rail_record(), "Type"), "Type", item_through("continuousPlayEnabled")),
    ("no Tiles", without(rail_record(), "Tiles"), "Tiles", item_through("tiles")),
    ("number Id", rail_record(Id=5), AttributeError("'int' object has no attribute 'encode'"),
     item_through("widget")),
    ("null Id", rail_record(Id=None), AttributeError("'NoneType' object has no attribute 'encode'"),
     item_through("widget")),
    ("non-ASCII Id", rail_record(Id=u"\xe9"), error_of(lambda: u"\xe9".encode("ascii")), item_through("widget")),
    ("non-ASCII Title", rail_record(Title=u"\xe9"), error_of(lambda: str(u"\xe9")), item_through("id")),
    ("number Params", rail_record(Params=5), AttributeError("'int' object has no attribute 'encode'"),
     item_through("params")),
    ("list Params", rail_record(Params=[1]), AttributeError("'list' object has no attribute 'encode'"),
     item_through("params")),
    ("non-ASCII Params", rail_record(Params=u"\xe9"), error_of(lambda: u"\xe9".encode("ascii")),
     item_through("params")),
    ("Tiles not iterable", rail_record(Tiles=5), TypeError("'int' object is not iterable"), item_through("tiles")),
    ("broken tile", rail_record(Tiles=[record(Id="a"), {"Id": "b"}, record(Id="c")]), "AssetId",
     item_through("tiles")),
    ("record that is no mapping", "rail", TypeError("string indices must be integers, not str"),
     item_through("widget")),
]


def build_rail(obj, rec):
    zt.Rail.__init__(obj, rec)


RAIL_FAILURES = [
    ("non-ASCII unicode Id", {"Id": u"\xe9"}, error_of(lambda: str(u"\xe9")), []),
    ("non-ASCII byte Params", {"Params": "caf\xc3\xa9"}, error_of(lambda: "caf\xc3\xa9".encode("ascii")), ["id"]),
    ("non-ASCII Service", {"Service": u"\xe9"}, error_of(lambda: str(u"\xe9")),
     ["id", "params", "authorized"]),
    ("record that is no mapping", ["Id"], AttributeError("'list' object has no attribute 'get'"), []),
]


class RailTest(ModelCase):

    def test_rail_content_table(self):
        for name, rec, expected in RAIL_ITEM_CASES:
            rail = zt.RailItem(rec, 3)
            self.assertEqual(sorted(vars(rail)), sorted(ITEM_ORDER), name)
            self.assertIs(rail.data, rec)
            self.assertEqual(rail.index, 3)
            for attribute, value in expected.items():
                self.assertEqual(getattr(rail, attribute), value, (name, attribute))
                self.assertIs(type(getattr(rail, attribute)), type(value), (name, attribute))

    def test_rail_content_tiles(self):
        records = [record(Id="a"), record(Id="b", Image=THUMB), record(Id="c", NavigateTo="n")]
        for tiles in (records, tuple(records), iter(records)):
            rail = zt.RailItem(json=rail_record(Tiles=tiles), index="any position")
            self.assertIs(type(rail.tiles), list)
            self.assertEqual([t.id for t in rail.tiles], ["a", "b", "n"])
            for tile, rec in zip(rail.tiles, records):
                self.check_tile(tile, rec)
        twice = zt.RailItem(rail_record(Tiles=[records[0], records[0]]), 0)
        self.assertEqual(len(twice.tiles), 2)
        self.assertIsNot(twice.tiles[0], twice.tiles[1])

    def test_rail_content_tiles_come_from_the_namespace_name(self):
        class Other(zt.RailTile):
            pass
        with Rebound(zt, RailTile=Other):
            rail = zt.RailItem(rail_record(Tiles=[record()]), 0)
        self.assertIs(type(rail.tiles[0]), Other)

    def test_rail_content_failures(self):
        for name, rec, expected, half_built in RAIL_ITEM_FAILURES:
            _, entries = self.check_failure(build_item, zt.RailItem, rec, expected, half_built)
            self.assertEqual(entries[1], ("src/zarptools", "src.zarptools.RailItem.__init__"), name)

    def test_rail_content_half_built_state(self):
        rail = zt.RailItem.__new__(zt.RailItem)
        rec = rail_record(Tiles=[record(Id="a"), {"Id": "b"}, record(Id="c")])
        _, entries = raised(zt.RailItem.__init__, rail, rec, 7)
        self.assertEqual([t.id for t in rail.tiles], ["a"])
        self.assertEqual(entries, [("src/zarptools", "src.zarptools.RailItem.__init__"),
                                   ("src/zarptools", ENTRY_TILE)])
        rail = zt.RailItem.__new__(zt.RailItem)
        raised(zt.RailItem.__init__, rail, rail_record(Params=u"\xe9"), 7)
        self.assertEqual(rail.params, u"\xe9")
        rail = zt.RailItem.__new__(zt.RailItem)
        raised(zt.RailItem.__init__, rail, without(rail_record(), "StartPosition"), 7)
        self.assertEqual((rail.data["Id"], rail.index, rail.work_pic, rail.widget, rail.id, rail.title,
                          rail.params), ("r1", 7, False, None, "r1", "", "p=1"))

    def test_rail_descriptor_table(self):
        for name, rec, expected in RAIL_CASES:
            rail = zt.Rail(rec)
            self.assertEqual(vars(rail), expected, name)
            for attribute in ("id", "params", "service"):
                self.assertIs(type(getattr(rail, attribute)), str, (name, attribute))
        self.assertEqual(zt.Rail(json={"Id": "k"}).id, "k")

    def test_rail_descriptor_failures(self):
        for name, rec, expected, half_built in RAIL_FAILURES:
            _, entries = self.check_failure(build_rail, zt.Rail, rec, expected, half_built)
            self.assertEqual(entries[1], ("src/zarptools", "src.zarptools.Rail.__init__"), name)


class OrderTest(ModelCase):

    def items(self, *indexes):
        return [zt.RailItem(rail_record(Id="r%d" % n), index) for n, index in enumerate(indexes)]

    def test_sorted_by_index(self):
        rails = self.items(2, 0, 1)
        self.assertEqual([r.index for r in sorted(rails)], [0, 1, 2])
        rails.sort()
        self.assertEqual([r.id for r in rails], ["r1", "r2", "r0"])

    def test_equal_indexes_keep_their_order(self):
        rails = self.items(1, 0, 1, 0, 1)
        self.assertEqual([r.id for r in sorted(rails)], ["r1", "r3", "r0", "r2", "r4"])
        a, b = rails[0], rails[2]
        self.assertEqual((a < b, b < a), (False, False))

    def test_result_is_the_comparison_of_the_indexes(self):
        class Index(object):
            def __lt__(self, other):
                return "less than"

        class Positioned(object):
            index = 5
        first, second = self.items(1, 2)
        self.assertIs(first < second, True)
        self.assertIs(second.__lt__(first), False)
        self.assertIs(first.__lt__(Positioned()), True)
        self.assertEqual(zt.RailItem(rail_record(), Index()).__lt__(first), "less than")

    def test_other_without_index(self):
        first = self.items(1)[0]
        exc, entries = raised(first.__lt__, object())
        self.assertIs(type(exc), AttributeError)
        self.assertEqual(str(exc), "'object' object has no attribute 'index'")
        self.assertEqual(entries, [("src/zarptools", "src.zarptools.RailItem.__lt__")])


# ---- a typical rail ----------------------------------------------------------

def typical_tile(i):
    """Tile records of the kinds a rail answer holds, varied by position."""
    start = datetime.datetime(2019, 3, 30, 18, 0) + datetime.timedelta(minutes=47 * i)
    stamp = lambda at: at.strftime(TIME_FORMAT)
    rec = {"Id": u"tile-%d" % i, "AssetId": u"asset-%04d" % i, "Title": u"Match %d" % i,
           "Type": [u"live", "vod", u"Highlight", None][i % 4],
           "Start": stamp(start), "End": stamp(start + datetime.timedelta(minutes=95 + i))}
    if i % 3:
        rec["Label"] = "Round %d" % (i % 3)
    if i % 4 == 1:
        rec["Description"] = u"Second leg"
    if i % 5 == 0:
        rec["VerifyAge"] = True
    if i % 7 == 0:
        rec["IsLinear"] = True
        del rec["End"]
    if i % 4 == 0:
        rec["Videos"] = [{"Id": "v%d" % i}]
    if i % 6:
        rec["ExpirationDate"] = stamp(start + datetime.timedelta(days=30))
    if i % 11 == 10:
        rec["Start"] = " "
    if i % 6 != 5:
        rec["Image"] = image_record(u"img-%d" % i, ["jpeg", u"png", "webp"][i % 3])
        if i % 2 == 0:
            rec["Sport"] = {"Id": "football", "Images": [
                image_record("bg-%d" % i, "jpeg", "image-background"),
                image_record("logo-%d" % i, "png", "image-logo"),
                image_record("tile-%d" % i, "png", u"image-tile")]}
        if i % 3 == 0:
            rec["PromoImage"] = image_record("promo-%d" % i, "jpeg")
    if i % 8 == 3:
        rec["NavigateTo"] = u"group-%d" % i
        rec["NavParams"] = u"page=%d" % i
    elif i % 8 == 7:
        rec["NavigateTo"] = ""
    if i % 9 == 0:
        rec["Related"] = [{"Id": "rel-%d-%d" % (i, j), "AssetId": "rel-asset-%d" % j, "Title": None,
                           "Image": image_record("rel-img-%d" % j)} for j in range(2)]
    return rec


class TypicalRailTest(ModelCase):

    def test_forty_tiles(self):
        records = [typical_tile(i) for i in range(40)]
        rec = {"Id": u"rail-1", "Title": u"Top picks", "Params": u"page=1", "StartPosition": 0,
               "ContinuousPlayEnabled": False, "Type": "Carousel", "Tiles": records}
        rail = zt.RailItem(rec, 3)
        self.assertEqual((rail.id, rail.title, rail.params, rail.type, rail.index), (
            "rail-1", "Top picks", "page=1", "Carousel", 3))
        self.assertEqual(len(rail.tiles), 40)
        for tile, tile_rec in zip(rail.tiles, records):
            self.assertIs(type(tile), zt.RailTile)
            self.check_tile(tile, tile_rec)
        # The variations above all occur.
        kinds = set(k for t in rail.tiles for k in t.image)
        self.assertEqual(kinds, set(["thumb", "background", "tile", "promo"]))
        self.assertEqual(set(t.mode for t in rail.tiles), set(["play", "rails"]))
        self.assertTrue(any(t.duration is None for t in rail.tiles))
        self.assertTrue(any(t.subvideos for t in rail.tiles))


# ---- references --------------------------------------------------------------

class ReferenceTest(unittest.TestCase):

    def test_tiles(self):
        title, label = u"Title", "Label"
        full = record(Title=title, Label=label, Videos=[], Start="2019-07-01T12:00:00Z",
                      End="2019-07-01T13:00:00Z", Image=THUMB, PromoImage=THUMB,
                      Sport={"Images": [BACKGROUND]}, NavigateTo="n", Related=[record()])
        values = [full, title, label, full["Videos"], full["Related"], THUMB, BACKGROUND, None]
        support.assert_no_reference_moved(self, lambda: zt.RailTile(full), values)
        for broken in (record(Title=title, Sport={"Images": [BACKGROUND]}), {"Id": label},
                       record(Title=title, Related=[record(), {"Id": label}]),
                       record(Start=label + "2"), record(Start="2" + label)):
            support.assert_no_reference_moved(self, lambda: zt.RailTile(broken), [broken, title, label, None])
        tile = zt.RailTile(full)
        url = "https://pictures.example/x.jpg"
        support.assert_no_reference_moved(self, lambda: tile.getPicPath(url, label), [tile, url, label, None])

    def test_rails(self):
        tiles = [record(Image=THUMB)]
        good = rail_record(Tiles=tiles, Title=u"T")
        broken = rail_record(Tiles=tiles + [{"Id": "x"}])
        index = 12345
        for rec in (good, broken, without(good, "Type")):
            support.assert_no_reference_moved(self, lambda: zt.RailItem(rec, index), [rec, tiles, index, None])
        first, second = zt.RailItem(good, index), zt.RailItem(good, 1)
        support.assert_no_reference_moved(self, lambda: first < second, [first, second, index, True, False])
        support.assert_no_reference_moved(self, lambda: first.__lt__(None), [first, None])
        for rec in ({"Id": 123, "Authorized": index}, {"Service": u"\xe9", "Authorized": index}):
            support.assert_no_reference_moved(self, lambda: zt.Rail(rec), [rec, index, None])


if __name__ == "__main__":
    unittest.main()
