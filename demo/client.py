"""A plugin-like HTTP client for the module, on Twisted's Agent.

The module hands every GET to the plugin's client object (`Czarp`): it reads
`token`, calls `doGet(url=...)` (playback also `headers={name: [value]}`) and
attaches its own response handler and the client's `onHttpError` to the Deferred
that comes back. This client does what the plugin's does:

- doGet hands the URL to `twisted.web.client.Agent` as a byte string (the module's
  URL is unicode when the token's texts or a search term are: the Agent refuses
  unicode) and the headers as `Headers`; no redirect is followed;
- any answer, whatever its status, fires the callback with the Agent's response
  (`code`, `phrase`, `headers`, and the body for `readBody`);
- a transport failure (refused connection, time-out, broken answer) fires the
  errback with the Agent's Failure; a request without an answer after `timeout`
  seconds is cancelled.

It runs on the box's Twisted (20.3, real sockets, the real reactor) and on the
stand-in of devhost/ alike. The reactor is turned by the host's event loop, here
`run_until(done)`; `framework()` says which Twisted this is.
"""
from __future__ import print_function

import httplib
import os
import time
import urlparse

import twisted
from twisted.internet import reactor
from twisted.web.client import Agent
from twisted.web.http_headers import Headers

# The stand-in (devhost/twisted) carries no version.
REAL_TWISTED = hasattr(twisted, "__version__")


def framework():
    """One line naming the Twisted in use and where it lives."""
    where = os.path.dirname(os.path.abspath(twisted.__file__))
    if REAL_TWISTED:
        return "Twisted %s (%s)" % (twisted.__version__, where)
    return "the stand-in Twisted of devhost/ (%s)" % where


# -- the event loop -------------------------------------------------------------
# The box's main loop turns the reactor; on a PC these do it. The real reactor is put
# into its running state once (as reactor.run() would, without its signal handlers),
# so that what it starts on startup (the thread pool of name resolution) runs.

def start_reactor():
    if REAL_TWISTED and not reactor.running:
        reactor.startRunning(installSignalHandlers=False)


def turn(delay=0.02):
    """One turn of the reactor: the calls that are due, then up to `delay` seconds of
    waiting for sockets (the stand-in's reactor has none: it waits for its next call)."""
    start_reactor()
    reactor.iterate(delay)


def run_until(done, timeout=10.0):
    """Turns the reactor until done() holds; raises RuntimeError after `timeout` s."""
    deadline = time.time() + timeout
    while not done():
        if time.time() > deadline:
            raise RuntimeError("no answer within %.1f s" % timeout)
        turn()


def settle(turns=5):
    """Runs what is due now (a body's delivery after its response, say)."""
    for _ in range(turns):
        turn(0)


def stop_reactor():
    """The end of the host: the real reactor fires its shutdown (which stops the thread
    pool's threads); the stand-in's drops its scheduled calls."""
    if not REAL_TWISTED:
        reactor.reset()
        return
    if reactor.running:
        reactor.stop()
        for _ in range(100):
            if not reactor.running:
                break
            reactor.iterate(0.01)


# -- the client object ----------------------------------------------------------

def make_token(access_token, country="de", content_country="de"):
    """The token mapping the module reads: "country", "contentCountry" and
    "json": {"Token": ...}."""
    return {"country": country, "contentCountry": content_country,
            "json": {"Token": access_token}}


def use_service(module, main_base, search_base):
    """Points the module at a service by rebinding its two base URLs (the module
    reads them at each use). Returns the previous pair, for restore_service."""
    previous = (module.ZARPMAINURL, module.ZARPSEARCHURL)
    module.ZARPMAINURL = main_base.rstrip("/") + "/"
    module.ZARPSEARCHURL = search_base.rstrip("/") + "/"
    return previous


def restore_service(module, previous):
    module.ZARPMAINURL, module.ZARPSEARCHURL = previous


class FetchedResponse(object):
    """A whole answer fetched at once by `fetch`: `code`, `phrase`, `headers` (dict of
    lower-cased names) and `body`."""

    def __init__(self, code, phrase, headers, body):
        self.code = code
        self.phrase = phrase
        self.headers = headers
        self.body = body

    def __repr__(self):
        return "<FetchedResponse %d %s, %d bytes>" % (self.code, self.phrase, len(self.body))


class CatalogueClient(object):
    """The client object (`Czarp`) the module's request functions take."""

    def __init__(self, token, timeout=5.0, log=None, bytes_url=True):
        self.token = token
        self.timeout = timeout
        self.log = log if log is not None else self._print
        self.bytes_url = bytes_url  # False hands the module's URL on as it is (to show the Agent refuse unicode)
        self.agent = Agent(reactor, connectTimeout=timeout)
        self.gets = []    # (url, headers) of every doGet, in call order
        self.errors = []  # every Failure handed to onHttpError

    @staticmethod
    def _print(text):
        print(text)

    def doGet(self, url=None, headers=None):
        self.gets.append((url, headers))
        if self.bytes_url and isinstance(url, unicode):
            url = url.encode("ascii")   # quoted by the module: ASCII
        d = self.agent.request(b"GET", url, Headers(headers or {}))
        if d.called:
            return d
        give_up = reactor.callLater(self.timeout, d.cancel)

        def answered(result):
            if give_up.active():
                give_up.cancel()
            return result

        return d.addBoth(answered)

    def onHttpError(self, failure):
        self.errors.append(failure)
        self.log("client: request failed: %s: %s" % (failure.type.__name__, failure.getErrorMessage()))

    def fetch(self, url, headers=None):
        """One GET outside the reactor (httplib, the client's time-out): a
        FetchedResponse for any status; raises on transport failures. For checks of
        the service itself and for pictures fetched by a test."""
        parts = urlparse.urlsplit(url)
        if parts.scheme != "http" or not parts.hostname:
            raise ValueError("not an http URL: %r" % (url,))
        target = parts.path or "/"
        if parts.query:
            target += "?" + parts.query
        connection = httplib.HTTPConnection(parts.hostname, parts.port or 80, timeout=self.timeout)
        try:
            connection.putrequest("GET", target)
            for name, values in sorted((headers or {}).items()):
                # Twisted-style headers: a name maps to a list of values, one line each
                if isinstance(values, basestring):
                    values = [values]
                for value in values:
                    connection.putheader(name, value)
            connection.endheaders()
            answer = connection.getresponse()
            body = answer.read()
            answer_headers = dict((k.lower(), v) for k, v in answer.getheaders())
            return FetchedResponse(answer.status, answer.reason, answer_headers, body)
        finally:
            connection.close()
