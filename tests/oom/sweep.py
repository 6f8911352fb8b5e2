"""The out-of-memory sweep: every entry of the module with its N-th allocation failed,
for N from 1 until the call completes without reaching N, once failing that allocation
alone ("transient") and once failing it and every later one ("persistent").

Run by `make test-oom` under an interpreter built without pymalloc, with the injector
(tests/oom/inject.c) preloaded. The driver (this script without --worker) runs each
entry and mode in worker processes, restarts a worker past an allocation whose failure
killed it, and judges what the workers report; see tests/oom/README.md.

ZARP_OOM_CASES (default 100) is the budget of armed calls per entry and mode: an entry
that reaches more allocations is swept at evenly spread N. ZARP_OOM_CASES=0 sweeps every N.
ZARP_OOM_FROM (default 1) is the first N tried; a negative one counts from the end, -K
the call's last K allocations. The budget is spread over the N from there on.
"""
from __future__ import print_function

import collections
import copy
import ctypes
import gc
import json
import os
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # tests/, for support and adversary

MODES = ("transient", "persistent")
MODULE_FILE = "src/zarptools"  # the file name of the module's traceback entries
MODULE = "src.zarptools"
WORKER_SILENCE = 60  # seconds without a line after which a worker counts as hung


# ---- the injector ----------------------------------------------------------------------

class Injector(object):
    def __init__(self, path):
        lib = ctypes.PyDLL(path)
        lib.zt_oom_call.restype = ctypes.py_object
        lib.zt_oom_call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_long, ctypes.c_int]
        lib.zt_oom_counted.restype = ctypes.c_long
        lib.zt_oom_failed.restype = ctypes.c_long
        lib.zt_oom_site_frame.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        self.lib = lib
        self.buffer = ctypes.create_string_buffer(4096)

    def call(self, fn, n, persistent):
        """(result, exc_info or None, allocations counted, allocations failed, result came
        back with an exception pending)."""
        try:
            result, error = self.lib.zt_oom_call(fn, (), n, 1 if persistent else 0), None
        except BaseException:
            result, error = None, sys.exc_info()
        return result, error, self.lib.zt_oom_counted(), self.lib.zt_oom_failed(), \
            bool(self.lib.zt_oom_result_with_error())

    def site(self):
        """The failed allocation's frames: [object, offset, symbol], innermost first."""
        frames = []
        for i in range(self.lib.zt_oom_site_depth()):
            self.lib.zt_oom_site_frame(i, self.buffer, len(self.buffer))
            frames.append(self.buffer.value.split("\t")[:3])
        return frames


def first_outside(frames, skip=("inject", "libc.so", "libc-")):
    """The innermost frame not in the injector or the C library."""
    for frame in frames:
        if not any(s in os.path.basename(frame[0]) for s in skip):
            return frame
    return frames[0] if frames else ["?", "0", ""]


# ---- what a worker judges --------------------------------------------------------------

def exception_kind(error):
    """(name, text, innermost traceback entry's file) of an exc_info."""
    kind, value, tb = error
    entries = traceback.extract_tb(tb)
    innermost = entries[-1][0] if entries else ""
    return kind.__name__, str(value), innermost


def strptime_lock_held():
    """A failed allocation inside `with _cache_lock:` of the standard parser can leave
    the lock held (the interpreter's WITH_CLEANUP): then release it, so the sweep goes on."""
    module = sys.modules.get("_strptime")
    lock = getattr(module, "_cache_lock", None)
    if lock is not None and lock.locked():
        lock.release()
        return True
    return False


def reachable(objects, limit=2000):
    """The objects of the inputs, their keys, values and items, for their reference counts."""
    seen, out, stack = set(), [], list(objects)
    while stack and len(out) < limit:
        o = stack.pop()
        if id(o) in seen:
            continue
        seen.add(id(o))
        if isinstance(o, (int, long, bool)) or o is None or (isinstance(o, (str, unicode)) and len(o) < 2):
            continue  # shared numbers and letters: any reading holds some (None, True, False are watched)
        out.append(o)
        if isinstance(o, dict):
            stack.extend(o.keys())
            stack.extend(o.values())
        elif isinstance(o, (list, tuple)):
            stack.extend(o)
    return out


