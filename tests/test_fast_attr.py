"""The guards of the host attribute reads and of the module's own method calls: what
the interpreter's look-up and call give.

Every suite also runs on the general path (make test); what is left here is what the
guards meet. The settings are read as config.vod.zarp.tmpdir.getValue(). Each tree here puts an
odd object at one level: `__getattr__` of every kind, instance dicts, class
attributes, data descriptors, slots, old-style instances, `__getattribute__`
overrides, metaclasses. The expectation is the same expression evaluated by the
interpreter: the same result or exception, and the same calls into the objects in
the same order. Tiles are compared with subclasses whose attribute reads take the
interpreter's general path, and with the names of the namespace rebound.
"""
from __future__ import print_function

import functools
import sys
import traceback
import types
import unittest

import support

zt = support.load()

from Components import config as host_config  # noqa: E402

LOG = []


def outcome(fn):
    try:
        value = fn()
    except Exception as e:  # noqa: BLE001 -- the exception is what is compared
        return ["raised", type(e).__name__, str(e)]
    return ["value", type(value).__name__, repr(value)]


def hook(self, name):
    """A section's `__getattr__`, as the host's: children by name, KeyError if unknown."""
    LOG.append(("getattr", type(self).__name__, name))
    if name.startswith("__"):
        raise AttributeError(name)
    return self._children[name]


def hooked(base=object, **extra):
    namespace = {"__getattr__": hook}
    namespace.update(extra)
    return type("Hooked", (base,), namespace)


def with_children(obj, name, child):
    obj.__dict__["_children"] = {name: child}
    return obj


def logged_property(name, child):
    def read(self):
        LOG.append(("property", name))
        return child
    return property(read)


def raising_property(name):
    def read(self):
        LOG.append(("property", name))
        raise AttributeError("property " + name)
    return property(read)


class LoudDict(dict):
    """An instance dict whose overrides the generic look-up must not call."""

    def __getitem__(self, key):
        LOG.append(("dict getitem", key))
        return dict.__getitem__(self, key)

    def __contains__(self, key):
        LOG.append(("dict contains", key))
        return dict.__contains__(self, key)

    def get(self, key, default=None):
        LOG.append(("dict get", key))
        return dict.get(self, key, default)

    def __missing__(self, key):
        LOG.append(("dict missing", key))
        raise KeyError(key)


class Caller(object):
    """A `__getattr__` without `__get__`: called with the name alone."""

    def __init__(self, child):
        self.child = child

    def __call__(self, name):
        LOG.append(("caller", name))
        return self.child


class Binder(object):
    """A `__getattr__` whose `__get__` is Python code."""

    def __init__(self, child):
        self.child = child

    def __get__(self, obj, owner):
        LOG.append(("bind", type(obj).__name__, owner.__name__))
        return lambda name: (LOG.append(("bound", name)), self.child)[1]


