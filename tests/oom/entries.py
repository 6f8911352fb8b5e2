"""The entries the out-of-memory sweep runs (tests/oom/sweep.py), each with its fixture.

An entry is a function that builds its fixture in the worker and returns a Case: the
call to arm, the inputs that must come out of it unchanged, how to turn what the call
gave into a plain value that two rounds can compare, and what to tidy after a round."""
from __future__ import print_function

import os
import shutil
import tempfile

import support

zt = support.load()

import adversary as adv  # noqa: E402
from Tools.Log import Log  # noqa: E402
from fakeclient import FakeClient, FakeResponse, Recorder  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.internet.defer import succeed  # noqa: E402
from twisted.web import client as web_client  # noqa: E402
import skin  # noqa: E402


class Case(object):
    """call: what is armed (no arguments). inputs: what must stay as it was. seen:
    the outcome (result or None) as a plain value. Deferred failures and the like are
    read by seen() through the fixture, and failures() gives the errors the fixture
caught as (name, text, innermost traceback file). absorbs: a failed allocation may end in
    another result without any exception (a request's Deferred takes the error), so a
    result that differs is no verdict of its own; the retry still must be equal."""

    def __init__(self, call, inputs=(), seen=None, tidy=None, absorbs=False, setup=None, failures=None):
        self.call = call
        self.failures = failures or (lambda: [])
        self.inputs = list(inputs)
        self.seen = seen or plain
        self.tidy = tidy or (lambda: None)
        self.absorbs = absorbs
        self.setup = setup or (lambda: None)


def plain(value):
    """A tile, rail or container as nested plain values, attributes in name order."""
    if isinstance(value, (zt.RailTile, zt.RailItem, zt.Rail)):
        return (type(value).__name__, sorted((k, plain(v)) for k, v in vars(value).items()))
    if isinstance(value, (list, tuple)):
        return type(value)([plain(v) for v in value])
    if isinstance(value, dict):
        return sorted((plain(k), plain(v)) for k, v in value.items())
    if isinstance(value, BaseException):
        return (type(value).__name__, str(value))
    return value


def host_tidy():
    Log.clear()
    del web_client.reads[:]
    skin.loads[:] = []


def tile(record):
    return lambda: Case(lambda: zt.RailTile(record), [record], tidy=host_tidy)


def with_navigation():
    return dict(adv.full_tile(), NavigateTo="rails", NavParams="p=1")


def rail_item(record):
    return Case(lambda: zt.RailItem(record, "index"), [record], tidy=host_tidy)


def stamp(text):
    return lambda: Case(lambda: zt.utc2local(text), [text])


def pic_path():
    owner = zt.RailTile({"Id": "a", "AssetId": "b"})
    return Case(lambda: owner.getPicPath("https://x/img/1.jpg", "thumb"), ["https://x/img/1.jpg"], tidy=host_tidy)


def random_id():
    # Random by design: its shape is what two rounds share.
    return Case(zt.get_random_uuid, seen=lambda r: (type(r), len(r) if isinstance(r, str) else r))


def removal(tree):
    folder = tempfile.mkdtemp(prefix="zt-oom-")
    target = os.path.join(folder, "victim")

    def make():
        if os.path.isdir(target):
            shutil.rmtree(target)
        elif os.path.exists(target):
            os.remove(target)
        if tree:
            os.makedirs(os.path.join(target, "inner"))
            open(os.path.join(target, "inner", "f"), "w").close()
        else:
            open(target, "w").close()
    make()
    # The removal's result and whether the file is gone; each round starts with it there.
    # A removal that fails for any reason answers False, as the algorithm's own
    # `except Exception` does: a failed allocation may end so.
    return Case(lambda: zt.pathRemove(target), [target], seen=lambda r: (r, os.path.exists(target)),
                setup=make, tidy=host_tidy, absorbs=True)


