#!/usr/bin/env python3
"""What the configuration refuses or says, from a configure of a fresh build folder:
one service URL without the other, a malformed maintainer or homepage, and an
interpreter on PATH that was passed over; what the Makefile refuses before CMake runs,
what a failed `make package` leaves behind, how the release settings meet the CMake
cache, and the control field that names the source.

    CMAKE=cmake packaging/test_configure.py

Run by `make test` (CTest configure.settings).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
CMAKE = os.environ.get("CMAKE") or shutil.which("cmake")
sys.path.insert(0, HERE)
import architectures  # noqa: E402
import make_packages  # noqa: E402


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
        (("ZARP_HOMEPAGE=www.example.com",), "zarptools: ZARP_HOMEPAGE is 'www.example.com', not an http(s) URL"),
        (("ZARP_HOMEPAGE=ssh://example.com/zarpvod",),
         "zarptools: ZARP_HOMEPAGE is 'ssh://example.com/zarpvod', not an http(s) URL"),
        (("ZARP_SOURCE=https://example.com/a b",), "zarptools: ZARP_SOURCE is 'https://example.com/a b', not a URL"),
    ]

    def test_each_is_refused_in_one_line_naming_it(self):
        for settings, line in self.CASES:
            with self.subTest(settings):
                code, out = configure(*settings)
                self.assertNotEqual(code, 0, out)
                self.assertIn(line, out)
                self.assertNotIn("Check for working CXX compiler", out)  # refused before the project


def source_copy():
    """A copy of the source tree, without build folders or git data, to run make in."""
    tmp = tempfile.mkdtemp(prefix="zarp-make-")
    shutil.copytree(REPO, os.path.join(tmp, "src"), symlinks=True,
                    ignore=lambda d, names: [n for n in names if n.startswith("build") or n in (".git", "__pycache__")])
    return tmp, os.path.join(tmp, "src")


def make(tree, *arguments):
    # Not the make that runs these tests: its jobserver and variables stay out.
    env = {k: v for k, v in os.environ.items()
           if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "PYTHON2") and not k.startswith("ZARP_")}
    env["CMAKE"] = CMAKE
    return subprocess.run(["make", "-C", tree, "--no-print-directory"] + list(arguments),
                          capture_output=True, text=True, env=env)


def lines_but_makes(text):
    """The lines of an output without make's own "make: *** [...] Error 1" ones."""
    return [line for line in text.splitlines() if not re.match(r"^make(\[\d+\])?: \*\*\* ", line)]


