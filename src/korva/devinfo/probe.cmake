# Device probing, memory refresh and the kernel-driver type.
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_device_probe.cpp
  LIBS zorn_util PkgConfig::LIBDRM)
