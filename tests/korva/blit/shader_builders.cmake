# The blit shaders' IR builders in the IR interpreter: coordinate and sample-address formulas,
# texel fetches and multisample reductions on the fake texture unit, colour conversions against
# the surface library's packing; the blit shader over a table of keys against a reference blit.
zorn_add_tests(SUBSYSTEM blit AREA shader_builders
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_nir_coords_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_nir_fetch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_nir_color_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_blit_shader_test.cpp
  LIBS korva_blit korva_qsf ir_interp)
