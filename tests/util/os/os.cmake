# Tests of the operating system: time, files, environment, memory, CPU, digests, exit handlers.

# CPU detection (this machine against the kernel's view, other processors through the probe's
# seam) and the cache-line flush loops.
zorn_add_tests(SUBSYSTEM util AREA cpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cpu_detect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_flush_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_cpu_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_cpu_testobj util_probe)

# Anonymous files (memory files and the runtime-directory fallback) and build-id lookup.
zorn_add_tests(SUBSYSTEM util AREA files
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/anon_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/build_id_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_files_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>"
                           ZORN_RELOAD_PROBE="$<TARGET_FILE:util_reload_probe>")
add_dependencies(util_files_testobj util_probe util_reload_probe)

# A helper program for behaviour fixed once per process (see util_probe.cpp). The test objects
# of the areas that run it get its path as ZORN_UTIL_PROBE.
add_executable(util_probe ${CMAKE_CURRENT_LIST_DIR}/util_probe.cpp)
target_link_libraries(util_probe PRIVATE zorn_util)

# A shared object with its own copy of the library, loaded and unloaded by the exit-handler test.
add_library(util_reload_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/reload_probe.cpp)
target_link_libraries(util_reload_probe PRIVATE zorn_util)
set_target_properties(util_reload_probe PROPERTIES CXX_VISIBILITY_PRESET hidden)

# Time, files, environment, memory, process name, digests and the random generator.
zorn_add_tests(SUBSYSTEM util AREA os
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/os_time_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/os_helpers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blake3_digest_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_os_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>"
                           ZORN_RELOAD_PROBE="$<TARGET_FILE:util_reload_probe>")
add_dependencies(util_os_testobj util_probe util_reload_probe)
