# Build settings of the two programs, checked at configure time and written
# into a generated header (film_settings.h) that only the programs' main
# files include.

set(FILMPACK_ACCESS_CODE "C6696C6D7061636BA731" CACHE STRING
    "filmpack's 10-byte access code as 20 hexadecimal digits")
set(FILM_COMPLETION_CELL "/dev/shm/film-completion-{uid}" CACHE STRING
    "Path of the completion cell; {uid} is replaced by the user's id at run time")

include(${CMAKE_CURRENT_LIST_DIR}/access_code.cmake)

film_check_access_code(FILMPACK_ACCESS_CODE FILMPACK_ACCESS_CODE_BYTES)

if(FILM_COMPLETION_CELL STREQUAL "")
  message(FATAL_ERROR "FILM_COMPLETION_CELL must name a file")
endif()
