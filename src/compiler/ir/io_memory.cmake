# Inputs, outputs and memory: address formats and the arithmetic on addresses, explicit
# layouts, IO intrinsics, built-in values as inputs, access qualifiers, clip and cull distances.
zorn_add_area(LIB compiler_ir NAME ir_io_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_addr_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clip_cull.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_io.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_types.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_infer_access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_to_intrinsics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_inputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_xfb_info.cpp
  LIBS zorn_util)
add_dependencies(ir_io_memory ir_ops_generated)
