"""Reentrancy: every public entry of the module runs next to the plain algorithm
(plain/reference.py, loaded afresh as a namespace of its own) under hooks that run
plugin code wherever the module may run Python. A hook is a trigger (where the code
runs) and an action (what it does there); the table is every trigger with every
action, plus the order-sensitive actions fired at one point at a time. Both sides
must give the same result or exception, the same host reads in the same order, and
traceback entries of the same functions; the module's entry for a failing step must
carry the line it carries when nothing interferes.

The actions of the full table keep every value equal (a name rebound to an equal
copy, a setting replaced by an equal one, the default encoding set again, a nested
call, the cyclic collector, another thread), so that they may fire at other moments
on the two sides. The shifting actions change a value at the n-th host read: the two
sides read in the same order, so they must agree at every n.

ZARP_REENTRANCY_POINTS sets how many points each shifting action is fired at
(default 6, spread over the reads; 0 means every point)."""
from __future__ import print_function

import datetime
import fnmatch
import gc
import imp
import os
import shutil
import sys
import tempfile
import threading
import time

import _strptime
import unittest
import urllib

import support

# Triggers whose cells run in a child interpreter of their own (ChildTriggers below):
# "replaced", where before the module is imported time.strptime is a Python wrapper
# whose calls are points and hashlib.md5 another digest's constructor; "collide", whose
# colliding keys leave the namespace a dict of the general look-up for the rest of the
# process (clearing a dict keeps its look-up), where no guard that reads the namespace
# in place holds again and the cells after it would prove the general path alone.
CHILD_TRIGGERS = ["collide", "replaced"]
CHILD = os.environ.get("ZARP_REENTRANCY_CHILD")
if CHILD == "replaced":
    def replaced_strptime(data_string, format, strptime=time.strptime):
        log("time.strptime")
        point()
        return strptime(data_string, format)
    time.strptime = replaced_strptime
    import hashlib
    hashlib.md5 = hashlib.sha1

zt = support.load()

import reference  # noqa: E402
import skin  # noqa: E402
from Components.config import config, ConfigDirectory, ConfigText, reset_config  # noqa: E402
from Tools.Log import Log  # noqa: E402
from fakeclient import FakeClient, FakeResponse, Recorder  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.web import client as web_client  # noqa: E402

POINTS = int(os.environ.get("ZARP_REENTRANCY_POINTS", "6"))
# the young generation in a short run, every generation with ZARP_REENTRANCY_POINTS=0
GENERATION = 2 if POINTS == 0 else 0

reload(sys)  # the site module hides setdefaultencoding
ENCODING = sys.getdefaultencoding()

# Known faults: (cells, reason), the cells as patterns of "<entry>__<trigger>_<action>".
# A known cell that passes fails the run, so that this table is emptied as the fixes
# arrive. A cell whose reason names a crash runs in a child interpreter, which must
# die (under the address sanitizer; elsewhere the corruption may pass unseen).
KNOWN = []  # e.g. ("tile__reads_*", "the image step skips a read of the tile")


def big(text, n=600):
    """Text long enough to be allocated with malloc, so that the address sanitizer
    sees a use after it was freed."""
    return text + "x" * n


# ---- the two sides ------------------------------------------------------------------

OWN = ["cleanexit", "GetTempDir", "GetLanguage", "get_random_uuid", "pathRemove", "utc2local",
       "getZarpAnimation", "RailTile", "RailItem", "Rail", "onRailDetails", "getRailDetails",
       "onPlaybackDetails", "getPlaybackDetails", "onGroupDetails", "getGroupDetails",
       "onSearchDetails", "getSearchDetails"]
MODULE_NAMES = dict(zt.__dict__)
MODULE_NAMES.update(ZARPTMPDIR=big(".zarp-"), ZARPMAINURL=big("https://api.example/", 300) + "/",
                    ZARPSEARCHURL=big("https://search.example/", 300) + "/")


def plain_namespace():
    """reference.py as a module of its own whose globals are the namespace: the host's
    names copied from the module, its own functions and classes its own."""
    path = os.path.splitext(reference.__file__)[0] + ".py"
    plain = imp.load_source("zarp_plain", path)
    for name, value in MODULE_NAMES.items():
        if name not in OWN and not name.startswith("__"):
            setattr(plain, name, value)
    plain.bind(plain)
    return plain


PLAIN = plain_namespace()
PLAIN_NAMES = dict(PLAIN.__dict__)
PLAIN_FILE = os.path.splitext(PLAIN.__file__)[0]


def plain_qualnames():
    names = {}
    for name in OWN:
        value = PLAIN_NAMES[name]
        if isinstance(value, type):
            for attr, method in vars(value).items():
                if callable(method):
                    names[method.__code__.co_firstlineno] = "%s.%s" % (name, attr)
        else:
            names[value.__code__.co_firstlineno] = name
    return names


PLAIN_QUALNAMES = plain_qualnames()


class Side(object):
    def __init__(self, name, ns, names):
        self.name, self.ns, self.names = name, ns, names

    def reset(self):
        d = self.ns.__dict__
        d.clear()
        d.update(self.names)


SIDES = [Side("module", zt, MODULE_NAMES), Side("plain", PLAIN, PLAIN_NAMES)]


# ---- what a hook does at a point ----------------------------------------------------

class State(object):
    side = None       # the Side running now
    armed = False     # points fire only while the entry runs
    busy = False      # an action's own reads are no points
    events = []       # host reads, in order
    points = 0        # points passed
    action = None     # called at each point with its number
    records = []      # the records of the running case, for rebind()
    nested = []       # what the names' __del__ built
    tiles = []        # the objects under construction, in order
    building = []     # the held objects whose __init__ runs, innermost last
    changed = []      # (class, name, what it held) of a shifting action, put back after the run


