# Checks one manual page (-DPAGE=...) with groff (-DGROFF=..., empty when it
# is not installed): it must render without a single warning, hold the
# sections a user looks for and name the version of the build (-DVERSION=...)
# in its title line.
if(NOT GROFF)
  message("groff is not installed: ${PAGE} is not checked (apt-get install groff-base)")
  return()
endif()

execute_process(COMMAND ${GROFF} -ww -z -man -t ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff -ww -z -man ended with ${status}:\n${warnings}")
endif()

get_filename_component(name ${PAGE} NAME_WE)
set(sections NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES "BUILD SETTINGS" EXAMPLES "SEE ALSO")
if(NOT name STREQUAL "filmcat")
  list(APPEND sections "COMPLETION CELL")
endif()
file(READ ${PAGE} text)
foreach(section IN LISTS sections)
  string(FIND "${text}" "\n.SH \"${section}\"\n" quoted)
  string(FIND "${text}" "\n.SH ${section}\n" plain)
  if(quoted EQUAL -1 AND plain EQUAL -1)
    message(FATAL_ERROR "${PAGE}: no section ${section}")
  endif()
endforeach()
if(NOT text MATCHES "(^|\n)\\.TH ${name} 1 [^\n]* \"film-catalogue ${VERSION}\" ")
  message(FATAL_ERROR "${PAGE}: no title line .TH ${name} 1 ... \"film-catalogue ${VERSION}\"")
endif()
message(STATUS "${PAGE}: no warnings, all sections present")
