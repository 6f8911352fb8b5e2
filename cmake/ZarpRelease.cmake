# The packages' release metadata, given like the service URLs (cmake/ZarpEndpoints.cmake):
#
#   ZARP_MAINTAINER  "Name <address@host>", the packages' Maintainer field
#   ZARP_HOMEPAGE    the project's web page, the packages' Homepage field
#   ZARP_SOURCE      where its source is published, the packages' Source field
#
# Cache options (-DZARP_MAINTAINER=... or `make ... ZARP_MAINTAINER=...`). A value that is
# given must have that form, else the configuration stops with one line naming the setting.
# Left empty, the maintainer is the placeholder below, which marks a package NOT FOR
# RELEASE as the placeholder URLs do; an empty homepage or source leaves its field out.
#
# Also the commit the identification text of the object names (ZARP_COMMIT, default: what
# git says of the source tree at configure time, "+dirty" when it has changes; "unknown"
# outside a git checkout).
#
# Sets ZARP_MAINTAINER_BUILT, ZARP_MAINTAINER_PLACEHOLDER_USED (TRUE for the placeholder)
# and ZARP_COMMIT_BUILT.

set(ZARP_MAINTAINER_PLACEHOLDER "zarptools developers <zarptools@example.org>")

set(ZARP_MAINTAINER "" CACHE STRING
    "The packages' maintainer, \"Name <address@host>\" (empty: a placeholder, not for release)")
set(ZARP_HOMEPAGE "" CACHE STRING "The packages' Homepage, an http(s) URL (empty: no such field)")
set(ZARP_SOURCE "" CACHE STRING "The packages' Source, a URL of the published source (empty: no such field)")
set(ZARP_COMMIT "" CACHE STRING "The commit named in the object's identification text (empty: asked of git)")

# No quote, backslash, ";" (a CMake list separator), "$" or line break in any of them: they
# end up in control files and in a C string.
set(_zarp_maintainer_regex "^[^<>@\"\\$;\n]*[^<>@\"\\$;\n ] <[^<>@\"\\$; \n]+@[^<>@\"\\$; \n]+>$")
set(_zarp_url_regex_any "^(https?|git|ssh)://[A-Za-z0-9][A-Za-z0-9._~%!*+,=:@/?&#-]*$")

if(ZARP_MAINTAINER STREQUAL "")
  set(ZARP_MAINTAINER_BUILT "${ZARP_MAINTAINER_PLACEHOLDER}")
elseif(ZARP_MAINTAINER MATCHES "${_zarp_maintainer_regex}")
  set(ZARP_MAINTAINER_BUILT "${ZARP_MAINTAINER}")
else()
  message(FATAL_ERROR " zarptools: ZARP_MAINTAINER is '${ZARP_MAINTAINER}', not \"Name <address@host>\"")
endif()
if(ZARP_MAINTAINER_BUILT STREQUAL ZARP_MAINTAINER_PLACEHOLDER)
  set(ZARP_MAINTAINER_PLACEHOLDER_USED TRUE)
else()
  set(ZARP_MAINTAINER_PLACEHOLDER_USED FALSE)
endif()
foreach(_zarp_setting ZARP_HOMEPAGE ZARP_SOURCE)
  if(NOT ${_zarp_setting} STREQUAL "" AND NOT ${_zarp_setting} MATCHES "${_zarp_url_regex_any}")
    message(FATAL_ERROR " zarptools: ${_zarp_setting} is '${${_zarp_setting}}', not a URL "
                        "(https://..., git://... or ssh://..., no spaces or quotes)")
  endif()
endforeach()

if(NOT ZARP_COMMIT STREQUAL "")
  if(NOT ZARP_COMMIT MATCHES "^[A-Za-z0-9._+-]+$")
    message(FATAL_ERROR " zarptools: ZARP_COMMIT is '${ZARP_COMMIT}', not a commit name (letters, digits, ._+-)")
  endif()
  set(ZARP_COMMIT_BUILT "${ZARP_COMMIT}")
else()
  set(ZARP_COMMIT_BUILT "unknown")
  find_program(ZARP_GIT git)
  if(ZARP_GIT)
    execute_process(COMMAND "${ZARP_GIT}" -C "${CMAKE_CURRENT_SOURCE_DIR}" rev-parse --short=12 HEAD
                    RESULT_VARIABLE _zarp_rc OUTPUT_VARIABLE _zarp_head ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_zarp_rc EQUAL 0 AND _zarp_head MATCHES "^[0-9a-f]+$")
      set(ZARP_COMMIT_BUILT "${_zarp_head}")
      execute_process(COMMAND "${ZARP_GIT}" -C "${CMAKE_CURRENT_SOURCE_DIR}" status --porcelain --untracked-files=no
                      RESULT_VARIABLE _zarp_rc OUTPUT_VARIABLE _zarp_changes ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(_zarp_rc EQUAL 0 AND NOT _zarp_changes STREQUAL "")
        string(APPEND ZARP_COMMIT_BUILT "+dirty")
      endif()
    endif()
  endif()
endif()

if(ZARP_MAINTAINER_PLACEHOLDER_USED)
  message(STATUS "zarptools: maintainer ${ZARP_MAINTAINER_BUILT} (placeholder: set ZARP_MAINTAINER for a release)")
else()
  message(STATUS "zarptools: maintainer ${ZARP_MAINTAINER_BUILT}")
endif()
message(STATUS "zarptools: commit ${ZARP_COMMIT_BUILT}")
