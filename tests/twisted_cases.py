"""The paths where the box's Twisted and the stand-in could differ, run through the
module's requests with the demo's client on whichever `twisted` comes first on the
path; prints, as one JSON object, what the plugin's side saw in each case:

- "calls": the plugin callback's arguments (bodies as their length and type) and
  whether it ran inside the module's handler or after it had returned;
- "errors": the failures onHttpError got (type, and the types of their reasons);
- "body_failures": the failures of readBody's own Deferred (which nobody handles);
- "raised": what the request function itself raised.

    python twisted_cases.py        (tests/test_twisted_sameness.py runs it)
"""
from __future__ import print_function

import json
import os
import socket
import sys
import threading
import warnings

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS_DIR)
sys.dont_write_bytecode = True
import support  # noqa: E402
sys.path.insert(0, os.path.join(support.REPO_DIR, "demo"))

zt = support.load()

import client as loop  # noqa: E402
from catalogue_service import CatalogueService, load_fixtures  # noqa: E402
from client import CatalogueClient, make_token, use_service  # noqa: E402
from Tools.Log import Log  # noqa: E402

# What the odd service below answers, by the first segment of the path.
RAW_ANSWERS = {
    "empty": "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
    "close": "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"Rails\": []}",
    "truncated": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"Rails\": ",
    "nobody": "HTTP/1.1 204 No Content\r\n\r\n",
}


