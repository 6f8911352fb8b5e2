"""Play a tile: its playback details, without a pin and with the age-verification pin.

    build/python2 examples/play.py

getPlaybackDetails(Czarp, item, callback, pin=None) reads only `item.assetId`. On
status 200 the callback gets the body and then the same `item`; on any other status it
is called with the keyword `error` alone (the status): so its signature takes both.
A tile with `verify_age` true is refused (403) until the pin the user typed in is given.
"""
from __future__ import print_function

import sys

import pc_host
import texts

host = pc_host.start()
z, client = host.zarptools, host.client
answers = []


def on_playback(body=None, item=None, error=None):
    answers.append((body, item, error))


def play(tile, pin=None):
    del answers[:]
    z.getPlaybackDetails(client, tile, on_playback, pin)
    host.run_until(lambda: answers)
    body, item, error = answers[0]
    how = "with the pin" if pin else "without a pin"
    if error is not None:
        print("%s, %s: refused with status %d" % (tile.title, how, error))
        return error
    details = texts.load_utf8(body)
    assert item is tile
    print("%s, %s: %s stream %s" % (tile.title, how, details["Format"], details["ContentUrl"]))
    return 200


def tiles_of(rail_id, params):
    got = []
    z.getRailDetails(client, rail_id, params, 0, lambda body=None, index=None: got.append(body))
    host.run_until(lambda: got)
    if got[0] is None:
        sys.exit("the service refused rail %s" % rail_id)
    return z.RailItem(texts.load_utf8(got[0]), 0).tiles


try:
    tiles = tiles_of("bundesliga", "league=bundesliga&view=week")
    plain = [t for t in tiles if t.mode == "play" and not t.verify_age][0]
    restricted = [t for t in tiles if t.verify_age][0]
    statuses = [play(plain), play(restricted), play(restricted, pin=host.pin)]
    if statuses != [200, 403, 200]:
        sys.exit("unexpected statuses %s" % statuses)
finally:
    host.stop()
