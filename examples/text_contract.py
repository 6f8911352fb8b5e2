# -*- coding: utf-8 -*-
"""How the module treats text, on a rail whose titles are German and Japanese.

    build/python2 examples/text_contract.py

1. Display texts (title, label, desc, type; a rail content's title) go through str():
   the interpreter's default encoding, ASCII unless the process changed it. A unicode
   title with "ö" raises UnicodeEncodeError and ends the whole rail content.
2. Give the module UTF-8 byte strings (texts.load_utf8 instead of json.loads): str()
   keeps them, and every title comes out as UTF-8 bytes.
3. Identifiers ("Id", "AssetId", a rail content's "Params") must be ASCII, unicode or
   bytes alike: they are encoded with "ascii".
4. Search terms and rail params are quoted by urllib.quote_plus: give UTF-8 bytes. A
   unicode term outside ASCII raises KeyError inside urllib, and nothing is sent.
5. A process whose default encoding is UTF-8 (sys.setdefaultencoding, which many
   plugins call; it changes every text conversion of the whole process) turns unicode
   display texts into UTF-8 bytes too; rule 4 holds all the same.
"""
from __future__ import print_function

import json
import sys
import warnings

import pc_host
import texts

host = pc_host.start()
z, client = host.zarptools, host.client


def rail_body(rail_id, params):
    got = []
    z.getRailDetails(client, rail_id, params, 0, lambda body=None, index=None: got.append(body))
    host.run_until(lambda: got)
    return got[0]


def outcome(fn):
    try:
        return "gives %r" % (fn(),)
    except Exception as error:
        return "raises %s: %s" % (type(error).__name__, error)


try:
    body = rail_body("bundesliga", "league=bundesliga&view=week")
    print("default encoding:", sys.getdefaultencoding())

    print("1. RailItem(json.loads(body)):", outcome(lambda: z.RailItem(json.loads(body), 0)))

    item = z.RailItem(texts.load_utf8(body), 0)
    print("2. RailItem(texts.load_utf8(body)): title %r" % item.title)
    for tile in item.tiles:
        print("   %r: %s" % (tile.title, tile.title))

    for identifier in (u"kachel-\xf6", u"kachel-\xf6".encode("utf-8"), u"kachel-1"):
        record = {"Id": identifier, "AssetId": "asset-1"}
        print("3. RailTile with Id %r:" % identifier, outcome(lambda: z.RailTile(record).id))

    sent = len(client.gets)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UnicodeWarning)   # urllib's comparison warns first
        print("4. getSearchDetails(..., u'K\\xf6ln'):",
              outcome(lambda: z.getSearchDetails(client, lambda body=None: None, u"K\xf6ln")),
              "-- requests sent: %d" % (len(client.gets) - sent))
    z.getSearchDetails(client, lambda body=None: None, u"K\xf6ln".encode("utf-8"))
    print("   with UTF-8 bytes:", client.gets[-1][0].split("?", 1)[1])

    reload(sys)
    sys.setdefaultencoding("utf-8")
    print("5. default encoding:", sys.getdefaultencoding())
    item = z.RailItem(json.loads(body), 0)
    print("   RailItem(json.loads(body)): title %r" % item.title)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UnicodeWarning)
        print("   getSearchDetails(..., u'K\\xf6ln'):",
              outcome(lambda: z.getSearchDetails(client, lambda body=None: None, u"K\xf6ln")))
finally:
    host.stop()
