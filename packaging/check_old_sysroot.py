#!/usr/bin/env python3
"""Builds the aarch64 object against an old C library, as a receiver SDK does, and loads it.

    packaging/check_old_sysroot.py [--work DIR] [--keep] [--python-include DIR]

Receiver SDKs link against their image's sysroot, whose C library is years older than
this machine's. This check makes such a sysroot from Debian bullseye's arm64 C library
(glibc 2.31: libc6, libc6-dev, linux-libc-dev, libcrypt1, libcrypt-dev), fetched with
`apt-get download` through an apt state of its own under the work directory (the
machine's apt configuration is only read, for its Debian mirror and keyring;
ZARP_DEBIAN_MIRROR overrides the mirror). Debian's cross compiler searches its own,
newer C library before any --sysroot, so the check wraps it into one that takes the C
library's headers, start files and libraries from the sysroot alone, as an SDK's
compiler does. Then:

  build  `make cross` into <work>/build against that sysroot and compiler
  abi    packaging/check_abi.py --machine aarch64 on the object
  load   (with qemu-aarch64-static) glibc 2.31's own loader opens the object with
         RTLD_NOW from a small program that links libdl (for dlopen) but not
         libpthread, with stand-ins for the interpreter's symbols; nothing of the
         module is called

Without --python-include the build takes this machine's Python 2.7 headers, as the
cross build's smoke test does. Needs: apt-get, dpkg-deb, the cross compiler
(ZARP_CROSS_PREFIX, default aarch64-linux-gnu-), cmake, make; qemu-aarch64-static for
the load step (skipped without it). The work directory (default: a new temporary one)
is removed at the end unless --keep or --work is given.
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
TRIPLET = "aarch64-linux-gnu"
DEFAULT_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


class Failure(Exception):
    pass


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


def fetch_sysroot(work, sysroot):
    """Downloads the suite's arm64 C library through a private apt state, unpacks it."""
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
        f.write("deb [arch=arm64 signed-by=%s] %s %s main\n" % (keyring, mirror, SUITE))
    apt = ["apt-get", "-q",
           "-o", "Dir::Etc::SourceList=" + sources, "-o", "Dir::Etc::SourceParts=" + state + "/parts",
           "-o", "Dir::Etc::Preferences=" + state + "/prefs/none",
           "-o", "Dir::Etc::PreferencesParts=" + state + "/prefs",
           "-o", "Dir::State=" + state, "-o", "Dir::State::Lists=" + state + "/lists",
           "-o", "Dir::State::status=" + state + "/status",
           "-o", "Dir::Cache=" + state, "-o", "Dir::Cache::Archives=" + state + "/archives",
           "-o", "APT::Architecture=arm64", "-o", "APT::Architectures=arm64",
           "-o", "APT::Sandbox::User=root"]
    log = os.path.join(work, "apt.log")
    say("fetching %s's arm64 C library from %s" % (SUITE, mirror))
    run(apt + ["update"], log=log)
    debs = os.path.join(state, "debs")
    run(apt + ["download"] + PACKAGES, log=log, cwd=debs)
    for deb in sorted(glob.glob(os.path.join(debs, "*.deb"))):
        run(["dpkg-deb", "-x", deb, sysroot])
    # The packages' absolute links (libpthread.so -> /lib/...) would leave the sysroot.
    for base, dirs, files in os.walk(sysroot):
        for name in dirs + files:
            path = os.path.join(base, name)
            target = os.readlink(path) if os.path.islink(path) else ""
            if target.startswith("/"):
                os.unlink(path)
                os.symlink(os.path.relpath(sysroot + target, base), path)
    version = glob.glob(os.path.join(sysroot, "lib", TRIPLET, "libc-*.so"))
    say("sysroot %s (%s)" % (sysroot, os.path.basename(version[0]) if version else "libc.so.6"))


