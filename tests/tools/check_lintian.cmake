# Runs lintian -I --pedantic on the Debian package that the package test
# left in WORK/out: it must report no tag at all, of any level, beyond those
# the package's own overrides file names with a reason (lintian counts an
# override that matches nothing as a tag too). Skipped, with a message,
# where lintian is not installed.
# lintian leaves a file of its own (mldbm-elf-*) in its temporary folder on
# every run: it runs with TMPDIR set to a folder of this test's own, removed
# afterwards, and nothing of it may appear in the caller's temporary folder.
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("lintian is not installed: the package is not checked (apt-get install lintian)")
  return()
endif()
file(GLOB packages ${WORK}/out/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected the one package made by package.deb in ${WORK}/out: ${packages}")
endif()

set(caller_tmp "$ENV{TMPDIR}")
if(caller_tmp STREQUAL "")
  set(caller_tmp /tmp)
endif()
file(GLOB caller_files_before LIST_DIRECTORIES true ${caller_tmp}/mldbm-*)
set(own_tmp ${WORK}/lintian-tmp)
file(REMOVE_RECURSE ${own_tmp})
file(MAKE_DIRECTORY ${own_tmp})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${own_tmp}
                        ${LINTIAN} --no-cfg -I --pedantic --tag-display-limit 0 ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${own_tmp})
message(STATUS "lintian ended with ${status}:\n${output}${errors}")

file(GLOB caller_files_after LIST_DIRECTORIES true ${caller_tmp}/mldbm-*)
if(caller_files_before)
  list(REMOVE_ITEM caller_files_after ${caller_files_before})
endif()
if(caller_files_after)
  message(FATAL_ERROR "lintian left files in ${caller_tmp}: ${caller_files_after}")
endif()
string(REGEX MATCHALL "(^|\n)[EWIPX]: [^\n]*" findings "${output}")
# The package ships only the overrides its own programs need (see
# packaging/lintian_overrides.cmake), so an unused one is a fault too.
if(findings OR NOT status EQUAL 0)
  message(FATAL_ERROR "lintian -I --pedantic reports what the package's overrides do not name:\n"
                      "${output}${errors}")
endif()
message(STATUS "${packages}: lintian -I --pedantic reports nothing beyond the package's overrides")
