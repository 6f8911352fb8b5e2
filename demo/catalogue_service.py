"""A local catalogue service on loopback, for the demo and the end-to-end tests.

It answers the requests the module builds, below two base URLs of its own:

    <main>/misl/v2/Rails     the rail descriptors of a group
    <main>/misl/v2/Rail      one rail's content, with its tiles
    <main>/misl/v2/Playback  playback details (bearer token, age-verification pin)
    <main>/misl/v2/image     a picture (a small PNG drawn here)
    <search>/v1/search       tiles whose texts hold every word of the term

The records come from the JSON files in demo/fixtures/: groups.json and rails.json
hold the catalogue the demo walks, whose texts are ASCII; international.json adds a
group ("international") of rails whose texts are German and Japanese, which the
examples open to show how the module treats text. Like a real service it
is strict: an unknown path or record gets 404, a missing, repeated, unknown or
malformed query value gets 400, a wrong bearer token 401 and a missing or
wrong pin for an age-restricted asset 403. Error bodies are JSON as well.

    service = CatalogueService()
    main_base, search_base = service.start()   # e.g. http://127.0.0.1:41234/zarp/api
    ...
    service.stop()                               # joins the thread, closes the socket

Captured answers: with capture_dir (`catalogue_service.py --capture DIR`), every JSON
answer with status 200 to a catalogue request (rails of a group, a rail's content, a
search) is also stored in DIR, one file per request, named by answer_file_name: the
endpoint and its identifying query value, "Rails@GroupId=home.json",
"Rail@id=live-now.json", "search@SearchTerm=cup%20final.json". A folder of such files is
what `tools/check_catalogue.py --from DIR` reads; answers captured from another service
(with curl, say) go into files of the same names.

Python 2 standard library only.
"""
import BaseHTTPServer
import hashlib
import json
import os
import struct
import threading
import urllib
import urlparse
import zlib

FIXTURES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

MAIN_PREFIX = "/zarp/api"
SEARCH_PREFIX = "/zarp/search"

STREAM_PLATFORMS = ("web",)
STREAM_FORMATS = ("MPEG-DASH",)
DRM_TYPES = ("WIDEVINE",)
RESIZE_ACTIONS = ("fill", "fit")
VERTICAL_ALIGNMENTS = ("top", "center", "bottom")


# The catalogue endpoints whose answers are captured, by their last path segment, and the
# query key that tells one request from another.
CAPTURED = {"Rails": "GroupId", "Rail": "id", "search": "SearchTerm"}


def answer_file_name(path, query):
    """The file name a captured answer to a GET of `path` with the query pairs `query` is
    stored under, or None for an endpoint that is not captured."""
    endpoint = path.rstrip("/").rsplit("/", 1)[-1]
    key = CAPTURED.get(endpoint)
    if key is None:
        return None
    value = dict(query).get(key, "")
    return "%s@%s=%s.json" % (endpoint, key, urllib.quote(value, safe=""))


class HttpError(Exception):
    """Ends a request with an error status and a short message."""

    def __init__(self, status, message):
        Exception.__init__(self, message)
        self.status = status
        self.message = message


def load_fixtures(directory=FIXTURES_DIR):
    """The service's records: {"groups": ..., "rails": ..., "service": ..., "international":
    {"groups": ..., "rails": ...}}. "groups" and "rails" are the ASCII catalogue alone."""
    records = {}
    for name in ("groups", "rails", "service", "international"):
        with open(os.path.join(directory, name + ".json")) as f:
            records[name] = json.load(f)
    return records


def walk_tiles(tiles):
    """Every tile record of a list, each followed by its related tiles (depth first)."""
    for tile in tiles:
        yield tile
        for related in walk_tiles(tile.get("Related") or []):
            yield related


def tile_image_ids(tile):
    ids = []
    for key in ("Image", "PromoImage"):
        if tile.get(key):
            ids.append(tile[key]["Id"])
    for image in (tile.get("Sport") or {}).get("Images", []):
        ids.append(image["Id"])
    return ids


