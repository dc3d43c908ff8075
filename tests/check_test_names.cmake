# Lists the tests of the build in BUILD (-DCTEST=..., -DBUILD=...) and fails
# on any name that carries a printed parameter ("# GetParam() = ...", "byte
# object <...>") instead of a name of its own.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD}
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N ended with ${status}:\n${errors}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" names "${listing}")
if(NOT names)
  message(FATAL_ERROR "ctest -N listed no test:\n${listing}")
endif()
set(bad "")
foreach(name IN LISTS names)
  if(name MATCHES "#.*#|GetParam|TypeParam|byte object|[<>]")
    string(APPEND bad "  ${name}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "test names with a printed parameter:\n${bad}")
endif()
message(STATUS "every test name is its own")
