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
