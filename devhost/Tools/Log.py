"""Console logger used by the plugin and the module.

Every message is printed as one line and kept in Log.records so tests can
look at what was logged without parsing stdout.
"""
from __future__ import print_function

import sys


class Log(object):
    # (level_letter, text_object) in call order; the text object is kept
    # exactly as passed (the module hands over exception objects too).
    records = []

    @staticmethod
    def _emit(level, text):
        # frame 0 is _emit, frame 1 the e/w/i/d wrapper, frame 2 the caller
        try:
            caller = sys._getframe(2).f_code.co_name
        except ValueError:
            caller = "<module>"
        Log.records.append((level, text))
        if isinstance(text, unicode):
            shown = text.encode("utf-8")
        else:
            shown = str(text)
        print("%s/ [%s] :: %s" % (level, caller, shown))

    @staticmethod
    def e(text=""):
        Log._emit("E", text)

    @staticmethod
    def w(text=""):
        Log._emit("W", text)

    @staticmethod
    def i(text=""):
        Log._emit("I", text)

    @staticmethod
    def d(text=""):
        Log._emit("D", text)

    @staticmethod
    def clear():
        del Log.records[:]
