"""The readings one call into the module takes once: the cache folder, the zone, the
digest of a URL.

Reading the cache folder once per call is the module's documented decision
(docs/interface.md, "What plugin code may change"), made alike on the usual build and on
the general path; keeping the zone of a call's first time is the stamp shortcut's (see
ZoneTest). A call is a thread's outermost RailTile(...) (with its related tiles) or RailItem(...)
(with its tiles); whatever the plugin's own code calls meanwhile on that thread belongs
to it, and the module's other functions keep nothing (utc2local(...) on its own takes
the zone for its one stamp). The first local-time
conversion of a call takes the zone afresh, later ones of that call do not; the first
picture path of a call reads config.vod.zarp.tmpdir.getValue(), later ones reuse the
folder, while GetTempDir, the tile's getPicPath and `config` are the module's own.
Everything else stays as it is: a rebound GetTempDir, an overriding getPicPath or a
replaced `config` sees every picture, and the next call reads everything again.
"""
from __future__ import print_function

import hashlib
import json
import sys
import threading
import unittest

import support

zt = support.load()
RailTile, GetTempDir = zt.RailTile, zt.GetTempDir
from Components import config as config_module  # noqa: E402  (after support put devhost on the path)

STAMP = "2019-07-01T12:00:00Z"


def tile_record(n=0, related=2):
    """A typical tile: three stamps, a thumb, a background and a tile picture, a promo,
    and related tiles with two stamps and a thumb each: six picture paths in all."""
    record = {
        "Id": u"t-%d" % n, "AssetId": u"a-%d" % n, "Title": u"Title", "Type": u"video",
        "Start": u"2019-07-01T12:00:00Z", "End": u"2019-07-01T13:45:00Z", "ExpirationDate": u"2020-06-30T21:59:59Z",
        "Image": {"Id": u"img-%d" % n, "ImageMimeType": u"jpeg"},
        "Sport": {"Images": [{"Id": u"bg", "ImageType": u"image-background", "ImageMimeType": u"jpeg"},
                             {"Id": u"tl", "ImageType": u"image-tile", "ImageMimeType": u"png"}]},
        "PromoImage": {"Id": u"promo", "ImageMimeType": u"jpeg"},
        "Related": [{"Id": u"r-%d-%d" % (n, i), "AssetId": u"ra", "Start": u"2019-07-01T14:00:00Z",
                     "End": u"2019-07-01T14:20:00Z", "Image": {"Id": u"img-r%d-%d" % (n, i), "ImageMimeType": u"jpeg"}}
                    for i in range(related)],
    }
    return record


def rail_record(ntiles):
    return {"Id": u"rail", "Params": u"p", "StartPosition": 0, "ContinuousPlayEnabled": True, "Type": u"T",
            "Tiles": [tile_record(n) for n in range(ntiles)]}


PATHS_PER_TILE = 6


def paths_of(tile):
    out = [entry["path"] for _, entry in sorted(tile.image.items())]
    for sub in tile.subvideos:
        out += paths_of(sub)
    return out


class CountingDirectory(config_module.ConfigDirectory):
    """The cache folder setting; each getValue is logged and may run a hook first."""

    def __init__(self, values):
        config_module.ConfigDirectory.__init__(self, default=values[0])
        self.values = list(values)
        self.reads = 0
        self.hook = None

    def getValue(self):
        value = self.values[min(self.reads, len(self.values) - 1)]
        self.reads += 1
        if self.hook is not None:
            hook, self.hook = self.hook, None
            hook()
        return value


class Readings(unittest.TestCase):

    def setUp(self):
        self.setting = CountingDirectory(["/media/hdd", "/media/usb", "/media/net", "/media/x"])
        zt.config.vod.zarp.tmpdir = self.setting

    def tearDown(self):
        zt.RailTile, zt.GetTempDir, zt.config = RailTile, GetTempDir, config_module.config
        support.define_plugin_settings()


