# The service's two base URLs, compiled into the module as ZARPMAINURL and ZARPSEARCHURL.
#
#   ZARP_MAIN_URL    the catalogue API's base URL (rails, rail contents, playback, pictures)
#   ZARP_SEARCH_URL  the search API's base URL
#
# Cache options (-DZARP_MAIN_URL=... or `make ... ZARP_MAIN_URL=...`). Each, when given,
# must be an absolute https URL ending in "/": https://host[:port]/[path/], with no query,
# fragment or user part (the module appends its paths and queries to it). Both are given,
# or neither (a module that sends the catalogue to a real service and the search to a
# placeholder is no release, and no development build wants it either).
# cmake/ZarpSettings.cmake holds those rules and has stopped the configuration on a fault.
#
# Left empty, the placeholders below are built in. That is what development builds want
# (the tests and the demo point the module at their own service); a package built so
# says it in its version and description (packaging/make_packages.py).
#
# Sets ZARP_MAIN_URL_BUILT, ZARP_SEARCH_URL_BUILT (the texts compiled in) and
# ZARP_URLS_PLACEHOLDER (TRUE when they are the placeholders).

set(ZARP_MAIN_URL_PLACEHOLDER "https://api.zarpvod.example/")
set(ZARP_SEARCH_URL_PLACEHOLDER "https://search.zarpvod.example/")

set(ZARP_MAIN_URL "" CACHE STRING
    "The service's catalogue API base URL, https://host[:port]/[path/] (empty: the placeholder)")
set(ZARP_SEARCH_URL "" CACHE STRING
    "The service's search API base URL, https://host[:port]/[path/] (empty: the placeholder)")

set(ZARP_URLS_PLACEHOLDER FALSE)
foreach(_zarp_setting ZARP_MAIN_URL ZARP_SEARCH_URL)
  set(_zarp_value "${${_zarp_setting}}")
  if(_zarp_value STREQUAL "")
    set(${_zarp_setting}_BUILT "${${_zarp_setting}_PLACEHOLDER}")
  else()
    set(${_zarp_setting}_BUILT "${_zarp_value}")
  endif()
  if(${_zarp_setting}_BUILT STREQUAL ${_zarp_setting}_PLACEHOLDER)
    set(ZARP_URLS_PLACEHOLDER TRUE)
  endif()
endforeach()

if(ZARP_URLS_PLACEHOLDER)
  message(STATUS "zarptools: service URLs ${ZARP_MAIN_URL_BUILT} and ${ZARP_SEARCH_URL_BUILT} "
                 "(placeholders: set ZARP_MAIN_URL and ZARP_SEARCH_URL for a release)")
else()
  message(STATUS "zarptools: service URLs ${ZARP_MAIN_URL_BUILT} and ${ZARP_SEARCH_URL_BUILT}")
endif()
