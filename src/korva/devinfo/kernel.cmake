# Kernel GEM, context, engine and parameter helpers of both kernel drivers.
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()
zorn_add_area(LIB korva_devinfo NAME korva_devinfo_kernel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_gem.cpp
  LIBS zorn_util PkgConfig::LIBDRM)
