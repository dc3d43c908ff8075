# Build settings of the two programs, checked at configure time and written
# into a generated header (film_settings.h) that only the programs' main
# files include.

set(FILMPACK_ACCESS_CODE "C6696C6D7061636BA731" CACHE STRING
    "filmpack's 10-byte access code as 20 hexadecimal digits")
# The completion cell: one path, or several separated by ':' of which the
# first whose folder is the user's own private folder is taken (the last one
# in any case). {uid} is replaced by the user's id at run time.
set(FILM_COMPLETION_CELL "/run/user/{uid}/film-completion:/dev/shm/film-completion-{uid}" CACHE STRING
    "Path of the completion cell, or ':'-separated choices (all but the last absolute); {uid} is replaced by the user's id at run time")

include(${CMAKE_CURRENT_LIST_DIR}/access_code.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/completion_cell.cmake)

film_check_access_code(FILMPACK_ACCESS_CODE FILMPACK_ACCESS_CODE_BYTES)
film_check_completion_cell(FILM_COMPLETION_CELL)

# filmlist: its access code, which must differ from filmpack's, and the start
# value and period of the line key with which the catalogue lines are
# scrambled.
set(FILMLIST_ACCESS_CODE "C6696C6D6C697374A732" CACHE STRING
    "filmlist's 10-byte access code as 20 hexadecimal digits")
set(FILMLIST_KEY_START "42" CACHE STRING
    "Line key of the first catalogue line (0 to 255)")
set(FILMLIST_KEY_PERIOD "17" CACHE STRING
    "Number of catalogue lines after which the line key returns to its start (1 to 256)")

film_check_access_code(FILMLIST_ACCESS_CODE FILMLIST_ACCESS_CODE_BYTES)
string(TOUPPER "${FILMPACK_ACCESS_CODE}" film_pack_code_upper)
string(TOUPPER "${FILMLIST_ACCESS_CODE}" film_list_code_upper)
if(film_pack_code_upper STREQUAL film_list_code_upper)
  message(FATAL_ERROR "FILMLIST_ACCESS_CODE must differ from FILMPACK_ACCESS_CODE; both are ${film_list_code_upper}")
endif()

# film_check_integer_setting(<variable name> <min> <max> <output variable>)
# Fails configuring unless the value is a decimal integer from min to max.
# Sets the output to the value without leading zeros.
function(film_check_integer_setting name min max out)
  set(value "${${name}}")
  if(NOT value MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${name} must be a decimal integer from ${min} to ${max}; got '${value}'")
  endif()
  string(REGEX REPLACE "^0+([0-9])" "\\1" value "${value}")
  string(LENGTH "${value}" digits)
  if(digits GREATER 3 OR value LESS min OR value GREATER max)
    message(FATAL_ERROR "${name} must be from ${min} to ${max}; got ${value}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

film_check_integer_setting(FILMLIST_KEY_START 0 255 FILMLIST_KEY_START_VALUE)
film_check_integer_setting(FILMLIST_KEY_PERIOD 1 256 FILMLIST_KEY_PERIOD_VALUE)
