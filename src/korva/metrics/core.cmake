# The performance configuration and its catalogue registry, metric-set records, pass planning,
# OA accumulation and the measurement-API layouts.
zorn_add_area(LIB korva_metrics NAME korva_metrics_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_perf_config.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_query.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_passes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_accumulate.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_measurement_api.cpp
  LIBS korva_devinfo zorn_util)
