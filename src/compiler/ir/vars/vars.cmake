# Variables and registers: variables to SSA and back, derefs, inlining, registers.

# Passes over variables and functions: unused variables and SSA repair, variables to SSA,
# copy-deref lowering, return lowering, function inlining, initialisers and shared-memory
# zeroing, globals to locals, input attachments, and IO-block and aggregate-copy splitting.
zorn_add_area(LIB compiler_ir NAME ir_var_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_unused_vars.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_repair_ssa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_vars_to_ssa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_copy_derefs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_returns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_inline_functions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_var_initializers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_globals_to_locals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_input_attachments.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_io_blocks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_copies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_builder_call_serialized.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_registers_to_ssa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_leave_ssa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_vector_derefs.cpp
  LIBS zorn_util)
add_dependencies(ir_var_passes ir_ops_generated)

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
