# Finds the CPython 2.7 that the module is built for.
#
# Looked for, in this order:
#   1. the interpreter named by the PYTHON2 cache variable or the PYTHON2 environment variable;
#   2. python2.7 (then python2) on PATH, when it actually runs (a pyenv shim may not);
#   3. the 2.7 versions that `pyenv versions --bare` lists.
# The interpreter is asked for its include directory; Python.h must be there.
#
# Sets PYTHON2_EXECUTABLE, PYTHON2_INCLUDE_DIR, PYTHON2_VERSION, PYTHON2_MAXUNICODE, and
# ZARP_HOST_PYTHON_HEADERS (TRUE for a cross build against this machine's headers).
#
# A cross build may name the target's headers instead (ZARP_TARGET_PYTHON_INCLUDE, see
# packaging/aarch64-linux-gnu.cmake): then no interpreter is run, PYTHON2_EXECUTABLE
# stays empty and the version and width are read from the headers.

# The headers' pointer size must be the target's: a 64-bit machine's pyconfig.h in a
# 32-bit build would lay out every interpreter structure wrongly.
function(_py27_check_word_size include)
  file(STRINGS "${include}/pyconfig.h" line REGEX "^#define[ \t]+SIZEOF_VOID_P[ \t]")
  string(REGEX REPLACE ".*SIZEOF_VOID_P[ \t]+([0-9]+).*" "\\1" size "${line}")
  if(size AND CMAKE_SIZEOF_VOID_P AND NOT size STREQUAL CMAKE_SIZEOF_VOID_P)
    message(FATAL_ERROR "zarptools: the Python headers in ${include} are for ${size}-byte pointers, the "
                        "target has ${CMAKE_SIZEOF_VOID_P}-byte ones: give the target's own headers "
                        "(ZARP_TARGET_PYTHON_INCLUDE; `make cross` takes box/build-python.sh's).")
  endif()
endfunction()

if(ZARP_TARGET_PYTHON_INCLUDE)
  set(ZARP_HOST_PYTHON_HEADERS FALSE)
  set(PYTHON2_EXECUTABLE "")
  set(PYTHON2_INCLUDE_DIR "${ZARP_TARGET_PYTHON_INCLUDE}")
  foreach(header Python.h patchlevel.h pyconfig.h)
    if(NOT EXISTS "${PYTHON2_INCLUDE_DIR}/${header}")
      message(FATAL_ERROR "zarptools: ZARP_TARGET_PYTHON_INCLUDE is '${PYTHON2_INCLUDE_DIR}', "
                          "which has no ${header}: point it at the target's python2.7 include directory.")
    endif()
  endforeach()
  file(STRINGS "${PYTHON2_INCLUDE_DIR}/patchlevel.h" _py27_line REGEX "^#define[ \t]+PY_VERSION[ \t]+\"")
  string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" PYTHON2_VERSION "${_py27_line}")
  if(NOT PYTHON2_VERSION MATCHES "^2\\.7")
    message(FATAL_ERROR "zarptools: the headers in ${PYTHON2_INCLUDE_DIR} are Python '${PYTHON2_VERSION}', not 2.7")
  endif()
  file(STRINGS "${PYTHON2_INCLUDE_DIR}/pyconfig.h" _py27_line REGEX "^#define[ \t]+Py_UNICODE_SIZE[ \t]")
  if(_py27_line MATCHES "Py_UNICODE_SIZE[ \t]+2")
    set(PYTHON2_MAXUNICODE 65535)
  elseif(_py27_line MATCHES "Py_UNICODE_SIZE[ \t]+4")
    set(PYTHON2_MAXUNICODE 1114111)
  else()
    set(PYTHON2_MAXUNICODE "unknown")
  endif()
  _py27_check_word_size("${PYTHON2_INCLUDE_DIR}")
  message(STATUS "zarptools: Python ${PYTHON2_VERSION} headers at ${PYTHON2_INCLUDE_DIR} "
                 "(maxunicode ${PYTHON2_MAXUNICODE}; no interpreter run)")
  return()
endif()

