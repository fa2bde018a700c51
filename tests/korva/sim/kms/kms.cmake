# The simulator's mode-setting device through libdrm's own calls.
zorn_add_tests(SUBSYSTEM korva_sim AREA kms
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_kms_test.cpp
  LIBS korva_sim_link PkgConfig::LIBDRM)