# Each maker gives an object whose attribute `name` is `child`, or fails to, its own way.
def section_makers():
    makers = {}

    def add(label):
        def register(fn):
            makers[label] = fn
            return fn
        return register

    @add("getattr")
    def _(name, child):
        return with_children(hooked()(), name, child)

    @add("getattr raising AttributeError")
    def _(name, child):
        def refuse(self, attr):
            LOG.append(("refuse", attr))
            raise AttributeError("refused " + attr)
        return type("Refusing", (object,), {"__getattr__": refuse})()

    @add("getattr of an unknown child")
    def _(name, child):
        return with_children(hooked()(), "other", child)

    @add("instance dict")
    def _(name, child):
        obj = with_children(hooked()(), name, "not this one")
        obj.__dict__[name] = child
        return obj

    @add("class attribute")
    def _(name, child):
        return with_children(hooked(**{name: child})(), name, "not this one")

    @add("inherited class attribute")
    def _(name, child):
        return with_children(type("Derived", (hooked(**{name: child}),), {})(), name, "not this one")

    @add("property")
    def _(name, child):
        return with_children(hooked(**{name: logged_property(name, child)})(), name, "not this one")

    @add("property raising AttributeError")
    def _(name, child):
        return with_children(hooked(**{name: raising_property(name)})(), name, child)

    @add("slot set")
    def _(name, child):
        cls = type("Slotted", (object,), {"__slots__": (name, "_children"), "__getattr__": hook})
        obj = cls()
        setattr(obj, name, child)
        obj._children = {name: "not this one"}
        return obj

    @add("slot unset")
    def _(name, child):
        cls = type("Slotted", (object,), {"__slots__": (name, "_children"), "__getattr__": hook})
        obj = cls()
        obj._children = {name: child}
        return obj

    @add("old-style instance")
    def _(name, child):
        class Classic:
            def __getattr__(self, attr):
                LOG.append(("classic", attr))
                return self.__dict__["_children"][attr]
        return with_children(Classic(), name, child)

    @add("old-style instance, attribute in dict")
    def _(name, child):
        class Classic:
            def __getattr__(self, attr):
                LOG.append(("classic", attr))
                raise AttributeError(attr)
        obj = Classic()
        obj.__dict__[name] = child
        return obj

    @add("dict subclass as instance dict, name absent")
    def _(name, child):
        obj = hooked()()
        obj.__dict__ = LoudDict(_children={name: child})
        return obj

    @add("dict subclass as instance dict, name present")
    def _(name, child):
        obj = hooked()()
        obj.__dict__ = LoudDict({name: child, "_children": {}})
        return obj

    @add("getattribute override")
    def _(name, child):
        def getattribute(self, attr):
            LOG.append(("getattribute", attr))
            return object.__getattribute__(self, attr)
        return with_children(type("Watching", (hooked(),), {"__getattribute__": getattribute})(), name, child)

    @add("object's getattribute named again")
    def _(name, child):
        cls = type("Plainly", (hooked(),), {"__getattribute__": object.__getattribute__})
        return with_children(cls(), name, child)

    @add("staticmethod getattr")
    def _(name, child):
        return type("Static", (object,), {"__getattr__": staticmethod(
            lambda attr: (LOG.append(("static", attr)), child)[1])})()

    @add("classmethod getattr")
    def _(name, child):
        return type("Classy", (object,), {"__getattr__": classmethod(
            lambda cls, attr: (LOG.append(("classmethod", cls.__name__, attr)), child)[1])})()

    @add("callable object getattr")
    def _(name, child):
        return type("Called", (object,), {"__getattr__": Caller(child)})()

    @add("builtin getattr")
    def _(name, child):
        return type("Builtin", (object,), {"__getattr__": {name: child}.__getitem__})()

    @add("partial getattr")
    def _(name, child):
        return type("Partial", (object,), {"__getattr__": functools.partial(
            lambda tag, attr: (LOG.append((tag, attr)), child)[1], "partial")})()

    @add("getattr with a Python __get__")
    def _(name, child):
        return type("Bound", (object,), {"__getattr__": Binder(child)})()

    @add("str subclass with getattr")
    def _(name, child):
        return with_children(hooked(base=str)("text"), name, child)

    @add("long subclass with getattr, attribute in dict")
    def _(name, child):
        obj = hooked(base=long)(10 ** 30)
        obj.__dict__[name] = child
        return obj

    @add("module subclass with getattr")
    def _(name, child):
        return with_children(hooked(base=types.ModuleType)("host"), name, child)

    @add("metaclass getattr")
    def _(name, child):
        meta = type("Meta", (type,), {"__getattr__": hook})
        return meta("Section", (object,), {"_children": {name: child}})

    @add("getattr removed from the class")
    def _(name, child):
        cls = hooked()
        del cls.__getattr__
        obj = cls()
        obj.__dict__[name] = child
        return obj

    @add("getattr removed, name missing")
    def _(name, child):
        cls = hooked()
        del cls.__getattr__
        return cls()

    @add("getattr put on the class later")
    def _(name, child):
        cls = type("Late", (object,), {})
        obj = with_children(cls(), name, child)
        cls.__getattr__ = hook
        return obj

    @add("getattr that caches on the class")
    def _(name, child):
        def caching(self, attr):
            LOG.append(("caching", attr))
            setattr(type(self), attr, child)
            return child
        return type("Caching", (object,), {"__getattr__": caching})()

    @add("getattr that reads another attribute")
    def _(name, child):
        def nested(self, attr):
            LOG.append(("nested", attr))
            if attr == name:
                return getattr(self, "x" + attr)
            return child
        return type("Nested", (object,), {"__getattr__": nested})()

    @add("plain object")
    def _(name, child):
        obj = type("Plain", (object,), {})()
        obj.__dict__[name] = child
        return obj

    @add("plain object without the name")
    def _(name, child):
        return type("Plain", (object,), {})()

    @add("None")
    def _(name, child):
        return None

    return makers


