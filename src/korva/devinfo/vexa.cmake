# The older kernel driver's back-end of the device description.
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_vexa
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_vexa_info.cpp
  LIBS zorn_util PkgConfig::LIBDRM)
