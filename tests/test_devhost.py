"""Tests for the desktop stand-in host in devhost/."""
import gc
import os
import sys
import tempfile
import unittest
from StringIO import StringIO

sys.path.insert(0, os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "devhost")))

from twisted.internet import reactor
from twisted.internet.defer import (AlreadyCalledError, Deferred, fail,
                                    succeed)
from twisted.internet.threads import deferToThread
from twisted.python.failure import Failure
from twisted.web import client
from Components.config import (ConfigDirectory, ConfigSelection,
                               ConfigSubsection, config, reset_config)
from Tools import Directories
from Tools.Log import Log
import fakeclient
import skin


def _raise(exc):
    raise exc


class DeferredTest(unittest.TestCase):
    def test_chain_passes_results_and_failures_along(self):
        seen = []
        d = Deferred()
        d.addCallback(lambda r, k: r + k, 1)
        d.addCallback(lambda r: _raise(KeyError(r)))
        d.addCallback(seen.append)           # skipped: result is a Failure
        d.addErrback(lambda f: f.trap(KeyError) and "handled %s" % f.value)
        d.addBoth(seen.append)
        d.callback(1)
        self.assertEqual(seen, ["handled 2"])
        self.assertIs(d.result, None)

    def test_handlers_of_one_step_are_alternatives(self):
        errors = []
        d = Deferred()
        d.addCallbacks(lambda r: _raise(ValueError("boom")), errors.append)
        d.callback("x")
        self.assertEqual(errors, [])         # same step: errback not run
        d.addErrback(errors.append)          # next step gets the failure
        self.assertEqual(len(errors), 1)
        self.assertTrue(errors[0].check(ValueError))
        self.assertEqual(errors[0].getErrorMessage(), "boom")

    def test_callbacks_added_after_firing_run_at_once(self):
        seen = []
        succeed(5).addCallback(seen.append)
        fail(IOError("gone")).addErrback(lambda f: seen.append(f.type))
        self.assertEqual(seen, [5, IOError])

    def test_second_firing_raises(self):
        for first, second in [("callback", "callback"),
                              ("callback", "errback"),
                              ("errback", "callback")]:
            d = Deferred()
            d.addErrback(lambda f: None)
            fire = lambda name: getattr(d, name)(
                Failure(ValueError()) if name == "errback" else 1)
            fire(first)
            self.assertRaises(AlreadyCalledError, fire, second)

    def test_handlers_must_be_callable(self):
        d = Deferred()
        self.assertRaises(AssertionError, d.addCallbacks, None)
        self.assertRaises(AssertionError, d.addCallbacks, len, "no")

    def test_returned_deferred_is_waited_for(self):
        inner, seen = Deferred(), []
        d = succeed(1)
        d.addCallback(lambda r: inner)
        d.addCallback(seen.append)
        self.assertEqual(seen, [])
        inner.callback("late")
        self.assertEqual(seen, ["late"])

    def test_failure_trap_and_capture(self):
        try:
            raise KeyError("k")
        except KeyError:
            f = Failure()
        self.assertEqual((f.type, f.check(LookupError)), (KeyError, LookupError))
        self.assertIsNone(f.check(ValueError))
        self.assertRaises(KeyError, f.trap, ValueError)
        self.assertRaises(KeyError, f.raiseException)

    def test_unhandled_failure_is_reported_on_collection(self):
        saved, sys.stderr = sys.stderr, StringIO()
        try:
            d = fail(ValueError("lost"))
            del d
            gc.collect()
            handled = fail(ValueError("kept"))
            handled.addErrback(lambda f: None)
            del handled
            gc.collect()
            report = sys.stderr.getvalue()
        finally:
            sys.stderr = saved
        self.assertIn("Unhandled error in Deferred", report)
        self.assertIn("lost", report)
        self.assertNotIn("kept", report)

    def test_defer_to_thread(self):
        out = []
        deferToThread(lambda a, b=0: a + b, 1, b=2).addCallback(out.append)
        deferToThread(_raise, OSError()).addErrback(lambda f: out.append(f.type))
        self.assertEqual(out, [3, OSError])


class ReactorAndReadBodyTest(unittest.TestCase):
    def setUp(self):
        reactor.reset()
        del client.reads[:]

    tearDown = setUp

    def test_read_body_arrives_only_when_reactor_runs(self):
        ok = fakeclient.FakeResponse(200, "payload")
        bad = fakeclient.FakeResponse(500)
        bad.bodyError = IOError("cut off")
        got = []
        client.readBody(ok).addCallback(got.append)
        client.readBody(bad).addErrback(lambda f: got.append(f.value))
        self.assertEqual((got, reactor.pending()), ([], 2))
        reactor.runUntilIdle()
        self.assertEqual(got, ["payload", bad.bodyError])
        self.assertEqual(client.reads, [ok, bad])
        self.assertEqual(reactor.pending(), 0)

    def test_call_later_cancel_and_future_calls(self):
        rec = fakeclient.Recorder()
        reactor.callLater(0, rec, 1, k=2)
        cancelled = reactor.callLater(0, rec, "never")
        later = reactor.callLater(3600, rec, "later")
        cancelled.cancel()
        self.assertFalse(cancelled.active())
        reactor.runUntilIdle()
        self.assertEqual(rec.calls, [((1,), {"k": 2})])
        self.assertTrue(later.active())
        self.assertEqual(reactor.pending(), 1)

    def test_calls_scheduled_while_iterating_wait_for_next_round(self):
        order = []
        reactor.callLater(0, lambda: reactor.callLater(0, order.append, 2))
        reactor.callLater(0, order.append, 1)
        reactor.iterate()
        self.assertEqual(order, [1])
        reactor.runUntilIdle()
        self.assertEqual(order, [1, 2])


