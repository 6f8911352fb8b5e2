"""The guards of the record look-ups and ASCII identifiers: what dict.get, dict[key]
and unicode.encode("ascii") give, with the keys' own comparisons called alike.

Decoded JSON records are exact dicts of unicode keys, which the module reads with str
keys in place; their identifiers are exact unicode texts, which it encodes to ASCII.
Every suite also runs on the general path (make test), so what is left here is what
the shortcuts' guards meet: hostile keys in front of the names the module reads
(colliders, logged unicode keys, deleted slots, large tables), every default encoding,
an ascii codec of its own. Each record is also read in a form that takes the general
path (the same entries in a dict subclass, whose inherited get and __getitem__ are
dict's own): results equal and of the same type, exceptions of the same type with the
same message, the keys' comparisons called alike and in the same order.
"""
from __future__ import print_function

import json
import random
import sys
import unittest

import support

zt = support.load()

LOG = []


class Record(dict):
    pass


class Unicode(unicode):
    pass


class Collider(object):
    """A key with the hash of `text` whose comparison is logged and answers `answer`
    (an exception class is raised)."""

    def __init__(self, text, answer):
        self.text, self.answer = text, answer

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        LOG.append(("eq", self.text, type(other).__name__, other))
        if isinstance(self.answer, type):
            raise self.answer("compared with %r" % (other,))
        return self.answer

    def __repr__(self):
        return "Collider(%r)" % self.text


class LoudKey(unicode):
    """A unicode key whose comparison is logged."""

    def __eq__(self, other):
        LOG.append(("loud eq", unicode(self), other))
        return unicode.__eq__(self, other)

    def __hash__(self):
        return unicode.__hash__(self)


def outcome(fn):
    try:
        value = fn()
    except Exception as e:  # noqa: BLE001 -- the exception is what is compared
        return ["raised", type(e).__name__, str(e)]
    return ["value", type(value).__name__, value]


def tile_state(tile):
    state = {}
    for name, value in vars(tile).items():
        if name == "subvideos":
            value = [tile_state(t) for t in value]
        elif name == "data":
            continue
        state[name] = (type(value).__name__, value)
    return state


def built(record):
    del LOG[:]
    result = outcome(lambda: tile_state(zt.RailTile(record)))
    return result, list(LOG)


def general_form(value):
    """Nested records as dict subclasses, which take the general path."""
    if type(value) is dict:
        return Record((k, general_form(v)) for k, v in value.items())
    if type(value) is list:
        return [general_form(v) for v in value]
    return value


def json_record(**extra):
    record = json.loads('{"Id": "t-1", "AssetId": "a-1", "Title": "Match", "Start": "2019-07-01T12:00:00Z",'
                        ' "Image": {"Id": "img", "ImageMimeType": "jpeg"},'
                        ' "Sport": {"Images": [{"Id": "bg", "ImageType": "image-background",'
                        ' "ImageMimeType": "png"}]}}')
    record.update(extra)
    return record


def built_in(cls, steps):
    """A record of type `cls` made by the same insertions and deletions, so that its
    table, and each key's probe sequence through it, is the same for both types."""
    record = cls()
    for key, value in steps:
        if value is DELETE:
            del record[key]
        else:
            record[key] = general_form(value) if cls is Record else value
    return record


DELETE = object()


def json_steps(before=(), after=()):
    return list(before) + list(json_record().items()) + list(after)


