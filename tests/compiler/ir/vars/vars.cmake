# Variables and registers: variables to SSA and back, derefs, inlining, registers.

# Passes over variables and functions, each checked in the interpreter before and after.
zorn_add_tests(SUBSYSTEM ir AREA var_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_vars_to_ssa_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_returns_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_inline_functions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_unused_vars_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_copies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_var_initializers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_globals_to_locals_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_leave_ssa_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_vector_derefs_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Fuzz entry point over the call of a serialized function, with a corpus of written, cut and
# damaged functions that ctest replays.
zorn_add_fuzzer(NAME nir_call_serialized_fuzz LABEL ir
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_call_serialized_fuzz.cpp
  LIBS compiler_ir
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/nir_call_serialized_fuzz)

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
