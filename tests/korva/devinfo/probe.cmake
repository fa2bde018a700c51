# Device probing against korva-sim.
zorn_add_tests(SUBSYSTEM devinfo AREA probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_test.cpp
  LIBS korva_devinfo zorn_util korva_sim_link)
