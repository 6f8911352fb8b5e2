#!/usr/bin/env python3
"""The receivers' packages, unpacked with the standard tools (dpkg-deb, ar, tar).

    ZARP_PACKAGE_DIR=build-package ZARP_RELEASE_BUILDS="build-release/aarch64 ..." test_packages.py

Run by `make package` after the packages are built, on each architecture's packages
(ZARP_RELEASE_BUILDS: the release builds they were made of; unset, every build in
build-release/).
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


def release_builds():
    given = os.environ.get("ZARP_RELEASE_BUILDS")
    if given:
        return given.split()
    root = os.path.join(REPO, "build-release")
    return sorted(os.path.join(root, name) for name in (os.listdir(root) if os.path.isdir(root) else [])
                  if os.path.isfile(os.path.join(root, name, "package-info.txt")))


# What each architecture's packages are called and hold, as packaging/README.md gives
# them: (dpkg architecture, opkg architectures, words of the description, readelf's
# class and machine, words of its flags, newest glibc symbol version).
ARCHITECTURES = {
    "aarch64": ("arm64", ["aarch64"], "64-bit ARM", "ELF64", "AArch64", [], "2.17"),
    "armhf": ("armhf", ["armv7ahf-neon", "cortexa15hf-neon-vfpv4", "cortexa9hf-neon", "armv7ahf-vfp-neon"],
              "32-bit ARM", "ELF32", "ARM", ["hard-float ABI"], "2.4"),
    "mipsel": ("mipsel", ["mips32el"], "32-bit MIPS", "ELF32", "MIPS R3000", ["o32"], "2.3"),
}
# (The mipsel object's flags may say mips32r2, taken from the C library's start files:
# that it holds no release-2 instruction, check_abi.py reads from its code.)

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


def build_info(build):
    """What CMake wrote of a release build (package-info.txt)."""
    with open(os.path.join(build, "package-info.txt")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def is_git_url(url):
    return bool(re.match(r"(git|ssh|git\+ssh)://", url) or url.endswith((".git", ".git/")))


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


def the_package(architecture, suffix):
    """The one package of PACKAGE_DIR whose name ends in _<architecture><suffix>."""
    names = [n for n in os.listdir(PACKAGE_DIR) if n.endswith("_" + architecture + suffix)]
    if len(names) != 1:
        raise AssertionError("expected one *_%s%s in %s, found %s" % (architecture, suffix, PACKAGE_DIR, names))
    return os.path.join(PACKAGE_DIR, names[0])


def readelf_header(path):
    out = run("readelf", "-h", path, env=dict(os.environ, LC_ALL="C")).decode()
    return dict((k.strip(), v.strip()) for k, _, v in (l.partition(":") for l in out.splitlines()) if v)


class PackageChecks:
    """What every package must show; each subclass unpacks its own format, and is made
    once per architecture (arch, build, info, architecture: the package's own name)."""
    arch = build = info = architecture = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zarp-package-")
        self.expected = ARCHITECTURES[self.arch]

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
        self.assertEqual(fields.get("Homepage"), os.environ.get("ZARP_HOMEPAGE") or None)
        source = os.environ.get("ZARP_SOURCE")
        source_field = self.source_field(source) if source else None
        self.assertEqual({k: v for k, v in fields.items() if k in ("Source", "Vcs-Git", "Vcs-Browser")},
                         {source_field: source} if source else {})
        summary, _, long_text = fields["Description"].partition("\n")
        self.assertTrue(summary.strip() and long_text.strip())
        self.assertIn("for %s" % self.expected[2], " ".join(long_text.split()))
        size_kib = int(fields["Installed-Size"])
        self.assertGreaterEqual(size_kib * 1024, os.path.getsize(self.extracted_object()))

    def test_a_build_that_is_no_release_says_so(self):
        fields = parse_control(self.control())
        placeholders = expected_urls() == placeholder_urls()
        maintainer = expected_maintainer() == placeholder_maintainer()
        host_headers = self.info["host_headers"] == "1"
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
        self.assertEqual(fields["arch"], self.arch)
        self.assertEqual([fields["main_url"], fields["search_url"]], expected_urls())
        self.assertEqual(fields["headers"], "build-machine" if self.info["host_headers"] == "1" else "target")
        self.assertEqual(fields["unicode"], "ucs2")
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

    def test_the_object_is_a_shared_object_of_the_architecture(self):
        _, _, _, elf_class, machine, flags, _ = self.expected
        header = readelf_header(self.extracted_object())
        self.assertEqual(header["Class"], elf_class)
        self.assertTrue(header["Type"].startswith("DYN"), header["Type"])
        self.assertEqual(header["Machine"], machine)
        self.assertIn("little endian", header["Data"])
        for flag in flags:
            self.assertIn(flag, [f.strip() for f in header["Flags"].split(",")])

    def test_the_object_passes_the_abi_checks(self):
        check = subprocess.run([sys.executable, os.path.join(HERE, "check_abi.py"), "--machine", self.arch,
                                "--glibc-max", self.expected[6], self.extracted_object()],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class DebChecks(PackageChecks):
    depends = "python-core | libpython2.7-stdlib"

    @staticmethod
    def source_field(url):
        # dpkg's Source names a source package: the URL is a repository's or a web page's.
        return "Vcs-Git" if is_git_url(url) else "Vcs-Browser"

    def setUp(self):
        super().setUp()
        self.path = the_package(self.architecture, ".deb")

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
        # A box's own architecture; here it is a foreign one that dpkg must know.
        added = self.dpkg(root, "--add-architecture", self.architecture)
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
            f.write("Package: %s\nVersion: 2.7.18\nArchitecture: %s\nMaintainer: box <box@example.org>\n"
                    "Description: stand-in for the image's Python 2.7\n" % (name, self.architecture))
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


class IpkChecks(PackageChecks):
    depends = "python-core"

    @staticmethod
    def source_field(url):
        return "Source"  # opkg's Source is where the source lies

    def setUp(self):
        super().setUp()
        self.path = the_package(self.architecture, ".ipk")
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


class ArchitecturePackagesChecks:
    """What the packages of one architecture show together (arch, build, info)."""

    def packages(self):
        """A test of each package of the architecture, to unpack it with: the .deb, each .ipk."""
        tests = [DEB_TESTS[self.arch]("test_control_fields")]
        for name in ARCHITECTURES[self.arch][1]:
            tests.append(IPK_TESTS[self.arch]("test_control_fields"))
            tests[-1].architecture = name
        return tests

    def test_one_object_in_every_package(self):
        objects = {}
        for test in self.packages():
            test.setUp()
            try:
                with open(test.extracted_object(), "rb") as f:
                    objects[os.path.basename(test.path)] = f.read()
            finally:
                test.tearDown()
        self.assertEqual(len(set(objects.values())), 1, sorted(objects))

    def test_the_ipks_differ_in_their_architecture_alone(self):
        # One .ipk per opkg architecture name (packaging/README.md): the same data, and
        # the same control file but for its Architecture.
        tests = self.packages()[1:]
        seen = []
        for test in tests:
            test.setUp()
            try:
                with open(os.path.join(test.members, "data.tar.gz"), "rb") as f:
                    data = f.read()
                control = test.control()
            finally:
                test.tearDown()
            self.assertIn("\nArchitecture: %s\n" % test.architecture, control)
            seen.append((data, control.replace("\nArchitecture: %s\n" % test.architecture, "\n")))
        self.assertEqual(len(set(seen)), 1)

    def test_the_arm_object_runs_on_every_core_its_names_are_for(self):
        # ARMv7-A with VFPv3-D16 and no NEON: what every core of the four opkg names has.
        if self.arch != "armhf":
            self.skipTest("the ARM object's build attributes")
        test = self.packages()[0]
        test.setUp()
        try:
            attributes = run("readelf", "-A", test.extracted_object(), env=dict(os.environ, LC_ALL="C")).decode()
        finally:
            test.tearDown()
        self.assertRegex(attributes, r"Tag_CPU_arch: v7\n")
        self.assertRegex(attributes, r"Tag_CPU_arch_profile: Application\n")
        self.assertRegex(attributes, r"Tag_FP_arch: VFPv3-D16\n")
        self.assertRegex(attributes, r"Tag_ABI_VFP_args: VFP registers\n")
        self.assertNotIn("Tag_Advanced_SIMD_arch", attributes)

    def test_rebuilding_gives_the_same_bytes(self):
        # The time stamp the packages were made with: that of their first ar member.
        ipk = the_package(ARCHITECTURES[self.arch][1][0], ".ipk")
        with open(ipk, "rb") as f:
            epoch = int(f.read(8 + 28)[8 + 16:].decode())
        out = tempfile.mkdtemp(prefix="zarp-rebuild-")
        try:
            run(sys.executable, os.path.join(HERE, "make_packages.py"), "--build-dir", self.build, "--out", out,
                env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)))
            again = sorted(os.listdir(out))
            self.assertEqual(len(again), 1 + len(ARCHITECTURES[self.arch][1]), again)
            for name in again:
                with self.subTest(name):
                    with open(os.path.join(PACKAGE_DIR, name), "rb") as f:
                        first = f.read()
                    with open(os.path.join(out, name), "rb") as f:
                        self.assertEqual(f.read(), first)
        finally:
            shutil.rmtree(out)


