"""Hostile input: arguments and records of every wrong shape, values whose protocol
methods raise, host calls and callbacks that fail, a client that hands back no
Deferred, and names rebound or deleted in the module's namespace between and during
calls. Every case ends in a Python exception (the one the module's behaviour names,
or a clear one), never in a crash; under the sanitizer build any invalid memory
access or undefined behaviour ends the run instead."""
from __future__ import print_function

import codecs
import os
import sys
import unittest
import urllib

import support

zt = support.load()

import adversary as adv  # noqa: E402
from adversary import Hostile, Rebound, DELETE  # noqa: E402
from Components.config import config, ConfigText  # noqa: E402
from Tools.Log import Log  # noqa: E402
from fakeclient import FakeClient, FakeResponse, Recorder  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.internet.defer import Deferred, succeed  # noqa: E402
import skin  # noqa: E402

SANITIZED = os.environ.get("ZARP_SANITIZED") == "1"

# Every function taking its parameters by position or name, as reached without the
# class's unbound-method check (the raw function from the class dict), with its
# parameter names.
ARGS_FUNCTIONS = [
    (zt.onRailDetails, ["response", "index", "callback"]),
    (zt.getRailDetails, ["Czarp", "id", "params", "index", "callback"]),
    (zt.onPlaybackDetails, ["response", "item", "callback"]),
    (zt.getPlaybackDetails, ["Czarp", "item", "callback", "pin"]),
    (zt.onGroupDetails, ["response", "callback"]),
    (zt.getGroupDetails, ["Czarp", "rail", "callback"]),
    (zt.onSearchDetails, ["response", "callback"]),
    (zt.getSearchDetails, ["Czarp", "callback", "string"]),
    (zt.RailTile.__dict__["__init__"], ["self", "json"]),
    (zt.RailTile.__dict__["getPicPath"], ["self", "url", "typ"]),
    (zt.RailItem.__dict__["__init__"], ["self", "json", "index"]),
    (zt.RailItem.__dict__["__lt__"], ["self", "other"]),
    (zt.Rail.__dict__["__init__"], ["self", "json"]),
]
ONE_ARG_FUNCTIONS = [zt.cleanexit, zt.pathRemove, zt.utc2local]
NO_ARG_FUNCTIONS = [zt.GetTempDir, zt.GetLanguage, zt.get_random_uuid, zt.getZarpAnimation]


def call_quietly(fn, *args, **kwargs):
    """Calls fn; returns the exception it raised (or None). Exceptions not derived from
    Exception are returned as well."""
    try:
        fn(*args, **kwargs)
    except BaseException as exc:
        return exc
    return None


class HostileCase(unittest.TestCase):

    def setUp(self):
        support.define_plugin_settings()
        Log.clear()
        skin.reset_skin()
        reactor.reset()

    def tearDown(self):
        reactor.reset()
        Log.clear()

    def assertHostile(self, fn, *args, **kwargs):
        """fn raises the Hostile error of one of our objects, passed on unchanged."""
        self.assertRaises(Hostile, fn, *args, **kwargs)

    def logged(self):
        return [text for level, text in Log.records]


# ---- the sanitizer run itself --------------------------------------------------------

@unittest.skipUnless(SANITIZED, "only in the sanitizer build")
class SanitizerRunTest(unittest.TestCase):

    def test_the_runtimes_and_the_instrumented_module_are_loaded(self):
        with open("/proc/self/maps") as maps:
            mapped = maps.read()
        for runtime in ("libasan", "libubsan"):
            self.assertIn(runtime, mapped)
        self.assertIn(os.path.join(support.PKG_DIR, "src", "zarptools.so"), mapped)
        self.assertIn("halt_on_error=1", os.environ.get("UBSAN_OPTIONS", ""))

    def test_an_invalid_access_ends_the_run_with_an_error(self):
        # The interpreter's own memset, intercepted by the address sanitizer, writing
        # past a 64-byte buffer: the report must end the process with an error.
        code = ("import ctypes\n"
                "buf = ctypes.create_string_buffer(64)\n"
                "ctypes.memset(ctypes.addressof(buf), 0, 4096)\n"
                "print('survived')\n")
        rc, out, err = support.run_python(code)
        self.assertNotEqual(rc, 0)
        self.assertNotIn("survived", out)
        self.assertIn("AddressSanitizer", err)


# ---- argument parsing ----------------------------------------------------------------

class MutatingKey(unicode):
    """A keyword name that, when compared with a parameter name, drops another entry
    of the very keyword dict being parsed, and claims to be the first parameter."""
    victim = None
    target = None
    kwargs = None

    def __hash__(self):
        return 12345

    def __eq__(self, other):
        MutatingKey.kwargs.pop(MutatingKey.victim, None)
        return other == MutatingKey.target

    def __ne__(self, other):
        return not self.__eq__(other)


class RaisingEqKey(unicode):
    def __hash__(self):
        return 54321

    def __eq__(self, other):
        raise Hostile("key __eq__")


class RaisingEncodeKey(unicode):
    def __hash__(self):
        return 54322

    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True

    def encode(self, *args):
        raise Hostile("key encode")


class ArgumentTest(HostileCase):

    def test_keyword_dict_changed_while_it_is_parsed(self):
        # The dict passed with ** reaches the function itself; comparing the odd key
        # drops the value of a parameter found before. The values are large, so that
        # the sanitizer sees a use of a freed one. The odd key stands for the first
        # parameter and the dropped value was taken before it went, so the call ends
        # as the same call with a dict left alone does.
        def ending(fn, kwargs):
            raised = call_quietly(fn, **kwargs)  # called directly: a wrapper would parse a copy
            return None if raised is None else (type(raised), str(raised))
        for fn, params in ARGS_FUNCTIONS:
            expected = ending(fn, dict((name, adv.big()) for name in params))
            kwargs = dict((name, adv.big()) for name in params)
            MutatingKey.kwargs = kwargs
            MutatingKey.target = params[0]
            MutatingKey.victim = params[1]
            kwargs[MutatingKey(u"odd")] = adv.big()
            self.assertEqual(ending(fn, kwargs), expected, fn.__name__)
            self.assertNotIn(params[1], kwargs)  # the dict did change while it was parsed
            MutatingKey.kwargs = None

    def test_keyword_comparison_that_raises(self):
        for fn, params in ARGS_FUNCTIONS:
            kwargs = dict((name, None) for name in params)
            kwargs[RaisingEqKey(u"odd")] = 1
            with self.assertRaises(Hostile):
                fn(**kwargs)

    def test_keyword_whose_text_cannot_be_made(self):
        for fn, params in ARGS_FUNCTIONS:
            kwargs = dict((name, None) for name in params)
            kwargs[RaisingEncodeKey(u"odd")] = 1
            with self.assertRaises(Hostile):
                fn(**kwargs)

    def test_keywords_that_are_no_strings(self):
        for fn, params in ARGS_FUNCTIONS:
            kwargs = dict((name, None) for name in params)
            for key in (1, None, (u"json",), 2.5):
                kwargs_with_key = dict(kwargs)
                kwargs_with_key[key] = 1
                with self.assertRaises(TypeError) as raised:
                    fn(**kwargs_with_key)
                self.assertEqual(str(raised.exception), "%s() keywords must be strings" % fn.__name__)

    def test_unicode_and_huge_keyword_names(self):
        fn = zt.getSearchDetails
        for key, shown in [(u"t\xe9xt", "t\\xe9xt"), (u"\U0001f600", None), ("k" * 100000, "k" * 200),
                           (u"k" * 100000, "k" * 200)]:
            with self.assertRaises(TypeError) as raised:
                fn(None, None, None, **{key: 1})
            text = str(raised.exception)
            self.assertTrue(text.startswith("getSearchDetails() got an unexpected keyword argument '"), text)
            if shown is not None:
                self.assertEqual(text, "getSearchDetails() got an unexpected keyword argument '%s'" % shown)

    def test_keyword_dict_subclass_with_raising_methods(self):
        class RaisingDict(dict):
            __getitem__ = get = keys = items = adv.boom
        kwargs = RaisingDict(url="u", typ="thumb")
        # The parameters are read from the dict itself, as the interpreter does.
        result = zt.RailTile.__dict__["getPicPath"](None, **kwargs)
        self.assertTrue(result.endswith("/.zarp/thumb_7b774effe4a349c6dd82ad4f4f21d34c"), result)

    def test_too_many_and_too_few(self):
        many = tuple(range(100000))
        for fn, params in ARGS_FUNCTIONS:
            self.assertRaises(TypeError, fn, *many)
            self.assertRaises(TypeError, fn)
        for fn in ONE_ARG_FUNCTIONS:
            self.assertRaises(TypeError, fn, *many)
        for fn in NO_ARG_FUNCTIONS:
            self.assertRaises(TypeError, fn, *many)
            self.assertRaises(TypeError, fn, **{"x": 1})

    def test_methods_on_objects_of_every_kind(self):
        # Through the raw functions `self` can be anything at all.
        for self_value in (None, 5, "text", object(), [], {}, type("C", (), {})):
            # (a class takes the attributes)
            expected = (AttributeError, TypeError, type(None)) if isinstance(self_value, type) \
                else (AttributeError, TypeError)
            exc = call_quietly(zt.RailTile.__dict__["__init__"], self_value, adv.full_tile())
            self.assertIsInstance(exc, expected, self_value)
            exc = call_quietly(zt.RailItem.__dict__["__init__"], self_value, adv.rail_record(), 0)
            self.assertIsInstance(exc, expected, self_value)
            exc = call_quietly(zt.Rail.__dict__["__init__"], self_value, {})
            self.assertIsInstance(exc, expected, self_value)
            if not hasattr(self_value, "index"):
                self.assertRaises(AttributeError, zt.RailItem.__dict__["__lt__"], self_value, self_value)
        # Unbound methods keep their instance check.
        self.assertRaises(TypeError, zt.RailTile.__init__, 5, {})
        self.assertRaises(TypeError, zt.RailItem.__lt__, None, None)


