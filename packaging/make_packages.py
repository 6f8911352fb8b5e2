#!/usr/bin/env python3
"""Builds the receivers' packages from a cross build of the module.

    make_packages.py --build-dir build-release/armhf --out build-release/packages

Writes, for the build's architecture (packaging/architectures.py), PACKAGE_VERSION_DEB.deb
(built with dpkg-deb) and one PACKAGE_VERSION_IPK.ipk per opkg architecture name (an ar
archive of debian-binary, control.tar.gz and data.tar.gz, the opkg layout), and nothing
else, into the --out folder; the staging tree lies in the build directory. Each installs
the stripped zarptools.so and its type stubs zarptools.pyi at INSTALL_DIR.

    make_packages.py --check-changelog
    make_packages.py --clear build-package

say, in one line, whether CHANGELOG.md has the entry of the project() version of
CMakeLists.txt (`make package` asks before it builds anything), and remove every package
of ours from a folder (`make package` does first, so that no old one is left there
whatever happens next; other files stay).

The version comes from the project() line of CMakeLists.txt, by way of the build's
package-info.txt, and must have its entry in CHANGELOG.md. A build that is no release
says so in the version (a "~" suffix, which sorts before the release) and in the
description: built with the placeholder service URLs (~placeholder.urls), with the
placeholder maintainer (~placeholder.maintainer), or against this machine's Python
headers (~pc.headers).

    make_packages.py --build-dir build-release/aarch64 --build-dir ... --out build-package --report

prints what was built of those builds, and what makes it no release, as the last lines of
`make package`.
The bytes depend only on the object, the stubs and the build's settings: every entry
belongs to root:root, directories are 0755 and files 0644, and every time stamp is
SOURCE_DATE_EPOCH (default: the time of the last commit, else 0).
"""

import argparse
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import textwrap

from architectures import ARCHITECTURES

PACKAGE = "enigma2-plugin-extensions-zarpvod-tools"
INSTALL_DIR = "usr/lib/enigma2/python/Plugins/Extensions/ZarpVod/src"
OBJECT = "zarptools.so"
STUBS = "zarptools.pyi"
LICENSE = "GPL-2.0-or-later"
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The image's Python 2.7 runtime (the module runs inside the process that embeds it and
# imports its standard library), under the names each kind of image gives it:
# - images built with OpenEmbedded call it python-core, whichever package manager
#   they use (OpenEmbedded's deb packaging keeps its package names);
# - images of Debian's naming split it into python2.7, libpython2.7 (what a program that
#   embeds the interpreter links) and libpython2.7-stdlib (the standard library), which
#   both of the others depend on; there is no python-core.
# dpkg accepts the .deb when either alternative is installed; opkg images are
# OpenEmbedded's, so the .ipk names python-core alone.
DEPENDS = {"deb": "python-core | libpython2.7-stdlib", "ipk": "python-core"}
SUMMARY = "native tools module of the ZarpVod plugin"
NOT_FOR_RELEASE = " (NOT FOR RELEASE)"
DESCRIPTION = (
    "The catalogue model, service requests and host utilities of the ZarpVod\n"
    "video-on-demand plugin for Enigma2, as a CPython 2.7 extension module\n"
    "(src.zarptools) for %s receivers.")
# A ZARP_SOURCE that names a git repository rather than a web page: dpkg's field for it
# is Vcs-Git (Vcs-Browser is a page to look at).
GIT_URL = re.compile(r"^(git|ssh|git\+ssh)://|\.git/?$")


def fail(message):
    sys.stderr.write("make_packages: %s\n" % message)
    sys.exit(1)


