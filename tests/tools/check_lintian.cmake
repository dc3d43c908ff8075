# Runs lintian on the Debian package that the package test left in WORK/out:
# it must report no error and no warning. Skipped, with a message, where
# lintian is not installed.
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
execute_process(COMMAND ${LINTIAN} --no-cfg --tag-display-limit 0 ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "lintian ended with ${status}:\n${output}${errors}")
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" findings "${output}")
if(findings OR NOT status EQUAL 0)
  message(FATAL_ERROR "lintian finds fault with ${packages}:\n${output}${errors}")
endif()
message(STATUS "${packages}: lintian reports no error and no warning")