# ---- the namespace -------------------------------------------------------------------

class CollidingKey(object):
    """A namespace key that collides with `name` and whose comparison raises once armed."""
    armed = False

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if CollidingKey.armed:
            raise Hostile("namespace key __eq__")
        return False


class NamespaceTest(HostileCase):

    def test_every_function_with_an_empty_namespace(self):
        saved = dict(zt.__dict__)
        try:
            zt.__dict__.clear()
            # (getZarpAnimation and pathRemove catch the NameError, then miss Log.)
            for fn in NO_ARG_FUNCTIONS:
                self.assertIsInstance(call_quietly(fn), NameError)
            path_remove, utc2local = ONE_ARG_FUNCTIONS[1:]
            self.assertIsInstance(call_quietly(path_remove, "/nonexistent"), NameError)
            self.assertIsInstance(call_quietly(utc2local, "2019-07-01T12:00:00Z"), NameError)
            self.assertIsNone(utc2local(" "))
            tile_init = ARGS_FUNCTIONS[8][0]
            self.assertIsInstance(call_quietly(tile_init, object(), {}), AttributeError)
        finally:
            zt.__dict__.clear()
            zt.__dict__.update(saved)

    def test_builtins_rebound_to_junk(self):
        for junk in (5, None, DELETE, {}):
            with Rebound(zt, __builtins__=junk, config=DELETE):
                with self.assertRaises(NameError) as raised:
                    zt.GetTempDir()
                self.assertEqual(str(raised.exception), "name 'config' is not defined")
                # Builtins are still found: the builtin module is the interpreter's.
                with Rebound(zt, os=DELETE, str=DELETE):
                    self.assertEqual(zt.pathRemove("/nonexistent/x"), False)

    def test_colliding_key_in_the_namespace(self):
        saved = zt.__dict__.pop("config")
        try:
            zt.__dict__[CollidingKey("config")] = 1
            zt.__dict__["config"] = saved
            # The look-up cannot compare the odd key: the name counts as missing, as
            # it does for the interpreter's own global look-ups.
            CollidingKey.armed = True
            exc = call_quietly(zt.GetTempDir)
            self.assertTrue(exc is None or isinstance(exc, NameError), exc)
        finally:
            CollidingKey.armed = False
            for key in list(zt.__dict__):
                if isinstance(key, CollidingKey):
                    del zt.__dict__[key]
            zt.__dict__["config"] = saved
        self.assertEqual(zt.GetTempDir(), "/var/cache/.zarp")

    def test_names_rebound_between_calls(self):
        cases = [
            (zt.GetTempDir, (), dict(config=DELETE), NameError),
            (zt.GetTempDir, (), dict(ZARPTMPDIR=DELETE), NameError),
            (zt.GetTempDir, (), dict(ZARPTMPDIR=adv.RaisingStr()), Hostile),
            (zt.GetTempDir, (), dict(config=None), AttributeError),
            (zt.GetLanguage, (), dict(config=adv.NotAMapping()), AttributeError),
            (zt.get_random_uuid, (), dict(uuid=DELETE), NameError),
            (zt.get_random_uuid, (), dict(uuid=os), AttributeError),
            (zt.utc2local, ("2019-07-01T12:00:00Z",), dict(time=DELETE), NameError),
            (zt.utc2local, ("2019-07-01T12:00:00Z",), dict(datetime=DELETE), NameError),
            (zt.utc2local, ("2019-07-01T12:00:00Z",), dict(time=os), AttributeError),
            (zt.RailTile, (adv.full_tile(),), dict(RailTile=DELETE), NameError),
            (zt.RailTile, (adv.full_tile(),), dict(utc2local=adv.boom), Hostile),
            (zt.RailTile, (adv.full_tile(),), dict(ZARPMAINURL=adv.RaisingStr()), Hostile),
            (zt.RailTile, (adv.full_tile(),), dict(hashlib=DELETE), NameError),
            (zt.RailTile, (adv.full_tile(),), dict(GetTempDir=adv.boom), Hostile),
            (zt.RailItem, (adv.rail_record(), 0), dict(RailTile=None), TypeError),
            (zt.getRailDetails, (FakeClient(), "id", "p", 0, Recorder()), dict(urllib=DELETE), NameError),
            (zt.getRailDetails, (FakeClient(), "id", "p", 0, Recorder()), dict(onRailDetails=DELETE), NameError),
            (zt.getSearchDetails, (FakeClient(), Recorder(), "x"), dict(ZARPSEARCHURL=DELETE), NameError),
            (zt.getPlaybackDetails, (FakeClient(), zt, Recorder()), dict(config=DELETE), NameError),
            (zt.onRailDetails, (FakeResponse(200), 0, Recorder()), dict(readBody=DELETE), NameError),
            (zt.onRailDetails, (FakeResponse(404), 0, Recorder()), dict(Log=DELETE), NameError),
        ]
        zt.assetId = "a"  # the module object stands in for a tile in the playback case
        try:
            for fn, args, names, expected in cases:
                with Rebound(zt, **names):
                    self.assertRaises(expected, fn, *args)
                fn(*args)  # and as before, once the names are back
        finally:
            del zt.__dict__["assetId"]

    def test_names_deleted_during_a_call(self):
        # A host call or record look-up deletes a name the function reads later.
        def tmpdir_deleting(name):
            class Setting(object):
                def getValue(self):
                    zt.__dict__.pop(name, None)
                    return "/var/cache"
            return Setting()
        saved = dict(zt.__dict__)
        try:
            config.vod.zarp.tmpdir = tmpdir_deleting("ZARPTMPDIR")
            self.assertRaises(NameError, zt.GetTempDir)
            zt.__dict__.update(saved)
            support.define_plugin_settings()

            # A `get` that deletes RailTile from the namespace mid-construction: the
            # related tiles cannot be built.
            record = adv.HookedGet("Related", adv.deleter(zt, "RailTile"), adv.full_tile())
            with self.assertRaises(NameError) as raised:
                zt.RailTile.__dict__["__init__"](zt.RailTile.__new__(saved["RailTile"]), record)
            self.assertEqual(str(raised.exception), "name 'RailTile' is not defined")
            zt.__dict__.update(saved)

            # ... and mid-rail: the first tile's record deletes it, the second tile fails.
            rail = adv.rail_record(ntiles=0)
            first = adv.full_tile(0)
            del first["Related"]
            rail["Tiles"] = [adv.HookedGet("Title", adv.deleter(zt, "RailTile"), first), adv.full_tile(1)]
            item = saved["RailItem"].__new__(saved["RailItem"])
            self.assertRaises(NameError, item.__init__, rail, 0)
            self.assertEqual(len(item.tiles), 1)
            zt.__dict__.update(saved)

            # utc2local deleted while the tile reads "Start": the start time fails.
            record = adv.HookedGet("Start", adv.deleter(zt, "utc2local"), adv.full_tile())
            self.assertRaises(NameError, zt.RailTile, record)
            zt.__dict__.update(saved)

            # The whole namespace cleared while a rail request reads the token.
            class Token(dict):
                def __getitem__(self, key):
                    zt.__dict__.clear()
                    return dict.__getitem__(self, key)
            client = FakeClient(Token(country="de", contentCountry="de", json={"Token": "t"}))
            self.assertRaises(NameError, zt.getRailDetails, client, "id", "p", 0, Recorder())
            zt.__dict__.update(saved)

            # pathExists deleting `os`: the NameError is caught and logged.
            def path_exists(path):
                zt.__dict__.pop("os")
                return True
            zt.pathExists = path_exists
            self.assertIs(zt.pathRemove("/x"), False)
            self.assertIsInstance(self.logged()[-1], NameError)
        finally:
            zt.__dict__.clear()
            zt.__dict__.update(saved)
            support.define_plugin_settings()

    def test_same_object_loaded_again_under_another_name(self):
        # The interpreter does not initialise an extension twice from one file: the
        # second module gets a copy of the first's namespace, with the same functions.
        code = ("import imp, src.zarptools as first\n"
                "second = imp.load_dynamic('zarp_again', first.__file__)\n"
                "assert second.GetTempDir is first.GetTempDir\n"
                "print(first.GetTempDir()); print(second.GetTempDir())\n"
                "print(second.RailTile({'Id': 'a', 'AssetId': 'b'}).mode)\n")
        rc, out, err = support.run_python(
            "import support; support.define_plugin_settings()\n" + code,
            extra_path=[os.path.dirname(os.path.abspath(__file__))])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.split(), ["/var/cache/.zarp", "/var/cache/.zarp", "play"])


