"""Body reading for HTTP responses. The host's responses carry the whole
body in response.body; it is handed over on the next reactor iteration, as
a real network read would be."""
from twisted.internet import reactor
from twisted.internet.defer import Deferred
from twisted.python.failure import Failure

# every response passed to readBody, in call order
reads = []


def readBody(response):
    reads.append(response)
    d = Deferred()

    def deliver():
        error = getattr(response, "bodyError", None)
        if error is not None:
            d.errback(Failure(error))
        else:
            d.callback(str(response.body))

    reactor.callLater(0, deliver)
    return d