S = State()


def log(event):
    if S.armed and not S.busy:
        S.events.append(event)


def point():
    if not S.armed or S.busy:
        return
    S.points += 1
    if S.action is not None:
        S.busy = True
        try:
            S.action(S.points)
        finally:
            S.busy = False


def copy_of(value):
    """An equal value that is a new object (of the same class)."""
    if isinstance(value, (str, unicode)):
        return type(value)(value[:1] + value[1:]) if value else type(value)()
    if isinstance(value, dict):
        new = type(value)()
        for k, v in value.items():
            dict.__setitem__(new, k, v)
        return new
    if isinstance(value, list):
        new = type(value)()
        list.extend(new, value)
        return new
    return value


def rebind(n):
    """Rebinds what the module may hold to equal copies: the namespace's texts and the
    record's values, then collects."""
    ns = S.side.ns
    for name in ("ZARPTMPDIR", "ZARPMAINURL", "ZARPSEARCHURL", "ZARPVOD_PATH"):
        if name in ns.__dict__:
            ns.__dict__[name] = copy_of(ns.__dict__[name])
    for record in S.records:
        for key, value in list(dict.items(record)):
            if not isinstance(key, Collider):
                dict.__setitem__(record, key, copy_of(value))
    gc.collect(GENERATION)


def settings(n):
    """Replaces the settings the module reads by equal ones and sets the default
    encoding again."""
    node = config.vod.zarp.tmpdir
    fresh = node.__class__.__new__(node.__class__)
    fresh.__dict__.update(node.__dict__)
    fresh.value = copy_of(node.value)
    config.vod.zarp.tmpdir = fresh
    node = config.vod.zarp.deviceid
    config.vod.zarp.deviceid = type(node)(default=copy_of(node.getValue()))
    sys.setdefaultencoding(sys.getdefaultencoding())


def collect(n):
    gc.collect(GENERATION)


def reenter(n):
    """Calls into the same side from inside the call: a failing stamp, a tile with
    pictures, the cache folder."""
    ns = S.side.ns
    try:
        ns.utc2local("2x")
    except ValueError:
        pass
    ns.RailTile({"Id": u"r", "AssetId": u"a", "Image": {"Id": "i", "ImageMimeType": "png"},
                 "PromoImage": {"Id": "p", "ImageMimeType": "jpg"}, "Start": "2020-01-01T00:00:00Z"})
    ns.GetTempDir()
    sys.exc_clear()


class Worker(object):
    """A second thread that takes the interpreter lock at each point and runs the
    nested calls, the rebinding and the settings there while the first one waits."""

    def __init__(self):
        self.go = threading.Event()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.daemon = True
        self.thread.start()

    def run(self):
        while True:
            self.go.wait()
            self.go.clear()
            try:
                reenter(0)
                rebind(0)
                settings(0)
            except BaseException as exc:  # noqa: B902 -- handed to the waiting thread
                self.error = exc
            self.done.set()

    error = None

    def __call__(self, n):
        self.done.clear()
        self.go.set()
        self.done.wait()
        if self.error is not None:
            error, self.error = self.error, None
            raise error


WORKER = Worker()


def shift(at, what):
    """At point `at` only: changes a value, as plugin code may."""
    def action(n):
        if n == at:
            what()
    return action


def shift_folder():
    S.side.ns.ZARPTMPDIR = NestingStr(big(".two-"))


def shift_encoding():
    sys.setdefaultencoding("utf-8" if sys.getdefaultencoding() != "utf-8" else "ascii")


def shift_base_url():
    S.side.ns.ZARPMAINURL = big("https://other.example/", 100) + "/"


class Hostile(Exception):
    pass


def shift_raise():
    raise Hostile("plugin code failed")


def shift_image_reset():
    """What a subclass's getPicPath may do: a new picture dict on the tile."""
    if S.tiles and "image" in object.__getattribute__(S.tiles[-1], "__dict__"):
        object.__setattr__(S.tiles[-1], "image", {})


def shift_image_entry():
    """... or each entry replaced by one of its own."""
    if S.tiles and "image" in object.__getattribute__(S.tiles[-1], "__dict__"):
        image = object.__getattribute__(S.tiles[-1], "image")
        for kind in list(image):
            image[kind] = {"replaced": kind}


def shift_drop_start():
    """What plugin code that holds the tile being built may do: drop its start time."""
    if S.building and "start" in object.__getattribute__(S.building[-1], "__dict__"):
        object.__setattr__(S.building[-1], "start", None)


UNSET = object()


def change_class(name, value):
    """Sets `name` on the tile class the namespace holds (the side's own one, or the one
    the case made), until the run ends."""
    cls = S.side.ns.__dict__.get("RailTile")
    if isinstance(cls, type):
        S.changed.append((cls, name, cls.__dict__.get(name, UNSET)))
        setattr(cls, name, value)


def held_picture_path(self, url, typ):
    self.image[typ] = {"held": typ, "url": url}
    return "held/" + typ


def shift_class_method():
    """The tile class's getPicPath replaced while tiles are built."""
    change_class("getPicPath", held_picture_path)


def shift_class_start():
    """A start property installed on the tile class while tiles are built."""
    change_class("start", property(lambda self: None, lambda self, value: None))


# ---- triggers: where the points are -------------------------------------------------

