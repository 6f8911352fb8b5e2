"""The module doing its whole job: browse a local catalogue service through it.

Starts the catalogue service of demo/catalogue_service.py on a free loopback
port, points the module at it, and walks the catalogue as the plugin does:
the rails of the start group, each rail's content, the groups behind the
navigation tiles, a search, playback details (an age-restricted asset without
and with the pin) and every picture fetched into its cache path. Prints the
catalogue tree and a one-line summary, stops the service and removes its
temporary directory. Exits with 1 when any step fails, naming the step.

Run with `make demo`, or `build/python2 demo/run_demo.py` (the build's interpreter
wrapper, which names the built module in ZARPTOOLS_PKG).
"""
from __future__ import print_function

import errno
import importlib
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import traceback

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(DEMO_DIR), "devhost"))
sys.path.insert(0, DEMO_DIR)
sys.dont_write_bytecode = True

import plugin_env  # noqa: E402  (puts the built module, devhost/ and ZARP_TWISTED_SITE on sys.path)
from twisted.web.client import readBody  # noqa: E402

import client as loop  # noqa: E402
from catalogue_service import CatalogueService  # noqa: E402
from client import CatalogueClient, make_token, use_service  # noqa: E402
from zone import describe_local_zone  # noqa: E402

START_GROUP = ("home", "")        # id and params of the group the plugin opens with
SEARCH_TERM = "cup final"
DEVICE_ID = "demo-box-0001"
PICTURE_KINDS = ("thumb", "background", "tile", "promo")
PNG_SIGNATURE = "\x89PNG\r\n\x1a\n"
ANSWER_TIMEOUT = 10.0
PICTURES_AT_ONCE = 4


class StepFailed(Exception):
    pass


class GroupLink(object):
    """What getGroupDetails needs of its `rail`: an id and params (as a tile
    whose mode is "rails" or a rail descriptor carries them)."""

    def __init__(self, id, params):
        self.id = id
        self.params = params


