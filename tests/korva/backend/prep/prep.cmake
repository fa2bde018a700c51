# Tests of the preparation of the shader IR: the mapping helpers, the boolean-resolve analysis,
# small-integer promotion and the small lowering passes, each pass checked in the IR
# interpreter before and after it and by the validator.
zorn_add_tests(SUBSYSTEM backend AREA prep
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mapping_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/promote_small_ints_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prep_passes_test.cpp
  LIBS korva_backend ir_test_support ir_interp)

# The passes the driver calls while it lowers a stage: the uniform-buffer push ranges, the
# compute built-ins and the storage-image lowering.
zorn_add_tests(SUBSYSTEM backend AREA prep_driver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ubo_push_ranges_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compute_builtins_test.cpp
  LIBS korva_backend ir_test_support ir_interp)