class OddService(object):
    """Answers each connection with RAW_ANSWERS[first path segment], written at once,
    then closes it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, name="odd-service")
        self.thread.daemon = True
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except socket.error:
                return
            try:
                request = conn.recv(65536)
                kind = request.split(" ", 2)[1].split("/")[1]
                conn.sendall(RAW_ANSWERS[kind])
            finally:
                conn.close()

    def base(self, kind):
        return "http://127.0.0.1:%d/%s/" % (self.port, kind)

    def stop(self):
        self.sock.close()


class GroupLink(object):
    def __init__(self, id, params):
        self.id = id
        self.params = params


def failure_view(failure):
    return [failure.type.__name__] + sorted(r.type.__name__ for r in getattr(failure.value, "reasons", []))


class Observer(object):
    """Rebinds the module's handlers and readBody with wrappers that note what runs
    inside them; restores them when done."""

    HANDLERS = ("onRailDetails", "onGroupDetails", "onSearchDetails", "onPlaybackDetails")

    def __init__(self):
        self.inside = 0
        self.saved = dict((name, getattr(zt, name)) for name in self.HANDLERS + ("readBody",))
        self.body_failures = []
        for name in self.HANDLERS:
            setattr(zt, name, self.wrap(self.saved[name]))
        read = self.saved["readBody"]

        def readBody(response):
            d = read(response)

            def failed(failure):
                self.body_failures.append(failure_view(failure))
                return failure   # still nobody's: the module attaches no failure handler
            return d.addErrback(failed)
        zt.readBody = readBody

    def wrap(self, handler):
        def wrapper(*args, **kw):
            self.inside += 1
            try:
                return handler(*args, **kw)
            finally:
                self.inside -= 1
        return wrapper

    def callback(self, calls):
        def callback(*args, **kw):
            shown = [("bytes", len(a)) if isinstance(a, str) else
                     ("tile", a.assetId) if isinstance(a, zt.RailTile) else a for a in args]
            calls.append({"args": shown, "kw": kw, "inside_handler": bool(self.inside)})
        return callback

    def restore(self):
        for name, value in self.saved.items():
            setattr(zt, name, value)


def run_case(service, issue, base=None, answers=1, client=None, wait=3.0):
    observer = Observer()
    client = client or CatalogueClient(make_token(service.token), timeout=wait, log=lambda text: None)
    previous = use_service(zt, base, base) if base else None
    calls, seen = [], {}
    try:
        try:
            issue(client, observer.callback(calls))
        except Exception as error:
            seen["raised"] = [type(error).__name__, str(error)]
        else:
            try:
                loop.run_until(lambda: len(calls) >= answers or client.errors or observer.body_failures, wait)
            except RuntimeError:
                pass
            loop.settle()
            # what the service still sends after the callback (nothing, say)
            for _ in range(10):
                loop.turn(0.01)
    finally:
        observer.restore()
        if previous:
            use_service(zt, *previous)
    seen.update(calls=calls, errors=[failure_view(f) for f in client.errors],
                body_failures=observer.body_failures)
    return seen


def cases(service, odd):
    fixtures = load_fixtures()
    rails = sorted(fixtures["rails"].values(), key=lambda rail: rail["Id"])
    unicode_token = json.loads(json.dumps(make_token(service.token)))
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    refused = "http://127.0.0.1:%d/" % free.getsockname()[1]
    free.close()
    home = GroupLink("home", "")
    rail = fixtures["rails"]["highlights"]
    group = lambda c, cb: zt.getGroupDetails(c, home, cb)
    plain = zt.RailTile({"Id": u"t", "AssetId": u"asset-1007"})

    def all_rails(c, cb):
        for index, record in enumerate(rails):
            zt.getRailDetails(c, record["Id"], record["Params"], index, cb)

    def unicode_client(bytes_url):
        return CatalogueClient(unicode_token, bytes_url=bytes_url, log=lambda text: None)

    return [
        ("rails of a group", dict(issue=group)),
        ("a rail's content", dict(issue=lambda c, cb: zt.getRailDetails(c, rail["Id"], rail["Params"], 7, cb))),
        ("a search", dict(issue=lambda c, cb: zt.getSearchDetails(c, cb, "cup final"))),
        ("playback", dict(issue=lambda c, cb: zt.getPlaybackDetails(c, plain, cb))),
        ("playback refused", dict(issue=lambda c, cb: zt.getPlaybackDetails(c, zt.RailTile(
            {"Id": u"t", "AssetId": u"asset-1023"}), cb))),
        ("an unknown group (404)", dict(issue=lambda c, cb: zt.getGroupDetails(c, GroupLink("nowhere", ""), cb))),
        ("every rail at once", dict(issue=all_rails, answers=len(rails))),
        ("unicode token, bytes to the Agent",
         dict(issue=lambda c, cb: zt.getRailDetails(c, rail["Id"], rail["Params"], 1, cb),
              client=unicode_client(True))),
        ("unicode token, unicode to the Agent",
         dict(issue=lambda c, cb: zt.getRailDetails(c, rail["Id"], rail["Params"], 1, cb),
              client=unicode_client(False))),
        ("unicode search term, unicode to the Agent",
         dict(issue=lambda c, cb: zt.getSearchDetails(c, cb, u"cup final"), client=CatalogueClient(
             make_token(service.token), bytes_url=False, log=lambda text: None))),
        ("an empty body written at once", dict(issue=group, base=odd.base("empty"))),
        ("a body ended by the connection's close", dict(issue=group, base=odd.base("close"))),
        ("a truncated body", dict(issue=group, base=odd.base("truncated"))),
        ("status 204", dict(issue=group, base=odd.base("nobody"))),
        ("a refused connection", dict(issue=group, base=refused)),
        ("an https URL", dict(issue=group, base="https://127.0.0.1:1/")),
    ]


def main():
    support.define_plugin_settings()
    warnings.simplefilter("ignore", DeprecationWarning)   # readBody's, on the real framework
    service = CatalogueService()
    use_service(zt, *service.start())
    odd = OddService()
    results = {}
    try:
        for name, kw in cases(service, odd):
            Log.clear()
            results[name] = run_case(service, **kw)
            results[name]["logged"] = [text for level, text in Log.records]
    finally:
        loop.stop_reactor()
        odd.stop()
        service.stop()
    import twisted
    print(json.dumps({"twisted": [getattr(twisted, "__version__", None), os.path.abspath(twisted.__file__)],
                      "cases": results}, sort_keys=True))


if __name__ == "__main__":
    main()
