"""The module frame: namespace, function objects, argument conventions, traceback
entries, look-ups and the failures of initialisation."""
from __future__ import print_function

import os
import shutil
import sys
import tempfile
import traceback
import types
import unittest

import support

zt = support.load()

NAMESPACE_ROWS = [
    "__builtins__", "Log", "pathExists", "resolveFilename", "SCOPE_PLUGINS", "SCOPE_CONFIG",
    "config", "dom_skins", "loadSingleSkinData", "componentSizes", "reactor", "threads",
    "readBody", "sys", "os", "threading", "json", "urllib", "uuid", "hashlib", "datetime",
    "time", "collections", "rmtree", "eAudioManager", "ZARPTMPDIR", "ZARPVOD_PATH",
    "ZARPVOD_CONFIG", "ZARPMAINURL", "ZARPSEARCHURL", "cleanexit", "GetTempDir",
    "GetLanguage", "get_random_uuid", "pathRemove", "utc2local", "getZarpAnimation",
    "RailTile", "RailItem", "Rail", "onRailDetails", "getRailDetails", "onPlaybackDetails",
    "getPlaybackDetails", "onGroupDetails", "getGroupDetails", "onSearchDetails",
    "getSearchDetails", "__test__",
]

MODULE_FUNCTIONS = [
    "cleanexit", "GetTempDir", "GetLanguage", "get_random_uuid", "pathRemove", "utc2local",
    "getZarpAnimation", "onRailDetails", "getRailDetails", "onPlaybackDetails",
    "getPlaybackDetails", "onGroupDetails", "getGroupDetails", "onSearchDetails",
    "getSearchDetails",
]

METHODS = [("RailTile", ["__init__", "getPicPath"]), ("RailItem", ["__init__", "__lt__"]),
           ("Rail", ["__init__"])]


def raised(fn, *args, **kwargs):
    """The exception that fn(*args, **kwargs) raises and the traceback entries below the caller."""
    try:
        fn(*args, **kwargs)
    except BaseException as exc:
        return exc, traceback.extract_tb(sys.exc_info()[2])[1:]
    raise AssertionError("%r did not raise" % (fn,))


