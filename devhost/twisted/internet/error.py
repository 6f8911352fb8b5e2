class AlreadyCalled(ValueError):
    pass


class AlreadyCancelled(ValueError):
    pass


class ConnectError(Exception):
    """A connection could not be made."""

    def __init__(self, osError=None, string=""):
        self.osError = osError
        Exception.__init__(self, string)

    def __str__(self):
        text = self.__doc__.strip().splitlines()[0]
        if self.osError:
            text = "%s: %s" % (text, self.osError)
        if self.args[0]:
            text = "%s: %s" % (text, self.args[0])
        return text + "."


class ConnectionRefusedError(ConnectError):
    """Connection was refused by other side"""


class TimeoutError(ConnectError):
    """User timeout caused connection failure"""


class ConnectionClosed(Exception):
    """The connection was closed."""


class ConnectionLost(ConnectionClosed):
    """Connection to the other side was lost in a non-clean fashion"""


class ConnectionDone(ConnectionClosed):
    """Connection was closed cleanly"""
