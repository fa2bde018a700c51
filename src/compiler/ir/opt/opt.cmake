# Optimisations: folding, propagation, dead code, CSE, control flow and loops, code motion, memory.

# The core optimisation passes: operand roles of memory and IO intrinsics, constant folding,
# copy propagation, dead-code elimination, the common-subexpression set and pass, phi clean-up,
# non-uniform flag pruning, undefined-value resolution and invariance propagation.
set(_ir_passes_gen_dir ${CMAKE_BINARY_DIR}/src/compiler/ir)
add_custom_command(
  OUTPUT ${_ir_passes_gen_dir}/nir_undef_as_zero_digests.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ir_passes_gen_dir}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests_gen.py
          --digests ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests.txt
          --out ${_ir_passes_gen_dir}/nir_undef_as_zero_digests.cpp
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests_gen.py
          ${CMAKE_CURRENT_LIST_DIR}/nir_undef_as_zero_digests.txt
  COMMENT "Generating the table of shaders whose undefined values become zero"
  VERBATIM)

zorn_add_area(LIB compiler_ir NAME ir_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_operands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_fold_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_fold_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_copy_prop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_dce.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse_hash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse_set.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_phi_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_nonuniform_prune.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_undef_resolve.cpp
    ${_ir_passes_gen_dir}/nir_undef_as_zero_digests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_invariance.cpp
  LIBS zorn_util)
add_dependencies(ir_passes ir_ops_generated)

# Late clean-up passes: dead writes, store combination, comparison and difference sharing,
# element-wise array copies, dead control flow and barrier combination.
zorn_add_area(LIB compiler_ir NAME ir_late_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_compare_via_difference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_barriers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_stores.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_array_copies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_remove_dead_cf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_constant_locals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_intrinsic_peepholes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_propagate_through_variables.cpp
  LIBS zorn_util)
add_dependencies(ir_late_opt ir_ops_generated)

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

# Late clean-ups of the back end's preparation: bitfield-insert chains, comparison
# rematerialisation, store and vector shrinking, conversion splitting, register access normalisation
# tessellation levels as vectors, struct variable splitting, memcpy optimisation and
# uniform-address atomics.
zorn_add_area(LIB compiler_ir NAME ir_late_cleanups
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_combine_bitfield_inserts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_rematerialise_compares.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_shrink_stores.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_shrink_vectors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_conversions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_normalize_register_access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tess_levels_to_vectors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_struct_vars_to_members.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_optimise_memcpy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_uniform_atomics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sweep_memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_shrink_array_vars.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_merge_io_vars.cpp
  LIBS zorn_util)
add_dependencies(ir_late_cleanups ir_ops_generated)
