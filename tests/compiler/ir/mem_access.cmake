# Memory access splitting, its bit-range helpers and the vectoriser, checked in the interpreter
# over random sequences of loads and stores.
zorn_add_tests(SUBSYSTEM ir AREA mem_access
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_access_split_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_mem_vectorize_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