def recipes():
    """(label, make): make(cls) builds the record as a cls. Unicode keys, mixed keys,
    deleted entries, large tables, and keys that collide with the names the module
    reads, placed before them on their probe sequences."""
    def fixed(steps):
        return lambda cls: built_in(cls, steps)

    out = [("json", fixed(json_steps())),
           ("str keys", fixed([(str(k), v) for k, v in json_steps()])),
           ("mixed keys", fixed(json_steps(after=[(u"Label", u"x"), ("Description", "str key"),
                                                  (u"Title", DELETE), ("Title", u"str key now")]))),
           ("deleted entries on the way", fixed(json_steps(before=[(u"x%d" % i, i) for i in range(40)],
                                                           after=[(u"x%d" % i, DELETE) for i in range(40)]))),
           ("large", fixed(json_steps(before=[(u"k%d" % i, i) for i in range(5000)]))),
           ("loud unicode keys", fixed([(LoudKey(k), v) for k, v in json_steps()])),
           ("unicode subclass keys", fixed([(Unicode(k), v) for k, v in json_steps()])),
           ("int, float and None keys", fixed(json_steps(before=[(1, 1), (2.5, 2), (None, 3)]))),
           ("non-ASCII keys", fixed(json_steps(before=[(u"\xc9t\xe9", 1), ("\xe9", 2)])))]

    def colliding(name, answer):
        def make(cls):
            # Built while it answers False, in a table already large enough not to be
            # resized, so that it stays in front of the real key.
            collider = Collider(name, False)
            room = [(u"room%d" % i, i) for i in range(40)] + [(u"room%d" % i, DELETE) for i in range(40)]
            record = built_in(cls, json_steps(before=room + [(collider, "collider value")]))
            collider.answer = answer
            return record
        return make

    for name in ("Id", "AssetId", "Title", "Image", "Label", "Start", "NavigateTo"):
        for answer in (False, True, ValueError):
            out.append(("collider %s %r" % (name, answer), colliding(name, answer)))
    return out


class LookupTest(unittest.TestCase):

    def test_records_of_every_kind(self):
        for label, make in recipes():
            fast = built(make(dict))
            self.assertEqual(fast, built(make(Record)), label)
            if label.startswith("collider"):
                self.assertTrue(fast[1], label)  # the collider was asked

    def test_random_tables(self):
        rng = random.Random()
        names = ["Id", "AssetId", "Title", "Label", "Type", "Description", "Image", "Sport", "PromoImage",
                 "Start", "End", "NavigateTo", "NavParams", "Videos", "Related", "VerifyAge", "IsLinear"]
        for _ in range(300):
            entries = []
            for _ in range(rng.randint(0, 60)):
                entries.append((rng.choice([u"k%d" % rng.randint(0, 999), "s%d" % rng.randint(0, 99),
                                            rng.randint(0, 10 ** 6)]), 0))
            record = built_in(dict, json_steps(before=entries))
            for name in rng.sample(names, rng.randint(0, 5)):
                record.pop(name, None)
                record.pop(unicode(name), None)
            for key in rng.sample(list(record), min(len(record), rng.randint(0, 10))):
                if key not in (u"Id", u"AssetId"):
                    del record[key]
            self.assertEqual(built(record), built(general_form(record)), repr(record))

    def test_missing_key_error_is_that_of_dict(self):
        for record in ({u"AssetId": u"a"}, {"AssetId": "a"}, {u"Id": u"t"}, {}):
            got = outcome(lambda: zt.RailTile(record))
            self.assertEqual(got, outcome(lambda: zt.RailTile(Record(record))))
            with self.assertRaises(KeyError) as caught:
                zt.RailTile(record)
            self.assertIs(type(caught.exception.args[0]), str)

    def test_reference_balance(self):
        for label, make in recipes():
            if "ValueError" in label:
                continue
            record = make(dict)
            objects = [record, None, u"t-1"] + list(record)[:5] + list(record.values())[:5]
            support.assert_no_reference_moved(self, lambda: zt.RailTile(record), objects, label, rounds=50)


# The probes' start: a codec "loud" that records its calls in `calls`, and the module.
LOUD_CODEC = r"""
import codecs, json, sys
sys.path.insert(0, %(tests)r)
calls = []
def loud_search(name):
    if name != "loud":
        return None
    def decode(data, errors="strict"):
        calls.append(("decode", str(data)))
        return codecs.latin_1_decode(data, errors)
    def encode(text, errors="strict"):
        calls.append(("encode", text))
        return codecs.latin_1_encode(text, errors)
    return codecs.CodecInfo(encode, decode, name="loud")
codecs.register(loud_search)
import support, test_fast_record as t
zt = support.load()
"""


# Runs in an interpreter of its own: the default encoding set, then records read on
# the fast and the general path; prints both outcomes and the codec's calls.
ENCODING_PROBE = LOUD_CODEC + r"""
reload(sys)
sys.setdefaultencoding(%(encoding)r)
out = []
for record in (t.json_record(), t.json_record(Title=u"caf\xe9")):
    del calls[:]
    fast = t.built(record)[0]
    fast_calls = list(calls)
    del calls[:]
    general = t.built(t.general_form(record))[0]
    out.append([repr(fast), repr(general), fast_calls == calls, len(calls)])
sys.setdefaultencoding("ascii")
print(json.dumps(out))
"""


