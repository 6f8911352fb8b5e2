# What the receivers' toolchain files (packaging/<triplet>.cmake) share. Each sets,
# before it includes this file:
#   ZARP_ARCH                 the receiver architecture (aarch64, armhf, mipsel): also
#                             CMAKE_SYSTEM_PROCESSOR, and what check_abi.py --machine takes
#   ZARP_DEFAULT_PREFIX       the compiler prefix of Debian's cross compiler
#   ZARP_DEBIAN_COMPILER      the Debian package of that compiler
#   ZARP_NEEDS_TARGET_HEADERS TRUE where the build machine's Python headers cannot stand
#                             in for the receiver's (a 32-bit target)
#   ZARP_ARCH_FLAGS           compile flags every compiler for the target is given
#                             (CMakeLists.txt adds them to the module's own, so that a
#                             CMAKE_CXX_FLAGS given on the command line keeps them)
#
# Settings, each a -D cache entry or an environment variable of the same name:
#   ZARP_CROSS_PREFIX            compiler prefix; default ZARP_DEFAULT_PREFIX; a receiver
#                                SDK's prefix (e.g. "aarch64-oe-linux-") or a full path
#                                prefix also works.
#   ZARP_TARGET_SYSROOT          the receiver image's sysroot (its C library, headers and
#                                usually its Python 2.7 headers in usr/include/python2.7).
#   ZARP_TARGET_PYTHON_INCLUDE   the directory of the receiver's Python.h; default: the
#                                sysroot's usr/include/python2.7 when it has one.
#
# No target interpreter is needed: the build takes the headers only and registers no
# interpreter tests (see cmake/FindPython27.cmake and CMakeLists.txt).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZARP_ARCH})

foreach(setting ZARP_CROSS_PREFIX ZARP_TARGET_SYSROOT ZARP_TARGET_PYTHON_INCLUDE)
  if(NOT DEFINED ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
if(NOT ZARP_CROSS_PREFIX)
  set(ZARP_CROSS_PREFIX "${ZARP_DEFAULT_PREFIX}")
endif()
# try_compile projects read this file again: hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ZARP_CROSS_PREFIX ZARP_TARGET_SYSROOT ZARP_TARGET_PYTHON_INCLUDE)

find_program(ZARP_CROSS_CXX NAMES "${ZARP_CROSS_PREFIX}g++" NO_CACHE)
if(NOT ZARP_CROSS_CXX)
  message(FATAL_ERROR
    "zarptools: the ${ZARP_ARCH} cross compiler ${ZARP_CROSS_PREFIX}g++ was not found.\n"
    "On Debian: apt-get install ${ZARP_DEBIAN_COMPILER}\n"
    "With a receiver SDK: set ZARP_CROSS_PREFIX to its compiler prefix.")
endif()
set(CMAKE_CXX_COMPILER "${ZARP_CROSS_CXX}")

if(ZARP_TARGET_SYSROOT)
  set(CMAKE_SYSROOT "${ZARP_TARGET_SYSROOT}")
  set(CMAKE_FIND_ROOT_PATH "${ZARP_TARGET_SYSROOT}")
  if(NOT ZARP_TARGET_PYTHON_INCLUDE AND EXISTS "${ZARP_TARGET_SYSROOT}/usr/include/python2.7/Python.h")
    set(ZARP_TARGET_PYTHON_INCLUDE "${ZARP_TARGET_SYSROOT}/usr/include/python2.7")
  endif()
endif()
if(ZARP_NEEDS_TARGET_HEADERS AND NOT ZARP_TARGET_PYTHON_INCLUDE)
  message(FATAL_ERROR
    "zarptools: a ${ZARP_ARCH} build needs the receiver's Python 2.7 headers (this machine's "
    "are for another word size): set ZARP_TARGET_PYTHON_INCLUDE or ZARP_TARGET_SYSROOT.\n"
    "`make cross ZARP_ARCH=${ZARP_ARCH}` takes those of box/build-python.sh's ${ZARP_ARCH} interpreter.")
endif()

# Programs are the build machine's; headers and libraries the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(ZARP_TARGET_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