def read_build_info(build_dir):
    path = os.path.join(build_dir, "package-info.txt")
    if not os.path.isfile(path):
        fail("%s is missing: is %s a cross build (make cross)?" % (path, build_dir))
    with open(path) as f:
        info = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    for key in ("version", "arch", "strip", "main_url", "search_url", "placeholder_urls", "host_headers",
                "maintainer", "placeholder_maintainer"):
        if not info.get(key):
            fail("%s has no %s" % (path, key))
    if info["arch"] not in ARCHITECTURES:
        fail("no package architecture known for %s (packaging/architectures.py)" % info["arch"])
    return info


def source_date_epoch(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        run = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True)
        if run.returncode == 0 and run.stdout.strip():
            return int(run.stdout.strip())
    except OSError:
        pass
    return 0


def release_notes(info):
    """(version suffixes, one line each of what makes this build no release)."""
    suffixes, notes = [], []
    if info.get("placeholder_urls") == "1":
        suffixes.append("placeholder.urls")
        notes.append("NOT FOR RELEASE: built with the placeholder service URLs %s and %s "
                     "(set ZARP_MAIN_URL and ZARP_SEARCH_URL)" % (info["main_url"], info["search_url"]))
    if info.get("placeholder_maintainer") == "1":
        suffixes.append("placeholder.maintainer")
        notes.append("NOT FOR RELEASE: built with the placeholder maintainer %s (set ZARP_MAINTAINER)"
                     % info["maintainer"])
    if info.get("host_headers") == "1":
        suffixes.append("pc.headers")
        notes.append("NOT FOR RELEASE: built against the build machine's own Python 2.7 headers, as a smoke "
                     "test (set ZARP_TARGET_PYTHON_INCLUDE or ZARP_TARGET_SYSROOT)")
    return suffixes, notes


def package_version(info):
    suffixes, _ = release_notes(info)
    return info["version"] + ("~" + "+".join(suffixes) if suffixes else "")


def source_field(kind, url):
    """The control field that names where the source lies, for a package of `kind`."""
    # opkg's Source names where the source lies; dpkg's names the source package, so the
    # .deb has Vcs-Git for a repository and Vcs-Browser for a web page.
    if kind == "ipk":
        return "Source"
    return "Vcs-Git" if GIT_URL.search(url or "") else "Vcs-Browser"


def control_text(info, kind, architecture, installed_size):
    _, notes = release_notes(info)
    summary = SUMMARY + (NOT_FOR_RELEASE if notes else "")
    description = (DESCRIPTION % ARCHITECTURES[info["arch"]]["title"]).splitlines()
    for note in notes:
        description += ["."] + textwrap.wrap(note, 76)
    fields = [
        ("Package", PACKAGE),
        ("Version", package_version(info)),
        ("Architecture", architecture),
        ("Maintainer", info["maintainer"]),
        ("Depends", DEPENDS[kind]),
        ("Section", "misc"),
        ("Priority", "optional"),
        ("License", LICENSE),
        ("Homepage", info.get("homepage")),
        (source_field(kind, info.get("source")), info.get("source")),
        ("Installed-Size", str(installed_size)),
        ("Description", summary + "\n" + "\n".join(" " + line for line in description)),
    ]
    return "".join("%s: %s\n" % field for field in fields if field[1])


def changelog_versions(path=os.path.join(REPO, "CHANGELOG.md")):
    """The versions CHANGELOG.md has entries for ("## 1.0.0 - 2026-12-24"), newest first."""
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [m.group(1) for m in (re.match(r"^## \[?([0-9][0-9A-Za-z.+~-]*)\]?(\s|$)", line) for line in f) if m]


