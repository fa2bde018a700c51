# Generic graphics pipelines and libraries on a test device's shader operations.
zorn_add_tests(SUBSYSTEM runtime AREA pipeline_gfx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_gfx_test.cpp
  LIBS vk_runtime compiler_ir)