class Leaf(object):
    def __init__(self, value):
        self.value = value

    def getValue(self):
        LOG.append(("getValue", self.value))
        return self.value


def leaf_makers():
    def with_class(namespace, value):
        obj = type("OddLeaf", (object,), namespace)()
        obj.__dict__["value"] = value
        return obj

    def logged(tag, value):
        return (LOG.append((tag,)), value)[1]

    def shadowed(value):
        obj = with_class({"getValue": lambda self: "class"}, value)
        obj.__dict__["getValue"] = lambda: logged("instance", value)
        return obj

    return {
        "method": lambda v: Leaf(v),
        "inherited method": lambda v: type("Sub", (Leaf,), {})(v),
        "instance dict function": shadowed,
        "staticmethod": lambda v: with_class({"getValue": staticmethod(lambda: logged("static", v))}, v),
        "classmethod": lambda v: with_class({"getValue": classmethod(lambda cls: logged("classmethod", v))}, v),
        "property": lambda v: with_class({"getValue": property(lambda self: lambda: logged("property", v))}, v),
        "builtin": lambda v: with_class({"getValue": (v,).__len__}, v),
        "too many parameters": lambda v: with_class({"getValue": lambda self, extra: v}, v),
        "default and varargs": lambda v: with_class({"getValue": lambda self, a=1, *rest: (a, rest, v)}, v),
        "raising": lambda v: with_class({"getValue": lambda self: {}["no value"]}, v),
        "old-style": lambda v: types.ClassType("Old", (), {"getValue": lambda self: logged("old", v)})(),
        "getattr gives it": lambda v: with_class({"__getattr__": lambda self, n: lambda: logged(n, v)}, v),
        "getattribute override": lambda v: with_class({"__getattribute__": lambda self, n: (
            LOG.append(("getattribute", n)), object.__getattribute__(self, n))[1], "getValue": Leaf.getValue.im_func},
            v),
        "the module's cleanexit": lambda v: with_class({"getValue": zt.cleanexit}, v),
        "the module's GetLanguage": lambda v: with_class({"getValue": zt.GetLanguage}, v),
        "the module's getPicPath": lambda v: with_class({"getValue": zt.RailTile.__dict__["getPicPath"]}, v),
        "host directory": lambda v: host_config.ConfigDirectory(default=v),
    }


def tree(levels, leaf):
    """config.vod.zarp.tmpdir = leaf, each level made by the maker given for it."""
    makers = section_makers()
    names = ["vod", "zarp", "tmpdir"]
    node = leaf
    for name, label in reversed(zip(names, levels)):
        node = makers[label](name, node)
    return node


def expected_temp_dir(cfg):
    return "%s/%s" % (cfg.vod.zarp.tmpdir.getValue(), zt.ZARPTMPDIR)


class SettingsTreeTest(unittest.TestCase):

    def tearDown(self):
        zt.config = host_config.config
        support.define_plugin_settings()

    def compare(self, build, label):
        """Builds two equal trees: one read by the interpreter, one by the module, twice each."""
        expected, got = [], []
        for results, read in ((expected, expected_temp_dir), (got, lambda cfg: (
                setattr(zt, "config", cfg), zt.GetTempDir())[1])):
            cfg = build()
            del LOG[:]
            for _ in range(2):
                results.append(outcome(lambda: read(cfg)))
            results.append(list(LOG))
        self.assertEqual(got, expected, label)

    def test_every_section_kind_at_every_level(self):
        makers = section_makers()
        for label in sorted(makers):
            for level in range(3):
                levels = ["getattr"] * 3
                levels[level] = label
                self.compare(lambda: tree(levels, Leaf(u"/m\xe9dia")), (label, level))

    def test_every_leaf_kind(self):
        for label in sorted(leaf_makers()):
            for value in ("/var/cache", u"/m\xe9dia", None, 5):
                self.compare(lambda: tree(["getattr"] * 3, leaf_makers()[label](value)), (label, value))

    def test_the_host_tree(self):
        support.define_plugin_settings(tmpdir="/media/hdd")
        self.assertEqual(zt.GetTempDir(), expected_temp_dir(host_config.config))
        del host_config.config.vod.zarp
        self.assertEqual(outcome(zt.GetTempDir), outcome(lambda: expected_temp_dir(host_config.config)))

    def test_reference_balance(self):
        child = Leaf("/hdd")
        cases = [tree(["getattr"] * 3, child), tree(["instance dict", "slot set", "str subclass with getattr"], child),
                 tree(["getattr raising AttributeError", "getattr", "getattr"], child),
                 tree(["getattr", "getattr of an unknown child", "getattr"], child),
                 tree(["callable object getattr", "getattr with a Python __get__", "plain object"], child)]
        def read():
            try:
                zt.GetTempDir()
            finally:
                del LOG[:]
        for cfg in cases:
            zt.config = cfg
            objects = [cfg, child, None, zt.ZARPTMPDIR, "vod", "zarp", "tmpdir"]
            support.assert_no_reference_moved(self, read, objects)


