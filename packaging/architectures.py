"""The receivers' architectures, and what each is called by each tool.

The keys are the names the build gives them (the Makefile's ZARP_ARCH, the object's
identification text, package-info.txt's arch). The names of the packages' architectures
are those the feeds' package managers compare with their own lists (packaging/README.md
says which are sure and which are judgement): dpkg's architecture for the .deb, and one
.ipk per opkg architecture name in `ipk`. `triplet` is the compiler's (the Makefile's
cross_triplet_<arch>, the toolchain file packaging/<triplet>.cmake); `title` goes into
the packages' description. (What readelf says of each object, and the newest C library
it may need, packaging/check_abi.py checks.)
"""

ARCHITECTURES = {
    "aarch64": {
        "title": "64-bit ARM",
        "deb": "arm64",
        "ipk": ["aarch64"],
        "triplet": "aarch64-linux-gnu",
    },
    "armhf": {
        "title": "32-bit ARM (ARMv7, hard-float)",
        "deb": "armhf",
        "ipk": ["armv7ahf-neon", "cortexa15hf-neon-vfpv4", "cortexa9hf-neon", "armv7ahf-vfp-neon"],
        "triplet": "arm-linux-gnueabihf",
    },
    "mipsel": {
        "title": "32-bit MIPS (MIPS32, little-endian)",
        "deb": "mipsel",
        "ipk": ["mips32el"],
        "triplet": "mipsel-linux-gnu",
    },
}

