# The newer kernel driver's back-end against korva-sim.
zorn_add_tests(SUBSYSTEM devinfo AREA zq
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zq_info_test.cpp
  LIBS korva_devinfo zorn_util korva_sim_link)
