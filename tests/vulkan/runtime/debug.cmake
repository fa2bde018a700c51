# Debug-report callbacks, debug-utils messengers, object names and label stacks.
zorn_add_tests(SUBSYSTEM runtime AREA debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_test.cpp
  LIBS vk_runtime)
