"""Service requests: the four request functions and their response handlers, run
against the recording client of the stand-in host."""
from __future__ import print_function

import sys
import traceback
import unittest
import urllib
import warnings

import support
from support import RailRef, Tile

zt = support.load()

from Components.config import config  # noqa: E402
from Tools.Log import Log  # noqa: E402
from fakeclient import FakeClient, FakeResponse, Recorder  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.python.failure import Failure  # noqa: E402
from twisted.web import client as web_client  # noqa: E402

STATUSES = [200, 204, 301, 403, 404]


class NoErrback(object):
    """A client whose GET works but that offers no onHttpError."""

    def __init__(self):
        self.inner = FakeClient()
        self.token = self.inner.token

    def doGet(self, **kw):
        return self.inner.doGet(**kw)


def raised(fn, *args, **kwargs):
    """The exception fn raises and the module's traceback entries on its way."""
    try:
        fn(*args, **kwargs)
    except Exception as exc:
        entries = traceback.extract_tb(sys.exc_info()[2])
        return exc, [name for path, _, name, _ in entries if path == "src/zarptools"]
    raise AssertionError("%r did not raise" % (fn,))


# The URLs as plain Python builds them, for comparison.
def rail_url(c, id, params):
    return "%smisl/v2/Rail?id=%s&country=%s&languageCode=%s&params=%s" % (
        zt.ZARPMAINURL, id, c.token["country"], c.token["contentCountry"], urllib.quote_plus(params))


def rails_url(c, rail):
    return "%smisl/v2/Rails?GroupId=%s&country=%s&languageCode=%s&params=%s" % (
        zt.ZARPMAINURL, rail.id, c.token["country"], c.token["contentCountry"],
        urllib.quote_plus(rail.params))


def playback_url(c, item, device):
    return ("%smisl/v2/Playback?AssetId=%s&PlayerId=ZARP-%s&Platform=web&Format=MPEG-DASH"
            "&LanguageCode=%s&Secure=true&PlayReadyInitiator=false&Version=0.21.79"
            "&DrmType=WIDEVINE") % (zt.ZARPMAINURL, item.assetId, device, c.token["contentCountry"])


def search_url(c, term):
    return "%sv1/search?country=%s&langCode=%s&SearchTerm=%s" % (
        zt.ZARPSEARCHURL, c.token["country"], c.token["contentCountry"], urllib.quote_plus(term))


class Case(unittest.TestCase):
    def setUp(self):
        support.define_plugin_settings()
        reactor.reset()
        Log.clear()
        del web_client.reads[:]
        self.rebound = {}

    def tearDown(self):
        for name, value in self.rebound.items():
            setattr(zt, name, value)
        reactor.reset()
        Log.clear()

    def rebind(self, name, value):
        self.rebound.setdefault(name, getattr(zt, name))
        setattr(zt, name, value)

    def answer(self, client, code, body="payload"):
        response = FakeResponse(code, body)
        client.deferreds[-1].callback(response)
        reactor.runUntilIdle()
        return response


# ---- response handlers -----------------------------------------------------

# handler, extra arguments carried, whether a failure is logged and how the
# callback is told of it
HANDLERS = [
    ("onRailDetails", ("rail-7",), True, ((), {})),
    ("onGroupDetails", (), True, ((), {})),
    ("onSearchDetails", (), True, ((), {})),
    ("onPlaybackDetails", (Tile("A1"),), False, None),
]


