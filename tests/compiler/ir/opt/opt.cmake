# Optimisations: folding, propagation, dead code, CSE, control flow and loops, code motion, memory.

# The core optimisation passes: each against the interpreter on random programs, and the edge
# cases of each as tables.
zorn_add_tests(SUBSYSTEM ir AREA opt_core
  SOURCES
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

# Late clean-up passes (dead writes, store combination, comparison and difference sharing,
# element-wise array copies, dead control flow, barrier combination), each checked in the
# interpreter with storage buffers bound.
zorn_add_tests(SUBSYSTEM ir AREA late_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/late_opt_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_writes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_compare_barriers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_stores_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_array_copies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_cf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_constant_locals_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_intrinsic_peepholes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_propagate_through_variables_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Division by constants, global code motion, if and loop optimisations, unrolling,
# control-flow simplification, small-if flattening, moving to first use, loop-closed SSA and
# sinking: each against the interpreter on the shapes it rewrites.
zorn_add_tests(SUBSYSTEM ir AREA late_loop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/late_loop_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_int_div_by_constant_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sink_move_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_global_code_motion_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_branches_to_selects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_loop_closed_ssa_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_unroll_loops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_ifs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_ifs_loop_header_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_ifs_merge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_loop_peel_first_iteration_if_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_simplify_if_branches_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Late clean-ups of the back end's preparation (bitfield-insert chains, comparison
# rematerialisation, store shrinking...), each checked in the interpreter, and the memory sweep
# over the printer's corpus.
zorn_add_tests(SUBSYSTEM ir AREA late_cleanups
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_late_cleanups_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sweep_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_shrink_array_vars_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_merge_io_vars_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
