#!/usr/bin/env python3
"""The receivers' packages, unpacked with the standard tools (dpkg-deb, ar, tar).

    ZARP_PACKAGE_DIR=build-package ZARP_CROSS_BUILD=build-cross test_packages.py

Run by `make package` after the packages are built.
"""

import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
PACKAGE_DIR = os.environ.get("ZARP_PACKAGE_DIR") or os.path.join(REPO, "build-package")
CROSS_BUILD = os.environ.get("ZARP_CROSS_BUILD") or os.path.join(REPO, "build-cross")

PACKAGE = "enigma2-plugin-extensions-zarpvod-tools"
INSTALLED = "usr/lib/enigma2/python/Plugins/Extensions/ZarpVod/src/zarptools.so"
INSTALLED_STUBS = "usr/lib/enigma2/python/Plugins/Extensions/ZarpVod/src/zarptools.pyi"
sys.path.insert(0, HERE)
import ident  # noqa: E402


def project_version():
    """The version of the project() line of CMakeLists.txt, read here on its own."""
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        match = re.search(r"project\(\s*zarptools\s+VERSION\s+([0-9][0-9.]*)", f.read())
    return match.group(1)


def placeholder_urls():
    """The placeholder service URLs, read from cmake/ZarpEndpoints.cmake on their own."""
    with open(os.path.join(REPO, "cmake", "ZarpEndpoints.cmake")) as f:
        text = f.read()
    return [re.search(r'set\(%s_PLACEHOLDER "([^"]+)"\)' % name, text).group(1)
            for name in ("ZARP_MAIN_URL", "ZARP_SEARCH_URL")]


def expected_urls():
    """The URLs `make package` was given (ZARP_MAIN_URL, ZARP_SEARCH_URL), else the placeholders."""
    given = [os.environ.get(name) or None for name in ("ZARP_MAIN_URL", "ZARP_SEARCH_URL")]
    return [url or placeholder for url, placeholder in zip(given, placeholder_urls())]


def placeholder_maintainer():
    """The placeholder maintainer, read from cmake/ZarpRelease.cmake on its own."""
    with open(os.path.join(REPO, "cmake", "ZarpRelease.cmake")) as f:
        return re.search(r'set\(ZARP_MAINTAINER_PLACEHOLDER "([^"]+)"\)', f.read()).group(1)


def expected_maintainer():
    return os.environ.get("ZARP_MAINTAINER") or placeholder_maintainer()


def changelog_versions():
    """The versions CHANGELOG.md has entries for, newest first, read here on their own."""
    with open(os.path.join(REPO, "CHANGELOG.md"), encoding="utf-8") as f:
        return re.findall(r"^## \[?([0-9][^\s\]]*)", f.read(), re.M)


def built_with_host_headers():
    """Whether the cross build took this machine's headers: no receiver headers were given,
    neither as ZARP_TARGET_PYTHON_INCLUDE nor inside a ZARP_TARGET_SYSROOT."""
    with open(os.path.join(CROSS_BUILD, "CMakeCache.txt")) as f:
        cache = dict(re.findall(r"^(ZARP_TARGET_\w+):\w+=(.*)$", f.read(), re.M))
    if cache.get("ZARP_TARGET_PYTHON_INCLUDE"):
        return False
    sysroot = cache.get("ZARP_TARGET_SYSROOT")
    return not (sysroot and os.path.isfile(os.path.join(sysroot, "usr", "include", "python2.7", "Python.h")))


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, **kwargs).stdout


def parse_control(text):
    fields, key = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def the_package(suffix):
    names = [n for n in os.listdir(PACKAGE_DIR) if n.endswith(suffix)]
    if len(names) != 1:
        raise AssertionError("expected one %s in %s, found %s" % (suffix, PACKAGE_DIR, names))
    return os.path.join(PACKAGE_DIR, names[0])


def readelf_header(path):
    out = run("readelf", "-h", path, env=dict(os.environ, LC_ALL="C")).decode()
    return dict((k.strip(), v.strip()) for k, _, v in (l.partition(":") for l in out.splitlines()) if v)


