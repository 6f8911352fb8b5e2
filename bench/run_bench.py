"""Benchmarks: the compiled module against the plain-Python rendering in bench/plain.py.

Run by `make bench` (which sets ZARPTOOLS_PKG to the build's package directory), or
    ZARPTOOLS_PKG=<build>/pkg python2.7 bench/run_bench.py [--quick]

Both sides run interleaved in one process: in each round every case is timed once per
side, the side that goes first alternating from round to round; a timing is one batch
of calls divided by its size. The table shows the medians over all rounds and the ratio
plain/module, and beside it the median of the rounds' own ratios (less moved by the
machine's load, whose slow stretches fall on both timings of a round). The collector is
off during a batch (as timeit does) and runs between batches. The memory figures come from a fresh interpreter per side that holds 100,000
typical tiles at once and reads its resident size from /proc/self/statm.
"""
from __future__ import print_function

import gc
import json
import os
import subprocess
import sys
import timeit

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(BENCH_DIR), "devhost"))
import plugin_env  # noqa: E402  (the module's and the stand-in host's paths)

if BENCH_DIR not in sys.path:
    sys.path.insert(0, BENCH_DIR)

QUICK = "--quick" in sys.argv[1:]
TABLE_ONLY = "--table-only" in sys.argv[1:]
# The second table's zone. With TZ unset the C library checks /etc/localtime at
# every local-time read (a file-system call per stamp, for the module and the plain
# rendering alike); with TZ naming a zone it only compares the variable.
SECOND_ZONE = "Europe/Berlin"
ROUNDS = 15 if QUICK else 61
BATCH_SECONDS = 0.002  # plain side's time per batch; the module side runs the same count
MEMORY_TILES = 10000 if QUICK else 100000
RAIL_TILES = 40
timer = timeit.default_timer


def define_plugin_settings():
    plugin_env.define_plugin_settings(tmpdir="/media/hdd")


# ---- the inputs ----------------------------------------------------------------

# A typical tile as the service sends it (decoded JSON, so its texts are unicode): every
# text field, three valid stamps, a thumbnail, a sport record whose three images hold a
# background and a tile picture, a promotion picture, two videos and two related tiles
# with two stamps and a thumbnail each.
TILE_JSON = r"""{
  "Id": "t-4711-0815", "AssetId": "a-90210-77",
  "Title": "Matchday 12: Rovers v United", "Label": "Highlights",
  "Type": "video", "Description": "All goals and chances of the afternoon game.",
  "VerifyAge": false, "IsLinear": false,
  "Start": "2019-07-01T12:00:00Z", "End": "2019-07-01T13:45:00Z",
  "ExpirationDate": "2020-06-30T21:59:59Z",
  "Image": {"Id": "img-5521-aa", "ImageMimeType": "jpeg"},
  "Sport": {"Name": "Football", "Images": [
      {"Id": "sp-bg-17", "ImageType": "image-background", "ImageMimeType": "jpeg"},
      {"Id": "sp-logo-17", "ImageType": "image-logo", "ImageMimeType": "png"},
      {"Id": "sp-tile-17", "ImageType": "image-tile", "ImageMimeType": "png"}]},
  "PromoImage": {"Id": "promo-881", "ImageMimeType": "jpeg"},
  "Videos": [{"Id": "v-1", "Format": "MPEG-DASH", "Duration": 6300},
             {"Id": "v-2", "Format": "HLS", "Duration": 6300}],
  "Related": [
      {"Id": "r-1", "AssetId": "ra-1", "Title": "Press conference", "Type": "video",
       "Start": "2019-07-01T14:00:00Z", "End": "2019-07-01T14:20:00Z",
       "Image": {"Id": "img-r1", "ImageMimeType": "jpeg"}},
      {"Id": "r-2", "AssetId": "ra-2", "Title": "Interviews", "Type": "video",
       "Start": "2019-07-01T14:30:00Z", "End": "2019-07-01T14:45:00Z",
       "Image": {"Id": "img-r2", "ImageMimeType": "jpeg"}}],
  "NavigateTo": "", "NavParams": null
}"""


def tile_record():
    return json.loads(TILE_JSON)


def rail_record(ntiles=RAIL_TILES):
    record = json.loads('{"Id": "rail-17", "Title": "Latest highlights", "Params": "sport=football&sort=new",'
                        ' "StartPosition": 0, "ContinuousPlayEnabled": true, "Type": "Standard", "Tiles": []}')
    for i in range(ntiles):
        tile = tile_record()
        tile["Id"] = u"t-%d" % i
        tile["Image"]["Id"] = u"img-%d" % i
        record["Tiles"].append(tile)
    return record


