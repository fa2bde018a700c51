# The runtime log and VkResult error reports.
zorn_add_tests(SUBSYSTEM runtime AREA log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  LIBS vk_runtime)
