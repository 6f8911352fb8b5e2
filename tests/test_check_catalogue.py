# -*- coding: utf-8 -*-
"""tools/check_catalogue.py: every record that fails is reported once, with its place, its
key and the module's exception; a sound catalogue passes, live and captured; and under
the box's kind of interpreter the texts are the 2-byte ones."""
from __future__ import print_function

import glob
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

CHECKER = os.path.join(support.REPO_DIR, "tools", "check_catalogue.py")
BROKEN = os.path.join(support.TESTS_DIR, "fixtures", "broken_catalogue")
sys.path.insert(0, os.path.join(support.REPO_DIR, "demo"))
DEEP = 400   # related tiles nested deeper than the recursion limit allows (three levels each)

# What the broken fixture must give: (place, key, the start of the exception text); each
# one FAILED line, and no other. Every way a record can break the model is here once.
TILES = "group home, rail 1 (Id tiles), "
EXPECTED = [
    ("group home, rail entry 5 (Id caf\\xe9)", "key Id", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xe9'"),
    (TILES + "tile 0", "key Id", "KeyError: 'Id'"),
    (TILES + "tile 1 (Id tile-101)", "key AssetId", "KeyError: 'AssetId'"),
    (TILES + "tile 2", "key Id", "AttributeError: 'int' object has no attribute 'encode'"),
    (TILES + "tile 3 (Id kachel-\\xf6)", "key Id", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xf6'"),
    (TILES + "tile 4 (Id tile-104)", "key Title", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xdf'"),
    (TILES + "tile 5 (Id tile-105)", "key Start", "ValueError: time data '2024-13-45T00:00:00Z' does not match format"),
    (TILES + "tile 6 (Id tile-106)", "key Related", "TypeError: object of type 'NoneType' has no len()"),
    (TILES + "tile 7 (Id tile-107)", "key Image/ImageMimeType", "KeyError: 'ImageMimeType'"),
    (TILES + "tile 8 (Id tile-108)", "key PromoImage", "KeyError: 'thumb'"),
    (TILES + "tile 9 (Id tile-109)", "key Sport", "AttributeError: 'unicode' object has no attribute 'get'"),
    (TILES + "tile 10 (Id tile-110)", "key Sport/Images", "TypeError: 'NoneType' object is not iterable"),
    (TILES + "tile 11 (Id tile-111)", "key Image/Id", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xe4'"),
    (TILES + "tile 12 (Id tile-112), related 1 (Id tile-1121)", "key End", "ValueError: time data '2024-06-01'"),
    (TILES + "tile 12 (Id tile-112), related 2 (Id tile-1122), related 0 (Id tile-11220)", "key AssetId",
     "KeyError: 'AssetId'"),
    (TILES + "tile 13 (Id tile-113)", "key NavigateTo", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xfc'"),
    (TILES + "tile 14", "the record itself", "TypeError: string indices must be integers"),
    (TILES + "tile 15 (Id tile-115)", "key Title", "UnicodeEncodeError: 'ascii' codec can't encode character"),
    ("group home, rail 2 (Id rail-params)", "key Params", "AttributeError: 'int' object has no attribute 'encode'"),
    ("group home, rail 2 (Id rail-params), tile 0 (Id tile-200)", "key AssetId", "KeyError: 'AssetId'"),
    ("group home, rail 3 (Id rail-no-tiles)", "key Tiles", "KeyError: 'Tiles'"),
    ("group home, rail 5 (Id deep)", "key Tiles/0/Related/0/(x", "RuntimeError: maximum recursion depth exceeded"),
    ("group sports, rail 0 (Id sports-rail), tile 0 (Id tile-3), related 1 (Id tile-32)", "key Title",
     "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xdf'"),
    ("search 'final', hit 1", "key Id", "AttributeError: 'NoneType' object has no attribute 'encode'"),
]
FAILED_LINE = re.compile(r"^FAILED (?P<place>.*?), (?P<key>key \S+|the record itself): (?P<error>.*) "
                         r"\(raised in (?P<function>src\.zarptools\.\S+), line \d+\)$")


def run_checker(*args, **env):
    full_env = dict(os.environ, ZARPTOOLS_PKG=support.PKG_DIR, PYTHONDONTWRITEBYTECODE="1")
    full_env.pop("PYTHONPATH", None)   # the checker finds the module and the host itself
    full_env.update(env)
    proc = subprocess.Popen([sys.executable, CHECKER] + list(args), env=full_env, cwd=support.REPO_DIR,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    return proc.returncode, out, err


def box_python():
    """A cached 2-byte interpreter of box/build-python.sh for this machine, or None."""
    cache = os.environ.get("ZARP_BOX_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zarptools")
    found = sorted(glob.glob(os.path.join(cache, "python-2.7.18-ucs2-%s-*" % platform.machine(), "bin",
                                          "python2.7")))
    return found[-1] if found else None


class BrokenCatalogueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The fixture, plus a rail whose related tiles nest too deep: fine record by
        # record, it fails only when built whole.
        cls.folder = tempfile.mkdtemp(prefix="zarp-broken-")
        for name in os.listdir(BROKEN):
            shutil.copy(os.path.join(BROKEN, name), cls.folder)
        home = os.path.join(cls.folder, "Rails@GroupId=home.json")
        with open(home) as f:
            group = json.load(f)
        group["Rails"].append({"Id": "deep", "Params": ""})
        with open(home, "w") as f:
            json.dump(group, f)
        tile = {"Id": "d%d" % DEEP, "AssetId": "a"}
        for level in range(DEEP):
            tile = {"Id": "d%d" % level, "AssetId": "a", "Related": [tile]}
        with open(os.path.join(cls.folder, "Rail@id=deep.json"), "w") as f:
            json.dump({"Id": "deep", "Params": "", "StartPosition": 0, "ContinuousPlayEnabled": False,
                       "Type": "T", "Tiles": [tile]}, f)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_every_broken_record_is_reported_once_with_its_place_key_and_exception(self):
        code, out, err = run_checker("--this-python", "--from", self.folder, "--search", "final")
        self.assertEqual(code, 1, out + err)
        failed = [line for line in out.splitlines() if line.startswith("FAILED ")]
        parsed = [FAILED_LINE.match(line) for line in failed]
        self.assertTrue(all(parsed), "\n".join(l for l, m in zip(failed, parsed) if not m))
        for place, key, error in EXPECTED:
            hits = [m for m in parsed if m.group("place") == place]
            self.assertEqual(len(hits), 1, "%s: %d lines in\n%s" % (place, len(hits), out))
            self.assertTrue(hits[0].group("key").startswith(key), hits[0].group(0))
            self.assertTrue(hits[0].group("error").startswith(error), hits[0].group(0))
        self.assertEqual(len(failed), len(EXPECTED), out)
        self.assertIn("NO ANSWER group home, rail 4 (Id not-captured): ", out)
        self.assertIn("answered 404 to Rail@id=not-captured.json", out)
        self.assertIn("%d records failed, 1 answers missing -- FAILED" % len(EXPECTED), out)

    def test_under_the_box_interpreter_the_texts_are_the_2_byte_ones(self):
        if sys.maxunicode == 0xFFFF:
            args = ()             # already the box's kind: the checker runs as it is
        else:
            python = box_python()
            if python is None:
                self.skipTest("no 2-byte interpreter cached (box/build-python.sh native)")
            args = ("--box-python", python)
        code, out, err = run_checker("--from", BROKEN, *args)
        self.assertEqual(code, 1, out + err)
        self.assertIn("with 2-byte unicode and the ascii default encoding", out)
        # A character outside the Basic Multilingual Plane is two code units there.
        self.assertRegexpMatches(out, r"tile 15 \(Id tile-115\), key Title: UnicodeEncodeError: 'ascii' codec "
                                      r"can't encode characters in position 0-1")


class SoundCatalogueTest(unittest.TestCase):
    def test_the_demo_catalogue_passes_live_and_from_its_captured_answers(self):
        from catalogue_service import CatalogueService
        captured = tempfile.mkdtemp(prefix="zarp-captured-")
        service = CatalogueService(capture_dir=captured)
        main_base, search_base = service.start()
        kept = None
        try:
            code, out, err = run_checker("--this-python", "--url", main_base, "--search-url", search_base,
                                         "--token", service.token, "--search", "cup final", "--keep")
            self.assertEqual(code, 0, out + err)
            self.assertRegexpMatches(out, r"3 groups, 9 rail entries, 9 rails, 53 tiles \(\+\d+ related\), "
                                          r"3 search hits; 0 records failed, 0 answers missing -- OK")
            kept = re.search(r"^check_catalogue: kept (\S+) ", out, re.M).group(1)
            answers = os.path.join(kept, "answers")
            # What the check kept is what the service captured, file for file.
            self.assertEqual(sorted(os.listdir(answers)), sorted(os.listdir(captured)))
            self.assertIn("Rails@GroupId=home.json", os.listdir(answers))
            code, again, err = run_checker("--this-python", "--from", answers, "--search", "cup final")
            self.assertEqual(code, 0, again + err)
            self.assertEqual(again.splitlines()[-1], out.splitlines()[-2])
        finally:
            service.stop()
            shutil.rmtree(captured)
            if kept:
                shutil.rmtree(kept)

    def test_help_and_usage_errors(self):
        code, out, err = run_checker("--help")
        self.assertEqual(code, 0, err)
        self.assertIn("--from DIR", out)
        self.assertIn("--keep", out)
        code, out, err = run_checker("--this-python")
        self.assertEqual(code, 2)
        self.assertIn("one of the arguments --url --from is required", err)
        code, out, err = run_checker("--this-python", "--from", os.path.join(BROKEN, "nowhere"))
        self.assertEqual((code, "no such folder" in err), (2, True), err)


if __name__ == "__main__":
    unittest.main()
