"""Reference balance: each path of every function, on success and on failure, run many
times; afterwards the reference counts of its inputs, of None, True and False and of
every object of the module's namespace are back where they started."""
from __future__ import print_function

import gc
import os
import shutil
import sys
import tempfile
import unittest

import support

zt = support.load()

import adversary as adv  # noqa: E402
from adversary import Rebound, DELETE  # noqa: E402
from Components.config import config, ConfigText  # noqa: E402
from Tools.Log import Log  # noqa: E402
from fakeclient import FakeClient, FakeResponse  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.internet.defer import succeed  # noqa: E402
from twisted.web import client as web_client  # noqa: E402
import skin  # noqa: E402

ROUNDS = 200


def fresh(text):
    """A text object of its own (literals and short names are shared and interned)."""
    return "".join(list(text))


def fresh_tile(n=0):
    record = adv.full_tile(n)
    for key in ("Id", "AssetId", "Label", "Start"):
        record[key] = fresh(record[key])
    return record


class Quiet(object):
    """Drops what the stand-in logger prints."""
    def write(self, text):
        pass

    def flush(self):
        pass


class Sink(object):
    """A callback that keeps nothing."""
    def __call__(self, *args, **kwargs):
        return None


class TidyClient(FakeClient):
    """A client that forgets its GETs and Deferreds once asked to."""
    def tidy(self):
        del self.gets[:]
        del self.deferreds[:]
        del self.errors[:]


def tracked_objects_growth(fn, rounds=ROUNDS):
    """How many more objects the cyclic collector tracks after `rounds` calls of fn
    (after a warm-up) than before."""
    def tracked():
        gc.collect()
        return len(gc.get_objects())
    before, after = support.measured_around(fn, tracked, rounds)
    return after - before


class Balance(unittest.TestCase):

    def setUp(self):
        support.define_plugin_settings()
        Log.clear()
        skin.reset_skin()
        reactor.reset()
        self.stdout, sys.stdout = sys.stdout, Quiet()

    def tearDown(self):
        sys.stdout = self.stdout
        reactor.reset()
        Log.clear()
        skin.reset_skin()
        del web_client.reads[:]

    def check(self, cases):
        """cases: (label, fn, inputs). Runs each and reports every object whose count moved."""
        moved = []
        for label, fn, inputs in cases:
            watched = [None, True, False] + list(inputs) + self.namespace_objects()

            def once():
                try:
                    fn()
                finally:
                    # What the stand-in host and the tidy doubles keep is not ours.
                    Log.clear()
                    del web_client.reads[:]
                    skin.loads[:] = []
            deltas = support.refcount_deltas(once, watched, rounds=ROUNDS)
            for obj, delta in zip(watched, deltas):
                if delta:
                    moved.append("%s: %r moved by %d" % (label, type(obj), delta))
            # Objects the module made and never let go of (an exception, a tile)
            # need not hold any of the watched ones: count the collector's objects.
            grown = tracked_objects_growth(once)
            if grown > 0:  # (fewer is fine: something of an earlier case went)
                moved.append("%s: %d more objects" % (label, grown))
        self.assertEqual(moved, [])

    def namespace_objects(self):
        return list(zt.__dict__.values())


# ---- the frame and the utilities -----------------------------------------------------

