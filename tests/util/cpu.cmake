# CPU detection (this machine against the kernel's view, other processors through the probe's
# seam) and the cache-line flush loops.
zorn_add_tests(SUBSYSTEM util AREA cpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/cpu_detect_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_flush_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_cpu_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_cpu_testobj util_probe)
