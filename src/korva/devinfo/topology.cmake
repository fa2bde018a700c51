# Slice, subslice and EU topology of the device description.
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_topology
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_topology.cpp
  LIBS zorn_util)