class HandlerTest(Case):

    def test_each_status_and_body(self):
        for name, extra, logs, failure_call in HANDLERS:
            for code in STATUSES:
                for body in ("payload", ""):
                    Log.clear()
                    del web_client.reads[:]
                    callback = Recorder()
                    response = FakeResponse(code, body)
                    label = (name, code, body)
                    self.assertIsNone(getattr(zt, name)(response, *(extra + (callback,))), label)
                    if code == 200:
                        self.assertEqual(callback.calls, [], label)   # not before the body is read
                        self.assertEqual(web_client.reads, [response], label)
                        reactor.runUntilIdle()
                        self.assertEqual(len(callback.calls), 1, label)
                        args, kwargs = callback.calls[0]
                        self.assertEqual(args, (body,) + extra, label)
                        for passed, got in zip(extra, args[1:]):
                            self.assertIs(got, passed, label)
                        self.assertEqual(kwargs, {}, label)
                        self.assertEqual(Log.records, [], label)
                    else:
                        expected = failure_call or ((), {"error": code})
                        self.assertEqual(callback.calls, [expected], label)
                        self.assertEqual(web_client.reads, [], label)
                        self.assertEqual(Log.records, [("E", " ")] if logs else [], label)

    def test_status_is_tested_by_inequality_with_200(self):
        for code, success in [(200L, True), (200.0, True), (True * 200, True),
                              ("200", False), (None, False), (0, False)]:
            callback = Recorder()
            zt.onGroupDetails(FakeResponse(code, "b"), callback)
            reactor.runUntilIdle()
            self.assertEqual(callback.calls, [(("b",), {})] if success else [((), {})], repr(code))

    def test_playback_error_reads_the_code_a_second_time(self):
        class Changing(object):
            def __init__(self):
                self.codes = [403, 500]

            @property
            def code(self):
                return self.codes.pop(0)

        callback = Recorder()
        zt.onPlaybackDetails(Changing(), Tile("A1"), callback)
        self.assertEqual(callback.calls, [((), {"error": 500})])
        self.assertEqual(Log.records, [])

    def test_arguments_by_name(self):
        callback = Recorder()
        zt.onRailDetails(callback=callback, index=3, response=FakeResponse(404))
        zt.onPlaybackDetails(item=None, callback=callback, response=FakeResponse(404))
        self.assertEqual(callback.calls, [((), {}), ((), {"error": 404})])

    def test_failures_propagate_with_the_handler_entry(self):
        def refuse(response):
            raise IOError("no body")

        def boom(*args, **kwargs):
            raise ValueError("callback")

        cases = [
            ("onRailDetails", (object(), 1, Recorder()), AttributeError),
            ("onSearchDetails", (FakeResponse(404), boom), ValueError),
            ("onPlaybackDetails", (FakeResponse(403), None, boom), ValueError),
            ("onGroupDetails", (FakeResponse(200), Recorder()), IOError),
        ]
        self.rebind("readBody", refuse)
        for name, args, error in cases:
            exc, entries = raised(getattr(zt, name), *args)
            self.assertIsInstance(exc, error, name)
            self.assertEqual(entries, ["src.zarptools." + name])

    def test_log_and_readBody_are_read_from_the_namespace(self):
        logged, reads = [], []

        class OwnLog(object):
            @staticmethod
            def e(what):
                logged.append(what)

        def own_read(response):
            reads.append(response)
            return web_client.readBody(response)

        self.rebind("Log", OwnLog)
        self.rebind("readBody", own_read)
        callback = Recorder()
        zt.onRailDetails(FakeResponse(301), 0, callback)
        ok = FakeResponse(200, "x")
        zt.onRailDetails(ok, 1, callback)
        reactor.runUntilIdle()
        self.assertEqual(logged, [" "])
        self.assertEqual(reads, [ok])
        self.assertEqual(callback.calls, [((), {}), (("x", 1), {})])


# ---- requests --------------------------------------------------------------

