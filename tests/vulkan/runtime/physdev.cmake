# The runtime physical device and its generic commands.
zorn_add_tests(SUBSYSTEM runtime AREA physdev
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physical_device_test.cpp
  LIBS vk_runtime)
