# The engine's operations: the blit pass and the surface rewrites, stretch blits and the split
# loop, texel and buffer copies, fast clears, resolves, ambiguates and HiZ operations, and the
# colour, depth and stencil clears.
zorn_add_area(LIB korva_blit NAME blit_operations
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_blit_pass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_stretch_blit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_copy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_fast_clear.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_aux_ops.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_fill.cpp
  LIBS compiler_ir korva_qsf korva_devinfo zorn_util)
add_dependencies(blit_operations ir_ops_generated qsf_generated)
