"""A small single-threaded reactor. Nothing runs by itself: delayed calls
run when the host (or a test) calls iterate() or runUntilIdle()."""
import time

from twisted.internet.error import AlreadyCalled, AlreadyCancelled

_calls = []


class DelayedCall(object):
    def __init__(self, when, f, args, kw):
        self.time = when
        self.func = f
        self.args = args
        self.kw = kw
        self.called = False
        self.cancelled = False

    def getTime(self):
        return self.time

    def active(self):
        return not (self.called or self.cancelled)

    def cancel(self):
        if self.cancelled:
            raise AlreadyCancelled()
        if self.called:
            raise AlreadyCalled()
        self.cancelled = True
        _calls.remove(self)

    def __repr__(self):
        return "<DelayedCall %r at %.3f>" % (self.func, self.time)


def seconds():
    return time.time()


def callLater(delay, f, *args, **kw):
    call = DelayedCall(seconds() + delay, f, args, kw)
    _calls.append(call)
    return call


def _due():
    now = seconds()
    return [c for c in _calls if c.time <= now]


def iterate(delay=0):
    """Run every call that is due now, in scheduling order. Calls added
    while these run wait for the next iteration. With delay > 0 and nothing
    due, wait up to delay seconds for the next call to become due."""
    due = _due()
    if not due and delay > 0 and _calls:
        wait = min(c.time for c in _calls) - seconds()
        time.sleep(max(0, min(delay, wait)))
        due = _due()
    due.sort(key=lambda c: c.time)
    for call in due:
        if not call.active():
            continue
        _calls.remove(call)
        call.called = True
        call.func(*call.args, **call.kw)
    return len(due)


def runUntilIdle(limit=10000):
    """Iterate until no call is due now; calls scheduled for later stay."""
    for _ in xrange(limit):
        if not _due():
            return
        iterate()
    raise RuntimeError("reactor still busy after %d iterations" % limit)


def pending():
    return len(_calls)


def getDelayedCalls():
    return list(_calls)


def reset():
    """Drop every scheduled call (for tests)."""
    for call in _calls:
        call.cancelled = True
    del _calls[:]
