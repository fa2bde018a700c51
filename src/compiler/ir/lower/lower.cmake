# Lowerings: IO, memory access, ALU, 64-bit, subgroups and system values, texture operations.

# Inputs, outputs and memory: address formats and the arithmetic on addresses, explicit
# layouts, IO intrinsics, built-in values as inputs, access qualifiers, clip and cull distances.
zorn_add_area(LIB compiler_ir NAME ir_io_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_addr_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clip_cull.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_infer_access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_to_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_inputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_xfb_info.cpp
  LIBS zorn_util)
add_dependencies(ir_io_memory ir_ops_generated)

# Passes over inputs, outputs and indexed accesses: the patch-vertex count, run-time array
# indices made into control flow and non-uniform resource accesses made uniform in loops.
zorn_add_area(LIB compiler_ir NAME ir_io_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_patch_vertices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_indirect_derefs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_nonuniform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_temporaries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_link_varyings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_collect_info.cpp
  LIBS zorn_util)
add_dependencies(ir_io_passes ir_ops_generated)

# Inputs and outputs split for the link step: constant-indexed arrays into element variables,
# vectors into component variables.
zorn_add_area(LIB compiler_ir NAME ir_io_split
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_array_elements_split.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_vector_vars_scalarize.cpp
  LIBS zorn_util)
add_dependencies(ir_io_split ir_ops_generated)

# Memory access splitting to the shapes the back end accepts, the bit-range builder helpers it
# builds its pieces with, and the vectoriser that combines neighbouring accesses.
zorn_add_area(LIB compiler_ir NAME ir_mem_access
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_bit_range_builders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_access_split.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_entries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_pairing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_rewrite.cpp
  LIBS zorn_util)
add_dependencies(ir_mem_access ir_ops_generated)

# Late ALU and conversion lowerings: scalarisation, flrp, frexp, the fragment coordinate,
# booleans to 32 bits, conversions to half floats and with rounding or saturation, texture
# query builders, the geometry shader's static emit counts, and the next-after math builder.
zorn_add_area(LIB compiler_ir NAME ir_alu_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_alu_lowering_shared.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_frexp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_frag_coord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_bools_to_int32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_gs_static_emit_counts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_query_builders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_flrp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_alu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_fp16_casts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_conversions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_math_next_after.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_math_builders.cpp
  LIBS zorn_util)
add_dependencies(ir_alu_lowering ir_ops_generated)

# The 64-bit lowerings: integer operations on their 32-bit words, and float operations
# expanded inline or called out to a soft-float library shader.
zorn_add_area(LIB compiler_ir NAME ir_lower_64bit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_arith.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_int64_convert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_doubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_doubles_expand.cpp
  LIBS zorn_util)
add_dependencies(ir_lower_64bit ir_ops_generated)

# Late lowerings of the back end's preparation: pack and unpack splitting, phi scalarisation,
# sample-rate inputs at pixel rate, bit-size widening, cube-map coordinates, compute built-in
# values, system-value reads and subgroup-operation expansion.
zorn_add_area(LIB compiler_ir NAME ir_subgroup_sysval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_pack_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_phis.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sample_inputs_to_pixel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_normalize_cube_coords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_expand_compute_ids.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_widen_bit_sizes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_ops_expand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_masks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_data_moves.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_reductions.cpp
  LIBS zorn_util)
add_dependencies(ir_subgroup_sysval ir_ops_generated)

# Texture-operation lowering: the options record and per-instruction driver, the coordinate,
# LOD and result lowerings. Its packed-integer and sRGB conversions are the pixel-format
# builders of korva_pixel_format, which the IR library links (that module needs the IR back;
# the two libraries depend on each other as static libraries may).
zorn_add_area(LIB compiler_ir NAME ir_tex_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering_builders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_coords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_lod.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_results.cpp
  LIBS zorn_util)
add_dependencies(ir_tex_lowering ir_ops_generated)
target_link_libraries(compiler_ir PUBLIC korva_pixel_format)

# Preparation passes: goto structurisation, vector constants split into scalars, and the
# geometry shader's vertex and primitive counters, and image size, sample-count and
# multisample-load rewrites.
zorn_add_area(LIB compiler_ir NAME ir_prep_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_structurize_gotos.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_vector_constants.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_gs_emit_counters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_image_ops_lower.cpp
  LIBS zorn_util)
add_dependencies(ir_prep_passes ir_ops_generated)