class Watch(object):
    """Live objects and the reference counts of the shared objects: None, True, False,
    the module's namespace, the interned record keys and what the inputs hold."""

    def __init__(self, zt, inputs):
        import adversary
        keys = set(adversary.TILE_KEYS + adversary.RAIL_ITEM_KEYS + adversary.RAIL_KEYS)
        shared = [None, True, False] + list(zt.__dict__.values()) + [intern(k) for k in sorted(keys)]
        objects, seen = [], set()
        for o in shared + reachable(inputs):
            if id(o) not in seen and (not isinstance(o, (int, long)) or isinstance(o, bool)):
                seen.add(id(o))
                objects.append(o)
        self.objects = objects

    def read(self):
        sys.exc_clear()
        gc.collect()
        # Tuples of numbers only: the collector stops tracking them, so an earlier
        # reading alive during this one is not counted.
        return len(gc.get_objects()), tuple(sys.getrefcount(o) for o in self.objects)

    def moved(self, before, after):
        """{what: how far} of what moved between two readings."""
        moves = {}
        if after[0] != before[0]:
            moves["live objects"] = after[0] - before[0]
        for i, (b, a) in enumerate(zip(before[1], after[1])):
            if a != b:
                moves[i] = a - b
        return moves

    def text(self, moves, baseline):
        """What moved beyond what a round moves anyway."""
        out = []
        for key, delta in sorted(moves.items()):
            delta -= baseline.get(key, 0)
            if delta:
                what = key if key == "live objects" else "refcount of " + describe(self.objects[key])
                out.append("%s %+d" % (what, delta))
        return out


def new_objects(fn):
    """fn()'s result, and the types of the collector's objects that it left behind,
    besides the result itself and what it holds (the harness's own record)."""
    gc.collect()
    before = set(id(o) for o in gc.get_objects())
    result = fn()
    gc.collect()
    after = gc.get_objects()
    ours = set(id(o) for o in reachable([result]) + [result, after, before])
    kinds = collections.Counter()
    ours.add(id(kinds))
    for o in after:
        if id(o) not in before and id(o) not in ours:
            kinds[type(o).__name__] += 1
    return result, ", ".join("%s %d" % kv for kv in sorted(kinds.items())) or "none"


def describe(obj):
    text = repr(obj)
    return "%s %s" % (type(obj).__name__, text if len(text) < 60 else text[:57] + "...")


def first_n(reached):
    """The first N to try (ZARP_OOM_FROM) for a call that reaches `reached` allocations."""
    start = int(os.environ.get("ZARP_OOM_FROM", "1"))
    return max(1, reached + start + 1 if start < 0 else start)


