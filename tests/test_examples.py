# -*- coding: utf-8 -*-
"""Every script in examples/ runs against the stand-in host and the demo's local service,
and says what its docstring promises (times in Europe/Berlin)."""
from __future__ import print_function

import glob
import os
import re
import subprocess
import sys
import unittest

import support

EXAMPLES_DIR = os.path.join(support.REPO_DIR, "examples")
# Imported by the examples, not run on their own.
HELPERS = ("pc_host.py", "texts.py")

# What each example must print, line by line (a line matches when it holds the text,
# or matches the pattern when it is a compiled one).
EXPECTED = {
    "page_of_rails.py": [
        "group international: International / Länderspiele / 国際",
        "rail 0 bundesliga: Fußball-Bundesliga: Spiele der Woche (3 tiles, type STANDARD)",
        "    VOD   1. FC Köln – Borussia Mönchengladbach",
        "rail 1 marathon-jp: マラソン / Marathon (2 tiles, type STANDARD)",
        "    LIVE  大阪マラソン 2024",
    ],
    "rail_tiles.py": [
        "  1. FC Köln – Borussia Mönchengladbach [VOD, play]",
        "    from 2024-03-09 15:30 to 2024-03-09 17:25, duration 1:55:00, available until 2024-09-09 16:30",
        re.compile(r"^    promo      /\S+/\.zarp/promo_[0-9a-f]{32}$"),
        "    related: Köln – Gladbach: die Tore [VOD, play]",
        # across the end of summer time: naive local times, so an hour short
        "    from 2024-10-26 23:00 to 2024-10-27 02:30, duration 3:30:00, available until 2025-01-27 01:00",
    ],
    "play.py": [
        re.compile(r"^1\. FC Köln – Borussia Mönchengladbach, without a pin: MPEG-DASH stream http://127\.0\.0\.1:\d+/media/asset-2001/manifest\.mpd$"),
        "Kickbox-Gala: Kämpfe der Nacht, without a pin: refused with status 403",
        re.compile(r"^Kickbox-Gala: Kämpfe der Nacht, with the pin: MPEG-DASH stream \S+/asset-2003/manifest\.mpd$"),
    ],
    "search.py": [
        "search Köln: country=de&langCode=de&SearchTerm=K%C3%B6ln",
        "  1. FC Köln – Borussia Mönchengladbach (asset-2001)",
        "search マラソン: country=de&langCode=de&SearchTerm=%E3%83%9E%E3%83%A9%E3%82%BD%E3%83%B3",
        "  東京マラソン 2024 (asset-2101)",
        "search cup final: country=de&langCode=de&SearchTerm=cup+final",
    ],
    "text_contract.py": [
        "default encoding: ascii",
        "1. RailItem(json.loads(body)): raises UnicodeEncodeError: 'ascii' codec can't encode character u'\\xdf'"
        " in position 2: ordinal not in range(128)",
        "   '1. FC K\\xc3\\xb6ln \\xe2\\x80\\x93 Borussia M\\xc3\\xb6nchengladbach': 1. FC Köln – Borussia Mönchengladbach",
        "3. RailTile with Id u'kachel-\\xf6': raises UnicodeEncodeError",
        "3. RailTile with Id 'kachel-\\xc3\\xb6': raises UnicodeDecodeError",
        "3. RailTile with Id u'kachel-1': gives 'kachel-1'",
        "4. getSearchDetails(..., u'K\\xf6ln'): raises KeyError: u'\\xf6' -- requests sent: 0",
        "   with UTF-8 bytes: country=de&langCode=de&SearchTerm=K%C3%B6ln",
        "5. default encoding: utf-8",
        "   RailItem(json.loads(body)): title 'Fu\\xc3\\x9fball-Bundesliga: Spiele der Woche'",
        "   getSearchDetails(..., u'K\\xf6ln'): raises KeyError: u'\\xf6'",
    ],
}


def run_example(name, *args):
    env = dict(os.environ, ZARPTOOLS_PKG=support.PKG_DIR, PYTHONDONTWRITEBYTECODE="1", TZ="Europe/Berlin")
    env.pop("PYTHONPATH", None)   # the example finds the module and the host itself
    proc = subprocess.Popen([sys.executable, os.path.join(EXAMPLES_DIR, name)] + list(args), env=env,
                            cwd=support.REPO_DIR, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    return proc.returncode, out, err


def matches(expected, line):
    if hasattr(expected, "search"):
        return expected.search(line) is not None
    return expected in line


class ExamplesTest(unittest.TestCase):
    def test_every_example_runs_and_prints_what_it_promises(self):
        scripts = sorted(os.path.basename(p) for p in glob.glob(os.path.join(EXAMPLES_DIR, "*.py")))
        scripts = [name for name in scripts if name not in HELPERS]
        self.assertTrue(set(EXPECTED) <= set(scripts), sorted(set(EXPECTED) - set(scripts)))
        for name in scripts:
            code, out, err = run_example(name)
            self.assertEqual((code, err), (0, ""), "%s: exit %d\n%s%s" % (name, code, out, err))
            lines = out.splitlines()
            self.assertTrue(lines, "%s printed nothing" % name)
            for expected in EXPECTED.get(name, ()):
                self.assertTrue(any(matches(expected, line) for line in lines),
                                "%s: no line %s in:\n%s" % (name, getattr(expected, "pattern", expected), out))

    def test_a_group_id_alone_takes_empty_params(self):
        # The demo's start group is home with params "": given alone, the id is enough.
        code, out, err = run_example("page_of_rails.py", "home")
        self.assertEqual((code, err), (0, ""), out + err)
        self.assertEqual(out.splitlines()[0], "group home: Start")
        code, out, err = run_example("page_of_rails.py", "home", "", "extra")
        self.assertEqual(code, 2, out + err)
        self.assertIn("[GROUP-ID [PARAMS]]", err)

    def test_a_refused_request_reaches_the_example_as_no_arguments(self):
        # A group or a rail the service does not know: the callback is called with no
        # arguments, and the example says so, explains the module's blank log line of the
        # refusal printed before it, and fails.
        for args, refusal in [(("page_of_rails.py", "nowhere", ""), "refused: group nowhere"),
                              (("rail_tiles.py", "nosuchrail", "x"), "the service refused rail nosuchrail")]:
            code, out, err = run_example(*args)
            self.assertEqual(code, 1, out + err)
            lines = out.splitlines()
            self.assertEqual(len(lines), 2, out)
            self.assertRegexpMatches(lines[0], r"^E/ \[\w+\] :: +$")
            self.assertTrue(lines[-1].startswith(refusal), out)
            self.assertIn("blank error line above is the module's Log.e(\" \")", lines[-1])


if __name__ == "__main__":
    unittest.main()
