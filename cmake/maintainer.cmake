# The rule for the Debian package's maintainer, shared by the packaging rules
# and their tests.

# film_check_maintainer(<variable name>)
# Fails configuring unless the value reads "Name <user@host.domain>" with a
# host that mail can reach (not localhost or localdomain).
function(film_check_maintainer name)
  set(value "${${name}}")
  if(NOT value MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@([^<>@ ]+\\.[^<>@ .]+)>$")
    message(FATAL_ERROR "${name} must read \"Name <user@host.domain>\"; got '${value}'")
  endif()
  if(CMAKE_MATCH_1 MATCHES "(^|\\.)(localhost|localdomain)$")
    message(FATAL_ERROR "${name}: ${CMAKE_MATCH_1} is no mail host; "
                        "give an address that reaches the maintainer")
  endif()
endfunction()
