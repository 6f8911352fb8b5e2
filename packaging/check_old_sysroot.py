#!/usr/bin/env python3
"""Builds each receiver's object against an old C library, as a receiver SDK does, and loads it.

    packaging/check_old_sysroot.py [--arch aarch64|armhf|mipsel] [--work DIR] [--keep]
                                   [--python-include DIR] [--jobs N]

Receiver SDKs link against their image's sysroot, whose C library is years older than
this machine's. This check makes such a sysroot for each architecture (every one, or
the one --arch names) from Debian bullseye's C library of that architecture (glibc
2.31: libc6, libc6-dev, linux-libc-dev, libcrypt1, libcrypt-dev), fetched with
`apt-get download` through an apt state of its own under the work directory (the
machine's apt configuration is only read, for its Debian mirror and keyring;
ZARP_DEBIAN_MIRROR overrides the mirror). Debian's cross compiler searches its own,
newer C library before any --sysroot, so the check wraps it into one that takes the C
library's headers, start files and libraries from the sysroot alone, as an SDK's
compiler does. Then, for each architecture, in <work>/<arch>/:

  build  `make cross ZARP_ARCH=<arch>` into <work>/<arch>/build against that sysroot
         and compiler
  abi    packaging/check_abi.py --machine <arch> on the object (its default C library
         limit: GLIBC_2.17 aarch64, 2.4 armhf, 2.3 mipsel)
  load   (with qemu-user: qemu-aarch64-static, qemu-arm-static, qemu-mipsel-static)
         glibc 2.31's own loader opens the object with RTLD_NOW from a small program
         that links libdl (for dlopen) but not libpthread, with stand-ins for the
         interpreter's symbols; nothing of the module is called

Without --python-include the aarch64 build takes this machine's Python 2.7 headers, as
the cross build's smoke test does, and the 32-bit ones those of box/build-python.sh's
interpreter for the architecture (built once, cached). Needs: apt-get, dpkg-deb, the
cross compilers (ZARP_CROSS_PREFIX overrides the one of a single --arch), cmake, make;
qemu-user for the load step (skipped without it). The work directory (default: a new
temporary one) is removed at the end unless --keep or --work is given.
"""

import argparse
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SUITE = "bullseye"
PACKAGES = ["libc6", "libc6-dev", "linux-libc-dev", "libcrypt1", "libcrypt-dev"]
DEFAULT_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


class Failure(Exception):
    pass


class Arch:
    """One receiver architecture: its name (make cross's ZARP_ARCH and check_abi's
    --machine), Debian's name for it, its triplet and its emulator.

    The C library comes from the suite's packages of the architecture itself, or, with
    `cross`, from the same C library's packages for cross compilers (architecture
    "all", under usr/<triplet>/): the suite's long-term support left some
    architectures' own packages off the mirrors, not those."""

    def __init__(self, name, debian, triplet, qemu, cross=False):
        self.name, self.debian, self.triplet, self.qemu, self.cross = name, debian, triplet, qemu, cross

    def packages(self):
        if self.cross:
            # crypt.h, which Python.h includes, is no part of them: the build machine's
            # libcrypt-dev gives it (one text for every architecture).
            return ["libc6-%s-cross" % self.debian, "libc6-dev-%s-cross" % self.debian,
                    "linux-libc-dev-%s-cross" % self.debian, "libcrypt-dev"]
        return PACKAGES

    def apt_arch(self):
        """The architecture apt is told of: the build machine's for the packages for cross compilers."""
        if self.cross:
            return run(["dpkg", "--print-architecture"]).strip()
        return self.debian

    def include_dirs(self, sysroot):
        if self.cross:
            return [os.path.join(sysroot, "usr", self.triplet, "include")]
        return [os.path.join(sysroot, "usr/include", self.triplet), os.path.join(sysroot, "usr/include")]

    def lib_dirs(self, sysroot):
        """The start files' folder first, then the libraries'."""
        if self.cross:
            return [os.path.join(sysroot, "usr", self.triplet, "lib")]
        return [os.path.join(sysroot, "usr/lib", self.triplet), os.path.join(sysroot, "lib", self.triplet)]

    def root(self, sysroot):
        """The folder that holds lib/ as the target's / does, for qemu -L."""
        return os.path.join(sysroot, "usr", self.triplet) if self.cross else sysroot


