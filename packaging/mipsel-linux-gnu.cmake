# CMake toolchain for the 32-bit MIPS little-endian receivers (o32 ABI: Debian mipsel).
#
#   cmake -S . -B build-cross-mipsel -DCMAKE_TOOLCHAIN_FILE=packaging/mipsel-linux-gnu.cmake \
#     -DZARP_TARGET_PYTHON_INCLUDE=<the receiver's python2.7 include directory>
#
# Settings (ZARP_CROSS_PREFIX, default "mipsel-linux-gnu-", Debian's
# g++-mipsel-linux-gnu; ZARP_TARGET_SYSROOT; ZARP_TARGET_PYTHON_INCLUDE): see
# cross-toolchain.cmake. The receiver's Python headers are needed (this machine's are
# 64-bit); `make cross ZARP_ARCH=mipsel` takes those of box/build-python.sh mipsel.
# Debian's compiler targets MIPS32 release 2 by default, whose instructions (ext, ins,
# seb, wsbh, ...) the older release-1 cores lack: the object is built for MIPS32.

set(ZARP_ARCH mipsel)
set(ZARP_DEFAULT_PREFIX "mipsel-linux-gnu-")
set(ZARP_DEBIAN_COMPILER g++-mipsel-linux-gnu)
set(ZARP_NEEDS_TARGET_HEADERS TRUE)
set(ZARP_ARCH_FLAGS "-march=mips32 -mabi=32")
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")
