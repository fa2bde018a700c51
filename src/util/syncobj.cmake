# The DRM sync-object provider over libdrm.
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()
zorn_add_area(LIB zorn_util NAME util_syncobj
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncobj_provider.cpp
  LIBS PkgConfig::LIBDRM)
