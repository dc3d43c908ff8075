# Runs the package maintainer's rule on -DVALUE=... in script mode;
# configuring with a bad value fails the same way.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/maintainer.cmake)
set(FILM_PACKAGE_MAINTAINER "${VALUE}")
film_check_maintainer(FILM_PACKAGE_MAINTAINER)
message(STATUS "accepted: ${VALUE}")