class PackageFolderTest(unittest.TestCase):
    def test_the_package_folder_holds_the_packages_alone(self):
        # What a distributor copies with build-package/*: the packages, nothing else.
        expected = []
        for build in release_builds():
            deb, ipks = ARCHITECTURES[build_info(build)["arch"]][:2]
            expected += [deb + ".deb"] + [name + ".ipk" for name in ipks]
        names = os.listdir(PACKAGE_DIR)
        self.assertTrue(all(n.startswith(PACKAGE + "_" + project_version()) for n in names), names)
        self.assertEqual(sorted(n.rpartition("_")[2] for n in names), sorted(expected))


# The test classes of each architecture built: DebTest_armhf, IpkTest_armhf (its first
# opkg name; the others are held against it), PackagesTest_armhf.
DEB_TESTS, IPK_TESTS = {}, {}
for _build in release_builds():
    _info = build_info(_build)
    _arch = _info["arch"]
    _common = dict(arch=_arch, build=_build, info=_info)
    DEB_TESTS[_arch] = type("DebTest_" + _arch, (DebChecks, unittest.TestCase),
                            dict(_common, architecture=ARCHITECTURES[_arch][0]))
    IPK_TESTS[_arch] = type("IpkTest_" + _arch, (IpkChecks, unittest.TestCase),
                            dict(_common, architecture=ARCHITECTURES[_arch][1][0]))
    globals()[DEB_TESTS[_arch].__name__] = DEB_TESTS[_arch]
    globals()[IPK_TESTS[_arch].__name__] = IPK_TESTS[_arch]
    globals()["PackagesTest_" + _arch] = type("PackagesTest_" + _arch, (ArchitecturePackagesChecks, unittest.TestCase),
                                              _common)


if __name__ == "__main__":
    unittest.main(verbosity=2)
