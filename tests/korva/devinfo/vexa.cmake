# The older kernel driver's back-end against korva-sim.
zorn_add_tests(SUBSYSTEM devinfo AREA vexa
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexa_info_test.cpp
  LIBS korva_devinfo zorn_util korva_sim_link)