class Answers(object):
    """A callback for the module that keeps each call's arguments."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kw):
        self.calls.append((args, kw))


class Browser(object):
    """The plugin's side of the walk: issues the module's requests, waits for the
    answers on the reactor and builds the catalogue objects from the bodies."""

    def __init__(self, zarptools, client, service):
        self.z = zarptools
        self.client = client
        self.service = service  # only to say what it answered when a step fails

    def last_answer(self):
        if not self.service.requests:
            return "the service got no request"
        path, query, headers, status = self.service.requests[-1]
        return "the service answered %d to %s" % (status, path)

    def settle(self, what, done):
        """Runs the reactor until done() holds; a transport failure or no answer
        within ANSWER_TIMEOUT fails the step."""
        errors_before = len(self.client.errors)
        try:
            loop.run_until(lambda: done() or len(self.client.errors) > errors_before, ANSWER_TIMEOUT)
        except RuntimeError:
            raise StepFailed("%s: no answer" % what)
        if not done():
            failure = self.client.errors[-1]
            raise StepFailed("%s: transport failure %s: %s"
                             % (what, failure.type.__name__, failure.getErrorMessage()))

    def request(self, what, issue):
        """Issues one request through the module and returns the callback's (args, kw)."""
        answers = Answers()
        result = issue(answers)
        if result is not None:
            raise StepFailed("%s: the request function returned %r, not None" % (what, result))
        self.settle(what, lambda: answers.calls)
        return answers.calls[0]

    def body_of(self, what, args, kw, extra=()):
        """The decoded body of a success answer whose callback got (body,) + extra."""
        if kw or len(args) != 1 + len(extra) or tuple(args[1:]) != tuple(extra):
            raise StepFailed("%s: callback got %r %r; %s" % (what, args, kw, self.last_answer()))
        return json.loads(args[0])

    def group(self, link):
        what = "rails of group %s" % link.id
        args, kw = self.request(what, lambda cb: self.z.getGroupDetails(self.client, link, cb))
        record = self.body_of(what, args, kw)
        return record, [self.z.Rail(entry) for entry in record["Rails"]]

    def rail_contents(self, group_id, rails):
        what = "rail contents of group %s" % group_id
        answers = Answers()
        for index, rail in enumerate(rails):
            self.z.getRailDetails(self.client, rail.id, rail.params, index, answers)
        self.settle(what, lambda: len(answers.calls) == len(rails))
        items = []
        for args, kw in answers.calls:
            if kw or len(args) != 2:
                raise StepFailed("%s: a rail was refused (callback got %r %r); %s"
                                 % (what, args, kw, self.last_answer()))
            items.append(self.z.RailItem(json.loads(args[0]), args[1]))
        return sorted(items)

    def search(self, term):
        what = "search %r" % term
        args, kw = self.request(what, lambda cb: self.z.getSearchDetails(self.client, cb, term))
        record = self.body_of(what, args, kw)
        return [self.z.RailTile(hit) for hit in record["Results"]]

    def playback(self, tile, pin=None):
        """(status, answer record or None): 200 with the record, else the error status."""
        what = "playback of %s" % tile.assetId
        args, kw = self.request(what, lambda cb: self.z.getPlaybackDetails(self.client, tile, cb, pin))
        if kw:
            if args or kw.keys() != ["error"]:
                raise StepFailed("%s: unexpected callback arguments %r %r" % (what, args, kw))
            return kw["error"], None
        if len(args) != 2 or args[1] is not tile:
            raise StepFailed("%s: callback got %r, not the body and the tile" % (what, args))
        return 200, json.loads(args[0])

    def cache_pictures(self, tiles):
        """Fetches every picture of the tiles (url) into its cache file (path), as the
        plugin's picture loader does. Returns the number of files written."""
        wanted = {}
        for tile in tiles:
            for entry in tile.image.values():
                wanted.setdefault(entry["path"], entry["url"])
        folder = self.z.GetTempDir()
        if not os.path.isdir(folder):
            os.makedirs(folder)
        written, refused = [], []

        def store(body, path):
            with open(path, "wb") as f:
                f.write(body)
            written.append(path)

        def on_picture(response, path):
            if response.code != 200:
                refused.append((path, response.code))
                return
            readBody(response).addCallback(store, path)

        # A few downloads at a time, as the plugin's picture loader keeps them: each one
        # that ends starts the next.
        queue = sorted(wanted.items())

        def next_picture(result=None):
            if queue:
                path, url = queue.pop(0)
                d = self.client.doGet(url=url)
                d.addCallbacks(on_picture, self.client.onHttpError, callbackArgs=(path,))
                d.addBoth(lambda _: next_picture())
            return result

        for _ in range(PICTURES_AT_ONCE):
            next_picture()
        self.settle("pictures", lambda: len(written) + len(refused) == len(wanted))
        if refused:
            raise StepFailed("pictures: %d refused, first %s with status %d"
                             % (len(refused), refused[0][0], refused[0][1]))
        for path in written:
            with open(path, "rb") as f:
                if f.read(len(PNG_SIGNATURE)) != PNG_SIGNATURE:
                    raise StepFailed("pictures: %s holds no PNG" % path)
        return len(written)


# -- printing -------------------------------------------------------------

def when(moment):
    return moment.strftime("%Y-%m-%d %H:%M") if moment else "-"


def span(tile):
    text = when(tile.start)
    if tile.end:
        same_day = tile.start and tile.start.date() == tile.end.date()
        text += " -> " + (tile.end.strftime("%H:%M") if same_day else when(tile.end))
    elif tile.start:
        text += " -> open end"
    if tile.duration is not None:
        text += " (%s)" % tile.duration
    if tile.exp_date:
        text += ", available until " + when(tile.exp_date)
    return text


