# Tests of the scalar optimisation passes: propagations, CSE, dead code, algebraic, peepholes, coalescing.

# The live variables against a naive analysis, and the scalar passes built on them (dead-code and
# common-subexpression elimination) with the control-flow cleanups, each checked by the
# interpreter's differential mode, the graph checker and a second run.
zorn_add_tests(SUBSYSTEM backend AREA scalar_opt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_dce_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_cse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cf_cleanup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_cmod_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_sat_sel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_copy_prop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scalar_coalesce_test.cpp
  LIBS backend_scalar_interp)

# The live variables, dead-code and common-subexpression elimination over a large program
# against a std::vector<bool> dataflow, immediate renumbering and one walk.
zorn_add_benchmark(NAME backend_scalar_passes_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scalar_passes_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_scalar_passes_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)

# Algebraic simplification, checked by the interpreter's differential mode against the original
# program, with the expected instructions as text.
zorn_add_tests(SUBSYSTEM backend AREA scalar_algebraic
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scalar_algebraic_test.cpp
  LIBS backend_scalar_interp)

# The decisions of the conditional-modifier rules, printed for Z3 to prove each one that folds
# (IEEE floating point and bit vectors, with NaN, infinities and signed zeros), together with
# saturate propagation's negation moves; a rule that fails its proof must be a refusing row.
add_executable(backend_cmod_rule_table ${CMAKE_CURRENT_LIST_DIR}/cmod_rule_table.cpp)
target_link_libraries(backend_cmod_rule_table PRIVATE korva_backend)
find_program(ZORN_Z3_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
zorn_add_script_test(NAME backend_cmod_rules_proved LABEL backend
  COMMAND ${ZORN_Z3_PYTHON} ${CMAKE_SOURCE_DIR}/tools/backend/prove_cmod_rules.py
          $<TARGET_FILE:backend_cmod_rule_table>)
set_tests_properties(backend_cmod_rules_proved PROPERTIES TIMEOUT 900)

# Copy propagation's block walks with their ordered indexes against scans of every copy, and
# coalescing with patched live ranges against the analysis rebuilt after each coalescing.
zorn_add_benchmark(NAME backend_scalar_copy_coalesce_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scalar_copy_coalesce_bench.cpp
  LIBS korva_backend)
target_include_directories(backend_scalar_copy_coalesce_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
