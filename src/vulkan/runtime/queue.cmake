# The runtime queue and submission, command buffers, command pools and recorded command lists.
zorn_add_area(LIB vk_runtime NAME vk_runtime_queue
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recorded_cmds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/legacy_cmds.cpp
  LIBS zorn_util vk_runtime_generated)