class PackageChecks:
    """What both packages must show; each subclass unpacks its own format."""
    architecture = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zarp-package-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_control_fields(self):
        fields = parse_control(self.control())
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertTrue(fields["Version"].startswith(project_version()), fields["Version"])
        self.assertEqual(fields["Architecture"], self.architecture)
        self.assertEqual(fields["Depends"], self.depends)
        self.assertEqual(fields["Maintainer"], expected_maintainer())
        self.assertEqual(fields["License"], "GPL-2.0-or-later")
        for field, setting in (("Homepage", "ZARP_HOMEPAGE"), (self.source_field, "ZARP_SOURCE")):
            self.assertEqual(fields.get(field), os.environ.get(setting) or None, field)
        summary, _, long_text = fields["Description"].partition("\n")
        self.assertTrue(summary.strip() and long_text.strip())
        size_kib = int(fields["Installed-Size"])
        self.assertGreaterEqual(size_kib * 1024, os.path.getsize(self.extracted_object()))

    def test_a_build_that_is_no_release_says_so(self):
        fields = parse_control(self.control())
        placeholders = expected_urls() == placeholder_urls()
        maintainer = expected_maintainer() == placeholder_maintainer()
        host_headers = built_with_host_headers()
        version, description = fields["Version"], fields["Description"]
        self.assertEqual("placeholder.urls" in version, placeholders, version)
        self.assertEqual("placeholder.maintainer" in version, maintainer, version)
        self.assertEqual("pc.headers" in version, host_headers, version)
        if placeholders or maintainer or host_headers:
            # "~" sorts before the release: the release of this version replaces it.
            self.assertTrue(version.startswith(project_version() + "~"), version)
            self.assertIn("NOT FOR RELEASE", description.partition("\n")[0])
        else:
            self.assertEqual(version, project_version())
            self.assertNotIn("NOT FOR RELEASE", description)
        text = " ".join(description.split())
        self.assertEqual("placeholder service URLs" in text, placeholders, text)
        self.assertEqual("placeholder maintainer" in text, maintainer, text)
        self.assertEqual("own Python 2.7 headers" in text, host_headers, text)
        self.assertIn("_%s_%s." % (version, self.architecture), os.path.basename(self.path))

    def test_the_object_holds_the_service_urls(self):
        with open(self.extracted_object(), "rb") as f:
            data = f.read()
        for url in expected_urls():
            self.assertIn(b"\0" + url.encode() + b"\0", data, url)

    def test_the_version_has_its_changelog_entry(self):
        version = parse_control(self.control())["Version"]
        self.assertEqual(changelog_versions()[0], project_version())
        self.assertEqual(version.split("~")[0], changelog_versions()[0])

    def test_the_object_identifies_itself(self):
        with open(self.extracted_object(), "rb") as f:
            texts = ident.texts_in(f.read())
        self.assertEqual(len(texts), 1, texts)
        fields = ident.parse(texts[0])
        self.assertIsNotNone(fields, texts[0])
        self.assertEqual(fields["version"], project_version())
        self.assertEqual([fields["main_url"], fields["search_url"]], expected_urls())
        self.assertEqual(fields["headers"], "build-machine" if built_with_host_headers() else "target")
        # ident.py reads it from the package itself, as a distributor would.
        out = run(sys.executable, os.path.join(HERE, "ident.py"), "--raw", self.path).decode()
        self.assertEqual(out, texts[0] + "\n")

    def test_the_stubs_come_with_the_object(self):
        stubs = os.path.join(os.path.dirname(self.extracted_object()), "zarptools.pyi")
        with open(stubs, "rb") as packaged, open(os.path.join(REPO, "src", "zarptools.pyi"), "rb") as source:
            self.assertEqual(packaged.read(), source.read())

    def test_layout_ownership_and_modes(self):
        members = self.data_members()
        files = [m for m in members if not m.isdir()]
        self.assertEqual(sorted(m.name.lstrip("./") for m in files), sorted([INSTALLED, INSTALLED_STUBS]))
        self.assertTrue(all(m.isreg() for m in files))
        installed_dirs = {"/".join(INSTALLED.split("/")[:i]) for i in range(1, INSTALLED.count("/") + 1)}
        self.assertEqual({m.name.strip("./") for m in members if m.isdir()} - {""}, installed_dirs)
        for member in members:
            with self.subTest(member.name):
                self.assertEqual((member.uid, member.gid, member.uname, member.gname), (0, 0, "root", "root"))
                self.assertEqual(member.mode, 0o755 if member.isdir() else 0o644)

    def test_the_object_is_an_aarch64_shared_object(self):
        header = readelf_header(self.extracted_object())
        self.assertEqual(header["Class"], "ELF64")
        self.assertTrue(header["Type"].startswith("DYN"), header["Type"])
        self.assertEqual(header["Machine"], "AArch64")
        self.assertIn("little endian", header["Data"])

    def test_the_object_passes_the_abi_checks(self):
        check = subprocess.run([sys.executable, os.path.join(HERE, "check_abi.py"), "--machine", "aarch64",
                                self.extracted_object()], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class DebTest(PackageChecks, unittest.TestCase):
    architecture = "arm64"
    depends = "python-core | libpython2.7-stdlib"
    source_field = "Vcs-Browser"

    def setUp(self):
        super().setUp()
        self.path = the_package(".deb")

    def control(self):
        return run("dpkg-deb", "--field", self.path).decode()

    def data_members(self):
        tar_path = os.path.join(self.tmp, "data.tar")
        with open(tar_path, "wb") as f:
            f.write(run("dpkg-deb", "--fsys-tarfile", self.path))
        with tarfile.open(tar_path) as tar:
            return tar.getmembers()

    def extracted_object(self):
        root = os.path.join(self.tmp, "root")
        if not os.path.isdir(root):
            run("dpkg-deb", "-x", self.path, root)
        return os.path.join(root, INSTALLED)

    def test_md5sums_match_the_object(self):
        control = os.path.join(self.tmp, "control")
        run("dpkg-deb", "-e", self.path, control)
        with open(os.path.join(control, "md5sums")) as f:
            sums = dict(reversed(line.split("  ", 1)) for line in f.read().splitlines())
        self.assertEqual(sorted(sums), sorted([INSTALLED, INSTALLED_STUBS]))
        root = os.path.dirname(self.extracted_object())[:-len(os.path.dirname(INSTALLED))]
        for name, digest in sums.items():
            self.assertEqual(run("md5sum", os.path.join(root, name)).decode().split()[0], digest, name)

    def box_root(self, name):
        """An empty dpkg root, as a box's file system would hold it."""
        if not shutil.which("dpkg"):
            self.skipTest("no dpkg")
        root = os.path.join(self.tmp, name)
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        open(os.path.join(admin, "status"), "w").close()
        # A box's own architecture is arm64; here it is a foreign one that dpkg must know.
        added = self.dpkg(root, "--add-architecture", "arm64")
        self.assertEqual(added.returncode, 0, added.stderr)
        return root

    def dpkg(self, root, *args):
        return subprocess.run(["dpkg", "--root=" + root, "--log=/dev/null", "--force-architecture",
                               "--force-not-root", "--force-script-chrootless"] + list(args),
                              capture_output=True, text=True)

    def install_stand_in(self, root, name):
        """An empty package called `name`, installed: what the image's Python is called there."""
        tree = os.path.join(self.tmp, "stand-in-" + name)
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write("Package: %s\nVersion: 2.7.18\nArchitecture: arm64\nMaintainer: box <box@example.org>\n"
                    "Description: stand-in for the image's Python 2.7\n" % name)
        deb = tree + ".deb"
        run("dpkg-deb", "--root-owner-group", "--build", tree, deb)
        installed = self.dpkg(root, "-i", deb)
        self.assertEqual(installed.returncode, 0, installed.stderr)

    def assert_installed(self, root):
        self.assertTrue(os.path.isfile(os.path.join(root, INSTALLED)))
        with open(os.path.join(root, "var", "lib", "dpkg", "status")) as f:
            self.assertIn("Package: %s\nStatus: install ok installed" % PACKAGE, f.read())

    def test_dpkg_installs_it_where_the_python_has_either_name(self):
        # OpenEmbedded-built images call their Python 2.7 python-core; images of
        # Debian's naming have libpython2.7-stdlib under python2.7 and libpython2.7.
        for python in ("python-core", "libpython2.7-stdlib"):
            with self.subTest(python):
                root = self.box_root("box-" + python)
                self.install_stand_in(root, python)
                installed = self.dpkg(root, "-i", self.path)
                self.assertEqual(installed.returncode, 0, installed.stderr)
                self.assert_installed(root)

    def test_dpkg_refuses_it_where_there_is_no_python(self):
        root = self.box_root("box-without-python")
        refused = self.dpkg(root, "-i", self.path)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("python-core | libpython2.7-stdlib", refused.stderr)
        # With the check forced off it still lands where the plugin imports it.
        forced = self.dpkg(root, "--force-depends", "-i", self.path)
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assert_installed(root)


class IpkTest(PackageChecks, unittest.TestCase):
    architecture = "aarch64"
    depends = "python-core"
    source_field = "Source"

    def setUp(self):
        super().setUp()
        self.path = the_package(".ipk")
        self.members = os.path.join(self.tmp, "members")
        os.makedirs(self.members)
        run("ar", "x", os.path.abspath(self.path), cwd=self.members)

    def test_ar_members_in_order_owned_by_root(self):
        self.assertEqual(run("ar", "t", self.path).decode().split(),
                         ["debian-binary", "control.tar.gz", "data.tar.gz"])
        for line in run("ar", "tv", self.path).decode().splitlines():
            self.assertRegex(line, r"^rw-r--r-- 0/0 ")
        with open(os.path.join(self.members, "debian-binary"), "rb") as f:
            self.assertEqual(f.read(), b"2.0\n")

    def test_control_archive_holds_the_control_file(self):
        names = run("tar", "-tzf", os.path.join(self.members, "control.tar.gz")).decode().split()
        self.assertEqual(names, ["./", "./control"])

    def control(self):
        return run("tar", "-xzOf", os.path.join(self.members, "control.tar.gz"), "./control").decode()

    def data_members(self):
        with tarfile.open(os.path.join(self.members, "data.tar.gz")) as tar:
            return tar.getmembers()

    def extracted_object(self):
        root = os.path.join(self.tmp, "root")
        if not os.path.isdir(root):
            os.makedirs(root)
            run("tar", "-xzf", os.path.join(self.members, "data.tar.gz"), "-C", root)
        return os.path.join(root, INSTALLED)


class BothPackagesTest(unittest.TestCase):
    def test_the_package_folder_holds_the_packages_alone(self):
        # What a distributor copies with build-package/*: the two packages, nothing else.
        self.assertEqual(sorted(os.path.splitext(n)[1] for n in os.listdir(PACKAGE_DIR)), [".deb", ".ipk"])

    def test_same_object_in_both(self):
        objects = []
        for test in (DebTest("test_control_fields"), IpkTest("test_control_fields")):
            test.setUp()
            try:
                with open(test.extracted_object(), "rb") as f:
                    objects.append(f.read())
            finally:
                test.tearDown()
        self.assertEqual(objects[0], objects[1])

    def test_rebuilding_gives_the_same_bytes(self):
        if not os.path.isfile(os.path.join(CROSS_BUILD, "package-info.txt")):
            self.skipTest("no cross build at %s" % CROSS_BUILD)
        # The time stamp the packages were made with: that of their first ar member.
        with open(the_package(".ipk"), "rb") as f:
            epoch = int(f.read(8 + 28)[8 + 16:].decode())
        out = tempfile.mkdtemp(prefix="zarp-rebuild-")
        try:
            run(sys.executable, os.path.join(HERE, "make_packages.py"), "--build-dir", CROSS_BUILD, "--out", out,
                env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
            for suffix in (".deb", ".ipk"):
                with self.subTest(suffix):
                    with open(the_package(suffix), "rb") as f:
                        first = f.read()
                    again = [n for n in os.listdir(out) if n.endswith(suffix)]
                    with open(os.path.join(out, again[0]), "rb") as f:
                        self.assertEqual(f.read(), first)
        finally:
            shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
