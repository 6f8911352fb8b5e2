"""The harness's mapping of an emulator's wrong errno, for the suites under qemu-user.

qemu-user 7.2 for MIPS hands getsockopt(SO_ERROR) the build machine's errno instead of
the target's: a refused connection reads as the PC's 111, not MIPS's ECONNREFUSED 146
(a blocking connect gives 146 correctly). A connect with a timeout reads SO_ERROR too.

box/test_box.py loads this file into the suites' interpreters (as the usercustomize of
a user site of its own, PYTHONUSERBASE) only where its check has reproduced the fault,
and names the pairs it found in ZARP_ERRNO_MAP="wrong:right[,wrong:right]". Then the
socket objects' connect, connect_ex and getsockopt(SOL_SOCKET, SO_ERROR) give the
target's value for the wrong one, as the target's kernel would. On an emulator without
the fault the check finds nothing and this file is never loaded. Nothing of the module
or of the stand-in host changes.
"""
import os
import socket


def _pairs(text):
    pairs = {}
    for pair in filter(None, text.split(",")):
        wrong, right = pair.split(":")
        pairs[int(wrong)] = int(right)
    return pairs


_MAP = _pairs(os.environ.get("ZARP_ERRNO_MAP", ""))


def _install(cls):
    connect, connect_ex, getsockopt = cls.connect, cls.connect_ex, cls.getsockopt

    def mapped_connect(self, *args):
        try:
            return connect(self, *args)
        except socket.error as e:
            if type(e) is socket.error and e.args and e.args[0] in _MAP:
                right = _MAP[e.args[0]]
                raise socket.error(right, os.strerror(right))
            raise

    def mapped_connect_ex(self, *args):
        code = connect_ex(self, *args)
        return _MAP.get(code, code)

    def mapped_getsockopt(self, level, option, *args):
        value = getsockopt(self, level, option, *args)
        if level == socket.SOL_SOCKET and option == socket.SO_ERROR and not args:
            return _MAP.get(value, value)
        return value

    cls.connect, cls.connect_ex, cls.getsockopt = mapped_connect, mapped_connect_ex, mapped_getsockopt


if _MAP:
    _install(socket._socketobject)
