# The driver's acquire and present on a headless swapchain, with korva-sim in the test's process.
zorn_add_tests(SUBSYSTEM driver AREA wsi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsi_frame_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