class MakeRefusesTest(unittest.TestCase):
    # Each refused before CMake runs or anything is removed from a build folder, with the
    # one line that names the setting and nothing else (but make's own line).
    CASES = [
        ("build", ["ZARP_HOMEPAGE=ssh://example.com/zarpvod"],
         "zarptools: ZARP_HOMEPAGE is 'ssh://example.com/zarpvod', not an http(s) URL (http://... or https://..., "
         "no spaces or quotes)"),
        ("build", ["ZARP_MAIN_URL=https://api.example.com/"],
         "zarptools: ZARP_SEARCH_URL is missing (ZARP_MAIN_URL is given): give both service URLs, "
         "or neither for the placeholders"),
        ("cross", ["ZARP_MAINTAINER=nobody"], "zarptools: ZARP_MAINTAINER is 'nobody', not \"Name <address@host>\""),
        ("cross", ["ZARP_TARGET_PYTHON_INCLUDE=/nonexistent/python2.7"],
         "zarptools: ZARP_TARGET_PYTHON_INCLUDE is '/nonexistent/python2.7', which has no Python.h "
         "(the receiver's include/python2.7 directory)"),
        ("package", ["ZARP_ARCH=sparc"], "zarptools: ZARP_ARCH is 'sparc', not one of aarch64 armhf mipsel"),
        ("package", ["ZARP_TARGET_SYSROOT=/"],
         "zarptools: ZARP_TARGET_SYSROOT is one architecture's: name it with ZARP_ARCH=aarch64|armhf|mipsel "
         "(make package builds every architecture without it)"),
        ("cross", ["ZARP_ARCH=mipsel", "ZARP_CROSS_PREFIX=/nonexistent/mipsel-"],
         "zarptools: the mipsel cross compiler /nonexistent/mipsel-g++ is missing (on Debian: apt-get install "
         "g++-mipsel-linux-gnu; with a receiver SDK: ZARP_CROSS_PREFIX=<its compiler prefix>)"),
        ("package", ["ZARP_SOURCE=ftp://example.com/zarptools"],
         "zarptools: ZARP_SOURCE is 'ftp://example.com/zarptools', not a URL (https://..., git://..., ssh://... "
         "or git+ssh://..., no spaces or quotes)"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.tree = source_copy()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_each_is_refused_in_one_line_before_cmake_runs(self):
        for target, settings, line in self.CASES:
            with self.subTest(target=target, settings=settings):
                run = make(self.tree, target, *settings)
                self.assertNotEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(lines_but_makes(run.stdout + run.stderr), [line])
                self.assertEqual([n for n in os.listdir(self.tree) if n.startswith("build")], [])


class FailedPackageTest(unittest.TestCase):
    # Each with the packages of the version before in the folder, and a file not ours:
    # the old packages are gone, the other file stays.
    CASES = [
        # A version without its CHANGELOG entry: checked before anything is built.
        ("9.8.7", [], ['make_packages: CHANGELOG.md has no entry "## 9.8.7" for the project\'s version: add one']),
        # A failure in an architecture's build, after the checks.
        (None, ["ZARP_ARCH=mipsel", "ZARP_CROSS_PREFIX=/nonexistent/mipsel-"],
         ["zarptools: the mipsel cross compiler /nonexistent/mipsel-g++ is missing (on Debian: apt-get install "
          "g++-mipsel-linux-gnu; with a receiver SDK: ZARP_CROSS_PREFIX=<its compiler prefix>)"]),
    ]

    def test_a_failed_make_package_leaves_no_package(self):
        for version, settings, lines in self.CASES:
            with self.subTest(version=version, settings=settings):
                tmp, tree = source_copy()
                try:
                    if version:
                        with open(os.path.join(tree, "CMakeLists.txt")) as f:
                            text = f.read()
                        with open(os.path.join(tree, "CMakeLists.txt"), "w") as f:
                            f.write(re.sub(r"(project\(zarptools VERSION )[0-9.]+", r"\g<1>" + version, text))
                    old = os.path.join(tree, "build-package")
                    os.makedirs(old)
                    for name in ("enigma2-plugin-extensions-zarpvod-tools_1.0.0_arm64.deb",
                                 "enigma2-plugin-extensions-zarpvod-tools_1.0.0_armv7ahf-neon.ipk", "notes.txt"):
                        open(os.path.join(old, name), "w").close()
                    run = make(tree, "package", *settings)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertEqual(lines_but_makes(run.stdout + run.stderr), lines)
                    self.assertEqual(os.listdir(old), ["notes.txt"])
                    # Nothing was configured before the fault: no build/, no release build.
                    self.assertEqual([n for n in os.listdir(tree) if n.startswith("build")], ["build-package"])
                finally:
                    shutil.rmtree(tmp)


class ReleaseFoldersTest(unittest.TestCase):
    def test_make_package_builds_in_release_folders_alone(self):
        # What make package would configure and build (make -n: nothing is run but the
        # make of each architecture): build-release/<arch>/, never build/ or build-cross*/.
        for settings, arches in (([], ["aarch64", "armhf", "mipsel"]), (["ZARP_ARCH=armhf"], ["armhf"])):
            with self.subTest(settings):
                run = make(REPO, "-n", "package", *settings)
                self.assertEqual(run.returncode, 0, run.stderr)
                folders = set(re.findall(r"(?:-B|--build) (\S+)", run.stdout))
                self.assertEqual(folders, {"build-release/" + arch for arch in arches})


class ReleaseSettingsCacheTest(unittest.TestCase):
    def test_no_release_setting_stays_in_the_cache(self):
        # Two `make cross` into one folder, the first with every setting, the second with
        # none: the second builds what it was given, nothing of the first. (Configured
        # only: CMAKE builds nothing; the box's interpreter is a stand-in with headers.)
        prefix = "aarch64-linux-gnu-"
        include = os.environ.get("ZARP_TEST_PYTHON_INCLUDE")
        if not shutil.which(prefix + "g++") or not include:
            self.skipTest("needs %sg++ and ZARP_TEST_PYTHON_INCLUDE (a Python 2.7 include directory)" % prefix)
        tmp, tree = source_copy()
        try:
            box = os.path.join(tmp, "box-python")
            os.makedirs(os.path.join(box, "include"))
            os.symlink(include, os.path.join(box, "include", "python2.7"))
            box_script = os.path.join(tmp, "box-python.sh")
            cmake = os.path.join(tmp, "cmake")
            for path, text in ((box_script, "#!/bin/sh\necho %s/include/python2.7\n" % box),
                               (cmake, '#!/bin/sh\n[ "$1" = --build ] && exit 0\nexec %s "$@"\n' % CMAKE)):
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
            given = ["ZARP_MAIN_URL=https://api.example.com/", "ZARP_SEARCH_URL=https://search.example.com/",
                     "ZARP_MAINTAINER=Jane Doe <jane@example.com>", "ZARP_HOMEPAGE=https://example.com/",
                     "ZARP_SOURCE=git://example.com/zarptools", "ZARP_COMMIT=given",
                     "ZARP_TARGET_PYTHON_INCLUDE=" + include, "ZARP_CROSS_PREFIX=" + prefix]
            infos = []
            for settings in (given, []):
                run = make(tree, "cross", "CMAKE=" + cmake, "BOX_PYTHON=" + box_script, *settings)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                with open(os.path.join(tree, "build-cross", "package-info.txt")) as f:
                    infos.append(dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line))
            first, second = infos
            self.assertEqual((first["main_url"], first["maintainer"], first["homepage"], first["source"],
                              first["commit"], first["python_include"]),
                             ("https://api.example.com/", "Jane Doe <jane@example.com>", "https://example.com/",
                              "git://example.com/zarptools", "given", include))
            self.assertEqual((second["placeholder_urls"], second["placeholder_maintainer"], second["homepage"],
                              second["source"], second["python_include"]),
                             ("1", "1", "", "", os.path.join(box, "include", "python2.7")))
            self.assertNotEqual(second["commit"], "given")
        finally:
            shutil.rmtree(tmp)


class ArchitectureTableTest(unittest.TestCase):
    def test_the_makefile_and_the_toolchains_follow_the_table(self):
        with open(os.path.join(REPO, "Makefile")) as f:
            makefile = f.read()
        self.assertEqual(re.search(r"^CROSS_ARCHES = (.*)$", makefile, re.M).group(1).split(),
                         list(architectures.ARCHITECTURES))
        for arch, names in architectures.ARCHITECTURES.items():
            with self.subTest(arch):
                self.assertIn("\ncross_triplet_%s = %s\n" % (arch, names["triplet"]), makefile)
                self.assertTrue(os.path.isfile(os.path.join(HERE, names["triplet"] + ".cmake")))


class SourceFieldTest(unittest.TestCase):
    # Where the source lies, in each package's field for it: a repository's URL is the
    # .deb's Vcs-Git, a web page's its Vcs-Browser; the .ipk has opkg's Source for both.
    CASES = [
        ("git://example.com/zarptools", "Vcs-Git"),
        ("ssh://git@example.com/zarptools", "Vcs-Git"),
        ("git+ssh://example.com/zarptools", "Vcs-Git"),
        ("https://example.com/zarptools.git", "Vcs-Git"),
        ("https://example.com/zarptools/", "Vcs-Browser"),
    ]

    def test_each_url_lands_in_its_field(self):
        info = {"arch": "armhf", "version": "1.0.0", "maintainer": "A <a@b>", "homepage": ""}
        for url, deb_field in self.CASES:
            with self.subTest(url):
                for kind, field in (("deb", deb_field), ("ipk", "Source")):
                    control = make_packages.control_text(dict(info, source=url), kind, "armhf", 100)
                    fields = [line.split(":")[0] for line in control.splitlines() if url in line]
                    self.assertEqual(fields, [field], control)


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
