# Makes the Debian package the way a packager would, from a build of its own
# in WORK, configured afresh on every run with its own settings (tests off;
# its completion cell in WORK's catalogue folder, so no user's cell is
# touched), whatever an earlier run left there. Before anything runs, the
# built programs must carry that cell path. Then it checks the package's
# control fields and contents, unpacks it into a staging root and runs the
# installed filmcall there: --version, and one real `filmcall list` on a
# catalogue made with the installed filmcat. The package is left in WORK/out
# for the lintian test. The programs are built hardened as Debian builds
# its packages: every compile fortified and optimised, with a stack
# protector; the installed programs position-independent, bound at start
# with a read-only relocation table, and without a .comment section. Skipped, with a message, where dpkg-deb is missing.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("cannot make a Debian package here: dpkg-deb is not installed")
  return()
endif()
get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
find_program(CPACK cpack HINTS ${cmake_bin} REQUIRED)
find_program(READELF readelf REQUIRED)

set(build ${WORK}/build)
set(out ${WORK}/out)
set(stage ${WORK}/stage)
set(catalogue ${WORK}/catalogue)
file(REMOVE_RECURSE ${build} ${out} ${stage} ${catalogue})
file(MAKE_DIRECTORY ${out} ${stage} ${catalogue})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} ended with ${status}:\n${output}\n${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(cell_setting "${catalogue}/cell-{uid}")
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=Release -DFILM_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    "-DFILM_COMPLETION_CELL=${cell_setting}")

# The cell path the build was given, in the settings that every program is
# compiled from, before any program is started.
file(READ ${build}/generated/film_settings.h settings)
string(FIND "${settings}" "\"${cell_setting}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the programs were not built with the cell ${cell_setting}:\n${settings}")
endif()

run(${CMAKE_COMMAND} --build ${build} -j 4)

# Every compile of the package's build: fortified, optimised, stack protector.
file(READ ${build}/compile_commands.json commands)
string(JSON compiles LENGTH "${commands}")
math(EXPR last "${compiles} - 1")
set(unhardened "")
foreach(index RANGE ${last})
  string(JSON command GET "${commands}" ${index} command)
  if(NOT command MATCHES " -D_FORTIFY_SOURCE=2( |$)" OR NOT command MATCHES " -O[123s]( |$)"
     OR NOT command MATCHES " -fstack-protector-strong( |$)")
    string(APPEND unhardened "  ${command}\n")
  endif()
endforeach()
if(unhardened)
  message(FATAL_ERROR "compiled without fortified functions, optimisation or stack protector:\n"
                      "${unhardened}")
endif()

run(${CPACK} -G DEB -B ${out} --config ${build}/CPackConfig.cmake)
file(GLOB packages ${out}/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${out}, found: ${packages}")
endif()

run(${DPKG_DEB} -f ${packages} Package Version Depends)
message(STATUS "control fields:\n${output}")
foreach(expected "Package: film-catalogue" "Version: ${VERSION}" "libc6")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the control fields lack '${expected}':\n${output}")
  endif()
endforeach()

run(${DPKG_DEB} -c ${packages})
set(listing "${output}")
foreach(file bin/filmpack bin/filmlist bin/filmcall bin/filmcat
             share/man/man1/filmpack.1.gz share/man/man1/filmlist.1.gz
             share/man/man1/filmcall.1.gz share/man/man1/filmcat.1.gz
             share/doc/film-catalogue/README.md share/doc/film-catalogue/NEWS.md
             share/doc/film-catalogue/copyright share/doc/film-catalogue/changelog.gz
             share/doc/film-catalogue/docs/guide.md
             share/doc/film-catalogue/docs/calling.md share/doc/film-catalogue/docs/safety.md
             share/bash-completion/completions/filmcall)
  string(FIND "${listing}" "./usr/${file}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks /usr/${file}:\n${listing}")
  endif()
endforeach()
string(FIND "${listing}" "_testcell" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the package holds a test build:\n${listing}")
endif()

run(${DPKG_DEB} -x ${packages} ${stage})
set(bin ${stage}/usr/bin)

# The installed programs, as the loader and the stripping left them.
foreach(program filmpack filmlist filmcall filmcat)
  set(elf ${bin}/${program})
  run(${READELF} -W --file-header --program-headers --dynamic --section-headers --dyn-syms ${elf})
  set(faults "")
  if(NOT output MATCHES "Type: +DYN ")
    string(APPEND faults " not position-independent;")
  endif()
  if(NOT output MATCHES "GNU_RELRO")
    string(APPEND faults " no read-only relocation segment;")
  endif()
  if(NOT output MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT output MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
    string(APPEND faults " not bound at start;")
  endif()
  if(output MATCHES "] \\.comment ")
    string(APPEND faults " a .comment section;")
  endif()
  if(NOT output MATCHES " __stack_chk_fail")
    string(APPEND faults " no stack protector;")
  endif()
  if(faults)
    message(FATAL_ERROR "/usr/bin/${program} of the package:${faults}\n${output}")
  endif()
endforeach()
run(${bin}/filmcall --version)
if(NOT output STREQUAL "filmcall ${VERSION}\n")
  message(FATAL_ERROR "filmcall --version said: ${output}")
endif()

file(WRITE ${WORK}/titles.txt "Das Boot\nAguirre, der Zorn Gottes\n")
file(WRITE ${WORK}/notes.txt "1981, Krieg\n1972, Abenteuer\n")
run(${bin}/filmcat scramble ${WORK}/titles.txt ${catalogue}/FILM1.INF)
run(${bin}/filmcat scramble ${WORK}/notes.txt ${catalogue}/FILM2.INF)
run(${bin}/filmcall list ${catalogue})
if(NOT output STREQUAL "list: done\n")
  message(FATAL_ERROR "filmcall list said: ${output}")
endif()
file(READ ${catalogue}/fil.001 listing)
string(FIND "${listing}" "Aguirre, der Zorn Gottes ..." first)
string(FIND "${listing}" "Das Boot ..." second)
file(SIZE ${catalogue}/fil.001 size)
if(NOT size EQUAL 160 OR NOT first EQUAL 0 OR NOT second GREATER 0)
  message(FATAL_ERROR "fil.001 is not the listing:\n${listing}")
endif()
file(GLOB cells ${catalogue}/cell-*)
list(LENGTH cells count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one completion cell in ${catalogue}: ${cells}")
endif()
file(READ ${cells} cell HEX)
if(NOT cell STREQUAL "00")
  message(FATAL_ERROR "the completion cell holds ${cell}")
endif()
message(STATUS "${packages}: contents, dependencies and the installed filmcall are in order")
