"""Deferred: a result that arrives later, plus the chain of callbacks and
errbacks that processes it."""
import sys

from twisted.python.failure import Failure


class AlreadyCalledError(Exception):
    pass


class CancelledError(Exception):
    pass


def passthru(arg):
    return arg


class _UnhandledReporter(object):
    """Kept apart from the Deferred so that dropping the Deferred drops this
    object too; a failure still parked here at that point was never handled."""

    failResult = None

    def __del__(self):
        if self.failResult is not None:
            sys.stderr.write("Unhandled error in Deferred:\n")
            sys.stderr.write(self.failResult.getTraceback())


class Deferred(object):
    def __init__(self, canceller=None):
        self._canceller = canceller
        self.called = False
        self.result = None
        self._callbacks = []
        self._paused = 0
        self._running = False
        self._reporter = _UnhandledReporter()

    def addCallbacks(self, callback, errback=None, callbackArgs=None,
                     callbackKeywords=None, errbackArgs=None,
                     errbackKeywords=None):
        if not callable(callback):
            raise AssertionError("callback is not callable: %r" % (callback,))
        if errback is None:
            errback = passthru
        elif not callable(errback):
            raise AssertionError("errback is not callable: %r" % (errback,))
        # one step: exactly one of the two handlers runs, chosen by whether
        # the result reaching this step is a Failure
        self._callbacks.append((
            (callback, callbackArgs or (), callbackKeywords or {}),
            (errback, errbackArgs or (), errbackKeywords or {})))
        if self.called:
            self._runCallbacks()
        return self

    def addCallback(self, callback, *args, **kw):
        return self.addCallbacks(callback, callbackArgs=args,
                                 callbackKeywords=kw)

    def addErrback(self, errback, *args, **kw):
        return self.addCallbacks(passthru, errback, errbackArgs=args,
                                 errbackKeywords=kw)

    def addBoth(self, callback, *args, **kw):
        return self.addCallbacks(callback, callback,
                                 callbackArgs=args, callbackKeywords=kw,
                                 errbackArgs=args, errbackKeywords=kw)

    def cancel(self):
        """Fails a Deferred that has not fired yet with CancelledError (after its
        canceller, if it has one); one that has fired is left alone."""
        if self.called:
            return
        canceller = getattr(self, "_canceller", None)
        if canceller is not None:
            canceller(self)
        if not self.called:
            self.errback(Failure(CancelledError()))

    def callback(self, result):
        if isinstance(result, Deferred):
            raise AssertionError("callback() needs a result, not a Deferred")
        self._start(result)

    def errback(self, fail=None):
        if not isinstance(fail, Failure):
            fail = Failure(fail)
        self._start(fail)

    def _start(self, result):
        if self.called:
            raise AlreadyCalledError()
        self.called = True
        self.result = result
        self._runCallbacks()

    def _continue(self, result):
        # a Deferred returned by one of our callbacks has fired
        self.result = result
        self._paused -= 1
        self._runCallbacks()
        return None

    def _runCallbacks(self):
        if self._running:
            return
        self._running = True
        try:
            while self._callbacks and not self._paused:
                step = self._callbacks.pop(0)
                handler, args, kw = step[isinstance(self.result, Failure)]
                try:
                    self.result = handler(self.result, *args, **kw)
                except BaseException:
                    self.result = Failure()
                    sys.exc_clear()
                if isinstance(self.result, Deferred):
                    inner, self.result = self.result, None
                    self._paused += 1
                    inner.addBoth(self._continue)
        finally:
            self._running = False
        if isinstance(self.result, Failure) and not self._paused:
            self._reporter.failResult = self.result
        else:
            self._reporter.failResult = None

    def __repr__(self):
        state = "current result: %r" % (self.result,) if self.called else "pending"
        return "<Deferred at 0x%x %s>" % (id(self), state)


def succeed(result):
    d = Deferred()
    d.callback(result)
    return d


def fail(result=None):
    d = Deferred()
    d.errback(result)
    return d
