# Device creation and destruction, the driver queues and the GPU trace glue.
zorn_add_area(LIB ozk_driver NAME ozk_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_device.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_queue.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_trace.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_app_workarounds.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
