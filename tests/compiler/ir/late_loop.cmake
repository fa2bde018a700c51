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
