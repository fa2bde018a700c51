# The runtime device and its generic commands.
zorn_add_tests(SUBSYSTEM runtime AREA device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp
  LIBS vk_runtime)
