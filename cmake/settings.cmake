# Build settings of the two programs, checked at configure time and written
# into a generated header (film_settings.h) that only the programs' main
# files include.

set(FILMPACK_ACCESS_CODE "C6696C6D7061636BA731" CACHE STRING
    "filmpack's 10-byte access code as 20 hexadecimal digits")
set(FILM_COMPLETION_CELL "/dev/shm/film-completion-{uid}" CACHE STRING
    "Path of the completion cell; {uid} is replaced by the user's id at run time")

# film_check_access_code(<variable name> <output list variable>)
# Fails configuring unless the value is 10 bytes in hexadecimal, none of them
# 0x20 or below and at least one above 0x7F. Sets the output to the bytes as
# a C initialiser list ("0xC6, 0x69, ...").
function(film_check_access_code name out)
  set(value "${${name}}")
  if(NOT value MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be 20 hexadecimal digits (10 bytes); got '${value}'")
  endif()
  string(LENGTH "${value}" digits)
  if(NOT digits EQUAL 20)
    math(EXPR bytes "${digits} / 2")
    message(FATAL_ERROR "${name} must be exactly 10 bytes (20 hexadecimal digits); got ${digits} digits")
  endif()
  set(list "")
  set(high FALSE)
  foreach(i RANGE 0 18 2)
    string(SUBSTRING "${value}" ${i} 2 pair)
    math(EXPR byte "0x${pair}")
    if(byte LESS_EQUAL 32)
      message(FATAL_ERROR "${name}: byte ${pair} is 0x20 or below; every byte must be above 0x20")
    endif()
    if(byte GREATER 127)
      set(high TRUE)
    endif()
    list(APPEND list "0x${pair}")
  endforeach()
  if(NOT high)
    message(FATAL_ERROR "${name} must contain at least one byte above 0x7F")
  endif()
  list(JOIN list ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

film_check_access_code(FILMPACK_ACCESS_CODE FILMPACK_ACCESS_CODE_BYTES)

if(FILM_COMPLETION_CELL STREQUAL "")
  message(FATAL_ERROR "FILM_COMPLETION_CELL must name a file")
endif()
