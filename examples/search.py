"""Search the catalogue, and turn the hits into tiles.

    build/python2 examples/search.py [term...]

getSearchDetails(Czarp, callback, string) takes the callback before the search term.
The term is quoted with urllib.quote_plus, which quotes bytes: give it a UTF-8 byte
string. A unicode term with a character outside ASCII raises KeyError inside urllib
before anything is sent. The callback gets the body alone, or no arguments on a status
other than 200.
"""
from __future__ import print_function

import sys

import pc_host
import texts

host = pc_host.start()
z, client = host.zarptools, host.client
terms = sys.argv[1:] or [u"K\xf6ln", u"\u30de\u30e9\u30bd\u30f3", u"cup final"]


def search(term):
    answers = []
    query = term.encode("utf-8") if isinstance(term, unicode) else term   # UTF-8 bytes
    z.getSearchDetails(client, lambda body=None: answers.append(body), query)
    print("search %s: %s" % (query, client.gets[-1][0].split("?", 1)[1]))
    host.run_until(lambda: answers)
    if answers[0] is None:
        print("  refused")
        return
    hits = [z.RailTile(record) for record in texts.load_utf8(answers[0])["Results"]]
    for tile in hits:
        print("  %s (%s)" % (tile.title, tile.assetId))
    if not hits:
        print("  no hits")


try:
    for term in terms:
        search(term)
finally:
    host.stop()
