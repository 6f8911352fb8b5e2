# The packages' release metadata, given like the service URLs (cmake/ZarpEndpoints.cmake):
#
#   ZARP_MAINTAINER  "Name <address@host>", the packages' Maintainer field
#   ZARP_HOMEPAGE    the project's web page, the packages' Homepage field
#   ZARP_SOURCE      where its source is published: the .ipk's Source field; in the .deb
#                    Vcs-Git for a git URL (git://, ssh://, git+ssh://, or ending in .git),
#                    else Vcs-Browser (packaging/make_packages.py)
#
# Cache options (-DZARP_MAINTAINER=... or `make ... ZARP_MAINTAINER=...`). A value that is
# given must have that form (cmake/ZarpSettings.cmake, which has checked it by now).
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
set(ZARP_SOURCE "" CACHE STRING "The packages' Source, a URL of the published source (http(s), git, ssh, git+ssh) (empty: no such field)")
set(ZARP_COMMIT "" CACHE STRING "The commit named in the object's identification text (empty: asked of git)")

if(ZARP_MAINTAINER STREQUAL "")
  set(ZARP_MAINTAINER_BUILT "${ZARP_MAINTAINER_PLACEHOLDER}")
else()
  set(ZARP_MAINTAINER_BUILT "${ZARP_MAINTAINER}")
endif()
if(ZARP_MAINTAINER_BUILT STREQUAL ZARP_MAINTAINER_PLACEHOLDER)
  set(ZARP_MAINTAINER_PLACEHOLDER_USED TRUE)
else()
  set(ZARP_MAINTAINER_PLACEHOLDER_USED FALSE)
endif()
if(NOT ZARP_COMMIT STREQUAL "")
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
