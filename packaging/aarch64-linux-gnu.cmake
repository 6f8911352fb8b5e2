# CMake toolchain for the 64-bit ARM receivers (aarch64 Linux).
#
#   cmake -S . -B build-cross -DCMAKE_TOOLCHAIN_FILE=packaging/aarch64-linux-gnu.cmake
#
# Settings, each a -D cache entry or an environment variable of the same name:
#   ZARP_CROSS_PREFIX            compiler prefix; default "aarch64-linux-gnu-" (Debian's
#                                g++-aarch64-linux-gnu); a receiver SDK's prefix, e.g.
#                                "aarch64-oe-linux-", or a full path prefix also works.
#   ZARP_TARGET_SYSROOT          the receiver image's sysroot (its C library, headers and
#                                usually its Python 2.7 headers in usr/include/python2.7).
#   ZARP_TARGET_PYTHON_INCLUDE   the directory of the receiver's Python.h; default: the
#                                sysroot's usr/include/python2.7 when it has one.
# With neither Python setting the module is built against the build machine's own
# Python 2.7 headers: a smoke test of the cross build (both are 64-bit little-endian
# Linux, and the module calls nothing that depends on the unicode width).
#
# No target interpreter is needed: the build takes the headers only and registers no
# interpreter tests (see cmake/FindPython27.cmake and CMakeLists.txt).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

foreach(setting ZARP_CROSS_PREFIX ZARP_TARGET_SYSROOT ZARP_TARGET_PYTHON_INCLUDE)
  if(NOT DEFINED ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
if(NOT ZARP_CROSS_PREFIX)
  set(ZARP_CROSS_PREFIX "aarch64-linux-gnu-")
endif()
# try_compile projects read this file again: hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ZARP_CROSS_PREFIX ZARP_TARGET_SYSROOT ZARP_TARGET_PYTHON_INCLUDE)

find_program(ZARP_CROSS_CXX NAMES "${ZARP_CROSS_PREFIX}g++" NO_CACHE)
if(NOT ZARP_CROSS_CXX)
  message(FATAL_ERROR
    "zarptools: the aarch64 cross compiler ${ZARP_CROSS_PREFIX}g++ was not found.\n"
    "On Debian: apt-get install g++-aarch64-linux-gnu\n"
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

# Programs are the build machine's; headers and libraries the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(ZARP_TARGET_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()
