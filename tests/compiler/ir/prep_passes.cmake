# Goto structurisation against the interpreter on hand-built unstructured bodies, vector
# constants split, the geometry shader's counters read back through the interpreter, and image
# rewrites run on the interpreter's image unit.
zorn_add_tests(SUBSYSTEM ir AREA prep_passes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_structurize_gotos_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_split_vector_constants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_gs_emit_counters_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_image_ops_lower_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
