# Type stubs of src.zarptools, the native tools module of the ZarpVod plugin, for
# editors and for type checkers of Python 2 code. The annotations are type comments, and
# the file is plain Python 2 and 3 source, so that tools of either kind read it.
# Parameters named with a leading "__" are positional only. docs/interface.md says what
# each one does; tests/test_stubs.py holds these stubs against the module itself.
import sys
import os
import threading
import json
import urllib
import uuid
import hashlib
import datetime
import time
import collections

from typing import Any, Callable, Dict, List, Mapping, Optional, Text, Union

from Tools.Log import Log
from Tools.Directories import pathExists, resolveFilename, SCOPE_PLUGINS, SCOPE_CONFIG
from Components.config import config
from skin import dom_skins, loadSingleSkinData, componentSizes
from twisted.internet import reactor, threads
from twisted.web.client import readBody
from shutil import rmtree
from enigma import eAudioManager

# A decoded JSON record of the service (texts unicode or str).
Record = Mapping[Any, Any]
# An image entry of RailTile.image: {"url": ..., "path": ...}.
ImageEntry = Dict[str, Union[str, Text]]

ZARPTMPDIR = ".zarp"  # type: str
ZARPVOD_PATH = None  # type: str
ZARPVOD_CONFIG = None  # type: str
ZARPMAINURL = None  # type: str
ZARPSEARCHURL = None  # type: str
__test__ = None  # type: Dict[Any, Any]


def cleanexit(__name):
    # type: (Any) -> None
    pass


def GetTempDir():
    # type: () -> Union[str, Text]
    pass


def GetLanguage():
    # type: () -> Any
    pass


def get_random_uuid():
    # type: () -> str
    pass


def pathRemove(__path):
    # type: (Union[str, Text]) -> Optional[bool]
    pass


def utc2local(__date_string):
    # type: (Union[str, Text]) -> Optional[datetime.datetime]
    pass


def getZarpAnimation():
    # type: () -> List[Any]
    pass


class RailTile(object):
    data = None  # type: Record
    id = None  # type: str
    assetId = None  # type: str
    title = None  # type: str
    label = None  # type: str
    type = None  # type: str
    desc = None  # type: str
    verify_age = None  # type: Any
    is_linear = None  # type: Any
    videos = None  # type: Any
    subvideos = None  # type: List[RailTile]
    start = None  # type: Optional[datetime.datetime]
    end = None  # type: Optional[datetime.datetime]
    exp_date = None  # type: Optional[datetime.datetime]
    duration = None  # type: Optional[datetime.timedelta]
    image = None  # type: Dict[str, ImageEntry]
    nav = None  # type: Any
    mode = None  # type: str
    params = None  # type: str

    def __init__(self, json):
        # type: (Record) -> None
        pass

    def getPicPath(self, url, typ):
        # type: (Union[str, Text], Any) -> Union[str, Text]
        pass


class RailItem(object):
    data = None  # type: Record
    index = None  # type: Any
    work_pic = None  # type: Any
    widget = None  # type: Any
    id = None  # type: str
    title = None  # type: str
    params = None  # type: Any
    startPosition = None  # type: Any
    continuousPlayEnabled = None  # type: Any
    type = None  # type: Any
    tiles = None  # type: List[RailTile]

    def __init__(self, json, index):
        # type: (Record, Any) -> None
        pass

    def __lt__(self, other):
        # type: (Any) -> Any
        pass


class Rail(object):
    id = None  # type: str
    params = None  # type: str
    authorized = None  # type: Any
    service = None  # type: str
    minRefreshInterval = None  # type: Any
    details = None  # type: Any

    def __init__(self, json):
        # type: (Record) -> None
        pass


def onRailDetails(response, index, callback):
    # type: (Any, Any, Callable[..., Any]) -> None
    pass


def getRailDetails(Czarp, id, params, index, callback):
    # type: (Any, Union[str, Text], Union[str, Text], Any, Callable[..., Any]) -> None
    pass


def onPlaybackDetails(response, item, callback):
    # type: (Any, RailTile, Callable[..., Any]) -> None
    pass


def getPlaybackDetails(Czarp, item, callback, pin=None):
    # type: (Any, RailTile, Callable[..., Any], Optional[Union[str, Text]]) -> None
    pass


def onGroupDetails(response, callback):
    # type: (Any, Callable[..., Any]) -> None
    pass


def getGroupDetails(Czarp, rail, callback):
    # type: (Any, Any, Callable[..., Any]) -> None
    pass


def onSearchDetails(response, callback):
    # type: (Any, Callable[..., Any]) -> None
    pass


def getSearchDetails(Czarp, callback, string):
    # type: (Any, Callable[..., Any], Union[str, Text]) -> None
    pass