class FrameAndUtilitiesTest(Balance):

    def test_argument_conventions(self):
        arg = fresh("argument")
        value = fresh("value")
        cases = [
            ("no args, one given", lambda: zt.GetTempDir(arg), [arg]),
            ("no args, keyword", lambda: zt.GetTempDir(x=value), [value]),
            ("one arg, none given", lambda: zt.pathRemove(), []),
            ("one arg, keyword", lambda: zt.cleanexit(name=value), [value]),
            ("args, too many", lambda: zt.getSearchDetails(arg, arg, arg, arg), [arg]),
            ("args, missing", lambda: zt.getSearchDetails(arg, callback=value), [arg, value]),
            ("args, multiple values", lambda: zt.getSearchDetails(arg, arg, arg, callback=value), [arg, value]),
            ("args, unexpected", lambda: zt.getSearchDetails(arg, arg, arg, text=value), [arg, value]),
            ("args, unicode unexpected", lambda: zt.getSearchDetails(arg, arg, arg, **{u"t\xe9xt": value}),
             [arg, value]),
            ("args, not a string", lambda: zt.getSearchDetails(arg, arg, arg, **{1: value}), [arg, value]),
            ("args, all by name", lambda: zt.RailTile.__dict__["getPicPath"](self=arg, url=value, typ=arg),
             [arg, value]),
            ("args, default", lambda: zt.getPlaybackDetails(arg, arg, arg), [arg]),
        ]
        self.check(cases)

    def test_keyword_dict_changed_while_it_is_parsed(self):
        kwargs = {}

        class MutatingKey(unicode):
            def __hash__(self):
                return 12345

            def __eq__(self, other):
                kwargs.pop("index", None)
                return other == "response"

        def call():
            kwargs.clear()
            kwargs.update(response=fresh("r"), index=fresh("i"), callback=fresh("c"))
            kwargs[MutatingKey(u"odd")] = fresh("o")
            zt.onRailDetails(**kwargs)
        self.check([("mutated keyword dict", call, [])])

    def test_settings_paths(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        target = os.path.join(tmp, "f")
        tree = os.path.join(tmp, "d")

        def remove_file():
            open(target, "w").close()
            zt.pathRemove(target)

        def remove_tree():
            os.makedirs(os.path.join(tree, "sub"))
            zt.pathRemove(tree)

        def without_settings():
            saved = config.vod
            del config.vod
            try:
                zt.GetTempDir()
            finally:
                config.vod = saved

        def without_language():
            saved = config.osd.language
            del config.osd.language
            try:
                zt.GetLanguage()
            finally:
                config.osd.language = saved
        missing = fresh("/nonexistent/path")
        odd = adv.RaisingStr()
        cases = [
            ("GetTempDir", zt.GetTempDir, []),
            ("GetTempDir without settings", without_settings, []),
            ("GetLanguage", zt.GetLanguage, []),
            ("GetLanguage without the setting", without_language, []),
            ("get_random_uuid", zt.get_random_uuid, []),
            ("cleanexit", lambda: zt.cleanexit(missing), [missing]),
            ("pathRemove nothing there", lambda: zt.pathRemove(missing), [missing]),
            ("pathRemove file", remove_file, []),
            ("pathRemove tree", remove_tree, []),
            ("pathRemove caught error", lambda: zt.pathRemove(odd), [odd]),
        ]
        self.check(cases)
        with Rebound(zt, ZARPTMPDIR=DELETE):
            self.check([("GetTempDir NameError", zt.GetTempDir, [])])
        with Rebound(zt, uuid=os):
            self.check([("get_random_uuid AttributeError", zt.get_random_uuid, [])])
        with Rebound(zt, pathExists=adv.boom, Log=type("L", (), {"e": staticmethod(adv.boom)})):
            self.check([("pathRemove, logging fails", lambda: zt.pathRemove(missing), [missing])])
        with Rebound(zt, pathExists=lambda p: (_ for _ in ()).throw(KeyboardInterrupt)):
            def interrupted():
                try:
                    zt.pathRemove(missing)
                except KeyboardInterrupt:
                    pass
            self.check([("pathRemove, not caught", interrupted, [missing])])

    def test_handled_exception_inside_an_except_block(self):
        odd = adv.RaisingStr()

        def inside():
            try:
                raise ValueError(odd)
            except ValueError:
                zt.pathRemove(odd)
                zt.getZarpAnimation()
        config.skin.primary_skin = ConfigText(default=None)
        try:
            self.check([("handlers inside except", inside, [odd])])
        finally:
            config.skin.primary_skin = ConfigText(default="skin.xml")

    def test_time_conversion(self):
        stamp = fresh("2019-07-01T12:00:00Z")
        ustamp = unicode(stamp)
        no_time = fresh(" ")
        bad = fresh("2019-07-01T12:00:00.000Z")
        odd = adv.RaisingStartswith("2019")
        cases = [
            ("utc2local", lambda: zt.utc2local(stamp), [stamp]),
            ("utc2local unicode", lambda: zt.utc2local(ustamp), [ustamp]),
            ("utc2local no time", lambda: zt.utc2local(no_time), [no_time]),
            ("utc2local ValueError", lambda: zt.utc2local(bad), [bad]),
            ("utc2local AttributeError", lambda: zt.utc2local(None), []),
            ("utc2local raising startswith", lambda: zt.utc2local(odd), [odd]),
        ]
        self.check(cases)

    def test_skin_parameters(self):
        path = zt.ZARPVOD_PATH
        data = skin.addSkin(path, '<skin><components><component type="ZarpAnimation" Animation="3"/>'
                                  '<component type="PictureBorder" Width="4"/></components></skin>')
        skin.addSkin("/other/", "<skin/>")
        cases = [("getZarpAnimation reload", zt.getZarpAnimation, [data])]
        self.check(cases)
        config.skin.primary_skin = ConfigText(default="other.xml")
        self.check([("getZarpAnimation no reload", zt.getZarpAnimation, [])])
        for names in (dict(dom_skins=[(path, data, 3)]), dict(componentSizes=None),
                      dict(loadSingleSkinData=adv.boom)):
            config.skin.primary_skin = ConfigText(default="skin.xml")
            with Rebound(zt, **names):
                self.check([("getZarpAnimation caught %s" % names.keys(), zt.getZarpAnimation, [data])])
        with Rebound(zt, componentSizes=None, Log=None):
            self.check([("getZarpAnimation, logging fails", zt.getZarpAnimation, [])])
        config.skin.primary_skin = ConfigText(default="skin.xml")


# ---- the model -----------------------------------------------------------------------

class ModelTest(Balance):

    def test_tiles(self):
        record = fresh_tile()
        minimal = {"Id": fresh("a"), "AssetId": fresh("b")}
        navigating = dict(fresh_tile(), NavigateTo=fresh("rails"), NavParams=fresh("p=1"))
        url = fresh("https://x/img")
        typ = fresh("thumb")
        cases = [
            ("RailTile full", lambda: zt.RailTile(record), [record] + list(record.values())),
            ("RailTile minimal", lambda: zt.RailTile(minimal), [minimal] + list(minimal.values())),
            ("RailTile navigating", lambda: zt.RailTile(navigating), [navigating]),
            ("RailTile by keyword", lambda: zt.RailTile(json=record), [record]),
            ("getPicPath", lambda: zt.RailTile(minimal).getPicPath(url, typ), [url, typ]),
            ("getPicPath TypeError", lambda: zt.RailTile(minimal).getPicPath(None, typ), [typ]),
        ]
        failing = []
        for key, value in [("Id", DELETE), ("AssetId", int(fresh("123456"))), ("Id", u"\xe9"), ("Title", adv.RaisingStr()),
                           ("Related", None), ("Related", [{}]), ("Related", adv.RaisingNext(fresh_tile())),
                           ("Start", fresh("2019-07-01")), ("Image", {"Id": fresh("x")}),
                           ("Image", DELETE), ("Sport", fresh("text")), ("Sport", {"Images": [None]}),
                           ("Sport", {"Images": [{"ImageType": adv.RaisingEq()}]}),
                           ("NavigateTo", adv.RaisingBool())]:
            broken = fresh_tile()
            if value is DELETE:
                del broken[key]
            else:
                broken[key] = value
            failing.append(("RailTile %s=%r" % (key, type(value)), lambda broken=broken: zt.RailTile(broken),
                            [broken] + list(broken.values())))
        for mapping in (adv.RaisingGet(fresh_tile()), adv.RaisingGetitem(fresh_tile()), adv.NotAMapping(), None):
            failing.append(("RailTile %r" % type(mapping), lambda m=mapping: zt.RailTile(m), [mapping]))
        deep = adv.nested_related(3000)
        failing.append(("RailTile recursion", lambda: zt.RailTile(deep), [deep]))
        self.check(cases + failing)

    def test_rails(self):
        rail = adv.rail_record()
        broken = dict(adv.rail_record(), Tiles=[fresh_tile(), {}])
        no_type = adv.rail_record()
        del no_type["Type"]
        index = fresh("index")
        other = zt.RailItem(adv.rail_record(0), fresh("other"))
        descriptor = {"Id": 123, "Params": fresh("p"), "Authorized": False, "Service": None}
        cases = [
            ("RailItem", lambda: zt.RailItem(rail, index), [rail, index] + list(rail.values())),
            ("RailItem failing tile", lambda: zt.RailItem(broken, index), [broken, index] + broken["Tiles"]),
            ("RailItem KeyError", lambda: zt.RailItem(no_type, index), [no_type, index]),
            ("RailItem Id", lambda: zt.RailItem(dict(rail, Id=5), index), [index]),
            ("__lt__", lambda: zt.RailItem(rail, index) < other, [index, other]),
            ("__lt__ AttributeError", lambda: zt.RailItem.__lt__(other, index), [index, other]),
            ("sorted", lambda: sorted([other, zt.RailItem(rail, fresh("a"))]), [other]),
            ("Rail", lambda: zt.Rail(descriptor), [descriptor] + list(descriptor.values())),
            ("Rail empty", lambda: zt.Rail({}), []),
            ("Rail UnicodeError", lambda: zt.Rail({"Id": u"\xe9"}), []),
            ("Rail raising get", lambda: zt.Rail(adv.RaisingGet()), []),
        ]
        self.check(cases)


# ---- requests and handlers -----------------------------------------------------------

class RequestsTest(Balance):

    def requests(self, client, callback, rail, tile, pin):
        rid = fresh("rail-id")
        params = fresh("a b/c&d")
        index = fresh("index")
        term = fresh("search term")

        def run(request):
            def go():
                try:
                    request()
                finally:
                    if hasattr(client, "tidy"):
                        client.tidy()
            return go
        return [
            ("getRailDetails", run(lambda: zt.getRailDetails(client, rid, params, index, callback)),
             [client, rid, params, index, callback]),
            ("getGroupDetails", run(lambda: zt.getGroupDetails(client, rail, callback)), [client, rail, callback]),
            ("getPlaybackDetails", run(lambda: zt.getPlaybackDetails(client, tile, callback)),
             [client, tile, callback]),
            ("getPlaybackDetails pin", run(lambda: zt.getPlaybackDetails(client, tile, callback, pin)),
             [client, tile, callback, pin]),
            ("getSearchDetails", run(lambda: zt.getSearchDetails(client, callback, term)),
             [client, callback, term]),
        ]

    def test_requests_issued(self):
        rail = zt.Rail({"Id": fresh("r"), "Params": fresh("p")})
        tile = zt.RailTile({"Id": fresh("a"), "AssetId": fresh("b")})
        self.check(self.requests(TidyClient(), Sink(), rail, tile, fresh("1234")))

    def test_requests_answered_at_once(self):
        rail = zt.Rail({"Id": fresh("r"), "Params": fresh("p")})
        tile = zt.RailTile({"Id": fresh("a"), "AssetId": fresh("b")})
        for code in (200, 404):
            response = FakeResponse(code, fresh("body"))

            class AnsweringClient(TidyClient):
                def doGet(self, **kw):
                    return succeed(response)
            cases = self.requests(AnsweringClient(), Sink(), rail, tile, fresh("1234"))
            for label, fn, inputs in cases:
                def and_deliver(fn=fn):
                    fn()
                    reactor.runUntilIdle()
                self.check([(label + " %d" % code, and_deliver, inputs + [response])])

    def test_requests_failing(self):
        rail = zt.Rail({"Id": fresh("r"), "Params": fresh("p")})
        tile = zt.RailTile({"Id": fresh("a"), "AssetId": fresh("b")})
        no_token = TidyClient()
        no_token.token = {}
        bad_token = TidyClient()
        bad_token.token = dict(bad_token.token, json={"Token": u"t\xe9"})

        class NoDeferred(TidyClient):
            def doGet(self, **kw):
                return fresh("not a deferred")

        class NoErrback(TidyClient):
            def __getattribute__(self, name):
                if name == "onHttpError":
                    raise AttributeError(name)
                return object.__getattribute__(self, name)
        for client in (no_token, bad_token, NoDeferred(), NoErrback(), None):
            self.check(self.requests(client, Sink(), rail, tile, fresh("1234")))
        self.check([("getSearchDetails KeyError", lambda: zt.getSearchDetails(TidyClient(), Sink(), u"\xe9"), []),
                    ("getGroupDetails no rail", lambda: zt.getGroupDetails(TidyClient(), None, Sink()), [])])

    def test_handlers(self):
        index = fresh("index")
        tile = zt.RailTile({"Id": fresh("a"), "AssetId": fresh("b")})
        callback = Sink()
        cases = []
        for code in (200, 404):
            response = FakeResponse(code, fresh("body"))

            def deliver(fn):
                def go():
                    fn()
                    reactor.runUntilIdle()
                return go
            cases += [
                ("onRailDetails %d" % code, deliver(lambda r=response: zt.onRailDetails(r, index, callback)),
                 [response, index, callback]),
                ("onGroupDetails %d" % code, deliver(lambda r=response: zt.onGroupDetails(r, callback)),
                 [response, callback]),
                ("onSearchDetails %d" % code, deliver(lambda r=response: zt.onSearchDetails(r, callback)),
                 [response, callback]),
                ("onPlaybackDetails %d" % code, deliver(lambda r=response: zt.onPlaybackDetails(r, tile, callback)),
                 [response, tile, callback]),
            ]
        failing_body = FakeResponse(200)
        failing_body.bodyError = adv.Hostile("read")
        cases += [
            ("handler, body fails", lambda: (zt.onGroupDetails(failing_body, callback), reactor.runUntilIdle()),
             [failing_body, callback]),
            ("handler, no code", lambda: zt.onRailDetails(None, index, callback), [index, callback]),
            ("handler, callback raises", lambda: zt.onRailDetails(FakeResponse(404), index, adv.boom), [index]),
            ("handler, callback refuses error", lambda: zt.onPlaybackDetails(FakeResponse(403), tile, Sink),
             [tile]),
        ]
        self.check(cases)
        with Rebound(zt, readBody=adv.boom):
            self.check([("handler, readBody raises", lambda: zt.onSearchDetails(FakeResponse(200), callback),
                         [callback])])


if __name__ == "__main__":
    unittest.main()