# The same, with the default encoding changed in the middle of a call: a related tile
# is built through the plugin's subclass, whose __init__ sets it; the outer tile's
# later steps (local times, pictures) then read their records under the new one.
SWITCH_PROBE = LOUD_CODEC + r"""
RailTile = zt.RailTile
class Plugin(RailTile):
    def __init__(self, record):
        if u"Switch" in record:
            calls.append(("switch", sys.getdefaultencoding()))
            sys.setdefaultencoding(%(after)r)
        RailTile.__init__(self, record)
zt.RailTile = Plugin
reload(sys)
related = json.loads('[{"Id": "r-1", "AssetId": "ra-1", "Switch": 1, "Start": "2019-07-01T14:00:00Z"}]')
out = []
late = {"Start": u"2019-07-01T12:00:00Z\xe9", "Image": {u"Id": u"img\xe9", u"ImageMimeType": u"jpeg"}}
for record in (t.json_record(Related=related), t.json_record(Related=related, **late)):
    sys.setdefaultencoding(%(before)r)
    del calls[:]
    fast = t.built(record)[0]
    fast_calls = list(calls)
    sys.setdefaultencoding(%(before)r)
    del calls[:]
    general = t.built(t.general_form(record))[0]
    out.append([repr(fast), repr(general), fast_calls == calls, len(calls), sys.getdefaultencoding()])
sys.setdefaultencoding("ascii")
print(json.dumps(out))
"""


class DefaultEncodingTest(unittest.TestCase):

    def test_default_encoding_changed_within_a_call(self):
        # Each check reads the encoding as it is then: a change made by the plugin's
        # code inside the call holds for the rest of that call, both ways.
        for before, after in (("ascii", "loud"), ("ascii", "utf-16-le"), ("utf-8", "cp037"), ("loud", "ascii"),
                              ("latin-1", "utf-8")):
            rc, out, err = support.run_python(
                SWITCH_PROBE % {"tests": support.TESTS_DIR, "before": before, "after": after})
            self.assertEqual(rc, 0, err)
            for fast, general, same_calls, count, now in json.loads(out.strip().splitlines()[-1]):
                self.assertEqual(fast, general, (before, after))
                self.assertTrue(same_calls, (before, after))
                self.assertEqual(now, after)
                if "loud" in (before, after):
                    self.assertGreater(count, 1, (before, after))

    def test_every_default_encoding(self):
        # The interpreter compares a str key with a unicode one by decoding the str with
        # the default encoding: only three of them are decoded in place, any other
        # through its codec (here a logged one); the fast path must agree with each.
        for encoding in ("ascii", "utf-8", "latin-1", "utf8", "utf-16-le", "cp037", "loud"):
            rc, out, err = support.run_python(ENCODING_PROBE % {"tests": support.TESTS_DIR, "encoding": encoding})
            self.assertEqual(rc, 0, err)
            for fast, general, same_calls, count in json.loads(out.strip().splitlines()[-1]):
                self.assertEqual(fast, general, encoding)
                self.assertTrue(same_calls, encoding)
                if encoding == "loud":
                    self.assertGreater(count, 0)


IDENTIFIERS = [u"", u"t", u"t-4711-0815", u"\x00", u"a\x00b", u"\x7f", u"\x80", u"\xff", u"\xe9t\xe9", u"\u0100",
               u"\u20ac", u"\ud800", u"\udfff", u"\ufffd", u"\U0001f600", u"ab\U00010000", u"x" * 100000,
               u"x" * 1000 + u"\xe9", "t", "\xe9", None, 5, [u"t"]]


