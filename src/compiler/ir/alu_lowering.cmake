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