def step_of(reached, budget):
    """The step between the N tried: the budget spread over the N from first_n on."""
    span = reached - first_n(reached) + 1
    return 1 if budget <= 0 or span <= budget else -(-span // budget)


def schedule(start, reached, budget):
    """The N to try from `start` (0: from first_n) for a call that reaches `reached`
    allocations."""
    step = step_of(reached, budget)
    n = start if start > 0 else first_n(reached)
    while True:
        yield n
        n += step


class Quiet(object):
    """Takes what the stand-in host prints, so that a worker's stdout holds its lines only."""
    def write(self, text):
        pass

    def flush(self):
        pass


def emit(record):
    sys.__stdout__.write(json.dumps(record, encoding="latin-1") + "\n")
    sys.__stdout__.flush()


# Functions of the interpreter that turn a failed allocation into another exception
# while a frame of the module calls them: the struct sequences (struct_time) look up
# their lengths in their type's dict by a text made for the purpose, and a failed
# look-up raises TypeError; on a new one the object still comes back, with the error
# pending, and on a release the fields are skipped.
# The import machinery: the compiler's peephole pass gives up its code object without
# an error when its buffer cannot be had (an import's call then has NULL without an
# exception), the tokenizer takes a failed buffer for the end of the file (SyntaxError),
# and the search of a module takes a failed look-up of sys.path_importer_cache for a
# cache that is not a dict (RuntimeError). The argument parser's clean-up list: a failed
# capsule for it is then read as a wrong one (ValueError). A class's creation: the merge of
# its method resolution order fails without an error when its buffer cannot be had
# (SystemError from the call). The import of an extension module ignores a failed store
# of the copy of its namespace that it keeps: the import succeeds with the error pending.
CONVERTERS = ("structseq_dealloc", "structseq_new", "PyStructSequence_New", "PyCode_Optimize", "tok_nextc",
              "find_module", "addcleanup", "pmerge", "_PyImport_FixupExtension")

# Functions of the interpreter after whose failed allocation the process is corrupt:
# list.pop ignores a failed shrink, so the item it hands out stays in the list as well
# (released twice later). The worker starts afresh past such a failure.
CORRUPTERS = {"listpop": "list.pop ignored its failed shrink (the popped item stays in the list)"}


def site_functions(frames):
    """The function names of a failed allocation's frames (addr2line for static ones)."""
    names = []
    for obj, offset, symbol in frames:
        names.append(symbol or function_at(obj, "%#x" % (int(offset, 16) - 1)))
    return names


def made_by_module(frames, reach=3):
    """Whether the failed allocation was the module's own request for an object: a frame
    of the module within `reach` frames above the allocator, none of them in the C
    library (which absorbs failures of its own, as tzset does). Memory the module asks
    the allocator for itself (the per-call readings) raises nothing when it is refused:
    the module goes without it, and the shortcut that would use it declines."""
    inner = [f for f in frames if "inject" not in os.path.basename(f[0])][:reach + 1]
    if inner and os.path.basename(inner[0][0]) == "zarptools.so":
        return False
    for frame in inner:
        base = os.path.basename(frame[0])
        if base == "zarptools.so":
            return True
        if "libc.so" in base or "libc-" in base:
            return False
    return False


def symbol_ranges(obj, names):
    """{name: (start, end)} of the named functions of an object, static ones too (nm)."""
    ranges = {}
    try:
        out = subprocess.check_output(["nm", "-S", "--defined-only", obj], stderr=open(os.devnull, "w"))
    except (OSError, subprocess.CalledProcessError):
        return ranges
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3] in names:
            ranges[parts[3]] = (int(parts[0], 16), int(parts[0], 16) + int(parts[1], 16))
    return ranges


CORRUPTER_RANGES = {}


def corrupted(n, site):
    """Past a failure inside one of the CORRUPTERS the process is unsound: says so and
    ends the worker at once (before the harness itself trips over it)."""
    executable = os.path.realpath(sys.executable)
    for obj, offset, _ in site:
        if os.path.realpath(obj) != executable:
            continue
        for name, (start, end) in CORRUPTER_RANGES.items():
            if start <= int(offset, 16) < end:
                emit({"n": n, "counted": 0, "failed": 1, "outcome": "process corrupt", "verdicts": [],
                      "interpreter": [(CORRUPTERS[name], site_text(site))], "site": site_text(site)})
                emit({"restart": n})
                os._exit(0)


def by_interpreter(record):
    """A round whose failed allocation was made inside one of the CONVERTERS: what it
    left (an exception pending beside a result, the fields it did not release) is the
    interpreter's, and goes to its table."""
    frames = [f.split("\t") for f in record.pop("frames").split("\n") if f]
    if not record["verdicts"]:
        return
    functions = site_functions(frames)
    converter = [i for i, f in enumerate(functions) if f in CONVERTERS]
    # A release by the module itself (a struct_time whose deallocation raised) leaves
    # the module to see the error before it answers: that stays the module's verdict.
    by_module = converter and converter[0] + 1 < len(frames) and \
        os.path.basename(frames[converter[0] + 1][0]) == "zarptools.so"
    if converter and by_module:
        return
    converter = [functions[i] for i in converter]
    if converter:
        record["interpreter"].extend(("%s: %s" % (converter[0], v.split(",")[0].split(";")[0]), record["site"])
                                     for v in record["verdicts"])
        record["verdicts"] = []


def judge_error(name, text, innermost, site, verdicts, interpreter, how=""):
    """A failed call's exception: MemoryError, or another one raised by the interpreter
    (a table row), or by a frame of the module (a verdict)."""
    if name == "MemoryError":
        return
    converter = [f for f in site_functions(site) if f in CONVERTERS]
    if converter:
        interpreter.append(("%s(%r)%s from %s" % (name, text, how, converter[0]), site_text(site)))
    elif innermost == MODULE_FILE:
        verdicts.append("the module's frame raised %s(%r)%s for the failed allocation, made in %s"
                        % (name, text, how, " < ".join(site_functions(site)[:8])))
    else:
        interpreter.append(("%s(%r)%s from %s" % (name, text, how, innermost or "C code"), site_text(site)))


