# Installation beyond the programs themselves (each program's folder installs
# its executable into bin/): the manual pages, gzipped, and the documentation
# with the copyright file and the changelog, and the Debian package that
# CPack makes from the same install tree (`cpack -G DEB` in the build
# directory).

set(FILM_PACKAGE_NAME "film-catalogue" CACHE STRING "Name of the Debian package")
set(FILM_PACKAGE_MAINTAINER "Film catalogue maintainers <film-catalogue@example.org>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

include(${CMAKE_CURRENT_LIST_DIR}/maintainer.cmake)
film_check_maintainer(FILM_PACKAGE_MAINTAINER)

# The changelog of the package, whose newest entry must be this version.
set(film_doc ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${film_doc}/changelog @ONLY)
file(STRINGS ${film_doc}/changelog film_changelog_top LIMIT_COUNT 1)
if(NOT film_changelog_top MATCHES "^${FILM_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog.in: its first entry is not version ${PROJECT_VERSION}: "
                      "${film_changelog_top}")
endif()

# Manual pages and the changelog are installed compressed, as gzip -9n makes
# them: no name and no time stamp inside, so a rebuild gives the same bytes.
find_program(FILM_GZIP gzip REQUIRED)
set(film_pages filmpack filmlist filmcall filmcat)
set(film_gzipped "")
foreach(page IN LISTS film_pages)
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  set(gzipped ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${gzipped}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}.1
                     COMMAND ${FILM_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${page}.1
                     DEPENDS ${source} VERBATIM)
  list(APPEND film_gzipped ${gzipped})
endforeach()
add_custom_command(OUTPUT ${film_doc}/changelog.gz
                   COMMAND ${FILM_GZIP} -9nkf ${film_doc}/changelog
                   DEPENDS ${film_doc}/changelog VERBATIM)
add_custom_target(film_compressed_docs ALL DEPENDS ${film_gzipped} ${film_doc}/changelog.gz)

install(FILES ${film_gzipped} DESTINATION share/man/man1)

# A stripping install (`cmake --install --strip`, and cpack, which strips)
# also takes out the .comment and .note sections, as Debian strips its
# programs: .comment holds only the tools' version strings. (The compilers
# here write no plain .note; the .note.* sections with the build id stay.) The programs'
# folders are installed before this file's rules.
foreach(program filmpack filmlist filmcall filmcat)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${program}>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
endforeach()

# What lintian reports of the package and is as meant, with the reason:
# only the overrides that the programs installed need, found in them after
# they are installed (and stripped) by packaging/lintian_overrides.cmake.
find_program(FILM_NM NAMES ${CMAKE_NM} nm REQUIRED)
install(CODE "set(FILM_PACKAGE_NAME \"${FILM_PACKAGE_NAME}\")
set(FILM_NM \"${FILM_NM}\")
set(FILM_PROGRAMS \"$<TARGET_FILE_NAME:filmpack>;$<TARGET_FILE_NAME:filmlist>;$<TARGET_FILE_NAME:filmcall>;$<TARGET_FILE_NAME:filmcat>\")
include(\"${PROJECT_SOURCE_DIR}/packaging/lintian_overrides.cmake\")")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${film_doc}/changelog.gz
        DESTINATION share/doc/${FILM_PACKAGE_NAME})
# The README links the pages of docs/ by that relative path.
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md
              ${PROJECT_SOURCE_DIR}/docs/calling.md ${PROJECT_SOURCE_DIR}/docs/safety.md
              ${PROJECT_SOURCE_DIR}/docs/design.md ${PROJECT_SOURCE_DIR}/docs/development.md
              ${PROJECT_SOURCE_DIR}/docs/benchmarks.md
        DESTINATION share/doc/${FILM_PACKAGE_NAME}/docs)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${FILM_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack and list the files of a film catalogue")
set(CPACK_PACKAGE_DESCRIPTION
    "filmpack packs and unpacks the five catalogue files of a film catalogue\n\
directory with its own LZW coder; filmlist turns the two scrambled catalogue\n\
files into a sorted 78-column listing. filmcall starts either of them with its\n\
access code and reads the completion cell; filmcat makes and reads the\n\
scrambled catalogue files.")
set(CPACK_PACKAGE_CONTACT "${FILM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The dependencies are read off the built programs where dpkg-shlibdeps is
# there (package dpkg-dev); otherwise they are the libraries every program
# of this build links against.
find_program(FILM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FILM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  if(FILM_STATIC_CXX_RUNTIME AND NOT FILM_SANITIZE)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
  endif()
endif()

include(CPack)
