# Records, catalogue selection, pass planning, accumulation and the measurement-API layouts.
zorn_add_tests(SUBSYSTEM korva_metrics AREA core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_core_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/perf_measurement_api_test.cpp
  LIBS korva_metrics)
