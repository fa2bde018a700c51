# The driver instance and its options.
zorn_add_area(LIB ozk_driver NAME ozk_instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_instance.cpp
  LIBS vk_runtime_generated korva_devinfo zorn_util)
