# Lists the tests of the build in BUILD (-DCTEST=..., -DBUILD=..., -DWORK=...)
# and fails on any name that carries a printed parameter ("# GetParam() =
# ...", "byte object <...>") instead of a name of its own.
# ctest writes Testing/Temporary/LastTest.log into the folder it lists from,
# even with -N; that log of BUILD holds the output of the very test run this
# check is part of (the skipped tests' reasons are read from it), so the
# listing is made from WORK, a folder of this check's own whose one test
# folder is BUILD, and WORK is removed afterwards.
foreach(setting CTEST BUILD WORK)
  if(NOT ${setting})
    message(FATAL_ERROR "check_test_names.cmake needs -D${setting}=...")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/CTestTestfile.cmake "subdirs([==[${BUILD}]==])\n")
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${WORK})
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