class RequestTest(Case):

    def requests(self, client, callback):
        """(name, call, expected doGet keywords, handler, callbackArgs, call on 200)"""
        tile = Tile("asset-9")
        rail = RailRef("group-1", "p=1 2")
        return [
            ("getRailDetails", lambda: zt.getRailDetails(client, "rail-1", "a b", 4, callback),
             {"url": rail_url(client, "rail-1", "a b")}, "onRailDetails", [4, callback], ("payload", 4)),
            ("getGroupDetails", lambda: zt.getGroupDetails(client, rail, callback),
             {"url": rails_url(client, rail)}, "onGroupDetails", [callback], ("payload",)),
            ("getPlaybackDetails", lambda: zt.getPlaybackDetails(client, tile, callback),
             {"url": playback_url(client, tile, "box-0001"), "headers": {"Authorization": ["Bearer tok123"]}},
             "onPlaybackDetails", [tile, callback], ("payload", tile)),
            ("getSearchDetails", lambda: zt.getSearchDetails(client, callback, "x y"),
             {"url": search_url(client, "x y")}, "onSearchDetails", [callback], ("payload",)),
        ]

    def test_url_handler_and_answers(self):
        for code in STATUSES:
            client, callback = FakeClient(), Recorder()
            for name, request, get, handler, callback_args, on_success in self.requests(client, callback):
                del callback.calls[:]
                Log.clear()
                self.assertIsNone(request(), name)
                self.assertEqual(client.gets[-1], get, name)
                deferred = client.deferreds[-1]
                (success, args, kwargs), (errback, _, _) = deferred._callbacks[0]
                self.assertIs(success, getattr(zt, handler), name)
                self.assertEqual(errback, client.onHttpError, name)
                self.assertEqual(args, callback_args, name)
                self.assertIsInstance(args, list, name)
                self.assertEqual(kwargs, {}, name)
                self.assertEqual(callback.calls, [], name)   # nothing before the answer
                self.answer(client, code)
                if code == 200:
                    self.assertEqual(callback.calls, [(on_success, {})], name)
                    self.assertIs(callback.calls[0][0][-1], on_success[-1], name)
                elif name == "getPlaybackDetails":
                    self.assertEqual(callback.calls, [((), {"error": code})], name)
                else:
                    self.assertEqual(callback.calls, [((), {})], name)
            self.assertEqual(client.errors, [])

    def test_empty_body(self):
        client, callback = FakeClient(), Recorder()
        for name, request, _, _, _, on_success in self.requests(client, callback):
            del callback.calls[:]
            request()
            self.answer(client, 200, "")
            self.assertEqual(callback.calls, [(("",) + on_success[1:], {})], name)

    def test_transport_failure_goes_to_onHttpError_alone(self):
        client, callback = FakeClient(), Recorder()
        for name, request, _, _, _, _ in self.requests(client, callback):
            request()
            failure = Failure(IOError("connection refused"))
            client.deferreds[-1].errback(failure)
            self.assertIs(client.errors[-1], failure, name)
        self.assertEqual(callback.calls, [])

    def test_error_in_the_handler_does_not_reach_onHttpError(self):
        client = FakeClient()

        def refusing(*args, **kwargs):
            raise ValueError("plugin")
        zt.getRailDetails(client, "r", "", 0, refusing)
        deferred = client.deferreds[-1]
        deferred.callback(FakeResponse(404))
        self.assertEqual(client.errors, [])
        self.assertTrue(deferred.result.check(ValueError))
        deferred.addErrback(lambda f: None)   # handled: keep stderr quiet

    def test_two_rail_requests_keep_their_index(self):
        client, callback = FakeClient(), Recorder()
        first, second = object(), object()
        zt.getRailDetails(client, "r", "p", first, callback)
        zt.getRailDetails(client, "r", "p", second, callback)
        self.assertEqual(client.gets[0], client.gets[1])
        client.deferreds[1].callback(FakeResponse(200, "two"))
        client.deferreds[0].callback(FakeResponse(200, "one"))
        reactor.runUntilIdle()
        self.assertEqual([args for args, _ in callback.calls], [("two", second), ("one", first)])
        self.assertIs(callback.calls[0][0][1], second)

    def test_parameters_by_name(self):
        client, callback = FakeClient(), Recorder()
        rail, tile = RailRef("g", "p"), Tile("a")
        zt.getRailDetails(callback=callback, index=1, params="p", id="r", Czarp=client)
        zt.getGroupDetails(rail=rail, callback=callback, Czarp=client)
        zt.getPlaybackDetails(pin="0000", callback=callback, item=tile, Czarp=client)
        zt.getSearchDetails(string="s", Czarp=client, callback=callback)
        self.assertEqual([g["url"] for g in client.gets],
                         [rail_url(client, "r", "p"), rails_url(client, rail),
                          playback_url(client, tile, "box-0001"), search_url(client, "s")])

    def test_token_is_read_at_each_call(self):
        client = FakeClient()
        zt.getSearchDetails(client, Recorder(), "t")
        client.token = {"country": "at", "contentCountry": "en", "json": {"Token": "t2"}}
        zt.getSearchDetails(client, Recorder(), "t")
        zt.getPlaybackDetails(client, Tile("a"), Recorder())
        self.assertEqual(client.gets[0]["url"], zt.ZARPSEARCHURL + "v1/search?country=de&langCode=de&SearchTerm=t")
        self.assertEqual(client.gets[1]["url"], zt.ZARPSEARCHURL + "v1/search?country=at&langCode=en&SearchTerm=t")
        self.assertEqual(client.gets[2]["headers"], {"Authorization": ["Bearer t2"]})
        self.assertIn("&LanguageCode=en&", client.gets[2]["url"])

    def test_names_are_read_from_the_namespace(self):
        handler = Recorder()
        quoted = []

        class OwnUrllib(object):
            @staticmethod
            def quote_plus(value):
                quoted.append(value)
                return "Q"

        self.rebind("ZARPMAINURL", "https://other.example/")
        self.rebind("ZARPSEARCHURL", "https://find.example/")
        self.rebind("urllib", OwnUrllib)
        self.rebind("onRailDetails", handler)
        client = FakeClient()
        zt.getRailDetails(client, "r", "p q", 0, Recorder())
        zt.getSearchDetails(client, Recorder(), "s t")
        self.assertEqual(client.gets[0]["url"],
                         "https://other.example/misl/v2/Rail?id=r&country=de&languageCode=de&params=Q")
        self.assertEqual(client.gets[1]["url"], "https://find.example/v1/search?country=de&langCode=de&SearchTerm=Q")
        self.assertEqual(quoted, ["p q", "s t"])
        self.assertIs(client.deferreds[0]._callbacks[0][0][0], handler)

    def test_identifiers_go_in_unquoted(self):
        client = FakeClient({"country": "d e", "contentCountry": "x&y", "json": {"Token": "t"}})
        zt.getRailDetails(client, "a b/c", "", 0, Recorder())
        zt.getPlaybackDetails(client, Tile("as set&1"), Recorder())
        self.assertEqual(client.gets[0]["url"],
                         zt.ZARPMAINURL + "misl/v2/Rail?id=a b/c&country=d e&languageCode=x&y&params=")
        self.assertIn("?AssetId=as set&1&PlayerId=ZARP-box-0001&", client.gets[1]["url"])
        self.assertIn("&LanguageCode=x&y&", client.gets[1]["url"])

    def test_values_inserted_as_text(self):
        client = FakeClient({"country": 49, "contentCountry": u"de", "json": {"Token": u"tok"}})
        zt.getRailDetails(client, 17, "p", None, Recorder())
        zt.getPlaybackDetails(client, Tile(5), Recorder())
        url = client.gets[0]["url"]
        self.assertEqual(url, zt.ZARPMAINURL + u"misl/v2/Rail?id=17&country=49&languageCode=de&params=p")
        self.assertIsInstance(url, unicode)   # a unicode value makes the URL unicode, as % does
        self.assertEqual(client.gets[1]["headers"], {"Authorization": ["Bearer tok"]})
        self.assertIsInstance(client.gets[1]["headers"]["Authorization"][0], str)