class InitialisationTest(unittest.TestCase):
    """Hostile hosts at import time, each in an interpreter of its own."""

    def run_import(self, setup, then=""):
        code = ("import sys, support\nsupport.define_plugin_settings()\n" + setup + "\n"
                "try:\n    import src.zarptools\nexcept BaseException as exc:\n"
                "    print('raised %s: %s' % (type(exc).__name__, exc))\n"
                "else:\n    print('imported')\n" + then)
        rc, out, err = support.run_python(code, extra_path=[os.path.dirname(os.path.abspath(__file__))])
        self.assertEqual(rc, 0, err)
        return out.splitlines()

    HOOK = ("import __builtin__\nreal_import = __builtin__.__import__\n"
            "def hook(name, globals=None, locals=None, fromlist=None, level=-1):\n"
            "    if globals is not None and globals.get('__name__') == 'src.zarptools' and name == %r:\n"
            "        %s\n"
            "    return real_import(name, globals, locals, fromlist, level)\n"
            "__builtin__.__import__ = hook\n")

    def test_import_hooks_that_answer_oddly(self):
        cases = [
            ("Tools.Log", "return None", "raised ImportError: cannot import name Log"),
            ("Tools.Log", "return 5", "raised ImportError: cannot import name Log"),
            ("skin", "raise KeyboardInterrupt()", "raised KeyboardInterrupt: "),
            ("uuid", "raise ValueError('no uuid')", "raised ValueError: no uuid"),
            ("Tools.Directories",
             "return type('M', (), {'__getattr__': lambda self, n: 1 // 0})()",
             "raised ZeroDivisionError: integer division or modulo by zero"),
            # The module dropped from sys.modules while it initialises: the interpreter's check.
            ("enigma", "import sys; del sys.modules['src.zarptools']; return real_import(name)",
             "raised SystemError: dynamic module not initialized properly"),
        ]
        for module, action, expected in cases:
            self.assertEqual(self.run_import(self.HOOK % (module, action)), [expected], module)

    def test_host_calls_that_fail_during_initialisation(self):
        setup = ("import Tools.Directories as D\n"
                 "def resolve(scope, base='', prefix=None):\n    raise IOError('no such scope')\n"
                 "D.resolveFilename = resolve\n")
        self.assertEqual(self.run_import(setup), ["raised IOError: no such scope"])

    def test_import_again_after_a_failed_import(self):
        setup = "sys.modules['enigma'] = None\n"
        then = ("del sys.modules['enigma']\n"
                "sys.modules.pop('src.zarptools', None)\n"
                "import src.zarptools as zt\n"
                "print(zt.GetTempDir())\n"
                "print(zt.RailTile({'Id': u'a', 'AssetId': u'b', 'Start': '2019-07-01T12:00:00Z'}).mode)\n"
                "print(zt.utc2local('2019-07-01T12:00:00Z') is not None)\n")
        self.assertEqual(self.run_import(setup, then),
                         ["raised ImportError: No module named enigma", "/var/cache/.zarp", "play", "True"])

    def test_start_up_probes_that_find_another_object_decline(self):
        # What the shortcuts' start-up finds may be someone else's: that is no error, the
        # import succeeds and the calls answer as the general path does.
        setup = "import os, time\nos.environ['TZ'] = 'UTC'\ntime.tzset()\n"
        then = ("import src.zarptools as zt\n"
                "print(zt.utc2local('2019-07-01T12:00:00Z'))\n"
                "print(zt.RailTile({'Id': u'a', 'AssetId': u'b', 'Start': '2019-07-01T12:00:00Z'}).mode)\n")
        cases = [
            ("a datetime module without its C API",
             "import types, datetime\nfake = types.ModuleType('datetime')\n"
             "fake.__dict__.update((k, v) for k, v in vars(datetime).items() if k != 'datetime_CAPI')\n"
             "sys.modules['datetime'] = fake\n"),
            ("no sys.getdefaultencoding", "del sys.getdefaultencoding\n"),
        ]
        for what, change in cases:
            self.assertEqual(self.run_import(setup + change, then), ["imported", "2019-07-01 12:00:00", "play"], what)


