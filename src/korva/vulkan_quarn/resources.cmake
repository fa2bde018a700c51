# Buffers, buffer surface states, sparse binding and events.
zorn_add_area(LIB ozk_driver NAME ozk_resources
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_event.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
