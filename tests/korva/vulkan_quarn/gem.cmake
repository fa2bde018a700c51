# The kernel GEM interface, through korva-sim linked into the test.
zorn_add_tests(SUBSYSTEM driver AREA gem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gem_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM)