def room_left():
    """How many more Python frames fit below the caller before the recursion error."""
    count = [0]

    def down():
        count[0] += 1
        down()
    try:
        down()
    except RuntimeError:
        pass
    return count[0]


class DepthTest(unittest.TestCase):
    """Host code called on the short paths runs at the recursion depth of the long way."""

    def tearDown(self):
        zt.config = host_config.config

    def test_getattr_and_getValue(self):
        rooms = []

        class Root(object):
            def __getattr__(self, name):
                rooms.append(room_left())
                return tree(["getattr"] * 3, Leaf("/x")).vod

        class Measuring(object):
            def getValue(self):
                rooms.append(room_left())
                return "/y"

        root = Root()
        zt.config = root
        getattr(root, "vod")
        zt.GetTempDir()
        zt.config = tree(["getattr"] * 3, Measuring())
        Measuring().getValue()
        zt.GetTempDir()
        # The builtin getattr reads the attribute as the module's long way does; the
        # module's own call is one level more. A method called from Python code skips
        # the two call levels (bound method, function) that the module's long way takes.
        self.assertEqual(rooms[1], rooms[0] - 1)
        self.assertEqual(rooms[3], rooms[2] - 3)


class General(zt.RailTile):
    """A tile whose attribute reads take the interpreter's general path (its type's
    attribute slot is not the generic one)."""

    def __getattribute__(self, name):
        return object.__getattribute__(self, name)


def picture_record():
    return {"Id": "t", "AssetId": "a", "Image": {"Id": "img", "ImageMimeType": "jpeg"},
            "PromoImage": {"Id": "promo", "ImageMimeType": "png"}}


def tile_state(tile):
    state = dict((k, v) for k, v in vars(tile).items() if k != "data")
    state["subvideos"] = [tile_state(t) for t in state["subvideos"]]
    return state


def failure(fn):
    """The exception and our traceback entries (name, line) of fn()."""
    try:
        fn()
    except Exception as e:  # noqa: BLE001
        entries = [(e_[2], e_[1]) for e_ in traceback.extract_tb(sys.exc_info()[2]) if e_[0] == "src/zarptools"]
        return type(e).__name__, str(e), entries
    return None


