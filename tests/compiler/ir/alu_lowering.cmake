# The late ALU and conversion lowerings, scalarisation, the texture query builders and the
# geometry shader's emit counts: each lowering against the interpreter on random inputs and
# special values, the conversions against the host.
zorn_add_tests(SUBSYSTEM ir AREA alu_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/alu_lowering_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_alu_lowering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_flrp_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
