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
