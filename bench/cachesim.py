#!/usr/bin/env python3
"""Callgrind's cache simulation of the ledger's cases, for one build or several:
instructions, first-level instruction misses and last-level misses per unit, and two
estimates of cycles: instructions + 10 * I1 misses, and instructions + 10 * every
first-level miss + 100 * every last-level miss.

    python3 bench/cachesim.py <build> [<build> ...] [--cases tile,rail]

Each <build> is a configured build folder (its pkg/ and python2 wrapper are used). The
cases and their intervals are those of bench/ledger_cases.py, TZ unset; the counts are
those of the whole process in each batch (interpreter included), less the batch loop's
own per call. The simulated caches are callgrind's defaults for this machine, unless
--I1/--D1/--LL are given (valgrind's syntax, e.g. --I1=32768,4,64).
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH_DIR)
import ledger  # noqa: E402


def measure(where, cases, cache_args):
    """{case: {event: count per unit}} of the module built in `where`."""
    out_dir = tempfile.mkdtemp(prefix="cachesim-")
    try:
        env = dict(os.environ, ZARPTOOLS_PKG=os.path.join(where, "pkg"), PYTHONDONTWRITEBYTECODE="1")
        env.pop("TZ", None)
        ledger.run(["valgrind", "--tool=callgrind", "--cache-sim=yes", "--dump-before=time_sleep"]
                   + cache_args + ["--callgrind-out-file=%s/cg.out" % out_dir,
                                   ledger.interpreter_of(where), os.path.join(BENCH_DIR, "ledger_cases.py")], env=env)
        parts = sorted(glob.glob(os.path.join(out_dir, "cg.out.*")), key=lambda p: int(p.rsplit(".", 1)[1]))
        totals = []
        for part in parts:
            text = open(part).read()
            events = re.search(r"^events: (.*)$", text, re.M).group(1).split()
            values = [int(v) for v in re.search(r"^totals: (.*)$", text, re.M).group(1).split()]
            values += [0] * (len(events) - len(values))
            totals.append(dict(zip(events, values)))
    finally:
        shutil.rmtree(out_dir)
    batches = totals[2::2]
    if len(batches) != len(cases):
        sys.exit("cachesim: %d intervals for %d cases in %s" % (len(batches), len(cases), where))
    per_call = {name: {e: v / float(count) for e, v in batch.items()}
                for (name, _, _, count), batch in zip(cases, batches)}
    loop = per_call["loop"]
    return {name: {e: (v - loop[e]) / per_unit for e, v in per_call[name].items()}
            for name, _, per_unit, _ in cases if name != "loop"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--cases", default="tile,rail")
    for level in ("I1", "D1", "LL"):
        parser.add_argument("--" + level)
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("cachesim: valgrind is missing (Debian: apt-get install valgrind)")
    cache_args = ["--%s=%s" % (level, getattr(args, level)) for level in ("I1", "D1", "LL") if getattr(args, level)]
    builds = [os.path.abspath(b) for b in args.builds]
    listing = ledger.run([ledger.interpreter_of(builds[0]), os.path.join(BENCH_DIR, "ledger_cases.py"), "--list"],
                         env=dict(os.environ, ZARPTOOLS_PKG=os.path.join(builds[0], "pkg")))
    cases = [(n, u, int(p), int(c)) for n, u, p, c in (line.split("\t") for line in listing.splitlines())]
    wanted = args.cases.split(",")
    print("%-28s %-5s %9s %7s %6s %7s %6s %9s %9s" % ("build", "case", "instr", "I1mr", "ILmr", "D1m", "DLm",
                                                          "Ir+10I1", "all"))
    for where in builds:
        figures = measure(where, cases, cache_args)
        for case in wanted:
            f = figures[case]
            l1 = f.get("I1mr", 0) + f.get("D1mr", 0) + f.get("D1mw", 0)
            ll = f.get("ILmr", 0) + f.get("DLmr", 0) + f.get("DLmw", 0)
            estimate = f["Ir"] + 10 * l1 + 100 * ll
            print("%-28s %-5s %9.0f %7.0f %6.1f %7.0f %6.1f %9.0f %9.0f" % (
                where[-28:], case, f["Ir"], f.get("I1mr", 0), f.get("ILmr", 0), f.get("D1mr", 0) + f.get("D1mw", 0),
                f.get("DLmr", 0) + f.get("DLmw", 0), f["Ir"] + 10 * f.get("I1mr", 0), estimate))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
