"""Checks a catalogue record by record, as the receiver builds it through the module.

    build/python2 tools/check_catalogue.py --url https://api.example.com/ --token TOKEN
    build/python2 tools/check_catalogue.py --from DIR

Walks the catalogue as the plugin does, with the demo's walker (run_demo.Browser): the
rails of the start group (--group, --params; default: home ""), each rail's content, and
the group behind every navigation tile; with --search TERM also a search. Every record
of every answer goes through the module on its own: each rail descriptor (Rail), each
rail content (RailItem) without its tiles, each tile (RailTile) without its related
tiles, and each related tile in turn, so one broken record hides no other. Every record
that fails is reported with its place in the answer (group, rail, tile, related index),
the key that was read last when the module failed, and the exception the module raised
with its traceback entry. A value the module accepts and drops (a time stamp of another
form) is a warning. An answer that is not the JSON the plugin decodes (an HTML page, a
body cut short, an empty one, a byte-order mark, bytes that are not UTF-8) is reported
with its place and request, its first bytes and the decoder's message, and the walk goes
on past it.

--url browses a live service (its base URL; --search-url for the search base, --token,
--country and --language for the token mapping the requests read). --from DIR reads
captured answers instead, one file per request as `demo/catalogue_service.py --capture
DIR` stores them ("Rails@GroupId=home.json", "Rail@id=live-now.json",
"search@SearchTerm=cup%20final.json"; a missing file counts as an answer 404). Either
way the answers are also stored in the same form in the check's cache folder (the
folder the module's tmpdir setting names); --keep keeps that folder and says where it
is, so that a check of a live service can be run again from what it got.

The receivers run Python 2.7 with 2-byte unicode and the ASCII default encoding, and the
texts of the module's errors follow both (a character outside the Basic Multilingual
Plane is two code units there). Started under another interpreter, the check runs itself
again under such a one: --box-python PATH, else ZARP_BOX_PYTHON, else what
`box/build-python.sh native` prints (which builds it once, in about 80 s, when it is not
cached yet). --this-python checks under the running interpreter as it is.

Exits with 0 when every record was built (whatever the warnings), 1 when any failed or
an answer was missing or bad, 2 on a usage error.
"""
from __future__ import print_function

import argparse
import codecs
import httplib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback
import urlparse

TOOLS_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(TOOLS_DIR)
DEMO_DIR = os.path.join(REPO_DIR, "demo")
BOX_MAXUNICODE = 0xFFFF
BOX_ENCODING = "ascii"
RERUN_MARK = "ZARP_CHECK_RERUN"


# -- the box's interpreter --------------------------------------------------

def is_box_like():
    return sys.maxunicode == BOX_MAXUNICODE and sys.getdefaultencoding() == BOX_ENCODING


def box_python(given):
    """The path of a 2-byte, ASCII-default Python 2.7, or exits saying why there is none."""
    if given:
        return given
    if os.environ.get("ZARP_BOX_PYTHON"):
        return os.environ["ZARP_BOX_PYTHON"]
    script = os.path.join(REPO_DIR, "box", "build-python.sh")
    sys.stderr.write("check_catalogue: asking box/build-python.sh for the box's kind of interpreter "
                     "(2-byte unicode; built once when not cached)\n")
    proc = subprocess.Popen(["bash", script, "native"], stdout=subprocess.PIPE)
    out = proc.communicate()[0].strip()
    if proc.returncode != 0 or not out:
        sys.stderr.write("check_catalogue: no 2-byte interpreter (box/build-python.sh native failed); "
                         "give one with --box-python, or check as this one does with --this-python\n")
        sys.exit(2)
    return out


def rerun_under_box_python(argv, given):
    python = box_python(given)
    env = dict(os.environ)
    env[RERUN_MARK] = "1"
    # The module of this build and the stand-in host, as devhost/plugin_env.py finds them.
    import plugin_env
    env["ZARPTOOLS_PKG"] = plugin_env.PKG_DIR
    env.pop("PYTHONHOME", None)
    sys.stdout.flush()
    os.execve(python, [python, os.path.abspath(__file__)] + list(argv), env)


# -- records that say where they are -----------------------------------------

class Reads(object):
    """The reads of the records of one check, in order: (path, found, value)."""

    def __init__(self):
        self.entries = []

    def clear(self):
        del self.entries[:]

    def last(self):
        return self.entries[-1] if self.entries else None


