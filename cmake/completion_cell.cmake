# The rule for the completion cell's path setting, shared by the build
# settings and their tests.

# film_check_completion_cell(<variable name>)
# Fails configuring unless the value names a file: one path, or several
# separated by ':', none of them empty and every one before the last
# absolute (the last, taken when no earlier choice is the user's own private
# folder, may be relative).
function(film_check_completion_cell name)
  set(value "${${name}}")
  if(value STREQUAL "")
    message(FATAL_ERROR "${name} must name a file")
  endif()
  string(REPLACE ":" ";" choices "${value}")
  list(LENGTH choices count)
  math(EXPR last "${count} - 1")
  set(index 0)
  foreach(choice IN LISTS choices)
    if(choice STREQUAL "")
      message(FATAL_ERROR "${name} holds an empty path: '${value}'")
    endif()
    if(index LESS last AND NOT choice MATCHES "^/")
      message(FATAL_ERROR "${name}: every path before the last must be absolute; got '${choice}'")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