class PlaybackTest(Case):

    def test_pin_header_only_for_a_true_pin(self):
        tile = Tile("a")
        for pin, with_pin in [(None, False), ("", False), (0, False), (False, False), (u"", False),
                              ("1234", True), (u"0000", True), (7, True)]:
            client = FakeClient()
            zt.getPlaybackDetails(client, tile, Recorder(), pin)
            headers = client.gets[-1]["headers"]
            expected = {"Authorization": ["Bearer tok123"]}
            if with_pin:
                expected["x-age-verification-pin"] = [pin]
                self.assertIs(headers["x-age-verification-pin"][0], pin)
            self.assertEqual(headers, expected, repr(pin))
        client = FakeClient()
        zt.getPlaybackDetails(client, tile, Recorder())   # pin left out
        self.assertEqual(client.gets[-1]["headers"], {"Authorization": ["Bearer tok123"]})
        self.assertEqual(zt.getPlaybackDetails.__defaults__, (None,))

    def test_player_id_is_the_device_setting_as_stored(self):
        tile = Tile("a")
        for device in ["box-0001", "a b/c", "", u"unit"]:
            config.vod.zarp.deviceid.value = device
            client = FakeClient()
            zt.getPlaybackDetails(client, tile, Recorder())
            self.assertEqual(client.gets[-1]["url"], playback_url(client, tile, device), repr(device))

    def test_the_item_comes_back_to_the_callback(self):
        client, callback, tile = FakeClient(), Recorder(), Tile("a")
        zt.getPlaybackDetails(client, tile, callback, "1")
        self.answer(client, 200, "{}")
        self.assertIs(callback.calls[0][0][1], tile)


