# KORVA_DEBUG and the other debug variables, read through the utility library's option parsers.
zorn_add_tests(SUBSYSTEM devinfo AREA debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_debug_test.cpp
  LIBS korva_devinfo)