def animation():
    skin.addSkin(zt.ZARPVOD_PATH, '<skin><components><component type="ZarpAnimation" Animation="3"/>'
                                  '<component type="PictureBorder" Width="4"/></components></skin>')
    # Any failure of the skin's reading gives the defaults, as in the algorithm.
    return Case(zt.getZarpAnimation, tidy=host_tidy, absorbs=True)


class Answering(FakeClient):
    """A client whose GET is answered at once with `code`."""

    def __init__(self, code):
        FakeClient.__init__(self)
        self.code = code

    def doGet(self, **kw):
        self.gets.append(kw)
        return succeed(FakeResponse(self.code, '{"Tiles": []}'))


def request(name, code):
    def make():
        client = Answering(code)
        callback = Recorder()
        rail = zt.Rail({"Id": "r1", "Params": "a b/c&d"})
        item = zt.RailTile({"Id": "a", "AssetId": "b"})
        args = {
            "getRailDetails": (client, "rail-id", "a b/c&d", "index", callback),
            "getGroupDetails": (client, rail, callback),
            "getPlaybackDetails": (client, item, callback, "1234"),
            "getSearchDetails": (client, callback, "search term"),
        }[name]
        function = getattr(zt, name)

        def call():
            result = function(*args)
            reactor.runUntilIdle()
            return result

        def seen(result):
            # What reached the plugin: the GETs, the callback's calls, the errors passed on.
            return (result, plain(client.gets), plain(callback.calls),
                    [plain(f.value) for f in client.errors])

        def tidy():
            reactor.runUntilIdle()
            del client.gets[:]
            del client.deferreds[:]
            del client.errors[:]
            del callback.calls[:]
            reactor.reset()
            host_tidy()
        def failures():
            return [(f.type.__name__, str(f.value), innermost_file(f._traceback_text)) for f in client.errors]
        return Case(call, [a for a in args if isinstance(a, str)] + [client.token], seen=seen, tidy=tidy,
                    absorbs=True, failures=failures)
    return make


def innermost_file(text):
    """The file of a formatted traceback's innermost entry."""
    files = [line.split('"')[1] for line in text.splitlines() if line.startswith('  File "')]
    return files[-1] if files else ""


def with_zone(zone, make):
    def made():
        os.environ["TZ"] = zone
        import time
        time.tzset()
        return make()
    return made


UTC_STAMP = "2019-07-01T12:00:00Z"

# name: the fixture's maker.
ENTRIES = [
    ("RailTile", tile(adv.full_tile())),
    ("RailTile navigation", tile(with_navigation())),
    ("RailItem", lambda: rail_item(adv.rail_record(2))),
    ("Rail", lambda: Case(lambda: zt.Rail({"Id": 123, "Params": "p", "Authorized": False, "Service": None}))),
    ("utc2local str", stamp(UTC_STAMP)),
    ("utc2local unicode", stamp(unicode(UTC_STAMP))),
    ("utc2local str TZ", with_zone("Europe/Berlin", stamp(UTC_STAMP))),
    ("utc2local unicode TZ", with_zone("Europe/Berlin", stamp(unicode(UTC_STAMP)))),
    ("getPicPath", pic_path),
    ("GetTempDir", lambda: Case(zt.GetTempDir)),
    ("GetLanguage", lambda: Case(zt.GetLanguage)),
    ("get_random_uuid", random_id),
    ("cleanexit", lambda: Case(lambda: zt.cleanexit("zarp"), tidy=host_tidy)),
    ("pathRemove file", lambda: removal(False)),
    ("pathRemove tree", lambda: removal(True)),
    ("getZarpAnimation", animation),
]
for _name in ("getRailDetails", "getGroupDetails", "getPlaybackDetails", "getSearchDetails"):
    for _code in (200, 404):
        ENTRIES.append(("%s %d" % (_name, _code), request(_name, _code)))

# The first call in a fresh process, after an import that did not fail.
FIRST_CALLS = {
    "utc2local": lambda: zt.utc2local(UTC_STAMP),
    "RailTile": lambda: plain(zt.RailTile(adv.full_tile())),
}
