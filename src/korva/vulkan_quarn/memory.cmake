# The device's GPU address space, buffer objects and their registry, the BO recycler and
# scratch BOs, and device memory objects.
zorn_add_area(LIB ozk_driver NAME ozk_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_address_space.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo_recycler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_device_memory.cpp
  LIBS vk_runtime_generated korva_devinfo zorn_util)
