# Tests of logging and traces: the log, GPU trace points and their output, printf formats.

# The tagged logger: line formats and the sinks chosen by the environment.
zorn_add_tests(SUBSYSTEM util AREA log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS zorn_util)
target_compile_definitions(util_log_testobj PRIVATE ZORN_UTIL_PROBE="$<TARGET_FILE:util_probe>")
add_dependencies(util_log_testobj util_probe)

# The cost of a log call below the level.
zorn_add_benchmark(NAME util_log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp LIBS zorn_util)

# Printf helpers and the printf-format registry.
zorn_add_tests(SUBSYSTEM util AREA printf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/printf_test.cpp
  LIBS zorn_util)

# GPU timestamp trace buffers, driven by a stand-in for the driver's callbacks over CPU buffers.
# u_trace_probe records a fixed series of chunks in a process of its own, so that what the
# environment selects (read once per process) can be checked: text against goldens, CSV through
# Python's csv module, JSON through jq.
add_executable(u_trace_probe ${CMAKE_CURRENT_LIST_DIR}/u_trace_probe.cpp)
target_link_libraries(u_trace_probe PRIVATE zorn_util)

zorn_add_tests(SUBSYSTEM util AREA trace
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/u_trace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_trace_env_test.cpp
  LIBS zorn_util)
target_compile_definitions(util_trace_testobj PRIVATE
  U_TRACE_PROBE="$<TARGET_FILE:u_trace_probe>"
  U_TRACE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}"
  PYTHON3_EXECUTABLE="${Python3_EXECUTABLE}")
add_dependencies(util_trace_testobj u_trace_probe)

# Trace events recorded per second against a log that allocates every event.
zorn_add_benchmark(NAME util_trace_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/u_trace_bench.cpp LIBS zorn_util)