class StressTest(HostileCase):

    @unittest.skipIf(SANITIZED, "the address sanitizer reserves more address space than the limit allows")
    def test_memory_running_out_inside_the_module(self):
        # Under a limit on the address space, build tiles, rails and requests until
        # memory runs out (mostly inside the module's own steps), drop them, again.
        code = r"""
import collections, random, resource, sys, traceback
import support
zt = support.load()
import adversary as adv
from fakeclient import FakeClient

def vmsize():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024
limit = vmsize() + (32 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
record, rail = adv.full_tile(), adv.rail_record(3)
big = "x" * (256 << 10)  # copied by the module's own steps below
rng = random.Random(5)
where = collections.Counter()
for round in range(20):
    keep = []
    try:
        keep.append("b" * rng.randint(0, 256 << 10))  # moves the point where memory ends
        n = 0
        while True:
            n += 1
            keep.append(zt.RailTile(record))
            keep.append(zt.RailItem(rail, n))
            keep.append(zt.Rail({"Id": big}))
            client = FakeClient()
            zt.getRailDetails(client, big, "p q", n, None)
            keep.append(client)
            keep.append(keep[1].getPicPath(big, "thumb"))
            try:
                zt.RailTile({"Id": 5})
            except AttributeError:
                pass
    except MemoryError:
        tb = sys.exc_info()[2]
        del keep
        where[traceback.extract_tb(tb)[-1][2].startswith("src.zarptools")] += 1
        del tb
print("%d %d" % (where[True], where[False]))
"""
        rc, out, err = support.run_python(code, extra_path=[os.path.dirname(os.path.abspath(__file__))])
        self.assertEqual(rc, 0, err)
        inside, outside = map(int, out.split())
        self.assertEqual(inside + outside, 20)
        self.assertGreater(inside, 3, (inside, outside))  # the module's own allocations did fail

    def test_threads_switching_inside_calls(self):
        # Python code the module calls (a record's `get`, the client) lets other
        # threads run in the middle of a call; every thread still gets its results.
        import threading
        saved = sys.getcheckinterval()
        sys.setcheckinterval(1)
        errors = []

        class SlowGet(dict):
            def get(self, key, *default):
                for _ in range(3):
                    pass
                return dict.get(self, key, *default)

        def work(n):
            try:
                for i in range(200):
                    record = SlowGet(adv.full_tile(n))
                    tile = zt.RailTile(record)
                    assert tile.id == "t%d" % n and tile.data is record, tile.id
                    client = FakeClient()
                    zt.getSearchDetails(client, None, "term %d" % i)
                    assert client.gets[0]["url"].endswith("term+%d" % i)
                    assert zt.pathRemove("/nonexistent/%d" % n) is False
                    try:
                        zt.RailTile(SlowGet(Id=n))
                    except AttributeError:
                        pass
            except BaseException as exc:
                errors.append(exc)
        try:
            threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            sys.setcheckinterval(saved)
        self.assertEqual(errors, [])

    def test_low_recursion_limits(self):
        # Near the limit any step may meet the recursion error: it is passed on.
        saved = sys.getrecursionlimit()
        calls = [(zt.RailTile, (adv.nested_related(30),)), (zt.RailItem, (adv.rail_record(), 0)),
                 (zt.pathRemove, (adv.RaisingStr(),)), (zt.getZarpAnimation, ()),
                 (zt.getRailDetails, (FakeClient(), "i", "p", 0, None)),
                 (zt.utc2local, (u"2019-07-01T12:00:00Z",))]
        depth = 0
        frame = sys._getframe()
        while frame is not None:
            depth += 1
            frame = frame.f_back
        outcomes = []
        try:
            # (from well above the depth of the calls that brought us here: the
            # interpreter needs some room of its own to match the exception)
            for limit in range(depth + 40, depth + 200):
                for fn, args in calls:
                    sys.setrecursionlimit(limit)
                    try:
                        fn(*args)
                        exc = None
                    except BaseException as caught:
                        exc = caught
                    sys.setrecursionlimit(saved)
                    outcomes.append((limit, fn.__name__, type(exc)))
        finally:
            sys.setrecursionlimit(saved)
        self.assertEqual(set(kind for _, _, kind in outcomes) - {type(None), RuntimeError, adv.Hostile}, set(),
                         outcomes)
        self.assertIn(RuntimeError, [kind for _, _, kind in outcomes])
        self.assertIn(type(None), [kind for _, _, kind in outcomes])


# ---- settings, identity and paths ----------------------------------------------------

class Setting(object):
    def __init__(self, value=None, get=None):
        self.value = value
        self.get = get

    def getValue(self):
        if self.get is not None:
            return self.get()
        return self.value


class SettingsTest(HostileCase):

    def tearDown(self):
        support.define_plugin_settings()
        config.osd.language = ConfigText(default="en_GB")
        HostileCase.tearDown(self)

    def test_temp_dir_with_odd_settings(self):
        cases = [
            (Setting(get=adv.boom), Hostile),
            (Setting(get=lambda: (_ for _ in ()).throw(KeyboardInterrupt)), KeyboardInterrupt),
            (Setting(adv.RaisingStr()), Hostile),
            (Setting(adv.NonStringStr()), TypeError),
            (adv.NotAMapping(), AttributeError),
            (None, AttributeError),
        ]
        for setting, expected in cases:
            config.vod.zarp.tmpdir = setting
            self.assertRaises(expected, zt.GetTempDir)
        for value in ("/m" * 5000000, u"/m\xe9dia" * 100000, ("a", "b"), 0):
            config.vod.zarp.tmpdir = Setting(value)
            self.assertEqual(zt.GetTempDir(), "%s/%s" % (value, ".zarp"))

    def test_language_passes_every_value_and_error(self):
        for value in (adv.RaisingStr(), adv.RaisingEq(), None, "x" * 10000000):
            config.osd.language = Setting(value)
            self.assertIs(zt.GetLanguage(), value)
        config.osd.language = Setting(get=adv.boom)
        self.assertHostile(zt.GetLanguage)

    def test_random_id_from_odd_uuids(self):
        class UUID(object):
            def __init__(self, value):
                self.value = value

            def __unicode__(self):
                if isinstance(self.value, BaseException):
                    raise self.value
                return self.value
        cases = [(Hostile("x"), Hostile), (u"\xe9" * 10, UnicodeEncodeError), (5, TypeError),
                 (None, TypeError)]
        for value, expected in cases:
            uuid = type("uuid", (), {"uuid4": staticmethod(lambda: UUID(value))})
            with Rebound(zt, uuid=uuid):
                self.assertRaises(expected, zt.get_random_uuid)
        for value, result in [(u"", ""), (u"abc", "abc"), (u"0123456789", "01234567")]:
            uuid = type("uuid", (), {"uuid4": staticmethod(lambda: UUID(value))})
            with Rebound(zt, uuid=uuid):
                self.assertEqual(zt.get_random_uuid(), result)

    def test_path_remove_catches_exceptions_and_logs_them(self):
        cases = [
            dict(pathExists=adv.boom),
            dict(pathExists=lambda p: adv.RaisingBool()),
            dict(pathExists=lambda p: True, os=DELETE),
            dict(pathExists=lambda p: True, os=None),
            dict(pathExists=lambda p: True, rmtree=adv.boom, os=type("os", (), {
                "path": type("path", (), {"isdir": staticmethod(lambda p: True)})})),
            dict(pathExists=lambda p: True, os=type("os", (), {
                "path": type("path", (), {"isdir": staticmethod(lambda p: adv.RaisingBool())})})),
            dict(pathExists=DELETE),
        ]
        for names in cases:
            Log.clear()
            with Rebound(zt, **names):
                self.assertIs(zt.pathRemove("/nonexistent"), False)
            self.assertEqual(len(Log.records), 1, names)
            self.assertIsInstance(Log.records[0][1], Exception)
        for path in (adv.RaisingStr(), None, 5, u"/\xe9\U0001f600", "/a\0b", "/" + "x" * 100000):
            Log.clear()
            result = zt.pathRemove(path)
            self.assertIs(result, False)

    def test_path_remove_lets_other_errors_through(self):
        for names, expected in [
                (dict(pathExists=lambda p: (_ for _ in ()).throw(KeyboardInterrupt)), KeyboardInterrupt),
                (dict(pathExists=lambda p: (_ for _ in ()).throw(SystemExit(3))), SystemExit),
                (dict(pathExists=adv.boom, Log=DELETE), NameError),
                (dict(pathExists=adv.boom, Log=type("Log", (), {"e": staticmethod(adv.boom)})), Hostile),
                (dict(pathExists=adv.boom, Log=None), AttributeError)]:
            with Rebound(zt, **names):
                self.assertRaises(expected, zt.pathRemove, "/x")

    def test_path_remove_restores_the_handled_exception(self):
        seen = []

        class Log2(object):
            @staticmethod
            def e(what):
                seen.append(sys.exc_info()[1])
                if len(seen) == 1:
                    # Re-entering the module from the handler is fine too.
                    seen.append(zt.pathRemove("/nonexistent"))
        try:
            raise ValueError("outer")
        except ValueError:
            outer = sys.exc_info()[1]
            with Rebound(zt, pathExists=adv.boom, Log=Log2):
                self.assertIs(zt.pathRemove("/x"), False)
            self.assertIs(sys.exc_info()[1], outer)
        self.assertIsInstance(seen[0], Hostile)
        self.assertIsInstance(seen[1], Hostile)  # the inner handler's own exception
        self.assertIs(seen[2], False)


# ---- time conversion -----------------------------------------------------------------

