# The preparation of the shader IR for the back end: the pipeline's passes, the small lowerings
# they call, the mapping helpers the translators use, and what the driver calls while it lowers a
# stage.

# Uniform-buffer push ranges the driver chooses while it lowers a stage, the compute
# built-ins it lowers for compute stages, and the private-memory size it refuses a stage by.
zorn_add_area(LIB korva_backend NAME korva_backend_prep
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_ubo_push_ranges.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_lower_compute_builtins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_private_memory.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The subgroup size a shader reports, for the visitors' constructors and key specialisation.
zorn_add_area(LIB korva_backend NAME korva_backend_prep_subgroup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pav_nir_subgroup_size.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The mapping helpers of the translators, the boolean-resolve analysis and small-integer
# promotion.
zorn_add_area(LIB korva_backend NAME korva_backend_prep_mapping
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_mapping.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_boolean_resolves.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_promote_small_ints.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The small lowering passes of late and early lowering: the array size clamp, sparse residency,
# the fused multiply-add peephole, the 32x16 multiplication narrowing with the conversion-split
# callback, and the divergent sample-interpolation loops.
zorn_add_area(LIB korva_backend NAME korva_backend_prep_lowerings
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_clamp_array_image_sizes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_fuse_multiply_add.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_narrow_mul_32x16.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_lower_sparse_residency.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_lower_divergent_sample_interp.cpp
  LIBS compiler_ir korva_devinfo zorn_util)

# The storage-image lowering the driver runs on every stage: typed access through substitute
# formats with the value conversion in the shader, untyped access through computed byte
# offsets, and the guards.
zorn_add_area(LIB korva_backend NAME korva_backend_prep_storage_images
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_lower_storage_images.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_image_conversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_image_addressing.cpp
  LIBS compiler_ir korva_qsf korva_devinfo zorn_util)

# The preparation pipeline: early lowering, stage-pair linking, key specialisation, late lowering,
# the optimisation loop they share, the callbacks of the generic passes, and the two trigonometry
# rule tables, generated from their rule files like the IR's own.
set(_pav_trig_tables "")
foreach(t precision range)
  set(_out ${CMAKE_BINARY_DIR}/src/korva/backend/prep/pav_nir_trig_${t}_table.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/src/korva/backend/prep
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/nir_algebraic/nir_algebraic_gen.py
            --rules ${CMAKE_CURRENT_LIST_DIR}/pav_nir_trig_${t}.rules
            --ops ${CMAKE_SOURCE_DIR}/src/compiler/ir/nir_operations.txt --out ${_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/nir_algebraic/nir_algebraic_gen.py
            ${CMAKE_SOURCE_DIR}/tools/nir_algebraic/nir_algebraic_rules.py
            ${CMAKE_CURRENT_LIST_DIR}/pav_nir_trig_${t}.rules
            ${CMAKE_SOURCE_DIR}/src/compiler/ir/nir_operations.txt
    COMMENT "Generating the ${t} trigonometry rule table"
    VERBATIM)
  list(APPEND _pav_trig_tables ${_out})
endforeach()

zorn_add_area(LIB korva_backend NAME korva_backend_prep_pipeline
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_optimize_loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_early_lowering.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_link_stage_pair.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_specialise_for_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_late_lowering.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_prep_callbacks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_algebraic_trig.cpp
    ${_pav_trig_tables}
  LIBS compiler_ir korva_devinfo zorn_util)

# Stage inputs and outputs as slot-addressed intrinsics (with the patch-header remap and alpha to
# coverage) and the two tessellation-control lowerings.
zorn_add_area(LIB korva_backend NAME korva_backend_prep_stage_io
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_stage_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_patch_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_alpha_to_coverage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_tcs_lowerings.cpp
  LIBS compiler_ir korva_devinfo zorn_util)
