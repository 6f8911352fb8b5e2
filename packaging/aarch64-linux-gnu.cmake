# CMake toolchain for the 64-bit ARM receivers (aarch64 Linux).
#
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=packaging/aarch64-linux-gnu.cmake
#
# Settings (ZARP_CROSS_PREFIX, default "aarch64-linux-gnu-", Debian's
# g++-aarch64-linux-gnu; ZARP_TARGET_SYSROOT; ZARP_TARGET_PYTHON_INCLUDE): see
# cross-toolchain.cmake. With neither Python setting the module is built against the
# build machine's own Python 2.7 headers: a smoke test of the cross build (both are
# 64-bit little-endian Linux, and the module calls nothing that depends on the unicode
# width).

set(ZARP_ARCH aarch64)
set(ZARP_DEFAULT_PREFIX "aarch64-linux-gnu-")
set(ZARP_DEBIAN_COMPILER g++-aarch64-linux-gnu)
set(ZARP_NEEDS_TARGET_HEADERS FALSE)
set(ZARP_ARCH_FLAGS "")
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")