STAMP = "2019-07-01T12:00:00Z"
SIX = range(6)  # the cache paths of a typical tile: four pictures and two related thumbnails
PIC_URL = ("https://api.zarpvod.example/misl/v2/image?id=img-5521-aa&Quality=95&Width=340&Height=192"
           "&ResizeAction=fill&VerticalAlignment=top&Format=jpeg")


class BenchClient(object):
    """A client whose doGet hands back a Deferred that never fires."""

    def __init__(self):
        self.token = {"country": "de", "contentCountry": "de", "json": {"Token": "tok123"}}

    def doGet(self, **kw):
        from twisted.internet.defer import Deferred
        return Deferred()

    def onHttpError(self, failure):
        pass


# ---- the bare work ------------------------------------------------------------

class Plain(object):
    pass


def bare_values(ns, record):
    """The attributes a tile of `record` ends up with, and those of its related tiles,
    computed once; giving fresh objects these values is the least any rendering does."""
    tile = ns.RailTile(record)

    def values(t):
        v = dict(vars(t))
        return v, [values(s) for s in t.subvideos]
    return values(tile)


def make_bare(values):
    # Giving an object its attributes and its related tiles, and nothing else.
    def build(v=values):
        own, related = v
        obj = Plain()
        obj.__dict__.update(own)
        obj.subvideos = [build(r) for r in related]
        return obj
    return build


# ---- measuring -------------------------------------------------------------------

def median(values):
    values = sorted(values)
    n = len(values)
    mid = n // 2
    return values[mid] if n % 2 else (values[mid - 1] + values[mid]) / 2.0


def batch_time(fn, count):
    gc.collect()
    gc.disable()
    try:
        start = timer()
        for _ in xrange(count):
            fn()
        return (timer() - start) / count
    finally:
        gc.enable()


def calibrate(fn):
    count = 1
    while True:
        if batch_time(fn, count) * count >= BATCH_SECONDS or count >= 1 << 16:
            return count
        count *= 2


def module_side(fn):
    """fn, or None when the module's side of the case is not built yet."""
    try:
        fn()
    except NotImplementedError:
        return None
    return fn


def run_cases(cases):
    """cases: (label, {side: fn or None}); returns {label: {side: median seconds}}."""
    plan = []
    for label, sides in cases:
        count = calibrate(sides["plain"])
        plan.append((label, count, [(name, fn) for name, fn in sorted(sides.items()) if fn is not None]))
    times = dict((label, dict((name, []) for name, _ in sides)) for label, _, sides in plan)
    for r in xrange(ROUNDS):
        for label, count, sides in plan:
            ordered = sides if r % 2 == 0 else sides[::-1]
            for name, fn in ordered:
                times[label][name].append(batch_time(fn, count))
    medians = dict((label, dict((name, median(v)) for name, v in sides.items())) for label, sides in times.items())
    # Beside the ratio of the medians: the median of each round's own ratio, whose two
    # timings ran back to back, so that a slow stretch of the machine falls on both.
    for label, sides in times.items():
        if "module" in sides:
            medians[label]["per round"] = median([p / m for p, m in zip(sides["plain"], sides["module"])])
    return medians


def same_tile(a, b):
    """Whether two tiles carry equal attributes (related tiles compared the same way)."""
    va, vb = dict(vars(a)), dict(vars(b))
    sa, sb = va.pop("subvideos"), vb.pop("subvideos")
    return va == vb and len(sa) == len(sb) and all(same_tile(x, y) for x, y in zip(sa, sb))


# ---- memory ----------------------------------------------------------------------

MEMORY_CODE = r"""
import gc, json, os, sys
sys.path[:0] = %(path)r
import run_bench
run_bench.define_plugin_settings()
if %(side)r == "module":
    import src.zarptools as ns
else:
    import plain as ns
record = run_bench.tile_record()
try:
    ns.RailTile(record)
except NotImplementedError:
    print("not built")
    sys.exit(0)
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
gc.collect()
before = resident()
tiles = [ns.RailTile(record) for _ in xrange(%(count)d)]
gc.collect()
print(resident() - before)
"""


def memory_of(side):
    code = MEMORY_CODE % {"path": [BENCH_DIR, plugin_env.PKG_DIR, plugin_env.DEVHOST_DIR], "side": side, "count": MEMORY_TILES}
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    if proc.returncode != 0:
        return "failed: " + (err.strip().splitlines() or ["?"])[-1]
    out = out.strip()
    return out if out == "not built" else int(out)


