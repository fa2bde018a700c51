# The IR records, construction and editing, control-flow editing, the phi assembler and the
# validator.
zorn_add_tests(SUBSYSTEM ir AREA core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_construct_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_cf_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_info_test.cpp
  LIBS compiler_ir ir_test_support)
