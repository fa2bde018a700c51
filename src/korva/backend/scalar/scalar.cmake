# The scalar path: its IR, the shader base both IRs share, the control-flow graph, shared headers.
# The scalar IR (registers, instructions, builder and their queries, the register views and
# region tests, the builder's emitters with uniformisation and scans), the back-end shader base
# with its opcode names and predicates, and the control-flow graph with dominators.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_reg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_reg_views.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_regions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_emitters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_scan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_insn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_insn_reads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_insn_predicates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_simd_width.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_backend_shader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_insn_properties.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_imm_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_translation_maps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_idom_tree.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The scalar visitor: its thread payloads and attribute registers, construction and cached
# analyses, small services (failure, dispatch-width limits), and instruction dumps.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_thread_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_payload_attrs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_visitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_visitor_services.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_dump.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The performance model of finished programs of both IRs: its cost table with the lookup, the
# walk and the scalar and vec4 issue models.
zorn_add_area(LIB korva_backend NAME korva_backend_perf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_perf_costs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_perf.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The live variables of the scalar IR and the scalar passes built on them (common-subexpression
# and dead-code elimination, conditional-modifier, copy and saturate propagation, the select
# peephole and register coalescing), and the control-flow cleanups both IRs run.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_liveness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_cse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_dead_code.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_cf_cleanup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_cmod_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_saturate_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_peephole_sel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_copy_propagation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_copy_prop_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_register_coalesce.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The support of the translation into the scalar IR: its per-shader state, values and constants
# as registers, 64-bit float immediates with reduction identities, the component shuffle, and the
# ALU translation with its operand preparation, and the memory operations (surface indices, the
# resource-index rebuild, atomics, fences, scratch and 64-bit addresses), the texture translation,
# the pushed-constant registers, the URB writes and thread ends of the vertex-pipeline and compute
# stages, the geometry control-data bits with emit-vertex, the varying pull-constant load, and the
# intrinsic translation every stage shares with the compute and tessellation-control intrinsics.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_translation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_imm_df.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_shuffle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_alu_operands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_surface_index.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_resource_rebuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_memory_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_texture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_push_registers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_urb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_subgroups.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_stage_intrinsics.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The fragment stage: the width-independent program data, the interpolation prologue and the
# interpolation pass on the IR, the sample index, layer and interpolator messages, the fragment
# intrinsics, the alpha test with the framebuffer writes and the replicated-colour clear.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_fragment
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fragment_prog_data.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_interp_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_move_interp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fragment_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fs_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fb_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_repclear.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The translation entry: the per-shader set-up, the output registers, the system values computed
# at the start of the program and the walk of the control flow that routes every instruction to
# its translator, with the vertex, tessellation-evaluation and geometry intrinsics.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_entry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_translate_nir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_vue_intrinsics.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The scalar code generator: an allocated program's native code, its opcode helpers, and the
# render-target write subtype they share with the framebuffer-write lowering.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_gen
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_gen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_scalar_gen_helpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fb_write_msg_control.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The scalar lowering and clean-up passes, one file each: load_payload expanded into moves,
# algebraic simplification, SIMD-width lowering, region lowering, which makes every instruction
# encodable (regions, modifiers, execution types), pack lowering and constant combining, the
# message-register passes (pull loads of constants beyond the pushed ranges, computations into
# message registers, repeated message writes), virtual-register splitting and compaction, the
# arithmetic lowerings (integer multiplication, saturating subtraction, minimum and maximum
# before generation 6), and the channel, interpolation and clean-up passes (rounding modes,
# live-channel queries, the barycentric layout, trailing zero sampler parameters, redundant
# halts).
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_lower
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_load_payload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_regioning.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_combine_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_pack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_opt_algebraic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_simd_width.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_constant_loads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_compute_to_mrf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_remove_duplicate_mrf_writes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_split_virtual_grfs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_integer_multiplication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_sub_sat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_minmax.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_remove_extra_rounding_modes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_eliminate_find_live_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_barycentrics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_opt_zero_samples.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_opt_redundant_halt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_find_live_channel.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The lowering of logical messages into the hardware's sends and message-register messages: the
# pass driver with the URB, buffer-size, varying pull-constant, interpolator and math messages,
# the framebuffer write with the live sample mask it reads, the uniform pull constants, the
# surface and 64-bit-address messages with the predication on the sample mask, and the sampler
# messages of every generation.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_sends
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_logical_sends.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_fb_write.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_pull_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_sample_mask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_lower_sampler.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# Register allocation of the scalar IR (register sets, the payload walk, colouring with spilling)
# and what runs on the allocated program: the bank-conflict pass and the query the scheduler
# shares; and the list scheduler before and after allocation.
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_ra
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_reg_allocate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_bank_conflicts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_schedule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_list_scheduler.cpp
  LIBS korva_devinfo compiler_ir zorn_util)

# The scalar pipeline of one compile at one width: the optimisation pass order with its bounded
# core loop, the register-allocation step with its scheduling tries and the scratch size, and the
# whole-program fix-ups around them (the first compile's push layout, three-source destinations,
# flag reads before the end of thread, generation-4 send dependencies, the compute SIMD
# intrinsics).
zorn_add_area(LIB korva_backend NAME korva_backend_scalar_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_optimize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_fixups.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_fs_runners.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_compile_entries.cpp
  LIBS korva_devinfo compiler_ir zorn_util)