def png_picture(seed, width, height):
    """A plain PNG of width x height pixels in a colour made from `seed`."""
    r, g, b = [ord(c) for c in hashlib.md5(seed).digest()[:3]]
    row = "\x00" + struct.pack("BBB", r, g, b) * width
    pixels = zlib.compress(row * height, 9)

    def chunk(kind, data):
        crc = zlib.crc32(kind + data) & 0xffffffff
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", pixels) + chunk("IEND", "")


class Catalogue(object):
    """The records and the answers to each endpoint; knows nothing of HTTP sockets."""

    def __init__(self, records):
        self.groups = dict(records["groups"])
        self.rails = dict(records["rails"])
        extra = records.get("international", {})
        self.groups.update(extra.get("groups", {}))
        self.rails.update(extra.get("rails", {}))
        settings = records["service"]
        self.countries = settings["countries"]
        self.languages = settings["languages"]
        self.token = settings["token"]
        self.pin = settings["pin"]
        self.image_formats = settings["imageFormats"]
        self.root_url = ""  # set by the service once its port is known
        self.assets = {}
        self.image_ids = set()
        for rail in self.rails.values():
            for tile in walk_tiles(rail["Tiles"]):
                if tile.get("AssetId"):
                    self.assets.setdefault(tile["AssetId"], tile)
                self.image_ids.update(tile_image_ids(tile))

    # -- query checks -------------------------------------------------------

    @staticmethod
    def query_values(query, required, optional=()):
        """The query as a dict: every required key once, optional keys at most once,
        nothing else."""
        values = {}
        for key, value in query:
            if key in values:
                raise HttpError(400, "query key %s given twice" % key)
            if key not in required and key not in optional:
                raise HttpError(400, "unknown query key %s" % key)
            values[key] = value
        for key in required:
            if key not in values:
                raise HttpError(400, "query key %s missing" % key)
        return values

    @staticmethod
    def one_of(values, key, allowed):
        if values[key] not in allowed:
            raise HttpError(400, "%s=%s is not one of %s" % (key, values[key], ", ".join(allowed)))
        return values[key]

    @staticmethod
    def number(values, key, low, high):
        text = values[key]
        if not text.isdigit() or not low <= int(text) <= high:
            raise HttpError(400, "%s=%s is not a number from %d to %d" % (key, text, low, high))
        return int(text)

    def market(self, values, country_key, language_key):
        self.one_of(values, country_key, self.countries)
        self.one_of(values, language_key, self.languages)

    # -- endpoints ----------------------------------------------------------

    def group_rails(self, query, headers):
        values = self.query_values(query, ("GroupId", "country", "languageCode", "params"))
        self.market(values, "country", "languageCode")
        group = self.groups.get(values["GroupId"])
        if group is None:
            raise HttpError(404, "no group %s" % values["GroupId"])
        if values["params"] != group["Params"]:
            raise HttpError(400, "params %r do not belong to group %s" % (values["params"], group["Id"]))
        return 200, "application/json", json.dumps(group)

    def rail_content(self, query, headers):
        values = self.query_values(query, ("id", "country", "languageCode", "params"))
        self.market(values, "country", "languageCode")
        rail = self.rails.get(values["id"])
        if rail is None:
            raise HttpError(404, "no rail %s" % values["id"])
        if values["params"] != rail["Params"]:
            raise HttpError(400, "params %r do not belong to rail %s" % (values["params"], rail["Id"]))
        return 200, "application/json", json.dumps(rail)

    def playback(self, query, headers):
        if headers.get("authorization") != "Bearer " + self.token:
            raise HttpError(401, "missing or wrong bearer token")
        values = self.query_values(query, ("AssetId", "PlayerId", "Platform", "Format", "LanguageCode",
                                           "Secure", "PlayReadyInitiator", "Version", "DrmType"))
        self.one_of(values, "LanguageCode", self.languages)
        self.one_of(values, "Platform", STREAM_PLATFORMS)
        self.one_of(values, "Format", STREAM_FORMATS)
        self.one_of(values, "DrmType", DRM_TYPES)
        self.one_of(values, "Secure", ("true",))
        self.one_of(values, "PlayReadyInitiator", ("true", "false"))
        if not values["PlayerId"].startswith("ZARP-") or len(values["PlayerId"]) == len("ZARP-"):
            raise HttpError(400, "PlayerId=%s is no player of this service" % values["PlayerId"])
        if not values["Version"]:
            raise HttpError(400, "Version missing")
        tile = self.assets.get(values["AssetId"])
        if tile is None:
            raise HttpError(404, "no asset %s" % values["AssetId"])
        if tile.get("VerifyAge") and headers.get("x-age-verification-pin") != self.pin:
            raise HttpError(403, "asset %s needs the age-verification pin" % values["AssetId"])
        asset = values["AssetId"]
        answer = {
            "AssetId": asset,
            "Title": tile.get("Title", ""),
            "IsLive": tile.get("Type") == "live",
            "Format": values["Format"],
            "DrmType": values["DrmType"],
            "LanguageCode": values["LanguageCode"],
            "ContentUrl": "%s/media/%s/manifest.mpd" % (self.root_url, asset),
            "LicenseUrl": "%s/license/%s" % (self.root_url, asset),
        }
        return 200, "application/json", json.dumps(answer)

    def image(self, query, headers):
        values = self.query_values(query, ("id", "Quality", "Width", "Height", "ResizeAction",
                                           "VerticalAlignment", "Format"))
        self.number(values, "Quality", 1, 100)
        width = self.number(values, "Width", 1, 4096)
        height = self.number(values, "Height", 1, 4096)
        self.one_of(values, "ResizeAction", RESIZE_ACTIONS)
        self.one_of(values, "VerticalAlignment", VERTICAL_ALIGNMENTS)
        self.one_of(values, "Format", self.image_formats)
        if values["id"] not in self.image_ids:
            raise HttpError(404, "no image %s" % values["id"])
        return 200, "image/png", png_picture(values["id"], width, height)

    def search(self, query, headers):
        values = self.query_values(query, ("country", "langCode", "SearchTerm"))
        self.market(values, "country", "langCode")
        try:
            term = values["SearchTerm"].decode("utf-8")
        except UnicodeDecodeError:
            raise HttpError(400, "the search term is not UTF-8")
        words = term.lower().split()
        if not words:
            raise HttpError(400, "empty search term")
        hits, seen = [], set()
        for rail in self.rails.values():
            for tile in walk_tiles(rail["Tiles"]):
                if tile.get("NavigateTo") or tile["Id"] in seen:
                    continue
                text = " ".join(tile.get(k) or "" for k in ("Title", "Label", "Description")).lower()
                if all(word in text for word in words):
                    seen.add(tile["Id"])
                    hits.append(tile)
        answer = {"SearchTerm": term, "Total": len(hits), "Results": hits}
        return 200, "application/json", json.dumps(answer)

    def routes(self):
        return {
            MAIN_PREFIX + "/misl/v2/Rails": self.group_rails,
            MAIN_PREFIX + "/misl/v2/Rail": self.rail_content,
            MAIN_PREFIX + "/misl/v2/Playback": self.playback,
            MAIN_PREFIX + "/misl/v2/image": self.image,
            SEARCH_PREFIX + "/v1/search": self.search,
        }