class TimeTest(HostileCase):

    def test_odd_arguments(self):
        cases = [
            (None, AttributeError), (5, AttributeError), ([], AttributeError),
            (adv.RaisingStartswith("2019"), Hostile), (adv.OddStartswith("2019"), Hostile),
            ("2" + "9" * 1000000, ValueError), (u"2\xe9", ValueError), ("2\0", ValueError),
            ("2019-07-01T12:00:00Z" * 1000, ValueError), (u"2019-07-01T12:00:00Z\U0001f600", ValueError),
            (b"2019-07-01T12:00:00Z\xff", ValueError),
        ]
        for value, expected in cases:
            self.assertRaises(expected, zt.utc2local, value)

        class Stamp(object):
            """Says it starts with "2" but is no text."""
            def startswith(self, prefix):
                return True
        self.assertRaises(TypeError, zt.utc2local, Stamp())

    def test_odd_time_and_datetime_modules(self):
        import time as time_module
        import datetime as datetime_module

        def module(**members):
            return type("module", (), dict((k, staticmethod(v)) for k, v in members.items()))
        cases = [
            (dict(time=module(strptime=lambda s, f: (2019, 7))), TypeError),
            (dict(time=module(strptime=lambda s, f: None)), TypeError),
            (dict(time=module(strptime=lambda s, f: adv.RaisingIter())), TypeError),
            (dict(time=module(strptime=lambda s, f: adv.RaisingSlice())), Hostile),
            (dict(time=module(strptime=lambda s, f: ["a"] * 9)), TypeError),
            (dict(time=module(strptime=lambda s, f: (99999,) * 9)), ValueError),
            (dict(time=module(strptime=adv.boom)), Hostile),
            (dict(datetime=module(datetime=adv.boom)), Hostile),
            (dict(datetime=type("m", (), {"datetime": type("d", (), {})})), TypeError),
        ]
        for names, expected in cases:
            with Rebound(zt, **names):
                self.assertRaises(expected, zt.utc2local, "2019-07-01T12:00:00Z")
        self.assertIs(zt.time, time_module)
        self.assertIs(zt.datetime, datetime_module)


# ---- tiles, pictures, rails ----------------------------------------------------------

class ArmedKey(object):
    """A record key that collides with `name`; once armed, comparing it runs `action`."""
    armed = False

    def __init__(self, name, action):
        self.name = name
        self.action = action

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        return ArmedKey.armed and self.action()


def tile_with(**changes):
    record = adv.full_tile()
    for key, value in changes.items():
        if value is DELETE:
            record.pop(key, None)
        else:
            record[key] = value
    return record