class QuotingTest(Case):

    TERMS = [
        ("a b", "a+b"),
        ("a/b", "a%2Fb"),
        ("a&b=c", "a%26b%3Dc"),
        ("1+1", "1%2B1"),
        ("_.-azAZ09", "_.-azAZ09"),
        ("\xc3\xa9t\xc3\xa9 2", "%C3%A9t%C3%A9+2"),
        ("~*'()!%", "%7E%2A%27%28%29%21%25"),
        ("", ""),
        (u"plain words", "plain+words"),
    ]

    def sent(self, request, value):
        client = FakeClient()
        request(client, value)
        return client.gets[-1]["url"]

    REQUESTS = [
        ("getRailDetails", lambda c, v: zt.getRailDetails(c, "r", v, 0, Recorder()), "&params="),
        ("getGroupDetails", lambda c, v: zt.getGroupDetails(c, RailRef("g", v), Recorder()), "&params="),
        ("getSearchDetails", lambda c, v: zt.getSearchDetails(c, Recorder(), v), "&SearchTerm="),
    ]

    def test_quoted_values(self):
        for name, request, key in self.REQUESTS:
            for value, quoted in self.TERMS:
                self.assertEqual(quoted, urllib.quote_plus(value))
                url = self.sent(request, value)
                self.assertTrue(url.endswith(key + quoted), (name, value, url))
                self.assertEqual(url.count("&"), 3 if name != "getSearchDetails" else 2)

    def test_unquotable_values_send_nothing(self):
        for name, request, _ in self.REQUESTS:
            for value, error in [(u"\xe9t\xe9", KeyError), (None, TypeError)]:
                client = FakeClient()
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")   # quote_plus compares unicode to bytes
                    exc, entries = raised(request, client, value)
                self.assertIsInstance(exc, error, (name, value))
                self.assertEqual(client.gets, [], (name, value))
                self.assertEqual(entries, ["src.zarptools." + name])


