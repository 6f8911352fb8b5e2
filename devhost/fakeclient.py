"""Recording stand-ins for the plugin's HTTP client, for tests."""
import copy

from twisted.internet import reactor
from twisted.internet.defer import Deferred
from twisted.python.failure import Failure

DEFAULT_TOKEN = {"country": "de", "contentCountry": "de",
                 "json": {"Token": "tok123"}}


class FakeResponse(object):
    """A response whose body is `body`, handed to readBody's protocol in a later reactor
    turn (deliverBody, as the stand-in's and the real readBody call it); with
    `bodyError` set to an exception the body ends with that reason instead."""

    phrase = "OK"

    def __init__(self, code, body=""):
        self.code = code
        self.body = body
        self.bodyError = None  # set to an exception to make readBody fail

    def deliverBody(self, protocol):
        from twisted.web.client import ResponseDone

        def deliver():
            protocol.makeConnection(None)
            protocol.dataReceived(self.body)
            protocol.connectionLost(Failure(self.bodyError if self.bodyError is not None
                                            else ResponseDone()))

        reactor.callLater(0, deliver)


class FakeClient(object):
    def __init__(self, token=None):
        self.token = copy.deepcopy(DEFAULT_TOKEN) if token is None else token
        self.gets = []        # keyword dict of every doGet call
        self.deferreds = []   # the Deferred returned by each doGet, unfired
        self.errors = []      # failures passed to onHttpError

    def doGet(self, **kw):
        self.gets.append(kw)
        d = Deferred()
        self.deferreds.append(d)
        return d

    def onHttpError(self, failure):
        self.errors.append(failure)


class Recorder(object):
    """Callable that records (args, kwargs) of each call and returns a
    fixed result."""

    def __init__(self, result=None):
        self.result = result
        self.calls = []

    def __call__(self, *args, **kw):
        self.calls.append((args, kw))
        return self.result
