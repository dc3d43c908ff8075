# The in-memory double (MemoryPlatform) and the fault-injecting, recording
# wrapper (FaultPlatform), for the tests, the fuzzers and the benchmarks
# alone: the top level includes this file only when one of them is built,
# so a build without them has no test-double target.
add_library(film_platform_memory STATIC ${CMAKE_CURRENT_LIST_DIR}/memory_platform.cpp)
target_include_directories(film_platform_memory PUBLIC ${PROJECT_SOURCE_DIR})

add_library(film_platform_fault STATIC ${CMAKE_CURRENT_LIST_DIR}/fault_platform.cpp)
target_include_directories(film_platform_fault PUBLIC ${PROJECT_SOURCE_DIR})

# The in-memory double of the file layer's files::System (MemoryFiles); its
# fault wrapper, FaultFiles, is a header of this folder.
add_library(film_files_memory STATIC ${CMAKE_CURRENT_LIST_DIR}/memory_files.cpp)
target_include_directories(film_files_memory PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(film_files_memory PUBLIC film_platform)