class _Server(BaseHTTPServer.HTTPServer):
    # One thread answers in turn; an asynchronous client sends a page's requests at once.
    request_queue_size = 64

    def server_bind(self):
        # HTTPServer.server_bind would also look the address up in DNS (getfqdn),
        # which can stall on a machine without a resolver; loopback needs no name.
        BaseHTTPServer.SocketServer.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class _Handler(BaseHTTPServer.BaseHTTPRequestHandler):
    server_version = "ZarpCatalogue/1.0"
    timeout = 10  # a client that connects and sends nothing cannot hold the service

    def do_GET(self):
        service = self.server.service
        parts = urlparse.urlsplit(self.path)
        query = urlparse.parse_qsl(parts.query, keep_blank_values=True)
        # a header sent on several lines counts as its values joined by ", ", as HTTP has it
        headers = dict((name.lower(), ", ".join(self.headers.getheaders(name)))
                       for name in self.headers.keys())
        endpoint = service.endpoints.get(parts.path)
        try:
            if endpoint is None:
                raise HttpError(404, "no such path %s" % parts.path)
            status, content_type, body = endpoint(query, headers)
        except HttpError as error:
            status, content_type = error.status, "application/json"
            body = json.dumps({"Error": {"Status": error.status, "Message": error.message}})
        except Exception as error:  # a fault of the service itself, not of the request
            status, content_type = 500, "application/json"
            body = json.dumps({"Error": {"Status": 500, "Message": repr(error)}})
        service.record(parts.path, query, headers, status, body)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass  # requests are kept in CatalogueService.requests instead


