"""Path lookup for the desktop host.

The box layout is mirrored below a root directory taken from the
ZARP_DEVHOST_ROOT environment variable, read again on every call so tests
can point it at a scratch directory.
"""
import os
import tempfile

SCOPE_PLUGINS = 1
SCOPE_CONFIG = 2

_SCOPE_DIRS = {
    SCOPE_PLUGINS: "/usr/lib/enigma2/python/Plugins/",
    SCOPE_CONFIG: "/etc/enigma2/",
}


def devhost_root():
    root = os.environ.get("ZARP_DEVHOST_ROOT")
    if not root:
        root = os.path.join(tempfile.gettempdir(), "zarp-devhost")
    return root.rstrip("/")


def resolveFilename(scope, base="", path_prefix=None):
    try:
        scope_dir = _SCOPE_DIRS[scope]
    except (KeyError, TypeError):
        raise ValueError("unknown scope: %r" % (scope,))
    return devhost_root() + scope_dir + base


def pathExists(path):
    return os.path.exists(path)