class TracedRecord(dict):
    """A record that notes each key read of it, with the key's path in the answer. The
    module reads a dict subclass through its own `get` and subscript, as any mapping."""
    __slots__ = ("path", "reads")

    def __getitem__(self, key):
        found = dict.__contains__(self, key)
        self.reads.entries.append((self.path + (key,), found, dict.get(self, key)))
        return dict.__getitem__(self, key)

    def get(self, key, *default):
        self.reads.entries.append((self.path + (key,), dict.__contains__(self, key), dict.get(self, key)))
        return dict.get(self, key, *default)


def traced(value, reads, path=()):
    """A copy of a decoded answer whose dicts are TracedRecords (lists copied, other values
    shared), made without recursion: chains of related tiles nest deep."""
    top = [None]
    work = [(top, 0, value, path)]
    while work:
        holder, slot, item, where = work.pop()
        if isinstance(item, dict):
            copy = TracedRecord()
            copy.path, copy.reads = where, reads
            for key, inner in item.items():
                dict.__setitem__(copy, key, None)
                work.append((copy, key, inner, where + (key,)))
            holder[slot] = copy
        elif isinstance(item, list):
            copy = [None] * len(item)
            for i, inner in enumerate(item):
                work.append((copy, i, inner, where + (i,)))
            holder[slot] = copy
        else:
            holder[slot] = item
    return top[0]


def without(record, key):
    """The record with `key` set to an empty list when it holds a list there (the parts
    checked on their own), else the record itself."""
    if isinstance(record, TracedRecord) and isinstance(dict.get(record, key), list):
        copy = TracedRecord(record)
        copy.path, copy.reads = record.path, record.reads
        dict.__setitem__(copy, key, [])
        return copy
    return record


# -- the report ---------------------------------------------------------------

class Failure(object):
    """A record the module refused, or built into a thing the walk cannot use: its
    place, the key it failed at, why when the exception alone does not say it, what went
    wrong and the module's traceback entry."""

    def __init__(self, place, key, error, entry=None, why=""):
        self.place, self.key, self.error, self.entry, self.why = place, key, error, entry, why

    def line(self):
        key = "key %s" % key_text(self.key) if self.key else "the record itself"
        why = self.why + ": " if self.why else ""
        entry = " (raised in %s, line %d)" % self.entry if self.entry else ""
        return "FAILED %s, %s: %s%s%s" % (", ".join(self.place), key, why, self.error, entry)