class NamespaceTest(unittest.TestCase):

    def test_every_row_is_bound_and_nothing_else(self):
        interpreter_names = {"__name__", "__doc__", "__package__", "__file__"}
        self.assertEqual(set(zt.__dict__) - interpreter_names, set(NAMESPACE_ROWS))
        self.assertIsNone(zt.__doc__)
        self.assertFalse(hasattr(zt, "__all__"))

    def test_imported_and_constant_values(self):
        import __builtin__
        import shutil as shutil_module
        import urllib as urllib_module
        import enigma
        import skin
        from Tools import Directories, Log
        from twisted.internet import reactor, threads
        from twisted.web.client import readBody
        self.assertIs(zt.__builtins__, __builtin__)
        self.assertIs(zt.Log, Log.Log)
        self.assertIs(zt.pathExists, Directories.pathExists)
        self.assertIs(zt.componentSizes, skin.componentSizes)
        self.assertIs(zt.reactor, reactor)
        self.assertIs(zt.threads, threads)
        self.assertIs(zt.readBody, readBody)
        self.assertIs(zt.urllib, urllib_module)
        self.assertIs(zt.rmtree, shutil_module.rmtree)
        self.assertIs(zt.eAudioManager, enigma.eAudioManager)
        self.assertEqual(zt.ZARPTMPDIR, ".zarp")
        self.assertEqual(zt.ZARPVOD_PATH,
                         Directories.resolveFilename(Directories.SCOPE_PLUGINS, "Extensions/ZarpVod/"))
        self.assertEqual(zt.ZARPVOD_CONFIG,
                         Directories.resolveFilename(Directories.SCOPE_CONFIG, "ZarpVod.json"))
        for url in (zt.ZARPMAINURL, zt.ZARPSEARCHURL):
            self.assertIsInstance(url, str)
            self.assertTrue(url.startswith("https://") and url.endswith("/"), url)
        # The build says which URLs it compiled in (ZARP_MAIN_URL / ZARP_SEARCH_URL or
        # the placeholders); run by hand without them, only the form is checked.
        for name, url in (("ZARP_BUILT_MAIN_URL", zt.ZARPMAINURL), ("ZARP_BUILT_SEARCH_URL", zt.ZARPSEARCHURL)):
            if os.environ.get(name):
                self.assertEqual(url, os.environ[name])
        self.assertEqual(zt.__test__, {})

    def test_rows_are_bound_in_order(self):
        # An import hook and a resolveFilename of our own see which names were
        # already bound at each import and each resolution.
        code = r"""
import __builtin__, sys
seen = []
real_import = __builtin__.__import__
def hook(name, globals=None, locals=None, fromlist=None, level=-1):
    if globals is not None and globals.get('__name__') == 'src.zarptools':
        seen.append((name, tuple(fromlist or ()), level, sorted(globals), locals))
    return real_import(name, globals, locals, fromlist, level)
__builtin__.__import__ = hook
import Tools.Directories as D
real_resolve = D.resolveFilename
def resolve(scope, base='', path_prefix=None):
    seen.append(('resolve', base, sorted(sys.modules['src.zarptools'].__dict__)))
    return real_resolve(scope, base, path_prefix)
D.resolveFilename = resolve
import src.zarptools
for entry in seen:
    print(repr(entry))
"""
        rc, out, err = support.run_python(code)
        self.assertEqual(rc, 0, err)
        seen = [eval(line) for line in out.splitlines()]
        imports = [(e[0], e[1]) for e in seen if e[0] != "resolve"]
        self.assertEqual(imports, [
            ("Tools.Log", ("Log",)),
            ("Tools.Directories", ("pathExists", "resolveFilename", "SCOPE_PLUGINS", "SCOPE_CONFIG")),
            ("Components.config", ("config",)),
            ("skin", ("dom_skins", "loadSingleSkinData", "componentSizes")),
            ("twisted.internet", ("reactor", "threads")),
            ("twisted.web.client", ("readBody",)),
            ("sys", ()), ("os", ()), ("threading", ()), ("json", ()), ("urllib", ()),
            ("uuid", ()), ("hashlib", ()), ("datetime", ()), ("time", ()), ("collections", ()),
            ("shutil", ("rmtree",)), ("enigma", ("eAudioManager",)),
        ])
        module_rows = [row for row in NAMESPACE_ROWS]
        for entry in seen:
            if entry[0] == "resolve":
                row = {"Extensions/ZarpVod/": "ZARPVOD_PATH", "ZarpVod.json": "ZARPVOD_CONFIG"}[entry[1]]
                bound = entry[2]
            else:
                self.assertEqual(entry[2], -1)
                self.assertEqual(entry[4], {})
                row = entry[1][0] if entry[1] else entry[0]
                bound = entry[3]
            # Exactly the rows before this one are bound when it is made.
            expected = set(module_rows[:module_rows.index(row)])
            self.assertEqual(set(bound) - {"__name__", "__doc__", "__package__"}, expected, row)

    def test_import_under_another_dotted_name(self):
        tmp = tempfile.mkdtemp()
        try:
            pkg = os.path.join(tmp, "a", "b")
            os.makedirs(pkg)
            for d in (os.path.join(tmp, "a"), pkg):
                open(os.path.join(d, "__init__.py"), "w").close()
            so = os.path.join(support.PKG_DIR, "src", "zarptools.so")
            shutil.copy(so, os.path.join(pkg, "zarptools.so"))
            shutil.copy(so, os.path.join(tmp, "zarptools.so"))
            code = ("import zarptools, a.b.zarptools as z2\n"
                    "for m in (zarptools, z2):\n"
                    "    print(' '.join([m.__name__, m.RailTile.__module__, m.GetTempDir.__module__]))\n")
            rc, out, err = support.run_python(code, extra_path=[tmp])
        finally:
            shutil.rmtree(tmp)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines(), ["zarptools src.zarptools src.zarptools",
                                            "a.b.zarptools src.zarptools src.zarptools"])


