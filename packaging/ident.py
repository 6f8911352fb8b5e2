#!/usr/bin/env python3
"""Reads the identification text of the module from an object, a .deb or an .ipk.

    packaging/ident.py build-cross/pkg/src/zarptools.so
    packaging/ident.py build-package/*.deb build-package/*.ipk

The object carries one text that begins with "@(#)zarptools " (`strings` shows it): the
version, the architecture (as packaging/architectures.py names it), the commit, the two
service URLs compiled in and the Python headers it was built against. For a package, every zarptools.so inside it is read (ar and tar, nothing is
unpacked to disk). Prints, per object, its place and the text's fields one per line;
--raw prints the text alone. Exits with 1 when a file holds no such text.
"""

import argparse
import io
import re
import sys
import tarfile

PREFIX = b"@(#)zarptools "
# The text's fields, in their order: zarptools VERSION arch ARCH commit C main URL search URL
# python-headers VERSION ucsN WHOSE
PATTERN = re.compile(r"^@\(#\)zarptools (?P<version>\S+) arch (?P<arch>\S+) commit (?P<commit>\S+) "
                     r"main (?P<main_url>\S+) search (?P<search_url>\S+) python-headers (?P<python_version>\S+) "
                     r"(?P<unicode>ucs[24]) (?P<headers>\S+)$")


def texts_in(data):
    """Every identification text in the bytes of an object."""
    found, start = [], data.find(PREFIX)
    while start >= 0:
        end = data.find(b"\0", start)
        found.append(data[start:end if end >= 0 else len(data)].decode("ascii", "replace"))
        start = data.find(PREFIX, start + 1)
    return found


def parse(text):
    """The fields of one text as a dict, or None when it is not of the known form."""
    match = PATTERN.match(text)
    return match.groupdict() if match else None


def ar_members(data):
    """(name, bytes) of each member of an ar archive (.deb and .ipk are ones)."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    at, members = 8, []
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[:16].decode("ascii").strip().rstrip("/")
        size = int(header[48:58].decode("ascii"))
        members.append((name, data[at + 60:at + 60 + size]))
        at += 60 + size + (size % 2)
    return members


def objects_in(path):
    """(place, bytes) of each object in the file: the file itself, or the zarptools.so
    inside a package's data archive."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\x7fELF"):
        return [(path, data)]
    found = []
    for name, member in ar_members(data):
        if name.startswith("data.tar"):
            with tarfile.open(fileobj=io.BytesIO(member)) as tar:
                for entry in tar.getmembers():
                    if entry.isfile() and entry.name.endswith(".so"):
                        found.append(("%s:%s" % (path, entry.name.lstrip("./")), tar.extractfile(entry).read()))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+", metavar="FILE", help="a zarptools.so, .deb or .ipk")
    parser.add_argument("--raw", action="store_true", help="print the text alone, one line per object")
    args = parser.parse_args(argv)
    status = 0
    for path in args.files:
        try:
            objects = objects_in(path)
        except (OSError, ValueError, tarfile.TarError) as error:
            sys.stderr.write("ident: %s: %s\n" % (path, error))
            status = 1
            continue
        if not objects:
            sys.stderr.write("ident: %s holds no .so\n" % path)
            status = 1
        for place, data in objects:
            texts = texts_in(data)
            if not texts:
                sys.stderr.write("ident: %s holds no identification text (%r...)\n" % (place, PREFIX.decode()))
                status = 1
                continue
            for text in texts:
                if args.raw:
                    print(text)
                    continue
                print(place)
                fields = parse(text)
                if fields is None:
                    print("  text: %s" % text)
                else:
                    for key, value in fields.items():
                        print("  %-15s %s" % (key, value))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