class LoggingDict(dict):
    def __getitem__(self, key):
        log("[%r]" % (key,))
        point()
        return dict.__getitem__(self, key)

    def get(self, key, *default):
        log("get %r" % (key,))
        point()
        return dict.get(self, key, *default)

    def __contains__(self, key):
        log("in %r" % (key,))
        point()
        return dict.__contains__(self, key)


class LoggingList(list):
    def __iter__(self):
        log("iter")
        point()
        return list.__iter__(self)

    def __len__(self):
        log("len")
        point()
        return list.__len__(self)


def logging_getattribute(self, name):
    log("%s.%s" % (type(self).__name__, name))
    point()
    return object.__getattribute__(self, name)


def logging_setattr(self, name, value):
    if name == "data":
        S.tiles.append(self)
    log("%s.%s =" % (type(self).__name__, name))
    point()
    object.__setattr__(self, name, value)


LOGGING = {"__getattribute__": logging_getattribute, "__setattr__": logging_setattr}


def logging_class(name, base):
    return type(name, (base,), dict(LOGGING))


def holding_class(name, base):
    """A plain subclass whose metaclass makes each instance, keeps it where the shifting
    actions find it, and only then initialises it."""
    class Holding(type(base)):
        def __call__(cls, *args, **kw):
            instance = cls.__new__(cls)
            S.tiles.append(instance)
            S.building.append(instance)
            try:
                instance.__init__(*args, **kw)
            finally:
                S.building.pop()
            return instance
    return Holding(name, (base,), {})


class Proxy(object):
    """A host name or a standard module seen through logged attribute reads, calls,
    subscripts and iteration (what a read returns is seen the same way)."""

    def __init__(self, target, name):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_name", name)

    def __getattribute__(self, attr):
        name = object.__getattribute__(self, "_name") + "." + attr
        log(name)
        point()
        return Proxy(getattr(object.__getattribute__(self, "_target"), attr), name)

    def __call__(self, *args, **kw):
        log(object.__getattribute__(self, "_name") + "()")
        point()
        return object.__getattribute__(self, "_target")(*args, **kw)

    def __getitem__(self, key):
        log("%s[%r]" % (object.__getattribute__(self, "_name"), key))
        point()
        return object.__getattribute__(self, "_target")[key]

    def __iter__(self):
        log(object.__getattribute__(self, "_name") + " iter")
        point()
        return iter(object.__getattribute__(self, "_target"))


class Collider(object):
    """A key of another type with the hash of a name: each look-up of that name
    compares it first, and so logs it."""

    def __init__(self, name, where="record"):
        self.name, self.where = name, where

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        log("%s %s" % (self.where, self.name))
        point()
        return False

    def __repr__(self):
        return "Collider(%r)" % (self.name,)


def colliding(d, names):
    """`d` with a collider placed before each of `names` in its table."""
    new = {}
    for key in names:
        new[Collider(key)] = None
    for key, value in d.items():
        new[key] = value
    return new


class DelStr(str):
    def __del__(self):
        point()


class DelUnicode(unicode):
    def __del__(self):
        point()


class DelDict(dict):
    def __del__(self):
        point()


class DelList(list):
    def __del__(self):
        point()


class DelDirectory(ConfigDirectory):
    """Hands out a new value with a __del__ at every read."""

    def getValue(self):
        return DelStr(ConfigDirectory.getValue(self))


class DelText(ConfigText):
    def getValue(self):
        value = ConfigText.getValue(self)
        return DelStr(value) if isinstance(value, str) else value


DEL_TYPES = {str: DelStr, unicode: DelUnicode, dict: DelDict, list: DelList}


class FreshDict(DelDict):
    """A record that hands out a new copy of each value, so that the module holds the
    only reference and its release runs the value's __del__."""

    def __getitem__(self, key):
        return copy_of(dict.__getitem__(self, key))

    def get(self, key, *default):
        return copy_of(dict.get(self, key, *default))


class NestingStr(str):
    """A name whose release builds a tile of its own and keeps its picture paths."""

    def __del__(self):
        if not S.armed:
            return
        busy, S.busy = S.busy, True
        try:
            tile = S.side.ns.RailTile({"Id": u"n", "AssetId": u"n", "Image": {"Id": "n", "ImageMimeType": "png"}})
            S.nested.append(render(object.__getattribute__(tile, "image")))
        except Exception as exc:
            S.nested.append(("raised", type(exc).__name__))
        finally:
            S.busy = busy


def logged(name, method):
    def logging(self, *args):
        log("%s %s" % (type(self).__name__, name))
        point()
        return method(self, *args)
    return logging


def logging_text(base):
    """A text whose conversions, formatting and methods are logged."""
    return type("Logging" + base.__name__.capitalize(), (base,), dict(
        (name, logged(name, getattr(base, name))) for name in ("__str__", "__format__", "encode", "startswith")))


LoggingStr, LoggingUnicode = logging_text(str), logging_text(unicode)


class FolderStr(LoggingStr):
    """The texts the cache folder is made of (ZARPTMPDIR, the folder setting), logged
    under their own name (see reads)."""
LOGGING_TEXTS = {str: LoggingStr, unicode: LoggingUnicode}


def logging_quote(*args):
    log("urllib.quote")
    point()
    return QUOTE(*args)


QUOTE = urllib.quote


def logging_strptime(data_string, format):
    log("_strptime_time")
    point()
    return STRPTIME_TIME(data_string, format)


STRPTIME_TIME = _strptime._strptime_time


