"""src/zarptools.pyi against the live module: the same names, the same parameters in the
same order and kind, the same defaults, the same attributes; the copy beside the built
object; and a type checker's reading of the stubs and of plugin code that uses them.

The module's functions carry no code objects, so their parameters are read from how they
take arguments: the count from the wrong-number text of a call with none (or one too
many), each name from the multiple-values text of a call that gives it twice, and the
order from calls that give a prefix of the names by keyword, which fail at the first
missing one with the count of those given. None of these calls runs a function's body."""
from __future__ import print_function

import ast
import distutils.spawn
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import support

zt = support.load()

STUBS = os.path.join(support.REPO_DIR, "src", "zarptools.pyi")
INTERPRETER_NAMES = {"__builtins__", "__name__", "__doc__", "__package__", "__file__"}
# Names the stubs define for their own annotations; the module has none of them.
STUB_ONLY = {"Record", "ImageEntry", "_Playable"}
PROBE = object()


def read_stubs():
    # A stub's value `...` is Python 3 syntax: this parser reads it as None, a value
    # nothing here looks at.
    with open(STUBS) as f:
        return ast.parse(f.read().replace(" = ...  # type: ", " = None  # type: "), STUBS)


class Signature(object):
    def __init__(self, node, method=False):
        args = node.args
        names = [a.id for a in args.args]
        self.self_name = names.pop(0) if method else None
        self.names = names
        self.defaults = tuple(ast.literal_eval(d) for d in args.defaults)
        self.positional_only = bool(names) and all(n.startswith("__") for n in names)
        self.required = len(names) - len(self.defaults)
        self.varargs = args.vararg or args.kwarg


