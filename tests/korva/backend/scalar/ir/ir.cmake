# Tests of the scalar IR: registers, instructions, the shader base, the control-flow graph, printers.

# The scalar IR, the back-end shader base and the control-flow graph, with their oracles: a byte
# walker of register regions, a checker of graphs and a set-based dominator computation.
zorn_add_tests(SUBSYSTEM backend AREA scalar_ir
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_reg_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_insn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/backend_shader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/backend_cfg_test.cpp
  LIBS korva_backend)

# Deferred renumbering of a large program against std::list removals.
zorn_add_benchmark(NAME backend_cfg_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cfg_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_cfg_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
