"""Leak soak: a million tile builds and a hundred thousand calls of each request,
handler and error path, in one interpreter. After a warm-up round of every path the
resident memory is read; it is read again after the full counts, and the growth
must stay under 1 MiB. Not a timed test: run it on demand.

    make soak          (or: ZARPTOOLS_PKG=<build>/pkg python2.7 bench/soak.py [--quick])

--quick runs a tenth of every count. The exit status is 1 when the growth is 1 MiB
or more.
"""
from __future__ import print_function

import gc
import json
import os
import sys
import tempfile
import time
import warnings

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH_DIR), "devhost"))
import plugin_env  # noqa: E402  (the module's and the stand-in host's paths)

QUICK = "--quick" in sys.argv[1:]
SCALE = 10 if QUICK else 1
TILE_BUILDS = 1000000 // SCALE
PATH_CALLS = 100000 // SCALE
WARM_UP = 2000
LIMIT = 1 << 20


plugin_env.define_plugin_settings(tmpdir="/media/hdd")
import src.zarptools as zt  # noqa: E402
from Components.config import config, ConfigText  # noqa: E402
from Tools.Log import Log  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.internet.defer import Deferred, succeed, fail  # noqa: E402
from twisted.web import client as web_client  # noqa: E402
import skin  # noqa: E402

# A typical tile as the service sends it (decoded JSON, so its texts are unicode).
TILE = json.loads(r"""{
  "Id": "t-4711", "AssetId": "a-90210", "Title": "Matchday 12", "Label": "Highlights",
  "Type": "video", "Description": "All goals of the afternoon game.",
  "VerifyAge": false, "IsLinear": false,
  "Start": "2019-07-01T12:00:00Z", "End": "2019-07-01T13:45:00Z",
  "ExpirationDate": "2020-06-30T21:59:59Z",
  "Image": {"Id": "img-5521", "ImageMimeType": "jpeg"},
  "Sport": {"Images": [
      {"Id": "sp-bg-17", "ImageType": "image-background", "ImageMimeType": "jpeg"},
      {"Id": "sp-tile-17", "ImageType": "image-tile", "ImageMimeType": "png"}]},
  "PromoImage": {"Id": "promo-881", "ImageMimeType": "jpeg"},
  "Videos": [{"Id": "v-1"}],
  "Related": [{"Id": "r-1", "AssetId": "ra-1", "Start": "2019-07-02T10:00:00Z",
               "Image": {"Id": "img-r1", "ImageMimeType": "jpeg"}}],
  "NavigateTo": "", "NavParams": null
}""")
RAIL = {"Id": u"rail-1", "Title": u"Top", "Params": u"a b/c", "StartPosition": 0,
        "ContinuousPlayEnabled": False, "Type": u"Normal", "Tiles": [TILE, TILE, TILE]}
DESCRIPTOR = {"Id": u"r", "Params": u"p", "Authorized": True, "Service": u"s", "MinRefreshInterval": 30}
TOKEN = {"country": "de", "contentCountry": "de", "json": {"Token": "tok123"}}


class Response(object):
    def __init__(self, code):
        self.code = code
        self.body = "body"
        self.bodyError = None


OK = Response(200)
NOT_FOUND = Response(404)


class Client(object):
    """A client that keeps nothing: its doGet answers with `answer()`."""
    def __init__(self, answer, token=TOKEN):
        self.answer = answer
        self.token = token

    def doGet(self, **kw):
        return self.answer()

    def onHttpError(self, failure):
        return None


def sink(*args, **kwargs):
    return None


PENDING = Client(Deferred)
ANSWERED = Client(lambda: succeed(OK))
REFUSED = Client(lambda: succeed(NOT_FOUND))
BROKEN = Client(lambda: fail(IOError("connection refused")))
NO_DEFERRED = Client(lambda: None)
NO_TOKEN = Client(Deferred, token={})
TILE_OBJECT = zt.RailTile(TILE)
RAIL_OBJECT = zt.Rail(DESCRIPTOR)
MISSING_ID = dict(TILE, Id=None)
BAD_STAMP = dict(TILE, Start="2019-07-01")
TMP = tempfile.mkdtemp(prefix="zarp-soak-")


