# The counter equations: edge cases in the test binary; every equation against the independent
# evaluator; the extraction against the design documents' tables when they are present; and the
# equations' object calling nothing but the 64-bit division.
zorn_add_tests(SUBSYSTEM korva_metrics AREA equations
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_equation_test.cpp
  LIBS korva_metrics)

add_executable(korva_perf_equation_dump ${CMAKE_CURRENT_LIST_DIR}/equation_dump.cpp)
target_link_libraries(korva_perf_equation_dump PRIVATE korva_metrics)
zorn_add_script_test(NAME korva_metrics_equation_oracle LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/equation_oracle.py
          --data ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv
          --tool $<TARGET_FILE:korva_perf_equation_dump>)
zorn_add_script_test(NAME korva_metrics_equation_calls LABEL korva_metrics
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_equation_calls.py
          $<TARGET_OBJECTS:korva_metrics_equations>)
set_tests_properties(korva_metrics_equation_calls PROPERTIES COMMAND_EXPAND_LISTS TRUE)
if(EXISTS ${ZORN_SHARED_DIR}/spec)
  zorn_add_script_test(NAME korva_metrics_equation_extraction LABEL korva_metrics
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/metrics/extract_equations.py
            ${ZORN_SHARED_DIR}/spec ${CMAKE_SOURCE_DIR}/src/korva/metrics/korva_perf_equations.tsv --check)
endif()
