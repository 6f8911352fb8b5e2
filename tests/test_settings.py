"""Settings, identity and paths: GetTempDir, GetLanguage, get_random_uuid, pathRemove, cleanexit."""
from __future__ import print_function

import os
import re
import shutil
import sys
import tempfile
import traceback
import unittest

import support
from adversary import Rebound

zt = support.load()

from Components.config import config, ConfigText  # noqa: E402
from Tools.Log import Log  # noqa: E402


class TempDirAndLanguageTest(unittest.TestCase):

    def tearDown(self):
        support.define_plugin_settings()
        zt.ZARPTMPDIR = ".zarp"
        config.osd.language.value = "en_GB"

    def test_temp_dir_is_joined_as_it_comes(self):
        for setting, expected in [("/var/cache", "/var/cache/.zarp"), ("/tmp/", "/tmp//.zarp"),
                                  ("", "/.zarp"), (u"/m\xe9dia", u"/m\xe9dia/.zarp")]:
            config.vod.zarp.tmpdir = ConfigText(default=setting)
            result = zt.GetTempDir()
            self.assertEqual(result, expected)
            self.assertIs(type(result), type(expected))
        self.assertFalse(os.path.exists("/var/cache/.zarp"))

    def test_temp_dir_reads_the_namespace_and_the_setting_at_each_call(self):
        zt.ZARPTMPDIR = "pictures"
        self.assertEqual(zt.GetTempDir(), "/var/cache/pictures")
        config.vod.zarp.tmpdir.value = "/media/hdd"
        self.assertEqual(zt.GetTempDir(), "/media/hdd/pictures")

    def test_temp_dir_without_the_plugin_settings(self):
        del config.vod
        try:
            zt.GetTempDir()
        except KeyError:
            entries = traceback.extract_tb(sys.exc_info()[2])
        # The function's entry sits between the caller and the host's frames.
        self.assertEqual((entries[1][0], entries[1][2]), ("src/zarptools", "src.zarptools.GetTempDir"))
        self.assertTrue(entries[-1][0].endswith("config.py"), entries)

    def test_language_is_the_setting_unchanged(self):
        value = ["not", "a", "text"]
        config.osd.language.value = value
        self.assertIs(zt.GetLanguage(), value)


class RandomIdTest(unittest.TestCase):

    def test_eight_lowercase_hex_digits(self):
        ids = set()
        for _ in range(200):
            value = zt.get_random_uuid()
            self.assertIs(type(value), str)
            self.assertRegexpMatches(value, r"^[0-9a-f]{8}$")
            ids.add(value)
        self.assertGreater(len(ids), 190)

    def test_first_group_of_the_uuid_text(self):
        import uuid

        class FixedUuid(object):
            @staticmethod
            def uuid4():
                return uuid.UUID("12345678-9abc-4def-8123-456789abcdef")
        zt.uuid = FixedUuid
        try:
            self.assertEqual(zt.get_random_uuid(), "12345678")
        finally:
            zt.uuid = uuid


class PathRemoveTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        Log.clear()

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)
        Log.clear()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def test_nothing_there(self):
        self.assertIs(zt.pathRemove(self.path("missing")), False)
        self.assertEqual(Log.records, [])

    def test_file_and_tree(self):
        open(self.path("file"), "w").close()
        os.makedirs(self.path("tree", "sub"))
        open(self.path("tree", "sub", "leaf"), "w").close()
        self.assertIs(zt.pathRemove(self.path("file")), None)
        self.assertIs(zt.pathRemove(self.path("tree")), None)
        self.assertEqual(os.listdir(self.tmp), [])
        self.assertEqual(Log.records, [])

    def test_links(self):
        open(self.path("target"), "w").close()
        os.mkdir(self.path("dir"))
        os.symlink(self.path("target"), self.path("file-link"))
        os.symlink(self.path("dir"), self.path("dir-link"))
        self.assertIs(zt.pathRemove(self.path("file-link")), None)
        self.assertTrue(os.path.exists(self.path("target")))
        self.assertFalse(os.path.lexists(self.path("file-link")))
        # The directory test follows the link; the tree removal refuses it.
        self.assertIs(zt.pathRemove(self.path("dir-link")), False)
        self.assertTrue(os.path.islink(self.path("dir-link")))
        self.assertEqual(len(Log.records), 1)
        level, logged = Log.records[0]
        self.assertEqual(level, "E")
        self.assertIsInstance(logged, OSError)

    @unittest.skipIf(os.geteuid() == 0, "root may remove files from a read-only directory")
    def test_permission_error_is_logged(self):
        os.mkdir(self.path("locked"))
        open(self.path("locked", "file"), "w").close()
        os.chmod(self.path("locked"), 0o500)
        try:
            self.assertIs(zt.pathRemove(self.path("locked", "file")), False)
        finally:
            os.chmod(self.path("locked"), 0o700)
        self.assertIsInstance(Log.records[0][1], OSError)

    def test_failing_steps_are_logged_with_the_exception_current(self):
        seen = []
        real_e = Log.__dict__["e"]

        def e(what):
            seen.append((what, sys.exc_info()[1]))
        failures = [("pathExists", lambda path: 1 / 0, ZeroDivisionError),
                    ("os", None, NameError)]
        for name, replacement, expected in failures:
            original = zt.__dict__[name]
            if replacement is None:
                del zt.__dict__[name]
            else:
                zt.__dict__[name] = replacement
            Log.e = staticmethod(e)
            try:
                open(self.path("x"), "w").close()
                sys.exc_clear()
                self.assertIs(zt.pathRemove(self.path("x")), False)
            finally:
                Log.e = real_e
                zt.__dict__[name] = original
            logged, current = seen.pop()
            self.assertIsInstance(logged, expected)
            # While Log.e runs the caught exception is the current one; after
            # the handler it is not.
            self.assertIs(current, logged)
            self.assertIsNone(sys.exc_info()[0])

    def test_what_is_not_caught(self):
        def interrupt(path):
            raise KeyboardInterrupt()

        def failing_log(what):
            raise RuntimeError("log is down")
        with Rebound(zt, pathExists=interrupt):
            self.assertRaises(KeyboardInterrupt, zt.pathRemove, self.tmp)
        real_e = Log.__dict__["e"]
        Log.e = staticmethod(failing_log)
        try:
            zt.pathRemove(1)  # os.path.exists(1) raises TypeError, then Log.e raises
        except RuntimeError as exc:
            self.assertEqual(str(exc), "log is down")
            names = [entry[2] for entry in traceback.extract_tb(sys.exc_info()[2])]
        finally:
            Log.e = real_e
        self.assertEqual(names.count("src.zarptools.pathRemove"), 1)

    def test_refcounts(self):
        missing = self.path("missing")
        support.assert_no_reference_moved(self, lambda: zt.pathRemove(missing), [None, False, missing])
        Log.clear()
        bad = object()
        support.assert_no_reference_moved(self, lambda: zt.pathRemove(bad), [None, False, bad])
        Log.clear()
        support.assert_no_reference_moved(self, zt.GetTempDir, [None, zt.ZARPTMPDIR])


class CleanexitTest(unittest.TestCase):

    def test_any_one_argument(self):
        for value in (None, 0, "name", object()):
            self.assertIsNone(zt.cleanexit(value))


if __name__ == "__main__":
    unittest.main()
