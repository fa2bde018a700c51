# Tests of the driver instance and the physical devices: probe, queue families, capabilities, measurement, counters, window systems.

# The performance-query glue: counter configurations, enumeration and passes, the vendor API's
# configurations, the profiling lock and the conversion of results, on korva-sim.
zorn_add_tests(SUBSYSTEM driver AREA perf
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_test.cpp
  LIBS ozk_driver korva_metrics korva_sim_link PkgConfig::LIBDRM)

# The instance, the physical-device probe and the capability tables, with the driver and
# korva-sim in the test's process.
zorn_add_tests(SUBSYSTEM driver AREA probe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/caps_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)

# The driver's acquire and present on a headless swapchain, with korva-sim in the test's process.
zorn_add_tests(SUBSYSTEM driver AREA wsi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsi_frame_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