class HostileRecordTest(HostileCase):

    def test_wrong_record_shapes(self):
        for record, expected in [(None, TypeError), (5, TypeError), ("text", TypeError), ([], TypeError),
                                 (adv.NotAMapping(), TypeError), ({}, KeyError),
                                 (adv.RaisingGet(adv.full_tile()), Hostile),
                                 (adv.RaisingGetitem(adv.full_tile()), Hostile)]:
            self.assertRaises(expected, zt.RailTile, record)

    def test_wrong_values_at_every_key(self):
        not_text = [5, None, 2.5, [], {}, True]
        cases = []
        for key in ("Id", "AssetId"):
            cases += [(key, DELETE, KeyError), (key, u"\xe9", UnicodeEncodeError),
                      (key, "caf\xc3\xa9", UnicodeDecodeError), (key, adv.RaisingEncode(u"x"), Hostile)]
            cases += [(key, v, AttributeError) for v in not_text]
        for key in ("Title", "Label", "Type", "Description"):
            cases += [(key, adv.RaisingStr(), Hostile), (key, adv.NonStringStr(), TypeError),
                      (key, u"\xe9", UnicodeEncodeError)]
        cases += [("Type", adv.StrReturningRaisingUpper(), Hostile)]
        for key in ("Start", "End", "ExpirationDate"):
            cases += [(key, "2019-07-01", ValueError), (key, u"2\xe9", UnicodeEncodeError),
                      (key, adv.RaisingStr(), Hostile), (key, 2019, ValueError),
                      (key, adv.NonStringStr(), TypeError)]
        cases += [("Related", None, TypeError), ("Related", 5, TypeError), ("Related", 2.5, TypeError),
                  ("Related", [5], TypeError), ("Related", [None], TypeError), ("Related", [{}], KeyError),
                  ("Related", ["text"], TypeError), ("Related", adv.RaisingLen(), Hostile),
                  ("Related", adv.NegativeLen(), ValueError), ("Related", adv.RaisingIter(), Hostile),
                  ("Related", adv.RaisingNext(adv.full_tile()), Hostile),
                  ("Related", [{"Id": "x", "AssetId": "y", "Related": None}], TypeError)]
        for key in ("Image", "PromoImage"):
            cases += [(key, 5, TypeError), (key, "text", TypeError), (key, [1], TypeError),
                      (key, {"Id": "x"}, KeyError), (key, {"ImageMimeType": "x"}, KeyError),
                      (key, adv.RaisingBool(), Hostile), (key, adv.RaisingGetitem(a=1), Hostile),
                      (key, {"Id": u"\xe9", "ImageMimeType": "j"}, UnicodeEncodeError),
                      (key, {"Id": adv.RaisingStr(), "ImageMimeType": "j"}, Hostile)]
        cases += [("Sport", 5, AttributeError), ("Sport", "text", AttributeError), ("Sport", [1], AttributeError),
                  ("Sport", {"Images": None}, TypeError), ("Sport", {"Images": 5}, TypeError),
                  ("Sport", {"Images": [5]}, AttributeError), ("Sport", {"Images": [None]}, AttributeError),
                  ("Sport", {"Images": [{"ImageType": adv.RaisingEq()}]}, Hostile),
                  ("Sport", {"Images": [{"ImageType": "image-tile"}]}, KeyError),
                  ("Sport", {"Images": adv.RaisingIter()}, Hostile),
                  ("Sport", adv.RaisingBool(), Hostile), ("Sport", adv.RaisingGet(a=1), Hostile),
                  ("NavigateTo", adv.RaisingBool(), Hostile)]
        # Without a thumb the other pictures have no URL to name their cache files by.
        cases += [("Image", DELETE, KeyError)]
        for key, value, expected in cases:
            record = tile_with(**{key: value})
            self.assertRaises(expected, zt.RailTile, record)

    def test_navigation_texts_that_fail(self):
        for changes, expected in [(dict(NavigateTo="rails", NavParams=adv.RaisingStr()), Hostile),
                                  (dict(NavigateTo=u"\xe9"), UnicodeEncodeError),
                                  (dict(NavigateTo="x", NavParams=u"\xe9"), UnicodeEncodeError)]:
            self.assertRaises(expected, zt.RailTile, tile_with(**changes))

    def test_odd_objects_from_the_record(self):
        # Every `get` answers with the same object: whatever it is, a clear error.
        for odd in (None, 0, 5, "", "text", u"\xe9", [], [1], {}, adv.RaisingBool(), adv.RaisingStr(),
                    adv.RaisingEq(), adv.RaisingHash(), adv.RaisingLt(), object()):
            exc = call_quietly(zt.RailTile, adv.OddGet(odd, adv.full_tile()))
            self.assertTrue(exc is None or isinstance(exc, Exception), (odd, exc))

    def test_plain_dict_record_with_a_colliding_key(self):
        # An exact dict is read without its `get` method; a key that collides with
        # a record key still has its comparison run, and what it does holds.
        for action, expected in [(adv.boom, Hostile), (lambda: record.clear() or False, None),
                                 (lambda: record.update(Title=u"\xe9") or False, UnicodeEncodeError)]:
            for name in ("Id", "Title", "Image", "Related", "NavigateTo"):
                ArmedKey.armed = False
                record = {ArmedKey(name, action): 1}
                record.update(adv.full_tile())
                record["NavigateTo"] = "rails"
                ArmedKey.armed = True
                exc = call_quietly(zt.RailTile, record)
                ArmedKey.armed = False
                if expected is Hostile:
                    self.assertIsInstance(exc, Hostile, name)
                else:
                    # (the update compares with the key again: the recursion error)
                    self.assertTrue(exc is None or isinstance(exc, (KeyError, UnicodeError, RuntimeError)),
                                    (name, exc))

    def test_times_whose_arithmetic_fails(self):
        for value in (adv.RaisingSub(), adv.RaisingBool()):
            with Rebound(zt, utc2local=lambda stamp: value):
                self.assertHostile(zt.RailTile, adv.full_tile())

    def test_huge_texts(self):
        huge = "x" * (16 << 20)
        record = tile_with(Id=huge, AssetId=huge, Title=huge, Description=u"\u00e9".encode("utf-8") * (4 << 20),
                           NavigateTo=huge, NavParams=huge, Image={"Id": huge, "ImageMimeType": "jpeg"})
        tile = zt.RailTile(record)
        self.assertEqual(len(tile.id), len(huge))
        self.assertEqual(len(tile.params), len(huge))
        self.assertTrue(tile.image["thumb"]["url"].endswith("&Format=jpeg"))

    def test_deep_related_ends_in_the_recursion_error(self):
        for depth in (20000, 60000):
            record = adv.nested_related(depth)
            with self.assertRaises(RuntimeError) as raised:
                zt.RailTile(record)
            self.assertIn("maximum recursion depth exceeded", str(raised.exception))
            rail = adv.rail_record(ntiles=0)
            rail["Tiles"] = [record]
            self.assertRaises(RuntimeError, zt.RailItem, rail, 0)

    def test_each_nesting_counts_the_levels_of_its_calls(self):
        # A related tile is built through three calls, one level of recursion depth
        # each: the class, the bound __init__ that its slot calls, and the function
        # that the bound method calls. Nothing else counts (the C stack has a guard of
        # its own), so the lowest limit at which a chain is built rises by three a nesting.
        chains = [adv.nested_related(depth) for depth in range(6)]
        lowest = [support.limits_that_succeed(lambda: zt.RailTile(chain), 60)[0] for chain in chains]
        self.assertEqual([deeper - shallower for shallower, deeper in zip(lowest, lowest[1:])], [3] * 5, lowest)

    # A chain too deep for the C stack, under a recursion limit it never reaches: it
    # must end in the recursion error before the stack runs out, in the main thread
    # (its stack set to 8 MiB, the usual default), in a thread started with a small stack,
    # and when the related tiles are built by a Python subclass, whose __init__ runs
    # host code between two checks. In a subprocess, so that a crash fails the case.
    DEEP_CHAIN = """
import os, sys, threading
import support
zt = support.load()
import adversary
base = zt.RailTile
case = os.environ["ZARP_CHAIN_CASE"]
if case == "subclass":
    class Subclass(base):
        def __init__(self, json):
            base.__init__(self, json)
    zt.RailTile = Subclass

def build():
    try:
        zt.RailTile(adversary.nested_related(50000))
        print("built")
    except RuntimeError as exc:
        print("%s: %s" % (type(exc).__name__, exc))
    # (the process goes on, and a chain of ordinary depth is still built)
    tile = zt.RailTile(adversary.nested_related(10))
    for _ in range(10):
        tile = tile.subvideos[0]
    print(tile.id)

sys.setrecursionlimit(1000000)
if case == "thread":
    threading.stack_size(256 * 1024)
    worker = threading.Thread(target=build)
    worker.start()
    worker.join()
else:
    build()
"""

    def test_deep_related_ends_before_the_c_stack_does(self):
        def eight_mib_stack():
            import resource
            _, hard = resource.getrlimit(resource.RLIMIT_STACK)
            wanted = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
            resource.setrlimit(resource.RLIMIT_STACK, (wanted, hard))
        for case in ["main", "thread", "subclass"]:
            rc, out, err = support.run_python(self.DEEP_CHAIN, env={"ZARP_CHAIN_CASE": case},
                                              extra_path=[support.TESTS_DIR], preexec_fn=eight_mib_stack)
            self.assertEqual((rc, out), (0, "RuntimeError: maximum recursion depth exceeded\nleaf\n"),
                             "%s: exit status %s, output %r, %s" % (case, rc, out, err[-3000:]))

    def test_record_related_to_itself(self):
        record = tile_with()
        record["Related"] = [record]
        self.assertRaises(RuntimeError, zt.RailTile, record)
        record["Related"] = []  # break the cycle

    def test_related_list_changed_while_it_is_walked(self):
        related = [adv.full_tile(i) for i in range(5)]

        def shrink():
            del related[:]
        record = tile_with(Related=related)
        related[0] = adv.HookedGet("Title", shrink, adv.full_tile())
        tile = zt.RailTile(record)
        self.assertEqual(len(tile.subvideos), 1)

        grown = []

        def grow():
            if len(grown) < 50:
                grown.append(adv.HookedGet("Title", grow, adv.full_tile()))
        grow()
        tile = zt.RailTile(tile_with(Related=grown))
        self.assertEqual(len(tile.subvideos), 50)

    def test_record_emptied_while_the_tile_reads_it(self):
        record = adv.HookedGet("Title", lambda: record.clear(), adv.full_tile())
        exc = call_quietly(zt.RailTile, record)
        self.assertTrue(exc is None or isinstance(exc, KeyError), exc)

    def test_tile_subclasses_with_hostile_attribute_access(self):
        class SetRaises(zt.RailTile):
            def __setattr__(self, name, value):
                if name == "image":
                    raise Hostile("__setattr__")
                object.__setattr__(self, name, value)

        class NoImageDict(zt.RailTile):
            def __getattribute__(self, name):
                if name == "image":
                    return None
                return object.__getattribute__(self, name)

        class GetPicPathRaises(zt.RailTile):
            getPicPath = adv.boom
        self.assertHostile(SetRaises, adv.full_tile())
        self.assertRaises(TypeError, NoImageDict, adv.full_tile())
        self.assertHostile(GetPicPathRaises, adv.full_tile())

    def test_picture_path_of_odd_values(self):
        get_pic_path = zt.RailTile.__dict__["getPicPath"]
        for url, typ, expected in [(5, "thumb", TypeError), (None, "thumb", TypeError),
                                   (u"\xe9", "thumb", UnicodeEncodeError), ("u", adv.RaisingStr(), Hostile),
                                   (adv.RaisingStr(), "thumb", TypeError)]:
            self.assertRaises(expected, get_pic_path, None, url, typ)
        config.vod.zarp.tmpdir = Setting(get=adv.boom)
        self.assertHostile(get_pic_path, None, "u", "thumb")
        with Rebound(zt, hashlib=type("h", (), {"md5": staticmethod(lambda: None)})):
            self.assertRaises(AttributeError, get_pic_path, None, "u", "thumb")


