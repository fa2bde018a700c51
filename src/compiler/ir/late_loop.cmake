# Division by constants, global code motion, if and loop optimisations, loop unrolling,
# control-flow simplification, small-if flattening, moving instructions to their first use,
# loop-closed SSA and instruction sinking.
zorn_add_area(LIB compiler_ir NAME ir_late_loop
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_int_div_by_constant.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sink_instructions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_move_to_first_use.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_global_code_motion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_branches_to_selects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_loop_closed_ssa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_unroll_loops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_ifs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_ifs_loop_header.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_ifs_merge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_loop_peel_first_iteration_if.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_simplify_if_branches.cpp
  LIBS zorn_util)
add_dependencies(ir_late_loop ir_ops_generated)