class IdentifierTest(unittest.TestCase):

    def test_identifiers_are_their_ascii_encoding(self):
        # value.encode("ascii"), of an exact text and of a unicode subclass (which the
        # shortcut leaves to the general path) alike.
        for value in IDENTIFIERS:
            general = Unicode(value) if type(value) is unicode else value
            expected = outcome(lambda: value.encode("ascii"))
            for key in ("Id", "AssetId"):
                for form in (value, general):
                    got = outcome(lambda: getattr(zt.RailTile(dict(json_record(), **{key: form})),
                                                  key[0].lower() + key[1:]))
                    self.assertEqual(got, expected, repr(form))

    def test_recursion_error_at_the_depth_of_the_general_path(self):
        # The shortcut counts the recursion depth of the method call and the encoder's
        # call it replaces: the limits at which a tile is built are those of the long way.
        plain = {u"Id": u"t", u"AssetId": u"a"}
        subclassed = {u"Id": Unicode(u"t"), u"AssetId": Unicode(u"a")}
        fast = support.limits_that_succeed(lambda: zt.RailTile(plain), 30)
        self.assertEqual(fast, support.limits_that_succeed(lambda: zt.RailTile(subclassed), 30))
        self.assertTrue(fast and fast[0] > 1, fast)


# A fresh interpreter whose "ascii" codec, found before anything looked it up, is one
# of its own: `encode("ascii")` then calls it, and so must the module.
CODEC_PROBE = r"""
import sys
sys.path.insert(0, %(tests)r)
import codecs, encodings.ascii as ascii_codec
calls = []
real = ascii_codec.getregentry
def encode(text, errors="strict"):
    calls.append(text)
    return codecs.ascii_encode(text, errors)
def getregentry():
    info = real()
    return codecs.CodecInfo(encode, info.decode, name="ascii")
ascii_codec.getregentry = getregentry
import support
zt = support.load()
if codecs.lookup("ascii").encode is not encode:
    print("cached before")
else:
    tile = zt.RailTile({u"Id": u"t", u"AssetId": u"a"})
    print(repr((tile.id, tile.assetId, calls)))
"""


class CodecTest(unittest.TestCase):

    def unless_looked_up_at_start_up(self, looked_up):
        """An interpreter that looked the ascii codec up at start-up leaves no first
        look-up to see: the case is skipped there."""
        if looked_up:
            self.skipTest("the interpreter looked up the ascii codec at start-up")

    def test_an_ascii_codec_of_its_own_is_called(self):
        rc, out, err = support.run_python(CODEC_PROBE % {"tests": support.TESTS_DIR})
        self.assertEqual(rc, 0, err)
        self.unless_looked_up_at_start_up(out.strip() == "cached before")
        self.assertEqual(eval(out), ("t", "a", [u"t", u"a"]))

    def test_no_codec_is_looked_up_before_the_first_encoding(self):
        code = r"""
import sys
sys.path.insert(0, %r)
import support
before = "encodings.ascii" in sys.modules
zt = support.load()
loaded = "encodings.ascii" in sys.modules
zt.RailTile({u"Id": u"t", u"AssetId": u"a"})
print(repr((before, loaded, "encodings.ascii" in sys.modules)))
""" % support.TESTS_DIR
        rc, out, err = support.run_python(code)
        self.assertEqual(rc, 0, err)
        before, loaded, after = eval(out)
        self.unless_looked_up_at_start_up(before)
        self.assertEqual((loaded, after), (False, True))

    def test_the_codec_check_runs_no_code_of_a_colliding_module_name(self):
        # A tile's first encoding compares a colliding key of sys.modules as often as
        # `encode("ascii")` itself does: the module's check of its codec adds none.
        code = r"""
import os, sys
sys.path.insert(0, %r)
import support
calls = []
class Colliding(object):
    def __hash__(self):
        return hash("_codecs")
    def __eq__(self, other):
        calls.append(other)
        return False
before = "encodings.ascii" in sys.modules
zt = support.load()
codecs_module = sys.modules.pop("_codecs")
sys.modules[Colliding()] = None  # in the slot ahead of "_codecs"
sys.modules["_codecs"] = codecs_module
%s
print(repr((before, calls)))
sys.stdout.flush()
os._exit(0)  # the interpreter's clean-up of sys.modules expects str keys
"""
        runs = []
        for step in ('zt.RailTile({u"Id": u"t", u"AssetId": u"a"})', 'u"t".encode("ascii")'):
            rc, out, err = support.run_python(code % (support.TESTS_DIR, step))
            self.assertEqual(rc, 0, err)
            runs.append(eval(out))
        self.unless_looked_up_at_start_up(runs[0][0])
        self.assertEqual(runs[0], runs[1])


if __name__ == "__main__":
    unittest.main()
