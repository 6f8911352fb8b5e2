"""The web client: an Agent that performs GETs over real sockets, its responses, and
readBody, shaped as the box's Twisted has them.

- Agent.request takes the URL as bytes only (unicode raises TypeError, as the real
  Agent does) and returns a Deferred that fires with a Response in a later reactor turn,
  or fails with the connection's error (ConnectionRefusedError, TimeoutError,
  ResponseNeverReceived). The exchange itself runs at once, inside request(), with the
  Agent's connectTimeout as its socket time-out: the stand-in reactor has no sockets. A
  service that takes the request and does not answer within it gets, as from the real
  Agent, a Deferred that fires only when it is cancelled.
- Response.deliverBody hands the body to a protocol in a later reactor turn, and ends
  it with the reason the real framework gives: ResponseDone for a whole body,
  PotentialDataLoss for a body ended by the connection's close, ResponseFailed for a
  truncated one. A body that was over before the response came (Content-Length 0, or a
  status without a body) is handed over at once, inside deliverBody.
- readBody(response) returns a Deferred of the body: readBody's own failures (a body
  that fails to read: PartialDownloadError, ResponseFailed) go to that Deferred.
  Responses without deliverBody (the tests' own objects) are read from their `body`
  and `bodyError` attributes, in a later reactor turn.
Every response passed to readBody is kept in `reads`.
"""
import errno
import os
import socket
import urlparse

from twisted.internet import error, reactor
from twisted.internet.defer import CancelledError, Deferred, fail
from twisted.python.failure import Failure
from twisted.web.http_headers import Headers

# every response passed to readBody, in call order
reads = []

NO_BODY_CODES = (204, 304)


class ResponseDone(Exception):
    """The whole body was received."""


class _DataLoss(Exception):
    """Not all of a message body was received."""


class PotentialDataLoss(Exception):
    """The body ended with the connection; whether all of it came is unknown."""


class _WrapperException(Exception):
    def __init__(self, reasons):
        Exception.__init__(self, reasons)
        self.reasons = reasons


class ResponseFailed(_WrapperException):
    """Not all of the response was received."""


class ResponseNeverReceived(ResponseFailed):
    """No byte of a response was received."""


class SchemeNotSupported(Exception):
    pass


class _NoAnswer(Exception):
    """The service took the request and did not answer within the time-out."""


class Error(Exception):
    def __init__(self, code, message=None, response=None):
        Exception.__init__(self, code, message, response)
        self.status = code
        self.message = message
        self.response = response

    def __str__(self):
        return "%s %s" % (self.status, self.message)


class PartialDownloadError(Error):
    """The body ended with the connection; `response` holds what arrived."""


class Response(object):
    """An answer: code, phrase, headers (Headers), length (None when unknown) and the
    body, handed over by deliverBody."""

    def __init__(self, code, phrase, headers, length, body, reason):
        self.version = ("HTTP", 1, 1)
        self.code = code
        self.phrase = phrase
        self.headers = headers
        self.length = length
        self._body = body
        self._reason = reason   # the Failure that ends the body
        self._delivered = False

    def deliverBody(self, protocol):
        if self._delivered:
            raise RuntimeError("Response already finished, cannot deliverBody now.")
        self._delivered = True

        def deliver():
            protocol.makeConnection(None)
            if self._body:
                protocol.dataReceived(self._body)
            protocol.connectionLost(self._reason)

        if self.length == 0:
            deliver()
        else:
            reactor.callLater(0, deliver)

    def __repr__(self):
        return "<Response %d %s>" % (self.code, self.phrase)


