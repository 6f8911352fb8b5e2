"""Hostile objects and record generators shared by the hostile, reference, fuzz and
soak runs: values whose protocol methods raise or misbehave, mappings that change
the module's namespace under it, and a seeded generator of service records."""
from __future__ import print_function

import random


class Hostile(Exception):
    """Raised by the hostile objects below, so that a test can tell their error from
    any error of the module's own."""


def boom(*args, **kwargs):
    raise Hostile("boom")


def big(n=5000):
    """A text the interpreter allocates with malloc (larger than its small-object pool),
    so that the address sanitizer sees a use after it was freed."""
    return "x" * n


# ---- values whose protocol methods raise --------------------------------------------

class RaisingStr(object):
    def __str__(self):
        raise Hostile("__str__")

    def __unicode__(self):
        raise Hostile("__unicode__")

    def __repr__(self):
        raise Hostile("__repr__")


class NonStringStr(object):
    """__str__ that returns something that is not text."""
    def __str__(self):
        return 42


class RaisingEncode(unicode):
    def encode(self, *args):
        raise Hostile("encode")


class OddEncode(unicode):
    """encode() that returns no text at all."""
    def encode(self, *args):
        return ["not", "text"]


class RaisingStartswith(str):
    def startswith(self, *args):
        raise Hostile("startswith")


class OddStartswith(str):
    """startswith() whose answer cannot be tested for truth."""
    def startswith(self, *args):
        return RaisingBool()


class RaisingBool(object):
    def __nonzero__(self):
        raise Hostile("__nonzero__")


class RaisingLen(object):
    def __len__(self):
        raise Hostile("__len__")

    def __iter__(self):
        return iter([])


class NegativeLen(object):
    def __len__(self):
        return -1


class RaisingIter(object):
    def __len__(self):
        return 1

    def __iter__(self):
        raise Hostile("__iter__")


class RaisingSlice(object):
    """A sequence whose slicing fails."""
    def __len__(self):
        return 9

    def __getitem__(self, index):
        raise Hostile("__getitem__")

    def __getslice__(self, i, j):
        raise Hostile("__getslice__")


class RaisingNext(object):
    """Iteration that fails after the first element."""
    def __init__(self, first):
        self.first = first

    def __len__(self):
        return 2

    def __iter__(self):
        yield self.first
        raise Hostile("next")


class RaisingEq(object):
    def __eq__(self, other):
        raise Hostile("__eq__")

    __ne__ = __eq__

    def __hash__(self):
        return 1


class RaisingHash(object):
    def __hash__(self):
        raise Hostile("__hash__")


class RaisingLt(object):
    def __lt__(self, other):
        raise Hostile("__lt__")

    __gt__ = __le__ = __ge__ = __lt__


class RaisingUpper(str):
    def upper(self):
        raise Hostile("upper")


class StrReturningRaisingUpper(object):
    def __str__(self):
        return RaisingUpper("live")


class RaisingSub(object):
    """A time whose subtraction fails (and which is true)."""
    def __sub__(self, other):
        raise Hostile("__sub__")

    __rsub__ = __sub__


# ---- mappings ----------------------------------------------------------------------

class RaisingGet(dict):
    """A record whose `get` raises (its indexing works)."""
    def get(self, *args):
        raise Hostile("get")


class RaisingGetitem(dict):
    """A record whose indexing raises (its `get` works)."""
    def __getitem__(self, key):
        raise Hostile("__getitem__")


