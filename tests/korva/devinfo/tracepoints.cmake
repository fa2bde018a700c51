# GPU tracepoints and the trace data source, over the utility library's trace test driver.
# tracepoints_probe covers what is read from the environment once per process: the
# KORVA_GPU_TRACEPOINT mask, and every tracepoint printed by the collector (text against a
# golden, JSON through jq).
add_executable(tracepoints_probe ${CMAKE_CURRENT_LIST_DIR}/tracepoints_probe.cpp)
target_link_libraries(tracepoints_probe PRIVATE korva_devinfo)
add_dependencies(tracepoints_probe korva_tracepoints_table)

zorn_add_tests(SUBSYSTEM devinfo AREA tracepoints
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tracepoints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tracepoints_env_test.cpp
  LIBS korva_devinfo)
add_dependencies(devinfo_tracepoints_testobj korva_tracepoints_table tracepoints_probe)
target_compile_definitions(devinfo_tracepoints_testobj PRIVATE
  TRACEPOINTS_PROBE="$<TARGET_FILE:tracepoints_probe>"
  TRACEPOINTS_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
