# The metadata contract and the analyses: dominance, liveness, divergence, loops, value ranges, bits read.

# The metadata contract and the analyses of function bodies: dominance, live values,
# divergence, loops and value ranges.
zorn_add_area(LIB compiler_ir NAME ir_analyses
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nir_metadata.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_dominance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_sparse_bitset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_liveness.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_divergence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_range_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_range_fclass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_range_ubound.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_bits_read.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nir_loop_analysis.cpp
  LIBS zorn_util)
add_dependencies(ir_analyses ir_ops_generated)
