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
