# The algebraic optimiser: the engine, its conditions, the rule files and the passes.

# The algebraic optimiser: the engine on hand-built tables, the conditions, the condition
# vector, every rule of the generated tables against the interpreter, and the passes reaching
# a fixed point on a corpus.
set_source_files_properties(${NIR_ALGEBRAIC_RULE_INFO_SOURCES} PROPERTIES GENERATED TRUE)
zorn_add_tests(SUBSYSTEM ir AREA algebraic
  SOURCES
    ${NIR_ALGEBRAIC_RULE_INFO_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_test_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_predicates_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_passes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_guards_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)
add_dependencies(ir_algebraic_testobj ir_algebraic_generated)
target_include_directories(ir_algebraic_testobj PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Z3 proves every rule it can model (python3-z3 is Debian's, so the system interpreter runs it).
# The main table is proved in shards that ctest can run side by side.
find_program(ZORN_Z3_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(_alg_rules_dir ${CMAKE_SOURCE_DIR}/src/compiler/ir/algebraic)
set(_alg_prove ${ZORN_Z3_PYTHON} ${CMAKE_SOURCE_DIR}/tools/nir_algebraic/nir_algebraic_prove.py
    --timeout-ms 5000 --budget-seconds 400 --ops ${CMAKE_SOURCE_DIR}/src/compiler/ir/nir_operations.txt)
zorn_add_script_test(NAME ir_algebraic_rules_proved LABEL ir
  COMMAND ${_alg_prove} ${_alg_rules_dir}/nir_algebraic_pre.rules
          ${_alg_rules_dir}/nir_algebraic_final.rules)
foreach(k RANGE 1)
  zorn_add_script_test(NAME ir_algebraic_late_rules_proved_${k} LABEL ir
    COMMAND ${_alg_prove} --shard ${k}/2 ${_alg_rules_dir}/nir_algebraic_late.rules)
  set_tests_properties(ir_algebraic_late_rules_proved_${k} PROPERTIES TIMEOUT 600)
endforeach()
set(_alg_main_shards 10)
math(EXPR _alg_last_shard "${_alg_main_shards} - 1")
foreach(k RANGE ${_alg_last_shard})
  zorn_add_script_test(NAME ir_algebraic_main_rules_proved_${k} LABEL ir
    COMMAND ${_alg_prove} --shard ${k}/${_alg_main_shards} ${_alg_rules_dir}/nir_algebraic_main.rules)
  set_tests_properties(ir_algebraic_main_rules_proved_${k} PROPERTIES TIMEOUT 600)
endforeach()

# Rules applied per second on a 50,000-instruction body, against a plain walk of the body.
zorn_add_benchmark(NAME ir_algebraic_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_algebraic_bench.cpp
  LIBS compiler_ir)
set_tests_properties(ir_algebraic_rules_proved PROPERTIES TIMEOUT 600)