class CacheFolderTest(Readings):

    def test_the_cache_folder_is_read_once_per_call(self):
        """The module's decision: one getValue for a tile with its related tiles, one for
        a rail of 40 such tiles, and the next call reads afresh."""
        tile = zt.RailTile(tile_record())
        self.assertEqual(self.setting.reads, 1)
        self.assertEqual(len(paths_of(tile)), PATHS_PER_TILE)
        self.assertTrue(all(p.startswith("/media/hdd/.zarp/") for p in paths_of(tile)))
        rail = zt.RailItem(rail_record(40), 0)
        self.assertEqual(self.setting.reads, 2)
        paths = sum((paths_of(t) for t in rail.tiles), [])
        self.assertEqual(len(paths), 40 * PATHS_PER_TILE)
        self.assertTrue(all(p.startswith("/media/usb/.zarp/") for p in paths), paths[:3])
        # The next call reads afresh, and sees a value changed in between.
        self.setting.values[2:] = ["/media/changed"]
        tile = zt.RailTile(tile_record())
        self.assertEqual(self.setting.reads, 3)
        self.assertTrue(all(p.startswith("/media/changed/.zarp/") for p in paths_of(tile)))

    def test_every_path_of_a_call_names_the_folder_of_its_reading(self):
        """The setting answers another folder at each read: every path of the call is
        "<the call's folder>/<kind>_<md5 of the thumb's URL>"."""
        tile = zt.RailTile(tile_record())
        thumbs = [tile.image["thumb"]["url"]] + [t.image["thumb"]["url"] for t in tile.subvideos]
        expected = ["/media/hdd/.zarp/%s_%s" % (kind, hashlib.md5(thumbs[0]).hexdigest())
                    for kind in ("background", "promo", "thumb", "tile")]
        expected += ["/media/hdd/.zarp/thumb_" + hashlib.md5(url).hexdigest() for url in thumbs[1:]]
        self.assertEqual(paths_of(tile), expected)

    def test_a_change_within_the_call_is_not_seen(self):
        # The value changes at every read; the setting is even replaced during the first
        # read. The call keeps its first reading; the replacement is read by the next call.
        replacement = CountingDirectory(["/media/replaced"])

        def replace():
            zt.config.vod.zarp.tmpdir = replacement
        self.setting.hook = replace
        rail = zt.RailItem(rail_record(3), 0)
        paths = sum((paths_of(t) for t in rail.tiles), [])
        self.assertEqual(self.setting.reads, 1)
        self.assertTrue(all(p.startswith("/media/hdd/.zarp/") for p in paths))
        tile = zt.RailTile(tile_record())
        self.assertEqual(replacement.reads, 1)
        self.assertTrue(all(p.startswith("/media/replaced/.zarp/") for p in paths_of(tile)))

    def test_zarptmpdir_rebound_within_the_call_is_seen(self):
        # ZARPTMPDIR is the namespace's own name, read by GetTempDir: bound anew during
        # the call (here by the plugin's __init__ of the second related tile, after the
        # first one named its picture), the next picture reads the folder again.
        built = []

        class Plugin(RailTile):
            def __init__(self, json):
                built.append(json["Id"])
                if len(built) == 3:  # the tile itself, then its related tiles
                    zt.ZARPTMPDIR = ".other"
                RailTile.__init__(self, json)
        zt.RailTile = Plugin
        try:
            tile = zt.RailTile(tile_record())
        finally:
            zt.ZARPTMPDIR = ".zarp"
        self.assertEqual(self.setting.reads, 2)
        own, first, second = paths_of(tile)[:4], paths_of(tile)[4], paths_of(tile)[5]
        self.assertTrue(first.startswith("/media/hdd/.zarp/"), first)
        self.assertTrue(all(p.startswith("/media/usb/.other/") for p in own + [second]), (own, second))

    def test_every_picture_reads_when_a_name_is_not_the_modules_own(self):
        calls = []

        def rebound_GetTempDir():
            calls.append(1)
            return GetTempDir()

        class Overriding(RailTile):
            def getPicPath(self, url, typ):
                calls.append(2)
                return RailTile.getPicPath(self, url, typ)

        def with_rebound():
            zt.GetTempDir = rebound_GetTempDir
            return zt.RailTile(tile_record())

        def with_override():
            zt.RailTile = Overriding
            return Overriding(tile_record())

        def with_config_replaced():
            zt.config = ConfigProxy(config_module.config)
            return zt.RailTile(tile_record())

        for label, build in [("GetTempDir rebound", with_rebound), ("getPicPath overridden", with_override),
                             ("config replaced", with_config_replaced)]:
            del calls[:]
            self.setting.reads = 0
            try:
                tile = build()
            finally:
                zt.RailTile, zt.GetTempDir, zt.config = RailTile, GetTempDir, config_module.config
            self.assertEqual(self.setting.reads, PATHS_PER_TILE, label)
            self.assertEqual(len(calls), 0 if label == "config replaced" else PATHS_PER_TILE, label)
            # The setting answers another value at each read, and each path shows its own.
            self.assertEqual(len(set(p.split("/.zarp/")[0] for p in paths_of(tile))), min(PATHS_PER_TILE, 4), label)

    def test_a_getPicPath_call_of_the_plugins_own_reads_for_itself(self):
        """Only a tile's own picture step shares the call's folder: a getPicPath that the
        plugin's code calls inside the call, after the folder was read, reads it anew."""
        extra = []

        class Plugin(RailTile):
            def __init__(self, json):
                RailTile.__init__(self, json)
                extra.append(self.getPicPath("u", "extra"))
        zt.RailTile = Plugin
        tile = Plugin(tile_record(related=1))
        digest = hashlib.md5("u").hexdigest()
        self.assertEqual(extra, ["/media/usb/.zarp/extra_" + digest, "/media/net/.zarp/extra_" + digest])
        self.assertTrue(all(p.startswith("/media/hdd/.zarp/") for p in paths_of(tile)), paths_of(tile))
        self.assertEqual(self.setting.reads, 3)

    def test_a_subclass_init_belongs_to_the_call(self):
        # The plugin's own __init__ around the module's: its related tiles, built through
        # the namespace's RailTile, are nested in the same call.
        class Plugin(RailTile):
            def __init__(self, json):
                RailTile.__init__(self, json)
        zt.RailTile = Plugin
        rail = zt.RailItem(rail_record(5), 0)
        self.assertTrue(all(type(t) is Plugin for t in rail.tiles))
        self.assertEqual(self.setting.reads, 1)
        # Called by the plugin on its own, it is a call of its own.
        Plugin(tile_record())
        self.assertEqual(self.setting.reads, 2)

    def test_a_failed_call_keeps_nothing(self):
        # The second tile fails after the first one read the folder: the next call
        # reads it again, and the error and half-built state are those of today.
        broken = rail_record(3)
        del broken["Tiles"][1]["AssetId"]
        with self.assertRaises(KeyError):
            zt.RailItem(broken, 0)
        self.assertEqual(self.setting.reads, 1)
        zt.RailTile(tile_record())
        self.assertEqual(self.setting.reads, 2)

        # A failing first read fails the call as today, and is not kept either.
        def fail():
            raise IOError("setting gone")
        self.setting.hook = fail
        with self.assertRaises(IOError):
            zt.RailTile(tile_record())
        self.assertEqual(self.setting.reads, 3)
        tile = zt.RailTile(tile_record())
        self.assertEqual(self.setting.reads, 4)
        self.assertTrue(all(p.startswith("/media/x/.zarp/") for p in paths_of(tile)))

    def test_another_thread_makes_a_call_of_its_own(self):
        # While this thread's call reads the folder (host code, the lock can be given up),
        # or between two of its tiles (after its reading), another thread builds a tile:
        # it reads the folder itself, and this call keeps its own reading.
        other = {}

        def start_other():
            def in_thread():
                other["tile"] = RailTile(tile_record(1))
            thread = threading.Thread(target=in_thread)
            thread.start()
            thread.join()

        class Plugin(RailTile):
            def __init__(self, json):
                RailTile.__init__(self, json)
                if not other:  # once: the other thread's related tiles are Plugins too
                    other["started"] = True
                    start_other()
        for label, hook, tile_class, build in [
                ("during the reading", start_other, RailTile, lambda: [RailTile(tile_record())]),
                ("between two tiles", None, Plugin, lambda: zt.RailItem(rail_record(2), 0).tiles)]:
            other.clear()
            self.setting.reads, self.setting.hook, zt.RailTile = 0, hook, tile_class
            tiles = build()
            self.assertEqual(self.setting.reads, 2, label)
            hdd, usb = self.setting.values[:2]
            self.assertTrue(all(p.startswith(hdd + "/.zarp/") for t in tiles for p in paths_of(t)), label)
            self.assertTrue(all(p.startswith(usb + "/.zarp/") for p in paths_of(other["tile"])), label)

    def folder_name_rebound_by_tiles(self, new_name):
        # ZARPTMPDIR becomes a str subclass whose __del__ builds a tile, and each tile
        # rebinds it to `new_name` once built. The tiles the __del__ builds, and a rail
        # of `n` tiles built so, ZARPTMPDIR restored afterwards.
        made = []
        record = {"Id": u"d", "AssetId": u"a", "Image": {"Id": u"i", "ImageMimeType": u"png"}}

        class Name(str):
            def __del__(self):
                made.append(zt.RailTile(record))

        class Plugin(RailTile):
            def __init__(self, json):
                RailTile.__init__(self, json)
                zt.ZARPTMPDIR = new_name

        def rail_of(n):
            zt.ZARPTMPDIR = Name(".one")
            zt.RailTile = Plugin
            try:
                return zt.RailItem(dict(rail_record(0), Tiles=[tile_record(i, related=0) for i in range(n)]), 0)
            finally:
                zt.ZARPTMPDIR = ".zarp"
        return made, rail_of

    def test_a_reading_is_replaced_whole_before_the_old_one_is_released(self):
        # ZARPTMPDIR's old object is released when the call reads the folder anew, and
        # its __del__ builds a tile within the same call: that tile sees the new name
        # with the new folder, as GetTempDir() gives them, never the new name with the
        # old folder. (After the first tile the namespace drops ".one".)
        self.setting.values[:] = ["/media/hdd"]
        made, rail_of = self.folder_name_rebound_by_tiles(".two")
        rail = rail_of(2)
        self.assertEqual(len(made), 1)
        self.assertEqual(set(p.split("/thumb_")[0] for p in paths_of(made[0])), set(["/media/hdd/.two"]))
        first, second = [set(p.rsplit("/", 1)[0] for p in paths_of(t)) for t in rail.tiles]
        self.assertEqual((first, second), (set(["/media/hdd/.one"]), set(["/media/hdd/.two"])))

    def test_the_readings_are_released_after_the_call_has_ended(self):
        # The call's reading holds the last owner of the old ZARPTMPDIR (the rail's only
        # tile rebinds it after its pictures). Its __del__ runs when the call ends, once
        # nothing finds the call's readings: the tile it builds is a call of its own,
        # which reads the folder afresh and releases its own readings (the new name is
        # held by nothing of either call afterwards).
        self.setting.values[:] = ["/media/hdd", "/media/usb"]
        two = "".join([".t", "wo"])
        made, rail_of = self.folder_name_rebound_by_tiles(two)
        held = sys.getrefcount(two)
        rail = rail_of(1)
        self.assertEqual(len(made), 1)
        self.assertEqual(sys.getrefcount(two), held)
        self.assertTrue(all(p.startswith("/media/hdd/.one/") for p in paths_of(rail.tiles[0])))
        self.assertEqual(paths_of(made[0]), ["/media/usb/.two/thumb_" + hashlib.md5(made[0].image["thumb"]["url"]).hexdigest()])
        self.assertEqual(self.setting.reads, 2)

    def test_a_colliding_key_that_rebinds_the_folder_name(self):
        # A key of the namespace with the hash of "GetTempDir" whose __eq__ rebinds
        # ZARPTMPDIR while its only owner is the namespace, armed by the setting's
        # getValue: the thumb's folder is the name read then, the promo's look-up of
        # GetTempDir runs the __eq__ first, so its folder is the new name. (In an
        # interpreter of its own: the key stays in the namespace's look-up for good.)
        rc, out, err = support.run_python(COLLIDING_PROBE % {"tests": support.TESTS_DIR})
        self.assertEqual(rc, 0, err)
        promo, thumb = json.loads(out.strip().splitlines()[-1])
        self.assertEqual(thumb.rsplit("/", 1)[0], "/media/hdd/.zarp-" + "x" * 2000)
        self.assertEqual(promo.rsplit("/", 1)[0], "/media/hdd/replaced")


