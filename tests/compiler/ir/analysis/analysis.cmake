# The metadata contract and the analyses: dominance, liveness, divergence, loops, value ranges, bits read.

# The metadata contract and the analyses: dominance and live values against oracles written
# apart, divergence against its rule tables and against the interpreter.
zorn_add_tests(SUBSYSTEM ir AREA analyses
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_random_cfg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_metadata_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_dominance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_liveness_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_divergence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_loop_analysis_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_range_fclass_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_range_int_test.cpp
  LIBS ir_test_support ir_interp compiler_ir)

zorn_add_benchmark(NAME ir_analyses_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_analyses_bench.cpp
  LIBS compiler_ir)

# The integer range rules proved with Z3 (Debian's python3-z3, imported by the system's
# interpreter).
find_program(ZORN_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
zorn_add_script_test(NAME ir_range_rules_z3 LABEL ir
  COMMAND ${ZORN_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/range_rules_z3.py)

zorn_add_benchmark(NAME ir_range_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nir_range_bench.cpp
  LIBS compiler_ir)
