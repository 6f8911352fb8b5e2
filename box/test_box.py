#!/usr/bin/env python3
"""Every suite of tests/ run twice, under the receivers' kind of interpreter:

  native   the 2-byte-unicode CPython 2.7 built for this machine, against the module
           built in BUILD (with this machine's own, 4-byte, interpreter headers)
  aarch64  the 2-byte-unicode CPython 2.7 built for aarch64, run under qemu-user,
           against the object built in CROSS_BUILD (make cross)

The interpreters come from box/build-python.sh (built once, then cached). The suites
are found the way the CMake build registers them: each tests/test_*.py. Cases that
cannot mean anything under qemu are left out by name in tests/support.py (LEFT_OUT).
Each suite's output is kept in BUILD/box/<run>/<suite>.log.
"""

import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import time

BOX_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(BOX_DIR)
TESTS_DIR = os.path.join(REPO_DIR, "tests")


class Run(object):
    def __init__(self, name, machine, python, pkg, env):
        self.name, self.machine, self.python, self.pkg, self.env = name, machine, python, pkg, env


def interpreter(which, jobs):
    env = dict(os.environ)
    env.setdefault("ZARP_BOX_JOBS", str(jobs))
    out = subprocess.run([os.path.join(BOX_DIR, "build-python.sh"), which], env=env,
                         stdout=subprocess.PIPE, universal_newlines=True)
    if out.returncode != 0:
        sys.exit("test-box: the %s interpreter could not be built (see above)" % which)
    return out.stdout.strip().splitlines()[-1]


def suite_env(run):
    env = dict(os.environ)
    env.update(run.env)
    env["ZARPTOOLS_PKG"] = run.pkg
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def describe(run):
    """The interpreter's unicode width and machine; they must be the box's."""
    code = ("import platform, subprocess, sys\n"
            "print(sys.maxunicode)\n"
            "print(platform.machine())\n"
            "print(subprocess.check_output([sys.executable, '-c', 'import platform; print(platform.machine())']))\n")
    out = subprocess.run([run.python, "-c", code], env=suite_env(run), stdout=subprocess.PIPE,
                         universal_newlines=True, check=True).stdout.split()
    maxunicode, machine, child = int(out[0]), out[1], out[2]
    print("test-box: %-8s %s: sys.maxunicode %d, platform.machine() %s (%s in its subprocesses)"
          % (run.name, run.python, maxunicode, machine, child))
    if maxunicode != 0xFFFF or machine != run.machine or child != run.machine:
        sys.exit("test-box: %s is not a 2-byte %s interpreter" % (run.python, run.machine))


COUNTS = re.compile(r"(failures|errors|skipped|expected failures|unexpected successes)=(\d+)")


def run_suite(run, suite, logdir, timeout):
    log = os.path.join(logdir, run.name, suite + ".log")
    start = time.time()
    with open(log, "w") as out:
        proc = subprocess.Popen([run.python, os.path.join(TESTS_DIR, "run_suite.py"), suite],
                                cwd=REPO_DIR, env=suite_env(run), stdout=out, stderr=subprocess.STDOUT)
        try:
            code = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = "timeout after %d s" % timeout
    with open(log, errors="replace") as f:
        text = f.read()
    ran = re.findall(r"^Ran (\d+) tests? in", text, re.M)
    counts = dict((k, int(v)) for k, v in COUNTS.findall(text.rstrip().splitlines()[-1] if text.strip() else ""))
    ran = int(ran[-1]) if ran else 0
    passed = ran - sum(counts.get(k, 0) for k in ("failures", "errors", "skipped", "expected failures",
                                                   "unexpected successes"))
    ok = code == 0
    return dict(run=run.name, suite=suite, ok=ok, code=code, ran=ran, passed=passed,
                skipped=counts.get("skipped", 0), seconds=time.time() - start, log=log)