class OwnMethodTest(unittest.TestCase):

    def tearDown(self):
        zt.GetTempDir = GET_TEMP_DIR
        zt.config = host_config.config
        support.define_plugin_settings()

    def test_overrides_are_called(self):
        calls = []

        class Own(zt.RailTile):
            def getPicPath(self, url, typ):
                calls.append(typ)
                return typ

        class Shadowed(zt.RailTile):
            def __init__(self, record):
                self.getPicPath = lambda url, typ: calls.append(("instance", typ)) or "shadow"
                zt.RailTile.__init__(self, record)

        class Static(zt.RailTile):
            getPicPath = staticmethod(lambda url, typ: "static " + typ)

        class Hooked(zt.RailTile):
            def __getattr__(self, name):
                calls.append(("getattr", name))
                raise AttributeError(name)

        self.assertEqual(Own(picture_record()).image["promo"]["path"], "promo")
        self.assertEqual(calls, ["thumb", "promo"])
        del calls[:]
        self.assertEqual(Shadowed(picture_record()).image["thumb"]["path"], "shadow")
        self.assertEqual(calls, [("instance", "thumb"), ("instance", "promo")])
        self.assertEqual(Static(picture_record()).image["thumb"]["path"], "static thumb")
        del calls[:]
        self.assertEqual(tile_state(Hooked(picture_record())), tile_state(zt.RailTile(picture_record())))
        self.assertEqual(calls, [])

    def test_other_functions_of_the_module_as_getPicPath(self):
        # Our functions bound as the method: called with the tile and two arguments.
        for function in (zt.GetTempDir, zt.cleanexit, zt.utc2local, zt.RailTile.__dict__["__init__"]):
            cls = type("Other", (zt.RailTile,), {"getPicPath": function})
            general = type("OtherGeneral", (General,), {"getPicPath": function})
            self.assertEqual(failure(lambda: cls(picture_record())), failure(lambda: general(picture_record())),
                             function)
            self.assertIsNotNone(failure(lambda: cls(picture_record())))

    def test_rebound_GetTempDir_is_called(self):
        for rebound, folder in [(lambda: "/elsewhere", "/elsewhere"), (zt.GetLanguage, "en_GB"),
                                (functools.partial(GET_TEMP_DIR), "/var/cache/.zarp")]:
            zt.GetTempDir = rebound
            path = zt.RailTile(picture_record()).image["thumb"]["path"]
            self.assertTrue(path.startswith(folder + "/thumb_"), (rebound, path))
        for rebound in (zt.cleanexit, zt.pathRemove, None):
            zt.GetTempDir = rebound
            self.assertEqual(failure(lambda: zt.RailTile(picture_record())),
                             failure(lambda: General(picture_record())), rebound)

    def test_failure_entries_are_those_of_the_general_path(self):
        del host_config.config.vod.zarp
        direct = failure(lambda: zt.RailTile(picture_record()))
        general = failure(lambda: General(picture_record()))
        zt.GetTempDir = functools.partial(GET_TEMP_DIR)
        through_partial = failure(lambda: zt.RailTile(picture_record()))
        self.assertEqual(direct, general)
        self.assertEqual(direct, through_partial)
        self.assertEqual([name for name, _ in direct[2]],
                         ["src.zarptools.RailTile.__init__", "src.zarptools.RailTile.getPicPath",
                          "src.zarptools.GetTempDir"])

    def test_recursion_error_at_the_depth_of_the_general_path(self):
        # The short paths count the recursion depth of the calls they replace: the
        # limits at which a tile (or the folder) is built are those of the long way.
        record = picture_record()
        fast = support.limits_that_succeed(lambda: zt.RailTile(record), 40)
        self.assertEqual(fast, support.limits_that_succeed(lambda: General(record), 40))
        self.assertTrue(fast and fast[0] > 1, fast)

    def test_reference_balance(self):
        record = picture_record()
        objects = [record, record["Image"], "thumb", "promo", None, zt.RailTile]
        support.assert_no_reference_moved(self, lambda: zt.RailTile(record), objects)
        del host_config.config.vod.zarp
        support.assert_no_reference_moved(self, lambda: zt.RailTile(record), objects)


GET_TEMP_DIR = zt.GetTempDir



class AttributeSettingTest(unittest.TestCase):
    """A tile's attributes go into its instance dict without the generic setting's own
    steps only where those steps could decide nothing else: every class below has
    something of the name itself, or sets attributes its own way, and must see what
    the interpreter's setting does."""

    RECORD = {"Id": u"t", "AssetId": u"a", "Title": u"T", "NavigateTo": u"rails-1"}

    def test_what_the_class_decides(self):
        log = []

        class WithProperty(zt.RailTile):
            @property
            def title(self):
                return "from the property"

            @title.setter
            def title(self, value):
                log.append(("title", value))

        class WithClassAttribute(zt.RailTile):
            mode = "class"
            id = None

        class WithSetattr(zt.RailTile):
            def __setattr__(self, name, value):
                log.append(name)
                zt.RailTile.__setattr__(self, name, value)

        class WithSlotsToo(zt.RailTile):
            __slots__ = ("label",)

        tile = WithProperty(self.RECORD)
        self.assertEqual(log, [("title", "T")])
        self.assertEqual(tile.title, "from the property")
        self.assertNotIn("title", vars(tile))
        tile = WithClassAttribute(self.RECORD)
        self.assertEqual((vars(tile)["mode"], vars(tile)["id"], WithClassAttribute.mode), ("rails", "rails-1", "class"))
        del log[:]
        tile = WithSetattr(self.RECORD)
        self.assertEqual(log[:4], ["data", "id", "assetId", "title"])
        self.assertEqual(log.count("id"), 2)
        tile = WithSlotsToo(self.RECORD)
        self.assertEqual(tile.label, "")
        self.assertNotIn("label", vars(tile))
        plain = zt.RailTile(self.RECORD)
        self.assertEqual(sorted(vars(plain)), sorted(set(vars(tile)) | {"label"}))



