# The runtime queue.
zorn_add_area(LIB vk_runtime NAME vk_runtime_queue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/queue.cpp
  LIBS zorn_util vk_runtime_generated)
