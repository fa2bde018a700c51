# The patch-vertex count, run-time array indices and non-uniform accesses, against the
# interpreter where the result runs.
zorn_add_tests(SUBSYSTEM ir AREA io_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_lower_nonuniform_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_temporaries_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_link_varyings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_collect_info_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