class Hook(object):
    """A trigger: how each value of a case is made, what the namespace holds, and the
    trace and profile functions set while the entry runs."""

    def __init__(self, name, record=None, make_class=None, namespace=None, settings=None, text=None, trace=None,
                 profile=None):
        self.name = name
        self.text = text or (lambda value: value)
        self._record = record
        self._make_class = make_class
        self._namespace = namespace
        self._settings = settings
        self.trace, self.profile = trace, profile

    def record(self, value):
        if self._record is None:
            return value
        return self._record(value)

    def cls(self, name, base):
        return self._make_class(name, base) if self._make_class else base

    def prepare(self, side):
        if self._namespace:
            self._namespace(side)
        if self._settings:
            self._settings()


def logging_record(value):
    if isinstance(value, dict):
        new = LoggingDict()
        for k, v in value.items():
            dict.__setitem__(new, k, logging_record(v))
        S.records.append(new)
        return new
    if isinstance(value, list):
        new = LoggingList()
        list.extend(new, [logging_record(v) for v in value])
        return new
    return value


def colliding_record(value):
    if isinstance(value, dict):
        new = colliding(dict((k, colliding_record(v)) for k, v in value.items()), list(value))
        S.records.append(new)
        return new
    if isinstance(value, list):
        return [colliding_record(v) for v in value]
    return value


def del_values(value):
    """Exact dicts whose values have a __del__: the module's look-ups in place."""
    if isinstance(value, dict):
        new = dict((k, del_values(v)) for k, v in value.items())
        S.records.append(new)
        return new
    if isinstance(value, list):
        new = DelList()
        list.extend(new, [del_values(v) for v in value])
        return new
    if type(value) in DEL_TYPES:
        return DEL_TYPES[type(value)](value)
    return value


def del_record(value):
    if isinstance(value, dict):
        new = FreshDict()
        for k, v in value.items():
            dict.__setitem__(new, k, del_record(v))
        return new
    if isinstance(value, list):
        new = DelList()
        list.extend(new, [del_record(v) for v in value])
        return new
    if type(value) in DEL_TYPES:
        return DEL_TYPES[type(value)](value)
    return value


def nesting_namespace(side):
    side.ns.ZARPTMPDIR = NestingStr(side.ns.ZARPTMPDIR)
    _strptime._strptime_time = logging_strptime
    urllib.quote = logging_quote


def logging_texts(value):
    if isinstance(value, dict):
        new = dict((k, logging_texts(v)) for k, v in value.items())
        S.records.append(new)
        return new
    if isinstance(value, list):
        return [logging_texts(v) for v in value]
    return LOGGING_TEXTS[type(value)](value) if type(value) in LOGGING_TEXTS else value


def texts_namespace(side):
    for name in ("ZARPMAINURL", "ZARPSEARCHURL"):
        setattr(side.ns, name, LoggingStr(getattr(side.ns, name)))
    side.ns.ZARPTMPDIR = FolderStr(side.ns.ZARPTMPDIR)


def texts_settings():
    config.vod.zarp.tmpdir = ConfigDirectory(default=FolderStr(big("/media/hdd")))
    config.vod.zarp.deviceid = ConfigText(default=LoggingUnicode(u"box-0001"))


def del_text(value):
    return DEL_TYPES[type(value)](value) if type(value) in (str, unicode) else value


# the host's names and the standard modules the entries use
PROXIED = ["config", "Log", "readBody", "pathExists", "os", "rmtree", "uuid", "dom_skins", "loadSingleSkinData",
           "componentSizes", "hashlib", "urllib", "time", "datetime"]


def logging_namespace(side):
    for name in PROXIED:
        setattr(side.ns, name, Proxy(getattr(side.ns, name), name))
    nesting_namespace(side)


NAMESPACE_READS = ["ZARPTMPDIR", "ZARPMAINURL", "ZARPSEARCHURL", "ZARPVOD_PATH", "GetTempDir", "utc2local",
                   "RailTile", "config", "Log", "readBody", "time", "datetime", "hashlib", "urllib", "uuid",
                   "os", "rmtree", "pathExists", "dom_skins", "loadSingleSkinData", "componentSizes"]


def colliding_namespace(side):
    d = side.ns.__dict__
    saved = dict(d)
    d.clear()
    for name in NAMESPACE_READS:
        d[Collider(name, "namespace")] = None
    d.update(saved)


def del_namespace(side):
    for name in ("ZARPTMPDIR", "ZARPMAINURL", "ZARPSEARCHURL", "ZARPVOD_PATH"):
        setattr(side.ns, name, DelStr(getattr(side.ns, name)))


def del_settings():
    config.vod.zarp.tmpdir = DelDirectory(default=big("/media/hdd"))
    config.vod.zarp.deviceid = DelText(default="box-0001")


def hooked_frame(frame):
    """Whether a hook's event in `frame` counts: not in the plain algorithm's own frames
    (the module's functions have none), nor in a __del__ (the collector runs those when
    it finds their objects, at moments that differ between the two sides)."""
    if os.path.splitext(frame.f_code.co_filename)[0] == PLAIN_FILE:
        return False
    while frame is not None:
        if frame.f_code.co_name == "__del__":
            return False
        frame = frame.f_back
    return True


def hook_point():
    """A point, unless the parser holds its cache lock: a stamp converted there (the
    nested call, the other thread) would wait for it forever, on either side."""
    if not _strptime._cache_lock.locked():
        point()


def tracing(frame, event, arg):
    """A trace function: each frame entered that counts is logged and is a point."""
    if event == "call" and hooked_frame(frame):
        log("call %s" % frame.f_code.co_name)
        hook_point()


def profiling(frame, event, arg):
    """A profile function: the same, and each C function called from such a frame."""
    if not hooked_frame(frame):
        return
    if event == "call":
        log("call %s" % frame.f_code.co_name)
        hook_point()
    elif event == "c_call":
        log("c_call %s" % arg.__name__)


