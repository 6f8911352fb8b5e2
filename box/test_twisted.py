#!/usr/bin/env python3
"""The suites that run the module with the network, on the box's real Twisted 20.3 and
its real reactor against the demo's service on 127.0.0.1, under five interpreters:

  host     the Python 2.7 the build chose (BUILD/python2), against the module of BUILD
  native   the 2-byte-unicode CPython 2.7 built for this machine (box/build-python.sh)
  aarch64  the 2-byte-unicode CPython 2.7 built for aarch64, under qemu-user, against
           the object of CROSS_BUILD (make cross)
  armhf, mipsel  the same for the 32-bit receivers, against the objects of
           CROSS_BUILD_ARMHF and CROSS_BUILD_MIPSEL (make cross ZARP_ARCH=...)

Real Twisted comes from box/twisted-site.sh (assembled once, then cached); each run
first checks that `twisted` there is Twisted 20.3.0 of that site. The suites:
test_end_to_end (the demo included), test_examples, test_interface_doc and
test_twisted_sameness. Each suite's output is kept in BUILD/twisted/<run>/<suite>.log.
"""

import os
import subprocess
import sys

BOX_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BOX_DIR)
import test_box  # noqa: E402  (the interpreters and the suite runner)

SUITES = ("test_end_to_end", "test_examples", "test_interface_doc", "test_twisted_sameness")


def twisted_site():
    out = subprocess.run([os.path.join(BOX_DIR, "twisted-site.sh")], stdout=subprocess.PIPE,
                         universal_newlines=True)
    if out.returncode != 0:
        sys.exit("test-twisted: real Twisted could not be assembled (see above)")
    return out.stdout.strip().splitlines()[-1]


def describe(run):
    # the site in front, as the suites' tests/support.py puts it
    code = ("import os, sys, platform\nsys.path.insert(0, os.environ['ZARP_TWISTED_SITE'])\nimport twisted\n"
            "print(twisted.__version__)\nprint(twisted.__file__)\n"
            "print(sys.maxunicode)\nprint(platform.machine())\n")
    out = subprocess.run([run.python, "-c", code], env=test_box.suite_env(run), stdout=subprocess.PIPE,
                         universal_newlines=True)
    lines = out.stdout.split()
    if out.returncode != 0 or len(lines) != 4:
        sys.exit("test-twisted: %s cannot import the real Twisted" % run.python)
    version, path, maxunicode, machine = lines
    print("test-twisted: %-8s %s: Twisted %s from %s, sys.maxunicode %s, platform.machine() %s"
          % (run.name, run.python, version, path, maxunicode, machine))
    site = run.env["ZARP_TWISTED_SITE"]
    if version != "20.3.0" or not os.path.abspath(path).startswith(site + os.sep):
        sys.exit("test-twisted: %s does not resolve twisted to Twisted 20.3.0 of %s" % (run.python, site))


def main():
    args = test_box.arguments(("host", "native") + tuple(name for name, _, _ in test_box.EMULATED), ", ".join(SUITES))
    build = os.path.abspath(args.build)
    site = twisted_site()
    env = {"ZARP_TWISTED_SITE": site}
    runs = []
    if args.only in (None, "host"):
        runs.append(test_box.Run("host", os.uname().machine, os.path.join(build, "python2"),
                                 os.path.join(build, "pkg"), env))
    runs += test_box.box_runs(args, env)
    test_box.check_runs("test-twisted", runs, describe)
    test_box.map_emulator_errno("test-twisted", runs, build)
    suites = args.suites or SUITES
    return test_box.run_suites("test-twisted", runs, suites, os.path.join(build, "twisted"), args.jobs,
                               args.timeout, where=" on real Twisted (%s)" % site)


if __name__ == "__main__":
    sys.exit(main())