class RailTest(HostileCase):

    def test_rail_item_wrong_values(self):
        def rail_with(**changes):
            record = adv.rail_record()
            for key, value in changes.items():
                if value is DELETE:
                    del record[key]
                else:
                    record[key] = value
            return record
        cases = [(dict(Id=DELETE), KeyError), (dict(Params=DELETE), KeyError), (dict(Tiles=DELETE), KeyError),
                 (dict(StartPosition=DELETE), KeyError), (dict(Type=DELETE), KeyError),
                 (dict(ContinuousPlayEnabled=DELETE), KeyError),
                 (dict(Id=5), AttributeError), (dict(Id=None), AttributeError), (dict(Id=u"\xe9"), UnicodeEncodeError),
                 (dict(Params=5), AttributeError), (dict(Params=[1]), AttributeError),
                 (dict(Params=adv.RaisingBool()), Hostile), (dict(Params=u"\xe9"), UnicodeEncodeError),
                 (dict(Title=adv.RaisingStr()), Hostile), (dict(Title=u"\xe9"), UnicodeEncodeError),
                 (dict(Tiles=None), TypeError), (dict(Tiles=5), TypeError), (dict(Tiles=[None]), TypeError),
                 (dict(Tiles=adv.RaisingIter()), Hostile), (dict(Tiles=[{}]), KeyError)]
        for changes, expected in cases:
            self.assertRaises(expected, zt.RailItem, rail_with(**changes), 0)
        for record in (None, 5, [], adv.NotAMapping(), adv.RaisingGetitem(adv.rail_record())):
            self.assertRaises((TypeError, Hostile), zt.RailItem, record, 0)

    def test_values_that_cannot_be_hashed_are_never_hashed(self):
        # Nothing the module is given is used as a key: such values pass through.
        odd = adv.RaisingHash()
        item = zt.RailItem(dict(adv.rail_record(), StartPosition=odd, Type=odd), odd)
        self.assertIs(item.index, odd)
        self.assertIs(item.type, odd)
        tile = zt.RailTile(tile_with(VerifyAge=odd, IsLinear=odd, Videos=odd, NavigateTo=""))
        self.assertIs(tile.verify_age, odd)
        client = FakeClient()
        self.assertIsNone(zt.getPlaybackDetails(client, Tile(), odd, odd))
        self.assertIs(client.gets[0]["headers"]["x-age-verification-pin"][0], odd)
        self.assertIsNone(zt.getRailDetails(client, "id", "p", odd, odd))
        self.assertIsNone(zt.onRailDetails(FakeResponse(200), odd, Recorder()))

    def test_rail_item_ordering_with_odd_indexes(self):
        items = [zt.RailItem(adv.rail_record(0), i) for i in (2, 0, 1)]
        self.assertEqual([i.index for i in sorted(items)], [0, 1, 2])
        odd = zt.RailItem(adv.rail_record(0), adv.RaisingLt())
        self.assertHostile(sorted, items + [odd])
        self.assertRaises(AttributeError, lambda: items[0] < object())
        self.assertHostile(lambda: items[0] < odd)

        class Vanishing(object):
            """An `index` property that deletes the item's own attribute on reading."""
            @property
            def index(self):
                del items[0].index
                return 1
        # The item's own index was read (and is held) before the other's.
        self.assertIs(zt.RailItem.__lt__(items[0], Vanishing()), False)
        self.assertRaises(AttributeError, zt.RailItem.__lt__, items[0], items[1])

    def test_rail_descriptor_wrong_values(self):
        for key in ("Id", "Params", "Service"):
            for value, expected in [(adv.RaisingStr(), Hostile), (u"\xe9", UnicodeEncodeError),
                                    ("caf\xc3\xa9", UnicodeDecodeError), (adv.NonStringStr(), TypeError)]:
                self.assertRaises(expected, zt.Rail, {key: value})
        for record in (None, 5, "text", adv.NotAMapping()):
            self.assertRaises(AttributeError, zt.Rail, record)
        self.assertHostile(zt.Rail, adv.RaisingGet())
        rail = zt.Rail(adv.OddGet(adv.RaisingBool()))
        self.assertIsInstance(rail.authorized, adv.RaisingBool)


# ---- requests and handlers -----------------------------------------------------------

class Client(FakeClient):
    """A client whose doGet answers with `answer` (a callable of the keywords)."""
    def __init__(self, answer, **kw):
        FakeClient.__init__(self, **kw)
        self.answer = answer

    def doGet(self, **kw):
        self.gets.append(kw)
        return self.answer(**kw)


class Tile(object):
    assetId = "asset"


def token_client(token):
    client = FakeClient()
    client.token = token
    return client


def request_calls(client, callback=None):
    """Each request function with good arguments except the client."""
    callback = callback or Recorder()
    rail = zt.Rail({"Id": "r", "Params": "p"})
    return [
        lambda: zt.getRailDetails(client, "id", "p q", 0, callback),
        lambda: zt.getGroupDetails(client, rail, callback),
        lambda: zt.getPlaybackDetails(client, Tile(), callback, "1234"),
        lambda: zt.getSearchDetails(client, callback, "term"),
    ]


class RequestTest(HostileCase):

    def test_clients_of_every_wrong_shape(self):
        clients = [
            (None, AttributeError), (5, AttributeError), (adv.NotAMapping(), AttributeError),
            (token_client(None), TypeError), (FakeClient(token=5), TypeError), (FakeClient(token={}), KeyError),
            (FakeClient(token=adv.RaisingGetitem()), Hostile), (FakeClient(token=[1, 2]), TypeError),
        ]
        for client, expected in clients:
            for request in request_calls(client):
                self.assertRaises(expected, request)

    def test_do_get_that_returns_no_deferred(self):
        for answer, expected in [(None, AttributeError), (5, AttributeError), ("d", AttributeError),
                                 (adv.NotAMapping(), AttributeError),
                                 (type("D", (), {"addCallbacks": adv.boom})(), Hostile),
                                 (type("D", (), {"addCallbacks": 5})(), TypeError)]:
            client = Client(lambda **kw: answer)
            for request in request_calls(client):
                self.assertRaises(expected, request)
            self.assertEqual(len(client.gets), 4)  # the GET was issued before the failure

    def test_do_get_that_fails(self):
        for error in (Hostile, KeyboardInterrupt):
            def answer(**kw):
                raise error()
            for request in request_calls(Client(answer)):
                self.assertRaises(error, request)
        client = FakeClient()
        client.doGet = None
        for request in request_calls(client):
            self.assertRaises(TypeError, request)
        for request in request_calls(type("C", (), {"token": FakeClient().token})()):
            self.assertRaises(AttributeError, request)

    def test_client_without_error_handler(self):
        class NoErrback(FakeClient):
            def __getattribute__(self, name):
                if name == "onHttpError":
                    raise AttributeError(name)
                return object.__getattribute__(self, name)
        client = NoErrback()
        for request in request_calls(client):
            self.assertRaises(AttributeError, request)
        self.assertEqual(len(client.gets), 4)

    def test_answer_already_there(self):
        # doGet answers with a fired Deferred: the handler runs inside the request.
        for code in (200, 404):
            callback = Recorder()
            client = Client(lambda **kw: succeed(FakeResponse(code, "body")))
            for request in request_calls(client, callback):
                self.assertIsNone(request())
            reactor.runUntilIdle()
            self.assertEqual(len(callback.calls), 4)

    def test_callback_that_raises_inside_the_request(self):
        client = Client(lambda **kw: succeed(FakeResponse(404)))
        for request in request_calls(client, adv.boom):
            self.assertIsNone(request())  # the failure belongs to the Deferred

    def test_odd_request_values(self):
        client = FakeClient()
        cb = Recorder()
        for params in (None, 5, u"\xe9", adv.RaisingStr(), [1]):
            try:
                urllib.quote_plus(params)
            except BaseException as exc:
                expected = type(exc)
            self.assertRaises(expected, zt.getRailDetails, client, "id", params, 0, cb)
            self.assertRaises(expected, zt.getSearchDetails, client, cb, params)
            self.assertRaises(expected, zt.getGroupDetails, client, type("R", (), {"id": "i", "params": params}), cb)
        self.assertHostile(zt.getRailDetails, client, adv.RaisingStr(), "p", 0, cb)
        self.assertRaises(AttributeError, zt.getGroupDetails, client, object(), cb)
        self.assertRaises(AttributeError, zt.getPlaybackDetails, client, object(), cb)
        self.assertHostile(zt.getPlaybackDetails, client, type("T", (), {"assetId": adv.RaisingStr()}), cb)
        self.assertHostile(zt.getPlaybackDetails, client, Tile(), cb, adv.RaisingBool())
        huge = "x" * (16 << 20)
        self.assertIsNone(zt.getRailDetails(client, huge, huge, huge, cb))
        self.assertIsNone(zt.getSearchDetails(client, cb, huge))
        self.assertEqual(len(client.gets[-1]["url"]) > len(huge), True)

    def test_playback_tokens_and_settings(self):
        cb = Recorder()
        for token, expected in [({"contentCountry": "de"}, KeyError),
                                ({"contentCountry": "de", "json": None}, TypeError),
                                ({"contentCountry": "de", "json": {}}, KeyError),
                                ({"contentCountry": "de", "json": {"Token": 5}}, AttributeError),
                                ({"contentCountry": "de", "json": {"Token": u"t\xe9"}}, UnicodeEncodeError),
                                ({"contentCountry": "de", "json": {"Token": "t\xc3\xa9"}}, UnicodeDecodeError),
                                ({"contentCountry": "de", "json": {"Token": adv.RaisingEncode(u"t")}}, Hostile)]:
            client = FakeClient(token=token)
            self.assertRaises(expected, zt.getPlaybackDetails, client, Tile(), cb)
            self.assertEqual(client.gets, [])
        for deviceid, expected in [(Setting(5), TypeError), (Setting(None), TypeError),
                                   (Setting(get=adv.boom), Hostile), (None, AttributeError)]:
            config.vod.zarp.deviceid = deviceid
            self.assertRaises(expected, zt.getPlaybackDetails, FakeClient(), Tile(), cb)


    def test_token_error_keeps_its_positions_within_its_text(self):
        # The codec error for a token that is not ASCII is raised without the token;
        # the positions it reports must still lie within the text it carries, or the
        # interpreter's error handlers (codecs.lookup_error) read outside that text.
        for token, error in [(u"Secr\xe9tToken", UnicodeEncodeError), ("Secr\xc3\xa9tToken", UnicodeDecodeError)]:
            client = FakeClient({"country": "de", "contentCountry": "de", "json": {"Token": token}})
            with self.assertRaises(error) as raised:
                zt.getPlaybackDetails(client, Tile(), Recorder())
            exc = raised.exception
            self.assertEqual((exc.start, exc.end), (4, 5))
            self.assertIs(type(exc.object), type(token))
            self.assertEqual(len(exc.object), len(token))
            self.assertNotIn("Secr", exc.object)
            if error is UnicodeEncodeError:
                handlers = [("backslashreplace", u"\\ufffd"), ("xmlcharrefreplace", u"&#65533;"),
                            ("replace", u"?"), ("ignore", u"")]
            else:
                handlers = [("replace", u"\ufffd"), ("ignore", u"")]
            for handler, replacement in handlers:
                self.assertEqual(codecs.lookup_error(handler)(exc), (replacement, 5), handler)
            self.assertRaises(error, codecs.lookup_error("strict"), exc)