class InitFailureTest(unittest.TestCase):

    REPORT = r"""
import sys, traceback
{prepare}
try:
    import src.zarptools
except ImportError as exc:
    entry = traceback.extract_tb(sys.exc_info()[2])[-1]
    print(repr(str(exc)))
    print(repr((entry[0], entry[2])))
    print(repr(sorted(sys.modules['src.zarptools'].__dict__)))
else:
    print('imported')
"""

    def run_failing_import(self, prepare):
        rc, out, err = support.run_python(self.REPORT.format(prepare=prepare))
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 3, out)
        return [eval(line) for line in lines]

    def test_missing_host_module(self):
        message, entry, names = self.run_failing_import("sys.modules['enigma'] = None")
        self.assertEqual(message, "No module named enigma")
        self.assertEqual(entry, ("src/zarptools", "init src.zarptools"))
        index = NAMESPACE_ROWS.index("eAudioManager")
        for name in NAMESPACE_ROWS[:index]:
            self.assertIn(name, names)
        for name in NAMESPACE_ROWS[index:]:
            self.assertNotIn(name, names)

    def test_host_module_without_the_name(self):
        message, entry, names = self.run_failing_import(
            "import types, Tools\nsys.modules['Tools.Log'] = types.ModuleType('Tools.Log')")
        self.assertEqual(message, "cannot import name Log")
        self.assertEqual(entry, ("src/zarptools", "init src.zarptools"))
        self.assertEqual(set(names) - {"__name__", "__doc__", "__package__"}, {"__builtins__"})


class FunctionObjectTest(unittest.TestCase):

    def test_module_functions(self):
        for name in MODULE_FUNCTIONS:
            fn = getattr(zt, name)
            self.assertEqual(fn.__name__, name)
            self.assertEqual(fn.__qualname__, name)
            self.assertEqual(fn.__module__, "src.zarptools")
            self.assertIsNone(fn.__doc__)
            self.assertIs(fn.__globals__, zt.__dict__)
            self.assertEqual(fn.__defaults__, (None,) if name == "getPlaybackDetails" else None)

    def test_defaults_are_the_definitions_own(self):
        # The default is the one of the definition, not a value shared with anything
        # a call can reach: pin left out gives None, by position and by keyword.
        self.assertEqual(zt.getPlaybackDetails.func_defaults, (None,))
        with self.assertRaises((AttributeError, TypeError)):
            zt.getPlaybackDetails.__defaults__ = ("x",)
        self.assertEqual(zt.getPlaybackDetails.__defaults__, (None,))

    def test_classes_and_methods(self):
        for cls_name, methods in METHODS:
            cls = getattr(zt, cls_name)
            self.assertIs(type(cls), type)
            self.assertEqual(cls.__bases__, (object,))
            self.assertEqual(cls.__name__, cls_name)
            self.assertEqual(cls.__module__, "src.zarptools")
            self.assertEqual(cls.__qualname__, cls_name)
            own = set(cls.__dict__) - {"__module__", "__qualname__", "__dict__", "__weakref__", "__doc__"}
            self.assertEqual(own, set(methods))
            instance = object.__new__(cls)
            for method in methods:
                fn = cls.__dict__[method]
                self.assertEqual(fn.__qualname__, "%s.%s" % (cls_name, method))
                self.assertEqual(fn.__name__, method)
                self.assertIsNone(fn.__defaults__)
                unbound = getattr(cls, method)
                self.assertIsInstance(unbound, types.MethodType)
                self.assertIsNone(unbound.__self__)
                bound = getattr(instance, method)
                self.assertIs(bound.__self__, instance)
                self.assertIs(bound.__func__, fn)


NOARGS = "%s() takes no arguments (%d given)"
NOKW = "%s() takes no keyword arguments"
ONEARG = "%s() takes exactly one argument (%d given)"


def count(name, how, expected, given):
    return "%s() takes %s %d positional argument%s (%d given)" % (
        name, how, expected, "" if expected == 1 else "s", given)


