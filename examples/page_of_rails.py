"""Build a page of rails from a group: the rails of a group, then each rail's content.

    build/python2 examples/page_of_rails.py [GROUP-ID [PARAMS]]

Without arguments it shows the group "international" (params "view=international");
GROUP-ID alone takes the params "" (the demo's start group: `home`).

getGroupDetails takes any object with `id` and `params` (a rail descriptor, or a tile
whose mode is "rails"); its callback gets the body alone, or no arguments when the
service answers with a status other than 200. getRailDetails hands back the rail's
`index` after the body, so the rail contents can be put in order when they arrive.
"""
from __future__ import print_function

import sys

import pc_host
import texts

# The group the page shows: its id and params, as the plugin knows them for its start page
# (or as a navigation tile carries them). The demo's start group is: home ""
if len(sys.argv) > 3 or sys.argv[1:2] in (["-h"], ["--help"]):
    print(__doc__.split("\n\n")[1].strip(), file=sys.stderr if len(sys.argv) > 3 else sys.stdout)
    sys.exit(2 if len(sys.argv) > 3 else 0)
if len(sys.argv) == 1:
    group_id, group_params = "international", "view=international"
else:
    group_id, group_params = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else "")

host = pc_host.start()
z, client = host.zarptools, host.client

page = []          # the RailItems of the page, in the order they arrive
refused = []
rails = []


def on_rail(body=None, index=None):
    if body is None:                       # status other than 200: no arguments
        refused.append("a rail")
        return
    page.append(z.RailItem(texts.load_utf8(body), index))


def on_group(body=None):
    if body is None:
        refused.append("group %s" % group_id)
        return
    record = texts.load_utf8(body)
    print("group %s: %s" % (record["Id"], record["Title"]))
    for entry in record["Rails"]:
        rails.append(z.Rail(entry))
    for index, rail in enumerate(rails):
        z.getRailDetails(client, rail.id, rail.params, index, on_rail)


try:
    # The start of the walk: a rail descriptor made from the group's id and params.
    z.getGroupDetails(client, z.Rail({"Id": group_id, "Params": group_params}), on_group)
    host.run_until(lambda: refused or (rails and len(page) + len(refused) == len(rails)))
    if refused:
        # The module logged each refusal with Log.e(" "), the host's blank error line.
        print("refused: %s (each blank error line above is the module's Log.e(\" \") of a refusal)"
              % ", ".join(refused))
        sys.exit(1)
    for item in sorted(page):              # RailItem orders itself by index
        print("rail %d %s: %s (%d tiles, type %s)" % (item.index, item.id, item.title,
                                                      len(item.tiles), item.type))
        for tile in item.tiles:
            print("    %-5s %s" % (tile.type, tile.title))
finally:
    host.stop()
