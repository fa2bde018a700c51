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