def key_text(key):
    """Image/Id; a long chain of related tiles counted: Tiles/0/Related/0/(x400)/Id."""
    text = "/".join(k.encode("unicode_escape") if isinstance(k, unicode) else str(k) for k in key)
    return re.sub(r"((?:Related/\d+/))\1{2,}",
                  lambda m: "%s(x%d)/" % (m.group(1), len(m.group(0)) // len(m.group(1))), text + "/")[:-1]


def error_text(error):
    """As a traceback's last line shows it (the message's repr where str() cannot take it)."""
    try:
        message = str(error)
    except Exception:
        message = repr(error.args[0] if len(error.args) == 1 else error.args)
    return "%s: %s" % (type(error).__name__, message) if message else type(error).__name__


def module_entry(tb):
    """(function, line) of the innermost traceback entry of the module."""
    found = None
    for filename, line, function, _ in traceback.extract_tb(tb):
        if filename == "src/zarptools":
            found = (function, line)
    return found


def compact(place):
    """A place with runs of the same part ("related 0" a thousand times) counted."""
    out = []
    for part in place:
        if out and out[-1][0] == part:
            out[-1][1] += 1
        else:
            out.append([part, 1])
    return [part if n == 1 else "%s (x%d)" % (part, n) for part, n in out]


def counted(n, one, many):
    return "%d %s" % (n, one if n == 1 else many)


# -- answers that are not JSON ------------------------------------------------

def first_bytes(body, limit=60):
    return repr(body[:limit]) + ("..." if len(body) > limit else "")


def ends_inside(body):
    """Whether a body that begins as JSON ends inside an object, an array or a text: an
    answer cut short. (The decoder says "No JSON object could be decoded" for most.)"""
    depth, in_text, escaped = 0, False, False
    for ch in body:
        if in_text:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_text = False
        elif ch == '"':
            in_text = True
        elif ch in "[{":
            depth += 1
        elif ch in "]}":
            depth -= 1
    return in_text or depth > 0


def what_is_wrong(body):
    """What the plugin's json.loads(body) stumbles on, as a person would say it."""
    if not body:
        return "an empty body"
    if not body.strip():
        return "white space only (%d bytes)" % len(body)
    if body.startswith(codecs.BOM_UTF8):
        return "a UTF-8 byte-order mark before the JSON, which json.loads refuses: %d bytes beginning %s" % (
            len(body), first_bytes(body))
    try:
        body.decode("utf-8")
    except UnicodeDecodeError as bad:
        return "not UTF-8 (Latin-1, say), as JSON must be: byte 0x%02x at offset %d, in %r" % (
            ord(body[bad.start]), bad.start, body[max(0, bad.start - 24):bad.start + 8])
    start = body.lstrip()[:1]
    if start == "<":
        title = re.search(r"<title[^>]*>(.*?)</title>", body, re.I | re.S)
        page = "an HTML page titled %r" % " ".join(title.group(1).split())[:60] if title else "an HTML page"
        return "%s, not JSON: %d bytes beginning %s" % (page, len(body), first_bytes(body))
    if start in ("[", "{") and ends_inside(body):
        return "cut short: %d bytes that end inside the JSON, with %r" % (len(body), body[-32:])
    return "not JSON: %d bytes beginning %s" % (len(body), first_bytes(body))


# -- the walk -----------------------------------------------------------------

MISSING = object()
# Time stamps a tile turns into a local time, and what a tile without one lacks.
TIMES = (("Start", "start", "without a start and a duration"), ("End", "end", "without an end and a duration"),
         ("ExpirationDate", "exp_date", "without an expiry date"))


class Check(object):
    def __init__(self, z, browser, out=sys.stdout):
        self.z, self.browser, self.out = z, browser, out
        self.reads = Reads()
        self.failures = []
        self.warnings = []
        self.missing = []
        self.bad = []
        self.counts = dict(groups=0, rails=0, descriptors=0, tiles=0, related=0, hits=0, hit_related=0)

    # Builds one record with `build`; on failure notes it with its place and key.
    def attempt(self, place, build, record_path, record=None):
        self.reads.clear()
        try:
            return build(), True
        except Exception as error:
            tb = sys.exc_info()[2]
            key, why = self.blame(error, record_path), ""
            thumbless = self.without_thumb(error, record)
            if thumbless:
                why = "%s: the tile has no thumb, and the picture of %s is named after the thumb's URL" % (
                    thumbless, key_text(key) if key else "the record")
                key = ("Image",)
            self.failures.append(Failure(compact(place), key, error_text(error), module_entry(tb), why))
            return None, False

    @staticmethod
    def without_thumb(error, record):
        """How the tile's "Image" is absent, when the error is the KeyError of a picture
        whose cache path needs the thumb's URL; else None."""
        if not (isinstance(error, KeyError) and error.args == ("thumb",) and isinstance(record, dict)):
            return None
        image = dict.get(record, "Image", MISSING)
        if image is MISSING:
            return "missing"
        if image is None:
            return "null"
        return None if image else "empty (%s)" % json.dumps(image)

    def blame(self, error, record_path):
        """The key (path below the record) read last before the error. A text that could not
        be converted is blamed on the key it was read from (a picture URL is formatted
        after both of its keys were read). A KeyError for a key that was there comes from
        elsewhere (a tile's own image dict): then the part holding the last key read is."""
        last = self.reads.last()
        if last is None:
            return None
        path, found, _ = last
        text = getattr(error, "object", None) if isinstance(error, UnicodeError) else None
        if text is not None:
            for read_path, read_found, value in reversed(self.reads.entries):
                if read_found and isinstance(value, basestring) and type(value) is type(text) and value == text:
                    path, found = read_path, read_found
                    break
        if path[:len(record_path)] != record_path:
            return None
        key = path[len(record_path):]
        if isinstance(error, KeyError) and found:
            key = key[:-1]
        return key or None

    def dropped_times(self, place, record, tile):
        """A warning for each time stamp the module accepted and took for none."""
        for key, name, lacking in TIMES:
            value = dict.get(record, key)
            if value is None or getattr(tile, name) is not None:
                continue
            if isinstance(value, basestring) and not value.strip():
                continue
            self.warnings.append("%s, key %s: %s is no time stamp (YYYY-MM-DDTHH:MM:SSZ); the module takes it "
                                 "for none: the tile shows %s" % (", ".join(compact(place)), key,
                                                                  json.dumps(value), lacking))

    def tile_label(self, kind, index, record):
        label = "%s %d" % (kind, index)
        ident = dict.get(record, "Id") if isinstance(record, dict) else None
        if isinstance(ident, basestring):
            label += " (Id %s)" % ident.encode("unicode_escape")
        return label

    def tiles(self, place, records, path, kind="tile", counter="tiles", related_counter="related"):
        """Checks each tile record on its own, then its related tiles; returns the tiles
        that were built, for the walk to follow."""
        built = []
        work = [(place, i, r, path + (i,), kind) for i, r in reversed(list(enumerate(records)))]
        while work:
            where, index, record, record_path, what = work.pop()
            here = where + [self.tile_label(what, index, record)]
            self.counts[counter if what != "related" else related_counter] += 1
            tile, ok = self.attempt(here, lambda r=record: self.z.RailTile(without(r, "Related")), record_path,
                                    record)
            if ok:
                self.dropped_times(here, record, tile)
                if what != "related":
                    built.append(tile)
            related = dict.get(record, "Related") if isinstance(record, dict) else None
            if isinstance(related, list):
                for i in reversed(range(len(related))):
                    work.append((here, i, related[i], record_path + ("Related", i), "related"))
        return built

    def whole(self, place, build, record_path, parts_failed):
        """Builds the whole record too: what fails only as a whole (nesting too deep for
        the C stack or the recursion limit) is reported where it started."""
        before = len(self.failures)
        self.attempt(place, build, record_path)
        if len(self.failures) > before and parts_failed:
            del self.failures[before:]

    def rail(self, place, index, record):
        failures_before = len(self.failures)
        self.counts["rails"] += 1
        self.attempt(place, lambda: self.z.RailItem(without(record, "Tiles"), index), ())
        tiles = dict.get(record, "Tiles") if isinstance(record, dict) else None
        built = self.tiles(place, tiles, ("Tiles",)) if isinstance(tiles, list) else []
        self.whole(place, lambda: self.z.RailItem(record, index), (), len(self.failures) > failures_before)
        return built

    def has_id(self, place, entry, rail):
        """Whether a rail descriptor names its rail: the module makes one without an "Id"
        (or with a null or empty one) all the same, and asks for its content by that id."""
        ident = dict.get(entry, "Id", MISSING)
        if ident is MISSING or ident is None or ident == "":
            how = {MISSING: "missing", None: "null"}.get(ident, "empty")
            self.failures.append(Failure(place, ("Id",), "%s: the module makes the rail's id %r, so its content "
                                                          "cannot be asked for" % (how, rail.id)))
            return False
        return True

    def group(self, group_id, params):
        from run_demo import GroupLink
        place = ["group %s" % group_id]
        link = GroupLink(group_id, params)
        answer, exchange = self.fetch(place, "rails of group %s" % group_id,
                                      lambda cb: self.z.getGroupDetails(self.browser.client, link, cb))
        if exchange is None:
            return []
        self.counts["groups"] += 1
        record = traced(answer, self.reads)
        entries = dict.get(record, "Rails") if isinstance(record, dict) else None
        if not isinstance(entries, list):
            self.bad.append("%s: %s: the answer holds no list \"Rails\"" % (place[0], exchange.answered()))
            return []
        rails = []
        for i, entry in enumerate(entries):
            self.counts["descriptors"] += 1
            here = place + [self.tile_label("rail entry", i, entry)]
            rail, ok = self.attempt(here, lambda e=entry: self.z.Rail(e), ("Rails", i))
            if ok and self.has_id(here, entry, rail):
                rails.append(rail)
        links = []
        for index, rail in enumerate(rails):
            here = place + ["rail %d (Id %s)" % (index, rail.id)]
            answer, exchange = self.fetch(here, "rail %s" % rail.id, lambda cb, r=rail, i=index: self.z.getRailDetails(
                self.browser.client, r.id, r.params, i, cb), extra=(index,))
            if exchange is None:
                continue
            for tile in self.rail(here, index, traced(answer, self.reads)):
                if tile.mode == "rails":
                    links.append((tile.id, tile.params))
        return links

    def fetch(self, place, what, issue, extra=()):
        """(decoded answer, its Exchange) of one request; (None, None) when there is no
        answer to check, which is noted with what was asked and what came back."""
        from run_demo import StepFailed
        exchanges = self.browser.client.exchanges
        before = len(exchanges)
        where = ", ".join(place)
        try:
            args, kw = self.browser.request(what, issue)
        except StepFailed as error:
            text = str(error)[len(what) + 2:] if str(error).startswith(what + ": ") else str(error)
            asked = exchanges[-1].request if len(exchanges) > before else what
            self.missing.append("%s: %s: %s" % (where, asked, text))
            return None, None
        exchange = exchanges[-1] if len(exchanges) > before else None
        if exchange is None or kw or len(args) != 1 + len(extra) or tuple(args[1:]) != tuple(extra):
            self.missing.append("%s: %s" % (where, self.refusal(exchange, args, kw)))
            return None, None
        body = args[0]
        try:
            return json.loads(body), exchange
        except Exception as error:
            self.bad.append("%s: %s: %s; json.loads: %s" % (where, exchange.answered(), what_is_wrong(body),
                                                            error_text(error)))
            return None, None

    @staticmethod
    def refusal(exchange, args, kw):
        """Why the module's callback got no body."""
        if exchange is None:
            return "the module asked for nothing (its callback got %r %r)" % (args, kw)
        if not exchange.live and exchange.status == 404:
            return "no file %s among the captured answers" % exchange.request
        if exchange.status != 200:
            return "%s; the module called back without a body, as for every status but 200" % exchange.answered()
        return "%s; the module's callback got %r %r" % (exchange.answered(), args, kw)

    def search(self, term):
        place = ["search %r" % term]
        answer, exchange = self.fetch(place, "search %r" % term,
                                      lambda cb: self.z.getSearchDetails(self.browser.client, cb, term))
        if exchange is None:
            return
        record = traced(answer, self.reads)
        hits = dict.get(record, "Results") if isinstance(record, dict) else None
        if not isinstance(hits, list):
            self.bad.append("%s: %s: the answer holds no list \"Results\"" % (place[0], exchange.answered()))
            return
        self.tiles(place, hits, ("Results",), kind="hit", counter="hits", related_counter="hit_related")

    def walk(self, start, terms):
        seen, queue = set(), [start]
        while queue:
            group_id, params = queue.pop(0)
            if group_id in seen:
                continue
            seen.add(group_id)
            queue.extend(self.group(group_id, params))
        for term in terms:
            self.search(term)

    def report(self):
        for failure in self.failures:
            print(failure.line(), file=self.out)
        for text in self.warnings:
            print("WARNING %s" % text, file=self.out)
        for text in self.missing:
            print("NO ANSWER %s" % text, file=self.out)
        for text in self.bad:
            print("BAD ANSWER %s" % text, file=self.out)
        c = self.counts
        failed = self.failures or self.missing or self.bad
        figures = [counted(c["groups"], "group", "groups"), counted(c["descriptors"], "rail entry", "rail entries"),
                   counted(c["rails"], "rail", "rails"),
                   "%s (+%d related)" % (counted(c["tiles"], "tile", "tiles"), c["related"]),
                   "%s (+%d related)" % (counted(c["hits"], "search hit", "search hits"), c["hit_related"])]
        problems = [counted(len(self.failures), "record failed", "records failed"),
                    counted(len(self.missing), "answer missing", "answers missing"),
                    counted(len(self.bad), "bad answer", "bad answers"),
                    counted(len(self.warnings), "warning", "warnings")]
        print("check_catalogue: %s; %s -- %s" % (", ".join(figures), ", ".join(problems),
                                                 "FAILED" if failed else "OK"), file=self.out)
        return 1 if failed else 0


# -- where the answers come from ----------------------------------------------

class Exchange(object):
    """One request of the check and how it was answered: `request` as the report names it
    (the URL asked, or the captured answer's file name), `status` (None: no answer),
    `content_type` and `live`."""

    def __init__(self, request, status, content_type=None, live=True):
        self.request, self.status, self.content_type, self.live = request, status, content_type, live

    def answered(self):
        if not self.live:
            return "file %s" % self.request
        return "%s answered %s (%s)" % (self.request, self.status, self.content_type or "no content type")


class Answer(object):
    """A whole answer fetched at once: `code`, `phrase`, `headers` (dict of lower-cased
    names) and `body`, handed to readBody as the framework's own responses are."""

    def __init__(self, code, phrase, headers, body):
        self.code = code
        self.phrase = phrase
        self.headers = headers
        self.body = body

    def deliverBody(self, protocol):
        from twisted.python.failure import Failure
        from twisted.web.client import ResponseDone
        protocol.makeConnection(None)
        if self.body:
            protocol.dataReceived(self.body)
        protocol.connectionLost(Failure(ResponseDone()))


class CapturingClient(object):
    """Mix-in of the client: each GET fetched at once with httplib (so that https needs
    nothing of the framework), its answer delivered in the reactor's next turn, every
    catalogue answer with status 200 stored in `store`, and each request with its answer
    noted in `exchanges`."""
    store = None

    def doGet(self, url=None, headers=None):
        from twisted.internet import reactor
        from twisted.internet.defer import Deferred
        from twisted.python.failure import Failure
        self.gets.append((url, headers))
        d = Deferred()
        try:
            response = self.fetch(url, headers)
        except Exception:
            outcome, fire = Failure(), d.errback
        else:
            outcome, fire = response, d.callback
        reactor.callLater(0, fire, outcome)
        return d

    def keep(self, url, response):
        from catalogue_service import answer_file_name
        parts = urlparse.urlsplit(url)
        name = answer_file_name(parts.path, urlparse.parse_qsl(parts.query, keep_blank_values=True))
        if name and self.store and response.code == 200:
            with open(os.path.join(self.store, name), "wb") as f:
                f.write(response.body)
        return response


def make_clients():
    from client import CatalogueClient

    class LiveClient(CapturingClient, CatalogueClient):
        def fetch(self, url, headers=None):
            parts = urlparse.urlsplit(url)
            exchange = Exchange("GET %s" % url, None)
            self.exchanges.append(exchange)
            if parts.scheme == "https":
                response = self.fetch_https(parts, headers)
            else:
                fetched = CatalogueClient.fetch(self, url, headers)
                response = Answer(fetched.code, fetched.phrase, fetched.headers, fetched.body)
            exchange.status, exchange.content_type = response.code, response.headers.get("content-type")
            self.requests.append((parts.path, urlparse.parse_qsl(parts.query), headers, response.code))
            return self.keep(url, response)

        def fetch_https(self, parts, headers):
            target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
            connection = httplib.HTTPSConnection(parts.hostname, parts.port or 443, timeout=self.timeout)
            try:
                connection.putrequest("GET", target)
                for name, values in sorted((headers or {}).items()):
                    for value in ([values] if isinstance(values, basestring) else values):
                        connection.putheader(name, value)
                connection.endheaders()
                answer = connection.getresponse()
                return Answer(answer.status, answer.reason, dict((k.lower(), v) for k, v in answer.getheaders()),
                                answer.read())
            finally:
                connection.close()

    class CapturedClient(CapturingClient, CatalogueClient):
        """Answers each GET from the file of its captured answer; 404 when there is none."""
        folder = None

        def fetch(self, url, headers=None):
            from catalogue_service import answer_file_name
            parts = urlparse.urlsplit(url)
            query = urlparse.parse_qsl(parts.query, keep_blank_values=True)
            name = answer_file_name(parts.path, query)
            path = os.path.join(self.folder, name) if name else None
            if path and os.path.isfile(path):
                with open(path, "rb") as f:
                    response = Answer(200, "OK", {"content-type": "application/json"}, f.read())
            else:
                response = Answer(404, "Not Found", {}, "")
            self.exchanges.append(Exchange(name or parts.path, response.code, live=False))
            self.requests.append((name or parts.path, query, headers, response.code))
            return self.keep(url, response)

    return LiveClient, CapturedClient


class Requests(object):
    """What Browser.last_answer reads of a service: the requests made, with their status."""

    def __init__(self, requests):
        self.requests = requests


# -- main -------------------------------------------------------------------

def ignore(text):
    """The client's note of a transport failure: the report says it, with the request."""


def quiet_host_log():
    """Keeps the stand-in host's log lines out of the report. The module logs a refused
    request with Log.e(" "), the blank "E/" line of the box's log; the report names the
    request and its answer instead. (The stand-in still keeps every entry in Log.records.)"""
    from Tools.Log import Log
    Log._emit = staticmethod(lambda level, text: Log.records.append((level, text)))


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="check_catalogue.py",
        description="Checks a catalogue record by record, as the receiver builds it through the module.",
        epilog="Reports each record that fails with its place, its key and the module's exception, and "
               "each answer that is missing or not JSON with its request; exits with 1 when there is any. Runs under a 2-byte, ASCII-default Python 2.7 as the box "
               "does (see --box-python, --this-python).")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--url", metavar="MAIN_URL", help="the live service's base URL (as ZARPMAINURL)")
    source.add_argument("--from", dest="folder", metavar="DIR",
                        help="a folder of captured answers, one file per request")
    parser.add_argument("--search-url", metavar="SEARCH_URL", help="the search base URL (default: --url)")
    parser.add_argument("--token", default="", help="the access token of the token mapping")
    parser.add_argument("--country", default="de", help="the token's country (default: de)")
    parser.add_argument("--language", default=None, help="the token's contentCountry (default: --country)")
    parser.add_argument("--group", default="home", help="the start group's id (default: home)")
    parser.add_argument("--params", default="", help="the start group's params (default: empty)")
    parser.add_argument("--search", action="append", default=[], metavar="TERM", help="also check a search")
    parser.add_argument("--keep", action="store_true", help="keep the cache folder and say where it is")
    parser.add_argument("--box-python", metavar="PATH", help="the 2-byte Python 2.7 to check under")
    parser.add_argument("--this-python", action="store_true",
                        help="check under the running interpreter, whatever its unicode width")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    if not args.this_python and not is_box_like():
        if os.environ.get(RERUN_MARK):
            sys.stderr.write("check_catalogue: %s is not 2-byte with the ASCII default encoding either\n"
                             % sys.executable)
            return 2
        rerun_under_box_python(argv, args.box_python)
    if args.folder and not os.path.isdir(args.folder):
        sys.stderr.write("check_catalogue: --from %s: no such folder\n" % args.folder)
        return 2

    import run_demo  # the walker; puts the built module and the stand-in host on sys.path
    from client import make_token, use_service
    import plugin_env
    from twisted.internet import reactor

    cache = tempfile.mkdtemp(prefix="zarp-check-")
    answers = os.path.join(cache, "answers")
    os.makedirs(answers)
    try:
        plugin_env.define_plugin_settings(tmpdir=cache, deviceid="check-catalogue")
        import src.zarptools as z
        LiveClient, CapturedClient = make_clients()
        token = make_token(args.token, args.country, args.language or args.country)
        if args.folder:
            client = CapturedClient(token, log=ignore)
            client.folder = os.path.abspath(args.folder)
            use_service(z, "http://captured.invalid/main", "http://captured.invalid/search")
            source = "captured answers in %s" % args.folder
        else:
            client = LiveClient(token, timeout=20.0, log=ignore)
            use_service(z, args.url, args.search_url or args.url)
            source = "the service at %s" % z.ZARPMAINURL
        client.requests, client.exchanges, client.store = [], [], answers
        quiet_host_log()
        browser = run_demo.Browser(z, client, Requests(client.requests))
        print("check_catalogue: %s, start group %s %r, as Python %s with %d-byte unicode and the %s "
              "default encoding" % (source, args.group, args.params, sys.version.split()[0],
                                    2 if sys.maxunicode == 0xFFFF else 4, sys.getdefaultencoding()))
        check = Check(z, browser)
        check.walk((args.group, args.params), args.search)
        status = check.report()
    finally:
        reactor.reset()
        if args.keep:
            print("check_catalogue: kept %s (answers/: every answer, as --from reads them)" % cache)
        else:
            shutil.rmtree(cache, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.path.insert(0, DEMO_DIR)
    sys.path.insert(0, os.path.join(REPO_DIR, "devhost"))
    sys.dont_write_bytecode = True
    sys.exit(main(sys.argv[1:]))