TRIGGERS = [
    Hook("quiet"),
    # every read logged: records, the tile and the other objects passed in (logging
    # __getattribute__/__setattr__ subclasses), the host's names and modules, what the
    # "records" trigger logs; ZARPTMPDIR builds a tile when it is released
    Hook("reads", record=logging_record, make_class=logging_class, namespace=logging_namespace),
    # the records' reads, _strptime._strptime_time and urllib.quote logged, the
    # module's own classes and names: the shortcuts stay open
    Hook("records", record=logging_record, namespace=nesting_namespace),
    # a colliding key before each name in the namespace and each key of the records
    Hook("collide", record=colliding_record, namespace=colliding_namespace),
    Hook("replaced"),
    # every text logged: conversions, formatting, encode, startswith
    Hook("texts", record=logging_texts, namespace=texts_namespace, settings=texts_settings, text=logging_texts),
    # a __del__ on each value the module is handed (records hand out new copies), on
    # the namespace's texts and on the settings' values
    Hook("del", record=del_record, namespace=del_namespace, settings=del_settings, text=del_text),
    # exact records whose values have a __del__: the module reads them in place
    Hook("del_exact", record=del_values, namespace=del_namespace, settings=del_settings),
    # the reads of "records" and of the host's names and modules, with plain subclasses
    # whose instances plugin code holds while the module initialises them
    Hook("held", record=logging_record, make_class=holding_class, namespace=logging_namespace),
    # a trace function and a profile function
    Hook("traced", trace=tracing),
    Hook("profiled", profile=profiling),
]
TRIGGERS = [hook for hook in TRIGGERS if hook.name not in CHILD_TRIGGERS or hook.name == CHILD]
# what runs at each point: all keep every value equal
ACTIONS = [("none", None), ("gc", collect), ("rebind", rebind), ("settings", settings), ("reenter", reenter),
           ("thread", WORKER)]
# what runs at the n-th point alone, where the two sides read in the same order
SHIFTS = [("folder", shift_folder), ("encoding", shift_encoding), ("base_url", shift_base_url),
          ("raise", shift_raise), ("image_reset", shift_image_reset), ("image_entry", shift_image_entry),
          ("drop_start", shift_drop_start), ("class_method", shift_class_method), ("class_start", shift_class_start)]
SHIFTED = {"reads": [name for name, _ in SHIFTS],
           "records": ["folder", "encoding", "base_url", "raise", "class_method", "class_start"],
           "held": ["raise", "image_reset", "image_entry", "drop_start", "class_method", "class_start"],
           "traced": ["folder", "base_url", "raise"], "profiled": ["base_url", "raise"],
           "replaced": ["base_url", "raise"]}


# ---- the entries --------------------------------------------------------------------

IMAGE = {"Id": u"img-1", "ImageMimeType": "png"}
TILE = {"Id": u"t-1", "AssetId": u"a-1", "Title": u"Cafe live", "Label": "L", "Type": u"live",
        "Description": u"d", "VerifyAge": True, "IsLinear": False, "Videos": [u"v"],
        "Start": u"2024-06-02T17:00:00Z", "End": "2024-06-02T18:00:00Z", "ExpirationDate": u"2025-01-01T00:00:00Z",
        "Image": IMAGE, "PromoImage": {"Id": "promo-1", "ImageMimeType": u"jpg"},
        "Sport": {"Images": [{"ImageType": "image-background", "Id": u"bg", "ImageMimeType": "png"},
                             {"ImageType": u"image-tile", "Id": "tl", "ImageMimeType": "png"},
                             {"ImageType": "other", "Id": "no", "ImageMimeType": "png"}]},
        "Related": [{"Id": u"t-2", "AssetId": u"a-2", "Image": {"Id": u"img-2", "ImageMimeType": "png"},
                     "Start": "2024-06-02T19:00:00Z", "NavigateTo": u"rail-9", "NavParams": u"p=1"}],
        "NavigateTo": ""}
BAD_START = {"Id": u"t-3", "AssetId": u"a-3", "Related": [{"Id": u"t-4", "AssetId": u"a-4"}], "Start": "2x"}
TEXT = {"Id": u"t-8", "AssetId": u"a-8", "Title": "\xc3\xa9", "Image": IMAGE, "Description": u"caf\xe9"}
NO_THUMB = {"Id": u"t-5", "AssetId": u"a-5", "PromoImage": {"Id": "p", "ImageMimeType": "png"}}
RAIL_ITEM = {"Id": u"rail-1", "Title": u"Top", "Params": u"a=1", "StartPosition": 0,
             "ContinuousPlayEnabled": True, "Type": "tiles",
             "Tiles": [TILE, {"Id": u"t-6", "AssetId": u"a-6", "Image": {"Id": "i-6", "ImageMimeType": "png"}}]}
BAD_RAIL_ITEM = dict(RAIL_ITEM, Tiles=[{"Id": u"t-7", "AssetId": u"a-7"}, {"Id": 7, "AssetId": u"a-8"}])
RAIL = {"Id": u"r-1", "Params": 5, "Authorized": True, "Service": None, "MinRefreshInterval": 30}
TOKEN = {"country": u"de", "contentCountry": "at", "json": {"Token": u"tok-1"}}
SKIN = """<skin><components><component type="ZarpAnimation" Animation="3" />
<component type="PictureBorder" Width="5" /></components></skin>"""