def worker(injector, entry, mode, start, budget):
    """One entry in one mode, in this process, from N=start on (0: from first_n); a line
    per N."""
    import entries
    CORRUPTER_RANGES.update(symbol_ranges(os.path.realpath(sys.executable), CORRUPTERS))
    case = dict(entries.ENTRIES)[entry]()
    persistent = mode == "persistent"
    case.setup()
    reference = case.seen(case.call())
    case.tidy()
    copies = copy.deepcopy(case.inputs)
    watch = Watch(entries.zt, case.inputs)

    def unfailed_round():
        case.setup()
        result, error, reached, _, _ = injector.call(case.call, 0, persistent)
        seen = case.seen(result) if error is None else exception_kind(error)[:2]
        del result, error
        case.tidy()
        return seen, reached

    def retry_differs(retry, verdicts):
        if retry != reference:
            verdicts.append("the unfailed retry gave %r, not %r" % (retry, reference))

    def failed_round(n):
        # What this round keeps exists before its first reading, and holds only text
        # and numbers, so that the readings count what the call left behind alone.
        case.setup()
        verdicts, interpreter, facts = [], [], {}
        before = watch.read()
        result, error, counted, failed, pending = injector.call(case.call, n, persistent)
        site = injector.site()
        corrupted(n, site)
        facts.update(n=n, counted=counted, failed=failed, site=site_text(site), outcome="result",
                     frames="\n".join("\t".join(f) for f in site))
        if pending:
            verdicts.append("a result came back with an exception pending, the failed allocation made in %s"
                            % " < ".join(site_functions(site)[1:8]))
        if error is not None:
            name, text, innermost = exception_kind(error)
            facts["outcome"] = name
            judge_error(name, text, innermost, site, verdicts, interpreter)
        elif case.seen(result) != reference and (not failed or not case.absorbs):
            verdicts.append("another result without an exception: %r" % (case.seen(result),))
        elif failed and not case.absorbs and made_by_module(site):
            verdicts.append("a result although the module's own allocation failed (a MemoryError cleared), "
                            "made in %s" % " < ".join(site_functions(site)[1:6]))
        for name, text, innermost in case.failures():
            judge_error(name, text, innermost, site, verdicts, interpreter, " (in a Deferred)")
        del result, error, site
        case.tidy()
        if strptime_lock_held():
            interpreter.append(("_strptime._cache_lock left held (WITH_CLEANUP)", facts["site"]))
        if case.inputs != copies:
            verdicts.append("an input changed: %r" % (case.inputs,))
        retry_differs(unfailed_round()[0], verdicts)
        moves = watch.moved(before, watch.read())
        facts.update(verdicts=verdicts, interpreter=interpreter)
        return facts, moves

    # Calibration: rounds with nothing failed, until what a round moves by itself (the
    # harness's own readings) holds still; that is what a failed round may move too.
    reached = 0
    for _ in range(3):
        reached = max(reached, unfailed_round()[1])
    rounds = [failed_round(0)[1] for _ in range(4)]
    baseline = rounds[-1]
    drift = [watch.text(m, baseline) for m in rounds[1:-1]]
    emit({"calibrated": reached, "drift": [t for d in drift for t in d]})

    for n in schedule(start, reached, budget):
        emit({"begin": n})
        record, moves = failed_round(n)
        if watch.text(moves, baseline) and record["failed"]:
            # The same failure twice more: a cache the retry filled moves once, a leak each time.
            if watch.text(failed_round(n)[1], baseline):
                (_, moves), kinds = new_objects(lambda: failed_round(n))
                if watch.text(moves, baseline):
                    record["verdicts"].append("leak or over-release: %s; new objects: %s" % (
                        ", ".join(watch.text(moves, baseline)), kinds))
        by_interpreter(record)
        emit(record)
        if record["counted"] < n:
            emit({"completed": n})
            return


