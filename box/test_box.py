#!/usr/bin/env python3
"""Every suite of tests/ run under each of the receivers' kinds of interpreter:

  native   the 2-byte-unicode CPython 2.7 built for this machine, against the module
           built in BUILD (with this machine's own, 4-byte, interpreter headers)
  aarch64  the 2-byte-unicode CPython 2.7 built for aarch64, run under qemu-user,
           against the object built in CROSS_BUILD (make cross)
  armhf    the same for 32-bit ARM (qemu-arm), against CROSS_BUILD_ARMHF
           (make cross ZARP_ARCH=armhf)
  mipsel   the same for 32-bit MIPS (qemu-mipsel), against CROSS_BUILD_MIPSEL

The interpreters come from box/build-python.sh (built once, then cached). The suites
are found the way the CMake build registers them: each tests/test_*.py. Cases that
cannot mean anything under qemu are left out by name in tests/support.py (LEFT_OUT).
The 32-bit runs get the answers of a 64-bit time_t for the stamps past 2038
(tests/far_stamps.py, run first with the native interpreter; ZARP_FAR_ANSWERS).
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
                  key=lambda rs: (rs[0].name == "native" or rs[0].name == "host",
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
    for arch in ("armhf", "mipsel"):
        parser.add_argument("--cross-build-" + arch, default="build-cross-" + arch,
                            help="the %s build directory (make cross ZARP_ARCH=%s)" % (arch, arch))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=int, default=900, help="seconds allowed to one suite")
    parser.add_argument("--only", choices=runs, help="one of the %d runs" % len(runs))
    parser.add_argument("suites", nargs="*", help="suite names (default: %s)" % suites_help)
    return parser.parse_args()


# The emulated runs: name, platform.machine() under qemu, the build directory's option.
EMULATED = (("aarch64", "aarch64", "cross_build"), ("armhf", "armv7l", "cross_build_armhf"),
            ("mipsel", "mips", "cross_build_mipsel"))


def box_runs(args, env):
    """The 2-byte native and the emulated runs that `--only` leaves, each with `env`."""
    runs = []
    if args.only in (None, "native"):
        runs.append(Run("native", os.uname().machine, interpreter("native", args.jobs),
                        os.path.join(os.path.abspath(args.build), "pkg"), dict(env)))
    for name, machine, option in EMULATED:
        if args.only in (None, name):
            runs.append(Run(name, machine, interpreter(name, args.jobs),
                            os.path.join(os.path.abspath(getattr(args, option)), "pkg"),
                            dict(env, ZARP_UNDER_QEMU="1")))
    return runs


# Under the run's interpreter: ECONNREFUSED, and the errno of a refused connection by a
# blocking connect and by one with a timeout (which reads getsockopt(SO_ERROR)).
REFUSED_PROBE = r"""
import errno, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
def refused(timeout):
    c = socket.socket()
    c.settimeout(timeout)
    try:
        c.connect(("127.0.0.1", port))
    except socket.error as e:
        return e.errno
    finally:
        c.close()
print("%d %s %s" % (errno.ECONNREFUSED, refused(None), refused(5.0)))
"""


def map_emulator_errno(label, runs, build):
    """For each emulated run, reproduces qemu-user's wrong errno of a refused connection
    read through getsockopt(SO_ERROR) (box/errno_map.py); where it shows, the run's
    interpreters get the mapping. An emulator without the fault gets none."""
    for run in runs:
        if run.env.get("ZARP_UNDER_QEMU") != "1":
            continue
        out = subprocess.run([run.python, "-c", REFUSED_PROBE], env=suite_env(run), stdout=subprocess.PIPE,
                             universal_newlines=True, check=True).stdout.split()
        refused, blocking, timed = out
        if blocking == refused and timed != refused and timed.isdigit():
            site = os.path.join(build, "box", "errno-map", "lib", "python2.7", "site-packages")
            os.makedirs(site, exist_ok=True)
            with open(os.path.join(BOX_DIR, "errno_map.py")) as f, \
                    open(os.path.join(site, "usercustomize.py"), "w") as out_file:
                out_file.write(f.read())
            run.env["PYTHONUSERBASE"] = os.path.join(build, "box", "errno-map")
            run.env["ZARP_ERRNO_MAP"] = "%s:%s" % (timed, refused)
            print("%s: %-8s the emulator gives errno %s for a refused connection read through "
                  "getsockopt(SO_ERROR), not ECONNREFUSED %s: mapped by the harness (box/errno_map.py)"
                  % (label, run.name, timed, refused))


def far_answers(args, runs):
    """Writes the 64-bit answers of tests/far_stamps.py with the native interpreter and
    names them in every run's environment."""
    path = os.path.join(os.path.abspath(args.build), "box", "far-answers.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    env = dict(os.environ, ZARPTOOLS_PKG=os.path.join(os.path.abspath(args.build), "pkg"),
               PYTHONDONTWRITEBYTECODE="1")
    out = subprocess.run([interpreter("native", args.jobs), os.path.join(TESTS_DIR, "far_stamps.py"), path],
                         env=env, cwd=REPO_DIR)
    if out.returncode != 0:
        sys.exit("test-box: the 64-bit answers of tests/far_stamps.py could not be written")
    for run in runs:
        run.env["ZARP_FAR_ANSWERS"] = path


def check_runs(label, runs, describe_run):
    """Stops unless every run has its module; then describes each."""
    for run in runs:
        if not os.path.isfile(os.path.join(run.pkg, "src", "zarptools.so")):
            sys.exit("%s: no module in %s (make build / make cross first)" % (label, run.pkg))
        describe_run(run)


def main():
    args = arguments(("native",) + tuple(name for name, _, _ in EMULATED), "every tests/test_*.py")
    runs = box_runs(args, {})
    check_runs("test-box", runs, describe)
    map_emulator_errno("test-box", runs, os.path.abspath(args.build))
    far_answers(args, runs)
    suites = args.suites or sorted(os.path.splitext(os.path.basename(p))[0]
                                   for p in glob.glob(os.path.join(TESTS_DIR, "test_*.py")))
    return run_suites("test-box", runs, suites, os.path.join(os.path.abspath(args.build), "box"), args.jobs,
                      args.timeout)


if __name__ == "__main__":
    sys.exit(main())
