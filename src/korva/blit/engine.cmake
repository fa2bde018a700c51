# The engine's core: the context with the driver's callbacks and batches, the operation records
# and the preparation of their surfaces, the kernel keys and shader inputs, and the texel-copy
# element widening.
zorn_add_area(LIB korva_blit NAME blit_engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/blorp_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_copy_widening.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blorp_params.cpp
  LIBS korva_backend compiler_ir korva_qsf korva_devinfo zorn_util)
add_dependencies(blit_engine ir_ops_generated qsf_generated)
