# The runtime log and VkResult error reports.
zorn_add_area(LIB vk_runtime NAME vk_runtime_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  LIBS zorn_util vk_runtime_generated)
