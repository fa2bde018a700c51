# The performance-query glue: counter configurations, enumeration and passes, the vendor API's
# configurations, the profiling lock and the conversion of results, on korva-sim.
zorn_add_tests(SUBSYSTEM driver AREA perf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_test.cpp
  LIBS ozk_driver korva_metrics korva_sim_link PkgConfig::LIBDRM)
