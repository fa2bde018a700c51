# Tests of the vec4 IR: operands, instruction queries and dumps.

# Tests of the vec4 IR (operands, instruction queries, remapping, the printed form) and of the
# vec4 visitor with its builders and register makers.
zorn_add_tests(SUBSYSTEM backend AREA vec4_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vec4_ir_test.cpp
  LIBS korva_backend)
