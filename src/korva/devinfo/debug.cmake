# KORVA_DEBUG and the other debug variables.
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_debug.cpp
  LIBS zorn_util)
