#!/usr/bin/env python3
"""Checks that a built zarptools.so loads on the receivers.

    check_abi.py [--machine aarch64|armhf|mipsel|x86_64] [--glibc-max 2.17] OBJECT...

The receivers run a 2-byte-unicode Python 2.7 over C and C++ runtimes years older
than the build machine's. For each shared object this checks, from its ELF data
(readelf reads every architecture, so native and aarch64 objects alike):

  elf       a shared object; of the --machine given, if any: its word size, byte
            order and calling convention (armhf: the hard-float EABI; mipsel: o32,
            legacy NaN, and no instruction newer than MIPS32 release 1, read from
            the disassembly by the target's objdump, $OBJDUMP or <triplet>-objdump);
  unicode   no symbol of one unicode width (PyUnicodeUCS2_* / PyUnicodeUCS4_*);
  libstdc++ no libstdc++ needed, no GLIBCXX_/CXXABI_ symbol version required;
  libgcc_s  no libgcc_s needed (what the compiler's helpers need is linked in);
  glibc     no GLIBC_ symbol version newer than --glibc-max (default: the oldest C
            library of --machine's receivers, 2.17 without one), none private;
  libpython no libpython needed (the host process provides the interpreter);
  exports   initzarptools is the one symbol the object defines for others.

Each failure names the offending symbol or library. Exit status 0 when every check
of every object passes, 1 otherwise, 2 on a usage or tool error.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

ENTRY_POINT = "initzarptools"

class Target:
    """What readelf -h says of an object built for one architecture: its "Class",
    "Data" and "Machine" texts, the words its "Flags" must and must not hold; the
    newest GLIBC_ version its receivers' C libraries all have; and, where the
    compiler's default may go beyond the receivers' cores, the mnemonics that they
    lack, which the target's objdump must not find."""

    def __init__(self, elf_class, machine, glibc, flags=(), not_flags=(), objdump=None, newer_instructions=()):
        self.elf_class, self.machine, self.glibc = elf_class, machine, glibc
        self.flags, self.not_flags = flags, not_flags
        self.objdump, self.newer_instructions = objdump, frozenset(newer_instructions)


MACHINES = {
    "aarch64": Target("ELF64", "AArch64", "2.17"),
    "x86_64": Target("ELF64", "Advanced Micro Devices X86-64", "2.17"),
    # ARMv7 hard-float: arguments in VFP registers, by the EABI version 5.
    "armhf": Target("ELF32", "ARM", "2.4", flags=("Version5 EABI", "hard-float ABI")),
    # MIPS32 little-endian, o32, legacy NaN encoding. The C library's start files and
    # libgcc of Debian's compiler are marked release 2 (its default), whatever their code
    # holds, so the object's flags can say mips32r2: the disassembly decides.
    "mipsel": Target("ELF32", "MIPS R3000", "2.3", flags=("o32",), not_flags=("nan2008", "fp64"),
                     objdump="mipsel-linux-gnu-objdump",
                     newer_instructions=("ext", "ins", "seb", "seh", "wsbh", "rotr", "rotrv", "di", "ei",
                                         "mfhc1", "mthc1", "synci", "jr.hb", "jalr.hb")),
}

WIDTH_SPECIFIC = re.compile(r"PyUnicodeUCS[24]_")
CXX_RUNTIME_VERSION = re.compile(r"^(GLIBCXX|CXXABI)_")
GLIBC_VERSION = re.compile(r"^GLIBC_(\d+(?:\.\d+)*)$")


class ToolError(Exception):
    pass


