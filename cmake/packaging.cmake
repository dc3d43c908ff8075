# Installation beyond the programs themselves (each program's folder installs
# its executable into bin/): the manual pages and the documentation, and the
# Debian package that CPack makes from the same install tree
# (`cpack -G DEB` in the build directory).

set(FILM_PACKAGE_NAME "film-catalogue" CACHE STRING "Name of the Debian package")

install(FILES
          ${PROJECT_SOURCE_DIR}/man/filmpack.1
          ${PROJECT_SOURCE_DIR}/man/filmlist.1
          ${PROJECT_SOURCE_DIR}/man/filmcall.1
          ${PROJECT_SOURCE_DIR}/man/filmcat.1
        DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/design.md
        DESTINATION share/doc/${FILM_PACKAGE_NAME})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${FILM_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "film catalogue tools: filmpack, filmlist, their calling program filmcall, filmcat")
set(CPACK_PACKAGE_DESCRIPTION
    "filmpack packs and unpacks the five catalogue files of a film catalogue\n\
directory with its own LZW coder; filmlist turns the two scrambled catalogue\n\
files into a sorted 78-column listing. filmcall starts either of them with its\n\
access code and reads the completion cell; filmcat makes and reads the\n\
scrambled catalogue files.")
set(CPACK_PACKAGE_CONTACT "Film catalogue maintainers <film-catalogue@localhost>")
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
