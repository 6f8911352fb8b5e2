# -*- coding: utf-8 -*-
"""tools/check_catalogue.py: every record that fails is reported once, with its place, its
key and the module's exception; every answer it cannot decode is reported with its place
and request, captured and live, and the walk goes on; a sound catalogue passes, live and
captured; under the box's kind of interpreter the texts are the 2-byte ones; and the
samples of tools/README.md are what it prints."""
from __future__ import print_function

import BaseHTTPServer
import glob
import json
import os
import platform
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urlparse

import support

CHECKER = os.path.join(support.REPO_DIR, "tools", "check_catalogue.py")
BROKEN = os.path.join(support.TESTS_DIR, "fixtures", "broken_catalogue")
UNREADABLE = os.path.join(support.TESTS_DIR, "fixtures", "unreadable_answers")
TOOLS_DOC = os.path.join(support.REPO_DIR, "tools", "README.md")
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
    (TILES + "tile 8 (Id tile-108)", "key Image", "missing: the tile has no thumb, and the picture of PromoImage "
     "is named after the thumb's URL: KeyError: 'thumb'"),
    (TILES + "tile 9 (Id tile-109)", "key Sport", "AttributeError: 'unicode' object has no attribute 'get'"),
    (TILES + "tile 10 (Id tile-110)", "key Sport/Images", "TypeError: 'NoneType' object is not iterable"),
    (TILES + "tile 11 (Id tile-111)", "key Image/Id", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xe4'"),
    (TILES + "tile 12 (Id tile-112), related 1 (Id tile-1121)", "key End", "ValueError: time data '2024-06-01'"),
    (TILES + "tile 12 (Id tile-112), related 2 (Id tile-1122), related 0 (Id tile-11220)", "key AssetId",
     "KeyError: 'AssetId'"),
    (TILES + "tile 13 (Id tile-113)", "key NavigateTo", "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xfc'"),
    (TILES + "tile 14", "the record itself", "TypeError: string indices must be integers"),
    (TILES + "tile 15 (Id tile-115)", "key Title", "UnicodeEncodeError: 'ascii' codec can't encode character"),
    (TILES + "tile 17 (Id tile-117)", "key Image", "null: the tile has no thumb, and the picture of Sport/Images/0 "
     "is named after the thumb's URL: KeyError: 'thumb'"),
    ("group home, rail 2 (Id rail-params)", "key Params", "AttributeError: 'int' object has no attribute 'encode'"),
    ("group home, rail 2 (Id rail-params), tile 0 (Id tile-200)", "key AssetId", "KeyError: 'AssetId'"),
    ("group home, rail 3 (Id rail-no-tiles)", "key Tiles", "KeyError: 'Tiles'"),
    # made by the module all the same, with an id no request can use
    ("group home, rail entry 6", "key Id", "missing: the module makes the rail's id '', so its content cannot be "
     "asked for"),
    ("group home, rail 5 (Id deep)", "key Tiles/0/Related/0/(x", "RuntimeError: maximum recursion depth exceeded"),
    ("group sports, rail 0 (Id sports-rail), tile 0 (Id tile-3), related 1 (Id tile-32)", "key Title",
     "UnicodeEncodeError: 'ascii' codec can't encode character u'\\xdf'"),
    ("search 'final', hit 1", "key Id", "AttributeError: 'NoneType' object has no attribute 'encode'"),
]
FAILED_LINE = re.compile(r"^FAILED (?P<place>.*?), (?P<key>key \S+|the record itself): (?P<error>.*?)"
                         r"( \(raised in (?P<function>src\.zarptools\.\S+), line \d+\))?$")
# Accepted by the module and dropped: a warning, which fails nothing.
WARNING = ("WARNING " + TILES + "tile 18 (Id tile-118), key End: \"bad\" is no time stamp (YYYY-MM-DDTHH:MM:SSZ); "
           "the module takes it for none: the tile shows without an end and a duration")

