"""Open one rail and print its tiles: titles, local times and picture cache paths.

    build/python2 examples/rail_tiles.py [rail-id params]
    TZ=Asia/Tokyo build/python2 examples/rail_tiles.py     # times in another zone

A tile's `start`, `end` and `exp_date` are naive local datetimes of the receiver's zone
(None when the record has none); `duration` is end minus start, or None. `image` maps
each picture kind the record has ("thumb", "background", "tile", "promo") to {"url",
"path"}: fetch `url` into `path`, below GetTempDir(); the module itself downloads and
creates nothing. Related tiles are RailTiles in `subvideos`.
"""
from __future__ import print_function

import sys

import pc_host
import texts

host = pc_host.start()
z, client = host.zarptools, host.client
rail_id, params = sys.argv[1:3] if len(sys.argv) > 2 else ("bundesliga", "league=bundesliga&view=week")
answers = []


def on_rail(body=None, index=None):
    answers.append((body, index))


def when(moment):
    return moment.strftime("%Y-%m-%d %H:%M") if moment else "-"


def show(tile, indent="  ", what=""):
    print("%s%s%s [%s, %s]" % (indent, what, tile.title, tile.type, tile.mode))
    print("%s  from %s to %s, duration %s, available until %s"
          % (indent, when(tile.start), when(tile.end), tile.duration, when(tile.exp_date)))
    for kind in ("thumb", "background", "tile", "promo"):
        if kind in tile.image:
            print("%s  %-10s %s" % (indent, kind, tile.image[kind]["path"]))
    for related in tile.subvideos:
        show(related, indent + "  ", "related: ")


try:
    z.getRailDetails(client, rail_id, params, 0, on_rail)
    host.run_until(lambda: answers)
    body, index = answers[0]
    if body is None:
        # Any status but 200: the module logs Log.e(" ") (the host prints that blank error
        # line first) and calls back with no arguments.
        print("the service refused rail %s (the blank error line above is the module's Log.e(\" \"))" % rail_id)
        sys.exit(1)
    item = z.RailItem(texts.load_utf8(body), index)
    print("rail %s: %s, cache folder %s" % (item.id, item.title, z.GetTempDir()))
    for tile in item.tiles:
        show(tile)
finally:
    host.stop()
