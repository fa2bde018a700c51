# Enumerant names.
zorn_add_tests(SUBSYSTEM runtime AREA enum
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enum_test.cpp
  LIBS vk_runtime)