def site_text(frames):
    """Where the failed allocation was asked for: the first frame outside the injector
    and the C library, with its function."""
    frame = first_outside(frames)
    function = frame[2] or (function_at(frame[0], "%#x" % (int(frame[1], 16) - 1)) if frame[0] != "?" else "")
    return "%s %s+%s" % (function, os.path.basename(frame[0]), frame[1])


# ---- the import and the first call, in a fresh process per N ----------------------------

def added_modules(before):
    return dict((name, m) for name, m in sys.modules.items() if name not in before and m is not None)


def forgotten_codecs():
    """The standard codec search remembers a codec whose import failed as missing (None)
    for the process's life: forget those, so the sweep goes on."""
    cache = getattr(sys.modules.get("encodings"), "_cache", {})
    missing = [name for name, codec in cache.items() if codec is None]
    for name in missing:
        del cache[name]
    return missing


def entries_calls():
    """The first calls, where the module's import went well (they stand in entries)."""
    entries = sys.modules.get("entries")
    return [call for _, call in sorted(entries.FIRST_CALLS.items())] if entries else []


def fresh(injector, what, mode, n, names_file):
    """The import (what == "import") or the first call after it (what == "first:<entry>")
    with allocation n failed; one line. n == 0 is the reference run: it also writes the
    names of the modules the step imports into names_file."""
    import support
    support.define_plugin_settings()
    persistent = mode == "persistent"
    modules_before = set(sys.modules)
    if what == "import":
        step = lambda: __import__("src.zarptools")
    else:
        import src.zarptools  # noqa: F401
        modules_before = set(sys.modules)
        import entries
        step = entries.FIRST_CALLS[what.split(":", 1)[1]]
    CORRUPTER_RANGES.update(symbol_ranges(os.path.realpath(sys.executable), CORRUPTERS))
    result, error, counted, failed, pending = injector.call(step, n, persistent)
    site = injector.site()
    corrupted(n, site)
    verdicts, interpreter = [], []
    outcome = "result"
    if pending:
        verdicts.append("a result came back with an exception pending")
    import_failed = what == "import" and error is not None
    if error is not None:
        name, text, innermost = exception_kind(error)
        outcome = name
        loader = any(os.path.basename(f[0]).startswith(("ld-linux", "libdl")) for f in site)
        if loader and name == "ImportError":
            interpreter.append(("ImportError(%r) from the dynamic loader" % text, site_text(site)))
        else:
            judge_error(name, text, innermost, site, verdicts, interpreter)
    del result, error
    sys.exc_clear()
    added = added_modules(modules_before)
    if n == 0:
        with open(names_file, "w") as f:
            json.dump(dict((k, sorted(vars(m))) for k, m in added.items()), f)
    elif failed:
        with open(names_file) as f:
            reference_names = json.load(f)
        partial = [name for name, module in sorted(added.items())
                   if set(reference_names.get(name, ())) - set(vars(module))]
        if partial:
            # The plugin's next calls meet what the failed import left, as on a box.
            for call in entries_calls():
                try:
                    call()
                except Exception:
                    pass
            sys.exc_clear()
        # Python 2 keeps the module whose init failed, all of its names bound or not.
        kept = [MODULE] if import_failed and MODULE in added and MODULE not in partial else []
        for name in partial + kept:
            if name in partial:
                # The import machinery could not take the failed module out again.
                interpreter.append(("a failed import left %s in sys.modules without some of its names" % name,
                                    site_text(site)))
            # As plugin code would, to import it afresh; its submodules too, which the
            # new one would not find as its attributes.
            for other in list(added):
                if other == name or other.startswith(name + "."):
                    sys.modules.pop(other, None)
    if strptime_lock_held():
        interpreter.append(("_strptime._cache_lock left held (WITH_CLEANUP)", site_text(site)))
    if failed and forgotten_codecs():
        interpreter.append(("encodings keeps a codec whose import failed as unknown for good", site_text(site)))
    # The retry and the first call, unfailed; then what one more call costs.
    retry = {}
    try:
        import src.zarptools  # noqa: F401,F811
        import entries  # noqa: F811
    except Exception as exc:
        retry["import"] = "%s: %s" % (type(exc).__name__, exc)
        emit({"n": n, "counted": counted, "failed": failed, "outcome": outcome, "verdicts": verdicts,
              "interpreter": interpreter, "site": site_text(site), "retry": retry, "steady": {},
              "frames": "\n".join("\t".join(f) for f in site)})
        return
    for name, call in sorted(entries.FIRST_CALLS.items()):
        try:
            retry[name] = repr(call())
        except Exception as exc:
            retry[name] = "%s: %s" % (type(exc).__name__, exc)
    steady = {}
    for name, call in sorted(entries.FIRST_CALLS.items()):
        steady[name] = injector.call(call, 0, False)[2]
    emit({"n": n, "counted": counted, "failed": failed, "outcome": outcome, "verdicts": verdicts,
          "interpreter": interpreter, "site": site_text(site), "retry": retry, "steady": steady,
          "frames": "\n".join("\t".join(f) for f in site)})


