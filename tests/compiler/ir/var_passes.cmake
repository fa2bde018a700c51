# Passes over variables and functions, each checked in the interpreter before and after.
zorn_add_tests(SUBSYSTEM ir AREA var_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/var_pass_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_vars_to_ssa_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
