# The device's GPU address space, buffer objects and their registry, the BO recycler and
# scratch BOs, device memory objects and the state heaps.
zorn_add_area(LIB ozk_driver NAME ozk_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_address_space.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo_recycler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_device_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_state_heap.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