class FailureOrderTest(Case):

    def test_missing_token_entry_sends_nothing(self):
        calls = [
            ("getRailDetails", lambda c: zt.getRailDetails(c, "r", "p", 0, Recorder()), ["country", "contentCountry"]),
            ("getGroupDetails", lambda c: zt.getGroupDetails(c, RailRef("g", "p"), Recorder()),
             ["country", "contentCountry"]),
            ("getSearchDetails", lambda c: zt.getSearchDetails(c, Recorder(), "s"), ["country", "contentCountry"]),
            ("getPlaybackDetails", lambda c: zt.getPlaybackDetails(c, Tile("a"), Recorder()),
             ["contentCountry", "json"]),
        ]
        for name, request, keys in calls:
            for key in keys:
                client = FakeClient()
                del client.token[key]
                exc, entries = raised(request, client)
                self.assertIsInstance(exc, KeyError, (name, key))
                self.assertEqual(exc.args, (key,))
                self.assertEqual(client.gets, [], (name, key))
                self.assertEqual(entries, ["src.zarptools." + name])
        client = FakeClient()
        del client.token["json"]["Token"]
        self.assertRaises(KeyError, zt.getPlaybackDetails, client, Tile("a"), Recorder())
        self.assertEqual(client.gets, [])

    def test_missing_rail_attribute_sends_nothing(self):
        class OnlyId(object):
            id = "g"
        client = FakeClient()
        self.assertRaises(AttributeError, zt.getGroupDetails, client, OnlyId(), Recorder())
        self.assertRaises(AttributeError, zt.getPlaybackDetails, client, object(), Recorder())
        self.assertEqual(client.gets, [])

    def test_client_without_onHttpError_fails_after_the_GET(self):
        for name, request in [
            ("getRailDetails", lambda c: zt.getRailDetails(c, "r", "p", 0, Recorder())),
            ("getGroupDetails", lambda c: zt.getGroupDetails(c, RailRef("g", "p"), Recorder())),
            ("getPlaybackDetails", lambda c: zt.getPlaybackDetails(c, Tile("a"), Recorder())),
            ("getSearchDetails", lambda c: zt.getSearchDetails(c, Recorder(), "s")),
        ]:
            client = NoErrback()
            exc, entries = raised(request, client)
            self.assertIsInstance(exc, AttributeError, name)
            self.assertIn("onHttpError", str(exc))
            self.assertEqual(len(client.inner.gets), 1, name)
            self.assertEqual(client.inner.deferreds[0]._callbacks, [], name)
            self.assertEqual(entries, ["src.zarptools." + name])

    def test_device_id_that_is_no_text_sends_nothing(self):
        for device in [5, None]:
            config.vod.zarp.deviceid.value = device
            client = FakeClient()
            exc, _ = raised(zt.getPlaybackDetails, client, Tile("a"), Recorder())
            self.assertIsInstance(exc, TypeError)
            self.assertEqual(client.gets, [])

    def test_pin_truth_is_tested_before_the_token_is_read(self):
        class BadPin(object):
            def __nonzero__(self):
                raise ZeroDivisionError("pin")
        client = FakeClient()
        del client.token["json"]
        self.assertRaises(ZeroDivisionError, zt.getPlaybackDetails, client, Tile("a"), Recorder(), BadPin())

    def test_non_ascii_token_sends_nothing_and_does_not_show_the_token(self):
        # The error keeps its class, encoding, positions and reason; the token's own
        # characters are replaced by ones that plainly stand for a hidden character.
        cases = [
            (u"Secr\xe9tToken", UnicodeEncodeError, u"\xe9", u"\ufffd" * 11, (4, 5),
             "UnicodeEncodeError: 'ascii' codec can't encode character u'\\ufffd' in position 4: "
             "ordinal not in range(128)\n"),
            (u"Secr\xe9\u20acToken", UnicodeEncodeError, u"\u20ac", u"\ufffd" * 11, (4, 6),
             "UnicodeEncodeError: 'ascii' codec can't encode characters in position 4-5: "
             "ordinal not in range(128)\n"),
            ("Secr\xc3\xa9tToken", UnicodeDecodeError, "\\xc3", "\xff" * 12, (4, 5),
             "UnicodeDecodeError: 'ascii' codec can't decode byte 0xff in position 4: "
             "ordinal not in range(128)\n"),
        ]
        for token, error, shown, hidden, (start, end), message in cases:
            client = FakeClient({"country": "de", "contentCountry": "de", "json": {"Token": token}})
            exc, entries = raised(zt.getPlaybackDetails, client, Tile("a"), Recorder(), "1")
            self.assertIs(type(exc), error)
            self.assertEqual(client.gets, [])
            self.assertIs(type(exc.object), type(token))
            self.assertEqual(exc.args, ("ascii", hidden, start, end, "ordinal not in range(128)"))
            self.assertEqual((exc.encoding, exc.object, exc.start, exc.end, exc.reason), exc.args)
            self.assertEqual("".join(traceback.format_exception_only(type(exc), exc)), message)
            self.assertEqual(entries, ["src.zarptools.getPlaybackDetails"])
            report = "".join(traceback.format_exception_only(type(exc), exc)) + repr(exc) + repr(exc.args)
            for part in ("Secr", "Token", shown, repr(shown)[2:-1]):
                self.assertNotIn(part, report, (token, report))

    def test_the_token_never_reaches_a_message(self):
        secret = "SECRET-TOKEN-42"
        texts = []

        def note(exc):
            texts.append("".join(traceback.format_exception_only(type(exc), exc)) + repr(exc))

        def token(**extra):
            t = {"country": "de", "contentCountry": "de", "json": {"Token": secret}}
            t.update(extra)
            return t

        class FailingGet(FakeClient):
            def doGet(self, **kw):
                raise IOError("refused")

        def refusing(*args, **kwargs):
            raise ValueError("plugin")

        scenarios = [
            lambda: zt.getPlaybackDetails(NoErrback(), Tile("a"), Recorder()),
            lambda: zt.getPlaybackDetails(FailingGet(token()), Tile("a"), Recorder()),
            lambda: zt.getPlaybackDetails(FakeClient(token()), object(), Recorder()),
            lambda: zt.getPlaybackDetails(FakeClient(token()), Tile("a"), Recorder(), "1", "x"),
            lambda: zt.getPlaybackDetails(FakeClient(token()), Tile("a"), Recorder(), nope=1),
            lambda: zt.onPlaybackDetails(FakeResponse(403), Tile("a"), refusing),
        ]
        for scenario in scenarios:
            try:
                scenario()
            except Exception as exc:
                note(exc)
        self.assertEqual(len(texts), len(scenarios))
        client = FakeClient(token())
        for code in STATUSES:
            zt.getPlaybackDetails(client, Tile("a"), Recorder())
            self.answer(client, code, "b")
        self.assertTrue(all(secret not in t for t in texts), texts)
        self.assertTrue(all(secret not in repr(r) for r in Log.records), Log.records)
        self.assertTrue(all(secret not in g["url"] for g in client.gets))


