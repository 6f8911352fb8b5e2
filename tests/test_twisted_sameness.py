"""The stand-in Twisted against the box's: the paths where they could differ
(tests/twisted_cases.py) run through the module on the stand-in, and what the plugin's
callbacks, onHttpError and readBody's Deferred received must be what the real Twisted
20.3 gives (the table below). Under make test-twisted (ZARP_TWISTED_SITE names the real
site) the cases run on the real framework too, and the two runs are compared whole."""
import json
import os
import subprocess
import sys
import unittest

import support

CASES = os.path.join(support.TESTS_DIR, "twisted_cases.py")


def call(args, kw=None, inside=False):
    return {"args": args, "kw": kw or {}, "inside_handler": inside}


BODY = ["bytes"]          # a body of the service (its length is the fixture's)
EMPTY = ["bytes", 0]


def seen(calls=(), errors=(), body_failures=(), logged=(), raised=None):
    view = {"calls": list(calls), "errors": list(errors), "body_failures": list(body_failures),
            "logged": list(logged)}
    if raised:
        view["raised"] = raised
    return view


UNICODE_REFUSED = seen(raised=["TypeError", "url must be bytes, not unicode"])

# What the real Twisted 20.3 gives, case by case. Answers of several requests at once
# come in any order: they are compared sorted by the index they carry.
EXPECTED = {
    "rails of a group": seen([call([BODY])]),
    "a rail's content": seen([call([BODY, 7])]),
    "a search": seen([call([BODY])]),
    "playback": seen([call([BODY, ["tile", "asset-1007"]])]),
    "playback refused": seen([call([], {"error": 403}, inside=True)]),
    "an unknown group (404)": seen([call([], inside=True)], logged=[" "]),
    "status 204": seen([call([], inside=True)], logged=[" "]),
    "every rail at once": seen([call([BODY, index]) for index in range(9)]),
    # json.loads gives the token's texts as unicode, and so the module's URL: the client
    # must hand the Agent bytes; given unicode, the Agent raises out of the request.
    "unicode token, bytes to the Agent": seen([call([BODY, 1])]),
    "unicode token, unicode to the Agent": UNICODE_REFUSED,
    "unicode search term, unicode to the Agent": UNICODE_REFUSED,
    # An empty body that came with its answer is read at once: the plugin's callback
    # runs inside the module's handler.
    "an empty body written at once": seen([call([EMPTY], inside=True)]),
    # A body that fails to read fails readBody's Deferred, which has no failure
    # handler: neither the callback nor onHttpError hears of it.
    "a body ended by the connection's close": seen(body_failures=[["PartialDownloadError"]]),
    "a truncated body": seen(body_failures=[["ResponseFailed", "ConnectionDone", "_DataLoss"]]),
    "a refused connection": seen(errors=[["ConnectionRefusedError"]]),
    # No TLS here (the real framework lacks pyOpenSSL, the stand-in has none): the
    # Agent raises out of the request function.
    "an https URL": seen(raised=["NotImplementedError", "SSL support unavailable"]),
}


def run_cases(site):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join(([site] if site else []) + [support.PKG_DIR, support.DEVHOST_DIR]))
    env.pop("ZARP_TWISTED_SITE", None)
    if site:
        env["ZARP_TWISTED_SITE"] = site
    proc = subprocess.Popen([sys.executable, CASES], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    if proc.returncode != 0:
        raise AssertionError("twisted_cases.py failed (%d):\n%s" % (proc.returncode, err[-3000:]))
    return json.loads(out.splitlines()[-1]), err


def in_any_order(view):
    view = dict(view)
    view["calls"] = sorted(view["calls"], key=lambda c: repr(c["args"][1:]))
    return view


def without_lengths(view):
    view = in_any_order(view)
    view["calls"] = [dict(c, args=[a if a == EMPTY else BODY if isinstance(a, list) and a[0] == "bytes" else a
                                   for a in c["args"]]) for c in view["calls"]]
    return view


class SamenessTest(unittest.TestCase):
    maxDiff = None

    def check_table(self, run):
        self.assertEqual(sorted(run["cases"]), sorted(EXPECTED))
        for name, expected in sorted(EXPECTED.items()):
            self.assertEqual(without_lengths(run["cases"][name]), in_any_order(expected), name)

    def test_the_stand_in_gives_what_the_box_s_twisted_gives(self):
        run, err = run_cases(None)
        self.assertEqual(run["twisted"][1], os.path.join(support.DEVHOST_DIR, "twisted", "__init__.py"))
        self.check_table(run)
        # the two bodies nobody reads are reported as the framework reports them
        self.assertEqual(err.count("Unhandled error in Deferred"), 2, err)

    @unittest.skipUnless(support.TWISTED_SITE, "on the stand-in Twisted; make test-twisted runs this on the box's "
                                               "real Twisted, assembled once and cached")
    def test_the_real_twisted_and_the_stand_in_agree(self):
        real, err = run_cases(support.TWISTED_SITE)
        version, path = real["twisted"]
        self.assertEqual(version, "20.3.0")
        self.assertEqual(path, os.path.join(support.TWISTED_SITE, "twisted", "__init__.py"))
        self.check_table(real)
        self.assertEqual(err.count("Unhandled error in Deferred"), 2, err)
        stand_in, _ = run_cases(None)
        for name in sorted(EXPECTED):
            self.assertEqual(in_any_order(stand_in["cases"][name]), in_any_order(real["cases"][name]), name)


if __name__ == "__main__":
    unittest.main()