class ArgumentConventionTest(unittest.TestCase):

    def cases(self):
        tile = object.__new__(zt.RailTile)
        item = object.__new__(zt.RailItem)
        rail = object.__new__(zt.Rail)
        c = []
        for name in ("GetTempDir", "GetLanguage", "get_random_uuid", "getZarpAnimation"):
            f = getattr(zt, name)
            c += [(f, (1,), {}, NOARGS % (name, 1)), (f, (1, 2), {}, NOARGS % (name, 2)),
                  (f, (), {"x": 1}, NOKW % name), (f, (1,), {"x": 1}, NOKW % name)]
        for name, param in (("cleanexit", "name"), ("pathRemove", "path"), ("utc2local", "date_string")):
            f = getattr(zt, name)
            c += [(f, (), {}, ONEARG % (name, 0)), (f, (1, 2), {}, ONEARG % (name, 2)),
                  (f, (), {param: 1}, NOKW % name), (f, (1,), {param: 1}, NOKW % name),
                  (f, (1, 2, 3), {"other": 1}, NOKW % name)]
        signatures = [
            ("onRailDetails", zt.onRailDetails, ["response", "index", "callback"]),
            ("getRailDetails", zt.getRailDetails, ["Czarp", "id", "params", "index", "callback"]),
            ("onPlaybackDetails", zt.onPlaybackDetails, ["response", "item", "callback"]),
            ("onGroupDetails", zt.onGroupDetails, ["response", "callback"]),
            ("getGroupDetails", zt.getGroupDetails, ["Czarp", "rail", "callback"]),
            ("onSearchDetails", zt.onSearchDetails, ["response", "callback"]),
            ("getSearchDetails", zt.getSearchDetails, ["Czarp", "callback", "string"]),
            ("__init__", tile.__init__, ["json"]),
            ("getPicPath", tile.getPicPath, ["url", "typ"]),
            ("__init__", item.__init__, ["json", "index"]),
            ("__lt__", item.__lt__, ["other"]),
            ("__init__", rail.__init__, ["json"]),
        ]
        for name, f, params in signatures:
            offset = 1 if name in ("__init__", "getPicPath", "__lt__") else 0
            n = len(params) + offset
            c += [
                (f, (), {}, count(name, "exactly", n, offset)),
                (f, (0,) * (len(params) + 1), {}, count(name, "exactly", n, n + 1)),
                # A missing parameter is reported before the stray keyword.
                (f, (0,) * (len(params) - 1), {"stray": 1}, count(name, "exactly", n, n - 1)),
                (f, (0,) * len(params), {"stray": 1},
                 "%s() got an unexpected keyword argument 'stray'" % name),
                (f, (0,) * len(params), {params[0]: 1},
                 "%s() got multiple values for keyword argument '%s'" % (name, params[0])),
                (f, (0,) * len(params), {u"stray\xe9": 1},
                 "%s() got an unexpected keyword argument 'stray\\xe9'" % name),
            ]
            # The first missing one by name, counting what came before it.
            if len(params) > 1:
                kw = {p: 0 for p in params[1:]}
                c.append((f, (), kw, count(name, "exactly", n, offset)))
                kw = {params[0]: 0, params[-1]: 0}
                if len(params) > 2:
                    c.append((f, (), kw, count(name, "exactly", n, offset + 1)))
        play = zt.getPlaybackDetails
        c += [
            (play, (1, 2), {}, count("getPlaybackDetails", "at least", 3, 2)),
            (play, (1, 2, 3, 4, 5), {}, count("getPlaybackDetails", "at most", 4, 5)),
            (play, (), {"item": 1, "callback": 2, "pin": 3}, count("getPlaybackDetails", "at least", 3, 0)),
            (play, (1, 2, 3, 4), {"pin": 3},
             "getPlaybackDetails() got multiple values for keyword argument 'pin'"),
            (play, (1, 2, 3), {"pinn": 3}, "getPlaybackDetails() got an unexpected keyword argument 'pinn'"),
        ]
        return c

    def test_refused_arguments(self):
        for f, args, kwargs, message in self.cases():
            exc, _ = raised(f, *args, **kwargs)
            self.assertIs(type(exc), TypeError, (f, args, kwargs, exc))
            self.assertEqual(str(exc), message, (args, kwargs))

    def test_keyword_that_is_no_string(self):
        # The interpreter refuses non-string keywords in a call with **; a call
        # through the C API reaches the function with them.
        import ctypes
        api = ctypes.pythonapi
        api.PyObject_Call.restype = ctypes.py_object
        api.PyObject_Call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
        exc, _ = raised(api.PyObject_Call, zt.getSearchDetails, (1, 2, 3), {1: 2})
        self.assertEqual(str(exc), "getSearchDetails() keywords must be strings")

    def test_accepted_forms(self):
        # An accepted call reaches the body, whose first step reads Czarp.token.
        def reaches_body(f, *args, **kwargs):
            with self.assertRaises(AttributeError) as caught:
                f(*args, **kwargs)
            self.assertIn("'token'", str(caught.exception))
        reaches_body(zt.getPlaybackDetails, 1, 2, 3)
        reaches_body(zt.getPlaybackDetails, Czarp=1, item=2, callback=3, pin=4)
        reaches_body(zt.getSearchDetails, 1, string=3, callback=2)
        reaches_body(zt.getSearchDetails, 1, 2, 3, **{})
        reaches_body(zt.getRailDetails, **{u"Czarp": 1, "id": 2, "params": 3, "index": 4, "callback": 5})
        self.assertIsNone(zt.cleanexit(object()))
        self.assertEqual(zt.GetTempDir(**{}), zt.GetTempDir())

    def test_argument_errors_carry_an_entry_only_for_keyword_functions(self):
        _, entries = raised(zt.GetTempDir, 1)
        self.assertEqual(entries, [])
        _, entries = raised(zt.pathRemove)
        self.assertEqual(entries, [])
        _, entries = raised(zt.getRailDetails, 1)
        self.assertEqual([(e[0], e[2]) for e in entries], [("src/zarptools", "src.zarptools.getRailDetails")])
        _, entries = raised(zt.RailItem)
        self.assertEqual([(e[0], e[2]) for e in entries],
                         [("src/zarptools", "src.zarptools.RailItem.__init__")])

    def test_refcounts_of_refused_calls(self):
        arg, kw_value = object(), object()
        for f, args, kwargs, _ in self.cases():
            args = tuple(arg for _ in args)
            kwargs = dict((k, kw_value) for k in kwargs)
            support.assert_no_reference_moved(self, lambda: f(*args, **kwargs), [None, arg, kw_value, f],
                                              (f, args, kwargs))