class ConfigProxy(object):
    """Another settings tree object over the same settings: `config` replaced."""

    def __init__(self, real):
        self.__dict__["real"] = real

    def __getattr__(self, name):
        return getattr(self.__dict__["real"], name)


# Runs in an interpreter of its own with TZ set: one call converts stamps before and
# after a change of TZ made by host code during the call (no time.tzset()), then the
# next calls convert again.
ZONE_PROBE = r"""
import json, os, sys, threading
sys.path.insert(0, %(tests)r)
import support, test_fast_call_readings as t
zt = support.load()
setting = t.CountingDirectory(["/media/hdd"])
zt.config.vod.zarp.tmpdir = setting
out = {}
def change_zone():
    os.environ["TZ"] = "Asia/Kathmandu"
setting.hook = change_zone
# Tile 0's stamps come before its first picture, tile 1's after it.
rail = zt.RailItem(t.rail_record(2), 0)
out["within"] = [str(tile.start) for tile in rail.tiles] + [str(tile.subvideos[0].start) for tile in rail.tiles]
out["next tile"] = str(zt.RailTile(t.tile_record()).start)
os.environ["TZ"] = "America/New_York"
out["next utc2local"] = str(zt.utc2local(t.STAMP))
# A nested call made by host code during a call belongs to it.
def nested():
    os.environ["TZ"] = "UTC"
    out["nested"] = str(zt.utc2local(t.STAMP))
setting.hook = nested
zt.RailItem(t.rail_record(1), 0)
out["after nested"] = str(zt.utc2local(t.STAMP))
# Another thread entering during a call takes the zone itself.
def other_thread():
    os.environ["TZ"] = "Asia/Kathmandu"
    def run():
        out["thread"] = str(zt.utc2local(t.STAMP))
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
setting.hook = other_thread
zt.RailTile(t.tile_record())
print(json.dumps(out))
"""


