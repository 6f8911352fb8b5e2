"""End to end: every request function of the module over a real loopback socket,
against the demo's catalogue service and its plugin-like client (on Twisted's Agent),
and the catalogue objects built from the real answer bodies. Also runs the demo itself.
Runs on the stand-in Twisted and, under make test-twisted, on the box's real one."""
from __future__ import print_function

import datetime
import errno
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urlparse

import support  # first: it puts plain/ (the plain rendering), the module and devhost/ on the path
import reference

DEMO_DIR = os.path.join(support.REPO_DIR, "demo")
if DEMO_DIR not in sys.path:
    sys.path.insert(0, DEMO_DIR)

zt = support.load()

from catalogue_service import CatalogueService, load_fixtures, walk_tiles  # noqa: E402
import client as loop  # noqa: E402
from client import CatalogueClient, make_token, restore_service, use_service  # noqa: E402
from fakeclient import Recorder  # noqa: E402
from Tools.Log import Log  # noqa: E402
from twisted.internet import reactor  # noqa: E402
from twisted.internet.error import ConnectionRefusedError  # noqa: E402
from twisted.web.client import ResponseNeverReceived, readBody  # noqa: E402

FIXTURES = load_fixtures()
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
DEVICE_ID = "e2e-box-17"
# A zone ahead of UTC, given as a POSIX rule so that no zone files are needed;
# no fixture stamp lies near one of its daylight-saving changes.
ZONE = "CET-1CEST,M3.5.0,M10.5.0/3"
WAIT = 10.0

_saved = {}


def setUpModule():
    _saved["tz"] = os.environ.get("TZ")
    os.environ["TZ"] = ZONE
    time.tzset()
    _saved["tmpdir"] = tempfile.mkdtemp(prefix="zarp-e2e-")
    support.define_plugin_settings(tmpdir=_saved["tmpdir"], deviceid=DEVICE_ID)


def tearDownModule():
    loop.stop_reactor()
    if _saved["tz"] is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = _saved["tz"]
    time.tzset()
    shutil.rmtree(_saved["tmpdir"], ignore_errors=True)
    support.define_plugin_settings()


class GroupLink(object):
    def __init__(self, id, params):
        self.id = id
        self.params = params