class LookupAndTracebackTest(unittest.TestCase):

    def tearDown(self):
        zt.ZARPTMPDIR = ".zarp"
        support.define_plugin_settings()

    def test_rebound_and_deleted_names(self):
        zt.ZARPTMPDIR = "pics"
        self.assertEqual(zt.GetTempDir(), "/var/cache/pics")
        del zt.ZARPTMPDIR
        exc, entries = raised(zt.GetTempDir)
        self.assertIs(type(exc), NameError)
        self.assertEqual(str(exc), "name 'ZARPTMPDIR' is not defined")
        self.assertEqual(len(entries), 1)
        self.assertEqual((entries[0][0], entries[0][2]), ("src/zarptools", "src.zarptools.GetTempDir"))

    def test_builtins_are_the_fallback(self):
        import __builtin__
        __builtin__.ZARPTMPDIR = "from-builtins"
        try:
            del zt.ZARPTMPDIR
            self.assertEqual(zt.GetTempDir(), "/var/cache/from-builtins")
        finally:
            del __builtin__.ZARPTMPDIR

    def test_traceback_frame_globals_are_the_namespace(self):
        del zt.ZARPTMPDIR
        try:
            zt.GetTempDir()
        except NameError:
            tb = sys.exc_info()[2]
        while tb.tb_next is not None:
            tb = tb.tb_next
        self.assertIs(tb.tb_frame.f_globals, zt.__dict__)
        self.assertEqual(tb.tb_frame.f_code.co_name, "src.zarptools.GetTempDir")
        self.assertEqual(tb.tb_frame.f_code.co_filename, "src/zarptools")
        self.assertEqual(tb.tb_lineno, tb.tb_frame.f_code.co_firstlineno)

    def test_the_failing_line_belongs_to_its_call(self):
        # The tile fails at its Start step; releasing its locals afterwards runs a
        # __del__ that makes failing calls into the module, on this thread or on
        # another one that takes the lock meanwhile. The tile's entry keeps its line.
        import threading

        def failing_calls():
            for text in ("2x", "2y"):
                try:
                    zt.utc2local(text)
                except ValueError:
                    pass

        def in_thread():
            thread = threading.Thread(target=failing_calls)
            thread.start()
            thread.join()

        def related_of(hook):
            class Related(list):
                def __del__(self):
                    if hook is not None:
                        hook()

            class Record(dict):
                def get(self, key, *default):
                    # A new list each time: the tile's local is its only owner.
                    return Related() if key == "Related" else dict.get(self, key, *default)
            return Record({"Id": u"t", "AssetId": u"a", "Start": u"2bad"})

        def entries(hook):
            exc, tb = raised(zt.RailTile, related_of(hook))
            self.assertIs(type(exc), ValueError)
            return [(entry[2], entry[1]) for entry in tb]

        alone = entries(None)
        self.assertEqual([name for name, _ in alone[:2]], ["src.zarptools.RailTile.__init__", "src.zarptools.utc2local"])
        for label, hook in [("this thread", failing_calls), ("another thread", in_thread)]:
            self.assertEqual(entries(hook), alone, label)


if __name__ == "__main__":
    unittest.main()
