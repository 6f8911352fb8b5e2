"""Failure: an exception captured as a value so it can travel down a
Deferred chain."""
import sys
import traceback


class NoCurrentExceptionError(Exception):
    pass


class Failure(object):
    def __init__(self, exc_value=None, exc_type=None, exc_tb=None):
        if exc_value is None:
            exc_type, exc_value, exc_tb = sys.exc_info()
            if exc_value is None:
                raise NoCurrentExceptionError()
        if isinstance(exc_value, Failure):
            self.__dict__.update(exc_value.__dict__)
            return
        if exc_type is None:
            exc_type = type(exc_value)
        self.type = exc_type
        self.value = exc_value
        # keep the traceback as text only: holding frames would keep every
        # local (Deferreds included) alive and delay the unhandled report
        if exc_tb is not None:
            lines = traceback.format_exception(exc_type, exc_value, exc_tb)
        else:
            lines = traceback.format_exception_only(exc_type, exc_value)
        self._traceback_text = "".join(lines)

    def check(self, *errorTypes):
        for error in errorTypes:
            if isinstance(error, type) and issubclass(self.type, error):
                return error
            if error == self.type:
                return error
        return None

    def trap(self, *errorTypes):
        error = self.check(*errorTypes)
        if error is None:
            self.raiseException()
        return error

    def getErrorMessage(self):
        return str(self.value)

    def getTraceback(self):
        return self._traceback_text

    def raiseException(self):
        raise self.value

    def __repr__(self):
        return "<Failure %s: %s>" % (self.type.__name__, self.getErrorMessage())

    __str__ = __repr__
