# The device and its memory: queues, the kernel GEM interface, the address space, BOs and state heaps, trace and decoders.

# Device creation and destruction, the driver queues, the GPU trace glue and the batch
# decoders of KORVA_DEBUG.
zorn_add_area(LIB ozk_driver NAME ozk_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_device.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_queue.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_trace.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_decoder.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_app_workarounds.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf korva_decode korva_backend zorn_util)

# The kernel GEM interface of the older kernel GPU driver.
zorn_add_area(LIB ozk_driver NAME ozk_gem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_gem.cpp
  LIBS korva_devinfo vk_runtime_generated PkgConfig::LIBDRM)

# The device's GPU address space, buffer objects and their registry, the BO recycler with its
# per-thread caches and scratch BOs, device memory objects and the state heaps with their per-thread caches.
zorn_add_area(LIB ozk_driver NAME ozk_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_address_space.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo_recycler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_bo_thread_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_device_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_state_heap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_state_thread_cache.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
