# The binding to the back-end compiler: the hooks block and its set-up, the three compile hooks
# over the driver's table of back-end functions, the strips-and-fans program, the layer-offset
# vertex shader and the bounds test.
zorn_add_area(LIB korva_blit NAME blit_compiler_hooks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_pav_hooks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_pav_programs.cpp
  LIBS korva_backend compiler_ir korva_qsf korva_devinfo zorn_util)
add_dependencies(blit_compiler_hooks ir_ops_generated qsf_generated)
