"""Paired timing of two builds: this tree's build against another, in alternating rounds.

    python3 bench/paired.py OTHER_BUILD [--build BUILD] [--rounds N] [--core C]

Each round runs `run_bench.py --table-only` (this tree's script, so both builds time the
same cases) once per build, with TZ unset and with TZ=Europe/Berlin; the build that goes
first alternates from round to round, and every run is pinned to one core with taskset
(default: the highest-numbered core). A round's figure per case is BUILD's own
"per round" plain/module ratio divided by OTHER_BUILD's from the same round, so the
plain rendering, run in the same process, cancels the machine's drift between runs.
The table shows the median of these figures over the rounds (below 1: BUILD is slower),
with their range. A build is a cmake build folder holding `python2` and `pkg/`.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ZONES = (None, "Europe/Berlin")
ROW = re.compile(r"^(.{18}) +[\d.]+ +[\d.]+ +[\d.]+x .* ([\d.]+)x$")


def table(build, zone, core):
    env = dict(os.environ, ZARPTOOLS_PKG=os.path.join(build, "pkg"), PYTHONDONTWRITEBYTECODE="1")
    env.pop("TZ", None)
    if zone:
        env["TZ"] = zone
    out = subprocess.run(["taskset", "-c", str(core), os.path.join(build, "python2"),
                          os.path.join(BENCH_DIR, "run_bench.py"), "--table-only"],
                         env=env, stdout=subprocess.PIPE, universal_newlines=True,
                         cwd=os.path.dirname(BENCH_DIR), check=True).stdout
    rows = {}
    for line in out.splitlines():
        m = ROW.match(line)
        if m:
            rows[m.group(1).strip()] = float(m.group(2))
    if not rows:
        sys.exit("no table from %s:\n%s" % (build, out))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("other", help="the build to compare against")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(BENCH_DIR), "build"))
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--core", type=int, default=os.cpu_count() - 1)
    args = parser.parse_args()
    builds = [os.path.abspath(args.build), os.path.abspath(args.other)]
    print("paired: %s against %s, %d rounds on core %d, load average %s"
          % (builds[0], builds[1], args.rounds, args.core, " ".join(open("/proc/loadavg").read().split()[:3])))
    figures = {}
    cases = []
    for r in range(args.rounds):
        order = builds if r % 2 == 0 else builds[::-1]
        for zone in ZONES:
            got = {b: table(b, zone, args.core) for b in order}
            for case, mine in got[builds[0]].items():
                if case not in cases:
                    cases.append(case)
                figures.setdefault((zone, case), []).append(mine / got[builds[1]][case])
        sys.stderr.write("round %d of %d done\n" % (r + 1, args.rounds))
    print("%-18s %-24s %-24s" % ("case", "TZ unset", "TZ=" + ZONES[1]))
    for case in cases:
        cells = []
        for zone in ZONES:
            v = figures[(zone, case)]
            cells.append("%.3f (%.3f-%.3f)" % (statistics.median(v), min(v), max(v)))
        print("%-18s %-24s %-24s" % (case, cells[0], cells[1]))
    print("(median over the rounds of this build's per-round plain/module ratio divided by the"
          " other's; below 1 = slower; range in brackets; load average now %s)"
          % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
