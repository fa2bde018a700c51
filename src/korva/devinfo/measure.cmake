# Timing measurement (KORVA_MEASURE): options, interval decision, control FIFO, result ring.
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_measure
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_measure_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_measure.cpp
  LIBS zorn_util)
