# The counter equations E1 to E818, generated from their data file at build time.
set(_kperf_gen ${CMAKE_BINARY_DIR}/src/korva/metrics)
add_custom_command(
  OUTPUT ${_kperf_gen}/korva_perf_equations.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_kperf_gen}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/gen_equations.py
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_equations.tsv ${_kperf_gen}/korva_perf_equations.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/metrics/gen_equations.py ${CMAKE_CURRENT_LIST_DIR}/korva_perf_equations.tsv
  COMMENT "Generating the counter equations")
zorn_add_area(LIB korva_metrics NAME korva_metrics_equations
  SOURCES ${_kperf_gen}/korva_perf_equations.cpp
  LIBS korva_devinfo)
