# Logging and traces: the log, GPU trace points and their output, printf formats.

# The tagged logger.
zorn_add_area(LIB zorn_util NAME util_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log.cpp)

# Printf helpers and the process-wide printf-format registry.
zorn_add_area(LIB zorn_util NAME util_printf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/printf_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/printf_registry.cpp)

# GPU timestamp trace buffers: trace logs, the collector with its "traceq" worker and the text,
# CSV and JSON printers.
zorn_add_area(LIB zorn_util NAME util_trace
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/u_trace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_trace_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_trace_print.cpp
  LIBS Threads::Threads)
