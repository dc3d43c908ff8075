# Runs the access-code rules on -DVALUE=... in script mode; configuring with
# a bad value fails the same way.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/access_code.cmake)
set(CODE "${VALUE}")
film_check_access_code(CODE bytes)
message(STATUS "accepted: ${bytes}")
