# The kernel side: metric-set ids in sysfs, the perf-stream back ends of both kernel drivers and
# the metric loading.
zorn_add_area(LIB korva_metrics NAME korva_metrics_kernel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_perf_kernel_sets.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_vexa.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_zq.cpp
          ${CMAKE_CURRENT_LIST_DIR}/korva_perf_load.cpp
  LIBS korva_devinfo zorn_util)
