# The runtime device and its generic commands.
zorn_add_tests(SUBSYSTEM runtime AREA device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp
  LIBS vk_runtime)

# The test ICD and its runs through the Vulkan loader.
include(${CMAKE_CURRENT_LIST_DIR}/test_icd/test_icd.cmake)