def picture_line(tile):
    kinds = [kind for kind in PICTURE_KINDS if kind in tile.image]
    if not kinds:
        return "no pictures"
    folder, name = os.path.split(tile.image["thumb"]["path"])
    digest = name.split("_", 1)[1]
    names = kinds[0] if len(kinds) == 1 else "{%s}" % ",".join(kinds)
    return "pictures %s -> %s/%s_%s" % (", ".join(kinds), folder, names, digest)


def print_tile(tile, indent):
    flags = [flag for flag, on in (("age check", tile.verify_age), ("linear", tile.is_linear)) if on]
    label = " [%s]" % tile.label if tile.label else ""
    print("%s- %-10s %s%s%s" % (indent, tile.type, tile.title, label,
                                 " (" + ", ".join(flags) + ")" if flags else ""))
    if tile.mode == "rails":
        print("%s    leads to group %s (params %r)" % (indent, tile.id, tile.params))
    else:
        print("%s    %s %s, %s" % (indent, tile.assetId, tile.id, span(tile)))
    print("%s    %s" % (indent, picture_line(tile)))
    for related in tile.subvideos:
        print_tile(related, indent + "    related ")


def print_group(record, items):
    print("group %s %r: %d rails" % (record["Id"], str(record["Title"]), len(items)))
    for item in items:
        extras = ["%d tiles" % len(item.tiles), "start at %d" % item.startPosition]
        if item.continuousPlayEnabled:
            extras.append("continuous play")
        print("  rail %d %s %r (%s, %s, params %r)"
              % (item.index, item.id, item.title, item.type, ", ".join(extras), str(item.params or "")))
        for tile in item.tiles:
            print_tile(tile, "    ")
    print()


def all_tiles(tiles):
    for tile in tiles:
        yield tile
        for related in all_tiles(tile.subvideos):
            yield related


# -- the walk -------------------------------------------------------------

class Demo(object):
    def __init__(self):
        self.failed = []   # names of the steps that failed
        self.counts = dict(groups=0, rails=0, tiles=0, related=0, searches=0, hits=0,
                           playbacks=0, refused=0, pictures=0)

    def step(self, name, fn, *args):
        try:
            return fn(*args)
        except Exception as error:
            self.failed.append(name)
            if isinstance(error, StepFailed):
                print("demo: step FAILED: %s" % error)
            else:
                print("demo: step FAILED: %s: %s: %s" % (name, type(error).__name__, error))
                traceback.print_exc(file=sys.stdout)
            return None

    def browse(self, z, browser):
        seen_groups, queue, tiles = set(), [GroupLink(*START_GROUP)], []
        while queue:
            link = queue.pop(0)
            if link.id in seen_groups:
                continue
            seen_groups.add(link.id)
            found = self.step("rails of group %s" % link.id, browser.group, link)
            if found is None:
                continue
            record, rails = found
            items = self.step("rail contents of group %s" % link.id, browser.rail_contents, link.id, rails)
            if items is None:
                continue
            self.counts["groups"] += 1
            self.counts["rails"] += len(items)
            print_group(record, items)
            for item in items:
                self.counts["tiles"] += len(item.tiles)
                for tile in item.tiles:
                    tiles.append(tile)
                    if tile.mode == "rails":
                        queue.append(tile)   # a navigation tile: follow it to its group
        self.counts["related"] = sum(1 for _ in all_tiles(tiles)) - len(tiles)
        return tiles

    def search(self, browser):
        hits = self.step("search %r" % SEARCH_TERM, browser.search, SEARCH_TERM)
        if hits is None:
            return []
        self.counts["searches"] += 1
        self.counts["hits"] = len(hits)
        print("search %r: %d hits" % (SEARCH_TERM, len(hits)))
        for tile in hits:
            print_tile(tile, "    ")
        print()
        return hits

    def playbacks(self, browser, tiles, pin):
        playable = [t for t in tiles if t.mode == "play" and not t.verify_age and t.type == "VOD"]
        restricted = [t for t in tiles if t.mode == "play" and t.verify_age]
        if not playable or not restricted:
            self.failed.append("playback")
            print("demo: step FAILED: playback: the catalogue has no plain or no age-restricted asset")
            return
        cases = [(playable[0], None, "", 200),
                 (restricted[0], None, " without pin", 403),
                 (restricted[0], pin, " with pin", 200)]
        for tile, given_pin, how, expected in cases:
            name = "playback of %s%s" % (tile.assetId, how)
            outcome = self.step(name, browser.playback, tile, given_pin)
            if outcome is None:
                continue
            status, answer = outcome
            self.counts["playbacks"] += 1
            if status == 200:
                print("playback %r%s: stream %s (%s, %s)"
                      % (tile.title, how, answer["ContentUrl"], answer["Format"], answer["DrmType"]))
            else:
                self.counts["refused"] += 1
                print("playback %r%s: refused with status %d" % (tile.title, how, status))
            if status != expected:
                self.failed.append(name)
                print("demo: step FAILED: %s: status %d, expected %d" % (name, status, expected))
        print()

    def pictures(self, browser, tiles):
        count = self.step("pictures", browser.cache_pictures, list(all_tiles(tiles)))
        if count is not None:
            self.counts["pictures"] = count
            print("pictures: %d files cached in %s" % (count, browser.z.GetTempDir()))

    def summary(self):
        c = self.counts
        line = ("demo: %d groups, %d rails, %d tiles (+%d related), %d search hit list (%d hits), "
                "%d playback answers (%d refused without pin), %d pictures cached"
                % (c["groups"], c["rails"], c["tiles"], c["related"], c["searches"], c["hits"],
                   c["playbacks"], c["refused"], c["pictures"]))
        if self.failed:
            return line + " -- FAILED: " + "; ".join(self.failed)
        return line + " -- OK"


