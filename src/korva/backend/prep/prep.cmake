# The preparation of the shader IR for the back end: the pipeline's passes, the small lowerings
# they call, the mapping helpers the translators use, and what the driver calls while it lowers a
# stage.

# Uniform-buffer push ranges the driver chooses while it lowers a stage, and the compute
# built-ins it lowers for compute stages.
zorn_add_area(LIB korva_backend NAME korva_backend_prep
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_ubo_push_ranges.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pav_nir_lower_compute_builtins.cpp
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
