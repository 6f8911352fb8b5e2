"""There are no worker threads in the desktop host: the function runs at
once and its outcome comes back as an already-fired Deferred."""
from twisted.internet.defer import fail, succeed


def deferToThread(f, *args, **kw):
    try:
        result = f(*args, **kw)
    except BaseException:
        return fail()
    return succeed(result)
