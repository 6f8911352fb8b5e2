"""Shared set-up of the suites: the built module, the stand-in host, subprocesses."""
from __future__ import print_function

import gc
import os
import subprocess
import sys

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
# The plain rendering (plain/reference.py), which the suites import as `reference`.
PLAIN_DIR = os.path.join(os.path.dirname(TESTS_DIR), "plain")
for _path in (PLAIN_DIR, os.path.join(os.path.dirname(TESTS_DIR), "devhost")):
    if _path not in sys.path:
        sys.path.insert(0, _path)
# The module's and the stand-in host's paths and the plugin's settings, as the
# benchmarks, the demo and the catalogue checker take them too.
from plugin_env import (  # noqa: E402,F401
    DEVHOST_DIR, PKG_DIR, REPO_DIR, TWISTED_SITE, check_real_twisted, define_plugin_settings, load)

# Cases left out of a run where they cannot mean anything, by their unittest names,
# each with its reason; tests/run_suite.py applies them. make test-box sets
# ZARP_UNDER_QEMU=1 for its run of the aarch64 interpreter under qemu-user.
LEFT_OUT = {
    "ZARP_UNDER_QEMU": {
        "test_hostile.StressTest.test_memory_running_out_inside_the_module":
            "qemu-user accepts setrlimit(RLIMIT_AS) but enforces no limit (the limit would bind "
            "qemu's own allocations), so memory never runs out and the case only grows",
    },
}


# The shortcut this build leaves out (CMakeLists.txt passes its -DZT_FAST_OFF=<name> on;
# "all": every one, the general path alone), or None. Every suite runs on the usual build
# and on the general path; the few cases that belong to a shortcut ask shortcut_on().
FAST_OFF = os.environ.get("ZARP_FAST_OFF") or None


def shortcut_on(name):
    """Whether the shortcut `name` (src/fast/ledger.hpp) is built into the module."""
    return FAST_OFF not in ("all", name)


def left_out():
    """{test id: reason} of the cases left out of this run (see LEFT_OUT)."""
    cases = {}
    for flag, table in sorted(LEFT_OUT.items()):
        if os.environ.get(flag) == "1":
            cases.update(table)
    return cases


class Tile(object):
    """What the playback request reads of a tile: `assetId`."""

    def __init__(self, assetId):
        self.assetId = assetId


class RailRef(object):
    """What getGroupDetails reads of a rail: `id` and `params`."""

    def __init__(self, id, params):
        self.id = id
        self.params = params


def run_python(code, env=None, extra_path=(), preexec_fn=None):
    """Runs `code` in a new interpreter with the module and the stand-in host on its path
    (plus `extra_path` in front, for a host of its own; `preexec_fn` runs in the child
    before it starts the interpreter). Returns (exit code, stdout, stderr)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    full_env["PYTHONPATH"] = os.pathsep.join(list(extra_path) + [p for p in (TWISTED_SITE,) if p]
                                             + [PKG_DIR, DEVHOST_DIR])
    full_env["PYTHONDONTWRITEBYTECODE"] = "1"
    proc = subprocess.Popen([sys.executable, "-c", code], env=full_env, preexec_fn=preexec_fn,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    return proc.returncode, out, err


def measured_around(fn, measure, rounds=200):
    """Calls fn() a few times to warm up, then `rounds` times, and returns what
    measure() read before and after those rounds. fn may raise; the exception is
    swallowed."""
    def once():
        try:
            fn()
        except Exception:
            pass
    for _ in range(5):
        once()
    sys.exc_clear()
    # Collectable garbage (cycles of earlier work, of tracebacks) is no leak: it goes
    # before each reading, so when the collector happens to run cannot move a count.
    gc.collect()
    before = measure()
    for _ in range(rounds):
        once()
    sys.exc_clear()
    gc.collect()
    return before, measure()


def refcount_deltas(fn, objects, rounds=200):
    """How far each object's reference count moved over `rounds` calls of fn."""
    before, after = measured_around(fn, lambda: [sys.getrefcount(o) for o in objects], rounds)
    return [a - b for a, b in zip(after, before)]


def assert_no_reference_moved(test, fn, objects, msg=None, rounds=200):
    """Fails `test` unless `rounds` calls of fn (which may raise) leave the reference
    count of every one of `objects` where it was; the message names those that moved."""
    deltas = refcount_deltas(fn, objects, rounds)
    moved = [(repr(o)[:60], d) for o, d in zip(objects, deltas) if d]
    if moved:
        test.fail("references moved over %d calls: %s%s" % (rounds, moved, "" if msg is None else " (%s)" % (msg,)))


def limits_that_succeed(fn, span):
    """The recursion limits, counted above this function's own depth (1 to span), at
    which fn() runs to its end; below them it must fail with the recursion error."""
    import traceback
    fn()  # first uses (a codec's look-up, say) run deeper than later ones
    depth = len(traceback.extract_stack())
    saved = sys.getrecursionlimit()
    succeeded = []
    try:
        for limit in range(depth + 1, depth + span):
            sys.setrecursionlimit(limit)
            try:
                fn()
                succeeded.append(limit - depth)
            except:  # noqa: E722 -- no class to match while the limit is this low
                sys.setrecursionlimit(saved)
                if sys.exc_info()[0] is not RuntimeError:
                    raise
            sys.setrecursionlimit(saved)
    finally:
        sys.setrecursionlimit(saved)
    return succeeded
