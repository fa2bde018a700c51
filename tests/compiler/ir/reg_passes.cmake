# Register helpers and the passes that make registers (continue folding, temporaries and
# vector constructors to registers), each checked in the interpreter, in register form and back
# in SSA form.
zorn_add_tests(SUBSYSTEM ir AREA reg_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_register_helpers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_temp_vars_to_regs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_vectors_to_regs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_inline_continues_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