def stub_tables():
    """(module names, functions {name: Signature}, classes {name: (methods, attributes)})."""
    names, functions, classes = set(), {}, {}
    for node in read_stubs().body:
        if isinstance(node, ast.Import):
            names.update(alias.asname or alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            if node.module not in ("typing", "typing_extensions"):
                names.update(alias.asname or alias.name for alias in node.names)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
        elif isinstance(node, ast.FunctionDef):
            functions[node.name] = Signature(node)
        elif isinstance(node, ast.ClassDef):
            methods, attributes = {}, set()
            for inner in node.body:
                if isinstance(inner, ast.FunctionDef):
                    methods[inner.name] = Signature(inner, method=True)
                elif isinstance(inner, ast.Assign):
                    attributes.update(t.id for t in inner.targets)
            if node.name not in STUB_ONLY:
                classes[node.name] = (methods, attributes)
    return names - STUB_ONLY, functions, classes


def type_error(call):
    try:
        call()
    except TypeError as error:
        return str(error)
    raise AssertionError("no TypeError")


def some_tile():
    return zt.RailTile({"Id": u"t", "AssetId": u"a", "NavigateTo": u"g", "NavParams": u"p",
                        "Image": {"Id": "i", "ImageMimeType": "png"}})


def some_item():
    return zt.RailItem({"Id": u"r", "Params": u"", "StartPosition": 0, "ContinuousPlayEnabled": False,
                        "Type": u"T", "Tiles": []}, 0)


class StubsTest(unittest.TestCase):
    def assert_takes(self, label, fn, signature, python_name, offset=0):
        """fn takes what the signature says; offset is 1 for a bound method (self)."""
        self.assertFalse(signature.varargs, label)
        n = len(signature.names)
        if n == 0:
            self.assertEqual(type_error(lambda: fn(PROBE)),
                             "%s() takes no arguments (1 given)" % python_name, label)
            return
        if signature.positional_only:
            self.assertEqual(n, 1, label)
            self.assertEqual(type_error(lambda: fn()),
                             "%s() takes exactly one argument (0 given)" % python_name, label)
            return
        # The count: none given.
        how = "at least" if signature.defaults else "exactly"
        expected = signature.required + offset
        self.assertEqual(type_error(lambda: fn()), "%s() takes %s %d positional argument%s (%d given)"
                         % (python_name, how, expected, "" if expected == 1 else "s", offset), label)
        # Each name: given twice.
        for name in signature.names:
            text = type_error(lambda: fn(*[PROBE] * n, **{name: PROBE}))
            self.assertEqual(text, "%s() got multiple values for keyword argument '%s'" % (python_name, name),
                             "%s: %s" % (label, name))
        # The order: a prefix by keyword fails at the first missing one.
        for i in range(1, signature.required):
            text = type_error(lambda: fn(**dict((name, PROBE) for name in signature.names[:i])))
            self.assertTrue(text.endswith("(%d given)" % (i + offset)), "%s: %s" % (label, text))

    def test_the_stubs_name_exactly_the_namespace(self):
        names, functions, classes = stub_tables()
        live = set(vars(zt)) - INTERPRETER_NAMES
        stubbed = names | set(functions) | set(classes)
        self.assertEqual(sorted(live - stubbed), [], "in the module, not in the stubs")
        self.assertEqual(sorted(stubbed - live), [], "in the stubs, not in the module")
        self.assertEqual(sorted(n for n in live if getattr(getattr(zt, n), "__module__", None) == "src.zarptools"
                                and isinstance(getattr(zt, n), type)), sorted(classes))
        function_type = type(zt.GetTempDir)
        self.assertEqual(sorted(n for n in live if type(getattr(zt, n)) is function_type), sorted(functions))

    def test_every_function_takes_the_parameters_of_its_stub(self):
        _, functions, _ = stub_tables()
        for name, signature in sorted(functions.items()):
            fn = getattr(zt, name)
            self.assert_takes(name, fn, signature, name)
            self.assertEqual(fn.__defaults__, signature.defaults or None, name)

    def test_every_class_has_the_methods_and_attributes_of_its_stub(self):
        _, _, classes = stub_tables()
        instances = {"RailTile": some_tile(), "RailItem": some_item(), "Rail": zt.Rail({})}
        self.assertEqual(sorted(instances), sorted(classes))
        for class_name, (methods, attributes) in sorted(classes.items()):
            cls, instance = getattr(zt, class_name), instances[class_name]
            own = set(k for k in vars(cls) if k not in ("__module__", "__qualname__", "__doc__",
                                                         "__dict__", "__weakref__"))
            self.assertEqual(sorted(own), sorted(methods), class_name)
            self.assertEqual(sorted(vars(instance)), sorted(attributes), class_name)
            for name, signature in sorted(methods.items()):
                label = "%s.%s" % (class_name, name)
                self.assertEqual(signature.self_name, "self", label)
                if name == "__init__":
                    self.assert_takes(label, cls, signature, name, offset=1)
                else:
                    self.assert_takes(label, getattr(instance, name), signature, name, offset=1)
                self.assertEqual(getattr(cls.__dict__[name], "__defaults__", None), signature.defaults or None,
                                 label)

    def test_the_build_has_the_stubs_beside_the_object(self):
        beside = os.path.join(os.path.dirname(zt.__file__), "zarptools.pyi")
        with open(beside) as built, open(STUBS) as source:
            self.assertEqual(built.read(), source.read())

    def test_annotations_are_type_comments_that_name_every_parameter(self):
        # Each def is followed by its "# type: (...) -> ..." line, one type per parameter
        # (self excluded), so that checkers of Python 2 code read them.
        with open(STUBS) as f:
            lines = f.read().splitlines()
        defs = [(i, l) for i, l in enumerate(lines) if l.lstrip().startswith("def ")]
        self.assertTrue(defs)
        for i, line in defs:
            comment = lines[i + 1].strip()
            self.assertTrue(comment.startswith("# type: (") and " -> " in comment, line)
            params = [p.strip() for p in re.match(r".*\((.*)\):", line).group(1).split(",") if p.strip()]
            params = [p for p in params if p != "self"]
            types = comment[len("# type: ("):comment.rindex(") -> ")]
            depth, count = 0, 1 if types.strip() else 0
            for c in types:
                depth += c in "[(" and 1 or c in "])" and -1 or 0
                count += c == "," and depth == 0
            self.assertEqual(count, len(params), line)


MYPY = distutils.spawn.find_executable("mypy")
# The newest Python the Debian type checker still accepts for code that also runs on 2.7.
MYPY_PYTHON = "3.7"
# Plugin code checked against the stubs: (what it does, its source, the start of the one
# error it must give, or None for none at all).
PLUGIN_CODE = [
    ("uses the stubs as documented", """
        import src.zarptools as z

        class Asset(object):
            assetId = "asset-1"

        def on_playback(body=None, item=None, error=None):
            # type: (...) -> None
            pass

        tile = z.RailTile({"Id": u"t", "AssetId": u"a"})
        start = tile.start
        if start is not None:
            print(start.year, tile.image["thumb"]["path"], tile.subvideos[0].title)
        z.getPlaybackDetails(None, tile, on_playback)
        z.getPlaybackDetails(None, Asset(), on_playback, pin="1234")
        print(z.utc2local(u"2024-06-02T17:00:00Z"), z.ZARPMAINURL + "misl/v2/", z.Log)
        """, None),
    ("a missing argument", """
        import src.zarptools as z
        z.RailTile()
        """, 'Missing positional argument "json" in call to "RailTile"'),
    ("a misspelt attribute", """
        import src.zarptools as z
        print(z.RailTile({}).titel)
        """, '"RailTile" has no attribute "titel"'),
    ("an Optional used as its value", """
        import src.zarptools as z
        print(z.utc2local("2024-06-02T17:00:00Z").year)
        """, 'Item "None" of "Optional[datetime]" has no attribute "year"'),
    ("a playback item without assetId", """
        import src.zarptools as z
        z.getPlaybackDetails(None, object(), lambda *args, **kw: None)
        """, 'Argument 2 to "getPlaybackDetails" has incompatible type "object"'),
]


@unittest.skipUnless(MYPY, "no type checker installed (mypy: apt-get install mypy)")
class TypeCheckerTest(unittest.TestCase):
    def mypy(self, root, *paths):
        """mypy's error lines for `paths` below `root`, where src/ holds the stubs. It runs
        in an environment of its own: none of this interpreter's settings or preloads."""
        env = dict((k, v) for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_", "ASAN", "UBSAN")))
        proc = subprocess.Popen([MYPY, "--python-version", MYPY_PYTHON, "--no-error-summary", "--cache-dir",
                                 os.path.join(root, ".cache")] + list(paths), cwd=root, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate()
        self.assertEqual(err, "", err)
        return [line for line in out.splitlines() if ": error: " in line]

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zarp-stubs-")
        os.mkdir(os.path.join(self.root, "src"))
        open(os.path.join(self.root, "src", "__init__.pyi"), "w").close()
        shutil.copy(STUBS, os.path.join(self.root, "src"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_the_checker_reports_nothing_in_the_stubs(self):
        self.assertEqual(self.mypy(self.root, os.path.join("src", "zarptools.pyi")), [])

    def test_plugin_code_is_checked_against_the_stubs(self):
        names = []
        for i, (_, source, _) in enumerate(PLUGIN_CODE):
            names.append("plugin_%d.py" % i)
            with open(os.path.join(self.root, names[-1]), "w") as f:
                f.write(textwrap.dedent(source).lstrip())
        errors = self.mypy(self.root, *names)
        for name, (what, _, expected) in zip(names, PLUGIN_CODE):
            found = [line.split(": error: ", 1)[1] for line in errors if line.startswith(name + ":")]
            if expected is None:
                self.assertEqual(found, [], what)
            else:
                self.assertEqual(len(found), 1, "%s: %s" % (what, found))
                self.assertTrue(found[0].startswith(expected), "%s: %s" % (what, found[0]))


if __name__ == "__main__":
    unittest.main()
