"""The module's record, picture, time, request and utility logic written out as plain
Python 2, step by step: the independent expectation the fuzzer and the reentrancy
harness hold the module against, and the plain rendering the benchmarks measure the
module against (bench/plain.py). Host names and constants are read from a namespace
(`ns`: the module itself for the fuzzer, a plugin-like module for the benchmarks, this
file loaded as a module of its own for the harness) at each use, as the module does."""
import calendar
import datetime
import hashlib
import time
import urllib

ns = None  # the module, set by bind()


def bind(module):
    global ns
    ns = module


def cleanexit(name):
    pass


def GetTempDir():
    return "%s/%s" % (ns.config.vod.zarp.tmpdir.getValue(), ns.ZARPTMPDIR)


def GetLanguage():
    return ns.config.osd.language.getValue()


def get_random_uuid():
    return str(unicode(ns.uuid.uuid4()))[:8]


def pathRemove(path):
    try:
        if not ns.pathExists(path):
            return False
        if ns.os.path.isdir(path):
            return ns.rmtree(path)
        return ns.os.remove(path)
    except Exception as e:
        ns.Log.e(e)
        return False


def utc2local(date_string):
    TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
    if not date_string.startswith("2"):
        return None
    utc = datetime.datetime(*time.strptime(date_string, TIME_FORMAT)[0:6])
    # The stamp's instant read on the local clock, as the module does: the offset in
    # force at that very instant, also around a daylight-saving change.
    epoch = (utc - datetime.datetime.utcfromtimestamp(0)).total_seconds()
    try:
        return datetime.datetime.fromtimestamp(epoch)
    except ValueError:
        if epoch < 2 ** 31:
            raise
        return _past_32_bit_time(epoch)


def _past_32_bit_time(epoch):
    """Where a 32-bit time_t ends (2038-01-19T03:14:08Z on), so does fromtimestamp: the
    local time then of the calendar-equivalent year before 2038 (the same weekdays, a
    leap day or none), moved to the stamp's year. A 64-bit time_t gives the same where
    the zone's rule is the same in both years, as in a zone given by its rule (the
    fuzzer's zones); tests/test_time.py holds the module to a 64-bit interpreter's
    answers in zones of every kind."""
    year = (datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=epoch)).year

    def kind(y):
        return datetime.date(y, 1, 1).weekday(), calendar.isleap(y)
    twin = [y for y in range(2037, 2009, -1) if kind(y) == kind(year)][0]
    local = datetime.datetime.fromtimestamp(epoch - (datetime.date(year, 1, 1) - datetime.date(twin, 1, 1)).days * 86400)
    return local.replace(year=local.year + year - twin)


def getZarpAnimation():
    result = [0, 2]
    try:
        skin = ns.config.skin.primary_skin.getValue()
        if "Default-HD" in skin or "Default-FHD" in skin or skin == "skin.xml":
            for path, data in ns.dom_skins:
                if path == ns.ZARPVOD_PATH:
                    ns.loadSingleSkinData(None, data, path)
        entry = ns.componentSizes["ZarpAnimation"]
        if entry:
            result[0] = entry.get("Animation")
        entry = ns.componentSizes["PictureBorder"]
        if entry:
            result[1] = entry.get("Width")
    except Exception as e:
        ns.Log.e(e)
    return result


class RailTile(object):

    def __init__(self, json):
        self.data = json
        self.id = json["Id"].encode("ascii")
        self.assetId = json["AssetId"].encode("ascii")
        self.title = str(json.get("Title", ""))
        self.label = str(json.get("Label", ""))
        self.type = str(json.get("Type", "")).upper()
        self.desc = str(json.get("Description", ""))
        self.verify_age = json.get("VerifyAge", False)
        self.is_linear = json.get("IsLinear", False)
        self.videos = json.get("Videos", [])
        self.subvideos = []
        sub_videos = json.get("Related", [])
        if len(sub_videos) != 0:
            for x in sub_videos:
                self.subvideos.append(RailTile(x))
        self.start = utc2local(str(json.get("Start", " ")))
        self.end = utc2local(str(json.get("End", " ")))
        self.exp_date = utc2local(str(json.get("ExpirationDate", " ")))
        self.duration = None
        if self.start:
            if self.end:
                self.duration = self.end - self.start
        self.image = {}
        apiver = "v2/image"
        apipath = "misl/"
        idtyp = "id"
        picurl = "%s%s%s?%s={0}&Quality=95&Width={1}&Height={2}&ResizeAction=fill&VerticalAlignment=top&Format={3}" \
            % (ns.ZARPMAINURL, apipath, apiver, idtyp)
        timage = json.get("Image")
        if timage:
            self.image["thumb"] = {}
            self.image["thumb"]["url"] = picurl.format(timage["Id"], "340", "192", timage["ImageMimeType"])
            self.image["thumb"]["path"] = self.getPicPath(self.image["thumb"]["url"], "thumb")
        timage = json.get("Sport")
        if timage:
            for x in timage.get("Images", []):
                if x.get("ImageType") == "image-background":
                    self.image["background"] = {}
                    self.image["background"]["url"] = picurl.format(x["Id"], "444", "250", x["ImageMimeType"])
                    self.image["background"]["path"] = self.getPicPath(self.image["thumb"]["url"], "background")
                elif x.get("ImageType") == "image-tile":
                    self.image["tile"] = {}
                    self.image["tile"]["url"] = picurl.format(x["Id"], "444", "250", x["ImageMimeType"])
                    self.image["tile"]["path"] = self.getPicPath(self.image["thumb"]["url"], "tile")
        timage = json.get("PromoImage")
        if timage:
            self.image["promo"] = {}
            self.image["promo"]["url"] = picurl.format(timage["Id"], "444", "250", timage["ImageMimeType"])
            self.image["promo"]["path"] = self.getPicPath(self.image["thumb"]["url"], "promo")
        self.nav = json.get("NavigateTo", "")
        if self.nav:
            self.mode = "rails"
            self.id = str(json.get("NavigateTo"))
            self.params = str(json.get("NavParams"))
        else:
            self.mode = "play"

    def getPicPath(self, url, typ):
        m = hashlib.md5()
        m.update(url)
        return "%s/%s_%s" % (GetTempDir(), typ, m.hexdigest())


