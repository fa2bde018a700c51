# Topology of the device description.
zorn_add_tests(SUBSYSTEM devinfo AREA topology
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_topology_test.cpp
  LIBS korva_devinfo)
