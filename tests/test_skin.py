"""Skin parameters: getZarpAnimation against the stand-in host's skin module."""
from __future__ import print_function

import sys
import traceback
import unittest

import support

zt = support.load()

import skin  # noqa: E402
from Components.config import config, reset_config  # noqa: E402
from Tools.Log import Log  # noqa: E402

PLUGIN_SKIN = """<skin><components>
  <component type="ZarpAnimation" Animation="3" />
  <component type="PictureBorder" Width="5" />
</components></skin>"""

OTHER_SKIN = """<skin><components>
  <component type="ZarpAnimation" Animation="9" />
</components></skin>"""


class Sizes(dict):
    """A componentSizes stand-in that records look-ups and can refuse one."""

    def __init__(self, entries, refuse=None):
        dict.__init__(self, entries)
        self.asked = []
        self.refuse = refuse

    def __getitem__(self, name):
        self.asked.append(name)
        if name == self.refuse:
            raise LookupError("no " + name)
        return dict.get(self, name, {})


class SkinCase(unittest.TestCase):
    def setUp(self):
        reset_config()
        support.define_plugin_settings()
        skin.reset_skin()
        Log.clear()
        self.rebound = {}
        self.path = zt.ZARPVOD_PATH

    def tearDown(self):
        for name, value in self.rebound.items():
            setattr(zt, name, value)
        skin.reset_skin()
        reset_config()
        Log.clear()

    def rebind(self, name, value):
        self.rebound.setdefault(name, getattr(zt, name))
        setattr(zt, name, value)

    def set_skin(self, value):
        config.skin.primary_skin.value = value


class ReloadTest(SkinCase):

    def test_reload_decision(self):
        for setting, reloads in [
            ("skin.xml", True),
            ("Default-HD/skin.xml", True),
            ("MetrixHD/Default-FHD/skin.xml", True),
            ("xDefault-HDx", True),
            (u"Default-FHD", True),
            ("Custom/skin.xml", False),
            ("my_skin.xml", False),
            ("default-hd/skin.xml", False),
            ("DEFAULT-FHD/skin.xml", False),
            ("Default_HD", False),
            ("", False),
        ]:
            skin.reset_skin()
            plugin = skin.addSkin(self.path, PLUGIN_SKIN)
            self.set_skin(setting)
            result = zt.getZarpAnimation()
            if reloads:
                self.assertEqual(skin.loads, [(None, plugin, self.path)], setting)
                self.assertEqual(result, [3, 5], setting)
            else:
                self.assertEqual(skin.loads, [], setting)
                self.assertEqual(result, [0, 2], setting)
            self.assertEqual(Log.records, [], setting)

    def test_every_matching_entry_in_order_and_no_other(self):
        other = skin.addSkin("/usr/share/enigma2/", OTHER_SKIN)
        first = skin.addSkin(self.path, OTHER_SKIN)
        skin.addSkin(self.path + "sub/", OTHER_SKIN)
        second = skin.addSkin("".join(list(self.path)), PLUGIN_SKIN)   # equal, not the same object
        self.assertIsNot(skin.dom_skins[-1][0], self.path)
        self.assertEqual(zt.getZarpAnimation(), [3, 5])
        self.assertEqual(skin.loads, [(None, first, self.path), (None, second, self.path)])
        self.assertIs(skin.loads[0][1], first)
        self.assertIs(skin.loads[1][2], skin.dom_skins[-1][0])
        self.assertNotIn(other, [entry[1] for entry in skin.loads])

    def test_parameters_are_read_without_a_reload(self):
        self.set_skin("Custom/skin.xml")
        skin.componentSizes["ZarpAnimation"] = {"Animation": 1}
        skin.componentSizes["PictureBorder"] = {"Width": 4}
        self.assertEqual(zt.getZarpAnimation(), [1, 4])
        self.assertEqual(skin.loads, [])

    def test_each_call_reads_again_and_returns_a_new_list(self):
        skin.addSkin(self.path, PLUGIN_SKIN)
        first = zt.getZarpAnimation()
        first.append("changed")
        first[0] = 99
        self.assertEqual(zt.getZarpAnimation(), [3, 5])
        self.assertEqual(len(skin.loads), 2)
        self.assertIsNot(zt.getZarpAnimation(), zt.getZarpAnimation())


class ValueTest(SkinCase):

    def test_entries(self):
        marker = object()

        class Sized(object):
            def get(self, key):
                return (key, marker)

        self.set_skin("Custom/skin.xml")
        for animation, border, expected in [
            ({}, {}, [0, 2]),
            ({"Animation": 3}, {"Width": 5}, [3, 5]),
            ({"Other": 1}, {"Width": 0}, [None, 0]),      # true entry without the key: None
            ({"Animation": 0}, {"Other": 1}, [0, None]),
            (Sized(), Sized(), [("Animation", marker), ("Width", marker)]),
            (None, [], [0, 2]),                           # false entries are not asked
        ]:
            self.rebind("componentSizes", {"ZarpAnimation": animation, "PictureBorder": border})
            result = zt.getZarpAnimation()
            self.assertEqual(result, expected, (animation, border))
            if isinstance(animation, Sized):
                self.assertIs(result[0][1], marker)
        self.assertEqual(Log.records, [])


