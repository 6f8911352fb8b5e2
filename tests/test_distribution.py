"""What the distributors' documents say of the module, against the module: the table of
the imports it makes when it is loaded (packaging/README.md)."""
from __future__ import print_function

import os
import re
import unittest

import support

README = os.path.join(support.REPO_DIR, "packaging", "README.md")


def documented_imports():
    """The first column of the table under "What the module imports when it is loaded"."""
    with open(README) as f:
        text = f.read()
    section = text.split("### What the module imports when it is loaded", 1)[1].split("\n### ", 1)[0]
    return re.findall(r"^\| `([A-Za-z_.]+)` \|", section, re.M)


class ImportsAtLoadTest(unittest.TestCase):
    def test_the_table_names_every_import_of_the_module_in_its_order(self):
        # An import hook sees each import the module makes, by the module's globals.
        code = r"""
import __builtin__
seen = []
real_import = __builtin__.__import__
def hook(name, globals=None, locals=None, fromlist=None, level=-1):
    if globals is not None and globals.get('__name__') == 'src.zarptools' and name not in seen:
        seen.append(name)
    return real_import(name, globals, locals, fromlist, level)
__builtin__.__import__ = hook
import sys; sys.path.insert(0, %r)
import support; support.load()
print(" ".join(seen))
""" % support.TESTS_DIR
        status, out, err = support.run_python(code)
        self.assertEqual(status, 0, err)
        self.assertEqual(documented_imports(), out.split())


if __name__ == "__main__":
    unittest.main()
