"""Runs one test suite of tests/ by module name: python run_suite.py test_frame"""
from __future__ import print_function

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True

import support  # noqa: E402  (puts the module and the stand-in host on the path)


def main(argv):
    if len(argv) != 2:
        print("usage: run_suite.py SUITE_MODULE", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
