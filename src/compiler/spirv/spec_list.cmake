# The specialization-constant list that callers hand to the front end.
zorn_add_area(LIB compiler_spirv NAME spirv_spec_list
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spirv_spec_list.cpp)
