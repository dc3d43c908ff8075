# Runs the completion cell's rule on -DVALUE=... in script mode; configuring
# with a bad value fails the same way.
# The project's policies, under which a list keeps its empty elements.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/completion_cell.cmake)
set(FILM_COMPLETION_CELL "${VALUE}")
film_check_completion_cell(FILM_COMPLETION_CELL)
message(STATUS "accepted: ${VALUE}")