class FiredClient(FakeClient):
    """A client whose GETs are answered at once: the module's handler runs inside the
    request's addCallbacks."""

    def doGet(self, **kw):
        d = FakeClient.doGet(self, **kw)
        d.callback(FakeResponse(200, "body-0"))
        return d


class Case(object):
    """What one entry sees on one side: its values, made by the hook."""

    def __init__(self, hook, side):
        self.hook, self.side, self.ns = hook, side, side.ns
        self.callback = Recorder()

    def record(self, value):
        return self.hook.record(value)

    def text(self, value):
        return self.hook.text(value)

    def tile_class(self):
        cls = self.hook.cls("Tile", self.ns.RailTile)
        self.ns.RailTile = cls
        return cls

    def client(self, fired=False):
        client = self.hook.cls("Client", FiredClient if fired else FakeClient)(token=self.record(TOKEN))
        self.clients = getattr(self, "clients", []) + [client]
        return client

    def obj(self, name, **attributes):
        instance = self.hook.cls(name, type(name, (object,), {}))()
        for key, value in attributes.items():
            setattr(instance, key, value)
        return instance

    def response(self, code, body="body"):
        return self.hook.cls("Response", FakeResponse)(code, body)


def request(fn):
    """A request, then its answer: the deferred of each GET fired with a response of
    status 200, then with a transport failure, and the reactor run."""
    def entry(case):
        result = fn(case)
        for client in case.clients:
            for d in client.deferreds:
                if not d.called:
                    d.callback(case.response(200, "body-1"))
        reactor.runUntilIdle()
        return result
    return entry


def handler(fn, code):
    def entry(case):
        result = fn(case, case.response(code, "body-2"))
        reactor.runUntilIdle()
        return result
    return entry


