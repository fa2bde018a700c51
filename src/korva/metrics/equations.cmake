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

# The named read and max routines of the later catalogues, each beside the equation it is,
# generated from the alias files after every row has been checked against the equations.
set(_kperf_names ${CMAKE_CURRENT_LIST_DIR}/equation_names)
set(KORVA_PERF_EQUATION_ALIASES ${_kperf_names}/platforms_16_to_34.tsv ${_kperf_names}/platform_25.tsv
    ${_kperf_names}/platforms_28_to_31.tsv ${_kperf_names}/platform_23.tsv
    CACHE INTERNAL "The alias files of the named equation routines")
set(KORVA_PERF_FORMULA_CELLS ${_kperf_names}/formula_cells.tsv CACHE INTERNAL "The formula cells file")
add_custom_command(
  OUTPUT ${_kperf_gen}/korva_perf_equation_names.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_kperf_gen}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/gen_equation_names.py
          --equations ${CMAKE_CURRENT_LIST_DIR}/korva_perf_equations.tsv
          --cells ${KORVA_PERF_FORMULA_CELLS}
          --output ${_kperf_gen}/korva_perf_equation_names.h ${KORVA_PERF_EQUATION_ALIASES}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/metrics/gen_equation_names.py
          ${CMAKE_SOURCE_DIR}/tools/metrics/equation_forms.py ${CMAKE_SOURCE_DIR}/tools/metrics/gen_equations.py
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_equations.tsv ${KORVA_PERF_FORMULA_CELLS}
          ${KORVA_PERF_EQUATION_ALIASES}
  COMMENT "Generating the named equation routines")
add_custom_target(korva_perf_equation_names DEPENDS ${_kperf_gen}/korva_perf_equation_names.h)
add_dependencies(korva_metrics_equations korva_perf_equation_names)
