# The core optimisation passes: each against the interpreter on random programs, and the edge
# cases of each as tables.
zorn_add_tests(SUBSYSTEM ir AREA opt_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_random_program.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_opt_diff_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_fold_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_copy_dce_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_phi_undef_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_invariance_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

zorn_add_benchmark(NAME ir_opt_core_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_opt_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/nir_random_program.cpp
  LIBS ir_interp compiler_ir)