def run_suites(label, runs, suites, logdir, jobs, timeout, where=""):
    """Every suite under every run, `jobs` at a time, the emulated runs and the larger
    suites first so that the slowest finish early; one line a suite as it ends, the
    end of each failed suite's log, one summary line a run. 0 when all passed."""
    for run in runs:
        os.makedirs(os.path.join(logdir, run.name), exist_ok=True)
    work = sorted(((run, suite) for run in runs for suite in suites),
                  key=lambda rs: (rs[0].name != "aarch64",
                                  -os.path.getsize(os.path.join(TESTS_DIR, rs[1] + ".py"))))
    width = max(len(suite) for suite in suites)
    start = time.time()
    results = []
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        futures = [pool.submit(run_suite, run, suite, logdir, timeout) for run, suite in work]
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            results.append(r)
            print("%s: %-8s %-*s %s  %3d passed, %d skipped  (%.1f s)"
                  % (label, r["run"], width, r["suite"], "ok  " if r["ok"] else "FAIL", r["passed"],
                     r["skipped"], r["seconds"]), flush=True)

    failed = [r for r in results if not r["ok"]]
    for r in sorted(failed, key=lambda r: (r["run"], r["suite"])):
        with open(r["log"], errors="replace") as f:
            tail = f.read().splitlines()[-60:]
        print("\n==== %s %s failed (%s); end of %s:" % (r["run"], r["suite"], r["code"], r["log"]))
        print("\n".join(tail))
    print()
    for run in runs:
        mine = [r for r in results if r["run"] == run.name]
        print("%s: %-8s %d of %d suites passed; %d cases passed, %d skipped"
              % (label, run.name, sum(r["ok"] for r in mine), len(mine), sum(r["passed"] for r in mine),
                 sum(r["skipped"] for r in mine)))
    print("%s: %s in %.0f s%s (logs in %s)"
          % (label, "FAILED" if failed else "passed", time.time() - start, where, logdir))
    return 1 if failed else 0


def arguments(runs, suites_help):
    """The drivers' command line: `runs` names the runs `--only` may choose."""
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the native build directory (make build)")
    parser.add_argument("--cross-build", default="build-cross", help="the aarch64 build directory (make cross)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=int, default=900, help="seconds allowed to one suite")
    parser.add_argument("--only", choices=runs, help="one of the %d runs" % len(runs))
    parser.add_argument("suites", nargs="*", help="suite names (default: %s)" % suites_help)
    return parser.parse_args()


def box_runs(args, env):
    """The 2-byte native and the aarch64 run that `--only` leaves, each with `env`."""
    runs = []
    if args.only in (None, "native"):
        runs.append(Run("native", os.uname().machine, interpreter("native", args.jobs),
                        os.path.join(os.path.abspath(args.build), "pkg"), dict(env)))
    if args.only in (None, "aarch64"):
        runs.append(Run("aarch64", "aarch64", interpreter("aarch64", args.jobs),
                        os.path.join(os.path.abspath(args.cross_build), "pkg"), dict(env, ZARP_UNDER_QEMU="1")))
    return runs


def check_runs(label, runs, describe_run):
    """Stops unless every run has its module; then describes each."""
    for run in runs:
        if not os.path.isfile(os.path.join(run.pkg, "src", "zarptools.so")):
            sys.exit("%s: no module in %s (make build / make cross first)" % (label, run.pkg))
        describe_run(run)


def main():
    args = arguments(("native", "aarch64"), "every tests/test_*.py")
    runs = box_runs(args, {})
    check_runs("test-box", runs, describe)
    suites = args.suites or sorted(os.path.splitext(os.path.basename(p))[0]
                                   for p in glob.glob(os.path.join(TESTS_DIR, "test_*.py")))
    return run_suites("test-box", runs, suites, os.path.join(os.path.abspath(args.build), "box"), args.jobs,
                      args.timeout)


if __name__ == "__main__":
    sys.exit(main())
