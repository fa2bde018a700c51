# Registers: the register intrinsics' builders and the helpers that turn values and phis into
# registers, continue constructs folded into loop bodies, function temporaries to registers and
# vector constructors to register writes.
zorn_add_area(LIB compiler_ir NAME ir_reg_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_register_helpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_inline_continues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_temp_vars_to_regs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_vectors_to_regs.cpp
  LIBS zorn_util)
add_dependencies(ir_reg_passes ir_ops_generated)
