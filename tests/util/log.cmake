# The tagged logger: line formats and the sinks chosen by the environment.
zorn_add_tests(SUBSYSTEM util AREA log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS zorn_util)
target_compile_definitions(util_log_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_log_testobj util_probe)

# The cost of a log call below the level.
zorn_add_benchmark(NAME util_log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp LIBS zorn_util)