def installed_size_kib(file_sizes):
    # dpkg's reckoning: each file rounded up to KiB, one KiB per directory.
    return sum((size + 1023) // 1024 for size in file_sizes) + len(INSTALL_DIR.split("/"))


def build_deb(stage, out_path, files, control, epoch):
    """The .deb, through dpkg-deb, from a staged tree with fixed modes and times."""
    if not shutil.which("dpkg-deb"):
        fail("dpkg-deb not found (apt-get install dpkg)")
    root = os.path.join(stage, "deb")
    shutil.rmtree(root, ignore_errors=True)
    target_dir = os.path.join(root, INSTALL_DIR)
    os.makedirs(target_dir)
    os.makedirs(os.path.join(root, "DEBIAN"))
    sums = []
    for name, data in files:
        with open(os.path.join(target_dir, name), "wb") as f:
            f.write(data)
        sums.append("%s  %s/%s\n" % (hashlib.md5(data).hexdigest(), INSTALL_DIR, name))
    with open(os.path.join(root, "DEBIAN", "control"), "w", encoding="utf-8") as f:
        f.write(control)
    with open(os.path.join(root, "DEBIAN", "md5sums"), "w") as f:
        f.write("".join(sums))
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for name in filenames:
            os.chmod(os.path.join(dirpath, name), 0o644)
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        for name in filenames + dirnames:
            os.utime(os.path.join(dirpath, name), (epoch, epoch))
        os.utime(dirpath, (epoch, epoch))
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    run = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z9", "--build", root, out_path],
                         capture_output=True, text=True, env=env)
    if run.returncode != 0:
        fail("dpkg-deb: %s" % run.stderr.strip())


