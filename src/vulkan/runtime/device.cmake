# The runtime device and its generic commands, with the stand-in of the queue and sync pieces
# it calls (sync_stub.cpp) until those land.
zorn_add_area(LIB vk_runtime NAME vk_runtime_device
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_stub.cpp
  LIBS zorn_util vk_runtime_generated)
