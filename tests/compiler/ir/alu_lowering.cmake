# The late ALU and conversion lowerings, scalarisation, the texture query builders and the
# geometry shader's emit counts: each lowering against the interpreter on random inputs and
# special values, the conversions against the host.
zorn_add_tests(SUBSYSTEM ir AREA alu_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_alu_lowering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_flrp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_fp16_casts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_conversions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_math_builders_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Every binary32 input of the half conversions, in its own binary under the "long" label.
add_executable(ir_fp16_exhaustive_tests
  ${CMAKE_CURRENT_LIST_DIR}/nir_lower_fp16_exhaustive_test.cpp)
target_link_libraries(ir_fp16_exhaustive_tests PRIVATE ir_test_support ir_interp compiler_ir
  GTest::gtest_main)
zorn_add_script_test(NAME ir_fp16_exhaustive LABEL long COMMAND ir_fp16_exhaustive_tests)
