# Device creation and destruction, the driver queues, the GPU trace glue and the batch
# decoders of KORVA_DEBUG.
zorn_add_area(LIB ozk_driver NAME ozk_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ozk_device.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_queue.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_trace.cpp ${CMAKE_CURRENT_LIST_DIR}/ozk_decoder.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ozk_app_workarounds.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf korva_decode korva_backend zorn_util)
