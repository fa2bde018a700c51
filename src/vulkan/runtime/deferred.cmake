# Deferred operations and the per-command-buffer object list.
zorn_add_area(LIB vk_runtime NAME vk_runtime_deferred
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/deferred_operation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd_object_list.cpp
  LIBS zorn_util vk_runtime_generated)
