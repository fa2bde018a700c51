# Address formats against a plain model of each format.
zorn_add_tests(SUBSYSTEM ir AREA io_memory
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_addr_format_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