class CaughtTest(SkinCase):

    def assert_logged(self, error_type):
        self.assertEqual(len(Log.records), 1, Log.records)
        level, what = Log.records[0]
        self.assertEqual(level, "E")
        self.assertIsInstance(what, error_type)
        return what

    def test_failures_give_the_list_as_it_stood(self):
        def broken_load(desktop, data, path):
            raise IOError("bad skin")

        cases = [
            # setting, dom_skins, loadSingleSkinData, componentSizes refusal, result, error, sizes asked
            (None, [], None, None, [0, 2], TypeError, []),
            ("skin.xml", [(self.path, "a", "b")], None, None, [0, 2], ValueError, []),
            ("skin.xml", [(self.path,)], None, None, [0, 2], ValueError, []),
            ("skin.xml", [5], None, None, [0, 2], TypeError, []),
            ("skin.xml", 7, None, None, [0, 2], TypeError, []),
            ("skin.xml", [(self.path, "data")], broken_load, None, [0, 2], IOError, []),
            ("Custom", [], None, "ZarpAnimation", [0, 2], LookupError, ["ZarpAnimation"]),
            ("Custom", [], None, "PictureBorder", [3, 2], LookupError, ["ZarpAnimation", "PictureBorder"]),
        ]
        for setting, dom_skins, load, refuse, result, error, asked in cases:
            Log.clear()
            self.set_skin(setting)
            self.rebind("dom_skins", dom_skins)
            self.rebind("loadSingleSkinData", load or skin.loadSingleSkinData)
            sizes = Sizes({"ZarpAnimation": {"Animation": 3}, "PictureBorder": {"Width": 5}}, refuse)
            self.rebind("componentSizes", sizes)
            label = (setting, dom_skins, refuse)
            self.assertEqual(zt.getZarpAnimation(), result, label)
            self.assertEqual(sizes.asked, asked, label)
            self.assert_logged(error)

    def test_unpacking_errors_are_the_interpreter_s(self):
        for entry, text in [((self.path, 1, 2), "too many values to unpack"),
                            ((self.path,), "need more than 1 value to unpack"),
                            ((), "need more than 0 values to unpack"),
                            (iter([self.path]), "need more than 1 value to unpack")]:
            Log.clear()
            self.rebind("dom_skins", [entry])
            self.assertEqual(zt.getZarpAnimation(), [0, 2])
            self.assertEqual(str(self.assert_logged(ValueError)), text)
        self.rebind("dom_skins", [[self.path, "data"], iter(["/other", "x"])])
        self.rebind("loadSingleSkinData", lambda *args: skin.loads.append(args))
        Log.clear()
        zt.getZarpAnimation()
        self.assertEqual(Log.records, [])
        self.assertEqual(skin.loads, [(None, "data", self.path)])

    def test_the_handler_is_an_except_block(self):
        seen = []

        class RecordingLog(object):
            @staticmethod
            def e(what):
                info = sys.exc_info()
                seen.append((what, info[1], [e[2] for e in traceback.extract_tb(info[2])]))

        self.rebind("Log", RecordingLog)
        self.set_skin(None)
        try:
            raise KeyError("outer")
        except KeyError:
            outer = sys.exc_info()
            self.assertEqual(zt.getZarpAnimation(), [0, 2])
            self.assertEqual(sys.exc_info(), outer)      # restored after the handler
        (what, current, entries), = seen
        self.assertIsInstance(what, TypeError)
        self.assertIs(current, what)                     # what sys.exc_info() shows inside
        self.assertEqual(entries, ["src.zarptools.getZarpAnimation"])

    def test_what_is_not_caught(self):
        def interrupt(*args):
            raise KeyboardInterrupt()

        class FailingLog(object):
            @staticmethod
            def e(what):
                raise RuntimeError("log is gone")

        self.rebind("loadSingleSkinData", interrupt)
        skin.addSkin(self.path, PLUGIN_SKIN)
        try:
            zt.getZarpAnimation()
        except KeyboardInterrupt:
            entries = traceback.extract_tb(sys.exc_info()[2])
        else:
            self.fail("KeyboardInterrupt was caught")
        self.assertIn("src.zarptools.getZarpAnimation", [e[2] for e in entries])
        self.assertEqual(Log.records, [])

        self.rebind("Log", FailingLog)
        self.set_skin(None)
        try:
            zt.getZarpAnimation()
        except RuntimeError as exc:
            self.assertEqual(str(exc), "log is gone")
            entries = [e[2] for e in traceback.extract_tb(sys.exc_info()[2])]
        else:
            self.fail("the failing log call did not propagate")
        self.assertEqual(entries.count("src.zarptools.getZarpAnimation"), 1)

    def test_references_balanced(self):
        data, path, width = object(), "".join(self.path), 12345678
        sizes = {"ZarpAnimation": {"Animation": data}, "PictureBorder": {"Width": width}}
        loads = []
        self.rebind("loadSingleSkinData", lambda *args: loads.append(1))
        self.rebind("componentSizes", sizes)
        self.rebind("Log", type("QuietLog", (object,), {"e": staticmethod(lambda what: None)}))

        for setting, dom_skins in [("skin.xml", [(path, data)]),               # success, reloading
                                   ("skin.xml", [(path, data, None)]),         # unpacking error
                                   (None, [(path, data)])]:                    # containment error
            self.set_skin(setting)
            self.rebind("dom_skins", dom_skins)
            support.assert_no_reference_moved(self, zt.getZarpAnimation, [data, path, width, sizes, None], setting)
            del loads[:]


if __name__ == "__main__":
    unittest.main()
