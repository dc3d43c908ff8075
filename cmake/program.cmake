# film_link_runtime(<target>)
# With FILM_STATIC_CXX_RUNTIME, the program carries the parts of the C++
# runtime it uses: it then needs only the C library at run time and maps no
# C++ runtime library of its own, which keeps its resident size small. The
# sanitizer builds keep the shared runtime the sanitizers expect.
function(film_link_runtime target)
  if(FILM_STATIC_CXX_RUNTIME AND NOT FILM_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# film_add_program(<name> <library>)
# The program <name> from main.cpp of the calling folder, linked with its
# library and the real platform, and installed. With the tests, also
# <name>_testcell: the same program with its completion cell in the
# directory it runs in, so that end-to-end tests never touch a real calling
# program's cell.
function(film_add_program name library)
  set(variants ${name})
  if(FILM_BUILD_TESTS)
    list(APPEND variants ${name}_testcell)
  endif()
  foreach(target IN LISTS variants)
    add_executable(${target} main.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PRIVATE ${library} film_platform)
    film_link_runtime(${target})
  endforeach()
  if(FILM_BUILD_TESTS)
    target_compile_definitions(${name}_testcell PRIVATE FILM_CELL_PATH="completion.cell")
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
