"""Recording stand-ins for the plugin's HTTP client, for tests."""
import copy

from twisted.internet.defer import Deferred

DEFAULT_TOKEN = {"country": "de", "contentCountry": "de",
                 "json": {"Token": "tok123"}}


class FakeResponse(object):
    def __init__(self, code, body=""):
        self.code = code
        self.body = body
        self.bodyError = None  # set to an exception to make readBody fail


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
