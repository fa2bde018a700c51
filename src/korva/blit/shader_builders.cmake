# The IR builders of the blit shaders: coordinate and sample-address formulas, texel fetches,
# filters and multisample reductions, colour conversions, the blit shader built from them, and
# the clear kernels with their keys.
zorn_add_area(LIB korva_blit NAME blit_shader_builders
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_nir_coords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_nir_fetch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_nir_color.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_blit_shader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_clear.cpp
  LIBS compiler_ir korva_pixel_format korva_qsf korva_devinfo zorn_util)
add_dependencies(blit_shader_builders ir_ops_generated qsf_generated)