# tests/fixtures/unreadable_answers: (place, the answer's file, what the line says of it,
# the content type a live service sends it with). Each is one BAD ANSWER line, captured
# and live alike, and the walk goes on past it.
NOT_JSON = "; json.loads: ValueError: No JSON object could be decoded"
BAD_ANSWERS = [
    ("group home, rail 1 (Id html)", "Rail@id=html.json", "an HTML page titled '502 Bad Gateway', not JSON: "
     "153 bytes beginning '<!DOCTYPE html>\\n<html><head><title>502 Bad Gateway</title></'..." + NOT_JSON,
     "text/html; charset=utf-8"),
    ("group home, rail 2 (Id cut)", "Rail@id=cut.json", "cut short: 457 bytes that end inside the JSON, with "
     "'T10:00:00Z\", \"Title\": \"Tile 11\",'; json.loads: ValueError: Expecting object", "application/json"),
    ("group home, rail 3 (Id empty)", "Rail@id=empty.json", "an empty body" + NOT_JSON, "application/json"),
    ("group home, rail 4 (Id bom)", "Rail@id=bom.json", "a UTF-8 byte-order mark before the JSON, which json.loads "
     "refuses: 305 bytes beginning '\\xef\\xbb\\xbf{\"ContinuousPlayEnabled\"", "application/json"),
    ("group home, rail 5 (Id latin1)", "Rail@id=latin1.json", "not UTF-8 (Latin-1, say), as JSON must be: byte 0xe9 "
     "at offset 262, in '0:00:00Z\", \"Title\": \"Caf\\xe9 am Abe'; json.loads: UnicodeDecodeError: 'utf8' codec "
     "can't decode byte 0xe9", "application/json"),
    # the group a navigation tile of the good rail leads to
    ("group gone", "Rails@GroupId=gone.json", "an HTML page titled 'Service Unavailable', not JSON: 161 bytes" ,
     "text/html; charset=utf-8"),
]
# The three broken tiles among the good ones of the rail "good".
GOOD_RAIL = "FAILED group home, rail 0 (Id good), "
BROKEN_AMONG_GOOD = [GOOD_RAIL + "tile 1 (Id tile-2), key AssetId: KeyError: 'AssetId'",
                     GOOD_RAIL + "tile 3 (Id tile-4), key Start: ValueError: time data '2024-13-45T00:00:00Z'",
                     GOOD_RAIL + "tile 5, key Id: AttributeError: 'int' object has no attribute 'encode'"]
UNREADABLE_SUMMARY = ("check_catalogue: 1 group, 7 rail entries, 1 rail, 7 tiles (+0 related), 0 search hits "
                      "(+0 related); 3 records failed, 1 answer missing, 6 bad answers, 0 warnings -- FAILED")
# The rail entry whose answer is not there: (captured, live) NO ANSWER lines, "%s" the URL.
NO_ANSWER = "NO ANSWER group home, rail 6 (Id unknown): "
UNANSWERED = (NO_ANSWER + "no file Rail@id=unknown.json among the captured answers",
              NO_ANSWER + "GET %smisl/v2/Rail?id=unknown&country=de&languageCode=de&params= answered 404 "
              "(text/html; charset=utf-8); the module called back without a body, as for every status but 200")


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
        self.assertIn(WARNING, out.splitlines())
        # Under --from no service was asked: the line says which file is not there.
        self.assertIn("NO ANSWER group home, rail 4 (Id not-captured): no file Rail@id=not-captured.json among "
                      "the captured answers", out.splitlines())
        self.assertIn("%d records failed, 1 answer missing, 0 bad answers, 1 warning -- FAILED" % len(EXPECTED), out)
        # The module's blank log line of a refused request stays out of the report.
        self.assertEqual([line for line in out.splitlines() if line.startswith("E/")], [])
        self.assertEqual(err, "")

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