def port_refuses(port):
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.settimeout(2.0)
    try:
        probe.connect(("127.0.0.1", port))
    except socket.error as error:
        return error.errno == errno.ECONNREFUSED
    finally:
        probe.close()
    return False


def main():
    threads_at_start = threading.active_count()
    demo = Demo()
    tmpdir = tempfile.mkdtemp(prefix="zarp-demo-")
    service = CatalogueService()
    try:
        plugin_env.define_plugin_settings(tmpdir=tmpdir, deviceid=DEVICE_ID)
        z = demo.step("import src.zarptools", importlib.import_module, "src.zarptools")
        if z is not None:
            main_base, search_base = service.start()
            use_service(z, main_base, search_base)
            client = CatalogueClient(make_token(service.token))
            browser = Browser(z, client, service)
            print("on %s" % loop.framework())
            print("catalogue service at %s/ (search %s/), %s"
                  % (main_base, search_base, describe_local_zone()))
            print("image cache folder %s" % z.GetTempDir())
            print()
            tiles = demo.browse(z, browser)
            hits = demo.search(browser)
            demo.playbacks(browser, tiles, service.pin)
            demo.pictures(browser, tiles + hits)
    except Exception as error:
        demo.failed.append("demo itself")
        print("demo: FAILED: %s: %s" % (type(error).__name__, error))
        traceback.print_exc(file=sys.stdout)
    finally:
        port = service.port
        try:
            service.stop()
        except Exception as error:
            demo.failed.append("stopping the service: %s" % error)
        loop.stop_reactor()
        shutil.rmtree(tmpdir, ignore_errors=True)
    if threading.active_count() != threads_at_start:
        demo.failed.append("threads left running: %d" % (threading.active_count() - threads_at_start))
    if port and not port_refuses(port):
        demo.failed.append("port %d still answers after stop" % port)
    if os.path.exists(tmpdir):
        demo.failed.append("temporary directory %s left behind" % tmpdir)
    print(demo.summary())
    return 1 if demo.failed else 0


if __name__ == "__main__":
    sys.exit(main())
