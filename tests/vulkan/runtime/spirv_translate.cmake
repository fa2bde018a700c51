# SPIR-V stage to shader IR: glslang modules of every stage, the stage code sources, the
# subgroup-size rule, the debug log and the interface-variable filter.
zorn_add_tests(SUBSYSTEM runtime AREA spirv_translate
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/compiler/spirv/spirv_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_translate_test.cpp
  LIBS vk_runtime compiler_spirv)
