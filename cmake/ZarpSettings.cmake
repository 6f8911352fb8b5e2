# The forms the build's settings must have, in one place for the two that check them:
# the configuration (CMakeLists.txt includes this first and stops on a fault) and the
# Makefile, which runs it as a script before CMake configures anything, so that a fault
# is one line and nothing else:
#
#   cmake -DZARP_HOMEPAGE=ssh://example.com/ -P cmake/ZarpSettings.cmake
#   zarptools: ZARP_HOMEPAGE is 'ssh://example.com/', not an http(s) URL (...)
#
# As a script it prints the first fault and nothing when there is none (the Makefile
# takes any output for a fault: cmake -P has no exit status of its own to give).
#
# The settings (see cmake/ZarpEndpoints.cmake and cmake/ZarpRelease.cmake):
#   ZARP_MAIN_URL, ZARP_SEARCH_URL  both or neither; each https://host[:port]/[path/]
#   ZARP_MAINTAINER                 "Name <address@host>"
#   ZARP_HOMEPAGE                   an http(s) URL
#   ZARP_SOURCE                     a URL: http(s), git, ssh or git+ssh
#   ZARP_COMMIT                     letters, digits, ._+-
#   ZARP_TARGET_PYTHON_INCLUDE      a directory holding Python.h, patchlevel.h, pyconfig.h
#   ZARP_TARGET_SYSROOT             a directory
# No value may hold a quote, backslash, ";" (a CMake list separator), "$" or line break:
# they end up in control files and in C strings.

# host: letters, digits, dots and hyphens; path: segments of URL path characters, each
# ending in "/". No quote, backslash, ";", "$", space, "?" or "#".
set(ZARP_SERVICE_URL_REGEX
    "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?/([A-Za-z0-9._~%!*+,=:@-]+/)*$")
set(ZARP_MAINTAINER_REGEX "^[^<>@\"\\$;\n]*[^<>@\"\\$;\n ] <[^<>@\"\\$; \n]+@[^<>@\"\\$; \n]+>$")
set(_zarp_url_rest "://[A-Za-z0-9][A-Za-z0-9._~%!*+,=:@/?&#-]*$")
set(ZARP_HOMEPAGE_REGEX "^https?${_zarp_url_rest}")
set(ZARP_SOURCE_REGEX "^(https?|git|ssh|git\\+ssh)${_zarp_url_rest}")
set(ZARP_COMMIT_REGEX "^[A-Za-z0-9._+-]+$")

# Sets <out> to the first fault of the settings, one line, or to "" when there is none.
function(zarp_settings_fault out)
  set(${out} "" PARENT_SCOPE)
  if("${ZARP_MAIN_URL}" STREQUAL "" AND NOT "${ZARP_SEARCH_URL}" STREQUAL "")
    set(${out} "zarptools: ZARP_MAIN_URL is missing (ZARP_SEARCH_URL is given): give both service URLs, or neither for the placeholders" PARENT_SCOPE)
    return()
  elseif("${ZARP_SEARCH_URL}" STREQUAL "" AND NOT "${ZARP_MAIN_URL}" STREQUAL "")
    set(${out} "zarptools: ZARP_SEARCH_URL is missing (ZARP_MAIN_URL is given): give both service URLs, or neither for the placeholders" PARENT_SCOPE)
    return()
  endif()
  # Each free-form setting, the variable holding its form, and what a value of another
  # form is not.
  set(forms
    ZARP_MAIN_URL ZARP_SERVICE_URL_REGEX
      "not an absolute https URL ending in \"/\" (https://host[:port]/[path/], no query or fragment)"
    ZARP_SEARCH_URL ZARP_SERVICE_URL_REGEX
      "not an absolute https URL ending in \"/\" (https://host[:port]/[path/], no query or fragment)"
    ZARP_MAINTAINER ZARP_MAINTAINER_REGEX "not \"Name <address@host>\""
    ZARP_HOMEPAGE ZARP_HOMEPAGE_REGEX "not an http(s) URL (http://... or https://..., no spaces or quotes)"
    ZARP_SOURCE ZARP_SOURCE_REGEX
      "not a URL (https://..., git://..., ssh://... or git+ssh://..., no spaces or quotes)"
    ZARP_COMMIT ZARP_COMMIT_REGEX "not a commit name (letters, digits, ._+-)")
  while(forms)
    list(POP_FRONT forms setting form what)
    if(NOT "${${setting}}" STREQUAL "" AND NOT "${${setting}}" MATCHES "${${form}}")
      set(${out} "zarptools: ${setting} is '${${setting}}', ${what}" PARENT_SCOPE)
      return()
    endif()
  endwhile()
  if(NOT "${ZARP_TARGET_PYTHON_INCLUDE}" STREQUAL "")
    foreach(header Python.h patchlevel.h pyconfig.h)
      if(NOT EXISTS "${ZARP_TARGET_PYTHON_INCLUDE}/${header}")
        set(${out} "zarptools: ZARP_TARGET_PYTHON_INCLUDE is '${ZARP_TARGET_PYTHON_INCLUDE}', which has no ${header} (the receiver's include/python2.7 directory)" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  if(NOT "${ZARP_TARGET_SYSROOT}" STREQUAL "" AND NOT IS_DIRECTORY "${ZARP_TARGET_SYSROOT}")
    set(${out} "zarptools: ZARP_TARGET_SYSROOT is '${ZARP_TARGET_SYSROOT}', which is no directory" PARENT_SCOPE)
    return()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zarp_settings_fault(_zarp_fault)
  if(_zarp_fault)
    message(NOTICE "${_zarp_fault}")
  endif()
endif()
