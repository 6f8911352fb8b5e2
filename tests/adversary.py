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

    # Well-formed records first; then a few random mutations anywhere in them.

    ASCII_TEXTS = [u"", u"abc", "plain", u"live", "a b/c&d=e+f", u"x" * 300]
    GOOD_STAMPS = ["2019-07-01T12:00:00Z", u"2019-01-15T23:30:00Z", "2000-01-01T00:00:00Z",
                   "2999-12-31T23:59:59Z", " ", ""]

    def ascii_text(self):
        return self.choice(self.ASCII_TEXTS)

    def good_image(self, image_type=None):
        record = {"Id": self.choice([u"img1", "img2", u"i d", "{0}", u"{", "}", "a%sb"]),
                  "ImageMimeType": self.choice([u"jpeg", "png", "{1}"])}
        if image_type is not None:
            record["ImageType"] = image_type
        return record

    def good_tile(self, depth=0):
        record = {"Id": self.choice([u"id1", "id2", u""]), "AssetId": self.choice([u"a1", "a2"])}
        for key in ("Title", "Label", "Type", "Description"):
            if self.chance(0.7):
                record[key] = self.ascii_text()
        for key in ("VerifyAge", "IsLinear"):
            if self.chance(0.5):
                record[key] = self.chance(0.5)
        if self.chance(0.3):
            record["Videos"] = [{"Id": u"v"}]
        if depth < 2 and self.chance(0.4):
            record["Related"] = [self.good_tile(depth + 1) for _ in range(self.random.randint(0, 2))]
        for key in ("Start", "End", "ExpirationDate"):
            if self.chance(0.7):
                record[key] = self.choice(self.GOOD_STAMPS)
        if self.chance(0.8):
            record["Image"] = self.good_image()
            if self.chance(0.6):
                record["Sport"] = {"Images": [
                    self.good_image(self.choice([u"image-background", "image-tile", "other", u"Image-Tile"]))
                    for _ in range(self.random.randint(0, 3))]}
            if self.chance(0.4):
                record["PromoImage"] = self.good_image()
        if self.chance(0.3):
            record["NavigateTo"] = self.choice([u"rails-1", "", None, "group"])
            if self.chance(0.7):
                record["NavParams"] = self.ascii_text()
        return record

    def mutate(self, record, count):
        """Replaces, deletes or adds `count` values anywhere in the record's tree."""
        for _ in range(count):
            slots = []

            def walk(node, depth):
                if depth > 6:
                    return
                if isinstance(node, dict):
                    for key, value in node.items():
                        slots.append((node, key))
                        walk(value, depth + 1)
                elif isinstance(node, list):
                    for i, value in enumerate(node):
                        slots.append((node, i))
                        walk(value, depth + 1)
            walk(record, 0)
            if not slots:
                return self.json_value()
            node, key = self.choice(slots)
            r = self.random.random()
            if r < 0.25 and isinstance(node, dict):
                del node[key]
            elif r < 0.35 and isinstance(node, dict):
                node[self.choice(TILE_KEYS + RAIL_ITEM_KEYS + ["ImageType", "Images"])] = self.json_value()
            else:
                node[key] = self.json_value()
        return record

    def mutations(self):
        r = self.random.random()
        return 0 if r < 0.3 else 1 if r < 0.7 else 2 if r < 0.9 else 4

    def tile(self):
        if self.chance(0.02):
            return self.json_value()
        return self.mutate(self.good_tile(), self.mutations())

    def rail_item(self):
        if self.chance(0.02):
            return self.json_value()
        record = {"Id": self.choice([u"r1", "r2"]), "Title": self.ascii_text(),
                  "Params": self.choice([u"a b&c", "", None, u"p=1"]), "StartPosition": self.random.randint(0, 9),
                  "ContinuousPlayEnabled": self.chance(0.5), "Type": self.choice([u"Normal", "hero"]),
                  "Tiles": [self.good_tile() for _ in range(self.random.randint(0, 3))]}
        return self.mutate(record, self.mutations())

    def rail(self):
        if self.chance(0.02):
            return self.json_value()
        record = {"Id": self.choice([u"r1", "r2", 123]), "Params": self.ascii_text(),
                  "Authorized": self.chance(0.5), "Service": self.choice([u"svc", "", None]),
                  "MinRefreshInterval": self.choice([None, 30, 2.5])}
        for key in RAIL_KEYS:
            if self.chance(0.2):
                del record[key]
        return self.mutate(record, self.mutations())

    def index(self):
        return self.choice([0, 1, 2, -5, 3.5, None, u"a", "b", (1, 2), [1]])
