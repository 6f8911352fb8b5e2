#!/usr/bin/env python3
"""The ledger of the shortcuts: callgrind instructions per case, with each shortcut and
without it (`make ledger`, or python3 bench/ledger.py [--build DIR] [--only NAME,...]).

Every variant is built from this tree with the same configuration, one define apart:
-DZT_FAST_OFF=<name> switches that shortcut off (src/fast/ledger.hpp); "none" has them
all, and "all" none (the general path alone, which make test runs every suite on). Each lives in <build>/<name> and is rebuilt only as far as the tree changed. Each
variant runs bench/ledger_cases.py once under callgrind, which closes an interval of
counted instructions at every time.sleep(0); a case's figure is its batch's
instructions per unit (typical tile, rail tile, call, request) less the batch loop's
own cost per call. Instruction counts do not depend on the machine's load.
The table gives, for each shortcut, every case it changes by at least 0.5%: the
instructions with it and without it, and what it saves there; its last row, "all",
gives every case, with every shortcut and with none.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(BENCH_DIR)
LEDGER_HEADER = os.path.join(REPO_DIR, "src", "fast", "ledger.hpp")


def shortcuts():
    """The names of src/fast/ledger.hpp's enum, "none" first."""
    text = open(LEDGER_HEADER).read()
    body = text[text.index("enum class Shortcut {"):]
    body = body[:body.index("};")]
    return re.findall(r"^\s+(\w+),", body, re.M)


def run(cmd, **kw):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, **kw)
    if proc.returncode != 0:
        sys.exit("ledger: %s failed:\n%s" % (" ".join(cmd), proc.stdout[-4000:]))
    return proc.stdout


def build(root, name, python2, jobs):
    where = os.path.join(root, name)
    flags = "-DZT_FAST_OFF=%s" % name
    configure = ["cmake", "-S", REPO_DIR, "-B", where, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DCMAKE_CXX_FLAGS=%s" % flags]
    if python2:
        configure.append("-DPYTHON2=%s" % python2)
    if not os.path.exists(os.path.join(where, "CMakeCache.txt")):
        run(configure)
    run(["cmake", "--build", where, "--target", "zarptools", "-j", str(jobs)])
    return where


def interpreter_of(where):
    """The interpreter the build was configured for: its <build>/python2 wrapper's last line."""
    found = re.search(r"^exec '([^']+)'", open(os.path.join(where, "python2")).read(), re.M)
    if not found:
        sys.exit("ledger: no interpreter named in %s/python2" % where)
    return found.group(1)


def measure(where, cases):
    """{case: instructions per unit} of the module built in `where`."""
    out_dir = tempfile.mkdtemp(prefix="ledger-")
    try:
        env = dict(os.environ, ZARPTOOLS_PKG=os.path.join(where, "pkg"), PYTHONDONTWRITEBYTECODE="1")
        env.pop("TZ", None)
        run(["valgrind", "--tool=callgrind", "--dump-before=time_sleep",
             "--callgrind-out-file=%s/cg.out" % out_dir,
             interpreter_of(where), os.path.join(BENCH_DIR, "ledger_cases.py")], env=env)
        parts = sorted(glob.glob(os.path.join(out_dir, "cg.out.*")), key=lambda p: int(p.rsplit(".", 1)[1]))
        totals = []
        for part in parts:
            with open(part) as f:
                totals.append(int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1)))
    finally:
        shutil.rmtree(out_dir)
    # Interval 1 is the start-up; then per case its warm-up and its batch.
    batches = totals[2::2]
    if len(batches) != len(cases):
        sys.exit("ledger: %d intervals for %d cases in %s" % (len(batches), len(cases), where))
    per_call = {name: batch / float(count) for (name, _, _, count), batch in zip(cases, batches)}
    loop = per_call["loop"]
    return {name: (per_call[name] - loop) / per_unit for name, _, per_unit, _ in cases if name != "loop"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO_DIR, "build-ledger"))
    parser.add_argument("--only", help="the shortcuts to measure (comma-separated), besides none")
    parser.add_argument("--python2", default=os.environ.get("PYTHON2"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("ledger: valgrind is missing (Debian: apt-get install valgrind)")

    names = shortcuts()
    if args.only:
        wanted = set(args.only.split(","))
        unknown = wanted - set(names)
        if unknown:
            sys.exit("ledger: no shortcut named %s (src/fast/ledger.hpp)" % ", ".join(sorted(unknown)))
        names = ["none"] + [n for n in names if n in wanted]
    builds = [build(args.build, name, args.python2, args.jobs) for name in names]
    listing = run([interpreter_of(builds[0]), os.path.join(BENCH_DIR, "ledger_cases.py"), "--list"],
                  env=dict(os.environ, ZARPTOOLS_PKG=os.path.join(builds[0], "pkg")))
    cases = [(n, u, int(p), int(c)) for n, u, p, c in (line.split("\t") for line in listing.splitlines())]
    with ThreadPoolExecutor(max_workers=max(1, min(len(builds), (args.jobs + 1) // 2))) as pool:
        figures = dict(zip(names, pool.map(lambda where: measure(where, cases), builds)))

    base = figures["none"]
    units = {n: u for n, u, _, _ in cases}
    print("instructions per unit, all shortcuts built in (TZ unset):")
    for name, _, _, _ in cases:
        if name in base:
            print("  %-20s %10.0f per %s" % (name, base[name], units[name]))
    print()
    print("%-16s %-20s %10s %10s %8s" % ("shortcut", "case", "with", "without", "saves"))
    # The general path alone last, with every case.
    for name in [n for n in names[1:] if n != "all"] + [n for n in names if n == "all"]:
        rows = 0
        for case, _, _, _ in cases:
            if case not in base:
                continue
            with_it, without = base[case], figures[name][case]
            saves = (without - with_it) / without * 100 if without else 0.0
            if abs(saves) >= 0.5 or name == "all":
                print("%-16s %-20s %10.0f %10.0f %7.1f%%" % (name if rows == 0 else "", case, with_it, without, saves))
                rows += 1
        if rows == 0:
            print("%-16s %-20s" % (name, "(changes no case by 0.5%)"))


if __name__ == "__main__":
    main()