class Agent(object):
    def __init__(self, reactor, contextFactory=None, connectTimeout=None, bindAddress=None, pool=None):
        self._reactor = reactor
        self._timeout = connectTimeout if connectTimeout is not None else 30

    def request(self, method, uri, headers=None, bodyProducer=None):
        if not isinstance(method, bytes):
            raise TypeError("method={!r} is {}, but must be bytes".format(method, type(method)))
        if isinstance(uri, unicode):
            raise TypeError("url must be bytes, not unicode")
        parts = urlparse.urlsplit(uri)
        if parts.scheme == "https":
            raise NotImplementedError("SSL support unavailable")
        if parts.scheme != "http":
            return fail(Failure(SchemeNotSupported("Unsupported scheme: %r" % (parts.scheme,))))
        try:
            response = self._exchange(method, parts, headers)
        except _NoAnswer:
            # The real Agent waits for an answer as long as it takes: this Deferred
            # never fires, unless the caller cancels it.
            return Deferred(lambda d: d.errback(Failure(ResponseNeverReceived([Failure(CancelledError())]))))
        except Exception:
            outcome, fire = Failure(), "errback"
        else:
            outcome, fire = response, "callback"
        d = Deferred()
        self._reactor.callLater(0, getattr(d, fire), outcome)
        return d

    def _exchange(self, method, parts, headers):
        import httplib   # here, not at import: the suites that never fetch load less
        target = parts.path or "/"
        if parts.query:
            target += "?" + parts.query
        connection = httplib.HTTPConnection(parts.hostname, parts.port or 80, timeout=self._timeout)
        try:
            try:
                connection.connect()
            except socket.timeout:
                raise error.TimeoutError(string="%s:%s" % (parts.hostname, parts.port))
            except socket.error as e:
                if e.errno == errno.ECONNREFUSED:
                    raise error.ConnectionRefusedError(string=os.strerror(e.errno))
                raise error.ConnectError(string=str(e))
            try:
                connection.putrequest(method, target)
                for name, values in (headers.getAllRawHeaders() if headers is not None else ()):
                    for value in values:
                        connection.putheader(name, value)
                connection.endheaders()
                answer = connection.getresponse()
            except socket.timeout:
                raise _NoAnswer()
            except socket.error:
                raise ResponseNeverReceived([Failure(error.ConnectionLost())])
            except httplib.HTTPException:
                raise ResponseNeverReceived([Failure(error.ConnectionDone())])
            length = answer.length
            reason = Failure(ResponseDone())
            try:
                body = answer.read()
            except httplib.IncompleteRead as e:
                body, reason = e.partial, Failure(ResponseFailed([Failure(error.ConnectionDone()),
                                                                  Failure(_DataLoss())]))
            except (socket.error, httplib.HTTPException):
                body, reason = "", Failure(ResponseFailed([Failure(error.ConnectionLost())]))
            else:
                if length is None and not answer.chunked and answer.status not in NO_BODY_CODES:
                    reason = Failure(PotentialDataLoss())
            if answer.status in NO_BODY_CODES:
                length = 0
            response_headers = Headers()
            for line in answer.msg.headers:
                name, _, value = line.partition(":")
                response_headers.addRawHeader(name.strip(), value.strip())
            return Response(answer.status, answer.reason, response_headers, length, body, reason)
        finally:
            connection.close()


class _ReadBodyProtocol(object):
    def __init__(self, status, message, deferred):
        self.status = status
        self.message = message
        self.deferred = deferred
        self.dataBuffer = []
        self.transport = None

    def makeConnection(self, transport):
        self.transport = transport

    def dataReceived(self, data):
        self.dataBuffer.append(data)

    def connectionLost(self, reason):
        if reason.check(ResponseDone):
            self.deferred.callback(b"".join(self.dataBuffer))
        elif reason.check(PotentialDataLoss):
            self.deferred.errback(Failure(PartialDownloadError(self.status, self.message,
                                                               b"".join(self.dataBuffer))))
        else:
            self.deferred.errback(reason)


def readBody(response):
    reads.append(response)
    d = Deferred()
    if hasattr(response, "deliverBody"):
        response.deliverBody(_ReadBodyProtocol(response.code, response.phrase, d))
        return d

    def deliver():
        error = getattr(response, "bodyError", None)
        if error is not None:
            d.errback(Failure(error))
        else:
            d.callback(str(response.body))

    reactor.callLater(0, deliver)
    return d
