# Debug-report callbacks, debug-utils messengers, object names and label stacks.
zorn_add_area(LIB vk_runtime NAME vk_runtime_debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  LIBS zorn_util vk_runtime_generated)
