# IO arrays and vectors split on producer and consumer pairs, run one stage after the other in
# the interpreter before and after.
zorn_add_tests(SUBSYSTEM ir AREA io_split
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_io_split_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