class Response(object):
    def __init__(self, code):
        self._code = code
        self.body = ""
        self.bodyError = None
        self.reads = 0

    @property
    def code(self):
        self.reads += 1
        if isinstance(self._code, list):
            return self._code.pop(0)
        return self._code


HANDLERS = [
    (zt.onRailDetails, lambda response, cb: (response, 0, cb)),
    (zt.onGroupDetails, lambda response, cb: (response, cb)),
    (zt.onSearchDetails, lambda response, cb: (response, cb)),
    (zt.onPlaybackDetails, lambda response, cb: (response, Tile(), cb)),
]


class HandlerTest(HostileCase):

    def test_odd_responses(self):
        for response, expected in [(None, AttributeError), (5, AttributeError), (object(), AttributeError),
                                   (Response(adv.RaisingEq()), Hostile), (Response(adv.RaisingBool()), None)]:
            for handler, args in HANDLERS:
                if expected is None:
                    self.assertIsNone(call_quietly(handler, *args(response, Recorder())))
                else:
                    self.assertRaises(expected, handler, *args(response, Recorder()))

    def test_status_whose_comparison_answers_oddly(self):
        class Code(object):
            def __ne__(self, other):
                return adv.RaisingBool()
        for handler, args in HANDLERS:
            self.assertHostile(handler, *args(Response(Code()), Recorder()))

    def test_failure_branch_errors(self):
        for handler, args in HANDLERS:
            self.assertHostile(handler, *args(Response(404), adv.boom))
            self.assertRaises(TypeError, handler, *args(Response(404), None))
            self.assertRaises(TypeError, handler, *args(Response(404), 5))
        for handler, args in HANDLERS[:3]:
            with Rebound(zt, Log=type("L", (), {"e": staticmethod(adv.boom)})):
                self.assertHostile(handler, *args(Response(404), Recorder()))
        # The playback handler reads the status a second time for the callback.
        self.assertHostile(zt.onPlaybackDetails, Response([404, adv.RaisingStr()]), Tile(),
                           lambda error: str(error))
        self.assertRaises(AttributeError, zt.onPlaybackDetails, type("R", (), {"code": property(
            lambda self, n=[0]: (n.__setitem__(0, n[0] + 1), 404 if n[0] == 1 else self.missing)[1])})(),
            Tile(), Recorder())
        self.assertRaises(TypeError, zt.onPlaybackDetails, Response(404), Tile(), lambda: None)

    def test_success_branch_errors(self):
        for names, expected in [(dict(readBody=adv.boom), Hostile), (dict(readBody=lambda r: None), AttributeError),
                                (dict(readBody=lambda r: 5), AttributeError), (dict(readBody=None), TypeError)]:
            with Rebound(zt, **names):
                for handler, args in HANDLERS:
                    self.assertRaises(expected, handler, *args(Response(200), Recorder()))

    def test_body_delivery_errors_stay_in_the_deferred(self):
        for handler, args in HANDLERS:
            response = Response(200)
            response.bodyError = Hostile("read")
            self.assertIsNone(handler(*args(response, Recorder())))
            self.assertIsNone(handler(*args(Response(200), adv.boom)))
        reactor.runUntilIdle()


# ---- skin parameters -----------------------------------------------------------------

class SkinTest(HostileCase):

    def tearDown(self):
        config.skin.primary_skin = ConfigText(default="skin.xml")
        HostileCase.tearDown(self)

    def check_caught(self, names, result=None, skin_value="skin.xml"):
        Log.clear()
        config.skin.primary_skin = Setting(skin_value) if not isinstance(skin_value, Setting) else skin_value
        with Rebound(zt, **names):
            got = zt.getZarpAnimation()
        self.assertEqual(got, result or [0, 2], names)
        self.assertEqual(len(Log.records), 1, names)
        self.assertIsInstance(Log.records[0][1], Exception)

    def test_errors_derived_from_exception_are_caught(self):
        path = zt.ZARPVOD_PATH

        class Sizes(dict):
            def __init__(self, fail_on, **kw):
                dict.__init__(self, **kw)
                self.fail_on = fail_on

            def __getitem__(self, key):
                if key == self.fail_on:
                    raise Hostile(key)
                return dict.__getitem__(self, key)
        for names in [dict(dom_skins=None), dict(dom_skins=5), dict(dom_skins=adv.RaisingIter()),
                      dict(dom_skins=[(path, "s", "x")]), dict(dom_skins=[(path,)]), dict(dom_skins=[None]),
                      dict(dom_skins=[adv.RaisingIter()]), dict(dom_skins=[(adv.RaisingEq(), "s")]),
                      dict(dom_skins=[(path, "s")], loadSingleSkinData=adv.boom),
                      dict(dom_skins=[(path, "s")], ZARPVOD_PATH=DELETE),
                      dict(dom_skins=[(path, "s")], loadSingleSkinData=DELETE),
                      dict(componentSizes=None), dict(componentSizes=Sizes("ZarpAnimation")),
                      dict(componentSizes={"ZarpAnimation": adv.RaisingBool()}),
                      dict(componentSizes={"ZarpAnimation": [1]}), dict(componentSizes=DELETE),
                      dict(config=DELETE)]:
            self.check_caught(names)
        self.check_caught(dict(componentSizes=Sizes("PictureBorder", ZarpAnimation={"Animation": 3})), [3, 2])
        for skin_value in (None, 5, adv.RaisingEq(), Setting(get=adv.boom)):
            self.check_caught({}, skin_value=skin_value)

    def test_other_errors_pass(self):
        config.skin.primary_skin = Setting(get=lambda: (_ for _ in ()).throw(KeyboardInterrupt))
        self.assertRaises(KeyboardInterrupt, zt.getZarpAnimation)
        config.skin.primary_skin = Setting(None)
        for names, expected in [(dict(Log=DELETE), NameError), (dict(Log=None), AttributeError),
                                (dict(Log=type("L", (), {"e": staticmethod(adv.boom)})), Hostile)]:
            with Rebound(zt, **names):
                self.assertRaises(expected, zt.getZarpAnimation)

    def test_odd_sizes_are_passed_on(self):
        odd = adv.RaisingStr()
        sizes = {"ZarpAnimation": {"Animation": odd}, "PictureBorder": adv.OddGet(odd, a=1)}
        with Rebound(zt, componentSizes=sizes):
            result = zt.getZarpAnimation()
        self.assertIs(result[0], odd)
        self.assertIs(result[1], odd)


if __name__ == "__main__":
    unittest.main()