class OddGet(dict):
    """A record whose `get` answers every key with the same odd object."""
    def __init__(self, odd, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self.odd = odd

    def get(self, *args):
        return self.odd


class HookedGet(dict):
    """A record whose `get` of `key` runs `hook` first (to change the world mid-call)."""
    def __init__(self, key, hook, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self.key = key
        self.hook = hook

    def get(self, key, *default):
        if key == self.key:
            self.hook()
        return dict.get(self, key, *default)


class HookedGetitem(dict):
    def __init__(self, key, hook, *args, **kwargs):
        dict.__init__(self, *args, **kwargs)
        self.key = key
        self.hook = hook

    def __getitem__(self, key):
        if key == self.key:
            self.hook()
        return dict.__getitem__(self, key)


class NotAMapping(object):
    """Neither indexing nor `get`."""


# ---- the namespace -----------------------------------------------------------------

class Rebound(object):
    """Within `with Rebound(module, name=value, other=DELETE):` the names are rebound
    (or deleted) in the module's namespace; afterwards they are as before."""

    def __init__(self, module, **names):
        self.namespace = module.__dict__
        self.names = names
        self.saved = {}

    def __enter__(self):
        for name, value in self.names.items():
            self.saved[name] = self.namespace.get(name, DELETE)
            set_or_delete(self.namespace, name, value)
        return self

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            set_or_delete(self.namespace, name, value)
        return False


DELETE = object()


def set_or_delete(namespace, name, value):
    if value is DELETE:
        namespace.pop(name, None)
    else:
        namespace[name] = value


def deleter(module, name):
    """A hook that deletes `name` from the module's namespace (restore it yourself)."""
    def hook():
        module.__dict__.pop(name, None)
    return hook


# ---- records -----------------------------------------------------------------------

def image_record(n=0):
    return {"Id": "img%d" % n, "ImageMimeType": "jpeg"}


def full_tile(n=0):
    return {
        "Id": "t%d" % n, "AssetId": "a%d" % n, "Title": u"Title %d" % n, "Label": "L",
        "Type": "live", "Description": "d", "VerifyAge": False, "IsLinear": True,
        "Videos": [{"x": 1}], "Related": [{"Id": "r%d" % n, "AssetId": "ra%d" % n}],
        "Start": "2019-07-01T12:00:00Z", "End": "2019-07-01T14:00:00Z",
        "ExpirationDate": "2020-01-01T00:00:00Z",
        "Image": image_record(1),
        "Sport": {"Images": [dict(image_record(2), ImageType="image-background"),
                             dict(image_record(3), ImageType="image-tile")]},
        "PromoImage": image_record(4),
        "NavigateTo": "", "NavParams": None,
    }


def rail_record(ntiles=2):
    return {"Id": u"rail1", "Title": u"Rail", "Params": u"a b/c&d", "StartPosition": 0,
            "ContinuousPlayEnabled": False, "Type": "Normal",
            "Tiles": [full_tile(i) for i in range(ntiles)]}


def nested_related(depth):
    """A tile record whose "Related" nests `depth` levels deep (built without recursion)."""
    record = {"Id": "leaf", "AssetId": "leaf"}
    for _ in range(depth):
        record = {"Id": "n", "AssetId": "n", "Related": [record]}
    return record


# ---- the seeded generator ----------------------------------------------------------

TILE_KEYS = ["Id", "AssetId", "Title", "Label", "Type", "Description", "VerifyAge",
             "IsLinear", "Videos", "Related", "Start", "End", "ExpirationDate", "Image",
             "Sport", "PromoImage", "NavigateTo", "NavParams"]
RAIL_ITEM_KEYS = ["Id", "Title", "Params", "StartPosition", "ContinuousPlayEnabled", "Type",
                  "Tiles"]
RAIL_KEYS = ["Id", "Params", "Authorized", "Service", "MinRefreshInterval"]


class Generator(object):
    """Random service-like data: mostly well-formed records with some keys missing,
    some of the wrong JSON type, odd texts and stamps, and nested structures. Only
    what a JSON decoder can produce (dicts, lists, unicode and byte strings, ints,
    floats, booleans, None)."""

    TEXTS = [u"", u" ", u"abc", u"live", u"Default", u"\xe9t\xe9", u"\u4e2d\u6587", u"a b/c&d=e+f",
             "", "plain", "caf\xc3\xa9", "\xff\xfe", u"\x00", "2", u"2",
             u"image-background", u"image-tile", "Image-Tile", "x" * 300]
    STAMPS = ["2019-07-01T12:00:00Z", u"2019-01-15T23:30:00Z", "1999-12-31T23:00:00Z",
              "2019-07-01T12:00:00.000Z", "2019-07-01T12:00:00+00:00", "2", " ", "",
              "2019-02-30T00:00:00Z", "2999-12-31T23:59:59Z", "2000-01-01T00:00:00Z",
              u"2019-07-01T12:00:00Z\xe9", "2019-13-01T00:00:00Z", "20190701T120000Z"]

    def __init__(self, seed):
        self.random = random.Random(seed)

    def chance(self, p):
        return self.random.random() < p

    def choice(self, seq):
        return self.random.choice(seq)

    def scalar(self):
        r = self.random.random()
        if r < 0.35:
            return self.choice(self.TEXTS)
        if r < 0.5:
            return self.random.randint(-2 ** 40, 2 ** 40)
        if r < 0.6:
            return self.random.uniform(-1e6, 1e6)
        if r < 0.7:
            return self.choice([True, False])
        if r < 0.8:
            return None
        if r < 0.9:
            return self.choice(self.STAMPS)
        return self.choice([0, 1, -1, 0.0, float("inf")])

    def json_value(self, depth=0):
        r = self.random.random()
        if depth > 3 or r < 0.6:
            return self.scalar()
        if r < 0.8:
            return [self.json_value(depth + 1) for _ in range(self.random.randint(0, 3))]
        return dict((self.choice(TILE_KEYS + ["x", u"y"]), self.json_value(depth + 1))
                    for _ in range(self.random.randint(0, 3)))

    def text_or_junk(self, good):
        """`good` most of the time, else a random JSON value."""
        if self.chance(0.8):
            return good
        return self.json_value()

    def image(self):
        if self.chance(0.1):
            return self.json_value()
        record = {}
        if self.chance(0.9):
            record["Id"] = self.text_or_junk(self.choice([u"img1", "img2", u"i d"]))
        if self.chance(0.9):
            record["ImageMimeType"] = self.text_or_junk(self.choice([u"jpeg", "png"]))
        if self.chance(0.5):
            record["ImageType"] = self.choice([u"image-background", "image-tile", "image-tile",
                                               u"Image-Tile", None, 3])
        return record

    def tile(self, depth=0):
        if self.chance(0.03):
            return self.json_value()
        record = {}
        for key in TILE_KEYS:
            if not self.chance(0.85 if key in ("Id", "AssetId") else 0.5):
                continue
            record[key] = self.tile_value(key, depth)
        return record

    def tile_value(self, key, depth):
        if key in ("Id", "AssetId"):
            return self.text_or_junk(self.choice([u"id1", "id2", u"\xe9", "caf\xc3\xa9", u""]))
        if key in ("Start", "End", "ExpirationDate"):
            return self.text_or_junk(self.choice(self.STAMPS))
        if key == "Related":
            if depth < 3 and self.chance(0.8):
                return [self.tile(depth + 1) for _ in range(self.random.randint(0, 2))]
            return self.json_value()
        if key in ("Image", "PromoImage"):
            return self.image() if self.chance(0.85) else self.json_value()
        if key == "Sport":
            if self.chance(0.85):
                return {"Images": [self.image() for _ in range(self.random.randint(0, 3))]} \
                    if self.chance(0.9) else {}
            return self.json_value()
        if key == "Videos":
            return [self.json_value() for _ in range(self.random.randint(0, 2))]
        return self.text_or_junk(self.choice(self.TEXTS))

    def rail_item(self):
        if self.chance(0.03):
            return self.json_value()
        record = {}
        for key in RAIL_ITEM_KEYS:
            if not self.chance(0.9):
                continue
            if key == "Tiles":
                record[key] = ([self.tile() for _ in range(self.random.randint(0, 3))]
                               if self.chance(0.9) else self.json_value())
            elif key in ("Id", "Params"):
                record[key] = self.text_or_junk(self.choice([u"r1", "r2", u"", None, u"a b&c"]))
            else:
                record[key] = self.json_value()
        return record

    def rail(self):
        if self.chance(0.03):
            return self.json_value()
        return dict((key, self.json_value()) for key in RAIL_KEYS if self.chance(0.7))

    def index(self):
        return self.choice([0, 1, 2, -5, 3.5, None, u"a", "b", (1, 2), [1]])
