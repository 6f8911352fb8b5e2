"""A plugin-like HTTP client for the module, over real sockets.

The module hands every GET to the plugin's client object (`Czarp`): it reads
`token`, calls `doGet(url=..., headers=...)` and attaches its own response
handler and the client's `onHttpError` to the Deferred that comes back. This
client does what the plugin's does, in the simplest sound way for a PC:

- the GET runs synchronously inside doGet (httplib, with a timeout), but the
  Deferred fires through reactor.callLater(0, ...), so that the module's
  handlers run on the next reactor iteration as with an asynchronous client;
- any answer, whatever its status, fires the callback with a response that
  carries `code` and `body` (what the stand-in readBody delivers); no redirect
  is followed;
- a transport failure (refused connection, timeout, broken answer) fires the
  errback with a Failure holding the socket or httplib exception.

Needs the stand-in host (devhost/) on sys.path for twisted.
"""
from __future__ import print_function

import httplib
import urlparse

from twisted.internet import reactor
from twisted.internet.defer import Deferred
from twisted.python.failure import Failure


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


class Response(object):
    """What the module's handlers and readBody need of an answer: `code` and `body`."""

    def __init__(self, code, phrase, headers, body):
        self.code = code
        self.phrase = phrase
        self.headers = headers  # dict of lower-cased header names
        self.body = body
        self.bodyError = None   # the whole body is read already; nothing can fail later

    def __repr__(self):
        return "<Response %d %s, %d bytes>" % (self.code, self.phrase, len(self.body))


class CatalogueClient(object):
    """The client object (`Czarp`) the module's request functions take."""

    def __init__(self, token, timeout=5.0, log=None):
        self.token = token
        self.timeout = timeout
        self.log = log if log is not None else self._print
        self.gets = []    # (url, headers) of every doGet, in call order
        self.errors = []  # every Failure handed to onHttpError

    @staticmethod
    def _print(text):
        print(text)

    def doGet(self, url=None, headers=None):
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

    def fetch(self, url, headers=None):
        """One GET: returns a Response for any status; raises on transport failures."""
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
            return Response(answer.status, answer.reason, answer_headers, body)
        finally:
            connection.close()

    def onHttpError(self, failure):
        self.errors.append(failure)
        self.log("client: request failed: %s: %s" % (failure.type.__name__, failure.getErrorMessage()))