def readelf(path, *options):
    tool = os.environ.get("READELF") or shutil.which("readelf")
    if not tool:
        raise ToolError("readelf not found (apt-get install binutils)")
    run = subprocess.run([tool, "-W"] + list(options) + [path], capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C"))
    if run.returncode != 0:
        raise ToolError("readelf %s %s: %s" % (" ".join(options), path, run.stderr.strip()))
    return run.stdout


class Symbol:
    def __init__(self, name, version, defined, kind, bind):
        self.name = name
        self.version = version      # the version tag, or None
        self.defined = defined      # defined in this object (not UND)
        self.kind = kind            # FUNC, OBJECT, NOTYPE, ...
        self.bind = bind            # GLOBAL, WEAK, LOCAL

    def __str__(self):
        return self.name + ("@" + self.version if self.version else "")


class Elf:
    """What the checks need of one object, as readelf reports it."""

    def __init__(self, path):
        self.path = path
        header = readelf(path, "-h")
        self.header = dict(
            (key.strip(), value.strip())
            for key, _, value in (line.partition(":") for line in header.splitlines()) if value)
        dynamic = readelf(path, "-d")
        self.needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        self.symbols = self._dynamic_symbols(readelf(path, "--dyn-syms"))
        self.version_files = self._version_needs(readelf(path, "-V"))

    @staticmethod
    def _dynamic_symbols(text):
        symbols = []
        for line in text.splitlines():
            fields = line.split()
            # Num: Value Size Type Bind Vis Ndx Name
            if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
                continue
            kind, bind, ndx, name = fields[3], fields[4], fields[6], fields[7]
            if not name or kind in ("SECTION", "FILE"):
                continue
            version = None
            if "@" in name:
                name, _, version = name.partition("@")
                version = version.lstrip("@")
            symbols.append(Symbol(name, version, ndx != "UND", kind, bind))
        return symbols

    @staticmethod
    def _version_needs(text):
        """Each required symbol version, mapped to the library that must provide it."""
        files = {}
        current = None
        in_needs = False
        for line in text.splitlines():
            if line.startswith("Version needs section"):
                in_needs = True
                continue
            if line.startswith("Version ") and not line.startswith("Version needs"):
                in_needs = False
            if not in_needs:
                continue
            match = re.search(r"File: (\S+)", line)
            if match:
                current = match.group(1)
                continue
            match = re.search(r"Name: (\S+)", line)
            if match and current:
                files[match.group(1)] = current
        return files

    def users_of(self, version):
        return sorted(str(s) for s in self.symbols if s.version == version and not s.defined)


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


# Each check returns a list of failure messages; an empty list passes.

INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+[0-9a-f]{8}\s+([a-z][a-z0-9.]*)", re.M)


def newer_instructions(path, target):
    """{mnemonic: count} of the instructions in the object that the target's oldest
    cores lack."""
    tool = os.environ.get("OBJDUMP") or shutil.which(target.objdump)
    if not tool:
        raise ToolError("%s not found (apt-get install binutils-%s)" % (target.objdump, target.objdump[:-len("-objdump")]))
    run = subprocess.run([tool, "-d", path], capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C"))
    if run.returncode != 0:
        raise ToolError("%s -d %s: %s" % (tool, path, run.stderr.strip()))
    found = {}
    for mnemonic in INSTRUCTION.findall(run.stdout):
        if mnemonic in target.newer_instructions:
            found[mnemonic] = found.get(mnemonic, 0) + 1
    return found


def check_elf(elf, machine):
    problems = []
    if not elf.header.get("Type", "").startswith("DYN"):
        problems.append("not a shared object (ELF type %s)" % elf.header.get("Type", "unknown"))
    if not machine:
        return problems
    target = MACHINES[machine]
    if elf.header.get("Class") != target.elf_class:
        problems.append("not a %s-bit object (%s)" % (target.elf_class[3:], elf.header.get("Class", "unknown")))
    if elf.header.get("Machine") != target.machine:
        problems.append("built for %s, not %s" % (elf.header.get("Machine", "unknown"), machine))
        return problems
    if "little endian" not in elf.header.get("Data", ""):
        problems.append("not little-endian (%s)" % elf.header.get("Data", "unknown"))
    flags = [word.strip() for word in elf.header.get("Flags", "").split(",")]
    problems += ["flags %s lack %s, as %s needs" % (elf.header.get("Flags"), word, machine)
                 for word in target.flags if word not in flags]
    problems += ["flags %s hold %s, which %s does not run" % (elf.header.get("Flags"), word, machine)
                 for word in target.not_flags if word in flags]
    if target.newer_instructions and not problems:
        problems += ["holds %d %s instruction(s), which the oldest %s cores lack" % (n, mnemonic, machine)
                     for mnemonic, n in sorted(newer_instructions(elf.path, target).items())]
    return problems


def describe_elf(elf, machine):
    text = "%s shared object, %s" % (elf.header.get("Class"), elf.header.get("Machine"))
    if machine and (MACHINES[machine].flags or MACHINES[machine].newer_instructions):
        text += ", flags %s" % elf.header.get("Flags")
    if machine and MACHINES[machine].newer_instructions:
        text += "; no instruction newer than the oldest %s cores run" % machine
    return text


def check_unicode(elf):
    return ["references %s, which exists only in Python builds of one unicode width" % symbol
            for symbol in sorted(set(str(s) for s in elf.symbols if WIDTH_SPECIFIC.search(s.name)))]


def check_cxx_runtime(elf):
    problems = ["needs the C++ runtime library %s" % lib for lib in elf.needed if lib.startswith("libstdc++")]
    for version, library in sorted(elf.version_files.items()):
        if CXX_RUNTIME_VERSION.match(version) or library.startswith("libstdc++"):
            users = elf.users_of(version) or ["(no symbol named)"]
            problems += ["requires %s of %s: %s" % (version, library, symbol) for symbol in users]
    return problems


def check_libgcc(elf):
    return ["needs the compiler's runtime library %s (link -static-libgcc)" % lib
            for lib in elf.needed if lib.startswith("libgcc_s")]


def check_glibc(elf, glibc_max):
    problems = []
    for version, library in sorted(elf.version_files.items()):
        if version == "GLIBC_PRIVATE":
            problems += ["uses the C library's private symbol %s (of %s)" % (symbol, library)
                         for symbol in elf.users_of(version) or ["(no symbol named)"]]
            continue
        match = GLIBC_VERSION.match(version)
        if match and version_tuple(match.group(1)) > version_tuple(glibc_max):
            problems += ["requires %s, newer than GLIBC_%s: %s (of %s)" % (version, glibc_max, symbol, library)
                         for symbol in elf.users_of(version) or ["(no symbol named)"]]
    return problems


def check_libpython(elf):
    return ["links the interpreter library %s (the host process provides the interpreter)" % lib
            for lib in elf.needed if lib.startswith("libpython")]


def check_exports(elf):
    exported = sorted(set(s.name for s in elf.symbols if s.defined and s.bind in ("GLOBAL", "WEAK", "UNIQUE")))
    problems = ["exports %s besides %s" % (name, ENTRY_POINT) for name in exported if name != ENTRY_POINT]
    if ENTRY_POINT not in exported:
        problems.append("does not export %s" % ENTRY_POINT)
    return problems


def check_object(path, machine, glibc_max, out):
    elf = Elf(path)
    glibc_versions = sorted((v for v in elf.version_files if GLIBC_VERSION.match(v)),
                            key=lambda v: version_tuple(v[6:]))
    checks = [
        ("elf", lambda: check_elf(elf, machine), describe_elf(elf, machine)),
        ("unicode", lambda: check_unicode(elf), "no PyUnicodeUCS2_/PyUnicodeUCS4_ symbol"),
        ("libstdc++", lambda: check_cxx_runtime(elf), "no libstdc++, no GLIBCXX_/CXXABI_ version"),
        ("libgcc_s", lambda: check_libgcc(elf), "no libgcc_s"),
        ("glibc", lambda: check_glibc(elf, glibc_max),
         "newest required %s (limit GLIBC_%s)" % (glibc_versions[-1] if glibc_versions else "none", glibc_max)),
        ("libpython", lambda: check_libpython(elf), "needs only %s" % (", ".join(elf.needed) or "nothing")),
        ("exports", lambda: check_exports(elf), "exports %s alone" % ENTRY_POINT),
    ]
    failed = 0
    for name, check, summary in checks:
        problems = check()
        if problems:
            failed += 1
            for problem in problems:
                out.write("FAIL %-9s %s: %s\n" % (name, path, problem))
        else:
            out.write("ok   %-9s %s\n" % (name, summary))
    return failed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--machine", choices=sorted(MACHINES), help="the architecture the objects must be built for")
    parser.add_argument("--glibc-max", help="newest GLIBC_ symbol version allowed (default: %s; 2.17 without --machine)"
                        % ", ".join("%s %s" % (m, t.glibc) for m, t in sorted(MACHINES.items())))
    parser.add_argument("objects", nargs="+", metavar="OBJECT")
    args = parser.parse_args(argv)
    if not args.glibc_max:
        args.glibc_max = MACHINES[args.machine].glibc if args.machine else "2.17"
    try:
        version_tuple(args.glibc_max)
    except ValueError:
        parser.error("--glibc-max wants a version like 2.17, not %r" % args.glibc_max)
    failed = 0
    for path in args.objects:
        if not os.path.isfile(path):
            sys.stderr.write("check_abi: %s: no such file\n" % path)
            return 2
        sys.stdout.write("check_abi: %s\n" % path)
        try:
            failures = check_object(path, args.machine, args.glibc_max, sys.stdout)
        except ToolError as error:
            sys.stderr.write("check_abi: %s\n" % error)
            return 2
        failed += failures
        sys.stdout.write("check_abi: %s: %s\n" % (path, "%d check(s) failed" % failures if failures else "all checks passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