ARCHES = {
    "aarch64": Arch("aarch64", "arm64", "aarch64-linux-gnu", "qemu-aarch64-static"),
    "armhf": Arch("armhf", "armhf", "arm-linux-gnueabihf", "qemu-arm-static"),
    "mipsel": Arch("mipsel", "mipsel", "mipsel-linux-gnu", "qemu-mipsel-static", cross=True),
}


def say(text):
    print("old-sysroot: " + text, flush=True)


def run(cmd, log=None, **kwargs):
    """Runs cmd; its output goes to log (a path) or is returned. Raises Failure on error."""
    if log:
        with open(log, "ab") as out:
            result = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, **kwargs)
        if result.returncode != 0:
            raise Failure("failed (exit %d): %s (log: %s)" % (result.returncode, shlex.join(cmd), log))
        return ""
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure("failed (exit %d): %s\n%s" % (result.returncode, shlex.join(cmd), result.stdout))
    return result.stdout


def debian_mirror():
    """(URI, keyring) of the machine's first non-security Debian source, as the box's
    interpreter build finds it (ZARP_DEBIAN_MIRROR overrides it)."""
    script = os.path.join(ROOT, "box", "build-python.sh")
    result = subprocess.run(["bash", script, "mirror"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    words = result.stdout.split()
    if result.returncode != 0 or not words:
        raise Failure(result.stderr.strip() or "no Debian mirror found; set ZARP_DEBIAN_MIRROR=<mirror URI>")
    return words[0], words[1] if len(words) > 1 else ""


def fetch_sysroot(arch, work, sysroot):
    """Downloads the suite's C library of `arch` through a private apt state, unpacks it."""
    mirror, keyring = debian_mirror()
    if not keyring or not os.path.exists(keyring):
        keyring = DEFAULT_KEYRING
    if not os.path.exists(keyring):
        raise Failure("no Debian archive keyring (%s); install debian-archive-keyring" % keyring)
    state = os.path.join(work, "apt")
    for sub in ("lists/partial", "archives/partial", "parts", "prefs", "debs"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    open(os.path.join(state, "status"), "w").close()
    sources = os.path.join(state, "sources.list")
    with open(sources, "w") as f:
        f.write("deb [arch=%s signed-by=%s] %s %s main\n" % (arch.apt_arch(), keyring, mirror, SUITE))
    apt = ["apt-get", "-q",
           "-o", "Dir::Etc::SourceList=" + sources, "-o", "Dir::Etc::SourceParts=" + state + "/parts",
           "-o", "Dir::Etc::Preferences=" + state + "/prefs/none",
           "-o", "Dir::Etc::PreferencesParts=" + state + "/prefs",
           "-o", "Dir::State=" + state, "-o", "Dir::State::Lists=" + state + "/lists",
           "-o", "Dir::State::status=" + state + "/status",
           "-o", "Dir::Cache=" + state, "-o", "Dir::Cache::Archives=" + state + "/archives",
           "-o", "APT::Architecture=" + arch.apt_arch(), "-o", "APT::Architectures=" + arch.apt_arch(),
           "-o", "APT::Sandbox::User=root"]
    log = os.path.join(work, "apt.log")
    say("%s: fetching %s's %s C library%s from %s"
        % (arch.name, SUITE, arch.debian, " (its packages for cross compilers)" if arch.cross else "", mirror))
    run(apt + ["update"], log=log)
    debs = os.path.join(state, "debs")
    run(apt + ["download"] + arch.packages(), log=log, cwd=debs)
    for deb in sorted(glob.glob(os.path.join(debs, "*.deb"))):
        if arch.cross and os.path.basename(deb).startswith("libcrypt-dev_"):
            headers = os.path.join(work, "libcrypt-dev")
            run(["dpkg-deb", "-x", deb, headers])
            shutil.copy(os.path.join(headers, "usr/include/crypt.h"), arch.include_dirs(sysroot)[0])
            continue
        run(["dpkg-deb", "-x", deb, sysroot])
    # The packages' absolute links (libpthread.so -> /lib/...) would leave the sysroot.
    for base, dirs, files in os.walk(sysroot):
        for name in dirs + files:
            path = os.path.join(base, name)
            target = os.readlink(path) if os.path.islink(path) else ""
            if target.startswith("/"):
                os.unlink(path)
                os.symlink(os.path.relpath(sysroot + target, base), path)
    version = [path for d in arch.lib_dirs(sysroot) for path in glob.glob(os.path.join(d, "libc-*.so"))]
    say("%s: sysroot %s (%s)" % (arch.name, sysroot, os.path.basename(version[0]) if version else "libc.so.6"))


def sysroot_compiler(arch, work, sysroot, prefix):
    """Writes <work>/bin/<arch>-sysroot-linux-{g++,strip,...}; returns their prefix."""
    real = shutil.which(prefix + "g++")
    if not real:
        raise Failure("%sg++ is missing (apt-get install g++-%s)" % (prefix, arch.triplet))
    gcc_include = run([real, "-print-file-name=include"]).strip()
    gcc_dir = os.path.dirname(gcc_include)
    listing = run([real, "-xc++", "-E", "-v", "/dev/null"])
    searched = listing.split("#include <...> search starts here:")[-1].split("End of search list.")[0]
    # The compiler's own headers (libstdc++'s and gcc's) stay; its C library's go.
    keep = [os.path.normpath(d) for d in searched.split()
            if "/c++/" in d or os.path.normpath(d).startswith(gcc_dir)]
    includes = keep + arch.include_dirs(sysroot)
    flags = ["-nostdinc"]
    for d in includes:
        flags += ["-isystem", d]
    flags += ["-B" + arch.lib_dirs(sysroot)[0] + "/"] + ["-L" + d for d in arch.lib_dirs(sysroot)]
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir, exist_ok=True)
    new_prefix = os.path.join(bindir, arch.name + "-sysroot-linux-")
    with open(new_prefix + "g++", "w") as f:
        f.write("#!/bin/sh\n# %sg++ with the C library of %s alone.\nexec %s %s \"$@\"\n"
                % (prefix, sysroot, shlex.quote(real), " ".join(shlex.quote(x) for x in flags)))
    os.chmod(new_prefix + "g++", 0o755)
    for tool in ("ar", "ranlib", "nm", "strip", "objcopy", "objdump", "readelf"):
        path = shutil.which(prefix + tool)
        if path:
            os.symlink(path, new_prefix + tool)
    return new_prefix


def box_python_include(arch, jobs):
    """The include directory of box/build-python.sh's interpreter for `arch`."""
    result = subprocess.run(["bash", os.path.join(ROOT, "box", "build-python.sh"), "include", arch.name],
                            stdout=subprocess.PIPE, text=True, env=dict(os.environ, ZARP_BOX_JOBS=str(jobs)))
    if result.returncode != 0 or not result.stdout.strip():
        raise Failure("the %s interpreter's headers could not be had (box/build-python.sh include %s)"
                      % (arch.name, arch.name))
    return result.stdout.strip().splitlines()[-1]


def build(arch, work, sysroot, prefix, python_include, jobs):
    build_dir = os.path.join(work, "build")
    cmd = ["make", "-C", ROOT, "cross", "ZARP_ARCH=" + arch.name, "CROSS_BUILD=" + build_dir, "JOBS=%d" % jobs,
           "ZARP_TARGET_SYSROOT=" + sysroot, "ZARP_CROSS_PREFIX=" + prefix]
    if not python_include and arch.name != "aarch64":
        python_include = box_python_include(arch, jobs)
    if python_include:
        cmd.append("ZARP_TARGET_PYTHON_INCLUDE=" + python_include)
    log = os.path.join(work, "build.log")
    say("%s: build: make cross against the sysroot (log: %s)" % (arch.name, log))
    try:
        run(cmd, log=log)
    except Failure:
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        shown = [l for l in lines if "ld: " in l or "error" in l] or lines[-20:]
        raise Failure("build failed:\n  " + "\n  ".join(shown[:20]) + "\n  (log: %s)" % log)
    obj = os.path.join(build_dir, "pkg", "src", "zarptools.so")
    readelf = prefix + "readelf" if os.path.exists(prefix + "readelf") else "readelf"
    needed = [l.split("[")[-1].rstrip("]") for l in run([readelf, "-d", obj]).splitlines() if "(NEEDED)" in l]
    say("%s: build: ok, %s needs %s" % (arch.name, obj, ", ".join(needed)))
    return obj, readelf


def load(arch, work, sysroot, prefix, obj, readelf):
    qemu = shutil.which(arch.qemu)
    if not qemu:
        say("%s: load: skipped (no %s; apt-get install qemu-user-static)" % (arch.name, arch.qemu))
        return
    loaddir = os.path.join(work, "load")
    os.makedirs(loaddir, exist_ok=True)
    names = set()
    for line in run([readelf, "--dyn-syms", "-W", obj]).splitlines():
        cols = line.split()
        if len(cols) >= 8 and cols[6] == "UND" and "@" not in cols[7] \
                and not cols[7].startswith(("_ITM_", "__gmon_start__")):
            names.add(cols[7])
    # The interpreter's symbols, as data the loader can bind; nothing calls them.
    with open(os.path.join(loaddir, "stand_ins.c"), "w") as f:
        f.writelines("char %s[256];\n" % name for name in sorted(names))
    with open(os.path.join(loaddir, "host.c"), "w") as f:
        f.write('#include <dlfcn.h>\n#include <stdio.h>\n'
                'int main(int argc, char **argv) {\n'
                '  void *h = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);\n'
                '  if (!h) { printf("%s\\n", dlerror()); return 1; }\n'
                '  printf("%s\\n", dlsym(h, "initzarptools") ? "initzarptools found" : dlerror());\n'
                '  return 0;\n}\n')
    cxx = [prefix + "g++", "--sysroot=" + sysroot, "-x", "c"]
    run(cxx + ["-shared", "-fPIC", "-o", os.path.join(loaddir, "libstandins.so"),
               os.path.join(loaddir, "stand_ins.c")])
    # The program needs libdl for dlopen on this C library, and nothing else of it.
    run(cxx + ["-o", os.path.join(loaddir, "host"), os.path.join(loaddir, "host.c"),
               "-L" + loaddir, "-Wl,--no-as-needed", "-lstandins", "-ldl", "-Wl,--as-needed"])
    env = dict(os.environ, LD_LIBRARY_PATH=loaddir)
    result = subprocess.run([qemu, "-L", arch.root(sysroot), os.path.join(loaddir, "host"), obj], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = result.stdout.strip()
    if result.returncode != 0 or out != "initzarptools found":
        raise Failure("%s: load: the %s loader refused the object: %s" % (arch.name, SUITE, out))
    say("%s: load: ok, glibc's %s loader opened it (RTLD_NOW) and found initzarptools" % (arch.name, SUITE))


def check_arch(arch, work, prefix, python_include, jobs):
    sysroot = os.path.join(work, "sysroot")
    if os.path.exists(sysroot):
        shutil.rmtree(sysroot)
    for sub in ("bin", "build", "load", "libcrypt-dev"):
        shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
    for log in ("apt.log", "build.log"):
        if os.path.exists(os.path.join(work, log)):
            os.unlink(os.path.join(work, log))
    os.makedirs(sysroot)
    fetch_sysroot(arch, work, sysroot)
    cxx_prefix = sysroot_compiler(arch, work, sysroot, prefix)
    obj, readelf = build(arch, work, sysroot, cxx_prefix, python_include, jobs)
    abi = run([sys.executable, os.path.join(HERE, "check_abi.py"), "--machine", arch.name, obj],
              env=dict(os.environ, OBJDUMP=shutil.which(prefix + "objdump") or ""))
    newest = [line.split("newest required ")[-1] for line in abi.splitlines() if line.startswith("ok   glibc")]
    say("%s: abi: ok (packaging/check_abi.py --machine %s: %s)" % (arch.name, arch.name, "".join(newest)))
    load(arch, work, sysroot, cxx_prefix, obj, readelf)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", help="work directory (kept); default: a new temporary one")
    parser.add_argument("--keep", action="store_true", help="keep the temporary work directory")
    parser.add_argument("--arch", choices=sorted(ARCHES), help="one architecture (default: every one)")
    parser.add_argument("--python-include", help="the receiver's python2.7 include directory (with --arch)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="the builds' parallelism")
    args = parser.parse_args()
    if args.python_include and not args.arch:
        parser.error("--python-include names the headers of one --arch")
    for tool in ("apt-get", "dpkg-deb", "cmake", "make"):
        if not shutil.which(tool):
            print("old-sysroot: %s is missing" % tool, file=sys.stderr)
            return 2
    arches = [ARCHES[args.arch]] if args.arch else [ARCHES[name] for name in ("aarch64", "armhf", "mipsel")]
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="zarp-old-sysroot-")
    remove = not (args.work or args.keep)
    try:
        for arch in arches:
            prefix = (os.environ.get("ZARP_CROSS_PREFIX") if args.arch else None) or arch.triplet + "-"
            arch_work = os.path.join(work, arch.name)
            os.makedirs(arch_work, exist_ok=True)
            check_arch(arch, arch_work, prefix, args.python_include, args.jobs)
    except Failure as e:
        print("old-sysroot: FAILED: %s" % e, file=sys.stderr)
        if remove:
            print("old-sysroot: work directory kept: %s" % work, file=sys.stderr)
        return 1
    if remove:
        shutil.rmtree(work)
    say("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