class AnswersServer(object):
    """A service on loopback that answers each catalogue GET with the captured answer of
    its name in `folder`, status 200, as an HTML page where the answer is one (an error
    page behind a proxy), else as JSON; 404 when there is none."""

    def __init__(self, folder):
        from catalogue_service import answer_file_name

        class Handler(BaseHTTPServer.BaseHTTPRequestHandler):
            def do_GET(self):
                parts = urlparse.urlsplit(self.path)
                name = answer_file_name(parts.path, urlparse.parse_qsl(parts.query, keep_blank_values=True))
                path = os.path.join(folder, name) if name else None
                if path and os.path.isfile(path):
                    status, body = 200, open(path, "rb").read()
                else:
                    status, body = 404, "<html><body>Not Found</body></html>"
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8" if body.startswith("<")
                                 else "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = BaseHTTPServer.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/api/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05})
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.thread.join()
        self.server.server_close()


class UnreadableAnswersTest(unittest.TestCase):
    def check_report(self, out, err, code, request, unanswered):
        """Each bad answer is one line with its place and request, the broken tiles among
        the good ones and the answer that is not there are reported too, and the walk runs
        to its summary."""
        self.assertEqual((code, err), (1, ""), out + err)
        self.assertNotIn("Traceback", out)
        lines = out.splitlines()
        bad = [line for line in lines if line.startswith("BAD ANSWER ")]
        for place, name, what, content_type in BAD_ANSWERS:
            start = "BAD ANSWER %s: %s: %s" % (place, request(name, content_type), what)
            self.assertEqual(len([line for line in bad if line.startswith(start)]), 1, "%s in\n%s" % (start, out))
        self.assertEqual(len(bad), len(BAD_ANSWERS), out)
        for start in BROKEN_AMONG_GOOD:
            self.assertEqual(len([line for line in lines if line.startswith(start)]), 1, "%s in\n%s" % (start, out))
        self.assertIn(unanswered, lines)
        self.assertEqual(lines[-1], UNREADABLE_SUMMARY)

    def test_captured_answers_that_are_no_json(self):
        code, out, err = run_checker("--this-python", "--from", UNREADABLE)
        self.check_report(out, err, code, lambda name, content_type: "file " + name, UNANSWERED[0])

    def test_a_live_service_that_answers_html_with_200(self):
        server = AnswersServer(UNREADABLE)
        try:
            code, out, err = run_checker("--this-python", "--url", server.url)
        finally:
            server.stop()

        def request(name, content_type):
            # Rail@id=cut.json: the GET of misl/v2/Rail?id=cut&..., and how it was answered
            endpoint, query = name[:-len(".json")].split("@")
            return "GET %smisl/v2/%s?%s&country=de&languageCode=de&params= answered 200 (%s)" % (
                server.url, endpoint, query, content_type)
        self.check_report(out, err, code, request, UNANSWERED[1] % server.url)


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
            # The related tiles of the rails counted apart from those of the hits, as the demo
            # counts them (+15).
            self.assertIn("check_catalogue: 3 groups, 9 rail entries, 9 rails, 53 tiles (+15 related), 3 search hits "
                          "(+1 related); 0 records failed, 0 answers missing, 0 bad answers, 0 warnings -- OK",
                          out.splitlines())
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


class DocumentTest(unittest.TestCase):
    def test_the_samples_of_the_document_are_what_the_checker_prints(self):
        # Each "$ build/python2 tools/check_catalogue.py ..." of a console block, run as the
        # running interpreter checks; the lines below it appear in its output, in order
        # ("..." stands for lines left out).
        with open(TOOLS_DOC) as f:
            blocks = re.findall(r"^```console\n(.*?)^```", f.read(), re.M | re.S)
        samples = []
        for block in blocks:
            for line in block.splitlines():
                if line.startswith("$ "):
                    samples.append((shlex.split(line[2:]), []))
                elif line != "...":
                    samples[-1][1].append(line)
        self.assertTrue(samples)
        for command, shown in samples:
            self.assertEqual(command[:2], ["build/python2", "tools/check_catalogue.py"], command)
            code, out, err = run_checker("--this-python", *command[2:])
            lines = out.splitlines()
            at = 0
            for line in shown:
                self.assertIn(line, lines[at:], "tools/README.md, %s: the line\n%s\nis not in (from line %d)\n%s"
                              % (" ".join(command), line, at, out))
                at = lines.index(line, at) + 1


if __name__ == "__main__":
    unittest.main()
