# The counter equations: edge cases in the test binary; every equation, every named routine and
# every formula cell reading against the independent evaluator; the extractions against the
# design documents when they are present; and the equations' object calling nothing but the
# 64-bit division.
zorn_add_tests(SUBSYSTEM korva_metrics AREA equations
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_equation_test.cpp
  LIBS korva_metrics)

add_executable(korva_perf_equation_dump ${CMAKE_CURRENT_LIST_DIR}/equation_dump.cpp)
target_link_libraries(korva_perf_equation_dump PRIVATE korva_metrics)
# Every equation, every named routine and every formula cell reading against the equation it
# names, on one table of input vectors, and the pinned values of the behaviours kept as stated.
zorn_add_script_test(NAME korva_metrics_equation_oracle LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/equation_oracle.py
          --data ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv
          --tool $<TARGET_FILE:korva_perf_equation_dump>
          --aliases ${KORVA_PERF_EQUATION_ALIASES} --cells ${KORVA_PERF_FORMULA_CELLS})
set_tests_properties(korva_metrics_equation_oracle PROPERTIES COMMAND_EXPAND_LISTS TRUE)
# The readers and the generator of the named routines on small inputs: each form, each failure.
zorn_add_script_test(NAME korva_metrics_equation_names_tools LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/equation_names_test.py
          --tools ${CMAKE_SOURCE_DIR}/tools/metrics
          --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv)
add_dependencies(korva_metrics_equations_testobj korva_perf_equation_names)
zorn_add_script_test(NAME korva_metrics_equation_calls LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_equation_calls.py
          $<TARGET_OBJECTS:korva_metrics_equations>)
set_tests_properties(korva_metrics_equation_calls PROPERTIES COMMAND_EXPAND_LISTS TRUE)
if(EXISTS ${ZORN_SHARED_DIR}/spec)
  zorn_add_script_test(NAME korva_metrics_equation_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_equations.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv --check)
  # The named routines of the service lists, counted from the text and resolved again; every
  # formula cell of the platform-23 and platform-28/29 counter tables read and resolved again.
  zorn_add_script_test(NAME korva_metrics_equation_alias_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_equation_aliases.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/equation_names
            --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv --check)
  zorn_add_script_test(NAME korva_metrics_equation_formula_cells LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/formula_cells.py
            ${ZORN_SHARED_DIR}/spec ${KORVA_PERF_FORMULA_CELLS}
            --equations ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv --check)
endif()
