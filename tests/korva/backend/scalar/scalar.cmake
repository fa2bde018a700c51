# Tests of the scalar IR, the back-end shader base and the control-flow graph, with their oracles:
# a byte walker of register regions, a checker of graphs and a set-based dominator computation.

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
target_include_directories(backend_cfg_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The scalar visitor: thread payloads and attribute registers, construction, cached analyses and
# small services, and the instruction dumps with their pass files.
zorn_add_tests(SUBSYSTEM backend AREA scalar_visitor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_visitor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_dump_test.cpp
  LIBS korva_backend)
