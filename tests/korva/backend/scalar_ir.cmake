# The scalar IR, the back-end shader base and the control-flow graph, with their oracles: a
# byte walker of register regions, a set-based dominator computation and a graph checker.
zorn_add_tests(SUBSYSTEM backend AREA scalar_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_reg_test.cpp
  LIBS korva_backend)