class ReferenceTest(Case):

    def test_balanced_on_success_and_error_paths(self):
        index, tile, pin, params = object(), Tile("a"), "1234", "p q"
        noop = lambda *args, **kwargs: None
        good = FakeClient()
        no_country = FakeClient({"contentCountry": "de", "json": {"Token": "t"}})
        bad_token = FakeClient({"country": "de", "contentCountry": "de", "json": {"Token": u"t\xe9"}})

        def fire(client, code):
            client.deferreds.pop().callback(FakeResponse(code, "body"))
            reactor.runUntilIdle()
            del client.gets[:]
            del web_client.reads[:]
            Log.clear()

        def success():
            for code in (200, 404):
                zt.getRailDetails(good, "r", params, index, noop)
                fire(good, code)
                zt.getGroupDetails(good, RailRef("g", params), noop)
                fire(good, code)
                zt.getPlaybackDetails(good, tile, noop, pin)
                fire(good, code)
                zt.getPlaybackDetails(good, tile, noop)
                fire(good, code)
                zt.getSearchDetails(good, noop, params)
                fire(good, code)

        def errors():
            for call in [lambda: zt.getRailDetails(no_country, "r", params, index, noop),
                         lambda: zt.getSearchDetails(good, noop, u"\xe9"),
                         lambda: zt.getPlaybackDetails(bad_token, tile, noop, pin),
                         lambda: zt.getPlaybackDetails(NoErrback(), tile, noop, pin),
                         lambda: zt.onRailDetails(object(), index, noop),
                         lambda: zt.getRailDetails(good, "r")]:
                try:
                    call()
                except Exception:
                    pass
            del good.gets[:]
            del good.deferreds[:]

        objects = [index, tile, pin, params, noop, good, None]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for fn in (success, errors):
                support.assert_no_reference_moved(self, fn, objects, fn.__name__, rounds=100)


if __name__ == "__main__":
    unittest.main()
