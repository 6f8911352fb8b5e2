#!/usr/bin/env python3
"""check_abi.py against small shared objects, each with one fault of the kind it
must catch, built here with the native compiler ($CXX, else c++ or g++)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_abi.py")

ENTRY = 'extern "C" __attribute__((visibility("default"))) void initzarptools(void) { %s }\n'
# Like the module: an interpreter symbol left undefined for the host process.
PY_CALL = 'extern "C" void* PyList_New(long); '

# name: (source, extra link arguments, the failing check, text its message must name)
FAULTS = {
    "width_specific_unicode": (
        'extern "C" void* PyUnicodeUCS4_FromString(const char*);\n'
        + ENTRY % 'PyUnicodeUCS4_FromString("x");',
        [], "unicode", "PyUnicodeUCS4_FromString"),
    "cxx_runtime": (
        ENTRY % "int* volatile p = new int(3); delete p;",
        [], "libstdc++", "libstdc++.so.6"),
    "glibc_too_new": (
        "#include <sys/random.h>\n" + ENTRY % "char b[4]; getrandom(b, sizeof b, 0);",
        [], "glibc", "getrandom@GLIBC_2.25"),
    "libgcc_s_needed": (
        "#include <unwind.h>\n"
        "static _Unwind_Reason_Code step(struct _Unwind_Context*, void*) { return _URC_NO_REASON; }\n"
        + ENTRY % "_Unwind_Backtrace(step, 0);",
        [], "libgcc_s", "libgcc_s.so.1"),
    "libpython_linked": (
        PY_CALL + ENTRY % "PyList_New(0);",
        ["-L.", "-lpython2.7"], "libpython", "libpython2.7.so.1.0"),
    "second_export": (
        ENTRY % "" + 'extern "C" __attribute__((visibility("default"))) int zt_helper(void) { return 1; }\n',
        [], "exports", "zt_helper"),
    "no_entry_point": (
        'extern "C" __attribute__((visibility("default"))) void initother(void) {}\n',
        [], "exports", "does not export initzarptools"),
}


# A word's bits 5 to 11, which MIPS32 release 2 extracts with one `ext`.
BITFIELD = "volatile unsigned g_word;\n" + ENTRY % "g_word = (g_word >> 5) & 0x7f;"

# The 32-bit receivers' objects, each built with Debian's cross compiler when it is
# there: (name, --machine, compiler, flags, source, the failing check or None, text
# its message, or the passing line, must hold)
CROSS_CASES = (
    ("armhf_hard_float", "armhf", "arm-linux-gnueabihf-g++", [], ENTRY % "", None, "hard-float ABI"),
    ("armhf_soft_float_calls", "armhf", "arm-linux-gnueabihf-g++", ["-mfloat-abi=softfp", "-nostdlib"], ENTRY % "", "elf",
     "lack hard-float ABI"),
    ("mipsel_release_1", "mipsel", "mipsel-linux-gnu-g++", ["-march=mips32"], BITFIELD, None,
     "no instruction newer"),
    ("mipsel_release_2", "mipsel", "mipsel-linux-gnu-g++", [], BITFIELD, "elf", "ext instruction(s)"),
    ("mipsel_as_armhf", "armhf", "mipsel-linux-gnu-g++", ["-march=mips32"], ENTRY % "", "elf",
     "built for MIPS R3000, not armhf"),
)


def compiler():
    for name in (os.environ.get("CXX"), "c++", "g++"):
        if name and shutil.which(name):
            return name
    raise unittest.SkipTest("no C++ compiler")


def run_check(*args):
    run = subprocess.run([sys.executable, CHECK] + list(args), capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


class CheckAbiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cxx = compiler()
        cls.dir = tempfile.mkdtemp(prefix="check_abi-")
        # A stand-in interpreter library, for the object that links one.
        cls.build("libpython2.7.so", 'extern "C" void* PyList_New(long) { return 0; }\n',
                  ["-Wl,-soname,libpython2.7.so.1.0"], module=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def build(cls, name, source, link_args, module=True, cxx=None):
        src = os.path.join(cls.dir, name + ".cpp")
        with open(src, "w") as f:
            f.write(source)
        out = os.path.join(cls.dir, name)
        flags = ["-fvisibility=hidden", "-fno-exceptions", "-fno-rtti"] if module else []
        subprocess.run([cxx or cls.cxx, "-shared", "-fPIC", "-O1"] + flags + ["-o", out, src, "-Wl,--as-needed"]
                       + link_args, cwd=cls.dir, check=True)
        return out

    def test_a_sound_object_passes_every_check(self):
        good = self.build("good.so", PY_CALL + ENTRY % "PyList_New(0);", [])
        rc, out = run_check(good)
        self.assertEqual(rc, 0, out)
        for check in ("elf", "unicode", "libstdc++", "libgcc_s", "glibc", "libpython", "exports"):
            self.assertRegex(out, r"(?m)^ok   %s " % check.replace("+", r"\+"))

    def test_each_fault_fails_its_check_alone_and_is_named(self):
        for name, (source, link_args, check, named) in sorted(FAULTS.items()):
            with self.subTest(name):
                rc, out = run_check(self.build(name + ".so", source, link_args))
                self.assertEqual(rc, 1, out)
                failing = [line for line in out.splitlines() if line.startswith("FAIL")]
                self.assertTrue(failing, out)
                self.assertTrue(all(line.split()[1] == check for line in failing), out)
                self.assertIn(named, "\n".join(failing))

    def test_the_cxx_runtime_versions_are_named_with_their_symbols(self):
        source, link_args, _, _ = FAULTS["cxx_runtime"]
        rc, out = run_check(self.build("cxx_versions.so", source, link_args))
        self.assertEqual(rc, 1)
        self.assertRegex(out, r"requires GLIBCXX_[\d.]+ of libstdc\+\+\.so\.6: _Znwm@GLIBCXX_")

    def test_wrong_machine_and_wrong_kind_of_file(self):
        good = self.build("good2.so", ENTRY % "", [])
        other = "x86_64" if os.uname().machine == "aarch64" else "aarch64"
        rc, out = run_check("--machine", other, good)
        self.assertEqual(rc, 1)
        self.assertIn("not %s" % other, out)
        rc, out = run_check("--machine", "armhf", good)
        self.assertEqual(rc, 1)
        self.assertIn("not a 32-bit object", out)
        obj = os.path.join(self.dir, "plain.o")
        subprocess.run([self.cxx, "-c", "-fPIC", "-o", obj, os.path.join(self.dir, "good2.so.cpp")], check=True)
        rc, out = run_check(obj)
        self.assertEqual(rc, 1)
        self.assertIn("not a shared object", out)

    def test_the_32_bit_targets_calling_convention_and_instructions(self):
        for name, machine, cxx, flags, source, check, text in CROSS_CASES:
            with self.subTest(name):
                if not shutil.which(cxx):
                    self.skipTest("no %s" % cxx)
                rc, out = run_check("--machine", machine, self.build(name + ".so", source, flags, cxx=cxx))
                if check is None:
                    self.assertEqual(rc, 0, out)
                    self.assertRegex(out, r"(?m)^ok   elf .*%s" % re.escape(text))
                else:
                    self.assertEqual(rc, 1, out)
                    failing = [line for line in out.splitlines() if line.startswith("FAIL")]
                    self.assertTrue(failing and all(line.split()[1] == check for line in failing), out)
                    self.assertIn(text, "\n".join(failing))

    def test_the_default_glibc_limit_is_the_machines(self):
        if not shutil.which("arm-linux-gnueabihf-g++"):
            self.skipTest("no arm-linux-gnueabihf-g++")
        source = "#include <sys/random.h>\n" + ENTRY % "char b[4]; getrandom(b, sizeof b, 0);"
        path = self.build("armhf_glibc.so", source, [], cxx="arm-linux-gnueabihf-g++")
        rc, out = run_check("--machine", "armhf", path)
        self.assertEqual(rc, 1, out)
        self.assertIn("requires GLIBC_2.25, newer than GLIBC_2.4: getrandom@GLIBC_2.25", out)

    def test_glibc_limit_is_a_setting(self):
        source, link_args, _, _ = FAULTS["glibc_too_new"]
        path = self.build("glibc_limit.so", source, link_args)
        self.assertEqual(run_check("--glibc-max", "2.25", path)[0], 0)
        self.assertEqual(run_check("--glibc-max", "2.24", path)[0], 1)

    def test_missing_file_is_a_usage_error(self):
        rc, out = run_check(os.path.join(self.dir, "absent.so"))
        self.assertEqual(rc, 2)
        self.assertIn("no such file", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
