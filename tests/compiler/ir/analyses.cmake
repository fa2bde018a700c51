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
