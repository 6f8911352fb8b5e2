"""Runs one test suite of tests/ by module name: python run_suite.py test_frame"""
from __future__ import print_function

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

import support  # noqa: E402  (puts the module and the stand-in host on the path)


def each_test(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            for inner in each_test(test):
                yield inner
        else:
            yield test


def leave_out(suite, name):
    """Turns the cases support.left_out() names into skips with their reasons. A name
    that matches no case of this suite is an error: the table must follow the suites."""
    wanted = dict((case, reason) for case, reason in support.left_out().items()
                  if case.split(".")[0] == name)
    for test in each_test(suite):
        reason = wanted.pop(test.id(), None)
        if reason is not None:
            setattr(test, test._testMethodName, unittest.skip(reason)(getattr(test, test._testMethodName)))
    for case in sorted(wanted):
        print("run_suite.py: %s is left out, but %s has no such case" % (case, name), file=sys.stderr)
    return not wanted


def main(argv):
    if len(argv) != 2:
        print("usage: run_suite.py SUITE_MODULE", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    if not leave_out(suite, argv[1]):
        return 1
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    note_skipped(argv[1], result.skipped)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


def note_skipped(name, skipped):
    """Writes "case: reason" of each skipped case to ZARP_SKIPPED_DIR/<suite>.txt, when set
    (make test prints them after the suites' summary)."""
    folder = os.environ.get("ZARP_SKIPPED_DIR")
    if not folder:
        return
    if not os.path.isdir(folder):
        try:
            os.makedirs(folder)
        except OSError:
            if not os.path.isdir(folder):  # another suite made it meanwhile
                raise
    with open(os.path.join(folder, name + ".txt"), "w") as f:
        for test, reason in skipped:
            f.write("%s: %s\n" % (test.id(), " ".join(str(reason).split())))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