# ---- the driver --------------------------------------------------------------------------

Crash = collections.namedtuple("Crash", "job n signal place source site")
LIBC = ("libc.so", "libc-", "inject")


class Job(object):
    def __init__(self, name, mode, fresh_process):
        self.name, self.mode, self.fresh = name, mode, fresh_process
        self.reached = None
        self.tried = 0
        self.outcomes = collections.Counter()
        self.verdicts = []
        self.interpreter = []
        self.crashes = []
        self.seconds = 0.0


PLACES = {}


def addr2line(obj, offset):
    """(function, file:line) of an object's offset, where addr2line can tell."""
    if (obj, offset) not in PLACES:
        PLACES[obj, offset] = run_addr2line(obj, offset)
    return PLACES[obj, offset]


def run_addr2line(obj, offset):
    try:
        out = subprocess.check_output(["addr2line", "-f", "-C", "-e", obj, offset], stderr=open(os.devnull, "w"))
    except (OSError, subprocess.CalledProcessError):
        return "?", "?"
    lines = out.decode("utf-8", "replace").split("\n")
    function, place = (lines + ["?", "?"])[:2]
    # A C++ name without its parameters; a source place without the cache's folder.
    return function.split("(")[0], place.split(" ")[0].replace(os.path.expanduser("~"), "~")


def function_at(obj, offset):
    return addr2line(obj, offset)[0]


def source_place(obj, offset):
    function, place = addr2line(obj, offset)
    return "%s (%s)" % (place, function)


def crash_of(job, n, stderr):
    """The fault's place from the injector's lines: the faulting instruction's object, or,
    in the C library (an abort), the first frame outside it."""
    sig, fault, frames, site, fatal = None, None, [], [], ""
    for line in stderr.splitlines():
        word, _, rest = line.partition(" ")
        if line.startswith("Fatal Python error: "):
            fatal = " [%s]" % line

        if word == "zt-oom-signal":
            sig = int(rest)
        elif word == "zt-oom-fault":
            fault = rest.split("\t")
        elif word == "zt-oom-frame":
            frames.append(rest.split("\t"))
        elif word == "zt-oom-site":
            site.append(rest.split("\t"))
    if fault is None:
        return None
    # The frames below the handler's: the faulting one, then its callers.
    below = [f for f in frames if not any(s in os.path.basename(f[0]) for s in LIBC)]
    while below and below[0][:2] != fault[:2]:
        below.pop(0)
    place, caller = fault, below[1] if len(below) > 1 else None
    if any(s in os.path.basename(fault[0]) for s in LIBC):  # an abort: the first frame outside the C library
        outside = [f for f in frames if not any(s in os.path.basename(f[0]) for s in LIBC)]
        place = outside[0] if outside else fault
        caller = outside[1] if len(outside) > 1 else None
    source = source_place(place[0], place[1])
    if caller is not None:
        # A return address: the call is the instruction before it.
        source += " from " + source_place(caller[0], "%#x" % (int(caller[1], 16) - 1))
    return Crash(job, n, sig, place, source + fatal, site_text(site) if site else "?")


