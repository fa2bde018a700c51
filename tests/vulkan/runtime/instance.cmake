# The runtime instance and the extension tables; enumeration runs over korva-sim's DRM devices.
zorn_add_tests(SUBSYSTEM runtime AREA instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
  LIBS vk_runtime korva_sim_link PkgConfig::LIBDRM)
