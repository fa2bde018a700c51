# Tests of the preparation of the shader IR: the mapping helpers, the boolean-resolve analysis,
# small-integer promotion and the small lowering passes, each pass checked in the IR
# interpreter before and after it and by the validator.
zorn_add_tests(SUBSYSTEM backend AREA prep
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mapping_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/promote_small_ints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prep_passes_test.cpp
  LIBS korva_backend ir_test_support ir_interp)
