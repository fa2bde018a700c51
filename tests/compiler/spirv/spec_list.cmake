zorn_add_tests(SUBSYSTEM spirv AREA spec_list
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spirv_spec_list_test.cpp
  LIBS compiler_spirv)