COLLIDING_PROBE = r"""
import json, sys
sys.path.insert(0, %(tests)r)
import support
zt = support.load()
from Components.config import ConfigDirectory
armed = [False]
class Collides(object):
    def __hash__(self):
        return hash("GetTempDir")
    def __eq__(self, other):
        if armed[0]:
            armed[0] = False
            zt.ZARPTMPDIR = "replaced"
        return False
g = zt.GetTempDir
del zt.GetTempDir
zt.__dict__[Collides()] = 1
zt.GetTempDir = g
class Hook(ConfigDirectory):
    def getValue(self):
        armed[0] = True
        return ConfigDirectory.getValue(self)
zt.config.vod.zarp.tmpdir = Hook(default="/media/hdd")
record = {"Id": u"t", "AssetId": u"a", "Image": {"Id": "i", "ImageMimeType": "png"},
          "PromoImage": {"Id": "p", "ImageMimeType": "png"}}
zt.ZARPTMPDIR = "".join([".zarp-"] + ["x"] * 2000)  # its only owner is the namespace
tile = zt.RailTile(record)
print(json.dumps([tile.image[kind]["path"] for kind in sorted(tile.image)]))
"""


class ZoneTest(unittest.TestCase):

    def zone_probe(self):
        rc, out, err = support.run_python(ZONE_PROBE % {"tests": support.TESTS_DIR}, env={"TZ": "Europe/Berlin"})
        self.assertEqual(rc, 0, err)
        return json.loads(out.strip().splitlines()[-1])

    def test_a_zone_change_is_seen_by_the_next_call(self):
        # Berlin is two hours ahead in July, Kathmandu 5:45, New York four hours behind.
        seen = self.zone_probe()
        self.assertEqual(seen["next tile"], "2019-07-01 17:45:00")
        self.assertEqual(seen["next utc2local"], "2019-07-01 08:00:00")
        self.assertEqual(seen["after nested"], "2019-07-01 12:00:00")
        self.assertEqual(seen["thread"], "2019-07-01 17:45:00")

    def test_the_stamp_shortcut_keeps_the_zone_of_the_calls_first_time(self):
        """The stamp shortcut's own case: its conversion reads the clock with localtime_r,
        which takes the zone up only when asked (tzset, a look at TZ and a stat of
        /etc/localtime), and it asks at a call's first time only. The interpreter's own
        conversion (datetime.fromtimestamp) takes the zone up at every time: on the
        general path, and for the stamps the shortcut declines, a change made within a
        call is seen from the call's next time on, as in plain code."""
        seen = self.zone_probe()
        if not support.shortcut_on("stamp"):
            # Tile 0's related tiles name the first picture, before tile 0's own stamps.
            self.assertEqual(seen["within"], ["2019-07-01 17:45:00", "2019-07-01 17:45:00",
                                              "2019-07-01 16:00:00", "2019-07-01 19:45:00"])
            self.assertEqual(seen["nested"], "2019-07-01 12:00:00")
            self.skipTest("the stamp shortcut is not built in: every time takes the zone up itself")
        self.assertEqual(seen["within"], ["2019-07-01 14:00:00", "2019-07-01 14:00:00",
                                          "2019-07-01 16:00:00", "2019-07-01 16:00:00"])
        self.assertEqual(seen["nested"], "2019-07-01 08:00:00")


if __name__ == "__main__":
    unittest.main()
