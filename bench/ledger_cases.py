"""The cases of the shortcuts' ledger, run once each between markers (Python 2.7).

Run by bench/ledger.py under callgrind with --dump-before=time_sleep: every
time.sleep(0) here closes one interval of counted instructions. The first interval is
the start-up; then each case's warm-up, and its measured batch, in the order of CASES;
bench/ledger.py reads them back in that order. ZARPTOOLS_PKG names the module built.
"""
from __future__ import print_function

import os
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)
import run_bench  # noqa: E402  (it puts the module's and the stand-in host's paths in place)

run_bench.define_plugin_settings()
import src.zarptools as zt  # noqa: E402

RECORD = run_bench.tile_record()
RAIL = run_bench.rail_record()
CLIENT = run_bench.BenchClient()
RAIL_ENTRY = zt.Rail({"Id": u"rail-17", "Params": u"sport=football&sort=new", "Authorized": True,
                      "Service": u"main", "MinRefreshInterval": 60})
ITEM = zt.RailTile(RECORD)


def callback(*args):
    return None


def noop():
    return None


# (name, what one unit is, units per call, calls in the batch, the call)
CASES = [
    ("loop", "call of a no-op", 1, 2000, noop),
    ("tile", "typical tile", 1, 200, lambda: zt.RailTile(RECORD)),
    ("rail", "rail tile", run_bench.RAIL_TILES, 5, lambda: zt.RailItem(RAIL, 3)),
    ("utc2local", "call", 1, 1000, lambda: zt.utc2local(run_bench.STAMP)),
    ("GetTempDir", "call", 1, 1000, zt.GetTempDir),
    ("getRailDetails", "request", 1, 300,
     lambda: zt.getRailDetails(CLIENT, "rail-17", "sport=football&sort=new", 3, callback)),
    ("getGroupDetails", "request", 1, 300, lambda: zt.getGroupDetails(CLIENT, RAIL_ENTRY, callback)),
    ("getSearchDetails", "request", 1, 300, lambda: zt.getSearchDetails(CLIENT, callback, "goals of the day")),
    ("getPlaybackDetails", "request", 1, 300, lambda: zt.getPlaybackDetails(CLIENT, ITEM, callback, "1234")),
]


def main():
    if "--list" in sys.argv[1:]:
        for name, unit, per_call, count, _ in CASES:
            print("%s\t%s\t%d\t%d" % (name, unit, per_call, count))
        return
    import gc
    gc.disable()  # the collector's passes would fall into whichever interval they meet
    time.sleep(0)
    for _, _, _, count, call in CASES:
        for _ in xrange(10):
            call()
        time.sleep(0)
        for _ in xrange(count):
            call()
        time.sleep(0)


if __name__ == "__main__":
    main()