def swallow(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except Exception:
        pass


def remove_a_file():
    path = os.path.join(TMP, "f")
    open(path, "w").close()
    zt.pathRemove(path)


# (name, calls, step): every path of the module that a plugin can take, good and bad.
PATHS = [
    ("RailTile", TILE_BUILDS, lambda: zt.RailTile(TILE)),
    ("RailItem", PATH_CALLS, lambda: zt.RailItem(RAIL, 1)),
    ("Rail", PATH_CALLS, lambda: zt.Rail(DESCRIPTOR)),
    ("RailItem.__lt__", PATH_CALLS, lambda: sorted([zt.RailItem(RAIL, 2), zt.RailItem(RAIL, 1)])),
    ("getPicPath", PATH_CALLS, lambda: TILE_OBJECT.getPicPath("https://x/y", "thumb")),
    ("utc2local", PATH_CALLS, lambda: zt.utc2local("2019-07-01T12:00:00Z")),
    ("getRailDetails, pending", PATH_CALLS, lambda: zt.getRailDetails(PENDING, "r", "a b", 0, sink)),
    ("getRailDetails, 200", PATH_CALLS, lambda: zt.getRailDetails(ANSWERED, "r", "a b", 0, sink)),
    ("getRailDetails, 404", PATH_CALLS, lambda: zt.getRailDetails(REFUSED, "r", "a b", 0, sink)),
    ("getRailDetails, transport error", PATH_CALLS, lambda: zt.getRailDetails(BROKEN, "r", "a b", 0, sink)),
    ("getGroupDetails, 200", PATH_CALLS, lambda: zt.getGroupDetails(ANSWERED, RAIL_OBJECT, sink)),
    ("getGroupDetails, 404", PATH_CALLS, lambda: zt.getGroupDetails(REFUSED, RAIL_OBJECT, sink)),
    ("getPlaybackDetails, 200", PATH_CALLS, lambda: zt.getPlaybackDetails(ANSWERED, TILE_OBJECT, sink)),
    ("getPlaybackDetails, pin, 404", PATH_CALLS,
     lambda: zt.getPlaybackDetails(REFUSED, TILE_OBJECT, sink, pin="1234")),
    ("getSearchDetails, 200", PATH_CALLS, lambda: zt.getSearchDetails(ANSWERED, sink, "a b&c")),
    ("getSearchDetails, 404", PATH_CALLS, lambda: zt.getSearchDetails(REFUSED, sink, "a b&c")),
    ("onRailDetails, 200 and 404", PATH_CALLS,
     lambda: (zt.onRailDetails(OK, 0, sink), zt.onRailDetails(NOT_FOUND, 0, sink))),
    ("onPlaybackDetails, 200 and 403", PATH_CALLS,
     lambda: (zt.onPlaybackDetails(OK, TILE_OBJECT, sink), zt.onPlaybackDetails(NOT_FOUND, TILE_OBJECT, sink))),
    ("GetTempDir, GetLanguage, get_random_uuid", PATH_CALLS,
     lambda: (zt.GetTempDir(), zt.GetLanguage(), zt.get_random_uuid(), zt.cleanexit(None))),
    ("getZarpAnimation", PATH_CALLS, zt.getZarpAnimation),
    ("pathRemove, a file", PATH_CALLS, remove_a_file),
    # error paths
    ("RailTile, AttributeError", PATH_CALLS, lambda: swallow(zt.RailTile, MISSING_ID)),
    ("RailTile, KeyError", PATH_CALLS, lambda: swallow(zt.RailTile, {})),
    ("RailTile, ValueError", PATH_CALLS, lambda: swallow(zt.RailTile, BAD_STAMP)),
    ("RailItem, failing tile", PATH_CALLS, lambda: swallow(zt.RailItem, dict(RAIL, Tiles=[TILE, {}]), 0)),
    ("Rail, UnicodeEncodeError", PATH_CALLS, lambda: swallow(zt.Rail, {"Id": u"\xe9"})),
    ("utc2local, ValueError", PATH_CALLS, lambda: swallow(zt.utc2local, "2019-07-01T12:00:00.000Z")),
    ("getRailDetails, KeyError", PATH_CALLS, lambda: swallow(zt.getRailDetails, NO_TOKEN, "r", "p", 0, sink)),
    ("getRailDetails, no Deferred", PATH_CALLS,
     lambda: swallow(zt.getRailDetails, NO_DEFERRED, "r", "p", 0, sink)),
    ("getPlaybackDetails, token not ASCII", PATH_CALLS,
     lambda: swallow(zt.getPlaybackDetails, Client(Deferred, token=dict(TOKEN, json={"Token": u"\xe9"})),
                     TILE_OBJECT, sink)),
    ("getSearchDetails, KeyError", PATH_CALLS, lambda: swallow(zt.getSearchDetails, PENDING, sink, u"\xe9")),
    ("onRailDetails, callback raises", PATH_CALLS, lambda: swallow(zt.onRailDetails, NOT_FOUND, 0, None)),
    ("argument errors", PATH_CALLS,
     lambda: (swallow(zt.GetTempDir, 1), swallow(zt.pathRemove, path=1),
              swallow(zt.getSearchDetails, 1, 2, 3, callback=4), swallow(zt.RailTile, x=1))),
    ("pathRemove, caught error", PATH_CALLS, lambda: zt.pathRemove(None)),
    ("getZarpAnimation, caught error", PATH_CALLS, None),  # set up below
    ("GetTempDir, NameError", PATH_CALLS, None),
]


def skin_error():
    saved = zt.componentSizes
    zt.componentSizes = None
    try:
        zt.getZarpAnimation()
    finally:
        zt.componentSizes = saved


def name_error():
    saved = zt.ZARPTMPDIR
    del zt.ZARPTMPDIR
    try:
        swallow(zt.GetTempDir)
    finally:
        zt.ZARPTMPDIR = saved


PATHS[-2] = (PATHS[-2][0], PATHS[-2][1], skin_error)
PATHS[-1] = (PATHS[-1][0], PATHS[-1][1], name_error)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def tidy():
    """What the stand-in host keeps of each call is not the module's."""
    reactor.runUntilIdle()
    Log.clear()
    del web_client.reads[:]
    del skin.loads[:]


def run(step, calls):
    done = 0
    while done < calls:
        batch = min(100, calls - done)
        for _ in xrange(batch):
            step()
        done += batch
        tidy()
    sys.exc_clear()


def main():
    # quote_plus of a non-ASCII unicode term (an error path) warns once; not ours.
    warnings.simplefilter("ignore", UnicodeWarning)
    skin.addSkin(zt.ZARPVOD_PATH, '<skin><components><component type="ZarpAnimation" Animation="3"/>'
                                  '</components></skin>')
    real_stdout = sys.stdout
    sys.stdout = open(os.devnull, "w")  # the stand-in logger prints every entry
    results = []
    try:
        for name, calls, step in PATHS:
            run(step, WARM_UP)
        gc.collect()
        start = resident_bytes()
        began = time.time()
        for name, calls, step in PATHS:
            before = resident_bytes()
            run(step, calls)
            gc.collect()
            results.append((name, calls, resident_bytes() - before))
        end = resident_bytes()
        seconds = time.time() - began
    finally:
        sys.stdout.close()
        sys.stdout = real_stdout
        os.rmdir(TMP)
    print("zarptools soak: resident memory growth per path after a warm-up of %d calls each" % WARM_UP)
    for name, calls, grown in results:
        print("  %-42s %9d calls  %+8.1f KiB" % (name, calls, grown / 1024.0))
    growth = end - start
    print("total: %d calls in %.0f s, resident %.1f MiB, growth %+.1f KiB (limit %d KiB)"
          % (sum(c for _, c, _ in results), seconds, end / 1048576.0, growth / 1024.0, LIMIT // 1024))
    if growth >= LIMIT:
        print("FAILED: the resident memory grew by 1 MiB or more")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