class Paths(object):
    """Each run's own files: a tree to remove, and a link to a directory, which the
    tree removal refuses (also for root)."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zarp-reentrancy-")

    def tree(self):
        path = os.path.join(tempfile.mkdtemp(dir=self.root), "tree")
        os.makedirs(os.path.join(path, "sub"))
        open(os.path.join(path, "sub", "f"), "w").close()
        return path

    def link(self):
        folder = tempfile.mkdtemp(dir=self.root)
        os.mkdir(os.path.join(folder, "target"))
        os.symlink(os.path.join(folder, "target"), os.path.join(folder, "link"))
        return os.path.join(folder, "link")

    def clean(self):
        shutil.rmtree(self.root)


PATHS = None

ENTRIES = [
    ("tile", lambda c: c.tile_class()(c.record(TILE))),
    ("tile_bad_start", lambda c: c.tile_class()(c.record(BAD_START))),
    ("tile_text", lambda c: c.tile_class()(c.record(TEXT))),
    ("tile_no_thumb", lambda c: c.tile_class()(c.record(NO_THUMB))),
    ("getPicPath", lambda c: c.tile_class()(c.record({"Id": u"x", "AssetId": u"y"})).getPicPath(
        c.text(big("https://img/")), c.text(u"thumb"))),
    ("rail_item", lambda c: (c.tile_class(), c.ns.RailItem(c.record(RAIL_ITEM), 3))[1]),
    ("rail_item_bad", lambda c: (c.tile_class(), c.ns.RailItem(c.record(BAD_RAIL_ITEM), 3))[1]),
    ("rail_item_lt", lambda c: c.ns.RailItem.__lt__(c.ns.RailItem(c.record(dict(RAIL_ITEM, Tiles=[])), 2),
                                                    c.obj("Other", index=5))),
    ("rail", lambda c: c.ns.Rail(c.record(RAIL))),
    ("utc2local", lambda c: [c.ns.utc2local(c.text(s)) for s in ("2024-06-02T17:00:00Z", u"2019-01-15T23:30:00Z",
                                                                 " ")]),
    ("utc2local_bad", lambda c: c.ns.utc2local(c.text(u"2019-07-01T12:00:00.000Z"))),
    ("GetTempDir", lambda c: c.ns.GetTempDir()),
    ("GetLanguage", lambda c: c.ns.GetLanguage()),
    ("get_random_uuid", lambda c: len(c.ns.get_random_uuid())),
    ("pathRemove", lambda c: [c.ns.pathRemove(c.text(p)) for p in (PATHS.tree(), os.path.join(PATHS.root, "none"),
                                                                  PATHS.link())]),
    ("cleanexit", lambda c: c.ns.cleanexit(c.record({"a": 1}))),
    ("getZarpAnimation", lambda c: c.ns.getZarpAnimation()),
    ("getRailDetails", request(lambda c: c.ns.getRailDetails(c.client(), c.text(u"r-1"), c.text(u"a b&c"), 4,
                                                             c.callback))),
    ("getGroupDetails", request(lambda c: c.ns.getGroupDetails(
        c.client(), c.obj("Rail", id=c.text("g-1"), params=c.text(u"x y")), c.callback))),
    ("getPlaybackDetails", request(lambda c: c.ns.getPlaybackDetails(c.client(), c.obj("Item", assetId=c.text("a-1")),
                                                                     c.callback, pin=c.text(u"1234")))),
    ("getPlaybackDetails_no_pin", request(lambda c: c.ns.getPlaybackDetails(
        c.client(), c.obj("Item", assetId=c.text(u"a")), c.callback))),
    ("getRailDetails_answered", request(lambda c: c.ns.getRailDetails(c.client(fired=True), c.text(u"r-2"),
                                                                      c.text(u""), c.record([1]), c.callback))),
    ("getPlaybackDetails_answered", request(lambda c: c.ns.getPlaybackDetails(
        c.client(fired=True), c.obj("Item", assetId=c.text("a-2")), c.callback, pin=c.text("")))),
    ("getSearchDetails", request(lambda c: c.ns.getSearchDetails(c.client(), c.callback, c.text(u"foot ball")))),
    ("onRailDetails_404", handler(lambda c, r: c.ns.onRailDetails(r, 4, c.callback), 404)),
    ("onGroupDetails_500", handler(lambda c, r: c.ns.onGroupDetails(r, c.callback), 500)),
    ("onSearchDetails_200", handler(lambda c, r: c.ns.onSearchDetails(r, c.callback), 200)),
    ("onPlaybackDetails_403", handler(lambda c, r: c.ns.onPlaybackDetails(r, "item", c.callback), 403)),
]


# ---- running and comparing ----------------------------------------------------------

def render(value, depth=0):
    """A comparable rendering: objects by class name and attributes, dicts with their
    colliders by name."""
    if depth > 30:
        return "deep"
    if isinstance(value, (zt.RailTile, zt.RailItem, zt.Rail, PLAIN.RailTile, PLAIN.RailItem, PLAIN.Rail)):
        attributes = object.__getattribute__(value, "__dict__")
        return (type(value).__name__, render(dict(attributes), depth + 1))
    if isinstance(value, dict):
        return ("dict", sorted((render(k, depth + 1), render(v, depth + 1)) for k, v in dict.items(value)))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [render(v, depth + 1) for v in value])
    if isinstance(value, Collider):
        return ("collider", value.name)
    if isinstance(value, Recorder):
        return ("recorder", render(value.calls, depth + 1))
    if isinstance(value, (FakeResponse, FakeClient)) or type(value).__name__ in ("Rail", "Item", "Other"):
        return type(value).__name__
    if callable(value) and hasattr(value, "__name__"):
        return ("callable", value.__name__)
    if isinstance(value, (str, unicode)):
        return (type(value).__mro__[-3].__name__, value)
    if isinstance(value, (int, long, float, type(None), datetime.datetime, datetime.timedelta)):
        return (type(value).__name__, value)
    return type(value).__name__


def entries_of(tb):
    """The traceback as (kind, name, file-or-line): the module's entries and the plain
    algorithm's frames by qualified name, other frames by place."""
    seen = []
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == "src/zarptools":
            seen.append(("own", code.co_name[len("src.zarptools."):], tb.tb_lineno))
        elif os.path.splitext(code.co_filename)[0] == PLAIN_FILE:
            seen.append(("own", PLAIN_QUALNAMES.get(code.co_firstlineno, code.co_name), tb.tb_lineno))
        else:
            seen.append((os.path.basename(code.co_filename), code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return seen


def host_state():
    return (render([text for _, text in Log.records]), len(web_client.reads),
            [render(loaded) for loaded in skin.loads])


def run(hook, action, side, entry):
    """One entry on one side under one hook: (outcome, host reads, traceback entries)."""
    reset_host()
    side.reset()
    S.side, S.events, S.points, S.records, S.nested, S.tiles, S.action = side, [], 0, [], [], [], action
    S.building, S.changed = [], []
    case = Case(hook, side)
    hook.prepare(side)
    S.armed = True
    try:
        try:
            sys.settrace(hook.trace)
            sys.setprofile(hook.profile)
            try:
                result = entry(case)
            finally:
                sys.settrace(None)
                sys.setprofile(None)
            S.armed = False
            got, tb = ("ok", render(result)), []
        except Exception as exc:
            S.armed = False
            got = ("raised", type(exc).__name__, str(exc))
            tb = entries_of(sys.exc_info()[2])
        result = None
        host = host_state()
        if getattr(case, "clients", None):
            host += (render([c.gets for c in case.clients]), render([c.errors for c in case.clients]))
        side.reset()
        nested = sorted(set(repr(n) for n in S.nested))
        return got + (render(case.callback.calls), host, nested), list(S.events), tb, S.points
    finally:
        S.armed = False
        for cls, name, value in reversed(S.changed):
            if value is UNSET:
                delattr(cls, name)
            else:
                setattr(cls, name, value)
        _strptime._strptime_time = STRPTIME_TIME
        urllib.quote = QUOTE
        sys.exc_clear()
        side.reset()
        sys.setdefaultencoding(ENCODING)


def reset_host():
    reset_config()
    support.define_plugin_settings(tmpdir=big("/media/hdd"))
    config.osd.language.value = "de_DE"
    config.skin.primary_skin.value = "Default-FHD/skin.xml"
    skin.reset_skin()
    skin.addSkin(MODULE_NAMES["ZARPVOD_PATH"], SKIN)
    skin.addSkin("/elsewhere/", SKIN)
    reactor.reset()
    Log.clear()
    del web_client.reads[:]


def reads(events):
    """The host reads, each name looked up in the namespace counted once between two
    other reads: a guard may look names up again before it reads them (no class sees
    that; only a colliding key's __eq__ runs once more). The order of first look-ups
    stays: the algorithm looks a callee up before it evaluates the arguments. The cache
    folder's texts are left out: the module reads the folder once per call
    (docs/interface.md), where the call first needs it (in a nested call too, whose reads
    are no points), the plain algorithm at every picture; the paths show what was read."""
    kept, names = [], set()
    for event in events:
        if event.startswith("FolderStr "):
            continue
        if not event.startswith("namespace "):
            names = set()
        elif event in names:
            continue
        names.add(event)
        kept.append(event)
    return kept


# (qualified name, plain line, exception) -> the module's line, from the quiet runs
STEP_LINES = {}


def compare(test, entry_name, hook, action_name, action):
    entry = dict(ENTRIES)[entry_name]
    module = run(hook, action, SIDES[0], entry)
    plain = run(hook, action, SIDES[1], entry)
    where = "%s under %s/%s" % (entry_name, hook.name, action_name)
    test.assertEqual(module[0], plain[0], where + ": outcome")
    test.assertEqual(reads(module[1]), reads(plain[1]), where + ": host reads")
    own = [(e[0], e[1]) if e[0] == "own" else e for e in module[2]]
    test.assertEqual(own, [(e[0], e[1]) if e[0] == "own" else e for e in plain[2]], where + ": traceback")
    exc = module[0][1] if module[0][0] == "raised" else None
    for got, expected in zip(module[2], plain[2]):
        if got[0] == "own":
            key = (got[1], expected[2], exc)
            line = STEP_LINES.setdefault(key, got[2]) if hook.name == "quiet" else STEP_LINES.get(key, got[2])
            test.assertEqual(got[2], line, where + ": the module's line for %s at the plain line %d" % key[:2])
    return plain[3]


class Harness(unittest.TestCase):
    longMessage = True
    maxDiff = 4000

    @classmethod
    def setUpClass(cls):
        global PATHS
        PATHS = Paths()
        cls.saved_tz = os.environ.get("TZ")
        os.environ["TZ"] = "CET-1CEST,M3.5.0,M10.5.0/3"
        time.tzset()
        cls.stdout, sys.stdout = sys.stdout, open(os.devnull, "w")
        # the quiet runs first: they give each failing step's line
        for name, _ in ENTRIES:
            try:
                compare(cls("test_%s__quiet_none" % name), name, TRIGGERS[0], "none", None)
            except AssertionError:
                pass  # that case reports it

    @classmethod
    def tearDownClass(cls):
        sys.stdout.close()
        sys.stdout = cls.stdout
        PATHS.clean()
        if cls.saved_tz is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = cls.saved_tz
        time.tzset()
        reset_host()


def cell(entry_name, hook, action_name, action):
    def test(self):
        compare(self, entry_name, hook, action_name, action)
    return test


def shifting(entry_name, hook, action_name, what):
    def test(self):
        points = compare(self, entry_name, hook, "none", None)
        if POINTS and points > POINTS:
            ats = sorted(set(1 + i * (points - 1) // (POINTS - 1) for i in range(POINTS)))
        else:
            ats = range(1, points + 1)
        for at in ats:
            compare(self, entry_name, hook, "%s at %d" % (action_name, at), shift(at, what))
    return test


def known(test, reason):
    """A known cell: it must still fail, or for a crash make a child interpreter die
    (under the address sanitizer; elsewhere the corruption may pass unseen). The child
    exits with 3 when the cell only fails."""
    if "crash" in reason:
        def in_child(self):
            code = ("import sys; sys.path.insert(0, %r); import test_reentrancy as t, unittest;"
                    "r = unittest.TextTestRunner(verbosity=0).run(unittest.TestSuite([t.Harness(%r)]));"
                    "sys.exit(0 if r.wasSuccessful() else 3)") % (support.TESTS_DIR, "unguarded_" + test.__name__)
            status, _, _ = support.run_python(code)
            if status in (0, 3) and not os.environ.get("ZARP_SANITIZED"):
                self.skipTest("known, shows under the address sanitizer: " + reason)
            self.assertNotIn(status, (0, 3), "the crash no longer shows, take it out of KNOWN: " + reason)
        return in_child

    def expected(self):
        try:
            test(self)
        except AssertionError:
            raise unittest.case._ExpectedFailure(sys.exc_info())
        self.fail("a known fault no longer shows, take it out of KNOWN: " + reason)
    return expected


def table():
    cells = {}
    for entry_name, _ in ENTRIES:
        for hook in TRIGGERS:
            for action_name, action in (ACTIONS if hook.name != "quiet" else ACTIONS[:1]):
                cells["%s__%s_%s" % (entry_name, hook.name, action_name)] = cell(entry_name, hook, action_name,
                                                                                 action)
            for action_name, what in SHIFTS:
                if action_name in SHIFTED.get(hook.name, ()):
                    cells["%s__%s_%s" % (entry_name, hook.name, action_name)] = shifting(entry_name, hook,
                                                                                     action_name, what)
    for pattern, _ in KNOWN:
        if not fnmatch.filter(cells, pattern):
            raise AssertionError("KNOWN names no cell: %s" % pattern)
    for name, test in sorted(cells.items()):
        test.__name__ = "test_" + name
        reasons = [reason for pattern, reason in KNOWN if fnmatch.fnmatchcase(name, pattern)]
        if reasons:
            setattr(Harness, "unguarded_" + test.__name__, test)
            test = known(test, "; ".join(sorted(set(reasons))))
            test.__name__ = "test_" + name
        setattr(Harness, test.__name__, test)


table()


class ChildTriggers(unittest.TestCase):
    def run_cells(self, trigger):
        code = ("import sys; sys.path.insert(0, %r); import test_reentrancy as t, unittest;"
                "names = sorted(n for n in dir(t.Harness) if '__%s_' in n);"
                "r = unittest.TextTestRunner(verbosity=0).run(unittest.TestSuite(t.Harness(n) for n in names));"
                "sys.exit(0 if r.wasSuccessful() and names else 3)") % (support.TESTS_DIR, trigger)
        status, _, err = support.run_python(code, env={"ZARP_REENTRANCY_CHILD": trigger})
        self.assertEqual(status, 0, err[-8000:])

    def test_collide(self):
        self.run_cells("collide")

    def test_replaced(self):
        self.run_cells("replaced")


if __name__ == "__main__":
    unittest.main()