# ---- the run ---------------------------------------------------------------------

def main():
    define_plugin_settings()
    import src.zarptools as zt
    import plain

    record = tile_record()
    rail = rail_record()
    zt_probe = zt.RailTile.__new__(zt.RailTile)
    plain_probe = plain.RailTile.__new__(plain.RailTile)
    client = BenchClient()
    callback = lambda *args: None  # noqa: E731

    bare_tile = make_bare(bare_values(plain, record))
    bare_rail_tiles = [make_bare(bare_values(plain, t)) for t in rail["Tiles"]]

    def bare_rail():
        obj = Plain()
        obj.tiles = [build() for build in bare_rail_tiles]
        return obj

    def side_pair(zt_fn, plain_fn, bare_fn=None):
        sides = {"module": module_side(zt_fn), "plain": plain_fn}
        if bare_fn is not None:
            sides["bare"] = bare_fn
        return sides

    cases = [
        ("typical tile", side_pair(lambda: zt.RailTile(record), lambda: plain.RailTile(record), bare_tile)),
        ("rail of %d tiles" % RAIL_TILES,
         side_pair(lambda: zt.RailItem(rail, 3), lambda: plain.RailItem(rail, 3), bare_rail)),
        ("utc2local", side_pair(lambda: zt.utc2local(STAMP), lambda: plain.utc2local(STAMP))),
        ("getPicPath", side_pair(lambda: zt_probe.getPicPath(PIC_URL, "thumb"),
                                 lambda: plain_probe.getPicPath(PIC_URL, "thumb"))),
        ("6 x GetTempDir", side_pair(lambda: [zt.GetTempDir() for _ in SIX], lambda: [plain.GetTempDir() for _ in SIX])),
        ("getRailDetails", side_pair(lambda: zt.getRailDetails(client, "rail-17", "sport=football&sort=new", 3,
                                                               callback),
                                     lambda: plain.getRailDetails(client, "rail-17", "sport=football&sort=new", 3,
                                                                  callback))),
    ]

    zone = os.environ.get("TZ")
    if not TABLE_ONLY:
        print("zarptools benchmark: module %s against bench/plain.py" % os.path.join(plugin_env.PKG_DIR, "src"))
        print("%d interleaved rounds per case, medians; Python %s" % (ROUNDS, sys.version.split()[0]))
        agree = module_side(lambda: zt.RailTile(record)) is not None
        if agree:
            agree = same_tile(zt.RailTile(record), plain.RailTile(record))
            print("typical tile, module and plain attributes equal: %s" % ("yes" if agree else "NO"))
    print()
    print("TZ=%s" % zone if zone is not None else "TZ unset (the C library reads /etc/localtime's state per local time)")
    started = timer()
    results = run_cases(cases)
    print("%-18s %12s %12s %9s %12s %10s" % ("case", "module us", "plain us", "ratio", "bare us", "per round"))
    for label, _ in cases:
        r = results[label]
        bare = "%12.2f" % (r["bare"] * 1e6) if "bare" in r else "%12s" % "-"
        if "module" in r:
            print("%-18s %12.2f %12.2f %8.2fx %s %9.2fx" % (label, r["module"] * 1e6, r["plain"] * 1e6,
                                                            r["plain"] / r["module"], bare, r["per round"]))
        else:
            print("%-18s %12s %12.2f %9s %s" % (label, "not built", r["plain"] * 1e6, "-", bare))
    print("(timing took %.1f s; ratio = plain / module; bare: fresh plain objects given the same"
          " attributes, related tiles included, from precomputed values; per round: the median of"
          " each round's own plain / module)" % (timer() - started))
    if TABLE_ONLY:
        return
    if zone != SECOND_ZONE:
        args = [sys.executable, os.path.abspath(__file__), "--table-only"] + (["--quick"] if QUICK else [])
        sys.stdout.flush()
        subprocess.call(args, env=dict(os.environ, TZ=SECOND_ZONE))

    print()
    print("resident memory of %d typical tiles held at once (fresh interpreter per side):" % MEMORY_TILES)
    for side in ("module", "plain"):
        m = memory_of(side)
        if isinstance(m, int):
            print("  %-7s %8.1f MB  (%d bytes per tile, its related tiles included)"
                  % (side, m / 1048576.0, m // MEMORY_TILES))
        else:
            print("  %-7s %s" % (side, m))


if __name__ == "__main__":
    main()
