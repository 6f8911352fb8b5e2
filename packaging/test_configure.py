#!/usr/bin/env python3
"""What the configuration refuses or says, from a configure of a fresh build folder:
one service URL without the other, a malformed maintainer or homepage, and an
interpreter on PATH that was passed over.

    CMAKE=cmake packaging/test_configure.py

Run by `make test` (CTest configure.settings).
"""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
CMAKE = os.environ.get("CMAKE") or shutil.which("cmake")


def configure(*settings, path=None):
    build = tempfile.mkdtemp(prefix="zarp-configure-")
    env = dict(os.environ)
    env.pop("PYTHON2", None)
    if path is not None:
        env["PATH"] = path
    try:
        run = subprocess.run([CMAKE, "-S", REPO, "-B", build] + ["-D" + s for s in settings],
                             capture_output=True, text=True, env=env)
    finally:
        shutil.rmtree(build)
    return run.returncode, run.stdout + run.stderr


class RefusedSettingsTest(unittest.TestCase):
    # Each refused before anything is built, with one line that names the setting.
    CASES = [
        (("ZARP_MAIN_URL=https://api.example.com/",),
         "zarptools: ZARP_SEARCH_URL is missing (ZARP_MAIN_URL is given): give both service URLs, "
         "or neither for the placeholders"),
        (("ZARP_SEARCH_URL=https://search.example.com/",),
         "zarptools: ZARP_MAIN_URL is missing (ZARP_SEARCH_URL is given): give both service URLs, "
         "or neither for the placeholders"),
        (("ZARP_MAIN_URL=http://api.example.com/", "ZARP_SEARCH_URL=https://search.example.com/"),
         "zarptools: ZARP_MAIN_URL is 'http://api.example.com/', not an absolute https URL"),
        (("ZARP_MAINTAINER=nobody",), "zarptools: ZARP_MAINTAINER is 'nobody', not \"Name <address@host>\""),
        (("ZARP_MAINTAINER=A <a@b> and more",), "zarptools: ZARP_MAINTAINER is 'A <a@b> and more', not"),
        (("ZARP_HOMEPAGE=www.example.com",), "zarptools: ZARP_HOMEPAGE is 'www.example.com', not a URL"),
        (("ZARP_SOURCE=https://example.com/a b",), "zarptools: ZARP_SOURCE is 'https://example.com/a b', not a URL"),
    ]

    def test_each_is_refused_in_one_line_naming_it(self):
        for settings, line in self.CASES:
            with self.subTest(settings):
                code, out = configure(*settings)
                self.assertNotEqual(code, 0, out)
                self.assertIn(line, out)
                self.assertNotIn("Check for working CXX compiler", out)  # refused before the project


class InterpreterSearchTest(unittest.TestCase):
    def test_an_interpreter_on_path_that_does_not_run_is_named(self):
        # A shim of the kind pyenv leaves when no 2.7 is selected: on PATH first, failing.
        shims = tempfile.mkdtemp(prefix="zarp-shims-")
        try:
            shim = os.path.join(shims, "python2.7")
            with open(shim, "w") as f:
                f.write("#!/bin/sh\necho \"pyenv: python2.7: command not found\" >&2\nexit 127\n")
            os.chmod(shim, 0o755)
            code, out = configure(path=shims + os.pathsep + os.environ["PATH"])
            self.assertIn("zarptools: passed over %s: it does not run (exit status 127: "
                          "pyenv: python2.7: command not found)" % shim, out)
        finally:
            shutil.rmtree(shims)


if __name__ == "__main__":
    unittest.main(verbosity=2)
