"""docs/interface.md against the module: its examples run, and it names every name of
the namespace and every attribute the classes set."""
from __future__ import print_function

import doctest
import os
import re
import sys
import time
import unittest

import support

zt = support.load()

DOC = os.path.join(support.REPO_DIR, "docs", "interface.md")
BLOCK = re.compile(r"^```pycon\n(.*?)^```", re.M | re.S)
# Supplied by the interpreter, not by the module.
INTERPRETER_NAMES = {"__builtins__", "__name__", "__doc__", "__package__", "__file__"}


def read_doc():
    with open(DOC) as f:
        return f.read()


def mentioned(text):
    """Every `name` (or `name(` / `name.`) in backquotes."""
    return set(re.findall(r"`([A-Za-z_][A-Za-z0-9_]*)", text))


class InterfaceDocTest(unittest.TestCase):
    def test_every_example_gives_what_the_document_shows(self):
        text = read_doc()
        blocks = [(m.group(1), text.count("\n", 0, m.start()) + 1) for m in BLOCK.finditer(text)]
        self.assertTrue(blocks)
        parser = doctest.DocTestParser()
        runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
        globs = {"__name__": "interface_doc"}
        saved_path, saved_tz = list(sys.path), os.environ.get("TZ")
        sys.path.insert(0, os.path.join(support.REPO_DIR, "examples"))
        cwd = os.getcwd()
        os.chdir(support.REPO_DIR)
        report = []
        try:
            for source, line in blocks:
                test = parser.get_doctest(source, globs, "docs/interface.md:%d" % line, DOC, line)
                runner.run(test, out=report.append, clear_globs=False)
                globs = test.globs   # a DocTest runs in a copy: the next block goes on from it
        finally:
            os.chdir(cwd)
            sys.path[:] = saved_path
            if saved_tz is None:
                os.environ.pop("TZ", None)
            else:
                os.environ["TZ"] = saved_tz
            time.tzset()
        failed, tried = runner.summarize(verbose=False)
        self.assertEqual(failed, 0, "".join(report))
        self.assertGreater(tried, 50)

    def test_every_name_of_the_namespace_is_described(self):
        names = set(vars(zt)) - INTERPRETER_NAMES
        self.assertEqual(sorted(names - mentioned(read_doc())), [])

    def test_every_attribute_the_classes_set_is_described(self):
        full = {"Id": u"t", "AssetId": u"a", "NavigateTo": u"g", "NavParams": u"p",
                "Image": {"Id": "i", "ImageMimeType": "png"}}
        tile = zt.RailTile(full)
        item = zt.RailItem({"Id": u"r", "Params": u"", "StartPosition": 0, "ContinuousPlayEnabled": False,
                            "Type": u"T", "Tiles": []}, 0)
        rail = zt.Rail({})
        attributes = set(vars(tile)) | set(vars(item)) | set(vars(rail))
        text = read_doc()
        self.assertEqual(sorted(attributes - mentioned(text)), [])
        # each attribute has its row in a table: | `name` | ...
        rows = set(re.findall(r"^\| `([A-Za-z_]+)` \|", text, re.M))
        self.assertEqual(sorted(attributes - rows), [])
        for name in ("getPicPath", "RailTile(json)", "RailItem(json, index)", "Rail(json)"):
            self.assertIn(name, text)


if __name__ == "__main__":
    unittest.main()