def tar_gz(entries, epoch):
    """A gzip-compressed tar of (name, bytes or None for a directory), owned by root."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.mode = 0o644
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return gzip.compress(raw.getvalue(), compresslevel=9, mtime=epoch)


def ar_archive(members, epoch):
    """A common-format ar archive, as dpkg writes it: short names, no symbol table."""
    out = [b"!<arch>\n"]
    for name, data in members:
        header = "%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name, epoch, 0, 0, "100644", len(data))
        assert len(header) == 60
        out.append(header.encode("ascii"))
        out.append(data)
        if len(data) % 2:
            out.append(b"\n")
    return b"".join(out)


def build_ipk(out_path, files, control, epoch):
    directories = ["./"]
    for i, _ in enumerate(INSTALL_DIR.split("/")):
        directories.append("./" + "/".join(INSTALL_DIR.split("/")[:i + 1]) + "/")
    data = tar_gz([(d, None) for d in directories]
                  + [("./%s/%s" % (INSTALL_DIR, name), data) for name, data in files], epoch)
    control_tar = tar_gz([("./", None), ("./control", control.encode("utf-8"))], epoch)
    with open(out_path, "wb") as f:
        f.write(ar_archive([("debian-binary", b"2.0\n"), ("control.tar.gz", control_tar),
                            ("data.tar.gz", data)], epoch))


def project_version(path=os.path.join(REPO, "CMakeLists.txt")):
    with open(path, encoding="utf-8") as f:
        match = re.search(r"project\(\s*zarptools\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not match:
        fail("%s has no project(zarptools VERSION ...)" % path)
    return match.group(1)


def check_changelog(version):
    if version not in changelog_versions():
        fail("CHANGELOG.md has no entry \"## %s\" for the project's version: add one" % version)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", action="append", default=[],
                        help="a cross build directory (make cross); --report takes several")
    parser.add_argument("--out", help="where the packages are written")
    parser.add_argument("--report", action="store_true",
                        help="only say which packages are there and whether they are fit for release")
    parser.add_argument("--check-changelog", action="store_true",
                        help="only check that CHANGELOG.md has the project version's entry")
    parser.add_argument("--clear", metavar="DIR",
                        help="only remove every package of ours (any version and architecture) from DIR, "
                             "and DIR when that leaves it empty")
    args = parser.parse_args(argv)

    if args.check_changelog:
        check_changelog(project_version())
        return 0
    if args.clear:
        return clear(args.clear)
    if not args.build_dir or not args.out:
        parser.error("--build-dir and --out are needed")
    infos = [read_build_info(build_dir) for build_dir in args.build_dir]
    if args.report:
        return report(infos, args.out)
    if len(infos) != 1:
        parser.error("one --build-dir at a time")
    info, build_dir = infos[0], args.build_dir[0]
    built = os.path.join(build_dir, "pkg", "src", OBJECT)
    stubs = os.path.join(build_dir, "pkg", "src", STUBS)
    for path in (built, stubs):
        if not os.path.isfile(path):
            fail("%s is missing: build it first (make cross)" % path)
    check_changelog(info["version"])
    epoch = source_date_epoch(REPO)

    # The work stays in the build directory: --out receives the packages alone.
    stage = os.path.join(build_dir, "package-stage")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    os.makedirs(args.out, exist_ok=True)
    arch = ARCHITECTURES[info["arch"]]
    names = {arch["deb"] + ".deb"} | {name + ".ipk" for name in arch["ipk"]}
    for name in os.listdir(args.out):  # this architecture's of an earlier version
        if name.startswith(PACKAGE + "_") and name.split("_")[-1] in names:
            os.remove(os.path.join(args.out, name))
    stripped = os.path.join(stage, OBJECT)
    run = subprocess.run([info["strip"], "--strip-unneeded", "-o", stripped, built], capture_output=True, text=True)
    if run.returncode != 0:
        fail("%s: %s" % (info["strip"], run.stderr.strip()))
    files = []
    for name, path in ((OBJECT, stripped), (STUBS, stubs)):
        with open(path, "rb") as f:
            files.append((name, f.read()))
    size = installed_size_kib(len(data) for _, data in files)

    deb, ipks = package_paths(info, args.out)
    build_deb(stage, deb, files, control_text(info, "deb", arch["deb"], size), epoch)
    for name, ipk in zip(arch["ipk"], ipks):
        build_ipk(ipk, files, control_text(info, "ipk", name, size), epoch)
    for path in [deb] + ipks:
        sys.stdout.write("make_packages: wrote %s\n" % path)
    return 0


def clear(folder):
    if not os.path.isdir(folder):
        return 0
    for name in os.listdir(folder):
        if name.startswith(PACKAGE + "_") and name.endswith((".deb", ".ipk")):
            os.remove(os.path.join(folder, name))
    if not os.listdir(folder):
        os.rmdir(folder)
    return 0


def package_paths(info, out):
    """The .deb and the list of .ipk files of a build."""
    arch = ARCHITECTURES[info["arch"]]
    version = package_version(info)
    name = os.path.join(out, "%s_%s_%%s" % (PACKAGE, version))
    return name % (arch["deb"] + ".deb"), [name % (ipk + ".ipk") for ipk in arch["ipk"]]


def report(infos, out):
    ours = []
    for info in infos:
        deb, ipks = package_paths(info, out)
        ours += [deb] + ipks
    for path in ours:
        if not os.path.isfile(path):
            fail("%s is missing" % path)
        sys.stdout.write("package: %s\n" % path)
    notes = []
    for info in infos:
        whose = "this machine's own" if info.get("host_headers") == "1" else "the receiver's"
        sys.stdout.write("package: %s: built against %s Python %s headers, %s\n"
                         % (info["arch"], whose, info.get("python_version", "?"), info.get("python_include", "?")))
        notes += [note for note in release_notes(info)[1] if note not in notes]
    sys.stdout.write("package: service URLs %s and %s\n" % (infos[0]["main_url"], infos[0]["search_url"]))
    sys.stdout.write("package: maintainer %s\n" % infos[0]["maintainer"])
    others = sorted(set(os.listdir(out)) - set(os.path.basename(p) for p in ours))
    if others:
        sys.stdout.write("package: %s/ also holds %s, which is not ours to ship\n" % (out, ", ".join(others)))
    elif notes:
        sys.stdout.write("package: %s/ holds these %d packages and nothing else\n" % (out, len(ours)))
    else:
        sys.stdout.write("package: %s/ holds these %d packages and nothing else: ship its contents\n"
                         % (out, len(ours)))
    for note in notes:
        sys.stdout.write("package: %s\n" % note)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