RAIL_TILE = zt.RailTile


class ConstructionTest(unittest.TestCase):
    """Related tiles are made through the namespace's RailTile: a class whose instances
    come from object's __new__ and whose __init__ is the module's is made without the
    type's call, and an exact list is appended to directly; every other class and list
    through the general call. Both must give the same tiles, errors and traceback
    entries, and the recursion error at the same depth."""

    RELATED = {"Id": u"r", "AssetId": u"ra", "Start": u"2019-07-01T12:00:00Z"}

    def tearDown(self):
        zt.RailTile = RAIL_TILE

    def classes(self):
        class Inheriting(RAIL_TILE):
            pass

        class WithNew(RAIL_TILE):
            def __new__(cls, *args):
                return RAIL_TILE.__new__(cls)

        class Meta(type):
            pass

        class WithMetaclass(RAIL_TILE):
            __metaclass__ = Meta
        return [RAIL_TILE, Inheriting, WithNew, WithMetaclass]

    def test_the_same_tiles_and_errors(self):
        def state(tile):
            v = dict(vars(tile))
            v["subvideos"] = [(type(t).__name__, state(t)) for t in v["subvideos"]]
            return v
        outcomes = []
        for cls in self.classes():
            zt.RailTile = cls
            tile = RAIL_TILE({"Id": u"t", "AssetId": u"a", "Related": [self.RELATED, self.RELATED]})
            self.assertEqual([type(t) for t in tile.subvideos], [cls, cls])
            broken = {"Id": u"t", "AssetId": u"a", "Related": [self.RELATED, {"Id": u"r"}]}
            try:
                RAIL_TILE(broken)
            except KeyError as error:
                entries = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
                outcomes.append((state(tile), repr(error), entries[1:]))
        first = outcomes[0]
        for cls, outcome in zip(self.classes(), outcomes):
            self.assertEqual(outcome[0]["subvideos"][0][1], first[0]["subvideos"][0][1], cls.__name__)
            self.assertEqual(outcome[1:], first[1:], cls.__name__)
        self.assertEqual(first[2], ["src.zarptools.RailTile.__init__"] * 2)

    def test_recursion_error_at_the_depth_of_the_general_path(self):
        chain = self.RELATED
        for _ in range(3):
            chain = {"Id": u"t", "AssetId": u"a", "Related": [chain]}
        limits = []
        for cls in self.classes():
            zt.RailTile = cls
            limits.append(support.limits_that_succeed(lambda: zt.RailItem(
                {"Id": u"r", "Params": u"", "StartPosition": 0, "ContinuousPlayEnabled": 0, "Type": u"T",
                 "Tiles": [chain]}, 0), 60))
        self.assertTrue(limits[0])
        self.assertEqual(limits[0], limits[3])
        self.assertEqual(limits[0], limits[1])

    def test_a_list_subclass_is_appended_to_by_its_own_append(self):
        log = []

        class Logged(list):
            def append(self, item):
                log.append(type(item).__name__)
                list.append(self, item)

        class WithOwnList(RAIL_TILE):
            def __setattr__(self, name, value):
                RAIL_TILE.__setattr__(self, name, Logged(value) if name == "subvideos" else value)

        tile = WithOwnList({"Id": u"t", "AssetId": u"a", "Related": [self.RELATED, self.RELATED]})
        self.assertEqual(log, ["RailTile", "RailTile"])
        self.assertEqual(type(tile.subvideos), Logged)
        self.assertEqual(len(tile.subvideos), 2)


if __name__ == "__main__":
    unittest.main()
