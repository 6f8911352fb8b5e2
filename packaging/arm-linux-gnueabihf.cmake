# CMake toolchain for the 32-bit ARM receivers (ARMv7, hard-float EABI: Debian armhf).
#
#   cmake -S . -B build-cross-armhf -DCMAKE_TOOLCHAIN_FILE=packaging/arm-linux-gnueabihf.cmake \
#     -DZARP_TARGET_PYTHON_INCLUDE=<the receiver's python2.7 include directory>
#
# Settings (ZARP_CROSS_PREFIX, default "arm-linux-gnueabihf-", Debian's
# g++-arm-linux-gnueabihf; ZARP_TARGET_SYSROOT; ZARP_TARGET_PYTHON_INCLUDE): see
# cross-toolchain.cmake. The receiver's Python headers are needed (this machine's are
# 64-bit); `make cross ZARP_ARCH=armhf` takes those of box/build-python.sh armhf.
# Debian's compiler targets ARMv7-A with VFPv3-D16 and Thumb-2 by default, which every
# hard-float receiver runs; a receiver SDK's compiler brings its own tuning.

set(ZARP_ARCH armhf)
set(ZARP_DEFAULT_PREFIX "arm-linux-gnueabihf-")
set(ZARP_DEBIAN_COMPILER g++-arm-linux-gnueabihf)
set(ZARP_NEEDS_TARGET_HEADERS TRUE)
set(ZARP_ARCH_FLAGS "-mfloat-abi=hard")
include("${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake")
