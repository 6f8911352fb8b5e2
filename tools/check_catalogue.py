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
with its traceback entry.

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

Exits with 0 when every record was built, 1 when any failed or an answer was missing,
2 on a usage error.
"""
from __future__ import print_function

import argparse
import httplib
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
    # The module of this build and the stand-in host, as tests/support.py finds them.
    import support
    env["ZARPTOOLS_PKG"] = support.PKG_DIR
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
    def __init__(self, place, key, error, entry):
        self.place, self.key, self.error, self.entry = place, key, error, entry

    def line(self):
        key = "key %s" % key_text(self.key) if self.key else "the record itself"
        entry = " (raised in %s, line %d)" % self.entry if self.entry else ""
        return "FAILED %s, %s: %s%s" % (", ".join(self.place), key, self.error, entry)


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


class Check(object):
    def __init__(self, z, browser, out=sys.stdout):
        self.z, self.browser, self.out = z, browser, out
        self.reads = Reads()
        self.failures = []
        self.missing = []
        self.counts = dict(groups=0, rails=0, descriptors=0, tiles=0, related=0, hits=0)

    # Builds one record with `build`; on failure notes it with its place and key.
    def attempt(self, place, build, record_path):
        self.reads.clear()
        try:
            return build(), True
        except Exception as error:
            tb = sys.exc_info()[2]
            self.failures.append(Failure(compact(place), self.blame(error, record_path), error_text(error),
                                         module_entry(tb)))
            return None, False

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

    def tile_label(self, kind, index, record):
        label = "%s %d" % (kind, index)
        ident = dict.get(record, "Id") if isinstance(record, dict) else None
        if isinstance(ident, basestring):
            label += " (Id %s)" % ident.encode("unicode_escape")
        return label

    def tiles(self, place, records, path, kind="tile"):
        """Checks each tile record on its own, then its related tiles; returns the tiles
        that were built, for the walk to follow."""
        built = []
        work = [(place, i, r, path + (i,), kind) for i, r in reversed(list(enumerate(records)))]
        while work:
            where, index, record, record_path, what = work.pop()
            here = where + [self.tile_label(what, index, record)]
            self.counts["tiles" if what != "related" else "related"] += 1
            tile, ok = self.attempt(here, lambda r=record: self.z.RailTile(without(r, "Related")), record_path)
            if ok and what != "related":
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

    def group(self, group_id, params):
        from run_demo import GroupLink, StepFailed
        place = ["group %s" % group_id]
        link = GroupLink(group_id, params)
        try:
            answer = self.answer("rails of group %s" % group_id,
                                 lambda cb: self.z.getGroupDetails(self.browser.client, link, cb))
        except StepFailed as error:
            self.missing.append("%s: %s" % (place[0], error))
            return []
        self.counts["groups"] += 1
        record = traced(answer, self.reads)
        entries = dict.get(record, "Rails") if isinstance(record, dict) else None
        if not isinstance(entries, list):
            self.missing.append("%s: the answer holds no list \"Rails\"" % place[0])
            return []
        rails = []
        for i, entry in enumerate(entries):
            self.counts["descriptors"] += 1
            rail, ok = self.attempt(place + [self.tile_label("rail entry", i, entry)],
                                    lambda e=entry: self.z.Rail(e), ("Rails", i))
            if ok:
                rails.append(rail)
        links = []
        for index, rail in enumerate(rails):
            here = place + ["rail %d (Id %s)" % (index, rail.id)]
            try:
                answer = self.answer("rail %s" % rail.id, lambda cb, r=rail, i=index: self.z.getRailDetails(
                    self.browser.client, r.id, r.params, i, cb), extra=(index,))
            except StepFailed as error:
                self.missing.append("%s: %s" % (", ".join(here), error))
                continue
            for tile in self.rail(here, index, traced(answer, self.reads)):
                if tile.mode == "rails":
                    links.append((tile.id, tile.params))
        return links

    def answer(self, what, issue, extra=()):
        args, kw = self.browser.request(what, issue)
        return self.browser.body_of(what, args, kw, extra)

    def search(self, term):
        from run_demo import StepFailed
        place = ["search %r" % term]
        try:
            answer = self.answer("search %r" % term,
                                 lambda cb: self.z.getSearchDetails(self.browser.client, cb, term))
        except StepFailed as error:
            self.missing.append("%s: %s" % (place[0], error))
            return
        record = traced(answer, self.reads)
        hits = dict.get(record, "Results") if isinstance(record, dict) else None
        if not isinstance(hits, list):
            self.missing.append("%s: the answer holds no list \"Results\"" % place[0])
            return
        self.counts["hits"] += len(hits)
        self.tiles(place, hits, ("Results",), kind="hit")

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
        for text in self.missing:
            print("NO ANSWER %s" % text, file=self.out)
        c = self.counts
        print("check_catalogue: %d groups, %d rail entries, %d rails, %d tiles (+%d related), %d search hits; "
              "%d records failed, %d answers missing -- %s"
              % (c["groups"], c["descriptors"], c["rails"], c["tiles"] - c["hits"], c["related"], c["hits"],
                 len(self.failures), len(self.missing), "FAILED" if self.failures or self.missing else "OK"),
              file=self.out)
        return 1 if self.failures or self.missing else 0


# -- where the answers come from ----------------------------------------------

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
    nothing of the framework), its answer delivered in the reactor's next turn, and every
    catalogue answer with status 200 stored in `store`."""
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
            if parts.scheme == "https":
                response = self.fetch_https(parts, headers)
            else:
                fetched = CatalogueClient.fetch(self, url, headers)
                response = Answer(fetched.code, fetched.phrase, fetched.headers, fetched.body)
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
            self.requests.append((name or parts.path, query, headers, response.code))
            return self.keep(url, response)

    return LiveClient, CapturedClient


class Requests(object):
    """What Browser.last_answer reads of a service: the requests made, with their status."""

    def __init__(self, requests):
        self.requests = requests


# -- main -------------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="check_catalogue.py",
        description="Checks a catalogue record by record, as the receiver builds it through the module.",
        epilog="Reports each record that fails with its place, its key and the module's exception; "
               "exits with 1 when any failed. Runs under a 2-byte, ASCII-default Python 2.7 as the box "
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
    import support
    from twisted.internet import reactor

    cache = tempfile.mkdtemp(prefix="zarp-check-")
    answers = os.path.join(cache, "answers")
    os.makedirs(answers)
    try:
        support.define_plugin_settings(tmpdir=cache, deviceid="check-catalogue")
        import src.zarptools as z
        LiveClient, CapturedClient = make_clients()
        token = make_token(args.token, args.country, args.language or args.country)
        if args.folder:
            client = CapturedClient(token)
            client.folder = os.path.abspath(args.folder)
            use_service(z, "http://captured.invalid/main", "http://captured.invalid/search")
            source = "captured answers in %s" % args.folder
        else:
            client = LiveClient(token, timeout=20.0)
            use_service(z, args.url, args.search_url or args.url)
            source = "the service at %s" % z.ZARPMAINURL
        client.requests, client.store = [], answers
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
    sys.path.insert(0, os.path.join(REPO_DIR, "tests"))
    sys.dont_write_bytecode = True
    sys.exit(main(sys.argv[1:]))
