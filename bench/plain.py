"""The tile, picture, rail, time-conversion and request logic of zarptools as plain
Python 2.7, as a plugin would ship it instead of the compiled module: the rendering in
plain/reference.py (the one the fuzzer also holds the module against), bound to a
namespace of this file's own that imports the host's names like a plugin module does."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "plain"))

import reference  # noqa: E402
from Components.config import config  # noqa: E402,F401
from Tools.Log import Log  # noqa: E402,F401
from twisted.web.client import readBody  # noqa: E402,F401

ZARPTMPDIR = ".zarp"
ZARPMAINURL = "https://api.zarpvod.example/"
ZARPSEARCHURL = "https://search.zarpvod.example/"

reference.bind(sys.modules[__name__])

GetTempDir = reference.GetTempDir
utc2local = reference.utc2local
RailTile = reference.RailTile
RailItem = reference.RailItem
Rail = reference.Rail
onRailDetails = reference.onRailDetails
getRailDetails = reference.getRailDetails
