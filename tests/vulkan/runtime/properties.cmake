# Physical-device properties and the SPIR-V capability set.
zorn_add_tests(SUBSYSTEM runtime AREA properties
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/properties_test.cpp
  LIBS vk_runtime)
