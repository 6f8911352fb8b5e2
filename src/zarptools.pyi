# Type stubs of src.zarptools, the native tools module of the ZarpVod plugin, for
# editors and type checkers. Stub syntax, with the annotations as type comments, which
# checkers of Python 2 code read too. Parameters named with a leading "__" are
# positional only. docs/interface.md says what each one does; tests/test_stubs.py holds
# these stubs against the module itself and runs a type checker over them.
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

from shutil import rmtree
from typing import Any, Callable, Dict, List, Mapping, Optional, Text, Union
from typing_extensions import Protocol

# The host's names the module binds when it is imported (from Tools.Log,
# Tools.Directories, Components.config, skin, twisted and enigma): the host's own
# objects, of types these stubs do not describe, so that a checker needs no stubs of
# the host.
Log = ...  # type: Any
pathExists = ...  # type: Any
resolveFilename = ...  # type: Any
SCOPE_PLUGINS = ...  # type: Any
SCOPE_CONFIG = ...  # type: Any
config = ...  # type: Any
dom_skins = ...  # type: Any
loadSingleSkinData = ...  # type: Any
componentSizes = ...  # type: Any
reactor = ...  # type: Any
threads = ...  # type: Any
readBody = ...  # type: Any
eAudioManager = ...  # type: Any

# A decoded JSON record of the service (texts unicode or str).
Record = Mapping[Any, Any]
# An image entry of RailTile.image: {"url": ..., "path": ...}.
ImageEntry = Dict[str, Union[str, Text]]


# What getPlaybackDetails reads of its item: any object with an `assetId` (a tile, or
# a plugin's own record of an asset). Only the stubs define it.
class _Playable(Protocol):
    @property
    def assetId(self):
        # type: () -> Union[str, Text]
        pass


ZARPTMPDIR = ...  # type: str
ZARPVOD_PATH = ...  # type: str
ZARPVOD_CONFIG = ...  # type: str
ZARPMAINURL = ...  # type: str
ZARPSEARCHURL = ...  # type: str
__test__ = ...  # type: Dict[Any, Any]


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
    data = ...  # type: Record
    id = ...  # type: str
    assetId = ...  # type: str
    title = ...  # type: str
    label = ...  # type: str
    type = ...  # type: str
    desc = ...  # type: str
    verify_age = ...  # type: Any
    is_linear = ...  # type: Any
    videos = ...  # type: Any
    subvideos = ...  # type: List[RailTile]
    start = ...  # type: Optional[datetime.datetime]
    end = ...  # type: Optional[datetime.datetime]
    exp_date = ...  # type: Optional[datetime.datetime]
    duration = ...  # type: Optional[datetime.timedelta]
    image = ...  # type: Dict[str, ImageEntry]
    nav = ...  # type: Any
    mode = ...  # type: str
    params = ...  # type: str

    def __init__(self, json):
        # type: (Record) -> None
        pass

    def getPicPath(self, url, typ):
        # type: (Union[str, Text], Any) -> Union[str, Text]
        pass


class RailItem(object):
    data = ...  # type: Record
    index = ...  # type: Any
    work_pic = ...  # type: Any
    widget = ...  # type: Any
    id = ...  # type: str
    title = ...  # type: str
    params = ...  # type: Any
    startPosition = ...  # type: Any
    continuousPlayEnabled = ...  # type: Any
    type = ...  # type: Any
    tiles = ...  # type: List[RailTile]

    def __init__(self, json, index):
        # type: (Record, Any) -> None
        pass

    def __lt__(self, other):
        # type: (Any) -> Any
        pass


class Rail(object):
    id = ...  # type: str
    params = ...  # type: str
    authorized = ...  # type: Any
    service = ...  # type: str
    minRefreshInterval = ...  # type: Any
    details = ...  # type: Any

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
    # type: (Any, Any, Callable[..., Any]) -> None
    pass


def getPlaybackDetails(Czarp, item, callback, pin=None):
    # type: (Any, _Playable, Callable[..., Any], Optional[Union[str, Text]]) -> None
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