def free_closed_port():
    """A loopback port that nothing listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def service_threads():
    """The threads alive, but for the real reactor's thread pool (name resolution
    starts it; it lives until the reactor stops)."""
    return [t for t in threading.enumerate() if not t.name.startswith("PoolThread-")]


def refuses(port):
    s = socket.socket()
    s.settimeout(2.0)
    try:
        s.connect(("127.0.0.1", port))
    except socket.error as error:
        return error.errno == errno.ECONNREFUSED
    finally:
        s.close()
    return False


# -- the expected tile: the plain rendering's (plain/reference.py), reading this
# namespace (the service's base URL, the settings) as the module does

reference.bind(zt)


def tile_view(tile):
    view = dict((name, getattr(tile, name)) for name in
                ("id", "assetId", "title", "type", "verify_age", "start", "end", "exp_date",
                 "duration", "image", "mode"))
    view["params"] = getattr(tile, "params", "(none)")
    view["subvideos"] = [tile_view(t) for t in tile.subvideos]
    return view


class ServiceCase(unittest.TestCase):
    """One service for the class; a fresh client, log and reactor for each test."""

    @classmethod
    def setUpClass(cls):
        cls.threads_before = len(service_threads())
        cls.service = CatalogueService()
        cls.main_base, cls.search_base = cls.service.start()
        cls.previous_bases = use_service(zt, cls.main_base, cls.search_base)

    @classmethod
    def tearDownClass(cls):
        restore_service(zt, cls.previous_bases)
        port = cls.service.port
        cls.service.stop()
        assert len(service_threads()) == cls.threads_before, "service thread left running"
        assert refuses(port), "service port still open"

    def setUp(self):
        if not loop.REAL_TWISTED:
            reactor.reset()
        Log.clear()
        self.failures_logged = []
        self.client = self.make_client()
        self.seen_from = len(self.service.requests)

    def make_client(self, token=None, timeout=5.0):
        return CatalogueClient(token or make_token(self.service.token), timeout=timeout,
                               log=self.failures_logged.append)

    def run_request(self, issue, answers=1, client=None):
        """Issues a request through the module; returns the callback's calls once
        `answers` calls have arrived or the client has seen a transport failure."""
        client = client or self.client
        callback = Recorder()
        self.assertIsNone(issue(callback))
        self.assertEqual(callback.calls, [])   # answers come on a later reactor iteration
        loop.run_until(lambda: len(callback.calls) >= answers or client.errors, WAIT)
        loop.settle()
        return callback.calls

    def seen(self):
        """(path, query dict, headers, status) of each request the service got in this test."""
        return [(path, dict(query), headers, status)
                for path, query, headers, status in self.service.requests[self.seen_from:]]

    def path_of(self, endpoint):
        return urlparse.urlsplit(self.main_base).path + endpoint


class RequestsTest(ServiceCase):
    def test_group_rails_become_rail_descriptors(self):
        calls = self.run_request(lambda cb: zt.getGroupDetails(self.client, GroupLink("home", ""), cb))
        [(args, kw)] = calls
        self.assertEqual((len(args), kw), (1, {}))
        rails = [zt.Rail(entry) for entry in json.loads(args[0])["Rails"]]
        expected = FIXTURES["groups"]["home"]["Rails"]
        self.assertEqual([(r.id, r.params, r.authorized, r.service, r.minRefreshInterval, r.details)
                          for r in rails],
                         [(str(e["Id"]), str(e["Params"]), e["Authorized"], str(e["Service"]),
                           e["MinRefreshInterval"], None) for e in expected])
        [(path, query, headers, status)] = self.seen()
        self.assertEqual((path, status), (self.path_of("/misl/v2/Rails"), 200))
        self.assertEqual(query, {"GroupId": "home", "country": "de", "languageCode": "de", "params": ""})
        self.assertEqual(Log.records, [])

    def test_every_rail_becomes_items_with_tiles_from_the_real_bodies(self):
        rails = FIXTURES["rails"].values()
        # indexes in reverse request order: the items must sort by index, not by arrival
        indexes = range(len(rails))[::-1]

        def issue_all(cb):
            for rail, index in zip(rails, indexes):
                self.assertIsNone(zt.getRailDetails(self.client, rail["Id"], rail["Params"], index, cb))

        calls = self.run_request(issue_all, answers=len(rails))
        # Answers come in any order (in arrival order on the real framework); each
        # carries its own rail's body and index.
        self.assertEqual(sorted((len(args), args[1], kw) for args, kw in calls), [(2, i, {}) for i in sorted(indexes)])
        issued = dict(zip(indexes, (rail["Id"] for rail in rails)))
        self.assertEqual(dict((args[1], json.loads(args[0])["Id"]) for args, kw in calls), issued)
        items = sorted(zt.RailItem(json.loads(args[0]), args[1]) for args, kw in calls)
        self.assertEqual([item.index for item in items], sorted(indexes))
        # every parameter text (spaces, slashes, "&", "=", "+") reached the service intact
        self.assertEqual([status for _, _, _, status in self.seen()], [200] * len(rails))
        for item in items:
            record = FIXTURES["rails"][item.id]
            self.assertEqual((item.title, item.params or "", item.type, item.startPosition),
                             (record["Title"], record["Params"], record["Type"], record["StartPosition"]))
            self.assertEqual([tile_view(t) for t in item.tiles],
                             [tile_view(reference.RailTile(t)) for t in record["Tiles"]])

    def test_tiles_carry_local_times_and_every_kind_of_picture(self):
        tiles = [t for rail in FIXTURES["rails"].values() for t in walk_tiles(rail["Tiles"])]
        built = [zt.RailTile(t) for t in tiles]
        kinds = set(kind for tile in built for kind in tile.image)
        self.assertEqual(kinds, set(["thumb", "background", "tile", "promo"]))
        live = [t for t in built if t.type == "LIVE" and t.end]
        self.assertTrue(live)
        # the service's stamps are UTC; the zone of this suite is one or two hours ahead
        utc = datetime.datetime.strptime(
            [t for t in tiles if t["Id"] == live[0].id][0]["Start"], TIME_FORMAT)
        self.assertEqual(live[0].start - utc, datetime.timedelta(hours=2))

    def test_navigation_tile_leads_to_its_group(self):
        sports = FIXTURES["rails"]["sports"]
        item = zt.RailItem(sports, 2)
        navigation = [t for t in item.tiles if t.mode == "rails"]
        self.assertEqual(len(navigation), 2)
        for tile in navigation:
            calls = self.run_request(lambda cb: zt.getGroupDetails(self.client, tile, cb))
            [((body,), kw)] = calls
            group = json.loads(body)
            self.assertEqual((group["Id"], group["Params"]), (tile.id, tile.params))
            self.assertEqual([r.id for r in map(zt.Rail, group["Rails"])],
                             [str(r["Id"]) for r in FIXTURES["groups"][tile.id]["Rails"]])

    def test_search_hits_and_quoted_terms(self):
        cases = [  # term, titles of the hits
            ("cup final", sorted(t["Title"] for rail in FIXTURES["rails"].values()
                                 for t in walk_tiles(rail["Tiles"]) if "cup final" in t["Title"].lower())),
            ("cup&final=1", []),   # quoted: no query key of its own, simply no hit
        ]
        self.assertEqual(len(cases[0][1]), 3)
        for term, titles in cases:
            calls = self.run_request(lambda cb: zt.getSearchDetails(self.client, cb, term))
            [((body,), kw)] = calls
            hits = [zt.RailTile(hit) for hit in json.loads(body)["Results"]]
            self.assertEqual(sorted(t.title for t in hits), titles)
            [(path, query, headers, status)] = self.seen()[-1:]
            self.assertEqual(path, urlparse.urlsplit(self.search_base).path + "/v1/search")
            self.assertEqual(query, {"country": "de", "langCode": "de", "SearchTerm": term})

    def playback_tiles(self):
        records = dict((t["AssetId"], t) for rail in FIXTURES["rails"].values()
                       for t in walk_tiles(rail["Tiles"]) if t["AssetId"])
        plain = [zt.RailTile(r) for r in records.values() if not r.get("VerifyAge")][0]
        restricted = [zt.RailTile(r) for r in records.values() if r.get("VerifyAge")][0]
        return plain, restricted

    def test_playback_answers_by_token_and_pin(self):
        plain, restricted = self.playback_tiles()
        pin = self.service.pin
        unknown = zt.RailTile({"Id": "tile-none", "AssetId": "asset-none"})
        wrong_token = make_token("not-the-token")
        cases = [  # tile, pin, token, status, pin header the service got
            (plain, None, None, 200, None),
            (restricted, pin, None, 200, pin),
            (restricted, None, None, 403, None),
            (restricted, "", None, 403, None),       # an empty pin is no pin: not sent
            (restricted, "0000", None, 403, "0000"),
            (plain, None, wrong_token, 401, None),
            (unknown, None, None, 404, None),
        ]
        for tile, given_pin, token, status, pin_header in cases:
            client = self.make_client(token=token)
            calls = self.run_request(lambda cb: zt.getPlaybackDetails(client, tile, cb, given_pin),
                                     client=client)
            if status == 200:
                [((body, item), kw)] = calls
                self.assertIs(item, tile)
                self.assertEqual((json.loads(body)["AssetId"], kw), (tile.assetId, {}))
            else:
                self.assertEqual(calls, [((), {"error": status})])
            path, query, headers, seen_status = self.seen()[-1]
            self.assertEqual((path, seen_status), (self.path_of("/misl/v2/Playback"), status))
            self.assertEqual(headers.get("x-age-verification-pin"), pin_header)
            self.assertEqual(headers["authorization"], "Bearer " + client.token["json"]["Token"])
            self.assertEqual((query["AssetId"], query["PlayerId"]), (tile.assetId, "ZARP-" + DEVICE_ID))
        self.assertEqual(Log.records, [])   # the playback handler logs nothing

    def test_error_statuses_reach_the_callback_without_arguments(self):
        rail = FIXTURES["rails"]["highlights"]
        foreign = make_token(self.service.token, country="xx")
        cases = [  # description, request, status
            ("unknown rail", lambda c, cb: zt.getRailDetails(c, "no-such-rail", "", 0, cb), 404),
            ("params of another rail", lambda c, cb: zt.getRailDetails(c, rail["Id"], "view=live", 0, cb), 400),
            ("unknown group", lambda c, cb: zt.getGroupDetails(c, GroupLink("nowhere", ""), cb), 404),
            ("empty search term", lambda c, cb: zt.getSearchDetails(c, cb, ""), 400),
            ("unknown country", lambda c, cb: zt.getRailDetails(c, rail["Id"], rail["Params"], 0, cb), 400),
        ]
        for description, request, status in cases:
            Log.clear()
            client = self.make_client(token=foreign if description == "unknown country" else None)
            calls = self.run_request(lambda cb: request(client, cb), client=client)
            self.assertEqual(calls, [((), {})], description)
            self.assertEqual(Log.records, [("E", " ")], description)
            self.assertEqual(self.seen()[-1][3], status, description)
            self.assertEqual(client.errors, [], description)

    def test_pictures_arrive_as_png_of_the_asked_size(self):
        item = zt.RailItem(FIXTURES["rails"]["highlights"], 1)
        entries = dict((e["path"], e["url"]) for tile in item.tiles for e in tile.image.values())
        self.assertEqual(len(entries), sum(len(t.image) for t in item.tiles))   # no two share a path
        for path, url in sorted(entries.items()):
            response = self.client.fetch(url)
            self.assertEqual(response.code, 200, url)
            self.assertEqual(response.body[:8], "\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">II", response.body[16:24])
            query = dict(urlparse.parse_qsl(urlparse.urlsplit(url).query))
            self.assertEqual((width, height), (int(query["Width"]), int(query["Height"])))
            self.assertEqual(os.path.dirname(path), zt.GetTempDir())

    def test_service_refuses_bad_paths_and_queries(self):
        good = "id=sport-boxing-bg&Quality=95&Width=10&Height=10&ResizeAction=fill&VerticalAlignment=top&Format=png"
        image = self.main_base + "/misl/v2/image?"
        cases = [
            (image + good, 200),
            (image + good.replace("Format=png", "Format=gif"), 400),
            (image + good.replace("Width=10", "Width=ten"), 400),
            (image + good.replace("sport-boxing-bg", "nothing"), 404),
            (image + good + "&Extra=1", 400),
            (image + good + "&Width=12", 400),
            (image + good.replace("&Quality=95", ""), 400),
            (self.main_base + "/misl/v2/Unknown", 404),
            (self.search_base + "/v2/search?country=de&langCode=de&SearchTerm=x", 404),
        ]
        self.assertEqual([(url, self.client.fetch(url).code) for url, _ in cases], cases)


class TransportFailureTest(ServiceCase):
    def requests(self, client):
        tile = zt.RailTile({"Id": "t", "AssetId": "asset-1007"})
        return [
            ("getRailDetails", lambda cb: zt.getRailDetails(client, "highlights", "", 0, cb)),
            ("getGroupDetails", lambda cb: zt.getGroupDetails(client, GroupLink("home", ""), cb)),
            ("getSearchDetails", lambda cb: zt.getSearchDetails(client, cb, "cup")),
            ("getPlaybackDetails", lambda cb: zt.getPlaybackDetails(client, tile, cb)),
        ]

    def assert_reaches_onHttpError(self, base, client, error_type, check):
        previous = use_service(zt, base, base)
        try:
            for name, request in self.requests(client):
                del client.errors[:]
                calls = self.run_request(request, client=client)
                self.assertEqual(calls, [], name)        # the callback is never called
                [failure] = client.errors
                self.assertTrue(failure.check(error_type), (name, failure))
                check(failure.value)
        finally:
            restore_service(zt, previous)
        self.assertEqual(len(self.failures_logged), 4)
        self.assertEqual(Log.records, [])

    def test_refused_connection(self):
        port = free_closed_port()
        self.assert_reaches_onHttpError(
            "http://127.0.0.1:%d/zarp/api" % port, self.client, ConnectionRefusedError,
            lambda error: self.assertIn("refused", str(error)))

    def test_silent_service_times_out(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)   # connections are taken into the backlog and never answered
        try:
            client = self.make_client(timeout=0.3)
            self.assert_reaches_onHttpError(
                "http://127.0.0.1:%d/zarp/api" % silent.getsockname()[1], client, ResponseNeverReceived,
                lambda error: self.assertEqual([r.type.__name__ for r in error.reasons], ["CancelledError"]))
        finally:
            silent.close()


class ClientTest(ServiceCase):
    def test_deferred_fires_on_a_later_reactor_turn(self):
        d = self.client.doGet(url=self.main_base + "/misl/v2/Unknown")
        results = []
        d.addCallback(results.append)
        self.assertEqual((d.called, results), (False, []))
        loop.run_until(lambda: results, WAIT)
        [response] = results
        self.assertEqual(response.code, 404)
        bodies = []
        readBody(response).addCallback(bodies.append)
        loop.run_until(lambda: bodies, WAIT)
        self.assertEqual(json.loads(bodies[0])["Error"]["Status"], 404)

    def test_unicode_urls_go_to_the_agent_as_bytes(self):
        # The module's URL is unicode when the token's texts are (json.loads gives
        # unicode); the client hands the Agent bytes, which is all it takes.
        token = json.loads(json.dumps(make_token(self.service.token)))
        self.assertIsInstance(token["country"], unicode)
        for bytes_url in (True, False):
            client = CatalogueClient(token, bytes_url=bytes_url, log=self.failures_logged.append)
            issue = lambda cb: zt.getRailDetails(client, "highlights", FIXTURES["rails"]["highlights"]["Params"], 3, cb)
            if bytes_url:
                [(args, kw)] = self.run_request(issue, client=client)
                self.assertEqual((type(args[0]), args[1], kw), (str, 3, {}))
                self.assertIsInstance(client.gets[-1][0], unicode)
            else:
                with self.assertRaises(TypeError) as raised:
                    issue(Recorder())
                self.assertEqual(str(raised.exception), "url must be bytes, not unicode")

    def test_headers_of_several_values_are_sent_one_line_each(self):
        self.client.fetch(self.main_base + "/misl/v2/Unknown", {"X-Probe": ["a", "b"], "X-One": "c"})
        headers = self.seen()[-1][2]
        self.assertEqual((headers["x-probe"], headers["x-one"]), ("a, b", "c"))


class LifecycleTest(unittest.TestCase):
    def test_stop_ends_the_thread_and_closes_the_port(self):
        threads = len(service_threads())
        service = CatalogueService()
        main_base, search_base = service.start()
        port = service.port
        self.assertTrue(main_base.startswith("http://127.0.0.1:%d/" % port))
        self.assertEqual(len(service_threads()), threads + 1)
        self.assertRaises(RuntimeError, service.start)
        client = CatalogueClient(make_token(service.token), log=lambda text: None)
        self.assertEqual(client.fetch(main_base + "/misl/v2/Unknown").code, 404)
        service.stop()
        service.stop()   # a second stop does nothing
        self.assertEqual(len(service_threads()), threads)
        self.assertTrue(refuses(port))


class DemoTest(unittest.TestCase):
    def test_demo_walks_the_whole_catalogue(self):
        env = dict(os.environ, ZARPTOOLS_PKG=support.PKG_DIR, PYTHONDONTWRITEBYTECODE="1")
        proc = subprocess.Popen([sys.executable, os.path.join(DEMO_DIR, "run_demo.py")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out, _ = proc.communicate()
        summary = out.strip().splitlines()[-1]
        self.assertEqual(proc.returncode, 0, out[-3000:])
        self.assertTrue(summary.startswith("demo: 3 groups, 9 rails, 53 tiles (+15 related), "
                                           "1 search hit list (3 hits), "
                                           "3 playback answers (1 refused without pin), "), summary)
        self.assertTrue(summary.endswith(" pictures cached -- OK"), summary)
        # demo/README.md shows this very line.
        with open(os.path.join(DEMO_DIR, "README.md")) as f:
            shown = [line.strip() for line in f if line.startswith("    demo: ")]
        self.assertEqual(shown, [summary])
        framework = [line for line in out.splitlines() if line.startswith("on ")]
        self.assertEqual(len(framework), 1, out[:3000])
        self.assertTrue(framework[0].startswith("on Twisted 20.3.0 (" if support.TWISTED_SITE
                                                else "on the stand-in Twisted of devhost/"), framework)


class DemoZoneTest(unittest.TestCase):
    def test_a_zone_the_c_library_does_not_know_is_named_as_unknown(self):
        import zone
        folders = [f for f in zone.ZONE_FOLDERS if os.path.isfile(os.path.join(f, "Europe", "Berlin"))]
        if not folders:
            self.skipTest("no zone files on this machine")
        cases = [("Europe/Berlin", True), (":Europe/Berlin", True), (os.path.join(folders[0], "Europe", "Berlin"), True),
                 ("UTC0", True), ("CET-1CEST,M3.5.0,M10.5.0/3", True), ("", True),
                 ("Nowhere/Bogus", False), (":Nowhere/Bogus", False), ("Europe/../../etc/passwd", False),
                 ("/nowhere/Berlin", False), ("Berlin", False)]
        for tz, known in cases:
            self.assertEqual(zone.zone_is_known(tz), known, tz)
        self.assertEqual(zone.describe_local_zone("Nowhere/Bogus"),
                         "local time zone UTC: TZ=Nowhere/Bogus names no zone the C library knows, so it uses UTC")
        # The C library agrees: the unknown ones run in UTC, the known one does not.
        for tz, offset in (("Nowhere/Bogus", "0"), ("Europe/Berlin", "-3600")):
            env = dict(os.environ, TZ=tz)
            out = subprocess.Popen([sys.executable, "-c", "import time; print(time.timezone)"], env=env,
                                   stdout=subprocess.PIPE).communicate()[0]
            self.assertEqual(out.strip(), offset, tz)


if __name__ == "__main__":
    unittest.main()
