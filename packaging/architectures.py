#!/usr/bin/env python3
"""The receivers' architectures, and what each is called by each tool.

    architectures.py                 the names, one per line (the Makefile's list)
    architectures.py ARCH FIELD      one field of one architecture, e.g. `armhf prefix`

The names of the packages' architectures are those the feeds' package managers compare
with their own lists (packaging/README.md says which are sure and which are judgement):
dpkg's architecture for the .deb, and one .ipk per opkg architecture name in `ipk`.
"""

import sys

ARCHITECTURES = {
    "aarch64": {
        "title": "64-bit ARM",
        "deb": "arm64",
        "ipk": ["aarch64"],
        "prefix": "aarch64-linux-gnu-",
        "toolchain": "packaging/aarch64-linux-gnu.cmake",
        "compiler_package": "g++-aarch64-linux-gnu",
        "elf_class": "ELF64",
        "elf_machine": "AArch64",
        "glibc_max": "2.17",
        "qemu": "qemu-aarch64-static",
    },
    "armhf": {
        "title": "32-bit ARM (ARMv7, hard-float)",
        "deb": "armhf",
        "ipk": ["armv7ahf-neon", "cortexa15hf-neon-vfpv4", "cortexa9hf-neon", "armv7ahf-vfp-neon"],
        "prefix": "arm-linux-gnueabihf-",
        "toolchain": "packaging/arm-linux-gnueabihf.cmake",
        "compiler_package": "g++-arm-linux-gnueabihf",
        "elf_class": "ELF32",
        "elf_machine": "ARM",
        "glibc_max": "2.4",
        "qemu": "qemu-arm-static",
    },
    "mipsel": {
        "title": "32-bit MIPS (MIPS32, little-endian)",
        "deb": "mipsel",
        "ipk": ["mips32el"],
        "prefix": "mipsel-linux-gnu-",
        "toolchain": "packaging/mipsel-linux-gnu.cmake",
        "compiler_package": "g++-mipsel-linux-gnu",
        "elf_class": "ELF32",
        "elf_machine": "MIPS R3000",
        "glibc_max": "2.3",
        "qemu": "qemu-mipsel-static",
    },
}


def main(argv):
    if not argv:
        print("\n".join(ARCHITECTURES))
        return 0
    if len(argv) != 2 or argv[0] not in ARCHITECTURES or argv[1] not in ARCHITECTURES[argv[0]]:
        sys.stderr.write("architectures: want ARCH FIELD, ARCH one of %s\n" % ", ".join(ARCHITECTURES))
        return 2
    value = ARCHITECTURES[argv[0]][argv[1]]
    print(" ".join(value) if isinstance(value, list) else value)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
