# Address formats against a plain model of each format.
zorn_add_tests(SUBSYSTEM ir AREA io_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_addr_format_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

# Explicit layouts, built-in values as inputs, access inference, clip and cull distances and
# value types.
zorn_add_tests(SUBSYSTEM ir AREA io_memory_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/io_memory_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_types_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sysvals_to_inputs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_infer_access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_clip_cull_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_to_intrinsics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_explicit_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_xfb_info_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
