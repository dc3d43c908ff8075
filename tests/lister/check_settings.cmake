# Runs the build-settings checks in script mode with the -D values given
# before -P; configuring with a bad value fails the same way. On success
# prints what filmlist's settings became.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/settings.cmake)
message(STATUS "accepted: code ${FILMLIST_ACCESS_CODE_BYTES}; start ${FILMLIST_KEY_START_VALUE}; period ${FILMLIST_KEY_PERIOD_VALUE}")