class ConfigTest(unittest.TestCase):
    def tearDown(self):
        reset_config()

    def test_tree_defaults_and_missing_names(self):
        self.assertEqual(config.osd.language.value, "en_GB")
        self.assertEqual(config.skin.primary_skin.getValue(), "skin.xml")
        self.assertRaises(KeyError, getattr, config, "vod")
        config.vod = ConfigSubsection()
        self.assertRaises(KeyError, getattr, config.vod, "zarp")

    def test_directory_empty_reads_as_none(self):
        config.vod = ConfigSubsection()
        config.vod.zarp = ConfigSubsection()
        config.vod.zarp.tmpdir = ConfigDirectory(default="/tmp")
        leaf = config.vod.zarp.tmpdir
        for value, expected in [("/var", "/var"), ("", None), (None, None)]:
            leaf.value = value
            self.assertEqual((leaf.value, leaf.getValue()), (expected, expected))
        self.assertIsNone(ConfigDirectory().value)

    def test_selection(self):
        sel = ConfigSelection([("a", "A"), ("b", "B")])
        self.assertEqual(sel.value, "a")
        sel.setValue("b")
        self.assertEqual(sel.getValue(), "b")
        self.assertRaises(ValueError, sel.setValue, "c")

    def test_reset_restores_initial_tree(self):
        config.vod = ConfigSubsection()
        config.osd.language.value = "de_DE"
        config.osd.extra = ConfigDirectory()
        reset_config()
        self.assertRaises(KeyError, getattr, config, "vod")
        self.assertRaises(KeyError, getattr, config.osd, "extra")
        self.assertEqual(config.osd.language.value, "en_GB")


class SkinTest(unittest.TestCase):
    XML = ('<skin><components>'
           '<component type="EPGList" itemHeight="30" font="Regular;20"'
           ' offset="-4"/>'
           '<component type="Empty"/>'
           '</components></skin>')

    def tearDown(self):
        skin.reset_skin()

    def test_missing_component_type_gives_empty_dict(self):
        self.assertEqual(skin.componentSizes["Nope"], {})
        self.assertNotIn("Nope", skin.componentSizes)

    def test_load_single_skin_data_applies_components(self):
        root = skin.addSkin("skins/mine/", self.XML)
        self.assertEqual(skin.dom_skins, [("skins/mine/", root)])
        skin.loadSingleSkinData("desktop", root, "skins/mine/")
        self.assertEqual(skin.loads, [("desktop", root, "skins/mine/")])
        self.assertEqual(skin.componentSizes["EPGList"],
                         {"itemHeight": 30, "font": "Regular;20", "offset": -4})
        self.assertEqual(skin.componentSizes["Empty"], {})
        skin.reset_skin()
        self.assertEqual((skin.dom_skins, skin.loads, dict(skin.componentSizes)),
                         ([], [], {}))


class DirectoriesTest(unittest.TestCase):
    def setUp(self):
        self.saved = os.environ.pop("ZARP_DEVHOST_ROOT", None)

    def tearDown(self):
        os.environ.pop("ZARP_DEVHOST_ROOT", None)
        if self.saved is not None:
            os.environ["ZARP_DEVHOST_ROOT"] = self.saved

    def test_resolve_filename(self):
        default = os.path.join(tempfile.gettempdir(), "zarp-devhost")
        cases = [
            (None, Directories.SCOPE_PLUGINS, "Extensions/x/",
             default + "/usr/lib/enigma2/python/Plugins/Extensions/x/"),
            ("/srv/box", Directories.SCOPE_CONFIG, "settings",
             "/srv/box/etc/enigma2/settings"),
            ("/srv/box/", Directories.SCOPE_PLUGINS, "",
             "/srv/box/usr/lib/enigma2/python/Plugins/"),
        ]
        for root, scope, base, expected in cases:
            if root is not None:
                os.environ["ZARP_DEVHOST_ROOT"] = root
            self.assertEqual(Directories.resolveFilename(scope, base), expected)
        self.assertRaises(ValueError, Directories.resolveFilename, 999)
        self.assertTrue(Directories.pathExists(tempfile.gettempdir()))


class LogAndClientTest(unittest.TestCase):
    def setUp(self):
        Log.clear()
        self.saved, sys.stdout = sys.stdout, StringIO()

    def tearDown(self):
        sys.stdout = self.saved
        Log.clear()

    def test_log_records_objects_and_prints_caller(self):
        exc = ValueError("bad")

        def fetch():
            Log.e(exc)
            Log.i(" ")
        fetch()
        Log.w()
        Log.d("x")
        self.assertEqual(Log.records, [("E", exc), ("I", " "), ("W", ""),
                                       ("D", "x")])
        self.assertIs(Log.records[0][1], exc)
        lines = sys.stdout.getvalue().splitlines()
        self.assertEqual(lines[0], "E/ [fetch] :: bad")
        self.assertEqual(lines[2], "W/ [test_log_records_objects_and_prints_caller] :: ")

    def test_fake_client_records_gets_and_errors(self):
        c = fakeclient.FakeClient()
        self.assertEqual(c.token["json"]["Token"], "tok123")
        d = c.doGet(url="http://x/", params={"a": 1})
        self.assertRaises(TypeError, c.doGet, "positional")
        self.assertEqual(c.gets, [{"url": "http://x/", "params": {"a": 1}}])
        self.assertEqual(c.deferreds, [d])
        self.assertFalse(d.called)
        d.addErrback(c.onHttpError)
        d.errback(IOError("down"))
        self.assertTrue(c.errors[0].check(IOError))
        self.assertEqual(fakeclient.FakeClient({"t": 1}).token, {"t": 1})


if __name__ == "__main__":
    unittest.main()
