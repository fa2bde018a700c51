# Texture-operation lowering: the options record and per-instruction driver, the coordinate,
# LOD and result lowerings, and the pixel-format builders it calls.
zorn_add_area(LIB compiler_ir NAME ir_tex_lowering
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lowering_builders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_coords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_lod.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_tex_lower_results.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_format_builders.cpp
  LIBS zorn_util)
add_dependencies(ir_tex_lowering ir_ops_generated)
