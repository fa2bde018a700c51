# The kernel GEM interface of the older kernel GPU driver.
zorn_add_area(LIB ozk_driver NAME ozk_gem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_gem.cpp
  LIBS korva_devinfo vk_runtime_generated PkgConfig::LIBDRM)