function(_py27_probe candidate out_ok)
  set(${out_ok} FALSE PARENT_SCOPE)
  if(NOT candidate)
    return()
  endif()
  execute_process(
    COMMAND "${candidate}" -c
      "import sys, sysconfig; print('%d.%d.%d' % sys.version_info[:3]); print(sysconfig.get_paths()['include']); print(sys.maxunicode)"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    # Say so: a pyenv shim without a version behind it, a broken install. The first line
    # of what it said tells which.
    string(REGEX REPLACE "\n.*" "" err "${err}")
    string(STRIP "${err}" err)
    if(err)
      set(err ": ${err}")
    endif()
    message(STATUS "zarptools: passed over ${candidate}: it does not run (exit status ${rc}${err})")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  list(LENGTH lines n)
  if(n LESS 3)
    message(STATUS "zarptools: passed over ${candidate}: it runs, but does not answer as a Python does")
    return()
  endif()
  list(GET lines 0 version)
  list(GET lines 1 include)
  list(GET lines 2 maxunicode)
  if(NOT version MATCHES "^2\\.7\\.")
    message(STATUS "zarptools: passed over ${candidate}: it is Python ${version}, not 2.7")
    return()
  endif()
  if(NOT EXISTS "${include}/Python.h")
    message(STATUS "zarptools: passed over ${candidate}: it has no headers (no ${include}/Python.h)")
    return()
  endif()
  set(PYTHON2_EXECUTABLE "${candidate}" PARENT_SCOPE)
  set(PYTHON2_INCLUDE_DIR "${include}" PARENT_SCOPE)
  set(PYTHON2_VERSION "${version}" PARENT_SCOPE)
  set(PYTHON2_MAXUNICODE "${maxunicode}" PARENT_SCOPE)
  set(${out_ok} TRUE PARENT_SCOPE)
endfunction()

set(_py27_tried "")
set(_py27_ok FALSE)

if(NOT PYTHON2 AND DEFINED ENV{PYTHON2})
  set(PYTHON2 "$ENV{PYTHON2}")
endif()

if(PYTHON2)
  list(APPEND _py27_tried "PYTHON2=${PYTHON2}")
  _py27_probe("${PYTHON2}" _py27_ok)
  if(NOT _py27_ok)
    message(FATAL_ERROR
      "zarptools: PYTHON2 is set to '${PYTHON2}', but that is not a runnable CPython 2.7 "
      "with its headers (Python.h). Point PYTHON2 at a python2.7 interpreter whose "
      "development headers are installed.")
  endif()
endif()

if(NOT _py27_ok)
  foreach(name python2.7 python2)
    find_program(_py27_candidate_${name} ${name})
    if(_py27_candidate_${name})
      list(APPEND _py27_tried "${_py27_candidate_${name}}")
      _py27_probe("${_py27_candidate_${name}}" _py27_ok)
      if(_py27_ok)
        break()
      endif()
    endif()
  endforeach()
endif()

if(NOT _py27_ok)
  find_program(_py27_pyenv pyenv)
  if(_py27_pyenv)
    execute_process(COMMAND "${_py27_pyenv}" versions --bare
      RESULT_VARIABLE rc OUTPUT_VARIABLE versions ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      string(REPLACE "\n" ";" versions "${versions}")
      foreach(v ${versions})
        if(v MATCHES "^2\\.7")
          execute_process(COMMAND "${_py27_pyenv}" prefix "${v}"
            RESULT_VARIABLE rc OUTPUT_VARIABLE prefix ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
          if(rc EQUAL 0)
            list(APPEND _py27_tried "pyenv ${v} (${prefix}/bin/python2.7)")
            _py27_probe("${prefix}/bin/python2.7" _py27_ok)
            if(_py27_ok)
              break()
            endif()
          endif()
        endif()
      endforeach()
    endif()
  endif()
endif()

if(NOT _py27_ok)
  if(NOT _py27_tried)
    set(_py27_tried "nothing found")
  endif()
  string(REPLACE ";" ", " _py27_tried "${_py27_tried}")
  message(FATAL_ERROR
    "zarptools needs CPython 2.7 with its development headers (Python.h).\n"
    "Looked for: the PYTHON2 setting, python2.7 and python2 on PATH, and the 2.7 versions "
    "that pyenv lists. Tried: ${_py27_tried}.\n"
    "Point the build at an interpreter with -DPYTHON2=/path/to/python2.7 "
    "(or PYTHON2=/path/to/python2.7 in the environment of make).\n"
    "Without one, box/build-python.sh can build the receivers' own kind (CPython 2.7.18, "
    "2-byte unicode) from Debian's source package, once, into ~/.cache/zarptools; it needs "
    "gcc, make and zlib1g-dev and takes about 80 s on two cores:\n"
    "  make test PYTHON2=$(box/build-python.sh native)")
endif()

# Set when a cross build takes this machine's headers (a smoke test, no release).
set(ZARP_HOST_PYTHON_HEADERS FALSE)
if(CMAKE_CROSSCOMPILING)
  set(ZARP_HOST_PYTHON_HEADERS TRUE)
  _py27_check_word_size("${PYTHON2_INCLUDE_DIR}")
  message(STATUS "zarptools: no ZARP_TARGET_PYTHON_INCLUDE given: building against this machine's "
                 "Python 2.7 headers, as a smoke test of the cross build")
endif()
message(STATUS "zarptools: Python ${PYTHON2_VERSION} at ${PYTHON2_EXECUTABLE} "
               "(headers ${PYTHON2_INCLUDE_DIR}, maxunicode ${PYTHON2_MAXUNICODE})")