def run_worker(argv, on_line):
    """Runs a worker; on_line(record) for each line. (exit status, stderr). A worker that
    says nothing for WORKER_SILENCE seconds is killed (status None)."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(proc.stderr.read()))
    reader.start()
    hung = []

    def kill():
        hung.append(True)
        proc.kill()
    while True:
        timer = threading.Timer(WORKER_SILENCE, kill)
        timer.start()
        line = proc.stdout.readline()
        timer.cancel()
        if not line:
            break
        if line.startswith("{"):
            on_line(json.loads(line))
    status = proc.wait()
    reader.join()
    return (None if hung else status), errors[0] if errors else ""


def worker_argv(*args):
    return [sys.executable, os.path.abspath(__file__), "--worker"] + [str(a) for a in args]


def take(job, record):
    job.tried += 1
    job.outcomes[record["outcome"] if record["failed"] else "not reached"] += 1
    for v in record["verdicts"]:
        job.verdicts.append("N=%d: %s (failed allocation at %s)" % (record["n"], v, record["site"]))
    for what, site in record["interpreter"]:
        job.interpreter.append((what, site))


def note_death(job, n, status, stderr):
    crash = crash_of(job, n, stderr) if status is not None else None
    if status is None:
        crash = Crash(job, n, None, ["?", "0", ""], "hung (no line for %d s)" % WORKER_SILENCE, "?")
    elif crash is None:
        job.verdicts.append("N=%d: the worker ended with status %s: %s" % (n, status, stderr.strip()[-800:]))
        return
    job.outcomes["crash" if status is not None else "hang"] += 1
    job.tried += 1
    if os.path.basename(crash.place[0]) == "zarptools.so":
        job.verdicts.append("N=%d: crash (signal %s) in the module at %s; failed allocation at %s"
                            % (n, crash.signal, crash.source, crash.site))
    job.crashes.append(crash)


def run_in_process(job, injector_path, budget):
    start = 0  # the worker begins at first_n once it knows what the call reaches
    while True:
        state = {"begin": None, "completed": False, "step": 1, "restart": None}

        def on_line(record):
            if "calibrated" in record:
                job.reached = record["calibrated"]
                state["step"] = step_of(job.reached, budget)
                for m in record["drift"]:
                    job.verdicts.append("unfailed rounds move: %s" % m)
            elif "begin" in record:
                state["begin"] = record["begin"]
            elif "completed" in record:
                state["completed"] = True
            elif "restart" in record:
                state["restart"] = record["restart"]
            else:
                take(job, record)
                state["begin"] = None
        status, stderr = run_worker(worker_argv(injector_path, "entry", job.name, job.mode, start, budget), on_line)
        if state["completed"]:
            if status != 0:
                job.verdicts.append("the worker ended with status %s: %s" % (status, stderr.strip()[-800:]))
            return
        if state["restart"] is not None:
            start = state["restart"] + state["step"]
            continue
        if state["begin"] is None:
            job.verdicts.append("the worker stopped outside an armed call, status %s: %s"
                                % (status, stderr.strip()[-800:]))
            return
        note_death(job, state["begin"], status, stderr)
        start = state["begin"] + state["step"]


def run_fresh(job, injector_path, budget, names_file):
    reference = {}

    def once(n):
        got = []
        status, stderr = run_worker(worker_argv(injector_path, "fresh", job.name, job.mode, n, names_file),
                                    got.append)
        if not got:
            if n == 0:
                raise SystemExit("oom: the reference run of %s failed: %s" % (job.name, stderr))
            note_death(job, n, status, stderr)
            return True
        return got[0]
    ref = once(0)
    job.reached = ref["counted"]
    reference.update(ref)
    step = step_of(job.reached, budget)
    n = first_n(job.reached)
    while True:
        record = once(n)
        if record is not True:
            if "frames" in record:
                by_interpreter(record)
            take(job, record)
            if "retry" not in record:
                pass  # the process was corrupt: what came after tells nothing of the module
            elif record["retry"] != reference["retry"]:
                job.verdicts.append("N=%d: after the failure the unfailed import and first calls gave %r, not %r"
                                    % (n, record["retry"], reference["retry"]))
            for name, count in sorted(record.get("steady", {}).items()):
                if count > reference["steady"][name] + 2:
                    job.verdicts.append("N=%d: after the failure %s costs %d allocations, not %d (a shortcut "
                                        "refused for good?); failed allocation at %s"
                                        % (n, name, count, reference["steady"][name], record["site"]))
            if record["counted"] < n:
                return
        n += step


def jobs_of(selected):
    import entries
    names = [(name, False) for name, _ in entries.ENTRIES] + [
        (name, True) for name in ["import"] + ["first:" + k for k in sorted(entries.FIRST_CALLS)]]
    if selected:
        names = [(n, f) for n, f in names if n in selected]
    return [Job(name, mode, f) for name, f in names for mode in MODES]


def driver(args):
    injector_path = os.path.abspath(args[0])
    selected = args[1:]
    budget = int(os.environ.get("ZARP_OOM_CASES", "100"))
    parallel = int(os.environ.get("ZARP_OOM_JOBS", "2"))
    jobs = jobs_of(selected)
    queue = list(jobs)
    lock = threading.Lock()
    names_dir = os.environ.get("ZARP_OOM_DIR") or os.path.join(os.getcwd(), "oom")
    if not os.path.isdir(names_dir):
        os.makedirs(names_dir)

    def run():
        while True:
            with lock:
                if not queue:
                    return
                job = queue.pop(0)
            begun = time.time()
            if job.fresh:
                run_fresh(job, injector_path, budget,
                          os.path.join(names_dir, "%s-%s.json" % (job.name.replace(":", "-"), job.mode)))
            else:
                run_in_process(job, injector_path, budget)
            job.seconds = time.time() - begun
            with lock:
                print("oom: %-24s %-10s %5s allocations, %4d tried, %s%s" % (
                    job.name, job.mode, job.reached, job.tried, outcome_text(job),
                    ", %d FAILURES" % len(job.verdicts) if job.verdicts else ""))
                sys.stdout.flush()
    started = time.time()
    threads = [threading.Thread(target=run) for _ in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return report(jobs, budget, time.time() - started)


def outcome_text(job):
    return " ".join("%s %d" % (k, v) for k, v in sorted(job.outcomes.items()))


def report(jobs, budget, seconds):
    print()
    print("| entry | mode | allocations reached | failures tried | outcomes | seconds |")
    print("|---|---|---|---|---|---|")
    for job in jobs:
        print("| %s | %s | %s | %d | %s | %.1f |" % (job.name, job.mode, job.reached, job.tried,
                                                    outcome_text(job), job.seconds))
    rows = collections.OrderedDict()
    for job in jobs:
        for crash in job.crashes:
            if os.path.basename(crash.place[0]) == "zarptools.so":
                continue
            key = (crash.source, "signal %s" % crash.signal if crash.signal else "hang")
            rows.setdefault(key, []).append("%s/%s N=%d (failed allocation at %s)" % (
                job.name, job.mode, crash.n, crash.site))
        for what, site in job.interpreter:
            rows.setdefault((what, "no crash"), []).append("%s/%s (failed allocation at %s)" % (
                job.name, job.mode, site))
    print()
    crashes = sum(1 for job in jobs for c in job.crashes if os.path.basename(c.place[0]) != "zarptools.so")
    if rows:
        print("Inside the interpreter (no failure of the module's):")
        print("| place | kind | times | first seen |")
        print("|---|---|---|---|")
        for (place, kind), seen in rows.items():
            print("| %s | %s | %d | %s |" % (place, kind, len(seen), seen[0]))
        print()
    failures = [(job, v) for job in jobs for v in job.verdicts]
    for job, v in failures:
        print("FAIL %s/%s: %s" % (job.name, job.mode, v))
    entries = len(set(job.name for job in jobs))
    tried = sum(job.tried for job in jobs)
    start = os.environ.get("ZARP_OOM_FROM", "1")
    print("oom: %d entries x %d modes x failures tried: %d armed calls in %.0f s (budget %s per entry and mode%s)"
          % (entries, len(MODES), tried, seconds, budget if budget > 0 else "unbounded",
             "" if start == "1" else ", from N=%s" % start))
    print("oom: %d crashes and hangs found inside the interpreter, %d other interpreter defects met; "
          "%d failures of the module" % (crashes, sum(len(j.interpreter) for j in jobs), len(failures)))
    return 1 if failures else 0


def main(argv):
    if argv[:1] == ["--worker"]:
        sys.stdout = Quiet()
        injector = Injector(argv[1])
        kind = argv[2]
        if kind == "entry":
            worker(injector, argv[3], argv[4], int(argv[5]), int(argv[6]))
        else:
            fresh(injector, argv[3], argv[4], int(argv[5]), argv[6])
        return 0
    return driver(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