class CatalogueService(object):
    """The catalogue on 127.0.0.1, served by one thread between start() and stop()."""

    def __init__(self, fixtures_dir=FIXTURES_DIR, host="127.0.0.1", port=0, capture_dir=None):
        self.catalogue = Catalogue(load_fixtures(fixtures_dir))
        self.capture_dir = capture_dir
        self.endpoints = self.catalogue.routes()
        self.host = host
        self.port = port
        self.requests = []  # (path, query pairs, lower-cased headers, status), in arrival order
        self._lock = threading.Lock()
        self._server = None
        self._thread = None

    @property
    def token(self):
        return self.catalogue.token

    @property
    def pin(self):
        return self.catalogue.pin

    @property
    def root_url(self):
        return "http://%s:%d" % (self.host, self.port)

    def record(self, path, query, headers, status, body=None):
        with self._lock:
            self.requests.append((path, query, headers, status))
            name = answer_file_name(path, query) if self.capture_dir and status == 200 else None
            if name:
                with open(os.path.join(self.capture_dir, name), "wb") as f:
                    f.write(body)

    def start(self):
        """Binds the port (a free one for port 0), starts serving and returns the
        (main, search) base URLs, without a trailing slash."""
        if self._server is not None:
            raise RuntimeError("catalogue service already started")
        server = _Server((self.host, self.port), _Handler)
        server.service = self
        self._server = server
        self.port = server.server_address[1]
        self.catalogue.root_url = self.root_url
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="catalogue-service")
        self._thread.daemon = True  # never keeps a failing test run alive
        self._thread.start()
        return self.root_url + MAIN_PREFIX, self.root_url + SEARCH_PREFIX

    def stop(self, timeout=10.0):
        """Stops serving, joins the thread and closes the listening socket."""
        server, thread = self._server, self._thread
        if server is None:
            return
        self._server = self._thread = None
        server.shutdown()
        thread.join(timeout)
        server.server_close()
        if thread.is_alive():
            raise RuntimeError("catalogue service thread did not stop within %.1f s" % timeout)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def main(argv):
    import argparse
    import sys
    import time
    parser = argparse.ArgumentParser(description="The demo's catalogue service on loopback, until Ctrl-C.")
    parser.add_argument("port", nargs="?", type=int, default=0, help="the port (default: a free one)")
    parser.add_argument("--capture", metavar="DIR",
                        help="also store each catalogue answer in DIR, one file per request")
    args = parser.parse_args(argv)
    if args.capture and not os.path.isdir(args.capture):
        os.makedirs(args.capture)
    service = CatalogueService(port=args.port, capture_dir=args.capture)
    main_base, search_base = service.start()
    print("catalogue service: %s/  search: %s/  (Ctrl-C stops)" % (main_base, search_base))
    # What a client needs besides the URLs: the token mapping's access token (sent as
    # "Authorization: Bearer ...") and the pin of the age-restricted assets.
    print("access token: %s  (the token mapping's \"json\": {\"Token\": ...}; country and contentCountry %s)"
          % (service.token, "/".join(service.catalogue.countries)))
    print("age-verification pin: %s" % service.pin)
    if args.capture:
        print("capturing answers into %s" % args.capture)
    sys.stdout.flush()
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
