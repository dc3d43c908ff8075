# Writes the package's lintian overrides at install time, from the programs
# just installed under DESTDIR and CMAKE_INSTALL_PREFIX, so that the
# package names only what lintian -I --pedantic will report of this very
# build (an override that matches nothing is reported too). Given
# FILM_PACKAGE_NAME, FILM_NM and FILM_PROGRAMS; run by install(CODE).
#
# Every program is compiled with -D_FORTIFY_SOURCE=2 and optimised (the
# package test checks each compile of the package's build), yet lintian
# tags a program hardening-no-fortify-functions when it calls one of the
# functions below unchecked and none of them checked (__NAME_chk): a
# program whose every such call has a buffer sized at run time (read and
# ppoll here, sprintf from the C++ runtime linked in) gets no checked one,
# and __memmove_chk is not among those lintian counts. Which programs that
# leaves depends on the compiler and on the code (with clang, all four;
# with g++, none or some), so each program is judged as lintian judges it,
# gets an override of its own when it needs one, and no file is installed
# when none does.

# The functions whose checked variants lintian counts (its data file
# binaries/hardened-functions).
set(counted
  asprintf confstr dprintf fdelt fgets fgets_unlocked fgetws fgetws_unlocked
  fprintf fread fread_unlocked fwprintf getcwd getdomainname getgroups
  gethostname getlogin_r gets getwd longjmp mbsnrtowcs mbsrtowcs mbstowcs
  mempcpy obstack_printf obstack_vprintf poll ppoll pread64 pread printf
  ptsname_r read readlink readlinkat realpath recv recvfrom snprintf sprintf
  stpcpy stpncpy strcat strcpy strncat strncpy swprintf syslog ttyname_r
  vasprintf vdprintf vfprintf vfwprintf vprintf vsnprintf vsprintf vswprintf
  vsyslog vwprintf wcpcpy wcpncpy wcrtomb wcscat wcscpy wcsncat wcsncpy
  wcsnrtombs wcsrtombs wcstombs wctomb wmempcpy wprintf)

cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in an install script
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "^/+" "" prefix "${CMAKE_INSTALL_PREFIX}")
set(overrides "")
foreach(program IN LISTS FILM_PROGRAMS)
  execute_process(COMMAND "${FILM_NM}" -D --undefined-only "${root}/bin/${program}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${FILM_NM} cannot read the symbols of ${root}/bin/${program}: ${errors}")
  endif()
  set(checked FALSE)
  set(unchecked FALSE)
  string(REGEX MATCHALL "[^ \t\n@]+(@[^ \t\n]*)?\n" entries "${symbols}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "@.*|\n" "" name "${entry}")
    if(name MATCHES "^__(.+)_chk$" AND CMAKE_MATCH_1 IN_LIST counted)
      set(checked TRUE)
    elseif(name IN_LIST counted)
      set(unchecked TRUE)
    endif()
  endforeach()
  if(unchecked AND NOT checked)
    string(APPEND overrides
           "${FILM_PACKAGE_NAME}: hardening-no-fortify-functions [${prefix}/bin/${program}]\n")
  endif()
endforeach()
set(file "${root}/share/lintian/overrides/${FILM_PACKAGE_NAME}")
if(overrides STREQUAL "")
  file(REMOVE "${file}")
  return()
endif()
file(WRITE "${file}"
     "# What lintian -I --pedantic reports of this package and is as meant:\n"
     "# these programs are compiled fortified, but none of their calls that\n"
     "# lintian counts has a buffer whose size the compiler knows, so it finds\n"
     "# no checked call in them.\n"
     "${overrides}")
message(STATUS "Installing: ${file}")
