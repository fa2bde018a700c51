# Late lowerings: pack splitting, phi scalarisation, sample-rate inputs, cube coordinates,
# compute built-ins, system values, bit-size widening and subgroup expansion, each against
# the interpreter running the unlowered shader.
zorn_add_tests(SUBSYSTEM ir AREA subgroup_sysval
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_pack_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_scalarize_phis_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sample_inputs_to_pixel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_normalize_cube_coords_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_expand_compute_ids_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_intrinsics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_widen_bit_sizes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_ops_expand_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_subgroup_blocks_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