def sysroot_compiler(work, sysroot, prefix):
    """Writes <work>/bin/aarch64-sysroot-linux-{g++,strip,...}; returns their prefix."""
    real = shutil.which(prefix + "g++")
    if not real:
        raise Failure("%sg++ is missing (apt-get install g++-aarch64-linux-gnu)" % prefix)
    gcc_include = run([real, "-print-file-name=include"]).strip()
    gcc_dir = os.path.dirname(gcc_include)
    listing = run([real, "-xc++", "-E", "-v", "/dev/null"])
    searched = listing.split("#include <...> search starts here:")[-1].split("End of search list.")[0]
    # The compiler's own headers (libstdc++'s and gcc's) stay; its C library's go.
    keep = [os.path.normpath(d) for d in searched.split()
            if "/c++/" in d or os.path.normpath(d).startswith(gcc_dir)]
    includes = keep + [os.path.join(sysroot, "usr/include", TRIPLET), os.path.join(sysroot, "usr/include")]
    flags = ["-nostdinc"]
    for d in includes:
        flags += ["-isystem", d]
    flags += ["-B" + os.path.join(sysroot, "usr/lib", TRIPLET) + "/",
              "-L" + os.path.join(sysroot, "lib", TRIPLET), "-L" + os.path.join(sysroot, "usr/lib", TRIPLET)]
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir, exist_ok=True)
    new_prefix = os.path.join(bindir, "aarch64-sysroot-linux-")
    with open(new_prefix + "g++", "w") as f:
        f.write("#!/bin/sh\n# %sg++ with the C library of %s alone.\nexec %s %s \"$@\"\n"
                % (prefix, sysroot, shlex.quote(real), " ".join(shlex.quote(x) for x in flags)))
    os.chmod(new_prefix + "g++", 0o755)
    for tool in ("ar", "ranlib", "nm", "strip", "objcopy", "objdump", "readelf"):
        path = shutil.which(prefix + tool)
        if path:
            os.symlink(path, new_prefix + tool)
    return new_prefix


def build(work, sysroot, prefix, python_include):
    build_dir = os.path.join(work, "build")
    cmd = ["make", "-C", ROOT, "cross", "CROSS_BUILD=" + build_dir,
           "ZARP_TARGET_SYSROOT=" + sysroot, "ZARP_CROSS_PREFIX=" + prefix]
    if python_include:
        cmd.append("ZARP_TARGET_PYTHON_INCLUDE=" + python_include)
    log = os.path.join(work, "build.log")
    say("build: make cross against the sysroot (log: %s)" % log)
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
    say("build: ok, %s needs %s" % (obj, ", ".join(needed)))
    return obj, readelf


def load(work, sysroot, prefix, obj, readelf):
    qemu = shutil.which("qemu-aarch64-static")
    if not qemu:
        say("load: skipped (no qemu-aarch64-static; apt-get install qemu-user-static)")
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
    result = subprocess.run([qemu, "-L", sysroot, os.path.join(loaddir, "host"), obj], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = result.stdout.strip()
    if result.returncode != 0 or out != "initzarptools found":
        raise Failure("load: the %s loader refused the object: %s" % (SUITE, out))
    say("load: ok, glibc's %s loader opened it (RTLD_NOW) and found initzarptools" % SUITE)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", help="work directory (kept); default: a new temporary one")
    parser.add_argument("--keep", action="store_true", help="keep the temporary work directory")
    parser.add_argument("--python-include", help="the receiver's python2.7 include directory")
    args = parser.parse_args()
    for tool in ("apt-get", "dpkg-deb", "cmake", "make"):
        if not shutil.which(tool):
            print("old-sysroot: %s is missing" % tool, file=sys.stderr)
            return 2
    prefix = os.environ.get("ZARP_CROSS_PREFIX", "aarch64-linux-gnu-")
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="zarp-old-sysroot-")
    remove = not (args.work or args.keep)
    sysroot = os.path.join(work, "sysroot")
    try:
        if os.path.exists(sysroot):
            shutil.rmtree(sysroot)
        for sub in ("bin", "build", "load"):
            shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
        for log in ("apt.log", "build.log"):
            if os.path.exists(os.path.join(work, log)):
                os.unlink(os.path.join(work, log))
        os.makedirs(sysroot)
        fetch_sysroot(work, sysroot)
        cxx_prefix = sysroot_compiler(work, sysroot, prefix)
        obj, readelf = build(work, sysroot, cxx_prefix, args.python_include)
        run([sys.executable, os.path.join(HERE, "check_abi.py"), "--machine", "aarch64", obj])
        say("abi: ok (packaging/check_abi.py --machine aarch64)")
        load(work, sysroot, cxx_prefix, obj, readelf)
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
