# The layer on a recording device (image configuration, modifiers, sync, timing) and on the real
# driver with korva-sim in the test's process (device state, surfaces, swapchains, acquire and
# present).
zorn_add_tests(SUBSYSTEM wsi AREA core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsi_images_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_device_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_present_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
# Headless acquire and present per frame against an empty queue submission.
zorn_add_benchmark(NAME wsi_present_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/present_bench.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
