# The algebraic optimiser: the engine on hand-built tables, the conditions, the condition
# vector, every rule of the generated tables against the interpreter, and the passes reaching
# a fixed point on a corpus.
set_source_files_properties(${NIR_ALGEBRAIC_RULE_INFO_SOURCES} PROPERTIES GENERATED TRUE)
zorn_add_tests(SUBSYSTEM ir AREA algebraic
  SOURCES
    ${NIR_ALGEBRAIC_RULE_INFO_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_rules_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
add_dependencies(ir_algebraic_testobj ir_algebraic_generated)
target_include_directories(ir_algebraic_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR})