class RailItem(object):

    def __init__(self, json, index):
        self.data = json
        self.index = index
        self.work_pic = False
        self.widget = None
        self.id = json["Id"].encode("ascii")
        self.title = str(json.get("Title", ""))
        self.params = json["Params"]
        if self.params:
            self.params = self.params.encode("ascii")
        self.startPosition = json["StartPosition"]
        self.continuousPlayEnabled = json["ContinuousPlayEnabled"]
        self.type = json["Type"]
        self.tiles = []
        for tile in json["Tiles"]:
            self.tiles.append(RailTile(tile))

    def __lt__(self, other):
        return self.index < other.index


class Rail(object):

    def __init__(self, json):
        self.id = str(json.get("Id", "")).encode("ascii")
        self.params = str(json.get("Params", "")).encode("ascii")
        self.authorized = json.get("Authorized")
        self.service = str(json.get("Service", "")).encode("ascii")
        self.minRefreshInterval = json.get("MinRefreshInterval")
        self.details = None


def onRailDetails(response, index, callback):
    if response.code != 200:
        ns.Log.e(" ")
        callback()
        return
    ns.readBody(response).addCallback(callback, index)


def onGroupDetails(response, callback):
    if response.code != 200:
        ns.Log.e(" ")
        callback()
        return
    ns.readBody(response).addCallback(callback)


def onSearchDetails(response, callback):
    if response.code != 200:
        ns.Log.e(" ")
        callback()
        return
    ns.readBody(response).addCallback(callback)


def onPlaybackDetails(response, item, callback):
    if response.code != 200:
        callback(error=response.code)
        return
    ns.readBody(response).addCallback(callback, item)


def getRailDetails(Czarp, id, params, index, callback):
    country = Czarp.token["country"]
    languageCode = Czarp.token["contentCountry"]
    apiver = "v2"
    apipath = "misl/"
    idtyp = "id"
    requestUrl = "%s%s%s/Rail?%s=%s&country=%s&languageCode=%s&params=%s" % (
        ns.ZARPMAINURL, apipath, apiver, idtyp, id, country, languageCode, urllib.quote_plus(params))
    d = Czarp.doGet(url=requestUrl)
    d.addCallbacks(onRailDetails, Czarp.onHttpError, callbackArgs=[index, callback])


def getGroupDetails(Czarp, rail, callback):
    apiver = "v2"
    apipath = "misl/"
    idtyp = "GroupId"
    country = Czarp.token["country"]
    languageCode = Czarp.token["contentCountry"]
    requestUrl = "%s%s%s/Rails?%s=%s&country=%s&languageCode=%s&params=%s" % (
        ns.ZARPMAINURL, apipath, apiver, idtyp, rail.id, country, languageCode, urllib.quote_plus(rail.params))
    d = Czarp.doGet(url=requestUrl)
    d.addCallbacks(onGroupDetails, Czarp.onHttpError, callbackArgs=[callback])


def getPlaybackDetails(Czarp, item, callback, pin=None):
    languageCode = Czarp.token["contentCountry"]
    playerId = "ZARP-" + ns.config.vod.zarp.deviceid.getValue()
    platform = "web"
    what = "MPEG-DASH"
    version = "0.21.79"
    apiver = "v2"
    apipath = "misl/"
    idtyp = "AssetId"
    requestUrl = ("%s%s%s/Playback?%s=%s&PlayerId=%s&Platform=%s&Format=%s&LanguageCode=%s&Secure=true"
                  "&PlayReadyInitiator=false&Version=%s&DrmType=WIDEVINE") % (
        ns.ZARPMAINURL, apipath, apiver, idtyp, item.assetId, playerId, platform, what, languageCode, version)
    if pin:
        headers = {"Authorization": ["Bearer %s" % Czarp.token["json"]["Token"].encode("ascii")],
                   "x-age-verification-pin": [pin]}
    else:
        headers = {"Authorization": ["Bearer %s" % Czarp.token["json"]["Token"].encode("ascii")]}
    d = Czarp.doGet(url=requestUrl, headers=headers)
    d.addCallbacks(onPlaybackDetails, Czarp.onHttpError, callbackArgs=[item, callback])


def getSearchDetails(Czarp, callback, string):
    apiver = "v1"
    apipath = "search"
    country = Czarp.token["country"]
    languageCode = Czarp.token["contentCountry"]
    requestUrl = "%s%s/%s?country=%s&langCode=%s&Search%s=%s" % (
        ns.ZARPSEARCHURL, apiver, apipath, country, languageCode, "Term", urllib.quote_plus(string))
    d = Czarp.doGet(url=requestUrl)
    d.addCallbacks(onSearchDetails, Czarp.onHttpError, callbackArgs=[callback])
